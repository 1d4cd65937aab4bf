#include "kyr3_api/file_format_codec.hpp"

namespace kyr3_api {

namespace codec = kyr_helper::codec;

void file_format_encode(codec::Writer& w, FileFormat f) { codec::encode(w, f); }

codec::Decoded<FileFormat> file_format_decode(codec::Reader& r) { return codec::decode<FileFormat>(r); }

codec::Decoded<FileFormat> decode_file_format_argument(const void* data, std::size_t size) {
  return codec::decode<FileFormat>(data, size);
}

} // namespace kyr3_api
