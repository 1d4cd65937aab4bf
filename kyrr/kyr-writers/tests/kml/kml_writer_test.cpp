// The KML writer: the frame (global projection, EGM96 correction, ellipsoid), the property value
// files and their no-data values, the point placemark and model documents byte for byte where
// they are fixed, the tile split, the COLLADA index and position lists, and the independent
// readers (xmllint, ogrinfo, pycollada, OpenCOLLADAValidator) on what is written to disk.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::kml {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::GeometryProperty;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using kg::PropertyValueType;
using kyr_testing::Checker;
using kyr_testing::checker_accepts;
using testing_support::TempDir;
using VT = PropertyValueType;

// Tests that use this as the source SRS feed in longitude and latitude directly, so the numbers
// come out as they went in and whole documents can be compared byte for byte. DefaultsAndEllipsoid
// holds it to be equal to the default proj_from.
constexpr std::string_view kLonLat = "+proj=longlat +a=6378137.0 +rf=298.257223563 +no_defs +type=crs";

// The definition travels inside the Srs, so nothing depends on looking up the pair CUSTOM and 1.
// epsg() does the opposite: it leaves the definition empty, and the authority and code have to
// resolve.
kg::Srs proj_srs(std::string_view definition) { return kg::Srs{std::nullopt, "custom", std::string(definition), "CUSTOM", "1"}; }
// The order inside the braces matters: a braced list is evaluated from left to right, so "EPSG:" +
// code reads the string before std::move(code) empties it.
kg::Srs epsg(std::string code) { return kg::Srs{std::nullopt, "EPSG:" + code, std::nullopt, "EPSG", std::move(code)}; }
// Leaves the four optional settings empty, so there is no geoid correction and no other global
// projection. A test that studies one of them sets that field on the returned object.
KmlWriter writer_for(kg::Srs srs) { return KmlWriter{std::move(srs), std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }
// UTM zone 32N: easting 500000 lies on the 9th meridian.
KmlWriter utm32() { return writer_for(epsg("32632")); }

// T has to be the element type that belongs to `type`: double for Float64, std::int64_t for Int64
// and so on. A pair that does not match still compiles, but no branch of the visit takes the
// values and the property stays empty.
template <typename T>
GeometryProperty property(std::string name, VT type, std::vector<std::optional<T>> values,
                          kg::PropertyAlignment alignment = kg::PropertyAlignment::PointAligned) {
  // The column type is picked at run time from `type`, which is why the values are pushed through
  // a visit and not straight into a typed vector.
  auto v = kg::PropertyValues::empty(type);
  v.visit([&](auto& c) {
    using E = typename std::decay_t<decltype(c)>::element_type;
    // The lambda is compiled for each column type. The constexpr test drops the push where E is
    // not T; a plain if would have to compile, for example, pushing a string into a column of
    // doubles.
    if constexpr (std::is_same_v<E, T>) {
      for (const auto& x : values) c.push(x);
    }
  });
  return GeometryProperty(std::move(name), alignment, std::move(v));
}

// Properties and attributes go into the common part of the record, which the other geometry kinds
// here have too. An empty `points` is allowed and is used to test the empty document.
BufferedGeometry point_set(std::string name, std::vector<Point> points, kg::PropertyList props = {},
                           kg::AttributeList attributes = {}) {
  kg::PointSet ps;
  ps.common.name = std::move(name);
  ps.common.properties = std::move(props);
  ps.common.attributes = std::move(attributes);
  ps.points = std::move(points);
  return BufferedGeometry::point_set(std::move(ps));
}

/// A strip of `n` triangles along x (spacing 10 m) around UTM 32N (500000, 5000000).
BufferedGeometry strip_tin(std::string name, std::size_t n, kg::PropertyList props = {}) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  // An odd n ends on a triangle that reaches column n / 2 + 1, hence n / 2 + 2 columns. An even n
  // leaves the last column unused: n = 2 gives 3 columns and 6 points, while the triangles reach
  // index 3 at most.
  const std::size_t columns = n / 2 + 2;
  for (std::size_t i = 0; i < columns; ++i) {
    m.points.push_back({500000.0 + 10.0 * static_cast<double>(i), 5000000.0, 100.0});
    m.points.push_back({500000.0 + 10.0 * static_cast<double>(i), 5000010.0, 100.0});
  }
  for (std::uint64_t t = 0; t < n; ++t) {
    const std::uint64_t c = t / 2;
    // Column c holds vertex 2c at the lower y and 2c + 1 at the upper y. Both forms run
    // anticlockwise seen from above, so all normals point up: t = 0 gives (0, 2, 1) and t = 1
    // gives (1, 2, 3).
    if (t % 2 == 0) m.primitives.push_back({{2 * c, 2 * c + 2, 2 * c + 1}});
    else m.primitives.push_back({{2 * c + 1, 2 * c + 2, 2 * c + 3}});
  }
  m.common.properties = std::move(props);
  return BufferedGeometry::tin(std::move(m));
}

// Does not finish the target, so one target can take several geometries in a row. Tests that let
// other programs read the files call finish() on the FileWriter themselves.
Status write(OutputTarget& target, BufferedGeometry g, const KmlWriter& settings) {
  KmlGeometryWriter writer(settings);
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

// A missing file gives a marker text instead of a crash. Tests compare with that marker to show
// that a file was not written, and a failed comparison prints the name that was looked for.
std::string text_of(const MemoryWriter& target, std::string_view name) {
  const auto* bytes = target.content(name);
  if (bytes == nullptr) return "<missing " + std::string(name) + ">";
  return std::string(bytes->begin(), bytes->end());
}

/// The texts between every `open` and the following `close`.
std::vector<std::string> between_all(const std::string& s, std::string_view open, std::string_view close) {
  std::vector<std::string> out;
  // The search goes on behind the opening text, not behind the closing one, so a closing text may
  // also be the start of the next opening. TilePropertiesAndPlacemark needs this: its opening text
  // begins with the same </Placemark> that ends the previous match. `open` must not be empty, or
  // the search would not advance.
  for (auto at = s.find(open); at != std::string::npos; at = s.find(open, at + open.size())) {
    const auto from = at + open.size();
    const auto to = s.find(close, from);
    // An opening text without a closing one ends the search and is not returned, so a cut-off
    // document gives fewer entries, which the size checks of the callers notice.
    if (to == std::string::npos) break;
    out.push_back(s.substr(from, to - from));
  }
  return out;
}

// Takes the text by value because it blanks out brackets and commas in its own copy: "9 0 10,9 45
// 20)" becomes six numbers. Reading stops at the first word that is not a number, so callers check
// the count before they use an index.
std::vector<double> numbers_in(std::string text) {
  for (char& c : text)
    if (c == '(' || c == ')' || c == ',') c = ' ';
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// Counts matches that do not overlap. The needle must not be empty: the step would be zero and the
// loop would not end.
std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// ---- frame ---------------------------------------------------------------------------------------

TEST(KmlFrame, DefaultsAndEllipsoid) {
  const auto d = kml_default_projections();
  EXPECT_EQ(d.proj_from, kLonLat);
  // The lengths are checked as well because proj_from is compared with a constant of this test: a
  // change made in both places would pass the comparison, but not the length.
  EXPECT_EQ(d.proj_from.size(), 63u);
  EXPECT_EQ(d.proj_to, "+proj=longlat +vunits=m +step +geoidgrids=egm96_15.gtx");
  EXPECT_EQ(d.proj_to.size(), 54u);

  auto t = build_kml_transformation(utm32(), {500000, 0, 0});
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->radius, 6378137.0);
  // This is 6356752.3142 / 6378137.0, with the polar radius rounded to a tenth of a millimetre.
  // Deriving the ratio from the flattening, 1 - 1 / 298.257223563, gives 0.996647189335 and would
  // miss the bound of 1e-15.
  EXPECT_NEAR(t->axis_ratio, 0.996647189328169, 1e-15);
  EXPECT_NEAR(t->global_centre.x, 9.0, 1e-9);
  EXPECT_NEAR(t->global_centre.y, 0.0, 1e-9);
  // Without a geoid correction the two centres have to be exactly equal, not just close.
  EXPECT_EQ(t->corrected_centre, t->global_centre);
  // The function takes the latitude in degrees and returns the square of the radius, hence the
  // roots below. It runs from the equatorial radius at 0 to the polar radius at 90, the same on
  // both hemispheres.
  EXPECT_DOUBLE_EQ(kml_local_radius_squared(*t, 0), 6378137.0 * 6378137.0);
  EXPECT_NEAR(std::sqrt(kml_local_radius_squared(*t, 90)), 6356752.3142, 1e-6);
  EXPECT_NEAR(std::sqrt(kml_local_radius_squared(*t, -90)), 6356752.3142, 1e-6);
}

TEST(KmlFrame, Egm96CorrectionGivesGeoidHeights) {
  // The source is already in longitude and latitude, so the first projection leaves the height at
  // 100 and the whole change in corrected_centre comes from the geoid: 100 - 48.03 = 51.97.
  KmlWriter w = writer_for(proj_srs(kLonLat));
  w.geoid_correction = kml_default_projections();
  auto t = build_kml_transformation(w, {10, 50, 100});
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_NEAR(t->global_centre.z, 100.0, 1e-9);
  // EGM96 undulation at 10°E 50°N is 48.03 m (PROJ's vgridshift over egm96_15.gtx).
  EXPECT_NEAR(t->corrected_centre.z, 51.97065, 0.01);
  // The vertex lies at height 0, unlike the centre at 100, so the two results can be told apart:
  // global[0].z is the corrected height of the vertex itself, 0 - 48.03, and centre_offset is the
  // corrected minus the uncorrected height of the centre.
  auto v = kml_transform_vertices(*t, std::vector<Point>{{10, 50, 0}});
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->centre_offset, 51.97065 - 100.0, 0.01);
  EXPECT_NEAR(v->global[0].z, -48.02935, 0.01);
}

TEST(KmlFrame, BadDefinitionsFailBeforeAnyFile) {
  struct Case {
    const char* what;
    KmlWriter writer;
  };
  KmlWriter bad_to = utm32();
  // proj_from is a valid definition here, so the failure can only come from proj_to.
  bad_to.geoid_correction = ProjHeightCorrection{std::string(kLonLat), "+proj=nonsense"};
  KmlWriter bad_global = utm32();
  bad_global.alt_global_projection = "+proj=nonsense +type=crs";
  const Case cases[] = {{"proj_to", bad_to},
                        {"global projection", bad_global},
                        {"source SRS", writer_for(kg::Srs{std::nullopt, "x", std::nullopt, "MADEUP", "1"})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWriter target;
    // The point set carries a numeric property on purpose. If the property file were written
    // before the frame is built, its .bin file would show up in written_files() even though the
    // call failed.
    EXPECT_FALSE(write(target, point_set("P", {{500000, 5000000, 0}}, {property<double>("d", VT::Float64, {1.0})}),
                       c.writer));
    EXPECT_TRUE(target.written_files().empty());
  }
}

// ---- property files ---------------------------------------------------------------------------

std::vector<std::int64_t> be_i64(const std::vector<std::uint8_t>& b) {
  // Takes eight bytes at a time, the highest first; a rest of fewer than eight bytes is left out.
  // For a file of doubles the result holds their bit patterns, not their values.
  std::vector<std::int64_t> out;
  for (std::size_t at = 0; at + 8 <= b.size(); at += 8) {
    std::uint64_t u = 0;
    // Shifting is done on the unsigned value and converted at the end, so the sign bit arrives as
    // an ordinary bit. The bytes 0, 0, 0, 0, 0, 0, 1, 2 give 1 * 256 + 2 = 258.
    for (std::size_t i = 0; i < 8; ++i) u = (u << 8) | b[at + i];
    out.push_back(static_cast<std::int64_t>(u));
  }
  return out;
}

TEST(KmlPropertyFiles, NoDataValuesAndBigEndianBytes) {
  // The search for a free no-data value starts here, at -2^31, although the column holds 64-bit
  // integers.
  constexpr std::int64_t kMin = -2147483648LL;
  struct Case {
    std::vector<std::optional<std::int64_t>> values;
    std::int64_t no_data;
  };
  // The expected no-data value is the lowest integer from kMin upwards that does not occur in the
  // column. In the first case kMin is taken, so kMin + 1 is used; in the last one kMin, kMin + 1
  // and kMin + 2 are taken in mixed order, which leaves kMin + 3. Columns without a null get such
  // a value too.
  const Case cases[] = {
      {{5, kMin, 7, std::nullopt}, kMin + 1},
      {{kMin, kMin + 1}, kMin + 2},
      {{std::nullopt, 0}, kMin},
      // Raising in element order alone would stop at kMin + 1, a value present earlier.
      {{kMin + 1, kMin, std::nullopt}, kMin + 2},
      {{kMin + 1, kMin, std::numeric_limits<std::int64_t>::max(), kMin + 2}, kMin + 3},
  };
  for (const auto& c : cases) {
    MemoryWriter target;
    auto f = write_kml_property_file(target, "Horizon_0", property<std::int64_t>("depth", VT::Int64, c.values));
    ASSERT_TRUE(f) << f.error().display();
    // The stem, "_property_" and the property's name form the name; the url adds ".bin". The
    // no-data value is passed on as text, ready for the document.
    EXPECT_EQ(*f, (KmlPropertyFile{"Horizon_0_property_depth", "Horizon_0_property_depth.bin", "long",
                                   std::to_string(c.no_data)}));
    std::vector<std::int64_t> expected;
    // A null is not skipped but written as the no-data value, so the position in the file stays
    // the index of the point.
    for (const auto& v : c.values) expected.push_back(v.value_or(c.no_data));
    EXPECT_EQ(be_i64(*target.content("Horizon_0_property_depth.bin")), expected);
  }
}

TEST(KmlPropertyFiles, FloatKindsAndRefusals) {
  MemoryWriter target;
  auto d = write_kml_property_file(target, "S", property<double>("d", VT::Float64, {-2147483648.0, 0.5, std::nullopt}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "double");
  // Doubles follow the integer rule: -2147483648 occurs in the column, so the value moves up by
  // one. The text has no decimal point.
  EXPECT_EQ(d->no_data_value, "-2147483647");
  const auto& db = *target.content("S_property_d.bin");
  ASSERT_EQ(db.size(), 24u);
  // The second value, 0.5, has the bit pattern 3FE0000000000000, and the sign and exponent bytes
  // come first.
  EXPECT_EQ(std::vector<std::uint8_t>(db.begin() + 8, db.begin() + 16),
            (std::vector<std::uint8_t>{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
  // The third entry was null. Its eight bytes must be the bits of the very number that
  // no_data_value announces, or a reader would take the gap for a measurement.
  EXPECT_EQ(be_i64(db)[2], std::bit_cast<std::int64_t>(-2147483647.0));

  // Single precision keeps its fixed no-data value even when a value equals it.
  auto f = write_kml_property_file(target, "S", property<float>("f", VT::Float32, {-2147483648.0f, std::nullopt, 1.0f}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "float");
  EXPECT_EQ(f->no_data_value, "-2147483648");
  // CF000000 is -2^31 in single precision, so the real value and the null after it look the same
  // in the file. Moving up by one could not separate them: a float has no -2147483647, its next
  // value up is -2147483520.
  EXPECT_EQ(*target.content("S_property_f.bin"),
            (std::vector<std::uint8_t>{0xCF, 0, 0, 0, 0xCF, 0, 0, 0, 0x3F, 0x80, 0, 0}));

  // Both kinds are refused with the same message; the property is named neither by its kind nor by
  // its name.
  for (auto p : {property<bool>("b", VT::Bool, {true}), property<std::string>("s", VT::String, {"x"})}) {
    auto r = write_kml_property_file(target, "S", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "KML writer only supports numeric properties.");
  }
}

// ---- point placemarks --------------------------------------------------------------------------

TEST(KmlPoints, DocumentByteForByte) {
  // The entries of <ExtendedData> follow the order of this list. The colour's 1, 0.5 and 0 become
  // ff, 80 and 00, because 0.5 * 255 = 127.5 is rounded up to 128. In texts and names &, < and >
  // are escaped, while double quotes in a text stay as they are.
  kg::AttributeList attributes{
      {ObjectAttributeKey::custom("flag"), ObjectAttributeValue::boolean(false)},
      {ObjectAttributeKey::color(), ObjectAttributeValue::color(kg::Color{1, 1, 0.5f, 0})},
      {ObjectAttributeKey::custom("when"),
       ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(2024, 5, 1, 12, 0, 0))},
      {ObjectAttributeKey::custom("a<b"), ObjectAttributeValue::string("x & \"y\"")},
  };
  MemoryWriter target;
  // The look-at is the minimum taken per axis, not one of the points: longitude 1.5 comes from the
  // second point, latitude 0.1 and altitude -0 from the first. The negative zero is there to show
  // that its sign survives into the text.
  ASSERT_TRUE(write(target,
                    point_set("Wells & <Co>", {{2.0, 0.1, -0.0}, {1.5, 3, 7}},
                              {property<std::int64_t>("n", VT::Int64, {1, std::nullopt})}, attributes),
                    writer_for(proj_srs(kLonLat))));
  // File names are sanitised; the texts inside keep the name, escaped.
  EXPECT_EQ(text_of(target, "Wells____Co_.kml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "<Document>\n"
            "<Placemark><name>Wells &amp; &lt;Co&gt;</name>\n"
            "<LookAt>\n<longitude>1.5</longitude>\n<latitude>0.1</latitude>\n<altitude>-0</altitude>\n</LookAt>\n"
            "<ExtendedData>\n"
            "<Data name=\"flag\">\n<displayName>flag</displayName>\n<value>false</value>\n</Data>\n"
            "<Data name=\"Color\">\n<displayName>Color</displayName>\n<value>#ff8000</value>\n</Data>\n"
            "<Data name=\"when\">\n<displayName>when</displayName>\n<value>2024-05-01T12:00:00Z</value>\n</Data>\n"
            "<Data name=\"a&lt;b\">\n<displayName>a&lt;b</displayName>\n<value>x &amp; \"y\"</value>\n</Data>\n"
            "</ExtendedData>\n"
            "<Properties>\n"
            "<Property>\n<name>Wells &amp; &lt;Co&gt;_property_n</name>\n<url>Wells____Co__property_n.bin</url>\n"
            "<kind>long</kind>\n<noDataValue>-2147483648</noDataValue>\n</Property>\n"
            "</Properties>\n"
            "<MultiGeometry id=\"0\">\n<altitudeMode>absolute</altitudeMode>\n"
            "<Point id=\"0\">\n<extrude>0</extrude>\n<altitudeMode>absolute</altitudeMode>\n"
            "<coordinates>2,0.1,-0</coordinates>\n</Point>\n"
            "<Point id=\"1\">\n<extrude>0</extrude>\n<altitudeMode>absolute</altitudeMode>\n"
            "<coordinates>1.5,3,7</coordinates>\n</Point>\n"
            "</MultiGeometry></Placemark>\n"
            "</Document>\n</kml>\n");
}

TEST(KmlPoints, EmptyPointSetAndVoxetOrder) {
  MemoryWriter target;
  // With no points there is no minimum corner, and the look-at falls back to zeros. The blocks for
  // attributes and properties are left out altogether instead of being written empty.
  ASSERT_TRUE(write(target, point_set("E", {}), writer_for(proj_srs(kLonLat))));
  const std::string e = text_of(target, "E.kml");
  EXPECT_EQ(count_of(e, "<Point "), 0u);
  EXPECT_EQ(count_of(e, "<ExtendedData>"), 0u);
  EXPECT_EQ(count_of(e, "<Properties>"), 0u);
  EXPECT_NE(e.find("<longitude>0</longitude>\n<latitude>0</latitude>\n<altitude>0</altitude>"), std::string::npos);

  // Voxet points: i fastest, indices from 0, positions origin + i*u + j*v + k*w.
  kg::RegularGrid grid;
  grid.common.name = "V";
  grid.common.origin = {1, 2, 3};
  // The upper bounds are exclusive: i runs over 1 and 2, j over 0 and 1, k over 0, which makes
  // four points. The first is (1, 2, 3) + 1 * (1, 0, 0) = (2, 2, 3). The ids count the written
  // points, so they start at 0 although i starts at 1.
  grid.bounds = {{1, 0, 0}, {3, 2, 1}};
  grid.orientation = {{1, 0, 0}, {0, 10, 0}, {0, 0, 100}};
  ASSERT_TRUE(write(target, BufferedGeometry::voxet(grid), writer_for(proj_srs(kLonLat))));
  const std::string v = text_of(target, "V.kml");
  EXPECT_EQ(between_all(v, "<Point id=\"", "\">"), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(between_all(v, "<coordinates>", "</coordinates>"),
            (std::vector<std::string>{"2,2,3", "3,2,3", "2,12,3", "3,12,3"}));
  EXPECT_NE(v.find("<longitude>2</longitude>\n<latitude>2</latitude>\n<altitude>3</altitude>"), std::string::npos);

  // S-grid nodes as stored; the look-at is their minimum corner.
  kg::SGrid sgrid;
  sgrid.common.name = "S";
  // The minimum corner (0, 2, 1) is none of the two nodes: x and z come from the second, y from
  // the first.
  sgrid.points = {{1, 2, 3}, {0, 5, 1}};
  ASSERT_TRUE(write(target, BufferedGeometry::sgrid(sgrid), writer_for(proj_srs(kLonLat))));
  const std::string sg = text_of(target, "S.kml");
  EXPECT_EQ(between_all(sg, "<coordinates>", "</coordinates>"), (std::vector<std::string>{"1,2,3", "0,5,1"}));
  EXPECT_NE(sg.find("<longitude>0</longitude>\n<latitude>2</latitude>\n<altitude>1</altitude>"), std::string::npos);

  grid.common.name = "Empty";
  // The range of j is empty, so 2 * 0 * 2 = 0 points remain. That is a valid, empty document and
  // not an error.
  grid.bounds = {{0, 0, 0}, {2, 0, 2}};
  ASSERT_TRUE(write(target, BufferedGeometry::voxet(grid), writer_for(proj_srs(kLonLat))));
  EXPECT_EQ(count_of(text_of(target, "Empty.kml"), "<Point "), 0u);
}

TEST(KmlPoints, ProjectedPointsBecomeLongitudeLatitudeForOgr) {
  TempDir tmp;
  FileWriter target(tmp.path());
  ASSERT_TRUE(write(target, point_set("Wells", {{500000, 0, 10}, {500000, 5000000, 20}}), utm32()));
  // finish() has to succeed before other programs open the files by their path.
  ASSERT_TRUE(target.finish());
  const auto kml = tmp / "Wells.kml";
  EXPECT_TRUE(checker_accepts(Checker::Xmllint, kml));
  // The options open the file read-only, list the features of all layers and leave out the extra
  // messages, so the geometry line is easy to find in the output.
  auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-al", "-q", kml.string()});
  ASSERT_TRUE(run.ok()) << run.output;
  // UTM 32N easting 500000 lies on 9°E; northing 5000000 is 45.15348°N.
  const auto geometry = between_all(run.output, "MULTIPOINT Z (", "\n");
  ASSERT_EQ(geometry.size(), 1u) << run.output;
  const auto p = numbers_in(geometry[0]);
  // Two points with three numbers each. The check also protects the indices below from an output
  // that numbers_in could only read in part.
  ASSERT_EQ(p.size(), 6u) << run.output;
  EXPECT_NEAR(p[0], 9.0, 1e-9);
  EXPECT_NEAR(p[1], 0.0, 1e-9);
  // Without a geoid correction the heights are passed through untouched, so they are compared
  // exactly while the projected coordinates need a tolerance.
  EXPECT_EQ(p[2], 10);
  EXPECT_NEAR(p[3], 9.0, 1e-9);
  EXPECT_NEAR(p[4], 45.153477, 1e-6);
  EXPECT_EQ(p[5], 20);
}

// ---- models -------------------------------------------------------------------------------------

TEST(KmlModels, TileSplitAt21845Triangles) {
  // The first size fills one tile to its limit, and the second has a single triangle more, which
  // forces a second tile.
  for (std::size_t n : {std::size_t{21845}, std::size_t{21846}}) {
    SCOPED_TRACE(n);
    MemoryWriter target;
    ASSERT_TRUE(write(target, strip_tin("Horizon", n, {}), utm32()));
    const std::string kml = text_of(target, "Horizon.kml");
    const std::size_t tiles = n == 21845 ? 1 : 2;
    EXPECT_EQ(count_of(kml, "<Model id="), tiles);
    // One placemark more than there are tiles: the first carries the name of the whole object and
    // no model, then each tile has its own.
    EXPECT_EQ(count_of(kml, "<Placemark>"), tiles + 1);
    EXPECT_TRUE(kml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                                "<Document>\n<Placemark><name>Horizon</name>\n</Placemark>\n<Placemark><name>Horizon_0<"));
    std::size_t triangles = 0;
    std::set<std::string> locations;
    for (std::size_t i = 0; i < tiles; ++i) {
      const std::string stem = "Horizon_" + std::to_string(i);
      EXPECT_NE(kml.find("<Placemark><name>" + stem + "</name>\n<Model id=\"" + std::to_string(i) + "\">"),
                std::string::npos);
      EXPECT_NE(kml.find("<Link><href>" + stem + ".dae</href></Link>"), std::string::npos);
      const auto counts = between_all(text_of(target, stem + ".dae"), "<triangles material=\"mtl-material\" count=\"", "\"");
      ASSERT_EQ(counts.size(), 1u);
      triangles += std::stoul(counts[0]);
      EXPECT_LE(std::stoul(counts[0]), 21845u);
    }
    // The sum over the tiles shows that no triangle is lost or written twice at the border between
    // them.
    EXPECT_EQ(triangles, n);
    for (const auto& l : between_all(kml, "<Location>", "</Location>")) locations.insert(l);
    // A set, so equal texts fall together: all tiles must share one location. Their positions are
    // relative to it, and with a location of its own a tile would have to be placed in another
    // frame.
    EXPECT_EQ(locations.size(), 1u);
    EXPECT_EQ(text_of(target, "Horizon_2.dae"), "<missing Horizon_2.dae>");
    EXPECT_TRUE(kml.ends_with("</Model></Placemark>\n</Document>\n</kml>\n"));
  }
}

TEST(KmlModels, TilePropertiesAndPlacemark) {
  MemoryWriter target;
  // Two triangles use four of the strip's six points. The property file must be cut down to the
  // same vertices as the tile, or its values would no longer line up with the positions.
  ASSERT_TRUE(write(target,
                    strip_tin("Horizon", 2, {property<double>("depth", VT::Float64, {1, 2, 3, 4, 5, 6, 7, 8})}),
                    utm32()));
  const std::string kml = text_of(target, "Horizon.kml");
  const auto* bin = target.content("Horizon_0_property_depth.bin");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->size(), 4u * 8); // the tile's four vertices
  // The opening text holds the end of one placemark and the start of the next, so the first
  // placemark, which follows <Document>, is passed over and only the tile's is left.
  const auto placemarks = between_all(kml, "</Placemark>\n<Placemark>", "</Placemark>\n");
  ASSERT_EQ(placemarks.size(), 1u) << kml;
  const std::string& p = placemarks[0];
  EXPECT_TRUE(p.starts_with(
      "<name>Horizon_0</name>\n<Model id=\"0\">\n<altitudeMode>absolute</altitudeMode>\n"
      "<Orientation>\n<heading>0</heading>\n<tilt>0</tilt>\n<roll>0</roll>\n</Orientation>\n"
      "<Scale>\n<x>1</x>\n<y>1</y>\n<z>1</z>\n</Scale>\n<Location>\n<longitude>9.000"))
      << p;
  // The strip lies at a height of 100 m, yet the altitude of the location is 0. The no-data value
  // is written even though this column has no nulls.
  EXPECT_TRUE(p.ends_with(
      "</latitude>\n<altitude>0</altitude>\n"
      "</Location>\n<Properties>\n<Property>\n<name>Horizon_0_property_depth</name>\n"
      "<url>Horizon_0_property_depth.bin</url>\n<kind>double</kind>\n<noDataValue>-2147483648</noDataValue>\n"
      "</Property>\n</Properties>\n<Link><href>Horizon_0.dae</href></Link>\n</Model>"))
      << p;
  // The tolerance covers the whole strip: its 10 m in northing are about 0.00009 degrees, so the
  // check does not depend on which point of the strip the location is taken from.
  EXPECT_NEAR(std::stod(between_all(p, "<latitude>", "</latitude>").at(0)), 45.1535, 1e-3);
}

TEST(KmlModels, NonNumericTilePropertyWritesNoModel) {
  MemoryWriter target;
  auto r = write(target, strip_tin("H", 2, {property<bool>("ok", VT::Bool, {true, true, true, true})}), utm32());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "KML writer only supports numeric properties.");
  // The properties have to be handled before the COLLADA file is opened; in the other order a
  // refused property would leave a model behind.
  EXPECT_EQ(text_of(target, "H_0.dae"), "<missing H_0.dae>");
}

TEST(KmlModels, KindsRoutedToTheirPaths) {
  // A tetrahedral mesh is written as its hull surface, under the hull's name.
  kg::TetrahedralMesh tet;
  tet.common.name = "M";
  // One cell of four corners. Its hull is made of the cell's four faces, which is the count of 4
  // looked for below.
  tet.points = {{500000, 5000000, 0}, {500010, 5000000, 0}, {500000, 5000010, 0}, {500000, 5000000, 10}};
  tet.primitives = {{{0, 1, 2, 3}}};
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::tetrahedral(tet), utm32()));
  EXPECT_EQ(count_of(text_of(target, "M_hull_surface.kml"), "<Model id="), 1u);
  EXPECT_NE(text_of(target, "M_hull_surface_0.dae").find("count=\"4\">"), std::string::npos);

  // A voxet with heights becomes a surface model.
  kg::RegularGrid grid;
  grid.common.name = "G";
  grid.common.origin = {500000, 5000000, 0};
  // Two by two by one nodes, which matches the four heights pushed below, one for each node. A
  // voxet without heights is written as points, as in EmptyPointSetAndVoxetOrder.
  grid.bounds = {{0, 0, 0}, {2, 2, 1}};
  grid.orientation = {{10, 0, 0}, {0, 10, 0}, {0, 0, 1}};
  kg::NullableValues<double> heights;
  for (double h : {1.0, 2.0, 3.0, 4.0}) heights.push(h);
  grid.elevation = heights;
  ASSERT_TRUE(write(target, BufferedGeometry::voxet(grid), utm32()));
  EXPECT_EQ(count_of(text_of(target, "G.kml"), "<Model id="), 1u);

  // Kinds without a KML form are refused.
  grid.common.name = "EG";
  // The same grid, heights included, is now passed as an elevation grid: the kind decides, not the
  // content. The refusal comes before any document is opened under this name.
  auto r = write(target, BufferedGeometry::elevation_grid(grid), utm32());
  ASSERT_FALSE(r);
  EXPECT_EQ(text_of(target, "EG.kml"), "<missing EG.kml>");
}

// ---- COLLADA -----------------------------------------------------------------------------------

TEST(KmlCollada, DocumentLinesIndexListAndBend) {
  // The centre lies on the equator and on the central meridian, where grid east is true east, so
  // the expected positions can be worked out with plain trigonometry.
  auto t = build_kml_transformation(utm32(), {500000, 0, 0});
  ASSERT_TRUE(t);
  const std::vector<Point> vertices{{500000, 0, 0}, {510000, 0, 0}, {500000, 10, 0}, {510000, 10, 0}};
  const std::vector<std::array<std::uint64_t, 3>> triangles{{0, 1, 2}, {2, 1, 3}};
  MemoryWriter target;
  auto file = target.open_file("Horizon_0", "dae");
  ASSERT_TRUE(file);
  // The time stamp is handed in as text, which keeps the head of the document fixed and
  // comparable.
  ASSERT_TRUE(write_dae(*file, vertices, DaePrimitives(std::span(triangles)), *t, "Horizon_0", kGrey80,
                        "2025-03-04 10:11:12"));
  const std::string dae = text_of(target, "Horizon_0.dae");
  EXPECT_TRUE(dae.starts_with(
      "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"1.4.1\">\n<asset>\n<contributor>\n"
      "<author>KYR</author>\n<authoring_tool>KYR</authoring_tool>\n</contributor>\n"
      "<created>2025-03-04 10:11:12</created>\n<modified>2025-03-04 10:11:12</modified>\n"
      "<unit name=\"meter\" meter=\"1\"/>\n<up_axis>Z_UP</up_axis>\n</asset>\n<library_effects>\n"
      "<effect id=\"mtl-effect\">\n<profile_COMMON> \n<technique sid=\"common\">\n<lambert>\n<emission>\n"
      "<color sid=\"emission\">0 0 0 1</color>\n</emission>\n<diffuse>\n<color sid=\"diffuse\">0.8 0.8 0.8 1</color>\n"));
  // Each corner is a pair of vertex index and normal index, and the normal index is the number of
  // the triangle. Triangle 0 with (0, 1, 2) gives "0 0 1 0 2 0", and triangle 1 with (2, 1, 3)
  // gives "2 1 1 1 3 1".
  EXPECT_NE(dae.find("<p>\n0 0 1 0 2 0 2 1 1 1 3 1 </p></triangles>\n</mesh></geometry></library_geometries>\n"),
            std::string::npos);
  // One colour per vertex with four components each, so 4 * 4 = 16 numbers, though all vertices
  // share one colour.
  EXPECT_NE(dae.find("<float_array id=\"_Horizon_0-mesh-colours-array\" count=\"16\">"
                     "0.8 0.8 0.8 1 0.8 0.8 0.8 1 0.8 0.8 0.8 1 0.8 0.8 0.8 1 </float_array>\n"),
            std::string::npos);
  EXPECT_NE(dae.find("<library_geometries><geometry id=\"_Horizon_0-mesh\" name=\"Horizon_0\"><mesh>\n"),
            std::string::npos);
  EXPECT_NE(dae.find("<node id=\"_Horizon_0\" name=\"Horizon_0\" type=\"NODE\">"), std::string::npos);
  // One normal per triangle, up in the model's frame (turned by the ground's curve).
  const auto normals = between_all(dae, "_Horizon_0-mesh-normals-array\" count=\"6\">", "</float_array>");
  ASSERT_EQ(normals.size(), 1u) << dae;
  const auto n = numbers_in(normals[0]);
  ASSERT_EQ(n.size(), 6u);
  // The 10 km edge spans about 0.00157 radians of the ground's curve, and the flat triangle leans
  // by half of that, 0.0008. This stays within 1e-3 sideways, and the upward part falls short of 1
  // by only 3e-7.
  for (int t = 0; t < 2; ++t) {
    EXPECT_NEAR(n[3 * t], 0, 1e-3);
    EXPECT_NEAR(n[3 * t + 1], 0, 1e-3);
    EXPECT_NEAR(n[3 * t + 2], 1, 1e-6);
  }
  EXPECT_TRUE(dae.ends_with("<scene><instance_visual_scene url=\"#Scene\"/></scene>\n</COLLADA>\n"));

  // Positions in the east-north-up frame of the location: the centre vertex at the origin, the
  // one 10 km east on the central meridian's grid (10 km / 0.9996 on the ground) bent down by
  // about 7.8 m.
  const auto positions = between_all(dae, "-positions-array\" count=\"12\">", "</float_array>");
  ASSERT_EQ(positions.size(), 1u);
  const auto p = numbers_in(positions[0]);
  ASSERT_EQ(p.size(), 12u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], 0, 1e-9);
  // UTM shrinks lengths on the central meridian by 0.9996, so 10000 m on the grid are 10004 m on
  // the ground. The drop is close to 10004^2 / (2 * 6378137) = 7.85 m.
  const double r = 6378137.0, ground = 10000 / 0.9996;
  EXPECT_NEAR(p[3], r * std::sin(ground / r), 0.01);
  EXPECT_NEAR(p[4], 0, 1e-6);
  EXPECT_NEAR(p[5], r * (std::cos(ground / r) - 1), 0.01);
  EXPECT_NEAR(p[5], -7.85, 0.01);
}

TEST(KmlCollada, LineTilesHaveNoNormals) {
  kg::LineMesh lines;
  lines.common.name = "Fault";
  lines.points = {{500000, 5000000, 0}, {500010, 5000000, 0}, {500020, 5000005, 0}};
  lines.primitives = {{{0, 1}}, {{1, 2}}};
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::multi_line(lines), utm32()));
  const std::string dae = text_of(target, "Fault_0.dae");
  // The normals source stays in the document with a count of 0, so the layout is the same as for
  // triangles.
  EXPECT_NE(dae.find("<float_array id=\"_Fault_0-mesh-normals-array\" count=\"0\"></float_array>\n"), std::string::npos);
  EXPECT_NE(dae.find("<accessor source=\"#_Fault_0-mesh-normals-array\" count=\"0\" stride=\"3\">"), std::string::npos);
  // Without normals each corner is a single index and both inputs share offset 0: the segments (0,
  // 1) and (1, 2) give "0 1 1 2", not pairs as in a triangle list.
  EXPECT_NE(dae.find("<lines material=\"mtl-material\" count=\"2\">\n"
                     "<input semantic=\"VERTEX\" source=\"#_Fault_0-mesh-vertices\" offset=\"0\"/>\n"
                     "<input semantic=\"COLOR\" source=\"#_Fault_0-mesh-colours\" offset=\"0\"/>\n<p>\n0 1 1 2 </p></lines>\n"),
            std::string::npos);
  EXPECT_EQ(count_of(dae, "semantic=\"NORMAL\""), 0u);
}

TEST(KmlCollada, TrianglesWithoutAreaGetTheUpNormal) {
  // Two corners at one place, then a point (a, a, a) and a line (a, b, b) beside a proper
  // triangle: the file is written, the triangles without area with the normal (0, 0, 1), and one
  // warning counts them.
  auto t = build_kml_transformation(utm32(), {500000, 5000000, 0});
  ASSERT_TRUE(t);
  const std::vector<Point> vertices{{500000, 5000000, 0}, {500000, 5000000, 0}, {500010, 5000000, 0}, {500000, 5000010, 0}};
  // The first triangle has three different indices and still no area, since vertices 0 and 1
  // coincide. Comparing indices alone would miss it; it takes the positions to notice.
  const std::vector<std::array<std::uint64_t, 3>> triangles{{0, 1, 2}, {3, 3, 3}, {0, 2, 2}, {0, 2, 3}};
  ::testing_support::LogCapture log("warn");
  MemoryWriter target;
  auto file = target.open_file("D_0", "dae");
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_dae(*file, vertices, DaePrimitives(std::span(triangles)), *t, "D_0", kGrey80, "2025-03-04 10:11:12"));
  const std::string dae = text_of(target, "D_0.dae");
  // The three without area get (0, 0, 1) exactly; the proper one points up in the model frame.
  const auto normals = between_all(dae, "_D_0-mesh-normals-array\" count=\"12\">", "</float_array>");
  ASSERT_EQ(normals.size(), 1u) << dae;
  const auto n = numbers_in(normals[0]);
  ASSERT_EQ(n.size(), 12u);
  // Compared exactly, because this normal is a fixed value and not a computed one. Scaling a zero
  // cross product to unit length would divide by zero and put nan into the file.
  EXPECT_EQ(std::vector<double>(n.begin(), n.begin() + 9), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  EXPECT_NEAR(n[9], 0, 1e-5);
  EXPECT_NEAR(n[10], 0, 1e-5);
  EXPECT_NEAR(n[11], 1, 1e-9);
  EXPECT_TRUE(dae.ends_with("</COLLADA>\n"));
  // One line for the whole document that gives the number of triangles, not one line per triangle.
  EXPECT_EQ(log.count("3 triangle(s) without area written with the normal (0, 0, 1)"), 1u);

  // Through the writer: the KML document is finished.
  kg::TriangleMesh m;
  m.common.name = "D";
  m.points = {{500000, 5000000, 0}, {500000, 5000000, 0}, {500010, 5000000, 0}};
  // The only triangle has no area, so the case holds even when nothing proper is left in the tile.
  m.primitives = {{{0, 1, 2}}};
  MemoryWriter whole;
  ASSERT_TRUE(write(whole, BufferedGeometry::tin(m), utm32()));
  EXPECT_TRUE(text_of(whole, "D.kml").ends_with("</kml>\n"));
}

TEST(KmlCollada, TimeStampsAndIds) {
  using kyr_helper::DateTime;
  // The fraction is left out when it is zero, otherwise it has 3, 6 or 9 digits, the fewest that
  // hold it exactly: 250'500'000 ns gives .250500 and 1 ns gives .000000001.
  EXPECT_EQ(dae_time_stamp(*DateTime::from_civil(2025, 3, 4, 10, 11, 12)), "2025-03-04 10:11:12");
  EXPECT_EQ(dae_time_stamp(*DateTime::from_civil(2025, 3, 4, 10, 11, 12, 250'000'000)), "2025-03-04 10:11:12.250");
  EXPECT_EQ(dae_time_stamp(*DateTime::from_civil(2025, 3, 4, 10, 11, 12, 250'500'000)), "2025-03-04 10:11:12.250500");
  EXPECT_EQ(dae_time_stamp(*DateTime::from_civil(2025, 3, 4, 10, 11, 12, 1)), "2025-03-04 10:11:12.000000001");
  EXPECT_EQ(dae_id_text("Horizon_0"), "Horizon_0");
  // Each character that may not stand in an id is replaced by one underscore and runs are not
  // merged, so the length stays the same. Different names can therefore give the same id.
  EXPECT_EQ(dae_id_text("Top <sand> & \"clay\" #1_0"), "Top__sand_____clay___1_0");
  // The replacement works on bytes: the letter a with two dots takes two bytes in UTF-8 and
  // becomes two underscores.
  EXPECT_EQ(dae_id_text("B\xc3\xa4r_2"), "B__r_2");
}

TEST(KmlModelFile, NamesFilesAndKeepsWhatFailed) {
  auto t = build_kml_transformation(utm32(), {500000, 5000000, 0});
  ASSERT_TRUE(t);
  const std::vector<Point> vertices{{500000, 5000000, 0}, {500010, 5000000, 0}, {500000, 5000010, 0}};
  const std::vector<std::array<std::uint64_t, 3>> triangles{{0, 1, 2}};
  const auto depth = property<std::int64_t>("depth", VT::Int64, {1, 2, 3});
  // The span refers to the local `depth` and copies nothing, so `depth` has to outlive each use of
  // the model.
  KmlModel model{vertices, DaePrimitives(std::span(triangles)), std::span(&depth, 1), "Fault", 0, kGrey80};

  MemoryWriter target;
  auto written = write_kml_model_file(*t, model, target, "2025-03-04 10:11:12");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->dae_file, "Fault_0.dae");
  EXPECT_EQ(written->base_name, "Fault");
  EXPECT_EQ(written->number, 0u);
  ASSERT_EQ(written->properties.size(), 1u);
  EXPECT_EQ(written->properties[0].url, "Fault_0_property_depth.bin");

  // A name already taken in the target: the result carries the name the target gave.
  MemoryWriter taken;
  // The number is put in front of the extension, giving Fault_3_1.dae. A link to the model has to
  // use dae_file; built again from base_name and number it would point to the file that was there
  // first.
  taken.reserve_name("Fault_3.dae");
  model.number = 3;
  written = write_kml_model_file(*t, model, taken, "2025-03-04 10:11:12");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->dae_file, "Fault_3_1.dae");

  // A failing COLLADA document leaves its partly written file registered.
  const std::vector<std::array<std::uint64_t, 3>> past{{0, 1, 9}};
  model.primitives = DaePrimitives(std::span(past));
  model.number = 4;
  ASSERT_FALSE(write_kml_model_file(*t, model, target, "2025-03-04 10:11:12"));
  // After a failure the target still lists the file, with its beginning but without its end. A
  // caller must go by the returned status and not by the presence of the file.
  const std::string partial = text_of(target, "Fault_4.dae");
  EXPECT_TRUE(partial.starts_with("<COLLADA ")) << partial;
  EXPECT_FALSE(partial.ends_with("</COLLADA>\n"));
}

// ---- independent readers --------------------------------------------------------------------------

TEST(KmlCheckers, WrittenFilesPassEveryReader) {
  TempDir tmp;
  FileWriter target(tmp.path());
  kg::AttributeList attributes{{ObjectAttributeKey::custom("note"), ObjectAttributeValue::string("a < b & c")}};
  // The property given here has no values and serves as a placeholder; the filled one replaces it
  // below, once the number of vertices is known.
  auto tin = strip_tin("Top <sand> & co", 21846, {property<float>("depth", VT::Float32, {})});
  // One value per vertex.
  auto& mesh = std::get<kg::TriangleMesh>(tin.record());
  auto depth = property<float>("depth", VT::Float32, {});
  for (std::size_t i = 0; i < mesh.points.size(); ++i)
    depth.values.visit([&](auto& c) {
      if constexpr (std::is_same_v<typename std::decay_t<decltype(c)>::element_type, float>) {
        // The value is the index of the vertex, which a float holds exactly at this size.
        c.push(static_cast<float>(i));
      }
    });
  // The mesh is a reference into `tin`, so it has to be completed here, before `tin` is moved into
  // write().
  mesh.common.properties = {depth};
  mesh.common.attributes = attributes;
  KmlWriter settings = utm32();
  settings.geoid_correction = kml_default_projections();
  ASSERT_TRUE(write(target, std::move(tin), settings));
  kg::LineMesh lines;
  lines.common.name = "Fault 7";
  lines.points = {{500000, 5000000, 0}, {500010, 5000000, 0}, {500020, 5000005, 0}};
  lines.primitives = {{{0, 1}}, {{1, 2}}};
  ASSERT_TRUE(write(target, BufferedGeometry::multi_line(lines), settings));
  ASSERT_TRUE(target.finish());

  std::size_t daes = 0;
  for (const auto& path : target.written_files()) {
    SCOPED_TRACE(path.string());
    const auto ext = path.extension();
    if (ext == ".kml") {
      EXPECT_TRUE(checker_accepts(Checker::Xmllint, path));
    }
    if (ext != ".dae") continue;
    ++daes;
    EXPECT_TRUE(checker_accepts(Checker::Xmllint, path));
    EXPECT_TRUE(checker_accepts(Checker::OpenColladaValidator, path));
    auto run = kyr_testing::run_checker(Checker::Pycollada, path);
    ASSERT_TRUE(run.ok()) << run.output;
    // The reader has to recognise a primitive of one of the two kinds. A document that loads but
    // holds no geometry would not pass.
    EXPECT_TRUE(run.output.find("TriangleSet") != std::string::npos || run.output.find("LineSet") != std::string::npos)
        << run.output;
  }
  // Two tiles for the 21846 triangles and one for the lines. The count also makes sure that the
  // checks in the loop have run.
  EXPECT_EQ(daes, 3u);
  // The name follows the sanitising of file names, one underscore per character: " <" gives two
  // and "> & " gives four.
  auto ogr = kyr_testing::run_program("ogrinfo", {"-ro", "-al", "-q", (tmp / "Top__sand____co.kml").string()});
  EXPECT_TRUE(ogr.ok()) << ogr.output;
}

TEST(KmlCheckers, ReadersRefuseBrokenModels) {
  // The checkers the writer's tests rely on do notice a broken model.
  auto t = build_kml_transformation(utm32(), {500000, 5000000, 0});
  ASSERT_TRUE(t);
  const std::vector<Point> vertices{{500000, 5000000, 0}, {500010, 5000000, 0}, {500000, 5000010, 0}};
  const std::vector<std::array<std::uint64_t, 3>> triangles{{0, 1, 2}};
  MemoryWriter target;
  auto file = target.open_file("M_0", "dae");
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_dae(*file, vertices, DaePrimitives(std::span(triangles)), *t, "M_0", kGrey80, "2025-03-04 10:11:12"));
  const std::string good = text_of(target, "M_0.dae");
  TempDir tmp;
  testing_support::write_file(tmp / "good.dae", good);
  // The unchanged document has to pass first; only then do the refusals below say something about
  // the damage.
  EXPECT_TRUE(checker_accepts(Checker::Pycollada, tmp / "good.dae"));
  EXPECT_TRUE(checker_accepts(Checker::OpenColladaValidator, tmp / "good.dae"));

  std::string dangling = good;
  const std::string ref = "source=\"#_M_0-mesh-normals\"";
  // Without this check a changed id would make replace() throw, as its position would be npos. The
  // closing quote in `ref` keeps it from matching the longer id that ends in "-normals-array".
  ASSERT_NE(dangling.find(ref), std::string::npos);
  dangling.replace(dangling.find(ref), ref.size(), "source=\"#_M_0-mesh-elsewhere\"");
  testing_support::write_file(tmp / "dangling.dae", dangling);
  // The XML is still well formed and only the reference leads nowhere, so this needs a reader that
  // follows references.
  EXPECT_FALSE(kyr_testing::run_checker(Checker::Pycollada, tmp / "dangling.dae").ok());

  testing_support::write_file(tmp / "truncated.dae", good.substr(0, good.size() / 2));
  EXPECT_FALSE(kyr_testing::run_checker(Checker::OpenColladaValidator, tmp / "truncated.dae").ok());
  EXPECT_FALSE(kyr_testing::run_checker(Checker::Pycollada, tmp / "truncated.dae").ok());
}

TEST(KmlRegistry, KmlOptionsNeedAnSrs) {
  WriterOptionsAbi options{writer_options::Kml{}};
  // The options carry no SRS and no context is given, so the request has to fail here, before
  // there is a writer that could open a file.
  auto w = write_feature_with_boxed_writer(writer_registry(), options);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "KML writer requires a SRS but none was supplied.");
  auto settings = kml_writer_from(writer_options::Kml{}, epsg("32632"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(KmlGeometryWriter(*settings).debug_text().substr(0, 9), "KmlWriter");
  // The download's SRS reaches the writer through the context.
  WriterContext context;
  context.srs = epsg("32632");
  auto placed = write_feature_with_boxed_writer(writer_registry(), options, context);
  ASSERT_TRUE(placed) << placed.error().display();
  // The code can only come from the context, since the options are the same ones that failed
  // above.
  EXPECT_NE((*placed)->debug_text().find("32632"), std::string::npos) << (*placed)->debug_text();
}

} // namespace
} // namespace kyr_writers::kml
