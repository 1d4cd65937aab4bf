// The shapefile collection writer: the parts of a collection as features of one shapefile, with
// the union of their attribute keys as fields.

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/time.hpp"

#include "gdal_support.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

std::string GdalShapefileCollectionWriter::debug_text() const {
  return fmt::format("GDALShapefileCollectionWriter {{ srs: {} }}", kyr_helper::debug_text(srs_));
}

Status GdalShapefileCollectionWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  // Only the check matters here, its result is dropped: a target that is not a file writer is
  // refused before the source is loaded.
  KYR_TRY_VOID(file_target(target));
  KYR_TRY(BufferedGeometry g, source.load());
  // Both refusals come before any dataset is created, and this one also guards the std::get below
  // it, which throws for a geometry without parts.
  if (!g.is_subdivided()) return kyr_helper::fail_message(std::string(kCollectionOnly));
  if (std::get<kg::SubdividedGeometry>(g.record()).parts.empty()) return kyr_helper::fail_message(std::string(kNoParts));
  // No pre-existing path is given, so a new dataset is created. The last argument selects the
  // collection layer, which takes its name and type from the first part and one field for each
  // distinct attribute key.
  return write_gdal_geometry(target, std::nullopt, srs_, &g, "ESRI Shapefile", "", true);
}

} // namespace kyr_writers::gdal
