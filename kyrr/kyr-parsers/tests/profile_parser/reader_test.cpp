// The composite profile reader through the reader registry with files in memory (VTK files as
// position line and sub-features): construction from the options, the position-line checks, the
// placing of point sets and multilines from profile and map coordinates with their values, the
// order of the parts, nested profiles, and the same profile into memory and through both uploads.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/profile_parser/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::profile_parser {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;

// Builds small VTK files as text and reads them as a composite profile, then compares points,
// segments and values with results worked out by hand. The usual path is `options` for the
// settings, `files` for a cache keyed by file name, and `read_profile`, which makes the parser
// through the registry and always hands it `line.vtk` as the position line. Sub-feature files are
// found in the same cache under the names in their settings. The helpers after that take the
// resulting collection apart and expect a successful read. The last test reads one profile from a
// directory and from a cache and compares the uploads with the result in memory.
std::string vtk_points(const std::vector<Point>& pts, const std::vector<double>& values = {}) {
  std::string s = fmt::format("# vtk DataFile Version 3.0\npoints\nASCII\nDATASET POLYDATA\nPOINTS {} double\n", pts.size());
  for (const auto& p : pts) s += fmt::format("{} {} {}\n", p.x, p.y, p.z);
  if (!values.empty()) {
    // The count comes from the values, not from the points, so a caller has to pass one value per
    // point for a complete array.
    s += fmt::format("POINT_DATA {}\nSCALARS v double\n", values.size());
    for (double v : values) s += fmt::format("{}\n", v);
  }
  return s;
}

/// Poly data of lines: each line a list of point indices; optional point and cell values.
std::string vtk_lines(const std::vector<Point>& pts, const std::vector<std::vector<int>>& lines,
                      const std::vector<double>& point_values = {}, const std::vector<double>& cell_values = {}) {
  std::string s = vtk_points(pts);
  std::size_t size = 0;
  // VTK wants the total of integers in the LINES block: each line counts its indices plus the
  // leading length, so two lines of two points give 6.
  for (const auto& l : lines) size += l.size() + 1;
  s += fmt::format("LINES {} {}\n", lines.size(), size);
  for (const auto& l : lines) s += fmt::format("{} {}\n", l.size(), fmt::join(l, " "));
  // Cell data is written before point data. Tests that pass both rely on finding the cell array as
  // property 0 and the point array as property 1.
  if (!cell_values.empty()) s += fmt::format("CELL_DATA {}\nSCALARS c double\n{}\n", cell_values.size(), fmt::join(cell_values, " "));
  if (!point_values.empty())
    s += fmt::format("POINT_DATA {}\nSCALARS p double\n{}\n", point_values.size(), fmt::join(point_values, " "));
  return s;
}

// The position line: 100 east, then 50 north; length 150.
const std::string kLine = vtk_lines({{0, 0, 5}, {100, 0, 5}, {100, 50, 5}}, {{0, 1, 2}});

// With `Paper2d` the x of a file is a length along the line and its y a depth; `RealWorld3d` means
// map coordinates that are snapped onto the line. `nested` matters most for a composite format,
// where it holds the settings of the inner profile.
ProfileParserSetting setting(std::string kind, std::string file, CoordinateSpace space = CoordinateSpace::Paper2d,
                             FileFormat format = FileFormat::VTK, ReaderOptions nested = {}) {
  return ProfileParserSetting{std::move(kind), std::move(file), format, std::move(nested), space};
}

// Without a gating argument the parser falls back to scaling with a margin of 0.05.
ReaderOptions options(std::vector<ProfileParserSetting> settings, std::optional<ProfileGatingOption> gating = {}) {
  ReaderOptions o;
  o.model_name = "profile";
  o.geological_profile_subparser_settings = std::move(settings);
  o.geological_profile_gating = gating;
  return o;
}

ParserFileCache files(std::vector<std::pair<std::string, std::string>> named) {
  ParserFileCache cache;
  for (auto& [name, text] : named) cache.emplace(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  return cache;
}

Result<BufferedGeometry> read_profile(const ReaderOptions& o, const ParserFileCache& cache) {
  // A refusal while constructing the parser returns from here as the error of the read.
  KYR_TRY(auto parser, make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER, o));
  return parse_file_in_memory(*parser, cache, "line.vtk");
}

const std::vector<BufferedGeometry>& parts(const BufferedGeometry& g) {
  // Requires a collection, since the pointer is not tested. The reference points into `g`, which
  // has to outlive it.
  return g.get_if<kyr_geometry::SubdividedGeometry>()->parts;
}

// Reads property `k` as doubles. Each entry is dereferenced, so a column with absent values must
// be examined directly instead.
std::vector<double> values(const BufferedGeometry& part, std::size_t k) {
  std::vector<double> out;
  const auto& c = part.common().properties.at(k).values.as<kyr_geometry::PropertyValueType::Float64>();
  for (std::size_t i = 0; i < c.len(); ++i) out.push_back(*c.get_owned(i));
  return out;
}

// Gives the vertex index pairs of a line mesh; a point set would yield a null pointer here.
std::vector<std::vector<std::uint64_t>> segments(const BufferedGeometry& part) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& s : part.get_if<kyr_geometry::LineMesh>()->primitives) out.push_back({s.vertices[0], s.vertices[1]});
  return out;
}

// Serves both kinds of part a profile produces: a point set, or else a line mesh.
const std::vector<Point>& points(const BufferedGeometry& part) {
  if (const auto* ps = part.get_if<kyr_geometry::PointSet>()) return ps->points;
  return part.get_if<kyr_geometry::LineMesh>()->points;
}

TEST(CompositeProfile, ConstructionFromTheOptions) {
  ReaderOptions no_name = options({setting("Position Line", "x")});
  no_name.model_name.reset();
  // The settings hold only the kind "Position Line" while the options ask for "Axis", so the
  // lookup by kind fails.
  ReaderOptions other_kind = options({setting("Position Line", "x")});
  other_kind.geological_profile_position_line_subfeature_kind = "Axis";
  ReaderOptions deep = options({setting("Position Line", "x")});
  // Wraps the profile in one composite setting more than the limit allows. Each level has its own
  // position line and model name, so depth is the only thing left to refuse.
  for (std::size_t i = 0; i < kMaxProfileNesting + 1; ++i)
    deep = options({setting("Position Line", "x"), setting("Nested", "n", CoordinateSpace::RealWorld3d,
                                                               FileFormat::COMPOSITE_PROFILE_PARSER, deep)});
  struct Case {
    const char* label;
    ReaderOptions o;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no model name", no_name, "No model name set"},
      {"no settings", options({}), "No parser setup for the position line kind `Position Line` found"},
      {"another position-line kind", other_kind, "No parser setup for the position line kind `Axis` found"},
      {"profiles nested too deep", deep, "Composite profile settings nest composite profiles deeper than 8 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // These refusals come from construction alone: no file or cache is involved yet.
    auto p = make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER, c.o);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), c.message);
  }
  // Only the model name and the position line: the defaults.
  auto p = make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER, options({setting("Position Line", "x")}));
  ASSERT_TRUE(p) << p.error().full();
  // The cast to a reference throws if the registry hands out another parser type, which fails the
  // test.
  const auto& s = dynamic_cast<const CompositeProfileParser&>(**p).settings();
  EXPECT_EQ(s.gating, ProfileGatingOption(gating::ScaleWithMargin{0.05}));
  EXPECT_EQ(s.position_line_kind, "Position Line");
  EXPECT_EQ(s.model_name, "profile");
  EXPECT_EQ(s.exaggeration, 1.0);
  EXPECT_EQ(s.position_line_idx, 0u);
  // Two settings of the position-line kind: neither becomes a sub-feature.
  auto twice = make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER,
                                options({setting("Position Line", "x"), setting("A", "a"), setting("Position Line", "y")}));
  ASSERT_TRUE(twice);
  // Of three settings only "A" remains a sub-feature.
  EXPECT_EQ(dynamic_cast<const CompositeProfileParser&>(**twice).subfeature_readers().size(), 1u);
}

TEST(CompositeProfile, TheCallersZAxisKindReachesEveryFileReader) {
  // Unknown is a state of its own and must arrive as unset, not as false.
  for (const std::optional<bool> temporal : {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
    SCOPED_TRACE(temporal ? (*temporal ? "temporal" : "spatial") : "unknown");
    ReaderOptions own;
    // The setting is always given a value that differs from the caller's: the opposite if that is
    // known, true if it is unset. A value leaking through from the setting would therefore show in
    // all three passes.
    own.temporal_z_axis = temporal ? !*temporal : true; // the setting's own value does not count
    // GOCAD is chosen for both settings because its reader exposes the options it was built with.
    // Nothing is parsed, so the file names need not exist.
    ReaderOptions o = options({setting("Position Line", "x", CoordinateSpace::Paper2d, FileFormat::GOCAD, own),
                               setting("Horizon", "h.ts", CoordinateSpace::RealWorld3d, FileFormat::GOCAD, own)});
    o.temporal_z_axis = temporal;
    auto p = make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER, o);
    ASSERT_TRUE(p) << p.error().full();
    const auto& profile = dynamic_cast<const CompositeProfileParser&>(**p);
    EXPECT_EQ(dynamic_cast<const gocad::GocadFileParser&>(profile.position_line_reader()).options().temporal_z_axis,
              temporal);
    ASSERT_EQ(profile.subfeature_readers().size(), 1u);
    EXPECT_EQ(dynamic_cast<const gocad::GocadFileParser&>(*profile.subfeature_readers()[0].reader).options().temporal_z_axis,
              temporal);
  }
}

TEST(CompositeProfile, OnlyThePositionLine) {
  // The position-line setting's own file name is never opened.
  auto g = read_profile(options({setting("Position Line", "not-there.vtk")}), files({{"line.vtk", kLine}}));
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->tag(), GeometryTag::Collection);
  EXPECT_EQ(g->common().name, "profile");
  ASSERT_EQ(parts(*g).size(), 1u);
  const auto& line = parts(*g)[0];
  ASSERT_EQ(line.tag(), GeometryTag::MultiLine);
  // The vertices keep their plan position but get z 0 instead of the 5 in the file.
  EXPECT_EQ(points(line), (std::vector<Point>{{0, 0, 0}, {100, 0, 0}, {100, 50, 0}}));
  EXPECT_EQ(segments(line), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(line.common().properties.empty());
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(line.common().attributes, kyr_geometry::ObjectAttributeKey::subfeature_kind()),
            kyr_geometry::ObjectAttributeValue::string("Position Line"));
}

// A position line that the profile refuses is named with its file.
TEST(CompositeProfile, PositionLineRefusals) {
  ReaderOptions second = options({setting("Position Line", "x")});
  // The file holds a single line, so there is no part at this index.
  second.geological_profile_position_line_idx = 2;
  struct Case {
    const char* label;
    ReaderOptions o;
    std::string line;
    std::string message;
  };
  // Continuity follows the stored direction: the pair 3 to 2 touches vertex 2 but starts at 3, not
  // where the previous segment ended. In the last case (3, 4, 0) and (3, 4, 9) differ only in z,
  // which adds no length in plan.
  const std::vector<Case> cases = {
      {"no part at the index", second, kLine, "Did not receive 2 geometries in the position line file (line.vtk)"},
      {"a point set", options({setting("Position Line", "x")}), vtk_points({{0, 0, 0}, {1, 1, 1}}),
       "Expected a line as position line geometry (line.vtk)"},
      {"two lines", options({setting("Position Line", "x")}),
       vtk_lines({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1}, {2, 3}}), "Expect a single continuous position line (line.vtk)"},
      {"a line with a gap", options({setting("Position Line", "x")}),
       vtk_lines({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1}, {1, 2}, {3, 2}}),
       "Expect a single continuous position line (line.vtk)"},
      {"no segment", options({setting("Position Line", "x")}), vtk_lines({{0, 0, 0}}, {{0}}),
       "Expect a single continuous position line (line.vtk)"},
      {"a first segment without length", options({setting("Position Line", "x")}),
       vtk_lines({{3, 4, 0}, {3, 4, 9}, {5, 4, 0}}, {{0, 1, 2}}), "The first segment of the position line has no length (line.vtk)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read_profile(c.o, files({{"line.vtk", c.line}}));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.message);
  }
}

TEST(CompositeProfile, ProfilePointSetsAlongTheLine) {
  // x is the length along the line, y the depth; with Cutoff a point beyond the line is left out
  // with its value, and the exaggeration doubles every pushed z.
  ReaderOptions o = options({setting("Wells", "wells.vtk"), setting("Position Line", "x")}, gating::Cutoff{});
  // Applies to the depth after placing: -3 becomes -6.
  o.geological_profile_exaggeration = 2;
  auto g = read_profile(o, files({{"line.vtk", kLine},
                                  {"wells.vtk", vtk_points({{10, -3, 99}, {150, -4, 99}, {151, -5, 99}, {120, -6, 99}}, {1, 2, 3, 4})}}));
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 2u);
  const auto& wells = parts(*g)[0];
  ASSERT_EQ(wells.tag(), GeometryTag::PointSet);
  // The z of 99 in the file is ignored. 150 is exactly the end of the line and stays, 151 goes.
  // 120 is 100 east and then 20 north, with depth -6 doubled to -12.
  EXPECT_EQ(points(wells), (std::vector<Point>{{10, 0, -6}, {100, 50, -8}, {100, 20, -12}}));
  // The value 3 belonged to the dropped point. Points and values must be filtered together, or 4
  // would slide onto the wrong place.
  EXPECT_EQ(values(wells, 0), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(wells.common().attributes, kyr_geometry::ObjectAttributeKey::subfeature_kind()),
            kyr_geometry::ObjectAttributeValue::string("Wells"));
  EXPECT_EQ(parts(*g)[1].tag(), GeometryTag::MultiLine) << "the position line comes last";
}

// A sub-feature that the profile refuses is named with its file.
TEST(CompositeProfile, ASubfeatureRefusalNamesItsFile) {
  // The limit is 150 * 1.05 = 157.5. Unlike plain `Cutoff`, one point beyond it fails the whole
  // read, even though the first point is fine.
  auto g = read_profile(options({setting("Wells", "wells.vtk"), setting("Position Line", "x")}, gating::CutoffWithMargin{0.05}),
                        files({{"line.vtk", kLine}, {"wells.vtk", vtk_points({{10, -3, 0}, {200, -5, 0}})}}));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), "Point outside of tolerated line length (Max len = 157.5, point length = 200) (wells.vtk)");
}

TEST(CompositeProfile, AShortPropertyIsNotReadPastItsEnd) {
  // Three points, two values: the third point gets an absent value.
  const std::string text = vtk_points({{10, -1, 0}, {20, -2, 0}, {30, -3, 0}}) + "POINT_DATA 2\nSCALARS v double\n1 2\n";
  auto g = read_profile(options({setting("Wells", "w.vtk"), setting("Position Line", "x")}),
                        files({{"line.vtk", kLine}, {"w.vtk", text}}));
  ASSERT_TRUE(g) << g.error().full();
  const auto& c = parts(*g)[0].common().properties.at(0).values.as<kyr_geometry::PropertyValueType::Float64>();
  // The column is as long as the list of points, not as long as the array in the file.
  ASSERT_EQ(c.len(), 3u);
  EXPECT_EQ(c.get_owned(0), 1.0);
  EXPECT_EQ(c.get_owned(1), 2.0);
  EXPECT_FALSE(c.get_owned(2));
}

TEST(CompositeProfile, ProfileMultilinesRepeatTheValuesOfTheirVertices) {
  // P0 (90, 10), P1 (110, 20), P2 (120, 30): the line bends at 100 between P0 and P1.
  auto g = read_profile(options({setting("Horizon", "h.vtk"), setting("Position Line", "x")}, gating::AbsoluteScale{}),
                        files({{"line.vtk", kLine},
                               {"h.vtk", vtk_lines({{90, 10, 0}, {110, 20, 0}, {120, 30, 0}}, {{0, 1, 2}}, {1, 2, 3}, {7})}}));
  ASSERT_TRUE(g) << g.error().full();
  const auto& h = parts(*g)[0];
  ASSERT_EQ(h.tag(), GeometryTag::MultiLine);
  // The corner at 100 is halfway from 90 to 110, hence depth 15 between 10 and 20. Beyond it, 110
  // and 120 become 10 and 20 north.
  EXPECT_EQ(points(h), (std::vector<Point>{{90, 0, 10}, {100, 0, 15}, {100, 10, 20}, {100, 20, 30}}));
  EXPECT_EQ(segments(h), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}, {2, 3}}));
  // Properties: the cell array first (one value per polyline, spread over its two segments).
  ASSERT_EQ(h.common().properties.size(), 2u);
  // The polyline had two segments, but the added corner makes three, and each needs its own copy
  // of the cell value.
  EXPECT_EQ(values(h, 0), (std::vector<double>{7, 7, 7}));
  // The added corner repeats the value of P0, where its piece starts; nothing is interpolated to
  // 1.5.
  EXPECT_EQ(values(h, 1), (std::vector<double>{1, 1, 2, 3}));
}

TEST(CompositeProfile, MapMultilinesSnapOntoTheLine) {
  // The offsets of 0.1 are well within epsilon, 5 % of the 50 long leg or 2.5. The z values are
  // kept as they are, since map coordinates carry real heights.
  const std::vector<Point> pts = {{10, 0.1, 1}, {20, 0, 2}, {30, -0.1, 3}, {100, 10, 4}, {100, 20, 5}, {100.1, 30, 6}, {100, 40, 7}};
  auto g = read_profile(
      options({setting("Fault", "f.vtk", CoordinateSpace::RealWorld3d), setting("Position Line", "x")}, gating::Cutoff{}),
      files({{"line.vtk", kLine}, {"f.vtk", vtk_lines(pts, {{0, 1, 2}, {3, 4, 5, 6}}, {1, 2, 3, 4, 5, 6, 7}, {8, 9})}}));
  ASSERT_TRUE(g) << g.error().full();
  const auto& f = parts(*g)[0];
  EXPECT_EQ(points(f), (std::vector<Point>{{10, 0, 1}, {20, 0, 2}, {30, 0, 3}, {100, 10, 4}, {100, 20, 5}, {100, 30, 6}, {100, 40, 7}}));
  // Both polylines share one list of points, so the second starts at index 3. There must be no
  // segment from 2 to 3, which would join them.
  EXPECT_EQ(segments(f), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 6}}));
  // One value per segment: the first polyline yields two, the second three.
  EXPECT_EQ(values(f, 0), (std::vector<double>{8, 8, 9, 9, 9}));
  EXPECT_EQ(values(f, 1), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));

  // A repeated vertex is not pushed again, and no segment of length 0 is pushed; a point far from
  // the line is dropped under Cutoff and its neighbours are joined.
  auto r = read_profile(
      options({setting("Fault", "f.vtk", CoordinateSpace::RealWorld3d), setting("Position Line", "x")}, gating::Cutoff{}),
      files({{"line.vtk", kLine},
             {"f.vtk", vtk_lines({{10, 0, 1}, {10, 0, 1}, {20, 0, 2}, {25, 30, 9}, {30, 0, 3}}, {{0, 1, 2, 3, 4}}, {1, 2, 3, 4, 5},
                                 {6})}}));
  ASSERT_TRUE(r) << r.error().full();
  const auto& rf = parts(*r)[0];
  // The point at (25, 30) is 30 away from the nearer leg, far beyond 2.5, so (20, 0) is joined
  // directly to (30, 0).
  EXPECT_EQ(points(rf), (std::vector<Point>{{10, 0, 1}, {20, 0, 2}, {30, 0, 3}}));
  EXPECT_EQ(segments(rf), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}}));
  // The value 2 of the repeated vertex and 4 of the dropped one disappear with them. Where a
  // vertex is repeated, the first value stays.
  EXPECT_EQ(values(rf, 1), (std::vector<double>{1, 3, 5}));

  // Vertices stored out of line order, and a ring back to the first vertex: every pushed point
  // carries the value of the vertex it came from.
  auto ring = read_profile(
      options({setting("Fault", "f.vtk", CoordinateSpace::RealWorld3d), setting("Position Line", "x")}, gating::Cutoff{}),
      files({{"line.vtk", kLine}, {"f.vtk", vtk_lines({{30, 0, 3}, {10, 0, 1}, {20, 0, 2}}, {{1, 2, 0, 1}}, {30, 10, 20}, {5})}}));
  ASSERT_TRUE(ring) << ring.error().full();
  const auto& rr = parts(*ring)[0];
  // Only a vertex equal to the one just pushed is skipped. The ring returns to its first vertex
  // after two others, so that vertex is pushed a second time.
  EXPECT_EQ(points(rr), (std::vector<Point>{{10, 0, 1}, {20, 0, 2}, {30, 0, 3}, {10, 0, 1}}));
  // The file stores the values as 30, 10, 20 and the line visits vertices 1, 2, 0, 1. Taking
  // values by push order instead of by source vertex would give 30 first.
  EXPECT_EQ(values(rr, 1), (std::vector<double>{10, 20, 30, 10}));
  EXPECT_EQ(values(rr, 0), (std::vector<double>{5, 5, 5}));
}

TEST(CompositeProfile, PartsInSettingsOrderEmptyPartsSkippedOtherKindsRefused) {
  // One cache serves all reads of this test; a file matters only when a setting names it.
  const auto cache = files({{"line.vtk", kLine},
                            {"a.vtk", vtk_points({{1, 1, 0}})},
                            {"empty.vtk", vtk_points({})},
                            {"b.vtk", vtk_lines({{5, 1, 0}, {6, 2, 0}}, {{0, 1}})},
                            {"tin.vtk", "# vtk DataFile Version 3.0\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 3 float\n"
                                        "0 0 0 1 0 0 0 1 0\nCELLS 1 4\n3 0 1 2\nCELL_TYPES 1\n5\n"}});
  auto g = read_profile(options({setting("A", "a.vtk"), setting("Position Line", "x"), setting("E", "empty.vtk"),
                                 setting("B", "b.vtk")}),
                        cache);
  ASSERT_TRUE(g) << g.error().full();
  // Four settings give three parts: the file without points leaves no empty part behind, and the
  // position line moves from second place to the end.
  ASSERT_EQ(parts(*g).size(), 3u);
  const char* kinds[] = {"A", "B", "Position Line"};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(kyr_geometry::geometry_attribute_get(parts(*g)[i].common().attributes, kyr_geometry::ObjectAttributeKey::subfeature_kind()),
              kyr_geometry::ObjectAttributeValue::string(kinds[i]));
  // "A" could be read without trouble, yet the triangle in "T" makes the whole read fail; no
  // partial profile is returned.
  auto tin = read_profile(options({setting("A", "a.vtk"), setting("T", "tin.vtk"), setting("Position Line", "x")}), cache);
  ASSERT_FALSE(tin);
  EXPECT_EQ(tin.error().display(), "Got a unsupported geometry kind for profile subfeatures (tin.vtk)");
  auto missing = read_profile(options({setting("M", "missing.vtk"), setting("Position Line", "x")}), cache);
  EXPECT_FALSE(missing) << "no sub-feature is skipped on error";
}

TEST(CompositeProfile, NestedProfilesAreImportedLikeOtherFiles) {
  // The inner profile has its own gating and its own position line. The file name in the outer
  // setting supplies that line, in the same way `line.vtk` does for the outer profile.
  const ReaderOptions inner = options({setting("Position Line", "inner-line.vtk"), setting("A", "a.vtk")}, gating::Cutoff{});
  ReaderOptions outer = options({setting("Position Line", "x"), setting("Inner", "inner-line.vtk", CoordinateSpace::RealWorld3d,
                                                                       FileFormat::COMPOSITE_PROFILE_PARSER, inner)},
                                gating::Cutoff{});
  auto g = read_profile(outer, files({{"line.vtk", kLine},
                                      {"inner-line.vtk", vtk_lines({{0, 0, 0}, {100, 0, 0}}, {{0, 1}})},
                                      {"a.vtk", vtk_points({{50, -2, 0}})}}));
  ASSERT_TRUE(g) << g.error().full();
  // The inner profile's point set and its position line, then the outer position line.
  ASSERT_EQ(parts(*g).size(), 3u);
  EXPECT_EQ(parts(*g)[0].tag(), GeometryTag::PointSet);
  // The inner profile places (50, -2) at (50, 0, -2). That already lies on the east leg of the
  // outer line, so treating it as map coordinates changes nothing.
  EXPECT_EQ(points(parts(*g)[0]), (std::vector<Point>{{50, 0, -2}}));
  EXPECT_EQ(parts(*g)[1].tag(), GeometryTag::MultiLine);
  // The inner position line carried the kind "Position Line" at first; the outer setting replaces
  // it, so lookups by kind find just one position line here.
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(parts(*g)[1].common().attributes, kyr_geometry::ObjectAttributeKey::subfeature_kind()),
            kyr_geometry::ObjectAttributeValue::string("Inner"));
}

// Typed by the feature stream, so creating and updating go through the same comparison. The upload
// fixture is a second base next to the GoogleTest one and is handed on as `*this`.
template <typename S>
class CompositeProfileUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(CompositeProfileUpload, FeatureStreams);

TYPED_TEST(CompositeProfileUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  // Kept as one list so that the directory and the cache hold the same text. The horizon crosses
  // the bend at 100, which brings an added vertex and repeated values into the upload as well.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"line.vtk", kLine},
      {"wells.vtk", vtk_points({{10, -3, 0}, {120, -6, 0}}, {1, 2})},
      {"h.vtk", vtk_lines({{90, 10, 0}, {110, 20, 0}, {120, 30, 0}}, {{0, 1, 2}}, {1, 2, 3}, {7})}};
  // Must stay alive until the loop ends, because the directory source reads from its path.
  kyr_testing::TempDir dir("profile-upload");
  for (const auto& [name, text] : named) kyr_testing::write_file(dir / name, text);
  auto parser = make_file_parser(FileFormat::COMPOSITE_PROFILE_PARSER,
                                 options({setting("Wells", "wells.vtk"), setting("Horizon", "h.vtk"), setting("Position Line", "x")}));
  ASSERT_TRUE(parser) << parser.error().full();
  // The order matters for the trace below, which takes variant index 0 as the directory. `files`
  // receives a copy, so `named` remains intact.
  const FileSource sources[] = {InputDirectory{dir.path()}, files(named)};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    // The same parser reads both sources one after the other, so a read must not leave state in it
    // that alters the next.
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, **parser, source, "line.vtk");
  }
}

} // namespace
} // namespace kyr_parsers::profile_parser
