#pragma once
// The tracing core: RAII spans on a thread-local stack, events with a cheap level check, the
// LOGGING filter, and sinks (console, capture for tests, span exporters).
//
//   KYR_SPAN(span, "kyr_geometry::kd_tree", "build_kd_tree");
//   KYR_EVENT(kyr_helper::tracing::Level::Debug, "kyr_helper::floats", "diff: {}", d);
//
// Spans are always kept on the stack (error reports record their names); sinks see a span only
// when the filter enables its level for its target.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kyr_helper::tracing {

/// Levels from most to least severe; a filter level enables every level at or above it.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
/// "off" is 0: nothing enabled.
inline constexpr std::uint8_t kOff = 0;

std::string_view level_name(Level l);

/// The parsed LOGGING filter: a default level and target-prefix directives (longest prefix wins).
class Filter {
public:
  /// Parses "level" and "target=level" directives separated by commas; unreadable directives are
  /// ignored. An empty text is "off".
  static Filter parse(std::string_view text);
  static Filter off() { return Filter{}; }

  bool enabled(Level level, std::string_view target) const;
  /// The most verbose level any directive enables (0 = off): the cheap pre-check.
  std::uint8_t max_level() const { return max_level_; }

private:
  std::uint8_t default_level_ = kOff;
  std::vector<std::pair<std::string, std::uint8_t>> directives_;
  std::uint8_t max_level_ = kOff;
};

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;
using Attributes = std::vector<std::pair<std::string, AttributeValue>>;

/// Trace and span identifiers in the W3C trace-context sizes.
struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  bool valid() const;
};

struct EventRecord {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::string> spans; // names of the enclosing spans, outermost first
  std::chrono::system_clock::time_point time;
  std::source_location where;
};

struct SpanEvent {
  std::string message;
  Level level;
  std::chrono::system_clock::time_point time;
};

struct SpanRecord {
  SpanContext context;
  std::array<std::uint8_t, 8> parent_span_id{}; // zero for a root span
  std::string name;
  std::string target;
  Level level;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  std::uint64_t busy_ns = 0;
  std::uint64_t idle_ns = 0;
  std::string file;
  std::uint32_t line = 0;
  std::string thread_name;
  std::uint64_t thread_id = 0;
  Attributes attributes;
  std::vector<SpanEvent> events;
};

/// Receives events and finished spans. Called from any thread; implementations synchronise.
class Sink {
public:
  virtual ~Sink() = default;
  virtual void on_event(const EventRecord& event) = 0;
  virtual void on_span_end(const SpanRecord& span) = 0;
  /// Flushes buffered output (span batches); called when logging is torn down.
  virtual void flush() {}
};

/// Installs the filter (process-wide).
void set_filter(Filter filter);
/// Reads the filter from the environment variable `name` ("off" when unset or empty).
void set_filter_from_env(const char* name = "LOGGING");
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
/// Flushes and removes every sink.
void shutdown();

/// Cheap check: one relaxed atomic load unless the filter enables something.
bool enabled(Level level, std::string_view target);

void emit_event(Level level, std::string_view target, std::string message,
                std::source_location where = std::source_location::current());

/// Names of the spans active on this thread, outermost first.
std::vector<std::string> active_span_names();
/// The context of the innermost enabled span of this thread, if any.
std::optional<SpanContext> current_span_context();

/// An RAII span. Enters on construction, leaves on destruction (also while unwinding).
class Span {
public:
  Span(std::string_view target, std::string_view name, Level level = Level::Info,
       std::source_location where = std::source_location::current());
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  void set_attribute(std::string key, AttributeValue value);
  /// Whether sinks will receive this span.
  bool recorded() const { return record_ != nullptr; }
  const SpanContext* context() const;

private:
  std::unique_ptr<SpanRecord> record_;
  std::chrono::steady_clock::time_point started_;
  std::size_t depth_;
};

/// Test sink: keeps everything it receives.
class CaptureSink final : public Sink {
public:
  void on_event(const EventRecord& event) override;
  void on_span_end(const SpanRecord& span) override;
  std::vector<EventRecord> events() const;
  std::vector<SpanRecord> spans() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<EventRecord> events_;
  std::vector<SpanRecord> spans_;
};

/// Console sink over spdlog: one line per event, with colours unless disabled.
std::shared_ptr<Sink> make_console_sink(bool colors);
/// Whether NO_COLOR asks for plain output (set to a non-empty value).
bool no_color_requested();

/// Formats a trace context as a W3C "traceparent" value.
std::string traceparent(const SpanContext& ctx);

} // namespace kyr_helper::tracing

/// Emits an event when its level is enabled for the target; arguments are formatted only then.
#define KYR_EVENT(level, target, ...)                                                              \
  do {                                                                                             \
    if (::kyr_helper::tracing::enabled((level), (target)))                                         \
      ::kyr_helper::tracing::emit_event((level), (target), ::fmt::format(__VA_ARGS__));            \
  } while (false)

#define KYR_TRACE(target, ...) KYR_EVENT(::kyr_helper::tracing::Level::Trace, target, __VA_ARGS__)
#define KYR_DEBUG(target, ...) KYR_EVENT(::kyr_helper::tracing::Level::Debug, target, __VA_ARGS__)
#define KYR_INFO(target, ...) KYR_EVENT(::kyr_helper::tracing::Level::Info, target, __VA_ARGS__)
#define KYR_WARN(target, ...) KYR_EVENT(::kyr_helper::tracing::Level::Warn, target, __VA_ARGS__)
#define KYR_ERROR(target, ...) KYR_EVENT(::kyr_helper::tracing::Level::Error, target, __VA_ARGS__)

/// KYR_SPAN(var, target, name): an Info-level span living until the end of the scope.
#define KYR_SPAN(var, target, name) ::kyr_helper::tracing::Span var((target), (name))
