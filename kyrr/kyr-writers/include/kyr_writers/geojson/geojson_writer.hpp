#pragma once
// The GeoJSON writer: every geometry becomes one Feature (MultiPoint, MultiLineString or
// MultiPolygon with x, y, z positions; "id" the geometry's name; "properties" its attributes),
// the parts of a profile or collection one Feature each. A file holding one feature holds that
// Feature; any other count is a FeatureCollection. The document is written pretty, members of
// "properties" in byte order of their keys, when the output is finished.

#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "kyr_geometry/srs.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_writers/archive_writer.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::geojson {

/// The writer's record: the features gathered so far and the base name of the output file.
struct GeoJsonWriter {
  std::vector<kyr_helper::JsonValue> features;
  std::optional<std::string> archive_name;
  /// The OGC name of the coordinates' SRS ("urn:ogc:def:crs:EPSG::25832"), written as the
  /// document's "crs" member that GDAL reads; none for WGS 84 longitude and latitude, the
  /// coordinates RFC 7946 assumes.
  std::optional<std::string> crs;
};

/// The OGC name of an SRS for the "crs" member: an EPSG code other than 4326 (WGS 84); none for
/// WGS 84, an absent SRS or one without an EPSG code.
std::optional<std::string> geojson_crs_name(const std::optional<kyr_geometry::Srs>& srs);
/// GeoJsonWriter { features: [<compact JSON text of each feature>], archive_name: ... }
std::string debug_text(const GeoJsonWriter& w);

/// The "properties" value made from attributes: null when no pair remains. Unset values are left
/// out unless `keep_unset` (then null).
kyr_helper::JsonValue geojson_properties(const kyr_geometry::AttributeList& attributes, bool keep_unset);

/// Appends the features of one geometry (a profile or collection: of its parts, depth first).
/// `keep_unset` keeps unset attributes of point sets, s-grids, voxets and SEG-Y volumes (the
/// form of a geometry still arriving from a download).
Status geojson_collect_features(GeoJsonWriter& writer, const BufferedGeometry& geometry, bool keep_unset);

/// Writes the document into (archive name, "json"); returns the registered file name.
Result<std::vector<std::string>> geojson_finish(GeoJsonWriter writer, OutputTarget& target);

/// The writer of the writer selection; each write works on a copy of the record.
class GeoJsonGeometryWriter final : public RecordGeometryWriter<GeoJsonWriter, debug_text> {
public:
  using RecordGeometryWriter::RecordGeometryWriter;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

/// The steps of one GeoJSON document as the incremental writer takes them.
struct GeoJsonArchiveSteps {
  GeoJsonWriter writer;
  std::string debug_text() const { return geojson::debug_text(writer); }
  Status begin(OutputTarget&, std::string_view stem) {
    writer.archive_name = std::string(stem);
    return {};
  }
  Status add(OutputTarget&, BufferedGeometry geometry) { return geojson_collect_features(writer, geometry, false); }
  Result<std::vector<std::string>> finish(OutputTarget& target) { return geojson_finish(std::move(writer), target); }
};

/// Many geometries into one GeoJSON file.
using GeoJsonIncrementalWriter = ArchiveIncrementalWriter<GeoJsonArchiveSteps>;

} // namespace kyr_writers::geojson
