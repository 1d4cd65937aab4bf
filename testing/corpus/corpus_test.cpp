// Every file of the corpus of real files (KYR_CORPUS_DIR) read as a user reads it: converted by
// the conversion export for the formats it takes, uploaded to the in-process stand-in and
// downloaded back for the others. Each file then either holds what the format's public tool reads
// from it at test time (corpus_summary.py: counts, box, sample positions, values, colours), or is refused
// with the text of its row in kRefusals, which names the file. Files that a known reader fault still spoils are listed
// in kPendingFixes; a listed file that reads correctly fails too, so the list stays current.
// Corpus.made_by_tools does the same for files that the public tools write at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/channel.h>
#include <nlohmann/json.hpp>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
using kyr_helper::FileFormat;
using nlohmann::json;

// ---- What each file of a folder is -----------------------------------------------------------

enum class Way {
  Convert,  // zelo_convert_file into the output format, read back by the public tool
  Upload,   // upload to the stand-in, downloaded back over load_feature2
  UploadEachObject, // each object of the header listing uploaded so
  Colormap, // the colour-map import
};

struct Route {
  std::string_view folder;
  std::string_view extension; // lower case, with the dot
  FileFormat format;
  Way way;
  std::string_view tool;   // corpus_summary.py's kind for the input
  FileFormat output = FileFormat::VTK;
};

constexpr Route kRoutes[] = {
    {"segy", ".sgy", FileFormat::SEGY, Way::Upload, "segy"},
    {"gocad", ".ts", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".pl", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".vs", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".so", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".lso", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".vo", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"gocad", ".wl", FileFormat::GOCAD, Way::Convert, "gocad", FileFormat::VTK},
    {"mesh", ".obj", FileFormat::OBJ, Way::Upload, "mesh"},
    {"mesh", ".stl", FileFormat::STL, Way::Upload, "mesh"},
    // A shapefile as the collection of its features; a GeoPackage as the one feature its reader
    // takes when none is named (the first).
    {"shp", ".shp", FileFormat::SHPCOLLECTION, Way::Convert, "ogr", FileFormat::GPKG},
    {"gpkg", ".gpkg", FileFormat::GPKG, Way::Convert, "ogr-first", FileFormat::GPKG},
    {"netcdf", ".nc", FileFormat::NETCDF, Way::Upload, "netcdf"},
    {"resqml", ".epc", FileFormat::RESQML, Way::UploadEachObject, "resqml"},
    {"fdsn", ".txt", FileFormat::FDSN, Way::Convert, "fdsn", FileFormat::GPKG},
    {"cpt", ".cpt", FileFormat::SFS, Way::Colormap, "cpt"},
    {"ifc", ".ifc", FileFormat::IFC, Way::Upload, ""},
    {"vtk_made", ".vtk", FileFormat::VTK, Way::Upload, "vtk"},
    {"vtk_made", ".vtu", FileFormat::VTK, Way::Upload, "vtk"},
    {"vtk_made", ".vtp", FileFormat::VTK, Way::Upload, "vtk"},
    {"vtk_made", ".vts", FileFormat::VTK, Way::Upload, "vtk"},
};

/// Files that are read as part of another file of their folder, never on their own.
struct Companion {
  std::string_view folder;
  std::string_view extension;
  std::string_view main_extension; // a file of the same stem with this extension reads it
};
constexpr Companion kCompanions[] = {
    {"shp", ".dbf", ".shp"}, {"shp", ".shx", ".shp"}, {"shp", ".prj", ".shp"}, {"shp", ".cpg", ".shp"},
    // pyshp's WKT listing of the TIN that test_tin.shp holds (no reader takes CSV tables)
    {"shp", ".csv", ".shp"},
    {"mesh", ".mtl", ".obj"}, {"resqml", ".h5", ".epc"},
    // the voxet's property file, named in test.vo
    {"gocad", "", ".vo"},
};

// ---- The expected refusals ---------------------------------------------------------------------

struct Refusal {
  std::string_view file; // folder/name
  std::string_view text; // the whole text the user sees
  std::string_view why;  // why no reader should take this file
};

const std::vector<Refusal> kRefusals = {
    // SEG-Y
    {"segy/Format2lsb.sgy",
     "Could not parse source (512) to SampleFormatCode. The byte order may be wrong: read little-endian, the sample "
     "format code is 2 (Int32); set the byte order in the SEG-Y settings "
     "(Format2lsb.sgy: binary header bytes 3225-3226, the sample format code)",
     "little-endian bytes, outside the big-endian layout of the standard; segyio reads it only when told "
     "endian='little', and so does the reader with the byte order set"},
    {"segy/f3-lsb.sgy",
     "Could not parse source (768) to SampleFormatCode. The byte order may be wrong: read little-endian, the sample "
     "format code is 3 (Int16); set the byte order in the SEG-Y settings "
     "(f3-lsb.sgy: binary header bytes 3225-3226, the sample format code)",
     "little-endian bytes (as Format2lsb.sgy)"},
    {"segy/small-lsb.sgy",
     "Could not parse source (256) to SampleFormatCode. The byte order may be wrong: read little-endian, the sample "
     "format code is 1 (IbmFloat32); set the byte order in the SEG-Y settings "
     "(small-lsb.sgy: binary header bytes 3225-3226, the sample format code)",
     "little-endian bytes (as Format2lsb.sgy)"},
    {"segy/delay-scalar.sgy",
     "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and Minimum "
     "inline and xline are the same value. (delay-scalar.sgy: inline 2500 and crossline 1883 at trace header bytes 189 and 193 in its one trace).",
     "one trace spans no inline-crossline grid; it reads as SEG-Y lines or points"},
    {"segy/interval-neg-bin-pos-trace.sgy",
     "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and Minimum "
     "inline and xline are the same value. (interval-neg-bin-pos-trace.sgy: inline 0 and crossline 0 at trace header bytes 189 and 193 in its one trace).",
     "one trace of one sample: no grid"},
    {"segy/multi-text.sgy",
     "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and Minimum "
     "inline and xline are the same value. (multi-text.sgy: inline 0 and crossline 0 at trace header bytes 189 and 193 in its one trace).",
     "one trace (the file tests extended textual headers): no grid"},
    {"segy/shot-gather.sgy",
     "File (type: SEGY 3D) cannot be parsed into a valid geometry: Error creating grid from SEG-Y: Maximum and Minimum "
     "inline and xline are the same value. (shot-gather.sgy: inline 0 and crossline 0 at trace header bytes 189 and 193 in all 61 traces).",
     "pre-stack shot gathers (traces by offset, not by inline and crossline): no post-stack cube"},
    {"segy/long.sgy",
     "File (type: SEGY 3D) cannot be parsed into a valid geometry: The inline and crossline ranges span 1082137948 x "
     "1082138018 positions for 3 traces (long.sgy: inlines 0 to 1082137947 and crosslines 0 to 1082138017 at trace "
     "header bytes 189 and 193); the grid is too sparse to read.",
     "three traces of 60,000 samples whose header bytes for inline and crossline hold no line numbers: no grid"},
    {"segy/1xN.sgy",
     "The traces carry no coordinates (1xN.sgy: x and y at trace header bytes 181 and 185 are 0 in all 24 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "segyio's 1 x N cube: its traces carry no coordinates, so no grid can be placed without the settings' origin and steps"},
    {"segy/Mx1.sgy",
     "The traces carry no coordinates (Mx1.sgy: x and y at trace header bytes 181 and 185 are 0 in all 24 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "segyio's M x 1 cube (as 1xN.sgy)"},
    {"segy/broken.sgy",
     "The traces carry no coordinates (broken.sgy: x and y at trace header bytes 181 and 185 are 0 in all 3 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "a truncated small.sgy whose three whole traces carry no coordinates (as 1xN.sgy); segyio refuses it too"},
    {"segy/small-ps-dec-il-xl-inc-off.sgy",
     "The traces carry no coordinates (small-ps-dec-il-xl-inc-off.sgy: x and y at trace header bytes 181 and 185 are 0 in all 24 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "segyio's pre-stack small cube without coordinates (as 1xN.sgy)"},
    {"segy/small.sgy",
     "The traces carry no coordinates (small.sgy: x and y at trace header bytes 181 and 185 are 0 in all 25 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "segyio's 5 x 5 cube without coordinates (as 1xN.sgy)"},
    {"segy/trace-header-extensions.sgy",
     "The traces carry no coordinates (trace-header-extensions.sgy: x and y at trace header bytes 181 and 185 are 0 in all 2 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "segyio's revision 2 file with two additional trace headers per trace (skipped): its two traces carry no "
     "coordinates (as 1xN.sgy)"},
    {"segy/text-embed-null.sgy",
     "The traces carry no coordinates (text-embed-null.sgy: x and y at trace header bytes 181 and 185 are 0 in all 25 traces), so the "
     "grid's position and its inline and crossline steps cannot be taken from them. Give the grid's origin and its "
     "steps per crossline (override_u) and per inline (override_v) in the reading settings, or read the file as lines "
     "or as points.",
     "small.sgy with a NUL in its text header: no coordinates (as 1xN.sgy)"},
    // GOCAD
    {"gocad/sgrid_tsurf.ts",
     "{corpus}/gocad/FRACT_SET_1fractmodel_A1_box__points@@: No such file or directory (sgrid_tsurf.ts, line 1)",
     "the SGrid's binary points file is not shipped with the file"},
    {"gocad/test.vo",
     "The Voxet gives its property values in the ASCII data file test__ascii@@; only binary property files (PROP_FILE) "
     "can be read (test.vo, line 1)",
     "the values are in an ASCII_DATA_FILE table, which the Voxet reader does not take (binary PROP_FILE only)"},
    {"gocad/test.wl",
     "The GOCAD object kind \"Well\" has no reader: the GOCAD readers take TSurf, TSolid, LightTSolid, PLine, VSet, "
     "Voxet, GSurf and SGrid objects (test.wl, line 1)",
     "a GOCAD well: no GOCAD reader takes wells"},
    // meshes
    {"mesh/point_cloud.obj",
     "File (type: OBJ) cannot be parsed into a valid geometry: NoFaces (point_cloud.obj, line 13: the file declares 3 "
     "vertices but no face or line, and a mesh holds only faces and lines).",
     "vertices only: the OBJ reader gives a TIN, and there is no face or line to give one"},
    // shapefiles and GeoPackages
    {"shp/latin1.shp",
     "GDALOpenEx failed: Unable to open {corpus}/shp/latin1.shx or {corpus}/shp/latin1.SHX. Set "
     "SHAPE_RESTORE_SHX config option to YES to restore or create it. (latin1.shp)",
     "its index latin1.shx is not shipped; GDAL opens no shapefile without it"},
    {"shp/test_tin.shp",
     "The geopackage can only be converted to Pointset, Lineset. Current FC type: Tin in test_tin.shp, layer test_tin, "
     "feature 0 (a TIN geometry); test_tin.shp is a shapefile of multipatch (TIN) features, which the shapefile "
     "readers do not read: they read points, lines and polygons",
     "a multipatch (TIN) shapefile: the shapefile readers give point sets and lines only"},
    {"gpkg/curve.gpkg",
     "The geopackage can only be converted to Pointset, Lineset. (found: Undefined vs fc: Undefined) in curve.gpkg, "
     "layer curve, feature 1 (a COMPOUNDCURVE geometry); curves and geometry collections are not read: the reader reads points, lines and polygons (ogr2ogr -nlt "
     "CONVERT_TO_LINEAR makes curves lines)",
     "a compound curve of circular strings: curves are of no kind the GeoPackage reader gives"},
    {"gpkg/curvepolygon.gpkg",
     "The geopackage can only be converted to Pointset, Lineset. (found: Undefined vs fc: Undefined) in "
     "curvepolygon.gpkg, layer curvepolygon, feature 1 (a CURVEPOLYGON geometry); curves and geometry collections are not read: the reader reads points, lines and polygons (ogr2ogr -nlt "
     "CONVERT_TO_LINEAR makes curves lines)",
     "a curve polygon (as curve.gpkg)"},
    {"gpkg/ngage_geometrycollection.gpkg",
     "The geopackage can only be converted to Pointset, Lineset. (found: Undefined vs fc: Undefined) in "
     "ngage_geometrycollection.gpkg, layer test, feature 1 (a GEOMETRYCOLLECTION geometry); curves and geometry collections are not read: the reader reads points, lines and polygons (ogr2ogr -nlt "
     "CONVERT_TO_LINEAR makes curves lines)",
     "a geometry collection: of no kind the GeoPackage reader gives"},
    {"gpkg/multisurface.gpkg",
     "The geopackage can only be converted to Pointset, Lineset. (found: Tin vs fc: Undefined) in multisurface.gpkg, "
     "layer multisurface, feature 1 (a MULTISURFACE geometry); surfaces (TINs, triangles, polyhedral surfaces, "
     "multi-surfaces) are not read: the reader reads points, lines and polygons",
     "a multi-surface is a TIN feature, which the GeoPackage reader does not convert"},
    {"gpkg/ngage_attributes.gpkg",
     "GDALOpenEx failed: `{corpus}/gpkg/ngage_attributes.gpkg' not recognized as a supported file format. (ngage_attributes.gpkg)",
     "GDAL's GeoPackage driver does not open it either"},
    {"gpkg/ngage_test.gpkg",
     "GDALOpenEx failed: At least one of the required GeoPackage tables, gpkg_spatial_ref_sys or gpkg_contents, is "
     "missing (ngage_test.gpkg)",
     "no GeoPackage: the required tables are missing (GDAL refuses it too)"},
    // netCDF: variables without a grid
    {"netcdf/issue1152.nc", "No grid variable found: issue1152.nc holds no variable of numbers over three dimensions (it holds v (x))", "one variable v(x) without coordinate variables: no CF grid"},
    {"netcdf/netcdf_dummy_file.nc",
     "No grid variable found: netcdf_dummy_file.nc holds no variable of numbers over three dimensions (it holds "
     "feature_type_instance (maxStrlen64), latitude (), longitude (), time (time), z (z), crs (), platform (), Hdg_1215 "
     "(time) and 12 more)",
     "a time series of no records at one scalar latitude and longitude: no grid"},
    {"netcdf/test_gold.nc",
     "No coordinate found for the dimension n_ns of the data variable BACKGROUND_COUNTS: test_gold.nc has no variable "
     "\"n_ns\"",
     "spectra on a 1 x 1 cell whose latitude and longitude are data variables: no x coordinate"},
    {"netcdf/ubyte.nc", "No grid variable found: ubyte.nc holds no variable of numbers over three dimensions (it holds ub (d), sb (d), sb2 (d))", "three variables of two values on a dimension d: no grid"},
    // VTK files written by VTK at test time (make_files.py)
    {"vtk_made/made_vertices.vtp", "Unsupported geometry type: vertex cells (VERTICES) (made_vertices.vtp, piece 0)",
     "poly data of vertex cells only: of no kind the VTK reader gives"},
    // A GeoPackage that GDAL writes at test time (make_files.py)
    {"gpkg/made_empty_first.gpkg",
     "GDAL file contains no compatible points. Cannot upload. (made_empty_first.gpkg, layer ef, feature 1)",
     "its first feature, the one the GeoPackage reader takes, is an empty point: nothing to upload"},
    // IFC
    {"ifc/IfcCircleProfileDef.ifc", "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 "
     "(IfcCircleProfileDef.ifc, line 5, FILE_SCHEMA)",
     "an IFC2X3 file; the IFC reader takes IFC4 only"},
};

// ---- Files that faults being mended elsewhere still spoil --------------------------------------

struct Pending {
  std::string_view file;  // folder/name
  std::string_view fault; // the reader fault, as the fault list names it
};

// Remove a row once its fault is mended; the test then holds the file to its tool's reading.
const std::vector<Pending> kPendingFixes = {
};

// ---- Summaries -------------------------------------------------------------------------------

fs::path corpus_dir() {
  const char* dir = std::getenv("KYR_CORPUS_DIR");
  return dir == nullptr ? fs::path() : fs::path(dir);
}

fs::path summary_script() { return kyr_testing::source_dir() / "testing" / "corpus" / "corpus_summary.py"; }

/// The public tool's summaries of the files, one per file.
std::vector<json> tool_summaries(std::string_view kind, const std::vector<fs::path>& files, std::string& problem) {
  std::vector<std::string> args{summary_script().string(), std::string(kind)};
  for (const auto& f : files) args.push_back(f.string());
  const auto run = kyr_testing::run_program("/usr/bin/python3", args);
  std::vector<json> out;
  if (!run.ok()) {
    problem = fmt::format("corpus_summary.py {} failed (exit {}): {}", kind, run.exit_code, run.output);
    return out;
  }
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = run.output.find('\n', start);
    const std::string line = run.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? run.output.size() : end + 1;
    if (line.empty() || line.front() != '{') continue; // a tool's own warning line
    auto j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  if (out.size() != files.size())
    problem = fmt::format("corpus_summary.py {} gave {} summaries for {} files: {}", kind, out.size(), files.size(),
                          run.output);
  return out;
}

/// Our reading, in the summary's form, built from a downloaded geometry.
struct OurSummary {
  std::vector<kg::Point> points;
  bool has_points = false; // grids count no points, only their box
  std::array<double, 6> box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  std::size_t triangles = 0, segments = 0, tetras = 0;
  std::map<std::string, json> values;
  std::size_t parts = 0;

  void widen(const kg::Point& p) {
    const double c[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(c[i])) continue;
      box[i] = std::min(box[i], c[i]);
      box[i + 3] = std::max(box[i + 3], c[i]);
    }
  }
};

void add_values(OurSummary& s, const kg::GeometryCommon& common) {
  for (const auto& p : common.properties) {
    json stats = {{"n", 0}};
    double lo = INFINITY, hi = -INFINITY;
    std::size_t n = 0;
    p.values.visit([&](const auto& c) {
      using T = typename std::decay_t<decltype(c)>::element_type;
      n = c.len();
      if constexpr (std::is_arithmetic_v<T>) {
        for (std::size_t i = 0; i < c.len(); ++i) {
          const auto v = c.get(i);
          if (!v) continue;
          const double d = static_cast<double>(*v);
          if (!std::isfinite(d)) continue;
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
      }
    });
    auto& slot = s.values[p.name];
    const std::size_t before = slot.is_object() ? slot.value("n", std::size_t{0}) : 0;
    const double old_lo = slot.is_object() && slot.contains("min") ? slot["min"].get<double>() : INFINITY;
    const double old_hi = slot.is_object() && slot.contains("max") ? slot["max"].get<double>() : -INFINITY;
    stats["n"] = before + n;
    lo = std::min(lo, old_lo);
    hi = std::max(hi, old_hi);
    if (lo <= hi) {
      stats["min"] = lo;
      stats["max"] = hi;
    }
    slot = stats;
  }
}

void summarise(OurSummary& s, const kg::BufferedGeometry& g) {
  if (const auto* whole = g.get_if<kg::SubdividedGeometry>()) {
    for (const auto& part : whole->parts) summarise(s, part);
    return;
  }
  ++s.parts;
  add_values(s, g.common());
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, kg::RegularGrid>) {
          // The oriented box spans n steps for n nodes along each axis: a voxet's the cells about
          // its values (the first half a step in), an elevation grid's from its first node. The
          // tools give the nodes' extent, so the box here runs from the first node to the last.
          // The vertical edge of an elevation grid is the range of its heights and stays whole.
          const kg::BoundingBox b = kg::regular_grid_oriented_box(r);
          const auto n = kg::grid_bounds_extent(r.bounds);
          const double in = r.elevation ? 0.0 : 0.5;
          // The fraction of the box's edge at the first (end 0) or last (end 1) node.
          const auto node = [in](std::uint64_t count, int end) {
            return count > 0 ? (in + end * (count - 1.0)) / count : 0.0;
          };
          for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
              for (int k = 0; k < 2; ++k) {
                const double a = node(n[0], i), c = node(n[1], j), e = r.elevation ? k : node(n[2], k);
                s.widen({b.o.x + a * b.u.u + c * b.v.u + e * b.w.u, b.o.y + a * b.u.v + c * b.v.v + e * b.w.v,
                         b.o.z + a * b.u.w + c * b.v.w + e * b.w.w});
              }
        } else if constexpr (requires { r.points; }) {
          s.has_points = true;
          for (const auto& p : r.points) s.widen(p);
          s.points.insert(s.points.end(), r.points.begin(), r.points.end());
          if constexpr (std::is_same_v<R, kg::TriangleMesh>) s.triangles += r.primitives.size();
          if constexpr (std::is_same_v<R, kg::LineMesh>) s.segments += r.primitives.size();
          if constexpr (std::is_same_v<R, kg::TetrahedralMesh>) s.tetras += r.primitives.size();
        }
      },
      g.record());
}

json to_json(const OurSummary& s) {
  json j = {{"ok", true}, {"triangles", s.triangles}, {"segments", s.segments}, {"tetras", s.tetras}};
  if (s.box[0] <= s.box[3]) j["bbox"] = std::vector<double>(s.box.begin(), s.box.end());
  if (s.has_points) {
    std::set<std::tuple<double, double, double>> distinct;
    json all = json::array();
    for (const auto& p : s.points) {
      distinct.insert({p.x, p.y, p.z});
      all.push_back({p.x, p.y, p.z});
    }
    j["points"] = distinct.size();
    j["all"] = std::move(all);
  }
  j["values"] = s.values;
  return j;
}

// ---- Comparison ----------------------------------------------------------------------------

/// Equal to float precision: our conversions write VTK positions as 32-bit floats.
bool close(double a, double b) { return std::abs(a - b) <= 2e-6 * std::max({1.0, std::abs(a), std::abs(b)}); }

/// Colours from 0 to 255 equal to the tool's printed precision (five digits).
bool same_colour(const json& a, const json& b, std::size_t from) {
  for (std::size_t i = from; i < from + 3; ++i)
    if (std::abs(a[i].get<double>() - b[i].get<double>()) > 0.02) return false;
  return true;
}

/// A colour table's stops, categories and B, F and N colours against the tool's.
std::vector<std::string> colour_differences(const json& want, const json& got) {
  std::vector<std::string> out;
  const bool categorical = got.contains("categories");
  for (const char* key : {"colours", "categories"}) {
    if (!want.contains(key)) continue;
    if (!got.contains(key)) {
      out.push_back(fmt::format("{}: tool {} ours none (ours: {})", key, want[key].dump(), got.dump()));
      continue;
    }
    const json &w = want[key], &g = got[key];
    bool same = w.size() == g.size();
    for (std::size_t i = 0; same && i < w.size(); ++i) {
      if (std::string_view(key) == "colours") {
        same = close(w[i][0].get<double>(), g[i][0].get<double>()) && same_colour(w[i], g[i], 1);
      } else {
        // Keys as GMT prints them: a number key in its shortest form.
        const std::string wk = w[i][0].get<std::string>(), gk = g[i][0].get<std::string>();
        char* wend = nullptr;
        char* gend = nullptr;
        const double wn = std::strtod(wk.c_str(), &wend), gn = std::strtod(gk.c_str(), &gend);
        const bool numbers = !wk.empty() && !gk.empty() && *wend == '\0' && *gend == '\0';
        same = (numbers ? wn == gn : wk == gk) && same_colour(w[i], g[i], 1) && w[i][4] == g[i][4];
      }
    }
    if (!same) out.push_back(fmt::format("{}: tool {} ours {}", key, w.dump(), g.dump()));
  }
  if (want.contains("special")) {
    const json ours = got.value("special", json::object());
    for (const auto& [letter, colour] : want["special"].items()) {
      // A categorical table has no values below or above it: its B and F lines are not used.
      if (categorical && letter != "N") continue;
      if (!ours.contains(letter)) out.push_back(fmt::format("{} colour: tool {} ours none", letter, colour.dump()));
      else if (!same_colour(colour, ours[letter], 0))
        out.push_back(fmt::format("{} colour: tool {} ours {}", letter, colour.dump(), ours[letter].dump()));
    }
  }
  return out;
}

/// The differences between the tool's summary and ours, one text each.
std::vector<std::string> differences(const json& want, const json& got) {
  std::vector<std::string> out;
  for (const char* key : {"points", "triangles", "segments", "tetras", "stops"}) {
    if (!want.contains(key) || !got.contains(key)) continue;
    if (want[key] != got[key]) out.push_back(fmt::format("{}: tool {} ours {}", key, want[key].dump(), got[key].dump()));
  }
  if (want.contains("bbox") && !want["bbox"].is_null()) {
    if (!got.contains("bbox")) {
      out.push_back(fmt::format("box: tool {} ours none", want["bbox"].dump()));
    } else {
      for (std::size_t i = 0; i < 6; ++i)
        if (!close(want["bbox"][i].get<double>(), got["bbox"][i].get<double>())) {
          out.push_back(fmt::format("box: tool {} ours {}", want["bbox"].dump(), got["bbox"].dump()));
          break;
        }
    }
  }
  if (want.contains("sample") && got.contains("all")) {
    for (const auto& p : want["sample"]) {
      const bool found = std::any_of(got["all"].begin(), got["all"].end(), [&](const json& q) {
        return close(p[0].get<double>(), q[0].get<double>()) && close(p[1].get<double>(), q[1].get<double>()) &&
               close(p[2].get<double>(), q[2].get<double>());
      });
      if (!found) out.push_back(fmt::format("position {} of the tool's reading is not among ours", p.dump()));
    }
  }
  for (const auto& d : colour_differences(want, got)) out.push_back(d);
  if (want.contains("values")) {
    const json& ours = got.contains("values") ? got["values"] : json::object();
    for (const auto& [name, stats] : want["values"].items()) {
      const json* match = nullptr;
      if (name == "*") {
        // The tool's one unnamed array (trace samples): our one property of that many values.
        for (const auto& [n2, s2] : ours.items())
          if (s2.value("n", 0) == stats.value("n", 0)) match = &s2;
      } else if (ours.contains(name)) {
        match = &ours[name];
      }
      if (match == nullptr) {
        out.push_back(fmt::format("values {}: tool {} ours none (ours: {})", name, stats.dump(), ours.dump()));
        continue;
      }
      bool same = match->value("n", 0) == stats.value("n", 0);
      for (const char* k : {"min", "max"})
        if (stats.contains(k))
          same = same && match->contains(k) && close((*match)[k].get<double>(), stats[k].get<double>());
      if (!same) out.push_back(fmt::format("values {}: tool {} ours {}", name, stats.dump(), match->dump()));
    }
  }
  return out;
}

// ---- Our reading of a file -------------------------------------------------------------------

struct Reading {
  std::optional<std::string> refusal; // the text the user sees
  json summary;                        // our reading, when not refused
  std::string problem;                 // the test could not get either
};

template <typename T>
std::vector<std::uint8_t> enc(const T& v) {
  std::vector<std::uint8_t> out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

Reading convert(const fs::path& file, const Route& route) {
  Reading r;
  kyr_testing::TempDir out;
  const auto a = enc(file.parent_path().string()), b = enc(file.filename().string()), c = enc(route.format),
             d = enc(out.path().string()), e = enc(route.output), f = enc(std::optional<std::string>()),
             g = enc(std::optional<std::string>());
  std::uint8_t* buffer = nullptr;
  const std::size_t n = kyr3_api::feature_api::ffi_convert_file(a.data(), a.size(), b.data(), b.size(), c.data(),
                                                                c.size(), d.data(), d.size(), e.data(), e.size(),
                                                                f.data(), f.size(), g.data(), g.size(), &buffer);
  std::vector<std::uint8_t> bytes(buffer, buffer + n);
  std::free(buffer);
  kyr_helper::codec::Reader reader(bytes.data() + 4, bytes.size() - 4);
  if (bytes.at(0) != 0) {
    auto error = kyr_helper::codec::decode<kyr3_api::ApiError>(reader);
    if (error) r.refusal = error->message;
    else r.problem = "the conversion's error does not decode";
    return r;
  }
  auto files = kyr_helper::codec::decode<std::vector<std::string>>(reader);
  if (!files) {
    r.problem = "the conversion's file list does not decode";
    return r;
  }
  std::vector<fs::path> outputs;
  for (const auto& name : *files)
    if (fs::path(name).extension() == (route.output == FileFormat::GPKG ? ".gpkg" : ".vtk")) outputs.push_back(name);
  if (outputs.empty()) {
    r.problem = fmt::format("the conversion wrote no file to read back: {}", json(*files).dump());
    return r;
  }
  // Attributes are no properties of the geometry: the written layer's fields are not compared.
  const auto read_back = tool_summaries(route.output == FileFormat::GPKG ? "ogr+all" : "vtk+all", outputs, r.problem);
  if (!r.problem.empty()) return r;
  // Several output files (one per object) read back as one summary.
  json merged = {{"ok", true}, {"points", 0}, {"triangles", 0}, {"segments", 0}, {"tetras", 0},
                 {"values", json::object()}, {"all", json::array()}};
  std::array<double, 6> box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (const auto& s : read_back) {
    if (!s.value("ok", false)) {
      r.problem = fmt::format("the public tool refuses our output: {}", s.dump());
      return r;
    }
    for (const char* k : {"points", "triangles", "segments", "tetras"})
      merged[k] = merged[k].get<std::size_t>() + s.value(k, std::size_t{0});
    if (s.contains("bbox") && !s["bbox"].is_null())
      for (std::size_t i = 0; i < 6; ++i)
        box[i] = i < 3 ? std::min(box[i], s["bbox"][i].get<double>()) : std::max(box[i], s["bbox"][i].get<double>());
    const json all = s.value("all", json::array()), values = s.value("values", json::object());
    for (const auto& p : all) merged["all"].push_back(p);
    if (route.output != FileFormat::GPKG)
      for (const auto& [k, v] : values.items()) merged["values"][k] = v;
    if (s.contains("features")) merged["features"] = merged.value("features", 0) + s["features"].get<int>();
  }
  if (box[0] <= box[3]) merged["bbox"] = std::vector<double>(box.begin(), box.end());
  // VTK files hold positions as 32-bit floats, which may merge nearby positions: no distinct count.
  if (route.output == FileFormat::VTK) merged.erase("points");
  r.summary = std::move(merged);
  return r;
}

/// The in-process stand-in of a folder's uploads and the one channel that all of them go over,
/// connected before the first, as a session of the program holds one channel: a connection and
/// handshake per upload and download would add nothing to what the files are tested for.
struct StandIn {
  upload_test::UploadFixture fixture;
  std::shared_ptr<grpc::Channel> channel = fixture.server.channel(kyr_network::channel_arguments());

  /// False when the stand-in did not accept the connection within the dead-peer bound.
  bool connect() {
    return channel->WaitForConnected(std::chrono::system_clock::now() + kyr_network::dead_peer_timeout());
  }
};

Reading upload(StandIn& stand, const fs::path& file, const Route& route,
               const kyr_parsers::ReaderOptions& options = {}) {
  namespace sg = kyr_network::sending_geometry;
  Reading r;
  auto parser = kyr_parsers::make_file_parser(route.format, options);
  if (!parser) {
    r.refusal = parser.error().display();
    return r;
  }
  const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{file.parent_path()};
  // A property is uploaded under the class property id the request gives it: one id for each
  // property a file may hold (the fixture's default gives the first 12 only).
  std::vector<std::optional<std::int64_t>> ids;
  for (std::int64_t id = 101; id <= 356; ++id) ids.emplace_back(id);
  auto request = stand.fixture.request<sg::CreateStream>(stand.channel, std::move(ids));
  kyr_helper::Status read;
  {
    // The sender goes with the sink, so that a reading that fails before its stream opens
    // leaves no call to wait for.
    auto sender = std::move(request.sender);
    sg::UploadGeometrySink<sg::CreateStream> sink(sender);
    read = (*parser)->parse_file(source, file.filename().string(), sink);
  }
  auto call = request.calls.receive();
  if (!read) {
    if (call) (void)call->finish(read);
    r.refusal = read.error().display();
    return r;
  }
  if (!call) {
    r.problem = "the upload opened no call";
    return r;
  }
  auto reply = call->finish(read);
  if (!reply) {
    r.refusal = reply.error().display();
    return r;
  }
  ::LoadFeature2Request load;
  load.set_feature_id(reply->id());
  auto loaded = kyr_network::receiving_geometry::load_feature_geometry(stand.channel, load);
  if (!loaded) {
    r.problem = "the download of the upload failed: " + loaded.error().full();
    return r;
  }
  OurSummary s;
  summarise(s, loaded->second);
  r.summary = to_json(s);
  return r;
}

/// A file of many objects (RESQML): the objects its header listing offers, each uploaded as the
/// user picks it; refused when the listing or any object is.
Reading upload_each_object(StandIn& stand, const fs::path& file, const Route& route) {
  Reading r;
  auto headers = kyr_parsers::read_file_headers(route.format, kyr_parsers::InputDirectory{file.parent_path()},
                                                file.filename().string(), kyr_parsers::HeaderRequest{});
  if (!headers) {
    r.refusal = headers.error().display();
    return r;
  }
  if (headers->empty()) {
    r.problem = "the header listing offers no object";
    return r;
  }
  json objects = json::array();
  for (const auto& h : *headers) {
    kyr_parsers::ReaderOptions options;
    options.subfeature_id = h.subfeature_id;
    Reading one = upload(stand, file, route, options);
    if (one.refusal || !one.problem.empty()) {
      if (one.refusal) one.refusal = fmt::format("{}: {}", h.name, *one.refusal);
      return one;
    }
    objects.push_back(std::move(one.summary));
  }
  r.summary = {{"ok", true}, {"objects", objects.size()}};
  return r;
}

Reading colormap(const fs::path& file) {
  Reading r;
  auto maps = kyr_parsers::xml_colormap::cpt::parse_map(file.parent_path(), file.filename().string());
  if (!maps) {
    r.refusal = maps.error().display();
    return r;
  }
  std::set<std::string> stops;
  json colours = json::array(), categories = json::array(), special = json::object();
  const auto rgb = [](const kyr_parsers::xml_colormap::ColorNoAlpha& c) {
    return json::array({255.0 * c.r, 255.0 * c.g, 255.0 * c.b});
  };
  for (const auto& m : *maps) {
    for (const auto& q : m.quanta) {
      // A segment table's stops carry their position as the label, a category its key as label
      // and its name as value.
      if (q.value.starts_with("BACK_")) special["B"] = rgb(q.color);
      else if (q.value.starts_with("FRONT_")) special["F"] = rgb(q.color);
      else stops.insert(q.label.value_or(""));
      if (q.value.empty()) {
        json stop = rgb(q.color);
        stop.insert(stop.begin(), std::strtod(q.label.value_or("").c_str(), nullptr));
        colours.push_back(std::move(stop));
      } else if (!q.value.starts_with("BACK_") && !q.value.starts_with("FRONT_")) {
        json category = rgb(q.color);
        category.insert(category.begin(), q.label.value_or(""));
        category.push_back(q.value);
        categories.push_back(std::move(category));
      }
    }
    special["N"] = rgb(m.nodata_color);
  }
  r.summary = {{"ok", true}, {"maps", maps->size()}, {"stops", stops.size()}, {"special", special}};
  if (categories.empty()) r.summary["colours"] = std::move(colours);
  else r.summary["categories"] = std::move(categories);
  return r;
}

// ---- The folder's test ------------------------------------------------------------------------

const Route* route_of(std::string_view folder, const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const auto& r : kRoutes)
    if (r.folder == folder && r.extension == ext) return &r;
  return nullptr;
}

bool is_companion(std::string_view folder, const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const auto& c : kCompanions) {
    if (c.folder != folder || c.extension != ext) continue;
    if (c.extension.empty()) return true;
    for (const auto& sibling : fs::directory_iterator(file.parent_path())) {
      std::string e = sibling.path().extension().string();
      std::transform(e.begin(), e.end(), e.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (sibling.path().stem() == file.stem() && e == c.main_extension) return true;
    }
  }
  return false;
}

struct FileOutcome {
  std::string name;        // folder/name
  std::vector<std::string> faults; // empty: the file ends as its row or its tool says
};

FileOutcome check_file(StandIn& stand, std::string_view folder, const fs::path& file,
                       const Route& route) {
  FileOutcome outcome{fmt::format("{}/{}", folder, file.filename().string()), {}};
  Reading ours = route.way == Way::Convert          ? convert(file, route)
                 : route.way == Way::Upload         ? upload(stand, file, route)
                 : route.way == Way::UploadEachObject ? upload_each_object(stand, file, route)
                                                    : colormap(file);
  const Refusal* row = nullptr;
  for (const auto& r : kRefusals)
    if (r.file == outcome.name) row = &r;
  // A refusal names the file it refuses.
  if (row != nullptr && row->text.find(file.filename().string()) == std::string_view::npos)
    outcome.faults.push_back(fmt::format("the text of its row in kRefusals does not name the file {}",
                                         file.filename().string()));
  if (!ours.problem.empty()) {
    outcome.faults.push_back(ours.problem);
    return outcome;
  }
  if (ours.refusal) {
    // Texts that name a path of the corpus name it from wherever the corpus lies on this machine.
    std::string root = corpus_dir().lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (std::size_t at = 0; !root.empty() && (at = ours.refusal->find(root, at)) != std::string::npos;)
      ours.refusal->replace(at, root.size(), "{corpus}"), at += 8;
    if (row == nullptr) outcome.faults.push_back(fmt::format("refused: \"{}\"", *ours.refusal));
    else if (*ours.refusal != row->text)
      outcome.faults.push_back(fmt::format("refused with \"{}\" instead of \"{}\"", *ours.refusal, row->text));
    return outcome;
  }
  if (row != nullptr) {
    outcome.faults.push_back(fmt::format("read, though listed as refused with \"{}\"", row->text));
    return outcome;
  }
  if (route.tool.empty()) return outcome;
  std::string problem;
  const auto want = tool_summaries(route.tool, {file}, problem);
  if (!problem.empty()) {
    outcome.faults.push_back(problem);
    return outcome;
  }
  if (!want.front().value("ok", false)) {
    outcome.faults.push_back(fmt::format("read, though the public tool refuses it: {}", want.front().value("error", "")));
    return outcome;
  }
  json tool = want.front();
  // Attributes of features are no property values: a GeoPackage written from them is compared by
  // its geometry alone.
  if (route.way == Way::Convert && route.output == FileFormat::GPKG) tool.erase("values");
  for (auto& d : differences(tool, ours.summary)) outcome.faults.push_back(std::move(d));
  return outcome;
}

/// The files of dir, read by the routes of the corpus folder named folder.
void check_folder(const fs::path& dir, std::string_view folder) {
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing";
  std::vector<std::pair<fs::path, const Route*>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const Route* route = route_of(folder, entry.path());
    if (route == nullptr) {
      EXPECT_TRUE(is_companion(folder, entry.path()))
          << entry.path().filename() << ": no route reads it and it is no other file's companion";
      continue;
    }
    files.emplace_back(entry.path(), route);
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // A few files at a time: each waits mostly for its tool's process.
  StandIn stand;
  ASSERT_TRUE(stand.connect()) << "the stand-in accepted no connection";
  std::vector<FileOutcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < std::min<std::size_t>(6, files.size()); ++t)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < files.size();)
          outcomes[i] = check_file(stand, folder, files[i].first, *files[i].second);
      });
  }
  for (const auto& o : outcomes) {
    const Pending* pending = nullptr;
    for (const auto& p : kPendingFixes)
      if (p.file == o.name) pending = &p;
    if (pending != nullptr) {
      EXPECT_FALSE(o.faults.empty()) << o.name << " now reads as its tool reads it: remove its row from kPendingFixes ("
                                     << pending->fault << ")";
      continue;
    }
    if (!o.faults.empty()) {
      std::string all;
      for (const auto& f : o.faults) all += "\n  " + f;
      ADD_FAILURE() << o.name << ":" << all;
    }
  }
}

#define KYR_CORPUS_FOLDER(folder) \
  TEST(Corpus, folder) { check_folder(corpus_dir() / #folder, #folder); }
KYR_CORPUS_FOLDER(segy)
KYR_CORPUS_FOLDER(gocad)
KYR_CORPUS_FOLDER(mesh)
KYR_CORPUS_FOLDER(shp)
KYR_CORPUS_FOLDER(gpkg)
KYR_CORPUS_FOLDER(netcdf)
KYR_CORPUS_FOLDER(resqml)
KYR_CORPUS_FOLDER(fdsn)
KYR_CORPUS_FOLDER(cpt)
KYR_CORPUS_FOLDER(ifc)
KYR_CORPUS_FOLDER(vtk_made)
#undef KYR_CORPUS_FOLDER

// Files in odd but legal layouts, written by the public tools at test time (make_files.py) into
// folders named as the corpus folders and read by the same routes; their names start with made_.
TEST(Corpus, made_by_tools) {
  kyr_testing::TempDir dir;
  const auto made = kyr_testing::run_program(
      "/usr/bin/python3", {(kyr_testing::source_dir() / "testing" / "corpus" / "make_files.py").string(), dir.path().string()});
  ASSERT_TRUE(made.ok()) << "make_files.py failed (exit " << made.exit_code << "): " << made.output;
  for (const char* folder : {"segy", "mesh", "vtk_made", "shp", "gpkg", "netcdf", "cpt"}) {
    SCOPED_TRACE(folder);
    check_folder(dir.path() / folder, folder);
  }
}

// The colour tables that GMT ships (its own, and those of cpt-city, SCM, cmocean, matplotlib, ...),
// one folder of GMT's at a time, each compared with GMT's reading of it.
TEST(Corpus, gmt_shipped_tables) {
  const auto share = kyr_testing::run_program("gmt", {"--show-sharedir"});
  ASSERT_TRUE(share.ok()) << "gmt --show-sharedir failed (exit " << share.exit_code << "): " << share.output;
  std::string dir = share.output;
  while (!dir.empty() && std::isspace(static_cast<unsigned char>(dir.back()))) dir.pop_back();
  const fs::path tables = fs::path(dir) / "cpt";
  ASSERT_TRUE(fs::is_directory(tables)) << tables << " is missing";
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(tables))
    if (entry.is_directory()) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  ASSERT_FALSE(folders.empty());
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    check_folder(folder, "cpt");
  }
}

} // namespace
