// The exported C functions of kyr3_api that belong to the frame itself: release of buffers and
// texts, the "no id" constant and the library version.

#include "kyr3_api.h"

#include <cstdlib>
#include <string>

#include "kyr3_api/frame.hpp"
#include "kyr3_api/helpers.hpp"

extern "C" {

const int64_t INVALID_ID = -1;

void kyrr_free_kyr_string(char* text) { std::free(text); }

void zelo_free_byte_buffer(uint8_t* buffer, size_t length) {
  if (buffer && length) std::free(buffer);
}

size_t zelo_get_api_version2(uint8_t** out) {
  return kyr3_api::frame::run(out, "kyr3_api::network_api", "get_api_version2",
                              []() -> kyr_helper::Result<std::string> {
                                return std::string(kyr3_api::kLibraryVersion);
                              });
}

} // extern "C"
