#pragma once
// The bodies of the exported colour scheme functions (on a KyrClient; no spans of their own).

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::color_scheme_api {

#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_get_color_scheme(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_list_color_scheme(KyrClient* client, std::uint8_t** out) noexcept;
std::size_t ffi_delete_color_scheme(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_create_color_scheme(KyrClient* client, KYR3_BUF_(name), KYR3_BUF_(scheme_type),
                                    std::uint8_t** out) noexcept;
std::size_t ffi_update_color_scheme(KyrClient* client, KYR3_BUF_(id), KYR3_BUF_(name), KYR3_BUF_(scheme_type),
                                    std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::color_scheme_api
