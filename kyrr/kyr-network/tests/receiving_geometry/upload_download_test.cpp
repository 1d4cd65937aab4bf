// Geometries uploaded with the client's upload senders to the stand-in over TLS, then downloaded
// with the download receivers: what arrives equals what was sent.

#include <gtest/gtest.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_network/sending_geometry/upload_stream.hpp"
#include "receiving_geometry/fixtures.hpp"
#include "support/storage_server_tls.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
namespace sg = kyr_network::sending_geometry;
using kyr_geometry::BufferedGeometry;

// One test case: a label and a function that makes the geometry. Holding the function instead of a
// geometry means nothing is built until the test body runs.
struct Kind {
  const char* name;
  BufferedGeometry (*make)();
};

// GoogleTest creates a new fixture object for each test, so every geometry kind gets its own
// server and nothing stored by one case is seen by another.
class UploadThenDownload : public ::testing::TestWithParam<Kind> {
protected:
  kyr_storage_server::testing::TestServer server;
  // Built from the server, so it has to be declared after it; it is then also destroyed first.
  std::shared_ptr<grpc::Channel> channel = server.channel(kyr_network::channel_arguments());

  // Uploads over create_feature2; the id of the stored feature.
  std::int64_t upload(BufferedGeometry g) {
    sg::CreateParams params;
    params.name = "uploaded";
    params.feature_class_id = 4;
    std::vector<std::optional<std::int64_t>> ids(16);
    // Every slot is filled, with 100 to 115, so no id is left empty.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(100 + i);
    auto request = sg::make_upload_request<sg::CreateStream>(channel, params, ids);
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    // The outcome is kept in a variable because finish() below takes it as well; a failed push is
    // recorded and the function goes on.
    auto pushed = sink.push_geometry(std::move(g));
    EXPECT_TRUE(pushed) << pushed.error().full();
    auto call = request.calls.receive();
    // No call means there is no reply to wait for. The -1 then trips the check for a positive id
    // in the test.
    if (!call) return -1;
    auto reply = call->finish(pushed);
    EXPECT_TRUE(reply) << reply.error().full();
    return reply ? reply->id() : -1;
  }
};

// The download gives a subdivided geometry in either case: a collection comes back with its parts,
// a single geometry as the only part. Both are compared with the original after the name has been
// adjusted.
TEST_P(UploadThenDownload, DownloadEqualsUpload) {
  const BufferedGeometry original = GetParam().make();
  const std::int64_t id = upload(original);
  // upload() reports its failures without stopping the test, so this check ends it when there is
  // no usable id.
  ASSERT_GT(id, 0);
  ::LoadFeature2Request request;
  request.set_feature_id(id);
  auto loaded = rg::load_feature_geometry(channel, request);
  ASSERT_TRUE(loaded) << loaded.error().full();
  const auto* whole = loaded->second.get_if<kyr_geometry::SubdividedGeometry>();
  ASSERT_NE(whole, nullptr);
  if (original.is_subdivided()) {
    // The senders name every part after the feature.
    auto want = original.get_if<kyr_geometry::SubdividedGeometry>()->parts;
    // `want` is a copy of the parts, so the original keeps its names.
    for (auto& p : want) p.common().name = "uploaded";
    ASSERT_EQ(whole->parts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(whole->parts[i] == want[i]) << "part " << i << "\ngot:  " << kyr_helper::debug_text(whole->parts[i])
                                              << "\nwant: " << kyr_helper::debug_text(want[i]);
    }
  } else {
    ASSERT_EQ(whole->parts.size(), 1u);
    // The senders name a single geometry after the feature.
    BufferedGeometry want = original;
    want.common().name = "uploaded";
    EXPECT_TRUE(whole->parts[0] == want) << "got:  " << kyr_helper::debug_text(whole->parts[0])
                                         << "\nwant: " << kyr_helper::debug_text(want);
  }
}

// On the update stream every header carries its geometry's own name: the parts of a collection
// come back under their names, an s-grid (whose header waits for its split faces) included.
TEST(UpdateThenDownload, PartsKeepTheirNames) {
  // Sends four parts of different kinds under distinct names through the update stream and loads
  // them back by the same id. Unlike the create test above, nothing is renamed before comparing.
  kyr_storage_server::testing::TestServer server;
  auto channel = server.channel(kyr_network::channel_arguments());
  kyr_geometry::SubdividedGeometry whole{fixtures::common("whole"), {}};
  const char* names[] = {"points", "surface", "cells", "volume"};
  whole.parts = {fixtures::point_set(), fixtures::tin(), fixtures::sgrid(), fixtures::voxet()};
  // Names and parts are paired by index, so a part added to the list needs a name too.
  for (std::size_t i = 0; i < whole.parts.size(); ++i) whole.parts[i].common().name = names[i];
  // Made after the renaming, so that the geometry sent and `whole`, used below as the expected
  // value, carry the same names.
  const BufferedGeometry original = BufferedGeometry::collection(whole);

  sg::UpdateParams params;
  params.geometry_id = 4242;
  std::vector<std::optional<std::int64_t>> ids(16);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(100 + i);
  auto request = sg::make_upload_request<sg::UpdateStream>(channel, params, ids);
  // Declared outside the block because finish() needs it after the sink is gone.
  kyr_helper::Status pushed;
  {
    sg::UploadGeometrySink<sg::UpdateStream> sink(request.sender);
    pushed = sink.push_geometry(original);
    ASSERT_TRUE(pushed) << pushed.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  auto reply = call->finish(pushed);
  ASSERT_TRUE(reply) << reply.error().full();

  ::LoadFeature2Request load;
  // The id given as geometry_id above; the update stores under that id, so no id has to be taken
  // from the reply.
  load.set_feature_id(4242);
  auto loaded = rg::load_feature_geometry(channel, load);
  ASSERT_TRUE(loaded) << loaded.error().full();
  // The name of the collection itself, apart from those of its parts.
  EXPECT_EQ(loaded->second.common().name, "whole");
  const auto* got = loaded->second.get_if<kyr_geometry::SubdividedGeometry>();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->parts.size(), whole.parts.size());
  for (std::size_t i = 0; i < whole.parts.size(); ++i) {
    // Checked on its own so that a lost name shows up plainly instead of inside the long text of a
    // differing part.
    EXPECT_EQ(got->parts[i].common().name, names[i]);
    EXPECT_TRUE(got->parts[i] == whole.parts[i]) << "part " << i << "\ngot:  " << kyr_helper::debug_text(got->parts[i])
                                                 << "\nwant: " << kyr_helper::debug_text(whole.parts[i]);
  }
}

// The lambda turns each label into the last piece of the test name, as in
// Senders/UploadThenDownload.DownloadEqualsUpload/Tin. Labels must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Senders, UploadThenDownload,
    ::testing::Values(Kind{"PointSetAllValueTypes", &fixtures::point_set}, Kind{"Tin", &fixtures::tin},
                      Kind{"MultiLine", &fixtures::multi_line}, Kind{"Tetrahedral", &fixtures::tetrahedral},
                      Kind{"Voxet", &fixtures::voxet}, Kind{"ElevationGrid", &fixtures::elevation_grid},
                      Kind{"SGrid", &fixtures::sgrid}, Kind{"Segy2D", &fixtures::segy2d},
                      Kind{"Segy3D", &fixtures::segy3d}, Kind{"Collection", &fixtures::collection}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
