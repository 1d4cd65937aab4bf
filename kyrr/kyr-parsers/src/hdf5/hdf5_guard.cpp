#include "hdf5_guard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
/// The probe's processor time: a base, and a second more per 64 MiB of file.
constexpr std::uint64_t kProbeBaseSeconds = 5;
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
  if (::dladdr(reinterpret_cast<void*>(&guard_hdf5_file), &info) != 0 && info.dli_fname != nullptr) {
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // Beside the library or program, or in the installed library's private folder beside it.
    for (const auto& candidate : {folder / kProbeName, folder / "kyr" / kProbeName})
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
#ifdef KYR_HDF5_PROBE_BUILD_PATH
  if (std::filesystem::is_regular_file(KYR_HDF5_PROBE_BUILD_PATH, ec)) return KYR_HDF5_PROBE_BUILD_PATH;
#endif
  return {};
}

kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind) {
  KYR_SPAN(span, kGuardTarget, "probe_file");
  struct stat st{};
  // What cannot be opened, or is no regular file, is left to the reader's own texts.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::filesystem::path program = probe_program();
  if (program.empty())
    return refused(path, fmt::format("its guard, the program {}, is missing beside the library; KYR_HDF5_PROBE names it",
                                     kProbeName));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t memory = kProbeBaseMemory + std::min<std::uint64_t>(size, std::uint64_t{1} << 40) * 2;
  const std::uint64_t seconds = kProbeBaseSeconds + size / (std::uint64_t{64} << 20);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return refused(path, fmt::format("its guard cannot start: {}", std::strerror(errno)));
  Child child;
  child.pipe = fds[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string memory_arg = std::to_string(memory), seconds_arg = std::to_string(seconds);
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
  const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    child.pid = -1;
    return refused(path, fmt::format("its guard {} cannot start: {}", program.string(), std::strerror(spawned)));
  }

  // The processor time limit ends a busy probe; the wall-clock bound one that waits.
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2 * seconds + 2);
  const bool ended = read_report(child.pipe, deadline, report);
  if (!ended) {
    ::kill(child.pid, SIGKILL);
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  if (got < 0) return refused(path, fmt::format("its guard vanished: {}", std::strerror(errno)));
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  if (!ended) return refused(path, fmt::format("it ran for more than {} s", 2 * seconds + 2));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || sig == SIGKILL)
      return refused(path, fmt::format("it took more than {} s of processor time", seconds));
    return refused(path, signal_text(sig));
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0 || code == 2) return {};
  if (code == 3) return refused(path, report.empty() ? std::string("no report") : report);
  if (code == 5) return refused(path, "it read or wrote memory out of bounds");
  return refused(path, fmt::format("its guard ended with status {}", code));
}

} // namespace kyr_parsers::geoh5
