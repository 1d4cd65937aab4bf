#pragma once
// Result records built from the server's feature descriptions, the readers of the small
// identifier arguments that many exports take, and the writers of small values that many result
// records share. The wire messages are only declared here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

class FeatureDescription;

namespace kyr3_api {

struct AdditionalMetadataAbi {
  std::int64_t feature_id = 0;
  bool is_up_to_date = false;
  std::uint64_t vertex_count = 0;
  friend bool operator==(const AdditionalMetadataAbi&, const AdditionalMetadataAbi&) = default;
};

struct TextureMetadataAbi {
  std::uint64_t stored_file_size = 0;
  std::string original_file_name;
  friend bool operator==(const TextureMetadataAbi&, const TextureMetadataAbi&) = default;
};

/// One feature (a stored geometry).
struct FeatureDescriptionAbi {
  std::int64_t id = 0;
  std::string name;
  FeatureTypeAbi feature_type = FeatureTypeAbi::PointSet;
  std::int64_t feature_class_id = 0;
  BoundingBox bbox;
  FeatureLockStateAbi lock_state = FeatureLockStateAbi::State0;
  bool feature_is_linked = false;
  std::optional<AdditionalMetadataAbi> additional_metadata;
  std::optional<TextureMetadataAbi> texture_metadata;
  friend bool operator==(const FeatureDescriptionAbi&, const FeatureDescriptionAbi&) = default;
};

KYR_DEBUG_RECORD(AdditionalMetadataAbi, "AdditionalMetadataAbi", feature_id, is_up_to_date, vertex_count)
KYR_DEBUG_RECORD(TextureMetadataAbi, "TextureMetadataAbi", stored_file_size, original_file_name)

/// The record of a feature description. The message must have its box with all four vectors;
/// a missing one aborts with "bbox field is set" or "`o` is set" (`u`, `v`, `w`). The box's
/// values are taken over bit for bit; absent metadata stay absent.
FeatureDescriptionAbi feature_description_from_proto(FeatureDescription description);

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

KYR_CODEC_RECORD(kyr3_api::AdditionalMetadataAbi, feature_id, is_up_to_date, vertex_count);
KYR_CODEC_RECORD(kyr3_api::TextureMetadataAbi, stored_file_size, original_file_name);
KYR_CODEC_RECORD(kyr3_api::FeatureDescriptionAbi, id, name, feature_type, feature_class_id, bbox,
                 lock_state, feature_is_linked, additional_metadata, texture_metadata);
KYR_CODEC_RECORD(kyr3_api::GeometryHull, id, geometry_id, version_id);
