/*
 * Decides which events and spans are recorded and passes them to the registered sinks. A span
 * pushes a frame on a stack of its own thread; events attach to the innermost recorded frame, and
 * a span is handed to the sinks when it is destroyed. Filter and sinks are shared by all threads
 * under one lock, which is released before a sink is called. Apart from that, a thread can have
 * the warnings and errors of readers and writers kept in a bounded list, whatever the filter says.
 */
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/reader_warnings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <pthread.h>
#include <random>
#include <shared_mutex>
#include <thread>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace kyr_helper::tracing {

namespace {

// An unknown word gives nullopt, not an error, so that Filter::parse can go on and read it as a
// target.
std::optional<std::uint8_t> parse_level(std::string_view s) {
  const std::string l = ascii_lower(s);
  if (l == "off") return kOff;
  if (l == "error") return std::uint8_t(Level::Error);
  if (l == "warn") return std::uint8_t(Level::Warn);
  if (l == "info") return std::uint8_t(Level::Info);
  if (l == "debug") return std::uint8_t(Level::Debug);
  if (l == "trace") return std::uint8_t(Level::Trace);
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// The mutex guards filter and sinks. max_level repeats the filter's highest level outside the
// lock, so that the usual refusal of a detailed event costs one atomic read.
struct Global {
  std::atomic<std::uint8_t> max_level{kOff};
  std::shared_mutex mutex;
  Filter filter = Filter::off();
  std::vector<std::shared_ptr<Sink>> sinks;
};

Global& global() {
  static Global* g = new Global(); // never destroyed: spans may end during static destruction
  return *g;
}

// One open span of this thread. The record belongs to the Span, which takes its frame off the
// stack before the record is freed.
struct Frame {
  std::string name;
  SpanRecord* record; // null when the span is not recorded
};

thread_local std::vector<Frame> t_stack;
// Set and restored by KeepReaderWarnings. Being per thread, it does not catch warnings that a
// helper thread emits.
thread_local ReaderWarnings* t_reader_warnings = nullptr;
thread_local const ReadingFile* t_reading_file = nullptr;

constexpr std::string_view kReaderTargets[] = {"kyr_parsers", "polyload", "pemo_segy_in"};

/// Whether the event goes to this thread's kept reader warnings.
bool kept_as_reader_warning(Level level, std::string_view target) {
  // Levels grow with detail, so <= Warn means warnings and errors.
  return t_reader_warnings != nullptr && level <= Level::Warn && (is_reader_target(target) || is_writer_target(target));
}

// One generator per thread, so drawing ids needs no lock. The thread id is mixed into the seed to
// set threads apart even if random_device gave them equal values.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    return (std::uint64_t(rd()) << 32) ^ rd() ^
           std::uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  }());
  return gen;
}

// Draws again when all bytes are zero, because that pattern means "no id" to SpanContext::valid()
// and to the exporters.
template <std::size_t N>
void fill_random(std::array<std::uint8_t, N>& a) {
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      const std::uint64_t r = rng()();
      for (std::size_t j = 0; j < 8 && i + j < N; ++j) a[i + j] = std::uint8_t(r >> (8 * j));
    }
  } while (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }));
}

// Copies the list so that sinks run without the lock: a sink may then emit events or change the
// list itself. The shared pointers keep a sink alive that is removed meanwhile.
std::vector<std::shared_ptr<Sink>> sinks_snapshot() {
  auto& g = global();
  std::shared_lock lock(g.mutex);
  return g.sinks;
}

std::string current_thread_name() {
  // Zeroed, so a failed call leaves an empty name and not garbage.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

} // namespace

std::string_view level_name(Level l) {
  switch (l) {
  case Level::Error: return "ERROR";
  case Level::Warn: return "WARN";
  case Level::Info: return "INFO";
  case Level::Debug: return "DEBUG";
  case Level::Trace: return "TRACE";
  }
  return "?";
}

// Reads a comma-separated list in which malformed parts are skipped and the rest still counts.
// "info,kyr_parsers=debug,grpc=off" sets the default to info, adds two directives and makes debug
// the highest level.
Filter Filter::parse(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view d = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (d.empty()) continue;
    const auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      // A word alone is a default level if it reads as one, and the last such word wins. Otherwise
      // it is a target that gets everything down to trace.
      if (auto l = parse_level(d)) f.default_level_ = *l;
      else if (valid_target(d)) f.directives_.emplace_back(std::string(d), std::uint8_t(Level::Trace));
      continue;
    }
    const auto target = trim(d.substr(0, eq));
    const auto level = parse_level(trim(d.substr(eq + 1)));
    if (!level || !valid_target(target)) continue;
    f.directives_.emplace_back(std::string(target), *level);
  }
  // Longest prefix first, so the first match is the most specific.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The upper bound over the default and all directives; a level above it can be refused without
  // looking at the target.
  f.max_level_ = f.default_level_;
  for (const auto& d : f.directives_) f.max_level_ = std::max(f.max_level_, d.second);
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const auto l = static_cast<std::uint8_t>(level);
  if (l > max_level_) return false;
  // The first matching prefix decides, also when it says no: with "info,grpc=off" an error of
  // "grpc" is refused though the default would let it pass. For equal targets the stable sort lets
  // the one written first win.
  for (const auto& [prefix, max] : directives_)
    if (target.starts_with(prefix)) return l <= max;
  return l <= default_level_;
}

bool SpanContext::valid() const {
  const auto nz = [](std::uint8_t b) { return b != 0; };
  return std::any_of(trace_id.begin(), trace_id.end(), nz) &&
         std::any_of(span_id.begin(), span_id.end(), nz);
}

void set_filter(Filter filter) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  // Read before the filter is moved away in the next line.
  g.max_level.store(filter.max_level(), std::memory_order_relaxed);
  g.filter = std::move(filter);
}

// An unset variable turns the filter off; one that is set but empty goes through parse.
void set_filter_from_env(const char* name) {
  const char* v = std::getenv(name);
  set_filter(v ? Filter::parse(v) : Filter::off());
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  g.sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  std::erase(g.sinks, sink);
}

// Takes the sinks out under the lock and flushes them after releasing it, so a sink that logs
// while flushing cannot deadlock. Later events reach no sink until one is added.
void shutdown() {
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    auto& g = global();
    std::unique_lock lock(g.mutex);
    sinks.swap(g.sinks);
  }
  for (auto& s : sinks) s->flush();
}

bool is_reader_target(std::string_view target) {
  // The prefix must be the whole target or end at "::", so "polyload::mesh" counts and
  // "polyloader" does not.
  for (std::string_view prefix : kReaderTargets)
    if (target.starts_with(prefix) && (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::")))
      return true;
  return false;
}

bool is_writer_target(std::string_view target) { return target.starts_with("kyr_writers::"); }

namespace {

/// The first `most` bytes of valid UTF-8 `text`, cut before a character, with " …" where cut.
void cut_text(std::string& text, std::size_t most) {
  if (text.size() <= most) return;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where one begins:
  // "aé" cut at 2 becomes "a …". The mark comes on top of the limit.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += " …";
}

} // namespace

// kind.last is an index into kept_, which is why each erase there has to correct it.
void ReaderWarnings::count_repeat(Kind& kind) { ++kept_[kind.last].more; }

/// Frees the room of the last repeat kept, its count and itself counted on its kind's warning
/// before it; false when no repeat is kept.
bool ReaderWarnings::make_room() {
  if (repeats_ == 0) return false;
  // Ends because repeats_ > 0 means that at least one entry is marked as a repeat.
  std::size_t at = kept_.size() - 1;
  while (!kept_[at].repeat) --at;
  Kept gone = std::move(kept_[at]);
  Kind& kind = kinds_[gone.kind];
  const bool was_last = kind.last == at;
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(at));
  --repeats_;
  bytes_ -= gone.warning.message.size();
  // Erasing moved all later entries down by one, so indices beyond the gap follow.
  for (auto& [name, other] : kinds_)
    if (other.last > at) --other.last;
  --kind.kept;
  if (was_last) {
    // The kind's first warning lies before it.
    kind.last = at;
    // In A, B, A, C the second A goes: C's index falls from 3 to 2, and A's walks back over B to
    // 0. A repeat has an earlier entry of its kind, so the walk stays inside the list.
    while (kept_[--kind.last].kind != gone.kind) {
    }
  }
  // The entry that went counts as one, together with the repeats already counted on it.
  kept_[kind.last].more += gone.more + 1;
  return true;
}

// Keeps the first warning of each kind in preference to repeats. At a limit a repeat is merely
// counted, while a first one pushes out a kept repeat, and only if there is none is it dropped and
// counted in dropped_.
void ReaderWarnings::keep(std::string_view target, std::string message, std::string_view kind_name, bool error) {
  // Done before anything is cut, as cut_text relies on valid UTF-8.
  message = codec::lossy_utf8(std::move(message));
  std::lock_guard lock(mutex_);
  // A warning without a kind name is never treated as a repeat.
  Kind* kind = kind_name.empty() ? nullptr : &kinds_[std::string(kind_name)];
  const bool repeat = kind != nullptr && kind->kept > 0;
  if (repeat && (kind->kept >= kPerKind || kept_.size() >= kMaxKept || bytes_ >= kMaxBytes)) {
    count_repeat(*kind);
    return;
  }
  if (!repeat && kept_.size() >= kMaxKept && !make_room()) {
    ++dropped_;
    return;
  }
  // The byte limit does not turn away the first of a kind; it is only cut shorter, so bytes_ may
  // pass kMaxBytes.
  cut_text(message, bytes_ >= kMaxBytes ? kShortBytes : kMaxMessageBytes);
  bytes_ += message.size();
  repeats_ += repeat;
  // kept_.size() is the index that the push_back below will fill, so this line must stay before
  // it.
  if (kind != nullptr) *kind = Kind{kind->kept + 1, kept_.size()};
  kept_.push_back(Kept{ReaderWarning{std::string(target), std::move(message)}, std::string(kind_name), error, repeat, 0});
}

std::vector<ReaderWarning> ReaderWarnings::list() const {
  std::lock_guard lock(mutex_);
  // Errors come first, then messages that say something was left out, then the rest; the stable
  // sort keeps the order of arrival within each group.
  const auto rank = [](const Kept& k) {
    return k.error ? 0 : k.warning.message.find("left out") != std::string::npos ? 1 : 2;
  };
  std::vector<const Kept*> order;
  // Pointers into kept_ stay valid because the lock is held to the end.
  order.reserve(kept_.size());
  for (const Kept& k : kept_) order.push_back(&k);
  std::stable_sort(order.begin(), order.end(), [&](const Kept* a, const Kept* b) { return rank(*a) < rank(*b); });
  std::vector<ReaderWarning> out;
  out.reserve(order.size() + 1);
  for (const Kept* k : order) {
    out.push_back(k->warning);
    if (k->more != 0) out.back().message += fmt::format(" (and {} more of this kind)", k->more);
  }
  if (dropped_ != 0)
    out.push_back(ReaderWarning{"kyr_parsers", fmt::format("{} further {} not listed", dropped_,
                                                           dropped_ == 1 ? "warning" : "warnings")});
  return out;
}

bool ReaderWarnings::empty() const {
  std::lock_guard lock(mutex_);
  return kept_.empty() && dropped_ == 0;
}

// Scopes may nest: the previous list comes back on destruction. The object must be destroyed on
// the thread that made it, in reverse order, and the list must outlive it.
KeepReaderWarnings::KeepReaderWarnings(ReaderWarnings& into) : previous_(t_reader_warnings) {
  t_reader_warnings = &into;
}
KeepReaderWarnings::~KeepReaderWarnings() { t_reader_warnings = previous_; }

// The thread keeps a pointer to this very object, so it has to stay in place until its destructor
// restores the outer one.
ReadingFile::ReadingFile(std::string_view name) : name_(name), previous_(t_reading_file) { t_reading_file = this; }
ReadingFile::~ReadingFile() { t_reading_file = previous_; }

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

/// Whether `text` holds `name` as a whole word of a name: not as a part of a longer one.
bool names(std::string_view text, std::string_view name) {
  // Goes on after a hit inside a longer name: looking for "a.ts" in "aa.ts a.ts", the hit at 1
  // follows a letter and fails, and the one at 6 counts.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    const bool starts = at == 0 || !name_char(text[at - 1]);
    // A name may end a sentence: "… of a.ts." names a.ts.
    const bool ends = end == text.size() || !name_char(text[end]) ||
                      (text[end] == '.' && (end + 1 == text.size() || !name_char(text[end + 1])));
    if (starts && ends) return true;
  }
  return false;
}

} // namespace

// Puts the file's name before a message that does not mention it. While "dir/a.ts" is read, "bad
// line" becomes "dir/a.ts: bad line", but "bad line in a.ts" stays, as the last part of the path
// is enough.
std::string named_by_reading_file(std::string message) {
  if (t_reading_file == nullptr || t_reading_file->name_.empty()) return message;
  const std::string_view name = t_reading_file->name_;
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // A name that ends in a slash has an empty last part, so the full name is looked for instead.
  if (names(message, last.empty() ? name : last)) return message;
  return fmt::format("{}: {}", name, message);
}

namespace {
bool filter_enables(Level level, std::string_view target) {
  auto& g = global();
  if (static_cast<std::uint8_t>(level) > g.max_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(g.mutex);
  return g.filter.enabled(level, target);
}
} // namespace

// True also for a reader warning that the filter hides, so a caller that asks first still builds
// the message to be kept.
bool enabled(Level level, std::string_view target) {
  return kept_as_reader_warning(level, target) || filter_enables(level, target);
}

// Events that are not kept as reader warnings are not checked against the filter here, so the
// caller has to ask enabled() first.
void emit_event(Level level, std::string_view target, std::string message,
                std::source_location where) {
  if (kept_as_reader_warning(level, target)) {
    // The place that tells it is the warning's kind.
    t_reader_warnings->keep(target, named_by_reading_file(message), fmt::format("{}:{}", where.file_name(), where.line()),
                            level == Level::Error);
    // The message was copied for the list, so the sinks below get the original without the added
    // file name.
    if (!filter_enables(level, target)) return;
  }
  EventRecord ev{level, std::string(target), std::move(message), {}, std::chrono::system_clock::now(), where};
  ev.spans.reserve(t_stack.size());
  for (const auto& f : t_stack)
    if (f.record) ev.spans.push_back(f.name);
  // Only the innermost recorded span gets the event; the names of all recorded ones, outermost
  // first, are in ev.spans.
  for (auto it = t_stack.rbegin(); it != t_stack.rend(); ++it) {
    if (it->record) {
      it->record->events.push_back(SpanEvent{ev.message, level, ev.time});
      break;
    }
  }
  for (const auto& s : sinks_snapshot()) s->on_event(ev);
}

// Includes spans that are not recorded, unlike the names put on an event.
std::vector<std::string> active_span_names() {
  std::vector<std::string> names;
  names.reserve(t_stack.size());
  for (const auto& f : t_stack) names.push_back(f.name);
  return names;
}

std::optional<SpanContext> current_span_context() {
  for (auto it = t_stack.rbegin(); it != t_stack.rend(); ++it)
    if (it->record) return it->record->context;
  return std::nullopt;
}

// Pushes a frame even when nothing is recorded, so the name still appears in active_span_names().
// depth_ is the stack size before the push, to which the destructor returns.
Span::Span(std::string_view target, std::string_view name, Level level, std::source_location where)
    : depth_(t_stack.size()) {
  // A span that is not recorded reads no clock: spans sit on paths taken once per message.
  if (enabled(level, target)) {
    // The steady clock measures the duration, since the system clock used for start and end may be
    // set in between.
    started_ = std::chrono::steady_clock::now();
    record_ = std::make_unique<SpanRecord>();
    auto& r = *record_;
    r.name = std::string(name);
    r.target = std::string(target);
    r.level = level;
    r.start = std::chrono::system_clock::now();
    r.file = where.file_name();
    r.line = where.line();
    r.thread_name = current_thread_name();
    r.thread_id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    // Asked before this span's own frame is pushed, or it would find itself. Parents that are not
    // recorded are passed over, and without any recorded one a new trace begins.
    if (auto parent = current_span_context()) {
      r.context.trace_id = parent->trace_id;
      r.parent_span_id = parent->span_id;
    } else {
      fill_random(r.context.trace_id);
    }
    fill_random(r.context.span_id);
  }
  t_stack.push_back(Frame{std::string(name), record_.get()});
}

// The frame goes before the sinks are called, so an event that a sink emits is not added to the
// record it is reading.
Span::~Span() {
  // Unwind anything a misbehaving inner scope left (spans are strictly nested in practice).
  if (t_stack.size() > depth_) t_stack.resize(depth_);
  if (!record_) return;
  record_->end = std::chrono::system_clock::now();
  // The full time from construction to destruction, waits included.
  record_->busy_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_)
          .count());
  for (const auto& s : sinks_snapshot()) s->on_span_end(*record_);
}

// Setting a key again replaces its value, so keys stay unique within a span. Nothing is stored for
// a span that is not recorded.
void Span::set_attribute(std::string key, AttributeValue value) {
  if (!record_) return;
  for (auto& [k, v] : record_->attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  record_->attributes.emplace_back(std::move(key), std::move(value));
}

// Null for a span that is not recorded; otherwise the pointer is valid as long as the Span.
const SpanContext* Span::context() const { return record_ ? &record_->context : nullptr; }

void CaptureSink::on_event(const EventRecord& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}
void CaptureSink::on_span_end(const SpanRecord& span) {
  std::lock_guard lock(mutex_);
  spans_.push_back(span);
}
// Returns a copy made under the lock, so the caller can read it while other threads still add
// events.
std::vector<EventRecord> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<SpanRecord> CaptureSink::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}
void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  spans_.clear();
}

namespace {
class ConsoleSink final : public Sink {
public:
  explicit ConsoleSink(bool colors) {
    // spdlog registers this logger by name and throws on a name it already knows, so the counter
    // makes each one unique.
    if (colors) logger_ = spdlog::stdout_color_mt("kyr-console-" + std::to_string(counter_++));
    else {
      auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::never);
      logger_ = std::make_shared<spdlog::logger>("kyr-console-" + std::to_string(counter_++), sink);
    }
    // Lets everything through, because the filter has already decided.
    logger_->set_level(spdlog::level::trace);
    logger_->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  }
  void on_event(const EventRecord& e) override {
    // Span names come first, outermost in front: spans load and parse with target grpc print as
    // "load:parse: grpc: message".
    std::string ctx;
    for (const auto& s : e.spans) {
      ctx += s;
      ctx += ':';
    }
    if (!ctx.empty()) ctx += ' ';
    logger_->log(to_spd(e.level), "{}{}: {}", ctx, e.target, e.message);
  }
  void on_span_end(const SpanRecord&) override {}
  void flush() override { logger_->flush(); }

private:
  static spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
  }
  static inline std::atomic<int> counter_{0};
  std::shared_ptr<spdlog::logger> logger_;
};
} // namespace

std::shared_ptr<Sink> make_console_sink(bool colors) { return std::make_shared<ConsoleSink>(colors); }

// An empty NO_COLOR counts as not set.
bool no_color_requested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

// Version, trace id, span id and flags, with 32 and 16 hex digits for the ids: 55 characters in
// all.
std::string traceparent(const SpanContext& ctx) {
  return "00-" + hex(ctx.trace_id.data(), 16) + "-" + hex(ctx.span_id.data(), 8) + "-01";
}

} // namespace kyr_helper::tracing
