// The simplification branch of a download: every part a TIN, each reduced towards a share of its
// triangles.

#include <cstdint>
#include <limits>
#include <utility>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_algorithms/mesh_simplification.hpp"
#include "kyr_geometry/subdivided.hpp"

namespace kyr3_api::feature_api {

namespace kg = kyr_geometry;
using kyr_helper::fail_message;

Result<kg::BufferedGeometry> simplify_parts(kg::BufferedGeometry geometry, const MeshSimplificationAbi& settings) {
  auto* whole = geometry.get_if<kg::SubdividedGeometry>();
  if (whole == nullptr) kyr_helper::panic("the parts of a download are a list");
  for (auto& part : whole->parts) {
    auto* tin = part.tag() == kg::GeometryTag::Tin ? part.get_if<kg::TriangleMesh>() : nullptr;
    if (tin == nullptr) return fail_message("Invalid geometry type");
    const std::uint64_t target = simplification_target(tin->primitives.size(), settings.ratio);
    KYR_TRY(auto state, kyr_algorithms::mesh_simplifier_new(std::move(*tin), settings.keep_border));
    kyr_algorithms::simplify_mesh(state, target, kyr_algorithms::Aggressiveness{4.0});
    part = kg::BufferedGeometry::tin(kyr_algorithms::simplified_tin(std::move(state)));
  }
  return geometry;
}

std::uint64_t simplification_target(std::uint64_t triangle_count, double ratio) {
  const double product = static_cast<double>(triangle_count) * ratio;
  if (!(product > 0)) return 0; // negative or not a number
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

} // namespace kyr3_api::feature_api
