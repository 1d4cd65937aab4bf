#pragma once
// The sizes of the section benchmarks' replies, shared by the server and the readers.

#include <cstddef>
#include <cstdint>

namespace kyr_sections_bench {

/// 10^6 points in all, spread over features so that every reply stays below the client's
/// 4 MiB message limit.
inline constexpr std::int64_t kFeatures = 16;
inline constexpr std::size_t kPointsPerFeature = 62'500;
/// A plane of 4096 x 4096 colours.
inline constexpr std::uint32_t kResolution = 4096;
inline constexpr std::size_t kColorsPerChunk = 65'536;

} // namespace kyr_sections_bench
