// The class windows' calls a click starts that the stand-in cannot hold for a test, over the
// in-memory server holding the call: the click returns, the call is a task with Stop on its row
// and the entry is off meanwhile; Stop gives the window back as it was at once and the late
// answer changes nothing; the next click works; an answer that comes has its effect. The groups
// for a new class are read by the call a login makes, which would hold the test's own login on
// the stand-in; the import's check counts the server's reads, which only the in-memory server
// tells. The class windows' other held calls run over the stand-in
// (held_calls_class_windows_grpc_test.cpp).

#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/query_rules.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/upload/upload_target.h"
#include "kyr_gui/tables/table_manipulator.h"

#include "class_server_seed.h"
#include "class_table_support.h"
#include "support.h"

#include "kyr_api-3/fake_network.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

using KYR::ClientGUI::testing::taskRow;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::connectAndWaitForClasses;
using KYR::ClientGUI::testing::openWindowAsAlice;
using KYR::ClientGUI::testing::seedAliceWithClass;
using KYR::ClientGUI::testing::waitFor;
using namespace std::chrono_literals;

using KYR::ClientGUI::testing::stoppable;

struct HeldCase {
    const char* name;
    bool stop;  // Stop pressed on the task's row while held; else the answer is let go
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class ClassCallsHeldTest : public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override {
        server = FakeServer::create();
        wgsId = seedAliceWithClass(*server, {"geology"});
        ASSERT_TRUE(openWindowAsAlice(server, previous, window));
        window->show();
    }

    void TearDown() override {
        release();
        if (watchdog.joinable()) watchdog.request_stop(), watchdog.join();
        server->clearFaults();
        waitFor([] { return idle(); });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }

    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    /// Holds `operation` until `release`, or for five seconds (from a thread of its own): a click
    /// that waits for the answer on the GUI thread fails its test instead of hanging it.
    void hold(const char* operation) {
        // The watchdog of an earlier hold ends first: it lets go of what it held, not this one.
        if (watchdog.joinable()) watchdog.request_stop(), watchdog.join();
        held = operation;
        released = false;
        server->block(operation);
        watchdog = std::jthread([this](std::stop_token stopped) {
            for (auto waited = 0ms; waited < 5s && !stopped.stop_requested(); waited += 10ms)
                std::this_thread::sleep_for(10ms);
            release();
        });
    }
    void release() {
        if (!released.exchange(true)) server->release(held);
    }

    FakeServerPtr server;
    NetworkInterface::ConnectionFactory previous;
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
    KYR::Id wgsId = -1;
    std::string held;
    std::atomic<bool> released{true};
    QObject timers;
    std::jthread watchdog;  // last: stopped and joined first
};

// "Add Feature Class" reads the groups the class can be shown to before its dialog opens.
TEST_P(ClassCallsHeldTest, TheGroupsReadForTheCreationDialogAreATaskThatCanBeStopped) {
    const bool stop = GetParam().stop;
    auto* button = window->btn_addFeatureClass;
    const QString label = QStringLiteral("Reading the groups for a new feature class");
    hold("GetGroupsByCurrentUser");
    button->click();
    EXPECT_FALSE(released) << "the click waited for the server";
    EXPECT_EQ(prompter->dialogs, 0);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid(); }, 2000)) << "the read is no task";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    EXPECT_FALSE(button->isEnabled()) << "the button could be clicked again meanwhile";
    EXPECT_FALSE(window->action_AddFeatureClass->isEnabled());
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return button->isEnabled(); }, 2000)) << "Stop waited for the server";
        EXPECT_FALSE(released);
        EXPECT_TRUE(window->action_AddFeatureClass->isEnabled());
    }
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_EQ(prompter->dialogs, stop ? 0 : 1) << "the late answer opened the dialog, or the answer did not";
    EXPECT_TRUE(button->isEnabled());
    // The next click opens the dialog, with the user's group offered.
    QStringList offered;
    prompter->dialogAnswers = {[&](QDialog& d) {
        auto& dialog = static_cast<dia_addFeatureclass&>(d);
        for (int i = 0; i < dialog.cmbx_group->count(); ++i) offered << dialog.cmbx_group->itemText(i);
        return int(QDialog::Rejected);
    }};
    const int before = prompter->dialogs;
    button->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->dialogs, before + 1);
    EXPECT_TRUE(offered.contains(QStringLiteral("geology"))) << offered.join(',').toStdString();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

// The import's check of the definitions with the server (a property's table columns) while the
// server holds it: the dialog shows the class gray and not checkable; Stop leaves it so, saying
// the check was stopped (also once the answer comes); an answer tells what blocks the class.
TEST_P(ClassCallsHeldTest, TheImportsServerCheckOfTheDefinitionsIsATaskThatCanBeStopped) {
    const bool stop = GetParam().stop;
    auto definitions = makeList<FeatureClassDetailedDesc>();
    for (const char* name : {"one", "two"}) {
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = name;
        d->owner.reset(new Owner(KYR::kInvalidId, Owner::USER, "alice"));
        ConstrainedObjectPropertyDescPtr p(new ConstrainedObjectPropertyDesc);
        p->name = "unit";
        p->sourceTable = "public.units";
        p->sourceColumns = {"id"};
        d->objectProperties["unit"] = p;
        definitions->push_back(d);
    }
    SelectFeatureClassDetailedDescWidget w;
    w.setFeatureClassDetailedDescs(definitions);
    w.show();
    const auto tips = [&](const char* text) {
        for (int row = 0; row < w.featureClassList->count(); ++row)
            if (!w.featureClassList->item(row)->toolTip().contains(QString::fromLatin1(text))) return false;
        return true;
    };
    hold("ListAllColumnsEx");
    const int calls = server->callCount("ListAllColumnsEx");
    w.validateForInsert();
    EXPECT_FALSE(released) << "the check waited for the server";
    EXPECT_TRUE(tips("Checking with the server"));
    for (int row = 0; row < w.featureClassList->count(); ++row)
        EXPECT_FALSE(w.featureClassList->item(row)->flags() & Qt::ItemIsUserCheckable);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Checking 2 feature classes"))).isValid(); }, 2000))
        << "the check is no task";
    EXPECT_TRUE(stoppable(row));
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return tips("stopped"); }, 2000)) << "Stop waited for the server";
        EXPECT_FALSE(released);
    }
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_EQ(tips("stopped"), stop) << "the late answer changed the classes";
    EXPECT_EQ(tips("linked table"), !stop);
    EXPECT_EQ(server->callCount("ListAllColumnsEx") - calls, 2);
    // The next check is taken, and answers at once now.
    w.validateForInsert();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(tips("linked table"));
    EXPECT_FALSE(w.itemIsValidForInsert(w.featureClassList->item(0)));
}

INSTANTIATE_TEST_SUITE_P(Held, ClassCallsHeldTest,
                         ::testing::Values(HeldCase{"StopPressed", true}, HeldCase{"AnswerBeforeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
