// GMT's colour tables the way a user takes them: read through the export that imports a colour
// file, stored on the stand-in, fetched back, written as a colour palette table by the export
// that writes one, and that written table read by GMT again: GMT colours every value of the case
// as it coloured it in the original table. The tables and GMT's colours come from the readers'
// script (kyr-parsers/tests/xml_colormap/gmt_cpt.py).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "srs_api/services_fixture.hpp"
#include "kyr_testing/gmt_colours.hpp"
#include "kyr_testing/temp_dir.hpp"

#ifndef KYR_GMT_CPT_SCRIPT
#error "KYR_GMT_CPT_SCRIPT names the script that makes GMT's colour tables and asks GMT for colours"
#endif

namespace {

namespace fs = std::filesystem;
namespace cm = kyr3_api::colormaps_api;
using namespace kyr_service_testing;
using kyr3_api::ColorNoAlpha;
using kyr3_api::ColormapFileKindAbi;
using kyr3_api::MapTypeAbi;
using kyr3_api::WebAccessLevelAbi;

#define FILE_CALL(ns, fn, ...)                                                                     \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::ns::ffi_##fn(__VA_ARGS__, &out_);                           \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()





class GmtRoundTrip : public ServiceFixture {
protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<kyr_testing::TempDir>("kyr-gmt-trip");
    bool ok = false;
    kyr_testing::command_output(
        "/usr/bin/python3 " + std::string(KYR_GMT_CPT_SCRIPT) + " make " + fixtures_->path().string(), ok);
    if (!ok) fixtures_.reset();
  }
  static void TearDownTestSuite() { fixtures_.reset(); }
  void SetUp() override {
    if (!fixtures_) GTEST_SKIP() << "gmt is missing";
    ServiceFixture::SetUp();
    out_.emplace("kyr-gmt-trip-out");
  }
  void TearDown() override {
    out_.reset();
    ServiceFixture::TearDown();
  }

  Outcome import(const std::string& file_name) {
    const Bytes d = enc(fixtures_->path().string()), f = enc(file_name), t = enc(MapTypeAbi::Continuous);
    return FILE_CALL(colormaps_api, parse_xml_colormaps2, ARG(d), ARG(f), ARG(t));
  }
  Outcome store(const std::string& name, const cm::NewColormapEntries& entries) {
    const Bytes n = enc(name), c = enc(ColorNoAlpha{0.5f, 0.5f, 0.5f}), r = enc(std::string()),
                l = enc(WebAccessLevelAbi::Private), t = enc(false), e = enc(entries);
    return FULL_CALL(colormaps_api, insert_colormap2, ARG(n), ARG(c), ARG(r), ARG(l), ARG(t), ARG(e));
  }
  Outcome fetch(std::int64_t id) {
    const Bytes i = enc(id);
    return FULL_CALL(colormaps_api, get_colormap2, ARG(i));
  }
  Outcome write(const std::string& name, const cm::NewColormapEntries& entries, const std::string& file_name) {
    const Bytes n = enc(name), e = enc(entries), d = enc(out_->path().string()), f = enc(std::optional<std::string>(file_name)),
                k = enc(ColormapFileKindAbi::ColorPaletteTable);
    return FILE_CALL(colormaps_api, write_xml_colormap2, ARG(n), ARG(e), ARG(d), ARG(f), ARG(k));
  }

  static inline std::unique_ptr<kyr_testing::TempDir> fixtures_;
  std::optional<kyr_testing::TempDir> out_;
};

// Every table of the script through the whole path. The written table is compared where GMT
// reads it: each value's colour within two steps of 1/255 (the writer truncates components to
// bytes, GMT rounds), B and F where the original sets them. NaN is left out: the import keeps no
// missing-value colour and the writer writes no N line, so GMT gives the written table its own.
TEST_F(GmtRoundTrip, EveryTableKeepsItsColoursNamesAndOuterColours) {
  std::size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(fixtures_->path())) {
    if (entry.path().extension() != ".cpt") continue;
    ++cases;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);

    auto imported = import(name + ".cpt");
    ASSERT_TRUE(imported.ok()) << imported.message();
    const auto maps = imported.value<std::vector<cm::NewColormapEntries>>();
    ASSERT_EQ(maps.size(), 1u);
    const auto& segments = std::get<std::vector<kyr3_api::NewColormapSegment>>(maps.front());

    auto stored = store(name, maps.front());
    ASSERT_TRUE(stored.ok()) << stored.message();
    auto fetched = fetch(stored.value<cm::ColormapDescAbi>().id);
    ASSERT_TRUE(fetched.ok()) << fetched.message();
    const auto map = fetched.value<cm::ColormapAbi>();
    EXPECT_EQ(map.desc.name, name);
    const auto& back = std::get<std::vector<cm::ColormapSegmentAbi>>(map.entries);
    // The server keeps every entry: label (B/F entries' names, categories' names), value, colour.
    ASSERT_EQ(back.size(), segments.size());
    std::vector<kyr3_api::NewColormapSegment> again;
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].label, segments[i].label) << i;
      EXPECT_EQ(back[i].to_value, segments[i].to_value) << i;
      EXPECT_EQ(back[i].to_color, segments[i].to_color) << i;
      again.push_back({back[i].label, back[i].to_value, back[i].to_color});
    }

    auto written = write(name, cm::NewColormapEntries{std::in_place_index<0>, again}, "trip_" + name);
    ASSERT_TRUE(written.ok()) << written.message();
    const fs::path file = out_->path() / written.value<std::string>();
    ASSERT_TRUE(fs::exists(file)) << file;

    const auto original = kyr_testing::gmt_colours(kyr_testing::read_file(fs::path(entry.path()).replace_extension(".gmt")));
    bool ok = false;
    const auto text = kyr_testing::command_output("/usr/bin/python3 " + std::string(KYR_GMT_CPT_SCRIPT) + " dump '" + file.string() + "' '" +
                              fs::path(entry.path()).replace_extension(".z").string() + "'",
                          ok);
    ASSERT_TRUE(ok) << "GMT refused the written table:\n" << text << "\n" << kyr_testing::read_file(file);
    const auto now = kyr_testing::gmt_colours(text);
    ASSERT_EQ(now.size(), original.size());
    std::string differ;
    for (const auto& [z, want] : original) {
      if (z == "NaN") continue;
      const auto& got = now.at(z);
      for (int k = 0; k < 3; ++k)
        if (std::abs(got[k] - want[k]) > 2) {
          differ += "\n  z " + z + ": written " + std::to_string(got[0]) + "/" + std::to_string(got[1]) + "/" +
                    std::to_string(got[2]) + ", original " + std::to_string(want[0]) + "/" + std::to_string(want[1]) +
                    "/" + std::to_string(want[2]);
          break;
        }
    }
    EXPECT_EQ(differ, "") << kyr_testing::read_file(file);
  }
  EXPECT_GE(cases, 15u);
}

} // namespace
