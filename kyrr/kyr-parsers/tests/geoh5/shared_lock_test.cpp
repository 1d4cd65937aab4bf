// geoh5 and netCDF files read from several threads at once: HDF5 and netCDF-C take turns under
// their shared lock, and every read gives the same result as a lone one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "geoh5/geoh5_fixtures.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"

namespace kyr_parsers {
namespace {

// Reads each file once alone, then has eight threads repeat the reads and compare every result
// with those first ones.
TEST(SharedHdf5NetcdfLock, ConcurrentReadsOfBothLibrariesAgree) {
  kyr_testing::TempDir dir("hdf5-netcdf-threads");
  ASSERT_TRUE(geoh5::testing::make_geoh5_fixtures(dir)) << kyr_testing::read_file(dir / "make.log");
  kyr_testing::write_file(dir / "g.cdl", R"(netcdf g { dimensions: x = 3 ; y = 2 ; z = 2 ;
variables: double x(x) ; double y(y) ; double z(z) ; float v(x, y, z) ; :title = "g" ;
data: x = 0, 1, 2 ; y = 0, 1 ; z = 0, 1 ; v = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ; })");
  // The nc4 kind is stored as HDF5, so the netCDF reads below enter the HDF5 library too, as the
  // geoh5 reads do.
  const std::string cmd = "cd '" + dir.path().string() + "' && ncgen -k nc4 -o g.nc g.cdl";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const FileSource source = InputDirectory{dir.path()};
  const auto grid = parse_file_in_memory(netcdf::NetCdfParser(), source, "g.nc");
  const auto points = parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/pts"), source, "t.geoh5");
  ASSERT_TRUE(grid) << grid.error().full();
  ASSERT_TRUE(points) << points.error().full();

  // One counter per thread: each thread writes only its own element, so the counts need no lock.
  std::vector<int> failures(8, 0);
  {
    // Leaving this block joins the threads, so the counters are final before they are compared.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
      // t is copied because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Threads 0, 2, 4 and 6 read netCDF, the other four geoh5; ten rounds of two checks give
          // at most 20 failures each.
          if (t % 2 == 0) {
            auto g = parse_file_in_memory(netcdf::NetCdfParser(), source, "g.nc");
            if (!g || !(*g == *grid)) ++failures[t];
            if (!netcdf::parse_header(source, "g.nc")) ++failures[t];
          } else {
            auto p = parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/pts"), source, "t.geoh5");
            if (!p || !(*p == *points)) ++failures[t];
            if (!geoh5::parse_header(source, "t.geoh5", FeatureGeometryType::Undefined)) ++failures[t];
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

} // namespace
} // namespace kyr_parsers
