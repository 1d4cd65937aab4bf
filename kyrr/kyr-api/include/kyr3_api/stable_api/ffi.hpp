#pragma once
// The bodies of the exported stable functions (the exports forward to these): each takes the
// stable client handle, one (pointer, length) buffer per argument and the out-pointer, decodes
// the arguments, runs its operation in the span of the operation's name (target
// "kyr3_api::stable_api") and returns the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/export_expansion.hpp"
#include "kyr3_api/stable_api/export_list.hpp"

namespace kyr3_api::stable_api {

#define KYR3_FFI_CLIENT KyrStableClient
KYR3_STABLE_EXPORTS(KYR3_FFI_DECL0, KYR3_FFI_DECL1, KYR3_FFI_DECL2, KYR3_FFI_DECL3, KYR3_FFI_DECL5)
KYR3_STABLE_LOOKUP_EXPORTS(KYR3_FFI_DECL1)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::stable_api
