#include "kyr_parsers/fdsn/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "../event_support.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/event_times.hpp"
#include "polyload/text.hpp"
#include "../number_text.hpp"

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

/// The lines of an FDSN list, each with the offsets of its first separators. One pass over
/// sixteen bytes at a time finds line ends, separators and non-ASCII bytes together; a line with
/// a non-ASCII byte is checked as UTF-8 ("stream did not contain valid UTF-8").
class SplitLines {
public:
  static constexpr std::size_t kKept = 14; // separators past these are only counted

  struct Line {
    std::string_view text;       // without the line end (a CR before the LF is dropped)
    std::size_t separators = 0;  // all of the line's separators
    std::size_t at[kKept] = {};  // offsets of the first ones in `text`

    /// Column k, for k up to the separator count (at most 13).
    std::string_view column(std::size_t k) const {
      const std::size_t begin = k == 0 ? 0 : at[k - 1] + 1;
      const std::size_t end = k < separators ? at[k] : text.size();
      return std::string_view(text.data() + begin, end - begin);
    }
  };

  explicit SplitLines(InputFile& in) : in_(in) {}

  /// The bytes not yet split into lines, when the file's size is known.
  std::optional<std::uint64_t> bytes_left() const {
    const auto size = in_.size_hint();
    if (!size || *size < consumed_) return std::nullopt;
    return *size - consumed_;
  }

  /// The next line into `line` (its text lives until the next call); false at the end.
  Result<bool> next(Line& line) {
    for (;;) {
      const char* const base = buf_.get() + begin_;
      const std::size_t avail = end_ - begin_;
      std::size_t length = 0;
      bool high = false;
      const bool whole = scan(base, avail, line, length, high);
      if (!whole && !at_end_) {
        KYR_TRY_VOID(refill());
        continue;
      }
      if (!whole && avail == 0) return false;
      begin_ += whole ? length + 1 : length;
      consumed_ += whole ? length + 1 : length;
      line.text = std::string_view(base, length);
      if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
      if (high && kyr_helper::codec::utf8_error(
                      std::span(reinterpret_cast<const std::uint8_t*>(line.text.data()), line.text.size())))
        return kyr_helper::fail_message("stream did not contain valid UTF-8");
      return true;
    }
  }

private:
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  /// Bit i of each mask: byte i of the block is a line feed, a separator, or not ASCII.
  struct Masks {
    unsigned feeds, bars, high;
  };
  static Masks block_masks(const char* p) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('|')))),
            static_cast<unsigned>(_mm_movemask_epi8(bytes))};
#else
    Masks m{0, 0, 0};
    for (unsigned i = 0; i < kBlock; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      m.feeds |= unsigned{c == '\n'} << i;
      m.bars |= unsigned{c == '|'} << i;
      m.high |= unsigned{c >= 0x80} << i;
    }
    return m;
#endif
  }

  /// Scans the unread bytes up to the first line feed: true when one was found, `length` being
  /// the line's length then, and the count of unread bytes otherwise. The zero bytes after the
  /// data make a block that reaches past it harmless.
  static bool scan(const char* base, std::size_t avail, Line& line, std::size_t& length, bool& high) {
    std::size_t separators = 0;
    unsigned any_high = 0;
    for (std::size_t i = 0; i < avail; i += kBlock) {
      Masks m = block_masks(base + i);
      const bool feed = m.feeds != 0;
      if (feed) {
        const unsigned before = (1u << std::countr_zero(m.feeds)) - 1;
        m.bars &= before;
        m.high &= before;
      }
      any_high |= m.high;
      for (unsigned bars = m.bars; bars != 0; bars &= bars - 1) {
        if (separators < kKept) line.at[separators] = i + static_cast<std::size_t>(std::countr_zero(bars));
        ++separators;
      }
      if (feed) {
        length = i + static_cast<std::size_t>(std::countr_zero(m.feeds));
        line.separators = separators;
        high = any_high != 0;
        return true;
      }
    }
    length = avail;
    line.separators = separators;
    high = any_high != 0;
    return false;
  }

  /// Moves the unread rest to the front and reads the next chunk behind it (the buffer grows
  /// only for a line longer than the room left); zero bytes follow the data.
  Status refill() {
    const std::size_t rest = end_ - begin_;
    if (cap_ - rest < kChunk + kBlock) {
      const std::size_t cap = std::max(cap_ * 2, rest + kChunk + kBlock);
      auto bigger = std::make_unique_for_overwrite<char[]>(cap);
      if (rest != 0) std::memcpy(bigger.get(), buf_.get() + begin_, rest);
      buf_ = std::move(bigger);
      cap_ = cap;
    } else if (rest != 0 && begin_ != 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, rest);
    }
    begin_ = 0;
    end_ = rest;
    KYR_TRY(std::size_t n, in_.read(std::span<char>(buf_.get() + end_, cap_ - kBlock - end_)));
    end_ += n;
    std::memset(buf_.get() + end_, 0, kBlock);
    if (n == 0) at_end_ = true;
    return {};
  }

  InputFile& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, begin_ = 0, end_ = 0;
  std::uint64_t consumed_ = 0; // bytes of the lines handed out
  bool at_end_ = false;
};

/// The property values of up to kBatchRows events, gathered per column and handed to the sink in
/// one push per column: times and magnitudes as plain blocks (a null bit per magnitude), texts
/// built in place in the standard text container.
class EventColumns {
public:
  static constexpr std::size_t kBatchRows = 4096;
  static constexpr std::size_t kTime = 1, kMagnitude = 7, kEventType = 10;

  explicit EventColumns(const kyr_geometry::PropertyList& props) {
    for (const auto& p : props) values_.push_back(PropertyValues::empty(p.type()));
    texts_.resize(values_.size());
    for (std::size_t k = 0; k < values_.size(); ++k) prepare(k);
  }

  std::size_t size() const { return count_; }

  /// A text column of the row; an empty text is a missing value unless `keep_empty`. The 15
  /// bytes after the text must be readable (the line buffer's padding guarantees it).
  [[gnu::always_inline]] void text(std::size_t property, std::string_view value, bool keep_empty = false) {
    TextValues& t = *texts_[property];
    if (value.empty() && !keep_empty) t.push_missing();
    else t.emplace_padded(value);
  }
  void missing_text(std::size_t property) { texts_[property]->push_missing(); }
  /// The row's time and magnitude (when it has one); ends the row.
  void end_row(std::int64_t millis, bool has_magnitude, double magnitude) {
    millis_[count_] = millis;
    magnitudes_[count_] = has_magnitude ? magnitude : 0.0;
    if (!has_magnitude) {
      null_words_[count_ >> 6] |= std::uint64_t{1} << (count_ & 63);
      any_null_ = true;
    }
    ++count_;
  }

  /// Hands the rows to the sink and starts a new batch.
  Status flush(kyr_geometry::GeometrySink& sink) {
    if (count_ == 0) return {};
    for (std::size_t k = 0; k < values_.size(); ++k) {
      if (k == kTime) {
        auto* times = dynamic_cast<kyr_geometry::TimestampValues*>(&values_[k].as<PropertyValueType::Timestamp>());
        if (times == nullptr) kyr_helper::panic("FDSN times without the standard time container");
        const std::span<std::int64_t> slots = times->storage().push_block(count_, {});
        std::copy_n(millis_.begin(), count_, slots.begin());
      } else if (k == kMagnitude) {
        auto* magnitudes = dynamic_cast<kyr_geometry::NullableValues<double>*>(&values_[k].as<PropertyValueType::Float64>());
        if (magnitudes == nullptr) kyr_helper::panic("FDSN magnitudes without the standard number container");
        const std::size_t words = (count_ + 63) / 64;
        const std::span<double> slots = magnitudes->push_block(
            count_, any_null_ ? std::span<const std::uint64_t>(null_words_.data(), words) : std::span<const std::uint64_t>());
        std::copy_n(magnitudes_.begin(), count_, slots.begin());
        if (any_null_) std::fill_n(null_words_.begin(), words, std::uint64_t{0});
        any_null_ = false;
      }
      KYR_TRY_VOID(sink.push_values(k, values_[k]));
      prepare(k);
    }
    count_ = 0;
    return {};
  }

private:
  using TextValues = kyr_geometry::TextValues;

  /// After a push the sink has taken the values and may leave another container behind: an
  /// empty standard one is kept (with its room), anything else replaced.
  void prepare(std::size_t k) {
    PropertyValues& v = values_[k];
    if (v.type() != PropertyValueType::String) {
      if (v.len() != 0) v = PropertyValues::empty(v.type());
      return;
    }
    auto* t = dynamic_cast<TextValues*>(&v.as<PropertyValueType::String>());
    if (t == nullptr || t->len() != 0) {
      v = PropertyValues::empty(PropertyValueType::String);
      t = dynamic_cast<TextValues*>(&v.as<PropertyValueType::String>());
    }
    t->reserve(kBatchRows);
    texts_[k] = t;
  }

  std::vector<PropertyValues> values_;
  std::vector<TextValues*> texts_; // per text property: its container
  std::size_t count_ = 0;
  std::array<std::int64_t, kBatchRows> millis_;
  std::array<double, kBatchRows> magnitudes_;
  std::array<std::uint64_t, kBatchRows / 64> null_words_{}; // bit i: row i has no magnitude
  bool any_null_ = false;
};

} // namespace

Status FdsnParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto in, open_file(source, file_name));
  SplitLines lines(*in);
  SplitLines::Line line;
  // The first data line (comment lines skipped) sets the column form.
  bool more = false;
  for (;;) {
    KYR_TRY(more, lines.next(line));
    if (!more || line.text.empty() || line.text.front() != '#') break;
  }
  if (!more) return kyr_helper::fail_message("Empty fdsn file");
  const std::size_t n = line.separators;
  if (n != 12 && n != 13) return std::unexpected(column_count_error(n));
  const bool with_type = n == 13;

  kyr_geometry::PropertyList props;
  for (std::size_t k = 0; k < (with_type ? 11u : 10u); ++k)
    props.emplace_back(std::string(kColumns[k].name), kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(kColumns[k].type));
  auto columns = std::make_unique<EventColumns>(props);
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, std::move(props), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  // Room for the events the rest of the file holds if its lines are as long as this one (an
  // eighth more for shorter ones); a hint only, bounded by the file size.
  if (const auto left = lines.bytes_left()) {
    const std::uint64_t rows = *left / (line.text.size() + 1) / 8 * 9 + 2;
    sink.expect_points(rows);
    for (std::size_t k = 0; k < (with_type ? 11u : 10u); ++k) sink.expect_values(k, rows);
  }

  std::size_t skipped = 0;
  std::string first_skipped;
  while (more) {
    if (!line.text.empty() && line.text.front() != '#') {
      if (line.separators != 12 && line.separators != 13) return std::unexpected(malformed(line.text));
      std::int64_t time = 0;
      double lat = 0, lon = 0, depth = 0;
      const bool reads = fdsn_millis(line.column(1), time) & read_number(line.column(2), lat) &
                         read_number(line.column(3), lon) & read_number(line.column(4), depth);
      if (reads) {
        KYR_TRY(auto ignored, sink.push_point({lat, lon, depth * -1000.0}));
        (void)ignored;
        // Properties: EventID, Author .. MagType (columns 5-9), MagAuthor, EventLocationName and
        // EventType; Time and Magnitude close the row.
        columns->text(0, line.column(0));
        for (std::size_t k = 5; k <= 9; ++k) columns->text(k - 3, line.column(k));
        columns->text(8, line.column(11));
        columns->text(9, line.column(12));
        if (with_type) {
          if (line.separators == 13) columns->text(EventColumns::kEventType, line.column(13), true);
          else columns->missing_text(EventColumns::kEventType);
        }
        double magnitude = 0;
        const bool has_magnitude = read_number(line.column(10), magnitude);
        columns->end_row(time, has_magnitude, magnitude);
        if (columns->size() == EventColumns::kBatchRows) KYR_TRY_VOID(columns->flush(sink));
      } else {
        if (skipped++ == 0) first_skipped = line.text;
      }
    }
    KYR_TRY(more, lines.next(line));
  }
  if (skipped > 0)
    KYR_WARN(kTarget, "{}: {} line(s) skipped because their time or position does not read, the first: \"{}\"",
             file_name, skipped, first_skipped);
  KYR_TRY_VOID(columns->flush(sink));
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
