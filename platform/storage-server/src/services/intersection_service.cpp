/*
 * Answers the intersection calls by cutting stored geometries with vertical planes, horizontal
 * planes and rays. Each call runs through `served_stream` or `served_unary`, which record it and
 * let a scripted reply replace the calculation. A calculation first asks `access_` for read
 * access, then resolves the feature with `find_geometry`, and the property calls also build a
 * `Colouring` over that geometry. Most cuts follow one scheme: a piece or ray is described by a
 * parameter, and successive `clip` calls narrow its interval until it is empty or final. Grid
 * cells are numbered with x running fastest, and property values are looked up by that number, by
 * tetrahedron or by point.
 */
#include "services/intersection_service.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/recorded_call.hpp"
#include "services/sfs_vertices.hpp"
#include "kyr_geometry_stream.pb.h"

namespace kyr_storage_server::services {

namespace {

using V3 = std::array<double, 3>;
using Kind = StoredGeometry::Kind;
// Stands for an absent bound. `clip` accepts it, which turns a two-sided limit into a half-space.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- calls ------------------------------------------------------------------------------------

/// A reply stream: the scripted replies of `method` when there are some, else `body(emit)`; a
/// scripted refusal after n messages cuts the stream there, and a script's `pause_after` n stops
/// the writing after n messages (before the end when there are no more) until reading resumes.
template <typename Req, typename Rep, typename Body>
grpc::Status served_stream(ServerState& state, const GeometryStore& store, grpc::ServerContext* context,
                           const std::string& method, const Req& request, grpc::ServerWriter<Rep>* writer,
                           Body&& body) {
  // The same path names the call in the record and finds its script, so `method` must be the exact
  // method name.
  const std::string path = "/KyrIntersectionApi/" + method;
  const RecordedStart s = start_recorded(state, *context, path, request, true);
  if (s.ended) return *s.ended;
  const std::optional<std::size_t> pause_after = state.script(path).pause_after;
  std::size_t written = 0;
  bool stopped = false;
  bool paused = false;
  // Blocks at most once, when exactly n messages are written: before message n + 1, or before the
  // final status if there is none. A `pause_after` of 0 holds back the first message. The
  // predicate lets the wait notice a cancelled call.
  const auto pause_when_due = [&] {
    if (paused || !pause_after || written != *pause_after) return;
    paused = true;
    state.wait_while_paused([context] { return context->IsCancelled(); });
  };
  // Once stopped, later messages are dropped while the body runs on to its end, so bodies need no
  // check of their own after emitting.
  const std::function<void(const Rep&)> emit = [&](const Rep& m) {
    if (stopped) return;
    pause_when_due();
    // The refusal is tested before the write, so exactly `after_messages` messages go out: with 2,
    // the third one stops the stream. A failed write, meaning the client can't be reached any
    // more, stops it too.
    if ((s.refusal_after && written == s.refusal_after->after_messages) || !writer->Write(m)) {
      stopped = true;
      return;
    }
    ++written;
  };
  grpc::Status status;
  if (const auto script = store.scripted_intersection(method)) {
    // A scripted message of another type than this stream's reply casts to null and is skipped.
    for (const auto& m : script->messages)
      if (const auto* typed = dynamic_cast<const Rep*>(m.get())) emit(*typed);
    if (script->end_code != 0)
      status = grpc::Status(static_cast<grpc::StatusCode>(script->end_code), script->end_message);
  } else {
    status = body(emit);
  }
  if (!stopped) pause_when_due();
  // The scripted refusal replaces an OK end even when the body wrote fewer messages than its
  // count: a refusal after 5 still ends a stream of 3. An error of the body's own is kept.
  if (status.ok() && s.refusal_after) {
    const Refusal& r = *s.refusal_after;
    status = grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
  }
  state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

template <typename Req, typename Rep, typename Body>
grpc::Status served_unary(ServerState& state, const GeometryStore& store, grpc::ServerContext* context,
                          const std::string& method, const Req& request, Rep* reply, Body&& body) {
  return recorded_unary(state, context, "/KyrIntersectionApi/" + method, request, [&] {
    // Only the first scripted message counts for a unary call; if there is none, or it has another
    // type, the reply stays empty. The scripted end code is applied in either case.
    if (const auto script = store.scripted_intersection(method)) {
      if (!script->messages.empty())
        if (const auto* typed = dynamic_cast<const Rep*>(script->messages.front().get())) reply->CopyFrom(*typed);
      if (script->end_code != 0)
        return grpc::Status(static_cast<grpc::StatusCode>(script->end_code), script->end_message);
      return grpc::Status::OK;
    }
    return body();
  });
}

// In a section over several features, the replies of the earlier ones have already been emitted
// when this status ends the stream.
grpc::Status geometry_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(id) + " not found", "GeometryNotFound");
}

// Means that the geometry has no property of that name. A property that exists but has no numeric
// values is not refused; see `colouring`.
grpc::Status property_not_found(const std::string& name) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "property \"" + name + "\" not found", "PropertyNotFound");
}

// ---- vectors ----------------------------------------------------------------------------------

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 scale(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// s = 0 gives a and s = 1 gives b up to rounding; values outside 0..1 extend the line past its
// ends.
V3 lerp(const V3& a, const V3& b, double s) { return add(a, scale(sub(b, a), s)); }

void set_point(::Point3& out, const V3& p) {
  out.set_x(p[0]);
  out.set_y(p[1]);
  out.set_z(p[2]);
}

/// A linear constraint lo <= f0 + s * (f1 - f0) <= hi narrows [s0, s1]; false when empty.
bool clip(double f0, double f1, double lo, double hi, double& s0, double& s1) {
  // With f going from 0 to 10 and limits 2 and 5, the interval [0, 1] becomes [0.2, 0.5]. The
  // interval is updated in place, so calls can be chained to intersect several constraints.
  const double df = f1 - f0;
  // A constant function is inside or outside as a whole. It leaves the interval alone, and
  // dividing by 0 is avoided.
  if (df == 0) return f0 >= lo && f0 <= hi;
  double a = (lo - f0) / df, b = (hi - f0) / df;
  // A falling function reaches `hi` first, so the two bounds have to trade places.
  if (a > b) std::swap(a, b);
  s0 = std::max(s0, a);
  s1 = std::min(s1, b);
  // An interval of a single point still counts as non-empty; callers that need some length test
  // for it themselves.
  return s0 <= s1;
}

/// The piece of the triangle on the zero set of the linear function with values d at its
/// corners: two points, or nothing (also for a triangle lying in the set).
std::optional<std::pair<V3, V3>> cut_triangle(const std::array<V3, 3>& p, const std::array<double, 3>& d) {
  std::vector<V3> hits;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    // A corner on the plane is counted only here, at its own index. The edge test below requires
    // strictly opposite signs, so neither edge at that corner adds it again.
    if (d[i] == 0) hits.push_back(p[i]);
    // With values -1 and 3 the crossing lies at -1 / (-1 - 3) = 0.25 of the way from corner i to
    // corner j.
    if ((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0)) hits.push_back(lerp(p[i], p[j], d[i] / (d[i] - d[j])));
  }
  // Two hits come from two crossed edges, from a corner and its opposite edge, or from an edge
  // lying in the plane. One hit is a mere touch at a corner, and three mean that the whole
  // triangle lies in the plane.
  if (hits.size() != 2) return std::nullopt;
  return std::make_pair(hits[0], hits[1]);
}

/// The section line's segment as a vertical plane: the signed plan-view distance of a point to
/// its line, and its position along the segment (0 at the start, 1 at the end).
struct PlanSegment {
  // `across` and `along` divide by the length, so callers must rule out a length of 0 first.
  // `across` is positive to the left of the direction: for the segment (0,0) to (4,0), the point
  // (1,2) has across 2 and along 0.25.
  double ax, ay, dx, dy, length;
  PlanSegment(double x0, double y0, double x1, double y1) : ax(x0), ay(y0), dx(x1 - x0), dy(y1 - y0) {
    length = std::hypot(dx, dy);
  }
  double across(const V3& p) const { return (dx * (p[1] - ay) - dy * (p[0] - ax)) / length; }
  double along(const V3& p) const { return (dx * (p[0] - ax) + dy * (p[1] - ay)) / (length * length); }
  /// The plan-view distance of a point to the segment.
  double distance(const V3& p) const {
    // Clamping measures points beyond an end to that end: for the segment (0,0) to (4,0), the
    // point (7,4) has along 1.75, is measured from (4,0), and gets distance 5.
    const double t = std::clamp(along(p), 0.0, 1.0);
    return std::hypot(p[0] - (ax + t * dx), p[1] - (ay + t * dy));
  }
};

// `at()` throws std::out_of_range for an index past the points instead of reading outside them.
std::array<V3, 3> corners(const StoredGeometry& g, const std::array<std::uint64_t, 3>& t) {
  return {g.points.at(t[0]), g.points.at(t[1]), g.points.at(t[2])};
}

// A line of n vertices gives n - 1 segments, and none when it has fewer than two. Repeated
// vertices give segments of length 0, which stay in the list so that indices match the line; users
// skip them.
std::vector<PlanSegment> plan_segments(const ::LineString2& line) {
  std::vector<PlanSegment> out;
  for (int i = 1; i < line.value_size(); ++i) {
    const auto& a = line.value(i - 1);
    const auto& b = line.value(i);
    out.emplace_back(a.x(), a.y(), b.x(), b.y());
  }
  return out;
}

// Without limits the range is unbounded, so the height tests pass for any finite height.
struct HeightLimits {
  double lo = -kInf, hi = kInf;
};

/// The piece of a triangle on the vertical plane of the segment, between its ends and heights.
std::optional<std::pair<V3, V3>> vertical_cut(const std::array<V3, 3>& p, const PlanSegment& s, const HeightLimits& h) {
  if (s.length == 0) return std::nullopt;
  const auto piece = cut_triangle(p, {s.across(p[0]), s.across(p[1]), s.across(p[2])});
  if (!piece) return std::nullopt;
  // s0 and s1 run along the piece, not along the section segment. If the piece goes from along
  // -0.5 to 0.5, the first clip sets s0 to 0.5; the second then narrows the same interval by
  // height.
  double s0 = 0, s1 = 1;
  if (!clip(s.along(piece->first), s.along(piece->second), 0, 1, s0, s1)) return std::nullopt;
  if (!clip(piece->first[2], piece->second[2], h.lo, h.hi, s0, s1)) return std::nullopt;
  return std::make_pair(lerp(piece->first, piece->second, s0), lerp(piece->first, piece->second, s1));
}

/// The rectangle of a horizontal section: centred on its segment, `width` across.
struct PlanRectangle {
  // The segment is the rectangle's centre line and `half_width` reaches to each side of it.
  // `contains` includes all four borders, looks at the plan position only, and needs a segment
  // with a length.
  PlanSegment segment;
  double half_width;
  bool contains(const V3& p) const {
    const double t = segment.along(p), q = segment.across(p);
    return t >= 0 && t <= 1 && q >= -half_width && q <= half_width;
  }
};

PlanRectangle rectangle_of(const ::Rectangle2& r) {
  return {PlanSegment(r.origin().x(), r.origin().y(), r.destination().x(), r.destination().y()), r.width() / 2};
}

// The height above `depth` is the function whose zero set is cut. The piece is then clipped to the
// rectangle's length and to its width. A flat triangle lying exactly at the depth gives nothing,
// as in `cut_triangle`.
std::optional<std::pair<V3, V3>> horizontal_cut(const std::array<V3, 3>& p, double depth, const PlanRectangle& r) {
  if (r.segment.length == 0) return std::nullopt;
  const auto piece = cut_triangle(p, {p[0][2] - depth, p[1][2] - depth, p[2][2] - depth});
  if (!piece) return std::nullopt;
  double s0 = 0, s1 = 1;
  const auto& [a, b] = *piece;
  if (!clip(r.segment.along(a), r.segment.along(b), 0, 1, s0, s1)) return std::nullopt;
  if (!clip(r.segment.across(a), r.segment.across(b), -r.half_width, r.half_width, s0, s1)) return std::nullopt;
  return std::make_pair(lerp(a, b, s0), lerp(a, b, s1));
}

/// Where a line string crosses the zero set of the linear function f: inside an edge where f
/// changes sign, at a vertex where f is 0 (each vertex once), in the line's order.
template <typename F>
std::vector<V3> line_crossings(const std::vector<V3>& line, const F& f) {
  std::vector<V3> out;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const double a = f(line[i - 1]), b = f(line[i]);
    // Each edge reports only its start vertex, and the last edge also its end, so no vertex is
    // found twice: values -1, 0, 2 give one crossing, at the middle vertex. A line lying wholly in
    // the plane yields all its vertices.
    if (a == 0) out.push_back(line[i - 1]);
    else if ((a < 0 && b > 0) || (a > 0 && b < 0)) out.push_back(lerp(line[i - 1], line[i], a / (a - b)));
    if (i + 1 == line.size() && b == 0) out.push_back(line[i]);
  }
  return out;
}

// ---- rays -------------------------------------------------------------------------------------

struct Ray {
  // The direction is not normalised, so t counts in lengths of the direction, not in units of the
  // model.
  V3 origin, direction;
  /// The largest t: max length over the direction's length (no bound when absent).
  double t_max = kInf;
};

Ray ray_of(const ::Ray3& r, std::optional<double> max_length) {
  Ray out{{r.origin().x(), r.origin().y(), r.origin().z()}, {r.direction().x(), r.direction().y(), r.direction().z()}};
  const double norm = std::sqrt(dot(out.direction, out.direction));
  // A maximum length of 10 with direction (0, 0, -2) gives a largest t of 5. A zero direction has
  // no length to divide by and keeps the open bound.
  if (max_length && norm > 0) out.t_max = *max_length / norm;
  return out;
}

V3 at(const Ray& r, double t) { return add(r.origin, scale(r.direction, t)); }

/// Möller and Trumbore: the ray parameter where it crosses the triangle.
std::optional<double> ray_triangle(const Ray& r, const std::array<V3, 3>& p) {
  const V3 e1 = sub(p[1], p[0]), e2 = sub(p[2], p[0]);
  const V3 h = cross(r.direction, e2);
  const double a = dot(e1, h);
  // A ray parallel to the triangle, including one lying in its plane, has a determinant near 0 and
  // counts as a miss; the division below would have no meaning.
  if (std::abs(a) < 1e-12) return std::nullopt;
  const double f = 1 / a;
  const V3 s = sub(r.origin, p[0]);
  const double u = f * dot(s, h);
  // u and v are the hit's weights along the two edges from p[0]. The borders are included, so a
  // ray through an edge shared by two triangles can hit both.
  if (u < 0 || u > 1) return std::nullopt;
  const V3 q = cross(s, e1);
  const double v = f * dot(r.direction, q);
  if (v < 0 || u + v > 1) return std::nullopt;
  const double t = f * dot(e2, q);
  // Hits behind the origin or past the maximum length are dropped. From (0.25, 0.25, 5) with
  // direction (0, 0, -1), the triangle (0,0,0), (1,0,0), (0,1,0) gives u = v = 0.25 and t = 5.
  if (t < 0 || t > r.t_max) return std::nullopt;
  return t;
}

/// The ray's parameter interval inside an axis-aligned box.
std::optional<std::pair<double, double>> ray_box(const Ray& r, const V3& lo, const V3& hi) {
  // Each axis is a slab. Passing the coordinate at t = 0 and at t = 1 makes clip's parameter the
  // ray's own t, which may exceed 1. From z = 10 with direction z = -1, a box from z 0 to 4 gives
  // t from 6 to 10; a ray that starts inside begins at 0.
  double t0 = 0, t1 = r.t_max;
  for (int d = 0; d < 3; ++d)
    if (!clip(r.origin[d], r.origin[d] + r.direction[d], lo[d], hi[d], t0, t1)) return std::nullopt;
  // Touching the box in a single point gives no piece. Written as a negation, the test also
  // rejects NaN.
  if (!(t0 < t1)) return std::nullopt;
  return std::make_pair(t0, t1);
}

/// The ray's parameter interval inside a tetrahedron (four half-spaces).
std::optional<std::pair<double, double>> ray_tetrahedron(const Ray& r, const std::array<V3, 4>& p) {
  double t0 = 0, t1 = r.t_max;
  // Each row lists the three corners of a face, then the corner opposite to it, which tells the
  // inner side.
  static constexpr int kFaces[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
  for (const auto& f : kFaces) {
    V3 n = cross(sub(p[f[1]], p[f[0]]), sub(p[f[2]], p[f[0]]));
    // Turning the normal towards the opposite corner makes the result independent of the order in
    // which the tetrahedron's corners are stored.
    if (dot(n, sub(p[f[3]], p[f[0]])) < 0) n = scale(n, -1); // inward
    const double f0 = dot(n, sub(r.origin, p[f[0]]));
    // The distance from the face's plane is linear in t, so its values at t = 0 and t = 1 are all
    // that `clip` needs to keep the part on the inner side.
    const double f1 = dot(n, sub(at(r, 1), p[f[0]]));
    if (!clip(f0, f1, 0, kInf, t0, t1)) return std::nullopt;
  }
  if (!(t0 < t1)) return std::nullopt;
  return std::make_pair(t0, t1);
}

// ---- grids and properties ----------------------------------------------------------------------

V3 grid_low(const StoredGeometry& g) { return g.origin; }
// The corner opposite to the origin: origin 0, cell size 2 and 5 cells give 10 on that axis.
V3 grid_high(const StoredGeometry& g) {
  V3 out{};
  for (int d = 0; d < 3; ++d) out[d] = g.origin[d] + g.cell_size[d] * static_cast<double>(g.cells[d]);
  return out;
}

// The number of the cell holding the point, in the order of `for_each_cell`, with x fastest. In a
// grid of 4 by 3 by 2 cells, cell (1, 2, 1) is 1 + 2 * 4 + 1 * 12 = 21.
std::optional<std::size_t> cell_at(const StoredGeometry& g, const V3& p) {
  std::size_t index = 0, stride = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    if (g.cell_size[d] <= 0 || g.cells[d] == 0) return std::nullopt;
    const double t = std::floor((p[d] - g.origin[d]) / g.cell_size[d]);
    // Cells are half-open: a point on the grid's high face belongs to no cell. The negated
    // comparison also turns NaN away before the cast to an index.
    if (!(t >= 0) || t >= static_cast<double>(g.cells[d])) return std::nullopt;
    index += static_cast<std::size_t>(t) * stride;
    stride *= g.cells[d];
  }
  return index;
}

// NaN and infinities count as missing, because a single one would spoil the colour range. Booleans
// become 1 and 0, and a value of another type than those listed has no number.
std::optional<double> numeric(const std::optional<StoredValue>& v) {
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<double>(&*v)) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
  if (const auto* f = std::get_if<float>(&*v)) return std::isfinite(*f) ? std::optional<double>(*f) : std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

/// A property's values and the colour ramp over their range.
struct Colouring {
  // Points into the geometry's own property map, so the geometry must outlive the Colouring. The
  // methods here keep it in a local for as long as they use the colours.
  const StoredProperty* property = nullptr;
  double lo = 0, hi = 0;

  std::optional<double> value(std::size_t i) const {
    return i < property->values.size() ? numeric(property->values[i]) : std::nullopt;
  }
  ::Color color(std::optional<double> v) const {
    ::Color c;
    // A missing value gives an untouched message, whose alpha of 0 sets it apart from the ramp's
    // opaque colours.
    if (!v) return c;
    // The ramp runs from blue at `lo` through green in the middle to red at `hi`. In the range 0
    // to 10, a value of 2.5 gives t = 0.25 and so r 0.25, g 0.5, b 0.75. When all values are
    // equal, t is 0.5, which avoids dividing by 0.
    const double t = hi > lo ? (*v - lo) / (hi - lo) : 0.5;
    c.set_a(1);
    c.set_r(static_cast<float>(t));
    c.set_g(static_cast<float>(1 - std::abs(2 * t - 1)));
    c.set_b(static_cast<float>(1 - t));
    return c;
  }
  ::Color color_of(std::size_t i) const { return color(value(i)); }
};

std::optional<Colouring> colouring(const StoredGeometry& g, const std::string& name) {
  for (const auto& [id, p] : g.properties) {
    if (p.name != name) continue;
    // The range starts inverted so that the first numeric value sets both ends.
    Colouring c{&p, kInf, -kInf};
    for (const auto& v : p.values)
      if (const auto x = numeric(v)) {
        c.lo = std::min(c.lo, *x);
        c.hi = std::max(c.hi, *x);
      }
    // Still inverted means no numeric value was found. The property is nevertheless returned, so
    // callers answer with colourless data instead of refusing.
    if (c.lo > c.hi) c.lo = c.hi = 0;
    return c;
  }
  return std::nullopt;
}

// Property values are looked up here by point index. When a corner has no value, `missing` is set
// and the mean is incomplete, so the caller must not use it. The flag is never cleared here; it
// has to come in false.
double mean_value(const Colouring& c, const std::array<std::uint64_t, 3>& t, bool& missing) {
  double sum = 0;
  for (const auto i : t) {
    const auto v = c.value(static_cast<std::size_t>(i));
    if (!v) missing = true;
    else sum += *v;
  }
  return sum / 3;
}

void set_triangle(::TriangleWithColor& out, const V3& a, const V3& b, const V3& c, const ::Color& color) {
  set_point(*out.mutable_triangle()->mutable_a(), a);
  set_point(*out.mutable_triangle()->mutable_b(), b);
  set_point(*out.mutable_triangle()->mutable_c(), c);
  *out.mutable_color() = color;
}

using ChunkEmit = std::function<void(const ::PropertySectionResponse&)>;

// Lets a feature without any result still answer with one message, so the client can tell it was
// processed.
void emit_empty(const ChunkEmit& emit, std::int64_t feature) {
  ::PropertySectionResponse m;
  m.set_feature_id(feature);
  emit(m);
}

/// A sampled plane: the metadata, then the colours in chunks.
void emit_plane(const ChunkEmit& emit, std::int64_t feature, std::int64_t element, const V3& start, double width,
                double depth, std::uint32_t rx, std::uint32_t ry, const std::function<::Color(std::uint32_t, std::uint32_t)>& sample) {
  ::PropertySectionResponse head;
  head.set_feature_id(feature);
  head.set_element_id(element);
  auto* meta = head.mutable_chunk_data()->mutable_plane_metadata();
  set_point(*meta->mutable_section_subrect_start(), start);
  meta->set_section_subrect_width(width);
  meta->set_section_subrect_depth(depth);
  meta->set_resolution_x(rx);
  meta->set_resolution_y(ry);
  // The metadata goes out before any colour, since the receiver needs the resolution to place the
  // colours that follow.
  emit(head);
  ::PropertySectionResponse chunk;
  chunk.set_feature_id(feature);
  chunk.set_element_id(element);
  auto* colors = chunk.mutable_chunk_data()->mutable_plane_colors()->mutable_color();
  // Rows of j, each with i running fastest: with rx = 4, sample (1, 2) is colour 2 * 4 + 1 = 9 of
  // the plane, counted from 0 across all chunks.
  for (std::uint32_t j = 0; j < ry; ++j)
    for (std::uint32_t i = 0; i < rx; ++i) {
      *colors->Add() = sample(i, j);
      if (static_cast<std::size_t>(colors->size()) == kColorsPerChunk) {
        emit(chunk);
        // Clearing only the colours keeps the feature and element ids, so the same message serves
        // every chunk.
        colors->Clear();
      }
    }
  // Sends the rest. When the count is an exact multiple of the chunk size there is none, and no
  // empty chunk follows.
  if (!colors->empty()) emit(chunk);
}

// One sample per cell length, rounded up: an extent of 10 with cells of 3 gives 4. Clamping before
// the cast keeps a huge quotient from overflowing the integer, and an extent or cell that is not
// positive gives 1.
std::uint32_t raster_count(double extent, double cell) {
  if (!(cell > 0) || !(extent > 0)) return 1;
  return static_cast<std::uint32_t>(std::clamp(std::ceil(extent / cell), 1.0, 65536.0));
}

HeightLimits limits(bool has_max, double max, bool has_min, double min) {
  HeightLimits h;
  if (has_max) h.hi = max;
  if (has_min) h.lo = min;
  return h;
}

} // namespace

// ---- geometries stored as SFS --------------------------------------------------------------------

namespace {

/// The geometry of an SFS text: "tin" texts as triangles (each ring's first three points),
/// line string texts as their line strings, any other text as its points.
StoredGeometry sfs_geometry(const SfsVersion& version) {
  // `sfs_vertices` returns one flat list of points. The text is then scanned only to count the
  // points of each ring, and the counts divide the list, so the list and the scan have to agree in
  // order.
  StoredGeometry g;
  g.points = sfs_vertices(version);
  auto text = version.buffers.find(0);
  std::string head;
  // The first 16 characters are enough for the longest keyword tested, "multilinestring", which
  // has 15.
  if (text != version.buffers.end() && !text->second.empty()) head = text->second.begin()->second.substr(0, 16);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool tin = head.rfind("tin", 0) == 0 || head.rfind("triangle", 0) == 0;
  const bool lines = head.rfind("multilinestring", 0) == 0 || head.rfind("linestring", 0) == 0;
  // Also the exit for a version without a text: its head is empty and matches no keyword, so
  // `text` is not dereferenced below.
  if (!tin && !lines) return g;
  // Rings and line strings: the points between the innermost parentheses.
  std::vector<std::size_t> ring_sizes;
  for (const auto& [part, chunk] : text->second) {
    std::size_t count = 0;
    bool in_ring = false, in_number = false;
    for (const char c : chunk) {
      if (c == '(') {
        // Every opening parenthesis restarts the count, so only the innermost pair counts as a
        // ring. An outer closing one finds `in_ring` false and adds nothing.
        in_ring = true;
        count = 0;
        in_number = false;
      } else if (c == ')') {
        // Commas separate points, so the last point has none and is added here: "(0 0 0, 1 0 0, 0
        // 1 0)" has two commas and three points. Empty parentheses count 0.
        if (in_ring) ring_sizes.push_back(count + (in_number ? 1 : 0));
        in_ring = false;
        in_number = false;
      } else if (c == ',') {
        if (in_ring) ++count;
        in_number = false;
      } else if (in_ring && c != ' ') {
        in_number = true;
      }
    }
  }
  if (lines) {
    std::size_t next = 0;
    for (const std::size_t n : ring_sizes) {
      // Stops when the counts ask for more points than were read; the iterators below would
      // otherwise run past the end.
      if (next + n > g.points.size()) break;
      g.line_strings.emplace_back(g.points.begin() + static_cast<std::ptrdiff_t>(next),
                                  g.points.begin() + static_cast<std::ptrdiff_t>(next + n));
      next += n;
    }
    g.kind = Kind::MultiLine;
    return g;
  }
  std::vector<std::array<double, 3>> points;
  std::size_t next = 0;
  for (const std::size_t n : ring_sizes) {
    if (next + n > g.points.size()) break;
    if (n >= 3) {
      const auto base = static_cast<std::uint64_t>(points.size());
      // Each triangle gets its own three copies, so its indices are simply consecutive and no
      // points are shared.
      for (std::size_t i = 0; i < 3; ++i) points.push_back(g.points[next + i]);
      g.triangles.push_back({base, base + 1, base + 2});
    }
    // Advances by the whole ring, including a closing point and rings too short for a triangle;
    // otherwise all later rings would start at the wrong point. A closed ring of 4 uses 3 points
    // and skips 4.
    next += n;
  }
  g.kind = Kind::Tin;
  // Replaced only after the loop, which still reads the old list.
  g.points = std::move(points);
  return g;
}

} // namespace

/// The geometry of a recorded create_feature2 upload: its points and its triangles, or for a
/// multiline its segments joined into line strings where one ends at the next one's start.
static StoredGeometry uploaded_geometry(const std::vector<::CreateFeatureStream>& upload) {
  StoredGeometry g;
  bool multiline = false;
  std::vector<std::array<std::uint64_t, 2>> segments;
  for (const auto& m : upload) {
    if (m.has_header()) multiline = m.header().feature_type() == ::FeatureClassType_MultiLine;
    if (m.has_point_buffer())
      for (const auto& p : m.point_buffer().points()) g.points.push_back({p.x(), p.y(), p.z()});
    if (m.has_primitive_buffer())
      for (const auto& primitive : m.primitive_buffer().primitives()) {
        // The number of indices decides what a primitive is: three make a triangle, two a segment.
        // Other sizes are ignored.
        if (primitive.indices_size() == 3) g.triangles.push_back({primitive.indices(0), primitive.indices(1), primitive.indices(2)});
        if (primitive.indices_size() == 2) segments.push_back({primitive.indices(0), primitive.indices(1)});
      }
  }
  if (multiline) {
    std::optional<std::uint64_t> end;
    for (const auto& [a, b] : segments) {
      if (a >= g.points.size() || b >= g.points.size()) continue;
      if (!end || *end != a) g.line_strings.push_back({g.points[a]});
      g.line_strings.back().push_back(g.points[b]);
      end = b;
    }
    g.kind = Kind::MultiLine;
    return g;
  }
  for (const auto& t : g.triangles)
    for (const auto i : t)
      if (i >= g.points.size()) {
        g.triangles.clear();
        break;
      }
  // Without triangles the upload is treated as a bare point set, which sections select by distance
  // instead of cutting.
  g.kind = g.triangles.empty() ? Kind::PointSet : Kind::Tin;
  return g;
}

std::optional<StoredGeometry> IntersectionService::find_geometry(std::int64_t id) const {
  // The geometry store comes first, then the recorded uploads, then the stable store, so an id
  // known to several is served from the earliest.
  if (auto seeded = geometries_.get(id)) return seeded;
  for (const auto& f : state_.features()) {
    if (f.id != id) continue;
    // A stable upload keeps messages of its own service; its geometry is the stable store's.
    if (f.messages && !f.messages->empty() && f.messages->type() == ::CreateFeatureStream::descriptor())
      return uploaded_geometry(typed_messages<::CreateFeatureStream>(*f.messages));
  }
  // The stable store is optional, and without it the search ends here.
  if (!stable_) return std::nullopt;
  std::lock_guard lock(stable_->mutex);
  const auto f = stable_->features.find(id);
  if (f == stable_->features.end() || f->second.versions.empty()) return std::nullopt;
  // Only the newest version counts. The geometry is built as a copy under the lock, so the caller
  // can use it after the lock is released.
  return sfs_geometry(f->second.versions.back());
}

// ---- plain sections ---------------------------------------------------------------------------

grpc::Status IntersectionService::cross_section(grpc::ServerContext* context, const ::CrossSectionRequest* request,
                                                grpc::ServerWriter<::CrossSectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "cross_section", *request, writer, [&](const auto& emit) {
    const auto segments = plan_segments(request->section_line());
    const HeightLimits h =
        limits(request->has_max_height(), request->max_height(), request->has_min_height(), request->min_height());
    // Without a projection distance only points lying exactly on the section line in plan are
    // kept.
    const double distance = request->has_point_projection_distance() ? request->point_projection_distance() : 0;
    for (const std::int64_t id : request->feature_ids()) {
      // Access is tested feature by feature as each is reached, and before the lookup: a refusal
      // takes precedence over "not found", and the replies of earlier features have already been
      // emitted.
      if (auto refused = access_(id, kReadAccess); !refused.ok()) return refused;
      const auto g = find_geometry(id);
      if (!g) return geometry_not_found(id);
      ::CrossSectionResponse m;
      m.set_feature_id(id);
      // A feature of a kind not handled below, such as a voxet, still answers with a message that
      // holds only its id.
      if (g->kind == Kind::Tin) {
        auto* multi = m.mutable_intersection()->mutable_multi_lines()->add_value();
        // Each cut triangle adds a separate line of two points, in the order of the section's
        // segments and then of the triangles; the pieces are not joined.
        for (const auto& s : segments)
          for (const auto& t : g->triangles)
            if (const auto piece = vertical_cut(corners(*g, t), s, h)) {
              auto* line = multi->add_value();
              set_point(*line->add_value(), piece->first);
              set_point(*line->add_value(), piece->second);
            }
      } else if (g->kind == Kind::MultiLine) {
        // A line meets the section's plane in points.
        auto* multi = m.mutable_intersection()->mutable_multi_points()->add_value();
        for (const auto& s : segments) {
          // `across` divides by the segment's length.
          if (s.length == 0) continue;
          for (const auto& l : g->line_strings)
            for (const auto& p : line_crossings(l, [&](const V3& q) { return s.across(q); })) {
              // The crossings were found on the endless plane through the segment, so the ends and
              // the heights still have to be tested.
              const double t = s.along(p);
              if (t >= 0 && t <= 1 && p[2] >= h.lo && p[2] <= h.hi) set_point(*multi->add_value(), p);
            }
        }
      } else if (g->kind == Kind::PointSet) {
        auto* multi = m.mutable_intersection()->mutable_multi_points()->add_value();
        for (const auto& p : g->points) {
          if (p[2] < h.lo || p[2] > h.hi) continue;
          bool near = false;
          // The results are combined over all segments before adding, so a point near several of
          // them is reported once.
          for (const auto& s : segments) near = near || (s.length > 0 && s.distance(p) <= distance);
          if (near) set_point(*multi->add_value(), p);
        }
      }
      emit(m);
    }
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::horizontal_section(grpc::ServerContext* context,
                                                     const ::HorizontalSectionRequest* request,
                                                     grpc::ServerWriter<::HorizontalSectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "horizontal_section", *request, writer, [&](const auto& emit) {
    const PlanRectangle r = rectangle_of(request->rectangle());
    const double depth = request->value_5();
    // Applies to point sets only: with depth 100 and tolerance 2, points at heights 98 to 102
    // count. Absent, a point must lie exactly at the depth.
    const double tolerance = request->has_value_6() ? request->value_6() : 0;
    for (const std::int64_t id : request->feature_ids()) {
      if (auto refused = access_(id, kReadAccess); !refused.ok()) return refused;
      const auto g = find_geometry(id);
      if (!g) return geometry_not_found(id);
      ::HorizontalSectionResponse m;
      m.set_feature_id(id);
      if (g->kind == Kind::Tin) {
        auto* multi = m.mutable_intersection()->mutable_multi_line();
        for (const auto& t : g->triangles)
          if (const auto piece = horizontal_cut(corners(*g, t), depth, r)) {
            auto* line = multi->add_value();
            set_point(*line->add_value(), piece->first);
            set_point(*line->add_value(), piece->second);
          }
      } else if (g->kind == Kind::MultiLine) {
        // A line meets the horizontal plane in points.
        auto* multi = m.mutable_intersection()->mutable_multi_point();
        // `contains` divides by the segment's length, so a rectangle without length selects
        // nothing.
        if (r.segment.length > 0)
          for (const auto& l : g->line_strings)
            for (const auto& p : line_crossings(l, [&](const V3& q) { return q[2] - depth; }))
              if (r.contains(p)) set_point(*multi->add_value(), p);
      } else if (g->kind == Kind::PointSet) {
        auto* multi = m.mutable_intersection()->mutable_multi_point();
        for (const auto& p : g->points)
          if (r.segment.length > 0 && r.contains(p) && std::abs(p[2] - depth) <= tolerance)
            set_point(*multi->add_value(), p);
      }
      emit(m);
    }
    return grpc::Status::OK;
  });
}

// ---- boreholes --------------------------------------------------------------------------------

namespace {

// Shared by the single and the repeated borehole call. A triangulated surface gives crossing
// points, grids and tetrahedra give the segments inside them, and another kind or a miss gives
// `no_result`. Access to a mutable submessage is enough to set it.
void drill(const StoredGeometry& g, const Ray& r, ::Borehole& out) {
  if (g.kind == Kind::Tin) {
    std::vector<double> hits;
    for (const auto& t : g.triangles)
      if (const auto hit = ray_triangle(r, corners(g, t))) hits.push_back(*hit);
    // Triangles are hit in storage order; sorting by t lists the points outwards from the ray's
    // origin.
    std::sort(hits.begin(), hits.end());
    if (hits.empty()) out.mutable_no_result();
    for (const double t : hits) set_point(*out.mutable_multi_point()->add_value(), at(r, t));
    return;
  }
  std::vector<std::pair<double, double>> pieces;
  if (g.kind == Kind::Voxet || g.kind == Kind::SGrid) {
    // The whole grid is one box to the ray, so there is at most one piece, whatever the number of
    // cells.
    if (const auto piece = ray_box(r, grid_low(g), grid_high(g))) pieces.push_back(*piece);
  } else if (g.kind == Kind::Tetrahedral) {
    for (const auto& t : g.tetrahedra)
      if (const auto piece = ray_tetrahedron(r, {g.points.at(t[0]), g.points.at(t[1]), g.points.at(t[2]), g.points.at(t[3])}))
        pieces.push_back(*piece);
    // Ordered by entry, then by exit. Pieces of neighbouring tetrahedra stay separate.
    std::sort(pieces.begin(), pieces.end());
  }
  if (pieces.empty()) out.mutable_no_result();
  for (const auto& [t0, t1] : pieces) {
    auto* s = out.mutable_segments()->add_value();
    set_point(*s->mutable_origin(), at(r, t0));
    set_point(*s->mutable_destination(), at(r, t1));
  }
}

} // namespace

grpc::Status IntersectionService::borehole(grpc::ServerContext* context, const ::BoreholeRequest* request,
                                           ::Borehole* reply) {
  return served_unary(state_, geometries_, context, "borehole", *request, reply, [&] {
    if (auto refused = access_(request->feature_id(), kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(request->feature_id());
    if (!g) return geometry_not_found(request->feature_id());
    drill(*g,
          ray_of(request->ray(),
                 request->has_max_bore_length() ? std::optional(request->max_bore_length()) : std::nullopt),
          *reply);
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::many_boreholes(grpc::ServerContext* context, const ::ManyBoreholesRequest* request,
                                                 grpc::ServerWriter<::Borehole>* writer) {
  return served_stream(state_, geometries_, context, "many_boreholes", *request, writer, [&](const auto& emit) {
    if (auto refused = access_(request->feature_id(), kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(request->feature_id());
    if (!g) return geometry_not_found(request->feature_id());
    // Access and geometry are settled once for the feature. Each borehole then gets exactly one
    // message in request order, also when it hits nothing, so the client can match replies by
    // position.
    for (const auto& b : request->boreholes()) {
      ::Borehole m;
      drill(*g, ray_of(b.ray(), b.has_max_bore_length() ? std::optional(b.max_bore_length()) : std::nullopt), m);
      emit(m);
    }
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::property_borehole(grpc::ServerContext* context,
                                                    const ::PropertyBoreholeRequest* request,
                                                    ::PropertyBoreholeResponse* reply) {
  return served_unary(state_, geometries_, context, "property_borehole", *request, reply, [&] {
    if (auto refused = access_(request->feature_id(), kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(request->feature_id());
    if (!g) return geometry_not_found(request->feature_id());
    const auto c = colouring(*g, request->text_5());
    if (!c) return property_not_found(request->text_5());
    const Ray r = ray_of(request->ray(), std::nullopt);
    if (g->kind == Kind::Voxet) {
      const auto piece = ray_box(r, grid_low(*g), grid_high(*g));
      if (!piece) {
        reply->mutable_no_result();
        return grpc::Status::OK;
      }
      const auto [t0, t1] = *piece;
      // The interval is in lengths of the direction, so it is multiplied by that length to get a
      // real distance.
      const double length = (t1 - t0) * std::sqrt(dot(r.direction, r.direction));
      // The smallest edge of a cell sets the sampling step, so that a ray along any axis has at
      // least one sample per cell.
      const double cell = std::min({g->cell_size[0], g->cell_size[1], g->cell_size[2]});
      const std::uint32_t samples = raster_count(length, cell);
      auto* line = reply->mutable_line();
      set_point(*line->mutable_line_start(), at(r, t0));
      line->set_line_length(length);
      line->set_resolution(samples);
      for (std::uint32_t s = 0; s < samples; ++s) {
        // Samples sit in the middle of equal steps: 4 samples over t from 0 to 8 lie at 1, 3, 5
        // and 7. This keeps them off the ends of the piece, where a point on the grid's high face
        // would have no cell.
        const V3 p = at(r, t0 + (s + 0.5) / samples * (t1 - t0));
        const auto index = cell_at(*g, p);
        *line->add_values() = index ? c->color_of(*index) : ::Color();
      }
      return grpc::Status::OK;
    }
    if (g->kind == Kind::Tetrahedral) {
      // The index travels with its interval, because sorting would otherwise lose which
      // tetrahedron's value colours the piece.
      std::vector<std::pair<std::pair<double, double>, std::size_t>> pieces;
      for (std::size_t i = 0; i < g->tetrahedra.size(); ++i) {
        const auto& t = g->tetrahedra[i];
        if (const auto piece =
                ray_tetrahedron(r, {g->points.at(t[0]), g->points.at(t[1]), g->points.at(t[2]), g->points.at(t[3])}))
          pieces.emplace_back(*piece, i);
      }
      std::sort(pieces.begin(), pieces.end());
      for (const auto& [piece, i] : pieces) {
        auto* s = reply->mutable_colored_segments()->add_value();
        set_point(*s->mutable_segment()->mutable_origin(), at(r, piece.first));
        set_point(*s->mutable_segment()->mutable_destination(), at(r, piece.second));
        *s->mutable_color() = c->color_of(i);
      }
      if (!pieces.empty()) return grpc::Status::OK;
    }
    // Reached by a tetrahedral geometry that the ray misses and by every kind not handled above.
    reply->mutable_no_result();
    return grpc::Status::OK;
  });
}

// ---- property sections ------------------------------------------------------------------------

grpc::Status IntersectionService::property_cross_section(grpc::ServerContext* context,
                                                         const ::PropertyCrossSectionRequest* request,
                                                         grpc::ServerWriter<::PropertySectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "property_cross_section", *request, writer, [&](const ChunkEmit& emit) {
    const auto segments = plan_segments(request->section_line());
    const HeightLimits h = limits(request->has_value_7(), request->value_7(), request->has_value_8(), request->value_8());
    for (const std::int64_t id : request->feature_ids()) {
      if (auto refused = access_(id, kReadAccess); !refused.ok()) return refused;
      const auto g = find_geometry(id);
      if (!g) return geometry_not_found(id);
      const auto c = colouring(*g, request->text_3());
      if (!c) return property_not_found(request->text_3());
      bool any = false;
      if (g->kind == Kind::Voxet) {
        // The part of the grid's height that the limits leave; if nothing is left, all planes are
        // skipped and the feature gets the empty message.
        const double top = std::min(grid_high(*g)[2], h.hi), bottom = std::max(grid_low(*g)[2], h.lo);
        std::int64_t plane = 0;
        for (const auto& s : segments) {
          if (s.length == 0 || !(top > bottom)) continue;
          const std::uint32_t rx = raster_count(s.length, std::min(g->cell_size[0], g->cell_size[1]));
          const std::uint32_t ry = raster_count(top - bottom, g->cell_size[2]);
          // `plane` advances only for planes that are sent, so element ids stay consecutive when a
          // segment is skipped. The rectangle starts at the top of the segment's first end and its
          // rows go downwards.
          emit_plane(emit, id, plane++, {s.ax, s.ay, top}, s.length, top - bottom, rx, ry,
                     [&](std::uint32_t i, std::uint32_t j) {
                       const double u = (i + 0.5) / rx;
                       // Taken at the sample's centre: from top 40 to bottom 0 with 4 rows, the
                       // heights are 35, 25, 15 and 5. A section line may leave the grid, and
                       // samples out there get the empty colour.
                       const V3 p{s.ax + u * s.dx, s.ay + u * s.dy, top - (j + 0.5) / ry * (top - bottom)};
                       const auto index = cell_at(*g, p);
                       return index ? c->color_of(*index) : ::Color();
                     });
          any = true;
        }
      } else if (g->kind == Kind::Tin) {
        for (std::size_t k = 0; k < segments.size(); ++k) {
          ::PropertySectionResponse m;
          m.set_feature_id(id);
          // Here the element id is the segment's index, so ids have gaps where a segment cuts no
          // triangle.
          m.set_element_id(static_cast<std::int64_t>(k));
          auto* triangles = m.mutable_chunk_data()->mutable_triangles();
          for (const auto& t : g->triangles) {
            const auto p = corners(*g, t);
            // The cut serves only as a test; the whole triangle is sent, with the mean of its
            // corner values as its colour.
            if (!vertical_cut(p, segments[k], h)) continue;
            bool missing = false;
            const double v = mean_value(*c, t, missing);
            set_triangle(*triangles->add_value(), p[0], p[1], p[2], c->color(missing ? std::nullopt : std::optional(v)));
          }
          if (triangles->value_size() == 0) continue;
          emit(m);
          any = true;
        }
      }
      if (!any) emit_empty(emit, id);
    }
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::property_horizontal_section(grpc::ServerContext* context,
                                                              const ::PropertyHorizontalSectionRequest* request,
                                                              grpc::ServerWriter<::PropertySectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "property_horizontal_section", *request, writer,
                       [&](const ChunkEmit& emit) {
    const PlanRectangle r = rectangle_of(request->rectangle());
    const double depth = request->value_7();
    for (const std::int64_t id : request->feature_ids()) {
      if (auto refused = access_(id, kReadAccess); !refused.ok()) return refused;
      const auto g = find_geometry(id);
      if (!g) return geometry_not_found(id);
      const auto c = colouring(*g, request->text_3());
      if (!c) return property_not_found(request->text_3());
      bool any = false;
      const PlanSegment& s = r.segment;
      // A voxet that the depth misses passes this test by and ends with the empty message.
      if (g->kind == Kind::Voxet && s.length > 0 && depth >= grid_low(*g)[2] && depth <= grid_high(*g)[2]) {
        const double cell = std::min(g->cell_size[0], g->cell_size[1]);
        const std::uint32_t rx = raster_count(s.length, cell), ry = raster_count(2 * r.half_width, cell);
        // Across the segment, from its right side (negative across) to its left.
        const double nx = -s.dy / s.length, ny = s.dx / s.length;
        // The corner at the segment's start on its right side: for (0,0) to (10,0) with width 4,
        // the left normal is (0,1) and the corner is (0,-2).
        const V3 start{s.ax - nx * r.half_width, s.ay - ny * r.half_width, depth};
        emit_plane(emit, id, 0, start, s.length, 2 * r.half_width, rx, ry, [&](std::uint32_t i, std::uint32_t j) {
          // `u` runs along the segment and `w` across it from 0 to the full width, both at sample
          // centres, so rows go from right to left.
          const double u = (i + 0.5) / rx, w = (j + 0.5) / ry * 2 * r.half_width;
          const V3 p{start[0] + u * s.dx + w * nx, start[1] + u * s.dy + w * ny, depth};
          const auto index = cell_at(*g, p);
          return index ? c->color_of(*index) : ::Color();
        });
        any = true;
      } else if (g->kind == Kind::Tin) {
        ::PropertySectionResponse m;
        m.set_feature_id(id);
        auto* triangles = m.mutable_chunk_data()->mutable_triangles();
        for (const auto& t : g->triangles) {
          const auto p = corners(*g, t);
          const double lo = std::min({p[0][2], p[1][2], p[2][2]}), hi = std::max({p[0][2], p[1][2], p[2][2]});
          const V3 centroid = scale(add(add(p[0], p[1]), p[2]), 1.0 / 3);
          // A triangle is taken whole when the depth lies within its height range and its centroid
          // within the rectangle; it is not clipped. The length is tested before `contains`, which
          // divides by it.
          if (depth < lo || depth > hi || s.length == 0 || !r.contains(centroid)) continue;
          bool missing = false;
          const double v = mean_value(*c, t, missing);
          set_triangle(*triangles->add_value(), p[0], p[1], p[2], c->color(missing ? std::nullopt : std::optional(v)));
        }
        if (triangles->value_size() > 0) {
          emit(m);
          any = true;
        }
      }
      if (!any) emit_empty(emit, id);
    }
    return grpc::Status::OK;
  });
}

// ---- s-grids ----------------------------------------------------------------------------------

namespace {

/// Calls `f(index, low corner, high corner)` for every cell of the grid.
template <typename F>
void for_each_cell(const StoredGeometry& g, F f) {
  // Counts with x fastest, then y, then z, which is the numbering of `cell_at` and the one used to
  // look up the grid's property values. Both have to change together.
  std::size_t index = 0;
  for (std::uint64_t k = 0; k < g.cells[2]; ++k)
    for (std::uint64_t j = 0; j < g.cells[1]; ++j)
      for (std::uint64_t i = 0; i < g.cells[0]; ++i, ++index) {
        const V3 lo{g.origin[0] + static_cast<double>(i) * g.cell_size[0],
                    g.origin[1] + static_cast<double>(j) * g.cell_size[1],
                    g.origin[2] + static_cast<double>(k) * g.cell_size[2]};
        f(index, lo, add(lo, g.cell_size));
      }
}

} // namespace

grpc::Status IntersectionService::sgrid_section(grpc::ServerContext* context, const ::SgridSectionRequest* request,
                                                grpc::ServerWriter<::SGridSectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "sgrid_section", *request, writer, [&](const auto& emit) {
    if (auto refused = access_(request->number_1(), kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(request->number_1());
    if (!g) return geometry_not_found(request->number_1());
    const auto c = colouring(*g, request->text_3());
    if (!c) return property_not_found(request->text_3());
    const HeightLimits h = limits(request->has_value_6(), request->value_6(), request->has_value_7(), request->value_7());
    bool any = false;
    if (g->kind == Kind::SGrid)
      for (const auto& s : plan_segments(request->section_line())) {
        if (s.length == 0) continue;
        for_each_cell(*g, [&](std::size_t index, const V3& lo, const V3& hi) {
          const auto v = c->value(index);
          // A cell without a numeric value leaves a gap in the section; it is not drawn
          // colourless.
          if (!v) return;
          double s0 = 0, s1 = 1;
          // Both clips narrow one interval to the part of the segment inside the cell in plan. A
          // section from (-5,5) to (15,5) through a cell from 0 to 10 gives 0.25 to 0.75, hence x
          // from 0 to 10. Merely touching a corner has no length and is left out.
          if (!clip(s.ax, s.ax + s.dx, lo[0], hi[0], s0, s1) || !clip(s.ay, s.ay + s.dy, lo[1], hi[1], s0, s1) ||
              !(s0 < s1))
            return;
          const double z0 = std::max(lo[2], h.lo), z1 = std::min(hi[2], h.hi);
          if (!(z0 < z1)) return;
          ::SGridSectionResponse m;
          auto* item = m.mutable_colored_polygons();
          auto* polygon = item->add_value()->add_value();
          const double x0 = s.ax + s0 * s.dx, y0 = s.ay + s0 * s.dy, x1 = s.ax + s1 * s.dx, y1 = s.ay + s1 * s.dy;
          // The upright rectangle's corners in order around it, first along its lower edge; the
          // first is not repeated at the end.
          set_point(*polygon->add_value(), {x0, y0, z0});
          set_point(*polygon->add_value(), {x1, y1, z0});
          set_point(*polygon->add_value(), {x1, y1, z1});
          set_point(*polygon->add_value(), {x0, y0, z1});
          *item->mutable_color() = c->color(v);
          // Rounded to the nearest integer, halves away from 0, so 2.5 becomes 3. The colour uses
          // the unrounded value.
          item->set_colormap_value(std::llround(*v));
          emit(m);
          any = true;
        });
      }
    // One message answers for the whole request when no cell was cut, which includes a geometry
    // that is not an s-grid.
    if (!any) {
      ::SGridSectionResponse m;
      m.mutable_no_result();
      emit(m);
    }
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::many_sgrid_boreholes(grpc::ServerContext* context,
                                                       const ::ManySgridBoreholesRequest* request,
                                                       grpc::ServerWriter<::SGridBorehole>* writer) {
  return served_stream(state_, geometries_, context, "many_sgrid_boreholes", *request, writer, [&](const auto& emit) {
    if (auto refused = access_(request->number_1(), kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(request->number_1());
    if (!g) return geometry_not_found(request->number_1());
    const auto c = colouring(*g, request->text_5());
    if (!c) return property_not_found(request->text_5());
    for (const auto& b : request->boreholes()) {
      const Ray r = ray_of(b.ray(), b.has_max_bore_length() ? std::optional(b.max_bore_length()) : std::nullopt);
      std::vector<std::pair<std::pair<double, double>, std::size_t>> pieces;
      if (g->kind == Kind::SGrid)
        for_each_cell(*g, [&](std::size_t index, const V3& lo, const V3& hi) {
          // Skipping cells without a value here is what allows the value to be dereferenced
          // unchecked when the pieces are written below.
          if (!c->value(index)) return;
          if (const auto piece = ray_box(r, lo, hi)) pieces.emplace_back(*piece, index);
        });
      // Cells come in grid order; sorting by entry puts them in the order in which the ray passes
      // them.
      std::sort(pieces.begin(), pieces.end());
      ::SGridBorehole m;
      if (pieces.empty()) m.mutable_no_result();
      for (const auto& [piece, index] : pieces) {
        auto* e = m.mutable_colored_points()->add_value();
        // Each cell contributes two points, where the ray enters it and where it leaves, with the
        // cell's own colour and value.
        set_point(*e->add_value(), at(r, piece.first));
        set_point(*e->add_value(), at(r, piece.second));
        *e->mutable_color() = c->color_of(index);
        e->set_colormap_value(std::llround(*c->value(index)));
      }
      emit(m);
    }
    return grpc::Status::OK;
  });
}

grpc::Status IntersectionService::propertySgridSurfaceSection(grpc::ServerContext* context,
                                                              const ::PropertySgridSurfaceSectionRequest* request,
                                                              grpc::ServerWriter<::PropertySectionResponse>* writer) {
  return served_stream(state_, geometries_, context, "propertySgridSurfaceSection", *request, writer,
                       [&](const ChunkEmit& emit) {
    const std::int64_t id = request->number_5();
    if (auto refused = access_(id, kReadAccess); !refused.ok()) return refused;
    const auto g = find_geometry(id);
    if (!g) return geometry_not_found(id);
    const auto c = colouring(*g, request->text_1());
    if (!c) return property_not_found(request->text_1());
    const double depth = request->value_4();
    ::PropertySectionResponse m;
    m.set_feature_id(id);
    auto* triangles = m.mutable_chunk_data()->mutable_triangles();
    if (g->kind == Kind::SGrid) {
      // Needed to tell the top layer: with layers 0 to 10 and 10 to 20, depth 10 belongs to the
      // upper one only, while depth 20 still finds it.
      const double top = grid_high(*g)[2];
      for_each_cell(*g, [&](std::size_t index, const V3& lo, const V3& hi) {
        const auto v = c->value(index);
        // Half-open height ranges, the top of the grid included: each depth meets one layer.
        if (!v || depth < lo[2] || depth > hi[2] || (depth == hi[2] && hi[2] != top)) return;
        const V3 a{lo[0], lo[1], depth}, b{hi[0], lo[1], depth}, cc{hi[0], hi[1], depth}, d{lo[0], hi[1], depth};
        // The cell's rectangle at this depth is split along the diagonal from a to cc, and both
        // halves get the cell's colour.
        set_triangle(*triangles->add_value(), a, b, cc, c->color(v));
        set_triangle(*triangles->add_value(), a, cc, d, c->color(v));
      });
    }
    // All triangles go out in a single message; without any, the feature still gets the empty one.
    if (triangles->value_size() > 0) emit(m);
    else emit_empty(emit, id);
    return grpc::Status::OK;
  });
}

} // namespace kyr_storage_server::services
