#pragma once
// A request body that can be sent a second time. While the first attempt reads the body, the
// wrapper keeps every frame it hands out, up to a byte limit; a replaying clone, used by the
// second attempt, hands the kept frames out again and then reads on where the first attempt
// stopped. Once more than the limit has been read, the kept frames are dropped and a clone fails
// with RESOURCE_EXHAUSTED "Buffer contains too many items".
//
// Exactly one place holds the reading state at any time: the body that reads, or the shared slot
// where a released body leaves it for its clone. Attempts run one after the other.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/status.hpp"

namespace kyr_network {

inline constexpr std::string_view kReplayTarget = "kyr3_api::retry_helper";
inline constexpr std::string_view kReplayExhausted = "Buffer contains too many items";

/// `Frame` is cheap to copy (it shares its bytes, e.g. a shared pointer to a message).
template <typename Frame>
class ReplayBody {
public:
  /// The wrapped body: the next frame, nullopt at its end, or an error.
  using Source = std::function<kyr_helper::Result<std::optional<Frame>>()>;
  /// A frame's size in bytes as it counts against the limit.
  using SizeOf = std::function<std::uint64_t(const Frame&)>;

  /// Wraps `source`; refuses (nullopt) when the body is known to hold more than `max_bytes`
  /// (`min_size`). `empty`: the body is known to hold nothing.
  static std::optional<ReplayBody> wrap(Source source, std::uint64_t max_bytes, SizeOf size_of,
                                        bool empty = false, std::uint64_t min_size = 0) {
    KYR_TRACE(kReplayTarget, "wrap body.size_hint={} max_bytes={}", min_size, max_bytes);
    if (min_size > max_bytes) return std::nullopt;
    auto shared = std::make_shared<SharedReplayState>();
    shared->was_empty = empty;
    shared->size_of = std::move(size_of);
    BufferedBodyState state;
    state.rest = std::move(source);
    state.max_bytes_remaining =
        max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
    return ReplayBody(std::move(shared), std::move(state));
  }

  /// A body that replays what this one (or whoever reads the stream) kept, then reads on.
  ReplayBody replay_clone() const { return ReplayBody(shared_); }

  ReplayBody(ReplayBody&& other) noexcept
      : state_(std::move(other.state_)), shared_(std::move(other.shared_)),
        replay_pos_(other.replay_pos_), replay_(other.replay_) {
    other.state_.reset();
  }
  ReplayBody& operator=(ReplayBody&& other) noexcept {
    if (this != &other) {
      put_back();
      state_ = std::move(other.state_);
      other.state_.reset();
      shared_ = std::move(other.shared_);
      replay_pos_ = other.replay_pos_;
      replay_ = other.replay_;
    }
    return *this;
  }
  ReplayBody(const ReplayBody&) = delete;
  ReplayBody& operator=(const ReplayBody&) = delete;
  ~ReplayBody() { put_back(); }

  /// The next frame, nullopt at the end of the body, or an error.
  kyr_helper::Result<std::optional<Frame>> next() {
    if (!state_) {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->slot) kyr_helper::panic("replayed body read while another body holds its state");
      state_ = std::move(shared_->slot);
      shared_->slot.reset();
    }
    BufferedBodyState& s = *state_;
    KYR_TRACE(kReplayTarget, "ReplayBody::poll_data replay={} body.is_completed={} body.max_bytes_remaining={}",
              replay_, s.is_completed, s.max_bytes_remaining);
    if (replay_) {
      KYR_TRACE(kReplayTarget, "Replay");
      if (replay_pos_ < s.buf.size()) {
        KYR_TRACE(kReplayTarget, "Replaying body");
        return std::optional<Frame>(s.buf[replay_pos_++]);
      }
      if (s.max_bytes_remaining == 0) {
        KYR_TRACE(kReplayTarget, "Cannot replay buffered body, maximum buffer length reached");
        return fail_status(StatusCode::ResourceExhausted,
                                        std::string(kReplayExhausted));
      }
      KYR_TRACE(kReplayTarget, "Fetch other parts");
      replay_ = false;
    }
    if (s.is_completed) {
      KYR_TRACE(kReplayTarget, "Complete");
      return std::optional<Frame>{};
    }
    if (!s.rest) {
      KYR_TRACE(kReplayTarget, "State.rest is none");
      return std::optional<Frame>{};
    }
    KYR_TRACE(kReplayTarget, "Polling initial frame");
    auto frame = s.rest();
    if (!frame) return std::unexpected(std::move(frame).error());
    if (!*frame) {
      KYR_TRACE(kReplayTarget, "Initial frame completed");
      s.is_completed = true;
      return std::optional<Frame>{};
    }
    // Past the limit nothing is kept any more: the frame's size is not needed.
    if (s.max_bytes_remaining == 0) return frame;
    const std::uint64_t size = shared_->size_of(**frame);
    const std::uint64_t remaining = s.max_bytes_remaining;
    s.max_bytes_remaining = size >= remaining ? 0 : remaining - size;
    if (remaining > size) {
      s.buf.push_back(**frame);
    } else if (!s.buf.empty()) {
      KYR_TRACE(kReplayTarget, "Buffered maximum capacity, discarding buffer buf.size={}", s.buf.size());
      s.buf.clear();
      s.buf.shrink_to_fit();
    }
    return frame;
  }

  /// Whether a replaying clone can still send everything read so far: false once more than the
  /// limit has been read (the clone would fail with kReplayExhausted).
  bool replayable() const {
    if (state_) return state_->max_bytes_remaining > 0;
    std::lock_guard lock(shared_->mutex);
    return !shared_->slot || shared_->slot->max_bytes_remaining > 0;
  }

  /// Whether the body is known to be at its end without reading.
  bool is_end_stream() const {
    if (shared_->was_empty) return true;
    return !replay_ && state_ && state_->is_completed;
  }

private:
  struct BufferedBodyState {
    Source rest;
    std::vector<Frame> buf;
    std::uint64_t max_bytes_remaining = 0;
    bool is_completed = false;
  };
  struct SharedReplayState {
    std::mutex mutex;
    std::optional<BufferedBodyState> slot;
    bool was_empty = false;
    SizeOf size_of;
  };

  ReplayBody(std::shared_ptr<SharedReplayState> shared, BufferedBodyState state)
      : state_(std::move(state)), shared_(std::move(shared)) {}
  explicit ReplayBody(std::shared_ptr<SharedReplayState> shared)
      : shared_(std::move(shared)), replay_pos_(0), replay_(true) {}

  void put_back() noexcept {
    if (!state_ || !shared_) return;
    if (shared_.use_count() > 1) {
      KYR_DEBUG(kReplayTarget, "Put back the body");
      std::lock_guard lock(shared_->mutex);
      shared_->slot = std::move(state_);
    }
    state_.reset();
  }

  std::optional<BufferedBodyState> state_;
  std::shared_ptr<SharedReplayState> shared_;
  std::size_t replay_pos_ = 0;
  bool replay_ = false;
};

} // namespace kyr_network
