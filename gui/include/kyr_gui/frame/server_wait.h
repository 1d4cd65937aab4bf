#pragma once
// Server calls that a click starts, kept off the GUI thread. A call can wait for the server up to
// the call bound; run on the GUI thread it would freeze the window that long and fire the clicks
// made meanwhile late. Each call here runs on the pool as a stoppable task (a row of the task
// view), and the GUI thread goes on and takes the answer when it comes (`callServerThen`).

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QWidget;

namespace KYR::ClientGUI {

/// How long a call holds the GUI thread for a quick answer, without serving events: a server that
/// answers at once gives a click its whole effect before the click returns.
inline constexpr int kQuickServerAnswerMs = 750;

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

/// Thrown by callers whose wait the user abandoned (or whose task was stopped), so that the
/// callers up the stack give up quietly. A member of the connection's exception
/// family: code that handles a failed server call handles an abandoned one alike.
class ServerWaitAbandoned : public exceptions::KYRRuntimeException {
public:
    explicit ServerWaitAbandoned(const std::string& what) : exceptions::KYRRuntimeException(what, 1) {}
};

/// The text of `ServerWaitAbandoned` for a call the user gave up waiting for.
inline constexpr char kServerWaitAbandoned[] = "The wait for the server was abandoned.";

/// The connection a call runs over, taken in the GUI thread as the call is started: the catalog's
/// thread connection, or its main connection when it holds no thread connection. Throws as the
/// catalog does when it holds neither.
ClientUtils::NetworkPtr serverCallConnection();

/// Runs `call` on the pool as a stoppable task labelled `label` and hands how it ended to `then`
/// in the GUI thread: before returning when the answer comes within `kQuickServerAnswerMs`, else
/// once it comes. `then` runs once, and not at all when `context` is gone by then (its going
/// stops the call, as Stop on its row does). `call` touches
/// nothing of the GUI: it works on the values it captured, over the catalog's thread connection,
/// and leaves its result in what it captured. True when `then` ran before the return.
bool callServerThen(QObject* context, const QString& label, std::function<void()> call,
                    std::function<void(const ServerAnswer&)> then);

/// The calls a widget's own controls start, each through `callServerThen`: the widget is
/// disabled while any runs, and `stop` ends them all (their answers reach nobody). A member of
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
    std::function<void(bool)> m_follower;
};

}  // namespace KYR::ClientGUI
