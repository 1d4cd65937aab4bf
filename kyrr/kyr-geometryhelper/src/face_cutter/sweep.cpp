#include "face_cutter/sweep.hpp"

#include <algorithm>
#include <array>
#include <memory_resource>
#include <set>

namespace kyr_geometryhelper::face_cutter {

namespace {

/// A slot as a place, to find edges in the sweep line against it.
struct Place {
  std::size_t slot;
};

/// The order of the edges that the sweep line crosses, from left to right. Two edges are
/// compared where the later of them begins: whether its upper end (or, on the other's line, its
/// lower end) lies left of the other; edges along each other by their numbers. Exact for edges
/// that do not cross.
struct EdgeOrder {
  const Rings* r;
  using is_transparent = void;
  bool operator()(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const auto ea = ends(*r, a), eb = ends(*r, b);
    const bool one_top = same(*r, ea.top, eb.top);
    if (one_top || before(*r, eb.top, ea.top)) {
      int s = one_top ? 0 : side(*r, b, ea.top);
      if (s == 0) s = side(*r, b, ea.bottom);
      return s != 0 ? s > 0 : a < b;
    }
    int s = side(*r, a, eb.top);
    if (s == 0) s = side(*r, a, eb.bottom);
    return s != 0 ? s < 0 : a < b;
  }
  /// An edge against a place: the edge lies left of it.
  bool operator()(std::size_t edge, Place p) const { return side(*r, edge, p.slot) < 0; }
  bool operator()(Place p, std::size_t edge) const { return side(*r, edge, p.slot) > 0; }
};

/// The memory of a sweep line: its nodes from a buffer on the stack, then from the heap, all
/// given back at once when the sweep ends (an edge enters the line once).
struct SweepPool {
  alignas(std::max_align_t) std::array<std::byte, 16384> buffer;
  std::pmr::monotonic_buffer_resource resource{buffer.data(), buffer.size()};
};

/// Of the slots order[first] … order[end - 1], all at one place, one of three of the outer ring
/// (corners below `outer`) whose edges leave that place the same way or come into it the same
/// way: edges along each other in one direction cover the face beside them more than once. (Two
/// are left to the sweep, which tells a crossing first where the ring also crosses itself.)
/// `ways` is scratch.
std::optional<std::size_t> same_way_at(const Rings& r, const std::vector<std::size_t>& order, std::size_t first,
                                       std::size_t end, std::size_t outer, std::vector<std::size_t>& ways) {
  const std::size_t s = order[first];
  for (const bool out : {true, false}) {
    ways.clear();
    for (std::size_t k = first; k < end; ++k)
      if (r.corner[order[k]] < outer) ways.push_back(out ? r.next[order[k]] : r.prev[order[k]]);
    if (ways.size() < 3) return std::nullopt;
    const auto by_angle = [&](std::size_t a, std::size_t b) { return angle_before(r, s, a, b); };
    const auto one_way = [&](std::size_t a, std::size_t b) { return !by_angle(a, b) && !by_angle(b, a); };
    // Three in a row of the ring's order first: a ring wound round again and again shows them
    // without the sort.
    for (std::size_t k = 2; k < ways.size(); ++k)
      if (one_way(ways[k - 2], ways[k - 1]) && one_way(ways[k - 1], ways[k]))
        return out ? r.prev[ways[k]] : r.next[ways[k]];
    std::sort(ways.begin(), ways.end(), by_angle);
    for (std::size_t k = 2; k < ways.size(); ++k)
      if (!by_angle(ways[k - 2], ways[k])) return out ? r.prev[ways[k]] : r.next[ways[k]];
  }
  return std::nullopt;
}

} // namespace

/// A sweep over the edges that tests each edge against its neighbours in the sweep line as they
/// become neighbours (O(n log n)). It stops at the first crossing. Strict, it stops at the first
/// touch as well; else it notes that rings touch and the corners that lie on edges, and goes on.
/// At the top of each ring (a corner whose edges both run down) it checks that the face lies
/// beside it as the ring's turn says: outside a corner that turns left, inside one that turns
/// right (the top of a hole); a hole outside the face, or in another hole, fails there.
Scan scan(const Rings& r, const std::vector<std::size_t>& order, bool strict, std::size_t outer_corners) {
  Scan found;
  std::vector<std::size_t> ways;
  SweepPool pool;
  using Line = std::pmr::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r}, &pool.resource);
  std::vector<Line::iterator> where(r.size(), line.end());
  const auto touch = [&](std::size_t s) {
    found.touches = true;
    if (!strict) return false;
    found.meets = Meeting::Touch;
    found.at = s;
    return true;
  };
  const auto test = [&](Line::iterator a, Line::iterator b) {
    if (a == line.end() || b == line.end()) return false;
    const std::size_t x = *a, y = *b;
    if (r.next[x] == y || r.next[y] == x) return false; // neighbours along a ring meet at their corner
    const Meeting m = meeting(r, x, y);
    if (m == Meeting::Cross) {
      found.meets = m;
      found.at = x;
      return true;
    }
    return m == Meeting::Touch && touch(x);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t s = order[k];
    if (!strict && (k == 0 || !same(r, s, order[k - 1]))) {
      std::size_t end = k + 1;
      while (end < order.size() && same(r, order[end], s)) ++end;
      if (end - k > 1)
        if (const auto at = same_way_at(r, order, k, end, outer_corners, ways)) {
          found.runs_over = true;
          found.at = *at;
          return found;
        }
    }
    if (k > 0 && same(r, s, order[k - 1]) && touch(s)) return found;
    const std::size_t in = r.prev[s], out = s; // the edges at s: prev[s] -> s, s -> next[s]
    for (std::size_t e : {in, out}) {
      if (ends(r, e).bottom != s || where[e] == line.end()) continue;
      auto after = line.erase(where[e]);
      where[e] = line.end();
      if (after != line.begin() && test(std::prev(after), after)) return found;
    }
    // The first edge not left of s: where the edges from s go in (the search's hint).
    const auto from = line.lower_bound(Place{s});
    // The edges through s, looked at once a place (what they hold is the place's, however many
    // corners it has). Past two edges running on through one place the face runs over itself:
    // two of them would leave it the same way (a ring wound round again and again).
    if (k == 0 || !same(r, s, order[k - 1])) {
      std::size_t through = 0;
      for (auto at = from; at != line.end() && side(r, *at, s) == 0; ++at) {
        if (touch(*at)) return found;
        if (same_place(r, *at, s) || same_place(r, r.next[*at], s)) continue;
        found.on_edge.emplace_back(*at, s);
        if (++through > 2) {
          found.runs_over = true;
          found.at = s;
          return found;
        }
      }
    }
    Line::iterator added[2];
    std::size_t count = 0;
    for (std::size_t e : {in, out}) {
      if (ends(r, e).top != s) continue;
      const std::size_t had = line.size();
      const auto it = line.insert(from, e);
      if (line.size() == had && touch(e)) return found;
      where[e] = it;
      added[count++] = it;
      if (it != line.begin() && test(std::prev(it), it)) return found;
      if (test(it, std::next(it))) return found;
    }
    if (count == 2 && !found.outside) {
      const auto left = line.key_comp()(*added[0], *added[1]) ? added[0] : added[1];
      // The face lies right of an edge that runs down (it lies left of every edge).
      const bool face_left = left != line.begin() && before(r, *std::prev(left), r.next[*std::prev(left)]);
      if (face_left == (orient(r, r.prev[s], s, r.next[s]) > 0)) found.outside = s;
    }
  }
  return found;
}

/// The diagonals that split simple rings (the face on the left of every edge) into pieces
/// monotone along the sweep: the sweep of the corners by their kind (start, end, split, merge,
/// regular), each edge with the face on its right in the line keeping its helper.
std::vector<std::pair<std::size_t, std::size_t>> monotone_diagonals(const Rings& r,
                                                                    const std::vector<std::size_t>& order) {
  enum Kind : std::uint8_t { Start, End, Split, Merge, Regular };
  std::vector<Kind> kind(r.size(), Regular);
  for (std::size_t s : order) {
    const bool prev_below = before(r, s, r.prev[s]), next_below = before(r, s, r.next[s]);
    const bool convex = orient(r, r.prev[s], s, r.next[s]) > 0;
    kind[s] = prev_below && next_below    ? (convex ? Start : Split)
              : !prev_below && !next_below ? (convex ? End : Merge)
                                           : Regular;
  }
  SweepPool pool;
  using Line = std::pmr::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r}, &pool.resource);
  std::vector<Line::iterator> where(r.size(), line.end());
  std::vector<std::size_t> helper(r.size());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // `hint`: where the edge is likely to go (a search from there when it is not).
  const auto insert = [&](std::size_t e, std::size_t h, Line::const_iterator hint) {
    where[e] = line.insert(hint, e);
    helper[e] = h;
  };
  // Returns the edge after it in the line.
  const auto remove = [&](std::size_t e) {
    if (where[e] == line.end()) return line.end();
    const auto after = line.erase(where[e]);
    where[e] = line.end();
    return after;
  };
  const auto close_merge = [&](std::size_t e, std::size_t s) {
    if (where[e] != line.end() && kind[helper[e]] == Merge) out.emplace_back(s, helper[e]);
  };
  // The edge of the line directly left of corner s (the face's edge bounding it on the left).
  const auto left_of = [&](std::size_t s) -> std::optional<std::size_t> {
    auto it = line.lower_bound(Place{s});
    if (it == line.begin()) return std::nullopt;
    return *std::prev(it);
  };
  for (std::size_t s : order) {
    const std::size_t in = r.prev[s];
    switch (kind[s]) {
    case Start: insert(s, s, line.end()); break;
    case End:
      close_merge(in, s);
      remove(in);
      break;
    case Split: {
      // The edge directly left of s, and where the edge from s goes in.
      const auto at = line.lower_bound(Place{s});
      if (at != line.begin()) {
        const std::size_t e = *std::prev(at);
        out.emplace_back(s, helper[e]);
        helper[e] = s;
      }
      insert(s, s, at);
      break;
    }
    case Merge:
      close_merge(in, s);
      remove(in);
      if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    case Regular:
      if (before(r, in, s)) { // the ring goes down here: the face lies to its right
        close_merge(in, s);
        // The edge out takes the place of the edge in.
        insert(s, s, remove(in));
      } else if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    }
  }
  return out;
}

/// Cuts a piece monotone along the sweep (its corners counter-clockwise) into triangles of
/// slots: the corners in sweep order, a stack of those not yet cut, each new corner cutting off
/// what it sees. `sorted` and `stack` are its scratch, kept from piece to piece.
void cut_monotone(const Rings& r, std::span<const std::size_t> piece, std::vector<PolygonTriangle>& out,
                  std::vector<MonotoneCorner>& sorted, std::vector<MonotoneCorner>& stack) {
  const std::size_t n = piece.size();
  if (n < 3) return;
  const auto emit = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (orient(r, a, b, c) < 0) std::swap(b, c);
    out.push_back({a, b, c});
  };
  if (n == 3) {
    emit(piece[0], piece[1], piece[2]);
    return;
  }
  std::size_t top = 0, bottom = 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (before(r, piece[k], piece[top])) top = k;
    if (before(r, piece[bottom], piece[k])) bottom = k;
  }
  // Counter-clockwise from the top runs down the left chain; back from the top, down the right.
  using Corner = MonotoneCorner;
  sorted.clear();
  sorted.push_back({piece[top], true});
  // The left chain runs on to the bottom, the right chain stops above it.
  const auto step_on = [n](std::size_t k) { return k + 1 < n ? k + 1 : 0; };
  const auto step_back = [n](std::size_t k) { return k == 0 ? n - 1 : k - 1; };
  std::size_t i = step_on(top), j = step_back(top);
  while (i != bottom || j != bottom) {
    const bool take_left = j == bottom || (i != bottom && before(r, piece[i], piece[j]));
    if (take_left) {
      sorted.push_back({piece[i], true});
      i = step_on(i);
    } else {
      sorted.push_back({piece[j], false});
      j = step_back(j);
    }
  }
  sorted.push_back({piece[bottom], true});
  stack.assign({sorted[0], sorted[1]});
  for (std::size_t j = 2; j + 1 < sorted.size(); ++j) {
    const Corner u = sorted[j];
    if (u.left != stack.back().left) {
      for (std::size_t k = 0; k + 1 < stack.size(); ++k) emit(u.slot, stack[k].slot, stack[k + 1].slot);
      const Corner last = stack.back();
      stack.assign({last, u});
    } else {
      Corner last = stack.back();
      stack.pop_back();
      while (!stack.empty()) {
        const Corner s = stack.back();
        // The corner `last` is convex seen from u: the diagonal from u to s lies in the piece.
        const int t = u.left ? orient(r, s.slot, last.slot, u.slot) : orient(r, u.slot, last.slot, s.slot);
        if (t <= 0) break;
        emit(u.slot, last.slot, s.slot);
        last = s;
        stack.pop_back();
      }
      stack.push_back(last);
      stack.push_back(u);
    }
  }
  const Corner u = sorted.back();
  for (std::size_t k = 0; k + 1 < stack.size(); ++k) emit(u.slot, stack[k].slot, stack[k + 1].slot);
}

/// The pieces that the diagonals cut the rings into, each counter-clockwise, cut into triangles
/// of slots.
std::vector<PolygonTriangle> cut_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals) {
  // The edges out of each corner (its ring edge, then both ways of each diagonal), in angle
  // order around it where there are several.
  const std::size_t n = r.size();
  std::vector<std::size_t> count(n + 1, 0);
  for (std::size_t s = 0; s < n; ++s) count[s + 1] += r.alive(s);
  for (const auto& [a, b] : diagonals) {
    ++count[a + 1];
    ++count[b + 1];
  }
  for (std::size_t s = 0; s < n; ++s) count[s + 1] += count[s];
  std::vector<std::size_t> to(count[n]), fill(count.begin(), count.end() - 1);
  for (std::size_t s = 0; s < n; ++s)
    if (r.alive(s)) to[fill[s]++] = r.next[s];
  for (const auto& [a, b] : diagonals) {
    to[fill[a]++] = b;
    to[fill[b]++] = a;
  }
  for (std::size_t s = 0; s < n; ++s)
    if (count[s + 1] - count[s] > 1)
      std::sort(to.begin() + count[s], to.begin() + count[s + 1],
                [&](std::size_t a, std::size_t b) { return angle_before(r, s, a, b); });
  // The edge after a -> b around the piece on its left: the first edge out of b clockwise from
  // the way back to a.
  const auto after = [&](std::size_t a, std::size_t b) {
    const std::size_t lo = count[b], hi = count[b + 1];
    if (hi - lo == 1) return lo;

    // The last edge out of b whose angle is below the way back, else the last of all.
    const auto first_not_below = std::partition_point(
        to.begin() + lo, to.begin() + hi, [&](std::size_t t) { return angle_before(r, b, t, a); });
    const std::size_t found = first_not_below == to.begin() + lo ? hi - 1 : (first_not_below - to.begin()) - 1;
    return found;
  };
  std::vector<char> walked(to.size(), 0);
  std::vector<std::size_t> from(to.size());
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t k = count[s]; k < count[s + 1]; ++k) from[k] = s;
  std::vector<PolygonTriangle> out;
  out.reserve(n + 2 * diagonals.size());
  std::vector<std::size_t> piece;
  std::vector<MonotoneCorner> sorted, stack;
  for (std::size_t h = 0; h < to.size(); ++h) {
    if (walked[h]) continue;
    piece.clear();
    std::size_t k = h;
    while (!walked[k] && piece.size() <= n) {
      walked[k] = 1;
      piece.push_back(from[k]);
      k = after(from[k], to[k]);
    }
    cut_monotone(r, piece, out, sorted, stack);
  }
  return out;
}

} // namespace kyr_geometryhelper::face_cutter
