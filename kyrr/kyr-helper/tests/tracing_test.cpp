/*
 * Drives spans, events and kept reader warnings through the macros and scope objects, then checks
 * what arrives at a capturing sink or in a ReaderWarnings list. Filter and sinks are set through
 * free functions, so the fixture opens the filter and adds its sink before a test and undoes both
 * after it. Events reach the sink when they are told, spans when they close. Reader warnings also
 * take a second path that does not ask the filter, into the list of the innermost
 * KeepReaderWarnings on the same thread.
 */
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/reader_warnings.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

namespace kyr_helper::tracing {
namespace {

TEST(Filter, Directives) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  // A directive's target matches as a plain prefix, not by whole name parts: kyr covers
  // kyr_network. Where several match, the more specific one decides: under
  // kyr=info,kyr_helper=error a Warn from kyr_helper::file meets error and is turned away, while a
  // Warn from kyr_network meets info and passes. A level without a target is the default for the
  // rest; with no such default, unmatched targets are off.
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
    // Lets every level through, so a test that needs a narrower filter sets it in its own body.
    set_filter(Filter::parse("trace"));
    add_sink(sink);
  }
  void TearDown() override {
    // A sink left registered would go on collecting from the tests that follow, and a filter left
    // open would change what they record.
    remove_sink(sink);
    set_filter(Filter::off());
  }
  // gtest builds a new fixture object for each test, so no captured spans or events carry over.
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
  // A span is delivered when it closes, so the inner one comes first although it was opened last.
  EXPECT_EQ(spans[0].name, "inner");
  EXPECT_EQ(spans[1].name, "outer");
  EXPECT_EQ(spans[0].context.trace_id, spans[1].context.trace_id);
  EXPECT_EQ(spans[0].parent_span_id, spans[1].context.span_id);
  // An all-zero parent id marks a root span.
  EXPECT_EQ(spans[1].parent_span_id, (std::array<std::uint8_t, 8>{}));
  // An event belongs to the innermost open span alone: "in inner" is not repeated on outer.
  ASSERT_EQ(spans[0].events.size(), 1u);
  EXPECT_EQ(spans[0].events[0].message, "in inner");
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  // Events also reach the sink on their own, in the order told, each with the names of the spans
  // open at that moment, outermost first.
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"outer", "inner"}));
}

// Unwinding destroys inner, then outer. Both must leave the stack and still be delivered, or later
// spans on this thread would get a stale parent.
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
  // Replaces the fixture's filter before the span is opened, so the span's target matches no
  // directive.
  set_filter(Filter::parse("kyr_network=info"));
  {
    Span s("kyr_helper::test", "quiet");
    EXPECT_FALSE(s.recorded());
    // The name stack is kept apart from recording: an unrecorded span still shows where the code
    // is.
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
  // The counter shows whether the argument was evaluated at all. A plain function call would
  // evaluate it first, so the macro has to ask the filter before it touches its arguments.
  auto counted = [&] { return ++calls; };
  KYR_TRACE("kyr_helper::test", "{}", counted());
  EXPECT_EQ(calls, 0);
}

TEST_F(TracingTest, TraceparentFormat) {
  Span s("kyr_helper::test", "op");
  // The context is optional and is dereferenced next, so a missing one must end the test here.
  ASSERT_TRUE(s.context());
  const auto tp = traceparent(*s.context());
  // 2 version digits, 32 of trace id, 16 of span id and 2 of flags, with three dashes, make 55.
  // The trace id fills offsets 3 to 34 and the span id 36 to 51.
  ASSERT_EQ(tp.size(), 55u) << tp;
  EXPECT_EQ(tp.substr(0, 3), "00-");
  EXPECT_EQ(tp[35], '-');
  EXPECT_EQ(tp.substr(52), "-01");
  // Samples both ends of each id and one digit inside the trace id; the digits must be lower-case
  // hex.
  for (std::size_t i : {3u, 20u, 34u, 36u, 51u})
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(tp[i])) && !std::isupper(tp[i])) << tp;
}

// Reader warnings are kept for the call whatever the filter says, and only the readers': the
// sinks still see what the filter enables, other threads and other targets keep nothing, an
// inner scope keeps its own.
TEST_F(TracingTest, ReaderWarningsAreKeptWhateverTheFilterAndOnlyOnTheirThread) {
  struct Case {
    std::string filter;
    bool sink_sees;
  };
  for (const Case& c : {Case{"off", false}, Case{"error", false}, Case{"warn", true}, Case{"polyload=warn", true}}) {
    SCOPED_TRACE(c.filter);
    set_filter(Filter::parse(c.filter));
    sink->clear();
    // Declared outside the keeping scope, so that the lists outlive their keepers and can be read
    // afterwards.
    ReaderWarnings outer, inner;
    {
      const KeepReaderWarnings keep(outer);
      KYR_WARN("polyload", "face left out at line {}", 7);
      KYR_WARN("kyr_parsers::vtk", "cell {} left out", 2);
      KYR_ERROR("pemo_segy_in", "trace dropped");
      KYR_INFO("kyr_parsers::vtk", "read");
      KYR_WARN("kyr3_api::connection", "slow peer");
      // A reader's target matches whole or up to "::", unlike the filter's plain prefixes:
      // kyr_parsers::vtk counts as kyr_parsers, but polyloader does not count as polyload.
      KYR_WARN("polyloader", "not a reader's");
      // Joined inside the scope, so the other thread warns while keep is active here and still
      // leaves nothing in its list.
      std::thread([] { KYR_WARN("polyload", "on another thread"); }).join();
      {
        // The nested keeper takes over until its scope ends, then outer receives again, which
        // "after" shows.
        const KeepReaderWarnings nested(inner);
        KYR_WARN("kyr_parsers", "inner");
      }
      KYR_WARN("kyr_parsers", "after");
    }
    KYR_WARN("polyload", "outside");
    // Errors first, then what was left out, then the rest, each in the order it came.
    const std::vector<ReaderWarning> kept = {{"pemo_segy_in", "trace dropped"},
                                             {"polyload", "face left out at line 7"},
                                             {"kyr_parsers::vtk", "cell 2 left out"},
                                             {"kyr_parsers", "after"}};
    EXPECT_EQ(outer.list(), kept);
    EXPECT_EQ(inner.list(), (std::vector<ReaderWarning>{{"kyr_parsers", "inner"}}));
    bool seen = false;
    // The polyload warning is looked for because it is the one that all four filters decide as
    // sink_sees says; polyload=warn names no other reader.
    for (const auto& e : sink->events()) seen |= e.message == "face left out at line 7";
    EXPECT_EQ(seen, c.sink_sees);
  }
}

// A warning kept while a file is read names the file: before its text where the text does not
// name it already (by the name as given or its last part, not as a part of another name); the
// innermost file read names it; the log keeps the text as told.
TEST_F(TracingTest, AWarningKeptWhileAFileIsReadNamesTheFile) {
  // The log has to receive the warnings too, as the last check compares its text with the kept
  // one.
  set_filter(Filter::parse("warn"));
  sink->clear();
  ReaderWarnings kept;
  {
    const KeepReaderWarnings keep(kept);
    KYR_WARN("polyload", "before any file");
    const ReadingFile reading("pits/east.obj");
    KYR_WARN("polyload", "line 3: face left out");
    KYR_WARN("polyload", "east.obj: 2 faces left out");
    KYR_WARN("polyload", "pits/east.obj has no normals");
    KYR_WARN("polyload", "the material of feast.obj2 is unknown");
    // The first hit for east.obj lies inside feast.obj and does not count; the search has to go on
    // to the second, which stands alone. The next warning has only the embedded hit and so gets
    // the prefix.
    KYR_WARN("polyload", "feast.obj is not east.obj's library");
    KYR_WARN("polyload", "the material of feast.obj is unknown");
    {
      // The inner file's name replaces the outer one until this scope closes; it is not joined to
      // it.
      const ReadingFile library("east.mtl");
      KYR_WARN("polyload", "newmtl without a name at line 1");
    }
    KYR_WARN("kyr_parsers", "after the library");
  }
  // The two texts with "left out" move to the front, so "before any file", told first, stands
  // third. It has no prefix because no file was being read.
  const std::vector<ReaderWarning> want = {{"polyload", "pits/east.obj: line 3: face left out"},
                                           {"polyload", "east.obj: 2 faces left out"},
                                           {"polyload", "before any file"},
                                           {"polyload", "pits/east.obj has no normals"},
                                           {"polyload", "pits/east.obj: the material of feast.obj2 is unknown"},
                                           {"polyload", "feast.obj is not east.obj's library"},
                                           {"polyload", "pits/east.obj: the material of feast.obj is unknown"},
                                           {"polyload", "east.mtl: newmtl without a name at line 1"},
                                           {"kyr_parsers", "pits/east.obj: after the library"}};
  EXPECT_EQ(kept.list(), want);
  bool logged_as_told = false;
  for (const auto& e : sink->events()) logged_as_told |= e.message == "line 3: face left out";
  EXPECT_TRUE(logged_as_told);
}

TEST(ReaderWarnings, BeyondTheCapTheRestIsCounted) {
  ReaderWarnings kept;
  for (std::size_t i = 0; i < ReaderWarnings::kMaxKept + 3; ++i) kept.keep("polyload", std::to_string(i));
  const auto list = kept.list();
  ASSERT_EQ(list.size(), ReaderWarnings::kMaxKept + 1);
  EXPECT_EQ(list[ReaderWarnings::kMaxKept - 1].message, std::to_string(ReaderWarnings::kMaxKept - 1));
  EXPECT_EQ(list.back().message, "3 further warnings not listed");
  ReaderWarnings one;
  // One call more than the cap gives the singular wording. The texts are all equal, yet without a
  // site argument they are not folded into one kind.
  for (std::size_t i = 0; i <= ReaderWarnings::kMaxKept; ++i) one.keep("polyload", "w");
  EXPECT_EQ(one.list().back().message, "1 further warning not listed");
}

// One place in the code that warns many times leaves room for every other: its first warnings
// are kept and the rest counted on the last; what left data out comes first; the list stays within
// its count and its bytes however many kinds and however long their texts; what is not UTF-8 is
// kept as U+FFFD.
TEST(ReaderWarnings, TheCapDropsRepeatsNeverAKind) {
  const auto bytes_of = [](const std::vector<ReaderWarning>& list) {
    std::size_t n = 0;
    for (const auto& w : list) n += w.message.size() + w.target.size();
    return n;
  };
  {
    ReaderWarnings kept;
    const KeepReaderWarnings keep(kept);
    // All 300 come from one place in the code and so are one kind, although the number in each
    // text differs.
    for (int i = 0; i < 300; ++i) KYR_WARN("kyr_parsers::ifc", "The property p{} is read as text", i);
    KYR_WARN("kyr_parsers::ifc", "bodies of 2 kinds are left out");
    KYR_ERROR("pemo_segy_in", "trace 4 dropped");
    const auto list = kept.list();
    ASSERT_EQ(list.size(), ReaderWarnings::kPerKind + 2);
    EXPECT_EQ(list[0].message, "trace 4 dropped");
    EXPECT_EQ(list[1].message, "bodies of 2 kinds are left out");
    EXPECT_EQ(list[2].message, "The property p0 is read as text");
    // The kept texts run from p0 to p(kPerKind - 1), and the last of them carries the count of the
    // other 300 - kPerKind.
    EXPECT_EQ(list.back().message, fmt::format("The property p{} is read as text (and {} more of this kind)",
                                               ReaderWarnings::kPerKind - 1, 300 - ReaderWarnings::kPerKind));
  }
  struct Case {
    const char* label;
    std::size_t kinds;
    std::size_t length;
  };
  for (const Case c : {Case{"many short kinds", 150, 100}, Case{"long texts", 120, 1'000'000},
                       Case{"more kinds than kept", 500, 5000}}) {
    SCOPED_TRACE(c.label);
    ReaderWarnings kept;
    // The third argument stands for the place in the code, so each kind gets three warnings under
    // one site.
    for (std::size_t k = 0; k < c.kinds; ++k)
      for (int repeat = 0; repeat < 3; ++repeat)
        kept.keep("kyr_parsers", fmt::format("kind {} {}", k, std::string(c.length, 'x')), fmt::format("site {}", k));
    const auto list = kept.list();
    // Every kind told, up to as many as are kept; each kind's warnings all counted.
    const std::size_t told = std::min(c.kinds, ReaderWarnings::kMaxKept);
    const bool dropped = c.kinds > told;
    ASSERT_LE(list.size(), ReaderWarnings::kMaxKept + (dropped ? 1 : 0));
    std::map<std::size_t, std::size_t> counted;
    // When kinds were dropped, the last entry is the closing count, which does not start with
    // "kind" and must not be parsed.
    for (std::size_t i = 0; i + (dropped ? 1 : 0) < list.size(); ++i) {
      std::size_t k = 0, more = 0;
      ASSERT_EQ(std::sscanf(list[i].message.c_str(), "kind %zu ", &k), 1) << list[i].message;
      if (const auto at = list[i].message.rfind("(and "); at != std::string::npos) {
        ASSERT_EQ(std::sscanf(list[i].message.c_str() + at, "(and %zu more", &more), 1);
      }
      // An entry stands for itself and for those counted on it, so three entries, or one with "and
      // 2 more", both add up to 3.
      counted[k] += 1 + more;
    }
    ASSERT_EQ(counted.size(), told);
    for (const auto& [k, n] : counted) EXPECT_EQ(n, 3u) << k;
    if (dropped) {
      EXPECT_EQ(list.back().message, fmt::format("{} further warnings not listed", 3 * (c.kinds - told)));
    }
    // The bound allows one full message beyond kMaxBytes, plus kShortBytes and 64 bytes for each
    // entry. The long texts alone come to 120 * 3 * 1,000,000 = 360,000,000 bytes, so they have to
    // be cut.
    EXPECT_LE(bytes_of(list), ReaderWarnings::kMaxBytes + ReaderWarnings::kMaxMessageBytes +
                                  ReaderWarnings::kMaxKept * (ReaderWarnings::kShortBytes + 64));
  }
  ReaderWarnings odd;
  // FF and FE can never occur in UTF-8, and C3 opens a two-byte sequence that never ends. Each
  // becomes its own U+FFFD, three in all.
  odd.keep("kyr_parsers", std::string("name \xFF\xFEwall\xC3"));
  EXPECT_EQ(odd.list().front().message, "name \xEF\xBF\xBD\xEF\xBF\xBDwall\xEF\xBF\xBD");
}

// The three answers differ within one process, so the variable must be read anew on each call and
// not cached. An empty value counts as not set.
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
