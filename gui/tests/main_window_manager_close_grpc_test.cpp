// The main window's close from the window manager (the title bar's X) while a Refresh waits for a
// server that holds its answer: the Refresh's "Task" window is modal over the main window, which
// Qt would not let close. The close is the task's Stop, then the window's own close with its
// question about the running tasks; neither waits for the server.

#include "conformance.h"

#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// The main window over a stand-in that holds the Refresh's reading, with the Refresh's "Task"
/// window up.
void openAndHoldARefresh(HeldClickWindow& w) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableSrsApi/ListSrs"});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "closed_over_refresh", G::GeometryTypes::PointSet));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    w->btn_refreshFeatureList->click();
    dia_BlockingProgress* progress = w->blockingProgress();
    ASSERT_TRUE(waitFor([&] { return progress->isVisible(); }, kWaitShowsWithinMs)) << "the Refresh shows no Task window";
    ASSERT_EQ(QApplication::activeModalWidget(), progress);
}

/// After the close: the Task window went at once, the window asked about the running tasks and
/// closed, and none of it waited for the server.
void expectStoppedAndClosed(HeldClickWindow& w, HeldCallWatchdog& watchdog) {
    EXPECT_TRUE(waitFor([&] { return !w->blockingProgress()->isVisible(); }, kWaitClosesWithinMs))
        << "the close did not stop the Refresh";
    EXPECT_TRUE(waitFor([&] { return !w->isVisible(); }, 5000)) << "the window did not close";
    EXPECT_FALSE(watchdog.released()) << "the close waited for the server";
    ASSERT_EQ(w.prompter->messages.size(), 1u);
    EXPECT_EQ(w.prompter->messages.front().title, QStringLiteral("Warning about running tasks"));
}

TEST(MainWindowManagerCloseOverGrpcTest, TheCloseOverAHeldRefreshStopsItAndClosesTheWindow) {
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openAndHoldARefresh(w));
    HeldCallWatchdog watchdog;
    w.prompter->answers = {QMessageBox::YesToAll};
    EXPECT_TRUE(w->closeOverBlockingTask());
    expectStoppedAndClosed(w, watchdog);
    watchdog.release();
}

TEST(MainWindowManagerCloseOverGrpcTest, WithoutABlockingTaskInFrontTheCloseIsNotTaken) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "closed_without_task", G::GeometryTypes::PointSet));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    // No blocking task: the window closes as usual, by its own close event.
    EXPECT_FALSE(w->closeOverBlockingTask());
    // A modal window of another kind in front: its close is Qt's to drop, as for any blocked window.
    QDialog modal(w.window.get());
    modal.setModal(true);
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    EXPECT_FALSE(w->closeOverBlockingTask());
    QTest::qWait(50);
    EXPECT_TRUE(w->isVisible());
    modal.hide();
}

/// Sends the window manager's close (WM_DELETE_WINDOW) to the X window `window`, as the window
/// manager does when the user clicks the title bar's X; false when the display cannot be reached.
bool sendManagerClose(WId window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [&](const char* name) -> xcb_atom_t {
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
                                            nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    bool sent = event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE;
    if (sent) {
        // Checked: its answer says the server has taken it before the connection goes.
        const auto cookie = xcb_send_event_checked(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                                   reinterpret_cast<const char*>(&event));
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        sent = !error;
        std::free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

// Run by the framed test (kyr_gui_grpc_framed): an X screen with a window manager. Elsewhere it is
// skipped.
TEST(MainWindowManagerCloseOverGrpcTest, FramedTheTitleBarCloseOverAHeldRefreshStopsItAndClosesTheWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openAndHoldARefresh(w));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->blockingProgress()));
    HeldCallWatchdog watchdog;
    w.prompter->answers = {QMessageBox::YesToAll};
    ASSERT_TRUE(sendManagerClose(w->winId()));
    expectStoppedAndClosed(w, watchdog);
    watchdog.release();
}

}  // namespace
