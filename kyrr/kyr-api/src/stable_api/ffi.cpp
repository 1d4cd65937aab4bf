// The bodies of the exported stable functions, one per entry of the export lists.

#include "kyr3_api/stable_api/ffi.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/frame.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "stable_api/srs_record.hpp"

namespace kyr3_api::stable_api {

#define KYR3_FFI_CLIENT KyrStableClient
KYR3_STABLE_EXPORTS(KYR3_FFI_DEF0, KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, KYR3_FFI_DEF5)
KYR3_STABLE_LOOKUP_EXPORTS(KYR3_FFI_DEF1_SELF_TRACED)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::stable_api
