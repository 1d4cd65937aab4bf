// The bodies of the exported SRS functions: the frame around each operation. The GDAL set-up
// opens no span of its own (the set-up's log events stand).

#include "kyr3_api/srs_api/ffi.hpp"

#include "kyr3_api/frame.hpp"
#include "kyr3_api/srs_api/operations.hpp"
#include "kyr3_api/srs_api/proj4.hpp"

namespace kyr3_api::srs_api {

namespace f = ::kyr3_api::frame;
using Opt = std::optional<std::string>;

// Arguments cross the boundary as pointer and length pairs, which f::arg ties to the type the
// operation expects. The function is noexcept, so an exception that got out of the frame would end
// the process.
std::size_t ffi_convert_projection2(const std::uint8_t* definition, std::size_t definition_len,
                                    const std::uint8_t* input_kind, std::size_t input_kind_len,
                                    const std::uint8_t* output_kind, std::size_t output_kind_len,
                                    std::uint8_t** out) noexcept {
  // The arguments must stand in the operation's parameter order. Both kinds have the same type, so
  // swapping them would still compile and convert in the wrong direction.
  return f::run(out, kTarget, "convert_projection2", &convert_projection2,
                f::arg<std::string>(definition, definition_len), f::arg<SrsParamTypeAbi>(input_kind, input_kind_len),
                f::arg<SrsParamTypeAbi>(output_kind, output_kind_len));
}

std::size_t ffi_get_projection_bounds2(const std::uint8_t* definition, std::size_t definition_len,
                                       const std::uint8_t* input_kind, std::size_t input_kind_len,
                                       std::uint8_t** out) noexcept {
  return f::run(out, kTarget, "get_projection_bounds2", &get_projection_bounds2,
                f::arg<std::string>(definition, definition_len),
                f::arg<SrsParamTypeAbi>(input_kind, input_kind_len));
}

// The three paths are optional strings, so each can be absent on its own. This frame takes neither
// a target nor an operation name, as there is no span to label.
std::size_t ffi_setup_gdal(const std::uint8_t* proj_search_path, std::size_t proj_search_path_len,
                           const std::uint8_t* gdal_data_path, std::size_t gdal_data_path_len,
                           const std::uint8_t* proj_data_dir, std::size_t proj_data_dir_len,
                           std::uint8_t** out) noexcept {
  return f::run_unspanned(out, &setup_gdal, f::arg<Opt>(proj_search_path, proj_search_path_len),
                          f::arg<Opt>(gdal_data_path, gdal_data_path_len),
                          f::arg<Opt>(proj_data_dir, proj_data_dir_len));
}

// The operation needs a connection, so run_with also receives the client handle. The id comes as
// an encoded byte range like the other arguments, not as a plain integer.
std::size_t ffi_delete_srs2(KyrClient* client, const std::uint8_t* srs_id, std::size_t srs_id_len,
                            std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "delete_srs2", &delete_srs2, f::arg<std::int32_t>(srs_id, srs_id_len));
}

// Here the kind comes before the definition, the reverse of ffi_convert_projection2; the order
// follows convert_to_proj4_2, and callers must keep to it.
std::size_t ffi_convert_to_proj4_2(KyrClient* client, const std::uint8_t* param_type, std::size_t param_type_len,
                                   const std::uint8_t* definition, std::size_t definition_len,
                                   std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "convert_to_proj4_2", &convert_to_proj4_2,
                     f::arg<SrsParamTypeAbi>(param_type, param_type_len),
                     f::arg<std::string>(definition, definition_len));
}

} // namespace kyr3_api::srs_api
