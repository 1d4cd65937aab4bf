// The SRS exports that need no server: text conversion, area of use and the PROJ data set-up.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include "kyr3_api/srs_api/ffi.hpp"
#include "kyr3_api/srs_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_srs.pb.h"
#include "stable_api/exports_fixture.hpp"

namespace kyr3_api::srs_api {
namespace {

namespace fs = std::filesystem;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;

#define SRS_CALL(fn, ...)                                                                          \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ffi_##fn(__VA_ARGS__, &out_);                                           \
    return take(n_, out_);                                                                         \
  }()
#define ARG(bytes) (bytes).data(), (bytes).size()

Outcome convert(const std::string& text, std::uint32_t in, std::uint32_t out) {
  const Bytes d = enc(text), i = enc(in), o = enc(out);
  return SRS_CALL(convert_projection2, ARG(d), ARG(i), ARG(o));
}
Outcome bounds(const std::string& text, std::uint32_t in) {
  const Bytes d = enc(text), i = enc(in);
  return SRS_CALL(get_projection_bounds2, ARG(d), ARG(i));
}

constexpr std::uint32_t kEsri = 0, kWkt = 1, kProj4 = 2, kEpsg = 3;
const std::string kSrsArgument = "Argument 'srs' has value 'Input must be in form of `EPSG:CODE`!' which is not supported";
const std::string kOutputArgument =
    "Argument 'output_type' has value 'not `proj` and not `wkt`' which is not supported";

TEST(LocalProjection, Epsg4326ToWktAndProj4) {
  auto wkt = convert("EPSG:4326", kEpsg, kWkt);
  ASSERT_TRUE(wkt.ok()) << wkt.message();
  EXPECT_EQ(wkt.value<std::string>(), *kyr_helper::convert_projection("EPSG:4326", kyr_helper::SrsInputKind::Epsg,
                                                                      kyr_helper::SrsOutputKind::Wkt));
  EXPECT_TRUE(wkt.value<std::string>().starts_with("GEOGCS[\"WGS 84\""));
  auto proj = convert("EPSG:4326", kEpsg, kProj4);
  EXPECT_EQ(proj.value<std::string>(), "+proj=longlat +datum=WGS84 +no_defs");
  // PROJ.4 text read back and written as WKT names the same datum.
  auto back = convert(proj.value<std::string>(), kProj4, kWkt);
  EXPECT_NE(back.value<std::string>().find("WGS_1984"), std::string::npos);
}

TEST(LocalProjection, RefusalsAndTheirOrder) {
  struct Case {
    std::string text;
    std::uint32_t in, out;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"epsg:4326", kEpsg, kWkt, kSrsArgument},
      {"EPSG", kEpsg, kWkt, kSrsArgument},
      {"EPSG:", kEpsg, kWkt, "cannot parse integer from empty string"},
      {"EPSG:4326", kEpsg, kEsri, kOutputArgument},
      {"EPSG:4326", kEpsg, kEpsg, kOutputArgument},
      // The input's error comes first.
      {"epsg:4326", kEpsg, kEsri, kSrsArgument},
      {"+proj=longlat +datum=WGS84", kProj4, kEpsg, kOutputArgument},
      // A geographic system claiming the code of a geocentric one, on which PROJ would read a
      // null pointer.
      {R"(GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
       R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4978"]])",
       kWkt, kProj4,
       "The spatial reference \"own\" is a geographic CRS but claims the code EPSG:4978, which names a geocentric CRS"},
  };
  for (const auto& c : cases) {
    auto o = convert(c.text, c.in, c.out);
    ASSERT_FALSE(o.ok()) << c.text;
    EXPECT_EQ(o.kind(), ErrorKind::Internal);
    EXPECT_EQ(o.message(), c.message) << c.text << " " << c.out;
  }
  // An input kind of 4 fails in decoding, before GDAL is asked.
  auto four = convert("EPSG:4326", 4, kWkt);
  EXPECT_NE(four.message().find("0 <= i < 4"), std::string::npos) << four.message();
}

// The three EPSG text rules side by side: the server's SRS creation and PROJ.4 request, the SRS
// request records, and the local "EPSG:CODE" form.
TEST(LocalProjection, ThreeEpsgTextRules) {
  struct Case {
    std::string code;
    bool accepted;
    std::string integer_error; // request_srs_to_proto and the local form
  };
  const std::vector<Case> cases = {
      {"4326", true, ""},
      {"+4326", true, ""},
      {"04326", true, ""},
      {"4294967295", true, ""},
      {"4294967296", false, "number too large to fit in target type"},
      {"-1", false, "invalid digit found in string"},
      {" 4326", false, "invalid digit found in string"},
      {"4326 ", false, "invalid digit found in string"},
      {"+", false, "invalid digit found in string"},
      {"", false, "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    auto code = srs_code_to_proto(SrsParamTypeAbi::Epsg, c.code);
    auto request = request_srs_to_proto(RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, c.code}, {}});
    // The local form asks GDAL only for codes it knows; the rule is checked before.
    auto local = convert_projection2("EPSG:" + c.code, SrsParamTypeAbi::Epsg, SrsParamTypeAbi::Wkt);
    if (c.accepted) {
      EXPECT_TRUE(code) << c.code;
      EXPECT_TRUE(request) << c.code;
      const std::string text = local ? *local : local.error().display();
      EXPECT_TRUE(text.starts_with(local ? "GEOGCS" : "OGR method")) << c.code << text;
    } else {
      ASSERT_FALSE(code) << c.code;
      EXPECT_EQ(code.error().display(), "Passed EPSG code, but no code number");
      ASSERT_FALSE(request) << c.code;
      EXPECT_EQ(request.error().display(), c.integer_error) << c.code;
      ASSERT_FALSE(local) << c.code;
      EXPECT_EQ(local.error().display(), c.integer_error) << c.code;
    }
  }
}

TEST(LocalProjection, BoundsKeyOrderAndInvalidArea) {
  auto b = bounds("EPSG:4326", kEpsg);
  ASSERT_TRUE(b.ok()) << b.message();
  const auto text = b.value<std::string>();
  EXPECT_EQ(text, R"({"west_lon_degree":-180.0,"south_lat_degree":-90.0,"east_lon_degree":180.0,)"
                  R"("north_lat_degree":90.0,"name":"World."})");
  // A definition GDAL reads but knows no area of use for.
  auto none = bounds("+proj=merc +lon_0=7 +datum=WGS84 +units=m +no_defs", kProj4);
  EXPECT_EQ(none.value<std::string>(), R"({"west_lon_degree":0.0,"south_lat_degree":0.0,"east_lon_degree":0.0,)"
                                       R"("north_lat_degree":0.0,"name":"invalid"})");
  EXPECT_EQ(bounds("EPSG:4326 ", kEpsg).message(), "invalid digit found in string");
  EXPECT_EQ(bounds("4326", kEpsg).message(), kSrsArgument);
}

std::vector<std::string> proj_search_paths() {
  std::vector<std::string> out;
  char** list = OSRGetPROJSearchPaths();
  for (char** p = list; p && *p; ++p) out.emplace_back(*p);
  CSLDestroy(list);
  return out;
}

std::size_t temporary_data_dirs() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("pemo-softworks-")) ++n;
  return n;
}

Outcome setup(std::optional<std::string> extra, std::optional<std::string> gdal_data,
              std::optional<std::string> dir) {
  const Bytes a = enc(extra), b = enc(gdal_data), c = enc(dir);
  return SRS_CALL(setup_gdal, ARG(a), ARG(b), ARG(c));
}

TEST(GdalSetup, OneTemporaryDirectoryPerProcess) {
  const std::vector<std::string> before_paths = proj_search_paths();
  // Several threads at once, then once more: one directory, unpacked once, reused.
  std::vector<std::thread> threads;
  std::vector<Outcome> outcomes(4);
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = setup(std::nullopt, std::nullopt, std::nullopt); });
  for (auto& t : threads) t.join();
  for (const auto& o : outcomes) {
    EXPECT_TRUE(o.ok()) << o.message();
    EXPECT_EQ(o.bytes, (Bytes{0, 0, 0, 0}));
  }
  const auto dir = process_proj_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::path(*dir).filename().string().starts_with("pemo-softworks-"));
  const std::size_t count = temporary_data_dirs();
  EXPECT_TRUE(setup(std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(process_proj_data_dir(), dir);
  EXPECT_EQ(temporary_data_dirs(), count);
  EXPECT_TRUE(fs::exists(fs::path(*dir) / "proj.db"));
  EXPECT_EQ(proj_search_paths(), std::vector<std::string>{*dir});

  // The extra path follows the data; GDAL_DATA is set only when given.
  const char* gdal_data_before = CPLGetConfigOption("GDAL_DATA", nullptr);
  const std::string kept = gdal_data_before ? gdal_data_before : "";
  EXPECT_TRUE(setup(std::string("/extra/proj"), std::nullopt, std::nullopt).ok());
  EXPECT_EQ(proj_search_paths(), (std::vector<std::string>{*dir, "/extra/proj"}));
  EXPECT_EQ(std::string(CPLGetConfigOption("GDAL_DATA", "")), kept);

  // PROJ still answers from the unpacked data.
  EXPECT_TRUE(convert("EPSG:32632", kEpsg, kProj4).ok());

  // A caller's own directory is used as given.
  kyr_testing::TempDir own("kyr-setup-own");
  EXPECT_TRUE(setup(std::nullopt, std::nullopt, own.path().string()).ok());
  EXPECT_TRUE(fs::exists(own.path() / "kyr-version.txt"));
  EXPECT_EQ(proj_search_paths(), std::vector<std::string>{own.path().string()});
  EXPECT_EQ(process_proj_data_dir(), dir);

  // An option tag of 2 fails in decoding before anything is unpacked.
  kyr_testing::TempDir untouched("kyr-setup-untouched");
  Bytes two = {2};
  const Bytes none = enc(std::optional<std::string>{}), target = enc(std::optional<std::string>(
                                                            (untouched.path() / "d").string()));
  auto bad = SRS_CALL(setup_gdal, ARG(two), ARG(none), ARG(target));
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(fs::exists(untouched.path() / "d"));

  // Back to the search paths the other tests of this program use.
  std::vector<const char*> restore;
  for (const auto& p : before_paths) restore.push_back(p.c_str());
  restore.push_back(nullptr);
  OSRSetPROJSearchPaths(restore.data());
  // The process's directory stays for the process's life; the test takes it away with it (a
  // later set-up in this process unpacks it again).
  fs::remove_all(*dir);
}

} // namespace
} // namespace kyr3_api::srs_api
