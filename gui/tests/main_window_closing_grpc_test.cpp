// Quitting by the main window's close while the stand-in holds the answer of a call a click
// started: after "Yes to All" the window closes within a moment, not when the server answers or
// the close's bound has passed; the call ends as a stopped one, no refusal is shown, and the end
// of the background work that follows is quick as well.

#include "conformance.h"

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include "kyr_testing/running_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

// How long quitting may take while the server holds a call.
constexpr auto kQuitBound = std::chrono::seconds(2);

TEST(MainWindowClosingOverGrpcTest, ClosingTheWindowWhileTheServerHoldsACallEndsWithinAMoment) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/list_rights_on_element"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_at_close", G::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));

    // Should the close wait for the server instead, a watchdog lets the answer go after a while.
    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    auto clicked = std::make_shared<std::optional<ServerAnswer>>();
    callServerThen(window.get(), QStringLiteral("Reading the access rights"),
                   [connection = serverCallConnection(), cls] { connection->listAccessRightsOfFeatureClass(*cls); },
                   [clicked](const ServerAnswer& answer) { *clicked = answer; });
    QTest::qWait(500);
    ASSERT_FALSE(*clicked) << "the call was answered although held";

    prompter->answers = {QMessageBox::YesToAll};
    kyr_testing::RunningClock clock;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isClosing());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 20000));
    KYR::KYRDesktop::EndBackgroundWork(2000, [] {});
    const auto elapsed = clock.stop();
    ::testing::Test::RecordProperty(
        "elapsed_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    const bool answered = watchdog.released();
    watchdog.release();
    EXPECT_FALSE(answered) << "the close waited for the server to answer";
    EXPECT_LT(elapsed, kQuitBound) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    ASSERT_TRUE(*clicked) << "the click's continuation never ran";
    EXPECT_TRUE((*clicked)->stopped);
    ASSERT_EQ(prompter->messages.size(), 1u) << prompter->messages.back().text.toStdString();
    EXPECT_EQ(prompter->messages.front().title, QStringLiteral("Warning about running tasks"));
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);

    kyr_api3_conformance::releaseHeldCalls();
}

}  // namespace
