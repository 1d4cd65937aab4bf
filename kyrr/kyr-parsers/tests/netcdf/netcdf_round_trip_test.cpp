// Voxets written by the netCDF writer and read back by the netCDF reader: the same placement and
// the same values, missing values included, for every value kind the writer stores as a number.

#include <gtest/gtest.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::netcdf {
namespace {

namespace kg = kyr_geometry;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// Builds a 3 by 2 by 4 voxet with three point-aligned properties, writes it into a temporary
// directory and parses the resulting file into memory. The property list, origin and axes handed
// to the writer serve again as the expected values. Writing has to finish before parsing starts,
// and the property count is asserted before the loop indexes the list that was read.
TEST(NetcdfRoundTrip, WrittenVoxetReadsBackEqual) {
  constexpr std::size_t kCells = 3 * 2 * 4;
  auto f64 = PropertyValues::empty(PropertyValueType::Float64);
  auto f32 = PropertyValues::empty(PropertyValueType::Float32);
  auto i64 = PropertyValues::empty(PropertyValueType::Int64);
  for (std::size_t n = 0; n < kCells; ++n) {
    // The gaps differ from property to property, so a mask shared between them would show. Here n
    // = 0, 5, 10, 15 and 20 are missing, and n = 1 gives -0.9.
    f64.as<PropertyValueType::Float64>().push(n % 5 == 0 ? std::nullopt : std::optional<double>(n * 0.1 - 1));
    f32.as<PropertyValueType::Float32>().push(n == 7 ? std::nullopt : std::optional<float>(float(n) + 0.25f));
    // The cast comes before the subtraction because n is unsigned: n = 0 has to give -10, not a
    // huge wrapped number.
    i64.as<PropertyValueType::Int64>().push(n == 3 ? std::nullopt : std::optional<std::int64_t>(std::int64_t(n) - 10));
  }
  kg::PropertyList props;
  props.emplace_back("temperature", PropertyAlignment::PointAligned, f64);
  props.emplace_back("porosity", PropertyAlignment::PointAligned, f32);
  props.emplace_back("facies", PropertyAlignment::PointAligned, i64);
  const kg::Point origin{100, 200, -50};
  const kg::GridOrientation axes{{10, 0, 0}, {0, 20, 0}, {0, 0, 5}};
  // The bounds span 3, 2 and 4, so the grid has 24 places, one for each value pushed above.
  auto voxet = kg::BufferedGeometry::voxet(kg::regular_grid_new("Basin", props, {}, origin, false, std::nullopt,
                                                                std::nullopt, {{0, 0, 0}, {3, 2, 4}}, axes));

  kyr_testing::TempDir dir("netcdf-round-trip");
  kyr_writers::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(voxet));
  ASSERT_TRUE(kyr_writers::netcdf::NetcdfGeometryWriter().write_file(target, source));
  ASSERT_TRUE(target.finish());

  auto g = parse_file_in_memory(NetCdfParser(), InputDirectory{dir.path()}, "Basin.nc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = *g->get_if<kg::SubdividedGeometry>();
  EXPECT_EQ(whole.common.name, "Basin");
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto* grid = whole.parts[0].get_if<kg::RegularGrid>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(whole.common.origin, origin);
  EXPECT_EQ(grid->orientation, axes);
  EXPECT_EQ(kg::grid_bounds_extent(grid->bounds), (std::array<std::uint64_t, 3>{3, 2, 4}));
  const auto& got = whole.parts[0].common().properties;
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(got[p].name, props[p].name);
    EXPECT_EQ(got[p].type(), props[p].type()) << got[p].name;
    EXPECT_EQ(got[p].values, props[p].values) << got[p].name;
  }
}

} // namespace
} // namespace kyr_parsers::netcdf
