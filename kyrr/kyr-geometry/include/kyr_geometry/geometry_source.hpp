#pragma once
// The source writers pull geometries from: a geometry in memory, or one still arriving from a
// download (the download receivers implement it). The counterpart of `GeometrySink`, which
// readers push into.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// One property of a geometry as a writer plans its output: name, alignment and value type.
struct PropertyDescriptor {
  std::string name;
  PropertyAlignment alignment = PropertyAlignment::PointAligned;
  PropertyValueType value_type = PropertyValueType::Int64;
  friend bool operator==(const PropertyDescriptor&, const PropertyDescriptor&) = default;
};
KYR_DEBUG_RECORD(PropertyDescriptor, "PropertyDescriptor", name, alignment, value_type)

/// The descriptors of a geometry's property list, in order: for a Profile or a collection those
/// of its first part (followed down through nested first parts), none without parts.
std::vector<PropertyDescriptor> geometry_property_descriptors(const BufferedGeometry& g);

/// The geometry a writer writes. For a geometry that is still arriving the kind and name are
/// known from its header and parts come one at a time.
class GeometrySource {
public:
  virtual ~GeometrySource() = default;
  /// The kind the source reports.
  virtual GeometryTag tag() const = 0;
  /// The geometry's name.
  virtual std::string name() const = 0;
  /// Profiles and collections: the next part, loaded completely, or nullopt after the last.
  virtual kyr_helper::Result<std::optional<BufferedGeometry>> next_part() = 0;
  /// The whole geometry, loaded completely (once; parts taken by next_part are gone).
  virtual kyr_helper::Result<BufferedGeometry> load() = 0;
  /// The property list of the geometry (of its first part for a Profile or a collection; empty
  /// without parts), known before any value is read. Whoever asks decides what an empty list
  /// means. May wait for the first part's header of a geometry still arriving.
  virtual kyr_helper::Result<std::vector<PropertyDescriptor>> properties() = 0;
  /// The next single geometry as streams, for writers that write while the data arrive: a
  /// single kind yields itself once, a profile or collection its parts in order; nullopt after
  /// the last (for a download, once its end has been checked). Callers read until nullopt. This
  /// form loads each geometry first; a download overrides it and streams.
  virtual kyr_helper::Result<std::optional<std::unique_ptr<StreamedGeometry>>> next_streamed();
  /// Whether the whole geometry is already held in memory. One that is not (a download still
  /// arriving) is written as it comes by the writers that can, instead of being held whole.
  virtual bool in_memory() const { return false; }

private:
  bool streamed_single_ = false;
  std::vector<BufferedGeometry> nested_parts_; // last to be read first
};

/// A geometry held in memory.
class InMemorySource final : public GeometrySource {
public:
  explicit InMemorySource(BufferedGeometry geometry)
      : geometry_(std::move(geometry)), properties_(geometry_property_descriptors(geometry_)) {}
  GeometryTag tag() const override { return geometry_.tag(); }
  std::string name() const override { return geometry_.common().name; }
  kyr_helper::Result<std::optional<BufferedGeometry>> next_part() override;
  kyr_helper::Result<BufferedGeometry> load() override;
  /// The list as it was when the source was made (parts taken later do not change it).
  kyr_helper::Result<std::vector<PropertyDescriptor>> properties() override { return properties_; }
  bool in_memory() const override { return true; }

private:
  BufferedGeometry geometry_;
  std::vector<PropertyDescriptor> properties_;
  std::size_t next_ = 0;
  bool taken_ = false;
};

} // namespace kyr_geometry
