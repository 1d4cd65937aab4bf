#pragma once
// The bodies of the exported query filter, commit, level-of-detail, background-task and column
// functions (the exports forward to these): each takes the client handle, one (pointer, length)
// buffer per argument and the out-pointer, decodes the arguments, runs its operation in the span
// of the operation's name with its module's target (the commit operations without a span) and
// returns the length of the result envelope stored through `out`.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/catalog_api/export_list.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/export_expansion.hpp"

#define KYR3_FFI_CLIENT KyrClient
#define KYR3_CATALOG_DECL_(list) list(KYR3_FFI_DECL0, KYR3_FFI_DECL1, KYR3_FFI_DECL2, KYR3_FFI_DECL3, \
                                      KYR3_FFI_DECL4, KYR3_FFI_DECL5, KYR3_FFI_DECL6)
namespace kyr3_api::query_filter_api {
KYR3_CATALOG_DECL_(KYR3_QUERY_FILTER_EXPORTS)
}
namespace kyr3_api::commits_api {
KYR3_CATALOG_DECL_(KYR3_COMMIT_EXPORTS)
}
namespace kyr3_api::lod_api {
KYR3_CATALOG_DECL_(KYR3_LOD_EXPORTS)
}
namespace kyr3_api::background_task_api {
KYR3_CATALOG_DECL_(KYR3_BACKGROUND_TASK_EXPORTS)
KYR3_FFI_DECL1(delete_background_task, task_id, std::string)
}
namespace kyr3_api::constrained_attributes_api {
KYR3_CATALOG_DECL_(KYR3_COLUMN_EXPORTS)
}
#undef KYR3_CATALOG_DECL_
#undef KYR3_FFI_CLIENT
