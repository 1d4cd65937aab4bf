#pragma once
// The header preview of a GOCAD file (one entry per object, without reading any geometry) and
// the colour maps of the regions its grid objects name.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::gocad {

/// The byte range of one object: from its "GOCAD" line to just after the line feed of its END
/// line (exclusive).
struct ObjectRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ObjectRange&, const ObjectRange&) = default;
};

/// The objects of a file in file order; "Gocad file ends with incomplete geometry." when the
/// last one has no END line.
Result<std::vector<ObjectRange>> split_gocad_objects(const FileSource& source, std::string_view file_name);

/// One header per object that `filter` accepts (Undefined accepts all; Profile accepts lines).
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType filter);

/// The region colour map of every object that has a HEADER block and that `filter` accepts.
Result<std::vector<RegionColorTable>> read_region_colormaps(const FileSource& source, std::string_view file_name,
                                                             FeatureGeometryType filter);

} // namespace kyr_parsers::gocad
