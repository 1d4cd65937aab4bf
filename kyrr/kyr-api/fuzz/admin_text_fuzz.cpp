// The two checks the client makes on outside text: the allowed actions of a web user (one JSON
// value, read without recursion, nesting below 128) and a background task's id (a UUID in one of
// four forms). Neither may crash or run away on any input; an id that parses prints as text that
// parses to the same 16 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kyr3_api/catalog_api/operations.hpp"
#include "kyr3_api/user_api/operations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kyr3_api::user_api::is_one_json_value(text);
  const auto bytes = kyr3_api::background_task_api::parse_uuid(text);
  if (bytes) {
    if (bytes->size() != 16) std::abort();
    const auto again = kyr3_api::background_task_api::parse_uuid(kyr3_api::background_task_api::uuid_text(*bytes));
    if (!again || *again != *bytes) std::abort();
  }
  return 0;
}
