/*
 * Makes SEG-Y input for the reader tests in two ways. An embedded Python script fills a temporary
 * directory with files from segyio and a few packed by hand; it runs once per program, on the
 * first request for that directory. The other way needs neither Python nor a disk: it assembles a
 * small big-endian file in a string from a list of trace positions. The two paths share no state,
 * so tests of the second kind still work where the script cannot run.
 */
#include "support/segy_fixtures.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::testing {

namespace {
// The raw literal passes Python's quotes and indentation through unchanged. Samples encode their
// position, so a misplaced trace shows in its values: inline 11, crossline 21, sample 3 gives
// 11000 + 210 + 1.5 = 11211.5. Coordinates are stored in hundredths: inline 10, crossline 20 has x
// = 155000, read as 1550. In big3d.sgy just the sum 333 is divisible by 37, which leaves out 18 of
// 800 traces, and the exempt first and last inlines keep the grid's corners. The .dt loop must
// follow the cubes it opens, including the patch to nointerval3d.sgy.
constexpr const char* kMakeFixtures = R"PY(
import sys, numpy as np, segyio
out = sys.argv[1]
def value(il, xl, k): return il * 1000.0 + xl * 10.0 + k * 0.5
def cube(name, fmt, endian, gap=False, ilines=(10, 11, 12), xlines=(20, 21, 22, 23), ns=12, hole=None, coords=True,
         interval=4000, trace_interval=0, first_trace_interval=None, xy=None):
    hole = hole or (lambda il, xl: gap and (il, xl) == (11, 21))
    pairs = [(il, xl) for il in ilines for xl in xlines if not hole(il, xl)]
    spec = segyio.spec()
    spec.format = fmt
    spec.samples = list(range(ns))
    spec.tracecount = len(pairs)
    spec.endian = endian
    with segyio.create(f"{out}/{name}", spec) as f:
        f.bin.update({segyio.BinField.Interval: interval, segyio.BinField.Samples: ns})
        for i, (il, xl) in enumerate(pairs):
            x, y = (100000 + 2500 * xl + 500 * il, 200000 + 3000 * il) if coords else (0, 0)
            if xy and xy(il, xl): x, y = xy(il, xl)
            f.header[i] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                           segyio.TraceField.CDP_X: x,
                           segyio.TraceField.CDP_Y: y,
                           segyio.TraceField.SourceGroupScalar: -100,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: ns,
                           segyio.TraceField.TRACE_SAMPLE_INTERVAL:
                               first_trace_interval if i == 0 and first_trace_interval is not None else trace_interval}
            f.trace[i] = np.array([value(il, xl, k) for k in range(ns)], dtype=np.float32)
def line(name, n=5, ns=7):
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(ns))
    spec.tracecount = n
    spec.ext_headers = 1
    with segyio.create(f"{out}/{name}", spec) as f:
        f.bin.update({segyio.BinField.Interval: 2000, segyio.BinField.Samples: ns,
                      segyio.BinField.ExtendedHeaders: 1})
        f.text[1] = b"C 1 EXTENDED HEADER"
        for i in range(n):
            f.header[i] = {segyio.TraceField.CDP_X: 123456 + 100 * i, segyio.TraceField.CDP_Y: 5000,
                           segyio.TraceField.SourceGroupScalar: -100, segyio.TraceField.ElevationScalar: -10,
                           segyio.TraceField.ReceiverDatumElevation: 50 * i,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: ns}
            f.trace[i] = np.array([i * 100.0 + k for k in range(ns)], dtype=np.float32)
# As segyio writes them: revision 0 with the fixed-length flag 0, but trace headers that give
# no sample count (the binary header's holds), a line of one trace, UTM coordinates beyond what a
# 32-bit float holds.
def no_counts(name, n=24, ns=9):
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(ns))
    spec.tracecount = n
    with segyio.create(f"{out}/{name}", spec) as f:
        f.bin.update({segyio.BinField.Interval: 1000, segyio.BinField.Samples: ns})
        for i in range(n):
            f.header[i] = {segyio.TraceField.CDP_X: 1000 + 10 * (i % 6), segyio.TraceField.CDP_Y: 100 * (i // 6),
                           segyio.TraceField.INLINE_3D: 1 + i // 6, segyio.TraceField.CROSSLINE_3D: 1 + i % 6,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: 0}
            f.trace[i] = np.array([i + k / 16 for k in range(ns)], dtype=np.float32)
def utm(name):
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(3))
    spec.tracecount = 3
    with segyio.create(f"{out}/{name}", spec) as f:
        f.bin.update({segyio.BinField.Interval: 4000, segyio.BinField.Samples: 3})
        for i in range(3):
            f.header[i] = {segyio.TraceField.CDP_X: 61234567 + i, segyio.TraceField.CDP_Y: 987654321 - i,
                           segyio.TraceField.SourceGroupScalar: -100, segyio.TraceField.TRACE_SAMPLE_COUNT: 3}
            f.trace[i] = np.zeros(3, dtype=np.float32)
no_counts("rev0_counts.sgy")
line("one2d.sgy", n=1)
utm("utm2d.sgy")
cube("ibm3d.sgy", 1, "big")
cube("ieee_le3d.sgy", 5, "little")
cube("ibm_le3d.sgy", 1, "little")
cube("gap3d.sgy", 5, "big", gap=True)
# Grids narrower than three inlines or crosslines.
cube("narrow3x2.sgy", 5, "big", ilines=(10, 11), xlines=(20, 21, 22))
cube("narrow2x3.sgy", 5, "big", ilines=(10, 11, 12), xlines=(20, 21))
cube("narrow2x2.sgy", 5, "big", ilines=(10, 11), xlines=(20, 21))
# Cubes whose traces carry no coordinates, as segyio's own small.sgy, 1xN.sgy and Mx1.sgy.
cube("nocoords3d.sgy", 1, "big", ilines=range(1, 6), xlines=range(20, 25), ns=50, coords=False)
cube("nocoords1xN.sgy", 1, "big", ilines=(0,), xlines=range(6), ns=10, coords=False)
cube("nocoordsMx1.sgy", 1, "big", ilines=range(6), xlines=(0,), ns=10, coords=False)
line("line2d.sgy")
# Traces whose CDP X/Y is no position: the 32-bit minimum in the last two traces of one inline
# (as segysak's F3 inline files), in the last trace of the first inline of a cube, in all traces
# of an inline; 0/0 in the last trace of an inline. And a cube at local coordinates whose first
# trace lies at 0/0 as the others place it.
NONE = -2147483648
cube("nocoordlast.sgy", 5, "big", ilines=(10,), xlines=range(20, 30), xy=lambda il, xl: (NONE, NONE) if xl >= 28 else None)
cube("nocoordcorner3d.sgy", 5, "big", xy=lambda il, xl: (NONE, NONE) if (il, xl) == (10, 23) else None)
cube("nocoordall.sgy", 5, "big", ilines=(10,), xlines=range(20, 24), xy=lambda il, xl: (NONE, NONE))
cube("zerolast.sgy", 5, "big", ilines=(10,), xlines=range(20, 30), xy=lambda il, xl: (0, 0) if xl == 29 else None)
cube("zeroorigin3d.sgy", 5, "big", xy=lambda il, xl: (2500 * (xl - 20) + 500 * (il - 10), 3000 * (il - 10)))
# No sample interval in the binary or the trace headers, but one in the extended field of the
# original recording (bytes 3281-3288), which no reader takes for the samples'.
cube("nointerval3d.sgy", 5, "big", interval=0)
with open(f"{out}/nointerval3d.sgy", "r+b") as g:
    g.seek(3280)
    g.write(__import__("struct").pack(">d", 250.0))
# None in the binary header, but in the trace headers: in all of them, or in all but the first.
cube("traceinterval3d.sgy", 5, "big", interval=0, trace_interval=2000)
cube("latetraceinterval3d.sgy", 5, "big", interval=0, trace_interval=2000, first_trace_interval=0)
# Binary and trace headers that disagree.
cube("twointervals3d.sgy", 5, "big", interval=1000, trace_interval=2000)
# Beside each, the step between samples in ms as segyio reads the file.
for name in ("nointerval3d.sgy", "traceinterval3d.sgy", "latetraceinterval3d.sgy", "twointervals3d.sgy"):
    with segyio.open(f"{out}/{name}") as f, open(f"{out}/{name}.dt", "w") as d:
        d.write(repr(float(f.samples[1] - f.samples[0])))
# Larger files whose uploads take several messages.
cube("big3d.sgy", 1, "big", ilines=range(100, 120), xlines=range(200, 240), ns=60,
     hole=lambda il, xl: (il + xl) % 37 == 0 and il not in (100, 119))
line("long2d.sgy", n=300, ns=25)
import struct
def raw(name, fmt, ns, traces, fixed=1, pad=0):
    text = b"C" + b" " * 3199
    b = bytearray(400)
    struct.pack_into(">H", b, 16, 1000)
    struct.pack_into(">H", b, 20, ns)
    struct.pack_into(">H", b, 24, fmt)
    struct.pack_into(">H", b, 302, fixed)
    width = {5: 4, 7: 3}[fmt]
    body = bytearray()
    for il, xl in traces:
        h = bytearray(240)
        struct.pack_into(">H", h, 114, ns)
        struct.pack_into(">i", h, 188, il)
        struct.pack_into(">i", h, 192, xl)
        struct.pack_into(">i", h, 180, 100 * xl)
        struct.pack_into(">i", h, 184, 100 * il)
        body += h + bytes(width * ns)
    with open(f"{out}/{name}", "wb") as f:
        f.write(text + bytes(b) + bytes(body) + bytes(pad))
raw("int24.sgy", 7, 4, [(1, 1)])
raw("empty.sgy", 5, 1000, [], pad=241)
raw("single.sgy", 5, 4, [(1, 1)])
raw("oneline.sgy", 5, 4, [(5, 1), (5, 2), (5, 3), (5, 4)])
)PY";
} // namespace

// The static local runs the script on the first call and keeps its outcome, success or failure,
// for the rest of the program. A failed run is therefore not tried again, and callers must check
// for an empty path before they use a fixture. The hand-packed files come from the same script, so
// they are missing too when numpy or segyio cannot be imported.
const std::filesystem::path& segyio_fixture_dir() {
  static const std::unique_ptr<kyr_testing::TempDir> dir = [] {
    auto d = std::make_unique<kyr_testing::TempDir>("segy-fixtures");
    kyr_testing::write_file(*d / "make.py", kMakeFixtures);
    const std::string cmd = "/usr/bin/python3 " + (*d / "make.py").string() + " " + d->path().string();
    // A nonzero status covers both a missing interpreter and an exception halfway through the
    // script. Dropping the directory then keeps tests from seeing a partly filled set of fixtures.
    if (std::system(cmd.c_str()) != 0) d.reset();
    return d;
  }();
  // Static because the function returns a reference, which must outlive the call.
  static const std::filesystem::path none;
  return dir ? dir->path() : none;
}

// The size follows from the parts: 3200 bytes of text, 400 of binary header and 256 for each
// trace, plus 128 with a label. Two traces without a label make 3600 + 512 = 4112 bytes. Sample
// values are left at zero, so tests can tell traces apart by their header fields alone.
std::string make_segy_file(const std::vector<TraceSpec>& traces, bool tape_label) {
  std::string f;
  if (tape_label) {
    // The label is blank-filled ASCII with fields at fixed columns; columns 9 to 18 stay blank. It
    // shifts everything after it by 128 bytes.
    std::string label(128, ' ');
    std::memcpy(label.data(), "0001", 4);
    std::memcpy(label.data() + 4, "SY1.0", 5);
    std::memcpy(label.data() + 19, "+000032768", 10);
    f += label;
  }
  // Offsets are taken from the current size before each block is appended, so the same code works
  // with and without a label. They are indices, not pointers, because growing the string may move
  // its bytes.
  const std::size_t text = f.size();
  f += std::string(3200, ' ');
  f[text] = 'C';
  // The text header is 40 cards of 80 characters without line breaks, so the second card starts at
  // byte 80.
  std::memcpy(f.data() + text + 80, "C 2 SECOND CARD", 15);
  const std::size_t bin = f.size();
  f += std::string(400, '\0');
  // Writes the high byte first whatever the host's byte order: 4000 is 0x0FA0 and becomes 0F A0.
  // The offset counts from the start of the whole string, and the bytes must already exist.
  const auto put16 = [&](std::size_t off, std::uint16_t v) {
    f[off] = static_cast<char>(v >> 8);
    f[off + 1] = static_cast<char>(v);
  };
  const auto put32 = [&](std::size_t off, std::uint32_t v) {
    // Byte i, counted from the lowest, lands at offset 3 - i, so 77 becomes 00 00 00 4D.
    for (int i = 0; i < 4; ++i) f[off + static_cast<std::size_t>(3 - i)] = static_cast<char>(v >> (8 * i));
  };
  put32(bin + 0, 77);     // job id
  put16(bin + 16, 4000);  // sample interval
  put16(bin + 20, 4);     // samples
  put16(bin + 24, 5);     // Float32
  put16(bin + 54, 2);     // feet
  put16(bin + 302, 1);    // fixed length
  // The major revision has a byte of its own; the minor one after it keeps the zero from the fill.
  f[bin + 300] = 2;       // revision 2.0
  for (const auto& t : traces) {
    const std::size_t h = f.size();
    // A 240-byte header and 4 samples of 4 bytes. The 16 must agree with the sample count in the
    // binary header and in each trace header.
    f += std::string(240 + 16, '\0');
    put16(h + 28, 0xFFFF); // trace identification: Other
    // A negative scalar divides, so a TraceSpec x of 1234 stands for 123.4. The cast keeps the
    // two's complement bits: -10 is stored as FF F6.
    put16(h + 70, static_cast<std::uint16_t>(-10));
    put16(h + 114, 4);
    // Casting to unsigned keeps the bit pattern of negative coordinates and line numbers and makes
    // the shifts in put32 well defined.
    put32(h + 180, static_cast<std::uint32_t>(t.x));
    put32(h + 184, static_cast<std::uint32_t>(t.y));
    put32(h + 188, static_cast<std::uint32_t>(t.inline_no));
    put32(h + 192, static_cast<std::uint32_t>(t.crossline_no));
  }
  // One byte more than a trace header, but 15 short of the 256 a whole trace takes.
  if (traces.empty()) f += std::string(241, '\0');
  return f;
}


} // namespace kyr_parsers::testing
