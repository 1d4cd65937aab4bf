// The merged point-cloud writer: every point of a source one point feature of a new shapefile or
// GeoPackage, its properties as fields, written as the points arrive.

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
#include "merged_stream.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

std::string GdalPointCloudWriter::debug_text() const {
  return fmt::format("{} {{ srs: {} }}",
                     format_ == GdalVectorFormat::Shapefile ? "GDALMergedShapefileWriter" : "GDALMergedGeopackageWriter",
                     kyr_helper::debug_text(srs_));
}

namespace {

/// The point set's layer in `dataset`: a field for each property (names made unique), then one
/// feature per point as the points arrive, in one transaction where the format has them.
Status write_point_set_layer(GDALDatasetH dataset, MergedStream& merged, const std::optional<kg::Srs>& srs_option,
                             bool transaction, const kyr_helper::GdalErrorScope& scope) {
  const MergedHead& head = merged.head();
  const FieldNaming naming = field_naming_of(dataset);
  std::vector<std::string> property_names;
  for (const auto& p : head.properties) property_names.push_back(p.name);
  const auto names = merged_field_names(property_names, naming);
  warn_renamed_fields(property_names, names);
  KYR_TRY(OGRLayerH layer, create_geometry_layer(dataset, head.name, head.tag, !head.properties.empty(), srs_option,
                                                 names, scope));
  if (head.tag != kg::GeometryTag::PointSet) return kyr_helper::fail_message(std::string(kPointCloudOnly));

  std::vector<OGRFieldType> types;
  for (const auto& p : head.properties) {
    KYR_TRY(const OGRFieldType t, property_field_type(p.type));
    types.push_back(stored_field_type(t, naming));
  }
  for (std::size_t k = 0; k < names.size(); ++k) KYR_TRY_VOID(create_field(layer, names[k], types[k], scope));
  std::vector<int> indices;
  for (const auto& n : names) {
    KYR_TRY(const int index, field_index(layer, n));
    indices.push_back(index);
  }

  // One transaction for all features: a commit per feature would dominate the time. The points
  // are written as they arrive.
  if (transaction && GDALDatasetStartTransaction(dataset, FALSE) != OGRERR_NONE)
    return gdal_failure("GDALDatasetStartTransaction", scope);
  Status written;
  if (head.properties.empty()) {
    written = write_merged_features(merged, layer, FieldSetter{}, scope);
  } else {
    written = write_cloud_features(merged, layer, indices, scope);
  }
  if (!written) return written; // the dataset is closed and removed with its guard
  if (transaction && GDALDatasetCommitTransaction(dataset) != OGRERR_NONE)
    return gdal_failure("GDALDatasetCommitTransaction", scope);
  return {};
}

/// A new dataset of the format named after the point set, holding its one layer, registered
/// with `target` once closed.
Status write_merged_point_cloud(MergedStream& merged, GdalVectorFormat format, const std::optional<kg::Srs>& srs,
                                OutputTarget& target) {
  KYR_TRY(FileWriter * files, file_target(target));
  kyr_helper::GdalErrorScope scope(kTarget);
  KYR_TRY(NewDataset created,
          create_gdal_file(*files, merged.head().name, driver_name(format), extension_of(format), scope));
  UnstoredNumbers unstored(created.dataset.get());
  KYR_TRY_VOID(write_point_set_layer(created.dataset.get(), merged, srs, format == GdalVectorFormat::Geopackage, scope));
  KYR_TRY_VOID(close_and_adopt(target, std::move(created), scope));
  unstored.warn();
  return {};
}

} // namespace

Status GdalPointCloudWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  return write_merged_point_cloud(merged, format_, srs_, target);
}

} // namespace kyr_writers::gdal
