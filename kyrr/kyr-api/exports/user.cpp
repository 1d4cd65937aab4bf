// The exported user, group, rights and web-user functions: each forwards to its body in the
// user module (one per entry of the export list; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/user_api/ffi.hpp"

extern "C" {
#define KYR3_FFI_CLIENT KyrClient
#define KYR3_FFI_NS kyr3_api::user_api
KYR3_USER_EXPORTS(KYR3_FFI_C0, KYR3_FFI_C1, KYR3_FFI_C2, KYR3_FFI_C3, KYR3_FFI_C4, KYR3_FFI_C5, KYR3_FFI_C6)
#undef KYR3_FFI_CLIENT
#undef KYR3_FFI_NS
}
