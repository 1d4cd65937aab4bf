// A class row's check clicked while the stand-in does not answer the class's feature listing:
// the window goes on handling events while the server holds the call (a timer posted before the
// click runs meanwhile), and the click takes effect once the answer comes.

#include "conformance.h"

#include "kyr_gui/download/selection_widget.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QCheckBox>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

TEST(ClassCheckOverGrpcTest, AClickOnAClassCheckWhileTheServerHoldsTheListingLeavesTheWindowFreeAndTicksOnceAnswered) {
    auto admin = kyr_api3_conformance::freshAdminConnection(
        {"--hold", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "hw1", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("held_wells"));
    ASSERT_GE(row, 0);
    auto* box = qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(row, 0));
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->isChecked());
    auto* selection = window->selectionWidget->selectionTable->model();
    ASSERT_EQ(selection->rowCount(), 0);

    // A timer posted before the click runs while the server still holds the listing, and lets
    // it go. Should the click wait for the answer instead, a watchdog lets the listing go after
    // a while, and the timer comes too late.
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    bool ranWhileHeld = false;
    bool loading = false;
    int selectedMeanwhile = -1;
    QTimer::singleShot(0, [&] {
        ranWhileHeld = !watchdog.released();
        loading = !StandInMainWindow::idle();
        selectedMeanwhile = selection->rowCount();
        watchdog.release();
    });
    box->click();
    EXPECT_TRUE(waitFor([&] { return watchdog.released(); }, 30000));
    EXPECT_TRUE(ranWhileHeld) << "the window waited for the server";
    EXPECT_TRUE(loading) << "no task loads the features";
    EXPECT_EQ(selectedMeanwhile, 0);

    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && selection->rowCount() == 1; }, 30000))
        << selection->rowCount() << " features selected";
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

/// Sets the client's bound on a silent server for the time of a test, so that a call open on a
/// stopped stand-in fails within seconds; restores the one before.
class DeadPeerBound {
public:
    explicit DeadPeerBound(const char* seconds) {
        if (const char* before = std::getenv(kVariable)) m_before = before;
        ::setenv(kVariable, seconds, 1);
    }
    ~DeadPeerBound() {
        if (m_before) ::setenv(kVariable, m_before->c_str(), 1);
        else ::unsetenv(kVariable);
    }

private:
    static constexpr const char* kVariable = "KYR_DEAD_PEER_TIMEOUT";
    std::optional<std::string> m_before;
};

/// The stand-in stopped until the end of the scope.
struct StoppedServer {
    StoppedServer() { kyr_api3_conformance::stopServer(); }
    ~StoppedServer() { kyr_api3_conformance::resumeServer(); }
};

// A class ticked while KYR Storage does not answer at all (stopped, so that even the transport's
// pings go unanswered and the listing times out): the box says that KYR Storage did not answer,
// with the call's own text under the details, not that somebody else may have changed the data.
TEST(ClassCheckOverGrpcTest, AClassTickedOnASilentServerTellsThatKyrStorageDidNotAnswer) {
    const DeadPeerBound bound("2");
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "silent_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "sw1", {{500000, 5500000, 10}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("silent_wells"));
    ASSERT_GE(row, 0);
    auto* box = qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(row, 0));
    ASSERT_TRUE(box);
    {
        const StoppedServer stopped;
        box->click();
        ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }, 30000)) << "no box after the listing timed out";
    }
    const MessageRequest& told = prompter->messages.front();
    EXPECT_EQ(told.title, QStringLiteral("Selection failed"));
    EXPECT_TRUE(told.text.contains(QStringLiteral("KYR Storage did not answer."))) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QStringLiteral("silent_wells"))) << told.text.toStdString();
    EXPECT_FALSE(told.text.contains(QStringLiteral("somebody else"))) << told.text.toStdString();
    EXPECT_FALSE(told.detailedText.isEmpty()) << "the call's own text is not under the details";
    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle(); }, 30000));
    EXPECT_FALSE(box->isChecked());
}

// The access rights of a class read from the class table's menu while KYR Storage does not
// answer: the failure is told in a box over the window (the call's own text under the details),
// no rights dialog opens and the menu entry is given back.
TEST(MainWindowAccessRightsReadTest, ARightsReadOnASilentServerIsToldInABox) {
    const DeadPeerBound bound("2");
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "walked_class", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    const int row = classRow(*window.get(), QStringLiteral("walked_class"));
    ASSERT_GE(row, 0);
    const QPoint at = window->tbl_featureList->visualRect(window->tbl_featureList->model()->index(row, 1)).center();
    ASSERT_TRUE(window->prepareContextMenuAtTable(at));
    {
        const StoppedServer stopped;
        window->action_ManageAccessRightsSelectedFeatureClass->trigger();
        ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }, 30000)) << "no box for the failed read";
    }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 30000));
    const MessageRequest& told = prompter->messages.back();
    EXPECT_EQ(told.title, QStringLiteral("Manage Access Rights"));
    EXPECT_EQ(told.text, QStringLiteral("The access rights of %1 could not be read.").arg(QString::fromStdString(cls->getFullName())));
    EXPECT_FALSE(told.detailedText.isEmpty()) << "the call's own text is not under the details";
    EXPECT_EQ(prompter->dialogs, 0) << "a rights dialog opened though the read failed";
    EXPECT_TRUE(window->action_ManageAccessRightsSelectedFeatureClass->isEnabled());
}

}  // namespace
