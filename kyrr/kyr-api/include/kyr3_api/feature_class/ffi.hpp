#pragma once
// The bodies of the exported feature class functions (the exports forward to these), one per
// entry of the export lists. Each takes the client handle, one (pointer, length) buffer per
// argument and the out-pointer, and returns the length of the result envelope it stored through
// `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/export_expansion.hpp"
#include "kyr3_api/feature_class/export_list.hpp"

namespace kyr3_api::feature_class {

#define KYR3_FFI_CLIENT KyrClient
KYR3_FEATURE_CLASS_EXPORTS(KYR3_FFI_DECL0, KYR3_FFI_DECL1, KYR3_FFI_DECL2, KYR3_FFI_DECL3, KYR3_FFI_DECL4)
KYR3_FEATURE_CLASS_UNSPANNED_EXPORTS(KYR3_FFI_DECL2, KYR3_FFI_DECL9)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::feature_class
