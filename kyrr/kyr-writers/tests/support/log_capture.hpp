#pragma once
// Captures the log events of a test at a level, and counts those that begin with a text.

#include <memory>
#include <string_view>

#include "kyr_helper/tracing.hpp"

namespace testing_support {

struct LogCapture {
  std::shared_ptr<kyr_helper::tracing::CaptureSink> sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  explicit LogCapture(std::string_view filter) {
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse(filter));
    kyr_helper::tracing::add_sink(sink);
  }
  ~LogCapture() {
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& e : sink->events()) n += e.message.rfind(prefix, 0) == 0;
    return n;
  }
};

} // namespace testing_support
