#pragma once
// Vector files read through GDAL: a shapefile or GeoPackage feature chosen by name, a shapefile
// as one collection of sub-features, and a point shapefile merged into one point set with one
// property per attribute column; and the header listings of those files.
//
// Files are named only through the input directory (`file_path`, contained); the in-memory file
// cache cannot be read ("not implemented"). GDAL opens them read-only with one driver each
// ("ESRI Shapefile", or "GPKG" for GeoPackages), so a file of any other kind is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::gdal_based {

using FeatureType = FeatureGeometryType;
using kyr_geometry::DateTime;
using kyr_geometry::ObjectAttributeValue;
/// The kind of a listed attribute, numbered like the variants of ObjectAttributeValue.
using AttributeValueKind = ObjectAttributeValue::Tag;

/// The options of a header listing.
struct GdalHeaderOptions {
  /// The field that names a feature (else the default rule of `is_name_field`).
  std::optional<std::string> name_attribute;
  /// A field whose "#rrggbb" text gives a feature's colour.
  std::optional<std::string> color_attribute;
  /// A text field read as a date-time "%d.%m.%Y %H:%M:%S".
  std::optional<std::string> timestamp_attribute;
  /// The geometry type of the target feature class; Undefined accepts every convertible feature.
  FeatureType fc_geometry_type = FeatureType::Undefined;
};

// ---- Feature names ------------------------------------------------------------------------

/// Whether a field names its feature: its lower-cased name equals the lower-cased name attribute;
/// without one, it begins with "name", or begins with "feature" and contains "name".
bool is_name_field(std::string_view field_name, const std::optional<std::string>& name_attribute);

/// The repetition map of one pass over a layer: how often each name was seen again after its
/// first occurrence.
using RepetitionMap = std::unordered_map<std::string, std::uint64_t>;

/// The name made unique within the pass: the first "Well" stays "Well", the next ones become
/// "Well_1", "Well_2", ... (a name made so is not entered into the map).
std::string unique_feature_name(std::string name, RepetitionMap& repetitions);

// ---- Geometry types -----------------------------------------------------------------------

/// The feature type of an OGR geometry type code: points and multi-points PointSet; lines,
/// polygons and their multi-geometries MultiLine (with Z, M or ZM); surfaces, TINs and
/// triangles Tin; everything else (curves, collections, ISO Z codes of simple types) Undefined.
FeatureType feature_type_of_ogr_code(std::uint32_t code);

// ---- Field values -------------------------------------------------------------------------

/// A date field: midnight UTC of its date.
struct GdalDate {
  DateTime at;
  friend bool operator==(const GdalDate&, const GdalDate&) = default;
};
/// A date-time field: the instant it denotes at its own offset.
struct GdalDateTime {
  DateTime at;
  friend bool operator==(const GdalDateTime&, const GdalDateTime&) = default;
};
/// A field value as GDAL delivers it.
using GdalFieldValue =
    std::variant<std::int32_t, std::vector<std::int32_t>, std::int64_t, std::vector<std::int64_t>, std::string,
                 std::vector<std::string>, double, std::vector<double>, GdalDate, GdalDateTime>;

/// A delivered field: its name and its value (absent when null).
struct GdalField {
  std::string name;
  std::optional<GdalFieldValue> value;
};

/// The attribute value of a field value. Null gives NotSet (in the colour field the grey
/// (1, 0.8, 0.8, 0.8)); lists are joined with "," (floats in their shortest form); texts of the
/// colour field are "#rrggbb" colours, any other form fails.
kyr_helper::Result<ObjectAttributeValue> field_value_to_attribute_value(const std::optional<GdalFieldValue>& value,
                                                                        bool colour_field);

/// (name, value, kind) of a field for the header listing: a text in the timestamp attribute's
/// field is read as "%d.%m.%Y %H:%M:%S" UTC ("error while parsing timestamp: {reason}" when it
/// does not match); a colour value has the kind Color, every other value the given kind.
struct ListedAttribute {
  std::string name;
  ObjectAttributeValue value;
  AttributeValueKind kind = AttributeValueKind::NotSet;
};
kyr_helper::Result<ListedAttribute> field_to_dated_attribute(const GdalField& field, AttributeValueKind kind,
                                                             const std::optional<std::string>& timestamp_attribute);

/// Parses a whole text with a strftime-style format (%Y %m %d %H %M %S %F %T %% and "%+", the
/// RFC 3339 date-time whose offset is read but not applied) into a date-time taken as UTC. The
/// failure is the reason: "input contains invalid characters", "premature end of input",
/// "trailing input", "input is out of range" or "bad or unsupported format string".
kyr_helper::Result<DateTime> parse_date_time(std::string_view text, std::string_view format);

// ---- Readers ------------------------------------------------------------------------------

/// One feature of a shapefile's first layer: the one named `model_name` (the first when none is
/// given), as a collection named `model_name` or the layer, carrying the feature's attributes,
/// with one point-set or multi-line part.
class ShapefileParser final : public FileParser {
public:
  std::optional<std::string> model_name;
  std::optional<std::string> model_name_attribute;
  FeatureType fc_geometry_type = FeatureType::Undefined;
  /// The header record's `subfeature_id` ("<layer>/<id>"): where given, this feature is read,
  /// whatever its name, and `model_name` only names the geometry.
  std::optional<std::string> feature_id;

  ShapefileParser() = default;
  ShapefileParser(std::optional<std::string> name, std::optional<std::string> name_attribute,
        std::optional<std::string> id = std::nullopt)
      : model_name(std::move(name)), model_name_attribute(std::move(name_attribute)), feature_id(std::move(id)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// One feature of a GeoPackage, searched over all layers in order; named like the shapefile's.
class GeopackageParser final : public FileParser {
public:
  std::optional<std::string> model_name;
  std::optional<std::string> model_name_attribute;
  FeatureType fc_geometry_type = FeatureType::Undefined;
  /// The header record's `subfeature_id` ("<layer>/<id>"): where given, this feature is read,
  /// whatever its name, and `model_name` only names the geometry.
  std::optional<std::string> feature_id;

  GeopackageParser() = default;
  GeopackageParser(std::optional<std::string> name, std::optional<std::string> name_attribute,
        std::optional<std::string> id = std::nullopt)
      : model_name(std::move(name)), model_name_attribute(std::move(name_attribute)), feature_id(std::move(id)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// Every usable feature of a shapefile's first layer as one part of a collection named after the
/// file, each part marked as a sub-feature "shp-subfeature".
class ShapefileCollectionParser final : public FileParser {
public:
  FeatureType fc_geometry_type = FeatureType::Undefined;

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// All point features of a shapefile's first layer as one point set named `model_name`, with one
/// property per attribute field (types overridable by cross-parse requests).
class MergeShapefileParser final : public FileParser {
public:
  std::vector<CrossParseRequest> requests;
  std::optional<std::string> model_name;

  MergeShapefileParser() = default;
  MergeShapefileParser(std::vector<CrossParseRequest> r, std::optional<std::string> name)
      : requests(std::move(r)), model_name(std::move(name)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

// ---- Headers ------------------------------------------------------------------------------

/// One record per accepted feature of the shapefile's first layer; its `subfeature_id` is the
/// feature's address "<layer>/<id>", which selects it for reading.
Result<std::vector<GeometryFileHeader>> parse_shapefile_header(const FileSource& source, std::string_view file_name,
                                                               const GdalHeaderOptions& options);
/// One record per accepted feature of every layer, layer by layer, addressed like the shapefile's.
Result<std::vector<GeometryFileHeader>> parse_geopackage_header(const FileSource& source, std::string_view file_name,
                                                                const GdalHeaderOptions& options);
/// At most one record: the collection, when a feature fits the requested type.
Result<std::vector<GeometryFileHeader>> parse_shapefile_collection_header(const FileSource& source,
                                                                          std::string_view file_name,
                                                                          const GdalHeaderOptions& options);
/// One point-set record with a property per usable field (empty unless PointSet is asked for).
Result<std::vector<GeometryFileHeader>> parse_merged_shapefile_header(const FileSource& source,
                                                                      std::string_view file_name,
                                                                      const GdalHeaderOptions& options);

} // namespace kyr_parsers::gdal_based
