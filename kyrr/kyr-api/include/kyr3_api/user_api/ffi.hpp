#pragma once
// The bodies of the exported user, group, rights and web-user functions (the exports forward to
// these): each takes the client handle, one (pointer, length) buffer per argument and the
// out-pointer, decodes the arguments, runs its operation without a span of its own and returns
// the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/export_expansion.hpp"
#include "kyr3_api/user_api/export_list.hpp"

namespace kyr3_api::user_api {

#define KYR3_FFI_CLIENT KyrClient
KYR3_USER_EXPORTS(KYR3_FFI_DECL0, KYR3_FFI_DECL1, KYR3_FFI_DECL2, KYR3_FFI_DECL3, KYR3_FFI_DECL4,
                  KYR3_FFI_DECL5, KYR3_FFI_DECL6)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::user_api
