#pragma once
// How the stored values of a netCDF data variable become the values they stand for, as
// netCDF4-python decodes them by default (its automatic mask and scale): a value equal to the
// variable's "missing_value", its "_FillValue" (else the default fill value of its type), or
// outside "valid_range" ("valid_min", "valid_max") has no value, each attribute used only where
// it converts exactly to the variable's type; packed values are multiplied by "scale_factor" and
// "add_offset" is added, in the type that numpy gives that arithmetic. The masks look at the
// stored values, before unpacking.

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_parsers::netcdf {

/// The most values that a data variable's "missing_value" and "_FillValue" may hold together:
/// each value is looked up among them, and a list past this is no fill a writer means.
constexpr std::size_t kMostMaskValues = std::size_t{1} << 20;

/// The stored values of one type that stand for no value.
template <typename T>
struct ValueMask {
  std::vector<T> values; ///< values equal to one of these: sorted, each once (see `sort`)
  bool nan = false;      ///< any NaN
  std::optional<T> min, max;
  /// For integers stored signed and meant unsigned ("_Unsigned"): the bits of the stored type,
  /// through which min and max compare (equality holds either way).
  std::uint64_t unsigned_bits = 0;

  /// Lists at most this many values are searched in turn, longer ones by halving.
  static constexpr std::size_t kSearchedInTurn = 8;

  /// Puts `values` in order, each once, for `masks`.
  void sort() {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  bool empty() const { return values.empty() && !nan && !min && !max; }
  /// The one value that alone stands for no value (the usual mask), which the readings test
  /// as they copy; nothing for any other mask.
  std::optional<T> single() const {
    if (values.size() != 1 || nan || min || max) return std::nullopt;
    return values.front();
  }
  template <typename V>
  bool masks(V stored) const {
    const T v = static_cast<T>(stored);
    if constexpr (std::is_floating_point_v<T>) {
      if (nan && std::isnan(v)) return true;
    }
    if (values.size() <= kSearchedInTurn) {
      for (const T m : values)
        if (v == m) return true;
    } else if (std::binary_search(values.begin(), values.end(), v)) {
      return true;
    }
    if constexpr (std::is_integral_v<T>) {
      if (unsigned_bits != 0) {
        const auto u = [&](T x) { return static_cast<std::uint64_t>(x) & unsigned_bits; };
        return (min && u(v) < u(*min)) || (max && u(v) > u(*max));
      }
    }
    return (min && v < *min) || (max && v > *max);
  }
  /// Whether any of `n` stored values stands for no value. The usual mask, one fill value, is
  /// tested without a branch per value, so that the test keeps up with the reading.
  template <typename V>
  bool masks_any_of(const V* stored, std::size_t n) const {
    if (const auto one = single()) {
      const V m = static_cast<V>(*one);
      if (static_cast<T>(m) != *one) return false;
      // Sixteen values a step, compared without branches (the compiler makes vector compares
      // of them), then one test.
      std::size_t o = 0;
      for (; o + 16 <= n; o += 16) {
        unsigned hits = 0;
        for (std::size_t k = 0; k < 16; ++k) hits |= static_cast<unsigned>(stored[o + k] == m);
        if (hits != 0) return true;
      }
      for (; o < n; ++o)
        if (stored[o] == m) return true;
      return false;
    }
    for (std::size_t o = 0; o < n; ++o)
      if (masks(stored[o])) return true;
    return false;
  }
};

/// What "scale_factor" and "add_offset" apply, each where the variable has it.
struct Packing {
  std::optional<double> scale, offset;
};

/// How a data variable's stored values are decoded. The mask's type is the one the values are
/// read as: double, float, or long long for every integer type.
struct Decoding {
  std::variant<ValueMask<double>, ValueMask<float>, ValueMask<long long>> mask;
  std::optional<Packing> packing;
  /// The kind of the decoded values: the stored type's, or the unpacked one.
  kyr_geometry::PropertyValueType kind = kyr_geometry::PropertyValueType::Float64;
  /// The bits of the stored type where its integers are meant unsigned ("_Unsigned" "true" or
  /// "True").
  std::uint64_t unsigned_bits = 0;

  template <typename T>
  const ValueMask<T>& mask_of() const {
    return std::get<ValueMask<T>>(mask);
  }
  template <typename T>
  bool masks(T stored) const {
    return std::visit([&](const auto& m) { return m.masks(stored); }, mask);
  }
  bool masks_any() const {
    return std::visit([](const auto& m) { return !m.empty(); }, mask);
  }
  template <typename V>
  bool masks_any_of(const V* stored, std::size_t n) const {
    return std::visit([&](const auto& m) { return m.masks_any_of(stored, n); }, mask);
  }
  /// The value a stored value stands for, as an element of the decoded kind (E).
  template <typename E, typename T>
  E value(T stored) const {
    if constexpr (std::is_integral_v<T>) {
      if (unsigned_bits != 0) stored = static_cast<T>(static_cast<std::uint64_t>(stored) & unsigned_bits);
    }
    if (!packing) return static_cast<E>(stored);
    E r = static_cast<E>(stored);
    if (packing->scale) r = static_cast<E>(r * static_cast<E>(*packing->scale));
    if (packing->offset) r = static_cast<E>(r + static_cast<E>(*packing->offset));
    return r;
  }
};

/// Whether the reader reads the values of a variable of this type: byte, ubyte, short, int,
/// int64, float or double.
bool readable_type(nc_type type);

/// The decoding of variable `var`, stored as `type` (a readable type); refused where its
/// "missing_value" and "_FillValue" hold more than kMostMaskValues values. Called under the
/// netCDF lock.
kyr_helper::Result<Decoding> variable_decoding(int nc, int var, nc_type type);

/// The kind of a packed variable's unpacked values; nothing for a variable that is not packed
/// or of a type the reader reads no values of. Called under the netCDF lock.
std::optional<kyr_geometry::PropertyValueType> unpacked_kind(int nc, int var, nc_type type);

} // namespace kyr_parsers::netcdf
