/*
 * Places profile data on a position line in two ways, both working on one table of segments with
 * running lengths. By distance, a gating value built from the line length scales, clamps, drops or
 * refuses a distance along the profile, and the result is looked up in the table and interpolated
 * to a map point. By map position, the bounding frames of line and part give an alignment, which
 * is then used to snap single points to the nearest segment. The table must come from
 * `position_line_segments_from_points`, since the lookups rely on its closing record.
 */
#include "kyr_parsers/profile_parser/geometry.hpp"

#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::profile_parser {

namespace pe = kyr_helper::parser_error;
using kyr_helper::Result;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::profile_parser";

// Length in the map plane only; heights never enter the distances along the line.
double xy_length(const Point2& a, const Point2& b) {
  return kyr_geometry::vector3_length(kyr_geometry::Vector3{b.x - a.x, b.y - a.y, 0});
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, const PositionLineSegment& s) {
  w.record("PositionLineSegment")
      .field("origin", std::array<double, 2>{s.segment.origin.x, s.segment.origin.y})
      .field("destination", std::array<double, 2>{s.segment.destination.x, s.segment.destination.y})
      .field("acc_length", s.acc_length);
}

std::string gating_text(const ProfileGating& g) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever alternative is left, so a new gating type needs its own
        // branch here. Doubled braces are fmt's way of writing a literal brace.
        if constexpr (std::is_same_v<V, gate::ScaleTo>) return fmt::format("ScaleTo({})", v.scale_factor);
        else if constexpr (std::is_same_v<V, gate::ScaleToWithMargin>)
          return fmt::format("ScaleToWithMargin {{ scale_factor: {}, max_accepted_length: {} }}", v.scale_factor,
                             v.max_accepted_length);
        else if constexpr (std::is_same_v<V, gate::CutoffWithMargin>)
          return fmt::format("CutoffWithMargin {{ fallback_length: {}, max_accepted_length: {} }}", v.fallback_length,
                             v.max_accepted_length);
        else return fmt::format("Cutoff {{ fallback_length: {} }}", v.fallback_length);
      },
      g);
}

// Each record holds the length of line before its segment. The points (0,0), (3,4), (3,10) give
// records at 0, 5 and a closing one at 11. Fewer than two points give an empty table.
std::vector<PositionLineSegment> position_line_segments_from_points(std::vector<Point> vertices) {
  std::vector<PositionLineSegment> table;
  if (vertices.size() < 2) return table;
  table.reserve(vertices.size());
  double running = 0;
  for (std::size_t k = 0; k + 1 < vertices.size(); ++k) {
    const Point2 o{vertices[k].x, vertices[k].y}, d{vertices[k + 1].x, vertices[k + 1].y};
    table.push_back({{o, d}, running});
    running += xy_length(o, d);
  }
  const Point2 last = table.back().segment.destination;
  // The closing record has no length of its own. It carries the total length and gives the last
  // real segment a successor, so record k + 1 marks the end of segment k.
  table.push_back({{last, last}, running});
  return table;
}

// Lists the segments that have a successor, which leaves out the closing record. Writing the test
// as k + 1 < size also avoids an unsigned underflow on an empty table.
std::vector<std::size_t> position_windows_from_segments(const std::vector<PositionLineSegment>& table) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k + 1 < table.size(); ++k) out.push_back(k);
  return out;
}

double line_length(const std::vector<PositionLineSegment>& table) {
  return table.empty() ? 0.0 : table.back().acc_length;
}

ProfileGating profile_gating_new(const ProfileGatingOption& option, double l, double m) {
  // Profiles are only ever shrunk: l = 100 and m = 125 give 0.8, while a shorter m keeps the scale
  // at 1. The comparison also keeps a zero m out of the division when l is a length.
  const double scale = m > l ? l / m : 1.0;
  return std::visit(
      [&](const auto& o) -> ProfileGating {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, gating::AbsoluteScale>) return gate::ScaleTo{scale};
        else if constexpr (std::is_same_v<O, gating::ScaleWithMargin>) return gate::ScaleToWithMargin{scale, l * (o.margin + 1)};
        else if constexpr (std::is_same_v<O, gating::CutoffWithMargin>) return gate::CutoffWithMargin{l, l * (o.margin + 1)};
        else return gate::Cutoff{l};
      },
      option);
}

// An empty optional means "leave this out", an error means "refuse". For a line of 100 and a
// margin of 0.1, a distance of 105 becomes 100 under `CutoffWithMargin` and 111 is an error; plain
// `Cutoff` leaves both out.
Result<std::optional<double>> gate_profile_distance(const ProfileGating& gating, double x) {
  return std::visit(
      [&](const auto& g) -> Result<std::optional<double>> {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, gate::ScaleTo>) {
          return x * g.scale_factor;
        } else if constexpr (std::is_same_v<G, gate::ScaleToWithMargin>) {
          // The limit applies to the distance before scaling, and a distance exactly at the limit
          // is accepted.
          if (x > g.max_accepted_length)
            return kyr_helper::fail(kyr_helper::ParserError(pe::ProfilePointOutsideOfPositionLine{g.max_accepted_length, x}));
          return x * g.scale_factor;
        } else if constexpr (std::is_same_v<G, gate::CutoffWithMargin>) {
          if (x > g.max_accepted_length)
            return kyr_helper::fail(kyr_helper::ParserError(pe::ProfilePointOutsideOfPositionLine{g.max_accepted_length, x}));
          return x <= g.fallback_length ? x : g.fallback_length;
        } else {
          if (x > g.fallback_length) return std::optional<double>{};
          return x;
        }
      },
      gating);
}

// Both ends of a segment count as inside, so a distance right on a vertex goes to the first
// matching window: with records at 0, 5 and 11, distance 5 gives segment 0. Each window needs a
// record after it in the table.
std::optional<std::size_t> locate_distance(const std::vector<PositionLineSegment>& table,
                                           const std::vector<std::size_t>& windows, double d) {
  for (std::size_t k : windows)
    if (table[k].acc_length <= d && d <= table[k + 1].acc_length) return k;
  return std::nullopt;
}

// `offset` is measured from the start of this record, so callers subtract `acc_length` first.
Point point_along_segment(const PositionLineSegment& record, double offset, double z) {
  const Point2 o = record.segment.origin, d = record.segment.destination;
  const double len = xy_length(o, d);
  // A segment without length would divide by zero; its single position is the answer.
  if (len == 0) return {o.x, o.y, z};
  const double t = offset / len;
  return {o.x + t * (d.x - o.x), o.y + t * (d.y - o.y), z};
}

// Turns one straight profile piece, from (xs, ds) to (xe, de), into a polyline that follows the
// bends of the position line. With records at 0, 5 and 11, a piece from distance 2 at depth 100 to
// distance 8 at depth 400 starts in segment 0, ends in segment 1 and gets an extra point at the
// bend with depth 250.
Result<std::vector<Point>> project_point_to_position_line(const std::vector<PositionLineSegment>& table,
                                                          double xs, double ds, double xe, double de,
                                                          const std::vector<std::size_t>& windows,
                                                          const ProfileGating& gating) {
  KYR_SPAN(span, kTarget, "project_point_to_position_line");
  // The gating text is built only when the span is recorded.
  if (span.recorded()) {
    span.set_attribute("start_segment_length", xs);
    span.set_attribute("start_depth", ds);
    span.set_attribute("end_segment_length", xe);
    span.set_attribute("end_depth", de);
    span.set_attribute("position_windows", static_cast<std::int64_t>(windows.size()));
    span.set_attribute("gating", gating_text(gating));
  }
  const auto failed = [](kyr_helper::ErrorReport e) -> Result<std::vector<Point>> {
    KYR_ERROR(kTarget, "error={}", kyr_helper::debug_text(e));
    return std::unexpected(std::move(e));
  };
  double s = 0, e = 0;
  const auto outside = [](double max, double x) {
    return kyr_helper::ErrorReport::from(kyr_helper::ParserError(pe::ProfilePointOutsideOfPositionLine{max, x}));
  };
  // These branches follow the same rules as `gate_profile_distance` for both ends at once, so a
  // change to one has to be made in the other. The start is tested first, so it is the one named
  // when both ends lie too far out.
  if (const auto* g = std::get_if<gate::ScaleTo>(&gating)) {
    s = xs * g->scale_factor;
    e = xe * g->scale_factor;
  } else if (const auto* g = std::get_if<gate::ScaleToWithMargin>(&gating)) {
    if (xs > g->max_accepted_length) return failed(outside(g->max_accepted_length, xs));
    if (xe > g->max_accepted_length) return failed(outside(g->max_accepted_length, xe));
    s = xs * g->scale_factor;
    e = xe * g->scale_factor;
  } else if (const auto* g = std::get_if<gate::CutoffWithMargin>(&gating)) {
    if (xs > g->max_accepted_length) return failed(outside(g->max_accepted_length, xs));
    if (xe > g->max_accepted_length) return failed(outside(g->max_accepted_length, xe));
    s = xs <= g->fallback_length ? xs : g->fallback_length;
    e = xe <= g->fallback_length ? xe : g->fallback_length;
  } else {
    const auto& c = std::get<gate::Cutoff>(gating);
    // One end beyond the line drops the whole piece; it is not shortened to fit. The empty result
    // is not an error and is not logged.
    if (xs > c.fallback_length || xe > c.fallback_length) return std::vector<Point>{};
    s = xs;
    e = xe;
  }
  const auto i = locate_distance(table, windows, s);
  if (!i) return failed(kyr_helper::ErrorReport::message("Start of profile line outside of position line."));
  const Point start = point_along_segment(table[*i], s - table[*i].acc_length, ds);
  const auto j = locate_distance(table, windows, e);
  if (!j) return failed(kyr_helper::ErrorReport::message("End of profile line outside of position line."));
  const Point end = point_along_segment(table[*j], e - table[*j].acc_length, de);
  // A piece that shrinks to one place, for instance when both ends are clamped to the end of the
  // line, is returned as a single point.
  if (ds == de && start.x == end.x && start.y == end.y) return std::vector<Point>{start};
  std::vector<Point> out;
  out.reserve(2 + (*j > *i ? *j - *i : 0));
  out.push_back(start);
  const auto vertex = [&](std::size_t k) {
    const auto& r = table[k];
    const double a = r.acc_length + xy_length(r.segment.origin, r.segment.destination);
    // Depth is interpolated by distance along the line: at the bend at 5 this is (5 - 2) / (8 - 2)
    // * 300 + 100 = 250. The divisor is not zero, because equal distances find the same segment
    // and this is called only when the segments differ.
    const double z = ((a - s) / (e - s)) * (de - ds) + ds;
    out.push_back({r.segment.destination.x, r.segment.destination.y, z});
  };
  if (*i < *j) {
    // Going forward, the bends passed are the ends of segments i to j - 1.
    for (std::size_t k = *i; k < *j; ++k) vertex(k);
  } else if (*i > *j) {
    // Going backward, the same bends come in reverse. The decrement happens before the body, so i
    // = 2 and j = 0 visit 1 and then 0, and the unsigned counter never drops below j.
    for (std::size_t k = *i; k-- > *j;) vertex(k);
  }
  out.push_back(end);
  return out;
}

AxisFrame points_axis_aligned_frame(const std::vector<Point>& points) {
  AxisFrame f;
  if (points.empty()) return f;
  Point lo = points[0], hi = points[0];
  for (const auto& p : points) {
    // `fmin` and `fmax` return the other operand when one is NaN, so a NaN coordinate does not
    // spread into the frame as long as another point has a number there.
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  f.origin = lo;
  f.extent = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  return f;
}

// Relies on the enumerators of `GatingKind` standing in the same order as the alternatives of the
// variant; reordering either one silently changes the meaning.
GatingKind gating_kind(const ProfileGatingOption& option) { return static_cast<GatingKind>(option.index()); }

double gating_margin(const ProfileGatingOption& option) {
  if (const auto* s = std::get_if<gating::ScaleWithMargin>(&option)) return s->margin;
  if (const auto* c = std::get_if<gating::CutoffWithMargin>(&option)) return c->margin;
  return 0;
}

Result<MapAlignment> map_alignment_new(GatingKind kind, double margin, const std::vector<PositionLineSegment>& table,
                                       const AxisFrame& a, const AxisFrame& b) {
  const double l = line_length(table);
  MapAlignment m;
  m.kind = kind;
  // Scale and translation carry frame b onto frame a. On one axis, with a starting at 100 and 50
  // long and b starting at 10 and 25 long, the scale is 2 and the translation 80, so 10 goes to
  // 100 and 35 to 150.
  m.scale = {a.extent.x / b.extent.x, a.extent.y / b.extent.y, 0};
  // Along an axis on which neither frame has any extent (a line running exactly north-south or
  // east-west, with parts drawn on it) the scale is 0/0: the scaling options cannot map a point
  // with it. The cut-off options do not map points and go on.
  if (kind == GatingKind::AbsoluteScale || kind == GatingKind::ScaleWithMargin) {
    for (auto [axis, la, lb] : {std::tuple{'x', a.extent.x, b.extent.x}, std::tuple{'y', a.extent.y, b.extent.y}})
      if (la == 0 && lb == 0)
        return kyr_helper::fail_message(fmt::format(
            "The position line and the part have no extent along {}: the part cannot be scaled onto the line", axis));
  }
  const Point translation{a.origin.x - b.origin.x * m.scale.x, a.origin.y - b.origin.y * m.scale.y, 0};
  if (kind == GatingKind::ScaleWithMargin || kind == GatingKind::CutoffWithMargin) {
    // The margin is used twice: as a share of the line length for the shift, and as the allowed
    // deviation of the scale from 1. A line of 1000 with a margin of 0.05 accepts a shift up to 50
    // and scales from about 0.95 to 1.05.
    const double accepted = l * margin;
    const double shift = kyr_geometry::vector3_length(kyr_geometry::Vector3{translation.x, translation.y, 0});
    if (shift > accepted)
      return kyr_helper::fail(kyr_helper::ParserError(pe::ProfileInputBoxTooShifted{shift, accepted}));
    if (std::fabs(m.scale.x - 1) > margin || std::fabs(m.scale.y - 1) > margin)
      return kyr_helper::fail(kyr_helper::ParserError(pe::ProfileInputBoxTooLarge{{m.scale.x, m.scale.y}, margin}));
  }
  // The presence of a translation is what tells `snap_point_to_position_line` to map the point.
  // `scale` is filled for every kind and must not be taken as that signal.
  if (kind == GatingKind::AbsoluteScale || kind == GatingKind::ScaleWithMargin) m.translation = translation;
  double smallest = std::numeric_limits<double>::max();
  for (const auto& r : table) {
    const double len = xy_length(r.segment.origin, r.segment.destination);
    // Segments without length, such as the closing record, are skipped, as they would bring the
    // tolerance down to zero. A shortest segment of 20 gives an epsilon of 1.
    if (len > 0 && len < smallest) smallest = len;
  }
  m.epsilon = 0.05 * smallest;
  return m;
}

Result<std::optional<Point>> snap_point_to_position_line(const MapAlignment& alignment, const Point& p,
                                                         const std::vector<PositionLineSegment>& table) {
  // Also guarantees that `best` has a value when it is read after the loop.
  if (table.empty()) return kyr_helper::fail_message("The position line holds no segment");
  Point2 q{p.x, p.y};
  if (alignment.translation) {
    q = {p.x * alignment.scale.x + alignment.translation->x, p.y * alignment.scale.y + alignment.translation->y};
  }
  std::optional<double> best;
  Point2 nearest{};
  for (const auto& r : table) {
    const Point2 o = r.segment.origin, d = r.segment.destination;
    Point2 f = o;
    // Both coordinates equal would make the divisor zero, so the origin itself is then the nearest
    // point.
    if (!(o.x == d.x && o.y == d.y)) {
      const double dx = d.x - o.x, dy = d.y - o.y;
      double t = ((q.x - o.x) * dx + (q.y - o.y) * dy) / (dx * dx + dy * dy);
      // Keeps the foot point on the segment: for (0,0) to (10,0) and the point (12,1), t is 1.2
      // and becomes 1, giving (10,0).
      t = std::clamp(t, 0.0, 1.0);
      f = {o.x + t * dx, o.y + t * dy};
    }
    const double dist = xy_length(q, f);
    // The strict comparison keeps the earlier segment when two are equally near.
    if (!best || dist < *best) {
      best = dist;
      nearest = f;
    }
  }
  // The distance is taken after mapping, in the coordinates of the line. Only x and y move; the
  // height stays that of the input point.
  if (*best <= alignment.epsilon) return Point{nearest.x, nearest.y, p.z};
  // Only `Cutoff` drops a point that is too far away; the other kinds report it as an error.
  if (alignment.kind == GatingKind::Cutoff) return std::optional<Point>{};
  return kyr_helper::fail(kyr_helper::ParserError(pe::ProfilePointOutsideOfEpsilonDistance{alignment.epsilon, *best}));
}

// Overwrites the first entry with this key in place, keeping its position in the list, and appends
// one only if there is none, so repeated calls do not pile up entries.
void set_subfeature_kind_attribute(kyr_geometry::AttributeList& attributes, std::string kind) {
  const auto key = kyr_geometry::ObjectAttributeKey::subfeature_kind();
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = kyr_geometry::ObjectAttributeValue::string(std::move(kind));
      return;
    }
  }
  attributes.emplace_back(key, kyr_geometry::ObjectAttributeValue::string(std::move(kind)));
}

void gating::debug_write(kyr_helper::DebugWriter& w, const ProfileGatingOption& g) {
  std::visit(
      [&w]<typename G>(const G& v) {
        if constexpr (std::is_same_v<G, gating::AbsoluteScale>) {
          w.raw("AbsoluteScale");
        } else if constexpr (std::is_same_v<G, gating::ScaleWithMargin>) {
          w.tuple("ScaleWithMargin").value(v.margin).finish();
        } else if constexpr (std::is_same_v<G, gating::CutoffWithMargin>) {
          w.tuple("CutoffWithMargin").value(v.margin).finish();
        } else {
          w.raw("Cutoff");
        }
      },
      g);
}

} // namespace kyr_parsers::profile_parser
