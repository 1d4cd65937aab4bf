// The section exports against scripted reply streams of the stand-in: how chunks are gathered
// per feature, the refusals of malformed replies, failing streams, the bytes of the results and
// what the requests carry.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "intersection_api/section_fixture.hpp"
#include "kyr3_api/intersection_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr_section_testing;
// The records' names that the wire protocol's global messages share, taken from kyr3_api.
using kyr3_api::BoundingBox;
using kyr3_api::Color;
using kyr3_api::Point;
using kyr3_api::Point2;
using kyr3_api::Ray3;
using kyr3_api::Rectangle2;
using kyr3_api::Segment3;
namespace ia = kyr3_api::intersection_api;
namespace tracing = kyr_helper::tracing;
using MessageList = std::vector<std::shared_ptr<const google::protobuf::Message>>;

::Point3 p3(double x, double y, double z) {
  ::Point3 p;
  // A point with all coordinates 0 is still present in its parent message although it serialises
  // to nothing, which is what separates it from a point that was never set.
  p.set_x(x);
  p.set_y(y);
  p.set_z(z);
  return p;
}
::Color col(float a, float r, float g, float b) {
  ::Color c;
  // Alpha comes first, in the same order as the initialisers of the Color record, so col(1, 0.5f,
  // 0.25f, 0) compares equal to Color{1, 0.5f, 0.25f, 0}.
  c.set_a(a);
  c.set_r(r);
  c.set_g(g);
  c.set_b(b);
  return c;
}

::PropertySectionResponse empty_chunk(std::int64_t feature) {
  ::PropertySectionResponse m;
  // Without chunk data the message stands for a feature with no result. The other chunk builders
  // start from it and add their payload.
  m.set_feature_id(feature);
  return m;
}
::PropertySectionResponse meta(std::int64_t feature, std::int64_t element, bool with_start = true,
                               std::uint32_t rx = 2, std::uint32_t ry = 1) {
  auto m = empty_chunk(feature);
  m.set_element_id(element);
  auto* md = m.mutable_chunk_data()->mutable_plane_metadata();
  // Leaving the start out gives metadata that is refused when it is converted, yet is harmless
  // where the order of chunks is refused first.
  if (with_start) *md->mutable_section_subrect_start() = p3(1, 2, 3);
  md->set_section_subrect_width(10);
  md->set_section_subrect_depth(5);
  // The resolution is just what the metadata announces. No builder ties it to the number of
  // colours that a test sends afterwards.
  md->set_resolution_x(rx);
  md->set_resolution_y(ry);
  return m;
}
/// `n` colours whose red part counts from `first`.
::PropertySectionResponse colors(std::int64_t feature, std::int64_t element, int n, float first = 0) {
  auto m = empty_chunk(feature);
  m.set_element_id(element);
  auto* c = m.mutable_chunk_data()->mutable_plane_colors();
  // Consecutive red values make order visible across chunks: three colours from 0 and two from 3
  // must read 0, 1, 2, 3, 4 once joined.
  for (int i = 0; i < n; ++i) *c->add_color() = col(1, first + static_cast<float>(i), 0, 0);
  return m;
}
// Names the part left out of one triangle entry. The last value drops both parts, which shows
// which of the two is checked first.
enum class Flaw { None, NoTriangle, NoA, NoB, NoC, NoColor, NoTriangleNoColor };
/// `n` triangles, the one at `flawed` with the flaw.
::PropertySectionResponse triangles(std::int64_t feature, std::int64_t element, int n, int flawed = -1,
                                    Flaw flaw = Flaw::None) {
  auto m = empty_chunk(feature);
  m.set_element_id(element);
  auto* list = m.mutable_chunk_data()->mutable_triangles();
  for (int i = 0; i < n; ++i) {
    auto* t = list->add_value();
    // With the default of -1 no index matches, so the list is complete whatever flaw was passed.
    const Flaw f = i == flawed ? flaw : Flaw::None;
    if (f != Flaw::NoTriangle && f != Flaw::NoTriangleNoColor) {
      auto* tri = t->mutable_triangle();
      // Triangle i has its corners at (i,0,0), (i,1,0) and (i,0,1) and green i, so a test can tell
      // from the values which entry it is looking at.
      if (f != Flaw::NoA) *tri->mutable_a() = p3(i, 0, 0);
      if (f != Flaw::NoB) *tri->mutable_b() = p3(i, 1, 0);
      if (f != Flaw::NoC) *tri->mutable_c() = p3(i, 0, 1);
    }
    if (f != Flaw::NoColor && f != Flaw::NoTriangleNoColor) *t->mutable_color() = col(1, 0, static_cast<float>(i), 0);
  }
  return m;
}

const std::vector<Point2> kLine{{0, 0}, {10, 0}};
const Rectangle2 kRect{{{0, 0}, {10, 0}}, 4};

// Listens to error events for as long as the object lives. It must be created before the calls
// whose events are wanted.
struct CaptureErrors {
  std::shared_ptr<tracing::CaptureSink> sink = std::make_shared<tracing::CaptureSink>();
  CaptureErrors() {
    tracing::set_filter(tracing::Filter::parse("error"));
    tracing::add_sink(sink);
  }
  ~CaptureErrors() {
    tracing::remove_sink(sink);
    // The filter is switched off, not put back to an earlier setting, so two overlapping captures
    // would disturb each other.
    tracing::set_filter(tracing::Filter::off());
  }
};

/// The numbers of the fields a message sets, ascending.
std::vector<int> field_numbers(const google::protobuf::Message& m) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields reports only fields that are present, ordered by number. A plain number that is 0
  // or an empty text without presence does not appear, and that is how the request tests notice
  // omitted values.
  m.GetReflection()->ListFields(m, &fields);
  std::vector<int> out;
  for (const auto* f : fields) out.push_back(f->number());
  return out;
}

// Builds the message in which a panic leaves an export, so the tables can hold the bare panic
// text.
std::string panic_text(std::string_view text) { return "Panic: '" + std::string(text) + "'"; }

using Result = std::vector<FeaturePropertyCrossSectionAbi>;
using HResult = std::vector<PropertyHorizontalSectionResultAbi>;

class ScriptedReplies : public SectionFixture {};

// ---- the property cross section ---------------------------------------------------------------

TEST_F(ScriptedReplies, PropertyCrossSectionGathersPerFeatureInIdOrder) {
  // Chunks of the features are interleaved on purpose. Feature -2 gets two planes, then five
  // colours for element 1 in two chunks, then a triangle without colour that is dropped because
  // planes exist. The element 9 of its first metadata has no effect: planes are simply appended.
  script("property_cross_section",
         {msg(triangles(7, 2, 1)), msg(meta(-2, 9)), msg(meta(-2, 0, true, 0, 0)), msg(colors(-2, 1, 3, 0)),
          msg(colors(-2, 1, 2, 3)), msg(empty_chunk(3)), msg(triangles(7, 0, 2)), msg(triangles(-2, 0, 1, 0, Flaw::NoColor)),
          msg(meta(5, 0)), msg(empty_chunk(5))});
  const auto o = property_cross_section({7, -2, 3, 5}, "p", kLine);
  ASSERT_TRUE(o.ok()) << o.message();
  const auto r = o.value<Result>();
  // ASSERT, because the lines below index into the list. The ids were asked as 7, -2, 3, 5 and
  // must come back ascending.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].feature_id, -2);
  EXPECT_EQ(r[1].feature_id, 3);
  EXPECT_EQ(r[2].feature_id, 5);
  EXPECT_EQ(r[3].feature_id, 7);
  // Two planes in arrival order; the colours of element 1 go to the second, both chunks in order.
  const auto& planes = std::get<SectionPlanes>(r[0].result).value;
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_TRUE(planes[0].colors.empty());
  EXPECT_EQ(planes[0].section_subrect_start, (Point{1, 2, 3}));
  // Metadata with resolution 0 by 0 still opens a plane, and that plane still accepts colours.
  EXPECT_EQ(planes[1].resolution_x, 0u);
  ASSERT_EQ(planes[1].colors.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(planes[1].colors[i].r, static_cast<float>(i));
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(r[1].result));
  // An empty chunk after a plane discards it.
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(r[2].result));
  // Groups up to the addressed one: empty, empty, the chunk's; the later chunk fills group 0.
  const auto& groups = std::get<SectionTriangleGroups>(r[3].result).value;
  // The first chunk addressed group 2, which created groups 0 and 1 as empty ones. Group 0 was
  // then filled by the later chunk.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 2u);
  EXPECT_TRUE(groups[1].empty());
  EXPECT_EQ(groups[2].size(), 1u);
  // The second triangle of its chunk has i = 1, hence corner b at (1,1,0) and green 1.
  EXPECT_EQ(groups[0][1].b, (Point{1, 1, 0}));
  EXPECT_EQ(groups[0][1].color.g, 1.0f);
}

TEST_F(ScriptedReplies, PropertyCrossSectionRefusals) {
  const std::string unexpected(ia::kUnexpectedEntry);
  struct Case {
    const char* name;
    MessageList messages;
    std::string message;
  };
  // Group numbers run from 0 to one below the bound, and colours must name an existing plane. Two
  // rows also fix the order of checks: metadata without start after an empty chunk reports the
  // unexpected entry, not the missing start, and an entry lacking both triangle and colour reports
  // the triangle.
  const std::vector<Case> cases{
      {"colours without entry", {msg(colors(4, 0, 1))}, unexpected},
      {"colours for plane 2 of two", {msg(meta(4, 0)), msg(meta(4, 0)), msg(colors(4, 2, 1))}, unexpected},
      {"colours for a negative plane", {msg(meta(4, 0)), msg(colors(4, -1, 1))}, unexpected},
      {"colours for triangles", {msg(triangles(4, 0, 1)), msg(colors(4, 0, 1))}, unexpected},
      {"metadata after triangles", {msg(triangles(4, 0, 1)), msg(meta(4, 0))}, unexpected},
      {"metadata after no result", {msg(empty_chunk(4)), msg(meta(4, 0, false))}, unexpected},
      {"negative triangle group", {msg(triangles(4, -1, 1))}, unexpected},
      {"triangle group beyond the bound", {msg(triangles(4, ia::kMaxTriangleGroups, 1))}, unexpected},
      {"metadata without start", {msg(meta(4, 0, false))}, panic_text("Start point is set")},
      {"third of four without colour", {msg(triangles(4, 0, 4, 2, Flaw::NoColor))}, panic_text("color field is set")},
      {"neither triangle nor colour", {msg(triangles(4, 0, 2, 1, Flaw::NoTriangleNoColor))},
       panic_text("triangle field is set")},
      {"corner a", {msg(triangles(4, 0, 1, 0, Flaw::NoA))}, panic_text("Field `a` is Some")},
      {"corner b", {msg(triangles(4, 0, 1, 0, Flaw::NoB))}, panic_text("Field `b` is Some")},
      {"corner c", {msg(triangles(4, 0, 1, 0, Flaw::NoC))}, panic_text("Field `c` is Some")},
  };
  for (const auto& c : cases) {
    // Every row gets its own script and asks for the one feature it concerns, so no state is
    // carried over from the row before.
    script("property_cross_section", c.messages);
    const auto o = property_cross_section({4}, "p", kLine);
    EXPECT_EQ(o.kind(), ErrorKind::Internal) << c.name;
    EXPECT_EQ(o.message(), c.message) << c.name;
  }
  // Triangles for a feature with planes are dropped unread, also a flawed one.
  script("property_cross_section", {msg(meta(4, 0)), msg(triangles(4, -5, 1, 0, Flaw::NoColor))});
  // The group number -5 and the missing colour would each be an error by themselves. The call
  // still succeeds because the feature already holds a plane.
  const auto kept = property_cross_section({4}, "p", kLine);
  ASSERT_TRUE(kept.ok()) << kept.message();
  EXPECT_EQ(std::get<SectionPlanes>(kept.value<Result>()[0].result).value.size(), 1u);
}

TEST_F(ScriptedReplies, HugeResolutionsReserveBoundedAndKeepEveryColour) {
  // The first plane announces about 1.8e19 colours, far more than memory can hold. A reservation
  // taken straight from width times depth would fail before the three real colours arrive.
  script("property_cross_section",
         {msg(meta(1, 0, true, std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max())),
          msg(colors(1, 0, 3)), msg(meta(1, 0, true, 1, 1)), msg(colors(1, 1, 4))});
  const auto o = property_cross_section({1}, "p", kLine);
  ASSERT_TRUE(o.ok()) << o.message();
  const auto planes = std::get<SectionPlanes>(o.value<Result>()[0].result).value;
  // The announced resolution is returned unchanged even though just three colours came.
  EXPECT_EQ(planes[0].resolution_x, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(planes[0].colors.size(), 3u);
  // More colours than announced are all kept.
  EXPECT_EQ(planes[1].colors.size(), 4u);
}

TEST_F(ScriptedReplies, PropertySectionsReturnAFailedStreamAndLogIt) {
  // Must stand before the first call, since events emitted earlier would not reach the sink.
  CaptureErrors capture;
  // Two usable replies arrive before the stream fails. They do not survive: the caller gets the
  // stream's message in place of a partial list.
  script("property_cross_section", {msg(meta(1, 0)), msg(triangles(2, 0, 1))}, 13, "lost the voxet");
  const auto cross = property_cross_section({1, 2}, "p", kLine);
  EXPECT_EQ(cross.kind(), ErrorKind::Internal);
  EXPECT_EQ(cross.message(), "lost the voxet");
  script("property_horizontal_section", {msg(meta(1, 0)), msg(triangles(2, 0, 1))}, 13, "lost the tin");
  EXPECT_EQ(horizontal_property_section({1, 2}, "p", kRect, 1).message(), "lost the tin");
  script("propertySgridSurfaceSection", {msg(triangles(2, 0, 1))}, 13, "lost the grid");
  EXPECT_EQ(sgrid_surface(2, 1, "p").message(), "lost the grid");
  // Only messages with this prefix count, so other error events in the sink do not upset the
  // number below.
  std::vector<tracing::EventRecord> logged;
  for (const auto& e : capture.sink->events())
    if (e.message.rfind(ia::kIgnoringFeature, 0) == 0) logged.push_back(e);
  // Three failed calls give three events. The first two streams had replies for two features each,
  // so logging happens once per stream and not per feature.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].target, ia::kCrossSectionTarget);
  EXPECT_EQ(logged[1].target, ia::kHorizontalSectionTarget);
  EXPECT_EQ(logged[0].level, tracing::Level::Error);
  EXPECT_NE(logged[0].message.find("lost the voxet"), std::string::npos) << logged[0].message;
  // A refusal before any reply is the call's own status: not logged.
  capture.sink->clear();
  // With no reply in front, the failure is reported to the caller alone and leaves no event with
  // this prefix.
  script("property_cross_section", {}, 7, "no rights");
  EXPECT_EQ(property_cross_section({1}, "p", kLine).message(), "no rights");
  for (const auto& e : capture.sink->events()) EXPECT_NE(e.message.rfind(ia::kIgnoringFeature, 0), 0u) << e.message;
}

// ---- horizontal property sections ------------------------------------------------------------------

TEST_F(ScriptedReplies, HorizontalPropertySectionKeepsOnePlaneOrOneTriangleList) {
  // For feature 7 the colours naming element 5 are accepted, so the element number plays no role
  // here. The second metadata then replaces the plane together with those two colours. For feature
  // 3 the groups 4 and 0 flow into one list of 2 + 1 triangles. The empty chunk wipes the triangle
  // of feature -5.
  script("property_horizontal_section",
         {msg(meta(7, 0)), msg(colors(7, 5, 2)), msg(meta(7, 3)), msg(colors(7, 0, 1, 9)), msg(triangles(7, 0, 2)),
          msg(triangles(3, 4, 2)), msg(triangles(3, 0, 1)), msg(triangles(-5, 0, 1)), msg(empty_chunk(-5))});
  const auto o = horizontal_property_section({7, 3, -5}, "p", kRect, 1);
  ASSERT_TRUE(o.ok()) << o.message();
  const auto r = o.value<HResult>();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].feature_id, -5);
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(r[0].result));
  EXPECT_EQ(std::get<SectionTriangles>(r[1].result).value.size(), 3u);
  // The second metadata started a new plane; triangles after it were dropped.
  const auto& plane = std::get<IntersectionPlaneAbi>(r[2].result);
  // One colour with red 9 is left: it came after the second metadata, while the two earlier ones
  // went away with the first plane.
  ASSERT_EQ(plane.colors.size(), 1u);
  EXPECT_EQ(plane.colors[0].r, 9.0f);

  // Colours need an open plane. The three scripts cover the states without one: nothing yet,
  // triangles, and no result.
  for (const auto& bad : std::vector<MessageList>{{msg(colors(1, 0, 1))}, {msg(triangles(1, 0, 1)), msg(colors(1, 0, 1))},
                                                  {msg(empty_chunk(1)), msg(colors(1, 0, 1))}}) {
    script("property_horizontal_section", bad);
    EXPECT_EQ(horizontal_property_section({1}, "p", kRect, 1).message(), ia::kUnexpectedEntry);
  }
}

TEST_F(ScriptedReplies, SgridSurfaceSectionTakesTheSmallestFeature) {
  // The call asks for feature 9 and its reply comes first, yet the result is feature 4 with its
  // two triangles. The id asked for does not select the entry.
  script("propertySgridSurfaceSection", {msg(triangles(9, 0, 1)), msg(triangles(4, 0, 2))});
  const auto o = sgrid_surface(9, 1, "p");
  ASSERT_TRUE(o.ok()) << o.message();
  const auto r = o.value<PropertyHorizontalSectionResultAbi>();
  EXPECT_EQ(r.feature_id, 4);
  EXPECT_EQ(std::get<SectionTriangles>(r.result).value.size(), 2u);

  script("propertySgridSurfaceSection", {});
  // The export returns a single record and not a list, so an empty stream has no value to stand
  // for it and ends in a panic.
  EXPECT_EQ(sgrid_surface(9, 1, "p").message(), panic_text(ia::kNoSurfaceSection));
  // Both kinds of plane chunk are refused here, even when a valid triangle list for the same
  // feature came before.
  for (const auto& plane : {msg(meta(9, 0)), msg(colors(9, 0, 1))}) {
    script("propertySgridSurfaceSection", {msg(triangles(9, 0, 1)), plane});
    EXPECT_EQ(sgrid_surface(9, 1, "p").message(),
              panic_text("internal error: entered unreachable code: " + std::string(ia::kOnlyTriangles)));
  }
}

// ---- plain sections -----------------------------------------------------------------------------

TEST_F(ScriptedReplies, PlainSectionsListRepliesInArrivalOrder) {
  ::CrossSectionResponse none;
  // No intersection is set at all, which is read as no intersection for this feature.
  none.set_feature_id(3);
  ::CrossSectionResponse points;
  points.set_feature_id(3);
  auto* mp = points.mutable_intersection()->mutable_multi_points();
  *mp->add_value()->add_value() = p3(1, 2, 3);
  // Adds a second, empty group. It must stay in the result as an empty list and not be dropped.
  mp->add_value();
  ::CrossSectionResponse lines;
  // The feature id is left unset on purpose and shows up as 0 in the third item.
  lines.mutable_intersection();
  *lines.mutable_intersection()->mutable_multi_lines()->add_value()->add_value()->add_value() = p3(4, 5, 6);
  script("cross_section", {msg(none), msg(points), msg(lines)});
  auto o = cross_section({3}, kLine);
  ASSERT_TRUE(o.ok()) << o.message();
  const auto items = o.value<std::vector<FeatureCrossSectionAbi>>();
  // Two replies carry the id 3 and remain two items: unlike the property sections, nothing is
  // merged or sorted by feature.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (FeatureCrossSectionAbi{3, CrossSectionNoIntersection{}}));
  EXPECT_EQ(items[1], (FeatureCrossSectionAbi{3, CrossSectionMultiPoints{{{{1, 2, 3}}, {}}}}));
  EXPECT_EQ(items[2], (FeatureCrossSectionAbi{0, CrossSectionMultiLineStrings{{{{{4, 5, 6}}}}}}));

  // No reply: success with the count 0; a failure after two replies fails the whole call.
  script("cross_section", {});
  // Twelve zero bytes are the u32 0 for success followed by the u64 count 0.
  EXPECT_EQ(cross_section({3}, kLine).bytes, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  script("cross_section", {msg(none), msg(points)}, 14, "gone");
  EXPECT_EQ(cross_section({3}, kLine).message(), "gone");

  ::HorizontalSectionResponse h_none;
  h_none.set_feature_id(8);
  // The intersection is present here but holds no geometry. That too is read as no result, not as
  // an error.
  h_none.mutable_intersection();
  ::HorizontalSectionResponse h_polygon;
  h_polygon.set_feature_id(8);
  *h_polygon.mutable_intersection()->mutable_multi_polygon()->add_value()->add_value() = p3(1, 1, 1);
  script("horizontal_section", {msg(h_none), msg(h_polygon)});
  const auto h = horizontal_section({8}, kRect, 2).value<std::vector<HorizontalSectionResultAbi>>();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (HorizontalSectionResultAbi{8, SectionNoResult{}}));
  EXPECT_EQ(h[1], (HorizontalSectionResultAbi{8, HorizontalMultiPolygon{{{{1, 1, 1}}}}}));
  // One good reply before the failure does not rescue the call.
  script("horizontal_section", {msg(h_none)}, 14, "gone");
  EXPECT_EQ(horizontal_section({8}, kRect, 2).message(), "gone");
}

// ---- boreholes ------------------------------------------------------------------------------------

TEST_F(ScriptedReplies, BoreholeResultsAndRefusals) {
  ::Borehole empty;
  empty.mutable_no_result();
  script("borehole", {msg(empty)});
  const Ray3 ray{{0, 0, 0}, {0, 0, -1}};
  EXPECT_EQ(borehole(1, ray).bytes, Bytes(8, 0)); // u32 0 success, u32 0 NoIntersection
  ::Borehole no_points;
  // A present but empty point list is kept apart from no result: the record holds an empty vector
  // of points, not the empty alternative.
  no_points.mutable_multi_point();
  script("borehole", {msg(no_points)});
  EXPECT_EQ(borehole(1, ray).value<BoreholeResultAbi>(), BoreholeResultAbi{std::vector<Point>{}});

  ::Borehole segments;
  auto* s0 = segments.mutable_segments()->add_value();
  *s0->mutable_origin() = p3(0, 0, 0);
  *s0->mutable_destination() = p3(0, 0, -1);
  // The first segment is complete and the second lacks its destination, which proves that entries
  // after the first are checked too.
  auto* s1 = segments.mutable_segments()->add_value();
  *s1->mutable_origin() = p3(0, 0, -2);
  ::Borehole no_origin;
  *no_origin.mutable_segments()->add_value()->mutable_destination() = p3(1, 1, 1);
  struct Case {
    const char* name;
    ::Borehole reply;
    std::string message;
  };
  // The rows copy the replies by value, so the later change to segments does not reach them.
  for (const auto& c : std::vector<Case>{{"unset", ::Borehole{}, "Field `result` is Some."},
                                         {"second without destination", segments, "Field `destination` is Some"},
                                         {"without origin", no_origin, "Field `origin` is Some"}}) {
    script("borehole", {msg(c.reply)});
    EXPECT_EQ(borehole(1, ray).message(), panic_text(c.message)) << c.name;
    // A good reply comes first: one malformed entry fails the whole list, and the good one is not
    // returned.
    script("many_boreholes", {msg(empty), msg(c.reply)});
    EXPECT_EQ(boreholes(1, {{std::nullopt, ray}}).message(), panic_text(c.message)) << c.name;
  }

  // Points, empty, segments: three entries in this order, whatever was asked.
  ::Borehole points;
  *points.mutable_multi_point()->add_value() = p3(1, 2, 3);
  // s1 still points into segments. Touching the destination makes it present as the point (0,0,0),
  // which turns the refused reply into a valid one.
  s1->mutable_destination();
  script("many_boreholes", {msg(points), msg(empty), msg(segments)});
  // No borehole is asked for, yet three come back: the result follows the replies, and their
  // number is not compared with the request.
  const auto many = boreholes(1, {}).value<std::vector<BoreholeResultAbi>>();
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0], (BoreholeResultAbi{std::vector<Point>{{1, 2, 3}}}));
  EXPECT_EQ(many[1], BoreholeResultAbi{BoreholeEmpty{}});
  EXPECT_EQ(std::get<std::vector<Segment3>>(many[2]).size(), 2u);
  script("many_boreholes", {});
  // The opposite case: two rays are asked, no reply arrives, and the result is an empty list
  // without an error.
  EXPECT_EQ(boreholes(1, {{1.0, ray}, {2.0, ray}}).value<std::vector<BoreholeResultAbi>>().size(), 0u);
  script("many_boreholes", {msg(points), msg(empty)}, 14, "gone");
  EXPECT_EQ(boreholes(1, {}).message(), "gone");
}

TEST_F(ScriptedReplies, PropertyBoreholeResultsAndRefusals) {
  const Ray3 ray{{0, 0, 0}, {0, 0, -1}};
  ::PropertyBoreholeResponse line;
  *line.mutable_line()->mutable_line_start() = p3(1, 2, 3);
  line.mutable_line()->set_line_length(4.5);
  line.mutable_line()->set_resolution(7);
  script("property_borehole", {msg(line)});
  auto o = property_borehole(1, "p", ray);
  ASSERT_TRUE(o.ok()) << o.message();
  // The resolution 7 comes back with an empty colour list, so missing colours are not an error.
  EXPECT_EQ(o.value<PropertyBoreholeResultAbi>(),
            (PropertyBoreholeResultAbi{IntersectionLineAbi{{1, 2, 3}, 4.5, 7, {}}}));

  ::PropertyBoreholeResponse coloured;
  auto* item = coloured.mutable_colored_segments()->add_value();
  *item->mutable_segment()->mutable_origin() = p3(0, 0, 0);
  *item->mutable_segment()->mutable_destination() = p3(0, 0, 1);
  *item->mutable_color() = col(1, 0.5f, 0.25f, 0);
  script("property_borehole", {msg(coloured)});
  o = property_borehole(1, "p", ray);
  // 4 bytes for success, 4 for the alternative, 8 for the count and 64 for the one entry, which is
  // six f64 and four f32.
  EXPECT_EQ(o.bytes.size(), 4u + 4 + 8 + 64);
  EXPECT_EQ(o.value<PropertyBoreholeResultAbi>(),
            (PropertyBoreholeResultAbi{std::vector<SegmentWithColorAbi>{{{{0, 0, 0}, {0, 0, 1}}, {1, 0.5f, 0.25f, 0}}}}));

  ::PropertyBoreholeResponse no_start;
  no_start.mutable_line();
  ::PropertyBoreholeResponse no_segment;
  no_segment.mutable_colored_segments()->add_value();
  ::PropertyBoreholeResponse no_color = coloured;
  // The flawed replies are copies of the good one with a single part cleared, so the message can
  // refer to that part alone.
  no_color.mutable_colored_segments()->mutable_value(0)->clear_color();
  ::PropertyBoreholeResponse no_destination = coloured;
  no_destination.mutable_colored_segments()->mutable_value(0)->mutable_segment()->clear_destination();
  struct Case {
    ::PropertyBoreholeResponse reply;
    const char* message;
  };
  // The rows go from the outside in: no result at all, then a missing member of the line or entry,
  // then a missing end inside the segment.
  for (const auto& c : std::vector<Case>{{::PropertyBoreholeResponse{}, "Field `result` is Some."},
                                         {no_start, "line_start field is set"},
                                         {no_segment, "segment field is set"},
                                         {no_color, "color field is set"},
                                         {no_destination, "Field `destination` is Some"}}) {
    script("property_borehole", {msg(c.reply)});
    EXPECT_EQ(property_borehole(1, "p", ray).message(), panic_text(c.message));
  }
}

// ---- s-grids ------------------------------------------------------------------------------------

TEST_F(ScriptedReplies, SgridResultsAndRefusals) {
  ::SGridSectionResponse data;
  auto* polygons = data.mutable_colored_polygons();
  *polygons->add_value()->add_value()->add_value() = p3(1, 2, 3);
  *polygons->mutable_color() = col(1, 0, 0, 1);
  polygons->set_colormap_value(-4);
  ::SGridSectionResponse empty;
  empty.mutable_no_result();
  // Four replies give two entries. The empty one and the one with nothing set are both skipped,
  // whereas the borehole lists below refuse an unset reply. The repeated data is kept twice.
  script("sgrid_section", {msg(empty), msg(data), msg(::SGridSectionResponse{}), msg(data)});
  auto o = sgrid_section(5, kLine, "facies", 0);
  ASSERT_TRUE(o.ok()) << o.message();
  const auto section = o.value<SGridSectionResultAbi>();
  // The parameter is the last argument of the call handed back, not something that the replies
  // carry.
  EXPECT_EQ(section.property_parameter, 0);
  ASSERT_EQ(section.polygons_with_colormap_info.size(), 2u);
  EXPECT_EQ(section.polygons_with_colormap_info[1],
            (PolygonsWithColormapInfoAbi{{{{{1, 2, 3}}}}, -4, Color{1, 0, 0, 1}}));
  script("sgrid_section", {msg(empty)});
  // With nothing but empty replies the record still exists, holding the parameter 77 and an empty
  // list.
  EXPECT_EQ(sgrid_section(5, kLine, "facies", 77).value<SGridSectionResultAbi>(), (SGridSectionResultAbi{77, {}}));
  ::SGridSectionResponse colourless = data;
  colourless.mutable_colored_polygons()->clear_color();
  // A good reply in front does not help: one set of polygons without colour fails the section.
  script("sgrid_section", {msg(data), msg(colourless)});
  EXPECT_EQ(sgrid_section(5, kLine, "facies").message(), panic_text("is set"));

  ::SGridBorehole points;
  auto* e = points.mutable_colored_points()->add_value();
  *e->add_value() = p3(1, 1, 1);
  *e->mutable_color() = col(1, 1, 0, 0);
  e->set_colormap_value(3);
  ::SGridBorehole none;
  none.mutable_no_result();
  script("many_sgrid_boreholes", {msg(points), msg(none), msg(points)});
  const auto drilled = sgrid_boreholes(5, {}, "facies", -9).value<SGridBoreholesResultAbi>();
  EXPECT_EQ(drilled.property_parameter, -9);
  // In contrast to the section above, a borehole without result keeps its place, so the position
  // in the list still matches the reply.
  ASSERT_EQ(drilled.boreholes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<SectionNoResult>(drilled.boreholes[1]));
  EXPECT_EQ(std::get<1>(drilled.boreholes[2]),
            (std::vector<PointsWithColormapInfoAbi>{{{{1, 1, 1}}, 3, Color{1, 1, 0, 0}}}));
  ::SGridBorehole uncoloured = points;
  uncoloured.mutable_colored_points()->mutable_value(0)->clear_color();
  // The first row has nothing set and the second has points without a colour. Each follows a good
  // reply and must still fail the call.
  for (const auto& [reply, message] : std::vector<std::pair<::SGridBorehole, std::string>>{
           {::SGridBorehole{}, "Field `s_grid_borehole` is Some."}, {uncoloured, "color field is set"}}) {
    script("many_sgrid_boreholes", {msg(points), msg(reply)});
    EXPECT_EQ(sgrid_boreholes(5, {}, "facies").message(), panic_text(message));
  }
  script("many_sgrid_boreholes", {msg(points)}, 14, "gone");
  EXPECT_EQ(sgrid_boreholes(5, {}, "facies").message(), "gone");
}

// ---- the bytes of the results -------------------------------------------------------------------

Bytes u32(std::uint32_t v) { return enc(v); }
// The argument's type decides the width, so a count written as a plain literal still takes eight
// bytes.
Bytes u64(std::uint64_t v) { return enc(v); }
using kyr_api_testing::cat;

TEST(SectionRecordBytes, EdgeCases) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  const TriangleWithColorAbi triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 0.5f, 0.25f, 0}};
  // The zero runs follow from the widths: 24 + 16 bytes are the three f64 of the start point and
  // the two f64 for width and depth, and the 16 bytes at the end of the last row are a colour of
  // four f32.
  const std::vector<Case> cases{
      {"NoResult is u32 0 alone", enc(PropertyCrossSectionResultAbi{SectionNoResult{}}), u32(0)},
      {"one empty triangle group", enc(PropertyCrossSectionResultAbi{SectionTriangleGroups{{{}}}}),
       cat({u32(2), u64(1), u64(0)})},
      {"colour alpha first", enc(Color{1, 0.5f, 0.25f, 0}), cat({enc(1.0f), enc(0.5f), enc(0.25f), enc(0.0f)})},
      {"triangle: nine f64 then four f32", enc(triangle),
       cat({enc(1.0), enc(2.0), enc(3.0), enc(4.0), enc(5.0), enc(6.0), enc(7.0), enc(8.0), enc(9.0),
            enc(triangle.color)})},
      {"a borehole without intersection", enc(BoreholeResultAbi{BoreholeEmpty{}}), u32(0)},
      {"plane", enc(IntersectionPlaneAbi{{1, 2, 3}, 4, 5, 6, 7, {Color{1, 1, 1, 1}}}),
       cat({enc(Point{1, 2, 3}), enc(4.0), enc(5.0), u32(6), u32(7), u64(1), enc(Color{1, 1, 1, 1})})},
      {"horizontal plane entry", enc(PropertyHorizontalSectionResultAbi{-1, IntersectionPlaneAbi{}}),
       cat({enc(std::int64_t{-1}), u32(1), Bytes(24 + 16, 0), u32(0), u32(0), u64(0)})},
      {"s-grid borehole points", enc(SGridBoreholeAbi{std::vector<PointsWithColormapInfoAbi>{{{}, -1, {}}}}),
       cat({u32(1), u64(1), u64(0), enc(std::int64_t{-1}), Bytes(16, 0)})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Nine f64 and four f32 make 72 + 16 = 88 bytes, with no padding in between.
  EXPECT_EQ(enc(triangle).size(), 88u);
  // Two points and a colour: 6 times 8 plus 4 times 4 is 64. The borehole test above counts on
  // this size.
  EXPECT_EQ(enc(SegmentWithColorAbi{}).size(), 64u);
}

// ---- what the requests carry ------------------------------------------------------------------------

TEST_F(ScriptedReplies, RequestsCarryTheArgumentsUnchanged) {
  script("cross_section", {});
  cross_section({5, -6}, kLine, CrossSectionParametersAbi{10.0, std::nullopt, 0.0});
  auto cs = last_request<::CrossSectionRequest>("/KyrIntersectionApi/cross_section");
  // Presence is tested separately from the value: the distance 0.0 must arrive as present, while
  // the absent maximum must not turn into a 0.
  EXPECT_TRUE(cs.has_min_height());
  EXPECT_EQ(cs.min_height(), 10.0);
  EXPECT_FALSE(cs.has_max_height());
  EXPECT_TRUE(cs.has_point_projection_distance());
  EXPECT_EQ(std::vector<std::int64_t>(cs.feature_ids().begin(), cs.feature_ids().end()), (std::vector<std::int64_t>{5, -6}));
  EXPECT_EQ(cs.srs().srs_id(), 4326);
  // On the wire the maximum (5) comes before the minimum (6).
  cross_section({}, {}, CrossSectionParametersAbi{1.0, 2.0, std::nullopt});
  cs = last_request<::CrossSectionRequest>("/KyrIntersectionApi/cross_section");
  const std::string wire = cs.SerializeAsString();
  // 0x29 is field 5 and 0x31 field 6, both with wire type 1, so eight bytes follow. The values
  // differ, which means that swapped fields would not be found. The explicit length of 1 keeps the
  // key a single byte.
  EXPECT_NE(wire.find(std::string("\x29", 1) + std::string(reinterpret_cast<const char*>(enc(2.0).data()), 8)),
            std::string::npos);
  EXPECT_NE(wire.find(std::string("\x31", 1) + std::string(reinterpret_cast<const char*>(enc(1.0).data()), 8)),
            std::string::npos);
  EXPECT_TRUE(cs.has_section_line()); // empty line sent too
  EXPECT_EQ(cs.feature_ids_size(), 0);

  script("property_cross_section", {});
  property_cross_section({1}, "", kLine, PropertyCrossSectionParametersAbi{std::nullopt, std::nullopt, std::nullopt, 0.0}, 0);
  const auto pcs = last_request<::PropertyCrossSectionRequest>("/KyrIntersectionApi/property_cross_section");
  // The whole list is compared, so an absent optional that was sent as a zero would show up as an
  // extra number.
  EXPECT_EQ(field_numbers(pcs), (std::vector<int>{5, 6, 10, 11}));

  // The extra values pass bit for bit, also a NaN with a payload; depth 0 is left out.
  script("horizontal_section", {});
  // This bit pattern is a NaN whose low bits are not zero. Any arithmetic or text conversion on
  // the way could lose them.
  const double payload = std::bit_cast<double>(std::uint64_t{0x7ff8000000000abcULL});
  horizontal_section({1}, kRect, 0.0, payload);
  const auto hs = last_request<::HorizontalSectionRequest>("/KyrIntersectionApi/horizontal_section");
  // The bits are compared because a NaN is not equal to itself, so comparing the doubles would
  // fail even when the value arrived intact.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(hs.value_6()), 0x7ff8000000000abcULL);
  EXPECT_EQ(field_numbers(hs), (std::vector<int>{3, 4, 6, 7}));
  EXPECT_EQ(hs.rectangle().width(), 4.0);
  // The 10 comes from the second point of kRect, its width of 4 from the member after the segment.
  EXPECT_EQ(hs.rectangle().destination().x(), 10.0);
  script("property_horizontal_section", {});
  horizontal_property_section({1}, "p", kRect, 0.0, ExtraValuesAbi{std::nullopt, 0.0}, 3);
  const auto phs = last_request<::PropertyHorizontalSectionRequest>("/KyrIntersectionApi/property_horizontal_section");
  // The depth is 0.0 here as well and again leaves no field, while the extra value 0.0 is optional
  // and has to be sent.
  EXPECT_EQ(field_numbers(phs), (std::vector<int>{3, 4, 5, 6, 9, 10}));
  EXPECT_EQ(phs.number_4(), 3);
  EXPECT_EQ(phs.text_3(), "p");

  // A ray from the origin travels as a present, empty point; max length 0 is sent.
  script("borehole", {msg([] { ::Borehole b; b.mutable_no_result(); return b; }())});
  borehole(0, Ray3{{0, 0, 0}, {0, 0, 1}}, 0.0);
  const auto bh = last_request<::BoreholeRequest>("/KyrIntersectionApi/borehole");
  EXPECT_TRUE(bh.ray().has_origin());
  // Coordinates of 0 are omitted on the wire, so the origin shrinks to zero bytes. Its presence is
  // then the sole sign that a ray start was given.
  EXPECT_EQ(bh.ray().origin().ByteSizeLong(), 0u);
  EXPECT_TRUE(bh.has_max_bore_length());
  EXPECT_EQ(bh.feature_id(), 0);
  script("many_boreholes", {});
  boreholes(2, {});
  EXPECT_EQ(last_request<::ManyBoreholesRequest>("/KyrIntersectionApi/many_boreholes").boreholes_size(), 0);
  // The first entry has no length and the second has 0.0. These must stay different on the wire,
  // since one means absent and the other is a value.
  boreholes(2, {{std::nullopt, Ray3{{1, 2, 3}, {4, 5, 6}}}, {0.0, Ray3{}}});
  const auto many = last_request<::ManyBoreholesRequest>("/KyrIntersectionApi/many_boreholes");
  ASSERT_EQ(many.boreholes_size(), 2);
  EXPECT_FALSE(many.boreholes(0).has_max_bore_length());
  EXPECT_EQ(many.boreholes(0).ray().direction().z(), 6.0);
  EXPECT_TRUE(many.boreholes(1).has_max_bore_length());

  script("sgrid_section", {});
  sgrid_section(0, {}, "", 0, CrossSectionParametersAbi{1.0, std::nullopt, std::nullopt});
  const auto sg = last_request<::SgridSectionRequest>("/KyrIntersectionApi/sgrid_section");
  // The feature id 0, the empty property name and the parameter 0 are passed as well, and the
  // exact list shows which fields remain.
  EXPECT_EQ(field_numbers(sg), (std::vector<int>{4, 5, 7}));
}

TEST_F(ScriptedReplies, ArgumentBuffersAndSrsRefusals) {
  // A valid reply is scripted, so a failure below cannot be blamed on the server's answer.
  script("borehole", {msg([] { ::Borehole b; b.mutable_no_result(); return b; }())});
  const Bytes srs = enc(srs_id(1)), ray = enc(Ray3{}), absent = enc(std::optional<double>{});
  Bytes id7 = enc(std::int64_t{3});
  // Seven bytes are one too few for an i64, so the decoder runs out of input.
  id7.pop_back();
  EXPECT_EQ(FULL_CALL(intersection_api, borehole_from_feature, ARG(id7), ARG(srs), ARG(ray), ARG(absent)).kind(),
            ErrorKind::Internal);
  // A byte behind the id is refused as a missing one is.
  Bytes id9 = enc(std::int64_t{3});
  // Nine bytes hold a complete id with one left over. The decoder must use up the buffer exactly
  // and not ignore the rest.
  id9.push_back(0xff);
  EXPECT_EQ(FULL_CALL(intersection_api, borehole_from_feature, ARG(id9), ARG(srs), ARG(ray), ARG(absent)).kind(),
            ErrorKind::Internal);
  const Bytes id8 = enc(std::int64_t{3});
  // The same call with exactly eight bytes succeeds, which shows that the length alone caused the
  // two refusals.
  EXPECT_TRUE(FULL_CALL(intersection_api, borehole_from_feature, ARG(id8), ARG(srs), ARG(ray), ARG(absent)).ok());
  EXPECT_EQ(last_request<::BoreholeRequest>("/KyrIntersectionApi/borehole").feature_id(), 3);
  const Bytes none;
  // An absent optional still has its encoded marker, as in the buffer called absent. A buffer of
  // no bytes at all is not the same and is refused.
  EXPECT_FALSE(FULL_CALL(intersection_api, borehole_from_feature, ARG(id8), ARG(srs), ARG(ray), ARG(none)).ok());

  // An EPSG text that is no number: the conversion's error, no call.
  const std::size_t before = calls("/KyrIntersectionApi/borehole").size();
  const auto bad = borehole(3, Ray3{}, std::nullopt, RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "43x6"}, {}});
  EXPECT_EQ(bad.message(), "invalid digit found in string");
  // An unchanged count proves that the text was rejected before anything was sent.
  EXPECT_EQ(calls("/KyrIntersectionApi/borehole").size(), before);
  // A null handle.
  std::uint8_t* out = nullptr;
  // Even with a null handle the export reports through the output pointer, so the caller reads the
  // error from the returned buffer in the usual way.
  const auto n = ia::ffi_cross_section_from_features(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &out);
  EXPECT_EQ(take(n, out).message(), "This pointer is null");
}

} // namespace
