// One sub-feature part into the profile: a point set or a multiline placed along the position
// line, with the values of exactly the elements pushed (repeated where one source vertex or
// segment stands for several pushed points or segments).

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/property_streaming.hpp"
#include "kyr_geometry/property_value_access.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/property_outputs.hpp"
#include "kyr_parsers/profile_parser/reader.hpp"

namespace kyr_parsers::profile_parser {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometrySink;
using kyr_geometry::GeometryTag;
using kyr_geometry::PropertyList;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::profile_parser";

/// Pushes into the part's property `k` the values of `source` at the given indices, in their
/// order. Indices past the source's end give absent values: nothing is read outside it.
Status send_repeated_property_values(GeometrySink& sink, std::size_t k, const kyr_geometry::GeometryProperty& source,
                      const std::vector<std::uint64_t>& indices) {
  constexpr std::size_t kBlock = 4096;
  if (indices.empty()) return {};
  // Date-times are not taken by the destinations.
  if (source.type() == PropertyValueType::Timestamp) return kyr_helper::fail_message("Property type mismatch");
  PropertyValues block = PropertyValues::empty(source.type());
  const auto flush = [&]() -> Status {
    if (block.is_empty()) return {};
    KYR_TRY_VOID(sink.push_values(k, block));
    block = PropertyValues::empty(source.type());
    return {};
  };
  for (std::uint64_t i : indices) {
    const kyr_geometry::GeometryPropertyValue v = kyr_geometry::property_value_at(source, i);
    block.visit([&](auto& container) {
      using T = typename std::decay_t<decltype(container)>::element_type;
      container.push(std::get<std::optional<T>>(v.value));
    });
    if (block.len() >= kBlock) KYR_TRY_VOID(flush());
  }
  return flush();
}

Status push_scaled(GeometrySink& sink, const Point& p, double exaggeration, std::uint64_t* number = nullptr) {
  KYR_TRY(std::uint64_t n, sink.push_point(Point{p.x, p.y, p.z * exaggeration}));
  if (number != nullptr) *number = n;
  return {};
}

Status import_point_set_part(kyr_geometry::PointSet ps, PropertyList properties, const std::string& kind,
                             CoordinateSpace space, const ProfileReaderSettings& settings,
                             const PreparedPositionLine& line, GeometrySink& sink) {
  if (ps.points.empty()) {
    KYR_INFO(kTarget, "Skipping empty pointset");
    return {};
  }
  const AxisFrame frame = points_axis_aligned_frame(ps.points);
  std::vector<std::uint64_t> kept; // the source point of every pushed point
  kyr_geometry::AttributeList attributes = ps.common.attributes;
  set_subfeature_kind_attribute(attributes, kind);
  KYR_TRY_VOID(sink.begin_part(GeometryTag::PointSet, std::move(attributes), std::move(properties), std::monostate{},
                               std::nullopt));
  if (space == CoordinateSpace::Paper2d) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& p : ps.points)
      if (p.x > largest) largest = p.x;
    const ProfileGating gating = profile_gating_new(settings.gating, line.length, largest);
    for (std::size_t i = 0; i < ps.points.size(); ++i) {
      const Point& p = ps.points[i];
      KYR_TRY(std::optional<double> d, gate_profile_distance(gating, p.x));
      if (!d) continue;
      const auto pair = locate_distance(line.table, line.windows, *d);
      if (!pair)
        return kyr_helper::fail_message(fmt::format(
            "Profile point {} lies at the distance {} outside of the position line of length {}", i, *d, line.length));
      const Point at = point_along_segment(line.table[*pair], *d - line.table[*pair].acc_length, p.y);
      KYR_TRY_VOID(push_scaled(sink, at, settings.exaggeration));
      kept.push_back(i);
    }
  } else {
    KYR_TRY(const MapAlignment alignment, map_alignment_new(gating_kind(settings.gating), gating_margin(settings.gating),
                                                            line.table, line.frame, frame));
    for (std::size_t i = 0; i < ps.points.size(); ++i) {
      KYR_TRY(std::optional<Point> snapped, snap_point_to_position_line(alignment, ps.points[i], line.table));
      if (!snapped) continue;
      KYR_TRY_VOID(push_scaled(sink, *snapped, settings.exaggeration));
      kept.push_back(i);
    }
  }
  const auto& source = ps.common.properties;
  for (std::size_t k = 0; k < source.size(); ++k) KYR_TRY_VOID(send_repeated_property_values(sink, k, source[k], kept));
  return sink.end_part();
}

/// A line of a multiline: its source vertices in order and the source segment of each stretch.
struct SourceLine {
  std::vector<std::uint64_t> vertices;
  std::vector<std::size_t> segments;
};

/// Chains the segments into lines: a segment whose first vertex is the previous segment's second
/// vertex extends the line, any other starts a new one. Points and values are attributed through
/// the segments' own vertex indices, whatever order the vertices are stored in.
Result<std::vector<SourceLine>> source_lines(const kyr_geometry::LineMesh& m) {
  std::vector<SourceLine> lines;
  for (std::size_t s = 0; s < m.primitives.size(); ++s) {
    const auto& v = m.primitives[s].vertices;
    for (std::uint64_t idx : v)
      if (idx >= m.points.size())
        return kyr_helper::fail_message(fmt::format("Segment {} of a sub-feature multiline refers to vertex {}, but it has {} vertices",
                                                    s, idx, m.points.size()));
    if (lines.empty() || s == 0 || m.primitives[s - 1].vertices[1] != v[0]) lines.push_back({{v[0]}, {}});
    lines.back().vertices.push_back(v[1]);
    lines.back().segments.push_back(s);
  }
  return lines;
}

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

Status import_multi_line_part(kyr_geometry::LineMesh m, PropertyList properties, const std::string& kind,
                              CoordinateSpace space, const ProfileReaderSettings& settings,
                              const PreparedPositionLine& line, GeometrySink& sink) {
  if (m.points.empty()) {
    KYR_INFO(kTarget, "Skipping empty multiline");
    return {};
  }
  const AxisFrame frame = points_axis_aligned_frame(m.points);
  KYR_TRY(const std::vector<SourceLine> lines, source_lines(m));
  // The source vertex of every pushed point and the source segment of every pushed segment, in
  // push order: the values follow them, repeated where one source element yields several.
  std::vector<std::uint64_t> point_sources, segment_sources;
  std::uint64_t points_pushed = 0, segments_pushed = 0;
  kyr_geometry::AttributeList attributes = m.common.attributes;
  set_subfeature_kind_attribute(attributes, kind);
  KYR_TRY_VOID(sink.begin_part(GeometryTag::MultiLine, std::move(attributes), std::move(properties), std::monostate{},
                               std::nullopt));
  for (const SourceLine& l : lines) {
    const std::size_t n = l.vertices.size();
    std::optional<std::uint64_t> last;
    std::optional<Point> reference;
    const auto push_segment = [&](std::uint64_t to) -> Status {
      const std::uint64_t seg[2] = {*last, to};
      KYR_TRY_VOID(sink.push_primitive(seg));
      ++segments_pushed;
      return {};
    };
    if (space == CoordinateSpace::Paper2d) {
      double largest = -std::numeric_limits<double>::infinity();
      for (std::uint64_t v : l.vertices)
        if (m.points[v].x > largest) largest = m.points[v].x;
      const ProfileGating gating = profile_gating_new(settings.gating, line.length, largest);
      for (std::size_t k = 0; k + 1 < n; ++k) {
        const Point& a = m.points[l.vertices[k]];
        const Point& b = m.points[l.vertices[k + 1]];
        KYR_TRY(const std::vector<Point> piece,
                project_point_to_position_line(line.table, a.x, a.y, b.x, b.y, line.windows, gating));
        for (std::size_t j = 0; j < piece.size(); ++j) {
          const Point& q = piece[j];
          if (reference && same_point(q, *reference)) continue;
          point_sources.push_back(j + 1 == piece.size() ? l.vertices[k + 1] : l.vertices[k]);
          reference = q;
          std::uint64_t number = 0;
          KYR_TRY_VOID(push_scaled(sink, q, settings.exaggeration, &number));
          ++points_pushed;
          if (last) {
            segment_sources.push_back(l.segments[k]);
            KYR_TRY_VOID(push_segment(number));
          }
          last = number;
        }
      }
    } else {
      KYR_TRY(const MapAlignment alignment, map_alignment_new(gating_kind(settings.gating), gating_margin(settings.gating),
                                                              line.table, line.frame, frame));
      for (std::size_t k = 0; k < n; ++k) {
        const Point& p = m.points[l.vertices[k]];
        if (reference && same_point(p, *reference)) continue;
        reference = p;
        KYR_TRY(std::optional<Point> snapped, snap_point_to_position_line(alignment, p, line.table));
        if (!snapped) continue;
        std::uint64_t number = 0;
        KYR_TRY_VOID(push_scaled(sink, *snapped, settings.exaggeration, &number));
        ++points_pushed;
        point_sources.push_back(l.vertices[k]);
        if (last) {
          // A pushed segment that spans dropped or skipped points stands for the source segment
          // that ends at its second point.
          KYR_TRY_VOID(push_segment(number));
          segment_sources.push_back(l.segments[k - 1]);
        }
        last = number;
      }
    }
  }
  if (point_sources.size() != points_pushed)
    return kyr_helper::fail_message("Points and properties not matching for profile part import");
  if (segment_sources.size() != segments_pushed)
    return kyr_helper::fail_message("Primitives and properties not matching for profile part import");
  const auto& source = m.common.properties;
  for (std::size_t k = 0; k < source.size(); ++k) {
    const bool per_point = source[k].alignment == kyr_geometry::PropertyAlignment::PointAligned;
    KYR_TRY_VOID(send_repeated_property_values(sink, k, source[k], per_point ? point_sources : segment_sources));
  }
  return sink.end_part();
}

} // namespace

Status import_profile_part(BufferedGeometry part, const std::string& kind, CoordinateSpace space,
                           const ProfileReaderSettings& settings, const PreparedPositionLine& line, GeometrySink& sink) {
  const GeometryTag tag = part.tag();
  // The part's outputs, one empty container per property of its record, in order.
  PropertyList properties;
  for (const auto& p : geometry_record_properties(part)) properties.push_back(empty_property_like(p));
  if (tag == GeometryTag::PointSet)
    return import_point_set_part(std::get<kyr_geometry::PointSet>(std::move(part).take_record()), std::move(properties),
                                 kind, space, settings, line, sink);
  if (tag == GeometryTag::MultiLine)
    return import_multi_line_part(std::get<kyr_geometry::LineMesh>(std::move(part).take_record()),
                                  std::move(properties), kind, space, settings, line, sink);
  return kyr_helper::fail_message("Got a unsupported geometry kind for profile subfeatures");
}

} // namespace kyr_parsers::profile_parser
