#pragma once
// The bodies of the exported model-tree functions (the exports forward to these): each takes the
// client handle, one (pointer, length) buffer per argument and the out-pointer, decodes the
// arguments, runs its operation in the span of the operation's name (target
// "kyr3_api::diva_api", no fields) and returns the length of the result envelope stored
// through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/diva_api/export_list.hpp"

namespace kyr3_api::diva_api {

#define KYR3_DIVA_ARG_(a) const std::uint8_t *a, std::size_t a##_len
#define KYR3_DIVA_DECL0_(n) std::size_t ffi_##n(KyrClient* client, std::uint8_t** out) noexcept;
#define KYR3_DIVA_DECL1_(n, a, A)                                                                 \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), std::uint8_t** out) noexcept;
#define KYR3_DIVA_DECL2_(n, a, A, b, B)                                                           \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), std::uint8_t** out) noexcept;
#define KYR3_DIVA_DECL3_(n, a, A, b, B, c, C)                                                     \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), KYR3_DIVA_ARG_(c),  \
                      std::uint8_t** out) noexcept;
#define KYR3_DIVA_DECL4_(n, a, A, b, B, c, C, d, D)                                               \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), KYR3_DIVA_ARG_(c),  \
                      KYR3_DIVA_ARG_(d), std::uint8_t** out) noexcept;

KYR3_DIVA_EXPORTS(KYR3_DIVA_DECL0_, KYR3_DIVA_DECL1_, KYR3_DIVA_DECL2_, KYR3_DIVA_DECL3_, KYR3_DIVA_DECL4_)

} // namespace kyr3_api::diva_api
