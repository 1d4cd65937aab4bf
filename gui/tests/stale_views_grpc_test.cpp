// Views of the main window that follow what the program itself changed, without Refresh: after
// an upload through the wizard the class table counts the new feature and the Commits tab lists
// the upload's commit, as the active one.

#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTemporaryDir>

#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

int classCount(QtClientMainWindow& window, const QString& className) {
    const int row = classRow(window, className);
    if (row < 0) return -1;
    auto* item = window.tbl_featureList->item(row, 4);
    return item ? item->data(Qt::DisplayRole).toInt() : -1;
}

/// The row of the commit log that shows `message`, or -1.
int commitRow(const QAbstractItemModel& log, const QString& message) {
    for (int r = 0; r < log.rowCount(); ++r)
        if (log.index(r, 2).data().toString() == message) return r;
    return -1;
}

TEST(StaleViewsGrpcTest, AnUploadIsCountedAndItsCommitListedWithoutRefresh) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto faults = createClass(*admin, "counted_faults", GT::Tin);
    ASSERT_TRUE(faults);
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("plate.obj"));
    std::ofstream(obj.toStdString()) << "o plate\nv 500000 5600000 -10\nv 500010 5600000 -10\nv 500010 5600010 -11\nf 1 2 3\n";

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    EXPECT_EQ(classCount(*window.get(), QStringLiteral("counted_faults")), 0);
    auto* commits = window->commitListWidget->tbl_commits->model();
    ASSERT_TRUE(commits);
    const int commitsBefore = commits->rowCount();

    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("counted_faults")));
    prompter->fileListAnswers = {{QStringList{obj}, QString()}};
    pressUploadButton(*window.get());
    UploadWizard2* wizard = openedWizard(*window.get(), 1);
    ASSERT_NE(wizard, nullptr);
    takeClassSrs(*wizard, 0);
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("plate for the count")));
    ASSERT_EQ(admin->ListAllFeatures(*faults)->size(), 1u);

    // No Refresh: the views were brought up to date by the upload itself.
    EXPECT_TRUE(waitFor([&] { return classCount(*window.get(), QStringLiteral("counted_faults")) == 1; }));
    commits = window->commitListWidget->tbl_commits->model();
    ASSERT_TRUE(waitFor([&] { return commitRow(*commits, QStringLiteral("plate for the count")) >= 0; }));
    EXPECT_EQ(commits->rowCount(), commitsBefore + 1);
    const int row = commitRow(*commits, QStringLiteral("plate for the count"));
    EXPECT_EQ(row, 0) << "the newest commit is listed first";
    EXPECT_EQ(commits->index(row, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << "the latest stays active";
    int checked = 0;
    for (int r = 0; r < commits->rowCount(); ++r) checked += commits->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    EXPECT_EQ(checked, 1);
}

}  // namespace
