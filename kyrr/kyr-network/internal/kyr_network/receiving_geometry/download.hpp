#pragma once
// The feature download: the server stream "/KyrFeatureApi/load_feature2" read by one stream
// thread per download, which owns the producer side (`PartSenders`) and routes every message
// into the part channels of the receivers, while consumers on other threads drain them.
//
//   auto download = load_feature2(channel, request);   // returns after the first header
//   ... hand download->receiver's sub-geometry receivers to writers (or buffer_collection) ...
//   auto footer = download->completion.wait();         // last: the closing footer or the error

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry_stream.pb.h"

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/status.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace grpc {
class ChannelInterface;
}

namespace kyr_network::receiving_geometry {

/// The stream thread's outcome: the footer that closed the feature, or the download's error.
/// The handle (shared by its copies) owns the stream thread: when the last copy goes, a call
/// still running is cancelled and the thread joined, so no thread outlives its download.
class CompletionHandle {
public:
  CompletionHandle() = default;
  /// Waits for the stream thread. Call it after (or while) the part channels are drained: a full
  /// undrained channel holds the stream thread up.
  kyr_helper::Result<::Footer> wait();
  /// From now on a part that nobody receives any more is skipped instead of failing the stream,
  /// so that the stream is read on to its closing footer after the consumers gave up (the footer
  /// of a download with lock carries the lock's key). Call it before the receivers are dropped.
  void read_to_footer();

  struct State;
  struct Runner;
  CompletionHandle(std::shared_ptr<State> state, std::shared_ptr<Runner> runner)
      : state_(std::move(state)), runner_(std::move(runner)) {}

private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Runner> runner_;
};

/// One message of a download stream, a primitive buffer possibly already in compact form.
using StreamItem = std::variant<::LoadFeatureStream, CompactPrimitiveBuffer>;

/// The messages of a download stream: a message, nullopt at the end, or the call's error.
class MessageSource {
public:
  virtual ~MessageSource() = default;
  virtual kyr_helper::Result<std::optional<::LoadFeatureStream>> next() = 0;
  /// As `next`; a source may give a primitive buffer in compact form. The stream thread reads
  /// through this one.
  virtual kyr_helper::Result<std::optional<StreamItem>> next_item();
  /// Asks a `next` waiting on another thread to end soon (with an error); called at most while
  /// the stream thread still runs.
  virtual void cancel() {}
};

struct Download {
  /// A copy of the feature's top-level header (the stream's first message).
  Header header;
  CompletionHandle completion;
  CollectionReceiver receiver;
  /// The accounting of the messages queued for the consumers.
  std::shared_ptr<const PartBudget> budget;
};

/// Calls "/KyrFeatureApi/load_feature2" with the request as it is, reads the first message,
/// builds the receiving side from it and starts the stream thread. Returns before any buffer has
/// arrived. Fails with the call's status, "Empty stream", "Expected header message as first
/// message" or the receiver's creation error. `budget_bytes` bounds the memory of the messages
/// queued for the consumers (see part_channel.hpp).
kyr_helper::Result<Download> load_feature2(std::shared_ptr<grpc::ChannelInterface> channel,
                                           ::LoadFeature2Request request,
                                           std::size_t budget_bytes = kPartBudgetBytes);

/// The stream of the call "/KyrFeatureApi/load_feature2" (started here, with `headers` as its
/// request headers) as the stream thread reads it: each message decoded on that thread, a
/// primitive buffer straight into its compact form, point and primitive buffers into reused
/// messages. A lost connection fails as the interrupted download of the feature ("the download
/// of feature 7 was interrupted: <cause>"). With `name_failures`, an unknown feature names its id
/// too (as `load_feature2` reports them); without, any other failed call gives its status as it is.
std::unique_ptr<MessageSource> load_feature2_source(std::shared_ptr<grpc::ChannelInterface> channel,
                                                    const ::LoadFeature2Request& request,
                                                    const Metadata& headers = {}, bool name_failures = true);

/// The same through a client handle's per-request layer: the call waits until the channel is
/// ready (else its first pull fails with "Service was not ready: <cause>" and nothing is sent),
/// each attempt carries the layer's headers, and a transport failure or an "Invalid session"
/// reply before the first message starts the call once more (never after a message arrived).
std::unique_ptr<MessageSource> load_feature2_source(std::shared_ptr<grpc::ChannelInterface> channel,
                                                    const ::LoadFeature2Request& request,
                                                    std::shared_ptr<const RequestLayer> layer, bool name_failures);

/// The same over any message source (the call's stream, or messages a test supplies).
kyr_helper::Result<Download> start_download(std::unique_ptr<MessageSource> stream,
                                            std::size_t budget_bytes = kPartBudgetBytes);

/// Routes one message (not the first) through the download's senders: headers of sub-geometries,
/// buffers into their channels, footers closing geometries. Waits while the target channel is
/// full.
kyr_helper::Status consume_item(::LoadFeatureStream message, PartSenders& senders);

/// The collection geometry and every sub-geometry receiver, in arrival order.
struct ReceivedCollection {
  kyr_geometry::GeometryCommon collection;
  std::vector<GeometryReceiver> parts;
};
/// Waits for all `subgeometry_count` sub-geometry receivers of the collection.
kyr_helper::Result<ReceivedCollection> receive_collection(CollectionReceiver receiver);

/// The whole feature in memory: download, collect the sub-geometry receivers, buffer them (a
/// profile header gives the profile kind, everything else the collection kind) and check that
/// the stream ended with the closing footer.
kyr_helper::Result<std::pair<Header, kyr_geometry::BufferedGeometry>> load_feature_geometry(
    std::shared_ptr<grpc::ChannelInterface> channel, ::LoadFeature2Request request);

} // namespace kyr_network::receiving_geometry
