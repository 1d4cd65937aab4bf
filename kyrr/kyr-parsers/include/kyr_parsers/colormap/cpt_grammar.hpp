#pragma once
// The grammar of colour palette tables (".cpt"): comment lines, segment lines, and the B, F and N
// lines with the colours below the table, above it and for missing values. Complete input: the
// end of the text ends every token. The segment line itself is read by the colour-map reader's
// parser, handed in here.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers::colormap {

using kyr_geometry::color::Color;

/// One segment line: lower value and its colour, upper value and its colour.
struct CptSegment {
  double lower = 0;
  Color lower_color;
  double upper = 0;
  Color upper_color;
  friend bool operator==(const CptSegment&, const CptSegment&) = default;
};

/// What a table holds, in the order the colour-map builder takes it.
struct CptTable {
  std::vector<CptSegment> segments;
  std::optional<Color> background;
  std::optional<Color> foreground;
  std::optional<Color> missing;
};

using CptSegmentLineParser = std::function<ParseOutcome<CptSegment>(std::string_view)>;

/// Comments, then segment lines (until the segment parser gives Mismatch), then B/F/N lines
/// (until one does not fit). Incomplete or Fatal of the segment parser ends the parse with it; a
/// segment line that consumes nothing gives Mismatch. The first line of a letter counts.
ParseOutcome<CptTable> parse_cpt_body(std::string_view text, const CptSegmentLineParser& segment_line);

/// Three integers separated by blanks, tabs, CRs or LFs: an opaque colour, each component / 255.
ParseOutcome<Color> parse_cpt_rgb(std::string_view text);
/// Four integers: red, green, blue and alpha, each / 255.
ParseOutcome<Color> parse_cpt_rgba(std::string_view text);

} // namespace kyr_parsers::colormap
