#pragma once
// How the rings meet on the corners as given (before any rounding onto the grid): a touch told
// from a crossing by the order of the edges round the place where they meet, and the rings split
// at the corners that lie on edges, so that the exact ear cut can take rings that touch.

#include <cstddef>
#include <span>
#include <vector>

#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The rings of a face by corner number (into the projected corners), no corner at the place of
/// the one before: the outer ring first, counter-clockwise, then the holes, clockwise.
using CornerRings = std::vector<std::vector<std::size_t>>;

/// The rings of `sizes` corners one after another in `flat`, turned so by the turn at each ring's
/// lowest corner (leftmost of those).
CornerRings turned_rings(std::span<const Flat> flat, std::span<const std::size_t> sizes);

enum class ExactMeeting {
  Apart, // no two edges meet
  Touch, // edges meet at corners only, the face on one side of each there
  Cross, // two edges cross, or the rings pass through a place where they meet
  Folds, // a ring folds back onto itself at a corner, or has fewer than three places
};

struct ExactVerdict {
  ExactMeeting meets = ExactMeeting::Apart;
  std::size_t corner = 0; // a corner of the crossing
};

/// How the rings meet, testing every pair of edges (n^2 tests). Where they touch, every edge
/// with a corner of any ring on it is split there (that corner's number put into the ring), so
/// that the rings meet at places of corners only; at each place where they meet, the face must
/// lie in every second wedge between the edges round it, or the rings cross there.
ExactVerdict meet_exactly(std::span<const Flat> flat, CornerRings& rings);

/// Whether an edge into or out of `corner` crosses another edge of the rings, or the rings pass
/// through a place where such an edge touches them: n tests and a walk over the rings for each
/// of a few places of touch (true, as a crossing, where there are more, or where a ring folds).
bool crosses_at_exactly(std::span<const Flat> flat, const CornerRings& rings, std::size_t corner);

} // namespace kyr_geometryhelper::face_cutter
