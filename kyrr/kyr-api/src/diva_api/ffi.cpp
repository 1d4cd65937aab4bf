// The bodies of the exported model-tree functions, one per entry of the export list.

#include "kyr3_api/diva_api/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/diva_api/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::diva_api {

#define KYR3_FFI_CLIENT KyrClient
KYR3_DIVA_EXPORTS(KYR3_FFI_DEF0, KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, KYR3_FFI_DEF4)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::diva_api
