/*
 * Failures are plain payload structs, grouped in one namespace per family, and each becomes an
 * alternative of that family's variant. A payload converts implicitly to its family type, and the
 * family object is what fail or ErrorReport::from stores as a cause. The report later calls the
 * family's error_message and debug_write, and ErrorReport::get hands the object back for narrowing
 * with is, as or tag.
 */
#pragma once
// Error enumerations of readers, writers, the SEG-Y layers and the internal channels. Each is a struct around a std::variant of its variants (tag = variant index), with
// its user-facing message (`error_message`) and its debug text form (`debug_write`).

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {

/// Common shape of the error enumerations below.
template <typename Self, typename... Alts>
struct ErrorEnum {
  using Variant = std::variant<Alts...>;
  // There is no default constructor, so an error cannot be created without choosing an
  // alternative.
  Variant value;

  // Deliberately not explicit, so a payload can be passed or returned where the family type is
  // expected. The constraint drops this template for arguments the variant cannot take, which
  // leaves copying a whole error to the copy constructor. Note that fail deduces its cause type
  // from its argument: pass ParserError(...) rather than the bare payload, or holds<ParserError>
  // will not match.
  template <typename T>
    requires(std::is_constructible_v<Variant, T &&>)
  ErrorEnum(T&& v) : value(std::forward<T>(v)) {}

  // Counts from 0 in the order of the template arguments, so inserting or moving an alternative
  // renumbers those after it.
  std::size_t tag() const noexcept { return value.index(); }
  template <typename T>
  bool is() const noexcept {
    // T must occur exactly once among the alternatives; another type fails to compile instead of
    // giving false.
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* as() const noexcept {
    // Null when another alternative is held. The pointer refers into this object, so it must not
    // outlive it.
    return std::get_if<T>(&value);
  }
};

// ---- ParserError -------------------------------------------------------------------------

namespace parser_error {
struct InvalidSyntax { std::string t; };
struct InvalidFile { std::string filename; };
struct InvalidGeometry { std::string f_type; std::string msg; };
// Without fields, the alternative's type is the whole information.
struct IncompleteFile {};
struct VoxetNotOrthogonal {};
struct OneDimensionalVoxet {};
// Several payloads hold just a msg; their distinct types keep them apart in the variant.
struct BrokenGSurf { std::string msg; };
struct IncompatibleProperties { std::string msg; };
struct IncompatibleZAxis { std::string msg; };
// Both fields are strings, so swapped initializers would still compile; the format comes first.
struct InvalidTimestamp { std::string format; std::string timestamp; };
struct NonLocalPath { std::string root; std::string child; };
// The limit comes first and the measured length second.
struct ProfilePointOutsideOfPositionLine { double max_accepted_length; double point_length; };
struct ProfilePointOutsideOfEpsilonDistance { double epsilon_distance; double point_distance; };
// Here the order is reversed: the measured length comes first, then the accepted limit. Positional
// initializers copied from the two structs above would compile with the values exchanged.
struct ProfileInputBoxTooShifted { double translation_length; double accepted_distance; };
struct ProfileInputBoxTooLarge { std::pair<double, double> box_scaling; double margin; };
} // namespace parser_error

// The inherited constructor accepts the payloads directly:
// ParserError(parser_error::InvalidFile{"a"}) has tag 1, and IncompleteFile gives tag 3.
struct ParserError
    : ErrorEnum<ParserError, parser_error::InvalidSyntax, parser_error::InvalidFile,
                parser_error::InvalidGeometry, parser_error::IncompleteFile,
                parser_error::VoxetNotOrthogonal, parser_error::OneDimensionalVoxet,
                parser_error::BrokenGSurf, parser_error::IncompatibleProperties,
                parser_error::IncompatibleZAxis, parser_error::InvalidTimestamp,
                parser_error::NonLocalPath, parser_error::ProfilePointOutsideOfPositionLine,
                parser_error::ProfilePointOutsideOfEpsilonDistance,
                parser_error::ProfileInputBoxTooShifted, parser_error::ProfileInputBoxTooLarge> {
  using ErrorEnum::ErrorEnum;
};
// detail::Cause calls this for ErrorReport::cause_message, so it must stay in the namespace of
// ParserError to be found by argument-dependent lookup.
std::string error_message(const ParserError& e);
void debug_write(DebugWriter& w, const ParserError& e);

// ---- WriterError -------------------------------------------------------------------------

namespace writer_error {
struct InvalidFilename { std::string filename; };
struct UnsupportedGeometryType { std::string geom; std::string fileformat; };
struct UnsupportedPropertyType { std::string writer; std::string property_type; };
struct UnknownError { std::string msg; };
/// A path or name that is not valid UTF-8, kept as its raw bytes.
struct OsStringError { std::string oss; };
struct SceneServiceInfoError { std::string message; };
struct MissingI3SDataError { std::string field; };
struct IncompatibleGeometryError { std::string arg; };
} // namespace writer_error

struct WriterError
    : ErrorEnum<WriterError, writer_error::InvalidFilename, writer_error::UnsupportedGeometryType,
                writer_error::UnsupportedPropertyType, writer_error::UnknownError,
                writer_error::OsStringError, writer_error::SceneServiceInfoError,
                writer_error::MissingI3SDataError, writer_error::IncompatibleGeometryError> {
  using ErrorEnum::ErrorEnum;
};
std::string error_message(const WriterError& e);
void debug_write(DebugWriter& w, const WriterError& e);

// ---- SegyReadError -----------------------------------------------------------------------

/// SEG-Y sample format codes (binary header bytes 3225-3226).
enum class SegySampleFormat : std::uint16_t {
  IbmFloat32 = 1, Int32 = 2, Int16 = 3, FixPoint32 = 4, Float32 = 5, Float64 = 6, Int24 = 7,
  // The numbering jumps from 12 to 15. The fixed underlying type still lets a cast hold 13 or 14,
  // so a converted raw code is not necessarily one of these members.
  Int8 = 8, Int64 = 9, UInt32 = 10, UInt16 = 11, UInt64 = 12, UInt24 = 15, UInt8 = 16,
};
/// The code's name ("IbmFloat32"), or an empty view for a code that is not a format.
std::string_view segy_sample_format_name(SegySampleFormat f);
// A scoped enumeration is not std::integral, so the generic integer overload does not accept it;
// this one lets a format be written as a record field.
void debug_write(DebugWriter& w, SegySampleFormat f);

namespace segy_error {
/// The wrapped failures keep only their description text.
struct TryFromSlice { std::string description; };
struct TryFromUtf8 { std::string description; };
// Unlike IoError, this keeps neither the error code nor the path, so callers cannot branch on the
// code.
struct StdIoError { std::string description; };
struct BinHeaderLength { std::uint64_t l; };
struct SEGYSettingsError { std::string msg; };
struct FileTooShort {};
// The trailing underscore is needed because float is a keyword.
struct FloatConversion { float float_; SegySampleFormat format; };
struct IncompleteTrace {};
struct TraceNotFound { std::uint64_t i; };
struct TracePointOutOfBounds { std::uint64_t idx; };
struct SEGYTooShort {};
struct ShortSEGY { std::uint64_t a; std::uint64_t b; };
struct TraceDivisibility { std::uint64_t a; std::uint64_t b; SegySampleFormat format; };
struct TraceHeaderLength { std::uint64_t l; };
struct BitConversionError { std::string msg; };
struct InvalidHeader { std::string msg; };
struct LongDataVector { std::uint64_t l_data; };
// These lengths are 16 bits wide, so they hold at most 65535; casting a larger size wraps, with
// 65536 becoming 0. LongDataVector carries its length in 64 bits.
struct BadDataVector { std::uint16_t l_data; std::uint16_t l_bin; std::uint16_t l_trace; };
struct ParseEnum { std::string f; std::uint16_t code; };
struct MapFile { std::string description; };
struct JsonError { std::string description; };
} // namespace segy_error

// The tag follows this list: TryFromSlice is 0 and JsonError is 20.
struct SegyReadError
    : ErrorEnum<SegyReadError, segy_error::TryFromSlice, segy_error::TryFromUtf8,
                segy_error::StdIoError, segy_error::BinHeaderLength, segy_error::SEGYSettingsError,
                segy_error::FileTooShort, segy_error::FloatConversion, segy_error::IncompleteTrace,
                segy_error::TraceNotFound, segy_error::TracePointOutOfBounds,
                segy_error::SEGYTooShort, segy_error::ShortSEGY, segy_error::TraceDivisibility,
                segy_error::TraceHeaderLength, segy_error::BitConversionError,
                segy_error::InvalidHeader, segy_error::LongDataVector, segy_error::BadDataVector,
                segy_error::ParseEnum, segy_error::MapFile, segy_error::JsonError> {
  using ErrorEnum::ErrorEnum;
};
std::string error_message(const SegyReadError& e);
void debug_write(DebugWriter& w, const SegyReadError& e);

// ---- ChannelError ------------------------------------------------------------------------

namespace channel_error {
struct ChannelSendError {};
struct InvalidState { std::string msg; };
} // namespace channel_error

/// Failures of the internal hand-over channels.
struct ChannelError
    : ErrorEnum<ChannelError, channel_error::ChannelSendError, channel_error::InvalidState> {
  using ErrorEnum::ErrorEnum;
};
std::string error_message(const ChannelError& e);
void debug_write(DebugWriter& w, const ChannelError& e);

// HelperError lives in kyr_helper/helper_error.hpp.

} // namespace kyr_helper
