/*
 * Checks the conversions between wire messages and the program's geometry, attribute and time
 * types. Most tests fill a message by hand, convert it and compare the result, or the exact error
 * text, with a literal. Attribute values also go the other way and back, so both directions have
 * to agree. The cases lean on the edges: submessages that are absent, lists of the wrong length, a
 * oneof with nothing chosen and numbers just outside the accepted range. The tests share no
 * fixture, but the one that captures log events changes the tracing setup and has to put it back.
 */
#include "kyr_network/convert.hpp"

#include <gtest/gtest.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_network {
namespace {

using kyr_geometry::ObjectAttributeValue;

::Point wire_point(double x, double y, double z) {
  ::Point p;
  p.set_x(x);
  p.set_y(y);
  p.set_z(z);
  return p;
}

TEST(Convert, BoundingBoxNeedsEveryMember) {
  ::BoundingBox box;
  *box.mutable_v() = wire_point(0, 1, 0);
  auto r = bounding_box_from_proto(box);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "`o` is set"); // the first missing member in o, u, v, w
  *box.mutable_o() = wire_point(0, 0, 0);
  *box.mutable_u() = wire_point(1, 0, 0);
  // With `v`, `o` and `u` present, `w` is the one left to report.
  EXPECT_EQ(bounding_box_from_proto(box).error().display(), "`w` is set");
  *box.mutable_w() = wire_point(0, 0, 2);
  auto ok = bounding_box_from_proto(box);
  ASSERT_TRUE(ok);
  EXPECT_EQ(kyr_helper::debug_text(*ok),
            "BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
            "v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 2.0 } }");
}

TEST(Convert, SegmentsTrianglesAndPrimitives) {
  ::Segment3 s;
  EXPECT_EQ(segment_from_proto(s).error().display(), "Field `origin` is Some");
  // Calling the mutable accessor is enough to make the submessage present. Its coordinates stay at
  // zero, and the error moves on to `destination`, so presence is what counts, not content.
  s.mutable_origin();
  EXPECT_EQ(segment_from_proto(s).error().display(), "Field `destination` is Some");
  s.mutable_destination()->set_x(3);
  ASSERT_TRUE(segment_from_proto(s));
  EXPECT_EQ((*segment_from_proto(s))[1].x, 3.0);

  ::Triangle3 t;
  t.mutable_a();
  EXPECT_EQ(triangle_from_proto(t).error().display(), "Field `b` is Some");
  t.mutable_b();
  EXPECT_EQ(triangle_from_proto(t).error().display(), "Field `c` is Some");
  t.mutable_c();
  EXPECT_TRUE(triangle_from_proto(t));

  ::Primitive p;
  for (std::uint64_t i : {7u, 8u, 9u}) p.add_indices(i);
  // The number of indices has to fit the shape exactly: three make a triangle and are refused as a
  // segment (too many) and as a tetrahedron (too few). The fourth index below turns the same
  // message into a valid tetrahedron.
  EXPECT_EQ(*triangle_indices_from_proto(p), (std::array<std::uint64_t, 3>{7, 8, 9}));
  EXPECT_FALSE(segment_indices_from_proto(p));
  EXPECT_FALSE(tetrahedron_indices_from_proto(p));
  p.add_indices(10);
  EXPECT_EQ(*tetrahedron_indices_from_proto(p), (std::array<std::uint64_t, 4>{7, 8, 9, 10}));
}

TEST(Convert, SplitNodesAndRegionFlags) {
  ::FullSplitNode n;
  n.set_vertex_index(12);
  // Gives true for even k, so seven flags that start and end with true. The eighth, added below,
  // is true as well, which is why the expected text ends in two trues.
  for (int k = 0; k < 7; ++k) n.add_shifted_cells(k % 2 == 0);
  EXPECT_FALSE(split_node_from_proto(n)); // fewer than eight flags
  n.add_shifted_cells(true);
  n.add_shifted_cells(false); // a ninth value is ignored
  auto node = split_node_from_proto(n);
  ASSERT_TRUE(node);
  // The destination was not set on the message, yet the node converts and gets a point of zeros.
  EXPECT_EQ(kyr_helper::debug_text(*node),
            "FullSplitNode { shifted_cells: [true, false, true, false, true, false, true, true], "
            "vertex_index: 12, destination: Point { x: 0.0, y: 0.0, z: 0.0 } }");

  ::GridExtras extras;
  EXPECT_FALSE(region_flags_from_proto(extras).has_value());
  auto* h = extras.mutable_region_flags_header();
  h->set_flag_esize(2);
  auto* r = h->add_regions();
  r->set_region_name("fault block");
  r->set_position(3);
  auto flags = region_flags_from_proto(extras);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_esize, 2u);
  ASSERT_EQ(flags->regions.size(), 1u);
  EXPECT_EQ(flags->regions[0].region_name, "fault block");
  EXPECT_EQ(flags->regions[0].position, 3u);
  EXPECT_TRUE(flags->flag_data.empty());
}

::AttributeValue time_value(std::int64_t seconds, std::int32_t nanos) {
  ::AttributeValue v;
  // Nothing is checked here, so tests can build nanos that are negative or a whole second and
  // more.
  v.mutable_time_value()->set_seconds(seconds);
  v.mutable_time_value()->set_nanos(nanos);
  return v;
}

TEST(Convert, TimeValuesFromTheWire) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos;
    const char* expected; // RFC 3339 text, or nullptr for a failure
  };
  // Seconds may be negative and nanos count forward from them. Nanos of one second or more pass
  // only when the second is the 59th of its minute: 59 s plus 1.5 s gives 60.5 s, and -1 is
  // 23:59:59, so a further full second lands on the epoch. At 58 the same nanos fail, as do two
  // full seconds, and the extreme seconds fail with the same error instead of overflowing.
  const Case cases[] = {
      {-1, 0, "1969-12-31T23:59:59Z"},
      {0, 250'000'000, "1970-01-01T00:00:00.250Z"},
      // A leap second in the last second of a minute becomes the start of the next second.
      {59, 1'500'000'000, "1970-01-01T00:01:00.500Z"},
      {-1, 1'000'000'000, "1970-01-01T00:00:00Z"},
      {58, 1'500'000'000, nullptr},
      {0, 2'000'000'000, nullptr},
      {0, -1, nullptr},
      {INT64_MAX, 0, nullptr},
      {INT64_MIN, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto r = attribute_value_from_proto(time_value(c.seconds, c.nanos));
    if (!c.expected) {
      ASSERT_FALSE(r) << c.seconds;
      EXPECT_EQ(r.error().display(), "we send correct time values");
      continue;
    }
    // The streamed text is evaluated only if the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << c.seconds << " " << r.error().display();
    const auto* t = std::get_if<kyr_helper::DateTime>(&r->value);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kyr_helper::format_rfc3339(*t), c.expected);
    // What came in as a valid wire value goes out as one: nanos below one second.
    auto back = attribute_value_to_proto(*r);
    ASSERT_TRUE(back);
    EXPECT_LT(back->time_value().nanos(), 1'000'000'000);
  }
}

TEST(Convert, AttributeValuesBothWays) {
  // Half a second before the epoch: -1 s plus 500,000,000 ns. A sign slip in either direction
  // would show in the two wire fields checked further down.
  auto dt = kyr_helper::DateTime::from_parts(-1, 500'000'000);
  ASSERT_TRUE(dt);
  const ObjectAttributeValue values[] = {
      ObjectAttributeValue::not_set(),
      ObjectAttributeValue::integer(-5),
      ObjectAttributeValue::float64(2.5),
      ObjectAttributeValue::string("Bohrung ä"),
      ObjectAttributeValue::boolean(true),
      ObjectAttributeValue::color(kyr_geometry::Color{0.5f, 0.25f, 1.0f, 0.0f}),
      ObjectAttributeValue::timestamp(*dt),
  };
  for (const auto& v : values) {
    auto wire = attribute_value_to_proto(v);
    ASSERT_TRUE(wire);
    // Even a value that is not set selects a oneof member, so a receiver can tell it from an empty
    // message.
    EXPECT_NE(wire->value_case(), ::AttributeValue::VALUE_NOT_SET);
    auto back = attribute_value_from_proto(*wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v) << kyr_helper::debug_text(v);
  }
  auto ts = attribute_value_to_proto(ObjectAttributeValue::timestamp(*dt));
  EXPECT_EQ(ts->time_value().seconds(), -1);
  EXPECT_EQ(ts->time_value().nanos(), 500'000'000);
  EXPECT_TRUE(attribute_value_to_proto(ObjectAttributeValue::not_set())->has_not_set());

  // Text that is not UTF-8 is refused instead of being sent broken.
  auto bad = attribute_value_to_proto(ObjectAttributeValue::string("ab\xff"));
  EXPECT_FALSE(bad);
}

TEST(Convert, UnsetAttributeValueWarnsOnlyInTheConsumingForm) {
  namespace tr = kyr_helper::tracing;
  auto sink = std::make_shared<tr::CaptureSink>();
  // The sink and the filter outlive this test unless undone, so both are reset before the ASSERT
  // below, which would leave the function early on failure.
  tr::add_sink(sink);
  tr::set_filter(tr::Filter::parse("warn"));
  // Of the four conversions this is the one that logs: the oneof is empty and the message is
  // passed by value. An explicit not_set is a known choice, and the pointer form stays silent for
  // an empty message and for null.
  EXPECT_EQ(*attribute_value_from_proto(::AttributeValue{}), ObjectAttributeValue::not_set());
  ::AttributeValue explicit_not_set;
  explicit_not_set.mutable_not_set();
  EXPECT_EQ(*attribute_value_from_proto(explicit_not_set), ObjectAttributeValue::not_set());
  ::AttributeValue unset;
  EXPECT_EQ(*attribute_value_from_proto_ref(&unset), ObjectAttributeValue::not_set());
  EXPECT_EQ(*attribute_value_from_proto_ref(nullptr), ObjectAttributeValue::not_set());
  const auto events = sink->events();
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::parse("off"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Received a unknown value for `AttributeValue`");
}

TEST(Convert, FeatureAttributes) {
  ::FeatureAttribute a;
  a.set_name("Color");
  a.set_id(99);
  auto r = feature_attribute_from_proto(a);
  ASSERT_TRUE(r);
  // The name decides the key: "Color" maps to the built-in color key although the id is 99. The
  // missing value becomes not_set rather than an error.
  EXPECT_EQ(r->first, kyr_geometry::ObjectAttributeKey::color());
  EXPECT_EQ(r->second, ObjectAttributeValue::not_set());
  a.set_name("depth");
  a.mutable_value()->set_float_value(-12.5);
  r = feature_attribute_from_proto(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, kyr_geometry::object_attribute_key_parse("depth"));
  EXPECT_EQ(r->second, ObjectAttributeValue::float64(-12.5));
  *a.mutable_value() = time_value(58, 1'500'000'000);
  // A value that cannot be converted fails the whole attribute.
  EXPECT_FALSE(feature_attribute_from_proto(a));
}

TEST(Convert, SrsOfADownloadHeader) {
  ::LoadFeatureStream::Header h;
  EXPECT_FALSE(srs_definition_from_proto(h).has_value());
  h.mutable_srs();
  EXPECT_FALSE(srs_definition_from_proto(h).has_value()); // oneof unset

  auto* d = h.mutable_srs()->mutable_srs_def();
  d->set_id(0);
  d->set_name("WGS 84");
  d->set_proj_4_param("+proj=longlat +datum=WGS84");
  d->set_code_type("EPSG");
  d->set_code_name("4326");
  d->set_prefer_authority_definition(true);
  auto srs = srs_definition_from_proto(h);
  ASSERT_TRUE(srs);
  // Zero is kept as an id and not taken for a missing one.
  EXPECT_EQ(srs->id, 0);
  EXPECT_EQ(srs->code, "4326");
  // The authority definition is preferred, so the proj4 text set above is dropped.
  EXPECT_FALSE(srs->proj4_param.has_value());
  d->set_prefer_authority_definition(false);
  d->clear_proj_4_param();
  srs = srs_definition_from_proto(h);
  ASSERT_TRUE(srs->proj4_param.has_value());
  // Without that preference the field is present even when the message has no text, as an empty
  // string.
  EXPECT_EQ(*srs->proj4_param, "");

  h.mutable_srs()->set_proj4("not a definition");
  srs = srs_definition_from_proto(h);
  ASSERT_TRUE(srs);
  // The plain proj4 choice replaces the definition set before, so id, name and code come out
  // empty. The text is passed through without being parsed.
  EXPECT_EQ(*srs, (kyr_geometry::Srs{std::nullopt, "", "not a definition", "", ""}));
  // The explicit length of 15 keeps the NUL and the x after it; a conversion through a C string
  // would stop after 13 characters.
  EXPECT_EQ(srs_from_proto_definition(std::string("+proj=longlat\0x", 15)).proj4_param,
            std::string("+proj=longlat\0x", 15));
}

TEST(Convert, GeometryKindOutOfRangeIsAnError) {
  ::LoadFeatureStream::Header h;
  h.set_feature_type(static_cast<::FeatureClassType>(6));
  EXPECT_EQ(*geometry_kind_from_header(h), ::FeatureClassType_SGrid);
  h.set_feature_type(static_cast<::FeatureClassType>(10));
  EXPECT_EQ(*geometry_kind_from_header(h), ::FeatureClassType_Segy3d);
  // The nearest values outside the range: 10 is still accepted above, 11 and -1 are not.
  for (int bad : {11, -1}) {
    h.set_feature_type(static_cast<::FeatureClassType>(bad));
    EXPECT_FALSE(geometry_kind_from_header(h)) << bad;
  }
}

TEST(Convert, PointTransformIsColumnMajor) {
  const std::array<double, 9> m{1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto p = transform_point(m, kyr_geometry::Point{1, 10, 100});
  // The first three entries of m form the first column, so x takes m[0], m[3] and m[6]: 1*1 + 4*10
  // + 7*100 = 741. Read by rows it would be 1 + 20 + 300 = 321.
  EXPECT_EQ(p.x, 1 + 40 + 700);
  EXPECT_EQ(p.y, 2 + 50 + 800);
  EXPECT_EQ(p.z, 3 + 60 + 900);
}

} // namespace
} // namespace kyr_network
