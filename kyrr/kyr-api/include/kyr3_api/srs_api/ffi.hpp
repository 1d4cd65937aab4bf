#pragma once
// The bodies of the exported SRS functions (the exports forward to these): one (pointer,
// length) buffer per argument, then the out-pointer; each returns the length of the result
// envelope stored through `out`. The local ones take no client handle.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::srs_api {

#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_convert_projection2(KYR3_BUF_(definition), KYR3_BUF_(input_kind), KYR3_BUF_(output_kind),
                                    std::uint8_t** out) noexcept;
std::size_t ffi_get_projection_bounds2(KYR3_BUF_(definition), KYR3_BUF_(input_kind), std::uint8_t** out) noexcept;
std::size_t ffi_setup_gdal(KYR3_BUF_(proj_search_path), KYR3_BUF_(gdal_data_path), KYR3_BUF_(proj_data_dir),
                           std::uint8_t** out) noexcept;
std::size_t ffi_delete_srs2(KyrClient* client, KYR3_BUF_(srs_id), std::uint8_t** out) noexcept;
std::size_t ffi_convert_to_proj4_2(KyrClient* client, KYR3_BUF_(param_type), KYR3_BUF_(definition),
                                   std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::srs_api
