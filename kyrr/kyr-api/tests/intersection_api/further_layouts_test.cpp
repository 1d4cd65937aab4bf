// The layouts of result records that other exports write (colour map descriptions, boxes, query
// filters' spatial parts, web access levels, aliases, linked elements, geometry ids, features with
// sub-geometries, time stamps, constrained value maps), the colour scale's constraint message as
// the create and update requests carry it, and the display names of the four enumerations that
// name a value the client cannot send.

#include <gtest/gtest.h>
#include <google/protobuf/unknown_field_set.h>

#include <functional>

#include "colormaps_api/convert.hpp"
#include "feature_api/writer_context.hpp"
#include "intersection_api/section_fixture.hpp"
#include "kyr3_api/diva_api/ffi.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_api/records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/ffi.hpp"
#include "kyr_colors.pb.h"
#include "kyr_feature.pb.h"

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
using kyr_geometry::ObjectAttributeValue;
using kyr_helper::DateTime;

// Joins the pieces in list order with no separator or length of its own, so an expected record can
// be spelled field by field and a missing byte shifts everything after it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes u8(std::uint8_t v) { return Bytes{v}; }
// The parameter type fixes the width: a bare literal passed to enc would be encoded as an int,
// whereas u32(0) gives four bytes and u64(0) eight.
Bytes u32(std::uint32_t v) { return enc(v); }
Bytes u64(std::uint64_t v) { return enc(v); }
Bytes i64(std::int64_t v) { return enc(v); }
Bytes f64s(std::initializer_list<double> values) {
  Bytes out;
  for (const double v : values) out = cat({out, enc(v)});
  return out;
}
// A string is its byte count as u64 followed by the raw bytes, without a terminator: text("") is
// eight zero bytes, text("k") is nine bytes.
Bytes text(const std::string& s) { return cat({u64(s.size()), Bytes(s.begin(), s.end())}); }
// n must not exceed the buffer's size, otherwise the start iterator would lie before the
// beginning.
Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

// The result of from_civil is dereferenced unchecked, so callers must pass a valid civil date. The
// last argument counts nanoseconds: 1'900'000 is 1.9 ms.
ObjectAttributeValue at(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t h, std::uint32_t m,
                        std::uint32_t s, std::uint32_t nanos) {
  return ObjectAttributeValue::timestamp(*DateTime::from_civil(year, month, day, h, m, s, nanos));
}

TEST(FurtherLayouts, RecordsOfOtherExports) {
  const BoundingBox box{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  QueryFilterAbi plain;
  plain.name = "q";
  // The copy differs from plain in the spatial part alone, which lets an offset measured on plain
  // be used in the bytes of boxed.
  QueryFilterAbi boxed = plain;
  boxed.spatial_filter = AreaLimiterAbi{BoxOrPolygonAbi{box}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  const auto boxed_bytes = enc(boxed);
  // The plain filter ends with the single byte 0 for the absent spatial part. Its index, size
  // minus one, is therefore where the boxed filter has its 1, followed by the u32 alternative and
  // twelve f64.
  const auto spatial_at = enc(plain).size() - 1;

  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  // The time stamps are whole milliseconds rounded down, not towards zero: 1.9 ms gives 1, and
  // half a millisecond before 1970 gives -1. For 2000-01-01 the value is 10,957 days times
  // 86,400,000 ms. Year 0 lies 366 days before year 1, so it counts as a leap year.
  const std::vector<Case> cases{
      {"box: twelve f64, o.x first, w.z last", enc(box), f64s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"query filter without spatial part ends with 0", tail(enc(plain), 1), u8(0)},
      {"query filter box: u8 1, u32 0, 96 bytes",
       Bytes(boxed_bytes.begin() + static_cast<std::ptrdiff_t>(spatial_at),
             boxed_bytes.begin() + static_cast<std::ptrdiff_t>(spatial_at + 1 + 4 + 96)),
       cat({u8(1), u32(0), enc(box)})},
      {"no web access levels", enc(std::vector<WebAccessLevelAbi>{}), u64(0)},
      {"levels 0, 2, 1",
       enc(std::vector<WebAccessLevelAbi>{WebAccessLevelAbi::Public, WebAccessLevelAbi::Private,
                                          WebAccessLevelAbi::Partner}),
       cat({u64(3), u32(0), u32(2), u32(1)})},
      {"aliases, then the sub-feature aliases",
       enc(AttributeAliasesAbi{{{-3, "", WebAccessLevelAbi::Partner, true}}, {{"wells", {}}}}),
       cat({u64(1), i64(-3), text(""), u32(1), u8(1), u64(1), text("wells"), u64(0)})},
      {"linked element: child count last, 8 bytes",
       tail(enc(LinkedElementAbi{{5, "e", 2}, {}, 7}), 8), u64(7)},
      {"link and geometry id", enc(LinkAndGeometryIdAbi{-1, 9}), cat({i64(-1), i64(9)})},
      {"feature without sub-geometries ends with u64 0", tail(enc(FeatureAndSubgeometriesAbi{}), 8), u64(0)},
      {"1970-01-01T00:00:00", enc(at(1970, 1, 1, 0, 0, 0, 0)), cat({u32(6), i64(0)})},
      {"1970-01-01T00:00:00.0019", enc(at(1970, 1, 1, 0, 0, 0, 1'900'000)), cat({u32(6), i64(1)})},
      {"1969-12-31T23:59:59.9995 goes to the earlier millisecond", enc(at(1969, 12, 31, 23, 59, 59, 999'500'000)),
       cat({u32(6), i64(-1)})},
      {"2000-01-01", enc(at(2000, 1, 1, 0, 0, 0, 0)), cat({u32(6), i64(946'684'800'000)})},
      {"0001-01-01", enc(at(1, 1, 1, 0, 0, 0, 0)), cat({u32(6), i64(-62'135'596'800'000)})},
      {"0000-01-01", enc(at(0, 1, 1, 0, 0, 0, 0)), cat({u32(6), i64(-62'167'219'200'000)})},
      {"constrained value list: key, then the values",
       enc(std::vector<ConstrainedValueEntry>{{ConstrainedKey{std::string("k")}, {{4, ObjectAttributeValue::not_set()}}}}),
       cat({u64(1), u32(2), text("k"), u64(1), i64(4), u32(0)})},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which layout
  // broke.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

::ColormapDesc colour_map_desc(int map_type) {
  ::ColormapDesc d;
  d.set_id(-7);
  // Three different values show a swap of the components. Name and regex stay unset and must come
  // out as empty texts.
  d.mutable_nodata_color()->set_r(0.25f);
  d.mutable_nodata_color()->set_g(0.5f);
  d.mutable_nodata_color()->set_b(0.75f);
  d.set_web_access_level(::WebAccessLevel_Private);
  d.set_nodata_is_transparent(true);
  // The cast lets a test put in numbers that the enumeration does not name, so that the
  // conversion, not this helper, has to refuse them.
  d.set_map_type(static_cast<::MapType>(map_type));
  // 946,684,800 seconds are 10,957 days after 1970-01-01, which the record carries as the text
  // 2000-01-01T00:00:00.
  d.mutable_updated_at()->set_seconds(946'684'800);
  return d;
}

TEST(FurtherLayouts, ColourMapDescription) {
  namespace cm = kyr3_api::colormaps_api;
  // id, empty name, r g b, empty regex, level, transparency, kind, change time: wire kinds 0 and 2
  // are written 0, 1 and 3 are written 1.
  const auto want = [](std::uint32_t kind) {
    // The change time is expected as text, not as the u32 tag and i64 milliseconds that an
    // attribute value uses.
    return cat({i64(-7), u64(0), enc(0.25f), enc(0.5f), enc(0.75f), u64(0), u32(2), u8(1), u32(kind),
                text("2000-01-01T00:00:00")});
  };
  // Four wire kinds fold onto two written ones, so the written number does not tell which wire
  // kind arrived.
  const struct {
    int wire;
    std::uint32_t written;
  } kinds[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  for (const auto& k : kinds)
    EXPECT_EQ(enc(cm::colormap_desc_from_proto(colour_map_desc(k.wire))), want(k.written)) << "map type " << k.wire;

  // Each row spoils one field of an otherwise convertible description, so the refusal can have no
  // other cause.
  const struct {
    const char* name;
    std::function<void(::ColormapDesc&)> change;
    std::string text;
  } refused[] = {
      {"map type 4", [](auto& d) { d.set_map_type(static_cast<::MapType>(4)); }, "Valid `MapType`."},
      {"map type -1", [](auto& d) { d.set_map_type(static_cast<::MapType>(-1)); }, "Valid `MapType`."},
      {"no no-data colour", [](auto& d) { d.clear_nodata_color(); }, "nodata_color field is set"},
      {"web access level 3", [](auto& d) { d.set_web_access_level(static_cast<::WebAccessLevel>(3)); }, "Bad value"},
      {"no change time", [](auto& d) { d.clear_updated_at(); }, "Timestamp field is set"},
  };
  for (const auto& r : refused) {
    // A fresh description per row is needed because the change alters it and the conversion then
    // takes it by move.
    auto d = colour_map_desc(0);
    r.change(d);
    try {
      cm::colormap_desc_from_proto(std::move(d));
      // Reached when nothing was thrown. Without it a conversion that accepts the spoiled
      // description would pass silently.
      ADD_FAILURE() << r.name << ": converted";
    } catch (const kyr_helper::Panic& p) {
      // rfind with position 0 tests for a prefix: the panic must start with the row's text, and
      // whatever follows is left open.
      EXPECT_EQ(std::string(p.what()).rfind(r.text, 0), 0u) << r.name << ": " << p.what();
    }
  }
}

TEST(FurtherLayouts, ColourScaleConstraintMessageLengths) {
  ::ConstraintDynamicColorScaleInfos empty;
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  ::ConstraintDynamicColorScaleInfos hex;
  // Setting the field to an empty text still marks it as present, so it costs two bytes: the key
  // and a length of 0.
  hex.set_hex("");
  EXPECT_EQ(hex.ByteSizeLong(), 2u);
  ::ConstraintDynamicColorScaleInfos url;
  // A negative number is sent as a 64-bit varint. At seven bits per byte that takes ten bytes,
  // plus one for the key, giving 11.
  url.set_constraint_url(-1);
  EXPECT_EQ(url.ByteSizeLong(), 11u);
  ::ConstraintDynamicColorScaleInfos rgb;
  // Asking for the mutable sub-message is enough to make it present, again as key and length 0.
  rgb.mutable_rgb();
  EXPECT_EQ(rgb.ByteSizeLong(), 2u);
}

TEST(FurtherLayouts, DisplayNamesOfValuesThatCannotBeSent) {
  EXPECT_EQ(enum_name(DbPropertyDataTypeAbi::Unknown), "Unknown");
  EXPECT_EQ(db_property_data_type_to_proto(DbPropertyDataTypeAbi::Float32), 4);
  EXPECT_EQ(target_type_to_proto(TargetTypeAbi::Element), 0);
  EXPECT_EQ(target_type_to_proto(TargetTypeAbi::Geometry), 1);
  // Wrapping the calls in lambdas lets two conversions with different argument types share one
  // check. Both name the value in the same message.
  for (const auto& refuse : std::vector<std::function<void()>>{
           [] { db_property_data_type_to_proto(DbPropertyDataTypeAbi::Unknown); },
           [] { target_type_to_proto(TargetTypeAbi::Unknown); }}) {
    try {
      refuse();
      ADD_FAILURE() << "sent";
    } catch (const kyr_helper::Panic& p) {
      EXPECT_STREQ(p.what(), "Sending a Unknown value is not supported");
    }
  }
  // param_type names the definition in the SEG-Y writer's SRS text.
  const ::LoadFeatureStream::Header no_srs;
  const std::vector<std::pair<SrsParamTypeAbi, std::string>> names{
      {SrsParamTypeAbi::Esri, "Esri"}, {SrsParamTypeAbi::Wkt, "Wkt"}, {SrsParamTypeAbi::Proj4, "Proj4"}, {SrsParamTypeAbi::Epsg, "Epsg"}};
  for (const auto& [type, name] : names) {
    // The header is left empty, so the text can come only from the request's own SRS parameter.
    const auto t = feature_api::resolve_srs_text(RequestSrsAbi{RequestSrsParamAbi{type, "GEOGCS[x]"}, std::nullopt}, no_srs);
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, name + ": GEOGCS[x]");
  }
}

// The constraint travels as the last field of both requests: its key (field 11 of a new scale,
// 12 of a changed one), the body's length, then the body; without a constraint it is left out.
class ColourScaleRequests : public SectionFixture {
protected:
  using Constraint = std::optional<kyr3_api::ConstraintDynamicColorScaleInfo>;
  std::string sent_create(const Constraint& c) {
    // One encoded absent list serves two arguments below. Its element type does not matter,
    // because no element is ever written.
    const Bytes l = enc(std::string("s")), nc = enc(Color{}), k = enc(kyr3_api::dynamic_color_scales::DynamicColorScaleTypeAbi::Continuous),
                r = enc(std::string("")), dom = enc(false), nl = enc(std::string("")), al = enc(WebAccessLevelAbi::Public),
                none = enc(std::optional<std::vector<int>>{}), cv = enc(c);
    const auto o = FULL_CALL(dynamic_color_scales, insert_dynamic_colorscale2, ARG(l), ARG(nc), ARG(k), ARG(r), ARG(dom),
                             ARG(nl), ARG(al), ARG(none), ARG(none), ARG(cv));
    EXPECT_TRUE(o.ok()) << o.message();
    // Several calls are made within one test, so the newest recorded one is taken, and its message
    // is serialised again to compare raw bytes.
    return server_.recorder().calls("/KyrDynamicColorScales/CreateColorscale").back().messages.at(0)->SerializeAsString();
  }
  std::string sent_update(std::int64_t id, const Constraint& c) {
    const Bytes i = enc(id), l = enc(std::string("s")), nc = enc(Color{}),
                k = enc(kyr3_api::dynamic_color_scales::DynamicColorScaleTypeAbi::Continuous), r = enc(std::string("")),
                dom = enc(false), nl = enc(std::string("")), al = enc(WebAccessLevelAbi::Public),
                none = enc(std::optional<std::vector<int>>{}), cv = enc(c);
    const auto o = FULL_CALL(dynamic_color_scales, update_dynamic_colorscale2, ARG(i), ARG(l), ARG(nc), ARG(k), ARG(r),
                             ARG(dom), ARG(nl), ARG(al), ARG(none), ARG(none), ARG(cv));
    EXPECT_TRUE(o.ok()) << o.message();
    return server_.recorder().calls("/KyrDynamicColorScales/UpdateColorscale").back().messages.at(0)->SerializeAsString();
  }
  // A text shorter than n comes back whole. Without that check the subtraction would wrap round
  // and substr would throw instead of the comparison failing.
  static std::string ends(const std::string& s, std::size_t n) { return s.size() < n ? s : s.substr(s.size() - n); }
};

TEST_F(ColourScaleRequests, ConstraintIsTheLastFieldWithItsLength) {
  using kyr3_api::ColorHexColumn;
  using kyr3_api::ColorRgbaColumns;
  using kyr3_api::ConstraintDynamicColorScaleInfo;
  using namespace std::string_literals;
  // A key byte is the field number times 8 plus the wire type: 0x32 is field 6 with a length, 0x18
  // field 3 as a varint. The s suffix keeps embedded zero bytes. The last literal is split before
  // the letter a, which would otherwise be read as a further digit of the hex escape.
  const struct {
    const char* name;
    ConstraintDynamicColorScaleInfo info;
    std::string body;
  } cases[] = {
      {"empty hex column: written, length 0", {"", std::nullopt, 0, "", ColorHexColumn{""}, "", ""}, "\x32\x00"s},
      {"url -1 takes ten bytes",
       {"", std::nullopt, -1, "", ColorHexColumn{""}, "", ""},
       "\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s + "\x32\x00"s},
      {"empty rgb columns: written, length 0", {"", std::nullopt, 0, "", ColorRgbaColumns{}, "", ""}, "\x2a\x00"s},
      {"every field in number order, empty ones left out",
       {"t", std::string("s"), 3, "v", ColorRgbaColumns{"r", "", "", "a"}, "l", "o"},
       "\x0a\x01t\x12\x01s\x18\x03\x22\x01v"s + "\x2a\x06\x0a\x01r\x22\x01"s + "a\x4a\x01l\x52\x01o"s},
  };
  // One scale is created before the loop, as the updates below address id 1.
  sent_create(std::nullopt);
  const std::int64_t first = 1;
  for (const auto& c : cases) {
    // One byte holds the length as long as the body stays under 128 bytes. The longest row has 25.
    const std::string length(1, static_cast<char>(c.body.size()));
    // 0x5a is 11 times 8 plus 2 and 0x62 is 12 times 8 plus 2. Comparing body size plus two bytes
    // at the end proves both the content and that nothing follows it.
    EXPECT_EQ(ends(sent_create(c.info), c.body.size() + 2), "\x5a" + length + c.body) << c.name;
    EXPECT_EQ(ends(sent_update(first, c.info), c.body.size() + 2), "\x62" + length + c.body) << c.name;
  }
  // Without a constraint neither request carries the field.
  ::google::protobuf::UnknownFieldSet create_fields, update_fields;
  // Parsing without the schema lists the top-level field numbers. A search for the key byte could
  // also hit the content of another field.
  ASSERT_TRUE(create_fields.ParseFromString(sent_create(std::nullopt)));
  ASSERT_TRUE(update_fields.ParseFromString(sent_update(first, std::nullopt)));
  for (int i = 0; i < create_fields.field_count(); ++i) EXPECT_NE(create_fields.field(i).number(), 11);
  for (int i = 0; i < update_fields.field_count(); ++i) EXPECT_NE(update_fields.field(i).number(), 12);
}

class DivaDisplayNames : public SectionFixture {};

TEST_F(DivaDisplayNames, UnknownPropertyTypeIsRefusedByName) {
  // UNKNOWN can be encoded as an argument. The refusal comes later, when the value has to be
  // turned into its wire number.
  const Bytes name = enc(std::string("p")), type = enc(DivaPropertyTypeAbi::UNKNOWN), owner = enc(std::int32_t{1}),
              none = enc(std::optional<NewConstrainedAttributeDataAbi>{});
  const auto o = FULL_CALL(diva_api, create_diva_property_desc2, ARG(name), ARG(type), ARG(owner), ARG(none));
  // Through an export the panic arrives as an error message with prefix and quotes, while the
  // direct calls above see the bare text.
  EXPECT_EQ(o.message(), "Panic: 'Sending a UNKNOWN value is not supported'");
}

} // namespace
