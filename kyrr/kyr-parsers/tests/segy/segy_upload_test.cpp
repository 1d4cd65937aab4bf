// The three SEG-Y readers into the upload sinks of the create and the update stream against the
// in-process storage server stand-in: the stream carries what the in-memory sink receives, and
// the stored geometry downloads back equal to it.

#include <gtest/gtest.h>

#include <memory>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "support/segy_fixtures.hpp"
#include "kyr_testing/upload_equivalence.hpp"

namespace kyr_parsers::segy {
namespace {

template <typename S>
class SegyUpload : public ::testing::Test {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(SegyUpload, FeatureStreams);

TYPED_TEST(SegyUpload, ReadersUploadWhatMemoryHolds) {
  const auto& dir = kyr_parsers::testing::segyio_fixture_dir();
  ASSERT_FALSE(dir.empty()) << "segyio fixtures";
  const FileSource source = InputDirectory{dir};
  ExtendedSegySettings temporal;
  temporal.z_axis_type = SegyZAxisType::Temporal;
  struct Case {
    std::shared_ptr<FileParser> parser;
    const char* file;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SEGYParser>(temporal), "big3d.sgy"}, // missing values in every sample plane
      {std::make_shared<SEGYParser>(temporal), "gap3d.sgy"},
      {std::make_shared<SEGYLineParser>(temporal), "long2d.sgy"},
      {std::make_shared<SEGYLineParser>(ExtendedSegySettings{}), "line2d.sgy"},
      {std::make_shared<SEGYPointParser>(temporal), "long2d.sgy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    {
      upload_test::UploadFixture stand_in;
      kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(stand_in, *c.parser, source, c.file);
    }
    upload_test::UploadFixture stand_in;
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(stand_in, *c.parser, source, c.file);
  }
}

} // namespace
} // namespace kyr_parsers::segy
