// The netCDF write: the file frame (create, dataset, close, record), the global attributes, the
// grid axes with their coordinate variables, and the property variables filled one w-layer at a
// time. Every library call holds the process-wide HDF5/netCDF lock for that call alone.

#include "kyr_writers/netcdf/netcdf_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <netcdf.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_geometry/transformator.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/attribute_texts.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/grid_axes.hpp"

namespace kyr_writers::netcdf {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

namespace {


/// Largest chunk of a property variable.
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
/// Most values held at once by one write call (a slab of coordinates or property values).
constexpr std::size_t kSlabValues = std::size_t{1} << 19;
constexpr std::string_view kTarget = "kyr_writers::netcdf";
constexpr const char* kWriterLine = " Pemo softworks:KYR NetCDF Writer:3.16.2";

std::unexpected<ErrorReport> nc_fail(int status, std::string_view what,
                                     std::source_location where = std::source_location::current()) {
  return kyr_helper::fail_message(fmt::format("NetCDF error {} ({}): {}", status, what, nc_strerror(status)), where);
}

/// Runs one library call under the lock; a failure becomes an error report naming `what`.
template <typename F>
Status nc_call(std::string_view what, F&& f, std::source_location where = std::source_location::current()) {
  int status;
  {
    kyr_helper::Hdf5NetcdfLock lock;
    status = f();
  }
  if (status != NC_NOERR) return nc_fail(status, what, where);
  return {};
}

Status put_text(int ncid, int varid, const std::string& name, std::string_view value) {
  return nc_call(name, [&] { return nc_put_att_text(ncid, varid, name.c_str(), value.size(), value.data()); });
}

/// The layout the coordinate step hands to the property step, and what the coordinate values
/// are computed from. The coordinate variables are filled after the property values, so that a
/// download whose values end early fails before work sized by its declared extents is done.
struct NetcdfGridLayout {
  std::optional<std::string> coordinates;
  /// The grid-mapping variable that holds the SRS of the x and y axes, when they are its axes.
  std::optional<std::string> grid_mapping;
  std::array<std::string, 3> names;
  std::array<std::uint64_t, 3> extents{};
  std::array<int, 3> dims{};
  // The axis variables: per axis its variable, first local index and step length.
  std::array<int, 3> axis_vars{};
  std::array<double, 3> local_origin{};
  std::array<std::int64_t, 3> lower{};
  std::array<double, 3> steps{};
  // The geographic coordinates (with an SRS): the horizontal axes, their variables and the
  // transformation to longitude and latitude.
  int h1 = 0, h2 = 0;
  std::array<int, 2> lon_lat_vars{};
  std::shared_ptr<kg::GdalTransformation> to_wgs84;
};

kg::Point axis_dir(const kg::GridOrientation& o, int a) {
  return direction_xyz(a == 0 ? o.u_direction : a == 1 ? o.v_direction : o.w_direction);
}

/// The step of grid axis a's coordinate variable, which the file names after the model's axis
/// `named` (0: x, 1: y, 2: z): its length, with the sign of its direction along that axis, so
/// that a descending axis is written descending, in the order of the grid's values. A vertical
/// axis keeps its length: one pointing down is written as depths ("positive" "down").
double axis_step(const kg::GridOrientation& o, int a, int named) {
  const kg::Point d = axis_dir(o, a);
  const double length = direction_length(d);
  if (named == 2) return length;
  return (named == 0 ? d.x : d.y) < 0 ? -length : length;
}

Status netcdf_write_global_attributes(int ncid, const kg::StreamedGeometryHeader& h) {
  KYR_TRY_VOID(put_text(ncid, NC_GLOBAL, "Conventions", "CF-1.4"));
  KYR_TRY_VOID(put_text(ncid, NC_GLOBAL, "title", h.name));
  std::optional<std::string> earlier_history;
  for (const auto& [key, value] : h.attributes) {
    const std::string name = kg::object_attribute_key_display(key);
    const auto* text = std::get_if<std::string>(&value.value);
    if (name == "Conventions") continue;
    if (name == "title" && text != nullptr && *text == h.name) continue;
    if (name == "history" && text != nullptr) {
      earlier_history = *text;
      continue;
    }
    const auto converted = attribute_to_netcdf_value(value);
    if (!converted) continue;
    const std::string base = netcdf_clean_name(name);
    std::string unique = base;
    for (int counter = 2;; ++counter) {
      int id = 0;
      int status;
      {
        kyr_helper::Hdf5NetcdfLock lock;
        status = nc_inq_attid(ncid, NC_GLOBAL, unique.c_str(), &id);
      }
      if (status == NC_ENOTATT && unique != "history") break;
      if (status != NC_NOERR && status != NC_ENOTATT) return nc_fail(status, unique);
      unique = fmt::format("{}_{}", base, counter);
    }
    if (const auto* i = std::get_if<std::int64_t>(&*converted)) {
      const long long x = *i;
      KYR_TRY_VOID(nc_call(unique, [&] { return nc_put_att_longlong(ncid, NC_GLOBAL, unique.c_str(), NC_INT64, 1, &x); }));
    } else if (const auto* d = std::get_if<double>(&*converted)) {
      KYR_TRY_VOID(nc_call(unique, [&] { return nc_put_att_double(ncid, NC_GLOBAL, unique.c_str(), NC_DOUBLE, 1, d); }));
    } else {
      KYR_TRY_VOID(put_text(ncid, NC_GLOBAL, unique, std::get<std::string>(*converted)));
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const auto stamp = kyr_helper::DateTime::from_parts(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
  std::string line = (stamp ? kyr_helper::format_rfc3339(*stamp) : std::string("1970-01-01T00:00:00Z")) + kWriterLine;
  const std::string history = earlier_history ? *earlier_history + "\n" + line : line;
  return put_text(ncid, NC_GLOBAL, "history", history);
}

/// Defines a scalar grid-mapping variable holding the SRS's WKT; returns its name: "crs", or
/// "crs_N" when a property takes that name.
Result<std::optional<std::string>> write_grid_mapping(int ncid, const kg::StreamedGeometryHeader& h,
                                                      const kg::SpatialRef& ref) {
  char* text = nullptr;
  if (OSRExportToWkt(static_cast<OGRSpatialReferenceH>(ref.get()), &text) != OGRERR_NONE || text == nullptr) {
    CPLFree(text);
    KYR_WARN(kTarget, "{}: GDAL gives the SRS no WKT text, so the file names it by no grid mapping", h.name);
    return std::optional<std::string>();
  }
  const std::string wkt(text);
  CPLFree(text);
  const auto taken = [&](const std::string& name) {
    return std::any_of(h.properties.begin(), h.properties.end(), [&](const auto& p) { return p.name == name; });
  };
  std::string name = "crs";
  for (int n = 1; taken(name); ++n) name = fmt::format("crs_{}", n);
  int varid = 0;
  KYR_TRY_VOID(nc_call(name, [&] { return nc_def_var(ncid, name.c_str(), NC_INT, 0, nullptr, &varid); }));
  KYR_TRY_VOID(put_text(ncid, varid, "crs_wkt", wkt));
  KYR_TRY_VOID(put_text(ncid, varid, "spatial_ref", wkt));
  return std::optional<std::string>(std::move(name));
}

/// Defines the dimensions, the axis variables and, with an SRS, longitude and latitude.
Result<NetcdfGridLayout> netcdf_write_coordinates(int ncid, const kg::StreamedGeometryHeader& h,
                                                  const std::optional<kg::Srs>& srs) {
  NetcdfGridLayout layout;
  if (!kg::grid_bounds_count(h.bounds))
    return kyr_helper::fail_message(fmt::format("The grid '{}' has too many cells", h.name));
  layout.extents = kg::grid_bounds_extent(h.bounds);
  const auto& o = h.orientation;
  KYR_TRY(auto axes, netcdf_check_axes(o));
  const int vertical = axes[0];
  int h1 = axes[1], h2 = axes[2];
  layout.names[h1] = "x";
  layout.names[h2] = "y";
  layout.names[vertical] = h.temporal_z_axis ? "t" : "z";
  const auto& d1 = axis_dir(o, h1);
  if (kyr_writers::is_near_zero(d1.x)) std::swap(layout.names[h1], layout.names[h2]);

  // The axis variables hold coordinates of the SRS only when both horizontal axes run along x and
  // y; a grid turned or sheared in the horizontal plane is placed by its longitudes and latitudes.
  const auto& d2 = axis_dir(o, h2);
  const bool along_x_and_y = (is_near_zero(d1.y) && is_near_zero(d2.x)) || (is_near_zero(d1.x) && is_near_zero(d2.y));
  std::optional<std::string> epsg;
  if (along_x_and_y && srs && srs->code_type == "EPSG") epsg = srs->code;

  for (int a = 0; a < 3; ++a) {
    const std::string& name = layout.names[a];
    const std::size_t len = static_cast<std::size_t>(layout.extents[a]);
    KYR_TRY_VOID(nc_call(name, [&] { return nc_def_dim(ncid, name.c_str(), len, &layout.dims[a]); }));
  }

  const kg::Point u = direction_xyz(o.u_direction);
  const kg::Point v = direction_xyz(o.v_direction);
  const kg::Point w = direction_xyz(o.w_direction);
  const double det = u.x * (v.y * w.z - w.y * v.z) - v.x * (u.y * w.z - w.y * u.z) + w.x * (u.y * v.z - v.y * u.z);
  if (det == 0.0) return kyr_helper::fail_message("`GridOrientation` should not have parallel axis");
  KYR_TRY(auto inverse, kg::grid_orientation_inverse(o));
  const kg::Point local = kg::grid_offset_to_local(inverse, h.origin);
  const std::array<double, 3> lo{local.x, local.y, local.z};
  const std::array<std::int64_t, 3> lower{h.bounds.lower.x, h.bounds.lower.y, h.bounds.lower.z};

  std::string units = "1";
  kg::SpatialRef ref;
  if (srs) {
    KYR_TRY(ref, kg::srs_from_definition(*srs));
    if (ref) {
      char* unit_name = nullptr;
      OSRGetLinearUnits(static_cast<OGRSpatialReferenceH>(ref.get()), &unit_name);
      if (unit_name != nullptr) units = unit_name;
    }
  }

  for (const int a : {h1, h2, vertical}) {
    const std::string& name = layout.names[a];
    int varid = 0;
    KYR_TRY_VOID(nc_call(name, [&] { return nc_def_var(ncid, name.c_str(), NC_DOUBLE, 1, &layout.dims[a], &varid); }));
    if (a != vertical) {
      KYR_TRY_VOID(put_text(ncid, varid, "axis", name == "x" ? "X" : "Y"));
      KYR_TRY_VOID(put_text(ncid, varid, "standard_name", fmt::format("projection_{}_coordinate", name)));
      KYR_TRY_VOID(put_text(ncid, varid, "long_name", fmt::format("{}-coordinate in Cartesian system", name)));
    } else {
      const std::string_view text = name == "t" ? "time" : "depth";
      KYR_TRY_VOID(put_text(ncid, varid, "standard_name", text));
      KYR_TRY_VOID(put_text(ncid, varid, "long_name", text));
    }
    if (epsg) KYR_TRY_VOID(put_text(ncid, varid, "epsg", *epsg));
    KYR_TRY_VOID(put_text(ncid, varid, "units", units));
    if (a == vertical) KYR_TRY_VOID(put_text(ncid, varid, "positive", axis_dir(o, a).z > 0 ? "up" : "down"));
    layout.axis_vars[a] = varid;
    layout.local_origin[a] = lo[a];
    layout.lower[a] = lower[a];
    layout.steps[a] = axis_step(o, a, a == vertical ? 2 : name == "x" ? 0 : 1);
  }
  if (!srs && (!is_near_zero(axis_dir(o, h1).y) || !is_near_zero(axis_dir(o, h2).x)) &&
      (!is_near_zero(axis_dir(o, h1).x) || !is_near_zero(axis_dir(o, h2).y)))
    KYR_WARN(kTarget,
             "{}: the grid is rotated in the horizontal plane, which the x and y axes of a netCDF file cannot hold: "
             "its x and y values are distances along its own axes from the origin of the model's x and y, not the "
             "model's x and y (a grid with an SRS is placed by its longitudes and latitudes)",
             h.name);

  layout.h1 = h1;
  layout.h2 = h2;
  if (srs) {
    const std::uint64_t n1 = layout.extents[h1], n2 = layout.extents[h2];
    if (n1 != 0 && n2 > std::numeric_limits<std::uint64_t>::max() / n1)
      return kyr_helper::fail_message(fmt::format("The grid '{}' has too many nodes per layer", h.name));
    OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
    if (wgs84 == nullptr || OSRImportFromEPSG(wgs84, 4326) != OGRERR_NONE) {
      if (wgs84 != nullptr) OSRRelease(wgs84);
      return kyr_helper::fail_message("The geographic reference EPSG:4326 cannot be made");
    }
    OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    KYR_TRY(layout.to_wgs84, kg::gdal_transformation_new(*srs, kg::SpatialRef(wgs84), h.temporal_z_axis));
    const int dims2[2] = {layout.dims[h1], layout.dims[h2]};
    for (const auto& [name, text, unit, varid] :
         {std::tuple{"lon", "longitude", "degrees_east", &layout.lon_lat_vars[0]},
          std::tuple{"lat", "latitude", "degrees_north", &layout.lon_lat_vars[1]}}) {
      KYR_TRY_VOID(nc_call(name, [&, name = name, varid = varid] {
        return nc_def_var(ncid, name, NC_DOUBLE, 2, dims2, varid);
      }));
      KYR_TRY_VOID(put_text(ncid, *varid, "long_name", text));
      KYR_TRY_VOID(put_text(ncid, *varid, "standard_name", text));
      KYR_TRY_VOID(put_text(ncid, *varid, "units", unit));
    }
    layout.coordinates = "lon lat";
  }
  // The SRS of the x and y axes, where they are its axes, as a CF grid mapping that GDAL and CF
  // readers take: its WKT as "crs_wkt" and as GDAL's "spatial_ref".
  if (ref && along_x_and_y) {
    KYR_TRY(layout.grid_mapping, write_grid_mapping(ncid, h, ref));
  }
  return layout;
}

/// The values of the axis variables and, with an SRS, of longitude and latitude, in slabs: an
/// axis or a layer may be larger than is worth holding at once.
Status fill_coordinates(int ncid, const kg::StreamedGeometryHeader& h, const NetcdfGridLayout& layout) {
  for (int a = 0; a < 3; ++a) {
    const std::uint64_t n = layout.extents[a];
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kSlabValues)));
    for (std::uint64_t first = 0; first < n; first += values.size()) {
      values.clear();
      for (std::uint64_t i = first; i < n && values.size() < kSlabValues; ++i)
        values.push_back((layout.local_origin[a] + static_cast<double>(layout.lower[a] + static_cast<std::int64_t>(i))) *
                         layout.steps[a]);
      const std::size_t start = static_cast<std::size_t>(first), count = values.size();
      KYR_TRY_VOID(nc_call(layout.names[a], [&] {
        return nc_put_vara_double(ncid, layout.axis_vars[a], &start, &count, values.data());
      }));
    }
  }
  if (!layout.to_wgs84) return {};
  const auto& o = h.orientation;
  const std::uint64_t n1 = layout.extents[layout.h1], n2 = layout.extents[layout.h2];
  const auto& a1 = axis_dir(o, layout.h1);
  const auto& a2 = axis_dir(o, layout.h2);
  const auto& varids = layout.lon_lat_vars;
  {
    // Slabs of whole rows (i fixed, j running), or of parts of one row when a row alone is
    // longer than a slab.
    const std::uint64_t row_part = std::min<std::uint64_t>(n2, kSlabValues);
    const std::uint64_t rows = row_part == 0 ? 1 : std::max<std::uint64_t>(1, kSlabValues / row_part);
    std::vector<double> xs, ys, zs;
    for (std::uint64_t i0 = 0; i0 < n1 && n2 != 0; i0 += rows) {
      const std::uint64_t r = std::min(rows, n1 - i0);
      for (std::uint64_t j0 = 0; j0 < n2; j0 += row_part) {
        const std::uint64_t m = std::min(row_part, n2 - j0);
        xs.clear(), ys.clear();
        zs.assign(static_cast<std::size_t>(r * m), h.origin.z);
        // The node of index lower + i along h1 and lower + j along h2, where the grid has it
        // (the axis variables count from lower too).
        for (std::uint64_t i = i0; i < i0 + r; ++i)
          for (std::uint64_t j = j0; j < j0 + m; ++j) {
            const double si = static_cast<double>(layout.lower[layout.h1] + static_cast<std::int64_t>(i));
            const double sj = static_cast<double>(layout.lower[layout.h2] + static_cast<std::int64_t>(j));
            xs.push_back((si * a1.x + h.origin.x) + sj * a2.x);
            ys.push_back((si * a1.y + h.origin.y) + sj * a2.y);
          }
        KYR_TRY_VOID(layout.to_wgs84->transform(xs, ys, zs));
        const std::size_t start[2] = {static_cast<std::size_t>(i0), static_cast<std::size_t>(j0)};
        const std::size_t count[2] = {static_cast<std::size_t>(r), static_cast<std::size_t>(m)};
        KYR_TRY_VOID(nc_call("lon", [&] { return nc_put_vara_double(ncid, varids[0], start, count, xs.data()); }));
        KYR_TRY_VOID(nc_call("lat", [&] { return nc_put_vara_double(ncid, varids[1], start, count, ys.data()); }));
      }
    }
  }
  return {};
}

/// Stores one value of a property in its variable's type; a slot without a value keeps the fill.
template <typename T>
void store_item(T& slot, const kg::PropertyValueItem& item) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if (!v) return;
        if constexpr (std::is_same_v<V, std::optional<std::int64_t>>) {
          if constexpr (std::is_same_v<T, long long>) slot = *v;
        } else if constexpr (std::is_same_v<V, std::optional<double>>) {
          if constexpr (std::is_same_v<T, double>) slot = *v;
        } else if constexpr (std::is_same_v<V, std::optional<float>>) {
          if constexpr (std::is_same_v<T, float>) slot = *v;
        } else if constexpr (std::is_same_v<V, std::optional<bool>>) {
          if constexpr (std::is_same_v<T, unsigned char>) slot = *v ? 1 : 0;
        } else if constexpr (std::is_same_v<V, std::optional<kyr_helper::DateTime>>) {
          if constexpr (std::is_same_v<T, long long>)
            slot = static_cast<long long>(v->seconds) * 1'000'000 + static_cast<long long>(v->nanos / 1000);
        }
      },
      item);
}

/// The element type of the number containers whose values a variable of type T stores as they are.
template <typename T>
using StoredElement = std::conditional_t<std::is_same_v<T, long long>, std::int64_t, T>;

/// Copies slots of a container into a slab that holds `fill` everywhere, value a of the slab's
/// arrival order (u fastest) going to place (a % m) * b + a / m of the variable's (u, v) order.
template <typename T>
void store_slots(const kg::PropertySlots& s, std::uint64_t arrived, std::uint64_t m, std::uint64_t b, T fill,
                 std::vector<T>& slab) {
  std::uint64_t i = arrived % m, j = arrived / m;
  const auto advance = [&] {
    if (++i == m) {
      i = 0;
      ++j;
    }
  };
  using E = StoredElement<T>;
  const kg::PropertyValues& values = *s.values;
  if constexpr (std::is_same_v<E, std::int64_t> || std::is_same_v<E, double> || std::is_same_v<E, float>) {
    // Numbers stored with a null bit each are read straight from their block.
    const auto* n = values.visit([](const auto& c) -> const kg::NullableValues<E>* {
      if constexpr (std::is_same_v<std::decay_t<decltype(c)>, kg::PropertyContainer<E>>)
        return dynamic_cast<const kg::NullableValues<E>*>(&c);
      return nullptr;
    });
    if (n != nullptr) {
      const std::span<const E> v = n->values();
      const kg::BitVec& nulls = n->nulls();
      if (arrived == 0 && s.count == m * b) {
        // A whole slab: transposed in tiles, so that both sides stay in a few cache lines, then
        // the slots without a value (rare, found a word of null bits at a time) get the fill.
        constexpr std::uint64_t kTile = 16;
        for (std::uint64_t jt = 0; jt < b; jt += kTile)
          for (std::uint64_t it = 0; it < m; it += kTile)
            for (std::uint64_t jj = jt, je = std::min(b, jt + kTile); jj < je; ++jj) {
              const E* row = v.data() + s.first + static_cast<std::size_t>(jj * m);
              T* out = slab.data() + static_cast<std::size_t>(jj);
              for (std::uint64_t ii = it, ie = std::min(m, it + kTile); ii < ie; ++ii)
                out[static_cast<std::size_t>(ii * b)] = static_cast<T>(row[ii]);
            }
        nulls.each_set(s.first, s.first + s.count, [&](std::size_t k) {
          const std::uint64_t a = k - s.first;
          slab[static_cast<std::size_t>(a % m * b + a / m)] = fill;
        });
        return;
      }
      for (std::size_t k = s.first, e = s.first + s.count; k < e; ++k, advance())
        if (!nulls.test(k)) slab[static_cast<std::size_t>(i * b + j)] = static_cast<T>(v[k]);
      return;
    }
  }
  for (std::size_t k = s.first, e = s.first + s.count; k < e; ++k, advance())
    store_item(slab[static_cast<std::size_t>(i * b + j)], kg::property_value_item(values, k));
}

/// One property's variable: its values arrive u fastest, then v, then w. They are gathered into
/// slabs of the variable's (u, v) order within one w-layer: whole u-rows of a few v, or, when a
/// u-row alone is longer than a slab, parts of one u-row. So at most `kSlabValues` are held.
/// Values held in memory are copied a slab at a time; others are read one by one.
template <typename T>
Status write_values(int ncid, int varid, const std::string& name, const NetcdfGridLayout& layout,
                    kg::ItemStream<kg::PropertyValueItem>& values, T fill, std::string_view geometry,
                    int (*put)(int, int, const std::size_t*, const std::size_t*, const T*)) {
  const auto [nu, nv, nw] = layout.extents;
  if (nu == 0 || nv == 0 || nw == 0) return {};
  const std::uint64_t total = nu * nv * nw; // the caller checked that the cells fit 64 bits
  const std::uint64_t row_part = std::min<std::uint64_t>(nu, kSlabValues);
  const std::uint64_t rows = std::min<std::uint64_t>(nv, std::max<std::uint64_t>(1, kSlabValues / row_part));
  std::vector<T> slab;
  std::uint64_t read = 0;
  for (std::uint64_t k = 0; k < nw; ++k)
    for (std::uint64_t j0 = 0; j0 < nv; j0 += rows) {
      const std::uint64_t b = std::min(rows, nv - j0);
      for (std::uint64_t i0 = 0; i0 < nu; i0 += row_part) {
        // With b > 1 the slab holds whole u-rows (row_part == nu), so this loop runs once.
        const std::uint64_t m = std::min(row_part, nu - i0);
        slab.assign(static_cast<std::size_t>(m * b), fill);
        std::uint64_t arrived = 0;
        while (arrived < m * b) {
          const auto slots = kg::next_property_slots(values, static_cast<std::size_t>(m * b - arrived));
          if (!slots) break;
          store_slots(*slots, arrived, m, b, fill, slab);
          arrived += slots->count;
        }
        read += arrived;
        for (; arrived < m * b; ++arrived) {
          auto item = values.next();
          if (!item)
            return kyr_helper::fail_message(fmt::format("Property didn't have enough values: '{}' of '{}' ends after {} of {}",
                                                        name, geometry, read, total));
          if (!*item) return std::unexpected(std::move(*item).error());
          ++read;
          store_item(slab[static_cast<std::size_t>(arrived % m * b + arrived / m)], **item);
        }
        const std::size_t start[3] = {static_cast<std::size_t>(i0), static_cast<std::size_t>(j0),
                                      static_cast<std::size_t>(k)};
        const std::size_t count[3] = {static_cast<std::size_t>(m), static_cast<std::size_t>(b), 1};
        KYR_TRY_VOID(nc_call(name, [&] { return put(ncid, varid, start, count, slab.data()); }));
      }
    }
  return {};
}

Status netcdf_write_property(int ncid, const NetcdfGridLayout& layout, kg::StreamedGeometry& g, std::size_t index) {
  const auto& p = g.header().properties[index];
  nc_type type;
  std::string_view units = "1";
  switch (p.type) {
    case PropertyValueType::Int64: type = NC_INT64; break;
    case PropertyValueType::Float64: type = NC_DOUBLE; break;
    case PropertyValueType::Float32: type = NC_FLOAT; break;
    case PropertyValueType::Bool: type = NC_UBYTE; break;
    case PropertyValueType::Timestamp:
      type = NC_INT64;
      units = "microseconds since 1970-01-01 00:00:00 +0:00";
      break;
    default: return kyr_helper::fail_message("The NetCDF export doesn't support vec properties");
  }
  int varid = 0;
  KYR_TRY_VOID(nc_call(p.name, [&] { return nc_def_var(ncid, p.name.c_str(), type, 3, layout.dims.data(), &varid); }));
  const bool has_cells = layout.extents[0] >= 1 && layout.extents[1] >= 1 && layout.extents[2] >= 1;
  if (has_cells) {
    // Values arrive u fastest, so they are written one w-layer at a time; chunks of whole
    // (parts of) layers make each layer write land in its own chunks instead of touching every
    // chunk of the variable.
    std::size_t esize = type == NC_UBYTE ? 1 : type == NC_FLOAT ? 4 : 8;
    const std::size_t nu = static_cast<std::size_t>(layout.extents[0]), nv = static_cast<std::size_t>(layout.extents[1]);
    std::size_t chunk[3] = {nu, 1, 1};
    if (nu > kChunkBytes / esize) chunk[0] = std::max<std::size_t>(1, kChunkBytes / esize);
    else chunk[1] = std::clamp<std::size_t>(kChunkBytes / (nu * esize), 1, nv);
    KYR_TRY_VOID(nc_call(p.name, [&] { return nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunk); }));
  }
  KYR_TRY_VOID(put_text(ncid, varid, "long_name", p.name));
  if (layout.coordinates) KYR_TRY_VOID(put_text(ncid, varid, "coordinates", *layout.coordinates));
  if (layout.grid_mapping) KYR_TRY_VOID(put_text(ncid, varid, "grid_mapping", *layout.grid_mapping));
  KYR_TRY_VOID(put_text(ncid, varid, "units", units));
  // The missing value is the type's default fill value, which unwritten elements keep.
  if (has_cells) {
    KYR_TRY_VOID(nc_call(p.name, [&] {
      switch (type) {
        case NC_INT64: {
          const long long f = NC_FILL_INT64;
          return nc_put_att_longlong(ncid, varid, "missing_value", NC_INT64, 1, &f);
        }
        case NC_DOUBLE: {
          const double f = NC_FILL_DOUBLE;
          return nc_put_att_double(ncid, varid, "missing_value", NC_DOUBLE, 1, &f);
        }
        case NC_FLOAT: {
          const float f = NC_FILL_FLOAT;
          return nc_put_att_float(ncid, varid, "missing_value", NC_FLOAT, 1, &f);
        }
        default: {
          const unsigned char f = NC_FILL_UBYTE;
          return nc_put_att_uchar(ncid, varid, "missing_value", NC_UBYTE, 1, &f);
        }
      }
    }));
  }
  auto values = g.take_property(index);
  if (!values) return kyr_helper::fail_message("Couldn't read property values");
  const std::string& geometry = g.header().name;
  switch (type) {
    case NC_INT64:
      return write_values<long long>(ncid, varid, p.name, layout, **values, NC_FILL_INT64, geometry, nc_put_vara_longlong);
    case NC_DOUBLE:
      return write_values<double>(ncid, varid, p.name, layout, **values, NC_FILL_DOUBLE, geometry, nc_put_vara_double);
    case NC_FLOAT:
      return write_values<float>(ncid, varid, p.name, layout, **values, NC_FILL_FLOAT, geometry, nc_put_vara_float);
    default:
      return write_values<unsigned char>(ncid, varid, p.name, layout, **values, NC_FILL_UBYTE, geometry,
                                         nc_put_vara_uchar);
  }
}

Status netcdf_write_dataset(int ncid, kg::StreamedGeometry& g, const std::optional<kg::Srs>& srs) {
  KYR_TRY_VOID(netcdf_write_global_attributes(ncid, g.header()));
  KYR_TRY(auto layout, netcdf_write_coordinates(ncid, g.header(), srs));
  for (std::size_t i = 0; i < g.header().properties.size(); ++i)
    KYR_TRY_VOID(netcdf_write_property(ncid, layout, g, i));
  return fill_coordinates(ncid, g.header(), layout);
}

} // namespace

Result<std::array<int, 3>> netcdf_check_axes(const kg::GridOrientation& o) {
  int vertical = 0;
  for (int a = 1; a < 3; ++a)
    if (std::abs(axis_dir(o, a).z) > std::abs(axis_dir(o, vertical).z)) vertical = a;
  const auto& d = axis_dir(o, vertical);
  if (is_near_zero(d.z)) return kyr_helper::fail_message("At least one axis has to be vertical for NetCDF exports");
  if (!is_near_zero(d.x) || !is_near_zero(d.y))
    return kyr_helper::fail_message("The vertical axis in NetCDF exports is not allowed to have horizontal components");
  const int h1 = vertical == 0 ? 1 : 0;
  const int h2 = vertical == 2 ? 1 : 2;
  if (!is_near_zero(axis_dir(o, h1).z) || !is_near_zero(axis_dir(o, h2).z))
    return kyr_helper::fail_message("There should be exactly two horizontal components for a NetCDF export");
  return std::array<int, 3>{vertical, h1, h2};
}

std::string netcdf_clean_name(std::string_view key) {
  auto alnum = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  std::string out;
  if (key.empty() || !alnum(static_cast<unsigned char>(key[0]))) out = "var";
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // One "_" per character, however many bytes its UTF-8 form takes.
    std::size_t n = 1;
    while (n < len && i + n < key.size() && (static_cast<unsigned char>(key[i + n]) & 0xC0) == 0x80) ++n;
    out += (n == 1 && (alnum(c) || c == '_')) ? static_cast<char>(c) : '_';
    i += n;
  }
  return out;
}

namespace {
/// Creates the voxet's file in the target's directory, writes the dataset, closes the file and
/// lists it among the target's files; on a failure the partly written file is removed.
Status netcdf_write_voxet_file(OutputTarget& target, std::unique_ptr<kg::StreamedGeometry> voxet,
                               const std::optional<kg::Srs>& srs) {
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return kyr_helper::fail_message("GDAL writer only supported for filesystems");
  std::error_code ec;
  fs::create_directories(files->dir(), ec);
  if (ec) return kyr_helper::fail_message(fmt::format("Cannot create the directory {}: {}", files->dir().string(), ec.message()));
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files->dir(), voxet->header().name, "nc"));
  SelfDestructGuard guard(std::move(record));
  KYR_TRY(auto path, writer_path_to_str(guard.record().path));

  int ncid = -1;
  KYR_TRY_VOID(nc_call(path, [&] { return nc_create(path.c_str(), NC_NETCDF4, &ncid); }));
  auto written = netcdf_write_dataset(ncid, *voxet, srs);
  voxet.reset();
  int closed;
  {
    kyr_helper::Hdf5NetcdfLock lock;
    closed = nc_close(ncid);
  }
  // The file is complete only once it is closed: a failed close is a failed write.
  if (!written) return std::unexpected(std::move(written).error());
  if (closed != NC_NOERR) return nc_fail(closed, path);
  KYR_TRY_VOID(target.adopt_path(std::move(guard)));
  return {};
}
} // namespace

std::string NetcdfGeometryWriter::debug_text() const {
  return kyr_helper::debug_text(NetCdfWriter{srs_});
}

Status NetcdfGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::unique_ptr<kg::StreamedGeometry> voxet;
  const bool streamed_source = source.tag() == GeometryTag::Voxet;
  if (streamed_source) {
    KYR_TRY(auto streamed, source.next_streamed());
    if (!streamed) return kyr_helper::fail_message("The voxet source delivered no geometry");
    voxet = std::move(*streamed);
  } else {
    KYR_TRY(auto whole, source.load());
    KYR_TRY(auto single, kg::into_single_geometry(std::move(whole)));
    if (single.tag() != GeometryTag::Voxet)
      return writer_fail(writer_error::UnsupportedGeometryType{"non-voxet type", "NetCDF"});
    voxet = kg::stream_buffered_geometry(std::move(single));
  }
  KYR_TRY_VOID(netcdf_write_voxet_file(target, std::move(voxet), srs_));
  if (!streamed_source) return {};
  // A download is checked for its end.
  for (;;) {
    KYR_TRY(auto more, source.next_streamed());
    if (!more) return {};
  }
}

} // namespace kyr_writers::netcdf
