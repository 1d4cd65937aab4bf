#pragma once
// The consumer side of the part channels: single part streams that writers drain while the
// download still arrives, and the `buffer_*` operations that rebuild a whole geometry of the
// geometry model. A part can be taken once; a `buffer_*` operation after a take of one of its
// parts fails with StreamExhausted ("Try to pull an already exhausted stream again").
//
// Every `buffer_*` drains all its channels side by side (one thread per channel), so the stream
// thread never waits on one full channel while the consumer waits on another; a point set or
// mesh whose channels have all ended by then (a small part) is drained on the calling thread,
// one channel after the other, as nothing more can come into them. What the server
// sent is checked before it is used: primitive and split-node indices against the number of
// vertices or nodes, and the count of indices per primitive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/receiving_geometry/property.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network::receiving_geometry {

/// Gives a converted point buffer back to its pool, where the download's stream thread takes it
/// to parse a later buffer into; other messages are freed as usual.
template <typename Msg>
void recycle_received(Msg& message) {
  if constexpr (std::is_same_v<Msg, ::PointBuffer>) {
    MessagePool<Msg>::instance().give(std::make_unique<Msg>(std::move(message)));
  }
}

/// Items of one part channel, message after message; each message is released once its items
/// have been handed out. `Append` adds the items of a message to a list.
template <typename Msg, typename Item>
class PartStream {
public:
  using Append = kyr_helper::Status (*)(Msg&&, std::vector<Item>&);
  PartStream(PartReceiver<Msg> receiver, Append append) : receiver_(std::move(receiver)), append_(append) {}
  /// The next item; nullopt at the end of the channel (or when `stop` is requested); a message
  /// that does not convert gives its failure once.
  std::optional<kyr_helper::Result<Item>> next(const std::stop_token& stop = {}) {
    while (pos_ >= items_.size()) {
      auto message = receiver_.receive(stop);
      if (!message) return std::nullopt;
      items_.clear();
      pos_ = 0;
      auto appended = append_(std::move(*message), items_);
      recycle_received(*message);
      if (!appended) {
        items_.clear();
        return kyr_helper::Result<Item>(std::unexpected(std::move(appended).error()));
      }
    }
    return kyr_helper::Result<Item>(std::move(items_[pos_++]));
  }
  /// Moves the remaining items of the current message and of every later one into `out`; later
  /// messages are converted straight into it.
  kyr_helper::Status drain_into(std::vector<Item>& out, const std::stop_token& stop = {}) {
    if (pos_ < items_.size()) {
      out.insert(out.end(), std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(pos_)),
                 std::make_move_iterator(items_.end()));
    }
    items_.clear();
    pos_ = 0;
    for (;;) {
      auto message = receiver_.receive(stop);
      if (!message) return {};
      auto appended = append_(std::move(*message), out);
      recycle_received(*message);
      KYR_TRY_VOID(std::move(appended));
    }
  }

private:
  PartReceiver<Msg> receiver_;
  Append append_;
  std::vector<Item> items_;
  std::size_t pos_ = 0;
};

using PointStream = PartStream<::PointBuffer, kyr_geometry::Point>;
template <std::size_t N>
using PrimitiveStream = PartStream<ReceivedPrimitives, std::array<std::uint64_t, N>>;
using ElevationStream = PartStream<::ElevationBuffer, std::optional<double>>;
using SplitNodeStream = PartStream<::SplitNodeBuffer, kyr_geometry::FullSplitNode>;
/// (cell index, face code 0 to 5; other wire values read as 0, UPlus).
using CellFaceStream = PartStream<::CellFaceBuffer, std::pair<std::uint64_t, std::uint8_t>>;
using FlagByteStream = PartStream<::FlagsBuffer, std::uint8_t>;

/// Points (vertices, node positions) of a point set, mesh or s-grid receiver.
std::optional<PointStream> take_point_stream(const SharedSlot<::PointBuffer>& slot);
/// Primitives of N indices (2 segments, 3 triangles, 4 tetrahedra); a primitive with another
/// count is a failure item.
template <std::size_t N>
std::optional<PrimitiveStream<N>> take_primitive_stream(const MeshReceiver& receiver);
/// Elevation values (nullopt: missing) of a grid; a buffer that does not decode is a failure.
std::optional<ElevationStream> take_elevation_stream(const GridReceiver& receiver);
/// Split nodes of an s-grid (the slot is left empty).
std::optional<SplitNodeStream> take_grid_part_stream(SGridReceiver& receiver);
/// Node-flag bytes of an s-grid with its element size.
std::optional<std::pair<std::uint64_t, FlagByteStream>> take_node_flag_stream(SGridReceiver& receiver);
/// The cell faces of one split-face set.
std::optional<CellFaceStream> take_split_face_stream(const SplitFaceSlot& slot);

/// One whole split-face set; StreamExhausted when taken before.
kyr_helper::Result<kyr_geometry::FaceSet> receive_split_faces(const SplitFaceSlot& slot,
                                                             std::stop_token stop = {});
/// The node flags of an s-grid with the header's element size; StreamExhausted when taken before.
kyr_helper::Result<kyr_geometry::NodeFlags> receive_node_flags(SGridReceiver& receiver,
                                                              std::stop_token stop = {});
/// The region flags with their data; nullopt when the grid has none or the part was taken.
/// The receiver keeps no region flags afterwards.
std::optional<kyr_geometry::RegionFlags> receive_region_flags(std::optional<kyr_geometry::RegionFlags>& flags,
                                                              const SharedSlot<::FlagsBuffer>& slot);

kyr_helper::Result<kyr_geometry::PointSet> buffer_point_set(PointSetReceiver receiver);
kyr_helper::Result<kyr_geometry::TriangleMesh> buffer_tin(MeshReceiver receiver);
kyr_helper::Result<kyr_geometry::LineMesh> buffer_lines(MeshReceiver receiver);
kyr_helper::Result<kyr_geometry::TetrahedralMesh> buffer_tetrahedral(MeshReceiver receiver);
kyr_helper::Result<kyr_geometry::RegularGrid> buffer_grid(GridReceiver receiver);
kyr_helper::Result<kyr_geometry::SGrid> buffer_sgrid(SGridReceiver receiver);

/// Any receiver as the geometry of its kind.
kyr_helper::Result<kyr_geometry::BufferedGeometry> buffer_geometry(GeometryReceiver receiver);

/// A collection receiver as one geometry of the collection kind (profile kind when
/// `as_profile`): its sub-geometries buffered one after another in arrival order until the
/// channel ends. Fails with "The collection is empty." when its receivers were taken before.
kyr_helper::Result<kyr_geometry::BufferedGeometry> buffer_collection(CollectionReceiver receiver,
                                                                    bool as_profile = false);

/// The streamed counterparts of the geometry model's `collect_geometry`: a streamed geometry
/// gathered into memory with the tag of its kind.
inline kyr_helper::Result<kyr_geometry::BufferedGeometry> collect_geometry(GeometryReceiver receiver) {
  return buffer_geometry(std::move(receiver));
}
inline kyr_helper::Result<kyr_geometry::BufferedGeometry> collect_geometry(CollectionReceiver receiver) {
  const bool profile = receiver.header.feature_type() == ::FeatureClassType_Profile;
  return buffer_collection(std::move(receiver), profile);
}

} // namespace kyr_network::receiving_geometry
