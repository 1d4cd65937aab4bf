#pragma once
// Tiles of point sets and meshes for the tiled outputs: the record of one cut tile, the tile
// builders (points, and primitives with their vertices renumbered per tile), the square grid
// layout, primitive centroids and the k-d leaf layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/float_offset.hpp"

namespace kyr_writers {

/// Frees the lists that the tile builders keep on each thread from one tile to the next (up to
/// about 9 MB a thread); a thread cutting a tile meanwhile keeps its own. Later tiles allocate
/// afresh.
void release_tile_scratch();
/// The bytes those lists hold now, over the threads not cutting a tile.
std::size_t tile_scratch_bytes();

using kyr_geometry::BoundingBox;
using kyr_geometry::GeometryProperty;
using kyr_geometry::Point;

/// A colour as four bytes: red, green, blue, alpha.
using Color4 = std::array<std::uint8_t, 4>;
using Float3 = std::array<float, 3>;

/// The primitives of a tile; the variant index is the tag shared with every reader of tiles.
struct TilePrimitives {
  using Tetrahedra = std::vector<std::array<std::uint32_t, 4>>;
  using Triangles = std::vector<std::array<std::uint32_t, 3>>;
  using Lines = std::vector<std::array<std::uint32_t, 2>>;
  /// The point count of a point tile, truncated to 16 bits.
  struct Points {
    std::uint16_t count = 0;
    friend bool operator==(Points, Points) = default;
  };
  std::variant<Tetrahedra, Triangles, Lines, Points> value;
  std::uint16_t tag() const { return static_cast<std::uint16_t>(value.index()); }
  friend bool operator==(const TilePrimitives&, const TilePrimitives&) = default;
};

/// A tile primitive's 32-bit vertex numbers as the 64-bit ones that meshes and model files take.
template <std::size_t K>
std::array<std::uint64_t, K> widened(const std::array<std::uint32_t, K>& p) {
  std::array<std::uint64_t, K> q;
  for (std::size_t i = 0; i < K; ++i) q[i] = p[i];
  return q;
}

/// Style codes written by the tile builders.
inline constexpr std::uint8_t kStylePoints = 0;
inline constexpr std::uint8_t kStyleTetrahedra = 1;
inline constexpr std::uint8_t kStyleTriangles = 2;
inline constexpr std::uint8_t kStyleLines = 3;

/// How a cut tile holds its vertices' positions.
enum class TilePositions : std::uint8_t {
  Points,       ///< `vertices`: the source positions as they are
  FloatOffsets, ///< `offsets`: each position less the reference point, in single precision
};

/// One cut tile (a point set or mesh piece in the writers' form). Its positions are `vertices`,
/// or `offsets` when it was cut with TilePositions::FloatOffsets (the other list then empty);
/// vertex data lists are empty or exactly as long as the positions.
struct TileGeometry {
  std::vector<Point> vertices;
  std::vector<Float3> offsets;
  std::vector<Float3> coordinates;
  std::vector<Float3> normals;
  std::vector<Color4> colors;
  std::vector<GeometryProperty> properties;
  std::optional<kyr_geometry::NameAndAttributes> label;
  TilePrimitives primitives;
  Point reference_point;
  std::uint8_t style_code = kStylePoints;
  /// Triangles without area whose vertices took `kDegenerateTriangleNormal` as face normal.
  std::uint64_t degenerate_triangles = 0;
};

/// How a tile's single-precision coordinate list is filled.
struct TileCoordinateMode {
  /// The position normalised into the box, per axis.
  struct Normalised {
    Point min, max;
  };
  /// One entry per source vertex, copied (borrowed list).
  struct Precomputed {
    std::span<const Float3> coordinates;
  };
  std::variant<std::monostate, Normalised, Precomputed> value;
};

/// How a primitive tile's normals are filled.
struct TileNormalMode {
  /// Triangle tiles: each vertex takes the unit normal of the first triangle using it.
  struct FaceNormals {};
  /// One entry per source vertex, copied (borrowed list).
  struct Precomputed {
    std::span<const Float3> normals;
  };
  std::variant<std::monostate, FaceNormals, Precomputed> value;

  /// Face normals when `on`, none otherwise.
  static TileNormalMode face_normals_if(bool on) { return on ? TileNormalMode{FaceNormals{}} : TileNormalMode{}; }
};

/// Appends the coordinates of source vertex `index` (nothing for no mode). An index past the
/// vertex or coordinate list is an error.
Status tile_vertex_coordinates(const TileCoordinateMode& mode, std::span<const Point> vertices,
                               std::uint64_t index, std::vector<Float3>& out);

/// Emptied tiles whose lists keep their memory, handed back by the consumer of a cutting for the
/// tiles cut after them: those are then written into memory already in place instead of into
/// fresh pages (the kernel clears every fresh page first). Thread-safe; keeps at most `most`
/// tiles, and frees the rest and, when destroyed, what it keeps.
class TileRecycler {
public:
  explicit TileRecycler(std::size_t most) : most_(most) {}
  /// Keeps the lists of `tile` (emptied) for a later tile, unless `most` are kept already.
  void give(TileGeometry&& tile);
  /// An empty tile, its lists' memory that of a tile given back when there is one.
  TileGeometry take();

private:
  std::mutex mutex_;
  std::vector<TileGeometry> kept_;
  std::size_t most_;
};

/// What every tile builder is given besides the run of indices.
struct TileSource {
  Point reference_point;
  std::span<const Point> vertices;
  std::optional<std::span<const Color4>> colors;
  TileCoordinateMode coordinate_mode;
  std::span<const GeometryProperty> properties;
  TileNormalMode normal_mode; // primitive tiles only
  TilePositions positions = TilePositions::Points;
  /// Where primitive tiles take their lists' memory from; none: fresh lists.
  TileRecycler* recycler = nullptr;
};

/// The number of a tile's vertices, whichever list holds their positions.
inline std::size_t tile_vertex_count(const TileGeometry& tile) {
  return tile.offsets.empty() ? tile.vertices.size() : tile.offsets.size();
}

/// The number of a tile's primitives (of a point tile, its points).
inline std::uint64_t tile_primitive_count(const TileGeometry& tile) {
  return std::visit(
      [](const auto& list) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(list)>, TilePrimitives::Points>) return list.count;
        else return list.size();
      },
      tile.primitives.value);
}

/// Shows `f` each vertex's position as the files store it, its single-precision offset from the
/// tile's reference point, in vertex order, whichever list holds the positions.
template <typename F>
void each_position_offset(const TileGeometry& tile, F f) {
  for (const Point& v : tile.vertices) f(float_offset(v, tile.reference_point));
  for (const Float3& o : tile.offsets) f(o);
}

/// A point tile from `indices[start..]`, at most `max_count` points (0 counts as 1), and the
/// start of the next tile. Indices past the vertex, colour, coordinate or property lists fail.
Result<std::pair<TileGeometry, std::size_t>> tile_points(const TileSource& source,
                                                         std::span<const std::uint64_t> indices,
                                                         std::size_t start, std::uint64_t max_count);

/// A primitive tile from `primitive_numbers[start..]`: at most `limit` primitives (0 counts as
/// 1), never a primitive split; the vertices it uses renumbered in order of first use. Fails on
/// a primitive number or vertex index past its list and a property copy between different value
/// types; (face normals) a triangle without area gives its new vertices the defined normal and
/// is counted in the tile's `degenerate_triangles`.
template <typename P>
Result<std::pair<TileGeometry, std::size_t>> tile_primitives(const TileSource& source,
                                                             std::span<const P> primitives,
                                                             std::span<const std::uint64_t> primitive_numbers,
                                                             std::size_t start, std::uint64_t limit);

extern template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Segment>(
    const TileSource&, std::span<const kyr_geometry::Segment>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);
extern template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Triangle>(
    const TileSource&, std::span<const kyr_geometry::Triangle>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);
extern template Result<std::pair<TileGeometry, std::size_t>> tile_primitives<kyr_geometry::Tetrahedron>(
    const TileSource&, std::span<const kyr_geometry::Tetrahedron>, std::span<const std::uint64_t>,
    std::size_t, std::uint64_t);

// ---- layouts -------------------------------------------------------------------------------------

/// A square tile grid: lines pass through (origin_x, origin_y); z plays no part.
struct SquareTileParams {
  double origin_x = 0, origin_y = 0;
  double cell_width = 0, cell_height = 0;
};

/// The eight corners: o, o+u, o+v, o+w, o+u+v, o+u+w, o+v+w, o+u+v+w.
std::array<Point, 8> oriented_box_corners(const BoundingBox& box);
/// Componentwise minimum and maximum of the corners.
kyr_geometry::AxisAlignedBox corners_bounding_box(const std::array<Point, 8>& corners);

/// A grid of about `element_count / elements_per_tile` cells over the box, anchored at its
/// minimum x and maximum y. A flat extent gets the other axis's cell size (or 1 when both are
/// flat), so the sizes are always positive.
Result<SquareTileParams> square_tile_params(std::uint64_t elements_per_tile,
                                            std::uint64_t element_count, const BoundingBox& box);

/// One index list per grid cell (columns by ascending x, rows by ascending y): each index goes
/// to the first cell whose closed rectangle holds its point's x and y; points in no cell (NaN)
/// are dropped. Cell sizes must be positive and finite, and the grid may not exceed 16,777,216
/// cells.
Result<std::vector<std::vector<std::uint64_t>>> assign_to_square_tiles(
    const SquareTileParams& params, const BoundingBox& box, std::span<const std::uint64_t> indices,
    std::span<const Point> points);

/// One centroid per primitive, ((0 + A/k) + B/k) + ..., appended to `out`. A vertex index past
/// the vertex list is an error.
template <typename P>
Status primitive_centroids(std::span<const P> primitives, std::span<const Point> vertices,
                           std::vector<Point>& out);

/// 2^(n-i) in wrapping 16-bit arithmetic for each level i of first..=last. Levels above n are
/// an error.
Result<std::vector<std::uint16_t>> pop_bit_weights(std::uint32_t n, std::uint32_t first,
                                                   std::uint32_t last);

} // namespace kyr_writers
