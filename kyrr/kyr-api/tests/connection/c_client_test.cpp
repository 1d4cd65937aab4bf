// A C caller against the stand-in, in a process of its own with trace logging and telemetry
// files: it connects and calls, and neither its output nor the telemetry files hold the
// password, the Basic value or a session id.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kyr3_api/connection/session.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/connection_support.hpp"

extern char** environ;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the C caller with extra environment entries; its exit code.
int run_c_caller(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> argv_s = {KYR3_API_C_CONNECT};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("LOGGING=") || entry.starts_with("OPENTELEMETRY=") || entry.starts_with("NO_COLOR="))
      continue;
    env_s.push_back(entry);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ConnectCCaller, ConnectsCallsAndLeaksNoSecret) {
  kyr_api_testing::AuthServer server;
  server.state().set_next_session_id("sess-0123456789-secret");
  kyr_testing::TempDir dir("kyr-c-caller");
  const auto traces = dir.path() / "traces";
  const auto out = dir.path() / "stdout.txt";
  const auto err = dir.path() / "stderr.txt";
  const int code = run_c_caller(
      {std::to_string(server.port()), kyr_api_testing::ca_files().der.string(), kyr_api_testing::kUser,
       kyr_api_testing::kPassword},
      {"LOGGING=trace", "NO_COLOR=1", "OPENTELEMETRY=file://" + traces.string()}, out, err);
  const std::string stdout_text = slurp(out);
  const std::string stderr_text = slurp(err);
  ASSERT_EQ(code, 0) << stdout_text << stderr_text;
  EXPECT_NE(stdout_text.find("server version: 3.16.0"), std::string::npos) << stdout_text;
  // The trace level did write the layer's events, so the search below is not vacuous.
  const std::string log = stdout_text + stderr_text;
  EXPECT_NE(log.find("Use user/password for authentication"), std::string::npos) << log;
  EXPECT_NE(log.find("Use a session id for authentication"), std::string::npos);

  std::string everything = stdout_text + stderr_text;
  std::size_t trace_files = 0;
  if (std::filesystem::exists(traces)) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(traces)) {
      if (!f.is_regular_file()) continue;
      ++trace_files;
      everything += slurp(f.path());
    }
  }
  EXPECT_GT(trace_files, 0u);

  // Every secret that went over the wire: the password, the Basic values, each session id.
  const std::string user_pass = std::string(kyr_api_testing::kUser) + ":" + kyr_api_testing::kPassword;
  std::set<std::string> secrets = {kyr_api_testing::kPassword, "not the password",
                                   kyr3_api::connection::base64_encode(user_pass)};
  for (const auto& call : server.recorder().calls()) {
    for (const auto& value : call.metadata_values("authorization")) {
      if (value.starts_with("Session ")) secrets.insert(value.substr(8));
      if (value.starts_with("Basic ")) secrets.insert(value.substr(6));
    }
  }
  EXPECT_TRUE(secrets.contains("sess-0123456789-secret"));
  for (const auto& s : secrets) EXPECT_EQ(everything.find(s), std::string::npos) << "leaked: " << s;
}

} // namespace
