/*
 * Turns raw SEG-Y bytes into text and float samples. Text blocks are judged ASCII or EBCDIC as a
 * whole, translated through the table where needed and then made valid UTF-8. For numbers,
 * select_decoder picks one function for a format and byte order, and the caller runs it over as
 * many samples as it has; decode_datum does so for a single value. Nothing is kept between calls,
 * and the block decoders do no length checks of their own.
 */
#include "pemo_segy_in/samples.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pemo_segy_in {

const std::array<std::uint8_t, 256> kEbcdicToLatin1 = {
    0x00, 0x01, 0x02, 0x03, 0x85, 0x09, 0x86, 0x7F, 0x87, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x8F, 0x0A, 0x08, 0x97, 0x18, 0x19, 0x9C, 0x9D, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x92, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0x5B, 0xDE, 0xAE,
    0xAC, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0xDD, 0xA8, 0xAF, 0x5D, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

// Valid input comes back unchanged. For 41 E2 82 41 the second byte starts a three-byte sequence
// that breaks off at the last 41, giving A, one U+FFFD and A.
std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (rejects overlongs and surrogates).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence; each is replaced on its
    // own.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A maximal valid prefix of a sequence is replaced by one U+FFFD.
    std::size_t k = 1;
    for (; k < len && i + k < b.size(); ++k) {
      const std::uint8_t d = b[i + k];
      const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) break;
    }
    if (k == len) out.append(reinterpret_cast<const char*>(&b[i]), len);
    else out += kReplacement;
    // The byte that broke a sequence is not skipped but examined next as a possible start. k is at
    // least 1, so the loop advances.
    i += k;
  }
  return out;
}

// One byte outside 0x20 to 0x7E sends the whole block through the table, the other bytes included.
// An empty block gives an empty string.
std::string decode_text_block(std::span<const std::uint8_t> block) {
  bool ascii = true;
  for (auto c : block)
    if (c < 0x20 || c > 0x7E) {
      ascii = false;
      break;
    }
  std::vector<std::uint8_t> bytes(block.begin(), block.end());
  if (!ascii)
    for (auto& c : bytes) c = kEbcdicToLatin1[c];
  // The cut at the first zero comes after the translation, so it tests the translated values.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) {
      bytes.resize(i);
      break;
    }
  return utf8_lossy(bytes);
}

// Works on the bits of a base-16 word. For 0x42640000, e16 is 66 and the fraction 0x640000 has one
// leading zero bit, so z = 1 and e = 263; the result has biased exponent 133 and stands for 100.
float ibm_to_float(std::uint32_t w) {
  const std::uint32_t sign = w & 0x80000000u;
  const std::uint32_t e16 = (w >> 24) & 0x7F;
  std::uint32_t f = w & 0x00FFFFFFu;
  // A zero fraction has no leading one to shift into place, so it leaves here; the sign is kept,
  // which makes -0 possible.
  if (f == 0) return std::bit_cast<float>(sign);
  const int z = std::countl_zero(f) - 8; // leading zeros within 24 bits
  f <<= z;
  const int e = 4 * static_cast<int>(e16) - z;
  // e - 130 is the biased float exponent. From e = 385 on it would be 255 or more, the pattern for
  // infinity, while 384 still gives the largest normal exponent, 254.
  if (e > 384) return std::bit_cast<float>(sign | 0x7F800000u);
  if (e > 130)
    return std::bit_cast<float>(sign | (static_cast<std::uint32_t>(e - 130) << 23) | (f & 0x7FFFFFu));
  // Here the 24-bit fraction would be shifted by 33 or more, far below half of the smallest
  // subnormal, so only the sign is left.
  if (e <= 98) return std::bit_cast<float>(sign);
  // Subnormal: f / 2^(131 - e), rounded to nearest, ties to even.
  const int shift = 131 - e; // 1..32
  std::uint64_t q = std::uint64_t{f} >> shift;
  const std::uint64_t rem = std::uint64_t{f} & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // With a shift of 1, 0x800001 is a tie and stays at the even 0x400000, while 0x800003 goes from
  // 0x400001 up to 0x400002.
  if (rem > half || (rem == half && (q & 1))) ++q;
  // q == 2^23 carries into the smallest normal number, which the bit pattern expresses as is.
  return std::bit_cast<float>(sign | static_cast<std::uint32_t>(q));
}

namespace {

template <typename T, bool LE>
T load(const std::uint8_t* p) {
  T v;
  // p need not be aligned for T; copying avoids a misaligned read.
  std::memcpy(&v, p, sizeof(T));
  if constexpr (sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    U u = std::bit_cast<U>(v);
    if constexpr (LE != (std::endian::native == std::endian::little)) u = std::byteswap(u);
    v = std::bit_cast<T>(u);
  }
  return v;
}

// Values that need more than 24 significant bits are rounded to float: 16777217 becomes 16777216.
template <typename T, bool LE>
void decode_block(const std::uint8_t* bytes, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(load<T, LE>(bytes + i * sizeof(T)));
}

// A run of IBM words without branches: the fraction times its power of two is exact as a double
// (24 bits, exponent within the double range), and the conversion to float rounds it to nearest,
// ties to even, as `ibm_to_float` does; too large a value is infinite. The words are in the file's
// byte order, as every other sample format: a little-endian file holds them byte-swapped, as
// segyio writes and reads them.
template <bool LE>
void decode_ibm(const std::uint8_t* bytes, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = load<std::uint32_t, LE>(bytes + 4 * i);
    const std::uint32_t sign = w & 0x80000000u;
    // Held in 64 bits because the exponent is shifted up by 52 below. For 0x41100000, e16 = 65
    // gives a scale of 2^-20, and the fraction 2^20 times that is 1.
    const std::uint64_t e16 = (w >> 24) & 0x7F;
    // 0.f x 16^(e16 - 64) = f x 2^(4 e16 - 280); the biased exponent 4 e16 + 743 lies in 743..1251.
    const double scale = std::bit_cast<double>((4 * e16 + 743) << 52);
    const double d = static_cast<double>(static_cast<std::int32_t>(w & 0x00FFFFFFu)) * scale;
    const float r = d < 0x1p128 ? static_cast<float>(d) : std::numeric_limits<float>::infinity();
    out[i] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) | sign);
  }
}

// Byte order is a template argument, so the loops hold no test for it that depends on the data. A
// null result means that no decoder exists, which select_decoder turns into an error.
template <bool LE>
BlockDecoder decoder_for(SampleFormatCode f) {
  switch (f) {
  case SampleFormatCode::IbmFloat32: return decode_ibm<LE>;
  case SampleFormatCode::Int32: return decode_block<std::int32_t, LE>;
  case SampleFormatCode::Int16: return decode_block<std::int16_t, LE>;
  case SampleFormatCode::Float32: return decode_block<float, LE>;
  case SampleFormatCode::Float64: return decode_block<double, LE>;
  case SampleFormatCode::Int8: return decode_block<std::int8_t, LE>;
  case SampleFormatCode::Int64: return decode_block<std::int64_t, LE>;
  case SampleFormatCode::UInt32: return decode_block<std::uint32_t, LE>;
  case SampleFormatCode::UInt16: return decode_block<std::uint16_t, LE>;
  case SampleFormatCode::UInt64: return decode_block<std::uint64_t, LE>;
  case SampleFormatCode::UInt8: return decode_block<std::uint8_t, LE>;
  default: return nullptr;
  }
}

} // namespace

Result<BlockDecoder> select_decoder(SampleFormatCode format, bool little_endian) {
  if (format == SampleFormatCode::FixPoint32) return segy_fail(segy_error::BitConversionError{"FixPoint32 are obsolete."});
  if (format == SampleFormatCode::Int24 || format == SampleFormatCode::UInt24)
    return segy_fail(segy_error::BitConversionError{"Parsing of 24-bit integers is not implemented."});
  BlockDecoder d = little_endian ? decoder_for<true>(format) : decoder_for<false>(format);
  if (!d) return segy_fail(segy_error::ParseEnum{"SampleFormatCode", static_cast<std::uint16_t>(format)});
  return d;
}

Result<float> decode_datum(SampleFormatCode format, bool little_endian, std::span<const std::uint8_t> bytes) {
  KYR_TRY(auto d, select_decoder(format, little_endian));
  // The decoder reads a full sample whatever the span holds, so the length must match first. An
  // unsupported format is reported before a wrong length.
  if (bytes.size() != datum_size(format)) return segy_fail(segy_error::TryFromSlice{"could not convert slice to array"});
  float v = 0;
  d(bytes.data(), 1, &v);
  return v;
}

} // namespace pemo_segy_in
