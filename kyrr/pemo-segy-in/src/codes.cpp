/*
 * Checks raw header codes, gives their names and datum widths, and carries codes through a byte
 * stream as four-byte positions, lowest byte first. Encoders append to the caller's vector through
 * put_u32. Decoders take from the front of the caller's span through take_index, so fields must be
 * decoded in the order they were encoded.
 */
#include "pemo_segy_in/codes.hpp"

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"

namespace pemo_segy_in {

std::string_view code_name(SampleFormatCode f) { return kyr_helper::segy_sample_format_name(f); }

std::uint32_t code_position(SampleFormatCode f) {
  for (std::size_t i = 0; i < kSampleFormats.size(); ++i)
    if (kSampleFormats[i] == f) return static_cast<std::uint32_t>(i);
  return 0;
}

std::size_t datum_size(SampleFormatCode f) {
  switch (f) {
  case SampleFormatCode::Int16:
  case SampleFormatCode::UInt16: return 2;
  case SampleFormatCode::Float64:
  case SampleFormatCode::Int64:
  case SampleFormatCode::UInt64: return 8;
  case SampleFormatCode::Int24:
  case SampleFormatCode::UInt24: return 3;
  case SampleFormatCode::Int8:
  case SampleFormatCode::UInt8: return 1;
  // The remaining formats count as four bytes wide; a new format of another width needs its own
  // case, as the default hides its absence.
  default: return 4;
  }
}

Result<SampleFormatCode> sample_format_from_bits(std::uint16_t bits) {
  const auto f = static_cast<SampleFormatCode>(bits);
  // The cast accepts any number, so an empty name is what marks an unknown code.
  if (kyr_helper::segy_sample_format_name(f).empty())
    return segy_fail(segy_error::ParseEnum{"SampleFormatCode", bits});
  return f;
}

Result<FixedLengthTraces> fixed_length_from_bits(std::uint16_t bits) {
  if (bits > 1) return segy_fail(segy_error::ParseEnum{"FixedLengthTraces", bits});
  return static_cast<FixedLengthTraces>(bits);
}

namespace {
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Moves `in` forward only on success; a failed call leaves it where it was. With one byte left,
// the error reports 3 missing.
Result<std::uint32_t> take_index(std::span<const std::uint8_t>& in, std::uint32_t count) {
  if (in.size() < 4) return kyr_helper::fail(kyr_helper::codec::DecodeError::ended_early(4 - in.size()));
  const std::uint32_t v = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                          std::uint32_t{in[3]} << 24;
  if (v >= count)
    return kyr_helper::fail_message(
        fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", v, count));
  in = in.subspan(4);
  return v;
}
} // namespace

void encode_sample_format_code(SampleFormatCode f, std::vector<std::uint8_t>& out) {
  put_u32(out, code_position(f));
}
void encode_fixed_length_trace_flag(FixedLengthTraces f, std::vector<std::uint8_t>& out) {
  // Declared as (Yes, No): the position is the flag value with its lowest bit inverted.
  put_u32(out, f == FixedLengthTraces::Yes ? 0u : 1u);
}
void encode_vibratory_polarity_code(VibratoryPolarityCode v, std::vector<std::uint8_t>& out) {
  put_u32(out, code_position(v));
}
void encode_source_measurement_unit(std::int16_t unit, std::vector<std::uint8_t>& out) {
  // The lowest unit is -1, which becomes position 0; unit 2 becomes 3. The sum is done in int, so
  // 32767 does not overflow.
  put_u32(out, static_cast<std::uint32_t>(unit + 1));
}

Result<SampleFormatCode> decode_sample_format_code(std::span<const std::uint8_t>& in) {
  KYR_TRY(auto i, take_index(in, kSampleFormats.size()));
  return kSampleFormats[i];
}
Result<TraceIdCode> decode_trace_identification_code(std::span<const std::uint8_t>& in) {
  KYR_TRY(auto i, take_index(in, CodeTraits<TraceIdCode>::kNames.size()));
  // Positions start at code -1: position 0 gives -1, position 2 gives 1.
  return static_cast<TraceIdCode>(static_cast<int>(i) - 1);
}

} // namespace pemo_segy_in
