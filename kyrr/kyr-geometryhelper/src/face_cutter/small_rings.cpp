#include "face_cutter/small_rings.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyr_geometryhelper::face_cutter {

/// How the edges of one ring (slots 0 … m - 1) meet: the first meeting of two edges that are not
/// neighbours, and the first edge of it. The edges' boxes, coarsened to 16 bits (a monotone map
/// keeps every overlap), are compared eight at a time; only edges whose boxes overlap are tested.
std::pair<Meeting, std::size_t> small_meeting(const Rings& r) {
  const std::size_t m = r.size();
  const int kCoarse = r.bits - 14; // grid places are at most 2^bits + 1: shifted, below 2^15
  using Coarse = std::array<std::int16_t, kSmallRing + 16>;
  // Padded to whole pairs of groups of eight with boxes that overlap nothing.
  alignas(16) Coarse lo_x, hi_x, lo_y, hi_y;
  for (std::size_t k = 0; k < m; ++k) {
    const Grid &a = r.at[k], &b = r.at[r.next[k]];
    lo_x[k] = static_cast<std::int16_t>(std::min(a.x, b.x) >> kCoarse);
    hi_x[k] = static_cast<std::int16_t>(std::max(a.x, b.x) >> kCoarse);
    lo_y[k] = static_cast<std::int16_t>(std::min(a.y, b.y) >> kCoarse);
    hi_y[k] = static_cast<std::int16_t>(std::max(a.y, b.y) >> kCoarse);
  }
  for (std::size_t k = m; k < m + 16; ++k) {
    lo_x[k] = lo_y[k] = INT16_MAX;
    hi_x[k] = hi_y[k] = INT16_MIN;
  }
  // The pair test on copies of the places: the ring's places are not moved on this path, so a
  // turn is the sign of one product; only edges on one line go to the general test.
  std::array<Grid, kSmallRing> at;
  std::array<std::uint8_t, kSmallRing> next;
  for (std::size_t k = 0; k < m; ++k) {
    at[k] = r.at[k];
    next[k] = static_cast<std::uint8_t>(r.next[k]);
  }
  const auto meeting = [&](std::size_t a, std::size_t b) {
    const Grid &p = at[a], &q = at[next[a]], &s = at[b], &t = at[next[b]];
    const int d1 = orient_sign(p, q, s), d2 = orient_sign(p, q, t);
    r.work += 2;
    if (d1 == d2 && d1 != 0) return Meeting::Apart;
    const int d3 = orient_sign(s, t, p), d4 = orient_sign(s, t, q);
    r.work += 2;
    if (d3 == d4 && d3 != 0) return Meeting::Apart;
    if (d1 * d2 < 0 && d3 * d4 < 0) return Meeting::Cross;
    return face_cutter::meeting(r, a, b);
  };
#if !defined(__SSE2__)
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = a + 1; b < m; ++b) {
      if (r.next[a] == b || r.next[b] == a || lo_x[b] > hi_x[a] || lo_x[a] > hi_x[b] || lo_y[b] > hi_y[a] ||
          lo_y[a] > hi_y[b])
        continue;
      if (const Meeting w = meeting(a, b); w != Meeting::Apart) return {w, a};
    }
#else
  for (std::size_t a = 0; a < m; ++a) {
    // Apart: lo_b > hi_a or lo_a > hi_b on either axis.
    const __m128i ax = _mm_set1_epi16(hi_x[a]), ay = _mm_set1_epi16(hi_y[a]);
    const __m128i bx = _mm_set1_epi16(lo_x[a]), by = _mm_set1_epi16(lo_y[a]);
    // Two groups of eight at a time, their verdicts packed into one mask.
    for (std::size_t g = (a + 1) & ~std::size_t{7}; g < m; g += 16) {
      const auto apart_at = [&](std::size_t h) {
        const auto load = [&](const Coarse& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.data() + h)); };
        return _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(load(lo_x), ax), _mm_cmpgt_epi16(bx, load(hi_x))),
                            _mm_or_si128(_mm_cmpgt_epi16(load(lo_y), ay), _mm_cmpgt_epi16(by, load(hi_y))));
      };
      unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(apart_at(g), apart_at(g + 8)))) & 0xffffu;
      // Edges up to a + 1 are a itself, those before it (tested from their side) and a's
      // neighbour along the one ring (which meets it at their corner).
      if (g <= a + 1) bits &= ~0u << (a + 2 - g);
      while (bits != 0) {
        const std::size_t b = g + static_cast<std::size_t>(std::countr_zero(bits));
        bits &= bits - 1;
        if (b <= a || next[a] == b || next[b] == a) continue;
        if (const Meeting w = meeting(a, b); w != Meeting::Apart) return {w, a};
      }
    }
  }
#endif
  return {Meeting::Apart, 0};
}

/// Ear clipping over one simple ring of slots 0 … m - 1 (counter-clockwise): a corner is cut off
/// when it turns left and no other corner lies in its triangle or on its sides. Only corners that
/// do not turn left can lie there (of the corners in the triangle, the one nearest its tip sees
/// the face on all sides of the tip's way: it turns right or goes straight on), so only those are
/// tested, kept as a set of bits. A simple ring always has such a corner; none found (not
/// expected) gives no triangle.
void clip_small(const Rings& r, std::vector<PolygonTriangle>& out) {
  const std::size_t m = r.size();
  // The corners' places side by side, and the turn tests counted here and added at the end (the
  // ring's places are not moved on this path: a turn is the sign of one product).
  std::array<std::int64_t, kSmallRing> px, py;
  std::array<std::uint8_t, kSmallRing> next, prev;
  for (std::size_t k = 0; k < m; ++k) {
    px[k] = r.at[k].x;
    py[k] = r.at[k].y;
    next[k] = static_cast<std::uint8_t>(r.next[k]);
    prev[k] = static_cast<std::uint8_t>(r.prev[k]);
  }
  std::uint64_t work = 0;
  const auto turn_of = [&](std::size_t a, std::size_t b, std::size_t c) {
    ++work;
    return turn_sign(px[b] - px[a], py[b] - py[a], px[c] - px[a], py[c] - py[a]);
  };
  const auto bit = [](std::size_t k) { return std::uint64_t{1} << k; };
  std::uint64_t reflex = 0; // the corners left that do not turn left
  const auto note_turn = [&](std::size_t k) {
    if (turn_of(prev[k], k, next[k]) > 0) reflex &= ~bit(k);
    else reflex |= bit(k);
  };
  for (std::size_t k = 0; k < m; ++k) note_turn(k);
  // Room for every triangle at once, filled in place (a ring of m corners gives m - 2).
  out.resize(m < 3 ? 0 : m - 2);
  std::size_t made = 0;
  std::size_t left = m, k = 0, tried = 0;
  const auto is_ear = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (reflex & bit(b)) return false;
    const std::int64_t lo_x = std::min({px[a], px[b], px[c]}), hi_x = std::max({px[a], px[b], px[c]});
    const std::int64_t lo_y = std::min({py[a], py[b], py[c]}), hi_y = std::max({py[a], py[b], py[c]});
    for (std::uint64_t bits = reflex & ~(bit(a) | bit(c)); bits != 0; bits &= bits - 1) {
      const std::size_t j = static_cast<std::size_t>(std::countr_zero(bits));
      if (px[j] < lo_x || px[j] > hi_x || py[j] < lo_y || py[j] > hi_y) continue;
      if (turn_of(a, b, j) >= 0 && turn_of(b, c, j) >= 0 && turn_of(c, a, j) >= 0) return false;
    }
    return true;
  };
  const auto done = [&] { r.work += work; };
  while (left > 3) {
    const std::size_t a = prev[k], c = next[k];
    if (is_ear(a, k, c)) {
      out[made++] = {a, k, c};
      next[a] = static_cast<std::uint8_t>(c);
      prev[c] = static_cast<std::uint8_t>(a);
      note_turn(a);
      note_turn(c);
      --left;
      k = a;
      tried = 0;
      continue;
    }
    k = c;
    if (++tried > left) {
      out.clear();
      done();
      return;
    }
  }
  if (turn_of(prev[k], k, next[k]) > 0) out[made++] = {prev[k], k, next[k]};
  out.resize(made);
  done();
}

} // namespace kyr_geometryhelper::face_cutter
