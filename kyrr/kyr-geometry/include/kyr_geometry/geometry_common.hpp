#pragma once
// The fields every geometry record begins with, property list entries and their alignment, and
// the operations on property lists shared by readers, conversions and merges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// Whether a property has one slot per vertex/node or per primitive/cell.
enum class PropertyAlignment : std::uint8_t { PointAligned = 0, CellAligned = 1 };
void debug_write(kyr_helper::DebugWriter& w, PropertyAlignment a);

/// The alignment as it travels on the wire: 0 and 1 name the variants, other numbers may occur
/// and print as their bare decimal number.
struct WirePropertyAlignment {
  std::int32_t value = 0;
  friend bool operator==(const WirePropertyAlignment&, const WirePropertyAlignment&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, WirePropertyAlignment a);

/// One entry of a geometry's property list.
struct GeometryProperty {
  std::string name;
  PropertyAlignment alignment = PropertyAlignment::PointAligned;
  PropertyValues values;

  GeometryProperty() = default;
  GeometryProperty(std::string n, PropertyAlignment a, PropertyValues v)
      : name(std::move(n)), alignment(a), values(std::move(v)) {}
  GeometryProperty(NamedPropertyValues named, PropertyAlignment a)
      : name(std::move(named.name)), alignment(a), values(std::move(named.values)) {}

  PropertyValueType type() const { return values.type(); }
  std::size_t len() const { return values.len(); }
  friend bool operator==(const GeometryProperty&, const GeometryProperty&) = default;
};
KYR_DEBUG_RECORD(GeometryProperty, "GeometryProperty", name, alignment, values)

using PropertyList = std::vector<GeometryProperty>;

/// The fields every geometry kind's record begins with.
struct GeometryCommon {
  std::string name;
  PropertyList properties;
  AttributeList attributes;
  Point origin;
  bool temporal_z_axis = false;
  friend bool operator==(const GeometryCommon&, const GeometryCommon&) = default;
};
KYR_DEBUG_RECORD(GeometryCommon, "GeometryCommon", name, properties, attributes, origin,
                 temporal_z_axis)

GeometryCommon geometry_common_new(std::string name, Point origin, PropertyList properties,
                                   AttributeList attributes, bool temporal_z_axis);

/// Moves all values of `source` to the end of `target` (same value type; names and alignments
/// are not compared). Different types: a warning event and PropertyTypeMismatch, nothing moved.
kyr_helper::Result<void> append_values(GeometryProperty& target, GeometryProperty& source);

/// Pushes a copy of source's slot `index` onto target (same value type, else
/// PropertyTypeMismatch). `index` must be below the source's length (panics otherwise).
kyr_helper::Result<void> copy_value_to_other(const GeometryProperty& source, std::size_t index,
                                             GeometryProperty& target);

/// Keeps the slots whose mask entry is true. A mask of another length fails with "Property
/// length and filter list mismatch" and leaves the property unchanged.
kyr_helper::Result<void> filter(GeometryProperty& property, std::span<const bool> mask);
kyr_helper::Result<void> filter(GeometryProperty& property, const std::vector<bool>& mask);

/// Joins the property lists of the parts of one geometry.
struct PropertyListAccumulator {
  PropertyList list;
  bool first = true;
};
KYR_DEBUG_RECORD(PropertyListAccumulator, "PropertyListAccumulator", list, first)

/// Sorts `list` by name (stable, byte-wise); the first list is taken as it is, every later list
/// must have the same names and value types and its values are appended.
kyr_helper::Result<void> property_list_merge(PropertyListAccumulator& acc, PropertyList list);

/// The optional (name, attributes) block of a renderable mesh built by the writers.
struct NameAndAttributes {
  std::string name;
  AttributeList attributes;
  friend bool operator==(const NameAndAttributes&, const NameAndAttributes&) = default;
};
KYR_DEBUG_RECORD(NameAndAttributes, "NameAndAttributes", name, attributes)

/// Replaces the block with the name and a copy of the pairs.
void set_name_and_attributes(std::optional<NameAndAttributes>& block, std::string name,
                             const AttributeList& attributes);
/// True when there are no vertices and every property container is empty.
bool render_mesh_is_empty(std::span<const Point> vertices, const PropertyList& properties);

} // namespace kyr_geometry
