/*
 * Follows an error from the place where it is raised to the report a caller reads. The small
 * functions at the top raise a SampleError or a plain message and pass it on through the KYR_TRY
 * macros; the tests then check the cause's type, the display text, the context chain, the input
 * location, the active spans and the source location.
 */
#include "kyr_helper/error.hpp"

#include <gtest/gtest.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {
namespace {

struct SampleError {
  int code;
};
// The report takes its display text from this overload and its debug text from the record below:
// code -1 gives "sample -1" and "SampleError { code: -1 }".
std::string error_message(const SampleError& e) { return "sample " + std::to_string(e.code); }
KYR_DEBUG_RECORD(SampleError, "SampleError", code)

Result<int> parse_positive(int v) {
  if (v < 0) return fail(SampleError{v});
  return v * 2;
}

// For 3 the steps give 6, then 12. For -1 the first KYR_TRY returns at once, so the context
// "second step" is never attached and the display stays "sample -1".
Result<int> twice(int v) {
  KYR_TRY(auto a, parse_positive(v));
  KYR_TRY(auto b, with_context(parse_positive(a), "second step"));
  return b;
}

Status check_void(bool ok) {
  if (!ok) return fail_message("not ok");
  return {};
}

Status call_void(bool ok) {
  KYR_TRY_VOID(check_void(ok));
  return {};
}

TEST(ErrorReport, TryPropagatesAndKeepsCause) {
  EXPECT_EQ(twice(3).value(), 12);
  auto r = twice(-1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<SampleError>());
  EXPECT_FALSE(r.error().holds<MessageError>());
  EXPECT_EQ(r.error().get<SampleError>()->code, -1);
  EXPECT_EQ(r.error().display(), "sample -1");
  EXPECT_EQ(r.error().cause_debug(), "SampleError { code: -1 }");
  EXPECT_TRUE(call_void(true));
  EXPECT_EQ(call_void(false).error().display(), "not ok");
}

TEST(ErrorReport, ContextIsOutermostDisplayAndChainIsFull) {
  auto r = ErrorReport::message("inner").context("middle").context("outer");
  EXPECT_EQ(r.display(), "outer");
  EXPECT_EQ(r.chain(), "outer: middle: inner");
  EXPECT_EQ(r.cause_message(), "inner");
  // The full text names the source file where the report was made, so renaming this file breaks
  // the check.
  EXPECT_NE(r.full().find("error_test.cpp"), std::string::npos);
}

TEST(ErrorReport, InputLocationKeepsTheInnermostAndLeavesTheDisplay) {
  // The first location attached wins: outer.SFS comes later and is ignored.
  auto r = ErrorReport::message("bad value")
               .in_input({"m.SFS", 3, 42})
               .in_input({"outer.SFS", std::nullopt, std::nullopt})
               .context("reading failed");
  EXPECT_EQ(r.display(), "reading failed");
  EXPECT_EQ(r.chain(), "reading failed: bad value");
  ASSERT_TRUE(r.input_location());
  EXPECT_EQ(*r.input_location(), (InputLocation{"m.SFS", 3, 42}));
  EXPECT_NE(r.full().find("reading failed: bad value [in m.SFS, line 3, byte 42] (at "), std::string::npos) << r.full();
  EXPECT_EQ(input_location_text({"f", std::nullopt, 7}), "f, byte 7");
  EXPECT_EQ(input_location_text({"f", std::nullopt, std::nullopt}), "f");
  EXPECT_FALSE(ErrorReport::message("x").input_location());
}

TEST(ErrorReport, RecordsActiveSpansAndLocation) {
  // Declared outside the block because the spans are read after both Span objects have ended; the
  // report must keep their names itself, outermost first.
  std::optional<ErrorReport> report;
  {
    tracing::Span outer("kyr_helper::test", "outer_op");
    tracing::Span inner("kyr_helper::test", "inner_op");
    report = ErrorReport::io(std::make_error_code(std::errc::no_such_file_or_directory), "/x/y");
  }
  EXPECT_EQ(report->spans(), (std::vector<std::string>{"outer_op", "inner_op"}));
  EXPECT_TRUE(report->holds<IoError>());
  EXPECT_EQ(report->get<IoError>()->path, "/x/y");
  EXPECT_GT(report->where().line(), 0u);
}

TEST(Panic, CarriesMessage) {
  try {
    panic("index 5 past the end 3");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index 5 past the end 3");
  }
}

} // namespace
} // namespace kyr_helper
