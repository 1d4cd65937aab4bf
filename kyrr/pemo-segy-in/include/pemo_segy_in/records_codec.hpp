#pragma once
// The header records in the binary record codec of the exported interface: their fields in
// declared order, integers in their own width, byte arrays as their bytes, the flag as one byte,
// and every code enumeration as the u32 position of its value (for the named enumerations their
// place in the declaration; for the unnamed codes held as numbers, the number counted from the
// lowest code: a capped code from 0, a windowed code from -1).

#include <cstdint>

#include "kyr_helper/codec.hpp"
#include "pemo_segy_in/records.hpp"

namespace pemo_segy_in::codec_detail {

namespace kc = kyr_helper::codec;

/// How one field kind of the header lists travels.
template <typename Kind>
struct FieldCodec {
  using T = typename Kind::type;
  static void encode(kc::Writer& w, const T& v) { kc::encode(w, v); }
  static kc::DecodeStatus decode(kc::Reader& r, T& v) { return kc::decode_into(r, v); }
};

/// Codes held as numbers: position = value - lowest code.
template <int Lowest, int Count>
struct NumberCodeCodec {
  static void encode(kc::Writer& w, const std::int16_t& v) {
    kc::write_index(w, static_cast<std::uint32_t>(static_cast<int>(v) - Lowest));
  }
  static kc::DecodeStatus decode(kc::Reader& r, std::int16_t& v) {
    auto i = kc::read_index(r, static_cast<std::uint32_t>(Count));
    if (!i) return std::unexpected(i.error());
    v = static_cast<std::int16_t>(static_cast<int>(*i) + Lowest);
    return {};
  }
};
template <int N>
struct FieldCodec<field::Capped<N>> : NumberCodeCodec<0, N + 1> {};
template <int K>
struct FieldCodec<field::Window<K>> : NumberCodeCodec<-1, K + 3> {};

template <typename E>
struct FieldCodec<field::Named<E>> {
  static void encode(kc::Writer& w, const E& v) { kc::write_index(w, code_position(v)); }
  static kc::DecodeStatus decode(kc::Reader& r, E& v) {
    auto i = kc::read_index(r, static_cast<std::uint32_t>(CodeTraits<E>::kNames.size()));
    if (!i) return std::unexpected(i.error());
    v = static_cast<E>(static_cast<int>(*i) + CodeTraits<E>::kMin);
    return {};
  }
};

template <>
struct FieldCodec<field::Format> {
  static void encode(kc::Writer& w, const SampleFormatCode& v) { kc::write_index(w, code_position(v)); }
  static kc::DecodeStatus decode(kc::Reader& r, SampleFormatCode& v) {
    auto i = kc::read_index(r, static_cast<std::uint32_t>(kSampleFormats.size()));
    if (!i) return std::unexpected(i.error());
    v = kSampleFormats[*i];
    return {};
  }
};

#define PEMO_SEGY_ENCODE_FIELD_(K, name, off) FieldCodec<K>::encode(w, v.name);
#define PEMO_SEGY_DECODE_FIELD_(K, name, off)                                                      \
  if (auto s = FieldCodec<K>::decode(r, v.name); !s) return s;

inline void encode_header(kc::Writer& w, const TraceHeader& v) { PEMO_SEGY_TRACE_HEADER_FIELDS(PEMO_SEGY_ENCODE_FIELD_) }
inline kc::DecodeStatus decode_header(kc::Reader& r, TraceHeader& v) {
  PEMO_SEGY_TRACE_HEADER_FIELDS(PEMO_SEGY_DECODE_FIELD_)
  return {};
}
inline void encode_header(kc::Writer& w, const BinHeader& v) { PEMO_SEGY_BIN_HEADER_FIELDS(PEMO_SEGY_ENCODE_FIELD_) }
inline kc::DecodeStatus decode_header(kc::Reader& r, BinHeader& v) {
  PEMO_SEGY_BIN_HEADER_FIELDS(PEMO_SEGY_DECODE_FIELD_)
  return {};
}

#undef PEMO_SEGY_ENCODE_FIELD_
#undef PEMO_SEGY_DECODE_FIELD_

} // namespace pemo_segy_in::codec_detail

template <>
struct kyr_helper::codec::Codec<pemo_segy_in::TraceHeader> {
  static void encode(Writer& w, const pemo_segy_in::TraceHeader& v) { pemo_segy_in::codec_detail::encode_header(w, v); }
  static DecodeStatus decode(Reader& r, pemo_segy_in::TraceHeader& v) {
    return pemo_segy_in::codec_detail::decode_header(r, v);
  }
};

template <>
struct kyr_helper::codec::Codec<pemo_segy_in::BinHeader> {
  static void encode(Writer& w, const pemo_segy_in::BinHeader& v) { pemo_segy_in::codec_detail::encode_header(w, v); }
  static DecodeStatus decode(Reader& r, pemo_segy_in::BinHeader& v) {
    return pemo_segy_in::codec_detail::decode_header(r, v);
  }
};

KYR_CODEC_RECORD(pemo_segy_in::TapeLabel, storage_unit_seq_no, segy_revision_no, storage_unit_structure,
                 binding_number, max_block_size, producing_organisation_code, creation_date, serial_number,
                 external_label, recording_entity, extra);
