// The telemetry worker: one named thread that runs the loop of the batch sink it serves and stays
// until the worker goes.

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kyr_helper/telemetry.hpp"

namespace kyr_helper::telemetry {

struct TelemetryWorker::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> loop;
  bool handed = false;
  bool stop = false;
  std::thread thread;
};

Result<std::shared_ptr<TelemetryWorker>> TelemetryWorker::start() {
  std::shared_ptr<TelemetryWorker> worker(new TelemetryWorker());
  worker->state_ = std::make_unique<State>();
  State& st = *worker->state_;
  try {
    st.thread = std::thread([&st] {
      std::unique_lock lock(st.mutex);
      st.wake.wait(lock, [&] { return st.stop || st.loop; });
      if (st.stop) return;
      std::function<void()> loop = std::move(st.loop);
      lock.unlock();
      loop();
      loop = nullptr; // what the loop holds goes on this thread
      // The thread stays as long as the worker does.
      lock.lock();
      st.wake.wait(lock, [&] { return st.stop; });
    });
  } catch (const std::system_error& e) {
    return fail_message(fmt::format("the telemetry worker could not be started: {}", e.what()));
  }
  pthread_setname_np(st.thread.native_handle(), "kyr-telemetry");
  return worker;
}

TelemetryWorker::~TelemetryWorker() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->loop = nullptr;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

bool TelemetryWorker::run(std::function<void()> loop) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->handed || state_->stop) return false;
    state_->handed = true;
    state_->loop = std::move(loop);
  }
  state_->wake.notify_one();
  return true;
}

} // namespace kyr_helper::telemetry
