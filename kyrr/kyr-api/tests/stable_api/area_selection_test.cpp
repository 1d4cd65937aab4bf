// The area-selection polygon from each source kind (a box, rings, a file, a stored feature) and
// the navigation line of the SEG-Y readers, against the stand-in where a feature is downloaded.

#include <filesystem>
#include <fstream>
#include <random>

#include "exports_fixture.hpp"
#include "kyr3_api/area_selection.hpp"
#include "kyr_common.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_stable_feature.pb.h"

namespace {

using namespace kyr3_api;
using namespace kyr_stable_testing;
namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("kyr-area-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing, which in a destructor would end
  // the program.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path write(const std::string& name, const std::string& content) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the returned path.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

using Ring = std::vector<std::pair<double, double>>;
// Keeps the order of the rings and also the empty ones, so a dropped ring shows up in a
// comparison. Heights are left out.
std::vector<Ring> rings_of(const ::AreaLimiter& a) {
  std::vector<Ring> out;
  for (const auto& p : a.polygon().polygons()) {
    Ring r;
    for (const auto& pt : p.points()) r.emplace_back(pt.x(), pt.y());
    out.push_back(std::move(r));
  }
  return out;
}

// Sets the selection alone; load mode, SRS and the other fields stay as constructed, and tests add
// what they need.
AreaLimiterAbi polygon(PolygonAbi p) {
  AreaLimiterAbi a;
  a.selection = std::move(p);
  return a;
}

class AreaSelection : public StableFixture {
protected:
  // A running total, so a test that has already downloaded must compare with a count taken before
  // the step.
  std::size_t downloads() { return calls("/KyrStableFeatureApi/DownloadFeatureAsSfs").size(); }
  // Returns the error text, or "(converted)" when the conversion succeeds. Comparing with
  // EXPECT_NE against that marker therefore asks for a failure of any wording.
  std::string failure(const AreaLimiterAbi& a) {
    auto r = area_limiter_to_proto(*client_, a);
    return r ? std::string("(converted)") : r.error().display();
  }
};

TEST_F(AreaSelection, BoxesAndGivenRingsAreConvertedWithoutReadingAnything) {
  AreaLimiterAbi box;
  box.selection = kyr3_api::BoundingBox{{1, 2, 3}, {4, 0, 0}, {0, 5, 0}, {0, 0, 6}};
  box.load_mode = LoadModeAbi::Mode0;
  box.load_threshold = LoadThresholdAbi::Threshold1;
  // Zero is a given width and must still be marked as present on the wire, hence the has_ check
  // below.
  box.safe_area_width = 0.0;
  box.load_primitives_touching_selection = true;
  box.requested_selection_srs = RequestSrsAbi{SrsDbIdAbi{25832}, AxisMappingAbi::AuthorityCompliant};
  auto wire = area_limiter_to_proto(*client_, box);
  ASSERT_TRUE(wire) << wire.error().display();
  EXPECT_EQ(wire->box().o().z(), 3.0);
  EXPECT_EQ(wire->box().w().z(), 6.0);
  // The wire numbers do not follow the digits in the names: Mode0 goes out as 1 and Threshold1 as
  // 0.
  EXPECT_EQ(wire->load_mode(), 1);
  EXPECT_EQ(wire->load_threshold(), 0);
  EXPECT_TRUE(wire->has_safe_area_width());
  EXPECT_TRUE(wire->load_primitives_touching_selection());
  EXPECT_EQ(wire->selection_srs().srs_id(), 25832);
  EXPECT_EQ(wire->selection_srs().axis_mapping(), 1);

  struct Case {
    std::vector<std::vector<kyr3_api::Point>> rings;
    std::optional<double> z_min, z_max;
    std::vector<Ring> want;
    bool limitation;
  };
  // The first ring is open, so its first point is appended. The second starts and ends at 0, 0
  // with heights 1 and 3 and counts as closed, since only x and y are compared. In the third, an
  // empty ring stays empty and a single point is not doubled. A limitation is written only in the
  // first case, where both z_min and z_max are given.
  const std::vector<Case> cases{
      {{{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}}}, 1.0, 2.0, {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, true},
      {{{{0, 0, 1}, {1, 0, 2}, {0, 0, 3}}}, 1.0, std::nullopt, {{{0, 0}, {1, 0}, {0, 0}}}, false},
      {{{}, {{2, 2, 0}}}, std::nullopt, 4.0, {{}, {{2, 2}}}, false},
  };
  for (const auto& c : cases) {
    // A feature source is not consulted when rings are given.
    auto a = polygon(PolygonAbi{GeometryDbIdAbi{12345}, c.z_min, c.z_max, c.rings});
    auto w = area_limiter_to_proto(*client_, a);
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(rings_of(*w), c.want);
    EXPECT_EQ(w->polygon().has_limitation(), c.limitation);
    EXPECT_EQ(w->load_mode(), 0);
  }
  EXPECT_EQ(downloads(), 0u);

  // A bad EPSG text fails before anything is downloaded.
  auto bad = polygon(PolygonAbi{GeometryDbIdAbi{1}, {}, {}, {}});
  bad.requested_selection_srs = RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "43x6"}, std::nullopt};
  EXPECT_NE(failure(bad), "(converted)");
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(AreaSelection, PolygonsAreReadFromFilesOfTheReaderFormats) {
  TempDir dir;
  // The line is left open on purpose and comes back with 0, 0 appended; the multipoint becomes a
  // ring of its own with one point.
  dir.write("outline.sfs", "multilinestring z ((0 0 0, 4 0 0, 4 4 0))\nmultipoint z ((9 9 9))\n");
  dir.write("surface.sfs", "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))\n");
  auto from = [&](const std::string& name, FileFormat format) {
    return polygon(PolygonAbi{FileParamsAbi{name, dir.path().string(), format}, {}, {}, {}});
  };
  auto wire = area_limiter_to_proto(*client_, from("outline.sfs", FileFormat::SFS));
  ASSERT_TRUE(wire) << wire.error().display();
  EXPECT_EQ(rings_of(*wire), (std::vector<Ring>{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{9, 9}}}));
  EXPECT_EQ(failure(from("surface.sfs", FileFormat::SFS)), "Unsupported geometry selected as polygon");
  // No outline.csv was written, yet the error names the format, so the format is refused before
  // the file is looked for.
  EXPECT_EQ(failure(from("outline.csv", FileFormat::CSV)), "CSV is an unsupported input format for a polygon");
  EXPECT_NE(failure(from("missing.sfs", FileFormat::SFS)), "(converted)");
  // A name that leaves the directory is refused by the reader's input.
  EXPECT_NE(failure(from("../outside.sfs", FileFormat::SFS)), "(converted)");
}

TEST_F(AreaSelection, PolygonsAreTakenFromStoredFeaturesInTheSelectionsSrs) {
  const auto cls = make_class("outlines");
  const auto outline = upload(cls, "outline", {"multilinestring z ((0 0 0, 2 0 0, 2 2 0, 0 0 0))"});
  const auto surface = upload(cls, "surface", {"tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))"});
  // A feature without any geometry, which has its own message, different from that of an
  // unsupported geometry.
  const auto empty = upload(cls, "empty", {});

  auto from = [](std::int64_t id) {
    auto a = polygon(PolygonAbi{GeometryDbIdAbi{id}, 0.0, 10.0, {}});
    // The SRS wanted for the selection is also the one the outline is downloaded in, as the
    // recorded request shows.
    a.requested_selection_srs = RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt};
    return a;
  };
  auto wire = area_limiter_to_proto(*client_, from(outline.id));
  ASSERT_TRUE(wire) << wire.error().display();
  EXPECT_EQ(rings_of(*wire), (std::vector<Ring>{{{0, 0}, {2, 0}, {2, 2}, {0, 0}}}));
  EXPECT_EQ(wire->polygon().limitation().z_max(), 10.0);
  const auto asked = last_request<::DownloadFeatureAsSfsRequest>("/KyrStableFeatureApi/DownloadFeatureAsSfs");
  EXPECT_EQ(asked.feature_id(), outline.id);
  // Only the geometry is needed for a polygon, so properties are skipped and no lock is taken.
  EXPECT_TRUE(asked.skip_properties());
  EXPECT_FALSE(asked.with_lock());
  EXPECT_EQ(asked.requested_srs().srs_id(), 4326);
  EXPECT_FALSE(asked.has_area_limiter());

  EXPECT_EQ(failure(from(surface.id)), "Unsupported geometry selected as polygon");
  EXPECT_EQ(failure(from(empty.id)), "No polygon data returned from server.");
  EXPECT_NE(failure(from(424242)), "(converted)");

  // The SFS download of another feature limited by that polygon: two downloads, the second
  // carrying the converted limiter.
  const auto target = upload(cls, "target", {"multipoint z ((1 1 1))"});
  DownloadSfsRequest d;
  d.feature_id = static_cast<std::uint64_t>(target.id);
  d.area_limiter = from(outline.id);
  // The count so far includes the conversions above, so the checks below are relative to it.
  const std::size_t before = downloads();
  EXPECT_TRUE(STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).ok());
  EXPECT_EQ(downloads(), before + 2);
  // The outline is fetched first, so the last request is the one for the target, with the rings
  // already filled in.
  const auto limited = last_request<::DownloadFeatureAsSfsRequest>("/KyrStableFeatureApi/DownloadFeatureAsSfs");
  EXPECT_EQ(rings_of(limited.area_limiter()), (std::vector<Ring>{{{0, 0}, {2, 0}, {2, 2}, {0, 0}}}));
  // A failing limiter ends the download before its own request.
  d.area_limiter = from(surface.id);
  const auto failed = STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d)));
  EXPECT_EQ(failed.message(), "Unsupported geometry selected as polygon");
  // One more than before: the surface was downloaded to be judged, and the target was not
  // requested again.
  EXPECT_EQ(downloads(), before + 3);
}

// The points of all lines in the file are joined into one list in file order, so the break between
// two lines is lost. No client is needed, hence a plain TEST.
TEST(NavigationLine, PathsAreReplacedByThePointsOfTheLine) {
  TempDir dir;
  dir.write("line.sfs", "multilinestring z ((0 0 1, 1 0 2), (5 5 5, 6 6 6))\n");
  dir.write("points.sfs", "multipoint z ((1 2 3), (4 5 6))\n");
  dir.write("surface.sfs", "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))\n");
  // Each call starts from fresh settings and returns the error text, empty on success, with the
  // navigation line as the call left it.
  auto resolve = [&](std::optional<kyr_parsers::segy::NavigationLine> line) {
    kyr_parsers::segy::ExtendedSegySettings s;
    s.navigation_line = std::move(line);
    auto r = resolve_navigation_line(s);
    return std::make_pair(r ? std::string() : r.error().display(), s.navigation_line);
  };
  auto path = [&](const std::string& name) {
    return std::optional<kyr_parsers::segy::NavigationLine>(kyr_parsers::segy::NavigationLine{(dir.path() / name).string()});
  };
  using Points = std::vector<kyr3_api::Point>;
  auto [e1, line] = resolve(path("line.sfs"));
  EXPECT_EQ(e1, "");
  // std::get throws if the value is still a path, so this also checks that the path was replaced.
  EXPECT_EQ(std::get<Points>(line->value), (Points{{0, 0, 1}, {1, 0, 2}, {5, 5, 5}, {6, 6, 6}}));
  auto [e2, points] = resolve(path("points.sfs"));
  EXPECT_EQ(e2, "");
  EXPECT_EQ(std::get<Points>(points->value), (Points{{1, 2, 3}, {4, 5, 6}}));

  const std::string no_extension = (dir.path() / "line").string();
  // Only surface.sfs exists, and it is refused for its content. The other three names have no file
  // behind them, so their messages come from the extension alone, and the last one quotes the full
  // path.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"surface.sfs", "Unsupported geometry selected as navigation line."},
      {"line.PL", "Navigation file must be in the Gocad, Shapefile, X3dom or Ifc format."},
      {"line.ifc", "Navigation file must be in the Gocad, Shapefile, X3dom or Ifc format."},
      {"line", "File format for navigation line (" + no_extension + ") could not be determined."},
  };
  for (const auto& [name, message] : refused) {
    auto [e, unchanged] = resolve(path(name));
    EXPECT_EQ(e, message) << name;
    EXPECT_EQ(unchanged, path(name)); // the settings are left as they were
  }
  // Points and nothing pass unchanged.
  const kyr_parsers::segy::NavigationLine given{Points{{1, 1, 1}}};
  // A line that already holds points is not read from anywhere and compares equal to what was
  // given.
  EXPECT_EQ(resolve(given).second, std::optional(given));
  EXPECT_EQ(resolve(std::nullopt).second, std::nullopt);
}

TEST_F(AreaSelection, ALoadRequestKeepsItsFieldsAndGetsTheConvertedLimiter) {
  ::LoadFeature2Request load;
  load.set_feature_id(77);
  load.set_with_lock(true);
  load.mutable_area_limiter()->set_load_mode(1); // a limiter already there is replaced
  auto rings = polygon(PolygonAbi{GeometryDbIdAbi{1}, {}, {}, {{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}}}});
  auto filled = fill_load_request_area(*full_, load, rings);
  ASSERT_TRUE(filled) << filled.error().display();
  EXPECT_EQ(filled->feature_id(), 77);
  EXPECT_TRUE(filled->with_lock());
  // The old limiter had load mode 1 and the new one has 0. Merging the two messages could have
  // kept the 1, so this shows a replacement.
  EXPECT_EQ(filled->area_limiter().load_mode(), 0);
  // The open triangle is closed here as well, and the count below shows that the feature id beside
  // the rings was not fetched.
  EXPECT_EQ(rings_of(filled->area_limiter()), (std::vector<Ring>{{{0, 0}, {3, 0}, {3, 3}, {0, 0}}}));
  EXPECT_EQ(downloads(), 0u);

  // A limiter that cannot be converted fails the step with the conversion's message.
  auto csv = polygon(PolygonAbi{FileParamsAbi{"outline.csv", "/nonexistent", FileFormat::CSV}, {}, {}, {}});
  auto refused = fill_load_request_area(*full_, load, csv);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "CSV is an unsupported input format for a polygon");
}

} // namespace
