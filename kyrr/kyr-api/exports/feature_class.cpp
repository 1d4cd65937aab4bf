// The exported feature class functions: each forwards to its body in the feature class module
// (one per entry of the export lists; the C prototypes come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/feature_class/ffi.hpp"

extern "C" {
#define KYR3_FFI_CLIENT KyrClient
#define KYR3_FFI_NS kyr3_api::feature_class
KYR3_FEATURE_CLASS_EXPORTS(KYR3_FFI_C0, KYR3_FFI_C1, KYR3_FFI_C2, KYR3_FFI_C3, KYR3_FFI_C4)
KYR3_FEATURE_CLASS_UNSPANNED_EXPORTS(KYR3_FFI_C2, KYR3_FFI_C9)
#undef KYR3_FFI_CLIENT
#undef KYR3_FFI_NS
}
