// The RESQML reader: entry and object selection, array and point access over the package's
// HDF5 file, the related properties, the TIN, point set and polyline set readers, and the
// header listing.

#include "kyr_parsers/resqml/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../geoh5/hdf5_support.hpp"
#include "reader_support.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/event_times.hpp"
#include "kyr_parsers/resqml/epc.hpp"

namespace kyr_parsers::resqml {

namespace detail {

using geoh5::Hid;
using geoh5::Lock;
using kyr_geometry::GeometrySink;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using kyr_helper::fail_message;

constexpr std::string_view kTarget = "kyr_parsers::resqml";
constexpr std::string_view kDatasetTarget = "kyr_parsers::resqml::dataset";
/// Elements read from a dataset, or pushed into the sink, at a time.
constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;

// ---- Arrays ------------------------------------------------------------------------------------

template <typename T>
hid_t memory_type();
template <>
hid_t memory_type<double>() { return H5T_NATIVE_DOUBLE; }
template <>
hid_t memory_type<std::int64_t>() { return H5T_NATIVE_INT64; }

template <typename T>
constexpr std::string_view type_label() {
  if constexpr (std::is_same_v<T, double>) return "f64";
  else return "i64";
}


Result<std::vector<std::uint64_t>> hdf5_shape(hid_t file, const std::string& path) {
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  return std::vector<std::uint64_t>(shape.begin(), shape.end());
}

/// The product of the extents, refused when it does not fit 64 bits.
Result<std::uint64_t> checked_product(const std::vector<std::uint64_t>& extents, std::string_view what) {
  std::uint64_t n = 1;
  for (auto e : extents) {
    if (e != 0 && n > std::numeric_limits<std::uint64_t>::max() / e)
      return fail_message(fmt::format("The array {} is too large", what));
    n *= e;
  }
  return n;
}

/// The number of elements of an array (a constant's count, else its dataset's extent product).
/// A constant's count, refused above the cap.
Result<std::uint64_t> constant_count(std::uint64_t count, std::string_view type) {
  if (count > kMaxConstantCount)
    return fail_message(fmt::format("The constant array of type \"{}\" counts {} elements, more than the {} that a "
                                    "constant may stand for",
                                    type, count, kMaxConstantCount));
  return count;
}

template <typename T>
Result<std::uint64_t> element_count(const Dataset<T>& d, hid_t file) {
  if (const auto* c = std::get_if<ConstantArray<T>>(&d.source)) return constant_count(c->count, d.tpe);
  const auto& h = std::get<Hdf5Dataset>(d.source);
  KYR_TRY(const auto shape, hdf5_shape(file, h.path_in_hdf_file));
  return checked_product(shape, h.path_in_hdf_file);
}

/// Reads the leading `take` rows (of `row` elements of `size` bytes each) of a dataset of shape
/// `shape` into `out`, in blocks of rows by hyperslab.
Status read_leading_rows(hid_t dataset, const std::vector<hsize_t>& shape, hid_t memory_type, std::size_t size,
                         std::uint64_t take, std::uint64_t row, unsigned char* out) {
  const std::uint64_t per_block = std::max<std::uint64_t>(1, kBlock / row);
  const int rank = static_cast<int>(shape.size());
  for (std::uint64_t at = 0; at < take; at += per_block) {
    const std::uint64_t count = std::min(per_block, take - at);
    const Lock lock;
    Hid space(H5Dget_space(dataset));
    if (!space) return geoh5::hdf5_failure();
    std::vector<hsize_t> start(shape.size(), 0), extent(shape.begin(), shape.end());
    start[0] = at;
    extent[0] = count;
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, extent.data(), nullptr) < 0)
      return geoh5::hdf5_failure();
    Hid memory(H5Screate_simple(rank, extent.data(), nullptr));
    if (!memory) return geoh5::hdf5_failure();
    if (H5Dread(dataset, memory_type, memory.get(), space.get(), H5P_DEFAULT, out + at * row * size) < 0)
      return geoh5::hdf5_failure();
  }
  return {};
}

/// The extents of a dataset with its first dimension cut to `rows`, and the elements per row;
/// refused when the rows to read would not fit in memory addressing.
Result<std::pair<std::vector<std::uint64_t>, std::uint64_t>> leading_rows(const std::vector<hsize_t>& shape,
                                                                         std::uint64_t rows, std::size_t size,
                                                                         const std::string& path) {
  std::vector<std::uint64_t> extents(shape.begin(), shape.end());
  if (extents.empty()) return std::pair{extents, std::uint64_t{1}};
  std::vector<std::uint64_t> row_shape(extents.begin() + 1, extents.end());
  KYR_TRY(const std::uint64_t row, checked_product(row_shape, path));
  const std::uint64_t take = std::min(rows, extents[0]);
  if (row != 0 && take > std::numeric_limits<std::uint64_t>::max() / row / size)
    return fail_message(fmt::format("The array {} is too large", path));
  extents[0] = take;
  return std::pair{std::move(extents), row};
}

template <typename T>
Result<ArrayValues<T>> open_array(const Dataset<T>& d, hid_t file, std::uint64_t rows) {
  ArrayValues<T> out;
  if (const auto* c = std::get_if<ConstantArray<T>>(&d.source)) {
    out.constant = c->value;
    return out;
  }
  const std::string& path = std::get<Hdf5Dataset>(d.source).path_in_hdf_file;
  auto failed = [&](kyr_helper::ErrorReport e) -> Result<ArrayValues<T>> {
    KYR_INFO(kDatasetTarget, "Failed to open hdf5-dataset: {} (type \"{}\", requested {})", e.display(), d.tpe,
             type_label<T>());
    return std::unexpected(std::move(e));
  };
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  KYR_TRY(auto cut, leading_rows(shape, rows, sizeof(T), path));
  out.extents = std::move(cut.first);
  const std::uint64_t row = cut.second;
  const std::uint64_t n = out.extents.empty() ? 1 : out.extents[0] * row; // a scalar: one element
  if (n == 0) return out;
  KYR_TRY_VOID(geoh5::check_stored(dataset.get(), n, path));
  auto read_into = [&](hid_t type, std::size_t size, unsigned char* buffer) -> Status {
    if (!out.extents.empty()) return read_leading_rows(dataset.get(), shape, type, size, out.extents[0], row, buffer);
    const Lock lock;
    if (H5Dread(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) < 0) return geoh5::hdf5_failure();
    return {};
  };
  out.values.resize(static_cast<std::size_t>(n));
  auto read = read_into(memory_type<T>(), sizeof(T), reinterpret_cast<unsigned char*>(out.values.data()));
  if (!read && d.tpe == "resqml2:BooleanHdf5Array") {
    // Booleans that HDF5 cannot convert to numbers are read as bytes, each its own value.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    KYR_TRY_VOID(read_into(H5T_NATIVE_UINT8, 1, bytes.data()));
    for (std::size_t e = 0; e < bytes.size(); ++e) out.values[e] = static_cast<T>(bytes[e]);
    return out;
  }
  if (!read) return failed(std::move(read).error());
  return out;
}

template Result<ArrayValues<double>> open_array(const Dataset<double>&, hid_t, std::uint64_t);
template Result<ArrayValues<std::int64_t>> open_array(const Dataset<std::int64_t>&, hid_t, std::uint64_t);
template Result<std::uint64_t> element_count(const Dataset<double>&, hid_t);
template Result<std::uint64_t> element_count(const Dataset<std::int64_t>&, hid_t);
template Result<std::uint64_t> element_count(const Dataset<bool>&, hid_t);

Result<ArrayValues<std::uint8_t>> open_bool_array(const Dataset<bool>& d, hid_t file, std::uint64_t rows) {
  ArrayValues<std::uint8_t> out;
  if (const auto* c = std::get_if<ConstantArray<bool>>(&d.source)) {
    out.constant = c->value ? 1 : 0;
    return out;
  }
  const std::string& path = std::get<Hdf5Dataset>(d.source).path_in_hdf_file;
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  // Booleans are stored as an enumeration of FALSE = 0 and TRUE = 1 over small integers (h5py)
  // or as integers: they are read in their own width, and only the value 1 is true.
  Hid memory_type;
  std::size_t size = 0;
  {
    const Lock lock;
    Hid stored(H5Dget_type(dataset.get()));
    if (!stored) return geoh5::hdf5_failure();
    const H5T_class_t kind = H5Tget_class(stored.get());
    if (kind != H5T_INTEGER && kind != H5T_ENUM)
      return fail_message(fmt::format("The boolean array {} holds no booleans", path));
    memory_type = Hid(H5Tget_native_type(stored.get(), H5T_DIR_ASCEND));
    if (!memory_type) return geoh5::hdf5_failure();
    size = H5Tget_size(memory_type.get());
    if (size == 0 || size > 8) return fail_message(fmt::format("The boolean array {} holds no booleans", path));
  }
  KYR_TRY(auto cut, leading_rows(shape, rows, size, path));
  out.extents = std::move(cut.first);
  const std::uint64_t row = cut.second;
  const std::uint64_t n = out.extents.empty() ? 1 : out.extents[0] * row;
  if (n == 0) return out;
  KYR_TRY_VOID(geoh5::check_stored(dataset.get(), n, path));
  std::vector<unsigned char> raw(static_cast<std::size_t>(n * size));
  if (out.extents.empty()) {
    const Lock lock;
    if (H5Dread(dataset.get(), memory_type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0)
      return geoh5::hdf5_failure();
  } else {
    KYR_TRY_VOID(read_leading_rows(dataset.get(), shape, memory_type.get(), size, out.extents[0], row, raw.data()));
  }
  out.values.resize(static_cast<std::size_t>(n));
  for (std::size_t e = 0; e < out.values.size(); ++e) {
    std::uint64_t v = 0; // the stored integer in native byte order; its sign does not matter for 1
    std::memcpy(&v, raw.data() + e * size, size);
    if constexpr (std::endian::native == std::endian::big) v >>= 8 * (8 - size);
    out.values[e] = v == 1 ? 1 : 0;
  }
  return out;
}

// ---- Points --------------------------------------------------------------------------------------


/// The sums of an axis for `steps` + 1 nodes; a spacing array too short for them is refused.
Result<AxisSums> axis_sums(const Offset& o, hid_t file, std::uint64_t steps, std::size_t axis) {
  KYR_TRY(const auto spacing, open_array(o.spacing, file, steps));
  if (spacing.constant) {
    if (steps > kMaxConstantCount)
      return fail_message(fmt::format("Spacing: lattice axis {} has {} steps of one constant spacing, more than the {} "
                                      "that a constant may stand for",
                                      axis, steps, kMaxConstantCount));
    const double s = *spacing.constant;
    return AxisSums::regular({s * o.offset.coordinate1, s * o.offset.coordinate2, s * o.offset.coordinate3}, steps + 1);
  }
  std::vector<Point3d> sums;
  sums.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(steps, spacing.values.size())) + 1);
  sums.push_back({});
  for (std::uint64_t n = 0; n < steps; ++n) {
    const auto s = spacing.at1(n);
    if (!s) return fail_message(fmt::format("Spacing: lattice axis {} has no spacing at step {}", axis, n));
    sums.push_back(add(sums.back(), {*s * o.offset.coordinate1, *s * o.offset.coordinate2, *s * o.offset.coordinate3}));
  }
  return AxisSums::listed(std::move(sums));
}

/// The lattice under z values: given in place, or that of the referenced 2D grid.
Result<const point_support::Lattice*> resolve_supporting_lattice(const PointSupport& support, const EpcPackage& package,
                                                                 point_support::Lattice& scratch) {
  if (const auto* l = std::get_if<point_support::Lattice>(&support)) return l;
  const auto& ref = std::get<point_support::RepresentationLattice>(support).supporting_representation;
  const std::string id = uuid_text(ref.uuid);
  const auto it = package.find(ref.uuid);
  if (it == package.end()) return fail_message(fmt::format("Malformed dataset, object not found for \"{}\".", id));
  const auto* grid = std::get_if<Grid2dRepresentation>(&it->second.object);
  if (grid == nullptr) return fail_message(fmt::format("Malformed dataset. Expected `Grid2dRepresentation` at \"{}\".", id));
  const auto* lattice = std::get_if<point_dataset::LatticeArray>(&grid->grid2d_patch.geometry.points);
  if (lattice == nullptr)
    return fail_message(fmt::format("Malformed dataset. Expected Point3dLatticeArray in representation at \"{}\".", id));
  scratch = point_support::Lattice{lattice->origin, lattice->offsets};
  return &scratch;
}

Result<std::uint64_t> point_count(const PointDataset& points, hid_t file) {
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    KYR_TRY(const std::uint64_t n, element_count(e->coordinates, file));
    return n / 3;
  }
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    std::uint64_t n = 1;
    for (const auto& o : l->offsets) {
      KYR_TRY(const std::uint64_t s, element_count(o.spacing, file));
      if (s == std::numeric_limits<std::uint64_t>::max() || (n != 0 && s + 1 > std::numeric_limits<std::uint64_t>::max() / n))
        return fail_message("The point lattice is too large");
      n *= s + 1;
    }
    return n;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) return element_count(z->z_values, file);
  return element_count(std::get<point_dataset::ParametricArray>(points).parameters.values, file);
}

Result<std::vector<std::uint64_t>> point_shape(const PointDataset& points, hid_t file, const EpcPackage& package) {
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    if (const auto* c = std::get_if<ConstantArray<double>>(&e->coordinates.source)) {
      KYR_TRY(const std::uint64_t n, constant_count(c->count, e->coordinates.tpe));
      return std::vector<std::uint64_t>{n};
    }
    return hdf5_shape(file, std::get<Hdf5Dataset>(e->coordinates.source).path_in_hdf_file);
  }
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    if (l->offsets.size() < 3) return fail_message("Standalone Point3dLatticeArray should have 3 offsets.");
    std::vector<std::uint64_t> shape;
    for (std::size_t k = 0; k < 3; ++k) {
      KYR_TRY(const std::uint64_t n, element_count(l->offsets[k].spacing, file));
      shape.push_back(n);
    }
    return shape;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) {
    point_support::Lattice scratch;
    KYR_TRY(const point_support::Lattice* lattice, resolve_supporting_lattice(z->support, package, scratch));
    if (lattice->offsets.size() < 2) return fail_message("The lattice under the z values needs two offsets");
    std::vector<std::uint64_t> shape;
    for (std::size_t k = 0; k < 2; ++k) {
      KYR_TRY(const std::uint64_t n, element_count(lattice->offsets[k].spacing, file));
      shape.push_back(n);
    }
    KYR_TRY(const std::uint64_t n, element_count(z->z_values, file));
    shape.push_back(n);
    return shape;
  }
  const auto& parameters = std::get<point_dataset::ParametricArray>(points).parameters.values;
  if (const auto* c = std::get_if<ConstantArray<double>>(&parameters.source)) {
    KYR_TRY(const std::uint64_t n, constant_count(c->count, parameters.tpe));
    return std::vector<std::uint64_t>{n};
  }
  return hdf5_shape(file, std::get<Hdf5Dataset>(parameters.source).path_in_hdf_file);
}

/// The lookup of the points that a reader reads: `extent` bounds each index component (for one
/// component only its first entry counts), so that no more is read or built than is indexed.
Result<PointLookup> point_lookup(const PointDataset& points, hid_t file, const EpcPackage& package,
                                 std::array<std::uint64_t, 3> extent) {
  PointLookup lookup;
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    KYR_TRY(lookup.coordinates, open_array(e->coordinates, file, extent[0]));
    return lookup;
  }
  auto steps = [](std::uint64_t nodes) { return nodes == 0 ? 0 : nodes - 1; };
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    if (l->offsets.size() < 3) return fail_message("Standalone Point3dLatticeArray should have 3 offsets.");
    lookup.kind = PointLookup::Kind::Lattice;
    lookup.origin = l->origin;
    // The offsets are listed slowest first: the last one steps the fastest index c.
    for (std::size_t k = 0; k < 3; ++k) {
      KYR_TRY(auto sums, axis_sums(l->offsets[2 - k], file, steps(extent[2 - k]), 2 - k));
      lookup.axes.push_back(std::move(sums));
    }
    return lookup;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) {
    point_support::Lattice scratch;
    KYR_TRY(const point_support::Lattice* lattice, resolve_supporting_lattice(z->support, package, scratch));
    if (lattice->offsets.size() < 2)
      return fail_message("The lattice under the z values needs two offsets");
    lookup.kind = PointLookup::Kind::ZValue;
    lookup.origin = lattice->origin;
    // The first offset steps the slow index b, the second the fast index c.
    for (std::size_t k = 0; k < 2; ++k) {
      KYR_TRY(auto sums, axis_sums(lattice->offsets[1 - k], file, steps(extent[2 - k]), 1 - k));
      lookup.axes.push_back(std::move(sums));
    }
    const std::uint64_t nodes = extent[0] * extent[1] * extent[2];
    KYR_TRY(lookup.z_values, open_array(z->z_values, file, nodes));
    return lookup;
  }
  const auto& p = std::get<point_dataset::ParametricArray>(points);
  if (p.parametric_lines.knot_count != 2) return fail_message("Unsupported knot_count (not 2)");
  lookup.kind = PointLookup::Kind::Parametric;
  const auto& lines = p.parametric_lines;
  KYR_TRY(lookup.control_points, open_array(lines.control_points.coordinates, file, 2));
  KYR_TRY(lookup.control_point_parameters, open_array(lines.control_point_parameters.values, file, 2));
  KYR_TRY(lookup.parameters, open_array(p.parameters.values, file, std::numeric_limits<std::uint64_t>::max()));
  KYR_TRY(lookup.line_kinds, open_array(lines.line_kind_indices, file, std::numeric_limits<std::uint64_t>::max()));
  return lookup;
}

/// The count of points and their lookup by one-component index.
Result<PointLookup> points_of(const PointDataset& points, hid_t file, const EpcPackage& package, std::uint64_t& count) {
  KYR_TRY(count, point_count(points, file));
  return point_lookup(points, file, package, {count, 1, 1});
}

// ---- Related properties ----------------------------------------------------------------------------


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

Point3d oriented(Point3d p, bool z_up) {
  if (!z_up) p.coordinate3 = -p.coordinate3;
  return p;
}

Status push_point(GeometrySink& sink, const Point3d& p, std::uint64_t* id = nullptr) {
  KYR_TRY(const std::uint64_t i, sink.push_point({p.coordinate1, p.coordinate2, p.coordinate3}));
  if (id != nullptr) *id = i;
  return {};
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

const Uuid& crs_of(const PointGeometry& g) { return g.local_crs.uuid; }
const Uuid& crs_of(const Geometry& g) { return g.local_crs.uuid; }

// ---- Readers ---------------------------------------------------------------------------------------


Status read_triangulated_set(GeometrySink& sink, const TriangulatedSetRepresentation& tin, const Relationships& rels,
                             const EpcPackage& package, hid_t file) {
  const Uuid& crs = crs_of(tin.triangle_patches.front().geometry);
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs, tin.citation.title));
  std::uint64_t node_offset = 0;
  std::uint64_t triangle_offset = 0;
  for (const TrianglePatch& patch : tin.triangle_patches) {
    if (crs_of(patch.geometry) != crs)
      return fail_message(fmt::format("All TrianglePatches must use the same crs (\"{}\"), but patch with index {} uses crs with uuid (\"{}\").",
                                      uuid_text(crs), patch.patch_index, uuid_text(crs_of(patch.geometry))));
    KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
    std::uint64_t count = 0;
    KYR_TRY(const PointLookup lookup, points_of(patch.geometry.points, file, package, count));
    std::vector<std::uint64_t> vertex_ids;
    for (std::uint64_t i = 0; i < count; ++i) {
      KYR_TRY(const Point3d p, lookup.at1(i));
      std::uint64_t id = 0;
      KYR_TRY_VOID(push_point(sink, oriented(p, c.z_points_up), &id));
      vertex_ids.push_back(id);
    }
    KYR_TRY(const auto triangles, open_array(patch.triangles, file, patch.count));
    if (triangles.constant && patch.count > kMaxConstantCount)
      return fail_message(fmt::format("Triangles: one constant for the {} triangles of the patch with index {}, more than "
                                      "the {} that a constant may stand for",
                                      patch.count, patch.patch_index, kMaxConstantCount));
    for (std::uint64_t t = 0; t < patch.count; ++t) {
      std::uint64_t corners[3];
      for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t index[2] = {t, k};
        const auto node = triangles.at(index);
        if (!node) return fail_message("Out of bound triangle access");
        const std::int64_t local = *node - static_cast<std::int64_t>(node_offset);
        if (*node < 0 || local < 0 || static_cast<std::uint64_t>(local) >= count)
          return fail_message(fmt::format("Triangles: corner {} of triangle {} of the patch with index {} names node {}, "
                                          "outside the patch's nodes {} to {}",
                                          k, t, patch.patch_index, *node, node_offset,
                                          static_cast<std::int64_t>(node_offset + count) - 1));
        corners[k] = vertex_ids[static_cast<std::size_t>(local)];
      }
      KYR_TRY_VOID(sink.push_primitive(corners));
    }
    // Node properties take the patch's nodes, triangle and cell properties its triangles, both
    // numbered across the patches.
    KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(node_offset, count), Elements::run(triangle_offset, patch.count)));
    KYR_TRY_VOID(sink.end_part());
    node_offset += count;
    triangle_offset += patch.count;
  }
  return sink.end_geometry();
}

Status read_point_set(GeometrySink& sink, const PointSetRepresentation& set, const Relationships& rels,
                      const EpcPackage& package, hid_t file) {
  const auto& geometry = set.node_patch.geometry;
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(geometry), set.citation.title));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  std::uint64_t count = 0;
  KYR_TRY(const PointLookup lookup, points_of(geometry.points, file, package, count));
  for (std::uint64_t i = 0; i < count; ++i) {
    KYR_TRY(const Point3d p, lookup.at1(i));
    KYR_TRY_VOID(push_point(sink, oriented(p, c.z_points_up)));
  }
  KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(0, count), Elements::run(0, count)));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Status read_polyline_set(GeometrySink& sink, const PolylineSetRepresentation& set, const Relationships& rels,
                         const EpcPackage& package, hid_t file) {
  const LinePatch& patch = set.line_patch;
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(patch.geometry), set.citation.title));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::MultiLine, {}, std::nullopt, std::monostate{}, std::nullopt));
  const bool closed = patch.closed_polylines.value;
  const auto& counts = patch.node_count_per_polyline;
  KYR_TRY(const std::uint64_t lines, element_count(counts, file));
  KYR_TRY(const auto per_line, open_array(counts, file, lines));
  std::uint64_t points = 0;
  KYR_TRY(const PointLookup lookup, points_of(patch.geometry.points, file, package, points));
  // The node counts are checked against the points before anything is pushed.
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < lines; ++i) {
    const auto n = per_line.at1(i);
    if (!n) return fail_message("Broken polyline: Wrong line count.");
    if (*n < 0) return fail_message(fmt::format("NodeCountPerPolyline: negative node count {} at index {}", *n, i));
    if (*n == 0 && closed) return fail_message(fmt::format("NodeCountPerPolyline: closed polyline {} has no nodes", i));
    total += static_cast<std::uint64_t>(*n);
    if (total > points)
      return fail_message(fmt::format("NodeCountPerPolyline: the polylines up to index {} need {} nodes, the points hold {}",
                                      i, total, points));
  }
  std::uint64_t o = 0;
  for (std::uint64_t i = 0; i < lines; ++i) {
    const auto n = static_cast<std::uint64_t>(*per_line.at1(i));
    for (std::uint64_t k = o; k < o + n; ++k) {
      KYR_TRY(const Point3d p, lookup.at1(k));
      KYR_TRY_VOID(push_point(sink, oriented(p, c.z_points_up)));
    }
    for (std::uint64_t k = o; k + 1 < o + n; ++k) {
      const std::uint64_t segment[2] = {k, k + 1};
      KYR_TRY_VOID(sink.push_primitive(segment));
    }
    if (closed) {
      const std::uint64_t segment[2] = {o + n - 1, o};
      KYR_TRY_VOID(sink.push_primitive(segment));
    }
    o += n;
  }
  KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(0, o), Elements::run(0, o)));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

kyr_geometry::Vec3 vec(const Point3d& p) { return {p.coordinate1, p.coordinate2, p.coordinate3}; }

Result<Point3d> point_at(const PointLookup& lookup, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t index[3] = {a, b, c};
  return lookup.at(index);
}

/// A 2D grid as an elevation grid: S rows of F nodes, node (s, f) at the point (0, s, f), one
/// height per node, f fastest.
Status read_grid2d(GeometrySink& sink, const Grid2dRepresentation& grid, const Relationships& rels,
                   const EpcPackage& package, hid_t file) {
  const Grid2dPatch& patch = grid.grid2d_patch;
  const std::uint64_t f_count = patch.fastest_axis_count, s_count = patch.slowest_axis_count;
  KYR_TRY(const std::uint64_t count, point_count(patch.geometry.points, file));
  const bool fits = s_count == 0 || f_count <= std::numeric_limits<std::uint64_t>::max() / s_count;
  if (!fits || s_count * f_count != count)
    return fail_message(fmt::format("Broken elevation grid: Point count is {} but grid size is ({}, {}, 1)", count,
                                    f_count, s_count));
  KYR_TRY(const PointLookup lookup, point_lookup(patch.geometry.points, file, package, {1, s_count, f_count}));
  KYR_TRY(const Point3d first, point_at(lookup, 0, 0, 0));
  // The grid's axes: u one step along the fast index, v one along the slow index, so that node
  // k = s * F + f lies at the origin plus f steps of u and s steps of v.
  KYR_TRY(const Point3d fast, point_at(lookup, 0, 0, 1));
  KYR_TRY(const Point3d slow, point_at(lookup, 0, 1, 0));
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(patch.geometry), grid.citation.title, first));
  KYR_TRY(const auto orientation, kyr_geometry::grid_orientation_from_axes(vec(sub(fast, first)), vec(sub(slow, first)),
                                                                           {0, 0, c.z_points_up ? 1.0 : -1.0}));
  kyr_geometry::GridBound bounds;
  bounds.upper = {static_cast<std::int64_t>(f_count), static_cast<std::int64_t>(s_count), 1};
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, kyr_geometry::NullableValues<double>{}};
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::ElevationGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  for (std::uint64_t s = 0; s < s_count; ++s)
    for (std::uint64_t f = 0; f < f_count; ++f) {
      KYR_TRY(const Point3d p, point_at(lookup, 0, s, f));
      KYR_TRY_VOID(sink.push_elevation(c.z_points_up ? p.coordinate3 : -p.coordinate3));
    }
  const Elements nodes = Elements::grid({1, s_count, f_count});
  KYR_TRY_VOID(push_properties(sink, c, package, file, nodes, nodes));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

/// Why an IJK grid cannot be read as a voxet: K gaps, split nodes (split coordinate lines) or split
/// faces (a related sub-representation of pillars); nothing when it can.
std::optional<std::string> ijk_grid_voxet_check(const IjkGridRepresentation& grid, const Relationships& rels,
                                                const EpcPackage& package) {
  if (grid.k_gaps) return "IJK grid contains K-gaps: This grid cannot be parsed as a voxet.";
  bool split_faces = false;
  for (const auto& r : rels) {
    const auto uuid = relationship_target_uuid(r.id);
    if (!uuid) continue;
    const auto it = package.find(*uuid);
    if (it == package.end()) continue;
    const auto* sub = std::get_if<SubRepresentation>(&it->second.object);
    if (sub != nullptr && sub->sub_representation_patch.element_indices.indexable_element.kind == IndexableElement::Kind::Pillars) {
      split_faces = true;
      break;
    }
  }
  const bool split_nodes = grid.geometry.split_coordinate_lines.has_value();
  if (!split_nodes && !split_faces) return std::nullopt;
  const char* what = split_nodes && split_faces ? "has split nodes and split faces" : split_nodes ? "has split nodes" : "has split faces";
  return fmt::format("The geometry {} and cannot be parsed as voxet (try parsing as sgrid).", what);
}

bool ijk_grid_sgrid_check(const IjkGridRepresentation& grid) {
  return grid.geometry.pillar_geometry_is_defined.has_value();
}

double length(const Point3d& p) { return std::sqrt(p.coordinate1 * p.coordinate1 + p.coordinate2 * p.coordinate2 + p.coordinate3 * p.coordinate3); }
Point3d scale(const Point3d& p, double f) { return {p.coordinate1 * f, p.coordinate2 * f, p.coordinate3 * f}; }

/// An IJK grid without K gaps, split nodes or split faces as a voxet spanned by the edges of its
/// first cell; every node must lie on that lattice. Properties are read per cell, (k, j, i) with
/// i fastest.
Status read_ijk_grid_as_voxet(GeometrySink& sink, const IjkGridRepresentation& grid, const Relationships& rels,
                              const EpcPackage& package, hid_t file) {
  if (auto why = ijk_grid_voxet_check(grid, rels, package)) return fail_message(std::move(*why));
  const auto& points = grid.geometry.points;
  KYR_TRY(const std::uint64_t count, point_count(points, file));
  const std::uint64_t ni = grid.ni, nj = grid.nj, nk = grid.nk;
  // The node count, (Ni + 1)(Nj + 1)(Nk + 1), in checked arithmetic: a product beyond 64 bits
  // is a mismatch.
  std::uint64_t nodes = 1;
  bool fits = true;
  for (std::uint64_t n : {ni, nj, nk}) {
    if (n == std::numeric_limits<std::uint64_t>::max() || nodes > std::numeric_limits<std::uint64_t>::max() / (n + 1)) {
      fits = false;
      break;
    }
    nodes *= n + 1;
  }
  if (!fits || nodes != count)
    return fail_message(fmt::format("Broken voxet: Point count is {} but grid size is ({}, {}, {})", count, ni, nj, nk));
  KYR_TRY(const PointLookup lookup, point_lookup(points, file, package, {nk + 1, nj + 1, ni + 1}));
  KYR_TRY(const Point3d p0, point_at(lookup, 0, 0, 0));
  KYR_TRY(const Point3d pi, point_at(lookup, 0, 0, 1));
  KYR_TRY(const Point3d pj, point_at(lookup, 0, 1, 0));
  KYR_TRY(const Point3d pk, point_at(lookup, 1, 0, 0));
  const Point3d u = sub(pi, p0), v = sub(pj, p0), w = sub(pk, p0);
  // The four points describe the voxet only when the grid is regular: every node must lie on the
  // lattice they span, within a tolerance relative to the grid's extent.
  const double tolerance = 1e-6 * (static_cast<double>(ni) * length(u) + static_cast<double>(nj) * length(v) +
                                   static_cast<double>(nk) * length(w));
  if (lookup.kind == PointLookup::Kind::Lattice) {
    // A lattice node is the origin plus one position per axis, so its distance from the regular
    // lattice is at most the sum of the three axes' largest deviations: checked per axis, in
    // time linear in the axes rather than in the nodes.
    const std::uint64_t extent[3] = {ni, nj, nk};
    const Point3d step[3] = {u, v, w};
    double worst[3] = {0, 0, 0};
    std::uint64_t at[3] = {0, 0, 0};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::uint64_t n = 0; n <= extent[a] && !lookup.axes[a].regular(); ++n) {
        const Point3d sum = lookup.axes[a][n];
        const double off = length(sub(sum, scale(step[a], static_cast<double>(n))));
        if (!(off <= worst[a])) {
          worst[a] = std::isnan(off) ? std::numeric_limits<double>::infinity() : off;
          at[a] = n;
        }
      }
    const double off = worst[0] + worst[1] + worst[2];
    if (!(off <= tolerance))
      return fail_message(fmt::format("The node ({}, {}, {}) lies up to {} off the lattice of the first cell: the grid is "
                                      "not regular and cannot be parsed as voxet (try parsing as sgrid).",
                                      at[0], at[1], at[2], off));
  } else {
    for (std::uint64_t k = 0; k <= nk; ++k)
      for (std::uint64_t j = 0; j <= nj; ++j)
        for (std::uint64_t i = 0; i <= ni; ++i) {
          KYR_TRY(const Point3d p, point_at(lookup, k, j, i));
          const Point3d want = add(add(add(p0, scale(u, static_cast<double>(i))), scale(v, static_cast<double>(j))),
                                   scale(w, static_cast<double>(k)));
          const double off = length(sub(p, want));
          if (!(off <= tolerance))
            return fail_message(fmt::format("The node ({}, {}, {}) lies {} off the lattice of the first cell: the grid is not "
                                            "regular and cannot be parsed as voxet (try parsing as sgrid).",
                                            i, j, k, off));
        }
  }
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, grid.geometry.local_crs.uuid, grid.citation.title, p0));
  auto oriented_axis = [&](const Point3d& a) { return vec(oriented(a, c.z_points_up)); };
  KYR_TRY(const auto orientation, kyr_geometry::grid_orientation_from_axes(oriented_axis(u), oriented_axis(v), oriented_axis(w)));
  kyr_geometry::GridBound bounds;
  bounds.upper = {static_cast<std::int64_t>(ni), static_cast<std::int64_t>(nj), static_cast<std::int64_t>(nk)};
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, std::nullopt};
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt));
  const Elements cells = Elements::grid({nk, nj, ni});
  KYR_TRY_VOID(push_properties(sink, c, package, file, cells, cells));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace detail

using namespace detail;

Status ResqmlParser::parse(FileSource source, std::string_view file_name, GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  const std::filesystem::path name(file_name);
  if (!name.has_filename() || name.stem().empty()) return fail_message("Failed to extract file stem");
  // The arrays lie in "<stem>.h5" beside the package.
  KYR_TRY(const std::filesystem::path h5, file_path(source, name.stem().string() + ".h5"));
  KYR_TRY(const Hid file, geoh5::open_file(h5));
  // A part that cannot be read fails only when it is the one asked for.
  std::vector<UnreadablePart> unreadable;
  KYR_TRY(const EpcPackage package, from_epc(source, file_name, {}, &unreadable));
  const auto it = package.find(uuid);
  if (it == package.end()) {
    for (auto& u : unreadable)
      if (u.uuid == uuid) return std::unexpected(std::move(u.error));
    return fail_message("Feature with given subfeature id not found");
  }
  const EpcEntry& entry = it->second;
  const auto& rels = entry.relationships;
  switch (object_kind(entry.object)) {
  case ObjectKind::TriangulatedSetRepresentation:
    return read_triangulated_set(sink, std::get<TriangulatedSetRepresentation>(entry.object), rels, package, file.get());
  case ObjectKind::PointSetRepresentation:
    return read_point_set(sink, std::get<PointSetRepresentation>(entry.object), rels, package, file.get());
  case ObjectKind::PolylineSetRepresentation:
    return read_polyline_set(sink, std::get<PolylineSetRepresentation>(entry.object), rels, package, file.get());
  case ObjectKind::IjkGridRepresentation: {
    const auto& grid = *std::get<std::shared_ptr<const IjkGridRepresentation>>(entry.object);
    if (geometry_type == FeatureGeometryType::Voxet) {
      if (ijk_grid_voxet_check(grid, rels, package)) return fail_message("Cannot parse IjkGrid as voxet. Try parsing as SGrid.");
      return read_ijk_grid_as_voxet(sink, grid, rels, package, file.get());
    }
    return read_ijk_grid_as_sgrid(sink, grid, rels, package, file.get());
  }
  case ObjectKind::Grid2dRepresentation:
    return read_grid2d(sink, std::get<Grid2dRepresentation>(entry.object), rels, package, file.get());
  default: return fail_message("Unsupported geometry type");
  }
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType geometry_type) {
  KYR_SPAN(span, kTarget, "parse_header");
  // Parts that cannot be read are left out of the listing (each with a warning), the others listed.
  std::vector<UnreadablePart> unreadable;
  KYR_TRY(const EpcPackage package, from_epc(source, file_name, {}, &unreadable));
  std::vector<GeometryFileHeader> out;
  for (const auto& item : package) {
    const Uuid& uuid = item.first;
    const EpcEntry& entry = item.second;
    FeatureGeometryType kind = FeatureGeometryType::Undefined;
    const Citation* citation = nullptr;
    const Uuid* crs = nullptr;
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, std::shared_ptr<const IjkGridRepresentation>>) {
            if (geometry_type == FeatureGeometryType::Voxet && !ijk_grid_voxet_check(*o, entry.relationships, package)) kind = FeatureGeometryType::Voxet;
            else if (ijk_grid_sgrid_check(*o)) kind = FeatureGeometryType::SGrid;
            citation = &o->citation;
            crs = &o->geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, TriangulatedSetRepresentation>) {
            kind = FeatureGeometryType::Tin;
            citation = &o.citation;
            crs = &o.triangle_patches.front().geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, PolylineSetRepresentation>) {
            kind = FeatureGeometryType::MultiLine;
            citation = &o.citation;
            crs = &o.line_patch.geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, PointSetRepresentation>) {
            kind = FeatureGeometryType::PointSet;
            citation = &o.citation;
            crs = &o.node_patch.geometry.local_crs.uuid;
          } else if constexpr (std::is_same_v<O, Grid2dRepresentation>) {
            kind = FeatureGeometryType::ElevationGrid;
            citation = &o.citation;
            crs = &o.grid2d_patch.geometry.local_crs.uuid;
          }
        },
        entry.object);
    if (kind == FeatureGeometryType::Undefined) continue;
    GeometryFileHeader h;
    h.temporal_z_axis = std::nullopt; // set by the local CRS, when the package holds it
    h.name = citation->title;
    h.subfeature_id = uuid_text(uuid);
    const auto created = parse_rfc3339(citation->creation);
    if (!created) return fail_message(fmt::format("Invalid date-time \"{}\" in the citation of \"{}\"", citation->creation, citation->title));
    h.attributes.emplace_back(kyr_geometry::ObjectAttributeKey::custom("Author"),
                              kyr_geometry::ObjectAttributeValue::string(citation->originator));
    h.attributes.emplace_back(kyr_geometry::ObjectAttributeKey::custom("Creation date"),
                              kyr_geometry::ObjectAttributeValue::timestamp(*created));
    for (const auto& p : related_properties(entry.relationships, package)) {
      with_fields(p, [&](const auto& q) {
        const auto alignment = *element_alignment(q.indexable_element);
        h.properties.push_back(HeaderPropertyDescriptor{
            q.citation.title, static_cast<std::uint8_t>(alignment == PropertyAlignment::CellAligned ? 1 : 0),
            value_type_of(p, package)});
      });
    }
    h.feature_type = kind;
    apply_local_crs_to_header(package, *crs, h);
    out.push_back(std::move(h));
  }
  return out;
}

} // namespace kyr_parsers::resqml
