/*
 * Checks the geometry container and the functions that create, subdivide, measure and merge
 * geometries. A buffered geometry pairs a tag with one of several record types, and a collection
 * or profile holds a subdivided geometry whose parts are buffered geometries again. The helpers at
 * the top build small inputs whose header values differ between a part and its whole, so a test
 * can tell which of the two a result came from. Failures come in two forms: misuse of tags panics,
 * while bad input to merging or s-grid creation returns an error. The later tests follow parts
 * from being added to a whole, through merging, to being handed over as a single geometry.
 */
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/subdivided.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

using V = PropertyValueType;
using K = ObjectAttributeKey;
using Val = ObjectAttributeValue;

// Builds a point-aligned property in which a nullopt entry becomes a missing value. The number of
// values is independent of the number of points, so callers must keep the two equal where it
// matters, as the merge tests do.
GeometryProperty f64(std::string name, std::vector<std::optional<double>> vals) {
  PropertyValues pv = PropertyValues::empty(V::Float64);
  for (auto v : vals) pv.as<V::Float64>().push(v);
  return GeometryProperty(std::move(name), PropertyAlignment::PointAligned, std::move(pv));
}
GeometryProperty i64(std::string name, std::vector<std::optional<std::int64_t>> vals) {
  PropertyValues pv = PropertyValues::empty(V::Int64);
  for (auto v : vals) pv.as<V::Int64>().push(v);
  return GeometryProperty(std::move(name), PropertyAlignment::PointAligned, std::move(pv));
}
// The comma fold evaluates left to right, so the list keeps the argument order. Tests rely on this
// when they look up properties by index.
template <typename... P>
PropertyList props(P... p) {
  PropertyList l;
  (l.push_back(std::move(p)), ...);
  return l;
}

// The origin 1, 2, 3 and the true temporal flag are not default values, so a creator that failed
// to carry the header over would be noticed.
GeometryDescription desc(std::string name, AttributeList attrs = {}) {
  return GeometryDescription{std::move(name), std::move(attrs), Point{1, 2, 3}, true};
}

// The points are assigned after creation, because the creator takes only the header and the
// properties and leaves the point list empty.
BufferedGeometry point_set(std::vector<Point> pts, PropertyList pl = {}, std::string name = "ps") {
  PointSet ps = create_point_set(desc(std::move(name)), std::move(pl));
  ps.points = std::move(pts);
  return BufferedGeometry::point_set(std::move(ps));
}

// The triangles are stored as given, and some tests pass none, or an index far beyond the points,
// on purpose.
BufferedGeometry tin(std::vector<Point> pts, std::vector<Triangle> tris, PropertyList pl = {},
                     std::string name = "tin", AttributeList attrs = {}) {
  TriangleMesh m = create_tin(desc(std::move(name), std::move(attrs)), std::move(pl));
  m.points = std::move(pts);
  m.primitives = std::move(tris);
  return BufferedGeometry::tin(std::move(m));
}

// The origin 7, 8, 9 differs from the one in desc, which shows whether a part took its header from
// the whole.
SubdividedGeometry whole(std::vector<BufferedGeometry> parts = {}, AttributeList attrs = {},
                         PropertyList pl = {}) {
  return SubdividedGeometry{geometry_common_new("whole", Point{7, 8, 9}, std::move(pl), std::move(attrs), true),
                            std::move(parts)};
}

// An error report can carry other error types, so a null pointer means that it is not a geometry
// error at all. The variant is identified by its position.
bool holds_geometry_error(const kyr_helper::ErrorReport& e, std::size_t variant) {
  const auto* g = e.get<GeometryError>();
  return g != nullptr && g->value.index() == variant;
}
// Both constants are positions in the variant held by GeometryError. Reordering its alternatives
// changes these numbers and must be matched here.
constexpr std::size_t kEmptyCollection = 7;
constexpr std::size_t kPropertyTypeMismatch = 0;

TEST(BufferedGeometry, TagsAndRecords) {
  struct Case {
    GeometryTag tag;
    std::size_t record;
    const char* name;
  };
  // Several tags share a record type: Voxet, ElevationGrid and Segy3D all use record 4, MultiLine
  // and Segy2D use 2, and Profile and Collection use 6. The record index alone therefore does not
  // identify the kind.
  const Case cases[] = {
      {GeometryTag::PointSet, 0, "PointSet"},  {GeometryTag::Tin, 1, "Tin"},
      {GeometryTag::MultiLine, 2, "MultiLine"}, {GeometryTag::Tetrahedral, 3, "Tetrahedral"},
      {GeometryTag::Voxet, 4, "Voxet"},         {GeometryTag::SGrid, 5, "SGrid"},
      {GeometryTag::ElevationGrid, 4, "ElevationGrid"}, {GeometryTag::Segy2D, 2, "Segy2D"},
      {GeometryTag::Segy3D, 4, "Segy3D"},       {GeometryTag::Profile, 6, "Profile"},
      {GeometryTag::Collection, 6, "Collection"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_index_of(c.tag), c.record);
    EXPECT_EQ(kyr_helper::debug_text(c.tag), c.name);
    EXPECT_EQ(geometry_tag_from_number(static_cast<std::uint64_t>(c.tag)), c.tag);
  }
  // The eleven tags above all convert back from their own number, and 11 is the first number with
  // no tag. Unknown numbers give nullopt and do not panic.
  EXPECT_EQ(geometry_tag_from_number(11), std::nullopt);

  auto g = BufferedGeometry::multi_line(LineMesh{});
  // Relabelling changes only the tag, so it is allowed between tags that share a record. MultiLine
  // to Segy2D stays on record 2, whereas Voxet needs record 4 and panics. Building from parts
  // applies the same rule to a point set offered as a Tin.
  g.relabel(GeometryTag::Segy2D);
  EXPECT_EQ(g.tag(), GeometryTag::Segy2D);
  EXPECT_THROW(g.relabel(GeometryTag::Voxet), kyr_helper::Panic);
  EXPECT_THROW((void)BufferedGeometry::from_parts(GeometryTag::Tin, PointSet{}), kyr_helper::Panic);

  EXPECT_EQ(kyr_helper::debug_text(GeometryKind::Tetrahedral), "Tetrahedral");
  EXPECT_EQ(kyr_helper::debug_text(GeometryKind::Profile), "Profile");
  EXPECT_EQ(kyr_helper::debug_text(point_set({Point{1, 2, 3}})),
            "PointSet(PointSet { common: GeometryCommon { name: \"ps\", properties: [], attributes: [], "
            "origin: Point { x: 1.0, y: 2.0, z: 3.0 }, temporal_z_axis: true }, points: [Point { x: 1.0, "
            "y: 2.0, z: 3.0 }] })");
}

TEST(BufferedGeometry, SubdividedDebugText) {
  // The text is compared character for character, so field order, spacing and the trailing .0 of
  // whole numbers are all part of the contract. The nested part prints in full inside its parent.
  auto c = BufferedGeometry::collection(whole({point_set({}, {}, "p")}, {{K::id(), Val::integer(1)}}));
  EXPECT_EQ(kyr_helper::debug_text(c),
            "Collection(SubdividedGeometry { common: GeometryCommon { name: \"whole\", properties: [], "
            "attributes: [(Id, Integer(1))], origin: Point { x: 7.0, y: 8.0, z: 9.0 }, temporal_z_axis: true }, "
            "parts: [PointSet(PointSet { common: GeometryCommon { name: \"p\", properties: [], attributes: [], "
            "origin: Point { x: 1.0, y: 2.0, z: 3.0 }, temporal_z_axis: true }, points: [] })] })");
  EXPECT_EQ(kyr_helper::debug_text(desc("d")),
            "GeometryDescription { name: \"d\", attributes: [], origin: Point { x: 1.0, y: 2.0, z: 3.0 }, "
            "temporal_z_axis: true }");
}

TEST(BufferedGeometry, CopyIsDeep) {
  auto a = point_set({Point{}}, props(f64("a", {1.0})));
  BufferedGeometry b = a;
  // Changing the copy must leave the source alone, so the property values cannot be shared between
  // the two. The collection case below repeats this one level down, where a shared part would
  // change both.
  b.common().properties[0].values.as<V::Float64>().push(2.0);
  EXPECT_EQ(a.common().properties[0].len(), 1u);
  EXPECT_NE(a, b);
  auto c = BufferedGeometry::collection(whole({a}));
  auto d = c;
  EXPECT_EQ(c, d);
  d.get_if<SubdividedGeometry>()->parts[0].common().name = "x";
  EXPECT_NE(c, d);
}

TEST(BufferedGeometry, Properties) {
  EXPECT_TRUE(geometry_properties(BufferedGeometry::collection(whole())).empty());
  auto ps = point_set({}, props(f64("a", {}), i64("b", {})));
  auto coll = BufferedGeometry::collection(whole({ps, point_set({})}, {}, props(f64("own", {}))));
  // A collection answers with the properties of its first part. Its own list, here holding "own",
  // is ignored, and so is the second part. Without parts the result is empty.
  auto got = geometry_properties(coll);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "a");
  EXPECT_EQ(got[1].name, "b");
  // Nested: the first part's first part.
  auto nested = BufferedGeometry::profile(whole({coll}));
  EXPECT_EQ(geometry_properties(nested).size(), 2u);
  EXPECT_EQ(property_iter_boxed(ps.common()).size(), 2u);
}

TEST(BufferedGeometry, Attributes) {
  AttributeList attrs = {{K::color(), Val::not_set()}, {K::id(), Val::integer(4)}, {K::id(), Val::integer(5)}};
  auto ps = point_set({});
  ps.common().attributes = attrs;
  // With duplicate keys the first entry wins, so 4 is returned and not 5. A missing key gives the
  // not-set value, which makes it indistinguishable from a key stored as not set.
  EXPECT_EQ(geometry_attribute_value(ps, K::id()), Val::integer(4));
  EXPECT_EQ(geometry_attribute_value(ps, K::oname()), Val::not_set());
  auto it = geometry_attribute_iter(ps);
  // The iteration over a plain geometry leaves out the unset colour but keeps both duplicate ids,
  // so 2 of the 3 entries remain. For a collection all 3 are returned, including the unset one.
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0].get().first, K::id());
  auto coll = BufferedGeometry::collection(whole({ps}, attrs));
  EXPECT_EQ(geometry_attribute_iter(coll).size(), 3u);
  // A subdivided geometry answers from its own list, not from its parts.
  auto coll2 = BufferedGeometry::collection(whole({ps}));
  EXPECT_EQ(geometry_attribute_value(coll2, K::id()), Val::not_set());
}

TEST(BufferedGeometry, Boxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The three functions treat an empty list differently: this one gives a default box,
  // points_axis_aligned_box gives nullopt, and points_min_corner gives the zero point.
  EXPECT_EQ(point_list_box({}), BoundingBox{});
  Point p{1, 2, 3};
  EXPECT_EQ(point_list_box(std::vector<Point>{p}), (BoundingBox{p, {}, {}, {}}));
  std::vector<Point> pts{{1, 5, -1}, {nan, 2, 4}, {-2, nan, 0}};
  // NaN is skipped per component, not per point, so the second point still contributes y = 2 and z
  // = 4. The x values that count are 1 and -2, which gives the minimum -2 and the edge 3.
  EXPECT_EQ(point_list_box(pts), (BoundingBox{Point{-2, 2, -1}, Vec3{3, 0, 0}, Vec3{0, 3, 0}, Vec3{0, 0, 5}}));
  EXPECT_EQ(points_axis_aligned_box({}), std::nullopt);
  EXPECT_EQ(points_axis_aligned_box(pts), (AxisAlignedBox{Point{-2, 2, -1}, Point{1, 5, 4}}));
  EXPECT_EQ(points_min_corner({}), (Point{0, 0, 0}));
  EXPECT_EQ(points_min_corner(pts), (Point{-2, 2, -1}));

  EXPECT_EQ(geometry_oriented_box(BufferedGeometry::collection(whole())), BoundingBox{});
  auto a = point_set({{0, 0, 0}, {1, 1, 1}});
  auto b = tin({{2, 2, 2}, {3, 0, 1}}, {});
  auto box = geometry_oriented_box(BufferedGeometry::collection(whole({a, b})));
  // The second part spans 2 to 3 in x, 0 to 2 in y and 1 to 2 in z. Joined with the unit cube of
  // the first part this gives edges 3, 2 and 2. The mesh has no triangles, so its box comes from
  // its points.
  EXPECT_EQ(box, (BoundingBox{Point{0, 0, 0}, Vec3{3, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 2}}));

  RegularGrid grid = create_voxet(desc("g"), {}, GridBound{{0, 0, 0}, {2, 3, 4}},
                                  GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::nullopt,
                                  std::nullopt);
  // The box of a grid comes from its bound and orientation and does not depend on which grid tag
  // it carries.
  auto gb = geometry_oriented_box(BufferedGeometry::segy3d(grid));
  EXPECT_EQ(gb, regular_grid_oriented_box(grid));
}

// A long list is taken in parallel blocks, and its box is bit for bit that of one pass in order:
// NaN passed over (a leading one, a whole axis of them), and of equal values the first kept, which
// shows in the sign of a zero (zeros of both signs, in either order, as the smallest and the
// largest values).
TEST(BufferedGeometry, LongListBoxIsThatOfOnePassInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Plain comparison would not do here: it treats 0.0 and -0.0 as equal and NaN as unequal to
  // itself. Comparing the bit patterns catches a wrong zero sign and accepts a matching NaN.
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const int order : {0, 1}) {
    SCOPED_TRACE(order);
    std::vector<Point> pts(300'001);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // The second order swaps the signs of all zeros. Point 0 has a NaN x, so point 1 supplies
      // the first usable value: -0.0 in the first order and 0.0 in the second. That value must
      // survive as both minimum and maximum.
      const bool even = (i % 2 == 0) != (order == 1);
      const double zero = even ? 0.0 : -0.0;
      pts[i] = Point{i == 0 ? nan : zero, nan, i % 1000 == 0 ? nan : double(i % 77) - 30};
    }
    // One pass in order: a value replaces the current one only when it is smaller (larger), or
    // the current one is NaN.
    AxisAlignedBox one{pts[0], pts[0]};
    const auto low = [](double& m, double v) { m = v < m || std::isnan(m) ? v : m; };
    const auto high = [](double& m, double v) { m = v > m || std::isnan(m) ? v : m; };
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const Point& p = pts[i];
      low(one.min.x, p.x), low(one.min.y, p.y), low(one.min.z, p.z);
      high(one.max.x, p.x), high(one.max.y, p.y), high(one.max.z, p.z);
    }
    const auto box = points_axis_aligned_box(pts);
    ASSERT_TRUE(box);
    for (const auto& [got, want] : {std::pair{box->min, one.min}, std::pair{box->max, one.max}}) {
      EXPECT_EQ(bits(got.x), bits(want.x));
      EXPECT_EQ(bits(got.y), bits(want.y));
      EXPECT_EQ(bits(got.z), bits(want.z));
    }
  }
}

TEST(Factory, CreateRecords) {
  AttributeList attrs = {{K::oname(), Val::string("o")}};
  auto ps = create_point_set(desc("p", attrs), props(f64("a", {}), i64("b", {}), f64("c", {})));
  EXPECT_EQ(ps.common.name, "p");
  EXPECT_EQ(ps.common.attributes, attrs);
  EXPECT_EQ(ps.common.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(ps.common.temporal_z_axis);
  ASSERT_EQ(ps.common.properties.size(), 3u);
  EXPECT_EQ(ps.common.properties[2].name, "c");
  EXPECT_TRUE(ps.points.empty());

  auto t = create_tin(desc("t"), {});
  EXPECT_TRUE(t.points.empty() && t.primitives.empty());
  auto sg = create_sgrid(desc("s"), {}, GridBound{{0, 0, 0}, {2, 3, 4}}, std::nullopt, false, 3,
                         SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(sg) << sg.error().display();
  EXPECT_TRUE(sg->points.empty());
  // The bound 2 by 3 by 4 declares 24 points. Space for them is reserved up front, but the list
  // itself stays empty until points are added.
  EXPECT_GE(sg->points.capacity(), 24u);
  // A huge declared bound reserves nothing near its declared size.
  auto big = create_sgrid(desc("s"), {}, GridBound{{0, 0, 0}, {1 << 20, 1 << 20, 1 << 20}}, std::nullopt,
                          false, std::numeric_limits<std::size_t>::max(), SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(big) << big.error().display();
  // The bound declares 2^60 points, and a reservation of that size would fail. The capacity must
  // stay at or below 2^20, whatever the declared size.
  EXPECT_LE(big->points.capacity(), std::size_t{1} << 20);
  auto extreme = create_sgrid(desc("s"), {},
                              GridBound{{std::numeric_limits<std::int64_t>::min(), 0, 0},
                                        {std::numeric_limits<std::int64_t>::max(), 1, 1}},
                              std::nullopt, false, 0, SGRID_CELL_PROPERTIES);
  (void)extreme; // no overflow, no huge reservation: the s-grid's own checks decide

  // The temporal flag arrives here as a number: 0 gives false and 2 gives true, so the value need
  // not be exactly 1.
  EXPECT_FALSE(geometry_from_header_and_data_d("n", {}, {}, 0, {}).temporal_z_axis);
  EXPECT_TRUE(geometry_from_header_and_data_d("n", {}, {}, 2, {}).temporal_z_axis);
  EXPECT_FALSE(geometry_from_header_and_data_a("n", {}, {}, {}).temporal_z_axis);
  ObjectHeader h{"h", attrs, Point{4, 5, 6}, true};
  auto c = geometry_from_header_and_data_b(h, {});
  EXPECT_EQ(c.name, "h");
  EXPECT_EQ(c.attributes, attrs);
  // The header is still intact after the call, so it can be used to build more than one geometry.
  EXPECT_EQ(h.name, "h");
  EXPECT_TRUE(geometry_boxed_ready_c(desc("x"), {}).points.empty());
  EXPECT_FALSE(geometry_boxed_ready_a("x", {}, {}, {}).common.temporal_z_axis);
}

TEST(Factory, PropertyContainers) {
  // The loop casts every number below the count to a value type, so the enumerators must run from
  // 0 without gaps.
  for (std::uint8_t t = 0; t < kPropertyValueTypeCount; ++t) {
    auto n = named_property_values_new(static_cast<V>(t), "p");
    EXPECT_EQ(n.name, "p");
    EXPECT_EQ(n.values.type(), static_cast<V>(t));
    EXPECT_TRUE(n.values.is_empty());
  }
  EXPECT_NE(dynamic_cast<NullableValues<std::int64_t>*>(property_container_i64_new().get()), nullptr);
  EXPECT_NE(dynamic_cast<NullableValues<double>*>(property_container_f64_new().get()), nullptr);
  EXPECT_NE(dynamic_cast<NullableValues<float>*>(property_container_f32_new().get()), nullptr);
  // Booleans are kept in a different container template from the integers and floats, and
  // timestamps have a class of their own.
  EXPECT_NE(dynamic_cast<OptionalValues<bool>*>(property_container_bool_new().get()), nullptr);
  EXPECT_NE(dynamic_cast<TimestampValues*>(property_container_timestamp_new().get()), nullptr);
}

TEST(PointSet, PushReserveMerge) {
  auto ps = point_set_new("p", {}, {}, {}, false);
  // Pushing returns the index of the new point, which is the size before the push.
  EXPECT_EQ(point_set_push_point(ps, Point{}), 0u);
  EXPECT_EQ(point_set_push_point(ps, Point{}), 1u);
  point_set_reserve(ps, 10);
  const auto cap = ps.points.capacity();
  // The argument counts additional points: 2 already held plus 10 gives at least 12. The later
  // request for 5 needs only 7, so the capacity does not change.
  EXPECT_GE(cap, 12u);
  point_set_reserve(ps, 5);
  EXPECT_EQ(ps.points.capacity(), cap);

  std::vector<BufferedGeometry> parts;
  parts.push_back(tin({{9, 9, 9}}, {}, props(f64("a", {0.0}))));
  parts.push_back(point_set({{0, 0, 0}, {1, 0, 0}}, props(f64("a", {1.0, 2.0}))));
  parts.push_back(point_set({{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, props(f64("a", {3.0, std::nullopt, 5.0}))));
  // Only the point sets are merged, in their order. The leading TIN adds neither its point nor its
  // 0.0 value, which leaves 2 + 3 = 5 points with 5 values, and the missing value keeps its place.
  // The header comes from the arguments, not from a part.
  auto merged = point_set_merge_parts("m", Point{1, 1, 1}, {}, true, std::move(parts));
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(merged->points.size(), 5u);
  EXPECT_EQ(merged->points[4], (Point{4, 0, 0}));
  ASSERT_EQ(merged->common.properties.size(), 1u);
  EXPECT_EQ(merged->common.properties[0].values, f64("", {1.0, 2.0, 3.0, std::nullopt, 5.0}).values);
  EXPECT_EQ(merged->common.name, "m");

  // No parts, or none that is a point set, gives an empty point set and not an error. This differs
  // from merge_parts, which rejects an empty collection.
  auto none = point_set_merge_parts("m", {}, {}, false, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->points.empty() && none->common.properties.empty());
  std::vector<BufferedGeometry> only_tin;
  only_tin.push_back(tin({{1, 1, 1}}, {}));
  auto none2 = point_set_merge_parts("m", {}, {}, false, std::move(only_tin));
  ASSERT_TRUE(none2);
  EXPECT_TRUE(none2->points.empty());

  std::vector<BufferedGeometry> bad;
  bad.push_back(point_set({{0, 0, 0}}, props(f64("a", {1.0}))));
  bad.push_back(point_set({{0, 0, 0}}, props(i64("a", {1}))));
  auto r = point_set_merge_parts("m", {}, {}, false, std::move(bad));
  ASSERT_FALSE(r);
  // Both properties are called "a", but one holds floats and the other integers. An equal name is
  // not enough, and the merge does not convert.
  EXPECT_TRUE(holds_geometry_error(r.error(), kPropertyTypeMismatch));
}

TEST(Subdivided, AddingParts) {
  const Color c{1, 0.5f, 0.5f, 0.5f};
  auto g = whole({}, {{K::color(), Val::color(c)}, {K::oname(), Val::string("b")}, {K::id(), Val::integer(5)}},
                 props(f64("x", {}), i64("y", {})));
  // The part's own attributes come first and win, so the name stays "a". Its unset colour is
  // filled from the whole without moving, and the id it lacks is appended. With nullopt as the
  // property list, the part takes over both properties of the whole.
  auto& ps = add_point_set(g, {{K::oname(), Val::string("a")}, {K::color(), Val::not_set()}}, std::nullopt);
  EXPECT_EQ(ps.common.name, "whole");
  EXPECT_EQ(ps.common.origin, (Point{7, 8, 9}));
  EXPECT_TRUE(ps.common.temporal_z_axis);
  EXPECT_EQ(ps.common.attributes,
            (AttributeList{{K::oname(), Val::string("a")}, {K::color(), Val::color(c)}, {K::id(), Val::integer(5)}}));
  EXPECT_EQ(ps.common.properties.size(), 2u);
  // An empty list is not the same as nullopt: it asks for a part without properties, so nothing is
  // taken from the whole.
  auto& t = add_tin(g, {}, PropertyList{});
  EXPECT_TRUE(t.common.properties.empty());
  add_multi_line(g, {}, std::nullopt);
  add_tetrahedral(g, {}, std::nullopt);
  add_voxet(g, {}, std::nullopt, GridBound{{0, 0, 0}, {1, 1, 1}}, GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
            std::nullopt, std::nullopt);
  auto sg = add_sgrid(g, 2, {}, std::nullopt, PropertyList{}, GridBound{{0, 0, 0}, {2, 2, 2}}, false,
                      SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(sg) << sg.error().display();
  // The returned reference points at the record stored inside the last part, not at a copy. Adding
  // another part may move the stored parts, so use such a reference before the next add.
  EXPECT_EQ(&sg->get(), g.parts.back().get_if<SGrid>());
  const SplitFaceHeader headers[] = {{3, "f", false}};
  auto sg2 = add_sgrid(g, headers, {}, std::nullopt, PropertyList{}, GridBound{{0, 0, 0}, {1, 1, 1}}, true,
                       SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(sg2) << sg2.error().display();
  EXPECT_GE(sg2->get().split_faces.capacity(), 1u);
  // Removing the second s-grid leaves six parts, one of each kind, which is what the checks below
  // count on.
  g.parts.pop_back();
  // A property that does not fit the s-grid's alignment: an error, and no part is added.
  auto bad = add_sgrid(g, 0, {}, std::nullopt, props(f64("pa", {})), GridBound{{0, 0, 0}, {1, 1, 1}}, false,
                       SGRID_CELL_PROPERTIES);
  EXPECT_FALSE(bad);
  EXPECT_EQ(g.parts.size(), 6u);
  const GeometryTag expected[] = {GeometryTag::PointSet, GeometryTag::Tin, GeometryTag::MultiLine,
                                  GeometryTag::Tetrahedral, GeometryTag::Voxet, GeometryTag::SGrid};
  ASSERT_EQ(g.parts.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(g.parts[i].tag(), expected[i]);
}

TEST(Subdivided, SegyAndElevationParts) {
  auto g = whole();
  const GridBound b{{0, 0, 0}, {2, 2, 1}};
  const GridOrientation o{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto& s3 = add_segy3d(g, {}, std::nullopt, b, o, std::nullopt);
  // SEG-Y volumes and elevation grids share one record type. The optional elevation tells them
  // apart: it is absent here, and present for the elevation grid below even though its value list
  // is empty.
  EXPECT_FALSE(s3.elevation.has_value());
  ASSERT_EQ(g.parts.size(), 1u);
  EXPECT_EQ(g.parts[0].tag(), GeometryTag::Segy3D);

  auto h = whole();
  add_elevation_grid(h, {}, std::nullopt, b, o, std::nullopt, NullableValues<double>());
  auto& line = add_segy2d(h, {}, std::nullopt);
  ASSERT_EQ(h.parts.size(), 2u);
  EXPECT_EQ(h.parts[0].tag(), GeometryTag::ElevationGrid);
  EXPECT_TRUE(h.parts[0].get_if<RegularGrid>()->elevation.has_value());
  EXPECT_EQ(h.parts[1].tag(), GeometryTag::Segy2D);
  EXPECT_EQ(&line, h.parts[1].get_if<LineMesh>());
}

TEST(Subdivided, Merge) {
  // Two TINs: points concatenated, indices shifted, first part's header.
  std::vector<Point> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto a = tin(tri, {Triangle{{0, 1, 2}}}, props(f64("v", {1.0, 2.0, 3.0})), "first",
               {{K::oname(), Val::string("a")}});
  auto b = tin(tri, {Triangle{{0, 1, 2}}}, props(f64("v", {4.0, 5.0, 6.0})), "second");
  auto m = merge_parts(whole({a, b}));
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->tag(), GeometryTag::Tin);
  const auto& mesh = *m->get_if<TriangleMesh>();
  EXPECT_EQ(mesh.points.size(), 6u);
  // The first mesh has 3 points, so the indices 0, 1, 2 of the second become 3, 4, 5. Without the
  // shift its triangle would refer to points of the first mesh.
  EXPECT_EQ(mesh.primitives, (std::vector<Triangle>{{{0, 1, 2}}, {{3, 4, 5}}}));
  EXPECT_EQ(mesh.common.name, "first");
  EXPECT_EQ(mesh.common.attributes, (AttributeList{{K::oname(), Val::string("a")}}));
  EXPECT_EQ(mesh.common.properties[0].values, f64("", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}).values);

  // Single part: returned unchanged, whatever its kind.
  RegularGrid grid = create_voxet(desc("g"), {}, GridBound{{0, 0, 0}, {1, 1, 1}},
                                  GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::nullopt, std::nullopt);
  auto vox = BufferedGeometry::voxet(grid);
  // With one part nothing has to be combined, so even a voxet gets through, although two of them
  // are rejected below.
  auto single = merge_parts(whole({vox}));
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, vox);

  // No parts.
  auto empty = merge_parts(whole());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(holds_geometry_error(empty.error(), kEmptyCollection));
  EXPECT_EQ(empty.error().display(), "The collection is empty.");

  // Several grid parts, or nested subdivided parts: an error, not a crash.
  auto grids = merge_parts(whole({vox, vox}));
  ASSERT_FALSE(grids);
  EXPECT_EQ(grids.error().display(), "Cannot merge 2 parts of kind Voxet into one geometry");
  auto nested = merge_parts(whole({BufferedGeometry::collection(whole()), vox}));
  ASSERT_FALSE(nested);

  // Incompatible property lists end the merge.
  auto c = tin(tri, {}, props(f64("w", {1.0, 2.0, 3.0})));
  auto bad = merge_parts(whole({a, c}));
  ASSERT_FALSE(bad);
  // Both lists hold one float property of matching length, but the names "v" and "w" differ. The
  // merge fails as a whole and does not keep the properties both parts share.
  EXPECT_EQ(bad.error().display(), "Geometry parts should have the same properties");

  // Point sets and line meshes keep their kinds; parts of other kinds are dropped.
  auto ps = merge_parts(whole({point_set({{0, 0, 0}}), a, point_set({{1, 1, 1}})}));
  ASSERT_TRUE(ps);
  // The first part decides the kind of the result. The mesh in between is dropped without an
  // error, and 2 points remain.
  EXPECT_EQ(ps->tag(), GeometryTag::PointSet);
  EXPECT_EQ(ps->get_if<PointSet>()->points.size(), 2u);
  LineMesh line{geometry_common_new("l", {}, {}, {}, false), {{0, 0, 0}, {1, 0, 0}}, {Segment{{0, 1}}}};
  auto segy = merge_parts(whole({BufferedGeometry::segy2d(line), BufferedGeometry::segy2d(line),
                                 BufferedGeometry::multi_line(line)}));
  ASSERT_TRUE(segy);
  EXPECT_EQ(segy->tag(), GeometryTag::Segy2D);
  // Parts are matched by tag, not by record type: the MultiLine uses the same record as the two
  // Segy2D parts, yet it is left out. The second line starts after 2 points, so its segment 0, 1
  // becomes 2, 3.
  EXPECT_EQ(segy->get_if<LineMesh>()->primitives, (std::vector<Segment>{{{0, 1}}, {{2, 3}}}));

  // A vertex index that cannot be shifted is reported.
  auto huge = tin(tri, {Triangle{{0, 1, std::numeric_limits<std::uint64_t>::max()}}});
  auto overflow = merge_parts(whole({a, huge}));
  ASSERT_FALSE(overflow);
}

TEST(Subdivided, SingleGeometryHandOverAndCollect) {
  RegularGrid grid = create_voxet(desc("g"), {}, GridBound{{0, 0, 0}, {1, 1, 1}},
                                  GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::nullopt, std::nullopt);
  auto vox = BufferedGeometry::voxet(grid);
  // A geometry that is not subdivided passes through unchanged. A collection of one part gives up
  // that part, and an empty collection is an error because there is nothing to return.
  auto same = into_single_geometry(vox);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, vox);
  auto one = into_single_geometry(BufferedGeometry::collection(whole({vox})));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, vox);
  auto none = into_single_geometry(BufferedGeometry::collection(whole()));
  ASSERT_FALSE(none);
  EXPECT_TRUE(holds_geometry_error(none.error(), kEmptyCollection));

  auto parts = whole({vox, point_set({{1, 2, 3}}), BufferedGeometry::profile(whole({vox}))});
  // Taking the parts keeps their order and content, including a nested profile, which is not
  // flattened.
  EXPECT_EQ(take_parts(parts), parts);
  EXPECT_EQ(writer_geometry_from(BufferedGeometry::profile(parts)), BufferedGeometry::profile(parts));

  auto coll = BufferedGeometry::collection(parts);
  auto collected = collect_geometry(coll);
  ASSERT_TRUE(collected);
  EXPECT_EQ(*collected, coll);
  auto s3 = collect_geometry(BufferedGeometry::segy3d(grid));
  ASSERT_TRUE(s3);
  // Collecting keeps the tag, so a SEG-Y volume does not turn into a plain voxet even though both
  // use the same record.
  EXPECT_EQ(s3->tag(), GeometryTag::Segy3D);

  const std::int32_t kinds[] = {1, 0};
  // Only the first entry decides: 1 means a TIN and the 0 after it has no effect. The next call
  // starts at the second entry, so it sees 0 and gives false. An empty list has no first entry and
  // returns an error, not false.
  EXPECT_EQ(first_part_is_tin(kinds), true);
  EXPECT_EQ(first_part_is_tin(std::span<const std::int32_t>(kinds + 1, 1)), false);
  auto empty = first_part_is_tin({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(holds_geometry_error(empty.error(), kEmptyCollection));
}

} // namespace
} // namespace kyr_geometry
