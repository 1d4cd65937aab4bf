// The layer of one geometry in the writer's directory: the folder tree of the two nodes, the
// feature data and geometry buffer of node "0", the node documents, the layer document and the
// package metadata. Every document is compact JSON with its keys in a fixed order.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/i3s/i3s_writer.hpp"

namespace kyr_writers::i3s {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

constexpr std::string_view kTarget = "kyr_writers::i3s";
// Each node gets all five of these, even when nothing is written to them. The writer fills only
// "geometries" and "features", and only for node "0". The empty folders do not reach the package,
// which is built from the list of written files and not from the folder tree.
constexpr std::string_view kNodeFolders[] = {"geometries", "textures", "features", "attributes", "shared"};

std::unexpected<ErrorReport> io_fail(std::error_code ec, const fs::path& path) {
  return kyr_helper::fail(kyr_helper::IoError{ec, path});
}

Status write_file_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Mode "wb" truncates a file of the same name, so a second write to a path replaces the first.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return io_fail({errno, std::generic_category()}, path);
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  // An empty span skips fwrite and counts as written, which leaves a file of zero bytes.
  const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The error number is kept here because fclose may change errno before the failed write is
  // reported.
  const int write_errno = errno;
  // With a buffered stream the last bytes may reach the disk only in fclose, so a full disk can
  // first show here. The file counts as written only when both steps succeed.
  const bool closed = std::fclose(f) == 0;
  if (!wrote) return io_fail({write_errno, std::generic_category()}, path);
  if (!closed) return io_fail({errno, std::generic_category()}, path);
  return {};
}

Status write_file_text(const fs::path& path, const std::string& text) {
  return write_file_bytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Status create_dir(const fs::path& path) {
  std::error_code ec;
  // create_directory returns false without an error code when the directory is already there. That
  // case is turned into file_exists, so a node folder left by an earlier layer stops the write
  // instead of being mixed with the new one.
  if (!fs::create_directory(path, ec)) return io_fail(ec ? ec : std::make_error_code(std::errc::file_exists), path);
  return {};
}

/// The "nodes" folder of a layer, made with any missing parents (the layer folder itself).
Result<fs::path> create_nodes_folder(const fs::path& layer_dir) {
  const fs::path nodes = layer_dir / "nodes";
  std::error_code ec;
  // Unlike create_dir this accepts folders that already exist, so only the error code is tested
  // and not the return value. A leftover layer folder passes here and is caught when its node "0"
  // folder is created.
  fs::create_directories(nodes, ec);
  if (ec) return io_fail(ec, nodes);
  return nodes;
}

JsonValue floats(std::initializer_list<double> values) {
  JsonValue a = JsonValue::array();
  for (double v : values) a.push(v);
  return a;
}

JsonValue sphere_json(const Sphere& s) { return floats({s[0], s[1], s[2], s[3]}); }

// What the documents need to know of the geometry, gathered once by describe_layer_source and only
// read afterwards. The box holds the three minima first and then the three maxima: x, y, z at 0 to
// 2 and x, y, z at 3 to 5.
struct LayerSource {
  std::string wkt;
  std::string name;
  LayerBox box{};
  LayerType type = LayerType::Object3D;
  bool geographic = false; ///< the layer's x and y are longitude and latitude in degrees
};

/// The bounding sphere of the layer's box. In a geographic layer its centre is longitude,
/// latitude and height, and its radius is in metres, as I3S defines it: the box's degrees are
/// taken as the lengths they have at the centre's latitude.
Sphere layer_sphere(const LayerSource& s) {
  // In a projected layer the box's own units serve for both centre and radius.
  if (!s.geographic) return box_sphere(s.box);
  // The centre of this sphere is kept as it is. Its radius mixes degrees with heights and is
  // replaced below.
  Sphere out = box_sphere(s.box);
  constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;
  // A degree of longitude shrinks with the cosine of the latitude, taken at the centre out[1]. For
  // a flat box of 1 by 1 degree centred at latitude 60, dx is about 55,660 m, dy about 111,319 m
  // and the radius about 62,230 m.
  const double dx = (s.box[3] - s.box[0]) * kMetresPerDegree * std::cos(out[1] * 3.14159265358979323846 / 180.0);
  const double dy = (s.box[4] - s.box[1]) * kMetresPerDegree;
  // The height difference is used unscaled, so it counts as metres.
  const double dz = s.box[5] - s.box[2];
  out[3] = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
  return out;
}

/// Whether the layer's WKT names a geographic SRS.
bool wkt_is_geographic(const std::string& wkt) {
  OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
  if (h == nullptr) return false;
  // OSRImportFromWkt moves the pointer it is given along the text, so it gets the address of this
  // local copy; the string itself is not altered, which is why the const can be cast away.
  char* text = const_cast<char*>(wkt.c_str());
  // A WKT that cannot be parsed gives false and no error: the layer is then treated as projected,
  // and its sphere's radius stays in the units of the box.
  const bool geographic = OSRImportFromWkt(h, &text) == OGRERR_NONE && OSRIsGeographic(h);
  OSRRelease(h);
  return geographic;
}

bool is_point_layer(const LayerSource& s) { return s.type == LayerType::Point; }

// ---- documents ----------------------------------------------------------------------------

JsonValue schema(std::string_view type, unsigned per) {
  JsonValue o = JsonValue::object();
  o.add("valueType", type);
  o.add("valuesPerElement", per);
  return o;
}

// Describes the layer as a whole. The profile decides the shape: a point layer names "featureData"
// as its resource and has no geometry schema, since its coordinates stand in the feature document,
// while a mesh layer also describes the layout of its binary buffer.
JsonValue build_scene_layer_document(const LayerSource& s) {
  JsonValue store = JsonValue::object();
  const bool points = is_point_layer(s);
  store.add("profile", points ? "points" : "meshpyramids");
  store.add("resourcePattern", JsonValue(JsonValue::Array{"3dNodeIndexDocument", points ? "featureData" : "Geometry"}));
  store.add("rootNode", "./nodes/root");
  store.add("version", "1.6");
  // The extent is flat: minimum x, minimum y, maximum x, maximum y. Indices 2 and 5 of the box,
  // the heights, are left out.
  store.add("extent", floats({s.box[0], s.box[1], s.box[3], s.box[4]}));
  store.add("normalReferenceFrame", "east-north-up");
  // The "+gzip" in these encodings holds only because the packing step gzips the JSON documents;
  // the files in the layer folder are still plain text.
  store.add("nidEncoding", "application/vnd.esri.i3s.json+gzip; version=1.6");
  store.add("featureEncoding", "application/vnd.esri.i3s.json+gzip; version=1.6");
  store.add("geometryEncoding", "application/octet-stream; version=1.6");
  if (!points) {
    JsonValue g = JsonValue::object();
    g.add("geometryType", "triangles");
    g.add("topology", "PerAttributeArray");
    JsonValue header = JsonValue::array();
    // The counts at the head of the buffer, in the order in which a reader takes them. This schema
    // has to agree with the bytes from build_mesh_geometry_buffer: a change of order or type on
    // one side alone makes readers misplace everything that follows.
    for (const char* property : {"vertexCount", "featureCount"}) {
      JsonValue h = JsonValue::object();
      h.add("property", property);
      h.add("type", "UInt32");
      header.push(std::move(h));
    }
    g.add("header", std::move(header));
    // With "PerAttributeArray" the attributes lie one after another as whole arrays, so this
    // order, together with the types below, fixes where each array begins. One vertex takes 12
    // bytes of position, 12 of normal, 8 of uv0 and 4 of colour, 36 in all.
    g.add("ordering", JsonValue(JsonValue::Array{"position", "normal", "uv0", "color"}));
    JsonValue va = JsonValue::object();
    va.add("position", schema("Float32", 3));
    va.add("normal", schema("Float32", 3));
    va.add("uv0", schema("Float32", 2));
    va.add("color", schema("UInt8", 4));
    g.add("vertexAttributes", std::move(va));
    g.add("featureAttributeOrder", JsonValue(JsonValue::Array{"id", "faceRange"}));
    JsonValue fa = JsonValue::object();
    fa.add("id", schema("UInt64", 1));
    fa.add("faceRange", schema("UInt32", 2));
    g.add("featureAttributes", std::move(fa));
    store.add("defaultGeometrySchema", std::move(g));
  }
  JsonValue srs = JsonValue::object();
  srs.add("wkt", s.wkt);
  JsonValue d = JsonValue::object();
  d.add("id", 0);
  d.add("name", s.name);
  d.add("href", "./layers/0");
  d.add("layerType", layer_type_name(s.type));
  d.add("spatialReference", std::move(srs));
  d.add("alias", s.name);
  d.add("capabilities", JsonValue(JsonValue::Array{"View", "Query", "Edit"}));
  d.add("store", std::move(store));
  d.add("fields", JsonValue::array());
  return d;
}

// The two compression entries mirror write_archive, which stores the entries without zip
// compression and gzips the resources beforehand. Changing the packing means changing them too.
JsonValue metadata_document(std::uint32_t node_count) {
  JsonValue d = JsonValue::object();
  d.add("folderPattern", "Basic");
  d.add("archiveCompressionType", "STORE");
  d.add("resourceCompressionType", "Gzip");
  d.add("I3SVersion", "1.6");
  d.add("nodeCount", node_count);
  return d;
}

/// Writes one document into the layer folder `dir` and records it among the layer's files.
Status write_layer_document(const fs::path& dir, const std::string& rel, const JsonValue& doc, WrittenLayer& layer) {
  // The path is recorded only after the write has succeeded, so the list never names a file that
  // failed. The list matters twice: the node documents take their links from it, and the archive
  // takes its entries and their order from it.
  KYR_TRY_VOID(write_file_text(dir / rel, kyr_helper::json_text(doc)));
  layer.files.push_back(rel);
  return {};
}

/// The layer folder's "metadata.json", which holds its node count.
Status write_metadata_json(const fs::path& dir, std::uint32_t node_count, WrittenLayer& layer) {
  return write_layer_document(dir, "metadata.json", metadata_document(node_count), layer);
}

// One node of the two-level tree. The leaf "0" counts its points, or 1 for a mesh; "root" carries
// no features and counts 0.
struct NodeEntry {
  Sphere mbs{};
  std::string id;
  std::int32_t feature_count = 0;
};

JsonValue lod(std::string_view metric, double max_error) {
  JsonValue o = JsonValue::object();
  o.add("metricType", metric);
  o.add("maxError", max_error);
  return o;
}

// "./features/0" for "nodes/0/features/0.json": the node's files below `folder`, in creation
// order, relative to the node's folder and without extension.
std::vector<std::string> node_resource_hrefs(const std::vector<std::string>& files, std::string_view node_id,
                                             std::string_view folder) {
  // The closing slash keeps one folder or node from matching another whose name merely starts the
  // same way, such as node "1" and a node "10".
  const std::string prefix = fmt::format("nodes/{}/{}/", node_id, folder);
  std::vector<std::string> hrefs;
  for (const std::string& f : files) {
    if (!f.starts_with(prefix)) continue;
    // The cut keeps the folder's name. For node "0" and "features" the prefix has 17 characters,
    // and 17 - 8 - 1 = 8 characters are dropped, which leaves "features/0.json"; parent path and
    // stem then give "./features/0".
    const fs::path rel = fs::path(f.substr(prefix.size() - folder.size() - 1));
    hrefs.push_back("./" + (rel.parent_path() / rel.stem()).generic_string());
  }
  return hrefs;
}

// Builds the index document of one node. Its links come from the files recorded so far, so the
// node's features and geometry have to be written and listed before this runs. The root has no
// such files and gets a child entry in place of data links.
JsonValue build_node_index_document(const NodeEntry& node, const std::vector<NodeEntry>& nodes, const LayerSource& s,
                                    const std::vector<std::string>& files) {
  const bool root = node.id == "root";
  JsonValue d = JsonValue::object();
  d.add("id", node.id);
  // The level follows from the id: the root is 1, "0" is 2, and each dash would add one, so "0-1"
  // would be 3.
  d.add("level", root ? 1 : 2 + static_cast<int>(std::count(node.id.begin(), node.id.end(), '-')));
  d.add("mbs", sphere_json(node.mbs));
  JsonValue lods = JsonValue::array();
  if (is_point_layer(s)) {
    lods.push(lod("screenSpaceRelative", 0.0));
    lods.push(lod("distanceRangeFromDefaultCamera", 0.0));
  } else {
    // A viewer refines a node once its size on screen passes this threshold. The root's 0 sends it
    // on to the child at once, and the leaf's largest float value keeps it in use at any size.
    lods.push(lod("maxScreenThreshold", root ? 0.0 : static_cast<double>(std::numeric_limits<float>::max())));
  }
  d.add("lodSelection", std::move(lods));
  if (auto hrefs = node_resource_hrefs(files, node.id, "features"); !hrefs.empty()) {
    const auto count = static_cast<std::uint32_t>(node.feature_count);
    // The range is inclusive at both ends and follows the ids given in the feature document:
    // points are numbered from 0, the single mesh feature has id 1. Five points give [0, 4], a
    // mesh gives [1, 1].
    const std::uint32_t first = is_point_layer(s) ? 0 : 1;
    // The subtraction needs a count of at least one, or the unsigned value would wrap round.
    // describe_layer_source ensures this by refusing an empty point set.
    const std::uint32_t last = is_point_layer(s) ? count - 1 : count;
    JsonValue a = JsonValue::array();
    for (std::string& h : hrefs) {
      JsonValue e = JsonValue::object();
      e.add("href", std::move(h));
      e.add("featureRange", JsonValue(JsonValue::Array{first, last}));
      a.push(std::move(e));
    }
    d.add("featureData", std::move(a));
  }
  if (auto hrefs = node_resource_hrefs(files, node.id, "geometries"); !hrefs.empty()) {
    JsonValue a = JsonValue::array();
    for (std::string& h : hrefs) {
      JsonValue e = JsonValue::object();
      e.add("href", std::move(h));
      a.push(std::move(e));
    }
    d.add("geometryData", std::move(a));
  }
  // The parent's sphere is computed again from the source instead of being looked up in the list.
  // It equals the root's own "mbs" because write_scene_layer takes both from layer_sphere.
  const Sphere layer_bounds = layer_sphere(s);
  if (!root) {
    JsonValue parent = JsonValue::object();
    parent.add("id", "root");
    parent.add("href", "../root");
    parent.add("mbs", sphere_json(layer_bounds));
    d.add("parentNode", std::move(parent));
  } else {
    // The root's single child is the first node of the list, the leaf.
    const NodeEntry& child = nodes.front();
    JsonValue c = JsonValue::object();
    c.add("id", child.id);
    c.add("href", "../" + child.id);
    c.add("mbs", sphere_json(child.mbs));
    c.add("featureCount", 1);
    d.add("children", JsonValue(JsonValue::Array{std::move(c)}));
  }
  return d;
}

/// The coordinates of all points as one flat list x, y, z, x, y, z ... (absolute coordinates).
std::vector<double> point_coordinate_list(const kg::PointSet& points) {
  std::vector<double> out;
  // Three numbers per point, reserved at once so that a large set is not moved again and again as
  // the list grows.
  out.reserve(3 * points.points.size());
  for (const kg::Point& p : points.points) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

/// One feature per point: the flat coordinate list cut into pieces of three, numbered from 0.
JsonValue point_feature_list(const kg::PointSet& points) {
  JsonValue features = JsonValue::array();
  const std::vector<double> coordinates = point_coordinate_list(points);
  for (std::size_t n = 0; n + 3 <= coordinates.size(); n += 3) {
    JsonValue f = JsonValue::object();
    // The id is the point's place in the set: the fifth point starts at n = 12 and gets id 4. The
    // featureRange of the node document relies on this gapless numbering from 0.
    f.add("id", static_cast<std::int64_t>(n / 3));
    f.add("position", floats({coordinates[n], coordinates[n + 1], coordinates[n + 2]}));
    features.push(std::move(f));
  }
  JsonValue d = JsonValue::object();
  d.add("featureData", std::move(features));
  // A point layer has no geometry buffer; the key is written with null instead of being left out.
  d.add("geometryData", nullptr);
  return d;
}

// Offset, count and type are copied from the view that came with the buffer, so the document
// follows the real layout without computing it a second time.
JsonValue buffer_view(const AttributeView& a) {
  JsonValue o = JsonValue::object();
  o.add("byteOffset", a.byte_offset);
  o.add("count", a.count);
  o.add("valueType", value_type_name(a.value_type));
  o.add("valuesPerElement", static_cast<unsigned>(a.values_per_element));
  return o;
}

/// The definition of the mesh's geometry buffer: the layout of its vertex and feature
/// attributes.
JsonValue mesh_geometry_definition(const GeometryBuffer& buffer, bool triangles) {
  JsonValue vertex = JsonValue::object();
  for (const AttributeView& a : buffer.vertex_attributes) vertex.add(std::string(a.name), buffer_view(a));
  JsonValue feature_attrs = JsonValue::object();
  for (const AttributeView& a : buffer.feature_attributes) feature_attrs.add(std::string(a.name), buffer_view(a));
  JsonValue def_params = JsonValue::object();
  def_params.add("type", triangles ? "triangles" : "lines");
  def_params.add("material", "/materialDefinitions/Mat1");
  def_params.add("vertexAttributes", std::move(vertex));
  def_params.add("featureAttributes", std::move(feature_attrs));
  JsonValue definition = JsonValue::object();
  // The feature's "$ref" ends in this id, so the two have to change together.
  definition.add("id", 1);
  definition.add("type", "ArrayBufferView");
  definition.add("params", std::move(def_params));
  return definition;
}

// The whole mesh becomes one feature with id 1, whose single geometry refers to the definition in
// the same document. The node document's featureRange of [1, 1] and the feature count of 1 in
// write_scene_layer depend on this.
JsonValue mesh_features(const LayerSource& s, const GeometryBuffer& buffer, bool triangles) {
  // faceRange is inclusive, so 12 triangles give [0, 11]. There has to be at least one primitive
  // for the subtraction; a geometry without any fails earlier, while its buffer is built.
  const auto last = static_cast<std::uint32_t>(buffer.primitives - 1);
  JsonValue params = JsonValue::object();
  params.add("$ref", "/geometryData/1");
  params.add("faceRange", JsonValue(JsonValue::Array{std::uint32_t{0}, last}));
  params.add("lodGeometry", true);
  JsonValue reference = JsonValue::object();
  reference.add("id", 1);
  reference.add("type", "GeometryReference");
  reference.add("params", std::move(params));
  JsonValue feature = JsonValue::object();
  feature.add("id", 1);
  // Only x and y of the box's centre; the heights appear in "mbb" alone, which holds the three
  // minima and then the three maxima.
  feature.add("position", floats({(s.box[0] + s.box[3]) / 2, (s.box[1] + s.box[4]) / 2}));
  feature.add("mbb", floats({s.box[0], s.box[1], s.box[2], s.box[3], s.box[4], s.box[5]}));
  feature.add("layer", s.name);
  feature.add("geometries", JsonValue(JsonValue::Array{std::move(reference)}));

  JsonValue d = JsonValue::object();
  d.add("featureData", JsonValue(JsonValue::Array{std::move(feature)}));
  d.add("geometryData", JsonValue(JsonValue::Array{mesh_geometry_definition(buffer, triangles)}));
  return d;
}

// ---- the layer ----------------------------------------------------------------------------

LayerBox box_of(std::span<const kg::Point> points) {
  const auto b = kg::points_axis_aligned_box(points);
  // Without points there is no box, and the result is six zeros and not an error. For point sets
  // the caller tests for this case first.
  if (!b) return LayerBox{};
  return {b->min.x, b->min.y, b->min.z, b->max.x, b->max.y, b->max.z};
}

// Decides whether the geometry can be a layer at all and collects what the documents need. The
// kind of geometry is judged first, then the presence of a WKT, then the points, so an unsupported
// kind is reported as such even when the WKT is missing too. Nothing is written here, and a
// refusal leaves no folder behind.
Result<LayerSource> describe_layer_source(const I3SWriter& writer, const BufferedGeometry& g) {
  LayerSource s;
  switch (g.tag()) {
    case GeometryTag::PointSet: s.type = LayerType::Point; break;
    case GeometryTag::Tin: s.type = LayerType::Object3D; break;
    case GeometryTag::MultiLine:
      // The mesh layers of I3S 1.6 draw triangles only: a line's segments would be read as
      // triangles of their vertices, so a multiline is refused before anything is written.
      return writer_fail(writer_error::UnknownError{fmt::format(
          "I3S scene layers hold points and triangle meshes: the multiline {:?} cannot be written as one",
          g.common().name)});
    case GeometryTag::Profile:
    case GeometryTag::Collection:
      return writer_fail(writer_error::UnknownError{
          "Subdivided Geometry passed to I3S Writer. This writer currently only handles merged geometries."});
    case GeometryTag::SGrid:
      return writer_fail(
          writer_error::UnknownError{"SGrid passed to I3S Writer. This writer currently does not yet handle SGrids."});
    case GeometryTag::Voxet:
      return writer_fail(
          writer_error::UnknownError{"Voxet passed to I3S Writer. This writer currently does not yet handle Voxets."});
    case GeometryTag::Tetrahedral:
      // Tetrahedral meshes have no feature data definition; refused before anything is written.
      return writer_fail(writer_error::UnknownError{"not implemented"});
    default:
      return writer_fail(writer_error::IncompatibleGeometryError{std::string(kg::geometry_tag_name(g.tag()))});
  }
  // The spatial reference comes from the writer's settings and not from the geometry. No default
  // is assumed, because the WKT goes into the layer document and also decides how the sphere's
  // radius is computed.
  if (!writer.missing_data.wkt) return writer_fail(writer_error::MissingI3SDataError{"wkt"});
  s.wkt = *writer.missing_data.wkt;
  s.geographic = wkt_is_geographic(s.wkt);
  s.name = g.common().name;
  if (const auto* p = g.get_if<kg::PointSet>()) {
    if (p->points.empty())
      return writer_fail(writer_error::UnknownError{"Attempted to write a point geometry with zero points to SLPK."});
    s.box = box_of(p->points);
  } else if (const auto* t = g.get_if<kg::TriangleMesh>()) {
    s.box = box_of(t->points);
  } else if (const auto* l = g.get_if<kg::LineMesh>()) {
    s.box = box_of(l->points);
  }
  return s;
}

} // namespace

// These strings go into the layer document as "layerType". The return after the switch covers a
// value outside the enumeration.
std::string_view layer_type_name(LayerType t) {
  switch (t) {
    case LayerType::Object3D: return "3DObject";
    case LayerType::Point: return "Point";
    case LayerType::IntegratedMesh: return "IntegratedMesh";
  }
  return "3DObject";
}

// The sphere runs through the corners of the box: its centre is the box's middle and its radius
// half the diagonal. A box from (0, 0, 0) to (6, 8, 24) gives the centre (3, 4, 12) and the radius
// 13.
Sphere box_sphere(const LayerBox& b) {
  const double dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
  return {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz)};
}

// The first attribute that holds a colour wins, in the order of the list, and later ones are not
// looked at. Without any, the fixed colour at the end is used.
std::array<std::uint8_t, 4> layer_colour(const kg::AttributeList& attributes) {
  for (const auto& pair : attributes) {
    const auto* c = std::get_if<kg::Color>(&pair.second.value);
    if (c == nullptr) continue;
    auto byte = [](float v) -> std::uint8_t {
      const double scaled = static_cast<double>(v) * 255.0;
      // Written as a negated test so that NaN, for which every comparison is false, gives 0 just
      // like zero and negative values. Converting NaN to an integer would be undefined.
      if (!(scaled > 0)) return 0;
      // The upper bound is applied before the cast, which drops the fraction: 0.5 becomes 127.5
      // and then 127, and 1.7 becomes 255.
      return static_cast<std::uint8_t>(std::min(scaled, 255.0));
    };
    return {byte(c->r), byte(c->g), byte(c->b), byte(c->a)};
  }
  return {60, 120, 180, 200};
}

// Gives the same result for the same geometry name each time. I3SGeometryWriter::write_file relies
// on this: after a failed layer it calls the function again to find the folder to remove.
std::string layer_dir_name(std::string_view geometry_name) {
  std::string name = kyr_helper::sanitize_file_name(geometry_name);
  if (name.empty()) return "layer";
  // A name of dots alone, such as "..", would point to the directory itself or its parent, so it
  // becomes "__". Dots within other names stay.
  if (name.find_first_not_of('.') == std::string::npos) std::replace(name.begin(), name.end(), '.', '_');
  if (name.size() <= kMaxLayerDirName) return name;
  // Too long for a file name (with the package's "#" and ".slpk" around it): its beginning and
  // the FNV-1a hash of the whole geometry name, so that long names alike at the start stay apart.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // The hash runs over the original name and not the sanitised one, so long names that differ only
  // in replaced characters still get different folders.
  for (const unsigned char c : geometry_name) hash = (hash ^ c) * 0x100000001b3ull;
  // The sanitised name is ASCII: any cut keeps its characters whole.
  name.resize(kMaxLayerDirName - 17);
  return fmt::format("{}_{:016x}", name, hash);
}

// Writes the layer folder in three stages: all checks and the geometry buffer in memory, then the
// data of node "0", then the documents that refer to it. A failure after the folder has been
// created leaves it half filled; the caller removes it. The returned list of files is what
// make_scene_layer_package packs.
Result<WrittenLayer> write_scene_layer(const I3SWriter& writer, const fs::path& work_dir,
                                       const BufferedGeometry& geometry) {
  KYR_TRY(const LayerSource source, describe_layer_source(writer, geometry));
  const bool points = is_point_layer(source);
  // A node's feature count is a signed 32-bit number: a point set of more points is refused
  // rather than counted wrongly.
  if (const auto* p = geometry.get_if<kg::PointSet>();
      points && p != nullptr && p->points.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return kyr_helper::fail_message(fmt::format("The point set '{}' has {} points; an I3S layer holds at most {}",
                                                source.name, p->points.size(), std::numeric_limits<std::int32_t>::max()));
  const auto colour = layer_colour(geometry.common().attributes);
  // The buffer is built in memory before anything is written, so every failure of the geometry
  // (no primitives, bad indices) leaves no layer behind.
  GeometryBuffer buffer;
  if (!points) {
    KYR_TRY(buffer, build_mesh_geometry_buffer(geometry, source.box, colour));
  }

  // The list of files starts empty and grows with each successful write.
  WrittenLayer layer{layer_dir_name(source.name), {}};
  const fs::path dir = work_dir / layer.dir_name;
  KYR_DEBUG(kTarget, "writing the I3S layer {} into {}", source.name, dir.string());
  KYR_TRY(const fs::path nodes, create_nodes_folder(dir));
  auto create_node_folder = [&](std::string_view id) -> Status {
    KYR_TRY_VOID(create_dir(nodes / id));
    for (std::string_view sub : kNodeFolders) KYR_TRY_VOID(create_dir(nodes / id / sub));
    return {};
  };
  // Captures the layer by reference, so each document written through it is added to the list that
  // is returned in the end.
  auto write_text = [&](const std::string& rel, const JsonValue& doc) -> Status {
    return write_layer_document(dir, rel, doc, layer);
  };

  KYR_TRY_VOID(create_node_folder("0"));
  // Both nodes get this one sphere, because the leaf holds the whole geometry.
  const Sphere sphere = layer_sphere(source);
  std::vector<NodeEntry> node_list;
  if (points) {
    const auto& p = *geometry.get_if<kg::PointSet>();
    KYR_TRY_VOID(write_text("nodes/0/features/0.json", point_feature_list(p)));
    // The cast cannot overflow, since larger point sets were refused above. The leaf has to enter
    // the list before the root: the root's document takes the first entry as its child.
    node_list.push_back({sphere, "0", static_cast<std::int32_t>(p.points.size())});
  } else {
    KYR_TRY_VOID(write_file_bytes(nodes / "0" / "geometries" / "0.bin", buffer.bytes));
    // The binary file does not pass through write_text, so it is recorded by hand. Without this
    // line it would be missing from both the node's "geometryData" and the package.
    layer.files.push_back("nodes/0/geometries/0.bin");
    KYR_TRY_VOID(write_text("nodes/0/features/0.json",
                            mesh_features(source, buffer, geometry.tag() == GeometryTag::Tin)));
    node_list.push_back({sphere, "0", 1});
  }
  KYR_TRY_VOID(create_node_folder("root"));
  node_list.push_back({sphere, "root", 0});
  KYR_TRY_VOID(write_text("3dSceneLayer.json", build_scene_layer_document(source)));
  // Runs after the data of node "0" has been recorded, as the links are read from layer.files. The
  // list grows during the loop, but the index documents lie outside the "features" and
  // "geometries" folders and so never become links.
  for (const NodeEntry& node : node_list)
    KYR_TRY_VOID(write_text(fmt::format("nodes/{}/3dNodeIndexDocument.json", node.id),
                            build_node_index_document(node, node_list, source, layer.files)));
  // The count includes the root, so it is 2 for each layer written here.
  KYR_TRY_VOID(write_metadata_json(dir, static_cast<std::uint32_t>(node_list.size()), layer));
  return layer;
}

} // namespace kyr_writers::i3s
