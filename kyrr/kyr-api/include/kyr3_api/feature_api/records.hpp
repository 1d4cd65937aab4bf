#pragma once
// The result records of the feature queries: attribute values of a class's features, recorded
// versions of attribute values, and a feature with its subgeometries.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr3_api/attribute_codec.hpp"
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

/// The new feature class of a selection copy and the features the server did not copy.
struct FeatureSelectionCopyAbi {
  FeatureClassDescriptionAbi feature_class;
  std::vector<std::int64_t> rejected_feature_ids;
  friend bool operator==(const FeatureSelectionCopyAbi&, const FeatureSelectionCopyAbi&) = default;
};

/// One attribute entry of a profile: its key and value.
struct ProfileAttributeAbi {
  kyr_geometry::ObjectAttributeKey key;
  kyr_geometry::ObjectAttributeValue value;
  friend bool operator==(const ProfileAttributeAbi&, const ProfileAttributeAbi&) = default;
};

/// The polylines of one profile part on one segment of the position line, with the part's
/// attributes.
struct ProfileLinePieceAbi {
  std::vector<std::vector<kyr_geometry::Point>> lines;
  std::vector<ProfileAttributeAbi> attributes;
  friend bool operator==(const ProfileLinePieceAbi&, const ProfileLinePieceAbi&) = default;
};

/// A profile rearranged for drawing a cross section: the position line, and per segment of it
/// the pieces of the other parts that lie on it.
struct ProfileForCrossSectionAbi {
  std::vector<kyr_geometry::Point> position_line;
  std::vector<ProfileAttributeAbi> position_line_attributes;
  std::vector<std::vector<ProfileLinePieceAbi>> profile_lines;
  std::vector<ProfileAttributeAbi> attributes;
  std::string name;
  friend bool operator==(const ProfileForCrossSectionAbi&, const ProfileForCrossSectionAbi&) = default;
};

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::FeatureAttributeWithFeatureDataAbi, feature_id, feature_name, feature_attribute_values);
KYR_CODEC_RECORD(kyr3_api::VersionedFeatureAttributeValueAbi, id, geometry_id, feature_attribute_id, editing_user_id,
                 edit_time, value, version);
KYR_CODEC_RECORD(kyr3_api::FeatureAndSubgeometriesAbi, main_geometry, subgeometries);
KYR_CODEC_RECORD(kyr3_api::ProfileAttributeAbi, key, value);
KYR_CODEC_RECORD(kyr3_api::ProfileLinePieceAbi, lines, attributes);
KYR_CODEC_RECORD(kyr3_api::ProfileForCrossSectionAbi, position_line, position_line_attributes, profile_lines,
                 attributes, name);
KYR_CODEC_RECORD(kyr3_api::FeatureSelectionCopyAbi, feature_class, rejected_feature_ids);
