#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/section_cuts.h"

#include <kyr_testing/temp_dir.hpp>

#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

FeatureCut cutOf(Id id, std::string name, std::vector<CutLine> lines, std::vector<CutPoint> points = {}) {
    FeatureCut c;
    c.geometryId = id;
    c.linkId = id + 100;
    c.name = std::move(name);
    c.color = {1, 0, 0, 1};
    c.lines = std::move(lines);
    c.points = std::move(points);
    return c;
}

/// The features of one layer of a zipped shapefile, each as its name and its points.
std::vector<std::pair<std::string, std::vector<CutPoint>>> readLayer(const std::string& zip, const std::string& layer) {
    GDALAllRegister();
    const std::string path = "/vsizip/" + zip + "/" + layer + ".shp";
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    EXPECT_NE(dataset, nullptr) << path;
    std::vector<std::pair<std::string, std::vector<CutPoint>>> out;
    if (!dataset) return out;
    OGRLayerH l = GDALDatasetGetLayer(dataset, 0);
    OGR_L_ResetReading(l);
    while (OGRFeatureH f = OGR_L_GetNextFeature(l)) {
        std::vector<CutPoint> points;
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        // single parts read back as plain points and line strings
        for (int j = 0; j < OGR_G_GetPointCount(g); ++j) points.push_back({OGR_G_GetX(g, j), OGR_G_GetY(g, j), OGR_G_GetZ(g, j)});
        for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
            OGRGeometryH part = OGR_G_GetGeometryRef(g, i);
            if (OGR_G_GetPointCount(part) == 0 && OGR_G_GetGeometryCount(part) > 0) part = OGR_G_GetGeometryRef(part, 0);
            for (int j = 0; j < OGR_G_GetPointCount(part); ++j) {
                points.push_back({OGR_G_GetX(part, j), OGR_G_GetY(part, j), OGR_G_GetZ(part, j)});
            }
        }
        out.emplace_back(OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "name")), points);
        OGR_F_Destroy(f);
    }
    GDALClose(dataset);
    return out;
}

TEST(SectionCuts, GeometryTextsAndProfileCoordinates) {
    EXPECT_EQ(ParseCutGeometry("multilinestring z ((0 0 0, 10 0 5))"), (CutLine{{0, 0, 0}, {10, 0, 5}}));
    EXPECT_EQ(ParseCutGeometry("MULTIPOINT Z ((1.5 -2 3))"), (CutLine{{1.5, -2, 3}}));
    EXPECT_EQ(ParseCutGeometry("linestring (1 2, 3 4)"), (CutLine{{1, 2, 0}, {3, 4, 0}}));
    for (const char* bad : {"", "polygon ((0 0, 1 0, 1 1))", "multipoint z ((1 x 2))", "multipoint z ((1))",
                            "multilinestring z ((0 0 0 0))"}) {
        EXPECT_THROW(ParseCutGeometry(bad), ex::KYRInvalidArgument) << bad;
    }
    // along an L-shaped line: 10 east, then 10 north
    const CutLine path{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
    EXPECT_EQ(ProfileCoordinates(path, {5, 1, -3}), (std::array<double, 2>{5, -3}));
    EXPECT_EQ(ProfileCoordinates(path, {11, 4, 2}), (std::array<double, 2>{14, 2}));

    // requests are checked before anything is cut
    const DiVaKey key;
    EXPECT_THROW(MakeCutRequest(SectionImageParameters(key, "multipoint z ((1 2 3))", "SFS", nullptr)),
                 ex::KYRInvalidArgument);
    EXPECT_THROW(MakeCutRequest(MapImageParameters(key, "multilinestring z ((0 0 0, 1 0 0))", "SFS", nullptr)),
                 ex::KYRInvalidArgument);  // no width
    const auto map = MakeCutRequest(MapImageParameters(key, "multilinestring z ((0 0 0, 1 0 0))", "SFS", nullptr)
                                        .distance(Distance(20))
                                        .depth(-5)
                                        .direction(MapImageDirection::Right));
    EXPECT_EQ(map.width, 20);
    EXPECT_EQ(map.depth, -5);
    EXPECT_EQ(map.direction, MapImageDirection::Right);
    const auto hole = MakeCutRequest(BoreHoleImageParameters(key, "multipoint z ((1 2 3))", "SFS", nullptr)
                                         .projectZ(false)
                                         .maxBoreDepth(Distance(50)));
    EXPECT_EQ(hole.path, (CutLine{{1, 2, 3}}));
    EXPECT_EQ(hole.rayDirection, (CutPoint{0, 0, -1}));
    EXPECT_EQ(hole.maxLength.getValue(), 50);
}

TEST(SectionCuts, OutputNamesAreOneSanitisedComponentAndNeverOverwrite) {
    kyr_testing::TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(FreeOutputName(folder, "../../etc/passwd", "section", ".svg"), "_.._etc_passwd.svg");
    EXPECT_EQ(FreeOutputName(folder, "", "section", ".svg"), "section.svg");
    EXPECT_EQ(FreeOutputName(folder, "..", "section", ".svg"), "section.svg");
    EXPECT_EQ(FreeOutputName(folder, "A/B: c?", "section", ".png"), "A_B_ c_.png");
    std::ofstream(dir.path() / "Cut 1.svg") << "keep";
    EXPECT_EQ(FreeOutputName(folder, "Cut 1", "section", ".svg"), "Cut 1 (2).svg");

    const auto temp = dir.path() / "temporary";
    std::ofstream(temp) << "new";
    EXPECT_EQ(MoveToFreeName(temp.string(), folder, "Cut 1", "section", ".svg"), "Cut 1 (2).svg");
    EXPECT_FALSE(fs::exists(temp));
    std::ifstream kept(dir.path() / "Cut 1.svg");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST(SectionCuts, ShapefileReadBackThroughOgrEqualsTheCut) {
    kyr_testing::TempDir dir;
    auto server = FakeServer::create();
    auto con = server->connection("admin", "admin");
    con->connect();
    const std::vector<FeatureCut> cuts{
        cutOf(7, "Top", {{{0, 0, -10}, {10, 0, -12}}}),
        cutOf(8, "Base", {{{0, 0, -30}, {5, 0, -31}, {10, 0, -33}}}, {{4, 0, -20}}),
    };
    server->setCannedCuts(cuts);
    const DiVaKey key;
    const SectionImageParameters section(key, "multilinestring z ((0 0 0, 10 0 0))", "SFS", nullptr);

    OutputShapeParameters world(dir.path().string());
    world.title("My cut");
    const std::string zip = con->SaveSectionAsShapefileZip(section, world);
    EXPECT_EQ(fs::path(zip), dir.path() / "My cut.zip");
    auto lines = readLayer(zip, "My cut_lines");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "Top");
    EXPECT_EQ(lines[0].second, cuts[0].lines[0]);
    EXPECT_EQ(lines[1].first, "Base");
    EXPECT_EQ(lines[1].second, cuts[1].lines[0]);
    const auto points = readLayer(zip, "My cut_points");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].second, cuts[1].points);

    // profile coordinates: distance along the line, height times the exaggeration; a second
    // output of the same title takes a new name
    OutputShapeParameters profile(dir.path().string());
    profile.title("My cut");
    profile.inProfileCoordinates = true;
    profile.verticalExaggeration = 2;
    const std::string second = con->SaveSectionAsShapefileZip(section, profile);
    EXPECT_EQ(fs::path(second), dir.path() / "My cut (2).zip");
    lines = readLayer(second, "My cut_lines");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, (std::vector<CutPoint>{{0, -20, 0}, {10, -24, 0}}));
    EXPECT_EQ(readLayer(zip, "My cut_lines").size(), 2u);  // the first zip is untouched

    // images need a renderer, which the GUI installs
    EXPECT_THROW(con->SaveSectionImage(section, OutputImageParameters(dir.path().string())), ex::KYRRuntimeException);
    // a missing folder is refused before anything is written
    EXPECT_THROW(con->SaveSectionAsShapefileZip(section, OutputShapeParameters((dir.path() / "missing").string())),
                 ex::FileNotExists);
}

}  // namespace
