// Closing the main window while tasks run: the close event returns at once and serves no event
// (timers and posted calls queued before it run afterwards, from the window's own loop); the
// window takes no input meanwhile and closes once the tasks have ended, or after the bound when
// one never ends; a second close while it waits neither asks again nor closes early; "No" gives
// the window back as it was.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "console_recorder.h"
#include "support.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

constexpr char kTooLong[] = "Some tasks did not end in time; closing anyway.";

class MainWindowClosingTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QtClientMainWindow>();
        Catalog::getInstance()->setMainWidget(window.get());
        window->show();
    }

    void TearDown() override {
        *released = true;
        waitFor([] { return TaskManager::getInstance()->allEnded(); });
        window.reset();
        Catalog::getInstance()->setMainWidget(nullptr);
    }

    /// A task whose work ends only when `released` is set; it does not heed its interrupt. It is
    /// running on its pool thread when this returns: a task interrupted before it starts is
    /// dropped without a wait, which is not what these tests close over.
    void startHeldTask() {
        heldTask = TaskManager::getInstance()->RunAsynchron(
            QStringLiteral("Held work"),
            [released = released, started = started] {
                *started = true;
                while (!*released) QThread::msleep(2);
            },
            [](const boost::any&) {}, false, true, true, 0).first;
        ASSERT_EQ(TaskManager::getInstance()->runningTaskCount(), 1);
        ASSERT_TRUE(waitFor([this] { return started->load(); }, 10000));
    }

    bool heldTaskInterrupted() const {
        const Task* task = TaskManager::getInstance()->GetTaskById(heldTask);
        return task && task->isInterrupted();
    }
    bool inputBlocked() const {
        if (window->centralWidget()->isEnabled()) return false;
        for (auto* dock : window->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (dock->isEnabled()) return false;
        return window->statusBar()->currentMessage() == QStringLiteral("Closing ...");
    }
    bool inputFree() const {
        return window->centralWidget()->isEnabled() && window->dockWidget_taskManager->isEnabled() &&
               window->statusBar()->currentMessage().isEmpty();
    }
    int questions() {
        return int(std::count_if(prompter->messages.begin(), prompter->messages.end(), [](const auto& m) {
            return m.title == QStringLiteral("Warning about running tasks");
        }));
    }

    PrompterScope prompter;
    Task::TaskId heldTask = 0;
    std::unique_ptr<QtClientMainWindow> window;
    // Shared with the task, which may outlive a test that ends early.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MainWindowClosingTest, TheCloseReturnsAtOnceServingNoEventAndClosesOnceTheTasksEnd) {
    startHeldTask();
    ConsoleRecorder console;
    bool timerRan = false, postedRan = false;
    QTimer::singleShot(0, window.get(), [&] { timerRan = true; });
    QMetaObject::invokeMethod(window.get(), [&] { postedRan = true; }, Qt::QueuedConnection);
    prompter->answers = {QMessageBox::YesToAll};

    EXPECT_FALSE(window->close());
    EXPECT_FALSE(timerRan) << "the close served the timers";
    EXPECT_FALSE(postedRan) << "the close served the posted calls";
    EXPECT_EQ(questions(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isClosing());
    EXPECT_TRUE(inputBlocked());
    EXPECT_TRUE(heldTaskInterrupted());

    // The window's own loop goes on while the task runs; the window closes once it has ended.
    ASSERT_TRUE(waitFor([&] { return timerRan && postedRan; }, 2000));
    EXPECT_TRUE(window->isVisible());
    *released = true;
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_TRUE(TaskManager::getInstance()->allEnded());
    EXPECT_FALSE(window->isClosing());
    EXPECT_FALSE(console.has(console.warnings, kTooLong));
}

TEST_F(MainWindowClosingTest, ATaskThatNeverEndsClosesTheWindowAfterTheBound) {
    window->setCloseWaitMs(400);
    startHeldTask();
    ConsoleRecorder console;
    prompter->answers = {QMessageBox::YesToAll};
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_TRUE(console.has(console.warnings, kTooLong)) << ::testing::PrintToString(console.lines(console.warnings));
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 1) << "the task was dropped, not awaited";
}

// A bound set longer than the short grace after which the calls still out are ended is kept
// whole: the close waits out the grace and then the bound, not the grace twice.
TEST_F(MainWindowClosingTest, ABoundLongerThanTheGraceIsWaitedOutWhole) {
    constexpr int kBoundMs = 2000;
    window->setCloseWaitMs(kBoundMs);
    startHeldTask();
    ConsoleRecorder console;
    prompter->answers = {QMessageBox::YesToAll};
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 15000));
    EXPECT_GE(clock.elapsed(), kBoundMs) << "the window closed before the bound";
    EXPECT_TRUE(console.has(console.warnings, kTooLong));
}

TEST_F(MainWindowClosingTest, ASecondCloseWhileClosingNeitherAsksAgainNorClosesBeforeTheTasksEnd) {
    startHeldTask();
    prompter->answers = {QMessageBox::YesToAll, QMessageBox::YesToAll};
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(window->isClosing());
    QTest::qWait(100);
    EXPECT_FALSE(window->close());
    QTest::qWait(100);
    EXPECT_EQ(questions(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(inputBlocked());
    *released = true;
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(questions(), 1);
    // Shown again, the window closes as a new one: nothing runs, so without a question.
    window->show();
    EXPECT_TRUE(inputFree());
    EXPECT_TRUE(window->close());
    EXPECT_EQ(questions(), 1);
}

TEST_F(MainWindowClosingTest, NoToTheQuestionGivesTheWindowBackAndTheNextCloseAsksAgain) {
    startHeldTask();
    prompter->answers = {QMessageBox::No, QMessageBox::YesToAll};
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isClosing());
    EXPECT_TRUE(inputFree());
    EXPECT_FALSE(heldTaskInterrupted());
    EXPECT_FALSE(window->close());
    EXPECT_EQ(questions(), 2);
    EXPECT_TRUE(window->isClosing());
    *released = true;
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
}

}  // namespace
