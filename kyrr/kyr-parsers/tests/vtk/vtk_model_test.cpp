// The VTK file model: the legacy forms (classic and 5.1 cells, ASCII and big-endian BINARY) and the
// XML encodings (ascii, inline base64 with either header width, appended raw and base64, zlib
// blocks, big-endian) give the same piece; hostile counts, headers and cell lists are refused
// before anything is sized by them.

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>

#include "kyr_parsers/vtk/model.hpp"

namespace kyr_parsers::vtk {
namespace {

// Builds small VTK files as in-memory strings, feeds them to import_legacy or import_xml as byte
// spans, and compares the outcome with a known mesh, a list of expected arrays or an expected
// message. Binary legacy input is written through Be. XML payloads are built by raw, header,
// encode and base64, and xml_mesh places them in a document. A span made here only views its
// string, so the tests keep the text in a named variable, or in a temporary that lives until the
// import call ends. Success is checked with ASSERT before the result is read, because a refused
// import holds no piece.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/// `data` as one xz stream (with its CRC64 check), as VTK's LZMA compressor writes a block.
std::string xz(const std::string& data) {
  // The buffer starts at liblzma's worst-case size for this input. The encoder advances `at` by
  // the bytes it writes, and the resize afterwards drops the unused tail.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t at = 0;
  // EXPECT and not ASSERT, since a failing ASSERT expands to a bare return, which does not compile
  // in a function that returns a string.
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                    data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &at, out.size()),
            LZMA_OK);
  out.resize(at);
  return out;
}

/// Big-endian binary values appended to a text.
struct Be {
  // The file text so far. text() and v() append to it and return the object, so a keyword line and
  // its values can be chained in file order.
  std::string s;
  // A literal passed here ends at its first zero byte, because the string_view is built from a
  // char pointer. Values that contain zero bytes have to go through v().
  Be& text(std::string_view t) {
    s += t;
    return *this;
  }
  // Takes values of 4 or 8 bytes. For another size the bit_cast below does not compile, because
  // its two types must have equal size, so 16-bit values and bits are appended to `s` by hand.
  template <typename T>
  Be& v(T x) {
    // Works on the bit pattern, not the number, so that floats keep their exact encoding: the
    // double 1.0 becomes 0x3FF0000000000000 and is written as 3F F0 followed by six zero bytes.
    // The swap yields big-endian bytes on a little-endian host.
    auto u = std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(x);
    u = std::byteswap(u);
    s.append(reinterpret_cast<const char*>(&u), sizeof(u));
    return *this;
  }
};

// Four points, a triangle and a line cell (types 5 and 3), point scalars and a cell field.
const std::vector<double> kPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 2};
// The point indices of both cells back to back: the triangle uses 0, 1, 2 and the line uses 1, 3.
const std::vector<std::uint64_t> kConnectivity = {0, 1, 2, 1, 3};
// The end of each cell in kConnectivity, without a leading 0. Cell 0 covers entries 0 to 2 and
// cell 1 entries 3 to 4. The 5.1 legacy form lists 0 3 5 for the same cells, and expect_mesh wants
// that 0 gone after the import.
const std::vector<std::uint64_t> kOffsets = {3, 5};

// Shared by the legacy and XML tests, so one set of constants defines "the same piece". A failing
// ASSERT leaves only this helper; the calling loop then goes on with its next case, whose label
// SCOPED_TRACE prints.
void expect_mesh(const VtkFile& f) {
  ASSERT_EQ(f.data.kind, DataSetKind::UnstructuredGrid);
  ASSERT_EQ(f.data.pieces.size(), 1u);
  const auto& p = std::get<PieceData>(f.data.pieces[0]);
  // The points are optional in a piece, so their presence is asserted before they are
  // dereferenced.
  ASSERT_TRUE(p.points);
  std::vector<double> pts;
  // The points keep the element type of the file, float in some cases and double in others.
  // Converting to double lets both compare equal to kPoints, whose values 0, 1 and 2 are exact in
  // either type.
  std::visit(
      [&](const auto& v) {
        // BitValues is a struct around its bits and not a plain vector, so that alternative is
        // excluded at compile time. Points stored as bits would leave `pts` empty and fail the
        // comparison below.
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, BitValues>)
          for (auto x : v) pts.push_back(static_cast<double>(x));
      },
      *p.points);
  EXPECT_EQ(pts, kPoints);
  EXPECT_EQ(p.cells.connectivity, kConnectivity);
  EXPECT_EQ(p.cells.offsets, kOffsets);
  EXPECT_EQ(p.cell_types, (std::vector<std::uint8_t>{5, 3}));
}

// The four files vary more than the cell form: points are float in two and double in the others,
// and one mixes 64-bit offsets with 32-bit connectivity. The piece must come out the same
// regardless.
TEST(VtkLegacy, ClassicAndOffsetCellsAsciiAndBinaryGiveTheSamePiece) {
  const std::string head = "# vtk DataFile Version 3.0\nmy title\n";
  std::vector<std::pair<std::string, std::string>> cases;
  // In the classic form each cell is its point count followed by its indices, and the second
  // number after CELLS counts all these integers: (1 + 3) + (1 + 2) = 7. The coordinates break
  // across lines in the middle of the list, so line ends must count as plain separators.
  cases.emplace_back("classic ascii", head + "ASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
                                             "0 0 0 1 0 0\n0 1 0 1 1 2\nCELLS 2 7\n3 0 1 2\n2 1 3\nCELL_TYPES 2\n5\n3\n");
  // In the 5.1 form the first number after CELLS counts offsets, one more than the cells: 3
  // offsets for 2 cells. The second number, 5, is the length of the connectivity.
  cases.emplace_back("5.1 ascii", "# vtk DataFile Version 5.1\nmy title\nASCII\nDATASET UNSTRUCTURED_GRID\n"
                                  "POINTS 4 double\n0 0 0 1 0 0 0 1 0 1 1 2\nCELLS 3 5\nOFFSETS vtktypeint64\n0 3 5\n"
                                  "CONNECTIVITY vtktypeint64\n0 1 2 1 3\nCELL_TYPES 2\n5 3\n");
  {
    Be b;
    b.text(head + "BINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 double\n");
    for (double x : kPoints) b.v(x);
    b.text("\nCELLS 2 7\n");
    // The same seven integers as the ASCII case, as 32-bit values: 3 and its points 0 1 2, then 2
    // and its points 1 3.
    for (std::int32_t x : {3, 0, 1, 2, 2, 1, 3}) b.v(x);
    // Cell types are 32-bit integers in a binary file, although the model holds them as bytes.
    b.text("\nCELL_TYPES 2\n").v(std::int32_t{5}).v(std::int32_t{3}).text("\n");
    cases.emplace_back("classic binary", b.s);
  }
  {
    Be b;
    b.text("# vtk DataFile Version 5.1\nmy title\nBINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n");
    // Narrowed to match the "float" in the POINTS line. Writing doubles here would shift each byte
    // after the first coordinate.
    for (double x : kPoints) b.v(static_cast<float>(x));
    b.text("\nCELLS 3 5\nOFFSETS vtktypeint64\n");
    for (std::int64_t x : {0, 3, 5}) b.v(x);
    // A different width from the offsets above, so the reader must take the element type from each
    // list's own line.
    b.text("\nCONNECTIVITY vtktypeint32\n");
    for (std::int32_t x : {0, 1, 2, 1, 3}) b.v(x);
    // Unlike the classic binary case, no line end follows the last value, so the end of the file
    // must also be accepted as the end of the list.
    b.text("\nCELL_TYPES 2\n").v(std::int32_t{5}).v(std::int32_t{3});
    cases.emplace_back("5.1 binary", b.s);
  }
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    // `text` belongs to `cases`, which outlives the import, so the span stays valid during the
    // call.
    auto f = import_legacy(bytes_of(text));
    ASSERT_TRUE(f) << f.error().full();
    EXPECT_EQ(f->title, "my title");
    expect_mesh(*f);
  }
}

// One file with many attribute kinds for 2 points. It covers an empty title line, an escaped name
// ("s%20one" reads as "s one"), default component counts and types, a null array inside a field,
// and an attribute in a section of zero cells.
TEST(VtkLegacy, AttributeRolesComponentsAndTypes) {
  const std::string text =
      "# vtk DataFile Version 2.0\n\nASCII\nDATASET POLYDATA\nPOINTS 2 float\n0 0 0 1 1 1\n"
      "POINT_DATA 2\nSCALARS s%20one unsigned_char\nLOOKUP_TABLE default\n1 255\n"
      "SCALARS two double 2\n1 2 3 4\nCOLOR_SCALARS col 3\n0 0.5 1 1 1 1\nVECTORS v float\n1 2 3 4 5 6\n"
      "TEXTURE_COORDINATES t 2 float\n0 0 1 1\nTENSORS tt double\n1 0 0 0 1 0 0 0 1 1 0 0 0 1 0 0 0 1\n"
      "LOOKUP_TABLE lut 1\n0 0 0 1\nFIELD fd 3\na 1 2 long\n-5 6\nNULL_ARRAY\nb 2 2 bit\n1 0 0 1\n"
      "CELL_DATA 0\nNORMALS n float\n";
  auto f = import_legacy(bytes_of(text));
  ASSERT_TRUE(f) << f.error().full();
  EXPECT_EQ(f->title, "");
  const auto& p = std::get<PieceData>(f->data.pieces[0]);
  // One expected array. `count` is the number of single values, not of tuples: 2 points with 9
  // components give 18.
  struct Want {
    std::string name;
    ArrayRole role;
    std::uint32_t components;
    ElementType type;
    std::size_t count;
  };
  // Listed in file order. SCALARS without a component count has one component, and COLOR_SCALARS
  // in ASCII are floats. "LOOKUP_TABLE default" belongs to the scalars before it and gives no
  // entry of its own, while "LOOKUP_TABLE lut 1" defines a table of one entry with 4 components.
  const std::vector<Want> want = {
      {"s one", ArrayRole::Scalars, 1, ElementType::U8, 2},
      {"two", ArrayRole::Scalars, 2, ElementType::F64, 4},
      {"col", ArrayRole::ColorScalars, 3, ElementType::F32, 6},
      {"v", ArrayRole::Vectors, 3, ElementType::F32, 6},
      {"t", ArrayRole::TextureCoordinates, 2, ElementType::F32, 4},
      {"tt", ArrayRole::Tensors, 9, ElementType::F64, 18},
      {"lut", ArrayRole::LookupTable, 4, ElementType::F32, 4},
  };
  // The one extra entry is the FIELD, which is kept as a FieldData beside the plain arrays and
  // checked separately below.
  ASSERT_EQ(p.point_data.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto& a = std::get<DataArray>(p.point_data[i]);
    EXPECT_EQ(a.name, want[i].name);
    EXPECT_EQ(a.role, want[i].role);
    EXPECT_EQ(a.components, want[i].components);
    EXPECT_EQ(element_type(a.values), want[i].type);
    EXPECT_EQ(value_count(a.values), want[i].count);
  }
  // 255 shows that unsigned_char is read as an unsigned byte and not as a negative number.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<DataArray>(p.point_data[0]).values),
            (std::vector<std::uint8_t>{1, 255}));
  // The field is the last attribute of the POINT_DATA section, and the entries keep the order of
  // the file.
  const auto& field = std::get<FieldData>(p.point_data.back());
  EXPECT_EQ(field.name, "fd");
  // The field announces 3 arrays, but NULL_ARRAY counts towards that number without giving an
  // array, so 2 remain.
  ASSERT_EQ(field.arrays.size(), 2u);
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(field.arrays[0].values), (std::vector<std::int64_t>{-5, 6}));
  // "b 2 2 bit" means 2 components for 2 tuples, so 4 bits. The model holds one bit per byte.
  EXPECT_EQ(std::get<BitValues>(field.arrays[1].values).bits, (std::vector<std::uint8_t>{1, 0, 0, 1}));
  // "CELL_DATA 0" still keeps its NORMALS entry, with its role, although there are no cells to
  // give it values.
  ASSERT_EQ(p.cell_data.size(), 1u);
  EXPECT_EQ(std::get<DataArray>(p.cell_data[0]).role, ArrayRole::Normals);
}

// A number must be representable in its declared type, whether written as an integer or with a
// point or exponent. Whole values such as 255.0 are accepted for integer types; fractions and
// values outside the range are refused.
TEST(VtkLegacy, IntegerTextsAtTheEdgesOfTheirTypes) {
  struct Case {
    const char* type;
    const char* text;
    std::optional<double> value; // none: refused
  };
  // For long, the integer text 9223372036854775807 is read, while 9007199254740993.0 is refused:
  // it is 2^53 + 1, which a double cannot hold exactly. 4.5e15 lies below 2^53 and passes. For
  // int, 2147483648 is one too large in both spellings, while -2147483648.0 is the lowest value
  // and is accepted.
  const std::vector<Case> cases = {
      {"long", "9223372036854775807", 9223372036854775807.0},
      {"long", "-9223372036854775808", -9223372036854775808.0},
      {"long", "9223372036854775808", std::nullopt},
      {"long", "-9223372036854775809", std::nullopt},
      {"long", "9223372036854775808.0", std::nullopt},
      {"long", "9.3e18", std::nullopt},
      {"long", "9007199254740993.0", std::nullopt},
      {"long", "4.5e15", 4.5e15},
      {"long", "123456789012345678901234567890", std::nullopt},
      {"unsigned_long", "18446744073709551615", 18446744073709551615.0},
      {"unsigned_long", "18446744073709551616", std::nullopt},
      {"unsigned_long", "-1", std::nullopt},
      {"int", "2147483647", 2147483647.0},
      {"int", "2147483648", std::nullopt},
      {"int", "2147483648.0", std::nullopt},
      {"int", "-2147483648.0", -2147483648.0},
      {"unsigned_char", "255", 255.0},
      {"unsigned_char", "256", std::nullopt},
      {"unsigned_char", "255.0", 255.0},
      {"unsigned_char", "2.5", std::nullopt},
      {"short", "-32769", std::nullopt},
      {"int", "1e400", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.type, c.text));
    // A minimal file whose only attribute is a field array "a" of one component and one tuple, so
    // the text under test is the single value that gets parsed as the declared type.
    const std::string text = fmt::format(
        "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\nPOINTS 1 float\n0 0 0\nPOINT_DATA 1\nFIELD f 1\n"
        "a 1 1 {}\n{}\n",
        c.type, c.text);
    auto f = import_legacy(bytes_of(text));
    // Overflow, wrong sign, fraction and lost precision must all give the same message. The loop
    // moves on afterwards, since a refused import has no field to read.
    if (!c.value) {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().display().find("is not a number of the declared type"), std::string::npos) << f.error().display();
      continue;
    }
    ASSERT_TRUE(f) << f.error().full();
    double got = 0;
    const auto& field = std::get<FieldData>(std::get<PieceData>(f->data.pieces.at(0)).point_data.at(0));
    // The vector type follows the declared type, so the value is fetched generically and compared
    // as a double. The limits of long and unsigned_long are rounded to 2^63 and 2^64 on both sides
    // of that comparison.
    std::visit(
        [&](const auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, BitValues>) got = static_cast<double>(v.at(0));
        },
        field.arrays.at(0).values);
    EXPECT_EQ(got, *c.value);
  }
}

// In a binary file COLOR_SCALARS are single unsigned bytes, not the floats of the ASCII form, and
// bits are packed eight to a byte.
TEST(VtkLegacy, BinaryBitsAndColourBytes) {
  Be b;
  // 3 points with 2 components take 6 colour bytes. The three bits share one byte, highest bit
  // first: \xa0 is 1010 0000, which gives 1, 0, 1 and leaves five unused bits. The literals must
  // hold no zero byte, as text() would stop there. POINT_DATA names 3 points although POINTS says
  // 0, and the import accepts this.
  b.text("# vtk DataFile Version 3.0\nt\nBINARY\nDATASET POLYDATA\nPOINTS 0 float\nPOINT_DATA 3\n"
         "COLOR_SCALARS c 2\n\x01\x02\x03\x04\x05\x06\nFIELD f 1\nbits 1 3 bit\n\xa0\n");
  auto f = import_legacy(bytes_of(b.s));
  ASSERT_TRUE(f) << f.error().full();
  const auto& p = std::get<PieceData>(f->data.pieces[0]);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<DataArray>(p.point_data[0]).values),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::get<BitValues>(std::get<FieldData>(p.point_data[1]).arrays[0].values).bits,
            (std::vector<std::uint8_t>{1, 0, 1}));
}

// STRUCTURED_POINTS becomes ImageData. The file has no points and no attributes, yet it must still
// give one piece.
TEST(VtkLegacy, GridsKeepTheirDimensionsOriginAndSpacing) {
  // The temporary string exists only until this statement ends, and the checks below read `f`
  // after that, so the result has to own its values.
  auto f = import_legacy(bytes_of("# vtk DataFile Version 3.0\nimg\nASCII\nDATASET STRUCTURED_POINTS\n"
                                  "DIMENSIONS 3 4 5\nORIGIN 1.5 2.5 3.5\nSPACING 2 2 0.5\n"));
  ASSERT_TRUE(f) << f.error().full();
  EXPECT_EQ(f->data.kind, DataSetKind::ImageData);
  // whole_extent is an optional variant. A legacy file fills it with point counts per axis
  // (Dimensions), while the XML image test finds IndexRanges in it.
  EXPECT_EQ(std::get<Dimensions>(*f->data.whole_extent).n, (std::array<std::uint32_t, 3>{3, 4, 5}));
  EXPECT_EQ(f->data.origin, (std::array<double, 3>{1.5, 2.5, 3.5}));
  EXPECT_EQ(f->data.spacing, (std::array<double, 3>{2, 2, 0.5}));
  ASSERT_EQ(f->data.pieces.size(), 1u);
}

TEST(VtkLegacy, MalformedFilesAreRefusedBeforeAnythingIsSized) {
  // Common beginnings that put the fault of a case behind a valid header. `ug51` already includes
  // an empty POINTS section, so its cases start at CELLS, whereas the cases built on `ug` and
  // `bin` bring their own POINTS line where they need one.
  const std::string ug = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET UNSTRUCTURED_GRID\n";
  const std::string ug51 = "# vtk DataFile Version 5.1\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 0 float\n";
  const std::string bin = "# vtk DataFile Version 3.0\nt\nBINARY\nDATASET UNSTRUCTURED_GRID\n";
  struct Case {
    const char* label;
    std::string text;
    // Only a part of the message is matched, because the display text also carries the position in
    // the input.
    std::string message_part;
  };
  // 10^12 float points would need 1.2 * 10^13 bytes where 2 follow. 9223372036854775807 points
  // times 3 coordinates exceeds 64 bits, so that product must be checked before it is used. In
  // "too few values", the spaces after the 5 leave more text than six one-digit numbers need, so
  // the failure is met while reading values and not by the length check. In "a list longer than
  // its cells", the one cell takes 2 of the 4 integers.
  const std::vector<Case> cases = {
      {"not VTK", "hello\n", "Not a legacy VTK file"},
      {"no format line", "# vtk DataFile Version 3.0\nt\n", "ASCII or BINARY"},
      {"neither ASCII nor BINARY", "# vtk DataFile Version 3.0\nt\nTEXT\n", "neither ASCII nor BINARY"},
      {"a huge binary POINTS count", bin + "POINTS 1000000000000 float\n\x01\x02", "only 2 bytes follow"},
      {"a POINTS count past the text", ug + "POINTS 1000000000 float\n1 2 3\n", "bytes of text follow"},
      {"a count that overflows", bin + "POINTS 9223372036854775807 double\n", "not fit"},
      {"too few values", ug + "POINTS 2 float\n1 2 3 4 5          \n", "the text ends after 5 of 6 values"},
      {"a bad number", ug + "POINTS 1 float\n1 x 3\n", "\"x\" is not a number"},
      {"an integer out of range", ug + "POINTS 0 float\nCELLS 1 2\n1 3000000000\n", "is not a number"},
      {"a cell claiming more points than listed", ug + "POINTS 0 float\nCELLS 1 3\n5 0 1\n", "claims 5 points"},
      {"a negative point index", ug + "POINTS 0 float\nCELLS 1 2\n1 -1\n", "negative point index"},
      {"a list longer than its cells", ug + "POINTS 0 float\nCELLS 1 4\n1 0 1 0\n", "its 1 cells use 2"},
      {"decreasing offsets", ug51 + "CELLS 3 2\nOFFSETS vtktypeint64\n0 2 1\nCONNECTIVITY vtktypeint64\n0 1\n",
       "lies before the end of the cell before it"},
      {"offsets past the connectivity", ug51 + "CELLS 2 2\nOFFSETS vtktypeint64\n0 3\nCONNECTIVITY vtktypeint64\n0 1\n",
       "past the connectivity"},
      {"a first offset other than 0", ug51 + "CELLS 2 2\nOFFSETS vtktypeint64\n1 2\nCONNECTIVITY vtktypeint64\n0 1\n",
       "first offset must be 0"},
      {"fewer types than cells", ug + "POINTS 0 float\nCELLS 1 2\n1 0\nCELL_TYPES 0\n", "0 cell types for 1 cells"},
      {"a cell type beyond 255", ug + "POINTS 0 float\nCELLS 1 2\n1 0\nCELL_TYPES 1\n300\n", "no cell type"},
      {"an unknown keyword", ug + "SHAPES 3\n", "unknown keyword \"SHAPES\""},
      {"an unknown type", ug + "POINTS 1 quaternion\n", "Unsupported data type \"quaternion\""},
      {"an attribute outside the data sections", ug + "SCALARS s float\n", "outside POINT_DATA"},
      {"no data set", "# vtk DataFile Version 3.0\nt\nASCII\n", "no DATASET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto f = import_legacy(bytes_of(c.text));
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().display().find(c.message_part), std::string::npos) << f.error().display();
  }
}

// Each case is written once as text, and the loop below derives the binary file from it, so both
// forms describe the same cells. A new case therefore needs only a text entry, provided its types
// are known to the conversion.
TEST(VtkLegacy, BinaryCellsFailAsTheirTextForm) {
  // Each case in both forms: the binary file is read straight into its arrays, and must refuse
  // exactly what the text form refuses, with the same message.
  struct Case {
    const char* label;
    std::string version;
    // Must end with a line end, and values on a line are separated by single spaces; the
    // conversion loop relies on both.
    std::string cells; // "KEYWORD a b" lines and their values, one list per line
  };
  // "float offsets, no cells" has an empty value line, so even a list without values must be
  // refused for its type. "no connectivity" stops at a keyword line that has no values after it.
  const std::vector<Case> cases = {
      {"a cell claiming more points than listed", "3.0", "CELLS 1 3\n5 0 1\n"},
      {"a negative count", "3.0", "CELLS 1 3\n-2 0 1\n"},
      {"a negative point index", "3.0", "CELLS 2 5\n1 0\n2 0 -1\n"},
      {"a list longer than its cells", "3.0", "CELLS 1 4\n1 0 1 0\n"},
      {"a list shorter than its cells", "3.0", "CELLS 2 3\n2 0 1\n"},
      {"more cells than values", "3.0", "CELLS 3 2\n1 0\n"},
      {"a cell type beyond 255", "3.0", "CELLS 1 2\n1 0\nCELL_TYPES 1\n300\n"},
      {"a negative cell type", "3.0", "CELLS 1 2\n1 0\nCELL_TYPES 1\n-3\n"},
      {"a negative offset", "5.1", "CELLS 2 1\nOFFSETS vtktypeint64\n-1 1\nCONNECTIVITY vtktypeint64\n0\n"},
      {"a negative later offset", "5.1", "CELLS 3 1\nOFFSETS vtktypeint32\n0 1 -7\nCONNECTIVITY vtktypeint64\n0\n"},
      {"a negative index", "5.1", "CELLS 2 2\nOFFSETS vtktypeint64\n0 2\nCONNECTIVITY vtktypeint16\n0 -4\n"},
      {"float offsets", "5.1", "CELLS 2 1\nOFFSETS float\n0 1\nCONNECTIVITY vtktypeint64\n0\n"},
      {"float offsets, no cells", "5.1", "CELLS 0 1\nOFFSETS double\n\nCONNECTIVITY vtktypeint64\n0\n"},
      {"bit connectivity", "5.1", "CELLS 2 1\nOFFSETS vtktypeint64\n0 1\nCONNECTIVITY bit\n1\n"},
      {"a first offset other than 0", "5.1", "CELLS 2 2\nOFFSETS vtktypeuint64\n1 2\nCONNECTIVITY vtktypeint64\n0 1\n"},
      {"decreasing offsets", "5.1", "CELLS 3 2\nOFFSETS vtktypeint64\n0 2 1\nCONNECTIVITY vtktypeuint32\n0 1\n"},
      {"offsets past the connectivity", "5.1", "CELLS 2 2\nOFFSETS vtktypeint64\n0 3\nCONNECTIVITY vtktypeint64\n0 1\n"},
      {"no connectivity", "5.1", "CELLS 2 2\nOFFSETS vtktypeint64\n0 2\nCELL_TYPES 1\n"},
  };
  // Returns the text after the first space, so "OFFSETS vtktypeint64" gives "vtktypeint64". It is
  // used only for lines made of one keyword and a type.
  const auto type_of = [](std::string_view line) {
    const std::string_view t = line.substr(line.find(' ') + 1);
    return std::string(t);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string head = "# vtk DataFile Version " + c.version + "\nt\n";
    const std::string text = head + "ASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 0 float\n" + c.cells;
    // The binary form: the same lines, each value list written big-endian in its declared type
    // (CELLS lists and CELL_TYPES as 32-bit integers).
    Be b;
    b.text(head + "BINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 0 float\n");
    // The type of the value list being converted. Each keyword line sets it anew.
    std::string type = "int";
    // True while a value list has been written but not yet closed by its line end.
    bool values_before = false;
    std::size_t at = 0;
    while (at < c.cells.size()) {
      // A `cells` text without a final '\n' would make `nl` npos; `at` would then wrap round to 0
      // and the loop would not end.
      const std::size_t nl = c.cells.find('\n', at);
      const std::string line = c.cells.substr(at, nl - at);
      at = nl + 1;
      // Keyword lines start with a letter, value lines with a digit or a minus sign. An empty line
      // counts as a list of no values. The cast is needed because isalpha is undefined for
      // negative char values.
      const bool keyword = !line.empty() && std::isalpha(static_cast<unsigned char>(line[0]));
      if (keyword) {
        // The values of one keyword are one packed run, ended by a line end.
        if (values_before) b.text("\n");
        values_before = false;
        b.text(line + "\n");
        // Only OFFSETS and CONNECTIVITY lines name a type. CELLS and CELL_TYPES lines carry
        // counts, and their lists are 32-bit integers.
        type = line.starts_with("OFFSETS") || line.starts_with("CONNECTIVITY") ? type_of(line) : "int";
        continue;
      }
      // double serves as a common carrier for the integer, float and bit lists. The numbers in the
      // table are small enough to pass through it unchanged.
      std::vector<double> values;
      for (std::size_t p = 0; p < line.size();) {
        std::size_t q = line.find(' ', p);
        if (q == std::string::npos) q = line.size();
        values.push_back(std::stod(line.substr(p, q - p)));
        p = q + 1;
      }
      for (double v : values) {
        // Writes the value in the width that the type line declares. A type without a branch here
        // would write nothing, and the binary file would then fail for a different reason than the
        // text, so a case with a new type needs a new branch.
        if (type == "int" || type == "vtktypeint32") b.v(static_cast<std::int32_t>(v));
        else if (type == "vtktypeint64") b.v(static_cast<std::int64_t>(v));
        else if (type == "vtktypeuint64") b.v(static_cast<std::uint64_t>(v));
        else if (type == "vtktypeuint32") b.v(static_cast<std::uint32_t>(v));
        else if (type == "float") b.v(static_cast<float>(v));
        else if (type == "double") b.v(v);
        else if (type == "vtktypeint16") {
          // Be::v takes only 4 and 8 bytes. Going through int16_t first keeps the sign: -4 becomes
          // 0xFFFC and is written as FF FC.
          const auto u = std::byteswap(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
          b.s.append(reinterpret_cast<const char*>(&u), 2);
        } else if (type == "bit") {
          // The first bit of a byte is its highest, so a single 1 becomes 0x80. Each value takes a
          // byte of its own here, which matches the packed form only for lists of one bit, as in
          // the table.
          b.s.push_back(static_cast<char>(v != 0 ? 0x80 : 0));
        }
      }
      values_before = true;
    }
    // Closes the last list, which has no keyword line after it to do so.
    if (values_before) b.text("\n");
    // `text` and `b.s` hold the same cells; only the encoding and the ASCII or BINARY line differ.
    auto t = import_legacy(bytes_of(text));
    auto bin = import_legacy(bytes_of(b.s));
    ASSERT_FALSE(t) << "text form read";
    ASSERT_FALSE(bin) << "binary form read";
    // The same refusal, at the line of the text and at the byte of the binary file.
    EXPECT_EQ(bin.error().cause_message(), t.error().cause_message());
    // The line is asserted before it is dereferenced in the display check below, and the offset
    // likewise.
    ASSERT_TRUE(t.error().input_location() && t.error().input_location()->line);
    ASSERT_TRUE(bin.error().input_location() && bin.error().input_location()->offset);
    // An error in binary data has a byte offset and no line, and this decides which position the
    // display text names.
    EXPECT_FALSE(bin.error().input_location()->line);
    EXPECT_EQ(t.error().display(),
              fmt::format("{} (line {})", t.error().cause_message(), *t.error().input_location()->line));
    EXPECT_EQ(bin.error().display(),
              fmt::format("{} (byte {})", bin.error().cause_message(), *bin.error().input_location()->offset));
  }
}

// ---- XML --------------------------------------------------------------------------------------

std::string base64(std::string_view in) {
  // The 64 digits indexed by 6-bit groups. Unused places in the last group of four are filled with
  // '='.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, since the size is unsigned and would wrap for
  // inputs shorter than 2 bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Each char goes through uint8_t before it is widened; otherwise bytes from 0x80 up would be
    // sign-extended and overwrite the higher groups.
    const auto n = (std::uint32_t(std::uint8_t(in[i])) << 16) | (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                   std::uint8_t(in[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(n >> (6 * k)) & 63]);
  }
  // One or two bytes are left. One byte gives two digits and "==", two bytes give three digits and
  // "=". A 4-byte header encoded alone thus becomes 8 characters that end in "==", padding that
  // can stand in the middle of an array's text.
  if (i < in.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Copies the values in host order and, for `big`, reverses the bytes of each element, so the two
// byte orders come out right on a little-endian host. One-byte types are the same either way.
template <typename T>
std::string raw(const std::vector<T>& v, bool big = false) {
  std::string s(v.size() * sizeof(T), '\0');
  std::memcpy(s.data(), v.data(), s.size());
  if (big) {
    // Steps by whole elements. Reversing the entire buffer would reverse the order of the values
    // as well.
    for (std::size_t i = 0; i < s.size(); i += sizeof(T)) std::reverse(s.begin() + i, s.begin() + i + sizeof(T));
  }
  return s;
}

// One integer as file bytes. Callers name H explicitly, because the type decides the width of the
// header field: 4 bytes for uint32_t, 8 for uint64_t.
template <typename H>
std::string header(H value, bool big = false) {
  return raw(std::vector<H>{value}, big);
}

/// How one array's binary data is laid out.
struct Layout {
  // Selects 8-byte header integers in place of 4-byte ones. The cases fill this struct by
  // position, as in {true, false, true, 8}, so reordering the fields would silently change what
  // they test.
  bool uint64_header = false;
  // Applies to the header integers in encode and to the array values in xml_mesh; the file states
  // one byte order for both.
  bool big = false;
  bool zlib = false;
  std::size_t block = 16; // uncompressed block size
};

// Without zlib the result is the byte count followed by the data. With zlib it is the block count,
// the block size, the size of a partial last block, the compressed size of every block, and then
// the blocks. The caller has already put `data` in the byte order of the layout.
std::string encode(const std::string& data, const Layout& l) {
  // Writes one header integer in the width and byte order of the layout.
  const auto h = [&](std::uint64_t v) {
    return l.uint64_header ? header<std::uint64_t>(v, l.big) : header<std::uint32_t>(static_cast<std::uint32_t>(v), l.big);
  };
  if (!l.zlib) return h(data.size()) + data;
  std::string head, blocks;
  // Rounded up so that a partial block is counted: 40 bytes in blocks of 16 make 3 blocks.
  const std::size_t n = (data.size() + l.block - 1) / l.block;
  // The third number is 0 when the data fills its last block. 40 bytes in blocks of 16 give 3, 16,
  // 8, while 96 bytes give 6, 16, 0.
  head = h(n) + h(l.block) + h(data.size() % l.block);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string part = data.substr(k * l.block, l.block);
    // On entry `len` is the room in `out`, and compress replaces it with the bytes actually
    // written, hence the resize below.
    uLongf len = compressBound(part.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(part.data()),
                       part.size()),
              Z_OK);
    out.resize(len);
    // Sizes and blocks are gathered in separate strings because the whole size table precedes the
    // first block.
    head += h(out.size());
    blocks += out;
  }
  return head + blocks;
}

// Where an array's values stand. Inline encodes header and data as one base64 run and InlineSplit
// as two. The appended kinds leave only an offset in the array element and put the bytes at the
// end of the file.
enum class Where { Ascii, AsciiWithInformation, Inline, InlineSplit, AppendedRaw, AppendedBase64 };

// Writes the mesh of kPoints, kConnectivity and kOffsets as an unstructured grid in the chosen
// encoding. The two ASCII kinds take their values from fixed text, so of `l` only the attributes
// on the root element affect them.
std::string xml_mesh(Where where, const Layout& l) {
  // The order and element types must match `types`, `names` and `ascii` below, which share the
  // index i. The UInt8 array needs no byte order.
  const std::vector<std::string> data = {raw(kPoints, l.big), raw(std::vector<std::int64_t>{0, 1, 2, 1, 3}, l.big),
                                         raw(std::vector<std::int32_t>{3, 5}, l.big),
                                         raw(std::vector<std::uint8_t>{5, 3})};
  const char* types[] = {"Float64", "Int64", "Int32", "UInt8"};
  const char* names[] = {"Points", "connectivity", "offsets", "types"};
  const char* ascii[] = {"0 0 0 1 0 0\n 0 1 0 1 1 2", "0 1 2 1 3", "3 5", "5 3"};
  std::string appended;
  std::string arrays[4];
  for (int i = 0; i < 4; ++i) {
    // Only the points are marked as tuples of 3; the other arrays are left at the default
    // component count.
    const std::string attrs = fmt::format("type=\"{}\" Name=\"{}\"{}", types[i], names[i], i == 0 ? " NumberOfComponents=\"3\"" : "");
    switch (where) {
    case Where::Ascii: arrays[i] = fmt::format("<DataArray {} format=\"ascii\">{}</DataArray>", attrs, ascii[i]); break;
    case Where::AsciiWithInformation:
      // As VTK writes the coordinates: their range in <InformationKey> elements after the values.
      arrays[i] = fmt::format("<DataArray {} format=\"ascii\">{}{}</DataArray>", attrs, ascii[i],
                              i == 0 ? "\n<InformationKey name=\"L2_NORM_RANGE\" location=\"vtkDataArray\" length=\"2\">"
                                       "<Value index=\"0\">\n0\n</Value><Value index=\"1\">\n2.449\n</Value></InformationKey>\n"
                                     : "");
      break;
    case Where::Inline:
      // The line breaks and spaces around the base64 text are deliberate input: the reader must
      // skip them.
      arrays[i] = fmt::format("<DataArray {} format=\"binary\">\n  {}\n</DataArray>", attrs, base64(encode(data[i], l)));
      break;
    case Where::InlineSplit: {
      // Header and data encoded apart, as VTK writes them.
      const std::string e = encode(data[i], l);
      // The header's length in bytes, where the encoded data is cut. Uncompressed it is one
      // integer, compressed it is 3 plus one per block. The 96 bytes of points in blocks of 8 with
      // UInt64 give 8 * (3 + 12) = 120.
      const std::size_t hs = l.zlib ? (l.uint64_header ? 8 : 4) * (3 + (data[i].size() + l.block - 1) / l.block)
                                    : (l.uint64_header ? 8 : 4);
      arrays[i] = fmt::format("<DataArray {} format=\"binary\">{}{}</DataArray>", attrs, base64(e.substr(0, hs)),
                              base64(e.substr(hs)));
      break;
    }
    case Where::AppendedRaw:
    case Where::AppendedBase64: {
      // The offset is taken before this array is appended, so it marks the array's own start. It
      // counts characters as stored: after the 4 + 96 bytes of the points, the next array starts
      // at 100 in raw form and at 136 in base64.
      arrays[i] = fmt::format("<DataArray {} format=\"appended\" offset=\"{}\"/>", attrs, appended.size());
      const std::string e = encode(data[i], l);
      appended += where == Where::AppendedRaw ? e : base64(e);
      break;
    }
    }
  }
  std::string file = fmt::format(
      "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"{}\" "
      "header_type=\"{}\"{}>\n<UnstructuredGrid><Piece NumberOfPoints=\"4\" NumberOfCells=\"2\">\n"
      "<Points>{}</Points><Cells>{}{}{}</Cells></Piece></UnstructuredGrid>\n",
      l.big ? "BigEndian" : "LittleEndian", l.uint64_header ? "UInt64" : "UInt32",
      l.zlib ? " compressor=\"vtkZLibDataCompressor\"" : "", arrays[0], arrays[1], arrays[2], arrays[3]);
  // Offsets count from just after the underscore, so the blank and line break before it do not
  // matter.
  if (where == Where::AppendedRaw || where == Where::AppendedBase64)
    file += fmt::format("<AppendedData encoding=\"{}\">\n _{}\n</AppendedData>\n",
                        where == Where::AppendedRaw ? "raw" : "base64", appended);
  return file + "</VTKFile>\n";
}

// The block sizes are chosen to cut the data differently. Blocks of 5 split the 8-byte coordinates
// and leave 1 of the 96 bytes for the last block, while blocks of 24 divide the points evenly.
TEST(VtkXml, EveryEncodingGivesTheSamePiece) {
  struct Case {
    const char* label;
    Where where;
    Layout layout;
  };
  const std::vector<Case> cases = {
      {"ascii", Where::Ascii, {}},
      {"ascii, the coordinates' range as VTK writes it inside their array", Where::AsciiWithInformation, {}},
      {"inline, UInt32 header", Where::Inline, {}},
      {"inline, UInt64 header", Where::Inline, {true}},
      {"inline, header encoded apart", Where::InlineSplit, {true}},
      {"inline, big-endian", Where::Inline, {false, true}},
      {"inline zlib", Where::Inline, {false, false, true}},
      {"inline zlib, blocks encoded apart, UInt64", Where::InlineSplit, {true, false, true, 8}},
      {"appended raw", Where::AppendedRaw, {}},
      {"appended raw zlib, big-endian UInt64", Where::AppendedRaw, {true, true, true, 24}},
      {"appended base64", Where::AppendedBase64, {}},
      {"appended base64 zlib", Where::AppendedBase64, {false, false, true, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Kept in a variable because the span passed to import_xml only views it.
    const std::string text = xml_mesh(c.where, c.layout);
    auto f = import_xml(bytes_of(text));
    ASSERT_TRUE(f) << f.error().full();
    // The XML form written here has no title, so the field shared with the legacy import stays
    // empty.
    EXPECT_EQ(f->title, "");
    expect_mesh(*f);
  }
}

TEST(VtkXml, HostileHeadersAndCellsAreRefused) {
  // Wraps one points array in a PolyData file. `extra` adds attributes to the root, and `tail`
  // goes after the grid, where AppendedData belongs. The piece states no NumberOfPoints, which the
  // cases about missing counts depend on.
  const auto with_points = [](const std::string& array, const std::string& extra = "", const std::string& tail = "") {
    return "<VTKFile type=\"PolyData\"" + extra + "><PolyData><Piece><Points>" + array +
           "</Points></Piece></PolyData>" + tail + "</VTKFile>";
  };
  // Encodes header and data as one base64 run. The root names no header_type, and the payloads use
  // 32-bit header integers throughout.
  const auto binary = [&](const std::string& payload, const std::string& extra = "") {
    return with_points("<DataArray type=\"Float32\" format=\"binary\">" + base64(payload) + "</DataArray>", extra);
  };
  const std::string zlib = " compressor=\"vtkZLibDataCompressor\"";
  const std::string lz4 = " compressor=\"vtkLZ4DataCompressor\"", lzma = " compressor=\"vtkLZMADataCompressor\"";
  // A PolyData file with one Lines section in ASCII, for faults in the cell lists alone. The
  // offsets are cell ends without a leading 0.
  const auto lines = [](const char* conn, const char* offs) {
    return fmt::format("<VTKFile type=\"PolyData\"><PolyData><Piece><Lines><DataArray type=\"Int32\" "
                       "Name=\"connectivity\">{}</DataArray><DataArray type=\"Int32\" Name=\"offsets\">{}</DataArray>"
                       "</Lines></Piece></PolyData></VTKFile>",
                       conn, offs);
  };
  struct Case {
    const char* label;
    std::string text;
    std::string message_part;
  };
  // Compressed payloads begin with block count, block size, partial size and the compressed sizes.
  // LZ4 expands at most about 255 times, so 2 bytes cannot give 1048576. The LZMA claim of 2^31
  // bytes is instead refused for want of a piece count. The xz cases hold 12 real bytes and claim
  // 8 or 16, or add 3 bytes after the stream. "\xfd" "7zX" is split in two because the hex escape
  // would otherwise take in the 7.
  const std::vector<Case> cases = {
      {"a byte count past the data", binary(header<std::uint32_t>(1u << 30) + "abcd"), "claims 1073741824 bytes"},
      {"a byte count that is no whole number of values", binary(header<std::uint32_t>(3) + "abc"), "no whole number"},
      {"more blocks than the data holds", binary(header<std::uint32_t>(1u << 30), zlib), "claims 1073741824 blocks"},
      {"compressed sizes past the data",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(16) + header<std::uint32_t>(0) + header<std::uint32_t>(500) + "xx",
              zlib),
       "more bytes than are present"},
      {"a block claiming more than zlib can inflate",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(1u << 31) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(2) + "xx",
              zlib),
       "claims 2147483648 bytes from 2 compressed bytes"},
      {"blocks claiming gigabytes from megabytes",
       binary(header<std::uint32_t>(2000) + header<std::uint32_t>(1u << 20) + header<std::uint32_t>(0) + [] {
                // 2000 blocks of 1 MiB from 1100 bytes each. Deflate can expand about 1032 times,
                // so 1100 bytes could give some 1.13 million and no single block is impossible.
                // Only the total of about 2 GB, unsupported by any count on the piece, can be
                // refused. The size table must come before the block bytes.
                std::string sizes;
                for (int k = 0; k < 2000; ++k) sizes += header<std::uint32_t>(1100);
                return sizes + std::string(2000 * 1100, 'x');
              }(),
              zlib),
       "the piece declares no count that allows so many"},
      {"a block that is no zlib data",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(4) + header<std::uint32_t>(0) + header<std::uint32_t>(4) +
                  "abcd",
              zlib),
       "does not inflate"},
      {"an LZ4 block claiming more than LZ4 can inflate",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(1u << 20) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(2) + "xx",
              lz4),
       "claims 1048576 bytes from 2 compressed bytes"},
      {"a block that is no LZ4 data",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(4) + header<std::uint32_t>(0) + header<std::uint32_t>(4) +
                  "abcd",
              lz4),
       "does not inflate to its 4 bytes (malformed LZ4 data"},
      {"a block that is no xz data",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(16) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(16) + "abcdefghijklmnop",
              lzma),
       "does not inflate to its 16 bytes (malformed xz data)"},
      {"an xz block cut short",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(4) + header<std::uint32_t>(0) + header<std::uint32_t>(4) +
                  "\xfd" "7zX",
              lzma),
       "does not inflate to its 4 bytes (the data ends early)"},
      {"an xz block with bytes after its stream",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(12) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(static_cast<std::uint32_t>(xz(std::string(12, 'a')).size() + 3)) +
                  xz(std::string(12, 'a')) + "xyz",
              lzma),
       "block 0: a block holds 3 bytes after its xz stream"},
      {"an xz block that gives more than it claims",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(8) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(static_cast<std::uint32_t>(xz(std::string(12, 'a')).size())) +
                  xz(std::string(12, 'a')),
              lzma),
       "block 0: a block inflates to more than its 8 bytes"},
      {"an xz block that gives less than it claims",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(16) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(static_cast<std::uint32_t>(xz(std::string(12, 'a')).size())) +
                  xz(std::string(12, 'a')),
              lzma),
       "block 0 does not inflate to its 16 bytes (fewer bytes)"},
      {"blocks of LZMA claiming gigabytes from a few bytes",
       binary(header<std::uint32_t>(1) + header<std::uint32_t>(1u << 31) + header<std::uint32_t>(0) +
                  header<std::uint32_t>(4) + "abcd",
              lzma),
       "the piece declares no count that allows so many"},
      {"another compressor", with_points("", " compressor=\"vtkOtherDataCompressor\""),
       "Unsupported compressor \"vtkOtherDataCompressor\": vtkZLibDataCompressor, vtkLZ4DataCompressor and "
       "vtkLZMADataCompressor are read"},
      {"base64 cut short", with_points("<DataArray type=\"Float32\" format=\"binary\">AAAA</DataArray>"),
       "ends inside a data array"},
      {"no base64", with_points("<DataArray type=\"Float32\" format=\"binary\">AA!A</DataArray>"), "no base64 character"},
      {"an appended offset past the data",
       with_points("<DataArray type=\"Float32\" format=\"appended\" offset=\"99\"/>", "",
                   "<AppendedData encoding=\"raw\">_abc</AppendedData>"),
       "past the appended data"},
      {"decreasing offsets", lines("0 1 2", "2 1 3"), "lies before the end of the cell before it"},
      {"offsets past the connectivity", lines("0 1", "4"), "past the connectivity"},
      {"negative connectivity", lines("0 -1", "2"), "negative"},
      {"a string array", with_points("<DataArray type=\"String\" format=\"ascii\">a</DataArray>"), "Unsupported data array type"},
      {"broken XML", "<VTKFile type=\"PolyData\"><PolyData>", "Invalid VTK XML file"},
      {"another root", "<Mesh/>", "root element is <Mesh>"},
      {"an unknown file type", "<VTKFile type=\"HyperTreeGrid\"/>", "Unsupported VTK XML file type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto f = import_xml(bytes_of(c.text));
    ASSERT_FALSE(f);
    // The display text is printed on failure, so a changed message can be read straight from the
    // log.
    EXPECT_NE(f.error().display().find(c.message_part), std::string::npos) << f.error().display();
  }
}

TEST(VtkXml, ManyZlibBlocksInflateIntoPlaceAndTheFirstBadBlockIsNamed) {
  // 3 x 200000 coordinates in blocks of 32 KiB: enough blocks to be inflated side by side.
  constexpr std::size_t kBlock = 32768;
  // 600000 doubles are 4800000 bytes, which makes 147 blocks, the last of them only 15872 bytes
  // long. The block numbers used in the cases below stay under 146, so each refers to a full
  // block.
  std::vector<double> coords(600000);
  // The values vary along the array, so a block written to the wrong place shows up. They are
  // multiples of 0.25 and therefore exact in a double.
  for (std::size_t i = 0; i < coords.size(); ++i) coords[i] = 0.25 * static_cast<double>(i % 7919) - 3.0 * static_cast<double>(i / 7919);
  const std::string data = raw(coords);
  const std::size_t blocks = (data.size() + kBlock - 1) / kBlock;
  // `change(k, part)` may alter block k's uncompressed bytes, `spoil(k, packed)` its compressed ones.
  const auto file = [&](const std::function<void(std::size_t, std::string&)>& change,
                        const std::function<void(std::size_t, std::string&)>& spoil) {
    // 64-bit integers, to agree with the header_type that the file states below.
    std::string head = header<std::uint64_t>(blocks) + header<std::uint64_t>(kBlock) + header<std::uint64_t>(data.size() % kBlock);
    std::string packed;
    for (std::size_t k = 0; k < blocks; ++k) {
      std::string part = data.substr(k * kBlock, kBlock);
      // Runs before compression, so a changed block is still a valid zlib stream that merely
      // inflates to the wrong length.
      change(k, part);
      uLongf len = compressBound(part.size());
      std::string out(len, '\0');
      EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(part.data()), part.size()),
                Z_OK);
      out.resize(len);
      // Runs after compression but before the size is recorded. The header then matches the
      // spoiled bytes, and the fault is found while inflating and not in the size table.
      spoil(k, out);
      head += header<std::uint64_t>(out.size());
      packed += out;
    }
    return "<VTKFile type=\"PolyData\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\"><PolyData><Piece>"
           "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/></Points>"
           "</Piece></PolyData><AppendedData encoding=\"raw\">_" +
           head + packed + "</AppendedData></VTKFile>";
  };
  const auto none = [](std::size_t, std::string&) {};
  {
    const std::string text = file(none, none);
    auto f = import_xml(bytes_of(text));
    ASSERT_TRUE(f) << f.error().full();
    // Exact comparison of all 600000 values, which covers the order of the blocks as well as the
    // partial last one.
    EXPECT_EQ(std::get<std::vector<double>>(*std::get<PieceData>(f->data.pieces[0]).points), coords);
  }
  struct Case {
    const char* label;
    std::function<void(std::size_t, std::string&)> change, spoil;
    // The beginning of the expected message. It includes the block number, so it also fixes which
    // block is reported.
    std::string message;
  };
  // The first two bytes, the zlib header, stay intact so that the compressed data itself is what
  // fails. Two blocks are broken, and block 40 must be named even if block 120 is found to be bad
  // first.
  const auto garbage = [](std::size_t k, std::string& packed) {
    if (k == 40 || k == 120) std::fill(packed.begin() + 2, packed.end(), '\x5a');
  };
  // Drops one double, so the block gives 32760 bytes where 32768 are claimed.
  const auto shorter = [](std::size_t k, std::string& part) {
    if (k == 60 || k == 130) part.resize(part.size() - 8);
  };
  // Adds 8 bytes, so the block would give 32776 bytes and run into the space of the next one.
  const auto longer = [](std::size_t k, std::string& part) {
    if (k == 70 || k == 140) part += "12345678";
  };
  // Cuts off the 4-byte checksum that ends a zlib stream and 2 bytes of the compressed data before
  // it.
  const auto cut = [](std::size_t k, std::string& packed) {
    if (k == 100) packed.resize(packed.size() - 6);
  };
  const std::vector<Case> cases = {
      {"broken data in two blocks", none, garbage, "DataArray: block 40: a block does not inflate to its 32768 bytes"},
      {"two blocks that give fewer bytes", shorter, none,
       "DataArray: block 60 does not inflate to its 32768 bytes (fewer bytes)"},
      {"two blocks that give more bytes", longer, none, "DataArray: block 70: a block inflates to more than its 32768 bytes"},
      {"a block cut short", none, cut, "DataArray: block 100: a block does not inflate to its 32768 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = file(c.change, c.spoil);
    auto f = import_xml(bytes_of(text));
    ASSERT_FALSE(f);
    // Compares the start of the message and not a part anywhere in it, so the text must open with
    // the array and the lowest bad block.
    EXPECT_EQ(f.error().display().substr(0, c.message.size()), c.message) << f.error().display();
  }
}

TEST(VtkXml, CompressedPolyDataCellDataIsBoundByTheCellsOfEverySection) {
  // Two vertices, a line, a strip and a triangle: the cell data holds one value per cell of the
  // four sections, in their order; one value more is past what the counts allow.
  const auto file = [](std::size_t values) {
    // The values 0.5, 1.5 and so on differ from one another, so the check below also proves their
    // order.
    std::vector<float> v(values);
    for (std::size_t i = 0; i < values; ++i) v[i] = 0.5f + static_cast<float>(i);
    // Builds one cell section. The element name is used for both the opening and closing tag,
    // hence the numbered placeholders.
    const auto section = [](const char* name, const char* connectivity, const char* offsets) {
      return fmt::format("<{0}><DataArray type=\"Int32\" Name=\"connectivity\">{1}</DataArray>"
                         "<DataArray type=\"Int32\" Name=\"offsets\">{2}</DataArray></{0}>",
                         name, connectivity, offsets);
    };
    // The counts allow 2 + 1 + 1 + 1 = 5 cells. Five floats are 20 bytes, so blocks of 8 give 3
    // blocks with 4 bytes in the last. The strip is one cell although it uses 4 points.
    return fmt::format(
        "<VTKFile type=\"PolyData\" compressor=\"vtkZLibDataCompressor\"><PolyData><Piece NumberOfPoints=\"4\" "
        "NumberOfVerts=\"2\" NumberOfLines=\"1\" NumberOfStrips=\"1\" NumberOfPolys=\"1\"><Points><DataArray "
        "type=\"Float64\" NumberOfComponents=\"3\">0 0 0 1 0 0 0 1 0 1 1 2</DataArray></Points>{}{}{}{}<CellData>"
        "<DataArray type=\"Float32\" Name=\"c\" format=\"binary\">{}</DataArray></CellData></Piece></PolyData>"
        "</VTKFile>",
        section("Verts", "0 3", "1 2"), section("Lines", "0 1", "2"), section("Strips", "0 1 2 3", "4"),
        section("Polys", "0 1 2", "3"), base64(encode(raw(v), Layout{false, false, true, 8})));
  };
  const std::string fits = file(5);
  auto f = import_xml(bytes_of(fits));
  ASSERT_TRUE(f) << f.error().full();
  const auto& p = std::get<PieceData>(f->data.pieces[0]);
  ASSERT_EQ(p.cell_data.size(), 1u);
  EXPECT_EQ(std::get<std::vector<float>>(std::get<DataArray>(p.cell_data[0]).values),
            (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f}));
  // The sections are optional in a piece, so this one is asserted before it is read. Its offsets 1
  // and 2 are the ends of two cells of one point each.
  ASSERT_TRUE(p.verts);
  EXPECT_EQ(p.verts->offsets, (std::vector<std::uint64_t>{1, 2}));

  // Six floats are valid zlib data in a consistent header, so nothing but the count of 5 cells can
  // refuse them.
  const std::string past = file(6);
  auto refused = import_xml(bytes_of(past));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find(
                "DataArray c: the compressed blocks claim 6 values, more than the 5 the piece's counts allow"),
            std::string::npos)
      << refused.error().display();
}

TEST(VtkXml, BinaryCellArraysAreCheckedAsTheyBecomeCellArrays) {
  // Appended raw cells of an unstructured grid: Int64 indices and UInt8 types become the cell
  // arrays as they are, once checked; other widths are widened.
  const auto grid = [](const std::string& conn_type, const std::string& conn, const std::string& offs_type,
                       const std::string& offs, const std::string& types_type, const std::string& types) {
    // Each array is preceded by its byte count as a 32-bit integer, taken from the actual bytes,
    // so a cut array is reported for its length and not for running past the data.
    const std::string a = header<std::uint32_t>(static_cast<std::uint32_t>(conn.size())) + conn;
    const std::string b = header<std::uint32_t>(static_cast<std::uint32_t>(offs.size())) + offs;
    const std::string c = header<std::uint32_t>(static_cast<std::uint32_t>(types.size())) + types;
    return fmt::format(
        "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece><Cells>"
        "<DataArray type=\"{}\" Name=\"connectivity\" format=\"appended\" offset=\"0\"/>"
        "<DataArray type=\"{}\" Name=\"offsets\" format=\"appended\" offset=\"{}\"/>"
        "<DataArray type=\"{}\" Name=\"types\" format=\"appended\" offset=\"{}\"/>"
        "</Cells></Piece></UnstructuredGrid><AppendedData encoding=\"raw\">_{}</AppendedData></VTKFile>",
        conn_type, offs_type, a.size(), types_type, a.size() + b.size(), a + b + c);
  };
  const std::string conn = raw(std::vector<std::int64_t>{0, 1, 2, 1, 3});
  const std::string offs = raw(std::vector<std::int64_t>{3, 5});
  const std::string types = raw(std::vector<std::uint8_t>{5, 3});
  struct Case {
    const char* label;
    std::string text;
    std::string error; // empty: read
  };
  // The sign has to be checked before an index is taken as unsigned, where -1 would turn into
  // 18446744073709551615. That applies to Int64, which keeps its width, as well as to the narrower
  // types that are widened. The 18 bytes of the cut Int32 array are four values and half of a
  // fifth.
  const std::vector<Case> cases = {
      {"Int64 and UInt8", grid("Int64", conn, "Int64", offs, "UInt8", types), ""},
      {"UInt64, Int32 and Int32", grid("UInt64", conn, "Int32", raw(std::vector<std::int32_t>{3, 5}), "Int32",
                                        raw(std::vector<std::int32_t>{5, 3})), ""},
      {"UInt32, UInt16 and UInt8", grid("UInt32", raw(std::vector<std::uint32_t>{0, 1, 2, 1, 3}), "UInt16",
                                         raw(std::vector<std::uint16_t>{3, 5}), "UInt8", types), ""},
      {"a negative Int64 index", grid("Int64", raw(std::vector<std::int64_t>{0, -1, 2, 1, 3}), "Int64", offs, "UInt8", types),
       "Cells connectivity: entry 1 is negative (-1) (line 1)"},
      {"a negative Int64 offset", grid("Int64", conn, "Int64", raw(std::vector<std::int64_t>{3, std::numeric_limits<std::int64_t>::min()}), "UInt8", types),
       "Cells offsets: entry 1 is negative (-9223372036854775808) (line 1)"},
      {"a negative Int32 index", grid("Int32", raw(std::vector<std::int32_t>{0, 1, -2, 1, 3}), "Int64", offs, "UInt8", types),
       "Cells connectivity: entry 2 is negative (-2) (line 1)"},
      {"a negative Int16 offset", grid("Int64", conn, "Int16", raw(std::vector<std::int16_t>{3, -5}), "UInt8", types),
       "Cells offsets: entry 1 is negative (-5) (line 1)"},
      {"Int32 indices cut short", grid("Int32", raw(std::vector<std::int32_t>{0, 1, 2, 1, 3}).substr(0, 18), "Int64", offs, "UInt8", types),
       "DataArray connectivity: 18 bytes are no whole number of Int32 values (line 1)"},
      {"fewer UInt8 types than cells", grid("Int64", conn, "Int64", offs, "UInt8", raw(std::vector<std::uint8_t>{5})),
       "Cells: 1 types for 2 cells (line 1)"},
      {"Int32 types beyond 255", grid("Int64", conn, "Int64", offs, "Int32", raw(std::vector<std::int32_t>{5, 256})),
       "Cells: 256 is no cell type (line 1)"},
      {"offsets past the connectivity", grid("Int64", conn, "Int64", raw(std::vector<std::int64_t>{3, 6}), "UInt8", types),
       "Cells: the offset of cell 1 (6) lies past the connectivity of 5 entries (line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto f = import_xml(bytes_of(c.text));
    // The whole message is compared here, with entry number, value and position, so a change of
    // wording in the importer shows up in this table.
    if (!c.error.empty()) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(f) << f.error().full();
    const auto& p = std::get<PieceData>(f->data.pieces[0]);
    EXPECT_EQ(p.cells.connectivity, kConnectivity);
    EXPECT_EQ(p.cells.offsets, kOffsets);
    EXPECT_EQ(p.cell_types, (std::vector<std::uint8_t>{5, 3}));
  }
}

// The roles come from attributes of PointData that name an array: Scalars="s" gives "s" its role,
// and "g", which no attribute names, stays Generic. The arrays hold one tuple each although the
// extent spans 3 * 4 * 5 = 60 points, and the import accepts this.
TEST(VtkXml, ImageDataExtentsAndPointDataRoles) {
  const std::string text =
      "<VTKFile type=\"ImageData\"><ImageData WholeExtent=\"10 12 0 3 -2 2\" Origin=\"1 2 3\" Spacing=\"0.5 1 2\">"
      "<Piece Extent=\"10 12 0 3 -2 2\"><PointData Scalars=\"s\" Vectors=\"v\" TCoords=\"t\">"
      "<DataArray type=\"Float32\" Name=\"s\">1</DataArray><DataArray type=\"Float32\" Name=\"v\" "
      "NumberOfComponents=\"3\">1 2 3</DataArray><DataArray type=\"Float32\" Name=\"t\">1</DataArray>"
      "<DataArray type=\"UInt8\" Name=\"g\">1</DataArray></PointData></Piece></ImageData></VTKFile>";
  auto f = import_xml(bytes_of(text));
  ASSERT_TRUE(f) << f.error().full();
  // XML extents are first and last index per axis, and they are kept as written, including the
  // start at 10 and the negative -2, not turned into point counts.
  EXPECT_EQ(std::get<IndexRanges>(*f->data.whole_extent).r, (std::array<std::int32_t, 6>{10, 12, 0, 3, -2, 2}));
  EXPECT_EQ(f->data.origin, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(f->data.spacing, (std::array<double, 3>{0.5, 1, 2}));
  const auto& p = std::get<PieceData>(f->data.pieces[0]);
  // In the order of the arrays in the file, not of the attributes that assign the roles.
  const ArrayRole want[] = {ArrayRole::Scalars, ArrayRole::Vectors, ArrayRole::TextureCoordinates, ArrayRole::Generic};
  ASSERT_EQ(p.point_data.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(std::get<DataArray>(p.point_data[i]).role, want[i]) << i;
  EXPECT_EQ(std::get<DataArray>(p.point_data[1]).components, 3u);
}

} // namespace
} // namespace kyr_parsers::vtk
