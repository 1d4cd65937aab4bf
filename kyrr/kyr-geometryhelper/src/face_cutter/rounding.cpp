#include "face_cutter/rounding.hpp"

#include <algorithm>

#include "face_cutter/exact.hpp"

namespace kyr_geometryhelper::face_cutter {

namespace {

/// Whether segments pq and st cross at a point inside both, exactly.
bool cross_properly(const Flat& p, const Flat& q, const Flat& s, const Flat& t) {
  return orient_exact(p, q, s) * orient_exact(p, q, t) < 0 && orient_exact(s, t, p) * orient_exact(s, t, q) < 0;
}

/// Whether edge e (from slot e to the next) crosses either edge at slot v, on the corners.
bool crosses_edges_at(const Rings& r, std::span<const Flat> flat, std::size_t e, std::size_t v) {
  const Flat &p = flat[r.corner[e]], &q = flat[r.corner[r.next[e]]];
  const Flat& at = flat[r.corner[v]];
  return cross_properly(p, q, flat[r.corner[r.prev[v]]], at) || cross_properly(p, q, at, flat[r.corner[r.next[v]]]);
}

} // namespace

std::optional<std::size_t> crossing_under_touch(const Rings& r, std::span<const std::size_t> order,
                                                std::span<const std::pair<std::size_t, std::size_t>> on_edge,
                                                std::span<const Flat> flat) {
  for (const auto& [edge, slot] : on_edge)
    if (crosses_edges_at(r, flat, edge, slot)) return slot;
  // Slots at one place are neighbours in sweep order. Every pair of a place of a few; of a place
  // of more (a ring wound round again and again, refused later) each slot and the next, so that
  // the work stays linear.
  constexpr std::size_t kFew = 8;
  for (std::size_t k = 0; k < order.size();) {
    std::size_t end = k + 1;
    while (end < order.size() && r.at[order[end]] == r.at[order[k]]) ++end;
    for (std::size_t i = k; i < end; ++i)
      for (std::size_t j = i + 1; j < (end - k <= kFew ? end : std::min(end, i + 2)); ++j) {
        const std::size_t a = order[i], b = order[j];
        if (crosses_edges_at(r, flat, a, b) || crosses_edges_at(r, flat, r.prev[a], b)) return a;
      }
    k = end;
  }
  return std::nullopt;
}

std::optional<std::size_t> touch_made_by_rounding(const Rings& r, std::span<const std::size_t> order,
                                                  std::span<const std::pair<std::size_t, std::size_t>> on_edge,
                                                  std::span<const Flat> flat) {
  for (const auto& [edge, slot] : on_edge)
    if (orient_exact(flat[r.corner[edge]], flat[r.corner[r.next[edge]]], flat[r.corner[slot]]) != 0) return slot;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::size_t a = order[k - 1], b = order[k];
    if (!(r.at[a] == r.at[b])) continue;
    const Flat &p = flat[r.corner[a]], &q = flat[r.corner[b]];
    if (p.u != q.u || p.v != q.v) return b;
  }
  return std::nullopt;
}

} // namespace kyr_geometryhelper::face_cutter
