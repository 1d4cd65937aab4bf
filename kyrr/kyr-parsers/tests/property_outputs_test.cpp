// Column-by-column property outputs, the property list of a geometry record, and index triples.

#include "kyr_parsers/property_outputs.hpp"

#include <gtest/gtest.h>

namespace kyr_parsers {
namespace {

using kyr_geometry::PropertyValueType;
using P = ParserPropertyType;

// Takes the walk by reference so that the caller can read its error slot afterwards. The loop
// stops at the first empty result, which marks either the end of the columns or a refusal, so the
// list alone cannot tell the two apart.
std::vector<std::pair<std::string, PropertyValueType>> walk_all(ColumnContainerWalk& walk) {
  std::vector<std::pair<std::string, PropertyValueType>> out;
  while (auto c = column_container_new(walk)) out.emplace_back(c->name, c->values.type());
  return out;
}

TEST(ColumnContainers, OwnKindsSkippedColumnsAndRequests) {
  using V = PropertyValueType;
  // The two numbers decide the type: 0 with 0 gives Int64, 0 with 3 gives Float64, 1 gives String
  // whatever follows, and 2 or 7 gives Float64. "mark", whose flag is false, and the column
  // without a name yield no container, yet the walk goes on past them.
  const std::vector<ReaderColumn> columns = {
      {"f", true, 2, 9},  {"t4", true, 1, 4}, {"t", true, 1, 0},      {"i", true, 0, 0},
      {"d", true, 0, 3},  {"mark", false, 0, 0}, {std::nullopt, true, 0, 0}, {"x", true, 7, 0},
  };
  ColumnContainerWalk walk{columns, {}, std::nullopt};
  EXPECT_EQ(walk_all(walk), (std::vector<std::pair<std::string, V>>{
                                {"f", V::Float64}, {"t4", V::String}, {"t", V::String},
                                {"i", V::Int64},   {"d", V::Float64}, {"x", V::Float64}}));
  EXPECT_FALSE(walk.error);

  // Requests take the native type of the table for their checks; the first request of a name counts.
  const std::vector<CrossParseRequest> requests = {
      {"f", std::nullopt, P::Int64},  {"f", std::nullopt, P::String}, {"t4", std::nullopt, P::Float64},
      {"t", std::nullopt, P::Timestamp}, {"i", std::nullopt, P::Float32}, {"nothing", std::nullopt, P::Bool},
  };
  // "f" is requested as Int64 and then as String, and comes out as Int64. "d" and "x" have no
  // request and keep their own type, and the request for "nothing" matches no column and raises no
  // error.
  ColumnContainerWalk crossed{columns, requests, std::nullopt};
  EXPECT_EQ(walk_all(crossed), (std::vector<std::pair<std::string, V>>{
                                   {"f", V::Int64},  {"t4", V::Float64}, {"t", V::Timestamp},
                                   {"i", V::Float32}, {"d", V::Float64},  {"x", V::Float64}}));
  EXPECT_FALSE(crossed.error);
}

TEST(ColumnContainers, ARefusalEndsTheWalkInTheErrorSlot) {
  const std::vector<ReaderColumn> columns = {{"a", true, 0, 0}, {"b", true, 1, 0}, {"c", true, 0, 0}};
  const std::vector<CrossParseRequest> requests = {{"b", std::nullopt, P::Bool}};
  // The slot starts filled to show that an earlier error does not stop the walk: "a" is still
  // delivered, and the refusal of "b" then replaces "older".
  ColumnContainerWalk walk{columns, requests, kyr_helper::ErrorReport::message("older")};
  auto first = column_container_new(walk);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "a");
  EXPECT_FALSE(column_container_new(walk));
  ASSERT_TRUE(walk.error);
  EXPECT_EQ(walk.error->display(),
            "Incompatible properties: Trying to parse a native String property as Bool. This is not permitted.");
  EXPECT_FALSE(column_container_new(walk)); // "c" is never reached
}

kyr_geometry::BufferedGeometry point_set(std::vector<std::string> names) {
  kyr_geometry::PointSet p;
  for (auto& n : names)
    p.common.properties.emplace_back(n, kyr_geometry::PropertyAlignment::PointAligned,
                                     kyr_geometry::PropertyValues::empty(PropertyValueType::Int64));
  return kyr_geometry::BufferedGeometry::point_set(std::move(p));
}

// Copies the names out, so the result stays valid after a temporary geometry passed in the same
// expression is destroyed.
std::vector<std::string> names_of(std::span<const kyr_geometry::GeometryProperty> props) {
  std::vector<std::string> out;
  for (const auto& p : props) out.push_back(p.name);
  return out;
}

TEST(GeometryRecordProperties, PartsGiveTheirFirstPartsList) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(names_of(geometry_record_properties(point_set({"a", "b"}))), (Names{"a", "b"}));
  for (bool profile : {false, true}) {
    kyr_geometry::SubdividedGeometry whole;
    // "own" belongs to the whole and must not appear in either result: without parts the list is
    // empty, with no fallback to the whole's properties.
    whole.common.properties = point_set({"own"}).common().properties;
    auto empty = profile ? kyr_geometry::BufferedGeometry::profile(whole) : kyr_geometry::BufferedGeometry::collection(whole);
    EXPECT_EQ(names_of(geometry_record_properties(empty)), Names{}) << profile;
    // Only "first" is expected below, so the lists of several parts are not merged.
    whole.parts = {point_set({"first"}), point_set({"second", "x"})};
    auto full = profile ? kyr_geometry::BufferedGeometry::profile(whole) : kyr_geometry::BufferedGeometry::collection(whole);
    EXPECT_EQ(names_of(geometry_record_properties(full)), Names{"first"}) << profile;
  }
}

TEST(ReadIndexTriple, WidthsAndShortInput) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool sixteen;
    // Empty when the read must fail.
    std::optional<std::array<std::uint64_t, 3>> want;
  };
  // Indices are little-endian and unsigned: bytes 0, 1 give 256, and 0xFF, 0xFF give 65535, not
  // -1. A triple takes 6 bytes at sixteen bits and 12 otherwise, so the same 6 bytes pass or fail
  // by the flag; the trailing 9 is ignored.
  const std::vector<Case> cases = {
      {{1, 0, 2, 0, 3, 0}, true, std::array<std::uint64_t, 3>{1, 2, 3}},
      {{0xFF, 0xFF, 0, 1, 0x34, 0x12, 9}, true, std::array<std::uint64_t, 3>{65535, 256, 0x1234}},
      {{1, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, false, std::array<std::uint64_t, 3>{1, 1u << 24, 0xFFFFFFFFu}},
      {{1, 0, 2, 0, 3}, true, std::nullopt},
      {{1, 0, 2, 0, 3, 0}, false, std::nullopt},
      {{}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new cache and file for each case, so each read starts at the first byte.
    ParserFileCache cache{{"f", c.bytes}};
    auto file = open_file(FileSource(cache), "f");
    ASSERT_TRUE(file);
    auto got = read_index_triple(**file, c.sixteen);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "failed to fill whole buffer");
    }
  }
}

} // namespace
} // namespace kyr_parsers
