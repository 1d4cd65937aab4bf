// A SEG-Y 2D section as a GeoTIFF image through GDAL, GDAL's warnings logged while it writes.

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

namespace {

constexpr std::string_view kGeoTiffTarget = "kyr_writers::gdal_based::geotiff";

void CPL_STDCALL geotiff_gdal_message(CPLErr err_class, CPLErrorNum err_no, const char* message) {
  auto* outer = static_cast<kyr_helper::GdalErrorScope*>(CPLGetErrorHandlerUserData());
  if (err_class == CE_Warning) {
    KYR_WARN(kGeoTiffTarget, "GDAL warning No.{}: {}", err_no, message != nullptr ? message : "");
    return;
  }
  // Failures still reach the write's own scope, which keeps them for its error reports.
  if (outer != nullptr && err_class > CE_Warning) outer->on_error(static_cast<int>(err_class), err_no, message);
}

/// While it lives, GDAL's warnings on this thread are logged at WARN as "GDAL warning No.{}: {}";
/// failures go on to `outer`, debug messages are dropped. Per thread, like every GDAL handler of
/// the library: the process-wide handler belongs to the program.
class GdalWarningLog {
public:
  explicit GdalWarningLog(kyr_helper::GdalErrorScope& outer) { CPLPushErrorHandlerEx(geotiff_gdal_message, &outer); }
  ~GdalWarningLog() { CPLPopErrorHandler(); }
  GdalWarningLog(const GdalWarningLog&) = delete;
  GdalWarningLog& operator=(const GdalWarningLog&) = delete;
};

/// Places the section on its line with four control points (sample along the width, trace down
/// the height) and writes the traces' samples, a short trace padded with zeros. Consumes `ds` and
/// closes it whatever the outcome.
Status write_section_raster(Dataset ds, const kg::PropertyContainer<std::vector<float>>& traces,
                            std::size_t max_samples, double interval, double line_length,
                            kyr_helper::GdalErrorScope& scope) {
  const std::size_t trace_count = traces.len();
  const int width = static_cast<int>(max_samples);
  const int height = static_cast<int>(trace_count);
  const double depth_extent = interval * static_cast<double>(max_samples);
  const double px = static_cast<double>(max_samples);
  const double ln = static_cast<double>(trace_count);
  char id0[] = "0", id1[] = "1", id2[] = "2", id3[] = "3";
  char in0[] = "(Surface, Start)", in1[] = "(Max Depth, Start)", in2[] = "(Surface, End)", in3[] = "(Max Depth, End)";
  const GDAL_GCP gcps[4] = {{id0, in0, 0, 0, 0, depth_extent, 0},
                            {id1, in1, px, 0, 0, 0, 0},
                            {id2, in2, 0, ln, line_length, depth_extent, 0},
                            {id3, in3, px, ln, line_length, 0, 0}};
  if (const CPLErr e = GDALSetGCPs(ds.get(), 4, gcps, nullptr); e != CE_None)
    return kyr_helper::fail_message(fmt::format("A GDAL error (Error Code {}) occurred when setting GCPs", static_cast<int>(e)));
  std::vector<float> pixels(max_samples * trace_count, 0.0f);
  for (std::size_t i = 0; i < trace_count; ++i)
    if (auto t = traces.get_owned(i)) std::copy(t->begin(), t->end(), pixels.begin() + static_cast<std::ptrdiff_t>(i * max_samples));
  GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
  if (band == nullptr) return gdal_failure("GDALGetRasterBand", scope);
  if (GDALSetRasterColorInterpretation(band, GCI_Undefined) != CE_None)
    return gdal_failure("GDALSetRasterColorInterpretation", scope);
  if (GDALRasterIOEx(band, GF_Write, 0, 0, width, height, pixels.data(), width, height, GDT_Float32, 0, 0, nullptr) !=
      CE_None)
    return gdal_failure("GDALRasterIOEx", scope);
  CPLErrorReset();
  ds.reset();
  if (CPLGetLastErrorType() >= CE_Failure) return gdal_failure("GDALClose", scope);
  return {};
}

/// The multiline's shapefile (without its properties) and the GeoTIFF of its traces, both adopted
/// by `target` once written.
Status write_segy2d_geotiff(const kg::Srs& srs, OutputTarget& target, kg::LineMesh line, double interval) {
  const double line_length = kg::polyline_length(line.points);
  kg::PropertyList properties = std::move(line.common.properties);
  line.common.properties.clear();
  if (properties.empty() || properties.back().alignment != kg::PropertyAlignment::PointAligned ||
      properties.back().values.type() != kg::PropertyValueType::VecFloat32)
    return kyr_helper::fail_message(std::string(kNoTraceData));
  const auto& traces = properties.back().values.as<kg::PropertyValueType::VecFloat32>();
  const std::size_t trace_count = traces.len();
  std::size_t max_samples = 0;
  for (std::size_t i = 0; i < trace_count; ++i)
    if (auto t = traces.get_owned(i)) max_samples = std::max(max_samples, t->size());

  KYR_TRY(FileWriter * files, file_target(target));
  kyr_helper::GdalErrorScope scope(kTarget);
  const GdalWarningLog log_gdal_warnings(scope);

  // The line shapefile: the multiline without its properties.
  BufferedGeometry plain = BufferedGeometry::multi_line(std::move(line));
  const std::string name = plain.common().name;
  KYR_TRY(NewDataset shp, create_gdal_file(*files, name, "ESRI Shapefile", "shp", scope));
  KYR_TRY_VOID(write_geometry_to_dataset(std::move(shp.dataset), &plain, srs, false, false, scope));

  // The image.
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files->dir(), name, "tif"));
  record.self_destruct = true;
  SelfDestructGuard tif(std::move(record));
  KYR_TRY(std::string tif_text, writer_path_to_str(tif.record().path));
  char** options = nullptr;
  options = CSLSetNameValue(options, "COMPRESS", "LZW");
  options = CSLSetNameValue(options, "PHOTOMETRIC", "MINISBLACK");
  options = CSLSetNameValue(options, "PROFILE", "GeoTIFF");
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  if (gtiff == nullptr) {
    CSLDestroy(options);
    return gdal_failure("GDALGetDriverByName (Unable to find driver)", scope);
  }
  if (max_samples > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      trace_count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    CSLDestroy(options);
    return kyr_helper::fail_message(fmt::format("The section of {} traces of up to {} samples is too large for a GeoTIFF",
                                                trace_count, max_samples));
  }
  const int width = static_cast<int>(max_samples);
  const int height = static_cast<int>(trace_count);
  Dataset ds(GDALCreate(gtiff, tif_text.c_str(), width, height, 1, GDT_Float32, options));
  CSLDestroy(options);
  if (!ds) return gdal_failure("GDALCreate", scope);
  {
    KYR_TRY(kg::SpatialRef spatial, layer_srs(srs));
    if (spatial && GDALSetSpatialRef(ds.get(), static_cast<OGRSpatialReferenceH>(spatial.get())) != CE_None)
      return gdal_failure("GDALSetSpatialRef", scope);
  }
  KYR_TRY_VOID(write_section_raster(std::move(ds), traces, max_samples, interval, line_length, scope));
  KYR_TRY_VOID(target.adopt_path(std::move(shp.guard)));
  return target.adopt_path(std::move(tif));
}

} // namespace

std::string GdalSegy2DGeoTiffWriter::debug_text() const {
  return fmt::format("GDALSegy2DGeoTiffWriter {{ srs: {} }}", kyr_helper::debug_text(srs_));
}

Status GdalSegy2DGeoTiffWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(BufferedGeometry loaded, source.load());
  // The kind first: a geometry that is no SEG-Y line is refused as such, not for its missing
  // sample interval.
  const bool single = loaded.tag() == kg::GeometryTag::Segy2D;
  const bool parts = loaded.tag() == kg::GeometryTag::Collection &&
                     !std::get<kg::SubdividedGeometry>(loaded.record()).parts.empty() &&
                     std::get<kg::SubdividedGeometry>(loaded.record()).parts.front().tag() == kg::GeometryTag::Segy2D;
  if (!single && !parts) return kyr_helper::fail_message(std::string(kSegyOnlyMultiline));
  // The sample interval: the first SEG-Y sample-interval pair holding a float.
  std::optional<double> interval;
  const auto sample_key = ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval));
  for (const auto& [key, value] : loaded.common().attributes)
    if (key == sample_key && value.tag() == ObjectAttributeValue::Tag::Float) {
      interval = std::get<double>(value.value);
      break;
    }
  if (!interval)
    return kyr_helper::fail_message(fmt::format(
        "Segy2D GeoTIFF writer requires a sample interval to be set, but none was found in \"{}\".", loaded.common().name));

  KYR_TRY(BufferedGeometry merged, kg::into_single_geometry(std::move(loaded)));
  auto* line = merged.get_if<kg::LineMesh>();
  if (line == nullptr) return kyr_helper::fail_message(std::string(kSegyOnlyMultiline));

  return write_segy2d_geotiff(srs_, target, std::move(*line), *interval);
}

} // namespace kyr_writers::gdal
