/*
 * Checks how points are placed along a position line, how names become file stems, and how a
 * composite profile is shared out among writers. Recording writers append to one common log, so a
 * test can compare the whole order of calls with a list of strings. Small builders make lines,
 * tins and profiles and tag parts with the kind that decides which writer gets them. The log is
 * held by raw pointer, so tests declare it before the writers that use it. Warnings are counted
 * through a sink installed only while its counter object lives.
 */
#include "kyr_writers/profile.hpp"

#include <gtest/gtest.h>

#include "kyr_helper/tracing.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
namespace tracing = kyr_helper::tracing;
using kg::Point;

// Counts warnings during its own lifetime. The sink exists before the constructor body runs, as
// its member initializer comes first. The destructor turns the filter off instead of restoring an
// earlier one, so two of these must not overlap: the end of the inner one would silence the outer
// one.
struct WarningCount {
  std::shared_ptr<tracing::CaptureSink> sink = std::make_shared<tracing::CaptureSink>();
  WarningCount() {
    tracing::set_filter(tracing::Filter::parse("warn"));
    tracing::add_sink(sink);
  }
  ~WarningCount() {
    tracing::remove_sink(sink);
    tracing::set_filter(tracing::Filter::off());
  }
  std::size_t out_of_bounds() const {
    std::size_t n = 0;
    // With start position 0, rfind can match only at index 0, which makes this a prefix test; the
    // bool then adds 0 or 1.
    for (const auto& e : sink->events()) n += e.message.rfind("out of bounds?", 0) == 0;
    return n;
  }
};

TEST(ProfilePosition, SegmentsEndsAndTolerance) {
  const std::vector<Point> straight = {{0, 0, 0}, {10, 0, 0}};
  const auto d = profile_line_distances(straight);
  struct Case {
    Point p;
    double s;
    bool warns;
  };
  // The z of 7 has no effect on the position. Past the end, x = 12 lies 2 beyond the last point
  // and gives 10 - 2 = 8; before the start, x = -3 gives its distance 3 from the first point. Both
  // still give a result, with a warning and no error. A sideways offset of 0.00001 is tolerated.
  for (const Case& c : {Case{{4, 0, 7}, 4, false}, Case{{12, 0, 7}, 8, true}, Case{{-3, 0, 7}, 3, true},
                        Case{{4, 0.00001, 0}, 4, false}}) {
    WarningCount log;
    auto s = profile_position(c.p, straight, d);
    ASSERT_TRUE(s);
    EXPECT_NEAR(*s, c.s, 1e-9) << c.p.x;
    EXPECT_EQ(log.out_of_bounds(), c.warns ? 1u : 0u) << c.p.x;
  }
  // Twice the tolerated offset warns on either side of the line, so the limit lies between the two
  // values and the sign doesn't matter.
  for (double y : {0.00002, -0.00002}) {
    WarningCount log;
    ASSERT_TRUE(profile_position({4, y, 0}, straight, d));
    EXPECT_EQ(log.out_of_bounds(), 1u);
  }

  const std::vector<Point> corner = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const auto dc = profile_line_distances(corner);
  EXPECT_EQ(dc, (std::vector<double>{0, 10, 20}));
  // The first leg is 10 long and the point lies 4 along the second, hence 14. The corner itself is
  // on both legs and gives 10 from either.
  EXPECT_DOUBLE_EQ(*profile_position({10, 4, 1}, corner, dc), 14);
  EXPECT_DOUBLE_EQ(*profile_position({10, 0, 1}, corner, dc), 10);

  const std::vector<Point> one = {{1, 1, 0}};
  // One point makes no segment to measure along. From (1, 1) to (4, 5) the distance is 5, and it
  // is subtracted from the line's length of 0, as the overshoot of 2 was from 10 above.
  EXPECT_DOUBLE_EQ(*profile_position({4, 5, 0}, one, profile_line_distances(one)), -5);
  // The doubled first point makes a segment of length zero; it must neither spoil the result nor
  // cause a warning.
  const std::vector<Point> repeated = {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}};
  WarningCount log;
  EXPECT_DOUBLE_EQ(*profile_position({4, 0, 0}, repeated, profile_line_distances(repeated)), 4);
  EXPECT_EQ(log.out_of_bounds(), 0u);
  // The missing points decide here: the call fails although the distance list has an entry.
  auto none = profile_position({4, 0, 0}, {}, std::vector<double>{0});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Position line needs to contain at least one point");
}

TEST(SubfeatureName, WordsLowerCasedAndJoined) {
  EXPECT_EQ(subfeature_name("Fault Plane"), "fault_plane");
  // Whitespace at the ends is dropped and a mixed run inside gives a single underscore. A blank
  // name gives an empty string, not an error.
  EXPECT_EQ(subfeature_name("  Fault \t  Plane \n"), "fault_plane");
  EXPECT_EQ(subfeature_name("   "), "");
  // Lower-casing reaches beyond ASCII, and a no-break space separates words like any other space.
  EXPECT_EQ(subfeature_name("ÄRA\u00a0Zone"), "\u00e4ra_zone");
}

// ---- the writer ------------------------------------------------------------------------------

using Log = std::vector<std::string>;

// Uses its label both as file stem and as log prefix, so the label "line" leaves "line MultiLine"
// in the log and line.txt in the target. The entry is made after loading and before the file is
// opened. The const method can append because only the pointer is const, not the log.
class FileNamedAfterGeometry final : public GeometryWriter {
public:
  FileNamedAfterGeometry(std::string label, Log* log) : label_(std::move(label)), log_(log) {}
  std::string debug_text() const override { return label_; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override {
    KYR_TRY(auto g, source.load());
    log_->push_back(label_ + " " + std::string(kg::geometry_tag_name(g.tag())));
    KYR_TRY(auto f, target.open_file(label_, "txt"));
    return f.write(kyr_helper::debug_text(g));
  }

private:
  std::string label_;
  Log* log_;
};

// Logs each step and opens no file, so files found in a target come from another writer.
class RecordingSubWriter final : public IncrementalWriter {
public:
  explicit RecordingSubWriter(Log* log) : log_(log) {}
  std::string debug_text() const override { return "RecordingSubWriter"; }
  Status check_geometry(GeometryKind kind, bool props) override {
    log_->push_back(fmt::format("check {} {}", kg::geometry_kind_name(kind), props));
    return {};
  }
  Status begin_output(OutputTarget&, std::string_view stem) override {
    log_->push_back(fmt::format("begin {}", stem));
    return {};
  }
  Status write_geometry(OutputTarget&, BufferedGeometry g) override {
    // Any tag other than MultiLine is read as a triangle mesh, so other geometries don't fit here.
    // The geometry also needs at least one point, since front() on an empty list is undefined.
    const auto& pts = g.tag() == GeometryTag::MultiLine ? std::get<kg::LineMesh>(g.record()).points
                                                         : std::get<kg::TriangleMesh>(g.record()).points;
    log_->push_back(fmt::format("write {} {}", kg::geometry_tag_name(g.tag()), kyr_helper::debug_text(pts.front())));
    return {};
  }
  Result<std::vector<std::string>> finish_output(OutputTarget&) override {
    log_->push_back("finish");
    return std::vector<std::string>{};
  }

private:
  Log* log_;
};

BufferedGeometry tagged(BufferedGeometry g, std::optional<std::string> kind) {
  if (kind) g.common().attributes.push_back({kg::ObjectAttributeKey::subfeature_kind(), kg::ObjectAttributeValue::string(*kind)});
  return g;
}

BufferedGeometry line(std::vector<Point> pts, std::optional<std::string> kind) {
  kg::LineMesh m;
  m.points = std::move(pts);
  // Comparing i + 1 with the size avoids size() - 1, which would wrap around for an empty list.
  // Three points give the segments 0-1 and 1-2; one point or none gives no segment.
  for (std::uint64_t i = 0; i + 1 < m.points.size(); ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  return tagged(BufferedGeometry::multi_line(std::move(m)), std::move(kind));
}

BufferedGeometry tin(std::optional<std::string> kind) {
  kg::TriangleMesh m;
  m.points = {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}};
  m.primitives = {kg::Triangle{{0, 1, 2}}};
  return tagged(BufferedGeometry::tin(std::move(m)), std::move(kind));
}

// The name "P" starts the stems of the sub-feature output, as in "P_horizon".
BufferedGeometry profile(std::vector<BufferedGeometry> parts) {
  kg::SubdividedGeometry s;
  s.common.name = "P";
  s.parts = std::move(parts);
  return BufferedGeometry::profile(std::move(s));
}

// All writers share one log, so it shows the order between them too. No test has a part of kind
// "Unused"; its writer must stay silent and cause no error.
std::unique_ptr<CompositeProfileWriter> make_writer(Log* log) {
  auto w = std::make_unique<CompositeProfileWriter>(std::make_unique<FileNamedAfterGeometry>("line", log), std::nullopt);
  w->add_subfeature_writer("Fault Zone  A", std::make_unique<RecordingSubWriter>(log), CoordinateSpace::Paper2d);
  w->add_subfeature_writer("Horizon", std::make_unique<RecordingSubWriter>(log), CoordinateSpace::RealWorld3d);
  w->add_subfeature_writer("Unused", std::make_unique<RecordingSubWriter>(log), CoordinateSpace::Paper2d);
  return w;
}

Status write(const CompositeProfileWriter& w, OutputTarget& target, BufferedGeometry g) {
  InMemorySource src(std::move(g));
  return w.write_file(target, src);
}

TEST(CompositeProfileWriter, WritesGroupsThenThePositionLine) {
  Log log;
  auto w = make_writer(&log);
  MemoryWriter target;
  auto r = write(*w, target,
                 profile({line({{4, 0, 7}, {5, 0, 1}}, "Fault Zone  A"), tin("Horizon"), line({{6, 0, 2}, {7, 0, 2}}, "Fault Zone  A"),
                          line({{0, 0, 0}, {10, 0, 0}}, "Position Line")}));
  ASSERT_TRUE(r) << r.error().display();
  // Both fault parts land in one group with a single check, begin and finish, although the tin
  // stands between them. On paper, (4, 0, 7) becomes (4, 7, 0): position along the line, then
  // height. The real-world tin keeps its coordinates. The position line comes last.
  EXPECT_EQ(log, (Log{"check MultiLine false", "begin P_fault_zone_a", "write MultiLine Point { x: 4.0, y: 7.0, z: 0.0 }",
                      "write MultiLine Point { x: 6.0, y: 2.0, z: 0.0 }", "finish", "check Tin false", "begin P_horizon",
                      "write Tin Point { x: 1.0, y: 2.0, z: 3.0 }", "finish", "line MultiLine"}));
  EXPECT_EQ(target.written_files(), (std::vector<fs::path>{"line.txt"}));

  // The sub-feature writers are used up; a profile of only its position line still writes.
  log.clear();
  MemoryWriter again;
  ASSERT_TRUE(write(*w, again, profile({line({{0, 0, 0}, {1, 0, 0}}, "Position Line")})));
  EXPECT_EQ(log, (Log{"line MultiLine"}));
  // The first write consumed the Horizon writer, so a composite writer serves each sub-feature
  // kind once, even though write_file is const.
  auto second = write(*w, again, profile({tin("Horizon"), line({{0, 0, 0}, {1, 0, 0}}, "Position Line")}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "Did not find a subfeature writer for Horizon");
}

TEST(CompositeProfileWriter, RefusesBadProfilesBeforeWriting) {
  struct Case {
    std::string name;
    std::function<BufferedGeometry()> make;
    std::string message;
  };
  // The kind sits on the collection while its parts stay untagged. One part is accepted as a
  // position line, two are not.
  const auto one_line_collection = [](std::size_t n) {
    kg::SubdividedGeometry c;
    for (std::size_t i = 0; i < n; ++i) c.parts.push_back(line({{0, 0, 0}, {1, 0, 0}}, std::nullopt));
    return tagged(BufferedGeometry::collection(std::move(c)), "Position Line");
  };
  // No position line and several of them give different messages. A tin is fine for the real-world
  // Horizon writer but refused by the paper one. An empty position line counts as found and fails
  // for its lack of points.
  const std::vector<Case> cases = {
      {"not a profile", [] { return tin("Horizon"); }, "Unsupported geometry type"},
      {"no kind", [] { return profile({tin(std::nullopt)}); }, "Geological profile is missing line classification"},
      {"no line", [] { return profile({tin("Horizon")}); }, "No position line found"},
      {"lower-case kind is no position line",
       [] { return profile({line({{0, 0, 0}}, "position line")}); }, "No position line found"},
      {"two lines", [] { return profile({line({{0, 0, 0}}, "Position Line"), line({{1, 0, 0}}, "Position Line")}); },
       "Found no position line or found more than one position line"},
      {"line is a tin", [] { return profile({tin("Position Line")}); }, "Position line is no line"},
      {"collection of two", [&] { return profile({one_line_collection(2)}); }, "Position line is no line"},
      {"paper tin", [] { return profile({tin("Fault Zone  A"), line({{0, 0, 0}, {1, 0, 0}}, "Position Line")}); },
       "Unsupported geometry type"},
      {"paper points, empty line", [] { return profile({line({{1, 1, 1}}, "Fault Zone  A"), line({}, "Position Line")}); },
       "Position line needs to contain at least one point"},
  };
  for (const auto& c : cases) {
    Log log;
    // A new writer for each case, because sub-feature writers can't be used twice.
    auto w = make_writer(&log);
    MemoryWriter target;
    auto r = write(*w, target, c.make());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.message) << c.name;
    EXPECT_TRUE(target.written_files().empty()) << c.name;
  }
  Log log;
  auto w = make_writer(&log);
  MemoryWriter target;
  EXPECT_TRUE(write(*w, target, profile({one_line_collection(1)})));
}

TEST(MultiWriterWrapper, RecordsOnlyItsOwnFilesAndTheTargetKeepsAll) {
  // Declared before the target, so the directory is destroyed after it.
  testing_support::TempDir tmp;
  FileWriter target(tmp.path());
  ASSERT_TRUE(target.open_file("earlier", "txt"));
  Log log;
  MultiWriterWrapper wrapper(std::make_unique<FileNamedAfterGeometry>("sub", &log));
  ASSERT_TRUE(wrapper.write_geometry(target, tin(std::nullopt)));
  auto files = wrapper.finish_output(target);
  ASSERT_TRUE(files);
  // The file opened before the wrapper existed is left out of the wrapper's list but still counted
  // by the target, which therefore has two.
  EXPECT_EQ(*files, (std::vector<std::string>{(tmp.path() / "sub.txt").string()}));
  EXPECT_EQ(target.written_files().size(), 2u);
  ASSERT_TRUE(target.finish());
}

TEST(GeometryKindOf, CollectionsAnswerForTheirFirstPart) {
  kg::SubdividedGeometry inner;
  inner.parts.push_back(BufferedGeometry::point_set({}));
  kg::SubdividedGeometry outer;
  outer.parts.push_back(BufferedGeometry::collection(std::move(inner)));
  // The search goes through both nested collections down to the point set. An empty collection has
  // no first part and so no kind, yet its skip flag is true.
  EXPECT_EQ(*geometry_kind_of(BufferedGeometry::collection(std::move(outer))), GeometryKind::PointSet);
  EXPECT_FALSE(geometry_kind_of(BufferedGeometry::collection({})));
  EXPECT_TRUE(skip_properties_flag(BufferedGeometry::collection({})));
}

} // namespace
} // namespace kyr_writers
