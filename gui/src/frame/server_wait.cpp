#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QEvent>
#include <QBoxLayout>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QMainWindow>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace KYR::ClientGUI {

using ClientUtils::NetworkPtr;

std::string thrownText(const std::exception_ptr& error, const char* unknown) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return unknown;
    }
}

std::string ServerAnswer::message() const { return error ? thrownText(error, "Unexpected error") : std::string(); }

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
                       const Task::Callback& done, bool blocking) {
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
    // A blocking task's Stop is that of its "Task" window, not one on its row.
    return TaskManager::getInstance()->RunAsynchron(label, work, done, blocking, true, !blocking, 0).first;
}

/// The calls whose answer is not taken yet (GUI thread only): each is listed from its start until
/// its answer is taken or its context went.
std::map<const CallState*, std::shared_ptr<CallState>>& untakenCalls() {
    static std::map<const CallState*, std::shared_ptr<CallState>> calls;
    return calls;
}

bool interrupted(Task::TaskId id) {
    const Task* task = TaskManager::getInstance()->GetTaskById(id);
    return task && task->isInterrupted();
}

/// The catalog's main connection (GUI thread), null when it holds none.
NetworkPtr mainConnectionNow() {
    try {
        return Catalog::getInstance()->getMainConnection();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

namespace {

/// The window a context belongs to: that of the first widget among it and its parents.
QWidget* windowOf(QObject* context) {
    for (QObject* o = context; o; o = o->parent())
        if (auto* widget = qobject_cast<QWidget*>(o)) return widget->window();
    return nullptr;
}

/// The property that marks a sign laid over its window (one with no place of its own there).
constexpr char kOverSign[] = "serverWaitOver";

/// Gives `sign` a place of its own in `window`, where it covers no control: a main window's status
/// bar, or a bar at the foot of a window laid out top to bottom. False when the window has none.
bool placeInItsOwnBar(QWidget* window, QWidget* sign) {
    if (qobject_cast<QMainWindow*>(window)) {
        // Looked up: statusBar() would make one.
        auto* bar = window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
        if (!bar || !bar->isVisible()) return false;
        bar->addPermanentWidget(sign);
        return true;
    }
    QLayout* layout = window->layout();
    if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->direction() == QBoxLayout::TopToBottom) {
        box->addWidget(sign);
        return true;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->addWidget(sign, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        return true;
    }
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        form->addRow(sign);
        return true;
    }
    return false;
}

/// Stacks the signs laid over `window` at its lower right corner, the oldest lowest.
void placeSigns(QWidget* window) {
    constexpr int margin = 8;
    int bottom = window->height() - margin;
    // Above a main window's status bar (looked up: statusBar() would make one).
    if (auto* bar = window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly); bar && bar->isVisible())
        bottom -= bar->height();
    for (QWidget* sign : serverWaitSigns(window)) {
        if (!sign->property(kOverSign).toBool()) continue;
        sign->adjustSize();
        const int width = std::min(sign->sizeHint().width(), std::max(window->width() - 2 * margin, 120));
        sign->setGeometry(std::max(margin, window->width() - margin - width), bottom - sign->height(), width, sign->height());
        sign->raise();
        bottom -= sign->height() + 2;
    }
}

/// Keeps the signs of a window at its corner as it is resized.
class SignPlacer : public QObject {
public:
    static constexpr char kName[] = "serverWaitSignPlacer";
    explicit SignPlacer(QWidget* window) : QObject(window) {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            if (auto* window = qobject_cast<QWidget*>(watched)) placeSigns(window);
        return false;
    }
};

/// Shows the sign of the wait `taskId` in `window`, gone with the task.
QWidget* showSign(QWidget* window, const QString& label, Task::TaskId taskId) {
    QWidget* sign = showWaitSign(window, label, [taskId] {
        if (Task* task = TaskManager::getInstance()->GetTaskById(taskId)) task->setInterrupt(true);
    });
    // A task that ends by itself takes its sign with it.
    if (Task* task = TaskManager::getInstance()->GetTaskById(taskId))
        QObject::connect(task, &Task::Ended, sign, [sign] { endWaitSign(sign); });
    return sign;
}

}  // namespace

QWidget* showWaitSign(QWidget* window, const QString& label, std::function<void()> stop) {
    window = window->window();
    if (!window->findChild<QObject*>(QLatin1String(SignPlacer::kName), Qt::FindDirectChildrenOnly)) new SignPlacer(window);
    auto* sign = new QFrame(window);
    sign->setObjectName(QLatin1String(kServerWaitSignName));
    sign->setFrameShape(QFrame::StyledPanel);
    sign->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(sign);
    layout->setContentsMargins(6, 3, 3, 3);
    auto* text = new QLabel(label, sign);
    text->setToolTip(label);
    auto* busy = new QProgressBar(sign);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(60);
    auto* stopButton = new QPushButton(QCoreApplication::translate("ServerWait", "Stop"), sign);
    stopButton->setObjectName(QLatin1String(kServerWaitStopName));
    stopButton->setAutoDefault(false);
    stopButton->setToolTip(QCoreApplication::translate("ServerWait", "Stop waiting for the server"));
    layout->addWidget(text, 1);
    layout->addWidget(busy);
    layout->addWidget(stopButton);
    QObject::connect(stopButton, &QPushButton::clicked, sign, [sign, stop = std::move(stop)] {
        // The sign may end inside: it is then deleted once its button's click has returned.
        sign->setProperty("serverWaitStopping", true);
        stop();
        sign->setProperty("serverWaitStopping", false);
    });
    // In a bar of its own where the window has one; else over the window's lower right corner.
    if (!placeInItsOwnBar(window, sign)) sign->setProperty(kOverSign, true);
    sign->show();
    placeSigns(window);
    return sign;
}

void endWaitSign(QWidget* sign) {
    if (!sign) return;
    QWidget* window = sign->window();
    if (sign->property("serverWaitStopping").toBool()) {
        // Its own Stop ended it: gone from the window at once, deleted once the click returned.
        sign->setObjectName(QString());
        sign->hide();
        sign->deleteLater();
    } else {
        delete sign;
    }
    if (window) placeSigns(window);
}

void showTaskSign(QWidget* window, Task::TaskId taskId) {
    if (!window) return;
    window = window->window();
    QPointer<QWidget> where(window);
    QTimer::singleShot(kServerWaitSignDelayMs, window, [where, taskId] {
        Task* task = TaskManager::getInstance()->GetTaskById(taskId);
        if (!where || !task || task->getState() == Task::Completed || task->getState() == Task::Failed) return;
        showSign(where, task->getLabel(), taskId);
    });
}

void showTasksSign(QWidget* window, const QString& label, const std::vector<Task::TaskId>& taskIds) {
    if (!window || taskIds.empty()) return;
    window = window->window();
    QPointer<QWidget> where(window);
    QTimer::singleShot(kServerWaitSignDelayMs, window, [where, label, taskIds] {
        if (!where) return;
        auto* manager = TaskManager::getInstance();
        // The tasks still running; the sign goes with the last of them.
        auto running = std::make_shared<std::vector<Task::TaskId>>();
        for (const Task::TaskId id : taskIds)
            if (const Task* task = manager->GetTaskById(id);
                task && task->getState() != Task::Completed && task->getState() != Task::Failed)
                running->push_back(id);
        if (running->empty()) return;
        QWidget* sign = showWaitSign(where, label, [running] {
            for (const Task::TaskId id : *running)
                if (Task* task = TaskManager::getInstance()->GetTaskById(id)) task->setInterrupt(true);
        });
        for (const Task::TaskId id : *running)
            if (Task* task = manager->GetTaskById(id))
                QObject::connect(task, &Task::Ended, sign, [sign, running, id] {
                    std::erase(*running, id);
                    if (running->empty()) endWaitSign(sign);
                });
    });
}

QWidget* windowUserActsIn() {
    QWidget* window = QApplication::activeWindow();
    // A context menu's entry runs from the menu: the wait belongs to the window it opened over.
    if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->parentWidget()) window = menu->parentWidget()->window();
    if (!window) window = Catalog::getInstance()->getMainWidget();
    return window;
}

QList<QWidget*> serverWaitSigns(const QWidget* window) {
    QList<QWidget*> signs;
    if (!window) return signs;
    // Those in its own bars too, not those of the windows it owns.
    for (QWidget* sign : window->findChildren<QWidget*>(QLatin1String(kServerWaitSignName)))
        if (sign->window() == window) signs.push_back(sign);
    return signs;
}

void callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then) {
    callServerThen(context, label, std::move(call), std::move(then), ServerCallOptions{});
}

void callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then, const ServerCallOptions& options) {
    auto state = std::make_shared<CallState>();
    untakenCalls().emplace(state.get(), state);
    auto handled = std::make_shared<bool>(false);
    auto taskId = std::make_shared<Task::TaskId>(0);
    auto sign = std::make_shared<QPointer<QWidget>>();
    QPointer<QObject> guard(context);
    auto contextGone = std::make_shared<QMetaObject::Connection>();
    auto taskStopped = std::make_shared<QMetaObject::Connection>();
    auto endSign = [sign] { endWaitSign(sign->data()); };
    // The connection the call was started under: an answer that comes once the user has connected
    // anew belongs to the earlier connection and is not applied to the new one.
    const NetworkPtr startedUnder = mainConnectionNow();
    const bool judgeConnection = bool(startedUnder);
    boost::weak_ptr<ClientUtils::NetworkInterface> sentOn(startedUnder);
    auto finish = [state, handled, taskId, guard, contextGone, taskStopped, endSign, judgeConnection, sentOn, label,
                   then = std::move(then)] {
        if (*handled) return;
        *handled = true;
        untakenCalls().erase(state.get());
        // Both watches end with the answer: nothing of the call is left connected once it is taken.
        QObject::disconnect(*contextGone);
        QObject::disconnect(*taskStopped);
        endSign();
        if (!guard) return;
        ServerAnswer answer;
        {
            std::lock_guard lock(state->mutex);
            answer.stopped = !state->finished;
            answer.error = state->error;
        }
        // A task stopped from the task view is abandoned, whether or not its answer came meanwhile.
        if (interrupted(*taskId)) answer.stopped = true;
        // An answer of the connection the user has since replaced is not applied to the new one;
        // with no connection left (the program's end) it is told as it came.
        if (judgeConnection && !answer.stopped) {
            const NetworkPtr now = mainConnectionNow();
            if (now && now != sentOn.lock()) {
                Utils::Console::SendWarning(label.toStdString() +
                                            ": the answer came after a new connection was made; it is not applied.");
                answer.stopped = true;
            }
        }
        if (answer.stopped) answer.error = nullptr;
        then(answer);
    };
    // The completion runs in the GUI thread from the task's callback, which comes no sooner than
    // the next turn of the event loop, never inside this call: what the caller does after the
    // call is done before the answer is taken, however quick the server is.
    *taskId = startCall(label, state, std::move(call), [finish](const boost::any&) { finish(); }, options.blocking);
    // Stopped from its row or its sign: the caller hears of it at once, not
    // when the server answers at last (unless the answer waits for the work's end).
    if (Task* task = TaskManager::getInstance()->GetTaskById(*taskId); task && context && !options.answerAtWorkEnd)
        *taskStopped = QObject::connect(task, &Task::EmitDataChangesToView, context, [finish, taskId] {
            if (interrupted(*taskId)) finish();
        });
    // The context gone, nobody takes the answer: the call is stopped, its row and sign end with it.
    if (context)
        *contextGone = QObject::connect(context, &QObject::destroyed, [state, handled, taskId, sign, taskStopped] {
            if (*handled) return;
            *handled = true;
            untakenCalls().erase(state.get());
            QObject::disconnect(*taskStopped);
            // Its window may be going as well: the sign goes with no new placing of the others.
            if (QWidget* shown = sign->data()) {
                shown->setObjectName(QString());
                shown->hide();
                shown->deleteLater();
            }
            if (state->isFinished()) return;
            if (Task* task = TaskManager::getInstance()->GetTaskById(*taskId)) task->setInterrupt(true);
        });
    // A quick answer shows no sign: it is taken from the event loop once the click has returned.
    // A wait that lasts shows in the window it was started from.
    if (state->waitFinished(std::chrono::milliseconds(kServerWaitSignDelayMs))) return;
    // A blocking call shows in the "Task" window.
    if (options.blocking) return;
    QWidget* window = windowOf(context);
    if (!window) window = options.window.data();
    if (window && !*handled) *sign = showSign(window, label, *taskId);
}

void tellCallFailure(const QString& label, const ServerAnswer& answer) {
    const std::string logged = label.toStdString() + " failed: " + answer.message();
    noteFailure(logged, {QCoreApplication::translate("ServerWait", "\u201c%1\u201d could not be completed.").arg(label),
                         namingClasses(QString::fromLocal8Bit(answer.message().c_str()))});
    Utils::Console::SendError(logged);
}

int serverAnswersWaiting() {
    return int(std::ranges::count_if(untakenCalls(), [](const auto& call) { return call.second->isFinished(); }));
}

void WidgetServerCalls::change(int by) {
    const bool before = busy();
    m_calls = std::max(0, m_calls + by);
    if (before == busy()) return;
    if (!m_widget->isWindow()) {
        m_widget->setEnabled(!busy());
    } else if (busy()) {
        // A window stays enabled, so that the signs of its waits, Escape and its close still act.
        for (QWidget* child : m_widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!child->isWindow() && child->isEnabled() && child->objectName() != QLatin1String(kServerWaitSignName)) {
                child->setEnabled(false);
                m_disabled.push_back(child);
            }
    } else {
        for (const QPointer<QWidget>& child : m_disabled)
            if (child) child->setEnabled(true);
        m_disabled.clear();
    }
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
