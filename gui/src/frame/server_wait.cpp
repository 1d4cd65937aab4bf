#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThreadPool>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KYR::ClientGUI {

using ClientUtils::NetworkPtr;
using Utils::Console;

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

/// The pool of the calls the GUI thread waits for: a pool of their own, so that such a wait does
/// not queue behind the long uploads, downloads and jobs that may take every thread of the global
/// pool.
QThreadPool& serverCallPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

/// Registers a task with the manager without starting it on the global pool.
struct TaskRegistration : TaskManager {
    static auto add() { return &TaskRegistration::AddTask; }
};

/// Starts `call` as a task: on the global pool beside the other tasks, or (`ownPool`) on the pool
/// of the calls the GUI thread waits for.
Task::TaskId startCall(const QString& label, const std::shared_ptr<CallState>& state, std::function<void()> call,
                       const Task::Callback& done, bool ownPool) {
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
    auto* manager = TaskManager::getInstance();
    if (!ownPool) return manager->RunAsynchron(label, work, done, false, true, true, 0).first;
    auto task = std::make_shared<Task>(*manager);
    task->setAsyncRunMethod(work);
    task->setLabel(label);
    task->setBlocking(false);
    task->setStoppable(true);
    task->progress().setUndetermined(true, 1);
    const Task::TaskId id = task->id();
    manager->AddCallback(id, done);
    (manager->*TaskRegistration::add())(task);
    serverCallPool().start([task] { task->run(); });
    return id;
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
    *taskId = startCall(label, state, std::move(call), [finish](const boost::any&) { finish(); }, false);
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

namespace {

bool waitForCall(const QString& label, std::function<void()> call) {
    auto state = std::make_shared<CallState>();
    const Task::TaskId task = startCall(label, state, std::move(call), [](const boost::any&) {}, true);
    bool abandoned = false;
    if (!state->waitFinished(std::chrono::milliseconds(kQuickServerAnswerMs))) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        QPointer<QProgressDialog> box;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (state->isFinished() || interrupted(task)) {
                loop.quit();
                return;
            }
            // A box hidden otherwise than by its Stop button (reset, closed) is given up too: the
            // wait never goes on without a box that shows it.
            if (box && !box->isVisible()) {
                abandoned = true;
                loop.quit();
            }
        });
        poll.start();
        // A moment with the windows repainting but taking no clicks, then the wait shows.
        QTimer::singleShot(kServerWaitShowsAfterMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!state->isFinished() && !interrupted(task)) {
            // The box is held through a QPointer: its parent may go while the loop runs.
            box = new QProgressDialog(QString::fromUtf8(kWaitingForTheServer),
                                      QApplication::translate("ServerWait", "Stop"), 0, 0, frontWindow());
            box->setObjectName(QStringLiteral("serverWaitBox"));
            box->setWindowTitle(label);
            box->setWindowModality(Qt::WindowModal);
            box->setAutoClose(false);
            box->setAutoReset(false);
            box->setMinimumDuration(0);
            QObject::connect(box, &QProgressDialog::canceled, &loop, [&] {
                abandoned = true;
                loop.quit();
            });
            QObject::connect(box, &QDialog::rejected, &loop, [&] {
                abandoned = true;
                loop.quit();
            });
            QObject::connect(box, &QObject::destroyed, &loop, [&] {
                abandoned = true;
                loop.quit();
            });
            box->show();
            if (!state->isFinished() && !interrupted(task)) loop.exec();
            if (box) {
                QObject::disconnect(box, nullptr, &loop, nullptr);
                delete box.data();
            }
        }
    }
    if (!abandoned && state->isFinished() && !interrupted(task)) {
        std::exception_ptr error;
        {
            std::lock_guard lock(state->mutex);
            error = state->error;
        }
        if (error) std::rethrow_exception(error);
        return true;
    }
    // The call goes on until the server answers or the call bound ends; what it brings is dropped.
    if (Task* running = TaskManager::getInstance()->GetTaskById(task)) running->setInterrupt(true);
    Console::Send(label.toStdString() + ": the wait for the server was abandoned.");
    return false;
}

}  // namespace

bool waitForServer(const QString& label, std::function<void()> call) { return waitForCall(label, std::move(call)); }

}  // namespace KYR::ClientGUI
