#pragma once
// Runs jobs that answer by a signal only (QtKeychain's) on a thread of its own with its own event
// loop, while the caller blocks on the answer without serving any event of its own thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QObject;

namespace KYR::ClientGUI {

class SignalJobRunner {
public:
    /// Called once, on the worker thread, when the job answered.
    using Finish = std::function<void()>;
    /// Runs on the worker thread: makes the job as a child of `owner`, has it call `finish` when it
    /// answered and starts it. The job is deleted on the worker thread: by itself once it answered,
    /// or with `owner` when the runner stops. It may run after the caller gave up waiting, so it
    /// holds copies of what it needs, never references into the caller.
    using Start = std::function<void(QObject* owner, Finish finish)>;

    /// Starts the worker thread. `bound` is the longest a caller waits for one job, and the longest
    /// a job may block the worker (a synchronous call with a timeout within it).
    explicit SignalJobRunner(std::chrono::milliseconds bound);
    /// Stops the worker thread and joins it; a job still out is deleted on it. A job that blocks
    /// the worker is waited for until its call returns (logged once the bound has passed).
    ~SignalJobRunner();
    SignalJobRunner(const SignalJobRunner&) = delete;
    SignalJobRunner& operator=(const SignalJobRunner&) = delete;

    /// Starts a job on the worker and waits for it at most the bound. False when it did not answer
    /// within the bound, or (without starting it) while an earlier job that passed its bound has
    /// not answered yet: the jobs run one after another, so a later one would only wait behind it.
    /// Callers are served one at a time; never call it from a job.
    bool run(const Start& start);
    /// `run` waiting no longer than `until` either (none: the bound alone); a job is not started
    /// once `until` has passed.
    bool run(const Start& start, std::optional<std::chrono::steady_clock::time_point> until);

    /// `run` for a job that hands over an answer: `start(owner, answer)` makes the job, which
    /// calls `answer(value)` once. Nothing when the job did not answer in time.
    template <class Answer, class StartJob>
    std::optional<Answer> ask(StartJob start, std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
        auto answer = std::make_shared<std::optional<Answer>>();
        const bool answered = run(
            [answer, start](QObject* owner, Finish finish) {
                start(owner, [answer, finish](Answer value) {
                    *answer = std::move(value);
                    finish();
                });
            },
            until);
        if (!answered) return std::nullopt;
        return std::move(*answer);
    }

private:
    struct Wait;
    class Worker;
    std::chrono::milliseconds m_bound;
    std::mutex m_callMutex;
    std::shared_ptr<Wait> m_late;  // the last job that passed its bound
    std::unique_ptr<Worker> m_worker;
};

}  // namespace KYR::ClientGUI
