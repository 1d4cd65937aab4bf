#pragma once
// A background job: work against the server on a pool thread over a connection taken from the
// catalog's pool, with progress, interruption and one outcome signal.

#include "kyr_gui/frame/async_connection_ptr.h"
#include "kyr_api-3/resource_pool.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/network_interface.h"

#include <QMetaType>
#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

class AsyncTaskReceiver;
class Catalog;
using NetworkPool = Utils::ResourcePool<ClientUtils::NetworkInterface>;
using NetworkPoolPtr = boost::shared_ptr<NetworkPool>;

enum AsyncConnection_ResultState { ResultFinished = 0, ResultCanceled = 1, ResultStopped = 2, ResultConnectionLost = 3 };

class AsyncConnection : public QObject {
    Q_OBJECT
public:
    explicit AsyncConnection(NetworkPoolPtr pool);
    ~AsyncConnection() override;

    static int GetNewTaskId();
    /// Declares to Qt, once, the types every job's queued signals carry (the job, its result
    /// state and texts) under the names the signals use.
    static void registerMetaTypes();
    int getTaskId() const { return m_taskId; }
    virtual void run() = 0;
    virtual void SetupSlots(AsyncTaskReceiver* window);
    virtual void UnlockAllMutexes() {}
    /// Whether the job runs also when it was interrupted before a pool thread took it up: a job
    /// that must leave a record of other jobs' outcomes handles the interrupt itself.
    virtual bool runsWhenInterrupted() const { return false; }
    virtual std::string IdentiferStr();
    void setLifetimeNotifer(boost::shared_ptr<AsyncConnectionPtr> guard) { m_lifetimeNotifier = std::move(guard); }
    /// Emits the outcome signals of `state`, then `Done`.
    void done(AsyncConnection_ResultState state, const std::string& message);
    /// The common ending of a failed run: the error line "<errorText> Message: <message>", then
    /// `state`'s outcome.
    void failWith(const std::string& errorText, const std::string& message, AsyncConnection_ResultState state);

signals:
    void ConnectionLost();
    void Finished(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());
    void Canceled(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());
    void Stopped(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());
    void Done(KYR::ClientGUI::AsyncConnection* sender, KYR::ClientGUI::AsyncConnection_ResultState state);

public slots:
    virtual void cancel();

protected:
    ClientUtils::NetworkPtr tryConnect();
    void interruption_point();

    Utils::SimplePercentageProgress* m_progress = nullptr;
    Task* m_task = nullptr;
    ClientUtils::NetworkPtr m_connection;
    NetworkPoolPtr m_pool;
    boost::shared_ptr<AsyncConnectionPtr> m_lifetimeNotifier;
    int m_taskId;

private:
    friend class AsyncConnectionRunner;
};

class AsyncConnectionRunner : public Task {
    Q_OBJECT
public:
    AsyncConnectionRunner(TaskManager& manager, AsyncConnection* job);
    ~AsyncConnectionRunner() override;
    void setInterrupt(bool interrupt) override;

private:
    AsyncConnection* m_job;
};

/// Connects (or refreshes) and fills the catalog's lists and models, in the catalog's order. A
/// list that cannot be loaded is reported as a warning, on a first connect and on a refresh
/// alike, and the run goes on.
class InitConnection : public AsyncConnection {
    Q_OBJECT
public:
    InitConnection(ClientUtils::NetworkPtr connection, bool newConnection, AsyncTaskReceiver* window);
    /// A first connect to `endPoint`: the connection is made and logged in by the run, on the
    /// job's thread.
    InitConnection(ClientUtils::EndPointPtr endPoint, AsyncTaskReceiver* window);
    void run() override;
    void SetupSlots(AsyncTaskReceiver* window) override;
    using FailureList = boost::shared_ptr<std::vector<std::string>>;
    /// Collects the warning of every list that could not be loaded (read after `Finished`).
    void setFailureList(FailureList failures) { m_failures = std::move(failures); }

signals:
    void ClientDeprecated();
    void BackendDeprecated();
    void SetupGUIByUserType(bool adminuser, bool registeredKYRUser, bool firstTimeConnect);
    /// A first connect that did not succeed, after `ConnectionLost`: the reason, and whether the
    /// server refused the login.
    void ConnectFailed(QString reason, bool loginRefused);

private:
    void part(int parts = 1);
    // The steps of a run. Each list loads in its own guard: a failure is logged and listed, the
    // run goes on.
    void guarded(const std::string& text, const std::function<void()>& step);
    /// A new connection to `endPoint`, not yet logged in unless the installed factory does.
    static ClientUtils::NetworkPtr createConnection(const ClientUtils::EndPointPtr& endPoint);
    void openConnection(Catalog& catalog);
    void announceStorageVersion();
    void loadSharedLists(Catalog& catalog, bool caseSensitive);
    void loadThemes(Catalog& catalog);
    /// The models of a registered user: features, model tree, colour maps and schemes.
    void loadUserModels(Catalog& catalog);

    bool m_newConnection;
    ClientUtils::EndPointPtr m_endPoint;
    AsyncTaskReceiver* m_window;
    FailureList m_failures;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::AsyncConnection*)
Q_DECLARE_METATYPE(KYR::ClientGUI::AsyncConnection_ResultState)
Q_DECLARE_METATYPE(std::string)
