#pragma once
// The buffer messages of the geometry streams, built from runs of pushed elements and values.
// Every builder copies what it is given (or moves what it is handed as an rvalue) and sets the
// message's `id` to the geometry id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

/// One cell face of an s-grid's split face: the cell and the face of it (0 to 5).
struct CellFace {
  std::uint64_t cell_index = 0;
  std::uint8_t face_orientation = 0;
  friend bool operator==(const CellFace&, const CellFace&) = default;
};

/// One validity bit per value, packed least significant bit first; a set bit marks a missing
/// value. Bits past the last pushed one are always 0. Clearing keeps the reserved room.
class ValidityBits {
public:
  void reserve(std::size_t bits) { bytes_.reserve((bits + 7) / 8); }
  void push(bool missing) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (missing) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
    ++bits_;
  }
  /// `n` clear bits (present values) at once.
  void push_present(std::size_t n) {
    bits_ += n;
    bytes_.resize((bits_ + 7) / 8, 0);
  }
  std::size_t size() const noexcept { return bits_; }
  bool empty() const noexcept { return bits_ == 0; }
  /// The ceil(size / 8) bytes in use.
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  void clear() noexcept {
    bytes_.clear();
    bits_ = 0;
  }

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

/// Fill a cleared (fresh or reused) message with the elements, as `to_stream_message` builds it.
void fill_stream_message(::PointBuffer& m, std::span<const kyr_geometry::Point> items, const GeometryId& id);
void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Segment> items, const GeometryId& id);
void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Triangle> items, const GeometryId& id);
void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Tetrahedron> items,
                         const GeometryId& id);
/// The same for primitives of `per` vertices given as their indices one after the other.
void fill_stream_message(::PrimitiveBuffer& m, std::span<const std::uint64_t> indices, std::size_t per,
                         const GeometryId& id);

/// The wire bytes of the message `to_stream_message` builds of the same elements, written straight
/// from them into `out` (replacing what it held), byte for byte what protobuf serialises of that
/// message, without building the message's thousands of sub-messages.
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Point> items, const GeometryId& id);
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Segment> items, const GeometryId& id);
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Triangle> items, const GeometryId& id);
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Tetrahedron> items,
                           const GeometryId& id);
/// The same for primitives of `per` (2, 3 or 4) vertices given as their indices one after the other.
void encode_stream_message(std::string& out, std::span<const std::uint64_t> indices, std::size_t per,
                           const GeometryId& id);

::PointBuffer to_stream_message(std::span<const kyr_geometry::Point> items, const GeometryId& id);
::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Segment> items,
                                    const GeometryId& id);
::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Triangle> items,
                                    const GeometryId& id);
::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Tetrahedron> items,
                                    const GeometryId& id);
::SplitNodeBuffer to_stream_message(std::span<const kyr_geometry::FullSplitNode> items,
                                    const GeometryId& id);
/// Flag bytes with their kind (1 region flags, 2 node flags).
::FlagsBuffer to_stream_message(std::span<const std::uint8_t> items, const GeometryId& id,
                                std::uint8_t kind);
/// The cell faces of one split face, with its number.
::CellFaceBuffer to_stream_message(std::span<const CellFace> items, const GeometryId& id,
                                   std::uint64_t face_number);

/// Heights: the validity bits and the present heights as little-endian 64-bit floats.
::ElevationBuffer elevation_buffer_message(const ValidityBits& validity,
                                           std::span<const double> heights, const GeometryId& id);

/// Typed buffers of a property batch: the validity bits and the present values in push order.
/// The `property_number` of the result is 0; the caller sets it. Date-times arrive as
/// milliseconds since 1970-01-01T00:00:00 UTC.
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const std::int64_t> values, const GeometryId& id,
                                         std::int32_t tpe);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const double> values, const GeometryId& id);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const float> values, const GeometryId& id);
/// Bools, one byte 0 or 1 each.
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const std::uint8_t> values, const GeometryId& id);
/// Texts and lists are moved into the message.
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::string>&& values, const GeometryId& id);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<std::int64_t>>&& values,
                                         const GeometryId& id);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<double>>&& values,
                                         const GeometryId& id);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<float>>&& values,
                                         const GeometryId& id);
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<bool>>&& values,
                                         const GeometryId& id);

/// `tpe` of BinaryEncodedPropertyBuffer.
inline constexpr std::int32_t kBinaryInt64 = 0;
inline constexpr std::int32_t kBinaryFloat32 = 1;
inline constexpr std::int32_t kBinaryFloat64 = 2;

} // namespace kyr_network::sending_geometry
