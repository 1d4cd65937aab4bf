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
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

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

/// One line of the input with the offsets of its first separators.
struct Line {
  static constexpr std::size_t kKept = 14; // separators past these are only counted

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

constexpr std::size_t kScanBlock = 16;

/// Bit i of each mask: byte i of the block is a line feed, a separator, or not ASCII.
struct Masks {
  unsigned feeds, bars, high;
};
[[gnu::always_inline]] inline Masks block_masks(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('|')))),
          static_cast<unsigned>(_mm_movemask_epi8(bytes))};
#else
  Masks m{0, 0, 0};
  for (unsigned i = 0; i < kScanBlock; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    m.feeds |= unsigned{c == '\n'} << i;
    m.bars |= unsigned{c == '|'} << i;
    m.high |= unsigned{c >= 0x80} << i;
  }
  return m;
#endif
}

/// Reads the line at `base` (at most `avail` bytes, the 15 after them readable) into `line` in
/// one pass over sixteen bytes at a time that finds its end, its separators and any non-ASCII
/// byte together. Answers the bytes taken, the line feed included; a line without one ends at
/// `avail`. False when the line is not valid UTF-8.
[[gnu::always_inline]] inline bool next_line(const char* base, std::size_t avail, Line& line, std::size_t& taken) {
  std::size_t separators = 0;
  unsigned any_high = 0;
  std::size_t length = avail;
  taken = avail;
  for (std::size_t i = 0; i < avail; i += kScanBlock) {
    Masks m = block_masks(base + i);
    const bool feed = m.feeds != 0;
    if (feed) {
      const unsigned before = (1u << std::countr_zero(m.feeds)) - 1;
      m.bars &= before;
      m.high &= before;
    }
    any_high |= m.high;
    for (unsigned bars = m.bars; bars != 0; bars &= bars - 1) {
      if (separators < Line::kKept) line.at[separators] = i + static_cast<std::size_t>(std::countr_zero(bars));
      ++separators;
    }
    if (feed) {
      length = i + static_cast<std::size_t>(std::countr_zero(m.feeds));
      // A feed past `avail` is not this input's (a slice ends after a feed, the input after zeros).
      if (length < avail) taken = length + 1;
      else length = avail;
      break;
    }
  }
  line.separators = separators;
  line.text = std::string_view(base, length);
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  return any_high == 0 ||
         !kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(line.text.data()), line.text.size()));
}

kyr_helper::ErrorReport invalid_utf8() { return kyr_helper::fail_message("stream did not contain valid UTF-8").error(); }

/// The input in blocks of whole lines of about kBlockBytes (more for a longer line; the first
/// block smaller, so that the events start soon): memory stays bounded by the longest line, not
/// the file.
class BlockInput {
public:
  static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 18;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 22;
  static constexpr std::size_t kPad = 16; // zero bytes after the data

  explicit BlockInput(InputFile& in) : in_(in) {}

  /// The next block: whole lines, the input's last line possibly without its line feed; empty at
  /// the end. Its bytes live until the next call, and kPad readable bytes follow them.
  Result<std::string_view> next() {
    offset_ += cut_ - begin_;
    begin_ = cut_;
    for (;;) {
      const std::size_t avail = end_ - begin_;
      if (avail >= block_ || at_end_) {
        const std::string_view rest(buf_.get() + begin_, avail);
        const std::size_t last = rest.rfind('\n');
        const std::size_t take = last != std::string_view::npos ? last + 1 : at_end_ ? avail : 0;
        if (take != 0 || at_end_) {
          cut_ = begin_ + take;
          block_ = kBlockBytes;
          return rest.substr(0, take);
        }
      }
      KYR_TRY_VOID(fill());
    }
  }

  /// The offset in the input of the block handed out last.
  std::uint64_t offset() const { return offset_; }
  std::optional<std::uint64_t> size_hint() const { return in_.size_hint(); }

private:
  /// Moves the unread rest to the front and reads behind it until the room is full or the input
  /// ends; the room doubles when the rest is a line longer than a block.
  Status fill() {
    const std::size_t rest = end_ - begin_;
    const std::size_t cap = std::max(block_, 2 * rest) + kPad;
    if (cap > cap_) {
      auto bigger = std::make_unique_for_overwrite<char[]>(cap);
      if (rest != 0) std::memcpy(bigger.get(), buf_.get() + begin_, rest);
      buf_ = std::move(bigger);
      cap_ = cap;
    } else if (rest != 0 && begin_ != 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, rest);
    }
    begin_ = cut_ = 0;
    end_ = rest;
    while (end_ < cap_ - kPad) {
      KYR_TRY(std::size_t n, in_.read(std::span<char>(buf_.get() + end_, cap_ - kPad - end_)));
      if (n == 0) {
        at_end_ = true;
        break;
      }
      end_ += n;
    }
    std::memset(buf_.get() + end_, 0, kPad);
    return {};
  }

  InputFile& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, begin_ = 0, cut_ = 0, end_ = 0;
  std::size_t block_ = kFirstBlockBytes;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

/// What one event line gives, with its texts still in the input block.
struct Row {
  static constexpr std::size_t kTexts = 9; // EventID, Author .. MagType, MagAuthor, EventLocationName, EventType
  static constexpr std::size_t kEventType = 8;

  kyr_geometry::Point point;
  std::int64_t millis = 0;
  double magnitude = 0;
  bool has_magnitude = false;
  bool has_type = false; // the line has the event-type column
  std::string_view text[kTexts];
};

/// The property values of up to kBatchRows events, gathered per column and handed to the sink in
/// one push per column: times and magnitudes as plain blocks (a null bit per magnitude), texts
/// built in place in the standard text container.
class EventColumns {
public:
  static constexpr std::size_t kBatchRows = 4096;
  static constexpr std::size_t kTime = 1, kMagnitude = 7;
  /// The property of each row text.
  static constexpr std::size_t kTextProperty[Row::kTexts] = {0, 2, 3, 4, 5, 6, 8, 9, 10};

  explicit EventColumns(std::span<const PropertyValueType> types) {
    for (const auto type : types) values_.push_back(PropertyValues::empty(type));
    texts_.resize(values_.size());
    for (std::size_t k = 0; k < values_.size(); ++k) prepare(k);
  }

  std::size_t size() const { return count_; }
  std::size_t room() const { return kBatchRows - count_; }
  /// Takes `n` more rows; their values are written by the fill calls at the returned first slot.
  std::size_t take(std::size_t n) {
    const std::size_t first = count_;
    count_ += n;
    return first;
  }

  /// The rows' texts into their properties, row by row; an empty text is a missing value,
  /// except for the event type, which is missing only where the line has no such column. The
  /// 15 bytes after each text must be readable (the input block's padding guarantees it).
  void fill_texts(std::span<const Row* const> rows) {
    const std::size_t texts = std::min(Row::kTexts, values_.size() - 2); // no event type in the 13-column form
    std::size_t bytes[Row::kTexts] = {};
    for (const Row* r : rows)
      for (std::size_t t = 0; t < texts; ++t) bytes[t] += r->text[t].size();
    TextValues* out[Row::kTexts];
    for (std::size_t t = 0; t < texts; ++t) {
      out[t] = texts_[kTextProperty[t]];
      out[t]->reserve_exact(rows.size(), bytes[t] + 16);
    }
    for (const Row* r : rows) {
      for (std::size_t t = 0; t < Row::kEventType; ++t) {
        if (r->text[t].empty()) out[t]->push_missing();
        else out[t]->emplace_padded(r->text[t]);
      }
      if (texts > Row::kEventType) {
        if (r->has_type) out[Row::kEventType]->emplace_padded(r->text[Row::kEventType]);
        else out[Row::kEventType]->push_missing();
      }
    }
  }
  /// The rows' times and magnitudes into the slots from `first`.
  void fill_numbers(std::size_t first, std::span<const Row* const> rows) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const Row& r = *rows[j];
      const std::size_t i = first + j;
      millis_[i] = r.millis;
      magnitudes_[i] = r.has_magnitude ? r.magnitude : 0.0;
      if (!r.has_magnitude) {
        null_words_[i >> 6] |= std::uint64_t{1} << (i & 63);
        any_null_ = true;
      }
    }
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

/// Reads the event lines of the input block by block and pushes them in file order: each block
/// is cut at line ends into slices read in parallel and its rows gathered into value batches in
/// parallel while the calling thread pushes the block before; the points and full batches go to
/// the sink exactly as a line-by-line reading pushes them (a point per event, the values of
/// every kBatchRows events, the first fault of a block ending the read after the events before
/// it).
class EventReader {
public:
  EventReader(kyr_geometry::GeometrySink& sink, std::span<const PropertyValueType> types)
      : sink_(sink), types_(types.begin(), types.end()), open_(batch()) {}

  /// Reads `first` (whole lines, readable 15 bytes past its end) and the blocks of `input` after it.
  Status read(std::string_view first, BlockInput& input) {
    Stage* current = &stages_[0];
    Stage* next = &stages_[1];
    prepare(*current, first);
    for (;;) {
      // The next block is read and gathered while this one is pushed; a fault ends the reading.
      Status read_next;
      bool more = false;
      tbb::task_group group;
      if (!current->error) group.run([&] {
        auto block = input.next();
        if (!block) read_next = std::unexpected(std::move(block.error()));
        else if (!block->empty()) {
          more = true;
          prepare(*next, *block);
        }
      });
      Status pushed = push(*current);
      group.wait();
      for (auto& b : current->full) spare_.push_back(std::move(b));
      current->full.clear();
      KYR_TRY_VOID(pushed);
      if (current->error) return std::unexpected(std::move(*current->error));
      KYR_TRY_VOID(read_next);
      if (!more) return {};
      std::swap(current, next);
    }
  }

  /// The events kept for the last batch, and the warning for skipped lines.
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
    return open_->flush(sink_);
  }

private:
  static constexpr std::size_t kSliceBytes = std::size_t{128} << 10;

  struct Slice {
    std::string_view text;
    std::vector<Row> rows;
    std::size_t skipped = 0;
    std::string_view first_skipped;
    std::optional<kyr_helper::ErrorReport> error; // ends the slice at its line
  };

  /// Rows [first, first + count) of the block into `batch` from its slot `slot`; `completes`
  /// when they fill it.
  struct Segment {
    EventColumns* batch;
    std::size_t first, count, slot;
    bool completes;
  };

  /// One block on its way to the sink.
  struct Stage {
    std::vector<Slice> slices;
    std::vector<const Row*> order; // the rows in file order
    std::vector<Segment> segments;
    std::vector<std::unique_ptr<EventColumns>> full; // the batches it fills
    std::optional<kyr_helper::ErrorReport> error;    // the block's first fault
  };

  std::unique_ptr<EventColumns> batch() {
    if (spare_.empty()) return std::make_unique<EventColumns>(types_);
    auto b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }

  /// Reads the lines of a block and gathers its rows into batches (the open one first). Touches
  /// neither the sink nor the batches of the stage being pushed.
  void prepare(Stage& stage, std::string_view text) {
    // Slices of about kSliceBytes cut at line ends, read in parallel.
    auto& slices = stage.slices;
    const std::size_t n = std::clamp<std::size_t>(text.size() / kSliceBytes, 1, 256);
    slices.resize(n);
    for (std::size_t i = 0, begin = 0; i < n; ++i) {
      std::size_t end = text.size();
      if (i + 1 < n) {
        const std::size_t feed = text.find('\n', std::max(begin, text.size() / n * (i + 1)));
        end = feed == std::string_view::npos ? text.size() : feed + 1;
      }
      slices[i].text = text.substr(begin, end - begin);
      begin = end;
    }
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { read_slice(slices[i]); });
    // The first fault ends the block: the slices after its slice are not used.
    stage.error.reset();
    stage.order.clear();
    for (Slice& p : slices) {
      if (p.skipped != 0) {
        if (skipped_ == 0) first_skipped_ = p.first_skipped;
        skipped_ += p.skipped;
      }
      for (const Row& r : p.rows) stage.order.push_back(&r);
      events_ += p.rows.size();
      if (p.error) {
        stage.error = std::move(p.error);
        break;
      }
    }
    stage.segments.clear();
    for (std::size_t first = 0; first < stage.order.size();) {
      const std::size_t count = std::min(open_->room(), stage.order.size() - first);
      const std::size_t slot = open_->take(count);
      const bool completes = open_->room() == 0;
      stage.segments.push_back({open_.get(), first, count, slot, completes});
      first += count;
      if (completes) {
        stage.full.push_back(std::move(open_));
        open_ = batch();
      }
    }
    tbb::parallel_for(std::size_t{0}, stage.segments.size(), [&](std::size_t i) {
      const Segment& s = stage.segments[i];
      const std::span<const Row* const> rows(stage.order.data() + s.first, s.count);
      s.batch->fill_texts(rows);
      s.batch->fill_numbers(s.slot, rows);
    });
  }

  /// The lines of one slice, as the line parser reads them, up to its first fault.
  static void read_slice(Slice& p) {
    p.rows.clear();
    p.skipped = 0;
    p.error.reset();
    const char* at = p.text.data();
    const char* const end = at + p.text.size();
    Line line;
    while (at < end) {
      std::size_t taken = 0;
      const bool valid = next_line(at, static_cast<std::size_t>(end - at), line, taken);
      at += taken;
      if (!valid) {
        p.error = invalid_utf8();
        return;
      }
      if (line.text.empty() || line.text.front() == '#') continue;
      if (line.separators != 12 && line.separators != 13) {
        p.error = malformed(line.text);
        return;
      }
      Row r;
      double lat = 0, lon = 0, depth = 0;
      const bool reads = fdsn_millis(line.column(1), r.millis) & read_number(line.column(2), lat) &
                         read_number(line.column(3), lon) & read_number(line.column(4), depth);
      if (!reads) {
        if (p.skipped++ == 0) p.first_skipped = line.text;
        continue;
      }
      // Longitude in x, as every reader delivers geographic positions (traditional GIS order).
      r.point = {lon, lat, depth * -1000.0};
      r.has_magnitude = read_number(line.column(10), r.magnitude);
      r.has_type = line.separators == 13;
      r.text[0] = line.column(0);
      for (std::size_t k = 5; k <= 9; ++k) r.text[k - 4] = line.column(k);
      r.text[6] = line.column(11);
      r.text[7] = line.column(12);
      if (r.has_type) r.text[Row::kEventType] = line.column(13);
      p.rows.push_back(r);
    }
  }

  /// The points of a prepared block, each batch right after the point of its last event, as
  /// the line-by-line reading pushes them.
  Status push(const Stage& stage) {
    for (const Segment& s : stage.segments) {
      for (std::size_t i = s.first; i < s.first + s.count; ++i) {
        KYR_TRY(auto ignored, sink_.push_point(stage.order[i]->point));
        (void)ignored;
      }
      if (s.completes) KYR_TRY_VOID(s.batch->flush(sink_));
    }
    return {};
  }

  kyr_geometry::GeometrySink& sink_;
  std::vector<PropertyValueType> types_;
  std::vector<std::unique_ptr<EventColumns>> spare_;
  std::unique_ptr<EventColumns> open_; // the batch the next events join
  Stage stages_[2];
  std::size_t skipped_ = 0;
  std::size_t events_ = 0; // the events read (a count that only prepare changes)
  std::string first_skipped_;
};

} // namespace

Status FdsnParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto in, open_file(source, file_name));
  BlockInput input(*in);
  // The first data line (comment lines skipped) sets the column form.
  std::string_view block;
  std::size_t at = 0; // the first data line's offset in `block`
  Line line;
  std::size_t taken = 0;
  for (bool found = false; !found;) {
    KYR_TRY(block, input.next());
    if (block.empty()) return kyr_helper::fail_message("Empty fdsn file");
    for (at = 0; at < block.size(); at += taken) {
      if (!next_line(block.data() + at, block.size() - at, line, taken)) return std::unexpected(invalid_utf8());
      if (line.text.empty() || line.text.front() != '#') {
        found = true;
        break;
      }
    }
  }
  const std::size_t n = line.separators;
  if (n != 12 && n != 13) return std::unexpected(column_count_error(n));
  const bool with_type = n == 13;
  const std::size_t property_count = with_type ? 11u : 10u;

  kyr_geometry::PropertyList props;
  std::vector<PropertyValueType> types;
  for (std::size_t k = 0; k < property_count; ++k) {
    props.emplace_back(std::string(kColumns[k].name), kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(kColumns[k].type));
    types.push_back(kColumns[k].type);
  }
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, std::move(props), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  // Room for the events the rest of the file holds if its lines are as long as this one (an
  // eighth more for shorter ones); a hint only, bounded by the file size.
  const std::uint64_t consumed = input.offset() + at + taken;
  if (const auto size = input.size_hint(); size && *size >= consumed) {
    const std::uint64_t rows = (*size - consumed) / (line.text.size() + 1) / 8 * 9 + 2;
    sink.expect_points(rows);
    for (std::size_t k = 0; k < property_count; ++k) sink.expect_values(k, rows);
  }

  EventReader events(sink, types);
  KYR_TRY_VOID(events.read(block.substr(at), input));
  KYR_TRY_VOID(events.finish(file_name));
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
