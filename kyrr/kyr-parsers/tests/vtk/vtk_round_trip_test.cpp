// What the legacy VTK writers write, the VTK reader reads back, in both flavours: triangles and
// tetrahedra with their point and cell arrays, and structured points. (The reader takes point
// sets and lines from POLYDATA LINES only, so the writer's vertex sets and line cells are read by
// VTK and meshio in the writer's own tests.)

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"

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
      // Map coordinates that a 32-bit float rounds (5400000.25) are written as doubles and come
      // back exactly.
      EXPECT_EQ(points_of(part), pts);
      if (const auto* m = part.get_if<kg::TriangleMesh>()) {
        EXPECT_EQ(m->primitives, tin.primitives);
        ASSERT_NE(find(m->common, "depth_m"), nullptr);
        // The absent value: NaN in BINARY files, a number its point's ghost entry hides in ASCII ones.
        const auto depth = numbers(*find(m->common, "depth_m"));
        ASSERT_EQ(depth.size(), 4u);
        EXPECT_EQ(depth[0], 1.5);
        EXPECT_EQ(depth[1], 2.5);
        if (binary) {
          EXPECT_TRUE(std::isnan(depth[2])) << depth[2];
        } else {
          EXPECT_EQ(depth[2], -99999.99);
        }
        EXPECT_EQ(depth[3], 0.1);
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

/// What VTK's own reader reads from a legacy file (scripts/checkers/vtk-summary.py).
nlohmann::json vtk_reads(const std::filesystem::path& file) {
  const auto run = kyr_testing::run_checker(kyr_testing::Checker::VtkDataSetReader, file);
  EXPECT_TRUE(run.ok()) << run.output;
  return run.ok() ? nlohmann::json::parse(run.output) : nlohmann::json();
}

TEST(VtkRoundTrip, ImagePointArraysStayOnTheirPoints) {
  // An 11 x 9 x 7 point image: a point array's values sit on the image's points, a cell array's
  // at its cells' centres. The voxet's origin is the place of its first value (the image's
  // origin, or half a spacing past it), so that VTK reads the written voxet's cell values at the
  // image's point positions. A cell array's file comes back exactly.
  constexpr int kN[3] = {11, 9, 7};
  const double origin[3] = {100, -20, 5}, spacing[3] = {2, 0.5, 4};
  const auto image = [&](bool on_points) {
    const int n[3] = {kN[0] - !on_points, kN[1] - !on_points, kN[2] - !on_points};
    std::string t = fmt::format("# vtk DataFile Version 3.0\nimage\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS {} {} {}\n"
                                "ORIGIN {} {} {}\nSPACING {} {} {}\n{} {}\nSCALARS v double 1\nLOOKUP_TABLE default\n",
                                kN[0], kN[1], kN[2], origin[0], origin[1], origin[2], spacing[0], spacing[1], spacing[2],
                                on_points ? "POINT_DATA" : "CELL_DATA", n[0] * n[1] * n[2]);
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) t += fmt::format("{}\n", i + 100 * j + 10000 * k);
    return t;
  };
  kyr_testing::TempDir dir("vtk-image");
  for (bool on_points : {true, false}) {
    SCOPED_TRACE(on_points ? "point array" : "cell array");
    const int n[3] = {kN[0] - !on_points, kN[1] - !on_points, kN[2] - !on_points};
    const std::string text = image(on_points);
    kyr_testing::write_file(dir.path() / "image.vtk", text);
    // VTK reads the file as written here.
    const nlohmann::json source = vtk_reads(dir.path() / "image.vtk");
    ASSERT_FALSE(source.is_null());
    EXPECT_EQ(source["dimensions"], nlohmann::json(kN));
    EXPECT_EQ(source["origin"], nlohmann::json(origin));
    std::vector<double> values;
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) values.push_back(i + 100 * j + 10000 * k);
    EXPECT_EQ(source[on_points ? "point_data" : "cell_data"]["v"], nlohmann::json(values));

    // The library: value (i, j, k) fills the cell whose centre is image point (i, j, k), or for a
    // cell array image cell (i, j, k).
    auto read = parse_file_in_memory(VtkFileParser(), ParserFileCache{{"image.vtk", std::vector<std::uint8_t>(text.begin(), text.end())}}, "image.vtk");
    ASSERT_TRUE(read) << read.error().full();
    const BufferedGeometry& part = only_part(*read);
    ASSERT_EQ(part.tag(), kg::GeometryTag::Voxet);
    kg::RegularGrid grid = std::get<kg::RegularGrid>(part.record());
    EXPECT_EQ(grid.bounds, (kg::GridBound{{0, 0, 0}, {n[0], n[1], n[2]}}));
    EXPECT_EQ(grid.orientation, (kg::GridOrientation{{spacing[0], 0, 0}, {0, spacing[1], 0}, {0, 0, spacing[2]}}));
    const Point o = read->common().origin;
    const double half = on_points ? 0 : 0.5;
    EXPECT_EQ(o, (Point{origin[0] + half * spacing[0], origin[1] + half * spacing[1], origin[2] + half * spacing[2]}));
    ASSERT_EQ(grid.common.properties.size(), 1u);
    EXPECT_EQ(numbers(grid.common.properties[0]), values);
    // The place of the last value: the image's last point (or its last cell's centre).
    const Point last = kg::grid_local_to_world(o, grid.orientation, Point{n[0] - 1.0, n[1] - 1.0, n[2] - 1.0});
    const double back = on_points ? 1 : 1.5;
    EXPECT_EQ(last, (Point{origin[0] + (kN[0] - back) * spacing[0], origin[1] + (kN[1] - back) * spacing[1],
                           origin[2] + (kN[2] - back) * spacing[2]}));

    // Written as a VTK file and read by VTK: the same values at the same positions.
    grid.common.origin = o;
    grid.common.name = "voxet";
    kyr_writers::MemoryWriter target;
    kg::InMemorySource voxet(BufferedGeometry::voxet(grid));
    ASSERT_TRUE(kyr_writers::paraview::ParaviewGeometryWriter(kyr_writers::ParaviewWriter{}).write_file(target, voxet));
    ASSERT_NE(target.content("voxet.vtk"), nullptr);
    const auto& bytes = *target.content("voxet.vtk");
    kyr_testing::write_file(dir.path() / "voxet.vtk", std::string(bytes.begin(), bytes.end()));
    const nlohmann::json written = vtk_reads(dir.path() / "voxet.vtk");
    ASSERT_FALSE(written.is_null());
    EXPECT_EQ(written["dimensions"], nlohmann::json({n[0] + 1, n[1] + 1, n[2] + 1}));
    EXPECT_EQ(written["spacing"], nlohmann::json(spacing));
    // Cell (i, j, k) of the written file is centred at origin + (i + 0.5) spacing.
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(written["origin"][a].get<double>() + 0.5 * spacing[a], origin[a] + (on_points ? 0 : 0.5 * spacing[a]));
    EXPECT_EQ(written["cell_data"]["v"], nlohmann::json(values));
    if (!on_points) {
      EXPECT_EQ(written["origin"], nlohmann::json(origin));
    }
  }
}

} // namespace
} // namespace kyr_parsers::vtk
