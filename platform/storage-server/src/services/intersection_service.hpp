#pragma once
// KyrIntersectionApi of the stand-in: sections and boreholes computed on the stored geometries,
// or scripted replies (GeometryStore::script_intersection) for the malformed and failing cases.
//
// Rules of the stand-in (a real server may differ). Plan-view distances and the section line are
// in x, y; heights are z. A feature the store does not know ends the call with NOT_FOUND
// ("GeometryNotFound"), a property name the geometry lacks with NOT_FOUND ("PropertyNotFound").
//  - cross section: every segment of the line is a vertical plane bounded by the segment's ends.
//    A TIN gives the pieces where its triangles cross those planes (one two-point line string
//    per triangle and segment, in segment then triangle order, clipped to the height limits);
//    a point set gives its points within `point_projection_distance` (absent: 0) of the line in
//    plan view and inside the height limits. One reply per feature; other kinds: no intersection.
//  - horizontal section: the rectangle is centred on its segment, `width` across. A TIN gives the
//    pieces where its triangles cross z = depth inside the rectangle (two-point line strings); a
//    point set the points inside the rectangle within the extra value (absent: 0) of the depth.
//  - borehole: the ray is origin + t * direction, t >= 0, at most `max_bore_length` long. A TIN
//    gives the points where the ray crosses its triangles, nearest first; a voxet or s-grid the
//    ray's piece inside its box; a tetrahedral mesh one segment per tetrahedron the ray passes,
//    nearest first. Nothing: the empty result. many_boreholes answers once per borehole, in order.
//  - property colours: one fixed ramp over the property's finite values (r = t, g = 1 - |2t - 1|,
//    b = 1 - t, a = 1; t = 0.5 when all values are equal); a cell without value is all 0.
//  - property cross section: a voxet gives per line segment a plane over the segment, from the
//    top of its extent (or the maximum height) down to its bottom (or the minimum height), sampled
//    at the centres of a raster of ceil(length / min(cell x, cell y)) by ceil(height / cell z)
//    cells, row by row from the top; the colours follow the metadata in chunks of
//    kColorsPerChunk, `element_id` the plane's number. A TIN gives the triangles that a segment
//    cuts, coloured by their mean vertex value, in the group `element_id` = the segment's number.
//    A feature without any: one reply without chunk.
//  - property horizontal section: a voxet gives one plane over the rectangle at the depth
//    (start at the rectangle's corner right of the segment's origin, width along the segment,
//    depth across), sampled the same way; a TIN the triangles whose height range holds the depth
//    and whose centroid lies in the rectangle, in one chunk.
//  - property borehole: a voxet gives the line of the ray's piece inside its box with
//    ceil(length / min cell size) samples at their centres; a tetrahedral mesh its segments, each
//    coloured by its tetrahedron's value; else the empty result.
//  - s-grid section: per line segment and cell, the rectangle where the segment's vertical plane
//    crosses the cell (inside the height limits), with the cell's value rounded as colour-map
//    value and its colour; nothing: the empty reply. S-grid boreholes: per borehole the cells the
//    ray passes, nearest first, each as its entry and exit point. S-grid surface section: the
//    cells whose height range holds the depth, each as two triangles at the depth, in one chunk.

#include <cstddef>

#include "kyr_intersection.grpc.pb.h"
#include "services/feature_access.hpp"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

inline constexpr std::size_t kColorsPerChunk = 65536;

class IntersectionService final : public ::KyrIntersectionApi::Service {
public:
  IntersectionService(ServerState& state, const GeometryStore& geometries) : state_(state), geometries_(geometries) {}
  /// Also cuts features stored as SFS text: point sets and TINs from their latest version.
  IntersectionService(ServerState& state, const GeometryStore& geometries, const StableStore& stable)
      : state_(state), geometries_(geometries), stable_(&stable) {}
  /// Checks the caller's right on each feature it reads or changes (see FeatureAccess).
  void set_feature_access(FeatureAccess::Check check) { access_.set(std::move(check)); }

  grpc::Status borehole(grpc::ServerContext*, const ::BoreholeRequest*, ::Borehole*) override;
  grpc::Status cross_section(grpc::ServerContext*, const ::CrossSectionRequest*,
                             grpc::ServerWriter<::CrossSectionResponse>*) override;
  grpc::Status horizontal_section(grpc::ServerContext*, const ::HorizontalSectionRequest*,
                                  grpc::ServerWriter<::HorizontalSectionResponse>*) override;
  grpc::Status many_boreholes(grpc::ServerContext*, const ::ManyBoreholesRequest*,
                              grpc::ServerWriter<::Borehole>*) override;
  grpc::Status many_sgrid_boreholes(grpc::ServerContext*, const ::ManySgridBoreholesRequest*,
                                    grpc::ServerWriter<::SGridBorehole>*) override;
  grpc::Status property_borehole(grpc::ServerContext*, const ::PropertyBoreholeRequest*,
                                 ::PropertyBoreholeResponse*) override;
  grpc::Status property_cross_section(grpc::ServerContext*, const ::PropertyCrossSectionRequest*,
                                      grpc::ServerWriter<::PropertySectionResponse>*) override;
  grpc::Status property_horizontal_section(grpc::ServerContext*, const ::PropertyHorizontalSectionRequest*,
                                           grpc::ServerWriter<::PropertySectionResponse>*) override;
  grpc::Status propertySgridSurfaceSection(grpc::ServerContext*, const ::PropertySgridSurfaceSectionRequest*,
                                           grpc::ServerWriter<::PropertySectionResponse>*) override;
  grpc::Status sgrid_section(grpc::ServerContext*, const ::SgridSectionRequest*,
                             grpc::ServerWriter<::SGridSectionResponse>*) override;

private:
  /// A seeded geometry, or else one read from the feature's stored SFS text.
  std::optional<StoredGeometry> find_geometry(std::int64_t id) const;

  ServerState& state_;
  const GeometryStore& geometries_;
  const StableStore* stable_ = nullptr;
  FeatureAccess access_;
};

} // namespace kyr_storage_server::services
