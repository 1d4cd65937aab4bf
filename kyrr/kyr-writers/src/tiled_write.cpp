/*
 * Cuts a point set or mesh into tiles. A plan reduces the geometry to one key point per element,
 * the layout groups element indices into lists by square tile or k-d leaf, and the cutting stage
 * turns each list into tiles in parallel while handing them over in list order. The entry points
 * in the outer namespace fill a tiling configuration and run it through write_tiled_from with a
 * consumer that either collects the tiles or forwards them one by one. Plans hold views and
 * pointers into the geometry, so it must stay alive and unchanged until the last tile is cut.
 */
#include "kyr_writers/tiled_write.hpp"
#include "kyr_writers/normals.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

namespace kyr_writers::detail {

namespace kg = kyr_geometry;

namespace {

// Copies the properties the tiles will carry, in their original order. Those not aligned to points
// are dropped even under All; with a selection other than None and All, only the three numeric
// types pass.
std::vector<GeometryProperty> select_properties(const std::vector<GeometryProperty>& all,
                                                TilePropertySelection selection) {
  std::vector<GeometryProperty> out;
  if (selection == TilePropertySelection::None) return out;
  for (const auto& p : all) {
    if (p.alignment != kg::PropertyAlignment::PointAligned) continue;
    const auto t = p.type();
    const bool numeric = t == kg::PropertyValueType::Int64 || t == kg::PropertyValueType::Float64 ||
                         t == kg::PropertyValueType::Float32;
    if (selection == TilePropertySelection::All || numeric) out.push_back(p);
  }
  return out;
}

/// Walks the leaves of a k-d tree depth first, left before right, and hands each leaf's index
/// list (taken over) to `leaf_job`. Returns the number of leaves.
template <typename LeafJob>
std::uint64_t visit_kd_leaves(kg::KdNode& node, const LeafJob& leaf_job) {
  if (auto* leaf = std::get_if<kg::KdNode::Leaf>(&node.node)) {
    // The index list is moved out, so a tree can be walked only once.
    leaf_job(std::move(leaf->indices));
    return 1;
  }
  auto& split = std::get<kg::KdNode::Split>(node.node);
  // The left count gets its own statement because the operands of + have no fixed evaluation
  // order; a single expression could visit the right leaves first and change the tile order.
  const std::uint64_t left = visit_kd_leaves(*split.left, leaf_job);
  return left + visit_kd_leaves(*split.right, leaf_job);
}

// Fills the plan with one key per primitive, its centroid. The indices in the tile lists therefore
// number primitives, not vertices.
template <typename P>
Status mesh_plan(TilingPlan& plan, const kg::Mesh<P>& mesh, TilingPlan::Kind kind, bool for_kd_tree) {
  plan.kind = kind;
  plan.vertices = mesh.points;
  plan.primitives = &mesh.primitives;
  // A k-d layout may place both of its record buffers in the centroids' memory (16 bytes a record
  // twice, 24 a centroid) when a third of it more is there.
  const std::size_t spare = for_kd_tree ? mesh.primitives.size() / 3 + 1 : 0;
  // Created before the centroids because the same pass receives it; without a k-d tree the pointer
  // stays null.
  if (for_kd_tree) plan.survey = std::make_unique<kg::KdPointSurvey>(mesh.primitives.size());
  // Two records of 16 bytes need 32 bytes a primitive, which is 24 plus a third. For 11 primitives
  // spare is 4, and 15 centroids give 360 bytes for the 352 needed; without the + 1 the
  // rounded-down third would give only 336.
  KYR_TRY(plan.centroids, primitive_centroid_buffer<P>(mesh.primitives, mesh.points, plan.survey.get(), spare));
  // Set only once the centroids are in place, since the keys refer to that same memory.
  plan.keys = plan.centroids;
  return {};
}

} // namespace

// Prepares the keys, reference point and properties that the layout and the cut work from. For a
// point set the keys are the points themselves, so for_kd_tree changes nothing there; for meshes
// it adds the survey and the spare room.
Result<TilingPlan> plan_tiling(const kg::BufferedGeometry& geometry, std::optional<Point> reference_point,
                               TilePropertySelection selection, bool for_kd_tree) {
  TilingPlan plan;
  switch (geometry.tag()) {
  case kg::GeometryTag::PointSet: {
    const auto& ps = std::get<kg::PointSet>(geometry.record());
    plan.kind = TilingPlan::Kind::Points;
    plan.vertices = ps.points;
    plan.keys = ps.points; // the geometry outlives the plan
    break;
  }
  case kg::GeometryTag::Tin:
    KYR_TRY_VOID(
        mesh_plan(plan, std::get<kg::TriangleMesh>(geometry.record()), TilingPlan::Kind::Triangles, for_kd_tree));
    break;
  case kg::GeometryTag::MultiLine:
    KYR_TRY_VOID(mesh_plan(plan, std::get<kg::LineMesh>(geometry.record()), TilingPlan::Kind::Segments, for_kd_tree));
    break;
  case kg::GeometryTag::Tetrahedral:
    KYR_TRY_VOID(
        mesh_plan(plan, std::get<kg::TetrahedralMesh>(geometry.record()), TilingPlan::Kind::Tetrahedra, for_kd_tree));
    break;
  default:
    return kyr_helper::fail_message("Only pointsets and meshes currently supported by tiled writers.");
  }
  // The fallback is taken over all vertices, including those that no primitive uses.
  plan.reference_point = reference_point ? *reference_point : kg::points_min_corner(plan.vertices);
  plan.properties = select_properties(geometry.common().properties, selection);
  return plan;
}

// Groups the keys into one index list per square tile or k-d leaf. Pass as owned_keys only memory
// whose contents may be lost, because the tree can be built inside it; key_of then supplies the
// keys again.
Result<TileLists> lay_out_tiles(const TilingScheme& scheme, std::span<const Point> keys, std::span<Point> owned_keys,
                                const kg::PointOf& key_of, const kg::KdPointSurvey* survey, std::size_t spare_keys) {
  TileLists out;
  if (const auto* sq = std::get_if<SquareTileParams>(&scheme)) {
    // Starts as 0, 1, 2 and so on, so that key i stands for element i.
    std::vector<std::uint64_t> indices(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) indices[i] = i;
    // NaN never enters the box, so a key without a position does not spoil it.
    KYR_TRY(out.lists, assign_to_square_tiles(*sq, kg::point_list_box(keys), indices, keys));
    out.square = true;
    return out;
  }
  const auto& kd = std::get<KdTreeTiles>(scheme);
  if (keys.empty()) return out; // no leaf, no tile
  std::vector<kg::Dim> axes;
  axes.reserve(kd.axes.size());
  // Axis 0 is X and 1 is Y; any other number becomes Z.
  for (auto a : kd.axes) axes.push_back(a == 0 ? kg::Dim::X : a == 1 ? kg::Dim::Y : kg::Dim::Z);
  // Reuse needs both spans to cover exactly the same memory. Otherwise the tree is built from the
  // keys as they are, and key_of, survey and spare_keys are not used.
  const bool owned = owned_keys.data() == keys.data() && owned_keys.size() == keys.size();
  KYR_TRY(auto tree, owned ? kg::kd_tree_build_all_reusing(owned_keys, axes, kd.max_leaf_size, key_of, survey, spare_keys)
                           : kg::kd_tree_build_all(keys, axes, kd.max_leaf_size));
  out.lists.reserve(kg::kd_leaf_count(tree));
  // The walk order, left before right, becomes the order of the lists and so of the tiles cut from
  // them.
  visit_kd_leaves(tree, [&](std::vector<std::uint64_t>&& leaf) { out.lists.push_back(std::move(leaf)); });
  // Passed on to the cut as its limit. The square branch leaves it unset, as cut_list works out
  // its own bound there.
  out.bound = kd.max_leaf_size;
  return out;
}

// Returns a function that recomputes the centroid of primitive i, for use when the stored
// centroids have been overwritten. For points it is empty, as there is no centroid to compute.
kg::PointOf plan_key_of(const TilingPlan& plan) {
  // The pointer argument only tells the compiler which primitive type to use; it is null and never
  // read. The returned function captures the vertex view and the primitive pointer by value, so it
  // may outlive the plan but not the geometry.
  const auto of = [&plan]<typename P>(const P*) -> kg::PointOf {
    return [vertices = plan.vertices, primitives = static_cast<const std::vector<P>*>(plan.primitives)](
               std::size_t i) { return primitive_centroid((*primitives)[i], vertices); };
  };
  using K = TilingPlan::Kind;
  switch (plan.kind) {
  case K::Points:
    return {};
  case K::Segments:
    return of(static_cast<const kg::Segment*>(nullptr));
  case K::Triangles:
    return of(static_cast<const kg::Triangle*>(nullptr));
  case K::Tetrahedra:
    return of(static_cast<const kg::Tetrahedron*>(nullptr));
  }
  kyr_helper::panic("unknown tiling kind");
}

// Cuts one tile from the list, beginning at start, and returns it with the position at which the
// next tile begins.
Result<std::pair<TileGeometry, std::size_t>> cut_tile(const TilingPlan& plan, const TileSource& source,
                                                      std::span<const std::uint64_t> list,
                                                      std::size_t start, std::uint64_t bound) {
  using K = TilingPlan::Kind;
  // The kind decides which type the untyped primitive pointer is cast back to, so the two must be
  // set together, as mesh_plan does.
  switch (plan.kind) {
  case K::Points:
    return tile_points(source, list, start, bound);
  case K::Segments:
    return tile_primitives<kg::Segment>(
        source, *static_cast<const std::vector<kg::Segment>*>(plan.primitives), list, start, bound);
  case K::Triangles:
    return tile_primitives<kg::Triangle>(
        source, *static_cast<const std::vector<kg::Triangle>*>(plan.primitives), list, start, bound);
  case K::Tetrahedra:
    return tile_primitives<kg::Tetrahedron>(
        source, *static_cast<const std::vector<kg::Tetrahedron>*>(plan.primitives), list, start, bound);
  }
  kyr_helper::panic("unknown tiling kind");
}

namespace {
// The tiles of one list in order, or the first failure among them; the list is emptied once cut.
Result<std::vector<TileGeometry>> cut_list(const TilingPlan& plan, const TileSource& source,
                                           std::vector<std::uint64_t>& list, bool square, std::uint64_t bound) {
  // A square tile is not to be split by count, so its bound is one more than the list holds: 501
  // for 500 indices. A k-d leaf uses the bound from the layout.
  const std::uint64_t b = square ? list.size() + 1 : bound;
  std::vector<TileGeometry> tiles;
  std::size_t start = 0;
  // Each round resumes where the last cut ended: if a list of 5 is cut up to 3 and then to 5, it
  // gives two tiles. The test comes last, so an empty list is still cut once. Each cut must
  // advance start, or the loop would not end.
  do {
    KYR_TRY(auto cut, cut_tile(plan, source, list, start, b));
    start = cut.second;
    tiles.push_back(std::move(cut.first));
  } while (start < list.size());
  list = {};
  return tiles;
}
} // namespace

// Each list reaches take as one result, either its tiles or its failure. When take returns false
// the run ends early, and lists not yet cut keep their indices.
void cut_tiles_in_order(const TilingPlan& plan, const TileSource& source, std::span<std::vector<std::uint64_t>> lists,
                        bool square, std::uint64_t bound, std::size_t ahead,
                        const std::function<bool(Result<std::vector<TileGeometry>>)>& take) {
  // A pipeline of three stages: the lists' numbers in order, the cuts in parallel (a tile is cut
  // on one thread; the tiles do not depend on each other), and `take` in list order. Its tokens
  // bound the lists cut ahead; no barrier waits for the slowest list of a batch.
  std::vector<Result<std::vector<TileGeometry>>> cut(lists.size());
  // Needs no atomic, since only the first, serial stage touches it while the pipeline runs.
  std::size_t next = 0;
  // Atomic because the last stage sets it while the other stages may be reading it on other
  // threads.
  std::atomic<bool> stopped{false};
  tbb::parallel_pipeline(
      std::max<std::size_t>(ahead, 1),
      tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& fc) -> std::size_t {
                                            if (next == lists.size() || stopped.load()) {
                                              fc.stop();
                                              return 0;
                                            }
                                            return next++;
                                          }) &
          tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                     [&](std::size_t i) {
                                                       // Tokens already under way after a stop still pass
                                                       // through, but skip the costly cut. Each index goes
                                                       // to one token, so writing its slot needs no lock.
                                                       if (!stopped.load())
                                                         cut[i] = cut_list(plan, source, lists[i], square, bound);
                                                       return i;
                                                     }) &
          tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t i) {
            // Being serial, this stage sees the flag set by an earlier list, so take is not called
            // again once it has returned false.
            if (stopped.load()) return;
            // A consumer that waits for parallel work of its own takes none of the pipeline's meanwhile.
            tbb::this_task_arena::isolate([&] {
              // Moving the result out hands the tiles to take instead of holding them here until
              // the pipeline ends.
              if (!take(std::move(cut[i]))) stopped = true;
            });
          }));
}

void warn_degenerate_tile_triangles(std::uint64_t count) {
  warn_degenerate_triangles(count, "(0, 0, 1)");
}

// Four lists for each thread the current arena may use, so 8 threads give 32. More lists ahead
// keep threads busy behind a slow one but hold more finished tiles in memory.
std::size_t lists_cut_ahead() {
  return 4 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

} // namespace kyr_writers::detail

namespace kyr_writers {

namespace {
// A tiling whose consumer keeps each tile unchanged, in tile order, showing it to `on_tile` first.
Result<std::vector<TileGeometry>> collect_tiles(TilingConfig<TileGeometry, TileGeometry> config,
                                                const kyr_geometry::BufferedGeometry& geometry,
                                                const std::function<void(const TileGeometry&)>& on_tile = {}) {
  std::vector<TileGeometry> tiles;
  config.tile_consumer = [&tiles, &on_tile](TileGeometry t) -> Result<TileGeometry> {
    if (on_tile) on_tile(t);
    tiles.push_back(std::move(t));
    // The tile itself already sits in the vector, so an empty one fills the result type.
    return TileGeometry{};
  };
  config.job_runner = nullptr;
  // The consumer fills tiles through a reference during this call; on failure those gathered so
  // far are discarded.
  KYR_TRY_VOID(write_tiled_from(std::move(config), geometry));
  return tiles;
}
} // namespace

Result<std::vector<TileGeometry>> tile_mesh_with_kd_tree(kyr_geometry::BufferedGeometry mesh,
                                                         Point reference_point,
                                                         std::optional<std::span<const Color4>> colors,
                                                         bool face_normals, std::uint64_t max_primitives,
                                                         TilePositions positions) {
  return tile_mesh(mesh, reference_point, {}, TileNormalMode::face_normals_if(face_normals), colors, max_primitives,
                   {}, positions);
}

namespace {
// Splits along X, Y and Z, with threshold as the largest leaf size. The colors are only a view, so
// the caller's array must last until the tiling has run.
TilingConfig<TileGeometry, TileGeometry> kd_tiling(std::optional<Point> origin, TileCoordinateMode coordinates,
                                                   TileNormalMode normals, std::optional<std::span<const Color4>> colors,
                                                   std::uint64_t threshold, TilePositions positions) {
  TilingConfig<TileGeometry, TileGeometry> config;
  config.reference_point = origin;
  config.scheme = KdTreeTiles{threshold, {0, 1, 2}};
  config.coordinate_mode = coordinates;
  config.normal_mode = normals;
  config.positions = positions;
  config.colors = colors;
  return config;
}

// Refuses other kinds before any tiling starts, including point sets and tetrahedra, which
// plan_tiling itself would accept.
Result<TilingConfig<TileGeometry, TileGeometry>> mesh_tiling(const kyr_geometry::BufferedGeometry& mesh,
                                                             std::optional<Point> origin,
                                                             TileCoordinateMode coordinates, TileNormalMode normals,
                                                             std::optional<std::span<const Color4>> colors,
                                                             std::uint64_t threshold, TilePositions positions) {
  if (mesh.tag() != kyr_geometry::GeometryTag::Tin && mesh.tag() != kyr_geometry::GeometryTag::MultiLine)
    return kyr_helper::fail_message("Only triangle and segment meshes are cut into pieces");
  return kd_tiling(origin, coordinates, normals, colors, threshold, positions);
}

// The tiling of `config` handing each tile to `take` in tile order.
Status tile_into(TilingConfig<TileGeometry, TileGeometry> config, const kyr_geometry::BufferedGeometry& geometry,
                 const std::function<Status(TileGeometry)>& take, TileRecycler* recycler) {
  config.recycler = recycler;
  config.tile_consumer = [&take](TileGeometry t) -> Result<TileGeometry> {
    // A failure from take becomes the consumer's failure. Tiles taken before it are not called
    // back, so the receiver must cope with a partial sequence.
    KYR_TRY_VOID(take(std::move(t)));
    return TileGeometry{};
  };
  config.job_runner = nullptr;
  KYR_TRY_VOID(write_tiled_from(std::move(config), geometry));
  return {};
}
} // namespace

Result<std::vector<TileGeometry>> tile_mesh(const kyr_geometry::BufferedGeometry& mesh, std::optional<Point> origin,
                                            TileCoordinateMode coordinates, TileNormalMode normals,
                                            std::optional<std::span<const Color4>> colors, std::uint64_t threshold,
                                            const std::function<void(const TileGeometry&)>& on_tile,
                                            TilePositions positions) {
  KYR_TRY(auto config, mesh_tiling(mesh, origin, coordinates, normals, colors, threshold, positions));
  return collect_tiles(std::move(config), mesh, on_tile);
}

// Cuts as tile_mesh does, but gives each tile to take instead of gathering them all in a vector.
Status tile_mesh_into(const kyr_geometry::BufferedGeometry& mesh, std::optional<Point> origin,
                      TileCoordinateMode coordinates, TileNormalMode normals,
                      std::optional<std::span<const Color4>> colors, std::uint64_t threshold,
                      const std::function<Status(TileGeometry)>& take, TilePositions positions,
                      TileRecycler* recycler) {
  KYR_TRY(auto config, mesh_tiling(mesh, origin, coordinates, normals, colors, threshold, positions));
  return tile_into(std::move(config), mesh, take, recycler);
}

// The counterpart of tile_mesh_into for point sets; it passes the default normal mode, as points
// have no faces.
Status point_leaf_subparts(const kyr_geometry::BufferedGeometry& points, std::optional<Point> origin,
                           TileCoordinateMode coordinates, std::optional<std::span<const Color4>> colors,
                           std::uint64_t threshold, const std::function<Status(TileGeometry)>& take,
                           TilePositions positions, TileRecycler* recycler) {
  if (points.tag() != kyr_geometry::GeometryTag::PointSet)
    return kyr_helper::fail_message("Only point sets are cut into pieces of points");
  return tile_into(kd_tiling(origin, coordinates, TileNormalMode{}, colors, threshold, positions), points, take,
                   recycler);
}

// Tiles one surface and its optional outline and appends the results to the three output vectors.
// Each pair in tile_counts holds line tiles first, then surface tiles, so summing earlier pairs
// finds a surface's tiles: after (1, 4), the next call's lines begin at index 1 and its surface
// tiles at index 4.
Status tile_sgrid_surfaces(kyr_geometry::TriangleMesh surface, std::optional<kyr_geometry::LineMesh> outline,
                           std::optional<std::vector<Color4>> surface_colors, std::vector<TileGeometry>& line_tiles,
                           std::vector<TileGeometry>& surface_tiles,
                           std::vector<std::pair<std::uint64_t, std::uint64_t>>& tile_counts, Point reference_point,
                           std::uint8_t surface_style, std::uint8_t line_style, bool face_normals) {
  constexpr std::uint64_t kMaxPrimitives = 20000;
  // An empty surface or a present but empty outline succeeds without adding anything, not even a
  // pair of zeros to tile_counts.
  if (surface.points.empty() || (outline && outline->points.empty())) return {};
  std::optional<std::span<const Color4>> colors;
  // Refers to the by-value parameter, which lives until this function returns and so outlasts the
  // tiling.
  if (surface_colors) colors = std::span<const Color4>(*surface_colors);
  // The tiles go into a glTF file, which stores the positions as single-precision offsets: the
  // tiles keep them so, in half the bytes, while every surface of the file is gathered.
  constexpr TilePositions kPositions = TilePositions::FloatOffsets;
  KYR_TRY(auto surfaces, tile_mesh_with_kd_tree(kyr_geometry::BufferedGeometry::tin(std::move(surface)),
                                                reference_point, colors, face_normals, kMaxPrimitives, kPositions));
  // Stays empty without an outline, which records a line count of 0.
  std::vector<TileGeometry> lines;
  if (outline) {
    KYR_TRY(lines, tile_mesh_with_kd_tree(kyr_geometry::BufferedGeometry::multi_line(std::move(*outline)),
                                          reference_point, std::nullopt, false, kMaxPrimitives, kPositions));
  }
  // The outputs are first touched here, after both tilings have succeeded, so a failure in either
  // leaves them as they were.
  tile_counts.emplace_back(lines.size(), surfaces.size());
  for (auto& t : surfaces) {
    t.style_code = surface_style;
    surface_tiles.push_back(std::move(t));
  }
  for (auto& t : lines) {
    t.style_code = line_style;
    line_tiles.push_back(std::move(t));
  }
  return {};
}

} // namespace kyr_writers
