// The exported geometry hull functions: each forwards to its body in the hull module.

#include "kyr3_api.h"

#include "kyr3_api/geometry_hull_api/ffi.hpp"

extern "C" {

size_t zelo_has_geometry_hull2(KyrClient* client, const uint8_t* geometry_id, size_t geometry_id_len, uint8_t** out) {
  return kyr3_api::geometry_hull_api::ffi_has_geometry_hull2(client, geometry_id, geometry_id_len, out);
}

size_t zelo_get_latest_geojson_hull_geometry2(KyrClient* client, const uint8_t* geometry_id, size_t geometry_id_len, uint8_t** out) {
  return kyr3_api::geometry_hull_api::ffi_get_latest_geojson_hull_geometry2(client, geometry_id, geometry_id_len, out);
}

size_t zelo_remove_latest_geometry_hull2(KyrClient* client, const uint8_t* geometry_id, size_t geometry_id_len, uint8_t** out) {
  return kyr3_api::geometry_hull_api::ffi_remove_latest_geometry_hull2(client, geometry_id, geometry_id_len, out);
}

size_t zelo_calculate_concave_hull2(KyrClient* client, const uint8_t* geometry_id, size_t geometry_id_len, const uint8_t* initial_k, size_t initial_k_len, const uint8_t* initial_stepsize, size_t initial_stepsize_len, const uint8_t* option_flag, size_t option_flag_len, uint8_t** out) {
  return kyr3_api::geometry_hull_api::ffi_calculate_concave_hull2(client, geometry_id, geometry_id_len, initial_k, initial_k_len, initial_stepsize, initial_stepsize_len, option_flag, option_flag_len, out);
}

size_t zelo_upload_latest_geometry_hull2(KyrClient* client, const uint8_t* request, size_t request_len, uint8_t** out) {
  return kyr3_api::geometry_hull_api::ffi_upload_latest_geometry_hull2(client, request, request_len, out);
}

}
