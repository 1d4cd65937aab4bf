// Alignment sampling and merging.

#include "kyr_parsers/ifc/alignment.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "kyr_helper/floats.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::ifc {

namespace {

// Samples the straight and arc segments of an alignment's plan and profile into points, then
// merges the two into one 3D polyline. build_alignment_polyline first counts the samples that the
// arcs ask for, then samples the segments one by one, the arcs being thinned by peucker_simplify,
// and then walks plan and profile together by station. A profile point is held as (station, 0,
// height), so the same simplification serves both. Vertices that come from the plan alone get
// their heights last, between those that the profile fixed.
double distance_to_line(const Point3& p, const Point3& a, const Point3& b) {
  const Point3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Point3 v{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  constexpr double eps = 2.220446049250313e-16;
  if (std::abs(d[0]) < eps && std::abs(d[1]) < eps && std::abs(d[2]) < eps)
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const Point3 c{v[1] * d[2] - v[2] * d[1], v[2] * d[0] - v[0] * d[2], v[0] * d[1] - v[1] * d[0]};
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

/// The number of arc samples n, refused beyond the cap; k = its integer part (none for NaN).
kyr_helper::Result<std::uint64_t> sample_count(double n, std::string_view what) {
  // NaN gets past the `n < 1` test of both callers, since a comparison with NaN is false.
  // Answering 0 here keeps it away from the cast below, and the arc then gives its start point
  // alone. An infinite n, as from a radius of 0, is refused by the cap.
  if (std::isnan(n)) return 0;
  if (n > kMaxArcSamples)
    return kyr_helper::fail_message(fmt::format(
        "The {} arc asks for {:.0f} samples; at most {:.0f} are allowed per arc", what, n, kMaxArcSamples));
  return static_cast<std::uint64_t>(n);
}

} // namespace

Point3 direction_vector(double angle, double length) { return {std::cos(angle) * length, std::sin(angle) * length, 0}; }

std::vector<Point3> peucker_simplify(const std::vector<Point3>& points, double tolerance) {
  if (points.size() < 4) return points;
  std::vector<Point3> out;
  // Ranges [first, last] still to simplify, the leftmost on top: the output stays in order.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, points.size() - 1}};
  while (!stack.empty()) {
    const auto [first, last] = stack.back();
    stack.pop_back();
    if (last - first + 1 < 4) {
      out.insert(out.end(), points.begin() + static_cast<std::ptrdiff_t>(first),
                 points.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      continue;
    }
    // The ends of the range are not measured. Starting at -1 lets a distance of 0 count, and the
    // strict comparison keeps the first of several equally distant points.
    std::size_t worst = first + 1;
    double worst_distance = -1;
    for (std::size_t i = first + 1; i < last; ++i) {
      const double d = distance_to_line(points[i], points[first], points[last]);
      if (d > worst_distance) {
        worst_distance = d;
        worst = i;
      }
    }
    // The two halves share no point, so none is written twice: for [0, 9] with the worst point at
    // 4 they are [0, 3] and [4, 9]. As worst is at least first + 1, `worst - 1` does not fall
    // below first.
    if (worst_distance > tolerance) {
      stack.emplace_back(worst, last);
      stack.emplace_back(first, worst - 1);
    } else {
      out.push_back(points[first]);
      out.push_back(points[last]);
    }
  }
  return out;
}

kyr_helper::Result<std::vector<Point3>> sample_horizontal_segment(const HorizontalSegment& s, double step,
                                                                  double tolerance) {
  const Point3 p0 = s.start_point;
  const auto chord = [&] {
    const Point3 d = direction_vector(s.start_direction, s.segment_length);
    return std::vector<Point3>{p0, {p0[0] + d[0], p0[1] + d[1], p0[2] + d[2]}};
  };
  if (s.kind == SegmentKind::Line) return chord();
  // The arc's angle in radians times the samples per radian: a length of 50 on a radius of 200
  // turns by 0.25, which at a step of 100 asks for 25 samples. Below one sample the arc is drawn
  // as its chord.
  const double n = step * s.segment_length / s.radius;
  std::vector<Point3> out;
  if (n < 1) {
    out = chord();
  } else {
    KYR_TRY(const std::uint64_t k, sample_count(n, "horizontal"));
    out.reserve(k + 1);
    out.push_back(p0);
    const double r = s.radius;
    for (std::uint64_t j = 1; j <= k; ++j) {
      // One sample is s.segment_length / n, which is radius / step, further along than the last: 2
      // in the case of radius 200 and step 100, so that b grows by 0.01 each time.
      const double d = static_cast<double>(j) * s.segment_length / n;
      if (s.counter_clockwise) {
        // The centre lies at p0 + r·(cos a, sin a), to the left of the heading, and the arc is the
        // point opposite (cos b, sin b) from it. At j = 0 this would be p0 itself, which is why
        // the loop starts at 1.
        const double a = s.start_direction + std::numbers::pi / 2, b = a + d / r;
        out.push_back({p0[0] + r * (std::cos(a) - std::cos(b)), p0[1] + r * (std::sin(a) - std::sin(b)), p0[2]});
      } else {
        // Here the heading is π/2 - b, so a growing b turns it to the right. The sines change
        // places in y for the same reason.
        const double a = std::numbers::pi / 2 - s.start_direction, b = a + d / r;
        out.push_back({p0[0] + r * (std::cos(a) - std::cos(b)), p0[1] + r * (std::sin(b) - std::sin(a)), p0[2]});
      }
    }
  }
  return peucker_simplify(out, tolerance);
}

kyr_helper::Result<std::vector<Point3>> sample_vertical_segment(const VerticalSegment& s, double tolerance) {
  const double d0 = s.start_dist_along, h = s.horizontal_length, z0 = s.start_height, g = s.start_gradient;
  const std::vector<Point3> line{{d0, 0, z0}, {d0 + h, 0, z0 + g * h}};
  if (s.kind == SegmentKind::Line) return line;
  // As in the plan, but with 100 samples for each unit of length / radius whatever the step
  // constant says: a length of 600 on a radius of 3000 gives 20 samples.
  const double n = 100.0 * h / s.radius;
  std::vector<Point3> out;
  if (n < 1) {
    out = line;
  } else {
    KYR_TRY(const std::uint64_t k, sample_count(n, "vertical"));
    out.reserve(k + 1);
    out.push_back({d0, 0, z0});
    for (std::uint64_t i = 1; i <= k; ++i) {
      const double x = static_cast<double>(i) * h / n;
      const double e = s.convex ? vertical_arc_sag_offset(s.radius, g, x) : vertical_arc_crest_offset(s.radius, g, x);
      out.push_back({d0 + x, 0, z0 + e});
    }
  }
  return peucker_simplify(out, tolerance);
}

std::vector<std::array<std::uint64_t, 2>> polyline_segments(std::size_t n) {
  std::vector<std::array<std::uint64_t, 2>> out;
  for (std::size_t i = 1; i < n; ++i) out.push_back({i - 1, i});
  return out;
}

double interpolate_height_at_distance(double za, double a, double b, double zc, double c) {
  // Two fixed vertices at nearly one station would divide by almost zero. Otherwise the height is
  // linear: 10 at station 0 and 20 at station 100 give 12.5 at station 25.
  if (kyr_helper::approx_eq(a, c)) return za;
  return za + (zc - za) * (b - a) / (c - a);
}

kyr_helper::Result<AlignmentPolyline> build_alignment_polyline(const std::vector<HorizontalSegment>& horizontal,
                                                               const std::vector<VerticalSegment>& vertical,
                                                               double, double, const IfcPeuckerParams& params,
                                                               std::uint64_t* samples_left) {
  double total = 0;
  for (const auto& s : horizontal) total += s.segment_length;
  const double step = params.ifc_step_constant.value_or(100.0);
  if (samples_left != nullptr) {
    // The arcs' samples are counted before any is taken.
    double wanted = 0;
    for (const auto& s : horizontal)
      if (s.kind != SegmentKind::Line && step * s.segment_length / s.radius >= 1) wanted += step * s.segment_length / s.radius;
    for (const auto& s : vertical)
      if (s.kind != SegmentKind::Line && 100.0 * s.horizontal_length / s.radius >= 1) wanted += 100.0 * s.horizontal_length / s.radius;
    // An infinite sum fails this test, so the cast below sees a number within the count. The count
    // is lowered for the caller, who can hand the same one to the next alignment.
    if (!(wanted <= static_cast<double>(*samples_left)))
      return kyr_helper::fail_message(fmt::format(
          "The arcs of the alignments ask for more than {} samples in all, the most one file may give", kMaxFileSamples));
    *samples_left -= static_cast<std::uint64_t>(wanted);
  }
  // The tighter of the two deviations holds: with 0.1 absolute and 0.001 relative, a plan 50 long
  // is simplified to 0.05.
  const double th = std::min(params.h_absolute_deviation, params.h_relative_deviation * total);
  const double tv = std::min(params.v_absolute_deviation, params.v_relative_deviation * total);
  std::vector<Point3> plan, profile;
  for (const auto& s : horizontal) {
    KYR_TRY(auto pts, sample_horizontal_segment(s, step, th));
    plan.insert(plan.end(), pts.begin(), pts.end());
  }
  for (const auto& s : vertical) {
    KYR_TRY(auto pts, sample_vertical_segment(s, tv));
    profile.insert(profile.end(), pts.begin(), pts.end());
  }
  AlignmentPolyline out;
  if (plan.empty() || profile.empty()) return out;

  struct Entry {
    bool fixed;
    double station;
  };
  std::vector<Point3>& p = out.points;
  std::vector<Entry> entries;
  // Compares with the last vertex written only. Neighbouring segments repeat their common end, and
  // this keeps such a point from becoming two vertices.
  const auto same_xy = [&](const Point3& a) {
    return !p.empty() && kyr_helper::approx_eq(p.back()[0], a[0]) && kyr_helper::approx_eq(p.back()[1], a[1]);
  };
  std::size_t v = 0;
  Point3 q = plan.front();
  double c = 0;
  for (const Point3& point : plan) {
    // c0 and c are the stations of the previous and the current plan vertex, measured along the
    // sampled points. The first vertex has c == c0 == 0.
    const double c0 = c;
    c = c0 + std::hypot(point[0] - q[0], point[1] - q[1]);
    const Point3 u = q;
    q = point;
    for (;;) {
      if (v >= profile.size()) {
        if (!same_xy(point)) {
          p.push_back({point[0], point[1], profile.back()[2]});
          entries.push_back({true, c});
        }
        break;
      }
      const double s = profile[v][0];
      if (s < c0 || s >= c) {
        if (!same_xy(point)) {
          p.push_back(point);
          entries.push_back({false, c});
        }
        break;
      }
      // The share of the plan piece that lies before the profile vertex: a station of 15 between
      // 10 and 30 gives 0.25. The new vertex takes x and y from the plan and its height from the
      // profile.
      const double t = (c == c0 || s == 0) ? 0 : (s - c0) / (c - c0);
      const Point3 r{u[0] + t * (point[0] - u[0]), u[1] + t * (point[1] - u[1]), profile[v][2]};
      // A profile vertex on top of the last vertex replaces it and fixes its height. Where two
      // profile vertices share a station, the later one's height stays.
      if (same_xy(r)) {
        p.back() = r;
        entries.back() = {true, s};
      } else {
        p.push_back(r);
        entries.push_back({true, s});
      }
      ++v;
      if (v >= profile.size()) break;
    }
  }
  // There is a last vertex to write to: with a profile at hand, the first plan point gives one
  // whatever its station.
  p.back()[2] = profile.back()[2];
  entries.back() = {true, profile.back()[0]};

  // Heights of the vertices between fixed ones, by station.
  const std::size_t n = p.size();
  // For each vertex, the nearest fixed one on either side, found in one pass forwards and one
  // backwards. Each pass stores `last` before updating it, so a vertex is not its own neighbour.
  std::vector<std::optional<std::size_t>> before(n), after(n);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) {
    before[i] = last;
    if (entries[i].fixed) last = i;
  }
  last.reset();
  for (std::size_t i = n; i-- > 0;) {
    after[i] = last;
    if (entries[i].fixed) last = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (entries[i].fixed) continue;
    const auto j = before[i], k = after[i];
    // With a fixed vertex on one side only, its height is carried on level.
    if (j && k)
      p[i][2] = interpolate_height_at_distance(p[*j][2], entries[*j].station, entries[i].station, p[*k][2],
                                               entries[*k].station);
    else if (j)
      p[i][2] = p[*j][2];
    else if (k)
      p[i][2] = p[*k][2];
  }
  out.segments = polyline_segments(n);
  return out;
}

} // namespace kyr_parsers::ifc
