#pragma once
// The push side of one property being uploaded, as the geometry model's value streaming sees it:
// its value type, whether it keeps what is pushed, and one typed push per value type. Depends on
// the geometry model only, so that code above it can push without knowing the upload stream.
//
// Every push yields the value's index (its position among all values pushed into the property,
// missing ones included) or an error. A property without a buffer accepts every push of its type,
// keeps nothing and yields 0. A push of another type than the property's fails with
// "Property type mismatch" and changes nothing. A push may block while the upload channel is full.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/time.hpp"

namespace kyr_network::sending_geometry {

class PropertyPushTarget {
public:
  virtual ~PropertyPushTarget() = default;

  virtual kyr_geometry::PropertyValueType value_type() const = 0;
  /// False when the property is not uploaded: pushes then do nothing and yield 0.
  virtual bool has_buffer() const = 0;

  virtual kyr_helper::Result<std::uint64_t> push_i64_value(std::optional<std::int64_t> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_f64_value(std::optional<double> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_f32_value(std::optional<float> v) = 0;
  /// A three-state boolean: false, true or no value.
  virtual kyr_helper::Result<std::uint64_t> push_bool_value(std::optional<bool> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_string_value(std::optional<std::string> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_vec_i64_value(
      std::optional<std::vector<std::int64_t>> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_vec_f64_value(
      std::optional<std::vector<double>> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_vec_f32_value(
      std::optional<std::vector<float>> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_vec_bool_value(
      std::optional<std::vector<bool>> v) = 0;
  virtual kyr_helper::Result<std::uint64_t> push_timestamp_value(
      std::optional<kyr_helper::DateTime> v) = 0;

protected:
  PropertyPushTarget() = default;
  PropertyPushTarget(const PropertyPushTarget&) = default;
  PropertyPushTarget& operator=(const PropertyPushTarget&) = default;
  PropertyPushTarget(PropertyPushTarget&&) = default;
  PropertyPushTarget& operator=(PropertyPushTarget&&) = default;
};

/// The text of a push of the wrong type.
inline constexpr const char* kPropertyTypeMismatch = "Property type mismatch";

} // namespace kyr_network::sending_geometry
