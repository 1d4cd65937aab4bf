/*
 * Declares the byte-level entry points for reading, changing and file-converting colour scales.
 * Arguments arrive as pointer and length pairs, and each function hands its result back through
 * `out` and a returned size. The five stored-scale functions take a KyrClient; the two XML ones
 * need none.
 */
#pragma once
// The bodies of the exported dynamic colour scale functions (no spans of their own).

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::dynamic_color_scales {

// Makes two parameters from one name: KYR3_BUF_(id) becomes `const std::uint8_t *id, std::size_t
// id_len`. It is undefined after the last declaration so that it does not leak into including
// files.
#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
// Being noexcept, an exception that escaped the body would end the process through std::terminate.
std::size_t ffi_get_dynamic_colorscale2(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_list_dynamic_colorscales2(KyrClient* client, std::uint8_t** out) noexcept;
std::size_t ffi_drop_dynamic_colorscale2(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_insert_dynamic_colorscale2(KyrClient* client, KYR3_BUF_(label), KYR3_BUF_(ndv_color),
                                           KYR3_BUF_(scale_type), KYR3_BUF_(regex), KYR3_BUF_(ndv_color_dominates),
                                           KYR3_BUF_(ndv_label), KYR3_BUF_(access_level), KYR3_BUF_(interval_dcv),
                                           KYR3_BUF_(quantum_dcv), KYR3_BUF_(constraint_info),
                                           std::uint8_t** out) noexcept;
// Takes the insert's buffers in the same order, with `id` put before them.
std::size_t ffi_update_dynamic_colorscale2(KyrClient* client, KYR3_BUF_(id), KYR3_BUF_(label), KYR3_BUF_(ndv_color),
                                           KYR3_BUF_(scale_type), KYR3_BUF_(regex), KYR3_BUF_(ndv_color_dominates),
                                           KYR3_BUF_(ndv_label), KYR3_BUF_(access_level), KYR3_BUF_(interval_dcv),
                                           KYR3_BUF_(quantum_dcv), KYR3_BUF_(constraint_info),
                                           std::uint8_t** out) noexcept;
std::size_t ffi_kyrr_parse_xml_colormaps_as_scales2(KYR3_BUF_(folder), KYR3_BUF_(file_name), KYR3_BUF_(scale_type),
                                                    std::uint8_t** out) noexcept;
std::size_t ffi_write_xml_colorscale2(KYR3_BUF_(name), KYR3_BUF_(scale_type), KYR3_BUF_(intervals),
                                      KYR3_BUF_(quanta), KYR3_BUF_(folder), KYR3_BUF_(file_name),
                                      KYR3_BUF_(file_kind), std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::dynamic_color_scales
