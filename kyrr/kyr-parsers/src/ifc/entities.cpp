// IFC entity records from their parameter texts, the data section reading and the entity store.

#include "kyr_parsers/ifc/entities.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "../line_reader.hpp"
#include "../number_text.hpp"
#include "step_forms.hpp"

namespace kyr_parsers::ifc {

namespace {

using namespace forms;

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto bad = kyr_helper::codec::utf8_error(std::span(b, bytes.size()));
    if (!bad) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, bad->first));
    out.append("\xEF\xBF\xBD");
    const std::size_t skip = bad->second ? std::max<std::size_t>(1, *bad->second) : bytes.size() - bad->first;
    bytes.remove_prefix(std::min(bytes.size(), bad->first + skip));
  }
  return out;
}

std::pair<double, UnitKind> unit(std::string_view type, std::optional<std::string_view> prefix, std::string_view name) {
  static constexpr std::pair<std::string_view, UnitKind> kinds[] = {
      {".LENGTHUNIT.", UnitKind::Length},         {".AREAUNIT.", UnitKind::Area}, {".VOLUMEUNIT.", UnitKind::Volume},
      {".PLANEANGLEUNIT.", UnitKind::PlaneAngle}, {".TIMEUNIT.", UnitKind::Time}, {".MASSUNIT.", UnitKind::Mass}};
  static constexpr std::pair<std::string_view, double> prefixes[] = {
      {".EXA.", 1e18}, {".PETA.", 1e15}, {".TERA.", 1e12}, {".GIGA.", 1e9},   {".MEGA.", 1e6},   {".KILO.", 1e3},
      {".HECTO.", 1e2}, {".DECA.", 1e1}, {".DECI.", 1e-1}, {".CENTI.", 1e-2}, {".MILLI.", 1e-3}, {".MICRO.", 1e-6},
      {".NANO.", 1e-9}, {".PICO.", 1e-12}, {".FEMTO.", 1e-15}, {".ATTO.", 1e-18}};
  const auto k = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& e) { return e.first == type; });
  if (k == std::end(kinds))
    fail(StepErrorKind::Unsupported, type, StepSeverity::Failure,
         fmt::format("Unknown Dimension (\"{}\") discovered in IFC file!", type));
  double scale = 1;
  if (prefix)
    for (const auto& [p, f] : prefixes)
      if (p == *prefix) scale = f;
  if (k->second == UnitKind::PlaneAngle && name == "'degree'") scale *= 0.0174532925199433;
  return {scale, k->second};
}

bool foreign_name(std::string_view token) { return token != "'RGBColor'"; }

using Parser = std::function<IfcEntity(std::string_view&)>;

template <typename T>
Parser empty_record() {
  return [](std::string_view&) -> IfcEntity { return T{}; };
}

const std::unordered_map<std::string_view, Parser>& parsers() {
  static const std::unordered_map<std::string_view, Parser> table = {
      {"IFCPROJECT",
       [](std::string_view& t) -> IfcEntity {
         IfcProject r;
         r.global_id = text(t);
         commas1(t);
         r.owner_history = reference(t);
         commas1(t);
         r.name = text(t);
         skip(t, 2);
         const std::string_view before = t;
         try {
           commas1(t);
           r.long_name = text(t);
         } catch (const StepFailure&) {
           t = before;
           commas1(t);
           (void)token(t);
           r.long_name = "Unnamed Project";
         }
         commas1(t);
         (void)token(t);
         commas1(t);
         r.representation_contexts = references(t);
         commas1(t);
         r.units_in_context = reference(t);
         return r;
       }},
      {"IFCRELAGGREGATES",
       [](std::string_view& t) -> IfcEntity {
         IfcRelAggregates r;
         r.global_id = text(t);
         commas1(t);
         r.owner_history = reference(t);
         skip(t, 2);
         commas1(t);
         r.relating_object = reference(t);
         commas1(t);
         r.related_objects = references(t);
         return r;
       }},
      {"IFCRELCONTAINEDINSPATIALSTRUCTURE",
       [](std::string_view& t) -> IfcEntity {
         IfcRelContainedInSpatialStructure r;
         r.global_id = text(t);
         commas1(t);
         r.owner_history = reference(t);
         skip(t, 2);
         commas1(t);
         r.related_elements = references(t);
         commas1(t);
         r.relating_structure = reference(t);
         return r;
       }},
      {"IFCRELDEFINESBYPROPERTIES",
       [](std::string_view& t) -> IfcEntity {
         IfcRelDefinesByProperties r;
         (void)token(t);
         commas1(t);
         r.owner_history = reference(t);
         skip(t, 2);
         commas1(t);
         r.related_objects = references(t);
         commas1(t);
         r.relating_property_definition = reference(t);
         return r;
       }},
      {"IFCPROPERTYSET",
       [](std::string_view& t) -> IfcEntity {
         IfcPropertySet r;
         (void)text(t);
         commas1(t);
         r.owner_history = reference(t);
         skip(t, 2);
         commas1(t);
         r.has_properties = references(t);
         return r;
       }},
      {"IFCPROPERTYSINGLEVALUE",
       [](std::string_view& t) -> IfcEntity {
         IfcPropertySingleValue r;
         const std::string name = text(t);
         commas1(t);
         (void)token(t);
         commas1(t);
         r.value = typed_value(t);
         commas1(t);
         (void)token(t);
         r.key = kyr_geometry::object_attribute_key_parse(name);
         return r;
       }},
      {"IFCBUILDINGELEMENTPROXY",
       [](std::string_view& t) -> IfcEntity {
         IfcBuildingElementProxy r;
         r.global_id = text(t);
         commas1(t);
         r.owner_history = reference(t);
         commas1(t);
         r.name = text_or_unset(t);
         skip(t, 2);
         commas1(t);
         r.object_placement = reference(t);
         commas1(t);
         r.representation = reference(t);
         skip(t, 2);
         return r;
       }},
      {"IFCPRODUCTDEFINITIONSHAPE",
       [](std::string_view& t) -> IfcEntity {
         IfcProductDefinitionShape r;
         (void)token(t);
         commas1(t);
         (void)token(t);
         commas1(t);
         r.representations = references(t);
         return r;
       }},
      {"IFCSHAPEREPRESENTATION",
       [](std::string_view& t) -> IfcEntity {
         IfcShapeRepresentation r;
         r.context_of_items = reference(t);
         commas0(t);
         r.representation_identifier = text(t);
         commas0(t);
         r.representation_type = text(t);
         commas0(t);
         r.items = references(t);
         return r;
       }},
      {"IFCLOCALPLACEMENT",
       [](std::string_view& t) -> IfcEntity {
         IfcLocalPlacement r;
         r.placement_rel_to = reference_or_unset(t);
         commas1(t);
         r.relative_placement = reference(t);
         return r;
       }},
      {"IFCSTYLEDITEM",
       [](std::string_view& t) -> IfcEntity {
         IfcStyledItem r;
         r.item = reference(t);
         commas0(t);
         r.styles = references(t);
         commas0(t);
         (void)token(t);
         return r;
       }},
      {"IFCPRESENTATIONSTYLE", [](std::string_view& t) -> IfcEntity { return IfcPresentationStyle{references(t)}; }},
      {"IFCSURFACESTYLE",
       [](std::string_view& t) -> IfcEntity {
         IfcSurfaceStyle r;
         r.name_is_foreign = foreign_name(token(t));
         commas0(t);
         (void)token(t);
         commas0(t);
         r.styles = references(t);
         return r;
       }},
      {"IFCSURFACESTYLESHADING",
       [](std::string_view& t) -> IfcEntity {
         IfcSurfaceStyleShading r{reference(t)};
         tail(t);
         return r;
       }},
      {"IFCCURVESTYLE",
       [](std::string_view& t) -> IfcEntity {
         IfcCurveStyle r;
         r.name_is_foreign = foreign_name(token(t));
         skip(t, 2);
         commas0(t);
         r.curve_colour = reference(t);
         tail(t);
         return r;
       }},
      {"IFCCOLOURRGB",
       [](std::string_view& t) -> IfcEntity {
         (void)token(t);
         float c[3];
         for (float& v : c) {
           commas1(t);
           v = static_cast<float>(real(t));
         }
         return IfcColourRgb{kyr_geometry::color::Color{1.0f, c[0], c[1], c[2]}};
       }},
      {"IFCSIUNIT",
       [](std::string_view& t) -> IfcEntity {
         (void)token(t);
         commas1(t);
         const std::string_view type = enum_word(t);
         commas1(t);
         const std::string_view prefix = enum_word(t);
         commas1(t);
         const std::string_view name = enum_word(t);
         const auto [scale, kind] = unit(type, prefix, name);
         return IfcNamedUnit{scale, kind};
       }},
      {"IFCCONVERSIONBASEDUNIT",
       [](std::string_view& t) -> IfcEntity {
         (void)token(t);
         commas1(t);
         const std::string_view type = enum_word(t);
         commas1(t);
         const std::string_view name = token(t);
         commas1(t);
         (void)reference(t);
         const auto [scale, kind] = unit(type, std::nullopt, name);
         return IfcNamedUnit{scale, kind};
       }},
      {"IFCUNITASSIGNMENT", [](std::string_view& t) -> IfcEntity { return IfcUnitAssignment{references(t)}; }},
      {"IFCPROJECTEDCRS",
       [](std::string_view& t) -> IfcEntity {
         IfcProjectedCRS r;
         r.name = text_or_unset(t);
         commas1(t);
         r.description = text_or_unset(t);
         skip(t, 5);
         return r;
       }},
      {"IFCCARTESIANPOINT", [](std::string_view& t) -> IfcEntity { return IfcCartesianPoint{point(t)}; }},
      {"IFCCARTESIANPOINTLIST3D", [](std::string_view& t) -> IfcEntity { return IfcCartesianPointList3D{points(t)}; }},
      {"IFCTRIANGULATEDFACESET",
       [](std::string_view& t) -> IfcEntity {
         IfcTriangulatedFaceSet r;
         if (t.empty() || t.front() != '#') fail(StepErrorKind::ExpectedChar, t);
         t.remove_prefix(1);
         r.coordinates = i64(t);
         skip(t, 2);
         commas1(t);
         r.coord_index = index_triples(t);
         tail(t);
         return r;
       }},
      {"IFCVECTOR",
       [](std::string_view& t) -> IfcEntity {
         // The orientation reference, then the magnitude.
         IfcVector r;
         (void)reference(t);
         commas1(t);
         r.values = {real(t), 0.0};
         return r;
       }},
      {"IFCAXIS2PLACEMENT3D",
       [](std::string_view& t) -> IfcEntity {
         IfcAxis2Placement3D r;
         r.location = reference(t);
         commas1(t);
         r.axis = reference_or_unset(t);
         commas1(t);
         r.ref_direction = reference_or_unset(t);
         return r;
       }},
      {"IFCLINE",
       [](std::string_view& t) -> IfcEntity {
         IfcLine r;
         r.pnt = reference(t);
         commas1(t);
         r.dir = reference(t);
         return r;
       }},
      {"IFCCIRCLE",
       [](std::string_view& t) -> IfcEntity {
         // The position reference, then the radius.
         (void)reference(t);
         commas1(t);
         return IfcCircle{real(t)};
       }},
      {"IFCPLANE", [](std::string_view& t) -> IfcEntity { return IfcPlane{reference(t)}; }},
      {"IFCPOLYLINE", [](std::string_view& t) -> IfcEntity { return IfcPolyline{references(t)}; }},
      {"IFCPOLYLOOP", [](std::string_view& t) -> IfcEntity { return IfcPolyLoop{references(t)}; }},
      {"IFCFACE", [](std::string_view& t) -> IfcEntity { return IfcFace{references(t)}; }},
      {"IFCFACEOUTERBOUND",
       [](std::string_view& t) -> IfcEntity {
         IfcFaceOuterBound r;
         r.bound = reference(t);
         commas1(t);
         r.orientation = logical(t);
         return r;
       }},
      {"IFCCLOSEDSHELL", [](std::string_view& t) -> IfcEntity { return IfcClosedShell{references(t)}; }},
      {"IFCEDGELOOP", [](std::string_view& t) -> IfcEntity { return IfcEdgeLoop{references(t)}; }},
      {"IFCORIENTEDEDGE",
       [](std::string_view& t) -> IfcEntity {
         IfcOrientedEdge r;
         (void)token(t);
         commas1(t);
         (void)token(t);
         commas1(t);
         r.edge_element = reference(t);
         commas1(t);
         r.orientation = logical(t);
         return r;
       }},
      {"IFCEDGECURVE",
       [](std::string_view& t) -> IfcEntity {
         auto r = parse_edge_curve_args(t);
         if (!r) throw StepFailure{r.error()};
         t = r->second;
         return IfcEdgeCurve{r->first[0], r->first[1], r->first[2]};
       }},
      {"IFCVERTEXPOINT", [](std::string_view& t) -> IfcEntity { return IfcVertexPoint{reference(t)}; }},
      {"IFCADVANCEDBREP", [](std::string_view& t) -> IfcEntity { return IfcManifoldSolidBrep{reference(t)}; }},
      {"IFCFACETEDBREP", [](std::string_view& t) -> IfcEntity { return IfcManifoldSolidBrep{reference(t)}; }},
      {"IFCSHELLBASEDSURFACEMODEL",
       [](std::string_view& t) -> IfcEntity { return IfcShellBasedSurfaceModel{references(t)}; }},
      {"IFCGEOMETRICCURVESET", [](std::string_view& t) -> IfcEntity { return IfcGeometricCurveSet{references(t)}; }},
      {"IFCCOMPOSITECURVE",
       [](std::string_view& t) -> IfcEntity {
         IfcCompositeCurve r{references(t)};
         commas1(t);
         (void)token(t);
         return r;
       }},
      {"IFCCOMPOSITECURVESEGMENT",
       [](std::string_view& t) -> IfcEntity {
         IfcCompositeCurveSegment r;
         r.continuous = token(t) == ".CONTINUOUS.";
         commas1(t);
         (void)token(t);
         commas1(t);
         r.parent_curve = reference(t);
         return r;
       }},
      {"IFCALIGNMENT",
       [](std::string_view& t) -> IfcEntity {
         IfcAlignment r;
         r.global_id = text(t);
         commas1(t);
         r.owner_history = reference(t);
         skip(t, 5);
         commas1(t);
         r.axis = reference(t);
         commas1(t);
         (void)enum_token(t);
         return r;
       }},
      {"IFCALIGNMENTCURVE",
       [](std::string_view& t) -> IfcEntity {
         IfcAlignmentCurve r;
         r.horizontal = reference(t);
         commas1(t);
         r.vertical = reference(t);
         commas1(t);
         r.tag = text(t);
         return r;
       }},
      {"IFCALIGNMENT2DHORIZONTAL",
       [](std::string_view& t) -> IfcEntity {
         IfcAlignment2DHorizontal r;
         r.start_dist_along = real(t);
         commas1(t);
         r.segments = references(t);
         return r;
       }},
      {"IFCALIGNMENT2DHORIZONTALSEGMENT",
       [](std::string_view& t) -> IfcEntity {
         (void)logical(t);
         commas1(t);
         (void)text(t);
         commas1(t);
         (void)text(t);
         commas1(t);
         return IfcAlignment2DHorizontalSegment{reference(t)};
       }},
      {"IFCLINESEGMENT2D",
       [](std::string_view& t) -> IfcEntity {
         IfcLineSegment2D r;
         r.start_point = reference(t);
         commas1(t);
         r.start_direction = real(t);
         commas1(t);
         r.segment_length = real(t);
         return r;
       }},
      {"IFCCIRCULARARCSEGMENT2D",
       [](std::string_view& t) -> IfcEntity {
         IfcCircularArcSegment2D r;
         r.start_point = reference(t);
         commas1(t);
         r.start_direction = real(t);
         commas1(t);
         r.segment_length = real(t);
         commas1(t);
         r.radius = real(t);
         commas1(t);
         r.is_ccw = logical(t);
         return r;
       }},
      {"IFCALIGNMENT2DVERTICAL", [](std::string_view& t) -> IfcEntity { return IfcAlignment2DVertical{references(t)}; }},
      {"IFCALIGNMENT2DVERSEGLINE",
       [](std::string_view& t) -> IfcEntity {
         IfcAlignment2DVerSegLine r;
         (void)logical(t);
         commas1(t);
         (void)text(t);
         commas1(t);
         (void)text(t);
         double* f[4] = {&r.start_dist_along, &r.horizontal_length, &r.start_height, &r.start_gradient};
         for (double* v : f) {
           commas1(t);
           *v = real(t);
         }
         return r;
       }},
      {"IFCALIGNMENT2DVERSEGCIRCULARARC",
       [](std::string_view& t) -> IfcEntity {
         IfcAlignment2DVerSegCircularArc r;
         (void)logical(t);
         commas1(t);
         (void)text(t);
         commas1(t);
         (void)text(t);
         double* f[5] = {&r.start_dist_along, &r.horizontal_length, &r.start_height, &r.start_gradient, &r.radius};
         for (double* v : f) {
           commas1(t);
           *v = real(t);
         }
         commas1(t);
         r.is_convex = logical(t);
         return r;
       }},
      {"IFCAXIS",
       [](std::string_view& t) -> IfcEntity {
         IfcAxis2Placement3D r;
         r.location = reference(t);
         commas1(t);
         r.axis = reference_or_unset(t);
         commas1(t);
         r.ref_direction = reference_or_unset(t);
         return r;
       }},
      {"IFCADVANCEDFACE", empty_record<IfcAdvancedFace>()},
      {"IFCAPPLICATION", empty_record<IfcApplication>()},
      {"IFCBSPLINESURFACEWITHKNOTS", empty_record<IfcBSplineSurfaceWithKnots>()},
      {"IFCDIRECTION", empty_record<IfcDirection>()},
      {"IFCGEOMETRICREPRESENTATIONCONTEXT", empty_record<IfcGeometricRepresentationContext>()},
      {"IFCORGANIZATION", empty_record<IfcOrganization>()},
      {"IFCOWNERHISTORY", empty_record<IfcOwnerHistory>()},
      {"IFCPERSON", empty_record<IfcPerson>()},
      {"IFCPERSONANDORGANIZATION", empty_record<IfcPersonAndOrganization>()},
      {"IFCSITE", empty_record<IfcSite>()},
  };
  return table;
}

bool trim_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::unexpected<kyr_helper::ErrorReport> fail_text(std::string text) {
  return kyr_helper::fail_message(std::move(text));
}

/// The schema check of a header line; an error for a schema other than IFC 4.
Status check_file_schema(std::string_view line) {
  while (!line.empty() && trim_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && trim_blank(line.back())) line.remove_suffix(1);
  constexpr std::string_view head = "FILE_SCHEMA(('IFC", end = "'));";
  if (line.size() < 21 || !line.starts_with(head) || !line.ends_with(end)) return {};
  std::string version = lossy_utf8(line.substr(head.size(), line.size() - head.size() - end.size()));
  std::replace(version.begin(), version.end(), 'X', '.');
  if (version.empty() || version.front() != '4')
    return fail_text("Only IFC version 4.x is supported by KYR. This file is IFC version " + version);
  return {};
}

} // namespace

std::expected<std::pair<double, UnitKind>, StepParseError> unit_from_step(std::string_view unit_type,
                                                                          std::optional<std::string_view> prefix,
                                                                          std::string_view name) {
  try {
    return unit(unit_type, prefix, name);
  } catch (StepFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

std::expected<IfcEntity, StepParseError> parse_ifc_entity(std::int64_t id, std::string_view name,
                                                          std::string_view parameters) {
  const auto& table = parsers();
  const auto it = table.find(name);
  if (it == table.end()) return UnknownEntity{lossy_utf8(name), lossy_utf8(parameters), id};
  try {
    std::string_view t = parameters;
    return it->second(t);
  } catch (StepFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

Result<IfcEntries> read_data_section(InputFile& input) {
  IfcEntries out;
  detail::LineReader lines(input);
  for (;;) {
    KYR_TRY(std::optional<std::string_view> next, lines.next());
    if (!next) return out;
    const std::string_view line = *next;
    if (line.empty()) continue;
    if (line.front() != '#') {
      KYR_TRY_VOID(check_file_schema(line));
      continue;
    }
    KYR_TRY(StepRecord record, parse_step_record(line));
    std::string_view parameters = record.arguments;
    if (parameters.size() < 2) return fail_text("We have an empty IfcEntity, which should not happen.");
    if (parameters.front() != '(' && parameters.back() != ')')
      return fail_text("Content byte line is wrongly pre-parsed.");
    parameters = parameters.substr(1, parameters.size() - 2);
    auto entity = parse_ifc_entity(record.number, record.name, parameters);
    if (!entity)
      return fail_text(fmt::format("Parsing of IFC entity #{} {} failed: {}", record.number, record.name,
                                   entity.error().description()));
    out.emplace_back(record.number, std::move(*entity));
  }
}

IfcEntityStore::IfcEntityStore(IfcEntries entries) : entries_(std::move(entries)) {
  by_id_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    by_id_[entries_[i].first] = i;
    by_kind_[entity_kind(entries_[i].second)].push_back(i);
  }
}

const IfcEntity* IfcEntityStore::find_by_id(Id id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &entries_[it->second].second;
}

const std::vector<std::size_t>* IfcEntityStore::entities_of_kind(IfcEntityKind kind) const {
  const auto it = by_kind_.find(kind);
  return it == by_kind_.end() ? nullptr : &it->second;
}

Result<std::string> IfcEntityStore::project_name() const {
  const auto* p = first_of_kind<IfcProject>();
  if (p == nullptr) return kyr_helper::fail_message("Project name not found.");
  return p->long_name;
}

HeaderSrs epsg_code_from_crs_name(std::string_view name) {
  HeaderSrs srs;
  const auto colon = name.find(':');
  if (colon == std::string_view::npos || name.substr(0, colon) != "EPSG") return srs;
  if (auto v = detail::whole_unsigned(name.substr(colon + 1), 0xffffffffu))
    if (*v <= 0x7fffffffu) srs.epsg = static_cast<std::int32_t>(*v);
  return srs;
}

std::vector<PlacedRepresentation> proxy_representations(const IfcEntityStore& store) {
  std::vector<PlacedRepresentation> out;
  for (const auto& [id, proxy] : store.all<IfcBuildingElementProxy>()) {
    std::array<double, 3> offset{0, 0, 0};
    if (const auto* placement = store.find<IfcLocalPlacement>(proxy->object_placement))
      if (const auto* axes = store.find<IfcAxis2Placement3D>(placement->relative_placement))
        if (const auto* location = store.find<IfcCartesianPoint>(axes->location)) offset = location->coordinates;
    const auto* shape = store.find<IfcProductDefinitionShape>(proxy->representation);
    if (shape == nullptr) continue;
    for (Id r : shape->representations)
      if (const auto* rep = store.find<IfcShapeRepresentation>(r)) out.push_back({r, offset, rep});
  }
  return out;
}

std::vector<PlacedRepresentation> all_shape_representations(const IfcEntityStore& store) {
  std::vector<PlacedRepresentation> out;
  for (const auto& [id, rep] : store.all<IfcShapeRepresentation>()) out.push_back({id, {0, 0, 0}, rep});
  return out;
}

std::vector<const IfcPolyLoop*> closed_shell_poly_loops(const Ids& shells, const IfcEntityStore& store) {
  std::vector<const IfcPolyLoop*> out;
  for (Id s : shells)
    if (const auto* shell = store.find<IfcClosedShell>(s))
      for (Id f : shell->cfs_faces)
        if (const auto* face = store.find<IfcFace>(f))
          for (Id b : face->bounds)
            if (const auto* bound = store.find<IfcFaceOuterBound>(b))
              if (const auto* loop = store.find<IfcPolyLoop>(bound->bound)) out.push_back(loop);
  return out;
}

} // namespace kyr_parsers::ifc
