// glTF and 3D Tiles output coloured through a colour map: per-vertex colours read back from the
// written BIN chunk and compared with colours worked out here from the fixture, voxet slice
// images, s-grid sections of a chosen property, the textured SEG-Y 2D section, grids cut into
// coloured class meshes, SEG-Y volumes as one textured quad per slice, tile sets held in memory,
// and the GLB length limit. Every written file goes through the Khronos glTF validator, every
// tile set through a viewer's loader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/segy_section.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "support/temp_dir.hpp"
#include "kyr_testing/cube_sgrid.hpp"

namespace kyr_writers::gltf {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using nlohmann::json;
using testing_support::TempDir;
using Rgba = std::array<std::uint8_t, 4>;

// ---- reading GLB files back ----------------------------------------------------------------------

struct Glb {
  json doc;
  std::vector<std::uint8_t> bin;
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

Glb parse_glb(const std::vector<std::uint8_t>& b) {
  Glb g;
  if (b.size() < 28) {
    ADD_FAILURE() << "GLB shorter than its headers";
    return g;
  }
  const std::uint32_t json_length = u32_at(b, 12);
  g.doc = json::parse(std::string(b.begin() + 20, b.begin() + 20 + json_length));
  g.bin.assign(b.begin() + 28 + json_length, b.end());
  return g;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The bytes an accessor's view starts at.
const std::uint8_t* accessor_data(const Glb& g, std::size_t accessor) {
  const auto& a = g.doc["accessors"][accessor];
  const auto& view = g.doc["bufferViews"][a["bufferView"].get<std::size_t>()];
  return g.bin.data() + view.value("byteOffset", 0) + a.value("byteOffset", 0);
}

/// Every vertex of every mesh with its world position (stored position plus the root's
/// translation) and its colour; `coloured` is false when some primitive has no colours.
struct ColouredVertex {
  Point position;
  Rgba colour;
};
std::vector<ColouredVertex> coloured_vertices(const Glb& g, bool& coloured) {
  coloured = true;
  std::vector<ColouredVertex> out;
  const auto t = g.doc["nodes"][0].value("translation", json::array({0.0, 0.0, 0.0}));
  for (const auto& m : g.doc["meshes"]) {
    const auto& attrs = m["primitives"][0]["attributes"];
    if (!attrs.contains("COLOR_0")) {
      coloured = false;
      continue;
    }
    const std::size_t pa = attrs["POSITION"], ca = attrs["COLOR_0"];
    const std::size_t n = g.doc["accessors"][pa]["count"];
    EXPECT_EQ(g.doc["accessors"][ca]["count"].get<std::size_t>(), n);
    EXPECT_EQ(g.doc["accessors"][ca]["componentType"], 5121);
    const auto* pos = accessor_data(g, pa);
    const auto* col = accessor_data(g, ca);
    for (std::size_t i = 0; i < n; ++i) {
      float xyz[3];
      std::memcpy(xyz, pos + 12 * i, 12);
      ColouredVertex v;
      v.position = {xyz[0] + t[0].get<double>(), xyz[1] + t[1].get<double>(), xyz[2] + t[2].get<double>()};
      std::memcpy(v.colour.data(), col + 4 * i, 4);
      out.push_back(v);
    }
  }
  return out;
}

/// The triangles of every mesh whose face (counter-clockwise, as glTF takes the front) does not
/// look up the scene's y axis.
std::size_t triangles_not_facing_up(const Glb& g) {
  std::size_t out = 0;
  for (const auto& m : g.doc["meshes"]) {
    for (const auto& prim : m["primitives"]) {
      const std::size_t pa = prim["attributes"]["POSITION"], ia = prim["indices"];
      const auto* pos = accessor_data(g, pa);
      const auto* idx = accessor_data(g, ia);
      const std::size_t count = g.doc["accessors"][ia]["count"];
      const bool wide = g.doc["accessors"][ia]["componentType"] == 5125;
      const auto index = [&](std::size_t k) -> std::size_t {
        if (wide) return u32_at(std::vector<std::uint8_t>(idx + 4 * k, idx + 4 * k + 4), 0);
        std::uint16_t v = 0;
        std::memcpy(&v, idx + 2 * k, 2);
        return v;
      };
      const auto at = [&](std::size_t v) {
        float xyz[3];
        std::memcpy(xyz, pos + 12 * v, 12);
        return Point{xyz[0], xyz[1], xyz[2]};
      };
      for (std::size_t k = 0; k + 2 < count; k += 3) {
        const Point a = at(index(k)), b = at(index(k + 1)), c = at(index(k + 2));
        const double up = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
        if (!(up > 0)) ++out;
      }
    }
  }
  return out;
}

std::uint64_t assimp_vertices(const fs::path& file) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file.string(), 0);
  if (scene == nullptr) {
    ADD_FAILURE() << "assimp cannot read " << file << ": " << importer.GetErrorString();
    return 0;
  }
  std::uint64_t n = 0;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) n += scene->mMeshes[i]->mNumVertices;
  return n;
}

std::uint64_t document_vertices(const json& doc) {
  std::uint64_t n = 0;
  for (const auto& m : doc["meshes"])
    n += doc["accessors"][m["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()]["count"].get<std::uint64_t>();
  return n;
}

/// The validator finds no error and no warning (its remarks on images whose sides are no powers
/// of two, and on the plain material a textured file keeps unused, are information only).
void expect_valid(const fs::path& file) {
  const auto run = kyr_testing::run_checker(kyr_testing::Checker::GltfValidator, file);
  EXPECT_TRUE(run.ok()) << file << "\n" << run.output;
  EXPECT_NE(run.output.find("errors 0 warnings 0 "), std::string::npos) << file << "\n" << run.output;
}

// ---- fixtures ------------------------------------------------------------------------------------

/// Values 0, 1 and 2 in red, green and blue; no-data black.
kg::Colormap rgb_map(std::string pattern = "*", std::string name = "classes") {
  return kg::Colormap(7, std::move(name), kg::color::ColorNoAlpha{0, 0, 0}, std::move(pattern), 0, false,
                      kg::color::ColormapSegments(std::vector<kg::color::ColormapQuantum>{
                          {"0", {1, 0, 0}, 0, "zero"}, {"1", {0, 1, 0}, 1, "one"}, {"2", {0, 0, 1}, 2, "two"}}));
}
const std::array<Rgba, 3> kRgb{Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}, Rgba{0, 0, 255, 255}};
Rgba colour_of_x(double x) { return kRgb[static_cast<std::size_t>(std::fmod(x, 3.0))]; }

kg::GeometryCommon named(std::string name) {
  kg::GeometryCommon c;
  c.name = std::move(name);
  return c;
}

kg::PropertyValues floats(std::vector<double> values) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
  return v;
}

/// The "class" of every vertex: its x (whole numbers in these fixtures) modulo 3.
void add_class_of_x(kg::GeometryCommon& common, const std::vector<Point>& points) {
  std::vector<double> values;
  for (const Point& p : points) values.push_back(std::fmod(p.x, 3.0));
  common.properties.emplace_back("class", kg::PropertyAlignment::PointAligned, floats(std::move(values)));
}

kg::PointSet cloud() {
  kg::PointSet p;
  p.common = named("cloud");
  for (int k = 0; k < 300; ++k) p.points.push_back({double(k % 20), double(k / 20), double(k % 7)});
  add_class_of_x(p.common, p.points);
  return p;
}

kg::TriangleMesh sheet(std::size_t n) {
  kg::TriangleMesh m;
  m.common = named("sheet");
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) m.points.push_back({double(i), double(j), double((i * j) % 5)});
  for (std::size_t j = 0; j + 1 < n; ++j)
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const std::uint64_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      m.primitives.push_back(kg::Triangle{{a, b, d}});
      m.primitives.push_back(kg::Triangle{{a, d, c}});
    }
  return m;
}

kg::LineMesh wells() {
  kg::LineMesh m;
  m.common = named("wells");
  for (std::size_t i = 0; i < 40; ++i) m.points.push_back({double(i), double(i % 3), -double(i)});
  for (std::size_t i = 0; i + 1 < 40; ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  add_class_of_x(m.common, m.points);
  return m;
}

kg::TetrahedralMesh solid() {
  kg::TetrahedralMesh m;
  m.common = named("solid");
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 1, 1}};
  m.primitives = {kg::Tetrahedron{{0, 1, 2, 3}}, kg::Tetrahedron{{1, 2, 3, 4}}, kg::Tetrahedron{{1, 2, 4, 5}}};
  add_class_of_x(m.common, m.points);
  return m;
}

/// A regular grid of (2, 3, 4) values: value (u, v, w) = (u + v + w) mod 3, u fastest.
kg::RegularGrid grid_234(std::string name, Point origin, std::array<double, 3> steps) {
  std::vector<double> values;
  for (int w = 0; w < 4; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 2; ++u) values.push_back(double((u + v + w) % 3));
  kg::PropertyList props;
  props.emplace_back("facies", kg::PropertyAlignment::PointAligned, floats(values));
  return kg::regular_grid_new(name, std::move(props), {}, origin, false, std::nullopt, std::nullopt,
                              {{0, 0, 0}, {2, 3, 4}}, {{steps[0], 0, 0}, {0, steps[1], 0}, {0, 0, steps[2]}});
}
std::vector<Color4> grid_234_colours() {
  std::vector<Color4> out;
  for (int w = 0; w < 4; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 2; ++u) out.push_back(kRgb[(u + v + w) % 3]);
  return out;
}

/// An s-grid of 3 x 3 x 3 nodes (2 x 2 x 2 cells) at `base`, with the cell properties "porosity"
/// (0..7) and "facies" (cell index mod 3).
kg::SGrid cube_sgrid(Point base, double step) {
  kg::GeometryCommon common = named("cube");
  std::vector<double> porosity, facies;
  for (int k = 0; k < 8; ++k) porosity.push_back(double(k) + 10), facies.push_back(double(k % 3));
  common.properties.emplace_back("porosity", kg::PropertyAlignment::CellAligned, floats(porosity));
  common.properties.emplace_back("facies", kg::PropertyAlignment::CellAligned, floats(facies));
  return kyr_testing::flagged_cube_sgrid(std::move(common), base, {step, step, 10}, kg::SGRID_CELL_PROPERTIES);
}

/// A straight SEG-Y 2D line of `n` traces `spacing` apart at height 100, `samples` per trace.
kg::LineMesh segy_line(std::size_t n, std::size_t samples, Point start, double spacing) {
  kg::LineMesh m;
  m.common = named("line");
  for (std::size_t i = 0; i < n; ++i) m.points.push_back({start.x + spacing * double(i), start.y, 100});
  for (std::size_t i = 0; i + 1 < n; ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> trace(samples);
    for (std::size_t s = 0; s < samples; ++s) trace[s] = float(s + 1) / float(samples) - 0.5f;
    v.as<kg::PropertyValueType::VecFloat32>().push(trace);
  }
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return m;
}

kg::Colormap grey_map(std::string pattern) {
  return kg::Colormap(3, "grey", kg::color::ColorNoAlpha{0, 0, 0}, std::move(pattern), 0, false,
                      kg::color::ColormapSegments(std::vector<kg::color::ColormapInterval>{
                          {-1.0, kg::color::ColorNoAlpha{0, 0, 0}}, {1.0, kg::color::ColorNoAlpha{1, 1, 1}}}));
}

/// Writes one geometry into a directory, keeping the axes.
Result<std::vector<fs::path>> write_coloured(const fs::path& dir, BufferedGeometry g, const GltfColoring* colouring,
                                             bool write_normals = false, bool keep_axes = true) {
  FileWriter target(dir);
  KYR_TRY_VOID(gltf_write_geometry(target, std::move(g), nullptr, keep_axes, write_normals, 0.75f, colouring));
  KYR_TRY_VOID(target.finish());
  return target.written_files();
}

// ---- glTF ------------------------------------------------------------------------------------------

TEST(GltfColoured, VertexColoursFollowThePropertyThroughTheMap) {
  struct Case {
    const char* what;
    std::function<BufferedGeometry()> make;
    bool normals;
    std::optional<Rgba> every; // all vertices this colour (per-cell values), else by x
  };
  const std::vector<Case> cases{
      {"point set", [] { return BufferedGeometry::point_set(cloud()); }, false, std::nullopt},
      {"TIN, vertex values",
       [] {
         auto m = sheet(40);
         add_class_of_x(m.common, m.points);
         return BufferedGeometry::tin(std::move(m));
       },
       false, std::nullopt},
      {"TIN, one value per triangle made per vertex",
       [] {
         auto m = sheet(12);
         m.common.properties.emplace_back("class", kg::PropertyAlignment::CellAligned,
                                          floats(std::vector<double>(m.primitives.size(), 2.0)));
         return BufferedGeometry::tin(std::move(m));
       },
       true, kRgb[2]},
      {"line set", [] { return BufferedGeometry::multi_line(wells()); }, false, std::nullopt},
      {"tetrahedral hull", [] { return BufferedGeometry::tetrahedral(solid()); }, false, std::nullopt},
      {"tetrahedral hull with normals", [] { return BufferedGeometry::tetrahedral(solid()); }, true, std::nullopt},
  };
  const GltfColoring colouring{rgb_map(), "class"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto files = write_coloured(dir.path(), c.make(), &colouring, c.normals);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 1u);
    const Glb g = parse_glb(read_bytes(files->front()));
    bool coloured = false;
    const auto vertices = coloured_vertices(g, coloured);
    EXPECT_TRUE(coloured) << "every part carries COLOR_0";
    ASSERT_FALSE(vertices.empty());
    for (const auto& v : vertices) {
      const Rgba expected = c.every ? *c.every : colour_of_x(v.position.x);
      ASSERT_EQ(v.colour, expected) << "vertex at x " << v.position.x;
    }
    EXPECT_EQ(assimp_vertices(files->front()), document_vertices(g.doc));
    expect_valid(files->front());
  }
}

TEST(GltfColoured, ColouringNeedsAPropertyAndNamesAMissingOne) {
  // A colour map without a property name colours nothing; a property nobody has is an error and
  // leaves no file; an elevation grid is meshed without colours.
  TempDir dir;
  const GltfColoring unnamed{rgb_map(), std::nullopt};
  auto plain = write_coloured(dir.path() / "plain", BufferedGeometry::point_set(cloud()), &unnamed);
  ASSERT_TRUE(plain) << plain.error().display();
  bool coloured = true;
  (void)coloured_vertices(parse_glb(read_bytes(plain->front())), coloured);
  EXPECT_FALSE(coloured);

  const GltfColoring missing{rgb_map(), "nope"};
  for (auto make : std::vector<std::function<BufferedGeometry()>>{
           [] { return BufferedGeometry::point_set(cloud()); }, [] { return BufferedGeometry::tin(sheet(4)); },
           [] { return BufferedGeometry::multi_line(wells()); },
           [] { return BufferedGeometry::voxet(grid_234("box", {0, 0, 0}, {1, 1, 1})); }}) {
    const auto out = dir.path() / "missing";
    auto r = write_coloured(out, make(), &missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Desired property was not found");
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
  }

  kg::ElevationValues heights = kg::NullableValues<double>();
  for (int k = 0; k < 16; ++k) kg::elevation_values_push(heights, double(k % 3));
  kg::PropertyList props;
  props.emplace_back("class", kg::PropertyAlignment::PointAligned, floats(std::vector<double>(16, 1.0)));
  auto surface = kg::regular_grid_new("surface", std::move(props), {}, {0, 0, 0}, false, std::nullopt,
                                      std::move(heights), {{0, 0, 0}, {4, 4, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const GltfColoring named_class{rgb_map(), "class"};
  auto grid = write_coloured(dir.path() / "grid", BufferedGeometry::elevation_grid(std::move(surface)), &named_class);
  ASSERT_TRUE(grid) << grid.error().display();
  (void)coloured_vertices(parse_glb(read_bytes(grid->front())), coloured);
  EXPECT_FALSE(coloured);
}

TEST(GltfColoured, VoxetSliceImagesFromTheNodeColours) {
  struct Case {
    const char* what;
    std::optional<std::string> property;
    bool images;
  };
  for (const Case& c : {Case{"property named: slice images", "facies", true},
                       Case{"no property: no images", std::nullopt, false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const GltfColoring colouring{rgb_map(), c.property};
    auto files = write_coloured(dir.path(), BufferedGeometry::voxet(grid_234("box", {5, 6, 7}, {1, 2, 3})), &colouring);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].filename(), "box_voxet_wireframes.glb");
    EXPECT_EQ((*files)[1].filename(), "box_voxet_planes.glb");
    EXPECT_EQ((*files)[2].filename(), "box_voxet_volume_planes.glb");
    // The images, worked out here from the values: one per slice, w then v then u slices.
    auto expected = grid_slice_images(grid_234_colours(), {{0, 0, 0}, {2, 3, 4}});
    ASSERT_TRUE(expected) << expected.error().display();
    for (std::size_t k = 0; k < 3; ++k) {
      const Glb g = parse_glb(read_bytes((*files)[k]));
      const bool with_images = c.images && k > 0;
      ASSERT_EQ(g.doc.contains("images"), with_images);
      if (with_images) {
        EXPECT_EQ(g.doc["images"].size(), 2u + 3u + 4u);
        ASSERT_GE(g.bin.size(), expected->bytes.size());
        EXPECT_TRUE(std::equal(expected->bytes.begin(), expected->bytes.end(), g.bin.end() - expected->bytes.size()))
            << "the BIN chunk ends with the slice images";
      }
      expect_valid((*files)[k]);
    }
  }
}

// An s-grid without an origin of its own at UTM coordinates: its sections are 32-bit offsets
// from a local origin, so that every vertex keeps its millimetres (at a northing of 6.9 million a
// 32-bit float is 0.5 m coarse). Every vertex lies on a node or a cell centre.
TEST(GltfColoured, SGridSectionsAtProjectedCoordinatesKeepTheirMillimetres) {
  TempDir dir;
  const Point base{500000.125, 6863000.375, -1234.5};
  const GltfColoring colouring{rgb_map(), "facies"};
  auto files = write_coloured(dir.path(), BufferedGeometry::sgrid(cube_sgrid(base, 1)), &colouring);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_GE(files->size(), 2u);
  const Glb planes = parse_glb(read_bytes((*files)[0]));
  bool coloured = false;
  const auto vertices = coloured_vertices(planes, coloured);
  ASSERT_FALSE(vertices.empty());
  // Half steps: 0.5 across, 5 up.
  auto off_half_step = [](double v, double from, double half) {
    const double steps = (v - from) / half;
    return std::fabs(steps - std::round(steps)) * half;
  };
  for (const auto& v : vertices) {
    EXPECT_LT(off_half_step(v.position.x, base.x, 0.5), 1e-3) << v.position.x;
    EXPECT_LT(off_half_step(v.position.y, base.y, 0.5), 1e-3) << v.position.y;
    EXPECT_LT(off_half_step(v.position.z, base.z, 5), 1e-3) << v.position.z;
  }
  for (const auto& f : *files) expect_valid(f);
}

TEST(GltfColoured, SGridSectionsTakeTheGivenMapAndProperty) {
  TempDir dir;
  const GltfColoring colouring{rgb_map(), "facies"};
  auto files = write_coloured(dir.path(), BufferedGeometry::sgrid(cube_sgrid({0, 0, 0}, 1)), &colouring);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_GE(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename(), "cube_sgrid_volume_planes.glb");
  const Glb planes = parse_glb(read_bytes((*files)[0]));
  bool coloured = false;
  const auto vertices = coloured_vertices(planes, coloured);
  EXPECT_TRUE(coloured);
  ASSERT_FALSE(vertices.empty());
  // "facies" holds only 0, 1 and 2: every section vertex is red, green or blue ("porosity",
  // the first property, would give the no-data black through this map).
  std::set<Rgba> seen;
  for (const auto& v : vertices) {
    EXPECT_TRUE(std::find(kRgb.begin(), kRgb.end(), v.colour) != kRgb.end());
    seen.insert(v.colour);
  }
  EXPECT_GT(seen.size(), 1u);
  for (const auto& f : *files) expect_valid(f);

  const GltfColoring missing{rgb_map(), "nope"};
  auto r = write_coloured(dir.path() / "missing", BufferedGeometry::sgrid(cube_sgrid({0, 0, 0}, 1)), &missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Desired property was not found");
}

TEST(GltfColoured, TexturedSegy2dSection) {
  // Five traces 4 apart with 4 samples: the section hangs 4 / 5 x 16 = 12.8 below the line.
  // Y-up writes it along y; the image is the section builder's PNG, stored unchanged.
  const GltfColoring colouring{grey_map("Amp*"), std::nullopt};
  auto section = kg::segy2d_textured_section(segy_line(5, 4, {0, 0, 0}, 4), colouring.colormap, std::nullopt);
  ASSERT_TRUE(section) << section.error().display();
  TempDir dir;
  auto files = write_coloured(dir.path(), BufferedGeometry::segy2d(segy_line(5, 4, {0, 0, 0}, 4)), &colouring, false,
                              false);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().filename(), "line.glb");
  const Glb g = parse_glb(read_bytes(files->front()));
  ASSERT_EQ(g.doc["images"].size(), 1u);
  const auto& prim = g.doc["meshes"][0]["primitives"][0];
  EXPECT_TRUE(prim["attributes"].contains("TEXCOORD_0"));
  EXPECT_FALSE(prim["attributes"].contains("NORMAL"));
  EXPECT_EQ(document_vertices(g.doc), section->mesh.points.size());
  EXPECT_TRUE(std::equal(section->texture_png.begin(), section->texture_png.end(),
                         g.bin.end() - ((section->texture_png.size() + 3) / 4 * 4)));
  const auto& position = g.doc["accessors"][prim["attributes"]["POSITION"].get<std::size_t>()];
  const auto t = g.doc["nodes"][0]["translation"];
  EXPECT_NEAR(position["min"][1].get<double>() + t[1].get<double>(), 100 - 12.8, 1e-4);
  EXPECT_NEAR(position["max"][1].get<double>() + t[1].get<double>(), 100, 1e-4);
  EXPECT_NEAR(position["max"][2].get<double>() + t[2].get<double>(), 0, 1e-4);
  EXPECT_EQ(assimp_vertices(files->front()), document_vertices(g.doc));
  expect_valid(files->front());

  // The section's frame: minimum corner, then the extents along x, y and z.
  MemoryWriter memory;
  auto frame = gltf_write_textured_section(memory, std::move(*section));
  ASSERT_TRUE(frame) << frame.error().display();
  const std::array<double, 12> expected{0, 0, 100 - 12.8, 16, 0, 0, 0, 0, 0, 0, 0, 12.8};
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR(frame->frame[k], expected[k], 1e-9) << k;
  EXPECT_EQ(frame->file_name, files->front().filename().string());

  // No property matches the map's pattern.
  const GltfColoring unmatched{grey_map("Vel*"), std::nullopt};
  auto r = write_coloured(dir.path() / "unmatched", BufferedGeometry::segy2d(segy_line(5, 4, {0, 0, 0}, 4)),
                          &unmatched);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Couldn't select a single property based on this pattern: Vel*");
}

TEST(GltfColoured, CollectionOfTheDownloadIsMergedAndWrittenYUp) {
  // Two TIN parts become one file; y-up writes x unchanged, so the colours still follow x.
  kg::SubdividedGeometry parts;
  for (int k = 0; k < 2; ++k) {
    auto m = sheet(6);
    for (auto& p : m.points) p.x += 6 * k;
    add_class_of_x(m.common, m.points);
    parts.parts.push_back(BufferedGeometry::tin(std::move(m)));
  }
  TempDir dir;
  FileWriter target(dir.path());
  auto s = write_gltf_collection(target, BufferedGeometry::collection(std::move(parts)), rgb_map(), "class", 0.75f,
                                 false);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 1u);
  const Glb g = parse_glb(read_bytes(files.front()));
  bool coloured = false;
  const auto vertices = coloured_vertices(g, coloured);
  EXPECT_TRUE(coloured);
  EXPECT_EQ(vertices.size(), 72u);
  for (const auto& v : vertices) EXPECT_EQ(v.colour, colour_of_x(v.position.x));
  double top = -1;
  for (const auto& v : vertices) top = std::max(top, v.position.y);
  EXPECT_EQ(top, 4.0) << "the heights (0..4) went to y";
  // The sheet's faces look up in the model; the exchange of y and z mirrors, so they are turned
  // round to look up the scene's y.
  EXPECT_EQ(triangles_not_facing_up(g), 0u);
  expect_valid(files.front());
}

TEST(GltfContainer, LengthPast32BitsIsRefused) {
  struct Case {
    std::uint64_t json, bin;
    std::optional<std::uint32_t> total;
  };
  const std::uint64_t max = 4294967295u;
  const std::vector<Case> cases{
      {4, 0, 32},
      {max - 28 - 4, 4, std::uint32_t(max)},
      {max - 28 - 3, 4, std::nullopt},
      {0, max, std::nullopt},
      {max, 0, std::nullopt},
      {~std::uint64_t{0}, 8, std::nullopt},
      {8, ~std::uint64_t{0} - 4, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.json << " + " << c.bin);
    auto r = glb_total_length(c.json, c.bin);
    ASSERT_EQ(r.has_value(), c.total.has_value());
    if (c.total) EXPECT_EQ(*r, *c.total);
    else EXPECT_NE(r.error().display().find("4294967295"), std::string::npos) << r.error().display();
  }
}

// ---- 3D Tiles --------------------------------------------------------------------------------------

kg::Srs crs84() {
  kg::Srs s;
  s.code_type = "OGC";
  s.code = "CRS84";
  return s;
}

Tiles3DWriter state(std::optional<std::uint64_t> threshold = std::nullopt) {
  return tiles3d_writer_new(crs84(), threshold, std::nullopt, std::nullopt, 0.75f, false);
}

void collect_uris(const json& tile, std::vector<std::string>& out) {
  if (tile.contains("content")) out.push_back(tile["content"]["uri"].get<std::string>());
  if (tile.contains("children"))
    for (const auto& c : tile["children"]) collect_uris(c, out);
}

/// The document of a tile set on disk: every tile named once, every tile a valid GLB, and a
/// viewer's loader reads the document and every tile.
json check_set(const fs::path& dir, const std::vector<fs::path>& files) {
  fs::path doc_path;
  std::size_t glbs = 0;
  for (const auto& f : files) {
    if (f.extension() == ".json") doc_path = f;
    glbs += f.extension() == ".glb";
  }
  EXPECT_FALSE(doc_path.empty());
  const auto doc_bytes = read_bytes(doc_path);
  const json doc = json::parse(std::string(doc_bytes.begin(), doc_bytes.end()));
  std::vector<std::string> uris;
  collect_uris(doc["root"], uris);
  EXPECT_EQ(uris.size(), glbs);
  for (const auto& u : uris) {
    EXPECT_TRUE(fs::exists(dir / u)) << u;
    expect_valid(dir / u);
  }
  const auto loaded = kyr_testing::run_checker(kyr_testing::Checker::Tiles3D, doc_path);
  EXPECT_TRUE(loaded.ok()) << loaded.output;
  return doc;
}

TEST(Tiles3DColoured, GridsBecomeOneColouredMeshPerClass) {
  struct Case {
    const char* what;
    std::function<BufferedGeometry()> make;
  };
  const std::vector<Case> cases{
      {"voxet", [] { return BufferedGeometry::voxet(grid_234("box", {10.2, 50.2, -100}, {0.01, 0.01, 10})); }},
      {"s-grid", [] { return BufferedGeometry::sgrid(cube_sgrid({10.2, 50.2, -100}, 0.01)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FileWriter target(dir.path());
    auto listed = write_tiles3d_collection(state(), target, c.make(), rgb_map("facies", "facies map"), "facies");
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_TRUE(target.finish());
    const auto files = target.written_files();
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(f.string());
    EXPECT_EQ(*listed, texts);
    // The tile set takes the colour map's name; one child per class mesh, each in its class's
    // colour.
    EXPECT_EQ(files.back().filename(), "facies_map.json");
    const json doc = check_set(dir.path(), files);
    EXPECT_EQ(doc["root"]["extras"]["name"], "facies map");
    EXPECT_EQ(doc["root"]["children"].size(), 3u);
    std::set<std::vector<double>> colours;
    for (const auto& f : files) {
      if (f.extension() != ".glb") continue;
      const Glb g = parse_glb(read_bytes(f));
      colours.insert(g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"].get<std::vector<double>>());
    }
    EXPECT_EQ(colours, (std::set<std::vector<double>>{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}));
  }

  // Only voxets and s-grids can be segmented.
  TempDir dir;
  FileWriter target(dir.path());
  Tiles3DWriter w = state();
  auto r = write_grid_segments_as_tiles(rgb_map(), target, BufferedGeometry::tin(sheet(3)), w, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Unsupported segmentation for fuzzy grid");
}

TEST(Tiles3DColoured, SegyVolumeIsOneTexturedQuadPerSlice) {
  // A (2, 3, 4) volume: four slices along w, "<name>-slice-<i>", ids 0..3, centres (i + 1/2 - 2) w
  // from the box's centre, each through the values of its layer.
  TempDir dir;
  FileWriter target(dir.path());
  Tiles3DWriter w = state();
  const GltfColoring colouring{rgb_map("fac*"), std::nullopt};
  auto s = tiles3d_write_geometry(w, target,
                                  BufferedGeometry::segy3d(grid_234("cube", {10.2, 50.2, -100}, {0.01, 0.01, 10})),
                                  nullptr, true, &colouring);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(w.geometry_records.size(), 1u);
  const auto& tiles = w.geometry_records[0].tile_records;
  ASSERT_EQ(tiles.size(), 4u);
  const Point step{tiles[1].true_centre.x - tiles[0].true_centre.x, tiles[1].true_centre.y - tiles[0].true_centre.y,
                   tiles[1].true_centre.z - tiles[0].true_centre.z};
  EXPECT_GT(std::hypot(step.x, step.y, step.z), 1.0);
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i].file_name, fmt::format("cube-slice-{}.glb", i));
    EXPECT_EQ(tiles[i].id, i);
    EXPECT_FALSE(tiles[i].parent_id);
    const double k = double(i) + 0.5 - 2.0;
    EXPECT_NEAR(tiles[i].true_centre.x, k * step.x, 1e-6);
    EXPECT_NEAR(tiles[i].true_centre.y, k * step.y, 1e-6);
    EXPECT_NEAR(tiles[i].true_centre.z, k * step.z, 1e-6);
  }
  ASSERT_TRUE(tiles3d_finalise(w, target));
  ASSERT_TRUE(target.finish());
  check_set(dir.path(), target.written_files());
  // Slice 1's image is that slice's colours.
  const Glb slice = parse_glb(read_bytes(dir.path() / "cube-slice-1.glb"));
  ASSERT_EQ(slice.doc["images"].size(), 1u);
  auto image = colour_lut(0, 3, 2, false, grid_234_colours(), 2, 1);
  ASSERT_TRUE(image);
  EXPECT_TRUE(std::equal(image->begin(), image->end(), slice.bin.end() - ((image->size() + 3) / 4 * 4)));

  // A volume without slices along w gives a record without tiles; a pattern nothing matches
  // is refused.
  Tiles3DWriter flat = state();
  FileWriter other(dir.path() / "flat");
  auto empty = grid_234("flat", {10.2, 50.2, -100}, {0.01, 0.01, 10});
  empty.bounds = {{0, 0, 0}, {2, 3, 0}};
  empty.common.properties.clear();
  empty.common.properties.emplace_back("facies", kg::PropertyAlignment::PointAligned, floats({}));
  auto flat_written =
      tiles3d_write_geometry(flat, other, BufferedGeometry::segy3d(std::move(empty)), nullptr, true, &colouring);
  ASSERT_TRUE(flat_written) << flat_written.error().display();
  ASSERT_EQ(flat.geometry_records.size(), 1u);
  EXPECT_TRUE(flat.geometry_records[0].tile_records.empty());
  // The empty record, first in the set, leaves the root's region to the volume written after it
  // (its zero box would otherwise pull the region to longitude 0, latitude 0).
  ASSERT_TRUE(tiles3d_write_geometry(
      flat, other, BufferedGeometry::segy3d(grid_234("cube", {10.2, 50.2, -100}, {0.01, 0.01, 10})), nullptr, true,
      &colouring));
  flat.archive_name = "flat";
  ASSERT_TRUE(tiles3d_finalise(flat, other));
  ASSERT_TRUE(other.finish());
  const json flat_doc = check_set(dir.path() / "flat", other.written_files());
  ASSERT_EQ(flat_doc["root"]["children"].size(), 1u);
  EXPECT_EQ(flat_doc["root"]["boundingVolume"], flat_doc["root"]["children"][0]["boundingVolume"]);
  EXPECT_GT(flat_doc["root"]["boundingVolume"]["region"][0].get<double>(), 0.17);

  FileWriter refused(dir.path() / "refused");
  // More slices than 32-bit tile ids: refused before anything is written.
  auto deep = grid_234("deep", {10.2, 50.2, -100}, {0.01, 0.01, 10});
  deep.bounds = {{0, 0, 0}, {1, 1, (std::int64_t{1} << 32) + 1}};
  auto too_deep = tiles3d_write_geometry(flat, refused, BufferedGeometry::segy3d(std::move(deep)), nullptr, true,
                                         &colouring);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(),
            "The grid 'deep' has 4294967297 slices; at most 4294967296 can be written as 3D Tiles slices");
  EXPECT_TRUE(refused.written_files().empty());
  const GltfColoring unmatched{rgb_map("vel*"), std::nullopt};
  auto r = tiles3d_write_geometry(flat, refused,
                                  BufferedGeometry::segy3d(grid_234("cube", {10.2, 50.2, -100}, {0.01, 0.01, 10})),
                                  nullptr, true, &unmatched);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Couldn't select a single property based on this pattern: vel*");
}

TEST(Tiles3DColoured, SegyLineIsOneTexturedSection) {
  TempDir dir;
  FileWriter target(dir.path());
  auto listed = write_tiles3d_collection(state(), target,
                                         BufferedGeometry::segy2d(segy_line(6, 5, {10.2, 50.2, 0}, 0.001)),
                                         grey_map("Amp*"), "Amplitude");
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "line.glb");
  const json doc = check_set(dir.path(), files);
  ASSERT_EQ(doc["root"]["children"].size(), 1u);
  EXPECT_EQ(doc["root"]["children"][0]["children"].size(), 1u);
  EXPECT_EQ(parse_glb(read_bytes(files[0])).doc["images"].size(), 1u);
}

TEST(Tiles3DColoured, PointSetsAndMeshesAreColouredTileByTile) {
  struct Case {
    const char* what;
    BufferedGeometry geometry;
    std::size_t coloured_tiles; // at least
  };
  // Lon/lat fixtures: x of 10 + k / 100, the class of k.
  kg::PointSet p;
  p.common = named("cloud");
  std::vector<double> classes;
  for (int k = 0; k < 900; ++k) {
    p.points.push_back({10.0 + double(k % 30) / 100.0, 50.0 + double(k / 30) / 100.0, double(k % 5)});
    classes.push_back(double(k % 3));
  }
  p.common.properties.emplace_back("class", kg::PropertyAlignment::PointAligned, floats(classes));
  auto m = sheet(30);
  std::vector<double> mesh_classes;
  for (auto& q : m.points) {
    mesh_classes.push_back(std::fmod(q.x, 3.0));
    q = {10.0 + q.x / 100.0, 50.0 + q.y / 100.0, q.z};
  }
  m.common.properties.emplace_back("class", kg::PropertyAlignment::PointAligned, floats(mesh_classes));
  std::vector<Case> cases;
  cases.push_back({"point set", BufferedGeometry::point_set(std::move(p)), 2});
  cases.push_back({"TIN with levels", BufferedGeometry::tin(std::move(m)), 2});
  auto t = solid();
  for (auto& q : t.points) q = {10.0 + q.x / 100.0, 50.0 + q.y / 100.0, q.z};
  cases.push_back({"tetrahedral hull", BufferedGeometry::tetrahedral(std::move(t)), 1});
  kg::ElevationValues heights = kg::NullableValues<double>();
  std::vector<double> node_classes;
  for (int k = 0; k < 30 * 30; ++k) {
    kg::elevation_values_push(heights, double(k % 17));
    node_classes.push_back(double(k % 3));
  }
  kg::PropertyList node_props;
  node_props.emplace_back("class", kg::PropertyAlignment::PointAligned, floats(node_classes));
  cases.push_back({"elevation grid as a TIN with levels",
                   BufferedGeometry::elevation_grid(kg::regular_grid_new(
                       "surface", std::move(node_props), {}, {10, 50, 0}, false, std::nullopt, std::move(heights),
                       {{0, 0, 0}, {30, 30, 1}}, {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 1}})),
                   2});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FileWriter target(dir.path());
    auto listed = write_tiles3d_collection(state(200), target, std::move(c.geometry), rgb_map(), "class");
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_TRUE(target.finish());
    const auto files = target.written_files();

    std::size_t coloured_files = 0;
    for (const auto& f : files) {
      if (f.extension() != ".glb") continue;
      bool coloured = false;
      const auto vertices = coloured_vertices(parse_glb(read_bytes(f)), coloured);
      // The coarser levels of a TIN are simplified meshes without values: they are uncoloured.
      coloured_files += coloured;
      for (const auto& v : vertices) EXPECT_TRUE(std::find(kRgb.begin(), kRgb.end(), v.colour) != kRgb.end());
    }
    EXPECT_GE(coloured_files, c.coloured_tiles);
    check_set(dir.path(), files);
  }

  // A property the geometry lacks is refused before any tile is written.
  TempDir dir;
  FileWriter target(dir.path());
  auto r = write_tiles3d_collection(state(200), target, BufferedGeometry::point_set(cloud()), rgb_map(), "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Desired property was not found");
  EXPECT_TRUE(target.written_files().empty());
}

TEST(Tiles3DColoured, TileSetInMemoryListsItsFilesSorted) {
  // A coloured TIN "zeta" first, then a voxet "alpha" written whole: the voxet's files sort
  // before the TIN's, and its tiles must still be exactly the files it added, in the order it
  // wrote them (as on disk), not in the listing's order.
  MemoryWriter target;
  Tiles3DWriter w = state(200);
  auto m = sheet(12);
  for (auto& q : m.points) q = {10.0 + q.x / 100.0, 50.0 + q.y / 100.0, q.z};
  add_class_of_x(m.common, m.points);
  m.common.name = "zeta";
  const GltfColoring colouring{rgb_map(), "class"};
  ASSERT_TRUE(tiles3d_write_geometry(w, target, BufferedGeometry::tin(std::move(m)), nullptr, true, &colouring));
  const auto before = target.written_files();
  ASSERT_TRUE(tiles3d_write_geometry(
      w, target, BufferedGeometry::voxet(grid_234("alpha", {10.2, 50.2, -100}, {0.01, 0.01, 10})), nullptr, true));
  ASSERT_EQ(w.geometry_records.size(), 2u);
  std::vector<std::string> voxet_tiles;
  for (const auto& t : w.geometry_records[1].tile_records) voxet_tiles.push_back(t.file_name);
  EXPECT_EQ(voxet_tiles, (std::vector<std::string>{"alpha_voxet_wireframes.glb", "alpha_voxet_planes.glb",
                                                   "alpha_voxet_volume_planes.glb"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.geometry_records[1].tile_records[i].id, i);
  for (const auto& name : voxet_tiles)
    EXPECT_EQ(std::count(before.begin(), before.end(), fs::path(name)), 0) << name;

  w.archive_name = "set";
  auto listed = tiles3d_finish_b(std::move(w), target);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end()));
  EXPECT_EQ(std::count(listed->begin(), listed->end(), "set.json"), 1);
  EXPECT_EQ(listed->size(), target.written_files().size());
  const auto* doc_bytes = target.content("set.json");
  ASSERT_NE(doc_bytes, nullptr);
  const json doc = json::parse(std::string(doc_bytes->begin(), doc_bytes->end()));
  std::vector<std::string> uris;
  collect_uris(doc["root"], uris);
  EXPECT_EQ(uris.size(), listed->size() - 1);
  for (const auto& u : uris) EXPECT_NE(target.content(u), nullptr) << u;
}

} // namespace
} // namespace kyr_writers::gltf
