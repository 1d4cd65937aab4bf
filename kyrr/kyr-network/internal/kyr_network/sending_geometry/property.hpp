#pragma once
// The properties of a geometry being uploaded: one `SendingProperty` per property (its value
// type, its send buffer and its name), kept by the geometry's sender as `PropertyEntry` records
// in property order; opening (`initialize_buffer`) and closing (`flush_property_entry`).
//
// A property is created closed. The sender opens the properties it uploads, numbering the opened
// ones from 0 in list order; the others stay closed and send nothing. Copying a property copies
// its values and gives the copy a sending handle of its own: the two are independent afterwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/buffer/property_buffer.hpp"
#include "kyr_network/sending_geometry/errors.hpp"
#include "kyr_network/sending_geometry/property_push.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

inline constexpr std::string_view kPropertyTarget = "kyr_network::sending_geometry::property";

namespace detail {
template <UploadStreamKind S, typename Seq>
struct PropertyBuffersOf;
template <UploadStreamKind S, std::size_t... I>
struct PropertyBuffersOf<S, std::index_sequence<I...>> {
  using type =
      std::variant<PropertySendBuffer<S, static_cast<kyr_geometry::PropertyValueType>(I)>...>;
};
} // namespace detail

/// The number of vertices and of cells a geometry's properties must have; an absent count is not
/// checked.
struct ElementCounts {
  std::optional<std::uint64_t> vertices;
  std::optional<std::uint64_t> cells;
};

template <UploadStreamKind S>
class SendingProperty final : public PropertyPushTarget {
public:
  /// One send buffer per value type; the variant index is the value-type tag.
  using Buffers = typename detail::PropertyBuffersOf<
      S, std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>>::type;

  /// A closed property of the given type.
  SendingProperty(kyr_geometry::PropertyValueType type, std::string name)
      : buffers_(make_closed(type)), name_(std::move(name)) {}

  SendingProperty(const SendingProperty&) = default;
  SendingProperty& operator=(const SendingProperty&) = default;
  SendingProperty(SendingProperty&&) noexcept = default;
  SendingProperty& operator=(SendingProperty&&) noexcept = default;

  const std::string& name() const noexcept { return name_; }

  kyr_geometry::PropertyValueType value_type() const override {
    return static_cast<kyr_geometry::PropertyValueType>(buffers_.index());
  }
  bool has_buffer() const override {
    return std::visit([](const auto& b) { return b.is_open(); }, buffers_);
  }
  std::uint64_t next_index() const {
    return std::visit([](const auto& b) { return b.next_index(); }, buffers_);
  }
  /// Values pushed since the last message.
  std::size_t pending() const {
    return std::visit([](const auto& b) { return b.pending(); }, buffers_);
  }
  std::uint32_t property_number() const {
    return std::visit([](const auto& b) { return b.property_number(); }, buffers_);
  }

  /// The send buffer of value type V; panics when the property has another type.
  template <kyr_geometry::PropertyValueType V>
  PropertySendBuffer<S, V>& buffer() {
    auto* b = std::get_if<static_cast<std::size_t>(V)>(&buffers_);
    if (b == nullptr) kyr_helper::panic(kPropertyTypeMismatch);
    return *b;
  }

  /// Opens the buffer with new storage (see `initialize_buffer`).
  void open(StreamSender<S> sender, const GeometryId& geometry_id, std::uint32_t number) {
    std::visit([&](auto& b) { b.open(std::move(sender), geometry_id, number); }, buffers_);
  }

  /// Sends the values pushed since the last message and closes the buffer; a closed buffer
  /// sends nothing.
  kyr_helper::Status flush() {
    kyr_helper::tracing::Span span(kPropertyTarget, "flush");
    return std::visit([](auto& b) { return b.flush_prop(); }, buffers_);
  }

  kyr_helper::Result<std::uint64_t> push_i64_value(std::optional<std::int64_t> v) override {
    return push<kyr_geometry::PropertyValueType::Int64>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_f64_value(std::optional<double> v) override {
    return push<kyr_geometry::PropertyValueType::Float64>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_f32_value(std::optional<float> v) override {
    return push<kyr_geometry::PropertyValueType::Float32>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_bool_value(std::optional<bool> v) override {
    return push<kyr_geometry::PropertyValueType::Bool>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_string_value(std::optional<std::string> v) override {
    return push<kyr_geometry::PropertyValueType::String>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_vec_i64_value(
      std::optional<std::vector<std::int64_t>> v) override {
    return push<kyr_geometry::PropertyValueType::VecInt64>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_vec_f64_value(
      std::optional<std::vector<double>> v) override {
    return push<kyr_geometry::PropertyValueType::VecFloat64>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_vec_f32_value(
      std::optional<std::vector<float>> v) override {
    return push<kyr_geometry::PropertyValueType::VecFloat32>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_vec_bool_value(
      std::optional<std::vector<bool>> v) override {
    return push<kyr_geometry::PropertyValueType::VecBool>(std::move(v));
  }
  kyr_helper::Result<std::uint64_t> push_timestamp_value(
      std::optional<kyr_helper::DateTime> v) override {
    return push<kyr_geometry::PropertyValueType::Timestamp>(std::move(v));
  }

  /// The slots of a block of numbers of value type V (Int64, Float64 or Float32), as pushes one
  /// by one (see PropertySendBuffer::push_block).
  template <kyr_geometry::PropertyValueType V>
  kyr_helper::Status push_block(std::span<const kyr_geometry::element_t<V>> values,
                                const kyr_geometry::BitVec& nulls) {
    auto* b = std::get_if<static_cast<std::size_t>(V)>(&buffers_);
    if (b == nullptr) return kyr_helper::fail_message(kPropertyTypeMismatch);
    return b->push_block(values, nulls);
  }

private:
  template <kyr_geometry::PropertyValueType V>
  kyr_helper::Result<std::uint64_t> push(std::optional<kyr_geometry::element_t<V>> v) {
    auto* b = std::get_if<static_cast<std::size_t>(V)>(&buffers_);
    if (b == nullptr) return kyr_helper::fail_message(kPropertyTypeMismatch);
    return b->push(std::move(v));
  }

  static Buffers make_closed(kyr_geometry::PropertyValueType type) {
    kyr_helper::tracing::Span span(kPropertyTarget, "new");
    return make_closed_at(static_cast<std::size_t>(type),
                          std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>{});
  }
  template <std::size_t... I>
  static Buffers make_closed_at(std::size_t tag, std::index_sequence<I...>) {
    Buffers out;
    ((tag == I ? (out.template emplace<I>(), 0) : 0), ...);
    return out;
  }

  Buffers buffers_;
  std::string name_;
};

/// One property of a geometry's sender.
template <UploadStreamKind S>
struct PropertyEntry {
  kyr_geometry::PropertyAlignment alignment = kyr_geometry::PropertyAlignment::PointAligned;
  SendingProperty<S> property;
};

/// Opens an entry's buffer with a new sending handle, the property's number in the geometry and
/// the geometry id. A buffer that still holds values that were never sent is not reopened: that
/// fails with BufferHoldsValues and leaves the buffer as it was.
template <UploadStreamKind S>
kyr_helper::Status initialize_buffer(PropertyEntry<S>& entry, StreamSender<S> sender,
                                     std::uint32_t property_number, const GeometryId& geometry_id) {
  kyr_helper::tracing::Span span(kPropertyTarget, "initialize_buffer");
  const std::size_t unsent = entry.property.pending();
  if (unsent != 0) {
    return fail_upload(UploadBufferError{
        upload_buffer_error::BufferHoldsValues{entry.property.property_number(), unsent}});
  }
  entry.property.open(std::move(sender), geometry_id, property_number);
  return {};
}

/// Closes one property: checks that an open property holds one value per vertex or cell (as its
/// alignment says; absent counts and the hull stream, which carries no values, are not checked),
/// then sends the values pushed since its last message. A count mismatch fails with
/// ValueCountMismatch and sends nothing more for the property.
template <UploadStreamKind S>
kyr_helper::Status flush_property_entry(PropertyEntry<S> entry, const ElementCounts& counts) {
  if constexpr (!S::kIsHull) {
    if (entry.property.has_buffer()) {
      const auto& expected = entry.alignment == kyr_geometry::PropertyAlignment::PointAligned
                                 ? counts.vertices
                                 : counts.cells;
      const std::uint64_t values = entry.property.next_index();
      // A part that received no value at all for a property carries none (a reader's earlier
      // parts whose values all belong to the last part); any other count must be complete.
      if (expected && values != 0 && *expected != values) {
        return fail_upload(UploadBufferError{upload_buffer_error::ValueCountMismatch{
            entry.property.name(), values, *expected, entry.alignment}});
      }
    }
  }
  return entry.property.flush();
}

/// Closes the properties in list order; the first failure ends the run and is returned (the
/// entries after it are released unsent).
template <UploadStreamKind S>
kyr_helper::Status flush_property_entries(std::vector<PropertyEntry<S>>&& entries,
                                          const ElementCounts& counts) {
  std::vector<PropertyEntry<S>> taken = std::move(entries);
  for (auto& entry : taken) KYR_TRY_VOID(flush_property_entry(std::move(entry), counts));
  return {};
}

/// A property as a sender is handed it: name, value type, alignment, and whether its values are
/// uploaded (its buffer is opened).
struct PropertyDescription {
  std::string name;
  kyr_geometry::PropertyValueType value_type = kyr_geometry::PropertyValueType::Int64;
  kyr_geometry::PropertyAlignment alignment = kyr_geometry::PropertyAlignment::PointAligned;
  bool upload = true;
};

/// A closed entry of the description's alignment, value type and name (a copy).
template <UploadStreamKind S>
PropertyEntry<S> upload_property_like(const PropertyDescription& d) {
  return PropertyEntry<S>{d.alignment, SendingProperty<S>(d.value_type, d.name)};
}

/// The property list of a geometry's sender: one closed entry per description, in order; the
/// entries to upload are opened with their own sending handle, numbered from 0 over the opened
/// ones.
template <UploadStreamKind S>
std::vector<PropertyEntry<S>> make_property_buffers(std::span<const PropertyDescription> descriptions,
                                                    const StreamSender<S>& sender,
                                                    const GeometryId& geometry_id) {
  std::vector<PropertyEntry<S>> entries;
  entries.reserve(descriptions.size());
  std::uint32_t number = 0;
  for (const auto& d : descriptions) {
    PropertyEntry<S> entry = upload_property_like<S>(d);
    // A fresh entry holds no values, so opening it cannot fail.
    if (d.upload) (void)initialize_buffer(entry, sender, number++, geometry_id);
    entries.push_back(std::move(entry));
  }
  return entries;
}

} // namespace kyr_network::sending_geometry
