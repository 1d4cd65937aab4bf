/*
 * Turns geometries into GeoJSON features and writes them as one JSON document. write_file loads
 * the source, names the archive after the geometry and calls geojson_collect_features, which picks
 * a coordinate builder by geometry tag and recurses into subdivided geometries, so each leaf part
 * adds one feature. The features gather in the GeoJsonWriter, which geojson_finish consumes at the
 * end and which must have its archive name by then. Errors travel up through Result, and one met
 * while collecting ends write_file before a file is opened.
 */
#include "kyr_writers/geojson/geojson_writer.hpp"

#include <array>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/geojson.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers::geojson {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

JsonValue position(const kg::Point& p) { return JsonValue(JsonValue::Array{p.x, p.y, p.z}); }

// Copies a nlohmann tree recursively into the value type used for output. Signed, unsigned and
// floating numbers have separate branches, so a large integer such as 9007199254740993 is not
// rounded by a detour through double.
JsonValue from_nlohmann(const nlohmann::json& j) {
  switch (j.type()) {
  case nlohmann::json::value_t::null: return nullptr;
  case nlohmann::json::value_t::boolean: return j.get<bool>();
  case nlohmann::json::value_t::number_integer: return j.get<std::int64_t>();
  case nlohmann::json::value_t::number_unsigned: return j.get<std::uint64_t>();
  case nlohmann::json::value_t::number_float: return j.get<double>();
  case nlohmann::json::value_t::string: return j.get<std::string>();
  case nlohmann::json::value_t::array: {
    JsonValue::Array a;
    for (const auto& e : j) a.push_back(from_nlohmann(e));
    return a;
  }
  case nlohmann::json::value_t::object: {
    JsonValue o = JsonValue::object();
    for (const auto& [k, v] : j.items()) o.add(k, from_nlohmann(v));
    return o;
  }
  // Binary and discarded values have no JSON form and become null.
  default: return nullptr;
  }
}

// The nesting of the coordinates is not checked against the type. The caller must match them:
// MultiPoint takes a list of positions, MultiLineString a list of such lists, and MultiPolygon one
// level more, since a polygon is itself a list of rings.
JsonValue geometry_value(std::string_view type, JsonValue::Array coordinates) {
  JsonValue g = JsonValue::object();
  g.add("type", type);
  g.add("coordinates", JsonValue(std::move(coordinates)));
  return g;
}

JsonValue feature(JsonValue geometry, const kg::GeometryCommon& common, bool keep_unset) {
  JsonValue f = JsonValue::object();
  f.add("type", "Feature");
  f.add("geometry", std::move(geometry));
  f.add("properties", geojson_properties(common.attributes, keep_unset));
  f.add("id", common.name);
  return f;
}

// Also used for a single line inside multilinestring, because a line's coordinates have the same
// shape: a flat list of positions in order.
JsonValue::Array multipoint(std::span<const kg::Point> points) {
  JsonValue::Array c;
  c.reserve(points.size());
  for (const auto& p : points) c.push_back(position(p));
  return c;
}

// Segments are first joined into lines, which can fail; each resulting line becomes one entry.
Result<JsonValue::Array> multilinestring(const kg::LineMesh& mesh) {
  KYR_TRY(auto lines, kg::segments_to_linestrings(mesh));
  JsonValue::Array c;
  c.reserve(lines.size());
  for (const auto& line : lines) c.push_back(JsonValue(multipoint(line)));
  return c;
}

// Mesh indices come from the data, so each is checked before the lookup. With 4 points, index 3 is
// the last valid one and 4 gives an error instead of a read past the end.
Result<kg::Point> vertex(std::span<const kg::Point> points, std::uint64_t i) {
  if (i >= points.size())
    return kyr_helper::fail_message(fmt::format("Vertex index {} out of range for {} vertices", i, points.size()));
  return points[i];
}

/// A closed ring through the given vertices.
Result<JsonValue> ring(std::span<const kg::Point> points, std::initializer_list<std::uint64_t> corners) {
  JsonValue::Array r;
  r.reserve(corners.size() + 1);
  for (std::uint64_t i : corners) {
    KYR_TRY(const kg::Point p, vertex(points, i));
    r.push_back(position(p));
  }
  // GeoJSON wants a ring's last position to equal its first, so three corners yield four
  // positions. The corner list must not be empty, as its first element is read here.
  KYR_TRY(const kg::Point first, vertex(points, *corners.begin()));
  r.push_back(position(first));
  return JsonValue(std::move(r));
}

Result<JsonValue::Array> tin_polygons(const kg::TriangleMesh& mesh) {
  JsonValue::Array c;
  c.reserve(mesh.primitives.size());
  for (const auto& t : mesh.primitives) {
    const auto [a, b, d] = t.vertices;
    KYR_TRY(auto r, ring(mesh.points, {a, b, d}));
    // The extra array level makes the ring the only, and so outer, ring of its own polygon.
    c.push_back(JsonValue(JsonValue::Array{std::move(r)}));
  }
  return c;
}

// Each tetrahedron is four polygons of one ring each: one polygon with four rings would make
// the later rings holes of the first.
Result<JsonValue::Array> tetra_polygons(const kg::TetrahedralMesh& mesh) {
  JsonValue::Array c;
  c.reserve(mesh.primitives.size() * 4);
  for (const auto& t : mesh.primitives) {
    const auto [a, b, cc, d] = t.vertices;
    // Each face leaves out one vertex of the tetrahedron: d, a, b and c in turn.
    const std::array<std::array<std::uint64_t, 3>, 4> faces{{{a, b, cc}, {b, d, cc}, {cc, d, a}, {a, b, d}}};
    for (const auto& f : faces) {
      KYR_TRY(auto r, ring(mesh.points, {f[0], f[1], f[2]}));
      c.push_back(JsonValue(JsonValue::Array{std::move(r)}));
    }
  }
  return c;
}

// Makes one quadrilateral per grid cell whose four corner heights are all present. Without usable
// heights the list is empty, and the caller still writes a feature with empty coordinates.
JsonValue::Array elevation_polygons(const kg::RegularGrid& grid) {
  JsonValue::Array c;
  if (!grid.elevation) return c;
  const auto& heights = *grid.elevation;
  const auto extent = kg::grid_bounds_extent(grid.bounds);
  const std::uint64_t nu = extent[0], nv = extent[1];
  // Dividing instead of multiplying nu by nv avoids overflow, and the zero test must come first to
  // keep the division valid. For nu = 3 and nv = 2, five heights give 5 / 3 = 1, which is below 2,
  // so nothing is drawn; six are enough.
  if (nu == 0 || nv == 0 || heights.len() / nu < nv) return c;
  const kg::Vec3& u = grid.orientation.u_direction;
  const kg::Vec3& v = grid.orientation.v_direction;
  const kg::Point& o = grid.common.origin;
  const auto present = [&](std::uint64_t n) { return n < heights.len() && !heights.is_null(n); };
  const auto corner = [&](std::uint64_t i, std::uint64_t j) {
    const double id = static_cast<double>(i), jd = static_cast<double>(j);
    // Heights are stored with u running fastest, hence j * nu + i. The stored height is used
    // directly as z; the origin and directions supply only x and y.
    return position({o.x + id * u.u + jd * v.u, o.y + id * u.v + jd * v.v, heights.values()[j * nu + i]});
  };
  for (std::uint64_t j = 0; j + 1 < nv; ++j) {
    for (std::uint64_t i = 0; i + 1 < nu; ++i) {
      const std::uint64_t n = j * nu + i;
      // One missing corner drops the whole cell. With nu = 3, the cell at i = 1, j = 0 needs
      // heights 1, 2, 4 and 5.
      if (!present(n) || !present(n + 1) || !present(n + nu) || !present(n + nu + 1)) continue;
      // Corners go round the cell rather than row by row, which would make the outline cross
      // itself.
      JsonValue::Array r{corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1), corner(i, j)};
      c.push_back(JsonValue(JsonValue::Array{JsonValue(std::move(r))}));
    }
  }
  return c;
}

/// The twelve edges of a grid's box: that of its cells about their values, the first half a
/// step in from the box's corner.
JsonValue::Array box_edges(const kg::RegularGrid& grid) {
  const auto& b = grid.bounds;
  const auto& ori = grid.orientation;
  const kg::Point& og = grid.common.origin;
  const auto along = [](const kg::Vec3& d, double s) { return kg::Vec3{d.u * s, d.v * s, d.w * s}; };
  const auto plus = [](kg::Point p, const kg::Vec3& d) { return kg::Point{p.x + d.u, p.y + d.v, p.z + d.w}; };
  kg::Point o = og;
  // Values sit at cell centres, so the box starts half a step before the first. With a lower bound
  // of 0 and an extent of 4, it runs from -0.5 to 3.5 along u.
  o = plus(o, along(ori.u_direction, static_cast<double>(b.lower.x) - 0.5));
  o = plus(o, along(ori.v_direction, static_cast<double>(b.lower.y) - 0.5));
  o = plus(o, along(ori.w_direction, static_cast<double>(b.lower.z) - 0.5));
  const auto extent = kg::grid_bounds_extent(b);
  const kg::Vec3 e1 = along(ori.u_direction, static_cast<double>(extent[0]));
  const kg::Vec3 e2 = along(ori.v_direction, static_cast<double>(extent[1]));
  const kg::Vec3 e3 = along(ori.w_direction, static_cast<double>(extent[2]));
  const std::array<kg::Point, 8> c{o,
                                   plus(o, e1),
                                   plus(o, e2),
                                   plus(o, e3),
                                   plus(plus(o, e1), e2),
                                   plus(plus(o, e1), e3),
                                   plus(plus(o, e2), e3),
                                   plus(plus(plus(o, e1), e2), e3)};
  // Indices into the corner array above, so the two must change together. Each pair differs by
  // exactly one of e1, e2 and e3; for example 1 to 4 adds e2.
  constexpr std::array<std::array<int, 2>, 12> edges{
      {{0, 1}, {0, 2}, {0, 3}, {1, 4}, {2, 4}, {1, 5}, {2, 6}, {4, 7}, {3, 5}, {3, 6}, {5, 7}, {6, 7}}};
  JsonValue::Array lines;
  for (const auto& e : edges) lines.push_back(JsonValue(JsonValue::Array{position(c[e[0]]), position(c[e[1]])}));
  return lines;
}

} // namespace

std::string debug_text(const GeoJsonWriter& w) {
  std::vector<std::string> features;
  for (const auto& f : w.features) features.push_back(kyr_helper::json_text(f));
  return fmt::format("GeoJsonWriter {{ features: {}, archive_name: {} }}", kyr_helper::debug_text(features),
                     kyr_helper::debug_text(w.archive_name));
}

// Filters out unset attributes unless keep_unset is true, and gives null rather than an empty
// object when none remain.
JsonValue geojson_properties(const kg::AttributeList& attributes, bool keep_unset) {
  kg::AttributeList kept;
  for (const auto& pair : attributes)
    if (keep_unset || pair.second.tag() != kg::ObjectAttributeValue::Tag::NotSet) kept.push_back(pair);
  if (kept.empty()) return nullptr;
  // Members come out in byte order of their keys, the later of equal keys winning.
  return from_nlohmann(kg::geojson_properties_from_attributes(std::move(kept)));
}

namespace {
/// A GeoJSON feature holds one value per member: the per-vertex and per-cell properties of a
/// geometry are not written, and the log says which were left out.
void warn_properties_left_out(const kg::GeometryCommon& common) {
  if (common.properties.empty()) return;
  std::vector<std::string> names;
  for (const auto& p : common.properties) names.push_back(p.name);
  KYR_WARN("kyr_writers::geojson", "{}", properties_left_out_text("GeoJSON", common.name, names));
}
} // namespace

// Appends to the writer and never clears it, so features from parts handled before an error stay
// in the list. The tag decides which record type is taken out of the variant; a new tag must be
// paired with the type its record really holds.
Status geojson_collect_features(GeoJsonWriter& writer, const BufferedGeometry& g, bool keep_unset) {
  const auto& common = g.common();
  // A subdivided geometry is skipped here because the recursion below warns for each part under
  // that part's own name.
  if (!g.is_subdivided()) warn_properties_left_out(common);
  switch (g.tag()) {
  case GeometryTag::PointSet:
    writer.features.push_back(feature(
        geometry_value("MultiPoint", multipoint(std::get<kg::PointSet>(g.record()).points)), common, keep_unset));
    return {};
  case GeometryTag::SGrid:
    writer.features.push_back(feature(
        geometry_value("MultiPoint", multipoint(std::get<kg::SGrid>(g.record()).points)), common, keep_unset));
    return {};
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: {
    KYR_TRY(auto lines, multilinestring(std::get<kg::LineMesh>(g.record())));
    // Unset attributes are dropped for this kind whatever the caller asked; the triangle,
    // tetrahedron and elevation cases do the same.
    writer.features.push_back(feature(geometry_value("MultiLineString", std::move(lines)), common, false));
    return {};
  }
  case GeometryTag::Tin: {
    KYR_TRY(auto polygons, tin_polygons(std::get<kg::TriangleMesh>(g.record())));
    writer.features.push_back(feature(geometry_value("MultiPolygon", std::move(polygons)), common, false));
    return {};
  }
  case GeometryTag::Tetrahedral: {
    KYR_TRY(auto polygons, tetra_polygons(std::get<kg::TetrahedralMesh>(g.record())));
    writer.features.push_back(feature(geometry_value("MultiPolygon", std::move(polygons)), common, false));
    return {};
  }
  case GeometryTag::ElevationGrid:
    writer.features.push_back(feature(
        geometry_value("MultiPolygon", elevation_polygons(std::get<kg::RegularGrid>(g.record()))), common, false));
    return {};
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D:
    writer.features.push_back(feature(
        geometry_value("MultiLineString", box_edges(std::get<kg::RegularGrid>(g.record()))), common, keep_unset));
    return {};
  case GeometryTag::Profile:
  case GeometryTag::Collection:
    // Parts are flattened into the same list in order, at any depth, and the first failing part
    // stops the walk.
    for (const auto& part : std::get<kg::SubdividedGeometry>(g.record()).parts)
      KYR_TRY_VOID(geojson_collect_features(writer, part, keep_unset));
    return {};
  }
  kyr_helper::panic("unknown geometry tag");
}

// Gives a name only for a non-empty EPSG code other than 4326, the WGS 84 code that needs no
// mention. The code type is compared without regard to case: "epsg" with "28992" gives
// "urn:ogc:def:crs:EPSG::28992".
std::optional<std::string> geojson_crs_name(const std::optional<kg::Srs>& srs) {
  if (!srs || srs->code.empty() || !kyr_helper::ascii_iequals(srs->code_type, "EPSG") || srs->code == "4326")
    return std::nullopt;
  return "urn:ogc:def:crs:EPSG::" + srs->code;
}

// Takes the writer by value because its features are moved into the document. Returns the name of
// the one file written.
Result<std::vector<std::string>> geojson_finish(GeoJsonWriter writer, OutputTarget& target) {
  if (!writer.archive_name) return kyr_helper::fail_message("GeoJSON writer needs to be initialised first!");
  KYR_TRY(auto file, target.open_file(*writer.archive_name, "json"));
  std::string text;
  JsonValue document = JsonValue::object();
  // A lone feature becomes the document root itself. Zero features, as from a profile without
  // parts, take the other branch and give a collection with an empty list.
  if (writer.features.size() == 1) {
    document = std::move(writer.features.front());
  } else {
    document.add("type", "FeatureCollection");
    document.add("features", JsonValue(std::move(writer.features)));
  }
  // Coordinates in another SRS than WGS 84 name it, as GDAL and the 2008 GeoJSON form read it.
  if (writer.crs) {
    JsonValue properties = JsonValue::object();
    properties.add("name", *writer.crs);
    JsonValue crs = JsonValue::object();
    crs.add("type", "name");
    crs.add("properties", std::move(properties));
    // Added to the root after either branch, so a lone feature carries the crs member itself.
    document.add("crs", std::move(crs));
  }
  kyr_helper::append_json(text, document, kyr_helper::kPrettyJson);
  KYR_TRY_VOID(file.write(text));
  return std::vector<std::string>{file.name()};
}

Status GeoJsonGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  // A geometry still arriving keeps its unset attributes (as null) on the kinds read as points.
  const bool downloaded = !source.in_memory();
  // Works on a copy, so this const method leaves the settings unchanged and features do not carry
  // over from one call to the next.
  GeoJsonWriter writer = settings_;
  KYR_TRY(auto geometry, source.load());
  // A collection without parts has no kind to write (a profile without parts is an empty file).
  if (geometry.tag() == GeometryTag::Collection &&
      std::get<kg::SubdividedGeometry>(geometry.record()).parts.empty())
    return kg::geometry_fail(kg::geometry_error::EmptyCollection{});
  // Must come before geojson_finish, which refuses a writer without a name.
  writer.archive_name = geometry.common().name;
  KYR_TRY_VOID(geojson_collect_features(writer, geometry, downloaded));
  KYR_TRY(auto names, geojson_finish(std::move(writer), target));
  (void)names;
  return {};
}

} // namespace kyr_writers::geojson
