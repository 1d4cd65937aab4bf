// The SRS that shapefiles and GeoPackages state, through the upload wizard as a person uses it
// against the stand-in over TLS: the file's SRS is shown and taken ("Use File SRS"), matched with
// the class's when they are the same and transformed into it when they differ (coordinates as
// gdaltransform gives them), and the status text names what an object still lacks; files of
// several point features, chosen together, come back feature for feature in a download.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/matching_statistics_widget.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;
using KYR::Geometry::SRS;

/// A file written by ogr2ogr from GeoJSON points (x, y) in the SRS `srs`.
QString writeGdalFile(const QTemporaryDir& dir, const QString& name, const char* options, const char* srs,
                      const std::vector<std::pair<double, double>>& points) {
    const QString json = dir.filePath(name + QStringLiteral(".geojson"));
    {
        std::ofstream out(json.toStdString());
        out.precision(17);
        out << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"p"},)"
            << R"("geometry":{"type":"MultiPoint","coordinates":[)";
        for (std::size_t i = 0; i < points.size(); ++i) out << (i ? "," : "") << "[" << points[i].first << "," << points[i].second << "]";
        out << "]}}]}";
    }
    const QString file = dir.filePath(name);
    const std::string command = std::string("ogr2ogr -q ") + options + " -a_srs '" + srs + "' '" + file.toStdString() + "' '" +
                                json.toStdString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
}

/// The points as gdaltransform moves them from `from` into `to` (x east, y north).
std::vector<std::pair<double, double>> gdaltransform(const char* from, const char* to,
                                                     const std::vector<std::pair<double, double>>& points) {
    std::ostringstream input;
    input.precision(17);
    for (const auto& [x, y] : points) input << x << " " << y << "\\n";
    const std::string command = "printf '" + input.str() + "' | gdaltransform -output_xy -s_srs " + from + " -t_srs " + to;
    std::vector<std::pair<double, double>> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return out;
    double x = 0, y = 0;
    while (std::fscanf(pipe, "%lf %lf", &x, &y) == 2) out.emplace_back(x, y);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    EXPECT_EQ(out.size(), points.size()) << command;
    return out;
}

/// The x and y of every vertex of a stored feature, in the order of its GOCAD download.
std::vector<std::pair<double, double>> storedPoints(const StoredGeometry& stored) {
    std::vector<std::pair<double, double>> out;
    for (const auto& line : stored.lines) {
        std::istringstream words(line);
        std::string keyword;
        long id = 0;
        double x = 0, y = 0;
        if (words >> keyword && (keyword == "VRTX" || keyword == "PVRTX") && words >> id >> x >> y) out.emplace_back(x, y);
    }
    return out;
}

/// A point set class in the registered SRS of `epsg`, on the stand-in.
FeatureClassDescPtr classInEpsg(NetworkInterface& admin, const char* name, int epsg) {
    const auto entry = admin.ListAllSRS()->getByCodeAndCodeType("EPSG", std::to_string(epsg));
    FeatureClassDetailedDesc definition;
    definition.name = name;
    definition.setGeomtype(GT::PointSet);
    definition.setSrs(SRS::FromKYRSRSID(entry->getId()));
    return admin.CreateFeatureClass(definition);
}

/// The row of the wizard's object read from `path`.
int rowOfFile(UploadWizard2& wizard, const QString& path) {
    auto* model = wizard.getModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto file = boost::dynamic_pointer_cast<KYR::Geometry::FileWrappingGeometry>(model->IndexToGeometry(model->index(row, 0)));
        if (file && QString::fromStdString(file->filePath) == path) return row;
    }
    return -1;
}

/// The wizard's SRS section for the selected object, as the user reads it.
struct SrsSection {
    QString classSrs;
    QString fileSrs;
    bool fileSrsTaken = false;
    bool transformHint = false;
    QString listText;
};

SrsSection srsSectionOf(UploadWizard2& wizard, int row) {
    auto* statistics = wizard.m_statistics;
    return {statistics->labelClassSrsVal->text(), statistics->labelFileSrs->text(), statistics->radioButtonFileSrs->isChecked(),
            statistics->label_srshint->isVisible(), wizard.getModel()->index(row, 0).data().toString()};
}

QString registeredText(int epsg) {
    const auto list = Catalog::getInstance()->getSrsList();
    return RenderSRSDescription(list->getByCodeAndCodeType("EPSG", std::to_string(epsg)).get(), list.get());
}

const QString kNotReady = QStringLiteral("Selection is not ready to upload. Mandatory parameters are missing.");

/// The stand-in's administrator with a new point set class, and the main window connected as it
/// with that class ticked in the class table: where every upload below starts.
class SrsUploadOverGrpcTest : public ::testing::Test {
protected:
    /// Creates the class `name` in the registered SRS of `epsg`, opens the window and ticks it.
    void openWithClass(const char* name, int epsg) {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        cls = classInEpsg(*admin, name, epsg);
        ASSERT_TRUE(cls);
        ASSERT_TRUE(openMainWindow(window, admin));
        ASSERT_TRUE(tickClass(*window.get(), QString::fromUtf8(name)));
    }

    NetworkPtr admin;
    FeatureClassDescPtr cls;
    PrompterScope prompter;
    StandInMainWindow window;
};

// A shapefile with its .prj in the class's SRS: the wizard shows the file's SRS as the registered
// one, takes it without "Apply Class SRS", marks no transformation, and the points are stored as
// they are. An SFS file without SRS beside it is named as lacking its SRS until it gets the class's.
TEST_F(SrsUploadOverGrpcTest, AShapefileInTheClassSrsGoesUpMatched) {
    QTemporaryDir dir;
    const std::vector<std::pair<double, double>> points{{500100.25, 5500200.5}, {500300.75, 5500400.125}};
    const QString shp = writeGdalFile(dir, QStringLiteral("wells.shp"), "-f 'ESRI Shapefile'", "EPSG:25832", points);
    const QString sfs = dir.filePath(QStringLiteral("north.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";

    ASSERT_NO_FATAL_FAILURE(openWithClass("utm wells", 25832));
    // The SFS file first: a shapefile first would have the window ask how to read every file.
    prompter->fileListAnswers = {{QStringList{sfs, shp}, QString()}};
    pressUploadButton(*window.get());
    UploadWizard2* wizard = openedWizard(*window.get(), 2);
    for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    ASSERT_NE(wizard, nullptr);
    const int shpRow = rowOfFile(*wizard, shp);
    const int sfsRow = rowOfFile(*wizard, sfs);
    ASSERT_GE(shpRow, 0);
    ASSERT_GE(sfsRow, 0);
    auto* status = wizard->m_statusbarElements->label_statusText;
    const auto shpName = QString::fromStdString(wizard->getModel()->IndexToGeometry(wizard->getModel()->index(shpRow, 0))->getName());

    clickObject(*wizard, shpRow);
    ASSERT_FALSE(HasFatalFailure());
    const auto shpSection = srsSectionOf(*wizard, shpRow);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(shpSection.classSrs, registeredText(25832));
    EXPECT_EQ(shpSection.fileSrs, registeredText(25832));
    EXPECT_TRUE(shpSection.fileSrsTaken);
    EXPECT_FALSE(shpSection.transformHint);
    EXPECT_EQ(shpSection.listText, shpName) << "no transformation marker";
    EXPECT_EQ(status->text(), kNotReady + QStringLiteral(" Missing for %1: commit message.").arg(shpName));

    clickObject(*wizard, sfsRow);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(wizard->m_statistics->labelFileSrs->text(), QStringLiteral("No file SRS for the selected geometries"));
    EXPECT_EQ(status->text(), kNotReady + QStringLiteral(" Missing for north.sfs: commit message, SRS."));
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("x"));
    EXPECT_EQ(status->text(), kNotReady + QStringLiteral(" Missing for north.sfs: SRS."));
    wizard->widget_commitMessage->txt_commitMsg->clear();
    takeClassSrs(*wizard, sfsRow);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("wells with their prj")));

    const auto features = admin->ListAllFeatures(*cls);
    ASSERT_EQ(features->size(), 2u);
    for (const auto& feature : *features) {
        const auto stored = storedPoints(downloadAsGocad(*admin, *feature, dir.filePath(QString::number(feature->getId()))));
        if (QString::fromStdString(feature->getName()) == shpName) {
            ASSERT_EQ(stored.size(), points.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                EXPECT_NEAR(stored[i].first, points[i].first, 1e-6);
                EXPECT_NEAR(stored[i].second, points[i].second, 1e-6);
            }
        } else {
            EXPECT_EQ(stored, (std::vector<std::pair<double, double>>{{1, 0}, {2, 0}})) << feature->getName();
        }
    }
}

// A GeoPackage in degrees uploaded into a class in metres: its SRS is shown as the registered WGS
// 84, the object is marked for transformation, "Upload All" is ready without "Apply Class SRS", and
// the class stores the points where gdaltransform puts them, not the degrees as metres.
TEST_F(SrsUploadOverGrpcTest, AGeoPackageInDegreesIsStoredInTheMetresOfItsClass) {
    QTemporaryDir dir;
    const std::vector<std::pair<double, double>> degrees{{9.5, 49.75}, {9.625, 49.8125}};
    const QString gpkg = writeGdalFile(dir, QStringLiteral("sites.gpkg"), "-f GPKG -nln sites", "EPSG:4326", degrees);

    ASSERT_NO_FATAL_FAILURE(openWithClass("utm sites", 25832));
    prompter->fileListAnswers = {{QStringList{gpkg}, QString()}};
    pressUploadButton(*window.get());
    UploadWizard2* wizard = openedWizard(*window.get(), 1);
    for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    ASSERT_NE(wizard, nullptr);
    clickObject(*wizard, 0);
    ASSERT_FALSE(HasFatalFailure());
    const auto section = srsSectionOf(*wizard, 0);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(section.classSrs, registeredText(25832));
    EXPECT_EQ(section.fileSrs, registeredText(4326));
    EXPECT_TRUE(section.fileSrsTaken);
    EXPECT_TRUE(section.transformHint);
    EXPECT_TRUE(section.listText.startsWith(QStringLiteral("! "))) << section.listText.toStdString();
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("sites in degrees")));

    const auto features = admin->ListAllFeatures(*cls);
    ASSERT_EQ(features->size(), 1u);
    const auto stored = storedPoints(downloadAsGocad(*admin, *features->front(), dir.filePath(QStringLiteral("down"))));
    const auto expected = gdaltransform("EPSG:4326", "EPSG:25832", degrees);
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(stored[i].first, expected[i].first, 1e-3);
        EXPECT_NEAR(stored[i].second, expected[i].second, 1e-3);
    }
}

/// What a command prints on its standard output; a failing command fails the test.
std::string outputOf(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

struct NamedPoint {
    std::string name;
    std::array<double, 3> at;
};

/// A file of one point feature per entry (with its name and its height), written by ogr2ogr
/// from GeoJSON with `options` (which give the SRS).
QString writePointFeatures(const QTemporaryDir& dir, const QString& name, const std::string& options,
                           const std::vector<NamedPoint>& points) {
    const QString json = dir.filePath(name + QStringLiteral(".geojson"));
    {
        std::ofstream out(json.toStdString());
        out.precision(17);
        out << R"({"type":"FeatureCollection","features":[)";
        for (std::size_t i = 0; i < points.size(); ++i)
            out << (i ? "," : "") << R"({"type":"Feature","properties":{"name":")" << points[i].name
                << R"("},"geometry":{"type":"Point","coordinates":[)" << points[i].at[0] << "," << points[i].at[1] << ","
                << points[i].at[2] << "]}}";
        out << "]}";
    }
    const QString file = dir.filePath(name);
    const std::string command = "ogr2ogr -q " + options + " '" + file.toStdString() + "' '" + json.toStdString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
}

/// The first vertex (x, y, z) of every feature of a file, as ogr2ogr reads it.
std::vector<std::array<double, 3>> firstVertices(const QString& file) {
    const std::string csv = outputOf("ogr2ogr -q -f CSV /vsistdout/ '" + file.toStdString() + "' -lco GEOMETRY=AS_WKT");
    std::vector<std::array<double, 3>> out;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        const auto open = line.find_last_of('(', line.find(')'));
        if (open == std::string::npos) continue;
        std::istringstream numbers(line.substr(open + 1));
        std::array<double, 3> p{};
        if (numbers >> p[0] >> p[1] >> p[2]) out.push_back(p);
    }
    return out;
}

/// Downloads the ticked class in `format` from the download panel into `folder`, as a person
/// does, and returns the files of `extension` written there once the download has ended.
QStringList downloadClass(QtClientMainWindow& window, ScriptedPrompter& prompter, const QString& className, int format,
                          const QString& folder, const QString& extension, int files) {
    auto* selection = window.selectionWidget;
    EXPECT_TRUE(waitFor([&] { return classRow(window, className) >= 0 && StandInMainWindow::idle(); }));
    EXPECT_TRUE(tickClass(window, className));
    EXPECT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() > 0; }));
    EXPECT_TRUE(chooseByKeys(*selection->combobox_SaveFileType, format));
    EXPECT_TRUE(QDir().mkpath(folder));
    prompter.fileAnswers = {folder};
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    QStringList written;
    EXPECT_TRUE(waitFor([&] {
        written = QDir(folder).entryList({QStringLiteral("*.") + extension}, QDir::Files, QDir::Name);
        return StandInMainWindow::idle() && written.size() >= files;
    }, 60000)) << written.join(' ').toStdString();
    for (QString& file : written) file = QDir(folder).filePath(file);
    return written;
}

// Point features of a shapefile (in the class's SRS) and of a GeoPackage (in degrees), chosen
// together in one file dialog: each file is read as its kind says (the shapefile interpretation
// concerns the shapefile), every feature goes up with its own point, and downloaded as
// shapefiles and as GeoPackages every coordinate of every feature comes back, in files that name
// the class's SRS by its EPSG code.
TEST_F(SrsUploadOverGrpcTest, EveryPointFeatureOfAShapefileAndAGeoPackageComesBackWithItsOwnPoint) {
    const std::vector<NamedPoint> shapefilePoints{
        {"a", {500000, 5500000, 100}}, {"b", {500100, 5500200, 110}}, {"c", {500300, 5500100, 120}}};
    const std::vector<NamedPoint> packagePoints{
        {"d", {501000, 5501000, 200}}, {"e", {501100, 5501300, 210}}, {"f", {501250, 5501150, 220}}};
    QTemporaryDir dir;
    const QString shp = writePointFeatures(dir, QStringLiteral("abc.shp"), "-f 'ESRI Shapefile' -a_srs EPSG:25832", shapefilePoints);
    const QString gpkg = writePointFeatures(dir, QStringLiteral("def.gpkg"), "-f GPKG -s_srs EPSG:25832 -t_srs EPSG:4326", packagePoints);
    std::map<std::string, std::array<double, 3>> expected;
    for (const auto* points : {&shapefilePoints, &packagePoints})
        for (const auto& p : *points) expected[p.name] = p.at;

    ASSERT_NO_FATAL_FAILURE(openWithClass("utm point sites", 25832));
    prompter->fileListAnswers = {{QStringList{shp, gpkg}, QStringLiteral("Shapefile (*.shp)")}};
    prompter->itemAnswers = {QStringLiteral("(Multi-)Point Features")};
    pressUploadButton(*window.get());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->items.size(), 1u);
    EXPECT_EQ(prompter->items.front().label, QStringLiteral("Shapefile interpretation:"));
    UploadWizard2* wizard = openedWizard(*window.get(), 6);
    for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.detailedText.toStdString();
    ASSERT_NE(wizard, nullptr);
    clickObject(*wizard, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("points of two files")));
    std::set<std::string> stored;
    const auto features = admin->ListAllFeatures(*cls);
    for (const auto& feature : *features) stored.insert(feature->getName());
    EXPECT_EQ(stored, (std::set<std::string>{"a", "b", "c", "d", "e", "f"}));

    const struct {
        int format;
        const char* extension;
    } formats[] = {{KYR::Geometry::IFileSerialisable::SHAPEFILE, "shp"}, {KYR::Geometry::IFileSerialisable::GEOPACKAGE, "gpkg"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.extension);
        const QString folder = dir.filePath(QStringLiteral("down_") + QLatin1String(f.extension));
        const QStringList files = downloadClass(*window.get(), *prompter.prompter, QStringLiteral("utm point sites"), f.format,
                                                folder, QLatin1String(f.extension), 6);
        ASSERT_FALSE(HasFatalFailure());
        std::set<std::string> named;
        for (const QString& file : files) {
            const std::string name = QFileInfo(file).completeBaseName().toStdString();
            SCOPED_TRACE(name);
            named.insert(name);
            ASSERT_TRUE(expected.count(name));
            const auto vertices = firstVertices(file);
            ASSERT_EQ(vertices.size(), 1u);
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(vertices[0][axis], expected[name][axis], 1e-3) << "axis " << axis;
            const std::string info = outputOf("ogrinfo -ro -so -al '" + file.toStdString() + "'");
            EXPECT_NE(info.find("ID[\"EPSG\",25832]"), std::string::npos) << info;
        }
        EXPECT_EQ(named.size(), expected.size());
    }
}

}  // namespace
