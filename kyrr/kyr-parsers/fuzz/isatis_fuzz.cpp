// Isatis grid files over outside bytes: the header and the reading, from the parser file cache,
// with a cross-parse request on one field when the first byte asks for it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kyr_parsers/isatis/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using kyr_parsers::ParserPropertyType;
  std::vector<kyr_parsers::CrossParseRequest> requests;
  const ParserPropertyType kinds[] = {ParserPropertyType::Int64, ParserPropertyType::Float32, ParserPropertyType::Float64,
                                      ParserPropertyType::String, ParserPropertyType::Timestamp};
  if (data[0] & 0x80) {
    kyr_parsers::CrossParseRequest r;
    r.prop_name_in_file = "v";
    r.requested_type = kinds[data[0] % 5];
    requests.push_back(r);
  }
  auto source = [&] {
    kyr_parsers::ParserFileCache cache;
    cache.emplace("f.asc", std::vector<std::uint8_t>(data + 1, data + size));
    return kyr_parsers::FileSource{std::move(cache)};
  };
  (void)kyr_parsers::isatis::parse_header(source(), "f.asc");
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::isatis::IsatisParser(std::move(requests)), source(), "f.asc");
  return 0;
}
