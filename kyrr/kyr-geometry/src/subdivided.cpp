/*
 * Adds parts to a subdivided geometry, merges parts into one geometry and walks nested parts. The
 * add functions share one path: the description and properties are completed from the whole, the
 * part is created and appended, and a reference to its record is returned for filling. Kinds that
 * share a record type are first added under the basic kind and then relabelled. Merging takes its
 * kind and description from the first part, appends the points of the parts and shifts vertex
 * indices to match. The walking functions call each other in pairs, so parts may themselves be
 * subdivided.
 */
#include "kyr_geometry/subdivided.hpp"

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {

namespace {

/// The description of a new part: the whole's name, origin and time flag, the given attributes
/// completed with the whole's.
GeometryDescription part_description(const SubdividedGeometry& g, AttributeList attributes) {
  return GeometryDescription{g.common.name, attributes_merge(std::move(attributes), g.common.attributes),
                             g.common.origin, g.common.temporal_z_axis};
}

// Only an absent list falls back to the whole's properties, which are copied. A list that is given
// but empty is kept and makes a part without properties.
PropertyList part_properties(const SubdividedGeometry& g, std::optional<PropertyList> properties) {
  if (properties) return std::move(*properties);
  return g.common.properties;
}

// R must be the record type that the part holds, as the pointer is not checked. The reference
// leads into g.parts, so adding another part can invalidate it; finish filling one part before
// adding the next.
template <typename R>
R& push_part(SubdividedGeometry& g, BufferedGeometry part) {
  g.parts.push_back(std::move(part));
  return *g.parts.back().get_if<R>();
}

/// Relabels the last part from `from` to `to` and returns its record. The last part is the one
/// just added, so anything else is an internal failure.
template <typename R>
R& relabel_last(SubdividedGeometry& g, GeometryTag from, GeometryTag to) {
  // The tag is tested again after relabelling, so a last part of some unrelated kind ends in the
  // panic instead of being read as the wrong record.
  BufferedGeometry& last = g.parts.back();
  if (last.tag() == from) last.relabel(to);
  if (last.tag() != to)
    kyr_helper::panic(fmt::format("expected a {} part after adding one, found {}",
                                  geometry_tag_name(to), geometry_tag_name(last.tag())));
  return *last.get_if<R>();
}

} // namespace

PointSet& add_point_set(SubdividedGeometry& g, AttributeList attributes,
                        std::optional<PropertyList> properties) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  return push_part<PointSet>(g, BufferedGeometry::point_set(create_point_set(std::move(d), std::move(props))));
}

LineMesh& add_multi_line(SubdividedGeometry& g, AttributeList attributes,
                         std::optional<PropertyList> properties) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  return push_part<LineMesh>(g, BufferedGeometry::multi_line(create_multi_line(std::move(d), std::move(props))));
}

TriangleMesh& add_tin(SubdividedGeometry& g, AttributeList attributes,
                      std::optional<PropertyList> properties) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  return push_part<TriangleMesh>(g, BufferedGeometry::tin(create_tin(std::move(d), std::move(props))));
}

TetrahedralMesh& add_tetrahedral(SubdividedGeometry& g, AttributeList attributes,
                                 std::optional<PropertyList> properties) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  return push_part<TetrahedralMesh>(
      g, BufferedGeometry::tetrahedral(create_tetrahedral(std::move(d), std::move(props))));
}

RegularGrid& add_voxet(SubdividedGeometry& g, AttributeList attributes,
                       std::optional<PropertyList> properties, GridBound bounds,
                       GridOrientation orientation, std::optional<RegionFlags> region_flags,
                       ElevationValues elevation) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  return push_part<RegularGrid>(
      g, BufferedGeometry::voxet(create_voxet(std::move(d), std::move(props), bounds, orientation,
                                              std::move(region_flags), std::move(elevation))));
}

// Unlike the other add functions this one can fail, because creating an s-grid checks its input.
// The grid is created before anything is appended, so a failure leaves g without a new part. The
// wrapper is there because the result carries a reference to the stored grid.
kyr_helper::Result<std::reference_wrapper<SGrid>> add_sgrid(
    SubdividedGeometry& g, std::size_t split_face_header_count, AttributeList attributes,
    std::optional<RegionFlags> region_flags, std::optional<PropertyList> properties,
    GridBound bounds, bool keep_node_flags, std::uint8_t prop_alignment) {
  auto d = part_description(g, std::move(attributes));
  auto props = part_properties(g, std::move(properties));
  KYR_TRY(SGrid s, create_sgrid(std::move(d), std::move(props), bounds, std::move(region_flags),
                                keep_node_flags, split_face_header_count, prop_alignment));
  return std::ref(push_part<SGrid>(g, BufferedGeometry::sgrid(std::move(s))));
}

kyr_helper::Result<std::reference_wrapper<SGrid>> add_sgrid(
    SubdividedGeometry& g, std::span<const SplitFaceHeader> split_face_headers,
    AttributeList attributes, std::optional<RegionFlags> region_flags,
    std::optional<PropertyList> properties, GridBound bounds, bool keep_node_flags,
    std::uint8_t prop_alignment) {
  // Only the number of headers is passed on; their contents do not reach the new grid.
  return add_sgrid(g, split_face_headers.size(), std::move(attributes), std::move(region_flags),
                   std::move(properties), bounds, keep_node_flags, prop_alignment);
}

// A Segy2D part has the same record as a multi-line and differs only in its tag. The reference
// from add_multi_line is dropped, and relabel_last fetches the record again once the tag is right.
LineMesh& add_segy2d(SubdividedGeometry& g, AttributeList attributes,
                     std::optional<PropertyList> properties) {
  add_multi_line(g, std::move(attributes), std::move(properties));
  return relabel_last<LineMesh>(g, GeometryTag::MultiLine, GeometryTag::Segy2D);
}

RegularGrid& add_segy3d(SubdividedGeometry& g, AttributeList attributes,
                        std::optional<PropertyList> properties, GridBound bounds,
                        GridOrientation orientation, std::optional<RegionFlags> region_flags) {
  // The last argument leaves the voxet without elevation, which is what sets this apart from
  // add_elevation_grid besides the tag.
  add_voxet(g, std::move(attributes), std::move(properties), bounds, orientation,
            std::move(region_flags), std::nullopt);
  return relabel_last<RegularGrid>(g, GeometryTag::Voxet, GeometryTag::Segy3D);
}

RegularGrid& add_elevation_grid(SubdividedGeometry& g, AttributeList attributes,
                                std::optional<PropertyList> properties, GridBound bounds,
                                GridOrientation orientation,
                                std::optional<RegionFlags> region_flags,
                                ElevationValues elevation) {
  add_voxet(g, std::move(attributes), std::move(properties), bounds, orientation,
            std::move(region_flags), std::move(elevation));
  return relabel_last<RegularGrid>(g, GeometryTag::Voxet, GeometryTag::ElevationGrid);
}

// Joins the parts tagged target into one mesh and passes over the others. Each part with that tag
// must hold a Mesh<P>, since the record pointer is used unchecked. Points are appended as they
// are, so equal points of neighbouring parts stay separate vertices.
template <typename P>
kyr_helper::Result<Mesh<P>> mesh_merge_parts(std::string name, Point origin,
                                             AttributeList attributes, bool temporal_z_axis,
                                             std::vector<BufferedGeometry> parts,
                                             GeometryTag target) {
  Mesh<P> out{geometry_common_new(std::move(name), origin, {}, std::move(attributes), temporal_z_axis),
              {}, {}};
  PropertyListAccumulator acc;
  // Room for every part at once: reserving part by part would copy the list over again for
  // each of many small parts.
  std::size_t points = 0, primitives = 0;
  for (const auto& part : parts) {
    if (part.tag() != target) continue;
    points += part.get_if<Mesh<P>>()->points.size();
    primitives += part.get_if<Mesh<P>>()->primitives.size();
  }
  out.points.reserve(points);
  out.primitives.reserve(primitives);
  for (auto& part : parts) {
    if (part.tag() != target) continue;
    auto& mesh = *part.get_if<Mesh<P>>();
    // Taken before the points are appended, so it is the index the part's first point gets. After
    // a first part with 4 points, the triangle 0, 1, 2 of the second part becomes 4, 5, 6.
    const std::uint64_t offset = out.points.size();
    out.points.insert(out.points.end(), mesh.points.begin(), mesh.points.end());
    for (P prim : mesh.primitives) {
      for (auto& v : prim.vertices) {
        // Vertex indices come from the part and are not limited by its point count here, so the
        // sum could wrap around to a wrong but valid-looking vertex. An overflow ends the whole
        // merge with an error.
        if (__builtin_add_overflow(v, offset, &v))
          return kyr_helper::fail_message(
              fmt::format("Vertex index of a part does not fit after {} points", offset));
      }
      out.primitives.push_back(prim);
    }
    // Properties are merged once per part, in the same order as its points and primitives, so that
    // appended values follow the order of the elements.
    KYR_TRY_VOID(property_list_merge(acc, std::move(mesh.common.properties)));
  }
  out.common.properties = std::move(acc.list);
  return out;
}

// The template body is in this source file, so other sources can link only against the element
// types instantiated here. A new element type needs its own line.
template kyr_helper::Result<Mesh<Segment>> mesh_merge_parts<Segment>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);
template kyr_helper::Result<Mesh<Triangle>> mesh_merge_parts<Triangle>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);
template kyr_helper::Result<Mesh<Tetrahedron>> mesh_merge_parts<Tetrahedron>(
    std::string, Point, AttributeList, bool, std::vector<BufferedGeometry>, GeometryTag);

// A single part is returned unchanged, with its own name and attributes. An empty collection is an
// error, because there is no first part to take the kind from.
kyr_helper::Result<BufferedGeometry> merge_parts(SubdividedGeometry g) {
  if (g.parts.size() == 1) return std::move(g.parts.front());
  if (g.parts.empty()) return geometry_fail(geometry_error::EmptyCollection{});

  // The first part, not the whole in g.common, supplies the kind, name, attributes, origin and
  // time flag. They are copied out here because the parts are moved into the merge functions
  // below.
  const GeometryTag kind = g.parts.front().tag();
  const GeometryCommon& first = g.parts.front().common();
  std::string name = first.name;
  AttributeList attributes = first.attributes;
  const Point origin = first.origin;
  const bool tz = first.temporal_z_axis;
  auto parts = std::move(g.parts);

  switch (kind) {
  case GeometryTag::PointSet: {
    KYR_TRY(PointSet ps, point_set_merge_parts(std::move(name), origin, std::move(attributes), tz,
                                               std::move(parts)));
    return BufferedGeometry::point_set(std::move(ps));
  }
  case GeometryTag::Tin: {
    KYR_TRY(TriangleMesh m, mesh_merge_parts<Triangle>(std::move(name), origin, std::move(attributes),
                                                      tz, std::move(parts), kind));
    return BufferedGeometry::tin(std::move(m));
  }
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: {
    KYR_TRY(LineMesh m, mesh_merge_parts<Segment>(std::move(name), origin, std::move(attributes), tz,
                                                  std::move(parts), kind));
    // Both kinds share this branch, so the tag is passed along; otherwise merged Segy2D parts
    // would come back as a multi-line.
    return BufferedGeometry::from_parts(kind, std::move(m));
  }
  case GeometryTag::Tetrahedral: {
    KYR_TRY(TetrahedralMesh m, mesh_merge_parts<Tetrahedron>(std::move(name), origin,
                                                            std::move(attributes), tz,
                                                            std::move(parts), kind));
    return BufferedGeometry::tetrahedral(std::move(m));
  }
  // Listed one by one rather than under a default, so that compilers which check switches over
  // enums can point here when a new kind is added.
  case GeometryTag::Voxet:
  case GeometryTag::SGrid:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D:
  case GeometryTag::Profile:
  case GeometryTag::Collection: break;
  }
  // Reached only from the kinds that break out of the switch. Their branches have not moved parts,
  // so its size is still the real count.
  return kyr_helper::fail_message(fmt::format("Cannot merge {} parts of kind {} into one geometry",
                                              parts.size(), geometry_tag_name(kind)));
}

// Geometries that are not subdivided pass through untouched, so callers need not test for it
// first.
kyr_helper::Result<BufferedGeometry> into_single_geometry(BufferedGeometry g) {
  if (!g.is_subdivided()) return g;
  return merge_parts(std::move(*g.get_if<SubdividedGeometry>()));
}

// Calls take_parts for a subdivided geometry, which calls back here for each part; the recursion
// ends at parts that are not subdivided. Tags and the order of parts stay the same. take_parts
// receives its argument by value, so the record is fully moved out before the result is assigned
// back to it.
BufferedGeometry writer_geometry_from(BufferedGeometry g) {
  if (auto* sub = g.get_if<SubdividedGeometry>()) *sub = take_parts(std::move(*sub));
  return g;
}

SubdividedGeometry take_parts(SubdividedGeometry g) {
  for (auto& part : g.parts) part = writer_geometry_from(std::move(part));
  return g;
}

// Only the first entry decides, and the value 1 is the one that counts as a tin. An empty list is
// an error rather than false, so callers can tell no parts from another kind of part.
kyr_helper::Result<bool> first_part_is_tin(std::span<const std::int32_t> part_feature_types) {
  if (part_feature_types.empty()) return geometry_fail(geometry_error::EmptyCollection{});
  return part_feature_types.front() == 1;
}

// Collects the parts in order into a new geometry that takes over the common data. The first part
// that fails ends the call, and the parts collected so far are dropped with it.
kyr_helper::Result<SubdividedGeometry> for_each_part(SubdividedGeometry g) {
  SubdividedGeometry out{std::move(g.common), {}};
  out.parts.reserve(g.parts.size());
  for (auto& part : g.parts) {
    KYR_TRY(BufferedGeometry collected, collect_geometry(std::move(part)));
    out.parts.push_back(std::move(collected));
  }
  return out;
}

// Works with for_each_part to reach nested parts at any depth. The tag is read first and given to
// from_parts, so a subdivided geometry keeps its kind after its record has been rebuilt.
kyr_helper::Result<BufferedGeometry> collect_geometry(BufferedGeometry source) {
  if (auto* sub = source.get_if<SubdividedGeometry>()) {
    const GeometryTag tag = source.tag();
    KYR_TRY(SubdividedGeometry collected, for_each_part(std::move(*sub)));
    return BufferedGeometry::from_parts(tag, std::move(collected));
  }
  return source;
}

} // namespace kyr_geometry
