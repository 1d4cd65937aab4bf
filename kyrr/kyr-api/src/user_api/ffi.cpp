// The bodies of the exported user, group, rights and web-user functions, one per entry of the
// export list.

#include "kyr3_api/user_api/ffi.hpp"

#include <optional>
#include <string>

#include "kyr3_api/frame.hpp"
#include "kyr3_api/user_api/operations.hpp"

namespace kyr3_api::user_api {

#define KYR3_FFI_CLIENT KyrClient
KYR3_USER_EXPORTS(KYR3_FFI_DEF0, KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, KYR3_FFI_DEF4, KYR3_FFI_DEF5,
                  KYR3_FFI_DEF6)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::user_api
