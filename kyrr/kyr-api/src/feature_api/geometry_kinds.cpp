// The kinds of a downloaded geometry: the names the warnings and messages use, and a geometry
// as the list of parts the download branches work on.

#include <string>
#include <utility>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry/subdivided.hpp"

namespace kyr3_api::feature_api {

// The switch has no default, so a compiler that checks enum switches can point at a tag added
// later. Collection leaves the switch and shares the final return with any value not listed.
std::string geometry_kind_name_of_tag(kyr_geometry::GeometryTag tag) {
  using T = kyr_geometry::GeometryTag;
  switch (tag) {
  case T::PointSet: return "pointset";
  case T::Tin: return "tin";
  case T::MultiLine: return "multiline";
  case T::Tetrahedral: return "tetrahedral";
  case T::Voxet: return "voxet";
  case T::SGrid: return "sgrid";
  case T::ElevationGrid: return "elevation grid";
  case T::Segy2D: return "segy 2d";
  case T::Segy3D: return "segy 3d";
  case T::Profile: return "profile";
  case T::Collection: break;
  }
  return "collection";
}

// A collection is named after its first part, by recursion: one whose first part is a collection
// starting with a TIN gives "tin", whatever parts follow. The bare "collection" of the tag lookup
// is not used for a collection here.
std::string geometry_kind_name(const kyr_geometry::BufferedGeometry& g) {
  if (g.tag() != kyr_geometry::GeometryTag::Collection) return geometry_kind_name_of_tag(g.tag());
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.empty()) return "empty collection";
  return geometry_kind_name(whole->parts.front());
}

kyr_geometry::BufferedGeometry as_part_list(kyr_geometry::BufferedGeometry g) {
  if (g.is_subdivided()) return g;
  kyr_geometry::SubdividedGeometry whole;
  // The name has to be copied before the next line moves `g` away; the wrapper and its single part
  // then carry the same name.
  whole.common.name = g.common().name;
  whole.parts.push_back(std::move(g));
  return kyr_geometry::BufferedGeometry::collection(std::move(whole));
}

} // namespace kyr3_api::feature_api
