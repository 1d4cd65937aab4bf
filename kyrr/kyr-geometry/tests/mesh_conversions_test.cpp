/*
 * Checks the conversions between mesh kinds: ordering segments into chains, splitting a line mesh
 * into linestrings, turning tetrahedra into triangles or their outer surface, and moving cell
 * values to points. The tests build tiny meshes whose point coordinates or property values give
 * away the original index, so a result can be traced back to its input. Segment ordering is also
 * compared with naive_order, a slow reference that works directly on a list. Properties are
 * followed through each conversion, and meshes with bad indices or property lengths must be
 * refused.
 */
#include "kyr_geometry/mesh_conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <random>
#include <set>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

// The x coordinate of each point equals its index, so tests can tell from x which point ended up
// where.
LineMesh line_mesh(std::size_t n_points, std::vector<Segment> segments) {
  LineMesh m;
  m.common.name = "line";
  for (std::size_t i = 0; i < n_points; ++i) m.points.push_back({double(i), 0, 0});
  m.primitives = std::move(segments);
  return m;
}

// An empty optional is stored as a null value, and ints turns it back into an empty optional.
PropertyValues int_values(std::vector<std::optional<std::int64_t>> vs) {
  PropertyValues out = PropertyValues::empty(PropertyValueType::Int64);
  for (auto v : vs) out.as<PropertyValueType::Int64>().push(v);
  return out;
}

std::vector<std::optional<std::int64_t>> ints(const PropertyValues& v) {
  std::vector<std::optional<std::int64_t>> out;
  for (auto s : v.as<PropertyValueType::Int64>().iter()) out.push_back(s);
  return out;
}

// The ordering exactly as described: scan the remaining list from its start after every match.
std::pair<std::vector<Segment>, std::vector<std::size_t>> naive_order(const std::vector<Segment>& in) {
  std::list<std::pair<Segment, std::size_t>> remaining;
  for (std::size_t i = 0; i < in.size(); ++i) remaining.emplace_back(in[i], i);
  std::vector<Segment> out;
  std::vector<std::size_t> pos;
  while (!remaining.empty()) {
    // A chain starts from the last remaining segment, not the first. The binding is a copy, so it
    // stays valid after pop_back.
    auto [first, first_pos] = remaining.back();
    remaining.pop_back();
    // Front insertions go to this index rather than to the start of the output, so chains that are
    // already finished stay in place.
    std::size_t chain_begin = out.size();
    out.push_back(first);
    pos.push_back(first_pos);
    // s and e are the open ends of the chain. Each match moves one of them to the far vertex of
    // the added segment.
    std::uint64_t s = first.vertices[0], e = first.vertices[1];
    bool matched = true;
    while (matched) {
      matched = false;
      for (auto it = remaining.begin(); it != remaining.end(); ++it) {
        const auto [a, b] = it->first.vertices;
        const auto front = [&](Segment seg) {
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(chain_begin), seg);
          pos.insert(pos.begin() + static_cast<std::ptrdiff_t>(chain_begin), it->second);
        };
        // The order of these tests decides ties. A segment that fits as it stands is tried at the
        // end, then at the front, and only then reversed in the same order. With the chain (0,1),
        // the segment (1,0) fits both ends and is appended, which moves e to 0.
        if (a == e) {
          out.push_back({{a, b}}), pos.push_back(it->second), e = b;
        } else if (b == s) {
          front({{a, b}}), s = a;
        } else if (b == e) {
          out.push_back({{b, a}}), pos.push_back(it->second), e = a;
        } else if (a == s) {
          front({{b, a}}), s = b;
        } else {
          continue;
        }
        // The iterator is dead after the erase, and front reads through it, so the erase comes
        // after the insertion and the scan starts again from the beginning.
        remaining.erase(it);
        matched = true;
        break;
      }
    }
  }
  return {out, pos};
}

TEST(LineMeshOrderSegments, DescribedExamples) {
  struct Case {
    std::vector<Segment> in;
    std::vector<Segment> expected;
  };
  // In the first case the chain starts with (1,2), takes (2,3) at its end and then (0,1) at its
  // front. In the second, (0,1) touches the end of (2,1) with its second vertex, so it is turned
  // into (1,0). Segments that do not touch form separate chains, the last one listed coming first.
  const std::vector<Case> cases = {
      {{{{2, 3}}, {{0, 1}}, {{1, 2}}}, {{{0, 1}}, {{1, 2}}, {{2, 3}}}},
      {{{{0, 1}}, {{2, 1}}}, {{{2, 1}}, {{1, 0}}}},
      {{{{0, 1}}, {{5, 6}}}, {{{5, 6}}, {{0, 1}}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    LineMesh m = line_mesh(7, c.in);
    ASSERT_TRUE(line_mesh_order_segments(m));
    EXPECT_EQ(m.primitives, c.expected);
  }
}

TEST(LineMeshOrderSegments, EqualsTheQuadraticOrderOnRandomMeshes) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 300; ++round) {
    // Few distinct vertices make many touching segments, loops and repeated segments.
    const std::uint64_t vertices = 2 + rng() % 12;
    const std::size_t n = rng() % 40;
    std::vector<Segment> segs;
    for (std::size_t i = 0; i < n; ++i) segs.push_back({{rng() % vertices, rng() % vertices}});
    LineMesh m = line_mesh(vertices, segs);
    std::vector<std::optional<std::int64_t>> cell;
    // Every fifth cell value is null, so the reordering has to carry nulls along as well as
    // numbers.
    for (std::size_t i = 0; i < n; ++i) cell.push_back(i % 5 == 4 ? std::nullopt : std::optional<std::int64_t>(i));
    std::vector<std::optional<std::int64_t>> point;
    for (std::uint64_t i = 0; i < vertices; ++i) point.push_back(100 + std::int64_t(i));
    m.common.properties.emplace_back("cell", PropertyAlignment::CellAligned, int_values(cell));
    m.common.properties.emplace_back("point", PropertyAlignment::PointAligned, int_values(point));

    const auto [expected, positions] = naive_order(segs);
    ASSERT_TRUE(line_mesh_order_segments(m));
    ASSERT_EQ(m.primitives, expected) << "round " << round;
    std::vector<std::optional<std::int64_t>> expected_cell;
    // positions holds, for each output segment, its index in the input, so the expected cell
    // values are the old ones read in that order. Point values must not move, because ordering
    // does not renumber points.
    for (std::size_t p : positions) expected_cell.push_back(cell[p]);
    EXPECT_EQ(ints(m.common.properties[0].values), expected_cell);
    EXPECT_EQ(ints(m.common.properties[1].values), point);
  }
}

TEST(LineMeshOrderSegments, LongPolylineInReverseOrder) {
  // The segments of one polyline listed backwards: one chain, grown at its front.
  const std::size_t n = 20000;
  std::vector<Segment> segs;
  for (std::size_t i = n; i-- > 0;) segs.push_back({{i, i + 1}});
  std::reverse(segs.begin(), segs.end());
  // The result does not depend on the shuffle: inside the chain each vertex ends one segment and
  // starts the next, so no segment is ever reversed and any starting segment grows into the same
  // polyline from 0 to n.
  std::shuffle(segs.begin(), segs.end(), std::mt19937_64(7));
  LineMesh m = line_mesh(n + 1, segs);
  ASSERT_TRUE(line_mesh_order_segments(m));
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(m.primitives[i], (Segment{{i, i + 1}})) << i;
}

TEST(LineMeshOrderSegments, CellPropertyOfWrongLengthIsRefusedUnchanged) {
  LineMesh m = line_mesh(4, {{{2, 3}}, {{0, 1}}, {{1, 2}}});
  // Two values for three segments cannot be permuted along with them. Comparing the whole mesh
  // afterwards shows that the length is checked before anything is moved.
  m.common.properties.emplace_back("c", PropertyAlignment::CellAligned, int_values({1, 2}));
  const LineMesh before = m;
  EXPECT_FALSE(line_mesh_order_segments(m));
  EXPECT_EQ(m, before);
}

TEST(LineMeshSplitLinestrings, ChainsBecomeLinestringsWithPointValues) {
  LineMesh m = line_mesh(7, {{{0, 1}}, {{5, 6}}, {{2, 1}}});
  m.common.attributes.push_back({ObjectAttributeKey::id(), ObjectAttributeValue::integer(3)});
  m.common.origin = {1, 2, 3};
  m.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({0, 10, 20, 30, 40, 50, 60}));
  m.common.properties.emplace_back("c", PropertyAlignment::CellAligned, int_values({7, 8, 9}));
  auto lines = line_mesh_split_linestrings(std::move(m));
  ASSERT_TRUE(lines) << lines.error().display();
  ASSERT_EQ(lines->size(), 2u);
  // The chain of the last segment (2,1) comes first: (2,1), (1,0); then (5,6).
  const auto& first = (*lines)[0];
  ASSERT_EQ(first.points.size(), 3u);
  EXPECT_EQ(first.points[0].x, 2);
  EXPECT_EQ(first.points[2].x, 0);
  // Only the point property is left: the cell property c is not carried over to the linestrings.
  // The point values follow the visited vertices 2, 1, 0, hence 20, 10, 0.
  ASSERT_EQ(first.common.properties.size(), 1u);
  EXPECT_EQ(ints(first.common.properties[0].values), (std::vector<std::optional<std::int64_t>>{20, 10, 0}));
  EXPECT_EQ(first.common.name, "line");
  EXPECT_EQ(first.common.origin, (Point{1, 2, 3}));
  EXPECT_EQ(first.common.attributes.size(), 1u);
  EXPECT_EQ(ints((*lines)[1].common.properties[0].values), (std::vector<std::optional<std::int64_t>>{50, 60}));
}

TEST(LineMeshSplitLinestrings, EdgeCases) {
  // A mesh without segments gives one linestring without points, not an empty list, even though
  // the mesh has three points.
  auto empty = line_mesh_split_linestrings(line_mesh(3, {}));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_TRUE((*empty)[0].points.empty());

  EXPECT_FALSE(line_mesh_split_linestrings(line_mesh(2, {{{0, 5}}})));

  LineMesh short_prop = line_mesh(3, {{{0, 1}}, {{1, 2}}});
  short_prop.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({1, 2}));
  EXPECT_FALSE(line_mesh_split_linestrings(std::move(short_prop)));
}

TEST(TetraMeshToTin, FourTrianglesPerTetrahedronAndRepeatedCellValues) {
  TetrahedralMesh m;
  for (int i = 0; i < 5; ++i) m.points.push_back({double(i), 0, 0});
  m.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}};
  m.common.properties.emplace_back("c", PropertyAlignment::CellAligned, int_values({5, std::nullopt}));
  m.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({1, 2, 3, 4, 5}));
  const TriangleMesh t = tetra_mesh_to_tin(std::move(m));
  // Each tetrahedron gives its four faces on its own, so the face (1,2,3) shared by both appears
  // twice here. For vertices a, b, c, d the faces are (c,b,a), (b,c,d), (a,b,d) and (c,a,d).
  ASSERT_EQ(t.primitives.size(), 8u);
  EXPECT_EQ(t.primitives[0], (Triangle{{2, 1, 0}}));
  EXPECT_EQ(t.primitives[1], (Triangle{{1, 2, 3}}));
  EXPECT_EQ(t.primitives[2], (Triangle{{0, 1, 3}}));
  EXPECT_EQ(t.primitives[3], (Triangle{{2, 0, 3}}));
  EXPECT_EQ(t.primitives[4], (Triangle{{3, 2, 1}}));
  // Each cell value is repeated for the four triangles of its tetrahedron, nulls included. The
  // points do not change, so the point property keeps its five values.
  EXPECT_EQ(ints(t.common.properties[0].values),
            (std::vector<std::optional<std::int64_t>>{5, 5, 5, 5, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt}));
  EXPECT_EQ(t.common.properties[1].len(), 5u);
}

TEST(ExtractHullSurface, BoundaryFacesInFirstOccurrenceOrder) {
  TetrahedralMesh m;
  m.common.name = "body";
  m.common.temporal_z_axis = true;
  // The points are all different and x is the index, which lets the checks below map surface
  // points back to mesh vertices.
  for (int i = 0; i < 5; ++i) m.points.push_back({double(i), double(i * i), 1});
  m.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({1, 2, 3, 4, 5}));

  m.primitives = {{{3, 1, 0, 2}}};
  auto one = extract_hull_surface(m, true);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->common.name, "body_hull_surface");
  // The surface does not inherit the temporal axis flag or the properties, though the input has
  // both.
  EXPECT_FALSE(one->common.temporal_z_axis);
  EXPECT_TRUE(one->common.properties.empty());
  ASSERT_EQ(one->primitives.size(), 4u);
  // Faces (3,1,0), (3,1,2), (1,0,2), (3,0,2) sorted: points renumbered by first use 0,1,3,2.
  EXPECT_EQ(one->points.size(), 4u);
  EXPECT_EQ(one->points[2], m.points[3]);
  EXPECT_EQ(one->primitives[0], (Triangle{{0, 1, 2}}));

  // Two tetrahedra sharing the face (1,2,3): six boundary faces.
  m.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}};
  auto two = extract_hull_surface(m, true);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->primitives.size(), 6u);
  EXPECT_EQ(two->points.size(), 5u);
  std::set<std::array<std::uint64_t, 3>> faces;
  for (const Triangle& t : two->primitives) {
    std::array<std::uint64_t, 3> f;
    // Going through x undoes the renumbering. The corners of each face must come out in ascending
    // order of their original vertices.
    for (int k = 0; k < 3; ++k) f[k] = static_cast<std::uint64_t>(two->points[t.vertices[k]].x);
    EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    faces.insert(f);
  }
  EXPECT_EQ(faces.count({1, 2, 3}), 0u);
  EXPECT_EQ(faces.size(), 6u);

  auto apart = extract_hull_surface(m, false);
  ASSERT_TRUE(apart);
  // Without sharing, each of the six faces has three points of its own, 18 in all, numbered in
  // sequence.
  ASSERT_EQ(apart->points.size(), 18u);
  for (std::size_t k = 0; k < apart->primitives.size(); ++k)
    EXPECT_EQ(apart->primitives[k], (Triangle{{3 * k, 3 * k + 1, 3 * k + 2}}));
  // Same faces, same order, whichever point numbering.
  for (std::size_t k = 0; k < 6; ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(apart->points[apart->primitives[k].vertices[c]], two->points[two->primitives[k].vertices[c]]);

  m.primitives = {{{0, 1, 2, 9}}};
  EXPECT_FALSE(extract_hull_surface(m, true));
}

TEST(MeshCellToPointProperties, SplitsVerticesWhereCellValuesDiffer) {
  const auto make = [](std::vector<std::optional<double>> cell_values) {
    TriangleMesh m;
    m.common.name = "t";
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The triangles share the edge between points 1 and 2, so these two points are the ones that
    // may have to be doubled.
    m.primitives = {{{0, 1, 2}}, {{1, 3, 2}}};
    PropertyValues c = PropertyValues::empty(PropertyValueType::Float64);
    for (auto v : cell_values) c.as<PropertyValueType::Float64>().push(v);
    m.common.properties.emplace_back("c", PropertyAlignment::CellAligned, std::move(c));
    m.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({1, 2, 3, 4}));
    return m;
  };
  struct Case {
    std::vector<std::optional<double>> cell;
    std::size_t points;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Differing values double the two shared points, giving 4 + 2 = 6. Two nulls count as equal and
  // keep 4 points, but NaN differs from itself and null differs from 0.0, so both of those split.
  for (const Case& c : std::vector<Case>{{{1.0, 2.0}, 6}, {{1.0, 1.0}, 4}, {{std::nullopt, std::nullopt}, 4},
                                         {{nan, nan}, 6}, {{std::nullopt, 0.0}, 6}}) {
    auto r = mesh_cell_to_point_properties(make(c.cell));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->points.size(), c.points);
    ASSERT_EQ(r->common.properties.size(), 2u);
    for (const auto& p : r->common.properties) {
      EXPECT_EQ(p.alignment, PropertyAlignment::PointAligned);
      EXPECT_EQ(p.len(), c.points);
    }
    EXPECT_EQ(r->primitives.size(), 2u);
  }
  auto split = mesh_cell_to_point_properties(make({1.0, 2.0}));
  EXPECT_EQ(split->primitives[1], (Triangle{{3, 4, 5}}));
  // The new points are the old ones 0, 1, 2, 1, 3, 2, and the existing point property is copied in
  // the same order.
  EXPECT_EQ(ints(split->common.properties[1].values), (std::vector<std::optional<std::int64_t>>{1, 2, 3, 2, 4, 3}));

  TriangleMesh plain;
  plain.points = {{0, 0, 0}};
  plain.common.properties.emplace_back("p", PropertyAlignment::PointAligned, int_values({1}));
  // With no cell property there is nothing to move, and the mesh comes back equal to its input.
  auto same = mesh_cell_to_point_properties(plain);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, plain);

  TriangleMesh broken = make({1.0});
  EXPECT_FALSE(mesh_cell_to_point_properties(std::move(broken)));
}

} // namespace
} // namespace kyr_geometry
