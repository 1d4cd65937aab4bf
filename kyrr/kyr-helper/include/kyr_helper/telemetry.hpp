#pragma once
// Logging and telemetry set-up: the console sink with the LOGGING filter, span export over
// OTLP/gRPC or into Jaeger JSON trace files behind a batching processor on the telemetry worker,
// W3C trace-context headers for outgoing requests, and the redaction of secrets from log lines and
// exported spans.
//
// Redaction: any attribute whose key names a secret (password, authorization, session id, token,
// secret, cookie, API/private key; case-insensitive) has its value replaced by "[redacted]" before
// a sink or exporter sees it, and in message texts the value following such a key ("key=value",
// "key: value", "\"key\":\"value\"", with an optional "Basic"/"Bearer"/"Session" scheme word) is
// replaced the same way.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"

namespace grpc {
class ClientContext;
}

namespace kyr_helper::telemetry {

class TelemetryWorker;

/// Installs process-wide logging once: the filter from the environment variable
/// `filter_env_name` ("off" when unset), a console sink (colours unless NO_COLOR is non-empty)
/// and, for an "otlp://host:port" or "file://directory" telemetry setting, a span exporter named
/// after `service_name`. Any other setting is reported on the standard error stream and logging
/// goes on without telemetry. Fails when the OTLP exporter cannot be built ("Can build
/// exporter...") or when logging was already installed ("failed to set global default
/// subscriber"). The exporter runs on `worker` when one is given, or on one of its own.
/// `tracing::shutdown()` flushes the last batch.
Status setup_logging(std::string_view filter_env_name, std::optional<std::string> telemetry_setting,
                     std::string_view service_name, std::shared_ptr<TelemetryWorker> worker = nullptr);

/// Calls `add(name, value)` for the "traceparent" and "tracestate" headers of the current span
/// when telemetry export is installed and the thread is inside a recorded span; adds nothing
/// otherwise.
void inject_trace_context(const std::function<void(std::string_view, std::string_view)>& add);
/// The same, adding the headers to a gRPC call's metadata.
void inject_trace_context(grpc::ClientContext& context);

/// Exports one batch of finished spans; called on the batch processor's thread only.
class SpanExporter {
public:
  virtual ~SpanExporter() = default;
  virtual Status export_batch(std::span<const tracing::SpanRecord> spans) = 0;
};

/// An exporter to an OTLP/gRPC collector. `endpoint` is "http://host:port" (plain HTTP/2).
Result<std::unique_ptr<SpanExporter>> make_otlp_exporter(std::string_view endpoint,
                                                         std::string service_name);
/// An exporter writing one Jaeger JSON trace file per batch into `directory` (created when
/// missing), named "<service>-<unix seconds>.json"; a later file within the same second gets
/// "-1", "-2", ... before ".json", so no batch overwrites another.
std::unique_ptr<SpanExporter> make_jaeger_file_exporter(std::filesystem::path directory,
                                                        std::string service_name);

/// The thread that span export runs on, named "kyr-telemetry": it runs the one loop handed to it
/// (a batch sink's) and lives as long as the worker. An export's own waiting (for a collector's
/// answer, for a file to be written) happens inside the loop, on this thread. The worker lives as
/// long as its last owner; a sink on it is an owner.
class TelemetryWorker {
public:
  /// Starts the thread, which waits for its loop; fails when the system refuses a thread.
  static Result<std::shared_ptr<TelemetryWorker>> start();
  /// Waits for the loop to return (its sink ends it first) and joins the thread; a loop not yet
  /// begun is dropped. Must not run on the worker itself.
  ~TelemetryWorker();
  TelemetryWorker(const TelemetryWorker&) = delete;
  TelemetryWorker& operator=(const TelemetryWorker&) = delete;

  /// Hands the worker its loop; false when it has had one already (a worker serves one sink).
  bool run(std::function<void()> loop);

private:
  TelemetryWorker() = default;
  struct State;
  std::unique_ptr<State> state_;
};

struct BatchOptions {
  std::size_t max_queue = 2048;      // spans beyond this are dropped
  std::size_t max_batch = 512;       // spans per export
  std::chrono::milliseconds delay{5000}; // longest wait before a partial batch is exported
};

/// A sink that queues finished spans (redacted) and exports them in batches on `worker`, or on a
/// worker of its own when none is given or the one given already serves a sink (which fails when
/// the system refuses its thread). `flush()` exports everything queued and returns when it is
/// written. The sink's loop holds the worker for the sink's whole life.
Result<std::shared_ptr<tracing::Sink>> make_batch_sink(std::unique_ptr<SpanExporter> exporter,
                                                       BatchOptions options = {},
                                                       std::shared_ptr<TelemetryWorker> worker = nullptr);

/// A sink that forwards redacted events (and spans) to `inner`.
std::shared_ptr<tracing::Sink> make_redacting_sink(std::shared_ptr<tracing::Sink> inner);

/// Whether an attribute or field key names a secret.
bool is_secret_key(std::string_view key);
/// The text with the values of secret keys replaced by "[redacted]".
std::string redact_text(std::string_view text);
/// A copy of the span with secret attribute values and event texts redacted.
tracing::SpanRecord redact_span(const tracing::SpanRecord& span);

/// The Jaeger JSON document of a batch (exposed for tests).
std::string jaeger_json(std::span<const tracing::SpanRecord> spans, std::string_view service_name);

} // namespace kyr_helper::telemetry
