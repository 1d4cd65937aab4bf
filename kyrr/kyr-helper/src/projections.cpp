#include "kyr_helper/projections.hpp"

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
    std::string_view code = srs_text.substr(5);
    while (!code.empty() && is_space(code.front())) code.remove_prefix(1);
    while (!code.empty() && is_space(code.back())) code.remove_suffix(1);
    KYR_TRY(auto number, parse_u32(code));
    SrsHandle h(OSRNewSpatialReference(nullptr));
    if (!h) return fail_message("GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: ''");
    if (number > std::uint32_t(std::numeric_limits<int>::max()))
      return std::unexpected(ogr_error("OSRImportFromEPSG", OGRERR_UNSUPPORTED_SRS));
    if (auto err = OSRImportFromEPSG(h.get(), static_cast<int>(number)); err != OGRERR_NONE)
      return std::unexpected(ogr_error("OSRImportFromEPSG", err));
    return h;
  }
  case SrsInputKind::Esri: {
    SrsHandle h(OSRNewSpatialReference(nullptr));
    if (!h) return fail_message("GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: ''");
    char* lines[] = {const_cast<char*>(text.c_str()), nullptr};
    if (auto err = OSRImportFromESRI(h.get(), lines); err != OGRERR_NONE)
      return std::unexpected(ogr_error("OSRImportFromESRI", err));
    return h;
  }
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

} // namespace

Result<std::string> convert_projection(std::string_view srs_text, SrsInputKind input_kind,
                                       SrsOutputKind output_kind) {
  KYR_TRY(auto srs, build_srs(srs_text, input_kind));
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
    west = south = east = north = 0.0;
  }
  return fmt::format(R"({{"west_lon_degree":{},"south_lat_degree":{},"east_lon_degree":{},"north_lat_degree":{},"name":{}}})",
                     json_number(west), json_number(south), json_number(east), json_number(north),
                     nlohmann::json(area_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace kyr_helper
