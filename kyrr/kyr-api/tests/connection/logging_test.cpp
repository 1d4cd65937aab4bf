// The logging set-up behind kyrr_enable_logging and its telemetry worker. The set-up runs once
// per process, so each case runs in a child process (the child re-runs the test body up to its
// statement, with a directory of its own) and reports through its exit code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/threads.hpp"

namespace {

namespace fs = std::filesystem;

int telemetry_workers(int expected) { return kyr_testing::threads_named("kyr-telemetry", expected); }

using kyr_testing::exit_removing;

// Asked for telemetry (any address), the set-up starts the one worker that span export runs on,
// and the exporter starts none of its own; not asked, there is no worker. A second call changes
// nothing.
TEST(EnableLogging, TheTelemetryWorkerRunsOnlyWhenTelemetryIsAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kyr_testing::TempDir dir("kyr-enable-logging");
  const std::string file_address = "file://" + (dir.path() / "traces").string();
  struct Case {
    const char* name;
    const char* telemetry; // null: unset
    int workers;
  };
  const Case cases[] = {
      {"unset", nullptr, 0},
      {"file export", file_address.c_str(), 1},
      {"an address that exports nothing", "ftp://elsewhere", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.telemetry) ::setenv("OPENTELEMETRY", c.telemetry, 1);
          else ::unsetenv("OPENTELEMETRY");
          ::setenv("LOGGING", "kyr3_api=info", 1);
          kyr3_api::connection::enable_logging();
          if (telemetry_workers(c.workers) != c.workers) exit_removing(dir.path(), 2);
          kyr3_api::connection::enable_logging();
          if (telemetry_workers(c.workers) != c.workers) exit_removing(dir.path(), 3);
          { kyr_helper::tracing::Span span("kyr3_api::logging_test", "exported"); }
          kyr_helper::tracing::shutdown();
          const bool written = fs::exists(dir.path() / "traces") && !fs::is_empty(dir.path() / "traces");
          if (written != (c.telemetry == file_address.c_str())) exit_removing(dir.path(), 4);
          exit_removing(dir.path(), 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A set-up that fails (an OTLP address without a host) is reported and leaves logging not set up:
// the next call runs it again, reading the environment again, and a set-up that succeeds then
// stays.
TEST(EnableLogging, AFailedSetUpIsReportedAndRunAgainByTheNextCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kyr_testing::TempDir dir("kyr-enable-logging-again");
  const std::string file_address = "file://" + (dir.path() / "traces").string();
  EXPECT_EXIT(
      {
        ::setenv("OPENTELEMETRY", "otlp://", 1);
        ::setenv("LOGGING", "kyr3_api=info", 1);
        kyr3_api::connection::enable_logging();
        if (telemetry_workers(0) != 0) exit_removing(dir.path(), 2);
        ::setenv("OPENTELEMETRY", file_address.c_str(), 1);
        kyr3_api::connection::enable_logging();
        if (telemetry_workers(1) != 1) exit_removing(dir.path(), 3);
        ::setenv("OPENTELEMETRY", "otlp://", 1);
        kyr3_api::connection::enable_logging(); // set up: nothing runs, nothing is reported
        { kyr_helper::tracing::Span span("kyr3_api::logging_test", "exported"); }
        kyr_helper::tracing::shutdown();
        if (!fs::exists(dir.path() / "traces") || fs::is_empty(dir.path() / "traces")) exit_removing(dir.path(), 4);
        exit_removing(dir.path(), 0);
      },
      ::testing::ExitedWithCode(0),
      "^SETUP OTLP\nFailed to initialize logging due to panic: [^\n]*missing host[^\n]*\n$");
}

} // namespace
