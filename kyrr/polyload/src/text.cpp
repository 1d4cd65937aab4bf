#include "polyload/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "kyr_helper/codec.hpp"

namespace polyload {

std::optional<std::size_t> MemorySource::read(std::span<char> buf) {
  const std::size_t n = std::min(buf.size(), rest_.size());
  if (n > 0) std::memcpy(buf.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

namespace {
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}
constexpr std::uint32_t kReplacement = 0xfffd;
} // namespace

std::optional<std::size_t> LineReader::fill(std::size_t max) {
  const std::size_t old = buffer_.size();
  if (encoding_ == Encoding::Unknown) {
    // The byte-order mark decides: FF FE is UTF-16 little-endian, FE FF big-endian, EF BB BF
    // UTF-8 (dropped); any other start is UTF-8 as it is.
    char head[3];
    std::size_t got = 0;
    while (got < 3) {
      auto n = source_.read(std::span<char>(head + got, 3 - got));
      if (!n) return std::nullopt;
      if (*n == 0) break;
      got += *n;
    }
    const std::string_view h(head, got);
    if (h.starts_with("\xFF\xFE") || h.starts_with("\xFE\xFF")) {
      encoding_ = h[0] == '\xFF' ? Encoding::Utf16Le : Encoding::Utf16Be;
      raw_.assign(h.substr(2));
    } else {
      encoding_ = Encoding::Utf8;
      buffer_.append(h.starts_with("\xEF\xBB\xBF") ? h.substr(3) : h);
      if (buffer_.size() > old || got < 3) return buffer_.size() - old;
    }
  }
  if (encoding_ == Encoding::Utf8) {
    buffer_.resize(old + max);
    auto n = source_.read(std::span<char>(buffer_.data() + old, max));
    buffer_.resize(old + n.value_or(0));
    return n;
  }
  // UTF-16 units to UTF-8, an unpaired surrogate as U+FFFD. An odd byte or a high surrogate at
  // the end of what was read waits for the next read; at the end of the source it is one U+FFFD.
  const bool little = encoding_ == Encoding::Utf16Le;
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(raw_[i]), b = static_cast<unsigned char>(raw_[i + 1]);
    return little ? (a | b << 8u) : (a << 8u | b);
  };
  while (buffer_.size() == old) {
    chunk_.resize(max);
    auto n = source_.read(std::span<char>(chunk_.data(), max));
    if (!n) return std::nullopt;
    if (*n == 0) {
      if (!raw_.empty()) append_utf8(buffer_, kReplacement);
      raw_.clear();
      break;
    }
    raw_.append(chunk_.data(), *n);
    std::size_t i = 0;
    while (i + 2 <= raw_.size()) {
      const std::uint32_t u = unit(i);
      if (u >= 0xd800 && u < 0xdc00) {
        if (i + 4 > raw_.size()) break;
        const std::uint32_t v = unit(i + 2);
        if (v >= 0xdc00 && v < 0xe000) {
          append_utf8(buffer_, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
          i += 4;
          continue;
        }
        append_utf8(buffer_, kReplacement);
      } else {
        append_utf8(buffer_, u >= 0xdc00 && u < 0xe000 ? kReplacement : u);
      }
      i += 2;
    }
    raw_.erase(0, i);
  }
  return buffer_.size() - old;
}

LoadResult<std::optional<std::string_view>> LineReader::next() {
  failed_prefix_.clear();
  auto first = next_physical();
  first_line_number_ = line_number_;
  if (!first || !*first || (*first)->empty() || (*first)->back() != '\\') return first;
  // A backslash at the end continues the line on the next one (also across the chunks read).
  joined_.assign(**first);
  for (;;) {
    joined_.back() = ' ';
    const std::size_t before = joined_.size();
    auto more = next_physical();
    if (!more) {
      failed_prefix_ = joined_;
      return more;
    }
    if (!*more) break;
    joined_.append(**more);
    if (joined_.size() == before || joined_.back() != '\\') break;
  }
  return std::optional<std::string_view>(joined_);
}

LoadResult<std::optional<std::string_view>> LineReader::next_physical() {
  constexpr std::size_t kChunk = 1 << 16;
  bad_offset_.reset();
  for (;;) {
    const char* base = buffer_.data() + start_;
    const std::size_t avail = buffer_.size() - start_;
    const void* lf = avail ? std::memchr(base, '\n', avail) : nullptr;
    std::string_view line;
    if (lf != nullptr) {
      const std::size_t len = static_cast<const char*>(lf) - base;
      line = std::string_view(base, len);
      start_ += len + 1;
    } else if (at_end_) {
      if (avail == 0) return std::optional<std::string_view>{};
      line = std::string_view(base, avail);
      start_ = buffer_.size();
    } else {
      // Keep the unfinished line and read more behind it.
      buffer_.erase(0, start_);
      start_ = 0;
      auto n = fill(kChunk);
      if (!n) return std::unexpected(ObjLoadError::ReadError);
      if (*n == 0) at_end_ = true;
      continue;
    }
    ++line_number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool ascii = true;
    for (char c : line)
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    if (!ascii) {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
      if (auto bad = kyr_helper::codec::utf8_error(bytes)) {
        bad_offset_ = bad->first;
        bad_byte_ = bytes[bad->first];
        failed_ = line;
        return std::unexpected(ObjLoadError::ReadError);
      }
    }
    return std::optional<std::string_view>(line);
  }
}

std::string_view LineReader::as_latin1() {
  // A continued line that failed on one of its later lines: the lines before it as read.
  latin1_ = failed_prefix_;
  latin1_.reserve(failed_prefix_.size() + failed_.size() * 2);
  for (const char ch : failed_) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      latin1_.push_back(ch);
    } else {
      latin1_.push_back(static_cast<char>(0xc0 | (c >> 6)));
      latin1_.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return latin1_;
}

std::optional<std::string_view> name_line_as_latin1(LineReader& lines, std::span<const std::string_view> keys,
                                                    Latin1Lines& seen) {
  const std::string_view line = lines.as_latin1();
  Words words(line);
  const auto key = words.next();
  if (!key || (key->front() != '#' && std::find(keys.begin(), keys.end(), *key) == keys.end())) return std::nullopt;
  if (seen.count++ == 0) seen.first_line = lines.line_number();
  return line;
}

std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

namespace {
/// Length of the white-space character that ends at the end of `s`, or 0.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (space_at(s.substr(s.size() - len)) == len) return len;
  return 0;
}
} // namespace

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::string_view> Words::next() {
  // Blanks before the word: ASCII ones at once, others as space_at tells.
  for (;;) {
    if (rest_.empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(rest_.front());
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      rest_.remove_prefix(1);
      continue;
    }
    if (c < 0x80) break;
    const std::size_t n = space_at(rest_);
    if (n == 0) break;
    rest_.remove_prefix(n);
  }
  std::size_t i = 0;
  while (i < rest_.size()) {
    const auto c = static_cast<unsigned char>(rest_[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) break;
    if (c >= 0x80 && space_at(rest_.substr(i)) > 0) break;
    ++i;
  }
  std::string_view w = rest_.substr(0, i);
  rest_.remove_prefix(i);
  return w;
}

namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}
/// The infinities and NaNs as the C runtime of some Windows programs prints them, the sign taken
/// off: "1.#INF", "1.#IND", "1.#QNAN" and "1.#SNAN", with any digits after (a precision of
/// "%f" prints "1.#INF00"). +1: an infinity, 0: a NaN, nullopt: no such form.
std::optional<int> windows_non_finite(std::string_view w) {
  std::size_t i = 0;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
  if (i == 0 || i + 1 >= w.size() || w[i] != '.' || w[i + 1] != '#') return std::nullopt;
  std::string_view rest = w.substr(i + 2);
  std::size_t letters = 0;
  while (letters < rest.size() && !(rest[letters] >= '0' && rest[letters] <= '9')) ++letters;
  for (char c : rest.substr(letters))
    if (c < '0' || c > '9') return std::nullopt;
  const std::string_view word = rest.substr(0, letters);
  if (iequals(word, "inf")) return 1;
  if (iequals(word, "ind") || iequals(word, "qnan") || iequals(word, "snan")) return 0;
  return std::nullopt;
}
} // namespace

/// Whether a decimal text (digits, an optional point, an optional exponent; not all zeros) is
/// below one in magnitude: the power of ten of its first significant digit, with the exponent
/// added, is negative.
static bool below_one(std::string_view w) {
  const auto e = w.find_first_of("eE");
  const std::string_view mantissa = w.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view x = w.substr(e + 1);
    const bool negative = !x.empty() && x.front() == '-';
    if (!x.empty() && (x.front() == '-' || x.front() == '+')) x.remove_prefix(1);
    for (char c : x) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  const auto first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // The first significant digit's power of ten within the mantissa.
  const long long lead = first < point ? static_cast<long long>(point - first) - 1
                                       : -static_cast<long long>(first - point);
  return lead + exponent < 0;
}

template <typename T>
std::optional<T> parse_real_prefix(std::string_view word, std::size_t& used) {
  bool negative = false;
  std::string_view w = word;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty() || !((w.front() >= '0' && w.front() <= '9') || w.front() == '.')) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), value, std::chars_format::general);
  if (ptr == w.data()) return std::nullopt;
  const std::string_view number = w.substr(0, static_cast<std::size_t>(ptr - w.data()));
  if (ec == std::errc::result_out_of_range) value = below_one(number) ? T(0) : std::numeric_limits<T>::infinity();
  else if (ec != std::errc()) return std::nullopt;
  used = static_cast<std::size_t>(ptr - word.data());
  return negative ? -value : value;
}

template std::optional<float> parse_real_prefix<float>(std::string_view, std::size_t&);
template std::optional<double> parse_real_prefix<double>(std::string_view, std::size_t&);

template <typename T>
std::optional<T> parse_real(std::string_view word) {
  bool negative = false;
  std::string_view w = word;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  // Only digits, one point, and an exponent: no hexadecimal forms, no "nan(...)".
  const char c0 = w.front();
  if (!((c0 >= '0' && c0 <= '9') || c0 == '.')) {
    if (iequals(w, "inf") || iequals(w, "infinity"))
      return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    if (iequals(w, "nan"))
      return negative ? -std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::quiet_NaN();
    return std::nullopt;
  }
  if (const auto form = windows_non_finite(w)) {
    const T v = *form == 1 ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::quiet_NaN();
    return negative ? -v : v;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), value, std::chars_format::general);
  if (ptr != w.data() + w.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: an infinity; below it: zero. The power of ten of the first significant
    // digit tells which, so "0.000...1" without an exponent is tiny too.
    value = below_one(w) ? T(0) : std::numeric_limits<T>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

template std::optional<float> parse_real<float>(std::string_view);
template std::optional<double> parse_real<double>(std::string_view);

std::optional<std::int64_t> parse_i64(std::string_view word) {
  // Up to 18 digits cannot leave the range: one pass over them (the indices of a face).
  {
    std::size_t i = 0;
    const bool minus = !word.empty() && word.front() == '-';
    if (!word.empty() && (word.front() == '+' || minus)) i = 1;
    const std::size_t n = word.size() - i;
    if (n != 0 && n <= 18) {
      std::int64_t v = 0;
      for (; i < word.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(word[i]) - static_cast<unsigned>('0');
        if (d > 9) return std::nullopt;
        v = v * 10 + static_cast<std::int64_t>(d);
      }
      return minus ? -v : v;
    }
  }
  std::string_view digits = word;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the lowest value fits.
  std::string_view w = negative ? word : digits;
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || ptr != w.data() + w.size()) return std::nullopt;
  return v;
}

} // namespace polyload
