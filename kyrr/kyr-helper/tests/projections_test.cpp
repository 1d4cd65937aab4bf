/*
 * Checks number formatting and the reading, converting and bounding of spatial references through
 * GDAL and PROJ. Texts made by the helpers are compared in full, while texts that come from GDAL
 * or PROJ are mostly compared by a prefix or a fragment. The tests also pin which argument an
 * error names and in which order inputs are checked. They share no state; GDAL handles made here
 * are released here.
 */
#include "kyr_helper/projections.hpp"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <fmt/format.h>

#include "kyr_helper/helper_error.hpp"
#include "kyr_helper/number_text.hpp"

namespace kyr_helper {
namespace {

// Asks GDAL itself for the expected WKT, so the comparison does not depend on how the installed
// GDAL and PROJ data spell it. The exported text is allocated by GDAL and has to go back through
// CPLFree, which is why it is copied into a string first.
std::string gdal_wkt_of_epsg(int code) {
  OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
  EXPECT_EQ(OSRImportFromEPSG(h, code), OGRERR_NONE);
  char* wkt = nullptr;
  OSRExportToWkt(h, &wkt);
  std::string out = wkt;
  CPLFree(wkt);
  OSRDestroySpatialReference(h);
  return out;
}

TEST(FloatToShortText, Table) {
  struct Case {
    double v;
    unsigned decimals;
    const char* text;
  };
  // The result is the shorter of two texts: the shortest digits that identify the value, and the
  // value rounded to the given decimals. 2.5 with 3 decimals stays 2.5 because 2.500 is longer,
  // and 1e-7 with 2 gives 0.00 because 0.0000001 is longer. For 1e23 the zero-padded form has 24
  // characters; the exact value has 23 without decimals but 25 with one, so the choice flips
  // between the two rows.
  const Case cases[] = {
      {2.5, 3, "2.5"},   {1.0 / 3.0, 2, "0.33"}, {3.0, 0, "3"},     {0.126, 2, "0.13"},
      {0.125, 2, "0.12"}, // exactly halfway: to even
      {0.375, 2, "0.38"}, {-1.5, 1, "-1.5"},     {1e20, 2, "100000000000000000000"},
      {2.675, 2, "2.67"}, // binary value lies below the half
      {0.0, 4, "0"},     {1e23, 1, "100000000000000000000000"}, // shortest digits, zero-padded
      {1e23, 0, "99999999999999991611392"}, // the exact value is shorter
      {-0.0, 1, "-0"},   {1e-7, 2, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_to_short_text(c.v, c.decimals), c.text) << c.v;
  // 65535 is the highest number of decimals accepted; one more panics instead of returning an
  // error. At the limit 1.0 still gives the single character 1, since the short form wins.
  EXPECT_THROW(float_to_short_text(1.0, 65536), Panic);
  EXPECT_EQ(float_to_short_text(1.0, 65535).size(), 1u);
}

TEST(ShortestFixedText, Table) {
  // The f suffix matters: a float has to be printed with the digits that identify it as a float.
  // Widened to double first, 0.1f would come out as 0.10000000149011612.
  EXPECT_EQ(shortest_fixed_text(1e20f), "100000000000000000000");
  EXPECT_EQ(shortest_fixed_text(1e-7f), "0.0000001");
  EXPECT_EQ(shortest_fixed_text(0.1f), "0.1");
  EXPECT_EQ(shortest_fixed_text(2.0), "2");
  EXPECT_EQ(shortest_fixed_text(-123.456), "-123.456");
  EXPECT_EQ(shortest_fixed_text(1.5e-5), "0.000015");
  EXPECT_EQ(shortest_fixed_text(0.0), "0");
}

TEST(CStringFrom, NulIsAnError) {
  EXPECT_EQ(*c_string_from("abc"), "abc");
  // The explicit length 3 keeps the zero byte and the b in the view; built from the bare literal,
  // the view would end after the a.
  auto r = c_string_from(std::string_view("a\0b", 3));
  ASSERT_FALSE(r);
  // The length is given here for the same reason: 21 characters of message and the 3 bytes of the
  // input make 24.
  EXPECT_EQ(r.error().display(), std::string("null byte in string: a\0b", 24));
}

TEST(JsonNumber, Forms) {
  // Whole numbers keep a .0, and very large or small ones switch to an exponent, unlike in
  // shortest_fixed_text. NaN becomes null because JSON has no number for it.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"}, {12.5, "12.5"}, {-180.0, "-180.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"},
      {0.1, "0.1"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(json_number(v), text) << v;
}

TEST(ConvertProjection, EpsgTextRules) {
  const std::string wkt4326 = gdal_wkt_of_epsg(4326);
  auto r = convert_projection("EPSG:4326", SrsInputKind::Epsg, SrsOutputKind::Wkt);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, wkt4326);
  // White space around the number and a leading plus are accepted, and all these spellings must
  // give the same WKT as the plain one.
  for (const char* ok : {"EPSG: 4326", "EPSG:4326 ", "EPSG:\t4326\n", "EPSG:+4326"}) {
    auto x = convert_projection(ok, SrsInputKind::Epsg, SrsOutputKind::Wkt);
    ASSERT_TRUE(x) << ok;
    EXPECT_EQ(*x, wkt4326) << ok;
  }

  struct Bad {
    const char* text;
    const char* message;
    bool argument_error;
  };
  // Two stages can fail. A text that does not start with exactly EPSG: gives an InvalidArgument
  // naming srs; once the prefix fits, the number parser's own message comes through. Blanks alone
  // count as an empty number, but a lone plus is an invalid digit. 4294967296 is 2^32, one above
  // the largest 32-bit unsigned value.
  const Bad bad[] = {
      {"epsg:4326", "Input must be in form of `EPSG:CODE`!", true},
      {"EPSG", "Input must be in form of `EPSG:CODE`!", true},
      {"EPSG4326", "Input must be in form of `EPSG:CODE`!", true},
      {" EPSG:4326", "Input must be in form of `EPSG:CODE`!", true},
      {"EPSG:-4326", "invalid digit found in string", false},
      {"EPSG:", "cannot parse integer from empty string", false},
      {"EPSG:   ", "cannot parse integer from empty string", false},
      {"EPSG:+", "invalid digit found in string", false},
      {"EPSG:43 26", "invalid digit found in string", false},
      {"EPSG:4294967296", "number too large to fit in target type", false},
  };
  for (const auto& b : bad) {
    auto x = convert_projection(b.text, SrsInputKind::Epsg, SrsOutputKind::Wkt);
    ASSERT_FALSE(x) << b.text;
    if (b.argument_error) {
      const auto* e = x.error().get<HelperError>();
      ASSERT_NE(e, nullptr) << b.text;
      const auto* arg = std::get_if<HelperError::InvalidArgument>(&e->value);
      ASSERT_NE(arg, nullptr);
      EXPECT_EQ(arg->argument, "srs");
      EXPECT_EQ(arg->value, b.message);
    } else {
      EXPECT_EQ(x.error().display(), b.message) << b.text;
    }
  }
  // A code GDAL does not know is GDAL's error.
  auto unknown = convert_projection("EPSG:999999", SrsInputKind::Epsg, SrsOutputKind::Wkt);
  // 999999 passes the text rules and fits the type, so the failure has to come from the import.
  // The reason after the quote is GDAL's and is left out of the comparison.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with("OGR method 'OSRImportFromEPSG' returned error: '"))
      << unknown.error().display();
}

TEST(ConvertProjection, OtherInputKindsAndOutputs) {
  const char* proj4 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
  auto p = convert_projection(proj4, SrsInputKind::Proj4, SrsOutputKind::Proj);
  ASSERT_TRUE(p);
  // PROJ may add or reorder parameters, so the test looks for the two that identify the zone.
  EXPECT_NE(p->find("+proj=utm"), std::string::npos);
  EXPECT_NE(p->find("+zone=32"), std::string::npos);
  // Unknown input kinds read PROJ.4.
  auto q = convert_projection(proj4, static_cast<SrsInputKind>(7), SrsOutputKind::Proj);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, *p);

  auto wkt = convert_projection(proj4, SrsInputKind::Proj4, SrsOutputKind::Wkt);
  ASSERT_TRUE(wkt);
  // Feeds the WKT made above back in: the zone has to survive the way from PROJ.4 to WKT and back.
  auto back = convert_projection(*wkt, SrsInputKind::Wkt, SrsOutputKind::Proj);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_NE(back->find("+zone=32"), std::string::npos);

  // Esri's dialect of WKT has its own names, such as D_WGS_1984 for the datum, so it is an input
  // kind of its own.
  auto esri = convert_projection(
      R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])",
      SrsInputKind::Esri, SrsOutputKind::Proj);
  ASSERT_TRUE(esri) << esri.error().chain();
  EXPECT_NE(esri->find("+proj=longlat"), std::string::npos);

  // The output kind is checked after the input was read.
  auto bad_out = convert_projection(proj4, SrsInputKind::Proj4, static_cast<SrsOutputKind>(2));
  ASSERT_FALSE(bad_out);
  const auto* e = bad_out.error().get<HelperError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::get<HelperError::InvalidArgument>(e->value).argument, "output_type");
  EXPECT_EQ(std::get<HelperError::InvalidArgument>(e->value).value, "not `proj` and not `wkt`");
  // Both arguments are wrong here: the text lacks a code and 2 is no output kind. The error names
  // srs, which pins the order of the two checks.
  auto bad_in = convert_projection("EPSG", SrsInputKind::Epsg, static_cast<SrsOutputKind>(2));
  ASSERT_FALSE(bad_in);
  EXPECT_EQ(std::get<HelperError::InvalidArgument>(bad_in.error().get<HelperError>()->value).argument, "srs");

  auto bad_wkt = convert_projection("not a wkt", SrsInputKind::Wkt, SrsOutputKind::Proj);
  ASSERT_FALSE(bad_wkt);
  EXPECT_TRUE(bad_wkt.error().display().starts_with(
      "GDAL method 'OSRNewSpatialReference' returned a NULL pointer. Error msg: '"));
  auto bad_proj = convert_projection("+proj=nonsense", SrsInputKind::Proj4, SrsOutputKind::Proj);
  ASSERT_FALSE(bad_proj);
  EXPECT_TRUE(bad_proj.error().display().starts_with("OGR method 'OSRImportFromProj4' returned error: '"));
}

/// A geographic CRS of its own (PROJ writes no datum for it, so that its PROJ.4 text asks PROJ for
/// the operations to WGS 84) carrying `id` (", ID[...]" or nothing).
std::string own_geographic(std::string_view id) {
  // The id goes in after the last axis, just before the closing bracket, and brings its own
  // leading comma, so that leaving it out still gives well-formed WKT. The text is a format
  // string: a further brace in it would be read as a field.
  return fmt::format(R"(GEOGCRS["own",DATUM["own datum",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],)"
                     R"(PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],)"
                     R"(AXIS["lat",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],)"
                     R"(AXIS["lon",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]{}])",
                     id);
}

// A geographic CRS that claims the code of a geocentric one makes PROJ read a null pointer when
// it is asked for the CRS's PROJ.4 text or a transformation of it: such an SRS is refused before
// that, wherever its geographic CRS stands; codes of any other kind, and codes that name nothing,
// are no claim of that sort.
TEST(CheckSrsCodes, AGeographicCrsClaimingAGeocentricCodeIsRefused) {
  const std::string vertical = R"(VERTCRS["h",VDATUM["v"],CS[vertical,1],AXIS["up",up,LENGTHUNIT["metre",1]]])";
  struct Case {
    const char* label;
    std::string definition;
    const char* claimed; // the refused code, or none
  };
  // Each row sets the kind of CRS against the kind its code names. 4978 and 4936 name geocentric
  // systems, so a geographic CRS may not carry them, be it alone, in a compound or as the base of
  // a projected CRS. 4258 is geographic and 32632 projected; both pass, even where the code does
  // not fit the definition. EPSG:4978 by itself passes because the CRS really is geocentric.
  const Case cases[] = {
      {"WKT2, the EPSG code of WGS 84 geocentric", own_geographic(R"(,ID["EPSG",4978])"), "EPSG:4978"},
      {"WKT2, an IGNF geocentric code", own_geographic(R"(,ID["IGNF","TROM56"])"), "IGNF:TROM56"},
      {"WKT1 authority",
       R"(GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
       R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4936"]])",
       "EPSG:4936"},
      {"the horizontal part of a compound CRS",
       "COMPOUNDCRS[\"c\"," + own_geographic(R"(,ID["EPSG",4978])") + "," + vertical + "]", "EPSG:4978"},
      {"the base of a projected CRS",
       R"(PROJCS["p",GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
       R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4978"]],PROJECTION["Transverse_Mercator"],)"
       R"(PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
       R"(UNIT["metre",1]])",
       "EPSG:4978"},
      {"a geographic code", own_geographic(R"(,ID["EPSG",4258])"), nullptr},
      {"a projected code", own_geographic(R"(,ID["EPSG",32632])"), nullptr},
      {"a code that names nothing", own_geographic(R"(,ID["EPSG",9999999])"), nullptr},
      {"an authority PROJ does not hold", own_geographic(R"(,ID["http","4978"])"), nullptr},
      {"no code", own_geographic(""), nullptr},
      {"the geocentric CRS itself", "EPSG:4978", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // This call takes WKT as well as the EPSG:4978 form of the last row, so one path serves the
    // whole table.
    ASSERT_EQ(OSRSetFromUserInput(srs, c.definition.c_str()), OGRERR_NONE);
    const auto checked = check_srs_codes(srs);
    if (c.claimed == nullptr) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().display().find(
                    fmt::format("is a geographic CRS but claims the code {}, which names a geocentric CRS", c.claimed)),
                std::string::npos)
          << checked.error().display();
    }
    OSRDestroySpatialReference(srs);
  }
  // A null handle has no code to refuse and counts as success.
  EXPECT_EQ(check_srs_codes(nullptr).has_value(), true);

  // The conversion of such a text is refused, in either output form.
  for (const auto output : {SrsOutputKind::Proj, SrsOutputKind::Wkt}) {
    auto r = convert_projection(own_geographic(R"(,ID["EPSG",4978])"), SrsInputKind::Wkt, output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "The spatial reference \"own\" is a geographic CRS but claims the code EPSG:4978, which names a geocentric "
              "CRS");
  }
}

TEST(ProjectionBounds, AreaOfUseAsJson) {
  auto r = projection_bounds("EPSG:4326", SrsInputKind::Epsg);
  ASSERT_TRUE(r) << r.error().chain();
  // West, south, east and north come in that order, in degrees, followed by the name of the area.
  EXPECT_EQ(*r, R"({"west_lon_degree":-180.0,"south_lat_degree":-90.0,"east_lon_degree":180.0,"north_lat_degree":90.0,"name":"World."})");
  auto none = projection_bounds("+proj=longlat +ellps=WGS84 +no_defs", SrsInputKind::Proj4);
  ASSERT_TRUE(none);
  // A CRS without a known area of use is no error: it gives four zeros and the name invalid. A
  // reader has to look at the name, since zeros alone are also valid coordinates.
  EXPECT_EQ(*none, R"({"west_lon_degree":0.0,"south_lat_degree":0.0,"east_lon_degree":0.0,"north_lat_degree":0.0,"name":"invalid"})");
  EXPECT_FALSE(projection_bounds("epsg:4326", SrsInputKind::Epsg));
}

} // namespace
} // namespace kyr_helper
