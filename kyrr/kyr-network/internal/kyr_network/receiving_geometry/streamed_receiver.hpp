#pragma once
// A downloaded geometry as the geometry model's `StreamedGeometry`: the header from the
// receiver's header data, and each stream taken out of its part slot on request, so a writer
// writes while the download runs.

#include <memory>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network::receiving_geometry {

std::unique_ptr<kyr_geometry::StreamedGeometry> stream_receiver(GeometryReceiver receiver);

} // namespace kyr_network::receiving_geometry
