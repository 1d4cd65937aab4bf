#include "kyr_network/network_error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kyr_network {
namespace {

// The debug text of what the details read as (an unreadable text reads as Internal).
std::string read(const std::string& details) {
  return kyr_helper::debug_text(network_error_from_status(GrpcStatus{StatusCode::Unknown, "m", details, {}}));
}

struct Case {
  const char* json;
  const char* expected;
};

TEST(NetworkErrorJson, StringAndNullForms) {
  const Case cases[] = {
      {R"("UserNotFound")", "UserNotFound"},
      {R"({"UserNotFound":null})", "UserNotFound"},
      {R"({"UserNotFound":{}})", "Internal"},
      {R"({"UserNotFound":[]})", "Internal"},
      {" \t\r\n\"AccessDenied\" \n", "AccessDenied"},
      {"\"UserNotFound\"\n", "UserNotFound"},
      {R"("NormalizedZeroNormal")", "NormalizedZeroNormal"},
      {R"("Internal")", "Internal"},
      {R"("NoSuchError")", "Internal"},
      {R"("usernotfound")", "Internal"},
      {R"("AreaAlreadyLocked")", "Internal"}, // a data variant as a bare string
      {R"({"AreaAlreadyLocked":null})", "Internal"},
      {"42", "Internal"},
      {"null", "Internal"},
      {"[\"UserNotFound\"]", "Internal"},
      {"", "Internal"},
      {"   ", "Internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(NetworkErrorJson, TrailingTextAndOuterObjectShape) {
  const Case cases[] = {
      {R"("UserNotFound",)", "Internal"},
      {R"("UserNotFound" x)", "Internal"},
      {R"("UserNotFound""UserNotFound")", "Internal"},
      {R"({"UserNotFound":null}})", "Internal"},
      {R"({"UserNotFound":null,"AccessDenied":null})", "Internal"},
      {R"({"UserNotFound":null,"UserNotFound":null})", "Internal"},
      {R"({})", "Internal"},
      {"\"UserNotFound\"\f", "Internal"}, // form feed is not JSON white space
      {R"({"UserNotFound":null)", "Internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(NetworkErrorJson, RecordsInObjectAndArrayForms) {
  const Case cases[] = {
      {R"({"AreaAlreadyLocked":{"feature_name":"Fault A","other":[1,{"x":2}]}})",
       R"(AreaAlreadyLocked { feature_name: "Fault A" })"},
      {R"({"AreaAlreadyLocked":["Fault A"]})", R"(AreaAlreadyLocked { feature_name: "Fault A" })"},
      {R"({"AreaAlreadyLocked":{}})", "Internal"},
      {R"({"AreaAlreadyLocked":[]})", "Internal"},
      {R"({"AreaAlreadyLocked":["a","b"]})", "Internal"},
      {R"({"AreaAlreadyLocked":{"feature_name":"a","feature_name":"b"}})", "Internal"},
      {R"({"AreaAlreadyLocked":{"feature_name":5}})", "Internal"},
      {R"({"GeometryFullyLocked":{"feature_name":"g"}})", R"(GeometryFullyLocked { feature_name: "g" })"},
      {R"({"CannotLockGeometryFully":["c"]})", R"(CannotLockGeometryFully { feature_name: "c" })"},
      {R"({"GeometryNotInsideQueryBoundingBox":{"id":-1}})", "GeometryNotInsideQueryBoundingBox { id: -1 }"},
      {R"({"GeometryNotContainedInSelectedArea":{"id":9223372036854775807}})",
       "GeometryNotContainedInSelectedArea { id: 9223372036854775807 }"},
      {R"({"GeometryNotContainedInSelectedArea":{"id":9223372036854775808}})", "Internal"},
      {R"({"GeometryNotContainedInSelectedArea":{"id":-9223372036854775808}})",
       "GeometryNotContainedInSelectedArea { id: -9223372036854775808 }"},
      {R"({"GeometryNotInsideQueryBoundingBox":{"id":5.0}})", "Internal"},
      {R"({"GeometryNotInsideQueryBoundingBox":{"id":5e0}})", "Internal"},
      {R"({"GeometryNotInsideQueryBoundingBox":{"id":"5"}})", "Internal"},
      {R"({"EmptyCollection":{"feature_id":77}})", "EmptyCollection { feature_id: 77 }"},
      {R"({"EmptyCollection":{"id":77}})", "Internal"},
      {R"({"SafeAreaPointAdded":{"point":{"z":3,"y":2.5,"x":-1}}})",
       "SafeAreaPointAdded { point: Point { x: -1.0, y: 2.5, z: 3.0 } }"},
      {R"({"SafeAreaPointAdded":{"point":[1,2,3]}})",
       "SafeAreaPointAdded { point: Point { x: 1.0, y: 2.0, z: 3.0 } }"},
      {R"({"SafeAreaPointAdded":{"point":[1,2]}})", "Internal"},
      {R"({"SafeAreaPointAdded":{"point":{"x":1,"y":2}}})", "Internal"},
      {R"({"SafeAreaPointMissing":{"points":[]}})", "SafeAreaPointMissing { points: [] }"},
      {R"({"SafeAreaPointMissing":{"points":[[1,2,3],{"x":4,"y":5,"z":6}]}})",
       "SafeAreaPointMissing { points: [Point { x: 1.0, y: 2.0, z: 3.0 }, "
       "Point { x: 4.0, y: 5.0, z: 6.0 }] }"},
      {R"({"SafeAreaPartMissing":{"bbox":{"o":[0,0,0],"u":{"u":1,"v":0,"w":0},"v":[0,1,0],"w":[0,0,1]}}})",
       "SafeAreaPartMissing { bbox: BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, "
       "u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, "
       "w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } } }"},
      {R"({"SafeAreaPartMissing":{"bbox":{"o":[0,0,0],"u":{"x":1,"y":0,"z":0},"v":[0,1,0],"w":[0,0,1]}}})",
       "Internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(NetworkErrorJson, DegeneratedTriangle) {
  const Case cases[] = {
      {R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,18446744073709551615]},"vertices":[[0,0,0],[1,1,1],[2,2,2]]}})",
       "DegeneratedTriangle { broken: Triangle { vertices: [0, 1, 18446744073709551615] }, "
       "vertices: [Point { x: 0.0, y: 0.0, z: 0.0 }, Point { x: 1.0, y: 1.0, z: 1.0 }, "
       "Point { x: 2.0, y: 2.0, z: 2.0 }] }"},
      {R"({"DegeneratedTriangle":[[[4,5,6]],[[0,0,0],[1,1,1],[2,2,2]]]})",
       "DegeneratedTriangle { broken: Triangle { vertices: [4, 5, 6] }, "
       "vertices: [Point { x: 0.0, y: 0.0, z: 0.0 }, Point { x: 1.0, y: 1.0, z: 1.0 }, "
       "Point { x: 2.0, y: 2.0, z: 2.0 }] }"},
      {R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,2]},"vertices":[[0,0,0],[1,1,1]]}})", "Internal"},
      {R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,2,3]},"vertices":[[0,0,0],[1,1,1],[2,2,2]]}})",
       "Internal"},
      {R"({"DegeneratedTriangle":{"broken":{"vertices":[0,-1,2]},"vertices":[[0,0,0],[1,1,1],[2,2,2]]}})",
       "Internal"},
      {R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,2]}}})", "Internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

TEST(NetworkErrorJson, NodeLinksAreKeptAsJson) {
  auto e = network_error_from_json(
      R"({"FeatureReferencedInDiva":{"node_links":[ {"id":1,"ref_id":2,"target_type":"Element","x":1.50} ]}})");
  ASSERT_TRUE(e);
  const auto* v = e->as<network_error::FeatureReferencedInDiva>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->node_links.text, R"([{"id":1,"ref_id":2,"target_type":"Element","x":1.50}])");
  EXPECT_EQ(read(R"({"LinkHasChildLinks":{"child_links":null}})"), "LinkHasChildLinks { child_links: null }");
  EXPECT_EQ(read(R"({"ElementReferencedInDiva":["a\"b"]})"), R"(ElementReferencedInDiva { node_links: "a\"b" })");
  EXPECT_EQ(read(R"({"ElementReferencedInDiva":{}})"), "Internal");
}

std::string nested(std::size_t depth) {
  // An outer object holding an array of arrays: `depth` levels in all.
  std::string inner(depth - 2, '[');
  inner += std::string(depth - 2, ']');
  return R"({"LinkHasChildLinks":{"child_links":)" + inner + "}}";
}

TEST(NetworkErrorJson, NestingDepthLimit) {
  EXPECT_EQ(read(nested(127)).rfind("LinkHasChildLinks { child_links: [[", 0), 0u);
  EXPECT_EQ(read(nested(128)), "Internal");
  // Deep nesting far past the limit fails without exhausting the stack.
  EXPECT_EQ(read(std::string(100000, '[')), "Internal");
}

TEST(NetworkErrorJson, EveryVariantHasItsName) {
  ASSERT_EQ(kNetworkErrorVariants, 52u);
  EXPECT_EQ(kNetworkErrorNames.front(), "UserNotFound");
  EXPECT_EQ(kNetworkErrorNames[49], "NormalizedZeroNormal");
  EXPECT_EQ(kNetworkErrorNames.back(), "EmptyCollection");
  // Every variant without data reads back from its own name in both forms.
  for (std::string_view name : kNetworkErrorNames) {
    auto e = network_error_from_json("\"" + std::string(name) + "\"");
    if (!e) continue; // a variant with data
    EXPECT_EQ(variant_name(*e), name);
    EXPECT_EQ(read("{\"" + std::string(name) + "\":null}"), name);
  }
}

TEST(NetworkErrorJson, StatusWithoutDetailsIsInternal) {
  EXPECT_TRUE(network_error_from_status(GrpcStatus{StatusCode::NotFound, "no user", "", {}})
                  .is<network_error::Internal>());
  EXPECT_EQ(read("\xff\"UserNotFound\""), "Internal");
  EXPECT_EQ(read("\"User\xffNotFound\""), "Internal"); // not UTF-8
}

} // namespace
} // namespace kyr_network
