/*
 * Converts attribute keys to and from their text form, hashes them, and looks up, merges and maps
 * lists of key/value pairs. The constant tables tie the texts to variant indices and enumerator
 * values, so display, parsing and debug output depend on the same order. Lists are searched
 * linearly from the front, while AttributeMapping is a hashed lookup by key and optional
 * subgeometry kind. On the way out a pair gets its key turned into text and, through
 * map_attribute, a numeric id.
 */
#include "kyr_geometry/attributes.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::string_view kExtendedHeaderPrefix = "m_extended_header_";

// Indexed by SegyAttributeKey::Tag, as is kSegyNames, so both keep the order of the enumerators.
// ExtraTextHeader has no entry here because its text is the prefix plus a number.
constexpr std::array<std::string_view, 6> kSegyTexts = {
    "m_sample_interval", "m_trace_max_length", "m_text_header",
    "m_binary_header",   "m_volume_label",     "m_segy_settings",
};
constexpr std::array<std::string_view, 7> kSegyNames = {
    "SampleInterval", "MaxTraceLength", "TextHeader",      "BinaryHeader",
    "VolumeLabel",    "SegySettings",   "ExtraTextHeader",
};
// The position equals the key variant's index: display reads the text by it and parsing hands it
// to reserved_key. Reordering the variant means changing this table, reserved_key and kKeyNames
// together.
constexpr std::array<std::string_view, 7> kReservedTexts = {
    "Color", "m_coc", "m_gid", "oname", "m_captured_version", "m_subfeature_kind",
    "m_subfeature_image_metadata",
};
constexpr std::array<std::string_view, 9> kKeyNames = {
    "Color",           "ConstrainedColor", "Id",   "Oname",  "CapturedVersion",
    "SubfeatureKind", "SubfeatureImageMetadata", "Segy", "Custom",
};

ObjectAttributeKey reserved_key(std::size_t index) {
  switch (index) {
  case 0: return ObjectAttributeKey::color();
  case 1: return ObjectAttributeKey::constrained_color();
  case 2: return ObjectAttributeKey::id();
  case 3: return ObjectAttributeKey::oname();
  case 4: return ObjectAttributeKey::captured_version();
  case 5: return ObjectAttributeKey::subfeature_kind();
  default: return ObjectAttributeKey::subfeature_image_metadata();
  }
}

/// The extended-header number: an optional '+', then one or more digits, at most 65535.
std::optional<std::uint16_t> parse_header_number(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying: 6553 can still grow to 65535, 6554 cannot. The check after the
    // multiplication catches 65536 to 65539, and together they keep value from overflowing 32 bits
    // however many digits follow.
    if (value > 6553) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// FNV-1a over a few words and bytes.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void bytes(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  void word(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  }
};

void hash_key(Fnv& f, const ObjectAttributeKey& k) {
  // The alternative's index goes in first, so keys of different alternatives feed different bytes
  // even when neither carries further data.
  f.word(k.value.index());
  if (auto* s = std::get_if<attribute_key::Segy>(&k.value)) {
    f.word(static_cast<std::uint64_t>(s->key.tag));
    if (s->key.tag == SegyAttributeKey::Tag::ExtraTextHeader) f.word(s->key.number);
  } else if (auto* c = std::get_if<attribute_key::Custom>(&k.value)) {
    f.bytes(c->text);
  }
}

// Has static lifetime because geometry_attribute_get returns a reference to it when a key is
// absent.
const ObjectAttributeValue kNotSet{};

} // namespace

void debug_write(kyr_helper::DebugWriter& w, const SegyAttributeKey& k) {
  w.raw(kSegyNames.at(static_cast<std::size_t>(k.tag)));
  if (k.tag == SegyAttributeKey::Tag::ExtraTextHeader) w.raw(fmt::format("({})", k.number));
}

std::size_t ObjectAttributeKeyHash::operator()(const ObjectAttributeKey& k) const {
  Fnv f;
  hash_key(f, k);
  return static_cast<std::size_t>(f.h);
}

std::size_t AttributeMappingKeyHash::operator()(const AttributeMappingKey& k) const {
  Fnv f;
  hash_key(f, k.key);
  // Hashing the presence flag separately keeps "no kind" apart from a kind whose text adds no
  // bytes.
  f.word(k.subgeometry_kind.has_value());
  if (k.subgeometry_kind) f.bytes(*k.subgeometry_kind);
  return static_cast<std::size_t>(f.h);
}

std::string object_attribute_key_display(const ObjectAttributeKey& key) {
  const std::size_t i = key.value.index();
  if (i < kReservedTexts.size()) return std::string(kReservedTexts[i]);
  if (auto* s = std::get_if<attribute_key::Segy>(&key.value)) {
    if (s->key.tag == SegyAttributeKey::Tag::ExtraTextHeader)
      return fmt::format("{}{}", kExtendedHeaderPrefix, s->key.number);
    return std::string(kSegyTexts.at(static_cast<std::size_t>(s->key.tag)));
  }
  return std::get<attribute_key::Custom>(key.value).text;
}

ObjectAttributeKey object_attribute_key_parse(std::string_view text) {
  if (text.starts_with(kExtendedHeaderPrefix)) {
    // A rest that is not a valid number, such as "12a" or "70000", falls through and ends as a
    // custom key holding the whole text. "7", "+7" and "007" give the same key, which is displayed
    // with a plain 7.
    if (auto n = parse_header_number(text.substr(kExtendedHeaderPrefix.size())))
      return ObjectAttributeKey::segy(SegyAttributeKey::extra_text_header(*n));
  }
  for (std::size_t i = 0; i < kReservedTexts.size(); ++i) {
    if (text == kReservedTexts[i]) return reserved_key(i);
  }
  for (std::size_t i = 0; i < kSegyTexts.size(); ++i) {
    if (text == kSegyTexts[i])
      return ObjectAttributeKey::segy(SegyAttributeKey::of(static_cast<SegyAttributeKey::Tag>(i)));
  }
  return ObjectAttributeKey::custom(std::string(text));
}

void debug_write(kyr_helper::DebugWriter& w, const ObjectAttributeKey& k) {
  w.raw(kKeyNames.at(k.value.index()));
  if (auto* s = std::get_if<attribute_key::Segy>(&k.value)) {
    w.raw('(');
    debug_write(w, s->key);
    w.raw(')');
  } else if (auto* c = std::get_if<attribute_key::Custom>(&k.value)) {
    w.raw('(');
    kyr_helper::debug_write(w, c->text);
    w.raw(')');
  }
}

void debug_write(kyr_helper::DebugWriter& w, const ObjectAttributeValue& v) {
  using kyr_helper::debug_write;
  static constexpr std::array<std::string_view, 7> kNames = {
      "NotSet", "Integer", "Float", "String", "Bool", "Color", "TimeStamp"};
  w.raw(kNames.at(v.value.index()));
  if (!v.is_set()) return;
  w.raw('(');
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        // The visitor is compiled for NotSet too, although the early return keeps that case from
        // getting here.
        if constexpr (!std::is_same_v<X, attribute_value::NotSet>) debug_write(w, x);
      },
      v.value);
  w.raw(')');
}

std::optional<ObjectAttributeValue> custom_attribute_value(const AttributeList& attributes,
                                                           std::string_view name) {
  // An unset entry does not end the search, so a later duplicate with a value is still found. The
  // result is a copy, independent of the list.
  for (const auto& [k, v] : attributes) {
    auto* c = std::get_if<attribute_key::Custom>(&k.value);
    if (c != nullptr && c->text == name && v.is_set()) return v;
  }
  return std::nullopt;
}

std::pair<std::string, ObjectAttributeValue> attribute_pair_to_text(AttributePair pair) {
  return {object_attribute_key_display(pair.first), std::move(pair.second)};
}

// Returns the first entry with the key even if its value is not set. The reference points into the
// given list when found, so the list must outlive it.
const ObjectAttributeValue& geometry_attribute_get(const AttributeList& attributes,
                                                   const ObjectAttributeKey& key) {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return kNotSet;
}

AttributeList attributes_merge(AttributeList target, AttributeList additions) {
  // Values already set in the target win; additions only fill gaps or append new keys, set or not.
  // Target {Color unset, Id 5} with additions {Color red, Id 9, Oname "a"} gives {Color red, Id 5,
  // Oname "a"}. The search covers entries just appended, so duplicate additions do not produce
  // duplicate keys.
  for (auto& [key, value] : additions) {
    auto it = std::find_if(target.begin(), target.end(),
                           [&name = key](const AttributePair& p) { return p.first == name; });
    if (it == target.end()) {
      target.emplace_back(std::move(key), std::move(value));
    } else if (!it->second.is_set()) {
      it->second = std::move(value);
    }
  }
  return target;
}

WireAttribute attribute_pair_to_wire(const AttributePair& pair) {
  return WireAttribute{object_attribute_key_display(pair.first), pair.second};
}

void AttributeMapping::insert(ObjectAttributeKey key, std::optional<std::string> subgeometry_kind,
                              std::int64_t id) {
  // A second insert for the same key and kind replaces the id.
  entries_.insert_or_assign(AttributeMappingKey{std::move(key), std::move(subgeometry_kind)}, id);
}

std::optional<std::int64_t> AttributeMapping::find(
    const ObjectAttributeKey& key, const std::optional<std::string>& subgeometry_kind) const {
  // Key and kind must both match: an entry stored without a kind is not a fallback for a lookup
  // with one.
  auto it = entries_.find(AttributeMappingKey{key, subgeometry_kind});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<WireAttribute, std::int64_t>> map_attribute(
    const AttributeMapping* mapping, const AttributePair& pair,
    std::optional<std::string> subgeometry_kind) {
  // Without a mapping each pair goes through with id -1 and nothing is logged. With one, a pair it
  // does not contain gives nullopt, so callers must tell "no mapping" from "not mapped".
  if (mapping == nullptr) return std::pair{attribute_pair_to_wire(pair), std::int64_t{-1}};
  std::optional<std::pair<WireAttribute, std::int64_t>> res;
  if (auto id = mapping->find(pair.first, subgeometry_kind)) res.emplace(attribute_pair_to_wire(pair), *id);
  KYR_DEBUG("kyr_network::sending_geometry::impl_sender::upload",
            "Map attributes pair={} subgeometry_kind={} res={}", kyr_helper::dbg(pair),
            kyr_helper::dbg(subgeometry_kind), kyr_helper::dbg(res));
  return res;
}

} // namespace kyr_geometry
