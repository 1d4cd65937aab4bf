#include "kyr3_api/table_records.hpp"

namespace kyr3_api {

namespace codec = kyr_helper::codec;

codec::Decoded<ConstrainedValueMapMode> decode_constrained_value_map_mode(const void* data,
                                                                          std::size_t size) {
  return codec::decode<ConstrainedValueMapMode>(data, size);
}

void encode_constrained_key(codec::Writer& w, const ConstrainedKey& key) { codec::encode(w, key); }

codec::DecodeStatus bbox_with_srs_deserialize(codec::Reader& r, BoundingBox& box, RequestSrsAbi& srs) {
  if (auto s = codec::decode_into(r, box); !s) return s;
  return codec::decode_into(r, srs);
}

void encode_commit(codec::Writer& w, const CommitAbi& commit) { encode_record_fields(w, commit); }

codec::Decoded<FeatureAttributeInAbi> decode_feature_attribute_in(codec::Reader& r) {
  return decode_record_fields<FeatureAttributeInAbi>(r);
}

} // namespace kyr3_api
