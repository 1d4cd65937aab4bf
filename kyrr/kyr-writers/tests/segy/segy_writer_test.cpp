// The SEG-Y writer: files of lines and volumes are read back by segyio with equal samples and
// headers; the refusals of what SEG-Y cannot hold; the file handling.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/segy/segy_writer.hpp"

using namespace kyr_writers;
using kyr_geometry::BufferedGeometry;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

namespace {

kyr_geometry::AttributeList interval(double v) {
  return {{kyr_geometry::ObjectAttributeKey::segy(
               kyr_geometry::SegyAttributeKey::of(kyr_geometry::SegyAttributeKey::Tag::SampleInterval)),
           kyr_geometry::ObjectAttributeValue::float64(v)}};
}

BufferedGeometry make_line(std::string name, std::size_t n, std::size_t samples) {
  kyr_geometry::LineMesh m;
  auto values = PropertyValues::empty(PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < n; ++i) {
    m.points.push_back({1000.0 + i * 12.5, 2000.0 - i, 3.25});
    std::vector<float> trace(samples);
    for (std::size_t k = 0; k < samples; ++k) trace[k] = static_cast<float>(i * 10 + k);
    values.as<PropertyValueType::VecFloat32>().push(trace);
    if (i + 1 < n) m.primitives.push_back({{i, i + 1}});
  }
  kyr_geometry::PropertyList props;
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
  m.common = kyr_geometry::geometry_common_new(std::move(name), {}, std::move(props), interval(4.0), true);
  return BufferedGeometry::segy2d(std::move(m));
}

BufferedGeometry make_volume(double depth_step = 2) {
  auto values = PropertyValues::empty(PropertyValueType::Float32);
  // u 3 crosslines (from 2), v 2 inlines (from 5), w 4 samples; u fastest.
  for (int w = 0; w < 4; ++w)
    for (int v = 5; v < 7; ++v)
      for (int u = 2; u < 5; ++u) values.as<PropertyValueType::Float32>().push(static_cast<float>(u * 100 + v * 10 + w));
  kyr_geometry::PropertyList props;
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
  auto grid = kyr_geometry::regular_grid_new("vol", std::move(props), {}, {500, 600, 0}, false, std::nullopt, {},
                                             {{2, 5, 0}, {5, 7, 4}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, -depth_step}});
  return BufferedGeometry::segy3d(std::move(grid));
}

Status write(OutputTarget& target, BufferedGeometry g, bool original = false) {
  InMemorySource src(std::move(g));
  return segy::SEGYWriter("EPSG:25832", original).write_file(target, src);
}

int python(const std::string& script, const std::filesystem::path& dir) {
  kyr_testing::write_file(dir / "check.py", script);
  return std::system(("/usr/bin/python3 " + (dir / "check.py").string()).c_str());
}

/// The one SEG-Y file written of `g` into the target (which keeps it while it lives); empty (and
/// the test failed) when the write fails.
std::filesystem::path write_one(FileWriter& target, BufferedGeometry g) {
  auto r = write(target, std::move(g));
  EXPECT_TRUE(r) << r.error().full();
  const auto files = target.written_files();
  EXPECT_EQ(files.size(), 1u);
  return r && files.size() == 1 ? files[0] : std::filesystem::path();
}

TEST(SegyWriter, LineReadBySegyio) {
  kyr_testing::TempDir dir;
  FileWriter target(dir.path() / "out");
  ASSERT_TRUE(write(target, make_line("line/../x", 6, 9), true));
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].filename(), "line_.._x.sgy") << "the name is one sanitised component";
  const std::string script = R"PY(
import segyio, numpy as np, sys
with segyio.open(")PY" + files[1].string() + R"PY(", ignore_geometry=True) as f:
    assert f.tracecount == 6, f.tracecount
    assert f.bin[segyio.BinField.Interval] == 4000
    assert f.bin[segyio.BinField.Format] == 5
    for i in range(6):
        assert np.array_equal(f.trace[i], np.arange(9, dtype=np.float32) + i * 10), i
        h = f.header[i]
        assert h[segyio.TraceField.CDP_X] == int((1000 + i * 12.5) * 100), h[segyio.TraceField.CDP_X]
        assert h[segyio.TraceField.SourceGroupScalar] == -100
        assert h[segyio.TraceField.TRACE_SEQUENCE_FILE] == i + 1
        assert h[segyio.TraceField.TraceIdentificationCode] == 1
        assert h[segyio.TraceField.TRACE_SAMPLE_INTERVAL] == 4000, h[segyio.TraceField.TRACE_SAMPLE_INTERVAL]
with open(")PY" + files[1].string() + R"PY(", "rb") as raw:
    assert raw.read(14) == b"C 1 EPSG:25832"
)PY";
  EXPECT_EQ(python(script, dir.path()), 0);
  // segyio-bin's binary header printer sees the same header.
  EXPECT_EQ(std::system(("segyio-catb " + files[1].string() + " | grep -q 'format.*5'").c_str()), 0);
}

TEST(SegyWriter, VolumeReadBySegyio) {
  kyr_testing::TempDir dir;
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, make_volume()));
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string script = R"PY(
import segyio, numpy as np
with segyio.open(")PY" + files[0].string() + R"PY(", iline=189, xline=193) as f:
    assert list(f.ilines) == [5, 6] and list(f.xlines) == [2, 3, 4], (f.ilines, f.xlines)
    for v in (5, 6):
        for u in (2, 3, 4):
            want = np.array([u * 100 + v * 10 + w for w in range(4)], dtype=np.float32)
            tr = f.trace[(u - 2) * 2 + (v - 5)]
            assert np.array_equal(tr, want), (u, v, tr)
    h = f.header[0]
    assert h[segyio.TraceField.CDP_X] == (500 + 20) * 100 and h[segyio.TraceField.CDP_Y] == (600 + 100) * 100
    assert f.bin[segyio.BinField.Interval] == 2
    every = [h[segyio.TraceField.TRACE_SAMPLE_INTERVAL] for h in f.header]
    assert every == [2] * f.tracecount, every
)PY";
  EXPECT_EQ(python(script, dir.path()), 0);
}

// A volume of more crosslines than are gathered at a time (37: in runs of 16, 16 and 5), every
// seventh cell without a value, with traces of 5 samples and of 37 (gathered 16, 16 and 5 samples
// at a time): segyio reads each trace as the cells of its (u, v), 0 for none.
TEST(SegyWriter, VolumeOfManyCrosslinesReadBySegyio) {
  for (const int nw : {5, 37}) {
    SCOPED_TRACE(nw);
    constexpr int nu = 37, nv = 3;
    auto values = PropertyValues::empty(PropertyValueType::Float32);
    int cell = 0;
    for (int w = 0; w < nw; ++w)
      for (int v = 0; v < nv; ++v)
        for (int u = 0; u < nu; ++u, ++cell)
          values.as<PropertyValueType::Float32>().push(cell % 7 == 3 ? std::nullopt
                                                                     : std::optional<float>(float(u * 100 + v * 10 + w)));
    kyr_geometry::PropertyList props;
    props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
    auto grid = kyr_geometry::regular_grid_new("wide", std::move(props), {}, {500, 600, 0}, false, std::nullopt, {},
                                               {{4, 1, 0}, {4 + nu, 1 + nv, nw}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, -2}});
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    const auto file = write_one(target, BufferedGeometry::segy3d(std::move(grid)));
    ASSERT_FALSE(file.empty());
    const std::string script = fmt::format(R"PY(
import segyio, numpy as np
nu, nv, nw = {1}, {2}, {3}
with segyio.open("{0}", ignore_geometry=True) as f:
    assert f.tracecount == nu * nv, f.tracecount
    t = 0
    for u in range(nu):
        for v in range(nv):
            h = f.header[t]
            assert (h[segyio.TraceField.CROSSLINE_3D], h[segyio.TraceField.INLINE_3D]) == (u + 4, v + 1), (t, h)
            want = [0.0 if ((w * nv + v) * nu + u) % 7 == 3 else float(u * 100 + v * 10 + w) for w in range(nw)]
            assert list(f.trace[t]) == want, (u, v, list(f.trace[t]), want)
            t += 1
)PY",
                                           file.string(), nu, nv, nw);
    EXPECT_EQ(python(script, dir.path()), 0);
  }
}

// A grid goes out at the places it came in with: a volume whose u descends in x and whose w
// points up is written with its traces at their values' places and each trace's samples from
// its top down, so that segyio reads, position by position, every value where it lies. A w that is not vertical no file holds: written with a warning.
TEST(SegyWriter, VolumeOfEveryAxisDirectionReadBySegyioAtItsPlaces) {
  auto values = PropertyValues::empty(PropertyValueType::Float32);
  for (int w = 0; w < 4; ++w)
    for (int v = 5; v < 7; ++v)
      for (int u = 2; u < 5; ++u) values.as<PropertyValueType::Float32>().push(static_cast<float>(u * 100 + v * 10 + w));
  kyr_geometry::PropertyList props;
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
  auto grid = kyr_geometry::regular_grid_new("up", std::move(props), {}, {500, 600, 10}, false, std::nullopt, {},
                                             {{2, 5, 0}, {5, 7, 4}}, {{-10, 0, 0}, {0, 20, 0}, {0, 0, 2}});
  kyr_testing::TempDir dir;
  FileWriter target(dir.path());
  const auto file = write_one(target, BufferedGeometry::segy3d(grid));
  ASSERT_FALSE(file.empty());
  // Value (u, v, w) lies at z = 10 + 2 w: the trace's top is at z = 16, its first sample the
  // value w = 3.
  const std::string script = fmt::format(R"PY(
import segyio
with segyio.open("{0}", ignore_geometry=True) as f:
    assert f.tracecount == 6, f.tracecount
    seen = set()
    for t in range(f.tracecount):
        h = f.header[t]
        u, v = h[segyio.TraceField.CROSSLINE_3D], h[segyio.TraceField.INLINE_3D]
        seen.add((u, v))
        s = h[segyio.TraceField.SourceGroupScalar]
        scale = 1.0 / -s if s < 0 else (s or 1)
        x, y = h[segyio.TraceField.CDP_X] * scale, h[segyio.TraceField.CDP_Y] * scale
        assert (x, y) == (500 - 10 * u, 600 + 20 * v), (u, v, x, y)
        e = h[segyio.TraceField.ElevationScalar]
        z = h[segyio.TraceField.SourceSurfaceElevation] * (1.0 / -e if e < 0 else (e or 1))
        assert z == 16, (u, v, z)
        want = [float(u * 100 + v * 10 + (3 - k)) for k in range(4)]
        assert list(f.trace[t]) == want, (u, v, list(f.trace[t]), want)
    assert seen == {{(u, v) for u in range(2, 5) for v in range(5, 7)}}, seen
)PY",
                                         file.string());
  EXPECT_EQ(python(script, dir.path()), 0);

  auto capture = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(capture);
  grid.common.name = "tilted";
  grid.orientation.w_direction = {1, 0, -2};
  FileWriter tilted(dir.path() / "tilted");
  write_one(tilted, BufferedGeometry::segy3d(std::move(grid)));
  kyr_helper::tracing::remove_sink(capture);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  std::size_t told = 0;
  for (const auto& e : capture->events()) told += e.message.rfind("The grid 'tilted' is not held by SEG-Y traces", 0) == 0;
  EXPECT_EQ(told, 1u);
}

// Header positions are rounded to the nearest unit of their scalar, never cut off; where a value
// moves by more than a millimetre on the way the writer warns, naming what moved and by how much.
TEST(SegyWriter, PositionsAreRoundedAndMovesBeyondAMillimetreWarned) {
  struct Case {
    std::string what;
    double x, y, z;
    std::int32_t cdp_x, cdp_y, elevation, scalar;
    std::vector<std::string> warned; // the beginnings of the warnings
  };
  const std::string coordinates = "The SEG-Y headers of 'r' hold its trace coordinates in units of ";
  const std::string elevations = "The SEG-Y headers of 'r' hold its elevations in units of 0.01 (scalar -100)";
  const std::vector<Case> cases = {
      {"whole centimetres", 1000.25, 2000.5, 3.25, 100025, 200050, 325, -100, {}},
      {"4 mm up and 4 mm down", 1000.006, -2000.006, -3.254, 100001, -200001, -325, -100,
       {coordinates + "0.01 (scalar -100): they are rounded to the nearest, moved by up to 0.0040", elevations}},
      {"within a millimetre", 1000.0009, 1999.9991, 3.2509, 100000, 200000, 325, -100, {}},
      {"only the elevation", 1000.25, 2000.5, 3.257, 100025, 200050, 326, -100, {elevations}},
      // Beyond 32 bits in centimetres, decimetres and metres: hundreds of metres.
      {"a coarse scalar", 2.5e10 + 37, 2070, 0, 250000000, 21, 0, 100,
       {coordinates + "100 (scalar 100): they are rounded to the nearest, moved by up to 37.0000"}},
  };
  const auto field = [](const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 3600 + at;
    return static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two traces at the case's place.
    auto g = make_line("r", 2, 3);
    for (auto& p : g.get_if<kyr_geometry::LineMesh>()->points) p = {c.x, c.y, c.z};
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    auto capture = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(capture);
    const auto file = write_one(target, std::move(g));
    kyr_helper::tracing::remove_sink(capture);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_FALSE(file.empty());
    const std::string bytes = kyr_testing::read_file(file);
    ASSERT_GE(bytes.size(), 3600u + 240);
    EXPECT_EQ(field(bytes, 180), c.cdp_x);
    EXPECT_EQ(field(bytes, 184), c.cdp_y);
    EXPECT_EQ(field(bytes, 52), c.elevation);
    std::vector<std::string> told;
    for (const auto& e : capture->events())
      if (e.message.starts_with("The SEG-Y headers of")) told.push_back(e.message);
    ASSERT_EQ(told.size(), c.warned.size()) << fmt::format("{}", fmt::join(told, "\n"));
    for (std::size_t i = 0; i < told.size(); ++i) EXPECT_TRUE(told[i].starts_with(c.warned[i])) << told[i];
  }
}

TEST(SegyWriter, FractionalDepthStepGoesIntoTheExtendedSampleInterval) {
  // Revision 2 keeps the step as a double at bytes 3273-3280 (3281-3288 hold the original
  // recording's interval: none); the 16-bit interval holds its nearest whole value (0 beyond
  // 16 bits), which segyio (revision 1 only) reads, its traces unchanged. Bytes 3297-3300 hold
  // the integer 16909060 in the file's (big-endian) order.
  struct Case {
    double step;
    int interval;
    double extended;
  };
  for (const Case c : {Case{12.5, 13, 12.5}, Case{0.5, 1, 0.5}, Case{2, 2, 0}, Case{70000, 0, 70000}}) {
    SCOPED_TRACE(c.step);
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    ASSERT_TRUE(write(target, make_volume(c.step)));
    const auto files = target.written_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string script = fmt::format(R"PY(
import segyio, struct, numpy as np
with segyio.open("{0}", iline=189, xline=193) as f:
    assert f.bin[segyio.BinField.Interval] == {1}, f.bin[segyio.BinField.Interval]
    every = [h[segyio.TraceField.TRACE_SAMPLE_INTERVAL] for h in f.header]
    assert every == [{1}] * f.tracecount, every
    assert list(f.ilines) == [5, 6] and list(f.xlines) == [2, 3, 4], (f.ilines, f.xlines)
    assert np.array_equal(f.trace[0], np.array([200 + 50 + w for w in range(4)], dtype=np.float32)), f.trace[0]
with open("{0}", "rb") as raw:
    head = raw.read(3600)
assert head[3500:3502] == b"\x02\x00", head[3500:3502]
assert struct.unpack(">d", head[3272:3280])[0] == {2}, head[3272:3280]
assert head[3280:3288] == bytes(8), head[3280:3288]
assert struct.unpack(">i", head[3296:3300])[0] == 16909060, head[3296:3300]
)PY",
                                           files[0].string(), c.interval, c.extended);
    EXPECT_EQ(python(script, dir.path()), 0);
  }
}

// SEG-Y holds one number a sample: the properties after the first, and the samples without a
// value (written as 0), are told with the write, for volumes and lines.
TEST(SegyWriter, WhatTheFileCannotHoldIsTold) {
  namespace tr = kyr_helper::tracing;
  const auto warnings = [](BufferedGeometry g) {
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    tr::set_filter(tr::Filter::parse("kyr_writers::segy=warn"));
    const auto capture = std::make_shared<tr::CaptureSink>();
    tr::add_sink(capture);
    const auto written = write(target, std::move(g));
    tr::remove_sink(capture);
    tr::set_filter(tr::Filter::off());
    EXPECT_TRUE(written) << written.error().full();
    std::vector<std::string> out;
    for (const auto& e : capture->events())
      if (e.level == tr::Level::Warn) out.push_back(e.message);
    return out;
  };
  EXPECT_EQ(warnings(make_volume()), std::vector<std::string>{}) << "one property, every sample set";

  auto volume = make_volume();
  auto& props = volume.get_if<kyr_geometry::RegularGrid>()->common.properties;
  props.front().values.as<PropertyValueType::Float32>().set(3, std::nullopt);
  props.front().values.as<PropertyValueType::Float32>().set(7, std::nullopt);
  auto second = PropertyValues::empty(PropertyValueType::Int64);
  for (int i = 0; i < 24; ++i) second.as<PropertyValueType::Int64>().push(i);
  props.emplace_back("facies", kyr_geometry::PropertyAlignment::PointAligned, second);
  props.emplace_back("por\u00e9", kyr_geometry::PropertyAlignment::PointAligned, std::move(second));
  EXPECT_EQ(warnings(std::move(volume)),
            (std::vector<std::string>{"SEG-Y holds one value a sample: \"vol\" is written with its property "
                                      "\"trace_data\"; 2 other properties left out (\"facies\", \"por\u00e9\")",
                                      "SEG-Y samples hold a number each: 2 of the 24 samples of \"trace_data\" have no "
                                      "value in \"vol\" and are written as 0"}));

  auto line = make_line("line", 3, 4);
  auto& line_props = line.get_if<kyr_geometry::LineMesh>()->common.properties;
  line_props.emplace_back("other", kyr_geometry::PropertyAlignment::PointAligned, line_props.front().values);
  EXPECT_EQ(warnings(std::move(line)),
            std::vector<std::string>{"SEG-Y holds one value a sample: \"line\" is written with its property "
                                     "\"trace_data\"; 1 other properties left out (\"other\")"});
}

TEST(SegyWriter, Refusals) {
  kyr_testing::TempDir dir;
  struct Case {
    BufferedGeometry g;
    std::string message;
  };
  auto no_first = make_line("l", 2, 3);
  {
    auto& c = no_first.get_if<kyr_geometry::LineMesh>()->common;
    auto values = PropertyValues::empty(PropertyValueType::VecFloat32);
    values.as<PropertyValueType::VecFloat32>().push(std::nullopt);
    values.as<PropertyValueType::VecFloat32>().push(std::vector<float>{1, 2, 3});
    c.properties[0].values = std::move(values);
  }
  std::vector<Case> cases;
  cases.push_back({make_line("big", 65536, 1), "Cannot write SEGY 2D: Geometry has too many traces (65536 vs 65535)"});
  cases.push_back({std::move(no_first), "No traces in geometry. Cannot write SEGY 2D."});
  for (auto& c : cases) {
    FileWriter target(dir.path());
    auto r = write(target, std::move(c.g));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  MemoryWriter memory;
  auto r = write(memory, make_line("m", 2, 2), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "SEGY writer writes only to file.");
  EXPECT_NE(memory.content("m_original_text_header.txt"), nullptr) << "the side file comes first";
}

TEST(SegyWriter, NeverOverwritesAndLeavesNothingOnFailure) {
  kyr_testing::TempDir dir;
  kyr_testing::write_file(dir / "line.sgy", "keep");
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, make_line("line", 3, 2)));
  EXPECT_EQ(kyr_testing::read_file(dir / "line.sgy"), "keep");
  EXPECT_TRUE(std::filesystem::exists(dir / "line_1.sgy"));
  // A later trace too long for SEG-Y: the write fails and no SEG-Y file is left behind.
  auto bad = make_line("bad", 2, 2);
  auto& values = bad.get_if<kyr_geometry::LineMesh>()->common.properties[0].values;
  auto fresh = PropertyValues::empty(PropertyValueType::VecFloat32);
  fresh.as<PropertyValueType::VecFloat32>().push(std::vector<float>{1, 2});
  fresh.as<PropertyValueType::VecFloat32>().push(std::vector<float>(65536, 1.0f));
  values = std::move(fresh);
  FileWriter t2(dir.path());
  ASSERT_FALSE(write(t2, std::move(bad)));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().find("bad") != std::string::npos) << e.path();
}

TEST(SegyWriter, SampleFormatFollowsThePropertyType) {
  // Each trace i holds i * 10 + k; the samples are read back from the bytes by Python's struct.
  const auto line_of = [](PropertyValues values, std::size_t n) {
    kyr_geometry::LineMesh m;
    for (std::size_t i = 0; i < n; ++i) {
      m.points.push_back({10.0 * i, 0, 0});
      if (i + 1 < n) m.primitives.push_back({{i, i + 1}});
    }
    kyr_geometry::PropertyList props;
    props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
    m.common = kyr_geometry::geometry_common_new("typed", {}, std::move(props), interval(2.0), true);
    return BufferedGeometry::segy2d(std::move(m));
  };
  auto ints = PropertyValues::empty(PropertyValueType::VecInt64);
  auto doubles = PropertyValues::empty(PropertyValueType::VecFloat64);
  for (std::int64_t i = 0; i < 3; ++i) {
    ints.as<PropertyValueType::VecInt64>().push(std::vector<std::int64_t>{i * 10, i * 10 + 1, (std::int64_t{1} << 40) + i});
    doubles.as<PropertyValueType::VecFloat64>().push(
        std::vector<double>{static_cast<double>(i) * 10 + 0.25, static_cast<double>(i) * 10 + 1, 1e300});
  }
  auto grid_doubles = PropertyValues::empty(PropertyValueType::Float64);
  for (int w = 0; w < 3; ++w)
    for (int u = 0; u < 2; ++u) grid_doubles.as<PropertyValueType::Float64>().push(u * 10 + w + 0.5);
  kyr_geometry::PropertyList grid_props;
  grid_props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(grid_doubles));
  auto grid = kyr_geometry::regular_grid_new("typed", std::move(grid_props), {}, {0, 0, 0}, false, std::nullopt, {},
                                             {{0, 0, 0}, {2, 1, 3}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, -2}});
  struct Case {
    const char* label;
    BufferedGeometry g;
    int format;
    const char* unpack;        // struct code of one sample
    const char* first_samples; // Python list of the first trace's samples
  };
  std::vector<Case> cases;
  cases.push_back({"64-bit integers", line_of(std::move(ints), 3), 9, "q", "[0, 1, 2**40]"});
  cases.push_back({"64-bit floats", line_of(std::move(doubles), 3), 6, "d", "[0.25, 1.0, 1e300]"});
  cases.push_back({"64-bit float volume", BufferedGeometry::segy3d(std::move(grid)), 6, "d", "[0.5, 1.5, 2.5]"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    const auto file = write_one(target, std::move(c.g));
    ASSERT_FALSE(file.empty());
    const std::string script = std::string(R"PY(
import struct
data = open(")PY") + file.string() + R"PY(", "rb").read()
fmt, = struct.unpack(">H", data[3224:3226])
assert fmt == )PY" + std::to_string(c.format) + R"PY(, fmt
ns, = struct.unpack(">H", data[3600 + 114:3600 + 116])
samples = list(struct.unpack(">%d)PY" + c.unpack + R"PY(" % ns, data[3840:3840 + 8 * ns]))
assert samples == )PY" + c.first_samples + R"PY(, samples
assert len(data) == 3600 + (240 + 8 * ns) * (len(data) - 3600) // (240 + 8 * ns)
)PY";
    EXPECT_EQ(python(script, dir.path()), 0);
  }
  // Text lists have no SEG-Y sample format.
  auto texts = PropertyValues::empty(PropertyValueType::String);
  texts.as<PropertyValueType::String>().push(std::string("a"));
  kyr_testing::TempDir dir;
  FileWriter target(dir.path());
  auto r = write(target, line_of(std::move(texts), 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Cannot write SEGY: Only float 8 byte, float 4 byte and integer properties are supported.");
}

/// A line of two traces at the given points (x, y, z), each of samples 1, 2.
BufferedGeometry line_at(const std::vector<kyr_geometry::Point>& points) {
  kyr_geometry::LineMesh m;
  auto values = PropertyValues::empty(PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < points.size(); ++i) {
    m.points.push_back(points[i]);
    values.as<PropertyValueType::VecFloat32>().push(std::vector<float>{1, 2});
    if (i + 1 < points.size()) m.primitives.push_back({{i, i + 1}});
  }
  kyr_geometry::PropertyList props;
  props.emplace_back("trace_data", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
  m.common = kyr_geometry::geometry_common_new("at", {}, std::move(props), interval(4.0), true);
  return BufferedGeometry::segy2d(std::move(m));
}

/// The volume of make_volume with another origin.
BufferedGeometry volume_at(kyr_geometry::Point origin) {
  auto g = make_volume();
  auto& grid = *g.get_if<kyr_geometry::RegularGrid>();
  grid.common.origin = origin;
  return g;
}

struct Refusal {
  const char* label;
  BufferedGeometry g;
  std::string message;
};

/// Each geometry is refused with its message, and no file is made.
void expect_refused(std::vector<Refusal>& refusals) {
  for (auto& c : refusals) {
    SCOPED_TRACE(c.label);
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    auto r = write(target, std::move(c.g));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file is made";
  }
}

// Coordinates and elevations go into 32-bit fields under the finest scalar at which every one of
// the file fits (centimetres where they do); segyio reads the integers and scalars, which give
// the positions back. What fits no scalar, and what is not a number, is refused naming the trace
// and the field, before any file is made.
TEST(SegyWriter, CoordinateScalarFitsEveryPosition) {
  struct Case {
    const char* label;
    BufferedGeometry g;
    int xy_scalar, z_scalar;
    const char* z_field; // segyio's name of the elevation field
    // Python lists of the stored CDP X, CDP Y and elevation of the first two traces.
    const char* cdp_x;
    const char* cdp_y;
    const char* elevation;
  };
  std::vector<Case> cases;
  cases.push_back({"centimetres", line_at({{1000.25, 2000.5, 3.25}, {1001.5, 1999, -4}}), -100, -100,
                   "ReceiverDatumElevation", "[100025, 100150]", "[200050, 199900]", "[325, -400]"});
  // An F3-style northing: 60,742,328 m needs decimetres, one value decides for the whole file.
  cases.push_back({"decimetres", line_at({{605835.5, 60742328.25, 10}, {605860, 6074232.5, 12}}), -10, -100,
                   "ReceiverDatumElevation", "[6058355, 6058600]", "[607423283, 60742325]", "[1000, 1200]"});
  cases.push_back({"metres", line_at({{-2e9, 1, 0}, {1e9, 2, 0}}), 1, -100, "ReceiverDatumElevation",
                   "[-2000000000, 1000000000]", "[1, 2]", "[0, 0]"});
  cases.push_back({"hundreds of metres", line_at({{3e10, 0, 0}, {-4.5e10, 0, 0}}), 100, -100, "ReceiverDatumElevation",
                   "[300000000, -450000000]", "[0, 0]", "[0, 0]"});
  cases.push_back({"elevation apart", line_at({{10, 20, -30000000.5}, {10, 21, 5}}), -100, -10, "ReceiverDatumElevation",
                   "[1000, 1000]", "[2000, 2100]", "[-300000005, 50]"});
  // A volume: trace tops origin + u * (10, 0, 0) + v * (0, 20, 0), u from 2, v from 5.
  cases.push_back({"volume", volume_at({500, 60742328, -25000000}), -10, -10, "SourceSurfaceElevation",
                   "[5200, 5200]", "[607424280, 607424480]", "[-250000000, -250000000]"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    const auto file = write_one(target, std::move(c.g));
    ASSERT_FALSE(file.empty());
    const std::string script = fmt::format(R"PY(
import segyio
with segyio.open("{0}", ignore_geometry=True) as f:
    hs = [f.header[t] for t in range(2)]
    assert [h[segyio.TraceField.CDP_X] for h in hs] == {3}, [h[segyio.TraceField.CDP_X] for h in hs]
    assert [h[segyio.TraceField.CDP_Y] for h in hs] == {4}, [h[segyio.TraceField.CDP_Y] for h in hs]
    assert [h[segyio.TraceField.{5}] for h in hs] == {6}, [h[segyio.TraceField.{5}] for h in hs]
    for t in range(f.tracecount):
        assert f.header[t][segyio.TraceField.SourceGroupScalar] == {1}, f.header[t][segyio.TraceField.SourceGroupScalar]
        assert f.header[t][segyio.TraceField.ElevationScalar] == {2}, f.header[t][segyio.TraceField.ElevationScalar]
)PY",
                                           file.string(), c.xy_scalar, c.z_scalar, c.cdp_x, c.cdp_y, c.z_field,
                                           c.elevation);
    EXPECT_EQ(python(script, dir.path()), 0);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Refusal> refusals;
  refusals.push_back({"NaN x", line_at({{1, 2, 3}, {nan, 2, 3}}),
                      "Cannot write SEGY: trace 2 has the CDP X (trace header bytes 181-184) NaN, which a SEG-Y header "
                      "cannot hold"});
  refusals.push_back({"infinite elevation", line_at({{1, 2, -std::numeric_limits<double>::infinity()}, {1, 2, 3}}),
                      "Cannot write SEGY: trace 1 has the receiver datum elevation (trace header bytes 53-56) -inf, which "
                      "a SEG-Y header cannot hold"});
  refusals.push_back({"beyond every scalar", line_at({{1, 2, 3}, {1, -3e13, 3}}),
                      "Cannot write SEGY: trace 2 has the CDP Y (trace header bytes 185-188) -30000000000000, which fits "
                      "no 32-bit header field under any scalar (at most 10000 times 2147483647)"});
  refusals.push_back({"volume beyond every scalar", volume_at({500, 600, 1e14}),
                      "Cannot write SEGY: trace 1 has the source surface elevation (trace header bytes 45-48) "
                      "100000000000000, which fits no 32-bit header field under any scalar (at most 10000 times "
                      "2147483647)"});
  expect_refused(refusals);
}

// Other integer fields written from the geometry: an interval that is not a number, or beyond
// 16 bits in either sign, and grid indices beyond the 32-bit inline and crossline fields, are
// refused instead of being written as 0 or the largest value.
TEST(SegyWriter, IntervalAndGridIndicesThatNoFieldHolds) {
  auto nan_step = make_line("nan", 2, 2);
  nan_step.get_if<kyr_geometry::LineMesh>()->common.attributes = interval(std::numeric_limits<double>::quiet_NaN());
  auto negative_step = make_line("negative", 2, 2);
  negative_step.get_if<kyr_geometry::LineMesh>()->common.attributes = interval(-70);
  auto far_grid = make_volume();
  {
    auto& b = far_grid.get_if<kyr_geometry::RegularGrid>()->bounds;
    b.lower.y += std::int64_t{1} << 32;
    b.upper.y += std::int64_t{1} << 32;
  }
  std::vector<Refusal> refusals;
  refusals.push_back({"NaN interval", std::move(nan_step), "Cannot write SEGY 2D: the sample interval is not a number (NaN)"});
  refusals.push_back({"negative interval beyond 16 bits", std::move(negative_step),
                      "Trace length longer than theoretical maximum for SEGY (-70000 vs 65535)"});
  refusals.push_back({"inline numbers beyond 32 bits", std::move(far_grid),
                      "Cannot write SEGY: the voxet's crossline (u) indices 2 to 4 or inline (v) indices 4294967301 to "
                      "4294967302 do not fit the 32-bit header fields"});
  expect_refused(refusals);
}

TEST(SegyWriter, ComposedTextHeaderCards) {
  segy::SegyHeaderInfo info;
  info.name = std::string(60, 'n');
  info.epsg = "EPSG:4326";
  const auto text = segy::compose_text_header(info, {}, {});
  ASSERT_EQ(text.size(), 3200u);
  EXPECT_EQ(text.substr(80, 4), "C 2 ");
  EXPECT_EQ(text.substr(160, 11), "C 3 nnnnnnn");
  EXPECT_EQ(text.substr(3120, 3), "C40");
  // A name outside ASCII still gives 3200 bytes: each such character is one "?".
  info.name = "St\xC3\xB6rung \xE4\xBA\x95\xE5\x8C\x97 \xF0\x9F\x8C\x8B";
  const auto named = segy::compose_text_header(info, {}, {});
  ASSERT_EQ(named.size(), 3200u);
  EXPECT_EQ(named.substr(80, 40), "C 2 Geometry name:         St?rung ?? ? ");
}

} // namespace

namespace {

// The volume's span records whether the original textual header is written beside the file.
TEST(SegyWriter, VolumeSpanNamesTheHeaderFlag) {
  namespace tr = kyr_helper::tracing;
  auto sink = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("info"));
  tr::add_sink(sink);
  for (bool original : {false, true}) {
    kyr_testing::TempDir dir;
    FileWriter target(dir.path());
    (void)write(target, make_volume(), original); // the side file may be refused: the span is entered first
  }
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::off());
  std::vector<bool> flags;
  for (const auto& s : sink->spans())
    if (s.name == "write_voxet_intern")
      for (const auto& [key, value] : s.attributes)
        if (key == "write_old_header") flags.push_back(std::get<bool>(value));
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));
}

} // namespace
