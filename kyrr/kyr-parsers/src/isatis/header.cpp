// The Isatis header: collected from the leading "#" lines, parsed, merged and checked; the header
// entry and the grid axes.

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "../located.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/isatis/header.hpp"

namespace kyr_parsers::isatis {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::isatis";

/// The header text: every byte up to the first line that does not begin with "#". The input is
/// left at the first byte of that line.
Result<std::string> collect_header(InputFile& input) {
  std::string header;
  std::vector<char> chunk(8192);
  bool line_start = true;
  for (;;) {
    KYR_TRY(std::size_t n, input.read(chunk));
    if (n == 0) return header;
    for (std::size_t i = 0; i < n; ++i) {
      const char b = chunk[i];
      if (line_start && b != '#') {
        KYR_TRY_VOID(input.seek(header.size()));
        return header;
      }
      header.push_back(b);
      line_start = b == '\n';
    }
  }
}


} // namespace

Result<IsatisHeader> read_isatis_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto input, open_file(source, file_name));
  KYR_TRY(std::string text, collect_header(*input));
  // The header is parsed as one text: a refusal of it names the file alone.
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(detail::located(kyr_helper::ErrorReport::message(std::string(reason)),
                                           {std::string(file_name), std::nullopt, std::nullopt}));
  };
  text += "#..";
  // The blocks are taken as they are parsed, each field moved into the header's list: a header
  // of many fields holds no second copy of them.
  IsatisHeader header;
  bool grid_seen = false, file_infos_seen = false;
  const auto take = [&](HeaderBlock&& b) {
    if (auto* g = std::get_if<GridInfos>(&b)) {
      header.grid = std::move(*g);
      grid_seen = true;
    } else if (auto* f = std::get_if<FileInfos>(&b)) {
      FileInfos& m = header.file_infos;
      if (f->nskip) m.nskip = f->nskip;
      if (f->directory) m.directory = std::move(f->directory);
      if (f->file) m.file = std::move(f->file);
      if (f->csv_separator) m.csv_separator = f->csv_separator;
      if (f->csv_decimal_symbol) m.csv_decimal_symbol = f->csv_decimal_symbol;
      // A fixed-format file (csv_file=N) stays marked whatever a later block says.
      if (!f->csv_file) m.csv_file = false;
      file_infos_seen = true;
    } else if (auto* field = std::get_if<FieldInfo>(&b)) {
      header.fields.push_back(std::move(*field));
    }
  };
  // A header that does not parse whole counts as holding no blocks.
  if (!isatis_header_each_block(text, take).is_done()) {
    header = IsatisHeader{};
    grid_seen = file_infos_seen = false;
  }
  text = {};
  const GridInfos& g = header.grid;
  if (!grid_seen) return fail("missing or unparsable grid-infos");
  if (!g.nx || !g.ny || !g.nz) return fail("at least one axis cellcount missing");
  if (header.fields.empty()) return fail("missing or unparsable field-infos");
  if (!file_infos_seen) KYR_WARN(kTarget, "missing or unparsable file-infos. Maybe missing csv_file=Y ?");
  if (g.sorting.size() < 3) return fail("missing at least one grid sorting dimension");
  for (std::uint8_t axis = 0; axis < 3; ++axis)
    if (g.sorting[axis] != SortingEntry{axis, '+'})
      return fail("grid sorting dimensions incorrect (only Sorting = +X +Y +Z is allowed)");
  // A grid placed, stepped or turned by infinity or NaN would spoil every bound after it.
  const std::pair<std::string_view, const std::optional<double>*> placement[] = {
      {"x0", &g.x0}, {"y0", &g.y0}, {"z0", &g.z0},       {"dx", &g.dx},   {"dy", &g.dy},
      {"dz", &g.dz}, {"theta", &g.theta}, {"phi", &g.phi}, {"psi", &g.psi}};
  for (const auto& [key, value] : placement)
    if (*value && !std::isfinite(**value))
      return fail(fmt::format("grid-infos: {} is not a finite number ({})", key, **value));
  for (const auto& f : header.fields)
    if (f.f_type == IsatisFormatType::Free) return fail("f_type=Free - this mode not supported");
  if (!header.file_infos.csv_file)
    return fail("csv_file=N: fixed-format Isatis files are not supported, only delimited files (csv_file=Y)");
  header.source = std::move(input);
  return header;
}

std::vector<FieldInfo> field_id_order(std::vector<FieldInfo> fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const FieldInfo& a, const FieldInfo& b) { return a.id < b.id; });
  return fields;
}

std::array<double, 9> grid_axis_vectors(const GridInfos& grid) {
  constexpr double kRadians = 0.017453292519943295;
  const auto snapped = [](double v) { return kyr_helper::approx_eq(v, 0.0) ? 0.0 : v; };
  const double t = grid.theta.value_or(0) * kRadians, p = grid.phi.value_or(0) * kRadians,
               s = grid.psi.value_or(0) * kRadians;
  const double st = snapped(std::sin(t)), ct = snapped(std::cos(t)), sp = snapped(std::sin(p)),
               cp = snapped(std::cos(p)), ss = snapped(std::sin(s)), cs = snapped(std::cos(s));
  const double dx = grid.dx.value_or(0), dy = grid.dy.value_or(0), dz = grid.dz.value_or(0);
  return {(ct * cp) * dx,
          (st * cp) * dx,
          (-sp) * dx,
          dy * (ct * sp * ss - cs * st),
          dy * (st * sp * ss + ct * cs),
          cp * ss * dy,
          dz * (ct * cs * sp + st * ss),
          dz * (cs * st * sp - ct * ss),
          cp * cs * dz};
}

std::string isatis_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

ParserPropertyType default_field_type(const FieldInfo& f) {
  if (f.type == IsatisFieldType::alpha) return ParserPropertyType::String;
  if (f.type == IsatisFieldType::numeric && f.f_type == IsatisFormatType::Integer) return ParserPropertyType::Int64;
  return ParserPropertyType::Float64;
}

ParserPropertyType native_field_type(const FieldInfo& f) {
  if (!f.type || !f.f_type) return ParserPropertyType::Float32;
  if (*f.type == IsatisFieldType::alpha) return ParserPropertyType::String;
  if (*f.f_type == IsatisFormatType::Integer) return ParserPropertyType::Int64;
  return ParserPropertyType::Float32;
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_SPAN(span, kTarget, "parse_header");
  KYR_TRY(IsatisHeader header, read_isatis_header(source, file_name));
  GeometryFileHeader h;
  h.temporal_z_axis = std::nullopt; // an Isatis file does not say whether z is elevation or depth
  h.name = isatis_name(file_name);
  h.feature_type = FeatureGeometryType::Voxet;
  for (const auto& f : field_id_order(std::move(header.fields))) {
    if (!f.name) continue;
    h.properties.push_back(HeaderPropertyDescriptor{*f.name, 0, default_field_type(f)});
  }
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace kyr_parsers::isatis
