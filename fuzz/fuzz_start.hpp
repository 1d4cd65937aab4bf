#pragma once
// The start-up every fuzz target shares (fuzz_start.cpp, linked into each by kyr_fuzz_target).
// Before the first input, the target runs once on the empty input, on each of its seeds and on
// the inputs it adds here, so that what the process keeps for good is made then: the tracing's
// state and its span stack, the libraries' own start-up (HDF5, GDAL, SQLite, protobuf), the
// readers' tables. An input whose run leaves more allocations than frees is run once more by
// libFuzzer to look for a leak, which would count the first input twice in its time and memory.

#include <string>
#include <vector>

namespace kyr_fuzz {

/// A target's own set-up before any run, where it has one.
[[gnu::weak]] void set_up();

/// Inputs a target runs before its first beside its seeds, where it has some: of the kinds of
/// reading its seeds lack.
[[gnu::weak]] std::vector<std::string> warm_up_inputs();

} // namespace kyr_fuzz
