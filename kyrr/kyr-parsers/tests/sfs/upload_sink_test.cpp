// The SFS reader into the upload sink of the create and the update stream, against the
// in-process storage server stand-in: the recorded stream is well formed and carries exactly the
// vertices, primitives and property values that the in-memory sink receives.

#include <gtest/gtest.h>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"
#include "support/sfs_fixtures.hpp"
#include "upload/upload_fixture.hpp"

namespace kyr_parsers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using namespace upload_test;

std::size_t value_count(const ::PropertyBuffer& b) {
  switch (b.buffer_case()) {
  case ::PropertyBuffer::kBinaryEncodedBuffer: return b.binary_encoded_buffer().missing_length();
  case ::PropertyBuffer::kBoolBuffer: return b.bool_buffer().missing_length();
  case ::PropertyBuffer::kStringBuffer: return b.string_buffer().missing_length();
  default: return 0;
  }
}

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
  for (auto& [name, bytes] : std::move(target).into_files()) cache[name] = std::move(bytes);
  return cache;
}

template <typename S>
class SfsUploadSinkTest : public ::testing::Test, public UploadFixture {};
using FeatureStreams = ::testing::Types<sg::CreateStream, sg::UpdateStream>;
TYPED_TEST_SUITE(SfsUploadSinkTest, FeatureStreams);

TYPED_TEST(SfsUploadSinkTest, CarriesWhatTheInMemorySinkReceives) {
  const ParserFileCache files = sample_files();
  const SfsFileParser parser(true, {});
  auto memory = parse_file_in_memory(parser, files, "geo.SFSP");
  ASSERT_TRUE(memory) << memory.error().full();
  const auto& part = *kyr_parsers::testing::parts_of(*memory).at(0).template get_if<kyr_geometry::TriangleMesh>();

  auto request = this->template request<TypeParam>();
  kyr_helper::Status read;
  {
    sg::UploadGeometrySink<TypeParam> sink(request.sender);
    read = parser.parse_file(files, "geo.SFSP", sink);
    ASSERT_TRUE(read) << read.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  auto reply = call->finish(read);
  ASSERT_TRUE(reply) << reply.error().full();
  auto recorded = this->template ended_call<TypeParam>();
  EXPECT_EQ(recorded.end, CallEnd::Completed);
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));

  std::vector<Point> points;
  std::vector<kyr_geometry::Triangle> triangles;
  std::map<std::uint32_t, std::size_t> values;
  for (const auto& m : messages<TypeParam>(recorded)) {
    if (m.has_point_buffer())
      for (const auto& p : m.point_buffer().points()) points.push_back({p.x(), p.y(), p.z()});
    if (m.has_primitive_buffer()) {
      for (const auto& p : m.primitive_buffer().primitives()) {
        ASSERT_EQ(p.indices_size(), 3);
        triangles.push_back({{p.indices(0), p.indices(1), p.indices(2)}});
      }
    }
    if (m.has_property_buffer()) values[m.property_buffer().property_number()] += value_count(m.property_buffer());
  }
  EXPECT_EQ(points, part.points);
  EXPECT_EQ(triangles, part.primitives);
  EXPECT_EQ(values[0], part.common.properties.at(0).len());
  EXPECT_EQ(values[1], part.common.properties.at(1).len());
}

} // namespace
} // namespace kyr_parsers::sfs
