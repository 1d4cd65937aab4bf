#pragma once
// Sections and boreholes through stored features. The server cuts and colours; each operation
// builds one request with all its features, makes one call of KyrIntersectionApi, reads the
// reply or the reply stream and hands back result records (records.hpp). Nothing geometric is
// computed here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/intersection_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::intersection_api {

using kyr_helper::Result;

inline constexpr std::string_view kCrossSectionTarget = "kyr3_api::intersection_api::cross_section";
inline constexpr std::string_view kHorizontalSectionTarget = "kyr3_api::intersection_api::horizontal_section";
/// The event of a property section whose reply stream failed after it had started.
inline constexpr std::string_view kIgnoringFeature = "Got an error: Ignoring feature for intersection";
/// A chunk that does not fit what the feature gathered so far.
inline constexpr std::string_view kUnexpectedEntry = "Unexpected cross section entry for feature";
inline constexpr std::string_view kOnlyTriangles = "this only returns triangles with colors";
inline constexpr std::string_view kNoSurfaceSection = "we have a geom";

/// The most colours a plane reserves ahead of their arrival; more still fit, they only grow the
/// list as they come.
inline constexpr std::uint64_t kMaxPlaneColorReserve = std::uint64_t{1} << 20;
/// Triangle groups of one feature are addressed by `element_id`: ids from 0 below this bound.
inline constexpr std::int64_t kMaxTriangleGroups = std::int64_t{1} << 16;

Result<EncodedResult> cross_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                  RequestSrsAbi srs, std::vector<Point2> line,
                                                  CrossSectionParametersAbi parameters);
Result<std::vector<FeaturePropertyCrossSectionAbi>>
property_cross_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids, RequestSrsAbi srs,
                                     std::string property_name, std::int64_t property_parameter,
                                     std::vector<Point2> line, PropertyCrossSectionParametersAbi parameters);

Result<EncodedResult> horizontal_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                       RequestSrsAbi srs, Rectangle2 rectangle, double depth,
                                                       std::optional<double> extra_value);
Result<std::vector<PropertyHorizontalSectionResultAbi>>
horizontal_property_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                          RequestSrsAbi srs, std::string property_name,
                                          std::int64_t property_parameter, Rectangle2 rectangle, double depth,
                                          ExtraValuesAbi extra_values);
Result<PropertyHorizontalSectionResultAbi> property_sgrid_surface_section(KyrClient& client, std::int64_t feature_id,
                                                                          RequestSrsAbi srs, double depth,
                                                                          std::string property_name,
                                                                          std::int64_t property_parameter);

Result<EncodedResult> borehole_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs, Ray3 ray,
                                            std::optional<double> max_bore_length);
Result<EncodedResult> boreholes_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                             std::vector<SingleBoreholeParamsAbi> boreholes);
Result<EncodedResult> property_borehole_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                                     std::string property_name, std::int64_t property_parameter,
                                                     Ray3 ray, ExtraValuesAbi extra_values);

Result<EncodedResult> sgrid_section(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                    std::vector<Point2> line, std::string property_name,
                                    std::int64_t property_parameter, CrossSectionParametersAbi parameters);
Result<EncodedResult> many_sgrid_boreholes(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                           std::vector<SingleBoreholeParamsAbi> boreholes, std::string property_name,
                                           std::int64_t property_parameter);

} // namespace kyr3_api::intersection_api
