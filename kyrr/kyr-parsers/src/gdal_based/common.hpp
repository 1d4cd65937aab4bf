#pragma once
// The GDAL layer the vector readers share: opening a data set with one driver, logging GDAL's
// messages, walking layers and features, feature names, fields, geometry vertex runs, the
// sink steps of one feature, and the header listing of a layer.

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../located.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"

namespace kyr_parsers::gdal_based {

inline constexpr const char* kShapefileDriver = "ESRI Shapefile";
inline constexpr const char* kGeopackageDriver = "GPKG";
inline constexpr std::string_view kNoPoints = "GDAL file contains no compatible points. Cannot upload.";
inline constexpr std::string_view kEmptyDataset = "Empty GDAL dataset.";

/// Routes GDAL's messages on this thread into the log as INFO events "Gdal error" for as long as
/// it lives (GDAL's per-thread handler stack; other threads keep theirs).
class GdalLogScope {
public:
  explicit GdalLogScope(std::string_view target);
  ~GdalLogScope();
  GdalLogScope(const GdalLogScope&) = delete;
  GdalLogScope& operator=(const GdalLogScope&) = delete;
  const std::string& target() const { return target_; }

private:
  std::string target_;
};

/// Forgets what was told about the layers of an open data set (`layer_at`), as it closes.
void forget_told_layers(void* dataset);
struct DatasetClose {
  void operator()(void* h) const {
    forget_told_layers(h);
    GDALClose(h);
  }
};
using Dataset = std::unique_ptr<void, DatasetClose>;
struct FeatureDestroy {
  void operator()(void* h) const { OGR_F_Destroy(h); }
};
using Feature = std::unique_ptr<void, FeatureDestroy>;
struct SrsRelease {
  void operator()(void* h) const { OSRRelease(h); }
};
using Srs = std::unique_ptr<void, SrsRelease>;

/// A failure of reading `file_name` with the file and, when known, the feature at fault appended
/// to its text: " (<file>, layer a, feature 3)" or " (<file>)". A text that names the file
/// itself is placed in it where it is raised (`named`) and stays as it is.
template <typename T>
Result<T> in_gdal_file(Result<T> r, std::string_view file_name, std::string_view feature = {}) {
  if (!r) return std::unexpected(detail::located(std::move(r).error(), {std::string(file_name), std::nullopt, std::nullopt}, feature));
  return r;
}
/// A failure whose text names the file: placed in the file as it stands.
inline std::unexpected<kyr_helper::ErrorReport> named(std::unexpected<kyr_helper::ErrorReport> e,
                                                      std::string_view file_name) {
  return std::unexpected(detail::in_file(std::move(e).error(), file_name));
}
/// A feature's place in its file, for the place of a failure: "layer a, feature 3" (by its id).
std::string feature_at(OGRLayerH layer, GIntBig fid);
std::string feature_at(OGRLayerH layer, OGRFeatureH f);

/// A GDAL failure: the call and GDAL's last error message.
std::unexpected<kyr_helper::ErrorReport> gdal_failure(std::string_view call);

/// The contained path of `file_name` ("not implemented" for the file cache), opened read-only as
/// a vector data set by `driver` alone.
Result<Dataset> open_vector(const FileSource& source, std::string_view file_name, const char* driver);

/// The stem of the last component of a file name ("roads" for "dir/roads.shp").
std::string base_name_of(std::string_view file_name);

/// Layer `index` with its definition read, or null where the data set has no such layer. A
/// definition GDAL fails to read is refused, naming the layer, before any feature is read: a
/// GeoPackage table that declares a second geometry column leaves GDAL 3.6 a definition on which
/// its feature reading dereferences a null pointer.
Result<OGRLayerH> layer_at(const Dataset& ds, int index);

/// The fields of a feature by field index; nullopt where GDAL cannot deliver the value (Binary,
/// Time and wide-string fields, date-times in local time or that do not make a date).
std::vector<std::optional<GdalField>> feature_fields(OGRFeatureH f);
/// The instant of a date (midnight UTC) or date-time field that holds a value; nullopt where
/// GDAL cannot place it in time.
std::optional<DateTime> field_instant(OGRFeatureH f, int i, bool date_only);
/// Field `i` of a feature; nullopt where GDAL cannot deliver it.
std::optional<GdalField> feature_field(OGRFeatureH f, int i);

/// The kind of a field definition.
AttributeValueKind field_type_code(OGRFieldDefnH defn);

/// (key, value) of a field: "colorval" is the Color key with a colour value.
Result<kyr_geometry::AttributePair> field_to_attribute(const GdalField& field);
/// All delivered fields of a feature; the first failing field fails the list.
Result<kyr_geometry::AttributeList> feature_attributes(const std::vector<std::optional<GdalField>>& fields);

/// The feature type of a feature's geometry; "Failed to get geometry" without one.
Result<FeatureType> feature_geometry_type(OGRFeatureH f);

/// The vertex lists of a geometry, one per point, line or ring, in the geometry's order: a
/// polygon gives its rings, a multi-polygon the rings of each of its polygons.
std::vector<std::vector<kyr_geometry::Point>> vertex_runs(OGRGeometryH g);
/// The vertex lists of each polygon of a multi-polygon; for any other geometry one entry, its
/// `vertex_runs`.
std::vector<std::vector<std::vector<kyr_geometry::Point>>> polygon_vertex_runs(OGRGeometryH g);

/// The name of a feature in a pass: its name field's text made unique, else
/// "<base>_shape_<index>".
std::string feature_name(const std::vector<std::optional<GdalField>>& fields, const std::optional<std::string>& name_attribute,
                         const std::string& base, std::uint64_t index, RepetitionMap& names);

/// The type a header listing gives a feature for a feature class of type `fc`, or nullopt where
/// it leaves the feature out (no geometry, a geometry classified Undefined, a type that does not
/// fit `fc`; MultiLine and Profile fit each other).
std::optional<FeatureType> listed_type(OGRFeatureH f, FeatureType fc);

/// The first feature with a geometry (no wanted name; the names of the features without one
/// before it go to `without_geometry` when given) or the feature that the header listing for
/// `fc` names `wanted`: only the features it lists count for the repeated names. A feature it
/// leaves out is found by its own name when no listed feature bears it. The layer's reading is
/// reset afterwards.
Feature find_feature_by_name(OGRLayerH layer, const std::optional<std::string>& wanted, const std::string& base,
                             const std::optional<std::string>& name_attribute, FeatureType fc,
                             std::vector<std::string>* without_geometry = nullptr);

/// Where a listed feature is: the index of its layer in the data set and its GDAL feature id,
/// as the header record's `subfeature_id` "<layer>/<id>" gives them.
struct FeatureAddress {
  int layer = 0;
  std::int64_t fid = 0;
};
/// The address of a `subfeature_id` text; nullopt for any other text.
std::optional<FeatureAddress> parse_feature_address(std::string_view text);
/// The `subfeature_id` text of a feature: "<layer>/<id>".
std::string feature_address_text(int layer, GIntBig fid);
/// The feature at `address` in the data set: refused, naming the file, where the text is no
/// address or the file has no such layer or feature.
Result<Feature> find_feature_by_address(const Dataset& ds, std::string_view address, std::string_view file_name);

/// The warning text of features left out for want of a geometry: their count, the file, and the
/// first few of them by name.
std::string without_geometry_text(const std::vector<std::string>& features, std::string_view file_name);

/// What one feature gives a sink: its classification, its attributes (failing fields left
/// out) and its vertex runs, all read before the sink is touched, and where it stands.
struct FeatureContent {
  Result<FeatureType> type;
  kyr_geometry::AttributeList attributes;
  std::vector<std::vector<kyr_geometry::Point>> runs;
  std::string place; // where the feature is, for texts: feature_place
  std::string at;    // the feature's place in its file: feature_at
};
/// The content of feature `f` of `layer` in the file `file_name`.
FeatureContent read_feature_content(OGRLayerH layer, OGRFeatureH f, std::string_view file_name);

/// Where a feature is, for error texts: the file's base name, the layer, the feature's id and
/// its geometry's OGR name ("a.gpkg, layer a, feature 1 (a CIRCULARSTRING geometry)").
std::string feature_place(std::string_view file_name, OGRLayerH layer, OGRFeatureH f);

/// What a feature of type `found` (in a feature class of type `fc`) lacks to be read, for the
/// texts that refuse it: "; " and the reason, naming a shapefile `file_name` of multipatch
/// features as such.
std::string unconvertible_text(FeatureType found, FeatureType fc, std::string_view file_name);

/// The part kind for a feature of type `found` in a feature class of type `fc`, or the failure
/// "The geopackage can only be converted to Pointset, Lineset. (found: {} vs fc: {})", followed
/// by " in " and `place` when given, and by `unconvertible_text`.
Result<kyr_geometry::GeometryTag> part_kind_for(FeatureType found, FeatureType fc, std::string_view place = {},
                                                std::string_view file_name = {});

/// Writes the vertex runs of a GDAL geometry (read out of it whole before the first write) into
/// the open part (point set: points; multi-line: each run a polyline, a run of one vertex
/// fails); the number of vertices written.
Result<std::uint64_t> push_gdal_geometry_points(const std::vector<std::vector<kyr_geometry::Point>>& runs,
                                                kyr_geometry::GeometryTag part, kyr_geometry::GeometrySink& sink);

/// Begins one feature of `file_name` in the sink: a collection named `name` with the feature's
/// attributes, and its one part, a point set or a multi-line by the feature's type and the
/// feature class's `fc`; the part's kind. Nothing is begun when the feature has no geometry or
/// its type does not fit. A failure of the feature is placed at it.
Result<kyr_geometry::GeometryTag> start_feature_geometry(FeatureContent& content, std::string name, FeatureType fc,
                                                         std::string_view file_name, kyr_geometry::GeometrySink& sink);

/// One feature of `file_name` as a whole geometry: begun with `start_feature_geometry`, filled
/// with `push_gdal_geometry_points` and ended; "GDAL file contains no compatible points. Cannot
/// upload." when nothing was written.
Status push_single_feature(FeatureContent content, std::string name, FeatureType fc, std::string_view file_name,
                           kyr_geometry::GeometrySink& sink);

/// The header form of a spatial reference: its PROJ.4 text and its EPSG code when EPSG is its
/// authority ("Zero value for EPSG code is not valid. (Proj: {})" for code 0).
Result<LayerSrs> layer_srs_from_spatial_ref(OGRSpatialReferenceH srs);
/// A copy of a spatial reference, its EPSG code identified where GDAL can; one that GDAL cannot
/// identify is kept when GDAL can write it as PROJ.4 text, else none.
Srs identified_copy(OGRSpatialReferenceH srs);

/// One record per accepted feature of the layer at `layer_index` of its data set, each with the
/// feature's address as its `subfeature_id`.
Result<std::vector<GeometryFileHeader>> list_features_in_layer(OGRLayerH layer, int layer_index,
                                                               const GdalHeaderOptions& options, const std::string& base,
                                                               OGRSpatialReferenceH dataset_srs);

/// The type's name as messages print it.
std::string_view feature_type_name(FeatureType t);

} // namespace kyr_parsers::gdal_based
