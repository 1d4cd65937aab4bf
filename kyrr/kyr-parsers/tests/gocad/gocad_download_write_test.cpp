// A feature downloaded from the storage server stand-in and written as GOCAD while it arrives
// gives the same files, byte for byte, as the same geometry written from memory: GOCAD fixtures
// are read, uploaded, downloaded over load_feature2 and written through the download source.

#include <gtest/gtest.h>

#include "gocad/fixture_files.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::gocad {
namespace {

using namespace upload_test;
namespace rg = kyr_network::receiving_geometry;

class GocadDownloadWrite : public ::testing::Test, public UploadFixture {};

TEST_F(GocadDownloadWrite, StreamedWriteEqualsWriteFromMemory) {
  const GocadFileParser parser({});
  for (const char* name : {"points.vs", "two_faces.ts", "line.pl", "solid.so", "grid.sg", "grid.vo", "heights.gs"}) {
    SCOPED_TRACE(name);
    std::optional<kyr_geometry::BufferedGeometry> memory;
    std::optional<sg::GeometrySender<sg::CreateStream>::Reply> reply;
    kyr_parsers::testing::read_and_upload<sg::CreateStream>(*this, parser, test_files::fixtures().source(), name,
                                                            memory, reply);
    ASSERT_TRUE(memory && reply);
    for (const bool separate : {false, true}) {
      SCOPED_TRACE(separate ? "separate files" : "main file");
      kyr_writers::GocadWriter settings;
      settings.write_geometries_to_separate_files = separate;
      settings.write_attributes = true;
      const kyr_writers::gocad::GocadGeometryWriter writer(settings);

      kyr_writers::MemoryWriter from_memory;
      kyr_geometry::InMemorySource in_memory(kyr_parsers::testing::as_downloaded<sg::CreateStream>(*memory));
      ASSERT_TRUE(writer.write_file(from_memory, in_memory));

      ::LoadFeature2Request load;
      load.set_feature_id(reply->id());
      auto download = rg::load_feature2(server.channel(kyr_network::channel_arguments()), load);
      ASSERT_TRUE(download) << download.error().full();
      rg::DownloadSource streamed(std::move(*download));
      kyr_writers::MemoryWriter from_download;
      auto written = writer.write_file(from_download, streamed);
      ASSERT_TRUE(written) << written.error().full();

      if (std::string_view(name) == "grid.sg") {
        // The fixture's two "faults" blocks (2 and 1 faces) make one set whose download header
        // announces 2: the count written is that of the three faces that follow.
        const auto* text = from_download.content("created.sg");
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text->begin(), text->end()).find("SIDED_FACE_SET faults 3\n"), std::string::npos);
      }
      const auto want = memory_writer_into_files(std::move(from_memory));
      const auto got = memory_writer_into_files(std::move(from_download));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_EQ(std::string(got[i].second.begin(), got[i].second.end()),
                  std::string(want[i].second.begin(), want[i].second.end()))
            << want[i].first;
      }
    }
  }
}

} // namespace
} // namespace kyr_parsers::gocad
