#include "kyr_parsers/fdsn/reader.hpp"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "../event_support.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/event_times.hpp"
#include "polyload/text.hpp"

namespace kyr_parsers::fdsn {

using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::fdsn";

std::size_t separators(std::string_view line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')); }

/// The first data line (comment lines skipped), or nullopt when there is none.
Result<std::optional<std::string_view>> first_data_line(detail::InputLines& lines) {
  for (;;) {
    KYR_TRY(auto line, lines.next());
    if (!line || line->empty() || line->front() != '#') return line;
  }
}

struct Column {
  std::string_view name;
  PropertyValueType type;
};
constexpr Column kColumns[] = {
    {"EventID", PropertyValueType::String},     {"Time", PropertyValueType::Timestamp},
    {"Author", PropertyValueType::String},      {"Catalog", PropertyValueType::String},
    {"Contributor", PropertyValueType::String}, {"ContributorID", PropertyValueType::String},
    {"MagType", PropertyValueType::String},     {"Magnitude", PropertyValueType::Float64},
    {"MagAuthor", PropertyValueType::String},   {"EventLocationName", PropertyValueType::String},
    {"EventType", PropertyValueType::String},
};


kyr_helper::ErrorReport column_count_error(std::size_t n) {
  return kyr_helper::ErrorReport::message(fmt::format("Invalid FDSN file, expected 12 or 13 columns but got {}", n));
}

/// Splits a line at its separators into `col`; the separator count, or nullopt for a count other
/// than 12 or 13.
std::optional<std::size_t> split_columns(std::string_view line, std::string_view (&col)[14]) {
  std::size_t k = 0, start = 0;
  const auto separator_at = [&](std::size_t i) {
    if (k == 13) return false;
    col[k++] = line.substr(start, i - start);
    start = i + 1;
    return true;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a bit per separator byte.
  const __m128i bar = _mm_set1_epi8('|');
  const auto scan = [&](std::size_t at, unsigned skip) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bar))) >> skip << skip;
    for (; bits != 0; bits &= bits - 1)
      if (!separator_at(at + static_cast<std::size_t>(std::countr_zero(bits)))) return false;
    return true;
  };
  for (; i + 16 <= line.size(); i += 16)
    if (!scan(i, 0)) return std::nullopt;
  if (i >= 16 && i < line.size()) {
    // The rest in one load that ends at the line's end, without the bytes already seen.
    const std::size_t at = line.size() - 16;
    if (!scan(at, static_cast<unsigned>(i - at))) return std::nullopt;
    i = line.size();
  }
#endif
  for (; i < line.size(); ++i)
    if (line[i] == '|' && !separator_at(i)) return std::nullopt;
  if (k != 12 && k != 13) return std::nullopt;
  col[k] = line.substr(start);
  return k;
}

kyr_helper::ErrorReport malformed(std::string_view line) {
  return kyr_helper::ErrorReport::message(fmt::format("Aborting due to malformed line: \"{}\"", line));
}

} // namespace

std::optional<kyr_helper::DateTime> parse_fdsn_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  return parse_naive_with_fraction(text);
}

Result<std::variant<FdsnEvent, SkippedLine>> parse_fdsn_line(std::string_view line) {
  if (line.empty()) return SkippedLine{};
  std::string_view col[14];
  const auto n = split_columns(line, col);
  if (!n) return std::unexpected(malformed(line));
  FdsnEvent e;
  auto time = parse_fdsn_time(col[1]);
  auto lat = polyload::parse_real<double>(col[2]);
  auto lon = polyload::parse_real<double>(col[3]);
  auto depth = polyload::parse_real<double>(col[4]);
  if (!time || !lat || !lon || !depth) return SkippedLine{};
  e.event_id = col[0];
  e.time = *time;
  e.latitude = *lat;
  e.longitude = *lon;
  e.depth = *depth;
  e.author = col[5];
  e.catalog = col[6];
  e.contributor = col[7];
  e.contributor_id = col[8];
  e.mag_type = col[9];
  e.magnitude = polyload::parse_real<double>(col[10]);
  e.mag_author = col[11];
  e.event_location_name = col[12];
  if (*n == 13) e.event_type = std::string(col[13]);
  return e;
}

Status FdsnParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto in, open_file(source, file_name));
  detail::InputLines lines(*in);
  KYR_TRY(auto first, first_data_line(lines));
  if (!first) return kyr_helper::fail_message("Empty fdsn file");
  const std::size_t n = separators(*first);
  if (n != 12 && n != 13) return std::unexpected(column_count_error(n));
  const bool with_type = n == 13;

  kyr_geometry::PropertyList props;
  for (std::size_t k = 0; k < (with_type ? 11u : 10u); ++k)
    props.emplace_back(std::string(kColumns[k].name), kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(kColumns[k].type));
  detail::ValueBatches values(props);
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, std::move(props), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));

  std::size_t events = 0, skipped = 0;
  std::string first_skipped;
  std::optional<std::string_view> line = first;
  while (line) {
    if (!line->empty() && line->front() != '#') {
      // The line's columns go straight into the value batches.
      std::string_view col[14];
      const auto cols = split_columns(*line, col);
      if (!cols) return std::unexpected(malformed(*line));
      auto time = parse_fdsn_time(col[1]);
      auto lat = polyload::parse_real<double>(col[2]);
      auto lon = polyload::parse_real<double>(col[3]);
      auto depth = polyload::parse_real<double>(col[4]);
      if (time && lat && lon && depth) {
        KYR_TRY(auto ignored, sink.push_point({*lat, *lon, *depth * -1000.0}));
        (void)ignored;
        using V = PropertyValueType;
        for (std::size_t k : {0, 5, 6, 7, 8, 9}) values.push_text(k == 0 ? 0 : k - 3, col[k]);
        values.push<V::Timestamp>(1, *time);
        values.push<V::Float64>(7, polyload::parse_real<double>(col[10]));
        values.push_text(8, col[11]);
        values.push_text(9, col[12]);
        if (with_type) {
          if (*cols == 13) values.push<V::String>(10, std::string(col[13]));
          else values.push<V::String>(10, std::nullopt);
        }
        KYR_TRY_VOID(values.flush(sink, ++events));
      } else {
        if (skipped++ == 0) first_skipped = *line;
      }
    }
    KYR_TRY(line, lines.next());
  }
  if (skipped > 0)
    KYR_WARN(kTarget, "{}: {} line(s) skipped because their time or position does not read, the first: \"{}\"",
             file_name, skipped, first_skipped);
  KYR_TRY_VOID(values.flush(sink, events, 0));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto in, open_file(source, file_name));
  detail::InputLines lines(*in);
  KYR_TRY(auto first, first_data_line(lines));
  if (!first) return kyr_helper::fail_message("Invalid or empty FDSN file");
  const std::size_t n = separators(*first);
  if (n != 12 && n != 13) return std::unexpected(column_count_error(n));
  GeometryFileHeader h;
  h.name = std::string(file_name);
  h.feature_type = FeatureGeometryType::PointSet;
  h.temporal_z_axis = std::nullopt; // either z-axis kind
  for (std::size_t k = 0; k < (n == 13 ? 11u : 10u); ++k)
    h.properties.push_back({std::string(kColumns[k].name), 0, detail::parser_type(kColumns[k].type)});
  h.srs = detail::wgs84_srs();
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace kyr_parsers::fdsn
