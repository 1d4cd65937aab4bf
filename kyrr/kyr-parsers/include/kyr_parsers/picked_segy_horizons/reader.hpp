#pragma once
// Picked seismic horizons: a text file of picks, one per line as "x y z i j" (easting, northing,
// time, and the pick's two grid indices), read into one triangulated surface whose triangles
// join picks that are neighbours on the grid. Lines starting with "#" are comments.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::picked_segy_horizons {

/// One data line.
struct PickedHorizonPoint {
  std::int64_t i = 0;
  std::int64_t j = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const PickedHorizonPoint&, const PickedHorizonPoint&) = default;
};

/// A comment line.
struct CommentLine {
  friend bool operator==(const CommentLine&, const CommentLine&) = default;
};

/// One line (without its line ending): a comment, or the first five white-space separated
/// tokens as x, y, z (floats) and i, j (signed 64-bit integers); further tokens are ignored.
/// Fails with "Expect another segment" when a token is missing, "invalid float literal" for a
/// bad float, and "invalid digit found in string", "number too large to fit in target type" or
/// "number too small to fit in target type" for a bad integer.
Result<std::variant<CommentLine, PickedHorizonPoint>> parse_picked_horizon_line(std::string_view line);

/// The file as one TIN named after the file (no properties, times on the z-axis): every grid
/// cell whose four corner picks are present is triangulated from each corner, so a cell gives
/// eight triangles; picks of incomplete cells are left out. Every line is read before the sink
/// hears of the geometry, so a bad line leaves the sink untouched.
class PickedSEGYHorizonsParser final : public FileParser {
protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The header of a picks file: one TIN entry named after the file, with times on the z-axis and
/// the SRS of the side file "<file name>.crsmeta.xml" (the text between its first "<WKT>" and the
/// next "</WKT>") when there is one GDAL reads. Fails only when the file cannot be opened or the
/// side file exists but is not UTF-8 text.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::picked_segy_horizons
