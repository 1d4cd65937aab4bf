#include "kyr_gui/frame/signal_job_runner.h"

#include <algorithm>

#include <QMetaObject>
#include <QObject>
#include <QDeadlineTimer>
#include <QThread>

#include "kyr_api-3/console.h"

#include <condition_variable>
#include <string>

namespace KYR::ClientGUI {

struct SignalJobRunner::Wait {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;

    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        answered.notify_all();
    }
    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

// The worker's event loop, with the object that owns the jobs living on it: jobs still out when
// the loop ends go with it, on the worker thread.
class SignalJobRunner::Worker : public QThread {
public:
    Worker() {
        start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_owner != nullptr; });
    }
    ~Worker() override {
        quit();
        wait();
    }
    QObject* owner() const { return m_owner; }

protected:
    void run() override {
        QObject owner;
        {
            std::lock_guard lock(m_mutex);
            m_owner = &owner;
        }
        m_ready.notify_all();
        exec();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QObject* m_owner = nullptr;  // set once before the constructor returns, valid while the loop runs
};

SignalJobRunner::SignalJobRunner(std::chrono::milliseconds bound)
    : m_bound(bound), m_worker(std::make_unique<Worker>()) {}

SignalJobRunner::~SignalJobRunner() {
    // The loop ends after the job it runs, and the worker is joined: no thread outlives the runner.
    // A job answers by signal, so it holds the loop only between its steps; one that blocks the
    // worker (a synchronous bus call into a store that does not answer) ends at that call's own
    // timeout, which lies within the bound (the session bus gives up on a call after 25 s).
    m_worker->quit();
    if (m_worker->wait(QDeadlineTimer(m_bound.count()))) return;
    Utils::Console::SendWarning("The credential store's thread did not end within " + std::to_string(m_bound.count()) +
                                " ms; waiting for its call to time out.");
    m_worker->wait();
}

bool SignalJobRunner::run(const Start& start) { return run(start, std::nullopt); }

bool SignalJobRunner::run(const Start& start, std::optional<std::chrono::steady_clock::time_point> until) {
    Q_ASSERT(QThread::currentThread() != m_worker.get());
    std::lock_guard call(m_callMutex);
    if (m_late && !m_late->isDone()) return false;
    auto end = std::chrono::steady_clock::now() + m_bound;
    if (until) {
        if (*until <= std::chrono::steady_clock::now()) return false;
        end = std::min(end, *until);
    }
    auto wait = std::make_shared<Wait>();
    QObject* owner = m_worker->owner();
    QMetaObject::invokeMethod(
        owner, [owner, start, wait] { start(owner, [wait] { wait->finish(); }); }, Qt::QueuedConnection);
    std::unique_lock lock(wait->mutex);
    if (wait->answered.wait_until(lock, end, [&] { return wait->done; })) return true;
    m_late = wait;
    return false;
}

}  // namespace KYR::ClientGUI
