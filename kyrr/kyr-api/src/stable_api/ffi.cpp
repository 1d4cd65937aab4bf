// The bodies of the exported stable functions, one per entry of the export list.

#include "kyr3_api/stable_api/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/frame.hpp"
#include "kyr3_api/stable_api/operations.hpp"

namespace kyr3_api::stable_api {

#define KYR3_STABLE_RUN_(n, ...) return frame::run_with(client, out, kTarget, #n, &n __VA_OPT__(, ) __VA_ARGS__);
#define KYR3_STABLE_ARGV_(a, A) frame::arg<A>(a, a##_len)

#define KYR3_STABLE_DEF0_(n)                                                                     \
  std::size_t ffi_##n(KyrStableClient* client, std::uint8_t** out) noexcept { KYR3_STABLE_RUN_(n) }
#define KYR3_STABLE_DEF1_(n, a, A)                                                               \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), std::uint8_t** out) noexcept { \
    KYR3_STABLE_RUN_(n, KYR3_STABLE_ARGV_(a, A))                                                 \
  }
#define KYR3_STABLE_DEF2_(n, a, A, b, B)                                                         \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),         \
                      std::uint8_t** out) noexcept {                                             \
    KYR3_STABLE_RUN_(n, KYR3_STABLE_ARGV_(a, A), KYR3_STABLE_ARGV_(b, B))                        \
  }
#define KYR3_STABLE_DEF3_(n, a, A, b, B, c, C)                                                   \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),         \
                      KYR3_STABLE_ARG_(c), std::uint8_t** out) noexcept {                        \
    KYR3_STABLE_RUN_(n, KYR3_STABLE_ARGV_(a, A), KYR3_STABLE_ARGV_(b, B), KYR3_STABLE_ARGV_(c, C)) \
  }
#define KYR3_STABLE_DEF5_(n, a, A, b, B, c, C, d, D, e, E)                                       \
  std::size_t ffi_##n(KyrStableClient* client, KYR3_STABLE_ARG_(a), KYR3_STABLE_ARG_(b),         \
                      KYR3_STABLE_ARG_(c), KYR3_STABLE_ARG_(d), KYR3_STABLE_ARG_(e),             \
                      std::uint8_t** out) noexcept {                                             \
    KYR3_STABLE_RUN_(n, KYR3_STABLE_ARGV_(a, A), KYR3_STABLE_ARGV_(b, B), KYR3_STABLE_ARGV_(c, C), \
                     KYR3_STABLE_ARGV_(d, D), KYR3_STABLE_ARGV_(e, E))                           \
  }

KYR3_STABLE_EXPORTS(KYR3_STABLE_DEF0_, KYR3_STABLE_DEF1_, KYR3_STABLE_DEF2_, KYR3_STABLE_DEF3_, KYR3_STABLE_DEF5_)

} // namespace kyr3_api::stable_api
