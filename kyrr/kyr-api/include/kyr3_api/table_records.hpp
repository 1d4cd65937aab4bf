#pragma once
// Argument and result records of data tables, constrained attributes, model-management
// elements, feature class definitions, attribute values, sub-feature information, commits,
// aliases and constrained value maps.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/named_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr3_api {

using kyr_geometry::ObjectAttributeValue;

// ---- data tables ---------------------------------------------------------------------------

struct DataTableDescriptionAbi {
  std::string table_name;
  std::string schema_name;
  friend bool operator==(const DataTableDescriptionAbi&, const DataTableDescriptionAbi&) = default;
};
struct DataTableColumnAbi {
  std::string column_name;
  DbPropertyDataTypeAbi column_type = DbPropertyDataTypeAbi::Int;
  friend bool operator==(const DataTableColumnAbi&, const DataTableColumnAbi&) = default;
};
/// A cell without a value.
struct DataTableNull {
  friend bool operator==(DataTableNull, DataTableNull) = default;
};
/// 0 String, 1 Int, 2 Float64, 3 Float32, 4 Bool, 5 null.
using DataTableValueAbi =
    std::variant<std::string, std::int64_t, double, float, bool, DataTableNull>;
struct DataTableColumnValueAbi {
  DataTableColumnAbi column;
  DataTableValueAbi value;
  friend bool operator==(const DataTableColumnValueAbi&, const DataTableColumnValueAbi&) = default;
};

// ---- constrained attributes ----------------------------------------------------------------

struct TableDescriptionAbi {
  std::string table_name;
  std::string schema_name;
  std::int32_t database_id = 0;
  std::string key_column_name;
  AttributeDataTypeAbi key_datatype = AttributeDataTypeAbi::Int;
  friend bool operator==(const TableDescriptionAbi&, const TableDescriptionAbi&) = default;
};
struct NewConstrainedColumnAbi {
  std::string name;
  AdditionalConstrainedInfoAbi info = AdditionalConstrainedInfoAbi::NoInfo;
  friend bool operator==(const NewConstrainedColumnAbi&, const NewConstrainedColumnAbi&) = default;
};
struct NewConstrainedAttributeDataAbi {
  TableDescriptionAbi table;
  std::vector<NewConstrainedColumnAbi> columns;
  friend bool operator==(const NewConstrainedAttributeDataAbi&,
                         const NewConstrainedAttributeDataAbi&) = default;
};

// ---- model management ----------------------------------------------------------------------

struct NewElementAbi {
  std::string label;
  std::int32_t owner_id = 0;
  friend bool operator==(const NewElementAbi&, const NewElementAbi&) = default;
};
struct OgcFilterArguments {
  std::int64_t node_link_id = 0;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> max_depth;
  std::vector<TargetTypeAbi> element_types;
  std::optional<std::pair<BoundingBox, RequestSrsAbi>> bbox;
  friend bool operator==(const OgcFilterArguments&, const OgcFilterArguments&) = default;
};

// ---- feature class definitions and values --------------------------------------------------

struct SubFeatureDefinitionAbi {
  std::string name;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  bool is_required = false;
  bool is_position_line = false;
  bool allow_image = false;
  friend bool operator==(const SubFeatureDefinitionAbi&, const SubFeatureDefinitionAbi&) = default;
};

/// An attribute or property of a feature class named by its id.
struct FeatureItemIdAbi {
  std::int64_t id = 0;
  friend bool operator==(const FeatureItemIdAbi&, const FeatureItemIdAbi&) = default;
};
struct AttributeNameAndId {
  std::string feature_attribute_name;
  std::int64_t feature_class_id = 0;
  std::optional<std::string> subfeature_kind;
  friend bool operator==(const AttributeNameAndId&, const AttributeNameAndId&) = default;
};
struct PropertyNameAndId {
  std::string feature_property_name;
  std::int64_t feature_class_id = 0;
  friend bool operator==(const PropertyNameAndId&, const PropertyNameAndId&) = default;
};
/// 0 by id, 1 by name within a feature class.
using FeatureAttributeIdentifierAbi = std::variant<FeatureItemIdAbi, AttributeNameAndId>;
using FeaturePropertyIdentifierAbi = std::variant<FeatureItemIdAbi, PropertyNameAndId>;

struct FeatureAttributeInAbi {
  std::int64_t attribute_id = 0;
  ObjectAttributeValue value;
  friend bool operator==(const FeatureAttributeInAbi&, const FeatureAttributeInAbi&) = default;
};
KYR_DEBUG_RECORD(FeatureAttributeInAbi, "FeatureAttributeInAbi", attribute_id, value)
struct ImageCoordinates {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ImageCoordinates&, const ImageCoordinates&) = default;
};
struct AttachedImageMetadata {
  std::optional<ImageCoordinates> begin_image_coords;
  std::optional<ImageCoordinates> end_image_coords;
  double depth_extension = 0;
  std::string original_filename;
  friend bool operator==(const AttachedImageMetadata&, const AttachedImageMetadata&) = default;
};
struct SubFeatureInInformation {
  std::vector<FeatureAttributeInAbi> attribute_values;
  std::string subfeature_kind;
  std::optional<AttachedImageMetadata> image_metadata;
  friend bool operator==(const SubFeatureInInformation&, const SubFeatureInInformation&) = default;
};

// ---- aliases -------------------------------------------------------------------------------

struct AttributeAliasAbi {
  std::int64_t id = 0;
  std::string alias;
  WebAccessLevelAbi web_access_level = WebAccessLevelAbi::Public;
  bool is_constrained = false;
  friend bool operator==(const AttributeAliasAbi&, const AttributeAliasAbi&) = default;
};
struct PropertyAliasAbi {
  std::int64_t id = 0;
  std::string alias;
  WebAccessLevelAbi web_access_level = WebAccessLevelAbi::Public;
  friend bool operator==(const PropertyAliasAbi&, const PropertyAliasAbi&) = default;
};

// ---- commits -------------------------------------------------------------------------------

struct CommitAbi {
  std::int64_t id = 0;
  std::string commit_message;
  std::string created_at;
  std::optional<std::int32_t> user_id;
  friend bool operator==(const CommitAbi&, const CommitAbi&) = default;
};

// ---- constrained value maps ----------------------------------------------------------------

struct ConstrainedKeyNotSet {
  friend bool operator==(ConstrainedKeyNotSet, ConstrainedKeyNotSet) = default;
};
/// 0 Int, 1 Float, 2 String, 3 Bool, 4 NotSet (the wire oneof numbers bool 3 and string 4).
using ConstrainedKey =
    std::variant<std::int64_t, double, std::string, bool, ConstrainedKeyNotSet>;
struct ConstraintFieldValueAbi {
  std::int64_t field_id = 0;
  ObjectAttributeValue value;
  friend bool operator==(const ConstraintFieldValueAbi&, const ConstraintFieldValueAbi&) = default;
};
using ConstrainedValueEntry = std::pair<ConstrainedKey, std::vector<ConstraintFieldValueAbi>>;
enum class ConstrainedValueMapMode : std::uint8_t { Mode0, Mode1 };

/// Reads the mode argument (4 bytes; further bytes ignored).
kyr_helper::codec::Decoded<ConstrainedValueMapMode>
decode_constrained_value_map_mode(const void* data, std::size_t size);
void encode_constrained_key(kyr_helper::codec::Writer& w, const ConstrainedKey& key);

/// Reads the box-with-SRS member of the OGC filter arguments: a box (four points), then its SRS;
/// the first failure is the result.
kyr_helper::codec::DecodeStatus bbox_with_srs_deserialize(kyr_helper::codec::Reader& r, BoundingBox& box,
                                                          RequestSrsAbi& srs);
/// Appends a commit record: id, message, creation time, user id, in this order. Every commit the
/// exported interface returns, alone or in a list, is written by it.
void encode_commit(kyr_helper::codec::Writer& w, const CommitAbi& commit);
/// Reads one attribute value argument: 8 bytes of attribute id, then the value.
kyr_helper::codec::Decoded<FeatureAttributeInAbi> decode_feature_attribute_in(kyr_helper::codec::Reader& r);

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::DataTableDescriptionAbi, table_name, schema_name);
KYR_CODEC_RECORD(kyr3_api::DataTableColumnAbi, column_name, column_type);
KYR_CODEC_RECORD(kyr3_api::DataTableColumnValueAbi, column, value);
KYR_CODEC_RECORD(kyr3_api::TableDescriptionAbi, table_name, schema_name, database_id,
                 key_column_name, key_datatype);
KYR_CODEC_RECORD(kyr3_api::NewConstrainedColumnAbi, name, info);
KYR_CODEC_RECORD(kyr3_api::NewConstrainedAttributeDataAbi, table, columns);
KYR_CODEC_RECORD(kyr3_api::NewElementAbi, label, owner_id);
KYR_CODEC_RECORD(kyr3_api::OgcFilterArguments, node_link_id, limit, offset, max_depth,
                 element_types, bbox);
template <>
struct kyr_helper::codec::Codec<std::pair<kyr3_api::BoundingBox, kyr3_api::RequestSrsAbi>> {
  static void encode(Writer& w, const std::pair<kyr3_api::BoundingBox, kyr3_api::RequestSrsAbi>& v) {
    kyr_helper::codec::encode(w, v.first);
    kyr_helper::codec::encode(w, v.second);
  }
  static DecodeStatus decode(Reader& r, std::pair<kyr3_api::BoundingBox, kyr3_api::RequestSrsAbi>& out) {
    return kyr3_api::bbox_with_srs_deserialize(r, out.first, out.second);
  }
};
KYR_CODEC_RECORD(kyr3_api::SubFeatureDefinitionAbi, name, feature_type, is_required,
                 is_position_line, allow_image);
KYR_CODEC_RECORD(kyr3_api::FeatureItemIdAbi, id);
KYR_CODEC_RECORD(kyr3_api::AttributeNameAndId, feature_attribute_name, feature_class_id,
                 subfeature_kind);
KYR_CODEC_RECORD(kyr3_api::PropertyNameAndId, feature_property_name, feature_class_id);
KYR_CODEC_RECORD(kyr3_api::FeatureAttributeInAbi, attribute_id, value);
KYR3_NAMED_DECODER(kyr3_api::FeatureAttributeInAbi, kyr3_api::decode_feature_attribute_in);
KYR_CODEC_RECORD(kyr3_api::ImageCoordinates, x, y);
KYR_CODEC_RECORD(kyr3_api::AttachedImageMetadata, begin_image_coords, end_image_coords,
                 depth_extension, original_filename);
KYR_CODEC_RECORD(kyr3_api::SubFeatureInInformation, attribute_values, subfeature_kind,
                 image_metadata);
KYR_CODEC_RECORD(kyr3_api::AttributeAliasAbi, id, alias, web_access_level, is_constrained);
KYR_CODEC_RECORD(kyr3_api::PropertyAliasAbi, id, alias, web_access_level);
KYR_CODEC_RECORD(kyr3_api::CommitAbi, id, commit_message, created_at, user_id);
KYR3_NAMED_ENCODER(kyr3_api::CommitAbi, kyr3_api::encode_commit);
KYR_CODEC_RECORD(kyr3_api::ConstraintFieldValueAbi, field_id, value);
KYR_CODEC_ENUM(kyr3_api::ConstrainedValueMapMode, 2);
