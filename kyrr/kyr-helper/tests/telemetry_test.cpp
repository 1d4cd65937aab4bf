/*
 * Drives tracing from spans and log lines through a batch sink to an exporter, and checks what
 * arrives: OTLP requests at a collector run by the test, JSON files in a temporary directory, or
 * console lines. Spans reach an exporter after they have ended and the sink has flushed, so the
 * tests close their spans, flush or shut down, and then look. The filter and the sinks belong to
 * the whole process; tests that install a sink do it through SinkScope, which undoes both. Tests
 * of setup_logging run it in child processes.
 */
#include "kyr_helper/telemetry.hpp"

#include <gtest/gtest.h>

#include <grpc/support/log.h>
#include <pthread.h>

#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/threads.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace kyr_helper::telemetry {
namespace {

namespace fs = std::filesystem;
namespace collector = opentelemetry::proto::collector::trace::v1;
namespace otlp = opentelemetry::proto::trace::v1;

// The target of the spans and log lines here; it comes back in exported spans as code.namespace.
constexpr const char* kTarget = "kyr_helper::telemetry_test";

struct TempDir : kyr_testing::TempDir {
  TempDir() : kyr_testing::TempDir("kyr-telemetry-test") {}
};

using kyr_testing::read_file;

// Directory iteration has no fixed order, so the paths are sorted to give callers the same
// sequence each time.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// An OTLP collector of our own on 127.0.0.1:0 that keeps every request.
class Collector final : public collector::TraceService::Service {
public:
  // Port 0 lets the system pick a free port, so tests cannot collide. The number is written to
  // port_ during BuildAndStart, and endpoint() is of use only after that.
  Collector() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterService(this);
    server_ = b.BuildAndStart();
  }
  // Members are destroyed in reverse order, so requests_ and mutex_ go before server_. Shutdown
  // waits for running calls to end, and without it a late Export could touch members that are
  // already gone.
  ~Collector() override { server_->Shutdown(); }
  grpc::Status Export(grpc::ServerContext*, const collector::ExportTraceServiceRequest* req,
                      collector::ExportTraceServiceResponse*) override {
    // gRPC calls this on threads of its own while the test may be reading, hence the lock.
    std::lock_guard lock(mutex_);
    requests_.push_back(*req);
    return grpc::Status::OK;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so the caller can walk through it while further requests
  // arrive.
  std::vector<collector::ExportTraceServiceRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mutex_;
  std::vector<collector::ExportTraceServiceRequest> requests_;
};

// Installs a sink for one test with everything enabled.
class SinkScope {
public:
  explicit SinkScope(std::shared_ptr<tracing::Sink> sink) : sink_(std::move(sink)) {
    // The filter is process-wide. At trace it lets every level through, so a span missing from the
    // result was not just filtered out.
    tracing::set_filter(tracing::Filter::parse("trace"));
    tracing::add_sink(sink_);
  }
  ~SinkScope() {
    // Undoes the constructor, so that the next test starts without this sink and with tracing off.
    tracing::remove_sink(sink_);
    tracing::set_filter(tracing::Filter::off());
  }
  tracing::Sink& sink() { return *sink_; }

private:
  std::shared_ptr<tracing::Sink> sink_;
};

const opentelemetry::proto::common::v1::AnyValue* attr(const otlp::Span& s, std::string_view key) {
  for (const auto& kv : s.attributes())
    if (kv.key() == key) return &kv.value();
  return nullptr;
}

TEST(OtlpExport, CollectorReceivesParentAndChildSpans) {
  Collector server;
  auto exporter = make_otlp_exporter(server.endpoint(), "KYR-CLIENT");
  ASSERT_TRUE(exporter) << exporter.error().chain();
  std::uint32_t parent_line = 0;
  {
    SinkScope scope(make_batch_sink(std::move(*exporter)).value());
    {
      // The span has to stay on the line right after this one: its own line number is exported as
      // code.lineno and compared below.
      parent_line = __LINE__ + 1;
      tracing::Span parent(kTarget, "zelo_list_feature_classes");
      // The key marks the value as secret; the collector must see [redacted] in its place.
      parent.set_attribute("authorization", std::string("Basic dXNlcjpwdw=="));
      // The join ends the thread, and with it its span, before the next child opens. The parent is
      // current on the test's thread and not on this one, so the span starts a trace of its own.
      std::jthread([] {
        tracing::Span child(kTarget, "child_on_thread");
        KYR_INFO(kTarget, "inside child");
      }).join(); // another thread: its own root
      tracing::Span child(kTarget, "child");
      KYR_INFO(kTarget, "event in child");
    }
    // Comes after the inner block, when all three spans have ended. An open span would not be part
    // of the flushed batch.
    scope.sink().flush();
  }
  const auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  // The batch may be split over several requests, so the spans are gathered by name first. The
  // names have to differ, or one would overwrite another.
  std::map<std::string, otlp::Span> spans;
  for (const auto& r : reqs) {
    for (const auto& rs : r.resource_spans()) {
      ASSERT_EQ(rs.resource().attributes_size(), 1);
      EXPECT_EQ(rs.resource().attributes(0).key(), "service.name");
      EXPECT_EQ(rs.resource().attributes(0).value().string_value(), "KYR-CLIENT");
      for (const auto& ss : rs.scope_spans()) {
        EXPECT_EQ(ss.scope().name(), "KYR-CLIENT");
        for (const auto& s : ss.spans()) spans[s.name()] = s;
      }
    }
  }
  ASSERT_EQ(spans.size(), 3u);
  const auto& parent = spans.at("zelo_list_feature_classes");
  const auto& child = spans.at("child");
  // Ids travel as raw bytes, 16 for a trace and 8 for a span, not as hex text.
  EXPECT_EQ(parent.trace_id().size(), 16u);
  EXPECT_EQ(parent.span_id().size(), 8u);
  EXPECT_TRUE(parent.parent_span_id().empty());
  EXPECT_EQ(child.trace_id(), parent.trace_id());
  EXPECT_EQ(child.parent_span_id(), parent.span_id());
  EXPECT_NE(spans.at("child_on_thread").trace_id(), parent.trace_id());
  // The child is declared after the parent and destroyed before it, so its time has to lie within
  // the parent's.
  EXPECT_LE(parent.start_time_unix_nano(), child.start_time_unix_nano());
  EXPECT_GE(parent.end_time_unix_nano(), child.end_time_unix_nano());

  for (const char* key : {"code.filepath", "code.namespace", "code.lineno", "thread.id", "thread.name",
                          "busy_ns", "idle_ns"})
    EXPECT_NE(attr(parent, key), nullptr) << key;
  EXPECT_EQ(attr(parent, "code.namespace")->string_value(), kTarget);
  EXPECT_EQ(attr(parent, "code.lineno")->int_value(), parent_line);
  EXPECT_TRUE(attr(parent, "code.filepath")->string_value().ends_with("telemetry_test.cpp"));
  EXPECT_EQ(attr(parent, "authorization")->string_value(), "[redacted]");
  // The line logged on the other thread belongs to that thread's span, which leaves one event
  // here.
  ASSERT_EQ(child.events_size(), 1);
  EXPECT_EQ(child.events(0).name(), "event in child");
}

TEST(OtlpExport, EndpointValidation) {
  // Each text breaks one rule: the host is missing, the scheme is not http, the host holds a
  // blank, or a colon has no port after it.
  for (const char* bad : {"http://", "https://x:1", "otlp://h:1", "http:///x", "http://a b:1", "http://h:"}) {
    auto e = make_otlp_exporter(bad, "S");
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().display().starts_with("Can build exporter")) << e.error().display();
  }
  // The test starts no collector at these addresses; it checks that the exporter can be built. A
  // trailing slash, a path and a bracketed IPv6 host are accepted.
  EXPECT_TRUE(make_otlp_exporter("http://localhost:4317", "S"));
  EXPECT_TRUE(make_otlp_exporter("http://127.0.0.1:4317/", "S"));
  EXPECT_TRUE(make_otlp_exporter("http://[::1]:4317/v1/traces", "S"));
}

TEST(JaegerExport, FilesParseAndTwoBatchesInOneSecondGiveTwoFiles) {
  TempDir dir;
  const auto out = dir.path() / "traces" / "sub"; // created when missing
  auto exporter = make_jaeger_file_exporter(out, "KYR-CLIENT");
  std::vector<tracing::SpanRecord> batch(2);
  batch[0].name = "a";
  // Setting the first byte is enough to make an id that is not all zeros. The span id 1, 0, 0 and
  // so on is expected further down as the hex text 0100000000000000.
  batch[0].context.trace_id[0] = 1;
  batch[0].context.span_id[0] = 1;
  batch[0].attributes.emplace_back("count", std::int64_t(3));
  batch[0].events.push_back({"hello", tracing::Level::Info, std::chrono::system_clock::now()});
  // The copy keeps the trace id, the attribute and the event; the lines below give it a name and
  // span id of its own and make the first span its parent.
  batch[1] = batch[0];
  batch[1].name = "b";
  batch[1].context.span_id[0] = 2;
  batch[1].parent_span_id = batch[0].context.span_id;

  // Export batches until two land in the same second (almost always the first two).
  std::string second;
  // The clock may tick over between two exports, which then fall into different seconds and do not
  // collide. Five rounds make it very unlikely that no pair shares a second.
  for (int attempt = 0; attempt < 5 && second.empty(); ++attempt) {
    ASSERT_TRUE(exporter->export_batch(batch));
    ASSERT_TRUE(exporter->export_batch(batch));
    std::map<std::string, int> per_second;
    for (const auto& f : json_files(out)) {
      const auto stem = f.stem().string();
      ASSERT_TRUE(stem.starts_with("KYR-CLIENT-")) << stem;
      // 11 is the length of KYR-CLIENT-. What follows is the second, and after a further dash a
      // counter: 1700-1 is cut to 1700, and a rest without a dash is kept whole.
      const auto rest = stem.substr(11);
      const auto secs = rest.substr(0, rest.find('-'));
      if (++per_second[secs] == 2) second = secs;
    }
  }
  ASSERT_FALSE(second.empty());
  // The first file of a second has no counter and the next gets -1, so the later batch does not
  // overwrite the earlier.
  EXPECT_TRUE(fs::exists(out / ("KYR-CLIENT-" + second + ".json")));
  EXPECT_TRUE(fs::exists(out / ("KYR-CLIENT-" + second + "-1.json")));

  for (const auto& f : json_files(out)) {
    const auto doc = nlohmann::json::parse(read_file(f));
    ASSERT_EQ(doc.at("data").size(), 1u);
    const auto& trace = doc["data"][0];
    EXPECT_EQ(trace.at("processes").at("p1").at("serviceName"), "KYR-CLIENT");
    ASSERT_EQ(trace.at("spans").size(), 2u);
    // Spans keep the order of the batch, so index 1 is b, the one with a parent.
    const auto& b = trace["spans"][1];
    EXPECT_EQ(b.at("operationName"), "b");
    EXPECT_EQ(b.at("traceID"), trace.at("traceID"));
    EXPECT_EQ(b.at("references").at(0).at("refType"), "CHILD_OF");
    EXPECT_EQ(b.at("references").at(0).at("spanID"), "0100000000000000");
    EXPECT_EQ(b.at("logs").at(0).at("fields").at(0).at("value"), "hello");
  }
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path().extension(), ".json");
}

TEST(JaegerExport, BatchSinkWritesPendingSpansOnFlush) {
  TempDir dir;
  {
    BatchOptions opts;
    opts.delay = std::chrono::hours(1); // only flush exports
    SinkScope scope(make_batch_sink(make_jaeger_file_exporter(dir.path(), "svc"), opts).value());
    { tracing::Span s(kTarget, "pending"); }
    // The span has ended but is still waiting in the sink. This check is what shows that the file
    // found below came from the flush.
    EXPECT_TRUE(json_files(dir.path()).empty());
    scope.sink().flush();
    ASSERT_EQ(json_files(dir.path()).size(), 1u);
  }
}

int telemetry_workers(int expected) { return kyr_testing::threads_named("kyr-telemetry", expected); }

// An exporter that notes the name of the thread each batch is exported on.
class ThreadNoting final : public SpanExporter {
public:
  // The exporter is handed over to the sink and ends with it, so the list is shared: the test can
  // still read the names when the exporter is gone.
  explicit ThreadNoting(std::shared_ptr<std::vector<std::string>> names) : names_(std::move(names)) {}
  Status export_batch(std::span<const tracing::SpanRecord>) override {
    // Linux limits a thread name to 16 bytes with its closing zero; kyr-telemetry takes 14 of
    // them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The list has no lock. This runs on the worker, and the test reads the list after the flush
    // and after letting go of the sink.
    names_->push_back(name);
    return {};
  }

private:
  std::shared_ptr<std::vector<std::string>> names_;
};

// A batch sink given a worker exports on that worker and starts no thread of its own; one given
// none starts its own worker and stops it when it goes.
TEST(TelemetryWorker, ABatchSinkExportsOnTheGivenWorkerOrOnOneOfItsOwn) {
  // Workers are counted against this starting number, so the test does not rely on there being
  // none in the process.
  const int before = telemetry_workers(0);
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "given" : "own");
    std::shared_ptr<TelemetryWorker> worker;
    auto names = std::make_shared<std::vector<std::string>>();
    {
      if (given) worker = TelemetryWorker::start().value();
      // With given false the worker pointer is null, which makes the sink start its own. Either
      // way there must be exactly one worker more than before, so a sink that ignored the given
      // one would show up as two.
      std::shared_ptr<tracing::Sink> sink = make_batch_sink(std::make_unique<ThreadNoting>(names), {}, worker).value();
      EXPECT_EQ(telemetry_workers(before + 1), before + 1);
      SinkScope scope(sink);
      { tracing::Span span(kTarget, "exported"); }
      scope.sink().flush();
    }
    // One name means one batch, exported on the worker and not on the thread that called flush.
    EXPECT_EQ(*names, std::vector<std::string>{"kyr-telemetry"});
    // The sink's own worker went with it; a given one lives as long as its owner.
    EXPECT_EQ(telemetry_workers(before + (given ? 1 : 0)), before + (given ? 1 : 0));
    // Drops the last reference to a given worker, which has to stop its thread. In the other round
    // the pointer is null and this does nothing.
    worker.reset();
    EXPECT_EQ(telemetry_workers(before), before);
  }
}

// "00-" 32 hex digits "-" 16 hex digits "-01", lower case.
bool is_traceparent(const std::string& v) {
  // The length is 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55, and it is checked first so that the indexes
  // below stay in range. The trace id fills positions 3 to 34 and the span id 36 to 51; the end
  // given to hex is exclusive.
  if (v.size() != 55 || !v.starts_with("00-") || v[35] != '-' || !v.ends_with("-01")) return false;
  auto hex = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (!((v[i] >= '0' && v[i] <= '9') || (v[i] >= 'a' && v[i] <= 'f'))) return false;
    return true;
  };
  return hex(3, 35) && hex(36, 52);
}

TEST(TraceContext, HeaderFormatAndAbsenceOutsideSpans) {
  std::vector<std::pair<std::string, std::string>> headers;
  // The list is not cleared between calls. The first two injections must add nothing, so the two
  // headers found later come from the third alone.
  auto collect = [&](std::string_view k, std::string_view v) { headers.emplace_back(k, v); };

  TempDir dir;
  tracing::set_filter(tracing::Filter::parse("trace"));
  {
    tracing::Span no_exporter(kTarget, "no_exporter");
    inject_trace_context(collect);
    EXPECT_TRUE(headers.empty()); // telemetry off: nothing added
  }
  {
    SinkScope scope(make_batch_sink(make_jaeger_file_exporter(dir.path(), "svc")).value());
    inject_trace_context(collect);
    EXPECT_TRUE(headers.empty()); // outside any span

    tracing::Span span(kTarget, "request");
    inject_trace_context(collect);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].first, "traceparent");
    EXPECT_TRUE(is_traceparent(headers[0].second)) << headers[0].second;
    // The header has to carry the ids of the span that is open at the time of the call, not just
    // any well-formed ones.
    EXPECT_EQ(headers[0].second, tracing::traceparent(*span.context()));
    EXPECT_EQ(headers[1].first, "tracestate");

    grpc::ClientContext ctx;
    inject_trace_context(ctx); // compiles against and fills a real call context
  }
  tracing::set_filter(tracing::Filter::off());
}

TEST(Redaction, Texts) {
  // The key, the quotes and a scheme word such as Basic or Session stay, and what follows is
  // replaced; a quoted value goes as a whole, blanks included. A word is a key only when it stands
  // alone and has a value: passwords and the empty token= are left as they are, and so is a
  // sentence that starts with Session.
  const std::pair<const char*, const char*> cases[] = {
      {"login user=bob password=hunter2 ok", "login user=bob password=[redacted] ok"},
      {"{\"authorization\": \"Basic dXNlcjpwdw==\", \"x\": 1}",
       "{\"authorization\": \"Basic [redacted]\", \"x\": 1}"},
      {"metadata authorization: Session 1234-5678", "metadata authorization: Session [redacted]"},
      {"got session_id: abc123xyz, retrying", "got session_id: [redacted], retrying"},
      {"Password='p w'", "Password='[redacted]'"},
      {"Session expired: retry", "Session expired: retry"},
      {"nothing secret here", "nothing secret here"},
      {"passwords are checked", "passwords are checked"},
      {"token=", "token="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_text(in), out) << in;
  // Keys match without regard to case, and both session_id and SessionId count.
  for (const char* k : {"password", "Authorization", "session_id", "x-kyr-session", "api_key", "SessionId"})
    EXPECT_TRUE(is_secret_key(k)) << k;
  for (const char* k : {"user", "feature_class", "code.lineno", "host"}) EXPECT_FALSE(is_secret_key(k)) << k;
}

using kyr_testing::exit_removing;

// setup_logging installs once per process, so these tests drive it in child processes. The
// child re-runs the test body up to the statement, so it checks its own directory and collector
// and reports through its exit code.
TEST(SetupLogging, FileExportNeverShowsSecrets) {
  // This style runs the test program afresh for the child. A plain fork would copy the calling
  // thread alone, and locks held by other threads, such as those gRPC starts, could stay locked
  // for good.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const auto traces = dir.path() / "traces";
  // The exit code tells which step failed: 2 the setup, 3 the message of the second setup, 4 the
  // number of files, 5 a text that should be there, 6 a secret that should not. std::exit does not
  // run the destructors of local objects, so each way out names the directory to remove.
  EXPECT_EXIT(
      {
        ::setenv("KYR_TEST_LOGGING", "trace", 1);
        ::setenv("NO_COLOR", "1", 1);
        auto st = setup_logging("KYR_TEST_LOGGING", "file://" + traces.string(), "KYR-CLIENT");
        if (!st) exit_removing(dir.path(), 2);
        if (setup_logging("KYR_TEST_LOGGING", std::nullopt, "KYR-CLIENT").error().display() !=
            "failed to set global default subscriber")
          exit_removing(dir.path(), 3);
        {
          tracing::Span span(kTarget, "kyrr_connect");
          span.set_attribute("password", std::string("hunter2"));
          span.set_attribute("user", std::string("bob"));
          KYR_INFO(kTarget, "connecting user=bob password=hunter2");
          KYR_DEBUG(kTarget, "metadata authorization: Basic Ym4xAxi9icMrnyJ=");
          KYR_DEBUG(kTarget, "got session_id=9f8e7d6c");
        }
        tracing::shutdown(); // flushes the last batch
        const auto files = json_files(traces);
        if (files.size() != 1) exit_removing(dir.path(), 4);
        const auto text = read_file(files[0]);
        if (text.find("kyrr_connect") == std::string::npos || text.find("bob") == std::string::npos)
          exit_removing(dir.path(), 5);
        for (const char* secret : {"hunter2", "Ym4xAxi9icMrnyJ=", "9f8e7d6c"})
          if (text.find(secret) != std::string::npos) exit_removing(dir.path(), 6);
        exit_removing(dir.path(), 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The pattern is matched against stderr alone. The brackets are escaped because it is a regular
// expression, and the group in the middle lets other lines stand between the two expected ones.
TEST(SetupLogging, ConsoleLinesAreRedacted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child writes its console output to stderr's pipe by pointing stdout at it.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KYR_TEST_LOGGING", "debug", 1);
        ::setenv("NO_COLOR", "1", 1);
        if (!setup_logging("KYR_TEST_LOGGING", std::nullopt, "KYR-CLIENT")) std::exit(2);
        KYR_INFO(kTarget, "visible line user=bob password=hunter2");
        KYR_DEBUG(kTarget, "authorization: Session 9f8e7d6c");
        tracing::shutdown();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "visible line user=bob password=\\[redacted\\](.|\n)*authorization: Session \\[redacted\\]");
}

// The filter lets grpc through from info up, so the debug line has to vanish. The $ ties the info
// line to the end of the output, and a debug line after it would break the match.
TEST(SetupLogging, GrpcLogLinesJoinTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ::setenv("KYR_TEST_LOGGING", "grpc=info", 1);
        ::setenv("NO_COLOR", "1", 1);
        if (!setup_logging("KYR_TEST_LOGGING", std::nullopt, "KYR-CLIENT")) std::exit(2);
        gpr_log(GPR_INFO, "%s", "hello from the transport");
        gpr_log(GPR_DEBUG, "%s", "filtered out");
        tracing::shutdown();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "info grpc: hello from the transport\n$");
}

TEST(SetupLogging, SettingsThatExportNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A setting that is not understood does not stop the program: setup_logging succeeds, the child
  // exits with 0 and the note appears on stderr.
  EXPECT_EXIT(
      {
        if (!setup_logging("KYR_TEST_UNSET_FILTER", std::string("ftp://x"), "KYR-CLIENT")) std::exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Incompatible opentelemetry setup: ftp://x");
  EXPECT_EXIT(
      {
        if (!setup_logging("KYR_TEST_UNSET_FILTER", std::string("otlp"), "KYR-CLIENT")) std::exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Incompatible opentelemetry setup: otlp");
  // Here the scheme is known, so SETUP OTLP is printed, but the host is missing and the setup
  // fails instead of going on without export.
  EXPECT_EXIT(
      {
        auto st = setup_logging("KYR_TEST_UNSET_FILTER", std::string("otlp://"), "KYR-CLIENT");
        if (st || !st.error().display().starts_with("Can build exporter")) std::exit(2);
        // Nothing was installed, so a second attempt may succeed.
        std::exit(setup_logging("KYR_TEST_UNSET_FILTER", std::nullopt, "KYR-CLIENT") ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "SETUP OTLP");
}

TEST(SetupLogging, OtlpSettingExportsToCollector) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Collector server;
  std::string setting = server.endpoint();
  setting.replace(0, 7, "otlp://");
  // The shutdown has to come before the requests are read, because it sends the batch that is
  // still pending. Code 3 means there was not exactly one request, code 4 that the span has
  // another name.
  EXPECT_EXIT(
      {
        ::setenv("KYR_TEST_LOGGING", "info", 1);
        if (!setup_logging("KYR_TEST_LOGGING", setting, "KYR-CLIENT")) std::exit(2);
        { tracing::Span span(kTarget, "exported_span"); }
        tracing::shutdown();
        const auto reqs = server.requests();
        if (reqs.size() != 1) std::exit(3);
        if (reqs[0].resource_spans(0).scope_spans(0).spans(0).name() != "exported_span") std::exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "SETUP OTLP");
}

} // namespace
} // namespace kyr_helper::telemetry
