#include "hdf5_guard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

extern char** environ;

namespace kyr_parsers::geoh5 {

namespace {

constexpr std::string_view kGuardTarget = "kyr_parsers::geoh5::guard";
constexpr const char* kProbeName = "kyr-hdf5-probe";
/// The probe's address space: the libraries and their tables, and the variable-length values
/// of one slice, which an honest file stores in its own bytes.
constexpr std::uint64_t kProbeBaseMemory = std::uint64_t{768} << 20;
/// The probe's processor time: a base, and a second more per 16 MiB of file (an honest file of
/// many small objects costs about 0.5 s per 16 MiB in the sanitized build).
constexpr std::uint64_t kProbeBaseSeconds = 5;
constexpr std::uint64_t kProbeBytesPerSecond = std::uint64_t{16} << 20;
/// How long ago a file must have last changed for the probe's verdict on it to be kept.
constexpr std::chrono::milliseconds kSettled{100};
/// What the probe may say about a failure.
constexpr std::size_t kMaxReport = 4096;

std::string signal_text(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? fmt::format("signal SIG{}", abbrev) : fmt::format("signal {}", signal);
}

std::unexpected<kyr_helper::ErrorReport> refused(const std::filesystem::path& path, std::string_view why) {
  return kyr_helper::fail_message(
      fmt::format("The file {} could not be read: the HDF5 library failed on it ({})", path.filename().string(), why));
}

/// A child process of the probe with its report pipe, ended and reaped when dropped.
struct Child {
  pid_t pid = -1;
  int pipe = -1;
  ~Child() {
    if (pipe >= 0) ::close(pipe);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

/// Reads the child's report until it closes its end or `deadline` passes (then false).
bool read_report(int fd, std::chrono::steady_clock::time_point deadline, std::string& report) {
  char buffer[1024];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (report.size() < kMaxReport) report.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, kMaxReport)));
  }
}

} // namespace

std::filesystem::path probe_program() {
  std::error_code ec;
  if (const char* set = std::getenv("KYR_HDF5_PROBE"); set != nullptr && *set) return set;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&probe_program), &info) != 0 && info.dli_fname != nullptr) {
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // Beside the library or program, or in the installed library's private folder beside it.
    for (const auto& candidate : {folder / kProbeName, folder / "kyr" / kProbeName})
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

ProbeLimits default_probe_limits(std::uint64_t file_size) {
  return {kProbeBaseMemory + std::min<std::uint64_t>(file_size, std::uint64_t{1} << 40) * 2,
          kProbeBaseSeconds + file_size / kProbeBytesPerSecond};
}

namespace {

/// A descriptor closed when dropped, or before.
struct Fd {
  int fd = -1;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Fd() { close(); }
};

/// What identifies one content of one file for the verdicts kept: the file (device, inode), its
/// size, its modification and status-change times to the nanosecond (a file rewritten in place
/// changes both), and how it was probed.
struct VerdictKey {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified, changed;
  ProbeKind kind;
  ProbeLimits limits;
  std::string program;

  bool operator==(const VerdictKey& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec && kind == o.kind && limits.memory_bytes == o.limits.memory_bytes &&
           limits.cpu_seconds == o.limits.cpu_seconds && program == o.program;
  }
};

/// The probe's verdicts on the files of this process (the newest kVerdicts): empty for a file
/// that passed, else the refusal's text. A file is probed once however often it is read.
class Verdicts {
public:
  std::optional<std::string> find(const VerdictKey& key, bool& found) {
    const std::lock_guard lock(mutex_);
    for (const auto& [k, v] : entries_)
      if (k == key) {
        found = true;
        return v;
      }
    found = false;
    return std::nullopt;
  }
  void keep(VerdictKey key, std::optional<std::string> verdict) {
    const std::lock_guard lock(mutex_);
    for (const auto& [k, v] : entries_)
      if (k == key) return;
    if (entries_.size() >= kVerdicts) entries_.pop_front();
    entries_.emplace_back(std::move(key), std::move(verdict));
  }

private:
  static constexpr std::size_t kVerdicts = 256;
  std::mutex mutex_;
  std::deque<std::pair<VerdictKey, std::optional<std::string>>> entries_;
};

Verdicts& verdicts() {
  static Verdicts v;
  return v;
}

/// What the probe made of a file: nothing when it passed, else why it refused it. `kept` is
/// false for a refusal that does not come from the file (the probe could not start).
std::optional<std::string> run_probe(const std::filesystem::path& program, const std::filesystem::path& path,
                                     ProbeKind kind, const ProbeLimits& limits, bool& kept) {
  kept = false;
  // Everything the child is given is made before the pipe exists: nothing between the pipe and
  // the spawn can fail but the spawn.
  const std::string memory_arg = std::to_string(limits.memory_bytes), seconds_arg = std::to_string(limits.cpu_seconds);
  const std::string kind_arg = kind == ProbeKind::Hdf5 ? "hdf5" : "netcdf";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kind_arg.c_str()),
                  const_cast<char*>(path.c_str()),    const_cast<char*>(memory_arg.c_str()),
                  const_cast<char*>(seconds_arg.c_str()), nullptr};
  // The caller's environment without its sanitizer options: a sanitized probe has its own.
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.substr(0, entry.find('=')).ends_with("SAN_OPTIONS")) env.push_back(*e);
  }
  env.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fmt::format("its guard cannot start: {}", std::strerror(errno));
  Child child;
  child.pipe = fds[0];
  Fd write_end{fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    child.pid = -1;
    return fmt::format("its guard {} cannot start: {}", program.string(), std::strerror(spawned));
  }
  write_end.close();

  // The processor time limit ends a busy probe; the wall-clock bound one that waits.
  std::string report;
  const std::uint64_t wall = 2 * limits.cpu_seconds + 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wall);
  const bool ended = read_report(child.pipe, deadline, report);
  if (!ended) {
    ::kill(child.pid, SIGKILL);
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  if (got < 0) return fmt::format("its guard vanished: {}", std::strerror(errno));
  kept = true;
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  if (!ended) return fmt::format("it ran for more than {} s", wall);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || sig == SIGKILL) return fmt::format("it took more than {} s of processor time", limits.cpu_seconds);
    return signal_text(sig);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 2: the library cannot open the file (for a reason other than memory), which the reader says.
  if (code == 0 || code == 2) return std::nullopt;
  if (code == 3) return report.empty() ? std::string("no report") : report;
  if (code == 5) return std::string("it read or wrote memory out of bounds");
  return fmt::format("its guard ended with status {}", code);
}

} // namespace

kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind) {
  return guard_hdf5_file(path, kind, std::nullopt);
}

kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind,
                                   const std::optional<ProbeLimits>& limits) {
  KYR_SPAN(span, kGuardTarget, "probe_file");
  struct stat st{};
  // What cannot be opened, or is no regular file, is left to the reader's own texts.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::filesystem::path program = probe_program();
  if (program.empty())
    return refused(path, fmt::format("its guard, the program {}, is missing beside the library; KYR_HDF5_PROBE names it",
                                     kProbeName));
  const ProbeLimits chosen = limits.value_or(default_probe_limits(static_cast<std::uint64_t>(st.st_size)));
  VerdictKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, kind, chosen, program.string()};
  bool found = false;
  std::optional<std::string> verdict = verdicts().find(key, found);
  if (!found) {
    // File times come from a clock that advances in steps of a few milliseconds: a file changed
    // less than kSettled before the probe may change again within the same step, keeping its
    // times, so its verdict is not kept. A later change of an older file shows in its times.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
    bool kept = false;
    verdict = run_probe(program, path, kind, chosen, kept);
    if (kept && age >= kSettled) verdicts().keep(std::move(key), verdict);
  }
  if (verdict) return refused(path, *verdict);
  return {};
}

} // namespace kyr_parsers::geoh5
