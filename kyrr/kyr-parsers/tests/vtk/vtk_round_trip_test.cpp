// What the legacy VTK writers write, the VTK reader reads back, in both flavours: triangles and
// tetrahedra with their point and cell arrays, and structured points. (The reader takes point
// sets and lines from POLYDATA LINES only, so the writer's vertex sets and line cells are read by
// VTK and meshio in the writer's own tests.)

#include <gtest/gtest.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"

namespace kyr_parsers::vtk {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

Result<BufferedGeometry> round_trip(const BufferedGeometry& g, bool binary) {
  kyr_writers::MemoryWriter target;
  kyr_writers::paraview::ParaviewGeometryWriter writer =
      binary ? kyr_writers::paraview::ParaviewGeometryWriter(kyr_writers::ParaviewBinaryWriter{})
             : kyr_writers::paraview::ParaviewGeometryWriter(kyr_writers::ParaviewWriter{});
  kg::InMemorySource source(g);
  KYR_TRY_VOID(writer.write_file(target, source));
  const std::string name = g.common().name + ".vtk";
  const auto* bytes = target.content(name);
  if (bytes == nullptr) return kyr_helper::fail_message("nothing written");
  return parse_file_in_memory(VtkFileParser(), ParserFileCache{{name, *bytes}}, name);
}

const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kg::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

/// Property values as doubles (absent as NaN never occurs: the files carry no-data numbers).
std::vector<double> numbers(const kg::GeometryProperty& p) {
  std::vector<double> out;
  p.values.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      const auto v = c.get_owned(i);
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*v)>>) out.push_back(v ? double(*v) : -1e300);
    }
  });
  return out;
}

const kg::GeometryProperty* find(const kg::GeometryCommon& c, std::string_view name) {
  for (const auto& p : c.properties)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<Point> points_of(const BufferedGeometry& g) {
  if (const auto* m = g.get_if<kg::TriangleMesh>()) return m->points;
  if (const auto* m = g.get_if<kg::TetrahedralMesh>()) return m->points;
  return {};
}

TEST(VtkRoundTrip, MeshesInBothFlavours) {
  const std::vector<Point> pts = {{600000.5, 5400000.25, -12.5}, {600001, 5400001, -11}, {600000, 5400002, -10.75},
                                  {600002, 5400000, -9}};
  kg::TriangleMesh tin;
  tin.common.name = "tin";
  tin.points = pts;
  tin.primitives = {{{0, 1, 2}}, {{1, 3, 2}}};
  tin.common.properties.emplace_back("depth m", PropertyAlignment::PointAligned,
                                     values<PropertyValueType::Float64>({1.5, 2.5, std::nullopt, 0.1}));
  tin.common.properties.emplace_back("zone", PropertyAlignment::CellAligned,
                                     values<PropertyValueType::Int64>({7, -2}));
  kg::TetrahedralMesh tet;
  tet.common.name = "tet";
  tet.points = pts;
  tet.primitives = {{{0, 1, 2, 3}}};

  const std::vector<BufferedGeometry> cases = {BufferedGeometry::tin(tin), BufferedGeometry::tetrahedral(tet)};
  for (const auto& g : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(g.common().name + (binary ? " BINARY" : " ASCII"));
      auto back = round_trip(g, binary);
      ASSERT_TRUE(back) << back.error().full();
      const BufferedGeometry& part = only_part(*back);
      EXPECT_EQ(part.tag(), g.tag());
      const auto read = points_of(part);
      ASSERT_EQ(read.size(), pts.size());
      for (std::size_t i = 0; i < pts.size(); ++i) {
        // The points are declared "float" in both flavours, and read as 32-bit floats.
        const Point want{kyr_helper::float_rounded(pts[i].x), kyr_helper::float_rounded(pts[i].y),
                         kyr_helper::float_rounded(pts[i].z)};
        EXPECT_EQ(read[i].x, want.x);
        EXPECT_EQ(read[i].y, want.y);
        EXPECT_EQ(read[i].z, want.z);
      }
      if (const auto* m = part.get_if<kg::TriangleMesh>()) {
        EXPECT_EQ(m->primitives, tin.primitives);
        ASSERT_NE(find(m->common, "depth_m"), nullptr);
        EXPECT_EQ(numbers(*find(m->common, "depth_m")), (std::vector<double>{1.5, 2.5, -99999.99, 0.1}));
        ASSERT_NE(find(m->common, "zone"), nullptr);
        EXPECT_EQ(numbers(*find(m->common, "zone")), (std::vector<double>{7, -2}));
        EXPECT_EQ(find(m->common, "zone")->alignment, PropertyAlignment::CellAligned);
      }
      if (const auto* m = part.get_if<kg::TetrahedralMesh>()) {
        EXPECT_EQ(m->primitives, tet.primitives);
      }
    }
  }
}

TEST(VtkRoundTrip, StructuredPoints) {
  kg::PropertyList props;
  props.emplace_back("amp", PropertyAlignment::PointAligned,
                     values<PropertyValueType::Float32>({1, 2, 3, 4, 5, 6}));
  auto grid = kg::regular_grid_new("vox", std::move(props), {}, Point{100, 200, -50}, false, std::nullopt, {},
                                   kg::GridBound{{0, 0, 0}, {3, 2, 1}},
                                   kg::GridOrientation{{2, 0, 0}, {0, 4, 0}, {0, 0, 0.5}});
  for (bool binary : {false, true}) {
    auto back = round_trip(BufferedGeometry::voxet(grid), binary);
    ASSERT_TRUE(back) << back.error().full();
    const BufferedGeometry& part = only_part(*back);
    ASSERT_EQ(part.tag(), kg::GeometryTag::Voxet);
    const auto& g = std::get<kg::RegularGrid>(part.record());
    EXPECT_EQ(g.common.origin, (Point{100, 200, -50}));
    ASSERT_NE(find(g.common, "amp"), nullptr);
    EXPECT_EQ(numbers(*find(g.common, "amp")), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
}

} // namespace
} // namespace kyr_parsers::vtk
