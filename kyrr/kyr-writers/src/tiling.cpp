#include "kyr_writers/tiling.hpp"
#include "kyr_writers/tiled_write.hpp"

#include "kyr_geometry/property_streaming.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_writers/float_offset.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers {

namespace {

std::unexpected<ErrorReport> index_error(std::string_view list, std::uint64_t index, std::size_t size) {
  return kyr_helper::fail_message(
      fmt::format("Index {} is past the {} list of {} entries", index, list, size));
}

// The checks a new tile vertex passes, in order: the vertex, coordinate, colour and property
// lists, then (with precomputed normals) the normal list. Every index below `bound()` passes
// them all; `error` gives the first failing check of one at or past it.
class VertexChecks {
public:
  VertexChecks(const TileSource& s, const TileNormalMode::Precomputed* normals) : s_(s), normals_(normals) {
    bound_ = s.vertices.size();
    if (const auto* pc = std::get_if<TileCoordinateMode::Precomputed>(&s.coordinate_mode.value))
      bound_ = std::min(bound_, pc->coordinates.size());
    if (s.colors) bound_ = std::min(bound_, s.colors->size());
    for (const auto& p : s.properties) bound_ = std::min(bound_, p.len());
    if (normals) bound_ = std::min(bound_, normals->normals.size());
  }
  std::uint64_t bound() const { return bound_; }

  std::unexpected<ErrorReport> error(std::uint64_t v) const {
    if (v >= s_.vertices.size()) return index_error("vertex", v, s_.vertices.size());
    if (const auto* pc = std::get_if<TileCoordinateMode::Precomputed>(&s_.coordinate_mode.value);
        pc && v >= pc->coordinates.size())
      return index_error("coordinate", v, pc->coordinates.size());
    if (s_.colors && v >= s_.colors->size()) return index_error("colour", v, s_.colors->size());
    for (const auto& p : s_.properties)
      if (v >= p.len()) return index_error("property '" + p.name + "'", v, p.len());
    return index_error("normal", v, normals_->normals.size());
  }

private:
  const TileSource& s_;
  const TileNormalMode::Precomputed* normals_;
  std::uint64_t bound_ = 0;
};

// Starts loading the cache lines of one value: a 24-byte value that lies across two lines would
// otherwise wait on the second when it is read.
template <typename T>
void prefetch_whole(const T* p) {
  static_assert(sizeof(T) <= 64);
  __builtin_prefetch(p);
  __builtin_prefetch(reinterpret_cast<const char*>(p) + sizeof(T) - 1);
}

// Shows `put` the source vertices `used`, in order, each asked for 128 vertices ahead: a tile's
// vertices lie anywhere in the list, and a gather that waited on each in turn would wait on every
// miss. A step of this loop is short, so a load from memory spans a hundred of them (16 ahead left
// the loop waiting on most loads).
template <typename Put>
void each_used_vertex(std::span<const Point> vertices, std::span<const std::uint64_t> used, Put put) {
  constexpr std::size_t kAhead = 128;
  const std::size_t n = used.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) prefetch_whole(&vertices[used[k + kAhead]]);
    put(vertices[used[k]]);
  }
}

// Fills a tile's vertex lists from the source vertices `used`, in that order, each list sized
// once (the positions are written once, never cleared first); every index has passed
// VertexChecks.
Status fill_vertex_data(const TileSource& s, std::span<const std::uint64_t> used, TileGeometry& tile) {
  const std::size_t n = used.size();
  if (s.positions == TilePositions::FloatOffsets) {
    // Rounded once, here, as the writer would round them when it stores them: half the bytes kept.
    const Point o = s.reference_point;
    tile.offsets.reserve(n);
    each_used_vertex(s.vertices, used, [&](const Point& p) { tile.offsets.push_back(float_offset(p, o)); });
  } else {
    tile.vertices.reserve(n);
    each_used_vertex(s.vertices, used, [&](const Point& p) { tile.vertices.push_back(p); });
  }
  if (const auto* nm = std::get_if<TileCoordinateMode::Normalised>(&s.coordinate_mode.value)) {
    // A flat axis (all vertices at one value) has nothing to normalise into: 0 on that axis.
    const auto norm = [](double v, double lo, double hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.0; };
    tile.coordinates.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const Point& p = s.vertices[used[k]];
      tile.coordinates[k] = {static_cast<float>(norm(p.x, nm->min.x, nm->max.x)),
                             static_cast<float>(norm(p.y, nm->min.y, nm->max.y)),
                             static_cast<float>(norm(p.z, nm->min.z, nm->max.z))};
    }
  } else if (const auto* pc = std::get_if<TileCoordinateMode::Precomputed>(&s.coordinate_mode.value)) {
    tile.coordinates.resize(n);
    for (std::size_t k = 0; k < n; ++k) tile.coordinates[k] = pc->coordinates[used[k]];
  }
  if (s.colors) {
    tile.colors.resize(n);
    for (std::size_t k = 0; k < n; ++k) tile.colors[k] = (*s.colors)[used[k]];
  }
  const std::size_t count = std::min(s.properties.size(), tile.properties.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& src = s.properties[i];
    auto& dst = tile.properties[i];
    if (n == 0) continue;
    if (dst.type() != src.type()) return kyr_geometry::copy_value_to_other(src, used[0], dst);
    src.values.visit([&](const auto& from) {
      using T = typename std::remove_cvref_t<decltype(from)>::element_type;
      auto& to = *std::get<std::unique_ptr<kyr_geometry::PropertyContainer<T>>>(dst.values.variant());
      to.reserve(n);
      for (std::uint64_t v : used) to.push(from.get_owned(static_cast<std::size_t>(v)));
    });
  }
  return {};
}

// Numbers the vertices of one tile in order of first use: an open-addressing table from source
// index to tile index whose slots belong to the current tile when their stamp is the tile's.
// One per thread, reused from tile to tile, so a tile neither allocates nor clears it.
class VertexNumbering {
public:
  static constexpr std::uint32_t kFresh = ~std::uint32_t{0};

  // Starts a tile of at most `vertices` distinct vertices.
  void start(std::size_t vertices) {
    const std::size_t want = std::bit_ceil(std::max<std::size_t>(2 * vertices, 64));
    if (want > slots_.size()) {
      slots_.assign(want, Slot{});
      stamp_ = 0;
    }
    mask_ = want - 1;
    shift_ = 64 - std::countr_zero(want);
    if (++stamp_ == 0) { // the stamps wrapped: no slot may look taken
      for (auto& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }

  // The tile index of source vertex v, or kFresh after giving it `next`.
  std::uint32_t find_or_add(std::uint64_t v, std::uint32_t next) {
    std::size_t at = home(v);
    for (;;) {
      Slot& s = slots_[at];
      if (s.stamp != stamp_) {
        s = Slot{v, next, stamp_};
        return kFresh;
      }
      if (s.key == v) return s.value;
      at = (at + 1) & mask_;
    }
  }

  // Starts loading the slot where the probe for v begins.
  void prefetch(std::uint64_t v) const { __builtin_prefetch(&slots_[home(v)]); }

  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  // Gives the memory of a table larger than 4 MB back (a tile of more than 131072 vertices).
  void trim() {
    if (slots_.size() <= kKeptSlots) return;
    release();
  }

  // Gives the memory of the table back, whatever its size.
  void release() {
    std::vector<Slot>().swap(slots_); // (assigning {} would keep the capacity)
    stamp_ = 0;
  }

private:
  static constexpr std::size_t kKeptSlots = std::size_t{1} << 18;
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = 0;
    std::uint32_t stamp = 0;
  };
  std::size_t home(std::uint64_t v) const { return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> shift_); }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::uint32_t stamp_ = 0;
};

// Gives a list's memory back (assigning {} would keep its capacity).
template <typename T>
void free_list(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

// The lists of the tile being cut on this thread, kept from tile to tile; a tile of more than
// 262144 vertices gives its memory back when it is done. Every thread's lists are registered, so
// that release_tile_scratch() can free those of the threads not cutting a tile.
class TileScratch {
public:
  VertexNumbering numbering;
  std::vector<std::uint64_t> used;
  std::vector<Float3> face_normals;

  TileScratch() { registry().add(this); }
  ~TileScratch() { registry().remove(this); }
  TileScratch(const TileScratch&) = delete;
  TileScratch& operator=(const TileScratch&) = delete;

  // This thread's lists, emptied, for one tile (the scope of the returned holder).
  static auto for_tile() {
    thread_local TileScratch scratch;
    scratch.busy_.lock();
    scratch.used.clear();
    scratch.face_normals.clear();
    return std::unique_ptr<TileScratch, Trim>(&scratch);
  }

  // Frees the lists of every thread that is not cutting a tile now.
  static void release_idle() { registry().release_idle(); }
  static std::size_t idle_bytes() { return registry().idle_bytes(); }

private:
  struct Trim {
    void operator()(TileScratch* s) const {
      constexpr std::size_t kKept = std::size_t{1} << 18;
      s->numbering.trim();
      if (s->used.capacity() > kKept) free_list(s->used);
      if (s->face_normals.capacity() > kKept) free_list(s->face_normals);
      s->busy_.unlock();
    }
  };

  class Registry {
  public:
    void add(TileScratch* s) {
      const std::lock_guard lock(mutex_);
      all_.push_back(s);
    }
    void remove(TileScratch* s) {
      const std::lock_guard lock(mutex_);
      std::erase(all_, s);
    }
    void release_idle() {
      const std::lock_guard lock(mutex_);
      for (TileScratch* s : all_) {
        if (!s->busy_.try_lock()) continue; // cutting a tile: it keeps its lists
        s->numbering.release();
        free_list(s->used);
        free_list(s->face_normals);
        s->busy_.unlock();
      }
    }

    std::size_t idle_bytes() {
      const std::lock_guard lock(mutex_);
      std::size_t bytes = 0;
      for (TileScratch* s : all_) {
        if (!s->busy_.try_lock()) continue;
        bytes += s->numbering.bytes() + s->used.capacity() * sizeof(std::uint64_t) +
                 s->face_normals.capacity() * sizeof(Float3);
        s->busy_.unlock();
      }
      return bytes;
    }

  private:
    std::mutex mutex_;
    std::vector<TileScratch*> all_;
  };
  static Registry& registry() {
    static Registry* r = new Registry; // never destroyed: threads may end after static destruction
    return *r;
  }

  std::mutex busy_; // held while a tile is cut with these lists
};

template <typename P>
constexpr std::uint8_t style_of() {
  constexpr std::size_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  if constexpr (k == 4) return kStyleTetrahedra;
  else if constexpr (k == 3) return kStyleTriangles;
  else return kStyleLines;
}

} // namespace

void release_tile_scratch() { TileScratch::release_idle(); }

std::size_t tile_scratch_bytes() { return TileScratch::idle_bytes(); }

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
  const std::size_t next = start + static_cast<std::size_t>(std::min<std::uint64_t>(indices.size() - start, limit));
  const auto run = indices.subspan(start, next - start);
  const VertexChecks checks(source, nullptr);
  for (const std::uint64_t i : run)
    if (i >= checks.bound()) return checks.error(i);
  TileGeometry tile;
  tile.properties = kyr_geometry::empty_like(source.properties);
  KYR_TRY_VOID(fill_vertex_data(source, run, tile));
  tile.primitives.value = TilePrimitives::Points{static_cast<std::uint16_t>(run.size())};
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
  const std::size_t next = start + room;

  const bool face_normals = K == 3 && std::holds_alternative<TileNormalMode::FaceNormals>(source.normal_mode.value);
  const auto* pre_normals = std::get_if<TileNormalMode::Precomputed>(&source.normal_mode.value);
  const VertexChecks checks(source, pre_normals);

  // First the primitives, renumbered, and the source vertices in order of first use (with the
  // face normal each takes); then every vertex list of the tile at its final size.
  const auto held = TileScratch::for_tile();
  TileScratch& scratch = *held;
  scratch.numbering.start(std::min<std::size_t>(room * K, source.vertices.size()));
  TileGeometry tile = source.recycler != nullptr ? source.recycler->take() : TileGeometry{};
  std::vector<std::array<std::uint32_t, K>> out;
  if (auto* kept = std::get_if<std::vector<std::array<std::uint32_t, K>>>(&tile.primitives.value)) {
    out = std::move(*kept);
    out.clear();
  }
  out.reserve(room);
  std::uint64_t degenerate = 0;
  // The primitives and their vertices' slots are met in no order the caches foresee: each is asked
  // for ahead, the primitive 2 * kAhead primitives ahead and then its slots kAhead ahead (and,
  // for face normals, the vertices' coordinates, which the normal reads). Without normals, 16
  // ahead: 8 left the loop waiting on its loads. With them, a step takes longer, and 8 is ahead
  // enough (16 is slower there). The loop is made for each case, so that neither tests it.
  const auto renumber = [&]<bool kFaceNormals>() -> Status {
    constexpr std::size_t kAhead = kFaceNormals ? 8 : 16;
    for (std::size_t t = 0; t < room; ++t) {
      if (t + 2 * kAhead < room) {
        const std::uint64_t q = numbers[start + t + 2 * kAhead];
        if (q < primitives.size()) prefetch_whole(&primitives[q]);
      }
      if (t + kAhead < room) {
        const std::uint64_t q = numbers[start + t + kAhead];
        if (q < primitives.size())
          for (const std::uint64_t v : primitives[q].vertices) {
            scratch.numbering.prefetch(v);
            if (kFaceNormals && v < source.vertices.size()) prefetch_whole(&source.vertices[v]);
          }
      }
      const std::uint64_t p = numbers[start + t];
      if (p >= primitives.size()) return index_error("primitive", p, primitives.size());
      const auto& prim = primitives[p];
      std::optional<Float3> face;
      std::array<std::uint32_t, K>& renumbered = out.emplace_back();
      for (std::size_t c = 0; c < K; ++c) {
        const std::uint64_t v = prim.vertices[c];
        const auto local = static_cast<std::uint32_t>(scratch.used.size());
        std::uint32_t found = scratch.numbering.find_or_add(v, local);
        if (found == VertexNumbering::kFresh) {
          if (v >= checks.bound()) return checks.error(v);
          scratch.used.push_back(v);
          // Two tests: the first is decided with the primitive's type, so that a mesh of other
          // primitives never meets the triangle's normal.
          if constexpr (K == 3) {
            if constexpr (kFaceNormals) {
              if (!face) {
                // A triangle without area (a point or a line inside the mesh) has no direction: its
                // vertices get the defined normal, and the tile counts it.
                KYR_TRY(const auto unit, triangle_unit_normal(prim, source.vertices));
                if (!unit) ++degenerate;
                const kyr_geometry::Vector3 u = unit.value_or(kDegenerateTriangleNormal);
                face = Float3{static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])};
              }
              scratch.face_normals.push_back(*face);
            }
          }
          found = local;
        }
        renumbered[c] = found;
      }
    }
    return {};
  };
  KYR_TRY_VOID(face_normals ? renumber.template operator()<true>() : renumber.template operator()<false>());

  tile.properties = kyr_geometry::empty_like(source.properties);
  KYR_TRY_VOID(fill_vertex_data(source, scratch.used, tile));
  if (pre_normals) {
    tile.normals.resize(scratch.used.size());
    for (std::size_t k = 0; k < scratch.used.size(); ++k) tile.normals[k] = pre_normals->normals[scratch.used[k]];
  } else if (face_normals) {
    tile.normals.assign(scratch.face_normals.begin(), scratch.face_normals.end());
  }
  tile.primitives.value = std::move(out);
  tile.reference_point = source.reference_point;
  tile.style_code = style_of<P>();
  tile.degenerate_triangles = degenerate;
  return std::pair{std::move(tile), next};
}

void TileRecycler::give(TileGeometry&& tile) {
  std::lock_guard lock(mutex_);
  if (kept_.size() >= most_) return;
  const auto empty = [](auto& list) { list.clear(); };
  empty(tile.vertices);
  empty(tile.offsets);
  empty(tile.coordinates);
  empty(tile.normals);
  empty(tile.colors);
  tile.properties.clear();
  tile.label.reset();
  std::visit(
      [&](auto& list) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(list)>, TilePrimitives::Points>) list.clear();
      },
      tile.primitives.value);
  tile.degenerate_triangles = 0;
  kept_.push_back(std::move(tile));
}

TileGeometry TileRecycler::take() {
  std::lock_guard lock(mutex_);
  if (kept_.empty()) return {};
  TileGeometry tile = std::move(kept_.back());
  kept_.pop_back();
  return tile;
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

namespace {
constexpr std::size_t kCentroidGrain = std::size_t{1} << 14;

// The centroid of a primitive whose vertex numbers are all in the list: ((0 + A/k) + B/k) + ...
template <typename P>
Point centroid_of(const P& primitive, std::span<const Point> vertices) {
  constexpr std::size_t K = std::tuple_size_v<decltype(P{}.vertices)>;
  Point c{0, 0, 0};
  for (auto v : primitive.vertices) {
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
  return c;
}

// Constructs the centroids of primitives [begin, end) at place(i), checking their vertex numbers
// on the way; returns the first primitive with a vertex past the list (end for none), whose
// centroid and those after it are left unmade.
template <typename P, typename Place>
std::size_t centroid_block(std::span<const P> primitives, std::span<const Point> vertices, const Place& place,
                           std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    bool inside = true;
    for (auto v : primitives[i].vertices) inside &= v < vertices.size();
    if (!inside) [[unlikely]]
      return i;
    std::construct_at(place(i), centroid_of(primitives[i], vertices));
  }
  return end;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KYR_CENTROIDS_WIDE 1
// centroid_block for triangles, a vertex's three coordinates divided in one 256-bit division
// instead of two narrower ones: the divisions bound the loop, and each lane rounds as the scalar
// division does, so every centroid is the same to the bit (the same divisions and sums, in the
// same order, the fourth lane unused).
template <typename Place>
__attribute__((target("avx2"))) std::size_t triangle_centroid_block_wide(std::span<const kyr_geometry::Triangle> primitives,
                                                                         std::span<const Point> vertices,
                                                                         const Place& place, std::size_t begin,
                                                                         std::size_t end) {
  using Lanes = double __attribute__((vector_size(32)));
  const Lanes three{3.0, 3.0, 3.0, 3.0};
  for (std::size_t i = begin; i < end; ++i) {
    const auto& t = primitives[i].vertices;
    if (!(t[0] < vertices.size() && t[1] < vertices.size() && t[2] < vertices.size())) [[unlikely]]
      return i;
    Lanes c{0.0, 0.0, 0.0, 0.0};
    for (const auto v : t) {
      const Point& p = vertices[v];
      c += Lanes{p.x, p.y, p.z, 0.0} / three;
    }
    std::construct_at(place(i), Point{c[0], c[1], c[2]});
  }
  return end;
}

bool wide_divisions() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Constructs the centroids of the primitives at place(0) .. place(n - 1) in parallel, checking
// their vertex numbers on the way, and returns the first primitive with a vertex past the list
// (n for none). Only the centroids before it are meant: it and those after it may be left unmade.
template <typename P, typename Place>
std::size_t fill_centroids(std::span<const P> primitives, std::span<const Point> vertices, Place place,
                           kyr_geometry::KdPointSurvey* survey = nullptr) {
  const std::size_t n = primitives.size();
  std::atomic<std::size_t> bad{n};
#ifdef KYR_CENTROIDS_WIDE
  const bool wide = std::is_same_v<P, kyr_geometry::Triangle> && wide_divisions();
#endif
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kCentroidGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    std::size_t stop = 0;
#ifdef KYR_CENTROIDS_WIDE
    if constexpr (std::is_same_v<P, kyr_geometry::Triangle>)
      stop = wide ? triangle_centroid_block_wide(primitives, vertices, place, r.begin(), r.end())
                  : centroid_block(primitives, vertices, place, r.begin(), r.end());
    else
#endif
      stop = centroid_block(primitives, vertices, place, r.begin(), r.end());
    if (survey != nullptr) survey->add({place(r.begin()), stop - r.begin()}); // while the block is cached
    if (stop == r.end()) return;
    // The block's later primitives are past a failure.
    std::size_t seen = bad.load();
    while (stop < seen && !bad.compare_exchange_weak(seen, stop)) {
    }
  });
  return bad.load();
}

template <typename P>
std::unexpected<ErrorReport> centroid_error(std::span<const P> primitives, std::size_t bad, std::size_t vertex_count) {
  for (auto v : primitives[bad].vertices)
    if (v >= vertex_count) return index_error("vertex", v, vertex_count);
  kyr_helper::panic("no vertex past the list");
}
} // namespace

template <typename P>
Status primitive_centroids(std::span<const P> primitives, std::span<const Point> vertices,
                           std::vector<Point>& out) {
  // The centroids before the first primitive with a vertex past the list are appended, as one
  // pass in order would.
  const std::size_t base = out.size();
  out.resize(base + primitives.size());
  const std::size_t bad = fill_centroids(primitives, vertices, [&](std::size_t i) { return out.data() + base + i; });
  out.resize(base + bad);
  if (bad < primitives.size()) return centroid_error(primitives, bad, vertices.size());
  return {};
}

namespace detail {

template <typename P>
Result<PointBuffer> primitive_centroid_buffer(std::span<const P> primitives, std::span<const Point> vertices,
                                              kyr_geometry::KdPointSurvey* survey, std::size_t spare) {
  PointBuffer out;
  out.reserve(primitives.size() + spare);
  prefer_huge_pages(out.data(), out.capacity() * sizeof(Point));
  out.resize(primitives.size());
  // One pass: the vertex numbers are checked as the centroids are made.
  const std::size_t bad = fill_centroids(primitives, vertices, [&](std::size_t i) { return out.data() + i; }, survey);
  if (bad < primitives.size()) return centroid_error(primitives, bad, vertices.size());
  return out;
}

template <typename P>
Point primitive_centroid(const P& primitive, std::span<const Point> vertices) {
  return centroid_of(primitive, vertices);
}

template Point primitive_centroid<kyr_geometry::Segment>(const kyr_geometry::Segment&, std::span<const Point>);
template Point primitive_centroid<kyr_geometry::Triangle>(const kyr_geometry::Triangle&, std::span<const Point>);
template Point primitive_centroid<kyr_geometry::Tetrahedron>(const kyr_geometry::Tetrahedron&, std::span<const Point>);

template Result<PointBuffer> primitive_centroid_buffer<kyr_geometry::Segment>(
    std::span<const kyr_geometry::Segment>, std::span<const Point>, kyr_geometry::KdPointSurvey*, std::size_t);
template Result<PointBuffer> primitive_centroid_buffer<kyr_geometry::Triangle>(
    std::span<const kyr_geometry::Triangle>, std::span<const Point>, kyr_geometry::KdPointSurvey*, std::size_t);
template Result<PointBuffer> primitive_centroid_buffer<kyr_geometry::Tetrahedron>(
    std::span<const kyr_geometry::Tetrahedron>, std::span<const Point>, kyr_geometry::KdPointSurvey*, std::size_t);

} // namespace detail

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
