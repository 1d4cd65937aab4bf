#pragma once
// The dynamic colour scale operations of a KyrClient over the server's KyrDynamicColorScales
// (fetch with entries, list, drop, insert, update), and the colour-map files read as scale
// entries and scales written as colour-map files, without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::dynamic_color_scales {

using kyr_helper::Result;
using kyr_helper::Status;

Result<ColorScaleWithValuesAbi> get_dynamic_colorscale2(KyrClient& client, std::int64_t id);
/// Each streamed scale converted as it arrives; a failing item fails the whole listing.
Result<std::vector<ColorScaleAbi>> list_dynamic_colorscales2(KyrClient& client);
Status drop_dynamic_colorscale2(KyrClient& client, std::int64_t id);

/// Stores a new scale (an absent list sends no entries; the kind goes out as 2 x constrained +
/// the kind's index); the server's record of it.
Result<ColorScaleAbi> insert_dynamic_colorscale2(KyrClient& client, std::string label, Color ndv_color,
                                                 DynamicColorScaleTypeAbi scale_type, std::string regex,
                                                 bool ndv_color_dominates, std::string ndv_label,
                                                 WebAccessLevelAbi access_level,
                                                 std::optional<std::vector<NewDynamicColorValueInterval>> interval_dcv,
                                                 std::optional<std::vector<NewDynamicColorValueQuantum>> quantum_dcv,
                                                 std::optional<ConstraintDynamicColorScaleInfo> constraint_info);
Result<ColorScaleAbi> update_dynamic_colorscale2(KyrClient& client, std::int64_t id, std::string label, Color ndv_color,
                                                 DynamicColorScaleTypeAbi scale_type, std::string regex,
                                                 bool ndv_color_dominates, std::string ndv_label,
                                                 WebAccessLevelAbi access_level,
                                                 std::optional<std::vector<NewDynamicColorValueInterval>> interval_dcv,
                                                 std::optional<std::vector<NewDynamicColorValueQuantum>> quantum_dcv,
                                                 std::optional<ConstraintDynamicColorScaleInfo> constraint_info);

/// The colour maps of a CPT, stratigraphic XML or XCMAP file as scale entries (opaque colours):
/// intervals (the value read as a number, the ordering without one; an unreadable value is
/// refused naming the entry) or quanta (an ordering outside 32 bits is refused naming the entry).
Result<std::vector<NewDynamicColorValues>> parse_xml_colormaps_as_scales2(std::string folder, std::string file_name,
                                                                          DynamicColorScaleTypeAbi scale_type);
/// Writes the list of the scale's kind (intervals sorted by value and numbered, quanta by order;
/// opacity dropped) as a colour-map file in `folder`; the written file's name.
Result<std::string> write_xml_colorscale2(std::string name, DynamicColorScaleTypeAbi scale_type,
                                          std::vector<NewDynamicColorValueInterval> intervals,
                                          std::vector<NewDynamicColorValueQuantum> quanta, std::string folder,
                                          std::optional<std::string> file_name, ColormapFileKindAbi kind);

} // namespace kyr3_api::dynamic_color_scales
