// The composite profile writer made from writer options through the registry: sub-feature
// kinds written by the GeoJSON and DXF writers into one file each, a format without an
// incremental form wrapped, and the position line by its own writer.

#include <gtest/gtest.h>

#include "kyr_writers/registry.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;

BufferedGeometry tagged(BufferedGeometry g, std::string name, std::string kind) {
  g.common().name = std::move(name);
  g.common().attributes.push_back({kg::ObjectAttributeKey::subfeature_kind(), kg::ObjectAttributeValue::string(kind)});
  return g;
}

BufferedGeometry line(std::string name, std::vector<Point> pts, std::string kind) {
  kg::LineMesh m;
  m.points = std::move(pts);
  for (std::uint64_t i = 0; i + 1 < m.points.size(); ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  return tagged(BufferedGeometry::multi_line(std::move(m)), std::move(name), std::move(kind));
}

BufferedGeometry tin(std::string name, std::string kind) {
  kg::TriangleMesh m;
  m.points = {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}};
  m.primitives = {kg::Triangle{{0, 1, 2}}};
  return tagged(BufferedGeometry::tin(std::move(m)), std::move(name), std::move(kind));
}

std::string text_of(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing " + std::string(name) + ">";
}

writer_options::CompositeProfileWriter options() {
  writer_options::CompositeProfileWriter o;
  o.position_line_writer = DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::GeoJson{}));
  o.subfeature_writers.push_back(
      {"Horizon", DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::GeoJson{})), CoordinateSpace::RealWorld3d});
  o.subfeature_writers.push_back(
      {"Fault", DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::DXF{})), CoordinateSpace::Paper2d});
  o.subfeature_writers.push_back(
      {"Well", DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::Stl{})), CoordinateSpace::RealWorld3d});
  return o;
}

TEST(CompositeProfileEntryTest, SubfeaturesIntoOneFileEach) {
  auto writer = write_feature_with_boxed_writer(writer_registry(), options());
  ASSERT_TRUE(writer) << writer.error().display();
  kg::SubdividedGeometry p;
  p.common.name = "P";
  p.parts = {tin("H1", "Horizon"), line("F1", {{2, 0, 5}, {3, 0, 4}}, "Fault"), tin("H2", "Horizon"),
             line("F2", {{4, 0, 1}, {5, 0, 1}}, "Fault"), tin("W1", "Well"),
             line("PL", {{0, 0, 0}, {10, 0, 0}}, "Position Line")};
  MemoryWriter target;
  InMemorySource source(BufferedGeometry::profile(std::move(p)));
  auto r = (*writer)->write_file(target, source);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(target.written_files(),
            (std::vector<fs::path>{"PL.json", "P_fault.dxf", "P_horizon.json", "W1.stl"}));
  const std::string horizons = text_of(target, "P_horizon.json");
  EXPECT_NE(horizons.find("\"FeatureCollection\""), std::string::npos);
  EXPECT_NE(horizons.find("\"id\": \"H2\""), std::string::npos);
  const std::string faults = text_of(target, "P_fault.dxf");
  // Paper coordinates: (distance along the line, z, 0).
  EXPECT_NE(faults.find("  8\nF2\n"), std::string::npos);
  EXPECT_NE(faults.find("  10\n4\n  20\n1\n  30\n0\n"), std::string::npos) << faults;
  EXPECT_EQ(faults.substr(faults.size() - 3), "EOF");
}

TEST(CompositeProfileEntryTest, OptionsWithoutAWriterAreRefused) {
  auto o = options();
  o.subfeature_writers.push_back(
      {"Other", DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::Resqml{})), CoordinateSpace::Paper2d});
  // Every writer of this build but the RESQML one.
  WriterRegistry registry = make_writer_registry();
  for (const WriterFormat& f : writer_registry().records())
    if (f.name != "RESQML") registry.add(f);
  auto writer = make_composite_profile_writer(registry, o);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "Writing of Resqml files is not supported by this function.");
}

TEST(CompositeProfileEntryTest, TheContextReachesThePositionLineButNoSubfeatureGetsTheFeatureId) {
  WriterContext context;
  context.srs = kg::Srs{std::nullopt, "WGS 84", std::nullopt, "EPSG", "4326"};
  context.feature_id = 9;
  // The position line may be an I3S package: it is made with the download's feature id.
  auto o = options();
  o.position_line_writer = DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::I3S{}));
  EXPECT_TRUE(write_feature_with_boxed_writer(writer_registry(), o, context));
  // A sub-feature is made without it.
  o.subfeature_writers.push_back(
      {"Other", DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::I3S{})), CoordinateSpace::Paper2d});
  auto sub = write_feature_with_boxed_writer(writer_registry(), o, context);
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().display(), "Expected a feature id");
  // A position line that needs an SRS fails without one, before any sub-feature writer is made.
  auto kml = options();
  kml.position_line_writer = DeepBox<WriterOptionsAbi>(WriterOptionsAbi(writer_options::Kml{}));
  auto no_srs = write_feature_with_boxed_writer(writer_registry(), kml);
  ASSERT_FALSE(no_srs);
  EXPECT_EQ(no_srs.error().display(), "KML writer requires a SRS but none was supplied.");
}

} // namespace
} // namespace kyr_writers
