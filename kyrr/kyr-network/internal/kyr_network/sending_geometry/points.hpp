#pragma once
// Point sets on an upload stream: opening one on a stream that is already open (for instance as
// a part of a collection) and its sender, which owns the point buffer and the property list and
// closes the point set with its footer.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/buffer/buffer.hpp"
#include "kyr_network/sending_geometry/header.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry::points {

inline constexpr std::string_view kTarget = "kyr_network::sending_geometry::points";

template <UploadStreamKind S>
class PointSetSender {
public:
  /// The sender of a point set whose header is in the channel: a point buffer with a handle of
  /// its own, the property list, and the handle for the footer.
  PointSetSender(StreamSender<S> sender, const GeometryId& geometry_id,
                 std::span<const PropertyDescription> properties)
      : points_(sender, geometry_id),
        properties_(make_property_buffers<S>(properties, sender, geometry_id)),
        sender_(std::move(sender)), geometry_id_(geometry_id) {}

  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) {
    return points_.push_element(p);
  }
  /// Points in order, as push_point takes them one by one.
  kyr_helper::Status push_points(std::span<const kyr_geometry::Point> points) { return points_.push_all(points); }
  /// The push side of property `i` (list order); panics past the end.
  PropertyPushTarget& property(std::size_t i) {
    if (i >= properties_.size()) kyr_helper::panic("property index past the end");
    return properties_[i].property;
  }
  std::vector<PropertyEntry<S>>& properties() noexcept { return properties_; }
  const ElementBuffer<S, kyr_geometry::Point>& point_buffer() const noexcept { return points_; }
  const GeometryId& geometry_id() const noexcept { return geometry_id_; }

  /// Closes the point set: the last points, each property in list order (each checked against
  /// the number of points), then the footer; releases every handle of the sender. A property
  /// that fails ends the flush without footer.
  kyr_helper::Status flush() && {
    PointSetSender self(std::move(*this));
    kyr_helper::tracing::Span span(kTarget, "flush");
    KYR_TRY_VOID(self.points_.flush());
    const ElementCounts counts{self.points_.next_index(), std::nullopt};
    KYR_TRY_VOID(flush_property_entries(std::move(self.properties_), counts));
    KYR_TRY_VOID(send_footer<S>(self.sender_, self.geometry_id_));
    self.sender_.release();
    return {};
  }

private:
  ElementBuffer<S, kyr_geometry::Point> points_;
  std::vector<PropertyEntry<S>> properties_;
  StreamSender<S> sender_;
  GeometryId geometry_id_;
};

/// Opens a point set on an open stream: a new geometry id, the header from `maker` (sent first,
/// "Channel should be open" when the channel is closed), then the sender.
template <UploadStreamKind S>
kyr_helper::Result<PointSetSender<S>> new_with_existing_sink(
    HeaderMaker<S>& maker, std::vector<PropertyDescription> properties, StreamSender<S> sender,
    std::optional<GeometryId> parent_id) {
  kyr_helper::tracing::Span span(kTarget, "new_with_existing_sink");
  HeaderContext context{.geometry_id = new_geometry_id(),
                        .parent_id = parent_id,
                        .properties = properties,
                        .header_number = std::nullopt,
                        .grid_extras = nullptr};
  KYR_TRY(typename S::Header header, make_stamped_header(maker, context));
  KYR_TRY_VOID(send_header<S>(sender, std::move(header)));
  return PointSetSender<S>(std::move(sender), context.geometry_id, properties);
}

} // namespace kyr_network::sending_geometry::points
