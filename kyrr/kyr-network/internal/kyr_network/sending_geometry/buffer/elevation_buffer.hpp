#pragma once
// The heights of an elevation grid: one optional 64-bit float per node, 512 per ElevationBuffer
// message (missing heights count toward the 512).
//
// The grid sender keeps its buffer in an `ElevationSlot`: none (the grid has no heights; pushes
// do nothing and yield 0), requested (the grid has heights, the buffer is made when the grid
// sender is opened) or open. The hull stream has no elevation message: a push into an open
// hull-stream slot fails at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_network/sending_geometry/errors.hpp"
#include "kyr_network/sending_geometry/messages.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

/// Heights per message.
inline constexpr std::size_t kHeightsPerMessage = 512;

template <UploadStreamKind S>
class ElevationSendBuffer {
public:
  ElevationSendBuffer(StreamSender<S> sender, const GeometryId& geometry_id)
      : sender_(std::move(sender)), geometry_id_(geometry_id) {
    values_.reserve(kHeightsPerMessage);
    validity_.reserve(kHeightsPerMessage);
  }

  /// Stores one optional height and returns its index; the 512th height of a message sends it.
  kyr_helper::Result<std::uint64_t> push(std::optional<double> height) {
    if constexpr (S::kIsHull) {
      return fail_upload(
          UploadBufferError{upload_buffer_error::NotOnHullStream{HullRefusal::Elevations}});
    } else {
      const std::uint64_t index = next_index_++;
      validity_.push(!height.has_value());
      if (height) values_.push_back(*height);
      if (validity_.size() < kHeightsPerMessage) return index;
      KYR_TRY_VOID(send(kReceiverGone));
      return index;
    }
  }

  /// Sends the heights pushed since the last message (nothing when there are none) and releases
  /// the sending handle.
  kyr_helper::Status flush() {
    kyr_helper::Status sent;
    if (!validity_.empty()) sent = send(kFailedToSendToChannel);
    sender_.release();
    return sent;
  }

  std::uint64_t next_index() const noexcept { return next_index_; }
  std::size_t pending() const noexcept { return validity_.size(); }
  const GeometryId& geometry_id() const noexcept { return geometry_id_; }

private:
  kyr_helper::Status send(std::string_view step) {
    if constexpr (S::kIsHull) {
      return {}; // never reached: pushes into hull-stream buffers store nothing
    } else {
      ::ElevationBuffer message = elevation_buffer_message(validity_, values_, geometry_id_);
      values_.clear();
      validity_.clear();
      return send_message<S>(sender_, std::move(message), step);
    }
  }

  std::vector<double> values_;
  ValidityBits validity_;
  StreamSender<S> sender_;
  GeometryId geometry_id_;
  std::uint64_t next_index_ = 0;
};

template <UploadStreamKind S>
class ElevationSlot {
public:
  enum class State : std::uint8_t { None, Requested, Open };

  static ElevationSlot none() { return ElevationSlot(false); }
  static ElevationSlot requested() { return ElevationSlot(true); }

  State state() const noexcept {
    return buffer_ ? State::Open : requested_ ? State::Requested : State::None;
  }
  const ElevationSendBuffer<S>* buffer() const noexcept { return buffer_ ? &*buffer_ : nullptr; }

  /// Makes the buffer of a requested slot. A slot that is open already is not reopened: that
  /// fails with ElevationSlotOpen and keeps its buffer. A slot that is none stays none.
  kyr_helper::Status open(StreamSender<S> sender, const GeometryId& geometry_id) {
    if (buffer_) return fail_upload(UploadBufferError{upload_buffer_error::ElevationSlotOpen{}});
    if (requested_) buffer_.emplace(std::move(sender), geometry_id);
    return {};
  }

  /// Pushes one optional height (push_elevation); yields 0 and keeps nothing unless open.
  kyr_helper::Result<std::uint64_t> push(std::optional<double> height) {
    if (!buffer_) return 0;
    return buffer_->push(height);
  }

  /// Sends the heights still held and removes the buffer (flush_elevations).
  kyr_helper::Status flush() {
    if (!buffer_) return {};
    ElevationSendBuffer<S> taken = std::move(*buffer_);
    buffer_.reset();
    requested_ = false;
    return taken.flush();
  }

private:
  explicit ElevationSlot(bool requested) : requested_(requested) {}

  std::optional<ElevationSendBuffer<S>> buffer_;
  bool requested_ = false;
};

} // namespace kyr_network::sending_geometry
