// Positions placed by their local CRS ("placed.epc" of tests/resqml/fixtures/make_reader_fixtures.py):
// a depth CRS with offsets (450000, 6780000, 1000), an areal rotation of 90 degrees and z up under
// points, polylines, a TIN, a 2D grid and a regular IJK grid as resqpy writes one; a time CRS with
// offsets, z down and a rotation of pi/2 radians over northing-easting axes (stored easting first).
// Also polylines whose
// closed flags differ from line to line, and packages that list a part twice.
//
// A positive areal rotation turns the local y axis clockwise from the projected y axis, seen from
// above: by 90 degrees over easting-northing axes, local (x, y) lies at (x0 + y, y0 - x).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "reader_fixtures.hpp"
#include "support/resqml_env.hpp"

namespace kyr_parsers::resqml {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using kyr_geometry::PropertyValueType;
using kyr_geometry::Vec3;

constexpr std::string_view kPoints = "12121212-0000-4000-8000-000000000011";
constexpr std::string_view kTimePoints = "12121212-0000-4000-8000-000000000012";
constexpr std::string_view kLines = "12121212-0000-4000-8000-000000000013";
constexpr std::string_view kTin = "12121212-0000-4000-8000-000000000014";
constexpr std::string_view kGrid = "12121212-0000-4000-8000-000000000015";
constexpr std::string_view kRegular = "12121212-0000-4000-8000-000000000016";
constexpr std::string_view kBadUnit = "12121212-0000-4000-8000-000000000017";
constexpr std::string_view kIntegerFlags = "12121212-0000-4000-8000-000000000018";
constexpr std::string_view kShortFlags = "12121212-0000-4000-8000-000000000019";

FileSource source() { return InputDirectory{reader_fixtures()}; }

kyr_helper::Result<BufferedGeometry> read(std::string_view uuid, FeatureGeometryType type = FeatureGeometryType::Undefined,
                                          std::string_view file = "placed.epc") {
  return parse_file_in_memory(ResqmlParser(*parse_uuid(uuid), type), source(), file);
}

const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

// Positions are sums of offsets in the hundred thousands and turned coordinates: equal to well
// below a millimetre.
void expect_near(const Point& got, const Point& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.z, want.z, 1e-6);
}
void expect_near(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    expect_near(got[i], want[i]);
  }
}
void expect_near(const Vec3& got, const Vec3& want) {
  EXPECT_NEAR(got.u, want.u, 1e-9);
  EXPECT_NEAR(got.v, want.v, 1e-9);
  EXPECT_NEAR(got.w, want.w, 1e-9);
}

std::vector<std::array<std::uint64_t, 2>> segments(const kyr_geometry::LineMesh& m) {
  std::vector<std::array<std::uint64_t, 2>> out;
  for (const auto& s : m.primitives) out.push_back(s.vertices);
  return out;
}

/// A point, a list of points and a vector of the fixture script's JSON ([x, y, z] each).
Point point(const nlohmann::json& p) { return Point{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; }
std::vector<Point> points(const nlohmann::json& list) {
  std::vector<Point> out;
  for (const auto& p : list) out.push_back(point(p));
  return out;
}
Vec3 vec(const nlohmann::json& p) { return Vec3{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; }

TEST(ResqmlLocalCrs, OffsetsRotationAndZDirectionPlacePointsLinesAndSurfaces) {
  // Local (10, 20, 5), (0, 0, 0) and (-1, 2, -3).
  auto points = read(kPoints);
  ASSERT_TRUE(points) << points.error().full();
  const auto* set = only_part(*points).get_if<kyr_geometry::PointSet>();
  ASSERT_NE(set, nullptr);
  expect_near(set->points, {{450020, 6779990, 1005}, {450000, 6780000, 1000}, {450002, 6780001, 997}});
  // The collection's origin is the local origin, placed.
  expect_near(points->common().origin, {450000, 6780000, 1000});

  // Over northing-easting axes the same rotation turns the other way in the numbers; the time
  // CRS's offsets apply, and z (increasing downward) is negated after its offset.
  auto time = read(kTimePoints);
  ASSERT_TRUE(time) << time.error().full();
  const auto* time_set = only_part(*time).get_if<kyr_geometry::PointSet>();
  ASSERT_NE(time_set, nullptr);
  // The stored position has the easting first: the CRS's second coordinate.
  expect_near(time_set->points, {{2010, 980, -105}, {2000, 1000, -100}, {1999, 998, -97}});

  auto tin = read(kTin);
  ASSERT_TRUE(tin) << tin.error().full();
  const auto* mesh = only_part(*tin).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(mesh, nullptr);
  expect_near(mesh->points, {{450000, 6780000, 1005}, {450000, 6779999, 1006}, {450001, 6780000, 1007}});

  // A ring of three nodes and an open line of two: the closed flags are one per line.
  auto lines = read(kLines);
  ASSERT_TRUE(lines) << lines.error().full();
  const auto* l = only_part(*lines).get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(l, nullptr);
  expect_near(l->points, {{450000, 6780000, 1000}, {450000, 6779999, 1000}, {450000, 6779998, 1000},
                          {450005, 6779995, 1001}, {450005, 6779994, 1001}});
  EXPECT_EQ(segments(*l), (std::vector<std::array<std::uint64_t, 2>>{{0, 1}, {1, 2}, {2, 0}, {3, 4}}));

  // 3 x 2 nodes from (100, 200), 20 apart along local y (fast) and 10 along local x (slow).
  auto grid = read(kGrid);
  ASSERT_TRUE(grid) << grid.error().full();
  const auto* map = only_part(*grid).get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(map, nullptr);
  expect_near(grid->common().origin, {450200, 6779900, 1001});
  expect_near(map->orientation.u_direction, {20, 0, 1});
  expect_near(map->orientation.v_direction, {0, -10, 3});
  expect_near(map->orientation.w_direction, {0, 0, 1});
  std::vector<double> heights;
  for (std::size_t i = 0; i < map->elevation->len(); ++i) heights.push_back(*kyr_geometry::to_owned<double>(map->elevation->get(i)));
  EXPECT_EQ(heights, (std::vector<double>{1001, 1002, 1003, 1004, 1005, 1006}));
}

TEST(ResqmlLocalCrs, RegularGridAsResqpyWritesIt) {
  // 3 x 2 x 1 cells of 10 by 20 by 5 on a lattice at the local origin, offsets listed K, J, I.
  auto voxet = read(kRegular, FeatureGeometryType::Voxet);
  ASSERT_TRUE(voxet) << voxet.error().full();
  const auto* v = only_part(*voxet).get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(only_part(*voxet).tag(), kyr_geometry::GeometryTag::Voxet);
  // The origin is the first value's place: the centre of the first cell, half its edges u, v
  // and w on from its first node (450000, 6780000, 1000).
  expect_near(voxet->common().origin, {450010, 6779995, 1002.5});
  expect_near(v->orientation.u_direction, {0, -10, 0});
  expect_near(v->orientation.v_direction, {20, 0, 0});
  expect_near(v->orientation.w_direction, {0, 0, 5});
  EXPECT_EQ(v->bounds.upper, (kyr_geometry::GridPoint{3, 2, 1}));

  // As an s-grid: every node of the lattice, i fastest, then j, then k.
  auto sgrid = read(kRegular, FeatureGeometryType::SGrid);
  ASSERT_TRUE(sgrid) << sgrid.error().full();
  const auto* s = only_part(*sgrid).get_if<kyr_geometry::SGrid>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bounds.upper, (kyr_geometry::GridPoint{4, 3, 2}));
  std::vector<Point> nodes;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 3; ++i) nodes.push_back({450000.0 + 20 * j, 6780000.0 - 10 * i, 1000.0 + 5 * k});
  expect_near(s->points, nodes);
  ASSERT_EQ(s->common.properties.size(), 1u);
  const auto& cells = s->common.properties[0].values.as<PropertyValueType::Float64>();
  ASSERT_EQ(cells.len(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(kyr_geometry::to_owned<double>(cells.get(i)), static_cast<double>(i));
}

// Every projected axis order RESQML defines, under rotations in degrees, radians and gons, with
// offsets and either z direction ("axes.epc" and "axes.json" of the fixture script, which places
// the positions as resqpy's local_to_global does and stores them east-west axis first): the
// points, the nodes of a regular IJK grid read as an s-grid and its voxet's origin and axes.
TEST(ResqmlLocalCrs, EveryAxisOrderRotationAndOffsetPlacesAsResqpy) {
  std::ifstream in(reader_fixtures() / "axes.json");
  const auto cases = nlohmann::json::parse(in);
  ASSERT_EQ(cases.size(), 90u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["case"].get<std::string>());
    auto set = read(c["points_uuid"].get<std::string>(), FeatureGeometryType::Undefined, "axes.epc");
    ASSERT_TRUE(set) << set.error().full();
    expect_near(only_part(*set).get_if<kyr_geometry::PointSet>()->points, points(c["points"]));
    auto sgrid = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::SGrid, "axes.epc");
    ASSERT_TRUE(sgrid) << sgrid.error().full();
    expect_near(only_part(*sgrid).get_if<kyr_geometry::SGrid>()->points, points(c["nodes"]));
    auto voxet = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::Voxet, "axes.epc");
    ASSERT_TRUE(voxet) << voxet.error().full();
    expect_near(voxet->common().origin, point(c["origin"]));
    const auto& o = only_part(*voxet).get_if<kyr_geometry::RegularGrid>()->orientation;
    expect_near(o.u_direction, vec(c["u"]));
    expect_near(o.v_direction, vec(c["v"]));
    expect_near(o.w_direction, vec(c["w"]));
  }
  auto unknown = read("56565656-0003-4000-8000-000000000002", FeatureGeometryType::Undefined, "axes.epc");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().display().find("The local CRS \"56565656-0003-4000-8000-000000000001\" gives its "
                                           "ProjectedAxisOrder as \"north east\", which is no axis order of RESQML"),
            std::string::npos)
      << unknown.error().display();
}

// Local CRSs in other length units than their projected CRS ("units.epc" and "units.json" of the
// fixture script): the positions, turned and offset in the local units as resqpy places them, are
// stored in the unit of the projected CRS (EPSG 23031 metres, 2277 US feet; metres where the CRS
// names no code or one PROJ does not know), x and y converted by ProjectedUom, z by VerticalUom, a
// time CRS's z as written; a conversion is told, by the reading and by the header listing alike.
TEST(ResqmlLocalCrs, LengthUnitsConvertIntoTheProjectedCrsUnit) {
  std::ifstream in(reader_fixtures() / "units.json");
  const auto cases = nlohmann::json::parse(in);
  ASSERT_EQ(cases.size(), 13u);
  namespace tr = kyr_helper::tracing;
  const auto told = [](const tr::CaptureSink& sink, std::string_view uuid) {
    for (const auto& e : sink.events())
      if (e.level == tr::Level::Warn && e.message.find(uuid) != std::string::npos &&
          e.message.find("multiplied by") != std::string::npos)
        return true;
    return false;
  };
  const auto sink = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("warn"));
  tr::add_sink(sink);
  auto headers = parse_header(source(), "units.epc", FeatureGeometryType::Undefined);
  tr::remove_sink(sink);
  ASSERT_TRUE(headers) << headers.error().full();
  // Three objects per convertible CRS; those of the refused units are not listed.
  EXPECT_EQ(headers->size(), 3 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c["case"].get<std::string>());
    const std::string crs_uuid = fmt::format("57575757-0000-4000-8000-{:012x}", i + 1);
    EXPECT_EQ(told(*sink, crs_uuid), c["converted"].get<bool>());
    const auto read_told = std::make_shared<tr::CaptureSink>();
    tr::add_sink(read_told);
    auto set = read(c["points_uuid"].get<std::string>(), FeatureGeometryType::Undefined, "units.epc");
    tr::remove_sink(read_told);
    ASSERT_TRUE(set) << set.error().full();
    EXPECT_EQ(told(*read_told, crs_uuid), c["converted"].get<bool>());
    expect_near(only_part(*set).get_if<kyr_geometry::PointSet>()->points, points(c["points"]));
    auto sgrid = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::SGrid, "units.epc");
    ASSERT_TRUE(sgrid) << sgrid.error().full();
    expect_near(only_part(*sgrid).get_if<kyr_geometry::SGrid>()->points, points(c["nodes"]));
    auto voxet = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::Voxet, "units.epc");
    ASSERT_TRUE(voxet) << voxet.error().full();
    expect_near(voxet->common().origin, point(c["origin"]));
    const auto& o = only_part(*voxet).get_if<kyr_geometry::RegularGrid>()->orientation;
    expect_near(o.u_direction, vec(c["u"]));
    expect_near(o.v_direction, vec(c["v"]));
    expect_near(o.w_direction, vec(c["w"]));
    auto grid = read(c["map_uuid"].get<std::string>(), FeatureGeometryType::Undefined, "units.epc");
    ASSERT_TRUE(grid) << grid.error().full();
    const auto* map = only_part(*grid).get_if<kyr_geometry::RegularGrid>();
    ASSERT_NE(map, nullptr);
    expect_near(grid->common().origin, point(c["map_origin"]));
    expect_near(map->orientation.u_direction, vec(c["map_u"]));
    expect_near(map->orientation.v_direction, vec(c["map_v"]));
    std::vector<double> heights;
    for (std::size_t h = 0; h < map->elevation->len(); ++h)
      heights.push_back(*kyr_geometry::to_owned<double>(map->elevation->get(h)));
    ASSERT_EQ(heights.size(), c["heights"].size());
    for (std::size_t h = 0; h < heights.size(); ++h) EXPECT_NEAR(heights[h], c["heights"][h].get<double>(), 1e-9);
  }
  tr::set_filter(tr::Filter::off());

  // A unit that is no length unit the reader knows is refused by name, and its objects not listed.
  struct Refusal {
    int index;
    std::string message;
  };
  const Refusal refusals[] = {
      {1, "gives its ProjectedUom as \"furlong\", which is no unit of length the reader knows"},
      {2, "gives its VerticalUom as \"Ft\", which is no unit of length the reader knows"},
      {3, "gives its ProjectedUom as \"\", which is no unit of length the reader knows"},
  };
  for (const auto& r : refusals) {
    const std::string crs_uuid = fmt::format("57575757-0010-4000-8000-{:012x}", r.index);
    const std::string points_uuid = fmt::format("57575757-0011-4000-8000-{:012x}", r.index);
    SCOPED_TRACE(points_uuid);
    auto g = read(points_uuid, FeatureGeometryType::Undefined, "units.epc");
    ASSERT_FALSE(g);
    EXPECT_TRUE(names_part(g.error().display(),
                           fmt::format("The local CRS \"{}\" {} (m, km, dm, cm, mm, ft, ftUS, in, yd, mi)", crs_uuid, r.message),
                           "units.epc", points_uuid));
    for (const auto& h : *headers) EXPECT_NE(h.subfeature_id, points_uuid);
  }
}

TEST(ResqmlLocalCrs, ClosedFlagsPerLineAndRefusals) {
  // A line of three nodes and one of two, the closed flags in every boolean array form.
  using Segments = std::vector<std::array<std::uint64_t, 2>>;
  const Segments first_closed{{0, 1}, {1, 2}, {2, 0}, {3, 4}};
  const Segments second_closed{{0, 1}, {1, 2}, {3, 4}, {4, 3}};
  const std::pair<std::string_view, Segments> forms[] = {
      {kLines, first_closed},                                    // stored as booleans
      {kIntegerFlags, second_closed},                            // stored as integers
      {"12121212-0000-4000-8000-00000000001a", first_closed},  // index array as resqpy writes it
      {"12121212-0000-4000-8000-00000000001b", second_closed}, // index array, listed ones false
      {"12121212-0000-4000-8000-00000000001c", first_closed},  // from a discrete property
      {"12121212-0000-4000-8000-00000000001f", second_closed}, // the same, a value above the compared one
  };
  for (const auto& [uuid, expected] : forms) {
    SCOPED_TRACE(uuid);
    auto flags = read(uuid);
    ASSERT_TRUE(flags) << flags.error().full();
    const auto* l = only_part(*flags).get_if<kyr_geometry::LineMesh>();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(segments(*l), expected);
  }

  struct Case {
    std::string_view uuid;
    std::string message;
  };
  const Case cases[] = {
      {kShortFlags, "ClosedPolylines: no flag for polyline 1 of 2"},
      {"12121212-0000-4000-8000-00000000001d",
       "The boolean array of type \"resqml2:BooleanArrayFromIndexArray\" lists the index 2 (entry 0 of its indices), "
       "which is not one of its 2 elements"},
      {"12121212-0000-4000-8000-00000000001e",
       "The boolean array of type \"resqml2:BooleanArrayFromDiscretePropertyArray\" compares the values of the "
       "property 11111111-0000-4000-8000-0000000000ff, which the package holds as no discrete property"},
      {kBadUnit, "The local CRS \"12121212-0000-4000-8000-000000000003\" gives its ArealRotation in \"furlong\", which "
                 "is no known unit of plane angle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto g = read(c.uuid);
    ASSERT_FALSE(g);
    EXPECT_TRUE(names_part(g.error().display(), c.message, "placed.epc", c.uuid));
  }
}

TEST(ResqmlLocalCrs, APartListedTwiceIsOnePart) {
  // Listed again as written and in other letter case, and its CRS listed twice: read once.
  auto twice = read(kPoints, FeatureGeometryType::Undefined, "listed_twice.epc");
  ASSERT_TRUE(twice) << twice.error().full();
  auto once = read(kPoints);
  ASSERT_TRUE(once);
  EXPECT_EQ(*twice, *once);
  auto headers = parse_header(source(), "listed_twice.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  auto all = parse_header(source(), "placed.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(all);
  EXPECT_EQ(headers->size(), all->size());

  // Listed twice with two types, the part is ambiguous: the package is refused.
  auto conflict = read(kPoints, FeatureGeometryType::Undefined, "listed_twice_conflict.epc");
  ASSERT_FALSE(conflict);
  EXPECT_NE(conflict.error().display().find("lists the part /obj_PointSetRepresentation_12121212-0000-4000-8000-"
                                            "000000000011.xml twice with different types"),
            std::string::npos)
      << conflict.error().display();
}

} // namespace
} // namespace kyr_parsers::resqml

namespace kyr_parsers::resqml {
namespace {

namespace fs = std::filesystem;

/// The first object of the package our RESQML writer makes of `part` (renamed `stem`, so that the
/// package is "<stem>.epc" in `dir`), its projected CRS the EPSG code `epsg`, read back by our
/// reader as `type`.
kyr_helper::Result<BufferedGeometry> through_our_writer(const fs::path& dir, const std::string& stem,
                                                        BufferedGeometry part, std::optional<std::string> epsg,
                                                        FeatureGeometryType type) {
  part.common().name = stem;
  kyr_writers::resqml::ResqmlGeometryWriter writer(
      kyr_writers::resqml::ResqmlWriter{std::nullopt, std::move(epsg), kyr_parsers::testing::counting_resqml_env()});
  kyr_writers::FileWriter target(dir);
  kyr_geometry::InMemorySource source(std::move(part));
  KYR_TRY_VOID(writer.write_file(target, source));
  KYR_TRY_VOID(target.finish());
  return parse_file_in_memory(ResqmlParser(*parse_uuid("00000000-0000-4000-8000-000000000001"), type),
                              InputDirectory{dir}, stem + ".epc");
}

// The positions of both tables (every axis order, rotation, offset and z direction; every
// length unit) as our reader places them, written by our RESQML writer into the same projected
// CRS and read back: by our reader, and as plain XML and HDF5 placed as resqpy places them
// (read_written.py): each point, node, grid origin and axis where the table has it.
TEST(ResqmlLocalCrs, EveryTablePositionComesBackThroughOurWriter) {
  kyr_testing::TempDir out("kyr-resqml-written");
  // What each written package must hold, by its stem.
  std::map<std::string, std::vector<Point>> expected;
  for (const std::string table : {"axes", "units"}) {
    std::ifstream in(reader_fixtures() / (table + ".json"));
    const auto cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c["case"].get<std::string>());
      const std::optional<std::string> epsg =
          c["epsg"].is_null() ? std::nullopt : std::optional<std::string>(std::to_string(c["epsg"].get<int>()));
      const std::string package = table + ".epc";
      const std::string stem = fmt::format("{}_{}", table, i);

      auto set = read(c["points_uuid"].get<std::string>(), FeatureGeometryType::Undefined, package);
      ASSERT_TRUE(set) << set.error().full();
      auto set_back = through_our_writer(out.path(), stem + "_points", only_part(*set), epsg, FeatureGeometryType::Undefined);
      ASSERT_TRUE(set_back) << set_back.error().full();
      expect_near(only_part(*set_back).get_if<kyr_geometry::PointSet>()->points, points(c["points"]));
      expected[stem + "_points"] = points(c["points"]);

      auto sgrid = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::SGrid, package);
      ASSERT_TRUE(sgrid) << sgrid.error().full();
      auto sgrid_back = through_our_writer(out.path(), stem + "_sgrid", only_part(*sgrid), epsg, FeatureGeometryType::SGrid);
      ASSERT_TRUE(sgrid_back) << sgrid_back.error().full();
      expect_near(only_part(*sgrid_back).get_if<kyr_geometry::SGrid>()->points, points(c["nodes"]));
      expected[stem + "_sgrid"] = points(c["nodes"]);

      // A voxet is written as the nodes of its cells' corners: the s-grid's nodes.
      auto voxet = read(c["grid_uuid"].get<std::string>(), FeatureGeometryType::Voxet, package);
      ASSERT_TRUE(voxet) << voxet.error().full();
      auto voxet_back = through_our_writer(out.path(), stem + "_voxet", only_part(*voxet), epsg, FeatureGeometryType::Voxet);
      ASSERT_TRUE(voxet_back) << voxet_back.error().full();
      expect_near(voxet_back->common().origin, point(c["origin"]));
      const auto& o = only_part(*voxet_back).get_if<kyr_geometry::RegularGrid>()->orientation;
      expect_near(o.u_direction, vec(c["u"]));
      expect_near(o.v_direction, vec(c["v"]));
      expect_near(o.w_direction, vec(c["w"]));
      expected[stem + "_voxet"] = points(c["nodes"]);

      if (!c.contains("map_uuid")) continue;
      auto map = read(c["map_uuid"].get<std::string>(), FeatureGeometryType::Undefined, package);
      ASSERT_TRUE(map) << map.error().full();
      auto map_back = through_our_writer(out.path(), stem + "_map", only_part(*map), epsg, FeatureGeometryType::Undefined);
      ASSERT_TRUE(map_back) << map_back.error().full();
      const auto* grid = only_part(*map_back).get_if<kyr_geometry::RegularGrid>();
      ASSERT_NE(grid, nullptr);
      expect_near(map_back->common().origin, point(c["map_origin"]));
      // The axes' z parts are the height differences along them, in our writer's z-up CRS.
      const auto& h = c["heights"];
      Vec3 map_u = vec(c["map_u"]), map_v = vec(c["map_v"]);
      map_u.w = h[1].get<double>() - h[0].get<double>();
      map_v.w = h[3].get<double>() - h[0].get<double>();
      expect_near(grid->orientation.u_direction, map_u);
      expect_near(grid->orientation.v_direction, map_v);
      ASSERT_EQ(grid->elevation->len(), c["heights"].size());
      // Node (slow s, fast f) at the first node moved f times along u and s times along v.
      std::vector<Point> nodes;
      const Point first = point(c["map_origin"]);
      const Vec3 u = vec(c["map_u"]), v = vec(c["map_v"]);
      for (std::size_t h = 0; h < c["heights"].size(); ++h) {
        EXPECT_NEAR(*kyr_geometry::to_owned<double>(grid->elevation->get(h)), c["heights"][h].get<double>(), 1e-9) << h;
        const double s = static_cast<double>(h / 3), f = static_cast<double>(h % 3);
        nodes.push_back({first.x + f * u.u + s * v.u, first.y + f * u.v + s * v.v, c["heights"][h].get<double>()});
      }
      expected[stem + "_map"] = nodes;
    }
  }

  const fs::path script = fs::path(KYR_PARSERS_RESQML_FIXTURES) / "read_written.py";
  const fs::path json = out.path() / "read.json";
  const std::string cmd = fmt::format("/usr/bin/python3 {} {} {}", script.string(), out.path().string(), json.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(json);
  const auto read_back = nlohmann::json::parse(in);
  ASSERT_EQ(read_back.size(), expected.size());
  for (const auto& [stem, want] : expected) {
    SCOPED_TRACE(stem);
    ASSERT_TRUE(read_back.contains(stem));
    expect_near(points(read_back[stem]), want);
  }
}

} // namespace
} // namespace kyr_parsers::resqml
