// The IFC file: header and fixed entities, the entities of TINs and multilines, property sets,
// and the start / grow / finish steps that every write runs.

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/ifc/ifc_writer.hpp"

namespace kyr_writers::ifc {

namespace kg = kyr_geometry;
using kyr_helper::ifc_real_text;

namespace {

constexpr const char* kTarget = "kyr_writers::ifc";
constexpr std::string_view kProgramVersion = "3.16.2";

/// Appends "#n=" + text + ";\n" and returns n.
IfcRef entity(IfcTracker& t, IfcOutput& out, std::string_view text) {
  // Does not flush, so callers that write many entities call maybe_flush themselves to keep the
  // buffer small.
  std::string& s = out.text();
  const IfcRef ref = begin_entity(t, s);
  s.append(text);
  s.append(";\n");
  return ref;
}

std::string ref(IfcRef r) { return fmt::format("#{}", r.value); }

/// The value of a spatial reference's node ("GEOGCS", "SPHEROID"), quoted; "$" when none.
std::string srs_node_value(OGRSpatialReferenceH h, const char* node) {
  // Index 0 is the node's first value, which for GEOGCS and SPHEROID is the name.
  const char* v = OSRGetAttrValue(h, node, 0);
  return v == nullptr ? std::string("$") : ifc_quote_text(v);
}

/// The projected CRS and its map conversion when the writer's SRS is an EPSG projected one.
Status write_projected_crs(const IfcWriter& w, IfcTracker& t, IfcOutput& out) {
  // Each early return here is a success: an SRS that is not EPSG, cannot be resolved or is not
  // projected gives a file without these two entities, not a failed write.
  if (w.srs.code_type != "EPSG") return {};
  auto sr = kg::srs_from_definition(w.srs);
  if (!sr) return {};
  auto* h = static_cast<OGRSpatialReferenceH>(sr->get());
  if (h == nullptr || !OSRIsProjected(h)) return {};
  const char* name = OSRGetName(h);
  const auto [projection, zone] =
      split_projection_zone(name == nullptr ? std::nullopt : std::optional<std::string_view>(name));
  // #7 here and #21 below are fixed numbers from write_ifc_document: the metre unit and the
  // representation context. Both must already be written under these numbers when this function
  // runs.
  const IfcRef crs = entity(t, out,
                            fmt::format("IFCPROJECTEDCRS('{}:{}','{}',{},{},{},{},#7)", w.srs.code_type, w.srs.code,
                                        w.srs.name, srs_node_value(h, "GEOGCS"), srs_node_value(h, "SPHEROID"),
                                        projection, zone));
  const auto& tr = w.local_transform.translate();
  // The point writer serves as a formatter for three numbers in a row: the translation of the
  // local transform fills the eastings, northings and height of the conversion, and the last three
  // values stay unset.
  KYR_TRY(auto n, write_ifc_point(&t, out, fmt::format("IFCMAPCONVERSION(#21,{},", ref(crs)),
                                  kg::Point{tr.u, tr.v, tr.w}, ",$,$,$);\n"));
  (void)n;
  return {};
}

// Compares exactly, so a colour that differs from 0.8 by one rounding step does not count as the
// default.
bool is_default_grey(const Color& c) { return c.a == 1.0f && c.r == 0.8f && c.g == 0.8f && c.b == 0.8f; }

} // namespace

// ---- File structure ----

Result<IfcTracker> write_ifc_document(const IfcWriter& writer, IfcEnvironment& env, IfcOutput& out,
                                      std::string_view file_name, std::string_view description_name,
                                      const Color& color, kg::AttributeList attributes) {
  kyr_helper::DateTime now = env.now();
  // Cuts the fraction, so that the header's time is in whole seconds.
  now.nanos = 0;
  std::string& s = out.text();
  s.append("ISO-10303-21;\nHEADER;\n");
  fmt::format_to(std::back_inserter(s), "FILE_DESCRIPTION(('Description [{}]'),'2;1');\n",
                 ifc_escape_text(description_name));
  fmt::format_to(std::back_inserter(s), "FILE_NAME('{}','{}',(''),(''),'','KYR3','');\n", ifc_escape_text(file_name),
                 kyr_helper::format_rfc3339(now));
  s.append("FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n");

  // From here to the project, entities name each other by literal numbers (#1 to #21) that rest on
  // their order. An entity added, removed or moved in between shifts the numbers behind it and
  // makes these references point at the wrong entity.
  IfcTracker t;
  t.next_start = IfcRef{1};
  entity(t, out, "IFCORGANIZATION($,'Pemo Softworks GmbH',$,$,$)");
  entity(t, out, "IFCORGANIZATION($,'',$,$,$)");
  entity(t, out, fmt::format("IFCAPPLICATION(#1,'{}','KYR','3')", kProgramVersion));
  entity(t, out, "IFCPERSON($,'','',$,$,$,$,$)");
  entity(t, out, "IFCPERSONANDORGANIZATION(#4,#2,$)");
  const IfcRef history = entity(t, out, "IFCOWNERHISTORY(#5,#3,$,$,$,$,$,0)");
  entity(t, out, "IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)");
  entity(t, out, "IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.)");
  entity(t, out, "IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
  entity(t, out, "IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.)");
  entity(t, out, "IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0)");
  // The factor is pi/180, the radians in one degree; #10 is the radian unit. The unit assignment
  // below takes the degree (#13), so plane angles in the file are in degrees.
  entity(t, out, "IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#10)");
  entity(t, out, "IFCCONVERSIONBASEDUNIT(#11,.PLANEANGLEUNIT.,'DEGREE',#12)");
  entity(t, out, "IFCUNITASSIGNMENT((#7,#8,#9,#13))");
  const IfcRef origin = entity(t, out, "IFCCARTESIANPOINT((0.,0.,0.))");
  entity(t, out, "IFCDIRECTION((0.,0.,1.))");
  entity(t, out, "IFCDIRECTION((1.,0.,0.))");
  entity(t, out, "IFCAXIS2PLACEMENT3D(#15,#16,#17)");
  // This is #19. The site uses it, and write_ifc_tin places its buildings relative to it through
  // `global_placement`.
  const IfcRef placement = entity(t, out, "IFCLOCALPLACEMENT($, #18)");
  entity(t, out, "IFCDIRECTION((0., 1.))");
  const IfcRef context = entity(t, out, "IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,2.22045E-12,#18,#20)");
  const IfcRef project = entity(
      t, out,
      fmt::format("IFCPROJECT('{}',#6,'Undefined project exported from KYR',$,$,$,$,(#21),#14)", env.global_id()));
  // Writes two entities or none, so the site is #25 or #23. That is why project and site are
  // referred to by their returned refs from here on.
  KYR_TRY_VOID(write_projected_crs(writer, t, out));
  const IfcRef site = entity(
      t, out,
      fmt::format("IFCSITE('{}',#6,'Undefined site exported from KYR',$,$,#19,$,$,.ELEMENT.,$,$,$,$,$)",
                  env.global_id()));
  entity(t, out, fmt::format("IFCRELAGGREGATES('{}',#6,$,$,{},({}))", env.global_id(), ref(project), ref(site)));
  // Sends the whole head to the file before the tracker is handed out; ifc_archive_start lets go
  // of its output right after this call.
  KYR_TRY_VOID(out.flush());

  // The tracker carries what later steps need: the refs they point to and `next_start`, from which
  // numbering goes on. Colour, name and attributes are starting values that ifc_archive_grow
  // replaces for each geometry.
  t.color = color;
  t.name = std::string(description_name);
  t.attributes = std::move(attributes);
  t.n_x = origin;
  t.assume_closed_tins = writer.assume_closed_tins;
  t.global_placement = placement;
  t.repr_ctx = context;
  t.site_id = site;
  t.history_id = history;
  return t;
}

// ---- Geometry entities ----

Result<IfcRef> write_ifc_colour(IfcTracker& t, IfcOutput& out, float r, float g, float b) {
  const IfcRef c = entity(t, out, fmt::format("IFCCOLOURRGB($,{},{},{})", ifc_real_text(r), ifc_real_text(g),
                                              ifc_real_text(b)));
  KYR_TRY_VOID(out.maybe_flush());
  return c;
}

// Writes the points relative to the mesh's lowest corner and puts that corner into the placement.
// Points (100,200,5) and (103,200,7) are listed as (0,0,0) and (3,0,2) under the origin
// (100,200,5). The facet set then goes through its representation and product shape into a proxy,
// which sits in a building of its own below the site.
Status write_ifc_tin(IfcTracker& t, IfcEnvironment& env, const kg::TriangleMesh& tin, std::string_view name,
                     IfcOutput& out) {
  KYR_DEBUG(kTarget, "Writing TIN {} with {} triangles", name, tin.primitives.size());
  // The minimum is taken per axis, so the corner need not be a point of the mesh. A mesh without
  // points keeps the origin (0,0,0).
  kg::Point m{0, 0, 0};
  if (!tin.points.empty()) {
    m = tin.points.front();
    for (const kg::Point& p : tin.points) {
      m.x = std::min(m.x, p.x);
      m.y = std::min(m.y, p.y);
      m.z = std::min(m.z, p.z);
    }
  }
  std::string& s = out.text();
  // The list stays open over the whole loop, so its points are written with a null tracker: a
  // numbered entity here would land in the middle of it.
  const IfcRef pl = begin_entity(t, s);
  s.append("IFCCARTESIANPOINTLIST3D((");
  for (std::size_t i = 0; i < tin.points.size(); ++i) {
    const kg::Point& p = tin.points[i];
    KYR_TRY(auto none, write_ifc_point(nullptr, out, i == 0 ? "(" : ",(", {p.x - m.x, p.y - m.y, p.z - m.z}, ")"));
    (void)none;
  }
  s.append("));\n");
  const IfcRef fs = begin_entity(t, s);
  // Without the writer's assumption the closed flag stays unset ("$"): the file then makes no
  // statement about closedness instead of denying it.
  fmt::format_to(std::back_inserter(s), "IFCTRIANGULATEDFACESET({},$,{},(", ref(pl),
                 t.assume_closed_tins ? ".T." : "$");
  for (std::size_t i = 0; i < tin.primitives.size(); ++i) {
    const auto& v = tin.primitives[i].vertices;
    // Indices are written as they are, one-based.
    fmt::format_to(std::back_inserter(s), "{}({},{},{})", i == 0 ? "" : ",", v[0] + 1, v[1] + 1, v[2] + 1);
    // A flush may fall inside an entity, since the pieces follow each other in the file. `s` stays
    // usable because a flush empties the buffer's string and does not replace it.
    KYR_TRY_VOID(out.maybe_flush());
  }
  s.append("),$);\n");
  const IfcRef sr = entity(t, out, fmt::format("IFCSHAPEREPRESENTATION(#{},'Body','Tessellation',({}))",
                                                t.repr_ctx.value, ref(fs)));
  const IfcRef pds = entity(t, out, fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,({}))", ref(sr)));
  // Colour, shading, surface style and style assignment are written from the inside out, each
  // naming the one before. The styled item at the end ties them to the facet set, not to the
  // proxy. Alpha is not written.
  KYR_TRY(const IfcRef c, write_ifc_colour(t, out, t.color.r, t.color.g, t.color.b));
  const IfcRef sh = entity(t, out, fmt::format("IFCSURFACESTYLESHADING({},$)", ref(c)));
  const IfcRef ss = entity(t, out, fmt::format("IFCSURFACESTYLE('RGBColor',.BOTH.,({}))", ref(sh)));
  const IfcRef pa = entity(t, out, fmt::format("IFCPRESENTATIONSTYLEASSIGNMENT(({}))", ref(ss)));
  entity(t, out, fmt::format("IFCSTYLEDITEM({},({}),$)", ref(fs), ref(pa)));
  // Adds back the corner that was subtracted from the points. A tracker is passed, so the returned
  // ref is set and may be dereferenced below.
  KYR_TRY(const auto o, write_ifc_point(&t, out, "IFCCARTESIANPOINT((", m, "));\n"));
  const IfcRef z = entity(t, out, "IFCDIRECTION((0.,0.,1.))");
  const IfcRef x = entity(t, out, "IFCDIRECTION((1.,0.,0.))");
  const IfcRef ap = entity(t, out, fmt::format("IFCAXIS2PLACEMENT3D({},{},{})", ref(*o), ref(z), ref(x)));
  // Building and proxy share this placement. It is relative to the global one, which lies at the
  // origin without rotation, so the corner keeps its coordinates.
  const IfcRef lp = entity(t, out, fmt::format("IFCLOCALPLACEMENT({},{})", ref(t.global_placement), ref(ap)));
  const std::string escaped = ifc_escape_text(name);
  const IfcRef b = entity(t, out,
                          fmt::format("IFCBUILDING('{}',{},'{}',$,$,{},$,$,.ELEMENT.,$,$,$)", env.global_id(),
                                      ref(t.history_id), escaped, ref(lp)));
  // Two relations build the tree: this one puts the building under the site, the one below puts
  // the proxy into the building.
  entity(t, out, fmt::format("IFCRELAGGREGATES('{}',{},$,$,{},({}))", env.global_id(), ref(t.history_id),
                             ref(t.site_id), ref(b)));
  const IfcRef px = entity(t, out,
                           fmt::format("IFCBUILDINGELEMENTPROXY('{}',{},'{}',$,$,{},{},$,$)", env.global_id(),
                                       ref(t.history_id), escaped, ref(lp), ref(pds)));
  entity(t, out, fmt::format("IFCRELCONTAINEDINSPATIALSTRUCTURE('{}',{},$,$,({}),{})", env.global_id(),
                             ref(t.history_id), ref(px), ref(b)));
  KYR_TRY_VOID(out.maybe_flush());
  // The attributes go to the proxy, not the building. They come last because the relation needs
  // the proxy's number.
  const IfcRef related[] = {px};
  return write_ifc_property_set(t, env, name, out, related);
}

Status write_ifc_multiline(IfcTracker& t, IfcEnvironment& env, const kg::LineMesh& lines, std::string_view name,
                           IfcOutput& out) {
  KYR_DEBUG(kTarget, "Writing multiline {} with {} segments", name, lines.primitives.size());
  // Joins the segments before anything is appended, so a failure here leaves no half-written
  // entity behind.
  KYR_TRY(const auto linestrings, kg::segments_to_linestrings(lines));
  Color color = pick_preferred_color(lines.common.attributes, PreferredColor::Constrained);
  // Lines for which the pick gives the plain default grey take the tracker's colour instead.
  if (is_default_grey(color)) color = t.color;

  std::vector<IfcRef> curves;
  curves.reserve(linestrings.size());
  std::string& s = out.text();
  for (const auto& ls : linestrings) {
    // The points of a linestring get consecutive numbers, so the polyline can count up from the
    // first one and no list of refs is kept. With `first` = 40 and three points it names #40, #41
    // and #42 and is #43 itself. No other entity may begin between the points.
    const std::uint64_t first = t.next_start.value;
    for (const kg::Point& p : ls) KYR_TRY_VOID(write_ifc_point(&t, out, "IFCCARTESIANPOINT((", p, "));\n"));
    const IfcRef pl = begin_entity(t, s);
    s.append("IFCPOLYLINE((");
    for (std::size_t i = 0; i < ls.size(); ++i) fmt::format_to(std::back_inserter(s), "{}#{}", i == 0 ? "" : ",", first + i);
    s.append("));\n");
    const IfcRef seg = entity(t, out, fmt::format("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,{})", ref(pl)));
    // Each linestring ends as a composite curve of one segment, and these curves are what the
    // curve set below collects.
    curves.push_back(entity(t, out, fmt::format("IFCCOMPOSITECURVE(({}),.F.)", ref(seg))));
    KYR_TRY_VOID(out.maybe_flush());
  }
  const IfcRef g = begin_entity(t, s);
  s.append("IFCGEOMETRICCURVESET((");
  for (std::size_t i = 0; i < curves.size(); ++i) fmt::format_to(std::back_inserter(s), "{}#{}", i == 0 ? "" : ",", curves[i].value);
  s.append("));\n");
  const IfcRef sr = entity(t, out, fmt::format("IFCSHAPEREPRESENTATION({},'Body','GeometricCurveSet',({}))",
                                                ref(t.repr_ctx), ref(g)));
  const IfcRef pds = entity(t, out, fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,({}))", ref(sr)));
  KYR_TRY(const IfcRef c, write_ifc_colour(t, out, color.r, color.g, color.b));
  const IfcRef fp = entity(t, out, "IFCCURVESTYLEFONTPATTERN(650.,1.)");
  const IfcRef f = entity(t, out, fmt::format("IFCCURVESTYLEFONT('',({}))", ref(fp)));
  const IfcRef cs = entity(t, out, fmt::format("IFCCURVESTYLE('RGBColor',{},$,{},.T.)", ref(f), ref(c)));
  entity(t, out, fmt::format("IFCSTYLEDITEM({},({}),$)", ref(g), ref(cs)));
  // Lines keep their full coordinates, unlike the points of a TIN, so their placement is the plain
  // origin and has no parent placement.
  const IfcRef o = entity(t, out, "IFCCARTESIANPOINT((0.,0.,0.))");
  const IfcRef ap = entity(t, out, fmt::format("IFCAXIS2PLACEMENT3D({},$,$)", ref(o)));
  const IfcRef lp = entity(t, out, fmt::format("IFCLOCALPLACEMENT($,{})", ref(ap)));
  const IfcRef px = entity(t, out,
                           fmt::format("IFCBUILDINGELEMENTPROXY('{}',{},'{}',$,$,{},{},$,$)", env.global_id(),
                                       ref(t.history_id), ifc_escape_text(name), ref(lp), ref(pds)));
  KYR_TRY_VOID(out.maybe_flush());
  const IfcRef related[] = {px};
  return write_ifc_property_set(t, env, name, out, related);
}

// ---- Property sets ----

std::string ifc_value_text(const kg::ObjectAttributeValue& value) {
  using Tag = kg::ObjectAttributeValue::Tag;
  // Gives the value as a typed STEP value, ready to stand in a property. Strings are escaped here,
  // so callers must not escape them again.
  switch (value.tag()) {
  case Tag::NotSet: return "$";
  case Tag::Integer: return fmt::format("IFCINTEGER({})", std::get<std::int64_t>(value.value));
  case Tag::Float: {
    const double v = std::get<double>(value.value);
    // A STEP real can express neither NaN nor infinity, so these are kept as text.
    if (std::isnan(v)) return "IFCTEXT('NaN')";
    if (std::isinf(v)) return v < 0 ? "IFCTEXT('-inf')" : "IFCTEXT('inf')";
    return fmt::format("IFCREAL({})", ifc_real_text(v));
  }
  case Tag::String: return fmt::format("IFCTEXT('{}')", ifc_escape_text(std::get<std::string>(value.value)));
  case Tag::Bool: return std::get<bool>(value.value) ? "IFCBOOLEAN(.T.)" : "IFCBOOLEAN(.F.)";
  // An empty text would break the entity around it; write_ifc_property_set skips colours before it
  // asks for their text.
  case Tag::Color: return {};
  // Writes the whole seconds and drops any fraction.
  case Tag::TimeStamp: return fmt::format("IFCTIMESTAMP({})", std::get<kyr_helper::DateTime>(value.value).seconds);
  }
  return "$";
}

std::string ifc_key_text(const kg::ObjectAttributeKey& key) {
  return ifc_escape_text(kg::object_attribute_key_display(key));
}

// Writes one property for each attribute in the tracker, then the set that lists them, then the
// relation that ties the set to `related`. The tracker's attributes must therefore be those of the
// object just written.
Status write_ifc_property_set(IfcTracker& t, IfcEnvironment& env, std::string_view object_name, IfcOutput& out,
                              std::span<const IfcRef> related) {
  // An empty list is a mistake in the calling code, not in the data, so it panics instead of
  // returning an error.
  if (related.empty()) kyr_helper::panic("a property set needs at least one related object");
  std::vector<IfcRef> values;
  for (const auto& [key, value] : t.attributes) {
    // Colours reach the file as styles, not as properties.
    if (value.tag() == kg::ObjectAttributeValue::Tag::Color) continue;
    const std::string k = ifc_key_text(key);
    // The key fills both the name and the description of the property.
    values.push_back(entity(t, out, fmt::format("IFCPROPERTYSINGLEVALUE('{}','{}',{},$)", k, k, ifc_value_text(value))));
    KYR_TRY_VOID(out.maybe_flush());
  }
  // No set is written without properties: a geometry whose sole attribute is a colour ends here
  // with success.
  if (values.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < values.size(); ++i) fmt::format_to(std::back_inserter(list), "{}#{}", i == 0 ? "" : ",", values[i].value);
  const IfcRef ps = entity(t, out,
                           fmt::format("IFCPROPERTYSET('{}',{},'Attributes-{}',$,({}))", env.global_id(),
                                       ref(t.history_id), ifc_escape_text(object_name), list));
  std::string objects;
  for (std::size_t i = 0; i < related.size(); ++i) fmt::format_to(std::back_inserter(objects), "{}#{}", i == 0 ? "" : ",", related[i].value);
  entity(t, out, fmt::format("IFCRELDEFINESBYPROPERTIES('{}',{},$,$,({}),{})", env.global_id(), ref(t.history_id),
                             objects, ref(ps)));
  return out.maybe_flush();
}

namespace {

/// Appends the ancestors of `start`: for each entry (in map order) listing it as a child, the
/// entry's name and then that name's ancestors. A name already visited is not visited again.
void diva_ancestors(const kyr_helper::NodeTree& map, const std::string& start, std::set<std::string>& visited,
                    std::vector<std::string>& parts) {
  for (const auto& entry : map) {
    const std::string& key = entry.first;
    const auto& children = entry.second;
    // The map leads from parent to children, so finding a parent means searching the child lists
    // of all entries at every level.
    if (std::find(children.begin(), children.end(), start) == children.end()) continue;
    // Marked before the descent, so a loop such as A under B under A ends, and the depth is
    // bounded by the number of entries. With several parents, each one's ancestors follow it
    // before the next parent is looked at.
    if (!visited.insert(key).second) continue;
    parts.push_back(key);
    diva_ancestors(map, key, visited, parts);
  }
}

} // namespace

// Collects the parts from the object upwards and joins them in reverse. Object "t1", colormap
// "cm", oname "T", collector "C" and a tree with "C" under "Root" give "Root/T/cm/t1".
std::string ifc_fullpath(std::string_view object_name, const std::optional<std::string>& colormap_name,
                         const std::optional<std::string>& oname, const std::optional<std::string>& collector_name,
                         const kyr_helper::NodeTree& diva_map) {
  std::vector<std::string> parts{std::string(object_name)};
  if (colormap_name) parts.push_back(*colormap_name);
  if (oname && *oname != object_name) parts.push_back(*oname);
  // The collector is where the search for ancestors begins; its own name is not added to the path.
  // Marking it as visited also keeps a loop in the tree from adding it later.
  const std::string start = collector_name ? *collector_name : std::string(object_name);
  std::set<std::string> visited{start};
  diva_ancestors(diva_map, start, visited, parts);
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out.push_back('/');
    out.append(*it);
  }
  return out;
}

// ---- The archive ----

std::string IfcArchive::debug_text() const { return kyr_helper::debug_text(writer_); }

// First of the three steps. The kind is checked before open_file, so a refused kind leaves no file
// behind.
Status IfcArchive::ifc_archive_start(OutputTarget& target, std::string_view archive_name) {
  if (!writer_.geometry_kind) return kyr_helper::fail_message("Geometry kind must be set in multigeometry writer");
  if (*writer_.geometry_kind != kg::GeometryKind::Tin && *writer_.geometry_kind != kg::GeometryKind::MultiLine)
    return kyr_helper::fail_message("Only Tins and MultiLines can be written by IFC writer");
  KYR_TRY(OutputFile file, target.open_file(archive_name, "ifc"));
  // Read before the file is moved into the output, as the header needs the name afterwards.
  const std::string registered = file.name();
  IfcOutput out(std::move(file));
  KYR_TRY(auto tracker, write_ifc_document(writer_, *env_, out, registered, archive_name, kGrey80, {}));
  // Set after the head was written without error: if the start fails, a fresh archive has no name
  // and the later steps refuse to run.
  writer_.ifc_tracker = std::move(tracker);
  writer_.archive_name = std::string(archive_name);
  return {};
}

// Adds one geometry and may be called repeatedly between start and finish. Each step opens the
// archive's file again under the same name, and its text has to follow that of the steps before.
Status IfcArchive::ifc_archive_grow(OutputTarget& target, kg::BufferedGeometry geometry) {
  if (!writer_.archive_name)
    return kyr_helper::fail_message("Archive name not present when writing muligeometry IFC file.");
  KYR_TRY(OutputFile file, target.open_file(*writer_.archive_name, "ifc"));
  KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
  if (!writer_.ifc_tracker)
    return kyr_helper::fail_message("Persistent data not found when growing multigeometry IFC archive.");
  if (single.tag() != kg::GeometryTag::Tin && single.tag() != kg::GeometryTag::MultiLine)
    return kyr_helper::fail_message("The IFC writer supports only Tins, Multilines.");
  // A reference, not a copy: the numbers used up here must stay used for the next geometry, or ids
  // would repeat within the file.
  IfcTracker& t = *writer_.ifc_tracker;
  const kg::GeometryCommon& common = single.common();
  t.color = pick_preferred_color(common.attributes, PreferredColor::Constrained);
  // Replaces the previous geometry's attributes, including the "fullpath" added to them below, so
  // nothing carries over. The addition goes to this copy and leaves the geometry's own list alone.
  t.attributes = common.attributes;
  t.name = common.name;

  std::optional<std::string> oname;
  std::optional<std::string> colormap;
  bool class_label = false;
  for (const auto& [key, value] : common.attributes) {
    // The first string under this key wins; a value of another type is passed over and the search
    // goes on.
    if (!oname && key == kg::ObjectAttributeKey::oname() && value.tag() == kg::ObjectAttributeValue::Tag::String)
      oname = std::get<std::string>(value.value);
    if (key == kg::ObjectAttributeKey::custom("class label")) class_label = true;
  }
  // The colormap name counts only beside a class label. It needs a second pass because the label
  // may stand behind it in the list. The first "colormap name" ends that pass, even when it is not
  // a string.
  if (class_label) {
    for (const auto& [key, value] : common.attributes)
      if (key == kg::ObjectAttributeKey::custom("colormap name")) {
        if (value.tag() == kg::ObjectAttributeValue::Tag::String) colormap = std::get<std::string>(value.value);
        break;
      }
  }
  // The path becomes an ordinary property of the object. Without a tree there is no arrangement to
  // describe, so it is left out.
  if (!writer_.diva_map.empty())
    t.attributes.emplace_back(
        kg::ObjectAttributeKey::custom("fullpath"),
        kg::ObjectAttributeValue::string(
            ifc_fullpath(t.name, colormap, oname, writer_.collector_name, writer_.diva_map)));

  IfcOutput out(std::move(file));
  const std::string name = t.name;
  Status written = single.tag() == kg::GeometryTag::Tin
                       ? write_ifc_tin(t, *env_, std::get<kg::TriangleMesh>(single.record()), name, out)
                       : write_ifc_multiline(t, *env_, std::get<kg::LineMesh>(single.record()), name, out);
  // Runs even after a failed write, so the text still buffered reaches the file. The write's own
  // error is reported first, since it is the earlier cause.
  Status flushed = out.flush();
  if (!written) return written;
  return flushed;
}

// Last step: closes the data section, so no geometry may be added afterwards. It needs the archive
// name but no geometry, so an archive that was started and never grown can be finished too.
Result<std::vector<std::string>> IfcArchive::ifc_archive_finish(OutputTarget& target) {
  if (!writer_.archive_name)
    return kyr_helper::fail_message("Archive name not present when writing multigeometry IFC file.");
  KYR_TRY(OutputFile file, target.open_file(*writer_.archive_name, "ifc"));
  KYR_TRY_VOID(file.write(std::string_view("ENDSEC;\nEND-ISO-10303-21;\n")));
  std::vector<std::string> names;
  // Lists every file the target has written, by file name without its directory.
  for (const auto& p : target.written_files()) names.push_back(p.filename().string());
  return names;
}

// ---- The single-geometry writer ----

std::string IfcGeometryWriter::debug_text() const { return kyr_helper::debug_text(writer_); }

Status IfcGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_SPAN(span, kTarget, "write_file");
  warn_properties_left_out("IFC", source);
  // A single file is an archive with one geometry. The archive works on its own writer state, so
  // this const method leaves the writer unchanged and each call starts numbering afresh.
  IfcArchive archive(writer_, env_);
  const std::string name = source.name();
  KYR_TRY(auto geometry, source.load());
  // A collection without parts has no kind: refused before any file is registered.
  KYR_TRY(const auto kind, geometry_kind_of(geometry));
  // Must come before the start step, which refuses an archive without a kind.
  archive.set_geometry_kind(kind);
  KYR_TRY_VOID(archive.ifc_archive_start(target, name));
  KYR_TRY_VOID(archive.ifc_archive_grow(target, std::move(geometry)));
  KYR_TRY(auto names, archive.ifc_archive_finish(target));
  (void)names;
  return {};
}

} // namespace kyr_writers::ifc
