// The server's colours of a stored property written into a file, end to end over TLS: the bytes
// equal the colours worked out here from the fixture, chunks are joined in order, and a failed
// call leaves an existing file as it was and no temporary behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr_colors.pb.h"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ColorNoAlpha;
using kyr3_api::ErrorKind;
namespace fs = std::filesystem;
namespace cm = kyr3_api::colormaps_api;

const std::string kPath = "/KyrColormaps/GetColorsFromIdx";
constexpr std::int64_t kFeature = 100;
constexpr std::int64_t kDepth = 7, kRock = 8;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PropertyColoursTest : public ServiceFixture {
protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kyr-colours-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    kyr_storage_server::StoredGeometry g;
    g.points.assign(7, {0, 0, 0});
    using V = std::optional<kyr_storage_server::StoredValue>;
    g.properties[kDepth] = {"depth", {V(0.0), V(2.5), V(10.0), std::nullopt, V(20.0), V(-3.0),
                                      V(std::numeric_limits<double>::quiet_NaN())}};
    g.properties[kRock] = {"rock", {V(std::string("sand")), V(std::string("clay")), V(std::string("gravel")), std::nullopt}};
    server_.server().geometries().put(kFeature, g);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ServiceFixture::TearDown();
  }

  std::int64_t insert(const cm::NewColormapEntries& entries) {
    const Bytes n = enc(std::string("m")), c = enc(kNodata), r = enc(std::string("")),
                l = enc(kyr3_api::WebAccessLevelAbi::Public), t = enc(false), e = enc(entries);
    return FULL_CALL(colormaps_api, insert_colormap2, ARG(n), ARG(c), ARG(r), ARG(l), ARG(t), ARG(e))
        .value<cm::ColormapDescAbi>()
        .id;
  }
  Outcome write(std::int64_t feature, const kyr3_api::FeaturePropertyIdentifierAbi& property, std::int64_t map,
                const fs::path& path) {
    const Bytes f = enc(feature), p = enc(property), m = enc(map), o = enc(path.string());
    return FULL_CALL(colormaps_api, write_property_colors2, ARG(f), ARG(p), ARG(m), ARG(o));
  }
  std::vector<std::string> dir_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static constexpr ColorNoAlpha kNodata{0.25f, 0.5f, 0.75f};
  fs::path dir_;
};

// Three bytes of a colour: 255 x component, rounded.
std::string rgb(double r, double g, double b) {
  return {static_cast<char>(std::lround(r * 255)), static_cast<char>(std::lround(g * 255)),
          static_cast<char>(std::lround(b * 255))};
}

TEST_F(PropertyColoursTest, ContinuousAndDiscreteColoursOfAStoredProperty) {
  // From black at 0 to (1, 0.5, 0) at 10, given out of order.
  const std::int64_t ramp = insert(cm::NewColormapEntries{
      std::in_place_index<0>, std::vector<kyr3_api::NewColormapSegment>{{"top", 10, {1, 0.5f, 0}}, {"bottom", 0, {0, 0, 0}}}});
  server_.server().colours().set_colour_chunk_size(4); // several chunks, cut inside a colour
  const fs::path out = dir_ / "depth.rgb";
  auto done = write(kFeature, kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{kDepth}}, ramp, out);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(done.bytes, (Bytes{0, 0, 0, 0}));
  std::string expected;
  const auto at = [](double v) {
    const double t = std::clamp(v / 10.0, 0.0, 1.0);
    return rgb(t, 0.5 * t, 0);
  };
  for (double v : {0.0, 2.5, 10.0}) expected += at(v);
  expected += rgb(0.25, 0.5, 0.75); // missing: the no-data colour
  for (double v : {20.0, -3.0}) expected += at(v);
  expected += rgb(0.25, 0.5, 0.75); // NaN
  EXPECT_EQ(read_all(out), expected);
  const auto sent = last_request<::GetColorsFromIdxRequest>(kPath);
  EXPECT_EQ(sent.feature_id(), kFeature);
  EXPECT_EQ(sent.colormap_id(), ramp);
  EXPECT_EQ(sent.property().id(), kDepth);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"depth.rgb"}); // no temporary left

  // Discrete by name: the quantum whose value text matches, the no-data colour otherwise.
  const std::int64_t rocks = insert(cm::NewColormapEntries{
      std::in_place_index<1>,
      std::vector<kyr3_api::NewColormapQuantum>{{"Sand", "sand", {1, 0, 0}, 0}, {"Clay", "clay", {0, 0, 1}, 1}}});
  ASSERT_TRUE(write(kFeature, kyr3_api::PropertyNameAndId{"rock", 3}, rocks, out).ok());
  EXPECT_EQ(read_all(out), rgb(1, 0, 0) + rgb(0, 0, 1) + rgb(0.25, 0.5, 0.75) + rgb(0.25, 0.5, 0.75));
  EXPECT_EQ(last_request<::GetColorsFromIdxRequest>(kPath).property().name_and_id().feature_class_id(), 3);

  // The server's refusals keep their kinds.
  EXPECT_EQ(write(kFeature, kyr3_api::FeatureItemIdAbi{kDepth}, 999, out).kind(), ErrorKind::ColormapNotFound);
  EXPECT_EQ(write(kFeature, kyr3_api::FeatureItemIdAbi{55}, ramp, out).kind(), ErrorKind::PropertyNotFound);
}

TEST_F(PropertyColoursTest, ChunksJoinedAndFailuresLeaveTheFileAlone) {
  auto& colours = server_.server().colours();
  const fs::path out = dir_ / "c.bin";
  // Chunks of 3, 0 and 5 bytes make an 8-byte file; no chunk at all an empty one.
  colours.script_colors(200, {"abc", "", "defgh"});
  ASSERT_TRUE(write(200, kyr3_api::FeatureItemIdAbi{0}, 1, out).ok());
  EXPECT_EQ(read_all(out), "abcdefgh");
  colours.script_colors(201, {});
  ASSERT_TRUE(write(201, kyr3_api::FeatureItemIdAbi{0}, 1, out).ok());
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);

  // A failing item after two chunks: the existing file keeps its bytes, nothing else remains.
  { std::ofstream(out, std::ios::binary) << "old"; }
  colours.script_colors(202, {"aaa", "bbb", "ccc"});
  server_.state().set_script(kPath, {kyr_storage_server::Refusal{5, "gone", "\"ColormapNotFound\"", 2}, {}, {}});
  EXPECT_EQ(write(202, kyr3_api::FeatureItemIdAbi{0}, 1, out).kind(), ErrorKind::ColormapNotFound);
  server_.state().clear_scripts();
  EXPECT_EQ(read_all(out), "old");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"c.bin"});

  // Property fields as sent: PropertyId 0 is written, an empty name with class 0 is an empty
  // message; ids 0 are left out.
  write(201, kyr3_api::PropertyNameAndId{"", 0}, 0, out);
  const auto named = last_request<::GetColorsFromIdxRequest>(kPath);
  EXPECT_TRUE(named.property().has_name_and_id());
  EXPECT_EQ(named.property().name_and_id().ByteSizeLong(), 0u);
  EXPECT_EQ(named.colormap_id(), 0);
  write(201, kyr3_api::FeatureItemIdAbi{0}, 0, out);
  EXPECT_EQ(last_request<::GetColorsFromIdxRequest>(kPath).property().identifier_case(), ::FeaturePropertyIdentifier::kId);
}

TEST_F(PropertyColoursTest, PathsThatCannotTakeTheFileFailBeforeAnyRequest) {
  const Bytes f = enc(kFeature), p = enc(kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{kDepth}}),
              m = enc(std::int64_t{1});
  for (const fs::path& path : {dir_ / "missing" / "x.bin", dir_}) {
    const Bytes o = enc(path.string());
    auto r = FULL_CALL(colormaps_api, write_property_colors2, ARG(f), ARG(p), ARG(m), ARG(o));
    EXPECT_EQ(r.kind(), ErrorKind::Internal) << path;
    EXPECT_FALSE(r.ok());
  }
  // A property variant index 2 does not decode: nothing is created or sent.
  Bytes bad = enc(std::uint32_t{2});
  bad.resize(20, 0);
  const Bytes o = enc((dir_ / "y.bin").string());
  auto r = FULL_CALL(colormaps_api, write_property_colors2, ARG(f), ARG(bad), ARG(m), ARG(o));
  EXPECT_NE(r.message().find("variant index 0 <= i < 2"), std::string::npos) << r.message();
  EXPECT_TRUE(calls(kPath).empty());
  EXPECT_TRUE(dir_entries().empty());
}

} // namespace
