#pragma once
// Conversions between the colour records and the messages of KyrColormaps,
// KyrDynamicColorScales and KyrColorSchemeApi. A message that lacks what it must carry panics
// with the exact text of its check (the frame answers "Panic: '<text>'").
// Included by .cpp files only: it brings in generated message headers.

#include <vector>

#include "kyr3_api/color_scheme_api/records.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "kyr_colors.pb.h"
#include "kyr_geometry/color/color_maps.hpp"

namespace kyr3_api::colormaps_api {

/// Checks in order: no-data colour ("nodata_color field is set"), web access level ("Bad
/// value"), kind ("Valid `MapType`.: ..." naming the number), change time.
ColormapDescAbi colormap_desc_from_proto(::ColormapDesc&& desc);
/// "Field `colormap` is Some." without the description; the entries of the map's kind only
/// (the other list is not looked at); the constraint when sent.
ColormapAbi colormap_from_proto(::GetColormapResponse&& reply);
std::vector<ColormapSegmentAbi> colormap_segments_from_proto(google::protobuf::RepeatedPtrField<::ColormapSegment>&& list);
std::vector<ColormapQuantumAbi> colormap_quanta_from_proto(google::protobuf::RepeatedPtrField<::ColormapQuantum>&& list);
/// "Field is set." without a colour column.
ConstraintColormapInfo constraint_colormap_info_from_proto(::ConstraintColormapInfos&& m);

::ConstraintColormapInfos constraint_colormap_info_to_proto(const ConstraintColormapInfo& info);
/// Sets a message colour from a record colour.
void set_color(::ColorNoAlpha& m, const ColorNoAlpha& c);
google::protobuf::RepeatedPtrField<::ColormapSegment> colormap_segments_to_proto(const std::vector<NewColormapSegment>& list);
google::protobuf::RepeatedPtrField<::ColormapQuantum> colormap_quanta_to_proto(const std::vector<NewColormapQuantum>& list);

/// The colour model's map of a fetched reply: discrete from the quanta when there are any,
/// else continuous from the segments; "Field `colormap` is Some." without the description.
kyr_geometry::Colormap colour_model_map_from_proto(const ::GetColormapResponse& reply);

} // namespace kyr3_api::colormaps_api

namespace kyr3_api::dynamic_color_scales {

/// Checks in order: "ndv_color field is set", the kind ("Bad value." and the number), the
/// access level ("Bad value").
ColorScaleAbi color_scale_from_proto(::DynamicColorScale&& scale);
/// "Color scale is set", the constraint ("`color_column` is set"), the entries ("color field is
/// set"; an empty list is absent), "Ndv color is set", the kind and access level.
ColorScaleWithValuesAbi color_scale_with_values_from_proto(::GetColorscaleResponse&& reply);

::ConstraintDynamicColorScaleInfos constraint_to_proto(const ConstraintDynamicColorScaleInfo& info);

} // namespace kyr3_api::dynamic_color_scales

namespace kyr3_api::color_scheme_api {

/// scheme_type 1: Discrete from the quanta ("color field is set"); any other number: Continuous
/// from the segments ("to_color field is set"). The other list is not looked at.
ColorSchemeAbi color_scheme_from_proto(::ColorSchemeDesc&& desc);

} // namespace kyr3_api::color_scheme_api
