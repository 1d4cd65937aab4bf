#include "kyr_network/receiving_geometry/download.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/sync_stream.h>

#include "kyr_feature.grpc.pb.h"

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_helper/overload.hpp"

namespace kyr_network::receiving_geometry {

namespace {
constexpr const char* kTarget = "kyr_network::receiving_geometry";

std::unexpected<kyr_helper::ErrorReport> stream_closed() {
  KYR_SPAN(span, kTarget, "stream_closed");
  return fail_invalid_state("Stream should be closed, because there was already an footer");
}

// Finds the senders a buffer belongs to: inside a collection by the buffer's id (one level deep:
// a sub-geometry is never a collection), else the single geometry's own.
kyr_helper::Result<PartSenders*> target_of(PartSenders& senders, const std::string& id) {
  if (auto* c = std::get_if<CollectionSenders>(&senders.value)) {
    KYR_TRY(auto uuid, uuid_from_bytes(id));
    PartSenders* part = c->find(uuid);
    if (part == nullptr) return fail_invalid_state("Received a buffer before a header");
    return part;
  }
  return &senders;
}

// Every buffer handler: find the target, refuse a closed one, then route by its variant.
template <typename Msg, typename Route>
// The message stays with the caller, whose route moves it into its channel.
kyr_helper::Status route_buffer(PartSenders& senders, const Msg& msg, const char* span_name, Route&& route) {
  KYR_SPAN(span, kTarget, span_name);
  KYR_TRY(PartSenders * target, target_of(senders, msg.id()));
  if (target->closed()) return stream_closed();
  return std::visit(route, target->value);
}

// Overloads for routing: a handler gives each variant that has the part a send, every other
// variant its mismatch message.
using kyr_helper::Overload;

// Counts elements routed to a part (the receiver sizes its properties by them).
void count_routed(const std::shared_ptr<ReceivedCounts>& routed, std::atomic<std::size_t> ReceivedCounts::*which,
                  std::size_t n) {
  if (routed) ((*routed).*which).fetch_add(n, std::memory_order_relaxed);
}

kyr_helper::Status consume_point_buffer(PartSenders& s, ::PointBuffer m) {
  return route_buffer(s, m, "consume_point_buffer", Overload{
      [&](PointSetSenders& t) {
        count_routed(t.routed, &ReceivedCounts::points, static_cast<std::size_t>(m.points_size()));
        return send_part(t.points, std::move(m));
      },
      [&](MeshSenders& t) {
        count_routed(t.routed, &ReceivedCounts::points, static_cast<std::size_t>(m.points_size()));
        return send_part(t.points, std::move(m));
      },
      [&](SGridSenders& t) { return send_part(t.points, std::move(m)); },
      [&](GridSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expect a voxet, but got a point buffer");
      },
      [&](auto&) -> kyr_helper::Status { return stream_closed(); }});
}

// Routes a primitive buffer (parsed, or decoded by the stream thread into its compact form): a
// mesh part takes what `to_mesh` sends, every other part refuses it.
template <typename Buffer, typename ToMesh>
kyr_helper::Status route_primitives(PartSenders& s, const Buffer& m, ToMesh to_mesh) {
  return route_buffer(s, m, "consume_primitive", Overload{
      [&](MeshSenders& t) { return to_mesh(t); },
      [&](PointSetSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expect a point set, but got a primitvie buffer");
      },
      [&](GridSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expect a voxet, but got a primitvie buffer");
      },
      [&](SGridSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expect an SGrid, but got a primitvie buffer");
      },
      [&](auto&) -> kyr_helper::Status { return stream_closed(); }});
}

kyr_helper::Status consume_primitive(PartSenders& s, ::PrimitiveBuffer m) {
  return route_primitives(s, m, [&](MeshSenders& t) {
    auto compact = received_primitives(m);
    MessagePool<::PrimitiveBuffer>::instance().give(std::make_unique<::PrimitiveBuffer>(std::move(m)));
    count_routed(t.routed, &ReceivedCounts::cells, compact.count);
    return send_part(t.primitives, std::move(compact));
  });
}

kyr_helper::Status consume_compact_primitive(PartSenders& s, CompactPrimitiveBuffer m) {
  return route_primitives(s, m, [&](MeshSenders& t) {
    count_routed(t.routed, &ReceivedCounts::cells, m.primitives.count);
    return send_part(t.primitives, std::move(m.primitives));
  });
}

kyr_helper::Status consume_property(PartSenders& s, ::PropertyBuffer m) {
  auto send = [&](std::vector<PartSender<::PropertyBuffer>>& props) -> kyr_helper::Status {
    const std::uint32_t n = m.property_number();
    if (n >= props.size()) return fail_invalid_state("Got out of bound property message");
    return send_part(props[n], std::move(m));
  };
  return route_buffer(s, m, "consume_property", Overload{
      [&](PointSetSenders& t) { return send(t.properties); },
      [&](MeshSenders& t) { return send(t.properties); },
      [&](GridSenders& t) { return send(t.properties); },
      [&](SGridSenders& t) { return send(t.properties); },
      [&](auto&) -> kyr_helper::Status { return stream_closed(); }});
}

kyr_helper::Status consume_region_flags_buffer(PartSenders& s, ::FlagsBuffer m) {
  return route_buffer(s, m, "consume_region_flags_buffer", Overload{
      [&](GridSenders& t) { return send_part(t.region_flags, std::move(m)); },
      [&](SGridSenders& t) { return send_part(t.region_flags, std::move(m)); },
      [&](PointSetSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expected a mesh or point but got a voxet.");
      },
      [&](MeshSenders&) -> kyr_helper::Status {
        return fail_invalid_state("Expected a mesh or point but got a voxet.");
      },
      [&](auto&) -> kyr_helper::Status { return stream_closed(); }});
}

template <typename Msg, typename Pick>
kyr_helper::Status sgrid_only(PartSenders& s, Msg m, const char* span, const char* mismatch, Pick pick) {
  return route_buffer(s, m, span, Overload{
      [&](SGridSenders& t) { return pick(t, std::move(m)); },
      [&](ClosedSenders&) -> kyr_helper::Status { return stream_closed(); },
      [&](CollectionSenders&) -> kyr_helper::Status { return stream_closed(); },
      [&](auto&) -> kyr_helper::Status { return fail_invalid_state(mismatch); }});
}

kyr_helper::Status consume_node_flags_buffer(PartSenders& s, ::FlagsBuffer m) {
  return sgrid_only(s, std::move(m), "consume_node_flags_buffer",
                    "Expected a sgrid but got something else.",
                    [](SGridSenders& t, ::FlagsBuffer&& b) { return send_part(t.node_flags, std::move(b)); });
}

kyr_helper::Status consume_split_node_buffer(PartSenders& s, ::SplitNodeBuffer m) {
  return sgrid_only(s, std::move(m), "consume_split_node_buffer",
                    "Expected a sgrid but got something else.",
                    [](SGridSenders& t, ::SplitNodeBuffer&& b) { return send_part(t.split_nodes, std::move(b)); });
}

kyr_helper::Status consume_cell_face_buffer(PartSenders& s, ::CellFaceBuffer m) {
  return sgrid_only(s, std::move(m), "consume_cell_face_buffer",
                    "Expected a sgrid but got a pointset, mesh or voxet.",
                    [](SGridSenders& t, ::CellFaceBuffer&& b) -> kyr_helper::Status {
                      const std::uint64_t no = b.face_number();
                      if (no >= t.cell_faces.size()) {
                        return fail_invalid_state(fmt::format(
                            "Got out of bound split face (no={}, max={}) message", no, t.cell_faces.size()));
                      }
                      return send_part(t.cell_faces[no], std::move(b));
                    });
}

kyr_helper::Status consume_elevation_buffer(PartSenders& s, ::ElevationBuffer m) {
  return route_buffer(s, m, "consume_elevation_buffer", Overload{
      [&](GridSenders& t) -> kyr_helper::Status {
        if (!t.elevation) {
          return fail_invalid_state("Got a elevation buffer for a voxet without elevation.");
        }
        return send_part(*t.elevation, std::move(m));
      },
      [&](ClosedSenders&) -> kyr_helper::Status { return stream_closed(); },
      [&](CollectionSenders&) -> kyr_helper::Status { return stream_closed(); },
      [&](auto&) -> kyr_helper::Status {
        return fail_invalid_state("Expected a voxet but got a pointset, mesh or sgrid.");
      }});
}

kyr_helper::Status consume_header(PartSenders& s, Header header) {
  auto* c = std::get_if<CollectionSenders>(&s.value);
  if (!c) return kyr_helper::fail_message("have no collection, but got another header");
  KYR_DEBUG(kTarget, "Received geometry header: {}", header.ShortDebugString());
  KYR_TRY(auto uuid, uuid_from_bytes(header.id()));
  // A part is built from its header's summary; only a single geometry made a collection of one
  // keeps its header. Every part of a collection is held from its header on, before any data.
  KYR_TRY(auto made, single_from_header(header, c->budget, HeaderCopy::Dropped));
  c->add(uuid, std::move(made.senders));
  return send_part(c->receivers, std::move(made.receiver));
}

kyr_helper::Status consume_footer(PartSenders& s, ::Footer footer) {
  KYR_SPAN(span, kTarget, "consume_footer");
  if (s.closed()) return stream_closed();
  if (auto* c = std::get_if<CollectionSenders>(&s.value)) {
    KYR_TRY(auto uuid, uuid_from_bytes(footer.id()));
    if (uuid == c->id) {
      s.value = ClosedSenders{std::move(footer)};
      return {};
    }
    PartSenders* part = c->find(uuid);
    if (part == nullptr) {
      return fail_invalid_state("Neither the collection nor a geometry fits the provided footer id.");
    }
    if (part->closed()) return stream_closed();
    // A part's footer says no more than that it ended (only the closing footer is the stream's
    // result): it is not kept through the rest of a download of many parts.
    part->value = ClosedSenders{};
    return {};
  }
  s.value = ClosedSenders{std::move(footer)};
  return {};
}

// The stream thread: every message after the first, one at a time, in order. Once `read_on` is
// set, a message that cannot be delivered (its receiver was dropped) turns the rest of the stream
// into messages that are only read, the last of which must be the closing footer.
kyr_helper::Result<::Footer> consume(PartSenders senders, MessageSource& stream, const std::atomic<bool>& read_on) {
  KYR_SPAN(span, kTarget, "consume");
  bool skipping = false;
  std::optional<::Footer> last_footer; // while skipping: the footer when it was the last message
  for (;;) {
    auto item = stream.next_item();
    if (!item) return std::unexpected(std::move(item).error());
    if (!*item) {
      if (skipping && last_footer) return std::move(*last_footer);
      if (auto* closed = std::get_if<ClosedSenders>(&senders.value); closed && !skipping)
        return std::move(closed->footer);
      KYR_WARN(kTarget, "No footer found");
      return fail_invalid_state("Expected footer as last message");
    }
    auto* message = std::get_if<::LoadFeatureStream>(&**item);
    if (skipping) {
      if (message != nullptr && message->has_footer()) last_footer = std::move(*message->mutable_footer());
      else last_footer.reset();
      continue;
    }
    KYR_SPAN(item_span, kTarget, "consume_item");
    auto consumed = message != nullptr
                        ? consume_item(std::move(*message), senders)
                        : consume_compact_primitive(senders, std::move(std::get<CompactPrimitiveBuffer>(**item)));
    if (!consumed) {
      if (!read_on.load()) return std::unexpected(std::move(consumed).error());
      KYR_DEBUG(kTarget, "Reading the stream on to its footer: {}", consumed.error().display());
      skipping = true;
    }
  }
}

// The download call read as raw messages: each one is parsed here, on the stream thread, into a
// point or primitive buffer taken from its pool when the message holds one. A pooled buffer
// comes back cleared once its elements have been taken (a primitive buffer right after this
// thread copied its indices, a point buffer from the consumer that converted it), with its
// element messages still allocated, so parsing a full buffer allocates nothing; a cleared buffer
// reads exactly as a fresh one. Anything else parses into fresh messages, as the generated
// reader does.
class CallSource final : public MessageSource {
public:
  // With a per-request layer, the call waits until the channel is ready (when it is not, the first
  // pull fails with "Service was not ready: <cause>" and nothing is sent), each attempt takes the
  // layer's headers, and a call that fails before its first message may be started once more.
  CallSource(std::shared_ptr<grpc::ChannelInterface> channel, const ::LoadFeature2Request& request,
             const CallOptions& options, bool name_failures, std::shared_ptr<const RequestLayer> layer = {})
      : channel_(std::move(channel)), request_(request), layer_(std::move(layer)),
        calls_(options.calls ? options.calls : layer_ ? layer_->calls() : nullptr), work_(thread_calls()),
        feature_id_(request.feature_id()),
        name_failures_(name_failures) {
    // Its SRS texts are checked as every request's are: a refused one is never sent.
    if (auto texts = check_request_texts(request); !texts) {
      not_ready_ = std::move(texts).error();
      return;
    }
    if (layer_) {
      if (auto ready = layer_->ready(); !ready) {
        not_ready_ = fail_not_ready(ready.error()).error();
        return;
      }
    }
    start(options);
  }
  CallSource(const CallSource&) = delete;
  CallSource& operator=(const CallSource&) = delete;
  ~CallSource() override { end_call(); }

  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override {
    KYR_TRY(auto item, read(false));
    if (!item) return std::optional<::LoadFeatureStream>{};
    return std::optional<::LoadFeatureStream>(std::move(std::get<::LoadFeatureStream>(*item)));
  }
  kyr_helper::Result<std::optional<StreamItem>> next_item() override { return read(true); }
  void cancel() override {
    if (context_) context_->TryCancel();
  }

private:
  // Starts one attempt with the options' headers and, with a layer, the layer's.
  void start(const CallOptions& options) {
    CallOptions attempt = options;
    Metadata layer_headers;
    if (layer_) {
      layer_headers = layer_->attempt_headers();
      for (const auto& h : layer_headers) attempt.metadata.push_back(h);
    }
    reader_.reset(); // an earlier attempt's reader goes before its context
    entry_.leave();
    context_ = new_call_context(attempt);
    entry_ = CallEntry(calls_, work_, context_.get());
    wipe_metadata(layer_headers);
    wipe_metadata(attempt.metadata);
    const grpc::internal::RpcMethod method("/KyrFeatureApi/load_feature2",
                                           grpc::internal::RpcMethod::SERVER_STREAMING, channel_);
    reader_.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
        channel_.get(), method, context_.get(), request_));
    // The response head on its own first, so that a refused reply encoding fails the call
    // before any message is taken.
    reader_->WaitForInitialMetadata();
    done_ = false;
  }

  // Cancels the running attempt and waits for its end, unless it has ended.
  void end_call() {
    if (done_ || !reader_) return;
    context_->TryCancel();
    reader_->Finish();
    done_ = true;
  }

  // After the first attempt's first pull: keeps the session id of its response head, or starts
  // the call once more when the layer asks for it (only before any message has arrived).
  bool retry_first(const grpc::Status* failed) {
    if (!layer_ || !awaiting_first_ || retried_) return false;
    awaiting_first_ = false;
    const Metadata headers = response_headers(*context_);
    std::optional<GrpcStatus> status;
    if (failed) status = to_status(*failed, context_.get());
    if (!retry_server_stream(*layer_, status ? &*status : nullptr, headers, started_)) return false;
    retried_ = true;
    start(CallOptions{});
    return true;
  }

  // The call's failure with the feature it was about: a lost connection as the interrupted
  // download of the feature, and (with name_failures_) an unknown feature with its id.
  kyr_helper::ErrorReport named_failure(const grpc::Status& status) const {
    auto report = kyr_network::detail::fail_grpc(status, context_.get(), std::source_location::current()).error();
    report = interrupted(std::move(report), fmt::format("the download of feature {}", feature_id_));
    if (!name_failures_) return report;
    const std::string not_found = fmt::format("feature {} not found", feature_id_);
    if (const auto* s = report.get<GrpcStatus>();
        s && s->code == StatusCode::NotFound && !s->message.starts_with(not_found)) {
      GrpcStatus named = *s;
      named.message = fmt::format("{}: {}", not_found, s->message);
      return kyr_helper::ErrorReport::from(std::move(named));
    }
    return report;
  }

  // The next message; with `compact`, a primitive buffer decodes straight into its compact
  // form where `decode_primitive_message` takes it.
  kyr_helper::Result<std::optional<StreamItem>> read(bool compact) {
    if (not_ready_) {
      auto failure = std::move(*not_ready_);
      not_ready_.reset();
      return std::unexpected(std::move(failure));
    }
    if (done_ || !reader_) return std::optional<StreamItem>{};
    grpc::ByteBuffer bytes;
    if (reader_->Read(&bytes)) {
      retry_first(nullptr);
      if (compact) {
        if (auto decoded = decode_compact(bytes)) return std::optional<StreamItem>(std::move(*decoded));
      }
      ::LoadFeatureStream message;
      if (parse(bytes, message)) return std::optional<StreamItem>(std::move(message));
      context_->TryCancel();
      reader_->Finish();
      done_ = true;
      return kyr_network::detail::fail_decode(message, std::source_location::current());
    }
    grpc::Status status = reader_->Finish();
    done_ = true;
    if (retry_first(status.ok() ? nullptr : &status)) return read(compact);
    if (!status.ok()) return std::unexpected(named_failure(status));
    return std::optional<StreamItem>{};
  }

  // A primitive buffer's message in compact form; nullopt for any other message (left unread).
  std::optional<CompactPrimitiveBuffer> decode_compact(const grpc::ByteBuffer& bytes) {
    grpc::Slice first;
    if (!bytes.TrySingleSlice(&first).ok()) {
      // Only a primitive buffer is worth the copy into one block.
      std::vector<grpc::Slice> slices;
      if (!bytes.Dump(&slices).ok() || slices.empty() || slices.front().size() == 0 ||
          slices.front().begin()[0] != kPrimitiveMessageTag) {
        return std::nullopt;
      }
      joined_.clear();
      for (const auto& s : slices) joined_.append(reinterpret_cast<const char*>(s.begin()), s.size());
      return decode_primitive_message(joined_);
    }
    return decode_primitive_message(
        std::string_view(reinterpret_cast<const char*>(first.begin()), first.size()));
  }

  static bool parse(grpc::ByteBuffer& bytes, ::LoadFeatureStream& message) {
    grpc::ProtoBufferReader reader(&bytes);
    if (!reader.status().ok()) return false;
    const void* data = nullptr;
    int size = 0;
    // The first byte is the tag of the field the message holds (one byte for the buffers).
    if (reader.Next(&data, &size) && size > 0) {
      switch (*static_cast<const unsigned char*>(data)) {
      case (::LoadFeatureStream::kPointBufferFieldNumber << 3) | 2:
        message.set_allocated_point_buffer(MessagePool<::PointBuffer>::instance().take().release());
        break;
      case kPrimitiveMessageTag:
        message.set_allocated_primitive_buffer(MessagePool<::PrimitiveBuffer>::instance().take().release());
        break;
      default: break;
      }
      reader.BackUp(size);
    }
    // Merging into the cleared buffer reads the same as parsing into a fresh message.
    const bool ok = message.MergeFromBoundedZeroCopyStream(&reader, static_cast<int>(bytes.Length()));
    bytes.Clear();
    return ok;
  }

  std::shared_ptr<grpc::ChannelInterface> channel_; // outlives the call
  ::LoadFeature2Request request_;                   // kept for a second attempt
  std::shared_ptr<const RequestLayer> layer_;
  std::shared_ptr<CallRegister> calls_;          // of the client: closing it cancels the call
  std::shared_ptr<CallRegister> work_;           // of the work that started it: closing it too
  std::unique_ptr<grpc::ClientContext> context_; // outlives the reader
  CallEntry entry_;                              // leaves before the context goes
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader_;
  std::optional<kyr_helper::ErrorReport> not_ready_; // the first pull's failure (not ready, a refused text): nothing was sent
  std::int64_t feature_id_;
  bool name_failures_;
  bool done_ = false;
  bool awaiting_first_ = true; // the first attempt has delivered nothing yet
  bool retried_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::string joined_; // a message of several slices, joined for the compact decoding
};
} // namespace

kyr_helper::Status consume_item(::LoadFeatureStream message, PartSenders& senders) {
  switch (message.msg_case()) {
  case ::LoadFeatureStream::kHeader: return consume_header(senders, std::move(*message.mutable_header()));
  case ::LoadFeatureStream::kPointBuffer:
    return consume_point_buffer(senders, std::move(*message.mutable_point_buffer()));
  case ::LoadFeatureStream::kPrimitiveBuffer:
    return consume_primitive(senders, std::move(*message.mutable_primitive_buffer()));
  case ::LoadFeatureStream::kPropertyBuffer:
    return consume_property(senders, std::move(*message.mutable_property_buffer()));
  case ::LoadFeatureStream::kFooter: return consume_footer(senders, std::move(*message.mutable_footer()));
  case ::LoadFeatureStream::kFlagsBuffer: {
    auto& b = *message.mutable_flags_buffer();
    if (b.flag_kind() == 1) return consume_region_flags_buffer(senders, std::move(b));
    if (b.flag_kind() == 2) return consume_node_flags_buffer(senders, std::move(b));
    return kyr_helper::fail_message("internal error: entered unreachable code: Other u8 buffers not used");
  }
  case ::LoadFeatureStream::kElevationBuffer:
    return consume_elevation_buffer(senders, std::move(*message.mutable_elevation_buffer()));
  case ::LoadFeatureStream::kSplitNodeBuffer:
    return consume_split_node_buffer(senders, std::move(*message.mutable_split_node_buffer()));
  case ::LoadFeatureStream::kCellFaceBuffer:
    return consume_cell_face_buffer(senders, std::move(*message.mutable_cell_face_buffer()));
  case ::LoadFeatureStream::MSG_NOT_SET: break;
  }
  return kyr_helper::fail_message("internal error: entered unreachable code");
}

kyr_helper::Result<std::optional<StreamItem>> MessageSource::next_item() {
  KYR_TRY(auto message, next());
  if (!message) return std::optional<StreamItem>{};
  return std::optional<StreamItem>(std::move(*message));
}

struct CompletionHandle::State {
  /// The budget of every part channel of the download.
  std::shared_ptr<PartBudget> budget;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<kyr_helper::Result<::Footer>> result;
  /// The stream while the thread still reads it (guarded by `mutex`).
  MessageSource* running = nullptr;
  /// Undeliverable parts are skipped (`read_to_footer`).
  std::atomic<bool> read_on{false};
};

struct CompletionHandle::Runner {
  std::shared_ptr<State> state;
  std::jthread thread;

  explicit Runner(std::shared_ptr<State> s) : state(std::move(s)) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() {
    {
      std::lock_guard lock(state->mutex);
      if (state->running != nullptr) state->running->cancel();
    }
    // A stream thread waiting for room in a channel that nobody drains any more stops too.
    if (state->budget) state->budget->cancel();
    if (thread.joinable()) thread.join();
  }
};

kyr_helper::Result<::Footer> CompletionHandle::wait() {
  if (!state_) return kyr_helper::fail_message("The download was not started");
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->result.has_value(); });
  return *state_->result;
}

void CompletionHandle::read_to_footer() {
  if (state_) state_->read_on.store(true);
}

namespace {

/// The receive task of a download, run on the download's own thread: the receive loop over the
/// stream to its closing footer, then the call ended, then the footer (or the loop's failure)
/// handed to whoever waits on the completion handle.
void run_receive_task(const std::shared_ptr<CompletionHandle::State>& state, PartSenders senders,
                      std::unique_ptr<MessageSource> stream) {
  auto result = consume(std::move(senders), *stream, state->read_on);
  {
    std::lock_guard lock(state->mutex);
    state->running = nullptr;
  }
  stream.reset(); // ends the call before anyone learns the result
  {
    std::lock_guard lock(state->mutex);
    state->result.emplace(std::move(result));
  }
  state->done.notify_all();
}

} // namespace

kyr_helper::Result<Download> start_download(std::unique_ptr<MessageSource> stream, std::size_t budget_bytes) {
  KYR_SPAN(span, kTarget, "new");
  KYR_TRY(auto first, stream->next());
  KYR_SPAN(header_span, kTarget, "get_header");
  if (!first) return fail_invalid_state("Empty stream");
  if (!first->has_header()) return fail_invalid_state("Expected header message as first message");
  Header header = std::move(*first->mutable_header());

  auto budget = std::make_shared<PartBudget>(budget_bytes);
  CollectionReceiver receiver;
  PartSenders senders;
  if (!single_kind_of(header.feature_type())) {
    KYR_DEBUG(kTarget, "Got a collection");
    KYR_TRY(auto made, start_geometry_receiver(header, budget));
    receiver = std::move(made.receiver);
    senders = std::move(made.senders);
  } else {
    KYR_TRY(auto made, single_from_header(header, budget));
    senders = std::move(made.senders);
    KYR_TRY(receiver, wrap_single_as_collection(std::move(made.receiver), budget));
  }

  auto state = std::make_shared<CompletionHandle::State>();
  state->budget = std::move(budget);
  state->running = stream.get();
  auto runner = std::make_shared<CompletionHandle::Runner>(state);
  runner->thread = std::jthread([state, senders = std::move(senders), stream = std::move(stream)]() mutable {
    run_receive_task(state, std::move(senders), std::move(stream));
  });

  Header copy = receiver.header;
  std::shared_ptr<const PartBudget> accounting = state->budget;
  return Download{std::move(copy), CompletionHandle(std::move(state), std::move(runner)), std::move(receiver),
                  std::move(accounting)};
}

std::unique_ptr<MessageSource> load_feature2_source(std::shared_ptr<grpc::ChannelInterface> channel,
                                                    const ::LoadFeature2Request& request,
                                                    const Metadata& headers, bool name_failures) {
  CallOptions options;
  options.metadata = headers;
  auto source = std::make_unique<CallSource>(std::move(channel), request, options, name_failures);
  // The copy of the headers goes as soon as the call holds them (they may carry a session).
  wipe_metadata(options.metadata);
  return source;
}

std::unique_ptr<MessageSource> load_feature2_source(std::shared_ptr<grpc::ChannelInterface> channel,
                                                    const ::LoadFeature2Request& request,
                                                    std::shared_ptr<const RequestLayer> layer, bool name_failures) {
  return std::make_unique<CallSource>(std::move(channel), request, CallOptions{}, name_failures, std::move(layer));
}

kyr_helper::Result<Download> load_feature2(std::shared_ptr<grpc::ChannelInterface> channel,
                                           ::LoadFeature2Request request, std::size_t budget_bytes) {
  return start_download(load_feature2_source(std::move(channel), request), budget_bytes);
}

kyr_helper::Result<ReceivedCollection> receive_collection(CollectionReceiver receiver) {
  if (!receiver.header.has_subgeometry_count()) {
    return kyr_helper::fail_message("Expected to receive subgeometry count");
  }
  auto rx = receiver.subgeometries->take();
  if (!rx) {
    return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::EmptyCollection{}});
  }
  const std::uint64_t count = receiver.header.subgeometry_count();
  ReceivedCollection out{std::move(receiver.collection), {}};
  out.parts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1024)));
  while (out.parts.size() < count) {
    auto part = rx->receive();
    if (!part) return kyr_helper::fail_message("Stream ended before we received all subparts");
    out.parts.push_back(std::move(*part));
  }
  return out;
}

kyr_helper::Result<std::pair<Header, kyr_geometry::BufferedGeometry>> load_feature_geometry(
    std::shared_ptr<grpc::ChannelInterface> channel, ::LoadFeature2Request request) {
  KYR_TRY(auto download, load_feature2(std::move(channel), std::move(request)));
  const bool profile = download.header.feature_type() == ::FeatureClassType_Profile;
  if (!download.receiver.header.has_subgeometry_count()) {
    return kyr_helper::fail_message("Expected to receive subgeometry count");
  }
  auto rx = download.receiver.subgeometries->take();
  if (!rx) {
    return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::EmptyCollection{}});
  }
  // Each part is rebuilt as soon as its header arrives, while the stream goes on: its data comes
  // before the next part's header.
  const std::uint64_t count = download.receiver.header.subgeometry_count();
  kyr_geometry::SubdividedGeometry whole;
  whole.common = std::move(download.receiver.collection);
  while (whole.parts.size() < count) {
    auto part = rx->receive();
    if (!part) return kyr_helper::fail_message("Stream ended before we received all subparts");
    KYR_TRY(auto g, buffer_geometry(std::move(*part)));
    whole.parts.push_back(std::move(g));
  }
  KYR_TRY_VOID(download.completion.wait());
  auto geometry = profile ? kyr_geometry::BufferedGeometry::profile(std::move(whole))
                          : kyr_geometry::BufferedGeometry::collection(std::move(whole));
  return std::pair<Header, kyr_geometry::BufferedGeometry>(std::move(download.header), std::move(geometry));
}

} // namespace kyr_network::receiving_geometry
