#pragma once
// Colouring of property values with a colour map, and the choice of the property to colour (by
// name, or by the map's property-name pattern).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry::color {

/// One optional value of a property, tagged with its value type: the variant index is the
/// `PropertyValueType` tag, an empty optional is a null value.
struct PropertyValue {
  using Variant =
      std::variant<std::optional<std::int64_t>, std::optional<double>, std::optional<float>, std::optional<bool>,
                   std::optional<std::string>, std::optional<std::vector<std::int64_t>>,
                   std::optional<std::vector<double>>, std::optional<std::vector<float>>,
                   std::optional<std::vector<bool>>, std::optional<DateTime>>;
  static_assert(std::variant_size_v<Variant> == kPropertyValueTypeCount);

  Variant value;

  PropertyValueType type() const { return static_cast<PropertyValueType>(value.index()); }
  bool is_null() const {
    return std::visit([](const auto& v) { return !v.has_value(); }, value);
  }

  /// A value of tag V (or a null of that tag).
  template <PropertyValueType V>
  static PropertyValue of(std::optional<element_t<V>> v) {
    return PropertyValue{Variant(std::in_place_index<static_cast<std::size_t>(V)>, std::move(v))};
  }
  /// A null value of the given tag.
  static PropertyValue null(PropertyValueType type);

  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

/// The colour of one value; none for values that cannot be coloured with this kind of map
/// (texts on a continuous map, lists and date-times on any map).
std::optional<Color> color_for_value(const ColormapSource& map, PropertyValue value);

/// Lazily yields one colour per slot (or per trace sample), in slot order. Holds the colour map
/// and the property by reference: both must outlive the iterator.
class ColorIter {
public:
  /// The next colour, or none at the end.
  std::optional<Color> next() {
    if (pos_ >= end_) return std::nullopt;
    return step_(*this, pos_++);
  }
  /// Skips up to n colours (the same later colours as taking them one by one).
  void skip(std::size_t n) { pos_ = n < end_ - pos_ ? pos_ + n : end_; }
  /// The number of colours still to come.
  std::size_t remaining() const { return end_ - pos_; }

  /// Range-for support (single pass).
  class iterator {
  public:
    using value_type = Color;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(ColorIter* it) : it_(it) { advance(); }
    const Color& operator*() const { return current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.it_ == nullptr; }

  private:
    void advance() {
      auto c = it_->next();
      if (c) current_ = *c;
      else it_ = nullptr;
    }
    ColorIter* it_ = nullptr;
    Color current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

private:
  friend struct ColorIterAccess;
  using Step = Color (*)(const ColorIter&, std::size_t);

  ColorIter(const ColormapSource& map, const void* source, Step step, std::size_t count)
      : map_(&map), source_(source), step_(step), end_(count) {}

  const ColormapSource* map_;
  const void* source_; // the container (or SEG-Y trace state), typed by step_
  Step step_;
  std::size_t pos_ = 0;
  std::size_t end_;
};

/// Colours of every slot of a property. Continuous maps take Int64, Float64 and Float32 values;
/// discrete maps also Bool and String values. Any other type: a warning event and
/// `PropertyTypeMismatch`.
kyr_helper::Result<ColorIter> colors_for_property(const ColormapSource& map, const PropertyValues& values);

/// Colours of SEG-Y trace samples: `samples_per_trace` colours per trace (slot of a VecFloat32
/// property), trace after trace. With `trim_zero_samples`, leading and trailing runs of zero
/// samples get the no-data colour; short traces are padded with it, long ones cut. Another
/// property type: a warning event and `PropertyTypeMismatch`. Holds the map and the property
/// by reference, like `ColorIter`.
class SegyColorIter {
public:
  std::optional<Color> next();
  void skip(std::size_t n);
  /// The number of colours still to come (saturated at the largest size_t).
  std::size_t remaining() const;

private:
  friend kyr_helper::Result<SegyColorIter> colors_for_segy_traces(const ColormapSource&, const PropertyValues&,
                                                                 std::uint64_t, bool);
  SegyColorIter(const ColormapSource& map, const PropertyContainer<std::vector<float>>& traces,
                std::uint64_t samples_per_trace, bool trim);
  void load_trace();

  const ColormapSource* map_;
  const PropertyContainer<std::vector<float>>* traces_;
  std::uint64_t samples_per_trace_;
  bool trim_;
  bool continuous_;
  std::size_t trace_count_;
  std::size_t trace_ = 0;    // current trace
  std::uint64_t sample_ = 0; // position inside the current trace's row
  // The current trace's samples and the kept range [keep_begin_, keep_end_).
  const std::vector<float>* samples_ = nullptr;
  std::size_t keep_begin_ = 0, keep_end_ = 0;
  bool loaded_ = false;
};

kyr_helper::Result<SegyColorIter> colors_for_segy_traces(const ColormapSource& map, const PropertyValues& values,
                                                        std::uint64_t samples_per_trace, bool trim_zero_samples);

/// The values of the first property named `name` (exact bytes). None: `PropertyNotFound`; the
/// first one is cell-aligned: `PropertyTypeMismatch`.
kyr_helper::Result<const PropertyValues*> find_property_by_name(std::span<const GeometryProperty> properties,
                                                                std::string_view name);
inline kyr_helper::Result<const PropertyValues*> find_property_by_name(const GeometryCommon& geometry,
                                                                       std::string_view name) {
  return find_property_by_name(geometry.properties, name);
}

/// The first property named `name`, or null.
const GeometryProperty* find_property_entry(std::span<const GeometryProperty> properties, std::string_view name);
inline const GeometryProperty* find_property_entry(const GeometryCommon& geometry, std::string_view name) {
  return find_property_entry(geometry.properties, name);
}

/// `find_property_by_name`, then `colors_for_property`.
kyr_helper::Result<ColorIter> colors_for_named_property(const ColormapSource& map,
                                                        std::span<const GeometryProperty> properties,
                                                        std::string_view name);
inline kyr_helper::Result<ColorIter> colors_for_named_property(const ColormapSource& map,
                                                               const GeometryCommon& geometry,
                                                               std::string_view name) {
  return colors_for_named_property(map, geometry.properties, name);
}

/// The wildcard rule of property-name patterns (not a regular expression): alternatives
/// separated by ";"; "?" matches one character, a final "*" the rest of the name, "*" before a
/// character c skips to the first c (no backtracking); everything else matches itself.
bool name_matches_pattern(std::string_view pattern, std::string_view name);

/// The first property whose name matches the pattern, or null.
const GeometryProperty* select_property_by_pattern(std::span<const GeometryProperty> properties,
                                                   std::string_view pattern);
/// As above, failing with "Couldn't select a single property based on this pattern: <pattern>".
kyr_helper::Result<const GeometryProperty*> select_required_property_by_pattern(
    std::span<const GeometryProperty> properties, std::string_view pattern);

} // namespace kyr_geometry::color
