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

LoadResult<std::optional<std::string_view>> LineReader::next() {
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
      const std::size_t old = buffer_.size();
      buffer_.resize(old + kChunk);
      auto n = source_.read(std::span<char>(buffer_.data() + old, kChunk));
      if (!n) return std::unexpected(ObjLoadError::ReadError);
      buffer_.resize(old + *n);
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
  latin1_.clear();
  latin1_.reserve(failed_.size() * 2);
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
  while (std::size_t n = space_at(rest_)) rest_.remove_prefix(n);
  if (rest_.empty()) return std::nullopt;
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
