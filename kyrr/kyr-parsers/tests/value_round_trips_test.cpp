// Property values in and back out: a file made by its format's own public tool
// (value_round_trips.py: netCDF4-python, GDAL's python bindings, h5py) holds a float property with a NaN
// and an explicit fill value, a double that no 32-bit float holds, a short whose fill is -32767
// and an int whose fill is 2^31 - 1 beside values at both ends of their types, under names beyond
// ASCII and with blanks. Our reader reads it, our writer writes it, and the output format's own
// tool (or, for the formats without one, a parse of the file as its header declares) reads it
// back. Each value must come out on its own cell or point, unchanged (or narrowed to a 32-bit
// float where the output format stores floats so), each no-data as the output format's own
// no-data, the integer or float type where the format keeps one and the name as the writer names
// it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/resqml_env.hpp"
#include "support/scripted_fixtures.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/geojson/geojson_writer.hpp"
#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "kyr_writers/segy/segy_writer.hpp"
#include "kyr_parsers/resqml/reader.hpp"

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of value_round_trips.py"
#endif

namespace kyr_parsers {
namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace kw = kyr_writers;

const std::string kScript = std::string(KYR_PARSERS_TESTS_DIR) + "/value_round_trips.py";

const fs::path& fixtures() { return test_support::scripted_fixtures(kScript, "kyr-value-trips"); }

/// One value as the public tool reads it.
struct Value {
  std::string kind;  ///< "i", "f", "s" or "-" (the format keeps no type)
  std::string text;  ///< "nodata", "nan", a number or a text
};

/// The values of a file by place and name ("x y z" and the property's name).
using Values = std::map<std::pair<std::string, std::string>, Value>;

/// With `by_order`, each value is placed by its number in the tool's order and named by none:
/// for formats that place values differently (a SEG-Y line's traces and the rows of its image).
/// With `by_name`, each value is placed nowhere and known by its name alone: for a feature's
/// values written beside coordinates the writer projects.
Values read_values(const fs::path& file, bool by_order = false, bool by_name = false) {
  const std::string text = test_support::scripted_dump(kScript, file);
  Values out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() != 4) throw std::runtime_error("the public tool printed \"" + line + "\"");
    // "-0.000" and "0.000" are one place.
    std::string place = f[0];
    for (std::size_t at; (at = place.find("-0.000")) != std::string::npos &&
                         (at == 0 || place[at - 1] == ' ') && (at + 6 == place.size() || place[at + 6] == ' ');)
      place.erase(at, 1);
    if (by_order) {
      place = fmt::format("{:06}", out.size());
      f[1].clear();
    }
    if (by_name) place.clear();
    const auto [at, added] = out.emplace(std::pair{place, f[1]}, Value{f[2], f[3]});
    // Known by name alone, a feature's value stands once however many points it has.
    if (!added && !(by_name && at->second.kind == f[2] && at->second.text == f[3]))
      throw std::runtime_error("two values of " + f[1] + " at " + place);
  }
  return out;
}

using NameFn = std::function<std::string(const std::string&)>;
using WriterFn = std::function<std::unique_ptr<kw::GeometryWriter>()>;

struct Trip {
  std::string label;
  std::string fixture;          ///< the public tool's file
  FileFormat format;            ///< the reader
  WriterFn writer;
  std::string extension;        ///< of the written file
  NameFn name = [](const std::string& n) { return n; };  ///< a property's name as the writer writes it
  bool keeps_kinds = true;      ///< the output keeps integers apart from floats
  bool floats_as_f32 = false;   ///< the output stores every float as a 32-bit float
  std::string block;            ///< the name of a block of the output's own that holds no property
  bool via_resqml = false;      ///< the geometry goes through a RESQML package and our RESQML reader first
  bool by_order = false;        ///< values are compared in the tools' order, not by place and name
  bool by_name = false;         ///< values are compared by name alone
  bool no_data_left_out = false; ///< the output leaves a value out where the input has no value
  bool cells_cut = false;       ///< the output cuts each cell into pieces that each keep the cell's value
  /// The object to read from a file of many (geoh5: its group's path).
  std::optional<std::string> object;
  /// Run on the written file: a checker of the output format.
  std::function<void(const fs::path&)> check;
};

kg::BufferedGeometry read_fixture(const Trip& t) {
  ReaderOptions options;
  // The point-cloud reader names the point set it merges.
  options.model_name = "Bohrpunkte";
  options.segy_settings.z_axis_type = segy::SegyZAxisType::Temporal;
  options.subfeature_id = t.object;
  auto parser = make_file_parser(t.format, options);
  if (!parser) throw std::runtime_error(parser.error().display());
  auto g = parse_file_in_memory(**parser, InputDirectory{fixtures()}, t.fixture);
  if (!g) throw std::runtime_error(g.error().full());
  return std::move(*g);
}

fs::path write_out(const kyr_testing::TempDir& dir, kg::BufferedGeometry g, const Trip& t) {
  kw::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(g));
  auto written = t.writer()->write_file(target, source);
  if (!written) throw std::runtime_error(written.error().full());
  if (!target.finish()) throw std::runtime_error("the output did not finish");
  std::string names;
  for (const auto& f : target.written_files()) {
    if (f.filename().string().ends_with(t.extension)) return f;
    names += " " + f.filename().string();
  }
  throw std::runtime_error("no " + t.extension + " file written, only:" + names);
}

/// The geometry written into a RESQML package and read back from it by our RESQML reader: the
/// package's grid, s-grid or point set is one of its first objects (the writer counts
/// identifiers from 1); the others (its CRS, its properties) read as another kind.
kg::BufferedGeometry through_resqml(kg::BufferedGeometry g) {
  kyr_testing::TempDir package("kyr-value-trip");
  const auto holds_grid = [](const kg::BufferedGeometry& b) {
    const auto* whole = b.get_if<kg::SubdividedGeometry>();
    return b.get_if<kg::RegularGrid>() != nullptr ||
           (whole != nullptr && whole->parts.size() == 1 && whole->parts[0].get_if<kg::RegularGrid>() != nullptr);
  };
  const auto holds_sgrid = [](const kg::BufferedGeometry& b) {
    const auto* whole = b.get_if<kg::SubdividedGeometry>();
    return b.tag() == kg::GeometryTag::SGrid ||
           (whole != nullptr && whole->parts.size() == 1 && whole->parts[0].tag() == kg::GeometryTag::SGrid);
  };
  const bool grid = holds_grid(g);
  const bool sgrid = holds_sgrid(g);
  const Trip to_resqml{"RESQML", "", FileFormat::RESQML, [] {
                         return std::make_unique<kw::resqml::ResqmlGeometryWriter>(kw::resqml::ResqmlWriter{
                             std::nullopt, "25832", kyr_parsers::testing::counting_resqml_env()});
                       },
                       ".epc"};
  const fs::path epc = write_out(package, std::move(g), to_resqml);
  for (int n = 1; n <= 16; ++n) {
    const auto id = resqml::parse_uuid(fmt::format("00000000-0000-4000-8000-{:012x}", n));
    const auto kind = grid ? FeatureGeometryType::Voxet : sgrid ? FeatureGeometryType::SGrid : FeatureGeometryType::PointSet;
    auto read = parse_file_in_memory(resqml::ResqmlParser(*id, kind), InputDirectory{package.path()},
                                     epc.filename().string());
    if (!read) continue;
    const auto* whole = read->get_if<kg::SubdividedGeometry>();
    if (grid && holds_grid(*read)) return std::move(*read);
    if (sgrid && holds_sgrid(*read)) return std::move(*read);
    if (grid || sgrid) continue;
    if (!grid && (read->tag() == kg::GeometryTag::PointSet ||
                  (whole != nullptr && whole->parts.size() == 1 && whole->parts[0].tag() == kg::GeometryTag::PointSet)))
      return std::move(*read);
  }
  throw std::runtime_error("no grid, s-grid or point set read from " + epc.filename().string());
}

bool is_number(const std::string& s) { return s != "nodata" && s != "nan"; }

/// Whether the output's value stands for the input's: a no-data as no-data, a NaN as a NaN or as
/// no-data (both say "no number"), a number as the same number, a text unchanged, and the kind
/// the same where the format keeps kinds. A 32-bit float (or any float, where the output stores
/// floats as 32 bits) is the same where it reads back as the same 32-bit float: a text format
/// writes it as the shortest text of its 32-bit value.
/// How a legacy VTK output marks an absent value: 0 not a VTK output; 1 ASCII, where the ghost
/// array hides the element of any absent value; 2 BINARY, where it hides that of an absent
/// integer, and an absent float is NaN, VTK's own no value.
int vtk_marking(const Trip& t) {
  if (t.extension != ".vtk") return 0;
  return t.writer()->debug_text().find("Binary") != std::string::npos ? 2 : 1;
}

/// The input's values as a VTK output shows them: at a place where the ghost array hides the
/// element (vtk_marking), no value.
Values as_vtk_shows(Values want, const Trip& t) {
  const int marking = vtk_marking(t);
  if (marking == 0) return want;
  std::set<std::string> hidden;
  for (const auto& [key, w] : want)
    if (w.text == "nodata" && (marking == 1 || w.kind == "i")) hidden.insert(key.first);
  for (auto& [key, w] : want)
    if (hidden.contains(key.first)) w.text = "nodata";
  return want;
}

bool same_value(const Trip& t, const Value& want, const Value& got) {
  if (want.text == "nodata" && got.text == "nan" && vtk_marking(t) == 2 && want.kind.starts_with("f")) return true;
  if (want.text == "nodata") return got.text == "nodata";
  if (want.text == "nan") return got.text == "nan" || got.text == "nodata";
  const bool is_float = want.kind.starts_with("f");
  const bool narrow = want.kind == "f32" || (is_float && t.floats_as_f32);
  if (t.keeps_kinds && got.kind != "-" && got.kind != (narrow && is_float ? "f32" : want.kind)) return false;
  if (want.kind == "s") return got.text == want.text;
  if (!is_number(got.text)) return false;
  // An integer is compared whole: beyond 2^53 two integers can read as one double.
  if (want.kind == "i") {
    char* end = nullptr;
    const long long g = std::strtoll(got.text.c_str(), &end, 10);
    if (std::string_view(end).find_first_not_of(".0") == std::string_view::npos)
      return g == std::strtoll(want.text.c_str(), nullptr, 10);
  }
  const double w = std::strtod(want.text.c_str(), nullptr);
  const double g = std::strtod(got.text.c_str(), nullptr);
  if (narrow) return static_cast<float>(w) == static_cast<float>(g);
  return w == g;
}

kg::Point place_of(const std::string& place) {
  kg::Point p;
  std::istringstream(place) >> p.x >> p.y >> p.z;
  return p;
}

/// The values of an output that cuts each cell into pieces (an s-grid's cells into tetrahedra),
/// each placed at its cell's centre: the input's place of its name nearest to the piece's centre
/// (inside its cell, that of its own cell on a grid no more sheared than half a cell). Pieces of
/// one cell with different values are a fault.
Values pieces_as_cells(const Values& want, const Values& got, const Trip& t) {
  Values out;
  for (const auto& [key, v] : got) {
    const kg::Point p = place_of(key.first);
    const std::pair<std::string, std::string>* best = nullptr;
    double best_d = 0;
    for (const auto& [w, ignored] : want) {
      if (t.name(w.second) != key.second) continue;
      const kg::Point q = place_of(w.first);
      const double d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
      if (best == nullptr || d < best_d) {
        best = &w;
        best_d = d;
      }
    }
    if (best == nullptr) {
      out.emplace(key, v);
      continue;
    }
    const auto [at, added] = out.emplace(std::pair{best->first, key.second}, v);
    if (!added && (at->second.text != v.text || at->second.kind != v.kind))
      ADD_FAILURE() << key.second << ": the pieces of the cell at " << best->first << " hold " << at->second.text
                    << " and " << v.text;
  }
  return out;
}

void run_trips(const std::vector<Trip>& trips) {
  for (const auto& t : trips) {
    SCOPED_TRACE(t.label);
    try {
      kyr_testing::TempDir out("kyr-value-trip");
      const Values want = as_vtk_shows(read_values(fixtures() / t.fixture, t.by_order, t.by_name), t);
      auto g = read_fixture(t);
      if (t.via_resqml) g = through_resqml(std::move(g));
      const fs::path written = write_out(out, std::move(g), t);
      if (t.check) t.check(written);
      Values got = read_values(written, t.by_order, t.by_name);
      if (t.cells_cut) got = pieces_as_cells(want, got, t);
      std::erase_if(got, [&](const auto& v) { return !t.block.empty() && v.first.second == t.block; });
      ASSERT_FALSE(want.empty());
      int wrong = 0;
      for (const auto& [key, w] : want) {
        const auto at = got.find({key.first, t.name(key.second)});
        if (at == got.end() && t.no_data_left_out && w.text == "nodata") continue;
        if (at == got.end()) {
          if (++wrong <= 4) ADD_FAILURE() << "no " << t.name(key.second) << " at " << key.first << " (input "
                                          << key.second << " = " << w.text << ")";
        } else if (!same_value(t, w, at->second)) {
          if (++wrong <= 4) ADD_FAILURE() << key.second << " at " << key.first << ": input " << w.kind << " "
                                          << w.text << ", output " << at->second.kind << " " << at->second.text;
        }
      }
      std::string names;
      for (const auto& [key, v] : got)
        if (names.find("\"" + key.second + "\"") == std::string::npos) names += " \"" + key.second + "\"";
      const auto left_out = t.no_data_left_out ? std::ranges::count_if(want, [&](const auto& v) {
        return v.second.text == "nodata" && !got.contains({v.first.first, t.name(v.first.second)});
      }) : 0;
      EXPECT_EQ(got.size() + static_cast<std::size_t>(left_out), want.size()) << "values written beside the input's; the output's names:" << names;
      if (wrong > 0) ADD_FAILURE() << wrong << " values not as the input's; the output's names:" << names;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

WriterFn netcdf_writer() {
  return [] { return std::make_unique<kw::netcdf::NetcdfGeometryWriter>(); };
}
WriterFn vtk_writer(bool binary) {
  return [binary]() -> std::unique_ptr<kw::GeometryWriter> {
    if (binary) return std::make_unique<kw::paraview::ParaviewGeometryWriter>(kw::ParaviewBinaryWriter{});
    return std::make_unique<kw::paraview::ParaviewGeometryWriter>(kw::ParaviewWriter{});
  };
}
WriterFn segy_writer() {
  return [] { return std::make_unique<kw::segy::SEGYWriter>("EPSG:25832", false); };
}
WriterFn geotiff_writer() {
  return [] {
    return std::make_unique<kw::gdal::GdalSegy2DGeoTiffWriter>(
        kg::Srs{std::nullopt, "", std::nullopt, "EPSG", "25832"});
  };
}
WriterFn gocad_writer() {
  return [] { return std::make_unique<kw::gocad::GocadGeometryWriter>(kw::GocadWriter{}); };
}
WriterFn isatis_writer() {
  return [] { return std::make_unique<kw::isatis::IsatisGeometryWriter>(); };
}
WriterFn csv_writer() {
  return [] { return std::make_unique<kw::csv::CsvGeometryWriter>(); };
}
WriterFn geojson_writer() {
  return [] { return std::make_unique<kw::geojson::GeoJsonGeometryWriter>(kw::geojson::GeoJsonWriter{}); };
}
WriterFn kml_writer() {
  return [] {
    return std::make_unique<kw::kml::KmlGeometryWriter>(kw::KmlWriter{
        kg::Srs{std::nullopt, "", std::nullopt, "EPSG", "25832"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  };
}
WriterFn point_cloud_writer(kw::gdal::GdalVectorFormat format) {
  return [format] { return std::make_unique<kw::gdal::GdalPointCloudWriter>(format, std::nullopt); };
}

/// The legacy VTK writer's array names: blanks become underscores.
std::string vtk_name(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == ' ') c = '_';
  return out;
}

/// A shapefile's field names: the first 10 characters of the name, each beyond ASCII an
/// underscore (a GeoPackage keeps the name).
std::string gdal_name(const std::string& name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 10; ++chars) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out += len == 1 ? name.substr(i, 1) : "_";
    i += len;
  }
  return out;
}

class ValueRoundTrips : public ::testing::Test {
protected:
  void SetUp() override {
    if (fixtures().empty()) GTEST_SKIP() << "netCDF4-python or GDAL's python bindings are missing";
  }
};

// A grid's properties read from netCDF keep their values, no-data, types and names in every
// grid format that holds values.
TEST_F(ValueRoundTrips, GridValuesKeepTheirCellsNoDataTypesAndNames) {
  const auto same = [](const std::string& n) { return n; };
  const auto trace_data = [](const std::string&) { return std::string("trace_data"); };
  const std::vector<Trip> trips = {
      {"netCDF as netCDF", "values.nc", FileFormat::NETCDF, netcdf_writer(), ".nc", same},
      // VTK's own reader takes no NaN in an ASCII file, in any spelling: that row's file holds none.
      {"netCDF as VTK", "values_finite.nc", FileFormat::NETCDF, vtk_writer(false), ".vtk", vtk_name},
      {"netCDF as binary VTK", "values.nc", FileFormat::NETCDF, vtk_writer(true), ".vtk", vtk_name},
      {"netCDF as Isatis", "values.nc", FileFormat::NETCDF, isatis_writer(), ".hd", same, false},
      {"netCDF as CSV", "values.nc", FileFormat::NETCDF, csv_writer(), ".csv", same, false},
      // A voxet stores integers as 32 bits and floats in full: the fixture without the 64-bit int.
      {"netCDF as GOCAD Voxet", "values16.nc", FileFormat::NETCDF, gocad_writer(), ".vo", same},
      {"GOCAD Voxet as GOCAD Voxet", "werte.vo", FileFormat::GOCAD, gocad_writer(), ".vo", same},
      {"GOCAD Voxet as netCDF", "werte.vo", FileFormat::GOCAD, netcdf_writer(), ".nc", same},
      {"GOCAD Voxet as CSV", "werte.vo", FileFormat::GOCAD, csv_writer(), ".csv", same, false},
      // RESQML has no public tool here: the package is read by our RESQML reader, and the grid
      // written again in its first format. The RESQML reading gives 32-bit floats back as 64-bit
      // floats, which the GOCAD writer now keeps: kinds are not compared.
      {"GOCAD Voxet through RESQML as GOCAD Voxet", "werte.vo", FileFormat::GOCAD, gocad_writer(), ".vo", same, false,
       false, "", true},
      {"GOCAD 2D grid as GOCAD 2D grid", "flaeche.gs", FileFormat::GOCAD, gocad_writer(), ".gs", same},
      {"GOCAD 2D grid as VTK", "flaeche.gs", FileFormat::GOCAD, vtk_writer(true), ".vtk", vtk_name, true, false,
       "colors"},
      {"Isatis as Isatis", "werte.hd", FileFormat::ISATIS, isatis_writer(), ".hd", same, false},
      {"Isatis as netCDF", "werte.hd", FileFormat::ISATIS, netcdf_writer(), ".nc", same, false},
      {"Isatis as CSV", "werte.hd", FileFormat::ISATIS, csv_writer(), ".csv", same, false},
      // SEG-Y holds one value per sample, under no name: the writers name it "trace_data".
      {"SEG-Y as SEG-Y", "values.sgy", FileFormat::SEGY, segy_writer(), ".sgy", same},
      {"SEG-Y as binary VTK", "values.sgy", FileFormat::SEGY, vtk_writer(true), ".vtk", trace_data},
      {"SEG-Y as CSV", "values.sgy", FileFormat::SEGY, csv_writer(), ".csv", trace_data, false},
      // The image of a SEG-Y line holds a row per trace and a column per sample, in the traces'
      // order.
      {"SEG-Y line as GeoTIFF", "line.sgy", FileFormat::SEGYLINE, geotiff_writer(), ".tif", same, true, false, "",
       false, true},
      {"SEG-Y line as SEG-Y", "line.sgy", FileFormat::SEGYLINE, segy_writer(), ".sgy", same},
  };
  run_trips(trips);
}

// A point set's per-point values read from a shapefile keep their points, no-data, types and
// names in every point format that holds per-point values.
TEST_F(ValueRoundTrips, PointValuesKeepTheirPointsNoDataTypesAndNames) {
  using kw::gdal::GdalVectorFormat;
  const auto same = [](const std::string& n) { return n; };
  const std::vector<Trip> trips = {
      {"shapefile as shapefile", "points.shp", FileFormat::SHPPOINTCLOUD,
       point_cloud_writer(GdalVectorFormat::Shapefile), ".shp", gdal_name},
      {"shapefile as GeoPackage", "points.shp", FileFormat::SHPPOINTCLOUD,
       point_cloud_writer(GdalVectorFormat::Geopackage), ".gpkg", same},
      {"shapefile as CSV", "points.shp", FileFormat::SHPPOINTCLOUD, csv_writer(), ".csv", same, false},
      // A point set's VTK file gives its points the geometry's colour as an array of its own.
      {"shapefile as VTK", "points.shp", FileFormat::SHPPOINTCLOUD, vtk_writer(false), ".vtk", vtk_name, true,
       false, "colors"},
      {"shapefile as binary VTK", "points.shp", FileFormat::SHPPOINTCLOUD, vtk_writer(true), ".vtk", vtk_name, true,
       false, "colors"},
      {"shapefile as GOCAD VSet", "points.shp", FileFormat::SHPPOINTCLOUD, gocad_writer(), ".vs", same, false, true},
      {"shapefile through RESQML as CSV", "points.shp", FileFormat::SHPPOINTCLOUD, csv_writer(), ".csv", same, false,
       false, "", true},
      {"GOCAD VSet as GOCAD VSet", "points.vs", FileFormat::GOCAD, gocad_writer(), ".vs", same, false, true},
      {"GOCAD VSet as CSV", "points.vs", FileFormat::GOCAD, csv_writer(), ".csv", same, false},
      {"GOCAD VSet as shapefile", "points.vs", FileFormat::GOCAD, point_cloud_writer(GdalVectorFormat::Shapefile),
       ".shp", gdal_name, false},
      {"GOCAD VSet as VTK", "points.vs", FileFormat::GOCAD, vtk_writer(false), ".vtk", vtk_name, false, false,
       "colors"},
      // VTK holds no no-data: the fixture's missing floats are NaNs, its missing integer a 0.
      {"VTK poly data as VTK", "points.vtk", FileFormat::VTK, vtk_writer(true), ".vtk", vtk_name, true, false, "colors"},
      {"VTK poly data as CSV", "points.vtk", FileFormat::VTK, csv_writer(), ".csv", same, false},
      {"VTK poly data as shapefile", "points.vtk", FileFormat::VTK, point_cloud_writer(GdalVectorFormat::Shapefile),
       ".shp", gdal_name, false},
      {"VTK poly data as GeoPackage", "points.vtk", FileFormat::VTK, point_cloud_writer(GdalVectorFormat::Geopackage),
       ".gpkg", same, false},
  };
  run_trips(trips);
}

// A feature's attributes read from a GeoPackage keep their values, kinds and names on the
// feature of every format that writes a geometry's attributes: GeoJSON at the feature's own
// coordinates (x, y, z, unprojected), KML in the placemark's ExtendedData as texts.
TEST_F(ValueRoundTrips, FeatureAttributesKeepTheirValuesKindsAndNames) {
  const auto same = [](const std::string& n) { return n; };
  // GDAL reads the feature's "id" (the geometry's name) as a field of its own. An attribute
  // without a value is left out of an in-memory geometry's properties, as the writer's
  // convention has it (a downloaded one writes it as null).
  Trip geojson{"GeoPackage feature as GeoJSON", "feature.gpkg", FileFormat::GPKG, geojson_writer(), ".json", same,
               true, false, "id"};
  geojson.no_data_left_out = true;
  // The coordinates are the geometry's own, under no coordinate reference member and no box.
  geojson.check = [](const fs::path& f) {
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::CheckGeojson, f));
    std::ifstream in(f);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find("\"crs\""), std::string::npos);
    EXPECT_EQ(text.find("\"bbox\""), std::string::npos);
  };
  // GDAL reads the placemark's name (the geometry's) as a field "Name".
  Trip kml{"GeoPackage feature as KML", "feature.gpkg", FileFormat::GPKG, kml_writer(), ".kml", same, false, false,
           "Name"};
  kml.by_name = true;
  run_trips({geojson, kml});
}

// A geoh5 point set's vertex items keep their values, types and names in the point formats.
// geoh5 items hold no no-data value of their own: a NaN is the only missing number.
TEST_F(ValueRoundTrips, Geoh5ValuesKeepTheirPointsTypesAndNames) {
  const auto same = [](const std::string& n) { return n; };
  std::vector<Trip> trips = {
      {"geoh5 as CSV", "objekte.geoh5", FileFormat::GEOH5, csv_writer(), ".csv", same, false},
      // VTK files hold no text property: the object without one.
      {"geoh5 as binary VTK", "zahlen.geoh5", FileFormat::GEOH5, vtk_writer(true), ".vtk", vtk_name, true, false,
       "colors"},
  };
  for (auto& t : trips) t.object = "/GEOSCIENCE/Groups/ws/Objects/pts";
  run_trips(trips);
}

// An s-grid's properties on its nodes or on its cells keep their places, no-data, types and
// names in every format that holds an s-grid's values. The points file holds doubles.
TEST_F(ValueRoundTrips, SGridValuesKeepTheirNodesCellsNoDataTypesAndNames) {
  const auto same = [](const std::string& n) { return n; };
  std::vector<Trip> trips = {
      {"GOCAD s-grid on nodes as GOCAD s-grid", "knoten.sg", FileFormat::GOCAD, gocad_writer(), ".sg", same},
      {"GOCAD s-grid on cells as GOCAD s-grid", "zellen.sg", FileFormat::GOCAD, gocad_writer(), ".sg", same},
      // An s-grid read from RESQML holds cell properties only, its 32-bit floats as 64-bit floats
      // (kinds are not compared).
      {"GOCAD s-grid on cells through RESQML as GOCAD s-grid", "zellen.sg", FileFormat::GOCAD, gocad_writer(), ".sg",
       same, false, false, "", true},
      // VTK holds an s-grid as tetrahedra, five to a cell, each with its cell's values; an s-grid
      // with node properties is refused.
      {"GOCAD s-grid on cells as binary VTK", "zellen.sg", FileFormat::GOCAD, vtk_writer(true), ".vtk", vtk_name,
       true, false, "colors"},
  };
  trips.back().cells_cut = true;
  run_trips(trips);
}

} // namespace
} // namespace kyr_parsers
