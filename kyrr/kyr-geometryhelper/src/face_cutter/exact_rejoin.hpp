#pragma once
// Rings that touch on the corners as given, joined where they touch into rings that only pass a
// place again where the face's parts meet at a point: the form the exact ear cut takes.

#include <cstddef>
#include <span>
#include <vector>

#include "face_cutter/exact_meetings.hpp"
#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The rings (turned their ways, split where corners lie on edges, meeting at corners only and
/// crossing nowhere: see meet_exactly) joined where they touch: edges along each other the
/// opposite way (holes that share an edge) are taken out, and at each place of several corners
/// each edge coming in is followed by the edge going out that bounds the same wedge of the face.
/// Outer parts come out counter-clockwise, holes clockwise.
CornerRings rejoin_touching(std::span<const Flat> flat, const CornerRings& rings);

/// The outer parts of `rings` (as rejoin_touching gives them), each with the holes that lie in
/// it and in no part inside it: the outer part first, then its holes. Empty where a hole lies in
/// no outer part.
std::vector<CornerRings> parts_with_holes(std::span<const Flat> flat, CornerRings rings);

} // namespace kyr_geometryhelper::face_cutter
