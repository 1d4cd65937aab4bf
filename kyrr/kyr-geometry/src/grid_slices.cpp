/*
 * Turns a regular grid into three slice families, each with a slab, a plane and a wireframe taken
 * from the grid's first layer along one axis. convert_to_meshes() rejects elevation grids and
 * unusable extents, then fixes the world position of the first cell's corner and lets two helpers
 * append to the same output. Positions are computed from node offsets counted from that corner.
 * With no cells along some axis the slabs and planes still get points, but the wireframes stay
 * empty.
 */
#include "kyr_geometry/grid_slices.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::string_view kSlicesTarget = "kyr_geometry::buffered_geometry::grid_slices";

// The values index out.slices and the per-family tables, so the order must match: W is the k = 0
// layer, V is j = 0, U is i = 0.
enum Family : std::size_t { W = 0, V = 1, U = 2 };

struct NodeOffset {
  std::int64_t i, j, k;
};

struct Placement {
  Point corner; // the first cell's corner: origin + lower bound, half a step back
  GridOrientation o;
  Point at(std::int64_t i, std::int64_t j, std::int64_t k) const {
    return grid_local_to_world(corner, o, Point{double(i), double(j), double(k)});
  }
};

Point add_half(Point p, const Vec3& d) { return {p.x + d.u / 2, p.y + d.v / 2, p.z + d.w / 2}; }

TextureCoordinate texture_of(const NodeOffset& n) {
  return {n.i != 0 ? 1.0f : 0.0f, n.j != 0 ? 1.0f : 0.0f, n.k != 0 ? 1.0f : 0.0f};
}

/// The grid's extent in cells along u, v and w, checked: bounds in order, and few enough nodes
/// for their numbers.
kyr_helper::Result<std::array<std::uint64_t, 3>> sliceable_extent(const GridBound& b) {
  if (b.upper.x < b.lower.x || b.upper.y < b.lower.y || b.upper.z < b.lower.z) {
    return kyr_helper::fail_message(fmt::format("Grid bounds with upper below lower cannot be sliced: {}",
                                                kyr_helper::debug_text(b)));
  }
  const auto extent = grid_bounds_extent(b);
  for (std::uint64_t e : extent) {
    // One below the signed maximum, so that an extent plus one still fits a signed node offset and
    // the additions below cannot wrap.
    if (e > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - 1)) {
      return kyr_helper::fail_message("Grid too large to slice");
    }
  }
  std::uint64_t node_count = 0;
  // An axis has one more node than cells: 4 by 3 by 2 cells have 5 * 4 * 3 = 60 nodes. A wrapped
  // product would let two nodes share a number in add_wireframes().
  if (__builtin_mul_overflow(extent[0] + 1, extent[1] + 1, &node_count) ||
      __builtin_mul_overflow(node_count, extent[2] + 1, &node_count)) {
    return kyr_helper::fail_message("Grid too large to slice");
  }
  return std::array<std::uint64_t, 3>{extent[0], extent[1], extent[2]};
}

/// The slab (the first cell layer, as a box) and the plane (through the first cells' centres)
/// of each family, with their texture coordinates.
void add_slabs_and_planes(GridSlices& out, const Placement& place, std::int64_t nu, std::int64_t nv, std::int64_t nw) {
  const GridOrientation& o = place.o;
  const std::array<std::array<NodeOffset, 4>, 3> corners = {{
      {{{0, 0, 0}, {nu, 0, 0}, {nu, nv, 0}, {0, nv, 0}}},
      {{{0, 0, 0}, {nu, 0, 0}, {nu, 0, nw}, {0, 0, nw}}},
      {{{0, 0, 0}, {0, nv, 0}, {0, nv, nw}, {0, 0, nw}}},
  }};
  const std::array<NodeOffset, 3> steps = {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
  for (std::size_t f = 0; f < 3; ++f) {
    SliceFamily& fam = out.slices[f];
    for (const NodeOffset& c : corners[f]) {
      const TextureCoordinate tex = texture_of(c);
      // Each corner adds a pair: the base point at an even index, then the point one cell further
      // along the family's axis at the odd index. The slab triangles rely on this numbering.
      fam.slab.points.push_back(place.at(c.i, c.j, c.k));
      fam.slab.points.push_back(place.at(c.i + steps[f].i, c.j + steps[f].j, c.k + steps[f].k));
      fam.slab_texture.push_back(tex);
      fam.slab_texture.push_back(tex);
      // Goes back one cell from the far edge, then half a cell forward on each axis, so the plane
      // runs between cell centres: with nu = 4 it spans 0.5 to 3.5 steps along u. The clamp keeps
      // offset 0 in the first cell.
      Point centre = place.at(std::max<std::int64_t>(c.i - 1, 0), std::max<std::int64_t>(c.j - 1, 0),
                              std::max<std::int64_t>(c.k - 1, 0));
      centre = add_half(add_half(add_half(centre, o.u_direction), o.v_direction), o.w_direction);
      fam.plane.points.push_back(centre);
      fam.plane_texture.push_back(tex);
    }
  }
  for (SliceFamily& fam : out.slices) {
    fam.plane.primitives = {Triangle{{0, 1, 2}}, Triangle{{2, 3, 0}}};
  }
  // Two triangles for the even base face, two for the odd face, then two for each of the four
  // sides, which closes the box over its eight points.
  constexpr std::array<std::array<std::uint64_t, 3>, 12> kSlabTriangles = {{{0, 2, 4}, {4, 6, 0}, {1, 3, 5}, {5, 7, 1},
                                                                            {0, 2, 3}, {3, 1, 0}, {4, 6, 7}, {7, 5, 4},
                                                                            {0, 1, 7}, {7, 6, 0}, {2, 4, 5}, {5, 3, 2}}};
  for (const auto& t : kSlabTriangles)
    for (SliceFamily& fam : out.slices) fam.slab.primitives.push_back(Triangle{t});
}

/// The wireframes: the cells on a lower face, K outermost, then M, then N. Only those cells are
/// visited, so large grids cost their faces, not their volume.
void add_wireframes(GridSlices& out, const Placement& place, std::int64_t nu, std::int64_t nv, std::int64_t nw) {
  // Maps a node number to its index in that family's wireframe points, so that neighbouring cells
  // share one point.
  std::array<std::unordered_map<std::uint64_t, std::uint64_t>, 3> tables;
  const std::uint64_t su = std::uint64_t(nu) + 1, sv = std::uint64_t(nv) + 1;
  const auto visit_cell = [&](std::int64_t N, std::int64_t M, std::int64_t K) {
    const std::array<bool, 3> member = {K == 0, M == 0, N == 0};
    std::array<std::array<std::uint64_t, 8>, 3> idx{};
    for (std::uint64_t c = 0; c < 8; ++c) {
      // Bit 0 of c steps along u, bit 1 along v and bit 2 along w, so corner 5 is (N + 1, M, K +
      // 1). The edge lists below use these corner numbers.
      const std::int64_t i = N + std::int64_t(c & 1), j = M + std::int64_t((c >> 1) & 1), k = K + std::int64_t(c >> 2);
      // Numbers nodes with u fastest: for nu = 4 and nv = 3, node (1, 2, 1) is 1 + 5 * (2 + 4 * 1)
      // = 31.
      const std::uint64_t node = std::uint64_t(i) + su * (std::uint64_t(j) + sv * std::uint64_t(k));
      for (std::size_t f = 0; f < 3; ++f) {
        if (!member[f]) continue;
        LineMesh& wire = out.slices[f].wireframe;
        const auto [it, inserted] = tables[f].try_emplace(node, wire.points.size());
        if (inserted) wire.points.push_back(place.at(i, j, k));
        idx[f][c] = it->second;
      }
    }
    using Edges = std::initializer_list<std::pair<int, int>>;
    const auto add = [&](std::size_t f, Edges edges) {
      for (auto [a, b2] : edges) out.slices[f].wireframe.primitives.push_back(Segment{{idx[f][a], idx[f][b2]}});
    };
    if (member[W]) {
      // A cell draws its lower edges on both faces of the layer and leaves the far ones to the
      // next cell or the last-cell cases. Edges joining the two faces are drawn only around the
      // rim. Each edge thus appears once: 2 by 2 cells give 16 + 2 + 6 + 2 + 6 = 32 segments.
      add(W, {{0, 1}, {4, 5}, {0, 2}, {4, 6}});
      if (N == 0) add(W, {{0, 4}});
      if (N == nu - 1) add(W, {{3, 7}, {5, 7}, {1, 3}});
      if (M == 0) add(W, {{1, 5}});
      if (M == nv - 1) add(W, {{2, 6}, {6, 7}, {2, 3}});
    }
    if (member[V]) {
      add(V, {{0, 1}, {2, 3}, {0, 4}, {2, 6}});
      if (N == 0) add(V, {{0, 2}});
      if (N == nu - 1) add(V, {{3, 7}, {5, 7}, {1, 5}});
      if (K == 0) add(V, {{1, 3}});
      if (K == nw - 1) add(V, {{4, 5}, {4, 6}, {6, 7}});
    }
    if (member[U]) {
      add(U, {{0, 2}, {1, 3}, {0, 4}, {1, 5}});
      if (M == 0) add(U, {{0, 1}});
      if (M == nv - 1) add(U, {{2, 6}, {6, 7}, {3, 7}});
      if (K == 0) add(U, {{2, 3}});
      if (K == nw - 1) add(U, {{4, 5}, {4, 6}, {5, 7}});
    }
  };
  for (std::int64_t K = 0; K < nw; ++K) {
    for (std::int64_t M = 0; M < nv; ++M) {
      // Away from the K = 0 and M = 0 layers only the cell at N = 0 lies on a lower face. A 4 by 3
      // by 2 grid visits 12 + 4 + 2 = 18 of its 24 cells.
      if (K == 0 || M == 0) {
        for (std::int64_t N = 0; N < nu; ++N) visit_cell(N, M, K);
      } else if (nu > 0) {
        visit_cell(0, M, K);
      }
    }
  }
}

} // namespace

kyr_helper::Result<GridSlices> convert_to_meshes(RegularGrid grid, const color::ColormapSource& colormap) {
  kyr_helper::tracing::Span span(kSlicesTarget, "convert_to_meshes");
  if (span.recorded()) span.set_attribute("colormap", colormap.debug_text());
  if (grid.elevation) return kyr_helper::fail_message("Elevation grids cannot be turned to Grid Slices.");

  const GridBound& b = grid.bounds;
  KYR_TRY(const auto extent, sliceable_extent(b));
  const std::int64_t nu = static_cast<std::int64_t>(extent[0]);
  const std::int64_t nv = static_cast<std::int64_t>(extent[1]);
  const std::int64_t nw = static_cast<std::int64_t>(extent[2]);

  const GridOrientation& o = grid.orientation;
  // The origin is the place of the first value, the centre of its cell.
  const Placement place{grid_local_to_world(grid.common.origin, o,
                                            Point{double(b.lower.x) - 0.5, double(b.lower.y) - 0.5,
                                                  double(b.lower.z) - 0.5}),
                        o};

  SliceFamily empty;
  for (auto* m : {&empty.slab, &empty.plane}) {
    m->common.name = grid.common.name;
    m->common.origin = grid.common.origin;
    m->common.temporal_z_axis = grid.common.temporal_z_axis;
  }
  empty.wireframe.common = empty.slab.common;
  GridSlices out{{empty, empty, empty}, o, {0.0, 0.0, 0.0}, {nu, nv, nw}};
  add_slabs_and_planes(out, place, nu, nv, nw);
  add_wireframes(out, place, nu, nv, nw);
  return out;
}

} // namespace kyr_geometry
