// The related properties of a representation: which ones, their value types, the start of the
// representation's collection and the pushing of their values over nodes and cells.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ogr_srs_api.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/tracing.hpp"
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

namespace {

/// The property that a relationship names by UUID, when the package holds it and it has an
/// alignment. A property of several values per element (a vector, RESQML's Count above 1) has no
/// slot of its kind in the geometry's properties: it is left out with a warning that names it, and
/// the representation is read without it.
std::optional<PropertyRef> resolve_property_reference(const Relationship& r, const EpcPackage& package) {
  const auto uuid = relationship_target_uuid(r);
  if (!uuid) return std::nullopt;
  const auto it = package.find(*uuid);
  if (it == package.end()) return std::nullopt;
  std::optional<PropertyRef> p;
  if (const auto* c = std::get_if<CategorialProperty>(&it->second.object)) p = PropertyRef(c);
  else if (const auto* f = std::get_if<ContinuousProperty>(&it->second.object)) p = PropertyRef(f);
  else if (const auto* d = std::get_if<DiscreteProperty>(&it->second.object)) p = PropertyRef(d);
  if (!p) return std::nullopt;
  if (!with_fields(*p, [](const auto& q) { return element_alignment(q.indexable_element).has_value(); }))
    return std::nullopt;
  const bool single = with_fields(*p, [](const auto& q) {
    if (q.count <= 1) return true;
    KYR_WARN(kTarget,
             "The property \"{}\" has {} values per element (Count {}) and is left out: only properties of one value "
             "per element are read",
             q.citation.title, q.count, q.count);
    return false;
  });
  if (!single) return std::nullopt;
  return p;
}

} // namespace

/// The properties that the relationships name, in order (resolve_property_reference).
std::vector<PropertyRef> related_properties(const Relationships& relationships, const EpcPackage& package) {
  std::vector<PropertyRef> out;
  for (const auto& r : relationships)
    if (const auto p = resolve_property_reference(r, package)) out.push_back(*p);
  return out;
}

/// The string table a categorical property's lookup names, if the package holds one.
const StringLookupTable* string_table(const CategorialProperty& p, const EpcPackage& package) {
  const auto it = package.find(p.lookup.uuid);
  if (it == package.end()) return nullptr;
  return std::get_if<StringLookupTable>(&it->second.object);
}

/// Float64 for continuous, String for a categorical property whose lookup names an object of
/// the package (of whatever kind: one that is no string table has its values refused when they
/// are read), Integer for every other.
ParserPropertyType value_type_of(const PropertyRef& p, const EpcPackage& package) {
  if (std::holds_alternative<const ContinuousProperty*>(p)) return ParserPropertyType::Float64;
  if (const auto* c = std::get_if<const CategorialProperty*>(&p))
    return package.find((*c)->lookup.uuid) != package.end() ? ParserPropertyType::String : ParserPropertyType::Int64;
  return ParserPropertyType::Int64;
}


namespace {

/// Radians per unit of the plane angles that a rotation is written in; none for another unit.
std::optional<double> radians_per(std::string_view uom) {
  constexpr double pi = 3.14159265358979323846;
  if (uom.empty() || uom == "rad") return 1.0;
  if (uom == "dega") return pi / 180;
  if (uom == "mrad") return 1e-3;
  if (uom == "urad") return 1e-6;
  if (uom == "gon") return pi / 200;
  if (uom == "mina") return pi / (180 * 60);
  if (uom == "seca") return pi / (180 * 3600);
  if (uom == "rev") return 2 * pi;
  return std::nullopt;
}

/// The projected axis orders RESQML defines: whether the axes turn clockwise from the first to
/// the second, seen from above (a rotation then turns the other way in their numbers), and whether
/// the first is the north-south axis.
struct AxisOrder {
  std::string_view text;
  bool clockwise, north_first;
};
constexpr AxisOrder kAxisOrders[] = {
    {"easting northing", false, false}, {"northing easting", true, true},   {"westing southing", false, false},
    {"southing westing", true, true},   {"northing westing", false, true},  {"westing northing", true, false},
};

/// Metres per unit of the lengths that local coordinates are written in (the unit symbols of
/// RESQML, letter case as written); none for another unit.
std::optional<double> metres_per(std::string_view uom) {
  if (uom == "m") return 1.0;
  if (uom == "km") return 1000.0;
  if (uom == "dm") return 0.1;
  if (uom == "cm") return 0.01;
  if (uom == "mm") return 0.001;
  if (uom == "ft") return 0.3048;
  if (uom == "ftUS") return 1200.0 / 3937.0;
  if (uom == "in") return 0.0254;
  if (uom == "yd") return 0.9144;
  if (uom == "mi") return 1609.344;
  return std::nullopt;
}
constexpr std::string_view kLengthUnits = "m, km, dm, cm, mm, ft, ftUS, in, yd, mi";

/// The linear unit of a projected CRS: metres per unit and the unit's name.
struct ProjectedUnit {
  double metres;
  std::string name;
};

/// The unit of the projected CRS of EPSG code `code` as PROJ's database gives it; none when the
/// code names no projected CRS that PROJ knows. Looked up once per code.
std::optional<ProjectedUnit> projected_unit(std::uint16_t code) {
  static std::mutex lock;
  static std::map<std::uint16_t, std::optional<ProjectedUnit>> looked_up;
  {
    const std::lock_guard hold(lock);
    if (const auto it = looked_up.find(code); it != looked_up.end()) return it->second;
  }
  std::optional<ProjectedUnit> unit;
  {
    const kyr_helper::GdalErrorScope gdal_errors(kTarget);
    const std::unique_ptr<void, void (*)(void*)> srs(OSRNewSpatialReference(nullptr), [](void* h) {
      if (h != nullptr) OSRRelease(static_cast<OGRSpatialReferenceH>(h));
    });
    auto* h = static_cast<OGRSpatialReferenceH>(srs.get());
    if (h != nullptr && OSRImportFromEPSG(h, code) == OGRERR_NONE && OSRIsProjected(h)) {
      char* name = nullptr;
      const double m = OSRGetLinearUnits(h, &name);
      if (m > 0 && std::isfinite(m)) unit = ProjectedUnit{m, name != nullptr ? name : "unit"};
    }
  }
  const std::lock_guard hold(lock);
  looked_up.emplace(code, unit);
  return unit;
}

/// A factor of the ratio of two units that differs from 1 only by rounding is 1 (a US foot
/// given as 1200/3937 metres and as PROJ's 0.304800609601219).
double unit_factor(double from_metres, double to_metres) {
  const double f = from_metres / to_metres;
  return std::abs(f - 1) < 1e-12 ? 1.0 : f;
}

/// Sets the frame's scales from the local CRS's length units: x and y from ProjectedUom, z from
/// VerticalUom (a time CRS's z is a time and stays as written), into the unit of the projected CRS
/// that its EPSG code names, metres where that is unknown. A conversion is told with its factors.
template <typename Crs>
Status set_units(LocalFrame& f, const Crs& crs, const Uuid& uuid, std::optional<std::uint16_t> epsg) {
  constexpr bool time = std::is_same_v<Crs, LocalTime3dCRS>;
  auto refuse = [&](std::string_view field, const std::string& uom) {
    return fail_message(fmt::format("The local CRS \"{}\" gives its {} as \"{}\", which is no unit of length the reader "
                                    "knows ({})",
                                    uuid_text(uuid), field, uom, kLengthUnits));
  };
  const auto xy = metres_per(crs.projected_uom);
  if (!xy) return refuse("ProjectedUom", crs.projected_uom);
  std::optional<double> z = 1.0;
  if (!time) {
    z = metres_per(crs.vertical_uom);
    if (!z) return refuse("VerticalUom", crs.vertical_uom);
  }
  const std::optional<ProjectedUnit> target = epsg ? projected_unit(*epsg) : std::nullopt;
  const double target_metres = target ? target->metres : 1.0;
  f.xy_scale = unit_factor(*xy, target_metres);
  if (!time) f.z_scale = unit_factor(*z, target_metres);
  if (f.xy_scale == 1 && f.z_scale == 1) return {};
  const std::string into =
      target ? fmt::format("the {} of its projected CRS EPSG:{}", target->name, *epsg)
      : epsg ? fmt::format("metres, as its projected CRS EPSG:{} is none whose unit the reader knows", *epsg)
             : std::string("metres, as its projected CRS names no EPSG code");
  if constexpr (time)
    KYR_WARN(kTarget,
             "The local CRS \"{}\" gives x and y in \"{}\" (ProjectedUom) and z in time (\"{}\"): its positions are "
             "stored in {}, x and y multiplied by {}, z as written",
             uuid_text(uuid), crs.projected_uom, crs.time_uom, into, f.xy_scale);
  else
    KYR_WARN(kTarget,
             "The local CRS \"{}\" gives x and y in \"{}\" (ProjectedUom) and z in \"{}\" (VerticalUom): its "
             "positions are stored in {}, x and y multiplied by {}, z by {}",
             uuid_text(uuid), crs.projected_uom, crs.vertical_uom, into, f.xy_scale, f.z_scale);
  return {};
}

template <typename Crs>
Result<LocalFrame> frame_of(const Crs& crs, const Uuid& uuid, std::optional<std::uint16_t> epsg) {
  LocalFrame f;
  f.x_offset = crs.x_offset;
  f.y_offset = crs.y_offset;
  f.z_offset = crs.z_offset;
  f.z_down = crs.z_increasing_downward;
  const auto per = radians_per(crs.areal_rotation_uom);
  if (!per)
    return fail_message(fmt::format("The local CRS \"{}\" gives its ArealRotation in \"{}\", which is no known unit of "
                                    "plane angle",
                                    uuid_text(uuid), crs.areal_rotation_uom));
  const auto order = std::find_if(std::begin(kAxisOrders), std::end(kAxisOrders),
                                  [&](const AxisOrder& o) { return o.text == crs.projected_axis_order; });
  if (order == std::end(kAxisOrders))
    return fail_message(fmt::format("The local CRS \"{}\" gives its ProjectedAxisOrder as \"{}\", which is no axis order "
                                    "of RESQML (easting northing, northing easting, westing southing, southing westing, "
                                    "northing westing, westing northing)",
                                    uuid_text(uuid), crs.projected_axis_order));
  f.north_first = order->north_first;
  const double a = crs.areal_rotation * *per;
  if (a != 0) {
    f.rotated = true;
    f.cos = std::cos(a);
    f.sin = order->clockwise ? -std::sin(a) : std::sin(a);
  }
  KYR_TRY_VOID(set_units(f, crs, uuid, epsg));
  return f;
}

} // namespace

Result<LocalFrame> local_frame(const EpcPackage& package, const Uuid& crs) {
  const auto it = package.find(crs);
  if (it == package.end()) return LocalFrame{};
  if (const auto* d = std::get_if<LocalDepth3dCRS>(&it->second.object))
    return frame_of(*d, crs, d->projected_crs ? d->projected_crs->epsg_code : std::nullopt);
  if (const auto* t = std::get_if<LocalTime3dCRS>(&it->second.object))
    return frame_of(*t, crs, t->projected_crs.epsg_code);
  return LocalFrame{};
}

/// Starts the collection of a representation: its title, the origin (z negated under a z-down
/// CRS) and one property per related property.
Result<RepresentationCollection> begin_representation_collection(GeometrySink& sink, const Relationships& relationships,
                                    const EpcPackage& package, const Uuid& crs, const std::string& title,
                                    Point3d origin) {
  RepresentationCollection c;
  c.properties = related_properties(relationships, package);
  KYR_TRY(c.frame, local_frame(package, crs));
  kyr_geometry::PropertyList list;
  for (const auto& p : c.properties) {
    const ParserPropertyType t = value_type_of(p, package);
    c.slots.push_back(container_type_of(t));
    with_fields(p, [&](const auto& q) {
      list.emplace_back(q.citation.title, *element_alignment(q.indexable_element), PropertyValues::empty(container_type_of(t)));
    });
  }
  const Point3d placed = c.frame.place(origin);
  const kyr_geometry::Point at{placed.coordinate1, placed.coordinate2, placed.coordinate3};
  kyr_geometry::SubdividedGeometry whole{kyr_geometry::geometry_common_new(title, at, std::move(list), {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  return c;
}


std::string index_text(std::span<const std::uint64_t> index) {
  return index.size() == 1 ? fmt::format("{}", index[0]) : fmt::format("({})", fmt::join(index, ", "));
}

/// A constant property value stands for at most the constant cap of elements.
template <typename T>
Status constant_covers(const ArrayAccessor<T>& a, std::uint64_t n, const std::string& name) {
  if (a.constant && n > kMaxConstantCount)
    return fail_message(fmt::format("The property \"{}\" is one constant for {} elements, more than the {} that a "
                                    "constant may stand for",
                                    name, n, kMaxConstantCount));
  return {};
}

/// A property's values array for the elements of a reader. A grid's values may be stored with
/// its leading dimensions as one: a 2D grid's node values as (slowest, fastest) or as one list of
/// its nodes, an IJK grid's as (layers * rows, columns); such an array is read whole and indexed
/// by the grid's shape, up to the elements it holds.
template <typename T>
Result<ArrayAccessor<T>> open_values(const Dataset<T>& d, hid_t file, const Elements& e) {
  const auto* stored_in = std::get_if<Hdf5Dataset>(&d.source);
  if (!e.shape || !e.layers.empty() || stored_in == nullptr) return open_array(d, file, e.rows());
  const auto& s = *e.shape;
  KYR_TRY(const auto stored, hdf5_shape(file, stored_in->path_in_hdf_file));
  const bool merged = stored.size() == 1 || (stored.size() == 2 && stored[1] == s[2]);
  if (!merged || s[1] == 0 || s[2] == 0) return open_array(d, file, e.rows());
  const std::uint64_t per_row = stored.size() == 2 ? s[2] : 1;
  KYR_TRY(auto a, open_array(d, file, e.n / per_row));
  const std::uint64_t held = a.extents.empty() ? 0 : a.extents[0] * per_row;
  if (s[0] == 1) a.extents = {1, held / s[2], s[2]};
  else a.extents = {held / (s[1] * s[2]), s[1], s[2]};
  return a;
}

/// Reads the values of the next `m` elements of a walk from an array, run by run, into `values`,
/// setting the null bit of each element that has none: an element of a gap, or one whose value
/// is_null. Returns the index of the first element the array holds no value for, if any.
template <typename T, typename IsNull>
std::optional<std::vector<std::uint64_t>> read_block(ElementWalk& walk, const ArrayAccessor<T>& a, std::uint64_t m,
                                                     std::vector<T>& values, std::vector<std::uint64_t>& nulls,
                                                     IsNull is_null) {
  values.assign(static_cast<std::size_t>(m), T{});
  nulls.assign(static_cast<std::size_t>((m + 63) / 64), 0);
  const auto set_null = [&](std::uint64_t e) { nulls[static_cast<std::size_t>(e / 64)] |= std::uint64_t{1} << (e % 64); };
  for (std::uint64_t e = 0; e < m;) {
    const auto [count, index] = walk.next_run(m - e);
    if (!index) {
      for (std::uint64_t r = e; r < e + count; ++r) set_null(r);
      e += count;
      continue;
    }
    const std::uint64_t held = a.copy_run(*index, count, values.data() + e);
    if (held < count) {
      std::vector<std::uint64_t> at(index->begin(), index->end());
      at.back() += held;
      return at;
    }
    for (std::uint64_t r = e; r < e + count; ++r)
      if (is_null(values[static_cast<std::size_t>(r)])) {
        values[static_cast<std::size_t>(r)] = T{};
        set_null(r);
      }
    e += count;
  }
  return std::nullopt;
}

/// Appends a block read by read_block to a property container of numbers with null bits.
template <typename T>
void push_block(PropertyValues& out, const std::vector<T>& values, const std::vector<std::uint64_t>& nulls) {
  auto& c = dynamic_cast<kyr_geometry::NullableValues<T>&>(
      out.as<std::is_same_v<T, double> ? PropertyValueType::Float64 : PropertyValueType::Int64>());
  const bool any = std::any_of(nulls.begin(), nulls.end(), [](std::uint64_t w) { return w != 0; });
  const std::span<T> slots = c.push_block(values.size(), any ? std::span<const std::uint64_t>(nulls) : std::span<const std::uint64_t>());
  std::copy(values.begin(), values.end(), slots.begin());
}

/// Pushes the values of the related property `k` into the open part's slot `k`: over `nodes`
/// when it is point-aligned, over `cells` when cell-aligned.
Status read_property_values(GeometrySink& sink, const RepresentationCollection& c, std::size_t k, const EpcPackage& package,
                            hid_t file, const Elements& nodes, const Elements& cells) {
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
    KYR_TRY(const auto a, open_values(values, file, elements));
    KYR_TRY_VOID(constant_covers(a, n, name));
    std::vector<double> block;
    std::vector<std::uint64_t> nulls;
    for (std::uint64_t at = 0; at < n; at += kBlock) {
      const auto lacking = read_block(walk, a, std::min(n - at, kBlock), block, nulls, [&](double v) {
        return std::isnan(v) || (values.null_value && v == *values.null_value);
      });
      if (lacking) return missing_value(*lacking);
      PropertyValues out = PropertyValues::empty(PropertyValueType::Float64);
      push_block(out, block, nulls);
      KYR_TRY_VOID(sink.push_values(k, out));
    }
    return {};
  }
  const auto* const* categorical = std::get_if<const CategorialProperty*>(&p);
  const Dataset<std::int64_t>& values = categorical != nullptr
                                            ? (*categorical)->patch_of_values.values
                                            : std::get<const DiscreteProperty*>(p)->patch_of_values.values;
  KYR_TRY(const auto a, open_values(values, file, elements));
  KYR_TRY_VOID(constant_covers(a, n, name));
  const StringLookupTable* table = nullptr;
  if (categorical != nullptr) table = string_table(**categorical, package);
  if (table != nullptr) KYR_TRY_VOID(slot_is(PropertyValueType::String, "String"));
  else KYR_TRY_VOID(slot_is(PropertyValueType::Int64, "Integer"));
  std::map<std::int64_t, const std::string*> by_key;
  if (table != nullptr)
    for (const auto& e : table->value) by_key[e.key] = &e.value; // a repeated key keeps its last text
  if (table == nullptr) {
    std::vector<std::int64_t> block;
    std::vector<std::uint64_t> nulls;
    for (std::uint64_t at = 0; at < n; at += kBlock) {
      const auto lacking = read_block(walk, a, std::min(n - at, kBlock), block, nulls, [&](std::int64_t v) {
        return values.null_value && v == *values.null_value;
      });
      if (lacking) return missing_value(*lacking);
      PropertyValues out = PropertyValues::empty(PropertyValueType::Int64);
      push_block(out, block, nulls);
      KYR_TRY_VOID(sink.push_values(k, out));
    }
    return {};
  }
  // Texts of a string table, element by element.
  for (std::uint64_t at = 0; at < n; at += kBlock) {
    PropertyValues out = PropertyValues::empty(PropertyValueType::String);
    for (std::uint64_t e = at; e < std::min(n, at + kBlock); ++e) {
      const auto i = walk.next();
      const std::optional<std::int64_t> v = i ? a.at(*i) : std::nullopt;
      if (i && !v) return missing_value(*i);
      const bool missing = !i || (values.null_value && *v == *values.null_value);
      if (missing) {
        out.as<PropertyValueType::String>().push(std::nullopt);
      } else {
        const auto it = by_key.find(*v);
        if (it == by_key.end()) return fail_message("Failed to get value via lookup table");
        out.as<PropertyValueType::String>().push(*it->second);
      }
    }
    KYR_TRY_VOID(sink.push_values(k, out));
  }
  return {};
}

/// Pushes the values of every related property into the open part, property after property:
/// point-aligned ones over `nodes`, cell-aligned ones over `cells`.
Status push_properties(GeometrySink& sink, const RepresentationCollection& c, const EpcPackage& package, hid_t file,
                       const Elements& nodes, const Elements& cells) {
  for (std::size_t k = 0; k < c.properties.size(); ++k)
    KYR_TRY_VOID(read_property_values(sink, c, k, package, file, nodes, cells));
  return {};
}

} // namespace kyr_parsers::resqml::detail
