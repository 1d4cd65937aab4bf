// Every georeferenced output lands where its input lies on the Earth: a small asymmetric
// triangle in a projected reference is written to each format that holds geographic or
// Earth-centred coordinates, or names its reference, and read back by independent tools
// (PROJ's cs2cs and projinfo, GDAL's ogr2ogr and gdalsrsinfo, an XML parser, the glTF validator
// and a decoder of the binary positions of our own) in check_georef.py. A mirror, an axis swap, a rotation, a
// shift or a wrongly named reference shows there as a corner away from the place PROJ gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;

struct Reference {
  std::string code;
  /// The corners, counter-clockwise seen from above, so that the face normal points up.
  std::vector<kg::Point> corners;
};

// UTM 32N on ETRS89 (easting first) and Gauss-Krueger zone 3 on DHDN, whose authority gives the
// northing first. The corners are some kilometres apart and no two share a coordinate, so that
// a swap, a mirror or a turn moves them.
const std::vector<Reference>& references() {
  static const std::vector<Reference> refs{
      {"25832", {{452000.25, 5905000.5, 12.0}, {455800.0, 5905300.0, 45.0}, {452600.0, 5909900.0, 80.0}}},
      {"31467", {{3452000.25, 5905000.5, 12.0}, {3455800.0, 5905300.0, 45.0}, {3452600.0, 5909900.0, 80.0}}},
  };
  return refs;
}

kg::BufferedGeometry triangle(const Reference& r) {
  kg::TriangleMesh m;
  m.common.name = "Tri";
  m.points = r.corners;
  m.primitives.push_back({{0, 1, 2}});
  return kg::BufferedGeometry::tin(std::move(m));
}

kg::BufferedGeometry corner_points(const Reference& r) {
  kg::PointSet ps;
  ps.common.name = "Tri";
  ps.points = r.corners;
  return kg::BufferedGeometry::point_set(std::move(ps));
}

struct Row {
  /// The checker's name of the format (check_georef.py).
  std::string format;
  WriterOptionsAbi options;
  bool points = false;
};

TEST(GeoreferencedOutputs, CornersLandWherePROJPutsThem) {
  const std::vector<Row> rows{
      {"kml-model", writer_options::Kml{}},
      {"kml-points", writer_options::Kml{}, true},
      {"tiles3d", writer_options::Tiles3D{}},
      {"i3s", writer_options::I3S{}},
      {"tiles3d-points", writer_options::Tiles3D{}, true},
      {"i3s-points", writer_options::I3S{}, true},
      {"geojson", writer_options::GeoJson{}},
      {"gpkg", writer_options::Gpkg{}},
      {"shp", writer_options::Shp{}},
  };
  const fs::path script = kyr_testing::source_dir() / "kyrr" / "kyr-writers" / "tests" / "check_georef.py";
  for (const auto& ref : references()) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.format + " from EPSG:" + ref.code);
      testing_support::TempDir dir;
      WriterContext context;
      context.srs = kg::Srs{std::nullopt, "EPSG:" + ref.code, std::nullopt, "EPSG", ref.code};
      context.feature_id = 7;
      auto writer = write_feature_with_boxed_writer(writer_registry(), row.options, context);
      ASSERT_TRUE(writer) << writer.error().display();
      FileWriter target(dir.path());
      kg::InMemorySource source(row.points ? corner_points(ref) : triangle(ref));
      const auto written = (*writer)->write_file(target, source);
      ASSERT_TRUE(written) << written.error().display();
      const auto done = target.finish();
      ASSERT_TRUE(done) << done.error().display();

      std::vector<std::string> args{script.string(), row.format, dir.path().string(), ref.code};
      for (const auto& p : ref.corners)
        for (double v : {p.x, p.y, p.z}) args.push_back(fmt::format("{:.17g}", v));
      const auto run = kyr_testing::run_program("/usr/bin/python3", args);
      EXPECT_TRUE(run.ok()) << run.output;
      // The glTF content whose positions the checker decoded is valid glTF.
      for (const auto& f : target.written_files())
        if (f.extension() == ".glb") EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, f));
    }
  }
}

// IFC and RESQML hold projected coordinates in metres: a geographic SRS is refused when the
// writer is made, naming it, instead of writing degrees as metres; a projected one is taken.
TEST(GeoreferencedOutputs, FormatsOfProjectedMetresRefuseAGeographicSrs) {
  const std::vector<std::pair<std::string, WriterOptionsAbi>> formats{{"IFC", writer_options::Ifc{}},
                                                                       {"RESQML", writer_options::Resqml{}}};
  for (const auto& [name, options] : formats) {
    SCOPED_TRACE(name);
    WriterContext context;
    context.feature_id = 7;
    context.srs = kg::Srs{4326, "WGS 84", std::nullopt, "EPSG", "4326"};
    const auto refused = write_feature_with_boxed_writer(writer_registry(), options, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              name + " holds projected coordinates in metres: the geographic SRS 'EPSG:4326' (degrees) cannot be "
                     "written; ask for a projected SRS");
    context.srs = kg::Srs{25832, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
    EXPECT_TRUE(write_feature_with_boxed_writer(writer_registry(), options, context));
  }
}

} // namespace
} // namespace kyr_writers
