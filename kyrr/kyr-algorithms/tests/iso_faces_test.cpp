/*
 * Checks how a voxet's cells become one triangle mesh per colormap class, and in which cases the
 * conversion refuses its input or gives up. A test builds a small grid with make_voxet, wraps it
 * in a SegmentableGrid view and converts it with a map from continuous or discrete. Property
 * conversions return a result around an optional: an error for refused input, an empty optional
 * when the vertex budget runs out, otherwise the meshes, hence the checks of both layers before
 * the double dereference. Region conversion takes no budget and returns the meshes directly.
 * Primitive counts are triangles, two for each cell side.
 */
#include "kyr_algorithms/iso_faces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fixtures.hpp"

namespace kyr_algorithms {
namespace {

using kyr_geometry::AttributeList;
using kyr_geometry::Colormap;
using kyr_geometry::ColormapInterval;
using kyr_geometry::ColormapQuantum;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using testing::f64_property;
using testing::make_voxet;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each entry of bounds is the upper end of one class, and the class starts where the one before it
// ends. With {1.0, 2.5} the classes are "<1" and "1-2.5", and a value above 2.5 has no class.
Colormap continuous(std::string name, std::vector<double> bounds, std::string regex = "*") {
  std::vector<ColormapInterval> iv;
  for (std::size_t i = 0; i < bounds.size(); ++i) iv.push_back({bounds[i], {float(i) / 4, 0.5f, 0.25f}});
  return kyr_geometry::color::colormap_new(1, std::move(name), {0.1f, 0.2f, 0.3f}, std::move(regex), 0, true,
                                           std::move(iv));
}

// The map is named "D", and each quantum gets the label "label " plus its value text. Tests rely
// on both, in mesh names and in error messages.
Colormap discrete(std::vector<std::string> values, std::string regex = "*") {
  std::vector<ColormapQuantum> q;
  for (std::size_t i = 0; i < values.size(); ++i)
    q.push_back({values[i], {0.5f, float(i) / 8, 0.0f}, std::int64_t(i), "label " + values[i]});
  return kyr_geometry::color::colormap_new(2, "D", {0.1f, 0.2f, 0.3f}, std::move(regex), 0, false, std::move(q));
}

// An attribute that the mesh lacks for this key compares equal to not_set(), so tests can also use
// this to check for absence.
const ObjectAttributeValue& attr(const TriangleMesh& m, const char* key) {
  return kyr_geometry::geometry_attribute_get(m.common.attributes, ObjectAttributeKey::custom(key));
}

TEST(IsoFaces, ContinuousClassesNamesBoundsAndFaces) {
  // 1.0 falls in "<1" because an upper bound belongs to its own class, and 1.5 falls in "1-2.5".
  // 3.0 lies above the last bound and NaN matches nothing, so both cells go to the no-data mesh.
  auto vox = make_voxet(4, 1, 1, {f64_property("depth", {1.0, 1.5, 3.0, kNaN})});
  auto out = convert_to_property_isofaces(VoxetGrid(vox), continuous("M", {1.0, 2.5}), std::nullopt);
  ASSERT_TRUE(out && *out);
  const auto& meshes = **out;
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_EQ(meshes[0].common.name, "M/<1");
  EXPECT_EQ(meshes[1].common.name, "M/1-2.5");
  EXPECT_EQ(meshes[2].common.name, "M/no-data");
  // One cell has six sides of two triangles each. A side between cells of different classes is
  // made in both meshes, so every class surface is closed.
  EXPECT_EQ(meshes[0].primitives.size(), 12u);
  EXPECT_EQ(meshes[1].primitives.size(), 12u);
  // Two cells have 12 sides; both copies of the shared one drop out, which leaves 10 sides or 20
  // triangles.
  EXPECT_EQ(meshes[2].primitives.size(), 20u); // two no-data cells share their inner face
  // The first class has no bound before it, so its lower end is minus infinity.
  EXPECT_EQ(attr(meshes[0], "class lower bound"),
            ObjectAttributeValue::float64(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(attr(meshes[1], "class lower bound"), ObjectAttributeValue::float64(1.0));
  EXPECT_EQ(attr(meshes[1], "class upper bound"), ObjectAttributeValue::float64(2.5));
  EXPECT_EQ(attr(meshes[2], "class upper bound"), ObjectAttributeValue::not_set());
  EXPECT_EQ(attr(meshes[0], "colormap name"), ObjectAttributeValue::string("M"));
  EXPECT_EQ(attr(meshes[0], "property name"), ObjectAttributeValue::string("depth"));
  // The no-data colour keeps the stored channels and is transparent here.
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(meshes[2].common.attributes, ObjectAttributeKey::color()),
            ObjectAttributeValue::color({0.0f, 0.1f, 0.2f, 0.3f}));
  // Attribute order of a class mesh: base, further, colour, upper, lower.
  const auto& a = meshes[1].common.attributes;
  // Two base attributes, the colour and the two bounds make five. The colour sits at index 2 only
  // because this grid brings no further class attributes; those would push it back.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[2].first, ObjectAttributeKey::color());
  EXPECT_EQ(a[3].first, ObjectAttributeKey::custom("class upper bound"));
}

TEST(IsoFaces, ClassBordersAcrossEveryAxis) {
  // 2 x 2 x 2 cells in two classes split across u, v or w: each class is a 2-cell by 1 by 2 slab
  // with 16 outer sides.
  for (int axis = 0; axis < 3; ++axis) {
    // Filled with u running fastest and w slowest: axis 0 gives 0,1,0,1,... and axis 2 gives four
    // zeros, then four ones.
    std::vector<double> values;
    for (int w = 0; w < 2; ++w)
      for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 2; ++u) values.push_back(axis == 0 ? u : axis == 1 ? v : w);
    auto vox = make_voxet(2, 2, 2, {f64_property("p", values)});
    auto out = convert_to_property_isofaces(VoxetGrid(vox), discrete({"0", "1"}), std::nullopt);
    ASSERT_TRUE(out && *out) << axis;
    ASSERT_EQ((*out)->size(), 2u) << axis;
    // A slab of four cells has 4 + 4 broad sides and 8 narrow ones, 16 in all, at two triangles
    // each. Four of the broad sides are the border to the other class, so a border missed along
    // one axis would give 24 here.
    EXPECT_EQ((**out)[0].primitives.size(), 32u) << axis;
    EXPECT_EQ((**out)[1].primitives.size(), 32u) << axis;
  }
}

TEST(IsoFaces, LabelTexts) {
  // The cases pin at most two decimals and no trailing zeros: 0.123 gives "0.12" and 1.0 gives
  // "1".
  const std::pair<double, const char*> cases[] = {{0.5, "0.5"}, {1.0, "1"}, {0.123, "0.12"}, {1.25, "1.25"}, {-3.0, "-3"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(float_label_text(v), text) << v;
}

TEST(IsoFaces, DiscreteClassesAndPropertyPatterns) {
  auto vox = make_voxet(2, 1, 1, {f64_property("Depth", {1, 1}), f64_property("porosity", {1, 2})});
  // Patterns are separated by semicolons and respect case: "depth" does not match "Depth", so the
  // first list falls through to "poro*" and takes porosity. "*" matches both properties, and the
  // first one is used.
  for (const char* regex : {"depth;poro*", "*"}) {
    auto out = convert_to_property_isofaces(VoxetGrid(vox), discrete({"1", "2", "3"}, regex), std::nullopt);
    ASSERT_TRUE(out && *out) << regex;
    const auto& meshes = **out;
    const char* expected_property = std::string(regex) == "*" ? "Depth" : "porosity";
    EXPECT_EQ(attr(meshes[0], "property name"), ObjectAttributeValue::string(expected_property));
    if (std::string(regex) == "*") {
      ASSERT_EQ(meshes.size(), 1u); // every cell in class "1": only the outer sides
      EXPECT_EQ(meshes[0].primitives.size(), 20u);
      EXPECT_EQ(meshes[0].common.name, "label 1");
      EXPECT_EQ(attr(meshes[0], "class value"), ObjectAttributeValue::string("1"));
    } else {
      // porosity holds 1 and 2, so the quantum "3" has no cells and gives no mesh.
      ASSERT_EQ(meshes.size(), 2u);
      EXPECT_EQ(meshes[1].common.name, "label 2");
      EXPECT_EQ(attr(meshes[1], "class label"), ObjectAttributeValue::string("label 2"));
    }
  }
  // With "depth" as the only pattern nothing matches, and that is an error rather than an empty
  // list of meshes.
  auto none = convert_to_property_isofaces(VoxetGrid(vox), discrete({"1"}, "depth"), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No matching property for colormap D found");

  // No class takes the values: everything lands in the no-data mesh, named "no-data".
  auto nd = convert_to_property_isofaces(VoxetGrid(vox), discrete({"7"}), std::nullopt);
  ASSERT_TRUE(nd && *nd);
  ASSERT_EQ((*nd)->size(), 1u);
  // A discrete map puts no map name in front, unlike "M/no-data" from the continuous map above.
  EXPECT_EQ((*nd)->at(0).common.name, "no-data");
  EXPECT_EQ(attr((*nd)->at(0), "class value"), ObjectAttributeValue::not_set());
}

TEST(IsoFaces, RepeatedDiscreteValuesAreRefused) {
  auto vox = make_voxet(2, 1, 1, {f64_property("p", {1, 2})});
  // Both cells would find a class here, so it is the map itself that is refused.
  auto out = convert_to_property_isofaces(VoxetGrid(vox), discrete({"1", "2", "1"}), std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(),
            "Colormap D holds the value \"1\" more than once; the values of a discrete colormap must be distinct.");
  // With region flags the repeated value would put region 2 past the class meshes.
  auto flags = kyr_geometry::RegionFlags{{{"a", 0}, {"b", 1}, {"c", 2}}, {4, 4}, 1};
  // Both cells hold 4, which is bit 2 and so region 2 alone. Three regions meet three quanta, so a
  // difference in counts cannot be the cause of the refusal.
  auto rvox = make_voxet(2, 1, 1, {}, flags);
  EXPECT_FALSE(convert_to_region_isofaces(VoxetGrid(rvox), discrete({"1", "2", "1"})));
}

TEST(IsoFaces, RegionFlags) {
  // Cell 0 in regions 0 and 2, cell 1 in region 2 only.
  auto flags = kyr_geometry::RegionFlags{{{"a", 0}, {"b", 1}, {"c", 2}}, {0b101, 0b100}, 1};
  auto vox = make_voxet(2, 1, 1, {}, flags);
  // Regions take quanta by position, not by value text: region 0 gets "label 1" and region 2 gets
  // "label 3". Region 1 has no cells and gives no mesh. A cell in several regions adds its faces
  // to each of their meshes, as cell 0 does.
  auto out = convert_to_region_isofaces(VoxetGrid(vox), discrete({"1", "2", "3"}));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].common.name, "label 1");
  EXPECT_EQ((*out)[0].primitives.size(), 12u); // cell 0 alone, its +u side included
  EXPECT_EQ((*out)[1].common.name, "label 3");
  EXPECT_EQ((*out)[1].primitives.size(), 20u); // both cells, without their common side
  EXPECT_EQ(attr((*out)[0], "property name"), ObjectAttributeValue::string("Region Flags"));

  struct Case {
    std::optional<kyr_geometry::RegionFlags> flags;
    Colormap map;
    std::string message;
  };
  // No cell is in any region; the refusals that use these flags rest on the kind of map or on the
  // number of its quanta.
  const kyr_geometry::RegionFlags four{{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, {0, 0}, 1};
  const Case cases[] = {
      {std::nullopt, discrete({"1"}), "Cannot make region isofaces for an grid with no regions."},
      {four, continuous("C", {1.0}),
       "Region flag matching needs a discrete colormap, but colormap C is continuous."},
      {four, discrete({"1", "2", "3", "4", "5"}),
       "Region count is 4 but colormap has 5 segments. For region matching, these must be the same."},
  };
  for (const auto& c : cases) {
    auto g = make_voxet(2, 1, 1, {}, c.flags);
    auto r = convert_to_region_isofaces(VoxetGrid(g), c.map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }

  // Bits past the region list select no mesh.
  auto wide = kyr_geometry::RegionFlags{{{"a", 0}}, {0xFF, 0xFF}, 1};
  auto wvox = make_voxet(2, 1, 1, {}, wide);
  auto w = convert_to_region_isofaces(VoxetGrid(wvox), discrete({"1"}));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), 1u);
  // Bit 0 is set in both cells, so region "a" covers the whole grid: 10 outer sides, 20 triangles.
  EXPECT_EQ((*w)[0].primitives.size(), 20u);
}

TEST(IsoFaces, VertexBudget) {
  // A grid of 1000 nodes has no limit whatever the ratio, even at 0.
  for (float r : {0.0f, 0.25f, 1.0f}) EXPECT_EQ(isoface_vertex_limit(1000, r), UINT64_MAX) << r;
  EXPECT_EQ(isoface_vertex_limit(10'000'000, 0.5f), 5'000'000u);
  EXPECT_EQ(isoface_vertex_limit(10'000'000, 2.0f), UINT64_MAX); // clamped to 1
  // Negative ratios are clamped to 0, which allows no vertex at all.
  EXPECT_EQ(isoface_vertex_limit(10'000'000, -1.0f), 0u);

  auto small = make_voxet(2, 1, 1, {f64_property("p", {0.5, 2.0})});
  // Ratio 0 does no harm here, as the grid has only 3 x 2 x 2 nodes and is below the size where a
  // budget applies.
  auto within = convert_to_property_isofaces(VoxetGrid(small), continuous("M", {1.0, 2.5}), 0.0f);
  ASSERT_TRUE(within && *within);
  EXPECT_EQ((*within)->size(), 2u);

  // Just over a million nodes with ratio 0: a budget of 0, so the first face ends the conversion.
  auto big = make_voxet(100, 100, 99, {f64_property("p", {0.5})});
  // Nodes are one more than cells along each axis: 101 x 101 x 100.
  ASSERT_EQ(VoxetGrid(big).budget_node_count(), 1'020'100u);
  auto over = convert_to_isofaces_with_line_cages(VoxetGrid(big), continuous("M", {1.0}), false, 0.0f);
  ASSERT_TRUE(over);
  // Running out of budget is not an error: the result is good and the optional inside it is empty.
  EXPECT_FALSE(*over);

  // The NaN ratio is refused even though this small grid would have no budget, so the check does
  // not depend on grid size.
  auto nan = convert_to_property_isofaces(VoxetGrid(small), continuous("M", {1.0}), std::nanf(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().display(), "The vertex ratio of iso faces must be a number, but it is NaN.");
}

// A voxet view that reports 2^24 nodes to the budget rule: the budget of a ratio k / 2^24 is then
// exactly k vertices.
struct BudgetedVoxet final : SegmentableGrid {
  explicit BudgetedVoxet(const kyr_geometry::RegularGrid& v) : inner(v) {}
  // Everything the faces are built from is asked of this grid, so the meshes match those of a
  // plain VoxetGrid and only the budget differs.
  VoxetGrid inner;
  kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> included_cells() const override {
    return inner.included_cells();
  }
  kyr_helper::Result<GridBound> node_bounds() const override { return inner.node_bounds(); }
  kyr_helper::Result<GridBound> cell_bounds() const override { return inner.cell_bounds(); }
  std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> node_flag_bytes() const override {
    return inner.node_flag_bytes();
  }
  Point corner_position(std::uint64_t n, std::uint8_t s) const override { return inner.corner_position(n, s); }
  const kyr_geometry::GeometryCommon& geometry() const override { return inner.geometry(); }
  std::uint8_t property_alignment() const override { return inner.property_alignment(); }
  const std::optional<kyr_geometry::RegionFlags>& region_flags() const override { return inner.region_flags(); }
  // A float holds every integer up to 2^24 exactly, and dividing by a power of two loses nothing,
  // so ratio times count gives back k without rounding.
  std::uint64_t budget_node_count() const override { return std::uint64_t{1} << 24; }
  bool is_sgrid() const override { return false; }
  // The clone has to be a BudgetedVoxet as well: a clone of the inner grid would report its own
  // small node count, for which there is no limit.
  std::unique_ptr<SegmentableGrid> clone() const override { return std::make_unique<BudgetedVoxet>(*this); }
};

TEST(IsoFaces, VertexBudgetIsExactlyTheLimit) {
  auto vox = make_voxet(2, 1, 1, {f64_property("p", {0.5, 2.0})});
  // This run without a budget supplies the vertex count that the two limited runs below are
  // measured against.
  auto all = convert_to_property_isofaces(VoxetGrid(vox), continuous("M", {1.0, 2.5}), std::nullopt);
  ASSERT_TRUE(all && *all);
  std::uint64_t vertices = 0;
  for (const auto& m : **all) vertices += m.points.size();
  // Keeps vertices - 1 above zero, so the failing run below tests a real budget that is one short
  // and not the case of an empty one.
  ASSERT_GT(vertices, 1u);
  const auto ratio = [](std::uint64_t k) { return static_cast<float>(k) / static_cast<float>(1u << 24); };
  // Confirms that the ratio turns back into exactly this count; otherwise the two runs below would
  // not sit on either side of the limit.
  ASSERT_EQ(isoface_vertex_limit(std::uint64_t{1} << 24, ratio(vertices)), vertices);
  // A budget of exactly the vertices needed is enough; one less is not.
  auto exact = convert_to_property_isofaces(BudgetedVoxet(vox), continuous("M", {1.0, 2.5}), ratio(vertices));
  ASSERT_TRUE(exact);
  ASSERT_TRUE(*exact);
  std::uint64_t got = 0;
  for (const auto& m : **exact) got += m.points.size();
  EXPECT_EQ(got, vertices);
  auto short_one = convert_to_property_isofaces(BudgetedVoxet(vox), continuous("M", {1.0, 2.5}), ratio(vertices - 1));
  ASSERT_TRUE(short_one);
  EXPECT_FALSE(*short_one);
}

TEST(IsoFaces, ClassAttributeText) {
  auto make = [](ObjectAttributeValue text) {
    auto vox = make_voxet(2, 1, 1, {f64_property("p", {2.0, 5.0})});
    // The key carries the colormap's name between "colormap_" and "_attributes", so only a map
    // named "M" picks this text up.
    vox.common.attributes.push_back({ObjectAttributeKey::custom("colormap_M_attributes"), std::move(text)});
    return vox;
  };
  // The outer keys name classes, for a continuous map by upper bound: "2" is the class ending at
  // 2.0, which also holds the cell of value 2.0. "9" fits no class and is passed over without an
  // error.
  auto ok = make(ObjectAttributeValue::string(R"({"2": {"unit": "m", "rank": 3}, "9": {"x": 1}})"));
  auto out = convert_to_property_isofaces(VoxetGrid(ok), continuous("M", {2.0, 5.0}), std::nullopt);
  ASSERT_TRUE(out && *out);
  const auto& first = (**out)[0];
  EXPECT_EQ(attr(first, "unit"), ObjectAttributeValue::string("m"));
  EXPECT_EQ(attr(first, "rank"), ObjectAttributeValue::integer(3));
  EXPECT_EQ(attr((**out)[1], "unit"), ObjectAttributeValue::not_set());
  // Members come in the reader's (sorted) order, after the base attributes.
  EXPECT_EQ(first.common.attributes[2].first, ObjectAttributeKey::custom("rank"));
  EXPECT_EQ(first.common.attributes[3].first, ObjectAttributeKey::custom("unit"));

  // The same text on a discrete map keys by value text.
  auto d = kyr_geometry::color::colormap_new(3, "M", {}, "*", 0, false,
                                             std::vector<ColormapQuantum>{{"2", {}, 0, "two"}, {"5", {}, 1, "five"}});
  // This map is also named "M" and so finds the same attribute. The key "2" meets the quantum's
  // value, not its label "two".
  auto dout = convert_to_property_isofaces(VoxetGrid(ok), d, std::nullopt);
  ASSERT_TRUE(dout && *dout);
  EXPECT_EQ(attr((**dout)[0], "unit"), ObjectAttributeValue::string("m"));

  // An attribute under the right key that is not a string is passed over, which leaves the usual
  // five attributes.
  auto ignored = make(ObjectAttributeValue::float64(1.0));
  auto iout = convert_to_property_isofaces(VoxetGrid(ignored), continuous("M", {2.0, 5.0}), std::nullopt);
  ASSERT_TRUE(iout && *iout);
  EXPECT_EQ((**iout)[0].common.attributes.size(), 5u);

  // Four ways to fail: text that is not JSON, a top level that is not an object, a class entry
  // that is not an object, and a member whose value is an array.
  for (const char* bad : {"{not json", "[1, 2]", R"({"2": 3})", R"({"2": {"a": [1]}})"}) {
    auto g = make(ObjectAttributeValue::string(bad));
    EXPECT_FALSE(convert_to_property_isofaces(VoxetGrid(g), continuous("M", {2.0, 5.0}), std::nullopt)) << bad;
  }
  auto arr = make(ObjectAttributeValue::string(R"({"2": {"a": [1]}})"));
  auto e = convert_to_property_isofaces(VoxetGrid(arr), continuous("M", {2.0, 5.0}), std::nullopt);
  EXPECT_EQ(e.error().display(), "Unsupported JSON -> ObjectAttributeValue conversion: [1]");
}

TEST(IsoFaces, LineCages) {
  auto vox = make_voxet(2, 1, 1, {f64_property("p", {0.5, 2.0})});
  // The class from 2.5 to 9 has no cells, so it gives neither a mesh nor a cage. Meshes and cages
  // run in parallel: the same index means the same class.
  auto out = convert_to_isofaces_with_line_cages(VoxetGrid(vox), continuous("M", {1.0, 2.5, 9.0}), false,
                                                 std::nullopt);
  ASSERT_TRUE(out && *out);
  const auto& [meshes, cages] = **out;
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(cages.size(), 2u);
  EXPECT_EQ(cages[0].common.name, "M/<1_lines");
  EXPECT_EQ(cages[1].common.name, "M/1-2.5_lines");
  EXPECT_EQ(cages[0].common.attributes, meshes[0].common.attributes);
  // Six sides of a unit cube: 4 edges each, per-direction vertices.
  EXPECT_EQ(cages[0].primitives.size(), 24u);
  // Edges of one side share their corners, but sides facing different directions do not: 8 corners
  // times 3 directions. An edge where two sides meet is likewise drawn once for each side, giving
  // 24 segments instead of 12.
  EXPECT_EQ(cages[0].points.size(), 24u);
}

} // namespace
} // namespace kyr_algorithms
