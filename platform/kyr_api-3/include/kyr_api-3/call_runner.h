#pragma once
// Where the export calls of a thread run. By default each runs on the thread that makes it; a
// thread that must stay responsive while the server answers (a GUI thread) installs a runner
// that has the call run elsewhere and waits for it in its own way, or gives the wait up.

#include <cstddef>
#include <functional>
#include <string_view>

namespace KYR::ClientUtils::exports {

/// Runs the job of the export call named `operation` and returns once the job has finished, or
/// throws when the wait for it was given up: the job then goes on wherever it runs and frees
/// what it holds when it ends. The job may run on any thread; it touches nothing but what it
/// owns and the connection's client handle, which takes calls from several threads at once and
/// which the job holds a share of, so that the handle outlives a connection closed under it.
using CallRunner = std::function<void(std::string_view operation, std::function<void()> job)>;

/// Makes the export calls of the calling thread run through `runner`; an empty one restores
/// the default (each call on the thread itself).
void setCallRunnerOfThisThread(CallRunner runner);

/// The runner of the calling thread, null when it has none.
const CallRunner* callRunnerOfThisThread();

/// Has the export calls of the calling thread run on the thread itself while it lives: for the
/// calls that never wait for the server (a flag of the client), made where a wait that serves
/// events must not come (under a lock).
class RunCallsHere {
public:
    RunCallsHere();
    ~RunCallsHere();
    RunCallsHere(const RunCallsHere&) = delete;
    RunCallsHere& operator=(const RunCallsHere&) = delete;

private:
    CallRunner m_runner;
};

/// How many client handles are not freed yet: held by a connection, or by a call that still runs
/// on a handle its connection let go of.
std::size_t handlesInUse();

}  // namespace KYR::ClientUtils::exports
