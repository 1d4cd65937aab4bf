// The exported SRS functions: each forwards to its body in the SRS module.

#include "kyr3_api.h"

#include "kyr3_api/srs_api/ffi.hpp"

extern "C" {

size_t zelo_convert_projection2(const uint8_t* definition, size_t definition_len, const uint8_t* input_kind, size_t input_kind_len, const uint8_t* output_kind, size_t output_kind_len, uint8_t** out) {
  return kyr3_api::srs_api::ffi_convert_projection2(definition, definition_len, input_kind, input_kind_len, output_kind, output_kind_len, out);
}

size_t zelo_get_projection_bounds2(const uint8_t* definition, size_t definition_len, const uint8_t* input_kind, size_t input_kind_len, uint8_t** out) {
  return kyr3_api::srs_api::ffi_get_projection_bounds2(definition, definition_len, input_kind, input_kind_len, out);
}

size_t zelo_setup_gdal(const uint8_t* proj_search_path, size_t proj_search_path_len, const uint8_t* gdal_data_path, size_t gdal_data_path_len, const uint8_t* proj_data_dir, size_t proj_data_dir_len, uint8_t** out) {
  return kyr3_api::srs_api::ffi_setup_gdal(proj_search_path, proj_search_path_len, gdal_data_path, gdal_data_path_len, proj_data_dir, proj_data_dir_len, out);
}

size_t zelo_delete_srs2(KyrClient* client, const uint8_t* srs_id, size_t srs_id_len, uint8_t** out) {
  return kyr3_api::srs_api::ffi_delete_srs2(client, srs_id, srs_id_len, out);
}

size_t zelo_convert_to_proj4_2(KyrClient* client, const uint8_t* param_type, size_t param_type_len, const uint8_t* definition, size_t definition_len, uint8_t** out) {
  return kyr3_api::srs_api::ffi_convert_to_proj4_2(client, param_type, param_type_len, definition, definition_len, out);
}

}
