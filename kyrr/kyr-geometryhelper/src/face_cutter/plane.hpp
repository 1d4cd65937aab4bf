#pragma once
// The face's plane: its normal, the corners projected on it, and the faces that need no cut there
// (convex ones, kept as the fan from their first corner).

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// A corner projected on the face's plane.
struct Flat {
  double u = 0, v = 0;
};

/// The bounding box of projected corners (at least one).
struct FlatBox {
  double lo_u, hi_u, lo_v, hi_v;
  double extent() const { return std::max(hi_u - lo_u, hi_v - lo_v); }
};

/// The Newell normal of the ring: its direction is the best-fit plane's, its length twice the
/// area of the polygon projected on that plane.
[[gnu::noinline]] std::array<double, 3> newell_normal(std::span<const kyr_geometry::Point> c);

std::array<double, 3> minus(const kyr_geometry::Point& a, const kyr_geometry::Point& b);
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b);
double norm2(const std::array<double, 3>& a);

/// The largest distance between two corners along one axis.
double extent_of(std::span<const kyr_geometry::Point> c);

/// A normal of the plane of the corners where their Newell normal has none (a ring whose parts
/// turn both ways, as a bow tie's). Zero when all corners lie on one line.
std::array<double, 3> spread_normal(std::span<const kyr_geometry::Point> c);

/// The ring projected on the plane of the normal's largest component, turned so that the normal
/// points out of it (a polygon turning as the normal does runs counter-clockwise there).
void flatten_along(std::span<const kyr_geometry::Point> c, const std::array<double, 3>& n, std::vector<Flat>& out);

/// Whether the normal is of a plane: finite, and not lost in the rounding of the corners'
/// products (a ring of corners on one line, or at one place).
bool plane_normal(const std::array<double, 3>& n, double extent);

/// The ring on its Newell plane (see flatten_along); empty for a ring without area there.
std::vector<Flat> flatten(std::span<const kyr_geometry::Point> c);

FlatBox flat_box(std::span<const Flat> f);

/// The tolerance of a turn: a product of two edge lengths below this is taken as straight on.
double straight_tolerance(std::span<const Flat> f);

/// Whether the projected ring is convex: no corner turns right (by more than `tolerance`) or
/// straight back, and it winds once around. Where convex, `turns_left` (if given) tells whether
/// every corner surely turns left, its turn above the turn's rounding error (then the ring is
/// convex exactly, not only within the tolerance); the tolerance must be above that error for a
/// turn of the ring's extent (6.7e-16 of its square). Where every corner turns left but the ring
/// winds round more than once, `winding` (if given) gets its turning in radians (else 0).
bool convex_flat(std::span<const Flat> ring, double tolerance, bool* turns_left = nullptr,
                 double* winding = nullptr);

/// Where the ring (of turning `winding`, every corner turning left) walks the same corners over
/// and over, each walk once round: the first corner that starts a walk again. A face of such a
/// ring covers its inside as often as the ring goes round.
std::optional<std::size_t> walked_again(std::span<const Flat> ring, double winding);

/// The fan (0, k - 1, k) for k = 2 … n - 1.
std::vector<PolygonTriangle> fan(std::size_t n);

} // namespace kyr_geometryhelper::face_cutter
