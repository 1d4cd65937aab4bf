#pragma once
// Regular grids and s-grids on an upload stream: opening a grid on a stream that is already
// open, the grid and s-grid senders, and their final flush.
//
// The final flush sends, each step after the previous one is in the channel:
//  - s-grid: the last points, each property in list order, the region flags (4096 bytes per
//    FlagsBuffer, kind 1), the node flags (kind 2), the last split nodes, the cell faces of each
//    split face that has any (by increasing face number), the footer;
//  - grid: each property, the region flags, the last heights, the footer.
// A property that fails (a value count that does not match the geometry) ends the flush: nothing
// after it is sent, no footer. Every handle of the sender is released when the flush returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/buffer/buffer.hpp"
#include "kyr_network/sending_geometry/buffer/elevation_buffer.hpp"
#include "kyr_network/sending_geometry/header.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry::grids {

inline constexpr std::string_view kTarget = "kyr_network::sending_geometry::grids";

/// The region flags header of a grid: the element size and the regions in list order.
::RegionFlagsHeader region_flags_header_from_model(const kyr_geometry::RegionFlags& flags);

/// The description of a grid in its header. Fails with NegativeGridBound for a bound that the
/// wire's unsigned indices cannot carry.
kyr_helper::Result<::GridExtras> grid_extras(const kyr_geometry::GridBound& bounds,
                                             const kyr_geometry::GridOrientation& orientation,
                                             const std::optional<kyr_geometry::RegionFlags>& flags,
                                             bool has_elevation);

/// Sends the flag data of region flags (moved out of the record) through a flags buffer of kind 1:
/// 4096 bytes per message, the rest at the end.
template <UploadStreamKind S>
kyr_helper::Status stream_region_flags(kyr_geometry::RegionFlags flags,
                                       const StreamSender<S>& sender,
                                       const GeometryId& geometry_id) {
  ElementBuffer<S, std::uint8_t> buffer(sender, geometry_id, kRegionFlagKind);
  const std::vector<std::uint8_t> data = std::move(flags.flag_data);
  for (std::uint8_t byte : data) KYR_TRY_VOID(buffer.push_element(byte));
  return buffer.flush();
}

template <UploadStreamKind S>
class GridSender {
public:
  GridSender(StreamSender<S> sender, const GeometryId& geometry_id,
             std::optional<GeometryId> parent_id, std::span<const PropertyDescription> properties,
             std::optional<kyr_geometry::RegionFlags> region_flags, ElevationSlot<S> elevation)
      : properties_(make_property_buffers<S>(properties, sender, geometry_id)),
        region_flags_(std::move(region_flags)), elevation_(std::move(elevation)),
        sender_(std::move(sender)), geometry_id_(geometry_id), parent_id_(parent_id) {}

  /// push_elevation: one optional height; yields 0 and keeps nothing for a grid without heights.
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> height) {
    return elevation_.push(height);
  }
  /// The push side of property `i` (list order); panics past the end.
  PropertyPushTarget& property(std::size_t i) {
    if (i >= properties_.size()) kyr_helper::panic("property index past the end");
    return properties_[i].property;
  }
  std::vector<PropertyEntry<S>>& properties() noexcept { return properties_; }
  /// The region flags; their flag data is sent by the flush.
  std::optional<kyr_geometry::RegionFlags>& region_flags() noexcept { return region_flags_; }
  const ElevationSlot<S>& elevation() const noexcept { return elevation_; }
  const GeometryId& geometry_id() const noexcept { return geometry_id_; }
  const std::optional<GeometryId>& parent_id() const noexcept { return parent_id_; }

  /// Closes the grid; properties are checked against `counts` (node and cell counts as the
  /// geometry defines them).
  kyr_helper::Status flush(const ElementCounts& counts) && {
    GridSender self(std::move(*this));
    kyr_helper::tracing::Span span(kTarget, "flush");
    KYR_TRY_VOID(flush_property_entries(std::move(self.properties_), counts));
    if (self.region_flags_) {
      auto flags = std::move(*self.region_flags_);
      self.region_flags_.reset();
      KYR_TRY_VOID(stream_region_flags<S>(std::move(flags), self.sender_, self.geometry_id_));
    }
    KYR_TRY_VOID(self.elevation_.flush());
    KYR_TRY_VOID(send_footer<S>(self.sender_, self.geometry_id_));
    self.sender_.release();
    return {};
  }

private:
  std::vector<PropertyEntry<S>> properties_;
  std::optional<kyr_geometry::RegionFlags> region_flags_;
  ElevationSlot<S> elevation_;
  StreamSender<S> sender_;
  GeometryId geometry_id_;
  std::optional<GeometryId> parent_id_;
};

/// Opens a grid on an open stream. In order: the grid description (bounds, axes, regions and
/// element size of the region flags, whether it has heights), a new geometry id, the elevation
/// buffer of a requested slot (a slot that is open already fails with ElevationSlotOpen), the
/// header from `maker`; then the header is sent ("Channel should be open" when the channel is
/// closed) and the sender is returned.
template <UploadStreamKind S>
kyr_helper::Result<GridSender<S>> new_with_existing_sink(
    HeaderMaker<S>& maker, std::int32_t header_number, std::vector<PropertyDescription> properties,
    const kyr_geometry::GridBound& bounds, const kyr_geometry::GridOrientation& orientation,
    std::optional<kyr_geometry::RegionFlags> region_flags, ElevationSlot<S> elevation,
    StreamSender<S> sender, std::optional<GeometryId> parent_id) {
  kyr_helper::tracing::Span span(kTarget, "new_with_existing_sink");
  const bool has_elevation = elevation.state() != ElevationSlot<S>::State::None;
  KYR_TRY(::GridExtras extras, grid_extras(bounds, orientation, region_flags, has_elevation));
  const GeometryId geometry_id = new_geometry_id();
  if (has_elevation) KYR_TRY_VOID(elevation.open(sender, geometry_id));
  HeaderContext context{.geometry_id = geometry_id,
                        .parent_id = parent_id,
                        .properties = properties,
                        .header_number = header_number,
                        .grid_extras = &extras};
  KYR_TRY(typename S::Header header, make_stamped_header(maker, context));
  KYR_TRY_VOID(send_header<S>(sender, std::move(header)));
  return GridSender<S>(std::move(sender), geometry_id, parent_id, properties,
                       std::move(region_flags), std::move(elevation));
}

template <UploadStreamKind S>
class SGridSender {
public:
  /// The sender of an s-grid whose header is in the channel: a point buffer, a split-node buffer,
  /// one cell-face buffer per split face, a node-flag buffer (kind 2) when the s-grid has node
  /// flags, the property list, the region flags and the handle for the footer.
  SGridSender(StreamSender<S> sender, const GeometryId& geometry_id,
              std::span<const PropertyDescription> properties, std::size_t split_face_count,
              bool with_node_flags, std::optional<kyr_geometry::RegionFlags> region_flags)
      : points_(sender, geometry_id),
        properties_(make_property_buffers<S>(properties, sender, geometry_id)),
        split_nodes_(sender, geometry_id), region_flags_(std::move(region_flags)),
        sender_(std::move(sender)), geometry_id_(geometry_id) {
    cell_faces_.reserve(split_face_count);
    for (std::size_t i = 0; i < split_face_count; ++i) cell_faces_.emplace_back(sender_, geometry_id);
    if (with_node_flags) node_flags_.emplace(sender_, geometry_id, kNodeFlagKind);
  }

  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) {
    return points_.push_element(p);
  }
  kyr_helper::Result<std::uint64_t> push_split_node(const kyr_geometry::FullSplitNode& node) {
    return split_nodes_.push_element(node);
  }
  /// One cell face of split face `face_number`; its index among that face's cell faces. A face
  /// number without a cell-face buffer fails with FaceNumberOutOfRange and changes nothing.
  kyr_helper::Result<std::uint64_t> push_cell_face(std::uint64_t face_number,
                                                   std::uint64_t cell_index,
                                                   std::uint8_t orientation) {
    if (face_number >= cell_faces_.size()) {
      return fail_upload(UploadBufferError{
          upload_buffer_error::FaceNumberOutOfRange{face_number, cell_faces_.size()}});
    }
    return cell_faces_[face_number].push_element_async(CellFace{cell_index, orientation}, face_number);
  }
  /// The node-flag buffer, when the s-grid has node flags.
  ElementBuffer<S, std::uint8_t>* node_flags() noexcept {
    return node_flags_ ? &*node_flags_ : nullptr;
  }
  /// The push side of property `i` (list order); panics past the end.
  PropertyPushTarget& property(std::size_t i) {
    if (i >= properties_.size()) kyr_helper::panic("property index past the end");
    return properties_[i].property;
  }
  std::vector<PropertyEntry<S>>& properties() noexcept { return properties_; }
  std::optional<kyr_geometry::RegionFlags>& region_flags() noexcept { return region_flags_; }
  const ElementBuffer<S, kyr_geometry::Point>& point_buffer() const noexcept { return points_; }
  const GeometryId& geometry_id() const noexcept { return geometry_id_; }

  /// Closes the s-grid. Point-aligned properties are checked against the number of points
  /// pushed unless `counts` gives the vertex count; cell-aligned ones against `counts.cells`.
  kyr_helper::Status flush(ElementCounts counts) && {
    SGridSender self(std::move(*this));
    if (!counts.vertices) counts.vertices = self.points_.next_index();
    KYR_TRY_VOID(self.points_.flush());
    KYR_TRY_VOID(flush_property_entries(std::move(self.properties_), counts));
    if (self.region_flags_) {
      auto flags = std::move(*self.region_flags_);
      self.region_flags_.reset();
      KYR_TRY_VOID(stream_region_flags<S>(std::move(flags), self.sender_, self.geometry_id_));
    }
    if (self.node_flags_) KYR_TRY_VOID(self.node_flags_->flush());
    KYR_TRY_VOID(self.split_nodes_.flush());
    for (std::size_t p = 0; p < self.cell_faces_.size(); ++p) {
      KYR_TRY_VOID(self.cell_faces_[p].flush_numbered(p));
    }
    KYR_TRY_VOID(send_footer<S>(self.sender_, self.geometry_id_));
    self.sender_.release();
    return {};
  }

private:
  ElementBuffer<S, kyr_geometry::Point> points_;
  std::vector<PropertyEntry<S>> properties_;
  ElementBuffer<S, kyr_geometry::FullSplitNode> split_nodes_;
  std::vector<ElementBuffer<S, CellFace>> cell_faces_;
  std::optional<kyr_geometry::RegionFlags> region_flags_;
  std::optional<ElementBuffer<S, std::uint8_t>> node_flags_;
  StreamSender<S> sender_;
  GeometryId geometry_id_;
};

} // namespace kyr_network::sending_geometry::grids
