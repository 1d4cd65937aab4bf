#pragma once
// The code enumerations of SEG-Y headers and how a 16-bit code read from a file becomes one.
//
// Three conversion rules:
//  - refused: a code outside the set fails with ParseEnum (SampleFormatCode, FixedLengthTraces);
//  - capped at N: the bits as an unsigned number; N and above become N (`Invalid`);
//  - window -1..K: the bits as a signed number; -1..K stay, everything else becomes K+1.
// Every enumeration also has a position (its place in declaration order), which is how it travels
// in the exported records.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace pemo_segy_in {

using kyr_helper::Result;
using kyr_helper::Status;
using SegyError = kyr_helper::SegyReadError;
namespace segy_error = kyr_helper::segy_error;

/// Fails with the SEG-Y error `e`.
template <typename E>
std::unexpected<kyr_helper::ErrorReport> segy_fail(E e) {
  return kyr_helper::fail(SegyError(std::move(e)));
}

using SampleFormatCode = kyr_helper::SegySampleFormat;

enum class FixedLengthTraces : std::int16_t { No = 0, Yes = 1 };
enum class TraceSortingCode : std::int16_t {
  Other = -1, Unknown, AsRec, CDPEnsemble, SingleFoldContinuous, HorizontalStack, CommonSourcePoint,
  CommonReceiverPoint, CommonOffsetPoint, CommonMidPoint, CommonConversionPoint, Invalid,
};
enum class SweepType : std::int16_t { Unspecified, Linear, Parabolic, Exponential, Other, Invalid };
enum class TaperType : std::int16_t { Unspecified, Linear, Cosine2, Other, Invalid };
enum class CorrelatedTraces : std::int16_t { Unspecified, No, Yes, Invalid };
enum class BinaryGainRecovered : std::int16_t { Unspecified, Yes, No, Invalid };
enum class AmplitudeRecoveryMethod : std::int16_t {
  Unspecified, None, SphericalDivergence, Agc, Other, Invalid,
};
enum class MeasurementSystem : std::int16_t { Unspecified, Meters, Feet, Invalid };
enum class ImpulseSignalPolarity : std::int16_t {
  Unspecified, IncreasePressureMinus, IncreasePressurePlus, Invalid,
};
enum class VibratoryPolarityCode : std::int16_t {
  Unspecified, From338, From23, From68, From113, From158, From203, From248, From293, Invalid,
};
enum class TimeBasisCode : std::int16_t {
  Unspecified, Local, GreenwichGMT, Other, CoordinatedUTC, GlobalGPS, Invalid,
};
enum class TraceIdCode : std::int16_t {
  Other = -1, Unknown, TimeDomainSeismic, Dead, Dummy, TimeBreak, Uphole, Sweep, Timing, Waterbreak,
  NearFieldGunSig, FarFieldGunSig, SeismicPressureSensor, MulticomponentVertical,
  MulticomponentCrossLine, MulticomponentInLine, RotatedVertical, RotatedTransverse, RotatedRadial,
  VibratorReactionMass, VibratorBaseplate, VibratorEstimatedGroundForce, VibratorReference,
  TimeVelocityPairs, TimeDepthPairs, DepthVelocityPairs, DepthDomainSeismic, GravityPotential,
  EFVertical, EFCrossLine, EFInLine, RotatedEFVertical, RotatedEFTransverse, RotatedEFRadial,
  MFVertical, MFCrossLine, MFInLine, RotatedMFVertical, RotatedMFTransverse, RotatedMFRadial,
  RotatedSensorPitch, RotatedSensorRoll, RotatedSensorYaw, Invalid,
};

/// How the trace order value is taken when grid indices are derived from it.
enum class OrderTraceBy : std::uint8_t {
  Default = 1, TraceSequenceOnLine = 2, TraceSequenceInFile = 3, FieldRecordNo = 4, TraceNo = 5,
  TraceNoInEnsemble = 6,
};

/// The conversion rule and the names of a named enumeration (names in declaration order, the
/// first one having code `kMin`).
template <typename E>
struct CodeTraits;

#define PEMO_SEGY_CODE_TRAITS(E, MIN, RULE_WINDOW, ...)                                            \
  template <>                                                                                     \
  struct CodeTraits<E> {                                                                          \
    static constexpr int kMin = MIN;                                                              \
    static constexpr bool kWindow = RULE_WINDOW;                                                  \
    static constexpr auto kNames = std::to_array<std::string_view>({__VA_ARGS__});                \
    static constexpr std::string_view kTypeName = #E;                                             \
  };

PEMO_SEGY_CODE_TRAITS(FixedLengthTraces, 0, false, "No", "Yes")
PEMO_SEGY_CODE_TRAITS(TraceSortingCode, -1, true, "Other", "Unknown", "AsRec", "CDPEnsemble",
                      "SingleFoldContinuous", "HorizontalStack", "CommonSourcePoint",
                      "CommonReceiverPoint", "CommonOffsetPoint", "CommonMidPoint",
                      "CommonConversionPoint", "Invalid")
PEMO_SEGY_CODE_TRAITS(SweepType, 0, false, "Unspecified", "Linear", "Parabolic", "Exponential",
                      "Other", "Invalid")
PEMO_SEGY_CODE_TRAITS(TaperType, 0, false, "Unspecified", "Linear", "Cosine2", "Other", "Invalid")
PEMO_SEGY_CODE_TRAITS(CorrelatedTraces, 0, false, "Unspecified", "No", "Yes", "Invalid")
PEMO_SEGY_CODE_TRAITS(BinaryGainRecovered, 0, false, "Unspecified", "Yes", "No", "Invalid")
PEMO_SEGY_CODE_TRAITS(AmplitudeRecoveryMethod, 0, false, "Unspecified", "None",
                      "SphericalDivergence", "Agc", "Other", "Invalid")
PEMO_SEGY_CODE_TRAITS(MeasurementSystem, 0, false, "Unspecified", "Meters", "Feet", "Invalid")
PEMO_SEGY_CODE_TRAITS(ImpulseSignalPolarity, 0, false, "Unspecified", "IncreasePressureMinus",
                      "IncreasePressurePlus", "Invalid")
PEMO_SEGY_CODE_TRAITS(VibratoryPolarityCode, 0, false, "Unspecified", "From338", "From23",
                      "From68", "From113", "From158", "From203", "From248", "From293", "Invalid")
PEMO_SEGY_CODE_TRAITS(TimeBasisCode, 0, false, "Unspecified", "Local", "GreenwichGMT", "Other",
                      "CoordinatedUTC", "GlobalGPS", "Invalid")
PEMO_SEGY_CODE_TRAITS(TraceIdCode, -1, true, "Other", "Unknown", "TimeDomainSeismic", "Dead",
                      "Dummy", "TimeBreak", "Uphole", "Sweep", "Timing", "Waterbreak",
                      "NearFieldGunSig", "FarFieldGunSig", "SeismicPressureSensor",
                      "MulticomponentVertical", "MulticomponentCrossLine", "MulticomponentInLine",
                      "RotatedVertical", "RotatedTransverse", "RotatedRadial",
                      "VibratorReactionMass", "VibratorBaseplate", "VibratorEstimatedGroundForce",
                      "VibratorReference", "TimeVelocityPairs", "TimeDepthPairs",
                      "DepthVelocityPairs", "DepthDomainSeismic", "GravityPotential",
                      "EFVertical", "EFCrossLine", "EFInLine", "RotatedEFVertical",
                      "RotatedEFTransverse", "RotatedEFRadial", "MFVertical", "MFCrossLine",
                      "MFInLine", "RotatedMFVertical", "RotatedMFTransverse", "RotatedMFRadial",
                      "RotatedSensorPitch", "RotatedSensorRoll", "RotatedSensorYaw", "Invalid")
PEMO_SEGY_CODE_TRAITS(OrderTraceBy, 1, false, "Default", "TraceSequenceOnLine",
                      "TraceSequenceInFile", "FieldRecordNo", "TraceNo", "TraceNoInEnsemble")
#undef PEMO_SEGY_CODE_TRAITS

/// Capped at `cap`: the bits as unsigned, `cap` and above become `cap`.
constexpr std::int16_t capped_code(std::uint16_t bits, std::int16_t cap) {
  return bits >= static_cast<std::uint16_t>(cap) ? cap : static_cast<std::int16_t>(bits);
}
/// Window -1..k: the bits as signed; outside the window becomes k+1.
constexpr std::int16_t window_code(std::uint16_t bits, std::int16_t k) {
  const auto v = static_cast<std::int16_t>(bits);
  return (v < -1 || v > k) ? static_cast<std::int16_t>(k + 1) : v;
}

/// A named capped or windowed enumeration from its 16 bits; never fails.
template <typename E>
constexpr E code_from_bits(std::uint16_t bits) {
  using T = CodeTraits<E>;
  constexpr auto top = static_cast<std::int16_t>(T::kMin + static_cast<int>(T::kNames.size()) - 1);
  if constexpr (T::kWindow) return static_cast<E>(window_code(bits, static_cast<std::int16_t>(top - 1)));
  else return static_cast<E>(capped_code(bits, top));
}

/// The name of a value ("Invalid" and the like included).
template <typename E>
constexpr std::string_view code_name(E e) {
  using T = CodeTraits<E>;
  const int i = static_cast<int>(e) - T::kMin;
  return (i >= 0 && i < static_cast<int>(T::kNames.size())) ? T::kNames[static_cast<std::size_t>(i)]
                                                            : std::string_view{};
}
/// The place of a value in its enumeration's declaration.
template <typename E>
constexpr std::uint32_t code_position(E e) {
  return static_cast<std::uint32_t>(static_cast<int>(e) - CodeTraits<E>::kMin);
}
/// The value of a name; false for an unknown name.
template <typename E>
constexpr bool code_from_name(std::string_view name, E& out) {
  using T = CodeTraits<E>;
  for (std::size_t i = 0; i < T::kNames.size(); ++i)
    if (T::kNames[i] == name) {
      out = static_cast<E>(static_cast<int>(i) + T::kMin);
      return true;
    }
  return false;
}

std::string_view code_name(SampleFormatCode f);
/// Sample formats in declaration order (their positions).
inline constexpr std::array<SampleFormatCode, 14> kSampleFormats = {
    SampleFormatCode::IbmFloat32, SampleFormatCode::Int32,  SampleFormatCode::Int16,
    SampleFormatCode::FixPoint32, SampleFormatCode::Float32, SampleFormatCode::Float64,
    SampleFormatCode::Int24,      SampleFormatCode::Int8,   SampleFormatCode::Int64,
    SampleFormatCode::UInt32,     SampleFormatCode::UInt16, SampleFormatCode::UInt64,
    SampleFormatCode::UInt24,     SampleFormatCode::UInt8};
std::uint32_t code_position(SampleFormatCode f);
/// Bytes per sample of a format (4 for an unknown code, which no file can hold).
std::size_t datum_size(SampleFormatCode f);

/// Refused codes: ParseEnum naming the code and "SampleFormatCode" / "FixedLengthTraces".
Result<SampleFormatCode> sample_format_from_bits(std::uint16_t bits);
Result<FixedLengthTraces> fixed_length_from_bits(std::uint16_t bits);

// ---- Exported-record codecs of five enumerations: the value's position as u32 LE ----

void encode_sample_format_code(SampleFormatCode f, std::vector<std::uint8_t>& out);
void encode_fixed_length_trace_flag(FixedLengthTraces f, std::vector<std::uint8_t>& out);
void encode_vibratory_polarity_code(VibratoryPolarityCode v, std::vector<std::uint8_t>& out);
/// The source measurement unit is held as its number (-1..8, 9 = invalid).
void encode_source_measurement_unit(std::int16_t unit, std::vector<std::uint8_t>& out);
/// Reads four bytes from the front of `in` and advances it; a short input fails with the number of
/// missing bytes and consumes nothing; an index beyond the enumeration fails with
/// "invalid value: integer `{}`, expected variant index 0 <= i < 14" (44 for trace ids).
Result<SampleFormatCode> decode_sample_format_code(std::span<const std::uint8_t>& in);
Result<TraceIdCode> decode_trace_identification_code(std::span<const std::uint8_t>& in);

} // namespace pemo_segy_in
