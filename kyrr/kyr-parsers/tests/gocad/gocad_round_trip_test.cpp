// What the GOCAD writer writes, the GOCAD reader reads back: point sets, lines, surfaces and
// solids with their properties, a collection written as one object, and s-grids with their
// companion files, through a directory.

#include <gtest/gtest.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::gocad {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// Ties the files to the directory they live in: a test holds this object for as long as it reads
// the files back, so the directory object lives at least that long.
struct Written {
  kyr_testing::TempDir dir{"kyr-gocad-round-trip"};
  std::vector<std::filesystem::path> files;
};

// Writes one geometry through the GOCAD writer into a fresh temporary directory. It takes the
// geometry by value and moves it into the in-memory source, so a caller that wants to compare
// afterwards must keep its own copy. Default settings carry no explicit choice of SRS.
std::unique_ptr<Written> write(BufferedGeometry g, kyr_writers::GocadWriter settings = {}) {
  auto out = std::make_unique<Written>();
  kyr_writers::FileWriter target(out->dir.path());
  kyr_writers::gocad::GocadGeometryWriter writer(std::move(settings));
  kg::InMemorySource source(std::move(g));
  // The checks here are EXPECT and not ASSERT, because ASSERT needs a function returning void.
  // After a failed write the function goes on and returns whatever files were listed, so the
  // callers still have to check what they read.
  auto s = writer.write_file(target, source);
  EXPECT_TRUE(s) << s.error().full();
  EXPECT_TRUE(target.finish());
  out->files = target.written_files();
  return out;
}

// Reads a file by its name inside the written directory, with default reader options. The
// directory is passed along with the name, so that companion files next to the main file can be
// found. Failures come back in the Result for the test to assert on.
Result<BufferedGeometry> read_back(const Written& w, std::string_view name) {
  KYR_TRY(auto parser, make_file_parser(FileFormat::GOCAD, ReaderOptions{}));
  return parse_file_in_memory(*parser, InputDirectory{w.dir.path()}, name);
}

// The reader gives a collection even for a file with a single object, and this opens it. The
// geometry must hold a SubdividedGeometry, since the pointer from get_if is used without a test.
// The result refers into g, so g must outlive it.
const std::vector<BufferedGeometry>& parts_of(const BufferedGeometry& g) {
  return g.get_if<kg::SubdividedGeometry>()->parts;
}

// Builds a property column of type V from a list in which nullopt stands for a missing value. V
// has to be named at the call, as it can't be deduced from element_t<V>.
template <PropertyValueType V>
PropertyValues values(std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

/// The property values as doubles (missing as NaN is not comparable: kept as nullopt).
std::vector<std::optional<double>> as_doubles(const PropertyValues& v) {
  // Gives one entry for each value, in order, so columns of different numeric types can be
  // compared with each other. Integers beyond 2^53 lose digits on the way to double; tests with
  // such values read the typed column instead.
  std::vector<std::optional<double>> out;
  v.visit([&](const auto& c) {
    using C = std::decay_t<decltype(c)>;
    if constexpr (requires { typename C::value_type; }) {
    }
    for (std::size_t i = 0; i < c.len(); ++i) {
      const auto x = c.get_owned(i);
      // The test looks only at the element type: decltype doesn't evaluate *x, so a missing value
      // is no problem here.
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*x)>>) {
        out.push_back(x ? std::optional<double>(static_cast<double>(*x)) : std::nullopt);
      } else {
        // An element that isn't a number still takes up a place, so the result keeps the length of
        // the column.
        out.push_back(std::nullopt);
      }
    }
  });
  return out;
}

// Points at large coordinates with small differences, to be compared exactly. For i = 1 the point
// is about (600000.6, 5399999.25, -1200.1249999). The z step of 1e-7 would vanish in a 32-bit
// float, so equality holds only if the coordinates travel as doubles with enough digits.
std::vector<Point> sample_points(std::size_t n) {
  std::vector<Point> p;
  for (std::size_t i = 0; i < n; ++i)
    p.push_back({600000.5 + double(i) * 0.1, 5400000.25 - double(i), -1200.125 + double(i % 3) * 1e-7});
  return p;
}

// Two point-aligned columns with their gaps in different rows. For n = 4, poro is 0.5, missing,
// 1.0, 1.25 and facies is -3, -2, missing, 0. A row can thus lack one value and still carry the
// other. n must be at least 3 for both gaps to occur.
kg::PropertyList sample_properties(std::size_t n) {
  std::vector<std::optional<double>> d;
  std::vector<std::optional<std::int64_t>> k;
  for (std::size_t i = 0; i < n; ++i) {
    d.push_back(i == 1 ? std::nullopt : std::optional<double>(0.25 * double(i) + 0.5));
    k.push_back(i == 2 ? std::nullopt : std::optional<std::int64_t>(std::int64_t(i) - 3));
  }
  kg::PropertyList props;
  props.emplace_back("poro", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>(d));
  props.emplace_back("facies", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>(k));
  return props;
}

// Runs the same round trip over the four mesh kinds: points, segments, triangles and tetrahedra.
// Names, geometry, property order and missing values must all survive.
TEST(GocadRoundTrip, MeshKinds) {
  struct Case {
    const char* file;
    BufferedGeometry g;
  };
  kg::PointSet ps;
  ps.common.name = "Wells";
  ps.points = sample_points(5);
  ps.common.properties = sample_properties(5);
  kg::LineMesh line;
  line.common.name = "Fault trace";
  line.points = sample_points(4);
  line.primitives = {{{0, 1}}, {{1, 2}}, {{2, 3}}};
  line.common.properties = sample_properties(4);
  kg::TriangleMesh surface;
  surface.common.name = "Top";
  surface.points = sample_points(4);
  surface.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
  surface.common.properties = sample_properties(4);
  kg::TetrahedralMesh solid;
  solid.common.name = "Body";
  solid.points = sample_points(5);
  solid.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}};
  solid.common.properties = sample_properties(5);
  // The file names in this table only label failures; the name used for reading is taken from the
  // writer's own list.
  Case cases[] = {{"Wells.vs", BufferedGeometry::point_set(ps)},
                  {"Fault trace.pl", BufferedGeometry::multi_line(line)},
                  {"Top.ts", BufferedGeometry::tin(surface)},
                  {"Body.so", BufferedGeometry::tetrahedral(solid)}};
  for (auto& c : cases) {
    // Copied before the move on the next line, which leaves c.g unfit for comparison.
    const BufferedGeometry original = c.g;
    auto written = write(std::move(c.g));
    // The file name as the target made it (names pass through the sanitiser).
    ASSERT_FALSE(written->files.empty()) << c.file;
    const std::string name = written->files.front().filename().string();
    auto back = read_back(*written, name);
    ASSERT_TRUE(back) << c.file << ": " << back.error().full();
    ASSERT_EQ(parts_of(*back).size(), 1u) << c.file;
    const BufferedGeometry& part = parts_of(*back)[0];
    EXPECT_EQ(part.tag(), original.tag()) << c.file;
    // The name is checked on the collection that the reader returns, not on the part inside it.
    EXPECT_EQ(back->common().name, original.common().name) << c.file;
    // The original's record type selects what is compared. A point set has points but no
    // primitives, so only its points are checked; the other three kinds check both.
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (requires { r.points; }) {
            const auto* got = part.get_if<R>();
            // ASSERT inside the lambda leaves only the lambda. The property checks after the visit
            // still run when the record type is wrong.
            ASSERT_NE(got, nullptr) << c.file;
            EXPECT_EQ(got->points, r.points) << c.file;
            if constexpr (requires { r.primitives; }) {
              EXPECT_EQ(got->primitives, r.primitives) << c.file;
            }
          }
        },
        original.record());
    const auto& props = part.common().properties;
    ASSERT_EQ(props.size(), 2u) << c.file;
    EXPECT_EQ(props[0].name, "poro");
    EXPECT_EQ(props[1].name, "facies");
    // Values travel as 32-bit floats and decimal integers.
    std::vector<std::optional<double>> want_poro, want_facies;
    // The cast to float leaves these samples unchanged, since 0.5, 1.0, 1.25 and 1.5 are exact in
    // 32 bits. The expected column is therefore the same whether the values were stored as floats
    // or as doubles.
    for (const auto& v : as_doubles(original.common().properties[0].values))
      want_poro.push_back(v ? std::optional<double>(static_cast<float>(*v)) : std::nullopt);
    want_facies = as_doubles(original.common().properties[1].values);
    EXPECT_EQ(as_doubles(props[0].values), want_poro) << c.file;
    EXPECT_EQ(as_doubles(props[1].values), want_facies) << c.file;
  }
}

// Three surfaces with the same name and the same triangles, told apart by their height z = k
// alone. A part that is lost, merged or out of order shows up in the points.
TEST(GocadRoundTrip, CollectionInOneObjectKeepsEveryPart) {
  kg::SubdividedGeometry c;
  c.common.name = "Horizons";
  for (int k = 0; k < 3; ++k) {
    kg::TriangleMesh m;
    m.common.name = "part";
    m.points = {{0, 0, double(k)}, {1, 0, double(k)}, {0, 1, double(k)}, {1, 1, double(k)}};
    // Each part numbers its vertices from 0 to 3. The comparison below therefore also demands that
    // the reader returns indices local to each part, not running numbers over the whole file.
    m.primitives = {{{0, 1, 2}}, {{1, 3, 2}}};
    c.parts.push_back(BufferedGeometry::tin(std::move(m)));
  }
  const auto original = c;
  auto written = write(BufferedGeometry::collection(std::move(c)));
  // The file takes its name from the collection, not from the parts.
  auto back = read_back(*written, "Horizons.ts");
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(parts_of(*back).size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto* got = parts_of(*back)[k].get_if<kg::TriangleMesh>();
    const auto* want = original.parts[k].get_if<kg::TriangleMesh>();
    // Both pointers are tested before they are used, so a part of another kind ends the test
    // instead of crashing it.
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->points, want->points) << k;
    EXPECT_EQ(got->primitives, want->primitives) << k;
  }
}

// Covers a grid whose data is spread over several files: points, a property, split nodes and face
// sets all have to be found again from the main file.
TEST(GocadRoundTrip, SGridWithItsCompanionFiles) {
  kg::GeometryCommon common;
  common.name = "Res";
  std::vector<std::optional<float>> poro;
  // One value for each of the 4 x 3 x 2 = 24 nodes, as the grid is made with SGRID_NODE_PROPERTIES
  // below. Value 5 is missing; the others are multiples of 0.5 and exact as floats.
  for (int i = 0; i < 24; ++i) poro.push_back(i == 5 ? std::nullopt : std::optional<float>(0.5f * float(i)));
  common.properties.emplace_back("poro", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>(poro));
  auto faults = kg::FaceSet::with_capacity("faults", true, 3);
  faults.push(0, 1);
  faults.push(1, 4);
  faults.push(2, 5);
  kg::SplitNodes split;
  kg::FullSplitNode node;
  node.shifted_cells = {true, false, false, false, false, false, false, false};
  node.vertex_index = 7;
  // The coordinates are exact in binary, so the entries can be compared for equality without a
  // tolerance.
  node.destination = {1.5, 0.5, 2.25};
  split.push(node);
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {4, 3, 2}}, {}, std::nullopt, false, std::move(split), {faults},
                         kg::SGRID_NODE_PROPERTIES);
  ASSERT_TRUE(g) << g.error().display();
  // Points are pushed with u running fastest, then v, then w. The loops give 2 x 3 x 4 = 24
  // points, which must match the bounds handed to sgrid_new.
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 4; ++u) g->push_point({double(u) * 10.5, double(v) * 20.25, 100.0 + double(w)});
  // The copy is taken once all points are in and before the grid is moved into the writer.
  const kg::SGrid original = *g;
  auto written = write(BufferedGeometry::sgrid(std::move(*g)));
  auto back = read_back(*written, "Res.sg");
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(parts_of(*back).size(), 1u);
  const auto* got = parts_of(*back)[0].get_if<kg::SGrid>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->bounds, original.bounds);
  EXPECT_EQ(got->points, original.points);
  EXPECT_EQ(got->prop_alignment, original.prop_alignment);
  EXPECT_EQ(got->split_nodes.entries(), original.split_nodes.entries());
  // A sided face set is written as the set without sides and as the sided set.
  ASSERT_EQ(got->split_faces.size(), 2u);
  EXPECT_FALSE(got->split_faces[0].sided);
  EXPECT_EQ(got->split_faces[0].cells, original.split_faces[0].cells);
  EXPECT_TRUE(got->split_faces[1].sided);
  EXPECT_EQ(got->split_faces[1].name, "faults");
  // The original holds just one face set, so both sets read back are compared with its entry 0.
  // Only the sided one has its faces and name checked.
  EXPECT_EQ(got->split_faces[1].cells, original.split_faces[0].cells);
  EXPECT_EQ(got->split_faces[1].faces, original.split_faces[0].faces);
  ASSERT_EQ(got->common.properties.size(), 1u);
  EXPECT_EQ(as_doubles(got->common.properties[0].values), as_doubles(original.common.properties[0].values));
}

// Two regular grids in one test: a voxet with values in its cells, and an elevation grid with a
// height at each node of a flat lattice.
TEST(GocadRoundTrip, VoxetAndElevationGrid) {
  // A voxet of 4 x 3 x 2 values (its box counts them) with a float and an integer property.
  std::vector<std::optional<float>> amp;
  std::vector<std::optional<std::int64_t>> facies;
  for (int i = 0; i < 24; ++i) {
    // The gaps of the two columns lie in different cells, 3 and 4, so a mix-up of their missing
    // values would be noticed.
    amp.push_back(i == 3 ? std::nullopt : std::optional<float>(float(i) * 0.125f));
    facies.push_back(i == 4 ? std::nullopt : std::optional<std::int64_t>(i - 10));
  }
  kg::PropertyList props;
  props.emplace_back("amp", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>(amp));
  props.emplace_back("facies", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>(facies));
  // The bounds count values, 4 x 3 x 2 = 24 to match the columns, and the three vectors are the
  // steps from one value to the next. Unequal counts make swapped axes visible.
  const auto grid = kg::regular_grid_new("Cube", props, {}, {1000, 2000, -500}, false, std::nullopt, std::nullopt,
                                         {{0, 0, 0}, {4, 3, 2}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
  auto written = write(BufferedGeometry::voxet(grid));
  auto back = read_back(*written, "Cube.vo");
  ASSERT_TRUE(back) << back.error().full();
  ASSERT_EQ(parts_of(*back).size(), 1u);
  const auto* got = parts_of(*back)[0].get_if<kg::RegularGrid>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->common.origin, grid.common.origin);
  EXPECT_EQ(got->bounds, grid.bounds);
  EXPECT_EQ(got->orientation, grid.orientation);
  ASSERT_EQ(got->common.properties.size(), 2u);
  EXPECT_EQ(as_doubles(got->common.properties[0].values), as_doubles(grid.common.properties[0].values));
  EXPECT_EQ(as_doubles(got->common.properties[1].values), as_doubles(grid.common.properties[1].values));

  // An elevation grid of 3 x 2 heights.
  kg::ElevationValues heights = kg::NullableValues<double>();
  // Six heights for the 3 x 2 x 1 bounds below; all are present and exact in binary.
  for (double h : {10.5, 11.0, 12.25, 9.0, 8.5, 7.75}) kg::elevation_values_push(heights, h);
  const auto surface = kg::regular_grid_new("Surf", {}, {}, {0, 0, 0}, false, std::nullopt, heights,
                                            {{0, 0, 0}, {3, 2, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}});
  auto written_surface = write(BufferedGeometry::elevation_grid(surface));
  auto surface_back = read_back(*written_surface, "Surf.gs");
  ASSERT_TRUE(surface_back) << surface_back.error().full();
  const auto* got_surface = parts_of(*surface_back)[0].get_if<kg::RegularGrid>();
  ASSERT_NE(got_surface, nullptr);
  // Both grid kinds are held in a RegularGrid record, so get_if alone can't tell them apart; the
  // tag does.
  EXPECT_EQ(parts_of(*surface_back)[0].tag(), kg::GeometryTag::ElevationGrid);
  EXPECT_EQ(got_surface->bounds, surface.bounds);
  // Only the u and v steps are compared. The third axis has an extent of 1 here.
  EXPECT_EQ(got_surface->orientation.u_direction, surface.orientation.u_direction);
  EXPECT_EQ(got_surface->orientation.v_direction, surface.orientation.v_direction);
  ASSERT_TRUE(got_surface->elevation);
  // Compares the raw values without asking which are missing, which is enough because none of
  // these heights is.
  const auto heights_of = [](const kg::RegularGrid& g) {
    return std::vector<double>(g.elevation->values().begin(), g.elevation->values().end());
  };
  EXPECT_EQ(heights_of(*got_surface), heights_of(surface));
}

TEST(GocadRoundTrip, LargeVoxetValuesAcrossBlocksAndChunks) {
  // 294,000 cells: the float file passes the reader's 1 MiB chunk, and both files pass the
  // writer's blocks. Missing values fall anywhere in a word of null bits.
  constexpr std::size_t kCells = 70 * 70 * 60;
  std::vector<std::optional<double>> amp;
  std::vector<std::optional<std::int64_t>> facies;
  // 97 and 89 are odd, so the gaps move through all bit positions of a 64-bit word: 5, 102 and 199
  // fall on bits 5, 38 and 7. Even at 4 bytes a value, 294,000 values take 1,176,000 bytes, more
  // than the 1,048,576 of one chunk.
  for (std::size_t i = 0; i < kCells; ++i) {
    amp.push_back(i % 97 == 5 ? std::nullopt : std::optional<double>(double(i % 4096) * 0.125));
    // The integers run from -5000 to 14999 and fit in 16 bits; wider ones have their own test
    // further down. The amp values end at 511.875 and are exact even as 32-bit floats.
    facies.push_back(i % 89 == 3 ? std::nullopt : std::optional<std::int64_t>(std::int64_t(i % 20000) - 5000));
  }
  kg::PropertyList props;
  props.emplace_back("amp", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>(amp));
  props.emplace_back("facies", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>(facies));
  const auto grid = kg::regular_grid_new("Big", props, {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
                                         {{0, 0, 0}, {70, 70, 60}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  auto written = write(BufferedGeometry::voxet(grid));
  auto back = read_back(*written, "Big.vo");
  ASSERT_TRUE(back) << back.error().full();
  const auto* got = parts_of(*back).at(0).get_if<kg::RegularGrid>();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->common.properties.size(), 2u);
  // EXPECT_TRUE on the comparison reports only that the columns differ and doesn't print their
  // elements.
  EXPECT_TRUE(as_doubles(got->common.properties[0].values) == as_doubles(grid.common.properties[0].values));
  EXPECT_TRUE(as_doubles(got->common.properties[1].values) == as_doubles(grid.common.properties[1].values));
}

TEST(GocadRoundTrip, MeshValuesComeBackInFullWithTheirTypes) {
  // Doubles in full (1e308, 4.333333333333333, -inf), 64-bit integers past 2^53, and real values
  // of -99999 that are no no-data value.
  const double inf = std::numeric_limits<double>::infinity();
  // The column holds a real -99999 as well as a missing value, so the file has to mark the gap
  // with something else. Equality works for -inf; a NaN would never equal itself.
  const std::vector<std::optional<double>> d = {1e308, 4.333333333333333, -inf, -99999, std::nullopt};
  // 9007199254740993 is 2^53 + 1. Passing through a double would turn it into 9007199254740992, so
  // any detour through floating point fails the test.
  const std::vector<std::optional<std::int64_t>> k = {9007199254740993, -99999, std::nullopt,
                                                      std::numeric_limits<std::int64_t>::max(), -9007199254740993};
  const std::vector<std::optional<float>> f = {0.1f, -99999.0f, std::nullopt, 3.5f, 1e30f};
  kg::PointSet ps;
  ps.common.name = "Values";
  ps.points = sample_points(5);
  ps.common.properties.emplace_back("d", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>(d));
  ps.common.properties.emplace_back("k", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>(k));
  ps.common.properties.emplace_back("f", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>(f));
  const BufferedGeometry original = BufferedGeometry::point_set(ps);
  auto written = write(BufferedGeometry::point_set(std::move(ps)));
  auto back = read_back(*written, "Values.vs");
  ASSERT_TRUE(back) << back.error().full();
  const auto& props = parts_of(*back).at(0).common().properties;
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].values.type(), PropertyValueType::Float64);
  EXPECT_EQ(props[1].values.type(), PropertyValueType::Int64);
  // Read from the typed column and not through as_doubles, which would hide a column of the wrong
  // type and round the large integers below.
  const auto& doubles = props[0].values.as<PropertyValueType::Float64>();
  std::vector<std::optional<double>> got_d;
  for (std::size_t i = 0; i < doubles.len(); ++i) got_d.push_back(doubles.get_owned(i));
  EXPECT_EQ(got_d, d);
  const auto& ints = props[1].values.as<PropertyValueType::Int64>();
  std::vector<std::optional<std::int64_t>> got_k;
  for (std::size_t i = 0; i < ints.len(); ++i) got_k.push_back(ints.get_owned(i));
  EXPECT_EQ(got_k, k);
  // 32-bit floats are written as their shortest text: the same 32-bit floats read back.
  std::vector<std::optional<float>> got_f;
  // Going through double is harmless here: 0.1f widens exactly and narrows back to the same float,
  // and the text 0.1 parsed as a double also narrows to 0.1f.
  for (const auto& x : as_doubles(props[2].values)) got_f.push_back(x ? std::optional<float>(float(*x)) : std::nullopt);
  EXPECT_EQ(got_f, f);
}

TEST(GocadRoundTrip, GridIntegersPast16BitsAndDoublesKeepEveryProperty) {
  // One integer past 16 bits among other properties: every property comes back, each of its type.
  std::vector<std::optional<std::int64_t>> big;
  std::vector<std::optional<double>> d;
  std::vector<std::optional<float>> f;
  for (int i = 0; i < 24; ++i) {
    // The column is mostly 0 to -23, with 70000 at 7, the largest 32-bit integer at 8 and a gap at
    // 3. Two values are thus enough to rule out 16-bit storage for the whole column.
    big.push_back(i == 3 ? std::nullopt : std::optional<std::int64_t>(i == 7 ? 70000 : i == 8 ? 2147483647 : -i));
    // 1e308 is far above the range of a 32-bit float, and thirds such as 1 / 3.0 need all digits
    // of a double.
    d.push_back(i == 4 ? std::nullopt : std::optional<double>(i == 5 ? 1e308 : i / 3.0));
    // Cell 6 holds a real -99999 while cell 5 is missing, so the two must stay distinct in the
    // binary values as well.
    f.push_back(i == 5 ? std::nullopt : std::optional<float>(i == 6 ? -99999.0f : float(i) * 0.25f));
  }
  kg::PropertyList props;
  props.emplace_back("big", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>(big));
  props.emplace_back("d", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>(d));
  props.emplace_back("f", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>(f));
  const auto grid = kg::regular_grid_new("Cube", props, {}, {1000, 2000, -500}, false, std::nullopt, std::nullopt,
                                         {{0, 0, 0}, {4, 3, 2}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
  auto written = write(BufferedGeometry::voxet(grid));
  auto back = read_back(*written, "Cube.vo");
  ASSERT_TRUE(back) << back.error().full();
  const auto& got = parts_of(*back).at(0).common().properties;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].values.type(), PropertyValueType::Int64);
  EXPECT_EQ(got[1].values.type(), PropertyValueType::Float64);
  EXPECT_EQ(got[2].values.type(), PropertyValueType::Float32);
  // Comparing as doubles loses nothing here: the integers fit in 32 bits and floats widen exactly.
  // The types themselves were checked above.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(as_doubles(got[i].values), as_doubles(grid.common.properties[i].values)) << got[i].name;
}

TEST(GocadRoundTrip, SGridAtUtmCoordinatesWithRegionFlagsOfTwoBytes) {
  // Points at UTM coordinates come back exactly (a 32-bit float is 0.125 m off there); region
  // flags of two bytes a cell are declared as the entries they are.
  kg::GeometryCommon common;
  common.name = "Utm";
  auto flags = kg::region_flags_new({{"top", 0}, {"base", 9}}, 2);
  ASSERT_TRUE(flags);
  // Bounds of 3 x 2 x 2 nodes give 2 x 1 x 1 cells, hence four bytes at two a cell. Read high byte
  // first, the cells are 0x0001 with bit 0 set and 0x0200 with bit 9 set, the numbers given to top
  // and base.
  for (std::uint8_t b : {0x00, 0x01, 0x02, 0x00}) flags->flag_data.push_back(b);
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 2, 2}}, {}, std::move(*flags), false, {}, {},
                         kg::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(g) << g.error().display();
  // Twelve points, u fastest. At y = 6863000.375 neighbouring 32-bit floats are 0.5 apart, so the
  // value would become 6863000.5; the exact comparison below rules that out.
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 3; ++u)
        g->push_point({500000.125 + 10.0 * u + 0.001, 6863000.375 + 10.0 * v, -1234.5 + 5.0 * w});
  const kg::SGrid original = *g;
  auto written = write(BufferedGeometry::sgrid(std::move(*g)));
  auto back = read_back(*written, "Utm.sg");
  ASSERT_TRUE(back) << back.error().full();
  const auto* got = parts_of(*back).at(0).get_if<kg::SGrid>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->points, original.points);
  ASSERT_TRUE(got->region_flags);
  EXPECT_EQ(got->region_flags->flag_data, original.region_flags->flag_data);
  EXPECT_EQ(got->region_flags->flag_esize, 2u);
}

TEST(GocadRoundTrip, ElevationGridHeightsInFull) {
  // Heights with more digits than a 32-bit float holds, and a real height of -99999.
  const std::vector<std::optional<double>> want = {1234.567891, -99999.0, std::nullopt, 6863000.375};
  kg::ElevationValues heights = kg::NullableValues<double>();
  for (const auto& h : want) kg::elevation_values_push(heights, h);
  const auto surface = kg::regular_grid_new("Heights", {}, {}, {0, 0, 0}, false, std::nullopt, heights,
                                            {{0, 0, 0}, {2, 2, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}});
  auto written = write(BufferedGeometry::elevation_grid(surface));
  auto back = read_back(*written, "Heights.gs");
  ASSERT_TRUE(back) << back.error().full();
  const auto* got = parts_of(*back).at(0).get_if<kg::RegularGrid>();
  // The second half of the condition guards the optional elevation, which the loop below opens
  // without another test.
  ASSERT_TRUE(got && got->elevation);
  std::vector<std::optional<double>> got_heights;
  // Uses get_owned so that a missing height comes back as nullopt and its position is compared
  // too.
  for (std::size_t i = 0; i < got->elevation->len(); ++i) got_heights.push_back(got->elevation->get_owned(i));
  EXPECT_EQ(got_heights, want);
}

// ---- the coordinate system and node flags ----------------------------------------------------------

/// The SRS that the reader offers for the file's first object.
std::optional<LayerSrs> srs_read_back(const Written& w, std::string_view name) {
  // Reads only the headers, so the SRS is checked apart from the coordinates.
  auto headers = read_file_headers(FileFormat::GOCAD, InputDirectory{w.dir.path()}, name, {});
  EXPECT_TRUE(headers) << headers.error().full();
  // EXPECT doesn't stop the function, so failed or empty headers are caught here before front() is
  // used. The caller then sees nullopt, the same as for an object without an SRS.
  if (!headers || headers->empty()) return std::nullopt;
  return headers->front().srs;
}

// The tolerance is a thousandth of the SRS's unit. It serves the test with an SRS in the settings;
// the other tests compare points exactly.
void expect_near(const Point& got, const Point& want) {
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
  EXPECT_NEAR(got.z, want.z, 1e-3);
}

// One system in metres and one in US feet, so a unit that is dropped or applied twice fails in the
// second case even if the first passes.
TEST(GocadRoundTrip, MeshAndVoxetComeBackInTheirSrsAndUnit) {
  struct Case {
    const char* label;
    std::int32_t epsg;
    Point origin; // where the objects lie, in the SRS's unit
  };
  const Case cases[] = {
      {"ED50 / UTM zone 31N, metres", 23031, {431250.125, 4582110.375, -1250.5}},
      {"NAD83 / California zone 3, US feet", 2227, {6051234.125, 2112345.375, -4102.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kyr_writers::GocadWriter settings;
    settings.srs = kg::Srs{5, "as stored", std::nullopt, "EPSG", std::to_string(c.epsg)};

    kg::TriangleMesh surface;
    surface.common.name = "Top";
    // With integer division, i = 0 to 3 gives the corners (0,0), (1,0), (0,1) and (1,1) of a
    // rectangle. Point 3 lies 10.5, 20.25 and 0.375 from the origin.
    for (int i = 0; i < 4; ++i)
      surface.points.push_back({c.origin.x + 10.5 * (i % 2), c.origin.y + 20.25 * (i / 2), c.origin.z + 0.125 * i});
    surface.primitives = {{{0, 1, 2}}, {{1, 3, 2}}};
    const auto original_points = surface.points;
    // The settings are copied into the call, so the voxet below is written with the same SRS.
    auto written = write(BufferedGeometry::tin(std::move(surface)), settings);
    const auto srs = srs_read_back(*written, "Top.ts");
    ASSERT_TRUE(srs);
    EXPECT_EQ(srs->epsg, c.epsg);
    auto back = read_back(*written, "Top.ts");
    ASSERT_TRUE(back) << back.error().full();
    const auto* got = parts_of(*back).at(0).get_if<kg::TriangleMesh>();
    ASSERT_NE(got, nullptr);
    // Must hold before the loop indexes the points read back by the original's count.
    ASSERT_EQ(got->points.size(), original_points.size());
    for (std::size_t i = 0; i < original_points.size(); ++i) expect_near(got->points[i], original_points[i]);

    const auto grid = kg::regular_grid_new("Cube", {}, {}, c.origin, false, std::nullopt, std::nullopt,
                                           {{0, 0, 0}, {3, 2, 2}}, {{25, 0, 0}, {0, 12.5, 0}, {0, 0, 4}});
    auto written_grid = write(BufferedGeometry::voxet(grid), settings);
    const auto grid_srs = srs_read_back(*written_grid, "Cube.vo");
    ASSERT_TRUE(grid_srs);
    EXPECT_EQ(grid_srs->epsg, c.epsg);
    auto grid_back = read_back(*written_grid, "Cube.vo");
    ASSERT_TRUE(grid_back) << grid_back.error().full();
    const auto* got_grid = parts_of(*grid_back).at(0).get_if<kg::RegularGrid>();
    ASSERT_NE(got_grid, nullptr);
    EXPECT_EQ(got_grid->bounds, grid.bounds);
    expect_near(got_grid->common.origin, grid.common.origin);
    // The steps need their own check: an origin in the right unit says nothing about them. A step
    // of 25 US feet returned in metres would be about 7.62.
    for (const auto& [a, b] : {std::pair{got_grid->orientation.u_direction, grid.orientation.u_direction},
                               std::pair{got_grid->orientation.v_direction, grid.orientation.v_direction},
                               std::pair{got_grid->orientation.w_direction, grid.orientation.w_direction}}) {
      EXPECT_NEAR(a.u, b.u, 1e-3);
      EXPECT_NEAR(a.v, b.v, 1e-3);
      EXPECT_NEAR(a.w, b.w, 1e-3);
    }
  }
}

// Runs one grid twice, with narrow and with wide node flags, and checks that region flags beside
// them keep their own width.
TEST(GocadRoundTrip, SGridNodeAndRegionFlagsComeBack) {
  // Node flags of 2 and of 4 bytes a node come back as the 4-byte words of the flags file, of the
  // same values; region flags as they were.
  for (const std::uint64_t esize : {2u, 4u}) {
    SCOPED_TRACE(esize);
    kg::GeometryCommon common;
    common.name = "Flagged";
    auto regions = kg::region_flags_new({{"top", 0}, {"base", 9}}, 2);
    ASSERT_TRUE(regions);
    for (std::uint8_t b : {0x00, 0x01, 0x02, 0x00}) regions->flag_data.push_back(b);
    auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 2, 2}}, {}, std::move(*regions), true, {}, {},
                           kg::SGRID_CELL_PROPERTIES);
    ASSERT_TRUE(g) << g.error().display();
    // The grid was made with node flags switched on, so the member is set. The entry size is fixed
    // before the first bytes are added, as the two must agree.
    g->node_flags->flag_esize = esize;
    std::vector<std::uint32_t> words;
    for (int w = 0; w < 2; ++w)
      for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 3; ++u) {
          g->push_point({10.0 * u, 10.0 * v, 5.0 * w});
          // The node number u + 3v + 6w runs from 0 to 11 and is added into each word, so no two
          // nodes share a value and a wrong order is seen. The last node gets 0x8B01 for two bytes
          // and 0x088B0001 for four.
          const std::uint32_t word = esize == 2 ? 0x8001u + 0x0100u * std::uint32_t(u + 3 * v + 6 * w)
                                                : 0x08800001u + 0x00010000u * std::uint32_t(u + 3 * v + 6 * w);
          words.push_back(word);
          const auto bytes = kg::node_flag_word_bytes(word);
          // Takes the last esize of the word's four bytes. For two bytes this keeps the whole
          // value, since these words don't exceed 16 bits.
          g->node_flags->flag_data.insert(g->node_flags->flag_data.end(), bytes.end() - esize, bytes.end());
        }
    const kg::SGrid original = *g;
    auto written = write(BufferedGeometry::sgrid(std::move(*g)));
    auto back = read_back(*written, "Flagged.sg");
    ASSERT_TRUE(back) << back.error().full();
    const auto* got = parts_of(*back).at(0).get_if<kg::SGrid>();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->points, original.points);
    ASSERT_TRUE(got->node_flags);
    ASSERT_EQ(got->node_flags->flag_esize, 4u);
    // The expected bytes are built from the words and not from the original's data, because the
    // sizes differ for narrow flags: 12 nodes at 2 bytes are 24 bytes going in and 48 coming back.
    std::vector<std::uint8_t> want;
    for (const auto word : words) {
      const auto bytes = kg::node_flag_word_bytes(word);
      want.insert(want.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(got->node_flags->flag_data, want);
    ASSERT_TRUE(got->region_flags);
    EXPECT_EQ(got->region_flags->flag_data, original.region_flags->flag_data);
    // Unlike the node flags, region flags aren't widened to four bytes.
    EXPECT_EQ(got->region_flags->flag_esize, 2u);
  }
}

} // namespace
} // namespace kyr_parsers::gocad
