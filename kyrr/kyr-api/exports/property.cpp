// The exported property value functions: each forwards to its body in the property module.

#include "kyr3_api.h"

#include "kyr3_api/property_api/ffi.hpp"

extern "C" {

size_t zelo_compute_histogram2(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* property_name, size_t property_name_len, const uint8_t* bins, size_t bins_len, uint8_t** out) {
  return kyr3_api::property_api::ffi_compute_histogram2(client, feature_id, feature_id_len, property_name, property_name_len, bins, bins_len, out);
}

size_t zelo_get_property_values_at_xyz2(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* x, size_t x_len, const uint8_t* y, size_t y_len, const uint8_t* z, size_t z_len, const uint8_t* property_names, size_t property_names_len, uint8_t** out) {
  return kyr3_api::property_api::ffi_get_property_values_at_xyz2(client, feature_id, feature_id_len, x, x_len, y, y_len, z, z_len, property_names, property_names_len, out);
}

}
