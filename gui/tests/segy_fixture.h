#pragma once
// SEG-Y files made by segyio for the tests: a volume of three inlines (20, 21, 22) by four
// crosslines (100..103), 6 samples of 4 ms in IEEE floats, ensemble coordinates in centimetres
// (scalar -100; small enough to pass through a 32-bit float exactly) on a 25 m by 12.5 m grid and
// the field record number holding inline + 1000; and a line of ten traces with CDP numbers
// 500..509 placed every 10 m east and 5 m north from (45000, 67800). Trace i holds i, i+1, ... i+5.

#include <QString>

#include <cstdlib>
#include <fstream>
#include <string>

namespace KYR::ClientGUI::testing {

inline constexpr const char* kSegyScript = R"PY(
import sys, numpy as np, segyio
kind, path = sys.argv[1], sys.argv[2]
spec = segyio.spec()
spec.samples = [0, 4, 8, 12, 16, 20]
spec.format = 5
if kind in ("3d", "rev2", "trace-dt", "no-dt"):
    spec.ilines = [20, 21, 22]
    spec.xlines = [100, 101, 102, 103]
    spec.sorting = 2
    traces = [(il, xl) for il in spec.ilines for xl in spec.xlines]
else:
    spec.tracecount = 10
    traces = [(0, 500 + i) for i in range(10)]
with segyio.create(path, spec) as f:
    for tr, (il, xl) in enumerate(traces):
        if kind != "2d":
            x = 4500000 + (xl - 100) * 2500
            y = 6780000 + (il - 20) * 1250
        else:
            x = 4500000 + tr * 1000
            y = 6780000 + tr * 500
        f.header[tr] = {segyio.su.iline: il, segyio.su.xline: xl, segyio.su.cdpx: x, segyio.su.cdpy: y,
                        segyio.su.scalco: -100, segyio.su.fldr: il + 1000, segyio.su.cdp: xl,
                        segyio.su.ns: 6, segyio.su.dt: 4000}
        f.trace[tr] = np.arange(6, dtype=np.float32) + tr
if kind == "rev2":
    # Revision 2 with an interval of 12.5 us: the 16-bit field holds 12, the extended one 12.5.
    import struct
    with open(path, "r+b") as f:
        f.seek(3216); f.write(struct.pack(">h", 12))
        f.seek(3272); f.write(struct.pack(">d", 12.5))
        f.seek(3500); f.write(bytes([2, 0]))
if kind in ("trace-dt", "no-dt"):
    # No interval in the binary header; the trace headers give 2 ms, or none either.
    import struct
    with open(path, "r+b") as f:
        f.seek(3216); f.write(struct.pack(">h", 0))
        for tr in range(len(traces)):
            f.seek(3600 + tr * (240 + 6 * 4) + 116); f.write(struct.pack(">h", 2000 if kind == "trace-dt" else 0))
)PY";

/// Writes the file of `kind` ("3d", "2d", "rev2": the volume as revision 2 with a sample
/// interval of 12.5 µs, "trace-dt" and "no-dt": the volume with no interval in its binary header
/// and 2 ms or none in its trace headers) to `path` with the script kept in `scriptPath`; true
/// when segyio made it.
inline bool makeSegyFile(const std::string& scriptPath, const char* kind, const std::string& path) {
    std::ofstream(scriptPath) << kSegyScript;
    const std::string command = "/usr/bin/python3 '" + scriptPath + "' " + kind + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace KYR::ClientGUI::testing
