// The end of the program while the stand-in holds the answers of calls that tasks wait for: one
// that a click started (on the pool of the calls a click starts) and a background task's (on the
// global pool). The end of the background work returns within a moment, not when the server
// answers; the tasks end as stopped ones (their answers dropped, no refusal shown) and the
// window is still there to be dropped after them.

#include "conformance.h"

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include "kyr_testing/running_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

// How long the end of the program may take while the server holds calls.
constexpr auto kQuitBound = std::chrono::seconds(2);

TEST(QuitOverGrpcTest, TheProgramEndsWithinAMomentWhileTheServerHoldsTheCallsItsTasksWaitFor) {
    HeldRightsWindow w;
    ASSERT_NO_FATAL_FAILURE(openOverHeldRightsReads(w, "held_at_quit"));
    auto& [admin, cls, prompter, window] = w;

    // Should the end wait for the server instead, a watchdog lets the answers go after a while;
    // it also lets them go when the test ends early.
    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    // Shared with the continuation and the task, which may outlive a test that ends early.
    auto clicked = std::make_shared<std::optional<ServerAnswer>>();
    callServerThen(window.get(), QStringLiteral("Reading the access rights"),
                   [connection = serverCallConnection(), cls] { connection->listAccessRightsOfFeatureClass(*cls); },
                   [clicked](const ServerAnswer& answer) { *clicked = answer; });
    auto backgroundEnded = std::make_shared<std::atomic<bool>>(false);
    TaskManager::getInstance()->RunAsynchron(
        QStringLiteral("Reading the access rights in the background"),
        [connection = admin->fork(), cls, backgroundEnded] {
            try {
                connection->listAccessRightsOfFeatureClass(*cls);
            } catch (...) {
                *backgroundEnded = true;
                throw;
            }
            *backgroundEnded = true;
        },
        [](const boost::any&) {}, false, true, true, 0);
    // Both calls are out and held.
    QTest::qWait(500);
    ASSERT_FALSE(*clicked) << "the click's call was answered although held";
    ASSERT_FALSE(*backgroundEnded) << "the background call was answered although held";
    ASSERT_EQ(TaskManager::getInstance()->runningTaskCount(), 2);

    int waitingReports = 0;
    kyr_testing::RunningClock clock;
    KYR::KYRDesktop::EndBackgroundWork(2000, [&] { ++waitingReports; });
    const auto elapsed = clock.stop();
    ::testing::Test::RecordProperty(
        "elapsed_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    const bool answered = watchdog.released();
    watchdog.release();
    EXPECT_FALSE(answered) << "the end of the program waited for the server to answer";
    EXPECT_LT(elapsed, kQuitBound) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    EXPECT_EQ(waitingReports, 0);
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    ASSERT_TRUE(*clicked) << "the click's continuation never ran";
    EXPECT_TRUE((*clicked)->stopped) << "a call ended by the end of the program counts as an answer";
    EXPECT_TRUE(*backgroundEnded);
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    ASSERT_TRUE(window.get() != nullptr);

    kyr_api3_conformance::releaseHeldCalls();
}

}  // namespace
