// What the writers keep of what they are given: a source with geometry never becomes an empty
// file told as success, the GDAL vector writers keep each field's name, type and value as OGR
// reads them back (GeoPackage names as given; shapefile names cut to what dBASE holds, unique),
// and every writer's output of every kind, read back with the field's own tools
// (check_kept_values.py), holds each property's name, type and values, or the write warns of it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/default_options.hpp"
#include "support/geometries.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
namespace wo = writer_options;
using testing_support::TempDir;

/// A 3 x 3 x 2 node s-grid whose nodes carry no border or region flags: it has cells, but no
/// face of them is a surface.
kg::BufferedGeometry sgrid_without_flags() {
  kg::GeometryCommon common;
  common.name = "block";
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 2}}, {}, std::nullopt, true, {}, {},
                         kg::SGRID_CELL_PROPERTIES);
  EXPECT_TRUE(g);
  const std::uint32_t none = 0;
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 3; ++u) {
        g->push_point({double(u), double(v), double(w)});
        EXPECT_TRUE(g->add_node_flag_bytes(kg::NodeFlags::bytes_from_words(std::span(&none, 1))));
      }
  return kg::BufferedGeometry::sgrid(std::move(*g));
}

kg::BufferedGeometry typed_points_for_json() {
  kg::PointSet ps;
  ps.common.name = "wells";
  ps.points = {{1, 2, 3}, {4, 5, 6}};
  for (const char* name : {"depth", "gr"}) {
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    v.as<kg::PropertyValueType::Float64>().push(1.0);
    v.as<kg::PropertyValueType::Float64>().push(2.0);
    ps.common.properties.emplace_back(name, kg::PropertyAlignment::PointAligned, std::move(v));
  }
  return kg::BufferedGeometry::point_set(std::move(ps));
}

TEST(KeptValues, SurfaceWritersRefuseAnSGridWithoutSurfaceInsteadOfAnEmptyFile) {
  const std::vector<std::pair<std::string, WriterOptionsAbi>> writers = {
      {"OBJ", WriterOptionsAbi{wo::Obj{}}},   {"STL", WriterOptionsAbi{wo::Stl{}}},
      {"SFS", WriterOptionsAbi{wo::Sfs{}}},   {"SFSPLUS", WriterOptionsAbi{wo::SfsPlus{}}},
      {"USD", WriterOptionsAbi{wo::Usd{}}},   {"web binary", WriterOptionsAbi{wo::KyrWebBin{}}},
      {"web POP", WriterOptionsAbi{wo::KyrWebPop{}}},
  };
  for (const auto& [label, options] : writers) {
    SCOPED_TRACE(label);
    auto writer = write_feature_with_boxed_writer(writer_registry(), options);
    ASSERT_TRUE(writer) << writer.error().display();
    MemoryWriter target;
    kg::InMemorySource source(sgrid_without_flags());
    const auto written = (*writer)->write_file(target, source);
    ASSERT_FALSE(written) << "an s-grid without surface was written as an empty file";
    EXPECT_NE(written.error().display().find("The s-grid \"block\" has no surface to write"), std::string::npos)
        << written.error().display();
  }
}

// A writer that takes one kind refuses every other kind for its kind, not for an attribute
// that only its own kind carries.
TEST(KeptValues, GeoTiffRefusesANonLineForItsKind) {
  kg::TriangleMesh m;
  m.common.name = "surface";
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.primitives = {kg::Triangle{{0, 1, 2}}};
  WriterContext context;
  context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{wo::GeoTiff{}}, context);
  ASSERT_TRUE(writer) << writer.error().display();
  TempDir dir;
  FileWriter target(dir.path());
  kg::InMemorySource source(kg::BufferedGeometry::tin(std::move(m)));
  const auto written = (*writer)->write_file(target, source);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), gdal::kSegyOnlyMultiline);
}

// GeoJSON holds no per-vertex values: what it leaves out is named in a warning.
TEST(KeptValues, GeoJsonWarnsOfThePropertiesItLeavesOut) {
  ::testing_support::LogCapture log("warn");
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{wo::GeoJson{}});
  ASSERT_TRUE(writer) << writer.error().display();
  MemoryWriter target;
  kg::InMemorySource source(typed_points_for_json());
  ASSERT_TRUE((*writer)->write_file(target, source));
  EXPECT_EQ(log.count("GeoJSON holds no per-vertex or per-cell values: 2 properties of \"wells\" left out"), 1u);
}

// CSV rows are a mesh's vertices: an s-grid's cell values have no row, and the log says so.
TEST(KeptValues, CsvWarnsOfTheCellValuesOfAnSGrid) {
  kg::GeometryCommon common;
  common.name = "block";
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  values.as<kg::PropertyValueType::Float64>().push(0.25);
  common.properties.emplace_back("poro", kg::PropertyAlignment::CellAligned, std::move(values));
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, true, {}, {},
                         kg::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(g);
  const std::uint32_t border = 0x8000 | 0x10000 | 0x20000;
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 2; ++u) {
        g->push_point({double(u), double(v), double(w)});
        ASSERT_TRUE(g->add_node_flag_bytes(kg::NodeFlags::bytes_from_words(std::span(&border, 1))));
      }
  ::testing_support::LogCapture log("warn");
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{wo::Csv{}});
  ASSERT_TRUE(writer) << writer.error().display();
  MemoryWriter target;
  kg::InMemorySource source(kg::BufferedGeometry::sgrid(std::move(*g)));
  const auto written = (*writer)->write_file(target, source);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(log.count("CSV rows are the vertices of \"block\": 1 per-cell properties left out (\"poro\")"), 1u);
}

// ---- GDAL fields read back through OGR ------------------------------------------------------------

struct ReadField {
  std::string type;
  std::vector<std::string> values; // OGR's text of each feature's value, "(null)" for null
  std::vector<double> reals;       // the exact doubles of a Real field
  std::vector<long long> integers; // the exact integers of an Integer64 field
};

/// The fields of the first layer of a dataset, by name, as OGR reads them.
std::map<std::string, ReadField> read_fields(const fs::path& file) {
  GDALAllRegister();
  std::map<std::string, ReadField> out;
  GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  EXPECT_NE(ds, nullptr) << file;
  if (ds == nullptr) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const int n = OGR_FD_GetFieldCount(defn);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
    names.emplace_back(OGR_Fld_GetNameRef(fd));
    out[names.back()].type = OGR_GetFieldTypeName(OGR_Fld_GetType(fd));
  }
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    for (int i = 0; i < n; ++i) {
      auto& field = out[names[static_cast<std::size_t>(i)]];
      const bool null = !OGR_F_IsFieldSetAndNotNull(f, i);
      field.values.push_back(null ? "(null)" : OGR_F_GetFieldAsString(f, i));
      field.reals.push_back(null ? std::nan("") : OGR_F_GetFieldAsDouble(f, i));
      field.integers.push_back(null ? 0 : OGR_F_GetFieldAsInteger64(f, i));
    }
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

template <kg::PropertyValueType T, typename V>
kg::GeometryProperty property(std::string name, std::vector<std::optional<V>> values) {
  auto v = kg::PropertyValues::empty(T);
  for (auto& x : values) v.as<T>().push(std::move(x));
  return {std::move(name), kg::PropertyAlignment::PointAligned, std::move(v)};
}

/// Three points with properties of every scalar type and names that formats hold apart: long,
/// non-ASCII, and the names of a GeoPackage's own columns.
kg::BufferedGeometry typed_points() {
  using T = kg::PropertyValueType;
  kg::PointSet ps;
  ps.common.name = "wells";
  ps.common.attributes = {{kg::ObjectAttributeKey::custom("measurement_alpha"), kg::ObjectAttributeValue::integer(7)}};
  ps.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  ps.common.properties.push_back(property<T::Int64, std::int64_t>("count_beyond_double", {big, std::nullopt, -big}));
  ps.common.properties.push_back(property<T::Float64, double>("tα", {1e308, 4.333333333333333, std::nullopt}));
  ps.common.properties.push_back(property<T::Float32, float>("FID", {0.5f, 2.25f, std::nullopt}));
  ps.common.properties.push_back(property<T::String, std::string>("geom", {"日本語", std::nullopt, "Ωmega"}));
  ps.common.properties.push_back(property<T::Timestamp, kyr_helper::DateTime>(
      "when", {std::nullopt, kyr_helper::DateTime::from_civil(2020, 1, 2, 3, 4, 5), std::nullopt}));
  return kg::BufferedGeometry::point_set(std::move(ps));
}

fs::path written_file(const TempDir& dir, std::string_view extension) {
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path().extension() == extension) return e.path();
  ADD_FAILURE() << "no " << extension << " file written";
  return {};
}

// The GeoPackage writers (per geometry and point cloud) keep every name, type and value; the
// feature id and geometry columns step aside for fields named like them.
TEST(KeptValues, GeopackageKeepsNamesTypesAndValues) {
  const std::vector<std::pair<std::string, WriterOptionsAbi>> writers = {
      {"GeoPackage", WriterOptionsAbi{wo::Gpkg{}}}, {"GeoPackage point cloud", WriterOptionsAbi{wo::GpkgCloud{}}}};
  for (const auto& [label, options] : writers) {
    SCOPED_TRACE(label);
    TempDir dir;
    auto writer = write_feature_with_boxed_writer(writer_registry(), options);
    ASSERT_TRUE(writer) << writer.error().display();
    FileWriter target(dir.path());
    kg::InMemorySource source(typed_points());
    const auto written = (*writer)->write_file(target, source);
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_TRUE(target.finish());
    auto fields = read_fields(written_file(dir, ".gpkg"));
    ASSERT_TRUE(fields.contains("count_beyond_double"));
    EXPECT_EQ(fields["count_beyond_double"].type, "Integer64");
    EXPECT_EQ(fields["count_beyond_double"].integers[0], (1LL << 53) + 1);
    EXPECT_EQ(fields["count_beyond_double"].integers[2], -((1LL << 53) + 1));
    EXPECT_EQ(fields["count_beyond_double"].values[1], "(null)");
    ASSERT_TRUE(fields.contains("tα"));
    EXPECT_EQ(fields["tα"].type, "Real");
    EXPECT_EQ(fields["tα"].reals[0], 1e308);
    EXPECT_EQ(fields["tα"].reals[1], 4.333333333333333);
    ASSERT_TRUE(fields.contains("FID"));
    EXPECT_EQ(fields["FID"].type, "Real");
    EXPECT_EQ(fields["FID"].reals[1], 2.25);
    ASSERT_TRUE(fields.contains("geom"));
    EXPECT_EQ(fields["geom"].values[0], "日本語");
    EXPECT_EQ(fields["geom"].values[2], "Ωmega");
    ASSERT_TRUE(fields.contains("when"));
    EXPECT_EQ(fields["when"].type, "DateTime");
    EXPECT_EQ(fields["when"].values[0], "(null)");
    EXPECT_EQ(fields["when"].values[1].substr(0, 19), "2020/01/02 03:04:05");
    if (label == "GeoPackage") {
      // The per-geometry writer keeps the attributes beside the properties.
      ASSERT_TRUE(fields.contains("measurement_alpha"));
      EXPECT_EQ(fields["measurement_alpha"].values, (std::vector<std::string>{"7", "7", "7"}));
    }
  }
}

// A vector-valued property has no field type: the per-geometry writer leaves it out with a
// warning and keeps the others.
TEST(KeptValues, VectorPropertiesAreLeftOutWithAWarning) {
  auto g = typed_points();
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat64);
  for (int i = 0; i < 3; ++i) v.as<kg::PropertyValueType::VecFloat64>().push(std::vector<double>{1.0, 2.0});
  g.common().properties.emplace_back("dip vector", kg::PropertyAlignment::PointAligned, std::move(v));
  ::testing_support::LogCapture log("warn");
  TempDir dir;
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{wo::Gpkg{}});
  ASSERT_TRUE(writer) << writer.error().display();
  FileWriter target(dir.path());
  kg::InMemorySource source(std::move(g));
  const auto written = (*writer)->write_file(target, source);
  ASSERT_TRUE(written) << written.error().display();
  ASSERT_TRUE(target.finish());
  auto fields = read_fields(written_file(dir, ".gpkg"));
  EXPECT_FALSE(fields.contains("dip vector"));
  ASSERT_TRUE(fields.contains("geom"));
  EXPECT_EQ(fields["geom"].values[0], "日本語");
  EXPECT_EQ(log.count("The vector-valued property \"dip vector\" of \"wells\" has no field type and is left out"), 1u);
}

// A shapefile's dBASE table holds names of at most 10 characters: names are cut, unique, and
// the texts stay UTF-8 in full.
TEST(KeptValues, ShapefileCutsNamesUniquelyAndKeepsUtf8Texts) {
  for (const auto& options : {WriterOptionsAbi{wo::Shp{}}, WriterOptionsAbi{wo::ShpCloud{}}}) {
    SCOPED_TRACE(options.tag());
    ::testing_support::LogCapture log("warn");
    TempDir dir;
    auto writer = write_feature_with_boxed_writer(writer_registry(), options);
    ASSERT_TRUE(writer) << writer.error().display();
    FileWriter target(dir.path());
    kg::InMemorySource source(typed_points());
    const auto written = (*writer)->write_file(target, source);
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_TRUE(target.finish());
    auto fields = read_fields(written_file(dir, ".shp"));
    ASSERT_TRUE(fields.contains("count_beyo")) << fields.size();
    EXPECT_EQ(fields["count_beyo"].integers[0], (1LL << 53) + 1);
    ASSERT_TRUE(fields.contains("geom"));
    EXPECT_EQ(fields["geom"].values[0], "日本語");
    EXPECT_EQ(fields["geom"].values[2], "Ωmega");
    ASSERT_TRUE(fields.contains("t_"));
    EXPECT_EQ(fields["t_"].reals[1], 4.333333333333333);
    ASSERT_TRUE(fields.contains("when"));
    EXPECT_EQ(fields["when"].values[1], "2020-01-02T03:04:05Z");
    // The cut names are told.
    EXPECT_EQ(log.count("2 field names changed to fit the format") + log.count("3 field names changed to fit the format"),
              1u);
  }
}

// A number a format cannot store is told, naming the field: a shapefile's dBASE numbers have 24
// characters (1e308 would be cut to 1e23, so it is stored as no value) with 15 decimals (1.25e-20
// is stored as 0), a GeoPackage's SQLite has no NaN (stored as NULL). Whatever both hold reads
// back as it was.
TEST(KeptValues, GdalVectorWritersTellTheNumbersTheyCannotStore) {
  using T = kg::PropertyValueType;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    WriterOptionsAbi options;
    std::string extension;
    std::vector<std::optional<double>> values; // as read back, none for null
    std::vector<std::string> warnings;
  };
  const std::string too_wide =
      "The field \"far\" holds numbers of at most 24 characters: 2 values beyond it (the first 1e+308) are stored as "
      "no value";
  const std::string no_nan = "A GeoPackage holds no NaN: 1 NaN values of the field \"far\" are stored as no value";
  const std::optional<double> none;
  const std::string rounded =
      "The field \"far\" holds numbers with 15 decimals: 1 values lose digits there (the first 1.25e-20 is stored "
      "as 0)";
  const std::vector<std::optional<double>> in_dbase{none, nan, inf, -2.5, none, -9999999999999998.0, 0.0};
  const std::vector<std::optional<double>> in_sqlite{1e308,  none, inf, -2.5, -1e300, -9999999999999998.0,
                                                     1.25e-20};
  const std::vector<Row> rows{
      {WriterOptionsAbi{wo::Shp{}}, ".shp", in_dbase, {too_wide, rounded}},
      {WriterOptionsAbi{wo::ShpCloud{}}, ".shp", in_dbase, {too_wide, rounded}},
      {WriterOptionsAbi{wo::Gpkg{}}, ".gpkg", in_sqlite, {no_nan}},
      {WriterOptionsAbi{wo::GpkgCloud{}}, ".gpkg", in_sqlite, {no_nan}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.options.tag(), row.extension));
    kg::PointSet ps;
    ps.common.name = "far";
    ps.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
    ps.common.properties.push_back(
        property<T::Float64, double>("far", {1e308, nan, inf, -2.5, -1e300, -9999999999999998.0, 1.25e-20}));
    ::testing_support::LogCapture log("warn");
    TempDir dir;
    auto writer = write_feature_with_boxed_writer(writer_registry(), row.options);
    ASSERT_TRUE(writer) << writer.error().display();
    FileWriter target(dir.path());
    kg::InMemorySource source(kg::BufferedGeometry::point_set(std::move(ps)));
    const auto written = (*writer)->write_file(target, source);
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_TRUE(target.finish());
    auto fields = read_fields(written_file(dir, row.extension));
    ASSERT_TRUE(fields.contains("far"));
    const auto& got = fields["far"];
    ASSERT_EQ(got.values.size(), row.values.size());
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      SCOPED_TRACE(i);
      if (!row.values[i]) EXPECT_EQ(got.values[i], "(null)");
      else if (std::isnan(*row.values[i])) EXPECT_TRUE(got.values[i] != "(null)" && std::isnan(got.reals[i]));
      else EXPECT_EQ(got.reals[i], *row.values[i]) << got.values[i];
    }
    for (const auto& warning : row.warnings) EXPECT_EQ(log.count(warning), 1u) << warning;
  }
}

// ---- the class: every writer, every source kind, into files and into memory --------------------

/// One source of each kind, with properties where the kind holds them.
std::vector<std::pair<std::string, kg::BufferedGeometry>> every_kind() {
  std::vector<std::pair<std::string, kg::BufferedGeometry>> out;
  out.emplace_back("points", typed_points());
  {
    kg::TriangleMesh m;
    m.common.name = "surface";
    m.points = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
    m.primitives = {kg::Triangle{{0, 1, 2}}, kg::Triangle{{1, 3, 2}}};
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    for (double x : {1e308, -1.5, 0.25, 4.333333333333333}) v.as<kg::PropertyValueType::Float64>().push(x);
    m.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(v));
    out.emplace_back("tin", kg::BufferedGeometry::tin(std::move(m)));
  }
  {
    kg::LineMesh l;
    l.common.name = "faults";
    l.points = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
    l.primitives = {kg::Segment{{0, 1}}, kg::Segment{{1, 2}}};
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
    for (std::int64_t x : {std::int64_t{1} << 60, std::int64_t{-3}, std::int64_t{7}})
      v.as<kg::PropertyValueType::Int64>().push(x);
    l.common.properties.emplace_back("throw", kg::PropertyAlignment::PointAligned, std::move(v));
    out.emplace_back("lines", kg::BufferedGeometry::multi_line(std::move(l)));
  }
  {
    kg::TetrahedralMesh t;
    t.common.name = "solid";
    t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    t.primitives = {kg::Tetrahedron{{0, 1, 2, 3}}};
    out.emplace_back("tetrahedra", kg::BufferedGeometry::tetrahedral(std::move(t)));
  }
  out.emplace_back("s-grid without surface", sgrid_without_flags());
  return out;
}

/// Whether an empty file may be part of a written set: a level of a progressive (POP) mesh that
/// adds no triangle.
bool may_be_empty(const std::string& name) { return name.starts_with("pop_") && name.ends_with(".bin"); }

/// Every registered writer, with its default options, writes each kind into a directory and into
/// memory: it refuses, or it writes at least one file, and no file of it is empty but the levels
/// of a progressive mesh. An empty output told as success fails.
TEST(KeptValues, NoWriterAnswersAnEmptyOutputWithSuccess) {
  std::size_t written = 0;
  for (const WriterFormat& format : writer_registry().records()) {
    for (const auto& [what, geometry] : every_kind()) {
      SCOPED_TRACE(fmt::format("{} / {}", format.name, what));
      WriterContext context;
      context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
      const WriterOptionsAbi options = kyr_writers::testing::default_options(format.options_tag);
      auto writer = format.make(options, context);
      if (!writer) continue;
      {
        TempDir dir;
        FileWriter target(dir.path());
        kg::InMemorySource source(geometry);
        if ((*writer)->write_file(target, source) && target.finish()) {
          ++written;
          std::uintmax_t total = 0;
          for (const auto& f : target.written_files()) {
            if (!fs::is_regular_file(f)) continue;
            total += fs::file_size(f);
            if (!may_be_empty(f.filename().string())) { EXPECT_GT(fs::file_size(f), 0u) << f << " is empty"; }
          }
          EXPECT_GT(total, 0u) << "success without content";
        }
      }
      {
        MemoryWriter target;
        kg::InMemorySource source(geometry);
        auto again = format.make(options, context);
        ASSERT_TRUE(again);
        if ((*again)->write_file(target, source) && target.finish()) {
          std::size_t total = 0;
          for (const auto& [name, content] : memory_writer_into_files(std::move(target))) {
            total += content.size();
            if (!may_be_empty(fs::path(name).filename().string())) { EXPECT_FALSE(content.empty()) << name << " is empty"; }
          }
          EXPECT_GT(total, 0u) << "success without content";
        }
      }
    }
  }
  EXPECT_GE(written, 40u) << "the table reaches the writers";
}

// ---- every value, name and type, read back with the field's own tools --------------------------

/// Four values of each type the model holds, with the numbers formats lose (beyond 2^53, NaN,
/// the infinities, 1e308, float32 extremes), non-ASCII names and texts, and names that formats
/// use for their own (FID, geometry, PVRTX, END).
/// With `numbers_only`, the numbers under ASCII names alone, for the formats that refuse texts.
kg::PropertyList typed_properties(kg::PropertyAlignment alignment, bool numbers_only) {
  using T = kg::PropertyValueType;
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  kg::PropertyList out;
  const auto add = [&]<T type, typename V>(std::string name, std::vector<V> values) {
    auto v = kg::PropertyValues::empty(type);
    for (auto& x : values) v.as<type>().push(std::move(x));
    out.emplace_back(std::move(name), alignment, std::move(v));
  };
  add.operator()<T::Int64, std::int64_t>("PVRTX", {big, -big, 0, 7});
  add.operator()<T::Float64, double>("END", {std::nan(""), inf, -inf, 1e308});
  add.operator()<T::Float32, float>("geometry", {0.5f, -2.25f, 3.4e38f, 1e-7f});
  if (numbers_only) return out;
  add.operator()<T::String, std::string>("FID", {"日本語", "Ωmega", "a,b \"c\"", "END"});
  add.operator()<T::Float64, double>("tα", {4.333333333333333, -1.5, 0.1, 12345.678});
  return out;
}

/// Each source kind with four values per property: at the vertices of a point set, a TIN and
/// lines, in the cells of a voxet and of an s-grid whose every face is a border.
std::vector<std::pair<std::string, kg::BufferedGeometry>> typed_kinds(bool numbers_only) {
  using A = kg::PropertyAlignment;
  std::vector<std::pair<std::string, kg::BufferedGeometry>> out;
  const std::vector<kg::Point> corners{{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
  {
    kg::PointSet ps;
    ps.common.name = "wells";
    ps.points = corners;
    ps.common.properties = typed_properties(A::PointAligned, numbers_only);
    out.emplace_back("points", kg::BufferedGeometry::point_set(std::move(ps)));
  }
  {
    kg::TriangleMesh m;
    m.common.name = "surface";
    m.points = corners;
    m.primitives = {kg::Triangle{{0, 1, 2}}, kg::Triangle{{1, 3, 2}}};
    m.common.properties = typed_properties(A::PointAligned, numbers_only);
    out.emplace_back("tin", kg::BufferedGeometry::tin(std::move(m)));
  }
  {
    kg::LineMesh l;
    l.common.name = "faults";
    l.points = corners;
    l.primitives = {kg::Segment{{0, 1}}, kg::Segment{{1, 2}}, kg::Segment{{2, 3}}};
    l.common.properties = typed_properties(A::PointAligned, numbers_only);
    out.emplace_back("lines", kg::BufferedGeometry::multi_line(std::move(l)));
  }
  out.emplace_back("voxet", kg::BufferedGeometry::voxet(kg::regular_grid_new(
                                "cube", typed_properties(A::CellAligned, numbers_only), {}, {100, 200, 300}, false, std::nullopt,
                                std::nullopt, {{0, 0, 0}, {2, 2, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 5}})));
  {
    kg::GeometryCommon common;
    common.name = "block";
    common.properties = typed_properties(A::CellAligned, numbers_only);
    auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 2}}, {}, std::nullopt, true, {}, {},
                           kg::SGRID_CELL_PROPERTIES);
    EXPECT_TRUE(g);
    const std::uint32_t border = 0x8000 | 0x10000 | 0x20000;
    for (int w = 0; w < 2; ++w)
      for (int v = 0; v < 3; ++v)
        for (int u = 0; u < 3; ++u) {
          g->push_point({double(u), double(v), double(w)});
          EXPECT_TRUE(g->add_node_flag_bytes(kg::NodeFlags::bytes_from_words(std::span(&border, 1))));
        }
    out.emplace_back("s-grid", kg::BufferedGeometry::sgrid(std::move(*g)));
  }
  // A collection of two point sets (the first part's properties describe it).
  out.emplace_back("collection", testing_support::collection("group", {out[0].second, out[0].second}));
  return out;
}

/// The JSON the checker compares with: the object's name and each property's name, type and
/// values (NaN and the infinities as texts, integers exact).
std::string expected_json(const kg::BufferedGeometry& g) {
  using T = kg::PropertyValueType;
  std::string props;
  const auto number = [](double x) {
    if (std::isnan(x)) return std::string("\"nan\"");
    if (std::isinf(x)) return std::string(x > 0 ? "\"inf\"" : "\"-inf\"");
    return fmt::format("{:.17g}", x);
  };
  for (const auto& p : g.common().properties) {
    std::string type;
    std::string values;
    for (std::size_t i = 0; i < p.values.len(); ++i) {
      if (i > 0) values += ", ";
      switch (p.values.type()) {
      case T::Int64:
        type = "int64";
        values += fmt::format("{}", *p.values.as<T::Int64>().get_owned(i));
        break;
      case T::Float64:
        type = "float64";
        values += number(*p.values.as<T::Float64>().get_owned(i));
        break;
      case T::Float32:
        type = "float32";
        values += number(static_cast<double>(*p.values.as<T::Float32>().get_owned(i)));
        break;
      case T::String: {
        type = "string";
        std::string text;
        const std::string given = p.values.as<T::String>().get_owned(i).value_or("");
        for (char c : given) text += c == '"' ? std::string("\\\"") : std::string(1, c);
        values += "\"" + text + "\"";
        break;
      }
      default: ADD_FAILURE() << "a type the table does not hold";
      }
    }
    props += fmt::format("{}{{\"name\": \"{}\", \"type\": \"{}\", \"values\": [{}]}}", props.empty() ? "" : ", ",
                         p.name, type, values);
  }
  return fmt::format("{{\"name\": \"{}\", \"properties\": [{}]}}", g.common().name, props);
}

/// The checker's name of each registered writer that the table reads back.
const std::map<std::string, std::string>& checked_formats() {
  static const std::map<std::string, std::string> formats{
      {"CSV", "csv"},
      {"ESRI Shapefile", "ogr"},
      {"ESRI Shapefile point cloud", "ogr"},
      {"GeoPackage", "ogr"},
      {"GeoPackage point cloud", "ogr"},
      {"GeoJSON", "ogr"},
      {"NETCDF", "netcdf"},
      {"ISATIS", "isatis"},
      {"GOCAD", "gocad"},
      {"SFSPLUS", "sfs"},
      {"RESQML", "resqml"},
      {"KML", "kml"},
      {"VTK ASCII", "vtk"},
      {"VTK BINARY", "vtk"},
  };
  return formats;
}

/// The validator of a written file's format, where one is at hand.
std::optional<kyr_testing::Checker> validator_of(const fs::path& file) {
  using kyr_testing::Checker;
  const std::string ext = file.extension().string();
  if (ext == ".glb" || ext == ".gltf") return Checker::GltfValidator;
  if (ext == ".dxf") return Checker::Ezdxf;
  if (ext == ".dae") return Checker::Pycollada;
  if (ext == ".usda") return Checker::UsdaParser;
  if (ext == ".slpk") return Checker::I3sSlpk;
  return std::nullopt;
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

/// Every registered writer writes each kind into a directory and into memory; each output it
/// tells as success is read back by check_kept_values.py: each property is there with its name,
/// type and values, or a warning of the write names what was left out or changed. A writer
/// without a reader of the field is held to its names: a property whose name is nowhere in the
/// written files must be named in a warning.
TEST(KeptValues, EveryWriterKeepsEachValueNameAndTypeOrWarns) {
  const fs::path script = kyr_testing::source_dir() / "kyrr" / "kyr-writers" / "tests" / "check_kept_values.py";
  std::size_t checked = 0;
  std::vector<std::tuple<std::string, kg::BufferedGeometry, bool>> sources;
  for (const bool numbers_only : {false, true})
    for (auto& [what, geometry] : typed_kinds(numbers_only))
      for (const bool memory : {false, true})
        sources.emplace_back(fmt::format("{}{}", what, numbers_only ? " (numbers)" : ""), geometry, memory);
  for (const WriterFormat& format : writer_registry().records()) {
    const auto reader = checked_formats().find(std::string(format.name));
    const std::string checker = reader != checked_formats().end() ? reader->second : "names";
    for (const auto& [what, geometry, memory] : sources) {
      {
        SCOPED_TRACE(fmt::format("{} / {} / {}", format.name, what, memory ? "in memory" : "saved"));
        WriterContext context;
        context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
        context.feature_id = 7;
        const WriterOptionsAbi options = kyr_writers::testing::default_options(format.options_tag);
        auto writer = format.make(options, context);
        if (!writer) continue;
        TempDir dir;
        const fs::path out = dir / "out";
        fs::create_directories(out);
        std::vector<std::string> warnings;
        {
          ::testing_support::LogCapture log("warn");
          kg::InMemorySource source(geometry);
          if (memory) {
            MemoryWriter target;
            if (!(*writer)->write_file(target, source) || !target.finish()) continue;
            for (const auto& [name, content] : memory_writer_into_files(std::move(target))) {
              const fs::path file = out / fs::path(name).relative_path();
              fs::create_directories(file.parent_path());
              write_text(file, std::string(content.begin(), content.end()));
            }
          } else {
            FileWriter target(out);
            if (!(*writer)->write_file(target, source) || !target.finish()) continue;
          }
          for (const auto& e : log.sink->events()) warnings.push_back(e.message);
        }
        std::string warning_text;
        for (const auto& w : warnings) warning_text += w + "\n";
        write_text(dir / "expected.json", expected_json(geometry));
        write_text(dir / "warnings.txt", warning_text);
        const auto run = kyr_testing::run_program(
            "/usr/bin/python3", {script.string(), checker, out.string(), (dir / "expected.json").string(),
                                 (dir / "warnings.txt").string()});
        EXPECT_TRUE(run.ok()) << run.output << "warnings:\n" << warning_text;
        if (!memory) {
          // The files of formats with a validator of their own are valid there (the first of
          // each kind per write).
          std::set<kyr_testing::Checker> run_checkers;
          for (const auto& e : fs::recursive_directory_iterator(out)) {
            const auto checker_of = validator_of(e.path());
            if (!checker_of || !run_checkers.insert(*checker_of).second) continue;
            EXPECT_TRUE(kyr_testing::checker_accepts(*checker_of, e.path())) << e.path();
          }
        }
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 80u) << "the table reaches the writers";
}

} // namespace
} // namespace kyr_writers
