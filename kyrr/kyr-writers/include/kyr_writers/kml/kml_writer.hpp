#pragma once
// The KML writer: one geometry as a KML 2.2 document placed on the globe. Point sets, s-grid
// nodes and voxet grid points become one placemark of KML points; TINs and multilines (and the
// hull of a tetrahedral mesh, the surface of a voxet with heights) become COLLADA 1.4.1 models,
// cut into k-d tiles of at most 21845 primitives, each linked by a Model placemark. Every numeric
// property goes beside the document into a big-endian value file.
//
// Coordinates travel from the geometry's own SRS into a global longitude/latitude projection and
// then, optionally, through a height correction (the file conversion corrects to the EGM96 geoid).
// Point placemarks and the look-at are carried the same way as the models, so every coordinate
// in the KML text is longitude, latitude and height.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/transformator.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::kml {

using kyr_geometry::Point;

/// Tiles of the model path hold at most this many primitives.
inline constexpr std::uint64_t kKmlTilePrimitives = 21845;

/// The global projection used when the writer names none (WGS84 longitude/latitude).
inline constexpr std::string_view kKmlGlobalProjection =
    "+proj=longlat +a=6378137.0 +rf=298.257223563 +no_defs +type=crs";
inline constexpr double kKmlRadiusA = 6378137.0;
inline constexpr double kKmlRadiusB = 6356752.3142;

/// The file conversion's height correction: WGS84 ellipsoidal heights to EGM96 geoid heights
/// (PROJ's grid "egm96_15.gtx", from Debian's proj-data).
ProjHeightCorrection kml_default_projections();

/// The frame of one geometry: its centre in its own coordinates, after the main transformation
/// and after the height correction, the ellipsoid of the models' frames, and the two
/// transformations.
struct KmlTransformation {
  Point centre;
  Point global_centre;
  Point corrected_centre;
  double radius = kKmlRadiusA;
  double axis_ratio = kKmlRadiusB / kKmlRadiusA; // b / a
  std::shared_ptr<kyr_geometry::GdalTransformation> height_correction; // may be null
  std::shared_ptr<kyr_geometry::GdalTransformation> main;
};

/// Builds the frame of a geometry centred at `centre` (in the writer's `original_srs`).
Result<KmlTransformation> build_kml_transformation(const KmlWriter& writer, const Point& centre);

/// The vertices carried through the main transformation and the height correction
/// (longitude, latitude, height per vertex), and the altitude shift S = corrected centre z minus
/// global centre z.
struct KmlTransformedVertices {
  std::vector<Point> global;
  double centre_offset = 0;
};
Result<KmlTransformedVertices> kml_transform_vertices(const KmlTransformation& t, std::span<const Point> vertices);

/// The vertices in the model frame: east, north and up at the frame's global centre (longitude,
/// latitude, altitude 0 on the frame's ellipsoid), from their transformed positions.
std::vector<Point> kml_local_positions(const KmlTransformation& t, const KmlTransformedVertices& global);

/// a² / (sin²r / q² + cos²r) with r the angle in radians: the squared distance from the
/// ellipsoid's centre to its surface at that latitude.
double kml_local_radius_squared(const KmlTransformation& t, double angle_degrees);

// ---- property value files ----------------------------------------------------------------------

/// The description of one written property value file.
struct KmlPropertyFile {
  std::string name;          // the file stem
  std::string url;           // the registered file name
  std::string kind;          // "long", "double" or "float"
  std::string no_data_value; // decimal text
  friend bool operator==(const KmlPropertyFile&, const KmlPropertyFile&) = default;
};

/// Writes the values of one numeric property, big-endian, to "<stem>_property_<name>.bin"; a
/// missing value is written as the file's no-data value. Fails with "KML writer only supports
/// numeric properties." for other value types.
Result<KmlPropertyFile> write_kml_property_file(OutputTarget& target, std::string_view stem,
                                                const kyr_geometry::GeometryProperty& property);
Result<std::vector<KmlPropertyFile>> write_kml_property_files(OutputTarget& target, std::string_view stem,
                                                              std::span<const kyr_geometry::GeometryProperty> properties);

// ---- KML element texts ---------------------------------------------------------------------------

void kml_point_element(std::string& out, const Point& lon_lat_height, std::uint64_t index);
void kml_look_at_element(std::string& out, const Point& lon_lat_height);
/// Nothing for an empty list.
void kml_extended_data(std::string& out, const kyr_geometry::AttributeList& attributes);
void kml_property_element(std::string& out, const KmlPropertyFile& file);
/// The text of an attribute value in the extended data (not escaped).
std::string kml_attribute_value_text(const kyr_geometry::ObjectAttributeValue& value);

/// The input of one Model placemark.
struct KmlModelPlacemark {
  std::string href; // the registered name of the tile's COLLADA file
  std::string name; // the geometry's name
  std::vector<KmlPropertyFile> properties;
  std::uint64_t index = 0;
};
/// The Model placemark at (longitude, latitude), altitude 0.
std::string kml_model_placemark(const KmlModelPlacemark& placemark, double longitude, double latitude);

// ---- COLLADA -------------------------------------------------------------------------------------

/// The primitives of one model: triangles or line segments.
using DaePrimitives = std::variant<std::span<const std::array<std::uint64_t, 3>>,
                                   std::span<const std::array<std::uint64_t, 2>>>;

/// A COLLADA id made from a model name: every character other than ASCII letters, digits, ".",
/// "-" and "_" becomes "_", so "_" + the result is a valid XML id.
std::string dae_id_text(std::string_view name);

/// Writes the COLLADA 1.4.1 document of one model (vertices in the east-north-up frame at the
/// geometry's centre) into `file`. `created` is the time stamp of the asset block.
Status write_dae(OutputFile& file, std::span<const Point> vertices, const DaePrimitives& primitives,
                 const KmlTransformation& t, std::string_view name, const kyr_geometry::Color& color,
                 std::string_view created);

/// The time stamp of a COLLADA asset block for the current UTC time.
std::string dae_time_stamp_now();
/// The time stamp of a COLLADA asset block: "YYYY-MM-DD hh:mm:ss" and, when the fraction of the
/// second is not zero, "." and 3, 6 or 9 digits.
std::string dae_time_stamp(const kyr_helper::DateTime& t);

/// One model of the model path: its geometry, the base name, the running number and the colour.
struct KmlModel {
  std::span<const Point> vertices;
  DaePrimitives primitives;
  std::span<const kyr_geometry::GeometryProperty> properties;
  std::string base_name;
  std::uint64_t number = 0;
  kyr_geometry::Color color;
};
/// What one written model gives: the registered COLLADA file name, the base name, the property
/// files and the number.
struct KmlModelFile {
  std::string dae_file;
  std::string base_name;
  std::vector<KmlPropertyFile> properties;
  std::uint64_t number = 0;
};
/// Writes the property files and the COLLADA file of one model named "<base>_<number>".
Result<KmlModelFile> write_kml_model_file(const KmlTransformation& t, const KmlModel& model, OutputTarget& target,
                                          std::string_view created);

// ---- the writer ---------------------------------------------------------------------------------

/// Writes one whole geometry (profiles and collections already merged) into the target.
Status write_kml_document(OutputTarget& target, kyr_geometry::BufferedGeometry geometry, const KmlWriter& writer);

class KmlGeometryWriter final : public GeometryWriter {
public:
  explicit KmlGeometryWriter(KmlWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const KmlWriter& settings() const { return settings_; }

private:
  KmlWriter settings_;
};

} // namespace kyr_writers::kml
