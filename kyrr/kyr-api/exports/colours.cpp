// The exported colour functions: colour maps, dynamic colour scales, colour schemes and colour-map
// files. Each forwards to its body in its module.

#include "kyr3_api.h"

#include "kyr3_api/color_scheme_api/ffi.hpp"
#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/dynamic_color_scales/ffi.hpp"

extern "C" {

size_t zelo_get_colormap2(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_get_colormap2(client, id, id_len, out);
}

size_t zelo_list_colormaps2(KyrClient* client, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_list_colormaps2(client, out);
}

size_t zelo_drop_colormap2(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_drop_colormap2(client, id, id_len, out);
}

size_t zelo_insert_colormap2(KyrClient* client, const uint8_t* name, size_t name_len, const uint8_t* nodata_color, size_t nodata_color_len, const uint8_t* regex, size_t regex_len, const uint8_t* web_access_level, size_t web_access_level_len, const uint8_t* nodata_is_transparent, size_t nodata_is_transparent_len, const uint8_t* entries, size_t entries_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_insert_colormap2(client, name, name_len, nodata_color, nodata_color_len, regex, regex_len, web_access_level, web_access_level_len, nodata_is_transparent, nodata_is_transparent_len, entries, entries_len, out);
}

size_t zelo_update_colormap2(KyrClient* client, const uint8_t* id, size_t id_len, const uint8_t* name, size_t name_len, const uint8_t* nodata_color, size_t nodata_color_len, const uint8_t* regex, size_t regex_len, const uint8_t* web_access_level, size_t web_access_level_len, const uint8_t* nodata_is_transparent, size_t nodata_is_transparent_len, const uint8_t* entries, size_t entries_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_update_colormap2(client, id, id_len, name, name_len, nodata_color, nodata_color_len, regex, regex_len, web_access_level, web_access_level_len, nodata_is_transparent, nodata_is_transparent_len, entries, entries_len, out);
}

size_t zelo_parse_xml_colormaps2(const uint8_t* folder, size_t folder_len, const uint8_t* file_name, size_t file_name_len, const uint8_t* map_type, size_t map_type_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_parse_xml_colormaps2(folder, folder_len, file_name, file_name_len, map_type, map_type_len, out);
}

size_t zelo_write_xml_colormap2(const uint8_t* name, size_t name_len, const uint8_t* entries, size_t entries_len, const uint8_t* folder, size_t folder_len, const uint8_t* file_name, size_t file_name_len, const uint8_t* file_kind, size_t file_kind_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_write_xml_colormap2(name, name_len, entries, entries_len, folder, folder_len, file_name, file_name_len, file_kind, file_kind_len, out);
}

size_t zelo_write_property_colors2(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* property, size_t property_len, const uint8_t* colormap_id, size_t colormap_id_len, const uint8_t* output_path, size_t output_path_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_write_property_colors2(client, feature_id, feature_id_len, property, property_len, colormap_id, colormap_id_len, output_path, output_path_len, out);
}

size_t zelo_get_colors_from_idx_pop2(KyrClient* client, const uint8_t* feature_id, size_t feature_id_len, const uint8_t* property, size_t property_len, const uint8_t* colormap_id, size_t colormap_id_len, const uint8_t* request, size_t request_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_get_colors_from_idx_pop2(client, feature_id, feature_id_len, property, property_len, colormap_id, colormap_id_len, request, request_len, out);
}

size_t zelo_write_segy_2d_line2(KyrClient* client, const uint8_t* geometry_id, size_t geometry_id_len, const uint8_t* property, size_t property_len, const uint8_t* colormap_id, size_t colormap_id_len, const uint8_t* depth_mode, size_t depth_mode_len, const uint8_t* srs, size_t srs_len, const uint8_t* target_directory, size_t target_directory_len, uint8_t** out) {
  return kyr3_api::colormaps_api::ffi_write_segy_2d_line2(client, geometry_id, geometry_id_len, property, property_len, colormap_id, colormap_id_len, depth_mode, depth_mode_len, srs, srs_len, target_directory, target_directory_len, out);
}

size_t zelo_get_dynamic_colorscale2(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_get_dynamic_colorscale2(client, id, id_len, out);
}

size_t zelo_list_dynamic_colorscales2(KyrClient* client, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_list_dynamic_colorscales2(client, out);
}

size_t zelo_drop_dynamic_colorscale2(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_drop_dynamic_colorscale2(client, id, id_len, out);
}

size_t zelo_insert_dynamic_colorscale2(KyrClient* client, const uint8_t* label, size_t label_len, const uint8_t* ndv_color, size_t ndv_color_len, const uint8_t* scale_type, size_t scale_type_len, const uint8_t* regex, size_t regex_len, const uint8_t* ndv_color_dominates, size_t ndv_color_dominates_len, const uint8_t* ndv_label, size_t ndv_label_len, const uint8_t* access_level, size_t access_level_len, const uint8_t* interval_dcv, size_t interval_dcv_len, const uint8_t* quantum_dcv, size_t quantum_dcv_len, const uint8_t* constraint_info, size_t constraint_info_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_insert_dynamic_colorscale2(client, label, label_len, ndv_color, ndv_color_len, scale_type, scale_type_len, regex, regex_len, ndv_color_dominates, ndv_color_dominates_len, ndv_label, ndv_label_len, access_level, access_level_len, interval_dcv, interval_dcv_len, quantum_dcv, quantum_dcv_len, constraint_info, constraint_info_len, out);
}

size_t zelo_update_dynamic_colorscale2(KyrClient* client, const uint8_t* id, size_t id_len, const uint8_t* label, size_t label_len, const uint8_t* ndv_color, size_t ndv_color_len, const uint8_t* scale_type, size_t scale_type_len, const uint8_t* regex, size_t regex_len, const uint8_t* ndv_color_dominates, size_t ndv_color_dominates_len, const uint8_t* ndv_label, size_t ndv_label_len, const uint8_t* access_level, size_t access_level_len, const uint8_t* interval_dcv, size_t interval_dcv_len, const uint8_t* quantum_dcv, size_t quantum_dcv_len, const uint8_t* constraint_info, size_t constraint_info_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_update_dynamic_colorscale2(client, id, id_len, label, label_len, ndv_color, ndv_color_len, scale_type, scale_type_len, regex, regex_len, ndv_color_dominates, ndv_color_dominates_len, ndv_label, ndv_label_len, access_level, access_level_len, interval_dcv, interval_dcv_len, quantum_dcv, quantum_dcv_len, constraint_info, constraint_info_len, out);
}

size_t zelo_kyrr_parse_xml_colormaps_as_scales2(const uint8_t* folder, size_t folder_len, const uint8_t* file_name, size_t file_name_len, const uint8_t* scale_type, size_t scale_type_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_kyrr_parse_xml_colormaps_as_scales2(folder, folder_len, file_name, file_name_len, scale_type, scale_type_len, out);
}

size_t zelo_write_xml_colorscale2(const uint8_t* name, size_t name_len, const uint8_t* scale_type, size_t scale_type_len, const uint8_t* intervals, size_t intervals_len, const uint8_t* quanta, size_t quanta_len, const uint8_t* folder, size_t folder_len, const uint8_t* file_name, size_t file_name_len, const uint8_t* file_kind, size_t file_kind_len, uint8_t** out) {
  return kyr3_api::dynamic_color_scales::ffi_write_xml_colorscale2(name, name_len, scale_type, scale_type_len, intervals, intervals_len, quanta, quanta_len, folder, folder_len, file_name, file_name_len, file_kind, file_kind_len, out);
}

size_t zelo_get_color_scheme(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::color_scheme_api::ffi_get_color_scheme(client, id, id_len, out);
}

size_t zelo_list_color_scheme(KyrClient* client, uint8_t** out) {
  return kyr3_api::color_scheme_api::ffi_list_color_scheme(client, out);
}

size_t zelo_delete_color_scheme(KyrClient* client, const uint8_t* id, size_t id_len, uint8_t** out) {
  return kyr3_api::color_scheme_api::ffi_delete_color_scheme(client, id, id_len, out);
}

size_t zelo_create_color_scheme(KyrClient* client, const uint8_t* name, size_t name_len, const uint8_t* scheme_type, size_t scheme_type_len, uint8_t** out) {
  return kyr3_api::color_scheme_api::ffi_create_color_scheme(client, name, name_len, scheme_type, scheme_type_len, out);
}

size_t zelo_update_color_scheme(KyrClient* client, const uint8_t* id, size_t id_len, const uint8_t* name, size_t name_len, const uint8_t* scheme_type, size_t scheme_type_len, uint8_t** out) {
  return kyr3_api::color_scheme_api::ffi_update_color_scheme(client, id, id_len, name, name_len, scheme_type, scheme_type_len, out);
}

}
