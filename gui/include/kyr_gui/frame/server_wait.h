#pragma once
// Server calls that a click starts, kept off the GUI thread. A call can wait for the server up to
// the call bound; run on the GUI thread it would freeze the window that long and fire the clicks
// made meanwhile late. Each call here runs on the pool as a stoppable task (a row of the task
// view), and the GUI thread goes on and takes the answer when it comes (`callServerThen`).

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;

namespace KYR::ClientGUI {

/// The longest a wait a click started goes unseen: by then its sign, with Stop, shows in the
/// window that started it.
inline constexpr int kQuickServerAnswerMs = 750;

/// How long a call holds the GUI thread for a quick answer, without serving events: a server that
/// answers at once shows no sign, and its answer is taken from the event loop once the click has
/// returned. A wait that lasts longer shows its sign as the click returns.
inline constexpr int kServerWaitSignDelayMs = 500;

/// The object name of a wait's sign in its window (a busy bar, the task's label and Stop).
inline constexpr char kServerWaitSignName[] = "serverWaitSign";
/// The object name of the sign's Stop button.
inline constexpr char kServerWaitStopName[] = "serverWaitStop";

/// The text of a thrown error: its `what()`, or `unknown` for one that is no std::exception.
std::string thrownText(const std::exception_ptr& error, const char* unknown);

/// How a call run by `callServerThen` ended.
struct ServerAnswer {
    /// The task was stopped (from the task view, or "cancel all"): whatever it brought is dropped.
    bool stopped = false;
    /// What the call threw.
    std::exception_ptr error;
    bool ok() const { return !stopped && !error; }
    /// The text of the error ("Unexpected error" for one that is no std::exception).
    std::string message() const;
};

/// The connection a call runs over, taken in the GUI thread as the call is started: the catalog's
/// thread connection, or its main connection when it holds no thread connection. Throws as the
/// catalog does when it holds neither.
ClientUtils::NetworkPtr serverCallConnection();

/// Runs `call` on the pool as a stoppable task labelled `label` and hands how it ended to `then` in
/// the GUI thread, from the event loop once it comes: never before `callServerThen` returned,
/// however quick the answer. `then` runs once, and not at all when `context` is gone by then (its
/// going stops the call, as Stop on its row does). An answer that comes once the user has connected
/// anew (the catalog's main connection is another than when the call started) is told as stopped. A
/// wait that lasts shows its sign with Stop in the window of `context` until it ends; Stop there
/// stops it as the row's Stop does. `call` touches nothing of the GUI: it works on the values it
/// captured, over the catalog's thread connection, and leaves its result in what it captured.
void callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then);

/// How `callServerThen` shows a call's wait.
struct ServerCallOptions {
    /// A blocking task: while it runs, the main window takes no input and its "Task" window shows
    /// the label with Stop, which stops the call as "cancel all" does. That window is the wait's
    /// sign: none shows in the window of the context. The answer is handed over as for any call.
    bool blocking = false;
    /// The answer waits for the end of the work, also when the call is stopped: `then` sees all
    /// the work did up to the stop (a batch reports the items it did and those it did not reach).
    /// Without it a stopped call is told at once and what its work brings later is dropped.
    bool answerAtWorkEnd = false;
    /// The window the wait shows in when the context belongs to no window (a model that several
    /// views share): the window the user acted in. Null: no sign, only the task's row.
    QPointer<QWidget> window;
};

/// `callServerThen` run as `options` say.
void callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then, const ServerCallOptions& options);

/// Tells that the call labelled `label` failed, as a failed task is told: logged as an error,
/// whose box says "“<label>” could not be completed." with the call's text under its details.
void tellCallFailure(const QString& label, const ServerAnswer& answer);

/// How many calls of `callServerThen` have their answer and wait for the event loop to take it.
int serverAnswersWaiting();

/// Shows a wait's sign (`label`, a busy bar and Stop, which calls `stop`) at once in the window of
/// `window`, until `endWaitSign`; for waits that are no task of their own.
QWidget* showWaitSign(QWidget* window, const QString& label, std::function<void()> stop);
/// Takes a sign away (null: nothing to do).
void endWaitSign(QWidget* sign);

/// Shows the sign of the running task `taskId` in the window of `window` once it has run
/// `kServerWaitSignDelayMs`, until it ends; its Stop stops the task as the task's row does.
void showTaskSign(QWidget* window, long long taskId);

/// Shows one sign for the running tasks `taskIds` (the parts of one piece of work, such as the
/// downloads of a selection) in the window of `window` once they have run
/// `kServerWaitSignDelayMs`, until the last of them ended; its Stop stops them all.
void showTasksSign(QWidget* window, const QString& label, const std::vector<long long>& taskIds);

/// The window the user acts in, for a wait whose context belongs to no window (a model that
/// several views share): the active window (the one a context menu opened over), else the
/// program's main window.
QWidget* windowUserActsIn();

/// The signs of the waits `window` shows now (its own, not those of windows it owns).
QList<QWidget*> serverWaitSigns(const QWidget* window);

/// The calls a widget's own controls start, each through `callServerThen`: the widget is
/// disabled while any runs (a window: its controls but the signs of its waits, so that Stop and
/// Escape stay), and `stop` ends them all (their answers reach nobody). A member of
/// the widget it serves.
class WidgetServerCalls {
public:
    explicit WidgetServerCalls(QWidget* widget) : m_widget(widget) {}
    /// Runs `call` as a stoppable task labelled `label`; the widget is enabled again before `then`.
    void run(const QString& label, std::function<void()> call, std::function<void(const ServerAnswer&)> then);
    /// Stops the running calls: their answers change nothing.
    void stop();
    bool busy() const { return m_calls > 0; }
    /// Called with true when a call starts and with false when the last one ended.
    void setFollower(std::function<void(bool busy)> follower) { m_follower = std::move(follower); }

private:
    void change(int by);

    QWidget* m_widget;
    /// The context of the running calls, a child of the widget: deleting it stops them.
    QPointer<QObject> m_context;
    int m_calls = 0;
    /// The controls of a window that a call disabled, enabled again when the last call ended.
    QList<QPointer<QWidget>> m_disabled;
    std::function<void(bool)> m_follower;
};

}  // namespace KYR::ClientGUI
