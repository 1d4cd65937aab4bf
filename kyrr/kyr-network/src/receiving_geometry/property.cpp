/*
 * Decodes property and elevation messages into sequences with one item per position, and gathers
 * the items into property containers. A PropertyStream receives buffers from a slot's channel,
 * decodes each into a ValueSequence and walks through it. collect_property drains one slot this
 * way, while collect_property_futures wraps all slots in a SlotSource and leaves the draining to
 * receive_properties. Decoding errors are not thrown: they travel inside the sequence and come out
 * as its first item. A slot whose channel can no longer be taken is reported as an exhausted
 * stream.
 */
#include "kyr_network/receiving_geometry/property.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/property_streaming.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_network::receiving_geometry {

namespace {
constexpr const char* kTarget = "kyr_network::receiving_geometry::property";
using PVT = PropertyValueType;

static_assert(std::endian::native == std::endian::little,
              "binary property data is little-endian and copied as it is");

constexpr const char* kWrongSize =
    "Failed to convert property data to bytes: The conversion failed because the source was "
    "incorrectly sized to complete the conversion into the destination type.";
constexpr const char* kEmptyData =
    "Failed to convert property data to bytes: The conversion failed because the address of the "
    "source is not a multiple of the alignment of the destination type.";

// The bytes of a binary buffer's fixed-width little-endian values, taken out of the buffer (read
// in place later); no values when data_length is 0.
template <typename Raw>
kyr_helper::Result<std::string> binary_values(::BinaryEncodedPropertyBuffer& b) {
  // A length of 2^63 or more counts as 0 and so gives no values instead of an error. Beyond that,
  // only zero or not zero matters here: the size check below uses the bytes themselves.
  const std::uint64_t declared = b.data_length() >= (std::uint64_t{1} << 63) ? 0 : b.data_length();
  if (declared == 0) return std::string{};
  std::string& data = *b.mutable_data();
  if (data.empty()) return kyr_helper::fail_message(kEmptyData);
  // The bytes must be whole values: for an 8-byte Raw, 24 bytes pass and 20 fail.
  if (data.size() % sizeof(Raw) != 0) return kyr_helper::fail_message(kWrongSize);
  // data is a reference, so without the move the bytes would be copied.
  return std::move(data);
}

template <PVT V, typename Raw = typename detail::RawOf<V>::type>
ValueSequence<V> binary_sequence(::BinaryEncodedPropertyBuffer& b, const char* message) {
  // The missing bits are decoded first, so when both they and the values are malformed, the error
  // about the bits is the one reported. message is kept for a later shortage of values.
  auto bits = decode_missing_bits(std::move(*b.mutable_missing()), b.missing_length());
  if (!bits) return ValueSequence<V>::failure(std::move(bits).error());
  auto values = binary_values<Raw>(b);
  if (!values) return ValueSequence<V>::failure(std::move(values).error());
  return ValueSequence<V>(std::move(*bits), std::move(*values), message);
}

template <PVT V, typename Buf, typename Values>
ValueSequence<V> list_sequence(Buf& b, Values values, const char* message) {
  auto bits = decode_missing_bits(std::move(*b.mutable_missing()), b.missing_length());
  if (!bits) return ValueSequence<V>::failure(std::move(bits).error());
  return ValueSequence<V>(std::move(*bits), std::move(values), message, false);
}

} // namespace

// Turns a count claimed by a header into an amount to reserve: no count gives 0, and a larger
// claim is cut to kMaxReservedValues. It is a hint only; containers still grow past it when more
// values arrive.
std::size_t bounded_reservation(std::optional<std::uint64_t> expected) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(expected.value_or(0), kMaxReservedValues));
}

namespace {
template <typename E, typename Repeated>
std::vector<std::vector<E>> vec_values(Repeated& values) {
  std::vector<std::vector<E>> out;
  out.reserve(static_cast<std::size_t>(values.size()));
  // An empty inner list still adds an empty vector, so the lists keep their positions.
  for (auto& v : values) out.emplace_back(v.vec().begin(), v.vec().end());
  return out;
}
} // namespace

// Checks that there is one bit for each position and drops the surplus bytes. Ten positions need
// 10 / 8 + 1 = 2 bytes: one byte is an error, and five are cut to two. A length of 0 needs no
// bytes and succeeds.
kyr_helper::Result<MissingBits> decode_missing_bits(std::string bytes, std::uint64_t missing_length) {
  const std::uint64_t available = static_cast<std::uint64_t>(bytes.size());
  // Rounded up without the sum that wraps for lengths near 2^64.
  const std::uint64_t needed = missing_length / 8 + (missing_length % 8 != 0 ? 1 : 0);
  if (available < needed) {
    return kyr_helper::fail_message(
        fmt::format("Missing-value vector of {} bytes is too short for {} positions", available,
                    missing_length));
  }
  // Cannot grow the string, as needed is at most its size after the check above.
  bytes.resize(static_cast<std::size_t>(needed));
  bytes.shrink_to_fit();
  return MissingBits(std::move(bytes), missing_length);
}

// The texts are literals, so a sequence may keep the pointer for as long as it lives.
const char* type_message(PropertyValueType type) {
  switch (type) {
  case PVT::Int64: return "Expected int property but got something other";
  case PVT::Float64: return "Expected float (64-bit) property but got something other";
  case PVT::Float32: return "Expected float (32-bit) property but got something other";
  case PVT::Bool: return "Expected bool property but got something other";
  case PVT::String: return "Expected string property but got something other";
  case PVT::VecInt64: return "Expected integer list property but got something other";
  case PVT::VecFloat64: return "Expected float (64-bit) list property but got something other";
  case PVT::VecFloat32: return "Expected float (32-bit) list property but got something other";
  case PVT::VecBool: return "Expected boolean list property but got something other";
  case PVT::Timestamp: return "Expected int property (for timestamps) but got something other";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

// An empty result is the end, an item holding an error is a failure, and an item holding an empty
// optional is a missing value. pos_ counts positions and next_value_ counts stored values, and a
// missing position advances pos_ alone. Three positions with the middle one missing and the values
// 5 and 7 give 5, missing, 7, and leave pos_ at 3 and next_value_ at 2.
template <PropertyValueType V>
std::optional<ValueItem<typename ValueSequence<V>::Element>> ValueSequence<V>::next() {
  if (failure_) {
    auto f = std::move(*failure_);
    failure_.reset();
    // Puts the position at the end, so the failure is handed out once and the next call reports
    // the end.
    pos_ = bits_.size();
    return ValueItem<Element>(std::unexpected(std::move(f)));
  }
  if (pos_ >= bits_.size()) return std::nullopt;
  const std::uint64_t p = pos_++;
  if (bits_.missing(p)) return ValueItem<Element>(std::optional<Element>());
  // There are fewer stored values than positions not marked missing. pos_ has already moved on, so
  // a caller that keeps asking gets this error for each remaining position that is not missing,
  // and then the end.
  if (next_value_ >= value_count()) {
    if (binary_) KYR_WARN(kTarget, "Got not enough data entries");
    return ValueItem<Element>(kyr_helper::fail_message(message_));
  }
  Raw in_place{};
  if constexpr (std::is_arithmetic_v<Raw>) {
    // Copied out byte by byte because a string's storage need not be aligned for Raw.
    if (!packed_.empty()) std::memcpy(&in_place, packed_.data() + next_value_ * sizeof(Raw), sizeof(Raw));
  }
  // For strings and lists this refers to the stored element, so the move below takes its contents
  // without copying. That is sound because next_value_ never goes back.
  auto&& raw = packed_.empty() ? values_[next_value_] : in_place;
  // Advanced before the conversion, so a timestamp out of bounds uses up its value and the ones
  // after it stay in step.
  ++next_value_;
  if constexpr (V == PVT::Timestamp) {
    auto t = kyr_helper::DateTime::from_millis(raw);
    if (!t) return ValueItem<Element>(kyr_helper::fail_message("Out of bounds timestamp"));
    return ValueItem<Element>(std::optional<Element>(*t));
  } else if constexpr (std::is_same_v<Raw, bool>) {
    // An element of a bool vector is a proxy or a plain bool, depending on the expression; the
    // cast makes it a bool either way.
    return ValueItem<Element>(std::optional<Element>(static_cast<bool>(raw)));
  } else {
    return ValueItem<Element>(std::optional<Element>(std::move(raw)));
  }
}

// Picks the one buffer kind that V may arrive in. Another kind gives a sequence that fails with
// the message for V, so the caller meets the mismatch as an ordinary item error.
template <PropertyValueType V>
ValueSequence<V> decode_property_buffer(::PropertyBuffer buffer) {
  const char* message = type_message(V);
  auto wrong = [&] { return ValueSequence<V>::failure(kyr_helper::ErrorReport::message(message)); };
  if constexpr (V == PVT::Int64 || V == PVT::Timestamp || V == PVT::Float64 || V == PVT::Float32) {
    if (!buffer.has_binary_encoded_buffer()) return wrong();
    auto& b = *buffer.mutable_binary_encoded_buffer();
    const int tpe = b.tpe();
    if constexpr (V == PVT::Float32) {
      if (tpe != 1) return wrong();
    } else if constexpr (V == PVT::Float64) {
      if (tpe != 2) return wrong();
    } else {
      // Integers and timestamps share this branch and accept every tpe that the two float types do
      // not claim, so 0 and 5 both pass.
      if (tpe == 1 || tpe == 2) return wrong();
    }
    return binary_sequence<V>(b, message);
  } else if constexpr (V == PVT::Bool) {
    if (!buffer.has_bool_buffer()) return wrong();
    auto& b = *buffer.mutable_bool_buffer();
    return list_sequence<V>(b, std::vector<bool>(b.bools().begin(), b.bools().end()), message);
  } else if constexpr (V == PVT::String) {
    if (!buffer.has_string_buffer()) return wrong();
    auto& b = *buffer.mutable_string_buffer();
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(b.strings_size()));
    // The buffer was passed by value, so its strings can be moved out instead of copied.
    for (auto& s : *b.mutable_strings()) values.push_back(std::move(s));
    return list_sequence<V>(b, std::move(values), message);
  } else if constexpr (V == PVT::VecInt64) {
    if (!buffer.has_vec_int_buffer()) return wrong();
    auto& b = *buffer.mutable_vec_int_buffer();
    return list_sequence<V>(b, vec_values<std::int64_t>(*b.mutable_ints()), message);
  } else if constexpr (V == PVT::VecFloat64) {
    if (!buffer.has_vec_float64_buffer()) return wrong();
    auto& b = *buffer.mutable_vec_float64_buffer();
    return list_sequence<V>(b, vec_values<double>(*b.mutable_floats()), message);
  } else if constexpr (V == PVT::VecFloat32) {
    if (!buffer.has_vec_float32_buffer()) return wrong();
    auto& b = *buffer.mutable_vec_float32_buffer();
    return list_sequence<V>(b, vec_values<float>(*b.mutable_floats()), message);
  } else {
    static_assert(V == PVT::VecBool);
    if (!buffer.has_vec_bool_buffer()) return wrong();
    auto& b = *buffer.mutable_vec_bool_buffer();
    return list_sequence<V>(b, vec_values<bool>(*b.mutable_bools()), message);
  }
}

// A message without data becomes a sequence whose first item is the exhausted-stream error.
// Otherwise it is read like the binary values of a Float64 property, with kElevationMessage as the
// text when values run short.
ValueSequence<PVT::Float64> decode_elevation_buffer(::ElevationBuffer buffer) {
  if (!buffer.has_data()) {
    return ValueSequence<PVT::Float64>::failure(
        kyr_helper::ErrorReport::from(kyr_geometry::GeometryError{kyr_geometry::geometry_error::StreamExhausted{}}));
  }
  return binary_sequence<PVT::Float64>(*buffer.mutable_data(), kElevationMessage);
}

// Walks through the buffer at hand and receives another when it is used up. A buffer without
// positions is skipped by the loop, so it does not look like the end. The stream ends only when a
// receive yields no message.
template <PropertyValueType V>
std::optional<ValueItem<typename PropertyStream<V>::Element>> PropertyStream<V>::next(
    const std::stop_token& stop) {
  for (;;) {
    if (current_) {
      if (auto item = current_->next()) return item;
      current_.reset();
    }
    auto message = receiver_.receive(stop);
    if (!message) return std::nullopt;
    current_.emplace(decode_property_buffer<V>(std::move(*message)));
  }
}

// Never receives, so it does not wait for the channel. An empty result means that the buffer at
// hand is used up, not that the stream has ended.
template <PropertyValueType V>
std::optional<ValueItem<typename PropertyStream<V>::Element>> PropertyStream<V>::next_buffered() {
  if (!current_) return std::nullopt;
  auto item = current_->next();
  if (!item) current_.reset();
  return item;
}

template <PropertyValueType V>
std::optional<PropertyStream<V>> take_property_stream(const PropertySlot& slot) {
  // Asking for the wrong type is an error in the calling code, not in the data, so it throws
  // instead of returning a failed item.
  if (slot.value_type != V) {
    throw kyr_helper::Panic("take_property_stream of another value type than the property's");
  }
  auto rx = slot.slot->take();
  if (!rx) return std::nullopt;
  return PropertyStream<V>(std::move(*rx));
}

namespace {
template <PVT V>
kyr_helper::Result<kyr_geometry::PropertyValues> collect_typed(const PropertySlot& slot,
                                                               const std::stop_token& stop) {
  auto stream = take_property_stream<V>(slot);
  if (!stream) return fail_stream_exhausted();
  auto values = kyr_geometry::PropertyValues::empty(V);
  auto& container = values.template as<V>();
  container.reserve(bounded_reservation(slot.expected_count));
  while (auto item = stream->next(stop)) {
    // The first error ends the collection, and the values gathered so far are dropped with it.
    if (!*item) return std::unexpected(std::move(*item).error());
    container.push(std::move(**item));
  }
  return values;
}

// Turns the run-time value type into a template argument by comparing it with each index. A type
// whose number is 2 runs only the instance for 2, and the other indices do nothing. When no index
// matches, the initial exhausted-stream error is returned.
template <std::size_t... I>
kyr_helper::Result<kyr_geometry::PropertyValues> collect_dispatch(const PropertySlot& slot,
                                                                  const std::stop_token& stop,
                                                                  std::index_sequence<I...>) {
  kyr_helper::Result<kyr_geometry::PropertyValues> out = fail_stream_exhausted();
  ((static_cast<std::size_t>(slot.value_type) == I
        ? (void)(out = collect_typed<static_cast<PVT>(I)>(slot, stop))
        : (void)0),
   ...);
  return out;
}
} // namespace

kyr_helper::Result<kyr_geometry::PropertyValues> collect_property(const PropertySlot& slot,
                                                                 const std::stop_token& stop) {
  // The enumerators must be numbered from 0 without reaching kPropertyValueTypeCount, or a type
  // would find no instance.
  return collect_dispatch(slot, stop, std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>{});
}

// Keeps names, alignments and types in slot order, with no values and without touching the
// channels.
kyr_geometry::PropertyList placeholder_properties(const std::vector<PropertySlot>& slots) {
  kyr_geometry::PropertyList out;
  out.reserve(slots.size());
  for (const auto& s : slots) {
    out.emplace_back(s.name,
                     s.cell_aligned ? kyr_geometry::PropertyAlignment::CellAligned
                                    : kyr_geometry::PropertyAlignment::PointAligned,
                     kyr_geometry::PropertyValues::empty(s.value_type));
  }
  return out;
}

namespace {
// One property channel as a value stream of the geometry model.
template <PVT V>
class SlotValueStream final : public kyr_geometry::PropertyValueStream {
public:
  SlotValueStream(PropertyStream<V> stream, const std::atomic<std::size_t>* elements,
                  std::optional<std::uint64_t> expected)
      : stream_(std::move(stream)), elements_(elements), expected_(expected) {}
  // Waits for the first value only, then takes what else the same buffer holds. False means the
  // end of the stream, and true means at least one value was added. On an error, values already
  // pushed stay in target.
  kyr_helper::Result<bool> receive_into(kyr_geometry::PropertyValues& target, std::stop_token stop) override {
    auto item = stream_.next(stop);
    if (!item) return false;
    if (!*item) return std::unexpected(std::move(*item).error());
    auto& values = target.template as<V>();
    values.push(std::move(**item));
    // The rest of the buffer at hand in the same call: one call per buffer, not per value, and
    // as one block into plain number storage.
    if constexpr (V == PVT::Int64 || V == PVT::Float64 || V == PVT::Float32) {
      using Block = kyr_geometry::NullableValues<typename PropertyStream<V>::Element>;
      // Only this storage can take a block; any other container falls through to the loop below
      // and gets its values one at a time.
      if (auto* block = dynamic_cast<Block*>(&values)) {
        reserve_for_elements(*block);
        if (stream_.push_buffered(*block)) return true;
      }
    }
    while (auto more = stream_.next_buffered()) {
      if (!*more) return std::unexpected(std::move(*more).error());
      values.push(std::move(**more));
    }
    return true;
  }

private:
  // Room for a value per element received so far, whenever that has at least doubled since the
  // last reservation (so an element count that grows with the property costs no more than
  // growing step by step).
  template <typename Block>
  void reserve_for_elements(Block& block) {
    if (elements_ == nullptr) {
      reserve_expected(block);
      return;
    }
    // Relaxed is enough, as the count only sizes a reservation and no other data is read on the
    // strength of it.
    const std::size_t elements = elements_->load(std::memory_order_relaxed);
    // With 1000 reserved, a count of 1500 does nothing. A count of 2000 with 600 values held
    // reserves room for 1400 more. At first reserved_ is 0, so any count above the current length
    // reserves.
    if (elements <= block.len() || elements < 2 * reserved_) return;
    block.reserve_exact(elements - block.len());
    reserved_ = elements;
  }

  // Without counts to follow (a grid's values), room for the values the header expects once the
  // first buffer has come, so that the values are not copied again and again as the container
  // grows; up to kMostExpectedValues, so that a header that claims more than is sent reserves
  // address space only (the room is not touched before values arrive).
  template <typename Block>
  void reserve_expected(Block& block) {
    static constexpr std::uint64_t kMostExpectedValues = std::uint64_t{1} << 28;
    if (expected_reserved_ || !expected_) return;
    // Set before the size check, so the header's count is considered once, whatever comes of it.
    expected_reserved_ = true;
    const auto want = static_cast<std::size_t>(std::min(*expected_, kMostExpectedValues));
    if (want <= block.len()) return;
    // The first value is already in the block: for 1000 expected values, room for 999 more is
    // requested.
    block.reserve_exact(want - block.len());
    // The room fills with a fraction of the page faults on huge pages.
    kyr_helper::prefer_huge_pages(block.values().data(), want * sizeof(block.values()[0]));
  }

  PropertyStream<V> stream_;
  // Not owned: the counter must outlive this stream.
  const std::atomic<std::size_t>* elements_; // the count of the property's alignment, or null
  std::size_t reserved_ = 0;
  std::optional<std::uint64_t> expected_; // the values the header expects
  bool expected_reserved_ = false;
};

// Makes the stream for the slot's run-time type, choosing the instance as collect_dispatch does.
// The result is null when the slot's channel could not be taken.
template <std::size_t... I>
std::unique_ptr<kyr_geometry::PropertyValueStream> slot_value_stream(const PropertySlot& slot,
                                                                     const std::atomic<std::size_t>* elements,
                                                                     std::index_sequence<I...>) {
  std::unique_ptr<kyr_geometry::PropertyValueStream> out;
  const auto make = [&]<std::size_t J>() {
    constexpr auto V = static_cast<PVT>(J);
    if (auto stream = take_property_stream<V>(slot)) {
      out = std::make_unique<SlotValueStream<V>>(std::move(*stream), elements, slot.expected_count);
    }
  };
  ((static_cast<std::size_t>(slot.value_type) == I ? (make.template operator()<I>(), 0) : 0), ...);
  return out;
}

// The property slots of a receiver as the geometry model's source of value streams; the
// definitions are the slots' own, in slot order.
class SlotSource final : public kyr_geometry::PropertyValueSource {
public:
  // Holds the slots by reference and the counts by pointer, so both must outlive the source.
  // definitions_ is filled here and never changed afterwards, which keeps the addresses that
  // index_of relies on.
  SlotSource(const std::vector<PropertySlot>& slots, const ReceivedCounts* counts)
      : slots_(slots), counts_(counts) {
    definitions_.reserve(slots.size());
    for (const auto& s : slots) {
      definitions_.push_back({s.name,
                              s.cell_aligned ? kyr_geometry::PropertyAlignment::CellAligned
                                             : kyr_geometry::PropertyAlignment::PointAligned,
                              s.value_type});
    }
  }
  const std::vector<kyr_geometry::PropertyDefinition>& definitions() const { return definitions_; }

  std::optional<std::size_t> expected_value_count(const kyr_geometry::PropertyDefinition& d) const override {
    // Without an expected count this returns 0, not an empty optional.
    return bounded_reservation(slots_[index_of(d)].expected_count);
  }
  kyr_helper::Result<std::unique_ptr<kyr_geometry::PropertyValueStream>> take_property_stream(
      const kyr_geometry::PropertyDefinition& d) override {
    const auto& slot = slots_[index_of(d)];
    const std::atomic<std::size_t>* elements = nullptr;
    // Cell values follow the cell count and point values the point count. Without counts the
    // pointer stays null, and the stream reserves by the header's expectation instead.
    if (counts_ != nullptr) elements = slot.cell_aligned ? &counts_->cells : &counts_->points;
    auto stream = slot_value_stream(slot, elements,
                                    std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>{});
    if (!stream) return fail_stream_exhausted();
    return stream;
  }

private:
  // The definitions handed out are this source's own: their position is the slot's.
  std::size_t index_of(const kyr_geometry::PropertyDefinition& d) const {
    const auto* first = definitions_.data();
    // A copy of a definition has another address and panics here, so callers must pass on the very
    // objects that definitions() returned. The third one lies at first + 2 and gives slot 2.
    if (&d < first || &d >= first + definitions_.size()) kyr_helper::panic("a property definition of another source");
    return static_cast<std::size_t>(&d - first);
  }

  const std::vector<PropertySlot>& slots_;
  const ReceivedCounts* counts_;
  std::vector<kyr_geometry::PropertyDefinition> definitions_;
};
} // namespace

kyr_helper::Result<kyr_geometry::PropertyList> collect_property_futures(
    std::vector<PropertySlot> slots, std::stop_token stop, const ReceivedCounts* counts, std::size_t max_threads) {
  // source refers to the slots parameter, which lives until this function returns.
  SlotSource source(slots, counts);
  return kyr_geometry::receive_properties(source.definitions(), source, std::move(stop), max_threads);
}

// One fixed point in time applies to all slots, so it does not move on from slot to slot. The
// first slot that has not ended decides the answer, and an empty list counts as ended.
bool properties_ended_by(const std::vector<PropertySlot>& slots, std::chrono::steady_clock::time_point deadline) {
  for (const auto& p : slots)
    if (!p.slot->ended_by(deadline)) return false;
  return true;
}

// The template bodies are in this source file, so other files can link only against the types
// listed below. A new value type needs its own line here.
#define KYR_PROPERTY_INSTANCES(V)                                                                  \
  template class ValueSequence<V>;                                                                 \
  template ValueSequence<V> decode_property_buffer<V>(::PropertyBuffer);                          \
  template class PropertyStream<V>;                                                                \
  template std::optional<PropertyStream<V>> take_property_stream<V>(const PropertySlot&);
KYR_PROPERTY_INSTANCES(PVT::Int64)
KYR_PROPERTY_INSTANCES(PVT::Float64)
KYR_PROPERTY_INSTANCES(PVT::Float32)
KYR_PROPERTY_INSTANCES(PVT::Bool)
KYR_PROPERTY_INSTANCES(PVT::String)
KYR_PROPERTY_INSTANCES(PVT::VecInt64)
KYR_PROPERTY_INSTANCES(PVT::VecFloat64)
KYR_PROPERTY_INSTANCES(PVT::VecFloat32)
KYR_PROPERTY_INSTANCES(PVT::VecBool)
KYR_PROPERTY_INSTANCES(PVT::Timestamp)
#undef KYR_PROPERTY_INSTANCES

} // namespace kyr_network::receiving_geometry
