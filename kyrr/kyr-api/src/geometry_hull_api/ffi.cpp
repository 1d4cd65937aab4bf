// The bodies of the exported geometry hull functions: the frame around each operation.

#include "kyr3_api/geometry_hull_api/ffi.hpp"

#include "kyr3_api/frame.hpp"
#include "kyr3_api/geometry_hull_api/operations.hpp"

namespace kyr3_api::geometry_hull_api {

namespace f = ::kyr3_api::frame;

std::size_t ffi_has_geometry_hull2(KyrClient* client, const std::uint8_t* geometry_id, std::size_t geometry_id_len,
                                   std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "has_geometry_hull2", &has_geometry_hull2,
                     f::arg<std::int64_t>(geometry_id, geometry_id_len));
}

std::size_t ffi_get_latest_geojson_hull_geometry2(KyrClient* client, const std::uint8_t* geometry_id,
                                                  std::size_t geometry_id_len, std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "get_latest_geojson_hull_geometry2", &get_latest_geojson_hull_geometry2,
                     f::arg<std::int64_t>(geometry_id, geometry_id_len));
}

std::size_t ffi_remove_latest_geometry_hull2(KyrClient* client, const std::uint8_t* geometry_id,
                                             std::size_t geometry_id_len, std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "remove_latest_geometry_hull2", &remove_latest_geometry_hull2,
                     f::arg<std::int64_t>(geometry_id, geometry_id_len));
}

std::size_t ffi_calculate_concave_hull2(KyrClient* client, const std::uint8_t* geometry_id, std::size_t geometry_id_len,
                                        const std::uint8_t* initial_k, std::size_t initial_k_len,
                                        const std::uint8_t* initial_stepsize, std::size_t initial_stepsize_len,
                                        const std::uint8_t* option_flag, std::size_t option_flag_len,
                                        std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "calculate_concave_hull2", &calculate_concave_hull2,
                     f::arg<std::int64_t>(geometry_id, geometry_id_len), f::arg<std::int32_t>(initial_k, initial_k_len),
                     f::arg<std::int32_t>(initial_stepsize, initial_stepsize_len),
                     f::arg<bool>(option_flag, option_flag_len));
}

std::size_t ffi_upload_latest_geometry_hull2(KyrClient* client, const std::uint8_t* request, std::size_t request_len,
                                             std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "upload_latest_geometry_hull2", &upload_latest_geometry_hull2,
                     f::arg<UploadHullGeometryRequestAbi>(request, request_len));
}

} // namespace kyr3_api::geometry_hull_api
