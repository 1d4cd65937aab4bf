#include "kyr3_api/records.hpp"

namespace kyr3_api {

std::string_view file_format_name(FileFormat f) {
  switch (f) {
#define KYR3_FF_CASE_(m)                                                                           \
  case FileFormat::m: return #m;
    KYR3_FF_CASE_(SFS) KYR3_FF_CASE_(SFSPLUS) KYR3_FF_CASE_(GOCAD) KYR3_FF_CASE_(X3DOMBIN)
    KYR3_FF_CASE_(ISATIS) KYR3_FF_CASE_(CSV) KYR3_FF_CASE_(I3S) KYR3_FF_CASE_(USD)
    KYR3_FF_CASE_(IFC) KYR3_FF_CASE_(SEGY) KYR3_FF_CASE_(SEGYPOINT) KYR3_FF_CASE_(SEGYLINE)
    KYR3_FF_CASE_(OBJ) KYR3_FF_CASE_(STL) KYR3_FF_CASE_(GPKG) KYR3_FF_CASE_(SHP)
    KYR3_FF_CASE_(KYRWEBPOP) KYR3_FF_CASE_(KYRWEBBIN) KYR3_FF_CASE_(SHPCOLLECTION)
    KYR3_FF_CASE_(GLTF) KYR3_FF_CASE_(KML) KYR3_FF_CASE_(SHPPOINTCLOUD) KYR3_FF_CASE_(RESQML)
    KYR3_FF_CASE_(GEOTIFF) KYR3_FF_CASE_(TILES3D) KYR3_FF_CASE_(NETCDF) KYR3_FF_CASE_(FDSN)
    KYR3_FF_CASE_(SAXQUAKE) KYR3_FF_CASE_(GPKGPOINTCLOUD) KYR3_FF_CASE_(GEOH5)
    KYR3_FF_CASE_(PICKED_SEGY_HORIZONS) KYR3_FF_CASE_(SURPAC)
    KYR3_FF_CASE_(COMPOSITE_PROFILE_PARSER) KYR3_FF_CASE_(VTK)
#undef KYR3_FF_CASE_
  }
  return "";
}

void debug_write(kyr_helper::DebugWriter& w, FileFormat f) { w.raw(file_format_name(f)); }

void debug_write(kyr_helper::DebugWriter& w, TargetTypeAbi t) {
  switch (t) {
  case TargetTypeAbi::Element: w.raw("Element"); return;
  case TargetTypeAbi::Geometry: w.raw("Geometry"); return;
  case TargetTypeAbi::Unknown: w.raw("Unknown"); return;
  }
  w.raw("Unknown");
}

} // namespace kyr3_api
