#pragma once
// The sweeps over the rings: the one that finds where edges meet, the one that makes the
// diagonals into pieces monotone along the sweep, and the cut of those pieces into triangles.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "face_cutter/grid.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// What the sweep over the rings' edges found.
struct Scan {
  Meeting meets = Meeting::Apart; // the first crossing, or (strict) the first touch
  std::size_t at = 0;             // a slot of it
  bool touches = false;           // rings touch (collecting)
  std::vector<std::pair<std::size_t, std::size_t>> on_edge; // (edge, slot on it), collecting
  std::optional<std::size_t> outside; // the top slot of a ring on the wrong side of the others
  bool runs_over = false;              // more than two edges run on through one place (at `at`)
};

/// A sweep over the edges that tests each edge against its neighbours in the sweep line as they
/// become neighbours (O(n log n)). It stops at the first crossing. Strict, it stops at the first
/// touch as well; else it notes that rings touch and the corners that lie on edges, and goes on.
/// At the top of each ring it checks that the face lies beside it as the ring's turn says.
/// Not strict, it stops where three edges of the outer ring (the slots of corners below
/// `outer_corners`) leave one place the same way, or come into it the same way: the ring runs
/// over itself there (`runs_over`), as a ring wound round again and again does at every place.
Scan scan(const Rings& r, const std::vector<std::size_t>& order, bool strict, std::size_t outer_corners);

/// The diagonals that split simple rings (the face on the left of every edge) into pieces
/// monotone along the sweep.
std::vector<std::pair<std::size_t, std::size_t>> monotone_diagonals(const Rings& r, const std::vector<std::size_t>& order);

/// A corner of a monotone piece and the chain it is on.
struct MonotoneCorner {
  std::size_t slot;
  bool left;
};

/// Cuts a piece monotone along the sweep (its corners counter-clockwise) into triangles of
/// slots. `sorted` and `stack` are its scratch, kept from piece to piece.
void cut_monotone(const Rings& r, std::span<const std::size_t> piece, std::vector<PolygonTriangle>& out,
                  std::vector<MonotoneCorner>& sorted, std::vector<MonotoneCorner>& stack);

/// The pieces that the diagonals cut the rings into, each counter-clockwise, cut into triangles
/// of slots.
std::vector<PolygonTriangle> cut_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals);

// One ring of up to kMiddleRing corners that touches nothing is swept once: the sweep that looks
// for edges that meet also makes the diagonals into monotone pieces, over a sweep line kept as an
// array (at this size moving its entries costs less than a tree's nodes). At the first touch the
// ring goes to the sweeps above, which join what touches.

constexpr std::size_t kMiddleRing = 4096;

enum class SweepEnd { Apart, Crosses, Touches };

/// The buffers of sweep_once, kept from cut to cut.
struct SweepBuffers {
  // Each edge from its lower end, and its way up: the side of a place is one turn test.
  struct Edge {
    Grid bottom, up;
  };
  std::vector<Edge> edges;
  std::vector<std::uint32_t> line, helper;
  std::vector<std::uint32_t> placed; // where each edge was put in the line (it may have moved since)
  std::vector<char> merge;           // the corner is a merge corner
};

/// Sweeps one ring (slots 0 … m - 1, counter-clockwise, none taken out) in `order` (its sweep
/// order, ranks noted): whether two of its edges meet, the first edge of a crossing, and the
/// diagonals into monotone pieces where none meet.
SweepEnd sweep_once(const Rings& r, const std::vector<std::size_t>& order,
                    std::vector<std::pair<std::size_t, std::size_t>>& diagonals, std::size_t& at, SweepBuffers& b);

/// The buffers of cut_simple_pieces, kept from cut to cut.
struct PieceBuffers {
  std::vector<std::uint32_t> first, to, twin, fill, owner;
  std::vector<char> walked;
  std::vector<std::size_t> piece;
  std::vector<MonotoneCorner> sorted, stack;
};

/// The pieces that diagonals cut one simple ring into (slots 0 … m - 1, none taken out, no two
/// at one place; the diagonals inside it and apart from each other), each cut into triangles of
/// slots. The diagonals at a corner are ordered by their turn from its edge out; the piece left of
/// a way into a corner goes on by the way out just clockwise from the way back.
void cut_simple_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals,
                       std::vector<PolygonTriangle>& out, PieceBuffers& b);

} // namespace kyr_geometryhelper::face_cutter
