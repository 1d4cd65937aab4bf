/*
 * Gives the codec's generic decode and encode templates plain named functions for the feature
 * description types. Each function forwards to the codec for one fixed type, so the byte layout is
 * decided there and not here. Decoders read from the caller's Reader and hand back the codec's
 * Decoded result unchanged; encoders write to the caller's Writer.
 */
#include "kyr3_api/descriptions.hpp"


namespace kyr3_api {

kyr_helper::codec::Decoded<FeatureTypeAbi> feature_type_abi_deserialize(kyr_helper::codec::Reader& r) {
  return kyr_helper::codec::decode<FeatureTypeAbi>(r);
}
kyr_helper::codec::Decoded<FeatureAttributeIdentifierAbi>
feature_attribute_identifier_abi_deserialize(kyr_helper::codec::Reader& r) {
  return kyr_helper::codec::decode<FeatureAttributeIdentifierAbi>(r);
}
kyr_helper::codec::Decoded<FeaturePropertyIdentifierAbi>
feature_property_identifier_abi_deserialize(kyr_helper::codec::Reader& r) {
  return kyr_helper::codec::decode<FeaturePropertyIdentifierAbi>(r);
}

void encode_feature_type(kyr_helper::codec::Writer& w, FeatureTypeAbi type) {
  kyr_helper::codec::encode(w, type);
}
void encode_additional_metadata(kyr_helper::codec::Writer& w, const AdditionalMetadataAbi& m) {
  kyr_helper::codec::encode(w, m);
}
void encode_vec3(kyr_helper::codec::Writer& w, const Point& p) { kyr_helper::codec::encode(w, p); }
void encode_geometry_hull(kyr_helper::codec::Writer& w, const GeometryHull& hull) {
  kyr_helper::codec::encode(w, hull);
}

} // namespace kyr3_api
