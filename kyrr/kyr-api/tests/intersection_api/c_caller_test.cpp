// The section exports called from C through the shared library and its generated header, against
// the in-process stand-in holding a sloped TIN and a voxet.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyr_storage_server/geometry_store.hpp"
#include "support/connection_support.hpp"

namespace {

using kyr_storage_server::StoredGeometry;

TEST(SectionsCCaller, DrillsAndCutsStoredFeatures) {
  kyr_api_testing::AuthServer server;
  StoredGeometry tin;
  tin.kind = StoredGeometry::Kind::Tin;
  tin.points = {{0, 0, 0}, {10, 0, 10}, {10, 10, 10}, {0, 10, 0}};
  tin.triangles = {{0, 1, 2}, {0, 2, 3}};
  server.server().geometries().put(11, tin);
  StoredGeometry voxet;
  voxet.kind = StoredGeometry::Kind::Voxet;
  voxet.origin = {0, 0, -10};
  voxet.cell_size = {2.5, 2.5, 2.5};
  voxet.cells = {4, 4, 4};
  server.server().geometries().put(13, voxet);

  EXPECT_EQ(kyr_api_testing::run_c_caller(KYR3_API_C_SECTIONS, server.port()), 0);

  std::vector<std::string> paths;
  for (const auto& c : server.recorder().calls())
    if (c.path.starts_with("/KyrIntersectionApi/")) paths.push_back(c.path);
  // The null client is refused before anything is sent.
  EXPECT_EQ(paths, (std::vector<std::string>{"/KyrIntersectionApi/borehole", "/KyrIntersectionApi/borehole",
                                             "/KyrIntersectionApi/many_boreholes",
                                             "/KyrIntersectionApi/cross_section", "/KyrIntersectionApi/borehole"}));
}

} // namespace
