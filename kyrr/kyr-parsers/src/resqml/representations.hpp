#pragma once
// What the representation readers share beyond the array, point and property access: the names
// they use, the block size of their pushes, point helpers and the reader of each object kind.

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../hdf5/hdf5_support.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "reader_support.hpp"

namespace kyr_parsers::resqml::detail {

using geoh5::Hid;
using geoh5::Lock;
using kyr_geometry::GeometrySink;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

inline constexpr std::string_view kTarget = "kyr_parsers::resqml";
/// Elements read from a dataset, or pushed into the sink, at a time.
inline constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;

/// A constant's count, refused above the cap.
Result<std::uint64_t> constant_count(std::uint64_t count, std::string_view type);
/// The count of points and their lookup by one-component index.
Result<PointLookup> open_point3d_array(const PointDataset& points, hid_t file, const EpcPackage& package, std::uint64_t& count);
/// Float64 for continuous, String for a categorical property whose lookup is a string table of
/// the package, Integer for every other.
ParserPropertyType value_type_of(const PropertyRef& p, const EpcPackage& package);

inline Status push_point(GeometrySink& sink, const Point3d& p, std::uint64_t* id = nullptr) {
  KYR_TRY(const std::uint64_t i, sink.push_point({p.coordinate1, p.coordinate2, p.coordinate3}));
  if (id != nullptr) *id = i;
  return {};
}

/// Points or primitives handed to the sink per push_points or push_primitives call.
inline constexpr std::size_t kPushRun = 4096;

/// The first `count` points of `lookup`, placed in `frame`, to the sink in runs of kPushRun. A
/// point that cannot be read fails once the points before it are pushed, so that the sink holds
/// what pushing them one by one left there.
inline Status push_placed_points(GeometrySink& sink, const LocalFrame& frame, const PointLookup& lookup,
                                 std::uint64_t count) {
  std::vector<kyr_geometry::Point> run;
  run.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kPushRun)));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto p = lookup.at1(i);
    if (!p) {
      KYR_TRY_VOID(sink.push_points(run));
      return std::unexpected(std::move(p).error());
    }
    const Point3d q = frame.place(*p);
    run.push_back({q.coordinate1, q.coordinate2, q.coordinate3});
    if (run.size() == kPushRun) {
      KYR_TRY_VOID(sink.push_points(run));
      run.clear();
    }
  }
  return sink.push_points(run);
}

inline const Uuid& crs_of(const PointGeometry& g) { return g.local_crs.uuid; }
inline const Uuid& crs_of(const Geometry& g) { return g.local_crs.uuid; }

/// The patches of a representation in document order, a part of kind `tag` each, then the end of
/// the geometry. Every patch must be in the local CRS of the first (`kind`, the patch element,
/// "TrianglePatch", names them in the refusal). `read(patch, node_offset)` fills the open part from
/// a patch whose nodes follow the `node_offset` nodes of the patches before it, and returns its
/// node count.
template <typename Patch, typename Read>
Status read_patches(GeometrySink& sink, std::string_view kind, kyr_geometry::GeometryTag tag,
                    const std::vector<Patch>& patches, Read&& read) {
  const Uuid& crs = crs_of(patches.front().geometry);
  std::uint64_t node_offset = 0;
  for (const Patch& patch : patches) {
    if (crs_of(patch.geometry) != crs)
      return fail_message(fmt::format("All {}es must use the same crs (\"{}\"), but patch with index {} uses crs with "
                                      "uuid (\"{}\").",
                                      kind, uuid_text(crs), patch.patch_index, uuid_text(crs_of(patch.geometry))));
    KYR_TRY_VOID(sink.begin_part(tag, {}, std::nullopt, std::monostate{}, std::nullopt));
    KYR_TRY(const std::uint64_t nodes, read(patch, node_offset));
    KYR_TRY_VOID(sink.end_part());
    node_offset += nodes;
  }
  return sink.end_geometry();
}

inline kyr_geometry::Vec3 vec(const Point3d& p) { return {p.coordinate1, p.coordinate2, p.coordinate3}; }

inline Result<Point3d> point_at(const PointLookup& lookup, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t index[3] = {a, b, c};
  return lookup.at(index);
}

// The readers of the object kinds, each into the sink as one geometry.
Status read_triangulated_set(GeometrySink& sink, const TriangulatedSetRepresentation& tin, const Relationships& rels,
                             const EpcPackage& package, hid_t file);
Status read_point_set(GeometrySink& sink, const PointSetRepresentation& set, const Relationships& rels,
                      const EpcPackage& package, hid_t file);
Status read_polyline_set(GeometrySink& sink, const PolylineSetRepresentation& set, const Relationships& rels,
                         const EpcPackage& package, hid_t file);
/// A 2D grid as an elevation grid.
Status read_grid2d(GeometrySink& sink, const Grid2dRepresentation& grid, const Relationships& rels,
                   const EpcPackage& package, hid_t file);
/// Whether an IJK grid can be read as a voxet: fails, saying why, for K gaps, split nodes (split
/// coordinate lines) or split faces (a related sub-representation of pillars). Reads only the
/// document model.
Status check_ijk_grid_as_voxet(const IjkGridRepresentation& grid, const Relationships& rels,
                               const EpcPackage& package);
/// An IJK grid without K gaps, split nodes or split faces as a voxet.
Status read_ijk_grid_as_voxet(GeometrySink& sink, const IjkGridRepresentation& grid, const Relationships& rels,
                              const EpcPackage& package, hid_t file);

} // namespace kyr_parsers::resqml::detail
