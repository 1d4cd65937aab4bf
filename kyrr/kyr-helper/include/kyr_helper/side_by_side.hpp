#pragma once
// Runs a group of blocking tasks side by side on a bounded number of threads.
//
// Tasks start in index order: the calling thread and at most `max_threads - 1` workers each take
// the next task that has not started yet. The number of threads never depends on the number of
// tasks, so tasks that wait on channels make progress only while their producer can still queue
// into the channels of the tasks that wait for a thread.
//
// A task that fails asks every task after it to stop (a task not yet started is then skipped);
// the tasks before it run on, so the reported failure is the one of the lowest index whatever
// failed first in time. An exception leaves its task as a failure; the exception of the lowest
// index is rethrown on the calling thread once every thread has been joined.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

using SideTask = std::function<Status(std::stop_token)>;

/// The default bound on the threads of one run, the calling thread included.
inline constexpr std::size_t kSideBySideThreads = 4;

/// Runs the tasks (see above). `outer` stops every task. `max_threads` counts the calling
/// thread (0 is taken as 1).
Status run_side_by_side(std::vector<SideTask> tasks, std::stop_token outer = {},
                        std::size_t max_threads = kSideBySideThreads);

/// The helper threads that runs in this process have started so far (for tests that bound them).
std::uint64_t side_threads_started();

} // namespace kyr_helper
