#pragma once
// The download side as writers see it: a feature still arriving as a geometry source. The
// download itself is started by the code that makes the call; writers get the source and speak
// the geometry model only.

#include <memory>

#include "kyr_geometry/geometry_source.hpp"

namespace kyr_network::receiving_geometry {

/// A started download (see the call layer's load_feature2).
struct Download;

/// The download as a geometry source: the kind and name from its header, parts rebuilt as they
/// arrive, and a stream cut short failing the read.
std::unique_ptr<kyr_geometry::GeometrySource> make_download_source(Download download);

} // namespace kyr_network::receiving_geometry
