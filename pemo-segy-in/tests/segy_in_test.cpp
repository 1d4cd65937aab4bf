// Byte-level decoding, codes, settings and the opening of hand-made files.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "kyr_testing/temp_dir.hpp"
#include "pemo_segy_in/segy_file.hpp"

using namespace pemo_segy_in;

namespace {

// A word is read as a sign bit, seven exponent bits in excess 64 for base 16, and a 24-bit
// fraction. 0x42640000 has exponent byte 0x42, so the scale is 16^2 = 256; the fraction 0x640000 /
// 2^24 is 0.390625, and the product is 100. Too large a magnitude becomes infinity, too small a
// one zero.
TEST(SegyInIbm, TableOfWords) {
  struct Case {
    std::uint32_t word;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0x42640000u, 100.0f}, {0xC276A000u, -118.625f}, {0x00000000u, 0.0f}, {0x7FFFFFFFu, inf},
      {0x00100000u, 0.0f},   {0x41100000u, 1.0f},      {0x3F800000u, 0.03125f},
  };
  for (const auto& c : cases) EXPECT_EQ(ibm_to_float(c.word), c.expected) << std::hex << c.word;
  // An equality check cannot see this, since -0.0 == 0.0; only the sign bit shows that a negative
  // zero keeps its sign.
  EXPECT_TRUE(std::signbit(ibm_to_float(0x80000000u)));
  // Subnormal results: 2^-149 is the smallest; 2^-150 is a tie and rounds to the even zero;
  // 3 * 2^-151 rounds up to the smallest.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B800000u)), 1u);
  // Exponent byte 0x1B is 27, so the scale is 16^(27-64) = 2^-148, and the fraction 0x400000 is a
  // quarter: 2^-150. The bit patterns are compared to tell 0 from the smallest subnormal exactly.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B400000u)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B600000u)), 1u);
}

TEST(SegyInText, EbcdicAndAscii) {
  // C A R D in EBCDIC, a line feed and brackets.
  const std::uint8_t e[] = {0xC3, 0xC1, 0xD9, 0xC4, 0x15, 0xAD, 0xBD};
  EXPECT_EQ(decode_text_block(e), "CARD\n[]");
  std::vector<std::uint8_t> ascii(3200, 'A');
  EXPECT_EQ(decode_text_block(ascii), std::string(3200, 'A'));
  // One zero byte makes the whole block EBCDIC; the zero cuts it.
  ascii[10] = 0;
  // Ten letters that translate to bytes above 0x7F: ten replacement characters.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\xEF\xBF\xBD";
  EXPECT_EQ(decode_text_block(ascii), ten);
  // Counts how often the table yields each byte value. Exactly one hit for all 256 means the
  // translation is one-to-one, so no two EBCDIC bytes collapse into the same character.
  std::array<int, 256> seen{};
  for (auto b : kEbcdicToLatin1) ++seen[b];
  for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(SegyInCodes, ConversionRules) {
  // 0xFFFF is -1 as a signed 16-bit value. Trace sorting and trace identification give it the code
  // Other, while SweepType turns the same bits into Invalid, so the fallback depends on the code
  // type.
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0xFFFF), TraceSortingCode::Other);
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0x000A), TraceSortingCode::Invalid);
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0x8000), TraceSortingCode::Invalid);
  EXPECT_EQ(code_from_bits<SweepType>(0xFFFF), SweepType::Invalid);
  EXPECT_EQ(code_from_bits<TraceIdCode>(0xFFFF), TraceIdCode::Other);
  // The meaning of 1 is not uniform: here it is No, for the recovered gain on the next line it is
  // Yes.
  EXPECT_EQ(code_from_bits<CorrelatedTraces>(1), CorrelatedTraces::No);
  EXPECT_EQ(code_from_bits<BinaryGainRecovered>(1), BinaryGainRecovered::Yes);
  // Sample format and fixed-length flag have no Invalid fallback in these conversions: an unknown
  // value is returned as an error that quotes the number.
  EXPECT_EQ(sample_format_from_bits(13).error().display(), "Could not parse source (13) to SampleFormatCode.");
  EXPECT_EQ(fixed_length_from_bits(2).error().display(), "Could not parse source (2) to FixedLengthTraces.");
}

// The exported form is a variant index in four little-endian bytes, not the code stored in a SEG-Y
// file: index 13 is UInt8 here, although 13 is refused as a sample format read from file bits.
TEST(SegyInCodes, ExportedIndices) {
  struct Case {
    SampleFormatCode code;
    std::uint8_t index;
  };
  for (auto c : {Case{SampleFormatCode::UInt24, 12}, Case{SampleFormatCode::UInt8, 13}, Case{SampleFormatCode::IbmFloat32, 0}}) {
    std::vector<std::uint8_t> out;
    encode_sample_format_code(c.code, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{c.index, 0, 0, 0}));
    std::span<const std::uint8_t> in(out);
    EXPECT_EQ(decode_sample_format_code(in).value(), c.code);
    // A successful decode moves the span past the four bytes it used, so consecutive values can be
    // read from one buffer.
    EXPECT_TRUE(in.empty());
  }
  std::vector<std::uint8_t> out;
  encode_fixed_length_trace_flag(FixedLengthTraces::Yes, out);
  encode_fixed_length_trace_flag(FixedLengthTraces::No, out);
  encode_source_measurement_unit(-1, out);
  encode_source_measurement_unit(8, out);
  encode_vibratory_polarity_code(VibratoryPolarityCode::From158, out);
  // In call order: Yes is index 0 and No is 1, the reverse of the usual flag values. The
  // measurement units -1 and 8 become 0 and 9, shifted up by one. From158 is 5.
  const std::vector<std::uint8_t> want = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(out, want);
  const std::uint8_t idx[] = {14, 0, 0, 0, 43, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0, 1, 2, 3};
  std::span<const std::uint8_t> in(idx);
  // A refused index leaves the span where it was, which is why the test itself steps over the four
  // bytes before it goes on to 43.
  EXPECT_EQ(decode_sample_format_code(in).error().display(),
            "invalid value: integer `14`, expected variant index 0 <= i < 14");
  in = in.subspan(4);
  EXPECT_EQ(decode_trace_identification_code(in).value(), TraceIdCode::Invalid);
  EXPECT_EQ(decode_trace_identification_code(in).value(), TraceIdCode::Other);
  // 43 was accepted above and 44 is refused, so the trace identification indices end at 43.
  EXPECT_FALSE(decode_trace_identification_code(in));
  in = in.subspan(4);
  EXPECT_FALSE(decode_trace_identification_code(in));
  EXPECT_EQ(in.size(), 3u) << "a short input consumes nothing";
}

TEST(SegyInSettings, Setters) {
  SegySettings s;
  EXPECT_TRUE(s.set_inline_no_bidx(236));
  // The index is a zero-based byte offset of a four-byte value in the 240-byte trace header: 236 +
  // 4 = 240 just fits, 237 would run past the end. The refused call keeps the earlier 236.
  EXPECT_EQ(s.set_inline_no_bidx(237).error().display(), "Error in settings: Maximum permitted index value for trace header");
  EXPECT_EQ(s.inline_no_bidx, 236u);
  EXPECT_FALSE(s.set_override_dim_x(0));
  EXPECT_FALSE(s.set_override_dim_x(-1));
  ASSERT_TRUE(s.set_override_dim_x(10));
  // Overriding the width also sets the crossline range, counted from zero with both ends included:
  // 10 gives 0..9.
  EXPECT_EQ(s.crossline_min_max, (std::pair<std::int32_t, std::int32_t>{0, 9}));
  EXPECT_FALSE(s.set_override_coordinate_scaling(32768.0));
  ASSERT_TRUE(s.set_override_coordinate_scaling(-32768.5));
  // The fraction is cut toward zero before the range matters, so -32768.5 is accepted as the
  // lowest 16-bit value, while 32768.0 is one above the highest.
  EXPECT_EQ(s.override_coordinate_scaling, std::int16_t{-32768});
  EXPECT_EQ(s.set_override_coordinate_format(SampleFormatCode::Int16).error().display(),
            "Bit conversion failed: Coordinate format must be 4-byte. Int16 is not");
  EXPECT_EQ(s.set_step_by(0).error().display(), "Error in settings: Sample step must be at least 1.");
  EXPECT_EQ(s.step_by, 1u);
  const std::string json = segy_settings_to_json(SegySettings{});
  EXPECT_TRUE(json.starts_with(R"({"order_trace_by":"Default","override_to_le":null,)")) << json;
  EXPECT_NE(json.find(R"("inline_no_bidx":188)"), std::string::npos);
  EXPECT_NE(json.find(R"("step_by":1,)"), std::string::npos);
}

/// A minimal big- or little-endian file of Float32 traces with given (inline, crossline, x).
std::vector<std::uint8_t> make_file(bool le, std::uint16_t samples, const std::vector<std::array<std::int32_t, 3>>& traces,
                                    std::uint16_t fixed = 1) {
  // 3200 bytes of text header and 400 of binary header. The text is filled with spaces because a
  // zero byte in it would change how the block is decoded.
  std::vector<std::uint8_t> f(3600, 0);
  f[0] = 'C';
  std::memset(f.data() + 1, ' ', 3199);
  const auto put16 = [&](std::size_t off, std::uint16_t v) {
    f[off] = static_cast<std::uint8_t>(le ? v : v >> 8);
    f[off + 1] = static_cast<std::uint8_t>(le ? v >> 8 : v);
  };
  const auto put32 = [&](std::size_t off, std::uint32_t v) {
    // Byte i counts from the least significant: it lands at off + i in a little-endian file and at
    // off + 3 - i in a big-endian one, whatever the host's order.
    for (int i = 0; i < 4; ++i) f[off + static_cast<std::size_t>(le ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put16(3200 + 20, samples);
  put16(3200 + 24, 5);
  put16(3200 + 302, fixed);
  if (le) {
    f[3296] = 1, f[3297] = 2, f[3298] = 3, f[3299] = 4;
  }
  // The counter runs on across traces, so sample k of trace t holds t * samples + k. With 10
  // samples, trace 1 holds 10 to 19, and a read at a wrong offset shows in the value.
  float value = 0;
  for (const auto& t : traces) {
    const std::size_t base = f.size();
    // Growing the vector may move its storage; the put helpers stay valid because they index
    // through the vector on every write.
    f.resize(base + 240 + 4u * samples, 0);
    put16(base + 114, samples);
    put32(base + 188, static_cast<std::uint32_t>(t[0]));
    put32(base + 192, static_cast<std::uint32_t>(t[1]));
    put32(base + 180, static_cast<std::uint32_t>(t[2]));
    for (std::uint16_t k = 0; k < samples; ++k) put32(base + 240 + 4u * k, std::bit_cast<std::uint32_t>(value++));
  }
  return f;
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  kyr_testing::write_file(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

TEST(SegyInFile, SizeLimitsAndByteOrder) {
  kyr_testing::TempDir dir;
  // 3840 bytes hold the 3600 bytes of file headers and one 240-byte trace header, but no sample,
  // and that is still too short.
  std::vector<std::uint8_t> small(3840, ' ');
  small[0] = 'C';
  write_bytes(dir / "short.sgy", small);
  EXPECT_EQ(SegyFile::open(dir / "short.sgy", {}).error().display(), "File is too short to be SEG-Y");
  for (bool le : {false, true}) {
    write_bytes(dir / "f.sgy", make_file(le, 10, {{1, 1, 5}, {1, 2, 3}, {2, 1, 3}, {2, 2, 9}, {1, 1, 9}}));
    auto f = SegyFile::open(dir / "f.sgy", {});
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(f->bin_header().binary_flag_direction_is_le, le);
    ASSERT_EQ(f->traces().size(), 5u);
    // The x values are 5, 3, 3, 9, 9. On ties the first minimum (position 1) and the last maximum
    // (position 4) are reported.
    EXPECT_EQ(f->x_ensemble_min_max_idx(), (std::pair<std::size_t, std::size_t>{1, 4}));
    // The duplicate (1, 1): the later trace wins in the lookup.
    EXPECT_EQ(f->trace_at(1, 1), &f->traces()[4]);
    EXPECT_EQ(f->hidden_duplicates(), 1u);
    auto data = f->trace_data(f->traces()[1]);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[0], 10.0f);
    EXPECT_EQ(f->trace_sample(f->traces()[1], 9).value(), 19.0f);
    EXPECT_EQ(f->trace_sample(f->traces()[1], 10).error().display(),
              "Error getting trace: Idx (10) trace point is out of bounds.");
  }
}

TEST(SegyInFile, StepAndOverrides) {
  kyr_testing::TempDir dir;
  write_bytes(dir / "f.sgy", make_file(false, 10, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  SegySettings s;
  s.step_by = 3;
  ASSERT_TRUE(s.set_override_dim_x(2));
  auto f = SegyFile::open(dir / "f.sgy", s);
  ASSERT_TRUE(f);
  // Every third of the 10 samples, starting at the first: 0, 3, 6, 9. The step need not divide the
  // sample count.
  EXPECT_EQ(f->trace_data(f->traces()[0]).value(), (std::vector<float>{0, 3, 6, 9}));
  // Derived grid numbers from the trace position: 2 -> inline 1, crossline 0.
  EXPECT_EQ(f->traces()[2].header.inline_no, 1);
  // All inline and crossline numbers in the file are zero; with a width of 2, position 2 gives 2 /
  // 2 = 1 and 2 % 2 = 0.
  EXPECT_EQ(f->traces()[2].header.crossline_no, 0);
  SegySettings dz;
  ASSERT_TRUE(dz.set_override_dim_z(4));
  auto g = SegyFile::open(dir / "f.sgy", dz);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bin_header().no_samples, 4);
  // The override shortens what is read, not the distance between traces: trace 1 still begins at
  // 10, after the ten samples stored for trace 0.
  EXPECT_EQ(g->trace_data(g->traces()[1]).value(), (std::vector<float>{10, 11, 12, 13}));
}

TEST(SegyInFile, DroppedAndIncompleteTraces) {
  kyr_testing::TempDir dir;
  // Variable-length: the last trace runs past the end.
  auto v = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}}, 0);
  // Cuts the last four-byte sample in half.
  v.resize(v.size() - 2);
  write_bytes(dir / "v.sgy", v);
  EXPECT_EQ(SegyFile::open(dir / "v.sgy", {}).error().display(), "Last trace incomplete: File may be corrupt.");
  // Fixed-length: a later trace whose coordinate cannot be held is left out (and reported).
  auto fx = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
  // Four samples make a trace 240 + 16 = 256 bytes long, so this is the x coordinate at offset 180
  // of the second trace.
  const std::size_t t1 = 3600 + 256 + 180;
  fx[t1] = 0x7F, fx[t1 + 1] = 0xFF, fx[t1 + 2] = 0xFF, fx[t1 + 3] = 0xFF;
  write_bytes(dir / "fx.sgy", fx);
  auto f = SegyFile::open(dir / "fx.sgy", {});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->traces().size(), 2u);
  ASSERT_TRUE(f->dropped());
  EXPECT_EQ(f->dropped()->first_position, 1u);
  // The stored 2147483647 becomes 2147483648 as a float, one above the Int32 maximum. The message
  // shows the shortest digits that identify that float, hence 2147483600.
  EXPECT_EQ(f->dropped()->reason, "Could not convert 2147483600 to Int32.");
}

} // namespace
