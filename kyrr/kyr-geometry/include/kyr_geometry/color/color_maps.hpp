#pragma once
// Colour maps: a named set of entries that turns property values into colours. A map is
// discrete (quanta: one colour per exact value text) or continuous (intervals: colours at
// ascending bounds, interpolated in between). Each map keeps its entries as given and a lookup
// prepared from them when the map is built, so colouring never sorts or scans the entry list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"

namespace kyr_geometry::color {

struct PropertyValue;

/// The prepared lookup of a discrete map: quantum value text to its prepared quantum. Texts are
/// compared byte for byte. Iteration runs in ascending `index` (the order of the quantum list),
/// so the first entry that matches a number is reproducible.
class QuantumLookup {
public:
  using Entry = std::pair<std::string, OptimisedQuantum>;

  QuantumLookup() = default;
  /// Prepares the quanta in list order; a later quantum with the same value text replaces the
  /// earlier one (its colour, label, order and index).
  static QuantumLookup build(std::span<const ColormapQuantum> quanta);

  const OptimisedQuantum* find(std::string_view text) const;
  /// The first entry, in iteration order, whose value text reads as a number n with
  /// |n - x| < 1e-6; null when there is none (always for NaN).
  const OptimisedQuantum* find_number(double x) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

  friend bool operator==(const QuantumLookup& a, const QuantumLookup& b) { return a.entries_ == b.entries_; }

private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::vector<Entry> entries_; // ascending index
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_text_; // -> entries_
  // Finite numbers of the value texts that read as numbers, ascending, with their entry position.
  std::vector<std::pair<double, std::size_t>> numbers_;
};

/// The entries as given: tag 0 `Quanta` (discrete map), tag 1 `Intervals` (continuous map).
using ColormapSegments = std::variant<std::vector<ColormapQuantum>, std::vector<ColormapInterval>>;
/// The prepared lookup: `Discrete` for quanta, `Continuous` for intervals.
using OptimisedSegments = std::variant<QuantumLookup, Continuum>;
static_assert(std::variant_size_v<ColormapSegments> == 2 && std::variant_size_v<OptimisedSegments> == 2);

/// Prepares the lookup of `segments`. Intervals are sorted by bound (stable; NaN bounds last);
/// an empty interval list gives the single bound 0.0 with `nodata_color`.
OptimisedSegments colormap_optimise(const ColormapSegments& segments, const ColorNoAlpha& nodata_color);

/// The colour-map interface through which colouring code reaches a map.
class ColormapSource {
public:
  virtual ~ColormapSource() = default;

  /// The map's debug text form.
  virtual std::string debug_text() const = 0;
  virtual std::int64_t id() const = 0;
  /// The no-data colour: all zeros when no-data is transparent, else the opaque no-data colour.
  virtual Color nodata_color() const = 0;
  /// The interval list of a continuous map; null for a discrete map.
  virtual const std::vector<ColormapInterval>* intervals() const = 0;
  /// The quantum list of a discrete map; null for a continuous map.
  virtual const std::vector<ColormapQuantum>* quanta() const = 0;
  virtual const ColormapSegments& segments() const = 0;
  virtual const OptimisedSegments& optimised() const = 0;
  virtual std::string_view regex() const = 0;
  virtual std::string_view name() const = 0;
  /// Discrete maps only: the colour of the entry with exactly this text, else the no-data colour.
  virtual Color discrete_color_for_text(std::string_view text) const = 0;
  /// Discrete maps only: the colour of the first entry whose text reads as a number within 1e-6
  /// of x, else the no-data colour.
  virtual Color discrete_color_for_number(double x) const = 0;
  /// Continuous maps only: the colour interpolated at x; NaN gives the no-data colour.
  virtual Color continuous_color(double x) const = 0;
  /// The class number of a value (equal numbers: same colour class).
  virtual std::uint64_t class_index(const PropertyValue& value) const = 0;
  virtual const ColormapSource& as_colormap() const = 0;

  /// Whether the map is continuous (it has intervals).
  bool is_continuous() const { return intervals() != nullptr; }

protected:
  ColormapSource() = default;
  ColormapSource(const ColormapSource&) = default;
  ColormapSource(ColormapSource&&) = default;
  ColormapSource& operator=(const ColormapSource&) = default;
  ColormapSource& operator=(ColormapSource&&) = default;
};

/// A colour map. Built only through `colormap_new` (or the constructors below, which use it), so
/// its lookup always matches its entries. Copies are deep.
class Colormap final : public ColormapSource {
public:
  Colormap(std::int64_t id, std::string name, ColorNoAlpha nodata_color, std::string regex,
           std::int64_t web_access_level, bool nodata_is_transparent, ColormapSegments segments);

  std::string debug_text() const override;
  std::int64_t id() const override { return id_; }
  Color nodata_color() const override { return nodata_; }
  const std::vector<ColormapInterval>* intervals() const override {
    return std::get_if<std::vector<ColormapInterval>>(&segments_);
  }
  const std::vector<ColormapQuantum>* quanta() const override {
    return std::get_if<std::vector<ColormapQuantum>>(&segments_);
  }
  const ColormapSegments& segments() const override { return segments_; }
  const OptimisedSegments& optimised() const override { return optimised_; }
  std::string_view regex() const override { return regex_; }
  std::string_view name() const override { return name_; }
  Color discrete_color_for_text(std::string_view text) const override;
  Color discrete_color_for_number(double x) const override;
  Color continuous_color(double x) const override;
  std::uint64_t class_index(const PropertyValue& value) const override;
  const ColormapSource& as_colormap() const override { return *this; }

  /// The stored no-data colour (whether or not no-data is transparent).
  const ColorNoAlpha& stored_nodata_color() const noexcept { return nodata_color_; }
  std::int64_t web_access_level() const noexcept { return web_access_level_; }
  bool nodata_is_transparent() const noexcept { return nodata_is_transparent_; }

  friend bool operator==(const Colormap& a, const Colormap& b);
  friend void debug_write(kyr_helper::DebugWriter& w, const Colormap& m);

private:
  const QuantumLookup& discrete_lookup() const;
  const Continuum& continuum() const;

  std::int64_t id_;
  std::string name_;
  ColorNoAlpha nodata_color_;
  std::string regex_;
  std::int64_t web_access_level_;
  bool nodata_is_transparent_;
  ColormapSegments segments_;
  OptimisedSegments optimised_;
  Color nodata_;                   // the no-data colour, derived once
  std::size_t number_bounds_ = 0; // continuous maps: the bounds before the first NaN bound
};

/// Builds a map and prepares its lookup.
Colormap colormap_new(std::int64_t id, std::string name, ColorNoAlpha nodata_color, std::string regex,
                      std::int64_t web_access_level, bool nodata_is_transparent, ColormapSegments segments);

/// The local default: a blue-to-red ramp over [-1000, 1000], grey no-data shown transparent.
Colormap default_colormap_new(std::string_view pattern);

/// A colour-map description as the colour-map calls hand it over.
struct ColormapDescriptionRecord {
  std::int64_t id = 0;
  std::string name;
  std::string regex;
  std::optional<ColorNoAlpha> nodata_color; // absent: black
  std::int32_t web_access_level = 0;
  bool nodata_is_transparent = false;
};

/// One continuous entry as handed over.
struct ColormapIntervalRecord {
  double to_value = 0;
  std::optional<ColorNoAlpha> color; // absent: black
};

/// One discrete entry as handed over.
struct ColormapQuantumRecord {
  std::string label;
  std::string value;
  std::optional<ColorNoAlpha> color; // absent: black
  std::int64_t ordering = 0;
};

/// A continuous map from a description and its intervals (kept in their order).
Colormap colormap_from_entries_a(const ColormapDescriptionRecord& description,
                                 std::span<const ColormapIntervalRecord> entries);
/// A discrete map from a description and its quanta (kept in their order).
Colormap colormap_from_entries_b(const ColormapDescriptionRecord& description,
                                 std::span<const ColormapQuantumRecord> entries);

// Debug text forms: `Quanta([...])` / `Intervals([...])`, `Discrete({...})` / `Continuous(...)`.
void debug_write(kyr_helper::DebugWriter& w, const QuantumLookup& m);
void debug_write(kyr_helper::DebugWriter& w, const ColormapSegments& s);
void debug_write(kyr_helper::DebugWriter& w, const OptimisedSegments& s);

} // namespace kyr_geometry::color

namespace kyr_geometry {
using color::Colormap;
using color::ColormapInterval;
using color::ColormapQuantum;
using color::ColormapSource;
} // namespace kyr_geometry
