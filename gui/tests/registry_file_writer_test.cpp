// Downloaded geometries written through the core's writer registry: whole outputs or nothing,
// names that stay in their folder, refusals for what cannot be written, and a point set's
// attributes under their names, with their types and values.

// The core's readers come first: their headers use names that Qt defines as macros.
#include "written_fields.h"

#include "console_recorder.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/registry_file_writer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <ogr_api.h>
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <type_traits>

namespace {

using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using GT = KYR::Geometry::GeometryTypes;

// Only name, type and vertices are set here. Properties and their descriptions stay at their
// defaults until a test adds them.
KYR::Geometry::ClientGeometry geometry(std::string name, GT type, std::vector<KYR::Geometry::Point3> vertices) {
    KYR::Geometry::ClientGeometry g;
    g.name = std::move(name);
    g.geometryType = type;
    g.vertices = std::move(vertices);
    return g;
}

// Lists one level of the folder, subfolders included, so a leftover folder shows up in a
// comparison as a stray file would. The set makes the order in which the file system lists them
// irrelevant.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Read in binary, so line ends are compared as they were written. A file that cannot be opened
// gives an empty text, which then fails the comparison with the expected one.
std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegistryFileWriterTest, WritesOneOutputPerCallInsideTheFolder) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    RegistryFileWriter writer;
    struct Case {
        const char* name;
        std::vector<KYR::Geometry::ClientGeometry> geometries;
        std::string stem;
        std::string file;
        std::string text;
    };
    // The three cases write into the same folder, so each needs a stem of its own. The last one
    // passes two geometries in one call: their points are joined into a single multipoint, and the
    // file takes its name from the stem "cls", not from "a" or "b".
    const std::vector<Case> cases = {
        {"points", {geometry("p", GT::PointSet, {{1, 2, 3}, {4, 5, 6}})}, "p", "p.SFS", "multipoint z ((1 2 3), (4 5 6))"},
        {"line", {geometry("l", GT::MultiLine, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})}, "l", "l.SFS",
         "multilinestring z ((0 0 0, 1 0 0, 2 0 0))"},
        {"class of points", {geometry("a", GT::PointSet, {{1, 1, 1}}), geometry("b", GT::PointSet, {{2, 2, 2}})}, "cls",
         "cls.SFS", "multipoint z ((1 1 1), (2 2 2))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The names returned are relative to the folder, so they are joined with it again for
        // reading.
        const auto files = writer.write(dir.string(), c.stem, RequestFormats::SFS, c.geometries, nullptr);
        ASSERT_EQ(files, std::vector<std::string>{c.file});
        EXPECT_EQ(content(dir / c.file), c.text);
    }
    EXPECT_EQ(entries(dir), (std::set<std::string>{"p.SFS", "l.SFS", "cls.SFS"}));  // no staging folder left
}

TEST(RegistryFileWriterTest, RefusalsLeaveNoFileBehind) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    RegistryFileWriter writer;
    // A geometry that can be written, so that each refusal below comes from the one argument that
    // differs: the format, the empty list or the folder.
    const auto one = std::vector{geometry("p", GT::PointSet, {{1, 2, 3}})};
    EXPECT_THROW(writer.write(dir.string(), "p", RequestFormats::DXF, one, nullptr), ex::KYRInvalidArgument);
    EXPECT_THROW(writer.write(dir.string(), "p", RequestFormats::SFS, {}, nullptr), ex::KYRInvalidArgument);
    // The folder must exist beforehand. Were it created on the way, "missing" would turn up among
    // the entries checked next.
    EXPECT_THROW(writer.write((dir / "missing").string(), "p", RequestFormats::SFS, one, nullptr), ex::FileNotExists);
    EXPECT_TRUE(entries(dir).empty());
}

// ---- a point set's attributes -------------------------------------------------------------------

/// Three wells with a float, a text and an integer attribute, and a float one whose name is
/// longer than a shapefile field name.
KYR::Geometry::ClientGeometry attributedWells() {
    auto g = geometry("w1", GT::PointSet, {{500000, 5500000, 10}, {500100, 5500100, 20}, {500200, 5500050, 30}});
    // Each attribute holds one value per vertex, in the order of the vertices: the point at height
    // 20 has depth 20.25, wellid 102 and label "middle".
    g.properties["depth"] = {10.5, 20.25, -3};
    // 9000000001 is beyond the range of 32 bits, so a narrower integer field could not give it
    // back.
    g.properties["wellid"] = {101, 102, 9000000001};
    g.properties["porosity_percent"] = {0.5, 0.25, 0.125};
    g.textProperties["label"] = {"top", "middle", "base"};
    using KYR::DataType;
    // Numbers of either kind share one map above, so it is the description that tells the whole
    // numbers of "wellid" from the real ones of "depth".
    g.propertyDescriptions = {{"depth", DataType::Double, KYR::Geometry::PropertyAlignments::Vertex},
                              {"label", DataType::Text, KYR::Geometry::PropertyAlignments::Vertex},
                              {"wellid", DataType::Int64, KYR::Geometry::PropertyAlignments::Vertex},
                              {"porosity_percent", DataType::Double, KYR::Geometry::PropertyAlignments::Vertex}};
    return g;
}

TEST(RegistryFileWriterTest, APointSetsAttributesAreWrittenWithTheirNamesTypesAndValues) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    RegistryFileWriter writer;
    const std::vector<std::string> depth{"10.5", "20.25", "-3"}, ids{"101", "102", "9000000001"};
    const std::vector<std::string> porosity{"0.5", "0.25", "0.125"}, labels{"top", "middle", "base"};
    struct Case {
        RequestFormats format;
        const char* file;
        // Keyed by field name, so the order of the fields in the file does not matter, while an
        // additional or absent field fails the comparison.
        std::map<std::string, FieldValues> fields;
        std::vector<std::string> told;  // parts of what the download tells
    };
    // Besides the attributes, a field "name" is expected that repeats the geometry's name for each
    // of its three points.
    const std::vector<Case> cases = {
        // A shapefile holds names of at most 10 characters: the long one is cut, and told.
        {RequestFormats::SHAPEFILE, "w1.shp",
         {{"name", {OFTString, {"w1", "w1", "w1"}}},
          {"depth", {OFTReal, depth}},
          {"label", {OFTString, labels}},
          {"porosity_p", {OFTReal, porosity}},
          {"wellid", {OFTInteger64, ids}}},
         {"1 field names changed to fit the format", "\"porosity_percent\" as \"porosity_p\""}},
        {RequestFormats::GEOPACKAGE, "w1.gpkg",
         {{"name", {OFTString, {"w1", "w1", "w1"}}},
          {"depth", {OFTReal, depth}},
          {"label", {OFTString, labels}},
          {"porosity_percent", {OFTReal, porosity}},
          {"wellid", {OFTInteger64, ids}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Made before the write and anew for each case, so that the warning about the shapefile's
        // cut name is not counted for the GeoPackage.
        const KYR::ClientGUI::testing::ConsoleRecorder told;
        const auto files = writer.write(dir.string(), "w1", c.format, {attributedWells()}, nullptr);
        // The list is not compared exactly, since a shapefile consists of several files next to
        // the .shp.
        ASSERT_FALSE(files.empty());
        auto fields = ogrFields(dir / c.file);
        // The feature id column of a GeoPackage is no attribute. Erasing a name that is absent
        // does nothing, so the line serves both formats.
        fields.erase("fid");
        EXPECT_EQ(fields, c.fields) << "fields: " << [&] {
            std::string names;
            for (const auto& [name, values] : fields) names += name + "(" + std::to_string(values.type) + ") ";
            return names;
        }();
        std::string all;
        for (const auto& w : told.lines(told.warnings)) all += w + "\n";
        // Changed names are told together in one warning; a case that expects no text expects no
        // warning either.
        EXPECT_EQ(told.lines(told.warnings).size(), c.told.empty() ? 0u : 1u) << all;
        for (const auto& text : c.told) EXPECT_NE(all.find(text), std::string::npos) << all;
    }

    // GOCAD's PROPERTIES hold numbers: the numbers are written under their names, the texts left
    // out, and told.
    const KYR::ClientGUI::testing::ConsoleRecorder told;
    ASSERT_EQ(writer.write(dir.string(), "w1", RequestFormats::GOCAD, {attributedWells()}, nullptr),
              std::vector<std::string>{"w1.vs"});
    // The whole map is compared, so a "label" among the properties would fail here too.
    EXPECT_EQ(gocadProperties(dir, "w1.vs"),
              (std::map<std::string, std::vector<std::string>>{{"depth", depth}, {"porosity_percent", porosity}, {"wellid", ids}}))
        << content(dir / "w1.vs");
    ASSERT_EQ(told.lines(told.warnings).size(), 1u);
    EXPECT_EQ(told.lines(told.warnings).front(), "GOCAD holds no text properties: the text attribute \"label\" of \"w1\" is left out");
}

// The in-memory connection's download of a point set hands the writer each property with the type
// its class defines: an integer property is an integer field of the shapefile.
TEST(RegistryFileWriterTest, TheInMemoryConnectionsDownloadKeepsTheClassesPropertyTypes) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    // install returns the writer set until now, which is put back after the download. No ASSERT
    // may stand in between: a failing one returns from the test at once and would leave this
    // writer installed for later tests.
    const auto previous = FeatureFileWriter::install(std::make_shared<RegistryFileWriter>());
    auto server = FakeServer::create();
    server->addUser("alice", "secret");
    auto alice = server->connection("alice", "secret");
    alice->connect();
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.owner = alice->GetOwners()->front();
    definition.setGeomtype(GT::PointSet);
    for (const auto& [name, type] : {std::pair{"depth", KYR::DataType::Double}, std::pair{"wellid", KYR::DataType::Int64}}) {
        SimplexPropertyDescPtr property(new SimplexPropertyDesc);
        property->name = name;
        property->type = type;
        definition.simplexProperties[name] = property;
    }
    const auto cls = alice->CreateFeatureClass(definition);
    auto g = geometry("w1", GT::PointSet, {{1, 2, 3}, {4, 5, 6}});
    // No property descriptions are given with the values, so the integer type expected below has
    // to come from the class definition.
    g.properties = {{"depth", {10.5, 20.25}}, {"wellid", {101, 102}}};
    const auto feature = alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    const auto saved = alice->SaveFeatureStreamed(dir.string(), *feature, RequestFormats::SHAPEFILE, nullptr, nullptr, false, 0,
                                                  std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    FeatureFileWriter::install(previous);
    ASSERT_TRUE(saved);
    // Not const, because the lookups use operator[]: a missing field yields an empty entry that
    // fails its comparison.
    auto fields = ogrFields(dir / "w1.shp");
    EXPECT_EQ(fields["depth"], (FieldValues{OFTReal, {"10.5", "20.25"}}));
    EXPECT_EQ(fields["wellid"], (FieldValues{OFTInteger64, {"101", "102"}}));
    // Both names fit into 10 characters, so nothing is renamed or told. The message is evaluated
    // only on failure, when there is a first warning to show.
    EXPECT_TRUE(saved->warnings.empty()) << saved->warnings.front();
}

}  // namespace
