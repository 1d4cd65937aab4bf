/*
 * Checks how a grid becomes a triangle mesh of its boundary, from node arithmetic up to finished
 * meshes. The first tests fix corner numbering, corner positions, dead cells and bit lists. The
 * walk tests run convert_to_mesh_with_matcher with a recording matcher, so the order of cells,
 * faces and classes shows without a mesh being built. The appender tests call add_quad_face
 * directly with a mesh and vertex map of their own. The last tests go through convert_to_mesh and
 * its per-mode wrappers and compare counts, positions and carried values. Node and cell indices
 * run along u first, then v, then w, and many expected numbers rest on that.
 */
#include "kyr_algorithms/segmentation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_geometry/errors.hpp"
#include "support/fixtures.hpp"

namespace kyr_algorithms {
namespace {

using kyr_geometry::GeometryError;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValueType;
using testing::all_borders;
using testing::f64_property;
using testing::make_sgrid;
using testing::make_voxet;

// ---- Grid access --------------------------------------------------------------------------------

TEST(GridAccess, CornerNodesVoxetPositionsAndSplitNodes) {
  // The node index here is u + 3v + 9w, so cell (1, 1, 1) starts at 1 + 3 + 9 = 13. Slot bit 0
  // adds one step in u (14), bit 1 one in v (16) and bit 2 one in w (22). Split nodes and the face
  // table below use the same slot numbers.
  const auto nodes = cell_corner_nodes({{0, 0, 0}, {3, 3, 3}}, 1, 1, 1);
  EXPECT_EQ(nodes, (std::array<std::uint64_t, 8>{13, 14, 16, 17, 22, 23, 25, 26}));
  // Three nodes along an axis bound two cells, so (1, 1, 1) is the last cell. Cell (2, 2, 2) would
  // need nodes with index 3, and that is a panic, not an error result.
  EXPECT_THROW(cell_corner_nodes({{0, 0, 0}, {3, 3, 3}}, 2, 2, 2), kyr_helper::Panic);

  // The step lengths 1, 2 and 3 differ, so mixed-up axes would change the position below: 10 + 0.5
  // * 1, 20 + 0.5 * 2 and 30 + 0.5 * 3 give (10.5, 21, 31.5).
  auto vox = kyr_geometry::regular_grid_new("v", {}, {}, {10, 20, 30}, false, std::nullopt, std::nullopt,
                                            {{0, 0, 0}, {2, 2, 2}}, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  VoxetGrid vg(vox);
  // The bound of a voxet counts cells, so its 2 cells per axis have 3 nodes per axis.
  EXPECT_EQ(*vg.node_bounds(), (GridBound{{0, 0, 0}, {3, 3, 3}}));
  // Node (1, 1, 1) is a corner of the cells about the values: half a step before the value (1, 1, 1).
  EXPECT_EQ(vg.corner_position(13, 5), (Point{10.5, 21, 31.5}));

  auto sg = make_sgrid(2, 2, 2);
  // A split node moves its node for the marked corner slots only. Both of these belong to node 0
  // and both mark slot 3.
  kyr_geometry::FullSplitNode first{{false, false, false, true, false, false, false, false}, 0, {7, 7, 7}};
  kyr_geometry::FullSplitNode second{{false, false, false, true, true, false, false, false}, 0, {8, 8, 8}};
  sg.add_split_node(first);
  sg.add_split_node(second);
  SGridGrid sgg(sg);
  // Slot 3 is claimed twice and the split node added first wins. Slot 4 is marked by the second
  // alone, and slot 0 by neither, so it keeps the point of the node itself.
  EXPECT_EQ(sgg.corner_position(0, 3), (Point{7, 7, 7}));
  EXPECT_EQ(sgg.corner_position(0, 4), (Point{8, 8, 8}));
  EXPECT_EQ(sgg.corner_position(0, 0), (Point{0, 0, 0}));
}

// In the returned list 1 marks a cell that is left out and 0 a cell that is kept, whatever the
// method name suggests.
TEST(GridAccess, IncludedCellsFollowTheOriginNodeOnly) {
  auto plain = make_sgrid(3, 2, 2);
  // The first dereference opens the result, the second the optional list. An s-grid without node
  // flags still gives a list, with a zero for both of its cells.
  EXPECT_EQ(**SGridGrid(plain).included_cells(), (std::vector<std::uint8_t>{0, 0}));
  // DEAD_CELL on node (1, 0, 0): the origin of cell 1 and a corner of cell 0.
  auto dead = make_sgrid(3, 2, 2, [](auto u, auto v, auto w) { return u == 1 && v == 0 && w == 0 ? DEAD_CELL : 0u; });
  EXPECT_EQ(**SGridGrid(dead).included_cells(), (std::vector<std::uint8_t>{0, 1}));
  // For a voxet the call succeeds but holds no list, so the check here is on the optional, not on
  // the result.
  EXPECT_FALSE(*VoxetGrid(testing::make_voxet(1, 1, 1)).included_cells());
}

TEST(GridAccess, SetBitsAndCheckedValues) {
  // Bits count from the lowest bit of byte 0: 0x05 in byte 1 has bits 0 and 2 set, which gives 8 +
  // 0 and 8 + 2.
  const std::uint8_t a[] = {0x00, 0x05};
  const auto r = set_bit_indices(a);
  EXPECT_EQ(std::vector<std::uint64_t>(r.items().begin(), r.items().end()), (std::vector<std::uint64_t>{8, 10}));
  // Two indices do not spill and the eight below do, so both storage forms are read, one through
  // items() and one through operator[].
  EXPECT_FALSE(r.spilled());
  const std::uint8_t ff[] = {0xFF};
  const auto all = set_bit_indices(ff);
  EXPECT_EQ(all.size(), 8u);
  EXPECT_TRUE(all.spilled());
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(all[i], i);

  const auto p = f64_property("p", {1.5, 2.5});
  EXPECT_EQ(property_value_at(p.values, 1), PropertyValue::of<PropertyValueType::Float64>(2.5));
  // Index 2 is one past the last value. The lookup answers with a null of the property's own type
  // instead of failing.
  EXPECT_EQ(property_value_at(p.values, 2), PropertyValue::null(PropertyValueType::Float64));
}

// ---- The walk ---------------------------------------------------------------------------------

struct Recorder final : FaceMatcher {
  // Holds the faces the walk asked about, accepted or not. `added` holds accepted ones only, with
  // one entry per class, so the two lists differ in length.
  std::vector<GridFace> offered;
  std::vector<std::pair<FaceDirection, std::uint64_t>> added;
  std::vector<std::size_t> value_counts;
  bool prepared = false;
  // By default a boundary face gets the single class 0. Returning nullopt drops a face, and
  // add_face is then not called for it.
  std::function<std::optional<FaceClasses>(const GridFace&)> classes = [](const GridFace& f) {
    return f.boundary ? std::optional<FaceClasses>(FaceClasses{0}) : std::nullopt;
  };
  // Length of `added` at which add_face asks for a stop. The entry that reaches it is already
  // recorded, so a value of 3 leaves three entries.
  std::size_t stop_after = SIZE_MAX;

  void prepare_properties(std::span<const kyr_geometry::GeometryProperty>, std::uint8_t) override { prepared = true; }
  std::optional<FaceClasses> face_classes(const GridFace& f) override {
    offered.push_back(f);
    return classes(f);
  }
  WalkStep add_face(const std::array<Point, 4>&, FaceDirection d, std::uint64_t c,
                    std::vector<FaceValues> values) override {
    added.emplace_back(d, c);
    value_counts.push_back(values.size());
    return added.size() >= stop_after ? WalkStep::Stop : WalkStep::Continue;
  }
};

TEST(FaceWalk, OneBorderCellOffersSixBoundaryFacesInOrder) {
  auto g = make_sgrid(2, 2, 2, all_borders);
  Recorder r;
  ASSERT_EQ(*convert_to_mesh_with_matcher(SGridGrid(g), r, false), WalkOutcome::Finished);
  ASSERT_EQ(r.added.size(), 6u);
  for (std::uint8_t d = 0; d < 6; ++d) EXPECT_EQ(r.added[d].first, static_cast<FaceDirection>(d));
  // Without properties the matcher is not prepared, and the faces arrive with empty value lists.
  EXPECT_FALSE(r.prepared);
  for (auto n : r.value_counts) EXPECT_EQ(n, 0u);
  // Corner positions follow the face table: u-plus is slots 1, 5, 7, 3.
  EXPECT_EQ(r.offered[1].corner_positions[1], (Point{1, 0, 1}));
}

TEST(FaceWalk, CutFlagAndPartialBorders) {
  // FACE_U_CUT on node (1, 0, 0) marks the shared face from both cells.
  auto cut = make_sgrid(3, 2, 2, [](auto u, auto v, auto w) { return u == 1 && v == 0 && w == 0 ? FACE_U_CUT : 0u; });
  Recorder r;
  ASSERT_TRUE(convert_to_mesh_with_matcher(SGridGrid(cut), r, false));
  // No border flag is set, so the two sides of the cut are the only accepted faces. The face is
  // added twice, once for each cell that touches it.
  ASSERT_EQ(r.added.size(), 2u);
  // While no cell is skipped, a face sits at 6 * cell + direction in `offered`.
  EXPECT_EQ(r.offered[1].boundary, true);  // cell 0, u-plus
  EXPECT_EQ(r.offered[6].boundary, true);  // cell 1, u-minus
  EXPECT_EQ(r.added[0].first, FaceDirection::UPlus);
  EXPECT_EQ(r.added[1].first, FaceDirection::UMinus);

  // Three corners of the u-minus face on the u border, the fourth only on the v border.
  auto partial = make_sgrid(2, 2, 2, [](auto u, auto v, auto w) -> std::uint32_t {
    // Node (0, 1, 1) is the odd corner. A face counts as boundary when its four corners share the
    // border flag of its own axis; different border flags do not add up.
    if (u == 0 && v == 1 && w == 1) return ON_V_BORDER;
    return u == 0 ? ON_U_BORDER : 0;
  });
  Recorder p;
  ASSERT_TRUE(convert_to_mesh_with_matcher(SGridGrid(partial), p, false));
  EXPECT_FALSE(p.offered[0].boundary);
  EXPECT_TRUE(p.added.empty());
}

TEST(FaceWalk, SkippedCellsAdvanceTheCounterAndStopEndsTheWalk) {
  // Three cells along u; the middle one is dead.
  auto g = make_sgrid(4, 2, 2, [](auto u, auto, auto) -> std::uint32_t {
    // The flag sits on the nodes at u = 1, which are the origin side of cell 1. Cell 0 touches the
    // same nodes with its far side and stays in the walk.
    return all_borders(0, 0, 0) | (u == 1 ? DEAD_CELL : 0u);
  });
  Recorder r;
  ASSERT_TRUE(convert_to_mesh_with_matcher(SGridGrid(g), r, false));
  // Two live cells with six faces each. The dead cell is not offered at all, so entry 6 already
  // belongs to the third cell, which keeps its own coordinate 2.
  ASSERT_EQ(r.offered.size(), 12u);
  EXPECT_EQ(r.offered[0].cell.x, 0);
  EXPECT_EQ(r.offered[6].cell.x, 2);

  Recorder two;
  // Accepts inner faces too and gives two classes per face, so add_face runs twice for a face, in
  // the listed order: 3, then 1.
  two.classes = [](const GridFace&) { return std::optional<FaceClasses>(FaceClasses{3, 1}); };
  two.stop_after = 3;
  ASSERT_EQ(*convert_to_mesh_with_matcher(SGridGrid(g), two, true), WalkOutcome::Stopped);
  // The third call is u-plus with class 3. The stop takes effect between two classes of one face:
  // u-plus with class 1 is not added and v-minus is not offered.
  ASSERT_EQ(two.added.size(), 3u);
  EXPECT_EQ(two.added[0], (std::pair{FaceDirection::UMinus, std::uint64_t{3}}));
  EXPECT_EQ(two.added[1], (std::pair{FaceDirection::UMinus, std::uint64_t{1}}));
  EXPECT_EQ(two.added[2], (std::pair{FaceDirection::UPlus, std::uint64_t{3}}));
  // The flag passed to the walk decides this call; the grid itself has no properties.
  EXPECT_TRUE(two.prepared);
  EXPECT_EQ(two.offered.size(), 2u);
}

TEST(FaceWalk, MalformedGridsAreRefusedBeforeTheWalk) {
  struct Case {
    const char* what;
    std::function<void(kyr_geometry::SGrid&)> damage;
    // The property case needs true here, because a list of the wrong length matters only when
    // values are carried, as the voxet at the end of the test shows.
    bool with_properties;
  };
  const Case cases[] = {
      {"short point list", [](auto& g) { g.points.pop_back(); }, false},
      {"short node flags", [](auto& g) { g.node_flags->flag_data.resize(g.node_flags->flag_data.size() - 4); }, false},
      {"flag element below a word", [](auto& g) { g.node_flags->flag_esize = 2; }, false},
      {"short property", [](auto& g) { g.common.properties.push_back(f64_property("p", {})); }, true},
  };
  for (const auto& c : cases) {
    // A new grid for each case keeps the damages from adding up, so a refusal comes from the one
    // change under test.
    auto g = make_sgrid(3, 2, 2, all_borders);
    c.damage(g);
    Recorder r;
    auto out = convert_to_mesh_with_matcher(SGridGrid(g), r, c.with_properties);
    ASSERT_FALSE(out) << c.what;
    EXPECT_TRUE(out.error().holds<GeometryError>()) << c.what;
    // An empty list shows that the checks ran ahead of the walk. Otherwise a matcher that builds a
    // mesh could be left with part of one.
    EXPECT_TRUE(r.offered.empty()) << c.what;
  }
  // A grid view whose exclusion list is shorter than its cells.
  struct ShortExclusions final : SegmentableGrid {
    // Bounds, flags and positions come from a well-formed grid, which leaves the exclusion list as
    // the one thing to refuse.
    explicit ShortExclusions(const kyr_geometry::SGrid& g) : inner(g) {}
    SGridGrid inner;
    kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> included_cells() const override {
      // One entry against the three cells of the grid below; lookups for cells 1 and 2 would run
      // past the end.
      return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0});
    }
    kyr_helper::Result<GridBound> node_bounds() const override { return inner.node_bounds(); }
    kyr_helper::Result<GridBound> cell_bounds() const override { return inner.cell_bounds(); }
    std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> node_flag_bytes() const override {
      return inner.node_flag_bytes();
    }
    Point corner_position(std::uint64_t n, std::uint8_t s) const override { return inner.corner_position(n, s); }
    const kyr_geometry::GeometryCommon& geometry() const override { return inner.geometry(); }
    std::uint8_t property_alignment() const override { return inner.property_alignment(); }
    const std::optional<kyr_geometry::RegionFlags>& region_flags() const override { return inner.region_flags(); }
    std::uint64_t budget_node_count() const override { return inner.budget_node_count(); }
    bool is_sgrid() const override { return true; }
    std::unique_ptr<SegmentableGrid> clone() const override { return inner.clone(); }
  };
  auto three = make_sgrid(4, 2, 2, all_borders);
  Recorder shorter;
  auto out = convert_to_mesh_with_matcher(ShortExclusions(three), shorter, false);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().holds<GeometryError>());
  EXPECT_TRUE(shorter.offered.empty());

  // A short property list of a voxet is refused when values are carried.
  auto vox = make_voxet(2, 1, 1, {f64_property("p", {1.0})});
  Recorder r;
  // Two cells but one value: refused while values are carried, accepted on the next line where the
  // list is not needed.
  EXPECT_FALSE(convert_to_mesh_with_matcher(VoxetGrid(vox), r, true));
  EXPECT_TRUE(convert_to_mesh_with_matcher(VoxetGrid(vox), r, false));
}

// ---- The face appender ----------------------------------------------------------------------

TEST(FaceAppender, DegenerateFacesAndCarriedValues) {
  // A unit square in the order A, B, C, D that add_quad_face takes. It is cut along A-C into (A,
  // C, B) and (A, D, C). Here (C - A) x (B - A) is (0, 0, -1), which points out through a w-minus
  // face.
  const Point a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
  struct Case {
    std::array<Point, 4> corners;
    std::vector<kyr_geometry::Triangle> triangles;
    // Corners that no remaining triangle uses are not stored: with A equal to C both triangles
    // collapse, and B and D leave no vertex although they are distinct.
    std::size_t vertices;
  };
  const Case cases[] = {
      {{a, b, c, d}, {{{0, 2, 1}}, {{0, 3, 2}}}, 4},
      {{a, b, a, d}, {}, 0},           // A equals C
      {{a, c, c, d}, {{{0, 2, 1}}}, 3}, // B equals C: only (A, D, C)
      {{a, a, c, a}, {}, 0},           // A equals B and D
  };
  for (const auto& k : cases) {
    TriangleMesh mesh;
    // The map hands out indices into one mesh, so mesh and map start empty together; an entry from
    // an earlier case would point at a vertex this mesh lacks.
    VertexMap map;
    add_quad_face(FaceDirection::WMinus, mesh, map, k.corners, {}, nullptr, true);
    EXPECT_EQ(mesh.primitives, k.triangles);
    EXPECT_EQ(mesh.points.size(), k.vertices);
  }

  // B equals C with per-corner values: A, C and D get theirs; per-cell: one value per triangle.
  TriangleMesh mesh;
  // The containers must stand ready before the call. Values match them by position: the per-corner
  // entry goes to "n", the per-cell entry to "c".
  mesh.common.properties = {f64_property("n", {}, PropertyAlignment::PointAligned), f64_property("c", {})};
  VertexMap map;
  auto f = [](double x) { return PropertyValue::of<PropertyValueType::Float64>(x); };
  std::vector<FaceValues> values{PerCorner{{f(1), f(2), f(3), f(4)}},
                                 PerCell{PropertyValue::null(PropertyValueType::Float64)}};
  add_quad_face(FaceDirection::WMinus, mesh, map, {a, c, c, d}, std::move(values), nullptr, true);
  const auto& n = mesh.common.properties[0].values.as<PropertyValueType::Float64>();
  // B and C lie at one point, but the value stored for it is C's 3; B's 2 goes away with the
  // collapsed triangle.
  ASSERT_EQ(n.len(), 3u);
  EXPECT_EQ(n.get_owned(0), 1.0);
  EXPECT_EQ(n.get_owned(1), 3.0);
  EXPECT_EQ(n.get_owned(2), 4.0);
  const auto& cell = mesh.common.properties[1].values.as<PropertyValueType::Float64>();
  ASSERT_EQ(cell.len(), 1u);
  // A null value still takes up an entry, which keeps the list as long as the triangle list.
  EXPECT_FALSE(cell.get_owned(0));

  // The value kind must match the container.
  TriangleMesh wrong;
  wrong.common.properties = {f64_property("c", {})};
  std::vector<FaceValues> ints{PerCell{PropertyValue::of<PropertyValueType::Int64>(1)}};
  EXPECT_THROW(add_quad_face(FaceDirection::UMinus, wrong, map, {a, b, c, d}, std::move(ints), nullptr, true),
               kyr_helper::Panic);
}

TEST(FaceAppender, SharingIsPerDirectionAndCountsCreatedVertices) {
  const Point a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0}, e{2, 0, 0}, f{2, 1, 0};
  for (bool share : {true, false}) {
    TriangleMesh mesh;
    VertexMap map;
    std::uint64_t counter = 0;
    add_quad_face(FaceDirection::WMinus, mesh, map, {a, b, c, d}, {}, &counter, share);
    // The second square touches the first along b-c. With sharing only e and f are new, 4 + 2 = 6
    // vertices; without it all four corners are created again.
    add_quad_face(FaceDirection::WMinus, mesh, map, {b, e, f, c}, {}, &counter, share);
    EXPECT_EQ(mesh.points.size(), share ? 6u : 8u);
    EXPECT_EQ(counter, mesh.points.size());
    if (!share) {
      // Direction 4 is w-minus. The map is written even without sharing: b was vertex 1 of the
      // first square and becomes 4 as the first corner of the second.
      EXPECT_EQ(*map.find(4, b), 4u); // the newer index replaces the earlier one
    }
    // The same corners facing the other way find nothing to share, because direction is part of
    // the key: four more vertices in both modes.
    add_quad_face(FaceDirection::WPlus, mesh, map, {a, b, c, d}, {}, &counter, share);
    EXPECT_EQ(mesh.points.size(), share ? 10u : 12u);
  }
}

// ---- Boundary meshes --------------------------------------------------------------------------

struct Counts {
  std::size_t triangles, vertices;
};
Counts counts(const kyr_geometry::BufferedGeometry& g) {
  // The geometry must hold a TriangleMesh, since the pointer is used as it comes.
  const auto* m = g.get_if<TriangleMesh>();
  return {m->primitives.size(), m->points.size()};
}

TEST(ConvertToMesh, VoxetsAndUnflaggedSGridsHaveNoBoundaryFaces) {
  auto vox = make_voxet(2, 2, 2, {f64_property("p", std::vector<double>(8, 1.0))});
  vox.common.attributes.push_back({kyr_geometry::ObjectAttributeKey::oname(), kyr_geometry::ObjectAttributeValue::string("x")});
  auto out = convert_to_mesh(VoxetGrid(vox), true, MeshMode::SharedVertices);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tag(), kyr_geometry::GeometryTag::Tin);
  const auto& m = *out->get_if<TriangleMesh>();
  // A grid without boundary faces is a success with an empty mesh. Name, attributes and the
  // property itself carry over, while its eight cell values do not, as there are no triangles to
  // hold them.
  EXPECT_TRUE(m.points.empty());
  EXPECT_EQ(m.common.name, "vox");
  EXPECT_EQ(m.common.attributes, vox.common.attributes);
  ASSERT_EQ(m.common.properties.size(), 1u);
  EXPECT_EQ(m.common.properties[0].len(), 0u);

  auto sg = make_sgrid(3, 3, 3);
  EXPECT_EQ(counts(*convert_to_mesh(SGridGrid(sg), false, MeshMode::SharedVertices)).triangles, 0u);
}

TEST(ConvertToMesh, SingleCellAndTwoCellSGrids) {
  auto one = make_sgrid(2, 2, 2, all_borders);
  struct Case {
    MeshMode mode;
    Counts one, two;
  };
  // Nodes at u = 1 lack the u border flag, so the face between the cells is no boundary: 12 - 2 =
  // 10 faces, or 20 triangles.
  auto two = make_sgrid(3, 2, 2, [](auto u, auto, auto) -> std::uint32_t {
    return ON_V_BORDER | ON_W_BORDER | (u == 0 || u == 2 ? ON_U_BORDER : 0u);
  });
  // For two cells with sharing, u-minus and u-plus have one face of 4 vertices each, and the other
  // four directions two adjoining faces with 6 each: 8 + 24 = 32. Without sharing it is 10 * 4 =
  // 40. A single cell gives 24 either way, since its faces all differ in direction. The column
  // surface has one face per column, so two columns make 4 triangles on 6 vertices.
  const Case cases[] = {
      {MeshMode::SharedVertices, {12, 24}, {20, 32}},
      {MeshMode::SeparateVertices, {12, 24}, {20, 40}},
      {MeshMode::ColumnSurface, {2, 4}, {4, 6}},
  };
  for (const auto& c : cases) {
    auto m1 = convert_to_mesh(SGridGrid(one), false, c.mode);
    auto m2 = convert_to_mesh(SGridGrid(two), false, c.mode);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(counts(*m1).triangles, c.one.triangles);
    EXPECT_EQ(counts(*m1).vertices, c.one.vertices);
    EXPECT_EQ(counts(*m2).triangles, c.two.triangles);
    EXPECT_EQ(counts(*m2).vertices, c.two.vertices);
  }
}

TEST(ConvertToMesh, ColumnSurfaceOverADeadBottomLayer) {
  // 2 x 1 x 2 cells; the bottom layer is dead. Column u=0 has its w=1 nodes on a dead border, column
  // u=1 lacks the flag at one corner.
  auto g = make_sgrid(3, 2, 3, [](auto u, auto, auto w) -> std::uint32_t {
    std::uint32_t f = 0;
    // Nodes at w = 0 are the origins of the bottom cells, so this takes out that whole layer.
    if (w == 0) f |= DEAD_CELL;
    // Column 0 spans u = 0 to 1 and has the flag on its four nodes at w = 1. Column 1 reaches u =
    // 2, where it is missing, and gives no face.
    if (w == 1 && u <= 1) f |= DEAD_NODE_ON_BORDER;
    return f;
  });
  auto out = convert_to_mesh(SGridGrid(g), false, MeshMode::ColumnSurface);
  ASSERT_TRUE(out);
  const auto& m = *out->get_if<TriangleMesh>();
  ASSERT_EQ(m.primitives.size(), 2u);
  for (const auto& p : m.points) {
    // The one square lies at z = 1, where the dead layer meets the live one, and stays within
    // column 0.
    EXPECT_EQ(p.z, 1.0);
    EXPECT_LE(p.x, 1.0);
  }
}

TEST(ConvertToMesh, PointAlignedAgainstCellAlignedValues) {
  std::vector<double> node_values;
  // Each node's value is its own index, so a vertex value can be worked out from its position.
  for (int i = 0; i < 12; ++i) node_values.push_back(i);
  auto flags = [](auto u, auto, auto) -> std::uint32_t {
    return ON_V_BORDER | ON_W_BORDER | (u == 0 || u == 2 ? ON_U_BORDER : 0u);
  };
  auto pg = make_sgrid(3, 2, 2, flags, {f64_property("n", node_values, PropertyAlignment::PointAligned)},
                       kyr_geometry::SGRID_NODE_PROPERTIES);
  for (auto mode : {MeshMode::SharedVertices, MeshMode::SeparateVertices}) {
    auto out = convert_to_mesh(SGridGrid(pg), true, mode);
    ASSERT_TRUE(out);
    const auto& m = *out->get_if<TriangleMesh>();
    const auto& vals = m.common.properties.at(0).values.as<PropertyValueType::Float64>();
    EXPECT_EQ(m.common.properties[0].alignment, PropertyAlignment::PointAligned);
    // Values are per mesh vertex, not per grid node: the 12 node values are repeated wherever a
    // node gives several vertices.
    ASSERT_EQ(vals.len(), m.points.size());
    // Every vertex carries the value of the node at its position (u + 3v + 6w).
    for (std::size_t i = 0; i < m.points.size(); ++i) {
      const auto& p = m.points[i];
      EXPECT_EQ(*vals.get_owned(i), p.x + 3 * p.y + 6 * p.z);
    }
  }

  auto cg = make_sgrid(3, 2, 2, flags, {f64_property("c", {10, 20})});
  auto out = convert_to_mesh(SGridGrid(cg), true, MeshMode::SharedVertices);
  ASSERT_TRUE(out);
  const auto& m = *out->get_if<TriangleMesh>();
  const auto& vals = m.common.properties.at(0).values.as<PropertyValueType::Float64>();
  EXPECT_EQ(m.common.properties[0].alignment, PropertyAlignment::CellAligned);
  ASSERT_EQ(vals.len(), m.primitives.size());
  // Faces of cell 0 come first (u-minus, v-minus, v-plus, w-minus, w-plus: 10 triangles).
  for (std::size_t t = 0; t < m.primitives.size(); ++t) EXPECT_EQ(*vals.get_owned(t), t < 10 ? 10.0 : 20.0);
}

} // namespace
} // namespace kyr_algorithms

#include "kyr_algorithms/segmentable.hpp"

namespace kyr_algorithms {
namespace {

TEST(SegmentationOperations, GridKindsAndModes) {
  const auto pt = kyr_geometry::BufferedGeometry::point_set({});
  // A geometry that cannot be segmented gives a null pointer, so the result has to be tested
  // before use.
  EXPECT_EQ(segmentable_grid(pt), nullptr);
  const auto geom = kyr_geometry::BufferedGeometry::sgrid(testing::make_sgrid(2, 2, 2, testing::all_borders));
  auto grid = segmentable_grid(geom);
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->is_sgrid());
  // The lone cell has 6 faces of 4 vertices with or without sharing, and a single face in the
  // column surface.
  EXPECT_EQ(convert_to_mesh_shared_vertices(*grid, false)->get_if<TriangleMesh>()->points.size(), 24u);
  EXPECT_EQ(convert_to_mesh_separate_vertices(*grid, false)->get_if<TriangleMesh>()->points.size(), 24u);
  EXPECT_EQ(convert_to_mesh_column_surface(*grid, false)->get_if<TriangleMesh>()->points.size(), 4u);
  const auto vox = kyr_geometry::BufferedGeometry::voxet(testing::make_voxet(1, 1, 1));
  ASSERT_NE(segmentable_grid(vox), nullptr);
  EXPECT_FALSE(segmentable_grid(vox)->is_sgrid());
}

} // namespace
} // namespace kyr_algorithms
