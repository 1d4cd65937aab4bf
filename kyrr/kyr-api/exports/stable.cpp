// The exported stable functions: each forwards to its body in the stable module (one per entry
// of the export list; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/stable_api/ffi.hpp"

extern "C" {
#define KYR3_FFI_CLIENT KyrStableClient
#define KYR3_FFI_NS kyr3_api::stable_api
KYR3_STABLE_EXPORTS(KYR3_FFI_C0, KYR3_FFI_C1, KYR3_FFI_C2, KYR3_FFI_C3, KYR3_FFI_C5)
KYR3_STABLE_LOOKUP_EXPORTS(KYR3_FFI_C1)
#undef KYR3_FFI_CLIENT
#undef KYR3_FFI_NS
}
