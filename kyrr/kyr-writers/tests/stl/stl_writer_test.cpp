// The binary STL writer: the file byte for byte, unit facet normals, the kinds it converts and
// the ones it refuses.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <fmt/ranges.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/stl/stl_writer.hpp"
#include "kyr_testing/checkers.hpp"
#include "support/assimp_read.hpp"
#include "support/geometries.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::stl {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;

Status write(OutputTarget& target, BufferedGeometry g) {
  StlGeometryWriter writer;
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

using testing_support::tin;

float float_at(const std::vector<std::uint8_t>& b, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | b.at(offset + static_cast<std::size_t>(i));
  return std::bit_cast<float>(u);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | b.at(offset + static_cast<std::size_t>(i));
  return u;
}

TEST(StlWriterTest, OneTriangleFileByteForByte) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, tin("T", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}})));
  const auto* bytes = target.content("T.stl");
  ASSERT_NE(bytes, nullptr);
  std::vector<std::uint8_t> expected(134, 0);
  expected[80] = 1;
  const auto put = [&](std::size_t at, float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) expected[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
  };
  const float facet[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (std::size_t i = 0; i < 12; ++i) put(84 + 4 * i, facet[i]);
  EXPECT_EQ(*bytes, expected);
}

// admesh finds a closed, consistently oriented surface with nothing to fix, and assimp imports it.
TEST(StlWriterTest, AdmeshAndAssimpReadAClosedSurface) {
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, tin("Tet", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}})));
  ASSERT_TRUE(target.finish());
  const auto file = dir.path() / "Tet.stl";
  const auto stats = kyr_testing::run_checker(kyr_testing::Checker::Admesh, file);
  ASSERT_TRUE(stats.ok()) << stats.output;
  for (const char* line : {"Number of facets                 :     4                   4",
                           "Total disconnected facets        :     0                   0",
                           "Degenerate facets     :     0", "Edges fixed           :     0",
                           "Facets removed        :     0", "Facets added          :     0",
                           "Facets reversed       :     0", "Backwards edges       :     0",
                           "Normals fixed         :     0"})
    EXPECT_NE(stats.output.find(line), std::string::npos) << line << "\n" << stats.output;
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Assimp, file));
}

// libassimp and meshio read the facets of every kind at their corners: a TIN, a tetrahedron's
// outer surface, an elevation grid and two TINs merged into one file.
TEST(StlWriterTest, AssimpAndMeshioReadEveryKindAtItsCorners) {
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  auto e = testing_support::elevation_grid_2x2("Grid", {1.0, 2.0, 3.0, 4.5}, 2, 3);
  struct Case {
    std::string name;
    BufferedGeometry g;
    std::vector<std::string> faces;
  };
  std::vector<Case> cases;
  cases.push_back({"Surface", tin("Surface", {{0.5, -1, 2}, {10, 0, 2.25}, {0, 8, -3}, {10, 8, 1}}, {{{0, 1, 2}}, {{1, 3, 2}}}),
                   {"f (0.5 -1 2) (10 0 2.25) (0 8 -3)", "f (10 0 2.25) (10 8 1) (0 8 -3)"}});
  // The outer faces of one tetrahedron are its four faces, each once, whatever their order.
  cases.push_back({"Tet", BufferedGeometry::tetrahedral(tet), {}});
  // The grid's two faces, each turning counter-clockwise seen from above.
  cases.push_back({"Grid", BufferedGeometry::elevation_grid(e),
                   {"f (0 0 1) (2 0 2) (2 3 4.5)", "f (0 0 1) (2 3 4.5) (0 3 3)"}});
  cases.push_back({"Both", testing_support::collection("Both", {tin("A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}),
                                                               tin("B", {{0, 0, 7}, {1, 0, 7}, {0, 1, 7}}, {{{2, 1, 0}}})}),
                   {"f (0 0 0) (1 0 0) (0 1 0)", "f (0 1 7) (1 0 7) (0 0 7)"}});
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  for (auto& c : cases) ASSERT_TRUE(write(target, c.g)) << c.name;
  ASSERT_TRUE(target.finish());
  std::string script = "import meshio, sys\nfor f in sys.argv[1:]:\n"
                       "    m = meshio.read(f)\n"
                       "    for t in m.cells_dict['triangle']:\n"
                       "        print(f.rsplit('/', 1)[1], ' '.join(repr(tuple(float(v) for v in m.points[i])) for i in t))\n";
  std::vector<std::string> args{"-c", script};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / (c.name + ".stl");
    args.push_back(file.string());
    const auto read = testing_support::assimp_read(file);
    ASSERT_EQ(read.error, "");
    if (c.name == "Tet") {
      // Each of the four corner triples once, the corners rotated or not, never a vertex lost.
      ASSERT_EQ(read.primitives.size(), 4u);
      std::set<std::string> corner_sets;
      for (const auto& f : read.primitives) {
        std::vector<std::string> corners;
        for (std::size_t open = f.find('('); open != std::string::npos; open = f.find('(', open + 1))
          corners.push_back(f.substr(open, f.find(')', open) - open + 1));
        std::sort(corners.begin(), corners.end());
        corner_sets.insert(fmt::format("{}", fmt::join(corners, " ")));
      }
      EXPECT_EQ(corner_sets, (std::set<std::string>{"(0 0 0) (0 0 1) (0 1 0)", "(0 0 0) (0 0 1) (1 0 0)",
                                                    "(0 0 0) (0 1 0) (1 0 0)", "(0 0 1) (0 1 0) (1 0 0)"}));
      c.faces = read.primitives;
    } else {
      EXPECT_EQ(read.primitives, c.faces);
    }
  }
  // meshio merges equal corners, but reads the same triangles.
  const auto run = kyr_testing::run_program("/usr/bin/python3", args);
  ASSERT_TRUE(run.ok()) << run.output;
  std::map<std::string, std::vector<std::string>> by_file;
  std::istringstream lines(run.output);
  for (std::string l; std::getline(lines, l);) {
    const auto blank = l.find(' ');
    std::string f = "f";
    for (std::size_t open = l.find('(', blank); open != std::string::npos; open = l.find('(', open + 1)) {
      std::string corner = l.substr(open + 1, l.find(')', open) - open - 1);
      std::vector<double> xyz;
      for (std::size_t p = 0; p < corner.size();) {
        std::size_t used = 0;
        xyz.push_back(std::stod(corner.substr(p), &used));
        p += used;
        while (p < corner.size() && (corner[p] == ',' || corner[p] == ' ')) ++p;
      }
      f += fmt::format(" ({})", fmt::join(xyz, " "));
    }
    by_file[l.substr(0, blank)].push_back(f);
  }
  for (const auto& c : cases) {
    auto got = by_file[c.name + ".stl"];
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.faces) << c.name << "\n" << run.output;
  }
}

TEST(StlWriterTest, FacetNormalsAreUnitVectors) {
  struct Case {
    std::string name;
    std::vector<Point> points;
    std::array<float, 3> normal;
  };
  const std::vector<Case> cases = {
      {"large triangle", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 0, 1}},
      {"clockwise from above", {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}}, {0, 0, -1}},
      {"vertical", {{0, 0, 0}, {3, 0, 0}, {0, 0, 5}}, {0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = stl_facet_of_triangle(kg::Triangle{{0, 1, 2}}, c.points);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[0], c.normal[0]);
    EXPECT_EQ((*f)[1], c.normal[1]);
    EXPECT_EQ((*f)[2], c.normal[2]);
  }
  const std::vector<Point> tilted{{0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  auto f = stl_facet_of_triangle(kg::Triangle{{0, 1, 2}}, tilted);
  ASSERT_TRUE(f);
  EXPECT_NEAR((*f)[0] * (*f)[0] + (*f)[1] * (*f)[1] + (*f)[2] * (*f)[2], 1.0, 1e-6);
}

TEST(StlWriterTest, KindsAndRefusals) {
  // An empty TIN: header and count 0.
  MemoryWriter empty;
  ASSERT_TRUE(write(empty, tin("E", {}, {})));
  ASSERT_NE(empty.content("E.stl"), nullptr);
  EXPECT_EQ(empty.content("E.stl")->size(), 84u);

  // Triangles without area (collinear corners, a line (a, b, b), a point (a, a, a)) are written
  // with the normal (0, 0, 0) beside a proper facet, and one warning counts them.
  {
    ::testing_support::LogCapture log("warn");
    MemoryWriter degenerate;
    ASSERT_TRUE(write(degenerate, tin("D", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
                                      {{{0, 1, 2}}, {{0, 1, 1}}, {{3, 3, 3}}, {{0, 1, 3}}})));
    const auto& d = *degenerate.content("D.stl");
    ASSERT_EQ(u32_at(d, 80), 4u);
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(float_at(d, 84 + 50 * k + 4 * c), 0.0f) << k;
    EXPECT_EQ(float_at(d, 84 + 50 * 2 + 4 * 3), 0.0f);     // the point's corner x
    EXPECT_EQ(float_at(d, 84 + 50 * 2 + 4 * 4), 1.0f);     // and y
    EXPECT_EQ(float_at(d, 84 + 50 * 3 + 4 * 2), 1.0f);     // the proper facet's normal z
    EXPECT_EQ(log.count("3 triangle(s) without area written with the normal (0, 0, 0)"), 1u);
  }
  // STL holds 32-bit coordinates without a local origin: corners at a UTM northing lose their
  // millimetres, and one warning says by how much; small coordinates give none.
  {
    ::testing_support::LogCapture log("warn");
    MemoryWriter utm;
    ASSERT_TRUE(write(utm, tin("U", {{500000.125, 6863000.375, -1234.5}, {500041, 6863000.375, -1234.5},
                                     {500000.125, 6863020, -1234.5}},
                               {{{0, 1, 2}}})));
    EXPECT_EQ(log.count("STL holds 32-bit coordinates without a local origin: the corners of 'U' are written up to "
                        "0.125 m away from their places"),
              1u);
    MemoryWriter small;
    ASSERT_TRUE(write(small, tin("S", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}})));
    EXPECT_EQ(log.count("STL holds 32-bit coordinates"), 1u);
  }
  MemoryWriter past;
  EXPECT_FALSE(write(past, tin("P", {{0, 0, 0}}, {{{0, 0, 1}}})));
  EXPECT_TRUE(past.written_files().empty());

  // Two TIN parts merge into one file named after the collection.
  kg::SubdividedGeometry two;
  two.common.name = "Both";
  two.parts = {tin("Part A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}),
               tin("Part B", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{{0, 1, 2}}})};
  MemoryWriter merged;
  ASSERT_TRUE(write(merged, BufferedGeometry::collection(two)));
  EXPECT_EQ(merged.written_files(), (std::vector<fs::path>{"Both.stl"}));
  const auto& m = *merged.content("Both.stl");
  EXPECT_EQ(m.size(), 84u + 2 * 50u);
  EXPECT_EQ(u32_at(m, 80), 2u);
  EXPECT_EQ(float_at(m, 84 + 50 + 4 * 5), 1.0f); // z of the second facet's first vertex

  // Taken part by part as the merge takes them: parts of another kind than the first are left
  // out, a grid part after a TIN is refused.
  {
    kg::SubdividedGeometry mixed;
    mixed.common.name = "Mixed";
    mixed.parts = {two.parts[0], BufferedGeometry::multi_line(kg::LineMesh{}), two.parts[1]};
    MemoryWriter w;
    ASSERT_TRUE(write(w, BufferedGeometry::collection(mixed)));
    EXPECT_EQ(*w.content("Mixed.stl"), m);
    mixed.parts[1] = BufferedGeometry::elevation_grid(testing_support::elevation_grid_2x2("G", {1.0, 2.0, 3.0, 4.0}));
    MemoryWriter refused;
    auto result = write(refused, BufferedGeometry::collection(mixed));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "The STL writer cannot merge grid or nested collection parts");
  }

  // A tetrahedron's outer surface.
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  MemoryWriter t;
  ASSERT_TRUE(write(t, BufferedGeometry::tetrahedral(tet)));
  EXPECT_EQ(u32_at(*t.content("Tet.stl"), 80), 4u);

  // An elevation grid of 2 x 2 nodes: two triangles.
  auto e = testing_support::elevation_grid_2x2("G", {1.0, 2.0, 3.0, 4.0});
  MemoryWriter g;
  ASSERT_TRUE(write(g, BufferedGeometry::elevation_grid(e)));
  EXPECT_EQ(u32_at(*g.content("G.stl"), 80), 2u);

  struct Refused {
    BufferedGeometry geometry;
    std::string message;
  };
  kg::PointSet ps;
  ps.common.name = "P";
  kg::SubdividedGeometry none;
  none.common.name = "None";
  std::vector<Refused> refused;
  refused.push_back({BufferedGeometry::point_set(ps), "Unsupported geometry kind"});
  refused.push_back({BufferedGeometry::multi_line(kg::LineMesh{}), "Unsupported geometry kind"});
  refused.push_back({BufferedGeometry::voxet(kg::RegularGrid{}), "Unsupported geometry kind"});
  refused.push_back({BufferedGeometry::profile(two), "Unsupported geometry kind"});
  refused.push_back({BufferedGeometry::collection(none), "The collection is empty."});
  for (auto& r : refused) {
    MemoryWriter target;
    auto result = write(target, std::move(r.geometry));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), r.message);
    EXPECT_TRUE(target.written_files().empty());
  }
}

TEST(StlWriterTest, LargeMeshGoesThroughTheBuffer) {
  kg::TriangleMesh m;
  m.common.name = "Big";
  for (std::uint64_t i = 0; i < 500; ++i) {
    const double x = static_cast<double>(i);
    m.points.push_back({x, 0, 0});
    m.points.push_back({x + 1, 0, 0});
    m.points.push_back({x, 1, 0});
    m.primitives.push_back({{3 * i, 3 * i + 1, 3 * i + 2}});
  }
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::tin(std::move(m))));
  const auto& b = *target.content("Big.stl");
  ASSERT_EQ(b.size(), 84u + 500u * 50u);
  EXPECT_EQ(float_at(b, 84 + 499 * 50 + 12), 499.0f);
  auto w = write_feature_with_boxed_writer(writer_registry(), writer_options::Stl{});
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)->debug_text(), "StlWriter");
}

/// `g` with a point-aligned property of `points` values of the type.
BufferedGeometry with_property(BufferedGeometry g, std::size_t points, const std::string& name, kg::PropertyValueType type) {
  auto values = kg::PropertyValues::empty(type);
  for (std::size_t i = 0; i < points; ++i) {
    if (type == kg::PropertyValueType::Float64) values.as<kg::PropertyValueType::Float64>().push(double(i));
    else values.as<kg::PropertyValueType::Int64>().push(std::int64_t(i));
  }
  g.common().properties.emplace_back(name, kg::PropertyAlignment::PointAligned, std::move(values));
  return g;
}

// STL holds no properties: parts of a collection whose property lists disagree (other names,
// other types, one without any) are written as the same parts without properties are, whatever
// the kind of the first part (taken part by part after a TIN, or merged whole after a
// tetrahedral mesh); admesh reads every facet.
TEST(StlWriterTest, DisagreeingPropertyListsOfPartsAreNoObstacle) {
  const BufferedGeometry a = tin("A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
  const BufferedGeometry b = tin("B", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}},
                                 {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}, {{2, 5, 4}}});
  kg::TetrahedralMesh tet;
  tet.common.name = "T";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  const BufferedGeometry t = BufferedGeometry::tetrahedral(tet);
  const auto f64 = kg::PropertyValueType::Float64, i64 = kg::PropertyValueType::Int64;
  struct Case {
    const char* label;
    std::vector<BufferedGeometry> bare, with;
    std::uint32_t facets;
  };
  const std::vector<Case> cases = {
      {"TIN first, other names", {a, b}, {with_property(a, 3, "p", f64), with_property(b, 6, "q", f64)}, 5},
      {"TIN first, other types", {a, b}, {with_property(a, 3, "p", f64), with_property(b, 6, "p", i64)}, 5},
      {"TIN first, one without", {a, b}, {with_property(a, 3, "p", f64), b}, 5},
      {"tetrahedral first, other names", {t, t}, {with_property(t, 4, "p", f64), with_property(t, 4, "q", i64)}, 8},
      {"tetrahedral first, one without", {t, t}, {t, with_property(t, 4, "p", f64)}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto collection = [](std::vector<BufferedGeometry> parts) {
      kg::SubdividedGeometry g;
      g.common.name = "C";
      g.parts = std::move(parts);
      return BufferedGeometry::collection(std::move(g));
    };
    MemoryWriter bare, with;
    ASSERT_TRUE(write(bare, collection(c.bare)));
    auto r = write(with, collection(c.with));
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_NE(with.content("C.stl"), nullptr);
    EXPECT_EQ(*with.content("C.stl"), *bare.content("C.stl"));
    EXPECT_EQ(u32_at(*with.content("C.stl"), 80), c.facets);
    // The merged geometry itself, as the in-memory conversion gives it.
    auto facets = stl_facets_of_geometry(collection(c.with));
    ASSERT_TRUE(facets) << facets.error().full();
    EXPECT_EQ(facets->size(), c.facets);
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    ASSERT_TRUE(write(target, collection(c.with)));
    ASSERT_TRUE(target.finish());
    const auto stats = kyr_testing::run_checker(kyr_testing::Checker::Admesh, dir.path() / "C.stl");
    ASSERT_TRUE(stats.ok()) << stats.output;
    EXPECT_NE(stats.output.find(fmt::format("Number of facets                 : {:5}", c.facets)), std::string::npos)
        << stats.output;
  }
}

} // namespace
} // namespace kyr_writers::stl
