// Export into Jaeger JSON trace files: one file per batch, never overwriting an earlier one.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "kyr_helper/file.hpp"
#include "kyr_helper/telemetry.hpp"

namespace kyr_helper::telemetry {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives two lowercase digits per byte, high half first and with zeros kept, so {0x0a, 0xff}
// becomes "0aff" and ids of one kind have one length.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : a) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::int64_t micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// The type name follows the alternative the variant holds at run time. The last branch takes
// whatever is not bool, int64 or double, so a new alternative in AttributeValue would be labelled
// "string" unless it gets a branch of its own.
json tag(std::string key, const tracing::AttributeValue& v) {
  json t{{"key", std::move(key)}};
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) t["type"] = "bool";
        else if constexpr (std::is_same_v<T, std::int64_t>) t["type"] = "int64";
        else if constexpr (std::is_same_v<T, double>) t["type"] = "float64";
        else t["type"] = "string";
        t["value"] = x;
      },
      v);
  return t;
}

// An all-zero parent id stands for "no parent"; jaeger_json then writes no reference.
bool all_zero(const std::array<std::uint8_t, 8>& a) {
  for (auto b : a)
    if (b) return false;
  return true;
}

// Writes each non-empty batch to its own file. The counter has no lock, so calls of export_batch
// on one exporter must not overlap.
class JaegerFileExporter final : public SpanExporter {
public:
  // The stem is made from the member service_, since the parameter has been moved from by then.
  // This needs service_ to stay declared before file_stem_, because members are initialized in
  // declaration order.
  JaegerFileExporter(fs::path dir, std::string service)
      : dir_(std::move(dir)), service_(std::move(service)), file_stem_(sanitize_file_name(service_)) {}

  Status export_batch(std::span<const tracing::SpanRecord> spans) override {
    // An empty batch is a success that creates neither directory nor file.
    if (spans.empty()) return {};
    std::error_code ec;
    // A directory that already exists is no error here, so this can run for every batch.
    fs::create_directories(dir_, ec);
    if (ec) return std::unexpected(ErrorReport::io(ec, dir_).context("Failed to create trace directory"));
    const std::string text = jaeger_json(spans, service_);

    // Write a private temporary file, then link it under the first free name: the final name
    // appears complete and an existing file is never replaced, even by another process.
    const fs::path tmp = dir_ / fmt::format(".{}-{}-{}.tmp", file_stem_, ::getpid(), counter_++);
    {
      // O_TRUNC clears what an earlier process with the same pid may have left under this name.
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return std::unexpected(ErrorReport::io(std::error_code(errno, std::generic_category()), tmp));
      std::size_t off = 0;
      // write may take only a part of the text, so off moves on by what was taken until all of it
      // is out.
      while (off < text.size()) {
        const auto n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // errno is saved first because close and unlink may change it.
          const int e = errno;
          ::close(fd);
          ::unlink(tmp.c_str());
          return std::unexpected(ErrorReport::io(std::error_code(e, std::generic_category()), tmp));
        }
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // With stem "svc" and second 1700000000 the names tried are svc-1700000000.json,
    // svc-1700000000-1.json and so on up to -99999.
    for (int k = 0; k < 100000; ++k) {
      const fs::path target = dir_ / (k == 0 ? fmt::format("{}-{}.json", file_stem_, secs)
                                             : fmt::format("{}-{}-{}.json", file_stem_, secs, k));
      // link fails with EEXIST when the name is taken, where rename would replace the file. Both
      // names lie in dir_, as a hard link cannot cross file systems.
      if (::link(tmp.c_str(), target.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return {};
      }
      // Only a taken name is worth another try; other errors end the loop at once.
      if (errno != EEXIST) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(ErrorReport::io(std::error_code(e, std::generic_category()), target));
      }
    }
    ::unlink(tmp.c_str());
    return fail_message("No free trace file name in " + dir_.string());
  }

private:
  fs::path dir_;
  std::string service_;
  std::string file_stem_; // the service name as a safe file name
  // Keeps the temporary names of successive batches of this exporter apart.
  std::uint64_t counter_ = 0;
};

} // namespace

// Groups the spans by trace id and returns the whole document as compact JSON. Spans keep their
// input order within a trace.
std::string jaeger_json(std::span<const tracing::SpanRecord> spans, std::string_view service_name) {
  // One trace entry per trace id, in order of first appearance.
  std::vector<std::string> order;
  // The map is sorted by id, so the order of first appearance has to be held in the vector beside
  // it.
  std::map<std::string, json> traces;
  for (const auto& s : spans) {
    const std::string trace_id = hex(s.context.trace_id);
    // Duration is clamped at 0 because the system clock can be set back between start and end.
    // "p1" refers to the single entry under "processes" of the same trace.
    json span{{"traceID", trace_id},
              {"spanID", hex(s.context.span_id)},
              {"operationName", s.name},
              {"flags", 1},
              {"startTime", micros(s.start)},
              {"duration", std::max<std::int64_t>(0, micros(s.end) - micros(s.start))},
              {"processID", "p1"},
              {"warnings", nullptr}};
    json refs = json::array();
    if (!all_zero(s.parent_span_id))
      refs.push_back({{"refType", "CHILD_OF"}, {"traceID", trace_id}, {"spanID", hex(s.parent_span_id)}});
    span["references"] = std::move(refs);
    json tags = json::array();
    tags.push_back(tag("code.filepath", s.file));
    tags.push_back(tag("code.namespace", s.target));
    tags.push_back(tag("code.lineno", std::int64_t(s.line)));
    tags.push_back(tag("thread.id", static_cast<std::int64_t>(s.thread_id)));
    tags.push_back(tag("thread.name", s.thread_name));
    tags.push_back(tag("busy_ns", static_cast<std::int64_t>(s.busy_ns)));
    tags.push_back(tag("idle_ns", static_cast<std::int64_t>(s.idle_ns)));
    tags.push_back(tag("otel.library.name", std::string(service_name)));
    // Attributes are appended after the fixed tags; one with the same key becomes a second tag and
    // replaces nothing.
    for (const auto& [k, v] : s.attributes) tags.push_back(tag(k, v));
    span["tags"] = std::move(tags);
    json logs = json::array();
    for (const auto& e : s.events)
      logs.push_back({{"timestamp", micros(e.time)},
                      {"fields", json::array({tag("event", e.message),
                                              tag("level", std::string(tracing::level_name(e.level)))})}});
    span["logs"] = std::move(logs);

    // try_emplace leaves a null value for a new id, which is filled in below; a known id keeps the
    // spans it has.
    auto [it, inserted] = traces.try_emplace(trace_id);
    if (inserted) {
      order.push_back(trace_id);
      it->second = json{{"traceID", trace_id},
                        {"spans", json::array()},
                        {"processes", {{"p1", {{"serviceName", std::string(service_name)}, {"tags", json::array()}}}}},
                        {"warnings", nullptr}};
    }
    it->second["spans"].push_back(std::move(span));
  }
  json data = json::array();
  // Each id is in order once, so no trace is moved from twice.
  for (const auto& id : order) data.push_back(std::move(traces[id]));
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw and
  // lose the batch.
  return json{{"data", std::move(data)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::unique_ptr<SpanExporter> make_jaeger_file_exporter(std::filesystem::path directory, std::string service_name) {
  return std::make_unique<JaegerFileExporter>(std::move(directory), std::move(service_name));
}

} // namespace kyr_helper::telemetry
