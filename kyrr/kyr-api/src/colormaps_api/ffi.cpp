// The bodies of the exported colour-map functions: the frame around each operation, inside a
// span of the colour-map target.

#include "kyr3_api/colormaps_api/ffi.hpp"

#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::colormaps_api {

namespace f = ::kyr3_api::frame;
using Bytes = const std::uint8_t*;

// The pattern for the operations that need a client: each argument arrives as a pointer and a
// length, f::arg names the type to read from them, and run_with calls the operation and hands the
// answer to `out`. The functions are noexcept, so an exception leaving the frame would end the
// process; failures have to be turned into answers inside it.
std::size_t ffi_get_colormap2(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  return f::run_with(client, out, kTarget, "get_colormap2", &get_colormap2, f::arg<std::int64_t>(id, id_len));
}

std::size_t ffi_list_colormaps2(KyrClient* client, std::uint8_t** out) noexcept {
  // No arguments to decode, so only the client and the span name are passed on. The quoted name is
  // plain text that the compiler does not compare with the function pointer beside it; keep both
  // in step when copying a body.
  return f::run_with(client, out, kTarget, "list_colormaps2", &list_colormaps2);
}

std::size_t ffi_drop_colormap2(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  // The id is read as a signed 64-bit number, as in get_colormap2.
  return f::run_with(client, out, kTarget, "drop_colormap2", &drop_colormap2, f::arg<std::int64_t>(id, id_len));
}

std::size_t ffi_insert_colormap2(KyrClient* client, Bytes name, std::size_t name_len, Bytes nodata_color,
                                 std::size_t nodata_color_len, Bytes regex, std::size_t regex_len,
                                 Bytes web_access_level, std::size_t web_access_level_len, Bytes nodata_is_transparent,
                                 std::size_t nodata_is_transparent_len, Bytes entries, std::size_t entries_len,
                                 std::uint8_t** out) noexcept {
  // Arguments are passed by position and must follow the operation's parameter list. Name and
  // regex are both std::string, so swapping those two would still compile and store each in the
  // other's place. The entries travel as one NewColormapEntries value, not as separate lists.
  return f::run_with(client, out, kTarget, "insert_colormap2", &insert_colormap2, f::arg<std::string>(name, name_len),
                     f::arg<ColorNoAlpha>(nodata_color, nodata_color_len), f::arg<std::string>(regex, regex_len),
                     f::arg<WebAccessLevelAbi>(web_access_level, web_access_level_len),
                     f::arg<bool>(nodata_is_transparent, nodata_is_transparent_len),
                     f::arg<NewColormapEntries>(entries, entries_len));
}

std::size_t ffi_update_colormap2(KyrClient* client, Bytes id, std::size_t id_len, Bytes name, std::size_t name_len,
                                 Bytes nodata_color, std::size_t nodata_color_len, Bytes regex, std::size_t regex_len,
                                 Bytes web_access_level, std::size_t web_access_level_len, Bytes nodata_is_transparent,
                                 std::size_t nodata_is_transparent_len, Bytes entries, std::size_t entries_len,
                                 std::uint8_t** out) noexcept {
  // Takes the id first and then the same six arguments, in the same order, as insert_colormap2; a
  // change to one list usually concerns the other.
  return f::run_with(client, out, kTarget, "update_colormap2", &update_colormap2, f::arg<std::int64_t>(id, id_len),
                     f::arg<std::string>(name, name_len), f::arg<ColorNoAlpha>(nodata_color, nodata_color_len),
                     f::arg<std::string>(regex, regex_len),
                     f::arg<WebAccessLevelAbi>(web_access_level, web_access_level_len),
                     f::arg<bool>(nodata_is_transparent, nodata_is_transparent_len),
                     f::arg<NewColormapEntries>(entries, entries_len));
}

std::size_t ffi_parse_xml_colormaps2(Bytes folder, std::size_t folder_len, Bytes file_name, std::size_t file_name_len,
                                     Bytes map_type, std::size_t map_type_len, std::uint8_t** out) noexcept {
  // Uses run instead of run_with: the operation gets no client, only a folder, a file name and the
  // kind of map to read.
  return f::run(out, kTarget, "parse_xml_colormaps2", &parse_xml_colormaps2, f::arg<std::string>(folder, folder_len),
                f::arg<std::string>(file_name, file_name_len), f::arg<MapTypeAbi>(map_type, map_type_len));
}

std::size_t ffi_write_xml_colormap2(Bytes name, std::size_t name_len, Bytes entries, std::size_t entries_len,
                                    Bytes folder, std::size_t folder_len, Bytes file_name, std::size_t file_name_len,
                                    Bytes file_kind, std::size_t file_kind_len, std::uint8_t** out) noexcept {
  // Also runs without a client. Unlike in parsing, the file name is optional here, so the argument
  // has to be decoded as std::optional<std::string>; reading it as a plain string would lose the
  // absent case.
  return f::run(out, kTarget, "write_xml_colormap2", &write_xml_colormap2, f::arg<std::string>(name, name_len),
                f::arg<NewColormapEntries>(entries, entries_len), f::arg<std::string>(folder, folder_len),
                f::arg<std::optional<std::string>>(file_name, file_name_len),
                f::arg<ColormapFileKindAbi>(file_kind, file_kind_len));
}

std::size_t ffi_write_property_colors2(KyrClient* client, Bytes feature_id, std::size_t feature_id_len, Bytes property,
                                       std::size_t property_len, Bytes colormap_id, std::size_t colormap_id_len,
                                       Bytes output_path, std::size_t output_path_len, std::uint8_t** out) noexcept {
  // Feature id and colour map id share the type std::int64_t and are separated only by the
  // property, so the compiler would not notice the two being exchanged.
  return f::run_with(client, out, kTarget, "write_property_colors2", &write_property_colors2,
                     f::arg<std::int64_t>(feature_id, feature_id_len),
                     f::arg<FeaturePropertyIdentifierAbi>(property, property_len),
                     f::arg<std::int64_t>(colormap_id, colormap_id_len),
                     f::arg<std::string>(output_path, output_path_len));
}

std::size_t ffi_get_colors_from_idx_pop2(KyrClient* client, Bytes feature_id, std::size_t feature_id_len,
                                         Bytes property, std::size_t property_len, Bytes colormap_id,
                                         std::size_t colormap_id_len, Bytes request, std::size_t request_len,
                                         std::uint8_t** out) noexcept {
  // The operation overwrites the feature and property ids inside `request`: with feature 7 and a
  // property found under id 42, it downloads features {7} with properties {42}, whatever lists the
  // caller sent. The other download settings are kept. The colour map is fetched before the
  // property is looked up, so its failure is the one reported when both are wrong.
  return f::run_with(client, out, kTarget, "get_colors_from_idx_pop2", &get_colors_from_idx_pop2,
                     f::arg<std::int64_t>(feature_id, feature_id_len),
                     f::arg<FeaturePropertyIdentifierAbi>(property, property_len),
                     f::arg<std::int64_t>(colormap_id, colormap_id_len),
                     f::arg<DownloadSaveFileRequestAbi>(request, request_len));
}

std::size_t ffi_write_segy_2d_line2(KyrClient* client, Bytes geometry_id, std::size_t geometry_id_len, Bytes property,
                                    std::size_t property_len, Bytes colormap_id, std::size_t colormap_id_len,
                                    Bytes depth_mode, std::size_t depth_mode_len, Bytes srs, std::size_t srs_len,
                                    Bytes target_directory, std::size_t target_directory_len,
                                    std::uint8_t** out) noexcept {
  // `depth_mode` becomes the operation's depth_from_spacing flag, and `srs` may be absent. The
  // operation looks up the property and converts the SRS before it fetches the colour map and
  // geometry, so a bad SRS is reported without a download. The target directory must already
  // exist, because the files are written into it without creating it.
  return f::run_with(client, out, kTarget, "write_segy_2d_line2", &write_segy_2d_line2,
                     f::arg<std::int64_t>(geometry_id, geometry_id_len),
                     f::arg<FeaturePropertyIdentifierAbi>(property, property_len),
                     f::arg<std::int64_t>(colormap_id, colormap_id_len), f::arg<bool>(depth_mode, depth_mode_len),
                     f::arg<std::optional<RequestSrsAbi>>(srs, srs_len),
                     f::arg<std::string>(target_directory, target_directory_len));
}

} // namespace kyr3_api::colormaps_api
