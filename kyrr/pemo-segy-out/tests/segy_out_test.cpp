// The output layer: what it refuses (values a format cannot hold, unwritable formats, bad
// coordinate formats and offsets, over-long text headers, bad traces) leaves the file as it was,
// and what it writes reads back, with our reader and with segyio.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kyr_testing/temp_dir.hpp"
#include "pemo_segy_in/segy_file.hpp"
#include "pemo_segy_out/segy_output_file.hpp"

using namespace pemo_segy_out;
using pemo_segy_in::FixedLengthTraces;

namespace {

// Returns an empty string when the value is accepted, else the error text, so one comparison
// checks both outcome and message. It also checks that a refusal appended no bytes.
template <typename T>
std::string refusal(T v, SampleFormatCode f) {
  std::vector<std::uint8_t> out;
  auto r = value_to_bytes(v, f, false, out);
  if (r) return "";
  EXPECT_TRUE(out.empty()) << "a refused value writes nothing";
  return r.error().display();
}

TEST(SegyOutValues, RangesNanAndUnwritableFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string cannot = "Bit conversion failed: Cannot convert ";
  // The integer cases sit at the edges of the ranges: 127 is the last value that Int8 takes and
  // 128 the first it refuses, and likewise -32769, 65536 and 2147483648 lie one step outside their
  // formats.
  EXPECT_EQ(refusal(std::int64_t{128}, SampleFormatCode::Int8), cannot + "128 to bytes");
  EXPECT_EQ(refusal(std::int64_t{127}, SampleFormatCode::Int8), "");
  EXPECT_EQ(refusal(std::int64_t{-1}, SampleFormatCode::UInt8), cannot + "-1 to bytes");
  EXPECT_EQ(refusal(std::int64_t{-32769}, SampleFormatCode::Int16), cannot + "-32769 to bytes");
  EXPECT_EQ(refusal(std::int64_t{65536}, SampleFormatCode::UInt16), cannot + "65536 to bytes");
  EXPECT_EQ(refusal(std::int64_t{2147483648}, SampleFormatCode::Int32), cannot + "2147483648 to bytes");
  // UInt64 skips the range comparison because of its width, so this case depends on the separate
  // sign test. The next one shows that the lowest int64 passes the same shortcut for Int64.
  EXPECT_EQ(refusal(std::int64_t{-1}, SampleFormatCode::UInt64), cannot + "-1 to bytes");
  EXPECT_EQ(refusal(std::int64_t{std::numeric_limits<std::int64_t>::min()}, SampleFormatCode::Int64), "");
  // This and the next case fix the order of steps for floating values: truncation comes first, so
  // 2147483647.9 becomes 2147483647 and fits, while 2147483648.0 stays one too large.
  EXPECT_EQ(refusal(2147483648.0, SampleFormatCode::Int32), cannot + "2147483648 to bytes");
  EXPECT_EQ(refusal(2147483647.9, SampleFormatCode::Int32), "") << "truncated toward zero";
  // -0.5 truncates to negative zero, which compares equal to the lower limit 0; -1.0 stays below
  // it and is refused.
  EXPECT_EQ(refusal(-0.5, SampleFormatCode::UInt16), "") << "truncates to 0";
  EXPECT_EQ(refusal(-1.0, SampleFormatCode::UInt16), cannot + "-1 to bytes");
  EXPECT_EQ(refusal(nan, SampleFormatCode::Int16), cannot + "NaN to bytes");
  EXPECT_EQ(refusal(static_cast<float>(nan), SampleFormatCode::UInt32), cannot + "NaN to bytes");
  // Compares just the start of the message, so the test does not depend on how infinity is
  // spelled.
  EXPECT_EQ(refusal(std::numeric_limits<double>::infinity(), SampleFormatCode::Int64).find(cannot), 0u);
  EXPECT_EQ(refusal(nan, SampleFormatCode::Float64), "") << "IEEE formats hold NaN";
  EXPECT_EQ(refusal(1.5f, SampleFormatCode::IbmFloat32), "Bit conversion failed: IbmFloats cannot be written from IEEE values.");
  EXPECT_EQ(refusal(1.5, SampleFormatCode::FixPoint32), "Bit conversion failed: FicPoint32 are obsolete.");
  for (auto f : {SampleFormatCode::Int24, SampleFormatCode::UInt24})
    EXPECT_EQ(refusal(std::int64_t{1}, f), "Bit conversion failed: Parsing of 24-bit integers is not implemented.");
  std::vector<std::uint8_t> out;
  // Both calls append to the same vector, so the expected bytes show the order and the appending
  // at once: -2 is 0xFFFE, stored as FE FF in little-endian and then FF FE in big-endian.
  ASSERT_TRUE(value_to_bytes(std::int64_t{-2}, SampleFormatCode::Int16, true, out));
  ASSERT_TRUE(value_to_bytes(std::int64_t{-2}, SampleFormatCode::Int16, false, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFE}));
}

TEST(SegyOutHeaders, CoordinateFormatsOffsetsAndText) {
  TraceHeader h;
  // 123456789 is 0x075BCD15. With default settings the test finds it at indexes 180 to 183 in
  // big-endian order, so the first byte is 07 and the last 15.
  h.x_ensemble = 123456789;
  SegySettings s;
  auto ok = trace_header_bytes(h, s, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[180], 0x07);
  EXPECT_EQ((*ok)[183], 0x15);
  // One refused setting per entry. The lambdas capture nothing, which is what lets them convert to
  // the plain function pointer `set`.
  struct Case {
    const char* name;
    void (*set)(SegySettings&);
    const char* message;
  };
  // The Int16 case expects [0, 0] although x_ensemble is 123456789: a coordinate that is still 0
  // is converted earlier and yields two bytes, which ends the call before x_ensemble is reached.
  // Float64 yields eight bytes, and the text is compared up to the bracket. The offsets fail
  // because 237 + 4 is 241, one past the 240-byte header.
  const Case cases[] = {
      {"Int16 coordinates", [](SegySettings& t) { t.override_coordinate_format = SampleFormatCode::Int16; },
       "Bit conversion failed: Header coords should give 4 byte values, but give [0, 0]"},
      {"Float64 coordinates", [](SegySettings& t) { t.override_coordinate_format = SampleFormatCode::Float64; },
       "Bit conversion failed: Header coords should give 4 byte values, but give ["},
      {"IBM coordinates", [](SegySettings& t) { t.override_coordinate_format = SampleFormatCode::IbmFloat32; },
       "Bit conversion failed: IbmFloats cannot be written from IEEE values."},
      {"FixPoint32 coordinates", [](SegySettings& t) { t.override_coordinate_format = SampleFormatCode::FixPoint32; },
       "Bit conversion failed: FicPoint32 are obsolete."},
      {"inline offset 237", [](SegySettings& t) { t.inline_no_bidx = 237; }, "Maximum permitted index value for trace header"},
      {"x offset 300", [](SegySettings& t) { t.x_ensemble_bidx = 300; }, "Maximum permitted index value for trace header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case keep one case's change from deciding the next one's refusal.
    SegySettings t;
    c.set(t);
    auto r = trace_header_bytes(h, t, false);
    ASSERT_FALSE(r);
    // Searches for the message instead of comparing the whole text, so a prefix added by the error
    // type or a longer byte list does not matter.
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << r.error().display();
  }
  // 3201 is the shortest text that is refused; the next check shows that 3200 is still accepted.
  EXPECT_EQ(write_text_header(std::string(3201, 'C')).error().display(), "Invalid header: Invalid TextHeader: Too long: 3201");
  auto full = write_text_header(std::string(3200, 'C'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 3200u);
  auto padded = write_text_header("C 1");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 3200u);
  // The last byte is checked because it shows that the blanks reach the very end, not just the
  // positions after the text.
  EXPECT_EQ((*padded)[3199], ' ');
}

// The binary header puts the count of extended textual headers where the standard does (file
// bytes 3505-3506), the extended sample interval at 3273-3280 (3281-3288 stay the original
// recording's, 0), the integer 16909060 at 3297-3300 in the file's byte order, and reads back
// as written.
TEST(SegyOutHeaders, BinaryHeaderLayout) {
  // Both orders run through the same checks; indexes of the form le ? a : b pick the mirrored byte
  // within a field.
  for (bool le : {false, true}) {
    BinHeader b;
    b.binary_flag_direction_is_le = le;
    b.sample_format_code = SampleFormatCode::Float32;
    b.no_samples = 7;
    b.sample_interval = 2000;
    b.segy_revision_number = {2, 0};
    b.fixed_length_trace_flag = FixedLengthTraces::Yes;
    b.extended_header_count = 3;
    b.extended_sample_interval = 12.5; // 0x4029000000000000
    auto bytes = bin_header_bytes(b);
    ASSERT_EQ(bytes.size(), 400u);
    // 12.5 is 1.5625 * 2^3, so the leading bytes of the double are 40 29. They sit at 72 and 73 in
    // big-endian order and at 79 and 78 in little-endian; index 72 is file byte 3200 + 72 + 1 =
    // 3273.
    EXPECT_EQ(bytes[le ? 79 : 72], 0x40);
    EXPECT_EQ(bytes[le ? 78 : 73], 0x29);
    for (std::size_t k = 80; k < 88; ++k) EXPECT_EQ(bytes[k], 0) << k;
    // The count 3 fills one byte of its two-byte field: the second in big-endian order, the first
    // in little-endian.
    EXPECT_EQ(bytes[le ? 304 : 305], 3);
    EXPECT_EQ(bytes[le ? 305 : 304], 0);
    // These four bytes lie between the count and time_basis_code at 310, and must stay zero.
    for (std::size_t k = 306; k < 310; ++k) EXPECT_EQ(bytes[k], 0) << k;
    const std::vector<std::uint8_t> constant(bytes.begin() + 96, bytes.begin() + 100);
    EXPECT_EQ(constant, le ? (std::vector<std::uint8_t>{4, 3, 2, 1}) : (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The second argument is the same in both rounds, so the byte order checked below has to be
    // recovered from the bytes themselves.
    auto back = pemo_segy_in::decode_bin_header(bytes, {});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->extended_header_count, 3u);
    EXPECT_EQ(back->no_samples, 7);
    EXPECT_EQ(back->binary_flag_direction_is_le, le);
    EXPECT_EQ(back->extended_sample_interval, 12.5);
    // Before revision 2 the bytes are unassigned: whatever they hold is no sample interval.
    bytes[300] = 1;
    // Just the first revision byte has changed and 12.5 still stands at 72 to 79, so the 0
    // expected here shows that the reader goes by the revision.
    auto rev1 = pemo_segy_in::decode_bin_header(bytes, {});
    ASSERT_TRUE(rev1) << rev1.error().display();
    EXPECT_EQ(rev1->extended_sample_interval, 0);
  }
}

// The smallest header the file tests need; fields not set here keep their defaults. Tests that
// need another sample format change the returned copy.
BinHeader float_header(std::uint16_t samples) {
  BinHeader b;
  b.sample_format_code = SampleFormatCode::Float32;
  b.no_samples = samples;
  b.sample_interval = 4000;
  b.segy_revision_number = {2, 0};
  b.fixed_length_trace_flag = FixedLengthTraces::Yes;
  return b;
}

// A refused trace (too many samples, a count that neither header declares, a value the format
// cannot hold, a header that cannot be written) leaves the file as it was; an existing file is
// never overwritten.
TEST(SegyOutFile, RefusedTracesLeaveTheFile) {
  kyr_testing::TempDir dir;
  const auto path = dir / "out.sgy";
  // The content, not just the file's presence, is compared after the failed create, since opening
  // with truncation would leave an empty file in place.
  kyr_testing::write_file(path, "keep");
  EXPECT_FALSE(SegyOutputFile::create(path, {}, "C 1", float_header(3), std::nullopt));
  EXPECT_EQ(kyr_testing::read_file(path), "keep");
  // create refuses any existing path, so the file must go before the same path can be used for the
  // accepted case.
  std::filesystem::remove(path);
  auto f = SegyOutputFile::create(path, {}, "C 1", float_header(3), std::nullopt);
  ASSERT_TRUE(f) << f.error().display();
  TraceHeader h;
  h.no_samples = 3;
  const std::vector<float> three = {1, 2, 3};
  ASSERT_TRUE(f->add_trace<float>(h, std::nullopt, three));
  // The file is whole once synced: the sizes are taken after it.
  ASSERT_TRUE(f->sync());
  const auto size = std::filesystem::file_size(path);
  // 3200 bytes of text and 400 of binary header, then one trace with 240 bytes of header and 3
  // samples of 4 bytes: 3852 in all.
  EXPECT_EQ(size, 3600u + 240 + 12);
  // One sample past the limit. The count also disagrees with both headers, so the expected message
  // shows that the length is checked first.
  const std::vector<float> many(65536, 0.f);
  EXPECT_EQ(f->add_trace<float>(h, std::nullopt, many).error().display(),
            "Data vector has 65536 points, but max length is 65535.");
  const std::vector<float> two = {1, 2};
  EXPECT_EQ(f->add_trace<float>(h, std::nullopt, two).error().display(),
            "Data length is 2, but was declared as 3 (binary header) or 3 (trace header).");
  TraceHeader bad = h;
  bad.x_ensemble = 5;
  {
    kyr_testing::TempDir other;
    SegySettings s;
    // A refusal that comes from the trace header rather than the samples: the count 3 is right and
    // the samples are plain floats, but the coordinate format has no writer.
    s.override_coordinate_format = SampleFormatCode::IbmFloat32;
    auto g = SegyOutputFile::create(other / "g.sgy", s, "C", float_header(3), std::nullopt);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->add_trace<float>(bad, std::nullopt, three));
    // The headers are held in memory until now, so the size would not yet be 3600 without this
    // sync.
    ASSERT_TRUE(g->sync());
    EXPECT_EQ(std::filesystem::file_size(other / "g.sgy"), 3600u);
    EXPECT_TRUE(g->traces().empty());
  }
  // The second sync matters: had a refused trace left bytes in memory, they would reach the file
  // now and the size would grow.
  ASSERT_TRUE(f->sync());
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(f->traces().size(), 1u);
  // A value the sample format cannot hold.
  kyr_testing::TempDir third;
  // Int8 takes the path that converts sample by sample, unlike the float traces above, which are
  // placed directly into the held bytes.
  auto b = float_header(3);
  b.sample_format_code = SampleFormatCode::Int8;
  auto i8 = SegyOutputFile::create(third / "i8.sgy", {}, "C", b, std::nullopt);
  ASSERT_TRUE(i8);
  // The bad value stands in the middle, so 1 has been converted when 200 is refused. The size
  // check at the end shows that neither its byte nor the trace header reached the file.
  const std::vector<double> wide = {1, 200, 3};
  EXPECT_EQ(i8->add_trace<double>(h, std::nullopt, wide).error().display(), "Bit conversion failed: Cannot convert 200 to bytes");
  const std::vector<double> nan = {1, std::nan(""), 3};
  EXPECT_FALSE(i8->add_trace<double>(h, std::nullopt, nan));
  ASSERT_TRUE(i8->sync());
  EXPECT_EQ(std::filesystem::file_size(third / "i8.sgy"), 3600u);
}

// What the layer writes, segyio reads: trace count, sample count, coordinates and samples.
TEST(SegyOutFile, SegyioReadsWhatIsWritten) {
  kyr_testing::TempDir dir;
  const auto path = dir / "w.sgy";
  {
    auto f = SegyOutputFile::create(path, {}, "C 1 WRITTEN", float_header(4), std::nullopt);
    ASSERT_TRUE(f);
    for (int t = 0; t < 3; ++t) {
      TraceHeader h;
      h.no_samples = 4;
      // Too large for a 32-bit float to hold exactly, as floats of this size are 64 apart.
      // Equality in segyio thus shows that the coordinate was stored as an integer.
      h.x_ensemble = 612345677 + t;
      h.inline_no = 10;
      h.crossline_no = 20 + t;
      // Halves of this size are exact in a 32-bit float, so the script can compare with == and no
      // tolerance.
      const std::vector<float> v = {t + 0.5f, t + 1.5f, t + 2.5f, t + 3.5f};
      ASSERT_TRUE(f->add_trace<float>(h, std::nullopt, v));
    }
    ASSERT_TRUE(f->sync());
  }
  // The file object is already destroyed here, so the script opens a closed file. ignore_geometry
  // stops segyio from working out an inline and crossline grid, which these few traces need not
  // form.
  kyr_testing::write_file(dir / "check.py", R"PY(
import sys, segyio
with segyio.open(sys.argv[1], ignore_geometry=True) as f:
    assert f.tracecount == 3, f.tracecount
    assert len(f.samples) == 4
    assert f.bin[segyio.BinField.ExtendedHeaders] == 0
    for t in range(3):
        assert f.header[t][segyio.TraceField.CDP_X] == 612345677 + t
        assert f.header[t][segyio.TraceField.CROSSLINE_3D] == 20 + t
        assert list(f.trace[t]) == [t + 0.5, t + 1.5, t + 2.5, t + 3.5], list(f.trace[t])
)PY");
  const std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " + path.string();
  // A failed assert or import ends Python with a non-zero status, so 0 means that every check in
  // the script passed.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Traces go out a megabyte at a time: 3,000 traces of 100 samples (1.9 MB) reach the file whole
// and in order once it is synced, and when it is dropped without a sync; segyio reads them.
TEST(SegyOutFile, TracesPastWhatIsHeldBackReachTheFile) {
  kyr_testing::TempDir dir;
  // A trace takes 240 + 400 = 640 bytes. After the 3600 bytes of headers, 1632 traces fit below
  // the 1048576-byte limit and the next one forces a write. The other 1368 traces stay in memory
  // until the sync or the destructor, so both ways of finishing have real data to write.
  constexpr int kTraces = 3000, kSamples = 100;
  for (const bool synced : {true, false}) {
    SCOPED_TRACE(synced ? "synced" : "dropped");
    // Each round needs its own name, because create refuses a path that exists.
    const auto path = dir / (synced ? "synced.sgy" : "dropped.sgy");
    {
      auto f = SegyOutputFile::create(path, {}, "C 1 MANY", float_header(kSamples), std::nullopt);
      ASSERT_TRUE(f);
      std::vector<float> v(kSamples);
      for (int t = 0; t < kTraces; ++t) {
        TraceHeader h;
        h.no_samples = kSamples;
        h.crossline_no = t;
        // Each sample encodes its trace and position, so a lost, doubled or misplaced trace shows
        // up. The largest value, 2999099, is below 2^24 and therefore exact as a float.
        for (int k = 0; k < kSamples; ++k) v[static_cast<std::size_t>(k)] = static_cast<float>(t * 1000 + k);
        ASSERT_TRUE(f->add_trace<float>(h, std::nullopt, v));
      }
      // In the second round nothing is called here; the end of the block destroys f, and its
      // destructor has to write the remainder.
      if (synced) { ASSERT_TRUE(f->sync()); }
    }
    // 3600 + 3000 * 640 = 1923600 bytes in both rounds.
    EXPECT_EQ(std::filesystem::file_size(path), 3600u + kTraces * (240u + 4u * kSamples));
    kyr_testing::write_file(dir / "many.py", R"PY(
import sys, segyio
with segyio.open(sys.argv[1], ignore_geometry=True) as f:
    assert f.tracecount == 3000, f.tracecount
    for t in range(3000):
        assert f.header[t][segyio.TraceField.CROSSLINE_3D] == t
        assert list(f.trace[t]) == [t * 1000 + k for k in range(100)], t
)PY");
    const std::string cmd = "/usr/bin/python3 " + (dir / "many.py").string() + " " + path.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

} // namespace
