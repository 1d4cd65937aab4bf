#pragma once
// Geometries made of parts: adding parts, merging them into one geometry, handing them over, and
// collecting a geometry into memory.

#include <cstdint>
#include <optional>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/grid_extras.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

// Adding a part: an empty part of the kind is appended and returned for filling. Its name,
// origin and time flag are the whole's; its attributes are the given ones completed with the
// whole's; its properties are the given list, or a copy of the whole's when none is given.
PointSet& add_point_set(SubdividedGeometry& g, AttributeList attributes,
                        std::optional<PropertyList> properties);
LineMesh& add_multi_line(SubdividedGeometry& g, AttributeList attributes,
                         std::optional<PropertyList> properties);
TriangleMesh& add_tin(SubdividedGeometry& g, AttributeList attributes,
                      std::optional<PropertyList> properties);
TetrahedralMesh& add_tetrahedral(SubdividedGeometry& g, AttributeList attributes,
                                 std::optional<PropertyList> properties);
RegularGrid& add_voxet(SubdividedGeometry& g, AttributeList attributes,
                       std::optional<PropertyList> properties, GridBound bounds,
                       GridOrientation orientation, std::optional<RegionFlags> region_flags,
                       ElevationValues elevation);
/// Fails (appending nothing) when a property's alignment does not fit the s-grid's.
kyr_helper::Result<std::reference_wrapper<SGrid>> add_sgrid(
    SubdividedGeometry& g, std::size_t split_face_header_count, AttributeList attributes,
    std::optional<RegionFlags> region_flags, std::optional<PropertyList> properties,
    GridBound bounds, bool keep_node_flags, std::uint8_t prop_alignment);
/// The same, with the split-face headers of a stream header (only their number is used: the room
/// reserved for face sets).
kyr_helper::Result<std::reference_wrapper<SGrid>> add_sgrid(
    SubdividedGeometry& g, std::span<const SplitFaceHeader> split_face_headers,
    AttributeList attributes, std::optional<RegionFlags> region_flags,
    std::optional<PropertyList> properties, GridBound bounds, bool keep_node_flags,
    std::uint8_t prop_alignment);

// SEG-Y and elevation-grid parts: added as their sharing kind and relabelled.
LineMesh& add_segy2d(SubdividedGeometry& g, AttributeList attributes,
                     std::optional<PropertyList> properties);
RegularGrid& add_segy3d(SubdividedGeometry& g, AttributeList attributes,
                        std::optional<PropertyList> properties, GridBound bounds,
                        GridOrientation orientation, std::optional<RegionFlags> region_flags);
RegularGrid& add_elevation_grid(SubdividedGeometry& g, AttributeList attributes,
                                std::optional<PropertyList> properties, GridBound bounds,
                                GridOrientation orientation,
                                std::optional<RegionFlags> region_flags,
                                ElevationValues elevation);

/// Concatenates the mesh parts of kind `target` (others are dropped): points, primitives with
/// their indices shifted, properties merged by name.
template <typename P>
kyr_helper::Result<Mesh<P>> mesh_merge_parts(std::string name, Point origin,
                                             AttributeList attributes, bool temporal_z_axis,
                                             std::vector<BufferedGeometry> parts,
                                             GeometryTag target);
extern template kyr_helper::Result<Mesh<Segment>> mesh_merge_parts<Segment>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);
extern template kyr_helper::Result<Mesh<Triangle>> mesh_merge_parts<Triangle>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);
extern template kyr_helper::Result<Mesh<Tetrahedron>> mesh_merge_parts<Tetrahedron>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);

/// One geometry from the parts: a single part as it is; point sets and meshes concatenated by
/// the first part's kind. No parts fail with EmptyCollection; several grid, s-grid or nested
/// subdivided parts cannot be merged and fail with a clear error.
kyr_helper::Result<BufferedGeometry> merge_parts(SubdividedGeometry g);

/// Profile and Collection merged by merge_parts; any other kind unchanged.
kyr_helper::Result<BufferedGeometry> into_single_geometry(BufferedGeometry g);

/// The geometry in the form writers and the file conversion consume (every field moved over).
BufferedGeometry writer_geometry_from(BufferedGeometry g);
/// The subdivided geometry with every part moved over by writer_geometry_from.
SubdividedGeometry take_parts(SubdividedGeometry g);

/// Whether the first of the part kinds (wire feature types, 1 = Tin) is a triangle mesh;
/// EmptyCollection when there are none.
kyr_helper::Result<bool> first_part_is_tin(std::span<const std::int32_t> part_feature_types);

/// Collects every part into memory in order (the in-memory instance keeps them unchanged).
kyr_helper::Result<SubdividedGeometry> for_each_part(SubdividedGeometry g);

/// The geometry as a BufferedGeometry of the same tag (an in-memory source is delivered as it is).
kyr_helper::Result<BufferedGeometry> collect_geometry(BufferedGeometry source);

} // namespace kyr_geometry
