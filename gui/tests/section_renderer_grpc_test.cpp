// Sections and maps of a self-made TIN model below a model-management node, cut by the stand-in
// server through the core's intersection exports and drawn by the GUI's renderer.

#include "kyr_gui/sections/section_renderer.h"

#include "conformance.h"
#include "support.h"

#include "kyr_api-3/file_records.h"

#include <kyr_testing/temp_dir.hpp>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientUtils;
using KYR::Geometry::GeometryTypes;

/// The stand-in's admin connection, a temporary folder, and a model made of a plane dipping east.
class SectionImagesOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        KYR::ClientGUI::installSectionRenderer();
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
    }

    /// Uploads the plane into a new TIN class of the name, as "Top": z = -5 at x = 0, -15 at
    /// x = 100, over 100 x 100 m.
    void uploadDippingPlane(const std::string& className) {
        FeatureClassDetailedDesc def;
        def.name = className;
        def.setGeomtype(GeometryTypes::Tin);
        auto cls = admin->CreateFeatureClass(def);
        const auto file = (dir.path() / "top.sfs").string();
        std::ofstream(file)
            << "tin z (((0 0 -5, 100 0 -15, 0 100 -5, 0 0 -5)), ((100 0 -15, 100 100 -15, 0 100 -5, 100 0 -15)))";
        TextFileReader reader;
        reader.ReadWrappers(boost::make_shared<FileBundle>(file), KYR::Geometry::IFileSerialisable::WKT,
                            GeometryTypes::Tin, nullptr);
        auto read = reader.ReleaseWrapper();
        ASSERT_EQ(read.size(), 1u);
        read.front()->setName("Top");
        feature = admin->UploadNewFeature(*read.front(), *cls, KYR::kInvalidId, false);
    }

    /// A model-management node of the name with the geometries linked below it in order.
    DiVaKey modelOver(const std::string& name, const std::vector<Id>& geometryIds) {
        Element model;
        model.name = name;
        const auto element = admin->CreateElement(model, false);
        const auto root = admin->CreateLinkAdjacency(0, element->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
        for (size_t i = 0; i < geometryIds.size(); ++i)
            admin->CreateLinkAdjacency(root->getLinkId(), geometryIds[i], LinkTargetType::Feature, KYR::kInvalidId,
                                       int(i));
        return DiVaKey{root->getLinkId(), 0, -1};
    }

    NetworkPtr admin;
    kyr_testing::TempDir dir;
    FeatureDescPtr feature;  ///< the plane
};

TEST_F(SectionImagesOverGrpcTest, ASectionAMapAndABoreholeOfATinModelFollowTheCut) {
    ASSERT_NO_FATAL_FAILURE(uploadDippingPlane("horizons"));
    const DiVaKey key = modelOver("model", {feature->getGeometryId()});

    // the section along y = 50 meets the plane in one line from (0, 50, -5) to (100, 50, -15)
    ScaleParameter2D scale;
    scale.xScale = 1000;
    scale.verticalExaggeration = 2;
    const auto section = SectionImageParameters(key, "multilinestring z ((0 50 0, 100 50 0))", "SFS", nullptr).scaleParameter(scale);
    const auto cuts = CutBelowNode(*admin, key, MakeCutRequest(section));
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].geometryId, feature->getGeometryId());
    EXPECT_EQ(cuts[0].name, "Top");
    double lowest = 0, highest = -100, west = 100, east = 0;
    for (const auto& line : cuts[0].lines) {
        for (const auto& p : line) {
            EXPECT_NEAR(p[1], 50, 1e-9);
            EXPECT_NEAR(p[2], -5 - p[0] / 10, 1e-9);
            lowest = std::min(lowest, p[2]);
            highest = std::max(highest, p[2]);
            west = std::min(west, p[0]);
            east = std::max(east, p[0]);
        }
    }
    EXPECT_NEAR(west, 0, 1e-9);
    EXPECT_NEAR(east, 100, 1e-9);

    const auto image = admin->SaveSectionImage(
        section, OutputImageParameters(dir.path().string()).outputImageType(KYR::ImageType::PNG).title("Section A"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSectionImageFileName(), "Section A.png");
    const QImage png(QString::fromStdString((dir.path() / image->getSectionImageFileName()).string()));
    ASSERT_FALSE(png.isNull());
    SectionCut layout = LayoutOf(section);
    layout.features = cuts;
    const QSizeF page = KYR::ClientGUI::SectionImageRenderer::pageSizeMm(layout);
    EXPECT_EQ(png.width(), std::lround(page.width() / 25.4 * KYR::ClientGUI::SectionImageRenderer::kResolution));
    // 100 m at 1:1000 is 100 mm; 10 m of height twice exaggerated is 20 mm
    EXPECT_NEAR(page.width(), 100 + 40, 1e-6);
    EXPECT_NEAR(page.height(), 20 + 50, 1e-6);
    const auto legend = QJsonDocument::fromJson(QByteArray::fromStdString(image->getLegendJson())).object();
    ASSERT_EQ(legend.value("entries").toArray().size(), 1);
    EXPECT_EQ(legend.value("entries").toArray()[0].toObject().value("name").toString(), "Top");

    // the map at z = -10 north of the line y = 0 meets the plane along x = 50
    const auto map = MapImageParameters(key, "multilinestring z ((0 0 0, 100 0 0))", "SFS", nullptr)
                         .distance(Distance(100))
                         .depth(-10)
                         .direction(MapImageDirection::Left);
    const auto mapCuts = CutBelowNode(*admin, key, MakeCutRequest(map));
    ASSERT_EQ(mapCuts.size(), 1u);
    ASSERT_FALSE(mapCuts[0].lines.empty());
    for (const auto& line : mapCuts[0].lines) {
        for (const auto& p : line) {
            EXPECT_NEAR(p[0], 50, 1e-9);
            EXPECT_NEAR(p[2], -10, 1e-9);
            EXPECT_GE(p[1], -1e-9);
            EXPECT_LE(p[1], 100 + 1e-9);
        }
    }
    const auto mapImage = admin->SaveMapImage(
        map, OutputImageParameters(dir.path().string()).outputImageType(KYR::ImageType::SVG).title("Map at -10"));
    QFile svg(QString::fromStdString((dir.path() / mapImage->getSectionImageFileName()).string()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    EXPECT_TRUE(text.contains("Top"));
    EXPECT_TRUE(text.contains("Map at -10"));

    // a vertical borehole at (50, 50) from above the model meets the plane at z = -10
    const auto borehole = BoreHoleImageParameters(key, "multipoint z ((50 50 0))", "SFS", nullptr);
    const auto holeCuts = CutBelowNode(*admin, key, MakeCutRequest(borehole));
    ASSERT_EQ(holeCuts.size(), 1u);
    std::vector<CutPoint> hits = holeCuts[0].points;
    for (const auto& l : holeCuts[0].lines) hits.insert(hits.end(), l.begin(), l.end());
    ASSERT_FALSE(hits.empty());
    for (const auto& p : hits) {
        EXPECT_NEAR(p[0], 50, 1e-9);
        EXPECT_NEAR(p[1], 50, 1e-9);
        EXPECT_NEAR(p[2], -10, 1e-6);
    }
    const auto holeImage = admin->SaveBoreholeImage(
        borehole, OutputImageParameters(dir.path().string()).outputImageType(KYR::ImageType::PNG).title("Well 1"));
    EXPECT_EQ(holeImage->getSectionImageFileName(), "Well 1.png");

    // a zipped shapefile of the section beside the images
    const auto zip = admin->SaveSectionAsShapefileZip(section, OutputShapeParameters(dir.path().string()).title("Section A"));
    EXPECT_EQ(std::filesystem::path(zip).filename(), "Section A.zip");
}

TEST_F(SectionImagesOverGrpcTest, CutsCarryTheSimplexPropertyAndAreDrawnInItsColourMap) {
    // the dipping plane, in a class without the property
    ASSERT_NO_FATAL_FAILURE(uploadDippingPlane("plain horizons"));
    TableAttributeDesc phi;
    phi.name = "phi";
    phi.type = KYR::DataType::Double;

    // a point set with phi beside it, three of its points within 1 m of the section line
    FeatureClassDetailedDesc wellsDef;
    wellsDef.name = "phi samples";
    wellsDef.setGeomtype(GeometryTypes::PointSet);
    auto wells = admin->CreateFeatureClass(wellsDef);
    admin->AppendSimplexProperty(*wells, phi, "");
    KYR::Geometry::ClientGeometry samples;
    samples.name = "Samples";
    samples.geometryType = GeometryTypes::PointSet;
    samples.vertices = {{10, 50.5, -6}, {20, 80, -7}, {60, 49.5, -11}, {90, 50, -14}};
    samples.properties["phi"] = {1, 2, 6, 9};
    const auto sampled = admin->UploadNewFeature(samples, *wells, KYR::kInvalidId, false);

    const DiVaKey key = modelOver("phi model", {feature->getGeometryId(), sampled->getGeometryId()});
    const Id ramp = admin->CreateColorMap("phi ramp", {{0, {1, 1, 0}, "0"}, {10, {0, 0, 1}, "10"}}, {1, 0.5f, 0}, "phi", 1, false);
    PropertySelection selection;
    selection.simplexPropertyName = "phi";
    selection.colorMapId = ramp;

    const auto section = SectionImageParameters(key, "multilinestring z ((0 50 0, 100 50 0))", "SFS", nullptr)
                             .pointProjectionDistance(Distance(1))
                             .propertySelection(selection);
    const auto cuts = CutBelowNode(*admin, key, MakeCutRequest(section));
    ASSERT_EQ(cuts.size(), 2u);
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        if (c.geometryId == feature->getGeometryId()) {
            // the plane has no phi: its cut carries no-data values, one per vertex
            ASSERT_FALSE(c.lines.empty());
            ASSERT_EQ(c.lineValues.size(), c.lines.size());
            for (std::size_t l = 0; l < c.lines.size(); ++l) {
                ASSERT_EQ(c.lineValues[l].size(), c.lines[l].size());
                for (const double v : c.lineValues[l]) EXPECT_TRUE(std::isnan(v));
            }
        } else {
            EXPECT_EQ(c.geometryId, sampled->getGeometryId());
            ASSERT_EQ(c.points.size(), 3u);
            ASSERT_EQ(c.pointValues.size(), 3u);
            std::vector<double> values(c.pointValues.begin(), c.pointValues.end());
            std::sort(values.begin(), values.end());
            EXPECT_EQ(values, (std::vector<double>{1, 6, 9}));
        }
    }

    // drawn in the map's colours: phi 5 half way along the section is between yellow and blue
    const auto image = admin->SaveSectionImage(
        section, OutputImageParameters(dir.path().string()).outputImageType(KYR::ImageType::SVG).title("phi"));
    ASSERT_TRUE(image);
    const auto legend = QJsonDocument::fromJson(QByteArray::fromStdString(image->getLegendJson())).object();
    EXPECT_EQ(legend.value("property").toString(), "phi");
    EXPECT_EQ(legend.value("colorMap").toObject().value("name").toString(), "phi ramp");
    QFile svg(QString::fromStdString((dir.path() / image->getSectionImageFileName()).string()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    EXPECT_FALSE(text.contains("#cccccc"));  // no feature in its own default grey
    EXPECT_TRUE(text.contains(QColor::fromRgbF(0.9f, 0.9f, 0.1f).name()));  // the sample with phi 1
    EXPECT_TRUE(text.contains(QColor::fromRgbF(1, 0.5f, 0).name()));        // the plane without phi

    // a borehole through the plane carries a value per hit too (none here: the plane has no phi)
    const auto borehole = BoreHoleImageParameters(key, "multipoint z ((50 50 0))", "SFS", nullptr).propertySelection(selection);
    const auto holeCuts = CutBelowNode(*admin, key, MakeCutRequest(borehole));
    ASSERT_EQ(holeCuts.size(), 1u);
    ASSERT_EQ(holeCuts[0].pointValues.size(), holeCuts[0].points.size());
    for (const double v : holeCuts[0].pointValues) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(admin->SaveBoreholeImage(borehole, OutputImageParameters(dir.path().string()).title("Well phi")));

    // a shapefile carries no property colours
    EXPECT_THROW(admin->SaveSectionAsShapefileZip(section, OutputShapeParameters(dir.path().string()).title("phi")),
                 KYR::exceptions::KYRInvalidArgument);
}

}  // namespace
