// Files whose structures HDF5 and netCDF-C trust, rewritten where those libraries crash on them
// or exhaust the process (hostile_files.py makes them with h5py and netCDF4): each is refused by
// name, by a reading in a forked child that ends normally, under the memory bound.
//  - heap_index.geoh5: the first text of a vertex item names global heap object 0xfffffff0
//  - heap_size.geoh5: the first object of the first global heap claims 2^40 bytes (read by the
//    header listing's text attributes)
//  - numbers_heap_size.geoh5: the same heap object, of a text among the 100 numbers that a
//    group keeps in its header
//  - vlen_length.geoh5: the first text of the vertex item claims 0x7fffffff bytes
//  - past_end.geoh5: the contiguous vertices start 100 bytes before the file's end
//  - self_tree.geoh5, self_tree.nc, self_tree.h5 (the companion of self_tree.epc): the chunk
//    index's root node names itself as its first child
//  - heap_size.nc: the first object of the netCDF-4 file's global heap (string attributes)
//    claims 2^40 bytes
//  - heap_loop.nc, heap_wrap.nc: that object made free space of no bytes, or given a size whose
//    alignment wraps its step to no bytes: HDF5's walk over the heap never ends
//  - blosc_heap_index.geoh5: the first text of a vertex item, stored behind the Blosc filter,
//    names global heap object 0xfffffff0
//  - attribute_size.nc: a netCDF-3 global attribute claims 1.5 GiB (its opening fails for memory)
//  - leaf_twice.geoh5: the chunk B-tree's root names its first leaf again as its second child
//  - leaf_kind.geoh5: the root's first child is a node of a group's B-tree
//  - leaf_level.geoh5: the root's first leaf claims level 1, its parent's own
//  - past_grid.geoh5: the vertices' extent cut to 10 while their index keeps 200 chunks
//  - fixed_twice.geoh5, paged_twice.geoh5: a fixed array of chunks (paged: in its second page)
//    names one chunk twice
//  - extensible_twice.geoh5: an extensible array's index block names its first data block twice
//  - bt2_twice.epc (bt2_twice.h5): a version 2 B-tree's root names its first leaf twice
//  - z_offset.geoh5, z_offset_chunked.geoh5, z_64k.geoh5, z_straddle.geoh5: the vertices'
//    member z moved to byte 2^31 - 1, 65,536 or 20 of its 24-byte record
// and the honest files they were made from read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <netcdf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../src/hdf5/chunk_index.hpp"
#include "../src/hdf5/hdf5_guard.hpp"
#include "../src/netcdf/classic_header.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_testing/cdf1_bytes.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/child_run.hpp"

namespace kyr_parsers {
namespace {

using test_support::kBoundKib;
using test_support::run_in_child;

constexpr int kRead = 0, kRefused = 10, kWrong = 20;

class HostileHdf5 : public ::testing::Test {
protected:
  // The files the ctest fixture HostileHdf5Files wrote once for the test run, copied (the cases
  // change and add files); written here when the program runs outside ctest, or the folder is
  // older than the scripts that write it.
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-hostile-hdf5");
    const std::filesystem::path written = KYR_PARSERS_HOSTILE_FILES;
    const std::filesystem::path script = std::filesystem::path(KYR_PARSERS_TESTS_DIR) / "hdf5/hostile_files.py";
    std::error_code ec;
    const auto folder_time = std::filesystem::last_write_time(written, ec);
    const bool current =
        !ec && folder_time >= std::filesystem::last_write_time(script) &&
        folder_time >= std::filesystem::last_write_time(std::filesystem::path(KYR_PARSERS_RESQML_FIXTURES) /
                                                        "make_reader_fixtures.py");
    if (current) {
      std::filesystem::copy(written, dir_->path(),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
      made_ = !ec;
      return;
    }
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} {}", script.string(), dir_->path().string(),
                                        KYR_PARSERS_RESQML_FIXTURES);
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

/// A reading and the text its refusal holds (empty: it reads), and a second text it holds too.
struct Case {
  const char* label;
  std::function<Status()> read;
  std::string message;
  std::string also = {};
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
      if (!c.message.empty() && text.find(c.message) != std::string::npos && text.find(c.also) != std::string::npos)
        return kRefused;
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
      {"geoh5 heap object of 2^40 bytes among 100 attributes, header listing",
       [] { return geoh5_header("numbers_heap_size.geoh5"); }, failed_on("numbers_heap_size.geoh5")},
      {"geoh5 text of 0x7fffffff bytes", [] { return geoh5_points("vlen_length.geoh5"); },
       failed_on("vlen_length.geoh5")},
      {"netCDF-4 string attribute's heap, header listing", [] { return netcdf_header("heap_size.nc"); },
       failed_on("heap_size.nc")},
      {"netCDF-4 string attribute's heap, grid", [] { return netcdf_grid("heap_size.nc"); }, failed_on("heap_size.nc")},
      // Refused by what the heap holds, not by the probe's time limit (which would not be kept).
      {"netCDF-4 heap object of no bytes, grid", [] { return netcdf_grid("heap_loop.nc"); }, failed_on("heap_loop.nc"),
       "would be read without end: its object at byte"},
      {"netCDF-4 heap object of no bytes, header listing", [] { return netcdf_header("heap_loop.nc"); },
       failed_on("heap_loop.nc"), "would be read without end"},
      {"netCDF-4 heap object whose step wraps to no bytes, grid", [] { return netcdf_grid("heap_wrap.nc"); },
       failed_on("heap_wrap.nc"), "would be read without end"},
      {"geoh5 text behind Blosc naming a heap object past the heap",
       [] { return geoh5_points("blosc_heap_index.geoh5"); }, failed_on("blosc_heap_index.geoh5")},
      // Refused by the check of its header, before netCDF-C makes room for the attribute.
      {"netCDF-3 attribute claiming 1.5 GiB", [] { return netcdf_header("attribute_size.nc"); },
       "The file attribute_size.nc, a classic netCDF file (CDF-1), cannot be read: its attribute title of the file "
       "claims 1610612736 values of 1 bytes at byte "},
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
      {"geoh5 chunk index naming one leaf twice", [] { return geoh5_points("leaf_twice.geoh5"); },
       "The chunk index of the dataset Vertices " + self, " is reached twice"},
      {"geoh5 chunk index leading to a group's node", [] { return geoh5_points("leaf_kind.geoh5"); },
       "The chunk index of the dataset Vertices " + self, " is no node of a chunk index"},
      {"geoh5 chunk index leaf claiming level 1 below a node of level 1", [] { return geoh5_points("leaf_level.geoh5"); },
       "The chunk index of the dataset Vertices " + self, " has level 1 where 0 belongs"},
      {"geoh5 chunk index of more chunks than the extent", [] { return geoh5_points("past_grid.geoh5"); },
       "The chunk index of the dataset Vertices is broken: it records more chunks than the 10 of the dataset's "
       "extent"},
      {"geoh5 fixed array naming one chunk twice", [] { return geoh5_points("fixed_twice.geoh5"); },
       "The chunk index of the dataset Vertices is broken: two of its chunks are stored in the same bytes"},
      {"geoh5 paged fixed array naming one chunk twice", [] { return geoh5_points("paged_twice.geoh5"); },
       "The chunk index of the dataset Vertices is broken: two of its chunks are stored in the same bytes"},
      {"geoh5 extensible array naming a data block twice", [] { return geoh5_points("extensible_twice.geoh5"); },
       "The chunk index of the dataset Vertices " + self, " is reached twice"},
      {"RESQML companion version 2 B-tree naming a leaf twice", [] { return resqml_points("bt2_twice.epc"); },
       "The chunk index of the dataset /points/xyz " + self, " is reached twice"},
      {"geoh5 vertex member at 2^31 - 1", [] { return geoh5_points("z_offset.geoh5"); },
       "The dataset Vertices cannot be converted: its member z of 8 bytes at byte 2147483647 lies outside its "
       "record of 24 bytes"},
      {"geoh5 chunked vertex member at 2^31 - 1", [] { return geoh5_points("z_offset_chunked.geoh5"); },
       "The dataset Vertices cannot be converted: its member z of 8 bytes at byte 2147483647 lies outside its "
       "record of 24 bytes"},
      {"geoh5 vertex member from byte 20 of its 24", [] { return geoh5_points("z_straddle.geoh5"); },
       "The dataset Vertices cannot be converted: its member z of 8 bytes at byte 20 lies outside its record of 24 "
       "bytes"},
      {"geoh5 vertex member at 64 KiB", [] { return geoh5_points("z_64k.geoh5"); },
       "The dataset Vertices cannot be converted: its member z of 8 bytes at byte 65536 lies outside its record "
       "of 24 bytes"},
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
      {"geoh5 of 100 numbers and texts in a group's header", [] { return geoh5_header("numbers.geoh5"); }, ""},
      {"geoh5 of 200 chunks", [] { return geoh5_points("chunked.geoh5"); }, ""},
      {"netCDF-4 with a string attribute", [] { return netcdf_grid("strings.nc"); }, ""},
      {"netCDF-4 header listing", [] { return netcdf_header("strings.nc"); }, ""},
      {"netCDF-4 of 256 chunks", [] { return netcdf_grid("chunked.nc"); }, ""},
      {"RESQML companion of 200 chunks", [] { return resqml_points("points.epc"); }, ""},
      {"geoh5 in a fixed array", [] { return geoh5_points("fixed.geoh5"); }, ""},
      {"geoh5 in a paged fixed array", [] { return geoh5_points("paged.geoh5"); }, ""},
      {"geoh5 in one chunk", [] { return geoh5_points("single.geoh5"); }, ""},
      {"geoh5 in an extensible array", [] { return geoh5_points("extensible.geoh5"); }, ""},
      {"RESQML companion in a version 2 B-tree", [] { return resqml_points("bt2.epc"); }, ""},
      {"geoh5 with texts behind Blosc", [] { return geoh5_points("blosc_text.geoh5"); }, ""},
      // Read past the guard: the listing finds the file's one variable, x, which is no grid.
      {"netCDF-3 header listing", [] { return netcdf_header("classic.nc"); },
       "No grid variable found: classic.nc holds no variable of numbers over three dimensions (it holds x (x))"},
      {"CDF-1 grid beside records", [] { return netcdf_grid("grid_cdf1.nc"); }, ""},
      {"CDF-2 grid beside records", [] { return netcdf_grid("grid_cdf2.nc"); }, ""},
      {"CDF-5 grid beside records", [] { return netcdf_grid("grid_cdf5.nc"); }, ""},
      {"CDF-5 header listing", [] { return netcdf_header("grid_cdf5.nc"); }, ""},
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

/// The walk of a dataset's chunk index gives the chunks HDF5 gives: as many, and each, found by
/// its coordinates, where HDF5 finds it (of more than 4,096, 64 spread over them and the last:
/// HDF5 1.10 walks its whole index for each); gives their count.
std::size_t expect_walk_as_hdf5(const char* file, const char* name) {
  const kyr_helper::Hdf5NetcdfLock lock;
  const hid_t f = H5Fopen(HostileHdf5::path(file).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  EXPECT_GE(f, 0);
  const hid_t d = H5Dopen2(f, name, H5P_DEFAULT);
  EXPECT_GE(d, 0);
  const geoh5::ChunkIndexWalk walk = geoh5::walk_chunk_index(d);
  EXPECT_TRUE(walk.walked);
  EXPECT_EQ(walk.fault, "");
  const hid_t space = H5Dget_space(d);
  hsize_t n = 0;
  EXPECT_GE(H5Dget_num_chunks(d, space, &n), 0);
  EXPECT_EQ(walk.chunks.size(), n);
  std::vector<std::size_t> checked;
  const std::size_t step = walk.chunks.size() > 4096 ? walk.chunks.size() / 64 : 1;
  for (std::size_t i = 0; i < walk.chunks.size(); i += step) checked.push_back(i);
  if (!walk.chunks.empty() && checked.back() != walk.chunks.size() - 1) checked.push_back(walk.chunks.size() - 1);
  std::size_t wrong = 0;
  for (const std::size_t i : checked) {
    if (wrong >= 8) break;
    unsigned mask = 0;
    haddr_t addr = 0;
    hsize_t size = 0;
    const std::vector<hsize_t> offset(walk.offsets.begin() + static_cast<std::ptrdiff_t>(i * walk.rank),
                                      walk.offsets.begin() + static_cast<std::ptrdiff_t>((i + 1) * walk.rank));
    EXPECT_GE(H5Dget_chunk_info_by_coord(d, offset.data(), &mask, &addr, &size), 0);
    const bool same = walk.chunks[i].address == addr && walk.chunks[i].size == size && walk.chunks[i].filter_mask == mask;
    EXPECT_TRUE(same) << "chunk " << i << " at byte " << walk.chunks[i].address << " where HDF5 finds byte " << addr;
    wrong += same ? 0 : 1;
  }
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return static_cast<std::size_t>(n);
}

TEST_F(HostileHdf5, TheChunkIndexWalkFindsWhatHdf5Finds) {
  // Version 1 B-trees of more than one node.
  for (const auto& [file, name] : {std::pair{"chunked.geoh5", "/GEOSCIENCE/Groups/ws/Objects/pts/Vertices"},
                                   std::pair{"chunked.nc", "d"}, std::pair{"points.h5", "/points/xyz"}}) {
    SCOPED_TRACE(file);
    EXPECT_GT(expect_walk_as_hdf5(file, name), 64u);
  }
  // Every kind of layout version 4, with filters and without.
  for (const char* name : {"fixed", "paged", "fixed_gz", "paged_gz", "single", "single_gz", "larger", "sparse",
                           "implicit", "extensible", "extensible_paged", "extensible_paged_sparse", "extensible_gz", "extensible_second", "extensible_sparse",
                           "v2_tree", "v2_tree_gz", "v2_tree_3d"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(expect_walk_as_hdf5("kinds.h5", name), 0u);
  }
}

/// A probe program of the tests' own: a shell script in the suite's folder.
std::filesystem::path stand_in_probe(const char* name, const std::string& body) {
  const std::filesystem::path script = HostileHdf5::path(name);
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

/// The descriptors this process holds.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

/// Guards a file with a stand-in probe in a child, and gives back 0 when the verdict holds
/// `expected` (empty: the file passes) and the descriptors are back where they were.
int guard_in_child(const std::filesystem::path& program, const char* file, const std::string& expected,
                   std::optional<geoh5::ProbeLimits> limits = std::nullopt) {
  ::setenv("KYR_HDF5_PROBE", program.c_str(), 1);
  const std::size_t before = open_descriptors();
  const Status r = geoh5::guard_hdf5_file(HostileHdf5::path(file), geoh5::ProbeKind::Hdf5, limits);
  // The count is of the whole process: a runtime's thread starting meanwhile (the hashing's first
  // parallel loop in a fresh child) may hold a file open for a moment. A descriptor the guard
  // left open stays; one of those is closed again within a second.
  for (int tries = 0; open_descriptors() != before; ++tries) {
    if (tries == 20) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = r ? std::string() : r.error().display();
  if (text.find(expected) == std::string::npos || (expected.empty() && !text.empty())) {
    std::fprintf(stderr, "unexpected: %s\n", text.c_str());
    return 2;
  }
  return 0;
}

TEST_F(HostileHdf5, AProbeThatWaitsIsEndedByTheWallClock) {
  // Waiting spends no processor time: only the bound on its waiting (twice the processor time and
  // 2 s) ends the probe. Were it not ended, the guard would wait for it, and it would leave its
  // mark once its wait is over (its sleep, given no descriptor of the guard's, outlives it).
  const std::filesystem::path mark = path("waiting-probe-survived");
  const auto waiter = stand_in_probe(
      "waiting-probe", fmt::format("sleep 10 </dev/null >/dev/null 2>&1 &\nwait $!\necho survived > '{}'", mark.string()));
  const auto run = run_in_child([&] {
    return guard_in_child(waiter, "text.geoh5",
                          "could not be read: the HDF5 library failed on it (it waited for more than 4 s)",
                          geoh5::ProbeLimits{std::uint64_t{1} << 30, 1});
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(HostileHdf5, AProbeReadyToRunPastItsWaitBoundIsNotEnded) {
  // A probe that keeps a processor (or waits for one, as on a loaded machine) for 6 s, past the
  // 4 s bound on its waiting: only the processor time limit, which the probe program sets on
  // itself, ends one that computes; the time ready to run is no wait of its own.
  const auto spinner = stand_in_probe("spinning-probe", "exec /bin/bash -c 'while (( SECONDS < 6 )); do :; done; exit 0'");
  const auto run = run_in_child(
      [&] { return guard_in_child(spinner, "text.geoh5", "", geoh5::ProbeLimits{std::uint64_t{1} << 30, 1}); });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, TheProbeInheritsNoDescriptorOfTheCaller) {
  // A descriptor without close-on-exec, placed above those the shell running the stand-in opens.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int held = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(held, 200);
  // The probe sees its standard input and error on /dev/null and its output on the report pipe.
  const auto lister = stand_in_probe(
      "listing-probe", fmt::format("[ -e /proc/$$/fd/{0} ] && {{ echo 'descriptor {0} is held'; exit 3; }}\n"
                                   "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && [ -p /proc/$$/fd/1 ] && "
                                   "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ] || {{ echo 'standard descriptors'; "
                                   "exit 3; }}\n"
                                   "exit 0",
                                   held));
  const auto run = run_in_child([&] { return guard_in_child(lister, "text.geoh5", ""); });
  ::close(held);
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, AProbeThatCannotStartLeavesNoDescriptor) {
  const auto run = run_in_child([&] {
    return guard_in_child("/nonexistent/kyr-hdf5-probe", "text.geoh5", "cannot start");
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, OneFileIsProbedOnceHoweverOftenItIsRead) {
  const std::filesystem::path starts = path("probe-starts");
  const auto counter = stand_in_probe(
      "counting-probe", fmt::format("echo started >> '{}'\nexec '{}' \"$@\"", starts.string(),
                                    geoh5::probe_program().string()));
  const auto count = [&] {
    std::ifstream in(starts);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  const auto run = run_in_child([&] {
    ::setenv("KYR_HDF5_PROBE", counter.c_str(), 1);
    std::filesystem::remove(starts);
    // A netCDF reading opens its file several times; a second reading and the header listing too.
    if (!netcdf_grid("strings.nc") || !netcdf_grid("strings.nc") || !netcdf_header("strings.nc")) return 1;
    if (count() != 1) return 10 + static_cast<int>(count());
    if (!geoh5_points("text.geoh5") || !geoh5_header("text.geoh5")) return 2;
    if (count() != 2) return 20 + static_cast<int>(count());
    // The same bytes written again: the same content, whose verdict holds.
    const std::string bytes = [&] {
      std::ifstream in(path("strings.nc"), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(path("strings.nc"), std::ios::binary | std::ios::trunc) << bytes;
    if (!netcdf_grid("strings.nc")) return 3;
    if (count() != 2) return 30 + static_cast<int>(count());
    // One byte changed through a shared writable mapping, the modification time put back to the
    // nanosecond: another content, probed again whatever the file's times say. Put back, the
    // bytes are the first content again.
    struct stat st{};
    if (::stat(path("strings.nc").c_str(), &st) != 0) return 4;
    const int fd = ::open(path("strings.nc").c_str(), O_RDWR);
    void* map = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd < 0 || map == MAP_FAILED) return 5;
    auto* last = static_cast<char*>(map) + bytes.size() - 1;
    *last = static_cast<char>(*last ^ 1);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    (void)netcdf_grid("strings.nc");
    if (count() != 3) return 40 + static_cast<int>(count());
    *last = static_cast<char>(*last ^ 1);
    ::munmap(map, bytes.size());
    ::close(fd);
    if (!netcdf_grid("strings.nc")) return 6;
    if (count() != 3) return 50 + static_cast<int>(count());
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, EveryByteOfALargeFileKeysItsVerdict) {
  // A file of 3 MiB and 100 bytes (its content digested in blocks of 256 KiB): a byte changed
  // inside the second MiB past its first block, the last byte, or two whole MiB swapped
  // make another content, probed again; the bytes put back are the first content again.
  const std::filesystem::path starts = path("large-probe-starts");
  const auto counter = stand_in_probe("large-probe", fmt::format("echo started >> '{}'\nexit 0", starts.string()));
  const auto run = run_in_child([&] {
    ::setenv("KYR_HDF5_PROBE", counter.c_str(), 1);
    std::filesystem::remove(starts);
    constexpr std::size_t kMib = std::size_t{1} << 20;
    std::string bytes(3 * kMib + 100, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<char>(x);
    }
    const std::filesystem::path file = path("large.bin");
    std::ofstream(file, std::ios::binary) << bytes;
    const auto count = [&] {
      std::ifstream in(starts);
      std::size_t n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      return n;
    };
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return 1;
    const auto put = [&](std::size_t at, const std::string& with) {
      return ::pwrite(fd, with.data(), with.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(with.size());
    };
    const auto guard = [&] { return guard_in_child(counter, "large.bin", "") == 0; };
    if (!guard() || !guard() || count() != 1) return 10 + static_cast<int>(count());
    struct Change {
      std::size_t at;
      std::string with;
    };
    std::string flipped_middle(1, static_cast<char>(bytes[kMib + 300 * 1024] ^ 1));
    std::string flipped_last(1, static_cast<char>(bytes.back() ^ 1));
    std::string swapped = bytes.substr(2 * kMib, kMib) + bytes.substr(kMib, kMib);
    const std::vector<Change> changes = {
        {kMib + 300 * 1024, flipped_middle}, {bytes.size() - 1, flipped_last}, {kMib, swapped}};
    std::size_t probes = 1;
    for (const auto& c : changes) {
      if (!put(c.at, c.with) || !guard()) return 2;
      if (count() != ++probes) return 20 + static_cast<int>(count());
      if (!put(c.at, bytes.substr(c.at, c.with.size())) || !guard()) return 3;
      if (count() != probes) return 30 + static_cast<int>(count());
    }
    ::close(fd);
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, AFileMadeHostileThroughAMappingAfterItsProbeIsProbedAgain) {
  // An honest geoh5 file read once, then given the bytes of its hostile copy (a text naming a
  // heap object past its heap, same size) through a shared writable mapping, its times put back:
  // the second reading is refused by the probe, as the hostile file is, instead of reading the
  // changed bytes on the first verdict (HDF5 would crash in the reader).
  const auto run = run_in_child([&] {
    const auto bytes_of = [](const char* name) {
      std::ifstream in(HostileHdf5::path(name), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string honest = bytes_of("text.geoh5"), hostile = bytes_of("heap_index.geoh5");
    if (honest.size() != hostile.size() || honest == hostile) return 1;
    std::ofstream(path("changing.geoh5"), std::ios::binary) << honest;
    if (!geoh5_points("changing.geoh5")) return 2;
    struct stat st{};
    if (::stat(path("changing.geoh5").c_str(), &st) != 0) return 3;
    const int fd = ::open(path("changing.geoh5").c_str(), O_RDWR);
    void* map = ::mmap(nullptr, honest.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd < 0 || map == MAP_FAILED) return 4;
    std::memcpy(map, hostile.data(), hostile.size());
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    const Status r = geoh5_points("changing.geoh5");
    ::munmap(map, honest.size());
    ::close(fd);
    if (r) return 5;
    return r.error().display().find("changing.geoh5 could not be read: the HDF5 library failed on it") !=
                   std::string::npos
               ? 0
               : 6;
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, OnlyVerdictsOfTheFileItselfAreKept) {
  // A probe that outlives the wall clock on its first run only: that refusal says nothing of the
  // file, so the next reading probes it again, and it passes.
  const std::filesystem::path starts = path("slow-probe-starts");
  const auto slow_once = stand_in_probe(
      "slow-once-probe", fmt::format("echo started >> '{0}'\n[ $(wc -l < '{0}') -gt 1 ] && exit 0\n"
                                     "sleep 10 </dev/null >/dev/null 2>&1 &\nwait $!",
                                     starts.string()));
  const auto run = run_in_child([&] {
    std::filesystem::remove(starts);
    const geoh5::ProbeLimits limits{std::uint64_t{1} << 30, 1};
    if (guard_in_child(slow_once, "text.geoh5", "it waited for more than 4 s", limits) != 0) return 1;
    if (guard_in_child(slow_once, "text.geoh5", "", limits) != 0) return 2;
    // A pass is kept: a third reading starts no probe.
    if (guard_in_child(slow_once, "text.geoh5", "", limits) != 0) return 3;
    std::ifstream in(starts);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n == 2 ? 0 : 10 + static_cast<int>(n);
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, ThreadsReadingOneFileAtOnceWaitForOneProbe) {
  const std::filesystem::path starts = path("shared-probe-starts");
  const auto slow = stand_in_probe("shared-probe", fmt::format("echo started >> '{}'\nsleep 1\nexit 0", starts.string()));
  const auto run = run_in_child([&] {
    ::setenv("KYR_HDF5_PROBE", slow.c_str(), 1);
    std::filesystem::remove(starts);
    std::vector<std::thread> readers;
    std::atomic<int> refused{0};
    for (int k = 0; k < 4; ++k)
      readers.emplace_back([&] {
        if (!geoh5::guard_hdf5_file(HostileHdf5::path("numbers.geoh5"), geoh5::ProbeKind::Hdf5)) ++refused;
      });
    for (auto& t : readers) t.join();
    std::ifstream in(starts);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return refused == 0 && n == 1 ? 0 : 10 + static_cast<int>(n);
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, TheProbeReadsTheFileTheReaderOpens) {
  // The probe is given the file as the guard's descriptor (its path /proc/self/fd/3), the one
  // whose bytes were hashed and whose entry the reader opens.
  const auto checker = stand_in_probe(
      "descriptor-probe",
      fmt::format("[ \"$2\" = /proc/self/fd/3 ] || {{ echo \"path $2\"; exit 3; }}\n"
                  "[ \"$(stat -L -c %i /proc/$$/fd/3)\" = \"$(stat -c %i '{}')\" ] || {{ echo 'other file'; exit 3; }}\n"
                  "exit 0",
                  path("text.geoh5").string()));
  const auto run = run_in_child([&] { return guard_in_child(checker, "text.geoh5", ""); });
  EXPECT_EQ(run.exit_code, 0);
  // The reader in this process reads with no filter plugin, as the probe does.
  const auto reading = run_in_child([&] {
    if (!geoh5_points("text.geoh5")) return 1;
    unsigned state = 1;
    const kyr_helper::Hdf5NetcdfLock lock;
    if (H5PLget_loading_state(&state) < 0) return 2;
    return state == 0 ? 0 : 3;
  });
  EXPECT_EQ(reading.exit_code, 0);
}

TEST_F(HostileHdf5, ANetcdfFileReplacedUnderItsPathAfterItsProbeIsNotRead) {
  // The probe passes the honest file, then it is renamed and a hostile one (a chunk index naming
  // itself) takes its path: the reading reads on from the file probed, through every opening of
  // it, HDF5's own view of the netCDF-4 file and the mapping of its values included.
  const auto run = run_in_child([&] {
    std::filesystem::copy_file(path("strings.nc"), path("replaced.nc"), std::filesystem::copy_options::overwrite_existing);
    const auto replacing = stand_in_probe(
        "replacing-probe", fmt::format("'{0}' \"$@\"\ns=$?\nmv '{2}' '{2}.old' && cp '{1}' '{2}'\nexit $s",
                                       geoh5::probe_program().string(), path("self_tree.nc").string(),
                                       path("replaced.nc").string()));
    ::setenv("KYR_HDF5_PROBE", replacing.c_str(), 1);
    auto read = parse_file_in_memory(netcdf::NetCdfParser(), HostileHdf5::source(), "replaced.nc");
    if (!read) {
      std::fprintf(stderr, "refused: %s\n", read.error().display().c_str());
      return 1;
    }
    auto honest = parse_file_in_memory(netcdf::NetCdfParser(), HostileHdf5::source(), "strings.nc");
    return honest && *read == *honest ? 0 : 2;
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(HostileHdf5, ANetcdfFileRenamedOverWhileItIsReadIsToldAsChanged) {
  // Another file is renamed over the one probed (which is then removed): HDF5 cannot open a
  // removed file by its descriptor's entry, and the reader says the file changed, naming it.
  struct Case {
    const char* label;
    bool header;
  };
  for (const Case c : {Case{"grid", false}, Case{"header", true}}) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] {
      std::filesystem::copy_file(path("strings.nc"), path("renamed.nc"), std::filesystem::copy_options::overwrite_existing);
      const auto renaming = stand_in_probe(
          "renaming-probe", fmt::format("'{0}' \"$@\"\ns=$?\ncp '{1}' '{2}.new' && mv '{2}.new' '{2}'\nexit $s",
                                        geoh5::probe_program().string(), path("chunked.nc").string(),
                                        path("renamed.nc").string()));
      ::setenv("KYR_HDF5_PROBE", renaming.c_str(), 1);
      std::string refusal;
      if (c.header) {
        auto read = netcdf::parse_header(HostileHdf5::source(), "renamed.nc");
        if (read) return 1;
        refusal = read.error().display();
      } else {
        auto read = parse_file_in_memory(netcdf::NetCdfParser(), HostileHdf5::source(), "renamed.nc");
        if (read) return 1;
        refusal = read.error().display();
      }
      const std::string want = "The file renamed.nc changed while it was read: another file took its name, or it was "
                               "removed (NetCDF: HDF error). Read it again once it is written whole (renamed.nc)";
      if (refusal == want) return 0;
      std::fprintf(stderr, "refused: %s\n", refusal.c_str());
      return 2;
    });
    EXPECT_EQ(run.exit_code, 0);
  }
}

/// A classic netCDF (CDF-1) file written byte by byte: the dimensions t (the record dimension)
/// and x of 4, the global attribute title of one double, the variable x over x (4 doubles) and
/// the record variable r over (t, x) (4 floats a record), with `records` records written. Each
/// field a case spoils is one of its arguments.
struct Cdf1 {
  std::uint32_t dimensions = 2;
  std::uint32_t title_values = 1;
  std::uint32_t x_dimension = 1;
  std::optional<std::uint32_t> x_begin = std::nullopt;
  std::uint32_t records = 2;

  std::string bytes() const {
    // The header's length does not depend on the offsets it holds.
    const std::size_t header = build(0).size() - 64;
    return build(static_cast<std::uint32_t>(header));
  }

private:
  std::string build(std::uint32_t header) const {
    kyr_testing::Cdf1Bytes w;
    const auto u32 = [&](std::uint32_t v) { w.u32(v); };
    const auto name = [&](std::string_view n) { w.name(n); };
    std::string& b = w.bytes;
    u32(records);
    u32(0x0A), u32(dimensions);
    name("t"), u32(0);
    name("x"), u32(4);
    u32(0x0C), u32(1);
    name("title"), u32(6), u32(title_values);
    b.append(8, '\0');
    u32(0x0B), u32(2);
    name("x"), u32(1), u32(x_dimension), u32(0), u32(0), u32(6), u32(32), u32(x_begin.value_or(header));
    name("r"), u32(2), u32(0), u32(1), u32(0), u32(0), u32(5), u32(16), u32(header + 32);
    b.append(32 + 16 * std::size_t{2}, '\0');
    return b;
  }
};

TEST_F(HostileHdf5, AClassicHeaderClaimingMoreThanItsFileHoldsIsRefusedBeforeNetcdfCOpensIt) {
  // The honest file as written here is one netCDF-C reads, and the check passes it.
  std::ofstream(path("cdf1.nc"), std::ios::binary) << Cdf1{}.bytes();
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    int nc = -1;
    ASSERT_EQ(nc_open(path("cdf1.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    std::size_t records = 0;
    int unlimited = -1;
    EXPECT_EQ(nc_inq_unlimdim(nc, &unlimited), NC_NOERR);
    EXPECT_EQ(nc_inq_dimlen(nc, unlimited, &records), NC_NOERR);
    EXPECT_EQ(records, 2u);
    nc_close(nc);
  }
  EXPECT_TRUE(netcdf::check_classic_header(path("cdf1.nc"), "cdf1.nc"));
  const std::size_t length = Cdf1{}.bytes().size();
  struct Spoiled {
    const char* file;
    Cdf1 header;
    std::string message;
  };
  const std::string of = ", a classic netCDF file (CDF-1), cannot be read: ";
  const std::vector<Spoiled> spoiled = {
      {"cdf1_dimensions.nc", Cdf1{.dimensions = 0x7fffffff},
       fmt::format("its header claims 2147483647 dimensions at byte 12, more than its {} bytes hold", length)},
      // netCDF-C would make room for 16 GiB.
      {"cdf1_title.nc", Cdf1{.title_values = 0x7fffffff},
       fmt::format("its attribute title of the file claims 2147483647 values of 8 bytes at byte 64, more than its {} "
                   "bytes hold",
                   length)},
      {"cdf1_dimension_id.nc", Cdf1{.x_dimension = 7}, "its variable x names the dimension 7, of the 2 its header lists"},
      {"cdf1_begin.nc", Cdf1{.x_begin = 100000},
       fmt::format("its variable x stores 32 bytes of values from byte 100000, past the end of its {} bytes", length)},
      {"cdf1_records.nc", Cdf1{.records = 1000},
       fmt::format("its variable r stores 1000 records of 16 bytes from byte {}, past the end of its {} bytes",
                   length - 32, length)},
  };
  std::vector<Case> cases;
  for (const auto& c : spoiled) {
    std::ofstream(path(c.file), std::ios::binary) << c.header.bytes();
    const std::string message = std::string("The file ") + c.file + of + c.message;
    cases.push_back({c.file, [file = c.file] { return netcdf_header(file); }, message});
    cases.push_back({c.file, [file = c.file] { return netcdf_grid(file); }, message});
  }
  expect_in_child(cases);
}

TEST_F(HostileHdf5, AClassicFileTheProbeRefusesIsToldAsNetcdfCsFailure) {
  // A stand-in probe reporting a failure of the library: for a classic file of each version the
  // library named is netCDF-C and the file's kind is told; for a netCDF-4 file HDF5 stays named.
  const auto failing = stand_in_probe("failing-probe", "echo 'opening the file: NetCDF: stand-in failure'\nexit 3");
  struct Kind {
    const char* file;
    std::string message;
  };
  const std::string netcdf_c = ", a classic netCDF file (CDF-{}), could not be read: the netCDF-C library failed on it "
                               "(opening the file: NetCDF: stand-in failure)";
  for (const Kind& k : {Kind{"classic.nc", "The file classic.nc" + fmt::format(fmt::runtime(netcdf_c), 1)},
                        Kind{"grid_cdf2.nc", "The file grid_cdf2.nc" + fmt::format(fmt::runtime(netcdf_c), 2)},
                        Kind{"grid_cdf5.nc", "The file grid_cdf5.nc" + fmt::format(fmt::runtime(netcdf_c), 5)},
                        Kind{"strings.nc", failed_on("strings.nc") + "opening the file: NetCDF: stand-in failure)"}}) {
    SCOPED_TRACE(k.file);
    const auto run = run_in_child([&] {
      ::setenv("KYR_HDF5_PROBE", failing.c_str(), 1);
      const Status r = netcdf_header(k.file);
      if (r) return 1;
      if (r.error().display().find(k.message) != std::string::npos) return 0;
      std::fprintf(stderr, "refused: %s\n", r.error().display().c_str());
      return 2;
    });
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST_F(HostileHdf5, AnHdf5FileRenamedOverWhileItIsReadIsToldAsChanged) {
  // As for netCDF files: another file renamed over the geoh5 file or RESQML companion probed
  // (which is then removed) is told as the file's change, naming it, not as an invalid path.
  struct Renamed {
    const char* label;
    const char* file;        ///< the file probed, and then renamed over
    const char* source;      ///< its honest bytes
    const char* replacement; ///< what takes its name
    std::function<Status()> read;
  };
  const std::vector<Renamed> renamed = {
      {"geoh5 points", "renamed.geoh5", "text.geoh5", "chunked.geoh5", [] { return geoh5_points("renamed.geoh5"); }},
      {"geoh5 header", "renamed.geoh5", "text.geoh5", "chunked.geoh5", [] { return geoh5_header("renamed.geoh5"); }},
      {"RESQML companion", "renamed.h5", "points.h5", "bt2.h5", [] { return resqml_points("renamed.epc"); }},
  };
  std::filesystem::copy_file(path("points.epc"), path("renamed.epc"), std::filesystem::copy_options::overwrite_existing);
  for (const auto& c : renamed) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] {
      std::filesystem::copy_file(path(c.source), path(c.file), std::filesystem::copy_options::overwrite_existing);
      const auto renaming = stand_in_probe(
          "renaming-hdf5-probe", fmt::format("'{0}' \"$@\"\ns=$?\ncp '{1}' '{2}.new' && mv '{2}.new' '{2}'\nexit $s",
                                             geoh5::probe_program().string(), path(c.replacement).string(),
                                             path(c.file).string()));
      ::setenv("KYR_HDF5_PROBE", renaming.c_str(), 1);
      const Status r = c.read();
      if (r) return 1;
      const std::string refusal = r.error().display();
      const std::string want = fmt::format("The file {} changed while it was read: another file took its name, or it "
                                           "was removed (Invalid path: ",
                                           c.file);
      if (refusal.find(want) != std::string::npos && refusal.find("). Read it again once it is written whole") != std::string::npos)
        return 0;
      std::fprintf(stderr, "refused: %s\n", refusal.c_str());
      return 2;
    });
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST_F(HostileHdf5, AProbeWalkEndsOnACycleOfHardLinks) {
  // Each object is visited once, as h5py visits them: the walk ends well within a second of
  // processor time on groups that link back to their parent and to the root.
  const auto run = run_in_child([&] {
    const Status r = geoh5::guard_hdf5_file(HostileHdf5::path("cycle.h5"), geoh5::ProbeKind::Hdf5,
                                            geoh5::ProbeLimits{std::uint64_t{1} << 30, 1});
    if (!r) std::fprintf(stderr, "refused: %s\n", r.error().display().c_str());
    return r ? 0 : 1;
  });
  EXPECT_EQ(run.exit_code, 0);
}

/// Honest files of many objects, made at the suite's start (many_objects.py).
class ManyObjects : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-many-objects");
    made_ = std::system(fmt::format("/usr/bin/python3 {}/hdf5/many_objects.py {}", KYR_PARSERS_TESTS_DIR,
                                    dir_->path().string())
                            .c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "the files of many objects could not be written"; }
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* ManyObjects::dir_ = nullptr;
bool ManyObjects::made_ = false;

TEST_F(ManyObjects, PassTheProbeWithinItsDefaultLimits) {
  for (const char* file : {"attributes.h5", "groups.h5"}) {
    SCOPED_TRACE(file);
    const Status r = geoh5::guard_hdf5_file(dir_->path() / file, geoh5::ProbeKind::Hdf5);
    EXPECT_TRUE(r) << r.error().display();
  }
}

} // namespace
} // namespace kyr_parsers
