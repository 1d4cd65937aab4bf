#pragma once
// The upload from a file in a process of its own, for the benchmarks that measure its memory:
// kyr_bench_upload_file (its path in KYR_BENCH_UPLOAD_FILE, which the build defines for them)
// run on one file against a stand-in at an address, its figures read from what it prints.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kyr_bench {

/// What one run of kyr_bench_upload_file reported: the upload's seconds and the child's peak
/// resident memory in bytes.
struct ChildRun {
  double seconds = 0;
  double peak_bytes = 0;
};

/// Runs `argv` (the program by its path, or found on PATH) and gives what it printed, or nullopt
/// when it did not start or did not end with 0.
inline std::optional<std::string> program_output(std::vector<std::string> argv_text) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

/// Runs kyr_bench_upload_file with `args` (after the program): its figures, or nullopt when it failed.
inline std::optional<ChildRun> run_child(std::vector<std::string> args) {
  args.insert(args.begin(), KYR_BENCH_UPLOAD_FILE);
  const auto text = program_output(std::move(args));
  if (!text) return std::nullopt;
  // The child's own peak (its VmHWM): the resource usage of a spawned child also counts the
  // memory of this process, whose address space the child used until its exec.
  double seconds = 0;
  unsigned long long hwm_kb = 0;
  if (std::sscanf(text->c_str(), "%lf %llu", &seconds, &hwm_kb) != 2) return std::nullopt;
  return ChildRun{seconds, static_cast<double>(hwm_kb) * 1024.0};
}

/// Runs kyr_bench_upload_file on `file` against `address`: its figures, or nullopt when it failed.
inline std::optional<ChildRun> upload_in_child(const std::string& address, const std::filesystem::path& file) {
  return run_child({address, file.parent_path().string(), file.filename().string()});
}

} // namespace kyr_bench
