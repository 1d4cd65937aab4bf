// The SEG-Y header summary of hand-made files: its fields, the grid placement from the corner
// traces, the edge cases of empty and one-trace files, and its exported encoding byte by byte.

#include <gtest/gtest.h>

#include "kyr_parsers/segy/header_summary.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/segy_fixtures.hpp"

namespace kyr_parsers::segy {
namespace {

using pemo_segy_in::TraceIdCode;

using kyr_parsers::testing::TraceSpec;

std::string make_file(const std::vector<TraceSpec>& traces, bool tape_label = false) {
  return kyr_parsers::testing::make_segy_file(traces, tape_label);
}

class SegyHeaderSummaryTest : public ::testing::Test {
protected:
  kyr_testing::TempDir dir{"segy-summary"};
  Result<SegyHeaderSummary> summary(const std::string& name, const std::string& bytes,
                                    const SegySettings& settings = {}) {
    kyr_testing::write_file(dir / name, bytes);
    KYR_TRY(auto list, parse_header(dir.path(), name, settings));
    EXPECT_EQ(list.size(), 1u);
    return std::move(list.front());
  }
};

// A 3 x 3 grid, inlines 1-3 and crosslines 5-7, listed out of order: x grows 100 ft per
// crossline, y 200 ft per inline (coordinates are tenths of feet).
std::vector<TraceSpec> grid() {
  std::vector<TraceSpec> out;
  for (auto [il, xl] : {std::pair{2, 6}, {1, 5}, {1, 6}, {1, 7}, {3, 5}, {2, 5}, {3, 7}, {2, 7}, {3, 6}})
    out.push_back({il, xl, 10000 + 1000 * (xl - 5), 2000 * il});
  return out;
}
const std::vector<TraceSpec> kGrid = grid();

TEST_F(SegyHeaderSummaryTest, GridFile) {
  auto s = summary("grid.sgy", make_file(kGrid));
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_FALSE(s->tape_label);
  ASSERT_EQ(s->text_header.size(), 3200u + 39) << "forty lines of 80 characters and 39 line feeds";
  EXPECT_EQ(s->text_header.substr(0, 81), "C" + std::string(79, ' ') + "\n");
  EXPECT_TRUE(s->text_header.substr(81).starts_with("C 2 SECOND CARD"));
  EXPECT_EQ(s->bin_header.job_id, 77u);
  EXPECT_EQ(s->bin_header.measurement_system, pemo_segy_in::MeasurementSystem::Feet);
  EXPECT_TRUE(s->extended_text_headers.empty());
  ASSERT_EQ(s->trace_data.size(), kGrid.size());
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    EXPECT_EQ(s->trace_data[i].inline_no, kGrid[i].inline_no);
    EXPECT_EQ(s->trace_data[i].crossline_no, kGrid[i].crossline_no);
    EXPECT_EQ(s->trace_data[i].trace_identification_code, TraceIdCode::Other);
  }
  // Index pairs: the first trace in list order with the smallest number, the last with the
  // largest.
  EXPECT_EQ(s->inline_min_max_idx, (IndexPair{1, 8}));
  EXPECT_EQ(s->xline_min_max_idx, (IndexPair{1, 7}));
  EXPECT_EQ(s->x_ensemble_min_max_idx, (IndexPair{1, 7}));
  EXPECT_EQ(s->y_ensemble_min_max_idx, (IndexPair{1, 8}));
  // Placement in metres: u per crossline 10 ft in x (x_ensemble scaled by 1/10), v per inline.
  const double ft = 1 / 3.28084;
  ASSERT_TRUE(s->recalculated_origin);
  EXPECT_NEAR((*s->recalculated_origin)[0], 1000 * ft, 1e-9);
  EXPECT_NEAR((*s->recalculated_origin)[1], 200 * ft, 1e-9);
  EXPECT_NEAR(s->recalculated_u[0], 100 * ft, 1e-9);
  EXPECT_NEAR(s->recalculated_u[1], 0, 1e-9);
  EXPECT_NEAR(s->recalculated_v[0], 0, 1e-9);
  EXPECT_NEAR(s->recalculated_v[1], 200 * ft, 1e-9);
  EXPECT_EQ(s->bin_header_text, pemo_segy_in::bin_header_text(s->bin_header));
  EXPECT_NE(s->bin_header_text.find("\nmeasurement system:Feet\n"), std::string::npos);
  EXPECT_EQ(s->default_prop_name, "trace_data");
}

TEST_F(SegyHeaderSummaryTest, EdgeCases) {
  // No traces: no pairs, zero vectors, no origin, still a summary.
  auto empty = summary("empty.sgy", make_file({}));
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->trace_data.empty());
  for (const auto* p : {&empty->xline_min_max_idx, &empty->inline_min_max_idx, &empty->x_ensemble_min_max_idx,
                        &empty->y_ensemble_min_max_idx})
    EXPECT_FALSE(*p);
  EXPECT_EQ(empty->recalculated_u, (Vector3{0, 0, 0}));
  EXPECT_EQ(empty->recalculated_v, (Vector3{0, 0, 0}));
  EXPECT_FALSE(empty->recalculated_origin);

  // One trace: every pair (0, 0); no grid orientation, which is no failure.
  auto one = summary("one.sgy", make_file({{3, 4, 100, 200}}));
  ASSERT_TRUE(one) << one.error().full();
  for (const auto* p : {&one->xline_min_max_idx, &one->inline_min_max_idx, &one->x_ensemble_min_max_idx,
                        &one->y_ensemble_min_max_idx})
    EXPECT_EQ(*p, (IndexPair{0, 0}));
  EXPECT_FALSE(one->recalculated_origin);
  EXPECT_EQ(one->recalculated_u, (Vector3{0, 0, 0}));

  // Ranges far too wide for the traces: no placement is searched (the search would walk the
  // whole span), and none is reported.
  auto sparse_grid = kGrid;
  sparse_grid.push_back({2'000'000'000, 2'000'000'000, 0, 0});
  auto sparse = summary("sparse.sgy", make_file(sparse_grid));
  ASSERT_TRUE(sparse) << sparse.error().full();
  EXPECT_FALSE(sparse->recalculated_origin);
  EXPECT_EQ(sparse->inline_min_max_idx, (IndexPair{1, 9}));

  // A tape label in front.
  auto labelled = summary("label.sgy", make_file(kGrid, true));
  ASSERT_TRUE(labelled) << labelled.error().full();
  ASSERT_TRUE(labelled->tape_label);
  EXPECT_EQ(labelled->tape_label->max_block_size, 32768u);
  EXPECT_EQ(labelled->trace_data.size(), kGrid.size());

  // Fewer samples by the settings: the binary header and every trace header say so, while the
  // recomputed placement still follows the default settings.
  SegySettings dz;
  ASSERT_TRUE(dz.set_override_dim_z(2));
  auto shorter = summary("grid.sgy", make_file(kGrid), dz);
  auto plain = summary("grid.sgy", make_file(kGrid));
  ASSERT_TRUE(shorter && plain);
  EXPECT_EQ(shorter->bin_header.no_samples, 2);
  for (const auto& t : shorter->trace_data) EXPECT_EQ(t.no_samples, 2);
  EXPECT_EQ(shorter->recalculated_origin, plain->recalculated_origin);
  EXPECT_EQ(shorter->recalculated_u, plain->recalculated_u);
}

TEST_F(SegyHeaderSummaryTest, Failures) {
  auto missing = parse_header(dir.path(), "none.sgy", {});
  EXPECT_FALSE(missing);
  kyr_testing::write_file(dir / "short.sgy", std::string(3600, 'C'));
  auto short_file = parse_header(dir.path(), "short.sgy", {});
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().display(), "File is too short to be SEG-Y (short.sgy, byte 3600)");
  auto bad_name = parse_header(dir.path(), "bad\xff.sgy", {});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().display(), "invalid file : 'bad\xff.sgy'");
  EXPECT_FALSE(parse_header(dir.path(), "../outside.sgy", {}));
}

/// Little-endian helpers for the expected bytes.
void u64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void u16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

TEST_F(SegyHeaderSummaryTest, ExportedEncoding) {
  auto s = summary("one.sgy", make_file({{3, 4, 100, 200}}));
  ASSERT_TRUE(s);
  const auto bytes = kyr_helper::codec::encode_to_vector(*s);
  std::vector<std::uint8_t> want;
  want.push_back(0); // no tape label
  u64(want, s->text_header.size());
  want.insert(want.end(), s->text_header.begin(), s->text_header.end());
  // The binary header, field by field.
  u32(want, 77), u32(want, 0), u32(want, 0);     // job, line, reel
  u16(want, 0), u16(want, 0), u16(want, 4000);   // traces, aux traces, interval
  u16(want, 0), u16(want, 4), u16(want, 0);      // original interval, samples, original samples
  u32(want, 4);                                  // Float32 is the fifth format
  u16(want, 0);                                  // ensemble fold
  u32(want, 1);                                  // sorting Unknown (code 0 after Other)
  u16(want, 0), u16(want, 0), u16(want, 0), u16(want, 0); // vertical sum, sweep start, end, length
  u32(want, 0);                                  // sweep type
  u16(want, 0), u16(want, 0), u16(want, 0);      // sweep channel, tapers
  for (int k = 0; k < 4; ++k) u32(want, 0);      // taper type, correlated, gain recovered, amplitude
  u32(want, 2);                                  // feet
  u32(want, 0), u32(want, 0);                    // polarity, vibratory polarity
  want.push_back(2), want.push_back(0);          // revision 2.0
  u32(want, 1);                                  // fixed length: Yes
  u32(want, 0);                                  // extended headers
  u32(want, 0);                                  // time basis
  want.push_back(0);                             // big-endian
  u64(want, 0);                                  // no extended text headers
  u64(want, 1);                                  // one trace header
  ASSERT_GE(bytes.size(), want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  // The trace header: seven i32, then the identification code Other as position 0.
  const std::size_t trace = want.size();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(trace + 28),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(trace + 32)),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // The tail: four pairs of (0, 0), two zero vectors, no origin, the display text, the name.
  std::vector<std::uint8_t> tail;
  for (int k = 0; k < 4; ++k) {
    tail.push_back(1);
    u64(tail, 0), u64(tail, 0);
  }
  for (int k = 0; k < 6; ++k) u64(tail, 0);
  tail.push_back(0);
  u64(tail, s->bin_header_text.size());
  tail.insert(tail.end(), s->bin_header_text.begin(), s->bin_header_text.end());
  u64(tail, 10);
  for (char c : std::string("trace_data")) tail.push_back(static_cast<std::uint8_t>(c));
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);
  // Between them exactly one trace header of the declared widths.
  EXPECT_EQ(bytes.size() - want.size() - tail.size(), 266u);
  auto back = kyr_helper::codec::decode<SegyHeaderSummary>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);

  // A tape label: present byte, then its byte fields and block size in order.
  auto labelled = summary("label.sgy", make_file({}, true));
  ASSERT_TRUE(labelled);
  const auto lb = kyr_helper::codec::encode_to_vector(*labelled);
  ASSERT_GT(lb.size(), 30u);
  EXPECT_EQ(lb[0], 1);
  EXPECT_EQ(std::string(lb.begin() + 1, lb.begin() + 10), "0001SY1.0");
  EXPECT_EQ(std::vector<std::uint8_t>(lb.begin() + 20, lb.begin() + 24), (std::vector<std::uint8_t>{0, 0x80, 0, 0}));
}

} // namespace
} // namespace kyr_parsers::segy
