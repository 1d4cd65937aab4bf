#pragma once
// Tiled writing: cuts a point set or mesh into tiles (square grid or k-d leaves), hands every
// tile to the writer's consumer, turns each output into a job and runs the jobs, at most 20 at
// a time, returning their items in tile order.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/kd_tree.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_helper/uninitialized_allocator.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers {

/// Which of a geometry's properties the tiles carry. Only point-aligned properties are carried:
/// tiles hold per-vertex values.
enum class TilePropertySelection : std::uint8_t { None = 0, All = 1, Numeric = 2 };

/// A k-d layout: leaves of at most `max_leaf_size` keys, split axes cycled (0 x, 1 y, else z).
struct KdTreeTiles {
  std::uint64_t max_leaf_size = 0;
  std::vector<std::uint8_t> axes;
};
using TilingScheme = std::variant<KdTreeTiles, SquareTileParams>;

/// A unit of work made from a tile output; runs on a worker thread.
template <typename Item>
using TileJob = std::function<Result<Item>()>;

inline constexpr std::size_t kMaxJobsInProgress = 20;

template <typename Out, typename Item>
struct TilingConfig {
  std::optional<Point> reference_point;
  TilingScheme scheme;
  TileCoordinateMode coordinate_mode;
  TileNormalMode normal_mode;
  TilePositions positions = TilePositions::Points;
  std::optional<std::span<const Color4>> colors; // one per source vertex, borrowed
  std::function<Result<Out>(TileGeometry)> tile_consumer;
  std::function<TileJob<Item>(Out)> job_runner;
  bool await_each_job = false; // square layout only
  TilePropertySelection property_selection = TilePropertySelection::None;
  TileRecycler* recycler = nullptr; // see TileSource::recycler
};

/// Runs the jobs with at most `max_in_progress` at a time, starting the next when the oldest
/// has delivered. Items come back in job order; the first failure in job order fails the run
/// and no further job is started.
template <typename Item>
Result<std::vector<Item>> run_tile_jobs(std::vector<TileJob<Item>> jobs,
                                        std::size_t max_in_progress = kMaxJobsInProgress) {
  std::vector<Item> items;
  items.reserve(jobs.size());
  std::deque<std::future<Result<Item>>> running;
  std::size_t next = 0;
  const auto start_next = [&] {
    running.push_back(std::async(std::launch::async, std::move(jobs[next])));
    ++next;
  };
  while (next < jobs.size() && running.size() < std::max<std::size_t>(max_in_progress, 1)) start_next();
  while (!running.empty()) {
    Result<Item> r = running.front().get();
    running.pop_front();
    if (!r) {
      for (auto& f : running) f.wait(); // started jobs finish; their items are dropped
      return std::unexpected(std::move(r).error());
    }
    items.push_back(std::move(*r));
    if (next < jobs.size()) start_next();
  }
  return items;
}

namespace detail {

/// Room for points that the pass filling it touches first: no zeroing before, so a large list's
/// pages are first met by the threads that write them.
using PointBuffer = std::vector<Point, kyr_helper::UninitializedAllocator<Point>>;

/// The centroids as primitive_centroids makes them (and its failure), into a buffer of their own
/// whose capacity holds `spare` points more; each block made is added to `survey` where given.
template <typename P>
Result<PointBuffer> primitive_centroid_buffer(std::span<const P> primitives, std::span<const Point> vertices,
                                              kyr_geometry::KdPointSurvey* survey = nullptr, std::size_t spare = 0);

/// One centroid as primitive_centroid_buffer makes it, to the bit; every vertex number is in the list.
template <typename P>
Point primitive_centroid(const P& primitive, std::span<const Point> vertices);

/// The keys, properties and reference point of a geometry about to be tiled.
struct TilingPlan {
  enum class Kind { Points, Segments, Triangles, Tetrahedra } kind = Kind::Points;
  std::span<const Point> vertices;
  const void* primitives = nullptr; // the mesh's primitive vector
  std::span<const Point> keys;      // a point set's own points, or the centroids
  PointBuffer centroids;            // a mesh's primitive centroids (for a k-d layout, with spare capacity)
  /// The centroids' survey for a k-d layout, taken as they were made; null for a point set.
  std::unique_ptr<kyr_geometry::KdPointSurvey> survey;
  std::vector<GeometryProperty> properties;
  Point reference_point;
};

/// Fails for kinds other than point sets and meshes. With `for_kd_tree`, a mesh's centroids are
/// surveyed for the k-d layout as they are made.
Result<TilingPlan> plan_tiling(const kyr_geometry::BufferedGeometry& geometry,
                               std::optional<Point> reference_point, TilePropertySelection selection,
                               bool for_kd_tree = false);

/// Index lists in tile order, and the bound each is cut with.
struct TileLists {
  std::vector<std::vector<std::uint64_t>> lists;
  bool square = false;
  std::uint64_t bound = 0; // k-d: the leaf size; square: each list's length + 1
};
/// `owned_keys`, when given, is the keys' own memory, which the layout may overwrite (a plan's
/// centroids, freed after it), and runs on for `spare_keys` points more that it may overwrite too;
/// `key_of`, when given, makes key i again, so that the layout may overwrite them whatever
/// coordinates it still compares; `survey`, when given, is one of the owned keys (all of them).
Result<TileLists> lay_out_tiles(const TilingScheme& scheme, std::span<const Point> keys,
                                std::span<Point> owned_keys = {}, const kyr_geometry::PointOf& key_of = {},
                                const kyr_geometry::KdPointSurvey* survey = nullptr, std::size_t spare_keys = 0);

/// A plan's key i made again as plan_tiling made it: a mesh's centroid of primitive i; none for a
/// point set, whose keys are its own points.
kyr_geometry::PointOf plan_key_of(const TilingPlan& plan);

Result<std::pair<TileGeometry, std::size_t>> cut_tile(const TilingPlan& plan, const TileSource& source,
                                                      std::span<const std::uint64_t> list,
                                                      std::size_t start, std::uint64_t bound);

/// The tiles of each list of `lists` (cut with `bound`, or each list's length + 1 in the square
/// layout), cut in parallel, each list emptied once cut. `take` is shown each list's tiles in
/// order (or the first failure among them) in list order, one list at a time, while the lists
/// after it are cut: at most `ahead` lists are cut and not yet shown. Once `take` returns false,
/// no further list is cut or shown.
void cut_tiles_in_order(const TilingPlan& plan, const TileSource& source, std::span<std::vector<std::uint64_t>> lists,
                        bool square, std::uint64_t bound, std::size_t ahead,
                        const std::function<bool(Result<std::vector<TileGeometry>>)>& take);

/// Huge pages for large lists: their first touch then takes hundreds of page faults instead of
/// ~10^5.
using kyr_helper::prefer_huge_pages;

/// The one warning of a tiling about its triangles without area (nothing for 0).
void warn_degenerate_tile_triangles(std::uint64_t count);

/// How many lists write_tiled cuts ahead of its consumer: a few per thread of the arena, so that
/// the threads stay busy while only a few tiles wait for the consumer.
std::size_t lists_cut_ahead();

} // namespace detail

/// Cuts `geometry` into tiles by `config` and returns the jobs' items in tile order.
template <typename Out, typename Item>
Result<std::vector<Item>> write_tiled_from(TilingConfig<Out, Item> config, const kyr_geometry::BufferedGeometry& geometry) {
  KYR_TRY(auto plan, detail::plan_tiling(geometry, config.reference_point, config.property_selection,
                                         std::holds_alternative<KdTreeTiles>(config.scheme)));
  if (!config.tile_consumer) {
    if (config.job_runner)
      kyr_helper::panic(plan.kind == detail::TilingPlan::Kind::Points ? "Should be set" : "Must be set");
    return std::vector<Item>{};
  }
  KYR_TRY(auto layout, detail::lay_out_tiles(config.scheme, plan.keys, plan.centroids, detail::plan_key_of(plan),
                                             plan.survey.get(), plan.centroids.capacity() - plan.centroids.size()));
  plan.keys = {};
  plan.centroids = {};
  plan.survey.reset();

  TileSource source{plan.reference_point, plan.vertices, config.colors, config.coordinate_mode,
                    plan.properties, config.normal_mode, config.positions, config.recycler};
  std::vector<TileJob<Item>> pending;
  std::vector<Item> items;
  // The tiles are cut in parallel and handed to the consumer one by one in tile order, while the
  // lists after them are cut; the first failure in that order ends the write.
  Status failed;
  std::uint64_t degenerate = 0;
  const auto consume = [&](TileGeometry tile) -> Status {
    degenerate += tile.degenerate_triangles;
    KYR_TRY(auto output, config.tile_consumer(std::move(tile)));
    if (config.job_runner) {
      auto job = config.job_runner(std::move(output));
      if (layout.square && config.await_each_job) {
        KYR_TRY(auto item, job());
        items.push_back(std::move(item));
      } else {
        pending.push_back(std::move(job));
      }
    }
    return {};
  };
  detail::cut_tiles_in_order(plan, source, layout.lists, layout.square, layout.bound, detail::lists_cut_ahead(),
                             [&](Result<std::vector<TileGeometry>> tiles) {
                               if (!tiles) failed = std::unexpected(std::move(tiles).error());
                               for (std::size_t t = 0; failed && t < tiles->size(); ++t)
                                 failed = consume(std::move((*tiles)[t]));
                               return failed.has_value();
                             });
  KYR_TRY_VOID(std::move(failed));
  detail::warn_degenerate_tile_triangles(degenerate);
  KYR_TRY(auto rest, run_tile_jobs(std::move(pending)));
  for (auto& i : rest) items.push_back(std::move(i));
  return items;
}

/// write_tiled_from over a geometry taken over.
template <typename Out, typename Item>
Result<std::vector<Item>> write_tiled(TilingConfig<Out, Item> config, kyr_geometry::BufferedGeometry geometry) {
  return write_tiled_from(std::move(config), geometry);
}

/// Cuts a TIN or multi line into k-d tiles of at most `max_primitives` (axes x, y, z), without
/// properties or coordinates, and returns the tiles; they hold their positions as `positions` says.
Result<std::vector<TileGeometry>> tile_mesh_with_kd_tree(kyr_geometry::BufferedGeometry mesh,
                                                         Point reference_point,
                                                         std::optional<std::span<const Color4>> colors,
                                                         bool face_normals, std::uint64_t max_primitives,
                                                         TilePositions positions = TilePositions::Points);

/// Cuts a TIN or multi line into k-d tiles of at most `threshold` primitives (axes x, y, z):
/// the origin given or the minimum corner of all vertices, no properties. `on_tile` is shown each
/// tile in tile order, once it is cut; the tiles hold their positions as `positions` says.
Result<std::vector<TileGeometry>> tile_mesh(const kyr_geometry::BufferedGeometry& mesh, std::optional<Point> origin,
                                            TileCoordinateMode coordinates, TileNormalMode normals,
                                            std::optional<std::span<const Color4>> colors, std::uint64_t threshold,
                                            const std::function<void(const TileGeometry&)>& on_tile = {},
                                            TilePositions positions = TilePositions::Points);

/// tile_mesh whose tiles are handed to `take` in tile order, each once it is cut, instead of
/// being collected; the first failure of `take` ends the cutting and is returned. The tiles take
/// their lists' memory from `recycler` when one is given.
Status tile_mesh_into(const kyr_geometry::BufferedGeometry& mesh, std::optional<Point> origin,
                      TileCoordinateMode coordinates, TileNormalMode normals,
                      std::optional<std::span<const Color4>> colors, std::uint64_t threshold,
                      const std::function<Status(TileGeometry)>& take, TilePositions positions = TilePositions::Points,
                      TileRecycler* recycler = nullptr);

/// The point parts of a point set, as tile_mesh_into hands out a mesh's tiles: one per leaf of a
/// k-d tree of leaves of at most `threshold` points (axes x, y, z), in leaf order, the origin
/// given or the minimum corner of the points, no properties.
Status point_leaf_subparts(const kyr_geometry::BufferedGeometry& points, std::optional<Point> origin,
                           TileCoordinateMode coordinates, std::optional<std::span<const Color4>> colors,
                           std::uint64_t threshold, const std::function<Status(TileGeometry)>& take,
                           TilePositions positions = TilePositions::Points, TileRecycler* recycler = nullptr);

/// The tiling step of the glTF output of s-grids: the surface (and the optional outline) cut
/// into tiles of at most 20000 primitives, marked with the style codes and appended to the
/// caller's lists, with one (outline tiles, surface tiles) pair appended to `tile_counts`.
/// Nothing is appended when a tiling fails, or when the surface (or a given outline) has no
/// vertices.
Status tile_sgrid_surfaces(kyr_geometry::TriangleMesh surface, std::optional<kyr_geometry::LineMesh> outline,
                           std::optional<std::vector<Color4>> surface_colors, std::vector<TileGeometry>& line_tiles,
                           std::vector<TileGeometry>& surface_tiles,
                           std::vector<std::pair<std::uint64_t, std::uint64_t>>& tile_counts, Point reference_point,
                           std::uint8_t surface_style, std::uint8_t line_style, bool face_normals);

} // namespace kyr_writers
