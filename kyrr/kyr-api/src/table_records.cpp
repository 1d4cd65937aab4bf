#include "kyr3_api/table_records.hpp"

namespace kyr3_api {

namespace codec = kyr_helper::codec;

codec::Decoded<ConstrainedValueMapMode> decode_constrained_value_map_mode(const void* data,
                                                                          std::size_t size) {
  return codec::decode<ConstrainedValueMapMode>(data, size);
}

void encode_constrained_key(codec::Writer& w, const ConstrainedKey& key) { codec::encode(w, key); }

} // namespace kyr3_api
