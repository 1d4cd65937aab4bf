#pragma once
// The bodies of the exported feature class functions (the exports forward to these). Each takes
// the client handle, one (pointer, length) buffer per argument and the out-pointer, and returns
// the length of the result envelope it stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::feature_class {

std::size_t ffi_create_feature_class_snapshot2(KyrClient* client, const std::uint8_t* name,
                                               std::size_t name_len, const std::uint8_t* second_text,
                                               std::size_t second_text_len, const std::uint8_t* owner_id,
                                               std::size_t owner_id_len, const std::uint8_t* feature_class_id,
                                               std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_delete_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_protect_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                       std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_deprotect_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                         std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_chown_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                     std::size_t feature_class_id_len, const std::uint8_t* owner_id,
                                     std::size_t owner_id_len, const std::uint8_t* new_name,
                                     std::size_t new_name_len, std::uint8_t** out) noexcept;
std::size_t ffi_reset_full_model2(KyrClient* client, std::uint8_t** out) noexcept;
std::size_t ffi_setup_feature_class_widget2(KyrClient* client, const std::uint8_t* feature_class_id,
                                            std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_rename_feature_class2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, const std::uint8_t* new_name,
                                      std::size_t new_name_len, std::uint8_t** out) noexcept;
std::size_t ffi_change_feature_class_tag2(KyrClient* client, const std::uint8_t* feature_class_id,
                                          std::size_t feature_class_id_len, const std::uint8_t* tags,
                                          std::size_t tags_len, std::uint8_t** out) noexcept;
std::size_t ffi_change_feature_class_srs2(KyrClient* client, const std::uint8_t* feature_class_id,
                                          std::size_t feature_class_id_len, const std::uint8_t* srs_id,
                                          std::size_t srs_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_change_feature_class_srs_without_transformations(
    KyrClient* client, const std::uint8_t* feature_class_id, std::size_t feature_class_id_len,
    const std::uint8_t* srs_id, std::size_t srs_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_add_feature_attribute2(KyrClient* client, const std::uint8_t* feature_class_id,
                                       std::size_t feature_class_id_len, const std::uint8_t* attribute,
                                       std::size_t attribute_len, std::uint8_t** out) noexcept;
std::size_t ffi_update_constraint_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                                     std::size_t attribute_len,
                                                     const std::uint8_t* new_constrained_data,
                                                     std::size_t new_constrained_data_len,
                                                     std::uint8_t** out) noexcept;
std::size_t ffi_rename_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                          std::size_t attribute_len, const std::uint8_t* new_name,
                                          std::size_t new_name_len, std::uint8_t** out) noexcept;
std::size_t ffi_delete_feature_attribute2(KyrClient* client, const std::uint8_t* attribute,
                                          std::size_t attribute_len, std::uint8_t** out) noexcept;
std::size_t ffi_resolve_feature_attribute_by_name2(KyrClient* client, const std::uint8_t* first_name,
                                                   std::size_t first_name_len,
                                                   const std::uint8_t* second_name,
                                                   std::size_t second_name_len,
                                                   const std::uint8_t* third_name, std::size_t third_name_len,
                                                   std::uint8_t** out) noexcept;
std::size_t ffi_add_feature_property2(KyrClient* client, const std::uint8_t* feature_class_id,
                                      std::size_t feature_class_id_len, const std::uint8_t* property,
                                      std::size_t property_len, std::uint8_t** out) noexcept;
std::size_t ffi_rename_feature_property2(KyrClient* client, const std::uint8_t* property,
                                         std::size_t property_len, const std::uint8_t* new_name,
                                         std::size_t new_name_len, std::uint8_t** out) noexcept;
std::size_t ffi_delete_feature_property2(KyrClient* client, const std::uint8_t* property,
                                         std::size_t property_len, std::uint8_t** out) noexcept;
std::size_t ffi_create_update_feature_attribute_alias2(
    KyrClient* client, const std::uint8_t* attribute, std::size_t attribute_len, const std::uint8_t* alias,
    std::size_t alias_len, const std::uint8_t* web_access_level, std::size_t web_access_level_len,
    const std::uint8_t* is_constrained, std::size_t is_constrained_len, std::uint8_t** out) noexcept;
std::size_t ffi_get_feature_attribute_alias2(KyrClient* client, const std::uint8_t* attribute,
                                             std::size_t attribute_len, const std::uint8_t* is_constrained,
                                             std::size_t is_constrained_len, std::uint8_t** out) noexcept;
std::size_t ffi_drop_feature_attribute_alias2(KyrClient* client, const std::uint8_t* attribute,
                                              std::size_t attribute_len, const std::uint8_t* is_constrained,
                                              std::size_t is_constrained_len, std::uint8_t** out) noexcept;
std::size_t ffi_list_feature_attribute_aliases2(KyrClient* client, const std::uint8_t* feature_class_id,
                                                std::size_t feature_class_id_len,
                                                std::uint8_t** out) noexcept;
std::size_t ffi_create_update_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                                      std::size_t property_len, const std::uint8_t* alias,
                                                      std::size_t alias_len,
                                                      const std::uint8_t* web_access_level,
                                                      std::size_t web_access_level_len,
                                                      std::uint8_t** out) noexcept;
std::size_t ffi_get_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                            std::size_t property_len, std::uint8_t** out) noexcept;
std::size_t ffi_drop_feature_property_alias2(KyrClient* client, const std::uint8_t* property,
                                             std::size_t property_len, std::uint8_t** out) noexcept;
std::size_t ffi_list_feature_property_aliases2(KyrClient* client, const std::uint8_t* feature_class_id,
                                               std::size_t feature_class_id_len, std::uint8_t** out) noexcept;
std::size_t ffi_create_feature_class2(KyrClient* client, const std::uint8_t* name, std::size_t name_len,
                                      const std::uint8_t* owner_id, std::size_t owner_id_len,
                                      const std::uint8_t* srs_id, std::size_t srs_id_len,
                                      const std::uint8_t* feature_type, std::size_t feature_type_len,
                                      const std::uint8_t* attributes, std::size_t attributes_len,
                                      const std::uint8_t* properties, std::size_t properties_len,
                                      const std::uint8_t* coordinatesystem, std::size_t coordinatesystem_len,
                                      const std::uint8_t* tags, std::size_t tags_len,
                                      const std::uint8_t* subfeatures, std::size_t subfeatures_len,
                                      std::uint8_t** out) noexcept;

} // namespace kyr3_api::feature_class
