#pragma once
// Element buffers: the points, primitives, flag bytes, split nodes and cell faces of one geometry
// on their way into the upload channel, 4096 elements per message.
//
// A push (`push_element`) stores the element and returns its index (its position among all
// elements pushed into the buffer). The push that brings the buffer to 4096 elements builds the message and sends it
// into the channel before it returns, waiting while the channel is full; the buffer then starts
// over, empty, with the index running on. `flush` sends what is left as one shorter message
// (nothing when the buffer is empty) and releases the buffer's sending handle.
//
// The hull stream has no message for flags, split nodes and cell faces: a push of one into a
// hull-stream buffer fails at once and stores nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/unknown_field_set.h>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/sending_geometry/errors.hpp"
#include "kyr_network/sending_geometry/messages.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

/// Elements per full-buffer message.
inline constexpr std::size_t kElementsPerMessage = 4096;

/// Flag kinds of `FlagsBuffer`.
inline constexpr std::uint8_t kRegionFlagKind = 1;
inline constexpr std::uint8_t kNodeFlagKind = 2;

/// What the hull stream refuses of an element type (nothing for points and primitives).
template <typename E>
constexpr std::optional<HullRefusal> hull_refusal() {
  if constexpr (std::is_same_v<E, std::uint8_t>) return HullRefusal::RegionFlags;
  else if constexpr (std::is_same_v<E, kyr_geometry::FullSplitNode>) return HullRefusal::SplitNodes;
  else if constexpr (std::is_same_v<E, CellFace>) return HullRefusal::CellFaces;
  else return std::nullopt;
}

template <typename E>
concept BufferElement =
    std::is_same_v<E, kyr_geometry::Point> || std::is_same_v<E, kyr_geometry::Segment> ||
    std::is_same_v<E, kyr_geometry::Triangle> || std::is_same_v<E, kyr_geometry::Tetrahedron> ||
    std::is_same_v<E, std::uint8_t> || std::is_same_v<E, kyr_geometry::FullSplitNode> ||
    std::is_same_v<E, CellFace>;

template <typename E>
inline constexpr bool kIsPrimitive = std::is_same_v<E, kyr_geometry::Segment> ||
                                     std::is_same_v<E, kyr_geometry::Triangle> ||
                                     std::is_same_v<E, kyr_geometry::Tetrahedron>;
/// The elements whose messages are filled from runs (see ElementBuffer::push_all).
template <typename E>
inline constexpr bool kIsRunElement = std::is_same_v<E, kyr_geometry::Point> || kIsPrimitive<E>;

template <UploadStreamKind S, BufferElement E>
class ElementBuffer {
public:
  using Element = E;
  /// Whether the stream has no message for this element type.
  static constexpr bool kRefused = S::kIsHull && hull_refusal<E>().has_value();

  /// A buffer with its own sending handle, the geometry's id and the flag kind (flags only). It
  /// takes no room until elements come: a collection keeps every part's buffers until its end,
  /// so a part of a few elements must not hold a message's worth of room.
  ElementBuffer(StreamSender<S> sender, const GeometryId& geometry_id, std::uint8_t kind = 0)
      : sender_(std::move(sender)), geometry_id_(geometry_id), kind_(kind) {}

  /// Stores one element and returns its index; the 4096th element of a message sends it
  /// (`number` is the face number carried by cell-face messages). A failed send keeps the
  /// channel's cause with the text "send failed because receiver is gone".
  kyr_helper::Result<std::uint64_t> push_element(const E& element, std::uint64_t number = 0) {
    if constexpr (kRefused) {
      return fail_upload(UploadBufferError{upload_buffer_error::NotOnHullStream{*hull_refusal<E>()}});
    } else {
      if (!sender_.valid()) [[unlikely]]
        return fail_upload(UploadBufferError{upload_buffer_error::BufferFlushed{}});
      const std::uint64_t index = next_index_++;
      items_.push_back(element);
      if (items_.size() < kElementsPerMessage) [[likely]]
        return index;
      KYR_TRY_VOID(send_items(number, kReceiverGone));
      return index;
    }
  }

  /// `push_element` for the buffers whose messages carry a number (the cell faces of split face
  /// `number`): a full buffer is sent here with that number.
  kyr_helper::Result<std::uint64_t> push_element_async(const E& element, std::uint64_t number) {
    return push_element(element, number);
  }

  /// Stores consecutive elements as `push_element` takes them one by one: each message they fill goes out
  /// at once, and a whole message's worth that meets an empty buffer is encoded straight from
  /// `elements`. The first failed send ends the call (the elements of its message counted).
  kyr_helper::Status push_all(std::span<const E> elements)
    requires(kIsRunElement<E>)
  {
    return push_run(elements.size(), [&](std::size_t at, std::size_t count) { return elements.subspan(at, count); },
                    [&](std::size_t at, std::size_t count) {
                      items_.insert(items_.end(), elements.begin() + static_cast<std::ptrdiff_t>(at),
                                    elements.begin() + static_cast<std::ptrdiff_t>(at + count));
                    });
  }

  /// `push_all` of primitives given as their vertex indices one after the other (a whole number
  /// of primitives).
  kyr_helper::Status push_indices(std::span<const std::uint64_t> indices)
    requires(kIsPrimitive<E>)
  {
    constexpr std::size_t kWidth = std::tuple_size_v<decltype(E::vertices)>;
    return push_run(
        indices.size() / kWidth,
        [&](std::size_t at, std::size_t count) { return indices.subspan(at * kWidth, count * kWidth); },
        [&](std::size_t at, std::size_t count) {
          const std::uint64_t* v = indices.data() + at * kWidth;
          for (std::size_t i = 0; i < count; ++i, v += kWidth) {
            E& e = items_.emplace_back();
            std::copy(v, v + kWidth, e.vertices.begin());
          }
        });
  }

  /// Sends the remaining elements as one message (none when empty) and releases the buffer.
  kyr_helper::Status flush() {
    kyr_helper::tracing::Span span("kyr_network::sending_geometry::buffer::buffer", "flush");
    return finish(0, kFailedToSendToChannel);
  }

  /// `flush` for buffers whose messages carry a number (the cell faces of one split face).
  kyr_helper::Status flush_numbered(std::uint64_t number) {
    return finish(number, kFailedToSendToBuffer);
  }

  std::uint64_t next_index() const noexcept { return next_index_; }
  /// Elements stored since the last message.
  std::size_t pending() const noexcept { return items_.size(); }
  std::size_t capacity() const noexcept { return items_.capacity(); }
  std::uint8_t kind() const noexcept { return kind_; }
  const GeometryId& geometry_id() const noexcept { return geometry_id_; }
  /// False once flushed.
  bool is_open() const noexcept { return sender_.valid(); }

private:
  auto build(std::uint64_t number) const {
    std::span<const E> items(items_);
    if constexpr (std::is_same_v<E, std::uint8_t>) return to_stream_message(items, geometry_id_, kind_);
    else if constexpr (std::is_same_v<E, CellFace>) return to_stream_message(items, geometry_id_, number);
    else return to_stream_message(items, geometry_id_);
  }

  kyr_helper::Status send_items(std::uint64_t number, std::string_view step) {
    if constexpr (kRefused) {
      return {}; // never reached: refused elements are never stored
    } else if constexpr (kIsRunElement<E>) {
      auto sent = send_envelope(sender_, encoded(std::span<const E>(items_)), step);
      items_.clear();
      return sent;
    } else {
      auto message = build(number);
      items_.clear(); // keeps the capacity for the next message
      return send_message<S>(sender_, std::move(message), step);
    }
  }

  /// The envelope of one message of points or primitives straight from `items` (elements, or
  /// primitives' vertex indices one after the other) in its encoded form (see encoded_envelope),
  /// byte for byte the same buffer set as a message, without its sub-message per element.
  template <typename Items>
  typename S::Envelope encoded(Items items) const {
    using Envelope = typename S::Envelope;
    constexpr int kField = std::is_same_v<E, kyr_geometry::Point> ? Envelope::kPointBufferFieldNumber
                                                                  : Envelope::kPrimitiveBufferFieldNumber;
    return encoded_envelope<Envelope>(kField, [&](std::string& bytes) {
      if constexpr (std::is_same_v<Items, std::span<const std::uint64_t>>)
        encode_stream_message(bytes, items, std::tuple_size_v<decltype(E::vertices)>, geometry_id_);
      else
        encode_stream_message(bytes, items, geometry_id_);
    });
  }

  /// `count` elements of a run: `slice(at, n)` gives n of them from `at` on as a message takes
  /// them, `append(at, n)` stores them in the buffer.
  template <typename Slice, typename Append>
  kyr_helper::Status push_run(std::size_t count, Slice&& slice, Append&& append) {
    if (count == 0) return {};
    if (!sender_.valid()) [[unlikely]]
      return fail_upload(UploadBufferError{upload_buffer_error::BufferFlushed{}});
    std::size_t at = 0;
    while (at < count) {
      if (items_.empty() && count - at >= kElementsPerMessage) {
        next_index_ += kElementsPerMessage;
        at += kElementsPerMessage;
        KYR_TRY_VOID(send_envelope(sender_, encoded(slice(at - kElementsPerMessage, kElementsPerMessage)),
                                   kReceiverGone));
        continue;
      }
      const std::size_t take = std::min(kElementsPerMessage - items_.size(), count - at);
      append(at, take);
      next_index_ += take;
      at += take;
      if (items_.size() == kElementsPerMessage) KYR_TRY_VOID(send_items(0, kReceiverGone));
    }
    return {};
  }

  kyr_helper::Status finish(std::uint64_t number, std::string_view step) {
    kyr_helper::Status sent;
    if (!items_.empty()) sent = send_items(number, step);
    std::vector<E>().swap(items_);
    sender_.release();
    return sent;
  }

  std::vector<E> items_;
  StreamSender<S> sender_;
  GeometryId geometry_id_;
  std::uint64_t next_index_ = 0;
  std::uint8_t kind_ = 0;
};

} // namespace kyr_network::sending_geometry
