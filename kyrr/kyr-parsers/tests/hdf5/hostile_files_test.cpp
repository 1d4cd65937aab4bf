// Files whose structures HDF5 and netCDF-C trust, rewritten where those libraries crash on them
// or exhaust the process (hostile_files.py makes them with h5py and netCDF4): each is refused by
// name, by a reading in a forked child that ends normally, under the memory bound.
//  - heap_index.geoh5: the first text of a vertex item names global heap object 0xfffffff0
//  - heap_size.geoh5: the first object of the first global heap claims 2^40 bytes (read by the
//    header listing's text attributes)
//  - vlen_length.geoh5: the first text of the vertex item claims 0x7fffffff bytes
//  - past_end.geoh5: the contiguous vertices start 100 bytes before the file's end
//  - self_tree.geoh5, self_tree.nc, self_tree.h5 (the companion of self_tree.epc): the chunk
//    index's root node names itself as its first child
//  - heap_size.nc: the first object of the netCDF-4 file's global heap (string attributes)
//    claims 2^40 bytes
// and the honest files they were made from read.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../src/hdf5/chunk_index.hpp"
#include "../src/hdf5/hdf5_guard.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/child_run.hpp"

namespace kyr_parsers {
namespace {

using test_support::kBoundKib;
using test_support::run_in_child;

constexpr int kRead = 0, kRefused = 10, kWrong = 20;

class HostileHdf5 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-hostile-hdf5");
    const std::string cmd = fmt::format("/usr/bin/python3 {}/hdf5/hostile_files.py {} {}", KYR_PARSERS_TESTS_DIR,
                                        dir_->path().string(), KYR_PARSERS_RESQML_FIXTURES);
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "the hostile HDF5 files could not be written"; }

public:
  static FileSource source() { return InputDirectory{dir_->path()}; }
  static std::filesystem::path path(const char* name) { return dir_->path() / name; }

private:
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* HostileHdf5::dir_ = nullptr;
bool HostileHdf5::made_ = false;

/// A reading and the text its refusal holds (empty: it reads).
struct Case {
  const char* label;
  std::function<Status()> read;
  std::string message;
};

Status geoh5_points(const char* file) {
  auto g = parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/pts"), HostileHdf5::source(), file);
  if (!g) return std::unexpected(std::move(g).error());
  return {};
}
Status geoh5_header(const char* file) {
  auto h = geoh5::parse_header(HostileHdf5::source(), file, FeatureGeometryType::Undefined);
  if (!h) return std::unexpected(std::move(h).error());
  return {};
}
Status netcdf_grid(const char* file) {
  auto g = parse_file_in_memory(netcdf::NetCdfParser(), HostileHdf5::source(), file);
  if (!g) return std::unexpected(std::move(g).error());
  return {};
}
Status netcdf_header(const char* file) {
  auto h = netcdf::parse_header(HostileHdf5::source(), file);
  if (!h) return std::unexpected(std::move(h).error());
  return {};
}
Status resqml_points(const char* package) {
  auto uuid = resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
  if (!uuid) return kyr_helper::fail_message("no uuid");
  auto g = parse_file_in_memory(resqml::ResqmlParser(*uuid, FeatureGeometryType::Undefined), HostileHdf5::source(),
                                package);
  if (!g) return std::unexpected(std::move(g).error());
  return {};
}

/// Each case in a child of its own: read or refused as it says, the child ending normally.
void expect_in_child(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] {
      const Status r = c.read();
      if (r) return c.message.empty() ? kRead : kWrong;
      const std::string text = r.error().display();
      if (!c.message.empty() && text.find(c.message) != std::string::npos) return kRefused;
      std::fprintf(stderr, "unexpected: %s\n", text.c_str());
      return kWrong;
    });
    EXPECT_EQ(run.exit_code, c.message.empty() ? kRead : kRefused);
    EXPECT_LT(run.peak_growth_kib, kBoundKib) << "peak memory grew by " << run.peak_growth_kib << " KiB";
  }
}

std::string failed_on(const char* file) {
  return fmt::format("The file {} could not be read: the HDF5 library failed on it (", file);
}

TEST_F(HostileHdf5, StructuresTheLibrariesTrustAreRefusedByName) {
  expect_in_child({
      {"geoh5 text naming a heap object past the heap", [] { return geoh5_points("heap_index.geoh5"); },
       failed_on("heap_index.geoh5")},
      {"geoh5 heap object of 2^40 bytes, header listing", [] { return geoh5_header("heap_size.geoh5"); },
       failed_on("heap_size.geoh5")},
      {"geoh5 text of 0x7fffffff bytes", [] { return geoh5_points("vlen_length.geoh5"); },
       failed_on("vlen_length.geoh5")},
      {"netCDF-4 string attribute's heap, header listing", [] { return netcdf_header("heap_size.nc"); },
       failed_on("heap_size.nc")},
      {"netCDF-4 string attribute's heap, grid", [] { return netcdf_grid("heap_size.nc"); }, failed_on("heap_size.nc")},
  });
}

TEST_F(HostileHdf5, BrokenStorageIsRefusedWithItsOwnText) {
  const std::string self = "is broken: its node at byte ";
  expect_in_child({
      {"geoh5 chunk index naming itself", [] { return geoh5_points("self_tree.geoh5"); },
       "The chunk index of the dataset Vertices " + self},
      {"netCDF-4 chunk index naming itself", [] { return netcdf_grid("self_tree.nc"); },
       "The chunk index of the dataset d " + self},
      {"RESQML companion chunk index naming itself", [] { return resqml_points("self_tree.epc"); },
       "The chunk index of the dataset /points/xyz " + self},
      {"geoh5 contiguous vertices past the end",
       [] { return geoh5_points("past_end.geoh5"); },
       fmt::format("The dataset Vertices stores its 4800 bytes from byte {}, past the end of its file of {} bytes",
                   std::filesystem::file_size(path("past_end.geoh5")) - 100,
                   std::filesystem::file_size(path("past_end.geoh5")))},
  });
}

TEST_F(HostileHdf5, HonestFilesStillRead) {
  expect_in_child({
      {"geoh5 with texts", [] { return geoh5_points("text.geoh5"); }, ""},
      {"geoh5 header listing", [] { return geoh5_header("text.geoh5"); }, ""},
      {"geoh5 of 200 chunks", [] { return geoh5_points("chunked.geoh5"); }, ""},
      {"netCDF-4 with a string attribute", [] { return netcdf_grid("strings.nc"); }, ""},
      {"netCDF-4 header listing", [] { return netcdf_header("strings.nc"); }, ""},
      {"netCDF-4 of 256 chunks", [] { return netcdf_grid("chunked.nc"); }, ""},
      {"RESQML companion of 200 chunks", [] { return resqml_points("points.epc"); }, ""},
  });
}

TEST_F(HostileHdf5, WithoutItsProbeProgramAFileIsRefused) {
  expect_in_child({
      {"no probe", [] {
         ::setenv("KYR_HDF5_PROBE", "/nonexistent/kyr-hdf5-probe", 1);
         return geoh5_points("text.geoh5");
       },
       "The file text.geoh5 could not be read: the HDF5 library failed on it (its guard /nonexistent/kyr-hdf5-probe "
       "cannot start"},
  });
}

TEST_F(HostileHdf5, TheChunkIndexWalkFindsWhatHdf5Finds) {
  for (const auto& [file, name] : {std::pair{"chunked.geoh5", "/GEOSCIENCE/Groups/ws/Objects/pts/Vertices"},
                                   std::pair{"chunked.nc", "d"}, std::pair{"points.h5", "/points/xyz"}}) {
    SCOPED_TRACE(file);
    const kyr_helper::Hdf5NetcdfLock lock;
    const hid_t f = H5Fopen(path(file).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t d = H5Dopen2(f, name, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    const geoh5::ChunkIndexWalk walk = geoh5::walk_chunk_index(d);
    ASSERT_TRUE(walk.walked);
    EXPECT_EQ(walk.fault, "");
    const hid_t space = H5Dget_space(d);
    hsize_t n = 0;
    ASSERT_GE(H5Dget_num_chunks(d, space, &n), 0);
    ASSERT_EQ(walk.chunks.size(), n);
    ASSERT_GT(n, 64u); // more than one node
    std::vector<hsize_t> offset(walk.rank);
    for (hsize_t i = 0; i < n; ++i) {
      unsigned mask = 0;
      haddr_t addr = 0;
      hsize_t size = 0;
      ASSERT_GE(H5Dget_chunk_info(d, space, i, offset.data(), &mask, &addr, &size), 0);
      EXPECT_EQ(walk.chunks[i].address, addr);
      EXPECT_EQ(walk.chunks[i].size, size);
      EXPECT_EQ(walk.chunks[i].filter_mask, mask);
      for (std::size_t k = 0; k < walk.rank; ++k) EXPECT_EQ(walk.offsets[i * walk.rank + k], offset[k]);
    }
    H5Sclose(space);
    H5Dclose(d);
    H5Fclose(f);
  }
}

} // namespace
} // namespace kyr_parsers
