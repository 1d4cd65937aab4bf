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

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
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
    HeldRightsWindow w;
    ASSERT_NO_FATAL_FAILURE(openOverHeldRightsReads(w, "held_at_close"));
    auto& [admin, cls, prompter, window] = w;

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

// A held call that its task's Stop does not break off (a task with no Stop of its own): after
// "Yes to All" the close ends it by closing the connections after the short grace, not after the
// close's whole bound, and the window closes well before that bound.
TEST(MainWindowClosingOverGrpcTest, AHeldCallWithoutStopIsEndedAfterTheGraceNotAfterTheWholeBound) {
    HeldRightsWindow w;
    ASSERT_NO_FATAL_FAILURE(openOverHeldRightsReads(w, "held_without_stop"));
    auto& [admin, cls, prompter, window] = w;
    constexpr int kBoundMs = 8000;
    window->setCloseWaitMs(kBoundMs);

    HeldCallWatchdog watchdog(std::chrono::seconds(30));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    TaskManager::getInstance()->RunAsynchron(
        QStringLiteral("Reading the access rights without Stop"),
        [connection = admin->fork(), cls, ended] {
            try {
                connection->listAccessRightsOfFeatureClass(*cls);
            } catch (...) {
                *ended = true;
                throw;
            }
            *ended = true;
        },
        [](const boost::any&) {}, false, true, false, 0);
    QTest::qWait(500);
    ASSERT_FALSE(*ended) << "the call was answered although held";

    prompter->answers = {QMessageBox::YesToAll};
    kyr_testing::RunningClock clock;
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 30000));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.stop());
    const bool answered = watchdog.released();
    watchdog.release();
    EXPECT_FALSE(answered) << "the close waited for the server to answer";
    EXPECT_TRUE(*ended) << "the held call was not ended before the window closed";
    EXPECT_LT(elapsed.count(), kBoundMs / 2) << "the calls were ended after the bound, not after the grace";
    KYR::KYRDesktop::EndBackgroundWork(2000, [] {});
    kyr_api3_conformance::releaseHeldCalls();
}

// Two reads of the class's access rights, held by the stand-in: the first one's answer asks the
// window for a refresh (a blocking task with its window), the second one's opens a box. The
// count says how many of the two continuations ran.
template <typename Class>
std::shared_ptr<int> startHeldReadsThatRefreshAndAsk(QtClientMainWindow* window, const Class& cls) {
    QPointer<QtClientMainWindow> target(window);
    auto continued = std::make_shared<int>(0);
    callServerThen(window, QStringLiteral("Reading the access rights"),
                   [connection = serverCallConnection(), cls] { connection->listAccessRightsOfFeatureClass(*cls); },
                   [continued, target](const ServerAnswer& answer) {
                       if (answer.stopped) return;
                       ++*continued;
                       if (target) target->refresh();
                   });
    callServerThen(window, QStringLiteral("Reading the access rights again"),
                   [connection = serverCallConnection(), cls] { connection->listAccessRightsOfFeatureClass(*cls); },
                   [continued, target](const ServerAnswer& answer) {
                       if (answer.stopped) return;
                       ++*continued;
                       if (target) askUser(QMessageBox::Information, target, QStringLiteral("Access rights"), QStringLiteral("read"));
                   });
    return continued;
}

// The question whether to quit open while a held call's answer comes and its continuation would
// start a refresh (a blocking task with its window), and another task's answer would open a box:
// nothing answers over the question, no blocking window comes, and "Yes to All" closes the
// window with the answers dropped and the refresh never started.
TEST(MainWindowClosingOverGrpcTest, YesToAllWithAContinuationDueAndARefreshAskedClosesTheProgram) {
    HeldRightsWindow w;
    ASSERT_NO_FATAL_FAILURE(openOverHeldRightsReads(w, "refresh_over_the_question"));
    auto& [admin, cls, prompter, window] = w;
    HeldCallWatchdog watchdog(std::chrono::seconds(30));

    const auto continued = startHeldReadsThatRefreshAndAsk(window.get(), cls);
    QTest::qWait(300);
    ASSERT_EQ(*continued, 0) << "a call was answered although held";

    bool blockingShown = false;
    int answeredOverTheQuestion = -1;
    prompter->onMessage = [&](const MessageRequest& request) {
        if (request.title != QStringLiteral("Warning about running tasks")) return;
        // The user reads the question while the calls are answered.
        watchdog.release();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 5000);
        QTest::qWait(200);
        auto* progress = window->blockingProgress();
        blockingShown = (progress && progress->isVisible()) || TaskManager::getInstance()->blockingTaskCount() > 0;
        answeredOverTheQuestion = *continued;
    };
    prompter->answers = {QMessageBox::YesToAll};
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 20000)) << "the window did not close";
    EXPECT_EQ(answeredOverTheQuestion, 0) << "a continuation ran over the question";
    EXPECT_FALSE(blockingShown) << "a blocking task started over the question";
    QTest::qWait(200);
    EXPECT_EQ(*continued, 0) << "the answers were not dropped with the quit";
    EXPECT_FALSE(taskRow(QStringLiteral("Connecting")).isValid());
    ASSERT_EQ(prompter->messages.size(), 1u) << prompter->messages.back().title.toStdString();
    KYR::KYRDesktop::EndBackgroundWork(2000, [] {});
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    kyr_api3_conformance::releaseHeldCalls();
}

// The same with "No": the user stays, and what waited for the answer comes once the question is
// closed, nothing of it lost: both continuations run, the box opens after the question, and the
// refresh asked meanwhile starts its blocking task then.
TEST(MainWindowClosingOverGrpcTest, NoWithAContinuationDueAndARefreshAskedRunsThemOnceTheQuestionIsClosed) {
    HeldRightsWindow w;
    ASSERT_NO_FATAL_FAILURE(openOverHeldRightsReads(w, "refresh_after_the_question"));
    auto& [admin, cls, prompter, window] = w;
    HeldCallWatchdog watchdog(std::chrono::seconds(30));

    const auto continued = startHeldReadsThatRefreshAndAsk(window.get(), cls);
    QTest::qWait(300);
    ASSERT_EQ(*continued, 0) << "a call was answered although held";

    bool questionOpen = false;
    QStringList blockingStarted;
    QObject::connect(TaskManager::getInstance(), &TaskManager::BlockingTaskStarted, window.get(),
                     [&](const QString& label) { blockingStarted << (questionOpen ? QStringLiteral("over: ") : QString()) + label; });
    int answeredOverTheQuestion = -1;
    prompter->onMessage = [&](const MessageRequest& request) {
        if (request.title != QStringLiteral("Warning about running tasks")) return;
        questionOpen = true;
        watchdog.release();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 5000);
        QTest::qWait(200);
        answeredOverTheQuestion = *continued;
        questionOpen = false;
    };
    prompter->answers = {QMessageBox::No};
    EXPECT_FALSE(window->close());
    prompter->onMessage = nullptr;
    EXPECT_FALSE(window->isClosing());
    EXPECT_EQ(answeredOverTheQuestion, 0) << "a continuation ran over the question";
    ASSERT_TRUE(waitFor([&] { return *continued == 2; }, 5000)) << "an answer was lost";
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Warning about running tasks"));
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Access rights"));
    ASSERT_EQ(blockingStarted.size(), 1) << blockingStarted.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(blockingStarted.front().startsWith(QStringLiteral("Connecting"))) << blockingStarted.front().toStdString();
    EXPECT_TRUE(window->isVisible());
    kyr_api3_conformance::releaseHeldCalls();
}

}  // namespace
