#pragma once
// The upload of one parsed file as a collection on its own stream: `open_collection` opens the
// stream and sends the collection header; the adders open parts (each sends its header at once
// and stays in the collection's part list); `flush` finishes the parts in opening order and
// closes the collection with its footer. One template over the three streams; what the hull
// stream cannot carry is refused at compile time (no SEG-Y adders) or by the buffers.
//
// A collection dropped without its flush, or whose flush fails, abandons its stream: the call
// is cancelled rather than ended, so the server never stores a partial feature.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/grids.hpp"
#include "kyr_network/sending_geometry/mesh_sender.hpp"
#include "kyr_network/sending_geometry/points.hpp"
#include "kyr_network/sending_geometry/upload_headers.hpp"
#include "kyr_network/sending_geometry/upload_stream.hpp"

namespace kyr_network::sending_geometry {

inline constexpr std::string_view kCollectionTarget = "kyr_network::sending_geometry::collection";
inline constexpr std::string_view kWrongFlagSize = "Wrong size of flag data";
inline constexpr std::string_view kAlignmentMismatch =
    "Expected SGrid property alignment does not match property alignments.";

/// Geometry type codes of headers.
namespace feature_type {
inline constexpr std::int32_t kPointSet = 0, kTin = 1, kMultiLine = 2, kTetrahedral = 3,
                              kVoxet = 4, kSubdividedGeometry = 5, kSGrid = 6, kProfile = 7,
                              kElevationGrid = 8, kSegy2d = 9, kSegy3d = 10;
}

/// Flag bytes per s-grid node.
inline constexpr std::size_t kNodeFlagBytes = 4;

/// One split face of an s-grid: its name, length and sidedness, carried into the header.
struct SplitFace {
  std::string face_name;
  std::uint64_t len = 0;
  bool sided = false;
};

/// The description of an s-grid part.
struct SGridDescription {
  kyr_geometry::GridBound bounds;
  std::optional<kyr_geometry::RegionFlags> region_flags;
  bool node_flags = false;
  std::vector<SplitFace> split_faces;
  /// The geometry model's alignment byte: 0 cells, 1 points.
  std::uint8_t property_alignment = 0;
};

/// The wire alignment of the geometry model's s-grid alignment byte (0 cells, 1 points).
inline std::int32_t sgrid_wire_alignment(std::uint8_t model) {
  return model == 0 ? PropertyAlignment_CellAligned : PropertyAlignment_PointAligned;
}

/// Node and cell counts of a grid part, for the value-count check of its properties. A regular
/// grid holds one value per point of its index box, whichever alignment its properties carry (the
/// grid algorithms treat those points as cells, surfaces as vertices); an s-grid's box counts
/// nodes (cells are one fewer). A count that does not fit 64 bits is left unchecked.
inline ElementCounts grid_element_counts(const kyr_geometry::GridBound& bounds, bool regular_grid) {
  const auto extent = kyr_geometry::grid_bounds_extent(bounds);
  auto product = [](std::array<std::uint64_t, 3> n) -> std::optional<std::uint64_t> {
    std::uint64_t total = 1;
    for (auto x : n)
      if (__builtin_mul_overflow(total, x, &total)) return std::nullopt;
    return total;
  };
  if (regular_grid) {
    const auto points = product(extent);
    return ElementCounts{points, points};
  }
  std::array<std::uint64_t, 3> cells{};
  for (std::size_t i = 0; i < 3; ++i) cells[i] = extent[i] == 0 ? 0 : extent[i] - 1;
  return ElementCounts{product(extent), product(cells)};
}

/// A regular grid part: its sender and its node and cell counts (absent when unknown).
template <UploadStreamKind S>
struct GridPart {
  grids::GridSender<S> sender;
  ElementCounts counts;

  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> h) {
    return sender.push_elevation(h);
  }
  PropertyPushTarget& property(std::size_t i) { return sender.property(i); }
  kyr_helper::Status flush() && { return std::move(sender).flush(counts); }
};

/// An s-grid part: its sender with the split faces by name and the node-flag check.
template <UploadStreamKind S>
class SGridPart {
public:
  SGridPart(grids::SGridSender<S> sender, std::vector<SplitFace> split_faces, ElementCounts counts = {})
      : sender_(std::move(sender)), split_faces_(std::move(split_faces)), counts_(counts) {}

  grids::SGridSender<S>& sender() noexcept { return sender_; }
  const std::vector<SplitFace>& split_faces() const noexcept { return split_faces_; }

  /// The number of the first split face with this name. A name the s-grid did not declare is an
  /// error: its cell faces have no place in the header's split-face list.
  kyr_helper::Result<std::uint64_t> split_face_number(std::string_view name) const {
    for (std::size_t i = 0; i < split_faces_.size(); ++i) {
      if (split_faces_[i].face_name == name) return i;
    }
    return kyr_helper::fail_message(
        "Split face '" + std::string(name) + "' is not one of the s-grid's split faces");
  }
  /// A split node: its vertex index and its running number.
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> push_split_node(
      const kyr_geometry::FullSplitNode& node) {
    KYR_TRY(std::uint64_t number, sender_.push_split_node(node));
    return std::pair{node.vertex_index, number};
  }
  /// One cell face of a split face; a face number without a split face is an error.
  kyr_helper::Result<std::uint64_t> push_cell_face(std::uint64_t face_number,
                                                   std::uint64_t cell_index,
                                                   std::uint8_t orientation) {
    return sender_.push_cell_face(face_number, cell_index, orientation);
  }
  /// The flag bytes of one node: nothing when the s-grid keeps no node flags, "Wrong size of
  /// flag data" (nothing pushed) for other than 4 bytes, else the number of the last byte.
  kyr_helper::Result<std::optional<std::uint64_t>> push_node_flags(
      std::span<const std::uint8_t> bytes) {
    auto* buffer = sender_.node_flags();
    if (buffer == nullptr) return std::optional<std::uint64_t>{};
    if (bytes.size() != kNodeFlagBytes) return kyr_helper::fail_message(std::string(kWrongFlagSize));
    std::uint64_t last = 0;
    for (std::uint8_t b : bytes) {
      KYR_TRY(last, buffer->push_element(b));
    }
    return std::optional<std::uint64_t>(last);
  }
  kyr_helper::Status flush() && { return std::move(sender_).flush(counts_); }

private:
  grids::SGridSender<S> sender_;
  std::vector<SplitFace> split_faces_;
  ElementCounts counts_;
};

/// The kind of a collection part: the geometry model's kind (every kind but Profile occurs).
using PartKind = kyr_geometry::GeometryKind;

/// One part's sender; its kind (several kinds share one sender) is the collection's
/// `part_kind` of the same index.
template <UploadStreamKind S>
using CollectionPart =
    std::variant<points::PointSetSender<S>, mesh::MeshSender<S, kyr_geometry::Triangle>,
                 mesh::MeshSender<S, kyr_geometry::Segment>,
                 mesh::MeshSender<S, kyr_geometry::Tetrahedron>, GridPart<S>, SGridPart<S>>;

/// Flushes one part through its sender (the part's sender is consumed).
template <UploadStreamKind S>
kyr_helper::Status flush_part(CollectionPart<S>& part) {
  return std::visit([](auto& p) { return std::move(p).flush(); }, part);
}

/// Whether two values are the same to the bit (values of trivially copyable types compared as
/// their bytes, so that 0.0 and -0.0 differ and a NaN is not itself: never the same where their
/// encodings could differ), texts and other values by their equality.
template <typename T>
bool same_bits(const T& a, const T& b) {
  if constexpr (std::is_empty_v<T>) return true;
  else if constexpr (std::is_trivially_copyable_v<T>) return std::memcmp(&a, &b, sizeof(T)) == 0;
  else return a == b;
}
template <typename... A>
bool same_bits(const std::variant<A...>& a, const std::variant<A...>& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& x) { return same_bits(x, *std::get_if<std::decay_t<decltype(x)>>(&b)); }, a);
}

/// Whether two part metadata make the same header (see CollectionSender::send_part_header).
inline bool same_metadata(const UploadMetadata& a, const UploadMetadata& b) {
  if (a.name != b.name || a.temporal_z_axis != b.temporal_z_axis || !same_bits(a.origin, b.origin) ||
      a.attributes.size() != b.attributes.size())
    return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    const auto& [ka, va] = a.attributes[i];
    const auto& [kb, vb] = b.attributes[i];
    if (!same_bits(ka.value, kb.value) || !same_bits(va.value, vb.value)) return false;
  }
  return true;
}
inline bool same_entries(std::span<const PropertyIdEntry> a, std::span<const PropertyIdEntry> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PropertyIdEntry& x, const PropertyIdEntry& y) {
    return x.description.name == y.description.name && x.description.value_type == y.description.value_type &&
           x.description.alignment == y.description.alignment && x.description.upload == y.description.upload &&
           x.feature_property_id == y.feature_property_id;
  });
}

template <UploadStreamKind S>
class CollectionSender {
public:
  using Traits = UploadTraits<S>;
  using Params = typename Traits::Params;

  CollectionSender(CollectionSender&& other) noexcept
      : pool_(std::move(other.pool_)), item_(std::move(other.item_)),
        last_header_(std::move(other.last_header_)),
        parts_(std::move(other.parts_)), kinds_(std::move(other.kinds_)),
        metadata_(std::move(other.metadata_)), defaults_(std::move(other.defaults_)),
        sink_(std::move(other.sink_)), id_(other.id_), abandon_(std::move(other.abandon_)),
        finished_(std::exchange(other.finished_, true)) {}
  CollectionSender& operator=(CollectionSender&&) = delete;
  CollectionSender(const CollectionSender&) = delete;
  CollectionSender& operator=(const CollectionSender&) = delete;
  /// Dropped without its flush: the stream is abandoned and its call cancelled.
  ~CollectionSender() {
    if (!finished_) abandon_.request_stop();
  }

  /// Sends the collection header on a freshly opened stream and yields the collection.
  static kyr_helper::Result<CollectionSender> new_with_existing_sink(
      PropertyIdPool pool, Params item, std::optional<UploadMetadata> metadata,
      std::vector<PropertyIdEntry> defaults, OpenStream<S> stream, std::int32_t feature_type) {
    kyr_helper::tracing::Span span(kCollectionTarget, "new_with_existing_sink");
    CollectionSender c(std::move(pool), std::move(item), std::move(metadata), std::move(defaults),
                       std::move(stream));
    HeaderInput in{.metadata = c.metadata_ ? &*c.metadata_ : nullptr,
                   .feature_type = feature_type,
                   .properties = c.defaults_,
                   .grid_extras = nullptr,
                   .id = c.id_,
                   .belongs_to = std::nullopt};
    KYR_TRY(auto header, Traits::header(c.item_, in));
    KYR_TRY_VOID(send_header<S>(c.sink_, std::move(header)));
    return c;
  }

  const GeometryId& id() const noexcept { return id_; }
  std::size_t part_count() const noexcept { return parts_.size(); }
  PartKind part_kind(std::size_t i) const { return kinds_.at(i); }
  CollectionPart<S>& part(std::size_t i) { return parts_.at(i); }
  const std::vector<PropertyIdEntry>& default_properties() const noexcept { return defaults_; }
  /// The metadata; a reader may rename the collection between two adders.
  UploadMetadata& metadata() { return *metadata_; }

  // ---- adders -------------------------------------------------------------------------------

  kyr_helper::Result<points::PointSetSender<S>*> create_pointset(
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_pointset");
    Opening o = open_part(std::move(attributes), std::move(properties), feature_type::kPointSet);
    const auto descriptions = property_descriptions(o.entries);
    KYR_TRY(const GeometryId geometry_id, send_part_header(o, feature_type::kPointSet, descriptions));
    return &register_part(PartKind::PointSet, points::PointSetSender<S>(sink_, geometry_id, descriptions));
  }

  kyr_helper::Result<mesh::MeshSender<S, kyr_geometry::Triangle>*> create_tin(
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_tin");
    return add_mesh<kyr_geometry::Triangle>(PartKind::Tin, feature_type::kTin,
                                               std::move(attributes), std::move(properties));
  }
  kyr_helper::Result<mesh::MeshSender<S, kyr_geometry::Segment>*> create_multi_line(
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_multi_line");
    return add_mesh<kyr_geometry::Segment>(PartKind::MultiLine, feature_type::kMultiLine,
                                              std::move(attributes), std::move(properties));
  }
  kyr_helper::Result<mesh::MeshSender<S, kyr_geometry::Tetrahedron>*> create_tetrahedral(
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_tetrahedral");
    return add_mesh<kyr_geometry::Tetrahedron>(PartKind::Tetrahedral, feature_type::kTetrahedral,
                                                  std::move(attributes), std::move(properties));
  }
  kyr_helper::Result<mesh::MeshSender<S, kyr_geometry::Segment>*> create_segy_2d(
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties)
    requires(!S::kIsHull)
  {
    return add_mesh<kyr_geometry::Segment>(PartKind::Segy2D, feature_type::kSegy2d,
                                              std::move(attributes), std::move(properties));
  }

  kyr_helper::Result<GridPart<S>*> create_voxet(
      const kyr_geometry::GridBound& bounds, const kyr_geometry::GridOrientation& orientation,
      std::optional<kyr_geometry::RegionFlags> region_flags, bool with_elevation,
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_voxet");
    return add_grid(PartKind::Voxet, feature_type::kVoxet, bounds, orientation,
                       std::move(region_flags), with_elevation, std::move(attributes),
                       std::move(properties));
  }
  kyr_helper::Result<GridPart<S>*> create_elevation_grid(
      const kyr_geometry::GridBound& bounds, const kyr_geometry::GridOrientation& orientation,
      std::optional<kyr_geometry::RegionFlags> region_flags, bool with_elevation,
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    return add_grid(PartKind::ElevationGrid, feature_type::kElevationGrid, bounds, orientation,
                       std::move(region_flags), with_elevation, std::move(attributes),
                       std::move(properties));
  }
  kyr_helper::Result<GridPart<S>*> create_segy_3d(
      const kyr_geometry::GridBound& bounds, const kyr_geometry::GridOrientation& orientation,
      std::optional<kyr_geometry::RegionFlags> region_flags, kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties)
    requires(!S::kIsHull)
  {
    return add_grid(PartKind::Segy3D, feature_type::kSegy3d, bounds, orientation,
                       std::move(region_flags), false, std::move(attributes),
                       std::move(properties));
  }

  /// An s-grid part. Every property must have the s-grid's alignment; a mismatch fails before
  /// the header is sent, so the stream never carries a header without its part.
  kyr_helper::Result<SGridPart<S>*> create_sgrid(
      SGridDescription description, kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    kyr_helper::tracing::Span span(kCollectionTarget, "create_sgrid");
    Opening o = open_part(std::move(attributes), std::move(properties), feature_type::kSGrid);
    const std::int32_t wire = sgrid_wire_alignment(description.property_alignment);
    for (const auto& e : o.entries) {
      if ((static_cast<std::int32_t>(e.description.alignment) & 1) != wire) {
        return kyr_helper::fail_message(std::string(kAlignmentMismatch));
      }
    }
    KYR_TRY(::GridExtras extras, grids::grid_extras(description.bounds, {},
                                                    description.region_flags, false));
    extras.clear_orientation();
    extras.set_node_flags_esize(description.node_flags ? kNodeFlagBytes : 0);
    extras.set_sgrid_prop_alignment(static_cast<::PropertyAlignment>(wire));
    for (const auto& f : description.split_faces) {
      auto* h = extras.add_split_faces_metadata();
      h->set_face_name(f.face_name);
      h->set_len(f.len);
      h->set_sided(f.sided);
    }
    o.maker.set_grid_extras(&extras);
    const auto descriptions = property_descriptions(o.entries);
    HeaderContext context{.geometry_id = new_geometry_id(), .parent_id = id_,
                          .properties = descriptions, .header_number = std::nullopt,
                          .grid_extras = nullptr};
    KYR_TRY(auto header, make_stamped_header(o.maker, context));
    KYR_TRY_VOID(send_header<S>(sink_, std::move(header)));
    grids::SGridSender<S> sender(sink_, context.geometry_id, descriptions,
                                 description.split_faces.size(), description.node_flags,
                                 std::move(description.region_flags));
    return &register_part(PartKind::SGrid,
                             SGridPart<S>(std::move(sender), std::move(description.split_faces),
                                          // Split nodes add vertices: point-aligned values are
                                          // counted against the points pushed.
                                          ElementCounts{std::nullopt,
                                                        grid_element_counts(description.bounds, false).cells}));
  }

  // ---- flush --------------------------------------------------------------------------------

  /// Flushes the parts in opening order, then sends the collection footer. A part that fails
  /// ends the flush with its failure; the rest is released unsent and the call is cancelled.
  kyr_helper::Status flush() && {
    CollectionSender self(std::move(*this));
    kyr_helper::tracing::Span span(kCollectionTarget, "flush");
    std::deque<CollectionPart<S>> parts = std::move(self.parts_);
    while (!parts.empty()) {
      kyr_helper::Status flushed = flush_part<S>(parts.front());
      if (!flushed) return flushed;
      parts.pop_front(); // a flushed part is released at once
    }
    KYR_TRY_VOID(send_footer<S>(self.sink_, self.id_));
    self.finished_ = true;
    self.sink_.release();
    return {};
  }

private:
  CollectionSender(PropertyIdPool pool, Params item, std::optional<UploadMetadata> metadata,
                   std::vector<PropertyIdEntry> defaults, OpenStream<S> stream)
      : pool_(std::move(pool)), item_(std::move(item)),
        metadata_(metadata ? std::move(metadata) : std::optional<UploadMetadata>(UploadMetadata{})),
        defaults_(std::move(defaults)), sink_(std::move(stream.sink)), id_(new_geometry_id()),
        abandon_(std::move(stream.abandon)) {}

  // What every part opening prepares: the part's metadata, its property entries and the header
  // maker over them. Held in place (the maker refers to the other members).
  struct Opening {
    std::optional<UploadMetadata> metadata;
    std::vector<PropertyIdEntry> entries;
    PartHeaderMaker<S> maker;
    Opening(const Params& item, std::optional<UploadMetadata> m, std::vector<PropertyIdEntry> e,
            std::int32_t feature_type)
        : metadata(std::move(m)), entries(std::move(e)),
          maker(item, metadata, feature_type, entries) {}
    Opening(const Opening&) = delete;
  };

  Opening open_part(kyr_geometry::AttributeList attributes,
                    std::optional<std::vector<PropertyDescription>> properties,
                    std::int32_t feature_type) {
    UploadMetadata m{metadata_->name,
                     kyr_geometry::attributes_merge(std::move(attributes), metadata_->attributes),
                     metadata_->origin, metadata_->temporal_z_axis};
    std::vector<PropertyIdEntry> entries;
    if (!properties) {
      entries = defaults_;
    } else {
      entries.reserve(properties->size());
      for (auto& d : *properties) {
        std::optional<std::int64_t> id;
        if constexpr (Traits::kDrawsPropertyIds) id = pool_.next();
        entries.push_back(PropertyIdEntry{std::move(d), id});
      }
    }
    return Opening(item_, std::move(m), std::move(entries), feature_type);
  }

  template <typename P>
  kyr_helper::Result<mesh::MeshSender<S, P>*> add_mesh(
      PartKind kind, std::int32_t type, kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    const bool line = std::is_same_v<P, kyr_geometry::Segment>;
    if (line) KYR_DEBUG(kCollectionTarget, "Sending attributes attrs={}", kyr_helper::debug_text(attributes));
    Opening o = open_part(std::move(attributes), std::move(properties), type);
    if (line) {
      KYR_DEBUG(kCollectionTarget, "Metadata metadata=({:?}, {}, {}, {})", o.metadata->name,
                kyr_helper::debug_text(o.metadata->origin),
                kyr_helper::debug_text(o.metadata->attributes), o.metadata->temporal_z_axis);
    }
    const auto descriptions = property_descriptions(o.entries);
    KYR_TRY(const GeometryId geometry_id, send_part_header(o, type, descriptions));
    return &register_part(kind, mesh::MeshSender<S, P>(sink_, geometry_id, descriptions));
  }

  kyr_helper::Result<GridPart<S>*> add_grid(
      PartKind kind, std::int32_t type, const kyr_geometry::GridBound& bounds,
      const kyr_geometry::GridOrientation& orientation,
      std::optional<kyr_geometry::RegionFlags> region_flags, bool with_elevation,
      kyr_geometry::AttributeList attributes,
      std::optional<std::vector<PropertyDescription>> properties) {
    Opening o = open_part(std::move(attributes), std::move(properties), type);
    auto slot = with_elevation ? ElevationSlot<S>::requested() : ElevationSlot<S>::none();
    KYR_TRY(auto sender, grids::new_with_existing_sink<S>(
                             o.maker, type, property_descriptions(o.entries), bounds, orientation,
                             std::move(region_flags), std::move(slot), sink_, id_));
    return &register_part(kind, GridPart<S>{std::move(sender), grid_element_counts(bounds, true)});
  }

  /// Sends the header of a new point set or mesh part with a new geometry id, and gives the id.
  /// Parts whose headers differ only in their ids (the same metadata, type and properties: the
  /// many parts of one reader) send copies of the first one's encoded bytes with their own ids;
  /// the others build theirs.
  kyr_helper::Result<GeometryId> send_part_header(Opening& o, std::int32_t type,
                                                  std::span<const PropertyDescription> descriptions) {
    const GeometryId geometry_id = new_geometry_id();
    if (!last_header_ || !last_header_->made_of(*o.metadata, type, o.entries)) {
      last_header_.reset();
      HeaderContext context{.geometry_id = geometry_id, .parent_id = id_, .properties = descriptions,
                            .header_number = std::nullopt, .grid_extras = nullptr};
      KYR_TRY(auto header, make_stamped_header(o.maker, context));
      auto made = HeaderTemplate::of(header, geometry_id);
      if (!made) {
        KYR_TRY_VOID(send_header<S>(sink_, std::move(header)));
        return geometry_id;
      }
      last_header_.emplace(PartHeader{std::move(*o.metadata), type, std::move(o.entries), std::move(*made)});
    }
    KYR_TRY_VOID(send_encoded_header<S>(sink_, last_header_->header, geometry_id));
    return geometry_id;
  }

  template <typename T>
  std::decay_t<T>& register_part(PartKind kind, T&& sender) {
    parts_.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(sender));
    kinds_.push_back(kind);
    auto* added = std::get_if<std::decay_t<T>>(&parts_.back());
    if (added == nullptr) kyr_helper::panic("the part just added is of another kind");
    return *added;
  }

  // What the last part header sent as a template was made of.
  struct PartHeader {
    UploadMetadata metadata;
    std::int32_t type = 0;
    std::vector<PropertyIdEntry> entries;
    HeaderTemplate header;
    bool made_of(const UploadMetadata& m, std::int32_t t, std::span<const PropertyIdEntry> e) const {
      return t == type && same_metadata(m, metadata) && same_entries(e, entries);
    }
  };

  PropertyIdPool pool_;
  Params item_;
  std::optional<PartHeader> last_header_;
  std::deque<CollectionPart<S>> parts_; // grows without moving the parts it holds
  std::vector<PartKind> kinds_;
  std::optional<UploadMetadata> metadata_;
  std::vector<PropertyIdEntry> defaults_;
  StreamSender<S> sink_;
  GeometryId id_{};
  std::stop_source abandon_{std::nostopstate};
  bool finished_ = false;
};

/// Opens a collection on a sender: a new stream, the default property list (ids drawn from the
/// pool on the create and update streams), the collection header. The geometry type is
/// SubdividedGeometry (5) or Profile (7).
template <UploadStreamKind S>
kyr_helper::Result<CollectionSender<S>> open_collection(
    GeometrySender<S>& sender, std::optional<UploadMetadata> metadata,
    std::vector<PropertyDescription> properties,
    std::int32_t feature_type = feature_type::kSubdividedGeometry) {
  KYR_TRY(OpenStream<S> stream, sender.open_stream());
  std::vector<PropertyIdEntry> defaults;
  defaults.reserve(properties.size());
  for (auto& d : properties) {
    std::optional<std::int64_t> id;
    if constexpr (UploadTraits<S>::kDrawsPropertyIds) id = sender.next_property_id();
    defaults.push_back(PropertyIdEntry{std::move(d), id});
  }
  return CollectionSender<S>::new_with_existing_sink(sender.pool(), sender.params(),
                                                     std::move(metadata), std::move(defaults),
                                                     std::move(stream), feature_type);
}

} // namespace kyr_network::sending_geometry
