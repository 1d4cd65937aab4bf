#pragma once
// The RESQML 2.0 writer: one geometry per package, an EPC archive (a ZIP of XML parts named after
// the geometry, extension "epc") and its HDF5 companion (same name, extension "h5") holding the
// bulk arrays under "/RESQML/<uuid>/". Point sets, TINs, multilines and SEG-Y 2D lines, voxets,
// elevation grids and SEG-Y 3D volumes (IJK grids, or map grids with a horizon when they carry
// elevations), s-grids, and the parts of profiles one after the other; properties become
// continuous, discrete or categorical property objects.
//
// UUIDs and the clock come through `EpcEnvironment`, so tests can compare bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_writers/writer.hpp"

namespace kyr_writers::resqml {

/// A random (version 4) UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  /// 36 lower-case characters, hyphenated 8-4-4-4-12.
  std::string text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// Where UUIDs and the current time come from.
struct EpcEnvironment {
  std::function<Uuid()> new_uuid;
  /// Seconds since 1970-01-01T00:00:00Z.
  std::function<std::int64_t()> now_unix_seconds;
  /// UUIDs from the system's cryptographic random source and the system clock.
  static std::shared_ptr<const EpcEnvironment> system();
};

/// The kinds of object parts, in their exchanged order.
enum class ObjType : std::uint8_t {
  PolylineSetRepresentation = 0,
  PointSetRepresentation = 1,
  TriangulatedSetRepresentation = 2,
  Grid2dRepresentation = 3,
  IjkGridRepresentation = 4,
  SubRepresentation = 5,
  LocalDepth3dCrs = 6,
  EpcExternalPartReference = 7,
  CategoricalProperty = 8,
  ContinuousProperty = 9,
  DiscreteProperty = 10,
  StringTableLookup = 11,
  GeneticBoundaryFeature = 12,
  HorizonInterpretation = 13,
  DotRels = 14,
};

/// The part type name ("obj_PointSetRepresentation", ..., ".rels").
std::string_view obj_type_name(ObjType type);
/// "application/x-eml+xml;version=2.0;type=" + name for EpcExternalPartReference, else
/// "application/x-resqml+xml;version=2.0;type=" + name.
std::string obj_type_content_type(ObjType type);

/// One object part written: its kind and UUID.
struct ObjEntry {
  ObjType type = ObjType::DotRels;
  Uuid uuid;
  friend bool operator==(const ObjEntry&, const ObjEntry&) = default;
};

/// The object part name: type name, "_", UUID, ".xml".
std::string object_part_name(ObjType type, const Uuid& uuid);

/// Originator, creation time and writer identification of every object's citation.
struct CitationValues {
  std::string originator;
  std::string creation;
  std::string format;
};

/// Originator = the user name or "KYR User"; creation = now as RFC 3339 UTC with whole seconds
/// and "Z"; format = "Pemo softworks:KYR RESQML Writer:3.16.2".
CitationValues resqml_citation_values(const std::optional<std::string>& user_name, const EpcEnvironment& env);

/// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string rfc3339_utc_seconds(std::int64_t seconds);

/// "[Content_Types].xml": the "rels" default and one override per entry, in order.
std::string content_types_document(std::span<const ObjEntry> entries);

/// A relationship to another part of the package: its whole part name and its UUID.
struct RelationshipTarget {
  std::string target;
  Uuid uuid;
};

/// A relationships part: the external "Hdf5File" relationship when a file name is given, then one
/// "externalPartProxyToMl" relationship per target. File and part names are escaped.
std::string relationships_document(std::optional<std::string_view> hdf5_file,
                                   std::span<const RelationshipTarget> targets);

/// The local CRS part ("obj_LocalDepth3dCrs_<uuid>.xml"): title, projected CRS type and unit
/// from GDAL's record of the EPSG code; a time CRS when `temporal_z_axis` is set.
std::string local_crs_document(const CitationValues& citation, const std::optional<std::string>& epsg_code,
                               bool temporal_z_axis, const Uuid& uuid);

/// The writer's settings: the citations' originator and the EPSG code of the target SRS.
struct ResqmlWriter {
  std::optional<std::string> user_name;
  std::optional<std::string> epsg_code;
  std::shared_ptr<const EpcEnvironment> env;
};

/// A writer with these settings, UUIDs and time from the system.
ResqmlWriter resqml_writer_new(std::optional<std::string> user_name, std::optional<std::string> epsg_code);

/// The RESQML writer of the writer selection.
class ResqmlGeometryWriter final : public GeometryWriter {
public:
  explicit ResqmlGeometryWriter(ResqmlWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  /// Writes "<name>.epc" and "<name>.h5" into the target: both files are registered first and
  /// filled once the whole package is made.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  ResqmlWriter settings_;
};

} // namespace kyr_writers::resqml
