#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/signal_job_runner.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <qt5keychain/keychain.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>
#include <mutex>
#include <optional>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

// ---- password stores ------------------------------------------------------------------------------

PasswordStore::~PasswordStore() = default;

namespace {
const QString kService = QStringLiteral("KYR Desktop end points");
// The longest the GUI thread waits for one keychain job. D-Bus gives up on a call after 25 s, so a
// service that does not answer normally fails there first; an unlock prompt the user types into
// may take a while too.
constexpr std::chrono::seconds kKeychainBound{30};

// QtKeychain queues every job of the process behind one executor that lives on the thread of the
// first job: all jobs run on one worker thread, for as long as the application object lives.
// Later calls fail as "not stored" / "not read".
std::mutex g_jobsMutex;
std::shared_ptr<SignalJobRunner> g_jobs;
bool g_jobsStopped = false;

void stopKeychainJobs() {
    std::shared_ptr<SignalJobRunner> jobs;
    {
        std::lock_guard lock(g_jobsMutex);
        g_jobsStopped = true;
        std::swap(jobs, g_jobs);
    }
}  // the thread stops here, outside the lock

std::shared_ptr<SignalJobRunner> keychainJobs() {
    std::lock_guard lock(g_jobsMutex);
    if (!g_jobs && !g_jobsStopped) {
        g_jobs = std::make_shared<SignalJobRunner>(kKeychainBound);
        if (QCoreApplication::instance()) qAddPostRoutine(stopKeychainJobs);
    }
    return g_jobs;
}

std::string notDone(const QString& key, const char* step) {
    return "The password of " + key.toStdString() + " was not " + step;
}

struct JobAnswer {
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QByteArray data;
};

// Runs a job made by `make(owner)` on the keychain thread and waits for its answer; nothing when it
// did not answer in time (logged, with `what` naming the password and the failed step).
template <class MakeJob>
std::optional<JobAnswer> runKeychainJob(const std::string& what, MakeJob make) {
    auto jobs = keychainJobs();
    if (!jobs) {
        Utils::Console::SendWarning(what + ": the credential store is closed with the application.");
        return std::nullopt;
    }
    const auto until = PasswordStore::deadline();
    // The job deletes itself (QtKeychain's auto-delete) on the keychain thread once it answered.
    auto answer = jobs->ask<JobAnswer>([make](QObject* owner, std::function<void(JobAnswer)> done) {
        QKeychain::Job* job = make(owner);
        QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) {
            auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
            done({finished->error(), finished->errorString(), read ? read->binaryData() : QByteArray()});
        });
        job->start();
    }, until);
    if (!answer && until && PasswordStore::Clock::now() >= *until)
        Utils::Console::SendWarning(what + ": the time for saving at the program's end ran out.");
    else if (!answer)
        Utils::Console::SendWarning(what + ": the credential store did not answer within " +
                                    std::to_string(kKeychainBound.count()) + " s.");
    return answer;
}

// The platform's credential store through QtKeychain. Its jobs answer by signal only: each runs
// on the keychain thread while the caller blocks, serving no event of its own thread.
class KeychainPasswordStore : public PasswordStore {
public:
    bool write(const QString& key, const QByteArray& password) override {
        const auto answer = runKeychainJob(notDone(key, "stored"), [key, password](QObject* owner) {
            auto* job = new QKeychain::WritePasswordJob(kService, owner);
            job->setKey(key);
            job->setBinaryData(password);
            return job;
        });
        if (answer && answer->error != QKeychain::NoError)
            Utils::Console::SendWarning(notDone(key, "stored") + ": " + answer->message.toStdString());
        return answer && answer->error == QKeychain::NoError;
    }
    std::optional<QByteArray> read(const QString& key) override {
        const auto answer = runKeychainJob(notDone(key, "read"), [key](QObject* owner) {
            auto* job = new QKeychain::ReadPasswordJob(kService, owner);
            job->setKey(key);
            return job;
        });
        if (!answer || answer->error != QKeychain::NoError) return std::nullopt;
        return answer->data;
    }
    void remove(const QString& key) override {
        runKeychainJob(notDone(key, "removed"), [key](QObject* owner) {
            auto* job = new QKeychain::DeletePasswordJob(kService, owner);
            job->setKey(key);
            return job;
        });
    }
};

std::mutex g_storeMutex;
std::shared_ptr<PasswordStore> g_store;

std::mutex g_deadlineMutex;
std::optional<PasswordStore::Clock::time_point> g_deadline;
std::chrono::milliseconds g_saveAtTheEndBound = PasswordStore::kSaveAtTheEndBound;

long long saveAtTheEndBoundMs() {
    std::lock_guard lock(g_deadlineMutex);
    return g_saveAtTheEndBound.count();
}

/// The deadline of the save at the program's end, from its start to its end.
class SaveAtTheEnd {
public:
    SaveAtTheEnd() {
        std::lock_guard lock(g_deadlineMutex);
        g_deadline = PasswordStore::Clock::now() + g_saveAtTheEndBound;
    }
    ~SaveAtTheEnd() {
        std::lock_guard lock(g_deadlineMutex);
        g_deadline.reset();
    }
    SaveAtTheEnd(const SaveAtTheEnd&) = delete;
    SaveAtTheEnd& operator=(const SaveAtTheEnd&) = delete;
};
}  // namespace

std::optional<PasswordStore::Clock::time_point> PasswordStore::deadline() {
    std::lock_guard lock(g_deadlineMutex);
    return g_deadline;
}

std::chrono::milliseconds PasswordStore::setSaveAtTheEndBound(std::chrono::milliseconds bound) {
    std::lock_guard lock(g_deadlineMutex);
    return std::exchange(g_saveAtTheEndBound, bound);
}

namespace {
std::shared_ptr<PasswordStore> currentStore() {
    std::lock_guard lock(g_storeMutex);
    if (!g_store) g_store = std::make_shared<KeychainPasswordStore>();
    return g_store;
}
}  // namespace

PasswordStore& PasswordStore::instance() { return *currentStore(); }

std::shared_ptr<PasswordStore> PasswordStore::setInstance(std::shared_ptr<PasswordStore> store) {
    std::lock_guard lock(g_storeMutex);
    std::swap(g_store, store);
    return store;
}

bool MemoryPasswordStore::write(const QString& key, const QByteArray& password) {
    entries[key] = password;
    return true;
}
std::optional<QByteArray> MemoryPasswordStore::read(const QString& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}
void MemoryPasswordStore::remove(const QString& key) { entries.erase(key); }

// ---- entries ---------------------------------------------------------------------------------------

namespace {
HostPtr copyHost(const EndPoint& ep) { return HostPtr(new Host(ep.host ? *ep.host : Host())); }
bool sameHostText(const std::string& a, const std::string& b) {
    return ToQString(a).compare(ToQString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

TimedEndPoint::TimedEndPoint(const EndPoint& ep, bool savePassword, const QString& name_)
    : endPoint(ep.name, copyHost(ep)), name(name_), lastUsed(QDateTime::currentDateTime()) {
    if (!savePassword) {
        endPoint.host->password.clear();
        endPoint.host->password.shrink_to_fit();
    }
}

QString EndPointModel::passwordKey(const Host& host) {
    return QStringLiteral("%1@%2:%3").arg(ToQString(host.user), ToQString(host.host)).arg(host.port);
}

QByteArray EndPointModel::xorEncrypt(QByteArray data, const std::string& key, int start, int keyStart) {
    if (key.empty()) return data;
    int k = keyStart;
    for (int i = start; i < data.size(); ++i) {
        data[i] = char(data[i] ^ key[size_t(k)]);
        if (++k >= int(key.size())) k = 0;
    }
    return data;
}

TimedEndPoint* EndPointModel::ItemFromIndex(QModelIndex index) const {
    if (!index.isValid()) return nullptr;
    return static_cast<TimedEndPoint*>(index.internalPointer());
}

TimedEndPoint* EndPointModel::ItemFromRow(int row) const {
    const QModelIndex index = m_proxy ? m_proxy->mapToSource(m_proxy->index(row, 0)) : this->index(row, 0);
    if (!index.isValid()) throw exceptions::KYRRuntimeException("Invalid row value.", 1);
    return ItemFromIndex(index);
}

QModelIndex EndPointModel::IndexFromItem(const EndPoint& ep) const {
    const int row = FindEndpoint(ep);
    return row < 0 ? QModelIndex() : index(row, 1);
}

int EndPointModel::FindEndpoint(const EndPoint& ep) const {
    if (!ep.host) return -1;
    for (size_t row = 0; row < m_entries.size(); ++row) {
        const Host& h = *m_entries[row]->endPoint.host;
        if (sameHostText(h.host, ep.host->host) && h.port == ep.host->port && h.user == ep.host->user) return int(row);
    }
    return -1;
}

void EndPointModel::eraseOldestEndpoint() {
    if (m_entries.empty()) return;
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a->lastUsed < b->lastUsed; });
    const int row = int(oldest - m_entries.begin());
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(oldest);
    endRemoveRows();
}

void EndPointModel::AppendEndpoint(const EndPoint& ep, bool savePassword, QString name) {
    const int row = FindEndpoint(ep);
    if (row < 0) {
        while (int(m_entries.size()) >= kMaxEntries) eraseOldestEndpoint();
        const int at = int(m_entries.size());
        beginInsertRows(QModelIndex(), at, at);
        m_entries.push_back(boost::make_shared<TimedEndPoint>(ep, savePassword, name));
        endInsertRows();
    } else {
        auto& entry = *m_entries[size_t(row)];
        entry.endPoint = EndPoint(ep.name, copyHost(ep));
        entry.name = name;
        entry.lastUsed = QDateTime::currentDateTime();
        if (!savePassword) entry.endPoint.host->password.clear();
        RefreshTimeStamp(row);
    }
    callSortOnProxy();
}

void EndPointModel::RefreshTimeStamp(int row) { setData(index(row, 1), QDateTime::currentDateTime(), Qt::EditRole); }

void EndPointModel::DropEndpoint(QModelIndex index) {
    if (auto* entry = ItemFromIndex(index)) {
        const int row = FindEndpoint(entry->endPoint);
        if (row >= 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_entries.erase(m_entries.begin() + row);
            endRemoveRows();
        }
    }
    callSortOnProxy();
}

int EndPointModel::NewestEndpoint() const {
    if (m_entries.empty()) return 0;
    auto newest = std::max_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a->lastUsed < b->lastUsed; });
    return int(newest - m_entries.begin());
}

namespace {
const QString kEndPointsArray = QStringLiteral("LatestEndPointsKyr3");

// Begins reading the array; its size entry is bounded by the elements the store holds, so that a
// damaged or hand-edited size does not make an entry (or a look-up) for every index up to it.
int beginReadStoredArray(QSettings& settings) {
    settings.beginGroup(kEndPointsArray);
    const int held = int(settings.childGroups().size());
    settings.endGroup();
    return std::min(settings.beginReadArray(kEndPointsArray), held);
}

// The stored port of the current element: the default where none is stored, nothing where the
// stored value is no port (a number outside 1 to 65535, or no number), which would otherwise wrap
// into another port.
std::optional<std::uint16_t> storedPort(const QSettings& settings) {
    const QVariant value = settings.value(QStringLiteral("host_port"));
    if (!value.isValid()) return std::uint16_t(50051);
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return std::uint16_t(port);
}

// The host of the current element; a stored port that is no port keeps `port` at the default, so
// callers ask `storedPort` first.
Host hostFromSettings(const QSettings& settings) {
    Host host;
    host.host = ToStdString(settings.value(QStringLiteral("host_ip")).toString());
    host.port = storedPort(settings).value_or(std::uint16_t(50051));
    host.user = ToStdString(settings.value(QStringLiteral("host_user")).toString());
    return host;
}

// The password key of the current element, as it was stored (its port as the stored text, also
// where that is no port, so that the password of a refused element is found to be removed).
QString storedPasswordKey(const QSettings& settings) {
    if (storedPort(settings)) return EndPointModel::passwordKey(hostFromSettings(settings));
    return QStringLiteral("%1@%2:%3")
        .arg(settings.value(QStringLiteral("host_user")).toString(),
             settings.value(QStringLiteral("host_ip")).toString(),
             settings.value(QStringLiteral("host_port")).toString());
}

// The password keys of the end points stored so far.
std::set<QString> storedPasswordKeys(QSettings& settings) {
    std::set<QString> keys;
    const int stored = beginReadStoredArray(settings);
    for (int i = 0; i < stored; ++i) {
        settings.setArrayIndex(i);
        keys.insert(storedPasswordKey(settings));
    }
    settings.endArray();
    return keys;
}
}  // namespace

void EndPointModel::SaveToSettings() const {
    QSettings settings;
    // Passwords of end points no longer listed leave the credential store, and the old array goes
    // as a whole, so no dropped element (nor a legacy scrambled password in it) stays behind the
    // new size.
    std::set<QString> dropped = storedPasswordKeys(settings);
    settings.remove(kEndPointsArray);
    // The store is asked after the entries are written out, from copies of their passwords: no
    // reference into the entries is held while it works.
    std::vector<std::pair<QString, QByteArray>> passwords;  // an empty password is removed
    settings.beginWriteArray(kEndPointsArray);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        settings.setArrayIndex(int(i));
        const auto& entry = *m_entries[i];
        const Host& host = *entry.endPoint.host;
        settings.setValue(QStringLiteral("name"), entry.name);
        settings.setValue(QStringLiteral("lastUsed"), entry.lastUsed);
        settings.setValue(QStringLiteral("host_ip"), ToQString(host.host));
        settings.setValue(QStringLiteral("host_port"), int(host.port));
        settings.setValue(QStringLiteral("host_user"), ToQString(host.user));
        settings.remove(QStringLiteral("host_pwd"));
        if (host.certificatePath.empty())
            settings.remove(QStringLiteral("host_ssl_cert"));
        else
            settings.setValue(QStringLiteral("host_ssl_cert"), ToQString(host.certificatePath));
        dropped.erase(passwordKey(host));
        passwords.emplace_back(passwordKey(host), QByteArray::fromStdString(host.password));
    }
    settings.endArray();
    std::vector<QString> removed(dropped.begin(), dropped.end());
    runStoreTask(tr("Saving the passwords of the recent connections"),
                 [removed = std::move(removed), passwords = std::move(passwords)](PasswordStore& store) {
                     // At the program's end the whole save has one bound: once it has passed, the
                     // store is asked nothing more, and the log names what was left unsaved.
                     const auto due = [] {
                         const auto until = PasswordStore::deadline();
                         return until && PasswordStore::Clock::now() >= *until;
                     };
                     QStringList left;
                     for (const auto& key : removed) {
                         if (due()) left << key;
                         else store.remove(key);
                     }
                     for (const auto& [key, password] : passwords) {
                         if (due())
                             left << key;
                         else if (password.isEmpty())
                             store.remove(key);
                         else
                             store.write(key, password);
                     }
                     if (!left.isEmpty())
                         Utils::Console::SendWarning(
                             "The passwords of " + left.join(QStringLiteral(", ")).toStdString() +
                             " were not saved: the credential store did not answer within the " +
                             QString::number(double(saveAtTheEndBoundMs()) / 1000.0).toStdString() +
                             " s the save at the program's end may take.");
                 },
                 nullptr, nullptr);
}

void EndPointModel::LoadFromSettings() {
    QSettings settings;
    std::vector<TimedEndPointPtr> loaded;
    std::vector<bool> inStore;  // the password is in the credential store, not a legacy one
    const int size = beginReadStoredArray(settings);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        if (!storedPort(settings)) {
            // A port past 16 bits would wrap into another port: the entry is refused, not listed.
            Utils::Console::SendWarning(
                "The recent connection to " + ToStdString(settings.value(QStringLiteral("host_ip")).toString()) +
                " is left out: its stored port \"" +
                ToStdString(settings.value(QStringLiteral("host_port")).toString()) +
                "\" is no port (a number from 1 to 65535).");
            continue;
        }
        EndPoint ep(std::string(), HostPtr(new Host(hostFromSettings(settings))));
        Host& host = *ep.host;
        const bool legacy = settings.contains(QStringLiteral("host_pwd"));
        if (legacy) {
            QByteArray bytes = xorEncrypt(settings.value(QStringLiteral("host_pwd")).toByteArray(), host.host);
            const int zero = bytes.indexOf('\0');
            if (zero >= 0) bytes.truncate(zero);
            host.password = bytes.toStdString();
        }
        host.certificatePath = ToStdString(settings.value(QStringLiteral("host_ssl_cert")).toString());
        auto entry = boost::make_shared<TimedEndPoint>(ep, true, settings.value(QStringLiteral("name")).toString());
        entry->lastUsed = settings.value(QStringLiteral("lastUsed"), QDateTime::currentDateTime()).toDateTime();
        loaded.push_back(entry);
        inStore.push_back(!legacy);
    }
    settings.endArray();
    // The entries show at once; the passwords kept in the credential store come when it answers.
    KYR_ASSERT_GUI_THREAD("EndPointModel::Load");
    beginResetModel();
    m_entries.insert(m_entries.end(), loaded.begin(), loaded.end());
    endResetModel();
    callSortOnProxy();
    auto keys = std::make_shared<std::vector<QString>>();
    for (size_t i = 0; i < loaded.size(); ++i)
        if (inStore[i]) keys->push_back(passwordKey(*loaded[i]->endPoint.host));
    if (keys->empty()) return;
    auto found = std::make_shared<std::vector<std::pair<QString, QByteArray>>>();
    runStoreTask(
        tr("Reading the passwords of the recent connections"),
        [keys, found](PasswordStore& store) {
            for (const auto& key : *keys)
                if (auto password = store.read(key)) found->emplace_back(key, *password);
        },
        this, [this, found] { applyStoredPasswords(*found); });
}

void EndPointModel::applyStoredPasswords(const std::vector<std::pair<QString, QByteArray>>& passwords) {
    KYR_ASSERT_GUI_THREAD("EndPointModel::applyStoredPasswords");
    // The entries are found again by their key: the list may have changed while the store worked.
    // A password given meanwhile (a connection made with it) is kept.
    for (const auto& [key, password] : passwords)
        for (size_t row = 0; row < m_entries.size(); ++row) {
            Host& host = *m_entries[row]->endPoint.host;
            if (passwordKey(host) != key || !host.password.empty()) continue;
            host.password = password.toStdString();
            emit dataChanged(index(int(row), 0), index(int(row), 1));
        }
}

namespace {
// The window the user looks at while the store works: the program's main window, else the active one.
QWidget* lookedAtWindow() {
    if (auto* main = Catalog::getInstance()->getMainWidget(); main && main->isVisible()) return main;
    return QApplication::activeWindow();
}

// A store task that lasts shows its sign, with Stop, in the window the user looks at once it has
// run `kServerWaitSignDelayMs`. Stop takes the sign away at once and stops the task (a read's
// answer is dropped); a store call already asked ends behind it, within the store's bound.
void showStoreSign(Task::TaskId id) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QTimer::singleShot(kServerWaitSignDelayMs, QCoreApplication::instance(), [id] {
        const auto ended = [](const Task* task) {
            return !task || task->getState() == Task::Completed || task->getState() == Task::Failed;
        };
        Task* task = TaskManager::getInstance()->GetTaskById(id);
        QWidget* window = ended(task) ? nullptr : lookedAtWindow();
        if (!window) return;
        auto sign = std::make_shared<QPointer<QWidget>>();
        *sign = showWaitSign(window, task->getLabel(), [id, sign] {
            if (Task* stopped = TaskManager::getInstance()->GetTaskById(id)) stopped->setInterrupt(true);
            endWaitSign(sign->data());
        });
        QObject::connect(task, &Task::Ended, sign->data(), [sign] { endWaitSign(sign->data()); });
        if (ended(task)) endWaitSign(sign->data());  // ended before its end was heard
    });
}
}  // namespace

void EndPointModel::runStoreTask(const QString& label, std::function<void(PasswordStore&)> job, QObject* context,
                                 std::function<void()> then) {
    struct Queue {
        std::mutex pendingMutex;
        std::deque<std::function<void()>> pending;
        std::mutex running;  // held while one thread runs the jobs queued so far
    };
    static auto* queue = new Queue();  // outlives the pool's last job
    auto store = currentStore();
    // The store's jobs run one after another in the order asked (a later save must not overtake
    // an earlier one's removals); whoever runs them runs whatever is queued when its turn comes,
    // and lets the others go in the same step in which it finds the queue empty, so that a job
    // queued meanwhile is never left behind.
    const auto runQueued = [](std::unique_lock<std::mutex>& run) {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(queue->pendingMutex);
                if (queue->pending.empty()) return run.unlock();
                next = std::move(queue->pending.front());
                queue->pending.pop_front();
            }
            try {
                next();
            } catch (const std::exception& e) {
                Utils::Console::SendWarning(std::string("The credential store failed: ") + e.what());
            }
        }
    };
    // After the drain before the program's end no task runs: the jobs are done here, each within
    // the store's own bound, so that the last save is not lost with a task nobody runs. A task
    // still in the store (one the drain did not see end) is not waited for: it takes this job
    // after its own.
    if (TaskManager::drainBegun()) {
        const SaveAtTheEnd bounded;
        std::unique_lock run(queue->running, std::defer_lock);
        {
            std::lock_guard lock(queue->pendingMutex);
            queue->pending.push_back([store, job = std::move(job)] { job(*store); });
            if (!run.try_lock()) {
                Utils::Console::SendWarning(label.toStdString() + ": queued behind a credential store call still under way.");
                return;
            }
        }
        runQueued(run);
        if (then && context) then();
        return;
    }
    {
        std::lock_guard lock(queue->pendingMutex);
        queue->pending.push_back([store, job = std::move(job)] { job(*store); });
    }
    auto work = [runQueued] {
        std::unique_lock run(queue->running);
        runQueued(run);
    };
    auto id = std::make_shared<Task::TaskId>(0);
    QPointer<QObject> guard(context);
    auto done = [id, guard, then = std::move(then)](const boost::any&) {
        if (!then || !guard) return;
        // Stopped from its row or its sign: what it brought is dropped.
        const Task* task = TaskManager::getInstance()->GetTaskById(*id);
        if (task && task->isInterrupted()) return;
        then();
    };
    *id = TaskManager::getInstance()->RunAsynchron(label, work, done, false, true, true, 0).first;
    showStoreSign(*id);
}

QModelIndex EndPointModel::MapToSource(QModelIndex index) const { return m_proxy ? m_proxy->mapToSource(index) : index; }

void EndPointModel::callSortOnProxy() {
    if (m_proxy) m_proxy->sort(1, Qt::DescendingOrder);
}

int EndPointModel::mapFromSourceRow(int row) const {
    return m_proxy ? m_proxy->mapFromSource(index(row, 0)).row() : row;
}

QVariant EndPointModel::data(const QModelIndex& index, int role) const {
    auto* entry = ItemFromIndex(index);
    if (!entry) return QVariant();
    const Host& host = *entry->endPoint.host;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) return entry->name;
        if (index.column() == 1) return entry->lastUsed;
        return QVariant();
    case Qt::EditRole:
    case Qt::UserRole + 1: return index.column() == 0 ? QVariant(entry->name) : QVariant();
    case Qt::ToolTipRole:
        return tr("Name: %1\nConnection: %2@%3:%4\nLast used: %5")
            .arg(entry->name, ToQString(host.user), ToQString(host.host), QString::number(host.port),
                 entry->lastUsed.toString(Qt::TextDate));
    default: return QVariant();
    }
}

bool EndPointModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto* entry = ItemFromIndex(index);
    if (!entry || role != Qt::EditRole || index.column() != 1) return false;
    entry->lastUsed = value.toDateTime();
    emit dataChanged(index, index);
    return true;
}

QVariant EndPointModel::headerData(int section, Qt::Orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (section == 0) return QStringLiteral("url");
    if (section == 1) return QStringLiteral("last used");
    return QVariant();
}

QModelIndex EndPointModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= int(m_entries.size()) || !m_entries[size_t(row)]) return QModelIndex();
    return createIndex(row, column, m_entries[size_t(row)].get());
}

QModelIndex EndPointModel::parent(const QModelIndex&) const { return QModelIndex(); }
int EndPointModel::rowCount(const QModelIndex&) const { return int(m_entries.size()); }
int EndPointModel::columnCount(const QModelIndex&) const { return 2; }
Qt::ItemFlags EndPointModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace KYR::ClientGUI
