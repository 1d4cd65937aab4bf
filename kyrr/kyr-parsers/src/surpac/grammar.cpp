// Surpac line classifiers: comma-separated fields, each trimmed of Unicode white space.

#include "kyr_parsers/surpac/grammar.hpp"

#include <optional>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::surpac {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::surpac";

bool ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

/// Trims Unicode white space; ASCII bytes are decided at once, others through the property table.
std::string_view trim(std::string_view s) {
  for (;;) {
    if (!s.empty() && ascii_space(s.front())) {
      s.remove_prefix(1);
    } else if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80 && unicode_space_at(s) > 0) {
      s.remove_prefix(unicode_space_at(s));
    } else {
      break;
    }
  }
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty() || static_cast<unsigned char>(s.back()) < 0x80) return s;
  // A non-ASCII last byte: walk the characters and keep up to the last one that is no space.
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    if (std::size_t n = unicode_space_at(s.substr(i))) {
      i += n;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    end = i;
  }
  return s.substr(0, std::min(end, s.size()));
}

/// The trimmed fields of a line: every comma splits, empty fields included.
/// (One list per thread, reused: the classifiers run once per line of large files. The list of a
/// line of very many fields is given back at the next line, so that the thread does not keep it.)
const std::vector<std::string_view>& fields_of(std::string_view line) {
  constexpr std::size_t kKeptFields = 1024;
  thread_local std::vector<std::string_view> out;
  if (out.capacity() > kKeptFields) std::vector<std::string_view>().swap(out);
  out.clear();
  for (;;) {
    const auto comma = line.find(',');
    out.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
}

std::optional<std::uint32_t> u32_at(const std::vector<std::string_view>& f, std::size_t i) {
  if (i >= f.size()) return std::nullopt;
  auto v = detail::whole_unsigned(f[i], 0xffffffffu);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}
std::optional<std::uint64_t> u64_at(const std::vector<std::string_view>& f, std::size_t i) {
  if (i >= f.size()) return std::nullopt;
  return detail::whole_unsigned(f[i], ~std::uint64_t{0});
}
std::optional<double> f64_at(const std::vector<std::string_view>& f, std::size_t i) {
  if (i >= f.size()) return std::nullopt;
  return detail::whole_f64(f[i]);
}

/// `index`: the line's index in the file, from 0.
void warn_unknown(std::string_view line, std::uint64_t index) {
  KYR_WARN(kTarget, "line {}: Encountered unknown line line={}", index + 1, line);
}

std::vector<std::string> descriptions_of(const std::vector<std::string_view>& f) {
  std::vector<std::string> out;
  for (std::size_t i = 4; i < f.size(); ++i)
    if (!f[i].empty()) out.emplace_back(f[i]);
  return out;
}

/// String number and y, x, z of fields 1 to 4.
struct Located {
  std::uint32_t number;
  double y, x, z;
};
std::optional<Located> located(const std::vector<std::string_view>& f) {
  auto n = u32_at(f, 0);
  auto y = f64_at(f, 1), x = f64_at(f, 2), z = f64_at(f, 3);
  if (!n || !y || !x || !z) return std::nullopt;
  return Located{*n, *y, *x, *z};
}

} // namespace

StringLine parse_string_line(std::string_view line, std::uint64_t index) { return parse_string_line(line, index, true); }

StringLine parse_string_line(std::string_view line, std::uint64_t index, bool keep_descriptions) {
  const auto& f = fields_of(line);
  if (index == 0) {
    if (f.size() < 4) return UnknownLine{};
    return HeaderRecord{{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])}};
  }
  const std::string_view trimmed = trim(line);
  if (index == 1) {
    if (trimmed.empty() || trimmed.front() != '0') {
      warn_unknown(line, index);
      return UnknownLine{};
    }
    AxisRecord r;
    auto n = u32_at(f, 0);
    if (!n) return UnknownLine{};
    r.string_number = *n;
    for (std::size_t i = 0; i < 6; ++i) {
      auto v = f64_at(f, i + 1);
      if (!v) return UnknownLine{};
      r.values[i] = *v;
    }
    return r;
  }
  // The end record is string 0 with the word END in its fifth field ("0, 0.000, 0.000, 0.000,
  // END"); a point's description that holds the letters (BENDING) or is the word is a description.
  if (f.size() >= 5 && f[4] == "END" && u32_at(f, 0) == 0u) {
    auto l = located(f);
    if (!l || f.size() < 5) return UnknownLine{};
    return EndRecord{l->number, l->y, l->x, l->z, std::string(f[4])};
  }
  if (!trimmed.empty() && trimmed.front() == '0') {
    auto l = located(f);
    if (!l) return UnknownLine{};
    return SegmentEndRecord{l->number, l->y, l->x, l->z,
                            keep_descriptions ? descriptions_of(f) : std::vector<std::string>{}};
  }
  auto n = u32_at(f, 0);
  if (!n || *n < 1 || *n > 32000) {
    warn_unknown(line, index);
    return UnknownLine{};
  }
  auto l = located(f);
  if (!l) return UnknownLine{};
  return PointRecord{l->number, l->y, l->x, l->z,
                     keep_descriptions ? descriptions_of(f) : std::vector<std::string>{}};
}

DtmLine parse_dtm_line(std::string_view line) {
  const auto contains = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
  const auto& f = fields_of(line);
  if (contains(".str")) return StringFileReference{std::string(f[0])};
  for (const auto& [word, object] : {std::pair{std::string_view("OBJECT"), true}, std::pair{std::string_view("TRISOLATION"), false}}) {
    if (!contains(word)) continue;
    auto n = u32_at(f, 1);
    if (!n) return IgnoredLine{};
    if (object) return ObjectRecord{std::string(f[0]), *n};
    return TrisolationRecord{std::string(f[0]), *n};
  }
  // The end record is a line whose first field is END.
  if (f[0] == "END") return IgnoredLine{};
  // A triangle line holds its id and three point numbers; the three neighbour numbers follow
  // where the DTM was saved with neighbours, and read as 0 where it was not.
  std::uint64_t v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = u64_at(f, i);
    if (!n) return IgnoredLine{};
    v[i] = *n;
  }
  TriangleRecord t;
  t.id = v[0];
  t.points = {v[1], v[2], v[3]};
  const auto n4 = u64_at(f, 4), n5 = u64_at(f, 5), n6 = u64_at(f, 6);
  if (n4 && n5 && n6) t.neighbours = {*n4, *n5, *n6};
  return t;
}

} // namespace kyr_parsers::surpac
