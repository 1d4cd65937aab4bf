// Uploads through the collection sender to the in-process stand-in over TLS, on the three
// streams; every recorded stream passes the structural check.

#include <gtest/gtest.h>

#include "upload/upload_fixture.hpp"

namespace upload_test {
namespace {

using kyr_geometry::PropertyValueType;

template <typename S>
class CollectionUpload : public ::testing::Test, public UploadFixture {};
using Streams = ::testing::Types<sg::CreateStream, sg::UpdateStream, sg::HullStream>;
TYPED_TEST_SUITE(CollectionUpload, Streams);

TYPED_TEST(CollectionUpload, PointSetWithAPropertyReachesTheServerWellFormed) {
  using S = TypeParam;
  auto request = this->template request<S>();
  auto collection = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_TRUE(collection) << collection.error().full();
  auto points = collection->create_pointset({}, std::vector{property("f", PropertyValueType::Float64)});
  ASSERT_TRUE(points) << points.error().full();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE((*points)->push_point({double(i), 0, 0}));
    ASSERT_TRUE((*points)->property(0).push_f64_value(i * 0.5));
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  ASSERT_TRUE(std::move(*collection).flush());
  auto reply = call->finish();
  ASSERT_TRUE(reply) << reply.error().full();
  const RecordedCall recorded = this->template ended_call<S>();
  EXPECT_EQ(recorded.end, CallEnd::Completed);
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));
  // header, part header, 2 point batches, property batches (none on the hull stream), 2 footers
  std::size_t point_messages = 0, property_messages = 0;
  for (const auto& m : messages<S>(recorded)) {
    point_messages += m.has_point_buffer();
    if constexpr (!S::kIsHull) property_messages += m.has_property_buffer();
  }
  EXPECT_EQ(point_messages, 2u);
  if constexpr (S::kIsHull) EXPECT_EQ(property_messages, 0u);
  else EXPECT_GT(property_messages, 0u);
}

} // namespace
} // namespace upload_test
