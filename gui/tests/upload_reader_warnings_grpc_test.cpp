// Files whose reader leaves something out, uploaded as a person uploads them against the stand-in:
// the file is stored, and what its reader left out is told where the person looks: the upload
// report lists the file as stored with warnings, the Task Manager keeps the file's row with them,
// and the Logs tab shows them. The tests run without LOGGING: the core logs nothing meanwhile.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include "kyr_testing/ifc_empty_property.hpp"

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

struct Case {
    const char* file;
    const char* className;
    GT type;
    const char* text;
    const char* told;  // a part of the reader's warning
    std::size_t triangles;  // what the stand-in holds of a surface
};

/// The main window opened over `admin`, `className` ticked and its upload started on `path`:
/// the wizard once it has read the file, or null (the failure reported).
UploadWizard2* wizardOnFile(StandInMainWindow& window, const NetworkPtr& admin, ScriptedPrompter& prompter,
                            const QString& className, const QString& path) {
    if (!openMainWindow(window, admin) || !tickClass(*window.get(), className) ||
        !waitFor([&] { return window->btn_loadObjectToDb->text() == QStringLiteral("Upload Feature to selection"); })) {
        ADD_FAILURE() << "the upload into " << className.toStdString() << " could not be started";
        return nullptr;
    }
    prompter.fileListAnswers = {{QStringList{path}, QString()}};
    pressUploadButton(*window.get());
    return openedWizard(*window.get(), 1);
}

/// The visible report window of the upload, once it came (null after the timeout).
QDialog* uploadReport() {
    QDialog* report = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top);
                dialog && dialog->isVisible() && dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")))
                report = dialog;
        return report != nullptr;
    }, 20000);
    return report;
}

TEST(UploadReaderWarningsOverGrpcTest, WhatTheReaderLeftOutIsInTheReportTheTaskRowAndTheLogs) {
    const std::vector<Case> cases = {
        {"bowtie.obj", "obj_faces", GT::Tin, "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3 4\nf 5 6 7\n",
         "bowtie.obj: 1 face with a ring that crosses itself, left out: line 8", 1},
        {"bowtie.vtk", "vtk_faces", GT::Tin,
         "# vtk DataFile Version 3.0\nbow tie\nASCII\nDATASET POLYDATA\nPOINTS 7 double\n"
         "0 0 0 2 2 0 2 0 0 0 3 0 5 5 0 6 5 0 5 6 0\nPOLYGONS 2 9\n4 0 1 2 3\n3 4 5 6\n",
         "bowtie.vtk: 1 face with a ring that crosses itself, left out: cell 0", 1},
        {"odd.ts", "gocad_faces", GT::Tin,
         "GOCAD TSurf 1\nHEADER {\nname:odd\n}\nTFACE\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nWOBBLE {\nTRGL 1 2 3\nEND\n",
         "Ignored unparsable Line", 1},
        {"empty.ifc", "ifc_faces", GT::Tin,
         kyr_testing::kIfcWithAnEmptyProperty,
         "'Empty'", 1},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto cls = createClass(*admin, c.className, c.type);
        ASSERT_TRUE(cls);
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        std::ofstream(path.toStdString()) << c.text;

        PrompterScope prompter;
        StandInMainWindow window;
        UploadWizard2* wizard = wizardOnFile(window, admin, *prompter.prompter, QString::fromUtf8(c.className), path);
        ASSERT_NE(wizard, nullptr);
        takeClassSrs(*wizard, 0);
        QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("with what was left out"));
        clickWidget(wizard->m_statusbarElements->pushButton_uploadAll);

        // The report: the file among the items stored with warnings, under their own heading, with
        // its reader's warning; nothing is listed as failed.
        QDialog* report = uploadReport();
        ASSERT_NE(report, nullptr) << "no upload report: a partial upload passed as a success";
        const QString reportText = ReportDialogText(report);
        EXPECT_EQ(report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))->rowCount(), 0)
            << reportText.toStdString();
        EXPECT_FALSE(reportText.contains(QStringLiteral("The following features failed to upload"))) << reportText.toStdString();
        EXPECT_TRUE(reportText.contains(QStringLiteral("The following features were stored with warnings")))
            << reportText.toStdString();
        auto* table = report->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable"));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->rowCount(), 1) << reportText.toStdString();
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("Stored with warnings"));
        EXPECT_TRUE(table->item(0, 2)->text().contains(QString::fromUtf8(c.told))) << reportText.toStdString();
        delete report;

        // The wizard counts the file as stored: its closing notice names no failed upload.
        const MessageRequest* closing = nullptr;
        waitFor([&] {
            for (const auto& m : prompter->messages)
                if (m.title == QStringLiteral("Upload Wizard complete")) closing = &m;
            return closing != nullptr;
        });
        ASSERT_NE(closing, nullptr);
        EXPECT_TRUE(closing->text.contains(QStringLiteral("have been sent to KYR Storage."))) << closing->text.toStdString();
        EXPECT_FALSE(closing->text.contains(QStringLiteral("failed"))) << closing->text.toStdString();

        // Stored all the same, in the ticked class.
        ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 60000));
        const auto features = admin->ListAllFeatures(*cls);
        ASSERT_EQ(features->size(), 1u);
        const auto stored = downloadAsGocad(*admin, *features->front(), dir.filePath(QStringLiteral("down_") + c.className));
        if (c.type == GT::Tin) { EXPECT_EQ(stored.count("TRGL"), c.triangles) << stored.text; }

        // The Task Manager keeps the file's row, completed with the warning.
        auto* tasks = TaskManager::getInstance();
        bool kept = false;
        for (int row = 0; row < tasks->rowCount(QModelIndex()); ++row) {
            const QModelIndex state = tasks->index(row, 2, QModelIndex());
            const QModelIndex detail = tasks->index(row, 3, QModelIndex());
            if (state.data().toString() == QStringLiteral("Completed with warnings") &&
                detail.data().toString().contains(QString::fromUtf8(c.told))) {
                kept = true;
                EXPECT_TRUE(state.data(TaskManager::kFailedRole).toBool());
                tasks->DismissFailedTask(state);
                break;
            }
        }
        EXPECT_TRUE(kept) << "the Task Manager lost the row of the file stored with warnings";

        // The Logs tab shows the reader's warning.
        window->ShowTab(QtClientMainWindow::LogTab);
        auto* log = window->logWidget->listView;
        EXPECT_TRUE(waitFor([&] {
            return !log->model()
                        ->match(log->model()->index(0, 0), Qt::DisplayRole, QString::fromUtf8(c.told), 1, Qt::MatchContains)
                        .isEmpty();
        })) << "the Logs tab does not show the reader's warning";
    }
}

// What a reader tells while it lists the file's geometries is on the wizard's row as soon as the
// wizard has read the file, before anything is uploaded: a warning sign on the row and the
// warning in the row's tool tip, also where the reader tells it of a body line or record the
// listing itself does not look at. A file read without a warning shows no sign.
TEST(UploadReaderWarningsOverGrpcTest, WhatTheReaderLeavesOutIsOnTheWizardsRowBeforeTheUpload) {
    struct RowCase {
        const char* file;
        const char* className;
        const char* text;  // the file's text, or for a .nc file the text ncgen makes it from
        const char* told;  // null: the reader tells nothing
        GT type = GT::Tin;
    };
    const std::vector<RowCase> cases = {
        {"bowtie.obj", "obj_rows", "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3 4\nf 5 6 7\n",
         "bowtie.obj: 1 face with a ring that crosses itself, left out: line 8"},
        {"empty.ifc", "ifc_rows",
         kyr_testing::kIfcWithAnEmptyProperty,
         "'Empty'"},
        {"clean.obj", "clean_rows", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", nullptr},
        // A grid with a variable over a dimension of its own, which the grid does not take.
        {"wells.nc", "netcdf_rows",
         "netcdf wells {\ndimensions:\n  x = 2 ; y = 2 ; z = 2 ; w = 3 ;\nvariables:\n"
         "  double x(x) ; double y(y) ; double z(z) ;\n  double porosity(x, y, z) ;\n  double depth(w) ;\n"
         "data:\n  x = 0, 10 ;\n  y = 0, 10 ;\n  z = -10, 0 ;\n  porosity = 1, 2, 3, 4, 5, 6, 7, 8 ;\n"
         "  depth = 1, 2, 3 ;\n}\n",
         "1 variable is not read: depth", GT::Voxet},
        // A bow-tie polygon among the faces of a VTK surface, left out.
        {"bowtie.vtk", "vtk_rows",
         "# vtk DataFile Version 3.0\nbow tie\nASCII\nDATASET POLYDATA\nPOINTS 7 double\n"
         "0 0 0 2 2 0 2 0 0 0 3 0 5 5 0 6 5 0 5 6 0\nPOLYGONS 2 9\n4 0 1 2 3\n3 4 5 6\n",
         "bowtie.vtk: 1 face with a ring that crosses itself, left out: cell 0"},
        // A Surpac string file whose second line is a point where its axis line belongs.
        {"noaxis.str", "surpac_rows", "pit,12-Jan-20,,ssi\n1,1,1,1\n1,2,2,2\n1,3,3,3\n",
         "line 2: Encountered unknown line line=1,1,1,1", GT::PointSet},
        // A GOCAD surface with a line of no keyword among its triangles: told from the body.
        {"odd.ts", "gocad_rows",
         "GOCAD TSurf 1\nHEADER {\nname:odd\n}\nTFACE\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nWOBBLE {\nTRGL 1 2 3\nEND\n",
         "odd.ts, line 9: Ignored unparsable Line"},
        // An SFS triangle whose ring does not close on its first point.
        {"fourth.SFS", "sfs_rows", "tin z (((0 0 0, 1 0 0, 0 1 0, 5 5 5)))",
         "fourth.SFS: record 1: 4th point doesnt match 1st point"},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    QTemporaryDir dir;
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto cls = createClass(*admin, c.className, c.type);
        ASSERT_TRUE(cls);
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        if (path.endsWith(QLatin1String(".nc"))) {
            const QString cdl = path + QStringLiteral(".cdl");
            std::ofstream(cdl.toStdString()) << c.text;
            const std::string make = "ncgen -k nc4 -o '" + path.toStdString() + "' '" + cdl.toStdString() + "'";
            ASSERT_EQ(std::system(make.c_str()), 0);
        } else {
            std::ofstream(path.toStdString()) << c.text;
        }

        PrompterScope prompter;
        StandInMainWindow window;
        UploadWizard2* wizard = wizardOnFile(window, admin, *prompter.prompter, QString::fromUtf8(c.className), path);
        ASSERT_NE(wizard, nullptr);

        const QModelIndex row = wizard->getModel()->index(0, 0);
        const QString tip = row.data(Qt::ToolTipRole).toString();
        auto* delegate = qobject_cast<UpdateListDelegate*>(wizard->listView_objectSelection->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        UpdateListWidget* drawn = delegate->rowWidget();
        drawn->setupUI(wizard->getModel(), row);
        if (c.told) {
            EXPECT_TRUE(tip.contains(QString::fromUtf8(c.told).toHtmlEscaped())) << tip.toStdString();
            EXPECT_TRUE(tip.contains(QStringLiteral("small_warning.png"))) << tip.toStdString();
            EXPECT_FALSE(drawn->label_readerWarnings->isHidden()) << "the row shows no sign of what its reader leaves out";
            EXPECT_TRUE(drawn->label_readerWarnings->toolTip().contains(QString::fromUtf8(c.told)));
        } else {
            EXPECT_FALSE(tip.contains(QStringLiteral("small_warning.png"))) << tip.toStdString();
            EXPECT_TRUE(drawn->label_readerWarnings->isHidden());
        }
        // Told while the wizard holds the file: nothing is stored yet.
        EXPECT_TRUE(admin->ListAllFeatures(*cls)->empty());
        EXPECT_TRUE(wizard->close());
    }
}

}  // namespace

namespace {

// Files whose reading is refused are refused while the wizard lists them, before anything is
// uploaded: a curve set of an IFC file that names a curve it does not hold, a netCDF grid over
// longitude and latitude. The wizard offers no row for the file, and the box of the listing's
// warnings names the file and why.
TEST(UploadReaderWarningsOverGrpcTest, AFileWhoseReadingIsRefusedIsToldWhileTheWizardListsIt) {
    struct RefusedCase {
        const char* file;
        const char* className;
        const char* text;  // the file's text, or for a .nc file the text ncgen makes it from
        const char* told;
        GT type;
    };
    const std::vector<RefusedCase> cases = {
        {"curves.ifc", "ifc_curve_rows",
         "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('curves.ifc','2024-01-01T00:00:00',(''),(''),"
         "'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
         "#1=IFCPROJECT('p',$,$,$,$,$,$,(#8),#7);\n#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
         "#7=IFCUNITASSIGNMENT((#5));\n#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n"
         "#30=IFCGEOMETRICCURVESET((#99));\n#31=IFCSHAPEREPRESENTATION(#8,'Axis','GeometricCurveSet',(#30));\n"
         "ENDSEC;\nEND-ISO-10303-21;\n",
         "No IfcCompositeCurve with id 99 found for IfcGeometricCurveSet with 30.", GT::MultiLine},
        {"latlon.nc", "latlon_rows",
         "netcdf latlon {\ndimensions:\n  lon = 2 ; lat = 2 ; z = 2 ;\nvariables:\n"
         "  double lon(lon) ; lon:units = \"degrees_east\" ; lon:standard_name = \"longitude\" ;\n"
         "  double lat(lat) ; lat:units = \"degrees_north\" ; lat:standard_name = \"latitude\" ;\n"
         "  double z(z) ; z:units = \"m\" ; z:positive = \"up\" ;\n  double porosity(lon, lat, z) ;\n"
         "data:\n  lon = 9, 9.1 ;\n  lat = 50, 50.1 ;\n  z = -10, 0 ;\n  porosity = 1, 2, 3, 4, 5, 6, 7, 8 ;\n}\n",
         "not geographic ones", GT::Voxet},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    QTemporaryDir dir;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto cls = createClass(*admin, c.className, c.type);
        ASSERT_TRUE(cls);
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        if (path.endsWith(QLatin1String(".nc"))) {
            const QString cdl = path + QStringLiteral(".cdl");
            std::ofstream(cdl.toStdString()) << c.text;
            const std::string make = "ncgen -k nc4 -o '" + path.toStdString() + "' '" + cdl.toStdString() + "'";
            ASSERT_EQ(std::system(make.c_str()), 0);
        } else {
            std::ofstream(path.toStdString()) << c.text;
        }
        PrompterScope prompter;
        StandInMainWindow window;
        ASSERT_TRUE(openMainWindow(window, admin));
        ASSERT_TRUE(tickClass(*window.get(), QString::fromUtf8(c.className)));
        prompter->fileListAnswers = {{QStringList{path}, QString()}};
        pressUploadButton(*window.get());
        ASSERT_TRUE(waitFor([&] {
            return !prompter->messages.empty() && TaskManager::getInstance()->runningTaskCount() == 0;
        }, 30000)) << "the listing told nothing";
        const auto& box = prompter->messages.front();
        EXPECT_EQ(box.text, QStringLiteral("During loading and processing files 1 warnings have been detected."));
        EXPECT_TRUE(box.detailedText.contains(path)) << box.detailedText.toStdString();
        EXPECT_TRUE(box.detailedText.contains(QString::fromUtf8(c.told))) << box.detailedText.toStdString();
        // No row offers the file for an upload that would be refused.
        if (auto* wizard = window->findChild<UploadWizard2*>()) {
            EXPECT_EQ(wizard->getModel()->rowCount(), 0);
            wizard->close();
        }
        EXPECT_TRUE(admin->ListAllFeatures(*cls)->empty());
    }
}

}  // namespace
