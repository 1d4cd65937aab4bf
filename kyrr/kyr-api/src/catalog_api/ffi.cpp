// The bodies of the exported query filter, commit, level-of-detail, background-task and column
// functions, one per entry of the export lists.

#include "kyr3_api/catalog_api/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/catalog_api/operations.hpp"
#include "kyr3_api/frame.hpp"

#define KYR3_FFI_CLIENT KyrClient
#define KYR3_CATALOG_DEF_(list) list(KYR3_FFI_DEF0, KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, \
                                     KYR3_FFI_DEF4, KYR3_FFI_DEF5, KYR3_FFI_DEF6)
namespace kyr3_api::query_filter_api {
KYR3_CATALOG_DEF_(KYR3_QUERY_FILTER_EXPORTS)
}
namespace kyr3_api::commits_api {
KYR3_CATALOG_DEF_(KYR3_COMMIT_EXPORTS)
}
namespace kyr3_api::lod_api {
KYR3_CATALOG_DEF_(KYR3_LOD_EXPORTS)
}
namespace kyr3_api::background_task_api {
KYR3_CATALOG_DEF_(KYR3_BACKGROUND_TASK_EXPORTS)

// Its operation opens the span itself, to record the id text in it.
std::size_t ffi_delete_background_task(KyrClient* client, const std::uint8_t* task_id, std::size_t task_id_len,
                                       std::uint8_t** out) noexcept {
  return frame::run_with(client, out, "", "delete_background_task", &delete_background_task,
                         frame::arg<std::string>(task_id, task_id_len));
}
}
namespace kyr3_api::constrained_attributes_api {
KYR3_CATALOG_DEF_(KYR3_COLUMN_EXPORTS)
}
#undef KYR3_CATALOG_DEF_
#undef KYR3_FFI_CLIENT
