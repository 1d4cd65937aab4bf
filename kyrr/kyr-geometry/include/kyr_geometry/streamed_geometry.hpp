#pragma once
// One geometry read as streams: what a writer knows before the data (kind, name, attributes,
// property definitions, grid placement) and one pull stream per part of the data (vertices,
// elements, each property's values, elevations, flags, split nodes, faces). A geometry still
// arriving from a download is written while it arrives; a geometry held in memory gives the same
// items from its lists. Each stream can be taken once; a second take gives none.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grid_extras.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/property_streaming.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// A pull stream: the next item, an error item, or nullopt at the end.
template <typename T>
class ItemStream {
public:
  virtual ~ItemStream() = default;
  virtual std::optional<kyr_helper::Result<T>> next() = 0;
};

template <typename T>
using ItemStreamPtr = std::unique_ptr<ItemStream<T>>;

/// One optional property value of any value type; the variant index is the value-type tag.
using PropertyValueItem =
    std::variant<std::optional<std::int64_t>, std::optional<double>, std::optional<float>, std::optional<bool>,
                 std::optional<std::string>, std::optional<std::vector<std::int64_t>>,
                 std::optional<std::vector<double>>, std::optional<std::vector<float>>,
                 std::optional<std::vector<bool>>, std::optional<DateTime>>;
static_assert(std::variant_size_v<PropertyValueItem> == kPropertyValueTypeCount);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PropertyValueType::Timestamp),
                                                        PropertyValueItem>,
                             std::optional<DateTime>>);

/// The vertex indices of one element: 2 (segment), 3 (triangle) or 4 (tetrahedron) are used.
struct ElementIndices {
  std::array<std::uint64_t, 4> v{};
  std::uint8_t count = 0;
  friend bool operator==(const ElementIndices&, const ElementIndices&) = default;
};

/// A cell face of an s-grid face set: the cell index and the face code 0 to 5.
struct CellFace {
  std::uint64_t cell = 0;
  std::uint8_t face = 0;
  friend bool operator==(const CellFace&, const CellFace&) = default;
};

/// What is known of a streamed geometry before its data.
struct StreamedGeometryHeader {
  /// One of the nine single kinds (never Profile or Collection).
  GeometryTag tag = GeometryTag::PointSet;
  std::string name;
  AttributeList attributes;
  Point origin;
  bool temporal_z_axis = false;
  std::vector<PropertyDefinition> properties;
  /// Regular grids (cells) and s-grids (nodes).
  GridBound bounds;
  /// Regular grids.
  GridOrientation orientation;
  bool has_elevation = false;
  /// Regular grids and s-grids.
  std::optional<RegionFlagsHeader> region_flags;
  /// S-grids: SGRID_CELL_PROPERTIES or SGRID_NODE_PROPERTIES.
  std::uint8_t prop_alignment = 0;
  /// S-grids: bytes of node flags per node, when the s-grid has node flags.
  std::optional<std::uint64_t> node_flags_esize;
  std::vector<SplitFaceHeader> face_sets;
};

/// A single geometry read as streams.
class StreamedGeometry {
public:
  virtual ~StreamedGeometry() = default;
  virtual const StreamedGeometryHeader& header() const = 0;

  /// Vertices, points or s-grid node positions.
  virtual std::optional<ItemStreamPtr<Point>> take_points() = 0;
  /// Elements of a mesh kind.
  virtual std::optional<ItemStreamPtr<ElementIndices>> take_elements() = 0;
  /// The values of property `index` (in header order), of its declared type.
  virtual std::optional<ItemStreamPtr<PropertyValueItem>> take_property(std::size_t index) = 0;
  /// Takes the elevations out of a regular grid with elevation: one optional height per node;
  /// none for other grids or when taken already.
  virtual std::optional<ItemStreamPtr<std::optional<double>>> take_elevation_source() = 0;
  /// Takes the region flags out of a grid or s-grid with all their bytes (collected until the
  /// download's flag channel closes); none without region flags or when taken.
  virtual kyr_helper::Result<std::optional<RegionFlags>> collect_region_flag_data() = 0;
  /// S-grid node flag bytes.
  virtual std::optional<ItemStreamPtr<std::uint8_t>> take_node_flags() = 0;
  /// S-grid split nodes.
  virtual std::optional<ItemStreamPtr<FullSplitNode>> take_split_nodes() = 0;
  /// The faces of face set `index` (in header order).
  virtual std::optional<ItemStreamPtr<CellFace>> take_faces(std::size_t index) = 0;
};

/// A single geometry held in memory as a streamed geometry (the streams give its lists in
/// order). Profiles and collections are a contract violation: their parts are streamed one by one.
std::unique_ptr<StreamedGeometry> stream_buffered_geometry(BufferedGeometry geometry);

/// A stream over a list of items (moved out one by one).
template <typename T>
class VectorItemStream final : public ItemStream<T> {
public:
  explicit VectorItemStream(std::vector<T> items) : items_(std::move(items)) {}
  std::optional<kyr_helper::Result<T>> next() override {
    if (pos_ >= items_.size()) return std::nullopt;
    return kyr_helper::Result<T>(std::move(items_[pos_++]));
  }
  /// The next items, up to `max`, taken at once (none at the end); valid while the stream lives.
  std::optional<std::span<const T>> take(std::size_t max) {
    const std::size_t n = std::min(max, items_.size() - pos_);
    if (n == 0) return std::nullopt;
    const std::span<const T> out(items_.data() + pos_, n);
    pos_ += n;
    return out;
  }

private:
  std::vector<T> items_;
  std::size_t pos_ = 0;
};

/// The next items of a stream, up to `max` of them, taken at once when the stream gives the items
/// of a list held in memory (valid while the stream lives); none (the stream left as it was) for
/// other streams, or at the end.
template <typename T>
std::optional<std::span<const T>> next_listed_items(ItemStream<T>& stream, std::size_t max) {
  auto* listed = dynamic_cast<VectorItemStream<T>*>(&stream);
  if (listed == nullptr) return std::nullopt;
  return listed->take(max);
}

/// Slots [first, first + count) of a property container.
struct PropertySlots {
  const PropertyValues* values = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
};

/// The next values of a property stream, up to `max` of them, as slots of the container it reads,
/// taken from the stream at once: for writers that copy values in blocks instead of item by item.
/// None (and the stream left as it was) when the stream does not read a container held in memory,
/// or at its end; the stream's next() then gives what is left.
std::optional<PropertySlots> next_property_slots(ItemStream<PropertyValueItem>& stream, std::size_t max);

/// The value of a slot of a container as an item of its type.
PropertyValueItem property_value_item(const PropertyValues& values, std::size_t index);

/// The text form of an attribute value: none for NotSet; integers in decimal; floats in their
/// shortest round-trip form; texts as stored; "true"/"false"; a colour as red, green, blue and
/// alpha (shortest 32-bit texts) joined by "/"; a time stamp as "timestamp: " followed by the
/// seconds since 1970 and "s".
std::optional<std::string> attribute_value_text(const ObjectAttributeValue& value);

} // namespace kyr_geometry
