// Files of the formats the upload offers, uploaded as a person uploads them against the stand-in
// over TLS: the class ticked, the upload button pressed, the files chosen in the file dialog, the
// wizard driven to "Upload All"; the stand-in then holds each file's feature, named, in the class.

#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// An unstructured grid of one triangle in VTK's XML form, without a name of its own.
constexpr const char* kTriangleVtu = R"(<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">
  <UnstructuredGrid>
    <Piece NumberOfPoints="3" NumberOfCells="1">
      <Points>
        <DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray>
      </Points>
      <Cells>
        <DataArray type="Int64" Name="connectivity" format="ascii">0 1 2</DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">3</DataArray>
        <DataArray type="UInt8" Name="types" format="ascii">5</DataArray>
      </Cells>
    </Piece>
  </UnstructuredGrid>
</VTKFile>
)";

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
    const QString path = dir.filePath(QString::fromLatin1(name));
    std::ofstream(path.toStdString()) << text;
    return path;
}

/// A geoh5 file written by the script above into `dir`; empty when h5py failed.
QString writeGeoh5(const QTemporaryDir& dir, const char* name) {
    const QString script = writeFile(dir, "make_geoh5.py", kGeoh5Script);
    const QString path = dir.filePath(QString::fromLatin1(name));
    const std::string command = "/usr/bin/python3 '" + script.toStdString() + "' '" + path.toStdString() + "'";
    return std::system(command.c_str()) == 0 ? path : QString();
}

/// All messages the prompter was shown, one a line, for failure texts.
std::string shownMessages(const ScriptedPrompter& prompter) {
    std::string all;
    for (const auto& m : prompter.messages) all += m.text.toStdString() + " / " + m.informativeText.toStdString() + "\n";
    return all;
}

// Unnamed VTK XML surfaces get their file's name, a file whose objects the class does not take
// is told, and a geoh5 file's own object identifiers (GUIDs) never go into the class's integer
// "id": all in one pick, each file told or stored.
TEST(EveryFormatUploadOverGrpcTest, OnePickOfVtkXmlAndGeoh5FilesIsStoredOrToldFileByFile) {
    QTemporaryDir dir;
    const QString triangle = writeFile(dir, "triangle.vtu", kTriangleVtu);
    const QString tetra = writeFile(dir, "tetra.vtu", kTetraVtu);
    const QString geoh5 = writeGeoh5(dir, "pit.geoh5");
    ASSERT_FALSE(geoh5.isEmpty()) << "h5py could not write the geoh5 fixture";

    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "pit surfaces";
    definition.setGeomtype(GT::Tin);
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
    prompter->fileListAnswers = {{QStringList{triangle, tetra, geoh5}, QString()}};
    pressUploadButton(*window.get());
    UploadWizard2* wizard = openedWizard(*window.get(), 2);
    ASSERT_NE(wizard, nullptr) << shownMessages(*prompter.prompter);

    // The surfaces are listed by name; what the class does not take is told with its file.
    std::set<std::string> listed;
    for (int row = 0; row < 2; ++row) listed.insert(wizard->getModel()->IndexToGeometry(wizard->getModel()->index(row, 0))->getName());
    EXPECT_EQ(listed, (std::set<std::string>{"triangle", "Pit surface"}));
    const std::string shown = shownMessages(*prompter.prompter);
    EXPECT_NE(shown.find("tetra.vtu"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Drill collars (PointSet)"), std::string::npos) << shown;
    prompter->messages.clear();

    for (int row = 0; row < 2; ++row) {
        takeClassSrs(*wizard, row);
        ASSERT_FALSE(HasFatalFailure());
    }
    QPointer<UploadWizard2> guard(wizard);
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("pit from VTK and geoh5"));
    clickWidget(wizard->m_statusbarElements->pushButton_uploadAll);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && guard.isNull(); }, 60000))
        << shownMessages(*prompter.prompter);

    // Both are stored by name; the geoh5 object's GUID is in no integer "id".
    const auto features = admin->ListAllFeatures(*surfaces);
    ASSERT_EQ(features->size(), 2u) << shownMessages(*prompter.prompter);
    std::set<std::string> stored;
    for (const auto& feature : *features) {
        stored.insert(feature->getName());
        const auto values = admin->GetObjectPropertyValues(*feature);
        if (!values) continue;
        const auto found = values->find("id");
        EXPECT_TRUE(found == values->end() || !found->second || found->second->value.empty()) << feature->getName();
    }
    EXPECT_EQ(stored, (std::set<std::string>{"triangle", "Pit surface"}));
    EXPECT_EQ(shownMessages(*prompter.prompter).find("failed"), std::string::npos) << shownMessages(*prompter.prompter);
    // The report lists the geoh5 surface as stored with what stayed behind.
    QDialog* report = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable")))
                report = d;
        return report != nullptr;
    }, 10000);
    ASSERT_NE(report, nullptr);
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("Pit surface")) && text.contains(QStringLiteral("{570180ff")))
        << text.toStdString();
    EXPECT_EQ(report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))->rowCount(), 0) << text.toStdString();
    delete report;
}

}  // namespace
