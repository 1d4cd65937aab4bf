/*
 * Translates enum values to and from their int32 wire numbers by lookup in a table for each enum,
 * and where both directions exist they share that table. An incoming number without a row usually
 * becomes Unknown with a warning, but web access levels panic and colour scheme kinds fall back to
 * Continuous. An outgoing value without a row panics, as there is no number to send. The functions
 * keep no state, so they can be called in any order.
 */
#include "kyr3_api/enums.hpp"

#include <fmt/format.h>

#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api {

namespace {

constexpr std::string_view kFeatureClassTypes = "kyr3_api::feature_class_api::types";

// Can only be used for an enum that has an Unknown member. The number received is kept only in the
// warning, so it cannot be recovered from the result.
template <typename E, std::size_t N>
E from_wire(const std::array<WireRow<E>, N>& table, std::int32_t wire, std::string_view target) {
  if (auto v = variant_of(table, wire)) return *v;
  KYR_WARN(target, "Unknown enum variant for {} value={}", enum_type_name<E>(), wire);
  return E::Unknown;
}

template <typename E, std::size_t N>
std::int32_t to_wire(const std::array<WireRow<E>, N>& table, E v) {
  if (auto w = wire_of(table, v)) return *w;
  // There is no return after this line: the function relies on panic not coming back.
  kyr_helper::panic(fmt::format("Sending a {} value is not supported", enum_name(v)));
}

} // namespace

// These numbers are fixed here and do not come from the wire table, so they are no substitute for
// access_level_to_proto. Unknown gives 9, above Admin's 8, so code that compares by size has to
// treat Unknown separately.
std::uint8_t access_level_value(AccessLevelAbi level) {
  switch (level) {
  case AccessLevelAbi::Blacklist: return 1;
  case AccessLevelAbi::Read: return 2;
  case AccessLevelAbi::Write: return 4;
  case AccessLevelAbi::Admin: return 8;
  case AccessLevelAbi::Unknown: return 9;
  }
  // Reached only when level holds a number that is none of the listed members, which a cast can
  // produce.
  return 9;
}

FeatureTypeAbi feature_type_from_proto(std::int32_t wire) {
  return from_wire(kFeatureTypeWire, wire, kFeatureClassTypes);
}
FeatureClassTagAbi feature_class_tag_from_proto(std::int32_t wire) {
  // Tested before the lookup, so 0 panics whether or not the table has a row for it. Other numbers
  // without a row only warn.
  if (wire == 0)
    kyr_helper::panic("internal error: entered unreachable code: Tag Default has been deprecated");
  if (auto v = variant_of(kFeatureClassTagWire, wire)) return *v;
  KYR_WARN(kFeatureClassTypes, "Received unknown feature class tag value={}", wire);
  return FeatureClassTagAbi::Unknown;
}
AttributeDataTypeAbi attribute_data_type_from_proto(std::int32_t wire) {
  return from_wire(kAttributeDataTypeWire, wire, kFeatureClassTypes);
}
PropertyDataTypeAbi property_data_type_from_proto(std::int32_t wire) {
  return from_wire(kPropertyDataTypeWire, wire, kFeatureClassTypes);
}
FeaturePropertyKindAbi feature_property_kind_from_proto(std::int32_t wire) {
  return from_wire(kFeaturePropertyKindWire, wire, kFeatureClassTypes);
}
AdditionalConstrainedInfoAbi additional_constrained_info_from_proto(std::int32_t wire) {
  return from_wire(kAdditionalConstrainedInfoWire, wire, kFeatureClassTypes);
}
FeatureLockStateAbi feature_lock_state_from_proto(std::int32_t wire) {
  return from_wire(kFeatureLockStateWire, wire, kFeatureClassTypes);
}
AccessLevelAbi access_level_from_proto(std::int32_t wire) {
  return from_wire(kAccessLevelWire, wire, "kyr3_api::user_api");
}
TargetTypeAbi target_type_from_proto(std::int32_t wire) {
  if (auto v = variant_of(kTargetTypeWire, wire)) return *v;
  KYR_WARN("kyr3_api::diva_api::types", "Unknown enum variant for TargetTypeAbi value={}", wire);
  return TargetTypeAbi::Unknown;
}
DbPropertyDataTypeAbi db_property_data_type_from_proto(std::int32_t wire) {
  return from_wire(kDbPropertyDataTypeWire, wire, "kyr3_api::stable_api::types");
}
WebAccessLevelAbi web_access_level_from_proto(std::int32_t wire) {
  if (auto v = variant_of(kWebAccessLevelWire, wire)) return *v;
  // A bad number ends in a panic here, so callers never see a substitute level.
  kyr_helper::panic("Bad value");
}
ColorSchemeKind color_scheme_kind_from_proto(std::int32_t wire) {
  // The fallback is silent: an unlisted number looks just like a real Continuous afterwards.
  return variant_of(kColorSchemeKindWire, wire).value_or(ColorSchemeKind::Continuous);
}

std::int32_t feature_type_to_proto(FeatureTypeAbi v) { return to_wire(kFeatureTypeWire, v); }
std::int32_t feature_class_tag_to_proto(FeatureClassTagAbi v) {
  return to_wire(kFeatureClassTagWire, v);
}
std::int32_t attribute_data_type_to_proto(AttributeDataTypeAbi v) {
  return to_wire(kAttributeDataTypeWire, v);
}
std::int32_t property_data_type_to_proto(PropertyDataTypeAbi v) {
  return to_wire(kPropertyDataTypeWire, v);
}
std::int32_t feature_property_kind_to_proto(FeaturePropertyKindAbi v) {
  return to_wire(kFeaturePropertyKindWire, v);
}
std::int32_t additional_constrained_info_to_proto(AdditionalConstrainedInfoAbi v) {
  return to_wire(kAdditionalConstrainedInfoWire, v);
}
std::int32_t access_level_to_proto(AccessLevelAbi v) { return to_wire(kAccessLevelWire, v); }
std::int32_t target_type_to_proto(TargetTypeAbi v) {
  if (auto w = wire_of(kTargetTypeWire, v)) return *w;
  // The text is fixed, whichever value lacked a row.
  kyr_helper::panic("Sending a Unknown value is not supported");
}
std::int32_t db_property_data_type_to_proto(DbPropertyDataTypeAbi v) {
  return to_wire(kDbPropertyDataTypeWire, v);
}
std::int32_t web_access_level_to_proto(WebAccessLevelAbi v) {
  return to_wire(kWebAccessLevelWire, v);
}
std::int32_t color_scheme_kind_to_proto(ColorSchemeKind v) {
  return to_wire(kColorSchemeKindWire, v);
}

} // namespace kyr3_api
