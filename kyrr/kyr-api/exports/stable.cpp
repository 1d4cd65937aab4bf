// The exported stable functions: each forwards to its body in the stable module (one per entry
// of the export list; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/stable_api/ffi.hpp"

#define KYR3_STABLE_CARG_(a) const uint8_t *a, size_t a##_len
#define KYR3_STABLE_FWD_(n, ...) return kyr3_api::stable_api::ffi_##n(client, __VA_ARGS__ __VA_OPT__(, ) out);
#define KYR3_STABLE_C0_(n)                                                                       \
  size_t zelo_##n(KyrStableClient* client, uint8_t** out) { KYR3_STABLE_FWD_(n) }
#define KYR3_STABLE_C1_(n, a, A)                                                                 \
  size_t zelo_##n(KyrStableClient* client, KYR3_STABLE_CARG_(a), uint8_t** out) {                \
    KYR3_STABLE_FWD_(n, a, a##_len)                                                              \
  }
#define KYR3_STABLE_C2_(n, a, A, b, B)                                                           \
  size_t zelo_##n(KyrStableClient* client, KYR3_STABLE_CARG_(a), KYR3_STABLE_CARG_(b), uint8_t** out) { \
    KYR3_STABLE_FWD_(n, a, a##_len, b, b##_len)                                                  \
  }
#define KYR3_STABLE_C3_(n, a, A, b, B, c, C)                                                     \
  size_t zelo_##n(KyrStableClient* client, KYR3_STABLE_CARG_(a), KYR3_STABLE_CARG_(b),           \
                  KYR3_STABLE_CARG_(c), uint8_t** out) {                                         \
    KYR3_STABLE_FWD_(n, a, a##_len, b, b##_len, c, c##_len)                                      \
  }
#define KYR3_STABLE_C5_(n, a, A, b, B, c, C, d, D, e, E)                                         \
  size_t zelo_##n(KyrStableClient* client, KYR3_STABLE_CARG_(a), KYR3_STABLE_CARG_(b),           \
                  KYR3_STABLE_CARG_(c), KYR3_STABLE_CARG_(d), KYR3_STABLE_CARG_(e), uint8_t** out) { \
    KYR3_STABLE_FWD_(n, a, a##_len, b, b##_len, c, c##_len, d, d##_len, e, e##_len)              \
  }

extern "C" {
KYR3_STABLE_EXPORTS(KYR3_STABLE_C0_, KYR3_STABLE_C1_, KYR3_STABLE_C2_, KYR3_STABLE_C3_, KYR3_STABLE_C5_)
}
