#pragma once
// The bodies of the exported feature functions (the exports forward to these): each takes the
// client handle, one (pointer, length) buffer per argument and the out-pointer, and runs its
// operation in the span of its name (target "kyr3_api::feature_api"). `ffi_convert_file` takes
// no handle.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/export_expansion.hpp"
#include "kyr3_api/feature_api/export_list.hpp"

namespace kyr3_api::feature_api {

#define KYR3_FFI_CLIENT KyrClient
KYR3_FEATURE_EXPORTS(KYR3_FFI_DECL1, KYR3_FFI_DECL2, KYR3_FFI_DECL3, KYR3_FFI_DECL4, KYR3_FFI_DECL5)
#undef KYR3_FFI_CLIENT

std::size_t ffi_convert_file(const std::uint8_t* input_dir, std::size_t input_dir_len, const std::uint8_t* input_file,
                             std::size_t input_file_len, const std::uint8_t* input_format, std::size_t input_format_len,
                             const std::uint8_t* output_dir, std::size_t output_dir_len,
                             const std::uint8_t* output_format, std::size_t output_format_len,
                             const std::uint8_t* source_srs, std::size_t source_srs_len, const std::uint8_t* target_srs,
                             std::size_t target_srs_len, std::uint8_t** out) noexcept;

} // namespace kyr3_api::feature_api
