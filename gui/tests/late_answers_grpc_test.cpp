// Answers that come late, while the user quits or has moved on: the stand-in holds the call of a
// main-window action whose answer opens a window (a box or a dialog), and meanwhile the user
// closes the main window (the question about running tasks is open when the answer comes) or
// connects again. No window opens over the question or once the user has quit; after "No" the
// answer shows what it shows, nothing lost; an answer of the earlier connection opens nothing
// and changes nothing of the new one.

#include "held_call_walk.h"

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_views.h"

#include "class_table_support.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// An action of the main window whose answer opens a window.
struct LateAction {
    const char* name;
    /// The stand-in method its call uses ("/Service/Method").
    const char* method;
    /// The start of the label of its task row.
    QString taskLabel;
    /// Puts on the server what the action needs, before the window opens (may be empty).
    std::function<void(HeldClickWindow&)> seed{};
    /// Brings the window where the action is made, once it is open (may be empty).
    std::function<void(HeldClickWindow&)> prepare{};
    /// The action, made as the user makes it.
    std::function<void(HeldClickWindow&)> act{};
    /// The control the action disables while its call is out.
    std::function<QObject*(HeldClickWindow&)> control{};
    /// What the window shows that an answer of an earlier connection must leave as it is (may be empty).
    std::function<QString(HeldClickWindow&)> state{};
    /// What the answer shows, given the windows opened since the action.
    std::function<bool(HeldClickWindow&)> shown{};
    /// A connect made meanwhile completes: the login does not use the held method.
    bool reconnects = true;
};

void PrintTo(const LateAction& a, std::ostream* out) { *out << a.name; }

/// Every window the prompter was asked for: boxes, dialogs, file choosers, text and item prompts.
std::size_t windowsAsked(HeldClickWindow& w) {
    return w.prompter->messages.size() + std::size_t(w.prompter->dialogs) + w.prompter->files.size() +
           w.prompter->texts.size() + w.prompter->items.size() + w.prompter->colors.size();
}

const QString kQuitTitle = QStringLiteral("Warning about running tasks");


std::vector<LateAction> lateActions() {
    std::vector<LateAction> rows;
    {
        LateAction a{"ChangePassword", "/KyrUserManagement/ChangeUserPassword",
                     QStringLiteral("Changing your password")};
        a.prepare = [](HeldClickWindow& w) { w->ShowTab(QtClientMainWindow::ConnectTab); };
        // The same password again: the connections of the window and the test stay valid.
        a.act = [](HeldClickWindow& w) {
            const QString password = QString::fromStdString(w.admin->getEndPoint()->host->password);
            w->edt_HTTPPWD->setText(password);
            w->edt_newpassword1->setText(password);
            w->edt_newpassword2->setText(password);
            w->btn_setPassword->click();
        };
        a.control = [](HeldClickWindow& w) -> QObject* { return w->btn_setPassword; };
        a.shown = [](HeldClickWindow& w) {
            return !w.prompter->messages.empty() &&
                   w.prompter->messages.back().text == QStringLiteral("Password updated successfully.");
        };
        rows.push_back(a);
    }
    {
        LateAction a{"AssignGroupsToUsers", "/KyrUserManagement/ListGroups",
                     QStringLiteral("Reading the users and groups")};
        a.prepare = [](HeldClickWindow& w) { w->ShowTab(QtClientMainWindow::ConnectTab); };
        a.act = [](HeldClickWindow& w) { w->btn_manageGroupsAndUsers->click(); };
        a.control = [](HeldClickWindow& w) -> QObject* { return w->btn_manageGroupsAndUsers; };
        a.shown = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        // The login reads the groups itself.
        a.reconnects = false;
        rows.push_back(a);
    }
    {
        LateAction a{"NewFeatureClass", "/KyrUserManagement/ListGroups",
                     QStringLiteral("Reading the groups for a new feature class")};
        a.prepare = [](HeldClickWindow& w) { w->ShowTab(QtClientMainWindow::FeatureSelectionTab); };
        a.act = [](HeldClickWindow& w) { w->btn_addFeatureClass->click(); };
        a.control = [](HeldClickWindow& w) -> QObject* { return w->btn_addFeatureClass; };
        a.shown = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        // The login reads the groups itself.
        a.reconnects = false;
        rows.push_back(a);
    }
    {
        LateAction a{"ManageAccessRights", "/KyrUserManagement/list_rights_on_element",
                     QStringLiteral("Reading the access rights")};
        a.prepare = [](HeldClickWindow& w) {
            const int row = classRow(*w.window.get(), QStringLiteral("late_class"));
            ASSERT_GE(row, 0);
            const QPoint at = w->tbl_featureList->visualRect(w->tbl_featureList->model()->index(row, 1)).center();
            ASSERT_TRUE(w->prepareContextMenuAtTable(at));
        };
        a.act = [](HeldClickWindow& w) { w->action_ManageAccessRightsSelectedFeatureClass->trigger(); };
        a.control = [](HeldClickWindow& w) -> QObject* { return w->action_ManageAccessRightsSelectedFeatureClass; };
        a.shown = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        rows.push_back(a);
    }
    {
        // The details of the oldest commit, where the newest one's are shown: no window, but the
        // details list of the window.
        LateAction a{"CommitDetails", "/KyrCommits/GetCommit", QStringLiteral("Get commit details")};
        a.seed = [](HeldClickWindow& w) { seedCommits(w, "late_commits"); };
        a.prepare = showCommits;
        a.act = [](HeldClickWindow& w) {
            auto* table = commits(w).tbl_commits;
            table->selectRow(table->model()->rowCount() - 1);
        };
        a.state = detailLines;
        a.shown = [](HeldClickWindow& w) { return detailLines(w).startsWith(QStringLiteral("first class ")); };
        rows.push_back(a);
    }
    return rows;
}

/// Opens `w` on a stand-in that holds the action's method from now on, brings it where the action
/// is made and makes it; returns once the action's call is out and held.
void actOverAHeldCall(const LateAction& a, HeldClickWindow& w) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", a.method});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "late_class", G::GeometryTypes::PointSet));
    if (a.seed) { ASSERT_NO_FATAL_FAILURE(a.seed(w)); }
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    if (a.prepare) { ASSERT_NO_FATAL_FAILURE(a.prepare(w)); }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    a.act(w);
    ASSERT_TRUE(waitFor([&] { return runningTaskRow(a.taskLabel).isValid(); }, kWaitShowsWithinMs))
        << "no task for the action";
    QTest::qWait(200);
    ASSERT_TRUE(runningTaskRow(a.taskLabel).isValid()) << "the held call was answered";
}

/// Lets the held call answer while the question about quitting is open, and notes how many
/// windows were asked for by then.
void answerOverTheQuestion(HeldClickWindow& w, HeldCallWatchdog& watchdog, const LateAction& a,
                           std::size_t& overQuestion) {
    w.prompter->onMessage = [&w, &watchdog, &overQuestion, taskLabel = a.taskLabel](const MessageRequest& request) {
        if (request.title != kQuitTitle) return;
        watchdog.release();
        waitFor([&] { return !runningTaskRow(taskLabel).isValid(); }, 10000);
        QTest::qWait(200);
        overQuestion = windowsAsked(w);
    };
}

class LateAnswerTest : public ::testing::TestWithParam<LateAction> {};

// "Yes to All" with the answer come over the question: nothing opens over it, nothing after.
TEST_P(LateAnswerTest, AnAnswerOverTheQuitQuestionOpensNothingWhenTheUserQuits) {
    const LateAction& a = GetParam();
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(actOverAHeldCall(a, w));
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    const std::size_t before = windowsAsked(w);
    std::size_t overQuestion = 0;
    answerOverTheQuestion(w, watchdog, a, overQuestion);
    w.prompter->answers = {QMessageBox::YesToAll};
    EXPECT_FALSE(w->close());
    ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }, 20000)) << "the window did not close";
    QTest::qWait(200);
    w.prompter->onMessage = nullptr;
    EXPECT_EQ(overQuestion, before) << "a window opened over the question";
    ASSERT_EQ(windowsAsked(w), before + 1) << "a window opened after the user quit";
    EXPECT_EQ(w.prompter->messages.back().title, kQuitTitle);
    KYR::KYRDesktop::EndBackgroundWork(2000, [] {});
    kyr_api3_conformance::releaseHeldCalls();
}

// "No": the user stays, and the answer that waited for the question shows what it shows then.
TEST_P(LateAnswerTest, AnAnswerOverTheQuitQuestionShowsOnceTheUserStays) {
    const LateAction& a = GetParam();
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(actOverAHeldCall(a, w));
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    const std::size_t before = windowsAsked(w);
    std::size_t overQuestion = 0;
    answerOverTheQuestion(w, watchdog, a, overQuestion);
    w.prompter->answers = {QMessageBox::No};
    EXPECT_FALSE(w->close());
    w.prompter->onMessage = nullptr;
    EXPECT_FALSE(w->isClosing());
    EXPECT_EQ(overQuestion, before) << "a window opened over the question";
    EXPECT_TRUE(waitFor([&] { return a.shown(w); }, 10000)) << "the answer was lost";
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    EXPECT_TRUE(w->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Late, LateAnswerTest, ::testing::ValuesIn(lateActions()),
                         [](const auto& info) { return std::string(info.param.name); });

class LateAnswerAfterConnectTest : public ::testing::TestWithParam<LateAction> {};

// A connect made while the call is held: the earlier connection's answer opens no window over the
// new one and leaves it connected; the action is free again and, made again, completes.
TEST_P(LateAnswerAfterConnectTest, AnAnswerOfTheEarlierConnectionOpensNothingOverTheNewOne) {
    const LateAction& a = GetParam();
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(actOverAHeldCall(a, w));
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    const auto earlier = Catalog::getInstance()->getMainConnection();
    w->ShowTab(QtClientMainWindow::ConnectTab);
    w->edt_HTTPPWD->setText(QString::fromStdString(w.admin->getEndPoint()->host->password));
    w->btn_connect->click();
    ASSERT_TRUE(waitFor([&] {
        return Catalog::getInstance()->getMainConnection() != earlier &&
               !runningTaskRow(QStringLiteral("Connecting")).isValid();
    }, 20000)) << "the connect did not complete";
    ASSERT_FALSE(watchdog.released()) << "the connect waited for the held call";
    ASSERT_TRUE(waitFor([&] { return w->isEnabled() && !w->isConnectionStateDisabled(); }, 10000));
    const std::size_t before = windowsAsked(w);
    const QString title = w->windowTitle();
    const QString state = a.state ? a.state(w) : QString();

    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the held call never ended";
    EXPECT_TRUE(takeServerAnswers());
    QTest::qWait(200);
    EXPECT_EQ(windowsAsked(w), before) << "the earlier connection's answer opened a window: "
                                       << (w.prompter->messages.empty() ? std::string()
                                                                        : w.prompter->messages.back().text.toStdString());
    EXPECT_FALSE(w->isConnectionStateDisabled()) << "the earlier connection's answer left the new one not connected";
    EXPECT_EQ(w->windowTitle(), title);
    if (a.state) { EXPECT_EQ(a.state(w).toStdString(), state.toStdString()) << "the earlier connection's answer changed the window"; }
    if (a.control) { EXPECT_TRUE(detail::enabled(a.control(w))) << "the action stayed disabled"; }

    // Made again on the new connection, it completes.
    if (a.prepare) { ASSERT_NO_FATAL_FAILURE(a.prepare(w)); }
    a.act(w);
    EXPECT_TRUE(waitFor([&] { return a.shown(w); }, 20000)) << "the action made again did not complete";
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

std::vector<LateAction> actionsBesideAConnect() {
    auto rows = lateActions();
    std::erase_if(rows, [](const LateAction& a) { return !a.reconnects; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Late, LateAnswerAfterConnectTest, ::testing::ValuesIn(actionsBesideAConnect()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
