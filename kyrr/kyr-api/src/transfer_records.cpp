#include "kyr3_api/transfer_records.hpp"

#include <fmt/format.h>

#include "kyr_geometry/affine.hpp"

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

std::array<std::array<double, 4>, 4> custom_transformation_matrix(const CustomTransformationAbi& t,
                                                                  const Point& pivot) {
  const std::array<std::uint8_t, 3> axes{static_cast<std::uint8_t>(t.x_axis_swap), static_cast<std::uint8_t>(t.y_axis_swap),
                                         static_cast<std::uint8_t>(t.z_axis_swap)};
  return kyr_geometry::affine_transform_new(pivot, t.translate, t.scale, axes).matrix;
}

Point apply_custom_transformation(const CustomTransformationAbi& t, const Point& p) {
  const auto m = custom_transformation_matrix(t, Point{});
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double out[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 4; ++j) out[i] += m[i][j] * in[j];
  return Point{out[0], out[1], out[2]};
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
