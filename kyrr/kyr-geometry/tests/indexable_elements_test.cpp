// RESQML indexable-element texts and the strip walk over a line mesh's segments.

#include "kyr_geometry/indexable_elements.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kyr_geometry {
namespace {

// Gives back a stored Result, so one type drives both paths of the deserializer: built from a
// string it reads as that text, built from a failure it reads as that failure.
struct TextReader {
  kyr_helper::Result<std::string> value;
  kyr_helper::Result<std::string> read_text() { return value; }
};

// Matching is exact: a different case, an outer space or a doubled inner space makes the text an
// Other, which keeps it unchanged so that writing gives back what was read.
TEST(IndexableElements, ExactTextsOnly) {
  struct Case {
    std::string text;
    IndexableElements expected;
  };
  const Case cases[] = {
      {"pillars", indexable::Pillars{}},
      {"interval edges", indexable::IntervalEdges{}},
      {"cells", indexable::Cells{}},
      {"triangles", indexable::Triangles{}},
      {"nodes", indexable::Nodes{}},
      {"Cells", indexable::Other{"Cells"}},
      {" cells", indexable::Other{" cells"}},
      {"cells ", indexable::Other{"cells "}},
      {"interval  edges", indexable::Other{"interval  edges"}},
      {"", indexable::Other{""}},
      {"faces", indexable::Other{"faces"}},
  };
  for (const auto& c : cases) {
    TextReader reader{c.text};
    auto got = indexable_elements_deserialize(reader);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(indexable_elements_text(*got), c.text);
  }
  // A failed read must come through with its own message, not turn into an Other.
  TextReader broken{kyr_helper::fail_message("document ends in the value")};
  auto err = indexable_elements_deserialize(broken);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), "document ends in the value");
}

// Emissions as text: indices in decimal, "|" for a break.
struct Recorder {
  std::vector<std::string> out;
  // Calls are counted only while this is set, since the test for it short-circuits the increment.
  std::optional<std::size_t> fail_index_call; // 0-based call number of the index operation
  std::optional<std::size_t> fail_break_call;
  std::size_t index_calls = 0, break_calls = 0;

  kyr_helper::Status walk(std::vector<Segment> segments) {
    return segments_to_strip_indices(
        segments,
        [&](std::uint64_t i) -> kyr_helper::Status {
          // The refusal returns before the push, so `out` holds accepted emissions only.
          if (fail_index_call && index_calls++ == *fail_index_call) return kyr_helper::fail_message("index refused");
          out.push_back(std::to_string(i));
          return {};
        },
        [&]() -> kyr_helper::Status {
          if (fail_break_call && break_calls++ == *fail_break_call) return kyr_helper::fail_message("break refused");
          out.push_back("|");
          return {};
        });
  }
};

Segment seg(std::uint64_t a, std::uint64_t b) { return Segment{{a, b}}; }

TEST(StripIndices, RunsOfJoinedSegments) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<Segment> segments;
    V expected;
  };
  // A segment extends the strip only if its first index equals the last one emitted. Thus (0,1),
  // (2,1) share index 1 but still break, giving 0 1 | 2 1 |. Every run ends in a break, the last
  // included, while no segments give no break at all.
  const Case cases[] = {
      {{}, {}},
      {{seg(3, 7)}, {"3", "7", "|"}},
      {{seg(0, 1), seg(1, 2), seg(2, 3)}, {"0", "1", "2", "3", "|"}},
      {{seg(0, 1), seg(2, 3)}, {"0", "1", "|", "2", "3", "|"}},
      {{seg(0, 1), seg(1, 0)}, {"0", "1", "0", "|"}},
      {{seg(0, 1), seg(2, 1)}, {"0", "1", "|", "2", "1", "|"}},
      {{seg(4, 4)}, {"4", "4", "|"}},
      {{seg(9, 8), seg(8, 7), seg(1, 2), seg(2, 3), seg(5, 6)},
       {"9", "8", "7", "|", "1", "2", "3", "|", "5", "6", "|"}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, as `out` and the counters carry over between walks.
    Recorder r;
    ASSERT_TRUE(r.walk(c.segments));
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(StripIndices, FirstFailureEndsTheWalk) {
  const std::vector<Segment> two_runs{seg(0, 1), seg(2, 3)};
  Recorder index_fails;
  // Call 0 records "0" and call 1 is refused, so neither "1" nor a closing break follows.
  index_fails.fail_index_call = 1;
  auto e1 = index_fails.walk(two_runs);
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().display(), "index refused");
  EXPECT_EQ(index_fails.out, std::vector<std::string>{"0"});

  Recorder first_break_fails;
  // Break 0 falls between the two runs, so its failure must keep 2 and 3 from being emitted.
  first_break_fails.fail_break_call = 0;
  auto e2 = first_break_fails.walk(two_runs);
  ASSERT_FALSE(e2);
  EXPECT_EQ(first_break_fails.out, (std::vector<std::string>{"0", "1"}));

  Recorder final_break_fails;
  // Break 1 closes the last run: its failure must still be returned, though all four indices are
  // already out.
  final_break_fails.fail_break_call = 1;
  auto e3 = final_break_fails.walk(two_runs);
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().display(), "break refused");
  EXPECT_EQ(final_break_fails.out, (std::vector<std::string>{"0", "1", "|", "2", "3"}));
}

} // namespace
} // namespace kyr_geometry
