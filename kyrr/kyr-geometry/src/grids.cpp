/*
 * Holds the arithmetic of regular grids: building and inverting orientations, moving points
 * between grid and world coordinates, translating cell indices to grid points and back, and
 * storing flag bytes per cell. A grid point lies within bounds from the lower end up to, but not
 * including, the upper end. Cells are numbered along u first, then v, then w, and both translation
 * directions must keep that order. Counts, indices and byte offsets that overflow give an empty
 * result, not a wrapped number.
 */
#include "kyr_geometry/grids.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {
namespace {

constexpr const char* kTarget = "kyr_geometry::grids";

// Subtracts after the cast to unsigned, since a signed difference could overflow: the lowest and
// highest int64 values are 2^64 - 1 apart.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::optional<std::int64_t> offset_index(std::int64_t base, std::uint64_t offset) {
  const __int128 r = static_cast<__int128>(base) + static_cast<__int128>(offset);
  if (r > std::numeric_limits<std::int64_t>::max() || r < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(r);
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, CoordinateOrientation o) {
  w.raw(o == CoordinateOrientation::RightHanded ? "RightHanded" : "LeftHanded");
}

kyr_helper::Result<GridOrientation> grid_orientation_from_axes(Vec3 u, Vec3 v, Vec3 w) {
  KYR_TRACE(kTarget, "{} {} {}", kyr_helper::dbg(u), kyr_helper::dbg(v), kyr_helper::dbg(w));
  // The unit vectors serve the checks only; the returned orientation keeps the given lengths,
  // which set the grid step. Axes (1, 0, 0) and (2, 0, 0) normalise to the same vector, so their
  // dot product is 1 and they are refused.
  const auto nu = normalize_vector3(to_vector3(u));
  const auto nv = normalize_vector3(to_vector3(v));
  const auto nw = normalize_vector3(to_vector3(w));
  if (!nu || !nv || !nw) return geometry_fail(geometry_error::InvalidGridOrientation{{u, v, w}});
  const double d_uv = vector3_dot(*nu, *nv);
  const double d_uw = vector3_dot(*nu, *nw);
  const double d_vw = vector3_dot(*nv, *nw);
  if (std::abs(d_uv - 1) < 1e-7 || std::abs(d_uw - 1) < 1e-7 || std::abs(d_vw - 1) < 1e-7)
    return geometry_fail(geometry_error::InvalidGridOrientation{{u, v, w}});
  return GridOrientation{u, v, w};
}

kyr_helper::Result<Matrix3> grid_orientation_inverse(const GridOrientation& o) {
  const double a = o.u_direction.u, b = o.u_direction.v, c = o.u_direction.w;
  const double d = o.v_direction.u, e = o.v_direction.v, f = o.v_direction.w;
  const double g = o.w_direction.u, h = o.w_direction.v, i = o.w_direction.w;
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (det == 0) return kyr_helper::fail_message("`GridOrientation` should not have parallel axis");
  // Adjugate over determinant of the matrix whose rows are the u, v and w directions. Steps of 2,
  // 4 and 5 along x, y and z give det = 40 and the diagonal 0.5, 0.25, 0.2.
  return Matrix3{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                 (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                 (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Expects the matrix from grid_orientation_inverse() and an offset with the origin already
// subtracted. With steps of 2, 4 and 5, the offset (4, 4, 5) becomes (2, 1, 1).
Point grid_offset_to_local(const Matrix3& n, const Point& d) {
  return {d.x * n[0] + d.y * n[3] + d.z * n[6], d.x * n[1] + d.y * n[4] + d.z * n[7],
          d.x * n[2] + d.y * n[5] + d.z * n[8]};
}

Point grid_local_to_world(const Point& origin, const GridOrientation& o, const Point& l) {
  // The brackets fix the order of the additions; regrouping floating-point sums could change the
  // last bits of a position.
  return {((origin.x + l.x * o.u_direction.u) + l.y * o.v_direction.u) + l.z * o.w_direction.u,
          ((origin.y + l.x * o.u_direction.v) + l.y * o.v_direction.v) + l.z * o.w_direction.v,
          ((origin.z + l.x * o.u_direction.w) + l.y * o.v_direction.w) + l.z * o.w_direction.w};
}

// Grows the set of box corners axis by axis, from 1 to 2, 4 and 8 points, and returns the first
// axis (0 to 2) whose direction or corners are not finite. A non-finite origin is reported as axis
// 0.
std::optional<int> grid_first_non_finite_axis(const Point& origin, const GridOrientation& o, const GridBound& b) {
  const Vec3* dirs[3] = {&o.u_direction, &o.v_direction, &o.w_direction};
  const double lower[3] = {double(b.lower.x), double(b.lower.y), double(b.lower.z)};
  const double upper[3] = {double(b.upper.x), double(b.upper.y), double(b.upper.z)};
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  std::vector<Point> corners{origin};
  for (int a = 0; a < 3; ++a) {
    const Vec3& d = *dirs[a];
    if (!std::isfinite(d.u) || !std::isfinite(d.v) || !std::isfinite(d.w)) return a;
    std::vector<Point> next;
    for (const Point& c : corners)
      for (const double at : {lower[a], upper[a]}) {
        const Point p{c.x + at * d.u, c.y + at * d.v, c.z + at * d.w};
        if (!finite(p)) return a;
        next.push_back(p);
      }
    corners = std::move(next);
  }
  return std::nullopt;
}

// Distances ignore order, so bounds from 5 down to 2 also give 3; a caller that needs ordered
// bounds must compare the ends itself.
std::array<std::uint64_t, 3> grid_bounds_extent(const GridBound& b) {
  return {distance(b.lower.x, b.upper.x), distance(b.lower.y, b.upper.y), distance(b.lower.z, b.upper.z)};
}

std::optional<std::uint64_t> grid_bounds_count(const GridBound& bound) {
  const auto [nu, nv, nw] = grid_bounds_extent(bound);
  std::uint64_t nuv = 0, n = 0;
  if (__builtin_mul_overflow(nu, nv, &nuv) || __builtin_mul_overflow(nuv, nw, &n)) {
    // A zero count on any axis makes the product 0 whatever the others are.
    if (nu == 0 || nv == 0 || nw == 0) return 0;
    return std::nullopt;
  }
  return n;
}

std::optional<GridPoint> grid_bounds_index_to_point(const GridBound& bound, std::uint64_t index) {
  const auto [nu, nv, nw] = grid_bounds_extent(bound);
  const auto count = grid_bounds_count(bound);
  if (count && index >= *count) return std::nullopt;
  // Past this point every count is non-zero.
  std::uint64_t nuv = 0;
  std::uint64_t rem = index, layer = 0;
  // If nu * nv overflows, every 64-bit index is below it, so the point lies in layer 0. Otherwise,
  // index 17 in a 4 by 3 by 2 grid gives layer 1 and rem 5, hence offset (1, 1, 1).
  if (!__builtin_mul_overflow(nu, nv, &nuv)) {
    rem = index % nuv;
    layer = index / nuv;
  }
  auto u = offset_index(bound.lower.x, rem % nu);
  auto v = offset_index(bound.lower.y, rem / nu);
  auto w = offset_index(bound.lower.z, layer);
  if (!u || !v || !w) return std::nullopt;
  return GridPoint{*u, *v, *w};
}

std::optional<std::uint64_t> grid_bounds_point_to_index(const GridBound& bound, const GridPoint& p) {
  const GridBound& b = bound;
  if (p.x < b.lower.x || p.x >= b.upper.x || p.y < b.lower.y || p.y >= b.upper.y || p.z < b.lower.z ||
      p.z >= b.upper.z)
    return std::nullopt;
  const auto [nu, nv, nw] = grid_bounds_extent(bound);
  (void)nw;
  const std::uint64_t du = distance(p.x, b.lower.x), dv = distance(p.y, b.lower.y), dw = distance(p.z, b.lower.z);
  std::uint64_t r = 0;
  // Computes nu * (nv * dw + dv) + du, the reverse of grid_bounds_index_to_point(): offset (1, 1,
  // 1) in a 4 by 3 by 2 grid gives 4 * (3 + 1) + 1 = 17.
  if (__builtin_mul_overflow(nv, dw, &r) || __builtin_add_overflow(r, dv, &r) || __builtin_mul_overflow(nu, r, &r) ||
      __builtin_add_overflow(r, du, &r))
    return std::nullopt;
  return r;
}

kyr_helper::Result<RegionFlags> region_flags_new(std::vector<FlagRegion> regions, std::uint64_t flag_esize) {
  if (flag_esize == 0) return geometry_fail(geometry_error::InvalidRegionFlags{});
  return RegionFlags{std::move(regions), {}, flag_esize};
}

// The span borrows from flag_data, so it must not be kept across a push. With 4-byte flags, cell 2
// covers bytes 8 to 11, and a store of 10 bytes gives no value for it.
std::optional<std::span<const std::uint8_t>> region_flags_get(const RegionFlags& flags, std::uint64_t cell) {
  const std::uint64_t size = flags.flag_esize;
  if (size == 0) return std::nullopt;
  std::uint64_t start = 0, end = 0;
  if (__builtin_mul_overflow(cell, size, &start) || __builtin_add_overflow(start, size, &end) ||
      end > flags.flag_data.size())
    return std::nullopt;
  return std::span<const std::uint8_t>(flags.flag_data).subspan(start, size);
}

kyr_helper::Status region_flags_push_words(RegionFlags& flags, std::span<const std::uint8_t> bytes) {
  // The zero test must come first, because a remainder by zero is undefined.
  if (flags.flag_esize == 0 || bytes.size() % flags.flag_esize != 0)
    return geometry_fail(geometry_error::InvalidRegionFlags{});
  flags.flag_data.insert(flags.flag_data.end(), bytes.begin(), bytes.end());
  return {};
}

// Takes any number of bytes, so a flag may arrive in pieces; region_flags_get() returns it only
// once its last byte is in.
void region_flags_push_bytes(RegionFlags& flags, std::span<const std::uint8_t> bytes) {
  flags.flag_data.insert(flags.flag_data.end(), bytes.begin(), bytes.end());
}

} // namespace kyr_geometry
