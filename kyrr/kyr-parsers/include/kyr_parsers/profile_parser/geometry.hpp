#pragma once
// The geometry that relates a profile to its position line: the line's segment table and the
// pairs of consecutive records, the gating that turns a profile x into a distance along the line,
// the projection of one piece of a profile line onto the line, the alignment of a part in map
// coordinates and the snapping of its points onto the line, and the sub-feature kind attribute.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/profile_parser/options.hpp"

namespace kyr_parsers::profile_parser {

using kyr_geometry::Point;

struct Point2 {
  double x = 0, y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

struct Segment2 {
  Point2 origin;
  Point2 destination;
  friend bool operator==(const Segment2&, const Segment2&) = default;
};

/// A segment of the position line and the XY distance along the line from its first vertex to
/// the segment's origin.
struct PositionLineSegment {
  Segment2 segment;
  double acc_length = 0;
  friend bool operator==(const PositionLineSegment&, const PositionLineSegment&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const PositionLineSegment& s);

/// The records of the line: one per step, and a closing record from the last vertex to itself
/// whose `acc_length` is the line's length. Fewer than two vertices give no record.
std::vector<PositionLineSegment> position_line_segments_from_points(std::vector<Point> vertices);

/// The pairs (record k, record k + 1) by index k; pair k covers record k's stretch of the line.
std::vector<std::size_t> position_windows_from_segments(const std::vector<PositionLineSegment>& table);

/// The line length: the last record's `acc_length`, 0 for no record.
double line_length(const std::vector<PositionLineSegment>& table);

namespace gate {
struct ScaleTo {
  double scale_factor = 1;
  friend bool operator==(const ScaleTo&, const ScaleTo&) = default;
};
struct ScaleToWithMargin {
  double scale_factor = 1;
  double max_accepted_length = 0;
  friend bool operator==(const ScaleToWithMargin&, const ScaleToWithMargin&) = default;
};
struct CutoffWithMargin {
  double fallback_length = 0;
  double max_accepted_length = 0;
  friend bool operator==(const CutoffWithMargin&, const CutoffWithMargin&) = default;
};
struct Cutoff {
  double fallback_length = 0;
  friend bool operator==(const Cutoff&, const Cutoff&) = default;
};
} // namespace gate
using ProfileGating = std::variant<gate::ScaleTo, gate::ScaleToWithMargin, gate::CutoffWithMargin, gate::Cutoff>;
/// The gating in its debug form.
std::string gating_text(const ProfileGating& g);

/// The gating of one part from the option, the line length and the part's largest profile x.
ProfileGating profile_gating_new(const ProfileGatingOption& option, double line_length, double largest_x);

/// A distance along the line, nothing (the point is left out), or ProfilePointOutsideOfPositionLine.
kyr_helper::Result<std::optional<double>> gate_profile_distance(const ProfileGating& gating, double x);

/// The first pair whose distances enclose `d` (a vertex belongs to the earlier pair).
std::optional<std::size_t> locate_distance(const std::vector<PositionLineSegment>& table,
                                           const std::vector<std::size_t>& windows, double d);

/// The point at `offset` from the record's origin towards its destination, with the given z (the
/// origin for a record of length 0).
Point point_along_segment(const PositionLineSegment& record, double offset, double z);

/// One piece of a profile line, from (start x, start depth) to (end x, end depth), as points along
/// the position line with the depth interpolated by distance; empty when cut off.
kyr_helper::Result<std::vector<Point>> project_point_to_position_line(
    const std::vector<PositionLineSegment>& table, double start_segment_length, double start_depth,
    double end_segment_length, double end_depth, const std::vector<std::size_t>& windows,
    const ProfileGating& gating);

/// The axis-aligned frame of a point list: the minimum corner and the extents (dx, dy, dz).
struct AxisFrame {
  Point origin;
  Point extent;
  friend bool operator==(const AxisFrame&, const AxisFrame&) = default;
};
AxisFrame points_axis_aligned_frame(const std::vector<Point>& points);

enum class GatingKind : std::uint8_t { AbsoluteScale, ScaleWithMargin, CutoffWithMargin, Cutoff };
GatingKind gating_kind(const ProfileGatingOption& option);
double gating_margin(const ProfileGatingOption& option);

struct MapAlignment {
  GatingKind kind = GatingKind::AbsoluteScale;
  std::optional<Point> translation; // AbsoluteScale and ScaleWithMargin
  Point scale;
  double epsilon = 0;
  friend bool operator==(const MapAlignment&, const MapAlignment&) = default;
};

/// Checks a part's frame against the line's; fails with ProfileInputBoxTooShifted or
/// ProfileInputBoxTooLarge under the two margin options, and under the two scaling options when
/// both frames have no extent along x or along y (a scale of 0/0).
kyr_helper::Result<MapAlignment> map_alignment_new(GatingKind kind, double margin,
                                                   const std::vector<PositionLineSegment>& table,
                                                   const AxisFrame& line_frame, const AxisFrame& part_frame);

/// The nearest point of the line (with the point's own z), nothing (Cutoff), or
/// ProfilePointOutsideOfEpsilonDistance.
kyr_helper::Result<std::optional<Point>> snap_point_to_position_line(const MapAlignment& alignment, const Point& p,
                                                                     const std::vector<PositionLineSegment>& table);

/// Sets the first SubfeatureKind entry to the text, or appends one.
void set_subfeature_kind_attribute(kyr_geometry::AttributeList& attributes, std::string kind);

} // namespace kyr_parsers::profile_parser
