#include "kyr_algorithms/mesh_simplification.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_algorithms {

using kyr_geometry::Vector3;
using kyr_helper::tracing::Level;
using kyr_helper::tracing::Span;

namespace {

constexpr const char* kTarget = "kyr_algorithms::mesh_simplification";
using Quadric = std::array<double, 10>;
static_assert(sizeof(SimplifierTriangle) == 64 && sizeof(SimplifierVertex) == 192);

Vector3 sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The unit vector of v, or zero for a vector within the epsilon of zero: the same arithmetic as
// kyr_geometry::normalize_vector3, inline because every collapse runs it dozens of times.
[[gnu::always_inline]] inline Vector3 unit_or_zero(const Vector3& v) {
  constexpr double eps = kyr_geometry::VECTOR_EPSILON;
  if (std::abs(v[0]) < eps && std::abs(v[1]) < eps && std::abs(v[2]) < eps) return {0, 0, 0};
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// Asks the memory for the cache line at p. The empty statement that names p keeps the request:
// __builtin_prefetch alone has no effect the compiler must keep, so a loop that does nothing but
// prefetch is removed as a whole.
[[gnu::always_inline]] inline void prefetch(const void* p) {
  __builtin_prefetch(p);
  asm volatile("" : : "r"(p));
}

// kyr_helper::approx_eq(x, 0.0), inline and without its trace event.
bool approx_zero(double x) { return kyr_helper::approx_eq_quiet(x, 0.0); }

Quadric plane_quadric(double a, double b, double c, double d) {
  return {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
}

[[gnu::always_inline]] inline double quadric_error(const Quadric& q, const Vector3& p) {
  const double x = p[0], y = p[1], z = p[2];
  return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
         2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

double min_ignoring_nan(double a, double b, double c) { return std::fmin(std::fmin(a, b), c); }

// Reserves room for n elements and maps its pages from parallel tasks: the state's arrays run to
// hundreds of megabytes, whose first touch on one thread would cost a page fault every 4 KiB.
// Where the system cannot do it, the pages are faulted in on first use as usual.
template <typename T>
void reserve_mapped(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096, kChunk = std::uintptr_t{1} << 21;
  const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + v.capacity())) & ~(kPage - 1);
  if (end <= begin + kChunk) return;
  const auto huge_begin = (begin + kChunk - 1) & ~(kChunk - 1), huge_end = end & ~(kChunk - 1);
  if (huge_end > huge_begin) (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  tbb::parallel_for(std::uintptr_t{0}, (end - begin + kChunk - 1) / kChunk, [&](std::uintptr_t c) {
    const std::uintptr_t first = begin + c * kChunk, last = std::min(end, first + kChunk);
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  });
#endif
}

// The pass machinery over one state.
class Simplifier {
public:
  explicit Simplifier(MeshSimplifier& s) : s_(s) {}

  bool is_border_corner(std::uint64_t a, std::uint64_t b) const {
    const auto& va = s_.vertices[a];
    if (!va.border || !s_.vertices[b].border || va.refs.empty()) return false;
    const Vector3 dir = unit_or_zero(sub(s_.vertices[b].position, va.position));
    for (const TriangleRef& r : va.refs) {
      const auto& t = s_.triangles[r.triangle];
      if (t.deleted) continue;
      if (va.refs.size() == 1 && all_border(t)) return true;
      for (std::uint64_t k : t.corners) {
        if (k == a || !s_.vertices[k].border) continue;
        const Vector3 d = unit_or_zero(sub(s_.vertices[k].position, va.position));
        if (std::abs(dot(d, dir)) < 0.2) return true;
      }
    }
    return false;
  }

  std::pair<Vector3, double> collapse_cost(std::uint64_t a, std::uint64_t b) const {
    const auto& va = s_.vertices[a];
    const auto& vb = s_.vertices[b];
    if (!(va.border && vb.border)) return free_collapse_cost(va.quadric, vb.quadric, va.position, vb.position);
    Quadric q;
    for (std::size_t i = 0; i < 10; ++i) q[i] = va.quadric[i] + vb.quadric[i];
    const Vector3& p1 = va.position;
    const Vector3& p2 = vb.position;
    const Vector3 p3{(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2};
    const double e1 = quadric_error(q, p1), e2 = quadric_error(q, p2), e3 = quadric_error(q, p3);
    const bool c1 = is_border_corner(a, b), c2 = is_border_corner(b, a);
    if (c1 && !c2) return {p1, e1};
    if (c2 && !c1) return {p2, e2};
    return cheapest_of(p1, e1, p2, e2, p3, e3);
  }

  // The collapse of an edge whose ends are not both on the border: there the border corner test
  // is false for both ends, so the result is a function of the two quadrics and positions alone.
  static std::pair<Vector3, double> free_collapse_cost(const Quadric& qa, const Quadric& qb, const Vector3& p1,
                                                       const Vector3& p2) {
    Quadric q;
    for (std::size_t i = 0; i < 10; ++i) q[i] = qa[i] + qb[i];
    const double det =
        q[0] * q[4] * q[7] + 2 * q[1] * q[2] * q[5] - q[2] * q[2] * q[4] - q[0] * q[5] * q[5] - q[1] * q[1] * q[7];
    if (!approx_zero(det)) {
      // Cramer's rule on rows (q0 q1 q2), (q1 q4 q5), (q2 q5 q7) with right-hand side -(q3 q6 q8).
      const double r0 = -q[3], r1 = -q[6], r2 = -q[8];
      auto det3 = [](double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
                     double a33) {
        return a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) + a13 * (a21 * a32 - a22 * a31);
      };
      const Vector3 p{det3(r0, q[1], q[2], r1, q[4], q[5], r2, q[5], q[7]) / det,
                      det3(q[0], r0, q[2], q[1], r1, q[5], q[2], r2, q[7]) / det,
                      det3(q[0], q[1], r0, q[1], q[4], r1, q[2], q[5], r2) / det};
      return {p, quadric_error(q, p)};
    }
    const Vector3 p3{(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2};
    return cheapest_of(p1, quadric_error(q, p1), p2, quadric_error(q, p2), p3, quadric_error(q, p3));
  }

  // The end with the smaller error, or the midpoint on a tie.
  static std::pair<Vector3, double> cheapest_of(const Vector3& p1, double e1, const Vector3& p2, double e2,
                                                const Vector3& p3, double e3) {
    if (e1 < e2 && e1 < e3) return {p1, e1};
    if (e2 < e1 && e2 < e3) return {p2, e2};
    return {p3, e3};
  }

  // The unit direction from p to vertex v, for the flip tests of one collapse (all with the same
  // p): each neighbour of the collapsing edge is a corner of two of its triangles, and its
  // direction is computed once.
  const Vector3& direction_from(const Vector3& p, std::uint32_t v) {
    const std::size_t n = direction_ids_.size();
    for (std::size_t k = 0; k < n; ++k)
      if (direction_ids_[k] == v) return directions_[k];
    direction_ids_.push_back(v);
    directions_.push_back(unit_or_zero(sub(s_.vertices[v].position, p)));
    return directions_.back();
  }

  // Whether dot(unit_or_zero(c), normal) < 0.2 for a unit normal and the cross product c of two
  // unit vectors. The unit vector costs a square root and three divisions; where the value lies
  // clearly on one side of 0.2, its sign and square decide without them. The two ways of
  // computing differ by a few rounding errors of values at most 1 (below 1e-14), far inside the
  // margin of 1e-9 around 0.2; within the margin, and for values that are not finite, the unit
  // vector is computed as before.
  [[gnu::always_inline]] static inline bool turns_away(const Vector3& c, const Vector3& normal) {
    constexpr double eps = kyr_geometry::VECTOR_EPSILON;
    if (std::abs(c[0]) < eps && std::abs(c[1]) < eps && std::abs(c[2]) < eps) return true; // n = 0
    const double along = dot(c, normal), length2 = dot(c, c);
    if (along < 0) return true;
    const double along2 = along * along;
    // (0.2 - 1e-9)^2 and (0.2 + 1e-9)^2 to ten digits: a margin within 1e-18 of 1e-9 either way.
    if (along2 < 0.0399999996 * length2) return true;
    if (along2 > 0.0400000004 * length2) return false;
    return dot(unit_or_zero(c), normal) < 0.2;
  }

  // Starts the flip tests of a collapse to a new position.
  void new_directions() {
    direction_ids_.clear();
    directions_.clear();
  }

  bool collapse_flips(const Vector3& p, const SmallVec<TriangleRef, 8>& refs, std::uint64_t other,
                      std::vector<std::uint8_t>& flags) {
    for (std::size_t r = 0; r < refs.size(); ++r) {
      const auto& t = s_.triangles[refs[r].triangle];
      if (t.deleted) continue;
      const std::uint64_t s = refs[r].corner;
      const std::uint32_t id1 = t.corners[(s + 1) % 3], id2 = t.corners[(s + 2) % 3];
      if (id1 == other || id2 == other) {
        flags[r] = 1;
        continue;
      }
      const Flip quick = quick_flip(sub(s_.vertices[id1].position, p), sub(s_.vertices[id2].position, p), t.normal);
      if (quick == Flip::Yes) return true;
      if (quick == Flip::No) {
        flags[r] = 0;
        continue;
      }
      const Vector3 d1 = direction_from(p, id1);
      const Vector3 d2 = direction_from(p, id2);
      if (std::abs(dot(d1, d2)) > 0.999) return true;
      const Vector3 c = cross(d1, d2);
      flags[r] = 0;
      // A triangle without area has no side to flip to.
      if (t.normal[0] == 0 && t.normal[1] == 0 && t.normal[2] == 0) continue;
      if (turns_away(c, t.normal)) return true;
    }
    return false;
  }

  enum class Flip { Yes, No, Undecided };
  // The flip test of a triangle from the vectors v1, v2 from the new position to its other two
  // corners, without their unit vectors d1, d2 (a square root and three divisions each):
  // |dot(d1, d2)| > 0.999 compares dot(v1, v2)^2 with 0.999^2 |v1|^2 |v2|^2, and the normal of
  // cross(d1, d2) is that of cross(v1, v2), which `turns_away` decides from its sign and square
  // alone. Each value is within a few rounding errors (relative 1e-14) of its unit-vector twin;
  // a value within a margin of 1e-9 of its limit, a vector the unit vector would make zero and
  // values too large or small to square are left Undecided, for the test with unit vectors.
  [[gnu::always_inline]] static inline Flip quick_flip(const Vector3& v1, const Vector3& v2, const Vector3& normal) {
    constexpr double eps = kyr_geometry::VECTOR_EPSILON;
    auto zero = [](const Vector3& v) { return std::abs(v[0]) < eps && std::abs(v[1]) < eps && std::abs(v[2]) < eps; };
    if (zero(v1) || zero(v2)) return Flip::Undecided;
    const double along = dot(v1, v2), lengths2 = dot(v1, v1) * dot(v2, v2);
    if (!(lengths2 >= 1e-280 && lengths2 <= 1e280)) return Flip::Undecided;
    // (0.999 + 1e-9)^2 and (0.999 - 1e-9)^2 to nine digits, rounded away from 0.999^2.
    const double along2 = along * along;
    if (along2 > 0.998001002 * lengths2) return Flip::Yes;
    if (!(along2 < 0.998000998 * lengths2)) return Flip::Undecided;
    // A triangle without area has no side to flip to.
    if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) return Flip::No;
    // |cross(v1, v2)|^2 >= (1 - 0.999^2) lengths2: far from zero and from the limits of squaring.
    const Vector3 c = cross(v1, v2);
    const double side = dot(c, normal), side2 = side * side, length2 = dot(c, c);
    if (side < 0 || side2 < 0.0399999996 * length2) return Flip::Yes;
    if (side2 > 0.0400000004 * length2) return Flip::No;
    return Flip::Undecided;
  }

  // The errors of the edges of a triangle that a collapse just changed whose ends are both on the
  // border: the border corner test reads the triangles around the ends as they are at this moment.
  // The other edges get theirs when the pass ends (`clear_dirty`).
  void update_border_edge_errors(std::uint64_t ti) {
    auto& t = s_.triangles[ti];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = t.corners[k], b = t.corners[(k + 1) % 3];
      if (s_.vertices[a].border && s_.vertices[b].border) t.edge_errors[k] = collapse_cost(a, b).second;
    }
  }

  std::uint64_t redirect_triangles(std::uint32_t i0, const std::vector<TriangleRef>& refs,
                                   const std::vector<std::uint8_t>& flags) {
    std::uint64_t deleted = 0;
    for (std::size_t r = 0; r < refs.size(); ++r) {
      const TriangleRef ref = refs[r];
      auto& t = s_.triangles[ref.triangle];
      if (t.deleted) continue;
      if (flags[r] != 0) {
        t.deleted = true;
        skip_[ref.triangle] = kSkip;
        for (std::uint64_t k : t.corners)
          s_.vertices[k].refs.remove_if([&](const TriangleRef& x) { return x.triangle == ref.triangle; });
        ++deleted;
        continue;
      }
      if (t.corners[ref.corner] != i0) {
        t.corners[ref.corner] = i0;
        s_.vertices[i0].refs.push_back(ref);
      }
      if (!t.dirty) dirtied_.push_back(ref.triangle);
      t.dirty = true;
      skip_[ref.triangle] = kSkip;
      update_border_edge_errors(ref.triangle);
    }
    return deleted;
  }

  void update_mesh(std::uint64_t pass) {
    if (pass > 0) {
      clear_dirty();
      drop_deleted_triangles();
      renumber_refs();
    } else {
      build_refs();
      first_quadrics_and_errors();
    }
    skip_.resize(s_.triangles.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s_.triangles.size(), 8192),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t ti = range.begin(); ti < range.end(); ++ti) skip_[ti] = skip_value(s_.triangles[ti]);
                      });

    if (pass == 0) {
      // A vertex is on the border when one of its neighbours is seen by only one of its triangles.
      // Counts are 64 bits wide, so a vertex used by 65,536 or more triangles is counted right.
      // Vertices are taken in parallel blocks; a mark only ever turns on, so the marks of one
      // vertex set from several blocks need no order.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s_.vertices.size(), 4096),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
                          std::unordered_map<std::uint64_t, std::uint64_t> many;
                          auto mark = [&](std::uint64_t k) {
                            std::atomic_ref<bool>(s_.vertices[k].border).store(true, std::memory_order_relaxed);
                          };
                          for (std::size_t vi = range.begin(); vi < range.end(); ++vi) {
                            const auto& v = s_.vertices[vi];
                            if (v.refs.size() <= 32) {
                              counts.clear();
                              for (const TriangleRef& r : v.refs) {
                                for (std::uint64_t k : s_.triangles[r.triangle].corners) {
                                  auto it = std::find_if(counts.begin(), counts.end(),
                                                         [&](const auto& c) { return c.first == k; });
                                  if (it == counts.end()) counts.emplace_back(k, 1);
                                  else ++it->second;
                                }
                              }
                              for (const auto& [k, n] : counts) {
                                if (n == 1) mark(k);
                              }
                            } else {
                              many.clear();
                              for (const TriangleRef& r : v.refs) {
                                for (std::uint64_t k : s_.triangles[r.triangle].corners) ++many[k];
                              }
                              for (const auto& [k, n] : many) {
                                if (n == 1) mark(k);
                              }
                            }
                          }
                        });
    }
  }

  // Removes the deleted triangles, keeping the order of the others, and notes in `renumber_`
  // where each went. Blocks of triangles close up their own survivors in parallel; the blocks'
  // runs are then moved down to their places one after another.
  void drop_deleted_triangles() {
    const std::size_t nt = s_.triangles.size();
    constexpr std::size_t kBlock = 16384;
    const std::size_t blocks = (nt + kBlock - 1) / kBlock;
    std::vector<std::size_t> kept(blocks, 0);
    renumber_.resize(nt);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t first = b * kBlock, last = std::min(nt, first + kBlock);
      std::size_t out = first;
      for (std::size_t ti = first; ti < last; ++ti) {
        if (s_.triangles[ti].deleted) {
          renumber_[ti] = kGone;
          continue;
        }
        renumber_[ti] = static_cast<std::uint32_t>(out - first); // within the block for now
        if (out != ti) {
          s_.triangles[out] = s_.triangles[ti];
          s_.triangle_sources[out] = s_.triangle_sources[ti];
        }
        ++out;
      }
      kept[b] = out - first;
    });
    std::vector<std::size_t> offsets(blocks, 0);
    std::size_t total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      offsets[b] = total;
      const std::size_t first = b * kBlock;
      if (total != first && kept[b] != 0) {
        std::memmove(static_cast<void*>(&s_.triangles[total]), &s_.triangles[first], kept[b] * sizeof(SimplifierTriangle));
        std::memmove(&s_.triangle_sources[total], &s_.triangle_sources[first], kept[b] * sizeof(std::uint32_t));
      }
      total += kept[b];
    }
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t first = b * kBlock, last = std::min(nt, first + kBlock);
      for (std::size_t ti = first; ti < last; ++ti)
        if (renumber_[ti] != kGone) renumber_[ti] += static_cast<std::uint32_t>(offsets[b]);
    });
    s_.triangles.resize(total);
    s_.triangle_sources.resize(total);
  }

  // The plane quadric of triangle ti: its unit normal through its first corner.
  Quadric triangle_plane(std::size_t ti) const {
    const auto& t = s_.triangles[ti];
    const Vector3& n = t.normal;
    return plane_quadric(n[0], n[1], n[2], -dot(n, s_.vertices[t.corners[0]].position));
  }

  // The quadrics and edge errors of pass 0. One walk over the triangles would add each
  // triangle's plane to its corners 0, 1, 2 in turn and take the error of edge k -> k+1 right
  // after corner k received it, while the border marks are not yet set: the quadric of a vertex
  // at that moment is the sum of the planes of its uses up to that corner, in use order. The uses
  // are in triangle order, so each triangle finds those sums from its corners' lists alone, and
  // the triangles are taken in parallel; then every vertex sums its whole list. The additions run
  // in the same order as in the one walk, so the values are the same to the bit.
  void first_quadrics_and_errors() {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s_.triangles.size(), 2048),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t ti = range.begin(); ti < range.end(); ++ti) {
                          auto& t = s_.triangles[ti];
                          const Quadric plane = triangle_plane(ti);
                          // Per corner, the planes of its vertex's uses by earlier triangles.
                          std::array<Quadric, 3> before{};
                          for (std::size_t k = 0; k < 3; ++k)
                            for (const TriangleRef& r : s_.vertices[t.corners[k]].refs) {
                              if (r.triangle >= ti) break;
                              add_to(before[k], triangle_plane(r.triangle));
                            }
                          // The quadric of corner k's vertex once corners 0..m have received this
                          // triangle's plane (a vertex named twice receives it twice).
                          auto at = [&](std::size_t k, std::size_t m) {
                            Quadric q = before[k];
                            for (std::size_t j = 0; j <= m; ++j)
                              if (t.corners[j] == t.corners[k]) add_to(q, plane);
                            return q;
                          };
                          for (std::size_t k = 0; k < 3; ++k) {
                            const std::size_t l = (k + 1) % 3;
                            t.edge_errors[k] = free_collapse_cost(at(k, k), at(l, k), s_.vertices[t.corners[k]].position,
                                                                  s_.vertices[t.corners[l]].position)
                                                   .second;
                          }
                        }
                      });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s_.vertices.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t vi = range.begin(); vi < range.end(); ++vi) {
                          Quadric q{};
                          for (const TriangleRef& r : s_.vertices[vi].refs) add_to(q, triangle_plane(r.triangle));
                          s_.vertices[vi].quadric = q;
                        }
                      });
  }

  static void add_to(Quadric& q, const Quadric& plane) {
    for (std::size_t i = 0; i < 10; ++i) q[i] += plane[i];
  }

  bool all_border(const SimplifierTriangle& t) const {
    return s_.vertices[t.corners[0]].border && s_.vertices[t.corners[1]].border && s_.vertices[t.corners[2]].border;
  }
  std::size_t border_corners(const SimplifierTriangle& t) const {
    std::size_t n = 0;
    for (std::uint64_t k : t.corners) n += s_.vertices[k].border ? 1 : 0;
    return n;
  }
  bool touches_all_border_triangle(std::uint64_t v) const {
    for (const TriangleRef& r : s_.vertices[v].refs) {
      if (all_border(s_.triangles[r.triangle])) return true;
    }
    return false;
  }

  // One pass: returns the number of triangles deleted by collapses.
  std::uint64_t pass(double threshold) {
    std::uint64_t deleted = 0;
    clear_dirty();
    // The triangles that may collapse, known before the walk: a key only grows during a pass.
    // The walk asks the memory for the triangles and vertices of the candidates a few steps
    // ahead, whose neighbourhoods lie scattered over the arrays.
    collect_candidates(threshold);
    const std::size_t count = candidates_.size();
    for (std::size_t c = 0; c < count; ++c) {
      if (c + 8 < count) prefetch(&s_.triangles[candidates_[c + 8]]);
      if (c + 6 < count) prefetch_corners(s_.triangles[candidates_[c + 6]]);
      if (c + 4 < count) prefetch_ring(s_.triangles[candidates_[c + 4]]);
      if (c + 2 < count) prefetch_ring_vertices(s_.triangles[candidates_[c + 2]], threshold);
      const std::size_t ti = candidates_[c];
      if (skip_[ti] > threshold) continue;
      auto& t = s_.triangles[ti];
      // A triangle neither deleted nor changed in this pass has its smallest edge error as key.
      if (t.deleted || t.dirty) continue;
      if (s_.keep_border && border_corners(t) >= 2) continue;
      for (std::size_t j = 0; j < 3; ++j) {
        if (!(threshold > t.edge_errors[j])) continue;
        const std::uint32_t i0 = t.corners[j], i1 = t.corners[(j + 1) % 3];
        if (i0 == i1) {
          t.deleted = true;
          skip_[ti] = kSkip;
          KYR_WARN(kTarget, "Found degenerated triangle");
          continue;
        }
        const bool b0 = s_.vertices[i0].border, b1 = s_.vertices[i1].border;
        if (b0 != b1) continue;
        if (b0 && b1) {
          const bool shared = s_.vertices[i0].refs.size() > 1 && s_.vertices[i1].refs.size() > 1;
          if (shared && s_.vertices[t.corners[(j + 2) % 3]].border) continue;
          if (shared && (touches_all_border_triangle(i0) || touches_all_border_triangle(i1))) continue;
        }
        if (is_border_corner(i0, i1)) continue;
        const auto [p, error] = collapse_cost(i0, i1);
        (void)error;
        flags0_.resize(s_.vertices[i0].refs.size(), 0);
        flags1_.resize(s_.vertices[i1].refs.size(), 0);
        new_directions();
        if (collapse_flips(p, s_.vertices[i0].refs, i1, flags0_) || collapse_flips(p, s_.vertices[i1].refs, i0, flags1_))
          continue;
        auto& v0 = s_.vertices[i0];
        auto& v1 = s_.vertices[i1];
        v0.position = p;
        for (std::size_t q = 0; q < 10; ++q) v0.quadric[q] += v1.quadric[q];
        v1.removed = true;
        // The lists change while their triangles are redirected: walk copies.
        refs0_.assign(v0.refs.begin(), v0.refs.end());
        refs1_.assign(v1.refs.begin(), v1.refs.end());
        deleted += redirect_triangles(i0, refs0_, flags0_);
        deleted += redirect_triangles(i0, refs1_, flags1_);
        break;
      }
    }
    return deleted;
  }

  // The triangles whose key is not above the threshold, in triangle order. A large mesh is taken
  // in parallel blocks: each counts its candidates, then writes them at its place in the list.
  void collect_candidates(double threshold) {
    const std::size_t nt = s_.triangles.size();
    constexpr std::size_t kBlock = std::size_t{1} << 15;
    candidates_.clear();
    if (nt < 2 * kBlock) {
      for (std::size_t ti = 0; ti < nt; ++ti)
        if (!(skip_[ti] > threshold)) candidates_.push_back(ti);
      return;
    }
    const std::size_t blocks = (nt + kBlock - 1) / kBlock;
    std::vector<std::size_t> first(blocks + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::size_t n = 0;
      for (std::size_t ti = b * kBlock; ti < std::min(nt, (b + 1) * kBlock); ++ti) n += skip_[ti] > threshold ? 0 : 1;
      first[b + 1] = n;
    });
    for (std::size_t b = 0; b < blocks; ++b) first[b + 1] += first[b];
    candidates_.resize(first[blocks]);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::size_t out = first[b];
      for (std::size_t ti = b * kBlock; ti < std::min(nt, (b + 1) * kBlock); ++ti)
        if (!(skip_[ti] > threshold)) candidates_[out++] = ti;
    });
  }

  // The final compaction. The vertices are taken in parallel blocks: each counts its kept
  // vertices, and then moves them to the block's place in the kept list. A block is a whole
  // number of 64-bit words of `kept_vertices`, so that no two blocks write one word.
  void compact() {
    const std::size_t nv = s_.vertices.size();
    constexpr std::size_t kBlock = 16384;
    const std::size_t blocks = (nv + kBlock - 1) / kBlock;
    std::vector<std::size_t> offsets(blocks + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::size_t n = 0;
      for (std::size_t i = b * kBlock; i < std::min(nv, (b + 1) * kBlock); ++i) n += s_.vertices[i].removed ? 0 : 1;
      offsets[b + 1] = n;
    });
    for (std::size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
    std::vector<std::uint32_t> index(nv, UINT32_MAX);
    s_.kept_vertices.assign(s_.source_vertex_count, false);
    std::vector<SimplifierVertex> kept;
    reserve_mapped(kept, offsets[blocks]);
    kept.resize(offsets[blocks]);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::size_t out = offsets[b];
      for (std::size_t i = b * kBlock; i < std::min(nv, (b + 1) * kBlock); ++i) {
        if (s_.vertices[i].removed) continue;
        index[i] = static_cast<std::uint32_t>(out);
        if (i < s_.kept_vertices.size()) s_.kept_vertices[i] = true;
        kept[out++] = std::move(s_.vertices[i]);
      }
    });
    s_.vertices = std::move(kept);
    s_.kept_triangles.assign(s_.source_triangle_count, false);
    std::vector<SimplifierTriangle> triangles;
    std::vector<std::uint32_t> sources;
    reserve_mapped(triangles, s_.triangles.size());
    sources.reserve(s_.triangles.size());
    for (std::size_t ti = 0; ti < s_.triangles.size(); ++ti) {
      auto& t = s_.triangles[ti];
      if (t.deleted) continue;
      bool ok = true;
      for (auto& c : t.corners) {
        if (c >= nv || index[c] == UINT32_MAX) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      for (auto& c : t.corners) c = index[c];
      const std::uint32_t source = s_.triangle_sources[ti];
      if (source < s_.kept_triangles.size()) s_.kept_triangles[source] = true;
      triangles.push_back(t);
      sources.push_back(source);
    }
    s_.triangles = std::move(triangles);
    s_.triangle_sources = std::move(sources);
  }


private:
  void prefetch_corners(const SimplifierTriangle& t) const {
    for (std::uint64_t k : t.corners) {
      const char* v = reinterpret_cast<const char*>(&s_.vertices[k]);
      for (std::size_t line = 0; line < sizeof(SimplifierVertex); line += 64) prefetch(v + line);
    }
  }
  // The triangles around the corners, and their keys, which a collapse marks.
  void prefetch_ring(const SimplifierTriangle& t) const {
    for (std::uint64_t k : t.corners)
      for (const TriangleRef& r : s_.vertices[k].refs) {
        prefetch(&s_.triangles[r.triangle]);
        prefetch(&skip_[r.triangle]);
      }
  }
  // Around the ends of the edge that is likely to collapse (the first one under the threshold):
  // the positions and border marks of the vertices, which the flip and border tests read, and the
  // uses of the third corners of the triangles on the edge, from which the collapse drops them.
  void prefetch_ring_vertices(const SimplifierTriangle& t, double threshold) const {
    std::size_t j = 0;
    while (j < 3 && !(threshold > t.edge_errors[j])) ++j;
    if (j == 3) return;
    const std::uint32_t a = t.corners[j], b = t.corners[(j + 1) % 3];
    for (std::uint64_t k : {a, b})
      for (const TriangleRef& r : s_.vertices[k].refs) {
        const auto& corners = s_.triangles[r.triangle].corners;
        const std::uint32_t n1 = corners[(r.corner + 1) % 3], n2 = corners[(r.corner + 2) % 3];
        prefetch(&s_.vertices[n1]);
        prefetch(&s_.vertices[n2]);
        if (k == a && (n1 == b || n2 == b)) {
          const char* third = reinterpret_cast<const char*>(&s_.vertices[n1 == b ? n2 : n1]);
          prefetch(third + 64);
          prefetch(third + 128);
        }
      }
  }

  // Every vertex's uses, in triangle order: the same lists as clearing every list and walking
  // the triangles once. A large mesh is walked in parallel blocks of triangles that sort their
  // uses into ranges of vertices; each range then takes the blocks' uses in block order.
  void build_refs() {
    const std::size_t nt = s_.triangles.size(), nv = s_.vertices.size();
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    if (nt < 2 * kBlock) {
      for (auto& v : s_.vertices) v.refs.clear();
      for (std::size_t ti = 0; ti < nt; ++ti)
        for (std::uint32_t k = 0; k < 3; ++k)
          s_.vertices[s_.triangles[ti].corners[k]].refs.push_back({static_cast<std::uint32_t>(ti), k});
      return;
    }
    struct Use {
      std::uint32_t vertex;
      TriangleRef ref;
    };
    const std::size_t blocks = (nt + kBlock - 1) / kBlock;
    const std::size_t ranges = std::min<std::size_t>(blocks, 256);
    const std::size_t per_range = (nv + ranges - 1) / ranges;
    std::vector<std::vector<Use>> uses(blocks * ranges); // [block][range]
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      for (std::size_t ti = b * kBlock; ti < std::min(nt, (b + 1) * kBlock); ++ti)
        for (std::uint32_t k = 0; k < 3; ++k) {
          const std::uint32_t v = s_.triangles[ti].corners[k];
          uses[b * ranges + v / per_range].push_back({v, {static_cast<std::uint32_t>(ti), k}});
        }
    });
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
      for (std::size_t v = r * per_range; v < std::min(nv, (r + 1) * per_range); ++v) s_.vertices[v].refs.clear();
      for (std::size_t b = 0; b < blocks; ++b)
        for (const Use& u : uses[b * ranges + r]) s_.vertices[u.vertex].refs.push_back(u.ref);
    });
  }

  // The lists build_refs would make after the deleted triangles are dropped, from the lists as
  // the collapses left them: those hold every use of a kept vertex by a triangle not deleted
  // (a collapse moves the uses of the vertex it removes to the one it keeps and drops the uses
  // of the triangles it deletes), and uses of deleted triangles besides. Each list keeps its uses
  // of surviving triangles, renumbered, in triangle order; a removed vertex keeps none. Vertices
  // are taken in parallel blocks, each list on its own.
  void renumber_refs() {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s_.vertices.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t vi = range.begin(); vi < range.end(); ++vi) {
                          auto& refs = s_.vertices[vi].refs;
                          if (s_.vertices[vi].removed) {
                            refs.clear();
                            continue;
                          }
                          refs.remove_if([&](const TriangleRef& r) { return renumber_[r.triangle] == kGone; });
                          TriangleRef* d = refs.data();
                          const std::size_t n = refs.size();
                          for (std::size_t k = 0; k < n; ++k) {
                            TriangleRef x{renumber_[d[k].triangle], d[k].corner};
                            std::size_t j = k;
                            for (; j > 0 && (d[j - 1].triangle > x.triangle ||
                                             (d[j - 1].triangle == x.triangle && d[j - 1].corner > x.corner));
                                 --j)
                              d[j] = d[j - 1];
                            d[j] = x;
                          }
                        }
                      });
  }

  static constexpr double kSkip = std::numeric_limits<double>::infinity();
  static constexpr std::uint32_t kGone = UINT32_MAX;

  // What the pass compares with its threshold before looking at the triangle itself: the
  // smallest edge error, or infinity for a triangle that is deleted or changed in this pass.
  static double skip_value(const SimplifierTriangle& t) {
    return t.deleted || t.dirty ? kSkip : min_ignoring_nan(t.edge_errors[0], t.edge_errors[1], t.edge_errors[2]);
  }

  // Clears the changed mark of the triangles the last pass changed, once their edges whose ends
  // are not both on the border have their errors. Such an error depends on the quadrics and
  // positions of the two ends alone, which only a collapse into one of the ends changes, and that
  // collapse changes the triangle again: so it is the error the edge had right after the
  // triangle's last change, which is when one walk would compute it. The triangles are taken in
  // parallel.
  void clear_dirty() {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dirtied_.size(), 512),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i < range.end(); ++i) {
                          // The triangle 8 ahead and its key, and the corners of the one 4 ahead.
                          if (i + 8 < range.end()) {
                            prefetch(&s_.triangles[dirtied_[i + 8]]);
                            prefetch(&skip_[dirtied_[i + 8]]);
                          }
                          if (i + 4 < range.end()) {
                            for (std::uint64_t k : s_.triangles[dirtied_[i + 4]].corners) {
                              const char* v = reinterpret_cast<const char*>(&s_.vertices[k]);
                              prefetch(v);
                              prefetch(v + 64);
                            }
                          }
                          const std::uint64_t ti = dirtied_[i];
                          auto& t = s_.triangles[ti];
                          if (!t.deleted) {
                            for (std::size_t k = 0; k < 3; ++k) {
                              const auto& va = s_.vertices[t.corners[k]];
                              const auto& vb = s_.vertices[t.corners[(k + 1) % 3]];
                              if (!(va.border && vb.border))
                                t.edge_errors[k] = free_collapse_cost(va.quadric, vb.quadric, va.position, vb.position).second;
                            }
                          }
                          t.dirty = false;
                          skip_[ti] = skip_value(t);
                        }
                      });
    dirtied_.clear();
  }

  MeshSimplifier& s_;
  // Per triangle, `skip_value` (a pass reads it instead of the whole triangle), and the triangles
  // marked changed since the last pass began.
  std::vector<double> skip_;
  std::vector<std::uint64_t> dirtied_;
  std::vector<std::uint64_t> candidates_;
  // Per triangle before a compaction, its index after it, or kGone.
  std::vector<std::uint32_t> renumber_;
  std::vector<std::uint8_t> flags0_, flags1_;
  std::vector<TriangleRef> refs0_, refs1_;
  // The directions of the flip tests of the collapse being tried, by vertex.
  std::vector<std::uint32_t> direction_ids_;
  std::vector<Vector3> directions_;
};

double pass_threshold(const ErrorOption& option, std::uint64_t pass) {
  if (const auto* a = std::get_if<Aggressiveness>(&option))
    return 1e-9 * std::pow(static_cast<double>(pass + 3), a->exponent);
  if (const auto* t = std::get_if<Threshold>(&option)) return t->value;
  return kyr_geometry::VECTOR_EPSILON;
}

/// A per-vertex float property of a mesh of `points` vertices: its values are interpolated.
bool interpolated_property(const kyr_geometry::GeometryProperty& p, std::size_t points) {
  using T = kyr_geometry::PropertyValueType;
  const T type = p.values.type();
  return p.alignment == kyr_geometry::PropertyAlignment::PointAligned && p.len() == points &&
         (type == T::Float64 || type == T::Float32);
}

using Vec = std::array<double, 3>;
Vec minus(const kyr_geometry::Point& a, const kyr_geometry::Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot3(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// The barycentric weights of the point of triangle (a, b, c) closest to p (Ericson, Real-Time
/// Collision Detection, 5.1.5), and the squared distance to it.
std::pair<Vec, double> closest_on_triangle(const kyr_geometry::Point& p, const kyr_geometry::Point& a,
                                           const kyr_geometry::Point& b, const kyr_geometry::Point& c) {
  const Vec ab = minus(b, a), ac = minus(c, a), ap = minus(p, a);
  const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  Vec w;
  if (d1 <= 0 && d2 <= 0) w = {1, 0, 0};
  else {
    const Vec bp = minus(p, b);
    const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    const Vec cp = minus(p, c);
    const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) w = {0, 1, 0};
    else if (d6 >= 0 && d5 <= d6) w = {0, 0, 1};
    else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      const double t = d1 / (d1 - d3);
      w = {1 - t, t, 0};
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      const double t = d2 / (d2 - d6);
      w = {1 - t, 0, t};
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
      const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
      w = {0, 1 - t, t};
    } else {
      const double sum = va + vb + vc;
      if (!(std::abs(sum) > 0)) w = {1, 0, 0}; // a triangle without area: its first corner
      else w = {va / sum, vb / sum, vc / sum};
    }
  }
  if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2])) w = {1, 0, 0};
  const kyr_geometry::Point q{w[0] * a.x + w[1] * b.x + w[2] * c.x, w[0] * a.y + w[1] * b.y + w[2] * c.y,
                              w[0] * a.z + w[1] * b.z + w[2] * c.z};
  const Vec d = minus(p, q);
  return {w, dot3(d, d)};
}

/// The source surface of a simplification and, per source vertex, the triangles around it.
struct SourceSurface {
  SourceSurface(const std::vector<kyr_geometry::Point>& p, const std::vector<kyr_geometry::Triangle>& t)
      : points(p), triangles(t), first(p.size() + 1, 0) {
    for (const auto& tri : t)
      for (auto v : tri.vertices) ++first[v + 1];
    for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
    around.resize(first.back());
    std::vector<std::size_t> at(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < t.size(); ++k)
      for (auto v : t[k].vertices) around[at[v]++] = static_cast<std::uint32_t>(k);
  }
  const std::vector<kyr_geometry::Point>& points;
  const std::vector<kyr_geometry::Triangle>& triangles;
  std::vector<std::size_t> first;
  std::vector<std::uint32_t> around;
};

/// The source triangle nearest to `p`, searched outward from the triangles around the source
/// vertex `start` (a collapse moves a vertex over the surface near it), ring by ring while a ring
/// brings a nearer triangle, at most `kMaxRings` rings; its corner weights and index.
std::optional<std::pair<Vec, std::uint32_t>> nearest_source_triangle(const SourceSurface& s, std::size_t start,
                                                                     const kyr_geometry::Point& p) {
  constexpr int kMaxRings = 32;
  std::unordered_map<std::uint32_t, bool> seen;
  std::vector<std::size_t> frontier{start}, next;
  std::unordered_map<std::size_t, bool> visited{{start, true}};
  double best = std::numeric_limits<double>::infinity();
  std::optional<std::pair<Vec, std::uint32_t>> out;
  for (int ring = 0; ring < kMaxRings && !frontier.empty(); ++ring) {
    bool improved = false;
    next.clear();
    for (std::size_t v : frontier)
      for (std::size_t k = s.first[v]; k < s.first[v + 1]; ++k) {
        const std::uint32_t t = s.around[k];
        if (!seen.emplace(t, true).second) continue;
        const auto& c = s.triangles[t].vertices;
        const auto [w, d] = closest_on_triangle(p, s.points[c[0]], s.points[c[1]], s.points[c[2]]);
        if (d < best) best = d, out = std::pair{w, t}, improved = true;
        for (auto u : c)
          if (visited.emplace(u, true).second) next.push_back(u);
      }
    if (!improved && ring > 0) break;
    std::swap(frontier, next);
  }
  return out;
}

template <kyr_geometry::PropertyValueType T>
kyr_geometry::PropertyValues interpolate_values(const kyr_geometry::PropertyValues& source, const SourceSurface& s,
                                                const std::vector<bool>& kept,
                                                const std::vector<kyr_geometry::Point>& positions) {
  using E = kyr_geometry::element_t<T>;
  const auto& values = source.as<T>();
  auto fresh = kyr_geometry::PropertyValues::empty(T);
  fresh.reserve(positions.size());
  auto& out = fresh.as<T>();
  std::size_t next = 0;
  for (std::size_t v = 0; v < kept.size(); ++v) {
    if (!kept[v]) continue;
    if (next >= positions.size()) break;
    const kyr_geometry::Point& p = positions[next++];
    std::optional<E> own = values.get(v);
    const auto found = nearest_source_triangle(s, v, p);
    if (!found) {
      out.push(own);
      continue;
    }
    const auto& [w, t] = *found;
    const auto& c = s.triangles[t].vertices;
    double sum = 0;
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      if (w[k] == 0) continue;
      const auto value = values.get(c[k]);
      if (!value || !std::isfinite(static_cast<double>(*value))) complete = false;
      else sum += w[k] * static_cast<double>(*value);
    }
    // A corner without a value (or not finite) leaves the vertex its own value.
    out.push(complete ? std::optional<E>(static_cast<E>(sum)) : own);
  }
  return fresh;
}

void interpolate_at_kept_vertices(kyr_geometry::GeometryProperty& p, const SourceSurface& s,
                                  const std::vector<bool>& kept, const std::vector<kyr_geometry::Point>& positions) {
  using T = kyr_geometry::PropertyValueType;
  p.values = p.values.type() == T::Float64 ? interpolate_values<T::Float64>(p.values, s, kept, positions)
                                           : interpolate_values<T::Float32>(p.values, s, kept, positions);
}

} // namespace

std::string error_option_text(const ErrorOption& option) {
  if (const auto* a = std::get_if<Aggressiveness>(&option))
    return fmt::format("Aggressiveness({})", kyr_helper::dbg(a->exponent));
  if (const auto* t = std::get_if<Threshold>(&option)) return fmt::format("Threshold({})", kyr_helper::dbg(t->value));
  return "Lossless";
}

kyr_helper::Result<MeshSimplifier> mesh_simplifier_new(kyr_geometry::TriangleMesh mesh, bool keep_border) {
  KYR_TRY_VOID(kyr_geometry::mesh_check_indices(mesh));
  if (mesh.points.size() > UINT32_MAX || mesh.primitives.size() > UINT32_MAX)
    return kyr_helper::fail_message(fmt::format("Mesh simplification takes fewer than 2^32 points and triangles, not {} "
                                                "points and {} triangles",
                                                mesh.points.size(), mesh.primitives.size()));
  MeshSimplifier s;
  // The unit normals in parallel (the indices were checked above). A triangle without area (a
  // point or a line inside the mesh, or three corners on one line) has none: it gets the normal
  // (0, 0, 0), so that its plane adds nothing to the quadrics, and one warning counts them.
  reserve_mapped(s.triangles, mesh.primitives.size());
  s.triangles.resize(mesh.primitives.size());
  s.triangle_sources.resize(mesh.primitives.size());
  std::atomic<std::uint64_t> degenerate{0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mesh.primitives.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::uint64_t without = 0;
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const auto& tri = mesh.primitives[i];
                        const auto n = kyr_geometry::triangle_normal(tri, mesh.points);
                        auto unit = n ? kyr_geometry::normalize_vector3(*n) : std::nullopt;
                        if (unit && !(std::isfinite((*unit)[0]) && std::isfinite((*unit)[1]) && std::isfinite((*unit)[2])))
                          unit.reset();
                        if (!unit) ++without;
                        SimplifierTriangle& t = s.triangles[i];
                        for (std::size_t k = 0; k < 3; ++k) t.corners[k] = static_cast<std::uint32_t>(tri.vertices[k]);
                        t.normal = unit.value_or(Vector3{0, 0, 0});
                        s.triangle_sources[i] = static_cast<std::uint32_t>(i);
                      }
                      if (without > 0) degenerate.fetch_add(without, std::memory_order_relaxed);
                    });
  if (degenerate.load() > 0)
    KYR_WARN(kTarget, "{} triangle(s) without area: they add nothing to the error of a collapse", degenerate.load());
  const bool interpolated = std::any_of(mesh.common.properties.begin(), mesh.common.properties.end(), [&](const auto& p) {
    return interpolated_property(p, mesh.points.size());
  });
  if (interpolated) {
    s.source_points = mesh.points;
    s.source_triangles = mesh.primitives;
  }
  reserve_mapped(s.vertices, mesh.points.size());
  s.vertices.resize(mesh.points.size());
  for (std::size_t i = 0; i < mesh.points.size(); ++i)
    s.vertices[i].position = {mesh.points[i].x, mesh.points[i].y, mesh.points[i].z};
  s.source_vertex_count = mesh.points.size();
  s.source_triangle_count = mesh.primitives.size();
  s.common = std::move(mesh.common);
  s.keep_border = keep_border;
  return s;
}

void simplify_mesh(MeshSimplifier& state, std::uint64_t target_count, const ErrorOption& error_option) {
  Span span(kTarget, "simplify_mesh", Level::Info);
  span.set_attribute("target_count", static_cast<std::int64_t>(std::min<std::uint64_t>(target_count, INT64_MAX)));
  span.set_attribute("error_option", error_option_text(error_option));
  const std::uint64_t n = state.triangles.size();
  if (n <= target_count) return;

  Simplifier simplifier(state);
  const bool stop_on_idle = !std::holds_alternative<Aggressiveness>(error_option);
  std::uint64_t pass = 0, deleted = 0, idle = 0;
  while (true) {
    if (pass % 5 == 0) simplifier.update_mesh(pass);
    const double threshold = pass_threshold(error_option, pass);
    if (pass % 5 == 0)
      KYR_DEBUG(kTarget, "iteration={} triangles={} threshold={}", pass, n - deleted, kyr_helper::dbg(threshold));
    const std::uint64_t c = simplifier.pass(threshold);
    idle = c == 0 ? idle + 1 : 0;
    if (n - deleted < target_count) break;
    if (stop_on_idle ? idle != 0 : idle >= 101) break;
    deleted += c;
    ++pass;
  }
  KYR_INFO(kTarget, "Final result iteration={} triangles={}", pass, n - deleted);
  simplifier.compact();
}

kyr_geometry::TriangleMesh simplified_tin(MeshSimplifier state) {
  kyr_geometry::TriangleMesh mesh;
  mesh.common = std::move(state.common);
  mesh.points.reserve(state.vertices.size());
  for (const auto& v : state.vertices) mesh.points.push_back({v.position[0], v.position[1], v.position[2]});
  mesh.primitives.reserve(state.triangles.size());
  for (const auto& t : state.triangles)
    mesh.primitives.push_back(kyr_geometry::Triangle{{t.corners[0], t.corners[1], t.corners[2]}});
  // Keep per-vertex and per-triangle values aligned with what the simplification kept; a float
  // per-vertex value is taken from the source surface where its vertex now lies.
  std::optional<SourceSurface> surface;
  for (auto& p : mesh.common.properties) {
    const bool per_vertex = p.alignment == kyr_geometry::PropertyAlignment::PointAligned;
    const auto& kept = per_vertex ? state.kept_vertices : state.kept_triangles;
    const std::uint64_t source = per_vertex ? state.source_vertex_count : state.source_triangle_count;
    if (kept.empty() || p.len() != source) continue;
    if (per_vertex && interpolated_property(p, source) && !state.source_triangles.empty()) {
      if (!surface) surface.emplace(state.source_points, state.source_triangles);
      interpolate_at_kept_vertices(p, *surface, kept, mesh.points);
    } else {
      (void)kyr_geometry::filter(p, kept);
    }
  }
  return mesh;
}

kyr_helper::Result<kyr_geometry::TriangleMesh> simplify_tin_for_lod(kyr_geometry::TriangleMesh mesh,
                                                                    std::uint64_t target_count) {
  KYR_TRY(auto state, mesh_simplifier_new(std::move(mesh), true));
  simplify_mesh(state, target_count, Aggressiveness{10.0});
  state.common.properties.clear();
  return simplified_tin(std::move(state));
}

TinSimplifier lod_tin_simplifier() { return &simplify_tin_for_lod; }

} // namespace kyr_algorithms
