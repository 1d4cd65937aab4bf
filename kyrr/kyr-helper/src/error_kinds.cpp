/*
 * Gives each error family (parser, writer, SEG-Y reader, channel) a message for people and a debug
 * form. Each family wraps a variant in its value member, and both functions visit it. The message
 * side picks a lambda by the stored type, while the debug side forwards to the debug_write
 * overload of that type. Those overloads sit in a nested namespace per family, so that
 * argument-dependent lookup finds them from the generic visitors.
 */
#include "kyr_helper/error_kinds.hpp"

#include "kyr_helper/number_text.hpp"

#include <fmt/format.h>

#include "kyr_helper/overload.hpp"

namespace kyr_helper {

// ---- ParserError -------------------------------------------------------------------------

namespace parser_error {
// Each entry names a type, the label to print and the fields to show. The label is a separate
// string, so renaming a type does not by itself change the debug text.
KYR_DEBUG_RECORD(InvalidSyntax, "InvalidSyntax", t)
KYR_DEBUG_RECORD(InvalidFile, "InvalidFile", filename)
KYR_DEBUG_RECORD(InvalidGeometry, "InvalidGeometry", f_type, msg)
KYR_DEBUG_UNIT(IncompleteFile, "IncompleteFile")
KYR_DEBUG_UNIT(VoxetNotOrthogonal, "VoxetNotOrthogonal")
KYR_DEBUG_UNIT(OneDimensionalVoxet, "OneDimensionalVoxet")
KYR_DEBUG_RECORD(BrokenGSurf, "BrokenGSurf", msg)
KYR_DEBUG_RECORD(IncompatibleProperties, "IncompatibleProperties", msg)
KYR_DEBUG_RECORD(IncompatibleZAxis, "IncompatibleZAxis", msg)
KYR_DEBUG_RECORD(InvalidTimestamp, "InvalidTimestamp", format, timestamp)
KYR_DEBUG_RECORD(NonLocalPath, "NonLocalPath", root, child)
KYR_DEBUG_RECORD(ProfilePointOutsideOfPositionLine, "ProfilePointOutsideOfPositionLine",
                 max_accepted_length, point_length)
KYR_DEBUG_RECORD(ProfilePointOutsideOfEpsilonDistance, "ProfilePointOutsideOfEpsilonDistance",
                 epsilon_distance, point_distance)
KYR_DEBUG_RECORD(ProfileInputBoxTooShifted, "ProfileInputBoxTooShifted", translation_length,
                 accepted_distance)
KYR_DEBUG_RECORD(ProfileInputBoxTooLarge, "ProfileInputBoxTooLarge", box_scaling, margin)
} // namespace parser_error

// There is no catch-all lambda, so a new alternative in the variant fails to compile until it gets
// a message here. The using directive keeps the alternatives' short names local to this function.
std::string error_message(const ParserError& e) {
  using namespace parser_error;
  // Lengths and scales go through this helper instead of fmt's own double formatting. The lambdas
  // that need it capture by reference, which is sound because the visit finishes before n goes out
  // of scope.
  const auto n = [](double v) { return shortest_fixed_text(v); };
  return std::visit(
      Overload{
          [](const InvalidSyntax& v) { return fmt::format("invalid syntax: '{}' ", v.t); },
          [](const InvalidFile& v) { return fmt::format("invalid file : '{}'", v.filename); },
          [](const InvalidGeometry& v) {
            return fmt::format("File (type: {}) cannot be parsed into a valid geometry: {}.", v.f_type, v.msg);
          },
          [](const IncompleteFile&) { return std::string("The file is incomplete"); },
          [](const VoxetNotOrthogonal&) {
            // The literal is wrapped because std::visit needs the same return type from every
            // lambda; a bare literal would yield const char*.
            return std::string(
                "Voxet axes are not orthogonal! Non-Orthogonal Voxets are not supported currently.");
          },
          [](const OneDimensionalVoxet&) {
            return std::string("One dimensional grids are not yet supported.");
          },
          [](const BrokenGSurf& v) { return "GSurf is broken: " + v.msg; },
          [](const IncompatibleProperties& v) { return "Incompatible properties: " + v.msg; },
          [](const IncompatibleZAxis& v) {
            return fmt::format(
                "Z-axis type is incompatible with geometry, parsing options or feature class: {}.", v.msg);
          },
          [](const InvalidTimestamp& v) {
            return fmt::format("Expected timestamp in the `{}`, got {}", v.format, v.timestamp);
          },
          [](const NonLocalPath& v) {
            // The child is printed before the root, the reverse of the order in the debug form
            // above.
            return fmt::format("Requested a non-local path: {} is not a subdirectory of {}", v.child, v.root);
          },
          [&](const ProfilePointOutsideOfPositionLine& v) {
            // Here the limit comes first and the measured length second; the epsilon message below
            // puts the measured distance first. Both arguments are doubles, so swapping them would
            // still compile and give a wrong message.
            return fmt::format("Point outside of tolerated line length (Max len = {}, point length = {})",
                               n(v.max_accepted_length), n(v.point_length));
          },
          [&](const ProfilePointOutsideOfEpsilonDistance& v) {
            return fmt::format("Point located outside of epsilon distance. Distance: {}, Accepted distance: {}",
                               n(v.point_distance), n(v.epsilon_distance));
          },
          [&](const ProfileInputBoxTooShifted& v) {
            // The first number has no label of its own: it is the length of the translation,
            // followed by the distance accepted for it.
            return fmt::format("Bounding Box origin outside of tolerated margin. {}, Tolerated distance: {}",
                               n(v.translation_length), n(v.accepted_distance));
          },
          [&](const ProfileInputBoxTooLarge& v) {
            // The scaling is a pair with x first and y second, both reported against the single
            // margin. A scaling of (1.5, 2.5) with margin 1.25 reads "x: 1.5, y: 2.5, Tolerated
            // scale: 1.25".
            return fmt::format("Bounding Box size outside of tolerated margin. x: {}, y: {}, Tolerated scale: {}",
                               n(v.box_scaling.first), n(v.box_scaling.second), n(v.margin));
          },
      },
      e.value);
}

// The generic lambda is instantiated once per alternative, so the overload is chosen at compile
// time for each. The output carries the alternative's label and no wrapper named ParserError.
void debug_write(DebugWriter& w, const ParserError& e) {
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

// ---- WriterError -------------------------------------------------------------------------

namespace writer_error {
// These overloads print the raw fields, so the debug form keeps values apart that the messages
// below join into one sentence.
KYR_DEBUG_RECORD(InvalidFilename, "InvalidFilename", filename)
KYR_DEBUG_RECORD(UnsupportedGeometryType, "UnsupportedGeometryType", geom, fileformat)
KYR_DEBUG_RECORD(UnsupportedPropertyType, "UnsupportedPropertyType", writer, property_type)
KYR_DEBUG_RECORD(UnknownError, "UnknownError", msg)
KYR_DEBUG_RECORD(OsStringError, "OsStringError", oss)
KYR_DEBUG_RECORD(SceneServiceInfoError, "SceneServiceInfoError", message)
KYR_DEBUG_RECORD(MissingI3SDataError, "MissingI3SDataError", field)
KYR_DEBUG_RECORD(IncompatibleGeometryError, "IncompatibleGeometryError", arg)
} // namespace writer_error

// The messages are joined with +, so a field's text goes in unchanged, without quotes or escapes.
// The OsString case is the exception.
std::string error_message(const WriterError& e) {
  using namespace writer_error;
  return std::visit(
      Overload{
          [](const InvalidFilename& v) { return "Try to open invalid file " + v.filename; },
          [](const UnsupportedGeometryType& v) { return v.geom + " does not support " + v.fileformat; },
          [](const UnsupportedPropertyType& v) { return v.writer + " does not support " + v.property_type; },
          [](const UnknownError& v) { return v.msg; },
          [](const OsStringError& v) {
            // The text could not be converted, so it may hold bytes that are not UTF-8. The debug
            // form keeps the message readable by escaping them: the bytes 61 FF appear as
            // ["a\xff"].
            std::string quoted;
            append_debug_string(quoted, v.oss);
            return "Could not convert OsString [" + quoted + "] to String";
          },
          [](const SceneServiceInfoError& v) {
            return "Error creating `SceneServiceInfo.json`: " + v.message;
          },
          [](const MissingI3SDataError& v) {
            return "MissingI3SData is missing data that must be present: " + v.field;
          },
          [](const IncompatibleGeometryError& v) {
            return "Geometry passed to I3S Writer cannot be processed (NB, currently only point-sets "
                   "and 3D Objects are supported for this format): " + v.arg;
          },
      },
      e.value);
}

// A new writer alternative needs its own debug_write in writer_error, or this visitor does not
// find one for it.
void debug_write(DebugWriter& w, const WriterError& e) {
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

// ---- SegyReadError -----------------------------------------------------------------------

std::string_view segy_sample_format_name(SegySampleFormat f) {
  // There is no default label, which lets the compiler warn when a new format is not listed. A
  // value outside the named ones leaves the switch and yields an empty view.
  switch (f) {
  case SegySampleFormat::IbmFloat32: return "IbmFloat32";
  case SegySampleFormat::Int32: return "Int32";
  case SegySampleFormat::Int16: return "Int16";
  case SegySampleFormat::FixPoint32: return "FixPoint32";
  case SegySampleFormat::Float32: return "Float32";
  case SegySampleFormat::Float64: return "Float64";
  case SegySampleFormat::Int24: return "Int24";
  case SegySampleFormat::Int8: return "Int8";
  case SegySampleFormat::Int64: return "Int64";
  case SegySampleFormat::UInt32: return "UInt32";
  case SegySampleFormat::UInt16: return "UInt16";
  case SegySampleFormat::UInt64: return "UInt64";
  case SegySampleFormat::UInt24: return "UInt24";
  case SegySampleFormat::UInt8: return "UInt8";
  }
  return {};
}

// Written raw so that the name appears like an enumerator, without the quotes a string would get.
// An unnamed value therefore prints nothing.
void debug_write(DebugWriter& w, SegySampleFormat f) { w.raw(segy_sample_format_name(f)); }

namespace segy_error {
// For alternatives that hold only a description. #T turns the type name into the label, so here,
// unlike in the lists with a separate string, renaming the type changes the debug output.
#define KYR_WRAPPING_(T)                                                                           \
  void debug_write(DebugWriter& w, const T& v) { w.tuple(#T).value(v.description).finish(); }
KYR_WRAPPING_(TryFromSlice)
KYR_WRAPPING_(TryFromUtf8)
KYR_WRAPPING_(StdIoError)
KYR_WRAPPING_(MapFile)
KYR_WRAPPING_(JsonError)
#undef KYR_WRAPPING_
KYR_DEBUG_RECORD(BinHeaderLength, "BinHeaderLength", l)
KYR_DEBUG_RECORD(SEGYSettingsError, "SEGYSettingsError", msg)
KYR_DEBUG_UNIT(FileTooShort, "FileTooShort")
inline void debug_write(DebugWriter& w, const FloatConversion& v) {
  // Written by hand because the member is called float_, float being a keyword, while the printed
  // field is "float". The list macros take just the member name.
  w.record("FloatConversion").field("float", v.float_).field("format", v.format).finish();
}
KYR_DEBUG_UNIT(IncompleteTrace, "IncompleteTrace")
KYR_DEBUG_RECORD(TraceNotFound, "TraceNotFound", i)
KYR_DEBUG_RECORD(TracePointOutOfBounds, "TracePointOutOfBounds", idx)
KYR_DEBUG_UNIT(SEGYTooShort, "SEGYTooShort")
KYR_DEBUG_RECORD(ShortSEGY, "ShortSEGY", a, b)
KYR_DEBUG_RECORD(TraceDivisibility, "TraceDivisibility", a, b, format)
KYR_DEBUG_RECORD(TraceHeaderLength, "TraceHeaderLength", l)
KYR_DEBUG_RECORD(BitConversionError, "BitConversionError", msg)
KYR_DEBUG_RECORD(InvalidHeader, "InvalidHeader", msg)
KYR_DEBUG_RECORD(LongDataVector, "LongDataVector", l_data)
KYR_DEBUG_RECORD(BadDataVector, "BadDataVector", l_data, l_bin, l_trace)
KYR_DEBUG_RECORD(ParseEnum, "ParseEnum", f, code)
} // namespace segy_error

// Some wrapped errors pass their description through unchanged, while MapFile puts a prefix before
// it. TryFromSlice prints a fixed sentence, so its description is visible only in the debug form.
std::string error_message(const SegyReadError& e) {
  using namespace segy_error;
  // Copies the static name into a std::string for use as a format argument.
  const auto fmt_name = [](SegySampleFormat f) { return std::string(segy_sample_format_name(f)); };
  return std::visit(
      Overload{
          [](const TryFromSlice&) { return std::string("could not convert slice to array"); },
          [](const TryFromUtf8& v) { return v.description; },
          [](const StdIoError& v) { return v.description; },
          [](const BinHeaderLength& v) { return fmt::format("Binary header length should be 400 but is {}", v.l); },
          [](const SEGYSettingsError& v) { return "Error in settings: " + v.msg; },
          [](const FileTooShort&) { return std::string("File is too short to be SEG-Y"); },
          [&](const FloatConversion& v) {
            // The value is printed in the shortest fixed form, as in the parser messages, followed
            // by the name of the target format.
            return fmt::format("Could not convert {} to {}.", shortest_fixed_text(v.float_), fmt_name(v.format));
          },
          [](const IncompleteTrace&) { return std::string("Last trace incomplete: File may be corrupt."); },
          [](const TraceNotFound& v) { return fmt::format("Trace  no. {} not found.", v.i); },
          [](const TracePointOutOfBounds& v) {
            return fmt::format("Error getting trace: Idx ({}) trace point is out of bounds.", v.idx);
          },
          [](const SEGYTooShort&) {
            return std::string("Mapped file is too short to be a SEG-Y file, or too many Extended "
                               "Text Headers are counted");
          },
          [](const ShortSEGY& v) {
            // a is the size found and b the size required, both in bytes: a = 3000 and b = 3840
            // reads "is 3000-bytes, needs to be 3840-bytes".
            return fmt::format("Error getting trace: SEG-Y Mapping is too short (is {}-bytes, needs to be {}-bytes)",
                               v.a, v.b);
          },
          [&](const TraceDivisibility& v) {
            // The two numbers have different units: a is the length of the data and b the width of
            // one sample in bits. With a = 1001, b = 32 and Float32 it ends in "(1001) not
            // divisible by datum length (32-bit (Float32))".
            return fmt::format("Error getting trace: data binary length ({}) not divisible by datum "
                               "length ({}-bit ({}))",
                               v.a, v.b, fmt_name(v.format));
          },
          [](const TraceHeaderLength& v) { return fmt::format("Trace header length should be 240 but is {}", v.l); },
          [](const BitConversionError& v) { return "Bit conversion failed: " + v.msg; },
          [](const InvalidHeader& v) { return "Invalid header: " + v.msg; },
          [](const LongDataVector& v) {
            // The maximum is part of the text and equals the largest unsigned 16-bit number. Only
            // the actual count comes from the error, so a changed limit must be edited here too.
            return fmt::format("Data vector has {} points, but max length is 65535.", v.l_data);
          },
          [](const BadDataVector& v) {
            // Prints the actual length beside both declared ones, so a reader can tell which
            // header disagrees with the data.
            return fmt::format("Data length is {}, but was declared as {} (binary header) or {} (trace header).",
                               v.l_data, v.l_bin, v.l_trace);
          },
          [](const ParseEnum& v) { return fmt::format("Could not parse source ({}) to {}.", v.code, v.f); },
          [](const MapFile& v) { return "Could not create file map: " + v.description; },
          [](const JsonError& v) { return v.description; },
      },
      e.value);
}

// Alternatives from the wrapping macro, the list macros and the handwritten overload are all
// reached through this one call.
void debug_write(DebugWriter& w, const SegyReadError& e) {
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

// ---- ChannelError ------------------------------------------------------------------------

namespace channel_error {
// The send error has no fields to show, so its label is its entire debug form.
KYR_DEBUG_UNIT(ChannelSendError, "ChannelSendError")
KYR_DEBUG_RECORD(InvalidState, "InvalidState", msg)
} // namespace channel_error

// The send failure has a fixed sentence, and only InvalidState adds text of its own after the
// prefix.
std::string error_message(const ChannelError& e) {
  using namespace channel_error;
  return std::visit(Overload{
                        [](const ChannelSendError&) { return std::string("Failed to send to channel"); },
                        [](const InvalidState& v) { return "Invalid state: " + v.msg; },
                    },
                    e.value);
}

// Forwards like the other families, so a channel error prints under the label of the alternative
// it holds.
void debug_write(DebugWriter& w, const ChannelError& e) {
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

} // namespace kyr_helper
