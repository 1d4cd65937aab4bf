// Export over OTLP/gRPC (plain HTTP/2) and trace-context injection into gRPC metadata.

#include <grpcpp/grpcpp.h>

#include "kyr_helper/telemetry.hpp"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "state.hpp"

namespace kyr_helper::telemetry {

namespace {

namespace otlp_collector = opentelemetry::proto::collector::trace::v1;
namespace otlp_trace = opentelemetry::proto::trace::v1;
namespace otlp_common = opentelemetry::proto::common::v1;

// The result is unsigned, so times are expected to lie at or after 1970.
std::uint64_t nanos(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Sets the one field of AnyValue that matches the held alternative; everything but bool, int64 and
// double goes to the string field.
void set_value(otlp_common::AnyValue* out, const tracing::AttributeValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) out->set_bool_value(x);
        else if constexpr (std::is_same_v<T, std::int64_t>) out->set_int_value(x);
        else if constexpr (std::is_same_v<T, double>) out->set_double_value(x);
        else out->set_string_value(x);
      },
      v);
}

// Appends without looking for an equal key, so keeping keys unique is up to the caller.
void add_attr(google::protobuf::RepeatedPtrField<otlp_common::KeyValue>* attrs, std::string key,
              const tracing::AttributeValue& v) {
  auto* kv = attrs->Add();
  kv->set_key(std::move(key));
  set_value(kv->mutable_value(), v);
}

bool all_zero(const std::array<std::uint8_t, 8>& a) {
  for (auto b : a)
    if (b) return false;
  return true;
}

// Sends each batch as one blocking unary call over a channel that lives as long as the exporter.
class OtlpExporter final : public SpanExporter {
public:
  // Creating the channel does not wait for a connection, so an unreachable collector shows up only
  // as a failed export_batch.
  OtlpExporter(std::string target, std::string service)
      : service_(std::move(service)),
        stub_(otlp_collector::TraceService::NewStub(
            grpc::CreateChannel(target, grpc::InsecureChannelCredentials()))) {}

  Status export_batch(std::span<const tracing::SpanRecord> spans) override {
    // The whole batch goes under one resource and one scope, both carrying the service name.
    otlp_collector::ExportTraceServiceRequest request;
    auto* rs = request.add_resource_spans();
    add_attr(rs->mutable_resource()->mutable_attributes(), "service.name", service_);
    auto* ss = rs->add_scope_spans();
    ss->mutable_scope()->set_name(service_);
    for (const auto& s : spans) {
      auto* o = ss->add_spans();
      // Ids go out as raw bytes, not as the hex text that the Jaeger file uses.
      o->set_trace_id(s.context.trace_id.data(), s.context.trace_id.size());
      o->set_span_id(s.context.span_id.data(), s.context.span_id.size());
      // The field is left unset for a root span, which is how the protocol tells that there is no
      // parent.
      if (!all_zero(s.parent_span_id)) o->set_parent_span_id(s.parent_span_id.data(), s.parent_span_id.size());
      // The same flag value that traceparent() writes as "01", so exported spans and injected
      // headers agree.
      o->set_flags(1);
      o->set_name(s.name);
      o->set_kind(otlp_trace::Span::SPAN_KIND_INTERNAL);
      o->set_start_time_unix_nano(nanos(s.start));
      o->set_end_time_unix_nano(nanos(s.end));
      auto* attrs = o->mutable_attributes();
      add_attr(attrs, "code.filepath", s.file);
      add_attr(attrs, "code.namespace", s.target);
      add_attr(attrs, "code.lineno", std::int64_t(s.line));
      add_attr(attrs, "thread.id", static_cast<std::int64_t>(s.thread_id));
      add_attr(attrs, "thread.name", s.thread_name);
      add_attr(attrs, "busy_ns", static_cast<std::int64_t>(s.busy_ns));
      add_attr(attrs, "idle_ns", static_cast<std::int64_t>(s.idle_ns));
      // Attributes follow the fixed ones, and a repeated key stands twice in the list.
      for (const auto& [k, v] : s.attributes) add_attr(attrs, k, v);
      for (const auto& e : s.events) {
        auto* ev = o->add_events();
        ev->set_time_unix_nano(nanos(e.time));
        // The message text serves as the event's name; only the level becomes an attribute.
        ev->set_name(e.message);
        add_attr(ev->mutable_attributes(), "level", std::string(tracing::level_name(e.level)));
      }
    }
    grpc::ClientContext ctx;
    // Without a deadline a collector that accepts the call but never answers would hold the
    // calling thread for good. After ten seconds the call ends with a status that is not ok, and
    // the batch is reported as failed.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    otlp_collector::ExportTraceServiceResponse response;
    const auto st = stub_->Export(&ctx, request, &response);
    if (!st.ok())
      return fail_message(fmt::format("OTLP export failed: {} ({})", st.error_message(), int(st.error_code())));
    return {};
  }

private:
  std::string service_;
  std::unique_ptr<otlp_collector::TraceService::Stub> stub_;
};

} // namespace

Result<std::unique_ptr<SpanExporter>> make_otlp_exporter(std::string_view endpoint, std::string service_name) {
  constexpr std::string_view scheme = "http://";
  // Captures by reference, which is fine because it is only called before this function returns.
  auto invalid = [&](std::string_view why) {
    return fail_message(fmt::format("Can build exporter: invalid endpoint `{}`: {}", endpoint, why));
  };
  if (!endpoint.starts_with(scheme)) return invalid("expected http://host:port");
  std::string_view authority = endpoint.substr(scheme.size());
  // gRPC method paths are fixed, so a path after the authority plays no part.
  if (const auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
  if (authority.empty()) return invalid("missing host");
  // Refuses blanks, control characters, user info, query and fragment. The cast to unsigned
  // matters: with a signed char, bytes from 0x80 up would be negative and so count as <= ' '.
  for (char c : authority)
    if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '?' || c == '#' || c == '\x7f')
      return invalid("unexpected character in authority");
  // Catches "host:" with nothing after the colon; a host without any colon passes this check.
  if (authority.back() == ':') return invalid("missing port");
  return std::unique_ptr<SpanExporter>(std::make_unique<OtlpExporter>(std::string(authority), std::move(service_name)));
}

// Hands the headers of the callback overload to gRPC, so it adds nothing when that overload finds
// no context. It has to run before the call is started, as metadata added later is not sent.
void inject_trace_context(grpc::ClientContext& context) {
  inject_trace_context([&](std::string_view k, std::string_view v) {
    context.AddMetadata(std::string(k), std::string(v));
  });
}

} // namespace kyr_helper::telemetry
