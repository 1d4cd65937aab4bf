// The bodies of the exported feature class functions, one per entry of the export lists: each
// decodes its argument buffers in parameter order and runs its operation through the export frame.

#include "kyr3_api/feature_class/ffi.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/feature_class/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::feature_class {

namespace {
constexpr std::string_view kTarget = "kyr3_api::feature_class_api";
} // namespace

#define KYR3_FFI_CLIENT KyrClient
KYR3_FEATURE_CLASS_EXPORTS(KYR3_FFI_DEF0, KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, KYR3_FFI_DEF4)
KYR3_FEATURE_CLASS_UNSPANNED_EXPORTS(KYR3_FFI_DEF2_UNSPANNED, KYR3_FFI_DEF9_UNSPANNED)
#undef KYR3_FFI_CLIENT

} // namespace kyr3_api::feature_class
