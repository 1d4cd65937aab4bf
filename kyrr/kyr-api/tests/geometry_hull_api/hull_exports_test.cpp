// The geometry hull exports end to end over TLS against the stand-in: an SFS hull uploaded,
// tested, fetched as GeoJSON and removed; a concave hull calculated; the GeoJSON chunks joined;
// the refusals of the upload before anything is sent.

#include <gtest/gtest.h>

#include <fstream>

#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/geometry_hull_api/ffi.hpp"
#include "kyr3_api/geometry_hull_api/operations.hpp"
#include "kyr_geometry_hull.pb.h"
#include "kyr_helper/names.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ErrorKind;
using kyr3_api::FileFormat;
using kyr3_api::geometry_hull_api::GeometryHullAbi;
namespace gh = kyr3_api::geometry_hull_api;

const std::string kUpload = "/KyrGeometryHullApi/upload_hull_for_latest_geometry";
const std::string kGeoJson = "/KyrGeometryHullApi/get_latest_hull_geojson";
const std::string kCalculate = "/KyrGeometryHullApi/calculate_concave_hull";

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class HullExportsTest : public ServiceFixture {
protected:
  Outcome has(std::int64_t id) {
    const Bytes a = enc(id);
    return FULL_CALL(geometry_hull_api, has_geometry_hull2, ARG(a));
  }
  Outcome geojson(std::int64_t id) {
    const Bytes a = enc(id);
    return FULL_CALL(geometry_hull_api, get_latest_geojson_hull_geometry2, ARG(a));
  }
  Outcome remove(std::int64_t id) {
    const Bytes a = enc(id);
    return FULL_CALL(geometry_hull_api, remove_latest_geometry_hull2, ARG(a));
  }
  Outcome upload(const std::string& path, FileFormat format, std::int64_t id, const std::string& name) {
    const Bytes r = enc(kyr3_api::UploadHullGeometryRequestAbi{path, format, id, name});
    return FULL_CALL(geometry_hull_api, upload_latest_geometry_hull2, ARG(r));
  }
  Outcome calculate(std::int64_t id, std::int32_t k, std::int32_t step, bool flag) {
    const Bytes a = enc(id), b = enc(k), c = enc(step), d = enc(flag);
    return FULL_CALL(geometry_hull_api, calculate_concave_hull2, ARG(a), ARG(b), ARG(c), ARG(d));
  }
  kyr_storage_server::GeometryStore& geometries() { return server_.server().geometries(); }

  kyr_testing::TempDir dir_{"kyr-hull-exports"};
};

TEST_F(HullExportsTest, SfsHullUploadedTestedFetchedRemoved) {
  write(dir_ / "hull.SFS", "multilinestring z ((0 0 0, 4 0 0, 4 3 0, 0 3 0, 0 0 0))");
  EXPECT_FALSE(has(42).value<bool>());

  auto up = upload(dir_.path().string(), FileFormat::SFS, 42, "hull.SFS");
  ASSERT_TRUE(up.ok()) << up.message();
  const auto stored = server_.server().state().hulls().back();
  EXPECT_EQ(up.value<GeometryHullAbi>(), (GeometryHullAbi{stored.id, stored.version_id, 42}));
  // The stream carried the geometry's header for geometry 42.
  const auto sent = calls(kUpload).back();
  ASSERT_FALSE(sent.messages.empty());

  EXPECT_TRUE(has(42).value<bool>());
  const std::string text = geojson(42).value<std::string>();
  EXPECT_EQ(text, R"({"type":"Feature","properties":{"hull_id":)" + std::to_string(stored.id) +
                      R"(,"geometry_id":42,"version_id":)" + std::to_string(stored.version_id) + R"(},"geometry":null})");
  EXPECT_GT(text.size(), 64u); // the stand-in sends it in chunks of 64 bytes

  auto removed = remove(42);
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(removed.bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(has(42).value<bool>());
  EXPECT_EQ(remove(42).kind(), ErrorKind::GeometryNotFound);
  EXPECT_EQ(geojson(42).kind(), ErrorKind::GeometryNotFound);

  // An absolute file name replaces the folder.
  auto absolute = upload("/nowhere", FileFormat::SFS, 43, (dir_ / "hull.SFS").string());
  EXPECT_TRUE(absolute.ok()) << absolute.message();
}

TEST_F(HullExportsTest, UploadRefusalsSendNothing) {
  write(dir_ / "two.SFS", "multipoint z ((1 0 0))\nmultilinestring z ((0 0 0, 1 0 0))");
  const std::size_t before = calls(kUpload).size();
  EXPECT_EQ(upload(dir_.path().string(), FileFormat::SFS, 42, "two.SFS").message(), gh::kOneGeometry);
  for (FileFormat f : {FileFormat::STL, FileFormat::IFC, FileFormat::SHPCOLLECTION, FileFormat::SHPPOINTCLOUD,
                       FileFormat::SEGY, FileFormat::CSV}) {
    EXPECT_EQ(upload(dir_.path().string(), f, 42, "absent.file").message(),
              std::string(kyr_helper::name_of(f)) + " is an unsupported input format");
  }
  // The reader's error passes unchanged.
  EXPECT_EQ(upload(dir_.path().string(), FileFormat::SFS, 42, "absent.SFS").kind(), ErrorKind::Internal);
  EXPECT_EQ(upload("", FileFormat::SFS, 42, "").message(), "Path without parent passed");
  EXPECT_EQ(calls(kUpload).size(), before);
}

// Every file format against the hull upload's table: unsupported formats are refused by name
// before the file is opened; supported ones reach their reader (a missing file is its error).
TEST_F(HullExportsTest, FormatTable) {
  const std::size_t before = calls(kUpload).size();
  for (std::uint32_t i = 0; i < kyr3_api::kFileFormatCount; ++i) {
    const Bytes b = enc(i);
    kyr_helper::codec::Reader r(b.data(), b.size());
    const FileFormat f = *kyr_helper::codec::decode<FileFormat>(r);
    const std::string name(kyr_helper::name_of(f));
    const auto o = upload(dir_.path().string(), f, 42, "absent.file");
    ASSERT_FALSE(o.ok()) << name;
    EXPECT_EQ(o.message() == name + " is an unsupported input format", !gh::reads_hulls(f)) << name << ": " << o.message();
  }
  EXPECT_EQ(calls(kUpload).size(), before);
}

TEST(HullGeometry, OnlyOneGeometryWithoutGridData) {
  using kyr_geometry::BufferedGeometry;
  EXPECT_EQ(gh::single_hull_geometry({}).error().display(), gh::kOneGeometry);
  kyr_geometry::SubdividedGeometry two;
  two.parts = {BufferedGeometry::point_set({}), BufferedGeometry::point_set({})};
  EXPECT_EQ(gh::single_hull_geometry({BufferedGeometry::collection(two)}).error().display(), gh::kOneGeometry);
  kyr_geometry::SubdividedGeometry one;
  one.parts = {BufferedGeometry::point_set({})};
  EXPECT_TRUE(gh::single_hull_geometry({BufferedGeometry::collection(one)}));

  // Elevations and region flags cannot travel in the hull stream: refused before sending.
  kyr_geometry::RegularGrid heights;
  heights.elevation = kyr_geometry::NullableValues<double>{};
  EXPECT_EQ(gh::single_hull_geometry({BufferedGeometry::elevation_grid(heights)}).error().display(),
            gh::kGridDataRefused);
  kyr_geometry::RegularGrid flagged;
  flagged.region_flags = kyr_geometry::RegionFlags{};
  kyr_geometry::SubdividedGeometry wrapped;
  wrapped.parts = {BufferedGeometry::voxet(flagged)};
  EXPECT_EQ(gh::single_hull_geometry({BufferedGeometry::collection(wrapped)}).error().display(), gh::kGridDataRefused);
  EXPECT_TRUE(gh::single_hull_geometry({BufferedGeometry::voxet(kyr_geometry::RegularGrid{})}));
}

TEST_F(HullExportsTest, GeoJsonChunksAndTheirLimits) {
  geometries().script_hull_geojson(5, {"ab", "", "c"});
  EXPECT_EQ(geojson(5).value<std::string>(), "abc");
  geometries().script_hull_geojson(6, {});
  auto none = geojson(6);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value<std::string>(), "");

  // A reply message may be 4,194,304 bytes long as encoded (tag, length, text), not one more.
  const std::size_t overhead = 1 + 4; // field tag and a four-byte length
  geometries().script_hull_geojson(7, {std::string(4'194'304 - overhead, 'x')});
  auto fits = geojson(7);
  ASSERT_TRUE(fits.ok()) << fits.message();
  EXPECT_EQ(fits.value<std::string>().size(), 4'194'304 - overhead);
  geometries().script_hull_geojson(8, {std::string("{"), std::string(4'194'305 - overhead, 'x')});
  auto too_long = geojson(8);
  EXPECT_EQ(too_long.kind(), ErrorKind::Internal);
  EXPECT_FALSE(too_long.message().empty());

  // A stream that fails after two chunks gives only the error.
  geometries().script_hull_geojson(9, {"a", "b", "c"});
  server_.server().state().set_script(kGeoJson, {kyr_storage_server::Refusal{13, "broken", "\"GeometryNotFound\"", 2}});
  EXPECT_EQ(geojson(9).kind(), ErrorKind::GeometryNotFound);
}

TEST_F(HullExportsTest, ConcaveHullCalculated) {
  kyr_storage_server::StoredGeometry points;
  points.points = {{0, 0, 1}, {2, 0, 5}, {2, 2, 0}, {0, 2, 3}, {1, 1, 9}};
  geometries().put(7, points);
  auto hull = calculate(7, 3, -1, true);
  ASSERT_TRUE(hull.ok()) << hull.message();
  const auto stored = server_.server().state().hulls().back();
  EXPECT_EQ(hull.value<GeometryHullAbi>(), (GeometryHullAbi{stored.id, stored.version_id, 7}));
  const auto request = last_request<::CalculateConcaveHullRequest>(kCalculate);
  EXPECT_EQ(request.geometry_id(), 7);
  EXPECT_EQ(request.initial_k(), 3);
  EXPECT_EQ(request.initial_stepsize(), -1);
  EXPECT_TRUE(request.hull_flag());
  ASSERT_EQ(geometries().tasks().size(), 1u);
  EXPECT_EQ(geometries().tasks()[0].hull_id, stored.id);
  // The stand-in's hull is the plan-view convex hull.
  EXPECT_NE(geojson(7).value<std::string>().find(R"("coordinates":[[[0,0],[2,0],[2,2],[0,2],[0,0]]])"),
            std::string::npos);
  // A second calculation is a new hull and version of the same geometry.
  auto second = calculate(7, 0, 0, false).value<GeometryHullAbi>();
  EXPECT_EQ(second.id, stored.id + 1);
  EXPECT_EQ(second.version_id, stored.version_id + 1);
  EXPECT_EQ(calls(kCalculate).back().messages.front()->ByteSizeLong(), 2u); // only the geometry id
  EXPECT_EQ(calculate(8, 1, 1, false).kind(), ErrorKind::GeometryNotFound);
  // A bool byte of 2 fails in the frame, unsent.
  const std::size_t before = calls(kCalculate).size();
  const Bytes a = enc(std::int64_t{7}), b = enc(std::int32_t{1}), two = {2};
  EXPECT_FALSE(FULL_CALL(geometry_hull_api, calculate_concave_hull2, ARG(a), ARG(b), ARG(b), ARG(two)).ok());
  EXPECT_EQ(calls(kCalculate).size(), before);
}

// The record's order: id, version, geometry (the message's fields 1, 3, 2).
TEST(HullRecord, OrderOfTheResult) {
  const Bytes b = enc(GeometryHullAbi{5, 9, 7});
  const Bytes want = {5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(b, want);
}

} // namespace
