#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KYR::ClientGUI {

using ClientUtils::NetworkPtr;

std::string ServerAnswer::message() const {
    if (!error) return std::string();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unexpected error";
    }
}

NetworkPtr serverCallConnection() {
    auto* catalog = Catalog::getInstance();
    try {
        return catalog->getThreadConnection();
    } catch (const std::exception&) {
        return catalog->getMainConnection();
    }
}

namespace {

/// What the pool thread hands back: set there once, under the mutex.
struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::exception_ptr error;

    bool isFinished() {
        std::lock_guard lock(mutex);
        return finished;
    }
    bool waitFinished(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, time, [this] { return finished; });
    }
};

/// Starts `call` as a stoppable task on the global pool beside the other tasks.
Task::TaskId startCall(const QString& label, const std::shared_ptr<CallState>& state, std::function<void()> call,
                       const Task::Callback& done) {
    auto work = [state, call = std::move(call)] {
        std::exception_ptr error;
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->finished = true;
        state->changed.notify_all();
    };
    return TaskManager::getInstance()->RunAsynchron(label, work, done, false, true, true, 0).first;
}

bool interrupted(Task::TaskId id) {
    const Task* task = TaskManager::getInstance()->GetTaskById(id);
    return task && task->isInterrupted();
}

}  // namespace

bool callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then) {
    auto state = std::make_shared<CallState>();
    auto handled = std::make_shared<bool>(false);
    auto taskId = std::make_shared<Task::TaskId>(0);
    QPointer<QObject> guard(context);
    auto contextGone = std::make_shared<QMetaObject::Connection>();
    auto finish = [state, handled, taskId, guard, contextGone, then = std::move(then)] {
        if (*handled) return;
        *handled = true;
        QObject::disconnect(*contextGone);
        if (!guard) return;
        ServerAnswer answer;
        {
            std::lock_guard lock(state->mutex);
            answer.stopped = !state->finished;
            answer.error = state->error;
        }
        // A task stopped from the task view is abandoned, whether or not its answer came meanwhile.
        if (interrupted(*taskId)) answer.stopped = true;
        if (answer.stopped) answer.error = nullptr;
        then(answer);
    };
    // The completion runs in the GUI thread from the task's callback, which comes no sooner than
    // the next turn of the event loop: the id is set by then.
    *taskId = startCall(label, state, std::move(call), [finish](const boost::any&) { finish(); });
    // Stopped from its row: the caller hears of it at once, not when the server answers at last.
    if (Task* task = TaskManager::getInstance()->GetTaskById(*taskId); task && context)
        QObject::connect(task, &Task::EmitDataChangesToView, context, [finish, taskId] {
            if (interrupted(*taskId)) finish();
        });
    // The context gone, nobody takes the answer: the call is stopped, its row ends with it.
    if (context)
        *contextGone = QObject::connect(context, &QObject::destroyed, [state, handled, taskId] {
            if (*handled) return;
            *handled = true;
            if (state->isFinished()) return;
            if (Task* task = TaskManager::getInstance()->GetTaskById(*taskId)) task->setInterrupt(true);
        });
    if (!state->waitFinished(std::chrono::milliseconds(kQuickServerAnswerMs))) return false;
    finish();
    return true;
}

void WidgetServerCalls::change(int by) {
    const bool before = busy();
    m_calls = std::max(0, m_calls + by);
    if (before == busy()) return;
    m_widget->setEnabled(!busy());
    if (m_follower) m_follower(busy());
}

void WidgetServerCalls::run(const QString& label, std::function<void()> call,
                            std::function<void(const ServerAnswer&)> then) {
    if (!m_context) m_context = new QObject(m_widget);
    change(+1);
    callServerThen(m_context, label, std::move(call), [this, then = std::move(then)](const ServerAnswer& answer) {
        change(-1);
        then(answer);
    });
}

void WidgetServerCalls::stop() {
    delete m_context.data();
    change(-m_calls);
}

}  // namespace KYR::ClientGUI
