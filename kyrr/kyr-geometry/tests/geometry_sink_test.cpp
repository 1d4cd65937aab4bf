#include "kyr_geometry/geometry_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_testing/forwarding_sink.hpp"

namespace kyr_geometry {
namespace {

using V = PropertyValueType;

GeometryDescription desc(std::string name) { return GeometryDescription{std::move(name), {}, Point{}, false}; }

PropertyList f64_prop(std::string name) {
  PropertyList l;
  l.emplace_back(std::move(name), PropertyAlignment::PointAligned, PropertyValues::empty(V::Float64));
  return l;
}

PropertyValues f64(std::vector<std::optional<double>> vals) {
  PropertyValues pv = PropertyValues::empty(V::Float64);
  for (auto v : vals) pv.as<V::Float64>().push(v);
  return pv;
}

TEST(InMemorySink, BuildsMeshesAndPointSets) {
  InMemoryGeometrySink sink;
  GeometrySink& s = sink;
  ASSERT_TRUE(s.begin_geometry(BufferedGeometry::tin(create_tin(desc("t"), f64_prop("h")))));
  for (int i = 0; i < 3; ++i) {
    auto idx = s.push_point(Point{double(i), 0, 0});
    ASSERT_TRUE(idx);
    EXPECT_EQ(*idx, std::uint64_t(i));
  }
  const std::uint64_t tri[] = {0, 1, 2};
  EXPECT_EQ(s.push_primitive(tri).value(), 0u);
  const std::uint64_t seg[] = {0, 1};
  EXPECT_FALSE(s.push_primitive(seg));
  auto vals = f64({1.0, std::nullopt, 3.0});
  ASSERT_TRUE(s.push_values(0, vals));
  EXPECT_TRUE(vals.is_empty());
  auto wrong = PropertyValues::empty(V::Int64);
  wrong.as<V::Int64>().push(1);
  auto mismatch = s.push_values(0, wrong);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().get<GeometryError>(), nullptr);
  EXPECT_EQ(wrong.len(), 1u);
  EXPECT_FALSE(s.push_values(1, vals));
  EXPECT_FALSE(s.push_elevation(1.0));
  EXPECT_FALSE(s.add_split_node(FullSplitNode{}));
  ASSERT_TRUE(s.end_geometry());

  ASSERT_TRUE(s.push_geometry(BufferedGeometry::point_set(create_point_set(desc("p"), {}))));
  ASSERT_EQ(sink.geometries().size(), 2u);
  const auto& mesh = *sink.geometries()[0].get_if<TriangleMesh>();
  EXPECT_EQ(mesh.points.size(), 3u);
  EXPECT_EQ(mesh.primitives.size(), 1u);
  EXPECT_EQ(mesh.common.properties[0].values, f64({1.0, std::nullopt, 3.0}));
  EXPECT_EQ(sink.take_geometries().size(), 2u);
  EXPECT_TRUE(sink.geometries().empty());
}

// Announced value counts only make room: any count, a wrong property or no open geometry is
// no failure, and the values are the ones pushed.
TEST(InMemorySink, AnnouncedValuesAreOnlyAHint) {
  InMemoryGeometrySink sink;
  GeometrySink& s = sink;
  s.expect_values(0, 10); // nothing open
  ASSERT_TRUE(s.begin_geometry(BufferedGeometry::point_set(create_point_set(desc("p"), f64_prop("h")))));
  s.expect_values(0, std::uint64_t{1} << 62); // more than can be had
  s.expect_values(3, 5);
  s.expect_values(0, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.push_point(Point{double(i), 0, 0}));
  auto vals = f64({1.0, std::nullopt});
  ASSERT_TRUE(s.push_values(0, vals));
  auto more = f64({3.0});
  ASSERT_TRUE(s.push_values(0, more));
  ASSERT_TRUE(s.end_geometry());
  EXPECT_EQ(sink.geometries().at(0).common().properties[0].values, f64({1.0, std::nullopt, 3.0}));

  // Room for many numbers announced holds only the values pushed.
  ASSERT_TRUE(s.begin_geometry(BufferedGeometry::point_set(create_point_set(desc("q"), f64_prop("h")))));
  s.expect_values(0, std::uint64_t{9} << 20);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.push_point(Point{double(i), 0, 0}));
  auto large = f64({std::nullopt, 2.5, 4.0});
  ASSERT_TRUE(s.push_values(0, large));
  ASSERT_TRUE(s.end_geometry());
  EXPECT_EQ(sink.geometries().at(1).common().properties[0].values, f64({std::nullopt, 2.5, 4.0}));

  // Texts (sized by their first push), times and points: the same values whether the count
  // announced is short, long or far beyond what can be had.
  for (const std::uint64_t announced :
       {std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{4} << 20, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(announced);
    InMemoryGeometrySink texts;
    PropertyList props;
    props.emplace_back("name", PropertyAlignment::PointAligned, PropertyValues::empty(V::String));
    props.emplace_back("time", PropertyAlignment::PointAligned, PropertyValues::empty(V::Timestamp));
    ASSERT_TRUE(texts.begin_geometry(BufferedGeometry::point_set(create_point_set(desc("t"), std::move(props)))));
    texts.expect_points(announced);
    texts.expect_values(0, announced);
    texts.expect_values(1, announced);
    PropertyValues expected = PropertyValues::empty(V::String);
    PropertyValues expected_times = PropertyValues::empty(V::Timestamp);
    for (int batch = 0; batch < 3; ++batch) {
      PropertyValues names = PropertyValues::empty(V::String);
      PropertyValues times = PropertyValues::empty(V::Timestamp);
      for (int i = 0; i < 5; ++i) {
        const auto value = i == 2 ? std::nullopt : std::optional<std::string>(std::string(batch * 40 + i, 'a' + i));
        names.as<V::String>().push(value);
        expected.as<V::String>().push(value);
        times.as<V::Timestamp>().push(DateTime::from_millis(batch * 5 + i));
        expected_times.as<V::Timestamp>().push(DateTime::from_millis(batch * 5 + i));
        ASSERT_TRUE(texts.push_point(Point{double(i), double(batch), 0}));
      }
      ASSERT_TRUE(texts.push_values(0, names));
      ASSERT_TRUE(texts.push_values(1, times));
    }
    ASSERT_TRUE(texts.end_geometry());
    const auto& g = texts.geometries().at(0);
    EXPECT_EQ(g.get_if<PointSet>()->points.size(), 15u);
    EXPECT_EQ(g.common().properties[0].values, expected);
    EXPECT_EQ(g.common().properties[1].values, expected_times);

    InMemoryGeometrySink meshes;
    ASSERT_TRUE(meshes.begin_geometry(BufferedGeometry::tin(create_tin(desc("m"), {}))));
    meshes.expect_points(announced);
    meshes.expect_primitives(announced);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(meshes.push_point(Point{double(i), 0, 0}));
    const std::uint64_t tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (const auto& t : tris) ASSERT_TRUE(meshes.push_primitive(t));
    ASSERT_TRUE(meshes.end_geometry());
    const auto& mesh = *meshes.geometries().at(0).get_if<TriangleMesh>();
    EXPECT_EQ(mesh.points.size(), 4u);
    EXPECT_EQ(mesh.primitives.size(), 2u);
  }
}

TEST(InMemorySink, PrimitivesOutsideThePointsAreRejected) {
  InMemoryGeometrySink sink;
  ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::multi_line(create_multi_line(desc("l"), {}))));
  ASSERT_TRUE(sink.push_point(Point{}));
  const std::uint64_t seg[] = {0, 7};
  ASSERT_TRUE(sink.push_primitive(seg));
  EXPECT_FALSE(sink.end_geometry());
  EXPECT_TRUE(sink.geometries().empty());
  // The sink is usable again afterwards.
  ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::point_set(create_point_set(desc("p"), {}))));
  ASSERT_TRUE(sink.end_geometry());
  EXPECT_EQ(sink.geometries().size(), 1u);

  LineMesh bad{geometry_common_new("b", {}, {}, {}, false), {}, {Segment{{0, 1}}}};
  EXPECT_FALSE(sink.push_geometry(BufferedGeometry::multi_line(bad)));
}

TEST(InMemorySink, CollectionParts) {
  InMemoryGeometrySink sink;
  SubdividedGeometry whole{geometry_common_new("c", {}, f64_prop("h"), {}, false), {}};
  ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::collection(std::move(whole))));
  EXPECT_FALSE(sink.push_point(Point{})); // the whole holds no points itself

  ASSERT_TRUE(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, {}, std::nullopt));
  ASSERT_TRUE(sink.push_point(Point{1, 1, 1}));
  auto vals = f64({2.0});
  ASSERT_TRUE(sink.push_values(0, vals));
  ASSERT_TRUE(sink.end_part());

  const GridBound b{{0, 0, 0}, {2, 2, 1}};
  const GridOrientation o{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_FALSE(sink.begin_part(GeometryTag::ElevationGrid, {}, PropertyList{}, {}, std::nullopt));
  ASSERT_TRUE(sink.begin_part(GeometryTag::ElevationGrid, {}, PropertyList{},
                              GridPartLayout{b, o, std::nullopt, NullableValues<double>()}, std::nullopt));
  EXPECT_EQ(sink.push_elevation(5.0).value(), 0u);
  EXPECT_EQ(sink.push_elevation(std::nullopt).value(), 1u);
  EXPECT_FALSE(sink.push_region_flag_bytes(std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(sink.end_part());

  ASSERT_TRUE(sink.begin_part(GeometryTag::SGrid, {}, PropertyList{},
                              SGridPartLayout{1, std::nullopt, b, true, SGRID_CELL_PROPERTIES}, std::nullopt));
  ASSERT_TRUE(sink.push_point(Point{}));
  auto fs = sink.face_set_index("f", false, 0);
  ASSERT_TRUE(fs);
  EXPECT_TRUE(sink.add_split_face(*fs, 0, 1));
  EXPECT_FALSE(sink.add_split_face(*fs + 5, 0, 1));
  EXPECT_TRUE(sink.add_split_node(FullSplitNode{}));
  ASSERT_TRUE(sink.end_part());

  EXPECT_FALSE(sink.begin_part(GeometryTag::Collection, {}, std::nullopt, {}, std::nullopt));
  ASSERT_TRUE(sink.begin_part(GeometryTag::Segy2D, {}, std::nullopt, {}, "line 7"));
  ASSERT_TRUE(sink.end_part());
  ASSERT_TRUE(sink.end_geometry());

  const auto& parts = sink.geometries()[0].get_if<SubdividedGeometry>()->parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].tag(), GeometryTag::PointSet);
  EXPECT_EQ(parts[0].common().name, "c"); // no name of its own: the whole's
  EXPECT_EQ(parts[0].common().properties[0].values, f64({2.0}));
  EXPECT_EQ(parts[1].tag(), GeometryTag::ElevationGrid);
  EXPECT_EQ(parts[1].get_if<RegularGrid>()->elevation->len(), 2u);
  EXPECT_EQ(parts[2].tag(), GeometryTag::SGrid);
  EXPECT_EQ(parts[2].get_if<SGrid>()->points.size(), 1u);
  EXPECT_EQ(parts[3].tag(), GeometryTag::Segy2D);
  EXPECT_EQ(parts[3].common().properties.size(), 1u); // copy of the whole's definitions
  EXPECT_EQ(parts[3].common().name, "line 7");
  EXPECT_EQ(sink.geometries()[0].common().name, "c");
}

// The sink says it numbers points in order, and does: each part from 0, a run's points one after
// the other, as readers that count the indices themselves rely on.
TEST(InMemorySink, NumbersThePointsOfEachPartInOrder) {
  InMemoryGeometrySink sink;
  EXPECT_TRUE(sink.numbers_points_in_order());
  ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::collection(SubdividedGeometry{geometry_common_new("c", {}, {}, {}, false), {}})));
  const std::vector<Point> run(5000, Point{1, 2, 3});
  for (const GeometryTag kind : {GeometryTag::Tin, GeometryTag::PointSet}) {
    ASSERT_TRUE(sink.begin_part(kind, {}, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(sink.push_point(Point{}).value(), 0u);
    ASSERT_TRUE(sink.push_points(run));
    EXPECT_EQ(sink.push_point(Point{}).value(), 5001u);
    ASSERT_TRUE(sink.end_part());
  }
  ASSERT_TRUE(sink.end_geometry());
}

TEST(InMemorySink, LayoutDebugText) {
  ElevationValues e = NullableValues<double>();
  e->push(1.5);
  e->push(std::nullopt);
  GridPartLayout l{GridBound{}, GridOrientation{}, std::nullopt, e};
  const std::string text = kyr_helper::debug_text(l);
  EXPECT_NE(text.find("region_flags: None, elevation: Some([Some(1.5), None]) }"), std::string::npos) << text;
}

TEST(InMemorySink, SequenceErrorsPanic) {
  InMemoryGeometrySink sink;
  EXPECT_THROW((void)sink.push_point(Point{}), kyr_helper::Panic);
  EXPECT_THROW((void)sink.end_geometry(), kyr_helper::Panic);
  ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::point_set(PointSet{})));
  EXPECT_THROW((void)sink.begin_geometry(BufferedGeometry::point_set(PointSet{})), kyr_helper::Panic);
  EXPECT_FALSE(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, {}, std::nullopt)); // not subdivided
  EXPECT_THROW((void)sink.end_part(), kyr_helper::Panic);
}

// ---- Points and node flag words in blocks --------------------------------------------------------

std::vector<Point> points_from(std::size_t first, std::size_t count) {
  std::vector<Point> out;
  for (std::size_t i = first; i < first + count; ++i)
    out.push_back(Point{double(i), 2.0 * double(i), -double(i)});
  return out;
}

std::vector<std::uint32_t> words_from(std::size_t first, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = first; i < first + count; ++i) out.push_back(0x01020304u + 0x01010101u * std::uint32_t(i));
  return out;
}

/// `count` primitives of `per` vertices each, one index after the other, each below `points`.
std::vector<std::uint64_t> indices_from(std::size_t count, std::size_t per, std::size_t points) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < count * per; ++i) out.push_back((7 * i + 3) % points);
  return out;
}

// What a run of calls gave: the first failure's text, or none.
using Outcome = std::optional<std::string>;
template <typename T>
Outcome outcome(const kyr_helper::Result<T>& r) {
  return r ? Outcome{} : Outcome{r.error().display()};
}

Outcome points_one_by_one(GeometrySink& sink, std::span<const Point> points) {
  for (const Point& p : points)
    if (auto r = sink.push_point(p); !r) return outcome(r);
  return {};
}

Outcome primitives_one_by_one(GeometrySink& sink, std::span<const std::uint64_t> vertices, std::size_t per) {
  for (std::size_t at = 0; at < vertices.size(); at += per)
    if (auto r = sink.push_primitive(vertices.subspan(at, per)); !r) return outcome(r);
  return {};
}

Outcome words_one_by_one(GeometrySink& sink, std::span<const std::uint32_t> words) {
  for (const std::uint32_t w : words) {
    const std::uint8_t bytes[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
    if (auto r = sink.add_node_flag_bytes(bytes); !r) return outcome(r);
  }
  return {};
}

SGrid sgrid_keeping(bool node_flags, std::uint64_t flag_esize) {
  SGrid s = create_sgrid(desc("s"), {}, GridBound{{0, 0, 0}, {2, 2, 2}}, std::nullopt, node_flags, 0,
                         SGRID_CELL_PROPERTIES)
                .value();
  if (s.node_flags) s.node_flags->flag_esize = flag_esize;
  return s;
}

// The in-memory sink's block calls give what its single calls give, one by one, for every kind it
// may hold: the same points and flag bytes after those already there, and the same first error
// (the kinds without points or node flags, an element size other than four bytes) with the same
// state. No items make no call and so no failure.
TEST(InMemorySink, BlockCallsMatchOneByOneCalls) {
  struct Target {
    std::string label;
    std::function<BufferedGeometry()> make;
  };
  const GridBound b{{0, 0, 0}, {2, 2, 1}};
  const GridOrientation o{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Target targets[] = {
      {"point set", [] { return BufferedGeometry::point_set(create_point_set(desc("p"), {})); }},
      {"tin", [] { return BufferedGeometry::tin(create_tin(desc("t"), {})); }},
      {"multi line", [] { return BufferedGeometry::multi_line(create_multi_line(desc("l"), {})); }},
      {"tetrahedral", [] { return BufferedGeometry::tetrahedral(create_tetrahedral(desc("m"), {})); }},
      {"s-grid with node flags", [] { return BufferedGeometry::sgrid(sgrid_keeping(true, 4)); }},
      {"s-grid without node flags", [] { return BufferedGeometry::sgrid(sgrid_keeping(false, 4)); }},
      {"s-grid with 8-byte node flags", [] { return BufferedGeometry::sgrid(sgrid_keeping(true, 8)); }},
      {"voxet", [&] { return BufferedGeometry::voxet(create_voxet(desc("v"), {}, b, o, std::nullopt, std::nullopt)); }},
      {"collection", [] {
         return BufferedGeometry::collection(SubdividedGeometry{geometry_common_new("c", {}, {}, {}, false), {}});
       }},
  };
  const std::size_t counts[] = {0, 1, 5, 4097};
  for (const Target& t : targets) {
    for (const std::size_t n : counts) {
      SCOPED_TRACE(t.label + ", " + std::to_string(n) + " items");
      InMemoryGeometrySink block, single;
      ASSERT_TRUE(block.begin_geometry(t.make()));
      ASSERT_TRUE(single.begin_geometry(t.make()));
      // One item each way first, so that the block lands after it.
      EXPECT_EQ(points_one_by_one(block, points_from(0, 1)), points_one_by_one(single, points_from(0, 1)));
      EXPECT_EQ(words_one_by_one(block, words_from(0, 1)), words_one_by_one(single, words_from(0, 1)));

      const auto points = points_from(1, n);
      const auto words = words_from(1, n);
      EXPECT_EQ(outcome(block.push_points(points)), points_one_by_one(single, points));
      EXPECT_EQ(outcome(block.add_node_flag_words(words)), words_one_by_one(single, words));
      // Segments, triangles and tetrahedra into each kind: the mesh of that arity takes them,
      // every other refuses the first as the single call does.
      for (const std::size_t per : {2, 3, 4}) {
        const auto run = indices_from(n, per, n + 1);
        EXPECT_EQ(outcome(block.push_primitives(run, per)), primitives_one_by_one(single, run, per));
      }
      ASSERT_TRUE(block.end_geometry());
      ASSERT_TRUE(single.end_geometry());
      EXPECT_TRUE(block.geometries().at(0) == single.geometries().at(0));
    }
  }
}

// Runs long enough for their pages to be made present before the copy (tens of MB), after what
// the mesh already holds, with and without room announced: the mesh holds exactly what was pushed.
TEST(InMemorySink, LongRunsKeepWhatWasPushed) {
  const std::size_t n = (std::size_t{1} << 20) + 3;
  for (const std::uint64_t announced : {std::uint64_t{0}, std::uint64_t{n + 1}}) {
    SCOPED_TRACE(announced);
    InMemoryGeometrySink sink;
    ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::tin(create_tin(desc("t"), {}))));
    ASSERT_TRUE(sink.push_point(Point{-1, -1, -1}));
    if (announced != 0) {
      sink.expect_points(announced);
      sink.expect_primitives(announced);
    }
    const auto points = points_from(1, n);
    const auto run = indices_from(n, 3, n + 1);
    ASSERT_TRUE(sink.push_primitive(std::vector<std::uint64_t>{0, 0, 0}));
    ASSERT_TRUE(sink.push_points(points));
    ASSERT_TRUE(sink.push_primitives(run, 3));
    ASSERT_TRUE(sink.end_geometry());
    const auto* tin = sink.geometries().at(0).get_if<TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    ASSERT_EQ(tin->points.size(), n + 1);
    ASSERT_EQ(tin->primitives.size(), n + 1);
    EXPECT_EQ(tin->points.front(), (Point{-1, -1, -1}));
    EXPECT_TRUE(std::equal(points.begin(), points.end(), tin->points.begin() + 1));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_EQ(tin->primitives[i + 1].vertices[k], run[3 * i + k]) << i;
  }
}

// With nothing open, no items are no call; items are a sequence error as for the single calls.
TEST(InMemorySink, BlockCallsWithNothingOpen) {
  InMemoryGeometrySink sink;
  EXPECT_TRUE(sink.push_points({}));
  EXPECT_TRUE(sink.add_node_flag_words({}));
  EXPECT_TRUE(sink.push_primitives({}, 3));
  const std::uint64_t tri[3] = {0, 1, 2};
  EXPECT_THROW((void)sink.push_primitives(tri, 3), kyr_helper::Panic);
  const Point p[1] = {Point{}};
  const std::uint32_t w[1] = {7};
  EXPECT_THROW((void)sink.push_points(p), kyr_helper::Panic);
  EXPECT_THROW((void)sink.add_node_flag_words(w), kyr_helper::Panic);
}

// Refuses the point and the node flag call at `refuse_at` (counted from 0 for each).
class RefusingSink final : public kyr_testing::ForwardingSink {
public:
  explicit RefusingSink(std::size_t refuse_at) : refuse_at_(refuse_at) {}
  kyr_helper::Result<std::uint64_t> push_point(const Point& p) override {
    if (points_++ == refuse_at_) return kyr_helper::fail_message(fmt::format("point {} refused", refuse_at_));
    return ForwardingSink::push_point(p);
  }
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t> b) override {
    if (flags_++ == refuse_at_) return kyr_helper::fail_message(fmt::format("node flags {} refused", refuse_at_));
    return ForwardingSink::add_node_flag_bytes(b);
  }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> v) override {
    if (primitives_++ == refuse_at_) return kyr_helper::fail_message(fmt::format("primitive {} refused", refuse_at_));
    return ForwardingSink::push_primitive(v);
  }

private:
  std::size_t refuse_at_, points_ = 0, flags_ = 0, primitives_ = 0;
};

// A sink that takes points and node flags one at a time gets the block calls as its own single
// calls, in order: a refusal midway ends the block with that refusal, the items before it kept
// and none after, as when the items were pushed one by one.
TEST(InMemorySink, ABlockRefusedMidwayKeepsWhatOneByOneKeeps) {
  const std::size_t n = 6;
  const std::size_t refusals[] = {0, 1, n / 2, n - 1, n, n + 3};
  for (const std::size_t at : refusals) {
    SCOPED_TRACE(at);
    RefusingSink block(at), single(at);
    for (RefusingSink* s : {&block, &single})
      ASSERT_TRUE(s->begin_geometry(BufferedGeometry::sgrid(sgrid_keeping(true, 4))));
    const auto points = points_from(0, n);
    const auto words = words_from(0, n);
    const Outcome refused_points = outcome(block.push_points(points));
    const Outcome refused_words = outcome(block.add_node_flag_words(words));
    EXPECT_EQ(refused_points, points_one_by_one(single, points));
    EXPECT_EQ(refused_words, words_one_by_one(single, words));
    EXPECT_EQ(refused_points.has_value(), at < n);
    ASSERT_TRUE(block.end_geometry());
    ASSERT_TRUE(single.end_geometry());
    const auto& kept = block.inner.geometries().at(0);
    EXPECT_TRUE(kept == single.inner.geometries().at(0));
    EXPECT_EQ(kept.get_if<SGrid>()->points, points_from(0, std::min(at, n)));
    EXPECT_EQ(kept.get_if<SGrid>()->node_flags->node_count(), std::min(at, n));
  }
}

// The same for primitives: a sink that takes them one at a time gets a run as its own single
// calls, a refusal midway keeping the ones before it. A run that is no whole number of
// primitives is refused before any is pushed, by either form.
TEST(InMemorySink, APrimitiveRunRefusedMidwayKeepsWhatOneByOneKeeps) {
  const std::size_t n = 6;
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, n / 2, n - 1, n, n + 3}) {
    SCOPED_TRACE(at);
    RefusingSink block(at), single(at);
    for (RefusingSink* s : {&block, &single}) {
      ASSERT_TRUE(s->begin_geometry(BufferedGeometry::tin(create_tin(desc("t"), {}))));
      ASSERT_TRUE(s->inner.push_points(points_from(0, 4)));
    }
    const auto run = indices_from(n, 3, 4);
    const Outcome refused = outcome(block.push_primitives(run, 3));
    EXPECT_EQ(refused, primitives_one_by_one(single, run, 3));
    EXPECT_EQ(refused.has_value(), at < n);
    ASSERT_TRUE(block.end_geometry());
    ASSERT_TRUE(single.end_geometry());
    const auto& kept = block.inner.geometries().at(0);
    EXPECT_TRUE(kept == single.inner.geometries().at(0));
    EXPECT_EQ(kept.get_if<TriangleMesh>()->primitives.size(), std::min(at, n));
  }
  const std::uint64_t ragged[5] = {0, 1, 2, 3, 0};
  RefusingSink forwarding(99);
  InMemoryGeometrySink in_memory;
  for (GeometrySink* s : {static_cast<GeometrySink*>(&forwarding), static_cast<GeometrySink*>(&in_memory)}) {
    ASSERT_TRUE(s->begin_geometry(BufferedGeometry::tin(create_tin(desc("t"), {}))));
    const auto r = s->push_primitives(ragged, 3);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("no whole number"), std::string::npos) << r.error().display();
    EXPECT_FALSE(s->push_primitives(ragged, 0));
  }
  EXPECT_TRUE(forwarding.inner.end_geometry());
  EXPECT_TRUE(in_memory.end_geometry());
  EXPECT_TRUE(forwarding.inner.geometries().at(0).get_if<TriangleMesh>()->primitives.empty());
  EXPECT_TRUE(in_memory.geometries().at(0).get_if<TriangleMesh>()->primitives.empty());
}

} // namespace
} // namespace kyr_geometry
