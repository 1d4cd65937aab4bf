// The SEG-Y readers on files as public programs write them (segyio: revision 0, no sample counts
// in the trace headers, UTM coordinates, little-endian without a marker, a line of one trace),
// on hostile files (sparse grids, sample counts beyond the file, bad dimension overrides), and
// the point and trace sources and debug events of the readers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/segy/header_summary.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/segy/segy_writer.hpp"
#include "support/segy_fixtures.hpp"

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of value_round_trips.py"
#endif

using namespace kyr_parsers::segy;
using kyr_geometry::BufferedGeometry;
namespace tr = kyr_helper::tracing;

namespace {

kyr_parsers::FileSource fixtures() { return kyr_parsers::InputDirectory{kyr_parsers::testing::segyio_fixture_dir()}; }

kyr_helper::Result<BufferedGeometry> read(const kyr_parsers::FileParser& p, std::string_view name) {
  return kyr_parsers::parse_file_in_memory(p, fixtures(), name);
}

const kyr_geometry::LineMesh& line_of(const BufferedGeometry& g) {
  return *g.get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::LineMesh>();
}

class SegyForeignFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_FALSE(kyr_parsers::testing::segyio_fixture_dir().empty()) << "segyio fixtures"; }
};

// segyio writes revision 0 with the flag 0 and, here, no sample count in the trace headers: the
// traces are fixed-length with the binary header's count, as a line, as points and as a grid.
TEST_F(SegyForeignFiles, RevisionZeroWithoutTraceSampleCounts) {
  auto line = read(SEGYLineParser(), "rev0_counts.sgy");
  ASSERT_TRUE(line) << line.error().display();
  const auto& mesh = line_of(*line);
  ASSERT_EQ(mesh.points.size(), 24u);
  EXPECT_EQ(mesh.primitives.size(), 23u);
  EXPECT_EQ(mesh.points[23].x, 1050.0);
  EXPECT_EQ(mesh.points[23].y, 300.0);
  const auto& lists = mesh.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::VecFloat32>();
  ASSERT_EQ(lists.len(), 24u);
  std::vector<float> want;
  for (int k = 0; k < 9; ++k) want.push_back(17 + k / 16.0f);
  EXPECT_EQ(*lists.get(17), want);

  auto points = read(SEGYPointParser(), "rev0_counts.sgy");
  ASSERT_TRUE(points) << points.error().display();
  EXPECT_EQ(points->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::PointSet>()->points.size(),
            24u);

  auto grid = read(SEGYParser(), "rev0_counts.sgy");
  ASSERT_TRUE(grid) << grid.error().full();
  const auto& g = *grid->get_if<kyr_geometry::RegularGrid>();
  EXPECT_EQ(g.bounds, (kyr_geometry::GridBound{{1, 1, 0}, {7, 5, 9}}));
  const auto& values = g.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
  ASSERT_EQ(values.len(), 24u * 9);
  // Sample 3 of inline 2, crossline 4: trace 9.
  EXPECT_EQ(values.get(3 * 24 + 6 + 3), 9 + 3 / 16.0f);
}

// Coordinates are integers with a scalar: they come back exactly, not through a 32-bit float.
TEST_F(SegyForeignFiles, UtmCoordinatesAreExact) {
  auto points = read(SEGYPointParser(), "utm2d.sgy");
  ASSERT_TRUE(points) << points.error().display();
  const auto& ps = points->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::PointSet>()->points;
  ASSERT_EQ(ps.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ps[static_cast<std::size_t>(i)].x, (61234567 + i) / 100.0, 1e-7);
    EXPECT_NEAR(ps[static_cast<std::size_t>(i)].y, (987654321 - i) / 100.0, 1e-6);
  }
}

// segyio writes little-endian files without the byte-order marker: without settings the
// message says that the byte order may be wrong; with it the file reads.
TEST_F(SegyForeignFiles, LittleEndianWithoutMarker) {
  auto r = read(SEGYParser(), "ieee_le3d.sgy");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("The byte order may be wrong: read little-endian, the sample format code is 5 (Float32)"),
            std::string::npos)
      << r.error().display();
  ExtendedSegySettings le;
  le.general_segy_settings.override_to_le = true;
  EXPECT_TRUE(read(SEGYParser(le), "ieee_le3d.sgy"));
}

// A line of one trace has no segment: it fails clearly instead of giving an empty line that no
// line format can hold; as points it reads.
TEST_F(SegyForeignFiles, LineOfOneTrace) {
  auto line = read(SEGYLineParser(), "one2d.sgy");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().display(),
            "File (type: SEGY 2D) cannot be parsed into a valid geometry: A SEG-Y line needs at least two traces, the "
            "file holds 1; read it as points instead. (one2d.sgy)");
  auto points = read(SEGYPointParser(), "one2d.sgy");
  ASSERT_TRUE(points) << points.error().display();
  EXPECT_EQ(points->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::PointSet>()->points.size(),
            1u);
}

// The sample interval as segyio reads it: the binary header's; where that is 0 the first trace
// header's (only the first: a file whose later traces give one is read at the default); where
// that is 0 too segyio's default of 4 ms. The last two come with a warning naming the file and
// where the interval came from; an interval in the settings is taken instead, without one. Where
// binary and trace headers disagree segyio takes its default, and the binary header's is kept
// here: the file declares it for all its traces. Grid, line and points alike, and the SEG-Y
// writer writes the interval read back, as segyio reads the written file.
TEST_F(SegyForeignFiles, SampleIntervalWhereTheBinaryHeaderGivesNone) {
  const auto& dir = kyr_parsers::testing::segyio_fixture_dir();
  const auto segyio_ms = [&](const std::string& file) {
    std::ifstream dt_file(dir / (file + ".dt"));
    double ms = 0;
    EXPECT_TRUE(dt_file >> ms) << file;
    return ms;
  };
  const std::string from_trace =
      ": the binary header gives no sample interval (0 at bytes 3217-3218 and 3273-3280); read at the 2000 "
      "microseconds of the first trace header (its bytes 117-118), as the common SEG-Y tools read it. Give the sample "
      "interval in the reading settings if it is another.";
  const std::string from_default =
      ": the file gives no sample interval (0 at bytes 3217-3218 and 3273-3280 of its binary header and at bytes "
      "117-118 of its first trace header); read at 4000 microseconds (4 ms), the default of the common SEG-Y tools. "
      "Give the sample interval in the reading settings if it is another.";
  struct Case {
    std::string file;
    std::optional<double> override_us;
    double interval_ms;
    bool as_segyio; // without an override
    std::string warning; // after the file's name
  };
  const std::vector<Case> cases = {
      {"nointerval3d.sgy", std::nullopt, 4.0, true, from_default},
      {"nointerval3d.sgy", 2000.0, 2.0, true, ""},
      {"traceinterval3d.sgy", std::nullopt, 2.0, true, from_trace},
      {"traceinterval3d.sgy", 3000.0, 3.0, true, ""},
      {"latetraceinterval3d.sgy", std::nullopt, 4.0, true, from_default},
      {"twointervals3d.sgy", std::nullopt, 1.0, false, ""},
  };
  kyr_testing::TempDir out("segy-interval-written");
  std::string check = "import segyio\n";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.file + " " + std::to_string(c.interval_ms));
    if (!c.override_us) {
      if (c.as_segyio) EXPECT_EQ(segyio_ms(c.file), c.interval_ms);
      else EXPECT_EQ(segyio_ms(c.file), 4.0) << "segyio takes its default where the headers disagree";
    }
    ExtendedSegySettings s;
    s.general_segy_settings.override_sample_interval = c.override_us;
    const auto interval_of = [](const kyr_geometry::GeometryCommon& common) {
      return kyr_geometry::geometry_attribute_get(
          common.attributes, kyr_geometry::ObjectAttributeKey::segy(
                                 kyr_geometry::SegyAttributeKey::of(kyr_geometry::SegyAttributeKey::Tag::SampleInterval)));
    };
    const auto read_told = [&](const kyr_parsers::FileParser& p, std::string& told) {
      auto capture = std::make_shared<tr::CaptureSink>();
      tr::set_filter(tr::Filter::parse("warn"));
      tr::add_sink(capture);
      auto g = read(p, c.file);
      tr::remove_sink(capture);
      tr::set_filter(tr::Filter::off());
      for (const auto& e : capture->events()) told += e.message;
      return g;
    };
    const std::string warning = c.warning.empty() ? "" : c.file + c.warning;
    // Writes `g` and has segyio read the written file at the interval read.
    const auto write_back = [&](BufferedGeometry g, const char* kind) {
      kyr_writers::FileWriter target(out / (std::to_string(n) + kind));
      kyr_geometry::InMemorySource source(std::move(g));
      auto w = kyr_writers::segy::SEGYWriter("EPSG:25832", false).write_file(target, source);
      ASSERT_TRUE(w) << w.error().full();
      ASSERT_TRUE(target.finish());
      ASSERT_EQ(target.written_files().size(), 1u);
      check += "with segyio.open(" + ::testing::PrintToString(target.written_files()[0].string()) +
               ", ignore_geometry=True) as f:\n    assert f.samples[1] - f.samples[0] == " +
               std::to_string(c.interval_ms) + ", (f.name, f.samples[1] - f.samples[0])\n";
    };
    std::string told;
    auto grid = read_told(SEGYParser(s), told);
    ASSERT_TRUE(grid) << grid.error().full();
    const auto& g = *grid->get_if<kyr_geometry::RegularGrid>();
    EXPECT_EQ(interval_of(g.common), kyr_geometry::ObjectAttributeValue::float64(c.interval_ms));
    EXPECT_EQ(g.orientation.w_direction.w, -c.interval_ms);
    EXPECT_EQ(told, warning);
    write_back(std::move(*grid), "grid");
    for (const bool line : {true, false}) {
      told.clear();
      auto r = line ? read_told(SEGYLineParser(s), told) : read_told(SEGYPointParser(s), told);
      ASSERT_TRUE(r) << r.error().full();
      EXPECT_EQ(interval_of(r->get_if<kyr_geometry::SubdividedGeometry>()->common),
                kyr_geometry::ObjectAttributeValue::float64(c.interval_ms));
      EXPECT_EQ(told, warning);
      if (line) write_back(std::move(*r), "line");
    }
  }
  kyr_testing::write_file(out / "check.py", check);
  EXPECT_EQ(std::system(("/usr/bin/python3 " + (out / "check.py").string()).c_str()), 0) << check;
}

/// Writes the coordinate patterns' files into `dir` with segyio: per pattern NAME.sgy, and NAME.txt
/// with each trace as segyio reads it back (inline, crossline, whether it has a position, x, y,
/// the samples). Grids of 3 x 4 and 2 x 2 positions, x = 1000 + 25 xl + 5 il, y = 2000 + 30 il.
bool make_placement_patterns(const std::filesystem::path& dir) {
  static constexpr const char* kScript = R"PY(
import sys, numpy as np, segyio
out = sys.argv[1]
NONE = -2147483648
def real(il, xl): return (100000 + 2500 * xl + 500 * il, 200000 + 3000 * il)
patterns = {
    "all": lambda il, xl: real(il, xl),
    "none": lambda il, xl: (0, 0),
    "one": lambda il, xl: real(il, xl) if (il, xl) == (11, 21) else (0, 0),
    "one_min": lambda il, xl: real(il, xl) if (il, xl) == (11, 21) else (NONE, NONE),
    "two": lambda il, xl: real(il, xl) if (il, xl) in ((10, 20), (12, 23)) else (NONE, NONE),
    "two_zero": lambda il, xl: real(il, xl) if (il, xl) in ((10, 20), (12, 23)) else (0, 0),
    "collinear_inline": lambda il, xl: real(il, xl) if il == 10 else (0, 0),
    "collinear_crossline": lambda il, xl: real(il, xl) if xl == 22 else (NONE, NONE),
    "collinear_diagonal": lambda il, xl: real(il, xl) if xl - il == 10 else (0, 0),
    "all_equal": lambda il, xl: (500000, 600000),
    "zero_inner": lambda il, xl: (0, 0) if (il, xl) == (11, 22) else real(il, xl),
    "zero_corner": lambda il, xl: (0, 0) if (il, xl) == (10, 20) else real(il, xl),
    "zero_inline": lambda il, xl: (0, 0) if il == 11 else real(il, xl),
    "zero_most": lambda il, xl: real(il, xl) if (il, xl) in ((10, 21), (11, 23), (12, 20)) else (0, 0),
    "min_x_corner": lambda il, xl: (NONE, real(il, xl)[1]) if (il, xl) == (10, 20) else real(il, xl),
    "min_y_corner": lambda il, xl: (real(il, xl)[0], NONE) if (il, xl) == (10, 20) else real(il, xl),
    "min_both_corner": lambda il, xl: (NONE, NONE) if (il, xl) == (10, 20) else real(il, xl),
    "min_x_inline": lambda il, xl: (NONE, real(il, xl)[1]) if il == 12 else real(il, xl),
    "min_y_far": lambda il, xl: (real(il, xl)[0], NONE) if (il, xl) in ((10, 23), (12, 20), (12, 23)) else real(il, xl),
    "narrow_zero_corner": lambda il, xl: (0, 0) if (il, xl) == (10, 20) else real(il, xl),
    "narrow_min_corner": lambda il, xl: (NONE, real(il, xl)[1]) if (il, xl) == (10, 20) else real(il, xl),
}
for name, xy in patterns.items():
    ilines, xlines = ((10, 11), (20, 21)) if name.startswith("narrow") else ((10, 11, 12), (20, 21, 22, 23))
    pairs = [(il, xl) for il in ilines for xl in xlines]
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(3))
    spec.tracecount = len(pairs)
    with segyio.create(f"{out}/{name}.sgy", spec) as f:
        f.bin.update({segyio.BinField.Interval: 4000, segyio.BinField.Samples: 3})
        for i, (il, xl) in enumerate(pairs):
            x, y = xy(il, xl)
            f.header[i] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                           segyio.TraceField.CDP_X: x, segyio.TraceField.CDP_Y: y,
                           segyio.TraceField.SourceGroupScalar: -100, segyio.TraceField.TRACE_SAMPLE_COUNT: 3}
            f.trace[i] = np.array([il * 1000.0 + xl * 10.0 + k for k in range(3)], dtype=np.float32)
    # The traces as segyio reads them back: inline, crossline, the position (or none) and the samples.
    with segyio.open(f"{out}/{name}.sgy", ignore_geometry=True) as f, open(f"{out}/{name}.txt", "w") as t:
        for i in range(f.tracecount):
            h = f.header[i]
            x, y, sc = h[segyio.TraceField.CDP_X], h[segyio.TraceField.CDP_Y], h[segyio.TraceField.SourceGroupScalar]
            scale = 1.0 if sc == 0 else (sc if sc > 0 else 1.0 / -sc)
            placed = x != NONE and y != NONE and (x, y) != (0, 0)
            t.write(f"{h[segyio.TraceField.INLINE_3D]} {h[segyio.TraceField.CROSSLINE_3D]} {int(placed)} "
                    f"{x * scale!r} {y * scale!r} " + " ".join(repr(float(v)) for v in f.trace[i]) + "\n")
)PY";
  kyr_testing::write_file(dir / "make.py", kScript);
  return std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + dir.string()).c_str()) == 0;
}

// SEG-Y coordinate patterns written by segyio: every trace whose CDP X/Y segyio reads as a position
// (neither the 32-bit minimum in X or Y nor 0/0) lies where our grid puts its inline and
// crossline and holds its samples there, also in the file our SEG-Y writer makes of the grid; or
// ours refuses, naming the reason. Grids of 3 x 4 and 2 x 2 positions, x = 1000 + 25 xl + 5 il,
// y = 2000 + 30 il.
TEST(SegyPlacement, CoordinatePatternsAsSegyioReadsThem) {
  kyr_testing::TempDir dir("segy-placement");
  ASSERT_TRUE(make_placement_patterns(dir.path()));
  std::string check = R"PY(
import segyio
files = {}
def expect(name, il, xl, x, y, samples):
    if name not in files:
        with segyio.open(name, ignore_geometry=True) as f:
            files[name] = {}
            for i in range(f.tracecount):
                h = f.header[i]
                sc = h[segyio.TraceField.SourceGroupScalar]
                scale = 1.0 if sc == 0 else (sc if sc > 0 else 1.0 / -sc)
                files[name][(h[segyio.TraceField.INLINE_3D], h[segyio.TraceField.CROSSLINE_3D])] = (
                    h[segyio.TraceField.CDP_X] * scale, h[segyio.TraceField.CDP_Y] * scale, list(f.trace[i]))
    wx, wy, ws = files[name][(il, xl)]
    assert abs(wx - x) <= 0.01 and abs(wy - y) <= 0.01, (name, il, xl, wx, wy, x, y)
    assert ws == samples, (name, il, xl, ws, samples)
)PY";
  const std::string steps = "Give the grid's origin and its steps per crossline (override_u) and per inline "
                            "(override_v) in the reading settings, or read the file as lines or as points.";
  const std::string few = " traces carry a position in their CDP X/Y (trace header bytes 181 and 185; the others "
                          "hold -2147483648 or 0/0): ";
  const std::string not_on_a_line = "; a grid of 3 inline(s) and 4 crossline(s) is placed by three traces with "
                                    "positions that are not on one line of the grid. " + steps;
  struct Case {
    std::string file;
    std::string refusal; // empty: read, each trace with a position where segyio has it
  };
  const std::vector<Case> cases = {
      {"all", ""},
      {"none", "The traces carry no coordinates (none.sgy: x and y at trace header bytes 181 and 185 are 0 in all 12 "
               "traces)"},
      {"one", "1 of the 12" + few + "trace 6 (inline 11, crossline 21, at 1580/2330)" + not_on_a_line},
      {"one_min", "1 of the 12" + few + "trace 6 (inline 11, crossline 21, at 1580/2330)" + not_on_a_line},
      {"two", "2 of the 12" + few + "trace 1 (inline 10, crossline 20, at 1550/2300), trace 12 (inline 12, crossline "
              "23, at 1635/2360)" + not_on_a_line},
      {"two_zero", "2 of the 12" + few + "trace 1 (inline 10, crossline 20, at 1550/2300), trace 12 (inline 12, "
                   "crossline 23, at 1635/2360)" + not_on_a_line},
      {"collinear_inline", "4 of the 12" + few + "trace 1 (inline 10, crossline 20, at 1550/2300)"},
      {"collinear_crossline", "3 of the 12" + few + "trace 3 (inline 10, crossline 22, at 1600/2300)"},
      {"collinear_diagonal", "3 of the 12" + few + "trace 1 (inline 10, crossline 20, at 1550/2300)"},
      {"all_equal", "All 12 traces with positions lie at one position, 5000/6000 (CDP X/Y 500000/600000 at trace header "
                    "bytes 181 and 185), so the grid's inline and crossline steps cannot be taken from them. " + steps},
      {"zero_inner", ""},
      {"zero_corner", ""},
      {"zero_inline", ""},
      {"zero_most", ""},
      {"min_x_corner", ""},
      {"min_y_corner", ""},
      {"min_both_corner", ""},
      {"min_x_inline", ""},
      {"min_y_far", ""},
      {"narrow_zero_corner", ""},
      {"narrow_min_corner", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = kyr_parsers::parse_file_in_memory(SEGYParser(), kyr_parsers::InputDirectory{dir.path()}, c.file + ".sgy");
    if (!c.refusal.empty()) {
      if (g) {
        ADD_FAILURE() << "read, where the traces with positions place no grid";
      } else {
        EXPECT_NE(g.error().display().find(c.refusal), std::string::npos) << g.error().display();
      }
      continue;
    }
    if (!g) {
      ADD_FAILURE() << g.error().display();
      continue;
    }
    // Through the SEG-Y writer and back.
    const auto written = dir / "written" / (c.file + ".sgy");
    {
      std::filesystem::create_directories(written.parent_path());
      kyr_writers::FileWriter target(written.parent_path() / c.file);
      kyr_geometry::InMemorySource source(*g);
      auto w = kyr_writers::segy::SEGYWriter("EPSG:25832", false).write_file(target, source);
      ASSERT_TRUE(w) << w.error().full();
      ASSERT_TRUE(target.finish());
      ASSERT_EQ(target.written_files().size(), 1u);
      std::filesystem::rename(target.written_files()[0], written);
    }
    const kyr_geometry::RegularGrid grid = *g->get_if<kyr_geometry::RegularGrid>();
    const auto& values = grid.common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
    const auto [lower, upper] = grid.bounds;
    const std::int64_t n_xl = upper.x - lower.x, n_il = upper.y - lower.y;
    std::ifstream traces(dir / (c.file + ".txt"));
    int il = 0, xl = 0, placed = 0, compared = 0;
    double x = 0, y = 0;
    float s[3];
    while (traces >> il >> xl >> placed >> x >> y >> s[0] >> s[1] >> s[2]) {
      SCOPED_TRACE(fmt::format("inline {}, crossline {}", il, xl));
      const std::int64_t entry = (il - lower.y) * n_xl + (xl - lower.x);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(values.get(static_cast<std::size_t>(k * n_xl * n_il + entry)), s[k]);
      if (!placed) continue;
      ++compared;
      const auto at = kyr_geometry::grid_local_to_world(grid.common.origin, grid.orientation,
                                                        {static_cast<double>(xl), static_cast<double>(il), 0});
      EXPECT_NEAR(at.x, x, 1e-6);
      EXPECT_NEAR(at.y, y, 1e-6);
      // The written file's trace of the same inline and crossline, as segyio reads it: at the same
      // place (to the writer's centimetres) with the same samples.
      check += fmt::format("expect('{}', {}, {}, {}, {}, [{}, {}, {}])\n", written.string(), il, xl, x, y, s[0], s[1],
                           s[2]);
    }
    EXPECT_GE(compared, 3);
  }
  kyr_testing::write_file(dir / "check.py", check);
  EXPECT_EQ(std::system(("/usr/bin/python3 " + (dir / "check.py").string()).c_str()), 0) << check;
}

/// The grid of a reading: the geometry itself, or the first part of a collection (whose origin
/// is the collection's).
std::optional<std::pair<kyr_geometry::Point, const kyr_geometry::RegularGrid*>> grid_of(const BufferedGeometry& g) {
  if (const auto* grid = g.get_if<kyr_geometry::RegularGrid>()) return std::pair{grid->common.origin, grid};
  if (const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>())
    if (!whole->parts.empty())
      if (const auto* grid = whole->parts.at(0).get_if<kyr_geometry::RegularGrid>())
        return std::pair{whole->common.origin, grid};
  return std::nullopt;
}

/// A world position, to the millimetre.
using Place = std::tuple<long long, long long, long long>;
Place place_of(double x, double y, double z) { return {std::llround(x * 1e3), std::llround(y * 1e3), std::llround(z * 1e3)}; }

/// The values of the grid's first property by the world position of each grid point.
std::map<Place, std::optional<float>> values_by_place(const BufferedGeometry& g) {
  std::map<Place, std::optional<float>> out;
  const auto found = grid_of(g);
  if (!found) return out;
  const auto& [origin, grid] = *found;
  const auto& values = grid->common.properties.at(0).values.as<kyr_geometry::PropertyValueType::Float32>();
  const auto [lower, upper] = grid->bounds;
  const std::int64_t nu = upper.x - lower.x, nv = upper.y - lower.y, nw = upper.z - lower.z;
  for (std::int64_t k = 0; k < nw; ++k)
    for (std::int64_t j = 0; j < nv; ++j)
      for (std::int64_t i = 0; i < nu; ++i) {
        const auto at = kyr_geometry::grid_local_to_world(
            origin, grid->orientation,
            {static_cast<double>(lower.x + i), static_cast<double>(lower.y + j), static_cast<double>(lower.z + k)});
        out[place_of(at.x, at.y, at.z)] = values.get(static_cast<std::size_t>(i + nu * (j + nv * k)));
      }
  return out;
}

// The same coordinate patterns' grids through the grid downloads (netCDF, GOCAD voxet and CSV,
// made by the writer registry as a download makes them, with the SRS EPSG:25832; the netCDF
// download refuses a SEG-Y cube and takes its grid as a voxet): each trace that
// segyio places holds its samples at its position (and the sample's time below) in the file
// written, as netCDF4-python reads the netCDF file (by its longitudes and latitudes, which place
// a sheared grid, taken back to EPSG:25832 by OSR; neither an "epsg" attribute nor a grid mapping
// names the SRS for its x and y, which are none of its coordinates), as our GOCAD reader reads the
// voxet and as the CSV rows give it.
TEST(SegyPlacement, CoordinatePatternsThroughTheGridDownloads) {
  namespace kw = kyr_writers;
  namespace wo = kyr_writers::writer_options;
  kyr_testing::TempDir dir("segy-placement-downloads");
  ASSERT_TRUE(make_placement_patterns(dir.path()));
  kw::WriterContext context;
  context.srs = kyr_geometry::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
  // The traces that segyio places, per pattern read: (x, y, samples); the sample times are
  // segyio's, read in the check.
  std::string expected = "{";
  int grids = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".sgy") continue;
    const std::string name = entry.path().stem().string();
    auto g = kyr_parsers::parse_file_in_memory(SEGYParser(), kyr_parsers::InputDirectory{dir.path()}, name + ".sgy");
    if (!g) continue; // the patterns that place no grid, whose refusals the reading's own test checks
    SCOPED_TRACE(name);
    ++grids;
    const auto out = dir / "written" / name;
    // The netCDF download takes voxets alone and refuses the cube so, naming it; the cube's grid
    // as a voxet goes through it.
    BufferedGeometry as_voxet = *g;
    as_voxet.relabel(kyr_geometry::GeometryTag::Voxet);
    for (const auto& [format, options, geometry] :
         {std::tuple<std::string, kw::WriterOptionsAbi, const BufferedGeometry*>{"cube-netcdf", wo::Netcdf{}, &*g},
          {"netcdf", wo::Netcdf{}, &as_voxet}, {"gocad", wo::Gocad{}, &*g}, {"csv", wo::Csv{}, &*g},
          {"vtk", wo::VtkBin{}, &*g}}) {
      std::filesystem::create_directories(out / format);
      auto writer = kw::write_feature_with_boxed_writer(kw::writer_registry(), options, context);
      ASSERT_TRUE(writer) << writer.error().full();
      kw::FileWriter target(out / format);
      kyr_geometry::InMemorySource source(*geometry);
      auto w = (*writer)->write_file(target, source);
      if (format == "cube-netcdf") {
        ASSERT_FALSE(w) << "the netCDF download of a SEG-Y cube";
        EXPECT_EQ(w.error().display(), "non-voxet type does not support NetCDF");
        continue;
      }
      ASSERT_TRUE(w) << format << ": " << w.error().full();
      ASSERT_TRUE(target.finish());
    }
    // The voxet read back by our GOCAD reader: the same value at every world position.
    std::optional<std::filesystem::path> voxet;
    for (const auto& f : std::filesystem::directory_iterator(out / "gocad"))
      if (f.path().extension() == ".vo") voxet = f.path();
    ASSERT_TRUE(voxet.has_value()) << "the GOCAD download writes a voxet";
    auto back = kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser({}),
                                                  kyr_parsers::InputDirectory{out / "gocad"}, voxet->filename().string());
    ASSERT_TRUE(back) << back.error().full();
    const auto theirs = values_by_place(*g);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(values_by_place(*back), theirs) << "the voxet read back holds each value where the grid read has it";

    // The traces segyio places: at their positions in our grid (the reading's own test), and
    // listed for the netCDF and CSV check.
    std::ifstream traces(dir / (name + ".txt"));
    int il = 0, xl = 0, placed = 0;
    double x = 0, y = 0;
    float s[3];
    expected += fmt::format("{}\"{}\": [", grids == 1 ? "" : ", ", name);
    bool first = true;
    while (traces >> il >> xl >> placed >> x >> y >> s[0] >> s[1] >> s[2]) {
      if (!placed) continue;
      expected += fmt::format("{}[{}, {}, [{}, {}, {}]]", first ? "" : ", ", x, y, s[0], s[1], s[2]);
      first = false;
    }
    expected += "]";
  }
  expected += "}";
  EXPECT_GE(grids, 10);
  kyr_testing::write_file(dir / "expected.json", expected);
  const std::string check = R"PY(
import csv, glob, json, sys
import netCDF4, numpy as np, segyio
from osgeo import osr
src = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import value_round_trips
expected = json.load(open(f'{src}/expected.json'))
wgs84, utm = osr.SpatialReference(), osr.SpatialReference()
wgs84.ImportFromEPSG(4326)
utm.ImportFromEPSG(25832)
for s in (wgs84, utm):
    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
to_utm = osr.CoordinateTransformation(wgs84, utm)
failed = []
def near(a, b, tol):
    return abs(a - b) <= tol
for name, traces in expected.items():
    with segyio.open(f'{src}/{name}.sgy', ignore_geometry=True) as f:
        times = [float(t) for t in f.samples]
    [path] = glob.glob(f'{src}/written/{name}/netcdf/*.nc')
    with netCDF4.Dataset(path) as d:
        [var] = [v for v in d.variables.values() if v.ndim == 3]
        if 'grid_mapping' in var.ncattrs() or any('epsg' in d[n].ncattrs() for n in var.dimensions):
            failed.append(f'{path}: the x and y of a sheared grid are no coordinates of its SRS, yet the file names it for them')
        lon, lat = d['lon'], d['lat']
        [vertical] = [n for n in var.dimensions if n not in lon.dimensions]
        down = getattr(d[vertical], 'positive', 'up') == 'down'
        heights = [-float(v) if down else float(v) for v in d[vertical][:]]
        lons, lats, values = np.array(lon[:]), np.array(lat[:]), var[:]
        xy = {}
        for a in range(lons.shape[0]):
            for b in range(lons.shape[1]):
                px, py, _ = to_utm.TransformPoint(float(lons[a, b]), float(lats[a, b]))
                xy[(a, b)] = (px, py)
        for x, y, samples in traces:
            at = [k for k, (px, py) in xy.items() if near(px, x, 0.01) and near(py, y, 0.01)]
            if len(at) != 1:
                failed.append(f'{path}: {len(at)} places at {x}/{y}')
                continue
            for time, sample in zip(times, samples):
                c = [n for n, h in enumerate(heights) if near(h, -time, 1e-6)]
                if len(c) != 1:
                    failed.append(f'{path}: no height {-time} in {heights}')
                    continue
                index = {lon.dimensions[0]: at[0][0], lon.dimensions[1]: at[0][1], vertical: c[0]}
                got = values[tuple(index[n] for n in var.dimensions)]
                if np.ma.is_masked(got) or float(got) != sample:
                    failed.append(f'{path}: {got} at {x}/{y}/{-time}, segyio has {sample}')
    [path] = glob.glob(f'{src}/written/{name}/csv/*.csv')
    with open(path, newline='') as f:
        rows = list(csv.reader(f))
    head = rows[0]
    at = [head.index(c) for c in ('x', 'y', 'z')]
    column = len(head) - 1
    got = {}
    for r in rows[1:]:
        got[tuple(round(float(r[i]), 3) for i in at)] = r[column]
    for x, y, samples in traces:
        for time, sample in zip(times, samples):
            value = got.get((round(x, 3), round(y, 3), round(-time, 3)))
            if value is None or float(value) != sample:
                failed.append(f'{path}: {value} at {x}/{y}/{-time}, segyio has {sample}')
    # The VTK download as python3-vtk9 reads it (the value round trips' reading: cell values at
    # the cells' centres, points' at the points).
    [path] = glob.glob(f'{src}/written/{name}/vtk/*.vtk')
    got = {}
    for values in value_round_trips.vtk_values_by_place(path).values():
        got.update(values)
    for x, y, samples in traces:
        for time, sample in zip(times, samples):
            value = got.get((round(x, 3), round(y, 3), round(-time, 3)))
            if value is None or float(value) != sample:
                failed.append(f'{path}: {value} at {x}/{y}/{-time}, segyio has {sample}')
print('\n'.join(failed[:40]))
sys.exit(1 if failed else 0)
)PY";
  kyr_testing::write_file(dir / "check.py", check);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' > '{}' 2>&1", (dir / "check.py").string(),
                                      dir.path().string(), KYR_PARSERS_TESTS_DIR, (dir / "check.log").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(dir / "check.log");
}

// Hostile files and settings: the readers refuse before anything reaches the sink, without a
// table or value array sized by numbers that the file does not back.
TEST(SegyHostileFiles, SparseGridsBigSampleCountsAndZeroDimensions) {
  using kyr_parsers::testing::TraceSpec;
  kyr_testing::TempDir dir("segy-hostile");
  // Four traces on the corners of 2048 x 2048 positions (a table of 2^22 entries).
  kyr_testing::write_file(dir / "corners.sgy",
                          kyr_parsers::testing::make_segy_file({{0, 0, 0, 0}, {0, 2047, 100, 0}, {2047, 0, 0, 100}, {2047, 2047, 100, 100}}));
  // Four traces over 16 x 16 positions: a table that may be read.
  kyr_testing::write_file(dir / "small.sgy",
                          kyr_parsers::testing::make_segy_file({{0, 0, 0, 0}, {0, 1, 100, 0}, {1, 0, 0, 100}, {15, 15, 1500, 1500}}));
  ExtendedSegySettings long_traces;
  ASSERT_TRUE(long_traces.general_segy_settings.set_override_dim_z(65535));
  ExtendedSegySettings dim_x0;
  dim_x0.general_segy_settings.override_dim_x = 0; // set directly, past the setter
  struct Case {
    std::shared_ptr<kyr_parsers::FileParser> parser;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SEGYParser>(), "corners.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: The inline and crossline ranges span 2048 x 2048 "
       "positions for 4 traces (corners.sgy: inlines 0 to 2047 and crosslines 0 to 2047 at trace header bytes 189 and "
       "193); the grid is too sparse to read."},
      {std::make_shared<SEGYParser>(long_traces), "small.sgy",
       "File (type: SEGY 3D) cannot be parsed into a valid geometry: The grid of 16 x 16 positions and 65535 samples "
       "per trace asks for 16776960 values, far more than the 4624 bytes of the file hold. (small.sgy)"},
      {std::make_shared<SEGYParser>(dim_x0), "small.sgy",
       "Error in settings: Custom x-dimension passed to `SegySettings` must be positive. (small.sgy)"},
      {std::make_shared<SEGYLineParser>(dim_x0), "small.sgy",
       "Error in settings: Custom x-dimension passed to `SegySettings` must be positive. (small.sgy)"},
      {std::make_shared<SEGYPointParser>(dim_x0), "small.sgy",
       "Error in settings: Custom x-dimension passed to `SegySettings` must be positive. (small.sgy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.message.substr(0, 40));
    kyr_parsers::testing::RecordingSink sink;
    auto r = c.parser->parse_file(kyr_parsers::InputDirectory{dir.path()}, c.file, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty()) << "nothing reaches the sink";
  }
  auto small = kyr_parsers::parse_file_in_memory(SEGYParser(), kyr_parsers::InputDirectory{dir.path()}, "small.sgy");
  ASSERT_TRUE(small) << small.error().display();
  EXPECT_EQ(small->common().properties.front().len(), 16u * 16 * 4);
  // The header summary of the sparse file: headers, but no placement.
  auto summary = parse_header(dir.path(), "corners.sgy", {});
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_FALSE(summary->at(0).recalculated_origin);
  EXPECT_EQ(summary->at(0).trace_data.size(), 4u);
  pemo_segy_in::SegySettings zero;
  zero.override_dim_x = 0;
  EXPECT_EQ(parse_header(dir.path(), "corners.sgy", zero).error().display(),
            "Error in settings: Custom x-dimension passed to `SegySettings` must be positive. (corners.sgy)");
}

// A joined path that is not valid UTF-8 is refused with the name as the caller gave it.
TEST(SegyFrontEnd, PathThatIsNotUnicode) {
  kyr_testing::TempDir dir("segy-names");
  const std::string name = "bad\xff.sgy";
  kyr_testing::write_file(dir / name, kyr_parsers::testing::make_segy_file({{1, 1, 0, 0}, {1, 2, 10, 0}}));
  for (const kyr_parsers::FileParser* p : std::initializer_list<const kyr_parsers::FileParser*>{
           new SEGYParser(), new SEGYLineParser(), new SEGYPointParser()}) {
    auto r = kyr_parsers::parse_file_in_memory(*p, kyr_parsers::InputDirectory{dir.path()}, name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().holds<kyr_helper::ParserError>());
    EXPECT_EQ(r.error().display(), "invalid file : '" + name + "'");
    delete p;
  }
}

// The grid reader's debug events name the ranges, the axes, the bounds and the world box.
TEST_F(SegyForeignFiles, GridDebugEvents) {
  auto sink = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("debug"));
  tr::add_sink(sink);
  ExtendedSegySettings s;
  s.z_axis_type = SegyZAxisType::Temporal;
  auto g = read(SEGYParser(s), "ibm3d.sgy");
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::off());
  ASSERT_TRUE(g) << g.error().display();
  std::vector<std::string> seen;
  for (const auto& e : sink->events())
    if (e.level == tr::Level::Debug && e.target == "kyr_parsers::segy") seen.push_back(e.message);
  const auto index = [&](std::string_view prefix) {
    for (std::size_t k = 0; k < seen.size(); ++k)
      if (seen[k].starts_with(prefix)) return static_cast<long>(k);
    ADD_FAILURE() << "no event " << prefix;
    return -1L;
  };
  const long order[] = {index("SETTINGS"), index("x:"), index("i:"), index("minmax_i:[10,12], minmax_x:[20,23]"),
                        index("u=Vec3"), index("v=Vec3"), index("w=Vec3"), index("Origin:Point"),
                        index("GridBound"), index("Cell count = 144"), index("GridOrientation"), index("bbox:WorldBox")};
  for (std::size_t k = 1; k < std::size(order); ++k) EXPECT_LT(order[k - 1], order[k]) << k;
}

// The point and trace sources: positions of every trace in list order, traces inside inline
// bounds, and skips that count as taking.
TEST_F(SegyForeignFiles, PointAndTraceSources) {
  auto file = SegyFile::open(kyr_parsers::testing::segyio_fixture_dir() / "ibm3d.sgy", {});
  ASSERT_TRUE(file) << file.error().display();
  const SegyZAxis z{{}, SegyZAxisType::Spatial};
  TracePositionIter all(*file, z);
  EXPECT_EQ(all.remaining(), 12u);
  all.skip(5);
  EXPECT_EQ(all.remaining(), 7u);
  const auto p5 = all.next();
  ASSERT_TRUE(p5);
  const auto want = trace_position(file->traces()[5], *file, z);
  EXPECT_EQ(p5->x, want.x);
  EXPECT_EQ(p5->y, want.y);
  all.skip(100);
  EXPECT_FALSE(all.next());

  InlineTraceIter middle(*file, std::pair{11, 11});
  middle.skip(1); // the first trace of inline 11, not the first of the file
  const auto* t = middle.next();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, &file->traces()[5]);
  int rest = 0;
  while (const auto* u = middle.next()) {
    EXPECT_EQ(u->header.inline_no, 11);
    ++rest;
  }
  EXPECT_EQ(rest, 2);
  auto every = filter_traces_by_inline(*file);
  int n = 0;
  while (every.next()) ++n;
  EXPECT_EQ(n, 12);

  auto nav = create_points_with_navline(*file, {{0, 0, 0}, {11, 0, 0}});
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->remaining(), 12u);
  nav->skip(3);
  EXPECT_NEAR(nav->next()->x, 3.0, 1e-12);
  nav->skip(20);
  EXPECT_EQ(nav->remaining(), 0u);
  EXPECT_FALSE(nav->next());
}

} // namespace
