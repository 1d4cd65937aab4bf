#pragma once
// The result records of the feature queries: attribute values of a class's features, recorded
// versions of attribute values, and a feature with its subgeometries.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr3_api/feature_class/records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

struct FeatureAttributeWithFeatureDataAbi {
  std::uint64_t feature_id = 0;
  std::string feature_name;
  std::vector<FeatureAttributeValueAbi> feature_attribute_values;
  friend bool operator==(const FeatureAttributeWithFeatureDataAbi&, const FeatureAttributeWithFeatureDataAbi&) = default;
};

struct VersionedFeatureAttributeValueAbi {
  std::uint64_t id = 0;
  std::uint64_t geometry_id = 0;
  std::uint64_t feature_attribute_id = 0;
  std::int32_t editing_user_id = 0;
  std::string edit_time; // as the server sent it
  kyr_geometry::ObjectAttributeValue value;
  std::uint64_t version = 0;
  friend bool operator==(const VersionedFeatureAttributeValueAbi&, const VersionedFeatureAttributeValueAbi&) = default;
};

/// The feature (the first reply item) and its subgeometries (the further items, in order).
struct FeatureAndSubgeometriesAbi {
  FeatureWithSubgeometriesAbi main_geometry;
  std::vector<FeatureWithSubgeometriesAbi> subgeometries;
  friend bool operator==(const FeatureAndSubgeometriesAbi&, const FeatureAndSubgeometriesAbi&) = default;
};

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::FeatureAttributeWithFeatureDataAbi, feature_id, feature_name, feature_attribute_values);
KYR_CODEC_RECORD(kyr3_api::VersionedFeatureAttributeValueAbi, id, geometry_id, feature_attribute_id, editing_user_id,
                 edit_time, value, version);
KYR_CODEC_RECORD(kyr3_api::FeatureAndSubgeometriesAbi, main_geometry, subgeometries);
