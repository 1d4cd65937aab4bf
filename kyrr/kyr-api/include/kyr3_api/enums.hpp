#pragma once
// Field-less enumerations of the exported interface, their variant names, and their
// translation to and from the numbers of the wire protocol.
//
// In records an enumeration travels as its position (u32 index). On the wire it travels as the
// protocol's own number, which for several enumerations differs from the position. Each
// translation is one table of (variant, wire number) rows, looked up by variant, never by
// arithmetic on the index. A received number that a table does not list becomes `Unknown`
// with a warning event; `Unknown` can never be sent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kyr3_api/records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/feature_type.hpp"

namespace kyr3_api {

/// The feature type, shared with the writers (the kind a multi-geometry writer is made for).
using kyr_helper::FeatureTypeAbi;
enum class FeatureClassTagAbi : std::uint8_t { TexturedGeometry, SHPCollection, Unknown };
enum class AttributeDataTypeAbi : std::uint8_t {
  Int, Float, Bool, String, Color, Constrained, TimeStamp, Unknown,
};
enum class PropertyDataTypeAbi : std::uint8_t {
  Int, Float64, Bool, String, Float32, VecInt, VecBool, VecFloat64, VecFloat32, Timestamp, Unknown,
};
enum class FeaturePropertyKindAbi : std::uint8_t { Vertex, Primitive, Unknown };
enum class AdditionalConstrainedInfoAbi : std::uint8_t {
  NoInfo, ColorR, ColorG, ColorB, ColorA, ColorHex, Unknown,
};
/// The server's three lock states, passed through by number and never interpreted.
enum class FeatureLockStateAbi : std::uint8_t { State0, State1, State2, Unknown };
/// The access level of a user or owner; `access_level_value` gives its second numbering.
enum class AccessLevelAbi : std::uint8_t { Blacklist, Read, Write, Admin, Unknown };
/// The web access level; the same numbers on the wire, and no `Unknown`.
enum class WebAccessLevelAbi : std::uint8_t { Public, Partner, Private };
/// The column type of the data-table service.
enum class DbPropertyDataTypeAbi : std::uint8_t { Int, Float64, Bool, String, Float32, Unknown };
/// The kind of a colour scheme: the variant index of its entries record.
enum class ColorSchemeKind : std::uint8_t { Discrete, Continuous };

/// Variant names in declared order; specialised per enumeration below.
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

/// The variant's name ("Unknown" for a value outside the declared variants).
template <NamedEnum E>
constexpr std::string_view enum_name(E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < EnumNames<E>::names.size() ? EnumNames<E>::names[i] : std::string_view("Unknown");
}
/// The enumeration's own name, as messages name it.
template <NamedEnum E>
constexpr std::string_view enum_type_name() {
  return EnumNames<E>::type;
}

template <NamedEnum E>
void debug_write(kyr_helper::DebugWriter& w, E e) {
  w.raw(enum_name(e));
}

/// Access level: Blacklist 1, Read 2, Write 4, Admin 8, Unknown 9.
std::uint8_t access_level_value(AccessLevelAbi level);

// ---- wire translations ---------------------------------------------------------------------

/// One row per variant that exists on the wire.
template <typename E>
struct WireRow {
  E variant;
  std::int32_t wire;
};

/// The wire number of a variant; none for a variant the table does not list.
template <typename E, std::size_t N>
constexpr std::optional<std::int32_t> wire_of(const std::array<WireRow<E>, N>& table, E e) {
  for (const auto& row : table)
    if (row.variant == e) return row.wire;
  return std::nullopt;
}
/// The variant of a wire number; none for a number the table does not list.
template <typename E, std::size_t N>
constexpr std::optional<E> variant_of(const std::array<WireRow<E>, N>& table, std::int32_t wire) {
  for (const auto& row : table)
    if (row.wire == wire) return row.variant;
  return std::nullopt;
}

inline constexpr std::array<WireRow<FeatureTypeAbi>, 11> kFeatureTypeWire{{
    {FeatureTypeAbi::PointSet, 0}, {FeatureTypeAbi::Tin, 1}, {FeatureTypeAbi::MultiLine, 2},
    {FeatureTypeAbi::Tetrahedral, 3}, {FeatureTypeAbi::Voxet, 4},
    {FeatureTypeAbi::SubdividedGeometry, 5}, {FeatureTypeAbi::SGrid, 6},
    {FeatureTypeAbi::Profile, 7}, {FeatureTypeAbi::ElevationGrid, 8},
    {FeatureTypeAbi::Segy2D, 9}, {FeatureTypeAbi::Segy3D, 10},
}};
inline constexpr std::array<WireRow<FeatureClassTagAbi>, 2> kFeatureClassTagWire{{
    {FeatureClassTagAbi::TexturedGeometry, 3}, {FeatureClassTagAbi::SHPCollection, 5},
}};
inline constexpr std::array<WireRow<AttributeDataTypeAbi>, 7> kAttributeDataTypeWire{{
    {AttributeDataTypeAbi::Int, 0}, {AttributeDataTypeAbi::Float, 1},
    {AttributeDataTypeAbi::Bool, 2}, {AttributeDataTypeAbi::String, 3},
    {AttributeDataTypeAbi::Color, 4}, {AttributeDataTypeAbi::Constrained, 5},
    {AttributeDataTypeAbi::TimeStamp, 6},
}};
// The two vector types stand in the other order on the wire.
inline constexpr std::array<WireRow<PropertyDataTypeAbi>, 10> kPropertyDataTypeWire{{
    {PropertyDataTypeAbi::Int, 0}, {PropertyDataTypeAbi::Float64, 1},
    {PropertyDataTypeAbi::Bool, 2}, {PropertyDataTypeAbi::String, 3},
    {PropertyDataTypeAbi::Float32, 4}, {PropertyDataTypeAbi::VecInt, 5},
    {PropertyDataTypeAbi::VecBool, 7}, {PropertyDataTypeAbi::VecFloat64, 6},
    {PropertyDataTypeAbi::VecFloat32, 8}, {PropertyDataTypeAbi::Timestamp, 9},
}};
inline constexpr std::array<WireRow<FeaturePropertyKindAbi>, 2> kFeaturePropertyKindWire{{
    {FeaturePropertyKindAbi::Vertex, 0}, {FeaturePropertyKindAbi::Primitive, 1},
}};
inline constexpr std::array<WireRow<AdditionalConstrainedInfoAbi>, 6> kAdditionalConstrainedInfoWire{{
    {AdditionalConstrainedInfoAbi::NoInfo, 0}, {AdditionalConstrainedInfoAbi::ColorR, 1},
    {AdditionalConstrainedInfoAbi::ColorG, 2}, {AdditionalConstrainedInfoAbi::ColorB, 3},
    {AdditionalConstrainedInfoAbi::ColorA, 4}, {AdditionalConstrainedInfoAbi::ColorHex, 5},
}};
inline constexpr std::array<WireRow<FeatureLockStateAbi>, 3> kFeatureLockStateWire{{
    {FeatureLockStateAbi::State0, 0}, {FeatureLockStateAbi::State1, 1},
    {FeatureLockStateAbi::State2, 2},
}};
// Admin is 4 on the wire; 3 is not defined there.
inline constexpr std::array<WireRow<AccessLevelAbi>, 4> kAccessLevelWire{{
    {AccessLevelAbi::Blacklist, 0}, {AccessLevelAbi::Read, 1}, {AccessLevelAbi::Write, 2},
    {AccessLevelAbi::Admin, 4},
}};
inline constexpr std::array<WireRow<TargetTypeAbi>, 2> kTargetTypeWire{{
    {TargetTypeAbi::Element, 0}, {TargetTypeAbi::Geometry, 1},
}};
inline constexpr std::array<WireRow<WebAccessLevelAbi>, 3> kWebAccessLevelWire{{
    {WebAccessLevelAbi::Public, 0}, {WebAccessLevelAbi::Partner, 1},
    {WebAccessLevelAbi::Private, 2},
}};
inline constexpr std::array<WireRow<DbPropertyDataTypeAbi>, 5> kDbPropertyDataTypeWire{{
    {DbPropertyDataTypeAbi::Int, 0}, {DbPropertyDataTypeAbi::Float64, 1},
    {DbPropertyDataTypeAbi::Bool, 2}, {DbPropertyDataTypeAbi::String, 3},
    {DbPropertyDataTypeAbi::Float32, 4},
}};
// Discrete is the first entries variant in records but 1 on the wire.
inline constexpr std::array<WireRow<ColorSchemeKind>, 2> kColorSchemeKindWire{{
    {ColorSchemeKind::Discrete, 1}, {ColorSchemeKind::Continuous, 0},
}};

// From the wire. Unknown numbers (negative ones included) give `Unknown` and a warning event
// "Unknown enum variant for <type>" with the number, unless a function says otherwise.
FeatureTypeAbi feature_type_from_proto(std::int32_t wire);
/// 3 and 5 map back; 0 (withdrawn) panics; other numbers give Unknown with the warning
/// "Received unknown feature class tag".
FeatureClassTagAbi feature_class_tag_from_proto(std::int32_t wire);
AttributeDataTypeAbi attribute_data_type_from_proto(std::int32_t wire);
PropertyDataTypeAbi property_data_type_from_proto(std::int32_t wire);
FeaturePropertyKindAbi feature_property_kind_from_proto(std::int32_t wire);
AdditionalConstrainedInfoAbi additional_constrained_info_from_proto(std::int32_t wire);
FeatureLockStateAbi feature_lock_state_from_proto(std::int32_t wire);
AccessLevelAbi access_level_from_proto(std::int32_t wire);
TargetTypeAbi target_type_from_proto(std::int32_t wire);
DbPropertyDataTypeAbi db_property_data_type_from_proto(std::int32_t wire);
/// 0, 1, 2; any other number panics with "Bad value" (there is no Unknown to become).
WebAccessLevelAbi web_access_level_from_proto(std::int32_t wire);
/// 1 is Discrete; every other number Continuous, silently.
ColorSchemeKind color_scheme_kind_from_proto(std::int32_t wire);

// To the wire. `Unknown` panics with "Sending a Unknown value is not supported".
std::int32_t feature_type_to_proto(FeatureTypeAbi v);
std::int32_t feature_class_tag_to_proto(FeatureClassTagAbi v);
std::int32_t attribute_data_type_to_proto(AttributeDataTypeAbi v);
std::int32_t property_data_type_to_proto(PropertyDataTypeAbi v);
std::int32_t feature_property_kind_to_proto(FeaturePropertyKindAbi v);
std::int32_t additional_constrained_info_to_proto(AdditionalConstrainedInfoAbi v);
std::int32_t access_level_to_proto(AccessLevelAbi v);
std::int32_t target_type_to_proto(TargetTypeAbi v);
std::int32_t db_property_data_type_to_proto(DbPropertyDataTypeAbi v);
std::int32_t web_access_level_to_proto(WebAccessLevelAbi v);
std::int32_t color_scheme_kind_to_proto(ColorSchemeKind v);

// ---- names ---------------------------------------------------------------------------------

#define KYR3_ENUM_NAMES_(E, ...)                                                                   \
  template <>                                                                                      \
  struct EnumNames<E> {                                                                            \
    static constexpr std::string_view type = #E;                                                   \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});                 \
  };

template <>
struct EnumNames<FeatureTypeAbi> {
  static constexpr std::string_view type = "FeatureTypeAbi";
  static constexpr auto names = kyr_helper::kFeatureTypeNames;
};
KYR3_ENUM_NAMES_(FeatureClassTagAbi, "TexturedGeometry", "SHPCollection", "Unknown")
KYR3_ENUM_NAMES_(AttributeDataTypeAbi, "Int", "Float", "Bool", "String", "Color", "Constrained",
                 "TimeStamp", "Unknown")
KYR3_ENUM_NAMES_(PropertyDataTypeAbi, "Int", "Float64", "Bool", "String", "Float32", "VecInt",
                 "VecBool", "VecFloat64", "VecFloat32", "Timestamp", "Unknown")
KYR3_ENUM_NAMES_(FeaturePropertyKindAbi, "Vertex", "Primitive", "Unknown")
KYR3_ENUM_NAMES_(AdditionalConstrainedInfoAbi, "NoInfo", "ColorR", "ColorG", "ColorB", "ColorA",
                 "ColorHex", "Unknown")
KYR3_ENUM_NAMES_(FeatureLockStateAbi, "State0", "State1", "State2", "Unknown")
KYR3_ENUM_NAMES_(AccessLevelAbi, "Blacklist", "Read", "Write", "Admin", "Unknown")
KYR3_ENUM_NAMES_(WebAccessLevelAbi, "Public", "Partner", "Private")
KYR3_ENUM_NAMES_(DbPropertyDataTypeAbi, "Int", "Float64", "Bool", "String", "Float32", "Unknown")
KYR3_ENUM_NAMES_(ColorSchemeKind, "Discrete", "Continuous")
#undef KYR3_ENUM_NAMES_

} // namespace kyr3_api

KYR_CODEC_ENUM(kyr3_api::FeatureTypeAbi, 12);
KYR_CODEC_ENUM(kyr3_api::FeatureClassTagAbi, 3);
KYR_CODEC_ENUM(kyr3_api::AttributeDataTypeAbi, 8);
KYR_CODEC_ENUM(kyr3_api::PropertyDataTypeAbi, 11);
KYR_CODEC_ENUM(kyr3_api::FeaturePropertyKindAbi, 3);
KYR_CODEC_ENUM(kyr3_api::AdditionalConstrainedInfoAbi, 7);
KYR_CODEC_ENUM(kyr3_api::FeatureLockStateAbi, 4);
KYR_CODEC_ENUM(kyr3_api::AccessLevelAbi, 5);
KYR_CODEC_ENUM(kyr3_api::WebAccessLevelAbi, 3);
KYR_CODEC_ENUM(kyr3_api::DbPropertyDataTypeAbi, 6);
KYR_CODEC_ENUM(kyr3_api::ColorSchemeKind, 2);
