#pragma once
// SEG-Y files written by segyio (python3-segyio) for the reader tests, made once per test program
// in a temporary directory:
//  - ibm3d.sgy, ieee_le3d.sgy, ibm_le3d.sgy, gap3d.sgy: inlines 10-12, crosslines 20-23, 12
//    samples of il*1000 + xl*10 + k*0.5 (IBM big-endian, IEEE and IBM little-endian, and IEEE
//    without (11, 21));
//  - nocoords3d.sgy (inlines 1-5, crosslines 20-24, 50 samples), nocoords1xN.sgy (inline 0,
//    crosslines 0-5) and nocoordsMx1.sgy (inlines 0-5, crossline 0), 10 samples: the same values,
//    IBM big-endian, every trace's coordinates 0;
//  - line2d.sgy: 5 traces of 7 samples (i*100 + k) with one extended text header;
//  - big3d.sgy: inlines 100-119, crosslines 200-239, 60 IBM samples, a few traces left out;
//  - long2d.sgy: 300 traces of 25 samples;
//  - rev0_counts.sgy: 24 traces of 9 samples (i + k/16) on inlines 1-4, crosslines 1-6, whose
//    trace headers give no sample count; one2d.sgy: a line of one trace; utm2d.sgy: 3 traces at
//    x = (61234567 + i) / 100, y = (987654321 - i) / 100;
//  - int24.sgy, empty.sgy, single.sgy, oneline.sgy: small hand-made files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kyr_parsers::testing {

/// The directory of the fixtures; empty when they could not be made.
const std::filesystem::path& segyio_fixture_dir();

struct TraceSpec {
  std::int32_t inline_no;
  std::int32_t crossline_no;
  std::int32_t x;
  std::int32_t y;
};

/// A big-endian file of Float32 traces of 4 samples at 4000 us, in feet, with the given traces
/// (coordinate scalar -10) and optionally a tape label in front. A file without traces ends in
/// 241 bytes that hold no complete trace (a shorter file is no SEG-Y file).
std::string make_segy_file(const std::vector<TraceSpec>& traces, bool tape_label = false);

} // namespace kyr_parsers::testing
