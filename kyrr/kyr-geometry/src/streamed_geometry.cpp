/*
 * Hands out the contents of a buffered geometry as separate streams and turns single property and
 * attribute values into items or text. BufferedStreamedGeometry owns the geometry and copies its
 * description into a header at construction, so the header stays complete while the take methods
 * move the data out piece by piece. Each stream owns what it was given and keeps its own position,
 * and the taken flags stop moved-from data from being streamed again. Property values can be read
 * one at a time through next or in blocks through next_property_slots; both advance the same
 * position.
 */
#include "kyr_geometry/streamed_geometry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/number_text.hpp"

namespace kyr_geometry {

namespace {

/// The values of one property container, slot after slot.
class ContainerStream final : public ItemStream<PropertyValueItem> {
public:
  // len_ is read from values_, not from the parameter, which has been moved from by then. This
  // needs values_ to be declared before len_, as members are initialised in declaration order.
  explicit ContainerStream(PropertyValues values) : values_(std::move(values)), len_(values_.len()) {}
  std::optional<kyr_helper::Result<PropertyValueItem>> next() override {
    if (pos_ >= len_) return std::nullopt;
    return kyr_helper::Result<PropertyValueItem>(property_value_item(values_, pos_++));
  }
  // Hands out a block without copying values: the result points into values_, so it is usable only
  // while this stream lives. With 10 values, position 8 and max 5, it covers slots 8 and 9. A max
  // of 0 gives the same empty result as the end of the stream.
  std::optional<PropertySlots> take(std::size_t max) {
    const std::size_t n = std::min(max, len_ - pos_);
    if (n == 0) return std::nullopt;
    const PropertySlots slots{&values_, pos_, n};
    pos_ += n;
    return slots;
  }

private:
  PropertyValues values_;
  std::size_t len_;
  std::size_t pos_ = 0;
};

/// Heights of a regular grid, node after node.
class ElevationStream final : public ItemStream<std::optional<double>> {
public:
  explicit ElevationStream(NullableValues<double> values) : values_(std::move(values)) {}
  std::optional<kyr_helper::Result<std::optional<double>>> next() override {
    if (pos_ >= values_.len()) return std::nullopt;
    const std::size_t i = pos_++;
    // A null height is an item of its own: the outer optional is set and the inner one empty. Only
    // an empty outer optional ends the stream, so callers must test the two separately.
    return kyr_helper::Result<std::optional<double>>(values_.is_null(i) ? std::nullopt
                                                                         : std::optional<double>(values_.values()[i]));
  }

private:
  NullableValues<double> values_;
  std::size_t pos_ = 0;
};

/// The primitives of a mesh, each handed out as its vertex indices.
template <typename P>
class PrimitiveStream final : public ItemStream<ElementIndices> {
public:
  explicit PrimitiveStream(std::vector<P> primitives) : primitives_(std::move(primitives)) {}
  std::optional<kyr_helper::Result<ElementIndices>> next() override {
    if (pos_ >= primitives_.size()) return std::nullopt;
    const auto& p = primitives_[pos_++];
    ElementIndices e;
    // The count tells readers how many entries of the fixed array e.v are in use, as it differs
    // between segments, triangles and tetrahedra.
    e.count = static_cast<std::uint8_t>(p.vertices.size());
    for (std::size_t i = 0; i < p.vertices.size(); ++i) e.v[i] = p.vertices[i];
    return kyr_helper::Result<ElementIndices>(e);
  }

private:
  std::vector<P> primitives_;
  std::size_t pos_ = 0;
};

class BufferedStreamedGeometry final : public StreamedGeometry {
public:
  explicit BufferedStreamedGeometry(BufferedGeometry g) : geometry_(std::move(g)) {
    // Refers to the member, since g has already been moved from.
    const GeometryCommon& c = geometry_.common();
    header_.tag = geometry_.tag();
    header_.name = c.name;
    header_.attributes = c.attributes;
    header_.origin = c.origin;
    header_.temporal_z_axis = c.temporal_z_axis;
    for (const auto& p : c.properties) header_.properties.push_back({p.name, p.alignment, p.type()});
    // One flag per property, at the same index as in the header, so header positions can be passed
    // straight to take_property.
    property_taken_.assign(c.properties.size(), false);
    if (const auto* grid = geometry_.get_if<RegularGrid>()) {
      header_.bounds = grid->bounds;
      header_.orientation = grid->orientation;
      header_.has_elevation = grid->elevation.has_value();
      if (grid->region_flags) header_.region_flags = RegionFlagsHeader{grid->region_flags->flag_esize, grid->region_flags->regions};
    } else if (const auto* s = geometry_.get_if<SGrid>()) {
      header_.bounds = s->bounds;
      header_.prop_alignment = s->prop_alignment;
      if (s->node_flags) header_.node_flags_esize = s->node_flags->flag_esize;
      if (s->region_flags) header_.region_flags = RegionFlagsHeader{s->region_flags->flag_esize, s->region_flags->regions};
      // The face counts are recorded now because take_faces empties the sets later.
      for (const auto& f : s->split_faces) header_.face_sets.push_back({f.len(), f.name, f.sided});
      faces_taken_.assign(s->split_faces.size(), false);
    }
  }

  const StreamedGeometryHeader& header() const override { return header_; }

  std::optional<ItemStreamPtr<Point>> take_points() override {
    if (points_taken_) return std::nullopt;
    // Picks the member at compile time: record types without points yield a null pointer, and so
    // an empty result. A new record type with a member of that name is covered without a change
    // here.
    std::vector<Point>* points = std::visit(
        [](auto& r) -> std::vector<Point>* {
          if constexpr (requires { r.points; }) return &r.points;
          return nullptr;
        },
        geometry_.record());
    if (points == nullptr) return std::nullopt;
    points_taken_ = true;
    return std::make_unique<VectorItemStream<Point>>(std::move(*points));
  }

  std::optional<ItemStreamPtr<ElementIndices>> take_elements() override {
    if (elements_taken_) return std::nullopt;
    std::optional<ItemStreamPtr<ElementIndices>> stream = std::visit(
        [](auto& r) -> std::optional<ItemStreamPtr<ElementIndices>> {
          if constexpr (requires { r.primitives; }) {
            using P = typename std::decay_t<decltype(r.primitives)>::value_type;
            return std::make_unique<PrimitiveStream<P>>(std::move(r.primitives));
          }
          return std::nullopt;
        },
        geometry_.record());
    // Set only when the record has primitives; for other records each call finds none again.
    if (stream) elements_taken_ = true;
    return stream;
  }

  std::optional<ItemStreamPtr<PropertyValueItem>> take_property(std::size_t index) override {
    auto& props = geometry_.common().properties;
    if (index >= props.size() || property_taken_[index]) return std::nullopt;
    // Only the values are moved out. The property itself stays in the list, so the indices of the
    // others do not shift.
    property_taken_[index] = true;
    return std::make_unique<ContainerStream>(std::move(props[index].values));
  }

  std::optional<ItemStreamPtr<std::optional<double>>> take_elevation_source() override {
    auto* grid = geometry_.get_if<RegularGrid>();
    if (grid == nullptr || !grid->elevation) return std::nullopt;
    auto values = std::move(*grid->elevation);
    // The reset takes the place of a taken flag: a second call finds no elevation and returns
    // nothing.
    grid->elevation.reset();
    return std::make_unique<ElevationStream>(std::move(values));
  }

  // Region flags are returned in one piece rather than as a stream. Geometries other than regular
  // grids and s-grids give an empty optional, not an error.
  kyr_helper::Result<std::optional<RegionFlags>> collect_region_flag_data() override {
    if (auto* grid = geometry_.get_if<RegularGrid>()) return regular_grid_take_region_flags(*grid);
    if (auto* s = geometry_.get_if<SGrid>()) return s->take_region_flags();
    return std::optional<RegionFlags>{};
  }

  // Streams single bytes, not words. The reader needs node_flags_esize from the header to group
  // them into elements, one per node.
  std::optional<ItemStreamPtr<std::uint8_t>> take_node_flags() override {
    auto* s = geometry_.get_if<SGrid>();
    if (s == nullptr) return std::nullopt;
    auto flags = s->take_node_flags();
    if (!flags) return std::nullopt;
    return std::make_unique<VectorItemStream<std::uint8_t>>(std::move(flags->second));
  }

  std::optional<ItemStreamPtr<FullSplitNode>> take_split_nodes() override {
    auto* s = geometry_.get_if<SGrid>();
    if (s == nullptr || split_nodes_taken_) return std::nullopt;
    // Set before the entries are looked at, so a grid without split nodes counts as taken as well.
    split_nodes_taken_ = true;
    auto nodes = s->take_split_nodes();
    if (!nodes) return std::nullopt;
    return std::make_unique<VectorItemStream<FullSplitNode>>(std::move(*nodes));
  }

  std::optional<ItemStreamPtr<CellFace>> take_faces(std::size_t index) override {
    auto* s = geometry_.get_if<SGrid>();
    if (s == nullptr || index >= s->split_faces.size() || faces_taken_[index]) return std::nullopt;
    faces_taken_[index] = true;
    FaceSet& set = s->split_faces[index];
    std::vector<CellFace> faces;
    faces.reserve(set.len());
    // Pairs the two parallel arrays of the set into cell and face items. The emptied set stays in
    // split_faces, which keeps the later indices and faces_taken_ in line.
    for (std::size_t i = 0; i < set.len(); ++i) faces.push_back({set.cells[i], set.faces[i]});
    set.cells = {};
    set.faces = {};
    return std::make_unique<VectorItemStream<CellFace>>(std::move(faces));
  }

private:
  BufferedGeometry geometry_;
  StreamedGeometryHeader header_;
  std::vector<bool> property_taken_;
  std::vector<bool> faces_taken_;
  bool points_taken_ = false;
  bool elements_taken_ = false;
  bool split_nodes_taken_ = false;
};

} // namespace

// A geometry made of parts has no single record to stream, so passing one is a caller's mistake
// and panics. Callers walk the parts and stream each by itself.
std::unique_ptr<StreamedGeometry> stream_buffered_geometry(BufferedGeometry geometry) {
  if (geometry.is_subdivided()) kyr_helper::panic("a geometry made of parts is streamed part by part");
  return std::make_unique<BufferedStreamedGeometry>(std::move(geometry));
}

// ContainerStream is private to this namespace, so this function is the way to its block access.
// An empty result means either that the stream is of another kind or that it has no slots left or
// max was 0; a caller that must tell these apart can fall back to next.
std::optional<PropertySlots> next_property_slots(ItemStream<PropertyValueItem>& stream, std::size_t max) {
  auto* container = dynamic_cast<ContainerStream*>(&stream);
  if (container == nullptr) return std::nullopt;
  return container->take(max);
}

PropertyValueItem property_value_item(const PropertyValues& values, std::size_t index) {
  using V = PropertyValueType;
// Selects the variant alternative by the numeric value of the tag, not by its type. The
// alternatives of PropertyValueItem must therefore stand in the same order as the values of
// PropertyValueType.
#define KYR_ITEM_CASE_(tag)                                                                                   \
  case V::tag:                                                                                                 \
    return PropertyValueItem(std::in_place_index<static_cast<std::size_t>(V::tag)>,                           \
                             values.as<V::tag>().get_owned(index));
  switch (values.type()) {
    KYR_ITEM_CASE_(Int64)
    KYR_ITEM_CASE_(Float64)
    KYR_ITEM_CASE_(Float32)
    KYR_ITEM_CASE_(Bool)
    KYR_ITEM_CASE_(String)
    KYR_ITEM_CASE_(VecInt64)
    KYR_ITEM_CASE_(VecFloat64)
    KYR_ITEM_CASE_(VecFloat32)
    KYR_ITEM_CASE_(VecBool)
    KYR_ITEM_CASE_(Timestamp)
  }
#undef KYR_ITEM_CASE_
  kyr_helper::panic("unknown property value type");
}

// An attribute that is not set gives no text at all, which differs from a string attribute that
// holds an empty text.
std::optional<std::string> attribute_value_text(const ObjectAttributeValue& value) {
  using Tag = ObjectAttributeValue::Tag;
  switch (value.tag()) {
  case Tag::NotSet: return std::nullopt;
  case Tag::Integer: return fmt::format("{}", std::get<std::int64_t>(value.value));
  case Tag::Float: return kyr_helper::shortest_fixed_text(std::get<double>(value.value));
  case Tag::String: return std::get<std::string>(value.value);
  case Tag::Bool: return std::string(std::get<bool>(value.value) ? "true" : "false");
  case Tag::Color: {
    const Color& c = std::get<Color>(value.value);
    return fmt::format("{}/{}/{}/{}", kyr_helper::shortest_fixed_text(c.r), kyr_helper::shortest_fixed_text(c.g),
                       kyr_helper::shortest_fixed_text(c.b), kyr_helper::shortest_fixed_text(c.a));
  }
  case Tag::TimeStamp: {
    const DateTime& t = std::get<DateTime>(value.value);
    if (t.nanos == 0) return fmt::format("timestamp: {}s", t.seconds);
    // Padding to nine digits keeps the leading zeros that give the fraction its size: 5000000
    // nanoseconds become 005000000 and then 005, so 12 seconds print as 12.005s. The zero case has
    // returned above, so the trimming stops at a nonzero digit.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    return fmt::format("timestamp: {}.{}s", t.seconds, frac);
  }
  }
  return std::nullopt;
}

} // namespace kyr_geometry
