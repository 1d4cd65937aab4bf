/*
 * Finds the spatial reference that a netCDF grid mapping variable describes, trying its WKT
 * attributes first, then its EPSG code, then the projection parameters named by CF. The first
 * source that GDAL imports decides the answer, and each failed source leaves a reason that is
 * reported only when none succeeds. WKT and CF parameters pass through one helper that checks the
 * reference and extracts its PROJ.4 text and EPSG code, while an EPSG code is returned alone,
 * without PROJ.4 text. CF parameters are first written out as a PROJ definition, so GDAL parses
 * them like any other PROJ text.
 */
#include "grid_mapping.hpp"

#include <netcdf.h>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/projections.hpp"

namespace kyr_parsers::netcdf {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::netcdf";

/// A text attribute: `char` text, or a single netCDF-4 string. None when absent or of another type.
std::optional<std::string> text_attribute(int nc, int var, const char* name) {
  nc_type t = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &t, &len) != NC_NOERR) return std::nullopt;
  if (t == NC_CHAR) {
    // The length counts any NUL bytes a writer stored at the end. They are stripped so that the
    // text compares equal to plain names such as "mercator". An empty attribute gives an empty
    // text, not none.
    std::string text(len, '\0');
    if (len > 0 && nc_get_att_text(nc, var, name, text.data()) != NC_NOERR) return std::nullopt;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  if (t == NC_STRING && len == 1) {
    char* s = nullptr;
    if (nc_get_att_string(nc, var, name, &s) != NC_NOERR) return std::nullopt;
    // The string is allocated by netCDF-C, so it is copied before it is released; a null one reads
    // as empty.
    std::string text = s != nullptr ? s : "";
    nc_free_string(1, &s);
    return text;
  }
  return std::nullopt;
}

/// The values of a numeric attribute as doubles; none when absent, empty or not numeric.
std::optional<std::vector<double>> number_attribute(int nc, int var, const char* name) {
  nc_type t = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &t, &len) != NC_NOERR || len == 0) return std::nullopt;
  // Type ids above NC_MAX_ATOMIC_TYPE are user-defined types, which have no conversion to double.
  // With the length test above, a returned vector has at least one value, so callers may use
  // front() unchecked.
  if (t == NC_CHAR || t == NC_STRING || t > NC_MAX_ATOMIC_TYPE) return std::nullopt;
  std::vector<double> values(len);
  if (nc_get_att_double(nc, var, name, values.data()) != NC_NOERR) return std::nullopt;
  return values;
}

// Owns one GDAL spatial reference, created empty for an import to fill and released at the end of
// its scope. Creation can fail, so get() is tested for null before an import.
struct SrsHandle {
  struct Release {
    void operator()(void* h) const { OSRRelease(static_cast<OGRSpatialReferenceH>(h)); }
  };
  std::unique_ptr<void, Release> owned{OSRNewSpatialReference(nullptr)};
  OGRSpatialReferenceH get() const { return static_cast<OGRSpatialReferenceH>(owned.get()); }
};

/// The PROJ.4 text and identified EPSG code of a spatial reference GDAL has read, or why it is
/// refused (one that claims a code PROJ would fail on).
std::expected<MappedSrs, std::string> mapped(const SrsHandle& srs) {
  if (auto checked = kyr_helper::check_srs_codes(srs.get()); !checked) return std::unexpected(checked.error().display());
  (void)OSRAutoIdentifyEPSG(srs.get());
  MappedSrs out;
  char* proj4 = nullptr;
  if (OSRExportToProj4(srs.get(), &proj4) != OGRERR_NONE || proj4 == nullptr) {
    // CPLFree accepts null, so this covers both a failed export and one that left no text.
    CPLFree(proj4);
    return std::unexpected(std::string("GDAL gives it no PROJ.4 text"));
  }
  out.proj4 = std::string(proj4);
  CPLFree(proj4);
  // A null key asks for the authority of the whole reference, not of a part such as its datum.
  // Both strings belong to the reference and are not freed here.
  const char* authority = OSRGetAuthorityName(srs.get(), nullptr);
  const char* code = OSRGetAuthorityCode(srs.get(), nullptr);
  if (authority != nullptr && code != nullptr && std::string_view(authority) == "EPSG") {
    std::uint32_t n = 0;
    const std::string_view c(code);
    // The whole code must be a number: "4326" gives 4326, while "4326x" stops early and an
    // overflowing number sets an error, both leaving epsg unset.
    const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
    if (ec == std::errc() && end == c.data() + c.size() && n != 0) out.epsg = n;
  }
  return out;
}

/// The PROJ ellipsoid (and prime meridian) of a grid mapping's CF parameters; WGS 84 when it
/// names none, as GDAL takes it.
std::string ellipsoid(int nc, int var) {
  const auto one = [&](const char* name) -> std::optional<double> {
    const auto v = number_attribute(nc, var, name);
    if (!v) return std::nullopt;
    return v->front();
  };
  std::string out;
  const auto radius = one("earth_radius");
  const auto a = one("semi_major_axis");
  const auto b = one("semi_minor_axis");
  const auto rf = one("inverse_flattening");
  // The more specific description wins. A semi-major axis of 6378137 with an inverse flattening of
  // 298.257223563 gives " +a=6378137 +rf=298.257223563"; an inverse flattening of 0 is passed
  // over, so the same axis without a semi-minor one becomes the sphere " +R=6378137".
  if (a && rf && *rf != 0) out = fmt::format(" +a={} +rf={}", *a, *rf);
  else if (a && b) out = fmt::format(" +a={} +b={}", *a, *b);
  else if (a) out = fmt::format(" +R={}", *a);
  else if (radius) out = fmt::format(" +R={}", *radius);
  else out = " +datum=WGS84";
  if (const auto pm = one("longitude_of_prime_meridian"); pm && *pm != 0) out += fmt::format(" +pm={}", *pm);
  return out;
}

/// A PROJ definition of a CF grid mapping, or why there is none.
std::expected<std::string, std::string> proj_definition(int nc, int var, const std::string& mapping) {
  // Holds the name of a required parameter found absent. The lambdas then return a placeholder and
  // go on, and the unusable definition is dropped at the single test after the branches.
  std::string missing;
  const auto number = [&](const char* name, std::optional<double> fallback = std::nullopt) -> double {
    if (const auto v = number_attribute(nc, var, name)) return v->front();
    if (fallback) return *fallback;
    if (missing.empty()) missing = name;
    return 0;
  };
  const auto parallels = [&]() -> std::string {
    const auto v = number_attribute(nc, var, "standard_parallel");
    // Values {30, 60} give " +lat_1=30 +lat_2=60"; three or more count as missing.
    if (!v || v->size() > 2) {
      if (missing.empty()) missing = "standard_parallel";
      return {};
    }
    return v->size() == 1 ? fmt::format(" +lat_1={}", (*v)[0]) : fmt::format(" +lat_1={} +lat_2={}", (*v)[0], (*v)[1]);
  };
  const auto false_origin = [&] {
    return fmt::format(" +x_0={} +y_0={}", number("false_easting", 0.0), number("false_northing", 0.0));
  };
  std::string def;
  if (mapping == "latitude_longitude") {
    def = "+proj=longlat";
  } else if (mapping == "transverse_mercator") {
    def = fmt::format("+proj=tmerc +lat_0={} +lon_0={} +k={}", number("latitude_of_projection_origin", 0.0),
                      number("longitude_of_central_meridian"), number("scale_factor_at_central_meridian", 1.0));
    def += false_origin();
  } else if (mapping == "lambert_conformal_conic") {
    def = "+proj=lcc" + parallels();
    def += fmt::format(" +lat_0={} +lon_0={}", number("latitude_of_projection_origin"),
                       number("longitude_of_central_meridian"));
    if (const auto k = number_attribute(nc, var, "scale_factor_at_projection_origin")) def += fmt::format(" +k_0={}", k->front());
    def += false_origin();
  } else if (mapping == "polar_stereographic") {
    const double lat0 = number("latitude_of_projection_origin");
    // An absent latitude reads as 0, so the pole test waits until nothing is missing; otherwise
    // the message would blame a latitude of 0 that the file never gave.
    if (missing.empty() && lat0 != 90 && lat0 != -90)
      return std::unexpected(fmt::format("its latitude_of_projection_origin {} is not a pole", lat0));
    def = fmt::format("+proj=stere +lat_0={} +lon_0={}", lat0, number("straight_vertical_longitude_from_pole"));
    // A standard parallel takes precedence over a scale factor, so only one of the two sets the
    // scale.
    if (const auto ts = number_attribute(nc, var, "standard_parallel")) def += fmt::format(" +lat_ts={}", ts->front());
    else def += fmt::format(" +k_0={}", number("scale_factor_at_projection_origin", 1.0));
    def += false_origin();
  } else if (mapping == "albers_conical_equal_area") {
    def = "+proj=aea" + parallels();
    def += fmt::format(" +lat_0={} +lon_0={}", number("latitude_of_projection_origin", 0.0),
                       number("longitude_of_central_meridian"));
    def += false_origin();
  } else if (mapping == "mercator") {
    def = fmt::format("+proj=merc +lon_0={}", number("longitude_of_projection_origin", 0.0));
    if (const auto ts = number_attribute(nc, var, "standard_parallel")) def += fmt::format(" +lat_ts={}", ts->front());
    else def += fmt::format(" +k={}", number("scale_factor_at_projection_origin", 1.0));
    def += false_origin();
  } else {
    return std::unexpected(fmt::format("its grid_mapping_name \"{}\" is not a projection this reader knows", mapping));
  }
  if (!missing.empty()) return std::unexpected(fmt::format("its {} lacks the parameter {}", mapping, missing));
  def += ellipsoid(nc, var);
  if (mapping != "latitude_longitude") def += " +units=m";
  return def + " +no_defs";
}

} // namespace

std::expected<MappedSrs, std::string> grid_mapping_srs(int nc, int var) {
  const kyr_helper::GdalErrorScope gdal_errors(kTarget);
  std::vector<std::string> reasons;
  // A WKT that GDAL imports ends the search even if mapped() then refuses it; only one it cannot
  // import lets the next source be tried.
  for (const char* attribute : {"crs_wkt", "spatial_ref"}) {
    const auto wkt = text_attribute(nc, var, attribute);
    if (!wkt) continue;
    SrsHandle srs;
    if (srs.get() == nullptr) return std::unexpected(std::string("GDAL makes no spatial reference"));
    // OSRImportFromWkt moves the pointer it is given along the text, so it gets a separate pointer
    // and the string itself stays untouched.
    const char* text = wkt->c_str();
    if (OSRImportFromWkt(srs.get(), const_cast<char**>(&text)) == OGRERR_NONE) return mapped(srs);
    reasons.push_back(fmt::format("GDAL does not read its {} as WKT", attribute));
  }
  if (const auto code = text_attribute(nc, var, "epsg_code")) {
    std::string_view c(*code);
    std::uint32_t n = 0;
    bool read = false;
    // At least one character must follow the prefix: "EPSG:4326" gives 4326, a bare "EPSG:" is not
    // read. The upper limit keeps the later cast to int from overflowing.
    if (c.size() > 5 && (c.substr(0, 5) == "EPSG:" || c.substr(0, 5) == "epsg:")) {
      c.remove_prefix(5);
      const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
      read = ec == std::errc() && end == c.data() + c.size() && n != 0 &&
             n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    }
    SrsHandle srs;
    // The import only proves that GDAL knows the code; the reference it fills is discarded.
    if (read && srs.get() != nullptr && OSRImportFromEPSG(srs.get(), static_cast<int>(n)) == OGRERR_NONE)
      return MappedSrs{std::nullopt, n};
    reasons.push_back(fmt::format("its epsg_code \"{}\" names no EPSG SRS that GDAL knows", *code));
  }
  if (const auto name = text_attribute(nc, var, "grid_mapping_name")) {
    auto def = proj_definition(nc, var, *name);
    if (def) {
      SrsHandle srs;
      if (srs.get() != nullptr && OSRImportFromProj4(srs.get(), def->c_str()) == OGRERR_NONE) return mapped(srs);
      reasons.push_back(fmt::format("GDAL does not read its parameters as \"{}\"", *def));
    } else {
      reasons.push_back(std::move(def).error());
    }
  }
  // An attribute that is not readable as text counts as absent here, since it adds no reason.
  if (reasons.empty()) return std::unexpected(std::string("it has no crs_wkt, spatial_ref, epsg_code or grid_mapping_name"));
  std::string why = reasons.front();
  for (std::size_t i = 1; i < reasons.size(); ++i) why += "; " + reasons[i];
  return std::unexpected(why);
}

} // namespace kyr_parsers::netcdf
