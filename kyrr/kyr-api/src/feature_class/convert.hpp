#pragma once
// Conversions between the feature class records and the messages of the feature class service.
// From the wire: ids, names and flags are taken over, enumerations translated by name (unknown
// numbers become `Unknown` with a warning), lists kept in message order; a missing mandatory
// sub-message aborts the operation (a panic naming the field). To the wire: `Unknown` anywhere
// aborts with "Sending a Unknown value is not supported" before anything is sent.
// Included by .cpp files only: it brings in generated message headers.

#include <vector>

#include <google/protobuf/repeated_field.h>

#include "kyr3_api/feature_class/records.hpp"
#include "kyr_common.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_helper/error.hpp"

namespace kyr3_api::feature_class {

// ---- from the wire -------------------------------------------------------------------------

UserAbi user_from_proto(::User&& user);
SrsAbi srs_from_proto(::SrsDefinition&& srs);
/// The table is mandatory ("table field is set").
ConstrainedDataAbi constraint_data_from_proto(::ConstraintData&& data);
FeatureAttributeAbi feature_attribute_from_proto(::FeatureAttributeDescription&& attribute);
FeaturePropertyAbi feature_property_from_proto(::FeaturePropertyDescription&& property);
SubFeatureDefinitionAbi sub_feature_definition_from_proto(::SubFeatureDefinition&& definition);
/// Owner and SRS are mandatory ("owner field is set", "srs field is set").
FeatureClassDescriptionAbi feature_class_description_from_proto(::FeatureClassDescription&& d);
SimpleFeatureClassDescriptionAbi
simple_feature_class_description_from_proto(::SimpleFeatureClassDescription&& d);
/// One data table of the data-table service; the key type through the attribute type table.
TableDescriptionAbi table_description_from_proto(::TableDescription&& table);

/// A web access level outside 0 to 2 aborts with "Bad value".
AttributeAliasAbi attribute_alias_from_proto(::AliasComplete&& alias);
/// As above; the reply's constrained flag is dropped.
PropertyAliasAbi property_alias_from_proto(::AliasComplete&& alias);
AttributeAliasesAbi attribute_aliases_from_proto(::ListAliasesResponse&& reply);
/// The feature class's own property aliases; the per-sub-feature lists are not looked at.
std::vector<PropertyAliasAbi>
property_aliases_from_proto(google::protobuf::RepeatedPtrField<::AliasComplete>&& aliases);
/// The description is mandatory ("feature_class_description field is set").
FeatureClassDataAbi feature_class_data_from_proto(::FeatureClassData&& data);

/// The box with its four vectors is mandatory ("bbox field is set", "`o` is set", ...).
FeatureDescriptionAbi feature_description_from_proto(::FeatureDescription&& d);
LockInfoAbi lock_info_from_proto(::LockInfo&& lock);
/// The description is mandatory ("description field is set"); a missing value is NotSet with a
/// warning; a time value that is no date-time fails.
kyr_helper::Result<FeatureAttributeValueAbi> feature_attribute_value_from_proto(::FeatureAttributeValue&& v);
/// The feature description is mandatory ("feature_description field is set").
kyr_helper::Result<FeatureWithSubgeometriesAbi>
feature_with_subgeometries_from_proto(::FeatureWithAttributes&& item);

// ---- to the wire ---------------------------------------------------------------------------

/// The tags' wire numbers in order, duplicates kept.
google::protobuf::RepeatedField<int> feature_class_tags_to_proto(const std::vector<FeatureClassTagAbi>& tags);
::NewConstrainedData new_constrained_data_to_proto(const NewConstrainedAttributeDataAbi& data);
/// Refuses a `Constrained` attribute without constrained data (an error, not a panic).
kyr_helper::Result<::NewFeatureAttribute> new_feature_attribute_to_proto(const NewFeatureAttributeAbi& a);
/// For a new feature class: a `Constrained` attribute without data goes out as it is.
std::vector<::NewFeatureAttribute> new_feature_attributes_to_proto(std::vector<NewFeatureAttributeAbi>&& list);
/// The data type is checked before the kind.
::NewFeatureProperty new_feature_property_to_proto(NewFeaturePropertyAbi&& p);
std::vector<::NewFeatureProperty> new_feature_properties_to_proto(std::vector<NewFeaturePropertyAbi>&& list);
std::vector<::SubFeatureDefinition>
sub_feature_definitions_to_proto(std::vector<SubFeatureDefinitionAbi>&& list);

/// The form the caller chose, unchanged: the id (written also when 0) or the name with its
/// feature class (and, for attributes, the sub-feature kind when present, even when empty).
::FeatureAttributeIdentifier attribute_identifier_to_proto(FeatureAttributeIdentifierAbi&& id);
::FeaturePropertyIdentifier property_identifier_to_proto(FeaturePropertyIdentifierAbi&& id);

} // namespace kyr3_api::feature_class
