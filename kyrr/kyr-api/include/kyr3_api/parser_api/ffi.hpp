#pragma once
// The bodies of the exported parsing functions (the exports forward to these). None takes a
// client handle: one (pointer, length) buffer per argument, then the out-pointer; each returns
// the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

namespace kyr3_api::parser_api {

#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_parse_feature_header2(KYR3_BUF_(file_format), KYR3_BUF_(feature_type), KYR3_BUF_(directory),
                                      KYR3_BUF_(file_name), std::uint8_t** out) noexcept;
std::size_t ffi_parse_gdal_header_with_options2(KYR3_BUF_(file_format), KYR3_BUF_(feature_type),
                                                KYR3_BUF_(directory), KYR3_BUF_(file_name),
                                                KYR3_BUF_(first_option), KYR3_BUF_(second_option),
                                                KYR3_BUF_(third_option), std::uint8_t** out) noexcept;
std::size_t ffi_parse_segy_header_with_default_settings(KYR3_BUF_(directory), KYR3_BUF_(file_name),
                                                        std::uint8_t** out) noexcept;
std::size_t ffi_parse_segy_header_with_options(KYR3_BUF_(settings), KYR3_BUF_(directory), KYR3_BUF_(file_name),
                                               std::uint8_t** out) noexcept;
std::size_t ffi_parse_feature2(KYR3_BUF_(request), std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::parser_api
