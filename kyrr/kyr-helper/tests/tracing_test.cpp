#include "kyr_helper/tracing.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

namespace kyr_helper::tracing {
namespace {

TEST(Filter, Directives) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"", Level::Error, "kyr_helper", false},
      {"off", Level::Error, "kyr_helper", false},
      {"info", Level::Info, "kyr_helper::file", true},
      {"info", Level::Debug, "kyr_helper::file", false},
      {"INFO", Level::Warn, "x", true},
      {"warn,kyr_geometry=trace", Level::Trace, "kyr_geometry::kd_tree", true},
      {"warn,kyr_geometry=trace", Level::Info, "kyr_helper", false},
      {"kyr_geometry=debug", Level::Debug, "kyr_geometry::color", true},
      {"kyr_geometry=debug", Level::Error, "kyr_network", false},
      {"trace,kyr_helper::floats=off", Level::Error, "kyr_helper::floats", false},
      {"trace,kyr_helper::floats=off", Level::Error, "kyr_helper::file", true},
      {"kyr=info,kyr_helper=error", Level::Warn, "kyr_helper::file", false},
      {"kyr=info,kyr_helper=error", Level::Warn, "kyr_network", true},
      {"bogus=level,info", Level::Info, "x", true},       // bad directive ignored
      {"=info,,  debug ", Level::Debug, "x", true},        // empty target ignored, blanks trimmed
      {"kyr_helper", Level::Trace, "kyr_helper::file", true}, // bare target enables all levels
      {"what ever", Level::Error, "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.enabled)
        << c.filter << " / " << c.target;
}

class TracingTest : public ::testing::Test {
protected:
  void SetUp() override {
    set_filter(Filter::parse("trace"));
    add_sink(sink);
  }
  void TearDown() override {
    remove_sink(sink);
    set_filter(Filter::off());
  }
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

TEST_F(TracingTest, SpansNestAndShareTraceId) {
  {
    Span outer("kyr_helper::test", "outer");
    KYR_INFO("kyr_helper::test", "in outer {}", 1);
    {
      Span inner("kyr_helper::test", "inner");
      EXPECT_EQ(active_span_names(), (std::vector<std::string>{"outer", "inner"}));
      KYR_DEBUG("kyr_helper::test", "in inner");
    }
  }
  EXPECT_TRUE(active_span_names().empty());
  const auto spans = sink->spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "inner");
  EXPECT_EQ(spans[1].name, "outer");
  EXPECT_EQ(spans[0].context.trace_id, spans[1].context.trace_id);
  EXPECT_EQ(spans[0].parent_span_id, spans[1].context.span_id);
  EXPECT_EQ(spans[1].parent_span_id, (std::array<std::uint8_t, 8>{}));
  ASSERT_EQ(spans[0].events.size(), 1u);
  EXPECT_EQ(spans[0].events[0].message, "in inner");
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(TracingTest, SpansUnwindOnExceptions) {
  try {
    Span outer("kyr_helper::test", "outer");
    Span inner("kyr_helper::test", "inner");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(active_span_names().empty());
  EXPECT_FALSE(current_span_context().has_value());
  EXPECT_EQ(sink->spans().size(), 2u);
}

TEST_F(TracingTest, DisabledTargetsAreNotRecordedButStillStack) {
  set_filter(Filter::parse("kyr_network=info"));
  {
    Span s("kyr_helper::test", "quiet");
    EXPECT_FALSE(s.recorded());
    EXPECT_EQ(active_span_names(), std::vector<std::string>{"quiet"});
    KYR_INFO("kyr_helper::test", "dropped");
    KYR_INFO("kyr_network::call", "kept");
  }
  EXPECT_TRUE(sink->spans().empty());
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "kept");
}

TEST_F(TracingTest, EventArgumentsAreNotFormattedWhenDisabled) {
  set_filter(Filter::off());
  int calls = 0;
  auto counted = [&] { return ++calls; };
  KYR_TRACE("kyr_helper::test", "{}", counted());
  EXPECT_EQ(calls, 0);
}

TEST_F(TracingTest, TraceparentFormat) {
  Span s("kyr_helper::test", "op");
  ASSERT_TRUE(s.context());
  const auto tp = traceparent(*s.context());
  ASSERT_EQ(tp.size(), 55u) << tp;
  EXPECT_EQ(tp.substr(0, 3), "00-");
  EXPECT_EQ(tp[35], '-');
  EXPECT_EQ(tp.substr(52), "-01");
  for (std::size_t i : {3u, 20u, 34u, 36u, 51u})
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(tp[i])) && !std::isupper(tp[i])) << tp;
}

TEST(NoColor, EmptyKeepsColors) {
  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(no_color_requested());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_TRUE(no_color_requested());
  ::unsetenv("NO_COLOR");
  EXPECT_FALSE(no_color_requested());
}

} // namespace
} // namespace kyr_helper::tracing
