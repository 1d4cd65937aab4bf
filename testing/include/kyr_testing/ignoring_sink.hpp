#pragma once
// A geometry sink that takes every call and keeps nothing: the base of the tests' and benchmarks'
// small sinks, which override only the calls they look at.

#include <cstdint>

#include "kyr_geometry/discarding_sink.hpp"

namespace kyr_testing {

/// The discarding sink with every point numbered 0.
class IgnoringSink : public kyr_geometry::DiscardingGeometrySink {
public:
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point&) override { return 0; }
};

} // namespace kyr_testing
