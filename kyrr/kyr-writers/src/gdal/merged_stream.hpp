#pragma once
// A geometry source read as the one geometry that merging its parts gives, piece by piece while
// it arrives, for the vector writers that write features as the data come.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "gdal_support.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;

namespace detail {

// ---- a source read as the one geometry it merges into ----

/// What the merged geometry of a source is known by before its data: the kind, name and object
/// attributes of the single geometry or of the first part, and the property definitions in the
/// merged order (several parts are merged with their properties sorted by name).
struct MergedHead {
  kg::GeometryTag tag = kg::GeometryTag::PointSet;
  std::string name;
  AttributeList attributes;
  std::vector<kg::PropertyDefinition> properties;
};

inline std::vector<kg::PropertyDefinition> definitions_of(const kg::BufferedGeometry& g) {
  std::vector<kg::PropertyDefinition> out;
  for (const auto& p : g.common().properties) out.push_back({p.name, p.alignment, p.values.type()});
  return out;
}

/// The positions of `defs` in the stable order of their names.
inline std::vector<std::size_t> name_order(const std::vector<kg::PropertyDefinition>& defs) {
  std::vector<std::size_t> order(defs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return defs[a].name < defs[b].name; });
  return order;
}

/// A geometry source read as the single geometry that merging its parts gives (a geometry that
/// is not made of parts is itself), piece by piece while it arrives: the single geometry, or each
/// part of the first part's kind in order (parts of other kinds are left out, as merging does).
/// At most the first two parts are held at once: a second part decides the property order.
class MergedStream {
public:
  static Result<MergedStream> open(GeometrySource& source) {
    MergedStream m;
    m.source_ = &source;
    const kg::GeometryTag top = source.tag();
    if (top != kg::GeometryTag::Collection && top != kg::GeometryTag::Profile) {
      KYR_TRY(auto first, source.next_streamed());
      if (!first) return kyr_helper::fail_message(fmt::format("The source of '{}' delivered no geometry", source.name()));
      const auto& h = (*first)->header();
      m.head_ = MergedHead{h.tag, h.name, h.attributes, h.properties};
      m.single_ = std::move(*first);
      return m;
    }
    m.collection_ = true;
    KYR_TRY(auto first, source.next_part());
    if (!first) return kyr_helper::fail_message(std::string(kNoParts));
    // Parts made of parts are not merged into one geometry.
    if (first->is_subdivided()) return kyr_helper::fail_message(std::string(kLayerKindRefused));
    KYR_TRY(auto second, source.next_part());
    m.head_ = MergedHead{first->tag(), first->common().name, first->common().attributes, definitions_of(*first)};
    m.multipart_ = second.has_value();
    if (m.multipart_) {
      const auto order = name_order(m.head_.properties);
      std::vector<kg::PropertyDefinition> sorted;
      for (const auto i : order) sorted.push_back(m.head_.properties[i]);
      m.head_.properties = std::move(sorted);
    }
    m.ahead_.push_back(std::move(*first));
    if (second) m.ahead_.push_back(std::move(*second));
    return m;
  }

  const MergedHead& head() const { return head_; }

  /// The next piece; nullopt after the last, once a download's end has been checked.
  Result<std::optional<std::unique_ptr<kg::StreamedGeometry>>> next() {
    using Out = std::optional<std::unique_ptr<kg::StreamedGeometry>>;
    if (ended_) return Out{};
    if (single_) {
      piece_order_.clear();
      for (std::size_t i = 0; i < head_.properties.size(); ++i) piece_order_.push_back(i);
      return Out(std::move(single_));
    }
    if (!collection_) {
      // The source is read to its end, where a download is checked.
      ended_ = true;
      KYR_TRY(auto more, source_->next_streamed());
      if (more) return kyr_helper::fail_message(fmt::format("'{}' arrived with more than one geometry", head_.name));
      return Out{};
    }
    for (;;) {
      std::optional<kg::BufferedGeometry> part;
      if (next_ahead_ < ahead_.size()) {
        part = std::move(ahead_[next_ahead_++]);
      } else {
        ahead_.clear();
        next_ahead_ = 0;
        KYR_TRY(part, source_->next_part());
      }
      if (!part) break;
      if (part->tag() != head_.tag) continue;
      KYR_TRY_VOID(match_properties(*part));
      return Out(kg::stream_buffered_geometry(std::move(*part)));
    }
    ended_ = true;
    return Out{};
  }

  /// For each property of the head, its index in the header of the piece last handed out.
  const std::vector<std::size_t>& piece_order() const { return piece_order_; }

private:
  Status match_properties(const kg::BufferedGeometry& part) {
    auto defs = definitions_of(part);
    piece_order_.clear();
    if (!multipart_) {
      for (std::size_t i = 0; i < defs.size(); ++i) piece_order_.push_back(i);
      return {};
    }
    // Merged parts have the same properties, compared in the order of their names.
    if (defs.size() != head_.properties.size())
      return kyr_helper::fail_message("Geometry parts should have the same number of properties");
    piece_order_ = name_order(defs);
    for (std::size_t k = 0; k < piece_order_.size(); ++k) {
      const auto& d = defs[piece_order_[k]];
      if (d.name != head_.properties[k].name)
        return kyr_helper::fail_message("Geometry parts should have the same properties");
      if (d.type != head_.properties[k].type)
        return kyr_helper::fail_message(fmt::format("The property '{}' has different value types in the parts of '{}'",
                                                    d.name, head_.name));
    }
    return {};
  }

  GeometrySource* source_ = nullptr;
  MergedHead head_;
  std::unique_ptr<kg::StreamedGeometry> single_;
  std::vector<kg::BufferedGeometry> ahead_;
  std::size_t next_ahead_ = 0;
  std::vector<std::size_t> piece_order_;
  bool collection_ = false;
  bool multipart_ = false;
  bool ended_ = false;
};

} // namespace detail

using detail::MergedHead;
using detail::MergedStream;

/// The features of every piece of a merged source, each with `fields` (point sets with
/// properties: one feature per point).
Status write_merged_features(MergedStream& merged, OGRLayerH layer, const FieldSetter& fields,
                             const kyr_helper::GdalErrorScope& scope);

/// One point feature per point of every piece, its fields (at `indices`, in the head's property
/// order; -1 for a property without field) from the piece's property values; a value past the
/// end of its property is null. With
/// `attributes`, each feature also gets the geometry's attribute fields.
Status write_cloud_features(MergedStream& merged, OGRLayerH layer, const std::vector<int>& indices,
                            const kyr_helper::GdalErrorScope& scope, const FieldSetter* attributes = nullptr);

} // namespace kyr_writers::gdal
