// The SFS reader into the upload sink of the create and the update stream, against the
// in-process storage server stand-in: the recorded stream is well formed and carries exactly the
// vertices, primitives and property values that the in-memory sink receives, and its download
// rebuilds the in-memory geometry.

#include <gtest/gtest.h>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"
#include "support/sfs_fixtures.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using namespace upload_test;

/// A TIN of a few thousand vertices (several point and primitive messages) with two properties.
ParserFileCache sample_files() {
  kyr_geometry::TriangleMesh m;
  m.common.name = "geo";
  kyr_geometry::PropertyValues h = kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Float64);
  kyr_geometry::PropertyValues z = kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Int64);
  const std::uint64_t side = 90;
  for (std::uint64_t j = 0; j < side; ++j) {
    for (std::uint64_t i = 0; i < side; ++i) {
      m.points.push_back({static_cast<double>(i), static_cast<double>(j), 0.5 * static_cast<double>(i + j)});
      h.as<kyr_geometry::PropertyValueType::Float64>().push(i == j ? std::nullopt : std::optional<double>(i * 0.25));
      z.as<kyr_geometry::PropertyValueType::Int64>().push(static_cast<std::int64_t>(j));
    }
  }
  for (std::uint64_t j = 0; j + 1 < side; ++j) {
    for (std::uint64_t i = 0; i + 1 < side; ++i) {
      const std::uint64_t a = j * side + i;
      m.primitives.push_back({{a, a + 1, a + side}});
      m.primitives.push_back({{a + 1, a + side + 1, a + side}});
    }
  }
  m.common.properties.emplace_back("h", kyr_geometry::PropertyAlignment::PointAligned, std::move(h));
  m.common.properties.emplace_back("zone", kyr_geometry::PropertyAlignment::PointAligned, std::move(z));
  kyr_writers::MemoryWriter target;
  EXPECT_TRUE(kyr_writers::sfs::write_sfs_with_properties(true, target, BufferedGeometry::tin(std::move(m))));
  ParserFileCache cache;
  for (auto& [name, bytes] : memory_writer_into_files(std::move(target))) cache[name] = std::move(bytes);
  return cache;
}

template <typename S>
class SfsUploadSinkTest : public ::testing::Test, public UploadFixture {};
using FeatureStreams = ::testing::Types<sg::CreateStream, sg::UpdateStream>;
TYPED_TEST_SUITE(SfsUploadSinkTest, FeatureStreams);

TYPED_TEST(SfsUploadSinkTest, CarriesWhatTheInMemorySinkReceives) {
  kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, SfsFileParser(true, {}),
                                                                           sample_files(), "geo.SFSP");
}

TYPED_TEST(SfsUploadSinkTest, SeveralRecordsBecomeSeveralParts) {
  const std::string text = "multipoint z ((1 2 3), (4 5 6))\nmultilinestring ((0 0, 1 1, 2 2), (5 5, 6 6))\n";
  ParserFileCache files{{"two.SFS", {text.begin(), text.end()}}};
  kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, SfsFileParser(false, {}), files,
                                                                           "two.SFS");
}

TYPED_TEST(SfsUploadSinkTest, DownloadRebuildsWhatTheInMemorySinkReceives) {
  // Several messages of points, primitives and values, with missing values.
  kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, SfsFileParser(true, {}), sample_files(),
                                                                 "geo.SFSP");
  // Several records of every kind: parts of their own kinds and names, in file order.
  const std::string text =
      "multipoint z ((1 2 3), (4 5 6))\nmultilinestring z ((0 0 0, 1 1 1, 2 2 2), (5 5 5, 6 6 6))\n"
      "tetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), 0 1 2 3)\n"
      "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)), ((1 0 0, 1 1 0, 0 1 0, 1 0 0)))\n";
  ParserFileCache files{{"all.SFSP", {text.begin(), text.end()}}};
  kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, SfsFileParser(true, {}), files, "all.SFSP");
  // One record with a property file of every column type the body carries, missing values too.
  const std::string tin = "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)), ((1 0 0, 1 1 0, 0 1 0, 1 0 0)))\n";
  const std::string props =
      "depth;name;flag;zone\nfloat;string;bool;int\n(1.5;a;1;3;;;0;;-2;c;1;-4;;d;0;5;7;;1;;0.25;f;0;9)";
  ParserFileCache with_props{{"p.SFSP", {tin.begin(), tin.end()}}, {"p_property.SFSP", {props.begin(), props.end()}}};
  kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, SfsFileParser(true, {}), with_props,
                                                                 "p.SFSP");
  // Several records and a property file: the values belong to the last part; the earlier parts
  // declare the properties without values.
  const std::string two = "multipoint z ((1 2 3), (4 5 6))\ntin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))\n";
  const std::string two_props = "depth\nfloat\n(1.5;;2.5)";
  ParserFileCache several{{"s.SFSP", {two.begin(), two.end()}},
                          {"s_property.SFSP", {two_props.begin(), two_props.end()}}};
  kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, SfsFileParser(true, {}), several,
                                                                 "s.SFSP");
}

TYPED_TEST(SfsUploadSinkTest, PartHeadersCarryTheStreamsNames) {
  // A point record and a tin record: the update headers carry the parts' own names, the create
  // headers name every geometry after the feature.
  const std::string text = "point z (1 2 3)\ntin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))\n";
  ParserFileCache files{{"pt.SFS", {text.begin(), text.end()}}};
  auto request = this->template request<TypeParam>();
  kyr_helper::Status read;
  {
    kyr_network::sending_geometry::UploadGeometrySink<TypeParam> sink(request.sender);
    read = SfsFileParser(false, {}).parse_file(files, "pt.SFS", sink);
    ASSERT_TRUE(read) << read.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->finish(read));
  std::vector<std::string> names;
  for (const auto& m : messages<TypeParam>(this->template ended_call<TypeParam>())) {
    if (m.has_header()) names.push_back(m.header().name());
  }
  if constexpr (std::is_same_v<TypeParam, sg::CreateStream>) {
    EXPECT_EQ(names, (std::vector<std::string>{"created", "created", "created"}));
  } else {
    EXPECT_EQ(names, (std::vector<std::string>{"pt.SFS", "Point-Metadata", "Tin-Metadata"}));
  }
}

} // namespace
} // namespace kyr_parsers::sfs
