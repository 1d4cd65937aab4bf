// Chunked text input: how often a step sees the text of a token that spans many chunks.

#include <gtest/gtest.h>

#include "kyr_parsers/text_input.hpp"

namespace kyr_parsers {
namespace {

// A step that waits for ";" and counts every byte it looks at.
struct CountingStep {
  std::uint64_t scanned = 0;
  std::uint64_t calls = 0;
  std::size_t token = 0;
  Result<bool> operator()(std::string_view& text, bool at_end) {
    ++calls;
    if (text.empty() && at_end) return true;
    const auto end = text.find(';');
    scanned += end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      if (at_end) return kyr_helper::fail_message("no end");
      return false;
    }
    token = end;
    text.remove_prefix(end + 1);
    return text.empty() && at_end;
  }
};

TEST(ChunkedTextTest, ATokenOfManyChunksIsScannedAFewTimesOver) {
  // Rescanning from the token's start at every chunk made reading quadratic in its length.
  for (std::size_t size : {std::size_t{100}, std::size_t{70'000}, std::size_t{4} << 20, std::size_t{15} << 20}) {
    ParserFileCache cache{{"f", std::vector<std::uint8_t>(size, 'a')}};
    cache["f"].push_back(';');
    auto file = open_file(FileSource(cache), "f");
    ASSERT_TRUE(file);
    CountingStep step;
    auto ok = read_text_in_chunks(**file, "f", TextPosition{}, ChunkedText{},
                                  [&](std::string_view& t, bool e) { return step(t, e); });
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(step.token, size);
    EXPECT_LE(step.scanned, 4 * (size + 1) + 65536) << size;
  }
}

TEST(ChunkedTextTest, TheCapStillStopsATokenThatNeverEnds) {
  ParserFileCache cache{{"f", std::vector<std::uint8_t>(std::size_t{3} << 20, 'a')}};
  auto file = open_file(FileSource(cache), "f");
  ASSERT_TRUE(file);
  CountingStep step;
  const ChunkedText how{65536, std::size_t{1} << 20, "too long"};
  auto r = read_text_in_chunks(**file, "f", TextPosition{}, how, [&](std::string_view& t, bool e) { return step(t, e); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "too long");
}

} // namespace
} // namespace kyr_parsers
