// Stored features coloured by a stored colour map on the client side, end to end over TLS: a
// feature downloaded coloured into the web viewer's files (grid slices and iso-faces by the kind
// of the feature, one coloured POP geometry otherwise), a web cache with its coloured outputs,
// and a 2D SEG-Y line written as the web viewer's plane files named after the colour map,
// replaced by a second write.

#include <gtest/gtest.h>

#include <string_view>

#include <filesystem>
#include <mutex>
#include <fstream>
#include <random>
#include <set>
#include <tuple>

#include <csignal>
#include <sys/resource.h>

#include "../../../kyr-network/tests/receiving_geometry/stream_builder.hpp"
#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_colors.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ErrorKind;
namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace cm = kyr3_api::colormaps_api;

// Request paths under which the tests look up recorded server calls. Comparing the number of
// recorded requests before and after a call shows how far it got before it failed.
const std::string kLoad = "/KyrFeatureApi/load_feature2";
const std::string kGetMap = "/KyrColormaps/GetColormap";

// Builds a line along x with one point per trace, 10 apart, and one segment between neighbouring
// traces. Each trace holds the sample index minus one, so four samples give -1, 0, 1, 2: the first
// and third hit the ends of the segments in stored_map, and the last lies beyond them.
kg::BufferedGeometry segy_line(std::size_t traces, std::size_t samples) {
  kg::LineMesh m;
  m.common.name = "line";
  for (std::size_t i = 0; i < traces; ++i) m.points.push_back({10.0 * static_cast<double>(i), 0, 0});
  // Written as i + 1 < traces because the counter is unsigned: traces - 1 would wrap round for
  // zero traces, while this form gives no segments for zero or one.
  for (std::size_t i = 0; i + 1 < traces; ++i) m.primitives.push_back({{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < traces; ++i) {
    std::vector<float> trace(samples);
    for (std::size_t s = 0; s < samples; ++s) trace[s] = static_cast<float>(s) - 1.0f;
    // One push stores a whole trace as the value of one point, which keeps the property as long as
    // the point list.
    v.as<kg::PropertyValueType::VecFloat32>().push(trace);
  }
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return kg::BufferedGeometry::segy2d(std::move(m));
}

// One triangle with a scalar at each corner. The property has the same name as the one on the
// line, so both geometries fit the class that SetUp makes.
kg::BufferedGeometry tin() {
  kg::TriangleMesh t;
  t.common.name = "tin";
  t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  t.primitives = {{{0, 1, 2}}};
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : {0.0, 5.0, 10.0}) v.as<kg::PropertyValueType::Float64>().push(x);
  t.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return kg::BufferedGeometry::tin(std::move(t));
}

// Packs plain doubles into a Float64 property. The caller must pass as many values as the geometry
// has elements of the given alignment, since nothing is checked here.
kg::GeometryProperty f64(const std::string& name, kg::PropertyAlignment alignment, const std::vector<double>& values) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
  return kg::GeometryProperty(name, alignment, std::move(v));
}

/// Two cells along u in the classes 1 and 2.
kg::RegularGrid two_cells() {
  // The grid range is 2 x 1 x 1 and the property holds two values, 1 for the first step along u
  // and 2 for the second. These are the two values that class_map colours.
  kg::PropertyList props;
  props.push_back(f64("Amplitude", kg::PropertyAlignment::PointAligned, {1, 2}));
  return kg::regular_grid_new("vox", std::move(props), {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
                              {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

/// 3 x 3 x 3 nodes, 2 x 2 x 2 cells: the lower layer class 1, the upper class 2.
kg::SGrid layered_sgrid() {
  kg::GeometryCommon common;
  common.name = "layers";
  // Eight values, one per cell, with w as the slowest axis: 1, 1, 1, 1 for the lower layer, then
  // 2, 2, 2, 2 for the upper one.
  std::vector<double> values;
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) values.push_back(w == 0 ? 1.0 : 2.0);
  common.properties.push_back(f64("Amplitude", kg::PropertyAlignment::CellAligned, values));
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 3}}, {}, std::nullopt, false, {}, {},
                         kg::SGRID_CELL_PROPERTIES);
  // The helper returns a grid, so it cannot use a fatal gtest assertion, which needs a void
  // function. The exception fails the calling test instead.
  if (!g) throw std::runtime_error(g.error().display());
  // The 27 nodes are pushed after the grid is made, u fastest and w slowest: (0,0,0), (1,0,0),
  // (2,0,0), (0,1,0) and so on. Another nesting would put nodes in the wrong places without any
  // change in their count.
  for (int w = 0; w < 3; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 3; ++u) g->push_point({double(u), double(v), double(w)});
  return std::move(*g);
}

// A single tetrahedron whose four corners take the values 1, 2, 1, 2, so both classes of class_map
// occur in it.
kg::BufferedGeometry tetrahedra() {
  kg::TetrahedralMesh t;
  t.common.name = "tetra";
  t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  t.primitives = {{{0, 1, 2, 3}}};
  t.common.properties.push_back(f64("Amplitude", kg::PropertyAlignment::PointAligned, {1, 2, 1, 2}));
  return kg::BufferedGeometry::tetrahedral(std::move(t));
}

/// A discrete map of the classes 1 and 2 for the properties named "Amplitude".
::GetColormapResponse class_map(std::int64_t id) {
  ::GetColormapResponse m;
  auto& d = *m.mutable_colormap();
  d.set_id(id);
  d.set_name("classes");
  // The web cache calls below pass colour map ids but no property, so this pattern is what ties
  // the map to the property.
  d.set_regex("Amplitude");
  d.mutable_updated_at()->set_seconds(1);
  int ordering = 0;
  for (const char* value : {"1", "2"}) {
    auto* q = m.add_quanta();
    q->set_value(value);
    q->set_label(std::string("class ") + value);
    // The counter is raised here, before the colours are chosen. Value "1" is stored with ordering
    // 0 and then sees ordering == 1, so it becomes red; value "2" is stored with ordering 1, sees
    // 2 and becomes blue. Moving the increment below the colours would shift them.
    q->set_ordering(ordering++);
    q->mutable_color()->set_r(ordering == 1 ? 1.0f : 0.0f);
    q->mutable_color()->set_b(ordering == 2 ? 1.0f : 0.0f);
  }
  return m;
}

::GetColormapResponse stored_map(std::int64_t id, bool with_quanta) {
  ::GetColormapResponse m;
  auto& d = *m.mutable_colormap();
  d.set_id(id);
  d.set_name("map");
  d.mutable_nodata_color()->set_r(1);
  d.mutable_updated_at()->set_seconds(1);
  // Two segments ending at -1 and at 1. Green is 0 at the first end and 1 at the second, so values
  // between them run from black to green when the map is read as continuous.
  for (double v : {-1.0, 1.0}) {
    auto* s = m.add_segments();
    s->set_to_value(v);
    s->mutable_to_color()->set_g(v > 0 ? 1.0f : 0.0f);
  }
  // The segments stay in place when the quantum is added, so a map with quanta offers both forms
  // and the client has to choose between them.
  if (with_quanta) {
    auto* q = m.add_quanta();
    q->set_value("0");
    q->mutable_color()->set_b(1);
  }
  return m;
}

// Gives each test a private directory, a class with two properties, a stored line and surface, and
// three colour maps. It also holds the helpers that encode arguments for the calls under test.
// Tests may replace maps or downloads on the server, as SetUp stores them again for the next test.
class ColouringsTest : public ServiceFixture {
protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // Two random words in the name keep test processes that run at the same time out of each
    // other's directories. The tests compare whole directory listings, so a shared directory would
    // break them.
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kyr-colourings-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    // The two property names differ in case only. A lookup that ignored case could pick the wrong
    // one, and the tests check the id that reaches the server against the id of "Amplitude".
    const auto fc = make_class_with("lines", {property("Amplitude", kyr3_api::PropertyDataTypeAbi::VecFloat32),
                                              property("amplitude", kyr3_api::PropertyDataTypeAbi::Float32)});
    class_id_ = fc.id;
    amplitude_ = id_of(fc, "Amplitude");
    line_ = server_.state().add_feature("line", class_id_, 9, 0).id;
    server_.server().downloads().put_feature(line_, stream_builder::upload_of(segy_line(3, 4), 4));
    // The surface is put in the same class as the line, so the id in amplitude_ is found for both
    // features. That lets a test get past the property lookup with a geometry of the wrong kind.
    surface_ = server_.state().add_feature("surface", class_id_, 1, 0).id;
    server_.server().downloads().put_feature(surface_, stream_builder::upload_of(tin(), 4));
    // Map 7 has segments only, map 8 has segments and a quantum, and map 9 has the two classes. Id
    // 99 is left unstored, and the tests use it as the failing map.
    server_.server().colours().replace_map(7, stored_map(7, false));
    server_.server().colours().replace_map(8, stored_map(8, true));
    server_.server().colours().replace_map(9, class_map(9));
  }
  struct Stored {
    std::int64_t id = 0, amplitude = 0;
  };
  /// A feature of a class of its own kind holding one property "Amplitude", described by both
  /// the feature and the stable services.
  Stored stored_feature(const std::string& name, kyr3_api::FeatureTypeAbi type, const kg::BufferedGeometry& g) {
    // The encoded arguments below are named locals, so their buffers stay alive until the call
    // returns. The call reports the length of its reply and passes the bytes back through this
    // pointer, and both go to take() for decoding.
    std::uint8_t* out = nullptr;
    const Bytes n = enc(name + " class"), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}), t = enc(type),
                attrs = enc(std::vector<kyr3_api::NewFeatureAttributeAbi>{}),
                props = enc(std::vector<kyr3_api::NewFeaturePropertyAbi>{
                    property("Amplitude", kyr3_api::PropertyDataTypeAbi::Float64)}),
                cs = enc(std::int32_t{0}), tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
        full_, ARG(n), ARG(owner), ARG(srs), ARG(t), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
    const auto fc = take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>();
    // A feature has to be known in three places: the server state gives its id, the download
    // service holds its geometry under that id, and the stable service holds its description. The
    // id comes first because the other two are keyed by it.
    const auto id = server_.state().add_feature(name, fc.id, static_cast<int>(type), 0).id;
    server_.server().downloads().put_feature(id, stream_builder::upload_of(g, 4));
    auto& stable = server_.server().stable();
    // The description is filled in place through the reference d, inside the service's own map, so
    // the lock is held until the function returns.
    std::lock_guard lock(stable.mutex);
    auto& d = stable.features[id].description;
    d.set_id(id);
    d.set_name(name);
    d.set_type(static_cast<::FeatureClassType>(type));
    d.set_feature_class_id(fc.id);
    auto& box = *d.mutable_box();
    // Calling the mutable accessor marks the origin as present while its coordinates stay at 0.
    // Without it the box would have no origin field at all. With the three axes below, the box
    // covers 2 x 1 x 1, the extent of two_cells().
    box.mutable_o();
    box.mutable_u()->set_x(2);
    box.mutable_v()->set_y(1);
    box.mutable_w()->set_z(1);
    return {id, id_of(fc, "Amplitude")};
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // still lets the base fixture shut down.
    fs::remove_all(dir_, ec);
    ServiceFixture::TearDown();
  }

  // Writes one SEG-Y line through the FFI. The property can be named by class and name or by its
  // id, as the identifier takes either. Depth mode is fixed to false, and the SRS is left out
  // unless a test passes one.
  Outcome line(std::int64_t geometry, const kyr3_api::FeaturePropertyIdentifierAbi& p, std::int64_t map,
               const fs::path& dir, std::optional<kyr3_api::RequestSrsAbi> srs = std::nullopt) {
    const Bytes g = enc(geometry), pb = enc(p), m = enc(map), depth = enc(false), s = enc(srs), d = enc(dir.string());
    return FULL_CALL(colormaps_api, write_segy_2d_line2, ARG(g), ARG(pb), ARG(m), ARG(depth), ARG(s), ARG(d));
  }
  // Runs a coloured download into a directory below dir_. The request is filled with wrong feature
  // and property ids on purpose: the separate feature and property arguments must win, and the
  // download test checks this on the request that the server received.
  Outcome coloured(std::int64_t feature, const kyr3_api::FeaturePropertyIdentifierAbi& p, std::int64_t map,
                   kyr_writers::WriterOptionsAbi options, const std::string& out = "out") {
    kyr3_api::DownloadSaveFileRequestAbi r;
    r.output_path = (dir_ / out).string();
    r.download_params.params.feature_ids = {1, 2, 3}; // overridden
    r.download_params.params.simplex_property_ids = std::vector<std::int64_t>{99};
    r.download_params.writer_options = std::move(options);
    const Bytes f = enc(feature), pb = enc(p), m = enc(map), req = enc(r);
    return FULL_CALL(colormaps_api, get_colors_from_idx_pop2, ARG(f), ARG(pb), ARG(m), ARG(req));
  }
  // Lists the entries directly below dir_, subdirectories included, without descending into them.
  // The iterator throws if dir_ is gone, whereas names_in() accepts a missing directory.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  // Ids given by the server in SetUp. amplitude_ belongs to the VecFloat32 property "Amplitude",
  // not to its lower-case neighbour.
  std::int64_t class_id_ = 0, amplitude_ = 0, line_ = 0, surface_ = 0;
};

TEST_F(ColouringsTest, SegyLineAsPlaneFilesNamedAfterTheColourMap) {
  auto first = line(line_, kyr3_api::PropertyNameAndId{"Amplitude", class_id_}, 7, dir_);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first.bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(files().count("inline_7.json"));
  EXPECT_TRUE(files().count("inline_7_points.bin"));
  // Each point takes three floats of 4 bytes, so 12 bytes per trace and 36 for the file.
  EXPECT_EQ(fs::file_size(dir_ / "inline_7_points.bin"), 3u * 12u); // three traces, x y z floats
  // The download asked for the line with the found property alone, and no SRS.
  const auto load = last_request<::LoadFeature2Request>(kLoad);
  EXPECT_EQ(load.feature_id(), line_);
  ASSERT_EQ(load.simplex_property_ids_size(), 1);
  EXPECT_EQ(load.simplex_property_ids(0), amplitude_);
  EXPECT_FALSE(load.has_srs());

  // The same again replaces the files; another map adds its own beside them.
  const auto before = files();
  { std::ofstream(dir_ / "inline_7.json") << "stale"; }
  // This time the property is given by id, so both ways of naming it are covered. The stale file
  // was closed at the end of its block, so its text is on disk before the second write starts.
  ASSERT_TRUE(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_).ok());
  EXPECT_EQ(files(), before);
  std::ifstream json(dir_ / "inline_7.json");
  const std::string doc((std::istreambuf_iterator<char>(json)), {});
  // The planted text held no file name, so finding one here shows that the document was written
  // anew and not merely left in place.
  EXPECT_NE(doc.find("inline_7_points.bin"), std::string::npos) << doc;
  ASSERT_TRUE(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 8, dir_).ok()); // quanta win: discrete
  EXPECT_TRUE(files().count("inline_8.json"));
  EXPECT_TRUE(files().count("inline_8_points.bin"));
  // Both maps lead to the same number of files, and the map id in their names keeps the two sets
  // apart.
  EXPECT_EQ(files().size(), before.size() * 2);
}

TEST_F(ColouringsTest, SegyLineRefusals) {
  // A name differing in case only is another property; unknown ids neither.
  auto wrong_case = line(line_, kyr3_api::PropertyNameAndId{"AMPLITUDE", class_id_}, 7, dir_);
  EXPECT_EQ(wrong_case.message(), "no property found");
  EXPECT_EQ(wrong_case.kind(), ErrorKind::Internal);
  EXPECT_EQ(line(line_, kyr3_api::FeatureItemIdAbi{12345}, 7, dir_).message(), "no property found");
  // Neither lookup failure caused a download, so the property is resolved before the geometry is
  // requested. This check has to stay ahead of the calls below that do download.
  EXPECT_TRUE(calls(kLoad).empty());
  // A failing colour map: nothing is written.
  EXPECT_EQ(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 99, dir_).kind(), ErrorKind::ColormapNotFound);
  EXPECT_TRUE(files().empty());
  // A colour-map reply without its description.
  server_.server().colours().replace_map(9, ::GetColormapResponse{});
  EXPECT_EQ(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 9, dir_).message(), "Panic: 'Field `colormap` is Some.'");
  // A missing directory fails in the writer, after both calls.
  const auto maps_before = calls(kGetMap).size();
  auto missing = line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_ / "missing");
  EXPECT_EQ(missing.kind(), ErrorKind::Internal);
  // The colour map is fetched again for this call, although an earlier call in the test failed on
  // other grounds: the directory is not examined before the request goes out.
  EXPECT_EQ(calls(kGetMap).size(), maps_before + 1);
  EXPECT_FALSE(calls(kLoad).empty());
  // The plane writer does not create its target directory. This differs from the coloured
  // download, whose output directory the tests do not create beforehand.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // Not a SEG-Y line.
  EXPECT_EQ(line(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_).message(),
            "Expected a segy 2d, but got something else");
  // An EPSG text that is no number ends the call before the download.
  const auto loads = calls(kLoad).size();
  auto bad_srs = line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_,
                      kyr3_api::RequestSrsAbi{kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Epsg, "x"}, std::nullopt});
  EXPECT_FALSE(bad_srs.ok());
  // The count is unchanged, so the SRS text is parsed before any geometry is requested.
  EXPECT_EQ(calls(kLoad).size(), loads);
  EXPECT_TRUE(files().empty());
  // A depth-mode byte 2 does not decode.
  const Bytes g = enc(line_), pb = enc(kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{amplitude_}}),
              m = enc(std::int64_t{7}), two = Bytes{2}, s = Bytes{0}, d = enc(dir_.string());
  // The call is made directly because the line() helper encodes a C++ bool, which cannot carry the
  // value 2. The other arguments are valid, so the error can come from this byte alone.
  EXPECT_NE(FULL_CALL(colormaps_api, write_segy_2d_line2, ARG(g), ARG(pb), ARG(m), ARG(two), ARG(s), ARG(d))
                .message()
                .find("invalid boolean value: 2"),
            std::string::npos);
}

// Follows one coloured download from its result back to the request the server saw, then checks
// which failure is reported when several are possible.
TEST_F(ColouringsTest, FeatureDownloadedColoured) {
  kyr_writers::WriterOptionsAbi pop;
  pop.value = kyr_writers::writer_options::KyrWebPop{};
  auto done = coloured(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, pop);
  ASSERT_TRUE(done.ok()) << done.message();
  const auto result = done.value<kyr3_api::SaveResultAbi>();
  EXPECT_FALSE(result.file_names.empty());
  // The names in the result are relative to the output directory, so they have to be joined to it
  // before they can be looked up.
  for (const auto& f : result.file_names) EXPECT_TRUE(fs::exists(dir_ / "out" / f)) << f;
  EXPECT_FALSE(result.lock);
  // Only the feature and the found property reach the download.
  const auto load = last_request<::LoadFeature2Request>(kLoad);
  EXPECT_EQ(load.feature_id(), surface_);
  ASSERT_EQ(load.simplex_property_ids_size(), 1);
  EXPECT_EQ(load.simplex_property_ids(0), amplitude_);

  // By name (case counts): the class's description.
  EXPECT_EQ(coloured(surface_, kyr3_api::PropertyNameAndId{"AMPLITUDE", class_id_}, 7, pop).message(),
            "Property not found");
  // A failing colour map wins over a missing property.
  EXPECT_EQ(coloured(surface_, kyr3_api::FeatureItemIdAbi{12345}, 99, pop).kind(), ErrorKind::ColormapNotFound);
  // The same unknown property with a map that exists now gives the property error. Together with
  // the call before it, this fixes the order in which the two failures are reported.
  EXPECT_EQ(coloured(surface_, kyr3_api::FeatureItemIdAbi{12345}, 7, pop).message(), "Property not found");
  // A writer that cannot colour.
  kyr_writers::WriterOptionsAbi csv;
  csv.value = kyr_writers::writer_options::Csv{};
  const auto loads = calls(kLoad).size();
  EXPECT_EQ(coloured(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 8, csv).message(),
            "Writer is not yet supported with color map");
  // Compare the property failures: whether a writer can colour is decided after the download
  // starts, so this refusal costs one request.
  EXPECT_EQ(calls(kLoad).size(), loads + 1); // refused once the header arrived
}

// A missing directory counts as empty. Tests for refused calls can therefore ask for "no files"
// without caring whether the call had created its output directory.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(ColouringsTest, ColouredDownloadsTakeTheFormOfTheFeaturesKind) {
  kyr_writers::WriterOptionsAbi pop;
  pop.value = kyr_writers::writer_options::KyrWebPop{};
  // One stored feature and the files expected for it. The lists need not be complete: names that
  // are in neither list are accepted, as long as the result reports them.
  struct Case {
    const char* what;
    kyr3_api::FeatureTypeAbi type;
    kg::BufferedGeometry geometry;
    std::vector<std::string> present, absent;
  };
  std::vector<Case> cases;
  // The grid has two steps along X, hence slices 0 and 1 on that axis. The 9 in each name is the
  // id of the colour map.
  cases.push_back({"voxet: slices and iso-faces", kyr3_api::FeatureTypeAbi::Voxet,
                   kg::BufferedGeometry::voxet(two_cells()),
                   {"inline_9.json", "9_slice_X_0.png", "9_slice_X_1.png", "inline_isofaces_9.json"}, {}});
  // The same grid as above, stored as another kind. The lack of iso-faces therefore follows from
  // the kind of the feature and not from its values.
  cases.push_back({"SEG-Y cube: slices only", kyr3_api::FeatureTypeAbi::Segy3D,
                   kg::BufferedGeometry::segy3d(two_cells()), {"inline_9.json", "9_slice_Z_0.png"},
                   {"inline_isofaces_9.json"}});
  cases.push_back({"s-grid: hull, slices and iso-faces", kyr3_api::FeatureTypeAbi::SGrid,
                   kg::BufferedGeometry::sgrid(layered_sgrid()), {"inline_9.json", "inline_isofaces_9.json"}, {}});
  // No file name is required here. The case rests on the absence of the grid files and on the
  // later check that something was written.
  cases.push_back({"tetrahedra: one coloured POP geometry", kyr3_api::FeatureTypeAbi::Tetrahedral, tetrahedra(), {},
                   {"inline_9.json", "inline_isofaces_9.json"}});
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    // The case's text serves as feature name, as part of the class name and as output directory,
    // so each case needs its own text to keep its files apart.
    const auto f = stored_feature(cs.what, cs.type, cs.geometry);
    auto done = coloured(f.id, kyr3_api::FeatureItemIdAbi{f.amplitude}, 9, pop, cs.what);
    ASSERT_TRUE(done.ok()) << done.message();
    const auto result = done.value<kyr3_api::SaveResultAbi>();
    // The result names exactly the files in the directory.
    const auto names = names_in(dir_ / cs.what);
    EXPECT_EQ(std::set<std::string>(result.file_names.begin(), result.file_names.end()), names);
    EXPECT_FALSE(names.empty());
    std::string listed;
    for (const auto& n : names) listed += n + " ";
    // The loop variable hides the stored feature f of the outer scope; inside these two loops f is
    // a file name.
    for (const auto& f : cs.present) EXPECT_TRUE(names.count(f)) << f << " among " << listed;
    for (const auto& f : cs.absent) EXPECT_FALSE(names.count(f)) << f << " among " << listed;
  }
}

TEST_F(ColouringsTest, ColouredDownloadRefusalsLeaveNoFiles) {
  const auto voxet = stored_feature("voxet", kyr3_api::FeatureTypeAbi::Voxet, kg::BufferedGeometry::voxet(two_cells()));
  // A collection with no parts added. Its feature class still describes "Amplitude", so the
  // property lookup succeeds and the refusal comes from the empty collection.
  kg::SubdividedGeometry nothing;
  nothing.common.name = "nothing";
  const auto empty = stored_feature("empty", kyr3_api::FeatureTypeAbi::SubdividedGeometry,
                                    kg::BufferedGeometry::collection(nothing));
  // Wraps any writer option in the options type, so that the table below can give each case on one
  // line.
  const auto option = [](auto o) {
    kyr_writers::WriterOptionsAbi w;
    w.value = std::move(o);
    return w;
  };
  namespace wo = kyr_writers::writer_options;
  struct Case {
    const char* what;
    Stored feature;
    kyr_writers::WriterOptionsAbi options;
    std::string message;
  };
  // The class describes "Amplitude", the stored geometry holds its values under another name.
  auto renamed_tin = tin();
  // The lookup by id still succeeds through the class, and the failure appears when the stream is
  // searched for the property. That is why this message differs from the "Property not found" of
  // an unknown id.
  renamed_tin.common().properties.front().name = "Other";
  const auto renamed = stored_feature("renamed", kyr3_api::FeatureTypeAbi::Tin, renamed_tin);
  const std::vector<Case> cases{
      {"no parts", empty, option(wo::KyrWebPop{}), "The collection is empty."},
      {"the property is not in the stream", renamed, option(wo::KyrWebPop{}), "Desired property was not found"},
      {"a writer without colours", voxet, option(wo::Gocad{}), "Writer is not yet supported with color map"},
      {"3D Tiles without the stream's SRS", voxet, option(wo::Tiles3D{}), "No proj4 string available."},
  };
  // The cases share the output directory "out", so a file left by one of them would also fail the
  // check of those that follow. The scripted stream is set within its own case, which leaves the
  // earlier voxet case on the stored stream.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    // The server names the class's SRS in a stored feature's stream; a scripted stream names none.
    if (std::string_view(cs.what).starts_with("3D Tiles"))
      server_.server().downloads().script_download(
          voxet.id, {stream_builder::download_of(kg::BufferedGeometry::voxet(two_cells()), 4), 0, ""});
    const auto loads = calls(kLoad).size();
    const auto failed = coloured(cs.feature.id, kyr3_api::FeatureItemIdAbi{cs.feature.amplitude}, 9, cs.options);
    EXPECT_EQ(failed.message(), cs.message);
    EXPECT_EQ(calls(kLoad).size(), loads + 1); // refused once the stream's header arrived
    EXPECT_TRUE(names_in(dir_ / "out").empty());
  }
  // A stream that breaks off after the whole voxet arrived fails the download: nothing is kept.
  server_.server().downloads().script_download(
      voxet.id, {stream_builder::download_of(kg::BufferedGeometry::voxet(two_cells()), 4), 13, "stream broken"});
  // The writer and the property are valid for this voxet, as the test of the kinds shows, so only
  // the broken stream can make the call fail. The message is searched and not compared whole, as
  // the server's text may be wrapped in more words.
  const auto broken = coloured(voxet.id, kyr3_api::FeatureItemIdAbi{voxet.amplitude}, 9, option(wo::KyrWebPop{}));
  EXPECT_FALSE(broken.ok());
  EXPECT_NE(broken.message().find("stream broken"), std::string::npos) << broken.message();
  EXPECT_TRUE(names_in(dir_ / "out").empty());
}

TEST_F(ColouringsTest, AWebCacheWritesTheColouredFormOfEachKind) {
  struct Case {
    const char* what;
    kyr3_api::FeatureTypeAbi type;
    kg::BufferedGeometry geometry;
    std::vector<std::string> present, absent;
    bool pop_colours; // the colours of a POP geometry, named by the colour map
  };
  std::vector<Case> cases;
  // The voxet expects no POP colours, since its coloured form is slices and iso-faces. The s-grid
  // expects both the grid files and POP colours, and the TIN expects POP colours alone.
  cases.push_back({"voxet", kyr3_api::FeatureTypeAbi::Voxet, kg::BufferedGeometry::voxet(two_cells()),
                   {"inline_9.json", "9_slice_Y_0.png", "inline_isofaces_9.json"}, {}, false});
  cases.push_back({"s-grid", kyr3_api::FeatureTypeAbi::SGrid, kg::BufferedGeometry::sgrid(layered_sgrid()),
                   {"inline_9.json", "inline_isofaces_9.json"}, {}, true});
  cases.push_back({"TIN", kyr3_api::FeatureTypeAbi::Tin, tin(), {}, {"inline_9.json"}, true});
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    const auto id = stored_feature(cs.what, cs.type, cs.geometry).id;
    const fs::path cache = dir_ / (std::string("cache ") + cs.what);
    // The cache directory is created by the test before the call, unlike the output directory of a
    // coloured download.
    fs::create_directories(cache);
    kyr_writers::WriterOptionsAbi pop;
    pop.value = kyr_writers::writer_options::KyrWebPop{};
    const Bytes d = enc(cache.string()), s = enc(srs), f = enc(id), maps = enc(std::vector<std::int64_t>{9}),
                options = enc(std::vector<kyr_writers::WriterOptionsAbi>{pop});
    const auto plain = names_in(cache);
    auto written = FULL_CALL(feature_api, write_feature_for_webcache, ARG(d), ARG(s), ARG(f), ARG(maps), ARG(options));
    ASSERT_TRUE(written.ok()) << written.message();
    const auto names = names_in(cache);
    for (const auto& n : cs.present) EXPECT_TRUE(names.count(n)) << n;
    for (const auto& n : cs.absent) EXPECT_FALSE(names.count(n)) << n;
    // The coloured POP files of a mesh name the colour map.
    bool coloured = false;
    // Collects whether any file name carries the map id in its POP form. The comparison below
    // works in both directions, so an unexpected coloured POP file fails the voxet case too.
    for (const auto& n : names) coloured = coloured || n.find("colormap_9") != std::string::npos;
    EXPECT_EQ(coloured, cs.pop_colours);
  }
}

// A web cache of a SEG-Y line holds the plane files named after the colour map beside the
// line's own files. When a plane file cannot be written whole (a file size limit that the
// plane's image passes, as a full disk would), the call fails naming the file and the cache
// directory is left as it was: neither the line's files nor any part of a plane stay.
TEST_F(ColouringsTest, AWebCacheOfASegyLineWritesItsPlanesWholeOrNotAtAll) {
  // 40 traces of 2048 samples of noise between the map's ends: an image far larger than the
  // positions and indices of the line.
  kg::LineMesh m;
  m.common.name = "seismic";
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  // The fixed seed makes the noise repeat from run to run, which keeps the image size steady for
  // the comparison with the file size limit.
  std::minstd_rand noise(7);
  for (std::size_t i = 0; i < 40; ++i) {
    m.points.push_back({10.0 * static_cast<double>(i), 0, 0});
    // The first point has no predecessor. Skipping it avoids i - 1 wrapping round and gives 39
    // segments for 40 points.
    if (i > 0) m.primitives.push_back({{i - 1, i}});
    std::vector<float> trace(2048);
    // The range equals the two segment ends of the colour map, so the samples spread over its
    // whole run of colours. Even data would compress to a small image that might fit under the
    // limit.
    for (auto& x : trace) x = std::uniform_real_distribution<float>(-1, 1)(noise);
    v.as<kg::PropertyValueType::VecFloat32>().push(trace);
  }
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  const auto id = stored_feature("seismic", kyr3_api::FeatureTypeAbi::Segy2D, kg::BufferedGeometry::segy2d(std::move(m))).id;
  // A continuous map for the property: the noise gives an image of many colours.
  auto map = stored_map(11, false);
  // stored_map() sets no pattern, and the cache call names no property, so the map needs one here
  // to be matched with the amplitudes.
  map.mutable_colormap()->set_regex("Amplitude");
  server_.server().colours().replace_map(11, map);
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{4326};
  kyr_writers::WriterOptionsAbi bin;
  bin.value = kyr_writers::writer_options::KyrWebBin{};
  const auto cache = [&](const fs::path& dir) {
    const Bytes d = enc(dir.string()), s = enc(srs), f = enc(id), maps = enc(std::vector<std::int64_t>{11}),
                options = enc(std::vector<kyr_writers::WriterOptionsAbi>{bin});
    return FULL_CALL(feature_api, write_feature_for_webcache, ARG(d), ARG(s), ARG(f), ARG(maps), ARG(options));
  };
  // The first run has no limit. It proves that the call works and supplies the sizes and the image
  // name that the limited run depends on.
  const fs::path whole = dir_ / "whole";
  fs::create_directories(whole);
  const auto written = cache(whole);
  ASSERT_TRUE(written.ok()) << written.message();
  const auto names = names_in(whole);
  std::string listed, image_name;
  for (const auto& n : names) {
    listed += n + " ";
    // The image name is not fixed by the test, so it is found by its prefix and ending. It is
    // needed again below to check the document and the error message.
    if (n.starts_with("inline_11") && n.ends_with(".png")) image_name = n;
  }
  for (const char* n : {"inline_11.json", "inline_11_points.bin"}) ASSERT_TRUE(names.count(n)) << n << " of " << listed;
  ASSERT_FALSE(image_name.empty()) << listed;
  {
    std::ifstream json(whole / "inline_11.json");
    const std::string doc((std::istreambuf_iterator<char>(json)), {});
    // The quotes make the search match the name as a complete JSON string and not as part of a
    // longer one.
    EXPECT_NE(doc.find("\"" + image_name + "\""), std::string::npos) << doc;
  }
  EXPECT_EQ(fs::file_size(whole / "inline_11_points.bin"), 40u * 12u);
  // Finds the largest file that belongs to the line itself; the limit is derived from it. Files of
  // the plane are left out by their prefix.
  std::uintmax_t line_files = 0;
  for (const auto& n : names)
    if (!n.starts_with("inline_11")) line_files = std::max(line_files, fs::file_size(whole / n));
  const std::uintmax_t image = fs::file_size(whole / image_name);
  ASSERT_GT(line_files, 0u);
  // The limit is set to twice the largest line file, so the line's files fit with room to spare
  // while the image is more than twice too large. With a largest file of 1000 bytes, the limit
  // would be 2000 and the image over 4000.
  ASSERT_GT(image, 4 * line_files) << "the image alone passes the limit";

  const fs::path cut = dir_ / "cut";
  fs::create_directories(cut);
  { std::ofstream(cut / "earlier.txt") << "kept"; }
  // Lowers the file size limit for as long as the object lives. The limit and the signal setting
  // belong to the whole process, so they must be put back before anything else writes a large
  // file.
  struct FileSizeLimit {
    rlimit before{};
    void (*signal_before)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
      // Past the limit a write fails with EFBIG instead of the signal ending the program.
      signal_before = std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &before);
      rlimit limited = before;
      // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
      // raise the soft one again without special rights.
      limited.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is lifted before the signal handler returns. In the opposite order, a write past
    // the limit between the two steps could end the program.
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, signal_before);
    }
  };
  // The limit lives inside this lambda and ends before the assertions run, so test output written
  // to a file is not cut by it.
  const Outcome failed = [&] {
    const FileSizeLimit limit(static_cast<rlim_t>(2 * line_files));
    return cache(cut);
  }();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find(image_name), std::string::npos) << failed.message();
  // The file that was there before the call must survive. A clean-up that emptied the whole
  // directory would fail here, just as one that left parts behind.
  EXPECT_EQ(names_in(cut), (std::set<std::string>{"earlier.txt"}));
}

TEST_F(ColouringsTest, AnArchiveOfSeveralFeaturesTakesTheSurfacesOfColouredGrids) {
  const auto first = stored_feature("first", kyr3_api::FeatureTypeAbi::Voxet, kg::BufferedGeometry::voxet(two_cells())).id;
  const auto second = stored_feature("second", kyr3_api::FeatureTypeAbi::Voxet, kg::BufferedGeometry::voxet(two_cells())).id;
  const auto surface = stored_feature("surface", kyr3_api::FeatureTypeAbi::Tin, tin()).id;
  // Ids and maps are parallel lists: the map at a position belongs to the feature at the same
  // position, and an empty entry means that the feature gets no map.
  const auto save = [&](std::vector<std::int64_t> ids, std::vector<std::optional<std::int64_t>> maps,
                        const fs::path& out) {
    kyr3_api::DownloadSaveFileRequestAbi r;
    r.output_path = out.string();
    r.download_params.params.feature_ids = std::move(ids);
    r.download_params.params.colormap_ids = std::move(maps);
    r.download_params.writer_options.value = kyr_writers::writer_options::Gpkg{};
    const Bytes req = enc(r);
    return FULL_CALL(feature_api, save_feature2, ARG(req));
  };
  const auto maps_before = calls(kGetMap).size();
  auto done = save({first, second}, {9, 9}, dir_ / "archive");
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(done.value<kyr3_api::SaveResultAbi>().file_names, std::vector<std::string>{"multi_geometry_archive.gpkg"});
  EXPECT_EQ(calls(kGetMap).size(), maps_before + 2); // once per coloured feature
  EXPECT_EQ(names_in(dir_ / "archive"), std::set<std::string>{"multi_geometry_archive.gpkg"});
  // Each voxet went in as the two closed surfaces of its classes.
  auto info =
      kyr_testing::run_program("ogrinfo", {"-ro", "-so", "-al", (dir_ / "archive" / "multi_geometry_archive.gpkg").string()});
  ASSERT_TRUE(info.ok()) << info.output;
  // Two voxets with two classes each give four surfaces. The newline in the search text keeps a
  // count such as 40 from matching.
  EXPECT_NE(info.output.find("Feature Count: 4\n"), std::string::npos) << info.output;

  // A feature that holds no grid cannot be cut by its colour map.
  auto refused = save({surface, surface}, {std::nullopt, 9}, dir_ / "refused");
  // The same surface is sent twice, first without a map and then with map 9. The refusal therefore
  // belongs to the second entry, and "refused" is about the map, not the kind of feature as such.
  EXPECT_EQ(refused.message(), "Expected a sgrid");
}

/// The stored stream of `g` with an SRS in its header, for the formats that need one.
std::vector<::LoadFeatureStream> with_srs(const kg::BufferedGeometry& g) {
  auto messages = stream_builder::download_of(g, 4);
  // The SRS goes into the first message because that one carries the header. The mutable accessors
  // create the nested messages on the way if they are absent, but the list itself must not be
  // empty.
  auto& def = *messages.front().mutable_header()->mutable_srs()->mutable_srs_def();
  def.set_id(25832);
  def.set_name("ETRS89 / UTM zone 32N");
  def.set_proj_4_param("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs");
  return messages;
}

// Reads at most n bytes. A shorter file gives what it holds, for example 3 bytes when 4 are asked
// for, and a file that cannot be opened gives an empty string.
std::string head_of(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

TEST_F(ColouringsTest, ColouredGltfAndTilesets) {
  namespace wo = kyr_writers::writer_options;
  // The stream is scripted once and serves all three cases below. It replaces the stored one
  // because the 3D Tiles writer needs an SRS in the header.
  server_.server().downloads().script_download(surface_, {with_srs(tin()), 0, ""});
  struct Case {
    const char* what;
    kyr_writers::WriterOptionsAbi options;
    std::string extension; // of every file written
  };
  kyr_writers::WriterOptionsAbi gltf, y_up, tiles;
  gltf.value = wo::Gltf{};
  y_up.value = wo::Gltf{true, false, std::nullopt};
  tiles.value = wo::Tiles3D{};
  // An empty extension marks the case that also writes a JSON description; the check on json below
  // relies on that.
  const std::vector<Case> cases{{"glTF", gltf, ".glb"}, {"glTF, z up asked", y_up, ".glb"}, {"3D Tiles", tiles, ""}};
  std::vector<std::vector<std::string>> listed;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto done = coloured(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, cs.options, cs.what);
    // A failed assertion leaves the test at once, so the comparison after the loop is reached only
    // when all three entries of listed exist.
    ASSERT_TRUE(done.ok()) << done.message();
    const auto names = done.value<kyr3_api::SaveResultAbi>().file_names;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), names_in(dir_ / cs.what));
    ASSERT_FALSE(names.empty());
    bool glb = false, json = false;
    for (const auto& n : names) {
      if (n.ends_with(".glb")) {
        glb = true;
        // A binary glTF file starts with these four characters, so this looks at the content and
        // not just at the ending of the name.
        EXPECT_EQ(head_of(dir_ / cs.what / n, 4), "glTF") << n;
      }
      json = json || n.ends_with(".json");
    }
    EXPECT_TRUE(glb);
    EXPECT_EQ(json, cs.extension.empty()); // the tile set's description
    // Joins the contents of the files in the order of the result, up to 1 MiB from each. File
    // names are not part of what is compared after the loop.
    std::vector<std::uint8_t> bytes;
    for (const auto& n : names) {
      const auto h = head_of(dir_ / cs.what / n, 1 << 20);
      bytes.insert(bytes.end(), h.begin(), h.end());
    }
    listed.push_back({std::string(bytes.begin(), bytes.end())});
  }
  // The glTF road does not read the axis choice: the same bytes either way.
  EXPECT_EQ(listed[0], listed[1]);
}

TEST_F(ColouringsTest, AWebCacheWritesAColouredTilesetPerColourMap) {
  const auto f = stored_feature("surface 3d", kyr3_api::FeatureTypeAbi::Tin, tin());
  // Same classes and pattern as map 9 under another id, so both maps match the property and their
  // outputs must not overwrite each other.
  server_.server().colours().replace_map(10, class_map(10));
  kyr3_api::RequestSrsAbi srs;
  srs.variant = kyr3_api::SrsDbIdAbi{25832};
  kyr_writers::WriterOptionsAbi tiles;
  tiles.value = kyr_writers::writer_options::Tiles3D{};
  const auto cache = [&](const fs::path& dir) {
    fs::create_directories(dir);
    const Bytes d = enc(dir.string()), s = enc(srs), id = enc(f.id), maps = enc(std::vector<std::int64_t>{9, 10}),
                options = enc(std::vector<kyr_writers::WriterOptionsAbi>{tiles});
    return FULL_CALL(feature_api, write_feature_for_webcache, ARG(d), ARG(s), ARG(id), ARG(maps), ARG(options));
  };
  // Without the stream's SRS the coloured set cannot be placed.
  server_.server().downloads().script_download(f.id, {stream_builder::download_of(tin(), 4), 0, ""});
  EXPECT_FALSE(cache(dir_ / "no srs").ok());

  // The same feature and the same call now get a stream with an SRS in its header. The stream is
  // the only difference from the failed run, apart from the fresh directory.
  server_.server().downloads().script_download(f.id, {with_srs(tin()), 0, ""});
  const auto written = cache(dir_ / "cache");
  ASSERT_TRUE(written.ok()) << written.message();
  // The plain tile set, then one per matching colour map: three descriptions.
  std::size_t descriptions = 0;
  for (const auto& n : names_in(dir_ / "cache")) {
    if (!n.ends_with(".json")) continue;
    ++descriptions;
    // One description per file, never one appended to another.
    const std::string text = head_of(dir_ / "cache" / n, 1 << 20);
    // The first and the last position agree when the key occurs once. Two descriptions written one
    // after the other into the same file would give two positions.
    EXPECT_EQ(text.find("\"asset\""), text.rfind("\"asset\"")) << n;
  }
  std::string listed;
  for (const auto& n : names_in(dir_ / "cache")) listed += n + " ";
  EXPECT_EQ(descriptions, 3u) << listed;
}

TEST_F(ColouringsTest, ALockedColouredDownloadHandsTheLockOnOrGivesItBack) {
  const auto f = stored_feature("locked voxet", kyr3_api::FeatureTypeAbi::Voxet, kg::BufferedGeometry::voxet(two_cells()));
  // A request of its own, because the coloured() helper never asks for a lock. With lock set, the
  // result has to carry the key, or the client has to release it when the call fails.
  const auto save = [&](const fs::path& out, kyr_writers::WriterOptionsAbi options) {
    kyr3_api::DownloadSaveFileRequestAbi r;
    r.output_path = out.string();
    r.download_params.params.feature_ids = {f.id};
    r.download_params.params.lock = true;
    r.download_params.writer_options = std::move(options);
    const Bytes id = enc(f.id), p = enc(kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{f.amplitude}}),
                m = enc(std::int64_t{9}), req = enc(r);
    return FULL_CALL(colormaps_api, get_colors_from_idx_pop2, ARG(id), ARG(p), ARG(m), ARG(req));
  };
  const auto locks = [&] { return server_.server().stable().locks(); };
  kyr_writers::WriterOptionsAbi pop, gocad;
  pop.value = kyr_writers::writer_options::KyrWebPop{};
  gocad.value = kyr_writers::writer_options::Gocad{};
  // A refused writer and a target that cannot be written: the granted lock is released.
  { std::ofstream(dir_ / "occupied") << ""; }
  // The two cases fail for different reasons: one at the choice of writer, the other because a
  // plain file stands where the output directory should be.
  for (const auto& [what, out, options] : {std::tuple{"refused writer", dir_ / "refused", gocad},
                                           std::tuple{"unwritable target", dir_ / "occupied", pop}}) {
    SCOPED_TRACE(what);
    const auto releases = calls("/KyrStableLockApi/ReleaseLock").size();
    EXPECT_FALSE(save(out, options).ok());
    // Counts the release requests as well as the locks that remain: exactly one more release shows
    // that the client gave the lock back once and did not repeat it.
    EXPECT_EQ(calls("/KyrStableLockApi/ReleaseLock").size(), releases + 1);
    EXPECT_TRUE(locks().empty());
  }
  // A written download hands it on.
  const auto done = save(dir_ / "locked", pop);
  ASSERT_TRUE(done.ok()) << done.message();
  const auto result = done.value<kyr3_api::SaveResultAbi>();
  ASSERT_TRUE(result.lock);
  ASSERT_EQ(locks().size(), 1u);
  // The key in the result is compared with the lock the server still holds, so the caller can use
  // it to release or continue the lock later.
  EXPECT_EQ(*result.lock, locks()[0].key);
}

TEST_F(ColouringsTest, AnSGridDownloadedWithAColourMapIsCutIntoTheSurfacesOfItsClasses) {
  const auto f = stored_feature("cut s-grid", kyr3_api::FeatureTypeAbi::SGrid, kg::BufferedGeometry::sgrid(layered_sgrid()));
  kyr3_api::DownloadRequestAbi r;
  r.params.feature_ids = {f.id};
  r.params.colormap_ids = {std::int64_t{9}};
  r.writer_options.value = kyr_writers::writer_options::Obj{};
  const auto maps = calls(kGetMap).size();
  const Bytes req = enc(r);
  const auto done = FULL_CALL(feature_api, download_feature2, ARG(req));
  ASSERT_TRUE(done.ok()) << done.message();
  std::size_t objs = 0;
  // Each comparison adds 0 or 1, so other files that come with the OBJ output do not disturb the
  // count.
  for (const auto& file : done.value<kyr3_api::DownloadResultAbi>().files) objs += file.name.ends_with(".obj");
  EXPECT_EQ(objs, 2u); // one surface per class of the map
  EXPECT_EQ(calls(kGetMap).size(), maps + 1);
}

} // namespace
