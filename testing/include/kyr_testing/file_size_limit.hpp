#pragma once
// A full disk for tests: while armed, files may not grow past a size, and writes beyond it fail
// with EFBIG (the signal that would end the process is ignored meanwhile). The limit is the
// process's: every thread's writes meet it.

#include <csignal>

#include <sys/resource.h>

namespace kyr_testing {

class FileSizeLimit {
public:
  FileSizeLimit() = default;
  explicit FileSizeLimit(rlim_t bytes) { arm(bytes); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    if (!armed_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

  /// Limits the files from now on; a limit armed already stays as it is.
  void arm(rlim_t bytes) {
    if (armed_) return;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
    armed_ = true;
  }

private:
  bool armed_ = false;
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

} // namespace kyr_testing
