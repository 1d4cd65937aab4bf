#include "kyr_algorithms/mesh_simplification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/lod.hpp"
#include "kyr_helper/tracing.hpp"
#include "support/fixtures.hpp"

namespace kyr_algorithms {
namespace {

using kyr_geometry::Point;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValueType;
using kyr_geometry::Triangle;
using kyr_geometry::TriangleMesh;

// n x n unit quads in the plane z = height(x, y), two counter-clockwise triangles each.
TriangleMesh grid_mesh(int n, double (*height)(double, double) = [](double, double) { return 0.0; }) {
  TriangleMesh m;
  m.common.name = "surface";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.points.push_back({double(i), double(j), height(i, j)});
  auto at = [n](int i, int j) { return std::uint64_t(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
      m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
    }
  return m;
}

TriangleMesh simplified(TriangleMesh m, std::uint64_t target, ErrorOption option, bool keep_border) {
  auto state = mesh_simplifier_new(std::move(m), keep_border);
  EXPECT_TRUE(state);
  simplify_mesh(*state, target, option);
  return simplified_tin(std::move(*state));
}

void expect_valid(const TriangleMesh& m) {
  for (const auto& t : m.primitives) {
    for (auto v : t.vertices) ASSERT_LT(v, m.points.size());
    EXPECT_NE(t.vertices[0], t.vertices[1]);
    EXPECT_NE(t.vertices[1], t.vertices[2]);
    EXPECT_NE(t.vertices[0], t.vertices[2]);
  }
}

TEST(MeshSimplification, AtOrBelowTheTargetNothingChanges) {
  auto m = grid_mesh(4);
  m.common.properties.push_back(testing::f64_property("v", std::vector<double>(25, 1.0), PropertyAlignment::PointAligned));
  for (std::uint64_t target : {32u, 100u}) {
    const auto out = simplified(m, target, Aggressiveness{4.0}, false);
    EXPECT_EQ(out, m) << target;
  }
  // A single triangle: every vertex is on the border and no edge collapses.
  TriangleMesh one;
  one.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.primitives = {Triangle{{0, 1, 2}}};
  EXPECT_EQ(simplified(one, 0, Threshold{1e9}, false), one);
}

// A mesh large enough for the parallel steps (normals, vertex uses, border marks) comes out the
// same on one thread and on eight, with and without the border kept.
TEST(MeshSimplification, ResultDoesNotDependOnThreads) {
  const TriangleMesh m = grid_mesh(150, [](double x, double y) { return std::sin(x * 0.1) * std::cos(y * 0.07) * 3; });
  ASSERT_GT(m.primitives.size(), 40'000u);
  for (bool keep_border : {false, true}) {
    auto run = [&](int threads) {
      TriangleMesh out;
      tbb::task_arena(threads).execute([&] { out = simplified(m, m.primitives.size() / 10, Aggressiveness{4.0}, keep_border); });
      return out;
    };
    const TriangleMesh one = run(1);
    EXPECT_LT(one.primitives.size(), m.primitives.size() / 5) << keep_border;
    EXPECT_EQ(run(8), one) << keep_border;
  }
}

TEST(MeshSimplification, KeepBorderKeepsEveryBorderVertex) {
  const int n = 12;
  auto bumpy = [](double x, double y) { return 0.1 * std::sin(x) * std::cos(y); };
  auto m = grid_mesh(n, bumpy);
  const auto out = simplified(m, m.primitives.size() / 10, Aggressiveness{4.0}, true);
  expect_valid(out);
  EXPECT_LT(out.primitives.size(), m.primitives.size());
  std::set<std::array<double, 3>> kept;
  for (const auto& p : out.points) kept.insert({p.x, p.y, p.z});
  for (const auto& p : m.points) {
    if (p.x == 0 || p.y == 0 || p.x == n || p.y == n) {
      EXPECT_TRUE(kept.count({p.x, p.y, p.z})) << p.x << "," << p.y;
    }
  }
}

TEST(MeshSimplification, PlanarGridStaysPlanarUnderLossless) {
  auto m = grid_mesh(10);
  for (bool keep_border : {false, true}) {
    const auto out = simplified(m, 0, Lossless{}, keep_border);
    expect_valid(out);
    EXPECT_LT(out.primitives.size(), m.primitives.size() / 2) << keep_border;
    for (const auto& p : out.points) EXPECT_NEAR(p.z, 0.0, 1e-12);
    for (const auto& t : out.primitives) {
      const Point &a = out.points[t.vertices[0]], &b = out.points[t.vertices[1]], &c = out.points[t.vertices[2]];
      const double nz = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      EXPECT_GT(nz, 0.0); // no flipped triangle
    }
  }
}

TEST(MeshSimplification, OutputReferencesOnlyKeptVerticesAndKeepsPropertiesAligned) {
  auto m = grid_mesh(16, [](double x, double y) { return 0.05 * x * y; });
  std::vector<double> per_triangle;
  auto per_vertex = kyr_geometry::PropertyValues::empty(PropertyValueType::Int64);
  for (std::size_t i = 0; i < m.points.size(); ++i)
    per_vertex.as<PropertyValueType::Int64>().push(static_cast<std::int64_t>(i));
  for (std::size_t i = 0; i < m.primitives.size(); ++i) per_triangle.push_back(double(i));
  m.common.properties.emplace_back("v", PropertyAlignment::PointAligned, std::move(per_vertex));
  m.common.properties.push_back(testing::f64_property("t", per_triangle, PropertyAlignment::CellAligned));
  const auto out = simplified(m, m.primitives.size() / 10, Aggressiveness{4.0}, false);
  expect_valid(out);
  EXPECT_LT(out.primitives.size(), m.primitives.size() / 2);
  ASSERT_EQ(out.common.properties[0].len(), out.points.size());
  ASSERT_EQ(out.common.properties[1].len(), out.primitives.size());
  // Kept values (integers are not interpolated) stay in source order.
  const auto& v = out.common.properties[0].values.as<PropertyValueType::Int64>();
  for (std::size_t i = 1; i < v.len(); ++i) EXPECT_LT(*v.get_owned(i - 1), *v.get_owned(i));

  const auto lod = simplify_tin_for_lod(m, m.primitives.size() / 4);
  ASSERT_TRUE(lod);
  expect_valid(*lod);
  EXPECT_TRUE(lod->common.properties.empty());
  EXPECT_EQ(lod->common.name, "surface");
  const auto via_fn = lod_tin_simplifier()(m, m.primitives.size() / 4);
  ASSERT_TRUE(via_fn);
  EXPECT_EQ(*via_fn, *lod);
}

// A vertex that a collapse moved takes the value of the source surface where it now lies: a
// property linear in x and y over a curved grid stays linear at every kept vertex, in both float
// widths; a corner without a value leaves the vertex its own value.
TEST(MeshSimplification, FloatVertexValuesFollowTheMovedVertices) {
  auto m = grid_mesh(20, [](double x, double y) { return 0.02 * x * y + 0.01 * x * x; });
  const auto linear = [](const Point& p) { return 10.0 * p.x + 5.0 * p.y; };
  std::vector<double> f64;
  auto f32 = kyr_geometry::PropertyValues::empty(PropertyValueType::Float32);
  auto partial = kyr_geometry::PropertyValues::empty(PropertyValueType::Float64);
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    f64.push_back(linear(m.points[i]));
    f32.as<PropertyValueType::Float32>().push(static_cast<float>(linear(m.points[i])));
    partial.as<PropertyValueType::Float64>().push(i == 0 ? std::nullopt : std::optional<double>(1.0));
  }
  m.common.properties.push_back(testing::f64_property("depth", f64, PropertyAlignment::PointAligned));
  m.common.properties.emplace_back("depth32", PropertyAlignment::PointAligned, std::move(f32));
  m.common.properties.emplace_back("partial", PropertyAlignment::PointAligned, std::move(partial));
  const auto out = simplified(m, m.primitives.size() / 10, Aggressiveness{4.0}, false);
  expect_valid(out);
  ASSERT_LT(out.points.size(), m.points.size() / 2);
  const auto& d = out.common.properties[0].values.as<PropertyValueType::Float64>();
  const auto& d32 = out.common.properties[1].values.as<PropertyValueType::Float32>();
  ASSERT_EQ(d.len(), out.points.size());
  ASSERT_EQ(d32.len(), out.points.size());
  std::size_t moved = 0;
  for (std::size_t i = 0; i < out.points.size(); ++i) {
    const Point& p = out.points[i];
    // Within the surface's bounds the value is that of the point of the source surface nearest
    // the vertex, which lies over it within the grid's curvature.
    EXPECT_NEAR(*d.get_owned(i), linear(p), 0.5) << "vertex " << i << " at " << p.x << ", " << p.y;
    EXPECT_NEAR(*d32.get_owned(i), linear(p), 0.5) << "vertex " << i;
    moved += std::fmod(p.x, 1.0) != 0 || std::fmod(p.y, 1.0) != 0;
  }
  EXPECT_GT(moved, 0u) << "the collapses moved no vertex: nothing was interpolated";
  // A vertex whose nearest source triangle has a corner without value keeps its own (null stays
  // null); every other value of a constant property stays that constant.
  const auto& partial_out = out.common.properties[2].values.as<PropertyValueType::Float64>();
  for (std::size_t i = 0; i < partial_out.len(); ++i) {
    if (const auto v = partial_out.get_owned(i)) { EXPECT_NEAR(*v, 1.0, 1e-12); }
  }
}

TEST(MeshSimplification, LevelOfDetailStepUsesTheSimplifier) {
  auto m = grid_mesh(16, [](double x, double y) { return 0.05 * x * y; });
  const auto geometry = kyr_geometry::BufferedGeometry::tin(m);
  kyr_geometry::LodSettings settings{100, 1000, 2.0, false, 4};
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto step = kyr_geometry::lod_tin_step(settings, geometry, 1'000, 0, {}, 1, 2, counter, lod_tin_simplifier());
  auto* done = std::get_if<kyr_geometry::lod_step::Simplified>(&step);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->level_value, 500u);
  EXPECT_LT(done->tin.primitives.size(), m.primitives.size());
  expect_valid(done->tin);

  // A mesh of one triangle without area is taken too.
  TriangleMesh flat;
  flat.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  flat.primitives = {Triangle{{0, 1, 2}}};
  auto taken = kyr_geometry::lod_tin_step(settings, kyr_geometry::BufferedGeometry::tin(flat), 1'000, 0, {}, 1, 2,
                                          counter, lod_tin_simplifier());
  EXPECT_FALSE(std::holds_alternative<kyr_geometry::lod_step::Failed>(taken));
}

TEST(MeshSimplification, TrianglesWithoutAreaAreTakenAndIndicesPastAreRefused) {
  // A surface with points (a, a, a), lines (a, b, b) and three corners on one line among its
  // triangles, as an OBJ file's "p" and "l" records or an STL file's slivers give: the state is
  // built, the triangles without area get the normal (0, 0, 0) and one warning, and the
  // simplification gives finite positions only.
  auto m = grid_mesh(12, [](double x, double y) { return 0.05 * x * y; });
  const std::uint64_t n = m.points.size();
  m.points.push_back({3.5, 3.5, 9});
  m.primitives.push_back(Triangle{{n, n, n}});
  m.primitives.push_back(Triangle{{0, 1, 1}});
  m.primitives.push_back(Triangle{{0, 1, 2}});
  m.primitives.push_back(Triangle{{20, 20, 20}});
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  auto state = mesh_simplifier_new(m, false);
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_TRUE(state) << state.error().display();
  std::size_t warned = 0;
  for (const auto& e : sink->events())
    warned += e.message == "4 triangle(s) without area: they add nothing to the error of a collapse";
  EXPECT_EQ(warned, 1u);
  for (std::size_t k = m.primitives.size() - 4; k < m.primitives.size(); ++k)
    EXPECT_EQ(state->triangles[k].normal, (kyr_geometry::Vector3{0, 0, 0}));
  simplify_mesh(*state, m.primitives.size() / 4, Aggressiveness{4.0});
  const TriangleMesh out = simplified_tin(std::move(*state));
  EXPECT_LT(out.primitives.size(), m.primitives.size() / 2);
  for (const auto& p : out.points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  for (const auto& t : out.primitives)
    for (auto v : t.vertices) ASSERT_LT(v, out.points.size());

  TriangleMesh past;
  past.points = {{0, 0, 0}, {1, 0, 0}};
  past.primitives = {Triangle{{0, 1, 2}}};
  EXPECT_FALSE(mesh_simplifier_new(past, false));

  TriangleMesh none;
  none.points = {{0, 0, 0}};
  auto empty = mesh_simplifier_new(none, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->triangles.empty());
  EXPECT_EQ(empty->vertices.size(), 1u);
}

TEST(MeshSimplification, BorderCountsDoNotWrapAt65536) {
  // A fan of 65,537 triangles closing around its centre: the centre is counted 65,537 times in
  // its own triangles and is no border vertex.
  const std::uint64_t k = 65'537;
  TriangleMesh fan;
  fan.points.push_back({0, 0, 0});
  for (std::uint64_t i = 0; i < k; ++i) {
    const double a = 2 * std::numbers::pi * double(i) / double(k);
    fan.points.push_back({std::cos(a), std::sin(a), 0});
  }
  for (std::uint64_t i = 0; i < k; ++i) fan.primitives.push_back(Triangle{{0, 1 + i, 1 + (i + 1) % k}});
  auto state = mesh_simplifier_new(std::move(fan), false);
  ASSERT_TRUE(state);
  simplify_mesh(*state, k - 1, Threshold{-1.0}); // one pass that collapses nothing
  ASSERT_EQ(state->vertices.size(), k + 1);
  EXPECT_TRUE(state->vertices[0].refs.spilled());
  EXPECT_FALSE(state->vertices[0].border);
  EXPECT_TRUE(state->vertices[1].border); // the ring is the fan's outline
}

// Generated surfaces: nu x nv quads of a wave, noise (positions jittered), a fold or terraces
// (alternating diagonals), with some quads left out as holes and fans of 12 to 41 triangles
// around raised centres laid over them, a triangle without area and a repeated one.
class SurfaceGenerator {
public:
  explicit SurfaceGenerator(std::uint64_t seed) : state_(88172645463325252ull + seed * 7919) {}
  TriangleMesh surface(int nu, int nv, int kind, int holes, int fans) {
    TriangleMesh m;
    for (int j = 0; j <= nv; ++j)
      for (int i = 0; i <= nu; ++i) {
        double z = 0;
        if (kind == 1) z = 3 * std::sin(i * 0.2) * std::cos(j * 0.15);
        if (kind == 2) z = next() * 0.3;
        if (kind == 3) z = i < nu / 2 ? 0 : (i - nu / 2) * 0.5;
        if (kind == 4) z = std::floor(next() * 3) * 0.01;
        m.points.push_back({double(i) + (kind == 2 ? next() * 0.2 : 0), double(j), z});
      }
    auto at = [&](int i, int j) { return std::uint64_t(j) * std::uint64_t(nu + 1) + std::uint64_t(i); };
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        if (holes && next() < 0.02 * holes) continue;
        if ((i + j) % 2 == 0 || kind != 4) {
          m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
          m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        } else {
          m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j), at(i, j + 1)}});
          m.primitives.push_back(Triangle{{at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
      }
    for (int f = 0; f < fans; ++f) {
      const std::uint64_t c = m.points.size();
      const double cx = 1 + next() * (nu - 2), cy = 1 + next() * (nv - 2);
      m.points.push_back({cx, cy, 1.0});
      const int n = 12 + int(next() * 30);
      const std::uint64_t base = m.points.size();
      for (int k = 0; k < n; ++k) m.points.push_back({cx + std::cos(k * 6.283 / n), cy + std::sin(k * 6.283 / n), 0.5});
      for (int k = 0; k < n; ++k) m.primitives.push_back(Triangle{{c, base + k, base + (k + 1) % n}});
    }
    if (kind == 2 && fans) {
      m.primitives.push_back(Triangle{{0, 0, 1}});
      m.primitives.push_back(m.primitives[5]);
    }
    return m;
  }

private:
  double next() { // xorshift64
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return double(state_ >> 11) / double(1ull << 53);
  }
  std::uint64_t state_;
};

// The results of generated surfaces, as the FNV-1a hash of the bytes of their positions, their
// triangles' indices and the kept marks of the source's vertices and triangles. The arithmetic
// and order of the simplification are fixed, so a changed decision anywhere (a collapse, its
// position, a flip or border test) changes the hash.
TEST(MeshSimplification, GeneratedSurfacesGiveTheRecordedResults) {
  struct Case {
    int nu, nv, kind, holes, fans;
    std::uint64_t seed;
    int option; // Aggressiveness(4), Aggressiveness(10), Threshold(0.5), Threshold(1e-3), Lossless
    bool keep_border;
    int target_percent;
    std::size_t points, triangles;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {30, 30, 1, 0, 0, 660, 0, false, 10, 99, 175, 0xec538762ec08e0bbull},
      {30, 30, 2, 2, 5, 760, 0, true, 10, 405, 490, 0x14a0b3af4e3d6ee3ull},
      {61, 40, 3, 1, 0, 1100, 2, false, 50, 624, 1046, 0x5abf729c345d4b3bull},
      {61, 40, 4, 2, 5, 1180, 4, true, 10, 1973, 3377, 0x142146bd7025c6c8ull},
      {61, 40, 1, 2, 5, 1000, 1, true, 10, 641, 827, 0x5ac089375516eb58ull},
      {150, 130, 2, 1, 0, 1242, 0, false, 10, 2312, 3816, 0x8ba0c2aba7d5f983ull},
      {150, 130, 0, 2, 5, 1212, 2, true, 10, 4304, 6415, 0x8d61af250bea2125ull},
      {12, 9, 4, 1, 0, 560, 3, false, 50, 60, 94, 0xfc6dd36ddcf0776cull},
      {61, 40, 2, 0, 0, 1020, 4, false, 10, 1694, 3230, 0x2c765c5329d1dff9ull},
      {150, 130, 4, 2, 5, 1284, 0, true, 10, 4196, 6194, 0xdcdf47037313b537ull},
      {150, 130, 1, 1, 0, 1224, 4, false, 10, 13576, 25932, 0x32c0ec71127bd248ull},
      {30, 30, 3, 2, 5, 820, 3, true, 50, 510, 682, 0xd48413e33f39336aull},
  };
  const ErrorOption options[] = {Aggressiveness{4.0}, Aggressiveness{10.0}, Threshold{0.5}, Threshold{1e-3}, Lossless{}};
  for (const Case& c : cases) {
    const TriangleMesh m = SurfaceGenerator(c.seed).surface(c.nu, c.nv, c.kind, c.holes, c.fans);
    auto state = mesh_simplifier_new(m, c.keep_border);
    ASSERT_TRUE(state);
    simplify_mesh(*state, m.primitives.size() * std::uint64_t(c.target_percent) / 100, options[c.option]);
    const std::vector<std::uint8_t> kept_vertices(state->kept_vertices.begin(), state->kept_vertices.end());
    const std::vector<std::uint8_t> kept_triangles(state->kept_triangles.begin(), state->kept_triangles.end());
    const TriangleMesh out = simplified_tin(std::move(*state));
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<const unsigned char*>(data)[i];
        hash *= 1099511628211ull;
      }
    };
    for (const auto& p : out.points) mix(&p, sizeof p);
    for (const auto& t : out.primitives) mix(t.vertices.data(), sizeof t.vertices);
    mix(kept_vertices.data(), kept_vertices.size());
    mix(kept_triangles.data(), kept_triangles.size());
    const std::string name = fmt::format("{}x{} kind {} holes {} fans {} seed {} option {} border {} target {}%", c.nu,
                                         c.nv, c.kind, c.holes, c.fans, c.seed, c.option, c.keep_border, c.target_percent);
    EXPECT_EQ(out.points.size(), c.points) << name;
    EXPECT_EQ(out.primitives.size(), c.triangles) << name;
    EXPECT_EQ(hash, c.hash) << name << fmt::format(": {:016x}", hash);
  }
}

// Runs one simplification with debug logging captured: (debug events, "Final result" text).
std::pair<std::size_t, std::string> logged_run(TriangleMesh m, std::uint64_t target, ErrorOption option) {
  namespace tr = kyr_helper::tracing;
  auto sink = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("kyr_algorithms::mesh_simplification=debug"));
  tr::add_sink(sink);
  (void)simplified(std::move(m), target, option, false);
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::off());
  std::size_t debug = 0;
  std::string final_text;
  for (const auto& e : sink->events()) {
    if (e.level == tr::Level::Debug) ++debug;
    if (e.message.rfind("Final result", 0) == 0) final_text = e.message;
  }
  return {debug, final_text};
}

TEST(MeshSimplification, StopRulesAndPassLog) {
  TriangleMesh one;
  one.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.primitives = {Triangle{{0, 1, 2}}};
  // Nothing ever collapses: Aggressiveness gives up after 101 idle passes (0 to 100), logging on
  // every fifth; Threshold and Lossless after the first idle pass.
  using Log = std::pair<std::size_t, std::string>;
  EXPECT_EQ(logged_run(one, 0, Aggressiveness{1.0}), (Log{21, "Final result iteration=100 triangles=1"}));
  EXPECT_EQ(logged_run(one, 0, Threshold{1.0}), (Log{1, "Final result iteration=0 triangles=1"}));
  EXPECT_EQ(logged_run(one, 0, Lossless{}), (Log{1, "Final result iteration=0 triangles=1"}));
  // Below the target nothing but the span: no events.
  EXPECT_EQ(logged_run(one, 1, Lossless{}), (Log{0, ""}));
}

TEST(MeshSimplification, SmallListsAndOptionTexts) {
  SmallVec<int, 2> v;
  for (int i = 0; i < 5; ++i) v.push_back(i);
  EXPECT_TRUE(v.spilled());
  v.remove_if([](int x) { return x % 2 == 1; });
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(error_option_text(Aggressiveness{4.0}), "Aggressiveness(4.0)");
  EXPECT_EQ(error_option_text(Threshold{0.5}), "Threshold(0.5)");
  EXPECT_EQ(error_option_text(Lossless{}), "Lossless");
}

TEST(MeshSimplification, SmallListsCopyMoveAndGrowFromOwnEntry) {
  using List = SmallVec<int, 3>;
  auto values = [](const List& l) { return std::vector<int>(l.begin(), l.end()); };
  List inline_list, spilled;
  for (int i = 0; i < 2; ++i) inline_list.push_back(i);
  for (int i = 0; i < 7; ++i) spilled.push_back(i);
  // Copies are deep: changing one leaves the other as it was.
  for (const List* source : {&inline_list, &spilled}) {
    List copy = *source;
    List assigned;
    assigned.push_back(42);
    assigned = *source;
    EXPECT_EQ(values(copy), values(*source));
    EXPECT_EQ(values(assigned), values(*source));
    EXPECT_EQ(copy.spilled(), source->size() > 3);
    copy[0] = 99;
    assigned.push_back(5);
    EXPECT_EQ((*source)[0], 0);
  }
  // Moves take the entries over and leave the source empty and usable.
  List moved = std::move(spilled);
  EXPECT_EQ(values(moved), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(spilled.empty()); // NOLINT(bugprone-use-after-move): a moved-from list is empty
  spilled.push_back(8);
  EXPECT_EQ(values(spilled), (std::vector<int>{8}));
  List moved_inline;
  moved_inline = std::move(inline_list);
  EXPECT_EQ(values(moved_inline), (std::vector<int>{0, 1}));
  auto& self = moved;
  moved = self;
  EXPECT_EQ(moved.size(), 7u);
  // Pushing an entry of the list itself when the list has to grow.
  List full;
  for (int i = 1; i <= 3; ++i) full.push_back(i * 10);
  full.push_back(full[0]);
  EXPECT_EQ(values(full), (std::vector<int>{10, 20, 30, 10}));
  // Clearing keeps the heap room: the list stays spilled.
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(moved.spilled());
}

} // namespace
} // namespace kyr_algorithms
