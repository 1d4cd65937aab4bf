/*
 * Pins two texts for parser, writer and SEG-Y read errors: the message from error_message and the
 * structured form from debug_text. Each alternative is wrapped in its family's error type before
 * it is formatted, so the choice of the active alternative is tested along with the text. A few
 * tag() numbers are pinned as well.
 */
#include "kyr_helper/error_kinds.hpp"

#include <gtest/gtest.h>

namespace kyr_helper {
namespace {

TEST(ParserError, MessagesAndDebugForms) {
  using namespace parser_error;
  struct Case {
    ParserError e;
    std::string message, debug;
  };
  // Texts are compared whole, so the space after 'END' counts too. The two forms print numbers
  // differently: 2.0 is "2" in the message but "2.0" in the debug form, and 1e16 is written out in
  // full against "1e16". Backslashes are doubled only in the debug form.
  const Case cases[] = {
      {InvalidSyntax{"END"}, "invalid syntax: 'END' ", R"(InvalidSyntax { t: "END" })"},
      {InvalidFile{"a.ts"}, "invalid file : 'a.ts'", R"(InvalidFile { filename: "a.ts" })"},
      {InvalidGeometry{"SEGY 3D", "no traces"},
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: no traces.",
       R"(InvalidGeometry { f_type: "SEGY 3D", msg: "no traces" })"},
      {IncompleteFile{}, "The file is incomplete", "IncompleteFile"},
      {NonLocalPath{"C:\\data", "C:\\other"}, "Requested a non-local path: C:\\other is not a subdirectory of C:\\data",
       R"(NonLocalPath { root: "C:\\data", child: "C:\\other" })"},
      {InvalidTimestamp{"%Y", "x"}, "Expected timestamp in the `%Y`, got x",
       R"(InvalidTimestamp { format: "%Y", timestamp: "x" })"},
      {ProfileInputBoxTooLarge{{1.5, 2.0}, 0.1},
       "Bounding Box size outside of tolerated margin. x: 1.5, y: 2, Tolerated scale: 0.1",
       "ProfileInputBoxTooLarge { box_scaling: (1.5, 2.0), margin: 0.1 }"},
      {ProfilePointOutsideOfEpsilonDistance{0.5, 1e16},
       "Point located outside of epsilon distance. Distance: 10000000000000000, Accepted distance: 0.5",
       "ProfilePointOutsideOfEpsilonDistance { epsilon_distance: 0.5, point_distance: 1e16 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_message(c.e), c.message);
    EXPECT_EQ(debug_text(c.e), c.debug);
  }
  // A change that shifts this alternative's number fails here even when both its texts stay the
  // same.
  EXPECT_EQ(ParserError(ProfileInputBoxTooLarge{}).tag(), 14u);
}

TEST(WriterError, MessagesAndDebugForms) {
  using namespace writer_error;
  EXPECT_EQ(error_message(WriterError(InvalidFilename{"x.obj"})), "Try to open invalid file x.obj");
  EXPECT_EQ(error_message(WriterError(UnsupportedGeometryType{"Tetrahedral", "DXF"})),
            "Tetrahedral does not support DXF");
  // The byte 0xff is not valid UTF-8, so the message shows it as the four characters \xff and
  // stays readable text.
  EXPECT_EQ(error_message(WriterError(OsStringError{"a\xff"})), "Could not convert OsString [\"a\\xff\"] to String");
  EXPECT_EQ(debug_text(WriterError(UnknownError{"m"})), R"(UnknownError { msg: "m" })");
  EXPECT_EQ(WriterError(IncompatibleGeometryError{"x"}).tag(), 7u);
}

TEST(SegyReadError, MessagesAndDebugForms) {
  using namespace segy_error;
  EXPECT_EQ(debug_text(SegyReadError(FloatConversion{1.5f, SegySampleFormat::IbmFloat32})),
            "FloatConversion { float: 1.5, format: IbmFloat32 }");
  // The float prints with its own shortest digits, 0.1, not those of its widened double.
  EXPECT_EQ(error_message(SegyReadError(FloatConversion{0.1f, SegySampleFormat::Int16})),
            "Could not convert 0.1 to Int16.");
  EXPECT_EQ(debug_text(SegyReadError(BadDataVector{4, 3, 4})), "BadDataVector { l_data: 4, l_bin: 3, l_trace: 4 }");
  EXPECT_EQ(error_message(SegyReadError(TraceNotFound{7})), "Trace  no. 7 not found.");
  EXPECT_EQ(error_message(SegyReadError(TraceDivisibility{10, 32, SegySampleFormat::Float32})),
            "Error getting trace: data binary length (10) not divisible by datum length (32-bit (Float32))");
  // This one prints as a tuple, with parentheses and no field name, unlike the records above.
  EXPECT_EQ(debug_text(SegyReadError(StdIoError{"disk"})), R"(StdIoError("disk"))");
  EXPECT_EQ(SegyReadError(JsonError{}).tag(), 20u);
}

} // namespace
} // namespace kyr_helper
