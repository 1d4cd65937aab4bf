#pragma once
// Runs a piece of work in a forked child process and measures what it took: how far its peak
// resident memory rose above the memory the test process held when it forked, and its CPU time.
// A memory bound (of a reader, of an upload's senders) is checked this way without a limit that
// would also stop the test process itself (or that AddressSanitizer's reserved address space
// would break). The child must not use gRPC: its threads and state stay in the parent.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace kyr_testing {

struct ChildRun {
  int exit_code = -1;        ///< the child's exit code; 128 + the signal when one ended it
  long peak_growth_kib = 0;  ///< peak resident memory of the child above the parent's at the fork
  double cpu_seconds = 0;    ///< user and system time of the child
};

/// The resident memory of this process in KiB (VmRSS).
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

/// Runs `body` (returning an exit code) in a child process. The child ends with _exit, so that
/// nothing of the parent's state is torn down twice.
template <typename F>
ChildRun run_in_child(F&& body) {
  std::fflush(nullptr);
  const long base = resident_kib();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  ChildRun run;
  if (pid < 0) return run;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_growth_kib = usage.ru_maxrss - base;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return run;
}

/// The memory bound every hostile small file is read within, and the bound of the tests of many
/// small parts.
inline constexpr long kBoundKib = 256 * 1024;

} // namespace kyr_testing
