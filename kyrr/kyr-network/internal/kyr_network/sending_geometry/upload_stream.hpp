#pragma once
// The sending side of one upload request (`GeometrySender`): the property-id pool shared by all
// its collections, and the opening of one client-streaming call per collection. Each call runs
// on a thread of its own and drains a bounded channel of 200 messages; its handle (`StreamCall`)
// goes to the caller through a channel of capacity 1, which a `CallTaker` empties while the reader
// runs.
//
// A stream ends in one of two ways. When every sending handle is released after the collection's
// flush, the request stream is closed and the server's reply awaited. When the collection is
// abandoned (dropped without its flush, or its flush failed), the call is cancelled instead, so
// the server never takes a partial feature for a complete one. A caller's cancel token
// (`cancel_on`) abandons every stream of the request, open or still to come.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <functional>
#include <mutex>

#include <grpcpp/channel.h>

#include "kyr_helper/channel.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/sending_geometry/stream.hpp"
#include "kyr_network/sending_geometry/upload_headers.hpp"

namespace kyr_network::sending_geometry {

/// Messages queued per upload call.
inline constexpr std::size_t kUploadChannelCapacity = 200;
inline constexpr std::string_view kCouldSendToChannel = "Could send to channel";

/// The handle of one upload call running on its own thread (the call layer's upload call,
/// started with the collection's abandon switch).
template <typename Rep>
using StreamCall = kyr_network::UploadCall<Rep>;

/// The feature property ids of an upload request in declaration order, with one cursor shared
/// by every copy.
class PropertyIdPool {
public:
  PropertyIdPool() : PropertyIdPool(std::vector<std::optional<std::int64_t>>{}) {}
  explicit PropertyIdPool(std::vector<std::optional<std::int64_t>> ids)
      : ids_(std::make_shared<const std::vector<std::optional<std::int64_t>>>(std::move(ids))),
        cursor_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  /// The entry at the cursor, which advances by one (also past the end, which gives none).
  std::optional<std::int64_t> next() {
    const std::uint64_t at = cursor_->fetch_add(1, std::memory_order_relaxed);
    return at < ids_->size() ? (*ids_)[at] : std::nullopt;
  }
  std::uint64_t cursor() const { return cursor_->load(std::memory_order_relaxed); }

private:
  std::shared_ptr<const std::vector<std::optional<std::int64_t>>> ids_;
  std::shared_ptr<std::atomic<std::uint64_t>> cursor_;
};

/// One open stream: its first sending handle and the switch that abandons it.
template <UploadStreamKind S>
struct OpenStream {
  StreamSender<S> sink;
  std::stop_source abandon;
};

template <UploadStreamKind S>
class GeometrySender {
public:
  using Traits = UploadTraits<S>;
  using Params = typename Traits::Params;
  using Reply = typename Traits::Reply;
  using CallHandle = StreamCall<Reply>;

  /// `options`: the request headers every call of this upload carries.
  GeometrySender(std::shared_ptr<grpc::ChannelInterface> client, PropertyIdPool pool,
                 kyr_helper::Sender<CallHandle> calls, Params params, CallOptions options = {})
      : client_(std::move(client)), pool_(std::move(pool)), calls_(std::move(calls)),
        params_(std::move(params)), options_(std::move(options)) {
    options_.response_metadata = nullptr; // each call's own; never shared between threads
    options_.operation = Traits::operation(params_);
  }

  /// Every stream of this request is abandoned (its call cancelled, the reader's next push
  /// refused) once `cancel` is requested, also a stream opened after the request.
  void cancel_on(std::stop_token cancel) {
    {
      std::lock_guard lock(cancel_state_->mutex);
      cancel_ = std::move(cancel);
    }
    if (!cancel_.stop_possible()) return;
    auto state = cancel_state_;
    cancel_callback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        cancel_, std::function<void()>([state] {
          std::lock_guard l(state->mutex);
          state->cancelled = true;
          for (auto& s : state->streams) s.request_stop();
        }));
  }

  /// The next feature property id of the pool (see PropertyIdPool::next).
  std::optional<std::int64_t> next_property_id() { return pool_.next(); }
  PropertyIdPool& pool() noexcept { return pool_; }
  const Params& params() const noexcept { return params_; }

  /// Opens one stream: its channel, its call on a new thread, whose handle is put into the
  /// call-handle channel (waiting while that holds one). "Could send to channel" when nobody
  /// takes handles any more.
  kyr_helper::Result<OpenStream<S>> open_stream() {
    // Written messages come back to this (the producing) thread to be recycled and freed.
    auto [sink, receiver] = kyr_helper::channel<typename S::Envelope>(
        kUploadChannelCapacity, &recycle_upload_envelopes<typename S::Envelope>);
    std::stop_source abandon;
    {
      std::lock_guard lock(cancel_state_->mutex);
      if (cancel_state_->cancelled) return kyr_helper::fail_message("Upload canceled");
      if (cancel_.stop_possible()) cancel_state_->streams.push_back(abandon);
    }
    CallHandle call =
        CallHandle::start(client_, Traits::kPrepare, std::move(receiver), abandon, options_);
    auto handed = calls_.send(std::move(call));
    if (!handed) {
      abandon.request_stop();
      handed.error().context(std::string(kCouldSendToChannel));
      return std::unexpected(std::move(handed.error()));
    }
    return OpenStream<S>{std::move(sink), std::move(abandon)};
  }

private:
  std::shared_ptr<grpc::ChannelInterface> client_;
  PropertyIdPool pool_;
  kyr_helper::Sender<CallHandle> calls_;
  Params params_;
  CallOptions options_;
  // The abandon switches of the streams opened under a cancel token, shared with its callback.
  struct CancelState {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<std::stop_source> streams;
  };
  std::shared_ptr<CancelState> cancel_state_ = std::make_shared<CancelState>();
  std::stop_token cancel_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> cancel_callback_;
};

/// Takes the call handles of an upload request out of its call-handle channel as they arrive, on a
/// thread of its own: the channel holds one handle, so a reader that opens a second stream would
/// otherwise wait in `open_stream` until the reader itself had ended. Make it before the request's
/// sender, so that the sender (the last sending handle) is gone before the taker is joined.
template <typename CallHandle>
class CallTaker {
public:
  explicit CallTaker(kyr_helper::Receiver<CallHandle> calls)
      : thread_([this, calls = std::move(calls)](std::stop_token stop) mutable {
          while (auto call = calls.receive(stop)) taken_.push_back(std::move(*call));
        }) {}
  CallTaker(const CallTaker&) = delete; // its thread holds `this`
  CallTaker& operator=(const CallTaker&) = delete;

  /// Waits for the channel's end (every sending handle gone) and gives the handles in the order
  /// their streams were opened.
  std::vector<CallHandle> take() {
    if (thread_.joinable()) thread_.join();
    return std::move(taken_);
  }

private:
  std::vector<CallHandle> taken_; // the taker's alone until it is joined
  std::jthread thread_;           // last: it ends before taken_ goes
};

/// Awaits every call of an upload request (`producer`: how the reader ended, see
/// UploadCall::finish). The first failure among them, in opening order, is the outcome, else the
/// first call's reply. No call: none.
template <typename Reply>
std::optional<kyr_helper::Result<Reply>> finish_calls(std::vector<StreamCall<Reply>>& calls,
                                                      const kyr_helper::Status& producer) {
  std::optional<kyr_helper::Result<Reply>> outcome;
  for (auto& call : calls) {
    auto reply = call.finish(producer);
    if (!outcome || (*outcome && !reply)) outcome.emplace(std::move(reply));
  }
  return outcome;
}

/// A sender with the receiving end of its call handles, for callers that make both at once.
template <UploadStreamKind S>
struct UploadRequest {
  GeometrySender<S> sender;
  kyr_helper::Receiver<typename GeometrySender<S>::CallHandle> calls;
};

/// `options`: what every call of the upload carries (a client handle's per-request layer).
template <UploadStreamKind S>
UploadRequest<S> make_upload_request(std::shared_ptr<grpc::ChannelInterface> client,
                                     typename UploadTraits<S>::Params params,
                                     std::vector<std::optional<std::int64_t>> property_ids = {},
                                     CallOptions options = {}) {
  auto [tx, rx] = kyr_helper::channel<typename GeometrySender<S>::CallHandle>(1);
  return UploadRequest<S>{GeometrySender<S>(std::move(client), PropertyIdPool(std::move(property_ids)),
                                            std::move(tx), std::move(params), std::move(options)),
                          std::move(rx)};
}

} // namespace kyr_network::sending_geometry
