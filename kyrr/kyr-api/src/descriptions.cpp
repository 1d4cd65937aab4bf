#include "kyr3_api/descriptions.hpp"

#include <utility>

#include "kyr_common.pb.h"
#include "kyr_network/convert.hpp"

namespace kyr3_api {

FeatureDescriptionAbi feature_description_from_proto(FeatureDescription d) {
  FeatureDescriptionAbi out;
  out.feature_type = feature_type_from_proto(d.type());
  if (!d.has_box()) kyr_helper::panic("bbox field is set");
  auto box = kyr_network::bounding_box_from_proto(d.box());
  if (!box) kyr_helper::panic(box.error().display());
  out.bbox = *box;
  out.lock_state = feature_lock_state_from_proto(d.lock_state());
  out.id = d.id();
  out.name = std::move(*d.mutable_name());
  out.feature_class_id = d.feature_class_id();
  out.feature_is_linked = d.feature_is_linked();
  if (d.has_additional_metadata()) {
    const auto& m = d.additional_metadata();
    out.additional_metadata = AdditionalMetadataAbi{m.feature_id(), m.is_up_to_date(),
                                                    static_cast<std::uint64_t>(m.vertex_count())};
  }
  if (d.has_texture_metadata()) {
    auto* t = d.mutable_texture_metadata();
    out.texture_metadata = TextureMetadataAbi{static_cast<std::uint64_t>(t->stored_file_size()),
                                              std::move(*t->mutable_original_file_name())};
  }
  return out;
}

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
