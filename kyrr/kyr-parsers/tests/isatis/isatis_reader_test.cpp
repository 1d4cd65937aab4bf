// The Isatis reader over hand-written grid files: the voxet, its columns and values, the refusals
// with their messages, and the same geometry from the input directory, the file cache (also as a
// memory file "Mainfile.hd") and the upload streams.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/output.hpp"
#include "support/text_files.hpp"
#include "support/warnings.hpp"

namespace kyr_parsers::isatis {
namespace {

using kyr_geometry::PropertyValueType;
using test_support::TextFiles;

// The counts line is spliced in as written, so callers can vary its signs, sizes and blanks while
// origin (100, 200, 10), steps (2, 4, 1) and the quarter turn stay fixed. The geometry
// expectations below rest on those numbers. The text ends with a line feed, so field lines can be
// appended directly.
std::string grid(std::string_view counts, std::string_view extra = "") {
  return fmt::format("# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n"
                     "#   sorting=+X +Y +Z ;\n"
                     "#   x0= 100.0 , y0= 200.0 , z0= 10.0 ;\n"
                     "#   dx= 2.0 , dy= 4.0 , dz= 1.0 ;\n"
                     "#   {} ;\n"
                     "#   theta= 90 , phi= 0 , psi= 0{}\n",
                     counts, extra);
}

// Fields 3, 1, 2 and an unnamed 4; the rows have four fields separated by ";", a title line to
// skip, a comment row and an empty line.
const std::string kRotated = grid("nx= 2 , ny= 1 , nz= 2") +
                             "# field=3 , type=numeric , name=\"count\" , ffff=\"-999\" ;\n"
                             "#   f_type=Integer\n"
                             "# field=1 , type=numeric , name=\"grade\" , ffff=\"-999\" ;\n"
                             "#   f_type=Decimal\n"
                             "# field=2 , type=alpha , name=\"rock\"\n"
                             "# field=4 , type=numeric\n"
                             "# csv_file=Y, csv_separator=\";\", csv_decimal_symbol=\".\"\n"
                             "# nskip=1\n"
                             "grade;rock;count;spare\n"
                             "1.5;\"gr\"\"anite\";7.9;x\n"
                             "-999;;-999;x\r\n"
                             "# comment row\n"
                             "-999.0;basalt;-1e30;x\n"
                             "\n"
                             " 3.5;\"a;b\";nan;x";

// Each copy gets its own line feed, the last one too. A text that must stop without a line end, as
// kRotated does, has to be written out by hand.
std::string rows(std::size_t n, std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}\n", row);
  return out;
}

// One named decimal column and no declared separator. Files built on it can then differ in just
// their counts, row number or skipped lines.
const std::string kFields = "# field=1 , type=numeric , name=\"v\" , f_type=Decimal\n# csv_file=Y\n";

// Most of these files carry a single fault, so that a refusal can be traced to it. short.hd needs
// 2·3·5 = 30 rows and has 24. In negative2.hd the product (-2)·(-3)·5 is again 30 and 30 rows
// follow, so only a check of the single counts can refuse it. huge.hd asks for 2^32·2^32·2 = 2^65
// cells, which wraps to 0 in 64 bits and would pass for an empty grid if the product were not
// checked for overflow.
TextFiles grid_files() {
  return TextFiles({
      {"rot.grid.hd", kRotated},
      {"short.hd", grid("nx=2, ny=3, nz=5") + kFields + rows(24, "1.0")},
      {"zero.hd", grid("nx=0, ny=3, nz=5") + kFields + rows(3, "1.0")},
      {"negative.hd", grid("nx=-2, ny=3, nz=5") + kFields + rows(30, "1.0")},
      {"negative2.hd", grid("nx=-2, ny=-3, nz=5") + kFields + rows(30, "1.0")},
      {"huge.hd", grid("nx=4294967296, ny=4294967296, nz=2") + kFields + rows(3, "1.0")},
      {"field0.hd", grid("nx=1, ny=1, nz=1") + "# field=0, name=\"a\"\n" + rows(1, "1,2,3")},
      {"field5.hd", grid("nx=1, ny=1, nz=1") + "# field=5, name=\"a\"\n" + rows(1, "1,2,3")},
      {"field4.hd", grid("nx=1, ny=1, nz=1") + "# field=4, name=\"a\"\n" + rows(1, "1,2,3")},
      {"field3.hd", grid("nx=1, ny=1, nz=1") + "# field=3, name=\"a\", f_type=Decimal\n" + rows(1, "1,2,3")},
      {"ragged.hd", grid("nx=1, ny=1, nz=2") + "# field=1, name=\"a\"\n" + "1,2,3\n1,2\n"},
      {"unnamed.hd", grid("nx=1, ny=1, nz=2") + "# field=1, bitlength=8\n" + rows(2, "1")},
      {"request.hd", grid("nx=1, ny=1, nz=1") + "# field=1, type=alpha, name=\"rock\", f_type=Integer\n" + "x\n"},
      {"allskip.hd", grid("nx=1, ny=1, nz=1") + kFields + "# nskip=-1\n" + rows(1, "1.0")},
      {"ragged3.hd", grid("nx=1, ny=1, nz=3") + "# field=1, name=\"a\"\n" + "1,2,3\n# c\n\n1,2,3\n1,2\n"},
      {"latin.hd", grid("nx=1, ny=1, nz=2") + "# field=1, type=alpha, name=\"rock\", f_type=Integer\n" + "a\n\xe9\n"},
      {"skip.hd", grid("nx=1, ny=1, nz=1") + kFields + "# nskip=1\n" + "\xff\n1.0\n"},
      {"nofields.hd", grid("nx=1, ny=1, nz=1") + rows(1, "1.0")},
  });
}

// The returned reference points into `g`, so the caller must keep the parse result alive while
// using it. The checks are EXPECT because gtest's ASSERT macros return without a value and so do
// not compile in a function that returns one.
const kyr_geometry::RegularGrid& voxet_of(const kyr_geometry::BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  EXPECT_NE(whole, nullptr);
  EXPECT_EQ(whole->parts.size(), 1u);
  EXPECT_EQ(whole->parts.at(0).tag(), kyr_geometry::GeometryTag::Voxet);
  return *whole->parts.at(0).get_if<kyr_geometry::RegularGrid>();
}

TEST(IsatisReader, RotatedGridWithSkippedLinesSeparatorAndUndefinedTexts) {
  const TextFiles files = grid_files();
  const IsatisParser parser;
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    auto g = parse_file_in_memory(parser, source, "rot.grid.hd");
    ASSERT_TRUE(g) << g.error().full();
    // Only the last extension is dropped from the file name: the inner dot of "rot.grid" stays.
    EXPECT_EQ(g->common().name, "rot.grid");
    // The first cell's centre (100, 200, 10), the place of its value, is the origin; the grid
    // turns a quarter about it.
    EXPECT_EQ(g->common().origin, (kyr_geometry::Point{100, 200, 10}));
    const auto& v = voxet_of(*g);
    EXPECT_EQ(v.bounds.lower, (kyr_geometry::GridPoint{0, 0, 0}));
    // The upper corner is one past the last cell: 2·1·2 gives the four cells that the four data
    // rows fill.
    EXPECT_EQ(v.bounds.upper, (kyr_geometry::GridPoint{2, 1, 2}));
    // With theta = 90 the step dx = 2 along +X points to +Y and dy = 4 along +Y points to -X. The
    // expected zeros are whole: a plain cosine of π/2 in doubles gives about 6e-17 instead.
    EXPECT_EQ(v.orientation.u_direction, (kyr_geometry::Vec3{0, 2, 0}));
    EXPECT_EQ(v.orientation.v_direction, (kyr_geometry::Vec3{-4, 0, 0}));
    EXPECT_EQ(v.orientation.w_direction, (kyr_geometry::Vec3{0, 0, 1}));
    const auto& p = v.common.properties;
    // Columns come in the order of their field ids, not in the header's order 3, 1, 2, 4. Field 4
    // has no name and yields no column, although its "x" still counts as a field of each record.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].name, "grade");
    EXPECT_EQ(p[1].name, "rock");
    EXPECT_EQ(p[2].name, "count");
    const auto& grade = p[0].values.as<PropertyValueType::Float64>();
    const auto& rock = p[1].values.as<PropertyValueType::String>();
    const auto& count = p[2].values.as<PropertyValueType::Int64>();
    ASSERT_EQ(grade.len(), 4u);
    EXPECT_EQ(grade.get_owned(0), 1.5);
    // Undefined values are matched as text. Row 2 writes "-999" exactly as ffff does and is
    // missing; row 3 writes "-999.0", the same number in another spelling, and stays a value.
    EXPECT_EQ(grade.get_owned(1), std::nullopt);
    EXPECT_EQ(grade.get_owned(2), -999.0);
    EXPECT_EQ(grade.get_owned(3), std::nullopt) << "a leading blank makes no number";
    // Inside quotes a doubled quote stands for one, and the ";" of row 4 does not split the
    // record. Row 2 leaves the field empty, and as this field declares no ffff the empty text
    // reads as missing.
    EXPECT_EQ(rock.get_owned(0), "gr\"anite");
    EXPECT_EQ(rock.get_owned(1), std::nullopt);
    EXPECT_EQ(rock.get_owned(2), "basalt");
    EXPECT_EQ(rock.get_owned(3), "a;b");
    // The integer column goes from decimal text to whole number: 7.9 is cut to 7, -1e30 stops at
    // the smallest 64-bit integer, and "nan" becomes 0 rather than missing. Only the text equal to
    // ffff gives a missing count here.
    EXPECT_EQ(count.get_owned(0), 7);
    EXPECT_EQ(count.get_owned(1), std::nullopt);
    EXPECT_EQ(count.get_owned(2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(count.get_owned(3), 0);
  }
}

// Every refusal names the file, and the data record (counted from the first after the header and
// the skipped lines, comment and empty lines left out) where one is at fault.
TEST(IsatisReader, Refusals) {
  const TextFiles files = grid_files();
  const IsatisParser parser;
  // Messages are compared whole, so a change of wording in the reader has to be made here too.
  // Some pairs also fix which check speaks first: zero.hd and huge.hd hold three rows each, yet
  // are refused for their counts, not for the amount of data. In ragged3.hd the comment and the
  // empty line are not counted, so the short row, fifth in the text, is record 3.
  const std::pair<const char*, const char*> cases[] = {
      {"short.hd", "Found incorrect amount of data. 24 elements found but 30 elements expected. (short.hd)"},
      {"zero.hd", "Voxet cell count is zero. Empty voxet will not be uploaded (zero.hd)"},
      {"negative.hd", "Negative grid cell count (nx=-2, ny=3, nz=5) (negative.hd)"},
      {"negative2.hd", "Negative grid cell count (nx=-2, ny=-3, nz=5) (negative2.hd)"},
      {"huge.hd", "Grid cell count nx·ny·nz = 4294967296·4294967296·2 does not fit 64 bits (huge.hd)"},
      {"field0.hd",
       "Invalid field accessed. The field \"a\" has the id 0, but the fields of a record count from 1 (field0.hd, record 1)"},
      {"field5.hd", "Invalid field accessed. The record has 3 fields, so field 5 (\"a\") is missing (field5.hd, record 1)"},
      {"field4.hd", "Invalid field accessed. The record has 3 fields, so field 4 (\"a\") is missing (field4.hd, record 1)"},
      {"ragged.hd", "Found record with 2 fields, but the previous record has 3 fields (ragged.hd, record 2)"},
      {"ragged3.hd", "Found record with 2 fields, but the previous record has 3 fields (ragged3.hd, record 3)"},
      {"unnamed.hd", "Found incorrect amount of data. 0 elements found but 2 elements expected. (unnamed.hd)"},
      {"allskip.hd", "Found incorrect amount of data. 0 elements found but 1 elements expected. (allskip.hd)"},
      {"latin.hd", "The text of data row 2 is not valid UTF-8 (latin.hd)"},
      {"skip.hd", "stream did not contain valid UTF-8 (skip.hd)"},
      {"nofields.hd", "missing or unparsable field-infos (nofields.hd)"},
  };
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    for (const auto& [name, message] : cases) {
      SCOPED_TRACE(name);
      auto g = parse_file_in_memory(parser, source, name);
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), message);
    }
  }
}

// The last field of a record is read; one past it is refused (above). Integer columns take plain
// texts of up to 15 digits exactly and the rest by their decimal value, truncated and saturated
// at the ends of the type: a long run of digits never wraps.
TEST(IsatisReader, LastFieldAndIntegersAtTheEdgesOfTheirType) {
  const TextFiles files = grid_files();
  auto last = parse_file_in_memory(IsatisParser(), files.source(), "field3.hd");
  ASSERT_TRUE(last) << last.error().full();
  // Field 3 of the row "1,2,3" is the value 3. The header names no separator, so this also shows
  // that a comma is taken when none is declared.
  EXPECT_EQ(voxet_of(*last).common.properties.at(0).values.as<PropertyValueType::Float64>().get_owned(0), 3.0);

  // Forty nines lie far beyond the 64-bit range of about 9.2e18, so summing them digit by digit in
  // an integer would overflow.
  const std::string run(40, '9');
  // 9007199254740993 is 2^53 + 1, which no double can hold; it rounds to the even neighbour ending
  // in 992. 9223372036854775807 rounds up to 2^63 as a double, one past the largest integer, and
  // is held at INT64_MAX. The zeros before 42 make the text long without making the value large.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"999999999999999", 999999999999999},
      {"-999999999999999", -999999999999999},
      {"9007199254740993", 9007199254740992}, // 16 digits: by its double
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {run, INT64_MAX},
      {"-" + run, INT64_MIN},
      {"0000000000000000000000000042", 42},
  };
  // nx is taken from the size of the table, so a case added there keeps the row count and the cell
  // count equal.
  std::string text = grid(fmt::format("nx= {} , ny= 1 , nz= 1", std::size(cases))) +
                     "# field=1 , type=numeric , name=\"n\" , f_type=Integer\n# csv_file=Y\n";
  for (const auto& c : cases) text += c.first + "\n";
  const TextFiles edges({{"edges.hd", text}});
  auto g = parse_file_in_memory(IsatisParser(), edges.source(), "edges.hd");
  ASSERT_TRUE(g) << g.error().full();
  const auto& n = voxet_of(*g).common.properties.at(0).values.as<PropertyValueType::Int64>();
  ASSERT_EQ(n.len(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(n.get_owned(i), cases[i].second) << cases[i].first;
}

TEST(IsatisReader, CrossParseRequests) {
  const TextFiles files = grid_files();
  const auto request = [](std::string name, ParserPropertyType t) {
    return CrossParseRequest{std::move(name), "%d.%m.%Y %H:%M:%S", t};
  };
  {
    // The field is declared both type=alpha and f_type=Integer. The refusal calls it a native
    // String, so alpha decides the native type and f_type does not turn it into a number.
    const IsatisParser parser({request("rock", ParserPropertyType::Float64)});
    auto g = parse_file_in_memory(parser, files.source(), "request.hd");
    ASSERT_FALSE(g);
    EXPECT_NE(g.error().display().find("Trying to parse a native String property as Float64. This is not permitted."),
              std::string::npos)
        << g.error().display();
  }
  {
    const IsatisParser parser({request("rock", ParserPropertyType::Timestamp)});
    auto g = parse_file_in_memory(parser, files.source(), "request.hd");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), "The Isatis field rock cannot be read as Timestamp (request.hd)");
  }
  {
    // A decimal field is checked as Float32: it may come as Int64 or Float32.
    const IsatisParser parser({request("grade", ParserPropertyType::Float32), request("count", ParserPropertyType::Float64),
                               request("grade", ParserPropertyType::Int64)});
    auto g = parse_file_in_memory(parser, files.source(), "rot.grid.hd");
    ASSERT_TRUE(g) << g.error().full();
    const auto& p = voxet_of(*g).common.properties;
    // "grade" is requested twice, first as Float32 and last as Int64. The column comes as Float32
    // with its fraction kept, so the earlier request wins.
    EXPECT_EQ(p[0].values.as<PropertyValueType::Float32>().get_owned(0), 1.5f);
    // The request replaces the header's Integer before the text is converted: 7.9 arrives whole,
    // where the same field without a request gives 7.
    EXPECT_EQ(p[2].values.as<PropertyValueType::Float64>().get_owned(0), 7.9);
  }
}

TEST(IsatisReader, ColumnsTypedAsTheHeaderEntryLists) {
  const TextFiles files = grid_files();
  auto header = parse_header(files.source(), "rot.grid.hd");
  ASSERT_TRUE(header) << header.error().full();
  auto g = parse_file_in_memory(IsatisParser(), files.source(), "rot.grid.hd");
  ASSERT_TRUE(g);
  std::vector<std::pair<std::string, PropertyValueType>> listed, delivered;
  // The header entry states a value type and the parsed column a container type, so the first is
  // mapped before the two lists are compared. Names and order are compared along with the types.
  for (const auto& p : header->at(0).properties) listed.emplace_back(p.name, container_type_of(p.value_type));
  for (const auto& p : voxet_of(*g).common.properties) delivered.emplace_back(p.name, p.type());
  EXPECT_EQ(listed, delivered);
}

// Rows of varying lengths over several read chunks, so that plain and quoted records, "\r\n"
// ends, comment and empty lines all meet a chunk edge somewhere; undefined texts that share
// their first byte or their length with values; the last row without a line end.
TEST(IsatisReader, RecordsAcrossChunkEdgesAndUndefinedTexts) {
  // The three value patterns below repeat every 6, 5 and 4 rows, so their combinations repeat
  // after 60 rows and 12000 rows hold each one 200 times, at shifting positions in the text.
  constexpr std::size_t kRows = 12000;
  std::string text = grid(fmt::format("nx= {} , ny= 1 , nz= 1", kRows)) +
                     "# field=1 , type=numeric , name=\"grade\" , ffff=\"-999\" , f_type=Decimal\n"
                     "# field=2 , type=alpha , name=\"rock\" , ffff=\"??\"\n"
                     "# field=3 , type=numeric , name=\"count\" , ffff=\"-9\" , f_type=Integer\n"
                     "# csv_file=Y\n";
  // The expected columns grow in step with the text, one entry per row; an emplace_back without an
  // argument adds a missing value.
  std::vector<std::optional<double>> grade;
  std::vector<std::optional<std::string>> rock;
  std::vector<std::optional<std::int64_t>> count;
  for (std::size_t i = 0; i < kRows; ++i) {
    std::string g;
    // "-998" has the length and first byte of the undefined "-999", and "-9990" begins with all of
    // it, so a comparison of the first byte, the length or a prefix alone would lose real values.
    // Quotes around a number do not turn it into text: row 3 writes "3.5" in quotes and expects
    // 3.5.
    switch (i % 6) {
    case 0: g = "-999"; grade.emplace_back(); break;
    case 1: g = "-998"; grade.emplace_back(-998.0); break;
    case 2: g = "-9990"; grade.emplace_back(-9990.0); break;
    case 3: g = fmt::format("\"{}.5\"", i); grade.emplace_back(static_cast<double>(i) + 0.5); break;
    // The fraction is padded with zeros to between 1 and 9 digits, which varies the row length.
    // Row 4 writes "4.00004" and row 10 writes "10.10". std::stod reads the same text for the
    // expected value, so both sides must round alike.
    case 4: g = fmt::format("{}.{:0>{}}", i, i % 1000, 1 + i % 9); grade.emplace_back(std::stod(g)); break;
    default: g = fmt::format("{}e-3", i); grade.emplace_back(std::stod(g)); break;
    }
    std::string r;
    switch (i % 5) {
    case 0: r = "??"; rock.emplace_back(); break;
    case 1: r = "?!"; rock.emplace_back("?!"); break;
    // Row 2 writes "a,""2" with its outer quotes and expects a,"2 back, so the separator and the
    // doubled quote are both tried inside a quoted field.
    case 2: r = fmt::format("\"a,\"\"{}\"", i); rock.emplace_back(fmt::format("a,\"{}", i)); break;
    case 3: r = ""; rock.emplace_back(""); break;
    default: r = std::string(i % 23, 'x'); rock.emplace_back(r); break;
    }
    std::string c;
    // "-99" begins with the undefined "-9" and must still be read as a number. As this is the last
    // field, an empty text makes the record end right after its separator, and it still counts as
    // a third field.
    switch (i % 4) {
    case 0: c = "-9"; count.emplace_back(); break;
    case 1: c = "-99"; count.emplace_back(-99); break;
    case 2: c = ""; count.emplace_back(); break; // no number
    default: c = std::to_string(i); count.emplace_back(static_cast<std::int64_t>(i)); break;
    }
    if (i % 17 == 0) text += "# a comment line between rows\n";
    if (i % 19 == 0) text += "\n";
    text += g + "," + r + "," + c;
    // The carriage return must not stay on the last field: row 0 ends in "-9" and "\r\n", and
    // "-9\r" would no longer match the undefined text.
    if (i + 1 < kRows) text += i % 3 == 0 ? "\r\n" : "\n";
  }
  // Guards the test itself: if the rows were made fewer or shorter, the text could fit into one
  // read and no record would meet a chunk edge.
  ASSERT_GT(text.size(), std::size_t{3} << 16); // several chunks of the reader
  const TextFiles files({{"edges.hd", text}});
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    auto g = parse_file_in_memory(IsatisParser(), source, "edges.hd");
    ASSERT_TRUE(g) << g.error().full();
    const auto& p = voxet_of(*g).common.properties;
    ASSERT_EQ(p.size(), 3u);
    const auto& grades = p[0].values.as<PropertyValueType::Float64>();
    const auto& rocks = p[1].values.as<PropertyValueType::String>();
    const auto& counts = p[2].values.as<PropertyValueType::Int64>();
    ASSERT_EQ(grades.len(), kRows);
    ASSERT_EQ(rocks.len(), kRows);
    ASSERT_EQ(counts.len(), kRows);
    // Stops after five wrong rows, as one early slip would shift the rest and flood the log. The
    // comparison is between optionals, so a missing value in place of a present one counts as
    // wrong too.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kRows && wrong < 5; ++i) {
      if (grades.get_owned(i) != grade[i] || rocks.get_owned(i) != rock[i] || counts.get_owned(i) != count[i]) {
        ++wrong;
        ADD_FAILURE() << "row " << i;
      }
    }
  }
}

/// The values of the first three properties (an integer one as a double) of every cell, by the
/// place of the cell's centre in micrometres.
std::map<std::array<std::int64_t, 3>, std::vector<std::optional<double>>> values_by_place(
    const kyr_geometry::RegularGrid& v) {
  std::map<std::array<std::int64_t, 3>, std::vector<std::optional<double>>> out;
  const auto n = kyr_geometry::grid_bounds_extent(v.bounds);
  const auto& o = v.orientation;
  const auto& props = v.common.properties;
  std::size_t cell = 0;
  // `cell` runs with i fastest, then j, then k, and must follow the order in which the values are
  // stored; otherwise values would be filed under another cell's place.
  for (std::uint64_t k = 0; k < n[2]; ++k)
    for (std::uint64_t j = 0; j < n[1]; ++j)
      for (std::uint64_t i = 0; i < n[0]; ++i, ++cell) {
        const double a = double(v.bounds.lower.x) + double(i), b = double(v.bounds.lower.y) + double(j),
                     c = double(v.bounds.lower.z) + double(k);
        // Whole micrometres serve as keys because two placements of one grid may differ in the
        // last bits of a double, and such keys would not meet in the map. 1.5 becomes 1500000.
        const auto um = [](double x) { return static_cast<std::int64_t>(std::llround(x * 1e6)); };
        const std::array<std::int64_t, 3> place = {
            um(v.common.origin.x + a * o.u_direction.u + b * o.v_direction.u + c * o.w_direction.u),
            um(v.common.origin.y + a * o.u_direction.v + b * o.v_direction.v + c * o.w_direction.v),
            um(v.common.origin.z + a * o.u_direction.w + b * o.v_direction.w + c * o.w_direction.w)};
        auto& values = out[place];
        // A new place starts with an empty list. Cells that fall together would append to one list
        // and hide each other, so this is checked before the values go in.
        EXPECT_TRUE(values.empty()) << "two cells at one place";
        values.push_back(props.at(0).values.as<PropertyValueType::Float64>().get_owned(cell));
        values.push_back(props.at(1).values.as<PropertyValueType::Float64>().get_owned(cell));
        const auto integer = props.at(2).values.as<PropertyValueType::Int64>().get_owned(cell);
        values.push_back(integer ? std::optional<double>(double(*integer)) : std::nullopt);
      }
  return out;
}

// Every decimal symbol and separator the header grammar takes, over columns of each numeric kind,
// generated: each value is the number its text writes with the declared decimal symbol; a text
// that is no number (a word, a "." beside a decimal comma, a blank before the digits) reads as
// missing and is told once per field with its count and first data record. Our Isatis writer's
// file of each reading reads back every value at its cell's place.
TEST(IsatisReader, EveryDecimalSymbolAndSeparatorReadsTheWrittenNumbers) {
  // Signs, a whole number without a decimal symbol and, with 3.75e-5, a text with an exponent are
  // covered. fmt writes the shortest text that reads back to the same double, so exact comparison
  // holds.
  const double numbers[] = {1.5, -2.25, 1000, 0.125, -0.0625, 12, 3.75e-5};
  const char* const bad[] = {"abc", "1.5", " 2"};
  for (const char separator : std::string_view(",;:_*#-")) {
    for (const char decimal : std::string_view(".,")) {
      // A "-" as separator would split "-2.25" and "3.75e-05", and "#" is the sign that opens
      // comment rows. With the comma pair left out as well, nine combinations run.
      if (decimal == separator || separator == '-' || separator == '#') continue;
      SCOPED_TRACE(::testing::Message() << "separator '" << separator << "', decimal '" << decimal << "'");
      const std::size_t n = std::size(numbers) + 1;
      std::string text = grid(fmt::format("nx= {} , ny= 1 , nz= 1", n)) +
                         "# field=1 , type=numeric , name=\"d\" , f_type=Decimal\n"
                         "# field=2 , type=numeric , name=\"f\"\n"
                         "# field=3 , type=numeric , name=\"i\" , f_type=Integer\n" +
                         fmt::format("# csv_file=Y, csv_separator=\"{}\", csv_decimal_symbol=\"{}\"\n", separator, decimal);
      // Only the point is exchanged: with a decimal comma -2.25 is written "-2,25" and 1000 stays
      // as it is.
      const auto written = [&](double v) {
        std::string t = fmt::format("{}", v);
        for (char& c : t)
          if (c == '.') c = decimal;
        return t;
      };
      for (const double v : numbers)
        text += fmt::format("{}{}{}{}{}\n", written(v), separator, written(v), separator, written(v));
      // The last row holds no number in every field; with a decimal comma, "1.5" is none.
      const std::string last = decimal == '.' ? bad[0] : bad[1];
      // Each field gets a different unreadable text where it can. With ";" and a decimal comma the
      // row is "1.5; 2;abc", the blank before the 2 being part of the second field.
      text += fmt::format("{}{}{}{}{}\n", last, separator, bad[2], separator, bad[0]);
      const TextFiles files({{"table.hd", text}});
      // The numbers cell by cell, the last cell without any.
      const auto expect_numbers = [&](const kyr_geometry::RegularGrid& v) {
        const auto& p = v.common.properties;
        ASSERT_EQ(p.size(), 3u);
        const auto& d = p[0].values.as<PropertyValueType::Float64>();
        const auto& f = p[1].values.as<PropertyValueType::Float64>();
        const auto& i = p[2].values.as<PropertyValueType::Int64>();
        ASSERT_EQ(d.len(), n);
        for (std::size_t k = 0; k < std::size(numbers); ++k) {
          EXPECT_EQ(d.get_owned(k), numbers[k]) << k;
          EXPECT_EQ(f.get_owned(k), numbers[k]) << k;
          // The cast cuts toward zero as the reader does: -2.25 gives -2, while 0.125 and 3.75e-5
          // give 0.
          EXPECT_EQ(i.get_owned(k), static_cast<std::int64_t>(numbers[k])) << k;
        }
        EXPECT_EQ(d.get_owned(n - 1), std::nullopt);
        EXPECT_EQ(f.get_owned(n - 1), std::nullopt);
        EXPECT_EQ(i.get_owned(n - 1), std::nullopt);
      };
      // Declared outside the callback because the parse result dies with it. A failed ASSERT in
      // there leaves only the lambda, so `first` is checked again before it is used.
      std::optional<kyr_geometry::BufferedGeometry> first;
      std::vector<std::string> told = test_support::warnings([&] {
        auto g = parse_file_in_memory(IsatisParser(), files.source(), "table.hd");
        ASSERT_TRUE(g) << g.error().full();
        // Has to come before the move on the next line, since the voxet reference points into the
        // geometry that is moved away.
        expect_numbers(voxet_of(*g));
        first = std::move(*g);
      }, "kyr_parsers::isatis=warn");
      // The table's last row is the only bad one, so the record named is n = 8, counted without
      // the header lines.
      const auto told_of = [&](std::string_view field, std::string_view value) {
        return fmt::format("field \"{}\": 1 value that is no number is left out (missing), the first at data record {}: \"{}\"",
                           field, n, value);
      };
      // The whole list is compared, so the warnings must come in field order and an additional one
      // fails the test as well.
      EXPECT_EQ(told, (std::vector<std::string>{told_of("d", last), told_of("f", bad[2]), told_of("i", bad[0])}));
      ASSERT_TRUE(first);

      // Our Isatis writer's file of that grid reads back the same numbers in the same cells,
      // the missing ones as missing, without a word.
      const auto& read = voxet_of(*first);
      // A new directory for each combination, so that a file written for an earlier one cannot be
      // read in its place.
      kyr_testing::TempDir out("kyr-isatis-written");
      {
        // The inner block ends the writer's life before the file is opened again, and finish()
        // must have succeeded by then.
        kyr_writers::FileWriter target(out.path());
        kyr_writers::isatis::IsatisGeometryWriter writer;
        kyr_geometry::InMemorySource source(kyr_geometry::BufferedGeometry::voxet(read));
        const auto written = writer.write_file(target, source);
        ASSERT_TRUE(written) << written.error().full();
        ASSERT_TRUE(target.finish());
      }
      const std::vector<std::string> told_again = test_support::warnings([&] {
        auto back = parse_file_in_memory(IsatisParser(), InputDirectory{out.path()}, read.common.name + ".hd");
        ASSERT_TRUE(back) << back.error().full();
        // The writer may turn a grid along the world axes round to +x, +y, +z: the values are
        // compared at their cells' places.
        EXPECT_EQ(values_by_place(voxet_of(*back)), values_by_place(read));
      }, "kyr_parsers::isatis=warn");
      // The missing cells must be written in a form the reader takes as undefined; a text that is
      // merely no number would be told here.
      EXPECT_EQ(told_again, std::vector<std::string>{});
    }
  }
  // A decimal symbol that is the separator too cannot be told from it.
  const TextFiles same({{"same.hd", grid("nx= 1 , ny= 1 , nz= 1") + "# field=1 , type=numeric , name=\"d\"\n"
                                    "# csv_file=Y, csv_separator=\";\", csv_decimal_symbol=\";\"\n1;5\n"}});
  // The row "1;5" could be the one value 1.5 or the two fields 1 and 5.
  auto refused = parse_file_in_memory(IsatisParser(), same.source(), "same.hd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The decimal symbol (csv_decimal_symbol) and the separator (csv_separator) are "
                                       "both \";\": the values cannot be told apart (same.hd)");
}

TEST(IsatisReader, MemoryFileThroughTheRegistry) {
  auto parser = make_file_parser(FileFormat::ISATIS, {});
  ASSERT_TRUE(parser) << parser.error().full();
  ParserFileCache cache;
  cache["Mainfile.hd"] = std::vector<std::uint8_t>(kRotated.begin(), kRotated.end());
  // The first dereference opens the checked result, the second the pointer it holds. The cache key
  // takes the part of the file name, and the grid is named after it without ".hd".
  auto g = parse_file_in_memory(**parser, cache, "Mainfile.hd");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "Mainfile");
}

template <typename S>
class IsatisUploadTest : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<kyr_network::sending_geometry::CreateStream,
                                        kyr_network::sending_geometry::UpdateStream>;
// Registers the stream types for the suite, which gtest needs before the TYPED_TEST below; each
// body then runs once per stream type.
TYPED_TEST_SUITE(IsatisUploadTest, FeatureStreams);

TYPED_TEST(IsatisUploadTest, DownloadEqualsMemoryFromDirectoryAndCache) {
  const IsatisParser parser;
  // Not const, unlike in the other tests, because big.hd is added to the set. Its 50·30·4 = 6000
  // cells match the 6000 rows, and its header lists field 2 before field 1.
  TextFiles files = grid_files();
  // More rows than one batch of values.
  files.write("big.hd", grid("nx=50, ny=30, nz=4") + "# field=2, name=\"b\"\n# field=1, name=\"a\", type=numeric, f_type=Integer\n" +
                            rows(6000, "3,4.25"));
  // The small file brings missing values, quoted texts and skipped lines, the big one brings the
  // length.
  for (const char* name : {"rot.grid.hd", "big.hd"}) {
    SCOPED_TRACE(name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, files.source(), name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, files.cache(), name);
  }
}

} // namespace
} // namespace kyr_parsers::isatis
