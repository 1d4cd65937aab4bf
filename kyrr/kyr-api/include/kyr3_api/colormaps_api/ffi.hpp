/*
 * Declares the byte-buffer entry points for stored colour maps, colour-map files and the colouring
 * of stored features, paired by name with the typed operations of operations.hpp. Arguments and
 * results cross as raw bytes, so the signatures show no record types. Every function is noexcept:
 * an exception that escaped a body would end the process, so failures have to be turned into a
 * returned result first.
 */
#pragma once
// The bodies of the exported colour-map functions (the exports forward to these): the client
// handle where the operation talks to the server, one (pointer, length) buffer per argument, the
// out-pointer; each returns the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::colormaps_api {

// Expands KYR3_BUF_(id) to the two parameters `const std::uint8_t *id, std::size_t id_len`;
// undefined again below, so that includers do not inherit it.
#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
std::size_t ffi_get_colormap2(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_list_colormaps2(KyrClient* client, std::uint8_t** out) noexcept;
std::size_t ffi_drop_colormap2(KyrClient* client, KYR3_BUF_(id), std::uint8_t** out) noexcept;
std::size_t ffi_insert_colormap2(KyrClient* client, KYR3_BUF_(name), KYR3_BUF_(nodata_color), KYR3_BUF_(regex),
                                 KYR3_BUF_(web_access_level), KYR3_BUF_(nodata_is_transparent), KYR3_BUF_(entries),
                                 std::uint8_t** out) noexcept;
// Takes the id, then the insert's six buffers in the same order. All buffers share one type pair,
// so the compiler does not notice two swapped arguments.
std::size_t ffi_update_colormap2(KyrClient* client, KYR3_BUF_(id), KYR3_BUF_(name), KYR3_BUF_(nodata_color),
                                 KYR3_BUF_(regex), KYR3_BUF_(web_access_level), KYR3_BUF_(nodata_is_transparent),
                                 KYR3_BUF_(entries), std::uint8_t** out) noexcept;
// Takes no client, since reading a file needs no connection.
std::size_t ffi_parse_xml_colormaps2(KYR3_BUF_(folder), KYR3_BUF_(file_name), KYR3_BUF_(map_type),
                                     std::uint8_t** out) noexcept;
std::size_t ffi_write_xml_colormap2(KYR3_BUF_(name), KYR3_BUF_(entries), KYR3_BUF_(folder), KYR3_BUF_(file_name),
                                    KYR3_BUF_(file_kind), std::uint8_t** out) noexcept;
std::size_t ffi_write_property_colors2(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(property),
                                       KYR3_BUF_(colormap_id), KYR3_BUF_(output_path), std::uint8_t** out) noexcept;
std::size_t ffi_get_colors_from_idx_pop2(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(property),
                                         KYR3_BUF_(colormap_id), KYR3_BUF_(request), std::uint8_t** out) noexcept;
std::size_t ffi_write_segy_2d_line2(KyrClient* client, KYR3_BUF_(geometry_id), KYR3_BUF_(property),
                                    KYR3_BUF_(colormap_id), KYR3_BUF_(depth_mode), KYR3_BUF_(srs),
                                    KYR3_BUF_(target_directory), std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::colormaps_api
