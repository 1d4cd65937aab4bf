// The Isatis header: the grammar over hand-written header texts, the merged and checked header,
// the header entry and the grid axes.

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_parsers/isatis/header.hpp"
#include "support/text_files.hpp"

namespace kyr_parsers::isatis {
namespace {

using test_support::TextFiles;

// One grid block over several lines, joined by the ";" at the end of each line but the last. It
// mixes quoted and bare units, padded numbers and an exponent, and its nx of 2 is what the merging
// test tells apart from another block's 9.
const std::string kGrid =
    "# structure=grid, x_unit=\"m\", y_unit=m, z_unit=\"m\";\n"
    "#            sorting=+X +Y +Z ;\n"
    "#            x0=     10.00 , y0=     20.00 , z0=     -5.0 ;\n"
    "#            dx=      2.00 , dy=      4.00 , dz=      1.5e0 ;\n"
    "#            nx=         2 , ny=         3 , nz=         5 ;\n"
    "#            theta=      0 , phi=     0.00 , psi=     0.00\n";

const std::string kFileInfos =
    "# csv_file=Y, csv_separator=\";\", csv_decimal_symbol=\".\"\n"
    "# nskip=1\n";

// `extra` fills f_type only; type is always numeric. The id also goes into the name and the
// description, so field 3 is "F3" with "field 3" and a mix-up of fields shows in the values.
std::string field(int id, std::string_view extra) {
  return fmt::format("# field={} , type=numeric , name=\"F{}\" , bitlength=32 ;\n"
                     "#          ffff=\"-999\" , unit=\"g/t\" ;\n"
                     "#          f_type={} , f_length=10 , f_digits=2 ;\n"
                     "#          description=\"field {}\"\n",
                     id, id, extra, id);
}

// Parses the header with "#.." after it and drops the empty lines, so that a bare "#" doesn't
// shift the indexes the tests use. An unsuccessful parse is reported without stopping the test and
// gives an empty list, so callers assert the size before they index.
std::vector<HeaderBlock> blocks_of(const std::string& header) {
  auto o = isatis_header_blocks(header + "#..");
  EXPECT_TRUE(o.is_done());
  if (!o.is_done()) return {};
  std::vector<HeaderBlock> out;
  for (auto& b : o.value())
    if (!std::holds_alternative<EmptyLine>(b)) out.push_back(b);
  return out;
}

TEST(IsatisGrammar, TypicalHeaderIsReadWhole) {
  const auto blocks = blocks_of("#\n" + kGrid + "#\n" + field(3, "Decimal") + kFileInfos);
  ASSERT_EQ(blocks.size(), 3u);
  const auto& g = std::get<GridInfos>(blocks[0]);
  EXPECT_EQ(g.x0, 10.0);
  EXPECT_EQ(g.y0, 20.0);
  EXPECT_EQ(g.z0, -5.0);
  EXPECT_EQ(g.dz, 1.5);
  EXPECT_EQ(g.nx, 2);
  EXPECT_EQ(g.nz, 5);
  EXPECT_EQ(g.theta, 0.0);
  EXPECT_EQ(g.x_unit, "m");
  EXPECT_EQ(g.y_unit, "m");
  // An axis is stored as its index, 0 for X to 2 for Z, along with its sign.
  EXPECT_EQ(g.sorting, (std::vector<SortingEntry>{{0, '+'}, {1, '+'}, {2, '+'}}));
  const auto& f = std::get<FieldInfo>(blocks[1]);
  EXPECT_EQ(f.id, 3);
  EXPECT_EQ(f.name, "F3");
  EXPECT_EQ(f.type, IsatisFieldType::numeric);
  EXPECT_EQ(f.f_type, IsatisFormatType::Decimal);
  EXPECT_EQ(f.bitlength, 32);
  EXPECT_EQ(f.f_length, 10);
  EXPECT_EQ(f.f_digits, 2);
  EXPECT_EQ(f.ffff, "-999");
  EXPECT_EQ(f.unit, "g/t");
  EXPECT_EQ(f.description, "field 3");
  const auto& i = std::get<FileInfos>(blocks[2]);
  EXPECT_EQ(i.csv_separator, ';');
  EXPECT_EQ(i.csv_decimal_symbol, '.');
  EXPECT_EQ(i.nskip, 1);
  EXPECT_TRUE(i.csv_file);
}

// Texts whose parse stops early or fails: the number of non-empty blocks read, or none when the
// whole parse is unsuccessful.
TEST(IsatisGrammar, WhereTheParseStops) {
  // `blocks` keeps two outcomes apart: 0 is a parse that succeeded but read nothing of use, while
  // nullopt is one that gave no result at all, not even the blocks before the fault.
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::size_t> blocks;
  };
  // Where 1 is expected, the grid is kept and the field after it is never reached; a parser that
  // skipped the bad spot and went on would give 2. Where a field or csv line is itself the bad
  // spot, the count is 0, although a good field follows.
  const Case cases[] = {
      {"structure=grid alone on its line", "# structure=grid\n# x0=1\n", 0},
      {"grid line ending with a comma", "# structure=grid, nx=1,\n# ny=2\n" + field(1, "Integer"), 1},
      {"white space before a bare unit", "# structure=grid, nx=1, x_unit= m\n" + field(1, "Integer"), 1},
      {"space between sign and axis", "# structure=grid, nx=1, sorting=+ X +Y +Z\n" + field(1, "Integer"), 1},
      {"white space after field=", "# field= 1, name=\"a\"\n" + field(2, "Integer"), 0},
      {"free comment line ends the parse", kGrid + "# a comment\n" + field(1, "Integer"), 1},
      {"empty csv separator", "# csv_separator=\"\"\n" + field(1, "Integer"), 0},
      {"exponent without digits", "# structure=grid, x0=1e\n", std::nullopt},
      {"unclosed quote", "# field=1, name=\"abc\n", std::nullopt},
      {"name not UTF-8", "# field=1, name=\"\xff\"\n", std::nullopt},
      {"unit not UTF-8", "# structure=grid, x_unit=\"\xc3\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = isatis_header_blocks(c.text + "#..");
    if (!c.blocks) {
      EXPECT_FALSE(o.is_done());
      continue;
    }
    // Must stay fatal, as `value()` is read next.
    ASSERT_TRUE(o.is_done());
    std::size_t n = 0;
    for (const auto& b : o.value()) n += std::holds_alternative<EmptyLine>(b) ? 0 : 1;
    EXPECT_EQ(n, *c.blocks);
  }
  // Text that doesn't begin as a header is a mismatch, not a finished parse with no blocks.
  EXPECT_TRUE(isatis_header_blocks("no header").is_mismatch());
}

TEST(IsatisGrammar, ItemForms) {
  {
    // The grammar takes a lower-case axis and a minus sign; refusing such a sorting is left to
    // `read_isatis_header`.
    const auto b = blocks_of("# structure=grid, sorting=+X -y +Z, nx=10.5\n");
    ASSERT_EQ(b.size(), 1u);
    const auto& g = std::get<GridInfos>(b[0]);
    EXPECT_EQ(g.sorting, (std::vector<SortingEntry>{{0, '+'}, {1, '-'}, {2, '+'}}));
    EXPECT_EQ(g.nx, 10) << "a fraction ends the count";
  }
  {
    // The value, not the key, decides which member is set: "alpha" under f_type goes to `type`,
    // and "Free" under type goes to `f_type`.
    const auto b = blocks_of("# field=4, f_type=alpha, type=Free, name=\"n\"\n");
    ASSERT_EQ(b.size(), 1u);
    const auto& f = std::get<FieldInfo>(b[0]);
    EXPECT_EQ(f.type, IsatisFieldType::alpha);
    EXPECT_EQ(f.f_type, IsatisFormatType::Free);
  }
  {
    // Only the first character of a longer separator is kept, and a blank is enough between two
    // items. The directory runs up to "File:" without the blanks before it, whereas the file name
    // keeps its trailing ones. Both lines end up in one block.
    const auto b = blocks_of("# csv_separator=\";,\" nskip= 3\n# FILE SAVING: Directory: C:\\my data\\run 1  File: grid 2.asc  \n");
    ASSERT_EQ(b.size(), 1u);
    const auto& i = std::get<FileInfos>(b[0]);
    EXPECT_EQ(i.csv_separator, ';');
    EXPECT_EQ(i.nskip, 3);
    EXPECT_EQ(i.directory, "C:\\my data\\run 1");
    EXPECT_EQ(i.file, "grid 2.asc  ");
  }
}

// Applies the entries one after another to the same field, so the values checked at the end also
// show that no later entry disturbed an earlier one.
TEST(IsatisFieldAttributes, OneEntryAtATime) {
  IsatisFieldInfo f;
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::field, std::int64_t{7}));
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::name, std::string_view("grade")));
  // The two keys are crossed on purpose: "Integer" is a format and sets `f_type` although the key
  // is type, and "numeric" sets `type`. The later "NUMERIC" shows that case is ignored and that
  // `f_type` keeps its Integer.
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::type, std::string_view("Integer")));
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::f_type, std::string_view("numeric")));
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::type, std::string_view("NUMERIC")));
  ASSERT_TRUE(set_field_attribute(f, IsatisFieldKey::bitlength, std::int64_t{-3}));
  // A refused value must leave the field as it was: the name is still "grade" below.
  auto bad = set_field_attribute(f, IsatisFieldKey::name, std::string_view("\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid UTF-8");
  EXPECT_EQ(f.id, 7);
  EXPECT_EQ(f.name, "grade");
  EXPECT_EQ(f.type, IsatisFieldType::numeric);
  EXPECT_EQ(f.f_type, IsatisFormatType::Integer);
  EXPECT_EQ(f.bitlength, -3);
}

// Every refusal must give its exact message followed by the file name in brackets, so a change of
// wording or of the order of the checks shows here.
TEST(IsatisHeaderReading, Checks) {
  const std::string fields = field(1, "Integer");
  // The header must begin with "#" at the very first byte, so a byte order mark or a blank before
  // it loses the grid. A name that is not UTF-8 fails the whole parse, which is why the message
  // speaks of the grid even though the grid text is good. A csv_file=N is refused even when a
  // later block says Y.
  const std::pair<std::string, const char*> cases[] = {
      {"", "missing or unparsable grid-infos"},
      {"\xef\xbb\xbf" + kGrid + fields, "missing or unparsable grid-infos"},
      {" " + kGrid + fields, "missing or unparsable grid-infos"},
      {"# structure=grid, nx=1, ny=1, sorting=+X +Y +Z\n" + fields, "at least one axis cellcount missing"},
      {kGrid, "missing or unparsable field-infos"},
      {"# structure=grid, nx=1, ny=1, nz=1, sorting=+X +Y\n" + fields, "missing at least one grid sorting dimension"},
      {"# structure=grid, nx=1, ny=1, nz=1, sorting=+Y +X +Z\n" + fields,
       "grid sorting dimensions incorrect (only Sorting = +X +Y +Z is allowed)"},
      {"# structure=grid, nx=1, ny=1, nz=1, sorting=+X +Y -Z\n" + fields,
       "grid sorting dimensions incorrect (only Sorting = +X +Y +Z is allowed)"},
      {kGrid + field(1, "Free"), "f_type=Free - this mode not supported"},
      {kGrid + fields + "# csv_file=N\n" + "# csv_file=Y\n",
       "csv_file=N: fixed-format Isatis files are not supported, only delimited files (csv_file=Y)"},
      {kGrid + "# field=1, name=\"\xff\"\n", "missing or unparsable grid-infos"},
      // A grid placed, stepped or turned by infinity or NaN (written so, or beyond a double).
      {"# structure=grid, x0=nan, nx=1, ny=1, nz=1, sorting=+X +Y +Z\n" + fields,
       "grid-infos: x0 is not a finite number (nan)"},
      {"# structure=grid, nx=1, ny=1, nz=1, dz=-INF, sorting=+X +Y +Z\n" + fields,
       "grid-infos: dz is not a finite number (-inf)"},
      {"# structure=grid, nx=1, ny=1, nz=1, dy=1e999, sorting=+X +Y +Z\n" + fields,
       "grid-infos: dy is not a finite number (inf)"},
      {"# structure=grid, nx=1, ny=1, nz=1, sorting=+X +Y +Z, psi=NaN\n" + fields,
       "grid-infos: psi is not a finite number (nan)"},
  };
  TextFiles files;
  int k = 0;
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    const std::string name = fmt::format("h{}.hd", k++);
    // A data line follows each header, so what is refused is the header and not a file without
    // data. Each case has a file of its own, whose name the message must carry.
    files.write(name, text + "1,2,3\n");
    auto h = read_isatis_header(files.source(), name);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), fmt::format("{} ({})", message, name));
  }
}

// Blocks of a kind merge in different ways: a later grid replaces the earlier one whole, fields
// are added up, and file infos are overlaid item by item, so nskip becomes 2 while the separator
// of the earlier block stays.
TEST(IsatisHeaderReading, MergesBlocksAndStopsAtTheFirstDataLine) {
  const std::string text = "# structure=grid, nx=9, ny=9, nz=9, sorting=+X +Y +Z\n" + kGrid +
                           "# nskip=1, csv_separator=\";\"\n" + field(3, "Integer") + field(1, "Decimal") +
                           "# nskip=2\n" + "#x,y\n1;2#3\n";
  TextFiles files({{"g.hd", text}});
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    auto h = read_isatis_header(source, "g.hd");
    ASSERT_TRUE(h) << h.error().full();
    EXPECT_EQ(h->grid.nx, 2) << "the last grid block replaces the first";
    EXPECT_EQ(h->file_infos.nskip, 2);
    EXPECT_EQ(h->file_infos.csv_separator, ';');
    ASSERT_EQ(h->fields.size(), 2u);
    // Fields keep the order of the file here, 3 before 1; only the entry from `parse_header` sorts
    // them by id.
    EXPECT_EQ(h->fields[0].id, 3);
    // The stream is handed on at the first line that doesn't begin with "#". "#x,y" is passed over
    // although it is no header item, and the "#" inside "1;2#3" doesn't make that line part of the
    // header.
    std::string rest;
    ASSERT_TRUE(h->source->read_line(rest));
    EXPECT_EQ(rest, "1;2#3\n");
  }
}

// Field 2 has no name and is left out; the others come as 1, 3, 4. Alpha gives String even with a
// Decimal format, an Integer format gives Int64, and a field with neither falls back to Float64.
TEST(IsatisHeaderReading, HeaderEntryListsNamedFieldsInIdOrder) {
  const std::string text = kGrid + field(3, "Integer") + "# field=1, type=alpha, name=\"rock\", f_type=Decimal\n" +
                           "# field=2, bitlength=8\n" + "# field=4, name=\"plain\"\n" + kFileInfos;
  TextFiles files({{"survey.grid.asc", text}, {"noext", text}});
  auto h = parse_header(files.source(), "survey.grid.asc");
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 1u);
  // Only the last extension is cut off, so "survey.grid.asc" keeps its inner dot, and a name
  // without an extension stays whole.
  EXPECT_EQ(h->at(0).name, "survey.grid");
  EXPECT_EQ(h->at(0).feature_type, FeatureGeometryType::Voxet);
  EXPECT_EQ(h->at(0).temporal_z_axis, std::nullopt) << "an Isatis file does not give the z-axis type";
  EXPECT_EQ(h->at(0).properties, (std::vector<HeaderPropertyDescriptor>{{"rock", 0, ParserPropertyType::String},
                                                                          {"F3", 0, ParserPropertyType::Int64},
                                                                          {"plain", 0, ParserPropertyType::Float64}}));
  EXPECT_EQ(parse_header(files.source(), "noext")->at(0).name, "noext");
}

// The nine numbers are three vectors in a row: x axis at 0 to 2, y at 3 to 5, z at 6 to 8, each as
// long as its step. With theta 90 the x step of 2 points along +y and the y step of 3 along -x.
TEST(IsatisGridAxes, RotationColumnsScaledBySteps) {
  struct Case {
    GridInfos grid;
    std::array<double, 9> want;
  };
  GridInfos plain;
  plain.dx = 2;
  plain.dy = 3;
  plain.dz = 4;
  GridInfos turned = plain;
  turned.theta = 90;
  GridInfos tilted = plain;
  tilted.phi = 90;
  const Case cases[] = {
      {plain, {2, 0, 0, 0, 3, 0, 0, 0, 4}},
      {turned, {0, 2, 0, -3, 0, 0, 0, 0, 4}},
      {tilted, {0, 0, -2, 0, 3, 0, 4, 0, 0}},
      {GridInfos{}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Compared exactly, so a quarter turn must give true zeros: a plain cos(M_PI / 2) is about 6e-17
  // and would fail. A default grid has steps of zero and gives zero vectors.
  for (const auto& c : cases) EXPECT_EQ(grid_axis_vectors(c.grid), c.want);
  GridInfos rolled = plain;
  rolled.psi = 30;
  // With psi 30 the y axis becomes about (0, 2.598, 1.5) and the z axis gets -2 as its y part. The
  // sign of that -2 fixes the sense of the turn. These values are rounded, hence the comparison
  // with a tolerance.
  const auto r = grid_axis_vectors(rolled);
  EXPECT_DOUBLE_EQ(r[4], 3 * std::cos(M_PI / 6));
  EXPECT_DOUBLE_EQ(r[5], 3 * 0.5);
  EXPECT_DOUBLE_EQ(r[7], -4 * 0.5);
}

} // namespace
} // namespace kyr_parsers::isatis
