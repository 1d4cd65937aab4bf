// What the status bar's progress shows for downloads started from the main window against the
// stand-in server: values between the start and the end while the work runs, and no bar left
// once every job has ended.

#include "conformance.h"

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/task.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressBar>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::openMainWindow;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::tickClass;
using KYR::ClientGUI::testing::waitFor;
namespace G = KYR::Geometry;

TEST(DownloadProgressGrpcTest, ProgressMovesWithTheJobsAndTheBarGoesWhenTheyEnd) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "progress_wells";
    def.setGeomtype(G::GeometryTypes::PointSet);
    def.setSrs(G::SRS::FromKYRSRSID(25832));
    const auto cls = admin->CreateFeatureClass(def);
    for (int i = 0; i < 3; ++i) {
        G::ClientGeometry g;
        g.name = "pw" + std::to_string(i);
        g.vertices = {{500000.0 + i, 5500000, 10}, {500100.0 + i, 5500100, 20}};
        admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    }

    // Before the window: the window serves events while it closes, after an assertion that ended
    // the test early too, and the progress values may still arrive then.
    std::vector<int> percents;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    QObject::connect(TaskManager::getInstance(), &TaskManager::ProgressChanged, window.get(),
                     [&](int percent) { percents.push_back(percent); });
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("progress_wells")));
    auto* selection = window->selectionWidget;
    ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 3; }, 60000))
        << "the class's three features did not reach the selection";
    ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::KML));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    prompter->fileAnswers.push_back(out.path());
    QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
    // The limits are wall-clock time: a starved sanitizer build (one core shared by several copies
    // and a busy loop) took 44 s for these three downloads, so the wait leaves room for twice that.
    ASSERT_TRUE(waitFor([&] {
        return StandInMainWindow::idle() && QDir(out.path()).entryList({QStringLiteral("*.kml")}).size() == 3;
    }, 120000)) << "the three downloads did not end with their files within 120 s";
    // The task manager reports 100 (and the bar hides) while it drops the last task, so once no
    // task is registered nothing may be pending; events are still served once in case a late
    // value follows, which the checks below then catch.
    waitFor([&] {
        return !percents.empty() && percents.back() == 100 && !window->progressBar->isVisibleTo(window.get());
    });
    QCoreApplication::processEvents();

    ASSERT_FALSE(percents.empty());
    bool between = false;
    for (int p : percents) between = between || (p > 0 && p < 100);
    EXPECT_TRUE(between) << "no value between 0 and 100 was shown";
    EXPECT_EQ(percents.back(), 100) << "the last value shown is not the end";
    EXPECT_FALSE(window->progressBar->isVisibleTo(window.get())) << "a bar stays after the jobs ended";
}

}  // namespace
