// Conversions between colour records and the colour services' messages.

#include "colormaps_api/convert.hpp"

#include <fmt/format.h>

#include "kyr3_api/helpers.hpp"

namespace kyr3_api::colormaps_api {

namespace {

// Fills the record by position, so the order r, g, b must stay that of ColorNoAlpha's members. An
// unset message field reads as its default instance, not as an error, so callers that care about
// absence test the has_ accessor first.
ColorNoAlpha colour(const ::ColorNoAlpha& c) { return ColorNoAlpha{c.r(), c.g(), c.b()}; }

} // namespace

// Writing through a mutable_ accessor, as the list builders below do, also marks the colour as
// present, so even 0, 0, 0 passes the has_ checks on the reading side.
void set_color(::ColorNoAlpha& m, const ColorNoAlpha& c) {
  m.set_r(c.r);
  m.set_g(c.g);
  m.set_b(c.b);
}

// Packs two answers into one number: the low bit is set for Discrete, the next one for a
// constrained map. A constrained Discrete map gives 2 * 1 + 1 = 3, an unconstrained Continuous one
// 0. map_type_from_wire has to stay in step with this layout.
std::int32_t map_type_to_wire(MapTypeAbi kind, bool constrained) {
  return 2 * (constrained ? 1 : 0) + (kind == MapTypeAbi::Discrete ? 1 : 0);
}

// Keeps only the kind and drops the constrained bit, which is why 0 and 2 share a result. An
// unknown number comes back empty instead of panicking, leaving the failure text to the caller.
std::optional<MapTypeAbi> map_type_from_wire(std::int32_t wire) {
  switch (wire) {
  case 0:
  case 2: return MapTypeAbi::Continuous;
  case 1:
  case 3: return MapTypeAbi::Discrete;
  default: return std::nullopt;
  }
}

ColormapDescAbi colormap_desc_from_proto(::ColormapDesc&& desc) {
  if (!desc.has_nodata_color()) kyr_helper::panic("nodata_color field is set");
  const WebAccessLevelAbi level = web_access_level_from_proto(desc.web_access_level());
  const auto kind = map_type_from_wire(desc.map_type());
  // Must come before `*kind` is read below. The text carries the raw number, so a wire value of 7
  // ends in "unknown MapType value 7".
  if (!kind) kyr_helper::panic(fmt::format("Valid `MapType`.: unknown MapType value {}", static_cast<int>(desc.map_type())));
  std::optional<ProtoTimestamp> stamp;
  // A missing change time is allowed: the stamp stays empty and timestamp_to_string decides how
  // that is written.
  if (desc.has_updated_at()) stamp = ProtoTimestamp{desc.updated_at().seconds(), desc.updated_at().nanos()};
  ColormapDescAbi out;
  out.updated_at = timestamp_to_string(stamp);
  out.id = desc.id();
  // The strings are moved out of the message, so `desc` must not be read for its name or regex
  // after this call.
  out.name = std::move(*desc.mutable_name());
  out.nodata_color = colour(desc.nodata_color());
  out.regex = std::move(*desc.mutable_regex());
  out.web_access_level = level;
  out.nodata_is_transparent = desc.nodata_is_transparent();
  out.map_type = *kind;
  return out;
}

// Keeps the order and ids of the message list and takes its labels by move. The parameter is only
// a reference: the elements stay in the caller's list, with labels that can no longer be relied
// on. An empty list gives an empty vector.
std::vector<ColormapSegmentAbi> colormap_segments_from_proto(google::protobuf::RepeatedPtrField<::ColormapSegment>&& list) {
  std::vector<ColormapSegmentAbi> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (auto& s : list) {
    if (!s.has_to_color()) kyr_helper::panic("to_color field is set");
    out.push_back({s.id(), std::move(*s.mutable_label()), s.to_value(), colour(s.to_color())});
  }
  return out;
}

std::vector<ColormapQuantumAbi> colormap_quanta_from_proto(google::protobuf::RepeatedPtrField<::ColormapQuantum>&& list) {
  std::vector<ColormapQuantumAbi> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (auto& q : list) {
    // One quantum without a colour ends the whole conversion; no entry is skipped or given a
    // substitute colour.
    if (!q.has_color()) kyr_helper::panic("color field is set");
    out.push_back({q.id(), std::move(*q.mutable_label()), std::move(*q.mutable_value()), colour(q.color()), q.ordering()});
  }
  return out;
}

ConstraintColormapInfo constraint_colormap_info_from_proto(::ConstraintColormapInfos&& m) {
  ConstraintColormapInfo out;
  // The case is read before any mutable_ accessor is used, because in a protobuf oneof
  // mutable_rgb() on a message holding hex would clear the hex value and leave an empty rgb in its
  // place.
  switch (m.color_column_case()) {
  case ::ConstraintColormapInfos::kRgb: {
    auto& rgb = *m.mutable_rgb();
    out.color_column = ColorRgbColumns{std::move(*rgb.mutable_color_r_column()), std::move(*rgb.mutable_color_g_column()),
                                       std::move(*rgb.mutable_color_b_column())};
    break;
  }
  case ::ConstraintColormapInfos::kHex: out.color_column = ColorHexColumn{std::move(*m.mutable_hex())}; break;
  default: kyr_helper::panic("Field is set.");
  }
  out.constraint_table_name = std::move(*m.mutable_constraint_table_name());
  out.constraint_schema_name = std::move(*m.mutable_constraint_schema_name());
  out.constraint_url = m.constraint_url();
  out.value_column = std::move(*m.mutable_value_column());
  out.label_column = std::move(*m.mutable_label_column());
  out.order_column = std::move(*m.mutable_order_column());
  return out;
}

// The description is converted first because its map_type decides which entry list is read further
// down. The reply is emptied piece by piece on the way and is not usable afterwards.
ColormapAbi colormap_from_proto(::GetColormapResponse&& reply) {
  if (!reply.has_colormap()) kyr_helper::panic("Field `colormap` is Some.");
  ColormapAbi out;
  out.desc = colormap_desc_from_proto(std::move(*reply.mutable_colormap()));
  // Tested first because mutable_constraint_infos() would create an empty message when none was
  // sent, and that would then panic for want of a colour column.
  if (reply.has_constraint_infos())
    out.constraint_info = constraint_colormap_info_from_proto(std::move(*reply.mutable_constraint_infos()));
  // The alternative stored in `entries` therefore agrees with desc.map_type: quanta for Discrete,
  // segments for Continuous. A Discrete reply that carries only segments yields an empty list of
  // quanta.
  if (out.desc.map_type == MapTypeAbi::Discrete) out.entries = colormap_quanta_from_proto(std::move(*reply.mutable_quanta()));
  else out.entries = colormap_segments_from_proto(std::move(*reply.mutable_segments()));
  return out;
}

::ConstraintColormapInfos constraint_colormap_info_to_proto(const ConstraintColormapInfo& info) {
  ::ConstraintColormapInfos m;
  m.set_constraint_table_name(info.constraint_table_name);
  m.set_constraint_schema_name(info.constraint_schema_name);
  m.set_constraint_url(info.constraint_url);
  m.set_value_column(info.value_column);
  // Mirrors the switch in constraint_colormap_info_from_proto. A further alternative in the
  // variant would need its own branch, since std::get below throws for anything but
  // ColorHexColumn.
  if (const auto* rgb = std::get_if<ColorRgbColumns>(&info.color_column)) {
    // mutable_rgb() selects the rgb case by itself, so the reader finds a colour column even when
    // all three names are empty.
    auto& r = *m.mutable_rgb();
    r.set_color_r_column(rgb->color_r_column);
    r.set_color_g_column(rgb->color_g_column);
    r.set_color_b_column(rgb->color_b_column);
  } else {
    m.set_hex(std::get<ColorHexColumn>(info.color_column).column);
  }
  m.set_label_column(info.label_column);
  m.set_order_column(info.order_column);
  return m;
}

google::protobuf::RepeatedPtrField<::ColormapSegment> colormap_segments_to_proto(const std::vector<NewColormapSegment>& list) {
  google::protobuf::RepeatedPtrField<::ColormapSegment> out;
  for (const auto& s : list) {
    auto& m = *out.Add();
    // A new entry has no id of its own to send, so each goes out with 0; list order is kept.
    m.set_id(0);
    m.set_to_value(s.to_value);
    set_color(*m.mutable_to_color(), s.to_color);
    m.set_label(s.label);
  }
  return out;
}

google::protobuf::RepeatedPtrField<::ColormapQuantum> colormap_quanta_to_proto(const std::vector<NewColormapQuantum>& list) {
  google::protobuf::RepeatedPtrField<::ColormapQuantum> out;
  for (const auto& q : list) {
    auto& m = *out.Add();
    m.set_id(0);
    m.set_label(q.label);
    m.set_value(q.value);
    set_color(*m.mutable_color(), q.color);
    // The position is sent explicitly from the record and not derived from the index in the list,
    // so gaps or repeated values pass through unchanged.
    m.set_ordering(q.ordering);
  }
  return out;
}

// Reads the same reply as colormap_from_proto but copies from it, leaving it intact, and is more
// lenient: missing colours stay empty, and the access level is passed on as the raw number.
kyr_geometry::Colormap colour_model_map_from_proto(const ::GetColormapResponse& reply) {
  if (!reply.has_colormap()) kyr_helper::panic("Field `colormap` is Some.");
  const auto& d = reply.colormap();
  kyr_geometry::color::ColormapDescriptionRecord desc;
  desc.id = d.id();
  desc.name = d.name();
  desc.regex = d.regex();
  if (d.has_nodata_color()) desc.nodata_color = colour(d.nodata_color());
  desc.web_access_level = d.web_access_level();
  desc.nodata_is_transparent = d.nodata_is_transparent();
  // The kind follows from the lists, not from map_type. If both lists are filled, the quanta win
  // and the segments are ignored.
  if (!reply.quanta().empty()) {
    std::vector<kyr_geometry::color::ColormapQuantumRecord> quanta;
    for (const auto& q : reply.quanta()) {
      kyr_geometry::color::ColormapQuantumRecord r{q.label(), q.value(), std::nullopt, q.ordering()};
      if (q.has_color()) r.color = colour(q.color());
      quanta.push_back(std::move(r));
    }
    return kyr_geometry::color::colormap_from_entries_b(desc, quanta);
  }
  // Reached whenever there are no quanta, so a reply with both lists empty builds a continuous map
  // from zero intervals.
  std::vector<kyr_geometry::color::ColormapIntervalRecord> intervals;
  for (const auto& s : reply.segments()) {
    kyr_geometry::color::ColormapIntervalRecord r{s.to_value(), std::nullopt};
    if (s.has_to_color()) r.color = colour(s.to_color());
    intervals.push_back(r);
  }
  return kyr_geometry::color::colormap_from_entries_a(desc, intervals);
}

} // namespace kyr3_api::colormaps_api

namespace kyr3_api::dynamic_color_scales {

namespace {

// Alpha comes first in this positional initialisation, unlike the usual r, g, b, a reading order;
// reordering the arguments would still compile and shift every channel.
Color colour(const ::Color& c) { return Color{c.a(), c.r(), c.g(), c.b()}; }

DynamicColorScaleTypeAbi scale_kind(std::int32_t wire) {
  // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295, which is
  // not below 4. Of the accepted values, 0 and 2 are Continuous, 1 and 3 Discrete.
  const auto s = static_cast<std::uint32_t>(wire);
  if (s >= 4) kyr_helper::panic(fmt::format("Bad value.: scale type {} is not one of 0 to 3", wire));
  return s % 2 == 0 ? DynamicColorScaleTypeAbi::Continuous : DynamicColorScaleTypeAbi::Discrete;
}

// Accepts 0 to 2 and panics itself for the rest, negatives included through the same cast, before
// the shared conversion sees the number.
WebAccessLevelAbi access_level(std::int32_t wire) {
  if (static_cast<std::uint32_t>(wire) >= 3) kyr_helper::panic("Bad value");
  return web_access_level_from_proto(wire);
}

ConstraintDynamicColorScaleInfo constraint_from_proto(::ConstraintDynamicColorScaleInfos&& m) {
  ConstraintDynamicColorScaleInfo out;
  switch (m.color_column_case()) {
  case ::ConstraintDynamicColorScaleInfos::kRgb: {
    auto& c = *m.mutable_rgb();
    out.color_column = ColorRgbaColumns{std::move(*c.mutable_color_r_column()), std::move(*c.mutable_color_g_column()),
                                        std::move(*c.mutable_color_b_column()), std::move(*c.mutable_color_a_column())};
    break;
  }
  case ::ConstraintDynamicColorScaleInfos::kHex: out.color_column = ColorHexColumn{std::move(*m.mutable_hex())}; break;
  default: kyr_helper::panic("`color_column` is set");
  }
  out.constraint_table_name = std::move(*m.mutable_constraint_table_name());
  // An empty schema name is read as absent, the counterpart of constraint_to_proto, which sends an
  // absent one as an empty string. The two states cannot be told apart on the wire.
  if (!m.constraint_schema_name().empty()) out.constraint_schema_name = std::move(*m.mutable_constraint_schema_name());
  out.constraint_url = m.constraint_url();
  out.value_column = std::move(*m.mutable_value_column());
  out.label_column = std::move(*m.mutable_label_column());
  out.order_column = std::move(*m.mutable_order_column());
  return out;
}

} // namespace

// Same layout as the colour maps' number: a constrained Continuous scale gives 2 * 1 + 0 = 2,
// which scale_kind reads back as Continuous without the constraint.
std::int32_t scale_type_to_wire(DynamicColorScaleTypeAbi kind, bool constrained) {
  return 2 * (constrained ? 1 : 0) + (kind == DynamicColorScaleTypeAbi::Discrete ? 1 : 0);
}

ColorScaleAbi color_scale_from_proto(::DynamicColorScale&& scale) {
  if (!scale.has_ndv_color()) kyr_helper::panic("ndv_color field is set");
  ColorScaleAbi out;
  // Kind and access level are converted before any string is moved; if both are bad, the kind's
  // message is the one reported.
  out.scale_type = scale_kind(scale.scale_type());
  out.access_level = access_level(scale.access_level());
  out.id = scale.id();
  out.label = std::move(*scale.mutable_label());
  out.ndv_color = colour(scale.ndv_color());
  out.regex = std::move(*scale.mutable_regex());
  out.ndv_color_dominates = scale.ndv_color_dominates();
  out.ndv_label = std::move(*scale.mutable_ndv_label());
  return out;
}

namespace {
/// The intervals in order; an interval without its colour aborts with "color field is set".
std::vector<DynamicColorValueIntervalAbi>
color_value_intervals_from_proto(google::protobuf::RepeatedPtrField<::DynamicColorValueInterval>& intervals) {
  std::vector<DynamicColorValueIntervalAbi> list;
  for (auto& e : intervals) {
    if (!e.has_color()) kyr_helper::panic("color field is set");
    list.push_back({e.id(), std::move(*e.mutable_label()), colour(e.color()), e.to_value()});
  }
  return list;
}

/// The quanta in order; a quantum without its colour aborts with "color field is set".
std::vector<DynamicColorValueQuantumAbi>
color_value_quanta_from_proto(google::protobuf::RepeatedPtrField<::DynamicColorValueQuantum>& quanta) {
  std::vector<DynamicColorValueQuantumAbi> list;
  for (auto& e : quanta) {
    if (!e.has_color()) kyr_helper::panic("color field is set");
    list.push_back({e.id(), std::move(*e.mutable_label()), colour(e.color()), std::move(*e.mutable_value()), e.order()});
  }
  return list;
}
} // namespace

ColorScaleWithValuesAbi color_scale_with_values_from_proto(::GetColorscaleResponse&& reply) {
  // Has to precede mutable_dynamic_colorscale() below, which would otherwise create an empty scale
  // and hide that none was sent.
  if (!reply.has_dynamic_colorscale()) kyr_helper::panic("Color scale is set");
  ColorScaleWithValuesAbi out;
  if (reply.has_constraint_infos()) out.constraint_info = constraint_from_proto(std::move(*reply.mutable_constraint_infos()));
  // Skipping empty lists keeps "no intervals" as an unset member instead of an empty vector. Both
  // lists are looked at whatever the scale type, so a reply may fill both.
  if (!reply.interval_dcv().empty()) out.interval_dcv = color_value_intervals_from_proto(*reply.mutable_interval_dcv());
  if (!reply.quantum_dcv().empty()) out.quantum_dcv = color_value_quanta_from_proto(*reply.mutable_quantum_dcv());
  auto& s = *reply.mutable_dynamic_colorscale();
  // Checked only after the constraint and entries, so an entry without a colour is reported ahead
  // of a missing no-data colour. The text also differs from that in color_scale_from_proto, which
  // is why the two functions do not share this step.
  if (!s.has_ndv_color()) kyr_helper::panic("Ndv color is set");
  out.scale_type = scale_kind(s.scale_type());
  out.access_level = access_level(s.access_level());
  out.id = s.id();
  out.label = std::move(*s.mutable_label());
  out.ndv_color = colour(s.ndv_color());
  out.regex = std::move(*s.mutable_regex());
  out.ndv_color_dominates = s.ndv_color_dominates();
  out.ndv_label = std::move(*s.mutable_ndv_label());
  return out;
}

::ConstraintDynamicColorScaleInfos constraint_to_proto(const ConstraintDynamicColorScaleInfo& info) {
  ::ConstraintDynamicColorScaleInfos m;
  m.set_constraint_table_name(info.constraint_table_name);
  m.set_constraint_schema_name(info.constraint_schema_name.value_or(""));
  m.set_constraint_url(info.constraint_url);
  m.set_value_column(info.value_column);
  if (const auto* rgba = std::get_if<ColorRgbaColumns>(&info.color_column)) {
    // Four columns here, alpha included, where the colour maps' constraint has three. As there,
    // touching the sub-message is what selects the case.
    auto& c = *m.mutable_rgb();
    c.set_color_r_column(rgba->color_r_column);
    c.set_color_g_column(rgba->color_g_column);
    c.set_color_b_column(rgba->color_b_column);
    c.set_color_a_column(rgba->color_a_column);
  } else {
    m.set_hex(std::get<ColorHexColumn>(info.color_column).column);
  }
  m.set_label_column(info.label_column);
  m.set_order_column(info.order_column);
  return m;
}

} // namespace kyr3_api::dynamic_color_scales

namespace kyr3_api::color_scheme_api {

ColorSchemeAbi color_scheme_from_proto(::ColorSchemeDesc&& desc) {
  ColorSchemeAbi out;
  // The kind decides both which list is read and which alternative scheme_type holds, so readers
  // can tell the kind from the variant alone. An empty list still stores an empty vector of the
  // right type.
  if (color_scheme_kind_from_proto(desc.scheme_type()) == ColorSchemeKind::Discrete) {
    std::vector<ColorSchemeQuantum> quanta;
    for (const auto& q : desc.quanta()) {
      if (!q.has_color()) kyr_helper::panic("color field is set");
      quanta.push_back({ColorNoAlpha{q.color().r(), q.color().g(), q.color().b()}, q.ordering()});
    }
    out.scheme_type = std::move(quanta);
  } else {
    std::vector<ColorSchemeSegment> segments;
    for (const auto& s : desc.segments()) {
      if (!s.has_to_color()) kyr_helper::panic("to_color field is set");
      segments.push_back({s.to_value(), ColorNoAlpha{s.to_color().r(), s.to_color().g(), s.to_color().b()}});
    }
    out.scheme_type = std::move(segments);
  }
  out.id = desc.id();
  // Moved last, once the entries have passed their checks.
  out.name = std::move(*desc.mutable_name());
  return out;
}

} // namespace kyr3_api::color_scheme_api
