/*
 * Checks how geometries are cut into tiles, from a single cut up to whole layouts. The first tests
 * call tile_primitives and tile_points with hand-made number lists and check renumbering, limits
 * and error texts; later ones run the square and k-d layouts, the job runner and the in-order
 * cutter, often against results worked out in the test itself. Many inputs come from strip(),
 * whose vertex counts are easy to predict, and pseudo-random ones start from fixed states, so each
 * run sees the same data. A TileSource refers to lists owned by the test, which must outlive the
 * cuts made from it.
 */
#include "kyr_writers/tiled_write.hpp"
#include "kyr_writers/tiling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <tbb/task_arena.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::Triangle;

// Builds a zigzag: point i lies at (i, i % 2, 0) and triangle i joins points i, i + 1 and i + 2.
// Three triangles give 5 points and (0, 1, 2), (1, 2, 3), (2, 3, 4). A run of k consecutive
// triangles, k at least 1, therefore uses exactly k + 2 distinct points, which vertex counts below
// rely on.
kg::TriangleMesh strip(std::size_t triangles) {
  kg::TriangleMesh m;
  for (std::size_t i = 0; i < triangles + 2; ++i)
    m.points.push_back({static_cast<double>(i), static_cast<double>(i % 2), 0});
  for (std::uint64_t i = 0; i < triangles; ++i) m.primitives.push_back(Triangle{{i, i + 1, i + 2}});
  return m;
}

// Gives 0 to n - 1, the list that names each primitive or point once and in order; tiles are cut
// from such number lists, not from the mesh's own order.
std::vector<std::uint64_t> iota(std::size_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// std::get throws when the tile holds another kind of primitive, so a call also checks that the
// tile is made of triangles.
std::size_t triangle_count(const TileGeometry& t) {
  return std::get<TilePrimitives::Triangles>(t.primitives.value).size();
}

TEST(TilePrimitives, CutsRunsIntoBoundedPieces) {
  const auto mesh = strip(45001);
  const auto numbers = iota(45001);
  TileSource src{{0, 0, 0}, mesh.points, std::nullopt, {}, {}, {}};
  std::vector<std::size_t> sizes, starts;
  std::size_t start = 0;
  while (start < numbers.size()) {
    // The second value of the result is the position after the piece, to be passed as the next
    // start. With a limit of 20000 the calls start at 0, 20000 and 40000, and the last one takes
    // the 5001 triangles that remain.
    auto r = tile_primitives<Triangle>(src, mesh.primitives, numbers, start, 20000);
    ASSERT_TRUE(r) << r.error().display();
    sizes.push_back(triangle_count(r->first));
    starts.push_back(r->second);
    // Neighbouring pieces each store the two points they share, so 20000 triangles come with 20002
    // vertices.
    EXPECT_EQ(r->first.vertices.size(), sizes.back() + 2);
    EXPECT_EQ(r->first.style_code, kStyleTriangles);
    start = r->second;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20000, 20000, 5001}));
  EXPECT_EQ(starts, (std::vector<std::size_t>{20000, 40000, 45001}));

  // Limit 0 behaves as 1; an empty run gives an empty piece.
  auto one = tile_primitives<Triangle>(src, mesh.primitives, numbers, 7, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(triangle_count(one->first), 1u);
  // The piece from 7 ends at 8. If limit 0 were taken literally, the returned position would equal
  // the start and a loop like the one above would never end.
  EXPECT_EQ(one->second, 8u);
  auto empty = tile_primitives<Triangle>(src, mesh.primitives, numbers, numbers.size(), 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.vertices.empty());
  EXPECT_EQ(empty->second, numbers.size());
}

TEST(TilePrimitives, RenumbersAndCopiesVertexData) {
  std::vector<kg::Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 10}};
  std::vector<Triangle> tris = {Triangle{{0, 1, 2}}, Triangle{{2, 1, 3}}};
  std::vector<Color4> colors = {{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}};
  std::vector<GeometryProperty> props;
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double d : {10.0, 11.0, 12.0, 13.0}) values.as<kg::PropertyValueType::Float64>().push(d);
  props.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(values));

  TileSource src{{9, 9, 9}, pts, std::span<const Color4>(colors),
                 TileCoordinateMode{TileCoordinateMode::Normalised{{0, 0, 0}, {10, 20, 40}}}, props,
                 TileNormalMode{TileNormalMode::FaceNormals{}}};
  // Cutting triangle 1 before triangle 0 makes tile numbers differ from mesh numbers, so data
  // looked up with the wrong one of the two shows.
  const std::vector<std::uint64_t> order = {1, 0};
  auto r = tile_primitives<Triangle>(src, tris, order, 0, 10);
  ASSERT_TRUE(r) << r.error().display();
  const auto& t = r->first;
  // First use order: mesh 2, 1, 3 from triangle 1, then 0.
  EXPECT_EQ(t.vertices, (std::vector<kg::Point>{{0, 1, 0}, {1, 0, 0}, {5, 5, 10}, {0, 0, 0}}));
  // Mesh points 2, 1, 3, 0 become tile vertices 0, 1, 2, 3. Triangle 1, (2, 1, 3), turns into (0,
  // 1, 2), and triangle 0, (0, 1, 2), into (3, 1, 0). The corner order is kept, and with it the
  // side the triangle faces.
  EXPECT_EQ(std::get<TilePrimitives::Triangles>(t.primitives.value),
            (TilePrimitives::Triangles{{0, 1, 2}, {3, 1, 0}}));
  ASSERT_EQ(t.colors.size(), 4u);
  // Tile vertex 2 is mesh point 3, whose colour starts with 4.
  EXPECT_EQ(t.colors[2][0], 4);
  ASSERT_EQ(t.coordinates.size(), 4u);
  // Point (5, 5, 10) in the box from the origin to (10, 20, 40) gives 5/10, 5/20 and 10/40, which
  // are exact in float, so plain equality holds.
  EXPECT_EQ(t.coordinates[2], (Float3{0.5f, 0.25f, 0.25f}));
  ASSERT_EQ(t.properties.size(), 1u);
  EXPECT_EQ(t.properties[0].values.as<kg::PropertyValueType::Float64>().get_owned(3), 10.0);
  ASSERT_EQ(t.normals.size(), 4u);
  // Vertices 2, 1, 3 take triangle 1's normal, vertex 0 triangle 0's (+z).
  EXPECT_EQ(t.normals[3], (Float3{0, 0, 1}));
  // Points 1 and 2 belong to both triangles and take the normal of the one cut first. Triangle 1
  // has the edges (1, -1, 0) and (5, 4, 10), whose cross product (-10, -10, 9) is tilted away from
  // +z.
  EXPECT_NE(t.normals[0], t.normals[3]);
  EXPECT_EQ(t.reference_point, (kg::Point{9, 9, 9}));
}

TEST(TilePrimitives, OutsideIndicesAreErrorsAndDegenerateTrianglesGetTheUpNormal) {
  // The three points lie on one line, so triangle 0 has no area; triangle 1 names a vertex 7 that
  // the list does not have.
  std::vector<kg::Point> pts = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  std::vector<Triangle> tris = {Triangle{{0, 1, 2}}, Triangle{{0, 1, 7}}};
  const std::vector<std::uint64_t> first = {0}, second = {1}, past = {5};
  TileSource plain{{}, pts, std::nullopt, {}, {}, {}};
  EXPECT_TRUE(tile_primitives<Triangle>(plain, tris, first, 0, 5)); // collinear is fine without normals
  EXPECT_FALSE(tile_primitives<Triangle>(plain, tris, second, 0, 5)); // vertex 7
  EXPECT_FALSE(tile_primitives<Triangle>(plain, tris, past, 0, 5));   // primitive 5

  // Two colours for three points: vertex 2 of triangle 0 has none, and the cut fails instead of
  // giving a tile with fewer colours than vertices.
  std::vector<Color4> short_colors(2);
  TileSource colors{{}, pts, std::span<const Color4>(short_colors), {}, {}, {}};
  EXPECT_FALSE(tile_primitives<Triangle>(colors, tris, first, 0, 5));

  std::vector<Float3> short_normals(1);
  TileSource normals{{}, pts, std::nullopt, {}, {}, TileNormalMode{TileNormalMode::Precomputed{short_normals}}};
  EXPECT_FALSE(tile_primitives<Triangle>(normals, tris, first, 0, 5));

  // With face normals a triangle without area is no error: its vertices take the defined
  // normal (0, 0, 1), never NaN, and the tile counts it.
  TileSource faces{{}, pts, std::nullopt, {}, {}, TileNormalMode{TileNormalMode::FaceNormals{}}};
  auto degenerate = tile_primitives<Triangle>(faces, tris, first, 0, 5);
  ASSERT_TRUE(degenerate) << degenerate.error().display();
  EXPECT_EQ(degenerate->first.normals, (std::vector<Float3>(3, Float3{0, 0, 1})));
  EXPECT_EQ(degenerate->first.degenerate_triangles, 1u);
  // A vertex past the list stays an error in this mode too; it must be refused before its position
  // is read to make the face normal.
  EXPECT_FALSE(tile_primitives<Triangle>(faces, tris, second, 0, 5)); // vertex 7
}

TEST(TilePrimitives, AnIndexEqualToTheListLengthIsPastTheEnd) {
  // Three points, three coordinates, three colours: index 3 is one past each list.
  std::vector<kg::Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<Color4> colors(3);
  std::vector<Float3> coordinates(3);
  const std::vector<std::uint64_t> at_end = {3};
  TileSource plain{{}, pts, std::nullopt, {}, {}, {}};
  // The fourth point gives vertex 3 a position but no colour, so a failure with this source comes
  // from the colour list and not from the points.
  std::vector<kg::Point> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  TileSource colored{{}, four, std::span<const Color4>(colors), {}, {}, {}}; // vertex 3 has no colour
  EXPECT_FALSE(tile_points(plain, at_end, 0, 4));
  EXPECT_FALSE(tile_points(colored, at_end, 0, 4));
  // Index 2 is the last valid one of three. A check written with > in place of >= would pass this
  // line but also let 3 through above.
  EXPECT_TRUE(tile_points(plain, std::vector<std::uint64_t>{2}, 0, 4));

  std::vector<Triangle> tris = {Triangle{{0, 1, 2}}, Triangle{{1, 2, 3}}};
  const std::vector<std::uint64_t> first = {0}, second = {1}, third = {2};
  EXPECT_TRUE(tile_primitives<Triangle>(plain, tris, first, 0, 5));
  EXPECT_FALSE(tile_primitives<Triangle>(plain, tris, second, 0, 5)); // vertex 3
  EXPECT_FALSE(tile_primitives<Triangle>(plain, tris, third, 0, 5));  // primitive 2
  EXPECT_FALSE(tile_primitives<Triangle>(colored, tris, second, 0, 5)); // colour 3

  std::vector<Float3> out;
  const TileCoordinateMode normalised{TileCoordinateMode::Normalised{{0, 0, 0}, {1, 1, 1}}};
  const TileCoordinateMode precomputed{TileCoordinateMode::Precomputed{coordinates}};
  // The two modes are bounded by different lists: Normalised computes from the points, while
  // Precomputed reads its own coordinates. Both have three entries here, so 2 passes and 3 fails
  // in each.
  EXPECT_TRUE(tile_vertex_coordinates(normalised, pts, 2, out));
  EXPECT_FALSE(tile_vertex_coordinates(normalised, pts, 3, out));
  EXPECT_TRUE(tile_vertex_coordinates(precomputed, pts, 2, out));
  EXPECT_FALSE(tile_vertex_coordinates(precomputed, pts, 3, out));

  std::vector<kg::Point> centroids;
  EXPECT_TRUE(primitive_centroids<Triangle>(std::span<const Triangle>(tris.data(), 1), pts, centroids));
  EXPECT_FALSE(primitive_centroids<Triangle>(tris, pts, centroids));
}

// Centroids are made in parallel blocks while their vertex numbers are checked: the first
// primitive in order with a vertex past the list names that vertex, wherever the blocks meet the
// bad ones, and the centroids before it (only those) are appended after what the list held.
TEST(PrimitiveCentroids, TheFirstPrimitivePastTheVerticesNamesItsVertexAcrossBlocks) {
  const kg::TriangleMesh mesh = strip(100'000);
  const std::size_t vertices = mesh.points.size();
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint64_t>> bad; // primitive, vertex put in it
  };
  // The last case uses 1u << 31, which is 2,147,483,648: in a signed 32-bit comparison it would
  // turn negative and pass for a small index.
  const Case cases[] = {{"none", {}},
                        {"first primitive", {{0, vertices}}},
                        {"bad primitives in two blocks", {{70'001, vertices + 9}, {30'001, vertices + 4}}},
                        {"last primitive", {{99'999, 1u << 31}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Triangle> tris = mesh.primitives;
    std::size_t first = tris.size();
    std::uint64_t named = 0;
    for (const auto& [at, v] : c.bad) {
      // Only the middle corner is replaced, so a check that looked at the first corner alone would
      // miss it.
      tris[at].vertices[1] = v;
      // Keeps the lowest bad primitive and the vertex put in it. In the two-block case 70,001
      // comes first and is then replaced by 30,001, so `named` ends as 100,002 + 4 = 100,006.
      // Without a bad primitive `first` stays at the list length, and all centroids are expected.
      if (at < first) first = at, named = v;
    }
    // A marker that must survive the call; centroid i then stands at index 1 + i.
    std::vector<kg::Point> centroids{{-1, -1, -1}};
    const auto appended = primitive_centroids<Triangle>(tris, mesh.points, centroids);
    // The same work through the form that returns a new buffer. On failure it gives no centroids
    // at all, unlike the appending form, but the error has to be the same.
    const auto buffer = detail::primitive_centroid_buffer<Triangle>(tris, mesh.points);
    // A failed call keeps the centroids made before the bad primitive: the marker plus 30,001 of
    // them in the two-block case, the marker alone when primitive 0 is bad.
    ASSERT_EQ(centroids.size(), 1 + first);
    EXPECT_EQ(centroids[0], (kg::Point{-1, -1, -1}));
    for (std::size_t i = 0; i < first; i += 997) {
      const auto& t = tris[i].vertices;
      const kg::Point& a = mesh.points[t[0]];
      const kg::Point& b = mesh.points[t[1]];
      const kg::Point& d = mesh.points[t[2]];
      // Dividing before the sum can round differently from dividing the sum, so the expected value
      // has to be written in the same form for equality to hold.
      EXPECT_EQ(centroids[1 + i], (kg::Point{a.x / 3.0 + b.x / 3.0 + d.x / 3.0, a.y / 3.0 + b.y / 3.0 + d.y / 3.0,
                                             a.z / 3.0 + b.z / 3.0 + d.z / 3.0}));
    }
    if (c.bad.empty()) {
      EXPECT_TRUE(appended);
      ASSERT_TRUE(buffer);
      EXPECT_TRUE(std::equal(buffer->begin(), buffer->end(), centroids.begin() + 1));
      continue;
    }
    const std::string want = fmt::format("Index {} is past the vertex list of {} entries", named, vertices);
    ASSERT_FALSE(appended);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(appended.error().display(), want);
    EXPECT_EQ(buffer.error().display(), want);
  }
}

// A triangle's centroid is its vertices' coordinates each divided by 3 and summed in vertex
// order from 0, to the bit, whichever instructions make it: coordinates whose thirds round, of
// every magnitude, subnormal, negative zero, infinite and not a number, in the first and in
// later blocks of the parallel pass and in every coordinate.
TEST(PrimitiveCentroids, AreTheThirdsSummedInVertexOrderToTheBit) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
  // Each triple is one coordinate at the three corners of a triangle. {1e300, -1e300, 1e-300}
  // depends on the order: the first two thirds cancel and leave the third of 1e-300, whereas
  // adding the small one to a large one first would lose it.
  const std::vector<std::array<double, 3>> awkward = {
      {1.0, 2.0, 4.0}, {0.1, 0.2, 0.7}, {1e300, -1e300, 1e-300}, {huge, huge, huge},   {tiny, 2 * tiny, 5 * tiny},
      {-0.0, -0.0, -0.0}, {-0.0, 0.0, -0.0}, {inf, -inf, 1.0}, {inf, 1.0, 2.0},        {nan, 1.0, 2.0},
      {123456789.123, 7.0, -3.3}, {2.0 / 3.0, 1.0 / 3.0, 5.0 / 3.0}, {-1e-310, 3e-310, 1.0}, {6e15, 3.0, 1.0},
  };
  std::vector<kg::Point> points;
  std::vector<Triangle> tris;
  // Each awkward triple as the x, the y and the z of a triangle's vertices, then many triangles
  // of varied coordinates, past the first blocks.
  for (std::size_t axis = 0; axis < 3; ++axis)
    for (const auto& c : awkward) {
      Triangle t;
      for (std::size_t k = 0; k < 3; ++k) {
        // The other two coordinates keep plain values, so a wrong result points to the axis under
        // test. The 14 triples on 3 axes make 42 triangles with 126 points of their own.
        kg::Point p{0.5, -0.25, 7.0};
        (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = c[k];
        t.vertices[k] = points.size();
        points.push_back(p);
      }
      tris.push_back(t);
    }
  std::uint64_t state = 12345;
  // The state wraps at 64 bits. Its top 53 bits make a fraction in [0, 1), the bits from the
  // fourth up an exponent from -100 to 99, and the lowest bit the sign, so magnitudes differ
  // widely.
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double mantissa = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    const int exponent = static_cast<int>((state >> 3) % 200) - 100;
    return (state & 1 ? -1.0 : 1.0) * std::ldexp(mantissa, exponent);
  };
  // Inside braces the three calls run from left to right, so the coordinates do not depend on the
  // compiler's order of evaluation.
  for (int i = 0; i < 20000; ++i) points.push_back({next(), next(), next()});
  for (int i = 0; i < 40000; ++i) {
    Triangle t;
    // The corners are drawn from all 20,126 points, the 126 awkward ones included, which is how
    // infinities and NaNs get into later triangles as well. A triangle may name a point twice.
    for (auto& v : t.vertices) v = (state = state * 6364136223846793005ull + 1) % points.size();
    tris.push_back(t);
  }
  std::vector<kg::Point> appended;
  ASSERT_TRUE(primitive_centroids<Triangle>(tris, points, appended));
  std::vector<kg::Point> one_by_one;
  // The third way to the same values, one triangle at a time, next to the appended list and the
  // buffer.
  for (const auto& t : tris) one_by_one.push_back(detail::primitive_centroid(t, points));
  const auto buffer = detail::primitive_centroid_buffer<Triangle>(tris, points);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(appended.size(), tris.size());
  ASSERT_EQ(buffer->size(), tris.size());
  // Bit for bit, a NaN matching any NaN.
  const auto same = [](double a, double b) {
    // Bits are compared because == takes -0 and +0 as equal and a NaN as different from itself.
    // What a NaN carries besides being one can depend on the instructions, so any NaN matches any
    // other.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  for (std::size_t i = 0; i < tris.size(); ++i) {
    // Starts from 0, not from the first third: for three negative zeros 0 + -0 gives +0, while a
    // sum begun with the first term would keep -0.
    double want[3] = {0, 0, 0};
    for (const auto v : tris[i].vertices) {
      want[0] += points[v].x / 3.0;
      want[1] += points[v].y / 3.0;
      want[2] += points[v].z / 3.0;
    }
    const std::array<const kg::Point*, 3> made = {&appended[i], &(*buffer)[i], &one_by_one[i]};
    for (const kg::Point* got : made) {
      ASSERT_TRUE(same(got->x, want[0]) && same(got->y, want[1]) && same(got->z, want[2]))
          << "triangle " << i << ": (" << got->x << ", " << got->y << ", " << got->z << ") for (" << want[0] << ", "
          << want[1] << ", " << want[2] << ")";
    }
  }
}

// The first index that fails names the list it is past, the lists taken in the order vertex,
// coordinate, colour, property, normal; and the primitive list is checked before its vertices.
TEST(TilePrimitives, TheFirstFailingIndexNamesItsList) {
  const std::vector<kg::Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Triangle> tris = {Triangle{{0, 1, 2}}, Triangle{{3, 2, 1}}};
  // Every per-vertex list has three entries for four points, so vertex 3 is missing from each of
  // them. The cases below leave the lists out one after the other, which brings the next one in
  // the checking order to light.
  const std::vector<Float3> three_coordinates(3), three_normals(3);
  const std::vector<Color4> three_colors(3);
  std::vector<GeometryProperty> three_values;
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  for (int i = 0; i < 3; ++i) values.as<kg::PropertyValueType::Int64>().push(i);
  three_values.emplace_back("n", kg::PropertyAlignment::PointAligned, std::move(values));
  const TileCoordinateMode short_coordinates{TileCoordinateMode::Precomputed{three_coordinates}};
  const TileNormalMode short_normals{TileNormalMode::Precomputed{three_normals}};
  const std::span<const Color4> short_colors(three_colors);

  struct Case {
    TileSource source;
    std::vector<std::uint64_t> numbers;
    std::string message;
  };
  // Triangle 0 uses points 0 to 2 and passes in each case, while triangle 1 starts with point 3.
  // The last case puts primitive 2 between them: it is refused before triangle 1 is reached, so
  // the message names the primitive list and not the normals.
  const std::vector<Case> cases = {
      {{{}, std::span(pts).first(3), std::nullopt, {}, {}, {}}, {0, 1}, "Index 3 is past the vertex list of 3 entries"},
      {{{}, pts, short_colors, short_coordinates, three_values, short_normals}, {0, 1},
       "Index 3 is past the coordinate list of 3 entries"},
      {{{}, pts, short_colors, {}, three_values, short_normals}, {0, 1}, "Index 3 is past the colour list of 3 entries"},
      {{{}, pts, std::nullopt, {}, three_values, short_normals}, {0, 1},
       "Index 3 is past the property 'n' list of 3 entries"},
      {{{}, pts, std::nullopt, {}, {}, short_normals}, {0, 1}, "Index 3 is past the normal list of 3 entries"},
      {{{}, pts, std::nullopt, {}, {}, short_normals}, {0, 2, 1}, "Index 2 is past the primitive list of 2 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = tile_primitives<Triangle>(c.source, tris, c.numbers, 0, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  // The same lists pass a tile of the first triangle only; points fail on the first bad index.
  EXPECT_TRUE(tile_primitives<Triangle>(cases[1].source, tris, std::vector<std::uint64_t>{0}, 0, 10));
  // Number 3 has a position but no colour, and 9 has neither. The message names 3, so the cut ends
  // at the first bad number in list order.
  auto points = tile_points(cases[2].source, std::vector<std::uint64_t>{0, 3, 9}, 0, 10);
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().display(), "Index 3 is past the colour list of 3 entries");
}

// Tiles of one scattered mesh cut with limits from one triangle to all of them (a tile of more
// vertices than the numbering keeps between tiles, then small ones again): every tile triangle
// names the points of its source triangle, and the tile's vertices are distinct and in the order
// of their first use.
TEST(TilePrimitives, RenumberingKeepsEveryTriangleAcrossTileSizes) {
  constexpr std::size_t kSide = 420; // 176,400 vertices
  kg::TriangleMesh mesh;
  const std::size_t n = kSide * kSide;
  // Shuffles the point numbers one to one: 7919 is prime and not a factor of 176,400 = 420 * 420,
  // so each number is hit exactly once. With a common factor some points would be written twice
  // and others not at all.
  const auto scatter = [n](std::uint64_t v) { return v * 7919 % n; };
  mesh.points.resize(n);
  for (std::size_t j = 0; j < kSide; ++j)
    for (std::size_t i = 0; i < kSide; ++i)
      mesh.points[scatter(j * kSide + i)] = {static_cast<double>(i), static_cast<double>(j), 0};
  for (std::uint64_t j = 0; j + 1 < kSide; ++j)
    for (std::uint64_t i = 0; i + 1 < kSide; ++i) {
      // The corner of a grid cell, which is split along the diagonal from a to a + kSide + 1. The
      // 419 x 419 cells give 351,122 triangles.
      const std::uint64_t a = j * kSide + i;
      mesh.primitives.push_back(Triangle{{scatter(a), scatter(a + 1), scatter(a + kSide + 1)}});
      mesh.primitives.push_back(Triangle{{scatter(a), scatter(a + kSide + 1), scatter(a + kSide)}});
    }
  // Triangles in a scattered order too.
  std::vector<std::uint64_t> numbers(mesh.primitives.size());
  // The same shuffle for the triangles: 7907 is prime and does not divide 351,122, so each
  // triangle occurs once, and a tile takes its triangles from all over the mesh.
  for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = k * 7907 % numbers.size();
  const TileSource src{{0, 0, 0}, mesh.points, std::nullopt, {}, {}, TileNormalMode{TileNormalMode::FaceNormals{}}};
  // Limit 20000 gives 18 tiles, the last with 11,122 triangles; 400000 is more than the mesh has,
  // so a single tile takes all 176,400 points.
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{20000}, std::uint64_t{400000}}) {
    SCOPED_TRACE(limit);
    std::size_t start = 0, cut = 0;
    while (start < numbers.size()) {
      auto r = tile_primitives<Triangle>(src, mesh.primitives, numbers, start, limit);
      ASSERT_TRUE(r) << r.error().display();
      const auto& tile = r->first;
      const auto& tris = std::get<TilePrimitives::Triangles>(tile.primitives.value);
      ASSERT_EQ(tris.size(), r->second - start);
      ASSERT_EQ(tile.normals.size(), tile.vertices.size());
      // `next_new` is the lowest tile number not met yet, `distinct` the count of source points
      // met. Both have to end at the tile's vertex count: the first shows that no tile vertex is
      // unused, the second that no point is stored twice.
      std::uint64_t next_new = 0, distinct = 0;
      std::vector<bool> used(n);
      bool ok = true;
      for (std::size_t t = 0; t < tris.size() && ok; ++t) {
        const auto& source = mesh.primitives[numbers[start + t]];
        for (std::size_t c = 0; c < 3 && ok; ++c) {
          if (!used[source.vertices[c]]) ++distinct;
          used[source.vertices[c]] = true;
          const std::uint64_t local = tris[t][c];
          // A corner names a vertex already met or exactly the next new one; a larger number would
          // break the order of first use. Comparing positions is enough to identify a point, since
          // no two grid points coincide.
          ok = local <= next_new && tile.vertices[local] == mesh.points[source.vertices[c]];
          if (local == next_new) ++next_new;
        }
      }
      EXPECT_TRUE(ok) << "tile at " << start;
      EXPECT_EQ(next_new, tile.vertices.size());
      EXPECT_EQ(distinct, tile.vertices.size());
      start = r->second;
      ++cut;
      // Limit 1 would otherwise go on for 351,122 tiles, each with a fresh `used` list of 176,400
      // flags.
      if (limit == 1 && cut == 50) break; // enough single triangles
    }
  }
}

TEST(TilePoints, NeverMoreThanMaxCount) {
  std::vector<kg::Point> pts(10);
  const auto all = iota(10);
  TileSource src{{}, pts, std::nullopt, {}, {}, {}};
  std::vector<std::size_t> sizes;
  for (std::size_t start = 0; start < all.size();) {
    auto r = tile_points(src, all, start, 4);
    ASSERT_TRUE(r);
    sizes.push_back(r->first.vertices.size());
    // Points have no index list; their primitives are a mere count, which has to agree with the
    // vertices stored.
    EXPECT_EQ(std::get<TilePrimitives::Points>(r->first.primitives.value).count, sizes.back());
    start = r->second;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
  const std::vector<std::uint64_t> bad = {3, 11};
  // Number 3 is valid among ten points and 11 is not; one bad number fails the whole tile.
  EXPECT_FALSE(tile_points(src, bad, 0, 4));
}

TEST(SquareTiles, EdgesGoToTheEarlierCellAndBadSizesFail) {
  const kg::BoundingBox box{{0, 0, 0}, {20, 0, 0}, {0, 20, 0}, {0, 0, 0}};
  const SquareTileParams p{0, 0, 10, 10};
  // Points 0 and 1 lie on the inner edges x = 10 and y = 10 and go to the cell before the edge, so
  // cell 0 gets both. Point 2 goes to the second column, first row, and (20, 20) on the outer edge
  // to the last cell. Point 3 has no x and point 5 lies outside the box, so no cell lists them.
  const std::vector<kg::Point> pts = {{10, 5, 0}, {5, 10, 0}, {15, 10, 0}, {NAN, 1, 0}, {20, 20, 0}, {25, 5, 0}};
  auto cells = assign_to_square_tiles(p, box, iota(pts.size()), pts);
  ASSERT_TRUE(cells);
  // The rows of a column follow each other, so the cell number is column * 2 + row, and a cell
  // without points keeps its place as an empty list.
  ASSERT_EQ(cells->size(), 4u); // (0,0) (0,10) (10,0) (10,10)
  EXPECT_EQ((*cells)[0], (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE((*cells)[1].empty());
  EXPECT_EQ((*cells)[2], (std::vector<std::uint64_t>{2}));
  EXPECT_EQ((*cells)[3], (std::vector<std::uint64_t>{4}));

  // Besides zero, negative and NaN sizes, a tiny one is refused: 20 / 1e-9 is 2e10 cells along
  // each axis, or 4e20 in all, more than 64 bits can count.
  for (auto bad : {SquareTileParams{0, 0, 0, 10}, SquareTileParams{0, 0, -1, 10}, SquareTileParams{0, 0, 10, NAN},
                   SquareTileParams{0, 0, 1e-9, 1e-9}}) {
    EXPECT_FALSE(assign_to_square_tiles(bad, box, iota(pts.size()), pts));
  }

  // 1,000,000 / 10,000 makes 100 tiles, laid out as 10 x 10 over the 100 x 50 box, so a cell is 10
  // wide and 5 high.
  auto params = square_tile_params(10000, 1000000, kg::BoundingBox{{0, 0, 0}, {100, 0, 0}, {0, 50, 0}, {0, 0, 0}});
  ASSERT_TRUE(params);
  EXPECT_DOUBLE_EQ(params->cell_width, 10);
  EXPECT_DOUBLE_EQ(params->cell_height, 5);
  EXPECT_DOUBLE_EQ(params->origin_x, 0);
  EXPECT_DOUBLE_EQ(params->origin_y, 50);
  auto flat = square_tile_params(1, 4, kg::BoundingBox{{0, 0, 0}, {10, 0, 0}, {}, {}});
  ASSERT_TRUE(flat);
  // The box has no height. Cells of height 0 would be refused by assign_to_square_tiles, so a
  // positive height has to come back.
  EXPECT_GT(flat->cell_height, 0);
  auto none = square_tile_params(0, 4, box);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Cannot calculate square params for an empty geometry or zero tiles.");
}

TEST(TileJobs, ResultsInOrderAtMostTwentyRunningAndFirstFailureWins) {
  for (const bool fail : {false, true}) {
    std::atomic<int> running{0}, peak{0};
    std::vector<TileJob<int>> jobs;
    for (int i = 1; i <= 45; ++i) {
      // `i` and `fail` are copied because the job runs after this loop has moved on; the counters
      // are shared by all jobs and so taken by reference.
      jobs.push_back([i, fail, &running, &peak]() -> Result<int> {
        const int now = ++running;
        int p = peak.load();
        // Raises `peak` to `now` unless another job has stored at least as much. A failed exchange
        // loads the current peak into `p`, so the loop ends once the peak has caught up.
        while (now > p && !peak.compare_exchange_weak(p, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds((45 - i) % 7)); // finish out of order
        // Counts the job out before the failure is returned, so `running` stays right on both
        // paths.
        --running;
        if (fail && i == 30) return kyr_helper::fail_message("job 30 failed");
        return i;
      });
    }
    auto r = run_tile_jobs(std::move(jobs));
    // Only an upper bound is checked: a machine that runs fewer jobs at once reaches a lower peak
    // and still passes.
    EXPECT_LE(peak.load(), 20);
    if (fail) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "job 30 failed");
    } else {
      ASSERT_TRUE(r);
      ASSERT_EQ(r->size(), 45u);
      for (int i = 0; i < 45; ++i) EXPECT_EQ((*r)[i], i + 1);
    }
  }
}

// Builds a configuration whose consumer stores each tile in `seen` and passes on its vertex count,
// and whose runner turns that count into a job returning it. The result of write_tiled is then the
// list of vertex counts, one per tile. `seen` must outlive the write, and as it is filled without
// a lock, the consumer must not run on two threads at once.
TilingConfig<std::size_t, std::size_t> counting_config(TilingScheme scheme, std::vector<TileGeometry>* seen) {
  TilingConfig<std::size_t, std::size_t> c;
  c.scheme = std::move(scheme);
  c.tile_consumer = [seen](TileGeometry t) -> Result<std::size_t> {
    // Read before the move below, after which the tile's lists can no longer be relied on.
    const std::size_t n = t.vertices.size();
    seen->push_back(std::move(t));
    return n;
  };
  c.job_runner = [](std::size_t n) -> TileJob<std::size_t> { return [n]() -> Result<std::size_t> { return n; }; };
  return c;
}

TEST(WriteTiled, LayoutsKindsAndProperties) {
  std::vector<TileGeometry> seen;
  auto voxet = write_tiled(counting_config(KdTreeTiles{10, {0}}, &seen),
                           kg::BufferedGeometry::collection(kg::SubdividedGeometry{}));
  ASSERT_FALSE(voxet);
  EXPECT_EQ(voxet.error().display(), "Only pointsets and meshes currently supported by tiled writers.");

  // An empty point set: one empty tile in the square layout, none in the k-d layout.
  auto sq = write_tiled(counting_config(SquareTileParams{0, 0, 1, 1}, &seen), kg::BufferedGeometry::point_set({}));
  ASSERT_TRUE(sq) << sq.error().display();
  // The empty tile still passes through consumer and runner, so the result is one count of 0 and
  // not an empty list.
  EXPECT_EQ(*sq, (std::vector<std::size_t>{0}));
  auto kd = write_tiled(counting_config(KdTreeTiles{4, {0, 1}}, &seen), kg::BufferedGeometry::point_set({}));
  ASSERT_TRUE(kd);
  EXPECT_TRUE(kd->empty());

  kg::PointSet ps;
  for (int i = 0; i < 10; ++i) ps.points.push_back({static_cast<double>(i), static_cast<double>(i), 0});
  auto ints = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  auto texts = kg::PropertyValues::empty(kg::PropertyValueType::String);
  for (int i = 0; i < 10; ++i) {
    ints.as<kg::PropertyValueType::Int64>().push(i);
    texts.as<kg::PropertyValueType::String>().push(std::string("t"));
  }
  ps.common.properties.emplace_back("n", kg::PropertyAlignment::PointAligned, std::move(ints));
  ps.common.properties.emplace_back("s", kg::PropertyAlignment::PointAligned, std::move(texts));
  for (auto bad : {KdTreeTiles{0, {0}}, KdTreeTiles{4, {}}})
    EXPECT_FALSE(write_tiled(counting_config(bad, &seen), kg::BufferedGeometry::point_set(ps)));

  seen.clear();
  auto cfg = counting_config(KdTreeTiles{4, {0}}, &seen);
  // Numeric keeps the integer property `n` and drops the text property `s`.
  cfg.property_selection = TilePropertySelection::Numeric;
  auto points = write_tiled(std::move(cfg), kg::BufferedGeometry::point_set(ps));
  ASSERT_TRUE(points) << points.error().display();
  std::size_t total = 0;
  for (auto n : *points) {
    // How the tree splits the ten points is left open; only the bound of 4 per tile and the total
    // are fixed.
    EXPECT_LE(n, 4u);
    total += n;
  }
  EXPECT_EQ(total, 10u);
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen[0].properties.size(), 1u);
  EXPECT_EQ(seen[0].properties[0].name, "n");

  // A consumer without runner sees every tile; the result is empty.
  seen.clear();
  auto no_runner = counting_config(SquareTileParams{0, 0, 5, 5}, &seen);
  no_runner.job_runner = nullptr;
  auto r = write_tiled(std::move(no_runner), kg::BufferedGeometry::point_set(ps));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(seen.size(), 4u); // 2 x 2 cells, the off-diagonal ones empty

  // A point without a position (NaN) is left out of every tile, also when it comes first.
  kg::PointSet with_nan;
  // A bounding box seeded from the first point would be spoilt by a leading NaN, as comparisons
  // with it are false. The other two points share one 10 x 10 cell, hence one tile of 2.
  with_nan.points = {{NAN, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  seen.clear();
  auto nan_tiles = write_tiled(counting_config(SquareTileParams{0, 0, 10, 10}, &seen),
                               kg::BufferedGeometry::point_set(with_nan));
  ASSERT_TRUE(nan_tiles) << nan_tiles.error().display();
  EXPECT_EQ(*nan_tiles, (std::vector<std::size_t>{2}));

  // Tetrahedra stay tetrahedra in both layouts.
  kg::TetrahedralMesh tet;
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {kg::Tetrahedron{{0, 1, 2, 3}}};
  for (TilingScheme s : {TilingScheme{KdTreeTiles{5, {0, 1, 2}}}, TilingScheme{SquareTileParams{0, 0, 1, 1}}}) {
    seen.clear();
    ASSERT_TRUE(write_tiled(counting_config(s, &seen), kg::BufferedGeometry::tetrahedral(tet)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].style_code, kStyleTetrahedra);
    EXPECT_EQ(seen[0].primitives.tag(), 0);
  }
}

TEST(WriteTiled, ListsAreShownInOrderWhileLaterOnesAreCutAndTheFirstFailureEndsTheCut) {
  // 300 lists of one to three triangles; two lists name a triangle past the mesh. Every list before
  // the first failing one is shown once, in order and never two at a time, then that failure; no
  // list after it is shown, and at most `ahead` lists past it were cut (emptied).
  const auto mesh = strip(400);
  // Filled in by hand with just the fields set here. `primitives` points to the mesh's own list,
  // so `mesh` has to outlive the plan.
  detail::TilingPlan plan;
  plan.kind = detail::TilingPlan::Kind::Triangles;
  plan.vertices = mesh.points;
  plan.primitives = &mesh.primitives;
  const TileSource source{{0, 0, 0}, mesh.points, std::nullopt, {}, {}, {}};
  struct Case {
    const char* name;
    std::size_t stop_after; // the consumer refuses this list (or none)
    std::size_t last_shown; // the last list shown
    bool error_shown;       // the last list shown is a failed cut
  };
  constexpr std::size_t kAhead = 4;
  // In the first case list 150 fails to be cut, and a `stop_after` of 300 matches no list. In the
  // second the consumer refuses list 70, long before 150, so no error may be shown.
  for (const Case& c : {Case{"a cut fails", 300, 150, true}, Case{"the consumer stops", 70, 70, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint64_t>> lists(300);
    for (std::size_t i = 0; i < lists.size(); ++i)
      for (std::size_t k = 0; k <= i % 3; ++k) lists[i].push_back((i + k * 7) % mesh.primitives.size());
    // The mesh has 400 triangles, so this entry is 405, the number expected in the message. The
    // bad entry of list 200 must not surface, as 150 comes first.
    lists[150].push_back(mesh.primitives.size() + 5);
    lists[200].push_back(mesh.primitives.size() + 9);
    std::vector<std::size_t> shown;
    std::string error;
    std::atomic<int> inside{0};
    bool overlapped = false;
    detail::cut_tiles_in_order(plan, source, lists, false, 20000, kAhead, [&](Result<std::vector<TileGeometry>> tiles) {
      // A count above 1 means that two calls overlap. The other variables written here are plain
      // ones and rely on that not happening.
      overlapped |= ++inside > 1;
      std::this_thread::sleep_for(std::chrono::microseconds(200)); // later lists are cut meanwhile
      // The callback is not told which list it sees, so the number of calls so far stands for it;
      // the triangle count i % 3 + 1 checked below ties the tiles to that list.
      const std::size_t i = shown.size();
      shown.push_back(i);
      bool go_on = i != c.stop_after;
      if (!tiles) {
        error = tiles.error().display();
        // A failed cut reaches the callback as an error, and the test then returns false just as
        // for a refusal.
        go_on = false;
      } else {
        EXPECT_EQ(tiles->size(), 1u);
        EXPECT_EQ(triangle_count(tiles->front()), i % 3 + 1) << "list " << i;
      }
      --inside;
      return go_on;
    });
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(shown.size(), c.last_shown + 1);
    EXPECT_EQ(error.empty(), !c.error_shown);
    if (c.error_shown) {
      EXPECT_EQ(error, fmt::format("Index {} is past the primitive list of 400 entries", 405));
    }
    std::size_t cut_after = 0;
    // Every list starts with at least one number and is emptied when it is cut, so the empty ones
    // past the last list shown measure the work done ahead.
    for (std::size_t i = c.last_shown + 1; i < lists.size(); ++i) cut_after += lists[i].empty() ? 1 : 0;
    EXPECT_LE(cut_after, kAhead);
    EXPECT_FALSE(lists.back().empty());
  }
}

TEST(WriteTiled, KdTilesOfAMeshStayBounded) {
  auto tiles = tile_mesh_with_kd_tree(kg::BufferedGeometry::tin(strip(50000)), {0, 0, 0}, std::nullopt, true, 20000);
  ASSERT_TRUE(tiles) << tiles.error().display();
  // 50,000 triangles at no more than 20,000 per tile need at least 3 tiles; the total below shows
  // that none is lost or cut twice.
  EXPECT_GE(tiles->size(), 3u);
  std::size_t total = 0;
  for (const auto& t : *tiles) {
    EXPECT_LE(triangle_count(t), 20000u);
    EXPECT_EQ(t.normals.size(), t.vertices.size());
    total += triangle_count(t);
  }
  EXPECT_EQ(total, 50000u);
}

// Meshes whose centroids are all different, more than an axis's exact keys can tell apart, while
// most share their keys: a cluster a hair wide on x within a huge range. The layout that overwrites the plan's centroids makes them again where it
// compares them, and lays out the same tiles as a build over an untouched copy, on one thread and
// on several.
TEST(WriteTiled, KdLayoutOverwritingTheCentroidsMatchesOneOverACopy) {
  std::uint64_t state = 7;
  const auto unit = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  std::vector<kg::Point> points;
  // x varies by 0.001 around 6,000,000, while the two points added next stretch its range to
  // 2e300. Keys spread over such a range can hardly tell these points apart on x.
  for (int i = 0; i < 60000; ++i) points.push_back({6e6 + unit() * 1e-3, unit() * 1000, unit() * 100});
  points.push_back({-1e300, 0, 0});
  points.push_back({1e300, 0, 0});
  // The index of the point at -1e300; the one at 1e300 follows it. The primitives added last have
  // all corners on one of these points, so the range of the centroids is stretched too and not
  // only that of the points.
  const std::uint64_t far = points.size() - 2;
  kg::TriangleMesh tin;
  tin.points = points;
  kg::LineMesh lines;
  lines.points = points;
  for (std::uint64_t i = 0; i < 50000; ++i) {
    const std::uint64_t a = i % 60000, b = (i * 7 + 1) % 60000, c = (i * 13 + 5) % 60000;
    tin.primitives.push_back(Triangle{{a, b, c}});
    lines.primitives.push_back(kg::Segment{{a, b}});
  }
  tin.primitives.push_back(Triangle{{far, far, far}});
  tin.primitives.push_back(Triangle{{far + 1, far + 1, far + 1}});
  lines.primitives.push_back(kg::Segment{{far, far}});
  lines.primitives.push_back(kg::Segment{{far + 1, far + 1}});
  const KdTreeTiles scheme{700, {0, 1, 2}};
  const kg::Dim axes[] = {kg::Dim::X, kg::Dim::Y, kg::Dim::Z};
  for (const auto& geometry : {kg::BufferedGeometry::tin(tin), kg::BufferedGeometry::multi_line(lines)}) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(testing::Message() << (geometry.tag() == kg::GeometryTag::Tin ? "triangles" : "segments") << ", "
                                      << threads << " threads");
      // The arena limits the parallel work started inside execute() to `threads`, so the same
      // layout is checked with one thread and with up to eight.
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto plan = detail::plan_tiling(geometry, std::nullopt, TilePropertySelection::None);
        ASSERT_TRUE(plan);
        // Must be taken before lay_out_tiles runs, which overwrites the plan's centroids. The
        // expected tree is built over this copy.
        const std::vector<kg::Point> copy(plan->centroids.begin(), plan->centroids.end());
        auto expected = kg::kd_tree_build_all(copy, axes, 700);
        ASSERT_TRUE(expected);
        std::vector<std::vector<std::uint64_t>> want;
        for (const auto* leaf : kg::kd_leaves(*expected)) want.push_back(*leaf);
        std::atomic<std::size_t> made{0};
        // Counts how often the layout asks for a centroid to be made again. The counter is atomic
        // because several threads may ask at once, and relaxed order is enough for a bare count.
        const kg::PointOf key_of = [&made, of = detail::plan_key_of(*plan)](std::size_t i) {
          made.fetch_add(1, std::memory_order_relaxed);
          return of(i);
        };
        auto layout = detail::lay_out_tiles(scheme, plan->keys, plan->centroids, key_of);
        ASSERT_TRUE(layout);
        EXPECT_GT(want.size(), 40u);
        EXPECT_TRUE(layout->lists == want);
        // Without this check the test would also pass if no comparison ever needed a centroid made
        // again, and would then say nothing about that path.
        EXPECT_GT(made.load(), 0u);
      });
    }
  }
}

TEST(PopBitWeights, WrapsAndRefusesLevelsAboveN) {
  // Level l of n weighs 2^(n - l), so levels 1 to 3 of 3 give 4, 2, 1. With n = 17 level 1 would
  // be 65,536, which wraps to 0 in 16 bits, and level 2 is 32,768. A range that runs backwards
  // gives an empty list, while level 4 of 3 is an error.
  EXPECT_EQ(*pop_bit_weights(3, 1, 3), (std::vector<std::uint16_t>{4, 2, 1}));
  EXPECT_EQ(*pop_bit_weights(17, 1, 2), (std::vector<std::uint16_t>{0, 32768}));
  EXPECT_TRUE(pop_bit_weights(3, 2, 1)->empty());
  EXPECT_FALSE(pop_bit_weights(3, 1, 4));
}

} // namespace
} // namespace kyr_writers

namespace kyr_writers {
namespace {

TEST(TileSgridSurfaces, AppendsStyledTilesAndCounts) {
  std::vector<TileGeometry> lines, surfaces;
  // The three lists are shared by the calls below, which append to them. An entry of `counts`
  // pairs the line tiles with the surface tiles that one call added, so later checks look at the
  // last entry.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
  ASSERT_TRUE(tile_sgrid_surfaces(strip(50000), std::nullopt, std::nullopt, lines, surfaces, counts, {0, 0, 0}, 6, 12, false));
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].first, 0u);
  EXPECT_GE(counts[0].second, 3u);
  EXPECT_EQ(surfaces.size(), counts[0].second);
  for (const auto& t : surfaces) {
    EXPECT_EQ(t.style_code, 6);
    EXPECT_LE(triangle_count(t), 20000u);
    EXPECT_TRUE(t.vertices.empty()); // the positions as the glTF file stores them
    EXPECT_FALSE(t.offsets.empty());
  }
  // An outline that is present but empty: nothing appended.
  ASSERT_TRUE(tile_sgrid_surfaces(strip(3), kg::LineMesh{}, std::nullopt, lines, surfaces, counts, {}, 6, 12, false));
  // Still the one entry of the first call, although the surface passed along had three triangles.
  EXPECT_EQ(counts.size(), 1u);
  kg::LineMesh outline;
  outline.points = {{0, 0, 0}, {1, 0, 0}};
  outline.primitives = {kg::Segment{{0, 1}}};
  // strip(3) has 5 points, so five colours fit. One segment and three triangles make a tile each,
  // hence the pair (1, 1), with style 12 on the line tile.
  ASSERT_TRUE(tile_sgrid_surfaces(strip(3), outline, std::vector<Color4>(5, Color4{1, 2, 3, 4}), lines, surfaces,
                                  counts, {}, 6, 12, false));
  EXPECT_EQ(counts.back(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(lines.back().style_code, 12);
  EXPECT_EQ(surfaces.back().colors.size(), 5u);
  // Too few colours for the surface: the failure appends nothing.
  const auto before = surfaces.size();
  EXPECT_FALSE(tile_sgrid_surfaces(strip(3), std::nullopt, std::vector<Color4>(2), lines, surfaces, counts, {}, 6, 12, false));
  EXPECT_EQ(surfaces.size(), before);
}

TEST(TileMesh, PiecesOfAnEmptyMeshAndTheOrigin) {
  auto none = tile_mesh(kg::BufferedGeometry::tin({}), std::nullopt, {}, {}, std::nullopt, 20000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto mesh = strip(10);
  // Lifts the mesh to z = 3, so that its minimum corner differs from a reference point left at
  // zero.
  for (auto& p : mesh.points) p.z = 3;
  auto pieces = tile_mesh(kg::BufferedGeometry::tin(mesh), std::nullopt, {}, {}, std::nullopt, 4);
  ASSERT_TRUE(pieces);
  std::size_t total = 0;
  for (const auto& p : *pieces) {
    EXPECT_EQ(p.reference_point, (kg::Point{0, 0, 3})); // the whole mesh's minimum corner
    EXPECT_LE(triangle_count(p), 4u);
    total += triangle_count(p);
  }
  EXPECT_EQ(total, 10u);
}

TEST(TileMesh, FloatOffsetsHoldTheRoundedPositionsAndChangeNothingElse) {
  // Coordinates far from the origin, a rounding tie and a negative zero: each offset is the
  // position less the reference point, rounded once to float; every other list is unchanged.
  auto mesh = strip(9);
  mesh.points[1] = {1'000'000.1, 0.2, -0.0};
  // Less the origin's y of 2 this is 5,399,998.25. Floats are 0.5 apart there, so it lies halfway
  // between two of them and goes to the even one, 5,399,998.0.
  mesh.points[2] = {0.7, 5'400'000.25, 1.1};
  mesh.points[5].z = 1e-9;
  std::vector<Color4> colors(mesh.points.size());
  for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = {static_cast<std::uint8_t>(i), 7, 9, 255};
  TileCoordinateMode box;
  box.value = TileCoordinateMode::Normalised{{0, 0, -1}, {2e6, 6e6, 2}};
  const TileNormalMode faces{TileNormalMode::FaceNormals{}};
  const kg::Point origin{-3.5, 2, 0.25};
  // Both cuts share every argument except the form of the positions, so their tiles can be
  // compared one by one.
  const auto cut = [&](TilePositions positions) {
    return tile_mesh(kg::BufferedGeometry::tin(mesh), origin, box, faces, std::span<const Color4>(colors), 4, {},
                     positions);
  };
  const auto points = cut(TilePositions::Points);
  const auto offsets = cut(TilePositions::FloatOffsets);
  ASSERT_TRUE(points) << points.error().display();
  ASSERT_TRUE(offsets) << offsets.error().display();
  ASSERT_EQ(points->size(), 3u);
  ASSERT_EQ(offsets->size(), points->size());
  for (std::size_t t = 0; t < points->size(); ++t) {
    const TileGeometry& p = (*points)[t];
    const TileGeometry& f = (*offsets)[t];
    // A tile fills either `vertices` or `offsets` and leaves the other empty, so its size is asked
    // through tile_vertex_count, which serves both forms.
    EXPECT_TRUE(p.offsets.empty());
    EXPECT_TRUE(f.vertices.empty());
    ASSERT_EQ(f.offsets.size(), p.vertices.size());
    EXPECT_EQ(tile_vertex_count(f), tile_vertex_count(p));
    for (std::size_t k = 0; k < p.vertices.size(); ++k) {
      const kg::Point& v = p.vertices[k];
      // The subtraction is done in double and rounded once. Casting first would round twice: near
      // 1,000,000 floats are 0.0625 apart, and the .1 would be lost before the origin is taken
      // off.
      const Float3 want{static_cast<float>(v.x - origin.x), static_cast<float>(v.y - origin.y),
                        static_cast<float>(v.z - origin.z)};
      // Compares the bytes, since == would take -0 and +0 as equal.
      EXPECT_EQ(std::memcmp(f.offsets[k].data(), want.data(), sizeof want), 0) << "tile " << t << " vertex " << k;
    }
    EXPECT_EQ(f.coordinates, p.coordinates);
    EXPECT_EQ(f.normals, p.normals);
    EXPECT_EQ(f.colors, p.colors);
    EXPECT_EQ(f.primitives, p.primitives);
    EXPECT_EQ(f.reference_point, p.reference_point);
  }
}

// Tiles cut into the lists of tiles given back to a recycler are the tiles cut into fresh lists,
// whatever the given tiles held: more vertices, other primitives, colours, coordinates, normals,
// offsets and a label. A recycler keeps no more tiles than it may.
TEST(TilePrimitives, RecycledListsGiveTheSameTiles) {
  const auto mesh = strip(300);
  const auto numbers = iota(300);
  const std::vector<Color4> colors(mesh.points.size(), Color4{1, 2, 3, 4});
  struct Case {
    const char* name;
    TileSource source;
  };
  TileSource plain{{0, 0, 0}, mesh.points, std::nullopt, {}, {}, {}};
  TileSource rich{{1, 1, 0}, mesh.points, std::span<const Color4>(colors),
                  TileCoordinateMode{TileCoordinateMode::Normalised{{0, 0, 0}, {301, 1, 1}}}, {},
                  TileNormalMode{TileNormalMode::FaceNormals{}}, TilePositions::FloatOffsets};
  for (const Case& c : {Case{"positions only", plain}, Case{"offsets, colours, coordinates, normals", rich}}) {
    SCOPED_TRACE(c.name);
    TileRecycler recycler(2);
    for (int k = 0; k < 3; ++k) {
      TileGeometry stale;
      // The stale lists hold 500 entries, far more than the 62 vertices that 60 triangles of the
      // strip need, so a list that is reused without being cut down shows at once.
      stale.vertices.assign(500, Point{7, 7, 7});
      stale.offsets.assign(500, Float3{7, 7, 7});
      stale.coordinates.assign(500, Float3{7, 7, 7});
      stale.normals.assign(500, Float3{7, 7, 7});
      stale.colors.assign(500, Color4{7, 7, 7, 7});
      stale.label = kg::NameAndAttributes{};
      stale.degenerate_triangles = 9;
      // Two kinds of primitives are given, so a reused tile may have to change from lines to
      // triangles.
      if (k == 0) stale.primitives.value = TilePrimitives::Lines(400, {5, 6});
      else stale.primitives.value = TilePrimitives::Triangles(400, {5, 6, 7});
      recycler.give(std::move(stale));
    }
    TileSource recycled = c.source;
    recycled.recycler = &recycler;
    // The tiles cut here are not given back, so at most two of the three cuts can reuse one and
    // the rest start from new lists. From 250 only 50 triangles are left, which covers a piece
    // shorter than the limit.
    for (const std::size_t start : {std::size_t{0}, std::size_t{40}, std::size_t{250}}) {
      auto fresh = tile_primitives<Triangle>(c.source, mesh.primitives, numbers, start, 60);
      auto reused = tile_primitives<Triangle>(recycled, mesh.primitives, numbers, start, 60);
      ASSERT_TRUE(fresh && reused);
      EXPECT_EQ(reused->second, fresh->second);
      const TileGeometry& a = fresh->first;
      const TileGeometry& b = reused->first;
      EXPECT_EQ(b.vertices, a.vertices);
      EXPECT_EQ(b.offsets, a.offsets);
      EXPECT_EQ(b.coordinates, a.coordinates);
      EXPECT_EQ(b.normals, a.normals);
      EXPECT_EQ(b.colors, a.colors);
      EXPECT_TRUE(b.primitives == a.primitives);
      EXPECT_EQ(b.label.has_value(), a.label.has_value());
      EXPECT_EQ(b.degenerate_triangles, a.degenerate_triangles);
    }
  }
  // At most `most` tiles are kept, emptied with their memory.
  TileRecycler two(2);
  for (int k = 0; k < 3; ++k) {
    TileGeometry t;
    t.offsets.assign(500, Float3{});
    two.give(std::move(t));
  }
  // The first two takes return the kept tiles, their lists empty but with room for 500 entries.
  // The third tile given was not kept, so the third take yields a new one without any room.
  for (const std::size_t capacity : {std::size_t{500}, std::size_t{500}, std::size_t{0}}) {
    const TileGeometry t = two.take();
    EXPECT_TRUE(t.offsets.empty());
    EXPECT_EQ(t.offsets.capacity(), capacity);
  }
}

} // namespace
} // namespace kyr_writers
