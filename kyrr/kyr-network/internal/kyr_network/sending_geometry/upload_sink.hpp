/*
 * Turns the calls of a geometry sink into parts of an upload collection and moves their data to
 * the part that is open. The order is begin_geometry, then begin_part, pushes and end_part for
 * each part, then end_geometry; push_geometry walks a complete record through the same steps.
 * Calls out of that order panic, while data that does not suit the open part comes back as an
 * error. Pushes find their part through current(), which first sends an s-grid header that is
 * still waiting, so the moment of the first push matters. Values are dispatched from their runtime
 * type to a typed push by the templates in detail.
 */
#pragma once
// The upload implementation of the geometry sink: what a reader pushes goes straight into the
// collection sender of one of the three streams. A geometry becomes one collection (a single
// geometry is its only part); `end_geometry` flushes it. A sink dropped with a geometry still
// open abandons the upload, so the call is cancelled.
//
// An s-grid names its split faces while it is being filled (face_set_index) but its header lists
// them: its header is sent when the first data of the part arrives (or when the part ends). A
// split face named after that is an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/property_streaming.hpp"
#include "kyr_network/geometry_upload.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/sending_geometry/collection_sender.hpp"
#include "kyr_network/sending_geometry/upload_stream.hpp"

namespace kyr_network::sending_geometry {

/// A property of the geometry model as the senders declare it.
inline PropertyDescription property_description(const kyr_geometry::GeometryProperty& p) {
  return PropertyDescription{p.name, p.type(), p.alignment, true};
}
// Keeps the order of the list, because a property is later addressed by its position:
// push_values(2, ...) means the third description made here.
inline std::vector<PropertyDescription> property_descriptions(const kyr_geometry::PropertyList& list) {
  std::vector<PropertyDescription> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(property_description(p));
  return out;
}

namespace detail {
// Picks the typed push method at compile time, so only the branch for V is compiled. The last
// branch takes whatever type is not named above it, which means a new value type needs its own
// branch before it.
template <kyr_geometry::PropertyValueType V>
kyr_helper::Result<std::uint64_t> push_value(PropertyPushTarget& t,
                                             std::optional<kyr_geometry::element_t<V>> v) {
  using T = kyr_geometry::PropertyValueType;
  if constexpr (V == T::Int64) return t.push_i64_value(std::move(v));
  else if constexpr (V == T::Float64) return t.push_f64_value(std::move(v));
  else if constexpr (V == T::Float32) return t.push_f32_value(std::move(v));
  else if constexpr (V == T::Bool) return t.push_bool_value(std::move(v));
  else if constexpr (V == T::String) return t.push_string_value(std::move(v));
  else if constexpr (V == T::VecInt64) return t.push_vec_i64_value(std::move(v));
  else if constexpr (V == T::VecFloat64) return t.push_vec_f64_value(std::move(v));
  else if constexpr (V == T::VecFloat32) return t.push_vec_f32_value(std::move(v));
  else if constexpr (V == T::VecBool) return t.push_vec_bool_value(std::move(v));
  else return t.push_timestamp_value(std::move(v));
}

// Turns the runtime type of the values into a compile-time one. The fold at the end compares the
// tag with each index and calls run for the one that matches. With indexes 0 to 9, tag 3 runs only
// J = 3. The tag must lie within the index sequence, since an unmatched tag runs nothing and
// leaves the initial success in out.
template <UploadStreamKind S, std::size_t... I>
kyr_helper::Status push_values_as(PropertyPushTarget& target, const kyr_geometry::PropertyValues& values,
                                  std::index_sequence<I...>) {
  kyr_helper::Status out;
  const auto tag = static_cast<std::size_t>(values.type());
  auto run = [&]<std::size_t J>() {
    constexpr auto V = static_cast<kyr_geometry::PropertyValueType>(J);
    // Casting const away touches no constant object here: push_values, which calls this, holds the
    // values by a non-const reference.
    auto& container = const_cast<kyr_geometry::PropertyValues&>(values).template as<V>();
    using T = kyr_geometry::PropertyValueType;
    if constexpr (V == T::Int64 || V == T::Float64 || V == T::Float32) {
      // A block of numbers goes in whole, without a call per value.
      using E = kyr_geometry::element_t<V>;
      // Both casts must succeed for the block path: the values must be stored as a NullableValues
      // block and the target must be this stream's own SendingProperty. Otherwise the loop below
      // pushes the same values one at a time.
      auto* block = dynamic_cast<const kyr_geometry::NullableValues<E>*>(&container);
      auto* sending = dynamic_cast<SendingProperty<S>*>(&target);
      if (block != nullptr && sending != nullptr) {
        out = sending->template push_block<V>(block->values(), block->nulls());
        return;
      }
    }
    for (std::size_t i = 0; i < container.len(); ++i) {
      // The first failure ends the loop and becomes the result; values pushed before it are not
      // taken back.
      auto pushed = push_value<V>(target, container.get_owned(i));
      if (!pushed) {
        out = std::unexpected(std::move(pushed).error());
        return;
      }
    }
  };
  ((tag == I ? (run.template operator()<I>(), 0) : 0), ...);
  return out;
}
} // namespace detail

// Holds at most one open geometry and, within it, one open part. The sender is kept by reference
// and must outlive the sink.
template <UploadStreamKind S>
class UploadGeometrySink final : public kyr_geometry::GeometrySink {
public:
  explicit UploadGeometrySink(GeometrySender<S>& sender) : sender_(sender) {}

  kyr_helper::Result<void> push_geometry(kyr_geometry::BufferedGeometry geometry) override {
    // Calls open_geometry rather than begin_geometry, which takes its argument by value: the
    // record stays here with its data, and only its description is read before push_data empties
    // it.
    KYR_TRY_VOID(open_geometry(geometry));
    if (geometry.is_subdivided()) {
      auto& whole = *geometry.get_if<kyr_geometry::SubdividedGeometry>();
      for (auto& part : whole.parts) {
        // The part is declared with empty_like properties, which carry the declarations without
        // the values. The values stay in the record until push_data sends them.
        KYR_TRY_VOID(begin_part(part.tag(), part.common().attributes,
                                kyr_geometry::empty_like(part.common().properties), layout_of(part),
                                part.common().name));
        KYR_TRY_VOID(push_data(part));
        KYR_TRY_VOID(end_part());
      }
    } else {
      KYR_TRY_VOID(push_data(geometry));
    }
    return end_geometry();
  }

  kyr_helper::Result<void> begin_geometry(kyr_geometry::BufferedGeometry empty) override {
    return open_geometry(empty);
  }

  // Opens the collection and, for a geometry that is not subdivided, its only part as well. Only
  // the description of the geometry is read; its points, primitives and values are not pushed
  // here.
  kyr_helper::Result<void> open_geometry(const kyr_geometry::BufferedGeometry& empty) {
    if (collection_) kyr_helper::panic("a geometry is still open in the sink");
    const auto& common = empty.common();
    UploadMetadata metadata{common.name, common.attributes, common.origin, common.temporal_z_axis};
    // Only a profile keeps a type of its own. Other geometries, single ones included, are
    // announced as subdivided geometry because they travel as a collection.
    const std::int32_t type = empty.tag() == kyr_geometry::GeometryTag::Profile
                                  ? feature_type::kProfile
                                  : feature_type::kSubdividedGeometry;
    KYR_TRY(auto collection, open_collection<S>(sender_, std::move(metadata),
                                                property_descriptions(common.properties), type));
    // Must come before begin_part below, which panics when no collection is open.
    collection_.emplace(std::move(collection));
    if (!empty.is_subdivided()) {
      // A single geometry travels as the only part of its collection, with the collection's
      // properties.
      auto layout = layout_of(empty);
      // Attributes and name are left empty because the collection's metadata already holds them.
      KYR_TRY_VOID(begin_part(empty.tag(), {}, std::nullopt, std::move(layout), std::nullopt));
      single_ = true;
    }
    return {};
  }

  kyr_helper::Result<void> end_geometry() override {
    if (!collection_) kyr_helper::panic("no geometry is open in the sink");
    // The caller of a single geometry never opened the part, so it is closed here. For a
    // subdivided geometry the caller must have ended its last part, or the next check panics.
    if (single_) KYR_TRY_VOID(end_part());
    if (part_) kyr_helper::panic("a part is still open in the sink");
    // The collection leaves the sink before it is flushed, so the sink is ready for another
    // geometry even when the flush fails.
    CollectionSender<S> collection = std::move(*collection_);
    collection_.reset();
    single_ = false;
    return std::move(collection).flush();
  }

  kyr_helper::Result<void> begin_part(kyr_geometry::GeometryTag kind,
                                      kyr_geometry::AttributeList attributes,
                                      std::optional<kyr_geometry::PropertyList> properties,
                                      kyr_geometry::PartLayout layout,
                                      std::optional<std::string> name) override {
    if (!collection_) kyr_helper::panic("no geometry is open in the sink");
    if (part_) kyr_helper::panic("a part is still open in the sink");
    KYR_TRY_VOID(open_part(kind, std::move(attributes), std::move(properties), std::move(layout),
                           std::move(name)));
    // Set only after the opening succeeded, so a part that failed to open does not count as open
    // and the next begin_part is not refused for it.
    part_ = true;
    return {};
  }

  kyr_helper::Result<void> end_part() override {
    if (!part_) kyr_helper::panic("no part is open in the sink");
    KYR_TRY_VOID(ensure_sgrid()); // an s-grid without data still sends its header
    part_ = false;
    return {};
  }

private:
  // Opens the part at the collection (an s-grid's opening waits for its split faces).
  kyr_helper::Status open_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
                               std::optional<kyr_geometry::PropertyList> properties,
                               kyr_geometry::PartLayout layout, std::optional<std::string> name) {
    using Tag = kyr_geometry::GeometryTag;
    // An absent list stays absent and is not turned into an empty one: absent means the
    // collection's properties apply, as for a single geometry.
    std::optional<std::vector<PropertyDescription>> props;
    if (properties) props = property_descriptions(*properties);
    auto* grid = std::get_if<kyr_geometry::GridPartLayout>(&layout);
    auto& c = *collection_;
    // Must be read before the part is created, since creation raises the count. With 2 parts
    // present the new one gets index 2. For an s-grid the index is noted now although the part
    // appears only when ensure_sgrid() runs.
    open_index_ = c.part_count(); // the place the new part takes
    // An s-grid's name is not moved out here, because no header is sent yet; it goes into the
    // pending record below and is swapped in when the header is.
    NameSwap named(c, kind == Tag::SGrid ? std::nullopt : std::move(name));
    switch (kind) {
    case Tag::PointSet: KYR_TRY_VOID(c.create_pointset(std::move(attributes), std::move(props))); break;
    case Tag::Tin: KYR_TRY_VOID(c.create_tin(std::move(attributes), std::move(props))); break;
    case Tag::MultiLine: KYR_TRY_VOID(c.create_multi_line(std::move(attributes), std::move(props))); break;
    case Tag::Tetrahedral:
      KYR_TRY_VOID(c.create_tetrahedral(std::move(attributes), std::move(props)));
      break;
    case Tag::Segy2D:
      // The compile-time branch keeps the create call from being instantiated for the hull stream,
      // which answers with an error instead.
      if constexpr (S::kIsHull) return not_on_hull(kind);
      else KYR_TRY_VOID(c.create_segy_2d(std::move(attributes), std::move(props)));
      break;
    case Tag::Voxet:
    case Tag::ElevationGrid:
    case Tag::Segy3D: {
      if (grid == nullptr) return kyr_helper::fail_message("A grid part needs its grid layout");
      // Only the presence of an elevation is declared at this point. The heights themselves arrive
      // later through push_elevation.
      const bool heights = grid->elevation.has_value();
      if (kind == Tag::Voxet) {
        KYR_TRY_VOID(c.create_voxet(grid->bounds, grid->orientation, std::move(grid->region_flags),
                                    heights, std::move(attributes), std::move(props)));
      } else if (kind == Tag::ElevationGrid) {
        KYR_TRY_VOID(c.create_elevation_grid(grid->bounds, grid->orientation,
                                             std::move(grid->region_flags), heights,
                                             std::move(attributes), std::move(props)));
      } else if constexpr (S::kIsHull) {
        return not_on_hull(kind);
      } else {
        KYR_TRY_VOID(c.create_segy_3d(grid->bounds, grid->orientation,
                                      std::move(grid->region_flags), std::move(attributes),
                                      std::move(props)));
      }
      break;
    }
    case Tag::SGrid: {
      auto* s = std::get_if<kyr_geometry::SGridPartLayout>(&layout);
      if (s == nullptr) return kyr_helper::fail_message("An s-grid part needs its s-grid layout");
      // Nothing is sent yet. The split face list starts empty and face_set_index fills it until
      // the header goes out.
      pending_sgrid_.emplace(PendingSGrid{
          SGridDescription{s->bounds, std::move(s->region_flags), s->keep_node_flags, {},
                           s->prop_alignment},
          std::move(attributes), std::move(props), std::move(name)});
      // The announced count is only a hint for the reservation and is capped, so a huge count
      // cannot claim memory in advance. A count of 5 reserves 5 and a count of 1000000 reserves
      // 1024; the list still grows past that when needed.
      pending_sgrid_->description.split_faces.reserve(
          std::min<std::size_t>(s->split_face_header_count, 1024));
      break;
    }
    case Tag::Profile:
    case Tag::Collection: return kyr_helper::fail_message("A part cannot be a collection itself");
    }
    return {};
  }

public:
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) override {
    KYR_TRY(auto* part, current());
    return std::visit(
        [&](auto& s) -> kyr_helper::Result<std::uint64_t> {
          using T = std::decay_t<decltype(s)>;
          // A regular grid takes no points, as its layout gives bounds and orientation instead. An
          // s-grid part keeps its point buffer in an inner sender.
          if constexpr (std::is_same_v<T, GridPart<S>>) return unsupported("points", "a regular grid");
          else if constexpr (std::is_same_v<T, SGridPart<S>>) return s.sender().push_point(p);
          else return s.push_point(p);
        },
        *part);
  }

  kyr_helper::Result<void> push_points(std::span<const kyr_geometry::Point> points) override {
    // Returning before current() means an empty run does not send a waiting s-grid header, so
    // split faces can still be named afterwards.
    if (points.empty()) return {};
    KYR_TRY(auto* part, current());
    return std::visit(
        [&](auto& s) -> kyr_helper::Result<void> {
          // Parts that have a block form take the whole run at once. The others go through
          // push_point, which decides for each part type whether points are accepted.
          if constexpr (requires { s.push_points(points); }) {
            return s.push_points(points);
          } else {
            for (const auto& p : points) KYR_TRY_VOID(push_point(p));
            return {};
          }
        },
        *part);
  }

  /// Each part's points are numbered from 0 by its own buffer, one after the other.
  bool numbers_points_in_order() const override { return true; }

  kyr_helper::Result<void> push_primitives(std::span<const std::uint64_t> vertices,
                                           std::size_t per_primitive) override {
    // A run that is no whole number of primitives fails as the one-by-one form does.
    if (per_primitive == 0 || vertices.size() % per_primitive != 0)
      return GeometrySink::push_primitives(vertices, per_primitive);
    if (vertices.empty()) return {};
    KYR_TRY(auto* part, current());
    return std::visit(
        [&](auto& s) -> kyr_helper::Result<void> {
          using T = std::decay_t<decltype(s)>;
          if constexpr (requires { typename T::Primitive; }) {
            // The division check above does not know the mesh. For a mesh of 3-vertex primitives,
            // 6 indices with per_primitive 2 divide evenly but are refused here; with
            // per_primitive 3 they pass as 2 primitives.
            if (per_primitive != mesh::kWidth<typename T::Primitive>) return primitive_misfit(per_primitive);
            return s.push_primitive_indices(vertices);
          } else {
            return unsupported("primitives", "a part that is no mesh");
          }
        },
        *part);
  }

  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> v) override {
    KYR_TRY(auto* part, current());
    return std::visit(
        [&](auto& s) -> kyr_helper::Result<std::uint64_t> {
          using T = std::decay_t<decltype(s)>;
          if constexpr (requires { typename T::Primitive; }) {
            typename T::Primitive prim;
            // The sizes must be equal before the copy, which would otherwise write past the vertex
            // array or leave part of it unset.
            if (v.size() != prim.vertices.size()) return primitive_misfit(v.size());
            std::copy(v.begin(), v.end(), prim.vertices.begin());
            return s.push_primitive(prim);
          } else {
            return unsupported("primitives", "a part that is no mesh");
          }
        },
        *part);
  }

  // Moves a run of values into one property of the open part, addressed by its position in the
  // part's property list. Values pushed in several calls must match the declared type each time.
  kyr_helper::Result<void> push_values(std::size_t property,
                                       kyr_geometry::PropertyValues& values) override {
    KYR_TRY(auto* part, current());
    KYR_TRY(PropertyPushTarget * target, std::visit(
        [&](auto& s) -> kyr_helper::Result<PropertyPushTarget*> {
          using T = std::decay_t<decltype(s)>;
          std::size_t count = 0;
          if constexpr (std::is_same_v<T, GridPart<S>>) count = s.sender.properties().size();
          else if constexpr (std::is_same_v<T, SGridPart<S>>) count = s.sender().properties().size();
          else if constexpr (requires { s.properties(); }) count = s.properties().size();
          else count = s.property_count();
          // Checked before property() is called with the index. With 3 properties, index 2 is the
          // last one accepted and index 3 fails with a message that names both numbers.
          if (property >= count) {
            return kyr_helper::fail_message("Property " + std::to_string(property) +
                                            " does not exist: the part has " +
                                            std::to_string(count));
          }
          if constexpr (std::is_same_v<T, SGridPart<S>>) return &s.sender().property(property);
          else return &s.property(property);
        },
        *part));
    // The typed push is chosen from the type of the values alone, so a differing target type has
    // to be caught before it.
    if (target->value_type() != values.type()) return kyr_helper::fail_message(kPropertyTypeMismatch);
    KYR_TRY_VOID(detail::push_values_as<S>(*target, values,
                                        std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>{}));
    // Reached only on success. The caller gets back an empty container of the same type, which it
    // can fill again, and the pushed values are no longer held here.
    values = kyr_geometry::PropertyValues::empty(values.type());
    return {};
  }

  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> height) override {
    KYR_TRY(auto* part, current());
    if (auto* g = std::get_if<GridPart<S>>(part)) return g->push_elevation(height);
    return unsupported("heights", "a part that is no grid");
  }

  kyr_helper::Result<void> push_region_flag_bytes(std::span<const std::uint8_t> bytes) override {
    // Needed here because the path of a waiting s-grid does not go through current(), which makes
    // this check for the other pushes.
    if (!part_) kyr_helper::panic("no part is open in the sink");
    std::optional<kyr_geometry::RegionFlags>* flags = nullptr;
    if (pending_sgrid_) {
      // Flags for a waiting s-grid are added to its description and do not send the header, so
      // split faces may still be named after them.
      flags = &pending_sgrid_->description.region_flags;
    } else {
      KYR_TRY(auto* part, current());
      if (auto* s = std::get_if<SGridPart<S>>(part)) flags = &s->sender().region_flags();
      if (auto* g = std::get_if<GridPart<S>>(part)) flags = &g->sender.region_flags();
    }
    if (flags == nullptr || !*flags) {
      return kyr_helper::fail_message("Region flags pushed into a part that declares none");
    }
    auto& data = (*flags)->flag_data;
    // Calls add up: 3 bytes followed by 2 leave 5 bytes in the flags, in the order of the calls.
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }

  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(
      kyr_geometry::FullSplitNode node) override {
    // Asking for the s-grid sends its header if it is still waiting, so all split faces must be
    // named before the first split node.
    KYR_TRY(auto* s, current_sgrid());
    return s->push_split_node(node);
  }

  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view name, bool sided,
                                                   std::uint64_t capacity) override {
    if (pending_sgrid_) {
      auto& faces = pending_sgrid_->description.split_faces;
      for (std::size_t i = 0; i < faces.size(); ++i) {
        // Name and sidedness together identify a face set. Naming A, B and A again, all with the
        // same sidedness, gives 0, 1 and 0, and the repeated call keeps the capacity given first.
        if (faces[i].face_name == name && faces[i].sided == sided) return i;
      }
      faces.push_back(SplitFace{std::string(name), capacity, sided});
      return faces.size() - 1;
    }
    // With no header waiting, the name can only be looked up among the faces already declared. A
    // part that is no s-grid fails in this call.
    KYR_TRY(auto* s, current_sgrid());
    return s->split_face_number(name);
  }

  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t face_set, std::uint64_t cell,
                                                   std::uint8_t face) override {
    KYR_TRY(auto* s, current_sgrid());
    KYR_TRY(std::uint64_t index, s->push_cell_face(face_set, cell, face));
    return index + 1; // the face set's length, as the in-memory sink counts
  }

  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(
      std::span<const std::uint8_t> bytes) override {
    KYR_TRY(auto* s, current_sgrid());
    // The sender answers with a byte position or with nothing. The whole-number division below
    // gives the same flag index for whichever byte of a flag is reported.
    KYR_TRY(auto last, s->push_node_flags(bytes));
    if (!last) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(*last / kNodeFlagBytes); // the node's flag index
  }

  /// The collection being filled (for callers that need its id or parts).
  CollectionSender<S>* collection() { return collection_ ? &*collection_ : nullptr; }

private:
  // Owns everything create_sgrid needs, because the arguments of begin_part are gone by the time
  // the header is sent.
  struct PendingSGrid {
    SGridDescription description;
    kyr_geometry::AttributeList attributes;
    std::optional<std::vector<PropertyDescription>> properties;
    std::optional<std::string> name;
  };

  // A part's header carries the collection's current name: while a part of a name of its own
  // opens, the collection carries that name, and its own comes back afterwards.
  class NameSwap {
  public:
    NameSwap(CollectionSender<S>& c, std::optional<std::string> name) : c_(c) {
      // For a collection "Model" and a part "Fault", the metadata reads "Fault" while the part
      // opens and whole_ keeps "Model". Without a part name nothing changes and whole_ stays
      // empty.
      if (name) whole_ = std::exchange(c_.metadata().name, std::move(*name));
    }
    // Runs on every way out of the scope, so the collection's name also comes back when creating
    // the part fails and returns early.
    ~NameSwap() {
      if (whole_) c_.metadata().name = std::move(*whole_);
    }
    NameSwap(const NameSwap&) = delete;
    NameSwap& operator=(const NameSwap&) = delete;

  private:
    CollectionSender<S>& c_;
    std::optional<std::string> whole_;
  };

  static std::unexpected<kyr_helper::ErrorReport> unsupported(std::string_view what,
                                                              std::string_view where) {
    return kyr_helper::fail_message("Cannot push " + std::string(what) + " into " + std::string(where));
  }
  static std::unexpected<kyr_helper::ErrorReport> primitive_misfit(std::size_t vertices) {
    return kyr_helper::fail_message("A primitive of " + std::to_string(vertices) + " vertices does not fit the mesh");
  }
  static std::unexpected<kyr_helper::ErrorReport> not_on_hull(kyr_geometry::GeometryTag kind) {
    return kyr_helper::fail_message("A " + std::string(kyr_geometry::geometry_tag_name(kind)) +
                                    " part cannot be uploaded as a hull");
  }

  kyr_helper::Status ensure_sgrid() {
    if (!pending_sgrid_) return {};
    PendingSGrid p = std::move(*pending_sgrid_);
    // Cleared before the part is created, so a failed creation is not tried again by the next
    // push. That push finds the part missing in current() and gets an error.
    pending_sgrid_.reset();
    NameSwap named(*collection_, std::move(p.name));
    KYR_TRY_VOID(collection_->create_sgrid(std::move(p.description), std::move(p.attributes),
                                           std::move(p.properties)));
    return {};
  }

  // The gate for data pushes: it insists on an open part, sends a waiting s-grid header and
  // returns the part at open_index_. Callers use the pointer within the same call and look it up
  // again for the next push.
  kyr_helper::Result<CollectionPart<S>*> current() {
    if (!collection_ || !part_) kyr_helper::panic("no part is open in the sink");
    KYR_TRY_VOID(ensure_sgrid());
    if (collection_->part_count() <= open_index_) {
      // The s-grid's opening failed: nothing can be pushed into it.
      return kyr_helper::fail_message("The open part could not be opened");
    }
    return &collection_->part(open_index_);
  }

  kyr_helper::Result<SGridPart<S>*> current_sgrid() {
    KYR_TRY(auto* part, current());
    auto* s = std::get_if<SGridPart<S>>(part);
    if (s == nullptr) return unsupported("s-grid data", "a part that is no s-grid");
    return s;
  }

  // Describes a geometry for begin_part without its bulk data. Kinds other than the regular grid
  // and the s-grid have no layout and give an empty variant.
  static kyr_geometry::PartLayout layout_of(const kyr_geometry::BufferedGeometry& g) {
    if (const auto* grid = g.get_if<kyr_geometry::RegularGrid>()) {
      kyr_geometry::GridPartLayout l{grid->bounds, grid->orientation, grid->region_flags, {}};
      if (grid->elevation) l.elevation.emplace();
      // push_region_flag_bytes appends, so bytes left in this copy would be sent twice: 100 flag
      // bytes would become 200. The record itself keeps its bytes for push_data.
      if (l.region_flags) l.region_flags->flag_data.clear(); // pushed as data
      return l;
    }
    if (const auto* s = g.get_if<kyr_geometry::SGrid>()) {
      kyr_geometry::SGridPartLayout l{s->split_faces.size(), s->region_flags, s->bounds,
                                      s->node_flags.has_value(), s->prop_alignment};
      if (l.region_flags) l.region_flags->flag_data.clear();
      return l;
    }
    return std::monostate{};
  }

  // Moves the values of every property into the open part.
  kyr_helper::Status push_properties(kyr_geometry::PropertyList& list) {
    // Position i in the record is property i of the part, because the part was declared from the
    // same list. Each push empties its values, so memory is released property by property.
    for (std::size_t i = 0; i < list.size(); ++i) KYR_TRY_VOID(push_values(i, list[i].values));
    return {};
  }

  // The primitives of a mesh record into the open part, which is a mesh of their kind.
  template <typename P>
  kyr_helper::Status push_record_primitives(const std::vector<P>& primitives) {
    if (primitives.empty()) return {};
    KYR_TRY(auto* part, current());
    // The whole vector goes in one call when the part is a mesh of this primitive type. Otherwise
    // push_primitive takes them singly and reports the misfit.
    if (auto* m = std::get_if<mesh::MeshSender<S, P>>(part)) return m->push_primitives(primitives);
    for (const auto& prim : primitives) KYR_TRY_VOID(push_primitive(prim.vertices));
    return {};
  }

  // Pushes the data of a complete geometry record (taken over) into the open part.
  kyr_helper::Status push_data(kyr_geometry::BufferedGeometry& g) {
    return std::visit(
        [&](auto& r) -> kyr_helper::Status {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, kyr_geometry::SubdividedGeometry>) {
            return kyr_helper::fail_message("A part cannot be a collection itself");
          } else if constexpr (std::is_same_v<R, kyr_geometry::RegularGrid>) {
            if (r.region_flags) KYR_TRY_VOID(push_region_flag_bytes(r.region_flags->flag_data));
            if (auto heights = kyr_geometry::elevation_values_iter(r.elevation)) {
              for (auto h : *heights) KYR_TRY_VOID(push_elevation(kyr_geometry::to_owned<double>(h)));
            }
            return push_properties(r.common.properties);
          } else if constexpr (std::is_same_v<R, kyr_geometry::SGrid>) {
            // All split faces are named before any point is pushed, while the header is still
            // waiting; the first point sends it with the complete list. The region flags in
            // between do not send it.
            for (std::size_t f = 0; f < r.split_faces.size(); ++f) {
              KYR_TRY(std::uint64_t n, face_set_index(r.split_faces[f].name, r.split_faces[f].sided,
                                                      r.split_faces[f].cells.size()));
              (void)n;
            }
            if (r.region_flags) KYR_TRY_VOID(push_region_flag_bytes(r.region_flags->flag_data));
            for (const auto& p : r.points) KYR_TRY_VOID(push_point(p));
            KYR_TRY_VOID(push_properties(r.common.properties));
            for (const auto& n : r.split_nodes.entries()) KYR_TRY_VOID(add_split_node(n));
            for (std::size_t f = 0; f < r.split_faces.size(); ++f) {
              const auto& set = r.split_faces[f];
              // Cells and faces are read in pairs up to the shorter list, so 5 cells with 4 faces
              // push 4 pairs.
              for (std::size_t k = 0; k < set.cells.size() && k < set.faces.size(); ++k) {
                KYR_TRY_VOID(add_split_face(f, set.cells[k], set.faces[k]));
              }
            }
            if (r.node_flags) {
              const auto& bytes = r.node_flags->flag_data;
              const std::size_t e = r.node_flags->flag_esize;
              // A flag size of 0 skips the loop, which would otherwise never advance. Only whole
              // flags are pushed: 10 bytes with a size of 4 give the flags at 0 and 4.
              for (std::size_t at = 0; e > 0 && at + e <= bytes.size(); at += e) {
                KYR_TRY_VOID(add_node_flag_bytes(std::span(bytes).subspan(at, e)));
              }
            }
            return {};
          } else {
            // The record is the sink's own: what has gone into the channel is freed at once, so
            // a large model is not held twice (here and in the messages) until the upload ends.
            KYR_TRY_VOID(push_points(r.points));
            // Swapping with an empty vector releases the storage, whereas clear() would keep the
            // capacity.
            std::vector<kyr_geometry::Point>().swap(r.points);
            if constexpr (!std::is_same_v<R, kyr_geometry::PointSet>) {
              // Points go first because primitives refer to them by number. A point set has no
              // primitives member, so this branch is not compiled for it.
              KYR_TRY_VOID(push_record_primitives(r.primitives));
              std::vector<typename decltype(r.primitives)::value_type>().swap(r.primitives);
            }
            return push_properties(r.common.properties);
          }
        },
        g.record());
  }

  GeometrySender<S>& sender_;
  // Engaged from open_geometry until end_geometry; its presence is what marks a geometry as open.
  std::optional<CollectionSender<S>> collection_;
  // Engaged only between the opening of an s-grid part and the sending of its header.
  std::optional<PendingSGrid> pending_sgrid_;
  // Meaningful only while part_ is true.
  std::size_t open_index_ = 0;
  bool part_ = false;
  // Tells end_geometry that the sink opened the only part itself and has to close it.
  bool single_ = false;
};

// Files that include this header do not instantiate the sink for these streams; one source file
// must hold the matching explicit instantiations. A further stream needs a line here and one
// there.
extern template class UploadGeometrySink<CreateStream>;
extern template class UploadGeometrySink<UpdateStream>;
extern template class UploadGeometrySink<HullStream>;

} // namespace kyr_network::sending_geometry
