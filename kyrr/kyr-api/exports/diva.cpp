// The exported model-tree functions: each forwards to its body in the model-tree module (one per
// entry of the export list; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/diva_api/ffi.hpp"

#define KYR3_DIVA_CARG_(a) const uint8_t *a, size_t a##_len
#define KYR3_DIVA_FWD_(n, ...) return kyr3_api::diva_api::ffi_##n(client, __VA_ARGS__ __VA_OPT__(, ) out);
#define KYR3_DIVA_C0_(n)                                                                          \
  size_t zelo_##n(KyrClient* client, uint8_t** out) { KYR3_DIVA_FWD_(n) }
#define KYR3_DIVA_C1_(n, a, A)                                                                    \
  size_t zelo_##n(KyrClient* client, KYR3_DIVA_CARG_(a), uint8_t** out) { KYR3_DIVA_FWD_(n, a, a##_len) }
#define KYR3_DIVA_C2_(n, a, A, b, B)                                                              \
  size_t zelo_##n(KyrClient* client, KYR3_DIVA_CARG_(a), KYR3_DIVA_CARG_(b), uint8_t** out) {      \
    KYR3_DIVA_FWD_(n, a, a##_len, b, b##_len)                                                     \
  }
#define KYR3_DIVA_C3_(n, a, A, b, B, c, C)                                                        \
  size_t zelo_##n(KyrClient* client, KYR3_DIVA_CARG_(a), KYR3_DIVA_CARG_(b), KYR3_DIVA_CARG_(c),   \
                  uint8_t** out) {                                                                \
    KYR3_DIVA_FWD_(n, a, a##_len, b, b##_len, c, c##_len)                                         \
  }
#define KYR3_DIVA_C4_(n, a, A, b, B, c, C, d, D)                                                  \
  size_t zelo_##n(KyrClient* client, KYR3_DIVA_CARG_(a), KYR3_DIVA_CARG_(b), KYR3_DIVA_CARG_(c),   \
                  KYR3_DIVA_CARG_(d), uint8_t** out) {                                            \
    KYR3_DIVA_FWD_(n, a, a##_len, b, b##_len, c, c##_len, d, d##_len)                             \
  }

extern "C" {
KYR3_DIVA_EXPORTS(KYR3_DIVA_C0_, KYR3_DIVA_C1_, KYR3_DIVA_C2_, KYR3_DIVA_C3_, KYR3_DIVA_C4_)
}
