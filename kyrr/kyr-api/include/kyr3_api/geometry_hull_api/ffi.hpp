#pragma once
// The bodies of the exported geometry hull functions (the exports forward to these): the client
// handle, one (pointer, length) buffer per argument, the out-pointer; each returns the length of
// the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::geometry_hull_api {

#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_has_geometry_hull2(KyrClient* client, KYR3_BUF_(geometry_id), std::uint8_t** out) noexcept;
std::size_t ffi_get_latest_geojson_hull_geometry2(KyrClient* client, KYR3_BUF_(geometry_id),
                                                  std::uint8_t** out) noexcept;
std::size_t ffi_remove_latest_geometry_hull2(KyrClient* client, KYR3_BUF_(geometry_id), std::uint8_t** out) noexcept;
std::size_t ffi_calculate_concave_hull2(KyrClient* client, KYR3_BUF_(geometry_id), KYR3_BUF_(initial_k),
                                        KYR3_BUF_(initial_stepsize), KYR3_BUF_(option_flag),
                                        std::uint8_t** out) noexcept;
std::size_t ffi_upload_latest_geometry_hull2(KyrClient* client, KYR3_BUF_(request), std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::geometry_hull_api
