/*
 * Flat, noexcept entry points that mirror the operations in operations.hpp name for name, with the
 * arguments in the same order. A failure has to travel inside the envelope, because an exception
 * leaving one of these functions would terminate the process.
 */
#pragma once
// The bodies of the exported section and borehole functions (the exports forward to these): the
// client handle, one (pointer, length) buffer per argument, the out-pointer; each returns the
// length of the result envelope stored through `out`. None opens a span of its own.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::intersection_api {

// One use declares two parameters: KYR3_BUF_(line) becomes `const std::uint8_t *line, std::size_t
// line_len`. Every buffer therefore has the same type pair, and the compiler can't notice two
// swapped arguments.
#define KYR3_BUF_(a) const std::uint8_t *a, std::size_t a##_len
// Four buffers make eight parameters, ten with the client and `out`.
std::size_t ffi_cross_section_from_features(KyrClient* client, KYR3_BUF_(feature_ids), KYR3_BUF_(srs),
                                            KYR3_BUF_(line), KYR3_BUF_(parameters), std::uint8_t** out) noexcept;
// `parameters` matches the property variant of the record, which has a fourth optional, the
// server's extra value.
std::size_t ffi_property_cross_section_from_features(KyrClient* client, KYR3_BUF_(feature_ids), KYR3_BUF_(srs),
                                                     KYR3_BUF_(property_name), KYR3_BUF_(property_parameter),
                                                     KYR3_BUF_(line), KYR3_BUF_(parameters),
                                                     std::uint8_t** out) noexcept;
// `extra_value` is one optional double here, while the property version below takes a record of
// two.
std::size_t ffi_horizontal_section_from_features(KyrClient* client, KYR3_BUF_(feature_ids), KYR3_BUF_(srs),
                                                 KYR3_BUF_(rectangle), KYR3_BUF_(depth), KYR3_BUF_(extra_value),
                                                 std::uint8_t** out) noexcept;
std::size_t ffi_horizontal_property_section_from_features(KyrClient* client, KYR3_BUF_(feature_ids), KYR3_BUF_(srs),
                                                          KYR3_BUF_(property_name), KYR3_BUF_(property_parameter),
                                                          KYR3_BUF_(rectangle), KYR3_BUF_(depth),
                                                          KYR3_BUF_(extra_values), std::uint8_t** out) noexcept;
// Takes a single feature and no rectangle, and `depth` comes before the property, unlike in the
// horizontal property section.
std::size_t ffi_property_sgrid_surface_section(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs),
                                               KYR3_BUF_(depth), KYR3_BUF_(property_name),
                                               KYR3_BUF_(property_parameter), std::uint8_t** out) noexcept;
std::size_t ffi_borehole_from_feature(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs), KYR3_BUF_(ray),
                                      KYR3_BUF_(max_bore_length), std::uint8_t** out) noexcept;
// Takes a list of per-borehole parameter records in place of one ray and one maximum length.
std::size_t ffi_boreholes_from_feature(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs),
                                       KYR3_BUF_(boreholes), std::uint8_t** out) noexcept;
std::size_t ffi_property_borehole_from_feature(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs),
                                               KYR3_BUF_(property_name), KYR3_BUF_(property_parameter),
                                               KYR3_BUF_(ray), KYR3_BUF_(extra_values), std::uint8_t** out) noexcept;
// The line precedes the property here, the reverse of the property cross section, and `parameters`
// is the plain record without an extra value.
std::size_t ffi_sgrid_section(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs), KYR3_BUF_(line),
                              KYR3_BUF_(property_name), KYR3_BUF_(property_parameter), KYR3_BUF_(parameters),
                              std::uint8_t** out) noexcept;
std::size_t ffi_many_sgrid_boreholes(KyrClient* client, KYR3_BUF_(feature_id), KYR3_BUF_(srs), KYR3_BUF_(boreholes),
                                     KYR3_BUF_(property_name), KYR3_BUF_(property_parameter),
                                     std::uint8_t** out) noexcept;
#undef KYR3_BUF_

} // namespace kyr3_api::intersection_api
