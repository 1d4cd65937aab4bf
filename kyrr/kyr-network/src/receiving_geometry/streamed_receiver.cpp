// A downloaded geometry as the geometry model's streamed geometry: each take moves the receiving
// end of one part channel out of the receiver, and the writer drains it while the download runs.

#include "kyr_network/receiving_geometry/streamed_receiver.hpp"

#include "kyr_geometry/sgrid.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_network/receiving_geometry/property.hpp"

namespace kyr_network::receiving_geometry {

namespace kg = kyr_geometry;

namespace {

/// A part stream of the download as an item stream, each item converted by `F`.
template <typename Stream, typename Out, typename F>
class Adapted final : public kg::ItemStream<Out> {
public:
  Adapted(Stream stream, F convert) : stream_(std::move(stream)), convert_(std::move(convert)) {}
  // Three outcomes of the source pass through unchanged in kind: the end of the stream stays
  // `nullopt`, an error stays an error, and only a real value reaches `convert_`.
  std::optional<kyr_helper::Result<Out>> next() override {
    auto item = stream_.next();
    if (!item) return std::nullopt;
    // The error is moved into a new result because the source's result holds another value type
    // than `Out`; no conversion runs for it.
    if (!*item) return kyr_helper::Result<Out>(std::unexpected(std::move(*item).error()));
    return kyr_helper::Result<Out>(convert_(std::move(**item)));
  }

private:
  Stream stream_;
  F convert_;
};

// `Out` comes first so that callers name only that type, while the stream and the unnamed lambda
// type are deduced.
template <typename Out, typename Stream, typename F>
kg::ItemStreamPtr<Out> adapt(Stream stream, F convert) {
  return std::make_unique<Adapted<Stream, Out, F>>(std::move(stream), std::move(convert));
}

// `N` is the number of point indices per element, fixed at compile time because it selects the
// type of the primitive stream. An empty take from the receiver becomes `nullopt` here.
template <std::size_t N>
std::optional<kg::ItemStreamPtr<kg::ElementIndices>> element_stream(const MeshReceiver& r) {
  auto s = take_primitive_stream<N>(r);
  if (!s) return std::nullopt;
  return adapt<kg::ElementIndices>(std::move(*s), [](std::array<std::uint64_t, N> a) {
    kg::ElementIndices e;
    e.count = N;
    // `e.count` has to agree with the entries filled here: with `N` = 3 the loop sets `v[0]` to
    // `v[2]` and nothing beyond.
    for (std::size_t i = 0; i < N; ++i) e.v[i] = a[i];
    return e;
  });
}

// The numeric value of `V` is used as the index of the variant alternative, so the order of
// alternatives in `PropertyValueItem` must match the enumerators of `PropertyValueType`. A missing
// value travels as an empty optional inside the chosen alternative.
template <PropertyValueType V>
std::optional<kg::ItemStreamPtr<kg::PropertyValueItem>> value_stream(const PropertySlot& slot) {
  auto s = take_property_stream<V>(slot);
  if (!s) return std::nullopt;
  return adapt<kg::PropertyValueItem>(std::move(*s), [](std::optional<kg::element_t<V>> v) {
    return kg::PropertyValueItem(std::in_place_index<static_cast<std::size_t>(V)>, std::move(v));
  });
}

// Owns the receiver and presents it as a header plus separately takeable streams. The header is
// filled once in the constructor, so it can be read before, between or after the takes. A part
// that the geometry kind does not have is answered with `nullopt`, not with an error.
class ReceiverStreamedGeometry final : public kg::StreamedGeometry {
public:
  // The body reads `receiver_`, not the parameter, which has already been moved from when the body
  // starts.
  explicit ReceiverStreamedGeometry(GeometryReceiver receiver) : receiver_(std::move(receiver)) {
    const ReceiverCommon& c = receiver_.common();
    header_.tag = receiver_.kind();
    header_.name = c.summary.name;
    header_.attributes = c.summary.attributes;
    header_.origin = c.summary.origin;
    header_.temporal_z_axis = c.summary.temporal_z_axis;
    // The order is kept, because `take_property` uses the same position to find the slot: entry 2
    // of the header is taken with index 2.
    for (const auto& p : c.properties)
      header_.properties.push_back({p.name,
                                    p.cell_aligned ? kg::PropertyAlignment::CellAligned
                                                   : kg::PropertyAlignment::PointAligned,
                                    p.value_type});
    if (const auto* g = receiver_.get_if<GridReceiver>()) {
      header_.bounds = g->bounds;
      header_.orientation = g->orientation;
      header_.has_elevation = g->has_elevation;
      if (g->region_flags) header_.region_flags = kg::RegionFlagsHeader{g->region_flags->flag_esize, g->region_flags->regions};
    } else if (const auto* s = receiver_.get_if<SGridReceiver>()) {
      header_.bounds = s->bounds;
      header_.prop_alignment = s->point_aligned ? kg::SGRID_NODE_PROPERTIES : kg::SGRID_CELL_PROPERTIES;
      // An element size of 0 stands for absent node flags, so the header field is then left unset.
      if (s->node_flags_esize != 0) header_.node_flags_esize = s->node_flags_esize;
      if (s->region_flags) header_.region_flags = kg::RegionFlagsHeader{s->region_flags->flag_esize, s->region_flags->regions};
      // Positions here are the indexes that `take_faces` expects.
      for (const auto& f : s->split_faces) header_.face_sets.push_back({f.len, f.face_name, f.sided});
    }
  }

  const kg::StreamedGeometryHeader& header() const override { return header_; }

  std::optional<kg::ItemStreamPtr<kg::Point>> take_points() override {
    // The visitor asks at compile time whether the held receiver has a `points` member and gives a
    // null pointer otherwise, so a new receiver kind with such a member is picked up without a
    // change here. The pointer refers into `receiver_`.
    const SharedSlot<::PointBuffer>* slot = receiver_.visit(
        [](const auto& r) -> const SharedSlot<::PointBuffer>* {
          if constexpr (requires { r.points; }) return &r.points;
          return nullptr;
        });
    if (slot == nullptr) return std::nullopt;
    auto s = take_point_stream(*slot);
    if (!s) return std::nullopt;
    return adapt<kg::Point>(std::move(*s), [](kg::Point p) { return p; });
  }

  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override {
    const auto* m = receiver_.get_if<MeshReceiver>();
    if (m == nullptr) return std::nullopt;
    // One mesh receiver type serves several kinds, so the tag decides the index count: 3 for a
    // Tin, 4 for a Tetrahedral and 2 for the remaining mesh kinds.
    switch (receiver_.kind()) {
    case kg::GeometryTag::Tin: return element_stream<3>(*m);
    case kg::GeometryTag::Tetrahedral: return element_stream<4>(*m);
    default: return element_stream<2>(*m);
    }
  }

  std::optional<kg::ItemStreamPtr<kg::PropertyValueItem>> take_property(std::size_t index) override {
    const auto& props = receiver_.common().properties;
    if (index >= props.size()) return std::nullopt;
    const PropertySlot& slot = props[index];
    using V = PropertyValueType;
    // Turns the value type known at run time into a template argument. A new value type needs a
    // case here, or its property ends at the `nullopt` below the switch.
    switch (slot.value_type) {
    case V::Int64: return value_stream<V::Int64>(slot);
    case V::Float64: return value_stream<V::Float64>(slot);
    case V::Float32: return value_stream<V::Float32>(slot);
    case V::Bool: return value_stream<V::Bool>(slot);
    case V::String: return value_stream<V::String>(slot);
    case V::VecInt64: return value_stream<V::VecInt64>(slot);
    case V::VecFloat64: return value_stream<V::VecFloat64>(slot);
    case V::VecFloat32: return value_stream<V::VecFloat32>(slot);
    case V::VecBool: return value_stream<V::VecBool>(slot);
    case V::Timestamp: return value_stream<V::Timestamp>(slot);
    }
    return std::nullopt;
  }

  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevation_source() override {
    auto* g = receiver_.get_if<GridReceiver>();
    // The null test must come first, since `has_elevation` is read through the same pointer.
    if (g == nullptr || !g->has_elevation) return std::nullopt;
    auto s = take_elevation_stream(*g);
    if (!s) return std::nullopt;
    return adapt<std::optional<double>>(std::move(*s), [](std::optional<double> v) { return v; });
  }

  // Unlike the takes, this returns the collected flags themselves and can fail. For a kind that is
  // neither grid type it succeeds with an empty optional.
  kyr_helper::Result<std::optional<kg::RegionFlags>> collect_region_flag_data() override {
    if (auto* g = receiver_.get_if<GridReceiver>())
      return receive_region_flags(g->region_flags, g->region_flag_slot);
    if (auto* s = receiver_.get_if<SGridReceiver>())
      return receive_region_flags(s->region_flags, s->region_flag_slot);
    return std::optional<kg::RegionFlags>{};
  }

  std::optional<kg::ItemStreamPtr<std::uint8_t>> take_node_flags() override {
    auto* s = receiver_.get_if<SGridReceiver>();
    if (s == nullptr) return std::nullopt;
    auto taken = take_node_flag_stream(*s);
    if (!taken) return std::nullopt;
    // Only the second half of the taken pair, the byte stream, is handed on.
    return adapt<std::uint8_t>(std::move(taken->second), [](std::uint8_t b) { return b; });
  }

  std::optional<kg::ItemStreamPtr<kg::FullSplitNode>> take_split_nodes() override {
    auto* s = receiver_.get_if<SGridReceiver>();
    if (s == nullptr) return std::nullopt;
    auto stream = take_grid_part_stream(*s);
    if (!stream) return std::nullopt;
    return adapt<kg::FullSplitNode>(std::move(*stream), [](kg::FullSplitNode n) { return n; });
  }

  std::optional<kg::ItemStreamPtr<kg::CellFace>> take_faces(std::size_t index) override {
    auto* s = receiver_.get_if<SGridReceiver>();
    // The kind is tested before the index, because the face list is reached through `s`.
    if (s == nullptr || index >= s->split_faces.size()) return std::nullopt;
    auto stream = take_split_face_stream(s->split_faces[index]);
    if (!stream) return std::nullopt;
    return adapt<kg::CellFace>(std::move(*stream), [](std::pair<std::uint64_t, std::uint8_t> f) {
      return kg::CellFace{f.first, f.second};
    });
  }

private:
  // Holds the channel ends that have not been taken yet, so it has to live as long as streams may
  // still be requested.
  GeometryReceiver receiver_;
  kg::StreamedGeometryHeader header_;
};

} // namespace

// The caller gives up the receiver and gets sole ownership of the returned geometry.
std::unique_ptr<kg::StreamedGeometry> stream_receiver(GeometryReceiver receiver) {
  return std::make_unique<ReceiverStreamedGeometry>(std::move(receiver));
}

} // namespace kyr_network::receiving_geometry
