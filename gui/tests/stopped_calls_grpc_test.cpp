// A stopped wait breaks its call off at the server. With the stand-in holding the call: a write the
// user stops (from its row, "cancel all", closing the dialog that waits, closing the blocking
// "Task" window) is not stored when the hold is let go, and a stopped read frees its call; the
// stopped task ends at once, before the server answers. Another task's call on the same
// connection goes on.

#include "held_call_walk.h"

#include "kyr_gui/admin/user_admin.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;

/// How the user stops the wait.
enum class StopBy { RowStop, CancelAll, DialogEscape, TaskWindowClose };

bool groupStored(NetworkInterface& admin, const std::string& name) {
    const auto groups = admin.GetAllKYRGroups();
    return std::any_of(groups->begin(), groups->end(), [&](const auto& g) { return g && g->name == name; });
}

bool userStored(NetworkInterface& admin, const std::string& name) {
    const auto users = admin.GetAllKYRUsers();
    return std::any_of(users->begin(), users->end(), [&](const auto& u) { return u && u->name == name; });
}

/// A call of the window's connection run as a task of its own, as the window's jobs run theirs.
Task::TaskId runTask(const QString& label, std::function<void(NetworkInterface&)> call, bool blocking = false,
                     std::shared_ptr<std::atomic<bool>> answered = {}) {
    auto work = [call = std::move(call), answered] {
        call(*Catalog::getInstance()->getMainConnection());
        if (answered) *answered = true;
    };
    return TaskManager::getInstance()->RunAsynchron(label, work, {}, blocking, true, true, 0).first;
}

QPushButton* okButton(KYRDialog& dialog) { return dialog.ButtonBox->button(QDialogButtonBox::Ok); }

/// One stopped call: the method the stand-in holds, how the call starts and is stopped, and
/// whether what it asked for was stored.
struct StoppedCall {
    const char* name;
    const char* method;
    StopBy stop;
    QString taskLabel;
    /// Opens what the call is started from, before the stand-in holds (may be empty).
    std::function<void(HeldClickWindow&)> open = {};
    /// Starts the call.
    std::function<void(HeldClickWindow&)> start = {};
    /// The dialog that waits (for DialogEscape).
    std::function<QWidget*(HeldClickWindow&)> dialog = {};
    /// Whether the write was stored (empty for a read).
    std::function<bool(NetworkInterface&)> stored = {};
};

void PrintTo(const StoppedCall& c, std::ostream* out) { *out << c.name; }

StoppedCall groupByDialog(const char* name, StopBy stop, const char* group) {
    StoppedCall c{name, "/KyrUserManagement/CreateGroup", stop, QStringLiteral("Creating group %1").arg(QLatin1String(group))};
    c.open = [](HeldClickWindow& w) { (new CreateGroupDialog(w.window.get(), w.admin))->show(); };
    c.dialog = [](HeldClickWindow& w) -> QWidget* { return w->findChild<CreateGroupDialog*>(); };
    c.start = [group](HeldClickWindow& w) {
        auto* dialog = w->findChild<CreateGroupDialog*>();
        dialog->setGroupname(QLatin1String(group));
        okButton(*dialog)->click();
    };
    c.stored = [group](NetworkInterface& admin) { return groupStored(admin, group); };
    return c;
}

StoppedCall userByDialog(const char* name, StopBy stop, const char* user) {
    StoppedCall c{name, "/KyrUserManagement/CreateUser", stop, QStringLiteral("Creating user %1").arg(QLatin1String(user))};
    c.open = [](HeldClickWindow& w) {
        // A new user goes into a group.
        ASSERT_TRUE(w.admin->CreateGroup("stopped_users"));
        (new CreateUserDialog(w.window.get(), w.admin, w.admin->GetAllKYRGroups()))->show();
    };
    c.dialog = [](HeldClickWindow& w) -> QWidget* { return w->findChild<CreateUserDialog*>(); };
    c.start = [user](HeldClickWindow& w) {
        auto* dialog = w->findChild<CreateUserDialog*>();
        dialog->setUsername(QLatin1String(user));
        dialog->mainwidget()->edt_password->setText(QStringLiteral("pw-stopped-81"));
        dialog->mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-stopped-81"));
        okButton(*dialog)->click();
    };
    c.stored = [user](NetworkInterface& admin) { return userStored(admin, user); };
    return c;
}

std::vector<StoppedCall> stoppedCalls() {
    std::vector<StoppedCall> rows;
    rows.push_back(groupByDialog("GroupRowStop", StopBy::RowStop, "stopped_group_row"));
    rows.push_back(groupByDialog("GroupDialogEscape", StopBy::DialogEscape, "stopped_group_escape"));
    rows.push_back(userByDialog("UserRowStop", StopBy::RowStop, "stopped_user_row"));
    rows.push_back(userByDialog("UserCancelAll", StopBy::CancelAll, "stopped_user_all"));
    {
        StoppedCall c{"GroupTaskWindowClose", "/KyrUserManagement/CreateGroup", StopBy::TaskWindowClose,
                      QStringLiteral("Creating group stopped_group_window")};
        c.start = [](HeldClickWindow&) {
            runTask(QStringLiteral("Creating group stopped_group_window"),
                    [](NetworkInterface& c) { c.CreateGroup("stopped_group_window"); }, true);
        };
        c.stored = [](NetworkInterface& admin) { return groupStored(admin, "stopped_group_window"); };
        rows.push_back(c);
    }
    {
        StoppedCall c{"ReadRowStop", "/KyrUserManagement/ListGroups", StopBy::RowStop, QStringLiteral("Reading the groups")};
        c.start = [](HeldClickWindow&) {
            runTask(QStringLiteral("Reading the groups"), [](NetworkInterface& c) { c.GetAllKYRGroups(); });
        };
        rows.push_back(c);
    }
    return rows;
}

void stop(const StoppedCall& c, HeldClickWindow& w, const QModelIndex& row) {
    switch (c.stop) {
    case StopBy::RowStop: TaskManager::getInstance()->InterruptTask(row); break;
    case StopBy::CancelAll: w->btn_abort->click(); break;
    case StopBy::DialogEscape: QTest::keyClick(c.dialog(w), Qt::Key_Escape); break;
    case StopBy::TaskWindowClose: w->blockingProgress()->close(); break;
    }
}

/// The window connected as the stand-in's administrator, with the stand-in holding `method` from
/// now on.
void openHolding(HeldClickWindow& w, const char* method, const std::function<void(HeldClickWindow&)>& open = {}) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", method});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "stopped_class", KYR::Geometry::GeometryTypes::PointSet));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    if (open) { ASSERT_NO_FATAL_FAILURE(open(w)); }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
}

class StoppedCallOverGrpcTest : public ::testing::TestWithParam<StoppedCall> {};

TEST_P(StoppedCallOverGrpcTest, TheStoppedCallEndsAtOnceAndWhatItAskedForIsNotDone) {
    const StoppedCall& c = GetParam();
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openHolding(w, c.method, c.open));
    HeldCallWatchdog watchdog;

    c.start(w);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = runningTaskRow(c.taskLabel)).isValid(); }, kWaitShowsWithinMs))
        << "no task for the held call";
    if (c.stop == StopBy::TaskWindowClose) {
        ASSERT_TRUE(waitFor([&] { return w->blockingProgress()->isVisible(); }));
    }
    // The call has reached the stand-in, which holds it.
    QTest::qWait(300);
    stop(c, w, row);

    // The task's call ends with the stop: the task is over while the stand-in still holds the call.
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 3000)) << "the stopped task waited for the server";
    EXPECT_FALSE(watchdog.released()) << "the stopped call ended only when the server answered";
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    QTest::qWait(300);
    if (c.stored) {
        EXPECT_FALSE(c.stored(*w.admin)) << "the stopped write was stored";
    }
    EXPECT_TRUE(w.prompter->messages.empty()) << "the stop showed a box: " << w.prompter->messages.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, StoppedCallOverGrpcTest, ::testing::ValuesIn(stoppedCalls()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two tasks create a group each over the window's one connection while the stand-in holds both
// calls; the first is stopped: its group is not stored, the other task's call goes on and stores
// its group once the hold is let go.
TEST(StoppedCallBesideAnotherOverGrpcTest, StoppingOneTaskLeavesTheOtherTasksCallOnTheSameConnection) {
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openHolding(w, "/KyrUserManagement/CreateGroup"));
    HeldCallWatchdog watchdog;
    auto keptAnswered = std::make_shared<std::atomic<bool>>(false);
    auto stoppedAnswered = std::make_shared<std::atomic<bool>>(false);
    const Task::TaskId stopped = runTask(QStringLiteral("Creating group stopped_beside"),
                                         [](NetworkInterface& c) { c.CreateGroup("stopped_beside"); }, false, stoppedAnswered);
    const Task::TaskId kept = runTask(QStringLiteral("Creating group kept_beside"),
                                      [](NetworkInterface& c) { c.CreateGroup("kept_beside"); }, false, keptAnswered);
    auto* manager = TaskManager::getInstance();
    ASSERT_TRUE(manager->GetTaskById(stopped) && manager->GetTaskById(kept));
    QTest::qWait(300);

    manager->InterruptTask(manager->TaskToIndex(manager->GetTaskById(stopped)));
    EXPECT_TRUE(waitFor([&] { return manager->GetTaskById(stopped) == nullptr; }, 3000)) << "the stopped task waited for the server";
    QTest::qWait(300);
    EXPECT_NE(manager->GetTaskById(kept), nullptr) << "the other task's call ended with the stop";
    EXPECT_FALSE(watchdog.released());

    watchdog.release();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    EXPECT_TRUE(keptAnswered->load()) << "the other task's call did not complete";
    EXPECT_FALSE(stoppedAnswered->load());
    EXPECT_TRUE(groupStored(*w.admin, "kept_beside"));
    EXPECT_FALSE(groupStored(*w.admin, "stopped_beside")) << "the stopped write was stored";
}

}  // namespace
