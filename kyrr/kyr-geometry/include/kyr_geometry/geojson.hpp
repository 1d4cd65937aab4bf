#pragma once
// GeoJSON (RFC 7946) features of geometries: the properties object built from a geometry's
// attributes, and the feature of a line mesh.

#include <nlohmann/json.hpp>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/mesh.hpp"

namespace kyr_geometry {

/// The "properties" object of a feature: one member per pair, named by the key's text form,
/// members ordered by name (byte order), the later of two pairs with the same name winning.
/// Values: NotSet null; Integer an integer; Float a number, null when not finite; String a
/// string; Bool true/false; Color "#rrggbb" (lower-case hex of round(component * 255) limited to
/// 0..255, alpha not written); TimeStamp RFC 3339 in UTC with the offset "+00:00".
nlohmann::json geojson_properties_from_attributes(AttributeList attributes);

/// A Feature with a MultiLineString geometry: one LineString per linestring of the mesh (a
/// segment starting at the previous segment's end continues it), positions [x, y, z] as stored
/// (the origin is not added); "id" is the mesh's name; "properties" is built from the attributes
/// that have a value, or null when none has one. The mesh's property values are not carried.
/// Segments that refer past the points are skipped, so that a broken mesh still gives a feature.
nlohmann::json line_mesh_to_geojson_feature(LineMesh mesh);

} // namespace kyr_geometry
