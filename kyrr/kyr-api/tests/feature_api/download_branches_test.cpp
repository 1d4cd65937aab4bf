// The branches of a feature download against the stand-in's scripted streams: tiles, simplified
// TINs, warnings instead of segmentation or simplification where they do not apply, textures
// only for textured writers; a grid cut by a colour map and its writes; and the small pieces
// beside them (axis swap, local frame, file names of a save, the nested write).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_algorithms/grid_access.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

namespace fa = kyr3_api::feature_api;
namespace kg = kyr_geometry;
namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;

// ---- pieces ---------------------------------------------------------------------------------

TEST(DownloadPieces, AxisSwapAndLocalFrame) {
  // The swap must be its own exact exchange of y and z with no sign change: (1, 2, 3) becomes (1,
  // 3, 2). A flipped sign here would mirror the written geometry.
  std::vector<kg::Point> p{{1, 2, 3}};
  ASSERT_TRUE(kg::transformator_transform_points(*fa::swap_yz_transform(), p));
  EXPECT_EQ(p[0], (kg::Point{1, 3, 2}));
  // The origin is subtracted from each coordinate: 11-10, 22-20, 33-30 gives (1, 2, 3). With the
  // flag false, y is negated after the subtraction, so the same point gives (1, -2, 3).
  EXPECT_EQ(fa::origin_shift_transform({10, 20, 30}, true)->apply({11, 22, 33}), (kg::Point{1, 2, 3}));
  EXPECT_EQ(fa::origin_shift_transform({10, 20, 30}, false)->apply({11, 22, 33}), (kg::Point{1, -2, 3}));
}

// The target is the count times the ratio, cut down to a whole number, and it has to stay defined
// for ratios that no sensible request would carry.
TEST(DownloadPieces, SimplificationTargets) {
  struct Row {
    std::uint64_t count;
    double ratio;
    std::uint64_t target;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 1001 * 0.5 = 500.5 becomes 500 and 10 * 0.99 = 9.9 becomes 9, so the product is truncated and
  // not rounded. A negative or NaN product gives 0, and an infinite one gives the largest 64-bit
  // value. The last row multiplies 0 by infinity, which is NaN in floating point and therefore 0
  // as well.
  for (const Row& r : {Row{1001, 0.5, 500}, Row{10, -1, 0}, Row{10, std::nan(""), 0}, Row{10, 0.99, 9},
                       Row{3, inf, std::numeric_limits<std::uint64_t>::max()}, Row{0, inf, 0}}) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(fa::simplification_target(r.count, r.ratio), r.target);
  }
}

TEST(DownloadPieces, WrittenFileNames) {
  // Just the last component of each path is kept, in the order given and with its case unchanged;
  // the subdirectory of the second path is lost.
  auto names = fa::written_file_names({"/out/a.SFS", "/out/sub/b.csv"});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a.SFS", "b.csv"}));
  // No paths at all is a success with an empty list; the error below is for a path that has no
  // usable file name.
  EXPECT_EQ(fa::written_file_names({}).value(), std::vector<std::string>{});
  // One path without a file name fails the whole call, even though a.SFS before it is fine. The
  // standard library reports ".." as the file name of "/out/..", so an empty-name check alone
  // would not catch this case.
  EXPECT_EQ(fa::written_file_names({"/out/a.SFS", "/out/.."}).error().display(), "No files written");
  // The root path has an empty file name, the other way for a path to name no file.
  EXPECT_EQ(fa::written_file_names({"/"}).error().display(), "No files written");
  // The byte 0xff cannot occur in valid UTF-8. The path is built from a std::string so that the
  // raw byte reaches the function unchanged on platforms with byte paths.
  EXPECT_EQ(fa::written_file_names({fs::path(std::string("/out/bad\xff.SFS"))}).error().display(),
            "Path contains invalid utf8");
}

// The outcome has two layers: the result says whether the write failed, and the optional inside
// says whether there was a target to write to. A missing target is therefore not an error.
TEST(DownloadPieces, ANestedWriteWithoutTargetWritesNothing) {
  auto writer = kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), wo::Sfs{});
  ASSERT_TRUE(writer);
  kg::PointSet ps;
  ps.common.name = "p";
  ps.points = {{1, 2, 3}};
  auto none = fa::nested_write(std::nullopt, kg::BufferedGeometry::point_set(ps), std::move(*writer));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The first writer was moved into the call above, so the second write needs a new one.
  auto again = kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), wo::Sfs{});
  auto written = fa::nested_write(std::unique_ptr<kyr_writers::OutputTarget>(new kyr_writers::MemoryWriter()),
                                  kg::BufferedGeometry::point_set(ps), std::move(*again));
  ASSERT_TRUE(written && *written);
  // The three dereferences unwrap the result, the optional and the owning pointer in turn. The
  // cast to a reference throws if the target handed back is not the memory writer that was passed
  // in.
  auto& memory = dynamic_cast<kyr_writers::MemoryWriter&>(***written);
  // The file is named after the point set, "p", plus the writer's extension.
  ASSERT_NE(memory.content("p.SFS"), nullptr);
}

// ---- grids cut by a colour map ----------------------------------------------------------------

kg::GeometryProperty cell_values(std::string name, const std::vector<double>& values) {
  // The column is created with the Float64 type first, and the typed access used for the pushes
  // has to name that same type.
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
  // Cell alignment means one value per cell and not per grid corner, so callers must pass as many
  // values as their grid has cells.
  return kg::GeometryProperty(std::move(name), kg::PropertyAlignment::CellAligned, std::move(v));
}

/// Two cells along u with the values 0 and 1.
kg::RegularGrid two_cells() {
  // The extent of 2 x 1 x 1 gives two cells, hence exactly two values. The property name has to
  // stay "facies", the name the colour map below refers to.
  kg::PropertyList props;
  props.push_back(cell_values("facies", {0, 1}));
  return kg::regular_grid_new("vox", std::move(props), {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
                              {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

// A colour map on the property "facies" with one class for each value in two_cells: 0 is sand and
// 1 is clay. Each cell thus falls into a class of its own, which is why the cutting tests expect
// two meshes.
kg::Colormap two_classes() {
  std::vector<kg::ColormapQuantum> q{{"0", {1.0f, 0.0f, 0.0f}, 0, "sand"}, {"1", {0.0f, 0.0f, 1.0f}, 1, "clay"}};
  return kg::color::colormap_new(7, "facies map", {0, 0, 0}, "facies", 0, false, std::move(q));
}

// Wraps the parts in their order, which matters because segment_grid looks at the last one. The
// name "model" reappears in the file name of the segmented glTF output.
kg::BufferedGeometry collection_of(std::vector<kg::BufferedGeometry> parts) {
  kg::SubdividedGeometry whole;
  whole.common.name = "model";
  whole.parts = std::move(parts);
  return kg::BufferedGeometry::collection(std::move(whole));
}

// Replaces the server's colour maps and records each id asked for, so that tests can check both
// whether a fetch took place and how often.
struct CountingFetch {
  std::vector<std::int64_t> asked;
  fa::ColormapFetch fetch() {
    // The returned function points back to this object, which must outlive it. The answer is the
    // same map whatever the id, so the id is checked through the record alone.
    return [this](std::int64_t id) -> fa::Result<kg::Colormap> {
      asked.push_back(id);
      return two_classes();
    };
  }
};

TEST(SegmentGrid, OnlyTheLastPartOfACollectionIsCut) {
  CountingFetch maps;
  struct Case {
    const char* name;
    kg::BufferedGeometry geometry;
    const char* message;
  };
  // An empty mesh is enough here, since the part is turned down for its type.
  kg::TriangleMesh tin;
  // The third case holds a grid that could be cut, yet it fails because a TIN comes after it: no
  // search for a grid among the earlier parts is made.
  Case cases[] = {
      {"a grid alone", kg::BufferedGeometry::voxet(two_cells()), "Expected a subdivided geometry"},
      {"empty collection", collection_of({}), "Expected a sgrid"},
      {"a TIN after the grid", collection_of({kg::BufferedGeometry::voxet(two_cells()), kg::BufferedGeometry::tin(tin)}),
       "Expected a sgrid"},
  };
  // The loop variable is a non-const reference because the geometry is moved out of the case; each
  // case can be used once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = fa::segment_grid(std::move(c.geometry), maps.fetch(), 7, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), c.message);
  }
  EXPECT_TRUE(maps.asked.empty()); // nothing fetched for a geometry without a grid
}

TEST(SegmentGrid, VoxetsAndSegyCubesAreCutByTheirPropertyClasses) {
  CountingFetch maps;
  // The grid is wrapped in a collection because a bare grid is refused, as the test before shows.
  auto voxet = fa::segment_grid(collection_of({kg::BufferedGeometry::voxet(two_cells())}), maps.fetch(), 7, false);
  ASSERT_TRUE(voxet) << voxet.error().display();
  ASSERT_EQ(voxet->size(), 2u); // one closed box per class
  // Each class is a single box cell with 6 faces of 2 triangles, so 12. The face between the two
  // cells is present in both meshes, which keeps each of them closed.
  EXPECT_EQ((*voxet)[0].primitives.size(), 12u);
  // The same cells labelled as a SEG-Y cube must be cut in the same way as the voxet.
  auto cube = fa::segment_grid(collection_of({kg::BufferedGeometry::segy3d(two_cells())}), maps.fetch(), 7, false);
  ASSERT_TRUE(cube) << cube.error().display();
  EXPECT_EQ(cube->size(), voxet->size());
  // One fetch per cut, each with the id given to segment_grid.
  EXPECT_EQ(maps.asked, (std::vector<std::int64_t>{7, 7}));

  // A failed fetch is the failure; nothing is cut.
  const fa::ColormapFetch failing = [](std::int64_t) -> fa::Result<kg::Colormap> {
    return kyr_helper::fail_message("no such map");
  };
  auto failed = fa::segment_grid(collection_of({kg::BufferedGeometry::voxet(two_cells())}), failing, 8, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no such map");
}

// ---- the pipeline against scripted streams ---------------------------------------------------

using namespace kyr_feature_testing::stream;

/// A regular n x n grid of unit squares in the plane z = 0, two triangles each.
std::pair<std::vector<kg::Point>, std::vector<std::vector<std::uint64_t>>> flat_grid(std::uint64_t n) {
  // Points are stored row by row, so the point (i, j) has the index j * (n + 1) + i. For n = 2
  // that makes 9 points and, below, 8 triangles.
  std::vector<kg::Point> points;
  for (std::uint64_t j = 0; j <= n; ++j)
    for (std::uint64_t i = 0; i <= n; ++i) points.push_back({double(i), double(j), 0});
  std::vector<std::vector<std::uint64_t>> triangles;
  for (std::uint64_t j = 0; j < n; ++j)
    for (std::uint64_t i = 0; i < n; ++i) {
      // The corners of one square, with c and d one row above a and b. For n = 2, i = 1, j = 0
      // they are 1, 2, 4 and 5, giving the triangles (1, 2, 5) and (1, 5, 4). Both run
      // counterclockwise seen from above, so the surface is consistently oriented.
      const std::uint64_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.push_back({a, b, d});
      triangles.push_back({a, d, c});
    }
  return {points, triangles};
}

// Counts the lines that begin with the prefix. A line counts when its newline is reached, so a
// last line without one is left out.
std::size_t count_lines(const std::vector<std::uint8_t>& bytes, const std::string& prefix) {
  std::size_t n = 0;
  std::string line;
  for (char c : bytes) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test. The comparison adds 0 or 1.
    n += line.rfind(prefix, 0) == 0;
    line.clear();
  }
  return n;
}

class DownloadBranches : public kyr_feature_testing::DownloadFixture {};

TEST_F(DownloadBranches, ATinIsSimplifiedTowardsItsRatio) {
  const auto [points, triangles] = flat_grid(10); // 200 triangles
  script(1, single("surface", ::FeatureClassType_Tin, points, triangles));
  auto r = request(1, wo::Obj{});
  const auto plain = download(r).value<kyr3_api::DownloadResultAbi>();
  ASSERT_FALSE(plain.files.empty());
  // The unsimplified download fixes the baseline: all 200 faces arrive, so a lower number further
  // down can come from the simplification alone.
  EXPECT_EQ(count_lines(plain.files[0].content, "f "), 200u);

  // The stream is scripted again so that the second download starts from the same 200 triangles.
  script(1, single("surface", ::FeatureClassType_Tin, points, triangles));
  // A ratio of 0.25 asks for 200 * 0.25 = 50 triangles.
  r.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{0.25, false};
  const auto simplified = download(r);
  ASSERT_TRUE(simplified.ok()) << simplified.message();
  const auto files = simplified.value<kyr3_api::DownloadResultAbi>();
  ASSERT_FALSE(files.files.empty());
  const std::size_t faces = count_lines(files.files[0].content, "f ");
  EXPECT_GT(faces, 0u);
  // The bound lies a little above the target of 50, because the reduction is expected to come near
  // the target and not to hit it exactly.
  EXPECT_LE(faces, 60u);
}

TEST_F(DownloadBranches, SettingsThatDoNotApplyAreWarnedAboutAndTheGeometryWrittenAsItIs) {
  // A point set with simplification options, a TIN with a colour map: written unchanged, and no
  // colour map is asked for.
  const std::vector<kg::Point> points{{1, 0, 0}, {2, 0, 0}};
  script(2, single("wells", ::FeatureClassType_PointSet, points, {}));
  auto r = request(2, wo::Sfs{});
  r.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{0.5, true};
  const auto ps = download(r);
  ASSERT_TRUE(ps.ok()) << ps.message();
  EXPECT_EQ(ps.value<kyr3_api::DownloadResultAbi>().files.size(), 1u);

  const auto [tin_points, triangles] = flat_grid(2);
  script(3, single("surface", ::FeatureClassType_Tin, tin_points, triangles));
  auto coloured = request(3, wo::Obj{});
  coloured.params.colormap_ids = {std::int64_t{7}};
  const auto tin = download(coloured);
  ASSERT_TRUE(tin.ok()) << tin.message();
  // The 2 x 2 grid has 2 * 2 * 2 = 8 triangles, and all of them are written: the colour map
  // neither cuts nor drops anything.
  EXPECT_EQ(count_lines(tin.value<kyr3_api::DownloadResultAbi>().files[0].content, "f "), 8u);
  EXPECT_TRUE(calls("/KyrColormaps/GetColormap").empty());

  // Simplifying a collection needs TINs throughout.
  std::vector<::LoadFeatureStream> mixed;
  // The stream is nested: the header of the collection comes first, then header, body and footer
  // of each part, and the collection's own footer last. The parts name "model" as their parent,
  // and the 2 matches the two parts that follow.
  add_header(mixed, "model", ::FeatureClassType_SubdividedGeometry, "", 2);
  add_header(mixed, "top", ::FeatureClassType_Tin, "model");
  add_body(mixed, "top", tin_points, triangles);
  add_footer(mixed, "top");
  add_header(mixed, "fault", ::FeatureClassType_MultiLine, "model");
  add_body(mixed, "fault", points, {{0, 1}});
  add_footer(mixed, "fault");
  add_footer(mixed, "model");
  script(4, mixed);
  auto both = request(4, wo::Obj{});
  both.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{0.5, false};
  // Unlike the lone point set above, which is written with its simplification ignored, one part
  // that is not a TIN makes the whole collection fail.
  EXPECT_EQ(download(both).message(), "Invalid geometry type");

  // A collection without parts has nothing to write, and no texture is asked for.
  std::vector<::LoadFeatureStream> empty;
  add_header(empty, "nothing", ::FeatureClassType_SubdividedGeometry, "", 0);
  add_footer(empty, "nothing");
  script(5, empty);
  kyr_testing::TempDir dir;
  // The OBJ download earlier in this test has already asked for a texture, so the count is
  // compared before and after instead of being expected to be zero.
  const auto textures = calls("/KyrFeatureApi/download_texture").size();
  // An empty collection is reported as an error and not as a successful save with no files.
  EXPECT_EQ(save(dir.path().string(), request(5, wo::Obj{})).message(), "The collection is empty.");
  EXPECT_EQ(calls("/KyrFeatureApi/download_texture").size(), textures);
}

TEST_F(DownloadBranches, TexturesAreFetchedOnlyForTexturedWriters) {
  const std::vector<kg::Point> points{{1, 0, 0}, {2, 0, 0}};
  kyr_testing::TempDir dir;
  script(6, single("wells", ::FeatureClassType_PointSet, points, {}));
  ASSERT_TRUE(save(dir.path().string(), request(6, wo::Sfs{})).ok());
  EXPECT_TRUE(calls("/KyrFeatureApi/download_texture").empty());
  script(6, single("wells", ::FeatureClassType_PointSet, points, {}));
  // The writer decides about the fetch, not the geometry: even a point set written as OBJ has its
  // texture asked for. This test puts no texture for the feature, and the download still succeeds.
  ASSERT_TRUE(download(request(6, wo::Obj{})).ok());
  EXPECT_EQ(calls("/KyrFeatureApi/download_texture").size(), 1u); // into memory as into a directory
  script(6, single("wells", ::FeatureClassType_PointSet, points, {}));
  const auto obj = save(dir.path().string(), request(6, wo::Obj{}));
  ASSERT_TRUE(obj.ok()) << obj.message();
  // The calls add up over the test, so 2 means one more fetch for this save.
  EXPECT_EQ(calls("/KyrFeatureApi/download_texture").size(), 2u);
}

/// A 2 x 2 RGBA PNG image.
std::string small_png() {
  // A row is 2 pixels of 4 bytes, so row 0 holds the bytes 0 to 7 and row 1 holds 40 to 47. The
  // content is the same on every call, which lets tests compare a saved file with a newly encoded
  // image.
  const auto png = kyr_helper::encode_png(2, 2, {}, [](std::uint32_t y, std::span<std::uint8_t> row) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(40 * y + i);
  });
  if (!png) kyr_helper::panic("a 2 x 2 image encodes");
  return std::string(png->begin(), png->end());
}

TEST_F(DownloadBranches, TexturedSavesFindTheFetchedTextureBesideTheirFiles) {
  // The texture lands in the target directory, not in the working directory: the writers that
  // read the image (glTF embeds it, the web viewer binary checks it) open it by its path there,
  // the ones that only name it write its file name.
  const std::string png = small_png();
  // The texture is stored under the feature id 9, which all the cases request.
  server_.server().downloads().put_texture(9, {"rock.png", png});
  const std::vector<kg::Point> corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    kyr_writers::WriterOptionsAbi options;
    const char* file_extension; // of the written file that refers to the texture
    const char* reference;      // how that file refers to it
  };
  // The glTF case looks for the media type, since an embedded image needs no file name; the other
  // three must name the file. The OBJ case also pins the material's name and the line order.
  const Case cases[] = {
      {wo::Gltf{}, ".glb", "\"image/png\""},
      {wo::KyrWebBin{}, ".json", "\"rock.png\""},
      {wo::Obj{}, ".mtl", "newmtl mtl\nmap_Kd rock.png\n"},
      {wo::KyrWebPop{}, ".json", "\"rock.png\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kyr_helper::debug_text(c.options));
    script(9, single("surface", ::FeatureClassType_Tin, corners, {{0, 1, 2}}));
    // A new directory for each writer, so that a texture left by the previous case cannot satisfy
    // the checks.
    kyr_testing::TempDir dir;
    const auto out = save(dir.path().string(), request(9, c.options));
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_EQ(kyr_testing::read_file(dir / "rock.png"), png);
    // It is enough that one of the reported files has the extension and contains the reference.
    // The .glb is binary, but the search covers the whole string and does not stop at zero bytes.
    bool referred = false;
    for (const auto& name : out.value<kyr3_api::SaveResultAbi>().file_names)
      if (fs::path(name).extension() == c.file_extension &&
          kyr_testing::read_file(dir / name).find(c.reference) != std::string::npos)
        referred = true;
    EXPECT_TRUE(referred);
  }
}

TEST_F(DownloadBranches, TiledDownloadsWriteOneSetOfFilesPerNonEmptyTile) {
  // Points in the cells x 0..1 and 3..4 of a grid of unit cells: the cells between are empty.
  const std::vector<kg::Point> points{{0.2, 0.5, 0}, {0.7, 0.5, 1}, {3.5, 0.5, 2}};
  auto r = request(7, wo::Sfs{});
  r.params.tiling = kyr3_api::TilingParametersAbi{{0, 1, 1, 1}};
  script(7, single("wells", ::FeatureClassType_PointSet, points, {}));
  const auto memory = download(r);
  ASSERT_TRUE(memory.ok()) << memory.message();
  std::vector<std::string> names;
  for (const auto& f : memory.value<kyr3_api::DownloadResultAbi>().files) names.push_back(f.name);
  ASSERT_EQ(names.size(), 2u);
  // Numbering starts at 1: the cell x 0..1 is tile 1 and the cell x 3..4 is tile 4.
  EXPECT_EQ(names[0], "wells_tile_1.SFS");
  EXPECT_EQ(names[1], "wells_tile_4.SFS"); // the numbers of the empty tiles are not reused

  script(7, single("wells", ::FeatureClassType_PointSet, points, {}));
  kyr_testing::TempDir dir;
  const auto saved = save(dir.path().string(), r);
  ASSERT_TRUE(saved.ok()) << saved.message();
  // Saving to a directory must report the same names in the same order as the download into
  // memory.
  EXPECT_EQ(saved.value<kyr3_api::SaveResultAbi>().file_names, names);
  for (const auto& n : names) EXPECT_TRUE(fs::exists(dir / n)) << n;
  // The first tile holds just the two points at x = 0.2 and 0.7, in their original order and with
  // their coordinates unchanged.
  EXPECT_EQ(kyr_testing::read_file(dir / names[0]), "multipoint z ((0.2 0.5 0), (0.7 0.5 1))");
}

TEST_F(DownloadBranches, AnArchiveRefusesWhatItCannotApply) {
  // Two features with one GeoPackage writer is what makes this an archive of several geometries.
  // The colour map list has an entry for each feature, empty here so that it gives no reason of
  // its own to refuse.
  auto r = request(8, wo::Gpkg{});
  r.params.feature_ids = {8, 9};
  r.params.colormap_ids = {std::nullopt, std::nullopt};
  kyr_testing::TempDir dir;
  // Each variant is a copy of the plain request with a single option changed, so each message can
  // be traced to that option.
  auto tiled = r;
  tiled.params.tiling = kyr3_api::TilingParametersAbi{{0, 0, 1, 1}};
  EXPECT_EQ(save(dir.path().string(), tiled).message(),
            "Tiled downloads of several geometries into one archive are not supported.");
  auto simplified = r;
  simplified.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{0.5, false};
  EXPECT_EQ(save(dir.path().string(), simplified).message(),
            "Simplified downloads of several geometries into one archive are not supported.");
  // Both requests are turned down before a feature is loaded, so no work is done for an archive
  // that could not be finished.
  EXPECT_TRUE(calls("/KyrFeatureApi/load_feature2").empty());
}

TEST_F(DownloadBranches, AColourMapIsAskedOfTheServer) {
  // The stand-in holds no colour map 7: the call's failure is the fetch's.
  auto fetched = fa::fetch_colormap(*full_, 7);
  EXPECT_FALSE(fetched);
}

TEST_F(DownloadBranches, SegmentedMeshesAreWrittenAsTheOptionsAsk) {
  CountingFetch maps;
  // The writing step is called directly, without a stream, so the request and the header are
  // filled by hand with what it needs.
  kyr3_api::DownloadRequestAbi request;
  request.params.feature_ids = {5};
  request.params.colormap_ids = {7};
  ::LoadFeatureStream::Header header;
  // The header is given a name but no SRS, which the 3D Tiles case below depends on.
  header.set_name("vox");
  // Each write takes over its geometry, so every format gets a newly built grid.
  const auto grid = [] { return collection_of({kg::BufferedGeometry::voxet(two_cells())}); };
  KyrClient& client = *full_; // none of these paths asks the server

  // glTF: one file of all meshes.
  request.writer_options = wo::Gltf{};
  kyr_writers::MemoryWriter gltf;
  ASSERT_TRUE(fa::write_segmented_grid(client, header, grid(), gltf, request, maps.fetch()));
  auto files = memory_writer_into_files(std::move(gltf));
  ASSERT_EQ(files.size(), 1u);
  // The file name begins with the collection's name, "model", and not with "vox" from the header.
  EXPECT_EQ(files[0].first, "model_sgrid_volume_planes.glb");
  // A binary glTF file starts with these four bytes.
  EXPECT_EQ(std::string(files[0].second.begin(), files[0].second.begin() + 4), "glTF");

  // 3D Tiles need the header's SRS, and say so after cutting.
  request.writer_options = wo::Tiles3D{};
  kyr_writers::MemoryWriter tiles;
  auto refused = fa::write_segmented_grid(client, header, grid(), tiles, request, maps.fetch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "SRS must be present for 3D Tiles writer.");
  // The refusal leaves the target empty, with no partial tile set behind.
  EXPECT_TRUE(memory_writer_into_files(std::move(tiles)).empty());

  // Any other format: one write per mesh, each under its class's name.
  request.writer_options = wo::Obj{};
  kyr_writers::MemoryWriter obj;
  ASSERT_TRUE(fa::write_segmented_grid(client, header, grid(), obj, request, maps.fetch()));
  std::size_t objs = 0;
  // Material files written beside the meshes would not be counted, because only names ending in
  // .obj are.
  for (const auto& [name, content] : memory_writer_into_files(std::move(obj))) objs += name.ends_with(".obj");
  // One mesh for sand and one for clay.
  EXPECT_EQ(objs, 2u);
  // One fetch per write. The refused 3D Tiles write is among the three, which shows that its SRS
  // is checked after the colour map has been fetched.
  EXPECT_EQ(maps.asked, (std::vector<std::int64_t>{7, 7, 7}));
  EXPECT_TRUE(calls("/KyrColormaps/GetColormap").empty());
}

TEST_F(DownloadBranches, AWebCacheHoldsTheFeatureOncePerWriterOption) {
  kyr_testing::TempDir in;
  kyr_testing::write_file(in / "model.SFSP", "multipoint z ((1 0 0), (2 0 0))");
  // The property values lie in a file of their own beside the main file, one value per point: 1.5
  // and 2.5.
  kyr_testing::write_file(in / "model_property.SFSP", "depth\nfloat\n(1.5E0;2.5E0)\n");
  kyr3_api::UploadRequestAbi up;
  up.file_path = in.path().string();
  up.main_file_name = "model.SFSP";
  up.file_format = kyr3_api::FileFormat::SFSPLUS;
  up.feature_type = kyr3_api::FeatureTypeAbi::PointSet;
  up.target_feature_class_id = static_cast<std::uint64_t>(make_class("wells"));
  up.z_axis_type = 1;
  // The single id stands for the one property column in the upload, "depth".
  up.property_ids = {101};
  up.feature_name = "well";
  up.commit_id = 7;
  const Bytes upload = enc(up);
  const auto created = FEATURE_CALL(create_feature2, full_, ARG(upload));
  ASSERT_TRUE(created.ok()) << created.message();
  // The id is given by the create call, so the load request and the texture further down have to
  // use this value and cannot assume a fixed one.
  const auto id = created.value<kyr3_api::FeatureDescriptionAbi>().id;

  kyr_testing::TempDir cache;
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  // The colour map list is empty, so nothing is segmented, and the two writer options are handled
  // in one call.
  const Bytes dir = enc(cache.path().string()), srs_arg = enc(srs), fid = enc(id),
              no_maps = enc(std::vector<std::int64_t>{}),
              options = enc(std::vector<kyr_writers::WriterOptionsAbi>{wo::Sfs{}, wo::SfsPlus{}});
  const auto written =
      FEATURE_CALL(write_feature_for_webcache, full_, ARG(dir), ARG(srs_arg), ARG(fid), ARG(no_maps), ARG(options));
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(written.bytes.size(), 4u); // the empty value
  // The cached file is named after the feature, "well", not after the uploaded model.SFSP or the
  // class "wells".
  EXPECT_EQ(kyr_testing::read_file(cache / "well.SFS"), "multipoint z ((1 0 0), (2 0 0))");
  // A point set asks for every property its class describes: this class describes none, so none
  // is asked for and the skip flag is set.
  const auto load = last_request<::LoadFeature2Request>("/KyrFeatureApi/load_feature2");
  EXPECT_TRUE(load.skip_properties());
  EXPECT_EQ(load.simplex_property_ids_size(), 0);
  EXPECT_EQ(load.feature_id(), id);
  // The SRS of the cache request is passed on with the load, so the coordinates are asked for in
  // that system.
  EXPECT_EQ(load.srs().srs_id(), 4326);

  // A textured glTF entry embeds the texture fetched beside it.
  server_.server().downloads().put_texture(static_cast<std::uint64_t>(id), {"rock.png", small_png()});
  kyr_testing::TempDir textured;
  const Bytes textured_dir = enc(textured.path().string()),
              gltf = enc(std::vector<kyr_writers::WriterOptionsAbi>{wo::Gltf{}});
  const auto embedded =
      FEATURE_CALL(write_feature_for_webcache, full_, ARG(textured_dir), ARG(srs_arg), ARG(fid), ARG(no_maps), ARG(gltf));
  ASSERT_TRUE(embedded.ok()) << embedded.message();
  EXPECT_EQ(kyr_testing::read_file(textured / "rock.png"), small_png());
  // The name of the .glb is left open: any file with that extension containing the image's media
  // type will do.
  bool embeds = false;
  for (const auto& entry : fs::directory_iterator(textured.path()))
    if (entry.path().extension() == ".glb" &&
        kyr_testing::read_file(entry.path()).find("\"image/png\"") != std::string::npos)
      embeds = true;
  EXPECT_TRUE(embeds);

  // A colour map that cannot be fetched ends the call before anything is written.
  kyr_testing::TempDir nothing;
  const Bytes other = enc(nothing.path().string()), maps = enc(std::vector<std::int64_t>{7});
  const auto failed =
      FEATURE_CALL(write_feature_for_webcache, full_, ARG(other), ARG(srs_arg), ARG(fid), ARG(maps), ARG(options));
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(fs::is_empty(nothing.path()));
}

} // namespace
