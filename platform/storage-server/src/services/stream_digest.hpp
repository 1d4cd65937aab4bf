#pragma once
// The create and update streams of the stand-in read message by message into a digest of what
// their methods use, instead of holding every message parsed until the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include "kyr_common.pb.h"
#include "kyr_storage_server/state.hpp"
#include "services/client_stream.hpp"
#include "services/sfs_vertices.hpp"

namespace kyr_storage_server::services {

/// What the create and update streams keep of their messages while they arrive: the stored
/// (encoded) form, the first header, the box and number of the points, and the feature attribute
/// values the headers give (the last value of each id). A stream of many small messages then
/// never holds them parsed, each a kilobyte and more.
template <typename Req>
class StreamDigest {
public:
  using Header = std::decay_t<decltype(std::declval<const Req&>().header())>;

  void add(const Req& m) {
    stored_.add(m);
    if (m.has_header()) {
      if (!first_header_) first_header_ = m.header();
      for (const auto& a : m.header().feature_attribute_values())
        if (a.id() >= 0) attribute_values_[a.id()] = a.value();
    }
    if (m.has_point_buffer()) {
      for (const auto& p : m.point_buffer().points()) {
        const double c[3] = {p.x(), p.y(), p.z()};
        for (int i = 0; i < 3; ++i) {
          lo_[i] = std::min(lo_[i], c[i]);
          hi_[i] = std::max(hi_[i], c[i]);
        }
      }
      vertices_ += m.point_buffer().points_size();
    }
  }

  /// The first header, or null when none came.
  const Header* first_header() const { return first_header_ ? &*first_header_ : nullptr; }
  /// The axis-aligned box of every point (all zero without points).
  ::BoundingBox box() const {
    ::BoundingBox box;
    if (lo_[0] > hi_[0]) {
      box.mutable_o();
      box.mutable_u();
      box.mutable_v();
      box.mutable_w();
      return box;
    }
    return axis_box({lo_[0], lo_[1], lo_[2]}, {hi_[0], hi_[1], hi_[2]});
  }
  std::int64_t vertex_count() const { return vertices_; }
  const std::map<std::int64_t, ::AttributeValue>& attribute_values() const { return attribute_values_; }

  /// The messages parsed again, for the rare steps that need them all (an SRS move).
  std::vector<Req> messages() const {
    std::vector<Req> out(stored_.size());
    for (std::size_t i = 0; i < out.size(); ++i) stored_.parse(i, out[i]);
    return out;
  }
  /// The stored form (the digest is left without it).
  StoredMessages stored() && { return std::move(stored_).finish(); }

private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  StoredStream::Builder stored_{Req::descriptor()};
  std::optional<Header> first_header_;
  std::map<std::int64_t, ::AttributeValue> attribute_values_;
  double lo_[3] = {kInf, kInf, kInf}, hi_[3] = {-kInf, -kInf, -kInf};
  std::int64_t vertices_ = 0;
};

/// A client stream read into its digest.
template <typename Req>
struct DigestedStream {
  std::size_t call = 0;
  StreamDigest<Req> digest;
  std::optional<grpc::Status> ended;
};

/// Reads a create or update stream as `read_client_stream` does, keeping its digest: every
/// message is read into one reused message (the recorder, when it keeps the call, gets a copy of
/// its own).
template <typename Req>
DigestedStream<Req> read_client_stream_digest(ServerState& state, grpc::ServerContext& context,
                                              grpc::ServerReaderInterface<Req>& reader,
                                              const std::string& path) {
  DigestedStream<Req> out;
  Req message;
  std::optional<bool> recording;
  StreamEnd end = read_client_stream_with<Req>(state, context, path, [&](std::size_t call) {
    if (!recording) recording = state.recorder.keeps(call);
    if (!reader.Read(&message)) return false;
    if (*recording) state.recorder.add_message(call, std::make_shared<const Req>(message));
    out.digest.add(message);
    return true;
  });
  out.call = end.call;
  out.ended = std::move(end.ended);
  return out;
}

} // namespace kyr_storage_server::services
