/*
 * Decodes and encodes Protobuf messages by walking compile-time field tables, so decoding, sizing,
 * writing and debug printing share one description of each message. Decoding runs a loop that
 * reads a key, finds the field in the table and merges its value, recursing for nested messages,
 * while a cursor over the input is shared by all levels. Encoding first computes a length and then
 * writes the same fields in table order; the two passes must agree byte for byte. `SrsParams` has
 * no table, because its members exclude one another, and takes its own branch in each pass. The
 * public templates are instantiated at the end for a fixed list of types.
 */
#include "kyr_network/reply_messages.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <expected>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "utf8.hpp"

namespace kyr_network::reply {

// The stack is printed in the order it was filled, innermost field first. A wrong wire type in
// field 1 of an `EsriWkt` held by `SrsParams` gives `EsriWkt.format: SrsParams.format: ` before
// the description.
std::string error_message(const DecodeError& e) {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : e.stack) out += message + "." + field + ": ";
  out += e.description;
  return out;
}

void debug_write(kyr_helper::DebugWriter& w, const DecodeError& e) {
  auto r = w.record("DecodeError");
  r.field("description", e.description);
  r.field("stack", e.stack);
  r.finish();
}

namespace {

// The values are the low three bits of a field key, so they are fixed by the wire format. They
// also index `kWireNames`.
enum class Wire : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5
};
// The order must follow the values of `Wire`, since error messages look names up by the number.
constexpr std::array<std::string_view, 6> kWireNames = {
    "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};

// The nesting limit of messages and groups.
constexpr int kRecursionLimit = 100;

using Step = std::expected<void, DecodeError>;

// Starts with an empty stack; each `merge_field` that the error passes on its way out appends its
// own message and field.
std::unexpected<DecodeError> error(std::string description) {
  return std::unexpected(DecodeError{std::move(description), {}});
}

// A cursor over bytes it does not own, so the input must outlive it. `p_` never passes `end_`:
// every read checks the remaining bytes before it advances. After a failed read the position is
// not restored, and callers stop at the first error.
class Reader {
public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // Collects seven bits per byte, lowest group first, until a byte has its top bit clear. The
  // bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
  std::expected<std::uint64_t, DecodeError> varint() {
    std::uint64_t v = 0;
    for (int k = 0; k < 10; ++k) {
      if (p_ == end_) return error("invalid varint");
      const auto byte = static_cast<std::uint8_t>(*p_++);
      // Nine bytes already supply 63 bits, so the tenth may add only the last one. Any larger
      // value, including one with the continuation bit set, would not fit in 64 bits.
      if (k == 9 && byte > 1) return error("invalid varint");
      v |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
      if (!(byte & 0x80)) return v;
    }
    return error("invalid varint");
  }

  // Splits a key into the field number and the wire type. Key 26 is binary 11010: the low three
  // bits give 2, `LengthDelimited`, and 26 >> 3 gives field 3.
  std::expected<std::pair<std::uint32_t, Wire>, DecodeError> key() {
    auto k = varint();
    if (!k) return std::unexpected(k.error());
    // Checked before the narrowing cast below, which would otherwise drop the high bits and turn
    // an invalid key into a plausible one.
    if (*k > 0xFFFFFFFFull) return error(fmt::format("invalid key value: {}", *k));
    const auto wire = *k & 7;
    // Three bits can also hold 6 and 7. Refusing them here keeps the cast to `Wire` and later
    // lookups in `kWireNames` within range.
    if (wire > 5) return error(fmt::format("invalid wire type value: {}", wire));
    const auto tag = static_cast<std::uint32_t>(*k) >> 3;
    if (tag == 0) return error("invalid tag value: 0");
    return std::pair{tag, static_cast<Wire>(wire)};
  }

  // The byte length of a length-delimited value, checked against the input.
  std::expected<std::size_t, DecodeError> length() {
    auto len = varint();
    if (!len) return std::unexpected(len.error());
    // The comparison is made on the full 64-bit value, so a huge length cannot shrink to a small
    // one in the cast to `size_t`.
    if (*len > remaining()) return error("buffer underflow");
    return static_cast<std::size_t>(*len);
  }

  // The result is a view into the input, not a copy; a caller that keeps the data has to copy it.
  std::expected<std::string_view, DecodeError> bytes() {
    auto len = length();
    if (!len) return std::unexpected(len.error());
    std::string_view out(p_, *len);
    p_ += *len;
    return out;
  }

  // Reads a little-endian value of fixed width, reversing the bytes on a big-endian host. Copying
  // through `raw` avoids a misaligned read, as `p_` can stand at any address.
  template <typename U>
  std::expected<U, DecodeError> fixed() {
    if (remaining() < sizeof(U)) return error("buffer underflow");
    std::array<unsigned char, sizeof(U)> raw;
    std::memcpy(raw.data(), p_, sizeof(U));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
    U v;
    std::memcpy(&v, raw.data(), sizeof(U));
    p_ += sizeof(U);
    return v;
  }

  // Passes over the value of a field whose key has already been read. Varints and groups advance
  // the cursor themselves and leave `len` at 0; the other wire types only set `len`, and the
  // common end of the method checks and skips it.
  Step skip(Wire wire, std::uint32_t tag, int depth) {
    std::uint64_t len = 0;
    switch (wire) {
    case Wire::Varint: {
      auto v = varint();
      if (!v) return std::unexpected(v.error());
      break;
    }
    case Wire::ThirtyTwoBit: len = 4; break;
    case Wire::SixtyFourBit: len = 8; break;
    case Wire::LengthDelimited: {
      auto v = varint();
      if (!v) return std::unexpected(v.error());
      len = *v;
      break;
    }
    case Wire::StartGroup:
      // Groups nest by recursion, so without this limit the input would decide how deep the call
      // stack grows.
      if (depth >= kRecursionLimit) return error("recursion limit reached");
      for (;;) {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        if (k->second == Wire::EndGroup) {
          // A group has no length; it ends at an end key with the same field number as its start
          // key. A different number means that the nesting is broken.
          if (k->first != tag) return error("unexpected end group tag");
          // Leaves the `for` loop, not the switch; the `break` after the loop does that.
          break;
        }
        auto inner = skip(k->second, k->first, depth + 1);
        if (!inner) return inner;
      }
      break;
    case Wire::EndGroup: return error("unexpected end group tag");
    }
    // Must precede the pointer step, since `len` can come straight from the input.
    if (len > remaining()) return error("buffer underflow");
    p_ += len;
    return {};
  }

private:
  const char* p_;
  const char* end_;
};

// ---- Field tables --------------------------------------------------------------------------

template <typename T, typename M>
struct Field {
  std::uint32_t number;
  std::string_view name; // as it prints: `r#type` for a field named type
  // The pointer to member lets one table entry be used for reading into, writing from and printing
  // any object of type `T`, with the member's type `M` choosing the wire form.
  M T::*member;
};
// Deduces `T` and `M` from the member pointer so that the tables need not spell them out.
template <typename T, typename M>
constexpr Field<T, M> field(std::uint32_t n, std::string_view name, M T::*m) {
  return {n, name, m};
}

// Left undefined on purpose of the concept `Message`: a type without a specialization has no
// `fields` and so does not count as a message.
template <typename T>
struct Info;

// The type name is turned into the printed name, so renaming a type also changes error and debug
// texts. The field list is variadic because its entries contain commas.
#define KYR_INFO_(T, ...)                                                                          \
  template <>                                                                                      \
  struct Info<T> {                                                                                 \
    static constexpr std::string_view name = #T;                                                   \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                                        \
  };

// The numbers are the wire identity of the fields: changing one makes existing data decode
// differently. The order of entries decides the order in which fields are encoded and printed, but
// decoding accepts any order.
KYR_INFO_(Timestamp, field(1, "seconds", &Timestamp::seconds), field(2, "nanos", &Timestamp::nanos))
KYR_INFO_(User, field(1, "id", &User::id), field(2, "name", &User::name),
          field(3, "right", &User::right))
KYR_INFO_(LockInfo, field(1, "lock", &LockInfo::lock),
          field(2, "created_at", &LockInfo::created_at),
          field(3, "owner", &LockInfo::owner), field(4, "lock_state", &LockInfo::lock_state))
KYR_INFO_(NodeLink, field(1, "id", &NodeLink::id), field(2, "ref_id", &NodeLink::ref_id),
          field(3, "target_type", &NodeLink::target_type),
          field(4, "parent_id", &NodeLink::parent_id), field(5, "owner_id", &NodeLink::owner_id),
          field(6, "sibling_rank", &NodeLink::sibling_rank))
KYR_INFO_(Point, field(1, "x", &Point::x), field(2, "y", &Point::y), field(3, "z", &Point::z))
KYR_INFO_(ColorNoAlpha, field(1, "r", &ColorNoAlpha::r), field(2, "g", &ColorNoAlpha::g),
          field(3, "b", &ColorNoAlpha::b))
KYR_INFO_(Color, field(1, "a", &Color::a), field(2, "r", &Color::r), field(3, "g", &Color::g),
          field(4, "b", &Color::b))
KYR_INFO_(BoundingBox, field(1, "o", &BoundingBox::o), field(2, "u", &BoundingBox::u),
          field(3, "v", &BoundingBox::v), field(4, "w", &BoundingBox::w))
KYR_INFO_(DivaElementWithoutId, field(1, "label", &DivaElementWithoutId::label),
          field(2, "owner_id", &DivaElementWithoutId::owner_id))
KYR_INFO_(DivaElement, field(1, "id", &DivaElement::id), field(2, "body", &DivaElement::body))
KYR_INFO_(LinkedElement, field(1, "element", &LinkedElement::element),
          field(2, "node_link", &LinkedElement::node_link),
          field(3, "child_count", &LinkedElement::child_count))
KYR_INFO_(ColormapDesc, field(1, "id", &ColormapDesc::id), field(2, "name", &ColormapDesc::name),
          field(3, "nodata_color", &ColormapDesc::nodata_color),
          field(4, "regex", &ColormapDesc::regex),
          field(5, "web_access_level", &ColormapDesc::web_access_level),
          field(6, "nodata_is_transparent", &ColormapDesc::nodata_is_transparent),
          field(7, "map_type", &ColormapDesc::map_type),
          field(8, "updated_at", &ColormapDesc::updated_at))
KYR_INFO_(DynamicColorScale, field(1, "id", &DynamicColorScale::id),
          field(2, "label", &DynamicColorScale::label),
          field(3, "ndv_color", &DynamicColorScale::ndv_color),
          field(4, "scale_type", &DynamicColorScale::scale_type),
          field(5, "regex", &DynamicColorScale::regex),
          field(6, "ndv_color_dominates", &DynamicColorScale::ndv_color_dominates),
          field(7, "ndv_label", &DynamicColorScale::ndv_label),
          field(8, "access_level", &DynamicColorScale::access_level))
KYR_INFO_(AliasComplete, field(1, "id", &AliasComplete::id),
          field(2, "alias", &AliasComplete::alias),
          field(3, "web_access_level", &AliasComplete::web_access_level),
          field(4, "is_constrained", &AliasComplete::is_constrained))
KYR_INFO_(SrsDefinition, field(1, "id", &SrsDefinition::id), field(2, "name", &SrsDefinition::name),
          field(3, "proj_4_param", &SrsDefinition::proj_4_param),
          field(4, "code_type", &SrsDefinition::code_type),
          field(5, "code_name", &SrsDefinition::code_name),
          field(6, "prefer_authority_definition", &SrsDefinition::prefer_authority_definition))
KYR_INFO_(CommitDesc, field(1, "id", &CommitDesc::id),
          field(2, "commit_message", &CommitDesc::commit_message),
          field(3, "created_at", &CommitDesc::created_at),
          field(4, "user_id", &CommitDesc::user_id))
KYR_INFO_(TableDescription, field(1, "table_name", &TableDescription::table_name),
          field(2, "schema_name", &TableDescription::schema_name),
          field(3, "database_id", &TableDescription::database_id),
          field(4, "key_column_name", &TableDescription::key_column_name),
          field(5, "key_datatype", &TableDescription::key_datatype))
KYR_INFO_(ConstraintAttributeDescription,
          field(1, "column_name", &ConstraintAttributeDescription::column_name),
          field(2, "is_nullable", &ConstraintAttributeDescription::is_nullable),
          field(3, "datatype", &ConstraintAttributeDescription::datatype),
          field(4, "id", &ConstraintAttributeDescription::id),
          field(5, "info", &ConstraintAttributeDescription::info))
KYR_INFO_(ConstraintData, field(1, "table", &ConstraintData::table),
          field(2, "fields", &ConstraintData::fields))
KYR_INFO_(FeatureAttributeDescription, field(1, "id", &FeatureAttributeDescription::id),
          field(2, "name", &FeatureAttributeDescription::name),
          field(3, "r#type", &FeatureAttributeDescription::type),
          field(4, "constrained_data", &FeatureAttributeDescription::constrained_data))
KYR_INFO_(DivaPropertyDesc, field(1, "dtype", &DivaPropertyDesc::dtype),
          field(2, "name", &DivaPropertyDesc::name),
          field(3, "owner_id", &DivaPropertyDesc::owner_id), field(4, "id", &DivaPropertyDesc::id),
          field(5, "constrained_data", &DivaPropertyDesc::constrained_data))
KYR_INFO_(AdditionalMetadata, field(1, "feature_id", &AdditionalMetadata::feature_id),
          field(2, "is_up_to_date", &AdditionalMetadata::is_up_to_date),
          field(3, "vertex_count", &AdditionalMetadata::vertex_count))
KYR_INFO_(TextureMetadata, field(1, "stored_file_size", &TextureMetadata::stored_file_size),
          field(2, "original_file_name", &TextureMetadata::original_file_name))
KYR_INFO_(FeatureDescription, field(1, "id", &FeatureDescription::id),
          field(2, "name", &FeatureDescription::name),
          field(3, "r#type", &FeatureDescription::type),
          field(4, "r#box", &FeatureDescription::box),
          field(5, "feature_class_id", &FeatureDescription::feature_class_id),
          field(6, "lock_state", &FeatureDescription::lock_state),
          field(7, "feature_is_linked", &FeatureDescription::feature_is_linked),
          field(8, "additional_metadata", &FeatureDescription::additional_metadata),
          field(9, "texture_metadata", &FeatureDescription::texture_metadata))
KYR_INFO_(FeaturePropertyDescription, field(1, "id", &FeaturePropertyDescription::id),
          field(2, "name", &FeaturePropertyDescription::name),
          field(3, "r#type", &FeaturePropertyDescription::type),
          field(4, "dimension", &FeaturePropertyDescription::dimension),
          field(5, "kind", &FeaturePropertyDescription::kind))
KYR_INFO_(SubFeatureDefinition, field(1, "name", &SubFeatureDefinition::name),
          field(2, "feature_type", &SubFeatureDefinition::feature_type),
          field(3, "is_required", &SubFeatureDefinition::is_required),
          field(4, "is_position_line", &SubFeatureDefinition::is_position_line),
          field(5, "allow_image", &SubFeatureDefinition::allow_image))
KYR_INFO_(SubFeatureAttributeDescription,
          field(1, "sub_feature_kind", &SubFeatureAttributeDescription::sub_feature_kind),
          field(2, "feature_attribute_descriptions",
                &SubFeatureAttributeDescription::feature_attribute_descriptions))
KYR_INFO_(SubFeaturePropertyDescription,
          field(1, "sub_feature_kind", &SubFeaturePropertyDescription::sub_feature_kind),
          field(2, "feature_property_descriptions",
                &SubFeaturePropertyDescription::feature_property_descriptions))
KYR_INFO_(FeatureClassDescription, field(1, "id", &FeatureClassDescription::id),
          field(2, "name", &FeatureClassDescription::name),
          field(3, "r#type", &FeatureClassDescription::type),
          field(4, "owner", &FeatureClassDescription::owner),
          field(5, "srs", &FeatureClassDescription::srs),
          field(6, "coordinatesystem", &FeatureClassDescription::coordinatesystem),
          field(7, "feature_attribute_descriptions",
                &FeatureClassDescription::feature_attribute_descriptions),
          field(8, "feature_property_descriptions",
                &FeatureClassDescription::feature_property_descriptions),
          field(9, "tags", &FeatureClassDescription::tags),
          field(10, "is_protected", &FeatureClassDescription::is_protected),
          field(11, "sub_feature_attribute_descriptions",
                &FeatureClassDescription::sub_feature_attribute_descriptions),
          field(12, "subfeatures", &FeatureClassDescription::subfeatures),
          field(13, "sub_feature_property_descriptions",
                &FeatureClassDescription::sub_feature_property_descriptions))
KYR_INFO_(EsriWkt, field(1, "format", &EsriWkt::format))
KYR_INFO_(Wkt, field(1, "format", &Wkt::format))
KYR_INFO_(Proj4, field(1, "format", &Proj4::format))
KYR_INFO_(Epsg, field(1, "code", &Epsg::code))
#undef KYR_INFO_

template <typename T>
concept Message = requires { Info<T>::fields; } || std::same_as<T, SrsParams>;

// Recognizes `WireEnum` wrappers, whose number is reached through `.value`, so that they can be
// treated as varints.
template <typename>
struct IsEnum : std::false_type {};
template <typename Tag>
struct IsEnum<WireEnum<Tag>> : std::true_type {};

// Whatever is not a listed scalar counts as length-delimited: strings, lists of strings, and
// optional or repeated messages. Decoding and encoding both take the wire type from here, so they
// cannot disagree on it.
template <typename M>
constexpr Wire wire_of() {
  if constexpr (std::same_as<M, double>) return Wire::SixtyFourBit;
  else if constexpr (std::same_as<M, float>) return Wire::ThirtyTwoBit;
  else if constexpr (std::same_as<M, std::int64_t> || std::same_as<M, std::int32_t> ||
                     std::same_as<M, bool> || IsEnum<M>::value)
    return Wire::Varint;
  else return Wire::LengthDelimited;
}

// Gives the type inside an optional or a vector, and `void` for anything else. As `void` is no
// message, the test `Message<typename Elem<M>::type>` is simply false for scalars and strings.
template <typename>
struct Elem {
  using type = void;
};
template <typename U>
struct Elem<std::optional<U>> {
  using type = U;
};
template <typename U>
struct Elem<std::vector<U>> {
  using type = U;
};

// Declared ahead because it and `merge_value` call each other for nested messages.
template <Message T>
Step merge_message(T& out, Reader& r, std::size_t limit, int depth);

// Reads one occurrence of a field's value into `value`.
template <typename M>
Step merge_value(M& value, Reader& r, int depth) {
  // Scalars are overwritten, so when a field occurs several times the last occurrence wins.
  if constexpr (std::same_as<M, double> || std::same_as<M, float>) {
    auto v = r.fixed<M>();
    if (!v) return std::unexpected(v.error());
    value = *v;
  } else if constexpr (std::same_as<M, std::int64_t>) {
    auto v = r.varint();
    if (!v) return std::unexpected(v.error());
    value = static_cast<std::int64_t>(*v);
  } else if constexpr (std::same_as<M, std::int32_t>) {
    auto v = r.varint();
    if (!v) return std::unexpected(v.error());
    // Keeps the low 32 bits. A -1 sent as a sign-extended 64-bit varint has all bits set, becomes
    // 0xFFFFFFFF here and then -1 again.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
  } else if constexpr (IsEnum<M>::value) {
    // The number is stored without checking it against known enumerators, so an unfamiliar value
    // survives decoding and can be encoded again.
    return merge_value(value.value, r, depth);
  } else if constexpr (std::same_as<M, bool>) {
    auto v = r.varint();
    if (!v) return std::unexpected(v.error());
    value = *v != 0;
  } else if constexpr (std::same_as<M, std::string>) {
    auto v = r.bytes();
    if (!v) return std::unexpected(v.error());
    if (!is_valid_utf8(*v)) {
      // Drops what an earlier occurrence of the field may have left, so a failed read does not
      // leave an old value behind.
      value.clear();
      return error("invalid string value: data is not UTF-8 encoded");
    }
    value.assign(v->data(), v->size());
  } else if constexpr (std::same_as<M, std::vector<std::string>>) {
    // Each occurrence on the wire adds one element. Reading into a local string means that a
    // failed one is not appended.
    std::string s;
    auto st = merge_value(s, r, depth);
    if (!st) return st;
    value.push_back(std::move(s));
  } else if constexpr (Message<typename Elem<M>::type>) {
    using Sub = typename Elem<M>::type;
    // `depth` counts the enclosing messages, and the top level is 0. The test stands before the
    // recursion so that nested input cannot exhaust the call stack.
    if (depth >= kRecursionLimit) return error("recursion limit reached");
    auto len = r.length();
    if (!len) return std::unexpected(len.error());
    // The end of the nested message is expressed as the number of bytes that will remain after it.
    // With 50 bytes left and a length of 20, the limit is 30. `length()` has already ensured that
    // the subtraction cannot wrap.
    const std::size_t limit = r.remaining() - *len;
    if constexpr (std::same_as<M, std::optional<Sub>>) {
      // An already present message is kept and merged into, so a second occurrence adds to the
      // first. An occurrence of length 0 still makes the optional present.
      if (!value) value.emplace();
      return merge_message(*value, r, limit, depth + 1);
    } else {
      // Repeated messages are not merged with one another: each occurrence starts from a fresh
      // item, which is appended only if it decodes fully.
      Sub item;
      auto st = merge_message(item, r, limit, depth + 1);
      if (!st) return st;
      value.push_back(std::move(item));
    }
  } else {
    // The condition depends on `M`, so it fails only when a field of an unsupported type is really
    // instantiated. A new field type needs a branch here and a matching one in the encoder.
    static_assert(sizeof(M) == 0, "no wire form for this field type");
  }
  return {};
}

// Decodes one known field. A wire type other than the one its member type calls for is an error;
// the field is not skipped as an unknown one would be.
template <typename T, typename M>
Step merge_field(T& out, const Field<T, M>& f, Wire wire, Reader& r, int depth) {
  constexpr Wire expected = wire_of<M>();
  Step st;
  if (wire != expected) {
    st = error(fmt::format("invalid wire type: {} (expected {})",
                           kWireNames[static_cast<std::size_t>(wire)],
                           kWireNames[static_cast<std::size_t>(expected)]));
  } else {
    st = merge_value(out.*(f.member), r, depth);
  }
  // Runs while the error travels outward. Nested fields have added their entry before this one,
  // which gives the innermost-first order of the stack.
  if (!st) st.error().stack.emplace_back(std::string(Info<T>::name), std::string(f.name));
  return st;
}

// The oneof of the SRS parameters: members 5 to 8, each a nested message; a different member
// replaces the held one, the same member merges into it.
Step merge_srs_member(SrsParams& out, std::uint32_t tag, Wire wire, Reader& r, int depth,
                      bool& known) {
  // Generic over the member type, so that all four cases share the wire check, the merge and the
  // error entry. Setting `known` tells the caller not to skip the field, even when decoding it
  // fails.
  auto member = [&]<typename Sub>(std::string_view name) -> Step {
    known = true;
    Step st;
    if (wire != Wire::LengthDelimited) {
      st = error(fmt::format("invalid wire type: {} (expected LengthDelimited)",
                             kWireNames[static_cast<std::size_t>(wire)]));
    } else {
      // Works on a copy: `held` starts with the current value only if it is the same alternative,
      // and is otherwise empty and created by `merge_value`. `out.format` is replaced only after
      // success, so a failed member leaves the previous one in place.
      std::optional<Sub> held;
      if (out.format && std::holds_alternative<Sub>(*out.format)) held = std::get<Sub>(*out.format);
      st = merge_value(held, r, depth);
      if (st) out.format = std::move(*held);
    }
    if (!st) st.error().stack.emplace_back("SrsParams", std::string(name));
    return st;
  };
  switch (tag) {
  // The explicit `operator()` call is how a template argument is passed to a lambda. The name is
  // the same in all cases because the members share the single field `format`.
  case 5: return member.template operator()<EsriWkt>("format");
  case 6: return member.template operator()<Wkt>("format");
  case 7: return member.template operator()<Proj4>("format");
  case 8: return member.template operator()<Epsg>("format");
  // Leaves `known` false, so `merge_message` skips the field.
  default: return {};
  }
}

// Reads fields until only `limit` bytes remain, which is where this message ends. `out` is added
// to and not reset, and after an error it can hold the fields decoded so far.
template <Message T>
Step merge_message(T& out, Reader& r, std::size_t limit, int depth) {
  while (r.remaining() > limit) {
    auto k = r.key();
    if (!k) return std::unexpected(k.error());
    const auto [tag, wire] = *k;
    bool known = false;
    Step st;
    if constexpr (std::same_as<T, SrsParams>) {
      st = merge_srs_member(out, tag, wire, r, depth, known);
    } else {
      // Searches the table with a fold over `||`, which stops at the first matching number. The
      // comma expression ends in `true` whatever `merge_field` returned, so the search also stops
      // after an error, and `st` carries the result out.
      std::apply(
          [&](const auto&... f) {
            (void)((f.number == tag && (known = true, st = merge_field(out, f, wire, r, depth),
                                        true)) ||
                   ...);
          },
          Info<T>::fields);
    }
    // Field numbers missing from the table are tolerated: the value is skipped and is not kept for
    // encoding.
    if (!known) st = r.skip(wire, tag, depth);
    if (!st) return st;
  }
  // Reads are checked against the end of the whole input and not against this message, so a field
  // can run past the limit. If the limit is 30 and a read leaves 28 bytes, the loop ends and this
  // test reports it.
  if (r.remaining() != limit) return error("delimited length exceeded");
  return {};
}

// ---- Encoding -------------------------------------------------------------------------------

std::size_t varint_len(std::uint64_t v) {
  // Starts at 1 because even 0 takes one byte. 127 needs one byte, 128 and 300 need two.
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
void put_varint(std::string& out, std::uint64_t v) {
  // Writes the low seven bits first, with the top bit set while more follow. 300 becomes AC, from
  // 0x2C | 0x80, and then 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// Inverse of the split in `Reader::key`: field 3 with `LengthDelimited` gives (3 << 3) | 2 = 26.
std::uint64_t key_of(std::uint32_t number, Wire wire) {
  return (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire);
}

// Declared ahead because a field that holds a message needs the length and the writer of that
// message, which in turn go through its fields.
template <Message T>
std::size_t body_len(const T& m);
template <Message T>
void put_body(std::string& out, const T& m);

// Whether a scalar holds its default (and is therefore not written).
template <typename M>
bool is_default(const M& v) {
  // For floating-point members the comparison has two edge cases: -0.0 equals 0.0 and is left out,
  // while NaN is unequal to everything and is written.
  if constexpr (std::same_as<M, std::string>) return v.empty();
  else if constexpr (IsEnum<M>::value) return v.value == 0;
  else return v == M{};
}

// Gives the 64-bit number to be written for a varint field. A negative `int32` is widened with its
// sign, so -1 takes ten bytes, and decoding cuts it back to 32 bits.
template <typename M>
std::uint64_t varint_of(const M& v) {
  if constexpr (IsEnum<M>::value) return varint_of(v.value);
  else if constexpr (std::same_as<M, bool>) return v ? 1 : 0;
  else return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); // sign-extended
}

// The encoded length of one field (all its occurrences), and its writer.
template <typename M>
std::size_t field_len(std::uint32_t number, const M& v) {
  constexpr Wire wire = wire_of<M>();
  const std::size_t key = varint_len(key_of(number, wire));
  if constexpr (std::same_as<M, std::vector<std::string>>) {
    std::size_t n = 0;
    // Empty strings inside a list are counted too, as key plus a zero length; leaving them out
    // would change the number of elements after decoding.
    for (const auto& s : v) n += key + varint_len(s.size()) + s.size();
    return n;
  } else if constexpr (Message<typename Elem<M>::type>) {
    std::size_t n = 0;
    auto one = [&](const auto& sub) {
      // The length prefix itself varies in size, so the body has to be measured first: a body of
      // 200 bytes in field 1 costs 1 + 2 + 200 = 203.
      const std::size_t len = body_len(sub);
      n += key + varint_len(len) + len;
    };
    if constexpr (std::same_as<M, std::optional<typename Elem<M>::type>>) {
      // Presence alone decides. An empty but present message still costs its key and a zero
      // length, and so is present again after decoding.
      if (v) one(*v);
    } else {
      for (const auto& sub : v) one(sub);
    }
    return n;
  } else {
    // Skipping defaults loses nothing, since a decoded message starts out with value-initialized
    // members. `put_field` must apply the same test.
    if (is_default(v)) return 0;
    if constexpr (std::same_as<M, std::string>) return key + varint_len(v.size()) + v.size();
    else if constexpr (wire == Wire::SixtyFourBit) return key + 8;
    else if constexpr (wire == Wire::ThirtyTwoBit) return key + 4;
    else return key + varint_len(varint_of(v));
  }
}

// Has to match `field_len` branch for branch. Nested lengths are written before the bodies they
// describe, so a difference of one byte would make the output unreadable from there on.
template <typename M>
void put_field(std::string& out, std::uint32_t number, const M& v) {
  constexpr Wire wire = wire_of<M>();
  if constexpr (std::same_as<M, std::vector<std::string>>) {
    for (const auto& s : v) {
      put_varint(out, key_of(number, wire));
      put_varint(out, s.size());
      out += s;
    }
  } else if constexpr (Message<typename Elem<M>::type>) {
    auto one = [&](const auto& sub) {
      put_varint(out, key_of(number, wire));
      // The prefix precedes the body, so the body is measured by a separate walk before it is
      // written. This happens again at each nesting level.
      put_varint(out, body_len(sub));
      put_body(out, sub);
    };
    if constexpr (std::same_as<M, std::optional<typename Elem<M>::type>>) {
      if (v) one(*v);
    } else {
      for (const auto& sub : v) one(sub);
    }
  } else {
    if (is_default(v)) return;
    put_varint(out, key_of(number, wire));
    if constexpr (std::same_as<M, std::string>) {
      put_varint(out, v.size());
      out += v;
    } else if constexpr (std::same_as<M, double> || std::same_as<M, float>) {
      // The bit pattern is copied as it is and put in little-endian order, the counterpart of
      // `Reader::fixed`.
      std::array<char, sizeof(M)> raw;
      std::memcpy(raw.data(), &v, sizeof(M));
      if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
      out.append(raw.data(), raw.size());
    } else {
      put_varint(out, varint_of(v));
    }
  }
}

// Calls `f` with the field number and value of the held member, or not at all when none is held,
// in which case the message encodes to zero bytes.
template <typename F>
void visit_srs(const SrsParams& m, F&& f) {
  if (!m.format) return;
  std::visit(
      [&](const auto& sub) {
        using Sub = std::decay_t<decltype(sub)>;
        // These numbers must stay the same as the cases in `merge_srs_member`. The last branch
        // takes whatever type is left, so a further alternative needs its own test here.
        constexpr std::uint32_t number = std::same_as<Sub, EsriWkt> ? 5
                                         : std::same_as<Sub, Wkt>   ? 6
                                         : std::same_as<Sub, Proj4> ? 7
                                                                    : 8;
        // Wrapping a copy in an optional selects the presence branch of `field_len` and
        // `put_field`. The chosen member is therefore written even if its own content is empty,
        // and the choice is not lost.
        f(number, std::optional<Sub>(sub));
      },
      *m.format);
}

template <Message T>
std::size_t body_len(const T& m) {
  // A message whose fields all hold defaults or are absent has length 0, so an empty result is
  // valid output.
  std::size_t n = 0;
  if constexpr (std::same_as<T, SrsParams>) {
    visit_srs(m, [&](std::uint32_t number, const auto& v) { n += field_len(number, v); });
  } else {
    std::apply([&](const auto&... f) { ((n += field_len(f.number, m.*(f.member))), ...); },
               Info<T>::fields);
  }
  return n;
}

template <Message T>
void put_body(std::string& out, const T& m) {
  if constexpr (std::same_as<T, SrsParams>) {
    visit_srs(m, [&](std::uint32_t number, const auto& v) { put_field(out, number, v); });
  } else {
    // The comma fold runs from left to right, so the fields appear in table order.
    std::apply([&](const auto&... f) { (put_field(out, f.number, m.*(f.member)), ...); },
               Info<T>::fields);
  }
}

} // namespace

// ---- Public entry points ----------------------------------------------------------------------

template <typename T>
kyr_helper::Result<T> decode_reply(std::string_view bytes) {
  // Value initialization supplies the defaults for fields that do not occur; empty input therefore
  // decodes successfully to a default message.
  T out{};
  Reader r(bytes);
  // A limit of 0 makes the message span the whole input, so trailing bytes are read as further
  // fields. On failure the partly filled `out` is dropped and only the error is returned.
  auto st = merge_message(out, r, 0, 0);
  if (!st) return kyr_helper::fail(std::move(st.error()));
  return out;
}

template <typename T>
std::string encode_reply(const T& message) {
  std::string out;
  // The exact size is known beforehand, so the string does not have to grow while the fields are
  // appended.
  out.reserve(body_len(message));
  put_body(out, message);
  return out;
}

template <typename T>
std::size_t encoded_len(const T& message) {
  return body_len(message);
}

namespace {
// Needs an `Info` table. `SrsParams` satisfies `Message` without having one, which is why it gets
// its own `debug_write` below.
template <Message T>
void debug_message(kyr_helper::DebugWriter& w, const T& m) {
  auto r = w.record(Info<T>::name);
  std::apply([&](const auto&... f) { (r.field(f.name, m.*(f.member)), ...); }, Info<T>::fields);
  r.finish();
}
} // namespace

// Written by hand because the held member is printed inside two wrappers. A held `Epsg` prints as
// `SrsParams { format: Some(Epsg(`, then the message itself, then `)) }`; without a member the
// text is `SrsParams { format: None }`.
void debug_write(kyr_helper::DebugWriter& w, const SrsParams& m) {
  w.raw("SrsParams { format: ");
  if (!m.format) {
    w.raw("None");
  } else {
    w.raw("Some(");
    std::visit(
        [&](const auto& sub) {
          using Sub = std::decay_t<decltype(sub)>;
          // These are names of the alternatives, not of the types: an `EsriWkt` is printed as
          // `Esri(`, followed by its own record. The last branch covers the one type not tested.
          w.raw(std::same_as<Sub, EsriWkt> ? "Esri("
                : std::same_as<Sub, Wkt>   ? "Wkt("
                : std::same_as<Sub, Proj4> ? "Proj4("
                                           : "Epsg(");
          debug_write(w, sub);
          w.raw(')');
        },
        *m.format);
    w.raw(')');
  }
  w.raw(" }");
}

// The template bodies are visible only in this source file, so other sources can link only against
// the instantiations made here. A new message type has to be in `KYR_REPLY_MESSAGES` to be decoded
// or encoded elsewhere, and needs a debug line below to be printed.
#define KYR_REPLY_DEFINE_(T)                                                                       \
  template kyr_helper::Result<T> decode_reply<T>(std::string_view);                                \
  template std::string encode_reply<T>(const T&);                                                  \
  template std::size_t encoded_len<T>(const T&);
KYR_REPLY_MESSAGES(KYR_REPLY_DEFINE_)
#undef KYR_REPLY_DEFINE_

#define KYR_REPLY_DEBUG_(T)                                                                        \
  void debug_write(kyr_helper::DebugWriter& w, const T& m) { debug_message(w, m); }
KYR_REPLY_DEBUG_(Timestamp)
KYR_REPLY_DEBUG_(User)
KYR_REPLY_DEBUG_(LockInfo)
KYR_REPLY_DEBUG_(NodeLink)
KYR_REPLY_DEBUG_(Point)
KYR_REPLY_DEBUG_(ColorNoAlpha)
KYR_REPLY_DEBUG_(Color)
KYR_REPLY_DEBUG_(BoundingBox)
KYR_REPLY_DEBUG_(DivaElementWithoutId)
KYR_REPLY_DEBUG_(DivaElement)
KYR_REPLY_DEBUG_(LinkedElement)
KYR_REPLY_DEBUG_(ColormapDesc)
KYR_REPLY_DEBUG_(DynamicColorScale)
KYR_REPLY_DEBUG_(AliasComplete)
KYR_REPLY_DEBUG_(SrsDefinition)
KYR_REPLY_DEBUG_(CommitDesc)
KYR_REPLY_DEBUG_(TableDescription)
KYR_REPLY_DEBUG_(ConstraintAttributeDescription)
KYR_REPLY_DEBUG_(ConstraintData)
KYR_REPLY_DEBUG_(FeatureAttributeDescription)
KYR_REPLY_DEBUG_(DivaPropertyDesc)
KYR_REPLY_DEBUG_(AdditionalMetadata)
KYR_REPLY_DEBUG_(TextureMetadata)
KYR_REPLY_DEBUG_(FeatureDescription)
KYR_REPLY_DEBUG_(FeaturePropertyDescription)
KYR_REPLY_DEBUG_(SubFeatureDefinition)
KYR_REPLY_DEBUG_(SubFeatureAttributeDescription)
KYR_REPLY_DEBUG_(SubFeaturePropertyDescription)
KYR_REPLY_DEBUG_(FeatureClassDescription)
KYR_REPLY_DEBUG_(EsriWkt)
KYR_REPLY_DEBUG_(Wkt)
KYR_REPLY_DEBUG_(Proj4)
KYR_REPLY_DEBUG_(Epsg)
#undef KYR_REPLY_DEBUG_

} // namespace kyr_network::reply
