// The once-per-process logging set-up behind kyrr_enable_logging.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/telemetry.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api::connection {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

using kyr_helper::telemetry::TelemetryWorker;

// The worker of span export, kept for the rest of the process once the set-up has succeeded.
std::shared_ptr<TelemetryWorker>& telemetry_worker() {
  static std::shared_ptr<TelemetryWorker> worker;
  return worker;
}

// Runs the set-up; the text of its failure, if any.
std::optional<std::string> set_up() {
  try {
    const std::optional<std::string> telemetry = env_text("OPENTELEMETRY");
    // Asked for telemetry, whatever the address: the worker that the exporter will run on. One
    // that cannot be started is done without (the exporter then starts its own).
    std::shared_ptr<TelemetryWorker> worker;
    if (telemetry) {
      if (auto started = TelemetryWorker::start()) worker = std::move(*started);
    }
    // NO_COLOR with any value, even empty, makes reports plain.
    install_report_handler(env_text("NO_COLOR") ? ReportTheme::Plain : ReportTheme::Coloured);
    const kyr_helper::Status status = kyr_helper::telemetry::setup_logging("LOGGING", telemetry, "KYR-CLIENT", worker);
    if (!status) return status.error().display();
    telemetry_worker() = std::move(worker);
    // The spans of the last moments are exported when the process ends (or the library is
    // unloaded), not lost in the exporter's queue.
    std::atexit([] { kyr_helper::tracing::shutdown(); });
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string();
  }
}

} // namespace

void enable_logging() noexcept {
  // One set-up at a time: concurrent callers wait for the one that runs. A set-up that succeeded
  // stays for the rest of the process; one that failed is reported by its caller and leaves
  // logging not set up, so that the next call runs it again from the start (the environment read
  // again).
  static std::mutex gate;
  static bool set = false;
  std::optional<std::string> failure;
  try {
    const std::lock_guard lock(gate);
    if (set) return;
    failure = set_up();
    set = !failure;
  } catch (...) {
    return;
  }
  if (failure) {
    const ApiError e = api_error_from_panic(*failure);
    std::fprintf(stderr, "Failed to initialize logging due to panic: %s\n", e.message.c_str());
    std::fflush(stderr);
  }
}

} // namespace kyr3_api::connection
