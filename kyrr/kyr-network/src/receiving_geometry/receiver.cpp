/*
 * Turns the header of an incoming geometry into matched channel ends: a receiver for the consumer
 * to read from and senders through which the stream's buffers are delivered. A single geometry
 * goes through single_from_header, which picks the builder for its feature type. A collection
 * starts in start_geometry_receiver, and its parts are registered by uuid in CollectionSenders.
 * The channels made for one geometry share one PartBudget. Primitive buffers are also flattened
 * here into index arrays, from parsed messages or straight from wire bytes, and used arrays go
 * back to a process-wide pool.
 */
#include "kyr_network/receiving_geometry/receiver.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_helper/mix64.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"

namespace kyr_network::receiving_geometry {

namespace {

using kyr_geometry::GeometryTag;
using kyr_geometry::PropertyValueType;

kyr_geometry::Point point_of(const ::Point& p) { return {p.x(), p.y(), p.z()}; }
kyr_geometry::Vec3 vec_of(const ::Point& p) { return {p.x(), p.y(), p.z()}; }

// Without bounds the result is a default GridBound, and a missing corner likewise keeps its
// default while the other one is still filled in.
kyr_geometry::GridBound bound_of(const ::GridExtras& extras) {
  kyr_geometry::GridBound b;
  if (!extras.has_bounds()) return b;
  const auto& w = extras.bounds();
  // Grid indices travel as unsigned 64-bit numbers; the model keeps signed ones. Values beyond
  // the signed range keep their bit pattern, as every other reader of the same field does.
  if (w.has_lower()) {
    // For example, an index of 2^64 - 1 on the wire becomes -1 here.
    b.lower = {static_cast<std::int64_t>(w.lower().u()), static_cast<std::int64_t>(w.lower().v()),
               static_cast<std::int64_t>(w.lower().w())};
  }
  if (w.has_upper()) {
    b.upper = {static_cast<std::int64_t>(w.upper().u()), static_cast<std::int64_t>(w.upper().v()),
               static_cast<std::int64_t>(w.upper().w())};
  }
  return b;
}

// Taking the larger operand first keeps the unsigned subtraction from wrapping, so 3 and 5 give 2
// in either order.
std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The number of cells the bounds span; absent without bounds or on overflow.
std::optional<std::uint64_t> expected_count_of(const Header& header) {
  if (!header.has_grid_extras() || !header.grid_extras().has_bounds()) return std::nullopt;
  const auto& b = header.grid_extras().bounds();
  // A missing corner counts as a default GridPoint, whose three indices are zero, so an upper
  // corner of (10, 20, 5) alone spans 10 * 20 * 5 = 1000 cells.
  const ::GridPoint lo = b.has_lower() ? b.lower() : ::GridPoint();
  const ::GridPoint up = b.has_upper() ? b.upper() : ::GridPoint();
  std::uint64_t count = 1;
  for (std::uint64_t d : {abs_diff(lo.u(), up.u()), abs_diff(lo.v(), up.v()), abs_diff(lo.w(), up.w())}) {
    // The product is checked at each step, so a wrapped count is not handed on as a plausible
    // small one. An axis with equal bounds makes the count zero, which differs from an absent
    // count.
    if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
  }
  return count;
}

// The two ends of the property channels, index by index: senders[i] feeds slots[i], in the order
// of the header's properties. Both vectors must keep that order, since nothing else here ties a
// sender to its property.
struct PropertyParts {
  std::vector<PropertySlot> slots;
  std::vector<PartSender<::PropertyBuffer>> senders;
};

PropertyParts property_parts(const Header& header, const std::shared_ptr<PartBudget>& budget) {
  PropertyParts out;
  // The count depends on the grid bounds alone, so it is worked out once and shared by the slots.
  // A header without grid bounds leaves it absent in each of them.
  const auto expected = expected_count_of(header);
  for (const auto& p : header.properties()) {
    auto [tx, slot] = part_channel<::PropertyBuffer>(budget);
    out.senders.push_back(std::move(tx));
    out.slots.push_back(PropertySlot{p.kind() == 1, value_type_from_wire(p.tpe()), expected,
                                     std::move(slot), p.name()});
  }
  return out;
}

// Builds the part of a receiver that the geometry kinds have in common, and fails when the
// header's attributes cannot be converted. The header itself is copied only for HeaderCopy::Kept.
// Otherwise the pointer stays null, so readers of ReceiverCommon::header must test it, as
// wrap_single_as_collection does.
kyr_helper::Result<ReceiverCommon> common_of(const Header& header, std::vector<PropertySlot> slots,
                                             HeaderCopy copy) {
  KYR_TRY(auto summary, header_summary(header));
  std::shared_ptr<const Header> kept;
  if (copy == HeaderCopy::Kept) kept = std::make_shared<const Header>(header);
  return ReceiverCommon{std::move(kept), std::move(summary), std::move(slots)};
}
} // namespace

// The location is handed through, so the report names the place passed in `where` and not this
// helper.
std::unexpected<kyr_helper::ErrorReport> fail_invalid_state(std::string msg,
                                                            std::source_location where) {
  return kyr_helper::fail(
      kyr_helper::ChannelError{kyr_helper::channel_error::InvalidState{std::move(msg)}}, where);
}

std::unexpected<kyr_helper::ErrorReport> fail_stream_exhausted(std::source_location where) {
  return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::StreamExhausted{}},
                          where);
}

// Takes out of the header what is needed without keeping the message. The first attribute that
// does not convert ends the call with its error, so no summary with some attributes left out is
// returned.
kyr_helper::Result<HeaderSummary> header_summary(const Header& header) {
  HeaderSummary s;
  s.name = header.name();
  for (const auto& a : header.feature_attribute_values()) {
    KYR_TRY(auto pair, feature_attribute_from_proto(a));
    s.attributes.push_back(std::move(pair));
  }
  // An origin missing from the header leaves the summary's own default, which keeps it apart from
  // an origin sent as (0, 0, 0) if that default is an empty optional.
  if (header.has_origin()) s.origin = point_of(header.origin());
  s.temporal_z_axis = header.temporal_z_axis();
  return s;
}

PropertyValueType value_type_from_wire(int tpe) {
  // The wire numbers its value types in another order than the geometry model.
  switch (tpe) {
  case ::PropertyDataType_Float64: return PropertyValueType::Float64;
  case ::PropertyDataType_Bool: return PropertyValueType::Bool;
  case ::PropertyDataType_String: return PropertyValueType::String;
  case ::PropertyDataType_Float32: return PropertyValueType::Float32;
  case ::PropertyDataType_VecInt: return PropertyValueType::VecInt64;
  case ::PropertyDataType_VecFloat64: return PropertyValueType::VecFloat64;
  case ::PropertyDataType_VecBool: return PropertyValueType::VecBool;
  case ::PropertyDataType_VecFloat32: return PropertyValueType::VecFloat32;
  case ::PropertyDataType_Timestamp: return PropertyValueType::Timestamp;
  // Numbers not listed above also end up as Int64, without an error. A new wire type therefore
  // needs its own case here, or its values will be taken for integers.
  default: return PropertyValueType::Int64;
  }
}

namespace {
// Index arrays given back by the consumers of primitive buffers, for the stream threads to fill.
class IndexArrayPool {
public:
  // Arrays kept at most, and the largest kept (a buffer of the usual size holds far fewer).
  static constexpr std::size_t kKept = 32;
  // Counted in elements of 8 bytes, so one kept array takes at most 8 MiB and a full pool of 32 at
  // most 256 MiB.
  static constexpr std::size_t kLargest = std::size_t{1} << 20;

  static IndexArrayPool& instance() {
    // Built on first use, and the language guarantees that threads arriving together construct it
    // once.
    static IndexArrayPool pool;
    return pool;
  }
  // Returns an array of size zero that may already have room. An empty pool gives a fresh vector,
  // so callers size the result themselves and work the same either way.
  std::vector<std::uint64_t> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    auto v = std::move(kept_.back());
    kept_.pop_back();
    return v;
  }
  void give(std::vector<std::uint64_t> v) {
    // Capacity is what counts, as that is the memory the pool would hold on to: an array of few
    // elements may still own a large block. One without capacity would save no allocation.
    if (v.capacity() == 0 || v.capacity() > kLargest) return;
    // Clearing drops the elements but keeps the room, which is the point of pooling, and it is
    // done before the lock is taken to keep the locked part short.
    v.clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(v));
  }

  void drain() {
    // Declared before the lock so that it is destroyed after it: the arrays are freed once the
    // mutex is released, and other threads do not wait for that.
    std::vector<std::vector<std::uint64_t>> freed;
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
  }

private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint64_t>> kept_;
};
} // namespace

// Giving arrays back is optional, since the pool falls back to new vectors when it has none. The
// array is moved in and may be handed to another thread's buffer straight away.
void recycle_indices(std::vector<std::uint64_t> indices) { IndexArrayPool::instance().give(std::move(indices)); }

// Frees the arrays held at this moment. The pool stays usable and fills again with the next arrays
// given back.
void release_index_arrays() { IndexArrayPool::instance().drain(); }

// Flattens a parsed buffer into one index array. When the primitives all have the same number of
// indices, `counts` stays empty and the number is indices.size() / count: triangles (0, 1, 2) and
// (2, 1, 3) give count 2, six indices and no counts. Primitives of 3 and 4 indices give counts {3,
// 4}. decode_primitive_message produces the same form, so a change to it must be made in both.
ReceivedPrimitives received_primitives(const ::PrimitiveBuffer& buffer) {
  ReceivedPrimitives out;
  const auto& primitives = buffer.primitives();
  out.count = static_cast<std::size_t>(primitives.size());
  if (out.count == 0) return out;
  const int first = primitives[0].indices_size();
  bool uniform = true;
  std::size_t total = 0;
  // A first pass finds the total, so the array is sized once and the copying pass can write
  // through a plain pointer.
  for (const auto& p : primitives) {
    uniform = uniform && p.indices_size() == first;
    total += static_cast<std::size_t>(p.indices_size());
  }
  out.indices = IndexArrayPool::instance().take();
  out.indices.resize(total);
  std::uint64_t* at = out.indices.data();
  for (const auto& p : primitives) {
    const auto n = static_cast<std::size_t>(p.indices_size());
    // An empty primitive may have no data pointer, and memcpy must not be given a null one even
    // for zero bytes.
    if (n != 0) std::memcpy(at, p.indices().data(), n * sizeof(std::uint64_t));
    at += n;
  }
  if (!uniform) {
    out.counts.reserve(out.count);
    for (const auto& p : primitives) out.counts.push_back(static_cast<std::uint32_t>(p.indices_size()));
  }
  return out;
}

namespace {
// A varint of at most 9 bytes (below 2^63) at p < end: the byte after it, or nullptr when it is
// longer or runs past `end` (such bytes are left to the generated parser).
[[gnu::always_inline]] inline const unsigned char* read_varint(const unsigned char* p, const unsigned char* end,
                                                               std::uint64_t& value) {
  // The first byte is read without a check, which is why callers must make sure that p < end.
  std::uint64_t b = *p;
  if (b < 0x80) {
    value = b;
    return p + 1;
  }
  // Each byte carries seven bits, lowest group first, and its high bit says that another follows.
  // The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
  std::uint64_t v = b & 0x7f;
  const auto room = static_cast<std::size_t>(end - p);
  // Nine bytes hold 63 bits, so the largest shift below is 56 and no bit is lost. With less room
  // than that, the loop stops at `end`.
  const std::size_t most = room < 9 ? room : 9;
  for (std::size_t i = 1; i < most; ++i) {
    b = p[i];
    v |= (b & 0x7f) << (7 * i);
    if (b < 0x80) {
      value = v;
      return p + i + 1;
    }
  }
  return nullptr;
}

// A length-delimited field's length at p < end: the start of the field, its end in `field_end`;
// nullptr when the length does not read or the field runs past `end`.
[[gnu::always_inline]] inline const unsigned char* read_length(const unsigned char* p, const unsigned char* end,
                                                               const unsigned char*& field_end) {
  std::uint64_t n = 0;
  p = read_varint(p, end, n);
  // The length is compared with the bytes left before it is added to p, so a huge length cannot
  // form a pointer outside the buffer. A length of zero is valid and gives field_end == p.
  if (p == nullptr || n > static_cast<std::uint64_t>(end - p)) return nullptr;
  field_end = p + n;
  return p;
}

// Wire tags (field number << 3 | wire type) of the fields decoded here.
constexpr unsigned kBufferPrimitive = (::PrimitiveBuffer::kPrimitivesFieldNumber << 3) | 2;
constexpr unsigned kBufferId = (::PrimitiveBuffer::kIdFieldNumber << 3) | 2;
// Wire type 2 is a length-delimited run and 0 a single varint. A repeated number may arrive in
// either form, so the indices field has two tags.
constexpr unsigned kIndicesPacked = (::Primitive::kIndicesFieldNumber << 3) | 2;
constexpr unsigned kIndicesSingle = (::Primitive::kIndicesFieldNumber << 3) | 0;

// The indices of one primitive's bytes [p, end) appended to `out`; false when they are not all
// packed or single indices.
[[gnu::always_inline]] inline bool read_primitive(const unsigned char* p, const unsigned char* end,
                                                  std::vector<std::uint64_t>& out) {
  // Packed runs and single indices may be mixed, and they are appended in the order of the bytes.
  // An empty primitive is valid and adds nothing. After a failure `out` still holds the indices
  // read so far, which the caller has to discard.
  while (p < end) {
    std::uint64_t tag = 0;
    p = read_varint(p, end, tag);
    // A tag at the very end has no value after it, and both readers below need at least one byte
    // to look at.
    if (p == nullptr || p == end) return false;
    std::uint64_t v = 0;
    if (tag == kIndicesSingle) {
      p = read_varint(p, end, v);
      if (p == nullptr) return false;
      out.push_back(v);
      continue;
    }
    const unsigned char* packed_end = nullptr;
    if (tag != kIndicesPacked || (p = read_length(p, end, packed_end)) == nullptr) return false;
    // Reading is limited by the run's own end, so an index cut off there fails and does not borrow
    // bytes from the next field.
    while (p < packed_end) {
      p = read_varint(p, packed_end, v);
      if (p == nullptr) return false;
      out.push_back(v);
    }
  }
  return true;
}
} // namespace

// Decodes the common layout of a primitive message directly from its bytes. An empty optional
// means that the bytes have some other shape, an unknown field for instance, and says nothing
// about whether the message is valid.
std::optional<CompactPrimitiveBuffer> decode_primitive_message(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  std::uint64_t tag = 0;
  const unsigned char* body_end = nullptr;
  // The tests run in this order because each reader needs a byte to read. The last one demands
  // that the body ends with the message, so a message with a further field after it is not decoded
  // here.
  if (p == end || (p = read_varint(p, end, tag)) == nullptr || tag != kPrimitiveMessageTag || p == end ||
      (p = read_length(p, end, body_end)) == nullptr || body_end != end) {
    return std::nullopt;
  }
  CompactPrimitiveBuffer out;
  auto& r = out.primitives;
  // The indices are decoded into this thread's own array, which keeps its room from buffer to
  // buffer, and then copied into an array of exactly their size: what a queued buffer weighs
  // against the download's budget is then what it takes.
  thread_local std::vector<std::uint64_t> decoded;
  auto& indices = decoded;
  // The array still holds the indices of the thread's previous buffer, including those of a decode
  // that broke off.
  indices.clear();
  std::size_t first_count = 0;
  bool uniform = true;
  while (p < end) {
    const unsigned char* field_end = nullptr;
    const unsigned char* q = read_varint(p, end, tag);
    if (q == nullptr || q == end || (q = read_length(q, end, field_end)) == nullptr) {
      // A null p marks the failure: the loop is left by break, and the comparison with `end` after
      // it then turns out false. This way the clean-up of the thread's array runs on both paths.
      p = nullptr;
      break;
    }
    p = q;
    if (tag == kBufferId) {
      // The id may stand before, between or after the primitives. If it is repeated the last one
      // wins, as protobuf parsers do for a single field.
      out.buffer_id.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(field_end - p));
      p = field_end;
      continue;
    }
    // read_primitive appends to the shared array, so the growth since this point is the
    // primitive's own number of indices.
    const std::size_t before = indices.size();
    if (tag != kBufferPrimitive || !read_primitive(p, field_end, indices)) {
      p = nullptr;
      break;
    }
    p = field_end;
    const std::size_t n = indices.size() - before;
    if (r.count == 0) {
      first_count = n;
    } else if (uniform && n != first_count) {
      uniform = false;
      // The first differing size makes per-primitive counts necessary, and the earlier primitives
      // get theirs filled in now. With sizes 3, 3, 4 the third one finds r.count == 2, writes {3,
      // 3} and then appends 4.
      r.counts.assign(r.count, static_cast<std::uint32_t>(first_count));
    }
    if (!uniform) r.counts.push_back(static_cast<std::uint32_t>(n));
    // Raised last, because the code above uses it as the number of primitives before this one.
    ++r.count;
  }
  const bool decoded_whole = p == end;
  // An array is taken from the pool only when there is something to hand over, so failed or empty
  // buffers do not use up pooled arrays.
  if (decoded_whole && r.count != 0) {
    r.indices = IndexArrayPool::instance().take();
    r.indices.assign(indices.begin(), indices.end());
  }
  // A buffer far larger than the usual ones gives its room back.
  if (indices.capacity() > IndexArrayPool::kLargest) std::vector<std::uint64_t>().swap(indices);
  if (!decoded_whole) return std::nullopt;
  return out;
}

const ReceiverCommon& GeometryReceiver::common() const {
  // The lambda spells out its reference return type, as a deduced one would return a copy of the
  // common part. Each receiver type held here must have a member named `common`.
  return visit([](const auto& r) -> const ReceiverCommon& { return r.common; });
}
ReceiverCommon& GeometryReceiver::common() {
  return visit([](auto& r) -> ReceiverCommon& { return r.common; });
}

// The key is drawn once per process, so hashes agree within a run but differ between runs. They
// must not be stored, sent or used to fix an order.
std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  static const std::uint64_t key = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  std::uint64_t lo = 0, hi = 0;
  // The uuid is read as two 8-byte halves through memcpy, because a byte array need not be aligned
  // for 64-bit access.
  std::memcpy(&lo, id.data(), 8);
  std::memcpy(&hi, id.data() + 8, 8);
  return static_cast<std::size_t>(kyr_helper::mix64(kyr_helper::mix64(lo ^ key) ^ hi));
}

kyr_helper::Result<Uuid> uuid_from_bytes(const std::string& bytes) {
  // The length must be checked first, since the loop below reads exactly 16 bytes whatever the
  // string holds.
  if (bytes.size() != 16) {
    return kyr_helper::fail_message(
        fmt::format("invalid length: expected 16 bytes, found {}", bytes.size()));
  }
  Uuid out;
  for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

// An empty result covers two cases that single_from_header treats differently: a profile, which it
// builds as lines, and a subdivided geometry, which it rejects. Types not listed are taken for
// point sets.
std::optional<GeometryTag> single_kind_of(int feature_type) {
  switch (feature_type) {
  case ::FeatureClassType_Tin: return GeometryTag::Tin;
  case ::FeatureClassType_MultiLine: return GeometryTag::MultiLine;
  case ::FeatureClassType_Tetrahedral: return GeometryTag::Tetrahedral;
  case ::FeatureClassType_Voxet: return GeometryTag::Voxet;
  case ::FeatureClassType_SGrid: return GeometryTag::SGrid;
  case ::FeatureClassType_ElevationGrid: return GeometryTag::ElevationGrid;
  case ::FeatureClassType_Segy2d: return GeometryTag::Segy2D;
  case ::FeatureClassType_Segy3d: return GeometryTag::Segy3D;
  case ::FeatureClassType_SubdividedGeometry:
  case ::FeatureClassType_Profile: return std::nullopt;
  default: return GeometryTag::PointSet;
  }
}

kyr_helper::Result<ReceiverAndSenders> start_part_channel(const Header& header,
                                                          const std::shared_ptr<PartBudget>& given, HeaderCopy copy) {
  // One budget serves the point and property channels, so what waits in them is weighed together.
  const auto budget = budget_or_new(given);
  auto [tx, slot] = part_channel<::PointBuffer>(budget);
  auto props = property_parts(header, budget);
  KYR_TRY(auto common, common_of(header, std::move(props.slots), copy));
  PointSetReceiver receiver{std::move(common), std::move(slot)};
  // Copied before the receiver is moved from below, so that the receiver and the senders both hold
  // it.
  auto routed = receiver.routed;
  return ReceiverAndSenders{GeometryReceiver(GeometryTag::PointSet, std::move(receiver)),
                            PartSenders{PointSetSenders{std::move(props.senders), std::move(tx), std::move(routed)}}};
}

// Builds the kinds made of points and primitives. `kind` is the tag the receiver carries and
// `shape` tells the senders how to treat the primitives: a Segy2D keeps its own tag but shares the
// Lines shape with MultiLine, and a profile becomes a MultiLine altogether.
kyr_helper::Result<ReceiverAndSenders> start_geometry_channels(const Header& header,
                                                               const std::shared_ptr<PartBudget>& given,
                                                               HeaderCopy copy) {
  GeometryTag kind;
  MeshSenders::Shape shape;
  switch (header.feature_type()) {
  case ::FeatureClassType_Tin: kind = GeometryTag::Tin; shape = MeshSenders::Shape::Tin; break;
  case ::FeatureClassType_MultiLine:
  case ::FeatureClassType_Profile: kind = GeometryTag::MultiLine; shape = MeshSenders::Shape::Lines; break;
  case ::FeatureClassType_Segy2d: kind = GeometryTag::Segy2D; shape = MeshSenders::Shape::Lines; break;
  case ::FeatureClassType_Tetrahedral:
    kind = GeometryTag::Tetrahedral;
    shape = MeshSenders::Shape::Tetrahedral;
    break;
  default:
    // A wrong feature type is a mistake of the caller and not of the data, so it throws instead of
    // returning an error in the Result.
    throw kyr_helper::Panic(fmt::format("start_geometry_channels called for feature type {}",
                                        static_cast<int>(header.feature_type())));
  }
  const auto budget = budget_or_new(given);
  auto [ptx, pslot] = part_channel<::PointBuffer>(budget);
  // This channel carries the flattened form and not the wire message, so primitives are converted
  // before they are sent.
  auto [qtx, qslot] = part_channel<ReceivedPrimitives>(budget);
  auto props = property_parts(header, budget);
  KYR_TRY(auto common, common_of(header, std::move(props.slots), copy));
  MeshReceiver receiver{std::move(common), std::move(pslot), std::move(qslot)};
  auto routed = receiver.routed;
  return ReceiverAndSenders{
      GeometryReceiver(kind, std::move(receiver)),
      PartSenders{MeshSenders{shape, std::move(props.senders), std::move(ptx), std::move(qtx), std::move(routed)}}};
}

// Serves voxets, elevation grids and Segy3D alike. They differ here by the tag passed in `kind`,
// and the elevation channel depends on the header's extras and not on that tag.
kyr_helper::Result<ReceiverAndSenders> voxet_from_header(const Header& header, GeometryTag kind,
                                                         const std::shared_ptr<PartBudget>& given, HeaderCopy copy) {
  const auto budget = budget_or_new(given);
  auto props = property_parts(header, budget);
  if (!header.has_grid_extras()) {
    return fail_invalid_state("Tried to create a voxet without grid extras");
  }
  const auto& extras = header.grid_extras();
  auto [ftx, fslot] = part_channel<::FlagsBuffer>(budget);
  std::optional<PartSender<::ElevationBuffer>> etx;
  // The receiver gets a slot in any case. Without elevation in the header this one has no sender,
  // and the flag passed to GridReceiver tells the consumer not to expect data in it.
  auto eslot = std::make_shared<PartSlot<::ElevationBuffer>>();
  if (extras.has_elevation()) {
    auto [tx, slot] = part_channel<::ElevationBuffer>(budget);
    etx = std::move(tx);
    eslot = std::move(slot);
  }
  kyr_geometry::GridOrientation orientation;
  if (extras.has_orientation()) {
    const auto& o = extras.orientation();
    // Each axis is optional by itself, and one that is missing keeps the direction of a default
    // GridOrientation.
    if (o.has_du()) orientation.u_direction = vec_of(o.du());
    if (o.has_dv()) orientation.v_direction = vec_of(o.dv());
    if (o.has_dw()) orientation.w_direction = vec_of(o.dw());
  }
  KYR_TRY(auto common, common_of(header, std::move(props.slots), copy));
  GridReceiver r{std::move(common), region_flags_from_proto(extras), std::move(eslot),
                 extras.has_elevation(), std::move(fslot), orientation, bound_of(extras)};
  return ReceiverAndSenders{GeometryReceiver(kind, std::move(r)),
                            PartSenders{GridSenders{std::move(props.senders), std::move(ftx),
                                                    std::move(etx)}}};
}

kyr_helper::Result<ReceiverAndSenders> sgrid_from_header(const Header& header,
                                                         const std::shared_ptr<PartBudget>& given, HeaderCopy copy) {
  if (!header.has_grid_extras()) {
    return fail_invalid_state("Tried to create an SGrid without grid extras");
  }
  const auto& extras = header.grid_extras();
  const auto budget = budget_or_new(given);
  auto props = property_parts(header, budget);
  const bool cell_aligned = extras.sgrid_prop_alignment() == 1;
  // The alignment stated for the whole grid must match that of each property, or the header is
  // refused before the remaining channels are made. A grid without properties passes.
  for (const auto& p : props.slots) {
    if (p.cell_aligned != cell_aligned) {
      return kyr_helper::fail_message(
          "Expected SGrid property alignment does not match property alignments.");
    }
  }
  auto [ptx, pslot] = part_channel<::PointBuffer>(budget);
  auto [rtx, rslot] = part_channel<::FlagsBuffer>(budget);
  auto [ntx, nslot] = part_channel<::FlagsBuffer>(budget);
  auto [stx, sslot] = part_channel<::SplitNodeBuffer>(budget);
  // Slots and senders of the split faces match by position, in the order of the header's metadata.
  std::vector<SplitFaceSlot> faces;
  std::vector<PartSender<::CellFaceBuffer>> face_senders;
  for (const auto& f : extras.split_faces_metadata()) {
    auto [tx, slot] = part_channel<::CellFaceBuffer>(budget);
    face_senders.push_back(std::move(tx));
    faces.push_back(SplitFaceSlot{f.face_name(), std::move(slot), f.len(), f.sided()});
  }
  KYR_TRY(auto common, common_of(header, std::move(props.slots), copy));
  SGridReceiver r{std::move(common),   std::move(faces),         region_flags_from_proto(extras),
                  std::move(pslot),    std::move(rslot),         std::move(nslot),
                  extras.node_flags_esize(), std::move(sslot),   bound_of(extras),
                  !cell_aligned};
  return ReceiverAndSenders{
      GeometryReceiver(GeometryTag::SGrid, std::move(r)),
      PartSenders{SGridSenders{std::move(props.senders), std::move(face_senders), std::move(ptx),
                               std::move(rtx), std::move(ntx), std::move(stx)}}};
}

// Entry point for a geometry that is not a collection: it chooses the builder by feature type.
kyr_helper::Result<ReceiverAndSenders> single_from_header(const Header& header,
                                                          const std::shared_ptr<PartBudget>& budget, HeaderCopy copy) {
  const auto kind = single_kind_of(header.feature_type());
  if (!kind) {
    if (header.feature_type() == ::FeatureClassType_Profile) return start_geometry_channels(header, budget, copy);
    return fail_invalid_state("nested collections not supported");
  }
  switch (*kind) {
  case GeometryTag::PointSet: return start_part_channel(header, budget, copy);
  case GeometryTag::Voxet:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D: return voxet_from_header(header, *kind, budget, copy);
  case GeometryTag::SGrid: return sgrid_from_header(header, budget, copy);
  // What is left is Tin, MultiLine, Tetrahedral and Segy2D, which start_geometry_channels accepts.
  // A new GeometryTag returned by single_kind_of would also land here and throw there, unless it
  // gets a case.
  default: return start_geometry_channels(header, budget, copy);
  }
}

namespace {
kyr_helper::Result<CollectionReceiver> collection_receiver_from_header(
    Header header, SharedSlot<GeometryReceiver> slot) {
  KYR_TRY(auto summary, header_summary(header));
  // The collection's common data is made from the summary first, because the summary is moved into
  // the result afterwards.
  kyr_geometry::GeometryCommon collection = kyr_geometry::geometry_common_new(
      summary.name, summary.origin, {}, summary.attributes, summary.temporal_z_axis);
  return CollectionReceiver{std::move(header), std::move(summary), std::move(collection),
                            std::move(slot)};
}
} // namespace

// Looks up the senders of a part, trying the likely answers before hashing: the part found last,
// then the one added after it. For parts A and B with buffers A, A, B, B, the third lookup follows
// the link from A to B. The links are mere hints, as the uuid is compared before one is used. An
// unknown uuid returns null and leaves `last` as it was.
PartSenders* CollectionSenders::find(const Uuid& uuid) {
  if (last != nullptr) {
    if (last->first == uuid) return last->second.get();
    if (Entry* next = last->second->next_part; next != nullptr && next->first == uuid) {
      last = next;
      return next->second.get();
    }
  }
  const auto it = parts.find(uuid);
  if (it == parts.end()) return nullptr;
  last = &*it;
  return it->second.get();
}

// Registers a part and links it behind the newest one for find. A uuid already present has its
// senders replaced, which destroys the old ones, so pointers obtained from find for that part no
// longer hold.
void CollectionSenders::add(const Uuid& uuid, PartSenders senders) {
  const auto it = parts.try_emplace(uuid).first;
  it->second = std::make_unique<PartSenders>(std::move(senders));
  Entry* entry = &*it; // elements keep their place as the map grows
  // The second test keeps an entry from being linked to itself when the newest part is added
  // again.
  if (newest != nullptr && newest != entry) newest->second->next_part = entry;
  newest = last = entry;
}

// Opens a collection: its channel carries whole receivers, one for each part. The map of parts
// starts empty, and the senders keep the budget so that parts added later can draw on the same
// one. A header id that is not 16 bytes long fails the call.
kyr_helper::Result<CollectionAndSenders> start_geometry_receiver(const Header& header,
                                                                 const std::shared_ptr<PartBudget>& given) {
  const auto budget = budget_or_new(given);
  auto [tx, slot] = part_channel<GeometryReceiver>(budget);
  KYR_TRY(auto receiver, collection_receiver_from_header(header, std::move(slot)));
  KYR_TRY(auto id, uuid_from_bytes(header.id()));
  CollectionSenders senders{{}, std::move(tx), id, budget};
  // Room in the map for the parts the header announces (within reason: the count is the
  // server's word), so that it does not grow step by step through a stream of many parts.
  constexpr std::uint64_t kReservedParts = std::uint64_t{1} << 20;
  if (header.has_subgeometry_count()) {
    // An announced count of 5,000,000 reserves room for 1,048,576 parts. This is no limit, and the
    // map grows as usual beyond it.
    senders.parts.reserve(static_cast<std::size_t>(std::min(header.subgeometry_count(), kReservedParts)));
  }
  return CollectionAndSenders{std::move(receiver), PartSenders{std::move(senders)}};
}

// Lets a consumer of collections read a single geometry in the same way, by placing the finished
// receiver in a channel of its own.
kyr_helper::Result<CollectionReceiver> wrap_single_as_collection(GeometryReceiver receiver,
                                                                 const std::shared_ptr<PartBudget>& budget) {
  auto [tx, slot] = part_channel<GeometryReceiver>(budget);
  // A collection of exactly one part: a single geometry's header usually carries no count.
  Header header = receiver.common().header ? *receiver.common().header : Header{};
  if (!header.has_subgeometry_count()) header.set_subgeometry_count(1);
  KYR_TRY(auto collection, collection_receiver_from_header(std::move(header), std::move(slot)));
  KYR_TRY_VOID(send_part(tx, std::move(receiver)));
  return collection; // the sending end goes here: the channel holds one receiver, then ends
}

} // namespace kyr_network::receiving_geometry
