#pragma once
// Property values one at a time: the typed single value that travels between readers, upload
// buffers and containers; pushing it into a sink of the matching type; the empty copy of a
// property; and receiving the properties of a downloaded geometry from one value stream each.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/side_by_side.hpp"

namespace kyr_geometry {

/// One optional value with its type. The variant index is the value-type tag; there is no
/// Timestamp case (date-times travel through their own typed operations).
struct SinglePropertyValue {
  using Variant = std::variant<std::optional<std::int64_t>, std::optional<double>, std::optional<float>,
                               std::optional<bool>, std::optional<std::string>,
                               std::optional<std::vector<std::int64_t>>, std::optional<std::vector<double>>,
                               std::optional<std::vector<float>>, std::optional<std::vector<bool>>>;
  Variant value;

  PropertyValueType type() const { return static_cast<PropertyValueType>(value.index()); }
  friend bool operator==(const SinglePropertyValue&, const SinglePropertyValue&) = default;
};
static_assert(std::variant_size_v<SinglePropertyValue::Variant> == 9);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PropertyValueType::VecBool),
                                                        SinglePropertyValue::Variant>,
                             std::optional<std::vector<bool>>>);
/// Debug text: the variant name with the optional value, e.g. Int64(Some(5)), Bool(None).
void debug_write(kyr_helper::DebugWriter& w, const SinglePropertyValue& v);

/// The text of a push of another type than the sink's.
inline constexpr const char* kPropertyTypeMismatchText = "Property type mismatch";

/// Pushes into a container: returns the container's length before the push. A value of another
/// type than the container's (always so for Timestamp) fails with "Property type mismatch" and
/// leaves the container unchanged.
kyr_helper::Result<std::uint64_t> push_value(PropertyValues& sink, SinglePropertyValue value);

/// The push side of an uploaded property (implemented by the upload buffers): its value type and
/// one typed push per type, each yielding the value's running index. A push may block until the
/// buffer has been sent.
template <typename T>
concept PropertyPushSink = requires(T& t) {
  { t.value_type() } -> std::same_as<PropertyValueType>;
  { t.push_i64_value(std::optional<std::int64_t>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_f64_value(std::optional<double>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_f32_value(std::optional<float>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_bool_value(std::optional<bool>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_string_value(std::optional<std::string>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_vec_i64_value(std::optional<std::vector<std::int64_t>>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_vec_f64_value(std::optional<std::vector<double>>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_vec_f32_value(std::optional<std::vector<float>>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
  { t.push_vec_bool_value(std::optional<std::vector<bool>>{}) } -> std::same_as<kyr_helper::Result<std::uint64_t>>;
};

/// A type mismatch report (shared by the container and the upload forms of `push_value`).
std::unexpected<kyr_helper::ErrorReport> property_type_mismatch(PropertyValueType sink, PropertyValueType value);

/// Pushes into an upload property: the sink's type must equal the value's (else "Property type
/// mismatch", nothing pushed); the typed push of that type gives the index.
template <PropertyPushSink Sink>
kyr_helper::Result<std::uint64_t> push_value(Sink& sink, SinglePropertyValue value) {
  if (sink.value_type() != value.type()) return property_type_mismatch(sink.value_type(), value.type());
  switch (value.type()) {
    case PropertyValueType::Int64: return sink.push_i64_value(std::get<0>(std::move(value.value)));
    case PropertyValueType::Float64: return sink.push_f64_value(std::get<1>(std::move(value.value)));
    case PropertyValueType::Float32: return sink.push_f32_value(std::get<2>(std::move(value.value)));
    case PropertyValueType::Bool: return sink.push_bool_value(std::get<3>(std::move(value.value)));
    case PropertyValueType::String: return sink.push_string_value(std::get<4>(std::move(value.value)));
    case PropertyValueType::VecInt64: return sink.push_vec_i64_value(std::get<5>(std::move(value.value)));
    case PropertyValueType::VecFloat64: return sink.push_vec_f64_value(std::get<6>(std::move(value.value)));
    case PropertyValueType::VecFloat32: return sink.push_vec_f32_value(std::get<7>(std::move(value.value)));
    case PropertyValueType::VecBool: return sink.push_vec_bool_value(std::get<8>(std::move(value.value)));
    case PropertyValueType::Timestamp: break;
  }
  return property_type_mismatch(sink.value_type(), value.type());
}

/// The same name and alignment with an empty container of the same type.
GeometryProperty empty_like(const GeometryProperty& property);
/// `empty_like` of each property, in order; with `alignment`, every copy takes that alignment.
PropertyList empty_like(std::span<const GeometryProperty> properties,
                        std::optional<PropertyAlignment> alignment = std::nullopt);

/// What a stream header says of one property.
struct PropertyDefinition {
  std::string name;
  PropertyAlignment alignment = PropertyAlignment::PointAligned;
  PropertyValueType type = PropertyValueType::Int64;
  friend bool operator==(const PropertyDefinition&, const PropertyDefinition&) = default;
};
KYR_DEBUG_RECORD(PropertyDefinition, "PropertyDefinition", name, alignment, type)

/// The receiving end of one property's value stream.
class PropertyValueStream {
public:
  virtual ~PropertyValueStream() = default;
  /// Waits for the next value and pushes it (or a no-value slot) into `target`, which has the
  /// property's type, possibly followed by further values the stream holds already: true. The end of the stream, or a stop request: false. An error item of
  /// the stream: that error. Must return soon after `stop` is requested.
  virtual kyr_helper::Result<bool> receive_into(PropertyValues& target, std::stop_token stop) = 0;
};

/// Where a downloaded geometry's property streams come from. Called from several threads.
class PropertyValueSource {
public:
  virtual ~PropertyValueSource() = default;
  /// The number of values the property will have, when known (used to reserve room).
  virtual std::optional<std::size_t> expected_value_count(const PropertyDefinition& definition) const = 0;
  /// Takes the property's stream out of the source; a stream already taken fails with
  /// StreamExhausted.
  virtual kyr_helper::Result<std::unique_ptr<PropertyValueStream>> take_property_stream(
      const PropertyDefinition& definition) = 0;
};

/// Receives the properties side by side on a bounded number of threads (the calling thread
/// included; see kyr_helper/side_by_side.hpp) and returns them in definition order. The first
/// error in definition order is the result, whatever failed earlier in time; the tasks after it
/// are asked to stop and their values dropped. `stop` ends every task. `max_threads` bounds the
/// threads (1: all on the calling thread, for streams that can no longer wait on one another).
kyr_helper::Result<PropertyList> receive_properties(std::span<const PropertyDefinition> definitions,
                                                    PropertyValueSource& source, std::stop_token stop = {},
                                                    std::size_t max_threads = kyr_helper::kSideBySideThreads);

} // namespace kyr_geometry
