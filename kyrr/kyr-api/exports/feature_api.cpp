// The exported feature functions: each forwards to its body in the feature module (one per entry
// of the export list; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/feature_api/ffi.hpp"

extern "C" {
#define KYR3_FFI_CLIENT KyrClient
#define KYR3_FFI_NS kyr3_api::feature_api
KYR3_FEATURE_EXPORTS(KYR3_FFI_C1, KYR3_FFI_C2, KYR3_FFI_C3, KYR3_FFI_C4, KYR3_FFI_C5)
#undef KYR3_FFI_CLIENT
#undef KYR3_FFI_NS

size_t zelo_convert_file(const uint8_t* input_dir, size_t input_dir_len, const uint8_t* input_file,
                         size_t input_file_len, const uint8_t* input_format, size_t input_format_len,
                         const uint8_t* output_dir, size_t output_dir_len, const uint8_t* output_format,
                         size_t output_format_len, const uint8_t* source_srs, size_t source_srs_len,
                         const uint8_t* target_srs, size_t target_srs_len, uint8_t** out) {
  return kyr3_api::feature_api::ffi_convert_file(input_dir, input_dir_len, input_file, input_file_len, input_format,
                                                 input_format_len, output_dir, output_dir_len, output_format,
                                                 output_format_len, source_srs, source_srs_len, target_srs,
                                                 target_srs_len, out);
}
}
