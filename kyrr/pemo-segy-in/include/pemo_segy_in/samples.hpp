#pragma once
// Byte-level decoding: textual headers (ASCII or EBCDIC), IBM floating point, and the sample
// decoders that turn the bytes of one datum into a 32-bit float.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pemo_segy_in/codes.hpp"

namespace pemo_segy_in {

/// EBCDIC (code page 037 towards ISO 8859-1, with a few control bytes moved) to ISO 8859-1; a
/// permutation of the 256 byte values.
extern const std::array<std::uint8_t, 256> kEbcdicToLatin1;

/// A textual header block: kept as it is when every byte is printable ASCII, else translated
/// from EBCDIC in full; cut at the first zero byte; decoded as UTF-8 with U+FFFD for each invalid
/// sequence.
std::string decode_text_block(std::span<const std::uint8_t> block);

/// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

/// An IBM single-precision word (already in the machine's byte order) as the nearest IEEE float.
float ibm_to_float(std::uint32_t word);

/// Decodes `count` data of a format from contiguous bytes into floats.
using BlockDecoder = void (*)(const std::uint8_t* bytes, std::size_t count, float* out);

/// The decoder of a format and byte order; BitConversionError for FixPoint32 ("FixPoint32 are
/// obsolete."), Int24 and UInt24 ("Parsing of 24-bit integers is not implemented.").
Result<BlockDecoder> select_decoder(SampleFormatCode format, bool little_endian);

/// One datum from exactly its bytes; TryFromSlice for a run of another length.
Result<float> decode_datum(SampleFormatCode format, bool little_endian,
                           std::span<const std::uint8_t> bytes);

} // namespace pemo_segy_in
