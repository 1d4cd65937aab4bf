#pragma once
// The send buffer of one property: values with one validity bit each, sent as a PropertyBuffer
// message as soon as the batch reaches 4096 units (one unit per validity bit plus the bytes of
// the stored values: 8 per 64-bit value or date-time, 4 per 32-bit float, 1 per bool, the byte
// length of a text, the element bytes of a list).
//
// A closed buffer (not opened for this upload) accepts pushes, keeps nothing and yields 0.
// A text or list is never split: it goes out with the values buffered before it, unless the
// message would then exceed the server's message limit, in which case the values before it go
// out first. One text or list that cannot fit into a message on its own is refused.
// The hull stream carries no property values: a push into an open hull-stream buffer fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/errors.hpp"
#include "kyr_network/sending_geometry/messages.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

inline constexpr std::string_view kPropertyBufferTarget =
    "kyr_network::sending_geometry::buffer::property_buffer";

/// A batch is sent once its units exceed this.
inline constexpr std::size_t kPropertyBatchUnits = 4095;

namespace detail {
using kyr_geometry::PropertyValueType;

// What a value type keeps per present value.
template <PropertyValueType V>
struct StoredOf {
  using type = kyr_geometry::element_t<V>;
};
template <>
struct StoredOf<PropertyValueType::Bool> {
  using type = std::uint8_t;
};
template <>
struct StoredOf<PropertyValueType::Timestamp> {
  using type = std::int64_t; // milliseconds since 1970-01-01T00:00:00 UTC
};

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;

template <typename T>
inline constexpr bool kIsVariable = std::is_same_v<T, std::string> || kIsList<T>;

template <typename T>
constexpr std::size_t element_units() {
  if constexpr (std::is_same_v<T, bool>) return 1;
  else return sizeof(T);
}

// Units of one present value toward the batch budget.
template <typename T>
std::size_t value_units(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.size();
  else if constexpr (kIsList<T>) return v.size() * element_units<typename T::value_type>();
  else return sizeof(T);
}

constexpr std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// An upper bound of the encoded size of one text or list inside its typed buffer.
template <typename T>
std::size_t value_wire_bound(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return 1 + varint_size(v.size()) + v.size();
  } else {
    using E = typename T::value_type;
    constexpr std::size_t per = std::is_same_v<E, std::int64_t> ? 10 : element_units<E>();
    return v.size() * per + 22; // the list message and its packed field: tags and lengths
  }
}

// An upper bound of everything of a message besides the texts or lists.
constexpr std::size_t fixed_wire_bound(std::size_t bits) { return 128 + (bits + 7) / 8; }
} // namespace detail

template <UploadStreamKind S, kyr_geometry::PropertyValueType V>
class PropertySendBuffer {
public:
  /// What a push takes (a three-state bool for bools, a date-time for date-times).
  using Value = kyr_geometry::element_t<V>;
  using Stored = typename detail::StoredOf<V>::type;
  static constexpr kyr_geometry::PropertyValueType kValueType = V;

  /// A closed buffer.
  PropertySendBuffer() = default;

  bool is_open() const noexcept { return storage_.has_value(); }
  std::uint32_t property_number() const noexcept { return property_number_; }
  /// Values pushed since the buffer was opened (0 while closed).
  std::uint64_t next_index() const noexcept { return storage_ ? storage_->next_index : 0; }
  /// Values pushed since the last message.
  std::size_t pending() const noexcept { return storage_ ? storage_->validity.size() : 0; }
  /// Units of the current batch.
  std::size_t units() const noexcept {
    return storage_ ? storage_->validity.size() + storage_->value_units + scalar_units(*storage_)
                    : 0;
  }

  /// Opens the buffer with new, empty storage bound to a sending handle and the geometry; any
  /// storage held before is released unsent (callers refuse to reopen a buffer that still holds
  /// values). The storage takes room as values come, not a batch's worth at once: the parts of
  /// a collection keep their buffers until the collection ends.
  void open(StreamSender<S> sender, const GeometryId& geometry_id, std::uint32_t property_number) {
    kyr_helper::tracing::Span span(kPropertyBufferTarget, "new");
    Storage st;
    st.sender = std::move(sender);
    st.geometry_id = geometry_id;
    storage_ = std::move(st);
    property_number_ = property_number;
  }

  /// Pushes one optional value (absent: missing) and returns its index; the push that brings the
  /// batch past 4095 units sends it before returning.
  kyr_helper::Result<std::uint64_t> push(std::optional<Value> value) {
    if (!storage_) return 0;
    if constexpr (S::kIsHull) {
      return fail_upload(
          UploadBufferError{upload_buffer_error::NotOnHullStream{HullRefusal::PropertyValues}});
    } else {
      Storage& st = *storage_;
      if constexpr (detail::kIsVariable<Stored>) {
        if (value) {
          const std::size_t wire = detail::value_wire_bound(*value);
          if (wire + detail::fixed_wire_bound(1) > kMaxUploadMessageBytes) {
            return fail_upload(UploadBufferError{
                upload_buffer_error::ValueTooLarge{wire, kMaxUploadMessageBytes}});
          }
          if (!st.validity.empty() &&
              st.value_wire + wire + detail::fixed_wire_bound(st.validity.size() + 1) >
                  kMaxUploadMessageBytes) {
            KYR_TRY_VOID(send_batch(st, kReceiverGone));
          }
          st.value_wire += wire;
        }
      }
      std::int64_t millis = 0;
      if constexpr (V == kyr_geometry::PropertyValueType::Timestamp) {
        if (value) {
          // Whole seconds within the 64-bit millisecond range, then the milliseconds of the
          // fraction (rounded down, as DateTime::millis does).
          if (__builtin_mul_overflow(value->seconds, std::int64_t{1000}, &millis) ||
              __builtin_add_overflow(millis, std::int64_t{value->nanos / 1'000'000}, &millis)) {
            return fail_upload(
                UploadBufferError{upload_buffer_error::DateTimeOutOfRange{value->seconds}});
          }
        }
      }
      const std::uint64_t index = st.next_index++;
      st.validity.push(!value.has_value());
      if (value) {
        if constexpr (V == kyr_geometry::PropertyValueType::Timestamp) {
          st.values.push_back(millis);
        } else if constexpr (V == kyr_geometry::PropertyValueType::Bool) {
          st.values.push_back(*value ? 1 : 0);
        } else {
          if constexpr (detail::kIsVariable<Stored>) st.value_units += detail::value_units(*value);
          st.values.push_back(std::move(*value));
        }
      }
      if (st.validity.size() + st.value_units + scalar_units(st) <= kPropertyBatchUnits) [[likely]]
        return index;
      KYR_TRY_VOID(send_batch(st, kReceiverGone));
      return index;
    }
  }

  /// Pushes the slots of a block of numbers as `push` takes them one by one: slot i has the value
  /// `values[i]` unless bit i of `nulls` is set (bits past its end are clear). The first failure
  /// ends the block, as it ends pushes one by one.
  kyr_helper::Status push_block(std::span<const Stored> values, const kyr_geometry::BitVec& nulls)
    requires(V == kyr_geometry::PropertyValueType::Int64 || V == kyr_geometry::PropertyValueType::Float64 ||
             V == kyr_geometry::PropertyValueType::Float32)
  {
    if (!storage_ || values.empty()) return {};
    if constexpr (S::kIsHull) {
      return fail_upload(
          UploadBufferError{upload_buffer_error::NotOnHullStream{HullRefusal::PropertyValues}});
    } else {
      Storage& st = *storage_;
      const std::size_t flagged = std::min(nulls.size(), values.size());
      // A present value adds a unit for its bit and its bytes, a missing one its bit alone; the
      // batch goes out with the slot that takes it past the limit. Present values up to that slot
      // or the next missing one are appended as one run.
      constexpr std::size_t kPresentUnits = 1 + sizeof(Stored);
      std::size_t i = 0;
      while (i < values.size()) {
        const std::size_t units = st.validity.size() + st.values.size() * sizeof(Stored);
        const std::size_t until_sent = (kPropertyBatchUnits - units) / kPresentUnits + 1;
        const std::size_t end = std::min(values.size(), i + until_sent);
        std::size_t present_end = end;
        if (i < flagged)
          nulls.each_set(i, std::min(end, flagged), [&](std::size_t j) { present_end = std::min(present_end, j); });
        if (present_end == i) {
          ++st.next_index;
          st.validity.push(true);
          ++i;
          if (units + 1 > kPropertyBatchUnits) KYR_TRY_VOID(send_batch(st, kReceiverGone));
          continue;
        }
        st.values.insert(st.values.end(), values.begin() + static_cast<std::ptrdiff_t>(i),
                         values.begin() + static_cast<std::ptrdiff_t>(present_end));
        st.validity.push_present(present_end - i);
        st.next_index += present_end - i;
        const bool full = present_end - i == until_sent;
        i = present_end;
        if (full) KYR_TRY_VOID(send_batch(st, kReceiverGone));
      }
      return {};
    }
  }

  /// The final flush: sends the values pushed since the last message (nothing when there are
  /// none) and closes the buffer, releasing its sending handle.
  kyr_helper::Status flush_prop() {
    kyr_helper::tracing::Span span(kPropertyBufferTarget, "flush_prop");
    if (!storage_) return {};
    Storage st = std::move(*storage_);
    storage_.reset();
    if (st.validity.empty()) return {};
    return send_batch(st, kFailedToSendToChannel);
  }

private:
  struct Storage {
    std::vector<Stored> values;
    ValidityBits validity;
    StreamSender<S> sender;
    GeometryId geometry_id{};
    std::uint64_t next_index = 0;
    std::size_t value_units = 0; // texts and lists only; fixed-size values are counted below
    std::size_t value_wire = 0;  // texts and lists only: encoded size bound of the batch
  };

  static std::size_t scalar_units(const Storage& st) {
    if constexpr (detail::kIsVariable<Stored>) return 0;
    else if constexpr (V == kyr_geometry::PropertyValueType::Timestamp) return st.values.size() * 8;
    else return st.values.size() * sizeof(Stored);
  }

  ::PropertyBuffer build(Storage& st) const {
    using kyr_geometry::PropertyValueType;
    if constexpr (V == PropertyValueType::Int64 || V == PropertyValueType::Timestamp) {
      return property_buffer_message(st.validity, std::span<const std::int64_t>(st.values),
                                     st.geometry_id, kBinaryInt64);
    } else if constexpr (detail::kIsVariable<Stored>) {
      return property_buffer_message(st.validity, std::move(st.values), st.geometry_id);
    } else {
      return property_buffer_message(st.validity, std::span<const Stored>(st.values),
                                     st.geometry_id);
    }
  }

  kyr_helper::Status send_batch(Storage& st, std::string_view step) {
    if constexpr (S::kIsHull) {
      return {}; // never reached: pushes into hull-stream buffers store nothing
    } else {
      KYR_TRACE(kPropertyBufferTarget, "Send buffer");
      ::PropertyBuffer message = build(st);
      message.set_property_number(property_number_);
      st.values.clear();
      st.validity.clear();
      st.value_units = 0;
      st.value_wire = 0;
      return send_message<S>(st.sender, std::move(message), step);
    }
  }

  std::optional<Storage> storage_;
  std::uint32_t property_number_ = 0;
};

} // namespace kyr_network::sending_geometry
