#pragma once
// Records whose encoding or decoding the exported interface calls by its own name
// (`encode_commit`, `decode_feature_attribute_in` ...). Their codec goes through that function,
// so a record encoded alone, in a list or inside another record takes the same path; the named
// function itself reads or writes the one field list of the record (KYR_CODEC_RECORD).

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// Writes the fields of a record in their declared order.
template <typename T>
void encode_record_fields(kyr_helper::codec::Writer& w, const T& value) {
  std::apply([&](auto... mp) { (kyr_helper::codec::encode(w, value.*mp), ...); },
             kyr_helper::codec::Fields<T>::members);
}

/// Reads the fields of a record in their declared order, one nesting level deeper.
template <typename T>
kyr_helper::codec::DecodeStatus decode_record_fields_into(kyr_helper::codec::Reader& r, T& out) {
  if (auto s = r.enter(); !s) return s;
  kyr_helper::codec::DecodeStatus status;
  std::apply([&](auto... mp) { (void)((status = kyr_helper::codec::decode_into(r, out.*mp)) && ...); },
             kyr_helper::codec::Fields<T>::members);
  r.leave();
  return status;
}
template <typename T>
kyr_helper::codec::Decoded<T> decode_record_fields(kyr_helper::codec::Reader& r) {
  T out{};
  if (auto s = decode_record_fields_into(r, out); !s) return std::unexpected(s.error());
  return out;
}

/// Writes a variant: the u32 index of its alternative, then the alternative.
template <typename V>
void encode_variant_value(kyr_helper::codec::Writer& w, const V& value) {
  if (value.valueless_by_exception()) kyr_helper::panic("encoding a valueless variant");
  kyr_helper::codec::write_index(w, static_cast<std::uint32_t>(value.index()));
  std::visit([&](const auto& alt) { kyr_helper::codec::encode(w, alt); }, value);
}

namespace detail {
template <typename V, std::size_t I>
kyr_helper::codec::DecodeStatus decode_variant_alternative(kyr_helper::codec::Reader& r, V& out) {
  std::variant_alternative_t<I, V> alt{};
  if (auto s = kyr_helper::codec::decode_into(r, alt); !s) return s;
  out.template emplace<I>(std::move(alt));
  return {};
}
template <typename V, std::size_t... Is>
constexpr auto variant_decoders(std::index_sequence<Is...>) {
  using Fn = kyr_helper::codec::DecodeStatus (*)(kyr_helper::codec::Reader&, V&);
  return std::array<Fn, sizeof...(Is)>{&decode_variant_alternative<V, Is>...};
}
} // namespace detail

/// Reads a variant: the u32 index of its alternative (below their count), then the alternative,
/// one nesting level deeper.
template <typename V>
kyr_helper::codec::Decoded<V> decode_variant_value(kyr_helper::codec::Reader& r) {
  static constexpr auto decoders = detail::variant_decoders<V>(std::make_index_sequence<std::variant_size_v<V>>{});
  auto index = kyr_helper::codec::read_index(r, static_cast<std::uint32_t>(decoders.size()));
  if (!index) return std::unexpected(index.error());
  if (auto s = r.enter(); !s) return std::unexpected(s.error());
  V out;
  auto status = decoders[*index](r, out);
  r.leave();
  if (!status) return std::unexpected(status.error());
  return out;
}

/// Moves a decoded value into `out`, or hands on its failure.
template <typename T>
kyr_helper::codec::DecodeStatus take_decoded(kyr_helper::codec::Decoded<T>&& value, T& out) {
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

} // namespace kyr3_api

// KYR3_NAMED_ENCODER(Type, encoder): Type is written by `encoder(writer, value)` and read field
// by field. Global scope, after the record's KYR_CODEC_RECORD and the encoder's declaration.
#define KYR3_NAMED_ENCODER(Type, encoder)                                                          \
  template <>                                                                                      \
  struct kyr_helper::codec::Codec<Type> {                                                          \
    static void encode(Writer& w, const Type& v) { encoder(w, v); }                                \
    static DecodeStatus decode(Reader& r, Type& out) { return kyr3_api::decode_record_fields_into(r, out); } \
  }

// KYR3_NAMED_DECODER(Type, decoder): Type is read by `decoder(reader)` and written field by
// field. Global scope, after the record's KYR_CODEC_RECORD and the decoder's declaration.
#define KYR3_NAMED_DECODER(Type, decoder)                                                          \
  template <>                                                                                      \
  struct kyr_helper::codec::Codec<Type> {                                                          \
    static void encode(Writer& w, const Type& v) { kyr3_api::encode_record_fields(w, v); }         \
    static DecodeStatus decode(Reader& r, Type& out) { return kyr3_api::take_decoded(decoder(r), out); } \
  }

// KYR3_NAMED_VARIANT_DECODER(Type, decoder): the variant Type is written as every variant is
// and read by `decoder(reader)`. Global scope, after the decoder's declaration.
#define KYR3_NAMED_VARIANT_DECODER(Type, decoder)                                                  \
  template <>                                                                                      \
  struct kyr_helper::codec::Codec<Type> {                                                          \
    static void encode(Writer& w, const Type& v) { kyr3_api::encode_variant_value(w, v); }         \
    static DecodeStatus decode(Reader& r, Type& out) { return kyr3_api::take_decoded(decoder(r), out); } \
  }
