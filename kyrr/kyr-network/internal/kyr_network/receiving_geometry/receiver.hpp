#pragma once
// The two halves of a geometry download.
//
// For every geometry of a download stream one part channel per part is opened (points,
// primitives, one per property, region flags, node flags, split nodes, one per split face,
// elevation values). The consumer half, `GeometryReceiver`, holds the header data and one
// `PartSlot` per part with the channel's receiving end; writers and the `buffer_*` operations take
// the receiving ends out of the slots and drain them on their own threads while the stream is
// still arriving. The producer half, `PartSenders`, holds the sending ends; the download's stream
// thread alone owns it and routes every buffer message into the right channel.
//
// A collection gets a `CollectionReceiver` whose sub-geometry receivers travel through a channel
// of their own; a single geometry is wrapped as a collection of one part, so the consumer of a
// download always starts from a `CollectionReceiver`.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry_stream.pb.h"

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/receiving_geometry/part_channel.hpp"

namespace kyr_network::receiving_geometry {

using Header = ::LoadFeatureStream::Header;

/// The text of a failed send into a part channel whose consumer is gone.
inline constexpr const char* kChannelClosed = "channel closed";

/// The download's own consistency errors: "Invalid state: " followed by `msg`.
std::unexpected<kyr_helper::ErrorReport> fail_invalid_state(
    std::string msg, std::source_location where = std::source_location::current());
/// The geometry model's StreamExhausted ("Try to pull an already exhausted stream again").
std::unexpected<kyr_helper::ErrorReport> fail_stream_exhausted(
    std::source_location where = std::source_location::current());

/// Sends into a part channel; a gone consumer fails with "channel closed".
template <typename T>
kyr_helper::Status send_part(PartSender<T>& sender, T value,
                             std::source_location where = std::source_location::current()) {
  if (auto sent = sender.send(std::move(value)); !sent) {
    return kyr_helper::fail_message(kChannelClosed, where);
  }
  return {};
}

/// A shared holder of the receiving end of one part channel. Every copy of a receiver shares
/// it; a take moves the receiving end out once, later takes find it empty.
template <typename T>
class PartSlot {
public:
  explicit PartSlot(std::optional<PartReceiver<T>> receiver = std::nullopt)
      : receiver_(std::move(receiver)) {}
  /// The receiving end, or nullopt when it was taken before (or never existed).
  std::optional<PartReceiver<T>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(receiver_, std::nullopt);
  }
  bool full() const {
    std::lock_guard lock(mutex_);
    return receiver_.has_value();
  }
  /// Whether the channel of the receiving end held here has ended (see PartReceiver::ended_by);
  /// true when the end was taken or never existed.
  bool ended_by(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    return !receiver_ || receiver_->ended_by(deadline);
  }

private:
  mutable std::mutex mutex_;
  std::optional<PartReceiver<T>> receiver_;
};

template <typename T>
using SharedSlot = std::shared_ptr<PartSlot<T>>;

/// A download's budget for its queued parts: `budget` itself, or a new one of the default size.
inline std::shared_ptr<PartBudget> budget_or_new(const std::shared_ptr<PartBudget>& budget) {
  return budget ? budget : std::make_shared<PartBudget>();
}

/// A new part channel of the download that `budget` accounts (a budget of its own when none is
/// given): its sending end and a full slot with its receiving end.
template <typename T>
std::pair<PartSender<T>, SharedSlot<T>> part_channel(const std::shared_ptr<PartBudget>& budget = nullptr) {
  const auto shared = budget_or_new(budget);
  auto [tx, rx] = part_channel_of<T>(shared);
  return {std::move(tx), std::allocate_shared<PartSlot<T>>(PartAllocator<PartSlot<T>>(shared->pool()), std::move(rx))};
}

/// What a receiver keeps of its header for the geometry it builds.
struct HeaderSummary {
  std::string name;
  kyr_geometry::AttributeList attributes;
  kyr_geometry::Point origin;
  bool temporal_z_axis = false;
};
/// The summary of a header; an attribute value that does not convert fails.
kyr_helper::Result<HeaderSummary> header_summary(const Header& header);

/// The geometry model's value type declared by a property header's `tpe` (10 and above: Int64).
kyr_geometry::PropertyValueType value_type_from_wire(int tpe);

/// One property of a header.
struct PropertySlot {
  bool cell_aligned = false;
  kyr_geometry::PropertyValueType value_type = kyr_geometry::PropertyValueType::Int64;
  /// |upper - lower| multiplied over u, v, w when the header has grid bounds; absent without
  /// them or when the product does not fit 64 bits. Only sizes reservations.
  std::optional<std::uint64_t> expected_count;
  SharedSlot<::PropertyBuffer> slot;
  std::string name;
};

/// One split-face set announced by an s-grid header.
struct SplitFaceSlot {
  std::string face_name;
  SharedSlot<::CellFaceBuffer> slot;
  std::uint64_t len = 0;
  bool sided = false;
};

/// Fields shared by every receiver.
struct ReceiverCommon {
  /// The header as it came; a part of a collection lets it go once made (see consume_header).
  std::shared_ptr<const Header> header;
  HeaderSummary summary;
  std::vector<PropertySlot> properties;
};

/// A primitive buffer as its channel holds it: the stream thread copies the indices of every
/// primitive into one array and gives the parsed message back to its pool, so a queued buffer
/// takes little more memory than its indices and its consumer frees no element messages.
struct ReceivedPrimitives {
  /// The indices of every primitive, one primitive after another.
  std::vector<std::uint64_t> indices;
  /// The number of primitives.
  std::size_t count = 0;
  /// The index count of each primitive; empty when they all have indices.size() / count.
  std::vector<std::uint32_t> counts;
};
/// The compact form of a primitive buffer. Its index array comes from the arrays given back by
/// `recycle_indices` when there is one.
ReceivedPrimitives received_primitives(const ::PrimitiveBuffer& buffer);
/// A download message that holds a primitive buffer, decoded by the stream thread straight into
/// the compact form its channel carries (no element message per primitive).
struct CompactPrimitiveBuffer {
  ReceivedPrimitives primitives;
  std::string buffer_id;
  const std::string& id() const { return buffer_id; }
};
/// Decodes the bytes of one download message when they hold a primitive buffer in the plain
/// layout a server writes: the buffer's field alone, each primitive's indices packed or one by
/// one, the id anywhere. Anything else (another message, unknown fields, a 10-byte varint, bytes
/// that do not decode) gives nullopt, and the generated parser decides; where this gives a
/// value, it is what that parser and `received_primitives` give.
std::optional<CompactPrimitiveBuffer> decode_primitive_message(std::string_view bytes);
/// The first byte of every message that `decode_primitive_message` takes: the tag of the
/// primitive buffer's field.
inline constexpr unsigned char kPrimitiveMessageTag = (::LoadFeatureStream::kPrimitiveBufferFieldNumber << 3) | 2;
/// Gives the index array of a received primitive buffer back once its indices were copied: the
/// stream thread fills it again instead of a fresh one (whose pages would be mapped anew).
void recycle_indices(std::vector<std::uint64_t> indices);
/// Frees the index arrays kept for reuse (see transfer_memory.hpp).
void release_index_arrays();

/// The elements of a part: a property of numbers reserves room for as many values as its
/// alignment has elements once they are known, instead of growing step by step.
struct ReceivedCounts {
  std::atomic<std::size_t> points{0};
  std::atomic<std::size_t> cells{0};
};

struct PointSetReceiver {
  ReceiverCommon common;
  SharedSlot<::PointBuffer> points;
  /// The points routed to this part so far, counted by the stream thread as it routes them: the
  /// count is whole once the stream has moved on to the properties, however far the consumer of
  /// the points lags behind.
  std::shared_ptr<ReceivedCounts> routed = std::make_shared<ReceivedCounts>();
};

/// Tin (3 indices per primitive), MultiLine and Segy2d (2), Tetrahedral (4).
struct MeshReceiver {
  ReceiverCommon common;
  SharedSlot<::PointBuffer> points;
  SharedSlot<ReceivedPrimitives> primitives;
  /// The points and primitives routed to this part so far (see PointSetReceiver::routed).
  std::shared_ptr<ReceivedCounts> routed = std::make_shared<ReceivedCounts>();
};

/// Voxet, ElevationGrid and Segy3d.
struct GridReceiver {
  ReceiverCommon common;
  std::optional<kyr_geometry::RegionFlags> region_flags;
  /// Empty from the start when the header announces no elevation.
  SharedSlot<::ElevationBuffer> elevation;
  bool has_elevation = false;
  SharedSlot<::FlagsBuffer> region_flag_slot;
  kyr_geometry::GridOrientation orientation;
  kyr_geometry::GridBound bounds;
};

struct SGridReceiver {
  ReceiverCommon common;
  std::vector<SplitFaceSlot> split_faces;
  std::optional<kyr_geometry::RegionFlags> region_flags;
  SharedSlot<::PointBuffer> points;
  SharedSlot<::FlagsBuffer> region_flag_slot;
  SharedSlot<::FlagsBuffer> node_flag_slot;
  /// 0: the s-grid has no node flags.
  std::uint64_t node_flags_esize = 0;
  SharedSlot<::SplitNodeBuffer> split_nodes;
  kyr_geometry::GridBound bounds;
  /// False when the header's property alignment is 1 (cell-aligned properties).
  bool point_aligned = true;
};

/// A receiving record held on the heap: a download of many parts queues the receiver of every
/// part from its header on, and the grid records are twice the size of the others. Copies copy the
/// record (its slots stay shared); a moved-from box holds nothing.
template <typename T>
class BoxedRecord {
public:
  explicit BoxedRecord(T value) : value_(std::make_unique<T>(std::move(value))) {}
  BoxedRecord(const BoxedRecord& other) : value_(std::make_unique<T>(*other.value_)) {}
  BoxedRecord(BoxedRecord&&) noexcept = default;
  BoxedRecord& operator=(const BoxedRecord& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  BoxedRecord& operator=(BoxedRecord&&) noexcept = default;
  ~BoxedRecord() = default;
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

private:
  std::unique_ptr<T> value_;
};

/// The consumer half of one downloaded geometry. `kind` is one of the nine single kinds of the
/// geometry model (PointSet to Segy3D); several kinds share one receiving record.
class GeometryReceiver {
public:
  using Record = std::variant<PointSetReceiver, MeshReceiver, BoxedRecord<GridReceiver>,
                              BoxedRecord<SGridReceiver>>;

  GeometryReceiver(kyr_geometry::GeometryTag kind, PointSetReceiver record)
      : kind_(kind), record_(std::move(record)) {}
  GeometryReceiver(kyr_geometry::GeometryTag kind, MeshReceiver record)
      : kind_(kind), record_(std::move(record)) {}
  GeometryReceiver(kyr_geometry::GeometryTag kind, GridReceiver record)
      : kind_(kind), record_(BoxedRecord<GridReceiver>(std::move(record))) {}
  GeometryReceiver(kyr_geometry::GeometryTag kind, SGridReceiver record)
      : kind_(kind), record_(BoxedRecord<SGridReceiver>(std::move(record))) {}

  kyr_geometry::GeometryTag kind() const { return kind_; }
  /// The record when it is a `T` (one of the four receiving records), else null.
  template <typename T>
  T* get_if() {
    if constexpr (std::is_same_v<T, GridReceiver> || std::is_same_v<T, SGridReceiver>) {
      auto* boxed = std::get_if<BoxedRecord<T>>(&record_);
      return boxed == nullptr ? nullptr : &**boxed;
    } else {
      return std::get_if<T>(&record_);
    }
  }
  template <typename T>
  const T* get_if() const {
    return const_cast<GeometryReceiver*>(this)->get_if<T>();
  }
  /// Calls `f` with the record, whichever of the four it is.
  template <typename F>
  decltype(auto) visit(F&& f) {
    return std::visit([&f](auto& r) -> decltype(auto) { return f(unbox(r)); }, record_);
  }
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&f](const auto& r) -> decltype(auto) { return f(unbox(r)); }, record_);
  }
  const ReceiverCommon& common() const;
  ReceiverCommon& common();
  const std::string& name() const { return common().summary.name; }

private:
  template <typename T>
  static T& unbox(T& r) { return r; }
  template <typename T>
  static T& unbox(BoxedRecord<T>& r) { return *r; }
  template <typename T>
  static const T& unbox(const T& r) { return r; }
  template <typename T>
  static const T& unbox(const BoxedRecord<T>& r) { return *r; }

  kyr_geometry::GeometryTag kind_;
  Record record_;
};

/// The consumer half of a whole download: the top-level header, the collection's common record
/// and the channel of sub-geometry receivers in the order their headers arrive.
struct CollectionReceiver {
  Header header;
  HeaderSummary summary;
  /// Name, attributes, origin and temporal flag of the collection; no properties, no parts.
  kyr_geometry::GeometryCommon collection;
  SharedSlot<GeometryReceiver> subgeometries;
};

using Uuid = std::array<std::uint8_t, 16>;
/// A 16-byte id; any other length fails with "invalid length: expected 16 bytes, found {n}".
kyr_helper::Result<Uuid> uuid_from_bytes(const std::string& bytes);

/// The hash of an id of the stream, keyed per process: ids come from the server, and a fixed
/// hash would let a stream aim many of them at one bucket.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

// ---- The producer half -----------------------------------------------------------------

struct PartSenders;

struct PointSetSenders {
  std::vector<PartSender<::PropertyBuffer>> properties;
  PartSender<::PointBuffer> points;
  std::shared_ptr<ReceivedCounts> routed; ///< the receiver's, counted as buffers are routed
};
struct GridSenders {
  std::vector<PartSender<::PropertyBuffer>> properties;
  PartSender<::FlagsBuffer> region_flags;
  std::optional<PartSender<::ElevationBuffer>> elevation;
};
struct SGridSenders {
  std::vector<PartSender<::PropertyBuffer>> properties;
  std::vector<PartSender<::CellFaceBuffer>> cell_faces;
  PartSender<::PointBuffer> points;
  PartSender<::FlagsBuffer> region_flags;
  PartSender<::FlagsBuffer> node_flags;
  PartSender<::SplitNodeBuffer> split_nodes;
};
/// Tin, Tetrahedral and Lines (MultiLine, Profile, Segy2d) share one shape.
struct MeshSenders {
  enum class Shape { Tin, Tetrahedral, Lines };
  Shape shape = Shape::Tin;
  std::vector<PartSender<::PropertyBuffer>> properties;
  PartSender<::PointBuffer> points;
  PartSender<ReceivedPrimitives> primitives;
  std::shared_ptr<ReceivedCounts> routed; ///< the receiver's, counted as buffers are routed
};
struct CollectionSenders {
  using Entry = std::pair<const Uuid, std::unique_ptr<PartSenders>>;
  std::unordered_map<Uuid, std::unique_ptr<PartSenders>, UuidHash> parts;
  PartSender<GeometryReceiver> receivers;
  Uuid id{};
  /// The download's budget, shared by the channels of every part.
  std::shared_ptr<PartBudget> budget;
  /// The part found last, and the part whose header came last. A part's buffers come one after
  /// another, and the parts mostly in the order of their headers: most lookups end at the part
  /// found last or the one whose header followed its header, instead of in the map.
  Entry* last = nullptr;
  Entry* newest = nullptr;

  /// The part of this id, or null.
  PartSenders* find(const Uuid& uuid);
  /// Adds the part of a header; a part of an id seen before replaces the one before.
  void add(const Uuid& uuid, PartSenders senders);
};
struct ClosedSenders {
  ::Footer footer;
};

struct PartSenders {
  std::variant<PointSetSenders, GridSenders, SGridSenders, MeshSenders, CollectionSenders,
               ClosedSenders>
      value;
  /// Within a collection: the part whose header came next.
  CollectionSenders::Entry* next_part = nullptr;
  bool closed() const { return std::holds_alternative<ClosedSenders>(value); }
};

/// A receiver and its senders, made from one header.
struct ReceiverAndSenders {
  GeometryReceiver receiver;
  PartSenders senders;
};

// ---- Creation from a header -------------------------------------------------------------

/// Whether a receiver made from a header keeps a copy of it (`ReceiverCommon::header`): only a
/// single geometry made a collection of one needs it; a part of a collection does not.
enum class HeaderCopy { Kept, Dropped };

/// The receiver kind a header's feature type stands for (values outside 0 to 10 read as a point
/// set); nullopt for the collection kinds (SubdividedGeometry, Profile).
std::optional<kyr_geometry::GeometryTag> single_kind_of(int feature_type);

/// Point set.
kyr_helper::Result<ReceiverAndSenders> start_part_channel(const Header& header,
    const std::shared_ptr<PartBudget>& budget = nullptr, HeaderCopy copy = HeaderCopy::Kept);
/// Tin, MultiLine, Profile (as MultiLine), Tetrahedral, Segy2d.
kyr_helper::Result<ReceiverAndSenders> start_geometry_channels(const Header& header,
    const std::shared_ptr<PartBudget>& budget = nullptr, HeaderCopy copy = HeaderCopy::Kept);
/// Voxet, ElevationGrid, Segy3d (the kind given); fails without grid extras.
kyr_helper::Result<ReceiverAndSenders> voxet_from_header(const Header& header,
                                                         kyr_geometry::GeometryTag kind,
                                                         const std::shared_ptr<PartBudget>& budget = nullptr,
                                                         HeaderCopy copy = HeaderCopy::Kept);
/// S-grid; fails without grid extras and when a property's alignment differs from the grid's.
kyr_helper::Result<ReceiverAndSenders> sgrid_from_header(const Header& header,
    const std::shared_ptr<PartBudget>& budget = nullptr, HeaderCopy copy = HeaderCopy::Kept);
/// The receiver of any single kind, chosen by the header's feature type; the collection kinds
/// fail with "nested collections not supported".
kyr_helper::Result<ReceiverAndSenders> single_from_header(const Header& header,
    const std::shared_ptr<PartBudget>& budget = nullptr, HeaderCopy copy = HeaderCopy::Kept);

struct CollectionAndSenders {
  CollectionReceiver receiver;
  PartSenders senders;
};
/// A collection (SubdividedGeometry or Profile): its receiver and Collection senders.
kyr_helper::Result<CollectionAndSenders> start_geometry_receiver(const Header& header,
    const std::shared_ptr<PartBudget>& budget = nullptr);
/// A single geometry as a collection of one part.
kyr_helper::Result<CollectionReceiver> wrap_single_as_collection(
    GeometryReceiver receiver, const std::shared_ptr<PartBudget>& budget = nullptr);

} // namespace kyr_network::receiving_geometry
