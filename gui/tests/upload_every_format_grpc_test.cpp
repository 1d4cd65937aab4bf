// Files of the formats the upload offers, uploaded as a person uploads them against the stand-in
// over TLS: the class ticked, the upload button pressed, the files chosen in the file dialog, the
// wizard driven to "Upload All"; the stand-in then holds each file's feature, named, in the class.

#include "vtk_xml_fixtures.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "segy_fixture.h"
#include "support.h"
#include "upload_steps.h"

#include "kyr_geometry/geometry_source.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// One tetrahedron: no surface a triangle class takes.
constexpr const char* kTetraVtu = R"(<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">
  <UnstructuredGrid>
    <Piece NumberOfPoints="4" NumberOfCells="1">
      <Points>
        <DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0 0 0 1</DataArray>
      </Points>
      <Cells>
        <DataArray type="Int64" Name="connectivity" format="ascii">0 1 2 3</DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">4</DataArray>
        <DataArray type="UInt8" Name="types" format="ascii">10</DataArray>
      </Cells>
    </Piece>
  </UnstructuredGrid>
</VTKFile>
)";

// A geoh5 workspace in the public layout, written with h5py: the workspace group and its objects
// are named and identified by GUIDs, a surface and a point set.
constexpr const char* kGeoh5Script = R"PY(
import sys
import numpy as np
import h5py
vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
with h5py.File(sys.argv[1], 'w') as f:
    geo = f.create_group('GEOSCIENCE')
    geo.attrs['Version'] = 2.0
    ws_id = '{0b1e5a52-3c59-4f61-9b7e-2d6f1c7a9e01}'
    ws = geo.create_group('Groups').create_group(ws_id)
    ws.attrs['ID'] = ws_id
    ws.attrs['Name'] = 'Workspace'
    objects = ws.create_group('Objects')
    def obj(oid, name, verts, cells=None):
        g = objects.create_group(oid)
        g.attrs['ID'] = oid
        g.attrs['Name'] = name
        g.attrs['Allow delete'] = np.bool_(True)
        g.create_dataset('Vertices', data=np.array(verts, dtype=vt))
        if cells is not None:
            g.create_dataset('Cells', data=np.array(cells, dtype='<u4'))
        g.create_group('Data')
    obj('{570180ff-5a3e-4c1b-8f0e-6b1d2f3c4a55}', 'Pit surface',
        [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 1)], [(0, 1, 2), (1, 3, 2)])
    obj('{9a6c3f10-1d2e-4b7a-a1c5-0e2f4d6b8c77}', 'Drill collars', [(0, 0, 5), (2, 2, 6)])
)PY";

/// Writes `text` to `dir`/`name` and gives the path.
QString writeFile(const QTemporaryDir& dir, const char* name, const char* text) {
    // The path is valid only as long as `dir` lives, since the temporary folder is removed with
    // it. The stream is a temporary that closes at the end of its statement, so the file is
    // complete when the path is returned.
    const QString path = dir.filePath(QString::fromLatin1(name));
    std::ofstream(path.toStdString()) << text;
    return path;
}

/// A geoh5 file written by the script above into `dir`; empty when h5py failed.
QString writeGeoh5(const QTemporaryDir& dir, const char* name) {
    // The script is put beside its output, so both vanish with the folder.
    const QString script = writeFile(dir, "make_geoh5.py", kGeoh5Script);
    const QString path = dir.filePath(QString::fromLatin1(name));
    // The quotes keep each path one argument of the shell, even with a space in it.
    const std::string command = "/usr/bin/python3 '" + script.toStdString() + "' '" + path.toStdString() + "'";
    return std::system(command.c_str()) == 0 ? path : QString();
}

/// All messages the prompter was shown, one a line, for failure texts.
std::string shownMessages(const ScriptedPrompter& prompter) {
    // All three texts of a message are joined, because the tests also search the result for file
    // names and for the word "failed", which may stand in any of them.
    std::string all;
    for (const auto& m : prompter.messages)
        all += m.text.toStdString() + " / " + m.informativeText.toStdString() + " / " + m.detailedText.toStdString() + "\n";
    return all;
}

// Unnamed VTK XML surfaces get their file's name, a file whose objects the class does not take
// is told, and a geoh5 file's own object identifiers (GUIDs) never go into the class's integer
// "id": all in one pick, each file told or stored.
TEST(EveryFormatUploadOverGrpcTest, OnePickOfVtkXmlAndGeoh5FilesIsStoredOrToldFileByFile) {
    // Declared first and so destroyed last: the files must stay until the upload has read them.
    QTemporaryDir dir;
    // Three files with three outcomes: the triangle is taken, the tetrahedron offers nothing for a
    // triangle class, and the geoh5 file offers a surface to take and a point set to refuse. Two
    // geometries remain to upload.
    const QString triangle = writeFile(dir, "triangle.vtu", kTriangleVtu);
    const QString tetra = writeFile(dir, "tetra.vtu", kTetraVtu);
    const QString geoh5 = writeGeoh5(dir, "pit.geoh5");
    ASSERT_FALSE(geoh5.isEmpty()) << "h5py could not write the geoh5 fixture";

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "pit surfaces";
    definition.setGeomtype(GT::Tin);
    // The class has an integer property called "id", while the geoh5 objects carry an attribute
    // "ID" with a GUID. A mapping by name alone would bring the two together, which is the case
    // under test.
    auto id = boost::make_shared<ObjectPropertyDesc>();
    id->name = "id";
    id->type = KYR::DataType::Int64;
    definition.objectProperties["id"] = id;
    const auto surfaces = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(surfaces);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("pit surfaces")));
    // The answer has to be in place before the button is pressed, because the file dialog takes it
    // from here.
    prompter->fileListAnswers = {{QStringList{triangle, tetra, geoh5}, QString()}};
    pressUploadButton(*window.get());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The number is that of the geometries expected in the wizard, two, and not that of the three
    // files picked.
    UploadWizard2* wizard = openedWizard(*window.get(), 2);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_NE(wizard, nullptr) << shownMessages(*prompter.prompter);

    // The surfaces are listed by name; what the class does not take is told with its file.
    std::set<std::string> listed;
    // Names are gathered in a set, so the order in which the files were read does not matter; a
    // name listed twice would leave the set too small and fail the comparison.
    for (int row = 0; row < 2; ++row) listed.insert(wizard->getModel()->IndexToGeometry(wizard->getModel()->index(row, 0))->getName());
    EXPECT_EQ(listed, (std::set<std::string>{"triangle", "Pit surface"}));
    // Waits up to ten seconds, since a message may arrive after the wizard has opened.
    const auto told = [&](const char* what) {
        return waitFor([&] { return shownMessages(*prompter.prompter).find(what) != std::string::npos; }, 10000);
    };
    EXPECT_TRUE(told("tetra.vtu")) << shownMessages(*prompter.prompter);
    // The geoh5 reader tells the point set it does not read for a surface class in its own words.
    EXPECT_TRUE(told("Incorrect geometry type (expected: Tin, got: PointSet)")) << shownMessages(*prompter.prompter);
    // The messages so far belong to reading the files. Cleared here, the later search for "failed"
    // sees only what the upload itself tells.
    prompter->messages.clear();

    for (int row = 0; row < 2; ++row) {
        takeClassSrs(*wizard, row);
        // A failed ASSERT inside a helper leaves only that helper. The test has to ask for it
        // here, or it would go on with a wizard in an unknown state.
        ASSERT_FALSE(HasFatalFailure());
    }
    // The wizard goes away once the upload is through, so the guard turning null is the sign of
    // its end; the raw pointer must not be used after that.
    QPointer<UploadWizard2> guard(wizard);
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("pit from VTK and geoh5"));
    clickWidget(wizard->m_statusbarElements->pushButton_uploadAll);
    ASSERT_FALSE(HasFatalFailure());
    // Both conditions are needed: the task list can be empty while the wizard is still open, and
    // only both together mean that nothing is left to store.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && guard.isNull(); }, 60000))
        << shownMessages(*prompter.prompter);

    // Both are stored by name; the geoh5 object's GUID is in no integer "id".
    const auto features = admin->ListAllFeatures(*surfaces);
    ASSERT_EQ(features->size(), 2u) << shownMessages(*prompter.prompter);
    std::set<std::string> stored;
    for (const auto& feature : *features) {
        stored.insert(feature->getName());
        const auto values = admin->GetObjectPropertyValues(*feature);
        // A feature without any values has no "id" to check.
        if (!values) continue;
        const auto found = values->find("id");
        // Three states count as no id: no entry in the map, an entry without a value object, and a
        // value object whose text is empty. They are tested in this order, so nothing null is
        // dereferenced.
        EXPECT_TRUE(found == values->end() || !found->second || found->second->value.empty()) << feature->getName();
    }
    EXPECT_EQ(stored, (std::set<std::string>{"triangle", "Pit surface"}));
    EXPECT_EQ(shownMessages(*prompter.prompter).find("failed"), std::string::npos) << shownMessages(*prompter.prompter);
    // The report lists the geoh5 surface as stored with what stayed behind.
    QDialog* report = nullptr;
    // The report is a top-level window of its own, recognised by the table it contains rather than
    // by its title. It may open after the wizard has closed, hence the wait.
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable")))
                report = d;
        return report != nullptr;
    }, 10000);
    ASSERT_NE(report, nullptr);
    // The surface's GUID did not go into "id", so the report has to name it among what was not
    // stored; its first characters are enough to find it.
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("Pit surface")) && text.contains(QStringLiteral("{570180ff")))
        << text.toStdString();
    EXPECT_EQ(report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))->rowCount(), 0) << text.toStdString();
    // Deleted here, so that the dialog does not stay among the application's top-level windows for
    // the tests after this one.
    delete report;
}

// ---- one file of every extension the file dialog offers -------------------------------------

constexpr const char* kTriangleVtp = R"(<?xml version="1.0"?>
<VTKFile type="PolyData" version="0.1" byte_order="LittleEndian">
  <PolyData>
    <Piece NumberOfPoints="3" NumberOfPolys="1">
      <Points>
        <DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray>
      </Points>
      <Polys>
        <DataArray type="Int64" Name="connectivity" format="ascii">0 1 2</DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">3</DataArray>
      </Polys>
    </Piece>
  </PolyData>
</VTKFile>
)";

// Two points along each axis, extent 0 to 1, give 2 x 2 x 2 = 8 points, so the array must hold
// exactly eight values. Positions come from origin and spacing alone.
constexpr const char* kCubeVti = R"(<?xml version="1.0"?>
<VTKFile type="ImageData" version="0.1" byte_order="LittleEndian">
  <ImageData WholeExtent="0 1 0 1 0 1" Origin="0 0 0" Spacing="1 1 1">
    <Piece Extent="0 1 0 1 0 1">
      <PointData Scalars="v">
        <DataArray type="Float64" Name="v" format="ascii">1 2 3 4 5 6 7 8</DataArray>
      </PointData>
    </Piece>
  </ImageData>
</VTKFile>
)";

// The same cube with its eight points written out, 24 numbers with x running fastest, then y, then
// z. The points must follow the extent's order, or the cell would be twisted.
constexpr const char* kCubeVts = R"(<?xml version="1.0"?>
<VTKFile type="StructuredGrid" version="0.1" byte_order="LittleEndian">
  <StructuredGrid WholeExtent="0 1 0 1 0 1">
    <Piece Extent="0 1 0 1 0 1">
      <Points>
        <DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1</DataArray>
      </Points>
    </Piece>
  </StructuredGrid>
</VTKFile>
)";

// The unit cube's lines along each axis: a rectilinear grid of equal steps, one value per point.
constexpr const char* kCubeVtr = R"(<?xml version="1.0"?>
<VTKFile type="RectilinearGrid" version="0.1" byte_order="LittleEndian">
  <RectilinearGrid WholeExtent="0 1 0 1 0 1">
    <Piece Extent="0 1 0 1 0 1">
      <PointData Scalars="v">
        <DataArray type="Float64" Name="v" format="ascii">1 2 3 4 5 6 7 8</DataArray>
      </PointData>
      <Coordinates>
        <DataArray type="Float64" format="ascii">0 1</DataArray>
        <DataArray type="Float64" format="ascii">0 1</DataArray>
        <DataArray type="Float32" format="ascii">0 1</DataArray>
      </Coordinates>
    </Piece>
  </RectilinearGrid>
</VTKFile>
)";

// Holds no values of its own: it only points to "piece.vti", which has to lie in the same folder.
// The array declared here repeats the name and type of the one in the piece.
constexpr const char* kCubePvti = R"(<?xml version="1.0"?>
<VTKFile type="PImageData" version="0.1" byte_order="LittleEndian">
  <PImageData WholeExtent="0 1 0 1 0 1" GhostLevel="0" Origin="0 0 0" Spacing="1 1 1">
    <PPointData Scalars="v"><PDataArray type="Float64" Name="v"/></PPointData>
    <Piece Extent="0 1 0 1 0 1" Source="piece.vti"/>
  </PImageData>
</VTKFile>
)";

// Refers to "piece.vts" in the same way; only the points are declared, since that piece has no
// values.
constexpr const char* kCubePvts = R"(<?xml version="1.0"?>
<VTKFile type="PStructuredGrid" version="0.1" byte_order="LittleEndian">
  <PStructuredGrid WholeExtent="0 1 0 1 0 1" GhostLevel="0">
    <PPoints><PDataArray type="Float64" NumberOfComponents="3"/></PPoints>
    <Piece Extent="0 1 0 1 0 1" Source="piece.vts"/>
  </PStructuredGrid>
</VTKFile>
)";

/// A parallel VTK file of `kind` ("UnstructuredGrid", "PolyData") over the one piece `piece`.
std::string parallelVtk(const char* kind, const char* piece) {
    // `kind` goes in with a leading P at each place: "PolyData" gives the type "PPolyData" and the
    // element PPolyData around the piece. The points are declared as Float64 triples, as the
    // triangle piece in "poly.vtp" has them.
    return std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"P") + kind +
           "\" version=\"0.1\" byte_order=\"LittleEndian\">\n  <P" + kind +
           " GhostLevel=\"0\">\n    <PPoints><PDataArray type=\"Float64\" NumberOfComponents=\"3\"/></PPoints>\n"
           "    <Piece Source=\"" + piece + "\"/>\n  </P" + kind + ">\n</VTKFile>\n";
}

// The smallest chain that leads from a building element to a triangle: #26 the element "Pit", #25
// its shape, #24 the representation, #21 the face set and #20 the points. Face indexes count from
// 1 here, so (1,2,3) names all three points; #5 through #7 sets the unit to metres.
constexpr const char* kTriangleIfc =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('pit.ifc','2024-01-01T00:00:00',(''),(''),"
    "'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCPROJECT('p',$,'Quarry',$,$,$,$,(#8),#7);\n#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#7=IFCUNITASSIGNMENT((#5));\n#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
    "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,$,#25,$,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// The text form of a netCDF file, turned into a binary one by ncgen. The last dimension runs
// fastest: grade 1 lies at x=0, y=0, z=-10 and grade 2 at x=0, y=0, z=0. The 2 x 2 x 2 grid takes
// eight values.
constexpr const char* kGridCdl = R"(netcdf block {
dimensions:
  x = 2 ; y = 2 ; z = 2 ;
variables:
  double x(x) ; x:units = "m" ;
  double y(y) ; y:units = "m" ;
  double z(z) ; z:units = "m" ;
  double grade(x, y, z) ;
  :title = "block grades" ;
data:
  x = 0, 10 ;
  y = 0, 10 ;
  z = -10, 0 ;
  grade = 1, 2, 3, 4, 5, 6, 7, 8 ;
}
)";

// 2 x 1 x 2 nodes need four values, listed with X fastest. From the origin (100, 200, 10) and the
// steps 2, 4 and 1, the value 2.5 belongs to (102, 200, 10) and 3.5 to (100, 200, 11). The count
// of values has to follow nx, ny and nz when the header is changed.
constexpr const char* kIsatisGrid =
    "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n"
    "#   sorting=+X +Y +Z ;\n"
    "#   x0= 100.0 , y0= 200.0 , z0= 10.0 ;\n"
    "#   dx= 2.0 , dy= 4.0 , dz= 1.0 ;\n"
    "#   nx= 2 , ny= 1 , nz= 2 ;\n"
    "#   theta= 0 , phi= 0 , psi= 0\n"
    "# field=1 , type=numeric , name=\"v\" , f_type=Decimal\n# csv_file=Y\n"
    "1.5\n2.5\n3.5\n4.5\n";

// Three points of string 1 between rows of zeros, closed by END. The "dtm" case builds its
// triangle from these same points by their numbers 1, 2 and 3, so adding, removing or reordering
// points changes that case too.
constexpr const char* kPitStr =
    "pit,12-Jan-20,,ssi\n"
    "0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n"
    "1, 100.0, 200.0, 5.0, crest\n"
    "1, 101.0, 201.0, 6.0\n"
    "1, 100.0, 202.0, 7.0\n"
    "0, 0.000, 0.000, 0.000, END\n";

// The values as they lie in memory, in the byte order of the machine running the test. Callers
// name the type themselves, because plain literals such as 0 and 1 would be taken as int: three
// std::uint32_t give 12 bytes, nine floats 36.
template <typename T>
std::string bytesOf(std::initializer_list<T> values) {
    std::string out;
    for (const T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

/// Where the fixture of one case is written: its folder and what the case needs beside the file.
struct Fixture {
    // Only a reference, so the folder has to outlive the fixture and each path it gives out.
    const QTemporaryDir& dir;
    QString write(const char* name, const std::string& bytes) const {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Opened as binary so that no platform changes line ends or raw bytes. The temporary
        // stream closes within this statement, and the file can be read by a command right after.
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }
    /// Runs a shell command in the folder; true when it succeeded.
    bool run(const std::string& command) const {
        // Changing into the folder first lets the commands use bare file names; with && nothing
        // runs if that fails. The command goes to the shell as it is, so callers quote their own
        // paths.
        return std::system(("cd '" + dir.path().toStdString() + "' && " + command).c_str()) == 0;
    }
    /// A RESQML package of a two-triangle surface, written by our own RESQML writer.
    QString resqmlSurface(const char* name) const {
        // A unit square in the plane z=0, cut along the diagonal from point 0 to point 2. Indexes
        // count from 0.
        kyr_geometry::Mesh<kyr_geometry::Triangle> mesh;
        mesh.common.name = "surface";
        mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
        // The mesh is moved into the source and must not be used afterwards.
        kyr_geometry::InMemorySource source(kyr_geometry::BufferedGeometry::tin(std::move(mesh)));
        kyr_writers::FileWriter target(dir.path().toStdString());
        kyr_writers::resqml::ResqmlGeometryWriter writer(kyr_writers::resqml::resqml_writer_new(std::nullopt, "25832"));
        // finish() is reached only if the geometry was written, and the package counts as made
        // only if both succeed.
        if (!writer.write_file(target, source) || !target.finish()) return {};
        // `name` does not reach the writer, which is given just the folder. It has to be the file
        // name the writer produces by itself, "surface.epc" for the mesh named "surface".
        return dir.filePath(QString::fromLatin1(name));
    }
    /// The GOCAD objects and their binary companions of the reader's own tests, copied in.
    QString gocad(const char* name) const {
        const std::filesystem::path source = KYR_PARSERS_GOCAD_FIXTURES;
        // All files are copied, not only the one asked for, because an object's text file refers
        // to companions by name. Files already in the folder are left as they are, so the call can
        // be repeated.
        for (const auto& e : std::filesystem::directory_iterator(source / "fixtures"))
            std::filesystem::copy_file(e.path(), dir.path().toStdString() / e.path().filename(),
                                       std::filesystem::copy_options::skip_existing);
        // Runs inside the target folder, so "." is where the script puts what it generates. An
        // empty path tells the caller that this failed.
        if (!run("/usr/bin/python3 '" + (source / "make_fixtures.py").string() + "' .")) return {};
        return dir.filePath(QString::fromLatin1(name));
    }
    /// As `gocad`, the object closed by an END line (a reader's fixture may leave it off).
    QString gocadEnded(const char* name) const {
        const QString path = gocad(name);
        // Appended, not rewritten. The leading line break keeps END on a line of its own even if
        // the fixture does not close its last line.
        if (!path.isEmpty()) std::ofstream(path.toStdString(), std::ios::app) << "\nEND\n";
        return path;
    }
};

// One extension with the class it is uploaded to and the way to make its file. The extension is
// written in lower case without a dot, the form in which the dialog's extensions are collected for
// comparison.
struct FormatCase {
    const char* extension;
    GT classType;
    std::function<QString(const Fixture&)> make;  ///< the file to pick; empty when it could not be made
};

/// A seismic class has the trace property and the SEG-Y object properties its class dialog gives it.
void addSeismicProperties(FeatureClassDetailedDesc& definition) {
    // The geometry type must already be set in the definition, since the type of the traces
    // follows from it: single floats for a 3D class, a vector of floats for a 2D one.
    SimplexPropertyDescPtr traces(new SimplexPropertyDesc);
    traces->name = "trace_data";
    traces->type = definition.getGeomtype() == GT::Segy3D ? KYR::DataType::Float : KYR::DataType::FloatVector;
    traces->alignment = KYR::Geometry::PropertyAlignments::Vertex;
    definition.simplexProperties[traces->name] = traces;
    const std::pair<const char*, KYR::DataType> columns[] = {
        {"m_trace_max_length", KYR::DataType::Int64}, {"m_sample_interval", KYR::DataType::Float},
        {"m_text_header", KYR::DataType::Text},       {"m_binary_header", KYR::DataType::Text},
        {"m_segy_settings", KYR::DataType::Text}};
    // All five columns differ only in name and type; the other arguments are shared.
    for (const auto& [name, type] : columns)
        definition.objectProperties[name] = ObjectPropertyDescPtr(new ObjectPropertyDesc(name, "", type, 1, false, "", -1, KYR::kInvalidId));
}

// The files are not made here: each case keeps a function that is run with its own folder when its
// turn comes. A tool that is missing therefore fails just the cases that need it.
std::vector<FormatCase> formatCases() {
    return {
        {"vs", GT::PointSet, [](const Fixture& f) { return f.gocad("points.vs"); }},
        {"pl", GT::MultiLine, [](const Fixture& f) { return f.gocad("line.pl"); }},
        {"ts", GT::Tin, [](const Fixture& f) { return f.gocad("two_faces.ts"); }},
        {"so", GT::Tetrahedral, [](const Fixture& f) { return f.gocad("solid.so"); }},
        {"lso", GT::Tetrahedral,
         [](const Fixture& f) {
             // The fixture exists under the extension "so" only, so it is copied to get the other
             // one. Its companions keep their names, which the copied text still refers to.
             // QFile::copy never overwrites, so the target must not exist yet.
             const QString solid = f.gocad("light_solid.so");
             const QString light = f.dir.filePath(QStringLiteral("light.lso"));
             return QFile::copy(solid, light) ? light : QString();
         }},
        {"gp", GT::Tin,
         [](const Fixture& f) {
             // The group file has the content of a plain surface file; what is tried out is that
             // the extension is accepted and its one surface stored.
             const QString surface = f.gocad("two_faces.ts");
             const QString group = f.dir.filePath(QStringLiteral("faces.gp"));
             return QFile::copy(surface, group) ? group : QString();
         }},
        {"vo", GT::Voxet, [](const Fixture& f) { return f.gocad("grid.vo"); }},
        {"sg", GT::SGrid, [](const Fixture& f) { return f.gocadEnded("grid.sg"); }},
        {"gs", GT::ElevationGrid, [](const Fixture& f) { return f.gocad("heights.gs"); }},
        {"obj", GT::Tin, [](const Fixture& f) { return f.write("patch.obj", "o patch\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"); }},
        {"stl", GT::Tin,
         [](const Fixture& f) {
             // A single facet in the text form of STL. The format has no indexes, so the three
             // corners are written out.
             return f.write("facet.stl", "solid facet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                         "vertex 0 1 0\nendloop\nendfacet\nendsolid facet\n");
         }},
        {"str", GT::PointSet, [](const Fixture& f) { return f.write("pit.str", kPitStr); }},
        {"dtm", GT::Tin,
         [](const Fixture& f) {
             // The triangle file has no coordinates: its first line names "pit.str", which must
             // lie beside it. Its triangle 1 joins points 1, 2 and 3, and the zeros stand where
             // neighbouring triangles would be named.
             f.write("pit.str", kPitStr);
             return f.write("pit.dtm", "pit.str,\nOBJECT, 1\nTRISOLATION, 1, neighbours=yes\n1, 1, 2, 3, 0, 0, 0\nEND\n");
         }},
        {"ifc", GT::Tin, [](const Fixture& f) { return f.write("pit.ifc", kTriangleIfc); }},
        {"wkt", GT::PointSet, [](const Fixture& f) { return f.write("points.wkt", "multipoint z ((1 2 3), (4 5 6))\n"); }},
        {"sfs", GT::PointSet, [](const Fixture& f) { return f.write("points.sfs", "multipoint z ((1 2 3), (4 5 6))\n"); }},
        {"sfsp", GT::Tin,
         [](const Fixture& f) { return f.write("net.sfsp", "trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2)\n"); }},
        {"vtk", GT::Tin,
         [](const Fixture& f) {
             // "POLYGONS 1 4" announces one polygon and four integers in all: the count 3 and then
             // the indexes 0, 1 and 2. Both numbers have to follow if a polygon is added.
             return f.write("legacy.vtk", "# vtk DataFile Version 3.0\ntriangle\nASCII\nDATASET POLYDATA\nPOINTS 3 double\n"
                                          "0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 2\n");
         }},
        {"vtu", GT::Tin, [](const Fixture& f) { return f.write("grid.vtu", kTriangleVtu); }},
        {"vtp", GT::Tin, [](const Fixture& f) { return f.write("poly.vtp", kTriangleVtp); }},
        {"vti", GT::Voxet, [](const Fixture& f) { return f.write("cube.vti", kCubeVti); }},
        {"vts", GT::SGrid, [](const Fixture& f) { return f.write("cube.vts", kCubeVts); }},
        {"epc", GT::Tin, [](const Fixture& f) { return f.resqmlSurface("surface.epc"); }},
        {"vtr", GT::Voxet, [](const Fixture& f) { return f.write("cube.vtr", kCubeVtr); }},
        {"pvtu", GT::Tin,
         [](const Fixture& f) {
             // The piece is written first and under the name used in the parallel file; only the
             // latter is picked in the dialog. The three other parallel cases work alike.
             f.write("piece.vtu", kTriangleVtu);
             return f.write("whole.pvtu", parallelVtk("UnstructuredGrid", "piece.vtu"));
         }},
        {"pvti", GT::Voxet,
         [](const Fixture& f) {
             f.write("piece.vti", kCubeVti);
             return f.write("whole.pvti", kCubePvti);
         }},
        {"pvts", GT::SGrid,
         [](const Fixture& f) {
             f.write("piece.vts", kCubeVts);
             return f.write("whole.pvts", kCubePvts);
         }},
        {"pvtp", GT::Tin,
         [](const Fixture& f) {
             f.write("piece.vtp", kTriangleVtp);
             return f.write("whole.pvtp", parallelVtk("PolyData", "piece.vtp"));
         }},
        {"nc", GT::Voxet,
         [](const Fixture& f) {
             // Needs ncgen on the path. If it fails the path is empty, and the case reports that
             // its fixture could not be made.
             f.write("block.cdl", kGridCdl);
             return f.run("ncgen -k nc4 -o block.nc block.cdl") ? f.dir.filePath(QStringLiteral("block.nc")) : QString();
         }},
        {"hd", GT::Voxet, [](const Fixture& f) { return f.write("block.hd", kIsatisGrid); }},
        {"geoh5", GT::Tin, [](const Fixture& f) { return writeGeoh5(f.dir, "pit.geoh5"); }},
        {"coord", GT::Tin,
         [](const Fixture& f) {
             // The two files belong together by their base name "mesh": one triangle as three
             // indexes counted from 0, and three points as nine floats. Only the coordinate file
             // is picked, so the other must already be there.
             f.write("mesh.indexes", bytesOf<std::uint32_t>({0, 1, 2}));
             return f.write("mesh.coord", bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}));
         }},
        {"sgy", GT::Segy3D,
         [](const Fixture& f) {
             // This extension is tried with a 3D cube and "segy" with a 2D line, so both seismic
             // classes are covered by the pair.
             const QString path = f.dir.filePath(QStringLiteral("cube.sgy"));
             return makeSegyFile(f.dir.filePath(QStringLiteral("segy.py")).toStdString(), "3d", path.toStdString()) ? path
                                                                                                                : QString();
         }},
        {"segy", GT::Segy2D,
         [](const Fixture& f) {
             const QString path = f.dir.filePath(QStringLiteral("line.segy"));
             return makeSegyFile(f.dir.filePath(QStringLiteral("segy.py")).toStdString(), "2d", path.toStdString()) ? path
                                                                                                                : QString();
         }},
        {"shp", GT::PointSet,
         [](const Fixture& f) {
             // The point comes from the WKT column, which the first option names as geometry. The
             // second keeps that column from also becoming a text attribute, so "name" is the only
             // one left.
             f.write("wells.csv", "name,WKT\nw1,\"POINT Z (1 2 3)\"\n");
             return f.run("ogr2ogr -f 'ESRI Shapefile' wells.shp wells.csv -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO")
                        ? f.dir.filePath(QStringLiteral("wells.shp"))
                        : QString();
         }},
        {"gpkg", GT::PointSet,
         [](const Fixture& f) {
             // The same source table as for the shapefile; only the output format differs.
             f.write("wells.csv", "name,WKT\nw1,\"POINT Z (1 2 3)\"\n");
             return f.run("ogr2ogr -f GPKG wells.gpkg wells.csv -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO")
                        ? f.dir.filePath(QStringLiteral("wells.gpkg"))
                        : QString();
         }},
    };
}

/// The extensions the upload's file dialog offers for a class of `type`.
QSet<QString> offeredFor(QtClientMainWindow& window, GT type) {
    QSet<QString> offered;
    // Picks the letters and digits after each "*.", so a pattern for all files, "*.*", adds
    // nothing. Lower-casing below makes "*.ts" and "*.TS" one entry.
    const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    for (auto it = pattern.globalMatch(window.getOpenFileFilterList(type, {})); it.hasNext();)
        offered.insert(it.next().captured(1).toLower());
    return offered;
}

// One file of each extension the file dialog offers, uploaded through the wizard into a class of
// its kind, is stored named and reads back from the stand-in.
TEST(EveryFormatUploadOverGrpcTest, AFileOfEachOfferedExtensionIsStoredInAClassOfItsKind) {
    // One server holds the classes of all cases, which is why each class name includes its
    // extension.
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    // An ASSERT in here returns from the lambda only: a failing format ends its own case and the
    // loop goes on with the next.
    const auto uploadOne = [&](const FormatCase& c) {
        QTemporaryDir dir;
        const QString file = c.make(Fixture{dir});
        ASSERT_FALSE(file.isEmpty()) << "the fixture could not be made";
        const std::string className = std::string("every ") + c.extension;
        FeatureClassDetailedDesc definition;
        definition.name = className;
        definition.setGeomtype(c.classType);
        // Comes after setGeomtype, as the trace type is read from the definition.
        if (c.classType == GT::Segy3D || c.classType == GT::Segy2D) addSeismicProperties(definition);
        const auto cls = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(cls);

        PrompterScope prompter;
        // A window of its own for each case, declared after the prompter and so destroyed before
        // it: a dialog opened while the window closes still finds its answers.
        StandInMainWindow window;
        ASSERT_TRUE(openMainWindow(window, admin));
        // Checks one direction, that the case's extension is offered for its class. The loop at
        // the end of the test checks the other, that what is offered has a case.
        EXPECT_TRUE(offeredFor(*window.get(), c.classType).contains(QString::fromLatin1(c.extension)))
            << "not offered for its class";
        ASSERT_TRUE(tickClass(*window.get(), QString::fromStdString(className)));
        prompter->fileListAnswers = {{QStringList{file}, QString()}};
        // A shapefile for a point class is read as point features.
        prompter->itemAnswers = {QStringLiteral("(Multi-)Point Features")};
        pressUploadButton(*window.get());
        // Each file is made to yield one geometry for its class. The geoh5 file has two objects,
        // but only its surface fits a triangle class.
        UploadWizard2* wizard = openedWizard(*window.get(), 1);
        ASSERT_NE(wizard, nullptr) << shownMessages(*prompter.prompter);
        // Taken before the upload, because the name shown in the wizard is compared with the
        // stored one at the end.
        const auto geometry = wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0));
        EXPECT_FALSE(geometry->getName().empty());
        clickObject(*wizard, 0);
        // The object is selected first, and the button is pressed only where the wizard has it
        // enabled for that object.
        if (wizard->m_statistics->btn_sameSRS->isEnabled()) clickWidget(wizard->m_statistics->btn_sameSRS);
        // A grid whose properties the class does not have goes up after the wizard's question.
        prompter->answers = {QMessageBox::Yes};
        ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("one file of its kind")))
            << shownMessages(*prompter.prompter);

        const auto features = admin->ListAllFeatures(*cls);
        ASSERT_EQ(features->size(), 1u);
        // Read again by the geometry id instead of trusting the list's entry, so the feature must
        // be found on its own as well.
        const auto stored = admin->GetFeatureDescByGeomId(features->front()->getGeometryId());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getName(), geometry->getName());
        // The seismic classes are checked by name only; the others are also read back as a GOCAD
        // file, which shows that a geometry was stored and not just a name.
        if (c.classType != GT::Segy3D && c.classType != GT::Segy2D) {
            const auto text = downloadAsGocad(*admin, *stored, dir.filePath(QStringLiteral("down"))).text;
            EXPECT_NE(text.find("GOCAD"), std::string::npos) << text.substr(0, 500);
        }
    };
    QSet<QString> covered;
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.extension);
        // Noted before the upload, so a case that fails is not reported a second time as an
        // extension without a case.
        covered.insert(QString::fromLatin1(c.extension));
        uploadOne(c);
    }
    // Every extension offered has its case here, but for the files this test does not make yet:
    // the desktop's own archives (they name the file they upload).
    QtClientMainWindow window;
    // A bare window without a connection is enough here, as only its filter list is asked for.
    QSet<QString> offered;
    // Goes through the geometry types by number, 0 to 12 inclusive, and joins what is offered for
    // each. A type with a higher number would go unnoticed until the bound is raised.
    for (int type = 0; type <= 12; ++type) offered += offeredFor(window, GT(type));
    // Extensions offered without a case. One that gets its case should leave this set, or losing
    // that case later would not be noticed.
    const QSet<QString> notMade = {QStringLiteral("xml")};
    for (const QString& extension : offered)
        EXPECT_TRUE(covered.contains(extension) || notMade.contains(extension)) << extension.toStdString() << " has no case";
}

}  // namespace
