#pragma once
// The SFS and SFSPLUS writer: one geometry as one three-dimensional record in the main file and,
// for SFSPLUS, its per-vertex property values in the companion property file.
//
// Everything written here reads back through the SFS reader: property names, types, lengths,
// alignments and text values that the property file cannot carry, and primitives that refer past
// the vertices, are refused before any file is opened.

#include <string>
#include <string_view>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers::sfs {

/// The record text of one geometry (point set, multiline, SEG-Y 2D line, TIN, tetrahedral mesh),
/// appended to `out`. Other kinds fail with UnsupportedGeometryType.
Status write_sfs_geometry_text(std::string& out, const kyr_geometry::BufferedGeometry& geometry,
                               bool plus);

/// A coordinate as written: shortest round-trip digits without exponent, "NaN", "inf", "-inf".
void append_sfs_coordinate(std::string& out, double v);
/// A float property value as written: shortest digits in scientific form, "1.5E0", "-3E2".
void append_sfs_float_value(std::string& out, double v);
void append_sfs_float_value(std::string& out, float v);

/// Refuses a text property value holding ";", "(" or ")".
Status check_sfs_text_value(std::string_view text);

/// Writes the main file (extension "SFS" or "SFSP") and, with `plus` and properties, the property
/// file named by `kyr_helper::sfs_property_file_name` from the main file's registered name. A
/// voxet with heights is written as its TIN.
Status write_sfs_with_properties(bool plus, OutputTarget& target,
                                 kyr_geometry::BufferedGeometry geometry);

} // namespace kyr_writers::sfs
