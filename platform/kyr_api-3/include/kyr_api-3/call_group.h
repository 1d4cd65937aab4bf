#pragma once
// The server calls of one job that a user can stop (a task). A thread that runs the job
// makes the group its own (`CallsOfGroup`); each export call it makes then belongs to the group.
// `cancel` breaks the group's running calls off at the server (they end at once, cancelled) and
// ends every later one before it sends anything, while the calls of other work on the same
// connection go on. A call of a cancelled group that failed is reported by the work's own
// `whenCancelled` (a task throws its interruption), never as a failure of the server.

#include <atomic>
#include <functional>
#include <memory>

struct KyrCallGroup;

namespace KYR::ClientUtils {

class CallGroup {
public:
    CallGroup();
    ~CallGroup();
    CallGroup(const CallGroup&) = delete;
    CallGroup& operator=(const CallGroup&) = delete;

    /// Cancels the calls of the group, those running and those to come; any thread.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    /// The library's group, for the export calls.
    KyrCallGroup* handle() const { return m_group; }

private:
    KyrCallGroup* m_group;
    std::atomic<bool> m_cancelled{false};
};

/// Makes `group` the one of the calling thread's export calls while it lives, then gives the
/// thread back the group it had. `whenCancelled` runs (on this thread) in place of the error of a
/// call that failed once the group was cancelled; it throws what the work expects of a stop.
class CallsOfGroup {
public:
    CallsOfGroup(std::shared_ptr<CallGroup> group, std::function<void()> whenCancelled);
    ~CallsOfGroup();
    CallsOfGroup(const CallsOfGroup&) = delete;
    CallsOfGroup& operator=(const CallsOfGroup&) = delete;

private:
    friend std::shared_ptr<CallGroup> callGroupOfThisThread();
    friend void stoppedIfCallGroupCancelled();
    std::shared_ptr<CallGroup> m_group;
    std::function<void()> m_whenCancelled;
    CallsOfGroup* m_previous;
};

/// Has the calling thread's export calls belong to no group while it lives: for the calls that
/// must be made although the work was stopped (giving back the locks it took).
class CallsOfNoGroup {
public:
    CallsOfNoGroup() : m_none(nullptr, nullptr) {}

private:
    CallsOfGroup m_none;
};

/// The group of the calling thread's export calls, null when none.
std::shared_ptr<CallGroup> callGroupOfThisThread();

/// Called where an export call of this thread failed: when the thread's group was cancelled, runs
/// its `whenCancelled` (which throws); else returns.
void stoppedIfCallGroupCancelled();

}  // namespace KYR::ClientUtils
