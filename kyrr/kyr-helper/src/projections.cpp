/*
 * Converts spatial reference texts between formats and reports the area a reference applies to,
 * using GDAL's OGR interface. Both entry points first parse the input with build_srs, which hands
 * back an owning handle. convert_projection then runs check_srs_codes, so a reference with a
 * contradictory code is refused before any export, while projection_bounds goes on to write the
 * area as JSON. GDAL failures come back as error results.
 */
#include "kyr_helper/projections.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include <cpl_conv.h>
#include <nlohmann/json.hpp>
#include <ogr_srs_api.h>

#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/helper_error.hpp"
#include "kyr_helper/number_text.hpp"

namespace kyr_helper {

namespace {

struct SrsDeleter {
  void operator()(void* h) const { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(h)); }
};
using SrsHandle = std::unique_ptr<void, SrsDeleter>;

ErrorReport ogr_error(std::string_view method, OGRErr err) {
  return ErrorReport::message(fmt::format("OGR method '{}' returned error: '{}'", method, err));
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads an unsigned 32-bit decimal number the strict way: one optional "+", then digits only.

Result<SrsHandle> build_srs(std::string_view srs_text, SrsInputKind kind) {
  GdalErrorScope errors("kyr_helper::projections");
  // The OGR functions take null-terminated strings, which a string_view does not promise.
  const std::string text(srs_text);
  switch (kind) {
  case SrsInputKind::Wkt: {
    SrsHandle h(OSRNewSpatialReference(text.c_str()));
    if (!h)
      return fail_message(fmt::format("GDAL method '{}' returned a NULL pointer. Error msg: '{}'",
                                      "OSRNewSpatialReference", errors.last_error()));
    return h;
  }
  case SrsInputKind::Epsg: {
    if (srs_text.size() < 5 || !srs_text.starts_with("EPSG:"))
      return fail(HelperError{HelperError::InvalidArgument{"srs", "Input must be in form of `EPSG:CODE`!"}});
    // Spaces around the code are accepted, so "EPSG: 4326 " reads as 4326. A bare "EPSG:" gets
    // past the prefix test and fails in parse_u32 as an empty string.
    std::string_view code = srs_text.substr(5);
    while (!code.empty() && is_space(code.front())) code.remove_prefix(1);
    while (!code.empty() && is_space(code.back())) code.remove_suffix(1);
    KYR_TRY(auto number, parse_u32(code));
    SrsHandle h(OSRNewSpatialReference(nullptr));
    if (!h) return fail_message("GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: ''");
    // GDAL takes the code as an int. A number such as 3000000000 fits 32 unsigned bits but would
    // turn negative in the cast, so it is reported as unsupported without a call.
    if (number > std::uint32_t(std::numeric_limits<int>::max()))
      return std::unexpected(ogr_error("OSRImportFromEPSG", OGRERR_UNSUPPORTED_SRS));
    if (auto err = OSRImportFromEPSG(h.get(), static_cast<int>(number)); err != OGRERR_NONE)
      return std::unexpected(ogr_error("OSRImportFromEPSG", err));
    return h;
  }
  case SrsInputKind::Esri: {
    SrsHandle h(OSRNewSpatialReference(nullptr));
    if (!h) return fail_message("GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: ''");
    // OSRImportFromESRI expects a null-terminated array of lines; the whole text is passed as a
    // single entry.
    char* lines[] = {const_cast<char*>(text.c_str()), nullptr};
    if (auto err = OSRImportFromESRI(h.get(), lines); err != OGRERR_NONE)
      return std::unexpected(ogr_error("OSRImportFromESRI", err));
    return h;
  }
  // Any kind without a case of its own is read as a PROJ.4 string too.
  case SrsInputKind::Proj4:
  default: {
    SrsHandle h(OSRNewSpatialReference(nullptr));
    if (!h) return fail_message("GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: ''");
    if (auto err = OSRImportFromProj4(h.get(), text.c_str()); err != OGRERR_NONE)
      return std::unexpected(ogr_error("OSRImportFromProj4", err));
    return h;
  }
  }
}

bool is_code_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

/// Whether the CRS that `authority` names by `code` in PROJ's database is a geocentric one. Only
/// the database's authorities with plain codes are looked up, so that the text can name nothing
/// but a database entry (never a file or an address).
bool names_geocentric_crs(std::string_view authority, std::string_view code) {
  static constexpr std::string_view kAuthorities[] = {"EPSG", "ESRI", "IGNF", "IAU_2015", "NKG", "OGC", "PROJ"};
  // Each rejection here and below answers false, meaning "not known to be geocentric", so an
  // unknown authority or a failed lookup does not make check_srs_codes refuse the reference.
  if (code.empty() || code.size() > 64 || !std::all_of(code.begin(), code.end(), is_code_char)) return false;
  if (std::find(std::begin(kAuthorities), std::end(kAuthorities), authority) == std::end(kAuthorities)) return false;
  SrsHandle named(OSRNewSpatialReference(nullptr));
  if (!named) return false;
  OGRErr err = OGRERR_FAILURE;
  // EPSG codes are plain numbers and go through the numeric import, under the same int limit as in
  // build_srs. The other authorities can have codes with letters and need the text form.
  if (authority == "EPSG") {
    const auto number = parse_u32(code);
    if (!number || *number > std::uint32_t(std::numeric_limits<int>::max())) return false;
    err = OSRImportFromEPSG(named.get(), static_cast<int>(*number));
  } else {
    err = OSRSetFromUserInput(named.get(), fmt::format("{}:{}", authority, code).c_str());
  }
  return err == OGRERR_NONE && OSRIsGeocentric(named.get()) != 0;
}

} // namespace

// Refuses a geographic CRS labelled with a geocentric code, for example one claiming EPSG:4978,
// the geocentric WGS 84, where EPSG:4326 would pass. The handle is only borrowed. A null handle,
// or one without an authority and code on its geographic part, passes.
Status check_srs_codes(void* handle) {
  const auto srs = static_cast<OGRSpatialReferenceH>(handle);
  if (srs == nullptr) return {};
  GdalErrorScope errors("kyr_helper::projections");
  // "GEOGCS" is the geographic CRS wherever it stands: the SRS itself, the horizontal part of a
  // compound SRS, the base of a projected one.
  const char* authority = OSRGetAuthorityName(srs, "GEOGCS");
  const char* code = OSRGetAuthorityCode(srs, "GEOGCS");
  if (authority == nullptr || code == nullptr || !names_geocentric_crs(authority, code)) return {};
  const char* name = OSRGetAttrValue(srs, "GEOGCS", 0);
  return fail_message(fmt::format(
      "The spatial reference \"{}\" is a geographic CRS but claims the code {}:{}, which names a geocentric CRS",
      name != nullptr ? name : "", authority, code));
}

Result<std::string> convert_projection(std::string_view srs_text, SrsInputKind input_kind,
                                       SrsOutputKind output_kind) {
  KYR_TRY(auto srs, build_srs(srs_text, input_kind));
  KYR_TRY_VOID(check_srs_codes(srs.get()));
  GdalErrorScope errors("kyr_helper::projections");
  char* out = nullptr;
  OGRErr err;
  const char* method;
  switch (output_kind) {
  case SrsOutputKind::Proj:
    method = "OSRExportToProj4";
    err = OSRExportToProj4(srs.get(), &out);
    break;
  case SrsOutputKind::Wkt:
    method = "OSRExportToWkt";
    err = OSRExportToWkt(srs.get(), &out);
    break;
  default:
    return fail(HelperError{HelperError::InvalidArgument{"output_type", "not `proj` and not `wkt`"}});
  }
  // Takes ownership before the error test, so the exported buffer is freed on the failure path as
  // well.
  std::unique_ptr<char, decltype(&VSIFree)> owned(out, &VSIFree);
  if (err != OGRERR_NONE) return std::unexpected(ogr_error(method, err));
  return std::string(out ? out : "");
}

Result<std::string> projection_bounds(std::string_view srs_text, SrsInputKind input_kind) {
  KYR_TRY(auto srs, build_srs(srs_text, input_kind));
  GdalErrorScope errors("kyr_helper::projections");
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  std::string area_name = "invalid";
  if (OSRGetAreaOfUse(srs.get(), &west, &south, &east, &north, &name)) {
    area_name = name ? name : "";
  } else {
    // Clears whatever the failed call left behind, so an unknown area is written as four zeros
    // with the name "invalid".
    west = south = east = north = 0.0;
  }
  // Doubled braces are fmt's escape for literal ones. The name is dumped by the JSON library,
  // which adds the quotes and escapes; its replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return fmt::format(R"({{"west_lon_degree":{},"south_lat_degree":{},"east_lon_degree":{},"north_lat_degree":{},"name":{}}})",
                     json_number(west), json_number(south), json_number(east), json_number(north),
                     nlohmann::json(area_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace kyr_helper
