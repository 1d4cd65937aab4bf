// The shapefile or GeoPackage archive: the dataset made in two stages (created empty, then each
// geometry added by reopening it), and the single-geometry writer that runs one archive per
// write.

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

namespace {

// Creates a shapefile or GeoPackage in stages and hands the finished files to the output target.
// An archive keeps its state in one record, a variant of the two formats' settings, and the small
// accessors here let the methods read either alternative alike. Calls must follow an order:
// check_geometry records the kind, begin_output creates the dataset and stores it in the record,
// the write methods add geometries to it, and finish_output takes it out again and has the target
// adopt it. The single-geometry writer runs this sequence once on a fresh archive.
GdalVectorFormat format_of(const GdalVectorRecord& r) {
  return std::holds_alternative<GDALShapefileWriter>(r) ? GdalVectorFormat::Shapefile : GdalVectorFormat::Geopackage;
}

// The lambda's spelled-out return type keeps this a reference; a deduced one would copy the SRS
// and leave the caller with a dangling reference. The result is valid as long as the record is.
const std::optional<kg::Srs>& srs_of(const GdalVectorRecord& r) {
  return std::visit([](const auto& w) -> const std::optional<kg::Srs>& { return w.srs; }, r);
}

// Empty until begin_output succeeds and again after finish_output; both change it through this
// reference.
std::optional<GDALPersistentData>& dataset_of(GdalVectorRecord& r) {
  return std::visit([](auto& w) -> std::optional<GDALPersistentData>& { return w.pre_existing_archive; }, r);
}

/// The recorded (skip properties, kind); the GeoPackage writer keeps no skip flag.
std::optional<std::pair<bool, GeometryKind>> kind_of(const GdalVectorRecord& r) {
  if (const auto* shp = std::get_if<GDALShapefileWriter>(&r)) return shp->skip_props_geometry_kind;
  const auto& kind = std::get<GDALGeopackageWriter>(r).geometry_kind;
  if (!kind) return std::nullopt;
  return std::pair(false, *kind);
}

/// The record of what the dataset creation made at the guarded path: a GeoPackage file, or a
/// shapefile directory whose files the target will move beside it on adoption.
Result<GDALPersistentData> persistent_data_from_new_files(SelfDestructGuard guard) {
  GDALPersistentData data;
  const fs::path& created = guard.record().path;
  std::vector<fs::path> files;
  // For a directory each pair holds where a file is now and where adoption will put it: the first
  // goes to the search for the dataset below, the second to the reported names.
  if (fs::is_directory(created)) {
    KYR_TRY(auto moves, guard.flattened_paths());
    // Listing order is the file system's; sorted, the record is the same on every run.
    std::sort(moves.begin(), moves.end());
    for (auto& [from, to] : moves) {
      files.push_back(from);
      data.file_names.push_back(to.string());
    }
  } else {
    files.push_back(created);
    data.file_names.push_back(created.string());
  }
  // A shapefile consists of several files, such as .shp, .shx and .dbf, and GDAL opens it by the
  // .shp, so that one becomes the archive path. It is the present path, since geometries are added
  // before the files move.
  const auto dataset = std::find_if(files.begin(), files.end(), [](const fs::path& p) {
    return p.extension() == ".gpkg" || p.extension() == ".shp";
  });
  if (dataset == files.end())
    return kyr_helper::fail_message("Should have created gdal based file, but this has failed.");
  data.archive_path = *dataset;
  // The guard is moved last because the path reference above points into its record.
  data.self_destruct_paths.push_back(std::move(guard));
  return data;
}

} // namespace

GdalVectorRecord gdal_vector_record(GdalVectorFormat format, const std::optional<kg::Srs>& srs) {
  GdalVectorRecord record = format == GdalVectorFormat::Shapefile ? GdalVectorRecord(GDALShapefileWriter{})
                                                                  : GdalVectorRecord(GDALGeopackageWriter{});
  if (srs) std::visit([&srs](auto& w) { w.srs = *srs; }, record);
  return record;
}

GdalVectorArchive::GdalVectorArchive(GdalVectorRecord record) : record_(std::move(record)) {}
GdalVectorArchive::GdalVectorArchive(GdalVectorFormat format, const std::optional<kg::Srs>& srs)
    : record_(gdal_vector_record(format, srs)) {}
GdalVectorArchive::~GdalVectorArchive() = default;
GdalVectorArchive::GdalVectorArchive(GdalVectorArchive&&) noexcept = default;
GdalVectorArchive& GdalVectorArchive::operator=(GdalVectorArchive&&) noexcept = default;

std::string GdalVectorArchive::debug_text() const {
  return std::visit([](const auto& w) { return kyr_helper::debug_text(w); }, record_);
}

Status GdalVectorArchive::check_geometry(GeometryKind kind, bool has_properties) {
  // The flag is stored inverted: a point set with properties is recorded as (false, PointSet), one
  // without as (true, PointSet). No kind is refused here; begin_output does that.
  if (auto* shp = std::get_if<GDALShapefileWriter>(&record_))
    shp->skip_props_geometry_kind = std::pair(!has_properties, kind);
  else
    std::get<GDALGeopackageWriter>(record_).geometry_kind = kind;
  return {};
}

Status GdalVectorArchive::begin_output(OutputTarget& target, std::string_view stem) {
  const auto recorded = kind_of(record_);
  if (!recorded) return kyr_helper::fail_message(std::string(kKindNotSet));
  const auto [skip, kind] = *recorded;
  // The kind and the target are both checked before the first directory is made, so a refused call
  // leaves nothing on disk.
  if (kind != GeometryKind::PointSet && kind != GeometryKind::MultiLine && kind != GeometryKind::Tin)
    return kyr_helper::fail_message(std::string(kUnsupportedKind));
  auto* files = dynamic_cast<FileWriter*>(&target);
  if (files == nullptr) return kyr_helper::fail_message(std::string(kMemoryTargetRefused));
  const GdalVectorFormat format = format_of(record_);

  std::error_code ec;
  fs::create_directories(files->dir(), ec);
  if (ec) return std::unexpected(ErrorReport::io(ec, files->dir()));
  KYR_TRY(auto record, kyr_helper::gdal_writer_output_path(files->dir(), stem, extension_of(format)));
  record.self_destruct = true;
  // The guard takes over the path before GDAL creates anything there, so the error returns below
  // also end its ownership of a half-made dataset.
  SelfDestructGuard guard(std::move(record));
  KYR_TRY(std::string path_text, writer_path_to_str(guard.record().path));

  register_drivers();
  {
    // The block ends the dataset handle's life before the new files are listed below, as GDAL may
    // finish writing files only on closing.
    kyr_helper::GdalErrorScope scope(kTarget);
    GDALDriverH driver = GDALGetDriverByName(driver_name(format));
    if (driver == nullptr) return gdal_failure("GDALGetDriverByName", scope);
    Dataset ds(GDALCreate(driver, path_text.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) return gdal_failure("GDALCreate", scope);
    // A shapefile exists only through its layer, so the layer is created now and its geometry type
    // fixed. A GeoPackage is a file without one, and its layer is left to the later write.
    if (format == GdalVectorFormat::Shapefile) {
      // Point sets with properties get one point per feature, so that each point can have its own
      // field values; with skip set, the points go into multipoints. The last branch can only be
      // Tin, given the kinds let through above.
      const OGRwkbGeometryType type = kind == GeometryKind::PointSet ? (skip ? wkbMultiPointZM : wkbPointZM)
                                      : kind == GeometryKind::MultiLine ? wkbMultiLineStringZM
                                                                        : wkbTINZM;
      KYR_TRY(kg::SpatialRef srs, layer_srs(srs_of(record_)));
      // Texts are stored as UTF-8 (the layer's .cpg says so), not narrowed to Latin-1.
      const char* options[] = {"ENCODING=UTF-8", nullptr};
      if (GDALDatasetCreateLayer(ds.get(), layer_name_for(ds.get(), std::string(stem)).c_str(),
                                 static_cast<OGRSpatialReferenceH>(srs.get()), type,
                                 const_cast<char**>(options)) == nullptr)
        return gdal_failure("GDALDatasetCreateLayer", scope);
    }
  }
  // A dataset created before is dropped, and with it what it still holds armed.
  KYR_TRY(auto data, persistent_data_from_new_files(std::move(guard)));
  dataset_of(record_) = std::move(data);
  return {};
}

Status GdalVectorArchive::write_geometry(OutputTarget& target, BufferedGeometry geometry) {
  InMemorySource source(std::move(geometry));
  return write_source(target, source);
}

Status GdalVectorArchive::write_source(OutputTarget& target, GeometrySource& source) {
  // Checked before the source is opened, so no data is consumed when there is no dataset to write
  // to. write_merged repeats the check because write_file calls it directly.
  if (!dataset_of(record_)) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  return write_merged(target, merged);
}

Status GdalVectorArchive::write_merged(OutputTarget& target, MergedStream& merged) {
  const auto& dataset = dataset_of(record_);
  if (!dataset) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  const GdalVectorFormat format = format_of(record_);
  return write_gdal_geometry(target, dataset->archive_path, srs_of(record_), &merged, driver_name(format),
                             extension_of(format), false);
}

Result<std::vector<std::string>> GdalVectorArchive::finish_output(OutputTarget& target) {
  auto& dataset = dataset_of(record_);
  if (!dataset) return kyr_helper::fail_message(std::string(kArchiveNotSet));
  GDALPersistentData data = std::move(*dataset);
  // Moving from an optional leaves it engaged, so it is reset explicitly; later writes or a second
  // finish_output then fail with kArchiveNotSet. From here the guards belong to the local data and
  // end with it if a step below fails.
  dataset.reset();
  // The names as adopted now: writing may have added files beside those first created.
  data.file_names.clear();
  for (const auto& guard : data.self_destruct_paths) {
    if (!fs::is_directory(guard.record().path)) {
      data.file_names.push_back(guard.record().path.string());
      continue;
    }
    KYR_TRY(auto moves, guard.flattened_paths());
    std::sort(moves.begin(), moves.end());
    for (const auto& [from, to] : moves) data.file_names.push_back(to.string());
  }
  // Three separate passes: names are read while the guards still hold their paths, and every path
  // is checked before the first is adopted, so a failed check leaves none handed over.
  for (const auto& guard : data.self_destruct_paths) KYR_TRY_VOID(check_shapefile_parts(guard.record().path));
  for (auto& guard : data.self_destruct_paths) KYR_TRY_VOID(target.adopt_path(std::move(guard)));
  return std::move(data.file_names);
}

std::string GdalVectorWriter::debug_text() const {
  return std::visit([](const auto& w) { return kyr_helper::debug_text(w); }, settings_);
}

GdalVectorArchive GdalVectorWriter::archive() const {
  return GdalVectorArchive(format_of(settings_), srs_of(settings_));
}

Status GdalVectorWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  GdalVectorArchive archive = this->archive();
  const std::string name = source.name();
  // A profile is no kind these writers store; it is refused before anything is read.
  if (source.tag() == GeometryTag::Profile) {
    // Recording the kind succeeds; the refusal is the error that begin_output returns for it,
    // before it creates anything.
    KYR_TRY_VOID(archive.check_geometry(GeometryKind::Profile, false));
    return archive.begin_output(target, name);
  }
  KYR_TRY(MergedStream merged, MergedStream::open(source));
  const MergedHead& head = merged.head();
  // The kind comes from the merged head, not from the source's own tag: a collection whose first
  // part is a point set is stored as a point set. This is why the source is opened before the
  // dataset is created.
  KYR_TRY_VOID(archive.check_geometry(geometry_kind_of_tag(head.tag), !head.properties.empty()));
  KYR_TRY_VOID(archive.begin_output(target, name));
  KYR_TRY_VOID(archive.write_merged(target, merged));
  KYR_TRY(auto files, archive.finish_output(target));
  (void)files;
  return {};
}

} // namespace kyr_writers::gdal
