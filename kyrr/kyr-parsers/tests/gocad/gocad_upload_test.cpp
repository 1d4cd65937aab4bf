// The GOCAD reader into the upload sink of the create and the update stream against the
// in-process storage server stand-in, from the input directory and from the parser file cache:
// what the stand-in stored, downloaded back, equals what the in-memory sink builds.

#include <gtest/gtest.h>

#include "gocad/fixture_files.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_testing/upload_equivalence.hpp"

namespace kyr_parsers::gocad {
namespace {

using namespace upload_test;

template <typename S>
class GocadUploadTest : public ::testing::Test, public UploadFixture {};
using FeatureStreams = ::testing::Types<sg::CreateStream, sg::UpdateStream>;
TYPED_TEST_SUITE(GocadUploadTest, FeatureStreams);

const char* const kObjects[] = {"points.vs", "two_faces.ts", "line.pl", "solid.so", "grid.sg",
                                "grid.vo", "heights.gs"};

TYPED_TEST(GocadUploadTest, DownloadEqualsMemoryFromDirectoryAndCache) {
  const GocadFileParser parser({});
  const auto& files = test_files::fixtures();
  const ParserFileCache cache = files.cache();
  for (const char* name : kObjects) {
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("input directory");
      kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, files.source(), name);
    }
    {
      SCOPED_TRACE("file cache");
      kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, cache, name);
    }
  }
}

TYPED_TEST(GocadUploadTest, MeshStreamsCarryWhatMemoryHolds) {
  const GocadFileParser parser({});
  for (const char* name : {"points.vs", "two_faces.ts", "line.pl", "solid.so"}) {
    SCOPED_TRACE(name);
    UploadFixture fresh; // one recorded call per reading
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(fresh, parser,
                                                                             test_files::fixtures().source(), name);
  }
}

} // namespace
} // namespace kyr_parsers::gocad
