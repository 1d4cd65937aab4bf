/*
 * Converts spans of points, primitives, split nodes, flags, cell faces, elevations and property
 * values into upload messages, each stamped with the geometry's id. Points and primitives have two
 * routes to the same wire content: the fill functions build protobuf objects, while the encode
 * functions write the serialized bytes straight into a string. A change to one route must be
 * matched in the other. Property and elevation messages also carry a missing mask beside their
 * values.
 */
#include "kyr_network/sending_geometry/messages.hpp"

#include <bit>
#include <cstring>

#include "kyr_helper/error.hpp"

namespace kyr_network::sending_geometry {

static_assert(std::endian::native == std::endian::little,
              "binary property buffers copy values as little-endian bytes");

namespace {
/// `count` primitives of N vertices each; `vertices(i)` points to the N indices of primitive i.
template <std::size_t N, typename Vertices>
void fill_primitives_of(::PrimitiveBuffer& m, std::size_t count, Vertices&& vertices, const GeometryId& id) {
  auto* out = m.mutable_primitives();
  // Protobuf counts elements in int, so count must fit one.
  out->Reserve(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t* v = vertices(i);
    auto* indices = out->Add()->mutable_indices();
    indices->Reserve(static_cast<int>(N));
    // AddAlreadyReserved does not grow the field; the Reserve for N entries just before is what
    // makes room for these writes.
    for (std::size_t k = 0; k < N; ++k) indices->AddAlreadyReserved(v[k]);
  }
  set_id(m.mutable_id(), id);
}

template <std::size_t N, typename P>
void fill_primitives(::PrimitiveBuffer& m, std::span<const P> items, const GeometryId& id) {
  // The pointer leads into the caller's items, so nothing is copied before the indices reach the
  // message. P must hold at least N vertices.
  fill_primitives_of<N>(m, items.size(), [&](std::size_t i) { return items[i].vertices.data(); }, id);
}

// Takes a flat index list, N entries per primitive. The division rounds down: 7 indices with N = 3
// give 2 triangles, from entries 0 to 5, and the last index is not sent.
template <std::size_t N>
void fill_primitive_indices(::PrimitiveBuffer& m, std::span<const std::uint64_t> indices, const GeometryId& id) {
  fill_primitives_of<N>(m, indices.size() / N, [&](std::size_t i) { return indices.data() + N * i; }, id);
}

template <std::size_t N, typename P>
::PrimitiveBuffer primitives(std::span<const P> items, const GeometryId& id) {
  ::PrimitiveBuffer m;
  fill_primitives<N>(m, items, id);
  return m;
}

// Hand-written protobuf encoding of the point and primitive buffers. Field order, tags and
// lengths are protobuf's own: a buffer's elements (field 1) come before its id (field 2); a point
// leaves out each coordinate whose bits are all zero (proto3 writes +0.0 as absent, but -0.0);
// a primitive's indices are one packed field. Lengths of points and primitives fit one byte.
constexpr char kElementsTag = 0x0A; // field 1, length-delimited
constexpr char kIdTag = 0x12;       // field 2, length-delimited

// Writes seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// becomes 0xAC 0x02, and 0 still takes one byte. A 64-bit value needs at most 10 bytes, the figure
// the size bounds below count on.
inline char* put_varint(char* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Takes 2 + id.size() bytes, the term that both buffer bounds add. The length is written as a
// single byte, which holds for ids shorter than 128 bytes.
inline char* put_id(char* p, const GeometryId& id) {
  *p++ = kIdTag;
  *p++ = static_cast<char>(id.size());
  std::memcpy(p, id.data(), id.size());
  return p + id.size();
}

// Returns p unmoved for a coordinate that is left out, otherwise 9 bytes on. The value goes out in
// memory order, which matches the wire only on little-endian machines, as asserted at the top.
inline char* put_coordinate(char* p, char tag, std::uint64_t bits) {
  if (bits == 0) return p;
  *p = tag;
  std::memcpy(p + 1, &bits, 8);
  return p + 9;
}

// The bytes `encode` writes into `out`, at most `bound` of them.
template <typename Encode>
void encode_into(std::string& out, std::size_t bound, Encode&& encode) {
  // The string gets room for bound bytes without being zeroed first, and is then cut to the length
  // the lambda returns. Earlier contents of out are replaced. Encode must never write past bound,
  // so each caller computes the worst case.
  out.resize_and_overwrite(bound, [&](char* begin, std::size_t) {
    return static_cast<std::size_t>(encode(begin) - begin);
  });
}

// `count` primitives of N vertices each; `vertices(i)` points to the N indices of primitive i.
template <std::size_t N, typename Vertices>
void encode_primitives_of(std::string& out, std::size_t count, Vertices&& vertices, const GeometryId& id) {
  // Tag and length of the primitive, tag and length of its packed indices, at most 10 bytes each.
  constexpr std::size_t kMostPerPrimitive = 4 + 10 * N;
  // The largest N used here is 4, which gives 42. Above 127 a length would need a second byte, and
  // the four-byte head reserved below would be too short.
  static_assert(10 * N + 2 < 128, "a primitive's lengths take one byte each");
  encode_into(out, count * kMostPerPrimitive + 2 + id.size(), [&](char* p) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t* v = vertices(i);
      char* head = p;
      // The lengths are known only once the indices are written, so four bytes are left free for
      // the head and filled in afterwards.
      p += 4;
      for (std::size_t k = 0; k < N; ++k) p = put_varint(p, v[k]);
      // A triangle with indices 1, 300 and 5 packs into 1 + 2 + 1 = 4 bytes. The inner length is
      // then 4, and the outer one 6, as it also covers the inner tag and length. Both tags are the
      // same because the primitives and their indices are each field 1 of their message.
      const auto packed = static_cast<std::size_t>(p - head - 4);
      head[0] = kElementsTag;
      head[1] = static_cast<char>(packed + 2);
      head[2] = kElementsTag;
      head[3] = static_cast<char>(packed);
    }
    return put_id(p, id);
  });
}

template <std::size_t N, typename P>
void encode_primitives(std::string& out, std::span<const P> items, const GeometryId& id) {
  encode_primitives_of<N>(out, items.size(), [&](std::size_t i) { return items[i].vertices.data(); }, id);
}

template <typename T>
void copy_bytes(std::string* out, std::span<const T> values) {
  out->resize(values.size_bytes());
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(out->data(), values.data(), values.size_bytes());
}

// Works for any buffer message with these two fields. Length and bytes are taken from the same
// validity object, so they describe the same entries.
template <typename B>
void set_missing(B* buffer, const ValidityBits& validity) {
  buffer->set_missing_length(validity.size());
  const auto bytes = validity.bytes();
  buffer->mutable_missing()->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Sends the values as one block of raw memory, so the receiver needs tpe to know how to read it.
template <typename T>
::PropertyBuffer binary(const ValidityBits& validity, std::span<const T> values,
                        const GeometryId& id, std::int32_t tpe) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_binary_encoded_buffer();
  set_missing(b, validity);
  copy_bytes(b->mutable_data(), values);
  // Counts values, not bytes: three doubles give a length of 3 and 24 bytes of data.
  b->set_data_length(values.size());
  b->set_tpe(tpe);
  return m;
}

// Adds one entry per list, even for an empty one, so that the positions of the lists are kept. The
// numbers are copied, and the caller's vector is then emptied.
template <typename ListBuffer, typename T>
void fill_lists(ListBuffer* b, std::vector<std::vector<T>>&& values) {
  for (auto& list : values) {
    auto* vec = b->Add()->mutable_vec();
    vec->Reserve(static_cast<int>(list.size()));
    // Taken by value because std::vector<bool> yields temporary proxies, which a plain auto& could
    // not bind to.
    for (auto v : list) vec->AddAlreadyReserved(v);
  }
  values.clear();
}
} // namespace

// Points are appended and m is not cleared, so a reused message must come in empty or its old
// points are sent again.
void fill_stream_message(::PointBuffer& m, std::span<const kyr_geometry::Point> items, const GeometryId& id) {
  auto* out = m.mutable_points();
  out->Reserve(static_cast<int>(items.size()));
  for (const auto& p : items) {
    auto* q = out->Add();
    q->set_x(p.x);
    q->set_y(p.y);
    q->set_z(p.z);
  }
  set_id(m.mutable_id(), id);
}

void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Segment> items, const GeometryId& id) {
  fill_primitives<2>(m, items, id);
}
void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Triangle> items, const GeometryId& id) {
  fill_primitives<3>(m, items, id);
}
void fill_stream_message(::PrimitiveBuffer& m, std::span<const kyr_geometry::Tetrahedron> items,
                         const GeometryId& id) {
  fill_primitives<4>(m, items, id);
}

// N is a template argument, so the run-time per has to be mapped to one of three instantiations.
// Any other value panics before m is touched.
void fill_stream_message(::PrimitiveBuffer& m, std::span<const std::uint64_t> indices, std::size_t per,
                         const GeometryId& id) {
  switch (per) {
  case 2: fill_primitive_indices<2>(m, indices, id); return;
  case 3: fill_primitive_indices<3>(m, indices, id); return;
  case 4: fill_primitive_indices<4>(m, indices, id); return;
  default: kyr_helper::panic("a primitive has 2, 3 or 4 vertices");
  }
}

void encode_stream_message(std::string& out, std::span<const kyr_geometry::Point> items, const GeometryId& id) {
  // Tag and length of the point, then three coordinates of a tag and 8 bytes each.
  encode_into(out, items.size() * 29 + 2 + id.size(), [&](char* p) {
    for (const auto& point : items) {
      std::uint64_t bits[3];
      std::memcpy(&bits[0], &point.x, 8);
      std::memcpy(&bits[1], &point.y, 8);
      std::memcpy(&bits[2], &point.z, 8);
      // The test is on bits, not on values: -0.0 equals 0.0 but has its sign bit set and must be
      // written.
      if (bits[0] != 0 && bits[1] != 0 && bits[2] != 0) [[likely]] {
        // All three coordinates: 29 bytes of a fixed layout.
        // The point's tag, its length and x's tag in one store (its fourth byte is then
        // overwritten by the first of x): measurably faster than three byte stores.
        constexpr std::uint32_t kLead = static_cast<std::uint8_t>(kElementsTag) | (27u << 8) | (0x09u << 16);
        std::memcpy(p, &kLead, 4);
        // Has to follow the four-byte store, whose last byte lies where x begins. x then fills
        // bytes 3 to 10, y 12 to 19 and z 21 to 28, with the tags of y and z at 11 and 20.
        std::memcpy(p + 3, &bits[0], 8);
        p[11] = 0x11;
        std::memcpy(p + 12, &bits[1], 8);
        p[20] = 0x19;
        std::memcpy(p + 21, &bits[2], 8);
        p += 29;
        continue;
      }
      p[0] = kElementsTag;
      // Nine bytes for each coordinate present: (1, 0, 2) has length 18 and takes 20 bytes in all.
      // A point at the origin is still written, as a tag and a length of 0, so later points keep
      // their index.
      p[1] = static_cast<char>(9 * ((bits[0] != 0) + (bits[1] != 0) + (bits[2] != 0)));
      p = put_coordinate(p + 2, 0x09, bits[0]);
      p = put_coordinate(p, 0x11, bits[1]);
      p = put_coordinate(p, 0x19, bits[2]);
    }
    return put_id(p, id);
  });
}

void encode_stream_message(std::string& out, std::span<const kyr_geometry::Segment> items, const GeometryId& id) {
  encode_primitives<2>(out, items, id);
}
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Triangle> items, const GeometryId& id) {
  encode_primitives<3>(out, items, id);
}
void encode_stream_message(std::string& out, std::span<const kyr_geometry::Tetrahedron> items,
                           const GeometryId& id) {
  encode_primitives<4>(out, items, id);
}

void encode_stream_message(std::string& out, std::span<const std::uint64_t> indices, std::size_t per,
                           const GeometryId& id) {
  // n is captured by copy because it is a parameter of the outer lambda and is gone once the inner
  // one is returned.
  const auto at = [&](std::size_t n) { return [&, n](std::size_t i) { return indices.data() + n * i; }; };
  switch (per) {
  // As in the fill route, the division drops a trailing incomplete primitive.
  case 2: encode_primitives_of<2>(out, indices.size() / 2, at(2), id); return;
  case 3: encode_primitives_of<3>(out, indices.size() / 3, at(3), id); return;
  case 4: encode_primitives_of<4>(out, indices.size() / 4, at(4), id); return;
  default: kyr_helper::panic("a primitive has 2, 3 or 4 vertices");
  }
}

::PointBuffer to_stream_message(std::span<const kyr_geometry::Point> items, const GeometryId& id) {
  ::PointBuffer m;
  fill_stream_message(m, items, id);
  return m;
}

::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Segment> items,
                                    const GeometryId& id) {
  return primitives<2>(items, id);
}
::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Triangle> items,
                                    const GeometryId& id) {
  return primitives<3>(items, id);
}
::PrimitiveBuffer to_stream_message(std::span<const kyr_geometry::Tetrahedron> items,
                                    const GeometryId& id) {
  return primitives<4>(items, id);
}

::SplitNodeBuffer to_stream_message(std::span<const kyr_geometry::FullSplitNode> items,
                                    const GeometryId& id) {
  ::SplitNodeBuffer m;
  auto* out = m.mutable_split_nodes();
  out->Reserve(static_cast<int>(items.size()));
  for (const auto& n : items) {
    auto* s = out->Add();
    s->set_vertex_index(n.vertex_index);
    auto* shifted = s->mutable_shifted_cells();
    // Makes room for exactly the entries added next, so shifted_cells must not hold more than 8.
    shifted->Reserve(8);
    for (bool b : n.shifted_cells) shifted->AddAlreadyReserved(b);
    auto* d = s->mutable_destination();
    d->set_x(n.destination.x);
    d->set_y(n.destination.y);
    d->set_z(n.destination.z);
  }
  set_id(m.mutable_id(), id);
  return m;
}

::FlagsBuffer to_stream_message(std::span<const std::uint8_t> items, const GeometryId& id,
                                std::uint8_t kind) {
  ::FlagsBuffer m;
  // Flags travel as one byte string, one byte per item, with no message around each.
  m.mutable_flag_data()->assign(reinterpret_cast<const char*>(items.data()), items.size());
  set_id(m.mutable_id(), id);
  m.set_flag_kind(kind);
  return m;
}

::CellFaceBuffer to_stream_message(std::span<const CellFace> items, const GeometryId& id,
                                   std::uint64_t face_number) {
  ::CellFaceBuffer m;
  auto* out = m.mutable_cell_faces();
  out->Reserve(static_cast<int>(items.size()));
  for (const auto& f : items) {
    auto* c = out->Add();
    c->set_cell_index(f.cell_index);
    c->set_face_orientation(f.face_orientation);
  }
  set_id(m.mutable_id(), id);
  // Stored once for the whole buffer, so all faces in one message must belong to the same face
  // number.
  m.set_face_number(face_number);
  return m;
}

::ElevationBuffer elevation_buffer_message(const ValidityBits& validity,
                                           std::span<const double> heights, const GeometryId& id) {
  ::ElevationBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_data();
  set_missing(b, validity);
  copy_bytes(b->mutable_data(), heights);
  b->set_data_length(heights.size());
  b->set_tpe(kBinaryFloat64);
  return m;
}

::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const std::int64_t> values, const GeometryId& id,
                                         std::int32_t tpe) {
  // Integers take tpe from the caller, while the floating-point overloads below fix it by their
  // value type.
  return binary(validity, values, id, tpe);
}
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const double> values, const GeometryId& id) {
  return binary(validity, values, id, kBinaryFloat64);
}
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const float> values, const GeometryId& id) {
  return binary(validity, values, id, kBinaryFloat32);
}

::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::span<const std::uint8_t> values,
                                         const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_bool_buffer();
  auto* bools = b->mutable_bools();
  bools->Reserve(static_cast<int>(values.size()));
  // Any non-zero byte counts as true: 0, 1, 7 become false, true, true.
  for (std::uint8_t v : values) bools->AddAlreadyReserved(v != 0);
  set_missing(b, validity);
  return m;
}

::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::string>&& values, const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_string_buffer();
  auto* strings = b->mutable_strings();
  strings->Reserve(static_cast<int>(values.size()));
  // Moves each string's contents into the message instead of copying them. The strings left behind
  // have unspecified contents, so the vector is cleared afterwards.
  for (auto& s : values) *strings->Add() = std::move(s);
  values.clear();
  // The mask is sent beside the values and removes none of them: an entry marked as missing still
  // has its place in strings.
  set_missing(b, validity);
  return m;
}

::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<std::int64_t>>&& values,
                                         const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_vec_int_buffer();
  fill_lists(b->mutable_ints(), std::move(values));
  set_missing(b, validity);
  return m;
}
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<double>>&& values,
                                         const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_vec_float64_buffer();
  fill_lists(b->mutable_floats(), std::move(values));
  set_missing(b, validity);
  return m;
}
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<float>>&& values,
                                         const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_vec_float32_buffer();
  fill_lists(b->mutable_floats(), std::move(values));
  set_missing(b, validity);
  return m;
}
::PropertyBuffer property_buffer_message(const ValidityBits& validity,
                                         std::vector<std::vector<bool>>&& values,
                                         const GeometryId& id) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_vec_bool_buffer();
  // The mask set next covers whole lists, one entry per property value, not the single booleans
  // inside them.
  fill_lists(b->mutable_bools(), std::move(values));
  set_missing(b, validity);
  return m;
}

} // namespace kyr_network::sending_geometry
