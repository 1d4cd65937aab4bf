// IFC entity records from their parameter texts, the data section reading and the entity store.

#include "kyr_parsers/ifc/entities.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "../number_text.hpp"
#include "../located.hpp"
#include "statements.hpp"
#include "step_forms.hpp"

namespace kyr_parsers::ifc {

namespace {

using namespace forms;

// Turns the statements of an IFC file into typed records and answers questions about them by id
// and by kind. read_data_section passes each instance to parse_ifc_entity, which finds its reader
// in the table of parsers(); the readers consume one string_view from the front and report trouble
// by throwing StepFailure, caught at the public functions. An instance that fails is kept with its
// failure rather than ending the reading. IfcEntityStore then indexes the finished list, and the
// functions after it follow references through the store to work out placements, shaped products
// and the loops of faces.
constexpr std::string_view kTarget = "kyr_parsers::ifc";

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
    // Without a length for the bad sequence, the rest of the text is dropped behind the one
    // replacement character. The minimum of 1 makes the loop advance even for a length of 0, so
    // \xFF between two letters becomes one replacement and both letters stay.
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
  // The throw reaches callers as a failed instance through parse_ifc_entity, or as an error value
  // through unit_from_step.
  if (k == std::end(kinds))
    fail(StepErrorKind::Unsupported, type, StepSeverity::Failure,
         fmt::format("Unknown Dimension (\"{}\") discovered in IFC file!", type));
  double scale = 1;
  // A prefix that is not in the list, such as "$" for none, leaves the scale at 1; .MILLI. gives
  // 0.001. The words are compared with their dots, so the caller must not strip them.
  if (prefix)
    for (const auto& [p, f] : prefixes)
      if (p == *prefix) scale = f;
  // The name is compared with its quotes and in this spelling only, so it has to come as the raw
  // parameter and not through text(). The factor is π/180, degrees to radians.
  if (k->second == UnitKind::PlaneAngle && name == "'degree'") scale *= 0.0174532925199433;
  return {scale, k->second};
}

// Compares with the quotes in place, which is why foreign_name_token passes the raw parameter.
bool foreign_name(std::string_view token) { return token != "'RGBColor'"; }

// An entity is read by a description: the steps that walk its parameter list in order, each
// setting a field of the record from one STEP form or passing over separators and parameters.

/// Sets `Member` of the record from the form `Form`.
template <auto Member, auto Form>
struct Set {
  template <typename T>
  static void apply(T& r, std::string_view& t) {
    r.*Member = Form(t);
  }
};
/// The parameter separator: one comma (or more).
struct Comma {
  static void apply(auto&, std::string_view& t) { commas1(t); }
};
/// Commas where the writer may leave them out.
struct Commas0 {
  static void apply(auto&, std::string_view& t) { commas0(t); }
};
/// `N` further parameters that are not read.
template <std::size_t N>
struct Skip {
  static void apply(auto&, std::string_view& t) { skip(t, N); }
};
/// One parameter read by `Form` and dropped.
template <auto Form>
struct Ignore {
  static void apply(auto&, std::string_view& t) { (void)Form(t); }
};
/// An optional last parameter.
struct Tail {
  static void apply(auto&, std::string_view& t) { tail(t); }
};

/// The one routine of the descriptions: a record of type T read by `Steps` in order.
template <typename T, typename... Steps>
IfcEntity read_fields(std::string_view& t) {
  // The fold over the comma operator runs the steps from left to right, each going on where the
  // last one left t, so the order of a description is the order of the parameters. Text left over
  // after the last step is not looked at. With no steps the record keeps its defaults and its
  // parameters go unread, as for IFCPERSON.
  T r{};
  (Steps::apply(r, t), ...);
  return r;
}

using Parser = IfcEntity (*)(std::string_view&);
/// How an instance name is read: its parser and the kind it gives.
struct Reader {
  Parser parse;
  // Needed when parsing fails: there is then no record to tell the kind from, and
  // read_data_section files the failure under this one.
  IfcEntityKind kind;
};
template <typename T, typename... Steps>
constexpr Reader fields{read_fields<T, Steps...>, kind_of<T>()};
template <typename T>
constexpr Reader by_hand(Parser p) {
  // T is given by hand and is not checked against what p returns, so a table entry must name the
  // record type that its parser builds.
  return {p, kind_of<T>()};
}

/// Thrown by a parser for an instance that the reader does not take (one that it never needs):
/// the instance is kept as unknown.
struct NotTaken {};

// Forms of a single field that combine the plain ones.
bool foreign_name_token(std::string_view& t) { return foreign_name(parameter(t)); }
bool continuity(std::string_view& t) { return token(t) == ".CONTINUOUS."; }
/// An instance name written where a number is expected: `#` and its number.
std::int64_t instance_number(std::string_view& t) {
  if (t.empty() || t.front() != '#') fail(StepErrorKind::ExpectedChar, t);
  t.remove_prefix(1);
  return i64(t);
}
/// The magnitude of a vector, the second value unset.
std::array<double, 2> magnitude(std::string_view& t) { return {real(t), 0.0}; }
/// The three components of a colour after its name, fully opaque.
kyr_geometry::color::Color rgb(std::string_view& t) {
  float c[3];
  // The comma is read before each component, since the step that passes over the name stops in
  // front of its comma.
  for (float& v : c) {
    commas1(t);
    v = static_cast<float>(real(t));
  }
  return kyr_geometry::color::Color{1.0f, c[0], c[1], c[2]};
}

// The entities whose fields depend on each other, read by hand.

IfcEntity project(std::string_view& t) {
  IfcProject r;
  r.global_id = text(t);
  commas1(t);
  r.owner_history = reference_or_unset(t);
  commas1(t);
  r.name = text_or_unset(t);
  skip(t, 2);
  // The LongName is tried as a text first. If that throws, t may have moved partway, so it is set
  // back to this place and the parameter is passed over whole; otherwise the references after it
  // would be read from the wrong position.
  const std::string_view before = t;
  try {
    commas1(t);
    r.long_name = text(t);
  } catch (const StepFailure&) {
    t = before;
    commas1(t);
    (void)parameter(t);
    r.long_name = "Unnamed Project";
  }
  commas1(t);
  (void)parameter(t);
  commas1(t);
  r.representation_contexts = references(t);
  commas1(t);
  r.units_in_context = reference(t);
  return r;
}

// The first parameter, the dimensions, is dropped. An unset prefix needs no case of its own, as
// unit() takes a word it does not list for a scale of 1. No factor is stored, which tells the
// record from one of conversion_based_unit.
IfcEntity si_unit(std::string_view& t) {
  (void)token(t);
  commas1(t);
  const std::string_view type = enum_word(t);
  commas1(t);
  const std::string_view prefix = enum_word(t);
  commas1(t);
  const std::string_view name = enum_word(t);
  const auto [scale, kind] = unit(type, prefix, name);
  return IfcNamedUnit{scale, kind, std::nullopt};
}

IfcEntity conversion_based_unit(std::string_view& t) {
  (void)token(t);
  commas1(t);
  const std::string_view type = enum_word(t);
  commas1(t);
  // Taken raw, because unit() looks for the name 'degree' with its quotes.
  const std::string_view name = parameter(t);
  commas1(t);
  // Kept as an id. The parsers see one instance at a time and have no store to look up the measure
  // in, which may also stand later in the file.
  const Id factor = reference(t);
  const auto [scale, kind] = unit(type, std::nullopt, name);
  return IfcNamedUnit{scale, kind, factor};
}

/// A measure with its unit: the number of its typed value ("IFCLENGTHMEASURE(0.3048)"), then the unit.
IfcEntity measure_with_unit(std::string_view& t) {
  const std::string_view whole = parameter(t);
  const auto open = whole.find('(');
  // An empty parameter has no parenthesis and is refused by the first test, so back() is not
  // called on it. For IFCLENGTHMEASURE(0.3048) the inner text is 0.3048, whatever the name of the
  // measure.
  if (open == std::string_view::npos || whole.back() != ')') fail(StepErrorKind::ExpectedChar, whole);
  std::string_view inner = whole.substr(open + 1, whole.size() - open - 2);
  IfcMeasureWithUnit r;
  r.value = real(inner);
  commas1(t);
  r.unit = reference(t);
  return r;
}

/// A site: its placement and shape where the file gives the product's attributes.
IfcEntity site(std::string_view& t) {
  IfcSite r;
  // The placement and the shape are the sixth and seventh parameters: one is read, four are
  // skipped, and the two follow. If any of them does not read, the site is kept without either
  // instead of failing.
  const std::string_view at = t;
  try {
    (void)parameter(t);
    skip(t, 4);
    commas1(t);
    r.object_placement = reference_or_unset(t);
    commas1(t);
    r.representation = reference_or_unset(t);
  } catch (const StepFailure&) {
    // Clears a placement that was already read when the representation failed, so that a site has
    // both read or neither.
    r = {};
  }
  // Leaves t empty but still pointing into the same text; the site's other parameters are not
  // read.
  t = at.substr(at.size());
  return r;
}

/// The parameters `n` and `n + 1` (from 0) of a parameter text, found in one pass without reading
/// the others; nullopt for one the text does not have.
std::array<std::optional<std::string_view>, 2> parameter_pair(std::string_view t, std::size_t n) {
  std::array<std::optional<std::string_view>, 2> out;
  std::size_t depth = 0, index = 0, begin = 0;
  bool quoted = false;
  const char* const data = t.data();
  for (std::size_t i = 0, size = t.size(); i < size; ++i) {
    const char c = data[i];
    // A doubled quote inside a string flips the state twice and so leaves it unchanged: in 'it''s,
    // here' the comma stays inside the string. Parentheses within a string are passed over too.
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      // Only commas outside strings and lists part the parameters. For n = 5 the sixth parameter
      // ends at the sixth such comma, the seventh at the next one, where the scan stops.
      if (index == n) out[0] = t.substr(begin, i - begin);
      if (index == n + 1) {
        out[1] = t.substr(begin, i - begin);
        return out;
      }
      ++index;
      begin = i + 1;
    }
  }
  // The last parameter has no comma after it, so it is taken here, up to the end of the text.
  if (index == n) out[0] = t.substr(begin);
  if (index == n + 1) out[1] = t.substr(begin);
  return out;
}

/// An instance reference "#n" or unset "$"; nullopt in `ok` for anything else.
std::optional<Id> plain_reference(std::string_view p, bool& ok) {
  ok = true;
  // An unset reference is a good answer with no id, so callers must look at `ok` to tell it from a
  // parameter of another form.
  if (p == "$") return std::nullopt;
  if (p.size() < 2 || p.front() != '#') {
    ok = false;
    return std::nullopt;
  }
  // The limit is the largest signed 64-bit number, so the cast to Id cannot change the value.
  // "#12" gives 12, while "#12a" or a number past the limit clears `ok`.
  if (auto v = detail::whole_unsigned(p.substr(1), 0x7fffffffffffffffull)) return static_cast<Id>(*v);
  ok = false;
  return std::nullopt;
}

/// An instance of a name not read otherwise, taken as a product where its sixth and seventh
/// parameters are the ObjectPlacement and Representation of IfcProduct, the latter set.
std::optional<IfcProduct> product_record(std::string_view name, std::string_view parameters) {
  // Counting from 0, parameters 5 and 6. In ('g',$,'Wall',$,$,#20,#30,$) they are #20 and #30,
  // which makes the instance a product with that placement and shape.
  const auto [placement, representation] = parameter_pair(parameters, 5);
  if (!placement || !representation) return std::nullopt;
  bool placement_ok = false, representation_ok = false;
  auto p = plain_reference(*placement, placement_ok);
  auto r = plain_reference(*representation, representation_ok);
  // An unset placement is accepted but an unset representation is not: without a shape the
  // instance stays an unknown entity.
  if (!placement_ok || !representation_ok || !r) return std::nullopt;
  return IfcProduct{lossy_utf8(name), p, r};
}

/// The number of the instance being parsed, which the notes of its parsers name.
thread_local std::int64_t t_instance = 0;

/// The nominal value of a property: a typed value; one of a type not read as such is its inner
/// text (a quoted one decoded), with a warning. A property without a value is not taken.
kyr_geometry::ObjectAttributeValue property_value(std::string_view& t, std::string_view property) {
  if (!t.empty() && t.front() == '$') {
    KYR_WARN(kTarget, "#{}: The IFC property '{}' has no value ($): none is stored for it", t_instance, property);
    // Caught in parse_ifc_entity, which keeps the instance as an unknown entity without a failure,
    // so the missing value does not count as unreadable.
    throw NotTaken{};
  }
  const std::string_view at = t;
  try {
    return typed_value(t);
  } catch (const StepFailure& f) {
    // Only a type that typed_value does not support falls back to text. Malformed input is thrown
    // on and fails the instance.
    if (f.error.kind != StepErrorKind::Unsupported) throw;
  }
  // typed_value may have consumed part of the value before throwing, so the fallback starts again
  // from the beginning of it.
  t = at;
  std::string_view whole = parameter(t);
  const auto open = whole.find('(');
  std::string_view inner = whole.substr(open + 1, whole.size() - open - 2);
  // A quoted inner text is decoded by text(), anything else is kept as written: the type name and
  // its parentheses are gone either way.
  std::string value = !inner.empty() && inner.front() == '\'' ? text(inner) : std::string(inner);
  KYR_WARN(kTarget, "#{}: The IFC property '{}' has a value of the type {}, which is read as the text '{}'", t_instance,
           property, whole.substr(0, open), value);
  return kyr_geometry::ObjectAttributeValue::string(std::move(value));
}

IfcEntity property_single_value(std::string_view& t) {
  // The name is read first because the warnings of property_value mention it. It becomes the key
  // only at the end, once the value is there.
  const std::string name = text(t);
  commas1(t);
  (void)parameter(t);
  commas1(t);
  IfcPropertySingleValue r;
  r.value = property_value(t, name);
  commas1(t);
  (void)parameter(t);
  r.key = kyr_geometry::object_attribute_key_parse(name);
  return r;
}

// Differs from the description of IFCFACEOUTERBOUND in clearing `outer`. Both give the same record
// type, and closed_shell_poly_loops uses the flag to tell the outline of a face from its holes.
IfcEntity face_bound(std::string_view& t) {
  IfcFaceOuterBound r;
  r.bound = reference(t);
  commas1(t);
  r.orientation = logical(t);
  r.outer = false;
  return r;
}

IfcEntity advanced_brep(std::string_view& t) { return IfcManifoldSolidBrep{reference(t), true, {}}; }

/// A brep with voids: its outer shell, then the closed shells of its voids.
template <bool Advanced>
IfcEntity brep_with_voids(std::string_view& t) {
  IfcManifoldSolidBrep r{reference(t), Advanced, {}};
  commas1(t);
  r.voids = references(t);
  return r;
}

/// A list "(a,b,…)" of at least one element read by `Element`, the commas between single.
template <auto Element>
auto list_of(std::string_view& t) {
  if (t.empty() || t.front() != '(') fail(StepErrorKind::ExpectedChar, t);
  t.remove_prefix(1);
  std::vector<decltype(Element(t))> out{Element(t)};
  while (!t.empty() && t.front() == ',') {
    commas1(t);
    out.push_back(Element(t));
  }
  if (t.empty() || t.front() != ')') fail(StepErrorKind::ExpectedChar, t);
  t.remove_prefix(1);
  return out;
}
/// 1-based indices "(1,2,3,…)", and lists of them "((1,2,3),(4,5,6))".
constexpr auto index_list = list_of<u64>;
constexpr auto index_lists = list_of<index_list>;

/// The optional last parameter of a face set, after its comma: a PnIndex, "$", or a list of
/// lists (the NormalIndex of IFC 4's first edition), which is passed over. A flat list is kept:
/// some writers of the first edition wrote its NormalIndex flat, which the builder tells apart
/// from a PnIndex by the data.
template <auto Member>
struct PnIndex {
  template <typename T>
  static void apply(T& r, std::string_view& t) {
    // The text may end with the parameter before this one. The member then keeps its default, as
    // it does for the forms passed over below.
    if (t.empty()) return;
    commas1(t);
    if (t.starts_with("((") || t.starts_with("$")) (void)parameter(t);
    else r.*Member = index_list(t);
  }
};

/// The number of elements of a list parameter "(a,(b,c),…)"; 0 for "$" or an empty list.
std::size_t list_length(std::string_view& t) {
  // parameter() takes the whole list at once, so t moves past it, and the elements are then
  // counted in the copy. "((0.,0.,1.),(0.,1.,0.))" gives 2, the inner commas belonging to the
  // elements.
  std::string_view list = parameter(t);
  if (list == "$" || list == "()") return 0;
  if (list.front() != '(' || list.back() != ')') fail(StepErrorKind::ExpectedChar, list);
  list = list.substr(1, list.size() - 2);
  std::size_t n = 1;
  for (;;) {
    (void)parameter(list);
    if (list.empty()) return n;
    commas1(list);
    ++n;
  }
}

std::optional<double> real_or_unset(std::string_view& t) {
  if (!t.empty() && t.front() == '$') {
    t.remove_prefix(1);
    return std::nullopt;
  }
  return real(t);
}

/// The operator of a mapped item: Axis1, Axis2, LocalOrigin, Scale, then Axis3 and, for the
/// non-uniform kind, Scale2 and Scale3.
IfcEntity transformation_operator(std::string_view& t) {
  IfcTransformationOperator r;
  r.axis1 = reference_or_unset(t);
  commas1(t);
  r.axis2 = reference_or_unset(t);
  commas1(t);
  r.local_origin = reference(t);
  commas1(t);
  r.scale = real_or_unset(t);
  // The uniform operator has no further parameters, so r returns with axis3, scale2 and scale3 at
  // their defaults. operator_placement fills in for those that are unset.
  if (t.empty()) return r;
  commas1(t);
  r.axis3 = reference_or_unset(t);
  if (t.empty()) return r;
  commas1(t);
  r.scale2 = real_or_unset(t);
  commas1(t);
  r.scale3 = real_or_unset(t);
  return r;
}

IfcEntity edge_curve(std::string_view& t) {
  // parse_edge_curve_args returns its error as a value, while the readers of the table report by
  // throwing, so it is turned into a StepFailure here. On success it also gives the text that
  // remains, and t must be moved on to it.
  auto r = parse_edge_curve_args(t);
  if (!r) throw StepFailure{r.error()};
  t = r->second;
  return IfcEdgeCurve{r->first[0], r->first[1], r->first[2]};
}

// A description shared by two entity names.
constexpr Reader kAxis2Placement3D =
    fields<IfcAxis2Placement3D, Set<&IfcAxis2Placement3D::location, reference>, Comma,
           Set<&IfcAxis2Placement3D::axis, reference_or_unset>, Comma,
           Set<&IfcAxis2Placement3D::ref_direction, reference_or_unset>>;

// Built on the first call and shared from then on. Names are matched exactly as they are spelled
// here, in capitals, and the keys are views of string literals, which live as long as the program.
// To read a further entity, add its entry here; a name without one is tried by product_record and
// otherwise kept as unknown.
const std::unordered_map<std::string_view, Reader>& parsers() {
  using P = IfcPropertySingleValue;
  using Proxy = IfcBuildingElementProxy;
  using Shape = IfcShapeRepresentation;
  using Arc = IfcCircularArcSegment2D;
  using VerLine = IfcAlignment2DVerSegLine;
  using VerArc = IfcAlignment2DVerSegCircularArc;
  static const std::unordered_map<std::string_view, Reader> table = {
      {"IFCPROJECT", by_hand<IfcProject>(project)},
      {"IFCRELAGGREGATES",
       fields<IfcRelAggregates, Set<&IfcRelAggregates::global_id, text>, Comma,
              Set<&IfcRelAggregates::owner_history, reference_or_unset>, Skip<2>, Comma,
              Set<&IfcRelAggregates::relating_object, reference>, Comma,
              Set<&IfcRelAggregates::related_objects, references>>},
      {"IFCRELCONTAINEDINSPATIALSTRUCTURE",
       fields<IfcRelContainedInSpatialStructure, Set<&IfcRelContainedInSpatialStructure::global_id, text>, Comma,
              Set<&IfcRelContainedInSpatialStructure::owner_history, reference_or_unset>, Skip<2>, Comma,
              Set<&IfcRelContainedInSpatialStructure::related_elements, references>, Comma,
              Set<&IfcRelContainedInSpatialStructure::relating_structure, reference>>},
      {"IFCRELDEFINESBYPROPERTIES",
       fields<IfcRelDefinesByProperties, Ignore<parameter>, Comma, Set<&IfcRelDefinesByProperties::owner_history, reference_or_unset>,
              Skip<2>, Comma, Set<&IfcRelDefinesByProperties::related_objects, references>, Comma,
              Set<&IfcRelDefinesByProperties::relating_property_definition, reference>>},
      {"IFCRELVOIDSELEMENT",
       fields<IfcRelVoidsElement, Ignore<parameter>, Skip<3>, Comma,
              Set<&IfcRelVoidsElement::relating_building_element, reference>, Comma,
              Set<&IfcRelVoidsElement::related_opening_element, reference>>},
      {"IFCPROPERTYSET",
       fields<IfcPropertySet, Ignore<text>, Comma, Set<&IfcPropertySet::owner_history, reference_or_unset>, Skip<2>, Comma,
              Set<&IfcPropertySet::has_properties, references>>},
      {"IFCPROPERTYSINGLEVALUE", by_hand<P>(property_single_value)},
      {"IFCBUILDINGELEMENTPROXY",
       fields<Proxy, Set<&Proxy::global_id, text>, Comma, Set<&Proxy::owner_history, reference_or_unset>, Comma,
              Set<&Proxy::name, text_or_unset>, Skip<2>, Comma, Set<&Proxy::object_placement, reference_or_unset>, Comma,
              Set<&Proxy::representation, reference_or_unset>, Skip<2>>},
      {"IFCPRODUCTDEFINITIONSHAPE",
       fields<IfcProductDefinitionShape, Ignore<parameter>, Comma, Ignore<parameter>, Comma,
              Set<&IfcProductDefinitionShape::representations, references>>},
      {"IFCSHAPEREPRESENTATION",
       // The identifier and the type are optional: "$" reads as an empty text.
       fields<Shape, Set<&Shape::context_of_items, reference>, Commas0,
              Set<&Shape::representation_identifier, text_or_unset>, Commas0,
              Set<&Shape::representation_type, text_or_unset>, Commas0, Set<&Shape::items, references>>},
      {"IFCLOCALPLACEMENT",
       fields<IfcLocalPlacement, Set<&IfcLocalPlacement::placement_rel_to, reference_or_unset>, Comma,
              Set<&IfcLocalPlacement::relative_placement, reference>>},
      {"IFCSTYLEDITEM",
       fields<IfcStyledItem, Set<&IfcStyledItem::item, reference_or_unset>, Commas0, Set<&IfcStyledItem::styles, references>,
              Commas0, Ignore<parameter>>},
      {"IFCPRESENTATIONSTYLE", fields<IfcPresentationStyle, Set<&IfcPresentationStyle::styles, references>>},
      {"IFCSURFACESTYLE",
       fields<IfcSurfaceStyle, Set<&IfcSurfaceStyle::name_is_foreign, foreign_name_token>, Commas0, Ignore<parameter>,
              Commas0, Set<&IfcSurfaceStyle::styles, references>>},
      {"IFCSURFACESTYLESHADING",
       fields<IfcSurfaceStyleShading, Set<&IfcSurfaceStyleShading::surface_colour, reference>, Tail>},
      {"IFCCURVESTYLE",
       fields<IfcCurveStyle, Set<&IfcCurveStyle::name_is_foreign, foreign_name_token>, Skip<2>, Commas0,
              Set<&IfcCurveStyle::curve_colour, reference>, Tail>},
      {"IFCCOLOURRGB", fields<IfcColourRgb, Ignore<parameter>, Set<&IfcColourRgb::colour, rgb>>},
      {"IFCSIUNIT", by_hand<IfcNamedUnit>(si_unit)},
      {"IFCCONVERSIONBASEDUNIT", by_hand<IfcNamedUnit>(conversion_based_unit)},
      {"IFCMEASUREWITHUNIT", by_hand<IfcMeasureWithUnit>(measure_with_unit)},
      {"IFCMAPPEDITEM",
       fields<IfcMappedItem, Set<&IfcMappedItem::mapping_source, reference>, Comma,
              Set<&IfcMappedItem::mapping_target, reference>>},
      {"IFCREPRESENTATIONMAP",
       fields<IfcRepresentationMap, Set<&IfcRepresentationMap::mapping_origin, reference>, Comma,
              Set<&IfcRepresentationMap::mapped_representation, reference>>},
      {"IFCCARTESIANTRANSFORMATIONOPERATOR3D", by_hand<IfcTransformationOperator>(transformation_operator)},
      {"IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM", by_hand<IfcTransformationOperator>(transformation_operator)},
      {"IFCUNITASSIGNMENT", fields<IfcUnitAssignment, Set<&IfcUnitAssignment::units, references>>},
      {"IFCPROJECTEDCRS",
       fields<IfcProjectedCRS, Set<&IfcProjectedCRS::name, text_or_unset>, Comma,
              Set<&IfcProjectedCRS::description, text_or_unset>, Skip<5>>},
      {"IFCCARTESIANPOINT", fields<IfcCartesianPoint, Set<&IfcCartesianPoint::coordinates, point>>},
      {"IFCCARTESIANPOINTLIST3D", fields<IfcCartesianPointList3D, Set<&IfcCartesianPointList3D::coordinates, points>>},
      {"IFCTRIANGULATEDFACESET",
       fields<IfcTriangulatedFaceSet, Set<&IfcTriangulatedFaceSet::coordinates, instance_number>, Comma,
              Set<&IfcTriangulatedFaceSet::normals, list_length>, Skip<1>, Comma,
              Set<&IfcTriangulatedFaceSet::coord_index, index_triples>, PnIndex<&IfcTriangulatedFaceSet::pn_index>>},
      // The orientation reference, then the magnitude.
      {"IFCVECTOR", fields<IfcVector, Ignore<reference>, Comma, Set<&IfcVector::values, magnitude>>},
      {"IFCAXIS2PLACEMENT3D", kAxis2Placement3D},
      {"IFCAXIS", kAxis2Placement3D},
      {"IFCLINE", fields<IfcLine, Set<&IfcLine::pnt, reference>, Comma, Set<&IfcLine::dir, reference>>},
      // The position reference, then the radius.
      {"IFCCIRCLE", fields<IfcCircle, Ignore<reference>, Comma, Set<&IfcCircle::radius, real>>},
      {"IFCPLANE", fields<IfcPlane, Set<&IfcPlane::position, reference>>},
      {"IFCPOLYLINE", fields<IfcPolyline, Set<&IfcPolyline::polygon, references>>},
      {"IFCPOLYLOOP", fields<IfcPolyLoop, Set<&IfcPolyLoop::polygon, references>>},
      {"IFCFACE", fields<IfcFace, Set<&IfcFace::bounds, references>>},
      {"IFCFACEOUTERBOUND",
       fields<IfcFaceOuterBound, Set<&IfcFaceOuterBound::bound, reference>, Comma,
              Set<&IfcFaceOuterBound::orientation, logical>>},
      {"IFCFACEBOUND", by_hand<IfcFaceOuterBound>(face_bound)},
      {"IFCCLOSEDSHELL", fields<IfcClosedShell, Set<&IfcClosedShell::cfs_faces, references>>},
      // Open shells and connected face sets are read as their faces, as closed shells are.
      {"IFCOPENSHELL", fields<IfcClosedShell, Set<&IfcClosedShell::cfs_faces, references>>},
      {"IFCCONNECTEDFACESET", fields<IfcClosedShell, Set<&IfcClosedShell::cfs_faces, references>>},
      {"IFCEDGELOOP", fields<IfcEdgeLoop, Set<&IfcEdgeLoop::edge_list, references>>},
      {"IFCORIENTEDEDGE",
       fields<IfcOrientedEdge, Ignore<parameter>, Comma, Ignore<parameter>, Comma,
              Set<&IfcOrientedEdge::edge_element, reference>, Comma, Set<&IfcOrientedEdge::orientation, logical>>},
      {"IFCEDGECURVE", by_hand<IfcEdgeCurve>(edge_curve)},
      {"IFCVERTEXPOINT", fields<IfcVertexPoint, Set<&IfcVertexPoint::vertex_geometry, reference>>},
      {"IFCADVANCEDBREP", by_hand<IfcManifoldSolidBrep>(advanced_brep)},
      {"IFCFACETEDBREP", fields<IfcManifoldSolidBrep, Set<&IfcManifoldSolidBrep::outer, reference>>},
      {"IFCFACETEDBREPWITHVOIDS", by_hand<IfcManifoldSolidBrep>(brep_with_voids<false>)},
      {"IFCADVANCEDBREPWITHVOIDS", by_hand<IfcManifoldSolidBrep>(brep_with_voids<true>)},
      {"IFCSHELLBASEDSURFACEMODEL",
       fields<IfcShellBasedSurfaceModel, Set<&IfcShellBasedSurfaceModel::sbsm_boundary, references>>},
      {"IFCFACEBASEDSURFACEMODEL",
       fields<IfcShellBasedSurfaceModel, Set<&IfcShellBasedSurfaceModel::sbsm_boundary, references>>},
      {"IFCGEOMETRICCURVESET", fields<IfcGeometricCurveSet, Set<&IfcGeometricCurveSet::elements, references>>},
      {"IFCCOMPOSITECURVE",
       fields<IfcCompositeCurve, Set<&IfcCompositeCurve::segments, references>, Comma, Ignore<parameter>>},
      {"IFCCOMPOSITECURVESEGMENT",
       fields<IfcCompositeCurveSegment, Set<&IfcCompositeCurveSegment::continuous, continuity>, Comma, Ignore<parameter>,
              Comma, Set<&IfcCompositeCurveSegment::parent_curve, reference>>},
      {"IFCALIGNMENT",
       fields<IfcAlignment, Set<&IfcAlignment::global_id, text>, Comma, Set<&IfcAlignment::owner_history, reference_or_unset>,
              Skip<5>, Comma, Set<&IfcAlignment::axis, reference>, Tail>},
      {"IFCALIGNMENTCURVE",
       fields<IfcAlignmentCurve, Set<&IfcAlignmentCurve::horizontal, reference>, Comma,
              Set<&IfcAlignmentCurve::vertical, reference>, Comma, Set<&IfcAlignmentCurve::tag, text>>},
      {"IFCALIGNMENT2DHORIZONTAL",
       fields<IfcAlignment2DHorizontal, Set<&IfcAlignment2DHorizontal::start_dist_along, real>, Comma,
              Set<&IfcAlignment2DHorizontal::segments, references>>},
      {"IFCALIGNMENT2DHORIZONTALSEGMENT",
       fields<IfcAlignment2DHorizontalSegment, Ignore<logical>, Comma, Ignore<text>, Comma, Ignore<text>, Comma,
              Set<&IfcAlignment2DHorizontalSegment::curve_geometry, reference>>},
      {"IFCLINESEGMENT2D",
       fields<IfcLineSegment2D, Set<&IfcLineSegment2D::start_point, reference>, Comma,
              Set<&IfcLineSegment2D::start_direction, real>, Comma, Set<&IfcLineSegment2D::segment_length, real>>},
      {"IFCCIRCULARARCSEGMENT2D",
       fields<Arc, Set<&Arc::start_point, reference>, Comma, Set<&Arc::start_direction, real>, Comma,
              Set<&Arc::segment_length, real>, Comma, Set<&Arc::radius, real>, Comma, Set<&Arc::is_ccw, logical>>},
      {"IFCALIGNMENT2DVERTICAL", fields<IfcAlignment2DVertical, Set<&IfcAlignment2DVertical::segments, references>>},
      {"IFCALIGNMENT2DVERSEGLINE",
       fields<VerLine, Ignore<logical>, Comma, Ignore<text>, Comma, Ignore<text>, Comma,
              Set<&VerLine::start_dist_along, real>, Comma, Set<&VerLine::horizontal_length, real>, Comma,
              Set<&VerLine::start_height, real>, Comma, Set<&VerLine::start_gradient, real>>},
      {"IFCALIGNMENT2DVERSEGCIRCULARARC",
       fields<VerArc, Ignore<logical>, Comma, Ignore<text>, Comma, Ignore<text>, Comma,
              Set<&VerArc::start_dist_along, real>, Comma, Set<&VerArc::horizontal_length, real>, Comma,
              Set<&VerArc::start_height, real>, Comma, Set<&VerArc::start_gradient, real>, Comma,
              Set<&VerArc::radius, real>, Comma, Set<&VerArc::is_convex, logical>>},
      {"IFCADVANCEDFACE", fields<IfcAdvancedFace>},
      {"IFCAPPLICATION", fields<IfcApplication>},
      {"IFCBSPLINESURFACEWITHKNOTS", fields<IfcBSplineSurfaceWithKnots>},
      {"IFCDIRECTION", fields<IfcDirection, Set<&IfcDirection::direction_ratios, point>>},
      {"IFCPOLYGONALFACESET",
       fields<IfcPolygonalFaceSet, Set<&IfcPolygonalFaceSet::coordinates, instance_number>, Skip<1>, Comma,
              Set<&IfcPolygonalFaceSet::faces, references>, PnIndex<&IfcPolygonalFaceSet::pn_index>>},
      {"IFCINDEXEDPOLYGONALFACE", fields<IfcIndexedPolygonalFace, Set<&IfcIndexedPolygonalFace::coord_index, index_list>>},
      {"IFCINDEXEDPOLYGONALFACEWITHVOIDS",
       fields<IfcIndexedPolygonalFace, Set<&IfcIndexedPolygonalFace::coord_index, index_list>, Comma,
              Set<&IfcIndexedPolygonalFace::inner_coord_indices, index_lists>>},
      {"IFCGEOMETRICREPRESENTATIONCONTEXT", fields<IfcGeometricRepresentationContext>},
      {"IFCORGANIZATION", fields<IfcOrganization>},
      {"IFCOWNERHISTORY", fields<IfcOwnerHistory>},
      {"IFCPERSON", fields<IfcPerson>},
      {"IFCPERSONANDORGANIZATION", fields<IfcPersonAndOrganization>},
      {"IFCSITE", by_hand<IfcSite>(site)},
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
  // 21 is the length of head and end together (17 + 4), so the two cannot overlap and the length
  // taken below cannot go under zero. Header lines of another form are passed without a check.
  if (line.size() < 21 || !line.starts_with(head) || !line.ends_with(end)) return {};
  std::string version = lossy_utf8(line.substr(head.size(), line.size() - head.size() - end.size()));
  // FILE_SCHEMA(('IFC4X3')); gives 4X3 and then 4.3, which is accepted; IFC2X3 gives 2.3 and is
  // refused, the message showing the version with its dot.
  std::replace(version.begin(), version.end(), 'X', '.');
  if (version.empty() || version.front() != '4')
    return fail_text("Only IFC version 4.x is supported by KYR. This file is IFC version " + version);
  return {};
}

} // namespace

std::expected<std::pair<double, UnitKind>, StepParseError> unit_from_step(std::string_view unit_type,
                                                                          std::optional<std::string_view> prefix,
                                                                          std::string_view name) {
  // The parsers report by throwing and this interface by value, so the exception ends here.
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
  // A name outside the table is not an error: it becomes a product if its parameters have that
  // form, and else an unknown entity holding its name and parameter text.
  if (it == table.end()) {
    if (auto product = product_record(name, parameters)) return std::move(*product);
    return UnknownEntity{lossy_utf8(name), lossy_utf8(parameters), id, nullptr};
  }
  // Set before the parser runs, since the warnings of property_value name the instance by it. It
  // is kept per thread, so parsing on several threads does not mix up the numbers.
  t_instance = id;
  try {
    std::string_view t = parameters;
    // t is a copy that the parser consumes; `parameters` stays whole for the unknown entity built
    // below.
    return it->second.parse(t);
  } catch (StepFailure& f) {
    return std::unexpected(std::move(f.error));
  } catch (const NotTaken&) {
    return UnknownEntity{lossy_utf8(name), lossy_utf8(parameters), id, nullptr};
  }
}

Result<IfcEntries> read_data_section(InputFile& input, std::string_view file_name) {
  IfcEntries out;
  // Room for the instances that the file's size gives at kBytesPerInstance each (real files take
  // more a line), up to kMostReserved: the list is not moved, twice its size, as it grows.
  constexpr std::uint64_t kBytesPerInstance = 40, kMostReserved = std::uint64_t{1} << 22;
  // A file of 4,000,000 bytes gets room for 100,000 instances. A size that is not known reserves
  // nothing, and a huge one no more than 4,194,304 entries, so the size alone cannot ask for more
  // memory than that.
  out.reserve(static_cast<std::size_t>(std::min(input.size_hint().value_or(0) / kBytesPerInstance, kMostReserved)));
  StatementReader statements(input, file_name);
  // One statement in its canonical spelling; `line_no` is the line it begins on.
  const auto take = [&](std::string_view text, std::uint64_t line_no) -> Status {
    if (text.empty()) return {};
    // Statements that are not instances, such as those of the header, pass through the schema
    // check and leave no entry.
    if (text.front() != '#') {
      if (auto schema = check_file_schema(text); !schema)
        return fail_text(fmt::format("{} ({}{}line {}, FILE_SCHEMA)", schema.error().display(), file_name,
                                     file_name.empty() ? "" : ", ", line_no));
      return {};
    }
    KYR_TRY(StepRecord record, parse_step_record(text));
    std::string_view parameters = record.arguments;
    // Both parentheses are still part of the text, so two characters is the least; with that, the
    // subtraction below cannot wrap. "()" passes and leaves an empty parameter text.
    if (parameters.size() < 2) return fail_text("We have an empty IfcEntity, which should not happen.");
    if (parameters.front() != '(' && parameters.back() != ')')
      return fail_text("Content byte line is wrongly pre-parsed.");
    parameters = parameters.substr(1, parameters.size() - 2);
    auto entity = parse_ifc_entity(record.number, record.name, parameters);
    // A failure can only come from a reader of the table, because names outside it return before
    // any parsing. So the lookup by at() below finds its entry.
    if (!entity) {
      // Kept with its refusal, which fails the reading where the instance is needed.
      auto failure = std::make_shared<UnreadableInstance>(UnreadableInstance{
          parsers().at(record.name).kind,
          detail::located(kyr_helper::ErrorReport::message(fmt::format("Parsing of IFC entity #{} {} failed: {}",
                                                                       record.number, record.name,
                                                                       entity.error().description())),
                          {std::string(file_name), line_no, std::nullopt})});
      entity = UnknownEntity{lossy_utf8(record.name), lossy_utf8(parameters), record.number, std::move(failure)};
    }
    // Entries stay in file order, and an id given twice keeps both of its entries here;
    // index_by_id decides which one a lookup finds.
    out.emplace_back(record.number, std::move(*entity));
    return {};
  };
  for (;;) {
    KYR_TRY(std::optional<Statement> statement, statements.next());
    if (!statement) return out;
    KYR_TRY_VOID(take(statement->text, statement->line));
  }
}

// Without a file size, 32 bytes an entry stand in for it. That fallback reads entries_, so
// entries_ has to be declared before file_bytes_ in the class, members being initialised in the
// order of their declaration.
IfcEntityStore::IfcEntityStore(IfcEntries entries, std::uint64_t file_bytes)
    : entries_(std::move(entries)), file_bytes_(file_bytes != 0 ? file_bytes : 32 * entries_.size()) {
  index_by_id();
  // Each kind's list at its size at once (the unknown kind's also holds the unreadable ones).
  std::array<std::size_t, std::variant_size_v<IfcEntity>> counts{};
  for (const auto& entry : entries_) ++counts[entity_kind(entry.second)];
  // The unknown kind is left to grow by itself, since its count includes the unreadable instances,
  // which go to another list.
  for (IfcEntityKind kind = 0; kind < counts.size(); ++kind)
    if (counts[kind] != 0 && kind != kind_of<UnknownEntity>()) by_kind_[kind].reserve(counts[kind]);
  // Positions are added in rising order, so the front of each list is its first instance in the
  // file; note_first_unreadable relies on that. An unreadable instance is listed under the kind it
  // should have had and not among the unknown ones.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto* unknown = entity_if<UnknownEntity>(&entries_[i].second);
    if (unknown != nullptr && unknown->failure) unreadable_by_kind_[unknown->failure->kind].push_back(i);
    else by_kind_[entity_kind(entries_[i].second)].push_back(i);
  }
}

IfcEntityStore build_entity_store(IfcEntries entries, std::uint64_t file_bytes) {
  return IfcEntityStore(std::move(entries), file_bytes);
}

void IfcEntityStore::note_if_unreadable(const IfcEntity& e, IfcEntityKind kind) const {
  const auto* unknown = entity_if<UnknownEntity>(&e);
  // Only the first failure is kept, and only when the kind asked for is the one that the instance
  // would have had. An unknown entity without a failure changes nothing.
  if (!needed_ && unknown != nullptr && unknown->failure && unknown->failure->kind == kind) needed_ = unknown->failure;
}

void IfcEntityStore::note_first_unreadable(IfcEntityKind kind, std::size_t before) const {
  // Notes the kind's first unreadable instance if it stands before position `before`. A list in
  // the map holds at least one position, as it is made by the push that fills it, so front() is
  // valid.
  const auto it = unreadable_by_kind_.find(kind);
  if (it != unreadable_by_kind_.end() && it->second.front() < before)
    note_if_unreadable(entries_[it->second.front()].second, kind);
}

namespace {

constexpr std::size_t kNoEntry = ~std::size_t{0};
// Marks a slot without an entry. index_by_id builds the dense table only for fewer entries than
// this value, so no position can equal it or overflow 32 bits.
constexpr std::uint32_t kNoDenseEntry = ~std::uint32_t{0};

/// The first slot of an id in a table of 2^bits slots (Fibonacci hashing).
std::size_t first_slot(Id id, int bits) {
  // The top bits of the product choose the slot, so the result is below 2^bits. `bits` must be at
  // least 1, since a shift by 64 is undefined; index_by_id starts at 4.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

} // namespace

void IfcEntityStore::index_by_id() {
  // Files number their instances from 1 on with few gaps: there the table is indexed by the id
  // itself, so that instances that refer to their neighbours (as writers lay them out) are found
  // in memory near each other. Ids spread wider than four slots an entry take the hash table.
  if (!entries_.empty() && entries_.size() < kNoDenseEntry) {
    const auto [lo, hi] = std::minmax_element(entries_.begin(), entries_.end(),
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Subtracted as unsigned numbers, so that ids far apart, one of them negative, do not
    // overflow.
    const auto span = static_cast<std::uint64_t>(hi->first) - static_cast<std::uint64_t>(lo->first);
    // With 100 entries the limit is 1424: ids from 1 to 1000 span 999 and take a dense table of
    // 1000 slots, while a single id of 5000 among them sends the store to the hash table. The
    // constant lets small files be dense even when their ids are sparse.
    if (span < 4 * static_cast<std::uint64_t>(entries_.size()) + 1024) {
      dense_base_ = lo->first;
      dense_.assign(static_cast<std::size_t>(span) + 1, kNoDenseEntry);
      // An id given twice names its last instance.
      for (std::size_t i = 0; i < entries_.size(); ++i)
        dense_[static_cast<std::size_t>(entries_[i].first - dense_base_)] = static_cast<std::uint32_t>(i);
      return;
    }
  }
  // At most two thirds of the slots taken, so that a search meets a free slot soon.
  slot_bits_ = 4;
  while ((std::size_t{1} << slot_bits_) * 2 < entries_.size() * 3) ++slot_bits_;
  // For 1,000,000 entries this is 2^21 = 2,097,152 slots, about half of them taken. The number of
  // slots is a power of two, so the mask below can wrap the search around. An empty store gets 16
  // free slots.
  slots_.assign(std::size_t{1} << slot_bits_, kNoEntry);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t s = first_slot(entries_[i].first, slot_bits_);
    // An id given twice names its last instance.
    while (slots_[s] != kNoEntry && entries_[slots_[s]].first != entries_[i].first) s = (s + 1) & mask;
    slots_[s] = i;
  }
}

const IfcEntity* IfcEntityStore::find_by_id(Id id) const {
  if (!dense_.empty()) {
    // An id below dense_base_ wraps to a large number, so the one comparison with the size refuses
    // ids on both sides of the table.
    const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(dense_base_);
    if (at >= dense_.size() || dense_[static_cast<std::size_t>(at)] == kNoDenseEntry) return nullptr;
    return &entries_[dense_[static_cast<std::size_t>(at)]].second;
  }
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  // Walks the same slots as index_by_id did when it placed the id. The search ends because that
  // function leaves at least a third of the slots free, and a free slot means that the id is not
  // there. The pointer returned is into entries_ and holds only while that list is unchanged.
  for (std::size_t s = first_slot(id, slot_bits_);; s = (s + 1) & mask) {
    const std::size_t at = slots_[s];
    if (at == kNoEntry) return nullptr;
    if (entries_[at].first == id) return &entries_[at].second;
  }
}

const std::vector<std::size_t>* IfcEntityStore::entities_of_kind(IfcEntityKind kind) const {
  // nullptr, not an empty list, stands for a kind without readable instances; callers have to test
  // for it.
  const auto it = by_kind_.find(kind);
  return it == by_kind_.end() ? nullptr : &it->second;
}

Result<std::string> IfcEntityStore::project_name() const {
  const auto* p = first_of_kind<IfcProject>();
  if (p == nullptr) return kyr_helper::fail_message("Project name not found.");
  return p->long_name;
}

LayerSrs epsg_code_from_crs_name(std::string_view name) {
  LayerSrs srs;
  const auto colon = name.find(':');
  // "EPSG:25832" gives 25832. A name without a colon, with another authority or with "epsg" in
  // small letters leaves the code unset.
  if (colon == std::string_view::npos || name.substr(0, colon) != "EPSG") return srs;
  // Read as an unsigned 32-bit number and then kept only if it fits the signed field, so a larger
  // one leaves the code unset instead of turning negative.
  if (auto v = detail::whole_unsigned(name.substr(colon + 1), 0xffffffffu))
    if (*v <= 0x7fffffffu) srs.epsg = static_cast<std::int32_t>(*v);
  return srs;
}

StepPoint Placement::apply(const StepPoint& p) const {
  // axes[a] is where the unit vector a of the local system ends up, so the point is the origin
  // plus each coordinate times its axis. The axes need not have length 1: scaling() and
  // operator_placement put their factors into them.
  StepPoint out = origin;
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t c = 0; c < 3; ++c) out[c] += p[a] * axes[a][c];
  return out;
}

Placement Placement::after(const Placement& inner) const {
  Placement out;
  // The result applies `inner` first and this placement second. With this origin at (10,0,0) and x
  // turned to (0,1,0), an inner origin of (5,0,0) lands at (10,5,0). Swapping the two gives
  // another placement. The inner axes are turned by the axes alone, without the origin, as they
  // are directions.
  out.origin = apply(inner.origin);
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t c = 0; c < 3; ++c)
      out.axes[a][c] = inner.axes[a][0] * axes[0][c] + inner.axes[a][1] * axes[1][c] + inner.axes[a][2] * axes[2][c];
  return out;
}

namespace {

double dot(const StepPoint& a, const StepPoint& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
StepPoint cross(const StepPoint& a, const StepPoint& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
/// `v` at length 1; nullopt for a vector without a direction.
std::optional<StepPoint> unit_vector(const StepPoint& v) {
  const double n = std::sqrt(dot(v, v));
  // Written as a negated comparison so that NaN is refused along with vectors of almost no length.
  if (!(n > 1e-12) || !std::isfinite(n)) return std::nullopt;
  return StepPoint{v[0] / n, v[1] / n, v[2] / n};
}

/// The axes of an IfcAxis2Placement3D: z along Axis (default up), x along the part of
/// RefDirection (default east) square to z, y = z × x.
Result<Placement> axis2_placement(Id id, const IfcAxis2Placement3D& a, const IfcEntityStore& store) {
  Placement p;
  // A location, axis or direction that the store does not find leaves the default in place; only
  // vectors that were found but give no axes are an error.
  if (const auto* location = store.find<IfcCartesianPoint>(a.location)) p.origin = location->coordinates;
  StepPoint z{0, 0, 1}, x{1, 0, 0};
  if (const auto* axis = store.find<IfcDirection>(a.axis)) z = axis->direction_ratios;
  if (const auto* ref = store.find<IfcDirection>(a.ref_direction)) x = ref->direction_ratios;
  const auto z_unit = unit_vector(z);
  std::optional<StepPoint> x_unit;
  if (z_unit) {
    // Takes the part of x that runs along z away, so the axes are square even if the file's are
    // not: z = (0,0,1) and x = (1,0,1) give (1,0,0). If nothing is left, x runs along z and the
    // placement is refused below.
    const double along = dot(x, *z_unit);
    x_unit = unit_vector({x[0] - along * (*z_unit)[0], x[1] - along * (*z_unit)[1], x[2] - along * (*z_unit)[2]});
  }
  if (!x_unit)
    return kyr_helper::fail_message(fmt::format(
        "The placement IfcAxis2Placement3D #{} has no axes: its Axis is zero or its RefDirection runs along it", id));
  // z_unit can be read here: without it x_unit would have stayed empty and the function would have
  // returned.
  p.axes = {*x_unit, cross(*z_unit, *x_unit), *z_unit};
  return p;
}

} // namespace

Placement Placement::scaling(double factor) {
  Placement p;
  p.axes = {{{factor, 0, 0}, {0, factor, 0}, {0, 0, factor}}};
  return p;
}

Result<Placement> Placements::of(Id id) {
  // The links from this one outwards, up to one already worked out or the outermost. A link
  // worked out before counts with the links outside it, so that the bound holds however the
  // products along a chain share its work.
  std::vector<Id> chain;
  // Only links not yet worked out are entered, and meeting one of them again means that the chain
  // runs in a circle, which would otherwise not end.
  std::unordered_map<Id, std::size_t> seen;
  const Done* outer = nullptr;
  for (std::optional<Id> at = id; at;) {
    // An earlier call already placed this link, with everything outside it, so the walk can stop
    // here and build on that result.
    if (const auto done = done_.find(*at); done != done_.end()) {
      outer = &done->second;
      break;
    }
    const auto* local = store_.find<IfcLocalPlacement>(*at);
    // A reference that is not an IfcLocalPlacement ends the chain, and the links found so far are
    // placed from the identity.
    if (local == nullptr) break;
    if (!seen.emplace(*at, chain.size()).second)
      return kyr_helper::fail_message(
          fmt::format("The placement IfcLocalPlacement #{} is placed relative to itself through its chain", *at));
    // Stops the walk itself at the bound. The test after the loop adds the links outside a stored
    // one: with 3 new links on a stored one of 5, the chain counts as 8.
    if (chain.size() == kMostPlacementLinks) return too_deep(id);
    chain.push_back(*at);
    at = local->placement_rel_to;
  }
  const std::size_t outside = outer != nullptr ? outer->links : 0;
  if (chain.size() + outside > kMostPlacementLinks) return too_deep(id);
  // From the outermost inwards: each link is placed within the one it is relative to.
  Placement out = outer != nullptr ? outer->placement : Placement{};
  std::size_t links = outside;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto* local = store_.find<IfcLocalPlacement>(*it);
    // A link whose relative placement is not an IfcAxis2Placement3D adds nothing of its own and
    // takes the placement of the link outside it. It still counts as a link and is stored.
    if (const auto* axes = store_.find<IfcAxis2Placement3D>(local->relative_placement)) {
      KYR_TRY(Placement inner, axis2_placement(local->relative_placement, *axes, store_));
      out = out.after(inner);
    }
    // Every link on the way is stored, not only the one asked for, so a later product that hangs
    // on any of them starts from there.
    done_.emplace(*it, Done{out, ++links});
  }
  return out;
}

std::unexpected<kyr_helper::ErrorReport> Placements::too_deep(Id id) {
  return kyr_helper::fail_message(fmt::format(
      "The placement IfcLocalPlacement #{} is placed within a chain of more than {} placements", id, kMostPlacementLinks));
}

// Works with a table of its own that is dropped afterwards. For many products one Placements
// should be kept, as proxy_representations does, so that the common outer links are worked out
// once.
Result<Placement> local_placement(Id id, const IfcEntityStore& store) { return Placements(store).of(id); }

Result<Placement> axis_placement(Id id, const IfcEntityStore& store) {
  // An id that is not such a placement gives the identity and no error.
  if (const auto* axes = store.find<IfcAxis2Placement3D>(id)) return axis2_placement(id, *axes, store);
  return Placement{};
}

Result<Placement> operator_placement(Id id, const IfcEntityStore& store) {
  const auto* op = store.find<IfcTransformationOperator>(id);
  if (op == nullptr) return Placement{};
  const auto direction = [&](const std::optional<Id>& d) -> std::optional<StepPoint> {
    if (const auto* dir = store.find<IfcDirection>(d)) return dir->direction_ratios;
    return std::nullopt;
  };
  const auto refused = [&] {
    return kyr_helper::fail_message(fmt::format(
        "The operator IfcCartesianTransformationOperator3D #{} has no axes: one is zero or two run along each other", id));
  };
  // The axes are fixed in the order z, x, y: z keeps its direction, x loses its part along z, and
  // y its parts along both. The order matters when the given axes are not square to each other.
  const auto z = unit_vector(direction(op->axis3).value_or(StepPoint{0, 0, 1}));
  if (!z) return refused();
  const StepPoint x_given =
      direction(op->axis1).value_or(*z == StepPoint{1, 0, 0} ? StepPoint{0, 1, 0} : StepPoint{1, 0, 0});
  const double xz = dot(x_given, *z);
  const auto x = unit_vector({x_given[0] - xz * (*z)[0], x_given[1] - xz * (*z)[1], x_given[2] - xz * (*z)[2]});
  if (!x) return refused();
  // A given Axis2 keeps its side: with x = (1,0,0), z = (0,0,1) and Axis2 = (0,-1,0), y stays
  // (0,-1,0) and the operator mirrors. Taking the cross product for every operator would lose the
  // mirroring.
  const StepPoint y_given = direction(op->axis2).value_or(cross(*z, *x));
  const double yx = dot(y_given, *x), yz = dot(y_given, *z);
  const auto y = unit_vector({y_given[0] - yx * (*x)[0] - yz * (*z)[0], y_given[1] - yx * (*x)[1] - yz * (*z)[1],
                              y_given[2] - yx * (*x)[2] - yz * (*z)[2]});
  if (!y) return refused();
  // A missing Scale is 1, and a missing Scale2 or Scale3 follows Scale: a Scale of 2 alone gives
  // 2, 2, 2, and with a Scale3 of 5 it gives 2, 2, 5.
  const double s1 = op->scale.value_or(1.0), s2 = op->scale2.value_or(s1), s3 = op->scale3.value_or(s1);
  for (const double scale : {s1, s2, s3})
    if (scale == 0 || !std::isfinite(scale))
      return kyr_helper::fail_message(fmt::format(
          "The operator IfcCartesianTransformationOperator3D #{} scales by {}, which gives no body", id, scale));
  Placement p;
  if (const auto* origin = store.find<IfcCartesianPoint>(op->local_origin)) p.origin = origin->coordinates;
  p.axes = {StepPoint{(*x)[0] * s1, (*x)[1] * s1, (*x)[2] * s1}, StepPoint{(*y)[0] * s2, (*y)[1] * s2, (*y)[2] * s2},
            StepPoint{(*z)[0] * s3, (*z)[1] * s3, (*z)[2] * s3}};
  return p;
}

std::vector<ShapedProduct> shaped_products(const IfcEntityStore& store) {
  std::vector<ShapedProduct> out;
  // Room for every product at once: a file of many products makes no list twice its size.
  std::size_t products = 0;
  for (const IfcEntityKind kind : {kind_of<IfcBuildingElementProxy>(), kind_of<IfcProduct>(), kind_of<IfcSite>()})
    if (const auto* list = store.entities_of_kind(kind)) products += list->size();
  out.reserve(products);
  // Goes through the entries and not the lists by kind, so that the products come out in file
  // order across the three kinds. Those without a representation are passed over, which makes the
  // room reserved above an upper bound.
  for (const auto& [id, entity] : store.entries()) {
    if (const auto* proxy = entity_if<IfcBuildingElementProxy>(&entity); proxy != nullptr && proxy->representation)
      out.push_back({id, "IFCBUILDINGELEMENTPROXY", proxy->object_placement, *proxy->representation});
    else if (const auto* product = entity_if<IfcProduct>(&entity); product != nullptr && product->representation)
      out.push_back({id, product->entity, product->object_placement, *product->representation});
    else if (const auto* site = entity_if<IfcSite>(&entity); site != nullptr && site->representation)
      out.push_back({id, "IFCSITE", site->object_placement, *site->representation});
  }
  return out;
}

bool body_left_out(std::string_view entity) {
  return entity == "IFCOPENINGELEMENT" || entity == "IFCOPENINGSTANDARDCASE" || entity == "IFCSPACE";
}

Result<std::vector<PlacedRepresentation>> proxy_representations(const IfcEntityStore& store, const Placement& root) {
  std::vector<PlacedRepresentation> out;
  // One table for all products: a storey's placement shared by thousands of them is worked out
  // once.
  Placements placements(store);
  const auto products = shaped_products(store);
  out.reserve(products.size()); // a shape of one representation each, as most products have
  for (const auto& product : products) {
    if (body_left_out(product.entity)) continue;
    const auto* shape = store.find<IfcProductDefinitionShape>(product.shape);
    if (shape == nullptr) continue;
    Placement placement;
    if (product.object_placement) {
      // A placement that cannot be worked out fails the whole call, not only this product. A
      // product without one stays at the identity and so directly under `root`.
      KYR_TRY(placement, placements.of(*product.object_placement));
    }
    // `root` goes outermost, so a scale in it applies to the products' origins as well as to their
    // shapes.
    placement = root.after(placement);
    for (Id r : shape->representations)
      if (const auto* rep = store.find<IfcShapeRepresentation>(r))
        out.push_back({r, placement, rep, product.id, product.entity});
  }
  return out;
}

std::vector<PlacedRepresentation> all_shape_representations(const IfcEntityStore& store) {
  std::vector<PlacedRepresentation> out;
  // These come without a product: the placement is the identity, the product id 0 and the entity
  // name empty, and repeated use of a shape by several products does not show.
  for (const auto& [id, rep] : store.all<IfcShapeRepresentation>()) out.push_back({id, Placement{}, rep, 0, {}});
  return out;
}

std::vector<LoopFace> closed_shell_poly_loops(const Ids& shells, const IfcEntityStore& store) {
  std::vector<LoopFace> out;
  for (Id s : shells)
    if (const auto* shell = store.find<IfcClosedShell>(s))
      for (Id f : shell->cfs_faces) {
        const auto* face = store.find<IfcFace>(f);
        // Only plain IfcFace records are taken; a reference to anything else is passed over
        // without an error.
        if (face == nullptr) continue;
        std::vector<std::pair<const IfcPolyLoop*, bool>> loops; // with whether the bound is the outer one
        for (Id b : face->bounds)
          if (const auto* bound = store.find<IfcFaceOuterBound>(b))
            if (const auto* loop = store.find<IfcPolyLoop>(bound->bound)) loops.emplace_back(loop, bound->outer);
        // Bounds whose loop is not an IfcPolyLoop were not collected, so a face made of edge loops
        // alone gives nothing here.
        if (loops.empty()) continue;
        auto outline = std::find_if(loops.begin(), loops.end(), [](const auto& l) { return l.second; });
        // Without a bound marked as outer, the first loop serves as the outline, so a face written
        // with plain bounds only still gives a surface.
        if (outline == loops.end()) outline = loops.begin();
        LoopFace lf{outline->first, {}};
        // The other loops become holes in the order of the file: with bounds inner, outer, inner
        // the second is the outline and the first and third are the holes.
        for (auto it = loops.begin(); it != loops.end(); ++it)
          if (it != outline) lf.holes.push_back(it->first);
        out.push_back(std::move(lf));
      }
  return out;
}

} // namespace kyr_parsers::ifc
