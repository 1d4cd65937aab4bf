/*
 * Runs a list of tasks on the calling thread plus helper threads and returns the first failure in
 * list order. Workers draw indexes from a shared counter; a failure asks only later tasks to stop,
 * so earlier ones can still finish and take precedence.
 */
#include "kyr_helper/side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace kyr_helper {

namespace {
std::atomic<std::uint64_t> g_started{0};
} // namespace

std::uint64_t side_threads_started() { return g_started.load(std::memory_order_relaxed); }

Status run_side_by_side(std::vector<SideTask> tasks, std::stop_token outer, std::size_t max_threads) {
  const std::size_t n = tasks.size();
  if (n == 0) return {};
  std::vector<std::stop_source> stops(n);
  std::vector<std::optional<Status>> results(n);
  std::vector<std::exception_ptr> thrown(n);
  std::atomic<std::size_t> next{0};

  // Stops every task from `from` on; a task not yet started sees the request and is skipped.
  const auto stop_from = [&](std::size_t from) {
    for (std::size_t j = from; j < n; ++j) stops[j].request_stop();
  };
  std::stop_callback forward(outer, [&] { stop_from(0); });

  const auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      if (stops[i].stop_requested()) continue;
      try {
        results[i] = tasks[i](stops[i].get_token());
      } catch (...) {
        thrown[i] = std::current_exception();
      }
      // The exception is tested first because a task that threw has left results[i] empty.
      if (thrown[i] || !*results[i]) stop_from(i + 1);
    }
  };
  {
    // The caller works too, so 3 tasks with a limit of 8 start 2 helpers.
    const std::size_t helpers = std::min(std::max<std::size_t>(max_threads, 1), n) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    g_started.fetch_add(helpers, std::memory_order_relaxed);
    work();
  } // joins
  // Skipped tasks have neither result nor exception and count as no failure.
  for (std::size_t i = 0; i < n; ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (results[i] && !*results[i]) return std::move(*results[i]);
  }
  return {};
}

} // namespace kyr_helper
