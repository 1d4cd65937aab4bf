// Deleting feature classes stopped while the stand-in holds the deletion of the first: Stop breaks
// that call off at the server and the task deletes no further class; the report names every class
// as not reached. Quitting instead while it is held opens no report.

#include "class_table_support.h"
#include "held_call_walk.h"

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/task_report.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

/// Opens the window over two new classes, selects both and answers the deletion's question with
/// Yes; the stand-in holds the deletions asked from then on.
void prepareHeldDeletion(HeldClickWindow& w, FeatureClassDescPtr& first, FeatureClassDescPtr& second) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrFeatureClassApi/delete_feature_class"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    first = createClass(*w.admin, "doomed_first", G::GeometryTypes::PointSet);
    second = createClass(*w.admin, "doomed_second", G::GeometryTypes::PointSet);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    QtClientMainWindow& window = *w.window.get();
    auto* table = window.tbl_featureList;
    table->clearSelection();
    int shownRow = -1;
    for (const auto& cls : {first, second}) {
        const int row = classRow(window, QString::fromStdString(cls->getName()));
        ASSERT_GE(row, 0) << cls->getFullName();
        table->selectionModel()->select(table->model()->index(row, 1),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        shownRow = row;
    }
    window.prepareContextMenuAtTable(table->visualRect(table->model()->index(shownRow, 1)).center());
    w.prompter->answers.push_back(QMessageBox::Yes);
    kyr_api3_conformance::holdCallsAgain();
}

TEST(ClassDeletionOverGrpcTest, StopBreaksTheHeldDeletionOffAndDeletesNoFurtherClass) {
    HeldClickWindow w;
    FeatureClassDescPtr first, second;
    ASSERT_NO_FATAL_FAILURE(prepareHeldDeletion(w, first, second));
    QtClientMainWindow& window = *w.window.get();
    // Lets the held call go after a while, so that a Stop that waits fails the test instead of hanging it.
    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    window.action_DeleteSelectedClasses->trigger();
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Deleting feature classes"))).isValid(); }, 5000));
    EXPECT_TRUE(stoppable(row)) << "the deletion's row has no Stop";
    // The first deletion reaches the stand-in, which holds it.
    QTest::qWait(500);
    TaskManager::getInstance()->InterruptTask(row);
    QDialog* report = shownDialog(QStringLiteral("Delete Feature Class Error Report"), 20000);
    const bool waited = watchdog.released();
    watchdog.release();
    EXPECT_FALSE(waited) << "Stop waited for the server";
    EXPECT_NE(report, nullptr) << "no report of the classes not deleted";
    if (report) {
        const QString text = ReportDialogText(report);
        report->close();
        EXPECT_EQ(text.count(QStringLiteral("not reached: stopped")), 2) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Successfully deleted"))) << text.toStdString();
    }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));

    // The held deletion was broken off at the server and the second one never sent: both classes stay.
    QTest::qWait(200);
    const auto stored = w.admin->ListFeatureClasses();
    for (const auto& cls : {first, second})
        EXPECT_TRUE(std::any_of(stored->begin(), stored->end(), [&](const auto& c) { return c && c->getId() == cls->getId(); }))
            << cls->getFullName() << " was deleted after the Stop";
}

// The same deletion held while the user closes the window and quits ("Yes to All"): the deletion
// is stopped with the rest, and its report, which nobody is left to read, opens neither while the
// window waits for the tasks nor after it closed.
TEST(ClassDeletionOverGrpcTest, QuittingWhileTheDeletionIsHeldOpensNoReport) {
    HeldClickWindow w;
    FeatureClassDescPtr first, second;
    ASSERT_NO_FATAL_FAILURE(prepareHeldDeletion(w, first, second));
    QtClientMainWindow& window = *w.window.get();
    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    window.action_DeleteSelectedClasses->trigger();
    ASSERT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Deleting feature classes")).isValid(); }, 5000));
    QTest::qWait(500);

    const auto reportShown = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top);
                d && d->isVisible() && d->windowTitle() == QStringLiteral("Delete Feature Class Error Report"))
                return true;
        return false;
    };
    bool shown = false;
    w.prompter->answers.push_back(QMessageBox::YesToAll);
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(waitFor([&] {
        shown = shown || reportShown();
        return !window.isVisible();
    }, 20000)) << "the window did not close";
    QTest::qWait(300);
    shown = shown || reportShown();
    const bool waited = watchdog.released();
    watchdog.release();
    EXPECT_FALSE(waited) << "the close waited for the server";
    EXPECT_FALSE(shown) << "the report opened after the user quit";
    ASSERT_EQ(w.prompter->messages.size(), 2u);
    EXPECT_EQ(w.prompter->messages.back().title, QStringLiteral("Warning about running tasks"));
    KYR::KYRDesktop::EndBackgroundWork(2000, [] {});
    kyr_api3_conformance::releaseHeldCalls();
}

}  // namespace
