// The multi-geometry writer selection (which formats, which kind, which collector) and the
// construction routines of the IFC writer's state and its custom transform.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/custom_transform.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/ifc/ifc_writer.hpp"
#include "kyr_writers/ifc_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
namespace wo = writer_options;
using kg::GeometryKind;
using T = kyr_helper::FeatureTypeAbi;

// Shared fixture value: the tests pass it in as the target reference system and compare it with
// what a built writer stores, so it must stay different from a default kg::Srs{}, which the IFC
// test expects when no system is given.
const kg::Srs kUtm{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};

// Runs each selection through the real registry. The target is taken by value and moved on, so a
// caller's own copy stays usable, and leaving it out means a default target with nothing set.
Result<std::unique_ptr<IncrementalWriter>> select(const WriterOptionsAbi& options, MultiGeometryTarget target = {}) {
  return writer_from_options(writer_registry(), options, std::move(target));
}

// Walks a table of options in which an empty refusal string means a writer must come back;
// otherwise the error text must match in full. For example, Csv has to fail with its own name in
// the message.
TEST(WriterFromOptions, OnlyTheSixGatheringFormatsAreServed) {
  struct Row {
    WriterOptionsAbi options;
    std::string refusal; // empty: served
  };
  const Row rows[] = {
      {wo::GeoJson{}, ""},
      {wo::DXF{}, ""},
      {wo::Gpkg{}, ""},
      {wo::Shp{}, ""},
      {wo::Ifc{}, ""},
      {wo::Tiles3D{}, ""},
      {wo::Csv{}, "Writing of Csv files is not supported by this function."},
      {wo::I3S{}, "Writing of I3S files is not supported by this function."},
      {wo::Sfs{}, "Writing of Sfs files is not supported by this function."},
  };
  for (const auto& row : rows) {
    MultiGeometryTarget target;
    target.srs = kUtm;
    const auto w = select(row.options, target);
    if (row.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a writer.
      EXPECT_TRUE(w) << row.options.tag() << ": " << w.error().display();
    } else {
      ASSERT_FALSE(w) << row.options.tag();
      EXPECT_EQ(w.error().display(), row.refusal);
    }
  }
  // A variant with fields is named with its values.
  const auto gltf = select(wo::Gltf{true, false, std::nullopt});
  ASSERT_FALSE(gltf);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The full text is not pinned, which leaves the other printed fields free to change.
  EXPECT_EQ(gltf.error().display().rfind("Writing of Gltf {", 0), 0u) << gltf.error().display();
  EXPECT_NE(gltf.error().display().find("z_axis_is_up: true"), std::string::npos) << gltf.error().display();
}

// Each row sets the same collector name, reference system and transform, so differences in kind
// and collector come from the type and flags alone. SGrid with flags {true} becomes Tin and keeps
// the name; {false, true} stays SGrid without it, so a true in second place does not count. Empty
// flags act like absent ones, and a Profile ignores its flag.
TEST(WriterFromOptions, IfcTakesSrsTransformKindAndCollector) {
  struct Row {
    std::optional<T> type;
    std::optional<std::vector<bool>> flags;
    std::optional<GeometryKind> kind;
    bool collected;
  };
  const Row rows[] = {
      {T::SGrid, std::vector<bool>{true}, GeometryKind::Tin, true},
      {T::SGrid, std::vector<bool>{false, true}, GeometryKind::SGrid, false},
      {T::SGrid, std::nullopt, GeometryKind::SGrid, false},
      {T::SGrid, std::vector<bool>{}, GeometryKind::SGrid, false},
      {T::Profile, std::vector<bool>{true}, GeometryKind::MultiLine, false},
      {T::Tin, std::nullopt, GeometryKind::Tin, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    MultiGeometryTarget target;
    target.geometry_type = row.type;
    target.per_geometry_flags = row.flags;
    target.collector_name = "fault block";
    target.srs = kUtm;
    target.transform = custom_transform_new({0, 0, 0}, {100, 200, 300}, {1, 1, 1}, Axis::X, Axis::Y, Axis::Z).value();
    // The tree has a root "m" and a feature "f" below it, named like the collector. Parsing it is
    // what fills diva_map, which is checked further down and stays empty when no tree is passed.
    auto w = select(wo::Ifc{std::nullopt, R"([{"abbr": "m", "class_type": "modelElementRoot", "name": "Model", "parent": []},
                                         {"abbr": "f", "class_type": "feature", "name": "fault block", "parent": ["m"]}])"}, target);
    ASSERT_TRUE(w) << w.error().display();
    // The selection returns the base interface, so the concrete archive has to be recovered to
    // read its state. The state is a reference into the object owned by w, which must therefore
    // outlive it.
    const auto* archive = dynamic_cast<const ifc::IfcArchive*>(w->get());
    ASSERT_NE(archive, nullptr);
    const IfcWriter& state = archive->writer();
    EXPECT_EQ(state.geometry_kind, row.kind);
    EXPECT_EQ(state.collector_name, row.collected ? std::optional<std::string>("fault block") : std::nullopt);
    EXPECT_EQ(state.srs, kUtm);
    EXPECT_EQ(state.local_transform.translate(), (kg::Vec3{100, 200, 300}));
    EXPECT_FALSE(state.diva_map.empty());
  }
  // Without SRS and transform: the empty SRS and the identity.
  auto bare = select(wo::Ifc{});
  ASSERT_TRUE(bare) << bare.error().display();
  const IfcWriter& state = dynamic_cast<const ifc::IfcArchive&>(**bare).writer();
  EXPECT_EQ(state.srs, kg::Srs{});
  EXPECT_EQ(state.local_transform, custom_transform_identity());
  EXPECT_TRUE(state.diva_map.empty());

  // Malformed JSON must fail the whole selection rather than give a writer with an empty map.
  const auto bad_tree = select(wo::Ifc{std::nullopt, "{not json"});
  EXPECT_FALSE(bad_tree);
}

// Both types are refused for Gpkg, Shp and Ifc, yet the same target must still produce a GeoJson
// or DXF writer. A check moved ahead of the choice of format would break that second half. The
// exact message is compared for Unknown only.
TEST(WriterFromOptions, RefusedKindsRefuseOnlyTheFormatsThatUseTheKind) {
  for (const T refused : {T::Unknown, T::SubdividedGeometry}) {
    for (const WriterOptionsAbi& options : {WriterOptionsAbi(wo::Gpkg{}), WriterOptionsAbi(wo::Shp{}), WriterOptionsAbi(wo::Ifc{})}) {
      MultiGeometryTarget target;
      target.geometry_type = refused;
      const auto w = select(options, target);
      ASSERT_FALSE(w) << options.tag();
      if (refused == T::Unknown) {
        EXPECT_EQ(w.error().display(), "Unknown writer types are not supported");
      }
    }
    MultiGeometryTarget target;
    target.geometry_type = refused;
    EXPECT_TRUE(select(wo::GeoJson{}, target));
    EXPECT_TRUE(select(wo::DXF{}, target));
  }
  // Calls the mapping directly: Profile turns into MultiLine, the same result the IFC table
  // expects, while ElevationGrid keeps its kind.
  EXPECT_EQ(*geometry_kind_for_writer(T::Profile), GeometryKind::MultiLine);
  EXPECT_EQ(*geometry_kind_for_writer(T::ElevationGrid), GeometryKind::ElevationGrid);
}

TEST(WriterFromOptions, TilesAreNamedAfterTheTargetSrsWithTheDefaultSliceBudget) {
  MultiGeometryTarget target;
  target.srs = kUtm;
  auto w = select(wo::Tiles3D{}, target);
  ASSERT_TRUE(w) << w.error().display();
  const auto& state = dynamic_cast<const gltf::Tiles3DIncrementalWriter&>(**w).state();
  EXPECT_EQ(state.original_srs, kUtm);
  EXPECT_FLOAT_EQ(state.uvw_slice_config.maximial_free_ram_ratio, 0.75f);
}

// Multiplies the matrix by the point extended with a 1, so column 3 acts as the shift. It works
// from matrix() alone, giving the tests a result that does not depend on the transform's own point
// functions.
std::array<double, 3> apply(const CustomTransform& t, std::array<double, 3> p) {
  std::array<double, 3> out{};
  for (std::size_t r = 0; r < 3; ++r)
    out[r] = t.matrix()[r][0] * p[0] + t.matrix()[r][1] * p[1] + t.matrix()[r][2] * p[2] + t.matrix()[r][3];
  return out;
}

TEST(CustomTransformNew, OnlyInvertibleTransformsAreMade) {
  struct Row {
    kg::Vec3 scale;
    std::array<Axis, 3> swaps;
    const char* message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A scale must be nonzero and finite, and so must its reciprocal: 1e-310 is a nonzero double,
  // but 1 / 1e-310 overflows to infinity. The swaps must use each input axis once, since reading X
  // twice would lose another coordinate.
  const Row rows[] = {
      {{1, 0, 1}, {Axis::X, Axis::Y, Axis::Z}, "Custom transform is not invertible: the scale of the Y axis is 0"},
      {{1, 1, inf}, {Axis::X, Axis::Y, Axis::Z}, "Custom transform is not invertible: the scale of the Z axis is inf"},
      {{1e-310, 1, 1}, {Axis::X, Axis::Y, Axis::Z},
       "Custom transform is not invertible: the scale of the X axis is 1e-310"},
      {{1, 1, 1}, {Axis::X, Axis::X, Axis::Z},
       "Custom transform is not invertible: the input axis X is read by two output axes"},
      {{1, 1, 1}, {Axis::Z, Axis::Y, Axis::Z},
       "Custom transform is not invertible: the input axis Z is read by two output axes"},
      // A scale of 0 on an axis that no output reads is refused with the repeated axis.
      {{1, 1, 0}, {Axis::X, Axis::Y, Axis::Y},
       "Custom transform is not invertible: the input axis Y is read by two output axes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const auto t = custom_transform_new({0, 0, 0}, {1, 2, 3}, row.scale, row.swaps[0], row.swaps[1], row.swaps[2]);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), row.message);
  }
  // A negative scale mirrors and is kept.
  EXPECT_TRUE(custom_transform_new({0, 0, 0}, {0, 0, 0}, {-1, 1, 1}, Axis::X, Axis::Y, Axis::Z));
}

// Scale and shift belong to the input axis and travel with it through the swap. In the second row
// output x reads input Y, giving 2 * 1 + 0 = 2, and output y reads input X, giving 1 * 2 + 10 =
// 12. With an origin, as in the last row, x becomes 10 + (11 - 10) * 2 + 1 = 13.
TEST(CustomTransformNew, ScalesAboutTheOriginThenShiftsPerSwappedAxis) {
  struct Row {
    kg::Point origin;
    kg::Vec3 translate, scale;
    std::array<Axis, 3> swaps;
    std::array<double, 3> in, out;
  };
  const Row rows[] = {
      {{0, 0, 0}, {10, 0, 0}, {2, 1, 1}, {Axis::X, Axis::Y, Axis::Z}, {1, 2, 3}, {12, 2, 3}},
      {{0, 0, 0}, {10, 0, 0}, {2, 1, 1}, {Axis::Y, Axis::X, Axis::Z}, {1, 2, 3}, {2, 12, 3}},
      {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {Axis::X, Axis::Z, Axis::Y}, {1, 2, 3}, {1, 3, 2}},
      {{10, 20, 30}, {1, 1, 1}, {2, 3, 4}, {Axis::X, Axis::Y, Axis::Z}, {11, 22, 33}, {13, 27, 43}},
  };
  for (const auto& row : rows) {
    const auto t =
        custom_transform_new(row.origin, row.translate, row.scale, row.swaps[0], row.swaps[1], row.swaps[2]).value();
    const auto got = apply(t, row.in);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got[i], row.out[i]) << i;
    EXPECT_EQ(t.matrix()[3], (std::array<double, 4>{0, 0, 0, 1}));
    // The getter returns the shift as given, not the matrix column. In the last row that column
    // holds 10 + 1 - 2 * 10 = -9 for x, while translate() still reports 1.
    EXPECT_EQ(t.translate(), row.translate);
    EXPECT_EQ(t.x_axis_swap(), row.swaps[0]);
  }
  // The identity is what no transform gives.
  EXPECT_EQ(custom_transform_new({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, Axis::X, Axis::Y, Axis::Z).value(),
            custom_transform_identity());
  IfcWriter w = ifc_writer_new(kUtm);
  ifc_writer_set_local_transform(w,
                                 custom_transform_new({0, 0, 0}, {5, 0, 0}, {1, 1, 1}, Axis::X, Axis::Y, Axis::Z).value());
  EXPECT_EQ(w.local_transform.translate(), (kg::Vec3{5, 0, 0}));
  // Passing nullopt resets an earlier transform to the identity instead of leaving it in place,
  // and the reference system set at construction is untouched.
  ifc_writer_set_local_transform(w, std::nullopt);
  EXPECT_EQ(w.local_transform, custom_transform_identity());
  EXPECT_EQ(w.srs, kUtm);
  EXPECT_FALSE(w.geometry_kind);
}


TEST(CustomTransformNew, RunsAsACoordinateTransformationAndInvertsItsSwaps) {
  // The swap is a three-way rotation, so its inverse is a different permutation. Exchanging just
  // two axes would be its own inverse and would not show whether the swaps are really inverted.
  auto t = custom_transform_new({1, 2, 3}, {10, 20, 30}, {2, -4, 0.5}, Axis::Z, Axis::X, Axis::Y).value();
  // Arrays of lengths 3, 2 and 5: the first two points change, the rest stay.
  std::vector<double> x{1, 2, 3}, y{4, 5}, z{6, 7, 8, 9, 10};
  // Going through the base reference exercises the virtual calls. The coordinates are rewritten in
  // place, and the shortest array, y with two entries, sets how many points are transformed.
  kg::CoordinateTransformation& as_interface = t;
  ASSERT_TRUE(as_interface.transform(x, y, z));
  EXPECT_FALSE(as_interface.is_identity());
  const auto first = apply(t, {1, 4, 6});
  EXPECT_EQ((std::array<double, 3>{x[0], y[0], z[0]}), first);
  EXPECT_EQ(x[2], 3);
  EXPECT_EQ((std::vector<double>{z[2], z[3], z[4]}), (std::vector<double>{8, 9, 10}));

  // The inverse is a custom transform again and brings every point back.
  const auto inverse = as_interface.inverse();
  // The interface hands back a base pointer; the cast proves that the inverse keeps its concrete
  // type, whose apply is used for the round trip below.
  const auto* typed = dynamic_cast<const CustomTransform*>(inverse.get());
  ASSERT_NE(typed, nullptr);
  for (const kg::Point p : {kg::Point{1, 4, 6}, kg::Point{-3, 0.25, 1e6}}) {
    const kg::Point back = typed->apply(t.apply(p));
    EXPECT_DOUBLE_EQ(back.x, p.x);
    EXPECT_DOUBLE_EQ(back.y, p.y);
    EXPECT_DOUBLE_EQ(back.z, p.z);
  }
  // The inverse of the largest and smallest scales that are made is made again.
  const auto extreme = custom_transform_new({0, 0, 0}, {1, 2, 3}, {1e308, 3e-308, 1}, Axis::X, Axis::Y, Axis::Z).value();
  const CustomTransform undo = extreme.inverted();
  EXPECT_EQ(undo.scale(), (kg::Vec3{1 / 1e308, 1 / 3e-308, 1}));
  EXPECT_DOUBLE_EQ(undo.inverted().matrix()[1][1], 3e-308);
  EXPECT_EQ(kyr_helper::debug_text(custom_transform_identity()).rfind("CustomTransform { origin: ", 0), 0u);
}

} // namespace
} // namespace kyr_writers
