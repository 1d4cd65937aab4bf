// The point set reader: the nodes of a point set and their properties.

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

Status read_point_set(GeometrySink& sink, const PointSetRepresentation& set, const Relationships& rels,
                      const EpcPackage& package, hid_t file) {
  const auto& geometry = set.node_patch.geometry;
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(geometry), set.citation.title));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  std::uint64_t count = 0;
  KYR_TRY(const PointLookup lookup, points_of(geometry.points, file, package, count));
  sink.expect_points(count);
  KYR_TRY_VOID(push_placed_points(sink, c.frame, lookup, count));
  KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(0, count), Elements::run(0, count)));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
