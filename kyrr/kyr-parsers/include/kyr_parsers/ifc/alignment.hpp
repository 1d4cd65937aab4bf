#pragma once
// An IFC alignment as a 3D polyline: the plan (lines and circular arcs) and the height profile
// (grades and circular arcs) are sampled, arcs thinned by a tolerance, and the two merged so that
// every profile break point is a vertex with its exact height.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_parsers::ifc {

/// Line-simplification and arc-sampling settings of the IFC reader.
struct IfcPeuckerParams {
  std::optional<double> ifc_step_constant;
  double h_relative_deviation = 0;
  double h_absolute_deviation = 0;
  double v_relative_deviation = 0;
  double v_absolute_deviation = 0;
};

enum class SegmentKind : std::uint8_t { Line, Arc };

struct HorizontalSegment {
  SegmentKind kind = SegmentKind::Line;
  double radius = 0;
  std::array<double, 3> start_point{};
  double start_direction = 0; ///< radians from the x axis towards the y axis
  double segment_length = 0;
  bool counter_clockwise = false;
};

struct VerticalSegment {
  SegmentKind kind = SegmentKind::Line;
  double radius = 0;
  double start_dist_along = 0;
  double horizontal_length = 0;
  double start_height = 0;
  double start_gradient = 0;
  bool convex = false;
};

using Point3 = std::array<double, 3>;

struct AlignmentPolyline {
  std::vector<Point3> points;
  std::vector<std::array<std::uint64_t, 2>> segments;
};

/// The most samples one arc may give; an arc that asks for more is refused.
inline constexpr double kMaxArcSamples = 1'000'000;
/// The most samples the arcs of one file may give together: the alignments of a file of many
/// arcs are refused, before any is sampled, once their arcs ask for more.
inline constexpr std::uint64_t kMaxFileSamples = 2'000'000;

Point3 direction_vector(double angle, double length);
/// Douglas-Peucker thinning (lists of fewer than four points come back unchanged).
std::vector<Point3> peucker_simplify(const std::vector<Point3>& points, double tolerance);
kyr_helper::Result<std::vector<Point3>> sample_horizontal_segment(const HorizontalSegment& s, double step,
                                                                  double tolerance);
/// Profile points (station, 0, height).
kyr_helper::Result<std::vector<Point3>> sample_vertical_segment(const VerticalSegment& s, double tolerance);
std::vector<std::array<std::uint64_t, 2>> polyline_segments(std::size_t vertex_count);
/// The height of a point at distance b between points of heights za (distance a) and zc (distance c).
double interpolate_height_at_distance(double za, double a, double b, double zc, double c);

/// `samples_left`, when given, is what the file may still sample: the alignment's arcs take
/// their samples from it, and are refused when it has too few.
kyr_helper::Result<AlignmentPolyline> build_alignment_polyline(const std::vector<HorizontalSegment>& horizontal,
                                                               const std::vector<VerticalSegment>& vertical,
                                                               double length_scale, double angle_scale,
                                                               const IfcPeuckerParams& params,
                                                               std::uint64_t* samples_left = nullptr);

} // namespace kyr_parsers::ifc
