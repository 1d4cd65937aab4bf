#pragma once
// State shared by the telemetry sources.

#include <atomic>

namespace kyr_helper::telemetry::detail {
/// Number of live span exporters; trace context is injected only while one exists.
extern std::atomic<int> g_exporters_alive;
} // namespace kyr_helper::telemetry::detail
