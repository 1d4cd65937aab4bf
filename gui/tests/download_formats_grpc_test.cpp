// Downloads of one small point-set class in every format of the download panel, driven through
// the main window as a person does it: the class ticked in the class table, the format chosen in
// the list with the arrow keys, the Download button clicked and the folder given. Each format
// writes exactly its files, and they hold the class's points: read back with the core's own
// readers where there is one, otherwise found in the format's own layout. Formats that cannot
// hold a point set are not offered while it is ticked.

// The core's readers come first: their headers use names that Qt defines as macros.
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/registry.hpp"

#include "conformance.h"
#include "kyr_testing/checkers.hpp"

#include "kyr_gui/download/selection_widget.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;
using FT = G::IFileSerialisable;
using Points = std::vector<std::array<double, 3>>;

// The class's one feature, in ETRS89 / UTM 32N.
const Points kPoints = {{500000, 5500000, 10}, {500100, 5500100, 20}, {500200, 5500050, 30}};

std::set<QString> filesUnder(const QString& dir) {
    std::set<QString> files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files.insert(QDir(dir).relativeFilePath(it.next()));
    return files;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

::testing::AssertionResult samePoints(const Points& actual, const Points& expected, double tolerance = 1e-6) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " points instead of " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
            if (std::abs(actual[i][axis] - expected[i][axis]) > tolerance)
                return ::testing::AssertionFailure() << "point " << i << " axis " << axis << ": " << actual[i][axis]
                                                     << " instead of " << expected[i][axis];
    return ::testing::AssertionSuccess();
}

/// The points of a geometry read by the core, collections taken part by part.
bool collectPoints(const kyr_geometry::BufferedGeometry& geometry, Points& points) {
    if (const auto* set = geometry.get_if<kyr_geometry::PointSet>()) {
        const auto& origin = set->common.origin;
        for (const auto& p : set->points) points.push_back({p.x + origin.x, p.y + origin.y, p.z + origin.z});
        return true;
    }
    if (const auto* mesh = geometry.get_if<kyr_geometry::TriangleMesh>()) {
        const auto& origin = mesh->common.origin;
        for (const auto& p : mesh->points) points.push_back({p.x + origin.x, p.y + origin.y, p.z + origin.z});
        return true;
    }
    if (const auto* parts = geometry.get_if<kyr_geometry::SubdividedGeometry>()) {
        for (const auto& part : parts->parts)
            if (!collectPoints(part, points)) return false;
        return true;
    }
    return false;
}

/// The points of `file` in `dir` as the core's reader of `format` reads them. A file of several
/// objects (RESQML) is read at the object its header names.
::testing::AssertionResult readsBackThePoints(const QString& dir, const QString& file, kyr_parsers::FileFormat format,
                                              std::optional<std::string> modelName = std::nullopt,
                                              const Points& expected = kPoints) {
    const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{dir.toStdString()};
    kyr_parsers::ReaderOptions options;
    options.model_name = std::move(modelName);
    if (format == kyr_parsers::FileFormat::RESQML) {
        auto headers = kyr_parsers::read_file_headers(format, source, file.toStdString(), {});
        if (!headers) return ::testing::AssertionFailure() << "no headers: " << headers.error().display();
        if (headers->size() != 1 || !headers->front().subfeature_id)
            return ::testing::AssertionFailure() << headers->size() << " objects in " << file.toStdString();
        options.subfeature_id = headers->front().subfeature_id;
    }
    auto parser = kyr_parsers::make_file_parser(format, options);
    if (!parser) return ::testing::AssertionFailure() << "no reader: " << parser.error().display();
    auto geometry = kyr_parsers::parse_file_in_memory(**parser, source, file.toStdString());
    if (!geometry) return ::testing::AssertionFailure() << file.toStdString() << ": " << geometry.error().display();
    Points points;
    if (!collectPoints(*geometry, points))
        return ::testing::AssertionFailure() << file.toStdString() << " holds other than points (tag "
                                             << int(geometry->tag()) << ")";
    return samePoints(points, expected);
}

/// The vertex lines of an OBJ file ("v x y z [w]"): a point set has no faces, which the core's
/// mesh reader refuses.
::testing::AssertionResult objHoldsThePoints(const QString& path) {
    Points points;
    for (const QString& line : QString::fromUtf8(contentOf(path)).split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() >= 4 && words[0] == QLatin1String("v"))
            points.push_back({words[1].toDouble(), words[2].toDouble(), words[3].toDouble()});
    }
    if (!QString::fromUtf8(contentOf(path)).contains(QStringLiteral("mtllib w1_1.mtl\n")))
        return ::testing::AssertionFailure() << "the material file written is not named";
    return samePoints(points, kPoints);
}

/// The points of a legacy binary VTK file: its header, then 3 big-endian 32-bit floats a point.
/// The core's VTK reader takes no vertex cells.
::testing::AssertionResult vtkHoldsThePoints(const QString& path) {
    const QByteArray bytes = contentOf(path);
    if (!bytes.startsWith("# vtk DataFile Version ") || !bytes.contains("\nBINARY\n") || !bytes.contains("\nDATASET POLYDATA\n"))
        return ::testing::AssertionFailure() << "no legacy binary poly data header";
    const QByteArray marker("\nPOINTS 3 float\n");
    const int at = bytes.indexOf(marker);
    if (at < 0) return ::testing::AssertionFailure() << "no 3 float points";
    const int first = at + marker.size();
    if (bytes.size() < first + 36) return ::testing::AssertionFailure() << "points cut short";
    Points points(3);
    for (int i = 0; i < 9; ++i) {
        const quint32 word = qFromBigEndian<quint32>(bytes.constData() + first + 4 * i);
        float value;
        std::memcpy(&value, &word, 4);
        points[std::size_t(i / 3)][std::size_t(i % 3)] = value;
    }
    return samePoints(points, kPoints);
}

/// The points of the POINT entities of a DXF file (group codes 10, 20 and 30).
::testing::AssertionResult dxfHoldsThePoints(const QString& path) {
    const QStringList lines = QString::fromUtf8(contentOf(path)).split(QLatin1Char('\n'));
    Points points;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].trimmed() != QLatin1String("0") || lines[i + 1].trimmed() != QLatin1String("POINT")) continue;
        std::array<double, 3> p{NAN, NAN, NAN};
        for (int j = i + 2; j + 1 < lines.size() && lines[j].trimmed() != QLatin1String("0"); j += 2) {
            const int code = lines[j].trimmed().toInt();
            if (code == 10 || code == 20 || code == 30) p[std::size_t(code / 10 - 1)] = lines[j + 1].trimmed().toDouble();
        }
        points.push_back(p);
    }
    return samePoints(points, kPoints);
}

/// The JSON chunk of a binary glTF file after checking its header: magic, version 2, the length
/// of the whole file and a first chunk of JSON.
std::optional<QJsonObject> glbJson(const QString& path) {
    const QByteArray bytes = contentOf(path);
    if (bytes.size() < 20 || !bytes.startsWith("glTF")) return std::nullopt;
    const auto word = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    if (word(4) != 2 || word(8) != quint32(bytes.size()) || bytes.mid(16, 4) != "JSON") return std::nullopt;
    const quint32 length = word(12);
    if (20 + qint64(length) > bytes.size()) return std::nullopt;
    return QJsonDocument::fromJson(bytes.mid(20, int(length))).object();
}

/// A glTF file whose one point primitive spans the class's points with y up: (x, z, y), its
/// positions offsets from the translations of the node that holds the mesh and of its parents.
::testing::AssertionResult glbSpansThePoints(const QString& path) {
    const auto json = glbJson(path);
    if (!json) return ::testing::AssertionFailure() << "no binary glTF 2.0 header in " << path.toStdString();
    const QJsonObject primitive = json->value("meshes")[0]["primitives"][0].toObject();
    if (primitive.value("mode").toInt(-1) != 0) return ::testing::AssertionFailure() << "not a point primitive";
    const QJsonObject accessor =
        json->value("accessors")[primitive.value("attributes")["POSITION"].toInt()].toObject();
    if (accessor.value("count").toInt() != 3) return ::testing::AssertionFailure() << "not 3 positions";
    const QJsonArray nodes = json->value("nodes").toArray();
    std::array<double, 3> at{0, 0, 0};
    const auto translate = [&](int n) {
        const QJsonArray t = nodes[n].toObject().value("translation").toArray();
        for (int k = 0; k < 3 && k < t.size(); ++k) at[k] += t[k].toDouble();
    };
    int node = -1;
    for (int n = 0; n < nodes.size() && node < 0; ++n)
        if (nodes[n].toObject().value("mesh").toInt(-1) == 0) node = n;
    for (int hops = 0; node >= 0 && hops < nodes.size(); ++hops) {
        translate(node);
        const int child = node;
        node = -1;
        for (int n = 0; n < nodes.size() && node < 0; ++n)
            if (nodes[n].toObject().value("children").toArray().contains(child)) node = n;
    }
    const QJsonArray min = accessor.value("min").toArray(), max = accessor.value("max").toArray();
    const auto placed = [&](const QJsonArray& a) {
        return std::array<double, 3>{at[0] + a[0].toDouble(), at[1] + a[1].toDouble(), at[2] + a[2].toDouble()};
    };
    return samePoints({placed(min), placed(max)}, {{500000, 10, 5500000}, {500200, 30, 5500100}});
}

/// A 3D Tiles set whose root region starts at the first point in longitude and latitude
/// (500000 E on the zone's central meridian: 9 degrees east) and whose tile is a binary glTF.
::testing::AssertionResult tileSetAroundThePoints(const QString& dir) {
    const QJsonObject root = QJsonDocument::fromJson(contentOf(dir + "/w1.json")).object().value("root").toObject();
    const QJsonArray region = root.value("boundingVolume")["region"].toArray();
    if (region.size() != 6) return ::testing::AssertionFailure() << "no bounding region";
    const double degree = M_PI / 180.0;
    if (std::abs(region[0].toDouble() / degree - 9.0) > 1e-6 || std::abs(region[1].toDouble() / degree - 49.6525429236) > 1e-6)
        return ::testing::AssertionFailure() << "region starts at " << region[0].toDouble() / degree << ", "
                                             << region[1].toDouble() / degree;
    if (region[4].toDouble() != 10 || region[5].toDouble() != 30)
        return ::testing::AssertionFailure() << "heights " << region[4].toDouble() << " to " << region[5].toDouble();
    if (!glbJson(dir + "/w1_tile_0.glb")) return ::testing::AssertionFailure() << "the tile is no binary glTF";
    return ::testing::AssertionSuccess();
}

/// An I3S scene layer package that the independent I3S loader opens as a layer of `layer` ("Point",
/// "3DObject", ...), whose loaded documents say each of `said`.
::testing::AssertionResult slpkOpens(const QString& path, const std::string& layer, const std::vector<std::string>& said) {
    const auto run = kyr_testing::run_checker(kyr_testing::Checker::I3sSlpk, path.toStdString());
    if (!run.ok()) return ::testing::AssertionFailure() << "the I3S loader refused " << path.toStdString() << ": " << run.output;
    if (!run.output.starts_with("layer " + layer + " ")) return ::testing::AssertionFailure() << run.output;
    for (const auto& text : said)
        if (run.output.find(text) == std::string::npos) return ::testing::AssertionFailure() << "no " << text << " in\n" << run.output;
    return ::testing::AssertionSuccess();
}

/// The KML placemark of the first point in longitude and latitude (WGS 84).
::testing::AssertionResult kmlHoldsTheFirstPoint(const QString& path) {
    const QString text = QString::fromUtf8(contentOf(path));
    const auto match =
        QRegularExpression(QStringLiteral("<coordinates>([^,<]+),([^,<]+),([^,<]+)</coordinates>")).match(text);
    if (!match.hasMatch()) return ::testing::AssertionFailure() << "no coordinates";
    if (std::abs(match.captured(1).toDouble() - 9.0) > 1e-9 || std::abs(match.captured(2).toDouble() - 49.6525429236) > 1e-8)
        return ::testing::AssertionFailure() << match.captured(0).toStdString();
    if (!text.contains(QStringLiteral("<name>w1</name>"))) return ::testing::AssertionFailure() << "no name";
    return ::testing::AssertionSuccess();
}

/// One format of the list: the files its download writes (none: the format is not offered for
/// the class) and the check of their content, given the folder.
struct FormatCase {
    int type;
    std::set<QString> files;
    std::function<::testing::AssertionResult(const QString& dir)> check;
};

/// Downloads the class in each case's format from the download panel into a fresh folder and
/// checks what is written, or that the format is not offered while the class is ticked.
void downloadEach(QtClientMainWindow& window, KYR::ClientGUI::testing::ScriptedPrompter& prompter, const QString& className,
                  const std::vector<FormatCase>& cases) {
    auto* selection = window.selectionWidget;
    auto* combo = selection->combobox_SaveFileType;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.type << " "
                                          << combo->itemText(combo->findData(c.type)).toStdString());
        // A download clears the selection: the class is ticked again for each format.
        ASSERT_TRUE(waitFor([&] { return classRow(window, className) >= 0 && StandInMainWindow::idle(); }));
        ASSERT_TRUE(tickClass(window, className));
        ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
        if (c.files.empty()) {
            // A format whose writer does not take the class's kind is not offered for it.
            EXPECT_LT(combo->findData(c.type), 0);
            continue;
        }
        ASSERT_TRUE(chooseByKeys(*combo, c.type));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        prompter.messages.clear();
        prompter.files.clear();
        prompter.fileAnswers = {out.path()};
        ASSERT_TRUE(selection->toolButton_getSelectedFeature->isEnabled());
        QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && filesUnder(out.path()).size() >= c.files.size(); }, 60000))
            << QStringList(filesUnder(out.path()).begin(), filesUnder(out.path()).end()).join(' ').toStdString();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        EXPECT_EQ(filesUnder(out.path()), c.files);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_TRUE(c.check(out.path()));
    }
}

TEST(DownloadFormatsGrpcTest, EveryFormatOfTheListWritesThePointsOfTheClassOrIsNotOffered) {
    using PF = kyr_parsers::FileFormat;
    const std::set<QString> kShapefile{"w1.cpg", "w1.dbf", "w1.prj", "w1.shp", "w1.shx"};
    const std::set<QString> kTileSet{"w1.json", "w1_tile_0.glb"};
    const std::vector<FormatCase> cases = {
        {FT::GOCAD, {"w1.vs"}, [](const QString& d) { return readsBackThePoints(d, "w1.vs", PF::GOCAD); }},
        {FT::DXF, {"w1.dxf"}, [](const QString& d) { return dxfHoldsThePoints(d + "/w1.dxf"); }},
        {FT::OBJ, {"w1.obj", "w1_1.mtl"}, [](const QString& d) { return objHoldsThePoints(d + "/w1.obj"); }},
        {FT::WKT, {"w1.SFS"}, [](const QString& d) { return readsBackThePoints(d, "w1.SFS", PF::SFS); }},
        {FT::SFSP, {"w1.SFS"}, [](const QString& d) { return readsBackThePoints(d, "w1.SFS", PF::SFS); }},
        {FT::VTK, {"w1.vtk"}, [](const QString& d) { return vtkHoldsThePoints(d + "/w1.vtk"); }},
        // A point layer keeps its points in its node's feature data: one feature.
        {FT::SLPK, {"w1.slpk"}, [](const QString& d) { return slpkOpens(d + "/w1.slpk", "Point", {"features 1"}); }},
        {FT::GEOPACKAGE, {"w1.gpkg"}, [](const QString& d) { return readsBackThePoints(d, "w1.gpkg", PF::GPKG, "w1"); }},
        {FT::SHAPEFILE, kShapefile, [](const QString& d) { return readsBackThePoints(d, "w1.shp", PF::SHP, "w1"); }},
        // A point cloud without properties is one multipoint feature, as the shapefile writes it.
        {FT::POINTCLOUD_SHAPEFILE, kShapefile, [](const QString& d) { return readsBackThePoints(d, "w1.shp", PF::SHP, "w1"); }},
        {FT::GLB, {"w1.glb"}, [](const QString& d) { return glbSpansThePoints(d + "/w1.glb"); }},
        {FT::KML, {"w1.kml"}, [](const QString& d) { return kmlHoldsTheFirstPoint(d + "/w1.kml"); }},
        {FT::RESQML, {"w1.epc", "w1.h5"}, [](const QString& d) { return readsBackThePoints(d, "w1.epc", PF::RESQML); }},
        {FT::TILES3D, kTileSet, tileSetAroundThePoints},
        {FT::ISATIS, {}, {}},
        {FT::IFC, {}, {}},
        {FT::SEGY, {}, {}},
        {FT::PROFILE_SHAPEFILE, {}, {}},
        {FT::GEOTIFF, {}, {}},
        {FT::STL, {}, {}},
    };

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "formats_wells", G::GeometryTypes::PointSet);
    std::vector<G::Point3> vertices;
    for (const auto& [x, y, z] : kPoints) vertices.push_back({x, y, z});
    uploadPoints(*admin, *cls, "w1", vertices);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));

    // Every entry of the list has its case, and every case its entry.
    auto* combo = window->selectionWidget->combobox_SaveFileType;
    std::set<int> listed;
    for (int i = 0; i < combo->count(); ++i) listed.insert(combo->itemData(i).toInt());
    std::set<int> covered;
    for (const auto& c : cases) covered.insert(c.type);
    EXPECT_EQ(listed, covered);

    downloadEach(*window.get(), *prompter.prompter, QStringLiteral("formats_wells"), cases);
}

TEST(DownloadFormatsGrpcTest, ATriangulatedClassIsWrittenInTheMeshOnlyFormats) {
    // One triangle, uploaded from a GOCAD surface file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString surface = dir.filePath(QStringLiteral("t1.ts"));
    {
        QFile file(surface);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("GOCAD TSurf 1\nHEADER {\nname: t1\n}\nTFACE\n"
                   "VRTX 1 500000 5500000 10\nVRTX 2 500100 5500000 20\nVRTX 3 500000 5500100 30\n"
                   "TRGL 1 2 3\nEND\n");
    }
    const Points triangle = {{500000, 5500000, 10}, {500100, 5500000, 20}, {500000, 5500100, 30}};
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "formats_surfaces", G::GeometryTypes::Tin);
    ASSERT_NO_FATAL_FAILURE(uploadGocad(*admin, *cls, surface, G::GeometryTypes::Tin));

    using PF = kyr_parsers::FileFormat;
    const std::vector<FormatCase> cases = {
        {FT::STL, {"t1.stl"}, [&](const QString& d) { return readsBackThePoints(d, "t1.stl", PF::STL, std::nullopt, triangle); }},
        {FT::IFC, {"t1.ifc"}, [&](const QString& d) { return readsBackThePoints(d, "t1.ifc", PF::IFC, std::nullopt, triangle); }},
        {FT::GOCAD, {"t1.ts"}, [&](const QString& d) { return readsBackThePoints(d, "t1.ts", PF::GOCAD, std::nullopt, triangle); }},
        {FT::SLPK, {"t1.slpk"}, [](const QString& d) { return slpkOpens(d + "/t1.slpk", "3DObject", {"vertexCount 3"}); }},
        // A surface is no point cloud, no SEG-Y section and no grid.
        {FT::POINTCLOUD_SHAPEFILE, {}, {}},
        {FT::GEOTIFF, {}, {}},
        {FT::SEGY, {}, {}},
        {FT::ISATIS, {}, {}},
        {FT::NETCDF, {}, {}},
    };
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    downloadEach(*window.get(), *prompter.prompter, QStringLiteral("formats_surfaces"), cases);
}

TEST(DownloadFormatsGrpcTest, AVoxetIsOfferedAndWrittenInTheGridFormatsNetcdfAmongThem) {
    // A grid of 3 x 2 x 2 nodes with one property, made by ncgen and uploaded by the core's reader.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::ofstream(dir.filePath(QStringLiteral("g1.cdl")).toStdString())
        << "netcdf g1 {\ndimensions:\n  x = 3 ; y = 2 ; z = 2 ;\nvariables:\n"
           "  double x(x) ; x:units = \"m\" ;\n  double y(y) ; y:units = \"m\" ;\n  double z(z) ; z:units = \"m\" ;\n"
           "  double porosity(x, y, z) ;\n  :title = \"g1\" ;\ndata:\n  x = 500000, 500010, 500020 ;\n"
           "  y = 5600000, 5600020 ;\n  z = -100, -50 ;\n"
           "  porosity = 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5 ;\n}\n";
    const std::string make = "cd '" + dir.path().toStdString() + "' && ncgen -k nc4 -o g1.nc g1.cdl";
    ASSERT_EQ(std::system(make.c_str()), 0);

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "formats_grids";
    definition.setGeomtype(G::GeometryTypes::Voxet);
    definition.setSrs(G::SRS::FromKYRSRSID(25832));
    SimplexPropertyDescPtr porosity(new SimplexPropertyDesc);
    porosity->name = "porosity";
    porosity->type = KYR::DataType::Double;
    porosity->alignment = G::PropertyAlignments::Vertex;
    definition.simplexProperties[porosity->name] = porosity;
    const auto grids = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(grids);
    {
        TextFileReader reader;
        reader.ReadWrappers(boost::make_shared<FileBundle>(dir.filePath(QStringLiteral("g1.nc")).toStdString()), FT::NETCDF,
                            G::GeometryTypes::Voxet, nullptr);
        const auto read = reader.ReleaseWrapper();
        ASSERT_EQ(read.size(), 1u);
        admin->UploadNewFeature(*read.front(), *grids, KYR::kInvalidId, false);
    }

    // The grid as the core's reader of `format` reads it back: a voxet of the grid's nodes.
    const auto readsBackTheGrid = [](kyr_parsers::FileFormat format, const char* file) {
        return [format, file](const QString& d) -> ::testing::AssertionResult {
            const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{d.toStdString()};
            auto parser = kyr_parsers::make_file_parser(format, {});
            if (!parser) return ::testing::AssertionFailure() << "no reader: " << parser.error().display();
            auto geometry = kyr_parsers::parse_file_in_memory(**parser, source, file);
            if (!geometry) return ::testing::AssertionFailure() << file << ": " << geometry.error().display();
            const kyr_geometry::BufferedGeometry* grid = &*geometry;
            if (const auto* parts = geometry->get_if<kyr_geometry::SubdividedGeometry>(); parts && parts->parts.size() == 1)
                grid = &parts->parts.front();
            if (grid->tag() != kyr_geometry::GeometryTag::Voxet)
                return ::testing::AssertionFailure() << file << " holds no voxet (tag " << int(grid->tag()) << ")";
            return ::testing::AssertionSuccess();
        };
    };
    using PF = kyr_parsers::FileFormat;
    const std::vector<FormatCase> cases = {
        {FT::NETCDF, {"g1.nc"}, readsBackTheGrid(PF::NETCDF, "g1.nc")},
        {FT::ISATIS, {"g1.hd"}, [](const QString& d) {
             return QFileInfo(d + "/g1.hd").size() > 0 ? ::testing::AssertionSuccess()
                                                       : ::testing::AssertionFailure() << "g1.hd is empty";
         }},
        // What takes no grid is not offered for it.
        {FT::GEOTIFF, {}, {}},
        {FT::SEGY, {}, {}},
        {FT::STL, {}, {}},
        {FT::IFC, {}, {}},
        {FT::SHAPEFILE, {}, {}},
        {FT::DXF, {}, {}},
    };
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    downloadEach(*window.get(), *prompter.prompter, QStringLiteral("formats_grids"), cases);
}

}  // namespace
