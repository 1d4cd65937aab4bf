#include "kyr3_api/transfer_records.hpp"

#include <fmt/format.h>

#include "kyr_writers/custom_transform.hpp"

namespace kyr3_api {

namespace codec = kyr_helper::codec;

kyr_helper::Result<UploadZAxis> upload_z_axis_from(std::uint32_t code) {
  switch (code) {
  case 1: return UploadZAxis::Elevation;
  case 2: return UploadZAxis::Depth;
  default: return kyr_helper::fail_message("Could not identify z-axis type.");
  }
}

std::string attribute_mapping_target_text(const AttributeMappingTarget& t) {
  return fmt::format("{}({})", t.kind == AttributeMappingTarget::Kind::Class ? "Class" : "Feature",
                     t.id);
}

void encode_area_limiter(codec::Writer& w, const AreaLimiterAbi& a) { codec::encode(w, a); }

codec::Decoded<AreaLimiterAbi> decode_area_limiter(codec::Reader& r) {
  return codec::decode<AreaLimiterAbi>(r);
}

void debug_write(kyr_helper::DebugWriter& w, const AttributeMappingTarget& t) {
  w.tuple(t.kind == AttributeMappingTarget::Kind::Class ? "Class" : "Feature").value(t.id).finish();
}

kyr_helper::Result<kyr_writers::CustomTransform> custom_transform_from_abi(const CustomTransformationAbi& t) {
  return kyr_writers::custom_transform_new(Point{0, 0, 0}, kyr_geometry::Vec3{t.translate.x, t.translate.y, t.translate.z},
                                           kyr_geometry::Vec3{t.scale.x, t.scale.y, t.scale.z}, t.x_axis_swap,
                                           t.y_axis_swap, t.z_axis_swap);
}

codec::Decoded<DownloadRequestAbi> decode_download_request(const void* data, std::size_t size) {
  return codec::decode<DownloadRequestAbi>(data, size);
}

kyr_helper::Result<std::int64_t> first_feature_id(const DownloadParamsAbi& params) {
  if (params.feature_ids.empty())
    return kyr_helper::fail_message("Expected at least one id when downloading feature.");
  return params.feature_ids.front();
}

WriterOptionsAbi copy_writer_options(const WriterOptionsAbi& options) {
  // Nested options live in value boxes that copy deeply.
  return options;
}

void serialize_string_list_variant(codec::Writer& w, const std::vector<std::string>& texts) {
  codec::write_index(w, 1);
  codec::encode(w, texts);
}

void encode_borehole_result(codec::Writer& w, const BoreholeResultAbi& result) {
  codec::encode(w, result);
}

} // namespace kyr3_api
