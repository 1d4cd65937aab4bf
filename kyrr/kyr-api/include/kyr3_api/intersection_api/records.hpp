#pragma once
// The records of sections and boreholes through stored features: the argument records of the
// ten section exports and their results. Coordinates and colours are the server's, unchanged.
//
// The results of the exports that list replies in arrival order (cross and horizontal sections,
// many boreholes, s-grid sections and boreholes) and of the two single boreholes are written
// straight from the decoded replies into an `EncodedResult`; the records below give the same
// bytes and serve whoever reads such a result back. The property sections gather their chunks
// per feature into these records first.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kyr3_api/records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// A result already in its encoded form; its bytes follow the result tag unchanged.
struct EncodedResult {
  std::vector<std::uint8_t> bytes;
};

// ---- arguments ------------------------------------------------------------------------------

/// The cross section's parameters and the server's extra value.
struct PropertyCrossSectionParametersAbi {
  std::optional<double> min_height;
  std::optional<double> max_height;
  std::optional<double> point_projection_distance;
  std::optional<double> extra_value;
  friend bool operator==(const PropertyCrossSectionParametersAbi&,
                         const PropertyCrossSectionParametersAbi&) = default;
};

/// Two optional 8-byte values in a row, passed on bit for bit.
struct ExtraValuesAbi {
  std::optional<double> first;
  std::optional<double> second;
  friend bool operator==(const ExtraValuesAbi&, const ExtraValuesAbi&) = default;
};

// ---- shared section records -------------------------------------------------------------------

/// A coloured raster plane: its metadata and the colours of the chunks addressed to it.
struct IntersectionPlaneAbi {
  Point section_subrect_start;
  double section_subrect_width = 0;
  double section_subrect_depth = 0;
  std::uint32_t resolution_x = 0;
  std::uint32_t resolution_y = 0;
  std::vector<Color> colors;
  friend bool operator==(const IntersectionPlaneAbi&, const IntersectionPlaneAbi&) = default;
};

/// A coloured triangle: 88 bytes encoded.
struct TriangleWithColorAbi {
  Point a, b, c;
  Color color;
  friend bool operator==(const TriangleWithColorAbi&, const TriangleWithColorAbi&) = default;
};

struct SectionNoResult {
  friend bool operator==(SectionNoResult, SectionNoResult) = default;
};
struct SectionPlanes {
  std::vector<IntersectionPlaneAbi> value;
  friend bool operator==(const SectionPlanes&, const SectionPlanes&) = default;
};
struct SectionTriangleGroups {
  std::vector<std::vector<TriangleWithColorAbi>> value;
  friend bool operator==(const SectionTriangleGroups&, const SectionTriangleGroups&) = default;
};

/// 0 NoResult, 1 Planes, 2 TriangleWithColor (groups of triangles).
using PropertyCrossSectionResultAbi = std::variant<SectionNoResult, SectionPlanes, SectionTriangleGroups>;
static_assert(std::is_same_v<std::variant_alternative_t<1, PropertyCrossSectionResultAbi>, SectionPlanes>);
static_assert(std::is_same_v<std::variant_alternative_t<2, PropertyCrossSectionResultAbi>, SectionTriangleGroups>);

struct FeaturePropertyCrossSectionAbi {
  std::int64_t feature_id = 0;
  PropertyCrossSectionResultAbi result;
  friend bool operator==(const FeaturePropertyCrossSectionAbi&, const FeaturePropertyCrossSectionAbi&) = default;
};

// ---- horizontal sections ---------------------------------------------------------------------

struct HorizontalMultiPoint {
  std::vector<Point> value;
  friend bool operator==(const HorizontalMultiPoint&, const HorizontalMultiPoint&) = default;
};
struct HorizontalMultiLineString {
  std::vector<std::vector<Point>> value;
  friend bool operator==(const HorizontalMultiLineString&, const HorizontalMultiLineString&) = default;
};
struct HorizontalMultiPolygon {
  std::vector<std::vector<Point>> value;
  friend bool operator==(const HorizontalMultiPolygon&, const HorizontalMultiPolygon&) = default;
};
/// 0 NoIntersection, 1 MultiPoint, 2 MultiLineString, 3 MultiPolygon.
using HorizontalSectionGeometryAbi =
    std::variant<SectionNoResult, HorizontalMultiPoint, HorizontalMultiLineString, HorizontalMultiPolygon>;
static_assert(std::is_same_v<std::variant_alternative_t<3, HorizontalSectionGeometryAbi>, HorizontalMultiPolygon>);

struct HorizontalSectionResultAbi {
  std::int64_t feature_id = 0;
  HorizontalSectionGeometryAbi result;
  friend bool operator==(const HorizontalSectionResultAbi&, const HorizontalSectionResultAbi&) = default;
};

struct SectionTriangles {
  std::vector<TriangleWithColorAbi> value;
  friend bool operator==(const SectionTriangles&, const SectionTriangles&) = default;
};
/// 0 NoResult, 1 Plane (one plane), 2 Triangles (one flat list).
using PropertyHorizontalSectionVariantAbi = std::variant<SectionNoResult, IntersectionPlaneAbi, SectionTriangles>;
static_assert(std::is_same_v<std::variant_alternative_t<1, PropertyHorizontalSectionVariantAbi>, IntersectionPlaneAbi>);

struct PropertyHorizontalSectionResultAbi {
  std::int64_t feature_id = 0;
  PropertyHorizontalSectionVariantAbi result;
  friend bool operator==(const PropertyHorizontalSectionResultAbi&,
                         const PropertyHorizontalSectionResultAbi&) = default;
};

// ---- boreholes -------------------------------------------------------------------------------

/// A property sampled along a borehole: start, length, resolution and the colours.
struct IntersectionLineAbi {
  Point line_start;
  double line_length = 0;
  std::uint32_t resolution = 0;
  std::vector<Color> colors;
  friend bool operator==(const IntersectionLineAbi&, const IntersectionLineAbi&) = default;
};

/// 64 bytes encoded.
struct SegmentWithColorAbi {
  Segment3 segment;
  Color color;
  friend bool operator==(const SegmentWithColorAbi&, const SegmentWithColorAbi&) = default;
};

/// 0 NoIntersection, 1 Line, 2 SegmentsWithColor.
using PropertyBoreholeResultAbi = std::variant<BoreholeEmpty, IntersectionLineAbi, std::vector<SegmentWithColorAbi>>;
static_assert(std::is_same_v<std::variant_alternative_t<1, PropertyBoreholeResultAbi>, IntersectionLineAbi>);

// ---- s-grids ---------------------------------------------------------------------------------

struct PolygonsWithColormapInfoAbi {
  std::vector<std::vector<std::vector<Point>>> multi_polygons;
  std::int64_t colormap_value = 0;
  Color color;
  friend bool operator==(const PolygonsWithColormapInfoAbi&, const PolygonsWithColormapInfoAbi&) = default;
};

struct SGridSectionResultAbi {
  std::int64_t property_parameter = 0;
  std::vector<PolygonsWithColormapInfoAbi> polygons_with_colormap_info;
  friend bool operator==(const SGridSectionResultAbi&, const SGridSectionResultAbi&) = default;
};

struct PointsWithColormapInfoAbi {
  std::vector<Point> points;
  std::int64_t colormap_value = 0;
  Color color;
  friend bool operator==(const PointsWithColormapInfoAbi&, const PointsWithColormapInfoAbi&) = default;
};

/// 0 NoIntersection, 1 Points.
using SGridBoreholeAbi = std::variant<SectionNoResult, std::vector<PointsWithColormapInfoAbi>>;

struct SGridBoreholesResultAbi {
  std::int64_t property_parameter = 0;
  std::vector<SGridBoreholeAbi> boreholes;
  friend bool operator==(const SGridBoreholesResultAbi&, const SGridBoreholesResultAbi&) = default;
};

} // namespace kyr3_api

/// Written as its bytes; reading one takes whatever is left.
template <>
struct kyr_helper::codec::Codec<kyr3_api::EncodedResult> {
  static void encode(Writer& w, const kyr3_api::EncodedResult& v) { w.write(v.bytes.data(), v.bytes.size()); }
  static DecodeStatus decode(Reader& r, kyr3_api::EncodedResult& out) {
    const auto rest = r.take_at_most(r.remaining());
    out.bytes.assign(rest.begin(), rest.end());
    return {};
  }
};

KYR_CODEC_RECORD(kyr3_api::PropertyCrossSectionParametersAbi, min_height, max_height, point_projection_distance,
                 extra_value);
KYR_CODEC_RECORD(kyr3_api::ExtraValuesAbi, first, second);
KYR_CODEC_RECORD(kyr3_api::IntersectionPlaneAbi, section_subrect_start, section_subrect_width,
                 section_subrect_depth, resolution_x, resolution_y, colors);
KYR_CODEC_RECORD(kyr3_api::TriangleWithColorAbi, a, b, c, color);
KYR_CODEC_RECORD(kyr3_api::SectionPlanes, value);
KYR_CODEC_RECORD(kyr3_api::SectionTriangleGroups, value);
KYR_CODEC_RECORD(kyr3_api::FeaturePropertyCrossSectionAbi, feature_id, result);
KYR_CODEC_RECORD(kyr3_api::HorizontalMultiPoint, value);
KYR_CODEC_RECORD(kyr3_api::HorizontalMultiLineString, value);
KYR_CODEC_RECORD(kyr3_api::HorizontalMultiPolygon, value);
KYR_CODEC_RECORD(kyr3_api::HorizontalSectionResultAbi, feature_id, result);
KYR_CODEC_RECORD(kyr3_api::SectionTriangles, value);
KYR_CODEC_RECORD(kyr3_api::PropertyHorizontalSectionResultAbi, feature_id, result);
KYR_CODEC_RECORD(kyr3_api::IntersectionLineAbi, line_start, line_length, resolution, colors);
KYR_CODEC_RECORD(kyr3_api::SegmentWithColorAbi, segment, color);
KYR_CODEC_RECORD(kyr3_api::PolygonsWithColormapInfoAbi, multi_polygons, colormap_value, color);
KYR_CODEC_RECORD(kyr3_api::SGridSectionResultAbi, property_parameter, polygons_with_colormap_info);
KYR_CODEC_RECORD(kyr3_api::PointsWithColormapInfoAbi, points, colormap_value, color);
KYR_CODEC_RECORD(kyr3_api::SGridBoreholesResultAbi, property_parameter, boreholes);
