// The SEG-Y readers against files written by segyio (and a few made byte by byte): the arrays
// that made the files come back, every sink sees the same geometry, and bad input fails with
// the readers' messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

#include <tbb/task_arena.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_helper/reader_warnings.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_parsers/segy/header_summary.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "support/segy_fixtures.hpp"

using namespace kyr_parsers::segy;
using kyr_geometry::BufferedGeometry;

namespace {



class SegyReaders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_FALSE(kyr_parsers::testing::segyio_fixture_dir().empty()) << "segyio fixtures"; }
  static kyr_parsers::FileSource source() { return kyr_parsers::InputDirectory{kyr_parsers::testing::segyio_fixture_dir()}; }
  static kyr_helper::Result<BufferedGeometry> read(const kyr_parsers::FileParser& p, std::string_view name) {
    return kyr_parsers::parse_file_in_memory(p, source(), name);
  }
};

float value(int il, int xl, int k) { return static_cast<float>(il * 1000.0 + xl * 10.0 + k * 0.5); }

ExtendedSegySettings temporal() {
  ExtendedSegySettings s;
  s.z_axis_type = SegyZAxisType::Temporal;
  return s;
}

TEST_F(SegyReaders, GridsFromSegyioMatchTheirArrays) {
  struct Case {
    const char* file;
    bool little_endian;
    bool gap;
  };
  for (const Case c : {Case{"ibm3d.sgy", false, false}, Case{"ieee_le3d.sgy", true, false},
                     Case{"ibm_le3d.sgy", true, false}, Case{"gap3d.sgy", false, true}}) {
    SCOPED_TRACE(c.file);
    auto s = temporal();
    if (c.little_endian) s.general_segy_settings.override_to_le = true;
    auto g = read(SEGYParser(s), c.file);
    ASSERT_TRUE(g) << g.error().display();
    ASSERT_EQ(g->tag(), kyr_geometry::GeometryTag::Segy3D);
    const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
    EXPECT_EQ(grid.bounds, (kyr_geometry::GridBound{{20, 10, 0}, {24, 13, 12}}));
    // u from the crossline step (25 m in x), v from the inline step (5 m in x, 30 m in y).
    EXPECT_NEAR(grid.orientation.u_direction.u, 25.0, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.u, 5.0, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.v, 30.0, 1e-9);
    EXPECT_NEAR(grid.orientation.w_direction.w, -4.0, 1e-12) << "4000 us is 4 ms, pointing down";
    // Grid index (20, 10, 0) lies at the corner trace.
    const auto corner = kyr_geometry::grid_local_to_world(grid.common.origin, grid.orientation, {20, 10, 0});
    EXPECT_NEAR(corner.x, 1000.0 + 500.0 + 50.0, 1e-6);
    EXPECT_NEAR(corner.y, 2000.0 + 300.0, 1e-6);
    const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
    ASSERT_EQ(values.len(), 12u * 3 * 4);
    std::size_t i = 0;
    for (int k = 0; k < 12; ++k)
      for (int il = 10; il <= 12; ++il)
        for (int xl = 20; xl <= 23; ++xl, ++i) {
          const auto v = values.get(i);
          if (c.gap && il == 11 && xl == 21) EXPECT_FALSE(v) << "no trace at (11, 21)";
          else EXPECT_EQ(v, value(il, xl, k)) << il << " " << xl << " " << k;
        }
  }
}

TEST_F(SegyReaders, GridsOfFewerThanThreeInlinesOrCrosslinesArePlacedByTheirCorners) {
  // x = 1000 + 25 xl + 5 il, y = 2000 + 30 il as segyio wrote them; a single inline (oneline.sgy:
  // x = 100 xl, y = 100 il) has no inline step: it is the crossline step turned by a right angle.
  struct Case {
    const char* file;
    int il0, il1, xl0, xl1;
    kyr_geometry::Vec3 u, v;
    double x0, y0;
    bool segyio_values;
  };
  for (const Case& c : {Case{"narrow3x2.sgy", 10, 11, 20, 22, {25, 0, 0}, {5, 30, 0}, 1550, 2300, true},
                       Case{"narrow2x3.sgy", 10, 12, 20, 21, {25, 0, 0}, {5, 30, 0}, 1550, 2300, true},
                       Case{"narrow2x2.sgy", 10, 11, 20, 21, {25, 0, 0}, {5, 30, 0}, 1550, 2300, true},
                       Case{"oneline.sgy", 5, 5, 1, 4, {100, 0, 0}, {0, -100, 0}, 100, 500, false}}) {
    SCOPED_TRACE(c.file);
    auto g = read(SEGYParser(temporal()), c.file);
    ASSERT_TRUE(g) << g.error().display();
    const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
    const int ns = c.segyio_values ? 12 : 4;
    EXPECT_EQ(grid.bounds, (kyr_geometry::GridBound{{c.xl0, c.il0, 0}, {c.xl1 + 1, c.il1 + 1, ns}}));
    EXPECT_NEAR(grid.orientation.u_direction.u, c.u.u, 1e-9);
    EXPECT_NEAR(grid.orientation.u_direction.v, c.u.v, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.u, c.v.u, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.v, c.v.v, 1e-9);
    const auto corner = kyr_geometry::grid_local_to_world(grid.common.origin, grid.orientation,
                                                         {static_cast<double>(c.xl0), static_cast<double>(c.il0), 0});
    EXPECT_NEAR(corner.x, c.x0, 1e-6);
    EXPECT_NEAR(corner.y, c.y0, 1e-6);
    if (!c.segyio_values) continue;
    const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
    std::size_t i = 0;
    for (int k = 0; k < ns; ++k)
      for (int il = c.il0; il <= c.il1; ++il)
        for (int xl = c.xl0; xl <= c.xl1; ++xl, ++i) EXPECT_EQ(values.get(i), value(il, xl, k)) << il << " " << xl << " " << k;
  }
}

// Traces whose CDP X/Y is no position (the 32-bit minimum, or 0/0 among traces that have
// positions) never place the grid: it is placed by the others, as they lie, and the traces passed
// over are named in a warning kept for the result. A trace at 0/0 that the others put there is
// one of them; traces of which none has a position are refused, named.
TEST_F(SegyReaders, TracesWithoutPositionsNeverPlaceTheGrid) {
  const std::string none = " trace(s) carry no position in their CDP X/Y (trace header bytes 181 and 185: -2147483648 "
                           "or 0/0 where the other traces have positions): ";
  const std::string placed = "; the grid is placed by the other traces, and these take the places of their inline "
                             "and crossline";
  struct Case {
    const char* file;
    int il1, xl1;
    kyr_geometry::Vec3 u, v;
    double x0, y0; // the trace at (inline 10, crossline 20)
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"nocoordlast.sgy", 10, 29, {25, 0, 0}, {0, -25, 0}, 1550, 2300,
       std::string("nocoordlast.sgy: 2") + none +
           "trace 9 (inline 10, crossline 28, at -2147483648/-2147483648), trace 10 (inline 10, crossline 29, at "
           "-2147483648/-2147483648)" + placed},
      {"nocoordcorner3d.sgy", 12, 23, {25, 0, 0}, {5, 30, 0}, 1550, 2300,
       std::string("nocoordcorner3d.sgy: 1") + none + "trace 4 (inline 10, crossline 23, at -2147483648/-2147483648)" +
           placed},
      {"zerolast.sgy", 10, 29, {25, 0, 0}, {0, -25, 0}, 1550, 2300,
       std::string("zerolast.sgy: 1") + none + "trace 10 (inline 10, crossline 29, at 0/0)" + placed},
      {"zeroorigin3d.sgy", 12, 23, {25, 0, 0}, {5, 30, 0}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kyr_helper::tracing::ReaderWarnings warnings;
    auto g = [&] {
      const kyr_helper::tracing::KeepReaderWarnings keep(warnings);
      return read(SEGYParser(temporal()), c.file);
    }();
    ASSERT_TRUE(g) << g.error().display();
    const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
    EXPECT_EQ(grid.bounds, (kyr_geometry::GridBound{{20, 10, 0}, {c.xl1 + 1, c.il1 + 1, 12}}));
    EXPECT_NEAR(grid.orientation.u_direction.u, c.u.u, 1e-9);
    EXPECT_NEAR(grid.orientation.u_direction.v, c.u.v, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.u, c.v.u, 1e-9);
    EXPECT_NEAR(grid.orientation.v_direction.v, c.v.v, 1e-9);
    // Every trace with a position lies where the grid puts it.
    for (int il = 10; il <= c.il1; ++il)
      for (int xl = 20; xl <= c.xl1; ++xl) {
        const auto at = kyr_geometry::grid_local_to_world(grid.common.origin, grid.orientation,
                                                          {static_cast<double>(xl), static_cast<double>(il), 0});
        EXPECT_NEAR(at.x, c.x0 + 25.0 * (xl - 20) + 5.0 * (il - 10), 1e-6) << il << " " << xl;
        EXPECT_NEAR(at.y, c.y0 + 30.0 * (il - 10), 1e-6) << il << " " << xl;
      }
    const auto kept = warnings.list();
    std::vector<std::string> told;
    for (const auto& w : kept)
      if (w.message.find("CDP X/Y") != std::string::npos) told.push_back(w.message);
    if (c.warning.empty()) EXPECT_TRUE(told.empty()) << fmt::format("{}", fmt::join(told, "\n"));
    else EXPECT_EQ(told, std::vector<std::string>{c.warning});
  }
  auto all = read(SEGYParser(temporal()), "nocoordall.sgy");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(),
            "Could not determine grid orientation of SEG-Y grid: 4" + none +
                "trace 1 (inline 10, crossline 20, at -2147483648/-2147483648), trace 2 (inline 10, crossline 21, at "
                "-2147483648/-2147483648), trace 3 (inline 10, crossline 22, at -2147483648/-2147483648), trace 4 "
                "(inline 10, crossline 23, at -2147483648/-2147483648), and the traces with positions do not place the "
                "grid (nocoordall.sgy)");
}

TEST_F(SegyReaders, GridStepsAndSinks) {
  auto s = temporal();
  s.general_segy_settings.step_by = 5;
  auto g = read(SEGYParser(s), "gap3d.sgy");
  ASSERT_TRUE(g);
  const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
  // Positions 0, 5, 10 of 12 samples: the extent is the number of positions read.
  EXPECT_EQ(grid.bounds.upper.z, 3);
  EXPECT_EQ(grid.common.properties[0].len(), 3u * 12);
  EXPECT_EQ(grid.common.properties[0].values.as<kyr_geometry::PropertyValueType::Float32>().get(12), value(10, 20, 5));
  for (const char* f : {"gap3d.sgy", "ibm3d.sgy"}) {
    std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
    sinks.push_back(kyr_parsers::testing::recording_sink("create stream"));
    kyr_parsers::testing::expect_same_geometry_in_all_sinks(SEGYParser(temporal()), source(), f, std::move(sinks));
  }
}

/// A 3D grid file of inlines 0..29 and crosslines 0..39 whose traces lie in a scrambled order
/// (trace n of the file the (n + first)-th of the walk), with one trace missing, in a sample
/// format and byte order; sample k of (il, xl) is grid_sample(il, xl, k). Traces hold `length`
/// samples; in variable-length files trace (il, xl) holds grid_length(il, xl, false, length).
int grid_sample(int il, int xl, int k) { return (il * 7 + xl * 3 + k) % 100 - 50; }
int grid_length(int il, int xl, bool fixed, int length = 1000) {
  return fixed ? length : length - 100 + (il * 13 + xl * 5) % 100;
}

std::string make_grid_file(int format, bool le, bool fixed, int length = 1000, int first = 0) {
  std::string f(3600, '\0');
  std::memset(f.data(), ' ', 3200);
  f[0] = 'C';
  const auto put = [&](std::size_t off, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k)
      f[off + static_cast<std::size_t>(le ? k : bytes - 1 - k)] = static_cast<char>(v >> (8 * k));
  };
  put(3200 + 16, 4000, 2);
  put(3200 + 20, static_cast<std::uint64_t>(length), 2);
  put(3200 + 24, static_cast<std::uint64_t>(format), 2);
  put(3200 + 302, fixed ? 1 : 0, 2);
  f[3200 + 300] = 1; // revision 1.0: the fixed-length flag holds
  if (le) f[3296] = 1, f[3297] = 2, f[3298] = 3, f[3299] = 4;
  const int datum = format == 3 ? 2 : format == 8 ? 1 : 4;
  const auto ibm = [](int v) -> std::uint64_t {
    if (v == 0) return 0;
    std::uint64_t m = static_cast<std::uint64_t>(std::abs(v)), e = 64;
    m <<= 24;
    while (m >= (std::uint64_t{1} << 24)) m >>= 4, ++e; // |v| = m / 2^24 * 16^(e - 64)
    return (v < 0 ? 0x80000000u : 0) | e << 24 | m;
  };
  for (int n = 0; n < 30 * 40; ++n) {
    const int t = ((n + first) * 7) % (30 * 40); // 7 and 1200 have no common factor: every trace once
    const int il = t / 40, xl = t % 40;
    if (il == 17 && xl == 23) continue;
    const int len = grid_length(il, xl, fixed, length);
    const std::size_t h = f.size();
    f.resize(h + 240 + static_cast<std::size_t>(datum * len), '\0');
    put(h + 114, static_cast<std::uint64_t>(len), 2);
    put(h + 180, static_cast<std::uint64_t>(1000 + 25 * xl + 5 * il), 4);
    put(h + 184, static_cast<std::uint64_t>(2000 + 30 * il), 4);
    put(h + 188, static_cast<std::uint64_t>(il), 4);
    put(h + 192, static_cast<std::uint64_t>(xl), 4);
    for (int k = 0; k < len; ++k) {
      const int v = grid_sample(il, xl, k);
      const std::size_t at = h + 240 + static_cast<std::size_t>(datum * k);
      if (format == 1) put(at, ibm(v), 4);
      else if (format == 5) put(at, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
      else put(at, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), datum);
    }
  }
  return f;
}

/// The grid of make_grid_file(..., fixed, length) read every step-th sample: each trace's
/// samples at their positions, and nothing where a trace has none.
void expect_grid_values(const kyr_geometry::RegularGrid& grid, bool fixed, int step, int length = 1000) {
  int longest = 0;
  for (int il = 0; il < 30; ++il)
    for (int xl = 0; xl < 40; ++xl)
      if (!(il == 17 && xl == 23)) longest = std::max(longest, grid_length(il, xl, fixed, length));
  const int positions = (longest + step - 1) / step;
  ASSERT_EQ(grid.bounds, (kyr_geometry::GridBound{{0, 0, 0}, {40, 30, positions}}));
  const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
  ASSERT_EQ(values.len(), static_cast<std::size_t>(positions) * 30 * 40);
  std::size_t i = 0, wrong = 0;
  for (int p = 0; p < positions; ++p)
    for (int il = 0; il < 30; ++il)
      for (int xl = 0; xl < 40; ++xl, ++i) {
        const int k = p * step;
        std::optional<float> want;
        if (!(il == 17 && xl == 23) && k < grid_length(il, xl, fixed, length)) want = static_cast<float>(grid_sample(il, xl, k));
        if (values.get(i) != want && ++wrong <= 5) ADD_FAILURE() << "il " << il << " xl " << xl << " sample " << k;
      }
  EXPECT_EQ(wrong, 0u);
}

// Grids read from traces in any order, of any length and in every sample format and byte
// order hold each trace's samples at their positions, and nothing where a trace has none.
TEST(SegyGridValues, EveryFormatOrderAndLength) {
  kyr_testing::TempDir dir("segy-grid-values");
  struct Case {
    int format;
    bool le;
    bool fixed;
    int step;
  };
  for (const Case c : {Case{1, false, true, 1}, Case{5, true, false, 1}, Case{3, false, false, 3}, Case{8, true, true, 2},
                       Case{5, false, true, 7}, Case{2, true, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << (c.le ? " LE" : " BE") << (c.fixed ? " fixed" : "")
                                      << " step " << c.step);
    kyr_testing::write_file(dir / "grid.sgy", make_grid_file(c.format, c.le, c.fixed));
    auto s = temporal();
    s.general_segy_settings.step_by = static_cast<std::size_t>(c.step);
    auto g = kyr_parsers::parse_file_in_memory(SEGYParser(s), kyr_parsers::InputDirectory{dir.path()}, "grid.sgy");
    ASSERT_TRUE(g) << g.error().full();
    expect_grid_values(*g->get_if<kyr_geometry::RegularGrid>(), c.fixed, c.step);
  }
  // Traces said to be longer than they are: the failure names the first sample past the file.
  kyr_testing::write_file(dir / "grid.sgy", make_grid_file(5, false, true));
  auto s = temporal();
  ASSERT_TRUE(s.general_segy_settings.set_override_dim_z(1010));
  auto r = kyr_parsers::parse_file_in_memory(SEGYParser(s), kyr_parsers::InputDirectory{dir.path()}, "grid.sgy");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("Idx (1000) trace point is out of bounds"), std::string::npos) << r.error().display();
}

// A trace length set in the settings reads the first samples of each trace, or names the first
// sample past the file, alike for traces whose samples the scan keeps (1-byte samples: short
// traces) and for traces read from the file (4-byte samples).
TEST(SegyGridValues, SetTraceLengthShorterOrLonger) {
  kyr_testing::TempDir dir("segy-grid-length");
  struct Case {
    int format;
    int length;
  };
  for (const Case c : {Case{8, 500}, Case{5, 500}, Case{8, 1010}, Case{5, 1010}}) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " length " << c.length);
    kyr_testing::write_file(dir / "grid.sgy", make_grid_file(c.format, false, true));
    auto s = temporal();
    ASSERT_TRUE(s.general_segy_settings.set_override_dim_z(c.length));
    auto g = kyr_parsers::parse_file_in_memory(SEGYParser(s), kyr_parsers::InputDirectory{dir.path()}, "grid.sgy");
    if (c.length > 1000) {
      ASSERT_FALSE(g);
      EXPECT_NE(g.error().display().find("Idx (1000) trace point is out of bounds"), std::string::npos)
          << g.error().display();
      continue;
    }
    ASSERT_TRUE(g) << g.error().full();
    const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
    ASSERT_EQ(grid.bounds, (kyr_geometry::GridBound{{0, 0, 0}, {40, 30, c.length}}));
    const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
    std::size_t i = 0, wrong = 0;
    for (int k = 0; k < c.length; ++k)
      for (int il = 0; il < 30; ++il)
        for (int xl = 0; xl < 40; ++xl, ++i) {
          std::optional<float> want;
          if (!(il == 17 && xl == 23)) want = static_cast<float>(grid_sample(il, xl, k));
          if (values.get(i) != want && ++wrong <= 5) ADD_FAILURE() << "il " << il << " xl " << xl << " sample " << k;
        }
    EXPECT_EQ(wrong, 0u);
  }
}

// A grid of more values than a band holds goes to the sink in several bands, each position
// of every band holding its own samples: for traces whose samples the scan kept (short traces
// of 1-byte samples) and for traces read from the file (long ones), of fixed and of varying
// length, every sample or every few. The band floor is lowered from 2^25 values so that files
// of a few megabytes take two to four bands.
TEST(SegyGridValues, BandsPastTheFirst) {
  kyr_testing::TempDir dir("segy-grid-bands");
  const std::uint64_t floor = detail::exchange_min_band_values(std::uint64_t{1} << 19);
  struct Restore {
    std::uint64_t floor;
    ~Restore() { detail::exchange_min_band_values(floor); }
  } restore{floor};
  struct Case {
    int format;
    bool fixed;
    int length;
    int step;
    std::size_t bands;
  };
  for (const Case c : {Case{8, true, 1000, 1, 3}, Case{8, false, 1000, 2, 2}, Case{3, true, 2200, 1, 2},
                       Case{3, false, 2200, 1, 2}, Case{8, false, 4000, 3, 2}}) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << (c.fixed ? " fixed " : " varying ") << c.length
                                      << " samples, step " << c.step);
    kyr_testing::write_file(dir / "grid.sgy", make_grid_file(c.format, false, c.fixed, c.length));
    auto s = temporal();
    s.general_segy_settings.step_by = static_cast<std::size_t>(c.step);
    kyr_parsers::testing::RecordingSink sink;
    auto r = SEGYParser(s).parse_file(kyr_parsers::InputDirectory{dir.path()}, "grid.sgy", sink);
    ASSERT_TRUE(r) << r.error().full();
    std::size_t bands = 0;
    for (const auto& call : sink.calls())
      bands += std::holds_alternative<kyr_parsers::testing::RecordingSink::PushValues>(call);
    EXPECT_EQ(bands, c.bands);
    auto g = sink.replay();
    ASSERT_TRUE(g) << g.error().full();
    expect_grid_values(*g->get_if<kyr_geometry::RegularGrid>(), c.fixed, c.step, c.length);
  }
}

// Of traces that fail alike, each naming its own sample, the failure of the first grid entry
// is reported, on one thread and on many, wherever the entry's trace lies in the file: the
// traces are said to be longer than any of them is and each ends at its own length (the first
// entry, inline 0 crossline 0, at sample 900; the first trace of the file at 995, the last at
// 947, the last entry at 972).
TEST(SegyGridValues, OfTracesFailingAlikeTheFirstEntrysFailureIsReported) {
  kyr_testing::TempDir dir("segy-grid-failures");
  kyr_testing::write_file(dir / "grid.sgy", make_grid_file(5, false, false, 1000, 600));
  auto s = temporal();
  ASSERT_TRUE(s.general_segy_settings.set_override_dim_z(1010));
  for (const int threads : {1, tbb::task_arena::automatic}) {
    SCOPED_TRACE(threads);
    tbb::task_arena arena(threads);
    for (int run = 0; run < 3; ++run) {
      auto r = arena.execute([&] {
        return kyr_parsers::parse_file_in_memory(SEGYParser(s), kyr_parsers::InputDirectory{dir.path()}, "grid.sgy");
      });
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().display().ends_with("Idx (900) trace point is out of bounds. (grid.sgy, trace at inline 0, "
                                                "crossline 0)"))
          << r.error().display();
    }
  }
}

// The line and point readers hand the traces' sample lists to the sink in batches of 8 MiB: 1199
// traces of 2000 samples (9.6 MB) take two, and every trace's list comes whole, in file order.
TEST(SegyLineValues, SampleListsPastTheFirstBatch) {
  kyr_testing::TempDir dir("segy-line-batches");
  kyr_testing::write_file(dir / "line.sgy", make_grid_file(5, false, true, 2000));
  std::vector<std::pair<int, int>> order; // (inline, crossline) of each trace of the file
  for (int n = 0; n < 30 * 40; ++n)
    if (const int t = (n * 7) % (30 * 40); t != 17 * 40 + 23) order.emplace_back(t / 40, t % 40);
  const std::unique_ptr<const kyr_parsers::FileParser> parsers[] = {std::make_unique<SEGYLineParser>(),
                                                                    std::make_unique<SEGYPointParser>()};
  for (const auto& parser : parsers) {
    kyr_parsers::testing::RecordingSink sink;
    auto r = parser->parse_file(kyr_parsers::InputDirectory{dir.path()}, "line.sgy", sink);
    ASSERT_TRUE(r) << r.error().full();
    std::size_t batches = 0, trace = 0, wrong = 0;
    for (const auto& call : sink.calls()) {
      const auto* pushed = std::get_if<kyr_parsers::testing::RecordingSink::PushValues>(&call);
      if (pushed == nullptr) continue;
      ++batches;
      const auto& lists = pushed->values.as<kyr_geometry::PropertyValueType::VecFloat32>();
      for (std::size_t i = 0; i < lists.len(); ++i, ++trace) {
        if (trace >= order.size()) continue;
        const auto [il, xl] = order[trace];
        std::vector<float> want(2000);
        for (int k = 0; k < 2000; ++k) want[static_cast<std::size_t>(k)] = static_cast<float>(grid_sample(il, xl, k));
        const auto got = lists.get(i);
        if ((!got || *got != want) && ++wrong <= 5) ADD_FAILURE() << "trace " << trace;
      }
    }
    EXPECT_EQ(batches, 2u);
    EXPECT_EQ(trace, order.size());
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(SegyReaders, LineAndPointsFromSegyio) {
  ExtendedSegySettings s; // Any: time flag set, positions by the spatial rule
  auto line = read(SEGYLineParser(s), "line2d.sgy");
  ASSERT_TRUE(line) << line.error().display();
  ASSERT_EQ(line->tag(), kyr_geometry::GeometryTag::Collection);
  const auto& whole = *line->get_if<kyr_geometry::SubdividedGeometry>();
  EXPECT_TRUE(whole.common.temporal_z_axis);
  ASSERT_EQ(whole.parts.size(), 1u);
  ASSERT_EQ(whole.parts[0].tag(), kyr_geometry::GeometryTag::Segy2D);
  const auto& mesh = *whole.parts[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_EQ(mesh.points.size(), 5u);
  EXPECT_EQ(mesh.primitives.size(), 4u);
  EXPECT_NEAR(mesh.points[2].x, 1236.56, 1e-9);
  EXPECT_NEAR(mesh.points[2].z, 10.0, 1e-12) << "elevation 100 with scalar -10";
  const auto& lists = mesh.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::VecFloat32>();
  ASSERT_EQ(lists.len(), 5u);
  EXPECT_EQ(*lists.get(3), (std::vector<float>{300, 301, 302, 303, 304, 305, 306}));
  const auto attr = [&](kyr_geometry::SegyAttributeKey k) {
    return kyr_geometry::geometry_attribute_get(whole.common.attributes, kyr_geometry::ObjectAttributeKey::segy(k));
  };
  using Tag = kyr_geometry::SegyAttributeKey::Tag;
  EXPECT_EQ(attr(kyr_geometry::SegyAttributeKey::of(Tag::SampleInterval)), kyr_geometry::ObjectAttributeValue::float64(2.0));
  EXPECT_EQ(attr(kyr_geometry::SegyAttributeKey::of(Tag::MaxTraceLength)), kyr_geometry::ObjectAttributeValue::integer(7));
  const auto ext = attr(kyr_geometry::SegyAttributeKey::extra_text_header(0));
  ASSERT_TRUE(std::holds_alternative<std::string>(ext.value));
  EXPECT_TRUE(std::get<std::string>(ext.value).starts_with("C 1 EXTENDED HEADER"));

  auto pts = read(SEGYPointParser(s), "line2d.sgy");
  ASSERT_TRUE(pts);
  const auto& ps = *pts->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::PointSet>();
  EXPECT_EQ(ps.points, mesh.points);
  for (const kyr_parsers::FileParser* p : std::initializer_list<const kyr_parsers::FileParser*>{
           new SEGYLineParser(s), new SEGYPointParser(s)}) {
    std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
    sinks.push_back(kyr_parsers::testing::recording_sink("create stream"));
    kyr_parsers::testing::expect_same_geometry_in_all_sinks(*p, source(), "line2d.sgy", std::move(sinks));
    delete p;
  }
}

TEST_F(SegyReaders, NavigationLineAndOffset) {
  ExtendedSegySettings s;
  s.z_axis_type = SegyZAxisType::Spatial;
  s.navigation_line = NavigationLine{std::vector<Point>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}};
  auto g = read(SEGYLineParser(s), "line2d.sgy");
  ASSERT_TRUE(g) << g.error().display();
  const auto& pts = g->get_if<kyr_geometry::SubdividedGeometry>()->parts[0].get_if<kyr_geometry::LineMesh>()->points;
  const std::vector<Point> want = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 5, 0}, {10, 10, 0}};
  ASSERT_EQ(pts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(pts[i].x, want[i].x, 1e-9);
    EXPECT_NEAR(pts[i].y, want[i].y, 1e-9);
  }
  s.navigation_line.reset();
  s.general_segy_settings.origin = pemo_segy_in::Triple{1, 2, 3};
  auto moved = read(SEGYPointParser(s), "line2d.sgy");
  ASSERT_TRUE(moved);
  const auto& first = moved->get_if<kyr_geometry::SubdividedGeometry>()->parts[0].get_if<kyr_geometry::PointSet>()->points[0];
  EXPECT_NEAR(first.x, 1, 1e-9);
  EXPECT_NEAR(first.y, 2, 1e-9);
  EXPECT_NEAR(first.z, 3, 1e-9);
}

TEST_F(SegyReaders, Failures) {
  ExtendedSegySettings with_origin;
  with_origin.general_segy_settings.origin = pemo_segy_in::Triple{0, 0, 0};
  ExtendedSegySettings spatial_with_time;
  spatial_with_time.z_axis_type = SegyZAxisType::Spatial;
  spatial_with_time.custom_depth_unit.temporal_divisor = 1000.0;
  struct Case {
    std::shared_ptr<kyr_parsers::FileParser> parser;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SEGYParser>(), "empty.sgy",
       "No inline or crossline range detected in SEG-Y file. (empty.sgy)"},
      {std::make_shared<SEGYParser>(), "single.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and "
       "Minimum inline and xline are the same value. (single.sgy: inline 1 and crossline 1 at trace header bytes 189 "
       "and 193 in its one trace)."},
      {std::make_shared<SEGYLineParser>(with_origin), "empty.sgy",
       "File (type: SEGY 2D) cannot be parsed into a valid geometry: 2D SEGY with offset cannot be parsed if there "
       "are no traces. (empty.sgy)"},
      {std::make_shared<SEGYPointParser>(), "int24.sgy",
       "File (type: SEGY (as points)) cannot be parsed into a valid geometry: Trace no.1 contains invalid data:Bit "
       "conversion failed: Parsing of 24-bit integers is not implemented.. (int24.sgy, byte 3840)"},
      {std::make_shared<SEGYPointParser>(spatial_with_time), "single.sgy",
       "Z-axis type is incompatible with geometry, parsing options or feature class: Cannot apply Temporal(1000.0) "
       "to a spatial z-axis. (single.sgy)"},
      {std::make_shared<SEGYParser>(), "../outside.sgy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = read(*c.parser, c.file);
    ASSERT_FALSE(r);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
  kyr_parsers::ParserFileCache cache{{"a.sgy", {}}};
  for (const kyr_parsers::FileParser* p : std::initializer_list<const kyr_parsers::FileParser*>{
           new SEGYParser(), new SEGYLineParser(), new SEGYPointParser()}) {
    auto r = kyr_parsers::parse_file_in_memory(*p, cache, "a.sgy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not implemented");
    delete p;
  }
}

TEST_F(SegyReaders, CubesWhoseTracesCarryNoCoordinates) {
  // Without steps in the settings the text says why and what can be done.
  for (const char* f : {"nocoords3d.sgy", "nocoords1xN.sgy", "nocoordsMx1.sgy"}) {
    SCOPED_TRACE(f);
    auto r = read(SEGYParser(temporal()), f);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(std::string("The traces carry no coordinates (") + f +
                                       ": x and y at trace header bytes 181 and 185 are 0"),
              std::string::npos)
        << r.error().display();
    EXPECT_NE(r.error().display().find("or read the file as lines or as points"), std::string::npos);
  }
  // With the settings' steps and origin the cube is placed on them, each trace's samples at its
  // (inline, crossline) as segyio wrote them.
  struct Case {
    const char* file;
    int il0, il1, xl0, xl1, ns;
    bool with_v;
  };
  for (const Case c : {Case{"nocoords3d.sgy", 1, 5, 20, 24, 50, true}, Case{"nocoords1xN.sgy", 0, 0, 0, 5, 10, true},
                       Case{"nocoordsMx1.sgy", 0, 5, 0, 0, 10, false}}) {
    SCOPED_TRACE(c.file);
    auto s = temporal();
    s.general_segy_settings.origin = pemo_segy_in::Triple{1000, 2000, 0};
    s.general_segy_settings.override_u = pemo_segy_in::Triple{12.5, 0, 0};
    if (c.with_v) s.general_segy_settings.override_v = pemo_segy_in::Triple{0, 25, 0};
    auto g = read(SEGYParser(s), c.file);
    ASSERT_TRUE(g) << g.error().display();
    const auto& grid = *g->get_if<kyr_geometry::RegularGrid>();
    EXPECT_EQ(grid.bounds, (kyr_geometry::GridBound{{c.xl0, c.il0, 0}, {c.xl1 + 1, c.il1 + 1, c.ns}}));
    EXPECT_NEAR(grid.orientation.u_direction.u, 12.5, 1e-9);
    // Without a step per inline, it is the crossline step turned by a right angle.
    EXPECT_NEAR(grid.orientation.v_direction.v, c.with_v ? 25.0 : -12.5, 1e-9);
    // The first inline and crossline lie at the settings' origin.
    const auto corner = kyr_geometry::grid_local_to_world(grid.common.origin, grid.orientation,
                                                         {static_cast<double>(c.xl0), static_cast<double>(c.il0), 0});
    EXPECT_NEAR(corner.x, 1000.0, 1e-6);
    EXPECT_NEAR(corner.y, 2000.0, 1e-6);
    const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
    const int n_il = c.il1 - c.il0 + 1, n_xl = c.xl1 - c.xl0 + 1;
    ASSERT_EQ(values.len(), static_cast<std::size_t>(c.ns * n_il * n_xl));
    std::size_t i = 0;
    for (int k = 0; k < c.ns; ++k)
      for (int il = c.il0; il <= c.il1; ++il)
        for (int xl = c.xl0; xl <= c.xl1; ++xl, ++i) EXPECT_EQ(values.get(i), value(il, xl, k)) << il << " " << xl << " " << k;
  }
}

// A refused file is named with the place where the reading stopped: the trace at which the scan
// of the traces stopped (a last trace cut short, a first header or a second bad header of
// fixed-length traces), the byte at which a file ends within its headers. A text that names
// the file itself is not named twice.
TEST(SegyReaderRefusals, NameTheFileAndThePlace) {
  using kyr_parsers::testing::TraceSpec;
  kyr_testing::TempDir dir("segy-refusals");
  const std::vector<TraceSpec> three = {{1, 1, 0, 0}, {1, 2, 100, 0}, {2, 1, 0, 100}};
  kyr_testing::write_file(dir / "short.sgy", std::string(3600, 'C'));
  // Variable-length traces whose last one the file's end cuts.
  std::string cut = kyr_parsers::testing::make_segy_file(three);
  cut[3200 + 303] = 0;
  cut.resize(cut.size() - 2);
  kyr_testing::write_file(dir / "cut.sgy", cut);
  // x = 2^32 - 1, which a signed 32-bit coordinate cannot hold, in the first trace; in the
  // second and third.
  kyr_testing::write_file(dir / "first.sgy", kyr_parsers::testing::make_segy_file({{1, 1, -1, 0}, three[1], three[2]}));
  kyr_testing::write_file(dir / "later.sgy", kyr_parsers::testing::make_segy_file({three[0], {1, 2, -1, 0}, {2, 1, -1, 0}}));
  kyr_testing::write_file(dir / "single.sgy", kyr_parsers::testing::make_segy_file({three[0]}));
  ExtendedSegySettings unsigned_x;
  unsigned_x.general_segy_settings.override_coordinate_format = pemo_segy_in::SampleFormatCode::UInt32;
  const std::string bad_x = "Could not convert 4294967300 to UInt32.";
  struct Case {
    std::shared_ptr<kyr_parsers::FileParser> parser;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SEGYParser>(), "short.sgy", "File is too short to be SEG-Y (short.sgy, byte 3600)"},
      {std::make_shared<SEGYPointParser>(), "short.sgy", "File is too short to be SEG-Y (short.sgy, byte 3600)"},
      {std::make_shared<SEGYParser>(), "cut.sgy", "Last trace incomplete: File may be corrupt. (cut.sgy, trace 3)"},
      {std::make_shared<SEGYLineParser>(), "cut.sgy", "Last trace incomplete: File may be corrupt. (cut.sgy, trace 3)"},
      {std::make_shared<SEGYParser>(unsigned_x), "first.sgy", bad_x + " (first.sgy, trace 1)"},
      {std::make_shared<SEGYPointParser>(unsigned_x), "later.sgy", bad_x + " (later.sgy, trace 3)"},
      {std::make_shared<SEGYLineParser>(), "single.sgy",
       "File (type: SEGY 2D) cannot be parsed into a valid geometry: A SEG-Y line needs at least two traces, the "
       "file holds 1; read it as points instead. (single.sgy)"},
      {std::make_shared<SEGYParser>(), "single.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and "
       "Minimum inline and xline are the same value. (single.sgy: inline 1 and crossline 1 at trace header bytes 189 "
       "and 193 in its one trace)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.message.substr(0, 30));
    auto r = kyr_parsers::parse_file_in_memory(*c.parser, kyr_parsers::InputDirectory{dir.path()}, c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    ASSERT_TRUE(r.error().input_location());
    EXPECT_EQ(r.error().input_location()->file, c.file);
  }
  // The header summary names the place alike.
  auto summary = parse_header(dir.path(), "cut.sgy", {});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().display(), "Last trace incomplete: File may be corrupt. (cut.sgy, trace 3)");
}

TEST(SegyReaderLimits, StepZeroAndSparseGrids) {
  using kyr_parsers::testing::TraceSpec;
  kyr_testing::TempDir dir("segy-limits");
  std::vector<TraceSpec> grid;
  for (int il = 0; il < 3; ++il)
    for (int xl = 0; xl < 3; ++xl) grid.push_back({il, xl, 1000 * xl, 1000 * il});
  kyr_testing::write_file(dir / "grid.sgy", kyr_parsers::testing::make_segy_file(grid));
  // One far-away trace makes the inline x crossline table huge for ten traces.
  auto sparse = grid;
  sparse.push_back({3'000'000, 3'000'000, 2'000'000'000, 2'000'000'000});
  kyr_testing::write_file(dir / "sparse.sgy", kyr_parsers::testing::make_segy_file(sparse));
  ExtendedSegySettings step0;
  step0.general_segy_settings.step_by = 0; // set directly, past the setter
  struct Case {
    std::shared_ptr<kyr_parsers::FileParser> parser;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SEGYParser>(step0), "grid.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: The sample step must be at least 1.. (grid.sgy)"},
      {std::make_shared<SEGYLineParser>(step0), "grid.sgy",
       "File (type: SEGY 2D) cannot be parsed into a valid geometry: The sample step must be at least 1.. (grid.sgy)"},
      {std::make_shared<SEGYPointParser>(step0), "grid.sgy",
       "File (type: SEGY (as points)) cannot be parsed into a valid geometry: The sample step must be at least 1.. "
       "(grid.sgy)"},
      {std::make_shared<SEGYParser>(), "sparse.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: The inline and crossline ranges span 3000001 x "
       "3000001 positions for 10 traces (sparse.sgy: inlines 0 to 3000000 and crosslines 0 to 3000000 at trace header "
       "bytes 189 and 193); the grid is too sparse to read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.message.substr(0, 30));
    kyr_parsers::testing::RecordingSink sink;
    auto r = c.parser->parse_file(kyr_parsers::InputDirectory{dir.path()}, c.file, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty()) << "nothing reaches the sink";
  }
  // The same grid without the far trace reads.
  auto ok = kyr_parsers::parse_file_in_memory(SEGYParser(), kyr_parsers::InputDirectory{dir.path()}, "grid.sgy");
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->common().properties.front().len(), 9u * 4);
}

TEST(SegyGeometricHelpers, Table) {
  const std::vector<Point> line = {{0, 0, 0}, {3, 4, 0}, {3, 4, 12}};
  EXPECT_EQ(kyr_geometry::polyline_length(line), 17.0);
  EXPECT_EQ(kyr_geometry::polyline_length(std::span(line).first(1)), 0.0);
  const auto [size, centre] = kyr_geometry::axis_box_extent({10, 20, 30}, {0, 2, 0}, {0, 4, 0}, {0, 0, 6});
  EXPECT_EQ(size, (Point{2, 4, 6}));
  EXPECT_EQ(centre, (Point{11, 22, 33}));
  const kyr_geometry::Vec3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
  const auto box = kyr_geometry::grid_bounds_world_box({{2, 0, 0}, {5, 1, 0}}, {}, ex, ey, ez);
  EXPECT_EQ(box.origin, (Point{2, 0, 0}));
  EXPECT_EQ(box.a, (kyr_geometry::Vec3{3, 0, 0}));
  const auto swapped = kyr_geometry::grid_bounds_world_box({{5, 1, 0}, {2, 0, 0}}, {}, ex, ey, ez);
  EXPECT_EQ(swapped.origin, (Point{5, 1, 0}));
  EXPECT_EQ(swapped.a, box.a);
  EXPECT_TRUE(kyr_geometry::approx_le(1.0, 1.0));
  EXPECT_TRUE(kyr_geometry::approx_le(1.0 + 1e-12, 1.0));
  EXPECT_FALSE(kyr_geometry::approx_le(1.0 + 1e-11, 1.0));
}

} // namespace
