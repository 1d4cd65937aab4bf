#include "decoding.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace kyr_parsers::netcdf {

namespace {

using kyr_geometry::PropertyValueType;

bool is_integer_type(nc_type t) { return t >= NC_BYTE && t <= NC_UINT64 && t != NC_CHAR && t != NC_FLOAT && t != NC_DOUBLE; }

bool is_signed_integer(nc_type t) { return t == NC_BYTE || t == NC_SHORT || t == NC_INT || t == NC_INT64; }

/// The values of a numeric attribute, exactly (integers as stored, floating values widened);
/// nothing when the variable has no such attribute or it holds no numbers.
std::optional<std::vector<long double>> numbers(int nc, int var, const char* name, nc_type* type_out = nullptr) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len == 0) return std::nullopt;
  if (type_out != nullptr) *type_out = type;
  std::vector<long double> out(len);
  if (type == NC_FLOAT || type == NC_DOUBLE) {
    std::vector<double> v(len);
    if (nc_get_att_double(nc, var, name, v.data()) != NC_NOERR) return std::nullopt;
    for (std::size_t k = 0; k < len; ++k) out[k] = v[k];
  } else if (is_signed_integer(type)) {
    std::vector<long long> v(len);
    if (nc_get_att_longlong(nc, var, name, v.data()) != NC_NOERR) return std::nullopt;
    for (std::size_t k = 0; k < len; ++k) out[k] = static_cast<long double>(v[k]);
  } else if (is_integer_type(type)) {
    std::vector<unsigned long long> v(len);
    if (nc_get_att_ulonglong(nc, var, name, v.data()) != NC_NOERR) return std::nullopt;
    for (std::size_t k = 0; k < len; ++k) out[k] = static_cast<long double>(v[k]);
  } else {
    return std::nullopt;
  }
  return out;
}

/// The smallest and largest value of an integer type the reader reads.
std::pair<long double, long double> integer_range(nc_type t) {
  switch (t) {
  case NC_BYTE: return {std::numeric_limits<signed char>::min(), std::numeric_limits<signed char>::max()};
  case NC_UBYTE: return {0, std::numeric_limits<unsigned char>::max()};
  case NC_SHORT: return {std::numeric_limits<short>::min(), std::numeric_limits<short>::max()};
  case NC_INT: return {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  default: return {static_cast<long double>(std::numeric_limits<long long>::min()),
                   static_cast<long double>(std::numeric_limits<long long>::max())};
  }
}

/// The values converted to the variable's type where each converts exactly (a NaN to a NaN), as
/// netCDF4-python asks of an attribute before it masks by it; nothing where one does not.
template <typename T>
std::optional<std::vector<T>> exactly_as(const std::vector<long double>& values, nc_type type) {
  std::vector<T> out;
  for (const long double a : values) {
    if constexpr (std::is_floating_point_v<T>) {
      const T t = static_cast<T>(a);
      if (!(static_cast<long double>(t) == a || (std::isnan(a) && std::isnan(t)))) return std::nullopt;
      out.push_back(t);
    } else {
      const auto [lo, hi] = integer_range(type);
      if (!std::isfinite(a) || a != std::trunc(a) || a < lo || a > hi) return std::nullopt;
      out.push_back(static_cast<T>(a));
    }
  }
  return out;
}

template <typename T>
std::optional<std::vector<T>> attribute_as(int nc, int var, const char* name, nc_type type) {
  const auto values = numbers(nc, var, name);
  if (!values) return std::nullopt;
  return exactly_as<T>(*values, type);
}

/// netCDF-C's fill value of a type, which stands for no value where the variable names none.
template <typename T>
T default_fill(nc_type type) {
  switch (type) {
  case NC_BYTE: return static_cast<T>(NC_FILL_BYTE);
  case NC_UBYTE: return static_cast<T>(NC_FILL_UBYTE);
  case NC_SHORT: return static_cast<T>(NC_FILL_SHORT);
  case NC_INT: return static_cast<T>(NC_FILL_INT);
  case NC_INT64: return static_cast<T>(NC_FILL_INT64);
  case NC_FLOAT: return static_cast<T>(NC_FILL_FLOAT);
  default: return static_cast<T>(NC_FILL_DOUBLE);
  }
}

/// Whether netCDF4-python masks a variable's values by the default fill value of its type where
/// the variable names none: always, but for bytes only where the variable is written with fill
/// values (bytes are often flags that take every value).
bool masks_by_default_fill(int nc, int var, nc_type type) {
  if (type != NC_BYTE && type != NC_UBYTE) return true;
  int no_fill = 0;
  return nc_inq_var_fill(nc, var, &no_fill, nullptr) == NC_NOERR && no_fill != 1;
}

/// The mask of a variable. The default fill value, of the signed type, is compared by
/// netCDF4-python with the unsigned view of values meant unsigned, and never matches one.
template <typename T>
ValueMask<T> mask_of_variable(int nc, int var, nc_type type, bool unsigned_view) {
  ValueMask<T> mask;
  const auto add = [&](const std::vector<T>& values) {
    for (const T v : values) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) {
          mask.nan = true;
          continue;
        }
      }
      mask.values.push_back(v);
    }
  };
  if (const auto missing = attribute_as<T>(nc, var, "missing_value", type)) add(*missing);
  if (const auto fill = attribute_as<T>(nc, var, "_FillValue", type)) add(*fill);
  else if (!unsigned_view && masks_by_default_fill(nc, var, type)) add({default_fill<T>(type)});
  mask.sort();
  const auto range = attribute_as<T>(nc, var, "valid_range", type);
  if (range && range->size() == 2) {
    mask.min = (*range)[0];
    mask.max = (*range)[1];
  } else {
    if (const auto min = attribute_as<T>(nc, var, "valid_min", type); min && min->size() == 1) mask.min = min->front();
    if (const auto max = attribute_as<T>(nc, var, "valid_max", type); max && max->size() == 1) mask.max = max->front();
  }
  if constexpr (std::is_integral_v<T>) {
    // A bound at the end of the stored type's range masks none of its values: dropped, so that
    // the readings need not test against it.
    const auto [lo, hi] = integer_range(type);
    if (!unsigned_view && mask.min && static_cast<long double>(*mask.min) <= lo) mask.min.reset();
    if (!unsigned_view && mask.max && static_cast<long double>(*mask.max) >= hi) mask.max.reset();
  }
  return mask;
}

/// One packing attribute: its single number and its type; nothing where there is none.
struct PackingNumber {
  long double value;
  nc_type type;
};
std::optional<PackingNumber> packing_number(int nc, int var, const char* name) {
  nc_type type = NC_NAT;
  const auto values = numbers(nc, var, name, &type);
  if (!values || values->size() != 1) return std::nullopt;
  return PackingNumber{values->front(), type};
}

PropertyValueType kind_of_type(nc_type t) {
  if (t == NC_DOUBLE) return PropertyValueType::Float64;
  if (t == NC_FLOAT) return PropertyValueType::Float32;
  return PropertyValueType::Int64;
}

/// What numpy makes of `data * scale + offset` for the stored type and the attributes' types
/// (netCDF4-python multiplies by numpy scalars): floating values keep their type; integers with
/// a double become doubles, and with a float floats up to 16 bits, doubles above; integers
/// with integers stay integers.
PropertyValueType unpacked_type(nc_type stored, const std::optional<PackingNumber>& scale,
                                const std::optional<PackingNumber>& offset) {
  if (stored == NC_FLOAT || stored == NC_DOUBLE) return kind_of_type(stored);
  bool any_double = false, any_float = false;
  for (const auto& a : {scale, offset}) {
    if (!a) continue;
    any_double = any_double || a->type == NC_DOUBLE;
    any_float = any_float || a->type == NC_FLOAT;
  }
  if (any_double) return PropertyValueType::Float64;
  if (any_float) return stored == NC_SHORT || stored == NC_BYTE || stored == NC_UBYTE || stored == NC_USHORT
                            ? PropertyValueType::Float32
                            : PropertyValueType::Float64;
  return PropertyValueType::Int64;
}

/// The packing of a variable and the kind of its unpacked values, as netCDF4-python applies it:
/// a scale of 1 or an offset of 0 alone is not applied; both present and neither doing anything
/// convert the values to the scale's type.
std::optional<std::pair<Packing, PropertyValueType>> packing_of(int nc, int var, nc_type type) {
  const auto scale = packing_number(nc, var, "scale_factor");
  const auto offset = packing_number(nc, var, "add_offset");
  Packing p;
  if (scale && offset) {
    if (scale->value == 1 && offset->value == 0) return std::pair{p, kind_of_type(scale->type)};
    p.scale = static_cast<double>(scale->value);
    p.offset = static_cast<double>(offset->value);
  } else if (scale && scale->value != 1) {
    p.scale = static_cast<double>(scale->value);
  } else if (offset && offset->value != 0) {
    p.offset = static_cast<double>(offset->value);
  } else {
    return std::nullopt;
  }
  return std::pair{p, unpacked_type(type, p.scale ? scale : std::nullopt, p.offset ? offset : std::nullopt)};
}

/// Whether a byte, short or int variable's values are meant unsigned, as netCDF4-python takes
/// the attribute "_Unsigned" ("true" or "True"). A 64-bit one stays signed: the grid model holds
/// signed 64-bit integers.
bool is_unsigned(int nc, int var, nc_type type) {
  if (type != NC_BYTE && type != NC_SHORT && type != NC_INT) return false;
  nc_type t = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, "_Unsigned", &t, &len) != NC_NOERR || t != NC_CHAR || len == 0 || len > 8) return false;
  char text[9] = {};
  if (nc_get_att_text(nc, var, "_Unsigned", text) != NC_NOERR) return false;
  const std::string value(text, len);
  return value == "true" || value == "True";
}

/// Refuses a variable whose fill and missing values are more than the readings look up.
kyr_helper::Status check_mask_lengths(int nc, int var) {
  std::size_t total = 0;
  for (const char* name : {"missing_value", "_FillValue"}) {
    std::size_t len = 0;
    if (nc_inq_attlen(nc, var, name, &len) == NC_NOERR) total += len;
  }
  if (total <= kMostMaskValues) return {};
  char name[NC_MAX_NAME + 1] = {};
  nc_inq_varname(nc, var, name);
  return kyr_helper::fail_message(fmt::format("The data variable {} has {} fill and missing values (\"_FillValue\" and "
                                              "\"missing_value\" together); the reader takes at most {}",
                                              name, total, kMostMaskValues));
}

} // namespace

bool readable_type(nc_type t) {
  return t == NC_BYTE || t == NC_UBYTE || t == NC_SHORT || t == NC_INT || t == NC_INT64 || t == NC_FLOAT ||
         t == NC_DOUBLE;
}

kyr_helper::Result<Decoding> variable_decoding(int nc, int var, nc_type type) {
  if (!readable_type(type)) return kyr_helper::fail_message("unsupported property type combination");
  KYR_TRY_VOID(check_mask_lengths(nc, var));
  Decoding d;
  const bool unsigned_view = is_unsigned(nc, var, type);
  if (type == NC_DOUBLE) d.mask = mask_of_variable<double>(nc, var, type, false);
  else if (type == NC_FLOAT) d.mask = mask_of_variable<float>(nc, var, type, false);
  else d.mask = mask_of_variable<long long>(nc, var, type, unsigned_view);
  d.kind = kind_of_type(type);
  if (unsigned_view) {
    d.unsigned_bits = type == NC_BYTE ? 0xff : type == NC_SHORT ? 0xffff : 0xffffffff;
    std::get<ValueMask<long long>>(d.mask).unsigned_bits = d.unsigned_bits;
  }
  if (auto packed = packing_of(nc, var, type)) {
    d.packing = packed->first;
    d.kind = packed->second;
  }
  return d;
}

std::optional<PropertyValueType> unpacked_kind(int nc, int var, nc_type type) {
  if (!readable_type(type)) return std::nullopt;
  const auto packed = packing_of(nc, var, type);
  if (!packed) return std::nullopt;
  return packed->second;
}

} // namespace kyr_parsers::netcdf
