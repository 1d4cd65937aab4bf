#pragma once
// Empty geometry records and property containers from what a reader learns before the data, the
// point set's own operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// What a reader knows of a geometry before its data.
struct GeometryDescription {
  std::string name;
  AttributeList attributes;
  Point origin;
  bool temporal_z_axis = false;
  friend bool operator==(const GeometryDescription&, const GeometryDescription&) = default;
};
KYR_DEBUG_RECORD(GeometryDescription, "GeometryDescription", name, attributes, origin,
                 temporal_z_axis)

/// The object header of the GOCAD readers (borrowed: name and attributes are copied).
struct ObjectHeader {
  std::string name;
  AttributeList attributes;
  Point origin;
  bool temporal_z_axis = false;
};
KYR_DEBUG_RECORD(ObjectHeader, "ObjectHeader", name, attributes, origin, temporal_z_axis)

// Common fields from the description shapes the readers use.
GeometryCommon geometry_from_header_and_data_c(GeometryDescription d, PropertyList properties);
GeometryCommon geometry_from_header_and_data_b(const ObjectHeader& h, PropertyList properties);
/// `z_axis_code`: 0 is depth/elevation, every other code a time axis.
GeometryCommon geometry_from_header_and_data_d(std::string name, AttributeList attributes,
                                               Point origin, std::uint8_t z_axis_code,
                                               PropertyList properties);
GeometryCommon geometry_from_header_and_data_a(std::string name, Point origin,
                                               AttributeList attributes, PropertyList properties);

// Empty kind records.
PointSet create_point_set(GeometryDescription d, PropertyList properties);
TriangleMesh create_tin(GeometryDescription d, PropertyList properties);
LineMesh create_multi_line(GeometryDescription d, PropertyList properties);
TetrahedralMesh create_tetrahedral(GeometryDescription d, PropertyList properties);
RegularGrid create_voxet(GeometryDescription d, PropertyList properties, GridBound bounds,
                         GridOrientation orientation, std::optional<RegionFlags> region_flags,
                         ElevationValues elevation);
/// Room is reserved for the nodes of the bound's box only when that count is sane (the bound comes
/// from a file); the s-grid's own checks decide the rest.
kyr_helper::Result<SGrid> create_sgrid(GeometryDescription d, PropertyList properties,
                                       GridBound bounds, std::optional<RegionFlags> region_flags,
                                       bool keep_node_flags, std::size_t face_set_count,
                                       std::uint8_t prop_alignment);

/// Point sets handed to readers' point-set sinks.
PointSet geometry_boxed_ready_c(GeometryDescription d, PropertyList properties);
PointSet geometry_boxed_ready_a(std::string name, Point origin, AttributeList attributes,
                                PropertyList properties);

/// A named, empty container of the given type.
NamedPropertyValues named_property_values_new(PropertyValueType type, std::string name);
std::unique_ptr<PropertyContainer<std::int64_t>> property_container_i64_new();
std::unique_ptr<PropertyContainer<double>> property_container_f64_new();
std::unique_ptr<PropertyContainer<float>> property_container_f32_new();
std::unique_ptr<PropertyContainer<bool>> property_container_bool_new();
std::unique_ptr<PropertyContainer<DateTime>> property_container_timestamp_new();

// Point sets.
PointSet point_set_new(std::string name, Point origin, PropertyList properties,
                       AttributeList attributes, bool temporal_z_axis);
/// Room for exactly `additional` more points when the spare room is smaller; never shrinks.
void point_set_reserve(PointSet& ps, std::size_t additional);
/// The index of the new point. No property slot is added.
std::optional<std::uint64_t> point_set_push_point(PointSet& ps, const Point& p);
/// Joins the point-set parts (others are skipped) into one point set with the given header.
kyr_helper::Result<PointSet> point_set_merge_parts(std::string name, Point origin,
                                                   AttributeList attributes, bool temporal_z_axis,
                                                   std::vector<BufferedGeometry> parts);

} // namespace kyr_geometry
