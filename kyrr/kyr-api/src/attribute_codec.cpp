/*
 * Encodes timestamps as 64-bit milliseconds and SEG-Y attribute keys as a tag index, followed by a
 * 16-bit number for ExtraTextHeader.
 */
#include "kyr3_api/attribute_codec.hpp"

namespace kyr_helper::codec {

void Codec<DateTime>::encode(Writer& w, const DateTime& t) {
  Codec<std::int64_t>::encode(w, t.millis());
}

DecodeStatus Codec<DateTime>::decode(Reader& r, DateTime& out) {
  std::int64_t millis = 0;
  if (auto s = Codec<std::int64_t>::decode(r, millis); !s) return s;
  auto t = DateTime::from_millis(millis);
  // Not every 64-bit number is a valid time; a refused one is reported with its value and `out`
  // keeps its old content.
  if (!t) return std::unexpected(DecodeError::invalid_timestamp(millis));
  out = *t;
  return {};
}

void Codec<kyr_geometry::SegyAttributeKey>::encode(Writer& w,
                                                   const kyr_geometry::SegyAttributeKey& k) {
  using Tag = kyr_geometry::SegyAttributeKey::Tag;
  write_index(w, static_cast<std::uint32_t>(k.tag));
  if (k.tag == Tag::ExtraTextHeader) Codec<std::uint16_t>::encode(w, k.number);
}

DecodeStatus Codec<kyr_geometry::SegyAttributeKey>::decode(Reader& r,
                                                           kyr_geometry::SegyAttributeKey& out) {
  using Tag = kyr_geometry::SegyAttributeKey::Tag;
  auto i = read_index(r, kCount);
  if (!i) return std::unexpected(i.error());
  out.tag = static_cast<Tag>(*i);
  // Clears what a reused `out` may still hold, as the other tags carry no number.
  out.number = 0;
  if (out.tag == Tag::ExtraTextHeader) return Codec<std::uint16_t>::decode(r, out.number);
  return {};
}

} // namespace kyr_helper::codec
