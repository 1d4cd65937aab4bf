// The layouts of result records that other exports write (boxes, query filters' spatial parts,
// web access levels, aliases, linked elements, geometry ids, features with sub-geometries, time
// stamps, constrained value maps), the length of the colour scale's constraint message, and the
// display names of the four enumerations that name a value the client cannot send.

#include <gtest/gtest.h>

#include "feature_api/writer_context.hpp"
#include "intersection_api/section_fixture.hpp"
#include "kyr3_api/diva_api/ffi.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_api/records.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr3_api/diva_api/records.hpp"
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

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes u8(std::uint8_t v) { return Bytes{v}; }
Bytes u32(std::uint32_t v) { return enc(v); }
Bytes u64(std::uint64_t v) { return enc(v); }
Bytes i64(std::int64_t v) { return enc(v); }
Bytes f64s(std::initializer_list<double> values) {
  Bytes out;
  for (const double v : values) out = cat({out, enc(v)});
  return out;
}
Bytes text(const std::string& s) { return cat({u64(s.size()), Bytes(s.begin(), s.end())}); }
Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

ObjectAttributeValue at(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t h, std::uint32_t m,
                        std::uint32_t s, std::uint32_t nanos) {
  return ObjectAttributeValue::timestamp(*DateTime::from_civil(year, month, day, h, m, s, nanos));
}

TEST(FurtherLayouts, RecordsOfOtherExports) {
  const BoundingBox box{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  QueryFilterAbi plain;
  plain.name = "q";
  QueryFilterAbi boxed = plain;
  boxed.spatial_filter = AreaLimiterAbi{BoxOrPolygonAbi{box}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  const auto boxed_bytes = enc(boxed);
  const auto spatial_at = enc(plain).size() - 1;

  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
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
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FurtherLayouts, ColourScaleConstraintMessageLengths) {
  ::ConstraintDynamicColorScaleInfos empty;
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  ::ConstraintDynamicColorScaleInfos hex;
  hex.set_hex("");
  EXPECT_EQ(hex.ByteSizeLong(), 2u);
  ::ConstraintDynamicColorScaleInfos url;
  url.set_constraint_url(-1);
  EXPECT_EQ(url.ByteSizeLong(), 11u);
  ::ConstraintDynamicColorScaleInfos rgb;
  rgb.mutable_rgb();
  EXPECT_EQ(rgb.ByteSizeLong(), 2u);
}

TEST(FurtherLayouts, DisplayNamesOfValuesThatCannotBeSent) {
  EXPECT_EQ(enum_name(DbPropertyDataTypeAbi::Unknown), "Unknown");
  EXPECT_EQ(db_property_data_type_to_proto(DbPropertyDataTypeAbi::Float32), 4);
  EXPECT_EQ(target_type_to_proto(TargetTypeAbi::Element), 0);
  EXPECT_EQ(target_type_to_proto(TargetTypeAbi::Geometry), 1);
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
    const auto t = feature_api::resolve_srs_text(RequestSrsAbi{RequestSrsParamAbi{type, "GEOGCS[x]"}, std::nullopt}, no_srs);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, name + ": GEOGCS[x]");
  }
}

class DivaDisplayNames : public SectionFixture {};

TEST_F(DivaDisplayNames, UnknownPropertyTypeIsRefusedByName) {
  const Bytes name = enc(std::string("p")), type = enc(DivaPropertyTypeAbi::UNKNOWN), owner = enc(std::int32_t{1}),
              none = enc(std::optional<NewConstrainedAttributeDataAbi>{});
  const auto o = FULL_CALL(diva_api, create_diva_property_desc2, ARG(name), ARG(type), ARG(owner), ARG(none));
  EXPECT_EQ(o.message(), "Panic: 'Sending a UNKNOWN value is not supported'");
}

} // namespace
