// The netCDF grid reader reads its data variables in the file's order (z fastest over (x, y, z);
// x fastest over (z, y, x), the usual CF order) in bands or in place, and reorders them in memory:
// files written by python3-netcdf4 in both orders with contiguous, chunked and compressed
// variables (chunks that do not divide the grid, chunks over all of z, layer chunks) and a
// classic file, each read with bounds that hold the whole variables, a few z layers, less than
// two layers, rows of one layer and stretches of one row. Every reading pushes the same blocks
// (property and length, in the same order) and the same values, bit for bit, as one read per
// block in grid order (x fastest, then y, then z) gives, and holds no more than its bound of
// bands, reordered layers and chunk caches.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_testing/forwarding_sink.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::netcdf {
namespace {

using kyr_geometry::PropertyValueType;
using kyr_geometry::SubdividedGeometry;

// Four variables of each file, in the file's order: d (double), f (float, missing -9999), s
// (short, missing -1) and l (int64). Value of each at (i, j, k) below; every 7th point of f and
// every 5th of s is missing.
constexpr const char* kScript = R"PY(
import sys
import numpy as np
import netCDF4
out, name, nx, ny, nz, storage = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
zyx = sys.argv[7] == 'zyx'
# '+i8' keeps s as int64, so that every variable is of a type read in place.
wide = storage.endswith('+i8')
storage = storage.removesuffix('+i8')

i, j, k = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing='ij')
d = (i + 1000.0 * j + 1e6 * k) * 0.25 + 1.0 / 3.0
f = (i * 3 + j * 5 + k * 7 + 0.5).astype('f4')
f[(i + 2 * j + 3 * k) % 7 == 3] = -9999
s = ((i + j * 11 + k * 13) % 30000).astype('i2')
s[(i + j + k) % 5 == 1] = -1
l = (i.astype('i8') << 40) + (j.astype('i8') << 20) + k
fmt = 'NETCDF3_64BIT_OFFSET' if storage == 'classic' else 'NETCDF4'
with netCDF4.Dataset(f'{out}/{name}.nc', 'w', format=fmt) as ds:
    ds.title = 'banded'
    for axis, n in zip('xyz', (nx, ny, nz)):
        ds.createDimension(axis, n)
        ds.createVariable(axis, 'f8', (axis,))[:] = np.arange(n) * 2.0 + 1.0
    kw = {}
    if storage == 'contiguous':
        kw = dict(contiguous=True)
    elif storage.startswith('chunked') or storage.startswith('zlib'):
        cx, cy, cz = (int(c) for c in storage.split(':')[1].split(','))
        kw = dict(chunksizes=(cz, cy, cx) if zyx else (cx, cy, cz))
        if storage.startswith('zlib'):
            kw.update(zlib=True, complevel=4, shuffle=True)
    types = {'d': 'f8', 'f': 'f4', 's': 'i8' if wide else 'i2', 'l': 'i8'}
    if storage == 'classic':
        types['l'] = 'i4'
        l = (i * 1000003 + j * 1009 + k).astype('i4')
    for var, data in zip('dfsl', (d, f, s, l)):
        # The usual CF order keeps x fastest: the same values over (z, y, x).
        v = ds.createVariable(var, types[var], ('z', 'y', 'x') if zyx else ('x', 'y', 'z'), **kw)
        if zyx:
            data = data.transpose(2, 1, 0)
        if var == 'f':
            v.missing_value = np.float32(-9999)
        if var == 's':
            v.missing_value = np.int64(-1) if wide else np.int16(-1)
        v[:] = data
)PY";

struct Grid {
  std::size_t nx, ny, nz;
};

double d_at(std::size_t i, std::size_t j, std::size_t k) {
  return (static_cast<double>(i) + 1000.0 * static_cast<double>(j) + 1e6 * static_cast<double>(k)) * 0.25 + 1.0 / 3.0;
}
std::optional<float> f_at(std::size_t i, std::size_t j, std::size_t k) {
  if ((i + 2 * j + 3 * k) % 7 == 3) return std::nullopt;
  return static_cast<float>(static_cast<double>(i * 3 + j * 5 + k * 7) + 0.5);
}
std::optional<std::int64_t> s_at(std::size_t i, std::size_t j, std::size_t k) {
  if ((i + j + k) % 5 == 1) return std::nullopt;
  return static_cast<std::int64_t>((i + j * 11 + k * 13) % 30000);
}
std::int64_t l_at(std::size_t i, std::size_t j, std::size_t k, bool classic) {
  if (classic) return static_cast<std::int32_t>(static_cast<std::uint32_t>(i * 1000003 + j * 1009 + k));
  return static_cast<std::int64_t>((i << 40) + (j << 20) + k);
}

/// Keeps the property and length of every push of values.
class PushRecorder final : public kyr_testing::ForwardingSink {
public:
  R push_values(std::size_t property, kyr_geometry::PropertyValues& values) override {
    pushes.emplace_back(property, values.len());
    return ForwardingSink::push_values(property, values);
  }
  std::vector<std::pair<std::size_t, std::size_t>> pushes;
};

/// The pushes of one read per block in grid order: for each z layer, blocks of whole x rows (as
/// many as 2^18 values hold) or stretches of 2^18 values of one row, each for every variable in turn.
std::vector<std::pair<std::size_t, std::size_t>> block_pushes(const Grid& g, std::size_t variables) {
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  const std::size_t run = std::min(g.nx, kBlock);
  const std::size_t rows = g.nx > kBlock ? 1 : std::max<std::size_t>(1, std::min(g.ny, kBlock / g.nx));
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t k = 0; k < g.nz; ++k)
    for (std::size_t j0 = 0; j0 < g.ny; j0 += rows)
      for (std::size_t x0 = 0; x0 < g.nx; x0 += run)
        for (std::size_t p = 0; p < variables; ++p)
          out.emplace_back(p, std::min(run, g.nx - x0) * std::min(rows, g.ny - j0));
  return out;
}

class NetCdfBands : public ::testing::Test {
protected:
  kyr_testing::TempDir dir{"netcdf-bands"};

  void make(const std::string& name, const Grid& g, const std::string& storage, const std::string& order = "xyz") {
    kyr_testing::write_file(dir / "make.py", kScript);
    const std::string cmd =
        fmt::format("/usr/bin/python3 '{}' '{}' {} {} {} {} {} {} > '{}' 2>&1", (dir / "make.py").string(), dir.path().string(),
                    name, g.nx, g.ny, g.nz, storage, order, (dir / "make.log").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << storage;
  }

  /// Reads `name` with the band bound `bound` and checks its pushes and values; `held` gets what
  /// the reading held of what the bound bounds.
  void expect_grid_order(const std::string& name, const Grid& g, std::uint64_t bound, bool classic,
                         std::uint64_t* held = nullptr) {
    NetCdfParser parser;
    parser.band_bytes = bound;
    std::uint64_t held_here = 0;
    parser.held_bytes = &held_here;
    PushRecorder sink;
    auto read = parser.parse_file(InputDirectory{dir.path()}, name + ".nc", sink);
    ASSERT_TRUE(read) << read.error().full();
    if (held != nullptr) *held = held_here;
    EXPECT_EQ(sink.pushes, block_pushes(g, 4));
    ASSERT_EQ(sink.inner.geometries().size(), 1u);
    const auto& props = sink.inner.geometries()[0].get_if<SubdividedGeometry>()->parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 4u);
    const auto& d = props[0].values.as<PropertyValueType::Float64>();
    const auto& f = props[1].values.as<PropertyValueType::Float32>();
    const auto& s = props[2].values.as<PropertyValueType::Int64>();
    const auto& l = props[3].values.as<PropertyValueType::Int64>();
    const std::size_t n = g.nx * g.ny * g.nz;
    ASSERT_EQ(d.len(), n);
    ASSERT_EQ(f.len(), n);
    std::size_t wrong = 0, first_wrong = n;
    for (std::size_t k = 0, at = 0; k < g.nz; ++k)
      for (std::size_t j = 0; j < g.ny; ++j)
        for (std::size_t i = 0; i < g.nx; ++i, ++at) {
          const auto dv = d.get_owned(at);
          const auto fv = f.get_owned(at);
          const bool same = dv && std::bit_cast<std::uint64_t>(*dv) == std::bit_cast<std::uint64_t>(d_at(i, j, k)) &&
                            fv.has_value() == f_at(i, j, k).has_value() &&
                            (!fv || std::bit_cast<std::uint32_t>(*fv) == std::bit_cast<std::uint32_t>(*f_at(i, j, k))) &&
                            s.get_owned(at) == s_at(i, j, k) && l.get_owned(at) == std::optional(l_at(i, j, k, classic));
          if (!same && wrong++ == 0) first_wrong = at;
        }
    EXPECT_EQ(wrong, 0u) << "first at value " << first_wrong;
  }
};

// Bytes per grid point of the four variables as they are held: double, float, and two 64-bit
// integers.
constexpr std::uint64_t kPointBytes = 8 + 4 + 8 + 8;

TEST_F(NetCdfBands, EveryStorageOrderAndBandGivesTheGridOrder) {
  // 7 x 6 x 40 points: bands of a few layers do not divide the grid, and the whole grid is more
  // than the 16 layers reordered at a time.
  const Grid g{7, 6, 40};
  const std::uint64_t layer = g.nx * g.ny * kPointBytes;
  const std::vector<std::string> storages = {"contiguous", "contiguous+i8", "chunked:3,4,5", "chunked:2,2,40",
                                             "chunked:7,6,1", "zlib:3,4,5", "zlib:7,6,40", "classic"};
  // Bounds: the default (the whole grid), 100 layers (whole, reordered 4 layers at a time), 20
  // (bands of 15 that keep to chunk layers of 5), 7, 2 (one layer per band) and less than two
  // layers (a band of one layer's rows, here all of them).
  const std::vector<std::uint64_t> bounds = {NetCdfParser::kDefaultBandBytes, 100 * layer, 20 * layer, 7 * layer,
                                             2 * layer, layer + 1};
  for (const std::string order : {"xyz", "zyx"})
    for (std::size_t s = 0; s < storages.size(); ++s) {
      const std::string name = fmt::format("grid{}_{}", s, order);
      ASSERT_NO_FATAL_FAILURE(make(name, g, storages[s], order));
      for (const std::uint64_t bound : bounds) {
        SCOPED_TRACE(fmt::format("{} over {}, bound {} bytes", storages[s], order, bound));
        expect_grid_order(name, g, bound, storages[s] == "classic");
      }
    }
}

TEST_F(NetCdfBands, BandsLayersAndChunkCachesStayWithinTheBound) {
  // 40 x 30 x 64 points (73,800 bytes a layer of the four variables): bounds of a few layers make
  // bands, reordered layers and, for chunks a band cuts through, chunk caches that must share the
  // bound; each reading holds most of its bound, and never more.
  const Grid g{40, 30, 64};
  const std::uint64_t layer = g.nx * g.ny * kPointBytes;
  struct Case {
    std::string storage, order;
    std::uint64_t bound, least;  // the bound, and the least the reading holds within it
  };
  const std::vector<Case> cases = {
      // Read in place: two sets of reordered layers (pushed as they are, with a null bit per value),
      // or over (z, y, x) one block (here a layer of one variable) at a time.
      {"contiguous+i8", "xyz", 10 * layer, 8 * layer},
      {"contiguous+i8", "xyz", 64 * layer, 62 * layer},
      {"contiguous+i8", "zyx", 10 * layer, g.nx * g.ny * 8},
      // Bands and reordered layers; chunk layers that bands keep to need no cache.
      {"contiguous", "xyz", 10 * layer, 9 * layer},
      {"chunked:7,6,5", "xyz", 10 * layer, 6 * layer},
      {"zlib:7,6,5", "zyx", 10 * layer, 5 * layer},
      {"classic", "xyz", 10 * layer, 9 * layer},
      // Chunks deeper than a band: their caches take up to half of the bound.
      {"zlib:40,30,9", "xyz", 4 * layer, 3 * layer},
      {"chunked:40,30,64", "xyz", 8 * layer, 6 * layer},
      {"zlib:7,6,64", "zyx", 8 * layer, 6 * layer},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& k = cases[c];
    SCOPED_TRACE(fmt::format("{} over {}, bound {} bytes", k.storage, k.order, k.bound));
    const std::string name = fmt::format("held{}", c);
    ASSERT_NO_FATAL_FAILURE(make(name, g, k.storage, k.order));
    std::uint64_t held = 0;
    expect_grid_order(name, g, k.bound, k.storage == "classic", &held);
    EXPECT_LE(held, k.bound);
    EXPECT_GE(held, k.least) << "the reading uses the room it has";
  }
}

TEST_F(NetCdfBands, LargeLayersReadInPlaceAreReorderedAFewMegabytesAtATime) {
  // 180 x 180 x 64 points (923,256 bytes a layer of the four variables with their null bits): the
  // default bound would hold the whole grid, yet each set of reordered layers is held to about
  // 16 MiB (sets of 18 layers, two at a time: 36 layers); 32 layers a set would hold 64.
  const Grid g{180, 180, 64};
  const std::uint64_t layer = g.nx * g.ny * kPointBytes + 4 * ((g.nx * g.ny + 63) / 64) * 8;
  ASSERT_NO_FATAL_FAILURE(make("large_layers", g, "contiguous+i8"));
  std::uint64_t held = 0;
  expect_grid_order("large_layers", g, NetCdfParser::kDefaultBandBytes, false, &held);
  EXPECT_LE(held, 2 * ((std::uint64_t{16} << 20) + layer));
  EXPECT_GE(held, 2 * 16 * layer);
}

TEST_F(NetCdfBands, LayersLargerThanTheBoundAreReadInRowsAndRowsInStretches) {
  // Layers of 32768 x 20 points push blocks of 8 rows and one of 4; rows of 2^18 + 5 points
  // push a stretch of 2^18 values and one of 5.
  const Grid rows{32768, 20, 2}, stretches{(std::size_t{1} << 18) + 5, 2, 2};
  struct Case {
    std::string name;
    Grid grid;
    std::string storage;
    std::uint64_t bound;
    std::string order = "xyz";
  };
  const std::vector<Case> cases = {
      {"rows", rows, "contiguous", 1},                              // one block of rows per band
      {"rows", rows, "contiguous", 2 * 16 * 32768 * kPointBytes},   // two blocks of rows, then one
      {"rows_zlib", rows, "zlib:1000,3,2", 1},                      // chunks across bands and layers
      {"stretches", stretches, "contiguous", 1},                          // one stretch of a row per band
      {"stretches_chunked", stretches, "chunked:100000,1,2", 1},
      {"stretches", stretches, "contiguous", NetCdfParser::kDefaultBandBytes},
      // Read in place, over both orders.
      {"rows_wide", rows, "contiguous+i8", NetCdfParser::kDefaultBandBytes},
      {"rows_wide_zyx", rows, "contiguous+i8", NetCdfParser::kDefaultBandBytes, "zyx"},
      {"stretches_wide", stretches, "contiguous+i8", NetCdfParser::kDefaultBandBytes},
      {"stretches_wide_zyx", stretches, "contiguous+i8", NetCdfParser::kDefaultBandBytes, "zyx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}, bound {} bytes", c.name, c.storage, c.bound));
    if (!std::filesystem::exists(dir / (c.name + ".nc"))) {
      ASSERT_NO_FATAL_FAILURE(make(c.name, c.grid, c.storage, c.order));
    }
    expect_grid_order(c.name, c.grid, c.bound, false);
  }
}

} // namespace
} // namespace kyr_parsers::netcdf
