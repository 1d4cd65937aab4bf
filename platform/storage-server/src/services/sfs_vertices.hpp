#pragma once
// The vertices of a feature stored as SFS text, for the services that need its geometry (extent,
// hulls) without the full SFS reader.

#include <array>
#include <optional>
#include <vector>

#include "kyr_common.pb.h"
#include "kyr_storage_server/stable.hpp"

namespace kyr_storage_server::services {

/// Every coordinate tuple of the version's geometry text (chunk type 0, all parts): the numbers
/// between two of "(", "," and ")"; a missing z is 0. Nothing for text without coordinates.
std::vector<std::array<double, 3>> sfs_vertices(const SfsVersion& version);

/// The axis-aligned box of the vertices (origin and one edge along each axis); nothing for none.
std::optional<::BoundingBox> vertex_box(const std::vector<std::array<double, 3>>& vertices);

} // namespace kyr_storage_server::services
