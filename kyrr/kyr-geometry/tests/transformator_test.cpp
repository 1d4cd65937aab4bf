/*
 * Builds spatial references from records or text, pairs them into transformations, and applies
 * these to points, boxes, grids and whole geometries. The GDAL cases use known map positions to
 * check axis order, caching, error texts and use from several threads. The cases with a simple
 * affine map count calls and check what has changed and what has stayed, also after a failure.
 * Geographic coordinates are given longitude first.
 */
#include "kyr_geometry/transformator.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {
namespace {

// Borrows the handle: the SpatialRef must live as long as it is used. A temporary passed in lasts
// until the end of the full expression, which is enough for the nested calls below.
OGRSpatialReferenceH h(const SpatialRef& s) { return static_cast<OGRSpatialReferenceH>(s.get()); }

// GDAL allocates the text, so it is copied before CPLFree releases it. If the export leaves the
// pointer null, the result is an empty string.
std::string wkt(const SpatialRef& s) {
  char* text = nullptr;
  OSRExportToWkt(h(s), &text);
  std::string out = text ? text : "";
  CPLFree(text);
  return out;
}

Srs epsg(std::string code, std::string type = "EPSG") { return Srs{std::nullopt, "", std::nullopt, std::move(type), std::move(code)}; }

// Unwraps a result, or records a test failure with the error chain and returns an empty reference.
// ASSERT macros cannot be used in a function that returns a value, so the calling test runs on
// after a failure.
SpatialRef must(kyr_helper::Result<SpatialRef> r) {
  EXPECT_TRUE(r) << r.error().chain();
  return r ? std::move(*r) : SpatialRef();
}

// x -> x + 10, y -> 2y, z -> z - 1; counts calls and fails on x == 666.
class Affine final : public CoordinateTransformation {
public:
  explicit Affine(bool identity = false) : identity_(identity) {}
  void debug(kyr_helper::DebugWriter& w) const override { w.raw("Affine"); }
  bool is_identity() const override { return identity_; }
  kyr_helper::Status transform(std::span<double> x, std::span<double> y, std::span<double> z) override {
    ++calls;
    // The whole of x is searched before anything is written, so a failing call leaves the spans as
    // they were. It has already been counted in calls.
    for (double v : x)
      if (v == 666) return kyr_helper::fail_message("bad point");
    for (auto& v : x) v += 10;
    for (auto& v : y) v *= 2;
    for (auto& v : z) v -= 1;
    return {};
  }
  std::shared_ptr<CoordinateTransformation> inverse() const override { return std::make_shared<Affine>(); }
  int calls = 0;

private:
  bool identity_;
};

// The caller keeps its own pointer to the map, so it can read calls after the transformator has
// used it.
Transformator affine(std::shared_ptr<Affine> a) { return Transformator{std::move(a), std::make_shared<EmptyPass>()}; }

TEST(SrsFromDefinition, EpsgCodes) {
  const auto ref = wkt(must(srs_from_definition(epsg("4326"))));
  // The authority name is matched without regard to case, and a leading plus in the code is
  // accepted. Comparing the full WKT shows that the same system came out.
  EXPECT_EQ(wkt(must(srs_from_definition(epsg("4326", "epsg")))), ref);
  EXPECT_EQ(wkt(must(srs_from_definition(epsg("+4326")))), ref);
  // The code must parse as an unsigned 32-bit number: spaces are not trimmed, a minus is an
  // invalid digit, and 4294967296 is 2^32, one more than fits.
  const std::pair<const char*, const char*> bad[] = {
      {"", "cannot parse integer from empty string"},
      {" 4326", "invalid digit found in string"},
      {"-4326", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
  };
  for (const auto& [code, message] : bad) {
    auto r = srs_from_definition(epsg(code));
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().display(), message);
  }
  // 999999 parses, so it gets as far as the GDAL lookup and fails there. Only the start of the
  // message is compared, since the rest is GDAL's own text.
  auto unknown = srs_from_definition(epsg("999999"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with("OGR method 'OSRImportFromEPSG' returned error: '"));
}

TEST(SrsFromDefinition, OtherForms) {
  // The PROJ text takes precedence over the authority code: this code would fail to parse if it
  // were read.
  Srs p = epsg("not a number");
  p.proj4_param = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
  auto s = must(srs_from_definition(p));
  char* proj4 = nullptr;
  OSRExportToProj4(h(s), &proj4);
  EXPECT_NE(std::string(proj4).find("+zone=33"), std::string::npos);
  CPLFree(proj4);
  EXPECT_EQ(OSRGetAxisMappingStrategy(h(s)), OAMS_TRADITIONAL_GIS_ORDER);

  auto crs84 = must(srs_from_definition(epsg("CRS84", "ogc")));
  EXPECT_EQ(wkt(crs84), wkt(must(spatial_ref_from_user_input("OGC:CRS84"))));
  auto esri = must(srs_from_definition(epsg("102100", "esri")));
  EXPECT_TRUE(esri);

  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("error"));
  kyr_helper::tracing::add_sink(sink);
  // An authority that is not known, without PROJ text, both returns an error and logs one error
  // event.
  auto custom = srs_from_definition(epsg("1", "Custom"));
  // The sink and filter are reset before the asserts, since a failing ASSERT leaves the test at
  // once and would let them affect later tests.
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().display(),
            "Any custom SRS authority needs to use `proj4_param` to define how the SRS actually looks like");
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_TRUE(sink->events()[0].message.starts_with("Unknown SRS definition"));
}

TEST(SrsFromDefinition, AxisOrder) {
  auto trad = must(srs_from_definition(epsg("4326")));
  EXPECT_EQ(OSRGetAxisMappingStrategy(h(trad)), OAMS_TRADITIONAL_GIS_ORDER);
  auto user = must(spatial_ref_from_user_input("EPSG:4326"));
  EXPECT_EQ(OSRGetAxisMappingStrategy(h(user)), OAMS_TRADITIONAL_GIS_ORDER);
  EXPECT_FALSE(spatial_ref_from_user_input("no such thing"));
}

// EPSG:4326 names latitude first; our coordinates are longitude first whichever way the
// references were made. Known point: 9 E 0 N is the false easting of UTM zone 32, and
// 500000 E 5538630.70 N in zone 32 is 9 E 50 N.
TEST(GdalTransformation, LongitudeFirstWhateverTheAuthoritySays) {
  // Forces the order of the authority, latitude first for EPSG:4326, onto a reference. The
  // transformation must still read x as longitude and give the same result as in the first case.
  auto authority_order = [](const char* text) {
    auto s = must(spatial_ref_from_user_input(text));
    OSRSetAxisMappingStrategy(h(s), OAMS_AUTHORITY_COMPLIANT);
    return s;
  };
  struct Case {
    const char* name;
    std::shared_ptr<GdalTransformation> t;
    Point in;
    double x, y, tolerance;
  };
  const Case cases[] = {
      {"user input 4326 -> 32632", srs_pair_new(must(spatial_ref_from_user_input("EPSG:4326")),
                                                 must(spatial_ref_from_user_input("EPSG:32632")), false),
       {9.0, 0.0, 0.0}, 500000.0, 0.0, 1e-6},
      {"authority order given, 4326 -> 32632", srs_pair_new(authority_order("EPSG:4326"), authority_order("EPSG:32632"), false),
       {9.0, 0.0, 0.0}, 500000.0, 0.0, 1e-6},
      {"user input 25832 -> 4326", srs_pair_new(must(spatial_ref_from_user_input("EPSG:25832")),
                                                 must(spatial_ref_from_user_input("EPSG:4326")), false),
       {500000.0, 5538630.70, 0.0}, 9.0, 50.0, 1e-6},
      {"WKT and PROJ text", srs_pair_new(must(spatial_ref_from_user_input("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs")),
                                          must(spatial_ref_from_user_input(wkt(must(srs_from_definition(epsg("4326")))))),
                                          false),
       {500000.0, 5538630.70, 0.0}, 9.0, 50.0, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = {c.in.x}, y = {c.in.y}, z = {c.in.z};
    ASSERT_TRUE(c.t->transform(x, y, z));
    EXPECT_NEAR(x[0], c.x, c.tolerance);
    EXPECT_NEAR(y[0], c.y, c.tolerance);
  }
}

TEST(SrsRecordOf, AuthorityWhereKnownElsePROJText) {
  auto epsg_record = srs_record_of(must(spatial_ref_from_user_input("EPSG:25832")));
  ASSERT_TRUE(epsg_record) << epsg_record.error().chain();
  EXPECT_EQ(*epsg_record, (Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"}));
  // The reference goes out as WKT and is parsed again, so the code has to be found in the text
  // itself.
  auto from_wkt = srs_record_of(must(spatial_ref_from_user_input(wkt(must(srs_from_definition(epsg("4326")))))));
  ASSERT_TRUE(from_wkt);
  EXPECT_EQ(from_wkt->code, "4326");

  for (const char* text : {"+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs", "OGC:CRS84"}) {
    SCOPED_TRACE(text);
    auto r = srs_record_of(must(spatial_ref_from_user_input(text)));
    ASSERT_TRUE(r) << r.error().chain();
    // srs_from_definition uses the PROJ text before any code, so the rebuilt reference below rests
    // on this field.
    ASSERT_TRUE(r->proj4_param);
    // The record builds back into the same system.
    auto back = must(srs_from_definition(*r));
    EXPECT_TRUE(OSRIsSame(h(back), h(must(spatial_ref_from_user_input(text)))));
  }
  // An empty reference gives an error, so callers need not test for one first.
  EXPECT_FALSE(srs_record_of(SpatialRef{}));
}

// A geographic CRS that claims the code of a geocentric one makes PROJ read a null pointer when it
// searches the CRS's operations: it is refused where a text becomes a spatial reference, where a
// reference becomes a record, and before a transformation of one is made.
TEST(SpatialRefChecks, AGeographicCrsClaimingAGeocentricCodeIsRefused) {
  const std::string hostile = R"(GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
                              R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4978"]])";
  const std::string refusal =
      "The spatial reference \"own\" is a geographic CRS but claims the code EPSG:4978, which names a geocentric CRS";
  // Goes straight to the C API, because spatial_ref_from_user_input would refuse the text and the
  // later checks could not be reached.
  const auto raw = [&] {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    EXPECT_EQ(OSRSetFromUserInput(srs, hostile.c_str()), OGRERR_NONE);
    return SpatialRef(srs);
  };
  auto from_text = spatial_ref_from_user_input(hostile);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().display(), refusal);
  auto record = srs_record_of(raw());
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().display(), refusal);
  for (const bool hostile_source : {true, false}) {
    SCOPED_TRACE(hostile_source ? "source" : "target");
    auto wgs84 = must(spatial_ref_from_user_input("EPSG:4326"));
    // srs_pair_new has no way to return an error, so the refusal appears at the first transform.
    // Just one branch runs, so wgs84 is moved from once.
    auto t = hostile_source ? srs_pair_new(raw(), std::move(wgs84), false) : srs_pair_new(std::move(wgs84), raw(), false);
    std::vector<double> x = {9}, y = {50}, z = {0};
    auto moved = t->transform(x, y, z);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().display(), refusal);
  }
}

TEST(SrsNameAndAuthority, ReadsBack) {
  auto r = srs_name_and_authority(must(srs_from_definition(epsg("4326"))));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, (Srs{std::nullopt, "WGS 84", std::nullopt, "EPSG", "4326"}));
  EXPECT_EQ(kyr_helper::debug_text(*r),
            R"(Srs { id: None, name: "WGS 84", proj4_param: None, code_type: "EPSG", code: "4326" })");

  // This PROJ text names no authority, so there is nothing to read back. Unlike srs_record_of,
  // this function does not fall back on PROJ text.
  Srs p;
  p.proj4_param = "+proj=longlat +ellps=GRS80 +no_defs";
  auto none = srs_name_and_authority(must(srs_from_definition(p)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Failed to get auth name");
}

TEST(SpatialRefMutex, DeepCopiesAreIndependent) {
  SpatialRefMutex a = spatial_ref_mutex_new(must(srs_from_definition(epsg("4326"))));
  // Kept behind a pointer so that the copy can be destroyed while the original lives on.
  auto b = std::make_unique<SpatialRefMutex>(spatial_ref_mutex_deep_clone(a));
  {
    auto ga = a.lock();
    auto gb = b->lock(); // distinct mutexes: both can be held at once
    EXPECT_NE(a.locked_ref().get(), b->locked_ref().get());
  }
  // Destroying the copy must leave the original readable; if both shared one handle, the name
  // check below would read freed memory.
  b.reset();
  auto guard = a.lock();
  EXPECT_EQ(a.locked_ref().name(), "WGS 84");
}

TEST(GdalTransformation, Wgs84ToUtm32) {
  auto target = must(srs_from_definition(epsg("32632")));
  auto t = gdal_transformation_new(epsg("4326"), std::move(target), false);
  ASSERT_TRUE(t) << t.error().chain();
  auto tr = new_srs_transformator(*t);
  std::vector<Point> pts = {{9.0, 0.0, 5.0}, {9.0, 0.0, 7.0}};
  ASSERT_TRUE(transformator_transform_points(tr, pts));
  EXPECT_NEAR(pts[0].x, 500000.0, 1e-6);
  EXPECT_NEAR(pts[0].y, 0.0, 1e-6);
  EXPECT_NEAR(pts[0].z, 5.0, 1e-6);

  // The cached transformation serves later calls, and the inverse maps back.
  std::vector<Point> more = {{15.0, 0.0, 0.0}};
  ASSERT_TRUE(transformator_transform_points(tr, more));
  // A newly made pair serves as the reference. The comparison is exact, not within a tolerance,
  // because reuse must not alter the result at all.
  auto fresh = srs_pair_new(must(srs_from_definition(epsg("4326"))), must(srs_from_definition(epsg("32632"))), false);
  std::vector<double> fx = {15.0}, fy = {0.0}, fz = {0.0};
  ASSERT_TRUE(fresh->transform(fx, fy, fz));
  EXPECT_EQ(more[0].x, fx[0]);
  auto back = new_srs_transformator((*t)->inverse());
  // pts still holds the UTM values from the first call, so this undoes that step: 500000, 0 goes
  // back to 9, 0.
  ASSERT_TRUE(transformator_transform_points(back, pts));
  EXPECT_NEAR(pts[0].x, 9.0, 1e-9);
  EXPECT_NEAR(pts[0].y, 0.0, 1e-9);

  std::vector<Point> none;
  EXPECT_TRUE(transformator_transform_points(tr, none));

  // Latitude 100 lies beyond the pole, so the call fails. The error names both systems, and the
  // point keeps its old value because a failed call writes nothing back.
  std::vector<Point> bad = {{9.0, 100.0, 0.0}};
  auto err = transformator_transform_points(tr, bad);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().display().starts_with(
      "Invalid coordinate range while transforming points from 'EPSG:4326' to 'EPSG:32632': '"))
      << err.error().display();
  EXPECT_EQ(bad[0].y, 100.0);
}

TEST(GdalTransformation, SharedBetweenThreads) {
  auto t = srs_pair_new(must(srs_from_definition(epsg("4326"))), must(srs_from_definition(epsg("32632"))), false);
  auto tr = new_srs_transformator(t);
  // Sized before the threads start and never resized, so the references they hold stay valid. Each
  // thread writes to its own list and needs no lock for it.
  std::vector<std::vector<Point>> results(6);
  {
    // The jthreads join when this block ends, so results is read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&tr, &r] {
        for (int i = 0; i < 20; ++i) {
          std::vector<Point> pts = {{9.0, 0.0, 0.0}, {10.0, 45.0, 100.0}};
          // A failed call adds nothing. The count of 40 below, 20 rounds of 2 points, therefore
          // also proves that no call failed.
          if (transformator_transform_points(tr, pts)) r.insert(r.end(), pts.begin(), pts.end());
        }
      });
  }
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), 40u);
    // The two points alternate in each list, so i % 2 picks the matching one from the first
    // thread's first round.
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i], results[0][i % 2]);
  }
}

TEST(GdalTransformation, TemporalZAxisIsLeftAlone) {
  // The last argument marks z as time. From geographic 3D to geocentric coordinates z would
  // normally be replaced, and a height of 123456 would add about 122 km to x, so the checks show
  // that z is neither written nor used.
  auto t = srs_pair_new(must(srs_from_definition(epsg("4979"))), must(srs_from_definition(epsg("4978"))), true);
  std::vector<double> x = {9.0}, y = {0.0}, z = {123456.0};
  ASSERT_TRUE(t->transform(x, y, z));
  EXPECT_EQ(z[0], 123456.0);
  EXPECT_NEAR(x[0], 6378137.0 * std::cos(9.0 * M_PI / 180), 1e-3); // as if z were 0
  EXPECT_TRUE(kyr_helper::debug_text(*t).starts_with("GdalTransformation { source: SpatialRefMutex("));
}

TEST(Transformator, CollectionStopsAtTheFirstFailingPart) {
  auto a = std::make_shared<Affine>();
  auto part = [](double x) { return BufferedGeometry::point_set(PointSet{{}, {Point{x, 1, 1}}}); };
  auto g = BufferedGeometry::collection(SubdividedGeometry{{}, {}});
  auto& parts = g.get_if<SubdividedGeometry>()->parts;
  parts.push_back(part(1));
  parts.push_back(part(666));
  parts.push_back(part(3));
  // Parts are transformed in order and there is no rollback: the first stays changed, the failing
  // one keeps its values and the third is never reached. After an error the collection may
  // therefore be half transformed.
  EXPECT_FALSE(transformator_transform_geometry(affine(a), g));
  EXPECT_EQ(parts[0].get_if<PointSet>()->points[0], (Point{11, 2, 0}));
  EXPECT_EQ(parts[1].get_if<PointSet>()->points[0], (Point{666, 1, 1}));
  EXPECT_EQ(parts[2].get_if<PointSet>()->points[0], (Point{3, 1, 1}));
}

TEST(Transformator, VoxetKeepsBoundsAndGetsTransformedAxes) {
  auto a = std::make_shared<Affine>();
  RegularGrid grid;
  grid.common.origin = Point{1, 2, 3};
  // The three sizes differ, so an axis divided by another axis's cell count would give a wrong
  // orientation.
  grid.bounds = GridBound{{0, 0, 0}, {2, 4, 5}};
  grid.orientation = GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto g = BufferedGeometry::voxet(grid);
  ASSERT_TRUE(transformator_transform_geometry(affine(a), g));
  const auto& out = *g.get_if<RegularGrid>();
  EXPECT_EQ(out.bounds, grid.bounds);
  EXPECT_EQ(out.common.origin, (Point{11, 4, 2}));
  // Box edges (2,0,0), (0,4,0), (0,0,5) become (2,0,0), (0,8,0), (0,0,5); divided by 2, 4, 5.
  EXPECT_EQ(out.orientation, (GridOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}));
  EXPECT_EQ(a->calls, 2);

  RegularGrid flat = grid;
  // With no cells along the third axis, its box edge cannot be divided into cell steps. The grid
  // is refused and left whole, its origin included.
  flat.bounds = GridBound{{0, 0, 0}, {2, 4, 0}};
  auto before = flat;
  EXPECT_FALSE(transformator_transform_grid(affine(a), flat));
  EXPECT_EQ(flat, before);
}

TEST(Transformator, IdentityLeavesTheBoxUntouched) {
  auto a = std::make_shared<Affine>(true);
  // An x of 666 would make the map fail, so success here, with no calls counted, shows that the
  // identity was skipped.
  BoundingBox box{{666, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const auto before = box;
  ASSERT_TRUE(transformator_transform_box(affine(a), box));
  EXPECT_EQ(box, before);
  EXPECT_EQ(a->calls, 0);
}

TEST(Transformator, SGridSplitNodesAndPointsInTwoCalls) {
  auto a = std::make_shared<Affine>();
  SplitNodes nodes;
  nodes.push(FullSplitNode{{}, 0, Point{1, 1, 1}});
  nodes.push(FullSplitNode{{}, 1, Point{2, 2, 2}});
  // The bounds span 2 * 1 * 1 nodes, which matches the two points given.
  auto s = sgrid_new({}, GridBound{{0, 0, 0}, {2, 1, 1}}, {Point{0, 0, 0}, Point{1, 0, 0}}, std::nullopt, false,
                     std::move(nodes), {}, 0);
  ASSERT_TRUE(s) << s.error().chain();
  auto g = BufferedGeometry::sgrid(std::move(*s));
  ASSERT_TRUE(transformator_transform_geometry(affine(a), g));
  EXPECT_EQ(a->calls, 2);
  const auto& out = *g.get_if<SGrid>();
  EXPECT_EQ(out.points[1], (Point{11, 0, -1}));
  ASSERT_EQ(out.split_nodes.len(), 2u);
  // Split destinations are moved as well as grid points: (1, 1, 1) becomes (1 + 10, 1 * 2, 1 - 1)
  // = (11, 2, 0).
  EXPECT_EQ(out.split_nodes.entries()[0].destination, (Point{11, 2, 0}));
  EXPECT_EQ(out.split_nodes.entries()[1].destination, (Point{12, 4, 1}));
  EXPECT_EQ(out.split_nodes.entries_of(1).size(), 1u); // the node index is rebuilt
}

// A long point list goes through a transformation in one call, each point where it was: the
// copies in and out run in parallel blocks. An identity transformation is not called at all.
TEST(Transformator, LongPointListsInOneCallAndIdentityNotAtAll) {
  // 100003 is prime, so it cannot be cut into several equal blocks and an uneven one has to be
  // handled. Each x is distinct, so a point copied to the wrong place is noticed.
  std::vector<Point> points(100'003);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = Point{double(i) + 0.5, -double(i) / 4, double(i % 7)};
  const auto before = points;
  auto a = std::make_shared<Affine>();
  ASSERT_TRUE(transformator_transform_points(affine(a), points));
  EXPECT_EQ(a->calls, 1);
  // Mismatches are counted and checked once, so a fault does not print a message per point. Exact
  // equality holds because the expected values come from the same arithmetic.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    wrong += points[i] == Point{before[i].x + 10, before[i].y * 2, before[i].z - 1} ? 0 : 1;
  EXPECT_EQ(wrong, 0u);
  auto identity = std::make_shared<Affine>(true);
  auto g = BufferedGeometry::point_set(PointSet{{}, before});
  ASSERT_TRUE(transformator_transform_geometry(affine(identity), g));
  EXPECT_EQ(identity->calls, 0);
  EXPECT_EQ(g.get_if<PointSet>()->points, before);
}

} // namespace
} // namespace kyr_geometry
