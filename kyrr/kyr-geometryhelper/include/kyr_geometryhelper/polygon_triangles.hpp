#pragma once
// The cut of a polygon face into triangles, shared by the readers whose formats give faces of
// more than three corners. A convex face keeps the fan from its first corner that the readers
// have always made; any other face, of any number of corners and with holes where its format has
// them, is cut on its best-fit plane by a sweep into monotone pieces, each cut in turn, in
// O(n log n), also where its rings touch themselves or each other (a slit to a hole, corners at one
// place, a hole on the outer ring). The triangles cover the face and nothing outside it, and use
// every corner that spans area, on the plane or out of it. A face that cannot be cut so (it
// crosses itself, it has no area, a hole lies outside it) comes back with a fault for its reader
// to report. No face takes more than O(n log n) work, so a file's faces take work in proportion
// to its corners (times their logarithm), whatever they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_geometry/types.hpp"

namespace kyr_geometryhelper {

/// A triangle of a polygon: three corner indices, turning as the polygon does.
using PolygonTriangle = std::array<std::size_t, 3>;

/// Whether the polygon (its corners in order, the ring not closed) is convex on its best-fit
/// plane: every corner turns the way of the polygon's Newell normal or goes straight on, and the
/// ring winds once around. A polygon without area (fewer than three corners, all corners on one
/// line) counts as convex: there is nothing to cut otherwise. One with a corner that is not a
/// finite number, or whose parts cancel out to no area with corners off one line, does not.
bool polygon_is_convex(std::span<const kyr_geometry::Point> corners);

/// What kept a cut from covering its face exactly.
enum class PolygonCutFault {
  None,
  /// All corners lie on one line or at one place: the fan is kept (its triangles cover nothing).
  /// A face with a corner that is not a finite number, or whose outer ring has no area with
  /// corners off one line (it runs back over itself), gives no triangle.
  NoArea,
  /// Two edges of the face cross, or a hole crosses the outer ring: no triangle is made (a cut
  /// over the face's corners alone would cover outside it).
  CrossesItself,
  /// The triangles cover the face on its plane, but a corner that lies off the line of its
  /// neighbours in space is in none of them (a corner of a hole without area on the plane, or on
  /// an edge that no triangle has).
  CornerLeftOut,
  /// The face runs over itself: two of its edges leave one place the same way, or a ring winds
  /// round more than once, so that a cut would cover part of it twice. No triangle is made.
  NotCut,
  /// A hole lies outside the outer ring, or inside another hole: no triangle is made.
  HoleOutside,
  /// The face's corners lie closer to each other or to its edges than the cutter's grid over the
  /// face resolves, and the face is too large (or has holes) for the exact cut of such faces: its
  /// rings need not meet, but no triangle is made.
  TooFine,
  /// The face's grid put corners together that lie apart, where its rings also touch, and the face
  /// is too large for the exact cut: its rings are joined as the grid shows them, and the triangles
  /// cover it to within a step of the grid (2^-53 of its extent), not exactly.
  WithinAStep,
};

/// What the face has, in words, for a reader's warning ("a ring that crosses itself", ...); empty
/// for None.
std::string_view polygon_cut_fault_text(PolygonCutFault fault);

/// The triangles of one face and what kept them from covering it exactly. `corner` names the
/// corner where the fault was found (a corner left out, the first corner of an edge that crosses
/// another), numbered as the triangles' corners are.
struct PolygonCut {
  std::vector<PolygonTriangle> triangles;
  PolygonCutFault fault = PolygonCutFault::None;
  std::size_t corner = 0;
  /// The turn tests the cut made (none for a fan): at most in proportion to n log n.
  std::uint64_t work = 0;
};

/// Cuts the face of `outer` (its corners in order, the ring not closed) with the holes `holes`
/// (each a ring of corners, either way round) into triangles. Corners are numbered as the rings
/// follow one another: the outer ring's 0 … n - 1, then each hole's. Fewer than three corners give
/// no triangle; three give the triangle as it stands; a convex face without holes gives the fan
/// (0, k - 1, k) for k = 2 … n - 1. Any other face gives triangles that cover it exactly on its
/// best-fit plane, each turning as the outer ring does: a corner at the place of its neighbour or
/// on the line of its neighbours back along its edge adds no area on the plane and may be in no
/// triangle there; every other corner is used. A corner that adds no area on the plane but spans
/// area out of it (lifted off the plane at the tip of a spike, or above its neighbour) is held by
/// a triangle standing on its edge. A hole without area is passed over; a hole crossing the outer
/// ring or another hole is a crossing; a hole outside the face is told as such. Rings may touch
/// themselves and each other at corners and along edges.
PolygonCut cut_polygon(std::span<const kyr_geometry::Point> outer,
                       std::span<const std::vector<kyr_geometry::Point>> holes = {});

/// The triangles of cut_polygon without its fault.
std::vector<PolygonTriangle> polygon_triangles(std::span<const kyr_geometry::Point> corners);

} // namespace kyr_geometryhelper
