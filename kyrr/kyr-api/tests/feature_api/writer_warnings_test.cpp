// What a writer leaves out of the files of a download, or writes otherwise than the feature has
// it, goes with the result of the save and of the download into memory, as the readers' warnings
// go with an upload: the caller can tell the user, whatever the log filter says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feature_api/download_fixture.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_testing/temp_dir.hpp"

namespace {

namespace wo = kyr_writers::writer_options;
namespace stream = kyr_feature_testing::stream;

/// Two triangles of one square at `x`, `y`, with the vertex property "label" (texts) when asked.
std::vector<::LoadFeatureStream> square_tin(double x, double y, bool labelled) {
  std::vector<::LoadFeatureStream> out;
  ::LoadFeatureStream h;
  auto* header = h.mutable_header();
  header->set_name("square");
  header->set_feature_type(::FeatureClassType_Tin);
  header->set_id(stream::id16("square"));
  header->mutable_srs()->set_proj4("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
  if (labelled) {
    auto* p = header->add_properties();
    p->set_name("label");
    p->set_tpe(::PropertyDataType_String);
    p->set_kind(::FeaturePropertyKind_Vertex);
  }
  out.push_back(std::move(h));
  stream::add_body(out, "square", {{x, y, 1.0}, {x + 10.5, y, 2.0}, {x + 10.5, y + 10.5, 3.0}, {x, y + 10.5, 4.0}},
                   {{0, 1, 2}, {0, 2, 3}});
  if (labelled) {
    ::LoadFeatureStream m;
    auto* b = m.mutable_property_buffer();
    b->set_id(stream::id16("square"));
    b->set_property_number(0);
    for (const char* text : {"a", "b", "c", "d"}) b->mutable_string_buffer()->add_strings(text);
    out.push_back(std::move(m));
  }
  stream::add_footer(out, "square");
  return out;
}

class WriterWarnings : public kyr_feature_testing::DownloadFixture {};

std::string joined(const std::vector<kyr3_api::ReaderWarningAbi>& warnings) {
  std::string text;
  for (const auto& w : warnings) text += w.target + ": " + w.message + "\n";
  return text;
}

TEST_F(WriterWarnings, TheSaveAndTheDownloadIntoMemoryCarryWhatTheWriterToldAndNothingElse) {
  struct Case {
    const char* name;
    kyr_writers::WriterOptionsAbi options;
    double x, y;
    bool labelled;
    std::string target;  // empty: the writer tells nothing
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      // 500000 m does not fit a 32-bit float to the millimetre.
      {"STL at UTM coordinates", wo::Stl{}, 500000.3, 5500000.7, false, "kyr_writers::stl",
       {"STL holds 32-bit coordinates without a local origin", "'square'", " m away from their places"}},
      {"STL near the origin", wo::Stl{}, 10.0, 20.0, false, "", {}},
      {"GeoJSON of a TIN with a vertex property", wo::GeoJson{}, 10.0, 20.0, true, "kyr_writers::geojson",
       {"GeoJSON holds no per-vertex or per-cell values: 1 properties of \"square\" left out (\"label\")"}},
      {"GeoJSON of a TIN without properties", wo::GeoJson{}, 10.0, 20.0, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = [&](const std::vector<kyr3_api::ReaderWarningAbi>& warnings) {
      if (c.target.empty()) {
        EXPECT_TRUE(warnings.empty()) << joined(warnings);
        return;
      }
      ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
      EXPECT_EQ(warnings[0].target, c.target);
      for (const auto& text : c.said) EXPECT_NE(warnings[0].message.find(text), std::string::npos) << warnings[0].message;
    };
    {
      SCOPED_TRACE("saved");
      script(41, square_tin(c.x, c.y, c.labelled));
      kyr_testing::TempDir dir;
      const auto saved = save(dir.path().string(), request(41, c.options));
      ASSERT_TRUE(saved.ok()) << saved.message();
      EXPECT_FALSE(saved.value<kyr3_api::SaveResultAbi>().file_names.empty());
      check(saved.warnings);
    }
    {
      SCOPED_TRACE("in memory");
      script(41, square_tin(c.x, c.y, c.labelled));
      const auto downloaded = download(request(41, c.options));
      ASSERT_TRUE(downloaded.ok()) << downloaded.message();
      EXPECT_FALSE(downloaded.value<kyr3_api::DownloadResultAbi>().files.empty());
      check(downloaded.warnings);
    }
  }
}

}  // namespace
