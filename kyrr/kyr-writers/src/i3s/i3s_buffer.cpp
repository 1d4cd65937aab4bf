// The geometry buffer of a mesh layer: header, the vertex attributes position, normal, uv0 and
// color (every primitive with its own vertices), then the single feature's id and face range.
// All numbers little-endian.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/i3s/i3s_writer.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::i3s {

namespace kg = kyr_geometry;

static_assert(std::endian::native == std::endian::little, "the buffer is written with the machine's byte order");

std::string_view value_type_name(ValueType t) {
  switch (t) {
    case ValueType::UInt8: return "UInt8";
    case ValueType::UInt16: return "UInt16";
    case ValueType::UInt32: return "UInt32";
    case ValueType::UInt64: return "UInt64";
    case ValueType::Int16: return "Int16";
    case ValueType::Int32: return "Int32";
    case ValueType::Int64: return "Int64";
    case ValueType::Float32: return "Float32";
    case ValueType::Float64: return "Float64";
    case ValueType::String: return "String";
  }
  return "String";
}

namespace {

class ByteSink {
public:
  explicit ByteSink(std::size_t size) : bytes_(size) {}
  template <typename T>
  void put(T v) {
    std::memcpy(bytes_.data() + at_, &v, sizeof v);
    at_ += sizeof v;
  }
  std::size_t at() const { return at_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

template <typename P>
Result<GeometryBuffer> mesh_buffer(const kg::Mesh<P>& mesh, const LayerBox& box, std::array<std::uint8_t, 4> colour,
                                   bool triangle_normals) {
  (void)triangle_normals;
  constexpr std::size_t C = std::tuple_size_v<decltype(P{}.vertices)>;
  const std::size_t P_count = mesh.primitives.size();
  if (P_count == 0)
    return writer_fail(writer_error::UnknownError{"Attempted to write a mesh geometry with zero primitives to SLPK."});
  // vertexCount is unsigned 32-bit and the offsets signed 32-bit: the whole buffer must stay
  // addressable by the latter.
  constexpr std::uint64_t kMaxVertices = (std::numeric_limits<std::int32_t>::max() - 24) / 36;
  if (P_count > kMaxVertices / C)
    return writer_fail(writer_error::UnknownError{fmt::format(
        "The mesh has {} primitives, more than an I3S geometry buffer can address ({}).", P_count, kMaxVertices / C)});
  const std::size_t n_points = mesh.points.size();
  for (std::size_t i = 0; i < P_count; ++i)
    for (std::uint64_t v : mesh.primitives[i].vertices)
      if (v >= n_points)
        return writer_fail(writer_error::UnknownError{
            fmt::format("Primitive {} names vertex {}, but the mesh has {} vertices.", i, v, n_points)});

  // Normals of every vertex of the vertex list: the normalised sum of the (unnormalised) normals
  // of the triangles that use it, in primitive order.
  std::vector<kg::Vector3> normals;
  if constexpr (std::is_same_v<P, kg::Triangle>) {
    std::vector<kg::Vector3> sums(n_points, kg::Vector3{0, 0, 0});
    std::vector<std::uint8_t> used(n_points, 0);
    std::uint64_t degenerate = 0;
    for (const P& prim : mesh.primitives) {
      // A triangle without area (a point or a line inside the mesh) adds no direction.
      auto area = kg::triangle_normal(prim, mesh.points);
      if (!area) ++degenerate;
      const kg::Vector3 n = area.value_or(kg::Vector3{0, 0, 0});
      for (std::uint64_t v : prim.vertices) {
        auto& s = sums[v];
        s[0] += n[0];
        s[1] += n[1];
        s[2] += n[2];
        used[v] = 1;
      }
    }
    normals.resize(n_points, kg::Vector3{0, 0, 0});
    for (std::size_t v = 0; v < n_points; ++v) {
      if (!used[v]) continue;
      // A vertex of triangles without area only (or of normals that cancel) has no direction.
      auto unit = kg::normalize_vector3(sums[v]);
      const bool finite = unit && std::isfinite((*unit)[0]) && std::isfinite((*unit)[1]) && std::isfinite((*unit)[2]);
      normals[v] = finite ? *unit : kDegenerateTriangleNormal;
    }
    warn_degenerate_triangles(degenerate, "(0, 0, 1)");
  }

  const std::size_t V = C * P_count;
  // Every offset and count of the buffer's description is a signed 32-bit number.
  constexpr std::uint64_t kMostVertices = (std::numeric_limits<std::int32_t>::max() - 24) / 36;
  if (V > kMostVertices)
    return kyr_helper::fail_message(fmt::format(
        "The mesh of {} primitives needs {} vertices; an I3S geometry buffer holds at most {}", P_count, V,
        kMostVertices));
  GeometryBuffer out;
  out.primitives = P_count;
  ByteSink sink(24 + 36 * V);
  sink.put(static_cast<std::uint32_t>(V));
  sink.put(std::uint32_t{1});
  const double cx = (box[0] + box[3]) / 2, cy = (box[1] + box[4]) / 2, cz = (box[2] + box[5]) / 2;
  for (const P& prim : mesh.primitives)
    for (std::uint64_t v : prim.vertices) {
      const kg::Point& p = mesh.points[v];
      sink.put(static_cast<float>(p.x - cx));
      sink.put(static_cast<float>(p.y - cy));
      sink.put(static_cast<float>(p.z - cz));
    }
  for (const P& prim : mesh.primitives)
    for (std::uint64_t v : prim.vertices) {
      const kg::Vector3 n = triangle_normals ? normals[v] : kg::Vector3{0, 0, 0};
      sink.put(static_cast<float>(n[0]));
      sink.put(static_cast<float>(n[1]));
      sink.put(static_cast<float>(n[2]));
    }
  // Planar projection onto the box's x-y extent; an axis on which the box is flat gives 0.
  const double dx = box[3] - box[0], dy = box[4] - box[1];
  const bool flat_x = !(dx != 0) || !std::isfinite(dx), flat_y = !(dy != 0) || !std::isfinite(dy);
  for (const P& prim : mesh.primitives)
    for (std::uint64_t v : prim.vertices) {
      const kg::Point& p = mesh.points[v];
      sink.put(flat_x ? 0.0f : static_cast<float>((p.x - box[0]) / dx));
      sink.put(flat_y ? 0.0f : static_cast<float>((p.y - box[1]) / dy));
    }
  for (std::size_t i = 0; i < V; ++i)
    for (std::uint8_t c : colour) sink.put(c);

  const auto Vi = static_cast<std::int32_t>(V);
  std::int32_t offset = 8;
  auto vertex = [&](std::string_view name, std::uint8_t per, ValueType type, std::int32_t size) {
    out.vertex_attributes.push_back({name, offset, Vi, type, per});
    offset += Vi * per * size;
  };
  vertex("position", 3, ValueType::Float32, 4);
  vertex("normal", 3, ValueType::Float32, 4);
  vertex("uv0", 2, ValueType::Float32, 4);
  vertex("color", 4, ValueType::UInt8, 1);
  sink.put(std::uint64_t{1});
  out.feature_attributes.push_back({"id", offset, 1, ValueType::UInt64, 1});
  offset += 8;
  sink.put(std::uint32_t{0});
  sink.put(static_cast<std::uint32_t>(P_count - 1));
  out.feature_attributes.push_back({"faceRange", offset, 1, ValueType::UInt32, 2});
  out.bytes = std::move(sink).take();
  return out;
}

} // namespace

Result<GeometryBuffer> build_mesh_geometry_buffer(const BufferedGeometry& geometry, const LayerBox& box,
                                                  std::array<std::uint8_t, 4> colour) {
  switch (geometry.tag()) {
    case GeometryTag::Tin: return mesh_buffer(*geometry.get_if<kg::TriangleMesh>(), box, colour, true);
    case GeometryTag::MultiLine: return mesh_buffer(*geometry.get_if<kg::LineMesh>(), box, colour, false);
    default:
      return writer_fail(writer_error::UnsupportedGeometryType{std::string(kg::geometry_tag_name(geometry.tag())), "I3S"});
  }
}

} // namespace kyr_writers::i3s
