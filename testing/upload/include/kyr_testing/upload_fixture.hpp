#pragma once
// Shared set-up of the upload tests (senders and readers): an in-process stand-in over TLS and
// upload requests to it.

#include <memory>
#include <optional>
#include <vector>

#include "kyr_network/call.hpp"
#include "kyr_network/sending_geometry/collection_sender.hpp"
#include "support/storage_server_tls.hpp"
#include "support/upload_stream_check.hpp"

namespace upload_test {

namespace sg = kyr_network::sending_geometry;
using kyr_storage_server::CallEnd;
using kyr_storage_server::RecordedCall;

inline const std::string kCreatePath = "/KyrFeatureApi/create_feature2";
inline const std::string kUpdatePath = "/KyrFeatureApi/update_feature2";
inline const std::string kHullPath = "/KyrGeometryHullApi/upload_hull_for_latest_geometry";

template <sg::UploadStreamKind S>
const std::string& path_of() {
  if constexpr (std::is_same_v<S, sg::CreateStream>) return kCreatePath;
  else if constexpr (std::is_same_v<S, sg::UpdateStream>) return kUpdatePath;
  else return kHullPath;
}

template <sg::UploadStreamKind S>
typename sg::UploadTraits<S>::Params params() {
  if constexpr (std::is_same_v<S, sg::CreateStream>) {
    sg::CreateParams p;
    p.name = "created";
    p.feature_class_id = 12;
    p.commit_id = 3;
    return p;
  } else if constexpr (std::is_same_v<S, sg::UpdateStream>) {
    sg::UpdateParams p;
    p.text = "update";
    p.geometry_id = 99;
    return p;
  } else {
    return sg::HullParams{77};
  }
}

inline sg::UploadMetadata metadata(std::string name = "collection") {
  sg::UploadMetadata m;
  m.name = std::move(name);
  m.origin = {1, 2, 3};
  return m;
}

inline sg::PropertyDescription property(std::string name, kyr_geometry::PropertyValueType type,
                                        kyr_geometry::PropertyAlignment alignment =
                                            kyr_geometry::PropertyAlignment::PointAligned) {
  return sg::PropertyDescription{std::move(name), type, alignment, true};
}

/// The property ids that an upload request is given by default.
inline std::vector<std::optional<std::int64_t>> property_ids() {
  return {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112};
}

class UploadFixture {
public:
  kyr_storage_server::testing::TestServer server;

  /// A request with the default parameters over a channel of its own to the server.
  template <sg::UploadStreamKind S>
  sg::UploadRequest<S> request(std::vector<std::optional<std::int64_t>> ids = property_ids()) {
    return request<S>(server.channel(kyr_network::channel_arguments()), std::move(ids));
  }
  /// The same over `channel`.
  template <sg::UploadStreamKind S>
  sg::UploadRequest<S> request(std::shared_ptr<grpc::Channel> channel,
                               std::vector<std::optional<std::int64_t>> ids = property_ids()) {
    return sg::make_upload_request<S>(std::move(channel), params<S>(), std::move(ids));
  }

  /// The single call of the request's stream, once the server has ended it.
  template <sg::UploadStreamKind S>
  RecordedCall ended_call(std::size_t count = 1) {
    auto calls = server.recorder().wait_for_ended(path_of<S>(), count);
    if (calls.size() < count) throw std::runtime_error("the call did not end");
    return calls[count - 1];
  }
};

/// The messages of a recorded feature stream (create or update) or hull stream.
template <sg::UploadStreamKind S>
std::vector<typename S::Envelope> messages(const RecordedCall& call) {
  return call.messages_as<typename S::Envelope>();
}

} // namespace upload_test
