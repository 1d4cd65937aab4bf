// Geological profiles end to end over the server connection of kyr3_api against the stand-in
// server program: a position line and a horizon shapefile (written with ogr2ogr) go up as one
// profile, read by the core with the profile's settings (exaggeration, line check), also when the
// horizon lies in another folder; the stored profile is downloaded again to see where its parts
// went; an update goes under the lock the upload kept. A horizon beyond the line's margin is
// refused.

#include "conformance.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;
namespace ex = KYR::exceptions;

namespace {

/// A line shapefile of one 2D line string, written by ogr2ogr from GeoJSON.
std::string lineShapefile(const QString& folder, const char* name, const char* coordinates) {
    EXPECT_TRUE(QDir().mkpath(folder));
    const std::string json = (folder + "/" + name + ".geojson").toStdString();
    std::ofstream(json) << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"Depth":1.5},)"
                        << R"("geometry":{"type":"LineString","coordinates":)" << coordinates << "}}]}";
    const std::string shp = (folder + "/" + name + ".shp").toStdString();
    const std::string command = "ogr2ogr -q -f 'ESRI Shapefile' '" + shp + "' '" + json + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return shp;
}

G::FileWrappingGeometryPtr profile(const std::string& name, const std::string& line, const std::string& horizon,
                                   std::optional<double> margin, double exaggeration) {
    auto geometry = boost::make_shared<G::FileWrappingGeometry>(G::GeometryTypes::Profile, G::IFileSerialisable::SHAPEFILE);
    geometry->setName(name);
    geometry->setGeometryFile(line);
    G::GeologicalProfileSettings settings;
    settings.subfeatureFiles = {{"Horizon", horizon}};
    settings.lineCheckMargin = margin;
    settings.exaggeration = exaggeration;
    geometry->SetGeologicalProfileSettings(settings);
    return geometry;
}

/// The stored feature written as simple-feature text.
std::string downloaded(NetworkInterface& connection, const FeatureDesc& feature, const QString& folder) {
    EXPECT_TRUE(QDir().mkpath(folder));
    const auto saved = connection.SaveFeatureStreamed(folder.toStdString(), feature, RequestFormats::SFS, {}, {}, false, 0,
                                                      std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    std::string text;
    if (!saved) return text;
    for (const auto& file : saved->files) {
        std::ifstream in(std::filesystem::path(folder.toStdString()) / file);
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

TEST(ProfileUploadOverGrpcTest, AProfileGoesUpWithItsHorizonAndSettings) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "sections";
    definition.setGeomtype(G::GeometryTypes::Profile);
    const auto sections = admin->CreateFeatureClass(definition);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The position line runs 100 east; the horizons lie in profile coordinates (distance, depth).
    const std::string line = lineShapefile(dir.filePath("profile"), "line", "[[1000,2000],[1100,2000]]");
    const std::string near = lineShapefile(dir.filePath("profile"), "horizon", "[[0,-10],[50,-10]]");
    const std::string elsewhere = lineShapefile(dir.filePath("elsewhere"), "horizon", "[[0,-4],[140,-4]]");

    // Beside the line, every line kept, twice as deep; the upload keeps its lock, as the main
    // window's does.
    const KYR::Id commit = admin->BeginCommit("profile 1");
    const auto created = admin->UploadNewFeature(*profile("line 1", line, near, std::nullopt, 2.0), *sections, commit, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->getName(), "line 1");
    const std::string first = downloaded(*admin, *created, dir.filePath("down1"));
    EXPECT_NE(first.find("1050 2000 -20"), std::string::npos) << first;
    EXPECT_NE(first.find("1000 2000 -20"), std::string::npos) << first;

    // From another folder, as an update under that lock: the part beyond the line's end is cut
    // off within the margin of 50 %.
    ASSERT_TRUE(admin->GetLockInfo(created->getGeometryId()));
    admin->InstantUpdateFeature(*profile("line 1", line, elsewhere, 0.5, 1.0), created->getGeometryId(), *sections,
                                admin->BeginCommit("profile 1, new horizon"), false);
    EXPECT_FALSE(admin->GetLockInfo(created->getGeometryId()));
    const std::string second = downloaded(*admin, *created, dir.filePath("down2"));
    EXPECT_NE(second.find("1100 2000 -4"), std::string::npos) << second;
    EXPECT_EQ(second.find("-20"), std::string::npos) << second;
    EXPECT_EQ(second.find("1140"), std::string::npos) << second;

    // A margin of 10 % does not reach that far: nothing is stored.
    EXPECT_THROW(admin->UploadNewFeature(*profile("line 2", line, elsewhere, 0.1, 1.0), *sections, KYR::kInvalidId, false),
                 ex::KYRRuntimeException);
    EXPECT_EQ(admin->ListAllFeatures(*sections)->size(), 1u);
    // The copies read by the core leave the horizon's own files where they were.
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

}  // namespace
