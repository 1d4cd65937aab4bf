#pragma once
// The vertices of a feature stored as SFS text, for the services that need its geometry (extent,
// hulls) without the full SFS reader.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kyr_common.pb.h"
#include "kyr_storage_server/stable.hpp"

namespace kyr_storage_server::services {

/// Every coordinate tuple of the version's geometry text (chunk type 0, all parts): the numbers
/// between two of "(", "," and ")"; a missing z is 0. Nothing for text without coordinates.
std::vector<std::array<double, 3>> sfs_vertices(const SfsVersion& version);

/// The box from `lo` to `hi` as the wire gives a box: its origin and one edge along each axis.
::BoundingBox axis_box(const std::array<double, 3>& lo, const std::array<double, 3>& hi);

/// The axis-aligned box of the vertices (origin and one edge along each axis); nothing for none.
std::optional<::BoundingBox> vertex_box(const std::vector<std::array<double, 3>>& vertices);

/// The columns of an SFS property text: a line of ";"-separated names, a line of type words, then
/// "(" and the values row by row, ";"-separated, up to ")"; nothing for text that does not read.
struct SfsColumn {
  std::string name;
  std::string type; // "float", "float 4 bytes", "int", "bool" or "string"
  std::vector<std::optional<std::string>> values;
};
std::vector<std::string> split_line(const std::string& line);
std::vector<SfsColumn> sfs_property_columns(const std::string& text);
/// The columns of the version's property text (chunk type 1, all chunks joined).
std::vector<SfsColumn> sfs_property_columns(const SfsVersion& version);

} // namespace kyr_storage_server::services
