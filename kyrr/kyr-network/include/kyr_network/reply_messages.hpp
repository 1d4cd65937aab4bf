/*
 * Holds the server's replies as plain value types and declares the functions that read, write,
 * size and print them. The bytes of a reply go into decode_reply, which returns either a filled
 * record, with nested messages as members, or an error. How a member is declared tells what
 * absence looks like: a plain member keeps its default, an optional one stays empty and a vector
 * has no elements. KYR_REPLY_MESSAGES ties records and functions together, since only the types
 * listed there get their declarations at the end.
 */
#pragma once
// Reply messages of the storage server that the client decodes itself, field by field, with
// strict wire-type checks and the path of the failing field in every error; and the SRS
// parameter message that it encodes itself.
//
// `decode_reply<T>(bytes)` reads one message (fields in any order, a later non-repeated field
// replaces an earlier one, a repeated nested message merges, unknown fields are skipped).
// `encode_reply<T>` and `encoded_len<T>` write and size a message by the standard rules
// (default values are left out). Every record has its debug text form; enum fields print by
// their value's name, or by the number when it is not a value; fields named `type` and `box`
// print as `r#type` and `r#box`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_network::reply {

/// A decoding failure: what went wrong and the (message, field) pairs from the innermost
/// field outwards.
struct DecodeError {
  // What went wrong, without the path to the field, which is kept apart in the stack.
  std::string description;
  // Grows while the error passes outwards: a bad target_type inside a LinkedElement gives
  // (NodeLink, target_type) first and (LinkedElement, node_link) after it. The strings are owned,
  // so the error may outlive the bytes that were decoded.
  std::vector<std::pair<std::string, std::string>> stack;
};
/// "failed to decode Protobuf message: NodeLink.target_type: invalid wire type: ..."
std::string error_message(const DecodeError& e);
void debug_write(kyr_helper::DebugWriter& w, const DecodeError& e);

/// An enumeration value as received: the number, printed by name when it is a value.
template <typename Tag>
struct WireEnum {
  // Any number is kept, including one without a name in the Tag's table, so a value added on the
  // server does not get lost. Each table below names 0, so a field left out of the message looks
  // the same as its first value: a missing FeatureType reads as PointSet, a missing Right as
  // Blacklist.
  std::int32_t value = 0;
  // Compares numbers only. The Tag is part of the type, so comparing a FeatureType with a Right
  // does not compile, even when both hold 1.
  friend bool operator==(const WireEnum&, const WireEnum&) = default;
};
template <typename Tag>
void debug_write(kyr_helper::DebugWriter& w, const WireEnum<Tag>& e) {
  // Searches by number instead of using it as an index, because a table may have gaps: Right 4
  // stands at index 3 and prints as Admin.
  for (const auto& [number, name] : Tag::kValues) {
    if (number == e.value) {
      w.raw(name);
      return;
    }
  }
  // Reached when no entry matches, for example a Right of 3, which prints as 3. The argument is a
  // plain integer, so this picks the integer overload and does not call this template again.
  debug_write(w, e.value);
}

struct FeatureTypeTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {
      {0, "PointSet"}, {1, "Tin"},   {2, "MultiLine"},     {3, "Tetrahedral"},
      {4, "Voxet"},    {5, "SubdividedGeometry"},          {6, "SGrid"},
      {7, "Profile"},  {8, "ElevationGrid"},               {9, "Segy2d"},
      {10, "Segy3d"}};
};
// There is no entry for 3, so the position in the table is not the number.
struct RightTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {
      {0, "Blacklist"}, {1, "Read"}, {2, "Write"}, {4, "Admin"}};
};
struct AttributeDataTypeTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {
      {0, "Integer"}, {1, "Double"},      {2, "Boolean"},  {3, "Text"},
      {4, "ColorAttribute"}, {5, "Constrained"}, {6, "TimeStamp"}};
};
struct ConstrainedInfoTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {
      {0, "NoInfo"}, {1, "ColorR"}, {2, "ColorG"}, {3, "ColorB"}, {4, "ColorA"}, {5, "ColorHex"}};
};
// Numbered independently of AttributeDataTypeTag: 4 is Float32 here but ColorAttribute there. A
// number must not be carried from one enumeration to the other.
struct PropertyDataTypeTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {
      {0, "Int"},    {1, "Float64"},    {2, "Bool"},    {3, "String"},     {4, "Float32"},
      {5, "VecInt"}, {6, "VecFloat64"}, {7, "VecBool"}, {8, "VecFloat32"}, {9, "Timestamp"}};
};
struct PropertyKindTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {{0, "Vertex"},
                                                                          {1, "Primitive"}};
};
struct TargetTypeTag {
  static constexpr std::pair<std::int32_t, std::string_view> kValues[] = {{0, "Element"},
                                                                          {1, "Geometry"}};
};

using FeatureType = WireEnum<FeatureTypeTag>;
using Right = WireEnum<RightTag>;
using AttributeDataType = WireEnum<AttributeDataTypeTag>;
using ConstrainedInfo = WireEnum<ConstrainedInfoTag>;
using PropertyDataType = WireEnum<PropertyDataTypeTag>;
using PropertyKind = WireEnum<PropertyKindTag>;
using TargetType = WireEnum<TargetTypeTag>;

// The same two fields as protobuf's own Timestamp, where nanos counts forward even before 1970:
// half a second before the epoch is seconds -1 and nanos 500000000.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};
struct User {
  std::int32_t id = 0;
  std::string name;
  Right right;
};
struct LockInfo {
  std::string lock;
  // Empty when the server sent no time, which differs from a Timestamp of zeros, the epoch itself.
  std::optional<Timestamp> created_at;
  std::string owner;
  std::int32_t lock_state = 0;
};
struct NodeLink {
  std::int64_t id = 0;
  std::int64_t ref_id = 0;
  TargetType target_type;
  std::int64_t parent_id = 0;
  std::int32_t owner_id = 0;
  std::int64_t sibling_rank = 0;
};
struct Point {
  // Zero coordinates are left out on the wire, so a point (5, 0, 0) arrives with x alone and the
  // defaults fill in the rest.
  double x = 0, y = 0, z = 0;
};
struct ColorNoAlpha {
  float r = 0, g = 0, b = 0;
};
// Here a comes first, so Color{1, 0, 0, 0} sets a, while ColorNoAlpha{1, 0, 0} sets r. Brace
// initialisers cannot be copied between the two.
struct Color {
  float a = 0, r = 0, g = 0, b = 0;
};
struct BoundingBox {
  // Each point may be absent on its own, so check each before reading it. A point that is present
  // but has no fields is the origin, not an absent one.
  std::optional<Point> o, u, v, w;
};
struct DivaElementWithoutId {
  std::string label;
  std::int32_t owner_id = 0;
};
struct DivaElement {
  std::int64_t id = 0;
  std::optional<DivaElementWithoutId> body;
};
struct LinkedElement {
  std::optional<DivaElement> element;
  std::optional<NodeLink> node_link;
  std::int64_t child_count = 0;
};
struct ColormapDesc {
  std::int64_t id = 0;
  std::string name;
  // An absent colour is not the same as a present one with three zeros.
  std::optional<ColorNoAlpha> nodata_color;
  std::string regex;
  std::int32_t web_access_level = 0;
  bool nodata_is_transparent = false;
  std::int32_t map_type = 0;
  std::optional<Timestamp> updated_at;
};
struct DynamicColorScale {
  std::int64_t id = 0;
  std::string label;
  std::optional<Color> ndv_color;
  std::int32_t scale_type = 0;
  std::string regex;
  bool ndv_color_dominates = false;
  std::string ndv_label;
  std::int32_t access_level = 0;
};
struct AliasComplete {
  std::int64_t id = 0;
  std::string alias;
  std::int32_t web_access_level = 0;
  bool is_constrained = false;
};
struct SrsDefinition {
  std::int32_t id = 0;
  std::string name;
  std::string proj_4_param;
  std::string code_type;
  std::string code_name;
  bool prefer_authority_definition = false;
};
struct CommitDesc {
  std::int64_t id = 0;
  std::string commit_message;
  std::optional<Timestamp> created_at;
  std::int32_t user_id = 0;
};
struct TableDescription {
  std::string table_name;
  std::string schema_name;
  std::int32_t database_id = 0;
  std::string key_column_name;
  AttributeDataType key_datatype;
};
struct ConstraintAttributeDescription {
  std::string column_name;
  bool is_nullable = false;
  AttributeDataType datatype;
  std::int64_t id = 0;
  ConstrainedInfo info;
};
struct ConstraintData {
  // The table can be seen to be absent. For the fields below, an empty list and one never sent
  // look the same.
  std::optional<TableDescription> table;
  std::vector<ConstraintAttributeDescription> fields;
};
struct FeatureAttributeDescription {
  std::int64_t id = 0;
  std::string name;
  AttributeDataType type;
  std::optional<ConstraintData> constrained_data;
};
struct DivaPropertyDesc {
  // A bare number, unlike the type of FeatureAttributeDescription, so it prints as a number and
  // not by name.
  std::int32_t dtype = 0;
  std::string name;
  std::int32_t owner_id = 0;
  std::int64_t id = 0;
  std::optional<ConstraintData> constrained_data;
};
struct AdditionalMetadata {
  std::int64_t feature_id = 0;
  bool is_up_to_date = false;
  std::int64_t vertex_count = 0;
};
struct TextureMetadata {
  std::int64_t stored_file_size = 0;
  std::string original_file_name;
};
struct FeatureDescription {
  std::int64_t id = 0;
  std::string name;
  FeatureType type;
  // If this field occurs twice in the bytes, the boxes merge: one with only o and a later one with
  // only u give a box that has both.
  std::optional<BoundingBox> box;
  std::int64_t feature_class_id = 0;
  std::int32_t lock_state = 0;
  bool feature_is_linked = false;
  std::optional<AdditionalMetadata> additional_metadata;
  std::optional<TextureMetadata> texture_metadata;
};
struct FeaturePropertyDescription {
  std::int64_t id = 0;
  std::string name;
  PropertyDataType type;
  std::int64_t dimension = 0;
  PropertyKind kind;
};
struct SubFeatureDefinition {
  std::string name;
  FeatureType feature_type;
  bool is_required = false;
  bool is_position_line = false;
  bool allow_image = false;
};
struct SubFeatureAttributeDescription {
  std::string sub_feature_kind;
  std::vector<FeatureAttributeDescription> feature_attribute_descriptions;
};
struct SubFeaturePropertyDescription {
  std::string sub_feature_kind;
  std::vector<FeaturePropertyDescription> feature_property_descriptions;
};
struct FeatureClassDescription {
  std::int64_t id = 0;
  std::string name;
  FeatureType type;
  std::optional<User> owner;
  std::optional<SrsDefinition> srs;
  std::int32_t coordinatesystem = 0;
  std::vector<FeatureAttributeDescription> feature_attribute_descriptions;
  std::vector<FeaturePropertyDescription> feature_property_descriptions;
  std::vector<std::string> tags;
  bool is_protected = false;
  std::vector<SubFeatureAttributeDescription> sub_feature_attribute_descriptions;
  std::vector<SubFeatureDefinition> subfeatures;
  std::vector<SubFeaturePropertyDescription> sub_feature_property_descriptions;
};

// The SRS parameters that the client sends: one of four forms.
struct EsriWkt {
  std::string format;
};
struct Wkt {
  std::string format;
};
struct Proj4 {
  std::string format;
};
struct Epsg {
  std::int32_t code = 0;
};
struct SrsParams {
  // Empty means that no form was chosen and nothing is written. A chosen form is written even when
  // its content is all default: Epsg with code 0 takes two bytes, the key of member 8 and a length
  // of 0. The alternatives stand in the order of their member numbers, Epsg being index 3.
  std::optional<std::variant<EsriWkt, Wkt, Proj4, Epsg>> format; // members 5, 6, 7, 8
};

// Calls X once for each record. A new record has to be added here, or it gets neither a
// debug_write nor the template declarations below.
#define KYR_REPLY_MESSAGES(X)                                                                      \
  X(Timestamp) X(User) X(LockInfo) X(NodeLink) X(Point) X(ColorNoAlpha) X(Color) X(BoundingBox)    \
  X(DivaElementWithoutId) X(DivaElement) X(LinkedElement) X(ColormapDesc) X(DynamicColorScale)     \
  X(AliasComplete) X(SrsDefinition) X(CommitDesc) X(TableDescription)                              \
  X(ConstraintAttributeDescription) X(ConstraintData) X(FeatureAttributeDescription)               \
  X(DivaPropertyDesc) X(AdditionalMetadata) X(TextureMetadata) X(FeatureDescription)               \
  X(FeaturePropertyDescription) X(SubFeatureDefinition) X(SubFeatureAttributeDescription)          \
  X(SubFeaturePropertyDescription) X(FeatureClassDescription) X(EsriWkt) X(Wkt) X(Proj4) X(Epsg)   \
  X(SrsParams)

// Empty input is a valid message and gives a record of defaults, not an error. The record owns its
// strings, so the bytes may go once this returns.
template <typename T>
kyr_helper::Result<T> decode_reply(std::string_view bytes);
// The result is binary and may contain zero bytes, so use its size and do not treat it as a C
// string.
template <typename T>
std::string encode_reply(const T& message);
// The size in bytes of what encode_reply writes for the same message: 0 when every field has its
// default.
template <typename T>
std::size_t encoded_len(const T& message);

// The extern template lines keep files that include this header from instantiating the functions
// themselves; they link to one shared instantiation. debug_write is an ordinary overload for each
// record, found through the record's namespace.
#define KYR_REPLY_DECLARE_(T)                                                                      \
  void debug_write(kyr_helper::DebugWriter& w, const T& m);                                       \
  extern template kyr_helper::Result<T> decode_reply<T>(std::string_view);                         \
  extern template std::string encode_reply<T>(const T&);                                           \
  extern template std::size_t encoded_len<T>(const T&);
KYR_REPLY_MESSAGES(KYR_REPLY_DECLARE_)
#undef KYR_REPLY_DECLARE_

} // namespace kyr_network::reply
