#include "kyr_gui/frame/signal_job_runner.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>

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

SignalJobRunner::~SignalJobRunner() = default;

bool SignalJobRunner::run(const Start& start) {
    Q_ASSERT(QThread::currentThread() != m_worker.get());
    std::lock_guard call(m_callMutex);
    if (m_late && !m_late->isDone()) return false;
    auto wait = std::make_shared<Wait>();
    QObject* owner = m_worker->owner();
    QMetaObject::invokeMethod(
        owner, [owner, start, wait] { start(owner, [wait] { wait->finish(); }); }, Qt::QueuedConnection);
    std::unique_lock lock(wait->mutex);
    if (wait->answered.wait_for(lock, m_bound, [&] { return wait->done; })) return true;
    m_late = wait;
    return false;
}

}  // namespace KYR::ClientGUI
