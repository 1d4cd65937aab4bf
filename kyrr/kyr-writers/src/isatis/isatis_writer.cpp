// The Isatis grid write: the voxet is collected whole, its header written, then its property
// values zipped into one row per cell.

#include "kyr_writers/isatis/isatis_writer.hpp"

#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/grid_axes.hpp"
#include "kyr_writers/property_rows.hpp"

namespace kyr_writers::isatis {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

namespace {


constexpr double kDegrees = 57.29577951308232;
constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string num(double v) { return kyr_helper::shortest_fixed_text(v); }
double round9(double v) { return std::round(v * 1e9) / 1e9; }

/// The header type of a value kind and its f_type ("" for alpha); none when refused.
std::optional<std::pair<std::string_view, std::string_view>> field_type(PropertyValueType t) {
  switch (t) {
    case PropertyValueType::Int64: return std::pair{std::string_view("numeric"), std::string_view("Integer")};
    case PropertyValueType::Float64:
    case PropertyValueType::Float32: return std::pair{std::string_view("numeric"), std::string_view("Exponent")};
    case PropertyValueType::Bool:
    case PropertyValueType::String: return std::pair{std::string_view("alpha"), std::string_view()};
    default: return std::nullopt;
  }
}

/// A text value as one field of its row: in double quotes (each of its own doubled) when it holds
/// the separator, a double quote or a line break, opens with the comment sign "#" or is empty,
/// since a reader would otherwise split it, end the row in it, take the row for a comment or the
/// text for a missing value.
void append_text(std::string& out, std::string_view text) {
  const bool quoted = text.empty() || text.front() == '#' || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

/// The text of one value; false for a kind without one (refused before the rows).
void append_value(std::string& out, const kg::PropertyValueItem& item) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if (!v) {
          out += "NODATA";
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          fmt::format_to(std::back_inserter(out), "{}", *v);
        } else if constexpr (std::is_same_v<T, std::optional<double>> || std::is_same_v<T, std::optional<float>>) {
          out += kyr_helper::shortest_fixed_text(*v);
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          out += *v ? '1' : '0';
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          append_text(out, *v);
        }
      },
      item);
}

/// The value rows of a voxet: per cell, one value of each property in the voxet's order; the
/// stream of every property must be there.
Result<PropertyRows> isatis_value_rows(kg::StreamedGeometry& voxet) {
  std::vector<std::size_t> all(voxet.header().properties.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return PropertyRows::take(voxet, all, MissingPropertyStream::Fail);
}

} // namespace

IsatisAngles isatis_angles(const kg::GridOrientation& o) {
  const kg::Point u = direction_xyz(o.u_direction);
  const kg::Point v = direction_xyz(o.v_direction);
  const kg::Point w = direction_xyz(o.w_direction);
  const double dx = direction_length(u), dy = direction_length(v), dz = direction_length(w);
  IsatisAngles a;
  a.theta = std::atan2(u.y / dx, u.x / dx) * kDegrees;
  a.phi = std::asin(-u.z / dx) * kDegrees;
  a.psi = std::atan2(v.z / dy, w.z / dz) * kDegrees;
  if (kyr_helper::approx_eq(a.phi, 90.0)) {
    a.theta = std::acos(w.x / dz) * kDegrees;
    a.psi = 0;
  }
  if (kyr_helper::approx_eq(a.phi, -90.0)) {
    a.theta = std::acos(-w.x / dz) * kDegrees;
    a.psi = 0;
  }
  a.theta = round9(a.theta);
  a.phi = round9(a.phi);
  a.psi = round9(a.psi);
  return a;
}

std::string isatis_grid_header(const kg::Point& origin, const kg::GridBound& bounds, const kg::GridOrientation& o) {
  const kg::Point u = direction_xyz(o.u_direction);
  const kg::Point v = direction_xyz(o.v_direction);
  const kg::Point w = direction_xyz(o.w_direction);
  const double lu = static_cast<double>(bounds.lower.x), lv = static_cast<double>(bounds.lower.y),
               lw = static_cast<double>(bounds.lower.z);
  const double dx = direction_length(u), dy = direction_length(v), dz = direction_length(w);
  // The header holds the centre of the first cell, the place of the first value, about which
  // the angles turn the grid: the origin moved by the lower bound along each axis.
  const double x0 = origin.x + u.x * lu + v.x * lv + w.x * lw;
  const double y0 = origin.y + u.y * lu + v.y * lv + w.y * lw;
  const double z0 = origin.z + u.z * lu + v.z * lv + w.z * lw;
  const auto n = kg::grid_bounds_extent(bounds);
  const IsatisAngles a = isatis_angles(o);
  const std::string pad(18, ' ');
  return fmt::format("# structure=grid, x_unit=\"m\", y_unit=\"m\", z_unit=\"m\";\n"
                     "#{0}sorting=+X +Y +Z ;\n"
                     "#{0}x0={1} , y0={2} , z0={3} ;\n"
                     "#{0}dx={4} , dy={5} , dz={6} ;\n"
                     "#{0}nx={7} , ny={8} , nz={9} ;\n"
                     "#{0}theta={10} , phi={11} , psi={12}\n"
                     "#\n"
                     "# csv_file=Y, csv_separator=\",\", csv_decimal_symbol=\".\"\n"
                     "# nskip=1\n",
                     pad, num(x0), num(y0), num(z0), num(dx), num(dy), num(dz), n[0], n[1], n[2], num(a.theta),
                     num(a.phi), num(a.psi));
}

Status isatis_write_grid(OutputTarget& target, BufferedGeometry geometry) {
  if (geometry.tag() != GeometryTag::Voxet)
    return writer_fail(writer_error::UnsupportedGeometryType{"non-voxet type", "ISATIS"});
  auto& grid = *geometry.get_if<kg::RegularGrid>();
  // The header turns the axes by angles: it holds no mirrored grid. A grid along the world axes
  // is rewritten along +x, +y and +z (each cell in its place), a mirrored turned one with its w
  // turned round, so that the angles place every cell where it lies.
  if (!grid_along_world_axes(grid)) {
    const auto& o = grid.orientation;
    const kg::Vec3 &u = o.u_direction, &v = o.v_direction, &w = o.w_direction;
    const double det = u.u * (v.v * w.w - v.w * w.v) - u.v * (v.u * w.w - v.w * w.u) + u.w * (v.u * w.v - v.v * w.u);
    if (det < 0) flip_grid_axis(grid, 2);
  }
  const std::string name = grid.common.name;
  // A field's name stands in double quotes on its header line, which no escape extends: a quote
  // or a line break in it would end the name early and lose the fields after it.
  for (const auto& p : grid.common.properties)
    if (p.name.find_first_of("\"\r\n") != std::string::npos)
      return kyr_helper::fail_message(fmt::format(
          "The property name '{}' holds a double quote or a line break, which an Isatis header cannot hold", p.name));
  KYR_TRY(auto file, target.open_file(name, "hd"));
  std::string text = isatis_grid_header(grid.common.origin, grid.bounds, grid.orientation);
  const auto& props = grid.common.properties;
  for (std::size_t i = 0; i < props.size(); ++i) {
    const auto type = field_type(props[i].type());
    if (!type) {
      KYR_TRY_VOID(file.write(std::string_view(text)));
      return kyr_helper::fail_message("Vectorised data is not supported in the ISATIS Writer.");
    }
    fmt::format_to(std::back_inserter(text), "# field={}, type={}, name=\"{}\", bitlength=32;\n", i + 1, type->first,
                   props[i].name);
    text += "#           ffff=\"NODATA\", unit=\"\";\n";
    if (!type->second.empty())
      fmt::format_to(std::back_inserter(text), "#           f_type={}, f_length=19, f_digits=0;\n", type->second);
    text += "#           description=\"\"\n#\n";
  }
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (i != 0) text += ',';
    text += props[i].name;
  }
  if (props.empty()) return file.write(std::string_view(text));

  // One row per cell: exactly as many as the grid has cells; a property with fewer values is
  // an error naming it rather than a file whose rows silently stop short.
  const auto cells = kg::grid_bounds_count(grid.bounds);
  if (!cells) return kyr_helper::fail_message(fmt::format("The grid '{}' has too many cells", name));
  auto streamed = kg::stream_buffered_geometry(std::move(geometry));
  KYR_TRY(auto rows, isatis_value_rows(*streamed));
  for (std::uint64_t cell = 0; cell < *cells; ++cell) {
    auto row = rows.next();
    if (!row) {
      const auto& pname = streamed->header().properties[rows.columns()[rows.ended_column().value_or(0)]].name;
      KYR_TRY_VOID(file.write(std::string_view(text)));
      return short_property_error(pname, cell, name, *cells, "cells");
    }
    if (!*row) {
      KYR_TRY_VOID(file.write(std::string_view(text)));
      return std::unexpected(std::move(*row).error());
    }
    text += '\n';
    bool first = true;
    for (const auto& v : **row) {
      if (!first) text += ',';
      first = false;
      append_value(text, v);
    }
    if (text.size() >= kChunk) {
      KYR_TRY_VOID(file.write(std::string_view(text)));
      text.clear();
    }
  }
  return file.write(std::string_view(text));
}

Status IsatisGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(auto whole, source.load());
  KYR_TRY(auto single, kg::into_single_geometry(std::move(whole)));
  return isatis_write_grid(target, std::move(single));
}

} // namespace kyr_writers::isatis
