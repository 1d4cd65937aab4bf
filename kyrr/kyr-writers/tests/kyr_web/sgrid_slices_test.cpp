// The s-grid web output: hull POP files, slice arrays numbered on across rounds, the slice index
// and the iso-face index side by side, each naming only written files; refusals.

#include "kyr_writers/kyr_web/sgrid_slices.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/sgrid.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace kg = kyr_geometry;
using json = nlohmann::ordered_json;

// Builds a grid of nu x nv x nw nodes with node (u, v, w) at the point (u, v, w), so each cell is
// a unit cube and the sizes checked below equal cell counts. cell_values needs one value per cell,
// (nu-1)(nv-1)(nw-1) in all, with w running slowest.
kg::SGrid sgrid(std::int64_t nu, std::int64_t nv, std::int64_t nw, std::vector<double> cell_values) {
  kg::GeometryCommon common;
  common.name = "grid";
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : cell_values) v.as<kg::PropertyValueType::Float64>().push(x);
  common.properties.emplace_back("facies", kg::PropertyAlignment::CellAligned, std::move(v));
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {nu, nv, nw}}, {}, std::nullopt, false, {}, {},
                         kg::SGRID_CELL_PROPERTIES);
  // ASSERT macros need a function returning void, so a refused grid is reported by throwing, which
  // ends the calling test.
  if (!g) throw std::runtime_error(g.error().display());
  for (std::int64_t w = 0; w < nw; ++w)
    for (std::int64_t v2 = 0; v2 < nv; ++v2)
      for (std::int64_t u = 0; u < nu; ++u) g->push_point({double(u), double(v2), double(w)});
  return std::move(*g);
}

// The quanta "1" and "2" are the classes of the cell values 1.0 and 2.0. The id 7 returns in the
// output names, as in inline_7.json.
kg::Colormap facies_map() {
  std::vector<kg::ColormapQuantum> q{{"1", {1.0f, 0.0f, 0.0f}, 0, "sand"}, {"2", {0.0f, 0.5f, 1.0f}, 1, "shale"}};
  return kg::color::colormap_new(7, "facies", {0.0f, 0.0f, 0.0f}, "*", 0, false, std::move(q));
}

json json_of(const MemoryWriter& w, std::string_view name) {
  const auto* b = w.content(name);
  if (b == nullptr) {
    // A missing file is recorded as a failure and a null JSON value returned, because ASSERT
    // cannot be used in a function with a result.
    ADD_FAILURE() << "no file " << name;
    return {};
  }
  return json::parse(std::string(b->begin(), b->end()));
}

TEST(SGridWebSlices, HullSlicesAndIsofaces) {
  // 3 x 3 x 4 nodes: 2 x 2 x 3 cells, two classes by layer.
  std::vector<double> values;
  // Gives 1,1,1,1, 2,2,2,2, 1,1,1,1. The middle layer is the second class, hence the two iso-face
  // segments expected below.
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 4; ++i) values.push_back(w == 1 ? 2.0 : 1.0);
  struct Case {
    const char* what;
    kyr_algorithms::FreeMemoryFn free;
  };
  // No free memory: the smallest rounds, so slice numbers must run on across rounds.
  const std::vector<Case> cases{{"small rounds", [] { return std::uint64_t{0}; }},
                                {"one round", [] { return std::uint64_t{1} << 34; }}};
  // Both cases run the same checks, since the index must not depend on how many slices fit into
  // one round.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    MemoryWriter w;
    auto s = write_sgrid_slices_web(w, kg::BufferedGeometry::sgrid(sgrid(3, 3, 4, values)), facies_map(), "facies",
                                    99, 0.75f, cs.free);
    ASSERT_TRUE(s) << s.error().display();
    std::set<std::string> files;
    for (const auto& p : w.written_files()) files.insert(p.string());
    // Either spelling of the colour file name is accepted; the sum is zero only if neither was
    // written.
    EXPECT_TRUE(files.count("00_colormap_7.bin") + files.count("0_colormap_7.bin")) << "hull colours";

    const json d = json_of(w, "inline_7.json");
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // ordered_json keeps keys in file order, so this compares the written order and not a sorted
    // one.
    EXPECT_EQ(keys, (std::vector<std::string>{"slicesX", "slicesY", "slicesZ", "colormapId"}));
    EXPECT_EQ(d["colormapId"], 7);
    // Slices follow layers of cells, not nodes: 4 nodes along z give 3 slices, 3 nodes along x and
    // y give 2 each.
    EXPECT_EQ(d["slicesZ"].size(), 3u);
    EXPECT_EQ(d["slicesY"].size(), 2u);
    EXPECT_EQ(d["slicesX"].size(), 2u);
    for (const char* stack : {"slicesX", "slicesY", "slicesZ"})
      for (const auto& e : d[stack])
        for (const char* k : {"indices", "coords", "normals", "colors", "lineCoords", "lineIndices"})
          EXPECT_TRUE(files.count(e[k].get<std::string>())) << stack << " " << k << " " << e[k];
    // The number in the name is the slice's place in the whole stack. A count that restarted with
    // a round would repeat xy_0 here.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d["slicesZ"][k]["coords"], fmt::format("xy_{}_facies_7_coord.bin", k));
    EXPECT_EQ(d["slicesX"][1]["colors"], "yz_1_facies_7_colors.bin");
    // The first x-y slice is the first cell layer: 2 x 2 cells, one cell thick, centred on it.
    EXPECT_EQ(d["slicesZ"][0]["size"], json::parse("[2.0,2.0,1.0]"));
    // The first layer spans 0 to 2 in x and y and 0 to 1 in z, so its middle is (1, 1, 0.5).
    EXPECT_EQ(d["slicesZ"][0]["position"], json::parse("[1.0,1.0,0.5]"));

    const json iso = json_of(w, "inline_isofaces_7.json");
    EXPECT_EQ(iso["featureId"], 99);
    EXPECT_EQ(iso["featureName"], "grid");
    ASSERT_EQ(iso["segments"].size(), 2u);
    // The iso-face index nests segments, chunks and levels; only the innermost entries name files.
    for (const auto& seg : iso["segments"])
      for (const auto& chunk : seg["popFile"])
        for (const auto& level : chunk["levels"]) EXPECT_TRUE(files.count(level["src"].get<std::string>()));
  }
}

TEST(SGridWebSlices, Refusals) {
  MemoryWriter w;
  kg::PointSet ps;
  ps.points = {{0, 0, 0}};
  auto s = write_sgrid_slices_web(w, kg::BufferedGeometry::point_set(ps), facies_map(), "facies", 1, 0.75f);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "SGridSliceWriter given a non-SGrid.");
  // The wrong kind of geometry is refused before anything is opened, so the target holds no file
  // at all.
  EXPECT_TRUE(w.written_files().empty());
  // A property the grid does not have fails before the hull is written.
  MemoryWriter m;
  auto missing = write_sgrid_slices_web(m, kg::BufferedGeometry::sgrid(sgrid(2, 2, 2, {1.0})), facies_map(),
                                        "porosity", 1, 0.75f);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("Desired property was not found"), std::string::npos)
      << missing.error().display();
  EXPECT_TRUE(m.written_files().empty());
}

/// A source whose download breaks off.
class BrokenSource final : public kg::GeometrySource {
public:
  kg::GeometryTag tag() const override { return kg::GeometryTag::SGrid; }
  std::string name() const override { return "grid"; }
  // Both ways of fetching the grid fail with the same text, so the test holds whichever one the
  // writer uses. The property list succeeds, which leaves the download as the only source of the
  // error.
  Result<std::optional<kg::BufferedGeometry>> next_part() override { return kyr_helper::fail_message("stream reset"); }
  Result<kg::BufferedGeometry> load() override { return kyr_helper::fail_message("stream reset"); }
  Result<std::vector<kg::PropertyDescriptor>> properties() override { return std::vector<kg::PropertyDescriptor>{}; }
};

TEST(SGridWebSlices, WriterOverAGeometrySource) {
  const std::vector<double> values(2 * 2 * 2, 1.0);
  // The grid held directly, and the same grid as the one part of a collection, give the same files.
  MemoryWriter direct;
  ASSERT_TRUE(write_sgrid_slices_web(direct, kg::BufferedGeometry::sgrid(sgrid(3, 3, 3, values)), facies_map(),
                                     "facies", 5, 0.75f));
  kg::SubdividedGeometry collection;
  collection.common.name = "wrapped";
  collection.parts.push_back(kg::BufferedGeometry::sgrid(sgrid(3, 3, 3, values)));
  kg::InMemorySource wrapped(kg::BufferedGeometry::collection(std::move(collection)));
  MemoryWriter through;
  auto s = sgrid_slice_writer_write(through, wrapped, facies_map(), "facies", 5, 0.75f);
  ASSERT_TRUE(s) << s.error().display();
  // Moves both writers out, so neither can be used afterwards. The equality also shows that the
  // collection's own name "wrapped" leaves no trace in the files.
  EXPECT_EQ(memory_writer_into_files(std::move(through)), memory_writer_into_files(std::move(direct)));

  struct Refusal {
    const char* what;
    std::unique_ptr<kg::GeometrySource> source;
    std::string message;
  };
  kg::PointSet ps;
  ps.points = {{0, 0, 0}};
  std::vector<Refusal> refusals;
  refusals.push_back({"broken download", std::make_unique<BrokenSource>(), "stream reset"});
  refusals.push_back({"empty collection",
                      std::make_unique<kg::InMemorySource>(kg::BufferedGeometry::collection({})),
                      "The collection is empty."});
  refusals.push_back({"point set", std::make_unique<kg::InMemorySource>(kg::BufferedGeometry::point_set(ps)),
                      "SGridSliceWriter given a non-SGrid."});
  for (auto& r : refusals) {
    SCOPED_TRACE(r.what);
    MemoryWriter w;
    auto f = sgrid_slice_writer_write(w, *r.source, facies_map(), "facies", 5, 0.75f);
    ASSERT_FALSE(f);
    // rfind from position 0 is a prefix test: it gives 0 if the text starts with the message and
    // npos otherwise.
    EXPECT_EQ(f.error().display().rfind(r.message, 0), 0u) << f.error().display();
    EXPECT_TRUE(w.written_files().empty());
  }
}

} // namespace
} // namespace kyr_writers::kyr_web
