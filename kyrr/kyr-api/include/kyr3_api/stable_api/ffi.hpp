#pragma once
// The bodies of the exported stable functions (the exports forward to these): each takes the
// stable client handle, one (pointer, length) buffer per argument and the out-pointer, decodes
// the arguments, runs its operation in the span of the operation's name (target
// "kyr3_api::stable_api") and returns the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/stable_api/export_list.hpp"

namespace kyr3_api::stable_api {

#define KYR3_STABLE_ARG_(a) const std::uint8_t *a, std::size_t a##_len
#define KYR3_STABLE_DECL0_(n) std::size_t ffi_##n(KyrStableClient* client, std::uint8_t** out) noexcept;
#define KYR3_STABLE_DECL1_(n, a, A)                                                               \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), std::uint8_t** out) noexcept;
#define KYR3_STABLE_DECL2_(n, a, A, b, B)                                                         \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),          \
                      std::uint8_t** out) noexcept;
#define KYR3_STABLE_DECL3_(n, a, A, b, B, c, C)                                                   \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),          \
                      KYR3_STABLE_ARG_(c), std::uint8_t** out) noexcept;
#define KYR3_STABLE_DECL5_(n, a, A, b, B, c, C, d, D, e, E)                                       \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),          \
                      KYR3_STABLE_ARG_(c), KYR3_STABLE_ARG_(d), KYR3_STABLE_ARG_(e),              \
                      std::uint8_t** out) noexcept;

KYR3_STABLE_EXPORTS(KYR3_STABLE_DECL0_, KYR3_STABLE_DECL1_, KYR3_STABLE_DECL2_, KYR3_STABLE_DECL3_,
                    KYR3_STABLE_DECL5_)

} // namespace kyr3_api::stable_api
