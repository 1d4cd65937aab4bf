// Everything the SFS writer writes, the SFS reader reads back: every geometry kind in both
// flavours, with and without properties, through memory and through a directory; and the same
// file read into every sink gives the same geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_geometry/mesh.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"
#include "support/sfs_fixtures.hpp"
#include "kyr_testing/sink_equivalence.hpp"

namespace kyr_parsers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryProperty;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using kyr_parsers::testing::parts_of;
using kyr_parsers::testing::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// The first five points keep their extreme coordinates. From index 5 on the table repeats with z
// replaced by the index, so point 7 is {-0.0, 0.1, 7}. Without that, points 0 and 5 would be the
// same vertex.
std::vector<Point> sample_points(std::size_t n) {
  const Point extremes[] = {{1e-300, -1e300, 5e-324}, {kMax, -kMax, 0}, {-0.0, 0.1, 123456.789},
                            {2.5, -3.25, 1e21},        {-1e-7, 7, 8}};
  std::vector<Point> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(extremes[i % 5]);
  for (std::size_t i = 5; i < n; ++i) out[i].z = static_cast<double>(i); // distinct vertices
  return out;
}

// Builds one column per value type with `n` rows each. The columns are point-aligned, so `n` must
// be the point count of the geometry that takes them. With `n` = 0 the list still holds four
// columns, just without rows, and so does not count as empty.
kyr_geometry::PropertyList sample_properties(std::size_t n) {
  PropertyValues f = PropertyValues::empty(PropertyValueType::Float64);
  PropertyValues i = PropertyValues::empty(PropertyValueType::Int64);
  PropertyValues b = PropertyValues::empty(PropertyValueType::Bool);
  PropertyValues s = PropertyValues::empty(PropertyValueType::String);
  for (std::size_t k = 0; k < n; ++k) {
    // Row 1 is missing. The tiny offset shows only in row 0, which becomes -1e-300; from row 2 on
    // it is far below the precision of k * 0.1 and changes nothing.
    f.as<PropertyValueType::Float64>().push(k == 1 ? std::nullopt : std::optional<double>(k * 0.1 - 1e-300));
    // Row 2 is missing, a different row from the gap in "depth", so a row can lack one value and
    // hold the other. The rest count up from the smallest 64-bit integer: row 0 is that minimum,
    // row 3 is the minimum plus 3.
    i.as<PropertyValueType::Int64>().push(k == 2 ? std::nullopt
                                                 : std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min() + k));
    b.as<PropertyValueType::Bool>().push(k % 2 == 0);
    // Each label holds blanks, a comma and a two-byte UTF-8 character, so text that splits on
    // separators or assumes one byte per character would not come back equal.
    s.as<PropertyValueType::String>().push("v-" + std::to_string(k) + " \xC3\xBC, x");
  }
  kyr_geometry::PropertyList out;
  out.emplace_back("depth", PropertyAlignment::PointAligned, std::move(f));
  out.emplace_back("Zone_2.id", PropertyAlignment::PointAligned, std::move(i));
  out.emplace_back("flag", PropertyAlignment::PointAligned, std::move(b));
  out.emplace_back("label", PropertyAlignment::PointAligned, std::move(s));
  return out;
}

// The indices in `prims` must be below `points`; nothing checks that here, and `corners` would
// throw on one that is not.
template <typename P>
kyr_geometry::Mesh<P> mesh(std::size_t points, std::vector<P> prims) {
  kyr_geometry::Mesh<P> m;
  m.common.name = "geo";
  m.points = sample_points(points);
  m.primitives = std::move(prims);
  return m;
}

// The geometry comes from a lambda called on the spot, so that each kind can return its own and
// the properties are added in one place afterwards. Any tag not listed gives the tetrahedral
// sample.
BufferedGeometry sample(GeometryTag kind, bool with_properties) {
  BufferedGeometry g = [&] {
    switch (kind) {
    case GeometryTag::PointSet: {
      kyr_geometry::PointSet ps;
      ps.common.name = "geo";
      ps.points = sample_points(7);
      return BufferedGeometry::point_set(std::move(ps));
    }
    case GeometryTag::MultiLine:
      // Segments 0-1-2 and 3-4-5 form two separate chains over six points, so a reader that joined
      // them with a segment 2-3 would fail the comparison.
      return BufferedGeometry::multi_line(mesh<kyr_geometry::Segment>(6, {{{0, 1}}, {{1, 2}}, {{3, 4}}, {{4, 5}}}));
    case GeometryTag::Tin:
      return BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(5, {{{0, 1, 2}}, {{1, 3, 2}}, {{2, 3, 4}}}));
    default:
      return BufferedGeometry::tetrahedral(mesh<kyr_geometry::Tetrahedron>(6, {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}, {{5, 4, 3, 2}}}));
    }
  }();
  if (with_properties) {
    // The return type is spelled out because `std::visit` needs the same type from each
    // alternative, and the literal 0 would otherwise make an int beside a size_t. Records without
    // a `points` member count as zero.
    const std::size_t n = std::visit([](const auto& r) -> std::size_t {
      if constexpr (requires { r.points; }) return r.points.size();
      else return 0;
    }, g.record());
    g.common().properties = sample_properties(n);
  }
  return g;
}

/// The corners of every primitive, for the plain forms that repeat vertices per primitive.
template <typename P>
std::vector<std::vector<Point>> corners(const kyr_geometry::Mesh<P>& m) {
  // Replaces each index by its point, in the primitive's own order: triangle {1, 3, 2} becomes
  // points 1, 3, 2. Two meshes that number their vertices differently thus compare equal, while a
  // changed corner order still shows.
  std::vector<std::vector<Point>> out;
  for (const auto& p : m.primitives) {
    std::vector<Point> c;
    for (auto v : p.vertices) c.push_back(m.points.at(v));
    out.push_back(c);
  }
  return out;
}

/// The name the reader gives a part of this kind.
std::string_view part_name_of(GeometryTag kind) {
  switch (kind) {
  case GeometryTag::PointSet: return kPointPartName;
  case GeometryTag::MultiLine: return kMultiLinePartName;
  case GeometryTag::Tin: return kTinPartName;
  default: return kTetrahedralPartName;
  }
}

/// Writes `g` into memory, reads the written files back and checks the one part against `g`.
void expect_round_trip(const BufferedGeometry& g, bool plus) {
  // The ASSERT checks leave only this function, so a caller looping over cases goes on to the next
  // one after a failure.
  kyr_writers::MemoryWriter target;
  auto written = kyr_writers::sfs::write_sfs_with_properties(plus, target, g);
  ASSERT_TRUE(written) << written.error().display();
  ParserFileCache cache;
  std::string main_name;
  for (auto& [name, bytes] : memory_writer_into_files(std::move(target))) {
    // The first file handed over is taken as the main one, so this relies on the main file coming
    // before the property file.
    if (main_name.empty()) main_name = name;
    cache[name] = std::move(bytes);
  }
  // Only the plus flavour with at least one property column gives a second file; a plain write
  // gives one file even when the geometry has properties.
  EXPECT_EQ(cache.size(), plus && !g.common().properties.empty() ? 2u : 1u);
  auto read = parse_file_in_memory(SfsFileParser(plus, {}), cache, main_name);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(parts_of(*read).size(), 1u);
  const BufferedGeometry& part = parts_of(*read)[0];
  // The expected part is a copy of the input, adjusted for what a round trip does not keep: the
  // name becomes the reader's own, and the plain flavour drops the properties.
  BufferedGeometry want = g;
  want.common().name = std::string(part_name_of(g.tag()));
  if (!plus) want.common().properties.clear();
  // In these cases the point list and the indices must come back as they were, so the whole
  // geometry is compared. In a plain net or tetrahedral mesh the vertices are repeated, so three
  // triangles over five points come to nine corners and the indices cannot match.
  const bool shared_vertices = plus || g.tag() == GeometryTag::PointSet || g.tag() == GeometryTag::MultiLine;
  if (shared_vertices) {
    EXPECT_EQ(part, want);
    return;
  }
  // The kind must be settled before going on, since the `get_if` results below are dereferenced
  // without a check.
  ASSERT_EQ(part.tag(), g.tag());
  EXPECT_TRUE(part.common().properties.empty());
  if (g.tag() == GeometryTag::Tin)
    EXPECT_EQ(corners(*part.get_if<kyr_geometry::TriangleMesh>()), corners(*g.get_if<kyr_geometry::TriangleMesh>()));
  else
    EXPECT_EQ(corners(*part.get_if<kyr_geometry::TetrahedralMesh>()),
              corners(*g.get_if<kyr_geometry::TetrahedralMesh>()));
}

TEST(SfsRoundTripTest, EveryKindFlavourAndPropertyCase) {
  for (GeometryTag kind : {GeometryTag::PointSet, GeometryTag::MultiLine, GeometryTag::Tin, GeometryTag::Tetrahedral}) {
    for (bool plus : {false, true}) {
      for (bool with_properties : {false, true}) {
        SCOPED_TRACE(::testing::Message() << kyr_geometry::geometry_tag_name(kind) << (plus ? " SFSPLUS" : " SFS")
                                          << (with_properties ? " with properties" : ""));
        expect_round_trip(sample(kind, with_properties), plus);
      }
    }
  }
}

// A geometry without elements of every kind, in both flavours, with and without vertices and
// properties: the writer writes a text that the reader reads to its end, and the reader then
// refuses it as empty (it stores no empty geometry) rather than as malformed.
TEST(SfsRoundTripTest, EmptyGeometriesOfEveryKindReadBackAsEmpty) {
  for (GeometryTag kind : {GeometryTag::PointSet, GeometryTag::MultiLine, GeometryTag::Tin, GeometryTag::Tetrahedral}) {
    for (bool plus : {false, true}) {
      for (std::size_t vertices : {std::size_t{0}, std::size_t{5}}) {
        if (kind == GeometryTag::PointSet && vertices > 0) continue; // a point set with points is not empty
        for (bool with_properties : {false, true}) {
          SCOPED_TRACE(::testing::Message() << kyr_geometry::geometry_tag_name(kind) << (plus ? " SFSPLUS" : " SFS")
                                            << ", " << vertices << " vertices" << (with_properties ? ", properties" : ""));
          // Starts without properties because the point count changes next; the columns are added
          // afterwards with as many rows as there are vertices left.
          BufferedGeometry g = sample(kind, false);
          std::visit(
              [&](auto& r) {
                // A point set has no primitives, so only the second step applies to it. The meshes
                // lose their primitives, which leaves no index pointing past the shortened point
                // list.
                if constexpr (requires { r.primitives; }) r.primitives.clear();
                if constexpr (requires { r.points; }) r.points.resize(vertices);
              },
              g.record());
          if (with_properties) g.common().properties = sample_properties(vertices);
          kyr_writers::MemoryWriter target;
          auto written = kyr_writers::sfs::write_sfs_with_properties(plus, target, g);
          ASSERT_TRUE(written) << written.error().display();
          ParserFileCache cache;
          for (auto& [name, bytes] : memory_writer_into_files(std::move(target))) cache[name] = std::move(bytes);
          const std::string main_name = plus ? "geo.SFSP" : "geo.SFS";
          // Makes sure the file is there, so that the failed read below comes from its content and
          // not from a wrong name.
          ASSERT_TRUE(cache.contains(main_name));
          auto read = parse_file_in_memory(SfsFileParser(plus, {}), cache, main_name);
          ASSERT_FALSE(read);
          EXPECT_EQ(read.error().display(),
                    "Parsed SFS file contains an empty geometry and will not be stored. (" + main_name + ")");
        }
      }
    }
  }
}

TEST(SfsRoundTripTest, NotANumberAndLargeGeometries) {
  // A coordinate that is not a finite number is refused where it is read, as by every text reader
  // (here in the texts the writer's number form gives); the writer refuses to write one, which no
  // reader would take back.
  for (const double bad : {std::nan(""), -kInf}) {
    kyr_geometry::PointSet ps;
    ps.common.name = "n";
    ps.points = {{bad, 1, 2}};
    kyr_writers::MemoryWriter t;
    auto written = kyr_writers::sfs::write_sfs_with_properties(true, t, BufferedGeometry::point_set(ps));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              fmt::format("Point 0 of the geometry 'n' has a coordinate that is not a finite number ({} 1 2): SFS files "
                          "hold finite coordinates only",
                          bad));
    // The refusal must leave nothing behind, not even a started file.
    EXPECT_TRUE(t.written_files().empty());
    // The writer refuses the whole geometry, so the text is put together by hand, with the number
    // taken from the writer's own formatting. That way the reader's refusal is tested separately.
    std::string number;
    kyr_writers::sfs::append_sfs_coordinate(number, bad);
    const std::string text = "multipoint z ((" + number + " 1 2))";
    ParserFileCache cache{{"n.sfsp", std::vector<std::uint8_t>(text.begin(), text.end())}};
    auto read = parse_file_in_memory(SfsFileParser(true, {}), cache, "n.sfsp");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "A point has a coordinate that is not a finite number (n.sfsp, line 1)");
  }

  // A net that spans many chunks, with its property file.
  const std::size_t n = 30000;
  std::vector<kyr_geometry::Triangle> tris;
  // Each triangle shares two vertices with the next, giving n - 2 = 29998 triangles. The condition
  // adds to k rather than subtracting from n, which would wrap for an unsigned n below 2.
  for (std::uint64_t k = 0; k + 2 < n; ++k) tris.push_back({{k, k + 1, k + 2}});
  auto big = BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(n, std::move(tris)));
  big.common().properties = sample_properties(n);
  expect_round_trip(big, true);
}

TEST(SfsRoundTripTest, NumberColumnsWithMissingValuesAcrossBatches) {
  // Rows of number columns only take a shorter reading; rows with a missing value, infinities and
  // extreme integers between them, at and around the batch boundaries, must keep their places.
  const std::size_t n = 3 * 4096 + 11;
  PropertyValues f = PropertyValues::empty(PropertyValueType::Float64);
  PropertyValues i = PropertyValues::empty(PropertyValueType::Int64);
  // Gaps sit in the very first row, on both sides of row 4096, in the last row before 8192, and
  // scattered at 3, 1000, 1997 and so on.
  const auto gap = [](std::size_t k) { return k == 0 || k == 4095 || k == 4096 || k == 8191 || k % 997 == 3; };
  for (std::size_t k = 0; k < n; ++k) {
    // A gap wins over an infinity where both rules match. Row 7 is the first with negative
    // infinity, row 3 is missing, and row 1 is about -0.37.
    f.as<PropertyValueType::Float64>().push(gap(k) ? std::nullopt
                                            : k % 101 == 7 ? std::optional<double>(-kInf)
                                                           : std::optional<double>(k * -0.37 + 1e-9));
    // The gaps here follow another period than those in `f`, so row 5 lacks only the integer and
    // row 3 only the float. The cast comes before the subtraction to keep it signed: row 7 gives
    // -593, where unsigned arithmetic would wrap.
    i.as<PropertyValueType::Int64>().push(k % 1009 == 5 ? std::nullopt
                                          : k % 13 == 0 ? std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min())
                                                        : std::optional<std::int64_t>(static_cast<std::int64_t>(k) - 600));
  }
  std::vector<kyr_geometry::Triangle> tris;
  for (std::uint64_t k = 0; k + 2 < n; ++k) tris.push_back({{k, k + 1, k + 2}});
  auto big = BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(n, std::move(tris)));
  big.common().properties.emplace_back("f", PropertyAlignment::PointAligned, std::move(f));
  big.common().properties.emplace_back("i", PropertyAlignment::PointAligned, std::move(i));
  expect_round_trip(big, true);
}

TEST(SfsRoundTripTest, FilesInADirectoryPairWithTheirOwnPropertyFiles) {
  TempDir dir;
  // The geometries share the same single point, so the value in "h" is what tells one write from
  // another when the files are read back.
  auto with_props = [](std::string name, double value) {
    kyr_geometry::PointSet ps;
    ps.common.name = std::move(name);
    ps.points = {{1, 2, 3}};
    PropertyValues v = PropertyValues::empty(PropertyValueType::Float64);
    v.as<PropertyValueType::Float64>().push(value);
    ps.common.properties.emplace_back("h", PropertyAlignment::PointAligned, std::move(v));
    return BufferedGeometry::point_set(std::move(ps));
  };
  // "well" written twice (two writes into one directory), "well_1" and "well_7" once, "plain"
  // without properties first and "plain" with properties after it.
  std::vector<std::pair<BufferedGeometry, double>> writes;
  writes.emplace_back(with_props("well", 1), 1);
  writes.emplace_back(with_props("well", 2), 2);
  writes.emplace_back(with_props("well_1", 3), 3);
  writes.emplace_back(with_props("well_7", 4), 4);
  kyr_geometry::PointSet bare;
  bare.common.name = "plain";
  bare.points = {{0, 0, 0}};
  std::vector<std::string> mains;
  std::vector<std::optional<double>> expected;
  {
    // Each write gets a writer of its own, so nothing but the directory's content tells it which
    // names are taken. The file name is taken from the writer after `finish`, as a repeated
    // geometry name does not settle it.
    kyr_writers::FileWriter target(dir.path());
    ASSERT_TRUE(kyr_writers::sfs::write_sfs_with_properties(true, target, BufferedGeometry::point_set(bare)));
    ASSERT_TRUE(target.finish());
    mains.push_back(target.written_files()[0].filename().string());
    expected.push_back(std::nullopt);
  }
  writes.emplace_back(with_props("plain", 5), 5);
  for (auto& [g, value] : writes) {
    kyr_writers::FileWriter target(dir.path());
    auto r = kyr_writers::sfs::write_sfs_with_properties(true, target, g);
    if (!r) {
      // Refused rather than paired with another geometry's file: acceptable, never wrong data.
      ADD_FAILURE() << "refused: " << r.error().display();
      continue;
    }
    ASSERT_TRUE(target.finish());
    mains.push_back(target.written_files()[0].filename().string());
    expected.push_back(value);
  }
  // Reading starts only after all writes are done, so a later write that replaced or attached
  // itself to an earlier file is noticed. `mains` and `expected` run in parallel, index by index.
  for (std::size_t k = 0; k < mains.size(); ++k) {
    SCOPED_TRACE(mains[k]);
    auto read = parse_file_in_memory(SfsFileParser(true, {}), InputDirectory{dir.path()}, mains[k]);
    ASSERT_TRUE(read) << read.error().display();
    const auto& props = parts_of(*read)[0].common().properties;
    // No expected value means the bare "plain" file, which must not pick up the property file of
    // the later "plain".
    if (!expected[k]) {
      EXPECT_TRUE(props.empty());
      continue;
    }
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].values.as<PropertyValueType::Float64>().get(0), expected[k]);
  }
}

TEST(SfsSinkEquivalenceTest, MemoryCreateAndUpdateStreamsGiveTheSameGeometry) {
  for (GeometryTag kind : {GeometryTag::PointSet, GeometryTag::MultiLine, GeometryTag::Tin, GeometryTag::Tetrahedral}) {
    SCOPED_TRACE(kyr_geometry::geometry_tag_name(kind));
    kyr_writers::MemoryWriter target;
    ASSERT_TRUE(kyr_writers::sfs::write_sfs_with_properties(true, target, sample(kind, true)));
    ParserFileCache cache;
    for (auto& [name, bytes] : memory_writer_into_files(std::move(target))) cache[name] = std::move(bytes);
    // The list is built anew for each kind because the comparison takes it over by move.
    std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
    sinks.push_back(kyr_parsers::testing::recording_sink("create stream"));
    sinks.push_back(kyr_parsers::testing::recording_sink("update stream"));
    kyr_parsers::testing::expect_same_geometry_in_all_sinks(SfsFileParser(true, {}), cache, "geo.SFSP",
                                                            std::move(sinks));
  }
}

} // namespace
} // namespace kyr_parsers::sfs
