// Stored features coloured by a stored colour map on the client side, end to end over TLS: a
// feature downloaded coloured into the web viewer's files, and a 2D SEG-Y line written as the
// web viewer's plane files named after the colour map, replaced by a second write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "../../../kyr-network/tests/receiving_geometry/stream_builder.hpp"
#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr_colors.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ErrorKind;
namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace cm = kyr3_api::colormaps_api;

const std::string kLoad = "/KyrFeatureApi/load_feature2";
const std::string kGetMap = "/KyrColormaps/GetColormap";

kg::BufferedGeometry segy_line(std::size_t traces, std::size_t samples) {
  kg::LineMesh m;
  m.common.name = "line";
  for (std::size_t i = 0; i < traces; ++i) m.points.push_back({10.0 * static_cast<double>(i), 0, 0});
  for (std::size_t i = 0; i + 1 < traces; ++i) m.primitives.push_back({{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < traces; ++i) {
    std::vector<float> trace(samples);
    for (std::size_t s = 0; s < samples; ++s) trace[s] = static_cast<float>(s) - 1.0f;
    v.as<kg::PropertyValueType::VecFloat32>().push(trace);
  }
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return kg::BufferedGeometry::segy2d(std::move(m));
}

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

::GetColormapResponse stored_map(std::int64_t id, bool with_quanta) {
  ::GetColormapResponse m;
  auto& d = *m.mutable_colormap();
  d.set_id(id);
  d.set_name("map");
  d.mutable_nodata_color()->set_r(1);
  d.mutable_updated_at()->set_seconds(1);
  for (double v : {-1.0, 1.0}) {
    auto* s = m.add_segments();
    s->set_to_value(v);
    s->mutable_to_color()->set_g(v > 0 ? 1.0f : 0.0f);
  }
  if (with_quanta) {
    auto* q = m.add_quanta();
    q->set_value("0");
    q->mutable_color()->set_b(1);
  }
  return m;
}

class ColouringsTest : public ServiceFixture {
protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kyr-colourings-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    const auto fc = make_class_with("lines", {property("Amplitude", kyr3_api::PropertyDataTypeAbi::VecFloat32),
                                              property("amplitude", kyr3_api::PropertyDataTypeAbi::Float32)});
    class_id_ = fc.id;
    amplitude_ = id_of(fc, "Amplitude");
    line_ = server_.state().add_feature("line", class_id_, 9, 0).id;
    server_.server().downloads().put_feature(line_, stream_builder::upload_of(segy_line(3, 4), 4));
    surface_ = server_.state().add_feature("surface", class_id_, 1, 0).id;
    server_.server().downloads().put_feature(surface_, stream_builder::upload_of(tin(), 4));
    server_.server().colours().replace_map(7, stored_map(7, false));
    server_.server().colours().replace_map(8, stored_map(8, true));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ServiceFixture::TearDown();
  }

  Outcome line(std::int64_t geometry, const kyr3_api::FeaturePropertyIdentifierAbi& p, std::int64_t map,
               const fs::path& dir, std::optional<kyr3_api::RequestSrsAbi> srs = std::nullopt) {
    const Bytes g = enc(geometry), pb = enc(p), m = enc(map), depth = enc(false), s = enc(srs), d = enc(dir.string());
    return FULL_CALL(colormaps_api, write_segy_2d_line2, ARG(g), ARG(pb), ARG(m), ARG(depth), ARG(s), ARG(d));
  }
  Outcome coloured(std::int64_t feature, const kyr3_api::FeaturePropertyIdentifierAbi& p, std::int64_t map,
                   kyr_writers::WriterOptionsAbi options) {
    kyr3_api::DownloadSaveFileRequestAbi r;
    r.output_path = (dir_ / "out").string();
    r.download_params.params.feature_ids = {1, 2, 3}; // overridden
    r.download_params.params.simplex_property_ids = std::vector<std::int64_t>{99};
    r.download_params.writer_options = std::move(options);
    const Bytes f = enc(feature), pb = enc(p), m = enc(map), req = enc(r);
    return FULL_CALL(colormaps_api, get_colors_from_idx_pop2, ARG(f), ARG(pb), ARG(m), ARG(req));
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  std::int64_t class_id_ = 0, amplitude_ = 0, line_ = 0, surface_ = 0;
};

TEST_F(ColouringsTest, SegyLineAsPlaneFilesNamedAfterTheColourMap) {
  auto first = line(line_, kyr3_api::PropertyNameAndId{"Amplitude", class_id_}, 7, dir_);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first.bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(files().count("inline_7.json"));
  EXPECT_TRUE(files().count("inline_7_points.bin"));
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
  ASSERT_TRUE(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_).ok());
  EXPECT_EQ(files(), before);
  std::ifstream json(dir_ / "inline_7.json");
  const std::string doc((std::istreambuf_iterator<char>(json)), {});
  EXPECT_NE(doc.find("inline_7_points.bin"), std::string::npos) << doc;
  ASSERT_TRUE(line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 8, dir_).ok()); // quanta win: discrete
  EXPECT_TRUE(files().count("inline_8.json"));
  EXPECT_TRUE(files().count("inline_8_points.bin"));
  EXPECT_EQ(files().size(), before.size() * 2);
}

TEST_F(ColouringsTest, SegyLineRefusals) {
  // A name differing in case only is another property; unknown ids neither.
  auto wrong_case = line(line_, kyr3_api::PropertyNameAndId{"AMPLITUDE", class_id_}, 7, dir_);
  EXPECT_EQ(wrong_case.message(), "no property found");
  EXPECT_EQ(wrong_case.kind(), ErrorKind::Internal);
  EXPECT_EQ(line(line_, kyr3_api::FeatureItemIdAbi{12345}, 7, dir_).message(), "no property found");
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
  EXPECT_EQ(calls(kGetMap).size(), maps_before + 1);
  EXPECT_FALSE(calls(kLoad).empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // Not a SEG-Y line.
  EXPECT_EQ(line(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_).message(),
            "Expected a segy 2d, but got something else");
  // An EPSG text that is no number ends the call before the download.
  const auto loads = calls(kLoad).size();
  auto bad_srs = line(line_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, dir_,
                      kyr3_api::RequestSrsAbi{kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Epsg, "x"}, std::nullopt});
  EXPECT_FALSE(bad_srs.ok());
  EXPECT_EQ(calls(kLoad).size(), loads);
  EXPECT_TRUE(files().empty());
  // A depth-mode byte 2 does not decode.
  const Bytes g = enc(line_), pb = enc(kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{amplitude_}}),
              m = enc(std::int64_t{7}), two = Bytes{2}, s = Bytes{0}, d = enc(dir_.string());
  EXPECT_NE(FULL_CALL(colormaps_api, write_segy_2d_line2, ARG(g), ARG(pb), ARG(m), ARG(two), ARG(s), ARG(d))
                .message()
                .find("invalid boolean value: 2"),
            std::string::npos);
}

TEST_F(ColouringsTest, FeatureDownloadedColoured) {
  kyr_writers::WriterOptionsAbi pop;
  pop.value = kyr_writers::writer_options::KyrWebPop{};
  auto done = coloured(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 7, pop);
  ASSERT_TRUE(done.ok()) << done.message();
  const auto result = done.value<kyr3_api::SaveResultAbi>();
  EXPECT_FALSE(result.file_names.empty());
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
  EXPECT_EQ(coloured(surface_, kyr3_api::FeatureItemIdAbi{12345}, 7, pop).message(), "Property not found");
  // A writer that cannot colour.
  kyr_writers::WriterOptionsAbi csv;
  csv.value = kyr_writers::writer_options::Csv{};
  const auto loads = calls(kLoad).size();
  EXPECT_EQ(coloured(surface_, kyr3_api::FeatureItemIdAbi{amplitude_}, 8, csv).message(),
            "Writer is not yet supported with color map");
  EXPECT_EQ(calls(kLoad).size(), loads + 1); // refused once the header arrived
}

} // namespace
