// Byte layouts of the exported records and the decoder's failures on argument buffers.
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/frame.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
using kyr_helper::codec::DecodeError;
using kyr_helper::codec::decode;
using kyr_helper::codec::encode_to_vector;
using kyr_api_testing::Bytes;
using kyr_api_testing::u64le;
using kyr_api_testing::cat;


// Encodes records and compares sizes and bytes with literals, then feeds the decoder short,
// overlong, null and malformed buffers and checks the exact error. Input buffers are joined from
// encoded values, 8-byte little-endian lengths from u64le and raw bytes. The failure cases go
// through failure_of, which hands back the error for comparison. The last test covers the
// four-byte prefix that tells success from failure. The tests share no state, so their order does
// not matter.
TEST(ExportedRecords, BasicRecordSizes) {
  EXPECT_EQ(encode_to_vector(Point{1, 2, 3}).size(), 24u);
  EXPECT_EQ(encode_to_vector(Point2{}).size(), 16u);
  EXPECT_EQ(encode_to_vector(Ray3{}).size(), 48u);
  EXPECT_EQ(encode_to_vector(Segment2{}).size(), 32u);
  EXPECT_EQ(encode_to_vector(Rectangle2{}).size(), 40u);
  EXPECT_EQ(encode_to_vector(BoundingBox{}).size(), 96u);
  EXPECT_EQ(encode_to_vector(Color{}).size(), 16u);
  EXPECT_EQ(encode_to_vector(ColorNoAlpha{}).size(), 12u);
  // The sum is 40, a packed size. An aligned struct with members of these sizes in this order
  // would usually take 48.
  EXPECT_EQ(encode_to_vector(NodeLinkAbi{}).size(), 8u + 8 + 4 + 8 + 4 + 8);
}

TEST(ExportedRecords, FieldOrderIsDeclaredOrder) {
  // Five different values, so any swap of fields changes the result.
  Rectangle2 rect{{{1, 2}, {3, 4}}, 5};
  Bytes bytes = encode_to_vector(rect);
  double values[5];
  // Copied rather than cast, because a byte buffer need not be aligned for double.
  std::memcpy(values, bytes.data(), sizeof values);
  EXPECT_EQ(std::vector<double>(values, values + 5), (std::vector<double>{1, 2, 3, 4, 5}));

  BoundingBox box{{1, 2, 3}, {4, 0, 0}, {0, 5, 0}, {0, 0, 6}};
  auto back = decode<BoundingBox>(encode_to_vector(box));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, box);
}

TEST(ExportedRecords, ColorIsAlphaFirst) {
  // Each float is little-endian: 1.0f is 0x3F800000 and so becomes 00 00 80 3F, and 0.25f is
  // 0x3E800000.
  EXPECT_EQ(encode_to_vector(Color{1.0f, 0.5f, 0.0f, 0.25f}),
            (Bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x80, 0x3E}));
}

TEST(ExportedRecords, FileFormatTravelsByPosition) {
  EXPECT_EQ(encode_to_vector(FileFormat::GOCAD), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(encode_to_vector(FileFormat::VTK), (Bytes{33, 0, 0, 0}));
  struct Case {
    std::uint32_t index;
    FileFormat format;
  };
  for (auto [index, format] : {Case{0, FileFormat::SFS}, Case{2, FileFormat::GOCAD},
                               Case{20, FileFormat::KML}, Case{29, FileFormat::GEOH5},
                               Case{33, FileFormat::VTK}}) {
    // Further bytes after the first four are ignored.
    auto f = decode<FileFormat>(cat({encode_to_vector(index), Bytes{0xEE, 0xEE}}));
    ASSERT_TRUE(f) << index;
    EXPECT_EQ(*f, format) << index;
    EXPECT_EQ(encode_to_vector(format), encode_to_vector(index));
  }
  // The first index past the end: 33 is the last one accepted.
  auto bad = decode<FileFormat>(Bytes{34, 0, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(error_message(bad.error()).ends_with("variant index 0 <= i < 34"))
      << error_message(bad.error());
}

// An unexpected success is recorded without stopping the test, and a default error is returned
// because r.error() may not be read when r holds a value.
template <typename T>
DecodeError failure_of(const Bytes& b, const std::uint8_t* ptr_override = nullptr, bool use_null = false) {
  auto r = use_null ? decode<T>(nullptr, 8) : decode<T>(ptr_override ? ptr_override : b.data(), b.size());
  EXPECT_FALSE(r.has_value());
  return r ? DecodeError{} : r.error();
}

TEST(ExportedRecords, ArgumentDecodeFailures) {
  Bytes point = encode_to_vector(Point{1, 2, 3});
  // Two doubles use 16 of the 20 bytes; the third needs 8 and finds 4, so 4 are missing.
  Bytes point20(point.begin(), point.begin() + 20);
  EXPECT_EQ(failure_of<Point>(point20), DecodeError::ended_early(4));

  Bytes point30 = cat({point, Bytes(6, 0x55)});
  auto p = decode<Point>(point30);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Point{1, 2, 3}));

  // A null pointer counts as no data whatever length comes with it, so all 8 bytes are missing.
  EXPECT_EQ(failure_of<std::int64_t>({}, nullptr, /*use_null=*/true), DecodeError::ended_early(8));
  EXPECT_EQ(failure_of<std::optional<Point>>(cat({Bytes{2}, point})),
            DecodeError::invalid_option_tag(2));
  EXPECT_EQ(failure_of<bool>(Bytes{2}), DecodeError::invalid_bool(2));
  EXPECT_EQ(failure_of<std::string>(cat({u64le(5), Bytes{'a', 'b', 'c'}})),
            DecodeError::ended_early(2));
  // With a length of 2^62 the shortfall must still be exact, which rules out allocating the
  // announced size first.
  const std::uint64_t huge = std::uint64_t{1} << 62;
  EXPECT_EQ(failure_of<std::string>(cat({u64le(huge), Bytes{'a', 'b', 'c'}})),
            DecodeError::ended_early(huge - 3));
  // Items are decoded one at a time: four succeed and the fifth lacks 1 byte. The string above
  // reports its whole shortfall instead.
  EXPECT_EQ(failure_of<std::vector<std::uint8_t>>(cat({u64le(10), Bytes{1, 2, 3, 4}})),
            DecodeError::ended_early(1));
  EXPECT_EQ(failure_of<std::string>(cat({u64le(1), Bytes{0xFF}})), DecodeError::invalid_text(0, 1));
}

TEST(ExportedRecords, AnnouncedMillionItemsHoldingTwo) {
  using Item = std::array<Point, 3>; // 72 bytes
  static_assert(sizeof(Item) == 72);
  Bytes in = u64le(1'000'000);
  for (int i = 0; i < 2; ++i) {
    Bytes item = encode_to_vector(Item{});
    in.insert(in.end(), item.begin(), item.end());
  }
  // Two items fill the 144 bytes after the length; the third fails on its first double, 8 bytes
  // short.
  EXPECT_EQ(failure_of<std::vector<Item>>(in), DecodeError::ended_early(8));
  // A full reservation would be 72,000,000 bytes, so the count is capped by bytes and not taken
  // from the input.
  EXPECT_LE(kyr_helper::codec::reserve_items(1'000'000, sizeof(Item)) * sizeof(Item),
            kyr_helper::codec::kMaxReserveBytes);
}

TEST(ResultEnvelope, Prefixes) {
  EXPECT_EQ(frame::encode_success<void>(nullptr), (Bytes{0, 0, 0, 0}));
  const std::string version = "3.16.2";
  Bytes ok = frame::encode_success<std::string>(&version);
  // 4 bytes of prefix, 8 of length and 6 of text make the 18 checked below.
  EXPECT_EQ(ok, cat({Bytes{0, 0, 0, 0}, u64le(6), Bytes{'3', '.', '1', '6', '.', '2'}}));
  EXPECT_EQ(ok.size(), 18u);
  Bytes err = frame::encode_failure(ApiError{"x", ErrorKind::Internal, {}, {}});
  EXPECT_EQ(Bytes(err.begin(), err.begin() + 4), (Bytes{1, 0, 0, 0}));
}

} // namespace
