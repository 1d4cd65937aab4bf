/*
 * Checks the s-grid from construction through flag and split data to its conversion into
 * tetrahedra, its bounds and its debug text. make_sgrid places nodes at integer positions equal to
 * their grid indices, so expected vertices follow directly from corner numbers. Tests then add
 * flag words, split nodes or properties, or overwrite public fields to obtain data that sgrid_new
 * did not check. Conversion takes the grid by move in these tests, so anything to be asked of the
 * grid itself is asked before.
 */
#include "kyr_geometry/sgrid.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// An s-grid of nu x nv x nw nodes at integer positions, in node-index order.
SGrid make_sgrid(std::int64_t nu, std::int64_t nv, std::int64_t nw, bool keep_flags = false,
                 PropertyList props = {}, std::uint8_t alignment = SGRID_CELL_PROPERTIES) {
  GeometryCommon common;
  common.name = "grid";
  common.origin = {1, 2, 3};
  common.properties = std::move(props);
  auto g = sgrid_new(std::move(common), {{0, 0, 0}, {nu, nv, nw}}, {}, std::nullopt, keep_flags, {}, {}, alignment);
  EXPECT_TRUE(g);
  for (std::int64_t w = 0; w < nw; ++w)
    for (std::int64_t v = 0; v < nv; ++v)
      for (std::int64_t u = 0; u < nu; ++u) g->push_point({double(u), double(v), double(w)});
  // The grid sits inside a result object, so it has to be moved out explicitly to avoid a copy.
  return std::move(*g);
}

// Gives the first node its own word and all the others the same one. An ASSERT in here only leaves
// this helper, and the calling test carries on.
void push_flags(SGrid& g, std::uint64_t nodes, std::uint32_t word_of_first, std::uint32_t others = 0) {
  for (std::uint64_t i = 0; i < nodes; ++i) {
    const std::uint32_t word = i == 0 ? word_of_first : others;
    const auto bytes = NodeFlags::bytes_from_words(std::span(&word, 1));
    ASSERT_TRUE(g.add_node_flag_bytes(bytes));
  }
}

GeometryProperty cell_property(std::vector<std::int64_t> values, PropertyAlignment a = PropertyAlignment::CellAligned) {
  auto v = PropertyValues::empty(PropertyValueType::Int64);
  for (auto x : values) v.as<PropertyValueType::Int64>().push(x);
  return GeometryProperty("facies", a, std::move(v));
}

// Another error type is returned with the prefix "other: ", so it cannot be mistaken for the
// expected message.
std::string sgrid_error(const kyr_helper::ErrorReport& e) {
  const auto* g = e.get<GeometryError>();
  if (g == nullptr || g->as<geometry_error::InvalidSGrid>() == nullptr) return "other: " + e.display();
  return g->as<geometry_error::InvalidSGrid>()->msg;
}

TEST(SGrid, CellCountOfEmptyAndFullAxes) {
  struct Case {
    std::int64_t nu, nv, nw;
    std::uint64_t cells;
  };
  // An axis of no nodes has no cells, and must not wrap to 2^64 - 1 cells.
  for (const Case& c : {Case{2, 2, 2, 1}, Case{3, 4, 5, 24}, Case{0, 3, 3, 0}, Case{3, 0, 3, 0}, Case{3, 3, 0, 0},
                        Case{1, 5, 5, 0}, Case{0, 0, 0, 0}, Case{0, 1, 1, 0}}) {
    auto g = sgrid_new(GeometryCommon{}, {{0, 0, 0}, {c.nu, c.nv, c.nw}}, {}, std::nullopt, false, {}, {},
                       SGRID_CELL_PROPERTIES);
    ASSERT_TRUE(g);
    auto cells = g->cell_count();
    ASSERT_TRUE(cells) << c.nu << " " << c.nv << " " << c.nw;
    EXPECT_EQ(*cells, c.cells) << c.nu << " " << c.nv << " " << c.nw;
  }
  // Each bound is valid by itself, but the product of roughly 2^63 * 2^63 * 2 cells exceeds 64
  // bits and must be reported.
  auto huge = sgrid_new(GeometryCommon{}, {{0, 0, 0}, {kMax, kMax, 3}}, {}, std::nullopt, false, {}, {},
                        SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(huge);
  EXPECT_FALSE(huge->cell_count());
}

TEST(SGrid, TwoByTwoByTwoToTetrahedra) {
  for (bool six : {true, false}) {
    auto mesh = convert_to_solid(make_sgrid(2, 2, 2), true, six);
    ASSERT_TRUE(mesh) << mesh.error().display();
    ASSERT_EQ(mesh->points.size(), 8u);
    // Corner k of the only cell is node k, reached in corner order.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(mesh->points[k], (Point{double(k & 1), double((k >> 1) & 1), double(k >> 2)}));
    // With one cell, mesh vertices and corner numbers coincide, so the result can be compared
    // directly with the split of corners 0 to 7.
    EXPECT_EQ(mesh->primitives, hexahedron_to_tetrahedra({0, 1, 2, 3, 4, 5, 6, 7}, six));
    EXPECT_EQ(mesh->primitives.size(), six ? 6u : 5u);
    EXPECT_EQ(mesh->common.name, "grid");
    EXPECT_EQ(mesh->common.origin, (Point{1, 2, 3}));
  }
}

TEST(SGrid, NodePropertiesCannotBecomeASolid) {
  // The refusal does not depend on whether properties are to be kept.
  for (bool keep : {true, false}) {
    auto g = make_sgrid(2, 2, 2, false, {cell_property(std::vector<std::int64_t>(8, 1), PropertyAlignment::PointAligned)},
                        SGRID_NODE_PROPERTIES);
    auto r = convert_to_solid(std::move(g), keep, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "It is currently not possible to create this output for point-based properties.");
  }
}

TEST(SGrid, InactiveCellIsSkipped) {
  SGrid g = make_sgrid(2, 2, 2, true, {cell_property({5})});
  // Bit 23 in the word of node 0 switches off cell 0, the cell that has this node as its corner 0.
  push_flags(g, 8, std::uint32_t{1} << 23);
  EXPECT_EQ(g.inactive_cells(), (std::vector<std::uint8_t>{1}));
  auto mesh = convert_to_solid(std::move(g), true, true);
  ASSERT_TRUE(mesh);
  // Vertices are created only for cells that are converted, so no unused nodes remain. The
  // property itself stays, with no values.
  EXPECT_TRUE(mesh->points.empty());
  EXPECT_TRUE(mesh->primitives.empty());
  ASSERT_EQ(mesh->common.properties.size(), 1u);
  EXPECT_EQ(mesh->common.properties[0].name, "facies");
  EXPECT_EQ(mesh->common.properties[0].len(), 0u);
}

TEST(SGrid, CellValuesRepeatPerTetrahedron) {
  auto mesh = convert_to_solid(make_sgrid(3, 2, 2, false, {cell_property({7, 9})}), true, true);
  ASSERT_TRUE(mesh);
  // Both cells use the nodes between them: 12 vertices, where separate corners would give 16.
  EXPECT_EQ(mesh->points.size(), 12u);
  EXPECT_EQ(mesh->primitives.size(), 12u);
  const auto& values = mesh->common.properties.at(0).values.as<PropertyValueType::Int64>();
  ASSERT_EQ(values.len(), 12u);
  // Each cell contributes 6 tetrahedra, so its value is repeated 6 times, in cell order.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(values.get_owned(i), i < 6 ? 7 : 9) << i;
  // Without keeping properties the mesh has none.
  auto bare = convert_to_solid(make_sgrid(3, 2, 2, false, {cell_property({7, 9})}), false, true);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->common.properties.empty());
}

TEST(SGrid, SplitCopiesArePerNodeAndCorner) {
  SGrid g = make_sgrid(3, 2, 2);
  // Node 1 is corner 1 of cell 0 and corner 0 of cell 1; its copy serves both.
  std::array<bool, 8> shifted{};
  shifted[0] = shifted[1] = true;
  EXPECT_EQ(g.add_split_node({shifted, 1, {1, 0, -5}}), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  auto mesh = convert_to_solid(std::move(g), false, true);
  ASSERT_TRUE(mesh);
  // 11 nodes keep their own position; the copy appears once per corner number.
  EXPECT_EQ(mesh->points.size(), 13u);
  int copies = 0;
  for (const Point& p : mesh->points) copies += p == Point{1, 0, -5};
  EXPECT_EQ(copies, 2);
  // Corner 1 of cell 0 is the second vertex reached, and there the copy already replaces the
  // node's position (1, 0, 0).
  EXPECT_EQ(mesh->points[1], (Point{1, 0, -5}));
}

TEST(SGrid, BuildingOperations) {
  SGrid g = make_sgrid(2, 2, 2, true);
  // A set is identified by its name together with the flag. Asking again returns the existing
  // index, while the other flag value opens a new set.
  EXPECT_EQ(g.face_set_index("F1", false, 4), 0u);
  EXPECT_EQ(g.face_set_index("F1", false, 4), 0u);
  EXPECT_EQ(g.face_set_index("F1", true, 4), 1u);
  // The return value is the number of faces now in that set. Set 2 does not exist, so the last
  // call adds nothing and returns nullopt.
  EXPECT_EQ(g.add_split_face(1, 0, 4), 1u);
  EXPECT_EQ(g.add_split_face(1, 0, 4), 2u);
  EXPECT_EQ(g.add_split_face(2, 0, 4), std::nullopt);

  const std::uint8_t bytes[4] = {0, 0, 0, 1};
  // A flag word is 4 bytes. The refused 3 bytes must not be stored in part, which the loop below
  // confirms by receiving index 0 for its first word.
  auto three = g.add_node_flag_bytes(std::span(bytes, 3));
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().display(), "Voxet Region Flags data is corrupt.");
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto r = g.add_node_flag_bytes(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::uint64_t>(i));
  }
  SGrid no_flags = make_sgrid(2, 2, 2, false);
  auto dropped = no_flags.add_node_flag_bytes(bytes);
  ASSERT_TRUE(dropped);
  // When flags are not kept, the call succeeds without an index and creates no flag storage.
  EXPECT_EQ(*dropped, std::optional<std::uint64_t>());
  EXPECT_FALSE(no_flags.node_flags);

  // Hand-over leaves every part empty.
  g.region_flags = RegionFlags{{{"a", 0}}, {1}, 1};
  EXPECT_TRUE(g.take_region_flags());
  EXPECT_FALSE(g.region_flags);
  // With no split nodes recorded there is nothing to hand over, so the result is empty rather than
  // an empty list.
  EXPECT_FALSE(g.take_split_nodes());
  g.add_split_node({{true}, 3, {0, 0, 0}});
  auto split = g.take_split_nodes();
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size(), 1u);
  EXPECT_EQ(g.split_nodes.len(), 0u);
  auto faces = g.take_split_faces();
  // The set without faces is handed over as well, which keeps the indices returned by
  // face_set_index valid for the list.
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[1], (FaceSetParts{"F1", true, {{0, 4}, {0, 4}}}));
  EXPECT_TRUE(g.split_faces.empty());
  auto flags = g.take_node_flags();
  ASSERT_TRUE(flags);
  // Three words of 4 bytes make 12. Taking them empties the data but leaves node_flags itself
  // present.
  EXPECT_EQ(flags->first, 4u);
  EXPECT_EQ(flags->second.size(), 12u);
  EXPECT_TRUE(g.node_flags->flag_data.empty());
  EXPECT_FALSE(no_flags.take_node_flags());
}

TEST(SGrid, NewChecksPropertyAlignment) {
  auto mismatch = sgrid_new({"g", {cell_property({1}, PropertyAlignment::PointAligned)}, {}, {}, false},
                            {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, false, {}, {}, SGRID_CELL_PROPERTIES);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "Expected SGrid property alignment does not match property alignments.");
  EXPECT_TRUE(sgrid_new({"g", {cell_property({1}, PropertyAlignment::PointAligned)}, {}, {}, false},
                        {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, false, {}, {}, SGRID_NODE_PROPERTIES));
  auto unknown = sgrid_new({}, {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, false, {}, {}, 7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(sgrid_error(unknown.error()), "unknown property alignment 7");
  auto with_flags = sgrid_new({}, {}, {}, std::nullopt, true, {}, {}, 0);
  ASSERT_TRUE(with_flags);
  // Requesting flags creates the storage at once, empty and with an element size of 4, so words
  // can be appended later.
  EXPECT_EQ(with_flags->node_flags, (NodeFlags{{}, 4}));
}

TEST(SGrid, OrientedBounds) {
  SGrid g = make_sgrid(2, 2, 2, true);
  // A node whose word has bit 27 set is left out of the bounds. With all 8 left out, the default
  // box is returned.
  push_flags(g, 8, std::uint32_t{1} << 27, std::uint32_t{1} << 27);
  EXPECT_EQ(g.oriented_bounds(), BoundingBox{});

  SGrid h = make_sgrid(2, 2, 2);
  h.add_split_node({{true}, 0, {-1, 0, 0}});
  h.add_split_node({{false, true}, 0, {0, 0, 9}});
  // Split positions widen the box: x runs from -1 to 1, an extent of 2, and z from 0 to 9.
  EXPECT_EQ(h.oriented_bounds(), (BoundingBox{{-1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 9}}));

  // Only the nodes that have a flag word are walked; node 0 is skipped.
  SGrid partial = make_sgrid(2, 2, 2, true);
  const std::uint32_t skip = std::uint32_t{1} << 27, keep = 0;
  for (std::uint32_t word : {skip, keep, keep}) ASSERT_TRUE(partial.add_node_flag_bytes(NodeFlags::bytes_from_words(std::span(&word, 1))));
  // Nodes 1 and 2 at (1, 0, 0) and (0, 1, 0) remain, so the box is flat: the nodes with z = 1 have
  // no word and do not count.
  EXPECT_EQ(partial.oriented_bounds(), (BoundingBox{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
}

TEST(SGrid, MalformedDataGivesErrors) {
  struct Case {
    const char* what;
    SGrid grid;
    std::string message;
  };
  // These grids are altered after construction because the conversion has to check for itself that
  // lengths, flags and bounds agree.
  SGrid few_points = make_sgrid(2, 2, 2);
  few_points.points.pop_back();
  SGrid few_flags = make_sgrid(2, 2, 2, true);
  push_flags(few_flags, 7, 0);
  SGrid zero_esize = make_sgrid(2, 2, 2);
  zero_esize.node_flags = NodeFlags{std::vector<std::uint8_t>(16, 0), 0};
  SGrid small_esize = make_sgrid(2, 2, 2);
  small_esize.node_flags = NodeFlags{std::vector<std::uint8_t>(16, 0), 2};
  SGrid short_property = make_sgrid(3, 2, 2, false, {cell_property({7})});
  SGrid reversed = make_sgrid(2, 2, 2);
  reversed.bounds = {{0, 0, 2}, {2, 2, 0}};
  SGrid huge = make_sgrid(2, 2, 2);
  // Already the extent of one axis, 2^64 - 2, is beyond a signed 64-bit integer, so the cell count
  // has to be checked for overflow before it is used.
  huge.bounds = {{-kMax, -kMax, -kMax}, {kMax, kMax, kMax}};
  SGrid declared = make_sgrid(2, 2, 2);
  // These 2^50 nodes do fit into 64 bits, so only the comparison with the 8 stored positions can
  // refuse them; sizing storage by the bounds first would ask for an enormous amount.
  declared.bounds = {{0, 0, 0}, {1 << 20, 1 << 20, 1 << 10}};
  Case cases[] = {
      {"points shorter than the nodes", std::move(few_points), "7 node positions for the bounds GridBound { lower: Point { x: 0, y: 0, z: 0 }, upper: Point { x: 2, y: 2, z: 2 } }"},
      {"flags shorter than the nodes", std::move(few_flags), "node flags for 7 nodes, but the s-grid has 8 nodes"},
      {"zero flag element size", std::move(zero_esize), "node flag element size 0 cannot hold a flag word"},
      {"flag element size 2", std::move(small_esize), "node flag element size 2 cannot hold a flag word"},
      {"property shorter than the cells", std::move(short_property), "property \"facies\" holds 1 values for 2 cells"},
      {"reversed bounds", std::move(reversed),
       "bounds GridBound { lower: Point { x: 0, y: 0, z: 2 }, upper: Point { x: 2, y: 2, z: 0 } } have a lower corner above the upper one"},
      {"bounds beyond 64 bits", std::move(huge), "cell count does not fit into 64 bits"},
      {"bounds beyond the data", std::move(declared),
       "8 node positions for the bounds GridBound { lower: Point { x: 0, y: 0, z: 0 }, upper: Point { x: 1048576, y: 1048576, z: 1024 } }"},
  };
  for (auto& c : cases) {
    auto r = convert_to_solid(std::move(c.grid), true, true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(sgrid_error(r.error()), c.message) << c.what;
  }
  // The bounds query stays well-defined for any flag data.
  SGrid odd = make_sgrid(2, 2, 2);
  // An element size of 0 cannot hold a word, so the flags are ignored and all 8 nodes count,
  // although every byte is 0xff.
  odd.node_flags = NodeFlags{std::vector<std::uint8_t>(5, 0xff), 0};
  EXPECT_EQ(odd.oriented_bounds(), (BoundingBox{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST(SGrid, GridAccess) {
  SGrid g = make_sgrid(3, 2, 2, true);
  push_flags(g, 12, std::uint32_t{1} << 23);
  const SGridAccess a(g);
  EXPECT_EQ(a.node_bounds(), (GridBound{{0, 0, 0}, {3, 2, 2}}));
  // Here the bounds count nodes and the cell bounds are one smaller on each axis, the reverse of
  // the regular grid.
  EXPECT_EQ(a.cell_bounds(), (GridBound{{0, 0, 0}, {2, 1, 1}}));
  ASSERT_TRUE(a.node_flag_bytes());
  EXPECT_EQ(a.node_flag_bytes()->size(), 48u);
  EXPECT_EQ(a.prop_alignment(), SGRID_CELL_PROPERTIES);
  auto inactive = a.inactive_cells();
  ASSERT_TRUE(inactive);
  // The outer result reports failure and the inner optional the absence of flags. Only cell 0 is
  // marked, since only node 0 carries the bit.
  EXPECT_EQ(*inactive, (std::optional<std::vector<std::uint8_t>>{{1, 0}}));
  // Going from nodes to cells subtracts one, which the smallest 64-bit value does not allow, so
  // the query must fail instead of wrapping.
  g.bounds.upper.x = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(SGridAccess(g).cell_bounds());
}

TEST(SGrid, DebugText) {
  SGrid g = make_sgrid(1, 1, 1);
  // A single node keeps the text short while still showing that coordinates print with a decimal
  // point and bounds as integers.
  const std::string text = kyr_helper::debug_text(g);
  EXPECT_NE(text.find("points: [Point { x: 0.0, y: 0.0, z: 0.0 }], split_nodes: SplitNodes { entries: [] }, "
                      "split_faces: [], region_flags: None, node_flags: None, bounds: GridBound {"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("SGrid { common: GeometryCommon {", 0), 0u);
}

} // namespace
} // namespace kyr_geometry
