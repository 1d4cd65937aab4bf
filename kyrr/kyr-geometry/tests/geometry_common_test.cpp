/*
 * Exercises the data shared by geometry kinds: the common block, grid extras, named properties
 * with nullable typed values, and the merging of property lists. The helpers f64, i64 and str
 * build short properties, and the tests compare their values, so the name of an expected property
 * is often left empty. Failing calls are checked both for their error and, where it matters, for
 * leaving the inputs as they were. The remaining tests cover debug texts, the name and attribute
 * block, and when a render mesh counts as empty.
 */
#include "kyr_geometry/geometry_common.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/grid_extras.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {
namespace {

using V = PropertyValueType;

// A nullopt becomes a null entry that still counts towards the length. Alignment can be chosen
// here, so that a test can mix both kinds.
GeometryProperty f64(std::string name, std::vector<std::optional<double>> vals,
                     PropertyAlignment a = PropertyAlignment::PointAligned) {
  PropertyValues pv = PropertyValues::empty(V::Float64);
  for (auto v : vals) pv.as<V::Float64>().push(v);
  return GeometryProperty(std::move(name), a, std::move(pv));
}

// Point-aligned like the default of f64, so that a mismatch between the two comes from the value
// type.
GeometryProperty i64(std::string name, std::vector<std::optional<std::int64_t>> vals) {
  PropertyValues pv = PropertyValues::empty(V::Int64);
  for (auto v : vals) pv.as<V::Int64>().push(v);
  return GeometryProperty(std::move(name), PropertyAlignment::PointAligned, std::move(pv));
}

// Cell-aligned, unlike i64 and the default of f64.
GeometryProperty str(std::string name, std::vector<std::optional<std::string>> vals) {
  PropertyValues pv = PropertyValues::empty(V::String);
  for (auto& v : vals) pv.as<V::String>().push(v);
  return GeometryProperty(std::move(name), PropertyAlignment::CellAligned, std::move(pv));
}

// Looks for the concrete error inside the report. A report that carries something other than a
// GeometryError yields null and so false, not a crash.
bool holds_mismatch(const kyr_helper::ErrorReport& e) {
  const auto* g = e.get<GeometryError>();
  return g != nullptr && std::holds_alternative<geometry_error::PropertyTypeMismatch>(g->value);
}

TEST(GeometryCommon, NewAndDebugText) {
  auto c = geometry_common_new("g", Point{1, 2, 3}, {}, {{ObjectAttributeKey::id(), ObjectAttributeValue::integer(5)}}, true);
  EXPECT_EQ(c.name, "g");
  EXPECT_TRUE(c.properties.empty());
  // The id attribute prints as a (key, value) pair, and the origin's doubles keep their ".0".
  EXPECT_EQ(kyr_helper::debug_text(c),
            "GeometryCommon { name: \"g\", properties: [], attributes: [(Id, Integer(5))], origin: "
            "Point { x: 1.0, y: 2.0, z: 3.0 }, temporal_z_axis: true }");
  EXPECT_EQ(kyr_helper::debug_text(PropertyAlignment::CellAligned), "CellAligned");
  // The wire form prints the alignment's name for 0 and 1 and the bare number for other values,
  // here 7, so an unknown value stays visible in the text.
  EXPECT_EQ(kyr_helper::debug_text(WirePropertyAlignment{0}), "PointAligned");
  EXPECT_EQ(kyr_helper::debug_text(WirePropertyAlignment{1}), "CellAligned");
  EXPECT_EQ(kyr_helper::debug_text(WirePropertyAlignment{7}), "7");
}

TEST(GeometryCommon, GridExtrasDebugText) {
  GridExtras e;
  e.sgrid_prop_alignment = WirePropertyAlignment{7};
  // Optional parts that are absent print as None, and the unknown alignment 7 as a number.
  EXPECT_EQ(kyr_helper::debug_text(e),
            "GridExtras { bounds: None, orientation: None, region_flags_header: None, has_elevation: false, "
            "node_flags_esize: 0, split_faces_metadata: [], sgrid_prop_alignment: 7 }");
  // Grid bounds hold integers, so their points print without ".0", unlike the origin in the test
  // above.
  e.bounds = GridBound{{0, 0, 0}, {1, 2, 3}};
  e.region_flags_header = RegionFlagsHeader{4, {FlagRegion{"r", 2}}};
  e.split_faces_metadata.push_back(SplitFaceHeader{5, "f", true});
  e.has_elevation = true;
  e.sgrid_prop_alignment = WirePropertyAlignment{1};
  // Present optionals are wrapped in Some(...), and a FlagRegion prints under the name Region.
  EXPECT_EQ(kyr_helper::debug_text(e),
            "GridExtras { bounds: Some(GridBound { lower: Point { x: 0, y: 0, z: 0 }, upper: Point { x: 1, y: 2, "
            "z: 3 } }), orientation: None, region_flags_header: Some(RegionFlagsHeader { flag_esize: 4, regions: "
            "[Region { region_name: \"r\", position: 2 }] }), has_elevation: true, node_flags_esize: 0, "
            "split_faces_metadata: [SplitFaceHeader { len: 5, face_name: \"f\", sided: true }], "
            "sgrid_prop_alignment: CellAligned }");
}

TEST(GeometryProperty, AppendValues) {
  auto a = f64("a", {1.0});
  // The alignment differs from that of `a` on purpose: appending compares the value types, not the
  // alignments.
  auto b = f64("b", {2.0, std::nullopt}, PropertyAlignment::CellAligned);
  ASSERT_TRUE(append_values(a, b));
  EXPECT_EQ(a.values, f64("", {1.0, 2.0, std::nullopt}).values);
  // A successful append drains the source, so `b` ends without values while `a` holds 1.0, 2.0 and
  // a null.
  EXPECT_TRUE(b.values.is_empty());

  auto capture = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::add_sink(capture);
  // The mismatch is also logged; without a filter that lets warnings through, the capture would
  // stay empty.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  auto c = i64("c", {1});
  auto r = append_values(a, c);
  // Sink and filter are global, so they are reset before the first ASSERT; an early return there
  // would otherwise leave them active for later tests.
  kyr_helper::tracing::remove_sink(capture);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_FALSE(r);
  EXPECT_TRUE(holds_mismatch(r.error()));
  // A refused append changes neither side: `a` keeps its three values and `c` its one.
  EXPECT_EQ(a.len(), 3u);
  EXPECT_EQ(c.len(), 1u);
  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kyr_geometry::buffered_geometry::property");
  EXPECT_NE(events[0].message.find("Mismatched property types"), std::string::npos);
  // The warning names both value types by their display text, which tells a reader of the log
  // which pair clashed.
  EXPECT_NE(events[0].message.find("Float (64-bit)"), std::string::npos);
  EXPECT_NE(events[0].message.find("Integer"), std::string::npos);
}

TEST(GeometryProperty, CopyValueToOther) {
  auto src = str("s", {std::string("x"), std::nullopt, std::string("")});
  auto dst = str("d", {});
  // Copies in reverse, so the result shows that the index picks the value. Going 2, 1, 0 gives "",
  // null, "x", and the empty string must stay distinct from the null.
  for (std::size_t i : {2u, 1u, 0u}) ASSERT_TRUE(copy_value_to_other(src, i, dst));
  EXPECT_EQ(dst.values, str("", {std::string(""), std::nullopt, std::string("x")}).values);
  // Copying leaves the source complete, in contrast to append_values.
  EXPECT_EQ(src.len(), 3u);
  auto wrong = i64("w", {});
  auto r = copy_value_to_other(src, 0, wrong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(holds_mismatch(r.error()));
  // The valid indices are 0 to 2. An index at the length is treated as a programming error and
  // panics, while a wrong type comes back as a Result.
  EXPECT_THROW((void)copy_value_to_other(src, 3, dst), kyr_helper::Panic);
}

TEST(GeometryProperty, Filter) {
  auto p = f64("p", {1.0, 2.0, std::nullopt, 4.0});
  // Three flags for four values are refused before anything is removed, as the unchanged length
  // shows.
  auto r = filter(p, std::vector<bool>{true, false, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Property length and filter list mismatch");
  EXPECT_EQ(p.len(), 4u);
  // Keeps the entries whose flag is true, in order. Dropping the second leaves 1.0, null, 4.0; the
  // null is kept like a number.
  ASSERT_TRUE(filter(p, std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(p.values, f64("", {1.0, std::nullopt, 4.0}).values);
  // Three flags now, because the call before shortened the property to three values.
  ASSERT_TRUE(filter(p, std::vector<bool>{false, false, false}));
  EXPECT_TRUE(p.values.is_empty());
  // Removing the last value does not reset the type, so values of the same type can still be
  // appended.
  EXPECT_EQ(p.type(), V::Float64);
}

TEST(GeometryProperty, ListMerge) {
  {
    // The lists arrive in different orders, b-a and then a-b. Merging matches them by name and
    // leaves the accumulator sorted by name, so "a" collects 2.0 then 3.0 and "b" 1.0 then 4.0.
    PropertyListAccumulator acc;
    PropertyList p1;
    p1.push_back(f64("b", {1.0}));
    p1.push_back(f64("a", {2.0}));
    ASSERT_TRUE(property_list_merge(acc, std::move(p1)));
    PropertyList p2;
    p2.push_back(f64("a", {3.0}));
    p2.push_back(f64("b", {4.0}));
    ASSERT_TRUE(property_list_merge(acc, std::move(p2)));
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(acc.list.size(), 2u);
    EXPECT_EQ(acc.list[0].name, "a");
    EXPECT_EQ(acc.list[0].values, f64("", {2.0, 3.0}).values);
    EXPECT_EQ(acc.list[1].name, "b");
    EXPECT_EQ(acc.list[1].values, f64("", {1.0, 4.0}).values);
  }
  struct Case {
    const char* name;
    // Functions that build a fresh list, so that a merge can take over the temporary it is given.
    std::function<PropertyList()> first, second;
    const char* message; // nullptr: PropertyTypeMismatch
  };
  // The properties hold no values, which shows that count, names and types are compared even when
  // there is nothing to append.
  const Case cases[] = {
      {"count", [] { PropertyList l; l.push_back(f64("a", {})); l.push_back(f64("b", {})); return l; },
       [] { PropertyList l; l.push_back(f64("a", {})); return l; },
       "Geometry parts should have the same number of properties"},
      {"names", [] { PropertyList l; l.push_back(f64("a", {})); return l; },
       [] { PropertyList l; l.push_back(f64("c", {})); return l; },
       "Geometry parts should have the same properties"},
      {"types", [] { PropertyList l; l.push_back(f64("a", {})); return l; },
       [] { PropertyList l; l.push_back(i64("a", {})); return l; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyListAccumulator acc;
    // The first list merged into an empty accumulator is accepted and sets what later lists must
    // match.
    ASSERT_TRUE(property_list_merge(acc, c.first()));
    auto r = property_list_merge(acc, c.second());
    ASSERT_FALSE(r);
    // Count and name differences carry a plain message; a type difference gives the typed error
    // instead.
    if (c.message) EXPECT_EQ(r.error().display(), c.message);
    else EXPECT_TRUE(holds_mismatch(r.error()));
  }
}

TEST(RenderMesh, NameAttributesAndEmptiness) {
  std::optional<NameAndAttributes> block;
  AttributeList attrs = {{ObjectAttributeKey::oname(), ObjectAttributeValue::string("o")}};
  // Starts from an empty optional, so the call has to create the block before filling it.
  set_name_and_attributes(block, "m", attrs);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->name, "m");
  EXPECT_EQ(block->attributes, attrs);
  // A second call replaces the attributes instead of adding to them: an empty list clears the
  // earlier one.
  set_name_and_attributes(block, "n", {});
  EXPECT_TRUE(block->attributes.empty());

  PropertyList props;
  // Takes the points first and the properties second; with neither, the mesh is empty.
  EXPECT_TRUE(render_mesh_is_empty({}, props));
  props.push_back(f64("a", {}));
  // A property that is defined but has no values does not make the mesh non-empty.
  EXPECT_TRUE(render_mesh_is_empty({}, props));
  props.push_back(f64("b", {1.0}));
  // One value in the second property is enough, so looking at the first property alone would give
  // the wrong answer.
  EXPECT_FALSE(render_mesh_is_empty({}, props));
  std::vector<Point> pts{Point{}};
  // A point without properties counts as content too.
  EXPECT_FALSE(render_mesh_is_empty(pts, {}));
}

} // namespace
} // namespace kyr_geometry
