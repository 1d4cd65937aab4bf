#pragma once
// SEG-Y files written by segyio (python3-segyio) for the reader tests, made once per test program
// in a temporary directory:
//  - ibm3d.sgy, ieee_le3d.sgy, gap3d.sgy: inlines 10-12, crosslines 20-23, 12 samples of
//    il*1000 + xl*10 + k*0.5 (IBM big-endian, IEEE little-endian, and IEEE without (11, 21));
//  - line2d.sgy: 5 traces of 7 samples (i*100 + k) with one extended text header;
//  - big3d.sgy: inlines 100-119, crosslines 200-239, 60 IBM samples, a few traces left out;
//  - long2d.sgy: 300 traces of 25 samples;
//  - int24.sgy, empty.sgy, single.sgy, oneline.sgy: small hand-made files.

#include <filesystem>

namespace kyr_parsers::testing {

/// The directory of the fixtures; empty when they could not be made.
const std::filesystem::path& segyio_fixture_dir();

} // namespace kyr_parsers::testing
