// The export frame over outside argument buffers: whatever the caller passes, an export returns
// one well-formed result envelope (a value, or an ApiError) and never lets an exception out.
//
// Input: a 16-bit little-endian length of the first argument buffer, its bytes, then the second
// argument buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kyr3_api/frame.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"

namespace {

using namespace kyr3_api;
namespace codec = kyr_helper::codec;

struct Client {};

void check_envelope(std::uint8_t* buf, std::size_t len) {
  if (buf == nullptr || len < 4) std::abort();
  std::vector<std::uint8_t> all(buf, buf + len);
  std::free(buf);
  codec::Reader r(all.data(), all.size());
  auto tag = codec::decode<std::uint32_t>(r);
  if (!tag || *tag > 1) std::abort();
  if (*tag == 1) {
    auto error = codec::decode<ApiError>(std::vector<std::uint8_t>(all.begin() + 4, all.end()));
    if (!error) std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t first = data[0] | (std::size_t{data[1]} << 8);
  data += 2;
  size -= 2;
  if (first > size) first = size;
  // One live handle for the whole run, registered as the exports' handles are.
  static Client* const client = kyr3_api::handles::adopt(std::make_unique<Client>());
  std::uint8_t* buf = nullptr;
  std::size_t len = frame::run_with(
      client, &buf, "kyr3_api::fuzz", "options",
      [](Client&, FileParsingOptionsAbi options, std::string name) -> kyr_helper::Result<std::string> {
        if (name == "panic") kyr_helper::panic("asked to");
        if (name == "fail") return kyr_helper::fail_message("asked to");
        return name + std::to_string(options.crossparse_properties.size());
      },
      frame::arg<FileParsingOptionsAbi>(data, first), frame::arg<std::string>(data + first, size - first));
  check_envelope(buf, len);
  len = frame::run(&buf, "kyr3_api::fuzz", "request",
                   [](RequestSrsAbi, std::vector<std::int64_t> ids) -> kyr_helper::Result<std::vector<std::int64_t>> {
                     return ids;
                   },
                   frame::arg<RequestSrsAbi>(data, first), frame::arg<std::vector<std::int64_t>>(data + first, size - first));
  check_envelope(buf, len);
  return 0;
}
