/*
 * Runs server work as jobs inside tasks and tells a window how each job ended. The runner lends
 * its job the task's progress and interrupt, runs it and finally deletes it. A job checks for an
 * interrupt between steps and reports through signals, so SetupSlots() has to come before the run
 * or the window hears nothing. The connection job opens or reuses a connection, hands a new one to
 * the catalog on the GUI thread, then loads the shared lists and the user's models; a list that
 * fails is noted and skipped, while a failed login ends the job.
 */
#include "kyr_gui/frame/async_connection.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/gui_thread.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <functional>
#include <sstream>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
std::mutex g_taskIdMutex;
int g_taskIdCounter = 1;
}  // namespace

AsyncConnection::AsyncConnection(NetworkPoolPtr pool) : m_pool(std::move(pool)), m_taskId(GetNewTaskId()) {}

AsyncConnection::~AsyncConnection() {
    // The notifier is marked invalid while the job still has its pointer to it; only then are the
    // pool and the connection given up.
    if (m_lifetimeNotifier) m_lifetimeNotifier->setValid(false);
    m_lifetimeNotifier.reset();
    m_pool.reset();
    m_connection.reset();
}

// Jobs may be made in several threads, so the lock keeps two of them from getting the same number.
// The first caller gets 1, the next 2.
int AsyncConnection::GetNewTaskId() {
    std::lock_guard lock(g_taskIdMutex);
    return g_taskIdCounter++;
}

void AsyncConnection::registerMetaTypes() {
    // The static initialiser runs once per process, however many jobs call this. Queued signals
    // copy their arguments through Qt's type registry, which may be asked for either spelling of a
    // name, hence the double entries.
    static const int registered = [] {
        qRegisterMetaType<AsyncConnection*>("AsyncConnection*");
        qRegisterMetaType<AsyncConnection*>("KYR::ClientGUI::AsyncConnection*");
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<AsyncConnection_ResultState>("AsyncConnection_ResultState");
        qRegisterMetaType<AsyncConnection_ResultState>("KYR::ClientGUI::AsyncConnection_ResultState");
        return 1;
    }();
    (void)registered;
}

// Without a window the types are still registered, but nothing is connected.
void AsyncConnection::SetupSlots(AsyncTaskReceiver* window) {
    registerMetaTypes();
    if (!window) return;
    connect(this, &AsyncConnection::ConnectionLost, window, &AsyncTaskReceiver::SetConnectedStateDisabled,
            Qt::QueuedConnection);
    // Blocking: the job's thread waits until the window's slot has returned, so the job passed
    // along still exists while the slot uses it. Emitting this from the window's own thread would
    // deadlock.
    connect(this, &AsyncConnection::Stopped, window, &AsyncTaskReceiver::AsyncConnectionFailed,
            Qt::BlockingQueuedConnection);
    // A cancelled job reaches the same slot as a finished one; only the message tells them apart
    // there.
    connect(this, &AsyncConnection::Canceled, window, &AsyncTaskReceiver::AsyncConnectionSucceded,
            Qt::BlockingQueuedConnection);
    connect(this, &AsyncConnection::Finished, window, &AsyncTaskReceiver::AsyncConnectionSucceded,
            Qt::BlockingQueuedConnection);
}

// Identifies the calling thread, not the job: two jobs run one after the other on the same thread
// give the same text.
std::string AsyncConnection::IdentiferStr() {
    std::ostringstream out;
    out << static_cast<const void*>(QThread::currentThreadId());
    return out.str();
}

// Only a request: the job ends when it next reaches an interruption point. A job without a task
// ignores it.
void AsyncConnection::cancel() {
    if (m_task) m_task->setInterrupt(true);
}

// The text goes to the console only; the signals sent by done() carry an empty message.
void AsyncConnection::failWith(const std::string& errorText, const std::string& message,
                               AsyncConnection_ResultState state) {
    Console::SendError(errorText + " Message: " + message);
    done(state, std::string());
}

void AsyncConnection::done(AsyncConnection_ResultState state, const std::string& message) {
    switch (state) {
    case ResultFinished: emit Finished(this, message); break;
    case ResultCanceled: emit Canceled(this, message); break;
    case ResultStopped: emit Stopped(this, message); break;
    case ResultConnectionLost:
        // A lost connection also counts as stopped, because the runner listens to Stopped to mark
        // its task as failed.
        emit ConnectionLost();
        emit Stopped(this, message);
        break;
    }
    emit Done(this, state);
}

// Needs m_pool to be set, which the constructors of InitConnection leave empty. The acquired
// connection also replaces m_connection, so a caller that still needs the former one must keep its
// own copy.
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

// Takes ownership of the job. The job gets plain pointers to the task and its progress, which stay
// valid because the job is deleted by this task's destructor.
AsyncConnectionRunner::AsyncConnectionRunner(TaskManager& manager, AsyncConnection* job) : Task(manager), m_job(job) {
    setAsyncRunMethod([job] { job->run(); });
    setRunsWhenInterrupted(job->runsWhenInterrupted());
    job->m_progress = &progress();
    job->m_task = this;
    // A job that stops (fails or loses the connection) ends its task as failed.
    connect(job, &AsyncConnection::Stopped, job,
            [this](AsyncConnection*, const std::string& message) { setFailed(QString::fromStdString(message)); },
            Qt::DirectConnection);
}

AsyncConnectionRunner::~AsyncConnectionRunner() { delete m_job; }

void AsyncConnectionRunner::setInterrupt(bool interrupt) {
    // The interrupt is set before the mutexes are released, so that a job that can go on again
    // finds it at its next interruption point.
    Task::setInterrupt(interrupt);
    if (interrupt && m_job) m_job->UnlockAllMutexes();
}

// ---- the connection job ------------------------------------------------------------------------

InitConnection::InitConnection(ClientUtils::NetworkPtr connection, bool newConnection, AsyncTaskReceiver* window)
    : AsyncConnection(NetworkPoolPtr()), m_newConnection(newConnection), m_window(window) {
    m_connection = std::move(connection);
}

InitConnection::InitConnection(ClientUtils::EndPointPtr endPoint, AsyncTaskReceiver* window)
    : AsyncConnection(NetworkPoolPtr()), m_newConnection(true), m_endPoint(std::move(endPoint)), m_window(window) {}

void InitConnection::SetupSlots(AsyncTaskReceiver* window) {
    AsyncConnection::SetupSlots(window);
    qRegisterMetaType<ClientUtils::NetworkPtr>("NetworkPtr");
    if (!window) return;
    connect(this, &InitConnection::ClientDeprecated, window, &AsyncTaskReceiver::NotifyUserDeprecatedClient,
            Qt::BlockingQueuedConnection);
    connect(this, &InitConnection::BackendDeprecated, window, &AsyncTaskReceiver::NotifyUserDeprecatedStorage,
            Qt::BlockingQueuedConnection);
    // With Qt's default connection type, a signal from the job's thread is queued for the window,
    // and the job goes on loading without waiting for it.
    connect(this, &InitConnection::SetupGUIByUserType, window, &AsyncTaskReceiver::SetupGUIByUserType);
    connect(this, &InitConnection::ConnectFailed, window, &AsyncTaskReceiver::ConnectFailed, Qt::QueuedConnection);
}

void InitConnection::part(int parts) {
    if (m_progress) m_progress->OnePartFinished(parts);
    // Stopped meanwhile (the blocking window's Stop): what is left is not loaded, and what a
    // stalled call brings late goes no further.
    interruption_point();
}

// Any standard exception except a refused login becomes NoConnection. The handler for the refused
// login has to stay first, as run() tells the window about that case separately.
ClientUtils::NetworkPtr InitConnection::createConnection(const ClientUtils::EndPointPtr& endPoint) {
    try {
        return ClientUtils::NetworkInterface::create(endPoint);
    } catch (const ex::InvalidUserAccount&) {
        throw;  // a factory that logs in tells a refused login as such
    } catch (const std::exception& e) {
        throw ex::NoConnection(std::string("Couldn't connect to Database: ") + e.what(), 1);
    }
}

// Runs one loading step whose failure must not end the job: the error becomes a warning and, if a
// list is given, an entry in m_failures. The part() call stands outside the try, so an
// interruption raised there still reaches run(), and a failed step counts as progress too.
void InitConnection::guarded(const std::string& text, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        Console::SendWarning(text + e.what());
        if (m_failures) m_failures->push_back(text + e.what());
    }
    part();
}

void InitConnection::openConnection(Catalog& catalog) {
    if (m_newConnection) {
        if (m_endPoint) m_connection = createConnection(m_endPoint);
        m_connection->connect();
        // Stopped during the login: the catalog keeps the connection it had.
        interruption_point();
        // What the catalog takes is made here; the GUI thread, where the windows read the
        // connections, takes it over in one step, after the lists handed over before and before
        // those handed over after, and asks the server nothing.
        const auto main = m_connection;
        // Read before anything is handed over: if this or the fork below throws, the catalog still
        // has its previous connection, version and pool.
        auto version = main->GetStorageVersion();
        m_pool = Catalog::poolForking(main);
        // This puts the pool's connection into m_connection. From here on the job loads over that
        // one, while main still holds the connection that logged in.
        auto thread = tryConnect();
        runOnGuiThread([&catalog, main, version = std::move(version), pool = m_pool, thread = std::move(thread)] {
            catalog.setConnection(main, version, pool);
            catalog.setThreadConnection(thread);
        });
    } else {
        // Throws if the catalog has no pool, which run() reports as a failed connection.
        m_pool = catalog.getConnectionPool();
    }
}

void InitConnection::announceStorageVersion() {
    if (!m_newConnection) {
        // Nothing is read for a connection already in use, but its two parts are counted so that
        // the total stays the same.
        part(2);
        return;
    }
    auto version = m_connection->GetStorageVersion();
    part();
    if (version)
        Console::Send("Connected KYR Storage version is " + std::to_string(version->major) + "." +
                      std::to_string(version->minor) + "." + std::to_string(version->patch) + " ");
    // A missing revision is only worth a warning, whereas a failure to read the version above ends
    // the job.
    try {
        Console::SendDebug("KYR Storage returned kyr.version(): " + m_connection->GetStorageRevision());
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("Failed to get KYR Storage revision number. Message: ") + e.what());
    }
    part();
}

void InitConnection::loadSharedLists(Catalog& catalog, bool caseSensitive) {
    auto connection = m_connection;
    guarded("SRS list not loaded. Message: ", [&] { catalog.setSrsList(connection->ListAllSRS()); });
    // Unlike in guarded(), a failure here also replaces the list with an empty one, so tables
    // listed earlier do not remain on offer.
    try {
        catalog.setListOfTables(
            ClientUtils::TableDescriptionListPtr(new ClientUtils::TableDescriptionList(connection->ListAllTablesEx())));
    } catch (const std::exception& e) {
        catalog.setListOfTables(ClientUtils::TableDescriptionListPtr(new ClientUtils::TableDescriptionList));
        Console::SendWarning(std::string("List of usable tables not loaded. Message: ") + e.what());
        if (m_failures) m_failures->push_back(std::string("List of usable tables not loaded. Message: ") + e.what());
    }
    part();
    guarded("ProVaModel not loaded. Message: ", [&] { catalog.resetProVaModelFromNetwork(); });
    guarded("AccessibleOwnerList not loaded. Message: ", [&] {
        auto owners = connection->GetOwners();
        sortOwners(owners, caseSensitive);
        catalog.setAccessibleOwnerList(owners);
    });
    guarded("CompleteOwnerList not loaded. Message: ", [&] {
        auto owners = connection->GetAllOwners();
        sortOwners(owners, caseSensitive);
        catalog.setCompleteOwnerList(owners);
    });
    guarded("Error while resetting global CommitLogModel. ", [&] { catalog.resetGlobalCommitLogModel(); });
    guarded("Error while loading theme model. ", [&] { loadThemes(catalog); });
    guarded("AccessLevels not loaded. Message: ", [&] { catalog.setAccessLevels(connection->ListAccessLevels()); });
    guarded("Groups not loaded. Message: ", [&] { catalog.setGroupsOfCurrentUser(connection->GetGroupsByCurrentUser()); });
}

void InitConnection::loadThemes(Catalog& catalog) { catalog.resetThemesModelFromNetwork(m_connection); }

void InitConnection::loadUserModels(Catalog& catalog) {
    part();
    guarded("FeatureDescModel not loaded. Message: ", [&] { catalog.resetFeatureModel(); });
    guarded("DiVaModel not loaded. Message: ", [&] { catalog.resetDiVaModelFromNetwork(); });
    guarded("ColorMapModel not loaded. Message: ", [&] { catalog.resetColorMapModelFromNetwork(); });
    guarded("Color Scheme list not loaded. Message: ", [&] { catalog.FetchColorSchemes(); });
}

void InitConnection::run() {
    auto* catalog = Catalog::getInstance();
    QString reason;
    bool refused = false;
    try {
        // Thrown inside the try, so that a job with neither a connection nor an end point is
        // reported like any other failure.
        if (!m_connection && !m_endPoint) throw ex::KYRRuntimeException("Bad network pointer!", 1);
        const bool caseSensitive = catalog->getSortCaseSensitive();
        openConnection(*catalog);
        // This thread loads over the job's connection, whether or not the GUI thread has taken
        // it over yet.
        const Catalog::ThreadConnectionScope scope(m_connection, m_pool);
        // The steps add up to 16: 2 for the version, 9 for the shared lists and 5 for the user's
        // models. Without a current user the count ends at 11. A new guarded step needs this
        // number raised.
        if (m_progress) m_progress->SetNumberOfParts(16);
        // Has to precede the models: when the catalog first creates its feature model, it connects
        // the selection to the main widget it knows at that moment.
        runOnGuiThread([catalog, window = m_window] { catalog->setMainWidget(window); });
        announceStorageVersion();
        loadSharedLists(*catalog, caseSensitive);
        // These two reads are not guarded: if one throws, the job counts as failed although the
        // shared lists have been handed over.
        const bool admin = m_connection->isSuperUserConnection();
        auto user = m_connection->getCurrentKYRUser();
        // Handed over before the user's models load, since the request for the feature tree picks
        // up the current user on the GUI thread.
        catalog->setCurrentUser(user);
        emit SetupGUIByUserType(admin, bool(user), m_newConnection);
        if (user) loadUserModels(*catalog);
        emit Finished(this, "Connected.");
        return;
    } catch (const ex::ClientDeprecated&) {
        emit ClientDeprecated();
    } catch (const ex::BackendDeprecated&) {
        emit BackendDeprecated();
    } catch (const ex::TaskInterrupted&) {
        // Returns without Stopped, so a cancelled job does not mark its task as failed.
        emit Canceled(this, "Connecting cancelled.");
        return;
    } catch (const ex::InvalidUserAccount& e) {
        Console::SendError(std::string("Can not connect. Reason: ") + e.what());
        reason = QString::fromStdString(e.what());
        refused = true;
    } catch (const std::exception& e) {
        Console::SendError(std::string("Can not connect. Reason: ") + e.what());
        reason = QString::fromStdString(e.what());
    } catch (...) {
        Console::SendError("Can not connect. Unknown reason");
        reason = QStringLiteral("Unknown reason");
    }
    // Shared end of every failure. After a deprecation notice the reason is still null, which
    // keeps ConnectFailed from being sent below.
    emit Stopped(this, "Connection problem.");
    emit ConnectionLost();
    // The user who pressed Connect is told once, in a box over the connect form (the deprecation
    // notices have shown theirs already).
    if (m_newConnection && !reason.isNull()) emit ConnectFailed(reason, refused);
}

}  // namespace KYR::ClientGUI
