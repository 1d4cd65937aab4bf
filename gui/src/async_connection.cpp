/*
 * Runs network jobs as tasks and reports their end to the main window through signals.
 * AsyncConnectionRunner owns a job, starts its run() and gives it the task pointer that cancel()
 * and interruption_point() depend on. SetupSlots() has to be called before the job runs, as a
 * signal emitted earlier reaches no window. InitConnection is the job that opens or takes over the
 * storage connection and then fills the shared Catalog step by step.
 */
#include "kyr_gui/async_connection.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/main_window.h"

#include "kyr_api-3/console.h"

#include <QThread>

#include <sstream>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
std::mutex g_taskIdMutex;
int g_taskIdCounter = 1;
}  // namespace

// Without a pool the job can still be built; tryConnect() is where a null pool is refused.
AsyncConnection::AsyncConnection(NetworkPoolPtr pool) : m_pool(std::move(pool)), m_taskId(GetNewTaskId()) {}

// The notifier is marked invalid before the pointer to it is dropped, since after the reset it
// could no longer be reached from here.
AsyncConnection::~AsyncConnection() {
    if (m_lifetimeNotifier) m_lifetimeNotifier->setValid(false);
    m_lifetimeNotifier.reset();
    m_pool.reset();
    m_connection.reset();
}

// The lock keeps two threads from drawing the same number: the first job gets 1, the next 2.
int AsyncConnection::GetNewTaskId() {
    std::lock_guard lock(g_taskIdMutex);
    return g_taskIdCounter++;
}

void AsyncConnection::SetupSlots(QtClientMainWindow* window) {
    // Arguments of queued signals are looked up by type name, so the types are registered under
    // the short and the qualified spelling. The static initialiser does this once, even if the
    // first call has no window.
    static const int registered = [] {
        qRegisterMetaType<AsyncConnection*>("AsyncConnection*");
        qRegisterMetaType<AsyncConnection*>("KYR::ClientGUI::AsyncConnection*");
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<AsyncConnection_ResultState>("AsyncConnection_ResultState");
        qRegisterMetaType<AsyncConnection_ResultState>("KYR::ClientGUI::AsyncConnection_ResultState");
        return 1;
    }();
    (void)registered;
    if (!window) return;
    connect(this, &AsyncConnection::ConnectionLost, window, &QtClientMainWindow::SetConnectedStateDisabled,
            Qt::QueuedConnection);
    // A blocking link makes the emitting thread wait until the window's slot has returned. The job
    // must therefore emit from a thread other than the window's, or it would wait for itself.
    connect(this, &AsyncConnection::Stopped, window, &QtClientMainWindow::AsyncConnectionFailed,
            Qt::BlockingQueuedConnection);
    connect(this, &AsyncConnection::Canceled, window, &QtClientMainWindow::AsyncConnectionSucceded,
            Qt::BlockingQueuedConnection);
    connect(this, &AsyncConnection::Finished, window, &QtClientMainWindow::AsyncConnectionSucceded,
            Qt::BlockingQueuedConnection);
}

// Names the calling thread, not the job: two jobs run one after the other in the same thread get
// the same text.
std::string AsyncConnection::IdentiferStr() {
    std::ostringstream out;
    out << static_cast<const void*>(QThread::currentThreadId());
    return out.str();
}

// Only asks for the stop; the job ends when it next reaches an interruption point. Before a runner
// has set m_task the call does nothing.
void AsyncConnection::cancel() {
    if (m_task) m_task->setInterrupt(true);
}

void AsyncConnection::done(AsyncConnection_ResultState state, const std::string& message) {
    switch (state) {
    case ResultFinished: emit Finished(this, message); break;
    case ResultCanceled: emit Canceled(this, message); break;
    case ResultStopped: emit Stopped(this, message); break;
    // The loss is queued first and Stopped posted after it, so the window handles the lost state
    // before the failure message.
    case ResultConnectionLost:
        emit ConnectionLost();
        emit Stopped(this, message);
        break;
    }
    // Comes last, so with a window attached its blocking slot has already returned when receivers
    // of Done run.
    emit Done(this, state);
}

// The interruption point stands first so that a cancelled job takes no connection from the pool.
// The connection is also kept in m_connection, replacing what was there.
ClientUtils::NetworkPtr AsyncConnection::tryConnect() {
    interruption_point();
    Utils::checkPointer(m_pool, "Bad network pointer!");
    auto connection = m_pool->acquire();
    m_connection = connection;
    return connection;
}

void AsyncConnection::interruption_point() {
    if (m_task) m_task->interruptionPoint();
}

// The job has to be created with new, as the runner deletes it. The lambda, m_progress and m_task
// are plain pointers between the two and hold only as long as the runner lives.
AsyncConnectionRunner::AsyncConnectionRunner(TaskManager& manager, AsyncConnection* job) : Task(manager), m_job(job) {
    setAsyncRunMethod([job] { job->run(); });
    job->m_progress = &progress();
    job->m_task = this;
}

AsyncConnectionRunner::~AsyncConnectionRunner() { delete m_job; }

// The interrupt is set before the mutexes are unlocked, so that a job let go by the unlocking
// already finds it.
void AsyncConnectionRunner::setInterrupt(bool interrupt) {
    Task::setInterrupt(interrupt);
    if (interrupt && m_job) m_job->UnlockAllMutexes();
}

// ---- the connection job ------------------------------------------------------------------------

InitConnection::InitConnection(ClientUtils::NetworkPtr connection, bool newConnection, QtClientMainWindow* window)
    : AsyncConnection(NetworkPoolPtr()), m_newConnection(newConnection), m_window(window) {
    // The base class gets an empty pool here; run() fetches the real one from the catalog.
    m_connection = std::move(connection);
}

void InitConnection::run() {
    auto* catalog = Catalog::getInstance();
    try {
        if (!m_connection) throw ex::KYRRuntimeException("Bad network pointer!", 1);
        if (m_newConnection) {
            m_connection->connect();
            catalog->setConnection(m_connection);
            m_pool = catalog->getConnectionPool();
            // The catalog must have the connection before its pool is asked for, and tryConnect()
            // needs m_pool. As tryConnect() replaces m_connection, the queries below use the
            // pooled connection when the connection is new, and the one given to the constructor
            // otherwise.
            catalog->setThreadConnection(tryConnect());
        } else {
            m_pool = catalog->getConnectionPool();
        }
        auto connection = m_connection;
        // SetupSlots() of later jobs, such as the list editors' apply job, gets its window from
        // here.
        catalog->setAsyncTaskReceiver(m_window);
        if (m_newConnection) {
            auto version = connection->GetStorageVersion();
            Console::SendStatus("Connected to KYR Storage " + std::to_string(version->major) + "." +
                                std::to_string(version->minor) + "." + std::to_string(version->patch) +
                                " (revision " + connection->GetStorageRevision() + ")");
        }
        catalog->setSrsList(connection->ListAllSRS());
        catalog->setListOfTables(
            ClientUtils::TableDescriptionListPtr(new ClientUtils::TableDescriptionList(connection->ListAllTablesEx())));
        catalog->resetProVaModelFromNetwork();
        catalog->setAccessibleOwnerList(connection->GetOwners());
        catalog->setCompleteOwnerList(connection->GetAllOwners());
        catalog->resetGlobalCommitLogModel();
        catalog->setThemesModel(std::make_shared<ThemesModel>());
        // The model is put in the catalog first, because the refresh fetches it from there.
        catalog->getThemesModel()->refreshFromNetwork(connection);
        catalog->setAccessLevels(connection->ListAccessLevels());
        catalog->setGroupsOfCurrentUser(connection->GetGroupsByCurrentUser());
        auto user = connection->getCurrentKYRUser();
        catalog->setCurrentUser(user);
        // Sent before the check below, so receivers learn of a missing account (second argument
        // false) even though the job then fails.
        emit UserTypeDetermined(connection->isSuperUserConnection(), bool(user));
        if (!user) throw ex::InvalidUserAccount("Current login is not a valid KYR user account.", 1);
        catalog->resetFeatureModel();
        catalog->resetDiVaModelFromNetwork();
        catalog->resetColorMapModelFromNetwork();
        catalog->FetchColorSchemes();
        emit Finished(this, "Connected.");
    } catch (const ex::TaskInterrupted&) {
        emit Canceled(this, "Connecting cancelled.");
    } catch (const ex::NoConnection& e) {
        Console::SendError(std::string("Connecting failed. Message: ") + e.what());
        emit Stopped(this, e.what());
        emit ConnectionLost();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Connecting failed. Message: ") + e.what());
        emit Stopped(this, e.what());
    }
}

}  // namespace KYR::ClientGUI
