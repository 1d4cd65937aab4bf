#include "face_cutter/sweep.hpp"

#include <algorithm>

namespace kyr_geometryhelper::face_cutter {

namespace {

/// The buffers of a sweep over the m edges of one ring, each edge from its lower end.
void prepare(const Rings& r, SweepBuffers& b) {
  const std::size_t m = r.size();
  b.edges.resize(m);
  b.helper.resize(m);
  b.placed.assign(m, 0);
  b.merge.assign(m, 0);
  b.line.clear();
  for (std::size_t e = 0; e < m; ++e) {
    const auto [top, bottom] = ends(r, e);
    b.edges[e] = {r.at[bottom], r.at[top] - r.at[bottom]};
  }
}

} // namespace

SweepEnd sweep_once(const Rings& r, const std::vector<std::size_t>& order,
                    std::vector<std::pair<std::size_t, std::size_t>>& diagonals, std::size_t& at, SweepBuffers& b) {
  prepare(r, b);
  // Named one by one: the lambdas below use them, and clang before 16 cannot capture a binding.
  auto& edges = b.edges;
  auto &line = b.line, &helper = b.helper, &placed = b.placed;
  auto& merge = b.merge;
  // The turn tests of the searches, counted here and added to the ring's on the way out.
  struct Count {
    const Rings& r;
    std::uint64_t n = 0;
    ~Count() { r.work += n; }
  } count{r};
  // +1 where p lies left of the edge, -1 right of it, 0 on its line.
  const auto side_of = [&](std::uint32_t e, const Grid& p) {
    ++count.n;
    return sign(cross(edges[e].up, p - edges[e].bottom));
  };
  // The first edge of the line not left of p.
  const auto find = [&](const Grid& p) {
    std::size_t lo = 0, hi = line.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (side_of(line[mid], p) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // An edge of the line by its number, near where it was put: the edges put in or taken out
  // since, left of it, have moved it by two each. Past the few places looked at, by a search.
  const auto locate = [&](std::uint32_t e, const Grid& p) {
    const std::size_t h = placed[e], size = line.size();
    for (std::size_t d = 0; d <= 32; d += 2) {
      if (h + d < size && line[h + d] == e) return h + d;
      if (d <= h && h - d < size && line[h - d] == e) return h - d;
    }
    const std::size_t at = find(p);
    if (at < size && line[at] == e) return at;
    return at + 1 < size && line[at + 1] == e ? at + 1 : size;
  };
  // Whether the edges at line positions i and i + 1 meet (both there, not neighbours on the ring).
  SweepEnd found = SweepEnd::Apart;
  const auto test = [&](std::size_t i) {
    if (i + 1 >= line.size()) return false;
    const std::size_t x = line[i], y = line[i + 1];
    if (r.next[x] == y || r.next[y] == x) return false;
    const Meeting w = meeting(r, x, y);
    if (w == Meeting::Apart) return false;
    found = w == Meeting::Cross ? SweepEnd::Crosses : SweepEnd::Touches;
    at = x;
    return true;
  };
  const auto close_merge = [&](std::size_t e, std::size_t s) {
    if (merge[helper[e]]) diagonals.emplace_back(s, helper[e]);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t s = order[k];
    if (k > 0 && r.at[s] == r.at[order[k - 1]]) {
      at = s;
      return SweepEnd::Touches;
    }
    const std::size_t in = r.prev[s], out = s; // the edges prev[s] -> s and s -> next[s]
    const bool in_above = before(r, in, s), out_above = before(r, r.next[s], s);
    const Grid& p = r.at[s];
    std::size_t pos = in_above ? locate(static_cast<std::uint32_t>(in), p)
                      : out_above ? locate(static_cast<std::uint32_t>(out), p)
                                  : find(p);
    if (in_above && out_above) { // the ring's edges end here
      if (pos > 0 && pos < line.size() && line[pos - 1] == out) --pos;
      if (pos + 1 >= line.size() || !((line[pos] == in && line[pos + 1] == out) || (line[pos] == out && line[pos + 1] == in))) {
        at = s;
        return SweepEnd::Touches; // an edge through the corner lies between them
      }
      const bool reflex = orient(r, r.prev[s], s, r.next[s]) < 0;
      merge[s] = reflex;
      close_merge(in, s);
      line.erase(line.begin() + static_cast<std::ptrdiff_t>(pos), line.begin() + static_cast<std::ptrdiff_t>(pos) + 2);
      if (pos > 0 && test(pos - 1)) return found;
      if (reflex && pos > 0) { // a merge corner: the edge left of it takes it as helper
        close_merge(line[pos - 1], s);
        helper[line[pos - 1]] = static_cast<std::uint32_t>(s);
      }
    } else if (!in_above && !out_above) { // the ring's edges start here
      if (pos < line.size() && side_of(line[pos], p) == 0) {
        at = s;
        return SweepEnd::Touches;
      }
      // Turning left (a start), the edge out runs down on the left; else (a split) on the right.
      const bool convex = orient(r, r.prev[s], s, r.next[s]) > 0;
      if (!convex && pos > 0) { // a split corner: a diagonal to the helper of the edge left of it
        const std::uint32_t e = line[pos - 1];
        diagonals.emplace_back(s, helper[e]);
        helper[e] = static_cast<std::uint32_t>(s);
      }
      helper[out] = static_cast<std::uint32_t>(s);
      const std::uint32_t pair[2] = {static_cast<std::uint32_t>(convex ? out : in), static_cast<std::uint32_t>(convex ? in : out)};
      line.insert(line.begin() + static_cast<std::ptrdiff_t>(pos), pair, pair + 2);
      placed[pair[0]] = static_cast<std::uint32_t>(pos);
      placed[pair[1]] = static_cast<std::uint32_t>(pos + 1);
      if (pos > 0 && test(pos - 1)) return found;
      if (test(pos + 1)) return found;
    } else { // the ring goes on through: the edge below takes the place of the edge above
      const std::size_t above = in_above ? in : out, below = in_above ? out : in;
      if (pos >= line.size() || line[pos] != above) {
        at = s;
        return SweepEnd::Touches;
      }
      if (in_above) { // going down: the face lies right of it
        close_merge(in, s);
        helper[out] = static_cast<std::uint32_t>(s);
      } else if (pos > 0) { // going up: the face lies left of the corner
        close_merge(line[pos - 1], s);
        helper[line[pos - 1]] = static_cast<std::uint32_t>(s);
      }
      line[pos] = static_cast<std::uint32_t>(below);
      placed[below] = static_cast<std::uint32_t>(pos);
      if (pos > 0 && test(pos - 1)) return found;
      if (test(pos)) return found;
    }
  }
  return SweepEnd::Apart;
}

void cut_simple_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals,
                       std::vector<PolygonTriangle>& out, PieceBuffers& b) {
  const std::size_t m = r.size();
  auto &first = b.first, &to = b.to, &twin = b.twin, &fill = b.fill, &owner = b.owner;
  auto& walked = b.walked;
  auto& piece = b.piece;
  auto &sorted = b.sorted, &stack = b.stack;
  // `walked`: the ring's edges, then the diagonals' ways; `owner`: the corner a diagonal's way
  // leaves from.
  first.assign(m + 1, 0);
  for (const auto& [a, b] : diagonals) {
    ++first[a + 1];
    ++first[b + 1];
  }
  for (std::size_t s = 0; s < m; ++s) first[s + 1] += first[s];
  const std::size_t ways = first[m];
  to.resize(ways);
  twin.resize(ways);
  fill.assign(first.begin(), first.end() - 1);
  for (const auto& [a, b] : diagonals) {
    const std::uint32_t pa = fill[a]++, pb = fill[b]++;
    to[pa] = static_cast<std::uint32_t>(b);
    to[pb] = static_cast<std::uint32_t>(a);
    twin[pa] = pb;
    twin[pb] = pa;
  }
  // Counter-clockwise from the edge out: the ways of a corner all lie in its wedge of the face.
  for (std::size_t s = 0; s < m; ++s) {
    const std::uint32_t lo = first[s], hi = first[s + 1];
    if (hi - lo < 2) continue;
    const Grid base = r.at[r.next[s]] - r.at[s];
    const auto half = [&](const Grid& d) {
      const Wide c = cross(base, d);
      return c > 0 || (c == 0 && dot(base, d) > 0) ? 0 : 1;
    };
    // Sorted by insertion (few ways at a corner), the twins following their ways.
    for (std::uint32_t i = lo + 1; i < hi; ++i)
      for (std::uint32_t j = i; j > lo; --j) {
        const Grid u = r.at[to[j - 1]] - r.at[s], w = r.at[to[j]] - r.at[s];
        const int hu = half(u), hw = half(w);
        if (hu < hw || (hu == hw && cross(u, w) > 0)) break;
        std::swap(to[j - 1], to[j]);
        std::swap(twin[j - 1], twin[j]);
        twin[twin[j - 1]] = j - 1;
        twin[twin[j]] = j;
      }
  }
  walked.assign(m + ways, 0);
  // A way: below m the ring's edge out of that slot, else m plus a diagonal's place in `to`.
  owner.resize(ways);
  for (std::size_t s = 0; s < m; ++s)
    for (std::uint32_t k = first[s]; k < first[s + 1]; ++k) owner[k] = static_cast<std::uint32_t>(s);
  for (std::size_t start = 0; start < m + ways; ++start) {
    if (walked[start]) continue;
    piece.clear();
    for (std::size_t w = start; !walked[w] && piece.size() <= m;) {
      walked[w] = 1;
      std::size_t from, into, next_way;
      if (w < m) {
        from = w;
        into = r.next[w];
        // In along the ring: out by the last diagonal, or on along the ring.
        next_way = first[into + 1] > first[into] ? m + first[into + 1] - 1 : into;
      } else {
        const std::size_t k = w - m;
        from = owner[k];
        into = to[k];
        const std::uint32_t t = twin[k];
        next_way = t > first[into] ? m + t - 1 : into;
      }
      piece.push_back(from);
      w = next_way;
    }
    cut_monotone(r, piece, out, sorted, stack);
  }
}

} // namespace kyr_geometryhelper::face_cutter
