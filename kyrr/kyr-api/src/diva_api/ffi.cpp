// The bodies of the exported model-tree functions, one per entry of the export list.

#include "kyr3_api/diva_api/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/diva_api/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::diva_api {

#define KYR3_DIVA_RUN_(n, ...) return frame::run_with(client, out, kTarget, #n, &n __VA_OPT__(, ) __VA_ARGS__);
#define KYR3_DIVA_ARGV_(a, A) frame::arg<A>(a, a##_len)

#define KYR3_DIVA_DEF0_(n)                                                                        \
  std::size_t ffi_##n(KyrClient* client, std::uint8_t** out) noexcept { KYR3_DIVA_RUN_(n) }
#define KYR3_DIVA_DEF1_(n, a, A)                                                                  \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), std::uint8_t** out) noexcept {         \
    KYR3_DIVA_RUN_(n, KYR3_DIVA_ARGV_(a, A))                                                      \
  }
#define KYR3_DIVA_DEF2_(n, a, A, b, B)                                                            \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), std::uint8_t** out) noexcept { \
    KYR3_DIVA_RUN_(n, KYR3_DIVA_ARGV_(a, A), KYR3_DIVA_ARGV_(b, B))                               \
  }
#define KYR3_DIVA_DEF3_(n, a, A, b, B, c, C)                                                      \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), KYR3_DIVA_ARG_(c),  \
                      std::uint8_t** out) noexcept {                                              \
    KYR3_DIVA_RUN_(n, KYR3_DIVA_ARGV_(a, A), KYR3_DIVA_ARGV_(b, B), KYR3_DIVA_ARGV_(c, C))        \
  }
#define KYR3_DIVA_DEF4_(n, a, A, b, B, c, C, d, D)                                                \
  std::size_t ffi_##n(KyrClient* client, KYR3_DIVA_ARG_(a), KYR3_DIVA_ARG_(b), KYR3_DIVA_ARG_(c),  \
                      KYR3_DIVA_ARG_(d), std::uint8_t** out) noexcept {                           \
    KYR3_DIVA_RUN_(n, KYR3_DIVA_ARGV_(a, A), KYR3_DIVA_ARGV_(b, B), KYR3_DIVA_ARGV_(c, C),        \
                   KYR3_DIVA_ARGV_(d, D))                                                         \
  }

KYR3_DIVA_EXPORTS(KYR3_DIVA_DEF0_, KYR3_DIVA_DEF1_, KYR3_DIVA_DEF2_, KYR3_DIVA_DEF3_, KYR3_DIVA_DEF4_)

} // namespace kyr3_api::diva_api
