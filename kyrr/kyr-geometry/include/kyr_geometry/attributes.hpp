#pragma once
// Attributes of a whole geometry: keys with reserved texts or free texts, and their values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The SEG-Y group of attribute keys. `number` is used by `ExtraTextHeader` only (0 otherwise).
struct SegyAttributeKey {
  enum class Tag : std::uint16_t {
    SampleInterval = 0,
    MaxTraceLength = 1,
    TextHeader = 2,
    BinaryHeader = 3,
    VolumeLabel = 4,
    SegySettings = 5,
    ExtraTextHeader = 6,
  };
  Tag tag = Tag::SampleInterval;
  std::uint16_t number = 0;

  static constexpr SegyAttributeKey of(Tag t) { return SegyAttributeKey{t, 0}; }
  static constexpr SegyAttributeKey extra_text_header(std::uint16_t n) {
    return SegyAttributeKey{Tag::ExtraTextHeader, n};
  }
  friend bool operator==(const SegyAttributeKey& a, const SegyAttributeKey& b) {
    return a.tag == b.tag && (a.tag != Tag::ExtraTextHeader || a.number == b.number);
  }
};
void debug_write(kyr_helper::DebugWriter& w, const SegyAttributeKey& k);

namespace attribute_key {
struct Color { friend bool operator==(Color, Color) = default; };
struct ConstrainedColor { friend bool operator==(ConstrainedColor, ConstrainedColor) = default; };
struct Id { friend bool operator==(Id, Id) = default; };
struct Oname { friend bool operator==(Oname, Oname) = default; };
struct CapturedVersion { friend bool operator==(CapturedVersion, CapturedVersion) = default; };
struct SubfeatureKind { friend bool operator==(SubfeatureKind, SubfeatureKind) = default; };
struct SubfeatureImageMetadata {
  friend bool operator==(SubfeatureImageMetadata, SubfeatureImageMetadata) = default;
};
struct Segy {
  SegyAttributeKey key;
  friend bool operator==(const Segy&, const Segy&) = default;
};
struct Custom {
  std::string text;
  friend bool operator==(const Custom&, const Custom&) = default;
};
} // namespace attribute_key

/// The key of a geometry attribute. The variant index is the serialised index. Equal keys have
/// the same variant and payload; a Custom key never equals a reserved key.
struct ObjectAttributeKey {
  using Variant = std::variant<attribute_key::Color, attribute_key::ConstrainedColor,
                               attribute_key::Id, attribute_key::Oname,
                               attribute_key::CapturedVersion, attribute_key::SubfeatureKind,
                               attribute_key::SubfeatureImageMetadata, attribute_key::Segy,
                               attribute_key::Custom>;
  enum class Tag : std::uint32_t {
    Color = 0,
    ConstrainedColor = 1,
    Id = 2,
    Oname = 3,
    CapturedVersion = 4,
    SubfeatureKind = 5,
    SubfeatureImageMetadata = 6,
    Segy = 7,
    Custom = 8,
  };
  Variant value;

  Tag tag() const { return static_cast<Tag>(value.index()); }

  static ObjectAttributeKey color() { return {attribute_key::Color{}}; }
  static ObjectAttributeKey constrained_color() { return {attribute_key::ConstrainedColor{}}; }
  static ObjectAttributeKey id() { return {attribute_key::Id{}}; }
  static ObjectAttributeKey oname() { return {attribute_key::Oname{}}; }
  static ObjectAttributeKey captured_version() { return {attribute_key::CapturedVersion{}}; }
  static ObjectAttributeKey subfeature_kind() { return {attribute_key::SubfeatureKind{}}; }
  static ObjectAttributeKey subfeature_image_metadata() {
    return {attribute_key::SubfeatureImageMetadata{}};
  }
  static ObjectAttributeKey segy(SegyAttributeKey k) { return {attribute_key::Segy{k}}; }
  static ObjectAttributeKey custom(std::string text) {
    return {attribute_key::Custom{std::move(text)}};
  }

  friend bool operator==(const ObjectAttributeKey&, const ObjectAttributeKey&) = default;
};
static_assert(std::variant_size_v<ObjectAttributeKey::Variant> == 9);

/// A hash consistent with key equality.
struct ObjectAttributeKeyHash {
  std::size_t operator()(const ObjectAttributeKey& k) const;
};

/// The text form ("Color", "m_gid", "m_extended_header_12", a custom text unchanged).
std::string object_attribute_key_display(const ObjectAttributeKey& key);
/// Reads a key from its text form; never fails (unusual texts become Custom keys).
ObjectAttributeKey object_attribute_key_parse(std::string_view text);
void debug_write(kyr_helper::DebugWriter& w, const ObjectAttributeKey& k);

namespace attribute_value {
struct NotSet { friend bool operator==(NotSet, NotSet) = default; };
} // namespace attribute_value

/// The value of a geometry attribute. The variant index is the serialised index:
/// 0 NotSet, 1 Integer, 2 Float, 3 String, 4 Bool, 5 Color, 6 TimeStamp.
struct ObjectAttributeValue {
  using Variant = std::variant<attribute_value::NotSet, std::int64_t, double, std::string, bool,
                               Color, DateTime>;
  enum class Tag : std::uint32_t {
    NotSet = 0,
    Integer = 1,
    Float = 2,
    String = 3,
    Bool = 4,
    Color = 5,
    TimeStamp = 6,
  };
  Variant value;

  Tag tag() const { return static_cast<Tag>(value.index()); }
  bool is_set() const { return value.index() != 0; }

  static ObjectAttributeValue not_set() { return {}; }
  static ObjectAttributeValue integer(std::int64_t v) { return {Variant(std::in_place_index<1>, v)}; }
  static ObjectAttributeValue float64(double v) { return {Variant(std::in_place_index<2>, v)}; }
  static ObjectAttributeValue string(std::string v) {
    return {Variant(std::in_place_index<3>, std::move(v))};
  }
  static ObjectAttributeValue boolean(bool v) { return {Variant(std::in_place_index<4>, v)}; }
  static ObjectAttributeValue color(Color c) { return {Variant(std::in_place_index<5>, c)}; }
  static ObjectAttributeValue timestamp(DateTime t) { return {Variant(std::in_place_index<6>, t)}; }

  friend bool operator==(const ObjectAttributeValue&, const ObjectAttributeValue&) = default;
};
static_assert(std::variant_size_v<ObjectAttributeValue::Variant> == 7);
void debug_write(kyr_helper::DebugWriter& w, const ObjectAttributeValue& v);

using AttributePair = std::pair<ObjectAttributeKey, ObjectAttributeValue>;
/// Ordered; the same key may occur more than once and lookups take the first match.
using AttributeList = std::vector<AttributePair>;

/// The value of the first Custom pair with exactly this text whose value is set.
std::optional<ObjectAttributeValue> custom_attribute_value(const AttributeList& attributes,
                                                           std::string_view name);

/// (key text, value); the pair is consumed.
std::pair<std::string, ObjectAttributeValue> attribute_pair_to_text(AttributePair pair);

/// Lookup of the first pair whose key equals `key`; a shared NotSet value when there is none.
const ObjectAttributeValue& geometry_attribute_get(const AttributeList& attributes,
                                                   const ObjectAttributeKey& key);

/// Completes `target` with `additions`: a set value in the target is never overwritten, a NotSet
/// value takes the first addition for its key, new keys follow in the order of the additions.
AttributeList attributes_merge(AttributeList target, AttributeList additions);

/// The wire form of one attribute: its key's text and its value.
struct WireAttribute {
  std::string name;
  ObjectAttributeValue value;
  friend bool operator==(const WireAttribute&, const WireAttribute&) = default;
};
KYR_DEBUG_RECORD(WireAttribute, "WireAttribute", name, value)
WireAttribute attribute_pair_to_wire(const AttributePair& pair);

/// Maps (key, optional subgeometry kind) to a feature-class attribute id.
struct AttributeMappingKey {
  ObjectAttributeKey key;
  std::optional<std::string> subgeometry_kind;
  friend bool operator==(const AttributeMappingKey&, const AttributeMappingKey&) = default;
};
KYR_DEBUG_RECORD(AttributeMappingKey, "AttributeMappingKey", key, subgeometry_kind)
struct AttributeMappingKeyHash {
  std::size_t operator()(const AttributeMappingKey& k) const;
};
class AttributeMapping {
public:
  void insert(ObjectAttributeKey key, std::optional<std::string> subgeometry_kind, std::int64_t id);
  std::optional<std::int64_t> find(const ObjectAttributeKey& key,
                                   const std::optional<std::string>& subgeometry_kind) const;

private:
  std::unordered_map<AttributeMappingKey, std::int64_t, AttributeMappingKeyHash> entries_;
};

/// Without a table: the wire entry with id -1. With a table: the wire entry and the mapped id,
/// or nullopt when the key and subgeometry kind are not mapped (the attribute is dropped).
std::optional<std::pair<WireAttribute, std::int64_t>> map_attribute(
    const AttributeMapping* mapping, const AttributePair& pair,
    std::optional<std::string> subgeometry_kind);

} // namespace kyr_geometry

template <>
struct std::hash<kyr_geometry::ObjectAttributeKey> : kyr_geometry::ObjectAttributeKeyHash {};
