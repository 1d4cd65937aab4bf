// What the OBJ and STL writers write reads back: through our readers (every axis and handedness
// setting of the OBJ writer, the vertices the STL reader joins) and through meshio.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>


#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/stl/reader.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/obj/obj_writer.hpp"
#include "kyr_writers/stl/stl_writer.hpp"
#include "mesh_files/mesh_files.hpp"

namespace kyr_parsers::obj {
namespace {

using namespace kyr_parsers::mesh_test;
namespace kg = kyr_geometry;
namespace kw = kyr_writers;

kg::TriangleMesh square() {
  kg::TriangleMesh m;
  m.common.name = "Square";
  m.points = {{0.5, -1.25, 3}, {10, -1.25, 3.5}, {10, 8, 4}, {0.5, 8, 2.75}};
  m.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
  return m;
}

Status write_with(const kw::GeometryWriter& writer, const std::filesystem::path& dir, kg::BufferedGeometry g) {
  kw::FileWriter target(dir);
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  return target.finish();
}

/// meshio's reading of a file: "<points> <cells>".
std::string meshio_counts(const std::filesystem::path& file) {
  const auto run = kyr_testing::run_program(
      "/usr/bin/python3",
      {"-c",
       "import sys, meshio\nm = meshio.read(sys.argv[1])\n"
       "print(len(m.points), sum(len(c.data) for c in m.cells))",
       file.string()});
  return run.ok() ? run.output : "meshio failed: " + run.output;
}

/// Each triangle as its corners' places, starting from its least corner, so that the list does
/// not depend on how the vertices are numbered but keeps each triangle's winding.
std::vector<std::array<kg::Point, 3>> placed_triangles(const Tin& t) {
  std::vector<std::array<kg::Point, 3>> out;
  const auto less = [](const kg::Point& a, const kg::Point& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  };
  for (const auto& tri : t.triangles) {
    std::array<kg::Point, 3> c{t.points.at(tri[0]), t.points.at(tri[1]), t.points.at(tri[2])};
    while (less(c[1], c[0]) || less(c[2], c[0])) c = {c[1], c[2], c[0]};
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
  });
  return out;
}

TEST(WrittenMeshFiles, ObjReadsBackInEveryAxisSetting) {
  struct Case {
    kw::UpAxis up;
    kg::CoordinateOrientation orientation;
  };
  using CO = kg::CoordinateOrientation;
  const std::vector<Case> cases = {{kw::UpAxis::Z, CO::RightHanded},
                                   {kw::UpAxis::Z, CO::LeftHanded},
                                   {kw::UpAxis::Y, CO::RightHanded},
                                   {kw::UpAxis::Y, CO::LeftHanded}};
  for (const auto& c : cases) {
    Dir dir;
    kw::ObjWriter settings;
    settings.up_axis = c.up;
    settings.coordinate_orientation = c.orientation;
    settings.write_normals = true;
    ASSERT_TRUE(write_with(kw::obj::ObjGeometryWriter(settings), dir.path(), kg::BufferedGeometry::tin(square())));
    ObjReadOptions o;
    o.z_up = c.up == kw::UpAxis::Z;
    o.left_handed = c.orientation == CO::LeftHanded;
    auto g = parse_file_in_memory(ObjParser(o), dir.source(), "Square.obj");
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_EQ(parts(*g).size(), 1u);
    // The same triangles at the same places, each wound as written (the reader numbers the
    // vertices in the order the faces first name them).
    EXPECT_EQ(placed_triangles(tin_of(parts(*g)[0])), placed_triangles(tin_of(kg::BufferedGeometry::tin(square()))));
    EXPECT_EQ(meshio_counts(dir.path() / "Square.obj"), "4 2\n");
  }
}

TEST(WrittenMeshFiles, StlReadsBack) {
  Dir dir;
  ASSERT_TRUE(write_with(kw::stl::StlGeometryWriter(), dir.path(), kg::BufferedGeometry::tin(square())));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "Square.stl"), 84u + 2 * 50u);
  auto g = parse_file_in_memory(stl::STLParser(), dir.source(), "Square.stl");
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 1u);
  const Tin t = tin_of(parts(*g)[0]);
  EXPECT_EQ(t.points, square().points);
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(meshio_counts(dir.path() / "Square.stl"), "4 2\n");
}

} // namespace
} // namespace kyr_parsers::obj
