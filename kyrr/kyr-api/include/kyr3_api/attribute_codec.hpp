#pragma once
// The exchanged form of the geometry model's attribute keys and values and of date-times.
//
//  - DateTime: signed 64-bit milliseconds since 1970-01-01T00:00:00 UTC; sub-millisecond parts
//    are dropped when writing; a count outside the representable dates fails to decode.
//  - ObjectAttributeValue: u32 index (0 NotSet, 1 Integer, 2 Float, 3 String, 4 Bool, 5 Color,
//    6 TimeStamp), then the payload.
//  - ObjectAttributeKey: u32 index (0..6 reserved keys without payload, 7 Segy followed by the
//    SEG-Y key, 8 Custom followed by a text); the SEG-Y key is its own u32 index (0..6), and
//    ExtraTextHeader is followed by a u16.

#include "kyr3_api/records.hpp"
#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/time.hpp"

template <>
struct kyr_helper::codec::Codec<kyr_helper::DateTime> {
  static void encode(Writer& w, const kyr_helper::DateTime& t);
  static DecodeStatus decode(Reader& r, kyr_helper::DateTime& out);
};

template <>
struct kyr_helper::codec::Codec<kyr_geometry::SegyAttributeKey> {
  static constexpr std::uint32_t kCount = 7;
  static void encode(Writer& w, const kyr_geometry::SegyAttributeKey& k);
  static DecodeStatus decode(Reader& r, kyr_geometry::SegyAttributeKey& out);
};

KYR_CODEC_RECORD(kyr_geometry::attribute_key::Segy, key);
KYR_CODEC_RECORD(kyr_geometry::attribute_key::Custom, text);
KYR_CODEC_RECORD(kyr_geometry::ObjectAttributeKey, value);
KYR_CODEC_RECORD(kyr_geometry::ObjectAttributeValue, value);
