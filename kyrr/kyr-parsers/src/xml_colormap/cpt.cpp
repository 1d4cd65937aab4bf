#include <bit>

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
/// ignored). The line feed follows the end colour directly.
ParseOutcome<CptSegment> segment_line(std::string_view text) {
  using O = ParseOutcome<CptSegment>;
  std::string_view t = text;
  while (!t.empty() && wide_blank(t.front())) t.remove_prefix(1);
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

} // namespace

Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name) {
  KYR_SPAN(span, kTarget, "parse_map");
  KYR_TRY(auto bytes, read_colormap_file(directory, name));
  auto body = colormap::parse_cpt_body(bytes, segment_line);
  if (!body.is_done()) return std::unexpected(grammar_rejection(name));
  const auto& table = body.value();
  if (table.segments.empty()) return kyr_helper::fail_message("No colours found in *.cpt file.");
  // The lines after the table are not read: say so once.
  {
    std::string_view rest = body.rest();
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
