#pragma once
// The bodies of the exported property value functions (the exports forward to these): the
// client handle, one (pointer, length) buffer per argument, the out-pointer; each returns the
// length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::property_api {

#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_compute_histogram2(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(property_name),
                                   KYR3_BUF_(bins), std::uint8_t** out) noexcept;
std::size_t ffi_get_property_values_at_xyz2(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(x), KYR3_BUF_(y),
                                            KYR3_BUF_(z), KYR3_BUF_(property_names), std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::property_api
