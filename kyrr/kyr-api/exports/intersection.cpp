// The exported section and borehole functions: each forwards to its body in the intersection module.

#include "kyr3_api.h"

#include "kyr3_api/intersection_api/ffi.hpp"

extern "C" {

size_t zelo_cross_section_from_features(KyrClient* client, const uint8_t* feature_ids, size_t feature_ids_len, const uint8_t* srs, size_t srs_len, const uint8_t* line, size_t line_len, const uint8_t* parameters, size_t parameters_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_cross_section_from_features(client, feature_ids, feature_ids_len, srs, srs_len, line, line_len, parameters, parameters_len, out);
}

size_t zelo_property_cross_section_from_features(KyrClient* client, const uint8_t* feature_ids, size_t feature_ids_len, const uint8_t* srs, size_t srs_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, const uint8_t* line, size_t line_len, const uint8_t* parameters, size_t parameters_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_property_cross_section_from_features(client, feature_ids, feature_ids_len, srs, srs_len, property_name, property_name_len, property_parameter, property_parameter_len, line, line_len, parameters, parameters_len, out);
}

size_t zelo_horizontal_section_from_features(KyrClient* client, const uint8_t* feature_ids, size_t feature_ids_len, const uint8_t* srs, size_t srs_len, const uint8_t* rectangle, size_t rectangle_len, const uint8_t* depth, size_t depth_len, const uint8_t* extra_value, size_t extra_value_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_horizontal_section_from_features(client, feature_ids, feature_ids_len, srs, srs_len, rectangle, rectangle_len, depth, depth_len, extra_value, extra_value_len, out);
}

size_t zelo_horizontal_property_section_from_features(KyrClient* client, const uint8_t* feature_ids, size_t feature_ids_len, const uint8_t* srs, size_t srs_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, const uint8_t* rectangle, size_t rectangle_len, const uint8_t* depth, size_t depth_len, const uint8_t* extra_values, size_t extra_values_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_horizontal_property_section_from_features(client, feature_ids, feature_ids_len, srs, srs_len, property_name, property_name_len, property_parameter, property_parameter_len, rectangle, rectangle_len, depth, depth_len, extra_values, extra_values_len, out);
}

size_t zelo_property_sgrid_surface_section(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* depth, size_t depth_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_property_sgrid_surface_section(client, feature_id, feature_id_len, srs, srs_len, depth, depth_len, property_name, property_name_len, property_parameter, property_parameter_len, out);
}

size_t zelo_borehole_from_feature(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* ray, size_t ray_len, const uint8_t* max_bore_length, size_t max_bore_length_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_borehole_from_feature(client, feature_id, feature_id_len, srs, srs_len, ray, ray_len, max_bore_length, max_bore_length_len, out);
}

size_t zelo_boreholes_from_feature(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* boreholes, size_t boreholes_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_boreholes_from_feature(client, feature_id, feature_id_len, srs, srs_len, boreholes, boreholes_len, out);
}

size_t zelo_property_borehole_from_feature(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, const uint8_t* ray, size_t ray_len, const uint8_t* extra_values, size_t extra_values_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_property_borehole_from_feature(client, feature_id, feature_id_len, srs, srs_len, property_name, property_name_len, property_parameter, property_parameter_len, ray, ray_len, extra_values, extra_values_len, out);
}

size_t zelo_sgrid_section(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* line, size_t line_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, const uint8_t* parameters, size_t parameters_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_sgrid_section(client, feature_id, feature_id_len, srs, srs_len, line, line_len, property_name, property_name_len, property_parameter, property_parameter_len, parameters, parameters_len, out);
}

size_t zelo_many_sgrid_boreholes(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* srs, size_t srs_len, const uint8_t* boreholes, size_t boreholes_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* property_parameter, size_t property_parameter_len, uint8_t** out) {
  return kyr3_api::intersection_api::ffi_many_sgrid_boreholes(client, feature_id, feature_id_len, srs, srs_len, boreholes, boreholes_len, property_name, property_name_len, property_parameter, property_parameter_len, out);
}

}
