// The related properties of a representation: which ones, their value types, the start of the
// representation's collection and the pushing of their values over nodes and cells.

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_helper/debug_text.hpp"
#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

Result<PropertyAlignment> element_alignment(const IndexableElement& e) {
  switch (e.kind) {
  case IndexableElement::Kind::Nodes: return PropertyAlignment::PointAligned;
  case IndexableElement::Kind::Cells:
  case IndexableElement::Kind::Triangles: return PropertyAlignment::CellAligned;
  default: break;
  }
  return fail_message(fmt::format("Unknown alignment type for element type: {}", kyr_helper::debug_text(e)));
}

/// The properties that the relationships name by UUID and that have an alignment, in order.
std::vector<PropertyRef> related_properties(const Relationships& relationships, const EpcPackage& package) {
  std::vector<PropertyRef> out;
  for (const auto& r : relationships) {
    const auto uuid = relationship_target_uuid(r.id);
    if (!uuid) continue;
    const auto it = package.find(*uuid);
    if (it == package.end()) continue;
    std::optional<PropertyRef> p;
    if (const auto* c = std::get_if<CategorialProperty>(&it->second.object)) p = PropertyRef(c);
    else if (const auto* f = std::get_if<ContinuousProperty>(&it->second.object)) p = PropertyRef(f);
    else if (const auto* d = std::get_if<DiscreteProperty>(&it->second.object)) p = PropertyRef(d);
    if (!p) continue;
    if (!with_fields(*p, [](const auto& q) { return element_alignment(q.indexable_element).has_value(); })) continue;
    out.push_back(*p);
  }
  return out;
}

/// The string table a categorical property's lookup names, if the package holds one.
const StringLookupTable* string_table(const CategorialProperty& p, const EpcPackage& package) {
  const auto it = package.find(p.lookup.uuid);
  if (it == package.end()) return nullptr;
  return std::get_if<StringLookupTable>(&it->second.object);
}

/// Float64 for continuous, String for a categorical property whose lookup is a string table of
/// the package, Integer for every other.
ParserPropertyType value_type_of(const PropertyRef& p, const EpcPackage& package) {
  if (std::holds_alternative<const ContinuousProperty*>(p)) return ParserPropertyType::Float64;
  if (const auto* c = std::get_if<const CategorialProperty*>(&p))
    return string_table(**c, package) != nullptr ? ParserPropertyType::String : ParserPropertyType::Int64;
  return ParserPropertyType::Int64;
}


bool z_points_up(const EpcPackage& package, const Uuid& crs) {
  const auto it = package.find(crs);
  if (it == package.end()) return true;
  if (const auto* d = std::get_if<LocalDepth3dCRS>(&it->second.object)) return !d->z_increasing_downward;
  if (const auto* t = std::get_if<LocalTime3dCRS>(&it->second.object)) return !t->z_increasing_downward;
  return true;
}

/// Starts the collection of a representation: its title, the origin (z negated under a z-down
/// CRS) and one property per related property.
Result<Collection> begin_collection(GeometrySink& sink, const Relationships& relationships,
                                    const EpcPackage& package, const Uuid& crs, const std::string& title,
                                    Point3d origin) {
  Collection c;
  c.properties = related_properties(relationships, package);
  c.z_points_up = z_points_up(package, crs);
  kyr_geometry::PropertyList list;
  for (const auto& p : c.properties) {
    const ParserPropertyType t = value_type_of(p, package);
    c.slots.push_back(container_type_of(t));
    with_fields(p, [&](const auto& q) {
      list.emplace_back(q.citation.title, *element_alignment(q.indexable_element), PropertyValues::empty(container_type_of(t)));
    });
  }
  const kyr_geometry::Point at{origin.coordinate1, origin.coordinate2, c.z_points_up ? origin.coordinate3 : -origin.coordinate3};
  kyr_geometry::SubdividedGeometry whole{kyr_geometry::geometry_common_new(title, at, std::move(list), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  return c;
}


std::string index_text(std::span<const std::uint64_t> index) {
  return index.size() == 1 ? fmt::format("{}", index[0]) : fmt::format("({})", fmt::join(index, ", "));
}

/// A constant property value stands for at most the constant cap of elements.
template <typename T>
Status constant_covers(const ArrayValues<T>& a, std::uint64_t n, const std::string& name) {
  if (a.constant && n > kMaxConstantCount)
    return fail_message(fmt::format("The property \"{}\" is one constant for {} elements, more than the {} that a "
                                    "constant may stand for",
                                    name, n, kMaxConstantCount));
  return {};
}

/// Pushes the values of every related property into the open part, property after property:
/// point-aligned ones over `nodes`, cell-aligned ones over `cells`.
Status push_properties(GeometrySink& sink, const Collection& c, const EpcPackage& package, hid_t file,
                       const Elements& nodes, const Elements& cells) {
  for (std::size_t k = 0; k < c.properties.size(); ++k) {
    const PropertyRef& p = c.properties[k];
    const std::string& name = with_fields(p, [](const auto& q) -> const std::string& { return q.citation.title; });
    const bool on_cells =
        with_fields(p, [](const auto& q) { return element_alignment(q.indexable_element) == PropertyAlignment::CellAligned; });
    const Elements& elements = on_cells ? cells : nodes;
    const std::uint64_t n = elements.n;
    ElementWalk walk(elements);
    sink.expect_values(k, n);
    auto missing_value = [&](std::span<const std::uint64_t> i) {
      return fail_message(fmt::format("The property \"{}\" has no value at index {}", name, index_text(i)));
    };
    // Each property kind fills a slot of its own value type only.
    auto slot_is = [&](PropertyValueType want, std::string_view expected) -> Status {
      if (c.slots[k] == want) return {};
      return fail_message(fmt::format("Invalid property type: Expected {} but got {}", expected,
                                      kyr_geometry::type_name(c.slots[k])));
    };
    if (const auto* const* f = std::get_if<const ContinuousProperty*>(&p)) {
      KYR_TRY_VOID(slot_is(PropertyValueType::Float64, "Float64"));
      const auto& values = (*f)->patch_of_values.values;
      KYR_TRY(const auto a, open_array(values, file, elements.rows()));
      KYR_TRY_VOID(constant_covers(a, n, name));
      for (std::uint64_t at = 0; at < n; at += kBlock) {
        PropertyValues out = PropertyValues::empty(PropertyValueType::Float64);
        auto& box = out.as<PropertyValueType::Float64>();
        for (std::uint64_t e = at; e < std::min(n, at + kBlock); ++e) {
          const auto i = walk.next();
          if (!i) {
            box.push(std::nullopt);
            continue;
          }
          const auto v = a.at(*i);
          if (!v) return missing_value(*i);
          const bool missing = std::isnan(*v) || (values.null_value && *v == *values.null_value);
          box.push(missing ? std::nullopt : v);
        }
        KYR_TRY_VOID(sink.push_values(k, out));
      }
      continue;
    }
    const auto* const* categorical = std::get_if<const CategorialProperty*>(&p);
    const Dataset<std::int64_t>& values = categorical != nullptr
                                              ? (*categorical)->patch_of_values.values
                                              : std::get<const DiscreteProperty*>(p)->patch_of_values.values;
    KYR_TRY(const auto a, open_array(values, file, elements.rows()));
    KYR_TRY_VOID(constant_covers(a, n, name));
    const StringLookupTable* table = nullptr;
    if (categorical != nullptr) table = string_table(**categorical, package);
    if (table != nullptr) KYR_TRY_VOID(slot_is(PropertyValueType::String, "String"));
    else KYR_TRY_VOID(slot_is(PropertyValueType::Int64, "Integer"));
    std::map<std::int64_t, const std::string*> by_key;
    if (table != nullptr)
      for (const auto& e : table->value) by_key[e.key] = &e.value; // a repeated key keeps its last text
    for (std::uint64_t at = 0; at < n; at += kBlock) {
      PropertyValues out = PropertyValues::empty(table != nullptr ? PropertyValueType::String : PropertyValueType::Int64);
      for (std::uint64_t e = at; e < std::min(n, at + kBlock); ++e) {
        const auto i = walk.next();
        const std::optional<std::int64_t> v = i ? a.at(*i) : std::nullopt;
        if (i && !v) return missing_value(*i);
        const bool missing = !i || (values.null_value && *v == *values.null_value);
        if (table == nullptr) {
          out.as<PropertyValueType::Int64>().push(missing ? std::nullopt : v);
        } else if (missing) {
          out.as<PropertyValueType::String>().push(std::nullopt);
        } else {
          const auto it = by_key.find(*v);
          if (it == by_key.end()) return fail_message("Failed to get value via lookup table");
          out.as<PropertyValueType::String>().push(*it->second);
        }
      }
      KYR_TRY_VOID(sink.push_values(k, out));
    }
  }
  return {};
}

} // namespace kyr_parsers::resqml::detail
