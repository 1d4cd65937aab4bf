/*
 * Holds a geometry as a tag plus one of seven record types, and answers questions that apply to
 * all kinds: names, common data, properties, attributes and bounding boxes. Several tags share a
 * record type, so record_index_of decides which pairs are valid, and from_parts and relabel
 * enforce it. Most queries visit the record; subdivided geometries hold further geometries, so
 * their box is found by recursion through the parts. Point extents are computed in parallel for
 * large lists.
 */
#include "kyr_geometry/buffered_geometry.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace kyr_geometry {

namespace {

constexpr std::array<std::string_view, kGeometryTagCount> kTagNames = {
    "PointSet", "Tin",    "MultiLine", "Tetrahedral", "Voxet",      "SGrid",
    "ElevationGrid", "Segy2D", "Segy3D", "Profile", "Collection",
};
// Indexed by GeometryKind, whose order differs from GeometryTag: 1 is MultiLine here but Tin in
// kTagNames. Numbers of the two enumerations must not be interchanged.
constexpr std::array<std::string_view, 10> kKindNames = {
    "PointSet", "MultiLine", "Tin",    "Tetrahedral",   "Voxet",
    "SGrid",    "Segy2D",    "Segy3D", "ElevationGrid", "Profile",
};

// Must equal the position of SubdividedGeometry in the Record variant, since record_index_of is
// compared with record.index(); the literals returned there follow the same rule.
constexpr std::size_t kSubdividedIndex = 6;

} // namespace

std::string_view geometry_tag_name(GeometryTag t) { return kTagNames.at(static_cast<std::size_t>(t)); }
void debug_write(kyr_helper::DebugWriter& w, GeometryTag t) { w.raw(geometry_tag_name(t)); }

std::optional<GeometryTag> geometry_tag_from_number(std::uint64_t n) {
  // The range is checked before the cast, so an outside number cannot become a tag that the name
  // table lacks.
  if (n >= kGeometryTagCount) return std::nullopt;
  return static_cast<GeometryTag>(n);
}

std::string_view geometry_kind_name(GeometryKind k) {
  return kKindNames.at(static_cast<std::size_t>(k));
}
void debug_write(kyr_helper::DebugWriter& w, GeometryKind k) { w.raw(geometry_kind_name(k)); }

bool operator==(const SubdividedGeometry& a, const SubdividedGeometry& b) {
  return a.common == b.common && a.parts == b.parts;
}

void debug_write(kyr_helper::DebugWriter& w, const SubdividedGeometry& g) {
  auto r = w.record("SubdividedGeometry");
  r.field("common", g.common).field("parts", g.parts);
  r.finish();
}

std::size_t record_index_of(GeometryTag tag) {
  // Tags returning the same index are interchangeable for relabel: Voxet to Segy3D passes as both
  // give 4, Voxet to SGrid (5) panics. Without a default case a compiler can warn about an
  // unhandled tag; the panic below catches values that are no enumerator.
  switch (tag) {
  case GeometryTag::PointSet: return 0;
  case GeometryTag::Tin: return 1;
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: return 2;
  case GeometryTag::Tetrahedral: return 3;
  case GeometryTag::Voxet:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D: return 4;
  case GeometryTag::SGrid: return 5;
  case GeometryTag::Profile:
  case GeometryTag::Collection: return kSubdividedIndex;
  }
  kyr_helper::panic(fmt::format("unknown geometry tag {}", static_cast<int>(tag)));
}

BufferedGeometry BufferedGeometry::from_parts(GeometryTag tag, Record record) {
  if (record_index_of(tag) != record.index())
    kyr_helper::panic(fmt::format("a {} cannot hold record {}", geometry_tag_name(tag), record.index()));
  return BufferedGeometry(tag, std::move(record));
}

void BufferedGeometry::relabel(GeometryTag tag) {
  if (record_index_of(tag) != record_.index())
    kyr_helper::panic(fmt::format("a {} cannot be relabelled as {}", geometry_tag_name(tag_),
                                  geometry_tag_name(tag)));
  // Only the tag changes; the record's data stays as it is.
  tag_ = tag;
}

const GeometryCommon& BufferedGeometry::common() const {
  // Relies on each record type having a `common` member. The explicit reference return type
  // matters: a deduced one would copy the data and leave the caller with a dangling reference.
  return std::visit([](const auto& r) -> const GeometryCommon& { return r.common; }, record_);
}

GeometryCommon& BufferedGeometry::common() {
  return std::visit([](auto& r) -> GeometryCommon& { return r.common; }, record_);
}

void debug_write(kyr_helper::DebugWriter& w, const BufferedGeometry& g) {
  w.raw(geometry_tag_name(g.tag()));
  w.raw('(');
  std::visit([&](const auto& r) { debug_write(w, r); }, g.record());
  w.raw(')');
}

std::span<const GeometryProperty> geometry_properties(const BufferedGeometry& g) {
  const BufferedGeometry* cur = &g;
  // Follows the first part down through nested subdivided geometries; the whole's own property
  // list is not consulted, and an empty level gives an empty span. The span points into g and is
  // valid only while g's data stays in place.
  while (const auto* sub = cur->get_if<SubdividedGeometry>()) {
    if (sub->parts.empty()) return {};
    cur = &sub->parts.front();
  }
  return cur->common().properties;
}

const ObjectAttributeValue& geometry_attribute_value(const BufferedGeometry& g,
                                                     const ObjectAttributeKey& key) {
  return geometry_attribute_get(g.common().attributes, key);
}

std::vector<std::reference_wrapper<const AttributePair>> geometry_attribute_iter(
    const BufferedGeometry& g) {
  std::vector<std::reference_wrapper<const AttributePair>> out;
  // Subdivided geometries list unset attributes too, other kinds only those with a value. The
  // references point into g.
  const bool all = g.is_subdivided();
  for (const auto& p : g.common().attributes) {
    if (all || p.second.is_set()) out.emplace_back(p);
  }
  return out;
}

std::vector<std::reference_wrapper<const GeometryProperty>> property_iter_boxed(
    const GeometryCommon& record) {
  return {record.properties.begin(), record.properties.end()};
}

std::vector<kyr_helper::Result<Point>> points_iter_boxed(std::span<const Point> points) {
  std::vector<kyr_helper::Result<Point>> out;
  out.reserve(points.size());
  for (const auto& p : points) out.emplace_back(p);
  return out;
}

std::optional<AxisAlignedBox> points_axis_aligned_box(std::span<const Point> points) {
  if (points.empty()) return std::nullopt;
  // A NaN coordinate never replaces the current value, and an equal one never does either, as
  // with fmin/fmax: the rule picks one of its two arguments, so blocks taken in parallel and joined
  // in order give what one pass in order gives, down to the sign of a zero.
  const auto low = [](double m, double v) { return v < m || std::isnan(m) ? v : m; };
  const auto high = [](double m, double v) { return v > m || std::isnan(m) ? v : m; };
  const auto join = [&](const AxisAlignedBox& a, const AxisAlignedBox& b) {
    return AxisAlignedBox{Point{low(a.min.x, b.min.x), low(a.min.y, b.min.y), low(a.min.z, b.min.z)},
                          Point{high(a.max.x, b.max.x), high(a.max.y, b.max.y), high(a.max.z, b.max.z)}};
  };
  const auto block = [&](std::size_t first, std::size_t last) {
    // Needs first < last, as the first point seeds the box.
    AxisAlignedBox b{points[first], points[first]};
    for (std::size_t i = first + 1; i < last; ++i) b = join(b, AxisAlignedBox{points[i], points[i]});
    return b;
  };
  // Up to 65536 points are handled in one pass, without the cost of starting parallel tasks.
  constexpr std::size_t kGrain = std::size_t{1} << 16;
  if (points.size() <= kGrain) return block(0, points.size());
  // The starting value is an empty optional because a zero box would pull the origin into the
  // result. The body may receive a box already gathered from points further left, so it joins that
  // one first; swapping the arguments of join could change the sign of a zero.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, points.size(), kGrain), std::optional<AxisAlignedBox>{},
      [&](const tbb::blocked_range<std::size_t>& r, const std::optional<AxisAlignedBox>& left) {
        const AxisAlignedBox b = block(r.begin(), r.end());
        return std::optional<AxisAlignedBox>(left ? join(*left, b) : b);
      },
      [&](const std::optional<AxisAlignedBox>& l, const std::optional<AxisAlignedBox>& r) {
        if (!l || !r) return l ? l : r;
        return std::optional<AxisAlignedBox>(join(*l, *r));
      });
}

Point points_min_corner(std::span<const Point> points) {
  const auto box = points_axis_aligned_box(points);
  // An empty list gives the origin, which callers cannot tell from a real corner at (0, 0, 0).
  return box ? box->min : Point{0, 0, 0};
}

BoundingBox point_list_box(std::span<const Point> points) {
  auto b = points_axis_aligned_box(points);
  if (!b) return BoundingBox{};
  return BoundingBox{b->min, Vec3{b->max.x - b->min.x, 0, 0}, Vec3{0, b->max.y - b->min.y, 0},
                     Vec3{0, 0, b->max.z - b->min.z}};
}

BoundingBox parts_bounding_box(const SubdividedGeometry& g) {
  if (g.parts.empty()) return BoundingBox{};
  // Seeded with the first part, not a zero box, which would stretch the result to the origin.
  // Parts are joined from left to right, and as a union can lose its orientation, the order can
  // matter when orientations differ.
  BoundingBox acc = geometry_oriented_box(g.parts.front());
  for (std::size_t i = 1; i < g.parts.size(); ++i)
    acc = bounding_box_union(acc, geometry_oriented_box(g.parts[i]));
  return acc;
}

BoundingBox geometry_oriented_box(const BufferedGeometry& g) {
  // For a subdivided record this and parts_bounding_box call each other, one level of nesting at a
  // time. The last branch takes any remaining record type, which must have a `points` list.
  return std::visit(
      [](const auto& r) -> BoundingBox {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RegularGrid>) return regular_grid_oriented_box(r);
        else if constexpr (std::is_same_v<R, SGrid>) return r.oriented_bounds();
        else if constexpr (std::is_same_v<R, SubdividedGeometry>) return parts_bounding_box(r);
        else return point_list_box(r.points);
      },
      g.record());
}

} // namespace kyr_geometry
