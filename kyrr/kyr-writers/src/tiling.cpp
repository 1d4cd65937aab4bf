#include "kyr_writers/tiling.hpp"

#include "kyr_geometry/property_streaming.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"

namespace kyr_writers {

namespace {

std::unexpected<ErrorReport> index_error(std::string_view list, std::uint64_t index, std::size_t size) {
  return kyr_helper::fail_message(
      fmt::format("Index {} is past the {} list of {} entries", index, list, size));
}

// Everything a new tile vertex brings except normals and its position.
Status push_vertex_data(const TileSource& s, std::uint64_t v, TileGeometry& tile) {
  if (v >= s.vertices.size()) return index_error("vertex", v, s.vertices.size());
  KYR_TRY_VOID(tile_vertex_coordinates(s.coordinate_mode, s.vertices, v, tile.coordinates));
  if (s.colors) {
    if (v >= s.colors->size()) return index_error("colour", v, s.colors->size());
    tile.colors.push_back((*s.colors)[v]);
  }
  const std::size_t n = std::min(s.properties.size(), tile.properties.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& src = s.properties[i];
    if (v >= src.len()) return index_error("property '" + src.name + "'", v, src.len());
    KYR_TRY_VOID(kyr_geometry::copy_value_to_other(src, static_cast<std::size_t>(v), tile.properties[i]));
  }
  return {};
}

template <typename P>
constexpr std::uint8_t style_of() {
  constexpr std::size_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  if constexpr (k == 4) return kStyleTetrahedra;
  else if constexpr (k == 3) return kStyleTriangles;
  else return kStyleLines;
}

} // namespace

Status tile_vertex_coordinates(const TileCoordinateMode& mode, std::span<const Point> vertices,
                               std::uint64_t index, std::vector<Float3>& out) {
  if (const auto* n = std::get_if<TileCoordinateMode::Normalised>(&mode.value)) {
    if (index >= vertices.size()) return index_error("vertex", index, vertices.size());
    const Point& p = vertices[index];
    // A flat axis (all vertices at one value) has nothing to normalise into: 0 on that axis.
    const auto norm = [](double v, double lo, double hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.0; };
    out.push_back({static_cast<float>(norm(p.x, n->min.x, n->max.x)), static_cast<float>(norm(p.y, n->min.y, n->max.y)),
                   static_cast<float>(norm(p.z, n->min.z, n->max.z))});
  } else if (const auto* pc = std::get_if<TileCoordinateMode::Precomputed>(&mode.value)) {
    if (index >= pc->coordinates.size()) return index_error("coordinate", index, pc->coordinates.size());
    out.push_back(pc->coordinates[index]);
  }
  return {};
}

Result<std::pair<TileGeometry, std::size_t>> tile_points(const TileSource& source,
                                                         std::span<const std::uint64_t> indices,
                                                         std::size_t start, std::uint64_t max_count) {
  if (start > indices.size()) kyr_helper::panic("tile start past the end of its list");
  const std::uint64_t limit = std::max<std::uint64_t>(max_count, 1);
  TileGeometry tile;
  tile.vertices.reserve(std::min<std::uint64_t>(indices.size() - start, limit));
  tile.properties = kyr_geometry::empty_like(source.properties);
  std::size_t next = start;
  while (next < indices.size() && next - start < limit) {
    const std::uint64_t i = indices[next];
    KYR_TRY_VOID(push_vertex_data(source, i, tile));
    tile.vertices.push_back(source.vertices[i]);
    ++next;
  }
  tile.primitives.value = TilePrimitives::Points{static_cast<std::uint16_t>(tile.vertices.size())};
  tile.reference_point = source.reference_point;
  tile.style_code = kStylePoints;
  return std::pair{std::move(tile), next};
}

template <typename P>
Result<std::pair<TileGeometry, std::size_t>> tile_primitives(const TileSource& source,
                                                             std::span<const P> primitives,
                                                             std::span<const std::uint64_t> numbers,
                                                             std::size_t start, std::uint64_t limit) {
  constexpr std::size_t K = std::tuple_size_v<decltype(P{}.vertices)>;
  if (start > numbers.size()) kyr_helper::panic("tile start past the end of its list");
  limit = std::max<std::uint64_t>(limit, 1);
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(numbers.size() - start, limit));

  TileGeometry tile;
  std::vector<std::array<std::uint64_t, K>> out;
  out.reserve(room);
  tile.vertices.reserve(room);
  tile.properties = kyr_geometry::empty_like(source.properties);
  std::unordered_map<std::uint64_t, std::uint64_t> piece_index;
  piece_index.reserve(room * K);

  const bool face_normals = std::holds_alternative<TileNormalMode::FaceNormals>(source.normal_mode.value);
  const auto* pre_normals = std::get_if<TileNormalMode::Precomputed>(&source.normal_mode.value);

  std::size_t next = start;
  while (next < numbers.size() && next - start < limit) {
    const std::uint64_t p = numbers[next];
    if (p >= primitives.size()) return index_error("primitive", p, primitives.size());
    const auto& prim = primitives[p];
    std::optional<Float3> face;
    std::array<std::uint64_t, K> renumbered{};
    for (std::size_t c = 0; c < K; ++c) {
      const std::uint64_t v = prim.vertices[c];
      auto [it, fresh] = piece_index.try_emplace(v, tile.vertices.size());
      if (fresh) {
        KYR_TRY_VOID(push_vertex_data(source, v, tile));
        tile.vertices.push_back(source.vertices[v]);
        if (pre_normals) {
          if (v >= pre_normals->normals.size()) return index_error("normal", v, pre_normals->normals.size());
          tile.normals.push_back(pre_normals->normals[v]);
        } else if constexpr (K == 3) {
          if (face_normals) {
            if (!face) {
              KYR_TRY(auto n, kyr_geometry::triangle_normal(prim, source.vertices));
              auto unit = kyr_geometry::normalize_vector3(n);
              if (!unit) return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::NormalizedZeroNormal{});
              face = Float3{static_cast<float>((*unit)[0]), static_cast<float>((*unit)[1]),
                            static_cast<float>((*unit)[2])};
            }
            tile.normals.push_back(*face);
          }
        }
      }
      renumbered[c] = it->second;
    }
    out.push_back(renumbered);
    ++next;
  }
  if constexpr (K == 4) tile.primitives.value = std::move(out);
  else if constexpr (K == 3) tile.primitives.value = std::move(out);
  else tile.primitives.value = std::move(out);
  tile.reference_point = source.reference_point;
  tile.style_code = style_of<P>();
  return std::pair{std::move(tile), next};
}

template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Segment>(
    const TileSource&, std::span<const kyr_geometry::Segment>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);
template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Triangle>(
    const TileSource&, std::span<const kyr_geometry::Triangle>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);
template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Tetrahedron>(
    const TileSource&, std::span<const kyr_geometry::Tetrahedron>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);

// ---- layouts -------------------------------------------------------------------------------------

std::array<Point, 8> oriented_box_corners(const BoundingBox& b) {
  const auto add = [](const Point& p, const kyr_geometry::Vec3& v) {
    return Point{p.x + v.u, p.y + v.v, p.z + v.w};
  };
  const Point o = b.o;
  const Point ou = add(o, b.u), ov = add(o, b.v), ow = add(o, b.w);
  const Point ouv = add(ou, b.v), owu = add(ow, b.u), owv = add(ow, b.v);
  return {o, ou, ov, ow, ouv, owu, owv, add(ouv, b.w)};
}

kyr_geometry::AxisAlignedBox corners_bounding_box(const std::array<Point, 8>& c) {
  kyr_geometry::AxisAlignedBox box{c[0], c[0]};
  for (const auto& p : c) {
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
  }
  return box;
}

Result<SquareTileParams> square_tile_params(std::uint64_t per_tile, std::uint64_t count,
                                            const BoundingBox& box) {
  if (per_tile == 0 || count == 0)
    return kyr_helper::fail_message("Cannot calculate square params for an empty geometry or zero tiles.");
  const auto b = corners_bounding_box(oriented_box_corners(box));
  const double s = std::sqrt(static_cast<double>(count) / static_cast<double>(per_tile));
  double w = (b.max.x - b.min.x) / s;
  double h = (b.max.y - b.min.y) / s;
  if (!(w > 0)) w = h > 0 ? h : 1.0;
  if (!(h > 0)) h = w;
  return SquareTileParams{b.min.x, b.max.y, w, h};
}

namespace {
constexpr double kMaxCells = 16777216.0;

struct Cell {
  double x0, y0, x1, y1;
};
} // namespace

Result<std::vector<std::vector<std::uint64_t>>> assign_to_square_tiles(
    const SquareTileParams& params, const BoundingBox& box, std::span<const std::uint64_t> indices,
    std::span<const Point> points) {
  const double w = params.cell_width, h = params.cell_height;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(params.origin_x) ||
      !std::isfinite(params.origin_y))
    return kyr_helper::fail_message(
        fmt::format("Tile sizes must be finite and greater than zero (width {}, height {})", w, h));
  const auto b = corners_bounding_box(oriented_box_corners(box));
  const double hx = std::fmod(params.origin_x - b.min.x, w);
  const double ly = std::fmod(params.origin_y - b.min.y, h);
  const double x0 = hx > 0 ? b.min.x + hx - w : b.min.x + hx;
  const double y0 = ly > 0 ? b.min.y + ly - h : b.min.y + ly;
  const double columns = std::ceil((b.max.x - x0) / w) + 1;
  const double rows = std::ceil((b.max.y - y0) / h) + 1;
  if (!(columns * rows <= kMaxCells))
    return kyr_helper::fail_message(fmt::format(
        "Too many tiles: cells of {} x {} over an extent of {} x {}", w, h, b.max.x - b.min.x, b.max.y - b.min.y));

  std::vector<Cell> cells;
  double t = x0, e = x0;
  while (t < b.max.x) {
    e += w;
    double r = y0, q = y0;
    while (r < b.max.y) {
      q += h;
      cells.push_back({t, r, e, q});
      r += h;
    }
    t += w;
  }
  if (cells.empty()) cells.push_back({b.min.x, b.min.y, b.max.x, b.max.y});

  std::vector<std::vector<std::uint64_t>> out(cells.size());
  const std::size_t n = std::min(indices.size(), points.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Point& p = points[k];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const Cell& cell = cells[c];
      if (cell.x0 <= p.x && p.x <= cell.x1 && cell.y0 <= p.y && p.y <= cell.y1) {
        out[c].push_back(indices[k]);
        break;
      }
    }
  }
  return out;
}

template <typename P>
Status primitive_centroids(std::span<const P> primitives, std::span<const Point> vertices,
                           std::vector<Point>& out) {
  constexpr std::size_t K = std::tuple_size_v<decltype(P{}.vertices)>;
  out.reserve(out.size() + primitives.size());
  for (const auto& prim : primitives) {
    for (auto v : prim.vertices)
      if (v >= vertices.size()) return index_error("vertex", v, vertices.size());
    Point c{0, 0, 0};
    for (auto v : prim.vertices) {
      const Point& p = vertices[v];
      if constexpr (K == 3) {
        c.x += p.x / 3.0;
        c.y += p.y / 3.0;
        c.z += p.z / 3.0;
      } else {
        constexpr double f = 1.0 / static_cast<double>(K);
        c.x += p.x * f;
        c.y += p.y * f;
        c.z += p.z * f;
      }
    }
    out.push_back(c);
  }
  return {};
}

template Status primitive_centroids<kyr_geometry::Segment>(std::span<const kyr_geometry::Segment>,
                                                           std::span<const Point>, std::vector<Point>&);
template Status primitive_centroids<kyr_geometry::Triangle>(std::span<const kyr_geometry::Triangle>,
                                                            std::span<const Point>, std::vector<Point>&);
template Status primitive_centroids<kyr_geometry::Tetrahedron>(
    std::span<const kyr_geometry::Tetrahedron>, std::span<const Point>, std::vector<Point>&);

Result<std::vector<std::uint16_t>> pop_bit_weights(std::uint32_t n, std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint16_t> out;
  if (last < first) return out;
  if (last > n)
    return kyr_helper::fail_message(fmt::format("Level {} is above the bit count {}", last, n));
  out.reserve(last - first + 1);
  for (std::uint64_t i = first; i <= last; ++i) {
    const std::uint64_t shift = n - i;
    out.push_back(shift >= 16 ? std::uint16_t{0} : static_cast<std::uint16_t>(1u << shift));
  }
  return out;
}

} // namespace kyr_writers
