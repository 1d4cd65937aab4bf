// A click that opens a dialog which loads from the server, while the stand-in holds the answer:
// the window goes on handling events (a timer posted before the click runs meanwhile, and a
// server call it makes gets its answer), the held call is a task, the wait box comes with Stop; Stop gives the wait up (the dialog does not open, nothing crashes, the
// window takes clicks, and the answer that comes later changes nothing), and an answer that comes
// before Stop opens the dialog with what the server has.

#include "conformance.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardItemModel>
#include <QRegularExpression>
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

QProgressDialog* waitBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QProgressDialog*>(widget);
        if (box && box->objectName() == QLatin1String("serverWaitBox") && box->isVisible()) return box;
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QProgressDialog*>(widget);
        if (box && box->objectName() == QLatin1String("serverWaitBox") && box->isVisible()) return box;
    }
    return nullptr;
}

struct HeldCase {
    const char* name;
    bool stop;  // Stop pressed while held; else the answer is let go while the box shows
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class ServerWaitOverGrpcTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(ServerWaitOverGrpcTest, AClickThatLoadsADialogWhileTheServerHoldsTheAnswerLeavesTheWindowFreeAndCanBeGivenUp) {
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
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!released.exchange(true)) kyr_api3_conformance::releaseHeldCalls();
    });
    // Due while the server still holds the answer; a call it makes meanwhile waits for the
    // server inside the held call's wait, and gets its answer.
    bool ranWhileHeld = false;
    bool nestedAnswered = false;
    QTimer::singleShot(300, [&] {
        ranWhileHeld = !released.load();
        const auto users = admin->GetAllKYRUsers();
        nestedAnswered = users && !users->empty();
    });
    bool boxShown = false;
    bool listedWhileHeld = false;
    QString stopText;
    QString boxTitle;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QProgressDialog* box = waitBox();
        if (!box || boxShown) return;
        boxShown = !released.load();
        listedWhileHeld = !StandInMainWindow::idle();
        auto* button = box->findChild<QPushButton*>();
        if (button) stopText = button->text();
        boxTitle = box->windowTitle();
        if (stop) {
            if (button) button->click();
        } else if (!released.exchange(true)) {
            kyr_api3_conformance::releaseHeldCalls();
        }
    });
    poll.start();
    // Posted, so that it reaches the action as a user's click does: through the application.
    bool clicked = false;
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
            window->action_ManageAccessRightsSelectedFeatureClass->trigger();
            clicked = true;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(waitFor([&] { return clicked || (stop && boxShown && !waitBox()); }, 20000));
    poll.stop();
    EXPECT_TRUE(ranWhileHeld) << "the window waited for the server";
    EXPECT_TRUE(nestedAnswered) << "a call made during the wait got no answer";
    EXPECT_TRUE(boxShown) << "no wait box came while the server held the answer";
    EXPECT_TRUE(listedWhileHeld) << "the held call is no task";
    EXPECT_EQ(stopText, QStringLiteral("Stop"));
    EXPECT_EQ(waitBox(), nullptr);
    // The wait is titled by what the call does, not by the library's name of the call.
    EXPECT_FALSE(boxTitle.isEmpty());
    EXPECT_FALSE(boxTitle.contains(QRegularExpression(QStringLiteral("[a-z][A-Z]")))) << boxTitle.toStdString();

    if (stop) {
        EXPECT_FALSE(clicked) << "the click went on after its wait was given up";
        EXPECT_EQ(prompter->dialogs, 0) << "the dialog opened without its data";
        // The answer that comes later is dropped.
        released = true;
        kyr_api3_conformance::releaseHeldCalls();
        QTest::qWait(300);
        EXPECT_EQ(prompter->dialogs, 0);
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up call never ended";
        // The window takes the next click, which gets its answer now.
        window->prepareContextMenuAtTable(at);
        window->action_ManageAccessRightsSelectedFeatureClass->trigger();
    }
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_EQ(shown, (std::map<std::string, QString>{{"held_readers", "Read"}}));
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    watchdog.join();
}

INSTANTIATE_TEST_SUITE_P(Held, ServerWaitOverGrpcTest,
                         ::testing::Values(HeldCase{"StopPressed", true}, HeldCase{"AnswerBeforeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
