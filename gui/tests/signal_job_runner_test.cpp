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

// A job that blocks the worker's thread (a synchronous call into a store that never answers) holds
// the runner's end no longer than its bound.
TEST(SignalJobRunnerTest, TheRunnerEndsWithinItsBoundWhileAJobBlocksItsWorker) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto blocking = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    // A watchdog lets the job go long after the bound, so that a destructor that waits for the
    // worker without a bound ends too, late.
    std::thread watchdog([release] {
        for (int i = 0; i < 3000 && !*release; ++i) std::this_thread::sleep_for(10ms);
        *release = true;
    });
    std::chrono::steady_clock::duration ended{};
    {
        SignalJobRunner runner(300ms);
        EXPECT_FALSE(runner.run([release, blocking](QObject*, SignalJobRunner::Finish) {
            *blocking = true;
            while (!*release) std::this_thread::sleep_for(1ms);
        }));
        EXPECT_TRUE(blocking->load());
    }
    ended = std::chrono::steady_clock::now() - started;
    const bool releasedBeforeTheEnd = release->load();
    *release = true;
    watchdog.join();
    EXPECT_FALSE(releasedBeforeTheEnd) << "the runner's end waited for the blocked job";
    EXPECT_LT(ended, 20s);
}

}  // namespace
