// The telemetry runtime: one named worker thread with a queue of tasks, and the runtime entered
// on a thread.

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kyr_helper/telemetry.hpp"

namespace kyr_helper::telemetry {

namespace {
// The runtime entered on this thread (or whose worker this is).
thread_local TelemetryRuntime* t_current = nullptr;
} // namespace

struct TelemetryRuntime::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  std::thread worker;
};

Result<std::shared_ptr<TelemetryRuntime>> TelemetryRuntime::build() {
  std::shared_ptr<TelemetryRuntime> runtime(new TelemetryRuntime());
  runtime->state_ = std::make_unique<State>();
  try {
    runtime->state_->worker = std::thread([r = runtime.get()] { r->work(); });
  } catch (const std::system_error& e) {
    return fail_message(fmt::format("the telemetry worker could not be started: {}", e.what()));
  }
  pthread_setname_np(runtime->state_->worker.native_handle(), "kyr-telemetry");
  return runtime;
}

TelemetryRuntime::~TelemetryRuntime() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->tasks.clear();
  }
  state_->wake.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

void TelemetryRuntime::work() {
  t_current = this;
  std::unique_lock lock(state_->mutex);
  for (;;) {
    state_->wake.wait(lock, [&] { return state_->stop || !state_->tasks.empty(); });
    if (state_->stop) break;
    std::function<void()> task = std::move(state_->tasks.front());
    state_->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr; // what the task holds goes on this thread, before the next one
    lock.lock();
  }
  t_current = nullptr;
}

void TelemetryRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stop) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

TelemetryRuntime::Entered TelemetryRuntime::enter() {
  TelemetryRuntime* const previous = t_current;
  t_current = this;
  return Entered(previous);
}

TelemetryRuntime::Entered::~Entered() { t_current = previous_; }

std::shared_ptr<TelemetryRuntime> TelemetryRuntime::current() {
  return t_current == nullptr ? nullptr : t_current->shared_from_this();
}

} // namespace kyr_helper::telemetry
