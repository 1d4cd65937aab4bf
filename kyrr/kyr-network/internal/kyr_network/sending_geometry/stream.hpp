#pragma once
// The three upload streams and what the buffers need of them.
//
// Every buffer is a template over its stream: `CreateStream` (create_feature2), `UpdateStream`
// (update_feature2) or `HullStream` (upload_hull_for_latest_geometry). The stream fixes the
// envelope message that the channel carries and the header message of a geometry; the hull
// stream carries points, primitives and footers only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/channel.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/geometry_upload.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/sending_geometry/errors.hpp"

namespace kyr_network::sending_geometry {

/// The 16 bytes of a geometry's version-4 UUID, in standard order.
using GeometryId = std::array<std::uint8_t, 16>;

/// A fresh random version-4 UUID (RFC 4122) from the operating system's random source.
GeometryId new_geometry_id();

/// The largest message the server accepts (gRPC's default receive limit).
inline constexpr std::size_t kMaxUploadMessageBytes = 4 * 1024 * 1024;

struct CreateStream {
  using Envelope = ::CreateFeatureStream;
  using Header = ::CreateHeader;
  static constexpr bool kIsHull = false;
};
struct UpdateStream {
  using Envelope = ::UpdateFeatureStream;
  using Header = ::UpdateHeader;
  static constexpr bool kIsHull = false;
};
struct HullStream {
  using Envelope = ::UploadHullStream;
  using Header = ::HullHeader;
  static constexpr bool kIsHull = true;
};

/// A sending handle of a stream's bounded channel.
template <UploadStreamKind S>
using StreamSender = kyr_helper::Sender<typename S::Envelope>;

/// The 16 bytes of an id as a bytes field.
inline void set_id(std::string* field, const GeometryId& id) {
  field->assign(reinterpret_cast<const char*>(id.data()), id.size());
}

namespace detail {
// Puts one message into a stream's envelope as the member of its type. Only the messages the
// stream has are ever put (the buffers refuse the others before anything is stored).
template <typename Env>
void put(Env& e, ::PointBuffer&& m) { *e.mutable_point_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::PrimitiveBuffer&& m) { *e.mutable_primitive_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::UploadFooter&& m) { *e.mutable_footer() = std::move(m); }
template <typename Env>
void put(Env& e, ::PropertyBuffer&& m) { *e.mutable_property_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::FlagsBuffer&& m) { *e.mutable_flags_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::ElevationBuffer&& m) { *e.mutable_elevation_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::SplitNodeBuffer&& m) { *e.mutable_split_node_buffer() = std::move(m); }
template <typename Env>
void put(Env& e, ::CellFaceBuffer&& m) { *e.mutable_cell_face_buffer() = std::move(m); }
template <typename Env, typename H>
  requires std::is_same_v<H, ::CreateHeader> || std::is_same_v<H, ::UpdateHeader> ||
           std::is_same_v<H, ::HullHeader>
void put(Env& e, H&& m) { *e.mutable_header() = std::move(m); }
} // namespace detail

/// An envelope that carries its member `field` as the member's encoded bytes: an unparsed field
/// of the envelope's own number, which serialises byte for byte as the member set as a message.
/// The call thread then writes a few contiguous bytes instead of walking a message of many small
/// parts (and the producer, which made them, frees them). `encode(out)` writes the bytes into a
/// string with the room of a reused one (see EncodedBytesPool).
template <typename Envelope, typename Encode>
Envelope encoded_envelope(int field, Encode&& encode) {
  Envelope e;
  std::string* bytes = e.GetReflection()->MutableUnknownFields(&e)->AddLengthDelimited(field);
  *bytes = EncodedBytesPool::instance().take();
  encode(*bytes);
  return e;
}

/// Wraps a message into the stream's envelope.
template <UploadStreamKind S, typename M>
typename S::Envelope envelope(M&& message) {
  typename S::Envelope e;
  detail::put(e, std::forward<M>(message));
  return e;
}

/// Sends an envelope, waiting while the channel is full. A failed send keeps the channel's cause
/// and gets `step` as its text when that differs from the cause's own.
template <typename Envelope>
kyr_helper::Status send_envelope(kyr_helper::Sender<Envelope>& sender, Envelope&& e,
                                 std::string_view step) {
  auto sent = sender.send(std::move(e));
  if (!sent && sent.error().cause_message() != step) sent.error().context(std::string(step));
  return sent;
}

/// Wraps and sends one message.
template <UploadStreamKind S, typename M>
kyr_helper::Status send_message(StreamSender<S>& sender, M&& message, std::string_view step) {
  return send_envelope(sender, envelope<S>(std::forward<M>(message)), step);
}

/// The encoding of the footer of a geometry: UploadFooter's one field, the 16 bytes of its id.
inline void encode_footer(std::string& out, const GeometryId& id) {
  static_assert(::UploadFooter::kIdFieldNumber == 1);
  constexpr char kIdField[] = {0x0A, static_cast<char>(std::tuple_size_v<GeometryId>)};
  out.assign(kIdField, sizeof kIdField);
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
}

/// Sends the footer that closes a geometry.
template <UploadStreamKind S>
kyr_helper::Status send_footer(StreamSender<S>& sender, const GeometryId& id) {
  using Envelope = typename S::Envelope;
  return send_envelope(sender,
                       encoded_envelope<Envelope>(Envelope::kFooterFieldNumber,
                                                  [&](std::string& out) { encode_footer(out, id); }),
                       kFailedToSendToChannel);
}

} // namespace kyr_network::sending_geometry
