// The exported parsing functions: each forwards to its body in the parsing module.

#include "kyr3_api.h"

#include "kyr3_api/parser_api/ffi.hpp"

extern "C" {

size_t zelo_parse_feature_header2(const uint8_t* file_format, size_t file_format_len, const uint8_t* feature_type, size_t feature_type_len, const uint8_t* directory, size_t directory_len, const uint8_t* file_name, size_t file_name_len, uint8_t** out) {
  return kyr3_api::parser_api::ffi_parse_feature_header2(file_format, file_format_len, feature_type, feature_type_len, directory, directory_len, file_name, file_name_len, out);
}

size_t zelo_parse_gdal_header_with_options2(const uint8_t* file_format, size_t file_format_len, const uint8_t* feature_type, size_t feature_type_len, const uint8_t* directory, size_t directory_len, const uint8_t* file_name, size_t file_name_len, const uint8_t* first_option, size_t first_option_len, const uint8_t* second_option, size_t second_option_len, const uint8_t* third_option, size_t third_option_len, uint8_t** out) {
  return kyr3_api::parser_api::ffi_parse_gdal_header_with_options2(file_format, file_format_len, feature_type, feature_type_len, directory, directory_len, file_name, file_name_len, first_option, first_option_len, second_option, second_option_len, third_option, third_option_len, out);
}

size_t zelo_parse_segy_header_with_default_settings(const uint8_t* directory, size_t directory_len, const uint8_t* file_name, size_t file_name_len, uint8_t** out) {
  return kyr3_api::parser_api::ffi_parse_segy_header_with_default_settings(directory, directory_len, file_name, file_name_len, out);
}

size_t zelo_parse_segy_header_with_options(const uint8_t* settings, size_t settings_len, const uint8_t* directory, size_t directory_len, const uint8_t* file_name, size_t file_name_len, uint8_t** out) {
  return kyr3_api::parser_api::ffi_parse_segy_header_with_options(settings, settings_len, directory, directory_len, file_name, file_name_len, out);
}

size_t zelo_parse_feature2(const uint8_t* request, size_t request_len, uint8_t** out) {
  return kyr3_api::parser_api::ffi_parse_feature2(request, request_len, out);
}

}
