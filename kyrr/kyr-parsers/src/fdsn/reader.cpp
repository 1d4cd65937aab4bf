// The FDSN text event list reader: each data line split at its separators, its origin time and
// position read (a line where they do not read is skipped), and its event pushed into one point
// set, line by line through the chunked line input, the values in batches.

#include "kyr_parsers/fdsn/reader.hpp"

#include <cmath>
#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "../event_support.hpp"
#include "../located.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/event_times.hpp"
#include "polyload/text.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::fdsn {

using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::fdsn";

std::size_t separators(std::string_view line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')); }

/// The first data line (comment lines skipped), or nullopt when there is none; `consumed` counts
/// the bytes of the lines read.
Result<std::optional<std::string_view>> first_data_line(detail::InputLines& lines, std::uint64_t& consumed) {
  for (;;) {
    KYR_TRY(auto line, lines.next());
    if (line) consumed += line->size() + 1;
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

/// A decimal into `out`, false when the text is none: the common plain form without from_chars,
/// any other through the general reading (both give the same value). Inlined, and answering with
/// a flag: an optional double is stored and read back through memory as one 16-byte value, which
/// stalls on every number.
[[gnu::always_inline]] inline bool read_number(std::string_view text, double& out) {
  if (text.size() < 17) {
    if (auto v = detail::plain_decimal_f64(text)) {
      out = *v;
      return true;
    }
  } else {
    // Too long for the plain form: a decimal that starts with a digit (after an optional "-")
    // is what from_chars reads whole, to the value the general reading gives.
    const char* p = text.data();
    const char* const end = p + text.size();
    const char lead = *p == '-' ? p[1] : *p;
    if (lead >= '0' && lead <= '9') {
      const auto r = std::from_chars(p, end, out);
      if (r.ec == std::errc() && r.ptr == end) return true;
    }
  }
  if (auto v = polyload::parse_real<double>(text)) {
    out = *v;
    return true;
  }
  return false;
}

std::optional<double> read_number(std::string_view text) {
  double v = 0;
  if (read_number(text, v)) return v;
  return std::nullopt;
}

/// The origin time as milliseconds for the common forms "YYYY-MM-DDTHH:MM:SS.fffZ" and
/// "YYYY-MM-DDTHH:MM:SSZ" with fields in range, read in one pass; nullopt for any other text,
/// which parse_fdsn_time then reads (to the same value where both read it).
[[gnu::always_inline]] inline std::optional<std::int64_t> common_utc_millis(std::string_view t) {
  const bool with_fraction = t.size() == 24;
  if (!with_fraction && t.size() != 20) return std::nullopt;
  const char* p = t.data();
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[t.size() - 1] != 'Z' ||
      (with_fraction && p[19] != '.'))
    return std::nullopt;
  const auto d = [p](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0'; };
  const auto no_digit = [&](int i) { return d(i) > 9; };
  bool bad = no_digit(0) | no_digit(1) | no_digit(2) | no_digit(3) | no_digit(5) | no_digit(6) | no_digit(8) |
             no_digit(9) | no_digit(11) | no_digit(12) | no_digit(14) | no_digit(15) | no_digit(17) | no_digit(18);
  if (with_fraction) bad |= no_digit(20) | no_digit(21) | no_digit(22);
  if (bad) return std::nullopt;
  const unsigned year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3);
  const unsigned month = d(5) * 10 + d(6), day = d(8) * 10 + d(9);
  const unsigned hour = d(11) * 10 + d(12), minute = d(14) * 10 + d(15), second = d(17) * 10 + d(18);
  const unsigned millis = with_fraction ? d(20) * 100 + d(21) * 10 + d(22) : 0;
  // A leap second (60) and out-of-range fields take the general path.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Divisions by constants as multiplications (exact below 2^32): the compiler would otherwise
  // divide on this path.
  constexpr auto div100 = [](std::uint64_t x) { return (x * 1374389535ull) >> 37; };
  const std::uint64_t century = div100(year);
  const bool leap = (year & 3) == 0 && (year != century * 100 || (century & 3) == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) return std::nullopt;
  // Days since 1970-01-01: the days of the whole years before, counted from a year 400 years on
  // (the same leap years, never negative), then the days of the year before the day.
  constexpr auto years_days = [div100](std::uint64_t y) {
    const std::uint64_t c = div100(y);
    return 365 * y + y / 4 - c + c / 4;
  };
  static constexpr unsigned kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  constexpr std::int64_t k1970 = static_cast<std::int64_t>(years_days(1970 + 399));
  const std::int64_t days = static_cast<std::int64_t>(years_days(year + 399)) - k1970 + kBefore[month - 1] +
                            (month > 2 && leap ? 1 : 0) + day - 1;
  return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millis;
}

/// The origin time as milliseconds into `out`, false when it does not read.
[[gnu::always_inline]] inline bool fdsn_millis(std::string_view text, std::int64_t& out) {
  if (auto m = common_utc_millis(text)) {
    out = *m;
    return true;
  }
  if (auto t = parse_fdsn_time(text)) {
    out = t->millis();
    return true;
  }
  return false;
}

/// A failure of reading the file (not of the sink), located at the line last taken.
template <typename T>
Result<T> at_line(Result<T> r, std::string_view file_name, const detail::InputLines& lines) {
  if (!r) return std::unexpected(detail::located(std::move(r).error(), {std::string(file_name), lines.line(), std::nullopt}));
  return r;
}

/// A failure that concerns the whole file, named with the file.
kyr_helper::ErrorReport whole_file(kyr_helper::ErrorReport e, std::string_view file_name) {
  return detail::located(std::move(e), {std::string(file_name), std::nullopt, std::nullopt});
}

kyr_helper::ErrorReport malformed(std::string_view line) {
  return kyr_helper::ErrorReport::message(fmt::format("Aborting due to malformed line: \"{}\"", line));
}

} // namespace

std::optional<kyr_helper::DateTime> parse_fdsn_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  // Several event services write whole seconds without a zone: read as UTC like the form with
  // a fraction.
  return parse_naive_time(text);
}

Result<std::variant<FdsnEvent, SkippedLine>> parse_fdsn_line(std::string_view line) {
  if (line.empty()) return SkippedLine{};
  std::string_view col[14];
  const auto n = split_columns(line, col);
  if (!n) return std::unexpected(malformed(line));
  FdsnEvent e;
  auto time = parse_fdsn_time(col[1]);
  auto lat = read_number(col[2]);
  auto lon = read_number(col[3]);
  auto depth = read_number(col[4]);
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
  e.magnitude = read_number(col[10]);
  e.mag_author = col[11];
  e.event_location_name = col[12];
  if (*n == 13) e.event_type = std::string(col[13]);
  return e;
}

namespace {

/// The origin of an event line, which decides whether the line gives an event.
struct Origin {
  std::int64_t millis = 0;
  /// Longitude in x, as every reader delivers geographic positions (traditional GIS order); the
  /// depth in metres, negative down.
  kyr_geometry::Point point;
};

std::optional<Origin> read_origin(const std::string_view (&col)[14]) {
  Origin o;
  double lat = 0, lon = 0, depth = 0;
  if (!fdsn_millis(col[1], o.millis) || !read_number(col[2], lat) || !read_number(col[3], lon) ||
      !read_number(col[4], depth))
    return std::nullopt;
  o.point = {lon, lat, depth * -1000.0};
  return o;
}

/// The properties of a column form: ten, eleven with the event type.
kyr_geometry::PropertyList event_properties(bool with_type) {
  kyr_geometry::PropertyList props;
  for (std::size_t k = 0; k < (with_type ? 11u : 10u); ++k)
    props.emplace_back(std::string(kColumns[k].name), kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(kColumns[k].type));
  return props;
}

/// The events of the data lines, in file order, into the open point-set part: a point per event
/// and its values in batches. Lines whose time or position does not read are counted and skipped.
class EventLines {
public:
  EventLines(kyr_geometry::GeometrySink& sink, const kyr_geometry::PropertyList& props, bool with_type)
      : sink_(sink), values_(props), with_type_(with_type) {}

  /// One data line (line `line_no` of `file_name`): its event, a skip, or the fault that ends
  /// the read.
  Status read(std::string_view line, std::string_view file_name, std::uint64_t line_no) {
    std::string_view col[14];
    const auto n = split_columns(line, col);
    if (!n) return std::unexpected(detail::located(malformed(line), {std::string(file_name), line_no, std::nullopt}));
    const auto origin = read_origin(col);
    if (!origin) {
      if (skipped_++ == 0) first_skipped_ = line;
      return {};
    }
    // Stored, an infinite or NaN position would spoil every bound and writer after it.
    const kyr_geometry::Point& p = origin->point;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return std::unexpected(detail::located(
          kyr_helper::ErrorReport::message("An event's position is not a finite number"),
          {std::string(file_name), line_no, std::nullopt}));
    return push_event(*origin, col, *n == 13);
  }

  /// The last batch and the warning for skipped lines.
  Status finish(std::string_view file_name) {
    // An empty point set would be taken for an upload of nothing: a file without one event that
    // reads is refused.
    if (events_ == 0)
      return kyr_helper::fail_message(fmt::format(
          "{} holds no event that can be read: {} line(s) skipped because their time or position does not read, "
          "the first: \"{}\"",
          file_name, skipped_, first_skipped_));
    if (skipped_ > 0)
      KYR_WARN(kTarget, "{}: {} line(s) skipped because their time or position does not read, the first: \"{}\"",
               file_name, skipped_, first_skipped_);
    return values_.flush(sink_, events_, 0);
  }

private:
  /// The point and the values of one event; empty texts are missing values, except the event
  /// type, which is missing only where the line has no such column.
  Status push_event(const Origin& o, const std::string_view (&col)[14], bool has_type) {
    KYR_TRY(auto ignored, sink_.push_point(o.point));
    (void)ignored;
    using V = PropertyValueType;
    values_.push_text(0, col[0]);
    values_.push<V::Timestamp>(1, kyr_helper::DateTime::from_millis(o.millis));
    for (std::size_t k = 2; k <= 6; ++k) values_.push_text(k, col[k + 3]);
    double magnitude = 0;
    values_.push<V::Float64>(7, read_number(col[10], magnitude) ? std::optional(magnitude) : std::nullopt);
    values_.push_text(8, col[11]);
    values_.push_text(9, col[12]);
    if (with_type_)
      values_.push<V::String>(10, has_type ? std::optional<std::string>(col[13]) : std::nullopt);
    return values_.flush(sink_, ++events_);
  }

  kyr_geometry::GeometrySink& sink_;
  detail::ValueBatches values_;
  bool with_type_;
  std::size_t events_ = 0;
  std::size_t skipped_ = 0;
  std::string first_skipped_;
};

/// Room for the events the rest of the file holds if its lines are as long as the first data
/// line (an eighth more for shorter ones); a hint only, bounded by the file size.
void expect_events(kyr_geometry::GeometrySink& sink, std::optional<std::uint64_t> size, std::uint64_t consumed,
                   std::size_t line_length, std::size_t properties) {
  if (!size || *size < consumed) return;
  const std::uint64_t rows = (*size - consumed) / (line_length + 1) / 8 * 9 + 2;
  sink.expect_points(rows);
  for (std::size_t k = 0; k < properties; ++k) sink.expect_values(k, rows);
}

} // namespace

Status FdsnParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto in, open_file(source, file_name));
  detail::InputLines lines(*in);
  // The first data line (comment lines skipped) sets the column form.
  std::uint64_t consumed = 0;
  KYR_TRY(auto line, at_line(first_data_line(lines, consumed), file_name, lines));
  if (!line) return std::unexpected(whole_file(kyr_helper::ErrorReport::message("Empty fdsn file"), file_name));
  const std::size_t n = separators(*line);
  if (n != 12 && n != 13) return std::unexpected(detail::located(column_count_error(n), {std::string(file_name), lines.line(), std::nullopt}));
  const bool with_type = n == 13;

  kyr_geometry::PropertyList props = event_properties(with_type);
  const std::size_t property_count = props.size();
  EventLines events(sink, props, with_type);
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, std::move(props), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  expect_events(sink, in->size_hint(), consumed, line->size(), property_count);
  while (line) {
    if (!line->empty() && line->front() != '#') KYR_TRY_VOID(events.read(*line, file_name, lines.line()));
    KYR_TRY(line, at_line(lines.next(), file_name, lines));
  }
  KYR_TRY_VOID(events.finish(file_name));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto in, open_file(source, file_name));
  detail::InputLines lines(*in);
  std::uint64_t consumed = 0;
  KYR_TRY(auto first, at_line(first_data_line(lines, consumed), file_name, lines));
  if (!first) return std::unexpected(whole_file(kyr_helper::ErrorReport::message("Invalid or empty FDSN file"), file_name));
  const std::size_t n = separators(*first);
  if (n != 12 && n != 13) return std::unexpected(detail::located(column_count_error(n), {std::string(file_name), lines.line(), std::nullopt}));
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
