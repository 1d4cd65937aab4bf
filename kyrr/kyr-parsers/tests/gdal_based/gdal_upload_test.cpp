// The GDAL vector readers through the upload sinks of both streams into the stand-in and back
// over the download: the same geometry as in memory.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gdal_based/vector_fixtures.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::gdal_based {
namespace {

/// A point shapefile of `n` wells with an integer, a real with gaps and a text column: several
/// point and property messages.
bool make_many_wells(const kyr_testing::TempDir& dir, int n) {
  std::string csv = "x,y,N,D,T\n";
  for (int i = 0; i < n; ++i)
    csv += fmt::format("{},{},{},{},w{}\n", i * 0.5, i * 0.25, i, i % 7 == 0 ? std::string() : fmt::format("{}", i * 1.5), i);
  kyr_testing::write_file(dir / "many.csvt", "Real,Real,Integer,Real,String\n");
  return testing::ogr2ogr(dir, "many.csv", csv, "many.shp",
                          "-f 'ESRI Shapefile' -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo KEEP_GEOM_COLUMNS=NO");
}

struct Reading {
  std::string label;
  std::shared_ptr<FileParser> parser;
  std::string file;
};

std::vector<Reading> readings() {
  return {
      {"shapefile line", std::make_shared<ShapefileParser>(std::string("A_1"), std::nullopt), "roads.shp"},
      {"shapefile polygon", std::make_shared<ShapefileParser>(), "parcels.shp"},
      {"geopackage point", std::make_shared<GeopackageParser>(std::string("B_1"), std::nullopt), "site.gpkg"},
      {"collection", std::make_shared<ShapefileCollectionParser>(), "roads.shp"},
      {"merged", std::make_shared<MergeShapefileParser>(std::vector<CrossParseRequest>{}, std::string("m")), "many.shp"},
  };
}

void make_all(const kyr_testing::TempDir& dir) {
  ASSERT_TRUE(testing::make_roads(dir));
  ASSERT_TRUE(testing::make_parcels(dir));
  ASSERT_TRUE(testing::make_site(dir));
  ASSERT_TRUE(make_many_wells(dir, 9000));
}

TEST(GdalSinks, RecordedCallsRebuildTheInMemoryGeometry) {
  kyr_testing::TempDir dir("gdal-sinks");
  make_all(dir);
  for (const auto& r : readings()) {
    SCOPED_TRACE(r.label);
    std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
    sinks.push_back(kyr_parsers::testing::recording_sink("recorded"));
    kyr_parsers::testing::expect_same_geometry_in_all_sinks(*r.parser, InputDirectory{dir.path()}, r.file,
                                                            std::move(sinks));
  }
}

template <typename S>
class GdalUpload : public ::testing::Test {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(GdalUpload, FeatureStreams);

TYPED_TEST(GdalUpload, UploadsCarryAndStoreWhatMemoryHolds) {
  kyr_testing::TempDir dir("gdal-upload");
  make_all(dir);
  for (const auto& r : readings()) {
    SCOPED_TRACE(r.label);
    const FileSource source = InputDirectory{dir.path()};
    // A stand-in of its own per reading: each check looks at the first call it recorded.
    upload_test::UploadFixture carried, stored;
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(carried, *r.parser, source, r.file);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(stored, *r.parser, source, r.file);
  }
}

// The shapefile and GeoPackage readers also feed the geometry-hull upload.
TEST(GdalHullUpload, SingleFeaturesCarryWhatMemoryHolds) {
  kyr_testing::TempDir dir("gdal-hull");
  make_all(dir);
  const FileSource source = InputDirectory{dir.path()};
  for (const auto& r : readings()) {
    if (r.label.starts_with("collection") || r.label.starts_with("merged")) continue;
    SCOPED_TRACE(r.label);
    upload_test::UploadFixture carried;
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<upload_test::sg::HullStream>(carried, *r.parser,
                                                                                             source, r.file);
  }
}

} // namespace
} // namespace kyr_parsers::gdal_based
