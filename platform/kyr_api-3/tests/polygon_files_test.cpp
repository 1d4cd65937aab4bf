// Selection polygons read from files of this computer: the first line of a GOCAD PLine, the first
// line of a shapefile (made with ogr2ogr), and the refusals of unusable files.
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/polygon_files.h"

#include <kyr_testing/checkers.hpp>
#include <kyr_testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using KYR::Geometry::Point3;

// Describes a file in the given folder with SRS 7 attached. The number serves as a mark: a test
// can see whether the reader hands the SRS of its request on to the polygon.
GeometryFile fileIn(const fs::path& dir, const std::string& name, RequestFormats format) {
    return GeometryFile(dir.string(), name, format, KYR::Geometry::SRS::FromKYRSRSID(7));
}

// The first ILINE has four vertices, and the fourth repeats the first, so three corners remain.
// The second ILINE must leave no trace, the indented VRTX must still be read, and the 3.5 after
// the PVRTX coordinates is a property value that must not end up in the point.
TEST(PolygonFilesTest, TheFirstLineOfAPLineWithoutItsClosingCorner) {
    kyr_testing::TempDir dir;
    std::ofstream(dir.path() / "area.pl") << "GOCAD PLine 1\nHEADER {\nname:area\n}\n"
                                             "PROPERTIES depth\nILINE\nVRTX 1 0 0 5\nPVRTX 2 10 0 5 3.5\n"
                                             "  VRTX 3 10 10 5\nVRTX 4 0 0 5\nSEG 1 2\nSEG 2 3\n"
                                             "ILINE\nVRTX 5 100 100 0\nVRTX 6 200 100 0\nVRTX 7 200 200 0\nEND\n";
    const auto polygon = ReadPolygonFile(fileIn(dir.path(), "area.pl", RequestFormats::GOCAD));
    EXPECT_EQ(polygon.vertices, (std::vector<Point3>{{0, 0, 5}, {10, 0, 5}, {10, 10, 5}}));
    ASSERT_TRUE(polygon.srs);
    EXPECT_EQ(polygon.srs->id, 7);
}

TEST(PolygonFilesTest, TheFirstLineOfAShapefile) {
    kyr_testing::TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ogr2ogr opens it. The first feature has no geometry and must be passed over; the
    // first real line is a closed ring of four points, which gives three corners.
    std::ofstream(dir.path() / "area.geojson")
        << R"({"type": "FeatureCollection", "features": [)"
        << R"({"type": "Feature", "properties": {}, "geometry": null},)"
        << R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [4, 0], [4, 4], [0, 0]]}},)"
        << R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[9, 9], [8, 8], [7, 9]]}}]})";
    const auto run = kyr_testing::run_program(
        "ogr2ogr", {"-f", "ESRI Shapefile", (dir.path() / "area.shp").string(), (dir.path() / "area.geojson").string()});
    // Without the converted shapefile the checks below mean nothing, so the test ends here and
    // shows what ogr2ogr printed.
    ASSERT_TRUE(run.ok()) << run.output;
    const auto polygon = ReadPolygonFile(fileIn(dir.path(), "area.shp", RequestFormats::SHAPEFILE));
    // An ASSERT, because the next lines index into the vertices.
    ASSERT_EQ(polygon.vertices.size(), 3u);
    EXPECT_EQ(polygon.vertices[1].x, 4);
    EXPECT_EQ(polygon.vertices[2].y, 4);
}

TEST(PolygonFilesTest, UnusableFilesAreRefusedWithTheirCause) {
    kyr_testing::TempDir dir;
    // Three vertices, but the third equals the first; two are left after it is dropped, too few
    // for a polygon.
    std::ofstream(dir.path() / "short.pl") << "GOCAD PLine 1\nILINE\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 0 0\nEND\n";
    std::ofstream(dir.path() / "broken.pl") << "GOCAD PLine 1\nILINE\nVRTX 1 0 zero 0\nEND\n";
    std::ofstream(dir.path() / "area.ts") << "GOCAD TSurf 1\n";
    EXPECT_THROW(ReadPolygonFile(fileIn(dir.path(), "missing.pl", RequestFormats::GOCAD)), ex::FileNotExists);
    EXPECT_THROW(ReadPolygonFile(fileIn(dir.path(), "short.pl", RequestFormats::GOCAD)), ex::KYRInvalidArgument)
        << "two corners once the closing one is dropped";
    EXPECT_THROW(ReadPolygonFile(fileIn(dir.path(), "broken.pl", RequestFormats::GOCAD)), ex::KYRInvalidArgument);
    // The file exists, so the refusal has to be about its format and not FileNotExists.
    EXPECT_THROW(ReadPolygonFile(fileIn(dir.path(), "area.ts", RequestFormats::OBJ)), ex::KYRInvalidArgument);
    // a folder named like the file is no file
    fs::create_directory(dir.path() / "folder.pl");
    EXPECT_THROW(ReadPolygonFile(fileIn(dir.path(), "folder.pl", RequestFormats::GOCAD)), ex::FileNotExists);
}

}  // namespace
