#include "kyr_gui/frame/task.h"

#include "console_recorder.h"
#include "support.h"

#include "kyr_api-3/console.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::waitFor;

// Records console lines of one level.

TEST(TaskManagerTest, WorkRunsOnThePoolAndItsCallbackInTheGuiThreadWithItsData) {
    auto* manager = TaskManager::getInstance();
    QThread* gui = QThread::currentThread();
    std::atomic<QThread*> workThread{nullptr};
    QThread* callbackThread = nullptr;
    int result = 0;
    const auto id = manager->RunAsynchron(
        QStringLiteral("sum"),
        [&] { workThread = QThread::currentThread(); },
        [&](const boost::any& data) {
            callbackThread = QThread::currentThread();
            result = data.empty() ? -1 : 1;
        },
        false, false, true, 0);
    EXPECT_EQ(manager->rowCount(), 1);
    EXPECT_EQ(manager->data(manager->index(0, 1)).toString(), QStringLiteral("sum"));
    ASSERT_TRUE(waitFor([&] { return callbackThread != nullptr; }));
    EXPECT_NE(workThread.load(), gui);
    EXPECT_EQ(callbackThread, gui);
    EXPECT_EQ(result, -1);  // no data was left
    EXPECT_EQ(manager->rowCount(), 0);
    EXPECT_FALSE(manager->DropCallback(id));  // the callbacks went with the task
}

TEST(TaskManagerTest, ProgressReachesTheViewAndAnInterruptStopsTheWorkAtItsNextPoint) {
    auto* manager = TaskManager::getInstance();
    ConsoleRecorder lines(31);
    std::atomic<bool> started{false}, release{false};
    std::atomic<int> steps{0};
    auto task = std::make_unique<Task>(*manager);
    Task* raw = task.get();
    task->setLabel(QStringLiteral("long work"));
    task->setStoppable(true);
    task->setAsyncRunMethod([&, raw] {
        raw->progress().SetNumberOfParts(4);
        raw->progress().OnePartFinished();
        started = true;
        while (!release) QThread::msleep(1);
        for (;;) {
            raw->interruptionPoint();
            ++steps;
            QThread::msleep(1);
        }
    });
    bool called = false;
    task->attachCallback([&](const boost::any&) { called = true; });
    std::vector<int> percents;
    auto progressConnection =
        QObject::connect(manager, &TaskManager::ProgressChanged, [&](int percent) { percents.push_back(percent); });
    manager->RunTask(std::move(task));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    ASSERT_TRUE(waitFor([&] { return manager->data(manager->index(0, 3)).toInt() == 25; }));
    EXPECT_EQ(manager->data(manager->index(0, 2)).toString(), QStringLiteral("In Progress .."));
    EXPECT_TRUE(manager->data(manager->index(0, 4), Qt::UserRole + 2).toBool());
    // The bar shows the part done before the stop (a stopped task counts as ended).
    EXPECT_TRUE(waitFor([&] { return std::find(percents.begin(), percents.end(), 25) != percents.end(); }));
    manager->InterruptTask(manager->index(0, 0));
    EXPECT_EQ(manager->data(manager->index(0, 2)).toString(), QStringLiteral("Waiting for interruption ..."));
    EXPECT_TRUE(manager->data(manager->index(0, 3), Qt::UserRole + 1).toBool());
    release = true;
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(steps.load(), 0);  // stopped at the first interruption point after the request
    EXPECT_NE(std::find(percents.begin(), percents.end(), 25), percents.end());
    std::lock_guard l(lines.mutex);
    EXPECT_NE(std::find(lines.status.begin(), lines.status.end(), "Task long work returned."), lines.status.end());
    QObject::disconnect(progressConnection);
}

TEST(TaskManagerTest, AFailingCallbackIsLoggedAndTheOthersStillRun) {
    auto* manager = TaskManager::getInstance();
    ConsoleRecorder lines(31);
    std::vector<int> ran;
    auto task = std::make_unique<Task>(*manager);
    task->setAsyncRunMethod([] {});
    task->attachCallback([&](const boost::any&) { ran.push_back(1); });
    task->attachCallback([&](const boost::any&) -> void { throw std::runtime_error("callback broke"); });
    task->attachCallback([&](const boost::any&) { ran.push_back(3); });
    const auto id = task->id();
    manager->RunTask(std::move(task));
    ASSERT_TRUE(waitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    std::lock_guard l(lines.mutex);
    EXPECT_NE(std::find(lines.errors.begin(), lines.errors.end(),
                        "Callback from task " + std::to_string(id) + " reported an error: callback broke"),
              lines.errors.end());
}

TEST(TaskManagerTest, BlockingTasksAreCountedAndATaskInterruptedBeforeItStartsStillCallsBack) {
    auto* manager = TaskManager::getInstance();
    std::vector<QString> started;
    int finished = 0;
    auto c1 = QObject::connect(manager, &TaskManager::BlockingTaskStarted, [&](QString label) { started.push_back(label); });
    auto c2 = QObject::connect(manager, &TaskManager::BlockingTaskFinished, [&] { ++finished; });
    std::atomic<bool> ran{false};
    bool calledBack = false;
    auto task = std::make_unique<Task>(*manager);
    task->setLabel(QStringLiteral("blocking"));
    task->setBlocking(true);
    task->setAsyncRunMethod([&] { ran = true; });
    task->attachCallback([&](const boost::any&) { calledBack = true; });
    task->setInterrupt(true);
    manager->RunTask(std::move(task));
    EXPECT_EQ(started, std::vector<QString>{QStringLiteral("blocking")});
    EXPECT_EQ(manager->blockingTaskCount(), 1);
    ASSERT_TRUE(waitFor([&] { return calledBack; }));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(manager->blockingTaskCount(), 0);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
}

// A callback that waits (a box open, a call made) holds no lock of the manager: another thread
// asks the manager meanwhile and gets its answer.
TEST(TaskManagerTest, ACallbackThatWaitsLeavesTheManagerFreeForOtherThreads) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> answered{false};
    bool answeredDuringCallback = false;
    manager->RunAsynchron(
        QStringLiteral("waits in its callback"), [] {},
        [&](const boost::any&) {
            std::thread other([&] {
                (void)manager->runningTaskCount();
                answered = true;
            });
            for (int i = 0; i < 200 && !answered; ++i) QThread::msleep(10);
            answeredDuringCallback = answered;
            other.join();
        },
        false, true, false, 0);
    ASSERT_TRUE(waitFor([&] { return answered.load() && manager->runningTaskCount() == 0; }, 10000));
    EXPECT_TRUE(answeredDuringCallback) << "the manager stayed locked while the callback waited";
}

/// Lists a task with the manager without starting it, as a call listed once it turned out slow.
struct ListWithoutStarting : TaskManager {
    static void list(TaskManager& manager, const std::shared_ptr<Task>& task) { (manager.*(&ListWithoutStarting::AddTask))(task); }
};

// A task listed after it started keeps the state it runs in, and ends as usual.
TEST(TaskManagerTest, ATaskListedWhileItRunsKeepsItsState) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> release{false}, started{false};
    auto task = std::make_shared<Task>(*manager);
    task->setLabel(QStringLiteral("listed late"));
    task->setAsyncRunMethod([&] {
        started = true;
        while (!release) QThread::msleep(5);
    });
    std::thread runner([task] { task->run(); });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    EXPECT_EQ(task->getState(), Task::InProgress);
    ListWithoutStarting::list(*manager, task);
    EXPECT_EQ(task->getState(), Task::InProgress) << "listing overwrote the state of a running task";
    EXPECT_EQ(manager->runningTaskCount(), 1);
    release = true;
    runner.join();
    EXPECT_TRUE(waitFor([&] { return manager->runningTaskCount() == 0; }));
    EXPECT_EQ(task->getState(), Task::Completed);
}

TEST(TaskManagerTest, ClosingWaitsForInterruptedTasksOnlyAsLongAsAllowed) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> release{false}, started{false};
    // A task that ignores interrupts until released.
    manager->RunAsynchron(QStringLiteral("stubborn"),
                          [&] {
                              started = true;
                              while (!release) QThread::msleep(1);
                          },
                          [](const boost::any&) {}, false, true, true, 0);
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // The task is let go only after the bounded wait returned, or by a watchdog long after it: a
    // wait that waited for the task instead of its bound would see it end and answer true.
    std::atomic<bool> waitReturned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 6000 && !waitReturned; ++i) QThread::msleep(10);
        release = true;
    });
    const bool allEnded = manager->InterruptAllAndWait(200);
    waitReturned = true;
    EXPECT_FALSE(allEnded) << "the wait outlasted its bound until the task was let go";
    release = true;
    watchdog.join();
    EXPECT_TRUE(manager->InterruptAllAndWait(10000));
    EXPECT_EQ(manager->runningTaskCount(), 0);
}

// What the program frees at its end is freed only once no task runs: the drain waits past its
// report interval, as often as it takes, and says each time that it still waits.
TEST(TaskManagerTest, TheDrainBeforeExitEndsOnlyWhenNoTaskRunsAnyMore) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> release{false}, started{false}, running{false};
    manager->RunAsynchron(QStringLiteral("stubborn"),
                          [&] {
                              running = started = true;
                              while (!release) QThread::msleep(1);
                              QThread::msleep(20);  // still using what it was given
                              running = false;
                          },
                          [](const boost::any&) {}, false, true, true, 0);
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    int reports = 0;
    manager->InterruptAllAndDrain(50, [&] {
        if (++reports == 4) release = true;
    });
    EXPECT_FALSE(running.load());
    EXPECT_GE(reports, 4);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// A task that ignores its Stop holds the drain no longer than the drain's bound; the caller hears
// that a task still runs.
TEST(TaskManagerTest, TheDrainBeforeExitEndsAtItsBoundWhileATaskIgnoresItsStop) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> release{false}, started{false};
    manager->RunAsynchron(QStringLiteral("stubborn"),
                          [&] {
                              started = true;
                              while (!release) QThread::msleep(1);
                          },
                          [](const boost::any&) {}, false, true, true, 0);
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    std::atomic<bool> drainReturned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 6000 && !drainReturned; ++i) QThread::msleep(10);
        release = true;
    });
    int reports = 0;
    const bool drained = manager->InterruptAllAndDrain(50, [&] { ++reports; }, std::chrono::milliseconds(400));
    drainReturned = true;
    const bool releasedBefore = release.load();
    release = true;
    watchdog.join();
    EXPECT_FALSE(drained);
    EXPECT_FALSE(releasedBefore) << "the drain waited past its bound until the task was let go";
    EXPECT_GE(reports, 2);
    EXPECT_TRUE(manager->InterruptAllAndDrain(50, {}, std::chrono::seconds(30)));
}

// A task that completed with warnings keeps its row of them when a Stop reaches it after its end
// and before the manager dropped it (a "Yes to All" or a Stop of everything just then).
TEST(TaskManagerTest, AStopAfterTheEndKeepsTheCompletedTasksWarnings) {
    auto* manager = TaskManager::getInstance();
    Task* raw = nullptr;
    Task::TaskId id = 0;
    {
        auto task = std::make_unique<Task>(*manager);
        raw = task.get();
        id = task->id();
        task->setLabel(QStringLiteral("stored with warnings"));
        task->setStoppable(true);
        task->setAsyncRunMethod([raw] { raw->setWarnings(QStringLiteral("2 vertices left out")); });
        manager->RunTask(std::move(task));
    }
    // The manager drops the task from the GUI thread's loop, which this wait does not serve: the
    // task is still listed when it is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (raw->getState() != Task::Completed && std::chrono::steady_clock::now() < deadline) QThread::msleep(1);
    ASSERT_EQ(raw->getState(), Task::Completed);
    manager->InterruptAll();
    EXPECT_EQ(raw->getState(), Task::Completed);
    ASSERT_TRUE(waitFor([&] { return manager->runningTaskCount() == 0; }));
    ASSERT_EQ(manager->rowCount(), 1) << "the row of the warnings went";
    EXPECT_EQ(manager->data(manager->index(0, 0)).toLongLong(), id);
    EXPECT_EQ(manager->data(manager->index(0, 3)).toString(), QStringLiteral("2 vertices left out"));
    manager->DismissFailedTask(manager->index(0, 0));
    EXPECT_EQ(manager->rowCount(), 0);
}

TEST(TaskManagerTest, CallbacksOfAGoneOwnerNeverRun) {
    auto* manager = TaskManager::getInstance();
    std::atomic<bool> release{false};
    bool ownerCallback = false, otherCallback = false;
    {
        CallbackIdCollector owner;
        owner.collect(manager->RunAsynchron(QStringLiteral("w"), [&] { while (!release) QThread::msleep(1); },
                                            [&](const boost::any&) { ownerCallback = true; }, false, true, false, 0));
        manager->RunAsynchron(QStringLiteral("x"), [] {}, [&](const boost::any&) { otherCallback = true; }, false,
                              true, false, 0);
    }
    release = true;
    ASSERT_TRUE(waitFor([&] { return otherCallback && manager->runningTaskCount() == 0; }));
    EXPECT_FALSE(ownerCallback);
}

TEST(TaskManagerTest, DroppingACallbackShiftsTheLaterOnes) {
    auto* manager = TaskManager::getInstance();
    const Task::TaskId id = 987654;
    std::vector<int> ran;
    manager->AddCallback(id, [&](const boost::any&) { ran.push_back(0); });
    manager->AddCallback(id, [&](const boost::any&) { ran.push_back(1); });
    EXPECT_TRUE(manager->DropCallback(id, 0));
    EXPECT_TRUE(manager->DropCallback(id, 5));  // nothing there, but the list exists
    manager->RunCallback(id, boost::any());
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_FALSE(manager->DropCallback(id, -1));
}

}  // namespace

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::waitFor;

TEST(TaskManagerTest, AFailedTaskStaysListedAsFailedUntilDismissedAndAnInterruptedOneGoes) {
    auto* manager = TaskManager::getInstance();
    ConsoleRecorder lines(31);
    // Work that throws ends failed; its row stays below the running tasks with the reason.
    bool calledBack = false;
    manager->RunAsynchron(
        QStringLiteral("broken work"), [] { throw std::runtime_error("disk full"); },
        [&](const boost::any&) { calledBack = true; }, false, false, true, 0);
    ASSERT_TRUE(waitFor([&] { return calledBack && manager->runningTaskCount() == 0; }));
    ASSERT_EQ(manager->rowCount(), 1);
    EXPECT_EQ(manager->data(manager->index(0, 1)).toString(), QStringLiteral("broken work"));
    EXPECT_EQ(manager->data(manager->index(0, 2)).toString(), QStringLiteral("Failed"));
    EXPECT_EQ(manager->data(manager->index(0, 2), Qt::ToolTipRole).toString(), QStringLiteral("disk full"));
    EXPECT_EQ(manager->data(manager->index(0, 3)).toString(), QStringLiteral("disk full")) << "the row shows the reason";
    EXPECT_TRUE(manager->data(manager->index(0, 4), TaskManager::kFailedRole).toBool());
    EXPECT_FALSE(manager->data(manager->index(0, 4), Qt::UserRole + 2).toBool()) << "nothing left to cancel";

    // A task that runs meanwhile is listed above it; one that is interrupted is not failed, also
    // when its work reports a failure on the way out (a cancelled call that fails on its connection).
    for (const bool failsWhenStopped : {false, true}) {
        SCOPED_TRACE(failsWhenStopped ? "the stopped work fails" : "the work stops at its point");
        std::atomic<bool> started{false};
        Task::TaskId running = 0;
        {
            auto task = std::make_unique<Task>(*manager);
            Task* raw = task.get();
            running = task->id();
            task->setLabel(QStringLiteral("cancelled work"));
            task->setStoppable(true);
            task->setAsyncRunMethod([&, raw, failsWhenStopped] {
                started = true;
                for (;;) {
                    if (failsWhenStopped && raw->isInterrupted()) throw std::runtime_error("the call was cancelled");
                    raw->interruptionPoint();
                    QThread::msleep(1);
                }
            });
            manager->RunTask(std::move(task));
        }
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        ASSERT_EQ(manager->rowCount(), 2);
        EXPECT_EQ(manager->data(manager->index(0, 0)).toLongLong(), running);
        EXPECT_EQ(manager->data(manager->index(1, 2)).toString(), QStringLiteral("Failed"));
        manager->InterruptTask(manager->index(0, 0));
        ASSERT_TRUE(waitFor([&] { return manager->runningTaskCount() == 0; }));
        ASSERT_EQ(manager->rowCount(), 1);
        EXPECT_EQ(manager->data(manager->index(0, 1)).toString(), QStringLiteral("broken work"));
    }

    // Interrupting a kept row does nothing; dismissing it removes it.
    manager->InterruptTask(manager->index(0, 0));
    EXPECT_EQ(manager->rowCount(), 1);
    manager->DismissFailedTask(manager->index(0, 0));
    EXPECT_EQ(manager->rowCount(), 0);

    // Only the latest failures are kept.
    int ended = 0;
    for (std::size_t i = 0; i < TaskManager::kKeptFailedTasks + 3; ++i)
        manager->RunAsynchron(
            QStringLiteral("failure %1").arg(i), [] { throw std::runtime_error("no"); }, [&](const boost::any&) { ++ended; },
            false, false, false, 0);
    ASSERT_TRUE(waitFor([&] { return ended == int(TaskManager::kKeptFailedTasks + 3) && manager->runningTaskCount() == 0; }));
    ASSERT_EQ(manager->rowCount(), int(TaskManager::kKeptFailedTasks));
    std::set<QString> kept;
    for (int r = 0; r < manager->rowCount(); ++r) kept.insert(manager->data(manager->index(r, 1)).toString());
    EXPECT_EQ(kept.size(), TaskManager::kKeptFailedTasks);
    while (manager->rowCount() > 0) manager->DismissFailedTask(manager->index(0, 0));
}

}  // namespace
