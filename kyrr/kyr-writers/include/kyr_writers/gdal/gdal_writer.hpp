#pragma once
// Point sets, multilines and TINs (and collections of them) as ESRI shapefiles or GeoPackages
// through GDAL's C API. A dataset is made in two stages: the empty dataset is created first
// (a shapefile with its one layer, typed after the geometry kind), then each geometry is added
// by reopening it for update, checking that its first feature's geometry fits, and writing the
// geometry's features with its object attributes as fields. Until the output is finished, what
// the first stage created is removed again if the write is abandoned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::gdal {

namespace detail {
class MergedStream;
}

inline constexpr std::string_view kMemoryTargetRefused = "GDAL writer only supported for filesystems";
inline constexpr std::string_view kIncompatibleGeometry = "Incompatible geometry type on pre-existing GDAL file.";
inline constexpr std::string_view kKindNotSet = "Geometry kind must be set in multigeometry writer";
inline constexpr std::string_view kUnsupportedKind = "Only Points, MultiLines, and TINs can be written by this writer";
inline constexpr std::string_view kArchiveNotSet = "Archive name not set when writing multigeometry *.gpkg file.";
inline constexpr std::string_view kLayerKindRefused = "KYR GDAL writer only supports pointset, multilines, and tins";
inline constexpr std::string_view kNoParts = "The collection has no parts to write";

/// The first 10 characters of a text, each character above U+007F replaced by "_".
std::string gdal_field_name(std::string_view text);

/// How field names are formed: the shapefile's dBASE table holds names of at most 10 ASCII
/// characters; every other format keeps a name as it is.
enum class FieldNaming { Shapefile, Kept };

/// One field name per attribute, in order: "colorval" for the colour key, "name" for the object
/// name, else the key's text. For a shapefile the text is cut to 10 characters, names that several
/// attributes share (compared in lower case) are cut to 8 characters and numbered from 1, and white
/// space at either end is removed; kept names that several attributes share (compared in lower
/// case) get "_2", "_3", ... from their second occurrence on.
std::vector<std::string> gdal_field_names(const kyr_geometry::AttributeList& attributes,
                                          FieldNaming naming = FieldNaming::Shapefile);

/// Kept field names made unique in lower case ("_2", "_3", ... from the second occurrence on);
/// an empty name becomes "field".
std::vector<std::string> unique_kept_names(const std::vector<std::string>& names);

/// A field value handed to GDAL; nullopt inside writes a null field.
using FeatureFieldValue = std::variant<std::optional<std::string>, std::optional<std::int64_t>,
                                       std::optional<double>, std::optional<bool>,
                                       std::optional<kyr_helper::DateTime>>;
/// The field value of an attribute value: integers, reals, booleans and time stamps as
/// themselves, texts unchanged, colours as "#rrggbb", an unset value as a null text.
FeatureFieldValue attribute_field_value(const kyr_geometry::ObjectAttributeValue& value);

/// The dataset driver of a writer.
enum class GdalVectorFormat { Shapefile, Geopackage };

/// The record of a shapefile or GeoPackage writer; its alternative chooses the driver.
using GdalVectorRecord = std::variant<GDALShapefileWriter, GDALGeopackageWriter>;
/// A fresh record: the SRS, no dataset and no kind yet.
GdalVectorRecord gdal_vector_record(GdalVectorFormat format, const std::optional<kyr_geometry::Srs>& srs);

/// One dataset of several geometries (the shapefile or GeoPackage writer's incremental form).
/// The record holds the kind (`check_geometry`) and, from `begin_output` until `finish_output`,
/// the created dataset in `pre_existing_archive`; dropping the archive before it is finished
/// removes the dataset.
class GdalVectorArchive final : public IncrementalWriter {
public:
  explicit GdalVectorArchive(GdalVectorRecord record);
  GdalVectorArchive(GdalVectorFormat format, const std::optional<kyr_geometry::Srs>& srs);
  ~GdalVectorArchive() override;
  GdalVectorArchive(GdalVectorArchive&&) noexcept;
  GdalVectorArchive& operator=(GdalVectorArchive&&) noexcept;

  std::string debug_text() const override;
  Status check_geometry(GeometryKind kind, bool has_properties) override;
  /// Creates the empty dataset named after `stem` in the target's directory.
  Status begin_output(OutputTarget& target, std::string_view stem) override;
  /// Adds the geometry's features (a collection merged into one geometry) to the dataset.
  Status write_geometry(OutputTarget& target, BufferedGeometry geometry) override;
  /// The same for a geometry that may still be arriving: its features are written as it arrives,
  /// in one transaction for a GeoPackage.
  Status write_source(OutputTarget& target, GeometrySource& source);
  /// Registers the dataset's files with the target and returns their paths.
  Result<std::vector<std::string>> finish_output(OutputTarget& target) override;

  const GdalVectorRecord& record() const { return record_; }

private:
  friend class GdalVectorWriter;
  Status write_merged(OutputTarget& target, detail::MergedStream& merged);
  GdalVectorRecord record_;
};

/// The shapefile or GeoPackage writer: one geometry (or one collection) into one new dataset
/// named after the geometry. Each write runs on a fresh archive with the writer's SRS.
class GdalVectorWriter final : public GeometryWriter {
public:
  explicit GdalVectorWriter(GdalVectorRecord settings) : settings_(std::move(settings)) {}
  GdalVectorWriter(GdalVectorFormat format, const std::optional<kyr_geometry::Srs>& srs)
      : settings_(gdal_vector_record(format, srs)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  /// The writer's incremental form for a group of geometries in one dataset.
  GdalVectorArchive archive() const;

private:
  GdalVectorRecord settings_;
};

inline constexpr std::string_view kPointCloudOnly = "Pointcloud writers only accept pointsets.";
inline constexpr std::string_view kScalarPropertiesOnly = "The GDALMergedShapefileWriter supports only scalar properties";
inline constexpr std::string_view kCollectionOnly = "The shapefile collection writer needs a collection";

/// Field names of point-set properties. For a shapefile the name cut to 10 characters; names that
/// several properties share (compared exactly) are cut to 8 characters and numbered from 1. Kept
/// names as `unique_kept_names` makes them.
std::vector<std::string> merged_field_names(const std::vector<std::string>& property_names,
                                            FieldNaming naming = FieldNaming::Shapefile);

/// One point set (a subdivided one merged) into one layer of a new dataset: a point feature per
/// point with a field per property, or one multipoint feature when there are no properties.
class GdalPointCloudWriter final : public GeometryWriter {
public:
  GdalPointCloudWriter(GdalVectorFormat format, std::optional<kyr_geometry::Srs> srs)
      : format_(format), srs_(std::move(srs)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  GdalVectorFormat format_;
  std::optional<kyr_geometry::Srs> srs_;
};

/// A collection (or profile) as one shapefile: one layer, typed and named after the first part,
/// holding the features of every part, with a field for each attribute key of the collection
/// and its parts; each part's features carry the part's own values.
class GdalShapefileCollectionWriter final : public GeometryWriter {
public:
  explicit GdalShapefileCollectionWriter(std::optional<kyr_geometry::Srs> srs) : srs_(std::move(srs)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  std::optional<kyr_geometry::Srs> srs_;
};

inline constexpr std::string_view kSegyOnlyMultiline = "Segy2D GeoTIFF writer only writes multiline geometries.";
inline constexpr std::string_view kNoTraceData = "SEG-Y 2D contains no valid trace data.";

/// A 2D SEG-Y section as a Float32 GeoTIFF (one row per trace, one column per sample, shorter
/// traces padded with 0) tied to section coordinates by four ground control points, beside a
/// line shapefile through the trace positions; both named after the section.
class GdalSegy2DGeoTiffWriter final : public GeometryWriter {
public:
  explicit GdalSegy2DGeoTiffWriter(kyr_geometry::Srs srs) : srs_(std::move(srs)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  kyr_geometry::Srs srs_;
};

} // namespace kyr_writers::gdal
