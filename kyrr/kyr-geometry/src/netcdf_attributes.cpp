/*
 * Reads attributes and variable metadata through the netCDF C API and turns them into attribute
 * values and property descriptors. The functions outside the anonymous namespace hold
 * Hdf5NetcdfLock from before their first library call until they return, and the helpers inside it
 * take no lock but rely on their caller's. Locks nest: listing all descriptors calls the
 * single-variable function, which calls the type mapping, so one thread constructs the lock up to
 * three times. A failed listing or name query ends the call with an error, while content with no
 * counterpart here is left out silently.
 */
#include "kyr_geometry/netcdf_attributes.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <netcdf.h>

#include "kyr_helper/library_lock.hpp"

namespace kyr_geometry {

namespace {

std::unexpected<kyr_helper::ErrorReport> nc_fail(int status, std::string_view what) {
  return kyr_helper::fail_message(fmt::format("netCDF: {}: {}", what, nc_strerror(status)));
}

// Decodes one sequence at a time: the lead byte gives the number n of continuation bytes and the
// first payload bits, and each continuation byte adds six more. C3 A9 gives n = 1 and cp = 3, then
// 3 << 6 | 0x29 = 0xE9, which is accepted. C0 80 decodes to 0, below the two-byte minimum of 0x80,
// and is rejected. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead byte (0x80 to 0xBF) and the bytes from 0xF8 up end
      // here.
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The text stops in the middle of a sequence; this must be tested before s[i + k] is read.
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    static constexpr std::array<std::uint32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
    // n is 1 to 3 here because single-byte characters took the continue above, so entry 0 of kMin
    // only keeps the index equal to n.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The getters write as many values as the attribute has, and v has room for one. The caller must
// therefore have checked that the length is 1, as convert_attribute does before its switch.
template <typename T>
std::optional<T> read_scalar(int ncid, int varid, const char* name) {
  T v{};
  int st = NC_NOERR;
  if constexpr (std::is_same_v<T, signed char>) st = nc_get_att_schar(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, unsigned char>) st = nc_get_att_uchar(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, short>) st = nc_get_att_short(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, unsigned short>) st = nc_get_att_ushort(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, int>) st = nc_get_att_int(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, unsigned int>) st = nc_get_att_uint(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, long long>) st = nc_get_att_longlong(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, unsigned long long>) st = nc_get_att_ulonglong(ncid, varid, name, &v);
  else if constexpr (std::is_same_v<T, float>) st = nc_get_att_float(ncid, varid, name, &v);
  else st = nc_get_att_double(ncid, varid, name, &v);
  if (st != NC_NOERR) return std::nullopt;
  return v;
}

/// The attribute's value as an attribute value, or nullopt when it is an array, of another type
/// or cannot be read.
std::optional<ObjectAttributeValue> convert_attribute(int ncid, int varid, const char* name,
                                                      nc_type type, std::size_t len) {
  auto integer = [](auto v) -> std::optional<ObjectAttributeValue> {
    if (!v) return std::nullopt;
    // Unsigned 64-bit values are taken bit for bit.
    return ObjectAttributeValue::integer(static_cast<std::int64_t>(*v));
  };
  if (type == NC_CHAR) {
    std::string text(len, '\0');
    // Text of length zero needs no read and becomes an empty string.
    if (len > 0 && nc_get_att_text(ncid, varid, name, text.data()) != NC_NOERR) return std::nullopt;
    // Writers often store a terminating NUL with the text.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (!valid_utf8(text)) return std::nullopt;
    return ObjectAttributeValue::string(std::move(text));
  }
  // For NC_CHAR the length counts characters, so that type is handled before this test; for the
  // types below it counts values, and only a single value can be represented.
  if (len != 1) return std::nullopt;
  switch (type) {
  case NC_BYTE: return integer(read_scalar<signed char>(ncid, varid, name));
  case NC_UBYTE: return integer(read_scalar<unsigned char>(ncid, varid, name));
  case NC_SHORT: return integer(read_scalar<short>(ncid, varid, name));
  case NC_USHORT: return integer(read_scalar<unsigned short>(ncid, varid, name));
  case NC_INT: return integer(read_scalar<int>(ncid, varid, name));
  case NC_UINT: return integer(read_scalar<unsigned int>(ncid, varid, name));
  case NC_INT64: return integer(read_scalar<long long>(ncid, varid, name));
  case NC_UINT64: return integer(read_scalar<unsigned long long>(ncid, varid, name));
  case NC_FLOAT: {
    auto v = read_scalar<float>(ncid, varid, name);
    if (!v) return std::nullopt;
    return ObjectAttributeValue::float64(static_cast<double>(*v));
  }
  case NC_DOUBLE: {
    auto v = read_scalar<double>(ncid, varid, name);
    if (!v) return std::nullopt;
    return ObjectAttributeValue::float64(*v);
  }
  case NC_STRING: {
    char* s = nullptr;
    if (nc_get_att_string(ncid, varid, name, &s) != NC_NOERR) return std::nullopt;
    std::string text = s ? std::string(s) : std::string();
    // The library allocated the string, so it is released once copied, and before the UTF-8 check
    // so that rejected text does not leak.
    nc_free_string(1, &s);
    if (!valid_utf8(text)) return std::nullopt;
    return ObjectAttributeValue::string(std::move(text));
  }
  default: return std::nullopt;
  }
}

} // namespace

kyr_helper::Result<std::vector<std::pair<std::string, ObjectAttributeValue>>>
netcdf_attribute_pairs(int ncid, int varid) {
  const kyr_helper::Hdf5NetcdfLock lock;
  int natts = 0;
  // NC_GLOBAL selects the attributes of the file or group itself instead of those of a variable.
  int st = varid == NC_GLOBAL ? nc_inq_natts(ncid, &natts) : nc_inq_varnatts(ncid, varid, &natts);
  if (st != NC_NOERR) return nc_fail(st, "listing attributes");
  std::vector<std::pair<std::string, ObjectAttributeValue>> out;
  for (int i = 0; i < natts; ++i) {
    std::array<char, NC_MAX_NAME + 1> name{};
    st = nc_inq_attname(ncid, varid, i, name.data());
    if (st != NC_NOERR) return nc_fail(st, "reading an attribute name");
    const std::string_view n(name.data());
    // A malformed name fails the whole call, whereas an attribute whose value cannot be converted
    // is only skipped below.
    if (!valid_utf8(n)) return kyr_helper::fail_message("Attribute name contains invalid sequence");
    nc_type type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(ncid, varid, name.data(), &type, &len) != NC_NOERR) continue;
    auto value = convert_attribute(ncid, varid, name.data(), type, len);
    if (!value) continue;
    out.emplace_back(object_attribute_key_display(ObjectAttributeKey::custom(std::string(n))),
                     std::move(*value));
  }
  return out;
}

std::optional<std::uint8_t> netcdf_variable_type_code(int ncid, int xtype) {
  const kyr_helper::Hdf5NetcdfLock lock;
  // All integer widths share one code, whether signed or not; the variable-length types further
  // down follow the same grouping by their element type.
  switch (xtype) {
  case NC_BYTE:
  case NC_UBYTE:
  case NC_SHORT:
  case NC_USHORT:
  case NC_INT:
  case NC_UINT:
  case NC_INT64:
  case NC_UINT64: return 0;
  case NC_FLOAT: return 1;
  case NC_DOUBLE: return 2;
  case NC_STRING: return 4;
  case NC_CHAR: return std::nullopt;
  default: break;
  }
  // Only ids above the atomic range can name user-defined types, so nothing else is looked up in
  // the file.
  if (xtype <= NC_MAX_ATOMIC_TYPE) return std::nullopt;
  std::array<char, NC_MAX_NAME + 1> name{};
  std::size_t size = 0;
  nc_type base = NC_NAT;
  std::size_t nfields = 0;
  int cls = 0;
  if (nc_inq_user_type(ncid, xtype, name.data(), &size, &base, &nfields, &cls) != NC_NOERR)
    return std::nullopt;
  // For a variable-length type, base is the element type that the switch below maps.
  if (cls != NC_VLEN) return std::nullopt;
  switch (base) {
  case NC_BYTE:
  case NC_UBYTE:
  case NC_SHORT:
  case NC_USHORT:
  case NC_INT:
  case NC_UINT:
  case NC_INT64:
  case NC_UINT64: return 5;
  case NC_FLOAT: return 6;
  case NC_DOUBLE: return 7;
  default: return std::nullopt;
  }
}

kyr_helper::Result<std::optional<NetcdfPropertyDescriptor>> netcdf_3d_variable_descriptor(int ncid,
                                                                                          int varid) {
  const kyr_helper::Hdf5NetcdfLock lock;
  std::array<char, NC_MAX_NAME + 1> name{};
  nc_type type = NC_NAT;
  int ndims = 0;
  int st = nc_inq_var(ncid, varid, name.data(), &type, &ndims, nullptr, nullptr);
  if (st != NC_NOERR) return nc_fail(st, "reading a variable");
  // An empty optional means that the variable does not qualify, by its dimensions or its type, and
  // is not an error; the listing function drops it and goes on.
  if (ndims != 3) return std::optional<NetcdfPropertyDescriptor>{};
  auto code = netcdf_variable_type_code(ncid, type);
  if (!code) return std::optional<NetcdfPropertyDescriptor>{};
  return std::optional<NetcdfPropertyDescriptor>{
      NetcdfPropertyDescriptor{std::string(name.data()), PropertyAlignment::PointAligned, *code}};
}

kyr_helper::Result<std::vector<NetcdfPropertyDescriptor>> netcdf_3d_variable_descriptors(int ncid) {
  const kyr_helper::Hdf5NetcdfLock lock;
  int nvars = 0;
  int st = nc_inq_nvars(ncid, &nvars);
  if (st != NC_NOERR) return nc_fail(st, "listing variables");
  std::vector<NetcdfPropertyDescriptor> out;
  // Variable ids within a group run from 0 to nvars - 1, so counting reaches each of them.
  // Variables of nested groups are not visited.
  for (int v = 0; v < nvars; ++v) {
    KYR_TRY(auto d, netcdf_3d_variable_descriptor(ncid, v));
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

} // namespace kyr_geometry
