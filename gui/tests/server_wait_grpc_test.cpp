// A click that opens a dialog which loads from the server, while the stand-in holds the answer:
// the click returns and the window goes on handling events (a timer posted before the click runs
// meanwhile, and a server call it makes gets its answer), the held call is a task with Stop on
// its row and the entry is disabled meanwhile; Stop gives the call up (the dialog does not open,
// nothing crashes, the entry comes back, and the answer that comes later changes nothing, the
// next click opens the dialog), and an answer that comes opens the dialog with what the server has.

#include "conformance.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

struct HeldCase {
    const char* name;
    bool stop;  // Stop pressed on the task's row while held; else the answer is let go
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class ServerWaitOverGrpcTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(ServerWaitOverGrpcTest, AClickThatLoadsADialogWhileTheServerHoldsTheAnswerIsATaskThatLeavesTheWindowFreeAndCanBeStopped) {
    const bool stop = GetParam().stop;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/list_rights_on_element"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_rights", G::GeometryTypes::PointSet);
    const auto readers = admin->CreateGroup("held_readers");
    admin->grantAccessRightOnFeatureClass(*cls, *boost::make_shared<Owner>(readers->id, Owner::GROUP, readers->name), 1);

    PrompterScope prompter;
    std::map<std::string, QString> shown;
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        if (auto* rights = qobject_cast<ManageAccessRightsDialog*>(&dialog)) {
            auto* model = rights->mainwidget()->rightsModel();
            for (int row = 0; row < model->rowCount(); ++row)
                shown[model->item(row, 0)->text().toStdString()] = model->item(row, 1)->text();
        }
        return int(QDialog::Rejected);
    });
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("held_rights"));
    ASSERT_GE(row, 0);
    const QPoint at = window->tbl_featureList->visualRect(window->tbl_featureList->model()->index(row, 1)).center();
    ASSERT_TRUE(window->prepareContextMenuAtTable(at));

    // Should the click hold the GUI thread instead, a watchdog lets the answer go after a while.
    HeldCallWatchdog watchdog;
    // Due while the server still holds the answer; a call it makes meanwhile gets its answer.
    bool ranWhileHeld = false;
    bool nestedAnswered = false;
    bool timerFired = false;
    QTimer::singleShot(300, [&] {
        timerFired = true;
        ranWhileHeld = !watchdog.released();
        const auto users = admin->GetAllKYRUsers();
        nestedAnswered = users && !users->empty();
    });
    bool rowShown = false;
    QPointer<QPushButton> signStop;
    bool signSeen = false;
    qint64 signShownAfter = 0;
    bool stopped = false;
    QElapsedTimer sinceClick;
    bool stoppable = false;
    bool entryDisabled = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QModelIndex row = taskRow(QStringLiteral("Reading the access rights"));
        if (row.isValid() && !rowShown) {
            rowShown = !watchdog.released();
            stoppable = TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool();
            entryDisabled = !window->action_ManageAccessRightsSelectedFeatureClass->isEnabled();
        }
        // The wait shows in the window it was started from, with a Stop there, which ends it (once
        // the window has shown it went on meanwhile).
        for (QWidget* sign : serverWaitSigns(window.get()))
            if (auto* text = sign->findChild<QLabel*>(); !signStop && text && text->text().startsWith("Reading the access rights"))
                signStop = sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
        if (signStop && !signSeen) {
            signSeen = true;
            signShownAfter = sinceClick.elapsed();
        }
        if (stop && signStop && ranWhileHeld && !stopped) {
            stopped = true;
            QTest::mouseClick(signStop, Qt::LeftButton);
        }
        // The answer is let go once the window has shown it went on meanwhile.
        if (!stop && rowShown && ranWhileHeld) watchdog.release();
    });
    poll.start();
    // Posted, so that it reaches the action as a user's click does: through the application.
    bool clicked = false;
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
            sinceClick.start();
            window->action_ManageAccessRightsSelectedFeatureClass->trigger();
            clicked = true;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(waitFor([&] {
        return clicked && rowShown && timerFired && window->action_ManageAccessRightsSelectedFeatureClass->isEnabled() &&
               (stop ? stopped : prompter->dialogs == 1);
    }, 20000));
    poll.stop();
    EXPECT_EQ(stop, !watchdog.released()) << "Stop waited for the server";
    EXPECT_TRUE(ranWhileHeld) << "the window waited for the server";
    EXPECT_TRUE(nestedAnswered) << "a call made while the other was held got no answer";
    EXPECT_TRUE(rowShown) << "the held call is no task";
    EXPECT_TRUE(stoppable) << "the held call's row has no Stop";
    EXPECT_TRUE(entryDisabled) << "the entry could be clicked again while its call was held";
    EXPECT_TRUE(signSeen) << "the window shows no wait with Stop";
    if (signSeen) { EXPECT_LE(signShownAfter, kQuickServerAnswerMs) << "the wait showed late"; }
    EXPECT_TRUE(serverWaitSigns(window.get()).isEmpty()) << "the sign stayed after its wait ended";

    if (stop) {
        EXPECT_EQ(prompter->dialogs, 0) << "the dialog opened after its call was stopped";
        // The answer that comes later is dropped.
        watchdog.release();
        QTest::qWait(300);
        EXPECT_EQ(prompter->dialogs, 0);
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up call never ended";
        // The window takes the next click, which gets its answer now.
        window->prepareContextMenuAtTable(at);
        window->action_ManageAccessRightsSelectedFeatureClass->trigger();
        EXPECT_TRUE(waitFor([&] { return prompter->dialogs == 1; }, 20000));
    }
    EXPECT_TRUE(waitFor([&] { return prompter->dialogs == 1; }, 20000));
    EXPECT_EQ(shown, (std::map<std::string, QString>{{"held_readers", "Read"}}));
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, ServerWaitOverGrpcTest,
                         ::testing::Values(HeldCase{"StopPressed", true}, HeldCase{"AnswerBeforeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ColorSchemeDeleteOverGrpcTest : public ::testing::TestWithParam<HeldCase> {};

// The deletion of a colour scheme from the scheme manager while the stand-in holds its answer: the
// click returns, the deletion is a task with Stop on its row and its button is disabled meanwhile;
// Stop leaves the scheme listed (also once the answer comes), and the next click deletes it; an
// answer that comes removes it from the list, the catalog's and the server's.
TEST_P(ColorSchemeDeleteOverGrpcTest, DeletingASchemeWhileTheServerHoldsTheAnswerIsATaskThatCanBeStopped) {
    const bool stop = GetParam().stop;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColorSchemeApi/DeleteColorScheme"});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "schemes_shown_with", G::GeometryTypes::PointSet);  // the window opens on a listed class
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* catalog = Catalog::getInstance();
    const auto scheme = catalog->CreateDiscreteColorScheme("held_scheme", {KYR::Utils::ColorRGB(1, 0, 0)});
    ASSERT_TRUE(scheme);
    ASSERT_TRUE(catalog->CreateDiscreteColorScheme("next_scheme", {KYR::Utils::ColorRGB(0, 1, 0)}));
    const auto cached = [&] {
        for (const auto& s : catalog->getColorSchemes())
            if (s && s->id == scheme->id) return true;
        return false;
    };
    const auto stored = [&] {
        const auto schemes = admin->ListColorSchemes();
        for (const auto& s : *schemes)
            if (s->id == scheme->id) return true;
        return false;
    };
    HeldCallWatchdog watchdog;
    const QString label = QStringLiteral("Deleting the color scheme held_scheme");
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* w = static_cast<ManageColorSchemesDialog&>(d).getMainWidget();
        const auto select = [&](const QString& name) {
            auto* view = w->listViewDiscrete;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                if (view->model()->index(row, 0).data().toString() == name)
                    view->setCurrentIndex(view->model()->index(row, 0));
        };
        select("held_scheme");
        prompter->answers.push_back(QMessageBox::Yes);
        w->pushButtonDelDiscrete->click();
        // The click returned while the server holds the answer.
        EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid(); }, 5000)) << "the held call is no task";
        EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row";
        EXPECT_FALSE(w->pushButtonDelDiscrete->isEnabled()) << "the button could be clicked again meanwhile";
        EXPECT_TRUE(w->shownNames(false).contains("held_scheme"));
        if (stop) {
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return w->pushButtonDelDiscrete->isEnabled(); }, 5000)) << "Stop waited for the server";
            EXPECT_FALSE(watchdog.released());
        }
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the call never ended";
        QTest::qWait(100);
        EXPECT_TRUE(w->pushButtonDelDiscrete->isEnabled());
        EXPECT_EQ(w->shownNames(false).contains("held_scheme"), stop) << "the late answer changed the list";
        EXPECT_EQ(cached(), stop);
        // The next click is taken, and its answer comes at once now.
        select("next_scheme");
        prompter->answers.push_back(QMessageBox::Yes);
        w->pushButtonDelDiscrete->click();
        EXPECT_TRUE(waitFor([&] { return !w->shownNames(false).contains("next_scheme"); }, 20000));
        return int(QDialog::Rejected);
    });
    window->action_ManageColorSchemes->trigger();
    EXPECT_EQ(prompter->dialogs, 1);
    // A stopped deletion was broken off at the server; the window kept what it showed.
    EXPECT_EQ(cached(), stop);
    EXPECT_EQ(stored(), stop);
    EXPECT_EQ(prompter->messages.size(), 2u) << "a failure was shown";
}

INSTANTIATE_TEST_SUITE_P(Held, ColorSchemeDeleteOverGrpcTest,
                         ::testing::Values(HeldCase{"StopPressed", true}, HeldCase{"AnswerBeforeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server call made straight on the GUI thread blocks it until the answer comes and serves no
// events meanwhile: a queued call or a timer due during it runs after it, never inside code that
// holds model items or indices across the call.
TEST(GuiThreadCallOverGrpcTest, ACallMadeOnTheGuiThreadServesNoEventsWhileTheServerHoldsIt) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/list_rights_on_element"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_direct", G::GeometryTypes::PointSet);
    bool inCall = false;
    bool ranInside = false;
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] {
        ranInside = inCall;
        ran = true;
    }, Qt::QueuedConnection);
    QTimer::singleShot(100, [&] { ranInside = ranInside || inCall; });
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kyr_api3_conformance::releaseHeldCalls();
    });
    inCall = true;
    const auto rights = admin->listAccessRightsOfFeatureClass(*cls);
    inCall = false;
    release.join();
    EXPECT_TRUE(rights);
    EXPECT_FALSE(ran) << "an event was served before the call returned";
    QTest::qWait(200);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranInside) << "an event was served inside the call";
}

}  // namespace
