// The Surpac line classifiers: each line of the table and the record it must give.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/surpac/grammar.hpp"
#include "kyr_testing/heap.hpp"

namespace kyr_parsers::surpac {
namespace {

namespace tr = kyr_helper::tracing;

/// Counts the unknown-line warnings logged while it lives.
class WarningCounter {
public:
  WarningCounter() : sink_(std::make_shared<tr::CaptureSink>()) {
    tr::set_filter(tr::Filter::parse("kyr_parsers::surpac=warn"));
    tr::add_sink(sink_);
  }
  ~WarningCounter() {
    tr::remove_sink(sink_);
    tr::set_filter(tr::Filter::off());
  }
  std::size_t warnings() const {
    std::size_t n = 0;
    for (const auto& e : sink_->events())
      if (e.level == tr::Level::Warn && e.message.find("Encountered unknown line") != std::string::npos) ++n;
    return n;
  }

private:
  std::shared_ptr<tr::CaptureSink> sink_;
};

struct StringCase {
  const char* line;
  std::uint64_t index;
  StringLine want;
  bool warns;
};

TEST(SurpacGrammar, StringLines) {
  const StringCase cases[] = {
      {"1, 100.0, 200.0, 5.0", 2, PointRecord{1, 100, 200, 5, {}}, false},
      {"  1  ,  100.0  ,  200.0  ,  5.0  ", 2, PointRecord{1, 100, 200, 5, {}}, false},
      {"3,1,2,3,a,,b,", 5, PointRecord{3, 1, 2, 3, {"a", "b"}}, false},
      {"+7,1,2,3", 2, PointRecord{7, 1, 2, 3, {}}, false},
      {"32000,1e3,-2.5E-1,inf", 2, PointRecord{32000, 1000, -0.25, std::numeric_limits<double>::infinity(), {}}, false},
      {"999,1,2,3", 2, PointRecord{999, 1, 2, 3, {}}, false},
      {"32001,1,2,3", 2, UnknownLine{}, true},
      {"word,1,2,3", 2, UnknownLine{}, true},
      {"-1,1,2,3", 2, UnknownLine{}, true},
      {"1,north,2,3", 2, UnknownLine{}, false},
      {"1,2,3", 2, UnknownLine{}, false},
      {"0, 0.000, 0.000, 0.000", 3, SegmentEndRecord{0, 0, 0, 0, {}}, false},
      {"0, 0.000, 0.000, 0.000,", 3, SegmentEndRecord{0, 0, 0, 0, {}}, false},
      {"0, 0.000, 0.000, 0.000, END", 3, EndRecord{0, 0, 0, 0, "END"}, false},
      // The end record's word is its fifth field; a description holding the letters is one.
      {"2, 1, 2, 3, BENDING", 3, PointRecord{2, 1, 2, 3, {"BENDING"}}, false},
      {"2, 1, 2, 3, crest, END OF PIT", 3, PointRecord{2, 1, 2, 3, {"crest", "END OF PIT"}}, false},
      {"2, 1, 2, 3, crest, END", 3, PointRecord{2, 1, 2, 3, {"crest", "END"}}, false},
      {"2, 1, 2, 3, END", 3, PointRecord{2, 1, 2, 3, {"END"}}, false},
      {"0, 0, 0, 0,  END  ", 3, EndRecord{0, 0, 0, 0, "END"}, false},
      {"0, 0, 0, 0, end", 3, SegmentEndRecord{0, 0, 0, 0, {"end"}}, false},
      {"0, 1, 2", 3, UnknownLine{}, false},
      {"", 2, UnknownLine{}, true},
      {"", 1, UnknownLine{}, true},
      {"", 0, UnknownLine{}, false},
      {"pit,12-Jan-20,,ssi", 0, HeaderRecord{{"pit", "12-Jan-20", "", "ssi"}}, false},
      {"a,b,c", 0, UnknownLine{}, false},
      {"a,b,c,d,e,f", 0, HeaderRecord{{"a", "b", "c", "d"}}, false},
      {"0, 1, 2, 3, 4, 5, 6", 1, AxisRecord{0, {1, 2, 3, 4, 5, 6}}, false},
      {"0, 1, 2, 3", 1, UnknownLine{}, false},
      {"1, 1, 2, 3, 4, 5, 6", 1, UnknownLine{}, true},
      {"\u00a01,\u20035,6,7\u3000", 4, PointRecord{1, 5, 6, 7, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line '" << c.line << "' at " << c.index);
    WarningCounter counter;
    EXPECT_EQ(parse_string_line(c.line, c.index), c.want);
    EXPECT_EQ(counter.warnings(), c.warns ? 1u : 0u);
  }
}

TEST(SurpacGrammar, DtmLines) {
  const std::pair<const char*, DtmLine> cases[] = {
      {"pit1.str,", StringFileReference{"pit1.str"}},
      {"  pit1.str  ", StringFileReference{"pit1.str"}},
      {"pit1.STR,", IgnoredLine{}},
      {"OBJECT, 1", ObjectRecord{"OBJECT", 1}},
      {"OBJECT", IgnoredLine{}},
      {"TRISOLATION, 2, neighbours=yes, validated=true", TrisolationRecord{"TRISOLATION", 2}},
      {"1, 3, 4, 5, 0, 2, 0", TriangleRecord{1, {3, 4, 5}, {0, 2, 0}}},
      // Without neighbour fields (a DTM saved with neighbours=no) the neighbours read as 0.
      {"1, 3, 4, 5", TriangleRecord{1, {3, 4, 5}, {0, 0, 0}}},
      {"1, 3, 4, 5,", TriangleRecord{1, {3, 4, 5}, {0, 0, 0}}},
      {"1, 3, 4, 5, 2", TriangleRecord{1, {3, 4, 5}, {0, 0, 0}}},
      {"1, 3, 4", IgnoredLine{}},
      {"1, 3, 4, x", IgnoredLine{}},
      {"END,", IgnoredLine{}},
      {"1, 3, 4, 5, 0, 2, 0, BENDING", TriangleRecord{1, {3, 4, 5}, {0, 2, 0}}},
      {"1, 3, -4, 5, 0, 2, 0", IgnoredLine{}},
      {"END", IgnoredLine{}},
      {"0, 0.000, 0.000, END", IgnoredLine{}},
      {"7, 1, 2, 3, 0, 0, 0, pit.str", StringFileReference{"7"}},
      // Numbers at the edges of their type: the largest reads, one more (or a long digit run) is
      // no number, never a wrapped one.
      {"18446744073709551615, 1, 2, 18446744073709551615, 0, 0, 0",
       TriangleRecord{18446744073709551615ull, {1, 2, 18446744073709551615ull}, {0, 0, 0}}},
      {"1, 1, 2, 18446744073709551616, 0, 0, 0", IgnoredLine{}},
      {"1, 1, 2, 0000000000000000000000000003, 0, 0, 0", TriangleRecord{1, {1, 2, 3}, {0, 0, 0}}},
      {"1, 1, 2, 99999999999999999999999999999, 0, 0, 0", IgnoredLine{}},
      {"OBJECT, 4294967295", ObjectRecord{"OBJECT", 4294967295u}},
      {"OBJECT, 4294967296", IgnoredLine{}},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_dtm_line(line), want);
  }
}

// A line of a million fields is split in a list of its own, which goes with the next line: the
// thread that read it keeps no 16 MB for the rest of its life.
TEST(SurpacGrammar, ALineOfVeryManyFieldsLeavesNothingOnTheThread) {
  std::string line = "1, 3, 4, 5, 0, 2, 0";
  for (int i = 0; i < 1'000'000; ++i) line += ",";
  const std::size_t before = kyr_testing::heap_in_use();
  EXPECT_EQ(parse_dtm_line(line), (DtmLine{TriangleRecord{1, {3, 4, 5}, {0, 2, 0}}}));
  EXPECT_EQ(parse_dtm_line("END"), DtmLine{IgnoredLine{}});
  const std::size_t after = kyr_testing::heap_in_use();
  EXPECT_LT(after, before + (std::size_t{64} << 10)) << before << " -> " << after;
}

} // namespace
} // namespace kyr_parsers::surpac
