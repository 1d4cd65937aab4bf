// The RESQML write: the frame (files, HDF5 file, content types), the dispatch over the kinds, and
// per kind its data step (HDF5 datasets) and its part writer (XML parts of the archive).

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <limits>

#include "epc.hpp"
#include "hdf5.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/property_rows.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "property_values.hpp"

namespace kyr_writers::resqml {

namespace kg = kyr_geometry;
using kg::GeometryTag;
using kg::StreamedGeometry;

namespace {

constexpr const char* kTarget = "kyr_writers::resqml";
constexpr std::string_view kSolids = "Solids are not supported by the Resqml writer.";

/// The state of one package write.
struct PackageWrite {
  const ResqmlWriter& settings;
  const EpcEnvironment& env;
  Hdf5Package& h5;
  std::vector<std::uint8_t> epc;
  std::vector<ObjEntry> written_obj_types;
};

/// Reopens the archive, lets `parts` add to it, records the entries it returns and finishes it.
template <typename F>
Status with_archive(PackageWrite& w, F&& parts) {
  KYR_TRY(EpcArchive archive, EpcArchive::reopen(std::move(w.epc), w.env));
  KYR_TRY(std::vector<ObjEntry> entries, parts(archive));
  w.written_obj_types.insert(w.written_obj_types.end(), entries.begin(), entries.end());
  KYR_TRY(w.epc, std::move(archive).finish());
  return {};
}

/// A new group "/RESQML/<uuid>" for a representation.
struct ObjectGroup {
  Uuid uuid;
  H5Handle group;
};
Result<ObjectGroup> new_object_group(PackageWrite& w) {
  const Uuid uuid = w.env.new_uuid();
  KYR_TRY(H5Handle group, create_group(w.h5.resqml_group(), uuid.text()));
  return ObjectGroup{uuid, std::move(group)};
}

/// The points of a stream as x, y, z in order, gathered in fixed blocks (all full but the last):
/// no list of doublings to copy and fault in.
struct PointBlocks {
  std::vector<std::vector<double>> blocks;
  std::size_t doubles = 0;
  std::uint64_t count() const { return doubles / 3; }
};

Result<PointBlocks> read_point_blocks(StreamedGeometry& g, std::string_view missing) {
  auto points = g.take_points();
  if (!points) return kyr_helper::fail_message(std::string(missing));
  constexpr std::size_t kBlock = 3 * 65536;
  PointBlocks out;
  // Points of a list held in memory, a block at a time.
  while (const auto listed = kg::next_listed_items(**points, kBlock / 3)) {
    auto& b = out.blocks.emplace_back();
    b.reserve(3 * listed->size());
    for (const kg::Point& p : *listed) b.insert(b.end(), {p.x, p.y, p.z});
    out.doubles += 3 * listed->size();
  }
  for (;;) {
    auto p = (*points)->next();
    if (!p) break;
    if (!*p) return std::unexpected(std::move(*p).error());
    if (out.blocks.empty() || out.blocks.back().size() == kBlock) {
      out.blocks.emplace_back();
      out.blocks.back().reserve(kBlock);
    }
    auto& b = out.blocks.back();
    b.push_back((*p)->x);
    b.push_back((*p)->y);
    b.push_back((*p)->z);
    out.doubles += 3;
  }
  return out;
}

/// All points of a stream, as x, y, z in order, in one list (for access by index).
Result<std::vector<double>> read_points(StreamedGeometry& g, std::string_view missing) {
  KYR_TRY(PointBlocks points, read_point_blocks(g, missing));
  if (points.blocks.size() == 1) return std::move(points.blocks.front());
  std::vector<double> xyz;
  xyz.reserve(points.doubles);
  for (auto& b : points.blocks) {
    xyz.insert(xyz.end(), b.begin(), b.end());
    std::vector<double>().swap(b);
  }
  return xyz;
}

/// The points as a [count, 3] dataset, written block by block (each a run of whole points) and
/// each block freed once written.
Status write_points_dataset(hid_t group, const std::string& name, PointBlocks& points) {
  KYR_TRY(Dataset ds, create_dataset(group, name, H5T_NATIVE_DOUBLE, {points.count(), 3}));
  if (points.blocks.size() == 1) return write_all(ds, points.blocks.front().data());
  std::uint64_t offset = 0;
  for (auto& b : points.blocks) {
    KYR_TRY_VOID(write_run(ds, offset, b.size(), b.data()));
    offset += b.size();
    std::vector<double>().swap(b);
  }
  return {};
}

/// The dataset reference of a representation: xmlns:eml, "eml:Hdf5Dataset", path, proxy.
void hdf5_values(XmlDocument& doc, std::string_view element, std::string_view path, const Uuid& proxy) {
  doc.open_element(element);
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:Hdf5Dataset");
  doc.close_start_tag();
  xsd_leaf(doc, "eml:PathInHdfFile", "string", path);
  xml_write_hdf_proxy_reference(doc, proxy);
  doc.close_element(element);
}

/// Opens `element` with its xsi:type.
void open_typed(XmlDocument& doc, std::string_view element, std::string_view xsi_type) {
  doc.open_element(element);
  doc.attribute("xsi:type", xsi_type);
  doc.close_start_tag();
}

/// resqml2:Points of type Point3dHdf5Array over "/RESQML/<uuid>/<dataset>".
void hdf5_points(XmlDocument& doc, const Uuid& representation, std::string_view dataset, const Uuid& proxy) {
  open_typed(doc, "resqml2:Points", "resqml2:Point3dHdf5Array");
  hdf5_values(doc, "resqml2:Coordinates", fmt::format("/RESQML/{}/{}", representation.text(), dataset), proxy);
  doc.close_element("resqml2:Points");
}

/// resqml2:Geometry of type PointGeometry: the local CRS and the points "points_patch0" of the
/// representation.
void point_geometry(XmlDocument& doc, const std::optional<std::string>& epsg_code, const Uuid& crs, const Uuid& representation, const Uuid& proxy) {
  open_typed(doc, "resqml2:Geometry", "resqml2:PointGeometry");
  xml_write_local_crs_reference(doc, epsg_code, crs);
  hdf5_points(doc, representation, "points_patch0", proxy);
  doc.close_element("resqml2:Geometry");
}

/// An IntegerHdf5Array `element` (null value 2147483647) over the dataset at `path`.
void integer_hdf5_array(XmlDocument& doc, std::string_view element, std::string_view path, const Uuid& proxy) {
  open_typed(doc, element, "resqml2:IntegerHdf5Array");
  xsd_leaf(doc, "resqml2:NullValue", "integer", "2147483647");
  hdf5_values(doc, "resqml2:Values", path, proxy);
  doc.close_element(element);
}

/// The parts every representation adds around its own document: local CRS, HDF proxy, the
/// representation, the relationships of the proxy and the CRS (and of a horizon), the root
/// relationships, the property parts and the representation's relationships.
struct RepresentationParts {
  ObjType type;
  Uuid uuid;
  std::string title;
  std::string property_title;
  /// The indexable element of values per node, and of values per cell.
  std::string indexable;
  std::string cell_indexable;
  std::string hdf5_file;
  std::vector<PropertyDescriptor> properties;
  bool temporal_z_axis = false;
  bool horizon = false;
  /// Writes the representation's document given the CRS and proxy UUIDs (and the horizon's
  /// interpretation, for a map grid).
  std::function<Result<std::string>(const CitationValues&, const Uuid& crs, const Uuid& proxy,
                                    const HorizonObjects* horizon)>
      document;
  /// Extra parts after the representation's own (s-grid face sets); their entries.
  std::function<Result<std::vector<ObjEntry>>(EpcArchive&, const RepresentationContext&)> after;
};

Result<std::vector<ObjEntry>> write_representation_parts(EpcArchive& archive, const ResqmlWriter& settings,
                                                         RepresentationParts parts) {
  const CitationValues citation = resqml_citation_values(settings.user_name, archive.env());
  std::vector<ObjEntry> out;
  KYR_TRY(PartRef crs, epc_write_local_crs(archive, citation, settings.epsg_code, parts.temporal_z_axis));
  out.push_back({ObjType::LocalDepth3dCrs, crs.uuid});
  KYR_TRY(PartRef proxy, epc_write_external_part_reference(archive, citation));
  out.push_back({ObjType::EpcExternalPartReference, proxy.uuid});
  std::optional<HorizonObjects> horizon;
  if (parts.horizon) {
    KYR_TRY(PartRef feature, epc_write_genetic_boundary_feature(archive, citation));
    out.push_back({ObjType::GeneticBoundaryFeature, feature.uuid});
    KYR_TRY(PartRef interpretation, epc_write_horizon_interpretation(archive, citation, feature.uuid));
    out.push_back({ObjType::HorizonInterpretation, interpretation.uuid});
    horizon = HorizonObjects{std::move(interpretation), std::move(feature)};
  }
  KYR_TRY(std::string document, parts.document(citation, crs.uuid, proxy.uuid, horizon ? &*horizon : nullptr));
  const std::string part_name = object_part_name(parts.type, parts.uuid);
  KYR_TRY_VOID(archive.add_part(part_name, std::move(document)));
  out.push_back({parts.type, parts.uuid});
  KYR_TRY_VOID(epc_write_relationships(archive, ObjType::EpcExternalPartReference, ".xml.rels", proxy.uuid,
                                       parts.hdf5_file, {{part_name, parts.uuid}}));
  KYR_TRY_VOID(epc_write_relationships(archive, ObjType::LocalDepth3dCrs, ".xml.rels", crs.uuid, std::nullopt,
                                       {{part_name, parts.uuid}}));
  if (horizon) KYR_TRY_VOID(epc_write_horizon_relationships(*horizon, archive, parts.type, parts.uuid));
  KYR_TRY_VOID(epc_write_relationships(archive, ObjType::DotRels, "", std::nullopt, std::nullopt, {}));
  std::vector<RelationshipTarget> relationships{{proxy.part_name, proxy.uuid}, {crs.part_name, crs.uuid}};
  const RepresentationContext context{citation, part_name, proxy.part_name, parts.uuid, proxy.uuid};
  for (PropertyDescriptor& d : parts.properties) {
    const std::string& indexable =
        d.alignment == kg::PropertyAlignment::CellAligned && !parts.cell_indexable.empty() ? parts.cell_indexable : parts.indexable;
    KYR_TRY(auto entries, epc_write_property(std::move(d), archive, context, parts.property_title, parts.type, indexable));
    relationships.push_back({object_part_name(entries.front().type, entries.front().uuid), entries.front().uuid});
    out.insert(out.end(), entries.begin(), entries.end());
  }
  if (parts.after) {
    KYR_TRY(auto entries, parts.after(archive, context));
    for (const ObjEntry& e : entries)
      if (e.type == ObjType::SubRepresentation) relationships.push_back({object_part_name(e.type, e.uuid), e.uuid});
    out.insert(out.end(), entries.begin(), entries.end());
  }
  KYR_TRY_VOID(epc_write_relationships(archive, parts.type, ".xml.rels", parts.uuid, std::nullopt, relationships));
  return out;
}

// ---- point sets and TINs ---------------------------------------------------------------------------

/// The parts of a representation that every kind fills alike: its type, object, title, HDF5
/// file, properties and time axis, with the property title and the indexable elements of the
/// kind.
RepresentationParts representation_parts(const PackageWrite& w, const kg::StreamedGeometryHeader& h, ObjType type,
                                         const Uuid& uuid, std::string property_title, std::string indexable,
                                         decltype(RepresentationParts::properties) properties) {
  RepresentationParts parts;
  parts.type = type;
  parts.uuid = uuid;
  parts.title = h.name;
  parts.property_title = std::move(property_title);
  parts.indexable = std::move(indexable);
  parts.hdf5_file = w.h5.file_name();
  parts.properties = std::move(properties);
  parts.temporal_z_axis = h.temporal_z_axis;
  return parts;
}

/// What the point set's data step leaves for its part writer.
struct PointSetResqmlData {
  Uuid uuid;
  std::uint64_t point_count = 0;
  std::vector<PropertyDescriptor> properties;
};

/// The point set's HDF5 side: its group, "points_patch0" and the property values.
Result<PointSetResqmlData> write_point_set_data(PackageWrite& w, StreamedGeometry& g) {
  KYR_TRY(PointBlocks points, read_point_blocks(g, "No point stream found on point set."));
  KYR_TRY(ObjectGroup group, new_object_group(w));
  const hsize_t count = points.count();
  KYR_TRY_VOID(write_points_dataset(group.group.get(), "points_patch0", points));
  KYR_TRY(auto properties, write_property_values(g, {count}, {count}, w.h5.resqml_group(), w.env));
  return PointSetResqmlData{group.uuid, count, std::move(properties)};
}

/// The point set's PointSetRepresentation part and the parts around it.
Result<std::vector<ObjEntry>> epc_write_point_set_representation(PointSetResqmlData data, EpcArchive& archive,
                                                                 const PackageWrite& w,
                                                                 const kg::StreamedGeometryHeader& h) {
  RepresentationParts parts = representation_parts(w, h, ObjType::PointSetRepresentation, data.uuid, h.name, "nodes",
                                                    std::move(data.properties));
  parts.document = [&](const CitationValues& citation, const Uuid& crs, const Uuid& proxy, const HorizonObjects*) -> Result<std::string> {
    XmlDocument doc = new_object_document();
    open_object_root(doc, "resqml2:PointSetRepresentation", data.uuid, "resqml2:obj_PointSetRepresentation");
    xml_write_citation(doc, h.name, citation);
    open_typed(doc, "resqml2:NodePatch", "resqml2:NodePatch");
    xsd_leaf(doc, "resqml2:PatchIndex", "nonNegativeInteger", "0");
    xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(data.point_count));
    point_geometry(doc, w.settings.epsg_code, crs, data.uuid, proxy);
    doc.close_element("resqml2:NodePatch");
    doc.close_element("resqml2:PointSetRepresentation");
    return std::move(doc).take();
  };
  return write_representation_parts(archive, w.settings, std::move(parts));
}

/// What the TIN's data step leaves for its part writer.
struct TinResqmlData {
  Uuid uuid;
  std::uint64_t node_count = 0;
  std::uint64_t triangle_count = 0;
  std::vector<PropertyDescriptor> properties;
};

/// The TIN's HDF5 side: its group, "points_patch0", "triangles_patch0" and the property values.
Result<TinResqmlData> write_tin_data(PackageWrite& w, StreamedGeometry& g) {
  const auto& h = g.header();
  KYR_TRY(ObjectGroup group, new_object_group(w));
  KYR_TRY(PointBlocks points, read_point_blocks(g, "No point stream found on TIN."));
  const std::uint64_t nodes = points.count();
  KYR_TRY_VOID(write_points_dataset(group.group.get(), "points_patch0", points));
  auto elements = g.take_elements();
  if (!elements) return kyr_helper::fail_message("No triangle stream found on TIN.");
  std::vector<std::int64_t> triangles;
  for (;;) {
    auto e = (*elements)->next();
    if (!e) break;
    if (!*e) return std::unexpected(std::move(*e).error());
    if ((*e)->count != 3) kyr_helper::panic("a TIN element without three corners");
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t v = (*e)->v[static_cast<std::size_t>(k)];
      // An index past the points would make a package that no reader can use.
      if (v >= nodes || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return kyr_helper::fail_message(fmt::format("Triangle {} of '{}' refers to point {}, past the last of its {} points",
                                                    triangles.size() / 3, h.name, v, nodes));
      triangles.push_back(static_cast<std::int64_t>(v));
    }
  }
  const std::uint64_t count = triangles.size() / 3;
  KYR_TRY(Dataset tds, create_dataset(group.group.get(), "triangles_patch0", H5T_NATIVE_INT64, {count, 3}));
  KYR_TRY_VOID(write_all(tds, triangles.data()));
  KYR_TRY(auto properties, write_property_values(g, {nodes}, {count}, w.h5.resqml_group(), w.env));
  return TinResqmlData{group.uuid, nodes, count, std::move(properties)};
}

/// The TIN's TriangulatedSetRepresentation part and the parts around it.
Result<std::vector<ObjEntry>> epc_write_triangulated_set_representation(TinResqmlData data, EpcArchive& archive,
                                                                        const PackageWrite& w,
                                                                        const kg::StreamedGeometryHeader& h) {
  // Values per triangle are attached to the triangles, values per node to the nodes.
  RepresentationParts parts = representation_parts(w, h, ObjType::TriangulatedSetRepresentation, data.uuid, "ROOT",
                                                    "nodes", std::move(data.properties));
  parts.cell_indexable = "triangles";
  parts.document = [&](const CitationValues& citation, const Uuid& crs, const Uuid& proxy, const HorizonObjects*) -> Result<std::string> {
    XmlDocument doc = new_object_document();
    open_object_root(doc, "resqml2:TriangulatedSetRepresentation", data.uuid, "resqml2:obj_TriangulatedSetRepresentation");
    xml_write_citation(doc, h.name, citation);
    typed_leaf(doc, "resqml2:SurfaceRole", "resqml2:SurfaceRole", "map");
    open_typed(doc, "resqml2:TrianglePatch", "resqml2:TrianglePatch");
    xsd_leaf(doc, "resqml2:PatchIndex", "nonNegativeInteger", "0");
    xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(data.triangle_count));
    xsd_leaf(doc, "resqml2:NodeCount", "nonNegativeInteger", std::to_string(data.node_count));
    integer_hdf5_array(doc, "resqml2:Triangles", fmt::format("/RESQML/{}/triangles_patch0", data.uuid.text()), proxy);
    point_geometry(doc, w.settings.epsg_code, crs, data.uuid, proxy);
    doc.close_element("resqml2:TrianglePatch");
    doc.close_element("resqml2:TriangulatedSetRepresentation");
    return std::move(doc).take();
  };
  return write_representation_parts(archive, w.settings, std::move(parts));
}

// ---- multilines -----------------------------------------------------------------------------------

/// Runs of chained segments: a segment whose first vertex is not the last node taken starts a
/// new polyline; a vertex equal to the node just taken is not taken again. Without segments the
/// one polyline is empty.
std::vector<std::vector<std::uint64_t>> split_polylines(const std::vector<std::array<std::uint64_t, 2>>& segments) {
  std::vector<std::vector<std::uint64_t>> lines(1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    if (i > 0 && (lines.back().empty() || lines.back().back() != s[0])) lines.emplace_back();
    for (std::uint64_t v : s)
      if (lines.back().empty() || lines.back().back() != v) lines.back().push_back(v);
  }
  return lines;
}

/// What the multiline's data step leaves for its part writer.
struct MultilineResqmlData {
  Uuid uuid;
  std::uint64_t polyline_count = 0;
  std::vector<PropertyDescriptor> properties;
};

/// The multiline's HDF5 side: its group, "NodeCountPerPolyline_patch0", "points_patch0" (the
/// nodes polyline after polyline) and the property values in the same order.
Result<MultilineResqmlData> write_multiline_data(PackageWrite& w, StreamedGeometry& g) {
  const auto& h = g.header();
  KYR_TRY(ObjectGroup group, new_object_group(w));
  KYR_TRY(std::vector<double> xyz, read_points(g, "No point stream found on multiline."));
  const std::uint64_t vertices = xyz.size() / 3;
  std::vector<std::array<std::uint64_t, 2>> segments;
  if (auto elements = g.take_elements()) {
    for (;;) {
      auto e = (*elements)->next();
      if (!e) break;
      if (!*e) return std::unexpected(std::move(*e).error());
      const std::array<std::uint64_t, 2> s{(*e)->v[0], (*e)->v[1]};
      if (s[0] >= vertices || s[1] >= vertices)
        return kyr_helper::fail_message(fmt::format("Segment {} of '{}' refers to vertex {}, past the last of its {} vertices",
                                                    segments.size(), h.name, std::max(s[0], s[1]), vertices));
      segments.push_back(s);
    }
  }
  const auto lines = split_polylines(segments);
  std::vector<std::int64_t> node_counts;
  std::uint64_t total = 0;
  for (const auto& l : lines) {
    node_counts.push_back(static_cast<std::int64_t>(l.size()));
    total += l.size();
  }
  KYR_TRY(Dataset counts, create_dataset(group.group.get(), "NodeCountPerPolyline_patch0", H5T_NATIVE_INT64, {lines.size()}));
  KYR_TRY_VOID(write_all(counts, node_counts.data()));
  KYR_TRY(Dataset points, create_dataset(group.group.get(), "points_patch0", H5T_NATIVE_DOUBLE, {total, 3}));
  if (lines.empty()) return kyr_helper::fail_message("Empty multiline dataset in Resqml writer.");
  std::uint64_t offset = 0;
  std::vector<double> block;
  for (const auto& l : lines) {
    block.clear();
    for (std::uint64_t v : l) block.insert(block.end(), xyz.begin() + static_cast<std::ptrdiff_t>(3 * v),
                                           xyz.begin() + static_cast<std::ptrdiff_t>(3 * v + 3));
    KYR_TRY_VOID(write_run(points, offset * 3, block.size(), block.data()));
    offset += l.size();
  }
  // Property values per vertex, re-ordered into the nodes of the polylines.
  std::vector<PropertyDescriptor> properties;
  if (!h.properties.empty()) {
    KYR_TRY_VOID(check_property_types(h.properties));
    for (const auto& p : h.properties)
      if (p.alignment != kg::PropertyAlignment::PointAligned)
        return kyr_helper::fail_message(fmt::format(
            "Property '{}' of '{}' holds values per segment; the RESQML writer writes line properties per node", p.name, h.name));
    std::vector<std::vector<kg::PropertyValueItem>> values(h.properties.size());
    for (std::size_t i = 0; i < h.properties.size(); ++i) {
      auto stream = g.take_property(i);
      if (!stream) return kyr_helper::fail_message("Must be there");
      for (;;) {
        auto item = (*stream)->next();
        if (!item) break;
        if (!*item) return std::unexpected(std::move(*item).error());
        values[i].push_back(std::move(**item));
      }
      if (values[i].size() < vertices)
        return short_property_error(h.properties[i].name, values[i].size(), h.name, vertices, "nodes");
    }
    PropertyValueWriter writer(h.properties, {total}, {total}, w.h5.resqml_group(), w.env, h.name);
    std::vector<kg::PropertyValueItem> row(h.properties.size());
    for (const auto& l : lines)
      for (std::uint64_t v : l) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = values[i][v];
        KYR_TRY_VOID(write_property_row(writer, row));
      }
    KYR_TRY(properties, writer.finish());
  }
  return MultilineResqmlData{group.uuid, lines.size(), std::move(properties)};
}

/// The multiline's PolylineSetRepresentation part and the parts around it.
Result<std::vector<ObjEntry>> epc_write_polyline_set_representation(MultilineResqmlData data, EpcArchive& archive,
                                                                    const PackageWrite& w,
                                                                    const kg::StreamedGeometryHeader& h) {
  RepresentationParts parts = representation_parts(w, h, ObjType::PolylineSetRepresentation, data.uuid, "ROOT", "nodes",
                                                    std::move(data.properties));
  parts.document = [&](const CitationValues& citation, const Uuid& crs, const Uuid& proxy, const HorizonObjects*) -> Result<std::string> {
    XmlDocument doc = new_object_document();
    open_object_root(doc, "resqml2:PolylineSetRepresentation", data.uuid, "resqml2:obj_PolylineSetRepresentation");
    xml_write_citation(doc, h.name, citation);
    open_typed(doc, "resqml2:LinePatch", "resqml2:PolylineSetPatch");
    xsd_leaf(doc, "resqml2:PatchIndex", "nonNegativeInteger", "0");
    open_typed(doc, "resqml2:ClosedPolylines", "resqml2:BooleanConstantArray");
    xsd_leaf(doc, "resqml2:Value", "boolean", "false");
    xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(data.polyline_count));
    doc.close_element("resqml2:ClosedPolylines");
    integer_hdf5_array(doc, "resqml2:NodeCountPerPolyline", fmt::format("/RESQML/{}/NodeCountPerPolyline_patch0", data.uuid.text()), proxy);
    point_geometry(doc, w.settings.epsg_code, crs, data.uuid, proxy);
    doc.close_element("resqml2:LinePatch");
    doc.close_element("resqml2:PolylineSetRepresentation");
    return std::move(doc).take();
  };
  return write_representation_parts(archive, w.settings, std::move(parts));
}

// ---- regular grids ----------------------------------------------------------------------------------

/// Values of the grid's datasets go out in runs of at most this many doubles.
constexpr std::uint64_t kGridRun = std::uint64_t{3} << 16;

/// A grid's extent in cells (nodes for a map grid), checked before any dataset is sized by it,
/// and its properties, which hold one value per node.
Status check_voxet(const kg::StreamedGeometryHeader& h, std::uint64_t ni, std::uint64_t nj, std::uint64_t nk,
                   bool map_grid) {
  // A map grid needs a node on each lattice axis (its offsets count nodes less one).
  if (map_grid && (ni == 0 || nj == 0))
    return kyr_helper::fail_message(
        fmt::format("The elevation grid '{}' has {} x {} nodes; a map grid needs at least one along u and v", h.name, ni, nj));
  const auto checked_product = [](std::initializer_list<std::uint64_t> factors) -> std::optional<std::uint64_t> {
    std::uint64_t n = 1;
    for (std::uint64_t f : factors)
      if (__builtin_mul_overflow(n, f, &n)) return std::nullopt;
    return n;
  };
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  if (!kg::grid_bounds_count(h.bounds) || ni == kLast || nj == kLast || nk == kLast ||
      !checked_product({nk + 1, nj + 1, ni + 1, 3}))
    return kyr_helper::fail_message(fmt::format("The grid '{}' has too many nodes", h.name));
  for (const auto& p : h.properties)
    if (p.alignment != kg::PropertyAlignment::PointAligned)
      return kyr_helper::fail_message("Unsupported voxet property alignment found in Resqml writer.");
  return {};
}

/// The heights of a map grid's ni x nj nodes into `points`, a missing height as the package's
/// missing float, NaN; the elevations must hold exactly one value per node.
Status write_map_grid_heights(const Dataset& points, StreamedGeometry& g, std::uint64_t ni, std::uint64_t nj) {
  const auto& h = g.header();
  const std::uint64_t nodes = ni * nj;
  auto heights = g.take_elevation_source();
  if (!heights) return kyr_helper::fail_message(fmt::format("Could not get the elevation values of '{}'", h.name));
  const auto wrong_count = [&](std::string_view count) {
    return kyr_helper::fail_message(fmt::format("The elevations of '{}' hold {} values; its grid has {} x {} = {} nodes",
                                                h.name, count, ni, nj, nodes));
  };
  std::vector<double> z;
  z.reserve(static_cast<std::size_t>(std::min(nodes, kGridRun)));
  std::uint64_t read = 0;
  for (;;) {
    auto item = (*heights)->next();
    if (!item) break;
    if (!*item) return std::unexpected(std::move(*item).error());
    if (read == nodes) return wrong_count("more");
    z.push_back(**item ? ***item : std::numeric_limits<double>::quiet_NaN());
    if (z.size() == kGridRun) {
      KYR_TRY_VOID(write_run(points, read + 1 - z.size(), z.size(), z.data()));
      z.clear();
    }
    ++read;
  }
  if (read != nodes) return wrong_count(std::to_string(read));
  return write_run(points, read - z.size(), z.size(), z.data());
}

/// The lattice's (nk + 1) x (nj + 1) x (ni + 1) node positions into `lattice`. The grid's origin
/// is the place of its first value, the centre of the first cell, so node (i, j, k), a corner of
/// the cells, is origin + u_i u + v_j v + w_k w with u_i = lower.u + i - 1/2 (and v_j, w_k
/// alike), summed in that order per coordinate. The origin plus the u
/// term of a node is the same in every row and the v and w terms of a row the same for all its
/// nodes: each is computed once and the node from them with the same operations in the same order
/// (the same values). Rows longer than a run are cut into stretches of a run each; shorter rows go
/// out as many whole rows per run.
Status write_lattice_points(const Dataset& lattice, const kg::StreamedGeometryHeader& h, std::uint64_t ni,
                            std::uint64_t nj, std::uint64_t nk) {
  const auto& o = h.orientation;
  const std::uint64_t row_nodes = ni + 1;
  const std::uint64_t stretch_nodes = std::min(row_nodes, kGridRun / 3);
  const std::uint64_t stretches = (row_nodes + stretch_nodes - 1) / stretch_nodes;
  const std::uint64_t rows_per_run =
      stretches == 1 ? std::min(std::max<std::uint64_t>(1, kGridRun / (3 * row_nodes)), (nj + 1) * (nk + 1)) : 1;
  std::vector<double> along_u(static_cast<std::size_t>(3 * stretch_nodes));
  const auto fill_along_u = [&](std::uint64_t i0, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const double ui = static_cast<double>(h.bounds.lower.x + static_cast<std::int64_t>(i0 + i)) - 0.5;
      along_u[3 * i] = h.origin.x + ui * o.u_direction.u;
      along_u[3 * i + 1] = h.origin.y + ui * o.u_direction.v;
      along_u[3 * i + 2] = h.origin.z + ui * o.u_direction.w;
    }
  };
  if (stretches == 1) fill_along_u(0, row_nodes);
  std::vector<double> run(static_cast<std::size_t>(3 * stretch_nodes * rows_per_run));
  std::size_t used = 0;
  std::uint64_t offset = 0;
  const auto send = [&]() -> Status {
    KYR_TRY_VOID(write_run(lattice, offset, used, run.data()));
    offset += used;
    used = 0;
    return {};
  };
  for (std::uint64_t k = 0; k <= nk; ++k) {
    const double wk = static_cast<double>(h.bounds.lower.z + static_cast<std::int64_t>(k)) - 0.5;
    const double wx = wk * o.w_direction.u, wy = wk * o.w_direction.v, wz = wk * o.w_direction.w;
    for (std::uint64_t j = 0; j <= nj; ++j) {
      const double vj = static_cast<double>(h.bounds.lower.y + static_cast<std::int64_t>(j)) - 0.5;
      const double vx = vj * o.v_direction.u, vy = vj * o.v_direction.v, vz = vj * o.v_direction.w;
      for (std::uint64_t i0 = 0; i0 < row_nodes; i0 += stretch_nodes) {
        const std::uint64_t count = std::min(stretch_nodes, row_nodes - i0);
        if (stretches > 1) fill_along_u(i0, count);
        double* out = run.data() + used;
        const double* a = along_u.data();
        for (std::uint64_t i = 0; i < count; ++i) {
          out[3 * i] = a[3 * i] + vx + wx;
          out[3 * i + 1] = a[3 * i + 1] + vy + wy;
          out[3 * i + 2] = a[3 * i + 2] + vz + wz;
        }
        used += static_cast<std::size_t>(3 * count);
        if (used + 3 * stretch_nodes > run.size()) KYR_TRY_VOID(send());
      }
    }
  }
  if (used > 0) KYR_TRY_VOID(send());
  return {};
}

/// The document of a lattice grid: an IJK grid of vertical pillars over the points at `points_path`.
std::string ijk_grid_document(const PackageWrite& w, const kg::StreamedGeometryHeader& h, const Uuid& uuid,
                              std::uint64_t ni, std::uint64_t nj, std::uint64_t nk, const CitationValues& citation,
                              const Uuid& crs, const Uuid& proxy, const std::string& points_path) {
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:IjkGridRepresentation", uuid, "resqml2:obj_IjkGridRepresentation");
  xml_write_citation(doc, h.name, citation);
  xsd_leaf(doc, "resqml2:Nk", "positiveInteger", std::to_string(nk));
  xsd_leaf(doc, "resqml2:Ni", "positiveInteger", std::to_string(ni));
  xsd_leaf(doc, "resqml2:Nj", "positiveInteger", std::to_string(nj));
  open_typed(doc, "resqml2:Geometry", "resqml2:IjkGridGeometry");
  xml_write_local_crs_reference(doc, w.settings.epsg_code, crs);
  open_typed(doc, "resqml2:Points", "resqml2:Point3dHdf5Array");
  hdf5_values(doc, "resqml2:Coordinates", points_path, proxy);
  doc.close_element("resqml2:Points");
  typed_leaf(doc, "resqml2:KDirection", "resqml2:KDirection", "up");
  xsd_leaf(doc, "resqml2:GridIsRighthanded", "boolean", "false");
  open_typed(doc, "resqml2:PillarGeometryIsDefined", "resqml2:BooleanConstantArray");
  xsd_leaf(doc, "resqml2:Value", "boolean", "true");
  xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string((ni + 1) * (nj + 1)));
  doc.close_element("resqml2:PillarGeometryIsDefined");
  typed_leaf(doc, "resqml2:PillarShape", "resqml2:PillarShape", "vertical");
  doc.close_element("resqml2:Geometry");
  doc.close_element("resqml2:IjkGridRepresentation");
  return std::move(doc).take();
}

/// The document of a map grid: a 2D grid of the horizon's interpretation, its heights at
/// `points_path` over the grid's lattice.
Result<std::string> grid2d_document(const PackageWrite& w, const kg::StreamedGeometryHeader& h, const Uuid& uuid,
                                    std::uint64_t ni, std::uint64_t nj, const CitationValues& citation, const Uuid& crs,
                                    const Uuid& proxy, const HorizonObjects& horizon, const std::string& points_path) {
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:Grid2dRepresentation", uuid, "resqml2:obj_Grid2dRepresentation");
  xml_write_citation(doc, h.name, citation);
  doc.open_element("resqml2:RepresentedInterpretation");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  xsd_leaf(doc, "eml:ContentType", "string", "application/x-resqml+xml;version=2.0;type=obj_HorizonInterpretation");
  typed_leaf(doc, "eml:Title", "eml:DescriptionString", "Horizon1 Interp1");
  typed_leaf(doc, "eml:UUID", "eml:UuidString", horizon.interpretation.uuid.text());
  doc.close_element("resqml2:RepresentedInterpretation");
  typed_leaf(doc, "resqml2:SurfaceRole", "resqml2:SurfaceRole", "map");
  open_typed(doc, "resqml2:Grid2dPatch", "resqml2:Grid2dPatch");
  xsd_leaf(doc, "resqml2:PatchIndex", "nonNegativeInteger", "0");
  xsd_leaf(doc, "resqml2:FastestAxisCount", "positiveInteger", std::to_string(ni));
  xsd_leaf(doc, "resqml2:SlowestAxisCount", "positiveInteger", std::to_string(nj));
  open_typed(doc, "resqml2:Geometry", "resqml2:PointGeometry");
  xml_write_local_crs_reference(doc, w.settings.epsg_code, crs);
  KYR_TRY_VOID(xml_write_lattice_z_value_points(doc, h.bounds, h.orientation, kg::Vec3{h.origin.x, h.origin.y, h.origin.z},
                                                points_path, proxy));
  doc.close_element("resqml2:Geometry");
  doc.close_element("resqml2:Grid2dPatch");
  doc.close_element("resqml2:Grid2dRepresentation");
  return std::move(doc).take();
}

Status write_resqml_voxet(PackageWrite& w, StreamedGeometry& g) {
  const auto& h = g.header();
  const auto n = kg::grid_bounds_extent(h.bounds);
  const std::uint64_t ni = n[0], nj = n[1], nk = n[2];
  const bool map_grid = h.has_elevation;
  KYR_TRY_VOID(check_voxet(h, ni, nj, nk, map_grid));
  KYR_TRY(ObjectGroup group, new_object_group(w));
  std::optional<Dataset> lattice;
  if (map_grid) {
    KYR_TRY(Dataset points, create_dataset(group.group.get(), "Points", H5T_NATIVE_DOUBLE, {ni * nj}));
    KYR_TRY_VOID(write_map_grid_heights(points, g, ni, nj));
  } else {
    // The lattice's points are filled after the property values, so that values ending early
    // fail the write before work sized by the declared extents is done.
    KYR_TRY(Dataset points, create_dataset(group.group.get(), "Points", H5T_NATIVE_DOUBLE, {nk + 1, nj + 1, ni + 1, 3}));
    lattice.emplace(std::move(points));
  }
  KYR_TRY(auto properties, write_property_values(g, {nk, nj, ni}, {nk, nj, ni}, w.h5.resqml_group(), w.env));
  if (lattice) KYR_TRY_VOID(write_lattice_points(*lattice, h, ni, nj, nk));

  RepresentationParts parts =
      representation_parts(w, h, map_grid ? ObjType::Grid2dRepresentation : ObjType::IjkGridRepresentation, group.uuid,
                           h.name, map_grid ? "nodes" : "cells", std::move(properties));
  parts.horizon = map_grid;
  const std::string points_path = fmt::format("/RESQML/{}/Points", group.uuid.text());
  parts.document = [&](const CitationValues& citation, const Uuid& crs, const Uuid& proxy,
                      const HorizonObjects* horizon) -> Result<std::string> {
    if (!map_grid) return ijk_grid_document(w, h, group.uuid, ni, nj, nk, citation, crs, proxy, points_path);
    return grid2d_document(w, h, group.uuid, ni, nj, citation, crs, proxy, *horizon, points_path);
  };
  return with_archive(w, [&](EpcArchive& a) { return write_representation_parts(a, w.settings, std::move(parts)); });
}

// ---- s-grids ---------------------------------------------------------------------------------------

constexpr std::uint32_t kDeadNode = 0x8000000;
constexpr std::uint32_t kDeadCell = 0x800000;

/// One split coordinate line: the split nodes of one pillar with one pattern of shifted cells.
struct SplitLine {
  std::uint64_t pillar = 0;
  std::array<bool, 8> pattern{};
  std::int64_t u = 0, v = 0;
  std::vector<std::pair<std::int64_t, kg::Point>> nodes; // layer, destination
};

struct FaceSetRecord {
  std::string name;
  Uuid group;
  std::uint64_t length = 0;
};

/// The node and cell extents of an s-grid, checked before anything is read: the nodes start at
/// (0, 0, 0), there is at least one cell, and the node count fits.
struct SGridShape {
  kg::GridBound nodes_bound;
  kg::GridBound cells_bound;
  std::uint64_t ni1 = 0, nj1 = 0, nk1 = 0; // nodes per axis
  std::uint64_t ni = 0, nj = 0, nk = 0;    // cells per axis
  std::uint64_t layer_pillars = 0;         // nodes of one layer, one per pillar
  std::uint64_t node_count = 0;
};

Result<SGridShape> sgrid_shape(const kg::StreamedGeometryHeader& h) {
  SGridShape s;
  s.nodes_bound = h.bounds;
  if (s.nodes_bound.lower.x != 0 || s.nodes_bound.lower.y != 0 || s.nodes_bound.lower.z != 0)
    return kyr_helper::fail_message(fmt::format("The s-grid '{}' does not start at node (0, 0, 0); the RESQML writer needs it to", h.name));
  const auto n1 = kg::grid_bounds_extent(s.nodes_bound);
  s.ni1 = n1[0];
  s.nj1 = n1[1];
  s.nk1 = n1[2];
  if (s.ni1 < 2 || s.nj1 < 2 || s.nk1 < 2)
    return kyr_helper::fail_message(
        fmt::format("The s-grid '{}' has {} x {} x {} nodes; it needs at least one cell", h.name, s.ni1, s.nj1, s.nk1));
  s.ni = s.ni1 - 1;
  s.nj = s.nj1 - 1;
  s.nk = s.nk1 - 1;
  s.cells_bound = s.nodes_bound;
  s.cells_bound.upper = {s.nodes_bound.upper.x - 1, s.nodes_bound.upper.y - 1, s.nodes_bound.upper.z - 1};
  const auto nodes = kg::grid_bounds_count(s.nodes_bound);
  if (!nodes) return kyr_helper::fail_message(fmt::format("The s-grid '{}' has too many nodes", h.name));
  s.layer_pillars = s.ni1 * s.nj1;
  s.node_count = *nodes;
  return s;
}

using FaceSets = std::vector<std::pair<std::string, std::vector<kg::CellFace>>>;

/// A face across layers (W+ or W-) has no pillars to list: the error names its face set.
Status reject_w_faces(const kg::CellFace& face, std::string_view face_set_name) {
  if (face.face >= 4)
    return kyr_helper::fail_message(
        fmt::format("Resqml writer cannot write \"W\" orientated faces (face: \"{}\").", face_set_name));
  return {};
}

/// The face sets, refusing faces across layers and faces outside the grid.
Result<FaceSets> read_sgrid_face_sets(StreamedGeometry& g, const SGridShape& shape) {
  const auto& h = g.header();
  FaceSets face_sets;
  for (std::size_t i = 0; i < h.face_sets.size(); ++i) {
    auto faces = g.take_faces(i);
    if (!faces) continue;
    std::vector<kg::CellFace> list;
    for (;;) {
      auto f = (*faces)->next();
      if (!f) break;
      if (!*f) return std::unexpected(std::move(*f).error());
      KYR_TRY_VOID(reject_w_faces(**f, h.face_sets[i].face_name));
      if ((*f)->cell >= shape.node_count)
        return kyr_helper::fail_message(fmt::format("A face of the face set '{}' of '{}' lies outside the grid",
                                                    h.face_sets[i].face_name, h.name));
      list.push_back(**f);
    }
    face_sets.emplace_back(h.face_sets[i].face_name, std::move(list));
  }
  return face_sets;
}

/// The split nodes, each inside the grid.
Result<std::vector<kg::FullSplitNode>> read_sgrid_split_nodes(StreamedGeometry& g, const SGridShape& shape) {
  std::vector<kg::FullSplitNode> split_nodes;
  if (auto split = g.take_split_nodes()) {
    for (;;) {
      auto s = (*split)->next();
      if (!s) break;
      if (!*s) return std::unexpected(std::move(*s).error());
      if ((*s)->vertex_index >= shape.node_count)
        return kyr_helper::fail_message(fmt::format("A split node of '{}' lies outside the grid", g.header().name));
      split_nodes.push_back(**s);
    }
  }
  return split_nodes;
}

/// The node flags as 32-bit words, at most one per node.
Result<std::vector<std::uint32_t>> read_sgrid_node_flags(StreamedGeometry& g, const SGridShape& shape) {
  const auto& h = g.header();
  auto flag_stream = g.take_node_flags();
  if (!flag_stream || !h.node_flags_esize) return kyr_helper::fail_message("No flags found on SGrid");
  if (*h.node_flags_esize != 4)
    return kyr_helper::fail_message(fmt::format("The node flags of '{}' have {} bytes per node; the RESQML writer reads 4",
                                                h.name, *h.node_flags_esize));
  std::vector<std::uint8_t> flag_bytes;
  for (;;) {
    auto b = (*flag_stream)->next();
    if (!b) break;
    if (!*b) return std::unexpected(std::move(*b).error());
    flag_bytes.push_back(**b);
  }
  std::vector<std::uint32_t> flags = kg::NodeFlags::words_from_bytes(flag_bytes);
  if (flags.size() > shape.node_count) return kyr_helper::fail_message("Index out of vertex bounds!");
  return flags;
}

/// The split coordinate lines in pillar and pattern order, and the columns each one serves as
/// a jagged array (elements, cumulative lengths) with the pillar of each line.
struct SplitLines {
  std::vector<SplitLine> lines;
  std::vector<std::uint32_t> elements, cumulative, pillar_indices;
};

Result<SplitLines> split_coordinate_lines(const std::vector<kg::FullSplitNode>& split_nodes, const SGridShape& shape,
                                          const std::string& name) {
  // Split coordinate lines, keyed by pillar and pattern.
  std::map<std::pair<std::uint64_t, std::array<bool, 8>>, SplitLine> lines_by_key;
  for (const kg::FullSplitNode& s : split_nodes) {
    const auto at = *kg::grid_bounds_index_to_point(shape.nodes_bound, s.vertex_index);
    const auto& f = s.shifted_cells;
    const auto& cu = shape.cells_bound.upper;
    const auto& cl = shape.cells_bound.lower;
    if ((f[0] && f[4] && (at.x == cu.x || at.y == cu.y)) || (f[1] && f[5] && (at.x == cl.x || at.y == cu.y)) ||
        (f[2] && f[6] && (at.x == cu.x || at.y == cl.y)) || (f[3] && f[7] && (at.x == cl.x || at.y == cl.y)))
      continue;
    const std::uint64_t pillar = static_cast<std::uint64_t>(at.x) + static_cast<std::uint64_t>(at.y) * shape.ni1;
    SplitLine& line = lines_by_key[{pillar, f}];
    line.pillar = pillar;
    line.pattern = f;
    line.u = at.x;
    line.v = at.y;
    for (const auto& [layer, p] : line.nodes)
      if (layer == at.z)
        return kyr_helper::fail_message(fmt::format("Two split nodes of '{}' share pillar {} and layer {}", name, pillar, layer));
    line.nodes.emplace_back(at.z, s.destination);
  }
  SplitLines out;
  for (auto& [key, line] : lines_by_key) {
    std::sort(line.nodes.begin(), line.nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.lines.push_back(std::move(line));
  }
  for (const SplitLine& line : out.lines) {
    const auto& f = line.pattern;
    const std::int64_t columns[4][2] = {{line.u, line.v}, {line.u - 1, line.v}, {line.u, line.v - 1}, {line.u - 1, line.v - 1}};
    for (int c = 0; c < 4; ++c)
      if (f[static_cast<std::size_t>(c)] && f[static_cast<std::size_t>(c + 4)])
        out.elements.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(columns[c][0]) +
                                                          static_cast<std::uint64_t>(columns[c][1]) * shape.ni));
    out.cumulative.push_back(static_cast<std::uint32_t>(out.elements.size()));
    out.pillar_indices.push_back(static_cast<std::uint32_t>(line.pillar));
  }
  return out;
}

/// Puts the point of split line `line` into one layer's row of "Points", after the layer's pillars.
inline void write_split_line_point(const kg::Point& p, std::vector<double>& layer, std::uint64_t layer_pillars,
                                   std::size_t line) {
  const std::uint64_t at = 3 * (layer_pillars + line);
  layer[at] = p.x;
  layer[at + 1] = p.y;
  layer[at + 2] = p.z;
}

/// The "Points" dataset: the pillar points layer by layer (dead nodes as NaN), then every split
/// line's NK1 points. The points stream holds exactly one point per node.
Status write_sgrid_points(Dataset& points, kg::ItemStreamPtr<kg::Point>& points_stream,
                          const std::vector<std::uint32_t>& flags, const SplitLines& split, const SGridShape& shape,
                          const std::string& name) {
  std::vector<kg::Point> stored;
  for (;;) {
    auto p = points_stream->next();
    if (!p) break;
    if (!*p) return std::unexpected(std::move(*p).error());
    if (stored.size() >= shape.node_count) return kyr_helper::fail_message("Index out of vertex bounds!");
    stored.push_back(**p);
  }
  if (stored.size() < shape.node_count)
    return kyr_helper::fail_message(fmt::format("The points of '{}' end after {} values, before the last of its {} nodes",
                                                name, stored.size(), shape.node_count));
  if (flags.size() < shape.node_count)
    return kyr_helper::fail_message(fmt::format("The node flags of '{}' end after {} values, before the last of its {} nodes",
                                                name, flags.size(), shape.node_count));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t layer_pillars = shape.layer_pillars;
  const std::uint64_t row_width = (layer_pillars + split.lines.size()) * 3;
  std::vector<double> layer(row_width);
  for (std::uint64_t k = 0; k < shape.nk1; ++k) {
    for (std::uint64_t p = 0; p < layer_pillars; ++p) {
      const std::uint64_t c = k * layer_pillars + p;
      const bool dead = (flags[c] & kDeadNode) != 0;
      layer[3 * p] = dead ? nan : stored[c].x;
      layer[3 * p + 1] = dead ? nan : stored[c].y;
      layer[3 * p + 2] = dead ? nan : stored[c].z;
    }
    for (std::size_t s = 0; s < split.lines.size(); ++s) {
      const SplitLine& line = split.lines[s];
      kg::Point value = stored[k * layer_pillars + line.pillar];
      for (const auto& [l, destination] : line.nodes)
        if (l == static_cast<std::int64_t>(k)) value = destination;
      write_split_line_point(value, layer, layer_pillars, s);
    }
    KYR_TRY_VOID(write_run(points, k * row_width, row_width, layer.data()));
  }
  return {};
}

/// Whether `p` lies in `bound`: lower <= p < upper on each axis.
inline bool grid_bounds_contains(const kg::GridBound& bound, const kg::GridPoint& p) {
  return bound.lower.x <= p.x && p.x < bound.upper.x && bound.lower.y <= p.y && p.y < bound.upper.y &&
         bound.lower.z <= p.z && p.z < bound.upper.z;
}

/// The "CellGeometryIsDefined" dataset: 1 for a cell whose first node is not flagged dead.
Status write_sgrid_cells_defined(Dataset& defined, const std::vector<std::uint32_t>& flags, const SGridShape& shape) {
  std::vector<std::uint8_t> defined_cells(shape.nk * shape.nj * shape.ni, 0);
  for (std::uint64_t j = 0; j < flags.size(); ++j) {
    const auto at = *kg::grid_bounds_index_to_point(shape.nodes_bound, j);
    if (grid_bounds_contains(shape.cells_bound, at))
      defined_cells[(static_cast<std::uint64_t>(at.z) * shape.nj + static_cast<std::uint64_t>(at.y)) * shape.ni +
                    static_cast<std::uint64_t>(at.x)] = (flags[j] & kDeadCell) == 0 ? 1 : 0;
  }
  return write_all(defined, defined_cells.data());
}

/// What the document says of the split lines: their count and the null value (one more than
/// the largest entry) of each of their arrays.
struct SplitSummary {
  std::uint64_t lines, elements, cumulative, pillars;
};

/// The split lines' datasets ("PillarIndices" and the jagged "ColumnsPerSplitCoordinateLine").
Result<SplitSummary> write_split_line_datasets(const ObjectGroup& group, const H5Handle& columns_group,
                                               const SplitLines& split) {
  KYR_TRY(Dataset pi, create_dataset(group.group.get(), "PillarIndices", H5T_NATIVE_UINT32, {split.pillar_indices.size()}));
  KYR_TRY(Dataset cl, create_dataset(columns_group.get(), "cumulativeLength", H5T_NATIVE_UINT32, {split.cumulative.size()}));
  KYR_TRY(Dataset el, create_dataset(columns_group.get(), "elements", H5T_NATIVE_UINT32, {split.elements.size()}));
  KYR_TRY_VOID(write_all(pi, split.pillar_indices.data()));
  KYR_TRY_VOID(write_all(cl, split.cumulative.data()));
  KYR_TRY_VOID(write_all(el, split.elements.data()));
  auto one_more_than_max = [](const std::vector<std::uint32_t>& v) -> std::uint64_t {
    return v.empty() ? 1 : std::uint64_t{*std::max_element(v.begin(), v.end())} + 1;
  };
  return SplitSummary{split.lines.size(), one_more_than_max(split.elements), one_more_than_max(split.cumulative),
                      one_more_than_max(split.pillar_indices)};
}

/// Each face set as the pillars along its faces, in a group of its own.
Result<std::vector<FaceSetRecord>> write_face_set_datasets(PackageWrite& w, FaceSets& face_sets, const SGridShape& shape) {
  std::vector<FaceSetRecord> face_records;
  for (auto& [name, faces] : face_sets) {
    std::vector<std::uint32_t> pillars;
    for (const kg::CellFace& f : faces) {
      const auto at = *kg::grid_bounds_index_to_point(shape.nodes_bound, f.cell);
      const auto u = static_cast<std::uint32_t>(at.x), v = static_cast<std::uint32_t>(at.y);
      const auto n = static_cast<std::uint32_t>(shape.ni1);
      if (pillars.empty()) pillars.push_back(u + v * n);
      switch (static_cast<kg::SplitFace>(f.face)) {
      case kg::SplitFace::UPlus: pillars.push_back(u + (v + 1) * n); break;
      case kg::SplitFace::UMinus: pillars.push_back(u + (v - 1) * n); break;
      case kg::SplitFace::VPlus: pillars.push_back(u + 1 + v * n); break;
      default: pillars.push_back(u - 1 + v * n); break;
      }
    }
    pillars.erase(std::unique(pillars.begin(), pillars.end()), pillars.end());
    const Uuid uuid = w.env.new_uuid();
    KYR_TRY(H5Handle face_group, create_group(w.h5.resqml_group(), uuid.text()));
    KYR_TRY(Dataset list, create_dataset(face_group.get(), "subrepresentation_elementIndices0_patch0", H5T_NATIVE_UINT32,
                                         {pillars.size()}));
    KYR_TRY_VOID(write_all(list, pillars.data()));
    face_records.push_back({name, uuid, pillars.size()});
  }
  return face_records;
}

/// The grid's IjkGridRepresentation document, its arrays under /RESQML/<uuid>/.
std::string sgrid_document(const std::string& name, const Uuid& grid, const SGridShape& shape,
                           const std::optional<SplitSummary>& split_summary, const std::optional<std::string>& epsg_code,
                           const CitationValues& citation, const Uuid& crs, const Uuid& proxy) {
  const std::string base = fmt::format("/RESQML/{}/", grid.text());
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:IjkGridRepresentation", grid, "resqml2:obj_IjkGridRepresentation");
  xml_write_citation(doc, name, citation);
  xsd_leaf(doc, "resqml2:Nk", "positiveInteger", std::to_string(shape.nk));
  xsd_leaf(doc, "resqml2:Ni", "positiveInteger", std::to_string(shape.ni));
  xsd_leaf(doc, "resqml2:Nj", "positiveInteger", std::to_string(shape.nj));
  open_typed(doc, "resqml2:Geometry", "resqml2:IjkGridGeometry");
  xml_write_local_crs_reference(doc, epsg_code, crs);
  open_typed(doc, "resqml2:Points", "resqml2:Point3dHdf5Array");
  hdf5_values(doc, "resqml2:Coordinates", base + "Points", proxy);
  doc.close_element("resqml2:Points");
  typed_leaf(doc, "resqml2:KDirection", "resqml2:KDirection", "up");
  open_typed(doc, "resqml2:CellGeometryIsDefined", "resqml2:BooleanHdf5Array");
  hdf5_values(doc, "resqml2:Values", base + "CellGeometryIsDefined", proxy);
  doc.close_element("resqml2:CellGeometryIsDefined");
  xsd_leaf(doc, "resqml2:GridIsRighthanded", "boolean", "false");
  open_typed(doc, "resqml2:PillarGeometryIsDefined", "resqml2:BooleanConstantArray");
  xsd_leaf(doc, "resqml2:Value", "boolean", "true");
  xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string((shape.ni + 1) * (shape.nj + 1)));
  doc.close_element("resqml2:PillarGeometryIsDefined");
  typed_leaf(doc, "resqml2:PillarShape", "resqml2:PillarShape", "vertical");
  if (split_summary) {
    auto integer_array = [&](std::string_view element, std::uint64_t null_value, const std::string& path) {
      open_typed(doc, element, "resqml2:IntegerHdf5Array");
      xsd_leaf(doc, "resqml2:NullValue", "integer", std::to_string(null_value));
      hdf5_values(doc, "resqml2:Values", path, proxy);
      doc.close_element(element);
    };
    open_typed(doc, "resqml2:SplitCoordinateLines", "resqml2:ColumnLayerSplitCoordinateLines");
    xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(split_summary->lines));
    integer_array("resqml2:PillarIndices", split_summary->pillars, base + "PillarIndices");
    open_typed(doc, "resqml2:ColumnsPerSplitCoordinateLine", "resqml2:ResqmlJaggedArray");
    integer_array("resqml2:Elements", split_summary->elements, base + "ColumnsPerSplitCoordinateLine/elements");
    integer_array("resqml2:CumulativeLength", split_summary->cumulative, base + "ColumnsPerSplitCoordinateLine/cumulativeLength");
    doc.close_element("resqml2:ColumnsPerSplitCoordinateLine");
    doc.close_element("resqml2:SplitCoordinateLines");
  }
  doc.close_element("resqml2:Geometry");
  doc.close_element("resqml2:IjkGridRepresentation");
  return std::move(doc).take();
}

/// The SubRepresentation part of one face set, on the pillars its dataset lists, with its
/// relationships to the grid and the HDF5 proxy.
Result<PartRef> epc_write_face_set_sub_representation(EpcArchive& archive, const RepresentationContext& context,
                                                      const FaceSetRecord& r, const std::string& grid_name) {
  const Uuid uuid = archive.env().new_uuid();
  const std::string part = object_part_name(ObjType::SubRepresentation, uuid);
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:SubRepresentation", uuid, "resqml2:obj_SubRepresentation");
  xml_write_citation(doc, r.name, context.citation);
  doc.open_element("resqml2:SupportingRepresentation");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  xsd_leaf(doc, "eml:ContentType", "string", "application/x-resqml+xml;version=2.0;type=obj_IjkGridRepresentation");
  typed_leaf(doc, "eml:Title", "eml:DescriptionString", grid_name);
  typed_leaf(doc, "eml:UUID", "eml:UuidString", context.representation_uuid.text());
  doc.close_element("resqml2:SupportingRepresentation");
  open_typed(doc, "resqml2:SubRepresentationPatch", "resqml2:SubRepresentationPatch");
  xsd_leaf(doc, "resqml2:PatchIndex", "nonNegativeInteger", "0");
  xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(r.length));
  open_typed(doc, "resqml2:ElementIndices", "resqml2:ElementIndices");
  typed_leaf(doc, "resqml2:IndexableElement", "resqml2:IndexableElements", "pillars");
  open_typed(doc, "resqml2:Indices", "resqml2:IntegerHdf5Array");
  xsd_leaf(doc, "resqml2:NullValue", "integer", "4294967295");
  hdf5_values(doc, "resqml2:Values",
              fmt::format("/RESQML/{}/subrepresentation_elementIndices0_patch0", r.group.text()), context.hdf_proxy_uuid);
  doc.close_element("resqml2:Indices");
  doc.close_element("resqml2:ElementIndices");
  doc.close_element("resqml2:SubRepresentationPatch");
  doc.close_element("resqml2:SubRepresentation");
  KYR_TRY_VOID(archive.add_part(part, std::move(doc).take()));
  KYR_TRY_VOID(epc_write_relationships(archive, ObjType::SubRepresentation, ".xml.rels", uuid, std::nullopt,
                                       {{context.representation_part_name, context.representation_uuid},
                                        {context.hdf_proxy_part_name, context.hdf_proxy_uuid}}));
  return PartRef{part, uuid};
}

/// What the s-grid's data step leaves for its part writers.
struct SGridResqmlData {
  Uuid uuid;
  SGridShape shape;
  std::optional<SplitSummary> split_summary;
  std::vector<FaceSetRecord> face_records;
  std::vector<PropertyDescriptor> properties;
};

/// The s-grid's HDF5 side in two steps: everything read and checked before anything is written
/// (extents, face sets, split nodes, node flags, split lines); then the datasets (points, defined
/// cells, split lines, face sets, properties).
Result<SGridResqmlData> write_resqml_sgrid(PackageWrite& w, StreamedGeometry& g) {
  const auto& h = g.header();
  KYR_TRY(const SGridShape shape, sgrid_shape(h));
  KYR_TRY(FaceSets face_sets, read_sgrid_face_sets(g, shape));
  KYR_TRY(const auto split_nodes, read_sgrid_split_nodes(g, shape));
  auto points_stream = g.take_points();
  if (!points_stream) return kyr_helper::fail_message("No points found on SGrid");
  KYR_TRY(const auto flags, read_sgrid_node_flags(g, shape));
  KYR_TRY(const SplitLines split, split_coordinate_lines(split_nodes, shape, h.name));

  KYR_TRY(ObjectGroup group, new_object_group(w));
  KYR_TRY(H5Handle columns_group, create_group(group.group.get(), "ColumnsPerSplitCoordinateLine"));
  KYR_TRY(Dataset points, create_dataset(group.group.get(), "Points", H5T_NATIVE_DOUBLE,
                                         {shape.nk1, shape.layer_pillars + split.lines.size(), 3}));
  KYR_TRY(Dataset defined,
          create_dataset(group.group.get(), "CellGeometryIsDefined", H5T_NATIVE_UINT8, {shape.nk, shape.nj, shape.ni}));
  KYR_TRY_VOID(write_sgrid_points(points, *points_stream, flags, split, shape, h.name));
  KYR_TRY_VOID(write_sgrid_cells_defined(defined, flags, shape));
  std::optional<SplitSummary> split_summary;
  if (!split_nodes.empty()) {
    KYR_TRY(split_summary, write_split_line_datasets(group, columns_group, split));
  }
  KYR_TRY(auto face_records, write_face_set_datasets(w, face_sets, shape));
  const bool point_aligned = h.prop_alignment == kg::SGRID_NODE_PROPERTIES;
  KYR_TRY(auto properties, write_property_values(g, {shape.nk1, shape.nj1, shape.ni1}, {shape.nk, shape.nj, shape.ni},
                                                 w.h5.resqml_group(), w.env,
                                                 point_aligned ? kg::PropertyAlignment::PointAligned
                                                               : kg::PropertyAlignment::CellAligned));
  return SGridResqmlData{group.uuid, shape, split_summary, std::move(face_records), std::move(properties)};
}

/// The s-grid's IjkGridRepresentation part, the parts around it and one SubRepresentation per
/// face set.
Result<std::vector<ObjEntry>> epc_write_sgrid_ijk_grid_representation(SGridResqmlData data, EpcArchive& archive,
                                                                      const PackageWrite& w,
                                                                      const kg::StreamedGeometryHeader& h) {
  // Values per node are attached to the nodes, values per cell to the cells.
  RepresentationParts parts = representation_parts(w, h, ObjType::IjkGridRepresentation, data.uuid, "ROOT", "nodes",
                                                    std::move(data.properties));
  parts.cell_indexable = "cells";
  parts.document = [&](const CitationValues& citation, const Uuid& crs, const Uuid& proxy,
                       const HorizonObjects*) -> Result<std::string> {
    return sgrid_document(h.name, data.uuid, data.shape, data.split_summary, w.settings.epsg_code, citation, crs, proxy);
  };
  parts.after = [&](EpcArchive& a, const RepresentationContext& context) -> Result<std::vector<ObjEntry>> {
    std::vector<ObjEntry> entries;
    for (const FaceSetRecord& r : data.face_records) {
      KYR_TRY(PartRef sub, epc_write_face_set_sub_representation(a, context, r, h.name));
      entries.push_back({ObjType::SubRepresentation, sub.uuid});
    }
    return entries;
  };
  return write_representation_parts(archive, w.settings, std::move(parts));
}

// ---- dispatch -------------------------------------------------------------------------------------

/// A kind's data step (its HDF5 datasets), then its part writer in the reopened archive.
template <typename DataStep, typename PartWriter>
Status write_data_then_parts(PackageWrite& w, StreamedGeometry& g, DataStep data_step, PartWriter part_writer) {
  KYR_TRY(auto data, data_step(w, g));
  return with_archive(w, [&](EpcArchive& a) { return part_writer(std::move(data), a, w, g.header()); });
}

Status write_resqml_geometry(PackageWrite& w, StreamedGeometry& g) {
  switch (g.header().tag) {
  case GeometryTag::PointSet: return write_data_then_parts(w, g, write_point_set_data, epc_write_point_set_representation);
  case GeometryTag::Tin: return write_data_then_parts(w, g, write_tin_data, epc_write_triangulated_set_representation);
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: return write_data_then_parts(w, g, write_multiline_data, epc_write_polyline_set_representation);
  case GeometryTag::Voxet:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D: return write_resqml_voxet(w, g);
  case GeometryTag::SGrid:
    return write_data_then_parts(w, g, write_resqml_sgrid, epc_write_sgrid_ijk_grid_representation);
  case GeometryTag::Tetrahedral: return kyr_helper::fail_message(std::string(kSolids));
  case GeometryTag::Profile:
  case GeometryTag::Collection: break;
  }
  kyr_helper::panic("a list of parts reached the single-geometry dispatch");
}

} // namespace

ResqmlWriter resqml_writer_new(std::optional<std::string> user_name, std::optional<std::string> epsg_code) {
  return ResqmlWriter{std::move(user_name), std::move(epsg_code), EpcEnvironment::system()};
}

std::string ResqmlGeometryWriter::debug_text() const {
  return fmt::format("Resqml {{ user_name: {}, epsg_code: {} }}", settings_.user_name.value_or("None"),
                     settings_.epsg_code.value_or("None"));
}

Status ResqmlGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "resqml_write_file");
  const ResqmlWriter settings = settings_;
  const EpcEnvironment& env = settings.env ? *settings.env : *EpcEnvironment::system();
  const GeometryTag top = source.tag();
  const std::string name = source.name();

  // Refuse solids before anything is created; a subdivided geometry is merged into one first.
  if (top == GeometryTag::Tetrahedral) return kyr_helper::fail_message(std::string(kSolids));
  std::optional<std::unique_ptr<StreamedGeometry>> merged;
  if (top == GeometryTag::Collection) {
    KYR_TRY(kg::BufferedGeometry whole, source.load());
    KYR_TRY(kg::BufferedGeometry single, kg::into_single_geometry(std::move(whole)));
    if (single.tag() == GeometryTag::Tetrahedral) return kyr_helper::fail_message(std::string(kSolids));
    merged = kg::stream_buffered_geometry(std::move(single));
  }

  // The package's files, registered under the geometry's name with one stem: readers find the
  // HDF5 file beside the archive by the archive's stem.
  constexpr std::array<std::string_view, 2> kExtensions{"epc", "h5"};
  KYR_TRY(std::vector<OutputFile> files, target.open_file_set(name, kExtensions));
  OutputFile& epc_file = files[0];
  OutputFile& h5_file = files[1];
  // The relationships name the HDF5 file by this text.
  const std::string& h5_name = h5_file.name();
  if (h5_name.empty() || kyr_helper::codec::utf8_error(std::span(
                             reinterpret_cast<const std::uint8_t*>(h5_name.data()), h5_name.size())))
    return kyr_helper::fail_message("hd5 file does not have a valid name.");
  KYR_TRY(Hdf5Package h5, Hdf5Package::create(h5_file.name()));
  PackageWrite w{settings, env, h5, EpcArchive::empty_archive(), {}};

  if (merged) {
    KYR_TRY_VOID(write_resqml_geometry(w, **merged));
  } else {
    for (;;) {
      KYR_TRY(auto part, source.next_streamed());
      if (!part) break;
      KYR_TRY_VOID(write_resqml_geometry(w, **part));
    }
  }

  KYR_TRY_VOID(with_archive(w, [&](EpcArchive& a) -> Result<std::vector<ObjEntry>> {
    KYR_TRY_VOID(a.add_part("[Content_Types].xml", content_types_document(w.written_obj_types)));
    return std::vector<ObjEntry>{};
  }));
  KYR_TRY(std::span<const std::uint8_t> image, h5.image());
  KYR_TRY_VOID(h5_file.write(image));
  return epc_file.write(w.epc);
}

} // namespace kyr_writers::resqml
