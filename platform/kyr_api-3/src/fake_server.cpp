/*
 * Fills an in-memory server with users, logins and groups, and lets a test disturb its operations
 * on purpose. The data lives in State under m_mutex, while fault settings and call counts sit
 * under m_faultMutex, so faults can be changed without taking the data lock. Faults are stored by
 * operation name and take effect in enter, which counts the call and may then hold it, delay it or
 * make it throw. A thread held there is let go by release or clearFaults, both of which wake the
 * waiters.
 */
#include "fake_state.h"

#include <thread>

namespace KYR::ClientUtils {

FakeServer::FakeServer() : m_state(std::make_unique<State>()) {}
// Defaulted here rather than in a header because destroying the unique_ptr needs the full
// definition of State, which fake_state.h supplies.
FakeServer::~FakeServer() = default;

// The server must be owned by a shared_ptr, since connection calls shared_from_this. The
// administrator is added first and so takes id 1 from a fresh State.
std::shared_ptr<FakeServer> FakeServer::create() {
    auto server = std::make_shared<FakeServer>();
    server->addUser("admin", "admin", true);
    return server;
}

// Names are not compared with existing ones: each call makes a new record with its own id. The
// caller gets a copy, so changing it leaves the stored user as it is.
UserPtr FakeServer::addUser(const std::string& name, const std::string& password, bool superUser) {
    std::lock_guard lock(m_mutex);
    auto& s = *m_state;
    UserRec rec;
    rec.user.id = s.newId();
    rec.user.name = name;
    rec.user.isSuperUser = superUser;
    rec.password = password;
    const Id id = rec.user.id;
    s.users.emplace(id, rec);
    return UserPtr(new User(rec.user));
}

void FakeServer::addLogin(const std::string& name, const std::string& password) {
    std::lock_guard lock(m_mutex);
    m_state->logins[name] = password;
}

GroupPtr FakeServer::addGroup(const std::string& name, const std::vector<std::string>& members) {
    std::lock_guard lock(m_mutex);
    auto& s = *m_state;
    Group group;
    group.id = s.newId();
    group.name = name;
    s.groups.emplace(group.id, group);
    // Membership is kept on the user's side, as group ids in UserRec. Names must match exactly,
    // including case, and a name without a user is skipped silently.
    for (const auto& member : members) {
        for (auto& [id, rec] : s.users) {
            if (rec.user.name == member) rec.groups.insert(group.id);
        }
    }
    return GroupPtr(new Group(group));
}

boost::shared_ptr<FakeNetwork> FakeServer::connection(const std::string& user, const std::string& password,
                                                      const std::string& endPointName) {
    HostPtr host(new Host);
    host->host = "127.0.0.1";
    host->user = user;
    host->password = password;
    EndPointPtr endPoint(new EndPoint(endPointName, host));
    return boost::shared_ptr<FakeNetwork>(new FakeNetwork(shared_from_this(), endPoint));
}

// Failures for one operation queue up in the order added. With times 2 the next two calls of enter
// throw and the third moves on to the next entry; a value of 1 or less throws once.
void FakeServer::failNext(const std::string& operation, std::function<void()> thrower, int times) {
    std::lock_guard lock(m_faultMutex);
    m_faults[operation].failures.emplace_back(std::move(thrower), times);
}

void FakeServer::setDelay(const std::string& operation, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_faultMutex);
    m_faults[operation].delay = delay;
}

void FakeServer::block(const std::string& operation) {
    std::lock_guard lock(m_faultMutex);
    m_faults[operation].blocked = true;
}

void FakeServer::release(const std::string& operation) {
    {
        std::lock_guard lock(m_faultMutex);
        m_faults[operation].blocked = false;
    }
    m_faultChanged.notify_all();
}

// Lets a test wait until count threads are held in enter, so that it can act while they are in the
// middle of a call. Returns false if the timeout passes first.
bool FakeServer::waitUntilBlocked(const std::string& operation, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_faultMutex);
    return m_faultChanged.wait_for(lock, timeout, [&] { return m_faults[operation].waiting >= count; });
}

// Call counts are kept, and so is the number of waiting threads, because each held thread still
// lowers it itself after waking.
void FakeServer::clearFaults() {
    {
        std::lock_guard lock(m_faultMutex);
        for (auto& [name, fault] : m_faults) {
            fault.failures.clear();
            fault.delay = std::chrono::milliseconds(0);
            fault.blocked = false;
        }
    }
    m_faultChanged.notify_all();
}

int FakeServer::callCount(const std::string& operation) const {
    std::lock_guard lock(m_faultMutex);
    auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

void FakeServer::setNextId(Id first) {
    std::lock_guard lock(m_mutex);
    m_state->nextId = first;
}

void FakeServer::enter(const std::string& operation) {
    std::function<void()> thrower;
    std::chrono::milliseconds delay{0};
    {
        std::unique_lock lock(m_faultMutex);
        ++m_calls[operation];
        auto it = m_faults.find(operation);
        if (it == m_faults.end()) return;
        Fault& fault = it->second;
        if (fault.blocked) {
            ++fault.waiting;
            // Wakes waitUntilBlocked, which watches the waiting count raised just before.
            m_faultChanged.notify_all();
            m_faultChanged.wait(lock, [&] { return !fault.blocked; });
            --fault.waiting;
        }
        // Read after the wait, so a delay or failure set while the call was held still applies to
        // it.
        delay = fault.delay;
        if (!fault.failures.empty()) {
            auto& [failure, times] = fault.failures.front();
            // Copied out because the entry may be erased on the next line, and because it must run
            // after the lock is gone.
            thrower = failure;
            if (--times <= 0) fault.failures.erase(fault.failures.begin());
        }
    }
    // Sleeping and throwing happen without the fault lock, so other operations and the test can go
    // on meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (thrower) thrower();
}

}  // namespace KYR::ClientUtils
