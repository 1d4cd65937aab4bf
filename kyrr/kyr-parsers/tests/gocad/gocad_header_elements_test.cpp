// Each element of a GOCAD header as the published ASCII layout places it, in files made here:
// the element forms and offsets of grid property files (voxets and s-grids, with the points file
// at its offset), one-node voxet axes, GSurf heights of 8 bytes, vector properties, atoms, axis
// units and the coordinate system's name. Each is read by the header listing and by the reading,
// compared with the values the layout puts at each position (computed here), and written by our
// GOCAD writer and read back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"
#include "support/text_files.hpp"

namespace kyr_parsers::gocad {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyValueType;
using test_support::TextFiles;

/// The big-endian bytes of `values` as elements of type T, as the layout stores them.
template <typename T>
std::string be(const std::vector<double>& values) {
  std::string out;
  for (double v : values) {
    const T t = static_cast<T>(v);
    unsigned char b[sizeof(T)];
    std::memcpy(b, &t, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(b[sizeof(T) - 1 - i]));
  }
  return out;
}

Result<BufferedGeometry> read(const TextFiles& files, std::string_view name) {
  return parse_file_in_memory(GocadFileParser(GocadReadOptions{}), files.source(), name);
}

const BufferedGeometry& first_part(const BufferedGeometry& g) {
  return g.get_if<kg::SubdividedGeometry>()->parts.at(0);
}

/// A property's values as doubles, missing ones as none.
std::vector<std::optional<double>> as_doubles(const kg::PropertyValues& v) {
  std::vector<std::optional<double>> out;
  v.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      const auto x = c.get_owned(i);
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*x)>>)
        out.push_back(x ? std::optional<double>(static_cast<double>(*x)) : std::nullopt);
      else
        out.push_back(std::nullopt);
    }
  });
  return out;
}

const kg::GeometryProperty* property_named(const BufferedGeometry& part, std::string_view name) {
  for (const auto& p : part.common().properties)
    if (p.name == name) return &p;
  return nullptr;
}

/// What our GOCAD writer writes of `g`, read back by our reader (the object file named `name`).
Result<BufferedGeometry> through_our_writer(BufferedGeometry g, std::string_view name) {
  kyr_testing::TempDir dir("kyr-gocad-elements");
  kyr_writers::FileWriter target(dir.path());
  kyr_writers::gocad::GocadGeometryWriter writer(kyr_writers::GocadWriter{});
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  KYR_TRY_VOID(target.finish());
  return parse_file_in_memory(GocadFileParser(GocadReadOptions{}), InputDirectory{dir.path()}, name);
}

constexpr std::string_view kVoxetHead =
    "GOCAD Voxet 1\nHEADER {\nname:v\n}\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\nNAME Default\n"
    "AXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"m\" \"m\" \"m\"\nZPOSITIVE Elevation\nEND_ORIGINAL_COORDINATE_SYSTEM\n"
    "AXIS_O 100 200 300\nAXIS_U 3 0 0\nAXIS_V 0 2 0\nAXIS_W 0 0 2\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 3 2 2\n";

// ---- grid property element forms, offsets and counts ---------------------------------------------

struct ElementForm {
  const char* label;
  std::string declaration; // the PROP_ lines beside PROP_FILE and PROP_OFFSET, property number 1
  std::function<std::string(const std::vector<double>&)> bytes;
  std::size_t esize;
  std::function<double(std::size_t)> value; // the value the layout puts at position k
  ParserPropertyType listed;
};

std::vector<ElementForm> element_forms() {
  return {
      {"unsigned octets", "PROP_ESIZE 1 1\nPROP_STORAGE_TYPE 1 Octet\nPROP_SIGNED 1 0\nPROP_ETYPE 1 IEEE\n", be<std::uint8_t>,
       1, [](std::size_t k) { return 200.0 + double(k); }, ParserPropertyType::Int64},
      {"signed octets", "PROP_ESIZE 1 1\nPROP_STORAGE_TYPE 1 Octet\nPROP_SIGNED 1 1\n", be<std::int8_t>, 1,
       [](std::size_t k) { return double(k) * 7.0 - 60.0; }, ParserPropertyType::Int64},
      {"shorts without Block", "PROP_ESIZE 1 2\nPROP_STORAGE_TYPE 1 Short\nPROP_SIGNED 1 1\n", be<std::int16_t>, 2,
       [](std::size_t k) { return double(k) * 1000.0 - 5000.0; }, ParserPropertyType::Int64},
      {"shorts with Block",
       "PROP_ESIZE 1 2\nPROP_STORAGE_TYPE 1 Short\nPROP_SIGNED 1 1\nINTERPOLATION_METHOD 1 Block\n", be<std::int16_t>, 2,
       [](std::size_t k) { return -double(k); }, ParserPropertyType::Int64},
      {"unsigned shorts", "PROP_ESIZE 1 2\nPROP_STORAGE_TYPE 1 Short\nPROP_SIGNED 1 0\n", be<std::uint16_t>, 2,
       [](std::size_t k) { return 40000.0 + double(k); }, ParserPropertyType::Int64},
      {"4-byte integers", "PROP_ESIZE 1 4\nPROP_STORAGE_TYPE 1 Integer\nPROP_SIGNED 1 1\n", be<std::int32_t>, 4,
       [](std::size_t k) { return double(k) * 1e8 - 4e8; }, ParserPropertyType::Int64},
      {"floats", "PROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 RAW\n", be<float>, 4,
       [](std::size_t k) { return double(k) * 0.5 + 0.25; }, ParserPropertyType::Float32},
      {"doubles", "PROP_ESIZE 1 8\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 RAW\n", be<double>, 8,
       [](std::size_t k) { return double(k) + 1.0 / 3.0; }, ParserPropertyType::Float64},
  };
}

/// The values the layout puts at `n` positions, the one at `missing` the declared no-data value.
std::vector<std::optional<double>> layout_values(const ElementForm& f, std::size_t n, std::size_t missing) {
  std::vector<std::optional<double>> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(k == missing ? std::nullopt : std::optional<double>(f.value(k)));
  return out;
}

std::vector<double> stored(const std::vector<std::optional<double>>& v, double no_data) {
  std::vector<double> out;
  for (const auto& x : v) out.push_back(x.value_or(no_data));
  return out;
}

TEST(GocadHeaderElements, EveryElementFormAtItsOffsetInVoxetsAndSGrids) {
  // Each form alone at offset 0, and after 16 bytes of another property's values in a shared file;
  // in a voxet of 12 nodes, an s-grid of 12 nodes (its points file with 24 bytes before its
  // points, POINTS_OFFSET) and an s-grid with its property on its 2 cells.
  struct Object {
    const char* label;
    std::string head;
    std::size_t values;
    const char* ext;
  };
  const std::string sgrid_head = "GOCAD SGrid 1\nHEADER {\nname:s\n}\nAXIS_N 3 2 2\nPOINTS_OFFSET 24\n"
                                 "POINTS_FILE pts@@\n";
  const Object objects[] = {{"voxet", std::string(kVoxetHead), 12, "vo"},
                            {"s-grid on nodes", sgrid_head + "PROP_ALIGNMENT POINTS\n", 12, "sg"},
                            {"s-grid on cells", sgrid_head + "PROP_ALIGNMENT CELLS\n", 2, "sg"}};
  std::vector<double> points(6, -1.0); // 24 bytes before the points
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i)
        for (double c : {500000.125 + i, 6863000.375 + j, -1234.5 + k}) points.push_back(c);
  int n = 0;
  for (const auto& o : objects)
    for (const auto& f : element_forms())
      for (const std::uint64_t lead : {0, 16}) {
        SCOPED_TRACE(fmt::format("{}, {}, offset {}", o.label, f.label, lead));
        TextFiles files;
        files.write("pts@@", be<float>(std::vector<double>(points.begin(), points.begin() + 6)) +
                                 be<float>(std::vector<double>(points.begin() + 6, points.end())));
        const auto want = layout_values(f, o.values, 1);
        const std::string name = fmt::format("g{}.{}", n++, o.ext);
        files.write("values@@", std::string(lead, '\x7f') + f.bytes(stored(want, 99.0)));
        files.write(name, o.head + "PROPERTY 1 p\n" + f.declaration + "PROP_NO_DATA_VALUE 1 99\n" +
                              fmt::format("PROP_OFFSET 1 {}\nPROP_FILE 1 values@@\nEND\n", lead));
        auto listed = parse_header(files.source(), name, FeatureGeometryType::Undefined);
        ASSERT_TRUE(listed) << listed.error().full();
        ASSERT_EQ(listed->at(0).properties.size(), 1u);
        EXPECT_EQ(listed->at(0).properties[0].name, "p");
        EXPECT_EQ(listed->at(0).properties[0].value_type, f.listed);
        auto g = read(files, name);
        ASSERT_TRUE(g) << g.error().full();
        const auto& part = first_part(*g);
        ASSERT_EQ(part.common().properties.size(), 1u);
        EXPECT_EQ(as_doubles(part.common().properties[0].values), want);
        if (const auto* s = part.get_if<kg::SGrid>()) {
          ASSERT_EQ(s->points.size(), 12u);
          EXPECT_EQ(s->points[5], (Point{float(500002.125), float(6863001.375), -1234.5}));
        }
        // Our writer's file reads back the same values.
        auto back = through_our_writer(*g, o.label == std::string_view("voxet") ? "v.vo" : "s.sg");
        ASSERT_TRUE(back) << back.error().full();
        EXPECT_EQ(as_doubles(first_part(*back).common().properties.at(0).values), want);
      }
}

TEST(GocadHeaderElements, PropertiesSharingAFileTakeTheirOwnOffsetAndCountsAreChecked) {
  // Two properties in one file at PROP_OFFSET 0 and 48: 12 floats each on a voxet of 12 nodes.
  std::vector<double> a, b;
  for (int k = 0; k < 12; ++k) {
    a.push_back(k + 0.5);
    b.push_back(100 + k);
  }
  const auto declare = [](int k, std::string_view file, int offset) {
    return fmt::format("PROPERTY {0} p{0}\nPROP_ESIZE {0} 4\nPROP_ETYPE {0} IEEE\nPROP_OFFSET {0} {1}\n"
                       "PROP_FILE {0} {2}\n",
                       k, offset, file);
  };
  TextFiles files;
  files.write("both@@", be<float>(a) + be<float>(b));
  files.write("shared.vo", std::string(kVoxetHead) + declare(1, "both@@", 0) + declare(2, "both@@", 48) + "END\n");
  auto g = read(files, "shared.vo");
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = first_part(*g);
  ASSERT_EQ(part.common().properties.size(), 2u);
  EXPECT_EQ(as_doubles(part.common().properties[0].values), std::vector<std::optional<double>>(a.begin(), a.end()));
  EXPECT_EQ(as_doubles(part.common().properties[1].values), std::vector<std::optional<double>>(b.begin(), b.end()));

  // One property of a file that holds values for more nodes than the grid has is refused, and so
  // is one whose file is too short for its offset.
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"more.vo", std::string(kVoxetHead) + declare(1, "both@@", 0) + "END\n",
       "The file both@@ holds 96 bytes, more than the 48 bytes that the Voxet's header places in it: it holds values "
       "for more nodes or cells than the grid has"},
      {"short.vo", std::string(kVoxetHead) + declare(1, "both@@", 52) + "END\n",
       "Failed to read property both@@: the file holds 96 bytes, and the 12 values of property p1 (4 bytes each, "
       "from offset 52) need 100"},
  };
  for (const auto& c : cases) {
    files.write(c.name, c.text);
    auto refused = read(files, c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().display().substr(0, std::string_view(c.message).size()), c.message) << c.name;
  }
  // A form the reader does not decode is refused by name in the listing and the reading alike.
  files.write("ascii.vo", std::string(kVoxetHead) +
                              "PROPERTY 1 p\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 ASCII\nPROP_FILE 1 both@@\nEND\n");
  const std::string refusal = "The property p declares PROP_ESIZE 4, PROP_ETYPE IEEE, PROP_STORAGE_TYPE (none) and "
                              "PROP_FORMAT ASCII: only RAW property files (plain big-endian elements) can be read";
  auto listed = parse_header(files.source(), "ascii.vo", FeatureGeometryType::Undefined);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), refusal);
  auto refused = read(files, "ascii.vo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().substr(0, refusal.size()), refusal);
}

TEST(GocadHeaderElements, AVoxetAxisOfOneNodeKeepsItsDirectionLengthAndPlace) {
  // AXIS_N 3 4 1: the one layer lies at AXIS_O + AXIS_MIN_w * AXIS_W = 40 + 0.5 * 8 = 44, one step
  // of (AXIS_MAX - AXIS_MIN) * AXIS_W thick along the given direction.
  struct Case {
    const char* w;
    Point origin;
    kg::Vec3 w_direction;
  };
  const Case cases[] = {{"0 0 8", {10, 20, 44}, {0, 0, 4}}, {"0 6 8", {10, 23, 44}, {0, 3, 4}}};
  int n = 0;
  for (const auto& c : cases) {
    TextFiles files;
    std::vector<double> v(12, 1.5);
    files.write("p@@", be<float>(v));
    const std::string name = fmt::format("layer{}.vo", n++);
    files.write(name, fmt::format("GOCAD Voxet 1\nHEADER {{\nname:v\n}}\nZPOSITIVE Elevation\nAXIS_O 10 20 40\n"
                                  "AXIS_U 3 0 0\nAXIS_V 0 4 0\nAXIS_W {}\nAXIS_MIN 0 0 0.5\nAXIS_MAX 1 1 1\n"
                                  "AXIS_N 3 4 1\nPROPERTY 1 p\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 p@@\nEND\n",
                                  c.w));
    auto g = read(files, name);
    ASSERT_TRUE(g) << g.error().full();
    const auto* grid = first_part(*g).get_if<kg::RegularGrid>();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bounds.lower.z, 0);
    EXPECT_EQ(grid->bounds.upper.z, 1);
    EXPECT_EQ(g->common().origin, c.origin) << c.w;
    EXPECT_EQ(grid->orientation.w_direction, c.w_direction) << c.w;
  }
}

TEST(GocadHeaderElements, GSurfHeightsOfTheDeclaredElementSize) {
  const std::vector<double> heights = {1.5, 2.25, -99999, 1234567.125};
  for (const bool doubles : {false, true}) {
    TextFiles files;
    files.write("z@@", doubles ? be<double>(heights) : be<float>(heights));
    files.write("h.gs", fmt::format("GOCAD GSurf 1\nHEADER {{\nname:g\n}}\nORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\n"
                                    "AXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\nPROPERTY 1 Z\n"
                                    "PROP_NO_DATA_VALUE 1 -99999\nPROP_ESIZE 1 {}\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 z@@\nEND\n",
                                    doubles ? 8 : 4));
    auto g = read(files, "h.gs");
    ASSERT_TRUE(g) << g.error().full();
    const auto* grid = first_part(*g).get_if<kg::RegularGrid>();
    ASSERT_TRUE(grid && grid->elevation);
    std::vector<std::optional<double>> got;
    for (std::size_t i = 0; i < grid->elevation->len(); ++i) got.push_back(grid->elevation->get_owned(i));
    EXPECT_EQ(got, (std::vector<std::optional<double>>{1.5, 2.25, std::nullopt, 1234567.125})) << doubles;
  }
}

// ---- s-grid region flags and node flags ----------------------------------------------------------

/// The `esize` bytes of `word`, most significant first, as GOCAD stores a flag element.
std::string be_word(std::uint64_t word, std::size_t esize) {
  std::string out;
  for (std::size_t i = esize; i-- > 0;) out.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
  return out;
}

/// Whether region bit `bit` is set in element `k` of flag bytes of `esize` bytes an element, the
/// element read as a big-endian number.
bool region_bit(const std::vector<std::uint8_t>& data, std::size_t esize, std::size_t k, std::uint64_t bit) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < esize; ++i) word = word << 8 | data.at(k * esize + i);
  return (word >> bit & 1u) != 0;
}

/// The value of the line of the header that starts with `key` and a blank.
std::string header_value(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(std::string(key) + " ")) return line.substr(key.size() + 1);
  return {};
}

// S-grids of 4 x 3 x 2 nodes with region flags of 1, 2 and 4 bytes an element at offsets 0 and 6,
// on the nodes or on the cells, each with node flags (4 bytes a node at FLAGS_OFFSET 0 or 8) whose
// dead-cell bit (23) marks some cells and whose other bits (the skipped-node bit 27 of border
// nodes, low bits) are kept as they are: listed, read, written by our GOCAD writer and read back.
// The expected flags are generated here: each element's regions by a rule of its index, each
// node's word by a rule of its (u, v, w).
TEST(GocadHeaderElements, EverySGridFlagLayoutReadsAndComesBackThroughOurWriter) {
  constexpr int nu = 4, nv = 3, nw = 2;
  constexpr std::size_t nodes = nu * nv * nw, cells = (nu - 1) * (nv - 1) * (nw - 1);
  std::vector<double> points;
  for (int w = 0; w < nw; ++w)
    for (int v = 0; v < nv; ++v)
      for (int u = 0; u < nu; ++u)
        for (double c : {431000.5 + 10 * u, 4582000.25 + 20 * v, -1000.0 + 5 * w}) points.push_back(c);
  // Node words: the dead-cell bit where (u + 2 v + w) % 3 == 0, the skipped-node bit on the
  // u = 0 border, and the node's index in the low byte.
  std::vector<std::uint32_t> words;
  std::vector<std::uint8_t> dead; // per cell, from its first node
  for (int w = 0; w < nw; ++w)
    for (int v = 0; v < nv; ++v)
      for (int u = 0; u < nu; ++u) {
        std::uint32_t word = static_cast<std::uint32_t>(words.size());
        if ((u + 2 * v + w) % 3 == 0) word |= 1u << 23;
        if (u == 0) word |= 1u << 27;
        words.push_back(word);
      }
  for (int w = 0; w + 1 < nw; ++w)
    for (int v = 0; v + 1 < nv; ++v)
      for (int u = 0; u + 1 < nu; ++u) dead.push_back((u + 2 * v + w) % 3 == 0 ? 1 : 0);
  ASSERT_EQ(dead.size(), cells);

  int n = 0;
  for (const std::size_t esize : {1u, 2u, 4u})
    for (const bool on_nodes : {true, false})
      for (const std::uint64_t lead : {0, 6})
        for (const std::uint64_t flags_lead : {0, 8}) {
          SCOPED_TRACE(fmt::format("{} bytes, on {}, region offset {}, node flags offset {}", esize,
                                   on_nodes ? "nodes" : "cells", lead, flags_lead));
          const std::size_t elements = on_nodes ? nodes : cells;
          // Regions at the lowest bit, a middle one and the element's highest bit, listed out of
          // bit order; element k is in region r where (k + r) % (r + 2) == 0.
          const std::uint64_t top_bit = 8 * esize - 1;
          const std::vector<std::pair<std::string, std::uint64_t>> regions = {
              {"base", top_bit}, {"top", 0}, {"middle zone", esize == 1 ? 3 : 9}};
          std::string region_bytes;
          std::vector<std::vector<bool>> member(elements, std::vector<bool>(regions.size()));
          for (std::size_t k = 0; k < elements; ++k) {
            std::uint64_t word = 0;
            for (std::size_t r = 0; r < regions.size(); ++r) {
              member[k][r] = (k + r) % (r + 2) == 0;
              if (member[k][r]) word |= std::uint64_t{1} << regions[r].second;
            }
            region_bytes += be_word(word, esize);
          }
          std::string node_bytes;
          for (const auto word : words) node_bytes += be_word(word, 4);
          std::vector<double> values;
          for (std::size_t k = 0; k < elements; ++k) values.push_back(0.5 + double(k));

          TextFiles files;
          files.write("pts@@", be<float>(points));
          files.write("regions@@", std::string(lead, '\x55') + region_bytes);
          files.write("nodeflags@@", std::string(flags_lead, '\x55') + node_bytes);
          files.write("p@@", be<float>(values));
          std::string head = fmt::format("GOCAD SGrid 1\nHEADER {{\nname:s\n}}\nAXIS_N {} {} {}\nPROP_ALIGNMENT {}\n"
                                         "POINTS_FILE pts@@\nFLAGS_OFFSET {}\nFLAGS_FILE nodeflags@@\n"
                                         "REGION_FLAGS_ARRAY_LENGTH {}\nREGION_FLAGS_BIT_LENGTH {}\n"
                                         "REGION_FLAGS_ESIZE {}\nREGION_FLAGS_OFFSET {}\nREGION_FLAGS_FILE regions@@\n",
                                         nu, nv, nw, on_nodes ? "POINTS" : "CELLS", flags_lead, elements, 8 * esize,
                                         esize, lead);
          for (const auto& [name, bit] : regions) head += fmt::format("REGION \"{}\" {}\n", name, bit);
          const std::string name = fmt::format("flags{}.sg", n++);
          files.write(name, head + "PROPERTY 1 p\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 p@@\nEND\n");

          auto listed = parse_header(files.source(), name, FeatureGeometryType::Undefined);
          ASSERT_TRUE(listed) << listed.error().full();
          ASSERT_EQ(listed->size(), 1u);
          EXPECT_EQ(listed->at(0).feature_type, FeatureGeometryType::SGrid);
          ASSERT_EQ(listed->at(0).properties.size(), 1u);
          EXPECT_EQ(listed->at(0).properties[0].alignment, on_nodes ? 0 : 1);

          // The regions sorted by their bits; every element's membership where its bytes put it.
          const auto expect_flags = [&](const kg::SGrid& s) {
            ASSERT_TRUE(s.region_flags);
            const auto& f = *s.region_flags;
            EXPECT_EQ(f.flag_esize, esize);
            EXPECT_EQ(f.regions, (std::vector<kg::FlagRegion>{{"top", 0}, {"middle zone", esize == 1 ? 3u : 9u},
                                                             {"base", top_bit}}));
            ASSERT_EQ(f.flag_data.size(), elements * esize);
            for (std::size_t k = 0; k < elements; ++k)
              for (std::size_t r = 0; r < regions.size(); ++r)
                EXPECT_EQ(region_bit(f.flag_data, esize, k, regions[r].second), member[k][r])
                    << "element " << k << ", region " << regions[r].first;
            ASSERT_TRUE(s.node_flags);
            EXPECT_EQ(s.node_flags->flag_esize, 4u);
            EXPECT_EQ(s.node_flags->flag_data, std::vector<std::uint8_t>(node_bytes.begin(), node_bytes.end()));
            auto inactive = s.inactive_cells();
            ASSERT_TRUE(inactive) << inactive.error().display();
            EXPECT_EQ(*inactive, dead);
            EXPECT_EQ(s.prop_alignment, on_nodes ? kg::SGRID_NODE_PROPERTIES : kg::SGRID_CELL_PROPERTIES);
            ASSERT_EQ(s.common.properties.size(), 1u);
            std::vector<std::optional<double>> want(values.begin(), values.end());
            EXPECT_EQ(as_doubles(s.common.properties[0].values), want);
            ASSERT_EQ(s.points.size(), nodes);
            EXPECT_EQ(s.points[nodes - 1], (Point{float(431030.5), float(4582040.25), -995}));
            // The skipped border nodes (u = 0) stay out of the box of the grid's nodes.
            const auto box = s.oriented_bounds();
            EXPECT_EQ(box.o, (Point{float(431010.5), float(4582000.25), -1000}));
            EXPECT_EQ(box.u.u, float(431030.5) - float(431010.5));
          };
          auto g = read(files, name);
          ASSERT_TRUE(g) << g.error().full();
          const auto* s = first_part(*g).get_if<kg::SGrid>();
          ASSERT_NE(s, nullptr);
          expect_flags(*s);

          // Our writer declares the elements it holds, their size and the regions' bits.
          kyr_testing::TempDir dir("kyr-gocad-flags");
          {
            kyr_writers::FileWriter target(dir.path());
            kyr_writers::gocad::GocadGeometryWriter writer(kyr_writers::GocadWriter{});
            kg::InMemorySource source{BufferedGeometry(*g)};
            const auto written = writer.write_file(target, source);
            ASSERT_TRUE(written) << written.error().full();
            ASSERT_TRUE(target.finish());
          }
          std::ifstream in(dir.path() / "s.sg", std::ios::binary);
          const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          EXPECT_EQ(header_value(text, "REGION_FLAGS_ARRAY_LENGTH"), std::to_string(elements));
          EXPECT_EQ(header_value(text, "REGION_FLAGS_ESIZE"), std::to_string(esize));
          EXPECT_EQ(header_value(text, "REGION_FLAGS_BIT_LENGTH"), std::to_string(top_bit + 1));
          EXPECT_EQ(header_value(text, "PROP_ALIGNMENT"), on_nodes ? "POINTS" : "CELLS");
          auto back = parse_file_in_memory(GocadFileParser(GocadReadOptions{}), InputDirectory{dir.path()}, "s.sg");
          ASSERT_TRUE(back) << back.error().full();
          const auto* s_back = first_part(*back).get_if<kg::SGrid>();
          ASSERT_NE(s_back, nullptr);
          expect_flags(*s_back);
        }
}

// ---- mesh objects: vector properties, atoms ------------------------------------------------------

TEST(GocadHeaderElements, AVectorPropertyIsOnePropertyPerComponentInTheListingAndTheReading) {
  TextFiles files;
  std::string text = "GOCAD TSurf 1\nHEADER {\nname:t\n}\nPROPERTIES v b\nESIZES 3 1\nNO_DATA_VALUES -99 -99\nTFACE\n";
  for (int i = 0; i < 4; ++i)
    text += fmt::format("PVRTX {} {} {} 0 {} {} {} {}\n", i + 1, i % 2, i / 2, 3 * i + 1, 3 * i + 2, 3 * i + 3,
                        10 * (i + 1));
  files.write("vec.ts", text + "TRGL 1 2 3\nTRGL 2 4 3\nEND\n");
  auto listed = parse_header(files.source(), "vec.ts", FeatureGeometryType::Undefined);
  ASSERT_TRUE(listed) << listed.error().full();
  std::vector<std::string> names;
  for (const auto& p : listed->at(0).properties) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"v", "v_1", "v_2", "b"}));
  auto g = read(files, "vec.ts");
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = first_part(*g);
  std::vector<std::string> read_names;
  for (const auto& p : part.common().properties) read_names.push_back(p.name);
  EXPECT_EQ(read_names, names);
  EXPECT_EQ(as_doubles(property_named(part, "b")->values), (std::vector<std::optional<double>>{10, 20, 30, 40}));
  EXPECT_EQ(as_doubles(property_named(part, "v_2")->values), (std::vector<std::optional<double>>{3, 6, 9, 12}));
}

TEST(GocadHeaderElements, AnAtomTakesTheValuesOfTheVertexItNames) {
  struct Case {
    const char* label;
    std::string text;
  };
  const std::string props = "PROPERTIES a k\nPROP_STORAGE_TYPES Float Long\nNO_DATA_VALUES -99 -99\n";
  const Case cases[] = {
      {"TSurf ATOM", "GOCAD TSurf 1\nHEADER {\nname:t\n}\n" + props +
                         "TFACE\nPVRTX 1 0 0 0 1.5 7\nPVRTX 2 1 0 0 -99 8\nPVRTX 3 0 1 0 3.5 9\nTFACE\n"
                         "PVRTX 4 1 1 0 4.5 10\nATOM 5 2\nATOM 6 3\nTRGL 4 5 6\nEND\n"},
      {"TSolid PATOM", "GOCAD TSolid 1\nHEADER {\nname:t\n}\n" + props +
                           "TVOLUME\nPVRTX 1 0 0 0 1.5 7\nPVRTX 2 1 0 0 -99 8\nPVRTX 3 0 1 0 3.5 9\n"
                           "PVRTX 4 1 1 0 4.5 10\nPATOM 5 2\nPATOM 6 3\nTETRA 1 4 5 6\nEND\n"},
      {"PLine ATOM", "GOCAD PLine 1\nHEADER {\nname:t\n}\n" + props +
                         "ILINE\nPVRTX 1 0 0 0 1.5 7\nPVRTX 2 1 0 0 -99 8\nPVRTX 3 0 1 0 3.5 9\n"
                         "PVRTX 4 1 1 0 4.5 10\nATOM 5 2\nATOM 6 3\nSEG 4 5\nSEG 5 6\nEND\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TextFiles files;
    files.write("atoms.gp", c.text);
    auto g = read(files, "atoms.gp");
    ASSERT_TRUE(g) << g.error().full();
    // The atoms' values are their vertices' (2 and 3), in every part that holds them.
    std::vector<std::optional<double>> a, k;
    for (const auto& part : g->get_if<kg::SubdividedGeometry>()->parts) {
      for (auto v : as_doubles(property_named(part, "a")->values)) a.push_back(v);
      for (auto v : as_doubles(property_named(part, "k")->values)) k.push_back(v);
    }
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(std::vector<std::optional<double>>(a.end() - 2, a.end()),
              (std::vector<std::optional<double>>{std::nullopt, 3.5}));
    EXPECT_EQ(std::vector<std::optional<double>>(k.end() - 2, k.end()), (std::vector<std::optional<double>>{8, 9}));
  }
}

// ---- units and the coordinate system -------------------------------------------------------------

TEST(GocadHeaderElements, AxisUnitsAndTheCoordinateSystemsName) {
  struct Case {
    const char* label;
    std::string crs; // the coordinate system block's NAME and AXIS_UNIT lines
    double x;        // where the vertex at 10 lands
    std::optional<std::int32_t> epsg;
    const char* refusal = nullptr;
  };
  const Case cases[] = {
      {"metres", "NAME Default\nAXIS_UNIT \"m\" \"m\" \"m\"\n", 10, std::nullopt},
      {"feet into the metres of no SRS", "NAME Default\nAXIS_UNIT \"ft\" \"ft\" \"ft\"\n", 3.048, std::nullopt},
      {"feet into the metres of ED50 / UTM zone 31N", "NAME ED50 / UTM zone 31N\nAXIS_UNIT \"ft\" \"ft\" \"ft\"\n",
       3.048, 23031},
      {"quoted name", "NAME \"ED50 / UTM zone 31N\"\nAXIS_UNIT \"m\" \"m\" \"m\"\n", 10, 23031},
      {"EPSG code", "NAME EPSG:25832\nAXIS_UNIT \"m\" \"m\" \"m\"\n", 10, 25832},
      // A US-foot SRS keeps coordinates in US feet.
      {"US feet in a US-foot SRS", "NAME NAD83 / Texas Central (ftUS)\nAXIS_UNIT \"ftUS\" \"ftUS\" \"ftUS\"\n", 10, 2277},
      {"unknown unit", "NAME Default\nAXIS_UNIT \"furlong\" \"furlong\" \"m\"\n", 0, std::nullopt,
       "The axis unit \"furlong\" (AXIS_UNIT) is no length unit the reader knows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TextFiles files;
    files.write("u.vs", "GOCAD VSet 1\nHEADER {\nname:p\n}\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\n" + c.crs +
                            "ZPOSITIVE Elevation\nEND_ORIGINAL_COORDINATE_SYSTEM\nVRTX 1 10 10 10\nEND\n");
    namespace tr = kyr_helper::tracing;
    const auto sink = std::make_shared<tr::CaptureSink>();
    tr::set_filter(tr::Filter::parse("warn"));
    tr::add_sink(sink);
    auto listed = parse_header(files.source(), "u.vs", FeatureGeometryType::Undefined);
    auto g = read(files, "u.vs");
    tr::remove_sink(sink);
    tr::set_filter(tr::Filter::off());
    // A conversion is told with its factors.
    bool told = false;
    for (const auto& e : sink->events())
      told = told || (e.level == tr::Level::Warn && e.message.find("x and y multiplied by 0.3048, z by 0.3048") !=
                                                        std::string::npos);
    EXPECT_EQ(told, c.x == 3.048);
    if (c.refusal) {
      ASSERT_FALSE(listed);
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display().substr(0, std::string_view(c.refusal).size()), c.refusal);
      continue;
    }
    ASSERT_TRUE(listed) << listed.error().full();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).srs ? listed->at(0).srs->epsg : std::nullopt, c.epsg);
    EXPECT_EQ(listed->at(0).srs.has_value(), c.epsg.has_value());
    ASSERT_TRUE(g) << g.error().full();
    const auto* points = first_part(*g).get_if<kg::PointSet>();
    ASSERT_TRUE(points);
    EXPECT_DOUBLE_EQ(points->points.at(0).x, c.x);
    EXPECT_DOUBLE_EQ(points->points.at(0).z, c.x);
  }
}

} // namespace
} // namespace kyr_parsers::gocad
