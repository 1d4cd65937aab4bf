// The exported query filter, commit, level-of-detail, background-task and column functions:
// each forwards to its body in its module (one per entry of the export lists; the C prototypes
// come from exports.list).

#include "kyr3_api.h"

#include "kyr3_api/catalog_api/ffi.hpp"

#define KYR3_CATALOG_C_(list) list(KYR3_FFI_C0, KYR3_FFI_C1, KYR3_FFI_C2, KYR3_FFI_C3, KYR3_FFI_C4, \
                                   KYR3_FFI_C5, KYR3_FFI_C6)
extern "C" {
#define KYR3_FFI_CLIENT KyrClient
#define KYR3_FFI_NS kyr3_api::query_filter_api
KYR3_CATALOG_C_(KYR3_QUERY_FILTER_EXPORTS)
#undef KYR3_FFI_NS
#define KYR3_FFI_NS kyr3_api::commits_api
KYR3_CATALOG_C_(KYR3_COMMIT_EXPORTS)
#undef KYR3_FFI_NS
#define KYR3_FFI_NS kyr3_api::lod_api
KYR3_CATALOG_C_(KYR3_LOD_EXPORTS)
#undef KYR3_FFI_NS
#define KYR3_FFI_NS kyr3_api::background_task_api
KYR3_CATALOG_C_(KYR3_BACKGROUND_TASK_EXPORTS)
KYR3_FFI_C1(delete_background_task, task_id, std::string)
#undef KYR3_FFI_NS
#define KYR3_FFI_NS kyr3_api::constrained_attributes_api
KYR3_CATALOG_C_(KYR3_COLUMN_EXPORTS)
#undef KYR3_FFI_NS
#undef KYR3_FFI_CLIENT
}
