// The web viewer binary writer: one geometry's array files and document, kind by kind, and the
// writer that chooses between the geometry writer and the profile writer.

#include <utility>
#include <vector>

#include <tbb/task_group.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::kyr_web {

namespace {

constexpr const char* kTarget = "kyr_writers::kyr_web::binary";
using kg::GeometryTag;

/// The "m_gid" of a geometry as a 64-bit integer.
Result<std::int64_t> geometry_gid(const kg::BufferedGeometry& g) {
  // An id attribute that holds anything other than a 64-bit integer is treated as a failure, so
  // callers that build file names from the id stop here instead of writing under a made-up name.
  const auto& v = kg::geometry_attribute_value(g, kg::ObjectAttributeKey::id());
  if (const auto* id = std::get_if<std::int64_t>(&v.value)) return *id;
  return kyr_helper::fail_message("Should have an `m_gid` attribute.");
}

JsonValue vector_json(double x, double y, double z) {
  auto o = JsonValue::object();
  o.add("x", x).add("y", y).add("z", z);
  return o;
}

std::optional<double> find_attribute_f64(std::string_view name, const kg::AttributeList& attributes) {
  auto v = kg::custom_attribute_value(attributes, name);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<double>(&v->value)) return *d;
  return 0.0;
}

// A present attribute that is not a bool counts as false, not as absent, so the document then
// carries "flip_normal" set to false. Only a missing attribute leaves the key out.
std::optional<bool> find_attribute_flag(std::string_view name, const kg::AttributeList& attributes) {
  auto v = kg::custom_attribute_value(attributes, name);
  if (!v) return std::nullopt;
  const auto* b = std::get_if<bool>(&v->value);
  return b != nullptr && *b;
}

std::optional<std::string> find_attribute_text(std::string_view name, const kg::AttributeList& attributes) {
  auto v = kg::custom_attribute_value(attributes, name);
  if (!v) return std::nullopt;
  return string_value_or_empty(*v);
}

// The path exists only for the Texture alternative of the options. Any other alternative gives
// nullopt, which write_point_set also takes as leave to free its data early.
std::optional<std::string> texture_path(const X3domOptions& o) {
  if (const auto* t = std::get_if<X3domOptions::Texture>(&o.value)) return t->texture;
  return std::nullopt;
}

/// The document of a geometry, registered under "inline" (or gid "_inline").
Result<std::string> write_geometry_document(OutputTarget& target, const kg::BufferedGeometry& geometry,
                                            const kg::BoundingBox& oriented, const GeometryDocumentFields& fields,
                                            bool name_by_gid, const PropertyMap& properties) {
  // With name_by_gid and gid 42 the base is "42_inline"; otherwise it is plain "inline". The gid
  // is looked up only in the first case, so a geometry without an id can still be written under
  // the fixed name.
  std::string base = "inline";
  if (name_by_gid) {
    KYR_TRY(auto gid, geometry_gid(geometry));
    base = fmt::format("{}_inline", gid);
  }
  const std::string text = geometry_document_text(fields, oriented, properties);
  KYR_TRY(auto file, open_fresh_file(target, base, "json"));
  KYR_TRY_VOID(file.write(text));
  // The name returned is the one the opened file reports, not the base composed above.
  return file.name();
}

// Used only for the debug message in write_point_set. It lists the same per-property metadata that
// geometry_document_text puts under "property_map".
std::string property_map_debug(const PropertyMap& map) {
  auto o = JsonValue::object();
  for (const auto& [name, m] : map.entries()) o.add(name, property_metadata_json(m));
  return kyr_helper::json_text(o);
}

Result<std::optional<std::string>> write_point_set(OutputTarget& target, const kg::BufferedGeometry& g,
                                                   kg::PointSet& ps, const std::optional<std::string>& texture,
                                                   const std::string& coord_base, const kg::BoundingBox& oriented,
                                                   const PlacementBox& box, bool name_by_gid) {
  KYR_DEBUG(kTarget, "Write point cloud data");
  // The point set is the write's own and goes with it. Unless the texture coordinates read them
  // last, its points and each property's values are freed on a worker thread as soon as their
  // files are written, while the next files are written: freeing large lists gives their pages
  // back to the kernel, at milliseconds per ten megabytes.
  const bool keep = texture.has_value();
  // The tasks hold references into ps, so the group must be waited on before this function
  // returns. The work below sits in a lambda for that reason: an early return on an error leaves
  // only the lambda, and control still reaches wait().
  tbb::task_group release;
  auto written = [&]() -> Result<std::optional<std::string>> {
    GeometryDocumentFields fields;
    {
      KYR_TRY(auto out, open_array_file(target, coord_base));
      put_float_offsets(out, ps.points, box.origin);
      // The name is recorded only after finish() has succeeded, so the document cannot refer to a
      // coordinate file whose completion failed.
      KYR_TRY_VOID(out.finish());
      fields.positions = out.name();
    }
    // Swapping with an empty temporary hands the buffer to that temporary, which frees it when the
    // statement ends on the worker. A plain clear() would keep the capacity allocated. From here
    // on, ps.points may be read only when keep is true.
    if (!keep) release.run([&ps] { std::vector<kg::Point>().swap(ps.points); });
    KYR_DEBUG(kTarget, "Geometry has {} properties", ps.common.properties.size());
    KYR_DEBUG(kTarget, "Write property data");
    PropertyMap map;
    KYR_TRY_VOID(write_point_set_property_files(target, ps.common.properties, map, [&](std::size_t i) {
      if (keep) return;
      // The capture binds a reference to the property itself, because the index i is gone once the
      // callback returns while the task may still be waiting to run. The property list must
      // therefore not be resized before wait().
      release.run([&p = ps.common.properties[i]] {
        // The argument p.type() is evaluated before the exchange, so the property keeps an empty
        // list of its own type. The old values move into the local variable and are freed when the
        // task ends.
        const kg::PropertyValues gone = std::exchange(p.values, kg::PropertyValues::empty(p.type()));
      });
    }));
    KYR_DEBUG(kTarget, "Property map property_map={}", property_map_debug(map));
    if (keep) {
      KYR_TRY(auto tex, write_texture_coords(target, texture, ps.points, ps.common.properties, box));
      if (tex) {
        fields.texture_coords = tex->first;
        fields.texture = tex->second;
      }
    }
    // Release tasks may still be emptying the record inside g at this point. That is sound because
    // only the id attribute of g is read here and the extent comes from the box computed
    // beforehand; reading points or property values through g would race with the tasks.
    KYR_TRY(auto doc, write_geometry_document(target, g, oriented, fields, name_by_gid, map));
    return std::optional<std::string>(std::move(doc));
  }();
  release.wait();
  return written;
}

Result<std::optional<std::string>> write_lines(OutputTarget& target, const kg::BufferedGeometry& g,
                                               const kg::LineMesh& lines, const std::optional<std::string>& texture,
                                               const std::string& coord_base, const kg::BoundingBox& oriented,
                                               const PlacementBox& box, bool name_by_gid) {
  // Checked before the first file is opened, so a mesh with bad indices fails without this
  // function having written anything.
  KYR_TRY_VOID(check_segment_indices(lines));
  GeometryDocumentFields fields;
  {
    KYR_TRY(auto out, open_array_file(target, coord_base));
    put_float_offsets(out, lines.points, box.origin);
    KYR_TRY_VOID(out.finish());
    fields.positions = out.name();
  }
  // Follows the same naming rule as the coordinate file: gid 42 gives "42_index", and without gids
  // the base is "index".
  std::string index_base = "index";
  if (name_by_gid) {
    KYR_TRY(auto gid, geometry_gid(g));
    index_base = fmt::format("{}_index", gid);
  }
  {
    KYR_TRY(auto out, open_array_file(target, index_base));
    write_index_strips(out, lines.primitives);
    KYR_TRY_VOID(out.finish());
    fields.indices = out.name();
  }
  KYR_TRY(auto tex, write_texture_coords(target, texture, lines.points, lines.common.properties, box));
  const auto& attributes = lines.common.attributes;
  fields.texture_orientation_x = find_attribute_f64("m_orient_x", attributes);
  fields.texture_orientation_y = find_attribute_f64("m_orient_y", attributes);
  fields.texture_orientation_z = find_attribute_f64("m_orient_z", attributes);
  fields.flip_normal = find_attribute_flag("m_flipnormal", attributes);
  if (tex) fields.texture_coords = tex->first;
  // A texture name returned with the coordinates wins. Otherwise the "m_imagepath" attribute
  // supplies it, even when no texture coordinates were written, and if that is absent too the
  // document has no "texture" key.
  if (tex && tex->second) fields.texture = tex->second;
  else fields.texture = find_attribute_text("m_imagepath", attributes);
  KYR_TRY(auto doc, write_geometry_document(target, g, oriented, fields, name_by_gid, PropertyMap{}));
  return std::optional<std::string>(std::move(doc));
}

Result<std::optional<std::string>> write_tin(OutputTarget& target, const kg::BufferedGeometry& g,
                                             const kg::TriangleMesh& mesh, const std::optional<std::string>& texture,
                                             const kg::BoundingBox& oriented, const PlacementBox& box,
                                             bool name_by_gid) {
  // Neither the gid flag nor a base name is passed on here, so for a triangle mesh name_by_gid
  // affects only the name of the document, unlike for points and lines.
  KYR_TRY(auto names, write_mesh_arrays(target, texture, mesh, std::nullopt, false, box));
  GeometryDocumentFields fields;
  fields.positions = names.coord;
  fields.indices = names.index;
  fields.normals = names.normal;
  if (names.texture) {
    fields.texture_coords = names.texture->first;
    fields.texture = names.texture->second;
  }
  KYR_TRY(auto doc, write_geometry_document(target, g, oriented, fields, name_by_gid, PropertyMap{}));
  return std::optional<std::string>(std::move(doc));
}

} // namespace

// Optional fields that are unset are left out of the object, not written as null, and
// "property_map" appears only when there is at least one property. The placement is derived again
// from the oriented box, the same one that placed the coordinates.
std::string geometry_document_text(const GeometryDocumentFields& f, const kg::BoundingBox& oriented,
                                   const PropertyMap& properties) {
  const PlacementBox box = box_size_and_centre(oriented);
  const auto centre = box.centre();
  auto doc = JsonValue::object();
  if (f.positions) doc.add("positions", *f.positions);
  if (f.indices) doc.add("indices", *f.indices);
  if (f.normals) doc.add("normals", *f.normals);
  if (f.flip_normal) doc.add("flip_normal", *f.flip_normal);
  if (f.texture_coords) doc.add("textureCoords", *f.texture_coords);
  if (f.texture) doc.add("texture", *f.texture);
  if (f.texture_orientation_x) doc.add("texture_orientation_x", *f.texture_orientation_x);
  if (f.texture_orientation_y) doc.add("texture_orientation_y", *f.texture_orientation_y);
  if (f.texture_orientation_z) doc.add("texture_orientation_z", *f.texture_orientation_z);
  doc.add("position", vector_json(centre[0], centre[1], centre[2]));
  // Half the extent on each axis, independent of the origin: a box of size (10, 4, 2) gives a
  // "localPosition" of (5, 2, 1), while "position" above takes the centre from the box itself.
  doc.add("localPosition", vector_json(box.size[0] * 0.5, box.size[1] * 0.5, box.size[2] * 0.5));
  doc.add("size", vector_json(box.size[0], box.size[1], box.size[2]));
  if (!properties.empty()) {
    auto map = JsonValue::object();
    for (const auto& [name, m] : properties.entries()) map.add(name, property_metadata_json(m));
    doc.add("property_map", std::move(map));
  }
  return kyr_helper::json_text(doc);
}

// Takes the geometry by value because some branches consume it: point sets are emptied while being
// written, and tetrahedral meshes and elevation grids are moved from. The result is the document's
// name for points, lines and triangle surfaces, and nullopt for kinds that succeed without such a
// document.
Result<std::optional<std::string>> write_web_geometry(OutputTarget& target, kg::BufferedGeometry geometry,
                                                      const X3domOptions& texture_option, bool name_by_gid) {
  // The box is computed once: the placement of the coordinates and the document's box.
  const kg::BoundingBox oriented = kg::geometry_oriented_box(geometry);
  // Both boxes have to be taken before the switch, while the geometry still has its points.
  const PlacementBox box = box_size_and_centre(oriented);
  std::string coord_base = "coord";
  // The lookup happens for every kind, so with name_by_gid a geometry without an integer id fails
  // here, even one whose branch never uses coord_base.
  if (name_by_gid) {
    KYR_TRY(auto gid, geometry_gid(geometry));
    coord_base = fmt::format("{}_coord", gid);
  }
  const std::optional<std::string> texture = texture_path(texture_option);
  switch (geometry.tag()) {
  case GeometryTag::PointSet:
    return write_point_set(target, geometry, std::get<kg::PointSet>(geometry.record()), texture, coord_base, oriented,
                           box, name_by_gid);
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
    return write_lines(target, geometry, std::get<kg::LineMesh>(geometry.record()), texture, coord_base, oriented,
                       box, name_by_gid);
  case GeometryTag::Tin:
    return write_tin(target, geometry, std::get<kg::TriangleMesh>(geometry.record()), texture, oriented, box,
                     name_by_gid);
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D: {
    // Regular grids get only their outline corners as JSON. No array files or geometry document
    // are written, hence the empty result.
    const std::string text = outline_corners_json(std::get<kg::RegularGrid>(geometry.record()));
    KYR_TRY(auto file, open_fresh_file(target, "outline", "json"));
    KYR_TRY_VOID(file.write(text));
    return std::optional<std::string>{};
  }
  case GeometryTag::SGrid: {
    KYR_TRY(auto mesh, sgrid_surface(geometry, false));
    // The grid's surface goes through this function again as a geometry of its own, so its box is
    // computed afresh and, with name_by_gid, the id is read from the surface and not from the
    // grid.
    return write_web_geometry(target, std::move(mesh), texture_option, name_by_gid);
  }
  case GeometryTag::Tetrahedral: {
    // Two POP outputs, neither textured: the boundary ("_hull"), then every tetrahedron's faces.
    auto record = std::move(geometry).take_record();
    auto& tetra = std::get<kg::TetrahedralMesh>(record);
    // The hull has to be extracted first, because the conversion to faces further down moves the
    // tetrahedral mesh away.
    KYR_TRY(auto hull, kg::extract_hull_surface(tetra, true));
    KYR_TRY(auto hull_doc, write_popgeo_geometry(target, kg::BufferedGeometry::tin(std::move(hull)),
                                                 PopColouring{PopColouring::Plain{}}, X3domOptions{},
                                                 std::string("_hull")));
    (void)hull_doc;
    auto faces = kg::BufferedGeometry::tin(kg::tetra_mesh_to_tin(std::move(tetra)));
    KYR_TRY(auto faces_doc, write_popgeo_geometry(target, std::move(faces), PopColouring{PopColouring::Plain{}},
                                                  X3domOptions{}, std::nullopt));
    (void)faces_doc;
    return std::optional<std::string>{};
  }
  case GeometryTag::ElevationGrid: {
    // The web viewer shows elevation grids as POP files.
    KYR_TRY(auto doc, write_popgeo_geometry(target, std::move(geometry), PopColouring{PopColouring::Plain{}},
                                            texture_option, std::nullopt));
    (void)doc;
    return std::optional<std::string>{};
  }
  // These kinds are refused here. write_file merges subdivided geometries before calling, and any
  // other caller has to do the same.
  case GeometryTag::Profile:
  case GeometryTag::Collection:
    return kyr_helper::fail_message(fmt::format(
        "A {} holds parts and is not written as one web geometry; its parts must be merged first",
        kg::geometry_tag_name(geometry.tag())));
  }
  // Each case above returns, so this is reached only by a tag value outside the listed ones.
  kyr_helper::panic("unknown geometry tag");
}

// ---- the writer ------------------------------------------------------------------------------------

std::string KyrWebBinaryGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

Status KyrWebBinaryGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  kyr_helper::tracing::Span span(kTarget, "write_file");
  // A profile's values go to its supplementary data; the meshes of other kinds hold none.
  if (source.tag() != GeometryTag::Profile) warn_properties_left_out("The web viewer's binary format", source);
  KYR_TRY(auto geometry, source.load());
  if (geometry.tag() == GeometryTag::Profile) {
    // A profile goes to the profile writer only when the settings carry profile data. Without it,
    // a warning is logged and the geometry carries on along the ordinary path below.
    if (settings_.profile_data) return write_profile(target, std::move(geometry), *settings_.profile_data);
    KYR_WARN(kTarget, "Got a profile without supplementary profile data");
  }
  if (geometry.is_subdivided()) {
    auto record = std::move(geometry).take_record();
    // The record was moved out of geometry on the line before, so the merged result is assigned
    // back into the same variable, which makes it usable again for the call below.
    KYR_TRY(geometry, kg::merge_parts(std::move(std::get<kg::SubdividedGeometry>(record))));
  }
  // Passing false selects the fixed base names, such as "coord", "index" and "inline", and means
  // that no id is required.
  KYR_TRY(auto document, write_web_geometry(target, std::move(geometry), settings_.x3dom_options, false));
  (void)document;
  return {};
}

} // namespace kyr_writers::kyr_web
