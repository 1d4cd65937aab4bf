#pragma once
// A 2D SEG-Y line for the web viewer: an image plane along the trace positions. Three files go
// into the output set: the trace positions relative to their centre ("<stem>_points.bin", three
// little-endian 32-bit floats per position), the section image ("<stem>.png") and a JSON
// document naming both, with the plane's depth and centre ("<stem>.json").

#include <string_view>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers::kyr_web {

/// The plane's depth is the largest sample count times the sample interval (the first 64-bit
/// float "m_sample_interval" attribute, else 1000), or with `depth_from_spacing` the sample count
/// divided by the number of positions times the line's length. The JSON names the files by the
/// names the output set registered. Fails with "Expected a segy 2d, but got something else",
/// "Need a depth > 0, got {}", "No points in SEGY. Aborting.", "Feature property not found {}",
/// or the output's error.
Status write_segy_2d_planes_json(OutputTarget& target, std::string_view stem, bool depth_from_spacing,
                                 kyr_geometry::BufferedGeometry geometry,
                                 const kyr_geometry::color::ColormapSource& colormap, std::string_view sample_property);

} // namespace kyr_writers::kyr_web
