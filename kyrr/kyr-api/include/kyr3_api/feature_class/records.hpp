#pragma once
// Records of the feature class operations: the descriptions of feature classes, attributes,
// properties, features and locks that the server reports, the aliases grouped per sub-feature
// kind, and the request records of new attributes and properties.
//
// A nested record is written as its fields in place (no length, no tag), so a record that embeds
// another one "first, flat" is simply a record whose first field is that record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/named_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

// ---- owners and SRS ------------------------------------------------------------------------

/// A user as the owner of a feature class.
struct UserAbi {
  std::int32_t id = 0;
  std::string name;
  AccessLevelAbi access_level = AccessLevelAbi::Blacklist;
  friend bool operator==(const UserAbi&, const UserAbi&) = default;
};

/// A stored SRS.
struct SrsAbi {
  std::int32_t id = 0;
  std::string name;
  std::string proj4_param;
  std::string code_type;
  std::string code;
  friend bool operator==(const SrsAbi&, const SrsAbi&) = default;
};

// ---- attributes and properties -------------------------------------------------------------

/// One column of the table behind a constrained attribute.
struct ConstrainedColumnAbi {
  std::int64_t id = 0;
  std::string column_name;
  bool is_nullable = false;
  AttributeDataTypeAbi datatype = AttributeDataTypeAbi::Int;
  AdditionalConstrainedInfoAbi info = AdditionalConstrainedInfoAbi::NoInfo;
  friend bool operator==(const ConstrainedColumnAbi&, const ConstrainedColumnAbi&) = default;
};

/// The table behind a constrained attribute and its columns.
struct ConstrainedDataAbi {
  std::vector<ConstrainedColumnAbi> columns;
  TableDescriptionAbi table;
  friend bool operator==(const ConstrainedDataAbi&, const ConstrainedDataAbi&) = default;
};

/// One attribute (table column) of a feature class.
struct FeatureAttributeAbi {
  std::int64_t id = 0;
  std::string name;
  AttributeDataTypeAbi dtype = AttributeDataTypeAbi::Int;
  std::optional<ConstrainedDataAbi> constrained_data;
  friend bool operator==(const FeatureAttributeAbi&, const FeatureAttributeAbi&) = default;
};

/// One property (per-vertex or per-primitive values) of a feature class.
struct FeaturePropertyAbi {
  std::int64_t id = 0;
  std::string name;
  PropertyDataTypeAbi dtype = PropertyDataTypeAbi::Int;
  std::uint64_t dimension = 0;
  FeaturePropertyKindAbi kind = FeaturePropertyKindAbi::Vertex;
  friend bool operator==(const FeaturePropertyAbi&, const FeaturePropertyAbi&) = default;
};

struct SubFeatureAttributesAbi {
  std::string sub_feature_kind;
  std::vector<FeatureAttributeAbi> attributes;
  friend bool operator==(const SubFeatureAttributesAbi&, const SubFeatureAttributesAbi&) = default;
};

struct SubFeaturePropertiesAbi {
  std::string sub_feature_kind;
  std::vector<FeaturePropertyAbi> properties;
  friend bool operator==(const SubFeaturePropertiesAbi&, const SubFeaturePropertiesAbi&) = default;
};

/// An attribute to create. A `Constrained` one needs its constrained data when it is added to an
/// existing feature class; decoding does not relate the two fields.
struct NewFeatureAttributeAbi {
  std::string name;
  AttributeDataTypeAbi dtype = AttributeDataTypeAbi::Int;
  std::optional<NewConstrainedAttributeDataAbi> constrained_data;
  std::optional<std::string> sub_feature_kind;
  friend bool operator==(const NewFeatureAttributeAbi&, const NewFeatureAttributeAbi&) = default;
};

/// A property to create.
struct NewFeaturePropertyAbi {
  std::string name;
  PropertyDataTypeAbi dtype = PropertyDataTypeAbi::Int;
  std::uint64_t dimension = 0;
  FeaturePropertyKindAbi kind = FeaturePropertyKindAbi::Vertex;
  std::optional<std::string> sub_feature_kind;
  friend bool operator==(const NewFeaturePropertyAbi&, const NewFeaturePropertyAbi&) = default;
};

// ---- feature classes -----------------------------------------------------------------------

/// A feature class without its attributes and properties.
struct SimpleFeatureClassDescriptionAbi {
  std::int64_t id = 0;
  std::string name;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  UserAbi owner;
  SrsAbi srs;
  std::int32_t coordinatesystem = 0;
  std::vector<FeatureClassTagAbi> tags;
  bool is_protected = false;
  std::vector<SubFeatureDefinitionAbi> subfeatures;
  friend bool operator==(const SimpleFeatureClassDescriptionAbi&,
                         const SimpleFeatureClassDescriptionAbi&) = default;
};

/// The full description of a feature class.
struct FeatureClassDescriptionAbi {
  std::int64_t id = 0;
  std::string name;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  UserAbi owner;
  SrsAbi srs;
  std::int32_t coordinatesystem = 0;
  std::vector<FeatureAttributeAbi> object_attributes;
  std::vector<FeaturePropertyAbi> simplex_properties;
  std::vector<FeatureClassTagAbi> tags;
  bool is_protected = false;
  std::vector<SubFeatureAttributesAbi> sub_feature_attributes;
  std::vector<SubFeatureDefinitionAbi> sub_feature_kinds;
  std::vector<SubFeaturePropertiesAbi> sub_feature_properties;
  friend bool operator==(const FeatureClassDescriptionAbi&, const FeatureClassDescriptionAbi&) = default;
};

// ---- aliases -------------------------------------------------------------------------------

/// The attribute aliases of one sub-feature kind.
struct SubfeatureAttributeAliasesAbi {
  std::string subfeature_kind;
  std::vector<AttributeAliasAbi> aliases;
  friend bool operator==(const SubfeatureAttributeAliasesAbi&,
                         const SubfeatureAttributeAliasesAbi&) = default;
};

/// All attribute aliases of a feature class: its own, then those per sub-feature kind.
struct AttributeAliasesAbi {
  std::vector<AttributeAliasAbi> aliases;
  std::vector<SubfeatureAttributeAliasesAbi> subfeature_aliases;
  friend bool operator==(const AttributeAliasesAbi&, const AttributeAliasesAbi&) = default;
};

/// A feature class with its aliases and feature count: one item of the full model.
struct FeatureClassDataAbi {
  FeatureClassDescriptionAbi feature_class_description;
  std::vector<AttributeAliasAbi> attribute_aliases;
  std::vector<PropertyAliasAbi> property_aliases;
  std::uint64_t feature_count = 0;
  std::vector<SubfeatureAttributeAliasesAbi> subfeature_attribute_aliases;
  friend bool operator==(const FeatureClassDataAbi&, const FeatureClassDataAbi&) = default;
};

// ---- features ------------------------------------------------------------------------------

struct AdditionalMetadataAbi {
  std::int64_t feature_id = 0;
  bool is_up_to_date = false;
  std::uint64_t vertex_count = 0;
  friend bool operator==(const AdditionalMetadataAbi&, const AdditionalMetadataAbi&) = default;
};

struct TextureMetadataAbi {
  std::uint64_t stored_file_size = 0;
  std::string original_file_name;
  friend bool operator==(const TextureMetadataAbi&, const TextureMetadataAbi&) = default;
};

/// One feature (a stored geometry).
struct FeatureDescriptionAbi {
  std::int64_t id = 0;
  std::string name;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  std::int64_t feature_class_id = 0;
  BoundingBox bbox;
  FeatureLockStateAbi lock_state = FeatureLockStateAbi::State0;
  bool feature_is_linked = false;
  std::optional<AdditionalMetadataAbi> additional_metadata;
  std::optional<TextureMetadataAbi> texture_metadata;
  friend bool operator==(const FeatureDescriptionAbi&, const FeatureDescriptionAbi&) = default;
};

/// One lock on a feature; `created_at` as the text of the lock's creation time.
struct LockInfoAbi {
  std::string lock;
  std::string owner;
  std::string created_at;
  FeatureLockStateAbi lock_state = FeatureLockStateAbi::State0;
  friend bool operator==(const LockInfoAbi&, const LockInfoAbi&) = default;
};

/// One attribute value of a feature with its attribute's description.
struct FeatureAttributeValueAbi {
  FeatureAttributeAbi description;
  kyr_geometry::ObjectAttributeValue value;
  std::vector<kyr_geometry::ObjectAttributeValue> constraint_values;
  friend bool operator==(const FeatureAttributeValueAbi&, const FeatureAttributeValueAbi&) = default;
};

/// A feature with its attribute values, its locks and whether it has a hull.
struct FeatureWithSubgeometriesAbi {
  FeatureDescriptionAbi feature_description;
  std::vector<FeatureAttributeValueAbi> feature_attribute_values;
  std::vector<LockInfoAbi> lock;
  bool has_hull = false;
  friend bool operator==(const FeatureWithSubgeometriesAbi&,
                         const FeatureWithSubgeometriesAbi&) = default;
};

/// Appends one lock record: lock, owner and creation time as texts, then the lock state's u32
/// index. Every lock the exported interface returns, in lists and inside feature records, is
/// written by it.
void encode_lock_info(kyr_helper::codec::Writer& w, const LockInfoAbi& lock);

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::UserAbi, id, name, access_level);
KYR_CODEC_RECORD(kyr3_api::SrsAbi, id, name, proj4_param, code_type, code);
KYR_CODEC_RECORD(kyr3_api::ConstrainedColumnAbi, id, column_name, is_nullable, datatype, info);
KYR_CODEC_RECORD(kyr3_api::ConstrainedDataAbi, columns, table);
KYR_CODEC_RECORD(kyr3_api::FeatureAttributeAbi, id, name, dtype, constrained_data);
KYR_CODEC_RECORD(kyr3_api::FeaturePropertyAbi, id, name, dtype, dimension, kind);
KYR_CODEC_RECORD(kyr3_api::SubFeatureAttributesAbi, sub_feature_kind, attributes);
KYR_CODEC_RECORD(kyr3_api::SubFeaturePropertiesAbi, sub_feature_kind, properties);
KYR_CODEC_RECORD(kyr3_api::NewFeatureAttributeAbi, name, dtype, constrained_data, sub_feature_kind);
KYR_CODEC_RECORD(kyr3_api::NewFeaturePropertyAbi, name, dtype, dimension, kind, sub_feature_kind);
KYR_CODEC_RECORD(kyr3_api::SimpleFeatureClassDescriptionAbi, id, name, feature_type, owner, srs,
                 coordinatesystem, tags, is_protected, subfeatures);
KYR_CODEC_RECORD(kyr3_api::FeatureClassDescriptionAbi, id, name, feature_type, owner, srs,
                 coordinatesystem, object_attributes, simplex_properties, tags, is_protected,
                 sub_feature_attributes, sub_feature_kinds, sub_feature_properties);
KYR_CODEC_RECORD(kyr3_api::SubfeatureAttributeAliasesAbi, subfeature_kind, aliases);
KYR_CODEC_RECORD(kyr3_api::AttributeAliasesAbi, aliases, subfeature_aliases);
KYR_CODEC_RECORD(kyr3_api::FeatureClassDataAbi, feature_class_description, attribute_aliases,
                 property_aliases, feature_count, subfeature_attribute_aliases);
KYR_CODEC_RECORD(kyr3_api::AdditionalMetadataAbi, feature_id, is_up_to_date, vertex_count);
KYR_CODEC_RECORD(kyr3_api::TextureMetadataAbi, stored_file_size, original_file_name);
KYR_CODEC_RECORD(kyr3_api::FeatureDescriptionAbi, id, name, feature_type, feature_class_id, bbox,
                 lock_state, feature_is_linked, additional_metadata, texture_metadata);
KYR_CODEC_RECORD(kyr3_api::LockInfoAbi, lock, owner, created_at, lock_state);
KYR3_NAMED_ENCODER(kyr3_api::LockInfoAbi, kyr3_api::encode_lock_info);
KYR_CODEC_RECORD(kyr3_api::FeatureAttributeValueAbi, description, value, constraint_values);
KYR_CODEC_RECORD(kyr3_api::FeatureWithSubgeometriesAbi, feature_description,
                 feature_attribute_values, lock, has_hull);
