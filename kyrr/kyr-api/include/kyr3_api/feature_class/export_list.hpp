#pragma once
// The exported feature class operations, once: per operation its arity, its name (the export is
// "zelo_" + name) and its arguments as (name, decoded type) pairs in parameter order. The export
// bodies (ffi.cpp) and the extern "C" functions of kyr3_api are both generated from these lists;
// exports.list holds the same names. The operations of the first list run in the span of their
// name (target "kyr3_api::feature_class_api"); creating a feature class and the SRS change without
// transformations (the second list) run without a span.

#define KYR3_FEATURE_CLASS_EXPORTS(E0, E1, E2, E3, E4)                                           \
  E4(create_feature_class_snapshot2, name, std::string, second_text, std::string, owner_id,      \
     std::int32_t, feature_class_id, std::int64_t)                                              \
  E1(delete_feature_class2, feature_class_id, std::int64_t)                                     \
  E1(protect_feature_class2, feature_class_id, std::int64_t)                                    \
  E1(deprotect_feature_class2, feature_class_id, std::int64_t)                                  \
  E3(chown_feature_class2, feature_class_id, std::int64_t, owner_id, std::int32_t, new_name,     \
     std::string)                                                                               \
  E0(reset_full_model2)                                                                         \
  E1(setup_feature_class_widget2, feature_class_id, std::int64_t)                               \
  E2(rename_feature_class2, feature_class_id, std::int64_t, new_name, std::string)              \
  E2(change_feature_class_tag2, feature_class_id, std::int64_t, tags,                           \
     std::vector<FeatureClassTagAbi>)                                                           \
  E2(change_feature_class_srs2, feature_class_id, std::int64_t, srs_id, std::int32_t)           \
  E2(add_feature_attribute2, feature_class_id, std::int64_t, attribute, NewFeatureAttributeAbi) \
  E2(update_constraint_feature_attribute2, attribute, FeatureAttributeIdentifierAbi,            \
     new_constrained_data, std::optional<NewConstrainedAttributeDataAbi>)                       \
  E2(rename_feature_attribute2, attribute, FeatureAttributeIdentifierAbi, new_name, std::string) \
  E1(delete_feature_attribute2, attribute, FeatureAttributeIdentifierAbi)                       \
  E3(resolve_feature_attribute_by_name2, first_name, std::string, second_name, std::string,      \
     third_name, std::string)                                                                   \
  E2(add_feature_property2, feature_class_id, std::int64_t, property, NewFeaturePropertyAbi)    \
  E2(rename_feature_property2, property, FeaturePropertyIdentifierAbi, new_name, std::string)   \
  E1(delete_feature_property2, property, FeaturePropertyIdentifierAbi)                          \
  E4(create_update_feature_attribute_alias2, attribute, FeatureAttributeIdentifierAbi, alias,    \
     std::string, web_access_level, WebAccessLevelAbi, is_constrained, bool)                    \
  E2(get_feature_attribute_alias2, attribute, FeatureAttributeIdentifierAbi, is_constrained, bool) \
  E2(drop_feature_attribute_alias2, attribute, FeatureAttributeIdentifierAbi, is_constrained,    \
     bool)                                                                                      \
  E1(list_feature_attribute_aliases2, feature_class_id, std::int64_t)                           \
  E3(create_update_feature_property_alias2, property, FeaturePropertyIdentifierAbi, alias,       \
     std::string, web_access_level, WebAccessLevelAbi)                                          \
  E1(get_feature_property_alias2, property, FeaturePropertyIdentifierAbi)                       \
  E1(drop_feature_property_alias2, property, FeaturePropertyIdentifierAbi)                      \
  E1(list_feature_property_aliases2, feature_class_id, std::int64_t)

#define KYR3_FEATURE_CLASS_UNSPANNED_EXPORTS(E2, E9)                                             \
  E2(change_feature_class_srs_without_transformations, feature_class_id, std::int64_t, srs_id,  \
     std::int32_t)                                                                              \
  E9(create_feature_class2, name, std::string, owner_id, std::int32_t, srs_id, std::int32_t,     \
     feature_type, FeatureTypeAbi, attributes, std::vector<NewFeatureAttributeAbi>, properties,  \
     std::vector<NewFeaturePropertyAbi>, coordinatesystem, std::int32_t, tags,                  \
     std::vector<FeatureClassTagAbi>, subfeatures, std::vector<SubFeatureDefinitionAbi>)
