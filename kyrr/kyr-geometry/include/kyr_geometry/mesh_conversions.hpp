#pragma once
// Conversions between mesh shapes: line meshes ordered into chains and split into linestrings,
// tetrahedral meshes to triangles or to their outer surface, and per-triangle values to
// per-vertex values. Every conversion states what happens to each property.

#include <cstdint>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// A linestring: the common fields and an ordered list of points (the shape of a point set).
using Linestring = PointSet;

/// Reorders the segments into chains in which each segment's end is the next one's start.
///
/// A chain starts from the last remaining segment (in input order); it then grows by the first
/// remaining segment, in input order, that continues its end (a = end), precedes its start
/// (b = start), continues its end reversed (b = end) or precedes its start reversed (a = start),
/// tested in that order for that segment; a chain is finished when no remaining segment touches
/// it. Chains follow each other in the order they were started. Cell-aligned property values
/// move with their segments (a reversed segment keeps its value); points and point-aligned
/// properties are untouched. Runs in O(n log n) for n segments.
///
/// A cell-aligned property whose length differs from the number of segments is a broken mesh:
/// it fails before anything is changed.
kyr_helper::Status line_mesh_order_segments(LineMesh& mesh);

/// Orders the segments, then cuts the line into linestrings wherever a segment does not start at
/// the previous one's end. Each linestring carries the mesh's name, attributes, origin and time
/// flag and the values of the point-aligned properties at its points. A mesh without segments
/// gives one linestring without points. Fails on an index past the points or past a property's
/// values, and on the errors of `line_mesh_order_segments`.
kyr_helper::Result<std::vector<Linestring>> line_mesh_split_linestrings(LineMesh mesh);

/// Each tetrahedron (t0, t1, t2, t3) becomes the triangles (t2, t1, t0), (t1, t2, t3),
/// (t0, t1, t3), (t2, t0, t3); cell-aligned values are repeated four times.
TriangleMesh tetra_mesh_to_tin(TetrahedralMesh mesh);

/// The faces that belong to exactly one tetrahedron, each with its indices ascending, named
/// "<name>_hull_surface", without properties. Faces come in the order in which they first occur
/// (tetrahedron by tetrahedron; faces (t0,t1,t2), (t0,t1,t3), (t1,t2,t3), (t0,t2,t3)), so the
/// result is reproducible. With `dedup_points` the used points are renumbered in order of first
/// use; otherwise each triangle gets three fresh points. Fails on an index past the points.
kyr_helper::Result<TriangleMesh> extract_hull_surface(const TetrahedralMesh& mesh, bool dedup_points);

/// Turns every property point-aligned: a vertex is split where the triangles around it carry
/// different cell values (values compared per type; NaN never equals anything). A mesh without
/// cell-aligned properties is returned unchanged. Fails on an index past the points or a
/// property of the wrong length.
kyr_helper::Result<TriangleMesh> mesh_cell_to_point_properties(TriangleMesh mesh);

} // namespace kyr_geometry
