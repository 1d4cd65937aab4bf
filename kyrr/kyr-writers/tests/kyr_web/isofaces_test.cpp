// Coloured POP output (colour-by-property task) and the iso-face writer: colour bytes, file names
// per colouring, the iso-face index with its class keys in pairs, and refusals before writing.

#include "kyr_writers/kyr_web/isofaces.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "support/geometries.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace kg = kyr_geometry;
using json = nlohmann::ordered_json;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

// Pushes the values one by one into an empty Float64 column. The default alignment gives one value
// per vertex; the voxet test overrides it to give one per cell, so the number of values has to
// follow the alignment chosen.
kg::GeometryProperty f64(std::string name, const std::vector<double>& values,
                         kg::PropertyAlignment a = kg::PropertyAlignment::PointAligned) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
  return kg::GeometryProperty(std::move(name), a, std::move(v));
}

// Each entry pairs the text of a class value with its colour, and its position in the list becomes
// the quantum's number. The entry "1" in first place becomes {"1", colour, 0, "class 1"}. The
// Float64 value 1 in a property finds its colour through the text "1", not through that number.
kg::Colormap discrete(std::int64_t id, std::vector<std::pair<std::string, kg::ColorNoAlpha>> entries) {
  std::vector<kg::ColormapQuantum> q;
  for (std::size_t i = 0; i < entries.size(); ++i)
    q.push_back({entries[i].first, entries[i].second, std::int64_t(i), "class " + entries[i].first});
  return kg::color::colormap_new(id, "facies", {0.0f, 0.0f, 0.0f}, "*", 0, false, std::move(q));
}

// Records a missing file with ADD_FAILURE, because the ASSERT macros return void and cannot be
// used in a function that returns a value. Parsing into ordered_json keeps the keys in file order,
// which the key order checks rely on.
json json_of(const MemoryWriter& w, std::string_view name) {
  const auto* b = w.content(name);
  if (b == nullptr) {
    ADD_FAILURE() << "no file " << name;
    return {};
  }
  return json::parse(std::string(b->begin(), b->end()));
}

TEST(ColourBytes, TruncatedAndClamped) {
  struct Case {
    float v;
    std::uint8_t byte;
  };
  for (const auto& c : std::vector<Case>{{0.9999f, 254}, {1.0f, 255}, {0.5f, 127}, {-0.2f, 0}, {1.5f, 255},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}}) {
    SCOPED_TRACE(c.v);
    // The first component of the colour is alpha, held at 1.0 here and left out of the result, so
    // index 0 is red and carries the tested value.
    EXPECT_EQ(colour_rgb8(kg::Color{1.0f, c.v, c.v, c.v})[0], c.byte);
  }
}

TEST(PopColoured, ColourMapOnlyAndElevationGrid) {
  // The channels 0.9999 and 0.5 are picked because they do not survive the trip through a byte
  // unchanged, so the stored floats show that the truncation took place.
  const auto map = discrete(7, {{"1", {0.9999f, 0.5f, 0.0f}}, {"2", {0.0f, 1.0f, 0.25f}}});
  kg::TriangleMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.primitives = {{{0, 1, 2}}};
  // Vertices 0 and 2 fall in class 1 and vertex 1 in class 2, so neighbouring entries of the
  // colour file differ.
  m.common.properties.push_back(f64("facies", {1, 2, 1}));
  {
    MemoryWriter w;
    auto r = write_popgeo_colored(w, kg::BufferedGeometry::tin(m), X3domOptions{}, map, "facies", std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    // Colours only, one file for all levels, no document.
    ASSERT_EQ(w.written_files().size(), 1u);
    const auto* b = w.content("0_colormap_7.bin");
    ASSERT_NE(b, nullptr);
    // Three vertices with three floats of four bytes each: 3 * 3 * 4 = 36.
    ASSERT_EQ(b->size(), 36u);
    std::array<float, 9> rgb{};
    std::memcpy(rgb.data(), b->data(), 36);
    // The stored float is the truncated byte divided by 255, not the colour of the map: 0.9999
    // becomes 254 and then 254/255. Index 4 is the green of vertex 1 (3 * 1 + 1), taken from class
    // 2.
    EXPECT_EQ(rgb[0], static_cast<float>(254 / 255.0));
    EXPECT_EQ(rgb[1], static_cast<float>(127 / 255.0));
    EXPECT_EQ(rgb[4], 1.0f);
  }
  {
    // A collection of two meshes is merged first: one colour file for its six vertices.
    kg::SubdividedGeometry both;
    both.common.name = "both";
    both.parts = {kg::BufferedGeometry::tin(m), kg::BufferedGeometry::tin(m)};
    MemoryWriter w;
    auto r = write_popgeo_colored(w, kg::BufferedGeometry::collection(std::move(both)), X3domOptions{}, map, "facies",
                                  std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(w.written_files().size(), 1u);
    const auto* b = w.content("0_colormap_7.bin");
    ASSERT_NE(b, nullptr);
    // Six vertices at 12 bytes each. The two meshes are identical, so 72 also shows that vertices
    // at equal positions are not folded together.
    EXPECT_EQ(b->size(), 72u);
  }
  {
    // A missing property fails before any file is written.
    MemoryWriter w;
    auto r = write_popgeo_colored(w, kg::BufferedGeometry::tin(m), X3domOptions{}, map, "porosity", std::nullopt);
    ASSERT_FALSE(r);
    // Looks for the text inside the message, so context added around it does not break the test.
    EXPECT_NE(r.error().display().find("Desired property was not found"), std::string::npos) << r.error().display();
    EXPECT_TRUE(w.written_files().empty());
  }
  {
    // An elevation grid: coloured vertices and the document named by suffix and map id.
    auto e = kyr_writers::testing_support::elevation_grid_2x2("G", {1.0, 2.0, 3.0, 4.0});
    // One class value for each of the four grid vertices, apart from the elevations passed above.
    e.common.properties.push_back(f64("facies", {1, 2, 2, 1}));
    MemoryWriter w;
    auto r = write_popgeo_colored(w, kg::BufferedGeometry::elevation_grid(e), X3domOptions{}, map, "facies",
                                  std::string("_hull"));
    ASSERT_TRUE(r) << r.error().display();
    // The first dereference opens the Result, the second the optional document name. The name is
    // "inline", the suffix "_hull", then "_7" for the map id.
    EXPECT_EQ(**r, "inline_hull_7.json");
    const json d = json_of(w, "inline_hull_7.json");
    EXPECT_EQ(d[0]["levels"][0]["src"], "0_colormap_7_0.bin");
    // A grid of 2 x 2 vertices has one cell, cut into two triangles, hence 2 * 3 = 6 indices.
    EXPECT_EQ(d[0]["totalIndexCount"], 6);
  }
}

// The corners span x 1 to 3, y 2 to 6 and a single z of 3. The centre (2, 4, 3) and the size (2,
// 4, 0) differ on each axis, so swapped axes would show in the checks on linePosition and
// lineSize.
kg::TriangleMesh face(std::string name, kg::AttributeList attributes) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = {{1, 2, 3}, {3, 2, 3}, {1, 6, 3}};
  m.primitives = {{{0, 1, 2}}};
  return m;
}

// Outlines the same three corners as face(), with a third segment closing the loop, so the surface
// and its lines share one bounding box.
kg::LineMesh cage(std::string name) {
  kg::LineMesh l;
  l.common.name = std::move(name);
  l.points = {{1, 2, 3}, {3, 2, 3}, {1, 6, 3}};
  l.primitives = {{{0, 1}}, {{1, 2}}, {{2, 0}}};
  return l;
}

TEST(Isofaces, SegmentsWithClassKeysInPairs) {
  // The attribute holds alpha first, then red, green and blue. Traced to the JSON: alpha 0.5 gives
  // 127, red 1.0 gives 255, green 0.5 gives 127, and blue -1.0 is clamped to 0.
  const auto colour = std::pair{ObjectAttributeKey::color(), ObjectAttributeValue::color({0.5f, 1.0f, 0.5f, -1.0f})};
  const auto custom = [](const char* k, ObjectAttributeValue v) { return std::pair{ObjectAttributeKey::custom(k), v}; };
  std::vector<IsofaceSegment> segments;
  MemoryWriter w;
  // Both bounds are numbers, so the pair is written. The class label has no class value beside it,
  // so "sand" must not appear as classLabel.
  ASSERT_TRUE(write_isoface_segment(segments,
                                    face("a", {colour, custom("class lower bound", ObjectAttributeValue::float64(1.0)),
                                               custom("class upper bound", ObjectAttributeValue::float64(2.5)),
                                               custom("class label", ObjectAttributeValue::string("sand"))}),
                                    cage("a_lines"), w));
  // The reverse case: the upper bound is text, which drops the valid lower bound 1.0 along with
  // it, while label and value are both present and are written.
  ASSERT_TRUE(write_isoface_segment(segments,
                                    face("b", {colour, custom("class lower bound", ObjectAttributeValue::float64(1.0)),
                                               custom("class upper bound", ObjectAttributeValue::string("x")),
                                               custom("class label", ObjectAttributeValue::string("shale")),
                                               custom("class value", ObjectAttributeValue::string("3"))}),
                                    cage("b_lines"), w));
  ASSERT_EQ(segments.size(), 2u);
  const json a = json::parse(kyr_helper::json_text(isoface_segment_json_serialize(segments[0])));
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  // Compares the whole key list, so a stray half of a pair, such as classLabel, fails here as well
  // as a change of order.
  EXPECT_EQ(keys, (std::vector<std::string>{"label", "color", "popFile", "classLowerBound", "classUpperBound",
                                            "lineCoords", "lineIndices", "linePosition", "lineSize"}));
  EXPECT_EQ(a["color"], json::parse(R"({"r":255,"g":127,"b":0,"a":127})"));
  EXPECT_EQ(a["linePosition"], json::parse("[2.0,4.0,3.0]"));
  // The flat z axis keeps its true size of 0 here, unlike the size in a POP chunk record, where a
  // flat axis is written as 1.
  EXPECT_EQ(a["lineSize"], json::parse("[2.0,4.0,0.0]"));
  ASSERT_EQ(a["popFile"].size(), 1u);
  // The level files take the name of the face as prefix, followed by chunk and level. Segments
  // sharing one writer therefore need different names to have different files.
  EXPECT_EQ(a["popFile"][0]["levels"][0]["src"], "a_0_0.bin");
  EXPECT_EQ(a["popFile"][0]["totalIndexCount"], 3);
  // Every named file exists.
  for (const auto& name : {a["lineCoords"], a["lineIndices"], a["popFile"][0]["levels"][15]["src"]})
    EXPECT_NE(w.content(name.get<std::string>()), nullptr) << name;
  // The chunk records go into the segment itself, so no separate POP document may appear.
  EXPECT_EQ(w.content("inline.json"), nullptr);

  const json b = json::parse(kyr_helper::json_text(isoface_segment_json_serialize(segments[1])));
  EXPECT_FALSE(b.contains("classLowerBound"));
  EXPECT_FALSE(b.contains("classUpperBound"));
  EXPECT_EQ(b["classLabel"], "shale");
  EXPECT_EQ(b["classValue"], "3");

  // A face without vertices sits at the origin with zero size; one without a colour fails.
  kg::TriangleMesh empty;
  // Has a colour but no points, so the refusal for a missing colour does not hide the case under
  // test. With no points there is no bounding box from which to take a centre.
  empty.common.name = "e";
  empty.common.attributes = {colour};
  ASSERT_TRUE(write_isoface_segment(segments, empty, cage("e_lines"), w));
  EXPECT_EQ(segments.back().line_position, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(segments.back().line_size, (std::array<double, 3>{0, 0, 0}));
  // A fresh writer is needed, since the first one already holds the files of the earlier segments
  // and could not show that nothing was written.
  MemoryWriter none;
  auto s = write_isoface_segment(segments, face("c", {}), cage("c_lines"), none);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Color not found for isoface.");
  EXPECT_TRUE(none.written_files().empty());
}

TEST(Isofaces, VoxetIndexNamesOnlyWrittenFiles) {
  // Two cells in two classes.
  auto vox = kg::regular_grid_new("vox", {f64("facies", {1, 2}, kg::PropertyAlignment::CellAligned)}, {}, {0, 0, 0},
                                  false, std::nullopt, std::nullopt, {{0, 0, 0}, {2, 1, 1}},
                                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // A negative id checks that the sign is carried unchanged into both the file name and the
  // colormapId number.
  const auto map = discrete(-3, {{"1", {1.0f, 0.0f, 0.0f}}, {"2", {0.0f, 0.0f, 1.0f}}});
  MemoryWriter w;
  auto s = write_sgrid_slices(w, kg::BufferedGeometry::voxet(vox), 42, map, "facies");
  ASSERT_TRUE(s) << s.error().display();
  const json d = json_of(w, "inline_isofaces_-3.json");
  EXPECT_EQ(d["colormapId"], -3);
  EXPECT_EQ(d["featureName"], "vox");
  EXPECT_EQ(d["featureId"], 42);
  EXPECT_EQ(d["propertyName"], "facies");
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"colormapId", "featureName", "featureId", "propertyName", "segments"}));
  // Asks for at least one segment per class without fixing the exact number, which depends on how
  // the faces are built.
  ASSERT_GE(d["segments"].size(), 2u);
  // Follows each name in the index back to the writer. A level without triangles still has a file,
  // and an empty file is not a null pointer, so it passes.
  for (const auto& seg : d["segments"]) {
    EXPECT_NE(w.content(seg["lineCoords"].get<std::string>()), nullptr);
    EXPECT_NE(w.content(seg["lineIndices"].get<std::string>()), nullptr);
    for (const auto& chunk : seg["popFile"])
      for (const auto& level : chunk["levels"]) EXPECT_NE(w.content(level["src"].get<std::string>()), nullptr);
  }
  // Not a grid: refused before writing.
  MemoryWriter t;
  kg::TriangleMesh m;
  ASSERT_FALSE(write_sgrid_slices(t, kg::BufferedGeometry::tin(m), 1, map, "facies"));
  EXPECT_TRUE(t.written_files().empty());
}

} // namespace
} // namespace kyr_writers::kyr_web
