// Input files and cross-parse checks shared by all readers.

#include <gtest/gtest.h>

#include "kyr_parsers/input.hpp"
#include "support/sfs_fixtures.hpp"

namespace kyr_parsers {
namespace {

using T = ParserPropertyType;

// Goes through all hundred pairs of the ten types. A pair must pass when both types are equal or
// when it is listed in `allowed`, and must fail otherwise, so a conversion wrongly permitted is
// caught as well as one wrongly refused.
TEST(CrossParseTest, TypeTable) {
  const T all[] = {T::Int64, T::Float32, T::Float64, T::Bool, T::String,
                   T::VecInt64, T::VecFloat32, T::VecFloat64, T::VecBool, T::Timestamp};
  // Each pair is native type, then wanted type, and the direction counts: a String may be read as
  // a Timestamp, but a Timestamp as a String must fail. A vector type passes only as itself.
  const std::pair<T, T> allowed[] = {{T::Int64, T::Float32}, {T::Int64, T::Float64}, {T::Float32, T::Int64},
                                     {T::Float32, T::Float64}, {T::Float64, T::Int64}, {T::String, T::Timestamp}};
  for (T native : all) {
    for (T want : all) {
      bool ok = native == want;
      for (const auto& [n, w] : allowed) ok = ok || (n == native && w == want);
      auto r = check_cross_parse_type({"p", std::nullopt, want}, native);
      EXPECT_EQ(r.has_value(), ok) << name_of(native) << " as " << name_of(want);
    }
  }
  // The message names the native type first and the requested one second.
  auto r = check_cross_parse_type({"p", std::nullopt, T::Int64}, T::Bool);
  EXPECT_EQ(r.error().display(), "Incompatible properties: Trying to parse a native Bool property as Int64. This is not permitted.");
  EXPECT_TRUE(r.error().holds<ParserError>());
}

TEST(CrossParseTest, NamesAndCreatedOutputs) {
  const CrossParseRequest req{"Depth", std::nullopt, T::Float32};
  EXPECT_TRUE(check_cross_parse_name(req, "Depth"));
  EXPECT_EQ(check_cross_parse_name(req, "depth").error().display(),
            "Incompatible properties: Property names in crossparser do not match (depth vs Depth)");
  // The column made takes the type of the request, not the native one: Int64 in the file, Float32
  // in the output.
  auto out = cross_parse_property_new(req, "Depth", T::Int64);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "Depth");
  EXPECT_EQ(out->values.type(), kyr_geometry::PropertyValueType::Float32);
  auto ts = cross_parse_property_new({"t", std::nullopt, T::Timestamp}, "t", T::String);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->values.type(), kyr_geometry::PropertyValueType::Timestamp);
  // The type check also guards the creation: this is the reverse of the permitted String to
  // Timestamp, so no output is made.
  EXPECT_FALSE(cross_parse_property_new({"t", std::nullopt, T::String}, "t", T::Timestamp));
}

TEST(InputFileTest, ZAxisCodesAndCachedFiles) {
  EXPECT_EQ(*z_axis_type_from_i32(1), ZAxisType::Elevation);
  EXPECT_EQ(*z_axis_type_from_i32(2), ZAxisType::Depth);
  for (int code : {0, 3, -1}) EXPECT_EQ(z_axis_type_from_i32(code).error().display(), "Unknown Z-axis type");

  // Four bytes, with no newline after the last: the first line takes offsets 0 to 2 and 'x' is at
  // offset 3.
  ParserFileCache cache{{"a.txt", {'l', '1', '\n', 'x'}}};
  auto first = open_file(cache, "a.txt");
  auto second = open_file(cache, "a.txt");
  ASSERT_TRUE(first && second);
  std::string line;
  EXPECT_EQ(*(*first)->read_line(line), 3u);
  EXPECT_EQ(line, "l1\n");
  EXPECT_EQ(*(*second)->read_byte(), 'l'); // an independent stream from the first byte
  EXPECT_EQ(*(*first)->read_byte(), 'x');
  // The outer `*` unwraps a successful read, and the empty optional inside it means the end of the
  // data, which is therefore not an error.
  EXPECT_EQ(*(*first)->read_byte(), std::nullopt);
  // Seeking must still work after the end has been reached; offsets count from 0, so 1 is the '1'
  // of "l1".
  ASSERT_TRUE((*first)->seek(1));
  EXPECT_EQ(*(*first)->read_byte(), '1');
  EXPECT_EQ(open_file(cache, "A.txt").error().display(), "invalid file : 'A.txt'");

  testing::TempDir dir;
  dir.write("f.txt", "abc\r\ndef");
  auto disk = open_file(InputDirectory{dir.path()}, "f.txt");
  ASSERT_TRUE(disk);
  // `read_line` appends to the string it is given, so without this the line would still begin with
  // "l1\n".
  line.clear();
  EXPECT_EQ(*(*disk)->read_line(line), 5u);
  EXPECT_EQ(line, "abc\r\n");
  // "abc\r\n" takes offsets 0 to 4, 'd' is at 5 and 'e' at 6.
  ASSERT_TRUE((*disk)->seek(6));
  EXPECT_EQ(*(*disk)->read_byte(), 'e');
  // An absolute name must not lead out of the input directory: std::filesystem's `/` drops the
  // left side when the right one is absolute.
  EXPECT_FALSE(open_file(InputDirectory{dir.path()}, "/etc/hostname"));
}

// Lines read from the disk and from the cache alike: each up to and including its "\n", a last
// line without one, a line longer than the disk file's buffer, and a `max` that cuts a line, the
// next reading going on where it stopped.
TEST(InputFileTest, LinesReadFromDiskAndCacheAlike) {
  const std::string longLine = std::string(20000, 'x') + "\n";
  const std::string text = "a\n\n\r\n" + longLine + "tail";
  testing::TempDir dir;
  dir.write("f.txt", text);
  ParserFileCache cache{{"f.txt", std::vector<std::uint8_t>(text.begin(), text.end())}};
  for (const FileSource& source : {FileSource(InputDirectory{dir.path()}), FileSource(cache)}) {
    auto file = open_file(source, "f.txt");
    ASSERT_TRUE(file);
    std::vector<std::string> lines;
    for (;;) {
      std::string line;
      auto n = (*file)->read_line(line);
      ASSERT_TRUE(n);
      // Zero marks the end only. A blank line still counts its "\n" and so returns 1, which keeps
      // it from ending the loop early.
      if (*n == 0) break;
      EXPECT_EQ(*n, line.size());
      lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "\n", "\r\n", longLine, "tail"}));

    ASSERT_TRUE((*file)->seek(0));
    // The text already there must be kept and left out of the count. With max 1 only 'a' is added;
    // the next call may take 5 bytes but stops after 1, at the "\n".
    std::string cut = "kept:";
    EXPECT_EQ(*(*file)->read_line(cut, 1), 1u);
    EXPECT_EQ(cut, "kept:a");
    EXPECT_EQ(*(*file)->read_line(cut, 5), 1u);
    EXPECT_EQ(cut, "kept:a\n");
    // With a max of 0 the count is 0 although data is left, so a caller that takes 0 for the end
    // must pass a max above 0.
    EXPECT_EQ(*(*file)->read_line(cut, 0), 0u);
    ASSERT_TRUE((*file)->seek(text.size() - 2));
    std::string end;
    EXPECT_EQ(*(*file)->read_line(end, 100), 2u);
    EXPECT_EQ(end, "il");
    EXPECT_EQ(*(*file)->read_line(end), 0u);
  }
}

} // namespace
} // namespace kyr_parsers
