// 3D Tiles output: the tile-set document text, level settings and targets, the nodes built from
// tile records, and whole tile sets of point sets, TINs and lines written to disk (every tile a
// valid GLB, every content URI an existing file, the same bytes on a second run).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::gltf {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using nlohmann::json;
using testing_support::TempDir;

// CRS84 puts longitude first and latitude second, both in degrees, which is why the sample points
// below read {10, 50, height}.
kg::Srs crs84() {
  kg::Srs s;
  s.code_type = "OGC";
  s.code = "CRS84";
  return s;
}

// The threshold is assigned after construction, so the argument replaces whatever the factory left
// there, `nullopt` included. Tests pass small values such as 400 so that a few thousand vertices
// already split into several tiles.
Tiles3DWriter writer_state(std::optional<std::uint64_t> threshold = std::nullopt) {
  auto w = tiles3d_writer_from(writer_options::Tiles3D{}, crs84(), std::nullopt);
  EXPECT_TRUE(w);
  w->tiling_threshold = threshold;
  return std::move(*w);
}

kg::GeometryCommon named(std::string name) {
  kg::GeometryCommon c;
  c.name = std::move(name);
  return c;
}

/// A sheet of n x n vertices over longitudes 10..11 and latitudes 50..51 (degrees, CRS84).
kg::TriangleMesh sheet(std::size_t n, std::string name) {
  // Dividing by n - 1 puts the last row and column exactly on 51 and 11 degrees, so n must be at
  // least 2. Heights stay within 100 either side of zero. A sheet has n * n vertices and 2 * (n -
  // 1) * (n - 1) triangles: 3600 and 6962 for n = 60.
  kg::TriangleMesh m;
  m.common = named(std::move(name));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i)
      m.points.push_back({10.0 + double(i) / double(n - 1), 50.0 + double(j) / double(n - 1),
                          100.0 * std::sin(double(i) * 0.3) * std::cos(double(j) * 0.2)});
  for (std::size_t j = 0; j + 1 < n; ++j)
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // Vertices are stored row by row, so a step in i adds 1 and a step in j adds n. With n = 5,
      // i = 1, j = 2 the corners are a = 11, b = 12, c = 16, d = 17, giving triangles (11, 12, 17)
      // and (11, 17, 16). Both share the diagonal a-d and run counter-clockwise seen from above;
      // swapping two indices in one of them would flip its face.
      const std::uint64_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      m.primitives.push_back(kg::Triangle{{a, b, d}});
      m.primitives.push_back(kg::Triangle{{a, d, c}});
    }
  return m;
}

// Points fill rows of 97 columns, so no two share a position: k = 100 lands in column 3 of row 1
// with height 9. Up to 97 * 97 = 9409 points the latitude stays below 51 degrees. Nothing is
// random, which the comparisons between two runs rely on.
kg::PointSet cloud(std::size_t n, std::string name) {
  kg::PointSet p;
  p.common = named(std::move(name));
  for (std::size_t k = 0; k < n; ++k)
    p.points.push_back({10.0 + double(k % 97) / 97.0, 50.0 + double(k / 97) / 97.0, double(k % 13)});
  return p;
}

// One unbroken polyline of n vertices and n - 1 segments, running east along latitude 50.5 and
// dropping by 1 per vertex. The loop condition k + 1 < n also holds up for n = 0, where n - 1
// would wrap around.
kg::LineMesh lines(std::size_t n, std::string name) {
  kg::LineMesh m;
  m.common = named(std::move(name));
  for (std::size_t k = 0; k < n; ++k) m.points.push_back({10.0 + double(k) / double(n), 50.5, -double(k)});
  for (std::size_t k = 0; k + 1 < n; ++k) m.primitives.push_back(kg::Segment{{k, k + 1}});
  return m;
}

// Binary mode keeps line endings and GLB bytes as they are on disk; the byte comparisons and the
// GLB header reader both depend on that.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Every node below `tile`, content URIs collected.
void collect_uris(const json& tile, std::vector<std::string>& out) {
  // A node's own URI is taken before those of its children, so the list comes out in document
  // order. `check_set` compares it with the loader's list element by element, so visiting the
  // children first would break that check.
  if (tile.contains("content")) out.push_back(tile["content"]["uri"].get<std::string>());
  if (tile.contains("children"))
    for (const auto& c : tile["children"]) collect_uris(c, out);
}

/// Writes the geometries as one tile set into `target`.
void write_set_into(OutputTarget& target, std::vector<BufferedGeometry> geometries, Tiles3DWriter state,
                    std::optional<std::string> stem) {
  // The set's document is written by `finish_output`, after the last geometry. Finishing the
  // target itself is left out here, because the caller still owns it and takes the files from it.
  // Without a stem `begin_output` is skipped and the set has to find its own name.
  Tiles3DIncrementalWriter writer(std::move(state));
  if (stem) {
    EXPECT_TRUE(writer.begin_output(target, *stem));
  }
  for (auto& g : geometries) {
    auto r = writer.write_geometry(target, std::move(g));
    EXPECT_TRUE(r) << r.error().display();
  }
  auto files = writer.finish_output(target);
  EXPECT_TRUE(files) << files.error().display();
}

/// Writes the geometries as one tile set into `dir`, returning the written files.
std::vector<fs::path> write_set(const fs::path& dir, std::vector<BufferedGeometry> geometries,
                                Tiles3DWriter state, std::optional<std::string> stem) {
  // Same sequence as `write_set_into`, but the target is local, so it is also finished here before
  // its file list is read. The order of that list matters to callers: `TwoRunsWriteTheSameFiles`
  // compares two lists by position.
  FileWriter target(dir);
  Tiles3DIncrementalWriter writer(std::move(state));
  if (stem) {
    EXPECT_TRUE(writer.begin_output(target, *stem));
  }
  for (auto& g : geometries) {
    auto r = writer.write_geometry(target, std::move(g));
    EXPECT_TRUE(r) << r.error().display();
  }
  auto files = writer.finish_output(target);
  EXPECT_TRUE(files) << files.error().display();
  auto done = target.finish();
  EXPECT_TRUE(done) << done.error().display();
  return target.written_files();
}

// ---- document ------------------------------------------------------------------------------------

TEST(Tiles3DDocument, KeysInDeclaredOrderAndOptionalKeysLeaveNoTrace) {
  Tile leaf;
  // The negative zero is deliberate input: the expected text below holds "-0.0", so a writer that
  // normalises the sign fails.
  leaf.transform = translation_matrix(1.5, -0.0, 2.0);
  leaf.geometric_error = 0;
  leaf.bounding_volume.value = BoundingVolume::Sphere{{0, 0, 0, 2.5}};
  leaf.viewer_request_volume = BoundingVolume{BoundingVolume::Sphere{{0, 0, 0, 2500}}};
  leaf.content_uri = "tiles/a \"b\".glb";
  Tile bare; // nothing optional
  // JSON has no NaN, so the expected text holds null for this error.
  bare.geometric_error = std::numeric_limits<double>::quiet_NaN();
  BoundingBox box{{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 6}};
  // The box becomes a centre and three half axes: edges 2, 4 and 6 from the origin give centre (1,
  // 2, 3) and half lengths 1, 2 and 3, the twelve numbers at the end of the expected text.
  bare.bounding_volume.value = BoundingVolume::Box{box_to_center_half_axes(box)};
  Tile geometry_tile;
  geometry_tile.extras_name = "set";
  geometry_tile.geometric_error = 7;
  geometry_tile.bounding_volume.value = BoundingVolume::Region{{0.1, 0.2, 0.3, 0.4, -5, 5}};
  geometry_tile.children = {leaf, bare};
  Tileset set;
  set.geometric_error = 7;
  set.root.extras_name = "set";
  set.root.refine = Refine::Replace;
  set.root.geometric_error = 7;
  set.root.bounding_volume.value = BoundingVolume::Region{{0.1, 0.2, 0.3, 0.4, -5, 5}};
  set.root.children = {geometry_tile};

  // The raw text is compared instead of a parsed document, since parsing would hide the key order
  // and the difference between 7 and 7.0. The leaf shows every optional key in its place, while
  // the bare tile shows that unset ones vanish without an empty value.
  EXPECT_EQ(tileset_json(set),
            R"({"asset":{"version":"1.1"},"geometricError":7.0,"root":{"extras":{"name":"set"},"refine":"REPLACE",)"
            R"("geometricError":7.0,"boundingVolume":{"region":[0.1,0.2,0.3,0.4,-5.0,5.0]},"children":[)"
            R"({"extras":{"name":"set"},"geometricError":7.0,"boundingVolume":{"region":[0.1,0.2,0.3,0.4,-5.0,5.0]},)"
            R"("children":[{"transform":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,1.5,-0.0,2.0,1.0],)"
            R"("geometricError":0.0,"boundingVolume":{"sphere":[0.0,0.0,0.0,2.5]},)"
            R"("viewerRequestVolume":{"sphere":[0.0,0.0,0.0,2500.0]},"content":{"uri":"tiles/a \"b\".glb"}},)"
            R"({"geometricError":null,"boundingVolume":{"box":[1.0,2.0,3.0,1.0,0.0,0.0,0.0,2.0,0.0,0.0,0.0,3.0]}}]}]}})");
}

// ---- levels ----------------------------------------------------------------------------------------

BufferedGeometry tin_of(std::uint64_t vertices) {
  // All vertices are the same default point and there are no triangles, which is enough for
  // settings that are checked here by vertex count alone. Such a mesh is not meant to be written.
  kg::TriangleMesh m;
  m.common = named("big");
  m.points.assign(vertices, kg::Point{});
  return BufferedGeometry::tin(std::move(m));
}

TEST(Tiles3DLevels, FactorsAndTargets) {
  const double inf = std::numeric_limits<double>::infinity();
  // An empty `threshold` or `max_lod` asks for the default, which is different from an explicit 0;
  // the last two rows cover the explicit zeros.
  struct Case {
    std::uint64_t vertices;
    bool mesh;
    std::optional<std::uint64_t> threshold;
    std::optional<std::uint8_t> max_lod;
    // The factor is what each level divides the vertex count by. In the first row it is the fourth
    // root of 1000000 / 20000 = 50, about 2.659, so four levels lead exactly to 20000. In the
    // second row the fourth root of 5 is only about 1.5, and 2.0 is expected instead.
    double factor;
    std::uint8_t lod;
    // Level l of a mesh aims at vertices / factor^(l + 1), cut to a whole number: 100000 gives
    // 50000, 25000, 12500. An infinite factor, from max level 0 or threshold 0, gives target 0.
    // Without a mesh the target is 20000 at any level asked for, even when there are only 15000
    // vertices.
    std::vector<std::uint64_t> targets; // levels 0, 1, ...
  };
  const std::vector<Case> cases{
      {1000000, true, {}, {}, std::pow(50.0, 0.25), 4, {376060, 141421, 53182, 20000}},
      {100000, true, {}, {}, 2.0, 4, {50000, 25000, 12500}},
      {15000, false, {}, {}, 2.0, 0, {20000, 20000}}, // single level: always the threshold
      {30000, true, 20000, 0, inf, 0, {0}},
      {500, true, 0, {}, inf, 4, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vertices);
    const LodSettings s = lod_settings_new(tin_of(c.vertices), c.threshold, c.max_lod, nullptr, c.mesh);
    EXPECT_EQ(s.element_count, c.vertices);
    EXPECT_DOUBLE_EQ(s.factor, c.factor);
    EXPECT_EQ(s.max_lod, c.lod);
    // The mesh flag passed in decides this alone: anything that is not a mesh gets a single level,
    // whatever its size.
    EXPECT_EQ(s.single_level, !c.mesh);
    for (std::size_t l = 0; l < c.targets.size(); ++l)
      EXPECT_EQ(lod_level_target(s, static_cast<std::uint8_t>(l)), c.targets[l]) << "level " << l;
  }
}

TEST(Tiles3DLevels, ZeroThresholdFailsAndAnExplicitLevelZeroStopsAMesh) {
  FileWriter target(TempDir().path());
  {
    auto g = BufferedGeometry::point_set(cloud(100, "p"));
    // A threshold of 0 is accepted when the settings are made and turns into an error only when
    // the level is written, so the failure must be looked for in the result of `write_lod_level`.
    const LodSettings s = lod_settings_new(g, 0, std::nullopt, nullptr, false);
    auto r = write_lod_level(s, 0, std::nullopt, std::make_shared<std::atomic<std::uint32_t>>(0), {}, std::move(g),
                             target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Cannot calculate square params for an empty geometry or zero tiles.");
  }
  {
    TempDir dir;
    FileWriter out(dir.path());
    auto g = BufferedGeometry::tin(sheet(20, "s")); // 400 vertices, threshold 100, max lod 0
    // With the last level set to 0, a mesh of four times the threshold is not split further: one
    // file under the plain geometry name, no parent, and id 0, the start value of the shared
    // counter.
    const LodSettings s = lod_settings_new(g, 100, 0, nullptr, true);
    auto r = write_lod_level(s, 0, std::nullopt, std::make_shared<std::atomic<std::uint32_t>>(0), {}, std::move(g),
                             out);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].file_name, "s.glb");
    EXPECT_EQ((*r)[0].id, 0u);
    EXPECT_FALSE((*r)[0].parent_id);
  }
}

TEST(Tiles3DNodes, FromRecords) {
  TileRecord top;
  top.file_name = "t.glb";
  top.radius = 10;
  top.true_centre = {1, 2, 3};
  top.id = 0;
  top.lod_compatible = true;
  // The child is a copy of the top, so centre and level flag are identical. The different sign of
  // y checked below can therefore come only from its having a parent.
  TileRecord child = top;
  child.file_name = "c.glb";
  child.id = 1;
  child.parent_id = 0;
  child.radius = 4;
  // Centre and level flag keep their defaults here, which makes this the record of a geometry
  // written without levels, unlike the two above.
  TileRecord points;
  points.file_name = "p.glb";
  points.radius = 2;
  points.id = 5;

  // The child is listed before its parent on purpose: links are resolved through ids, so the order
  // of the records must not matter.
  const TileIndex index = index_tiles({child, top, points});
  auto mesh = tile_from_record(top, index, std::string("tiles/"));
  ASSERT_TRUE(mesh);
  // Matrices are column-major, with the translation in elements 12 to 14, so element 13 is y.
  EXPECT_EQ((*mesh->transform)[13], 2.0) << "the top of a mesh keeps its y";
  EXPECT_FALSE(mesh->viewer_request_volume);
  EXPECT_EQ(mesh->geometric_error, 1.0);
  EXPECT_EQ(*mesh->content_uri, "tiles/t.glb");
  ASSERT_EQ(mesh->children.size(), 1u);
  EXPECT_EQ((*mesh->children[0].transform)[13], -2.0) << "a child's y is mirrored back";
  EXPECT_EQ(mesh->children[0].geometric_error, 0.0);
  EXPECT_EQ(*mesh->children[0].content_uri, "tiles/c.glb");

  auto whole = tile_from_record(points, index, std::nullopt);
  ASSERT_TRUE(whole);
  // -0.0 == 0.0 is true, so only the sign bit can tell that the zero centre was mirrored.
  EXPECT_TRUE(std::signbit((*whole->transform)[13])) << "centre 0 gives -0.0";
  ASSERT_TRUE(whole->viewer_request_volume);
  // The request volume's radius is 1000 times the tile's: 2 becomes 2000. Mesh tiles carry no such
  // volume, as checked above.
  EXPECT_EQ(std::get<BoundingVolume::Sphere>(whole->viewer_request_volume->value).values[3], 2000.0);
  EXPECT_EQ(*whole->content_uri, "p.glb");

  // Only the record of id 1 goes; the top's link to it stays in the index. Such a dangling link
  // has to give an error, since skipping it would quietly lose a part of the model.
  TileIndex broken = index;
  broken.by_id.erase(1);
  auto missing = tile_from_record(top, broken, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "All ids are in the `id_map`.");
}

// ---- whole tile sets -------------------------------------------------------------------------------

struct WrittenSet {
  json doc;
  std::vector<fs::path> files;
  fs::path json_path;
};

// Checks a finished set from both ends: the document against the files on disk, and then the
// document against what a loader really opens. `dir` must be the folder the files were written to,
// because the URIs are resolved relative to it. Every whole-set test runs through here and then
// adds its own checks on the returned document.
WrittenSet check_set(const fs::path& dir, const std::vector<fs::path>& files) {
  WrittenSet s;
  s.files = files;
  for (const auto& f : files)
    if (f.extension() == ".json") s.json_path = f;
  EXPECT_FALSE(s.json_path.empty());
  s.doc = json::parse(read_text(s.json_path));
  std::vector<std::string> uris;
  collect_uris(s.doc["root"], uris);
  std::set<std::string> unique(uris.begin(), uris.end());
  EXPECT_EQ(unique.size(), uris.size()) << "one node per file";
  std::size_t glbs = 0;
  // Each comparison adds 0 or 1. Together with the uniqueness check above and the existence check
  // below, equal counts mean that no GLB is left out of the document.
  for (const auto& f : files) glbs += f.extension() == ".glb";
  EXPECT_EQ(uris.size(), glbs) << "every tile is named once";
  for (const auto& u : uris) {
    EXPECT_TRUE(fs::exists(dir / u)) << u;
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, dir / u));
  }
  // A viewer's loader reads the document and every tile it names, each with vertices.
  const auto loaded = kyr_testing::run_checker(kyr_testing::Checker::Tiles3D, s.json_path);
  EXPECT_TRUE(loaded.ok()) << loaded.output;
  std::istringstream lines(loaded.output);
  std::vector<std::string> loaded_uris;
  // The loader prints one line per tile that starts with "content" and the URI, with the vertex
  // count after the word "vertices"; other lines are skipped.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string head, uri, key;
    std::uint64_t vertices = 0;
    words >> head >> uri;
    if (head != "content") continue;
    // Skips words up to "vertices". If that word is missing the stream runs out, the read below
    // fails, and the count stays 0, so the line is reported instead of passing unnoticed.
    while (words >> key && key != "vertices") {
    }
    words >> vertices;
    EXPECT_GT(vertices, 0u) << line;
    loaded_uris.push_back(uri);
  }
  EXPECT_EQ(loaded_uris, uris) << "every content loaded, in document order";
  return s;
}

TEST(Tiles3DWriter, PointSetIsOneLevelOfTilesUnderATranslatedChild) {
  TempDir dir;
  // The vector is built with `push_back` because a braced list would hold constant elements, which
  // can only be copied out, not moved.
  auto files = write_set(dir.path(), [] {
    std::vector<BufferedGeometry> v;
    v.push_back(BufferedGeometry::point_set(cloud(3000, "pts")));
    return v;
  }(), writer_state(1000), "survey");
  const auto s = check_set(dir.path(), files);
  EXPECT_EQ(s.json_path.filename(), "survey.json");
  const json& root = s.doc["root"];
  EXPECT_EQ(s.doc["asset"]["version"], "1.1");
  EXPECT_EQ(root["refine"], "REPLACE");
  EXPECT_EQ(root["extras"]["name"], "survey");
  EXPECT_EQ(s.doc["geometricError"], root["geometricError"]);
  ASSERT_EQ(root["children"].size(), 1u);
  const json& child = root["children"][0];
  EXPECT_FALSE(child.contains("refine"));
  EXPECT_EQ(child["extras"]["name"], "survey");
  ASSERT_TRUE(child.contains("transform"));
  const double cx = child["transform"][12], cy = child["transform"][13], cz = child["transform"][14];
  // The earth's polar radius is about 6.357e6 metres, so a point near the surface passes this
  // bound, while a centre left in degrees or at the origin stays far below it.
  EXPECT_GT(std::hypot(cx, cy, cz), 6.3e6) << "translated to the earth-centred centre";
  // A region lists west, south, east, north in radians and then the two heights, so elements 0 and
  // 1 are the lower corner. The first point of the cloud lies exactly there, at 10 and 50 degrees.
  const auto& region = child["boundingVolume"]["region"];
  EXPECT_NEAR(region[0].get<double>(), 10.0 * M_PI / 180, 1e-9);
  EXPECT_NEAR(region[1].get<double>(), 50.0 * M_PI / 180, 1e-9);
  // 3000 points at no more than 1000 a tile need at least three tiles.
  ASSERT_GE(child["children"].size(), 3u);
  std::uint32_t expected_id = 0;
  for (const auto& t : child["children"]) {
    EXPECT_FALSE(t.contains("children")) << "point sets get no coarser levels";
    EXPECT_EQ(t["geometricError"], 0.0);
    EXPECT_TRUE(t.contains("viewerRequestVolume"));
    // File numbers follow document order from 0, so the counter rises with the loop.
    EXPECT_EQ(t["content"]["uri"], "pts_tile_" + std::to_string(expected_id++) + ".glb");
  }
}

TEST(Tiles3DWriter, TinGetsLevelsAndAChildWithoutTransform) {
  TempDir dir;
  auto files = write_set(dir.path(), [] {
    std::vector<BufferedGeometry> v;
    v.push_back(BufferedGeometry::tin(sheet(60, "dem"))); // 3600 vertices
    return v;
  }(), writer_state(400), std::nullopt);
  const auto s = check_set(dir.path(), files);
  // Named after the first geometry without an archive name; the output's name counter is shared
  // by all extensions of a base name, and "dem.glb" came first.
  EXPECT_EQ(s.json_path.filename(), "dem_1.json");
  const json& child = s.doc["root"]["children"][0];
  // Mesh tiles bring their own translation each, checked on the top tile below; a second one on
  // this node would be applied on top and push the model away from the earth's surface.
  EXPECT_FALSE(child.contains("transform"));
  ASSERT_EQ(child["children"].size(), 1u);
  const json& top = child["children"][0];
  EXPECT_EQ(top["content"]["uri"], "dem.glb") << "level 0 keeps the geometry's name";
  EXPECT_FALSE(top.contains("viewerRequestVolume"));
  EXPECT_GT(top["geometricError"].get<double>(), 0.0);
  EXPECT_GT(std::hypot(top["transform"][12].get<double>(), top["transform"][13].get<double>(),
                       top["transform"][14].get<double>()),
            6.3e6);
  ASSERT_GE(top["children"].size(), 2u);
  bool deeper = false;
  for (const auto& t : top["children"]) {
    const std::string uri = t["content"]["uri"];
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(uri.rfind("dem_lod_1_parent_0_tile_", 0), 0u) << uri;
    deeper = deeper || t.contains("children");
  }
  EXPECT_TRUE(deeper) << "3600 vertices over 400 per tile need a second level";
}

TEST(Tiles3DWriter, TwoRunsWriteTheSameFiles) {
  TempDir a, b;
  // A fresh list is built for each run, since writing consumes the geometries. The three kinds
  // take different paths: a mesh with levels, tiled points and lines.
  const auto make = [] {
    std::vector<BufferedGeometry> v;
    v.push_back(BufferedGeometry::tin(sheet(50, "dem")));
    v.push_back(BufferedGeometry::point_set(cloud(2500, "pts")));
    v.push_back(BufferedGeometry::multi_line(lines(300, "well")));
    return v;
  };
  auto fa = write_set(a.path(), make(), writer_state(300), "set");
  auto fb = write_set(b.path(), make(), writer_state(300), "set");
  // Must stop the test on a mismatch, since the loop indexes both lists by the size of the first.
  ASSERT_EQ(fa.size(), fb.size());
  for (std::size_t i = 0; i < fa.size(); ++i) {
    EXPECT_EQ(fa[i].filename(), fb[i].filename());
    EXPECT_EQ(read_text(fa[i]), read_text(fb[i])) << fa[i].filename();
  }
  const auto s = check_set(a.path(), fa);
  EXPECT_EQ(s.doc["root"]["children"].size(), 3u);
}

TEST(Tiles3DWriter, SameNamesGiveDistinctFilesAndChildren) {
  TempDir dir;
  auto files = write_set(dir.path(), [] {
    std::vector<BufferedGeometry> v;
    v.push_back(BufferedGeometry::tin(sheet(10, "s")));
    v.push_back(BufferedGeometry::tin(sheet(10, "s")));
    return v;
  }(), writer_state(), "both");
  const auto s = check_set(dir.path(), files);
  const json& kids = s.doc["root"]["children"];
  ASSERT_EQ(kids.size(), 2u);
  // Child nodes carry the name of the set, not of the geometry, so equal geometry names do not
  // show here. They would clash only as file names, which is what the last check looks at.
  EXPECT_EQ(kids[0]["extras"]["name"], "both");
  EXPECT_EQ(kids[1]["extras"]["name"], "both");
  EXPECT_NE(kids[0]["children"][0]["content"]["uri"], kids[1]["children"][0]["content"]["uri"]);
}

TEST(Tiles3DWriter, InMemoryTheSameFilesAsOnDisk) {
  // More than ten tiles of one point set ("pts_tile_10" sorts before "pts_tile_2"), a TIN whose
  // top file sorts after its children's, and a voxet written whole as three files.
  const auto make = [] {
    std::vector<BufferedGeometry> v;
    v.push_back(BufferedGeometry::point_set(cloud(9000, "pts")));
    v.push_back(BufferedGeometry::tin(sheet(40, "dem")));
    v.push_back(BufferedGeometry::voxet(kg::regular_grid_new("vox", {}, {}, {10.5, 50.5, 0}, false, std::nullopt,
                                                             std::nullopt, {{0, 0, 0}, {2, 2, 2}},
                                                             {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 1}})));
    return v;
  };
  TempDir dir;
  const auto on_disk = write_set(dir.path(), make(), writer_state(500), "set");
  const auto s = check_set(dir.path(), on_disk);
  ASSERT_GE(s.doc["root"]["children"][0]["children"].size(), 11u) << "enough tiles to sort out of order";

  MemoryWriter memory;
  write_set_into(memory, make(), writer_state(500), "set");
  // The memory writer is used up by this call. Its files are matched with those on disk by name
  // below, not by position, so the two lists may be ordered differently.
  const auto held = memory_writer_into_files(std::move(memory));
  ASSERT_EQ(held.size(), on_disk.size());
  std::set<std::string> disk_names;
  for (const auto& f : on_disk) disk_names.insert(f.filename().string());
  for (const auto& [name, bytes] : held) {
    ASSERT_TRUE(disk_names.contains(name)) << name;
    const std::string text = read_text(dir.path() / name);
    // The sizes are compared first, so `memcmp` never reads beyond the shorter of the two.
    EXPECT_TRUE(text.size() == bytes.size() && std::memcmp(text.data(), bytes.data(), bytes.size()) == 0)
        << name << " differs in memory";
  }
}

TEST(Tiles3DWriter, NothingToFinalise) {
  TempDir dir;
  FileWriter target(dir.path());
  Tiles3DIncrementalWriter writer(writer_state());
  auto r = writer.finish_output(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Cannot finalise 3D Tiles archive: No non-empty geometries.");
  EXPECT_TRUE(target.written_files().empty()) << "no document written";
}

TEST(Tiles3DWriter, RegistryTakesTheSrsAndTextureOfTheContext) {
  const WriterOptionsAbi options(writer_options::Tiles3D{});
  auto without = write_feature_with_boxed_writer(writer_registry(), options);
  // Without a reference system both registry routes refuse at creation, before any target is
  // involved, and with the same message.
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().display(), "SRS must be present for 3D Tiles writer.");
  auto without_incremental = make_incremental_writer(writer_registry(), options);
  ASSERT_FALSE(without_incremental);
  EXPECT_EQ(without_incremental.error().display(), "SRS must be present for 3D Tiles writer.");

  WriterContext context;
  context.srs = crs84();
  context.texture = "/downloads/texture.png";
  auto single = write_feature_with_boxed_writer(writer_registry(), options, context);
  ASSERT_TRUE(single) << single.error().display();
  // The registry returns a base pointer; the cast proves which writer was chosen and gives access
  // to its settings, where the values from the context must have arrived.
  const auto* tiles = dynamic_cast<const Tiles3DGeometryWriter*>(single->get());
  ASSERT_NE(tiles, nullptr);
  EXPECT_EQ(tiles->settings().original_srs.code, "CRS84");
  EXPECT_EQ(tiles->settings().textures, context.texture);

  // Many geometries, one tile set: the registry's incremental writer is the tile set's own.
  context.texture.reset();
  auto incremental = make_incremental_writer(writer_registry(), options, context);
  ASSERT_TRUE(incremental) << incremental.error().display();
  TempDir dir;
  FileWriter target(dir.path());
  ASSERT_TRUE((*incremental)->begin_output(target, "feature"));
  ASSERT_TRUE((*incremental)->write_geometry(target, BufferedGeometry::point_set(cloud(300, "tops"))));
  ASSERT_TRUE((*incremental)->write_geometry(target, BufferedGeometry::multi_line(lines(40, "well"))));
  auto listed = (*incremental)->finish_output(target);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_TRUE(target.finish());
  const auto s = check_set(dir.path(), target.written_files());
  EXPECT_EQ(s.json_path.filename(), "feature.json");
  EXPECT_EQ(s.doc["root"]["children"].size(), 2u);
}

TEST(Tiles3DWriter, GeometryWriterWritesOneSourceAsOneSet) {
  TempDir dir;
  FileWriter target(dir.path());
  Tiles3DGeometryWriter writer(writer_state());
  InMemorySource source(BufferedGeometry::point_set(cloud(500, "well_tops")));
  // `write_file` runs the whole sequence for one source, document included, so only the target is
  // left to finish. The set takes the name of the source's geometry.
  auto r = writer.write_file(target, source);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(target.finish());
  const auto s = check_set(dir.path(), target.written_files());
  EXPECT_EQ(s.json_path.filename(), "well_tops.json");
}

TEST(Tiles3DWriter, ElevationGridIsTiledAsATinAndAVoxetIsWrittenWhole) {
  TempDir dir;
  kg::ElevationValues heights = kg::NullableValues<double>();
  // One height per node of the 30 x 30 grid below, 900 in all, which is 4.5 times the threshold of
  // 200 and so forces more than one tile.
  for (int k = 0; k < 30 * 30; ++k) kg::elevation_values_push(heights, double(k % 17));
  auto surface = kg::regular_grid_new("surface", {}, {}, {10, 50, 0}, false, std::nullopt, std::move(heights),
                                      {{0, 0, 0}, {30, 30, 1}}, {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 1}});
  auto cube = kg::regular_grid_new("cube", {}, {}, {10.2, 50.2, -100}, false, std::nullopt, std::nullopt,
                                   {{0, 0, 0}, {3, 4, 5}}, {{0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 10}});
  Tiles3DWriter state = writer_state(200);
  FileWriter target(dir.path());
  ASSERT_TRUE(tiles3d_write_geometry(state, target, BufferedGeometry::elevation_grid(std::move(surface)), nullptr,
                                     true));
  // Marks where the surface's files end. The list grows in writing order, so everything from this
  // position on was written for the voxet.
  const std::size_t before = target.written_files().size();
  ASSERT_TRUE(tiles3d_write_geometry(state, target, BufferedGeometry::voxet(std::move(cube)), nullptr, true));
  ASSERT_EQ(state.geometry_records.size(), 2u);
  EXPECT_TRUE(state.geometry_records[0].use_lod);
  EXPECT_GT(state.geometry_records[0].tile_records.size(), 1u);

  // The voxet's tiles are exactly the files its own write added, numbered from 0.
  const auto& voxet = state.geometry_records[1];
  EXPECT_FALSE(voxet.use_lod);
  const auto files = target.written_files();
  ASSERT_EQ(voxet.tile_records.size(), files.size() - before);
  for (std::size_t i = 0; i < voxet.tile_records.size(); ++i) {
    EXPECT_EQ(voxet.tile_records[i].file_name, files[before + i].filename().string());
    EXPECT_EQ(voxet.tile_records[i].id, i);
    EXPECT_FALSE(voxet.tile_records[i].parent_id);
    // The voxet's tiles have no centre of their own; its position sits on the child node instead,
    // which is why `kids[1]` below has a transform and the tiled surface in `kids[0]` has none.
    EXPECT_EQ(voxet.tile_records[i].true_centre, (kg::Point{0, 0, 0}));
  }
  // Has to run before `target.finish()`, because the document goes out through the same target as
  // the tiles.
  ASSERT_TRUE(tiles3d_finalise(state, target));
  EXPECT_TRUE(state.geometry_records.empty()) << "records are taken out";
  ASSERT_TRUE(target.finish());
  const auto s = check_set(dir.path(), target.written_files());
  const json& kids = s.doc["root"]["children"];
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_FALSE(kids[0].contains("transform"));
  EXPECT_TRUE(kids[1].contains("transform"));
}

TEST(Tiles3DWriter, SGridIsTiledAsItsBoundarySurface) {
  // 6 x 6 x 4 nodes over longitudes 10.0..10.05, latitudes 50.0..50.05, depths 0..-300.
  auto grid = kg::sgrid_new(named("reservoir"), {{0, 0, 0}, {6, 6, 4}}, {}, std::nullopt, true, {}, {},
                            kg::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(grid) << grid.error().display();
  // u runs fastest, then v, then w, giving 144 nodes. The point and its flags are added in the
  // same step, so the n-th flag word belongs to the n-th node; separate loops would need exactly
  // this order.
  for (int w = 0; w < 4; ++w)
    for (int v = 0; v < 6; ++v)
      for (int u = 0; u < 6; ++u) {
        grid->push_point({10.0 + 0.01 * u, 50.0 + 0.01 * v, -100.0 * w});
        // The border flags of the sides a node lies on.
        const std::uint32_t flags = (u == 0 || u == 5 ? 0x8000u : 0u) | (v == 0 || v == 5 ? 0x10000u : 0u) |
                                    (w == 0 || w == 3 ? 0x20000u : 0u);
        // Flags combine by side: u = 0, v = 5, w = 1 gives 0x8000 | 0x10000 = 0x18000, a corner
        // gives 0x38000 and an inner node 0.
        ASSERT_TRUE(grid->add_node_flag_bytes(kg::NodeFlags::bytes_from_words(std::span(&flags, 1))));
      }
  TempDir dir;
  // Of the 144 nodes 4 * 4 * 2 = 32 are inside, which leaves 112 on the boundary, well above 40,
  // so the surface needs several tiles.
  Tiles3DWriter state = writer_state(40);
  FileWriter target(dir.path());
  auto r = tiles3d_write_geometry(state, target, BufferedGeometry::sgrid(std::move(*grid)), nullptr, true);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(state.geometry_records.size(), 1u);
  EXPECT_EQ(state.geometry_records[0].name, "reservoir");
  EXPECT_TRUE(state.geometry_records[0].use_lod) << "the boundary is a TIN with levels";
  EXPECT_GT(state.geometry_records[0].tile_records.size(), 1u);
  ASSERT_TRUE(tiles3d_finalise(state, target));
  ASSERT_TRUE(target.finish());
  const auto s = check_set(dir.path(), target.written_files());
  EXPECT_EQ(s.doc["root"]["children"][0]["children"][0]["content"]["uri"], "reservoir.glb");
}

// ---- mesh pieces -----------------------------------------------------------------------------------

json glb_document(const fs::path& p) {
  // A GLB starts with a 12-byte header, followed by the first chunk: 4 bytes of length, 4 of type,
  // then its data from byte 20. That first chunk is the JSON. The length is little-endian and is
  // copied as it stands, so the host must be little-endian too.
  const std::string bytes = read_text(p);
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  return json::parse(bytes.substr(20, length));
}

TEST(GltfMeshPieces, ColoursOrGivenTextureCoordinates) {
  TempDir dir;
  FileWriter target(dir.path());
  auto mesh = sheet(5, "coloured");
  std::vector<Color4> colors(mesh.points.size(), Color4{255, 0, 0, 255});
  // The element type of the span picks the overload: `Color4` writes vertex colours, `Float3`
  // writes texture coordinates together with an image.
  ASSERT_TRUE(write_mesh_gltf_pieces(target, mesh, std::span<const Color4>(colors), nullptr, TileNormalMode{}));
  auto uv_mesh = sheet(5, "mapped");
  std::vector<Float3> uvs(uv_mesh.points.size(), Float3{0.25f, 0.5f, 0.0f});
  BinImageBuffer image;
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  // 2 x 2 pixels of four bytes each match the 16 bytes above.
  ASSERT_TRUE(bin_image_buffer_push_rgba(image, rgba, 2, 2));
  ASSERT_TRUE(write_mesh_gltf_pieces(target, uv_mesh, std::span<const Float3>(uvs), &image));

  // A colour list that does not match the vertices is refused before anything is written.
  auto short_colors = std::span<const Color4>(colors).first(3);
  auto refused = write_mesh_gltf_pieces(target, sheet(5, "short"), short_colors, nullptr, TileNormalMode{});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("3 vertex colours given for 25 vertices"), std::string::npos);
  // Two coordinates for 25 vertices are refused just like the short colour list.
  EXPECT_FALSE(write_mesh_gltf_pieces(target, sheet(5, "short_uv"), std::span<const Float3>(uvs).first(2), &image));

  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  // Exactly two files means that neither refused call left one behind, and that index 0 is the
  // coloured mesh and index 1 the mapped one.
  ASSERT_EQ(files.size(), 2u);
  const json coloured = glb_document(files[0]);
  EXPECT_TRUE(coloured["meshes"][0]["primitives"][0]["attributes"].contains("COLOR_0"));
  const json mapped = glb_document(files[1]);
  EXPECT_TRUE(mapped["meshes"][0]["primitives"][0]["attributes"].contains("TEXCOORD_0"));
  for (const auto& f : files) EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, f));
}

} // namespace
} // namespace kyr_writers::gltf
