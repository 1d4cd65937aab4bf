#pragma once
// The warnings that readers tell through tracing, captured for one run.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::test_support {

/// The messages of the warnings told while `run` ran, with tracing filtered by `filter` (tracing
/// is off again afterwards).
inline std::vector<std::string> warnings(const std::function<void()>& run, std::string_view filter = "warn") {
  namespace tr = kyr_helper::tracing;
  auto sink = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse(filter));
  tr::add_sink(sink);
  run();
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::off());
  std::vector<std::string> told;
  for (const auto& e : sink->events())
    if (e.level == tr::Level::Warn) told.push_back(e.message);
  return told;
}

} // namespace kyr_parsers::test_support
