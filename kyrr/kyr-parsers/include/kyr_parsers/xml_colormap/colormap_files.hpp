#pragma once
// Colour-map files read into colour maps: CPT colour palette tables, XCMAP colour-map XML and
// stratigraphic classification XML. Each reader reads its whole file and matches its fixed
// layout; a text its grammar rejects fails with "Failed to parse <file name>.".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers::xml_colormap {

using kyr_geometry::color::ColorNoAlpha;
using kyr_helper::Result;

struct ImportedColormapQuantum {
  std::string value;
  ColorNoAlpha color;
  std::int64_t ordering = 0;
  std::optional<std::string> label;
  friend bool operator==(const ImportedColormapQuantum&, const ImportedColormapQuantum&) = default;
};

struct ImportedColormap {
  std::string name;
  std::vector<ImportedColormapQuantum> quanta;
  ColorNoAlpha nodata_color{0.8f, 0.8f, 0.8f};
  bool nodata_is_transparent = false;
  friend bool operator==(const ImportedColormap&, const ImportedColormap&) = default;
};

/// All bytes of `name` inside `directory` (opened like every reader input).
Result<std::string> read_colormap_file(const std::filesystem::path& directory, std::string_view name);

/// A number: optional sign, digits with an optional point and fraction (or a point and digits),
/// an optional exponent; else "nan" or "inf" in any case, without sign (only those three
/// letters). An exponent letter without digits is Fatal.
ParseOutcome<double> parse_float_token(std::string_view text);

namespace cpt {
/// Exactly one map "Colour Palette": a stop per segment end (repeats of the stop before
/// dropped), labelled by position; B and F colours as entries "BACK_<lowest>" and
/// "FRONT_<highest>" around them; the N colour as the no-data colour. No segment line: "No colours
/// found in *.cpt file.". Colours may also be written as GMT writes them: r/g/b, #rrggbb, h-s-v
/// or a colour name (an unknown name is refused, naming the line); segment lines may carry an
/// annotation flag and "; label". A table of "key colour [;label]" lines gives one entry per key
/// (value the key, label the label or else the key, ordering its index; B and F unused).
Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name);
} // namespace cpt

namespace xcmap {
/// One map per "<ColormapEntity>", its colours in file order with their index as ordering.
Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name);
} // namespace xcmap

namespace stratmap {
/// One map per "<classification>": per element its name as value, its code as label and (read
/// as an integer, else -1) ordering, its "#rrggbb" colour. A bad colour fails the whole read.
Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name);
} // namespace stratmap

} // namespace kyr_parsers::xml_colormap
