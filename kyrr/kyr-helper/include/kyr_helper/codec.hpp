#pragma once
// Binary record codec of the exported interface: the one encoder/decoder for every record that
// crosses the C boundary, in both directions.
//
// Layout (no alignment, no padding, no field names):
//  - integers of 8/16/32/64 bits: fixed width, little-endian, two's complement
//  - float/double: IEEE 754, little-endian
//  - bool: one byte, 0 or 1 (anything else is refused)
//  - text (std::string): u64 byte count, then UTF-8 bytes (validated on reading)
//  - list (std::vector): u64 item count, then the items; a byte list is a list of u8
//  - std::optional: one tag byte, 0 absent, 1 present followed by the value
//  - std::array<T, N>, std::pair, std::tuple: the items in order, no count
//  - record: its fields in declared order (declared once with KYR_CODEC_RECORD)
//  - enumeration: u32 position of the member (KYR_CODEC_ENUM / KYR_CODEC_ENUM_TABLE)
//  - std::variant: u32 alternative index, then the alternative's payload
//  - std::unique_ptr<T>: T in place (boxes for recursive records); an empty struct: nothing
//
// Reading is bounded: a list never reserves room for more items than bytes are left, nor more
// than kMaxReserveBytes ahead of the items that actually arrive, a text's count is checked
// against the bytes left before anything is allocated, and records/variants nest at most
// kMaxDepth levels deep. Bytes left over after a
// value is complete are not an error.
//
// Other types join by specialising `kyr_helper::codec::Codec<T>` with
//   static void encode(Writer&, const T&);
//   static Decoded<void> decode(Reader&, T& out);

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_helper::codec {

/// A list reserves room for at most this many bytes of items before they arrive.
inline constexpr std::size_t kMaxReserveBytes = std::size_t{1} << 20;
/// Records and variants nest at most this deep.
inline constexpr std::uint32_t kMaxDepth = 128;

/// Why a buffer did not decode.
struct DecodeError {
  enum class Kind : std::uint8_t {
    EndedEarly,       // value = further bytes needed
    InvalidOptionTag, // value = tag found
    InvalidBool,      // value = byte found
    InvalidVariant,   // value = index found, limit = number of variants
    InvalidText,      // value = offset of the first bad byte, error_len = length of the bad sequence
    NestedTooDeep,    // limit = the depth cap
    InvalidTimestamp, // value = the milliseconds read (two's complement)
  };
  Kind kind = Kind::EndedEarly;
  std::uint64_t value = 0;
  std::uint64_t limit = 0;
  std::optional<std::uint8_t> error_len;

  static DecodeError ended_early(std::uint64_t needed) { return {Kind::EndedEarly, needed, 0, {}}; }
  static DecodeError invalid_option_tag(std::uint8_t tag) {
    return {Kind::InvalidOptionTag, tag, 0, {}};
  }
  static DecodeError invalid_bool(std::uint8_t byte) { return {Kind::InvalidBool, byte, 0, {}}; }
  static DecodeError invalid_variant(std::uint32_t index, std::uint32_t count) {
    return {Kind::InvalidVariant, index, count, {}};
  }
  static DecodeError invalid_text(std::uint64_t offset, std::optional<std::uint8_t> len) {
    return {Kind::InvalidText, offset, 0, len};
  }
  static DecodeError nested_too_deep() { return {Kind::NestedTooDeep, 0, kMaxDepth, {}}; }
  static DecodeError invalid_timestamp(std::int64_t millis) {
    return {Kind::InvalidTimestamp, static_cast<std::uint64_t>(millis), 0, {}};
  }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

/// The decoder's description of the failure (the cause text of a decode error result).
std::string error_message(const DecodeError& e);
void debug_write(DebugWriter& w, const DecodeError& e);

template <typename T>
using Decoded = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

/// Checks UTF-8 the strict way (no surrogates, no overlong forms, nothing above U+10FFFF).
/// Returns nothing when valid, else the offset of the first bad byte and the length of the bad
/// sequence (absent when the input ends inside a character).
std::optional<std::pair<std::size_t, std::optional<std::uint8_t>>>
utf8_error(std::span<const std::uint8_t> bytes) noexcept;

/// `text` with every byte sequence that is not UTF-8 (as utf8_error judges it) replaced by
/// U+FFFD; valid text comes back as it is.
std::string lossy_utf8(std::string text);

/// Reads from the front of a byte buffer it does not own.
class Reader {
public:
  Reader() noexcept = default;
  /// A null pointer is an empty buffer, whatever the size.
  Reader(const void* data, std::size_t size) noexcept
      : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept
      : Reader(bytes.data(), bytes.size()) {}

  std::size_t remaining() const noexcept { return size_ - pos_; }
  std::size_t position() const noexcept { return pos_; }

  /// Copies n bytes out, or fails as ended early needing the missing count.
  DecodeStatus read(void* out, std::size_t n) noexcept {
    if (remaining() < n) return std::unexpected(DecodeError::ended_early(n - remaining()));
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return {};
  }
  /// A view of the next n bytes, or fails as ended early needing the missing count.
  Decoded<std::span<const std::uint8_t>> take(std::uint64_t n) noexcept {
    if (remaining() < n) return std::unexpected(DecodeError::ended_early(n - remaining()));
    std::span<const std::uint8_t> s(data_ + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  /// Up to n bytes, as many as are left.
  std::span<const std::uint8_t> take_at_most(std::uint64_t n) noexcept {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
    std::span<const std::uint8_t> s(data_ + pos_, k);
    pos_ += k;
    return s;
  }

  /// Enters one level of nesting; fails beyond kMaxDepth.
  DecodeStatus enter() noexcept {
    if (depth_ >= kMaxDepth) return std::unexpected(DecodeError::nested_too_deep());
    ++depth_;
    return {};
  }
  void leave() noexcept { --depth_; }

private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

/// Appends to a byte vector it does not own.
class Writer {
public:
  explicit Writer(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void byte(std::uint8_t b) { out_.push_back(b); }
  std::vector<std::uint8_t>& buffer() noexcept { return out_; }

private:
  std::vector<std::uint8_t>& out_;
};

/// The codec of T; specialised below and by users.
template <typename T>
struct Codec;

template <typename T>
concept Encodable = requires(Writer& w, Reader& r, const T& c, T& m) {
  Codec<T>::encode(w, c);
  { Codec<T>::decode(r, m) } -> std::same_as<DecodeStatus>;
};

template <typename T>
void encode(Writer& w, const T& value) {
  Codec<T>::encode(w, value);
}
template <typename T>
DecodeStatus decode_into(Reader& r, T& out) {
  return Codec<T>::decode(r, out);
}
template <typename T>
Decoded<T> decode(Reader& r) {
  T value{};
  if (auto s = Codec<T>::decode(r, value); !s) return std::unexpected(s.error());
  return value;
}

/// Decodes a T from the front of a (pointer, length) buffer; a null pointer is empty.
template <typename T>
Decoded<T> decode(const void* data, std::size_t size) {
  Reader r(data, size);
  return decode<T>(r);
}
template <typename T>
Decoded<T> decode(std::span<const std::uint8_t> bytes) {
  return decode<T>(bytes.data(), bytes.size());
}

/// Appends the encoding of value to out.
template <typename T>
void encode_append(std::vector<std::uint8_t>& out, const T& value) {
  Writer w(out);
  Codec<T>::encode(w, value);
}
/// The encoding of value in a new vector.
template <typename T>
std::vector<std::uint8_t> encode_to_vector(const T& value) {
  std::vector<std::uint8_t> out;
  encode_append(out, value);
  return out;
}

// ---- fixed-width scalars -------------------------------------------------------------------

namespace detail {
template <typename U>
void write_le(Writer& w, U v) {
  static_assert(std::is_unsigned_v<U>);
  if constexpr (std::endian::native == std::endian::little) {
    w.write(&v, sizeof v);
  } else {
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    w.write(b, sizeof b);
  }
}
template <typename U>
DecodeStatus read_le(Reader& r, U& out) {
  static_assert(std::is_unsigned_v<U>);
  std::uint8_t b[sizeof(U)];
  if (auto s = r.read(b, sizeof b); !s) return s;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&out, b, sizeof out);
  } else {
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(U{b[i]} << (8 * i));
    out = v;
  }
  return {};
}
template <std::size_t N>
using UnsignedOf = std::conditional_t<
    N == 1, std::uint8_t,
    std::conditional_t<N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;
} // namespace detail

template <typename T>
  requires((std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) ||
           std::same_as<T, float> || std::same_as<T, double>)
struct Codec<T> {
  using U = detail::UnsignedOf<sizeof(T)>;
  static_assert(sizeof(U) == sizeof(T));
  static void encode(Writer& w, const T& v) { detail::write_le(w, std::bit_cast<U>(v)); }
  static DecodeStatus decode(Reader& r, T& out) {
    U u{};
    if (auto s = detail::read_le(r, u); !s) return s;
    out = std::bit_cast<T>(u);
    return {};
  }
};

/// Counts of texts and lists.
inline void write_count(Writer& w, std::size_t n) {
  detail::write_le(w, static_cast<std::uint64_t>(n));
}
inline Decoded<std::uint64_t> read_count(Reader& r) {
  std::uint64_t n = 0;
  if (auto s = detail::read_le(r, n); !s) return std::unexpected(s.error());
  return n;
}
/// Variant and enumeration indices.
inline void write_index(Writer& w, std::uint32_t i) { detail::write_le(w, i); }
/// Reads an index and checks it against the number of variants.
inline Decoded<std::uint32_t> read_index(Reader& r, std::uint32_t count) {
  std::uint32_t i = 0;
  if (auto s = detail::read_le(r, i); !s) return std::unexpected(s.error());
  if (i >= count) return std::unexpected(DecodeError::invalid_variant(i, count));
  return i;
}

template <>
struct Codec<bool> {
  static void encode(Writer& w, const bool& v) { w.byte(v ? 1 : 0); }
  static DecodeStatus decode(Reader& r, bool& out) {
    std::uint8_t b = 0;
    if (auto s = r.read(&b, 1); !s) return s;
    if (b > 1) return std::unexpected(DecodeError::invalid_bool(b));
    out = b == 1;
    return {};
  }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& v) {
    write_count(w, v.size());
    w.write(v.data(), v.size());
  }
  static DecodeStatus decode(Reader& r, std::string& out) {
    auto n = read_count(r);
    if (!n) return std::unexpected(n.error());
    // The count is checked against what is left before anything is allocated.
    auto bytes = r.take(*n);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto bad = utf8_error(*bytes))
      return std::unexpected(DecodeError::invalid_text(bad->first, bad->second));
    out.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return {};
  }
};

// ---- containers ----------------------------------------------------------------------------

/// How many items of `item_size` bytes a list may reserve for a declared count.
constexpr std::size_t reserve_items(std::uint64_t count, std::size_t item_size) noexcept {
  const std::size_t cap = kMaxReserveBytes / (item_size ? item_size : 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

template <typename T>
struct Fields;
template <typename T>
concept Record = requires { Fields<T>::members; };

namespace detail {
// Whether a value of T can take no bytes at all: a list of such items would let a count alone
// (up to 2^64 - 1) cost time and memory without a byte of input behind it.
template <typename T>
struct EncodesToNothing : std::bool_constant<std::is_empty_v<T> && std::is_class_v<T>> {};
template <typename T, std::size_t N>
struct EncodesToNothing<std::array<T, N>> : std::bool_constant<N == 0 || EncodesToNothing<T>::value> {};
template <typename... Ts>
struct EncodesToNothing<std::tuple<Ts...>> : std::bool_constant<(EncodesToNothing<Ts>::value && ...)> {};
template <typename A, typename B>
struct EncodesToNothing<std::pair<A, B>>
    : std::bool_constant<EncodesToNothing<A>::value && EncodesToNothing<B>::value> {};
template <typename T>
struct EncodesToNothing<std::unique_ptr<T>> : EncodesToNothing<T> {};
template <typename T>
  requires(Record<T> && !std::is_empty_v<T>)
struct EncodesToNothing<T> {
  static constexpr bool value = std::apply(
      [](auto... mp) {
        return (EncodesToNothing<std::remove_cvref_t<decltype(std::declval<const T&>().*mp)>>::value && ...);
      },
      Fields<T>::members);
};
} // namespace detail

/// Whether values of T may encode to no bytes (empty types, std::array<T, 0>, records and tuples
/// of such members).
template <typename T>
inline constexpr bool encodes_to_nothing = detail::EncodesToNothing<T>::value;

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static_assert(!encodes_to_nothing<T>, "a list of zero-byte items would let a count alone cost time");
  static void encode(Writer& w, const std::vector<T, A>& v) {
    write_count(w, v.size());
    if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, std::int8_t>) {
      w.write(v.data(), v.size());
    } else {
      for (const auto& item : v) Codec<T>::encode(w, item);
    }
  }
  static DecodeStatus decode(Reader& r, std::vector<T, A>& out) {
    auto n = read_count(r);
    if (!n) return std::unexpected(n.error());
    out.clear();
    // Every item takes at least one byte, so no more items can arrive than bytes are left.
    out.reserve(reserve_items(std::min<std::uint64_t>(*n, r.remaining()), sizeof(T)));
    if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, std::int8_t>) {
      // Bytes arrive one by one: a short byte list needs one more byte.
      auto got = r.take_at_most(*n);
      out.insert(out.end(), reinterpret_cast<const T*>(got.data()),
                 reinterpret_cast<const T*>(got.data() + got.size()));
      if (got.size() < *n) {
        out.clear();
        return std::unexpected(DecodeError::ended_early(1));
      }
    } else {
      for (std::uint64_t i = 0; i < *n; ++i) {
        T item{};
        if (auto s = Codec<T>::decode(r, item); !s) {
          out.clear();
          return s;
        }
        out.push_back(std::move(item));
      }
    }
    return {};
  }
};

template <typename T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& v) {
    w.byte(v ? 1 : 0);
    if (v) Codec<T>::encode(w, *v);
  }
  static DecodeStatus decode(Reader& r, std::optional<T>& out) {
    std::uint8_t tag = 0;
    if (auto s = r.read(&tag, 1); !s) return s;
    if (tag == 0) {
      out.reset();
      return {};
    }
    if (tag != 1) return std::unexpected(DecodeError::invalid_option_tag(tag));
    T value{};
    if (auto s = Codec<T>::decode(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
};

template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void encode(Writer& w, const std::array<T, N>& v) {
    for (const auto& item : v) Codec<T>::encode(w, item);
  }
  static DecodeStatus decode(Reader& r, std::array<T, N>& out) {
    for (auto& item : out)
      if (auto s = Codec<T>::decode(r, item); !s) return s;
    return {};
  }
};

template <typename... Ts>
struct Codec<std::tuple<Ts...>> {
  static void encode(Writer& w, const std::tuple<Ts...>& v) {
    std::apply([&](const auto&... items) { (Codec<std::remove_cvref_t<decltype(items)>>::encode(w, items), ...); }, v);
  }
  static DecodeStatus decode(Reader& r, std::tuple<Ts...>& out) {
    DecodeStatus status;
    std::apply(
        [&](auto&... items) {
          (void)((status = Codec<std::remove_cvref_t<decltype(items)>>::decode(r, items)) && ...);
        },
        out);
    return status;
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& v) {
    Codec<A>::encode(w, v.first);
    Codec<B>::encode(w, v.second);
  }
  static DecodeStatus decode(Reader& r, std::pair<A, B>& out) {
    if (auto s = Codec<A>::decode(r, out.first); !s) return s;
    return Codec<B>::decode(r, out.second);
  }
};

template <typename T>
struct Codec<std::unique_ptr<T>> {
  static void encode(Writer& w, const std::unique_ptr<T>& v) {
    if (!v) panic("encoding an empty box");
    Codec<T>::encode(w, *v);
  }
  static DecodeStatus decode(Reader& r, std::unique_ptr<T>& out) {
    auto value = std::make_unique<T>();
    if (auto s = Codec<T>::decode(r, *value); !s) return s;
    out = std::move(value);
    return {};
  }
};

template <typename... Alts>
struct Codec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  static constexpr std::uint32_t kCount = sizeof...(Alts);

  static void encode(Writer& w, const V& v) {
    if (v.valueless_by_exception()) panic("encoding a valueless variant");
    write_index(w, static_cast<std::uint32_t>(v.index()));
    std::visit([&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::encode(w, alt); }, v);
  }
  static DecodeStatus decode(Reader& r, V& out) {
    auto i = read_index(r, kCount);
    if (!i) return std::unexpected(i.error());
    if (auto s = r.enter(); !s) return s;
    auto s = decode_alt(r, out, *i, std::make_index_sequence<kCount>{});
    r.leave();
    return s;
  }

private:
  template <std::size_t I>
  static DecodeStatus decode_one(Reader& r, V& out) {
    using T = std::variant_alternative_t<I, V>;
    T value{};
    if (auto s = Codec<T>::decode(r, value); !s) return s;
    out.template emplace<I>(std::move(value));
    return {};
  }
  template <std::size_t... Is>
  static DecodeStatus decode_alt(Reader& r, V& out, std::uint32_t i, std::index_sequence<Is...>) {
    using Fn = DecodeStatus (*)(Reader&, V&);
    static constexpr Fn table[] = {&decode_one<Is>...};
    return table[i](r, out);
  }
};

/// Types without members (unit variants, std::monostate) take no bytes.
template <typename T>
  requires(std::is_empty_v<T> && std::is_default_constructible_v<T> && std::is_class_v<T>)
struct Codec<T> {
  static void encode(Writer&, const T&) {}
  static DecodeStatus decode(Reader&, T&) { return {}; }
};

// ---- records -------------------------------------------------------------------------------

// The field list of a record (Fields<T>, declared above): specialised by KYR_CODEC_RECORD with
// `members`, a tuple of member pointers in declared order.

template <Record T>
  requires(!std::is_empty_v<T>)
struct Codec<T> {
  static void encode(Writer& w, const T& v) {
    std::apply([&](auto... mp) { (encode_member(w, v.*mp), ...); }, Fields<T>::members);
  }
  static DecodeStatus decode(Reader& r, T& out) {
    if (auto s = r.enter(); !s) return s;
    DecodeStatus status;
    std::apply(
        [&](auto... mp) {
          (void)((status = Codec<std::remove_cvref_t<decltype(out.*mp)>>::decode(r, out.*mp)) && ...);
        },
        Fields<T>::members);
    r.leave();
    return status;
  }

private:
  template <typename M>
  static void encode_member(Writer& w, const M& m) {
    Codec<M>::encode(w, m);
  }
};

// ---- enumerations --------------------------------------------------------------------------

/// Enumeration info: specialised by KYR_CODEC_ENUM (members 0..count-1 in declared order) or
/// KYR_CODEC_ENUM_TABLE (an explicit table: position -> member).
template <typename E>
struct EnumInfo;

template <typename E>
concept CountedEnum = std::is_enum_v<E> && requires { EnumInfo<E>::count; };
template <typename E>
concept TabledEnum = std::is_enum_v<E> && requires { EnumInfo<E>::table; };

template <CountedEnum E>
struct Codec<E> {
  static void encode(Writer& w, const E& v) {
    auto i = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(v));
    if (i >= EnumInfo<E>::count) panic("encoding an enumeration value outside its members");
    write_index(w, static_cast<std::uint32_t>(i));
  }
  static DecodeStatus decode(Reader& r, E& out) {
    auto i = read_index(r, EnumInfo<E>::count);
    if (!i) return std::unexpected(i.error());
    out = static_cast<E>(*i);
    return {};
  }
};

template <TabledEnum E>
struct Codec<E> {
  static constexpr auto& table = EnumInfo<E>::table;
  static void encode(Writer& w, const E& v) {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i] == v) return write_index(w, static_cast<std::uint32_t>(i));
    panic("encoding an enumeration value outside its members");
  }
  static DecodeStatus decode(Reader& r, E& out) {
    auto i = read_index(r, static_cast<std::uint32_t>(table.size()));
    if (!i) return std::unexpected(i.error());
    out = table[*i];
    return {};
  }
};

} // namespace kyr_helper::codec

// KYR_CODEC_RECORD(Type, field, field, ...): the encoded field list of Type, in declared order.
// Use at global namespace scope.
#define KYR_CODEC_MEMBER_(f) std::make_tuple(&Self::f),
#define KYR_CODEC_RECORD(Type, ...)                                                                \
  template <>                                                                                      \
  struct kyr_helper::codec::Fields<Type> {                                                         \
    using Self = Type;                                                                             \
    static constexpr auto members =                                                                \
        std::tuple_cat(KYR_DBG_FOR_EACH_(KYR_CODEC_MEMBER_, __VA_ARGS__) std::tuple<>{});          \
  }

// KYR_CODEC_ENUM(Type, count): members 0..count-1 encode as their own value. Global scope.
#define KYR_CODEC_ENUM(Type, Count)                                                                \
  template <>                                                                                      \
  struct kyr_helper::codec::EnumInfo<Type> {                                                       \
    static constexpr std::uint32_t count = (Count);                                                \
  }

// KYR_CODEC_ENUM_TABLE(Type, member, member, ...): member at position i encodes as i. Global scope.
#define KYR_CODEC_ENUM_TABLE(Type, ...)                                                            \
  template <>                                                                                      \
  struct kyr_helper::codec::EnumInfo<Type> {                                                       \
    static constexpr std::array table{__VA_ARGS__};                                                \
  }
