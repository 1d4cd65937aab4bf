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
  out->Reserve(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t* v = vertices(i);
    auto* indices = out->Add()->mutable_indices();
    indices->Reserve(static_cast<int>(N));
    for (std::size_t k = 0; k < N; ++k) indices->AddAlreadyReserved(v[k]);
  }
  set_id(m.mutable_id(), id);
}

template <std::size_t N, typename P>
void fill_primitives(::PrimitiveBuffer& m, std::span<const P> items, const GeometryId& id) {
  fill_primitives_of<N>(m, items.size(), [&](std::size_t i) { return items[i].vertices.data(); }, id);
}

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

template <typename T>
void copy_bytes(std::string* out, std::span<const T> values) {
  out->resize(values.size_bytes());
  if (!values.empty()) std::memcpy(out->data(), values.data(), values.size_bytes());
}

template <typename B>
void set_missing(B* buffer, const ValidityBits& validity) {
  buffer->set_missing_length(validity.size());
  const auto bytes = validity.bytes();
  buffer->mutable_missing()->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename T>
::PropertyBuffer binary(const ValidityBits& validity, std::span<const T> values,
                        const GeometryId& id, std::int32_t tpe) {
  ::PropertyBuffer m;
  set_id(m.mutable_id(), id);
  auto* b = m.mutable_binary_encoded_buffer();
  set_missing(b, validity);
  copy_bytes(b->mutable_data(), values);
  b->set_data_length(values.size());
  b->set_tpe(tpe);
  return m;
}

template <typename ListBuffer, typename T>
void fill_lists(ListBuffer* b, std::vector<std::vector<T>>&& values) {
  for (auto& list : values) {
    auto* vec = b->Add()->mutable_vec();
    vec->Reserve(static_cast<int>(list.size()));
    for (auto v : list) vec->AddAlreadyReserved(v);
  }
  values.clear();
}
} // namespace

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

void fill_stream_message(::PrimitiveBuffer& m, std::span<const std::uint64_t> indices, std::size_t per,
                         const GeometryId& id) {
  switch (per) {
  case 2: fill_primitive_indices<2>(m, indices, id); return;
  case 3: fill_primitive_indices<3>(m, indices, id); return;
  case 4: fill_primitive_indices<4>(m, indices, id); return;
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
  for (auto& s : values) *strings->Add() = std::move(s);
  values.clear();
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
  fill_lists(b->mutable_bools(), std::move(values));
  set_missing(b, validity);
  return m;
}

} // namespace kyr_network::sending_geometry
