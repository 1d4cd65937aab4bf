#pragma once
// The conversions of the section operations: requests from the arguments, result bytes written
// straight from the decoded replies, and the per-feature gathering of property section chunks.
// Included by .cpp files and tests only: it brings in the generated messages.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/intersection_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_intersection.pb.h"

namespace kyr3_api::intersection_api {

// ---- requests --------------------------------------------------------------------------------

void set_line(::LineString2& out, const std::vector<Point2>& line);
void set_rectangle(::Rectangle2& out, const Rectangle2& rectangle);
void set_ray(::Ray3& out, const Ray3& ray);
void set_borehole(::SingleBoreholeParams& out, const SingleBoreholeParamsAbi& borehole);

// ---- result bytes --------------------------------------------------------------------------

/// A list whose count is known only at its end: the count is written in place then.
class CountedList {
public:
  explicit CountedList(kyr_helper::codec::Writer& w);
  void add() { ++count_; }
  /// Writes the count into its place.
  void close();

private:
  kyr_helper::codec::Writer& w_;
  std::size_t at_;
  std::uint64_t count_ = 0;
};

/// `FeatureCrossSectionAbi` of one reply.
void encode_cross_section_item(kyr_helper::codec::Writer& w, const ::CrossSectionResponse& item);
/// `HorizontalSectionResultAbi` of one reply.
void encode_horizontal_section_item(kyr_helper::codec::Writer& w, const ::HorizontalSectionResponse& item);
/// `BoreholeResultAbi`; panics "Field `result` is Some." without a result, "Field `origin` is
/// Some" / "Field `destination` is Some" for a segment without an end.
void encode_borehole(kyr_helper::codec::Writer& w, const ::Borehole& reply);
/// `PropertyBoreholeResultAbi`; panics "Field `result` is Some.", "line_start field is set",
/// "segment field is set", the segment's end texts, "color field is set".
void encode_property_borehole(kyr_helper::codec::Writer& w, const ::PropertyBoreholeResponse& reply);
/// `PolygonsWithColormapInfoAbi` of a data reply (false for an empty one: nothing written);
/// panics "is set" without a colour.
bool encode_sgrid_section_item(kyr_helper::codec::Writer& w, const ::SGridSectionResponse& reply);
/// `SGridBoreholeAbi`; panics "Field `s_grid_borehole` is Some." without a result, "color field
/// is set" for an element without a colour.
void encode_sgrid_borehole(kyr_helper::codec::Writer& w, const ::SGridBorehole& reply);

// ---- property section chunks -------------------------------------------------------------------

/// A plane with an empty colour list reserved for the announced raster (bounded); panics
/// "Start point is set" without a start.
IntersectionPlaneAbi plane_from_metadata(const ::IntersectionPlaneMetadata& metadata);
void append_plane_colors(IntersectionPlaneAbi& plane, const ::IntersectionPlaneColor& chunk);
/// Appends the chunk's triangles; panics "triangle field is set", "Field `a` is Some" (b, c),
/// "color field is set".
void property_section_triangle_from_proto(const ::RepeatedTriangleWithColor& chunk,
                                          std::vector<TriangleWithColorAbi>& out);

/// The property cross section's entries by feature id (ascending signed order).
class CrossSectionChunks {
public:
  /// Files one chunk; fails with "Unexpected cross section entry for feature".
  kyr_helper::Status add(const ::PropertySectionResponse& chunk);
  std::vector<FeaturePropertyCrossSectionAbi> take();

private:
  std::map<std::int64_t, PropertyCrossSectionResultAbi> entries_;
};

/// The horizontal property section's entries by feature id (ascending signed order).
class HorizontalSectionChunks {
public:
  /// `surface_only`: the s-grid surface section, which expects no plane chunks.
  explicit HorizontalSectionChunks(bool surface_only) : surface_only_(surface_only) {}
  kyr_helper::Status add(const ::PropertySectionResponse& chunk);
  std::vector<PropertyHorizontalSectionResultAbi> take();
  /// The entry of the smallest feature id; panics "we have a geom" without any.
  PropertyHorizontalSectionResultAbi take_first();

private:
  bool surface_only_;
  std::map<std::int64_t, PropertyHorizontalSectionVariantAbi> entries_;
};

} // namespace kyr3_api::intersection_api
