#pragma once
// Holes joined to the outer ring by bridges on the corners as given (with the exact turn), so
// that a face with holes can be cut ear by ear as one ring.

#include <cstddef>
#include <span>
#include <vector>

#include "face_cutter/exact_meetings.hpp"
#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The outer ring and its holes (`rings`, turned their ways; no two of their edges crossing, and
/// meeting at corners only, the holes inside) as one ring of corner numbers, counter-clockwise:
/// each hole joined to the ring so far by a bridge to a corner of it, there and back, that meets
/// no edge and runs inside the face at both ends (a hole that no bridge reaches yet is tried
/// again once the others are joined). Empty where a hole has no such bridge.
std::vector<std::size_t> bridge_holes(std::span<const Flat> flat, CornerRings rings);

} // namespace kyr_geometryhelper::face_cutter
