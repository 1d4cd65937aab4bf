#include "kyr_parsers/netcdf/reader.hpp"

#include <netcdf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "../hdf5/hdf5_guard.hpp"
#include "../hdf5/hdf5_support.hpp"
#include "../located.hpp"
#include "axes.hpp"
#include "classic_header.hpp"
#include "decoding.hpp"
#include "grid_mapping.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::netcdf {

namespace {

using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using kyr_geometry::Vec3;
using Lock = kyr_helper::Hdf5NetcdfLock;

constexpr std::string_view kTarget = "kyr_parsers::netcdf";

/// Values pushed per data variable at a time: whole x rows, as many as fit.
constexpr std::size_t kBlockValues = std::size_t{1} << 18;

std::unexpected<kyr_helper::ErrorReport> nc_failure(int status) {
  return kyr_helper::fail_message(nc_strerror(status));
}

/// An open file, closed (under the lock) when dropped.
class NcFile {
public:
  NcFile() = default;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;
  ~NcFile() {
    if (id_ >= 0) {
      const Lock lock;
      nc_close(id_);
    }
  }
  Status open(const std::filesystem::path& path) {
    // A classic file's header is checked before netCDF-C reads it, here or in the probe, and
    // again in the bytes netCDF-C then opens (those the probe passed).
    KYR_TRY_VOID(check_classic_header(path, path.filename().string()));
    KYR_TRY(geoh5::GuardedFile guarded, geoh5::open_guarded(path, geoh5::ProbeKind::Netcdf));
    KYR_TRY_VOID(check_classic_header(guarded.open_path(), path.filename().string()));
    guarded_.emplace(std::move(guarded));
    // netCDF-C asks HDF5 for attributes a netCDF-4 file may lack while it opens one; HDF5 would
    // print each miss to stderr.
    geoh5::prepare_hdf5();
    const Lock lock;
    const int st = nc_open(open_path().c_str(), NC_NOWRITE, &id_);
    if (st != NC_NOERR) {
      id_ = -1;
      return nc_failure(st);
    }
    return {};
  }
  int id() const { return id_; }
  /// `e`, or where the file was replaced or removed under its name while it was read, that.
  kyr_helper::ErrorReport or_changed(kyr_helper::ErrorReport e, std::string_view file_name) const {
    if (!guarded_ || !guarded_->replaced()) return e;
    return kyr_helper::ErrorReport::message(
        fmt::format("The file {} changed while it was read: another file took its name, or it was removed ({}). Read "
                    "it again once it is written whole",
                    std::filesystem::path(file_name).filename().string(), e.display()));
  }
  /// The path to open the file by again (HDF5's view of it, the mapping of its values): the
  /// probed file's descriptor entry, whatever its path names by then.
  const std::filesystem::path& open_path() const { return guarded_->open_path(); }

private:
  std::optional<geoh5::GuardedFile> guarded_;
  int id_ = -1;
};

std::optional<int> var_id(int ncid, const char* name) {
  int id = -1;
  if (nc_inq_varid(ncid, name, &id) != NC_NOERR) return std::nullopt;
  return id;
}

struct VarInfo {
  std::string name;
  nc_type type = NC_NAT;
  std::vector<int> dims;
};

Result<VarInfo> var_info(int ncid, int varid) {
  char name[NC_MAX_NAME + 1] = {};
  int ndims = 0;
  VarInfo v;
  int st = nc_inq_var(ncid, varid, name, &v.type, &ndims, nullptr, nullptr);
  if (st != NC_NOERR) return nc_failure(st);
  v.name = name;
  v.dims.resize(static_cast<std::size_t>(ndims));
  if (ndims > 0 && (st = nc_inq_vardimid(ncid, varid, v.dims.data())) != NC_NOERR) return nc_failure(st);
  return v;
}

Result<std::string> dim_name(int ncid, int dim) {
  char name[NC_MAX_NAME + 1] = {};
  const int st = nc_inq_dimname(ncid, dim, name);
  if (st != NC_NOERR) return nc_failure(st);
  return std::string(name);
}

Result<std::size_t> dim_len(int ncid, int dim) {
  std::size_t n = 0;
  const int st = nc_inq_dimlen(ncid, dim, &n);
  if (st != NC_NOERR) return nc_failure(st);
  return n;
}

Result<int> var_count(int ncid) {
  int n = 0;
  const int st = nc_inq_nvars(ncid, &n);
  if (st != NC_NOERR) return nc_failure(st);
  return n;
}

bool has_attribute(int ncid, int varid, const char* name) {
  int id = 0;
  return nc_inq_attid(ncid, varid, name, &id) == NC_NOERR;
}

/// An attribute as a value: a single number, or a char text; nothing for lists, string
/// attributes and other types; an error when it exists but cannot be read.
Result<std::optional<ObjectAttributeValue>> nc_attribute_to_value(int ncid, int varid, const char* name) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  int st = nc_inq_att(ncid, varid, name, &type, &len);
  if (st != NC_NOERR) return nc_failure(st);
  if (type == NC_CHAR) {
    std::string text(len, '\0');
    if (len > 0 && (st = nc_get_att_text(ncid, varid, name, text.data())) != NC_NOERR) return nc_failure(st);
    // Read as UTF-8, what is none replaced, as netCDF4-python reads texts.
    return std::optional<ObjectAttributeValue>(ObjectAttributeValue::string(kyr_helper::codec::lossy_utf8(std::move(text))));
  }
  if (len != 1) return std::optional<ObjectAttributeValue>();
  switch (type) {
  case NC_BYTE: case NC_SHORT: case NC_INT: case NC_INT64: {
    long long v = 0;
    if ((st = nc_get_att_longlong(ncid, varid, name, &v)) != NC_NOERR) return nc_failure(st);
    return std::optional<ObjectAttributeValue>(ObjectAttributeValue::integer(v));
  }
  case NC_UBYTE: case NC_USHORT: case NC_UINT: case NC_UINT64: {
    unsigned long long v = 0;
    if ((st = nc_get_att_ulonglong(ncid, varid, name, &v)) != NC_NOERR) return nc_failure(st);
    // 64-bit values keep their bits.
    return std::optional<ObjectAttributeValue>(ObjectAttributeValue::integer(static_cast<std::int64_t>(v)));
  }
  case NC_FLOAT: case NC_DOUBLE: {
    double v = 0;
    if ((st = nc_get_att_double(ncid, varid, name, &v)) != NC_NOERR) return nc_failure(st);
    return std::optional<ObjectAttributeValue>(ObjectAttributeValue::float64(v));
  }
  default:
    return std::optional<ObjectAttributeValue>();
  }
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

/// Coordinates are read as doubles. For a string (or user-typed) variable netCDF converts the
/// stored values before it refuses them and loses what it converted, so such a variable is refused
/// here, with the status netCDF gives for it.
Status check_numeric(int ncid, int var) {
  nc_type t = NC_NAT;
  if (const int st = nc_inq_vartype(ncid, var, &t); st != NC_NOERR) return nc_failure(st);
  if (t >= NC_STRING) return nc_failure(NC_EBADTYPE);
  return {};
}

/// Asked before the values of a coordinate variable are read.
using BeforeReading = std::function<Status(int variable)>;

Status ask(const BeforeReading& before_reading, int variable) {
  return before_reading ? before_reading(variable) : Status{};
}

Result<std::vector<double>> first_values(int ncid, int var, std::size_t n, const BeforeReading& before_reading) {
  KYR_TRY_VOID(check_numeric(ncid, var));
  KYR_TRY_VOID(ask(before_reading, var));
  std::vector<double> out(n);
  const std::size_t start = 0;
  const int st = nc_get_vara_double(ncid, var, &start, &n, out.data());
  if (st != NC_NOERR) return nc_failure(st);
  return out;
}

Result<std::size_t> single_dim_len(int ncid, int var) {
  KYR_TRY(const VarInfo v, var_info(ncid, var));
  if (v.dims.size() != 1) return kyr_helper::fail_message("Expect that there is exactly one dimension for all coordinates");
  return dim_len(ncid, v.dims[0]);
}

/// The property kind of a data variable (three dimensions and a type the reader declares).
std::optional<PropertyValueType> declared_kind(nc_type t) {
  switch (t) {
  case NC_DOUBLE: return PropertyValueType::Float64;
  case NC_FLOAT: return PropertyValueType::Float32;
  case NC_STRING: return PropertyValueType::String;
  case NC_BYTE: case NC_UBYTE: case NC_SHORT: case NC_USHORT: case NC_INT: case NC_UINT: case NC_INT64:
  case NC_UINT64: return PropertyValueType::Int64;
  default: return std::nullopt;
  }
}

struct DataVariable {
  int id = 0;
  std::string name;
  nc_type type = NC_NAT;
  PropertyValueType kind = PropertyValueType::Float64;
  /// What its stored values stand for (its kind is `kind`).
  Decoding decoding;
  /// Along the variable's dimensions in the file's order until check_data_variables, then along
  /// x, y and z.
  std::array<std::size_t, 3> lengths{};
  /// The variable's values are read into the grid's order, x fastest: it lies over (z, y, x)
  /// (the usual CF order) or over another order of the three, not over (x, y, z).
  bool z_first = false;
  /// Where the file keeps the variable's values as one contiguous, unfiltered little-endian block
  /// of the type they are read as (a netCDF-4 variable stored so), to be read in place.
  std::optional<std::uint64_t> offset;
  /// For an order other than (x, y, z) and (z, y, x): the grid axis (0 x, 1 y, 2 z) of each of
  /// the variable's dimensions in the file's order. Such a variable is read in the file's order and
  /// put into the grid's order in tiles (get_box_in_grid_order).
  std::optional<std::array<int, 3>> axis_of_dim;
};

/// The most values of a file's data variables that may be fill values, standing for nothing that
/// the file stores: unwritten regions read as fill values, so a small file could otherwise
/// declare a grid of any size.
constexpr long double kMaxUnstoredValues = 1 << 24;

/// A netCDF-4 file seen through HDF5 (its variables are the root group's datasets), with the
/// account of what its compressed datasets give to the reading of its description, opened at
/// its first use; a classic file, which keeps every value uncompressed, has none. Used under the
/// netCDF lock.
class StoredView {
public:
  StoredView(int nc, const std::filesystem::path& path, const Hdf5Limits& limits)
      : nc_(nc), path_(path), limits_(limits) {}
  StoredView(const StoredView&) = delete;
  StoredView& operator=(const StoredView&) = delete;

  /// Whether the file is a netCDF-4 file, which is then open through HDF5.
  Result<bool> open() {
    if (file_) return true;
    int format = 0;
    if (const int st = nc_inq_format(nc_, &format); st != NC_NOERR) return nc_failure(st);
    if (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC) return false;
    // The file is opened again, by HDF5 itself, with the closing rule that netCDF-C opened it
    // with (HDF5 refuses a second opening under another one).
    geoh5::prepare_hdf5();
    const Lock lock;
    for (const H5F_close_degree_t degree : {H5F_CLOSE_WEAK, H5F_CLOSE_SEMI, H5F_CLOSE_STRONG}) {
      geoh5::Hid access(H5Pcreate(H5P_FILE_ACCESS));
      if (!access || H5Pset_fclose_degree(access.get(), degree) < 0) return geoh5::hdf5_failure();
      file_ = geoh5::Hid(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, access.get()));
      if (file_) break;
    }
    if (!file_) return geoh5::hdf5_failure();
    budget_.emplace(file_.get(), limits_);
    return true;
  }

  /// The dataset of a variable. netCDF-C stores a variable that shares a dimension's name
  /// without being its coordinate under another name, the dimension's own dataset under the
  /// plain one.
  Result<geoh5::Hid> dataset(const std::string& name) {
    const std::string renamed = "_nc4_non_coord_" + name;
    const bool moved = geoh5::exists(file_.get(), renamed.c_str());
    return geoh5::open_dataset(file_.get(), moved ? renamed.c_str() : name.c_str());
  }

  /// Checks the reading of a few values of the variable `var` (a coordinate), as the reading of
  /// all of its stored chunks: charged to the file's account, its storage checked.
  Status check_coordinate(int var) {
    KYR_TRY(const bool hdf5, open());
    if (!hdf5) return {};
    KYR_TRY(const VarInfo info, var_info(nc_, var));
    KYR_TRY(const geoh5::Hid d, dataset(info.name));
    return geoh5::check_reading(d.get(), 0, info.name);
  }

private:
  int nc_;
  std::filesystem::path path_;
  Hdf5Limits limits_;
  geoh5::Hid file_;
  std::optional<geoh5::InflationBudget> budget_;
};

/// The file offset of a dataset's values when they are one allocated, contiguous, unfiltered block
/// of little-endian values of the type the variable is read as, over the variable's lengths; else
/// nothing. Called under the netCDF lock.
std::optional<std::uint64_t> contiguous_offset(hid_t dataset, const DataVariable& d) {
  const hid_t expected = d.type == NC_DOUBLE ? H5T_IEEE_F64LE
                         : d.type == NC_FLOAT ? H5T_IEEE_F32LE
                         : d.type == NC_INT64 ? H5T_STD_I64LE
                                              : H5I_INVALID_HID;
  if (expected == H5I_INVALID_HID || d.decoding.packing) return std::nullopt;
  const geoh5::Hid plist(H5Dget_create_plist(dataset));
  if (!plist || H5Pget_layout(plist.get()) != H5D_CONTIGUOUS || H5Pget_nfilters(plist.get()) != 0) return std::nullopt;
  const geoh5::Hid type(H5Dget_type(dataset));
  if (!type || H5Tequal(type.get(), expected) <= 0) return std::nullopt;
  const geoh5::Hid space(H5Dget_space(dataset));
  hsize_t dims[3] = {};
  if (!space || H5Sget_simple_extent_ndims(space.get()) != 3 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 3)
    return std::nullopt;
  if (d.axis_of_dim) return std::nullopt; // reordered in tiles, never read in place
  for (std::size_t k = 0; k < 3; ++k)
    if (dims[k] != d.lengths[d.z_first ? 2 - k : k]) return std::nullopt;
  const haddr_t offset = H5Dget_offset(dataset);
  if (offset == HADDR_UNDEF) return std::nullopt;
  const long double bytes = static_cast<long double>(dims[0]) * dims[1] * dims[2] * static_cast<long double>(H5Tget_size(type.get()));
  if (static_cast<long double>(H5Dget_storage_size(dataset)) < bytes) return std::nullopt;
  return static_cast<std::uint64_t>(offset);
}

/// Refuses data variables whose declared values the file does not store, beyond the fill values
/// allowed, or whose storage cannot be read safely. A classic file keeps every value
/// uncompressed, so its length bounds them; a netCDF-4 file's stored chunks bound them, and
/// compressed chunks count by what they inflate to.
Status check_stored(int nc, const std::filesystem::path& path, std::vector<DataVariable>& variables,
                    StoredView& view, std::string& at) {
  KYR_TRY(const bool hdf5, view.open());
  if (hdf5) {
    const Lock lock;
    long double unstored = 0;
    for (auto& d : variables) {
      at = d.name;
      KYR_TRY(const geoh5::Hid dataset, view.dataset(d.name));
      const long double n = static_cast<long double>(d.lengths[0]) * d.lengths[1] * d.lengths[2];
      KYR_TRY(const std::uint64_t stored, geoh5::stored_elements(dataset.get(), d.name));
      if (n > static_cast<long double>(stored)) unstored += n - static_cast<long double>(stored);
      if (unstored > kMaxUnstoredValues)
        return kyr_helper::fail_message(fmt::format(
            "The data variable {} declares {} x {} x {} values, but the file stores only {} of them", d.name,
            d.lengths[0], d.lengths[1], d.lengths[2], stored));
      const auto values = static_cast<std::uint64_t>(std::min(n, static_cast<long double>(UINT64_MAX / 16)));
      KYR_TRY_VOID(geoh5::check_reading(dataset.get(), values, d.name));
      d.offset = contiguous_offset(dataset.get(), d);
    }
    at.clear();
    return {};
  }
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return kyr_helper::fail_message(fmt::format("Cannot read the size of {}: {}", path.string(), ec.message()));
  // The variables lie side by side, so together they take at most the file's length.
  long double total = 0;
  for (const auto& d : variables) {
    at = d.name;
    std::size_t size = 0;
    if (const int st = nc_inq_type(nc, d.type, nullptr, &size); st != NC_NOERR) return nc_failure(st);
    total += static_cast<long double>(d.lengths[0]) * d.lengths[1] * d.lengths[2] * size;
    if (total > static_cast<long double>(bytes) + kMaxUnstoredValues * size)
      return kyr_helper::fail_message(fmt::format("The data variable {} declares {} x {} x {} values, more than the {} "
                                                  "bytes of the file hold beside the variables before it",
                                                  d.name, d.lengths[0], d.lengths[1], d.lengths[2], bytes));
  }
  at.clear();
  return {};
}

} // namespace

std::optional<std::uint32_t> epsg_code_of(const ObjectAttributeValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.value)) {
    if (*i < 0 || *i > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
  }
  if (const auto* s = std::get_if<std::string>(&value.value)) {
    std::string_view t = *s;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
      if (n > 4294967295ULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<ParserPropertyType> property_type_of_nc_type(int ncid, int t) {
  switch (t) {
  case NC_BYTE: case NC_UBYTE: case NC_SHORT: case NC_USHORT: case NC_INT: case NC_UINT: case NC_INT64: case NC_UINT64:
    return ParserPropertyType::Int64;
  case NC_FLOAT: return ParserPropertyType::Float32;
  case NC_DOUBLE: return ParserPropertyType::Float64;
  case NC_STRING: return ParserPropertyType::String;
  default: break;
  }
  if (t <= NC_MAX_ATOMIC_TYPE) return std::nullopt;
  int klass = 0;
  nc_type base = NC_NAT;
  if (nc_inq_user_type(ncid, t, nullptr, nullptr, &base, nullptr, &klass) != NC_NOERR || klass != NC_VLEN)
    return std::nullopt;
  switch (base) {
  case NC_BYTE: case NC_UBYTE: case NC_SHORT: case NC_USHORT: case NC_INT: case NC_UINT: case NC_INT64: case NC_UINT64:
    return ParserPropertyType::VecInt64;
  case NC_FLOAT: return ParserPropertyType::VecFloat32;
  case NC_DOUBLE: return ParserPropertyType::VecFloat64;
  default: return std::nullopt;
  }
}

namespace {

/// Whether a variable of these dimensions is the coordinate variable of `name`: one dimension, of
/// that name. Called under the netCDF lock.
Result<bool> is_coordinate_variable(int ncid, const std::vector<int>& dims, const std::string& name) {
  if (dims.size() != 1) return false;
  KYR_TRY(const std::string d, dim_name(ncid, dims[0]));
  return d == name;
}

/// The value of the attribute "epsg" of the first coordinate variable, in id order, that has one;
/// nothing when none has one or its value is a list. Called under the netCDF lock.
Result<std::optional<ObjectAttributeValue>> find_epsg_attribute(int ncid) {
  KYR_TRY(const int n, var_count(ncid));
  for (int v = 0; v < n; ++v) {
    KYR_TRY(const VarInfo info, var_info(ncid, v));
    KYR_TRY(const bool coordinate, is_coordinate_variable(ncid, info.dims, info.name));
    if (!coordinate || !has_attribute(ncid, v, "epsg")) continue;
    return nc_attribute_to_value(ncid, v, "epsg");
  }
  return std::optional<ObjectAttributeValue>();
}

/// The name of the open file, for messages. Called under the netCDF lock.
std::string open_file_name(int ncid) {
  std::size_t len = 0;
  if (nc_inq_path(ncid, &len, nullptr) != NC_NOERR) return {};
  std::string path(len, '\0');
  if (nc_inq_path(ncid, &len, path.data()) != NC_NOERR) return {};
  return std::filesystem::path(path).filename().string();
}

/// The SRS of the grid mapping that the first three-dimensional variable with a "grid_mapping"
/// attribute names; none, with a warning naming the mapping, when it is missing or unreadable.
/// The attribute's first word is the mapping's name (CF's extended form "crs: x y" names the
/// variable before its colon). Called under the netCDF lock.
Result<SrsInfo> grid_mapping_of_data(int ncid) {
  KYR_TRY(const int n, var_count(ncid));
  for (int v = 0; v < n; ++v) {
    KYR_TRY(const VarInfo info, var_info(ncid, v));
    if (info.dims.size() != 3 || !has_attribute(ncid, v, "grid_mapping")) continue;
    nc_type t = NC_NAT;
    std::size_t len = 0;
    std::string text;
    if (nc_inq_att(ncid, v, "grid_mapping", &t, &len) == NC_NOERR && t == NC_CHAR) {
      text.assign(len, '\0');
      if (len > 0 && nc_get_att_text(ncid, v, "grid_mapping", text.data()) != NC_NOERR) text.clear();
    }
    const auto words = split_whitespace(text);
    std::string mapping = words.empty() ? std::string() : std::string(words.front());
    if (!mapping.empty() && mapping.back() == ':') mapping.pop_back();
    std::string why;
    int mapping_var = -1;
    if (mapping.empty()) why = "it is not a text that names a variable";
    else if (nc_inq_varid(ncid, mapping.c_str(), &mapping_var) != NC_NOERR) why = "the file has no such variable";
    if (why.empty()) {
      auto srs = grid_mapping_srs(ncid, mapping_var);
      if (srs) {
        SrsInfo out;
        out.proj4 = std::move(srs->proj4);
        if (srs->epsg) {
          out.found = true;
          out.epsg_code = *srs->epsg;
        }
        return out;
      }
      why = std::move(srs).error();
    }
    KYR_WARN(kTarget, "{}: the grid mapping \"{}\" of the variable {} gives no SRS: {}; the grid has no SRS",
             open_file_name(ncid), mapping, info.name, why);
    return SrsInfo{};
  }
  return SrsInfo{};
}

} // namespace

Result<SrsInfo> parse_srs(int ncid) {
  const Lock lock;
  KYR_TRY(const auto value, find_epsg_attribute(ncid));
  if (value) {
    if (const auto code = epsg_code_of(*value)) return SrsInfo{true, *code, std::nullopt};
  }
  // Auxiliary coordinates ("coordinates") name no SRS: longitudes and latitudes beside a grid
  // over projected axes say nothing of the projection. A CF grid mapping does.
  return grid_mapping_of_data(ncid);
}

Result<GridGeometry> parse_grid_geometry(int ncid, int x, int y, int z,
                                         const std::function<Status(int variable)>& before_reading) {
  const Lock lock;
  // The SRS does not place the grid, but a file whose "epsg" cannot be read is refused first.
  KYR_TRY(const SrsInfo srs, parse_srs(ncid));
  static_cast<void>(srs);
  KYR_TRY(const std::size_t nz, single_dim_len(ncid, z));
  if (nz < 2) return kyr_helper::fail_message("Expect at least 2 coordinates in each direction");
  KYR_TRY(const auto zv, first_values(ncid, z, 2, before_reading));
  const double dz = zv[1] - zv[0];
  KYR_TRY(const std::size_t nx, single_dim_len(ncid, x));
  KYR_TRY(const std::size_t ny, single_dim_len(ncid, y));
  if (nx < 2 || ny < 2) return kyr_helper::fail_message("Expect at least 2 coordinates in each direction");
  KYR_TRY(const auto xv, first_values(ncid, x, 2, before_reading));
  KYR_TRY(const auto yv, first_values(ncid, y, 2, before_reading));
  KYR_TRY(auto orientation, kyr_geometry::grid_orientation_from_axes(Vec3{xv[1] - xv[0], 0, 0},
                                                                      Vec3{0, yv[1] - yv[0], 0}, Vec3{0, 0, dz}));
  return GridGeometry{{xv[0], yv[0], zv[0]}, orientation};
}

namespace {

/// Why the file's global attribute "title" names no grid: it is of type `type`, neither a text
/// (char) nor a single string. Called under the netCDF lock.
std::string missing_title(int nc, std::string_view file_name, nc_type type) {
  char name[NC_MAX_NAME + 1] = {};
  if (nc_inq_type(nc, type, name, nullptr) != NC_NOERR) std::snprintf(name, sizeof name, "%d", static_cast<int>(type));
  return fmt::format("the global attribute \"title\" of the file {} is of type {}, not a text", file_name, name);
}

/// What the file says of its grid: its name, its points per axis, its placement and its data
/// variables, all checked before anything is begun in the sink.
struct GridDescription {
  std::string title;
  std::array<std::size_t, 3> counts{};
  GridGeometry placement;
  std::vector<DataVariable> variables;
};

constexpr const char* kAxisNames[3] = {"x", "y", "z"};

/// A variable's name and the names of its dimensions, as messages give them: "t (time, z, y, x)".
Result<std::string> with_dimensions(int nc, const VarInfo& info) {
  std::string names;
  for (const int d : info.dims) {
    KYR_TRY(const std::string n, dim_name(nc, d));
    names += (names.empty() ? "" : ", ") + n;
  }
  return fmt::format("{} ({})", info.name, names);
}

/// Names up to kNamedAtMost items, and how many more there are.
constexpr std::size_t kNamedAtMost = 8;
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t k = 0; k < items.size() && k < kNamedAtMost; ++k) out += (k == 0 ? "" : ", ") + items[k];
  if (items.size() > kNamedAtMost) out += fmt::format(" and {} more", items.size() - kNamedAtMost);
  return out;
}

/// Refuses a name that is no UTF-8, as netCDF4-python refuses a file of one: netCDF-C reads any
/// bytes of a netCDF-4 file (HDF5's names) as a name.
Status utf8_name(std::string_view name, std::string_view of) {
  if (is_utf8(name)) return {};
  return kyr_helper::fail_message(
      fmt::format("The name \"{}\" of {} is no UTF-8 text; netCDF names are UTF-8", printable(name), of));
}

/// The variables of the root group, in the file's order, their names and those of their
/// dimensions UTF-8. Called under the netCDF lock.
Result<std::vector<VarInfo>> all_variables(int nc) {
  KYR_TRY(const int n, var_count(nc));
  std::vector<VarInfo> out;
  for (int v = 0; v < n; ++v) {
    KYR_TRY(VarInfo info, var_info(nc, v));
    KYR_TRY_VOID(utf8_name(info.name, "a variable"));
    for (const int d : info.dims) {
      KYR_TRY(const std::string dim, dim_name(nc, d));
      KYR_TRY_VOID(utf8_name(dim, "a dimension"));
    }
    out.push_back(std::move(info));
  }
  return out;
}

/// The grid the data variables lie on: per axis (x, y, z) its dimension and coordinate variable.
struct GridAxes {
  std::array<int, 3> dims{};
  std::array<int, 3> coords{};
  std::array<std::string, 3> names; ///< of the coordinate variables
  bool z_down = false;
};

std::unexpected<kyr_helper::ErrorReport> no_coordinate(std::string_view file_name, const std::string& dim,
                                                       const std::string& variable) {
  const std::string file = std::filesystem::path(file_name).filename().string();
  const std::string axis = dim.size() == 1 ? std::string(1, static_cast<char>(std::tolower(dim[0]))) : std::string();
  const std::string text =
      axis == "x" || axis == "y" || axis == "z"
          ? fmt::format("No {} coordinate found for the data variable {}: {} has no variable \"{}\"", axis, variable,
                        file, dim)
          : fmt::format("No coordinate found for the dimension {} of the data variable {}: {} has no variable \"{}\"",
                        dim, variable, file, dim);
  return std::unexpected(detail::in_file(kyr_helper::ErrorReport::message(text), file_name));
}

/// The coordinate variable of dimension `dim` (its own one-dimensional variable), else a
/// variable of the dimension's name over one other dimension; `at` names it when it is at fault.
Result<int> coordinate_of(int nc, std::string_view file_name, int dim, const std::string& variable, std::string& at) {
  KYR_TRY(const std::string name, dim_name(nc, dim));
  const auto id = var_id(nc, name.c_str());
  if (!id) return no_coordinate(file_name, name, variable);
  at = name;
  KYR_TRY(const VarInfo info, var_info(nc, *id));
  if (info.dims.size() != 1) return kyr_helper::fail_message("Expect that there is exactly one dimension for all coordinates");
  return *id;
}

/// Why a coordinate cannot be an axis of the grid, for a kind that is no x, y or z.
std::string not_an_axis(const VarInfo& data, const std::string& coordinate, const CoordinateAxis& axis) {
  switch (axis.kind) {
  case AxisKind::Longitude:
  case AxisKind::Latitude:
    return fmt::format("The data variable {} lies over the {} {}{}: the grid model holds grids over projected x and y "
                       "axes, not geographic ones",
                       data.name, axis_kind_name(axis.kind), coordinate,
                       axis.units.empty() ? std::string() : fmt::format(" (units \"{}\")", axis.units));
  case AxisKind::Time:
    return fmt::format("The data variable {} lies over the time axis {}: the reader takes grids over x, y and z axes",
                       data.name, coordinate);
  default:
    return fmt::format("The data variable {} lies over {}, which is no x, y or z axis the reader knows: give it an "
                       "\"axis\" attribute (X, Y or Z), a \"positive\" attribute or the standard_name of a projected or "
                       "vertical coordinate",
                       data.name, coordinate);
  }
}

/// The x, y and z axes of a variable over three dimensions, found as CF finds them. Called
/// under the netCDF lock.
Result<GridAxes> axes_of(int nc, std::string_view file_name, const VarInfo& data, std::string& at) {
  GridAxes g;
  std::array<bool, 3> found{};
  for (std::size_t k = 0; k < 3; ++k) {
    at = data.name;
    KYR_TRY(const int coord, coordinate_of(nc, file_name, data.dims[k], data.name, at));
    KYR_TRY(const VarInfo info, var_info(nc, coord));
    const CoordinateAxis axis = axis_of_coordinate(nc, coord, info.name);
    at = data.name;
    if (axis.kind != AxisKind::X && axis.kind != AxisKind::Y && axis.kind != AxisKind::Z)
      return kyr_helper::fail_message(not_an_axis(data, info.name, axis));
    const auto a = static_cast<std::size_t>(axis.kind);
    if (found[a])
      return kyr_helper::fail_message(fmt::format("The data variable {} lies over two {} axes, {} and {}; the reader "
                                                  "takes one x, one y and one z axis",
                                                  data.name, axis_kind_name(axis.kind), g.names[a], info.name));
    found[a] = true;
    g.dims[a] = data.dims[k];
    g.coords[a] = coord;
    g.names[a] = info.name;
    if (axis.kind == AxisKind::Z) g.z_down = axis.down;
  }
  at.clear();
  return g;
}

/// The variables that serve others, by name, each with what it is to which variable.
using Serving = std::unordered_map<std::string, std::string>;

/// The variables that attributes of other variables name as serving them (auxiliary
/// coordinates, cell bounds, climatology bounds, cell measures, grid mappings, ancillary
/// variables): as CF has it, these are never data of their own. A variable serves only as it is
/// reached from the variables that no other one names (the data and the coordinate variables): a
/// variable that names itself, and variables that name each other with none of them named from
/// outside, serve nothing, and stay data as netCDF4-python reads them. Called under the netCDF
/// lock.
Serving serving_variables(int nc, const std::vector<VarInfo>& vars) {
  struct Role {
    const char* attribute;
    const char* what;
  };
  static constexpr Role kRoles[] = {{"coordinates", "an auxiliary coordinate"}, {"bounds", "the bounds"},
                                    {"climatology", "the climatology bounds"},  {"cell_measures", "a cell measure"},
                                    {"grid_mapping", "the grid mapping"},       {"ancillary_variables", "an ancillary variable"}};
  struct Named {
    std::size_t variable;
    std::string what;
  };
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t v = 0; v < vars.size(); ++v) index.try_emplace(vars[v].name, v);
  std::vector<std::vector<Named>> names(vars.size());
  std::vector<bool> named(vars.size(), false);
  for (std::size_t v = 0; v < vars.size(); ++v)
    for (const Role& role : kRoles) {
      nc_type t = NC_NAT;
      std::size_t len = 0;
      const int id = static_cast<int>(v);
      if (nc_inq_att(nc, id, role.attribute, &t, &len) != NC_NOERR || t != NC_CHAR) continue;
      std::string text(len, '\0');
      if (len > 0 && nc_get_att_text(nc, id, role.attribute, text.data()) != NC_NOERR) continue;
      const bool measures = std::string_view(role.attribute) == "cell_measures";
      for (auto& word : split_whitespace(text)) {
        if (!word.empty() && word.back() == ':') {
          // A cell measure is named after its kind ("volume: cell_volume"); a grid mapping may
          // name its coordinates after a colon ("crs: x y").
          if (measures) continue;
          word.pop_back();
        }
        const auto found = index.find(word);
        if (found == index.end() || found->second == v) continue;
        names[v].push_back({found->second, fmt::format("{} of {}", role.what, vars[v].name)});
        named[found->second] = true;
      }
    }
  // Breadth first from the variables no other one names, in the file's order.
  std::vector<std::size_t> queue;
  std::vector<bool> reached(vars.size(), false);
  for (std::size_t v = 0; v < vars.size(); ++v)
    if (!named[v]) {
      queue.push_back(v);
      reached[v] = true;
    }
  Serving out;
  for (std::size_t at = 0; at < queue.size(); ++at)
    for (const Named& n : names[queue[at]]) {
      if (reached[n.variable]) continue;
      reached[n.variable] = true;
      out.emplace(vars[n.variable].name, n.what);
      queue.push_back(n.variable);
    }
  return out;
}

/// Whether a variable may be data of a grid: over three dimensions, of a type that declares a
/// property kind, serving no other variable.
bool data_candidate(const VarInfo& info, const Serving& serving) {
  return info.dims.size() == 3 && declared_kind(info.type) && !serving.contains(info.name);
}

bool same_dimensions(const std::vector<int>& dims, const std::array<int, 3>& grid) {
  if (dims.size() != 3) return false;
  std::array<int, 3> a{dims[0], dims[1], dims[2]}, b = grid;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

/// Whether a variable is data of the grid over these dimensions: the variables the grid reading
/// stores as its properties and the header listing lists, in the file's order.
bool grid_data(const VarInfo& info, const std::array<int, 3>& grid, const Serving& serving) {
  return data_candidate(info, serving) && same_dimensions(info.dims, grid);
}

/// The axes that a file of coordinate variables alone gives its grid: one coordinate variable
/// (one dimension, of its own name) of each of x, y and z, none of them over another. Nothing
/// where the file has not exactly one of each, or holds a variable of numbers over three or more
/// dimensions, which is data that the grid would leave out. Called under the netCDF lock.
Result<std::optional<GridAxes>> coordinate_axes_alone(int nc, const std::vector<VarInfo>& vars,
                                                      const Serving& serving) {
  GridAxes g;
  std::array<int, 3> found{};
  for (int v = 0; v < static_cast<int>(vars.size()); ++v) {
    const VarInfo& info = vars[static_cast<std::size_t>(v)];
    if (info.dims.size() >= 3 && declared_kind(info.type) && !serving.contains(info.name)) return std::nullopt;
    KYR_TRY(const bool coordinate, is_coordinate_variable(nc, info.dims, info.name));
    if (!coordinate) continue;
    const CoordinateAxis axis = axis_of_coordinate(nc, v, info.name);
    if (axis.kind != AxisKind::X && axis.kind != AxisKind::Y && axis.kind != AxisKind::Z) continue;
    const auto k = static_cast<std::size_t>(axis.kind);
    ++found[k];
    g.dims[k] = info.dims[0];
    g.coords[k] = v;
    g.names[k] = info.name;
    if (axis.kind == AxisKind::Z) g.z_down = axis.down;
  }
  if (found != std::array<int, 3>{1, 1, 1}) return std::nullopt;
  return g;
}

/// The grid of the file: the axes of its first data variable over three dimensions (of a type
/// that declares a property kind; no variable that serves another) whose axes are x, y and z;
/// where none has them, the first one's fault. A file without such a variable gives the grid of
/// its x, y and z coordinate variables, which has no properties; a file without those either is
/// refused, naming what it holds.
Result<GridAxes> find_grid(int nc, std::string_view file_name, const std::vector<VarInfo>& vars,
                           const Serving& serving, std::string& at) {
  std::optional<kyr_helper::ErrorReport> first_fault;
  std::string first_at;
  for (const auto& info : vars) {
    if (!data_candidate(info, serving)) continue;
    auto axes = axes_of(nc, file_name, info, at);
    if (axes) return axes;
    if (!first_fault) {
      first_fault = std::move(axes).error();
      first_at = at;
    }
  }
  if (first_fault) {
    at = first_at;
    return std::unexpected(std::move(*first_fault));
  }
  KYR_TRY(const auto alone, coordinate_axes_alone(nc, vars, serving));
  if (alone) return *alone;
  std::vector<std::string> held;
  for (const auto& info : vars) {
    KYR_TRY(std::string named, with_dimensions(nc, info));
    // A variable over three dimensions that serves another is told as what it is: no data.
    if (const auto role = serving.find(info.name); role != serving.end() && info.dims.size() >= 3)
      named += ", " + role->second;
    held.push_back(std::move(named));
  }
  const std::string file = std::filesystem::path(file_name).filename().string();
  return std::unexpected(detail::in_file(
      kyr_helper::ErrorReport::message(
          held.empty() ? fmt::format("No grid variable found: {} holds no variables", file)
                       : fmt::format("No grid variable found: {} holds no variable of numbers over three dimensions "
                                     "(it holds {})",
                                     file, listed(held))),
      file_name));
}

/// The lengths of the grid's axes, each of at least two points. Called under the netCDF lock.
Status axis_counts(int nc, const GridAxes& axes, std::array<std::size_t, 3>& counts, std::string& at) {
  for (std::size_t k = 0; k < 3; ++k) {
    at = axes.names[k];
    KYR_TRY(const VarInfo info, var_info(nc, axes.coords[k]));
    KYR_TRY(counts[k], dim_len(nc, info.dims[0]));
    if (counts[k] < 2) return kyr_helper::fail_message("Expect at least 2 coordinates in each direction");
  }
  at.clear();
  return {};
}

/// The data variables over the grid's three dimensions of a type that declares a property kind
/// (none that serves another), with their lengths and decoding; `at` names a variable whose
/// decoding is refused. Called under the netCDF lock.
Result<std::vector<DataVariable>> grid_properties_of_variables(
    int nc, const std::vector<VarInfo>& vars, const GridAxes& axes,
    const Serving& serving, std::string& at) {
  std::vector<DataVariable> variables;
  for (int v = 0; v < static_cast<int>(vars.size()); ++v) {
    const VarInfo& info = vars[static_cast<std::size_t>(v)];
    if (!grid_data(info, axes.dims, serving)) continue;
    const auto kind = declared_kind(info.type);
    DataVariable d{v, info.name, info.type, *kind, {}, {}, false, std::nullopt, std::nullopt};
    for (std::size_t k = 0; k < 3; ++k) {
      KYR_TRY(d.lengths[k], dim_len(nc, info.dims[k]));
    }
    // A type without a reader is refused once the layout is checked.
    if (readable_type(info.type)) {
      at = info.name;
      KYR_TRY(d.decoding, variable_decoding(nc, v, info.type));
      d.kind = d.decoding.kind;
    }
    variables.push_back(std::move(d));
  }
  at.clear();
  return variables;
}

/// Says which variables the grid leaves unread, in one warning: those over other dimensions than
/// the grid's (other counts included), those of a type with no numbers, and those over the grid's
/// dimensions that serve others (what they serve said); coordinate variables, scalars and the
/// other variables that serve others are none of them. Called under the netCDF lock.
Status warn_unread_variables(int nc, std::string_view file_name, const std::vector<VarInfo>& vars,
                             const GridAxes& axes, const Serving& serving) {
  std::vector<std::string> unread;
  for (int v = 0; v < static_cast<int>(vars.size()); ++v) {
    const VarInfo& info = vars[static_cast<std::size_t>(v)];
    if (info.dims.empty()) continue;
    if (const auto role = serving.find(info.name); role != serving.end()) {
      // A variable over the grid's dimensions reads as data elsewhere: told as what it is.
      if (same_dimensions(info.dims, axes.dims) && declared_kind(info.type)) {
        KYR_TRY(std::string named, with_dimensions(nc, info));
        unread.push_back(named + ", " + role->second);
      }
      continue;
    }
    if (std::find(axes.coords.begin(), axes.coords.end(), v) != axes.coords.end()) continue;
    if (info.dims.size() == 1) {
      KYR_TRY(const std::string dim, dim_name(nc, info.dims[0]));
      if (dim == info.name) continue;
    }
    const bool on_grid = same_dimensions(info.dims, axes.dims);
    if (on_grid && declared_kind(info.type)) continue;
    KYR_TRY(std::string named, with_dimensions(nc, info));
    if (on_grid) {
      char type[NC_MAX_NAME + 1] = {};
      if (nc_inq_type(nc, info.type, type, nullptr) != NC_NOERR) std::snprintf(type, sizeof type, "%d", info.type);
      named = fmt::format("{} of type {}", info.name, type);
    }
    unread.push_back(std::move(named));
  }
  if (unread.empty()) return {};
  KYR_WARN(kTarget,
           "{}: {} {} not read: {}; the grid's properties are its variables of numbers over its x, y and z axes ({}, "
           "{}, {})",
           std::filesystem::path(file_name).filename().string(), unread.size(),
           unread.size() == 1 ? "variable is" : "variables are", listed(unread), axes.names[0], axes.names[1],
           axes.names[2]);
  return {};
}

/// True when the variable lies over exactly three dimensions, named in this order as the names
/// given (dimension names are unique in a file's group, so this is the same dimensions).
Result<bool> has_dimensions_named(int nc, const VarInfo& info, const std::array<std::string, 3>& names) {
  if (info.dims.size() != 3) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    KYR_TRY(const std::string name, dim_name(nc, info.dims[k]));
    if (name != names[k]) return false;
  }
  return true;
}

/// Every data variable lies over the grid's dimensions of x, y and z (in any order; (x, y, z)
/// and (z, y, x) are read straight), holds one value per grid point and is of a type with a reader: nothing is
/// begun in the sink for a file that cannot be read whole. The variables' lengths go in grid
/// order (x, y, z). Called under the netCDF lock.
Status check_data_variables(int nc, std::vector<DataVariable>& variables, const GridAxes& axes,
                            const std::array<std::size_t, 3>& counts, std::string& at) {
  std::array<std::string, 3> xyz;
  for (std::size_t k = 0; k < 3; ++k) {
    KYR_TRY(xyz[k], dim_name(nc, axes.dims[k]));
  }
  const std::array<std::string, 3> zyx{xyz[2], xyz[1], xyz[0]};
  for (auto& d : variables) {
    at = d.name;
    KYR_TRY(const VarInfo info, var_info(nc, d.id));
    KYR_TRY(const bool in_xyz, has_dimensions_named(nc, info, xyz));
    if (in_xyz) continue;
    KYR_TRY(const bool in_zyx, has_dimensions_named(nc, info, zyx));
    if (!in_zyx) {
      // Another order of the grid's three dimensions (as a grid whose first axis runs along y
      // is written): each dimension is placed by its name.
      std::array<std::string, 3> order;
      std::array<int, 3> axes_of{-1, -1, -1};
      for (std::size_t k = 0; k < 3 && k < info.dims.size(); ++k) {
        KYR_TRY(order[k], dim_name(nc, info.dims[k]));
        for (int a = 0; a < 3; ++a)
          if (order[k] == xyz[static_cast<std::size_t>(a)]) axes_of[k] = a;
      }
      const bool each_once = info.dims.size() == 3 && axes_of[0] >= 0 && axes_of[1] >= 0 && axes_of[2] >= 0 &&
                             axes_of[0] != axes_of[1] && axes_of[0] != axes_of[2] && axes_of[1] != axes_of[2];
      if (!each_once)
        return kyr_helper::fail_message(
            fmt::format("The data variable {} lies over the dimensions ({}, {}, {}); the reader takes the grid's "
                        "dimensions ({}, {}, {}) in any order",
                        d.name, order[0], order[1], order[2], xyz[0], xyz[1], xyz[2]));
      std::array<std::size_t, 3> along{};
      for (std::size_t k = 0; k < 3; ++k) along[static_cast<std::size_t>(axes_of[k])] = d.lengths[k];
      d.lengths = along;
      d.axis_of_dim = axes_of;
      d.z_first = true;
      continue;
    }
    d.z_first = true;
    std::swap(d.lengths[0], d.lengths[2]);
  }
  for (const auto& d : variables) {
    at = d.name;
    if (d.lengths != counts)
      return kyr_helper::fail_message(fmt::format(
          "The data variable {} has {} x {} x {} values, the coordinates give {} x {} x {} grid points", d.name,
          d.lengths[0], d.lengths[1], d.lengths[2], counts[0], counts[1], counts[2]));
    if (!readable_type(d.type)) return kyr_helper::fail_message("unsupported property type combination");
  }
  at.clear();
  return {};
}

/// Refuses axes of unequal steps: the placement takes the first step of each. Called under the
/// netCDF lock.
Status check_regular_axes(int nc, const GridAxes& axes, const std::array<std::size_t, 3>& counts, std::string& at) {
  for (std::size_t k = 0; k < 3; ++k) {
    at = axes.names[k];
    KYR_TRY_VOID(check_regular_axis(nc, axes.coords[k], kAxisNames[k], axes.names[k], counts[k]));
  }
  at.clear();
  return {};
}

/// Refuses a grid whose placement leaves the doubles: coordinates near the largest double make a
/// step (the difference of two values) or a far corner overflow, and the grid would be stored with
/// infinite or NaN places.
Status check_finite_placement(const GridAxes& axes, const GridGeometry& placement,
                              const std::array<std::size_t, 3>& counts, std::string& at) {
  const auto& o = placement.origin;
  const auto as_i64 = [](std::size_t n) { return static_cast<std::int64_t>(n); };
  const kyr_geometry::GridBound bounds{{0, 0, 0}, {as_i64(counts[0]), as_i64(counts[1]), as_i64(counts[2])}};
  std::optional<int> axis;
  if (!std::isfinite(o.x)) axis = 0;
  else if (!std::isfinite(o.y)) axis = 1;
  else if (!std::isfinite(o.z)) axis = 2;
  else axis = kyr_geometry::grid_first_non_finite_axis(o, placement.orientation, bounds);
  if (!axis) return {};
  const auto k = static_cast<std::size_t>(*axis);
  at = axes.names[k];
  return kyr_helper::fail_message(fmt::format(
      "The {} axis (variable {}) is not placed at finite coordinates: its first step or its extent over {} values "
      "passes the largest double; the reader takes grids whose places are finite numbers",
      kAxisNames[k], axes.names[k], counts[k]));
}

/// A vertical axis counted downwards (depth) places the grid at the heights of its values: the
/// negated ones.
void place_downwards(GridGeometry& placement) {
  placement.origin.z = -placement.origin.z;
  auto& w = placement.orientation.w_direction;
  w = Vec3{-w.u, -w.v, -w.w};
}

/// The grid's name: the global attribute `title`, a text (char) or a single string (as netCDF-4
/// writers store string-typed attributes); the file's name without its extension when the file has
/// none, which CF allows. A title of another type is refused. Called under the netCDF lock.
Result<std::string> grid_name(int nc, std::string_view file_name, std::string_view refusal) {
  nc_type title_type = NC_NAT;
  std::size_t title_len = 0;
  if (nc_inq_att(nc, NC_GLOBAL, "title", &title_type, &title_len) != NC_NOERR)
    return std::filesystem::path(file_name).stem().string();
  if (title_type == NC_CHAR) {
    KYR_TRY(const auto value, nc_attribute_to_value(nc, NC_GLOBAL, "title"));
    if (value) return std::get<std::string>(value->value);
  }
  if (title_type == NC_STRING && title_len == 1) {
    char* text = nullptr;
    if (const int st = nc_get_att_string(nc, NC_GLOBAL, "title", &text); st != NC_NOERR) return nc_failure(st);
    std::string name = text != nullptr ? text : "";
    nc_free_string(1, &text);
    return name;
  }
  return std::unexpected(detail::in_file(
      kyr_helper::ErrorReport::message(fmt::format("{}: {}", refusal, missing_title(nc, file_name, title_type))),
      file_name));
}

/// The grid, or the failure and in `at` the variable it concerns (empty when none).
Result<GridDescription> read_grid_description(int nc, const std::filesystem::path& path, std::string_view file_name,
                                              const Hdf5Limits& limits, std::string& at) {
  const Lock lock;
  GridDescription g;
  // What the coordinates and the data variables give counts against one account of the file.
  StoredView view(nc, path, limits);
  KYR_TRY(const std::vector<VarInfo> vars, all_variables(nc));
  const auto serving = serving_variables(nc, vars);
  KYR_TRY(const GridAxes axes, find_grid(nc, file_name, vars, serving, at));
  KYR_TRY_VOID(axis_counts(nc, axes, g.counts, at));
  const auto check_coordinate = [&](int var) -> Status {
    auto checked = view.check_coordinate(var);
    if (!checked) {
      if (auto info = var_info(nc, var)) at = info->name;
    }
    return checked;
  };
  KYR_TRY(g.placement, parse_grid_geometry(nc, axes.coords[0], axes.coords[1], axes.coords[2], check_coordinate));
  if (axes.z_down) place_downwards(g.placement);
  KYR_TRY_VOID(check_finite_placement(axes, g.placement, g.counts, at));
  KYR_TRY(g.variables, grid_properties_of_variables(nc, vars, axes, serving, at));
  KYR_TRY_VOID(check_data_variables(nc, g.variables, axes, g.counts, at));
  KYR_TRY_VOID(check_stored(nc, path, g.variables, view, at));
  KYR_TRY_VOID(check_regular_axes(nc, axes, g.counts, at));
  KYR_TRY(g.title, grid_name(nc, file_name, "No grid name found"));
  KYR_TRY_VOID(warn_unread_variables(nc, file_name, vars, axes, serving));
  return g;
}

/// Begins the grid in the sink: a collection of one voxet part with one property per data
/// variable, one value per point of the index box (0, 0, 0) to (nx, ny, nz), as for SEG-Y volumes.
Status begin_voxet(kyr_geometry::GeometrySink& sink, const GridDescription& g) {
  kyr_geometry::PropertyList properties;
  for (const auto& d : g.variables)
    properties.emplace_back(d.name, kyr_geometry::PropertyAlignment::CellAligned, PropertyValues::empty(d.kind));
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(g.title, g.placement.origin, std::move(properties), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  const auto as_i64 = [](std::size_t n) { return static_cast<std::int64_t>(n); };
  kyr_geometry::GridPartLayout layout{
      kyr_geometry::GridBound{{0, 0, 0}, {as_i64(g.counts[0]), as_i64(g.counts[1]), as_i64(g.counts[2])}},
      g.placement.orientation, std::nullopt, std::nullopt};
  return sink.begin_part(kyr_geometry::GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt);
}

/// The values of one data variable in the type they are read as: doubles, floats, or 64-bit
/// integers for every integer type.
using VariableValues = std::variant<std::vector<double>, std::vector<float>, std::vector<long long>>;

VariableValues values_for(const DataVariable& d) {
  if (d.type == NC_DOUBLE) return std::vector<double>();
  if (d.type == NC_FLOAT) return std::vector<float>();
  return std::vector<long long>();
}

int get_box(int nc, int var, const std::size_t* start, const std::size_t* count, double* out) {
  return nc_get_vara_double(nc, var, start, count, out);
}
int get_box(int nc, int var, const std::size_t* start, const std::size_t* count, float* out) {
  return nc_get_vara_float(nc, var, start, count, out);
}
int get_box(int nc, int var, const std::size_t* start, const std::size_t* count, long long* out) {
  return nc_get_vara_longlong(nc, var, start, count, out);
}

/// A box of a variable over the grid's dimensions in another order, read into the grid's order
/// (x fastest): the box is read in the file's order into `scratch`, then each value is put at
/// its place along the grid axis of its file dimension.
template <typename T>
int get_box_in_grid_order(int nc, const DataVariable& d, const std::array<std::size_t, 3>& start,
                          const std::array<std::size_t, 3>& count, T* out, std::vector<T>& scratch) {
  const std::array<std::size_t, 3> stride{1, count[0], count[0] * count[1]};
  std::size_t file_start[3], file_count[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const auto a = static_cast<std::size_t>((*d.axis_of_dim)[k]);
    file_start[k] = start[a];
    file_count[k] = count[a];
  }
  scratch.resize(count[0] * count[1] * count[2]);
  if (const int st = get_box(nc, d.id, file_start, file_count, scratch.data()); st != NC_NOERR) return st;
  // The box's values in the grid's order, x fastest, each taken from its place in the file's
  // order (the stride of each grid axis there): the writes run on, in tiles of kTile along x and
  // along the axis that is fastest in the file, so that the reads stay in a few cache lines.
  std::array<std::size_t, 3> in{};
  for (std::size_t k = 0; k < 3; ++k) {
    std::size_t after = 1;
    for (std::size_t m = k + 1; m < 3; ++m) after *= file_count[m];
    in[static_cast<std::size_t>((*d.axis_of_dim)[k])] = after;
  }
  const std::size_t fast = static_cast<std::size_t>((*d.axis_of_dim)[2]); // the file's fastest grid axis
  constexpr std::size_t kTile = 16;
  const T* from = scratch.data();
  if (fast == 0) {
    for (std::size_t z = 0; z < count[2]; ++z)
      for (std::size_t y = 0; y < count[1]; ++y) {
        T* row = out + (z * count[1] + y) * count[0];
        const T* src = from + z * in[2] + y * in[1];
        for (std::size_t x = 0; x < count[0]; ++x) row[x] = src[x];
      }
    return NC_NOERR;
  }
  // The other axis (neither x nor the file's fastest) runs outermost.
  const std::size_t other = 3 - fast; // 1 + 2 - fast, the remaining one of 1 and 2
  for (std::size_t o = 0; o < count[other]; ++o)
    for (std::size_t f0 = 0; f0 < count[fast]; f0 += kTile)
      for (std::size_t x0 = 0; x0 < count[0]; x0 += kTile) {
        const std::size_t fe = std::min(count[fast], f0 + kTile), xe = std::min(count[0], x0 + kTile);
        for (std::size_t f = f0; f < fe; ++f) {
          const std::size_t at = o * stride[other] + f * stride[fast];
          const T* src = from + o * in[other] + f * in[fast];
          for (std::size_t x = x0; x < xe; ++x) out[at + x] = src[x * in[0]];
        }
      }
  return NC_NOERR;
}

/// The z layers reordered from a band into the grid's order at a time: the band is read a few
/// contiguous values per point, which keeps both sides of the copy in a few cache lines.
constexpr std::size_t kStageLayers = 16;

/// How the values are read. Pushes go in blocks, as `rows` whole x rows of one z slice (or, when
/// an x row is longer than kBlockValues, stretches of `run` values of one row), per data variable in
/// turn. The file keeps z fastest, so the values are read in bands: boxes of grid points, each
/// read per variable in one call, in the file's own order, then reordered in memory, up to
/// `stage` z layers at a time, into the grid's order (x fastest). A band is as many whole z
/// layers as the bound holds; when one layer is more than the bound, rows of one layer; when one
/// row is more, stretches of one row; never less than one block.
struct BandPlan {
  std::size_t run = 0, rows = 0;       ///< a push block: run values by rows rows
  std::array<std::size_t, 3> band{};   ///< a band's extent along x, y and z
  std::size_t stage = 1;               ///< z layers reordered at a time
  std::size_t chunk_layers = 0;        ///< z layers of a chunk that bands keep to (0: none)
};

/// The chunk extents of a variable along x, y and z; none for a contiguous (or classic) one.
std::optional<std::array<std::size_t, 3>> chunk_extents(int nc, const DataVariable& d) {
  int storage = NC_CONTIGUOUS;
  std::array<std::size_t, 3> chunks{};
  if (nc_inq_var_chunking(nc, d.id, &storage, chunks.data()) != NC_NOERR || storage != NC_CHUNKED) return std::nullopt;
  for (const std::size_t c : chunks)
    if (c == 0) return std::nullopt;
  if (d.axis_of_dim) {
    std::array<std::size_t, 3> along{};
    for (std::size_t k = 0; k < 3; ++k) along[static_cast<std::size_t>((*d.axis_of_dim)[k])] = chunks[k];
    return along;
  }
  if (d.z_first) std::swap(chunks[0], chunks[2]);
  return chunks;
}

std::size_t element_bytes(const DataVariable& d) { return d.type == NC_FLOAT ? sizeof(float) : sizeof(double); }

/// The plan for the grid's variables within `bound` bytes (bands and reordered layers of all
/// variables together), bands keeping to whole chunk layers of the first chunked variable.
/// Called under the netCDF lock.
BandPlan plan_bands(int nc, const GridDescription& g, std::uint64_t bound) {
  const std::size_t nx = g.counts[0], ny = g.counts[1], nz = g.counts[2];
  BandPlan plan;
  plan.run = std::min(nx, kBlockValues);
  plan.rows = nx > kBlockValues ? 1 : std::max<std::size_t>(1, std::min(ny, kBlockValues / nx));
  std::uint64_t per_point = 0;
  // A variable read through a box in the file's order holds that box beside its band.
  for (const auto& d : g.variables) per_point += element_bytes(d) * (d.axis_of_dim ? 2 : 1);
  per_point = std::max<std::uint64_t>(per_point, 1);
  // What the bound holds of the band and the layers reordered from it, counted in points.
  const long double points = static_cast<long double>(bound / per_point);
  const long double layer = static_cast<long double>(nx) * static_cast<long double>(ny);
  for (const auto& d : g.variables)
    if (const auto chunks = chunk_extents(nc, d)) {
      plan.chunk_layers = (*chunks)[2];
      break;
    }
  if (points >= 2 * layer) {
    // Whole layers; the reordered ones take up to a sixteenth more.
    const auto layers = static_cast<std::size_t>(std::min(points / layer, static_cast<long double>(2 * nz)));
    plan.stage = std::clamp<std::size_t>(layers / (kStageLayers + 1), 1, kStageLayers);
    std::size_t bz = std::min(nz, layers - plan.stage);
    if (plan.chunk_layers > 0 && bz >= plan.chunk_layers && bz < nz) bz -= bz % plan.chunk_layers;
    plan.band = {nx, ny, bz};
    plan.stage = std::min(plan.stage, bz);
    return plan;
  }
  if (nx <= kBlockValues) {
    // Rows of one layer, a whole number of blocks: the band and its reordered copy.
    const auto fit = static_cast<std::size_t>(points / (2 * static_cast<long double>(nx)));
    plan.band = {nx, std::min(ny, std::max(plan.rows, fit - fit % plan.rows)), 1};
    return plan;
  }
  // Stretches of one row, a whole number of runs.
  const auto fit = static_cast<std::size_t>(points / 2);
  plan.band = {std::min(nx, std::max(plan.run, fit - fit % plan.run)), 1, 1};
  return plan;
}

/// The chunk cache each variable needs (0 for one that is not chunked): the chunks one band
/// touches, where a band does not read whole chunks; bands of whole chunk layers read each chunk
/// in one call, which needs none. Called under the netCDF lock.
std::vector<std::uint64_t> chunk_cache_needs(int nc, const GridDescription& g, const BandPlan& plan) {
  std::vector<std::uint64_t> needs;
  for (const auto& d : g.variables) {
    const auto chunks = chunk_extents(nc, d);
    long double bytes = 0;
    if (chunks) {
      bytes = static_cast<long double>(element_bytes(d));
      bool whole = true;
      for (std::size_t a = 0; a < 3; ++a) {
        const std::size_t c = (*chunks)[a], b = plan.band[a];
        // The most chunks a range of b points meets.
        const std::size_t spans = std::min((b + c - 2) / c + 1, (g.counts[a] + c - 1) / c);
        bytes *= static_cast<long double>(spans) * static_cast<long double>(c);
        if (b % c != 0 && b != g.counts[a]) whole = false;
      }
      if (whole) bytes = 0;
    }
    needs.push_back(static_cast<std::uint64_t>(std::min(bytes, static_cast<long double>(UINT64_MAX / 2))));
  }
  return needs;
}

/// The bands and the chunk caches within `bound` bytes together: when the caches the first plan
/// needs would pass the bound beside its bands, up to half of it goes to the caches and the bands
/// are planned in the rest. Sets every chunked variable's cache to its share before anything is
/// read (netCDF's own default would come on top of the bound). `caches` gets the bytes given to
/// the caches. Called under the netCDF lock.
Result<BandPlan> plan_reading(int nc, const GridDescription& g, std::uint64_t bound, std::uint64_t& caches) {
  BandPlan plan = plan_bands(nc, g, bound);
  std::vector<std::uint64_t> needs = chunk_cache_needs(nc, g, plan);
  long double wanted = 0;
  for (const auto n : needs) wanted += static_cast<long double>(n);
  if (wanted > 0) {
    const std::uint64_t share = static_cast<std::uint64_t>(std::min(wanted, static_cast<long double>(bound / 2)));
    plan = plan_bands(nc, g, bound - share);
    needs = chunk_cache_needs(nc, g, plan);
    wanted = 0;
    for (const auto n : needs) wanted += static_cast<long double>(n);
    if (wanted > static_cast<long double>(share))
      for (auto& n : needs)
        n = static_cast<std::uint64_t>(static_cast<long double>(n) * static_cast<long double>(share) / wanted);
  }
  caches = 0;
  for (std::size_t p = 0; p < g.variables.size(); ++p) {
    const auto& d = g.variables[p];
    const auto chunks = chunk_extents(nc, d);
    if (!chunks) continue;
    const std::size_t chunk_bytes = element_bytes(d) * (*chunks)[0] * (*chunks)[1] * (*chunks)[2];
    const std::size_t held = needs[p] / std::max<std::size_t>(chunk_bytes, 1);
    if (const int st = nc_set_var_chunk_cache(nc, d.id, static_cast<std::size_t>(needs[p]),
                                              std::min<std::size_t>(held * 10 + 1, 1'000'003), 0.75f);
        st != NC_NOERR)
      return nc_failure(st);
    caches += needs[p];
  }
  return plan;
}

/// Copies z layers [kk0, kk0 + layers) of a band of bx by by by bz points (z fastest) into `stage`
/// in the grid's order (x fastest, then y, then z).
template <typename T>
void reorder_layers(const std::vector<T>& band, std::size_t bx, std::size_t by, std::size_t bz, std::size_t kk0,
                    std::size_t layers, std::vector<T>& stage) {
  stage.resize(bx * by * layers);
  const std::size_t layer = bx * by;
  for (std::size_t j = 0; j < by; ++j)
    for (std::size_t i = 0; i < bx; ++i) {
      const T* from = band.data() + (i * by + j) * bz + kk0;
      T* to = stage.data() + j * bx + i;
      for (std::size_t q = 0; q < layers; ++q) to[q * layer] = from[q];
    }
}

/// The element type a property holds for values read as T.
template <typename T>
using HeldElement = std::conditional_t<std::is_same_v<T, long long>, std::int64_t, T>;

template <typename E>
constexpr PropertyValueType kind_of() {
  return std::is_same_v<E, double> ? PropertyValueType::Float64
         : std::is_same_v<E, float> ? PropertyValueType::Float32
                                    : PropertyValueType::Int64;
}

/// Whether a stored value stands for no value.
template <typename T>
bool is_missing(const DataVariable& d, T v) {
  return d.decoding.masks(v);
}

/// The one stored value that alone stands for no value in a variable's values read as T (its
/// usual mask, tested while the values are copied); nothing where its mask is another.
template <typename T>
std::optional<T> single_fill(const DataVariable& d) {
  const auto one = std::visit([](const auto& m) -> std::optional<long double> {
    if (const auto v = m.single()) return static_cast<long double>(*v);
    return std::nullopt;
  }, d.decoding.mask);
  if (!one) return std::nullopt;
  const T t = static_cast<T>(*one);
  if (static_cast<long double>(t) != *one) return std::nullopt;
  return t;
}

/// Writes the decoded values of `n` stored values into `to` and tells whether any of them may
/// stand for no value: in one pass where the mask is one value, which the copy compares as it
/// goes (no value branches); else by testing each value.
template <typename T, typename E>
bool write_decoded(const DataVariable& d, const T* from, std::size_t n, E* to) {
  if (!d.decoding.masks_any()) {
    if constexpr (std::is_same_v<T, E>) {
      if (!d.decoding.packing) {
        std::memcpy(to, from, n * sizeof(E));
        return false;
      }
    }
    for (std::size_t o = 0; o < n; ++o) to[o] = d.decoding.value<E>(from[o]);
    return false;
  }
  const std::optional<T> fill = single_fill<T>(d);
  if (!fill) {
    bool any = false;
    for (std::size_t o = 0; o < n; ++o) {
      to[o] = d.decoding.value<E>(from[o]);
      any = any || is_missing(d, from[o]);
    }
    return any;
  }
  const T m = *fill;
  unsigned hits = 0;
  if constexpr (std::is_same_v<T, E>) {
    if (!d.decoding.packing) {
      for (std::size_t o = 0; o < n; ++o) {
        const T v = from[o];
        to[o] = v;
        hits |= static_cast<unsigned>(v == m);
      }
      return hits != 0;
    }
  }
  for (std::size_t o = 0; o < n; ++o) {
    to[o] = d.decoding.value<E>(from[o]);
    hits |= static_cast<unsigned>(from[o] == m);
  }
  return hits != 0;
}

/// Pushes `n` values of data variable p, read as T, as the property's next block of elements E
/// (of the variable's kind): its missing values as nulls, the others decoded. The values are
/// written and their mask tested in one pass; only a block that holds a missing value is passed
/// over again, to mark it.
template <typename T, typename E>
Status push_decoded(kyr_geometry::GeometrySink& sink, std::size_t p, const DataVariable& d, const T* from,
                    std::size_t n) {
  PropertyValues values = PropertyValues::empty(d.kind);
  auto* nullable = dynamic_cast<kyr_geometry::NullableValues<E>*>(&values.as<kind_of<E>()>());
  if (nullable == nullptr) kyr_helper::panic("a netCDF data variable without a nullable container");
  nullable->reserve_exact(n);
  const std::span<E> slots = nullable->push_block_for_overwrite(n);
  if (write_decoded(d, from, n, slots.data()))
    for (std::size_t o = 0; o < n; ++o)
      if (is_missing(d, from[o])) nullable->set(o, std::nullopt);
  return sink.push_values(p, values);
}

/// Pushes `n` values of data variable p, read as T, in the elements of its kind.
template <typename T>
Status push_block(kyr_geometry::GeometrySink& sink, std::size_t p, const DataVariable& d, const T* from, std::size_t n) {
  switch (d.kind) {
  case PropertyValueType::Float32: return push_decoded<T, float>(sink, p, d, from, n);
  case PropertyValueType::Float64: return push_decoded<T, double>(sink, p, d, from, n);
  default: return push_decoded<T, std::int64_t>(sink, p, d, from, n);
  }
}

/// The bytes a variable's band and reordered layers hold.
std::uint64_t held_bytes(const VariableValues& v) {
  return std::visit([](const auto& values) { return static_cast<std::uint64_t>(values.capacity() * sizeof(values[0])); }, v);
}

/// Pushes the values of every data variable in grid order: x fastest, then y, then z, in the
/// blocks and bands of plan_bands within `bound` bytes. On a failure `variable` names the
/// variable being read. `held` gets the most bytes of bands, reordered layers and chunk caches.
Status push_banded_values(kyr_geometry::GeometrySink& sink, int nc, const GridDescription& g, std::uint64_t bound,
                          std::string& variable, std::uint64_t& held) {
  const std::size_t nx = g.counts[0], ny = g.counts[1], nz = g.counts[2];
  BandPlan plan;
  std::uint64_t caches = 0;
  {
    const Lock lock;
    KYR_TRY(plan, plan_reading(nc, g, bound, caches));
  }
  const auto [bx, by, bz] = plan.band;
  std::vector<VariableValues> bands, stages;
  for (const auto& d : g.variables) {
    bands.push_back(values_for(d));
    stages.push_back(values_for(d));
  }
  const auto account = [&] {
    std::uint64_t now = caches;
    for (std::size_t p = 0; p < bands.size(); ++p) now += held_bytes(bands[p]) + held_bytes(stages[p]);
    held = std::max(held, now);
  };
  for (std::size_t z0 = 0; z0 < nz;) {
    // A band keeps to one chunk layer when it holds less than one.
    std::size_t depth = std::min(bz, nz - z0);
    if (plan.chunk_layers > bz) depth = std::min(depth, plan.chunk_layers - z0 % plan.chunk_layers);
    for (std::size_t y0 = 0; y0 < ny; y0 += by)
      for (std::size_t x0 = 0; x0 < nx; x0 += bx) {
        const std::size_t cx = std::min(bx, nx - x0), cy = std::min(by, ny - y0);
        for (std::size_t p = 0; p < g.variables.size(); ++p) {
          // A variable over (z, y, x) reads its box in the grid's order already.
          const bool z_first = g.variables[p].z_first;
          const std::size_t start[3] = {z_first ? z0 : x0, y0, z_first ? x0 : z0};
          const std::size_t count[3] = {z_first ? depth : cx, cy, z_first ? cx : depth};
          const int st = std::visit(
              [&](auto& band) {
                band.resize(cx * cy * depth);
                const Lock lock;
                if (g.variables[p].axis_of_dim) {
                  auto& scratch = std::get<std::decay_t<decltype(band)>>(stages[p]);
                  return get_box_in_grid_order(nc, g.variables[p], {x0, y0, z0}, {cx, cy, depth}, band.data(), scratch);
                }
                return get_box(nc, g.variables[p].id, start, count, band.data());
              },
              bands[p]);
          if (st != NC_NOERR) {
            variable = g.variables[p].name;
            return nc_failure(st);
          }
        }
        for (std::size_t kk0 = 0; kk0 < depth; kk0 += plan.stage) {
          const std::size_t layers = std::min(plan.stage, depth - kk0);
          for (std::size_t p = 0; p < g.variables.size(); ++p)
            if (!g.variables[p].z_first)
              std::visit(
                  [&](auto& band) {
                    auto& stage = std::get<std::decay_t<decltype(band)>>(stages[p]);
                    reorder_layers(band, cx, cy, depth, kk0, layers, stage);
                  },
                  bands[p]);
          account();
          for (std::size_t q = 0; q < layers; ++q)
            for (std::size_t j0 = 0; j0 < cy; j0 += plan.rows)
              for (std::size_t i0 = 0; i0 < cx; i0 += plan.run) {
                // With rows > 1 a block holds whole x rows (run == bx), so it is one stretch.
                const std::size_t m = std::min(plan.run, cx - i0), rr = std::min(plan.rows, cy - j0);
                const std::size_t at = (q * cy + j0) * cx + i0;
                for (std::size_t p = 0; p < g.variables.size(); ++p) {
                  const std::size_t from = g.variables[p].z_first ? at + kk0 * cx * cy : at;
                  auto pushed = std::visit(
                      [&](const auto& values) {
                        return push_block(sink, p, g.variables[p], values.data() + from, m * rr);
                      },
                      g.variables[p].z_first ? bands[p] : stages[p]);
                  if (!pushed) {
                    variable = g.variables[p].name;
                    return pushed;
                  }
                }
              }
        }
      }
    z0 += depth;
  }
  return {};
}

/// A read-only mapping of part of a file, unmapped when dropped.
class Mapping {
public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, length_);
  }
  /// Maps bytes [first, end) of the file; false when the file is shorter or cannot be mapped.
  bool map(const std::filesystem::path& path, std::uint64_t first, std::uint64_t end) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t from = first - first % page;
    bool mapped = false;
    if (::fstat(fd, &st) == 0 && end >= first && static_cast<std::uint64_t>(st.st_size) >= end && end > from) {
      length_ = static_cast<std::size_t>(end - from);
      void* at = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(from));
      if (at != MAP_FAILED) {
        data_ = at;
        base_ = static_cast<const unsigned char*>(at) - from;
        mapped = true;
      }
    }
    ::close(fd);
    return mapped;
  }
  /// The byte at file offset `offset` (within the mapped range).
  const unsigned char* at(std::uint64_t offset) const { return base_ + offset; }

private:
  void* data_ = nullptr;
  std::size_t length_ = 0;
  const unsigned char* base_ = nullptr;
};

/// The z layers of a variable over (x, y, z) that a mapped reading reorders at a time, at most:
/// each (x, y) point is read as this many contiguous values.
constexpr std::size_t kMappedLayers = 32;

/// About the bytes of one set of reordered layers where layers are large. A set is memory faulted
/// in and cleared by the system where the pool (BlockPool) has no blocks of its size, which on a
/// busy machine costs more than the copying itself; with more layers a set there are fewer sets,
/// each a wait for the threads that reorder it. With fewer layers a set each point's run of
/// values is read in more pieces, so a set has at least the layers that make a run kRunBytes long.
constexpr std::uint64_t kSetBytes = std::uint64_t{16} << 20;
constexpr std::size_t kRunBytes = 64;

/// The (x, y) points a thread reorders at a time: their runs of layers (up to 256 KiB of
/// float64 values) stay in its caches while it writes them out.
constexpr std::size_t kReorderPoints = 1024;

/// How a mapped reading cuts each z layer into push blocks: `rows` x rows of `run` values (one
/// row when rows are longer than a block), `across` blocks along y and `along` along x.
struct LayerBlocks {
  std::size_t run = 0, rows = 0, across = 0, along = 0;
  std::size_t per_layer() const { return across * along; }
  /// The values of block b of a layer.
  std::size_t values(std::size_t b, std::size_t nx, std::size_t ny) const {
    const std::size_t jb = b / along, ib = b % along;
    return std::min(rows, ny - jb * rows) * std::min(run, nx - ib * run);
  }
};

/// The bytes a push block of `n` values of `element` bytes holds: its values and null bits.
std::uint64_t block_bytes(std::size_t n, std::size_t element) {
  return static_cast<std::uint64_t>(n) * element + (static_cast<std::uint64_t>(n) + 63) / 64 * 8;
}

/// Copies z layers [z0, z0 + layers) of a variable over (x, y, z) from its mapped values into
/// their push blocks (`starts`: the first byte of each block's values, layer after layer) in the grid's
/// order: each point's run of layers is read at once into a small tile, which is written out a
/// few x at a time to each layer. The points lie a page or more apart, so the runs of the next
/// tile are fetched ahead, and pieces of rows go to all threads: the copy waits on memory, not
/// on arithmetic. Where `fill` is given, the copy compares each value with it as it writes it
/// and sets bit q of `hit_layers` where layer z0 + q holds one.
template <typename E>
void reorder_mapped(const unsigned char* values, const std::array<std::size_t, 3>& counts, std::size_t z0,
                    std::size_t layers, const LayerBlocks& cut, unsigned char* const* starts, std::optional<E> fill,
                    std::atomic<std::uint32_t>& hit_layers) {
  static_assert(kMappedLayers <= 32, "a layer's bit in hit_layers");
  constexpr std::size_t kTile = 8;
  static_assert(kBlockValues % kTile == 0, "a tile never spans two stretches of a row");
  const std::size_t nx = counts[0], ny = counts[1], nz = counts[2];
  const std::size_t run_bytes = layers * sizeof(E);
  const auto point = [&](std::size_t i, std::size_t j) { return values + ((i * ny + j) * nz + z0) * sizeof(E); };
  // Rows [j_begin, j_end), points [i_begin, i_end) of each (i_begin a multiple of kTile).
  const E m = fill.value_or(E{});
  const auto piece = [&](auto probe, std::size_t j_begin, std::size_t j_end, std::size_t i_begin, std::size_t i_end) {
    E tile[kTile][kMappedLayers];
    std::uint32_t hit = 0;
    for (std::size_t j = j_begin; j < j_end; ++j) {
      const std::size_t jb = j / cut.rows, row_at = (j % cut.rows) * cut.run;
      for (std::size_t i0 = i_begin; i0 < i_end; i0 += kTile) {
        const std::size_t te = std::min(kTile, nx - i0);
        if (i0 + kTile < nx)
          for (std::size_t t = 0, tn = std::min(kTile, nx - i0 - kTile); t < tn; ++t)
            for (std::size_t b = 0; b < run_bytes; b += 64) __builtin_prefetch(point(i0 + kTile + t, j) + b);
        for (std::size_t t = 0; t < te; ++t) std::memcpy(tile[t], point(i0 + t, j), run_bytes);
        const std::size_t block = jb * cut.along + i0 / cut.run, at = row_at + i0 % cut.run;
        for (std::size_t q = 0; q < layers; ++q) {
          E* to = reinterpret_cast<E*>(starts[q * cut.per_layer() + block]) + at;
          if constexpr (decltype(probe)::value) {
            unsigned h = 0;
            for (std::size_t t = 0; t < te; ++t) {
              const E v = tile[t][q];
              to[t] = v;
              h |= static_cast<unsigned>(v == m);
            }
            hit |= static_cast<std::uint32_t>(h != 0) << q;
          } else {
            for (std::size_t t = 0; t < te; ++t) to[t] = tile[t][q];
          }
        }
      }
    }
    if (hit != 0) hit_layers.fetch_or(hit, std::memory_order_relaxed);
  };
  // Pieces of about kReorderPoints points, whole rows where rows are shorter, so that every
  // thread has some even when a layer has few rows.
  const std::size_t tiles = (nx + kTile - 1) / kTile;
  const std::size_t tile_grain = std::clamp<std::size_t>(kReorderPoints / kTile, 1, std::max<std::size_t>(tiles, 1));
  const std::size_t row_grain = std::max<std::size_t>(1, kReorderPoints / (tile_grain * kTile));
  tbb::parallel_for(tbb::blocked_range2d<std::size_t>(0, ny, row_grain, 0, tiles, tile_grain),
                    [&](const tbb::blocked_range2d<std::size_t>& r) {
                      const std::size_t i_end = std::min(nx, r.cols().end() * kTile);
                      if (fill) piece(std::true_type{}, r.rows().begin(), r.rows().end(), r.cols().begin() * kTile, i_end);
                      else piece(std::false_type{}, r.rows().begin(), r.rows().end(), r.cols().begin() * kTile, i_end);
                    });
}

/// A push block of `n` values of a variable, its values left for the caller to write: one that a
/// sink left after its push when there is one (its memory is in use already), else a new one.
template <typename E>
std::pair<PropertyValues, E*> new_block(PropertyValueType kind, std::size_t n, std::vector<PropertyValues>& spare) {
  PropertyValues values = PropertyValues::empty(kind);
  auto* nullable = dynamic_cast<kyr_geometry::NullableValues<E>*>(&values.as<kind_of<E>()>());
  if (nullable == nullptr) kyr_helper::panic("a netCDF data variable without a nullable container");
  if (!spare.empty()) {
    PropertyValues& kept = spare.back();
    if (auto* reused = dynamic_cast<kyr_geometry::NullableValues<E>*>(&kept.as<kind_of<E>()>())) {
      values = std::move(kept);
      nullable = reused;
    }
    spare.pop_back();
  }
  nullable->clear();
  nullable->reserve_exact(n);
  E* first = nullable->push_block_for_overwrite(n).data();
  return {std::move(values), first};
}

/// Keeps a pushed block for new_block when the sink left it holding its values (of the type it
/// was pushed with), up to `most` blocks.
void keep_spare(PropertyValues& pushed, PropertyValueType kind, std::vector<PropertyValues>& spare, std::size_t most) {
  const bool held = pushed.type() == kind && std::visit([](const auto& c) { return c != nullptr && c->len() > 0; },
                                                        std::as_const(pushed).variant());
  if (held && spare.size() < most) spare.push_back(std::move(pushed));
  pushed = PropertyValues::empty(kind);
}

/// The values a push block holds (those pushed last when it was kept).
std::size_t block_length(const PropertyValues& block) {
  return std::visit([](const auto& c) -> std::size_t { return c != nullptr ? c->len() : 0; }, block.variant());
}

/// The bytes of blocks that mapped readings left, at most, that the pool keeps for later ones: two
/// sets of layers and their null bits.
constexpr std::uint64_t kPoolBytes = 2 * kSetBytes + kSetBytes / 8;

/// The push blocks that mapped readings left at their end, kept for the next readings of this
/// process (up to kPoolBytes, shared by readings on any thread): a reading's sets of layers
/// then fill memory in use already, where new blocks would be memory faulted in and cleared by
/// the system and given back at its end, which cost as much as the copying on a busy machine.
class BlockPool {
public:
  /// Moves up to `most` kept blocks of `kind` that held `length` values into `into`.
  void take(PropertyValueType kind, std::size_t length, std::size_t most, std::vector<PropertyValues>& into) {
    const std::lock_guard lock(mutex_);
    for (std::size_t k = kept_.size(); k-- > 0 && most > 0;) {
      if (kept_[k].type() != kind || block_length(kept_[k]) != length) continue;
      bytes_ -= bytes_of(kept_[k]);
      into.push_back(std::move(kept_[k]));
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
      --most;
    }
  }
  /// Keeps the blocks of `blocks` within the pool's bytes; the others are dropped.
  void give(std::vector<PropertyValues>& blocks) {
    const std::lock_guard lock(mutex_);
    for (auto& b : blocks) {
      const std::uint64_t n = bytes_of(b);
      if (n == 0 || bytes_ + n > kPoolBytes) continue;
      bytes_ += n;
      kept_.push_back(std::move(b));
    }
    blocks.clear();
  }

private:
  static std::uint64_t bytes_of(const PropertyValues& block) {
    return block_bytes(block_length(block), block.type() == PropertyValueType::Float32 ? sizeof(float) : sizeof(double));
  }
  std::mutex mutex_;
  std::vector<PropertyValues> kept_;
  std::uint64_t bytes_ = 0;
};

BlockPool& block_pool() {
  static BlockPool pool;
  return pool;
}

/// Marks the variable's missing values in a block written in place as slots without a value.
template <typename E>
void mark_missing(const DataVariable& d, PropertyValues& block) {
  if (!d.decoding.masks_any()) return;
  auto& nullable = dynamic_cast<kyr_geometry::NullableValues<E>&>(block.as<kind_of<E>()>());
  const std::span<const E> v = nullable.values();
  if (!d.decoding.masks_any_of(v.data(), v.size())) return;
  for (std::size_t o = 0; o < v.size(); ++o)
    if (is_missing(d, v[o])) nullable.set(o, std::nullopt);
}

/// The reading of a grid's values in place from the mapped file, as push_mapped_values does it:
/// the cut of each layer into blocks, the two sets of reordered layers (the ones pushed and the
/// next ones, made on other threads meanwhile) and the blocks the sink left, to be filled again.
class MappedReading {
public:
  MappedReading(kyr_geometry::GeometrySink& sink, const GridDescription& g, const Mapping& mapping,
                const LayerBlocks& cut, std::size_t stage, std::uint64_t& held)
      : sink_(sink), g_(g), mapping_(mapping), cut_(cut), stage_(stage), held_(held), spare_(g.variables.size()) {
    for (auto& set : sets_) {
      set.blocks.resize(g.variables.size());
      set.starts.resize(g.variables.size());
      set.hit_layers = std::make_unique<std::atomic<std::uint32_t>[]>(g.variables.size());
    }
    // The blocks of both sets (no more than the grid's layers fill) from earlier readings where
    // they have the size of this one's.
    const std::size_t layers = std::min(2 * stage, g.counts[2]);
    for (std::size_t p = 0; p < g.variables.size(); ++p)
      if (!g.variables[p].z_first)
        block_pool().take(g.variables[p].kind, cut.values(0, g.counts[0], g.counts[1]), layers * cut.per_layer(),
                          spare_[p]);
  }
  MappedReading(const MappedReading&) = delete;
  MappedReading& operator=(const MappedReading&) = delete;
  ~MappedReading() {
    reordering_.wait();
    for (auto& spare : spare_) block_pool().give(spare);
  }

  /// Pushes every layer; `variable` names the variable whose push failed.
  Status push_all(std::string& variable) {
    const std::size_t nz = g_.counts[2];
    reorder(sets_[0], 0);
    for (std::size_t z0 = 0, s = 0; z0 < nz; z0 += stage_, s ^= 1) {
      reordering_.wait();
      if (z0 + stage_ < nz) reorder(sets_[s ^ 1], z0 + stage_);
      KYR_TRY_VOID(push_set(sets_[s], z0, std::min(stage_, nz - z0), variable));
      sets_[s].bytes = 0;
    }
    return {};
  }

private:
  /// Per variable over (x, y, z), the blocks of its layers, layer after layer, where each
  /// block's values begin, and which of its layers hold the variable's fill value.
  struct Set {
    std::vector<std::vector<PropertyValues>> blocks;
    std::vector<std::vector<unsigned char*>> starts;
    std::unique_ptr<std::atomic<std::uint32_t>[]> hit_layers;
    std::uint64_t bytes = 0;
  };

  void account() { held_ = std::max(held_, sets_[0].bytes + sets_[1].bytes + out_); }

  /// Makes the set's blocks of layers [z0, z0 + stage) on this thread, then fills them on others.
  void reorder(Set& set, std::size_t z0) {
    const std::size_t nx = g_.counts[0], ny = g_.counts[1], layers = std::min(stage_, g_.counts[2] - z0);
    set.bytes = 0;
    for (std::size_t p = 0; p < g_.variables.size(); ++p) {
      const auto& d = g_.variables[p];
      set.blocks[p].clear();
      set.starts[p].clear();
      set.hit_layers[p].store(0, std::memory_order_relaxed);
      if (d.z_first) continue;
      std::visit(
          [&](auto typed) {
            using E = HeldElement<typename decltype(typed)::value_type>;
            for (std::size_t q = 0; q < layers; ++q)
              for (std::size_t b = 0; b < cut_.per_layer(); ++b) {
                const std::size_t n = cut_.values(b, nx, ny);
                auto [block, at] = new_block<E>(d.kind, n, spare_[p]);
                set.blocks[p].push_back(std::move(block));
                set.starts[p].push_back(reinterpret_cast<unsigned char*>(at));
                set.bytes += block_bytes(n, sizeof(E));
              }
          },
          values_for(d));
    }
    account();
    reordering_.run([this, &set, z0, layers] {
      for (std::size_t p = 0; p < g_.variables.size(); ++p) {
        const auto& d = g_.variables[p];
        if (d.z_first) continue;
        std::visit(
            [&](auto typed) {
              using T = typename decltype(typed)::value_type;
              using E = HeldElement<T>;
              const auto fill = single_fill<T>(d);
              reorder_mapped<E>(mapping_.at(*d.offset), g_.counts, z0, layers, cut_, set.starts[p].data(),
                                fill ? std::optional<E>(static_cast<E>(*fill)) : std::nullopt, set.hit_layers[p]);
            },
            values_for(d));
      }
    });
  }

  /// Pushes block b of layer q of the set of variable p (over (x, y, z)), marking its missing
  /// values where its mask is not one value or the copy met the fill value in its layer.
  template <typename E>
  Status push_reordered(Set& set, std::size_t p, std::size_t q, std::size_t b) {
    const auto& d = g_.variables[p];
    PropertyValues& block = set.blocks[p][q * cut_.per_layer() + b];
    const bool met = (set.hit_layers[p].load(std::memory_order_relaxed) >> q & 1u) != 0;
    if (d.decoding.masks_any() && (met || !single_fill<E>(d))) mark_missing<E>(d, block);
    auto pushed = sink_.push_values(p, block);
    // Both sets' blocks are kept at the end, for the pool.
    keep_spare(block, d.kind, spare_[p], 2 * stage_ * cut_.per_layer());
    return pushed;
  }

  /// Pushes block b of layer z of variable p (over (z, y, x)): it lies whole in the file, in the
  /// grid's order, not always aligned to its type, and is copied a row at a time, each row tested
  /// for the fill value while it is in cache.
  template <typename T>
  Status push_copied(std::size_t p, std::size_t z, std::size_t b) {
    using E = HeldElement<T>;
    const auto& d = g_.variables[p];
    const std::size_t nx = g_.counts[0], ny = g_.counts[1], n = cut_.values(b, nx, ny);
    const std::size_t j0 = b / cut_.along * cut_.rows, i0 = b % cut_.along * cut_.run;
    auto [block, at] = new_block<E>(d.kind, n, spare_[p]);
    out_ = block_bytes(n, sizeof(E));
    account();
    const std::size_t width = std::min(cut_.run, nx - i0);
    const auto fill = single_fill<T>(d);
    bool met = !fill && d.decoding.masks_any();
    for (std::size_t r = 0; r < n / width; ++r) {
      E* row = at + r * width;
      std::memcpy(row, mapping_.at(*d.offset) + ((z * ny + j0 + r) * nx + i0) * sizeof(E), width * sizeof(E));
      if (fill && !met) met = d.decoding.masks_any_of(row, width);
    }
    if (met) mark_missing<E>(d, block);
    auto pushed = sink_.push_values(p, block);
    keep_spare(block, d.kind, spare_[p], 1);
    out_ = 0;
    return pushed;
  }

  /// Pushes the blocks of layers [z0, z0 + layers), every variable's in turn.
  Status push_set(Set& set, std::size_t z0, std::size_t layers, std::string& variable) {
    for (std::size_t q = 0; q < layers; ++q)
      for (std::size_t b = 0; b < cut_.per_layer(); ++b)
        for (std::size_t p = 0; p < g_.variables.size(); ++p) {
          const auto& d = g_.variables[p];
          auto pushed = std::visit(
              [&](auto typed) -> Status {
                using T = typename decltype(typed)::value_type;
                if (d.z_first) return push_copied<T>(p, z0 + q, b);
                return push_reordered<HeldElement<T>>(set, p, q, b);
              },
              values_for(d));
          if (!pushed) {
            variable = d.name;
            return pushed;
          }
        }
    return {};
  }

  kyr_geometry::GeometrySink& sink_;
  const GridDescription& g_;
  const Mapping& mapping_;
  const LayerBlocks cut_;
  const std::size_t stage_;
  std::uint64_t& held_;
  std::array<Set, 2> sets_;
  /// Per variable, the pushed blocks that the sink left, to be filled again: their memory is
  /// mapped already. They are the next set's blocks, so they count in its bytes.
  std::vector<std::vector<PropertyValues>> spare_;
  std::uint64_t out_ = 0; ///< bytes of a block over (z, y, x) being pushed
  tbb::task_group reordering_;
};

/// Pushes the grid's values as push_banded_values does, read in place from the mapped file (every
/// variable has an offset): variables over (x, y, z) are reordered up to kMappedLayers z layers
/// at a time straight into the blocks pushed, the next layers while the last ones are pushed, both
/// sets within `bound` bytes; those over (z, y, x) are copied a block at a time. False when two
/// layers of the first alone pass the bound or the file cannot be mapped (nothing is pushed then).
Result<bool> push_mapped_values(kyr_geometry::GeometrySink& sink, const std::filesystem::path& path,
                                const GridDescription& g, std::uint64_t bound, std::string& variable,
                                std::uint64_t& held) {
  const std::size_t nx = g.counts[0], ny = g.counts[1], nz = g.counts[2], layer = nx * ny;
  LayerBlocks cut;
  cut.run = std::min(nx, kBlockValues);
  cut.rows = nx > kBlockValues ? 1 : std::max<std::size_t>(1, std::min(ny, kBlockValues / nx));
  cut.across = (ny + cut.rows - 1) / cut.rows;
  cut.along = (nx + cut.run - 1) / cut.run;
  std::uint64_t first = UINT64_MAX, end = 0, layer_bytes = 0;
  std::size_t run_layers = 1;
  for (const auto& d : g.variables) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(layer) * nz * element_bytes(d);
    if (*d.offset > UINT64_MAX - bytes) return false; // past any file: Mapping::map refuses the rest
    first = std::min(first, *d.offset);
    end = std::max(end, *d.offset + bytes);
    if (!d.z_first) {
      for (std::size_t b = 0; b < cut.per_layer(); ++b) layer_bytes += block_bytes(cut.values(b, nx, ny), element_bytes(d));
      run_layers = std::max(run_layers, (kRunBytes + element_bytes(d) - 1) / element_bytes(d));
    }
  }
  // Two sets of reordered layers within the bound: the ones pushed and the next ones.
  const std::size_t stage =
      layer_bytes == 0
          ? 1
          : static_cast<std::size_t>(std::min<std::uint64_t>(
                bound / (2 * layer_bytes),
                std::clamp<std::uint64_t>(kSetBytes / layer_bytes, std::min(run_layers, kMappedLayers), kMappedLayers)));
  if (stage == 0) return false;
  Mapping mapping;
  if (!mapping.map(path, first, end)) return false;
  MappedReading reading(sink, g, mapping, cut, stage, held);
  KYR_TRY_VOID(reading.push_all(variable));
  return true;
}

/// Pushes the values of every data variable in grid order, in place from the file where its
/// variables allow, else in bands; `held` gets the most bytes the reading held (what `bound`
/// bounds).
Status push_grid_values(kyr_geometry::GeometrySink& sink, int nc, const std::filesystem::path& path,
                        const GridDescription& g, std::uint64_t bound, std::string& variable, std::uint64_t& held) {
  held = 0;
  // A grid of coordinate variables alone has no values.
  if (g.variables.empty()) return {};
  const bool in_place =
                        std::all_of(g.variables.begin(), g.variables.end(), [](const DataVariable& d) { return d.offset.has_value(); });
  if (in_place) {
    KYR_TRY(const bool mapped, push_mapped_values(sink, path, g, bound, variable, held));
    if (mapped) return {};
  }
  return push_banded_values(sink, nc, g, bound, variable, held);
}

/// A failure of reading the file, named with the file and the variable it concerns.
kyr_helper::ErrorReport in_variable(kyr_helper::ErrorReport e, std::string_view file_name, std::string_view variable) {
  return detail::located(std::move(e), {std::string(file_name), std::nullopt, std::nullopt},
                         variable.empty() ? std::string() : fmt::format("variable {}", variable));
}

} // namespace

Status NetCdfParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_TRY(const std::filesystem::path path, file_path(source, file_name));
  NcFile file;
  if (auto opened = file.open(path); !opened)
    return std::unexpected(in_variable(file.or_changed(std::move(opened).error(), file_name), file_name, {}));
  std::string variable;
  auto described = read_grid_description(file.id(), file.open_path(), file_name, hdf5_limits, variable);
  if (!described)
    return std::unexpected(in_variable(file.or_changed(std::move(described).error(), file_name), file_name, variable));
  const GridDescription grid = std::move(*described);
  variable.clear();
  Status read = begin_voxet(sink, grid);
  std::uint64_t held = 0;
  if (read) read = push_grid_values(sink, file.id(), file.open_path(), grid, band_bytes, variable, held);
  if (held_bytes != nullptr) *held_bytes = held;
  if (read) read = sink.end_part();
  if (read) read = sink.end_geometry();
  if (!read) return std::unexpected(in_variable(file.or_changed(std::move(read).error(), file_name), file_name, variable));
  return {};
}

namespace {

Result<std::vector<GeometryFileHeader>> read_header(const std::filesystem::path& path, std::string_view file_name) {
  NcFile file;
  if (auto opened = file.open(path); !opened) return std::unexpected(file.or_changed(std::move(opened).error(), file_name));
  const int nc = file.id();
  const Lock lock;
  GeometryFileHeader h;
  KYR_TRY(h.name, grid_name(nc, file_name, "Unnamed geometry"));
  int natts = 0;
  if (const int st = nc_inq_natts(nc, &natts); st != NC_NOERR) return nc_failure(st);
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    if (nc_inq_attname(nc, NC_GLOBAL, a, name) != NC_NOERR) continue;
    KYR_TRY_VOID(utf8_name(name, "a global attribute"));
    auto value = nc_attribute_to_value(nc, NC_GLOBAL, name);
    if (!value || !*value) continue;
    h.attribute_kinds.push_back((*value)->tag());
    h.attributes.emplace_back(kyr_geometry::object_attribute_key_parse(name), std::move(**value));
  }
  // The properties are the variables the grid reading stores, chosen by the same test; a file
  // whose grid is not found (geographic axes, no variable over three dimensions) is refused as
  // that reading refuses it.
  KYR_TRY(const std::vector<VarInfo> vars, all_variables(nc));
  const auto serving = serving_variables(nc, vars);
  std::string at;
  auto axes = find_grid(nc, file_name, vars, serving, at);
  if (!axes) return std::unexpected(in_variable(std::move(axes).error(), file_name, at));
  for (int v = 0; v < static_cast<int>(vars.size()); ++v) {
    const VarInfo& info = vars[static_cast<std::size_t>(v)];
    if (!grid_data(info, axes->dims, serving)) continue;
    // Packed values are listed as the kind they unpack to, which the grid reading stores.
    if (const auto unpacked = unpacked_kind(nc, v, info.type)) {
      h.properties.push_back({info.name, 0,
                              *unpacked == PropertyValueType::Float32   ? ParserPropertyType::Float32
                              : *unpacked == PropertyValueType::Float64 ? ParserPropertyType::Float64
                                                                        : ParserPropertyType::Int64});
    } else if (const auto t = property_type_of_nc_type(nc, info.type)) {
      h.properties.push_back({info.name, 0, *t});
    }
  }
  KYR_TRY(const SrsInfo srs, parse_srs(nc));
  if (srs.found || srs.proj4) {
    LayerSrs s;
    s.proj4 = srs.proj4 ? *srs.proj4 : fmt::format("+init=epsg:{}", srs.epsg_code);
    if (srs.found && srs.epsg_code <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      s.epsg = static_cast<std::int32_t>(srs.epsg_code);
    h.srs = std::move(s);
  }
  h.feature_type = FeatureGeometryType::Voxet;
  // The variables the grid reading leaves out are told by the listing too, so that they are known
  // before the upload reads the grid.
  KYR_TRY_VOID(warn_unread_variables(nc, file_name, vars, *axes, serving));
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(const std::filesystem::path path, file_path(source, file_name));
  auto header = read_header(path, file_name);
  if (!header) return std::unexpected(in_variable(std::move(header).error(), file_name, {}));
  return header;
}

} // namespace kyr_parsers::netcdf
