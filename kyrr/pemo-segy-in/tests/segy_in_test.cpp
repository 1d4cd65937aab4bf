// Byte-level decoding, codes, settings and the opening of hand-made files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "kyr_helper/tracing.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "pemo_segy_in/segy_file.hpp"

using namespace pemo_segy_in;

namespace {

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
  EXPECT_TRUE(std::signbit(ibm_to_float(0x80000000u)));
  // Subnormal results: 2^-149 is the smallest; 2^-150 is a tie and rounds to the even zero;
  // 3 * 2^-151 rounds up to the smallest.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B800000u)), 1u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B400000u)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ibm_to_float(0x1B600000u)), 1u);
}

// The IBM decoder of whole runs gives, word by word, what one-word conversion gives, for words
// of every exponent (subnormal, tie and overflow results included), in both byte orders: a
// little-endian file holds its IBM words byte-swapped, as segyio writes and reads them.
TEST(SegyInIbm, RunsMatchOneWordConversionInBothByteOrders) {
  std::vector<std::uint32_t> words = {0x00000000u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x1B800000u,
                                      0x1B400000u, 0x1B600000u, 0x1B400001u, 0x60FFFFFFu, 0x61100000u,
                                      0x60100000u, 0xE1100000u, 0x00000001u, 0x21000001u};
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    words.push_back(static_cast<std::uint32_t>(x));
  }
  for (std::uint32_t e = 0; e < 256; ++e) words.push_back(e << 24 | 0x00ABCDEFu);
  for (const bool le : {false, true}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    std::vector<std::uint8_t> bytes;
    for (auto w : words)
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * (le ? k : 3 - k))));
    const auto decode = select_decoder(SampleFormatCode::IbmFloat32, le);
    ASSERT_TRUE(decode);
    std::vector<float> run(words.size());
    (*decode)(bytes.data(), words.size(), run.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (std::bit_cast<std::uint32_t>(run[i]) != std::bit_cast<std::uint32_t>(ibm_to_float(words[i])) && ++wrong <= 5)
        ADD_FAILURE() << std::hex << words[i] << ": " << run[i] << " vs " << ibm_to_float(words[i]);
    EXPECT_EQ(wrong, 0u);
  }
  // One datum: 100.0 is 0x42640000, held as 00 00 64 42 in a little-endian file.
  const std::uint8_t le100[] = {0x00, 0x00, 0x64, 0x42};
  EXPECT_EQ(decode_datum(SampleFormatCode::IbmFloat32, true, le100).value(), 100.0f);
  const std::uint8_t be100[] = {0x42, 0x64, 0x00, 0x00};
  EXPECT_EQ(decode_datum(SampleFormatCode::IbmFloat32, false, be100).value(), 100.0f);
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
  std::array<int, 256> seen{};
  for (auto b : kEbcdicToLatin1) ++seen[b];
  for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(SegyInCodes, ConversionRules) {
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0xFFFF), TraceSortingCode::Other);
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0x000A), TraceSortingCode::Invalid);
  EXPECT_EQ(code_from_bits<TraceSortingCode>(0x8000), TraceSortingCode::Invalid);
  EXPECT_EQ(code_from_bits<SweepType>(0xFFFF), SweepType::Invalid);
  EXPECT_EQ(code_from_bits<TraceIdCode>(0xFFFF), TraceIdCode::Other);
  EXPECT_EQ(code_from_bits<CorrelatedTraces>(1), CorrelatedTraces::No);
  EXPECT_EQ(code_from_bits<BinaryGainRecovered>(1), BinaryGainRecovered::Yes);
  EXPECT_EQ(sample_format_from_bits(13).error().display(), "Could not parse source (13) to SampleFormatCode.");
  EXPECT_EQ(fixed_length_from_bits(2).error().display(), "Could not parse source (2) to FixedLengthTraces.");
}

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
    EXPECT_TRUE(in.empty());
  }
  std::vector<std::uint8_t> out;
  encode_fixed_length_trace_flag(FixedLengthTraces::Yes, out);
  encode_fixed_length_trace_flag(FixedLengthTraces::No, out);
  encode_source_measurement_unit(-1, out);
  encode_source_measurement_unit(8, out);
  encode_vibratory_polarity_code(VibratoryPolarityCode::From158, out);
  const std::vector<std::uint8_t> want = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(out, want);
  const std::uint8_t idx[] = {14, 0, 0, 0, 43, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0, 1, 2, 3};
  std::span<const std::uint8_t> in(idx);
  EXPECT_EQ(decode_sample_format_code(in).error().display(),
            "invalid value: integer `14`, expected variant index 0 <= i < 14");
  in = in.subspan(4);
  EXPECT_EQ(decode_trace_identification_code(in).value(), TraceIdCode::Invalid);
  EXPECT_EQ(decode_trace_identification_code(in).value(), TraceIdCode::Other);
  EXPECT_FALSE(decode_trace_identification_code(in));
  in = in.subspan(4);
  EXPECT_FALSE(decode_trace_identification_code(in));
  EXPECT_EQ(in.size(), 3u) << "a short input consumes nothing";
}

TEST(SegyInSettings, Setters) {
  SegySettings s;
  EXPECT_TRUE(s.set_inline_no_bidx(236));
  EXPECT_EQ(s.set_inline_no_bidx(237).error().display(), "Error in settings: Maximum permitted index value for trace header");
  EXPECT_EQ(s.inline_no_bidx, 236u);
  EXPECT_FALSE(s.set_override_dim_x(0));
  EXPECT_FALSE(s.set_override_dim_x(-1));
  ASSERT_TRUE(s.set_override_dim_x(10));
  EXPECT_EQ(s.crossline_min_max, (std::pair<std::int32_t, std::int32_t>{0, 9}));
  EXPECT_FALSE(s.set_override_coordinate_scaling(32768.0));
  ASSERT_TRUE(s.set_override_coordinate_scaling(-32768.5));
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
  std::vector<std::uint8_t> f(3600, 0);
  f[0] = 'C';
  std::memset(f.data() + 1, ' ', 3199);
  const auto put16 = [&](std::size_t off, std::uint16_t v) {
    f[off] = static_cast<std::uint8_t>(le ? v : v >> 8);
    f[off + 1] = static_cast<std::uint8_t>(le ? v >> 8 : v);
  };
  const auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[off + static_cast<std::size_t>(le ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put16(3200 + 20, samples);
  put16(3200 + 24, 5);
  put16(3200 + 302, fixed);
  f[3200 + 300] = 1; // revision 1.0: the fixed-length flag holds
  if (le) {
    f[3296] = 1, f[3297] = 2, f[3298] = 3, f[3299] = 4;
  }
  float value = 0;
  for (const auto& t : traces) {
    const std::size_t base = f.size();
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
    EXPECT_EQ(f->x_ensemble_min_max_idx(), (std::pair<std::size_t, std::size_t>{1, 4}));
    // The duplicate (1, 1): the later trace wins in the lookup.
    EXPECT_EQ(f->trace_at(1, 1), &f->traces()[4]);
    EXPECT_EQ(f->hidden_duplicates(), 1u);
    // A scan that keeps only the keys looks traces up alike.
    auto k = SegyFile::open(dir / "f.sgy", {}, ScannedSamples::Drop, ScannedHeaders::Keys);
    ASSERT_TRUE(k) << k.error().display();
    EXPECT_EQ(k->trace_at(1, 1), nullptr);
    EXPECT_EQ(k->key_at(1, 1), TraceKey::of(f->traces()[4]));
    EXPECT_EQ(k->key_at(2, 1), TraceKey::of(f->traces()[1]));
    EXPECT_EQ(k->key_at(3, 1), std::nullopt);
    EXPECT_EQ(k->hidden_duplicates(), 1u);
    EXPECT_EQ(k->first_hidden_duplicate(), f->first_hidden_duplicate());
    EXPECT_EQ(k->xline_min_max_idx(), f->xline_min_max_idx());
    EXPECT_EQ(k->inline_min_max_idx(), f->inline_min_max_idx());
    EXPECT_EQ(k->x_ensemble_min_max_idx(), f->x_ensemble_min_max_idx());
    std::vector<float> run(10);
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(k->read_samples(k->keys()[1], 0, run, scratch));
    EXPECT_EQ(run[9], 19.0f);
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
  EXPECT_EQ(f->trace_data(f->traces()[0]).value(), (std::vector<float>{0, 3, 6, 9}));
  // Derived grid numbers from the trace position: 2 -> inline 1, crossline 0.
  EXPECT_EQ(f->traces()[2].header.inline_no, 1);
  EXPECT_EQ(f->traces()[2].header.crossline_no, 0);
  SegySettings dz;
  ASSERT_TRUE(dz.set_override_dim_z(4));
  auto g = SegyFile::open(dir / "f.sgy", dz);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bin_header().no_samples, 4);
  EXPECT_EQ(g->trace_data(g->traces()[1]).value(), (std::vector<float>{10, 11, 12, 13}));
}

TEST(SegyInFile, DroppedAndIncompleteTraces) {
  kyr_testing::TempDir dir;
  // Variable-length: the last trace runs past the end.
  auto v = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}}, 0);
  v.resize(v.size() - 2);
  write_bytes(dir / "v.sgy", v);
  OpenFailure at;
  EXPECT_EQ(SegyFile::open(dir / "v.sgy", {}, ScannedSamples::Drop, ScannedHeaders::Full, &at).error().display(),
            "Last trace incomplete: File may be corrupt.");
  EXPECT_EQ(at.trace, 2u) << "the trace that the end cuts";
  // Fixed-length: a later trace whose coordinate cannot be held is left out (and reported).
  auto fx = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
  const std::size_t t1 = 3600 + 256 + 180;
  fx[t1] = 0xFF, fx[t1 + 1] = 0xFF, fx[t1 + 2] = 0xFF, fx[t1 + 3] = 0xFF;
  write_bytes(dir / "fx.sgy", fx);
  SegySettings unsigned_coordinates;
  unsigned_coordinates.override_coordinate_format = SampleFormatCode::UInt32;
  auto f = SegyFile::open(dir / "fx.sgy", unsigned_coordinates);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->traces().size(), 2u);
  ASSERT_TRUE(f->dropped());
  EXPECT_EQ(f->dropped()->first_position, 1u);
  EXPECT_EQ(f->dropped()->reason, "Could not convert 4294967300 to UInt32.");
}

// A variable-length file whose trace headers give no sample count (0) has the binary header's
// count per trace, as a fixed-length file has: read with 0 samples, each next header would be
// looked for among the samples and the scan would end with "Last trace incomplete".
TEST(SegyInFile, VariableLengthTracesWithoutCountTakeTheBinaryHeaders) {
  kyr_testing::TempDir dir;
  auto f = make_file(false, 5, {{1, 10, 7}, {1, 11, 8}, {2, 10, 9}}, 0);
  for (std::size_t t = 0; t < 3; ++t) f[3600 + t * (240 + 20) + 114] = f[3600 + t * (240 + 20) + 115] = 0;
  write_bytes(dir / "v.sgy", f);
  auto v = SegyFile::open(dir / "v.sgy", {});
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->bin_header().fixed_length_trace_flag, FixedLengthTraces::No);
  ASSERT_EQ(v->traces().size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(v->traces()[t].header.no_samples, 5);
    EXPECT_EQ(v->traces()[t].data_start, 3600 + t * 260 + 240);
    EXPECT_EQ(v->traces()[t].header.x_ensemble, static_cast<std::int32_t>(7 + t));
    EXPECT_EQ(v->trace_data(v->traces()[t]).value(),
              (std::vector<float>{5.0f * t, 5.0f * t + 1, 5.0f * t + 2, 5.0f * t + 3, 5.0f * t + 4}));
  }
  // A trace header that gives its own count keeps it beside traces without one.
  auto mixed = make_file(false, 5, {{1, 10, 7}}, 0);
  const auto second = make_file(false, 3, {{1, 11, 8}}, 0);
  mixed.insert(mixed.end(), second.begin() + 3600, second.end());
  mixed[3600 + 114] = mixed[3600 + 115] = 0;
  write_bytes(dir / "mixed.sgy", mixed);
  auto m = SegyFile::open(dir / "mixed.sgy", {});
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->traces().size(), 2u);
  EXPECT_EQ(m->traces()[0].data_len, 20u);
  EXPECT_EQ(m->traces()[1].data_len, 12u);
  EXPECT_EQ(m->traces()[1].header.x_ensemble, 8);
}

/// A big-endian file of Float32 traces with the given sample counts (trace i at inline i / 100,
/// crossline i % 100, x = i), variable length unless `fixed`; trace `bad` (if any) has an x that
/// cannot be held as a coordinate when coordinates are read as unsigned.
std::vector<std::uint8_t> make_long_file(const std::vector<std::uint16_t>& lengths, bool fixed,
                                         std::optional<std::size_t> bad = std::nullopt) {
  auto f = make_file(false, lengths.empty() ? 0 : lengths[0], {}, fixed ? 1 : 0);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::size_t base = f.size();
    f.resize(base + 240 + 4u * lengths[i], 0);
    const auto put = [&](std::size_t off, std::uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) f[off + static_cast<std::size_t>(bytes - 1 - k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put(base + 114, lengths[i], 2);
    put(base + 188, static_cast<std::uint32_t>(i / 100), 4);
    put(base + 192, static_cast<std::uint32_t>(i % 100), 4);
    put(base + 180, bad == i ? 0xFFFFFFFFu : static_cast<std::uint32_t>(i), 4);
    if (lengths[i] > 0) put(base + 240, std::bit_cast<std::uint32_t>(static_cast<float>(i)), 4);
  }
  return f;
}

// Scans of many traces (whose headers are read and decoded in blocks, ahead of the walk) keep,
// place and report exactly what a walk header by header gives, also where the trace length
// changes, a header is bad or the last trace is cut short.
TEST(SegyInFile, LongScansMatchTheWalk) {
  kyr_testing::TempDir dir;
  std::vector<std::uint16_t> varying;
  // Enough traces that blocks are read by several threads.
  constexpr std::size_t kTraces = 40000;
  for (std::size_t i = 0; i < kTraces; ++i) {
    std::uint16_t n = 4;
    if (i >= 1500 && i < 1600) n = static_cast<std::uint16_t>(1 + i % 3); // a new length at every trace
    else if (i >= 1600 && i < 32000) n = 9;                              // a long run of another length
    else if (i >= 32000) n = static_cast<std::uint16_t>(i % 50 == 0 ? 1 : 2);
    varying.push_back(n);
  }
  const std::vector<std::uint16_t> constant(kTraces, 6);
  struct Case {
    const char* name;
    std::vector<std::uint16_t> lengths;
    bool fixed;
    std::optional<std::size_t> bad;
    std::size_t cut;       // bytes cut off the end
    std::size_t kept;      // traces the scan keeps
    std::string outcome;   // the dropped traces' reason, or the error
  };
  const std::vector<Case> cases = {
      {"varying", varying, false, std::nullopt, 0, kTraces, ""},
      {"varying, bad header", varying, false, 20000, 0, 20000, "Could not convert 4294967300 to UInt32."},
      {"varying, cut", varying, false, std::nullopt, 3, 0, "Last trace incomplete: File may be corrupt."},
      {"constant", constant, false, std::nullopt, 0, kTraces, ""},
      {"fixed", constant, true, std::nullopt, 0, kTraces, ""},
      {"fixed, bad header", constant, true, 34321, 0, kTraces - 1, "Could not convert 4294967300 to UInt32."},
      {"fixed, cut", constant, true, std::nullopt, 3, kTraces - 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = make_long_file(c.lengths, c.fixed, c.bad);
    bytes.resize(bytes.size() - c.cut);
    write_bytes(dir / "long.sgy", bytes);
    SegySettings settings;
    settings.override_coordinate_format = SampleFormatCode::UInt32;
    auto f = SegyFile::open(dir / "long.sgy", settings);
    if (!c.outcome.empty() && c.kept == 0) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().display(), c.outcome);
      continue;
    }
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_EQ(f->traces().size(), c.kept);
    std::uint64_t off = 3600;
    for (std::size_t i = 0, t = 0; t < c.kept; ++i) {
      const std::uint64_t size = 240 + 4u * (c.fixed ? c.lengths[0] : c.lengths[i]);
      if (c.bad == i) {
        off += size;
        continue;
      }
      const auto& tr = f->traces()[t++];
      ASSERT_EQ(tr.data_start, off + 240) << "trace " << i;
      EXPECT_EQ(tr.header.x_ensemble, static_cast<std::int32_t>(i));
      EXPECT_EQ(tr.header.inline_no, static_cast<std::int32_t>(i / 100));
      EXPECT_EQ(tr.data_len, size - 240);
      off += size;
    }
    if (c.outcome.empty()) {
      EXPECT_FALSE(f->dropped());
    } else {
      ASSERT_TRUE(f->dropped());
      EXPECT_EQ(f->dropped()->first_position, *c.bad);
      EXPECT_EQ(f->dropped()->count, c.fixed ? 1u : 0u);
      EXPECT_EQ(f->dropped()->reason, c.outcome);
    }
    // The last kept trace's first sample reads back.
    const auto& last = f->traces().back();
    if (last.data_len > 0) {
      EXPECT_EQ(f->trace_sample(last, 0).value(), static_cast<float>(last.header.x_ensemble));
    }
    // A scan that keeps the samples it reads finds the same traces, and the bytes it keeps of a
    // trace are the file's bytes of all its samples.
    auto k = SegyFile::open(dir / "long.sgy", settings, ScannedSamples::Keep);
    ASSERT_TRUE(k) << k.error().display();
    EXPECT_EQ(k->traces(), f->traces());
    EXPECT_EQ(k->dropped().has_value(), f->dropped().has_value());
    std::size_t with_samples = 0, kept = 0;
    for (std::size_t t = 0; t < k->traces().size(); ++t) {
      const auto& tr = k->traces()[t];
      const auto held = k->kept_samples(t).bytes;
      with_samples += tr.data_len > 0;
      if (held.empty()) continue;
      ++kept;
      ASSERT_EQ(held.size(), tr.data_len) << "trace " << t;
      ASSERT_TRUE(std::equal(held.begin(), held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tr.data_start)))
          << "trace " << t;
    }
    // Only a trace that a read of neighbouring headers ends in is read without its samples.
    EXPECT_GE(kept * 100, with_samples * 99) << kept << " of " << with_samples;
    // A scan that keeps only the keys keeps them of the same traces, with the same samples.
    auto keys = SegyFile::open(dir / "long.sgy", settings, ScannedSamples::Keep, ScannedHeaders::Keys);
    ASSERT_TRUE(keys) << keys.error().display();
    EXPECT_TRUE(keys->traces().empty());
    ASSERT_EQ(keys->keys().size(), k->traces().size());
    ASSERT_EQ(keys->trace_count(), k->trace_count());
    for (std::size_t t = 0; t < k->traces().size(); ++t) {
      ASSERT_EQ(keys->keys()[t], TraceKey::of(k->traces()[t])) << "trace " << t;
      ASSERT_EQ(keys->key(t), k->key(t)) << "trace " << t;
      const auto a = keys->kept_samples(t).bytes, b = k->kept_samples(t).bytes;
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "trace " << t;
    }
    EXPECT_EQ(keys->dropped().has_value(), f->dropped().has_value());
    EXPECT_EQ(keys->inline_min_max_idx(), f->inline_min_max_idx());
    EXPECT_EQ(keys->x_ensemble_min_max_idx(), f->x_ensemble_min_max_idx());
    k->release_kept_samples();
    EXPECT_TRUE(k->kept_samples(0).bytes.empty());
  }
}

// Long fixed-length scans (whose headers are decoded by several threads into their places) keep
// what a walk keeps: the traces inside the inline and crossline ranges, closed up in file order
// with their samples; one bad header leaves its trace out, a bad first header or a second bad
// one fails the scan.
TEST(SegyInFile, LongFixedScansLeaveOutWhatTheWalkLeavesOut) {
  kyr_testing::TempDir dir;
  constexpr std::size_t kTraces = 40000;
  const std::vector<std::uint16_t> lengths(kTraces, 6);
  constexpr std::size_t kTraceBytes = 240 + 4 * 6;
  std::vector<std::size_t> every_but_first(kTraces - 1);
  for (std::size_t i = 0; i < every_but_first.size(); ++i) every_but_first[i] = i + 1;
  struct Case {
    const char* name;
    std::vector<std::size_t> bad; // traces whose header cannot be decoded
    std::optional<std::pair<std::int32_t, std::int32_t>> inlines, crosslines;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"ranges", {}, std::pair{100, 199}, std::pair{10, 19}, false},
      {"ranges and a bad header inside", {15012}, std::pair{100, 199}, std::pair{10, 19}, false},
      {"ranges and a bad header outside", {30000}, std::pair{100, 199}, std::pair{10, 19}, false},
      {"bad first header", {0}, std::nullopt, std::nullopt, true},
      {"two bad headers", {21000, 38000}, std::nullopt, std::nullopt, true},
      {"every header bad but the first", every_but_first, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = make_long_file(lengths, true);
    for (const std::size_t b : c.bad) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(3600 + b * kTraceBytes + 180), 4, 0xFF);
    write_bytes(dir / "fixed.sgy", bytes);
    SegySettings settings;
    settings.override_coordinate_format = SampleFormatCode::UInt32;
    settings.inline_min_max = c.inlines;
    settings.crossline_min_max = c.crosslines;
    for (const auto& [samples, headers] : {std::pair{ScannedSamples::Drop, ScannedHeaders::Full},
                                          std::pair{ScannedSamples::Keep, ScannedHeaders::Full},
                                          std::pair{ScannedSamples::Keep, ScannedHeaders::Keys}}) {
      auto f = SegyFile::open(dir / "fixed.sgy", settings, samples, headers);
      if (c.fails) {
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().display(), "Could not convert 4294967300 to UInt32.");
        continue;
      }
      ASSERT_TRUE(f) << f.error().display();
      // The walk: trace by trace, the bad one left out, the others kept where both ranges hold them.
      std::vector<std::size_t> want;
      for (std::size_t i = 0; i < kTraces; ++i) {
        const auto il = static_cast<std::int32_t>(i / 100), xl = static_cast<std::int32_t>(i % 100);
        if (std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end()) continue;
        if (c.inlines && (il < c.inlines->first || il > c.inlines->second)) continue;
        if (c.crosslines && (xl < c.crosslines->first || xl > c.crosslines->second)) continue;
        want.push_back(i);
      }
      ASSERT_EQ(f->trace_count(), want.size());
      ASSERT_EQ((headers == ScannedHeaders::Full ? f->traces().size() : f->keys().size()), want.size());
      for (std::size_t t = 0; t < want.size(); ++t) {
        const auto tr = f->key(t);
        ASSERT_EQ(tr.data_start, 3600 + want[t] * kTraceBytes + 240) << "trace " << t;
        ASSERT_EQ(tr.x_ensemble, static_cast<std::int32_t>(want[t])) << "trace " << t;
        ASSERT_EQ(tr.inline_no, static_cast<std::int32_t>(want[t] / 100)) << "trace " << t;
        ASSERT_EQ(tr.crossline_no, static_cast<std::int32_t>(want[t] % 100)) << "trace " << t;
        ASSERT_EQ(tr.no_samples, 6u) << "trace " << t;
        if (samples == ScannedSamples::Keep) {
          const auto held = f->kept_samples(t).bytes;
          ASSERT_EQ(held.size(), tr.data_len) << "trace " << t;
          ASSERT_TRUE(std::equal(held.begin(), held.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tr.data_start)))
              << "trace " << t;
        }
      }
      EXPECT_EQ(f->dropped().has_value(), !c.bad.empty());
      if (f->dropped()) {
        EXPECT_EQ(f->dropped()->first_position, c.bad[0]);
        EXPECT_EQ(f->dropped()->count, 1u);
      }
    }
  }
}

TEST(SegyInHeaders, TapeLabelBlockSizes) {
  struct Case {
    std::string block; // the ten bytes at offset 19
    std::optional<std::uint32_t> size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"+000032768", 32768u, ""},
      {"4294967295", 4294967295u, ""},
      {"0000000007", 7u, ""},
      {"4294967296", std::nullopt, "Invalid header: number too large to fit in target type"},
      {std::string("12345") + std::string(5, '\0'), std::nullopt, "Invalid header: invalid digit found in string"},
      {"     12345", std::nullopt, "Invalid header: invalid digit found in string"},
      {"+" + std::string(9, '\0'), std::nullopt, "Invalid header: invalid digit found in string"},
      {"-000000001", std::nullopt, "Invalid header: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    std::vector<std::uint8_t> label(128, ' ');
    std::memcpy(label.data(), "0001", 4);
    std::memcpy(label.data() + 4, "SY1.0", 5);
    std::memcpy(label.data() + 19, c.block.data(), 10);
    std::memcpy(label.data() + 29, "ACME\0\0\0\0\0\0", 10);
    std::memcpy(label.data() + 80, "Say \"hi\"", 8);
    auto t = decode_tape_label(label);
    if (!c.size) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().display(), c.message);
      continue;
    }
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->max_block_size, *c.size);
    const std::string json = tape_label_to_json(*t);
    EXPECT_EQ(json, R"({"storage_unit_seq_no":"0001","segy_revision_no":"SY1.0","storage_unit_structure":"      ",)"
                    R"("binding_number":"    ","max_block_size":)" + std::to_string(*c.size) +
                    R"(,"producing_organisation_code":"ACME","creation_date":"           ",)"
                    R"("serial_number":"            ","external_label":"            ",)"
                    R"("recording_entity":"Say \"hi\"                ","extra":"              "})");
  }
  std::vector<std::uint8_t> bad_utf8(128, ' ');
  bad_utf8[20] = 0xFF;
  auto r = decode_tape_label(bad_utf8);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<SegyError>());
}

/// A big-endian binary header with a value in every field the layer reads.
std::vector<std::uint8_t> full_bin_header() {
  std::vector<std::uint8_t> b(400, 0);
  const auto put16 = [&](std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v >> 8);
    b[off + 1] = static_cast<std::uint8_t>(v);
  };
  const auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 4000000000u), put32(4, 2), put32(8, 3);
  put16(12, 4), put16(14, 5), put16(16, 4000), put16(18, 2000), put16(20, 500), put16(22, 250);
  put16(24, 1);      // IbmFloat32
  put16(26, 6);      // fold
  put16(28, 0xFFFF); // sorting: Other
  put16(30, 7), put16(32, 8), put16(34, 9), put16(36, 10);
  put16(38, 2);      // Parabolic
  put16(40, 11), put16(42, 12), put16(44, 13);
  put16(46, 9);      // taper: Invalid (capped)
  put16(48, 1);      // correlated: No
  put16(50, 1);      // gain recovered: Yes
  put16(52, 3);      // Agc
  put16(54, 2);      // Feet
  put16(56, 1);      // IncreasePressureMinus
  put16(58, 8);      // From293
  b[300] = 1, b[301] = 0;
  put16(302, 1);
  put16(304, 0);
  put16(310, 4);     // CoordinatedUTC
  return b;
}

TEST(SegyInHeaders, BinaryHeaderTextAndJson) {
  auto h = decode_bin_header(full_bin_header(), {});
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(bin_header_text(*h),
            "amplitude recovery method: Agc\n"
            "binary flag direction is le: false\n"
            "binary gain recovered: Yes\n"
            "correlated traces: No\n"
            "ensemble fold: 6\n"
            "extended header count: 0\n"
            "fixed length trace flag: Yes\n"
            "impulse signal polarity: IncreasePressureMinus\n"
            "job id: 4000000000\n"
            "line number: 2\n"
            "measurement system:Feet\n"
            "no aux traces: 5\n"
            "no samples original: 250\n"
            "no samples: 500\n"
            "no traces: 4\n"
            "reel number: 3\n"
            "sample format code: IbmFloat32\n"
            "sample interval original: 2000\n"
            "sample interval: 4000\n"
            "segy revision number: 1.0\n"
            "sorting code: Other\n"
            "sweep channel trace no: 11\n"
            "sweep frequency end: 9\n"
            "sweep frequency start: 8\n"
            "sweep length: 10\n"
            "sweep taper at end: 13\n"
            "sweep taper at start: 12\n"
            "sweep type: Parabolic\n"
            "taper type: Invalid\n"
            "time basis code: CoordinatedUTC\n"
            "vertical sum: 7\n"
            "vibratory polarity code: From293");
  EXPECT_EQ(bin_header_to_json(*h),
            R"({"job_id":4000000000,"line_number":2,"reel_number":3,"no_traces":4,"no_aux_traces":5,)"
            R"("sample_interval":4000,"sample_interval_original":2000,"no_samples":500,"no_samples_original":250,)"
            R"("sample_format_code":"IbmFloat32","ensemble_fold":6,"sorting_code":"Other","vertical_sum":7,)"
            R"("sweep_frequency_start":8,"sweep_frequency_end":9,"sweep_length":10,"sweep_type":"Parabolic",)"
            R"("sweep_channel_trace_no":11,"sweep_taper_at_start":12,"sweep_taper_at_end":13,"taper_type":"Invalid",)"
            R"("correlated_traces":"No","binary_gain_recovered":"Yes","amplitude_recovery_method":"Agc",)"
            R"("measurement_system":"Feet","impulse_signal_polarity":"IncreasePressureMinus",)"
            R"("vibratory_polarity_code":"From293","segy_revision_number":[1,0],"fixed_length_trace_flag":"Yes",)"
            R"("extended_header_count":0,"time_basis_code":"CoordinatedUTC","binary_flag_direction_is_le":false})");
}

TEST(SegyInFile, LeftOutAndHiddenTracesAreReported) {
  namespace tr = kyr_helper::tracing;
  kyr_testing::TempDir dir;
  // Fixed length: the second of three traces has a coordinate that cannot be held (read as
  // unsigned).
  auto fx = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
  const std::size_t t1 = 3600 + 256 + 180;
  fx[t1] = 0xFF, fx[t1 + 1] = 0xFF, fx[t1 + 2] = 0xFF, fx[t1 + 3] = 0xFF;
  write_bytes(dir / "fx.sgy", fx);
  // Variable length: the same fault; where the next trace starts is unknown after it.
  auto vl = make_file(false, 4, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, 0);
  vl[t1] = 0xFF, vl[t1 + 1] = 0xFF, vl[t1 + 2] = 0xFF, vl[t1 + 3] = 0xFF;
  write_bytes(dir / "vl.sgy", vl);
  // Two traces at (1, 1) and two at (2, 2): the first of each pair is hidden.
  write_bytes(dir / "dup.sgy", make_file(false, 4, {{1, 1, 0}, {2, 2, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}));
  struct Case {
    const char* file;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"fx.sgy", "SEG-Y trace no. 2 left out (1 trace): Could not convert 4294967300 to UInt32."},
      {"vl.sgy", "SEG-Y trace no. 2 and every trace after it left out: Could not convert 4294967300 to UInt32."},
      {"dup.sgy", "SEG-Y trace no. 1 hidden by a later trace with the same inline and crossline numbers (2 traces hidden)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto sink = std::make_shared<tr::CaptureSink>();
    tr::set_filter(tr::Filter::parse("warn"));
    tr::add_sink(sink);
    SegySettings unsigned_coordinates;
    unsigned_coordinates.override_coordinate_format = SampleFormatCode::UInt32;
    auto f = SegyFile::open(dir / c.file, unsigned_coordinates);
    tr::remove_sink(sink);
    tr::set_filter(tr::Filter::off());
    ASSERT_TRUE(f) << f.error().display();
    std::vector<std::string> warnings;
    for (const auto& e : sink->events())
      if (e.level == tr::Level::Warn) warnings.push_back(e.message);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
  }
}

// Traces are found by (crossline, inline) alike where they fill their ranges and where a few
// lie far apart: the later of duplicates, nothing at an empty or outside position, and the
// ranges' ends over the traces found.
TEST(SegyInFile, TracesByInlineAndCrossline) {
  kyr_testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::array<std::int32_t, 3>> traces; // inline, crossline, x
    std::vector<std::pair<std::int32_t, std::int32_t>> empty; // (crossline, inline) without a trace
  };
  const std::vector<Case> cases = {
      {"filled", {{5, 7, 0}, {5, 8, 1}, {6, 7, 2}, {7, 8, 3}, {5, 8, 4}}, {{8, 6}, {7, 7}, {9, 5}, {-7, -5}}},
      {"far apart",
       {{-2000000000, 3, 0}, {0, 2000000000, 1}, {2000000000, -2000000000, 2}, {7, 7, 3}, {0, 2000000000, 4}},
       {{3, 0}, {7, 8}, {2000000000, 2000000000}, {-2000000000, -2000000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / "t.sgy", make_file(false, 2, c.traces));
    auto f = SegyFile::open(dir / "t.sgy", {});
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_EQ(f->traces().size(), 5u);
    EXPECT_EQ(f->hidden_duplicates(), 1u);
    EXPECT_EQ(f->first_hidden_duplicate(), std::optional<std::uint64_t>(1));
    for (std::size_t i = 0; i < 5; ++i) {
      const auto& t = c.traces[i];
      const std::size_t want = i == 1 ? 4 : i;
      EXPECT_EQ(f->trace_index_at(t[1], t[0]), std::optional<std::size_t>(want)) << "trace " << i;
      EXPECT_EQ(f->trace_at(t[1], t[0]), &f->traces()[want]) << "trace " << i;
    }
    for (const auto& [xl, il] : c.empty) {
      EXPECT_FALSE(f->trace_index_at(xl, il)) << xl << ", " << il;
      EXPECT_EQ(f->trace_at(xl, il), nullptr) << xl << ", " << il;
    }
    // The hidden trace 1 does not count for the ranges.
    std::int32_t min_xl = INT32_MAX, max_xl = INT32_MIN;
    for (std::size_t i : {0, 2, 3, 4}) min_xl = std::min(min_xl, c.traces[i][1]), max_xl = std::max(max_xl, c.traces[i][1]);
    const auto xr = f->xline_min_max_idx();
    ASSERT_TRUE(xr);
    EXPECT_EQ(f->traces()[xr->first].header.crossline_no, min_xl);
    EXPECT_EQ(f->traces()[xr->second].header.crossline_no, max_xl);
    EXPECT_NE(xr->first, 1u);
    EXPECT_NE(xr->second, 1u);
  }
}

TEST(SegyInFile, SampleStepZeroIsRefused) {
  kyr_testing::TempDir dir;
  write_bytes(dir / "f.sgy", make_file(false, 4, {{0, 0, 0}}));
  SegySettings s;
  s.step_by = 0; // set directly, past the setter
  auto f = SegyFile::open(dir / "f.sgy", s);
  ASSERT_TRUE(f);
  auto data = f->trace_data(f->traces()[0]);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().display(), "Error in settings: Sample step must be at least 1.");
}

} // namespace

namespace {

// Dimension overrides divide trace positions and size the scan: below 1 they are refused however
// the settings were filled (the fields are public), never a division by zero.
TEST(SegyInFile, DimensionsBelowOneAreRefused) {
  kyr_testing::TempDir dir;
  write_bytes(dir / "f.sgy", make_file(false, 4, {{0, 0, 0}, {0, 1, 0}}));
  struct Case {
    const char* name;
    void (*set)(SegySettings&);
    const char* message;
  };
  const Case cases[] = {
      {"x 0", [](SegySettings& s) { s.override_dim_x = 0; }, "Custom x-dimension passed to `SegySettings` must be positive."},
      {"x -3", [](SegySettings& s) { s.override_dim_x = -3; }, "Custom x-dimension passed to `SegySettings` must be positive."},
      {"x 0, y 5", [](SegySettings& s) { s.override_dim_x = 0, s.override_dim_y = 5; }, "Custom x-dimension"},
      {"y 0", [](SegySettings& s) { s.override_dim_y = 0; }, "Custom y-dimension passed to `SegySettings` must be positive."},
      {"z 0", [](SegySettings& s) { s.override_dim_z = 0; }, "Custom z-dimension passed to `SegySettings` must be positive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegySettings s;
    c.set(s);
    auto f = SegyFile::open(dir / "f.sgy", s);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().display().find(c.message), std::string::npos) << f.error().display();
  }
}

// The first trace header's sample interval (bytes 117-118) is kept whichever form the scan keeps
// the traces in, for fixed and variable lengths in both byte orders, also where the inline range
// of the settings leaves that trace out: it is the file's first trace that counts, not the first
// one kept or one that gives an interval. A file of no trace gives none.
TEST(SegyInFile, FirstTraceSampleIntervalIsKept) {
  kyr_testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint16_t> intervals; // per trace
    std::int16_t want;
  };
  const std::vector<Case> cases = {
      {"every trace", {2000, 2000, 2000}, 2000},
      {"the first differs", {2000, 3000, 3000}, 2000},
      {"none in the first", {0, 3000, 3000}, 0},
      {"all bits set", {0xFFFF, 3000, 3000}, -1},
  };
  for (const auto& c : cases)
    for (const bool le : {false, true})
      for (const std::uint16_t fixed : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << c.name << (le ? ", little-endian" : ", big-endian") << ", fixed " << fixed);
        auto f = make_file(le, 4, {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}, fixed);
        for (std::size_t t = 0; t < c.intervals.size(); ++t) {
          const std::size_t at = 3600 + t * (240 + 16) + 116;
          const std::uint16_t v = c.intervals[t];
          f[at] = static_cast<std::uint8_t>(le ? v : v >> 8);
          f[at + 1] = static_cast<std::uint8_t>(le ? v >> 8 : v);
        }
        write_bytes(dir / "f.sgy", f);
        for (const auto headers : {ScannedHeaders::Full, ScannedHeaders::Keys})
          for (const bool ranged : {false, true}) {
            SegySettings s;
            if (ranged) s.inline_min_max = std::pair{2, 3};
            auto r = SegyFile::open(dir / "f.sgy", s, ScannedSamples::Drop, headers);
            ASSERT_TRUE(r) << r.error().display();
            ASSERT_EQ(r->trace_count(), ranged ? 2u : 3u);
            EXPECT_EQ(r->first_trace_sample_interval(), c.want) << ranged;
          }
      }
  auto none = make_file(false, 4, {});
  none.resize(none.size() + 241, 0); // less than a trace of 4 samples
  write_bytes(dir / "empty.sgy", none);
  auto empty = SegyFile::open(dir / "empty.sgy", {});
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->first_trace_sample_interval(), 0);
}

// Revision 0 has no fixed-length flag: its traces hold the binary header's sample count, also
// where the trace headers give 0 samples. From revision 1 on the flag holds.
TEST(SegyInFile, RevisionZeroTracesAreFixedLength) {
  kyr_testing::TempDir dir;
  auto f = make_file(false, 6, {{1, 1, 10}, {1, 2, 20}, {1, 3, 30}, {1, 4, 40}}, 0);
  f[3200 + 300] = 0;
  for (std::size_t t = 0; t < 4; ++t) f[3600 + t * (240 + 24) + 114] = f[3600 + t * (240 + 24) + 115] = 0;
  write_bytes(dir / "rev0.sgy", f);
  auto r = SegyFile::open(dir / "rev0.sgy", {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->bin_header().fixed_length_trace_flag, FixedLengthTraces::Yes);
  ASSERT_EQ(r->traces().size(), 4u);
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(r->traces()[t].header.no_samples, 6);
    EXPECT_EQ(r->traces()[t].header.x_ensemble, static_cast<std::int32_t>(10 * (t + 1)));
    EXPECT_EQ(r->trace_data(r->traces()[t]).value().back(), static_cast<float>(6 * t + 5));
  }
  // As revision 1 the flag 0 holds: variable-length traces.
  f[3200 + 300] = 1;
  write_bytes(dir / "rev1.sgy", f);
  auto v = SegyFile::open(dir / "rev1.sgy", {});
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->bin_header().fixed_length_trace_flag, FixedLengthTraces::No);
}

// The count of extended textual headers is the 16-bit field at binary header bytes 304-305
// (file bytes 3505-3506); the 32 bits at 306 (the most additional trace headers) are not it.
TEST(SegyInHeaders, ExtendedHeaderCountAt3505) {
  kyr_testing::TempDir dir;
  auto base = make_file(false, 4, {});
  std::vector<std::uint8_t> ext(3200, ' ');
  std::memcpy(ext.data(), "C 1 EXTENDED", 12);
  base.insert(base.end(), ext.begin(), ext.end());
  const auto tail = make_file(false, 4, {{3, 4, 5}});
  base.insert(base.end(), tail.begin() + 3600, tail.end());
  auto counted = base;
  counted[3504] = 0, counted[3505] = 1;
  counted[3506] = 0, counted[3507] = 0, counted[3508] = 0, counted[3509] = 7; // additional trace headers
  write_bytes(dir / "ext.sgy", counted);
  auto f = SegyFile::open(dir / "ext.sgy", {});
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->bin_header().extended_header_count, 1u);
  ASSERT_EQ(f->extended_headers().size(), 1u);
  EXPECT_TRUE(f->extended_headers()[0].starts_with("C 1 EXTENDED"));
  ASSERT_EQ(f->traces().size(), 1u);
  EXPECT_EQ(f->traces()[0].header.x_ensemble, 5);
  EXPECT_EQ(f->traces()[0].data_start, 3600u + 3200 + 240);
}

// Revision 2: each trace header may be followed by additional 240-byte trace headers (their count
// at binary header bytes 3507-3508, in the file's byte order), which lie before the samples;
// revision 1 leaves the bytes unassigned.
TEST(SegyInHeaders, AdditionalTraceHeadersOfRevisionTwo) {
  kyr_testing::TempDir dir;
  for (const auto& [le, fixed] : {std::pair<bool, std::uint16_t>{false, 1}, {false, 0}, {true, 1}, {true, 0}}) {
    SCOPED_TRACE(::testing::Message() << (le ? "little-endian" : "big-endian") << ", fixed " << fixed);
    const auto plain = make_file(le, 4, {{1, 1, 10}, {1, 2, 20}, {2, 1, 30}}, fixed);
    std::vector<std::uint8_t> f(plain.begin(), plain.begin() + 3600);
    f[3500] = 2, f[3501] = 0;
    // One additional header: read in the other byte order it would be 256.
    f[3506] = le ? 1 : 0, f[3507] = le ? 0 : 1;
    for (std::size_t t = 0; t < 3; ++t) {
      const auto trace = plain.begin() + 3600 + static_cast<std::ptrdiff_t>(t * (240 + 16));
      f.insert(f.end(), trace, trace + 240);
      std::vector<std::uint8_t> extra(240, 0xAB); // nothing of it may be read as samples or header
      f.insert(f.end(), extra.begin(), extra.end());
      f.insert(f.end(), trace + 240, trace + 240 + 16);
    }
    write_bytes(dir / "rev2.sgy", f);
    auto file = SegyFile::open(dir / "rev2.sgy", {});
    ASSERT_TRUE(file) << file.error().display();
    ASSERT_EQ(file->traces().size(), 3u);
    for (std::size_t t = 0; t < 3; ++t) {
      const auto& trace = file->traces()[t];
      EXPECT_EQ(trace.header.x_ensemble, static_cast<std::int32_t>(10 * (t + 1)));
      EXPECT_EQ(trace.data_start, 3600u + t * (480 + 16) + 480);
      auto values = file->trace_data(trace);
      ASSERT_TRUE(values);
      EXPECT_EQ(*values, (std::vector<float>{4.0f * t, 4.0f * t + 1, 4.0f * t + 2, 4.0f * t + 3}));
    }
    // The same bytes in a revision 1 file are unassigned: the extra headers are read as traces.
    f[3500] = 1;
    write_bytes(dir / "rev1.sgy", f);
    auto rev1 = SegyFile::open(dir / "rev1.sgy", {});
    EXPECT_FALSE(rev1 && rev1->traces().size() == 3u && rev1->traces()[1].data_start == 3600u + 496 + 480);
  }
}

// Integer coordinates come back exactly, also beyond the 24 bits that a 32-bit float holds.
TEST(SegyInHeaders, IntegerCoordinatesAreExact) {
  kyr_testing::TempDir dir;
  const std::int32_t big[] = {16777217, 2147483647, -2147483647 - 1, 612345677, -45678901};
  std::vector<std::array<std::int32_t, 3>> traces;
  for (std::size_t i = 0; i < std::size(big); ++i) traces.push_back({1, static_cast<std::int32_t>(i), big[i]});
  for (bool le : {false, true}) {
    write_bytes(dir / "c.sgy", make_file(le, 2, traces));
    auto f = SegyFile::open(dir / "c.sgy", {});
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_EQ(f->traces().size(), std::size(big));
    for (std::size_t i = 0; i < std::size(big); ++i) EXPECT_EQ(f->traces()[i].header.x_ensemble, big[i]) << le;
  }
  // Read as unsigned, a value beyond the signed range cannot be held (trace 0 fails at once).
  write_bytes(dir / "u.sgy", make_file(false, 2, {{1, 1, -1}}));
  SegySettings s;
  s.override_coordinate_format = SampleFormatCode::UInt32;
  EXPECT_EQ(SegyFile::open(dir / "u.sgy", s).error().display(), "Could not convert 4294967300 to UInt32.");
}

// A little-endian file without the byte-order marker is read big-endian; when its format code
// then makes no sense but does when swapped, the message says the byte order may be wrong.
TEST(SegyInHeaders, UnmarkedLittleEndianFormatNamesTheByteOrder) {
  kyr_testing::TempDir dir;
  auto f = make_file(true, 4, {{1, 1, 1}});
  f[3296] = f[3297] = f[3298] = f[3299] = 0;
  write_bytes(dir / "le.sgy", f);
  auto r = SegyFile::open(dir / "le.sgy", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<SegyError>());
  EXPECT_EQ(r.error().display(),
            "Could not parse source (1280) to SampleFormatCode. The byte order may be wrong: read little-endian, the "
            "sample format code is 5 (Float32); set the byte order in the SEG-Y settings (le.sgy: binary header bytes "
            "3225-3226, the sample format code)");
  SegySettings s;
  s.override_to_le = true;
  EXPECT_TRUE(SegyFile::open(dir / "le.sgy", s));
  // A code that is wrong in either order says what that means, and where it was read.
  f[3224] = 0x7F, f[3225] = 0x7F;
  write_bytes(dir / "bad.sgy", f);
  EXPECT_EQ(SegyFile::open(dir / "bad.sgy", {}).error().display(),
            "Could not parse source (32639) to SampleFormatCode. The sample format code is 32639, which is no SEG-Y "
            "sample format: the file is not SEG-Y or its binary header is damaged; a known format can be set in the "
            "SEG-Y settings (bad.sgy: binary header bytes 3225-3226, the sample format code)");
}

} // namespace

namespace {

// A sample index or run one past a trace's last sample would read the next trace's header (or
// past the file for the last trace): the last sample is read, one more is refused, on every path.
TEST(SegyInFile, SamplesUpToTheLastOfEachTrace) {
  kyr_testing::TempDir dir;
  write_bytes(dir / "two.sgy", make_file(false, 4, {{0, 0, 0}, {0, 1, 0}})); // samples 0..3, 4..7
  auto f = SegyFile::open(dir / "two.sgy", {});
  ASSERT_TRUE(f) << f.error().display();
  ASSERT_EQ(f->traces().size(), 2u);
  std::vector<std::uint8_t> scratch;
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const auto& trace = f->traces()[t];
    const float first = 4.0f * float(t);
    auto all = f->trace_data(trace);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<float>{first, first + 1, first + 2, first + 3}));
    auto last = f->trace_sample(trace, 3);
    ASSERT_TRUE(last) << last.error().display();
    EXPECT_EQ(*last, first + 3);
    EXPECT_FALSE(f->trace_sample(trace, 4));
    struct Run {
      std::uint64_t first;
      std::size_t count;
      bool ok;
    };
    for (const Run r : {Run{0, 4, true}, Run{3, 1, true}, Run{0, 5, false}, Run{1, 4, false}, Run{4, 1, false}}) {
      SCOPED_TRACE(fmt::format("run {} + {}", r.first, r.count));
      std::vector<float> out(r.count, -1.0f);
      auto s = f->read_samples(trace, r.first, out, scratch);
      ASSERT_EQ(bool(s), r.ok) << (s ? "" : s.error().display());
      if (r.ok) {
        EXPECT_EQ(out.back(), first + float(r.first + r.count - 1));
      }
    }
  }
}

} // namespace

namespace {

// Revision 2 headers as segyio writes files with the fields set byte by byte: the byte-order
// constant 16909060 in the file's own order (and our earlier writers' reversed form, and none),
// the extended sample interval at file bytes 3273-3280 (and the original recording's interval
// at 3281-3288, which is no sample interval, but for our earlier files' form).
TEST(SegyInHeaders, RevisionTwoByteOrderAndIntervalOfSegyioFiles) {
  kyr_testing::TempDir dir;
  struct Case {
    const char* name;
    bool le;
    const char* constant; // standard, reversed, none, other
    double interval;      // at 3273
    double original;      // at 3281
    int original_16bit;   // at 3219
    int interval_16bit;   // at 3217
    int revision;
    double expected;
  };
  const Case cases[] = {
      {"standard_be", false, "standard", 12.5, 99.0, 99, 13, 2, 12.5},
      {"standard_le", true, "standard", 12.5, 99.0, 99, 13, 2, 12.5},
      {"no_constant_be", false, "none", 12.5, 0, 0, 13, 2, 12.5},
      {"other_constant_be", false, "other", 12.5, 0, 0, 13, 2, 12.5},
      // Our earlier writers: the constant reversed, the interval at 3281 only.
      {"earlier_be", false, "reversed", 0, 12.5, 0, 13, 2, 12.5},
      {"earlier_le", true, "reversed", 0, 12.5, 0, 13, 2, 12.5},
      // An original recording's interval alone is none of ours: the 16-bit fields stand.
      {"original_interval_only", false, "standard", 0, 12.5, 13, 13, 2, 0},
      {"original_whole_interval", false, "standard", 0, 2000.0, 0, 2000, 2, 0},
      {"revision_1", false, "standard", 12.5, 0, 0, 13, 1, 0},
  };
  std::string table;
  for (const Case& c : cases)
    table += fmt::format("    ({:?}, {}, {:?}, {}, {}, {}, {}, {}),\n", c.name, c.le ? "True" : "False", c.constant,
                         c.interval, c.original, c.original_16bit, c.interval_16bit, c.revision);
  kyr_testing::write_file(dir / "make.py", R"PY(
import sys, struct, numpy as np, segyio
out = sys.argv[1]
cases = [
)PY" + table + R"PY(]
for name, le, constant, interval, original, dto, hdt, rev in cases:
    path = out + "/" + name + ".sgy"
    spec = segyio.spec()
    spec.format = 5
    spec.samples = list(range(4))
    spec.tracecount = 2
    spec.endian = "little" if le else "big"
    with segyio.create(path, spec) as f:
        f.bin.update({segyio.BinField.Interval: hdt, segyio.BinField.IntervalOriginal: dto})
        for t in range(2):
            f.header[t] = {segyio.TraceField.TRACE_SAMPLE_COUNT: 4}
            f.trace[t] = np.arange(4, dtype=np.float32) + 10 * t
    e, other = ("<", ">") if le else (">", "<")
    data = bytearray(open(path, "rb").read())
    data[3500:3502] = bytes([rev, 0])
    data[3272:3280] = struct.pack(e + "d", interval)
    data[3280:3288] = struct.pack(e + "d", original)
    data[3296:3300] = {"standard": struct.pack(e + "i", 16909060), "reversed": struct.pack(other + "i", 16909060),
                       "none": bytes(4), "other": b"\x00\x00\x00\x07"}[constant]
    open(path, "wb").write(data)
    # What segyio reads of the file in its byte order.
    with segyio.open(path, ignore_geometry=True, endian=spec.endian) as f:
        assert f.bin[segyio.BinField.Interval] == hdt
        assert list(f.trace[1]) == [10, 11, 12, 13], list(f.trace[1])
)PY");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py").string() + " " + dir.path().string()).c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = SegyFile::open(dir / (std::string(c.name) + ".sgy"), {});
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(f->bin_header().binary_flag_direction_is_le, c.le);
    EXPECT_EQ(f->bin_header().extended_sample_interval, c.expected);
    EXPECT_EQ(f->bin_header().sample_interval, c.interval_16bit);
    ASSERT_EQ(f->traces().size(), 2u);
    auto samples = f->trace_data(f->traces()[1]);
    ASSERT_TRUE(samples) << samples.error().display();
    EXPECT_EQ(*samples, (std::vector<float>{10, 11, 12, 13}));
  }
}

} // namespace
