#pragma once
// Property values of a download: decoding one property buffer (or one elevation buffer) into a
// sequence of value items, the property stream that runs through the buffers of one property's
// channel, and the collectors that gather whole properties into the geometry model's containers.
//
// A value item is a present value, a missing value (nullopt) or a failure. A buffer carries a
// missing-value bit per position (least significant bit first; a set bit means missing) and one
// value per clear bit, in order. Failures are items like the others: a sequence never aborts,
// and the collector stops at the first one.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_geometry_stream.pb.h"

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/channel.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/side_by_side.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network::receiving_geometry {

using kyr_geometry::PropertyValueType;

/// One position: a value, nullopt for a missing value, or a failure.
template <typename T>
using ValueItem = kyr_helper::Result<std::optional<T>>;

/// The decoded missing-value vector of one buffer: `size()` positions.
class MissingBits {
public:
  MissingBits() = default;
  MissingBits(std::string bytes, std::uint64_t bits) : bytes_(std::move(bytes)), bits_(bits) {}
  std::uint64_t size() const { return bits_; }
  bool missing(std::uint64_t i) const {
    return (static_cast<std::uint8_t>(bytes_[i / 8]) >> (i % 8)) & 1u;
  }
  /// The bits of positions [from, from + 64) as one word (position `from` in bit 0); positions
  /// at or past `size()` read as clear.
  std::uint64_t word(std::uint64_t from) const {
    if (from >= bits_) return 0;
    const std::size_t at = static_cast<std::size_t>(from / 8);
    const unsigned shift = static_cast<unsigned>(from % 8);
    std::uint64_t lo = 0;
    std::memcpy(&lo, bytes_.data() + at, std::min<std::size_t>(8, bytes_.size() - at));
    std::uint64_t w = lo >> shift;
    if (shift != 0 && at + 8 < bytes_.size()) {
      w |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes_[at + 8])) << (64 - shift);
    }
    const std::uint64_t left = bits_ - from;
    return left >= 64 ? w : w & ((std::uint64_t{1} << left) - 1);
  }

private:
  std::string bytes_;
  std::uint64_t bits_ = 0;
};

/// The vector of `missing_length` positions. Fails when the bytes hold fewer than
/// `missing_length` bits: the positions of such a buffer cannot be told apart.
kyr_helper::Result<MissingBits> decode_missing_bits(std::string bytes, std::uint64_t missing_length);

namespace detail {
// How values of a type travel in a buffer before they become items.
template <PropertyValueType V>
struct RawOf {
  using type = kyr_geometry::element_t<V>;
};
template <>
struct RawOf<PropertyValueType::Timestamp> {
  using type = std::int64_t; // milliseconds since 1970-01-01T00:00:00
};
} // namespace detail

/// The decoded form of one buffer for value type V.
template <PropertyValueType V>
class ValueSequence {
public:
  using Element = kyr_geometry::element_t<V>;
  using Raw = typename detail::RawOf<V>::type;

  /// A sequence of exactly one failure item.
  static ValueSequence failure(kyr_helper::ErrorReport error) {
    ValueSequence s;
    s.failure_ = std::move(error);
    return s;
  }
  ValueSequence(MissingBits bits, std::vector<Raw> values, const char* message, bool binary)
      : bits_(std::move(bits)), values_(std::move(values)), message_(message), binary_(binary) {}
  /// Fixed-width little-endian values read in place from the bytes of a binary buffer (a whole
  /// number of values).
  ValueSequence(MissingBits bits, std::string packed, const char* message)
    requires std::is_arithmetic_v<Raw>
      : bits_(std::move(bits)), packed_(std::move(packed)), packed_count_(packed_.size() / sizeof(Raw)),
        message_(message), binary_(true) {}

private:
  /// Gives `put` each of the `n` slots whose missing bit in `null_words` is clear, in order: the
  /// present values go there one after another, the other slots stay 0.
  template <typename Slot, typename Put>
  static void fill_present(const std::vector<std::uint64_t>& null_words, std::uint64_t n, Slot* slots, Put put) {
    for (std::size_t w = 0; w < null_words.size(); ++w) {
      const std::uint64_t left = n - 64 * static_cast<std::uint64_t>(w);
      std::uint64_t here = ~null_words[w];
      if (left < 64) here &= (std::uint64_t{1} << left) - 1;
      Slot* base = slots + 64 * w;
      while (here != 0) {
        put(base + std::countr_zero(here));
        here &= here - 1;
      }
    }
  }

public:
  /// The next item; nullopt at the end.
  std::optional<ValueItem<Element>> next();
  /// Appends every position still to come to `out` (plain number storage with `push_block`) at
  /// once and gives true, when a present value is at hand for each of them; otherwise appends
  /// nothing and gives false (the items then give the failure where it is).
  template <typename Block>
  bool push_remaining(Block& out) {
    static_assert(std::is_same_v<Element, Raw>);
    if (failure_) return false;
    const std::uint64_t first = pos_;
    const std::uint64_t n = bits_.size() - first;
    // The missing bits of the remaining positions, a word at a time.
    std::vector<std::uint64_t> null_words(static_cast<std::size_t>((n + 63) / 64));
    std::uint64_t missing = 0;
    for (std::size_t w = 0; w < null_words.size(); ++w) {
      null_words[w] = bits_.word(first + 64 * static_cast<std::uint64_t>(w));
      missing += static_cast<std::uint64_t>(std::popcount(null_words[w]));
    }
    const std::uint64_t present = n - missing;
    if (value_count() - next_value_ < present) return false;
    if (n == 0) return true;
    if (missing == 0) null_words.clear();
    auto slots = out.push_block(static_cast<std::size_t>(n), null_words);
    if (!packed_.empty()) {
      const char* from = packed_.data() + next_value_ * sizeof(Raw);
      if (missing == 0) {
        std::memcpy(static_cast<void*>(slots.data()), from, static_cast<std::size_t>(n) * sizeof(Raw));
      } else {
        fill_present(null_words, n, slots.data(), [&](auto* slot) {
          std::memcpy(static_cast<void*>(slot), from, sizeof(Raw));
          from += sizeof(Raw);
        });
      }
      next_value_ += static_cast<std::size_t>(present);
      pos_ = bits_.size();
      return true;
    }
    const Raw* from = values_.data() + next_value_;
    if (missing == 0) {
      std::copy(from, from + n, slots.begin());
    } else {
      fill_present(null_words, n, slots.data(), [&](auto* slot) { *slot = *from++; });
    }
    next_value_ += static_cast<std::size_t>(present);
    pos_ = bits_.size();
    return true;
  }
  /// The positions still to come.
  std::uint64_t remaining() const {
    if (failure_) return 1;
    return bits_.size() - pos_;
  }

private:
  ValueSequence() = default;
  std::size_t value_count() const { return packed_.empty() ? values_.size() : packed_count_; }
  MissingBits bits_;
  std::vector<Raw> values_;
  std::string packed_; // the values of a binary buffer, when they are read in place
  std::size_t packed_count_ = 0;
  std::uint64_t pos_ = 0;
  std::size_t next_value_ = 0;
  const char* message_ = "";
  bool binary_ = false;
  std::optional<kyr_helper::ErrorReport> failure_;
};

/// The message used for a buffer of the wrong kind and for a position without its value.
const char* type_message(PropertyValueType type);
inline constexpr const char* kElevationMessage = "Expected an elevation buffer but got something other";

/// Decodes one property buffer for value type V. Never fails itself; problems become failure
/// items.
template <PropertyValueType V>
ValueSequence<V> decode_property_buffer(::PropertyBuffer buffer);
/// Decodes one elevation buffer into 64-bit floats.
ValueSequence<PropertyValueType::Float64> decode_elevation_buffer(::ElevationBuffer buffer);

/// The value items of one property, buffer after buffer, in arrival order. Owns the receiving
/// end of the property's channel; dropping the stream closes it.
template <PropertyValueType V>
class PropertyStream {
public:
  using Element = kyr_geometry::element_t<V>;
  explicit PropertyStream(PartReceiver<::PropertyBuffer> receiver)
      : receiver_(std::move(receiver)) {}
  /// The next item, waiting for the next buffer when needed; nullopt when the channel has ended
  /// (or `stop` was requested).
  std::optional<ValueItem<Element>> next(const std::stop_token& stop = {});
  /// The next item of the buffer at hand, never waiting: nullopt when that buffer is used up.
  std::optional<ValueItem<Element>> next_buffered();
  /// The rest of the buffer at hand appended to `out` at once (see ValueSequence::push_remaining).
  template <typename Block>
  bool push_buffered(Block& out) {
    return current_ && current_->push_remaining(out);
  }

private:
  PartReceiver<::PropertyBuffer> receiver_;
  std::optional<ValueSequence<V>> current_;
};

/// Takes the property's channel out of its slot as a stream of type V; nullopt when it was taken
/// before. V must be the slot's value type (anything else is a contract violation).
template <PropertyValueType V>
std::optional<PropertyStream<V>> take_property_stream(const PropertySlot& slot);

/// Gathers all values of one property into a container of its value type. Fails with
/// StreamExhausted when the property was taken before, and with the first failure item.
kyr_helper::Result<kyr_geometry::PropertyValues> collect_property(const PropertySlot& slot,
                                                                 const std::stop_token& stop = {});

/// Collects every property of a receiver side by side (on at most `max_threads` threads, see
/// kyr_helper/side_by_side.hpp) and gives them in slot order as properties (name, alignment,
/// values); the first failure in slot order fails it. `counts`, when given, sizes the value
/// arrays (see ReceivedCounts).
kyr_helper::Result<kyr_geometry::PropertyList> collect_property_futures(
    std::vector<PropertySlot> slots, std::stop_token stop = {}, const ReceivedCounts* counts = nullptr,
    std::size_t max_threads = kyr_helper::kSideBySideThreads);

/// Whether the channels of every property have ended (see PartSlot::ended_by).
bool properties_ended_by(const std::vector<PropertySlot>& slots, std::chrono::steady_clock::time_point deadline);

/// The values reserved ahead for a property of `expected` values: the count comes from the
/// server's header (grid bounds), so it only sizes the first allocation, up to a bound.
inline constexpr std::uint64_t kMaxReservedValues = std::uint64_t{1} << 20;
std::size_t bounded_reservation(std::optional<std::uint64_t> expected);

/// Placeholder properties (empty, of each slot's type, name and alignment), in slot order.
kyr_geometry::PropertyList placeholder_properties(const std::vector<PropertySlot>& slots);

} // namespace kyr_network::receiving_geometry
