#pragma once
// What the GDAL vector writers share: the handles of GDAL objects, failures with GDAL's last
// message, the datasets and their layers, the fields of a layer and the features written into
// it, from whole geometries and from pieces as they arrive.

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/shapefile_parts.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"

namespace kyr_writers::gdal {

inline constexpr std::string_view kTarget = "kyr_writers::gdal";

struct DatasetClose {
  void operator()(void* h) const { GDALClose(h); }
};
using Dataset = std::unique_ptr<void, DatasetClose>;
struct GeometryDestroy {
  void operator()(void* h) const { OGR_G_DestroyGeometry(h); }
};
using Geometry = std::unique_ptr<void, GeometryDestroy>;
struct FeatureDestroy {
  void operator()(void* h) const { OGR_F_Destroy(h); }
};
using Feature = std::unique_ptr<void, FeatureDestroy>;

// ---- datasets and layers ----

/// Registers GDAL's drivers once per process.
void register_drivers();
/// The failure of a GDAL call, with the scope's or GDAL's last message.
std::unexpected<ErrorReport> gdal_failure(std::string_view call, const kyr_helper::GdalErrorScope& scope);
const char* driver_name(GdalVectorFormat f);
std::string_view extension_of(GdalVectorFormat f);
/// Lower case by the root locale's rules.
std::string lower(std::string_view s);
using kyr_helper::check_shapefile_parts;
/// Without leading and trailing white space.
std::string trim(std::string s);
/// The first `n` characters of an ASCII-only name.
std::string first_chars(const std::string& s, std::size_t n);

/// A kind the vector writers store, or none.
enum class StoredKind { PointSet, MultiLine, Tin };
std::optional<StoredKind> stored_kind_of(kyr_geometry::GeometryTag tag);
GeometryKind geometry_kind_of_tag(kyr_geometry::GeometryTag tag);
std::optional<StoredKind> kind_of_ogr_type(OGRwkbGeometryType t);
/// Fails when the first feature of a pre-existing dataset does not hold the kind of `tag`.
Status check_pre_existing_compatibility(GDALDatasetH ds, kyr_geometry::GeometryTag tag);
/// The layer type of a kind (points with properties need their own type).
Result<OGRwkbGeometryType> layer_type_of(kyr_geometry::GeometryTag tag, bool has_properties);
Result<OGRwkbGeometryType> layer_type_of(const kyr_geometry::BufferedGeometry& g);
/// The spatial reference of a new layer (none without `srs`): the SRS's EPSG definition where
/// its PROJ.4 text agrees with it, so that the file names its SRS; otherwise as the SRS defines it.
Result<kyr_geometry::SpatialRef> layer_srs(const std::optional<kyr_geometry::Srs>& srs);
/// A new layer of the dataset named `name`, typed after the kind (`layer_type_of`), with the SRS.
/// The name a new layer of `ds` is created with: its own, except that a shapefile's layer is a file
/// of its name in the dataset's directory, so a name too long for it is cut at a character boundary
/// (the files take the dataset's name once written).
std::string layer_name_for(GDALDatasetH ds, const std::string& name);

/// `field_names` are the fields the layer will hold: a GeoPackage's own columns (the feature id
/// and the geometry) are named apart from them, and a shapefile's texts are stored as UTF-8.
Result<OGRLayerH> create_geometry_layer(GDALDatasetH ds, const std::string& name, kyr_geometry::GeometryTag tag,
                                        bool has_properties, const std::optional<kyr_geometry::Srs>& srs,
                                        const std::vector<std::string>& field_names,
                                        const kyr_helper::GdalErrorScope& scope);
/// The layer creation options of a new layer of `ds` holding `field_names`: "ENCODING=UTF-8" for
/// a shapefile; for a GeoPackage its feature-id and geometry columns named so that no field
/// takes their names ("fid" and "geom", else with "_1", "_2", ...).
std::vector<std::string> layer_creation_options(GDALDatasetH ds, const std::vector<std::string>& field_names);
/// How the fields of a layer of `ds` are named: cut for a shapefile, kept otherwise.
FieldNaming field_naming_of(GDALDatasetH ds);

/// A new dataset at a fresh path named after a geometry in the target's directory, and its guard.
struct NewDataset {
  SelfDestructGuard guard;
  Dataset dataset;
};
/// The target as a directory; a memory target is refused.
Result<FileWriter*> file_target(OutputTarget& target);
Result<NewDataset> create_gdal_file(FileWriter& files, std::string_view name, const char* driver_name,
                                  std::string_view extension, const kyr_helper::GdalErrorScope& scope);
/// Closes the dataset, checks what the close wrote and registers the files with the target.
Status close_and_adopt(OutputTarget& target, NewDataset created, const kyr_helper::GdalErrorScope& scope);

// ---- the common frame of the vector writers ----

/// The geometry of one dataset write: whole in memory, or read as the single geometry it merges
/// into while it arrives.
using DatasetGeometry = std::variant<const kyr_geometry::BufferedGeometry*, detail::MergedStream*>;

/// Writes one geometry into a dataset. With `pre_existing` the geometry is added to that file,
/// opened for update with the driver `driver_name`, when its first feature holds the same kind;
/// the file belongs to the caller, who registers it. Without, a new dataset of the driver is
/// created at a fresh path named after the geometry with `extension` in the target's directory
/// (a memory target is refused), and its files are registered with the target once written;
/// a failed write removes them. `srs` goes to a layer this write creates; `shp_collection` writes
/// a whole collection's parts into one new layer (see `write_geometry_to_dataset`).
Status write_gdal_geometry(OutputTarget& target, const std::optional<std::filesystem::path>& pre_existing,
                           const std::optional<kyr_geometry::Srs>& srs, DatasetGeometry geometry,
                           const char* driver_name, std::string_view extension, bool shp_collection);

/// Writes one geometry into an open dataset, which it takes over and closes (a failure of the
/// close fails the write). With `shp_collection` the geometry is a whole collection with parts:
/// one new layer typed and named after the first part, a field per attribute key of the
/// collection and its parts (the collection's own value, else the first part's, decides the
/// type), and each part's features with the part's own values. Otherwise the features of the
/// single geometry go into the dataset's first layer when `appending` to a dataset that has
/// one, else into a new layer named and typed after the geometry, with its object attributes
/// as fields that the layer lacks; a GeoPackage takes them in one transaction.
Status write_geometry_to_dataset(Dataset dataset, DatasetGeometry geometry, const std::optional<kyr_geometry::Srs>& srs,
                                 bool shp_collection, bool appending, const kyr_helper::GdalErrorScope& scope);

// ---- fields ----

OGRFieldType field_type_of(const kyr_geometry::ObjectAttributeValue& v);
/// The type a field of `type` is created with: a shapefile keeps time stamps as text.
OGRFieldType stored_field_type(OGRFieldType type, FieldNaming naming);
/// The texts the fields of `attributes` are named from ("colorval", "name", else the key's text).
std::vector<std::string> attribute_key_texts(const kyr_geometry::AttributeList& attributes);
/// Logs a warning naming the fields whose names differ from the texts they were named from.
void warn_renamed_fields(const std::vector<std::string>& originals, const std::vector<std::string>& names);
Result<OGRFieldType> property_field_type(kyr_geometry::PropertyValueType t);
/// Sets one field of a feature; an absent value sets the field null.
void set_field(OGRFeatureH f, int index, const FeatureFieldValue& value);

/// The numbers of one dataset write that its format cannot store as given, counted per field by
/// `set_field` on this thread while the tally lives: a number whose digits before the point are
/// more than a fixed-width (dBASE) field holds is set null, as the driver would cut its digits to
/// a wrong value; a number whose fixed decimals keep fewer of its digits than a double's rounding
/// is counted (and stored as the field holds it); NaN, which a GeoPackage (SQLite) stores as
/// NULL, is counted there. `warn`
/// names each field and count in the log once the write succeeded.
class UnstoredNumbers {
public:
  explicit UnstoredNumbers(GDALDatasetH ds);
  ~UnstoredNumbers();
  UnstoredNumbers(const UnstoredNumbers&) = delete;
  UnstoredNumbers& operator=(const UnstoredNumbers&) = delete;

  /// Whether `value` of the field `defn` is set null instead, counted.
  bool count(OGRFieldDefnH defn, double value);
  void warn() const;

private:
  struct Field {
    std::string name;
    std::size_t too_wide = 0;
    double first_too_wide = 0;
    int width = 0;
    std::size_t nan = 0;
    std::size_t rounded = 0;
    double first_rounded = 0;
    double first_rounded_as = 0;
    int decimals = 0;
  };
  bool nan_as_null_;
  std::vector<Field> fields_;
  UnstoredNumbers* outer_;
};
Status create_field(OGRLayerH layer, const std::string& name, OGRFieldType type, const kyr_helper::GdalErrorScope& scope);
Result<int> field_index(OGRLayerH layer, const std::string& name);
/// The field value of a streamed property value; vector kinds are refused before.
FeatureFieldValue item_field_value(const kyr_geometry::PropertyValueItem& item);

struct FeatureFields {
  std::vector<std::string> names;
  std::vector<FeatureFieldValue> values;
};

/// Creates the fields of `attributes` that the layer lacks and returns the names and values.
Result<FeatureFields> ensure_layer_fields(const std::string& name, kyr_geometry::AttributeList attributes,
                                          OGRLayerH layer, FieldNaming naming,
                                          const kyr_helper::GdalErrorScope& scope);

/// The field values resolved to the layer's field indices once per geometry.
class FieldSetter {
public:
  static Result<FieldSetter> make(OGRLayerH layer, FeatureFields fields, const kyr_helper::GdalErrorScope& scope) {
    FieldSetter s;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (std::size_t i = 0; i < fields.names.size(); ++i) {
      const int index = OGR_FD_GetFieldIndex(defn, fields.names[i].c_str());
      if (index < 0)
        return kyr_helper::fail_message(
            fmt::format("GDAL call OGR_F_GetFieldIndex failed: the layer has no field {:?}", fields.names[i]));
      s.entries_.emplace_back(index, std::move(fields.values[i]));
    }
    (void)scope;
    return s;
  }

  void apply(OGRFeatureH f) const {
    for (const auto& [index, value] : entries_) set_field(f, index, value);
  }

private:
  std::vector<std::pair<int, FeatureFieldValue>> entries_;
};

// ---- features ----

Status create_gdal_feature(OGRLayerH layer, Geometry geometry, const FieldSetter& fields,
                           const kyr_helper::GdalErrorScope& scope);
Result<Geometry> new_geometry(OGRwkbGeometryType t, const kyr_helper::GdalErrorScope& scope);
Status add_directly(OGRGeometryH parent, Geometry child, const kyr_helper::GdalErrorScope& scope);
Result<Geometry> point_geometry(const kyr_geometry::Point& p, const kyr_helper::GdalErrorScope& scope);
/// The one multiline feature of a multiline (its segments joined into line strings).
Status write_multiline_feature(const kyr_geometry::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                               const kyr_helper::GdalErrorScope& scope);
/// The one TIN feature of a triangle mesh.
Status write_tin_feature(const kyr_geometry::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                         const kyr_helper::GdalErrorScope& scope);
/// One point feature per point of a whole point set, each with `fields` and its own values of the
/// point set's properties in the fields at `property_indices` (in property order).
Status write_point_features(const kyr_geometry::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                            const std::vector<int>& property_indices, const kyr_helper::GdalErrorScope& scope);
/// The features of one whole geometry (a collection's parts in order), each with `fields`.
Status write_geometry_features(const kyr_geometry::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                               const kyr_helper::GdalErrorScope& scope);

} // namespace kyr_writers::gdal
