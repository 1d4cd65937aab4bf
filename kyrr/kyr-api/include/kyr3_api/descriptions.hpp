#pragma once
// The readers of the small identifier arguments that many exports take, and the writers of
// small values that many result records share.

#include <cstdint>
#include <string>
#include <type_traits>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api {

// Readers of argument buffers: each consumes its record from the front of `bytes` (unexpected
// end with the missing count; an index out of range as an invalid variant).
kyr_helper::codec::Decoded<FeatureTypeAbi> feature_type_abi_deserialize(kyr_helper::codec::Reader& r);
kyr_helper::codec::Decoded<FeatureAttributeIdentifierAbi>
feature_attribute_identifier_abi_deserialize(kyr_helper::codec::Reader& r);
kyr_helper::codec::Decoded<FeaturePropertyIdentifierAbi>
feature_property_identifier_abi_deserialize(kyr_helper::codec::Reader& r);

// Writers of values that many result records share.
/// The variant index 0 to 11 as 4 bytes.
void encode_feature_type(kyr_helper::codec::Writer& w, FeatureTypeAbi type);
/// feature_id (8 bytes), is_up_to_date (1 byte), vertex_count (8 bytes).
void encode_additional_metadata(kyr_helper::codec::Writer& w, const AdditionalMetadataAbi& m);
/// x, y, z as the 8 little-endian bytes of each IEEE 754 value.
void encode_vec3(kyr_helper::codec::Writer& w, const Point& p);

/// A record of four 32-bit fields (`Color` among them): each field as 4 little-endian bytes, in
/// declared order.
template <typename R>
  requires(sizeof(R) == 16 && std::is_trivially_copyable_v<R>)
void encode_four_32bit_values(kyr_helper::codec::Writer& w, const R& record) {
  const std::size_t before = w.buffer().size();
  kyr_helper::codec::encode(w, record);
  if (w.buffer().size() - before != 16) kyr_helper::panic("a record of four 32-bit values encodes as 16 bytes");
}

/// A stored geometry hull: the success value of the hull upload and calculation.
struct GeometryHull {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t version_id = 0;
  friend bool operator==(const GeometryHull&, const GeometryHull&) = default;
};
/// id, geometry_id, version_id: 8 little-endian bytes each.
void encode_geometry_hull(kyr_helper::codec::Writer& w, const GeometryHull& hull);

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::GeometryHull, id, geometry_id, version_id);
