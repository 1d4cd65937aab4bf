// A point set's attributes downloaded over the connection to the stand-in, as a person downloads
// them: a class of point sets with the attributes depth (float), label (text) and wellid
// (integer), a point set uploaded from a shapefile that carries them, and the save of the
// connection as Shapefile, GeoPackage and GOCAD. Read back with OGR and the core's GOCAD reader,
// the attributes keep their names, types and values; GOCAD, whose PROPERTIES are numbers, holds
// the numbers and tells that the text is left out.

// The core's readers come first: their headers use names that Qt defines as macros.
#include "written_fields.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <QFile>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;
namespace fs = std::filesystem;
using FT = G::IFileSerialisable;

std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A shapefile "w1.shp" of three points in ETRS89 / UTM 32N, each with its depth, label and
/// wellid (one above the 32-bit range, so the column is a 64-bit integer), made with ogr2ogr.
fs::path wellsShapefile(const fs::path& dir) {
    const fs::path json = dir / "w1.geojson";
    std::ofstream(json) << R"({"type":"FeatureCollection","features":[)"
                        << R"({"type":"Feature","properties":{"depth":10.5,"label":"top","wellid":101},)"
                        << R"("geometry":{"type":"Point","coordinates":[500000,5500000,10]}},)"
                        << R"({"type":"Feature","properties":{"depth":20.25,"label":"middle","wellid":102},)"
                        << R"("geometry":{"type":"Point","coordinates":[500100,5500100,20]}},)"
                        << R"({"type":"Feature","properties":{"depth":-3,"label":"base","wellid":9000000001},)"
                        << R"("geometry":{"type":"Point","coordinates":[500200,5500050,30]}}]})";
    const fs::path shp = dir / "w1.shp";
    const std::string command = "ogr2ogr -q -f 'ESRI Shapefile' -a_srs EPSG:25832 '" + shp.string() + "' '" + json.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return shp;
}

/// A class of point sets in ETRS89 / UTM 32N with the vertex properties depth, label and wellid,
/// holding the point set read from `shapefile` (its points merged into one feature), each
/// property of the file going to the class's of its name.
FeatureClassDescPtr wellsClass(NetworkInterface& admin, const std::string& name, const fs::path& shapefile) {
    FeatureClassDetailedDesc definition;
    definition.name = name;
    definition.setGeomtype(G::GeometryTypes::PointSet);
    definition.setSrs(G::SRS::FromKYRSRSID(25832));
    for (const auto& [property, type] : {std::pair{"depth", KYR::DataType::Double}, std::pair{"label", KYR::DataType::Text},
                                         std::pair{"wellid", KYR::DataType::Int64}}) {
        SimplexPropertyDescPtr p(new SimplexPropertyDesc);
        p->name = property;
        p->type = type;
        p->alignment = G::PropertyAlignments::Vertex;
        definition.simplexProperties[p->name] = p;
    }
    auto cls = admin.CreateFeatureClass(definition);
    if (!cls) return cls;
    TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<FileBundle>(shapefile.string()), FT::POINTCLOUD_SHAPEFILE, G::GeometryTypes::PointSet,
                        nullptr);
    const auto read = reader.ReleaseWrapper();
    if (read.size() != 1) {
        ADD_FAILURE() << read.size() << " geometries in " << shapefile;
        return nullptr;
    }
    std::string described;
    for (const auto& d : read.front()->propertyDescriptions) {
        described += d.name + " ";
        read.front()->simplexPropertyMatchList->emplace(d.name, d.name);
    }
    EXPECT_EQ(described, "depth label wellid ") << "the properties the reader found in " << shapefile;
    admin.UploadNewFeature(*read.front(), *cls, KYR::kInvalidId, false);
    return cls;
}

std::string fieldList(const std::map<std::string, FieldValues>& fields) {
    std::string names;
    for (const auto& [name, values] : fields) names += name + "(" + std::to_string(values.type) + ") ";
    return names;
}

TEST(PointAttributesDownloadOverGrpcTest, APointSetsAttributesKeepTheirNamesTypesAndValues) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path dir = tmp.path().toStdString();
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    fs::create_directory(dir / "in");
    const auto cls = wellsClass(*admin, "attributed wells", wellsShapefile(dir / "in"));
    ASSERT_TRUE(cls);
    const auto features = admin->ListAllFeatures(*cls);
    ASSERT_EQ(features->size(), 1u);
    const auto& feature = *features->front();
    EXPECT_EQ(feature.getName(), "w1");  // the shapefile's points are one point set, named after it

    const std::vector<std::string> depth{"10.5", "20.25", "-3"}, labels{"top", "middle", "base"};
    const std::vector<std::string> ids{"101", "102", "9000000001"};
    const auto save = [&](const char* folder, RequestFormats format) {
        const fs::path out = dir / folder;
        fs::create_directory(out);
        return admin->SaveFeatureStreamed(out.string(), feature, format, nullptr, nullptr, false, 0, std::nullopt, nullptr,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    const auto fileNames = [](const StreamedSaveResult& saved) {
        std::string names;
        for (const auto& f : saved.files) names += f + " ";
        return names;
    };

    // Shapefile and GeoPackage: each attribute a field of its name (all three fit a shapefile's
    // 10 characters), its type and values; nothing to tell.
    struct Case {
        const char* folder;
        RequestFormats format;
        const char* extension;
    };
    for (const auto& c : {Case{"shp", RequestFormats::SHAPEFILE, ".shp"}, Case{"gpkg", RequestFormats::GEOPACKAGE, ".gpkg"}}) {
        SCOPED_TRACE(c.folder);
        const auto saved = save(c.folder, c.format);
        ASSERT_TRUE(saved);
        fs::path written;
        for (const auto& f : saved->files)
            if (fs::path(f).extension() == c.extension) written = fs::path(f).is_absolute() ? fs::path(f) : dir / c.folder / f;
        ASSERT_FALSE(written.empty()) << "no " << c.extension << " among " << fileNames(*saved);
        auto fields = ogrFields(written);
        EXPECT_EQ(fields["depth"], (FieldValues{OFTReal, depth})) << fieldList(fields);
        EXPECT_EQ(fields["label"], (FieldValues{OFTString, labels})) << fieldList(fields);
        EXPECT_EQ(fields["wellid"], (FieldValues{OFTInteger64, ids})) << fieldList(fields);
        for (const char* number : {"1", "2", "3"}) EXPECT_FALSE(fields.contains(number)) << fieldList(fields);
        for (const auto& w : saved->warnings) ADD_FAILURE() << "told: " << w;
    }

    // GOCAD: the numbers as PROPERTIES under their names, the text left out and told.
    const auto saved = save("gocad", RequestFormats::GOCAD);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->files.size(), 1u) << fileNames(*saved);
    const std::string file = fs::path(saved->files.front()).filename().string();
    EXPECT_EQ(gocadProperties(dir / "gocad", file),
              (std::map<std::string, std::vector<std::string>>{{"depth", depth}, {"wellid", ids}}))
        << content(dir / "gocad" / file);
    EXPECT_EQ(saved->warnings,
              std::vector<std::string>{"GOCAD holds no text properties: the text attribute \"label\" of \"w1\" is left out"});
}

}  // namespace
