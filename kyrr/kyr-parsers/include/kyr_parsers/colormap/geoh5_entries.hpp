#pragma once
// Colour-map entries found inside geometry files: the compound records of a geoh5 colour-map
// dataset and the colour of one GOCAD region.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"

namespace kyr_parsers::colormap {

/// One record of a geoh5 colour map, as requested from the HDF5 library.
struct Geoh5ColormapEntry {
  double value = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

/// The HDF5 compound type of Geoh5ColormapEntry (members "Value", "Red", "Green", "Blue",
/// "Alpha" with native types), to read a dataset with; the library converts stored compounds
/// member by member by name. The caller closes it with H5Tclose. Negative when HDF5 fails.
std::int64_t geoh5_colormap_entry_type();

/// One entry per record, in dataset order: value and ordering the record's position, label its
/// "Value" in shortest positional notation, colour its red, green and blue / 255 (alpha unused).
std::vector<kyr_geometry::color::ColormapQuantum> geoh5_colormap_quanta(std::span<const Geoh5ColormapEntry> records);

/// The entry of one GOCAD region: value and label the name, ordering the index.
kyr_geometry::color::ColormapQuantum region_quantum(std::string name, std::int64_t index,
                                                    kyr_geometry::color::ColorNoAlpha color);

} // namespace kyr_parsers::colormap
