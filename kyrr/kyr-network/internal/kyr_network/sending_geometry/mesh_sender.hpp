#pragma once
// Meshes on an upload stream: TINs (triangles), multi lines and 2D SEG-Y bodies (segments) and
// tetrahedral meshes (tetrahedra). One template over the stream and the primitive.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/buffer/buffer.hpp"
#include "kyr_network/sending_geometry/header.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry::mesh {

inline constexpr std::string_view kTarget = "kyr_network::sending_geometry::mesh";

template <typename P>
concept MeshPrimitive = std::is_same_v<P, kyr_geometry::Segment> ||
                        std::is_same_v<P, kyr_geometry::Triangle> ||
                        std::is_same_v<P, kyr_geometry::Tetrahedron>;

/// Vertex numbers per primitive.
template <MeshPrimitive P>
inline constexpr std::size_t kWidth = std::tuple_size_v<decltype(P::vertices)>;

template <UploadStreamKind S, MeshPrimitive P>
class MeshSender {
public:
  using Primitive = P;

  /// The sender of a mesh whose header is in the channel.
  MeshSender(StreamSender<S> sender, const GeometryId& id,
             std::span<const PropertyDescription> properties)
      : points_(sender, id), primitives_(sender, id),
        properties_(make_property_buffers<S>(properties, sender, id)), sender_(std::move(sender)),
        id_(id) {}

  /// A point; its 0-based number across batches.
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) {
    return points_.push_element(p);
  }
  /// A primitive; vertex numbers are neither checked nor renumbered.
  kyr_helper::Result<std::uint64_t> push_primitive(const P& primitive) {
    return primitives_.push_element(primitive);
  }
  /// Points in order, as push_point takes them one by one.
  kyr_helper::Status push_points(std::span<const kyr_geometry::Point> points) { return points_.push_all(points); }
  /// Primitives in order, as push_primitive takes them one by one.
  kyr_helper::Status push_primitives(std::span<const P> primitives) { return primitives_.push_all(primitives); }
  /// Primitives given as their vertex indices one after the other (a whole number of them).
  kyr_helper::Status push_primitive_indices(std::span<const std::uint64_t> indices) {
    return primitives_.push_indices(indices);
  }
  /// The push side of property `i` (list order); panics past the end.
  PropertyPushTarget& property(std::size_t i) {
    if (i >= properties_.size()) kyr_helper::panic("property index past the end");
    return properties_[i].property;
  }
  std::size_t property_count() const noexcept { return properties_.size(); }
  const GeometryId& geometry_id() const noexcept { return id_; }
  std::uint64_t point_count() const noexcept { return points_.next_index(); }
  std::uint64_t primitive_count() const noexcept { return primitives_.next_index(); }

  /// Closes the mesh: the last points, the last primitives, each property in list order
  /// (point-aligned ones checked against the points, cell-aligned ones against the primitives),
  /// then the footer. A failing step ends the flush without footer.
  kyr_helper::Status flush() && {
    MeshSender self(std::move(*this));
    kyr_helper::tracing::Span span(kTarget, "flush");
    const ElementCounts counts{self.points_.next_index(), self.primitives_.next_index()};
    KYR_TRY_VOID(self.points_.flush());
    KYR_TRY_VOID(self.primitives_.flush());
    KYR_TRY_VOID(flush_property_entries(std::move(self.properties_), counts));
    KYR_TRY_VOID(send_footer<S>(self.sender_, self.id_));
    self.sender_.release();
    return {};
  }

private:
  ElementBuffer<S, kyr_geometry::Point> points_;
  ElementBuffer<S, P> primitives_;
  std::vector<PropertyEntry<S>> properties_;
  StreamSender<S> sender_;
  GeometryId id_;
};

} // namespace kyr_network::sending_geometry::mesh
