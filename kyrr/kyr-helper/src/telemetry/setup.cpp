// setup_logging and the trace-context headers of outgoing requests.

#include <atomic>
#include <cstdio>

#include <grpc/support/log.h>

#include "kyr_helper/telemetry.hpp"
#include "state.hpp"

namespace kyr_helper::telemetry {

namespace {
// True from the start of a setup on; a setup that fails sets it back, so that the caller can try
// again.
std::atomic<bool> g_installed{false};

// gRPC's own log lines (its plain, unstructured logging) become events of the target "grpc",
// so they pass the same filter and sinks as ours.
void forward_grpc_log(gpr_log_func_args* args) {
  // Also the level for a severity that the switch does not list.
  tracing::Level level = tracing::Level::Info;
  switch (args->severity) {
  case GPR_LOG_SEVERITY_DEBUG: level = tracing::Level::Debug; break;
  case GPR_LOG_SEVERITY_INFO: level = tracing::Level::Info; break;
  case GPR_LOG_SEVERITY_ERROR: level = tracing::Level::Error; break;
  }
  // Asked first so that a line nobody would see costs no string.
  if (!tracing::enabled(level, "grpc")) return;
  tracing::emit_event(level, "grpc", args->message != nullptr ? args->message : "");
}
} // namespace

// Builds the exporter before it touches the filter, the sinks or gRPC's logging, so a failed setup
// leaves those as they were. Without a telemetry setting only the console sink is added.
Status setup_logging(std::string_view filter_env_name, std::optional<std::string> telemetry_setting,
                     std::string_view service_name, std::shared_ptr<TelemetryWorker> worker) {
  // exchange reads and claims in one step, so of two concurrent calls just one goes on.
  if (g_installed.exchange(true)) return fail_message("failed to set global default subscriber");

  const bool colors = !tracing::no_color_requested();
  const std::string env_name(filter_env_name);

  std::shared_ptr<tracing::Sink> exporter_sink;
  if (telemetry_setting) {
    const std::string& setting = *telemetry_setting;
    const std::string_view prefix = std::string_view(setting).substr(0, 7);
    if (prefix == "otlp://") {
      std::fputs("SETUP OTLP\n", stderr);
      std::string endpoint = setting;
      // Replaces every occurrence. Old and new text are both seven characters long, so stepping on
      // by 7 lands right behind the replacement.
      for (std::size_t at = 0; (at = endpoint.find("otlp://", at)) != std::string::npos; at += 7)
        endpoint.replace(at, 7, "http://");
      auto exporter = make_otlp_exporter(endpoint, std::string(service_name));
      if (!exporter) {
        // Gives the claim back, or each later attempt would fail as already installed.
        g_installed = false;
        return std::unexpected(std::move(exporter).error());
      }
      auto sink = make_batch_sink(std::move(*exporter), {}, std::move(worker));
      if (!sink) {
        g_installed = false;
        return std::unexpected(std::move(sink).error());
      }
      exporter_sink = std::move(*sink);
    } else if (prefix == "file://") {
      auto sink = make_batch_sink(make_jaeger_file_exporter(setting.substr(7), std::string(service_name)), {},
                                  std::move(worker));
      if (!sink) {
        g_installed = false;
        return std::unexpected(std::move(sink).error());
      }
      exporter_sink = std::move(*sink);
    } else {
      // An unknown prefix is no failure: it is reported on stderr and logging goes on without an
      // exporter.
      std::fprintf(stderr, "Incompatible opentelemetry setup: %s", setting.c_str());
      std::fflush(stderr);
    }
  }

  // Has to come before the gRPC verbosity below, which is worked out by asking this filter.
  tracing::set_filter_from_env(env_name.c_str());
  tracing::add_sink(make_redacting_sink(tracing::make_console_sink(colors)));
  // gRPC formats only what it would pass on: ask for no more than the filter shows.
  gpr_set_log_verbosity(tracing::enabled(tracing::Level::Debug, "grpc")  ? GPR_LOG_SEVERITY_DEBUG
                        : tracing::enabled(tracing::Level::Info, "grpc") ? GPR_LOG_SEVERITY_INFO
                                                                         : GPR_LOG_SEVERITY_ERROR);
  // Set after the filter and the console sink, so the first forwarded line already finds both.
  gpr_set_log_function(forward_grpc_log);
  if (exporter_sink) tracing::add_sink(std::move(exporter_sink));
  return {};
}

// Calls add either not at all or once per header. It needs a live exporter, since otherwise the
// ids would point to a trace that nobody receives.
void inject_trace_context(const std::function<void(std::string_view, std::string_view)>& add) {
  if (detail::g_exporters_alive.load(std::memory_order_relaxed) == 0) return;
  const auto ctx = tracing::current_span_context();
  // There is no context when the current thread has no recorded span open.
  if (!ctx || !ctx->valid()) return;
  add("traceparent", tracing::traceparent(*ctx));
  add("tracestate", "");
}

} // namespace kyr_helper::telemetry
