// The netCDF writer into a directory: the file read back with ncdump, the axis checks, the
// global attribute names, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "support/log_capture.hpp"
#include "support/one_by_one_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::netcdf {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// Builds a property column of type V from a list in arrival order. An empty optional is pushed as
// a missing value and still takes its place, so the values after it keep their cell numbers.
template <PropertyValueType V>
PropertyValues values(std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

// Runs a shell command and returns what it printed to standard output. The exit status is dropped
// and a failed popen gives an empty string, so a caller sees a failed command only as text that
// isn't there.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child to end, so it comes after the read loop has drained the pipe.
  pclose(p);
  return out;
}

// A 2 x 3 x 4 voxet of 24 cells: the upper bounds are exclusive, so u runs over 2 and 3. The lower
// u bound is not zero, which makes the offset visible in the file: with origin 100 and a step of
// 10, x starts at 100 + 2 * 10 = 120. The w axis points down, so z is listed as 0 to 3 with
// positive "down".
BufferedGeometry cube(kg::PropertyList props, kg::AttributeList attributes = {}) {
  return BufferedGeometry::voxet(kg::regular_grid_new("Cube", std::move(props), std::move(attributes), {100, 0, 0}, false,
                                                      std::nullopt, std::nullopt, {{2, 0, 0}, {4, 3, 4}},
                                                      {{10, 0, 0}, {0, 1, 0}, {0, 0, -1}}));
}

// Values held in memory are copied a slab at a time, values that arrive one by one (as a
// download's) are not: both give this file.
class NetcdfWriterSources : public testing::TestWithParam<bool> {};

// Runs once with the parameter false, for values in memory, and once with true, for values that
// arrive one by one. The expectations don't look at the parameter, so both paths have to give the
// same text.
TEST_P(NetcdfWriterSources, DatasetReadBackByNcdump) {
  std::vector<std::optional<float>> f(24);
  std::vector<std::optional<std::int64_t>> n(24);
  // The halves are exact in a float, so ncdump prints them short, and the integer column holds the
  // cell number itself, which makes a misplaced value recognisable.
  for (int i = 0; i < 24; ++i) f[i] = float(i) + 0.5f, n[i] = i;
  f[4] = std::nullopt;
  kg::PropertyList props;
  props.emplace_back("porosity", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>(f));
  props.emplace_back("index", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>(n));
  // Flags are stored as bytes (255 for none) and times as microseconds; the seventh item (i 0,
  // j 0, k 1) has neither.
  std::vector<std::optional<bool>> flags(24);
  std::vector<std::optional<kyr_helper::DateTime>> times(24);
  for (int i = 0; i < 24; ++i)
    if (i != 6) flags[i] = i % 4 == 0, times[i] = kyr_helper::DateTime{i, 5'000'000};
  props.emplace_back("flag", PropertyAlignment::PointAligned, values<PropertyValueType::Bool>(flags));
  props.emplace_back("time", PropertyAlignment::PointAligned, values<PropertyValueType::Timestamp>(times));
  kg::AttributeList attributes;
  // "a b" and "a-b" both clean to a_b, so the second is expected under a_b_2. The three names
  // after them are ones the file's own global attributes use: the given history text comes first
  // with a further line after it, an equal title is not repeated, and the given Conventions value
  // doesn't reach the file.
  attributes.emplace_back(kg::ObjectAttributeKey::custom("a b"), kg::ObjectAttributeValue::integer(1));
  attributes.emplace_back(kg::ObjectAttributeKey::custom("a-b"), kg::ObjectAttributeValue::boolean(true));
  attributes.emplace_back(kg::ObjectAttributeKey::custom("history"), kg::ObjectAttributeValue::string("made by hand"));
  attributes.emplace_back(kg::ObjectAttributeKey::custom("title"), kg::ObjectAttributeValue::string("Cube"));
  attributes.emplace_back(kg::ObjectAttributeKey::custom("Conventions"), kg::ObjectAttributeValue::string("none"));

  testing_support::TempDir dir;
  FileWriter target(dir.path());
  NetcdfGeometryWriter writer;
  std::unique_ptr<kg::GeometrySource> source;
  // The properties are moved into the source, and just one of the two branches runs, so the lists
  // are consumed once. They are empty afterwards and must not be used below.
  if (GetParam()) source = std::make_unique<testing_support::OneByOneSource>(cube(std::move(props), std::move(attributes)));
  else source = std::make_unique<kg::InMemorySource>(cube(std::move(props), std::move(attributes)));
  ASSERT_TRUE(writer.write_file(target, *source));
  // The file is opened by path from here on, so the target has to be finished first.
  ASSERT_TRUE(target.finish());
  const auto file = dir.path() / "Cube.nc";
  ASSERT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Ncdump, file));
  const std::string dump = run("ncdump " + file.string());
  // These are substrings of the dump, so their order in the list is free. Dimensions are declared
  // as (x, y, z), which makes z the fastest index in the data sections checked below.
  for (const char* expected : {
           "x = 2 ;", "y = 3 ;", "z = 4 ;", "float porosity(x, y, z) ;", "int64 index(x, y, z) ;",
           "porosity:missing_value = 9.96921e+36f ;", ":Conventions = \"CF-1.4\" ;", ":title = \"Cube\" ;",
           ":a_b = 1LL ;", ":a_b_2 = \"true\" ;", "z:positive = \"down\" ;", "x:axis = \"X\" ;",
           "x = 120, 130 ;", "z = 0, 1, 2, 3 ;", ":history = \"made by hand\\n",
       })
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
  // A second title would have taken the suffix _2, as a_b does. The next check searches the whole
  // dump for the given Conventions value, "none".
  EXPECT_EQ(dump.find(":title_2"), std::string::npos);
  EXPECT_EQ(dump.find("none"), std::string::npos);
  // Item n goes to [i, j, k] with n = i + 2 * (j + 3 * k); the missing fifth item (i 0, j 2, k 0)
  // keeps the fill value.
  EXPECT_NE(dump.find("index =\n  0, 6, 12, 18,\n  2, 8, 14, 20,\n  4, 10, 16, 22,"), std::string::npos) << dump;
  // ncdump prints an underscore for a value equal to the fill value. Cell 4 is i 0, j 2, k 0,
  // since 0 + 2 * (2 + 3 * 0) = 4, and so opens the third row.
  EXPECT_NE(dump.find("porosity =\n  0.5, 6.5, 12.5, 18.5,\n  2.5, 8.5, 14.5, 20.5,\n  _, 10.5, 16.5, 22.5,"),
            std::string::npos)
      << dump;
  // The first row is cells 0, 6, 12 and 18: 0 and 12 divide by four and give 1, 18 gives 0, and
  // cell 6 has no flag and shows as 255.
  EXPECT_NE(dump.find("flag =\n  1, 255, 1, 0,\n  0, 1, 0, 1,"), std::string::npos) << dump;
  // Cell 12 is 12 seconds and 5,000,000 nanoseconds, which is 12,000,000 + 5,000 = 12005000
  // microseconds. Cell 6, second in the row, has no time and shows as the fill value.
  EXPECT_NE(dump.find("time =\n  5000, _, 12005000, 18005000,\n  2005000, 8005000,"), std::string::npos) << dump;
  // netCDF4 and xarray (CF decoding) read the same values and the same missing value.
  const auto porosity = kyr_testing::run_checker(kyr_testing::Checker::NetcdfValues, file, {"porosity"});
  ASSERT_TRUE(porosity.ok()) << porosity.output;
  // The 36 characters are exactly the eight expected lines with their line breaks; the 20 used for
  // the index below are counted the same way.
  EXPECT_EQ(porosity.output.substr(0, 36), "0.5\n6.5\n12.5\n18.5\n2.5\n8.5\n14.5\n20.5\n") << porosity.output;
  EXPECT_NE(porosity.output.find("20.5\nmissing\n10.5\n"), std::string::npos) << porosity.output;
  const auto index = kyr_testing::run_checker(kyr_testing::Checker::NetcdfValues, file, {"index"});
  ASSERT_TRUE(index.ok()) << index.output;
  EXPECT_EQ(index.output.substr(0, 20), "0\n6\n12\n18\n2\n8\n14\n20\n") << index.output;
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndOneByOne, NetcdfWriterSources, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "OneByOne" : "InMemory"; });

/// The header of the file a voxet of these placements gives, as ncdump -h prints it.
std::string header_of(const testing_support::TempDir& dir, kg::GridOrientation o, kg::GridBound bounds, bool temporal,
                      std::optional<kg::Srs> srs, kg::PropertyList props = {}) {
  // The grid is named "Axes" in each call, so callers give a fresh directory per case. Failures
  // come back as text, because googletest's fatal assertions can't be used in a function that
  // returns a value; a caller that only looks for absent text must therefore also check that the
  // write went through.
  FileWriter target(dir.path());
  NetcdfGeometryWriter writer(std::move(srs));
  kg::InMemorySource source(BufferedGeometry::voxet(kg::regular_grid_new("Axes", std::move(props), {}, {500000, 5500000, 0},
                                                                         temporal, std::nullopt, std::nullopt, bounds, o)));
  auto s = writer.write_file(target, source);
  if (!s) return "write failed: " + s.error().display();
  if (!target.finish()) return "finish failed";
  // at() throws if the writer produced no file, instead of reading past an empty list.
  const auto file = target.written_files().at(0);
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Ncdump, file));
  return run("ncdump -h " + file.string());
}

// Each case writes a grid with one Float64 property "p" and searches the printed header for text
// that must be there and text that must not. The orientation rows are the u, v and w steps, so {0,
// 2, 0} as the first row puts u along y and makes y the first dimension.
TEST(NetcdfWriterTest, AxisCasesInTheHeader) {
  kg::Srs utm;
  utm.code_type = "EPSG";
  utm.code = "25832";
  // The same code under a lower-case authority: longitudes and latitudes are still expected, but
  // the epsg attribute on the axes is not.
  kg::Srs lower_case = utm;
  lower_case.code_type = "epsg";
  // A turn of 30 degrees, so u is about (0.866, 0.5) and has both an x and a y part.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  struct Case {
    const char* what;
    kg::GridOrientation o;
    kg::GridBound bounds;
    bool temporal;
    std::optional<kg::Srs> srs;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // The empty axis shows as UNLIMITED because a netCDF dimension defined with length 0 is an
  // unlimited one. The rotated case has an SRS and so gets lon and lat, but its x and y axes carry
  // no epsg attribute.
  const Case cases[] = {
      {"plain", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 4}}, false, std::nullopt,
       {"x = 2 ;\n\ty = 3 ;\n\tz = 4 ;", "double x(x) ;\n\t\tx:axis = \"X\" ;\n\t\tx:standard_name = \"projection_x_coordinate\" ;\n"
        "\t\tx:long_name = \"x-coordinate in Cartesian system\" ;\n\t\tx:units = \"1\" ;",
        "z:standard_name = \"depth\" ;", "z:positive = \"up\" ;", "double p(x, y, z) ;"},
       {"double lon(", "epsg", "coordinates"}},
      {"u along y", {{0, 2, 0}, {3, 0, 0}, {0, 0, -1}}, {{0, 0, 0}, {2, 3, 4}}, false, std::nullopt,
       {"y = 2 ;\n\tx = 3 ;\n\tz = 4 ;", "double y(y) ;", "z:positive = \"down\" ;", "double p(y, x, z) ;"}, {}},
      {"time", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 4}}, true, std::nullopt,
       {"t = 4 ;", "t:standard_name = \"time\" ;", "t:long_name = \"time\" ;"}, {"depth"}},
      {"empty axis", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 0}}, false, std::nullopt,
       {"z = UNLIMITED ; // (0 currently)"}, {"missing_value"}},
      {"EPSG", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 4}}, false, utm,
       {"x:epsg = \"25832\" ;", "x:units = \"metre\" ;", "double lon(x, y) ;", "lat:units = \"degrees_north\" ;",
        "p:coordinates = \"lon lat\" ;"},
       {}},
      {"rotated", {{c, s, 0}, {-s, c, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 4}}, false, utm, {"double lon(x, y) ;"}, {"epsg"}},
      {"lower-case authority", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {2, 3, 4}}, false, lower_case,
       {"double lat(x, y) ;"}, {"epsg"}},
  };
  for (const auto& k : cases) {
    testing_support::TempDir dir;
    kg::PropertyList props;
    // The property needs one value per cell, as a shorter one is refused. The usual bounds give 2
    // * 3 * 4 = 24; the empty axis gives 2 * 3 * 0 = 0 and so an empty property.
    const auto cells = kg::grid_bounds_count(k.bounds).value();
    props.emplace_back("p", PropertyAlignment::PointAligned,
                       values<PropertyValueType::Float64>(std::vector<std::optional<double>>(cells, 1.0)));
    const std::string header = header_of(dir, k.o, k.bounds, k.temporal, k.srs, std::move(props));
    for (const char* want : k.present) EXPECT_NE(header.find(want), std::string::npos) << k.what << ": " << want << "\n" << header;
    for (const char* not_want : k.absent) EXPECT_EQ(header.find(not_want), std::string::npos) << k.what << ": " << not_want;
  }
}

// Counts the warnings for four orientations. Reversed axes and u along y keep each horizontal axis
// parallel to x or y, so one coordinate list per axis is enough for them.
TEST(NetcdfWriterTest, ARotationTheAxesCannotHoldIsToldInAWarning) {
  // The x and y axes of a file hold an axis-aligned grid in any direction; a grid turned in the
  // horizontal plane is placed only by longitudes and latitudes, so without an SRS it is told.
  kg::Srs utm;
  utm.code_type = "EPSG";
  utm.code = "25832";
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  struct Case {
    const char* what;
    kg::GridOrientation o;
    std::optional<kg::Srs> srs;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"rotated", {{c, s, 0}, {-s, c, 0}, {0, 0, 1}}, std::nullopt, 1},
      {"rotated, with an SRS", {{c, s, 0}, {-s, c, 0}, {0, 0, 1}}, utm, 0},
      {"descending axes", {{-1, 0, 0}, {0, -2, 0}, {0, 0, -1}}, std::nullopt, 0},
      {"u along y", {{0, 2, 0}, {-3, 0, 0}, {0, 0, 1}}, std::nullopt, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testing_support::TempDir dir;
    ::testing_support::LogCapture log("kyr_writers::netcdf=warn");
    const std::string header = header_of(dir, k.o, {{0, 0, 0}, {2, 3, 4}}, false, k.srs);
    // rfind with position 0 matches only at the start of the text. Without this check a failed
    // write would log no rotation warning and pass the cases that expect none.
    EXPECT_EQ(header.rfind("write failed", 0), std::string::npos) << header;
    // The message starts with the grid's name, which header_of sets to "Axes"; the two have to
    // change together.
    EXPECT_EQ(log.count("Axes: the grid is rotated in the horizontal plane, which the x and y axes of a netCDF file "
                        "cannot hold"),
              k.warnings);
  }
}

// Two cells 1000 m apart along x, the first at easting 500000, have their coordinates compared in
// degrees. At this latitude 1000 m is about 0.0139 degrees of longitude, hence 9 and then 9.0138.
TEST(NetcdfWriterTest, GeographicCoordinatesOfAProjectedGrid) {
  kg::Srs utm;
  utm.code_type = "EPSG";
  utm.code = "25832";
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  NetcdfGeometryWriter writer(utm);
  kg::InMemorySource source(BufferedGeometry::voxet(kg::regular_grid_new("Geo", {}, {}, {500000, 5500000, 0}, false,
                                                                         std::nullopt, std::nullopt, {{0, 0, 0}, {2, 1, 1}},
                                                                         {{1000, 0, 0}, {0, 1000, 0}, {0, 0, 1}})));
  ASSERT_TRUE(writer.write_file(target, source));
  ASSERT_TRUE(target.finish());
  // -p 9,17 prints doubles with 17 significant digits, so the lone "9," below means the longitude
  // is 9 without a rounding remainder. -v limits the data section to the two coordinate variables.
  const std::string dump = run("ncdump -p 9,17 -v lon,lat " + (dir.path() / "Geo.nc").string());
  // UTM zone 32 has its central meridian at 9 degrees east; 500 km east is on it.
  EXPECT_NE(dump.find("lon =\n  9,\n  9.0138"), std::string::npos) << dump;
  EXPECT_NE(dump.find("lat =\n  49.6"), std::string::npos) << dump;
}

TEST(NetcdfWriterTest, LargeLayersAreWrittenInSlabs) {
  // Each value is its own arrival number n = i + nu * (j + nv * k), so a value in a wrong place
  // shows; every 97th is missing, at places that fall anywhere in a word of null bits. The shapes
  // pass the writer's slab size: one with a u-row longer than a slab, one with layers of several
  // slabs of whole u-rows and a last, shorter slab.
  struct Case {
    // The first shape is 524291 x 1 x 2, where a layer is a single u-row; the second is 1000 x 600
    // x 2, with 600000 values per layer.
    std::int64_t nu, nv, nw;
  };
  // 97 is odd, so the missing places 5, 102, 199 and so on move through the bit positions of a
  // word: in 64-bit words these are bits 5, 38 and 7.
  const auto missing = [](std::size_t n) { return n % 97 == 5; };
  for (const Case c : {Case{(1 << 19) + 3, 1, 2}, Case{1000, 600, 2}}) {
    SCOPED_TRACE(c.nu);
    const std::size_t n = static_cast<std::size_t>(c.nu * c.nv * c.nw);
    auto v = PropertyValues::empty(PropertyValueType::Float64);
    for (std::size_t i = 0; i < n; ++i)
      v.as<PropertyValueType::Float64>().push(missing(i) ? std::nullopt : std::optional<double>(static_cast<double>(i)));
    kg::PropertyList props;
    props.emplace_back("n", PropertyAlignment::PointAligned, std::move(v));
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    NetcdfGeometryWriter writer;
    kg::InMemorySource source(BufferedGeometry::voxet(kg::regular_grid_new(
        "Big", std::move(props), {}, {0, 0, 0}, false, std::nullopt, std::nullopt, {{0, 0, 0}, {c.nu, c.nv, c.nw}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}})));
    auto s = writer.write_file(target, source);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE(target.finish());
    // The variable is (x, y, z) = (u, v, w), listed with w fastest.
    const auto read = kyr_testing::run_checker(kyr_testing::Checker::NetcdfValues, dir.path() / "Big.nc", {"n"});
    ASSERT_TRUE(read.ok()) << read.output.substr(0, 200);
    std::istringstream lines(read.output);
    // Mismatches are counted and reported as one number, since a failure per value could print
    // over a million messages.
    std::size_t listed = 0, misplaced = 0;
    for (std::int64_t i = 0; i < c.nu; ++i)
      for (std::int64_t j = 0; j < c.nv; ++j)
        for (std::int64_t k = 0; k < c.nw; ++k) {
          std::string line;
          // The break leaves just the k loop, but later rows find the stream exhausted too, so
          // listed stays below n and the check after the loops fails.
          if (!std::getline(lines, line)) break;
          ++listed;
          // Turns the place in the file back into the arrival number. In the second shape, i 1, j
          // 2, k 1 is 1 + 1000 * (2 + 600 * 1) = 602001, which has to stand on line (1 * 600 + 2)
          // * 2 + 1 = 1205, counted from zero.
          const auto expected = static_cast<std::size_t>(i + c.nu * (j + c.nv * k));
          misplaced += missing(expected) ? line != "missing"
                                         : std::strtod(line.c_str(), nullptr) != static_cast<double>(expected);
        }
    EXPECT_EQ(listed, n);
    EXPECT_EQ(misplaced, 0u);
  }
}

// Feeds orientations straight to the check, without writing a file. Both accepted cases give {2,
// 0, 1}: w, the vertical axis, then u and v. The second has u along y and gives the same result,
// so the numbers stand for grid axes and not for x, y and z.
TEST(NetcdfWriterTest, AxisChecks) {
  struct Case {
    kg::GridOrientation o;
    const char* error; // null: accepted
    std::array<int, 3> axes;
  };
  // In the fourth case u and v both climb by 0.2, so neither is horizontal. In the fifth the
  // vertical axis leans by 0.1 in x. In the last, a z step of 1e-7 is too small to count as
  // vertical.
  const Case cases[] = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, nullptr, {2, 0, 1}},
      {{{0, 2, 0}, {3, 0, 0}, {0, 0, -1}}, nullptr, {2, 0, 1}},
      {{{0, 0, 5}, {0, 0, 5}, {1, 0, 0}}, "There should be exactly two horizontal", {}}, // tie: u is vertical, v is not horizontal
      {{{1, 0, 0.2}, {0, 1, 0.2}, {0, 0, 1}}, "There should be exactly two horizontal components for a NetCDF export", {}},
      {{{1, 0, 0}, {0, 1, 0}, {0.1, 0, 1}}, "The vertical axis in NetCDF exports is not allowed to have horizontal components", {}},
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-7}}, "At least one axis has to be vertical for NetCDF exports", {}},
  };
  for (const auto& c : cases) {
    auto r = netcdf_check_axes(c.o);
    if (c.error == nullptr) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.axes);
    } else {
      // The error may be read only from a failed result, so this check has to stop the test before
      // the next line.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
    }
  }
}

TEST(NetcdfWriterTest, AttributeNames) {
  // A name that starts with an underscore after cleaning gets "var" in front, so "-x" becomes "_x"
  // and then "var_x", and an empty name becomes "var" alone. The two accented letters take two
  // bytes each but give two underscores, one per character. The literal is split before the "e"
  // because that letter would otherwise be read as part of the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"3d", "3d"}, {"_x", "var_x"}, {"-x", "var_x"}, {"", "var"}, {"gr\xc3\xb6\xc3\x9f" "e", "gr__e"}, {"a b", "a_b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(netcdf_clean_name(in), out) << in;
}

// One writer without an SRS serves most of the blocks, so a refused write must leave it usable for
// the next.
TEST(NetcdfWriterTest, Refusals) {
  NetcdfGeometryWriter writer;
  {
    MemoryWriter target;
    // The target is in memory here too, yet the error is about the geometry type, so that check
    // comes ahead of the one on the target.
    kg::InMemorySource source(BufferedGeometry::point_set(kg::PointSet{}));
    auto s = writer.write_file(target, source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "non-voxet type does not support NetCDF");
  }
  {
    MemoryWriter target;
    kg::InMemorySource source(cube({}));
    auto s = writer.write_file(target, source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "GDAL writer only supported for filesystems");
  }
  {
    // A text property fails the write, and nothing is left in the directory.
    kg::PropertyList props;
    // One value for 24 cells would also be too few, but the type is what gets reported.
    props.emplace_back("t", PropertyAlignment::PointAligned, values<PropertyValueType::String>({"a"}));
    testing_support::TempDir dir;
    {
      // The inner scope destroys the target, on which finish() was not called, before the
      // directory is looked at. The emptiness check therefore covers what the writer leaves behind
      // once it is gone.
      FileWriter target(dir.path());
      kg::InMemorySource source(cube(std::move(props)));
      auto s = writer.write_file(target, source);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().display(), "The NetCDF export doesn't support vec properties");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  // Both ways of delivering values must stop with the same message, which gives the property, the
  // grid, the two values received and the 24 expected.
  for (const bool one_by_one : {false, true}) {
    // Values that end early, whether taken from memory or arriving one by one.
    kg::PropertyList props;
    props.emplace_back("s", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1.0, 2.0}));
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    std::unique_ptr<kg::GeometrySource> source;
    if (one_by_one) source = std::make_unique<testing_support::OneByOneSource>(cube(std::move(props)));
    else source = std::make_unique<kg::InMemorySource>(cube(std::move(props)));
    auto s = writer.write_file(target, *source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Property didn't have enough values: 's' of 'Cube' ends after 2 of 24");
  }
  {
    // Declared extents far beyond the values that arrive: the write fails on the missing values,
    // before anything sized by the extents is held or written (the coordinates come last).
    kg::Srs utm;
    utm.code_type = "EPSG";
    utm.code = "25832";
    // With an SRS this grid would need lon and lat arrays of 2^31 * 2^31 = 2^62 values each, which
    // is what makes the order of the steps matter.
    NetcdfGeometryWriter geographic(utm);
    kg::PropertyList props;
    props.emplace_back("s", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1.0, 2.0}));
    testing_support::TempDir dir;
    {
      FileWriter target(dir.path());
      kg::InMemorySource source(BufferedGeometry::voxet(
          kg::regular_grid_new("Huge", std::move(props), {}, {500000, 5500000, 0}, false, std::nullopt, std::nullopt,
                               {{0, 0, 0}, {std::int64_t{1} << 31, std::int64_t{1} << 31, 2}},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
      auto s = geographic.write_file(target, source);
      ASSERT_FALSE(s);
      // The count is 2^31 * 2^31 * 2 = 2^63, one more than a signed 64-bit integer holds, so this
      // text also shows that it is kept and printed as unsigned.
      EXPECT_NE(s.error().display().find("'s' of 'Huge' ends after 2 of 9223372036854775808"), std::string::npos)
          << s.error().display();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  {
    // A box whose cells do not fit 64 bits is refused outright.
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    kg::InMemorySource source(BufferedGeometry::voxet(kg::regular_grid_new(
        "Endless", {}, {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
        {{0, 0, 0}, {std::int64_t{1} << 40, std::int64_t{1} << 40, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
    // The box has 2^40 * 2^40 * 2 = 2^81 cells. The grid has no properties, so the refusal comes
    // from the cell count itself and not from values that run out.
    auto s = writer.write_file(target, source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "The grid 'Endless' has too many cells");
  }
}

} // namespace
} // namespace kyr_writers::netcdf
