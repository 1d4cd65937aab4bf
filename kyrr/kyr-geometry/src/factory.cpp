/*
 * Builds empty or partly filled geometries and property containers from header data. The header
 * variants differ in argument order and in where the temporal axis flag comes from, but they all
 * end in geometry_common_new, and the create functions wrap its result in a concrete type with
 * empty point and primitive lists. Sizes announced by the input only steer how much memory is
 * reserved and never limit how much may be added later. Point set parts can also be merged into
 * one set, with points and property values joined in the same order.
 */
#include "kyr_geometry/factory.hpp"

#include <algorithm>
#include <cstdlib>

namespace kyr_geometry {

namespace {

/// The most node positions reserved up front from a declared bound; larger grids grow as their
/// nodes arrive.
constexpr std::uint64_t kMaxNodeReservation = std::uint64_t{1} << 20;

/// |du * dv * dw| of a bound, or nullopt when it does not fit 64 bits.
std::optional<std::uint64_t> bound_node_count(const GridBound& b) {
  // The differences of two int64 values can overflow; compute their magnitudes unsigned.
  std::uint64_t n = 1;
  const std::int64_t lo[3] = {b.lower.x, b.lower.y, b.lower.z};
  const std::int64_t hi[3] = {b.upper.x, b.upper.y, b.upper.z};
  for (int i = 0; i < 3; ++i) {
    // Subtracting after the conversion is exact modulo 2^64: for lo = -2 and hi = 3 the result
    // wraps to 5. The larger value is always on the left, so swapped bounds give the same
    // magnitude.
    const std::uint64_t mag = hi[i] >= lo[i]
                                  ? static_cast<std::uint64_t>(hi[i]) - static_cast<std::uint64_t>(lo[i])
                                  : static_cast<std::uint64_t>(lo[i]) - static_cast<std::uint64_t>(hi[i]);
    // A zero extent makes the product 0, but an overflow in an earlier step has already returned
    // nullopt by then.
    if (__builtin_mul_overflow(n, mag, &n)) return std::nullopt;
  }
  return n;
}

GeometryCommon common_from(GeometryDescription d, PropertyList properties) {
  return geometry_from_header_and_data_c(std::move(d), std::move(properties));
}

} // namespace

// Consumes the description: its name and attributes are moved out, so the caller should not read
// them afterwards.
GeometryCommon geometry_from_header_and_data_c(GeometryDescription d, PropertyList properties) {
  return geometry_common_new(std::move(d.name), d.origin, std::move(properties),
                             std::move(d.attributes), d.temporal_z_axis);
}

// The header is taken by const reference, so its name and attributes are copied and it can serve
// for further geometries.
GeometryCommon geometry_from_header_and_data_b(const ObjectHeader& h, PropertyList properties) {
  return geometry_common_new(h.name, h.origin, std::move(properties), h.attributes, h.temporal_z_axis);
}

GeometryCommon geometry_from_header_and_data_d(std::string name, AttributeList attributes,
                                               Point origin, std::uint8_t z_axis_code,
                                               PropertyList properties) {
  // Any code other than zero counts as a temporal axis: 0 gives false, 1 and 2 both give true.
  return geometry_common_new(std::move(name), origin, std::move(properties), std::move(attributes),
                             z_axis_code != 0);
}

// For input without axis information: the temporal flag is fixed to false. Attributes come before
// properties here, the reverse of geometry_common_new, so the two lists are swapped in the call.
GeometryCommon geometry_from_header_and_data_a(std::string name, Point origin,
                                               AttributeList attributes, PropertyList properties) {
  return geometry_common_new(std::move(name), origin, std::move(properties), std::move(attributes),
                             false);
}

PointSet create_point_set(GeometryDescription d, PropertyList properties) {
  return PointSet{common_from(std::move(d), std::move(properties)), {}};
}

TriangleMesh create_tin(GeometryDescription d, PropertyList properties) {
  return TriangleMesh{common_from(std::move(d), std::move(properties)), {}, {}};
}

LineMesh create_multi_line(GeometryDescription d, PropertyList properties) {
  return LineMesh{common_from(std::move(d), std::move(properties)), {}, {}};
}

TetrahedralMesh create_tetrahedral(GeometryDescription d, PropertyList properties) {
  return TetrahedralMesh{common_from(std::move(d), std::move(properties)), {}, {}};
}

// Passes the fields of the description on one by one instead of going through common_from, because
// regular_grid_new takes them separately.
RegularGrid create_voxet(GeometryDescription d, PropertyList properties, GridBound bounds,
                         GridOrientation orientation, std::optional<RegionFlags> region_flags,
                         ElevationValues elevation) {
  return regular_grid_new(d.name, std::move(properties), std::move(d.attributes), d.origin,
                          d.temporal_z_axis, std::move(region_flags), std::move(elevation), bounds,
                          orientation);
}

kyr_helper::Result<SGrid> create_sgrid(GeometryDescription d, PropertyList properties,
                                       GridBound bounds, std::optional<RegionFlags> region_flags,
                                       bool keep_node_flags, std::size_t face_set_count,
                                       std::uint8_t prop_alignment) {
  GeometryCommon common = common_from(std::move(d), std::move(properties));
  std::vector<Point> points;
  // The bound is declared by the input: reserve for it only up to a limit.
  const std::uint64_t nodes = bound_node_count(bounds).value_or(kMaxNodeReservation);
  // The minimum is taken in 64 bits before the narrowing cast, so the cast sees at most 2^20.
  // Extents of 100 x 100 x 100 reserve 1,000,000 points; 200 x 200 x 200 would be 8,000,000 and
  // reserves 1,048,576. A count that does not fit 64 bits also reserves the limit.
  points.reserve(static_cast<std::size_t>(std::min(nodes, kMaxNodeReservation)));
  std::vector<FaceSet> faces;
  // The count is only announced, so 10 sets reserve 10 entries while 1,000,000 reserve 4096, and
  // the vector grows past that if needed.
  faces.reserve(std::min<std::size_t>(face_set_count, 4096));
  return sgrid_new(std::move(common), bounds, std::move(points), std::move(region_flags),
                   keep_node_flags, SplitNodes{}, std::move(faces), prop_alignment);
}

PointSet geometry_boxed_ready_c(GeometryDescription d, PropertyList properties) {
  return create_point_set(std::move(d), std::move(properties));
}

// Builds the common part through the variant without axis information, so the set's z axis is
// never temporal.
PointSet geometry_boxed_ready_a(std::string name, Point origin, AttributeList attributes,
                                PropertyList properties) {
  return PointSet{geometry_from_header_and_data_a(std::move(name), origin, std::move(attributes),
                                                  std::move(properties)),
                  {}};
}

NamedPropertyValues named_property_values_new(PropertyValueType type, std::string name) {
  return NamedPropertyValues{PropertyValues::empty(type), std::move(name)};
}

// The concrete class matters beyond this interface: InMemoryGeometrySink::expect_values looks for
// NullableValues by dynamic_cast for integers, doubles and floats, and skips the early reservation
// for other classes.
std::unique_ptr<PropertyContainer<std::int64_t>> property_container_i64_new() {
  return std::make_unique<NullableValues<std::int64_t>>();
}
std::unique_ptr<PropertyContainer<double>> property_container_f64_new() {
  return std::make_unique<NullableValues<double>>();
}
std::unique_ptr<PropertyContainer<float>> property_container_f32_new() {
  return std::make_unique<NullableValues<float>>();
}
std::unique_ptr<PropertyContainer<bool>> property_container_bool_new() {
  return std::make_unique<OptionalValues<bool>>();
}
// TimestampValues is likewise the class that expect_values looks for before it reserves room for
// times.
std::unique_ptr<PropertyContainer<DateTime>> property_container_timestamp_new() {
  return std::make_unique<TimestampValues>();
}

PointSet point_set_new(std::string name, Point origin, PropertyList properties,
                       AttributeList attributes, bool temporal_z_axis) {
  return PointSet{geometry_common_new(std::move(name), origin, std::move(properties),
                                      std::move(attributes), temporal_z_axis),
                  {}};
}

void point_set_reserve(PointSet& ps, std::size_t additional) {
  const std::size_t spare = ps.points.capacity() - ps.points.size();
  // Comparing the spare room avoids computing size + additional, which could overflow for a huge
  // announced count. With 4 points in a capacity of 10, a request for 6 returns here and one for 7
  // goes on.
  if (spare >= additional) return;
  // The count may be declared by a file: room is made ahead only up to a limit.
  ps.points.reserve(reserve_target(ps.points.size(), additional));
}

// Returns the zero-based index of the new point; the optional always holds a value here.
std::optional<std::uint64_t> point_set_push_point(PointSet& ps, const Point& p) {
  ps.points.push_back(p);
  return ps.points.size() - 1;
}

// Joins the point sets among the parts and skips parts of other kinds. The name, origin and
// attributes of the result come from the arguments, not from the parts; without a point set the
// result has no points and no properties.
kyr_helper::Result<PointSet> point_set_merge_parts(std::string name, Point origin,
                                                   AttributeList attributes, bool temporal_z_axis,
                                                   std::vector<BufferedGeometry> parts) {
  std::vector<Point> points;
  PropertyListAccumulator acc;
  for (auto& part : parts) {
    auto* ps = part.get_if<PointSet>();
    if (ps == nullptr) continue;
    points.insert(points.end(), ps->points.begin(), ps->points.end());
    // Values are appended in the same part order as the points above, which keeps value i with
    // point i. The merge sorts by name, so the result lists its properties in name order. On an
    // error the accumulator and the points gathered so far are dropped.
    KYR_TRY_VOID(property_list_merge(acc, std::move(ps->common.properties)));
  }
  return PointSet{geometry_common_new(std::move(name), origin, std::move(acc.list),
                                      std::move(attributes), temporal_z_axis),
                  std::move(points)};
}

} // namespace kyr_geometry
