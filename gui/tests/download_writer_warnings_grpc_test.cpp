// Downloads whose writer leaves something out or writes it otherwise than the server holds it,
// against the stand-in: the files are written, and what the writer told reaches the person as an
// upload's reader warnings do: the download report lists the feature as downloaded with warnings,
// the Task Manager keeps its row with them, and the Logs tab shows them. The connection hands them
// over with the save's result. The tests run without LOGGING: the core logs nothing meanwhile.

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;
using FT = G::IFileSerialisable;

/// A GOCAD surface of one triangle with its corner at (x, y), with the vertex property "depth"
/// when asked for.
QByteArray triangleSurface(double x, double y, bool withDepth) {
    QByteArray text = "GOCAD TSurf 1\nHEADER {\nname: t1\n}\n";
    if (withDepth) text += "PROPERTIES depth\nNO_DATA_VALUES -99999\n";
    text += "TFACE\n";
    const double corners[][2] = {{0, 0}, {100, 0}, {0, 100}};
    for (int i = 0; i < 3; ++i) {
        text += QString::asprintf("%s %d %.3f %.3f 10", withDepth ? "PVRTX" : "VRTX", i + 1, x + corners[i][0], y + corners[i][1])
                    .toUtf8();
        if (withDepth) text += QString::asprintf(" %.1f", 1.5 + i).toUtf8();
        text += "\n";
    }
    text += "TRGL 1 2 3\nEND\n";
    return text;
}

/// A class of surfaces (with the vertex property "depth" when asked for) holding the feature t1
/// read from `surface`.
FeatureClassDescPtr surfaceClass(NetworkInterface& admin, const std::string& name, const QString& surface,
                                              bool withDepth) {
    FeatureClassDetailedDesc definition;
    definition.name = name;
    definition.setGeomtype(G::GeometryTypes::Tin);
    definition.setSrs(G::SRS::FromKYRSRSID(25832));
    if (withDepth) {
        SimplexPropertyDescPtr depth(new SimplexPropertyDesc);
        depth->name = "depth";
        depth->type = KYR::DataType::Double;
        depth->alignment = G::PropertyAlignments::Vertex;
        definition.simplexProperties[depth->name] = depth;
    }
    auto cls = admin.CreateFeatureClass(definition);
    if (!cls) return cls;
    TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<FileBundle>(surface.toStdString()), FT::GOCAD, G::GeometryTypes::Tin, nullptr);
    const auto read = reader.ReleaseWrapper();
    if (read.size() != 1) {
        ADD_FAILURE() << read.size() << " geometries in " << surface.toStdString();
        return nullptr;
    }
    // The file's property goes to the class's of its name.
    if (withDepth) read.front()->simplexPropertyMatchList->emplace("depth", "depth");
    admin.UploadNewFeature(*read.front(), *cls, KYR::kInvalidId, false);
    return cls;
}

QString written(const QTemporaryDir& dir, const QByteArray& text, const char* name) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(text);
    return path;
}

/// The visible download report that lists items done with warnings, once it came (null after the
/// timeout).
QDialog* reportWithWarnings() {
    QDialog* report = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                if (auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable"));
                    table && table->rowCount() > 0)
                    report = dialog;
        return report != nullptr;
    }, 60000);
    return report;
}

// The save of the connection: the writer's warnings come with its result, and only they.
TEST(DownloadWriterWarningsOverGrpcTest, TheSaveOfTheConnectionHandsOverWhatTheWriterTold) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    struct Case {
        const char* className;
        double x, y;
        bool withDepth;
        RequestFormats format;
        const char* told;  // null: nothing
    };
    const std::vector<Case> cases = {
        // 500000.3 m is no 32-bit float to the millimetre.
        {"warned_stl", 500000.3, 5500000.7, false, RequestFormats::STL,
         "STL holds 32-bit coordinates without a local origin: the corners of 't1' are written up to "},
        {"exact_stl", 500000, 5500000, false, RequestFormats::STL, nullptr},
        {"warned_geojson", 500000, 5500000, true, RequestFormats::GEOJSON,
         "GeoJSON holds no per-vertex or per-cell values: 1 properties of \"t1\" left out (\"depth\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const QString surface = written(dir, triangleSurface(c.x, c.y, c.withDepth), "t1.ts");
        const auto cls = surfaceClass(*admin, c.className, surface, c.withDepth);
        ASSERT_TRUE(cls);
        const auto features = admin->ListAllFeatures(*cls);
        ASSERT_EQ(features->size(), 1u);
        const QString out = dir.filePath(QString::fromUtf8(c.className));
        ASSERT_TRUE(QDir().mkpath(out));
        const auto result = admin->SaveFeatureStreamed(out.toStdString(), *features->front(), c.format, nullptr, nullptr, false,
                                                       0, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->files.empty());
        if (!c.told) {
            EXPECT_TRUE(result->warnings.empty()) << result->warnings.front();
            continue;
        }
        ASSERT_EQ(result->warnings.size(), 1u);
        EXPECT_NE(result->warnings.front().find(c.told), std::string::npos) << result->warnings.front();
    }
}

// A download from the download panel: the person is told.
TEST(DownloadWriterWarningsOverGrpcTest, WhatTheWriterToldIsInTheReportTheTaskRowAndTheLogs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const QString surface = written(dir, triangleSurface(500000.3, 5500000.7, false), "t1.ts");
    ASSERT_TRUE(surfaceClass(*admin, "warned_surfaces", surface, false));
    const QString told = QStringLiteral("STL holds 32-bit coordinates without a local origin: the corners of 't1'");

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), QStringLiteral("warned_surfaces")) >= 0 && StandInMainWindow::idle(); }));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("warned_surfaces")));
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
    ASSERT_TRUE(chooseByKeys(*selection->combobox_SaveFileType, FT::STL));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers = {out.path()};
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);

    // The report: the feature among those downloaded with warnings, with its writer's warning;
    // nothing failed, and the file is there.
    QDialog* report = reportWithWarnings();
    ASSERT_NE(report, nullptr) << "no download report: a download that left something out passed as a success";
    const QString reportText = ReportDialogText(report);
    EXPECT_EQ(report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))->rowCount(), 0) << reportText.toStdString();
    EXPECT_TRUE(reportText.contains(QStringLiteral("The following features were downloaded with warnings")))
        << reportText.toStdString();
    auto* table = report->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable"));
    ASSERT_EQ(table->rowCount(), 1) << reportText.toStdString();
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("t1"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("Written with warnings"));
    EXPECT_TRUE(table->item(0, 2)->text().contains(QStringLiteral("t1.stl"))) << reportText.toStdString();
    EXPECT_TRUE(table->item(0, 2)->text().contains(told)) << reportText.toStdString();
    delete report;
    EXPECT_TRUE(QFileInfo(out.filePath(QStringLiteral("t1.stl"))).size() > 84);

    // The Task Manager keeps the feature's row, completed with the warning.
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle(); }, 60000));
    auto* tasks = TaskManager::getInstance();
    bool kept = false;
    for (int row = 0; row < tasks->rowCount(QModelIndex()); ++row) {
        const QModelIndex state = tasks->index(row, 2, QModelIndex());
        const QModelIndex detail = tasks->index(row, 3, QModelIndex());
        if (state.data().toString() == QStringLiteral("Completed with warnings") && detail.data().toString().contains(told)) {
            kept = true;
            tasks->DismissFailedTask(state);
            break;
        }
    }
    EXPECT_TRUE(kept) << "the Task Manager lost the row of the feature downloaded with warnings";

    // The Logs tab shows the writer's warning.
    window->ShowTab(QtClientMainWindow::LogTab);
    auto* log = window->logWidget->listView;
    EXPECT_TRUE(waitFor([&] {
        return !log->model()->match(log->model()->index(0, 0), Qt::DisplayRole, told, 1, Qt::MatchContains).isEmpty();
    })) << "the Logs tab does not show the writer's warning";
}

}  // namespace
