// The bodies of the exported property value functions. The values at a point open no span of
// their own.

#include "kyr3_api/property_api/ffi.hpp"

#include "kyr3_api/frame.hpp"
#include "kyr3_api/property_api/operations.hpp"

namespace kyr3_api::property_api {

namespace f = ::kyr3_api::frame;

std::size_t ffi_compute_histogram2(KyrClient* client, const std::uint8_t* feature_id, std::size_t feature_id_len,
                                   const std::uint8_t* property_name, std::size_t property_name_len,
                                   const std::uint8_t* bins, std::size_t bins_len, std::uint8_t** out) noexcept {
  return f::run_with(client, out, kHistogramTarget, "compute_histogram2", &compute_histogram2,
                     f::arg<std::int64_t>(feature_id, feature_id_len),
                     f::arg<std::string>(property_name, property_name_len), f::arg<std::string>(bins, bins_len));
}

std::size_t ffi_get_property_values_at_xyz2(KyrClient* client, const std::uint8_t* feature_id,
                                            std::size_t feature_id_len, const std::uint8_t* x, std::size_t x_len,
                                            const std::uint8_t* y, std::size_t y_len, const std::uint8_t* z,
                                            std::size_t z_len, const std::uint8_t* property_names,
                                            std::size_t property_names_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &get_property_values_at_xyz2,
                               f::arg<std::int64_t>(feature_id, feature_id_len), f::arg<double>(x, x_len),
                               f::arg<double>(y, y_len), f::arg<double>(z, z_len),
                               f::arg<std::string>(property_names, property_names_len));
}

} // namespace kyr3_api::property_api
