// Jobs that answer by signal, run on the runner's own thread: the caller serves none of its events
// meanwhile, a job that never answers fails at the bound and holds back later ones until it answers,
// and every job is made and deleted on the worker thread.

#include "kyr_gui/frame/signal_job_runner.h"

#include "pending_gui_events.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace std::chrono_literals;

// Where a fake job was made and deleted.
struct JobTrace {
    std::atomic<QThread*> madeOn{nullptr};
    std::atomic<QThread*> deletedOn{nullptr};
    std::atomic<QObject*> job{nullptr};
    std::atomic<int> starts{0};

    QObject* make(QObject* owner) {
        auto* job = new QObject(owner);
        ++starts;
        madeOn = QThread::currentThread();
        QObject::connect(job, &QObject::destroyed, [this] { deletedOn = QThread::currentThread(); });
        this->job = job;
        return job;
    }
};

TEST(SignalJobRunnerTest, TheCallerServesNoEventWhileTheJobAnswersOnTheWorker) {
    SignalJobRunner runner(30s);
    PendingGuiEvents pending;
    JobTrace trace;
    // The job answers from a timer of the worker's loop, as a D-Bus reply would.
    const auto answer = runner.ask<QByteArray>([&trace](QObject* owner, std::function<void(QByteArray)> done) {
        QObject* job = trace.make(owner);
        QTimer::singleShot(50, job, [job, done] {
            done(QByteArray("p\0w\xff", 4));
            job->deleteLater();
        });
    });
    EXPECT_TRUE(pending.noneRan());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, QByteArray("p\0w\xff", 4));
    EXPECT_NE(trace.madeOn.load(), QThread::currentThread());
    ASSERT_NE(trace.madeOn.load(), nullptr);
    pending.serve();
    EXPECT_TRUE(pending.allRan());  // they were waiting, and run when the GUI thread serves events

    // The first job is deleted on the worker thread. Its deferred delete may run after a later
    // job, so wait for the deletion itself (the worker's loop serves it; this thread serves nothing).
    QThread* worker = trace.madeOn;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (trace.deletedOn.load() == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(trace.deletedOn.load(), worker);

    // The next job runs on the same thread.
    JobTrace second;
    EXPECT_TRUE(runner.run([&second](QObject* owner, SignalJobRunner::Finish finish) {
        second.make(owner);
        finish();
    }));
    EXPECT_EQ(second.madeOn.load(), worker);
}

TEST(SignalJobRunnerTest, AJobThatNeverAnswersFailsAtTheBoundAndHoldsBackLaterJobsUntilItAnswers) {
    JobTrace late;
    JobTrace held;
    QThread* worker = nullptr;
    SignalJobRunner::Finish lateFinish;
    {
        SignalJobRunner runner(500ms);
        PendingGuiEvents pending;
        EXPECT_FALSE(runner.run([&late, &lateFinish](QObject* owner, SignalJobRunner::Finish finish) {
            late.make(owner);
            lateFinish = std::move(finish);  // answered by the test, later
        }));
        EXPECT_TRUE(pending.noneRan());
        ASSERT_EQ(late.starts, 1);
        worker = late.madeOn;

        // Behind a job still out, a later one is not started and fails at once.
        JobTrace behind;
        EXPECT_FALSE(runner.run([&behind](QObject* owner, SignalJobRunner::Finish finish) {
            behind.make(owner);
            finish();
        }));
        EXPECT_EQ(behind.starts, 0);
        EXPECT_EQ(runner.ask<int>([](QObject*, std::function<void(int)> done) { done(1); }), std::nullopt);

        // Once it answered, jobs run again.
        QMetaObject::invokeMethod(late.job.load(), [&lateFinish] { lateFinish(); }, Qt::BlockingQueuedConnection);
        EXPECT_EQ(runner.ask<int>([](QObject*, std::function<void(int)> done) { done(7); }), 7);

        // A job still out when the runner goes is deleted with it, on the worker thread.
        EXPECT_FALSE(runner.run([&held](QObject* owner, SignalJobRunner::Finish) { held.make(owner); }));
        EXPECT_EQ(held.deletedOn.load(), nullptr);
    }
    EXPECT_EQ(held.deletedOn.load(), worker);
    EXPECT_EQ(late.deletedOn.load(), worker);
    EXPECT_NE(worker, QThread::currentThread());
}

// A job that blocks the worker's thread (a synchronous call into a store that does not answer)
// holds the runner's end until that call times out, and no longer: the worker is joined, never
// left running behind the runner. The call here times out after the bound has passed, as a bus
// call started before the runner's end does.
TEST(SignalJobRunnerTest, TheRunnersEndJoinsAWorkerThatABlockingCallHoldsOnceTheCallTimesOut) {
    auto blocking = std::make_shared<std::atomic<bool>>(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration ended{};
    bool returnedBeforeTheEnd = false;
    {
        SignalJobRunner runner(300ms);
        EXPECT_FALSE(runner.run([blocking, returned](QObject*, SignalJobRunner::Finish) {
            *blocking = true;
            std::this_thread::sleep_for(900ms);  // the call's own timeout
            *returned = true;
        }));
        EXPECT_TRUE(blocking->load());
    }
    returnedBeforeTheEnd = returned->load();
    ended = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(returnedBeforeTheEnd) << "the runner ended with its worker still running";
    EXPECT_LT(ended, 20s);
    // A worker left running would still be blocked here (its thread would outlive the test).
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!returned->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

}  // namespace
