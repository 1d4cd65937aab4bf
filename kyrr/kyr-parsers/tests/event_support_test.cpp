// What the event readers share: the chunked line reader and the batched property values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../src/event_support.hpp"
#include "kyr_testing/ignoring_sink.hpp"

namespace kyr_parsers::detail {
namespace {

using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

/// Serves a text in reads of at most `step` bytes.
class TextFile final : public InputFile {
public:
  TextFile(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), step_, text_.size() - at_});
    std::memcpy(buf.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  Status seek(std::uint64_t offset) override {
    at_ = static_cast<std::size_t>(offset);
    return {};
  }

private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

Result<std::vector<std::string>> all_lines(const std::string& text, std::size_t step) {
  TextFile file(text, step);
  InputLines lines(file);
  std::vector<std::string> out;
  for (;;) {
    KYR_TRY(auto line, lines.next());
    if (!line) return out;
    out.emplace_back(*line);
  }
}

TEST(InputLines, LinesAcrossChunksAndLongerThanAChunk) {
  // Lines of every length around the chunk size, a line four chunks long, CR LF ends, UTF-8
  // text, and a last line without an end.
  std::vector<std::string> want;
  for (std::size_t k = 0; k < 3000; ++k) want.push_back(std::string(k % 97, static_cast<char>('a' + k % 26)));
  want.push_back(std::string(std::size_t{1} << 18, 'x') + "ü");
  want.push_back("Zürich, Ørsted, 東京");
  want.push_back("");
  want.push_back("last");
  std::string text;
  for (std::size_t k = 0; k < want.size(); ++k) text += want[k] + (k % 3 == 0 ? "\r\n" : "\n");
  text.pop_back();
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{7}}) {
    SCOPED_TRACE(step);
    auto got = all_lines(text, step);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, want);
  }
}

TEST(InputLines, InvalidUtf8AnywhereInALine) {
  // The byte check runs eight bytes at a time: a bad byte in the first, a middle or the last
  // partial word is found, and the lines before it are read.
  for (std::size_t len : {1, 7, 8, 9, 16, 23, 100}) {
    for (std::size_t at : {std::size_t{0}, len / 2, len - 1}) {
      std::string bad(len, 'a');
      bad[at] = '\xff';
      TextFile file("ok\n" + bad + "\nnext\n", 4096);
      InputLines lines(file);
      auto first = lines.next();
      ASSERT_TRUE(first && *first);
      EXPECT_EQ(**first, "ok");
      auto second = lines.next();
      ASSERT_FALSE(second) << "length " << len << ", bad byte at " << at;
      EXPECT_EQ(second.error().display(), "stream did not contain valid UTF-8");
    }
  }
}

/// Takes every batch the way a streaming sink does (leaving a new, empty container behind) and
/// keeps its own copy of all values.
class TakingSink final : public kyr_testing::IgnoringSink {
public:
  explicit TakingSink(const kyr_geometry::PropertyList& props) {
    for (const auto& p : props) kept.push_back(PropertyValues::empty(p.type()));
  }
  R push_values(std::size_t property, PropertyValues& values) override {
    PropertyValues taken = std::move(values);
    values = PropertyValues::empty(taken.type());
    kept[property].append(taken);
    ++batches;
    return {};
  }
  std::vector<PropertyValues> kept;
  std::size_t batches = 0;
};

kyr_geometry::PropertyList list_of(std::initializer_list<PropertyValueType> types) {
  kyr_geometry::PropertyList props;
  for (auto t : types)
    props.emplace_back("p" + std::to_string(props.size()), kyr_geometry::PropertyAlignment::PointAligned,
                       PropertyValues::empty(t));
  return props;
}

TEST(ValueBatches, RowsSurviveSinksThatReplaceTheirBatches) {
  const auto props = list_of({PropertyValueType::String, PropertyValueType::Float64, PropertyValueType::String});
  ValueBatches values(props);
  TakingSink sink(props);
  const std::size_t rows = 3 * ValueBatches::kBatchRows + 5;
  for (std::size_t r = 0; r < rows; ++r) {
    values.push_text(0, r % 3 == 0 ? std::string_view() : std::string_view("a text longer than the short form"));
    values.push<PropertyValueType::Float64>(1, static_cast<double>(r));
    values.push<PropertyValueType::String>(2, std::to_string(r));
    ASSERT_TRUE(values.flush(sink, r + 1));
  }
  ASSERT_TRUE(values.flush(sink, rows, 0));
  EXPECT_EQ(sink.batches, 3u * 4u);
  const auto& texts = sink.kept[0].as<PropertyValueType::String>();
  const auto& numbers = sink.kept[1].as<PropertyValueType::Float64>();
  const auto& names = sink.kept[2].as<PropertyValueType::String>();
  ASSERT_EQ(texts.len(), rows);
  ASSERT_EQ(numbers.len(), rows);
  for (std::size_t r = 0; r < rows; r += 997) {
    if (r % 3 == 0) EXPECT_EQ(texts.get(r), nullptr) << r;
    else EXPECT_EQ(*texts.get(r), "a text longer than the short form") << r;
    EXPECT_EQ(numbers.get_owned(r), static_cast<double>(r));
    EXPECT_EQ(*names.get(r), std::to_string(r));
  }
}

TEST(ValueBatches, PushesOfTheWrongTypeOrPositionAreInternalFaults) {
  ValueBatches values(list_of({PropertyValueType::String, PropertyValueType::Timestamp}));
  const auto fault = [](auto&& push) {
    try {
      push();
    } catch (const kyr_helper::Panic& p) {
      return std::string(p.what());
    }
    return std::string("no fault");
  };
  EXPECT_EQ(fault([&] { values.push<PropertyValueType::Float64>(0, 1.0); }), "Bad prop order.");
  EXPECT_EQ(fault([&] { values.push_text(1, "x"); }), "Bad prop order.");
  EXPECT_EQ(fault([&] { values.push_text(2, "x"); }), "Bad prop order.");
  EXPECT_EQ(fault([&] { values.push<PropertyValueType::Timestamp>(2, std::nullopt); }), "Bad prop order.");
  EXPECT_EQ(fault([&] { values.push_text(0, "fine"); }), "no fault");
}

} // namespace
} // namespace kyr_parsers::detail
