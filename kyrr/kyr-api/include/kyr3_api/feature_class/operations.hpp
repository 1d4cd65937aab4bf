#pragma once
// The operations of the feature class service on a full client: each makes one call of
// KyrFeatureClassApi (unary, or server-streaming for the two listings) through the handle's
// per-request layer and converts the reply. Values that cannot be sent abort before anything is
// sent; a reply that lacks a part it must have aborts the operation (kyr_helper::Panic); every
// failure of the call is the error report that holds its gRPC status.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::feature_class {

using kyr_helper::Result;
using kyr_helper::Status;

// Whole feature classes.
Status delete_feature_class2(KyrClient& client, std::int64_t feature_class_id);
Status protect_feature_class2(KyrClient& client, std::int64_t feature_class_id);
Status deprotect_feature_class2(KyrClient& client, std::int64_t feature_class_id);
/// The name the server reports, which need not be the one asked for.
Result<std::string> rename_feature_class2(KyrClient& client, std::int64_t feature_class_id,
                                          std::string new_name);
Status chown_feature_class2(KyrClient& client, std::int64_t feature_class_id, std::int32_t owner_id,
                            std::string new_name);
Status change_feature_class_tag2(KyrClient& client, std::int64_t feature_class_id,
                                 std::vector<FeatureClassTagAbi> tags);
Status change_feature_class_srs2(KyrClient& client, std::int64_t feature_class_id, std::int32_t srs_id);
/// The same request on the method that leaves the stored geometry untransformed.
Status change_feature_class_srs_without_transformations(KyrClient& client, std::int64_t feature_class_id,
                                                        std::int32_t srs_id);
Result<std::vector<FeatureWithSubgeometriesAbi>> setup_feature_class_widget2(KyrClient& client,
                                                                             std::int64_t feature_class_id);
Result<std::vector<FeatureClassDataAbi>> reset_full_model2(KyrClient& client);
/// Snapshot: the source class id is always sent; the reply must hold the new class.
Result<FeatureClassDescriptionAbi> create_feature_class_snapshot2(KyrClient& client, std::string name,
                                                                  std::string second_text,
                                                                  std::int32_t owner_id,
                                                                  std::int64_t feature_class_id);
/// Every value is converted before the call; a constrained attribute without data goes out as
/// it is.
Result<FeatureClassDescriptionAbi> create_feature_class2(
    KyrClient& client, std::string name, std::int32_t owner_id, std::int32_t srs_id,
    FeatureTypeAbi feature_type, std::vector<NewFeatureAttributeAbi> attributes,
    std::vector<NewFeaturePropertyAbi> properties, std::int32_t coordinatesystem,
    std::vector<FeatureClassTagAbi> tags, std::vector<SubFeatureDefinitionAbi> subfeatures);

// Attributes and properties.
/// A `Constrained` attribute without constrained data is refused before anything is sent.
Result<FeatureAttributeAbi> add_feature_attribute2(KyrClient& client, std::int64_t feature_class_id,
                                                   NewFeatureAttributeAbi attribute);
Result<FeatureAttributeAbi> update_constraint_feature_attribute2(
    KyrClient& client, FeatureAttributeIdentifierAbi attribute,
    std::optional<NewConstrainedAttributeDataAbi> new_constrained_data);
Result<FeatureAttributeAbi> rename_feature_attribute2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                                      std::string new_name);
Status delete_feature_attribute2(KyrClient& client, FeatureAttributeIdentifierAbi attribute);
Result<FeatureAttributeAbi> resolve_feature_attribute_by_name2(KyrClient& client, std::string first_name,
                                                               std::string second_name,
                                                               std::string third_name);
Result<FeaturePropertyAbi> add_feature_property2(KyrClient& client, std::int64_t feature_class_id,
                                                 NewFeaturePropertyAbi property);
Result<FeaturePropertyAbi> rename_feature_property2(KyrClient& client, FeaturePropertyIdentifierAbi property,
                                                    std::string new_name);
Status delete_feature_property2(KyrClient& client, FeaturePropertyIdentifierAbi property);

// Aliases.
Result<AttributeAliasAbi> create_update_feature_attribute_alias2(KyrClient& client,
                                                                 FeatureAttributeIdentifierAbi attribute,
                                                                 std::string alias,
                                                                 WebAccessLevelAbi web_access_level,
                                                                 bool is_constrained);
Result<AttributeAliasAbi> get_feature_attribute_alias2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                                       bool is_constrained);
Status drop_feature_attribute_alias2(KyrClient& client, FeatureAttributeIdentifierAbi attribute,
                                     bool is_constrained);
Result<AttributeAliasesAbi> list_feature_attribute_aliases2(KyrClient& client, std::int64_t feature_class_id);
Result<PropertyAliasAbi> create_update_feature_property_alias2(KyrClient& client,
                                                               FeaturePropertyIdentifierAbi property,
                                                               std::string alias,
                                                               WebAccessLevelAbi web_access_level);
Result<PropertyAliasAbi> get_feature_property_alias2(KyrClient& client, FeaturePropertyIdentifierAbi property);
Status drop_feature_property_alias2(KyrClient& client, FeaturePropertyIdentifierAbi property);
Result<std::vector<PropertyAliasAbi>> list_feature_property_aliases2(KyrClient& client,
                                                                     std::int64_t feature_class_id);

} // namespace kyr3_api::feature_class
