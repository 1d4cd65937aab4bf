#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/section_cuts.h"

#include <kyr_testing/file_size_limit.hpp>
#include <kyr_testing/temp_dir.hpp>

#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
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

// The disk fills while the shapefiles are closed, after every feature went into the files' buffers
// (each part stays under the 4 KiB buffer), while the zip of all parts would fit: the export fails,
// saying so, and leaves nothing in the folder. GDAL reports the cut .shp header of a line of 100
// equal points; the cut .dbf of twelve point features it does not report, and only what the
// closed files hold tells.
TEST(SectionCuts, AShapefileCutShortAtItsCloseFailsTheZipAndLeavesNothing) {
    std::vector<FeatureCut> points;
    for (Id id = 1; id <= 12; ++id) points.push_back(cutOf(id, "P", {}, {{1, 2, 3}}));
    struct Case {
        const char* name;
        std::vector<FeatureCut> cuts;
        const char* layer;
        rlim_t limit;
    };
    const Case cases[] = {
        {"a cut .shp", {cutOf(7, "Top", {CutLine(100, CutPoint{1, 2, 3})})}, "cut_lines", 1500},
        {"a cut .dbf", points, "cut_points", 1800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kyr_testing::TempDir dir;
        auto server = FakeServer::create();
        auto con = server->connection("admin", "admin");
        con->connect();
        server->setCannedCuts(c.cuts);
        const SectionImageParameters section(DiVaKey(), "multilinestring z ((0 0 0, 10 0 0))", "SFS", nullptr);
        {
            kyr_testing::FileSizeLimit full(c.limit);
            try {
                con->SaveSectionAsShapefileZip(section, OutputShapeParameters(dir.path().string()).title("cut"));
                ADD_FAILURE() << "the zip was reported as written";
            } catch (const ex::FileOpenProblem& e) {
                // GDAL's own report of the failed write, or the check of what the closed files hold
                const std::string text = e.what();
                EXPECT_TRUE(text.starts_with("Cannot write the shapefiles cut in " + dir.path().string() + ": ") ||
                            text.find("does not hold what its header declares") != std::string::npos)
                    << text;
            }
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));
        // Without the limit the same cut is written whole, in a zip the limit would have let through.
        const std::string zip = con->SaveSectionAsShapefileZip(section, OutputShapeParameters(dir.path().string()).title("cut"));
        EXPECT_EQ(readLayer(zip, c.layer).size(), c.cuts.size());
        EXPECT_LT(fs::file_size(zip), c.limit);
    }
}

TEST(SectionCuts, PropertyValuesTakeTheirColoursFromTheColourMap) {
    ContinuousColorMap ramp("ramp");
    // entries out of order: the map sorts them by value
    ramp.segments = {{10, {0, 0, 1}, "ten"}, {0, {1, 0, 0}, "zero"}, {5, {0, 1, 0}, "five"}};
    ramp.noDataColor = {0.5f, 0.5f, 0.5f};
    DiscreteColorMap classes("classes");
    classes.values = {{"3", {1, 1, 0}, "sand", 0}, {" 2.5 ", {0, 1, 1}, "clay", 1}, {"shale", {1, 0, 1}, "", 2}};
    classes.noDataColor = {0, 0, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const ColorMap* map;
        double value;
        KYR::Utils::ColorRGBA expected;
    };
    const Case cases[] = {
        {&ramp, -4, {1, 0, 0, 1}},        {&ramp, 0, {1, 0, 0, 1}},          {&ramp, 2.5, {0.5f, 0.5f, 0, 1}},
        {&ramp, 7.5, {0, 0.5f, 0.5f, 1}}, {&ramp, 99, {0, 0, 1, 1}},         {&ramp, nan, {0.5f, 0.5f, 0.5f, 1}},
        {&classes, 3, {1, 1, 0, 1}},      {&classes, 2.5, {0, 1, 1, 1}},     {&classes, 4, {0, 0, 0, 1}},
        {&classes, nan, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.map->getName() << " " << c.value);
        const auto color = ColorOfValue(*c.map, c.value);
        EXPECT_NEAR(color.r, c.expected.r, 1e-6);
        EXPECT_NEAR(color.g, c.expected.g, 1e-6);
        EXPECT_NEAR(color.b, c.expected.b, 1e-6);
    }
    ContinuousColorMap empty("empty");
    empty.noDataColor = {0.25f, 0, 0};
    EXPECT_NEAR(ColorOfValue(empty, 1).r, 0.25f, 1e-6);
}

TEST(SectionCuts, CutVerticesCarryTheValuesOfTheFeaturesVertices) {
    // the CSV of a feature's simplex properties: a quoted name, an empty value, a text
    const std::string csv = "x,y,z,\"phi, total\",depth\r\n0,0,0,1,10\r\n10,0,0,,20\r\n0,10,0,3,x\r\n10,10,0,4,40\n";
    const auto phi = VertexValuesFromCsv(csv, "phi, total");
    ASSERT_EQ(phi.size(), 4u);
    EXPECT_EQ(phi[0].first, (CutPoint{0, 0, 0}));
    EXPECT_EQ(phi[0].second, 1);
    EXPECT_TRUE(std::isnan(phi[1].second));
    const auto depth = VertexValuesFromCsv(csv, "depth");
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_TRUE(std::isnan(depth[2].second));
    EXPECT_TRUE(VertexValuesFromCsv(csv, "x").empty());
    EXPECT_TRUE(VertexValuesFromCsv(csv, "missing").empty());
    EXPECT_TRUE(VertexValuesFromCsv("", "phi").empty());

    // two triangles of a square; depth 10, 20 at the bottom corners, 30 (the text), 40 at the top
    const std::vector<std::pair<CutPoint, double>> vertices{{{0, 0, 0}, 10}, {{10, 0, 0}, 20}, {{0, 10, 0}, 30}, {{10, 10, 0}, 40}};
    const std::vector<std::array<CutPoint, 3>> triangles{{CutPoint{0, 0, 0}, CutPoint{10, 0, 0}, CutPoint{0, 10, 0}},
                                                         {CutPoint{10, 0, 0}, CutPoint{10, 10, 0}, CutPoint{0, 10, 0}}};
    FeatureCut cut = cutOf(1, "square", {{{0, 5, 0}, {5, 5, 0}, {10, 5, 0}}, {{20, 20, 0}, {2, 2, 0}}},
                           {{10, 10, 0}, {10, 10.0000000001, 0}, {7, 7, 7}});
    CarryVertexValues(cut, vertices, triangles);
    ASSERT_EQ(cut.lineValues.size(), 2u);
    ASSERT_EQ(cut.lineValues[0].size(), 3u);
    EXPECT_NEAR(cut.lineValues[0][0], 20, 1e-9);  // on the left edge, half way up
    EXPECT_NEAR(cut.lineValues[0][1], 25, 1e-9);  // on the shared diagonal
    EXPECT_NEAR(cut.lineValues[0][2], 30, 1e-9);  // on the right edge
    EXPECT_TRUE(std::isnan(cut.lineValues[1][0]));  // outside every triangle
    EXPECT_NEAR(cut.lineValues[1][1], 16, 1e-9);
    ASSERT_EQ(cut.pointValues.size(), 3u);
    EXPECT_EQ(cut.pointValues[0], 40);
    EXPECT_NEAR(cut.pointValues[1], 40, 1e-6);  // within the tolerance of the corner
    EXPECT_TRUE(std::isnan(cut.pointValues[2]));  // above the plane
    EXPECT_TRUE(cut.polygonValues.empty());

    // without triangles a point takes its vertex's value and a line vertex elsewhere none
    FeatureCut points = cutOf(2, "points", {{{5, 5, 0}}}, {{0, 10, 0}, {1, 1, 1}, {-1e-9, 10, 1e-9}, {10, 10, 1e-3}});
    CarryVertexValues(points, vertices, {});
    EXPECT_EQ(points.pointValues[0], 30);
    EXPECT_TRUE(std::isnan(points.pointValues[1]));
    EXPECT_EQ(points.pointValues[2], 30);  // within the tolerance
    EXPECT_TRUE(std::isnan(points.pointValues[3]));
    EXPECT_TRUE(std::isnan(points.lineValues[0][0]));
}

TEST(SectionCuts, RequestsCarryThePropertyAndItsColourMapButShapefilesRefuseIt) {
    auto server = FakeServer::create();
    auto con = server->connection("admin", "admin");
    con->connect();
    kyr_testing::TempDir dir;
    server->setCannedCuts(std::vector<FeatureCut>{cutOf(1, "Top", {{{0, 0, -1}, {100, 0, -2}}})});
    PropertySelection selection;
    selection.simplexPropertyName = "phi";
    selection.colorMapId = 77;
    const auto section = SectionImageParameters(DiVaKey{}, "linestring (0 0, 100 0)", "SFS", nullptr).propertySelection(selection);
    const auto request = MakeCutRequest(section);
    EXPECT_EQ(request.property, "phi");
    EXPECT_EQ(request.colorMapId, 77);
    EXPECT_TRUE(MakeCutRequest(SectionImageParameters(DiVaKey{}, "linestring (0 0, 1 0)", "SFS", nullptr)).property.empty());

    SectionCut cut = LayoutOf(section);
    EXPECT_THROW(ResolveColorMap(*con, cut), ex::KYRRuntimeException);  // no map 77
    cut.request.colorMapId = KYR::kInvalidId;
    EXPECT_THROW(ResolveColorMap(*con, cut), ex::KYRInvalidArgument);
    const Id id = con->CreateColorMap("ramp", {{0, {1, 0, 0}, ""}, {1, {0, 0, 1}, ""}}, {0, 0, 0}, "phi", 1, false);
    cut.request.colorMapId = id;
    ResolveColorMap(*con, cut);
    ASSERT_TRUE(cut.colorMap);
    EXPECT_EQ(cut.colorMap->getName(), "ramp");

    // on a server connection and on the in-memory one with its canned cuts
    const std::function<void()> writes[] = {
        [&] { SaveCutShapefileZip(*con, section, OutputShapeParameters(dir.path().string()).title("A")); },
        [&] { con->SaveSectionAsShapefileZip(section, OutputShapeParameters(dir.path().string()).title("A")); }};
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "a shapefile coloured by a property was written";
        } catch (const ex::KYRInvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find("\"phi\""), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
