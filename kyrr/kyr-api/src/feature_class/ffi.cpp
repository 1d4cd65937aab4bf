// The bodies of the exported feature class functions: each decodes its argument buffers in
// parameter order and runs its operation through the export frame. Creating a feature class and
// the SRS change without transformations run without a span; every other export runs in the
// span of its operation's name.

#include "kyr3_api/feature_class/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/feature_class/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::feature_class {

namespace {

constexpr std::string_view kTarget = "kyr3_api::feature_class_api";

// An export without a span: the same checks, decoding and envelope.
template <typename Op, typename... Ts>
std::size_t run_unspanned(KyrClient* handle, std::uint8_t** out, Op&& op, frame::Arg<Ts>... args) noexcept {
  return frame::run_with_unspanned(handle, out, std::forward<Op>(op), args...);
}

} // namespace

std::size_t ffi_create_feature_class_snapshot2(KyrClient* client, const std::uint8_t* name,
                                               std::size_t name_len, const std::uint8_t* second_text,
                                               std::size_t second_text_len, const std::uint8_t* owner_id,
                                               std::size_t owner_id_len, const std::uint8_t* feature_class_id,
                                               std::size_t feature_class_id_len,
                                               std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "create_feature_class_snapshot2",
                         &create_feature_class_snapshot2, frame::arg<std::string>(name, name_len),
                         frame::arg<std::string>(second_text, second_text_len),
                         frame::arg<std::int32_t>(owner_id, owner_id_len),
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_delete_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "delete_feature_class2", &delete_feature_class2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_protect_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                       std::size_t feature_class_id_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "protect_feature_class2", &protect_feature_class2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_deprotect_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                         std::size_t feature_class_id_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "deprotect_feature_class2", &deprotect_feature_class2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_chown_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                     std::size_t feature_class_id_len, const std::uint8_t* owner_id,
                                     std::size_t owner_id_len, const std::uint8_t* new_name,
                                     std::size_t new_name_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "chown_feature_class2", &chown_feature_class2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<std::int32_t>(owner_id, owner_id_len),
                         frame::arg<std::string>(new_name, new_name_len));
}

std::size_t ffi_reset_full_model2(KyrClient* client, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "reset_full_model2", &reset_full_model2);
}

std::size_t ffi_setup_feature_class_widget2(KyrClient* client, const std::uint8_t* feature_class_id,
                                            std::size_t feature_class_id_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "setup_feature_class_widget2", &setup_feature_class_widget2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_rename_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, const std::uint8_t* new_name,
                                      std::size_t new_name_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "rename_feature_class2", &rename_feature_class2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<std::string>(new_name, new_name_len));
}

std::size_t ffi_change_feature_class_tag2(KyrClient* client, const std::uint8_t* feature_class_id,
                                          std::size_t feature_class_id_len, const std::uint8_t* tags,
                                          std::size_t tags_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "change_feature_class_tag2", &change_feature_class_tag2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<std::vector<FeatureClassTagAbi>>(tags, tags_len));
}

std::size_t ffi_change_feature_class_srs2(KyrClient* client, const std::uint8_t* feature_class_id,
                                          std::size_t feature_class_id_len, const std::uint8_t* srs_id,
                                          std::size_t srs_id_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "change_feature_class_srs2", &change_feature_class_srs2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<std::int32_t>(srs_id, srs_id_len));
}

std::size_t ffi_change_feature_class_srs_without_transformations(
    KyrClient* client, const std::uint8_t* feature_class_id, std::size_t feature_class_id_len,
    const std::uint8_t* srs_id, std::size_t srs_id_len, std::uint8_t** out) noexcept {
  return run_unspanned(client, out, &change_feature_class_srs_without_transformations,
                       frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                       frame::arg<std::int32_t>(srs_id, srs_id_len));
}

std::size_t ffi_add_feature_attribute2(KyrClient* client, const std::uint8_t* feature_class_id,
                                       std::size_t feature_class_id_len, const std::uint8_t* attribute,
                                       std::size_t attribute_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "add_feature_attribute2", &add_feature_attribute2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<NewFeatureAttributeAbi>(attribute, attribute_len));
}

std::size_t ffi_update_constraint_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                                     std::size_t attribute_len,
                                                     const std::uint8_t* new_constrained_data,
                                                     std::size_t new_constrained_data_len,
                                                     std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "update_constraint_feature_attribute2",
                         &update_constraint_feature_attribute2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len),
                         frame::arg<std::optional<NewConstrainedAttributeDataAbi>>(new_constrained_data,
                                                                                   new_constrained_data_len));
}

std::size_t ffi_rename_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                          std::size_t attribute_len, const std::uint8_t* new_name,
                                          std::size_t new_name_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "rename_feature_attribute2", &rename_feature_attribute2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len),
                         frame::arg<std::string>(new_name, new_name_len));
}

std::size_t ffi_delete_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                          std::size_t attribute_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "delete_feature_attribute2", &delete_feature_attribute2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len));
}

std::size_t ffi_resolve_feature_attribute_by_name2(KyrClient* client, const std::uint8_t* first_name,
                                                   std::size_t first_name_len,
                                                   const std::uint8_t* second_name,
                                                   std::size_t second_name_len,
                                                   const std::uint8_t* third_name, std::size_t third_name_len,
                                                   std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "resolve_feature_attribute_by_name2",
                         &resolve_feature_attribute_by_name2,
                         frame::arg<std::string>(first_name, first_name_len),
                         frame::arg<std::string>(second_name, second_name_len),
                         frame::arg<std::string>(third_name, third_name_len));
}

std::size_t ffi_add_feature_property2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, const std::uint8_t* property,
                                      std::size_t property_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "add_feature_property2", &add_feature_property2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len),
                         frame::arg<NewFeaturePropertyAbi>(property, property_len));
}

std::size_t ffi_rename_feature_property2(KyrClient* client, const std::uint8_t* property,
                                         std::size_t property_len, const std::uint8_t* new_name,
                                         std::size_t new_name_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "rename_feature_property2", &rename_feature_property2,
                         frame::arg<FeaturePropertyIdentifierAbi>(property, property_len),
                         frame::arg<std::string>(new_name, new_name_len));
}

std::size_t ffi_delete_feature_property2(KyrClient* client, const std::uint8_t* property,
                                         std::size_t property_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "delete_feature_property2", &delete_feature_property2,
                         frame::arg<FeaturePropertyIdentifierAbi>(property, property_len));
}

std::size_t ffi_create_update_feature_attribute_alias2(
    KyrClient* client, const std::uint8_t* attribute, std::size_t attribute_len, const std::uint8_t* alias,
    std::size_t alias_len, const std::uint8_t* web_access_level, std::size_t web_access_level_len,
    const std::uint8_t* is_constrained, std::size_t is_constrained_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "create_update_feature_attribute_alias2",
                         &create_update_feature_attribute_alias2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len),
                         frame::arg<std::string>(alias, alias_len),
                         frame::arg<WebAccessLevelAbi>(web_access_level, web_access_level_len),
                         frame::arg<bool>(is_constrained, is_constrained_len));
}

std::size_t ffi_get_feature_attribute_alias2(KyrClient* client, const std::uint8_t* attribute,
                                             std::size_t attribute_len, const std::uint8_t* is_constrained,
                                             std::size_t is_constrained_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "get_feature_attribute_alias2", &get_feature_attribute_alias2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len),
                         frame::arg<bool>(is_constrained, is_constrained_len));
}

std::size_t ffi_drop_feature_attribute_alias2(KyrClient* client, const std::uint8_t* attribute,
                                              std::size_t attribute_len, const std::uint8_t* is_constrained,
                                              std::size_t is_constrained_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "drop_feature_attribute_alias2",
                         &drop_feature_attribute_alias2,
                         frame::arg<FeatureAttributeIdentifierAbi>(attribute, attribute_len),
                         frame::arg<bool>(is_constrained, is_constrained_len));
}

std::size_t ffi_list_feature_attribute_aliases2(KyrClient* client, const std::uint8_t* feature_class_id,
                                                std::size_t feature_class_id_len,
                                                std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "list_feature_attribute_aliases2",
                         &list_feature_attribute_aliases2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_create_update_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                                      std::size_t property_len, const std::uint8_t* alias,
                                                      std::size_t alias_len,
                                                      const std::uint8_t* web_access_level,
                                                      std::size_t web_access_level_len,
                                                      std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "create_update_feature_property_alias2",
                         &create_update_feature_property_alias2,
                         frame::arg<FeaturePropertyIdentifierAbi>(property, property_len),
                         frame::arg<std::string>(alias, alias_len),
                         frame::arg<WebAccessLevelAbi>(web_access_level, web_access_level_len));
}

std::size_t ffi_get_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                            std::size_t property_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "get_feature_property_alias2", &get_feature_property_alias2,
                         frame::arg<FeaturePropertyIdentifierAbi>(property, property_len));
}

std::size_t ffi_drop_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                             std::size_t property_len, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "drop_feature_property_alias2", &drop_feature_property_alias2,
                         frame::arg<FeaturePropertyIdentifierAbi>(property, property_len));
}

std::size_t ffi_list_feature_property_aliases2(KyrClient* client, const std::uint8_t* feature_class_id,
                                               std::size_t feature_class_id_len,
                                               std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kTarget, "list_feature_property_aliases2",
                         &list_feature_property_aliases2,
                         frame::arg<std::int64_t>(feature_class_id, feature_class_id_len));
}

std::size_t ffi_create_feature_class2(KyrClient* client, const std::uint8_t* name, std::size_t name_len,
                                      const std::uint8_t* owner_id, std::size_t owner_id_len,
                                      const std::uint8_t* srs_id, std::size_t srs_id_len,
                                      const std::uint8_t* feature_type, std::size_t feature_type_len,
                                      const std::uint8_t* attributes, std::size_t attributes_len,
                                      const std::uint8_t* properties, std::size_t properties_len,
                                      const std::uint8_t* coordinatesystem, std::size_t coordinatesystem_len,
                                      const std::uint8_t* tags, std::size_t tags_len,
                                      const std::uint8_t* subfeatures, std::size_t subfeatures_len,
                                      std::uint8_t** out) noexcept {
  return run_unspanned(client, out, &create_feature_class2, frame::arg<std::string>(name, name_len),
                       frame::arg<std::int32_t>(owner_id, owner_id_len),
                       frame::arg<std::int32_t>(srs_id, srs_id_len),
                       frame::arg<FeatureTypeAbi>(feature_type, feature_type_len),
                       frame::arg<std::vector<NewFeatureAttributeAbi>>(attributes, attributes_len),
                       frame::arg<std::vector<NewFeaturePropertyAbi>>(properties, properties_len),
                       frame::arg<std::int32_t>(coordinatesystem, coordinatesystem_len),
                       frame::arg<std::vector<FeatureClassTagAbi>>(tags, tags_len),
                       frame::arg<std::vector<SubFeatureDefinitionAbi>>(subfeatures, subfeatures_len));
}
} // namespace kyr3_api::feature_class
