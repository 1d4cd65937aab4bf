// Shapefiles for the section tools: made here with ogr2ogr from GeoJSON, read back as simple
// feature lines with their titles, SRS and the findings of the line checks.
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/shapefile_parser.h"

#include <kyr_testing/checkers.hpp>
#include <kyr_testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using KYR::Geometry::LinestringErrorCheckHasBackroutingSegments;
using KYR::Geometry::LinestringErrorCheckHasIdenticalVertices;
using KYR::Geometry::LinestringErrorChecks;
using KYR::Geometry::Point3;
using KYR::Parsers::ShapeFileParser;

// Four records: a line with a repeated vertex, a 2D line that turns back, a line of two parts
// without a title and a record without geometry.
constexpr const char* kLines = R"({"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"title": "North", "depth": 5, "remark": "a"},
  "geometry": {"type": "LineString", "coordinates": [[0, 0, 5], [100, 0, 5], [100, 0, 5], [200, 50, 5]]}},
 {"type": "Feature", "properties": {"title": "South", "depth": 7, "remark": "b"},
  "geometry": {"type": "LineString", "coordinates": [[0, 0], [100, 0], [50, 0]]}},
 {"type": "Feature", "properties": {"title": null, "depth": 1, "remark": "c"},
  "geometry": {"type": "MultiLineString", "coordinates": [[[0, 0, 1.5], [10, 0, 1.5]], [[20, 0, 2], [30, 0, 2]]]}},
 {"type": "Feature", "properties": {"title": "Empty", "depth": 0, "remark": "d"}, "geometry": null}
]})";

// Writes kLines as GeoJSON into the folder and lets ogr2ogr turn it into a shapefile. The GeoJSON
// and the attribute table lines.dbf stay beside the returned lines.shp, and the tests use both. A
// failed run is recorded by EXPECT_TRUE with the program's output, but does not stop the test.
fs::path makeShapefile(const fs::path& dir, bool withSrs) {
    const fs::path json = dir / "lines.geojson";
    // The temporary stream ends with this statement, which flushes and closes the file before
    // ogr2ogr reads it.
    std::ofstream(json) << kLines;
    const fs::path shp = dir / "lines.shp";
    // Lines with z (a forced multi-line type would lose the z of multi-part lines).
    std::vector<std::string> args = {"-f", "ESRI Shapefile", "-nlt", "LINESTRING25D"};
    // -a_srs only assigns the SRS and transforms nothing, so the shapefile holds the same numbers
    // as kLines and the tests can compare them as text.
    if (withSrs) args.insert(args.end(), {"-a_srs", "EPSG:25832"});
    args.insert(args.end(), {shp.string(), json.string()});
    const auto run = kyr_testing::run_program("ogr2ogr", args);
    EXPECT_TRUE(run.ok()) << run.output;
    // GeoJSON always has an SRS: a shapefile without one has no ".prj".
    if (!withSrs) fs::remove(dir / "lines.prj");
    return shp;
}

LinestringErrorChecks sectionChecks() {
    // With true every finding of a check is reported, not just its first. The checks are made with
    // new and handed over to the list; nothing here deletes them.
    LinestringErrorChecks checks(true);
    checks.addCheck(new LinestringErrorCheckHasIdenticalVertices);
    checks.addCheck(new LinestringErrorCheckHasBackroutingSegments);
    return checks;
}

TEST(ShapeFileParserTest, LinesTitlesSrsAndIssues) {
    kyr_testing::TempDir dir;
    const fs::path shp = makeShapefile(dir.path(), true);
    // The attribute table's name opens the same shapefile.
    const ShapeFileParser parser((dir.path() / "lines.dbf").string());
    EXPECT_EQ(parser.getFileInfo().shapeType, 13);  // lines with z
    // The record without geometry counts here, although only three lines come out of the
    // conversion below.
    EXPECT_EQ(parser.getFileInfo().numberOfGeometries, 4);
    // The attribute "depth" holds integers and is therefore not among the text attributes.
    EXPECT_EQ(parser.listStringPropertyNames(), (std::vector<std::string>{"title", "remark"}));
    ASSERT_TRUE(parser.hasSrsDefinition());
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(parser.getSrsDefinition().rfind("PROJCS[", 0), 0u) << parser.getSrsDefinition();
    EXPECT_NE(parser.getSrsDefinition().find("UTM_Zone_32N"), std::string::npos) << parser.getSrsDefinition();

    std::vector<std::string> geometries, titles, issues;
    std::string text;
    KYR::Geometry::getAsSfsLinestrings(geometries, titles, text, issues, parser, "title", sectionChecks());
    // The checks report but do not repair: North keeps its repeated vertex. South was given
    // without z and gets 0, and the two parts of the third record stay apart inside one
    // multilinestring.
    EXPECT_EQ(geometries, (std::vector<std::string>{
                              "multilinestring z ((0 0 5, 100 0 5, 100 0 5, 200 50 5))",
                              "multilinestring z ((0 0 0, 100 0 0, 50 0 0))",
                              "multilinestring z ((0 0 1.5, 10 0 1.5), (20 0 2, 30 0 2))",
                          }));
    // Titles run parallel to the geometries: a null title gives an empty text, and the record that
    // is left out adds no title either.
    EXPECT_EQ(titles, (std::vector<std::string>{"North", "South", ""}));
    EXPECT_EQ(issues, (std::vector<std::string>{
                          "Line 1 (North): vertices 2 and 3 are at the same position",
                          "Line 2 (South): segment 2 turns back on segment 1",
                          "Line 4 (Empty): no geometry, left out",
                      }));
    EXPECT_EQ(text, parser.getSrsDefinition());

    // Without a title attribute no titles are made; appending keeps what the lists held.
    std::vector<std::string> more = {"earlier"}, noTitles;
    // The lists are appended to, so the findings of the first call must go before the exact
    // comparison below.
    issues.clear();
    KYR::Geometry::getAsSfsLinestrings(more, noTitles, text, issues, parser, "", LinestringErrorChecks(true));
    // One earlier entry and the three records with geometry make four.
    EXPECT_EQ(more.size(), 4u);
    EXPECT_EQ(more.front(), "earlier");
    EXPECT_TRUE(noTitles.empty());
    // The list of checks is empty here, so the note on the missing geometry comes from the
    // conversion itself. Without a title attribute it names the line by number alone.
    EXPECT_EQ(issues, std::vector<std::string>{"Line 4: no geometry, left out"});

    // Only text attributes can give titles.
    for (const std::string attribute : {"depth", "missing"}) {
        // "depth" exists but holds numbers, "missing" is no attribute at all; both are refused in
        // the same way.
        EXPECT_THROW(KYR::Geometry::getAsSfsLinestrings(more, noTitles, text, issues, parser, attribute,
                                                        LinestringErrorChecks(true)),
                     KYR::exceptions::KYRInvalidArgument)
            << attribute;
    }
    (void)shp;
}

TEST(ShapeFileParserTest, FileWithoutSrsAndFilesThatAreNoShapefiles) {
    kyr_testing::TempDir dir;
    const fs::path shp = makeShapefile(dir.path(), false);
    const ShapeFileParser parser(shp.string());
    EXPECT_FALSE(parser.hasSrsDefinition());
    EXPECT_EQ(parser.getSrsDefinition(), "");

    EXPECT_THROW(ShapeFileParser((dir.path() / "missing.shp").string()), KYR::exceptions::FileNotExists);
    // This file exists, left there by makeShapefile, so the exception differs from that of a
    // missing file.
    EXPECT_THROW(ShapeFileParser((dir.path() / "lines.geojson").string()), KYR::exceptions::FileOpenProblem);
    // 120 bytes are more than the 100 bytes of a shapefile header, so the content has to be
    // refused here; the two bytes of the next file are too short for any header.
    std::ofstream(dir.path() / "junk.shp") << std::string(120, 'x');
    EXPECT_THROW(ShapeFileParser((dir.path() / "junk.shp").string()), KYR::exceptions::FileOpenProblem);
    std::ofstream(dir.path() / "short.shp") << "ab";
    EXPECT_THROW(ShapeFileParser((dir.path() / "short.shp").string()), KYR::exceptions::FileOpenProblem);
}

TEST(LinestringChecksTest, FindingsPerCheck) {
    struct Case {
        const char* what;
        std::vector<Point3> line;
        bool reportAll;
        std::vector<std::string> findings;
    };
    // In the zigzag the x values 0, 2, 2, 1, 3 give segments of +2, 0, -1 and +2. Segment 2 has no
    // length, so segment 3 is compared with segment 1, and segment 4 with segment 3.
    const std::vector<Case> cases = {
        {"straight", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, {}},
        {"right angle is no turn back", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true, {}},
        {"same map position, other depth", {{0, 0, 0}, {0, 0, 9}, {1, 0, 0}}, true,
         {"vertices 1 and 2 are at the same position"}},
        // The repeated vertex has no direction: the turn is measured against the segment before it.
        {"zigzag", {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}}, true,
         {"vertices 2 and 3 are at the same position", "segment 3 turns back on segment 1",
          "segment 4 turns back on segment 3"}},
        {"first finding of each check only", {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}}, false,
         {"vertices 2 and 3 are at the same position", "segment 3 turns back on segment 1"}},
        {"single vertex", {{5, 5, 5}}, true, {}},
        {"empty", {}, true, {}},
    };
    for (const auto& c : cases) {
        // Without reportAll the limit holds for each check, not for the whole list: the zigzag
        // still gives one finding of each kind and loses only the one on segment 4.
        LinestringErrorChecks checks(c.reportAll);
        checks.addCheck(new LinestringErrorCheckHasIdenticalVertices);
        checks.addCheck(new LinestringErrorCheckHasBackroutingSegments);
        // A null check must be ignored: the expected findings are those of the two real checks
        // alone.
        checks.addCheck(nullptr);
        EXPECT_EQ(checks.check(c.line), c.findings) << c.what;
    }
}

}  // namespace
