#pragma once
// Result records of the stable services that no other family returns: listed feature classes
// with their feature counts, data tables, the model tree's linked elements and features and its
// property values, a feature's attribute values, and the SFS download's parts.
//
// Every record travels as its fields in declared order (kyr_helper/codec.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr3_api/element_records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/named_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// One listed feature class and the number of its features.
struct SimpleFeatureClassDescriptionWithFeatureCountAbi {
  SimpleFeatureClassDescriptionAbi feature_class_description;
  std::int64_t feature_count = 0;
  friend bool operator==(const SimpleFeatureClassDescriptionWithFeatureCountAbi&,
                         const SimpleFeatureClassDescriptionWithFeatureCountAbi&) = default;
};

// ---- data tables ---------------------------------------------------------------------------

/// Cells read from a table: one flat list in the server's order, not grouped into rows.
struct DataTableAbi {
  DataTableDescriptionAbi table;
  DataTableColumnAbi primary_key_column;
  std::vector<DataTableColumnAbi> columns;
  std::vector<DataTableValueAbi> values;
  std::uint64_t row_count = 0;
  friend bool operator==(const DataTableAbi&, const DataTableAbi&) = default;
};

// ---- model tree ----------------------------------------------------------------------------

/// An element with the link that places it and the number of children of that link.
struct LinkedElementAbi {
  DivaElementAbi element;
  NodeLinkAbi node_link;
  std::int64_t child_count = 0;
  friend bool operator==(const LinkedElementAbi&, const LinkedElementAbi&) = default;
};

/// A feature placed in the tree.
struct LinkedFeatureInfoAbi {
  SimpleFeatureClassDescriptionAbi simple_feature_class_description;
  FeatureDescriptionAbi feature_description;
  NodeLinkAbi node_link;
  friend bool operator==(const LinkedFeatureInfoAbi&, const LinkedFeatureInfoAbi&) = default;
};

/// The children of a node link: elements first, then features.
struct ChildElementInfosAbi {
  std::vector<LinkedElementAbi> element_children;
  std::vector<LinkedFeatureInfoAbi> feature_children;
  friend bool operator==(const ChildElementInfosAbi&, const ChildElementInfosAbi&) = default;
};

/// One listed element and the number of its parents.
struct ElementWithParentCountAbi {
  DivaElementAbi element;
  std::int64_t parent_count = 0;
  friend bool operator==(const ElementWithParentCountAbi&, const ElementWithParentCountAbi&) = default;
};

/// The data type of a tree property (wire numbers 0 to 4; Unknown for any other number).
enum class DivaPropertyTypeAbi : std::uint8_t { BOOL, INT, DOUBLE, TEXT, CONSTRAINED, UNKNOWN };

struct DivaValueNotSet {
  friend bool operator==(DivaValueNotSet, DivaValueNotSet) = default;
};
/// 0 Int, 1 Double, 2 Bool, 3 String, 4 NotSet.
using DivaAttributeValueAbi = std::variant<std::int64_t, double, bool, std::string, DivaValueNotSet>;
static_assert(std::is_same_v<std::variant_alternative_t<4, DivaAttributeValueAbi>, DivaValueNotSet>);

struct DivaPropertyDescAbi {
  std::int64_t id = 0;
  std::string name;
  DivaPropertyTypeAbi dtype = DivaPropertyTypeAbi::BOOL;
  std::int32_t owner_id = 0;
  std::optional<ConstrainedDataAbi> constrained_data;
  friend bool operator==(const DivaPropertyDescAbi&, const DivaPropertyDescAbi&) = default;
};

/// One property value of one linked element.
struct DivaPropertyValueAbi {
  LinkedElementAbi element_link;
  DivaPropertyDescAbi property;
  DivaAttributeValueAbi value;
  std::vector<ObjectAttributeValue> constrained_values;
  friend bool operator==(const DivaPropertyValueAbi&, const DivaPropertyValueAbi&) = default;
};

// ---- feature values and SFS downloads ------------------------------------------------------

/// A feature's attribute values in the server's order, and the feature's name.
struct FeatureAttributeValuesAbi {
  std::vector<FeatureAttributeValueAbi> feature_attribute_values;
  std::string feature_name;
  friend bool operator==(const FeatureAttributeValuesAbi&, const FeatureAttributeValuesAbi&) = default;
};

/// One sub-feature of a downloaded feature.
struct SubFeatureOutInformationAbi {
  std::vector<FeatureAttributeValueAbi> attribute_values;
  std::string subfeature_kind;
  std::optional<AttachedImageMetadata> image_metadata;
  friend bool operator==(const SubFeatureOutInformationAbi&, const SubFeatureOutInformationAbi&) = default;
};

/// A downloaded feature: per part its SFS geometry text, property text and attached image.
struct DownloadSfsResultAbi {
  std::vector<ByteList> geometry;
  std::vector<ByteList> property_values;
  /// Exactly as many entries as `geometry`.
  std::vector<std::optional<ByteList>> attached_image_data;
  std::optional<std::string> lock;
  std::vector<FeatureAttributeValueAbi> attribute_values;
  std::vector<SubFeatureOutInformationAbi> subfeature_information;
  friend bool operator==(const DownloadSfsResultAbi&, const DownloadSfsResultAbi&) = default;
};

/// Reads one tree property value: its u32 kind (below 5), then an i64, an f64, a boolean byte, a
/// text or nothing, consuming exactly the bytes of that value. Inline: the GUI's client library
/// decodes these values from the core's results with the core's headers only.
inline kyr_helper::codec::Decoded<DivaAttributeValueAbi> decode_diva_attribute_value(kyr_helper::codec::Reader& r) {
  return decode_variant_value<DivaAttributeValueAbi>(r);
}

} // namespace kyr3_api

KYR3_NAMED_VARIANT_DECODER(kyr3_api::DivaAttributeValueAbi, kyr3_api::decode_diva_attribute_value);

KYR_CODEC_RECORD(kyr3_api::SimpleFeatureClassDescriptionWithFeatureCountAbi, feature_class_description,
                 feature_count);
KYR_CODEC_RECORD(kyr3_api::DataTableAbi, table, primary_key_column, columns, values, row_count);
KYR_CODEC_RECORD(kyr3_api::LinkedElementAbi, element, node_link, child_count);
KYR_CODEC_RECORD(kyr3_api::LinkedFeatureInfoAbi, simple_feature_class_description, feature_description,
                 node_link);
KYR_CODEC_RECORD(kyr3_api::ChildElementInfosAbi, element_children, feature_children);
KYR_CODEC_RECORD(kyr3_api::ElementWithParentCountAbi, element, parent_count);
KYR_CODEC_ENUM(kyr3_api::DivaPropertyTypeAbi, 6);
KYR_CODEC_RECORD(kyr3_api::DivaPropertyDescAbi, id, name, dtype, owner_id, constrained_data);
KYR_CODEC_RECORD(kyr3_api::DivaPropertyValueAbi, element_link, property, value, constrained_values);
KYR_CODEC_RECORD(kyr3_api::FeatureAttributeValuesAbi, feature_attribute_values, feature_name);
KYR_CODEC_RECORD(kyr3_api::SubFeatureOutInformationAbi, attribute_values, subfeature_kind, image_metadata);
KYR_CODEC_RECORD(kyr3_api::DownloadSfsResultAbi, geometry, property_values, attached_image_data, lock,
                 attribute_values, subfeature_information);
