// The exported feature class functions: each forwards to its body in the feature class module.

#include "kyr3_api.h"

#include "kyr3_api/feature_class/ffi.hpp"

extern "C" {

size_t zelo_create_feature_class_snapshot2(KyrClient* client, const uint8_t* name, size_t name_len,
                                           const uint8_t* second_text, size_t second_text_len,
                                           const uint8_t* owner_id, size_t owner_id_len,
                                           const uint8_t* feature_class_id, size_t feature_class_id_len,
                                           uint8_t** out) {
  return kyr3_api::feature_class::ffi_create_feature_class_snapshot2(
      client, name, name_len, second_text, second_text_len, owner_id, owner_id_len, feature_class_id,
      feature_class_id_len, out);
}

size_t zelo_delete_feature_class2(KyrClient* client, const uint8_t* feature_class_id,
                                  size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_delete_feature_class2(client, feature_class_id, feature_class_id_len,
                                                            out);
}

size_t zelo_protect_feature_class2(KyrClient* client, const uint8_t* feature_class_id,
                                   size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_protect_feature_class2(client, feature_class_id, feature_class_id_len,
                                                             out);
}

size_t zelo_deprotect_feature_class2(KyrClient* client, const uint8_t* feature_class_id,
                                     size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_deprotect_feature_class2(client, feature_class_id, feature_class_id_len,
                                                               out);
}

size_t zelo_chown_feature_class2(KyrClient* client, const uint8_t* feature_class_id,
                                 size_t feature_class_id_len, const uint8_t* owner_id, size_t owner_id_len,
                                 const uint8_t* new_name, size_t new_name_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_chown_feature_class2(
      client, feature_class_id, feature_class_id_len, owner_id, owner_id_len, new_name, new_name_len, out);
}

size_t zelo_reset_full_model2(KyrClient* client, uint8_t** out) {
  return kyr3_api::feature_class::ffi_reset_full_model2(client, out);
}

size_t zelo_setup_feature_class_widget2(KyrClient* client, const uint8_t* feature_class_id,
                                        size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_setup_feature_class_widget2(client, feature_class_id,
                                                                  feature_class_id_len, out);
}

size_t zelo_rename_feature_class2(KyrClient* client, const uint8_t* feature_class_id,
                                  size_t feature_class_id_len, const uint8_t* new_name, size_t new_name_len,
                                  uint8_t** out) {
  return kyr3_api::feature_class::ffi_rename_feature_class2(client, feature_class_id, feature_class_id_len,
                                                            new_name, new_name_len, out);
}

size_t zelo_change_feature_class_tag2(KyrClient* client, const uint8_t* feature_class_id,
                                      size_t feature_class_id_len, const uint8_t* tags, size_t tags_len,
                                      uint8_t** out) {
  return kyr3_api::feature_class::ffi_change_feature_class_tag2(client, feature_class_id,
                                                                feature_class_id_len, tags, tags_len, out);
}

size_t zelo_change_feature_class_srs2(KyrClient* client, const uint8_t* feature_class_id,
                                      size_t feature_class_id_len, const uint8_t* srs_id, size_t srs_id_len,
                                      uint8_t** out) {
  return kyr3_api::feature_class::ffi_change_feature_class_srs2(
      client, feature_class_id, feature_class_id_len, srs_id, srs_id_len, out);
}

size_t zelo_change_feature_class_srs_without_transformations(KyrClient* client,
                                                             const uint8_t* feature_class_id,
                                                             size_t feature_class_id_len,
                                                             const uint8_t* srs_id, size_t srs_id_len,
                                                             uint8_t** out) {
  return kyr3_api::feature_class::ffi_change_feature_class_srs_without_transformations(
      client, feature_class_id, feature_class_id_len, srs_id, srs_id_len, out);
}

size_t zelo_add_feature_attribute2(KyrClient* client, const uint8_t* feature_class_id,
                                   size_t feature_class_id_len, const uint8_t* attribute,
                                   size_t attribute_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_add_feature_attribute2(client, feature_class_id, feature_class_id_len,
                                                             attribute, attribute_len, out);
}

size_t zelo_update_constraint_feature_attribute2(KyrClient* client, const uint8_t* attribute,
                                                 size_t attribute_len, const uint8_t* new_constrained_data,
                                                 size_t new_constrained_data_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_update_constraint_feature_attribute2(
      client, attribute, attribute_len, new_constrained_data, new_constrained_data_len, out);
}

size_t zelo_rename_feature_attribute2(KyrClient* client, const uint8_t* attribute, size_t attribute_len,
                                      const uint8_t* new_name, size_t new_name_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_rename_feature_attribute2(client, attribute, attribute_len, new_name,
                                                                new_name_len, out);
}

size_t zelo_delete_feature_attribute2(KyrClient* client, const uint8_t* attribute, size_t attribute_len,
                                      uint8_t** out) {
  return kyr3_api::feature_class::ffi_delete_feature_attribute2(client, attribute, attribute_len, out);
}

size_t zelo_resolve_feature_attribute_by_name2(KyrClient* client, const uint8_t* first_name,
                                               size_t first_name_len, const uint8_t* second_name,
                                               size_t second_name_len, const uint8_t* third_name,
                                               size_t third_name_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_resolve_feature_attribute_by_name2(
      client, first_name, first_name_len, second_name, second_name_len, third_name, third_name_len, out);
}

size_t zelo_add_feature_property2(KyrClient* client, const uint8_t* feature_class_id,
                                  size_t feature_class_id_len, const uint8_t* property, size_t property_len,
                                  uint8_t** out) {
  return kyr3_api::feature_class::ffi_add_feature_property2(client, feature_class_id, feature_class_id_len,
                                                            property, property_len, out);
}

size_t zelo_rename_feature_property2(KyrClient* client, const uint8_t* property, size_t property_len,
                                     const uint8_t* new_name, size_t new_name_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_rename_feature_property2(client, property, property_len, new_name,
                                                               new_name_len, out);
}

size_t zelo_delete_feature_property2(KyrClient* client, const uint8_t* property, size_t property_len,
                                     uint8_t** out) {
  return kyr3_api::feature_class::ffi_delete_feature_property2(client, property, property_len, out);
}

size_t zelo_create_update_feature_attribute_alias2(KyrClient* client, const uint8_t* attribute,
                                                   size_t attribute_len, const uint8_t* alias,
                                                   size_t alias_len, const uint8_t* web_access_level,
                                                   size_t web_access_level_len, const uint8_t* is_constrained,
                                                   size_t is_constrained_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_create_update_feature_attribute_alias2(
      client, attribute, attribute_len, alias, alias_len, web_access_level, web_access_level_len,
      is_constrained, is_constrained_len, out);
}

size_t zelo_get_feature_attribute_alias2(KyrClient* client, const uint8_t* attribute, size_t attribute_len,
                                         const uint8_t* is_constrained, size_t is_constrained_len,
                                         uint8_t** out) {
  return kyr3_api::feature_class::ffi_get_feature_attribute_alias2(client, attribute, attribute_len,
                                                                   is_constrained, is_constrained_len, out);
}

size_t zelo_drop_feature_attribute_alias2(KyrClient* client, const uint8_t* attribute, size_t attribute_len,
                                          const uint8_t* is_constrained, size_t is_constrained_len,
                                          uint8_t** out) {
  return kyr3_api::feature_class::ffi_drop_feature_attribute_alias2(client, attribute, attribute_len,
                                                                    is_constrained, is_constrained_len, out);
}

size_t zelo_list_feature_attribute_aliases2(KyrClient* client, const uint8_t* feature_class_id,
                                            size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_list_feature_attribute_aliases2(client, feature_class_id,
                                                                      feature_class_id_len, out);
}

size_t zelo_create_update_feature_property_alias2(KyrClient* client, const uint8_t* property,
                                                  size_t property_len, const uint8_t* alias, size_t alias_len,
                                                  const uint8_t* web_access_level,
                                                  size_t web_access_level_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_create_update_feature_property_alias2(
      client, property, property_len, alias, alias_len, web_access_level, web_access_level_len, out);
}

size_t zelo_get_feature_property_alias2(KyrClient* client, const uint8_t* property, size_t property_len,
                                        uint8_t** out) {
  return kyr3_api::feature_class::ffi_get_feature_property_alias2(client, property, property_len, out);
}

size_t zelo_drop_feature_property_alias2(KyrClient* client, const uint8_t* property, size_t property_len,
                                         uint8_t** out) {
  return kyr3_api::feature_class::ffi_drop_feature_property_alias2(client, property, property_len, out);
}

size_t zelo_list_feature_property_aliases2(KyrClient* client, const uint8_t* feature_class_id,
                                           size_t feature_class_id_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_list_feature_property_aliases2(client, feature_class_id,
                                                                     feature_class_id_len, out);
}

size_t zelo_create_feature_class2(KyrClient* client, const uint8_t* name, size_t name_len,
                                  const uint8_t* owner_id, size_t owner_id_len, const uint8_t* srs_id,
                                  size_t srs_id_len, const uint8_t* feature_type, size_t feature_type_len,
                                  const uint8_t* attributes, size_t attributes_len, const uint8_t* properties,
                                  size_t properties_len, const uint8_t* coordinatesystem,
                                  size_t coordinatesystem_len, const uint8_t* tags, size_t tags_len,
                                  const uint8_t* subfeatures, size_t subfeatures_len, uint8_t** out) {
  return kyr3_api::feature_class::ffi_create_feature_class2(
      client, name, name_len, owner_id, owner_id_len, srs_id, srs_id_len, feature_type, feature_type_len,
      attributes, attributes_len, properties, properties_len, coordinatesystem, coordinatesystem_len, tags,
      tags_len, subfeatures, subfeatures_len, out);
}

} // extern "C"
