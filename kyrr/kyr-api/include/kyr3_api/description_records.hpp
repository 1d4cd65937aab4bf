#pragma once
// Result records of the cross section of one feature, and the debug forms of the feature
// attribute records that the upload's attribute mapping traces.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr3_api {

// ---- cross sections ------------------------------------------------------------------------

/// A list of multipoints, each a list of points.
struct CrossSectionMultiPoints {
  std::vector<std::vector<Point>> value;
  friend bool operator==(const CrossSectionMultiPoints&, const CrossSectionMultiPoints&) = default;
};
/// A list of multi line strings, each a list of line strings, each a list of points.
struct CrossSectionMultiLineStrings {
  std::vector<std::vector<std::vector<Point>>> value;
  friend bool operator==(const CrossSectionMultiLineStrings&,
                         const CrossSectionMultiLineStrings&) = default;
};
/// A list of multipolygons, each a list of polygons, each a list of points.
struct CrossSectionMultiPolygons {
  std::vector<std::vector<std::vector<Point>>> value;
  friend bool operator==(const CrossSectionMultiPolygons&, const CrossSectionMultiPolygons&) = default;
};
struct CrossSectionNoIntersection {
  friend bool operator==(CrossSectionNoIntersection, CrossSectionNoIntersection) = default;
};

/// 0 no intersection, 1 multipoints, 2 multi line strings, 3 multipolygons.
using CrossSectionResultAbi = std::variant<CrossSectionNoIntersection, CrossSectionMultiPoints,
                                           CrossSectionMultiLineStrings, CrossSectionMultiPolygons>;
static_assert(std::is_same_v<std::variant_alternative_t<0, CrossSectionResultAbi>, CrossSectionNoIntersection>);
static_assert(std::is_same_v<std::variant_alternative_t<1, CrossSectionResultAbi>, CrossSectionMultiPoints>);
static_assert(std::is_same_v<std::variant_alternative_t<2, CrossSectionResultAbi>, CrossSectionMultiLineStrings>);
static_assert(std::is_same_v<std::variant_alternative_t<3, CrossSectionResultAbi>, CrossSectionMultiPolygons>);

/// The section of one feature: one per item of the cross-section reply stream.
struct FeatureCrossSectionAbi {
  std::int64_t feature_id = 0;
  CrossSectionResultAbi result;
  friend bool operator==(const FeatureCrossSectionAbi&, const FeatureCrossSectionAbi&) = default;
};

void encode_table_description(kyr_helper::codec::Writer& w, const TableDescriptionAbi& t);

KYR_DEBUG_RECORD(TableDescriptionAbi, "TableDescriptionAbi", table_name, schema_name, database_id,
                 key_column_name, key_datatype)
KYR_DEBUG_RECORD(ConstrainedColumnAbi, "ConstrainedColumnAbi", id, column_name, is_nullable,
                 datatype, info)
KYR_DEBUG_RECORD(ConstrainedDataAbi, "ConstrainedDataAbi", columns, table)
KYR_DEBUG_RECORD(FeatureAttributeAbi, "FeatureAttributeAbi", id, name, dtype, constrained_data)

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::CrossSectionMultiPoints, value);
KYR_CODEC_RECORD(kyr3_api::CrossSectionMultiLineStrings, value);
KYR_CODEC_RECORD(kyr3_api::CrossSectionMultiPolygons, value);
KYR_CODEC_RECORD(kyr3_api::FeatureCrossSectionAbi, feature_id, result);
