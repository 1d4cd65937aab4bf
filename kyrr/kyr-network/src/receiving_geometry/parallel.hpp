#pragma once
// Runs the drains of one geometry's parts side by side, one thread each: every part channel is
// read while the others are, so the stream thread never waits on a full channel while a consumer
// waits on another. The first failure stops the others (their receives end) and, among all
// failures, the one of the lowest task index is reported.

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_network::receiving_geometry::detail {

using Task = std::function<kyr_helper::Status(std::stop_token)>;

inline kyr_helper::Status run_side_by_side(std::vector<Task> tasks, std::stop_token outer = {}) {
  if (tasks.empty()) return {};
  std::stop_source stop;
  std::stop_callback forward(outer, [&] { stop.request_stop(); });
  std::vector<std::optional<kyr_helper::Status>> results(tasks.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(tasks.size() - 1);
    auto run = [&](std::size_t i) {
      results[i] = tasks[i](stop.get_token());
      if (!*results[i]) stop.request_stop();
    };
    for (std::size_t i = 1; i < tasks.size(); ++i) threads.emplace_back(run, i);
    run(0);
  } // joins
  for (auto& r : results) {
    if (r && !*r) return std::move(*r);
  }
  return {};
}

} // namespace kyr_network::receiving_geometry::detail
