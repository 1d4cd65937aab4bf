#pragma once
// The buffers a cut works in, kept from cut to cut on one thread, and how a cut fails.

#include <cstddef>
#include <utility>
#include <vector>

#include "face_cutter/grid.hpp"
#include "face_cutter/plane.hpp"
#include "face_cutter/sweep.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The buffers of a cut, kept for the next cut on this thread (most faces are small and many).
struct Scratch {
  std::vector<Flat> flat;
  std::vector<Grid> grid;
  Rings rings;
  std::vector<Dropped> dropped;
  std::vector<PolygonTriangle> slots;
  std::vector<char> used;
  std::vector<std::size_t> kept;
  std::vector<SortKey> keys;
  std::vector<std::pair<std::size_t, std::size_t>> diagonals;
  SweepBuffers sweep;
  PieceBuffers pieces;
  // Where the grid shows a touch that the corners as given do not have: whether the grid's cut
  // stopped there (for the cut on the corners), and whether it is to join them as it shows them
  // instead (where the cut on the corners refused the face).
  bool rounded_touch = false;
  bool join_rounded = false;
};

/// A cut that failed: its fault and the slot where it was found.
struct Failure {
  PolygonCutFault fault;
  std::size_t slot;
};

} // namespace kyr_geometryhelper::face_cutter
