#include "kyr_network/call.hpp"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpc/compression.h>
#include <grpc/grpc.h>

namespace kyr_network {

namespace {
// The highest field number protobuf allows: no reply message of the server uses it.
constexpr int kUnreceivedMarkerField = 536870911;
constexpr std::uint64_t kUnreceivedMarkerValue = 0x6b7972; // arbitrary

void append_metadata(Metadata& out, const std::multimap<grpc::string_ref, grpc::string_ref>& from) {
  for (const auto& [k, v] : from)
    out.emplace_back(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
}
} // namespace

grpc::ChannelArguments channel_arguments() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(-1);
  args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
  // Only the identity encoding is enabled: a reply in any other encoding fails the call.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  return args;
}

std::unique_ptr<grpc::ClientContext> new_call_context(const CallOptions& options) {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_compression_algorithm(GRPC_COMPRESS_NONE);
  for (const auto& [key, value] : options.metadata)
    context->AddMetadata(key, value);
  return context;
}

Metadata response_metadata(const grpc::ClientContext& context) {
  Metadata out;
  append_metadata(out, context.GetServerInitialMetadata());
  append_metadata(out, context.GetServerTrailingMetadata());
  return out;
}

Metadata response_headers(const grpc::ClientContext& context) {
  Metadata out;
  append_metadata(out, context.GetServerInitialMetadata());
  return out;
}

GrpcStatus to_status(const grpc::Status& status, const grpc::ClientContext* context) {
  GrpcStatus out;
  out.code = static_cast<StatusCode>(status.error_code());
  out.message = status.error_message();
  out.details = status.error_details();
  if (context) out.metadata = response_metadata(*context);
  return out;
}

namespace detail {

std::unexpected<kyr_helper::ErrorReport> fail_grpc(const grpc::Status& status,
                                                   const grpc::ClientContext* context,
                                                   std::source_location where) {
  return kyr_helper::fail(to_status(status, context), where);
}

std::unexpected<kyr_helper::ErrorReport> fail_decode(const google::protobuf::Message& m,
                                                     std::source_location where) {
  return fail_status(
      StatusCode::Internal,
      fmt::format("failed to decode Protobuf message: {}", m.GetDescriptor()->full_name()), where);
}

void mark_unreceived(google::protobuf::Message& m) {
  m.Clear();
  m.GetReflection()->MutableUnknownFields(&m)->AddVarint(kUnreceivedMarkerField,
                                                         kUnreceivedMarkerValue);
}

bool still_unreceived(const google::protobuf::Message& m) {
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  return unknown.field_count() == 1 && unknown.field(0).number() == kUnreceivedMarkerField &&
         unknown.field(0).type() == google::protobuf::UnknownField::TYPE_VARINT &&
         unknown.field(0).varint() == kUnreceivedMarkerValue;
}

bool wait_for(grpc::CompletionQueue& cq, void* tag) {
  void* got = nullptr;
  bool ok = false;
  // Operations are started one at a time, so the next event is the awaited one.
  if (!cq.Next(&got, &ok) || got != tag) return false;
  return ok;
}

void shut_down(grpc::CompletionQueue& cq) {
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
}

} // namespace detail
} // namespace kyr_network
