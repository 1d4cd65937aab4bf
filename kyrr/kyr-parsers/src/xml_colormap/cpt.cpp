#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "../located.hpp"
#include "colour_names.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/colormap/cpt_grammar.hpp"
#include "lexical.hpp"

namespace kyr_parsers::xml_colormap::cpt {
namespace {

using colormap::CptSegment;
using kyr_geometry::color::Color;
constexpr std::string_view kTarget = "kyr_parsers::xml_colormap::cpt";

bool wide_blank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= 0x09 && u <= 0x0d) || u == 0x85 || u == 0xa0;
}

/// A segment line with both colours of one form: three integers, or four (the fourth read and
/// ignored). Blanks or a CR may stand between the end colour and the line feed, as in the GMT
/// forms; blank lines before the line are skipped, and blank lines alone end the table.
ParseOutcome<CptSegment> segment_line(std::string_view text) {
  using O = ParseOutcome<CptSegment>;
  std::string_view t = text;
  while (!t.empty() && wide_blank(t.front())) t.remove_prefix(1);
  if (t.empty()) return O::mismatch(0, ParseFailureKind::LineEnd);
  const auto attempt = [&](auto colour) -> O {
    Cursor c{t};
    auto lower = parse_float_token(c.rest);
    if (!lower.is_done()) return O::from_other(lower);
    c.rest = lower.rest();
    if (!c.blanks()) return O::mismatch(0, ParseFailureKind::Blank);
    auto lower_color = colour(c.rest);
    if (!lower_color.is_done()) return O::mismatch(0, ParseFailureKind::Number);
    c.rest = lower_color.rest();
    if (!c.blanks()) return O::mismatch(0, ParseFailureKind::Blank);
    auto upper = parse_float_token(c.rest);
    if (!upper.is_done()) return O::from_other(upper);
    c.rest = upper.rest();
    if (!c.blanks()) return O::mismatch(0, ParseFailureKind::Blank);
    auto upper_color = colour(c.rest);
    if (!upper_color.is_done()) return O::mismatch(0, ParseFailureKind::Number);
    c.rest = upper_color.rest();
    while (!c.rest.empty() && (c.rest.front() == ' ' || c.rest.front() == '\t' || c.rest.front() == '\r'))
      c.rest.remove_prefix(1);
    if (!c.literal("\n")) return O::mismatch(0, ParseFailureKind::LineEnd);
    return O::done(c.rest, CptSegment{lower.value(), lower_color.value(), upper.value(), upper_color.value()});
  };
  auto rgb = attempt(colormap::parse_cpt_rgb);
  if (rgb.is_done() || rgb.is_fatal()) return rgb;
  return attempt(colormap::parse_cpt_rgba);
}

/// Orders floats totally: negative NaNs, -inf, ..., -0, +0, ..., inf, positive NaNs.
std::int64_t total_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

ColorNoAlpha rgb_of(const Color& c) { return ColorNoAlpha{c.r, c.g, c.b}; }

struct Stop {
  double position;
  ColorNoAlpha color;
  bool operator==(const Stop& o) const {
    return position == o.position && color.r == o.color.r && color.g == o.color.g && color.b == o.color.b;
  }
};


// ---- The forms GMT writes: colours as r/g/b, #rrggbb, h-s-v or a name; categorical lines
// "key colour [;label]"; segment lines with an annotation flag and a label. They are read only
// where a line is not in the plain integer form above, so plain tables read as before.

bool inline_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_inline(std::string_view t) {
  while (!t.empty() && inline_blank(t.front())) t.remove_prefix(1);
  return t;
}

std::string_view skip_wide(std::string_view t) {
  while (!t.empty() && wide_blank(t.front())) t.remove_prefix(1);
  return t;
}

bool token_end(char c) { return inline_blank(c) || c == '\r' || c == '\n' || c == ';'; }

std::size_t token_length(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && !token_end(t[n])) ++n;
  return n;
}

/// Blanks and an optional annotation flag (L, U or B: where a colour bar annotates the slice).
std::string_view skip_flag(std::string_view t) {
  t = skip_inline(t);
  if (!t.empty() && (t.front() == 'L' || t.front() == 'U' || t.front() == 'B') && (t.size() == 1 || token_end(t[1])))
    t.remove_prefix(1);
  return t;
}

/// Blanks, an optional "; label", blanks or CR, then LF or the end of the text. Gives the rest
/// behind the LF and the label, or nullopt when something else stands on the line.
std::optional<std::pair<std::string_view, std::string_view>> line_end(std::string_view t) {
  t = skip_inline(t);
  std::string_view label;
  if (!t.empty() && t.front() == ';') {
    const auto lf = t.find('\n');
    label = t.substr(1, lf == std::string_view::npos ? std::string_view::npos : lf - 1);
    while (!label.empty() && (inline_blank(label.front()))) label.remove_prefix(1);
    while (!label.empty() && (inline_blank(label.back()) || label.back() == '\r')) label.remove_suffix(1);
    t = lf == std::string_view::npos ? std::string_view{} : t.substr(lf);
  }
  while (!t.empty() && (inline_blank(t.front()) || t.front() == '\r')) t.remove_prefix(1);
  if (t.empty()) return std::pair{t, label};
  if (t.front() != '\n') return std::nullopt;
  return std::pair{t.substr(1), label};
}

static_assert(std::ranges::is_sorted(kNamedColours, {}, &NamedColour::name) &&
              std::ranges::adjacent_find(kNamedColours, {}, &NamedColour::name) == std::end(kNamedColours));

/// The colour of a lower-case name, or nullopt.
const NamedColour* named_colour(std::string_view name) {
  const auto at = std::ranges::lower_bound(kNamedColours, name, {}, &NamedColour::name);
  return at != std::end(kNamedColours) && at->name == name ? &*at : nullptr;
}

ColorNoAlpha of255(double r, double g, double b) {
  return ColorNoAlpha{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

std::optional<std::int64_t> whole_integer(std::string_view t) {
  std::int64_t v = 0;
  const char* first = t.data() + (!t.empty() && t.front() == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size() || first == end) return std::nullopt;
  return v;
}

std::optional<double> whole_float(std::string_view t) {
  auto f = parse_float_token(t);
  if (!f.is_done() || !f.rest().empty()) return std::nullopt;
  return f.value();
}

/// Splits `token` at every `sep` into exactly N non-empty parts.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> parts_of(std::string_view token, char sep) {
  std::array<std::string_view, N> parts;
  for (std::size_t k = 0; k < N; ++k) {
    const auto at = k + 1 < N ? token.find(sep) : std::string_view::npos;
    if (k + 1 < N && at == std::string_view::npos) return std::nullopt;
    parts[k] = token.substr(0, at);
    if (parts[k].empty()) return std::nullopt;
    token = at == std::string_view::npos ? std::string_view{} : token.substr(at + 1);
  }
  if (parts[N - 1].find(sep) != std::string_view::npos) return std::nullopt;
  return parts;
}

/// The finite numbers of `parts`, or nullopt when one is not a number.
template <std::size_t N>
std::optional<std::array<double, N>> numbers_of(const std::array<std::string_view, N>& parts) {
  std::array<double, N> v{};
  for (std::size_t k = 0; k < N; ++k) {
    auto n = whole_float(parts[k]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[k] = *n;
  }
  return v;
}

/// Hue in degrees, saturation and value from 0 to 1.
ColorNoAlpha from_hsv(double h, double s, double v) {
  h = std::fmod(h, 360.0);
  if (h < 0) h += 360.0;
  const double c = v * s;
  const double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
  const double m = v - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h / 60.0)) {
  case 0: r = c, g = x; break;
  case 1: r = x, g = c; break;
  case 2: g = c, b = x; break;
  case 3: g = x, b = c; break;
  case 4: r = x, b = c; break;
  default: r = c, b = x; break;
  }
  return ColorNoAlpha{static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m)};
}

struct GmtColour {
  ColorNoAlpha colour;
  bool one_token = true; ///< false for three blank-separated integers
  std::string_view rest;
};

/// A colour at the front of `t`: r/g/b (numbers from 0 to 255), c/m/y/k (percent), #rrggbb, h-s-v, a colour name, and
/// then either three integers separated by blanks or, with `grey`, a single number from 0 to 255 for
/// a shade of grey; any of the one-word forms may carry "@transparency". A word that names no
/// colour sets `unknown` and gives nullopt.
std::optional<GmtColour> gmt_colour(std::string_view t, std::string& unknown, bool grey = false) {
  std::string_view token = t.substr(0, token_length(t));
  const std::string_view after = t.substr(token.size());
  // A transparency after "@" (as makecpt -A writes it, 0/0/229.4@50) is read and not kept: the
  // colours of a map are opaque.
  if (const auto at = token.find('@'); at != std::string_view::npos) {
    auto transparency = whole_float(token.substr(at + 1));
    if (!transparency || !std::isfinite(*transparency)) return std::nullopt;
    token = token.substr(0, at);
  }
  if (token.empty()) return std::nullopt;
  if (token.front() == '#') {
    if (token.size() != 7) return std::nullopt;
    int v[3];
    for (int k = 0; k < 3; ++k) {
      const auto [end, ec] = std::from_chars(token.data() + 1 + 2 * k, token.data() + 3 + 2 * k, v[k], 16);
      if (ec != std::errc{} || end != token.data() + 3 + 2 * k) return std::nullopt;
    }
    return GmtColour{of255(v[0], v[1], v[2]), true, after};
  }
  if (const auto slashes = std::count(token.begin(), token.end(), '/'); slashes == 2) {
    // GMT writes the components with fractions where a table was resampled (0/76.5/255).
    auto parts = parts_of<3>(token, '/');
    auto v = parts ? numbers_of(*parts) : std::nullopt;
    if (!v) return std::nullopt;
    return GmtColour{of255((*v)[0], (*v)[1], (*v)[2]), true, after};
  } else if (slashes == 3) {
    // c/m/y/k in percent, as GMT writes them (makecpt -Fc): each of red, green and blue is 255
    // times what its ink leaves, (1 - c) (1 - k) for red.
    auto parts = parts_of<4>(token, '/');
    auto v = parts ? numbers_of(*parts) : std::nullopt;
    if (!v) return std::nullopt;
    const double left = 255.0 * (1.0 - (*v)[3] / 100.0);
    return GmtColour{of255(left * (1.0 - (*v)[0] / 100.0), left * (1.0 - (*v)[1] / 100.0), left * (1.0 - (*v)[2] / 100.0)),
                     true, after};
  } else if (slashes > 0) {
    return std::nullopt;
  }
  if (token.find('-', 1) != std::string_view::npos && token.front() != '-') {
    auto parts = parts_of<3>(token, '-');
    auto v = parts ? numbers_of(*parts) : std::nullopt;
    if (!v) return std::nullopt;
    return GmtColour{from_hsv((*v)[0], (*v)[1], (*v)[2]), true, after};
  }
  if (std::isalpha(static_cast<unsigned char>(token.front()))) {
    const std::string lower = kyr_helper::ascii_lower(token);
    if (const auto* n = named_colour(lower)) return GmtColour{of255(n->r, n->g, n->b), true, after};
    if (std::all_of(lower.begin(), lower.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
      unknown = token;
    return std::nullopt;
  }
  if (grey) {
    auto n = whole_float(token);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return GmtColour{of255(*n, *n, *n), true, after};
  }
  // Three integers separated by blanks.
  std::int64_t v[3];
  std::string_view r = t;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      const auto blanks = r.size() - skip_inline(r).size();
      if (blanks == 0) return std::nullopt;
      r = r.substr(blanks);
    }
    const auto len = token_length(r);
    auto n = whole_integer(r.substr(0, len));
    if (!n) return std::nullopt;
    v[k] = *n;
    r = r.substr(len);
  }
  return GmtColour{of255(static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])), false, r};
}

Color opaque(const ColorNoAlpha& c) { return Color{1.0f, c.r, c.g, c.b}; }

/// Where a parse met a word that names no colour: the word and the line's first byte.
struct UnknownColour {
  std::string word;
  const char* line = nullptr;
};

/// A segment line in GMT's forms: value, colour, value, colour, an optional annotation flag
/// (L, U or B) and an optional "; label". At least one colour is not three plain integers; with
/// `grey`, a colour may be a single number for a shade of grey ("0 31.875 0.25 95.625 L") and is
/// never three integers.
ParseOutcome<CptSegment> gmt_segment_line(std::string_view text, UnknownColour& unknown, bool grey) {
  using O = ParseOutcome<CptSegment>;
  const std::string_view line = skip_wide(text);
  auto lower = parse_float_token(line);
  if (!lower.is_done()) return O::from_other(lower);
  std::string_view t = lower.rest();
  if (t.empty() || !inline_blank(t.front())) return O::mismatch(0, ParseFailureKind::Blank);
  std::string word;
  auto a = gmt_colour(skip_inline(t), word, grey);
  if (!a) {
    if (!word.empty()) unknown = {word, line.data()};
    return word.empty() ? O::mismatch(0, ParseFailureKind::Number) : O::fatal(0, ParseFailureKind::Rejected);
  }
  t = a->rest;
  if (t.empty() || !inline_blank(t.front())) return O::mismatch(0, ParseFailureKind::Blank);
  auto upper = parse_float_token(skip_inline(t));
  if (!upper.is_done()) return O::from_other(upper);
  t = upper.rest();
  if (t.empty() || !inline_blank(t.front())) return O::mismatch(0, ParseFailureKind::Blank);
  auto b = gmt_colour(skip_inline(t), word, grey);
  if (!b) {
    if (!word.empty()) unknown = {word, line.data()};
    return word.empty() ? O::mismatch(0, ParseFailureKind::Number) : O::fatal(0, ParseFailureKind::Rejected);
  }
  if (!a->one_token && !b->one_token) return O::mismatch(0, ParseFailureKind::Number);
  auto end = line_end(skip_flag(b->rest));
  if (!end) return O::mismatch(0, ParseFailureKind::LineEnd);
  return O::done(end->first, CptSegment{lower.value(), opaque(a->colour), upper.value(), opaque(b->colour)});
}

/// Reads "B", "F" and "N" lines with colours in GMT's forms (also a single grey number, and
/// "-" for no colour) from `text`; sets only the colours not set yet. Comment lines before and
/// among them are skipped: GMT's own tables set these lines apart from the segments by a comment.
/// Returns the rest.
std::string_view gmt_special_lines(std::string_view text, colormap::CptTable& table, UnknownColour& unknown) {
  for (;;) {
    const std::string_view line = skip_wide(text);
    if (!line.empty() && line.front() == '#') {
      const auto lf = line.find('\n');
      if (lf == std::string_view::npos) return {};
      text = line.substr(lf + 1);
      continue;
    }
    if (line.empty() || (line.front() != 'B' && line.front() != 'F' && line.front() != 'N')) return text;
    if (line.size() < 2 || !inline_blank(line[1])) return text;
    std::string_view t = skip_inline(line.substr(1));
    std::optional<ColorNoAlpha> colour;
    std::string word;
    if (t.size() >= 1 && t.front() == '-' && (t.size() == 1 || token_end(t[1]))) {
      t.remove_prefix(1);
    } else if (auto c = gmt_colour(t, word)) {
      colour = c->colour;
      t = c->rest;
    } else if (auto g = word.empty() ? gmt_colour(t, word, true) : std::nullopt) {
      colour = g->colour;
      t = g->rest;
    } else {
      if (!word.empty()) unknown = {word, line.data()};
      return text;
    }
    auto end = line_end(t);
    if (!end) return text;
    auto& slot = line.front() == 'B' ? table.background : line.front() == 'F' ? table.foreground : table.missing;
    if (!slot && colour) slot = opaque(*colour);
    text = end->first;
  }
}

bool utf8(std::string_view t) {
  return !kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
}

struct Category {
  std::string key;
  ColorNoAlpha colour;
  std::string label;
};

/// Categorical lines "key colour [flag] [;label]" (a key is any word but B, F and N), each possibly
/// after comment lines. Returns the rest at the first line of another form.
std::string_view categorical_lines(std::string_view text, std::vector<Category>& out, UnknownColour& unknown) {
  for (;;) {
    const std::string_view line = skip_wide(text);
    if (!line.empty() && line.front() == '#') {
      const auto lf = line.find('\n');
      if (lf == std::string_view::npos) return text;
      text = line.substr(lf + 1);
      continue;
    }
    const std::string_view key = line.substr(0, token_length(line));
    if (key.empty() || key == "B" || key == "F" || key == "N") return text;
    std::string_view t = line.substr(key.size());
    if (t.empty() || !inline_blank(t.front())) return text;
    std::string word;
    const std::string_view after_key = skip_inline(t);
    auto c = gmt_colour(after_key, word);
    if (!c && word.empty()) {
      // A single number from 0 to 255 is a grey shade, as GMT writes it (and as in B, F, N lines).
      const std::size_t len = token_length(after_key);
      if (auto grey = whole_float(after_key.substr(0, len)); grey && *grey >= 0 && *grey <= 255)
        c = GmtColour{of255(*grey, *grey, *grey), true, after_key.substr(len)};
    }
    if (!c) {
      if (!word.empty()) unknown = {word, line.data()};
      return text;
    }
    auto end = line_end(skip_flag(c->rest));
    if (!end || !utf8(key) || !utf8(end->second)) return text;
    out.push_back({std::string(key), c->colour, std::string(end->second)});
    text = end->first;
  }
}

std::size_t line_number(std::string_view bytes, const char* at) {
  return static_cast<std::size_t>(std::count(bytes.data(), at, '\n')) + 1;
}

} // namespace

Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name) {
  KYR_SPAN(span, kTarget, "parse_map");
  KYR_TRY(auto bytes, read_colormap_file(directory, name));
  UnknownColour unknown;
  const auto refuse_unknown = [&]() {
    return kyr_helper::fail_message(fmt::format("Unknown colour name \"{}\" in line {} of {}.", unknown.word,
                                                line_number(bytes, unknown.line), name));
  };
  auto body = colormap::parse_cpt_body(bytes, [&](std::string_view text) {
    auto plain = segment_line(text);
    if (!plain.is_mismatch()) return plain;
    auto gmt = gmt_segment_line(text, unknown, false);
    if (!gmt.is_mismatch()) return gmt;
    return gmt_segment_line(text, unknown, true);
  });
  if (!unknown.word.empty()) return refuse_unknown();
  if (!body.is_done()) return std::unexpected(grammar_rejection(name));
  auto table = body.value();
  std::string_view rest = body.rest();
  std::vector<Category> categories;
  if (table.segments.empty()) rest = categorical_lines(rest, categories, unknown);
  rest = gmt_special_lines(rest, table, unknown);
  if (!unknown.word.empty()) return refuse_unknown();
  // A file without colours is refused as a whole: named, with no place in it.
  if (table.segments.empty() && categories.empty())
    return std::unexpected(detail::located(kyr_helper::ErrorReport::message("No colours found in *.cpt file."),
                                           {std::string(name), std::nullopt, std::nullopt}));
  // The lines after the table are not read: say so once.
  {
    std::size_t lines = 0;
    std::string_view first;
    while (!rest.empty()) {
      const auto lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
      bool blank = true;
      for (char c : line) blank = blank && wide_blank(c);
      if (blank) continue;
      if (lines++ == 0) first = line;
    }
    if (lines > 0)
      KYR_WARN(kTarget, "{}: {} line(s) after the colour table are not read, the first: \"{}\"", name, lines, first);
  }

  if (!categories.empty()) {
    // One entry per category, in file order. As for a stop (its position in `label`, its name in
    // `value`) and a stratigraphic element (its code in `label`), the key a value is coloured by
    // goes into `label` and the category's name, its label or else the key, into `value`: the
    // import reads the number or code from `label`. Values below or above a set of categories
    // mean nothing, so B and F are not used.
    ImportedColormap map;
    map.name = "Colour Palette";
    for (std::size_t i = 0; i < categories.size(); ++i) {
      auto& c = categories[i];
      std::string name = c.label.empty() ? c.key : c.label;
      map.quanta.push_back({std::move(name), c.colour, static_cast<std::int64_t>(i), std::move(c.key)});
    }
    if (table.missing) map.nodata_color = rgb_of(*table.missing);
    return std::vector<ImportedColormap>{std::move(map)};
  }

  std::vector<Stop> stops;
  for (const auto& s : table.segments)
    for (const Stop stop : {Stop{s.lower, rgb_of(s.lower_color)}, Stop{s.upper, rgb_of(s.upper_color)}})
      if (stops.empty() || !(stops.back() == stop)) stops.push_back(stop);

  ImportedColormap map;
  map.name = "Colour Palette";
  const std::int64_t b = table.background ? 1 : 0;
  if (table.background) {
    double m = stops.front().position;
    for (const auto& s : stops)
      if (total_key(s.position) < total_key(m)) m = s.position;
    map.quanta.push_back({"BACK_" + kyr_geometry::color::number_value_text(m), rgb_of(*table.background), 0,
                          kyr_geometry::color::number_value_text(m - 1)});
  }
  for (std::size_t i = 0; i < stops.size(); ++i)
    map.quanta.push_back({"", stops[i].color, static_cast<std::int64_t>(i) + b,
                          kyr_geometry::color::number_value_text(stops[i].position)});
  if (table.foreground) {
    double top = stops.front().position;
    for (const auto& s : stops)
      if (total_key(s.position) > total_key(top)) top = s.position;
    map.quanta.push_back({"FRONT_" + kyr_geometry::color::number_value_text(top), rgb_of(*table.foreground),
                          static_cast<std::int64_t>(stops.size()) + b,
                          kyr_geometry::color::number_value_text(top + 1)});
  }
  if (table.missing) map.nodata_color = rgb_of(*table.missing);
  return std::vector<ImportedColormap>{std::move(map)};
}

} // namespace kyr_parsers::xml_colormap::cpt
