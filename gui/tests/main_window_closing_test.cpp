// Closing the main window while tasks run: the close event returns at once and serves no event
// (timers and posted calls queued before it run afterwards, from the window's own loop); the
// window takes no input meanwhile and closes once the tasks have ended, or after the bound when
// one never ends; a second close while it waits neither asks again nor closes early; "No" gives
// the window back as it was.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/main_window/main_window.h"

#include "kyr_api-3/console.h"

#include "console_recorder.h"
#include "support.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;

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

// What a job hands to the window outside its task's callback while the question whether to quit
// is open — the summary box of the lines it logged, a batch's report — does not open over the
// question: it shows once the user stays ("No"), and never once they quit ("Yes to All").
TEST_F(MainWindowClosingTest, WhatAJobShowsWhileTheQuestionIsOpenWaitsForTheAnswer) {
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool shown;
    };
    // The window closes with the last.
    const Case cases[] = {{"the user stays", QMessageBox::No, true}, {"the user quits", QMessageBox::YesToAll, false}};
    const auto summaryBoxes = [this] {
        std::lock_guard lock(prompter->mutex);
        return int(std::count_if(prompter->messages.begin(), prompter->messages.end(),
                                 [](const auto& m) { return m.text.startsWith(QStringLiteral("During loading")); }));
    };
    const auto reportShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == QStringLiteral("Held Report"))
                return true;
        return false;
    };
    startHeldTask();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int boxesBefore = summaryBoxes();
        auto results = boost::make_shared<TaskInfoCollector>();
        results->Register(1, "item");
        ShowReportWhenDone(results, ReportTexts{QStringLiteral("Held Report"), QStringLiteral("done"), QStringLiteral("failed")},
                           window.get());
        int boxesOverTheQuestion = -1;
        bool reportOverTheQuestion = true;
        prompter->onMessage = [&](const MessageRequest& request) {
            if (request.title != QStringLiteral("Warning about running tasks")) return;
            // A job on a thread of its own gathers what it logs and tells it in one box, and
            // another ends the last item of a batch.
            std::thread([] {
                LogCollector collector;
                collector.attachToConsole();
                Console::SendWarning("file a.ts skipped");
                collector.forwardMessagesToMessageboxLogger("During loading and processing files %1% errors have been detected.",
                                                            "During loading and processing files %1% warnings have been detected.",
                                                            std::string(), std::string());
            }).join();
            std::thread([results] { results->SetFailed(1, "Other", "the disk is full"); }).join();
            QTest::qWait(300);
            boxesOverTheQuestion = summaryBoxes() - boxesBefore;
            reportOverTheQuestion = reportShown();
        };
        prompter->answers = {c.answer};
        EXPECT_FALSE(window->close());
        prompter->onMessage = nullptr;
        if (!c.shown) *released = true;
        EXPECT_EQ(boxesOverTheQuestion, 0) << "a box opened over the question";
        EXPECT_FALSE(reportOverTheQuestion) << "a report opened over the question";
        if (!c.shown) ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 5000));
        QTest::qWait(300);
        EXPECT_EQ(summaryBoxes() - boxesBefore, c.shown ? 1 : 0);
        EXPECT_EQ(reportShown(), c.shown);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == QStringLiteral("Held Report")) d->close();
    }
}

}  // namespace
