// Primitive buffers decoded by the stream thread straight into their compact form: wherever the
// decoder takes a message, it gives what the generated parser and `received_primitives` give,
// and it leaves every other message to that parser.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kyr_network/receiving_geometry/receiver.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;

// Seven bits go into each byte, lowest group first, with the high bit set while more follow: 300
// becomes AC 02. The last byte is written outside the loop, so 0 still gives one byte.
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
// Wire type 2 is a tag, a length and then the body, so field(1, "a") is 0A 01 61. The body is not
// checked, which lets the tests nest broken bytes at any depth.
std::string field(unsigned number, const std::string& body) { return varint((number << 3) | 2) + varint(body.size()) + body; }
// An empty list still gives a tag and a length of 0, which is a valid packed run that adds no
// index.
std::string packed(std::initializer_list<std::uint64_t> values) {
  std::string body;
  for (auto v : values) body += varint(v);
  return field(1, body);
}
// Wire type 0 carries one index under its own tag. A protobuf parser must accept this form of a
// repeated number as well as the packed one, even mixed in one primitive.
std::string single(std::uint64_t v) { return varint(1 << 3) + varint(v); }
// A download message of one primitive buffer with the given body.
std::string envelope(const std::string& buffer_body) { return field(3, buffer_body); }

::LoadFeatureStream message_of(std::vector<std::vector<std::uint64_t>> primitives, std::string id = {}) {
  ::LoadFeatureStream m;
  // Taking the mutable buffer marks it as present, so a message without primitives still counts as
  // a primitive buffer.
  auto& b = *m.mutable_primitive_buffer();
  for (const auto& p : primitives) {
    auto* q = b.add_primitives();
    for (auto i : p) q->add_indices(i);
  }
  b.set_id(std::move(id));
  return m;
}

// What the generated parser gives for the same bytes: nullopt when they do not parse as a
// download message holding a primitive buffer.
std::optional<rg::CompactPrimitiveBuffer> parsed(const std::string& bytes) {
  ::LoadFeatureStream m;
  // Parsing alone is not enough: empty input and a footer parse too, but hold no primitive buffer.
  if (!m.ParseFromString(bytes) || !m.has_primitive_buffer()) return std::nullopt;
  return rg::CompactPrimitiveBuffer{rg::received_primitives(m.primitive_buffer()), m.primitive_buffer().id()};
}

// The stored form is compared, not just its meaning, so the decoder must pick the same layout of
// indices and counts as received_primitives.
void expect_equal(const rg::CompactPrimitiveBuffer& got, const rg::CompactPrimitiveBuffer& want) {
  EXPECT_EQ(got.primitives.count, want.primitives.count);
  EXPECT_EQ(got.primitives.indices, want.primitives.indices);
  EXPECT_EQ(got.primitives.counts, want.primitives.counts);
  EXPECT_EQ(got.id(), want.id());
}

TEST(CompactPrimitives, WhatServersWriteDecodesAsTheGeneratedParserReadsIt) {
  // Nine groups of seven bits hold exactly 63 bits; one bit more needs a tenth byte, which the
  // other test expects to be declined.
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 63) - 1; // the longest varint taken: 9 bytes
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<std::vector<std::uint64_t>> many;
  // The third index runs from 0 to 4999 * 4099 = 20490901, so its varints take from one to four
  // bytes.
  for (std::uint64_t i = 0; i < 5000; ++i) many.push_back({i, i + 1, i * 4099});
  // The last three cases pad a varint with empty groups: 8A 00 reads as tag 0A, 84 80 00 as length
  // 4 and 81 80 00 as index 1. Their strings are given a length because a zero byte would
  // otherwise end them early.
  const std::vector<Case> cases = {
      {"triangles", message_of({{0, 1, 2}, {2, 1, 3}}).SerializeAsString()},
      {"thousands of triangles with indices of several bytes", message_of(many).SerializeAsString()},
      {"an id", message_of({{5, 6}}, std::string(16, '\x07')).SerializeAsString()},
      {"indices up to 2^63 - 1", message_of({{kLargest, 0, 127, 128, 16383, 16384}}).SerializeAsString()},
      {"primitives of other counts", message_of({{1, 2, 3}, {4, 5}, {}, {6, 7, 8, 9}}).SerializeAsString()},
      {"a first primitive of another count", message_of({{1}, {2, 3, 4}, {5, 6, 7}}).SerializeAsString()},
      {"no primitive", message_of({}).SerializeAsString()},
      {"no primitive but an id", message_of({}, "abc").SerializeAsString()},
      {"indices one by one", envelope(field(1, single(4) + single(5) + single(6)))},
      {"packed and single indices mixed", envelope(field(1, packed({1, 2}) + single(3) + packed({}) + packed({4})))},
      {"the id first, and given twice (the last holds)",
       envelope(field(2, "first") + field(1, packed({1, 2, 3})) + field(2, "second"))},
      {"a tag of more bytes than needed", envelope(std::string("\x8a\x00\x04\x0a\x02\x01\x02", 7))},
      {"a length of more bytes than needed", envelope(std::string("\x0a\x84\x80\x00\x0a\x02\x01\x02", 8))},
      {"an index of more bytes than needed", envelope(field(1, field(1, std::string("\x81\x80\x00\x05", 4))))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto want = parsed(c.bytes);
    // Both assertions guard the dereferences below, and a failed one ends the whole test, not just
    // this case.
    ASSERT_TRUE(want) << "the fixture must be a primitive buffer the generated parser reads";
    const auto got = rg::decode_primitive_message(c.bytes);
    ASSERT_TRUE(got) << "a plain primitive buffer is decoded here";
    expect_equal(*got, *want);
  }
}

// An empty result means only that the decoder declines, not that the bytes are invalid: a footer,
// an unknown field or a doubled buffer is a well-formed message, while the truncated ones are not.
TEST(CompactPrimitives, EverythingElseIsLeftToTheGeneratedParser) {
  ::LoadFeatureStream points;
  points.mutable_point_buffer()->add_points()->set_x(1);
  ::LoadFeatureStream footer;
  footer.mutable_footer()->set_id("x");
  // These are the seven bytes 0A 05 0A 03 01 02 03. The cases below add to them, cut them, or
  // announce a length they do not fill, such as 40.
  const std::string tri = field(1, packed({1, 2, 3}));
  const std::string ten_bytes = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"; // 2^64 - 1
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"a point buffer", points.SerializeAsString()},
      {"a footer", footer.SerializeAsString()},
      {"an unknown field in the buffer", envelope(tri + varint(3 << 3) + varint(9))},
      {"an unknown field in a primitive", envelope(field(1, packed({1, 2}) + varint(2 << 3) + varint(1)))},
      {"an index of ten bytes", envelope(field(1, field(1, ten_bytes)))},
      {"a single index of ten bytes", envelope(field(1, varint(1 << 3) + ten_bytes))},
      {"the buffer given twice (the parser merges them)", envelope(tri) + envelope(tri)},
      {"another field after the buffer", envelope(tri) + footer.SerializeAsString()},
      {"a truncated buffer", envelope(tri).substr(0, envelope(tri).size() - 1)},
      {"a buffer longer than its message", varint((3 << 3) | 2) + varint(40) + tri},
      {"a primitive longer than its buffer", envelope(varint((1 << 3) | 2) + varint(9) + packed({1}))},
      {"packed indices ending inside a varint", envelope(field(1, field(1, "\x01\x81")))},
      {"an id of the wrong wire type", envelope(tri + varint(2 << 3) + varint(5))},
      {"the buffer field as a varint", varint(3 << 3) + varint(1)},
      {"a tag without its field at the end", envelope(tri + varint(1 << 3 | 2))},
      {"a single index without its value", envelope(field(1, varint(1 << 3)))},
      {"packed indices without their length", envelope(field(1, varint(1 << 3 | 2)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-fatal check lets the remaining cases run after one fails.
    EXPECT_FALSE(rg::decode_primitive_message(c.bytes).has_value());
  }
}

} // namespace
