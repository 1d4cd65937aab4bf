// A file in and back out through the server: made by its format's own public library
// (trip_files.py), uploaded through the feature exports to the in-process stand-in, saved again
// through the exports into its own format and into another, and read back by the public library.
// Every value must stand at the same world position with its name, its text and its type, in
// a feature class whose SRS is the file's, so that nothing is reprojected on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/parser_api/ffi.hpp"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

using kyr3_api::FeatureTypeAbi;
using kyr3_api::FileFormat;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;

/// UTM zone 32N: the SRS of every file here and of the classes they go into.
constexpr std::int32_t kUtm32 = 25832;
/// The name every trip's feature is given.
constexpr std::string_view kFeatureName = "Störung Nord: Blatt 7/Abschnitt \"ü\" – ein sehr langer Name, länger als jeder Dateiname sein darf, damit er gekürzt werden muss, aber nicht in der Mitte eines Zeichens; Störung Nord: Blatt 7/Abschnitt ü – ein sehr langer Name, länger als jeder Dateiname sein darf, damit er gekürzt werden muss 井北";

fs::path trip_script() { return kyr_testing::source_dir() / "kyrr/kyr-api/tests/feature_api/trip_files.py"; }

/// What trip_files.py reads from `file` as a `kind`, one line per place; the reader's refusal
/// fails the test.
std::vector<std::string> read_back(const std::string& kind, const fs::path& file) {
  const auto run = kyr_testing::run_program("/usr/bin/python3", {trip_script().string(), "read", kind, file.string()});
  EXPECT_TRUE(run.ok()) << "trip_files.py read " << kind << " " << file << " (exit " << run.exit_code << "):\n"
                        << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

/// One trip: the file, how it is uploaded and into which writer it comes back. `expected`
/// turns the input's reading into what the output must read as (the identity for the file's own
/// format; a format without a place for something drops it, as its format prescribes).
struct Trip {
  std::string label;
  std::string kind;  // trip_files.py's kind: grid, mesh, points, lines
  std::string input; // the file made by trip_files.py
  FileFormat format;
  FeatureTypeAbi type;
  kyr_writers::WriterOptionsAbi writer;
  std::string extension; // of the written file that trip_files.py reads back
  std::function<std::vector<std::string>(std::vector<std::string>)> expected;
};

std::vector<std::string> same(std::vector<std::string> lines) { return lines; }

/// A reading's line as its place ("point X Y Z", "triangle (…) (…) (…)", "feature") and its
/// values ("name=T:value"), which trip_files.py separates by " ; ".
struct Line {
  std::string place;
  std::vector<std::string> values;
};

Line split(const std::string& line) {
  Line out;
  std::size_t at = line.find(" ; ");
  out.place = line.substr(0, at);
  while (at != std::string::npos) {
    const std::size_t next = line.find(" ; ", at + 3);
    out.values.push_back(line.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
    at = next;
  }
  return out;
}

/// The line of `place` and `values`, the values sorted as trip_files.py sorts them.
std::string unsplit(Line l) {
  std::sort(l.values.begin(), l.values.end());
  std::string out = l.place;
  for (const auto& v : l.values) out += " ; " + v;
  return out;
}

/// Each line through `f`, the lines sorted again.
std::vector<std::string> each(std::vector<std::string> lines, const std::function<void(Line&)>& f) {
  for (auto& l : lines) {
    Line parts = split(l);
    f(parts);
    l = unsplit(std::move(parts));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

/// The geometry of a mesh reading: its points and triangles without their values (formats that
/// carry none).
std::vector<std::string> shape_only(std::vector<std::string> lines) {
  return each(std::move(lines), [](Line& l) { l.values.clear(); });
}

/// The shape of a mesh as STL holds it: each coordinate a 32-bit float, as the format fixes (a
/// UTM northing keeps its half metres), no values.
std::vector<std::string> as_float32(std::vector<std::string> lines) {
  return each(shape_only(std::move(lines)), [](Line& l) {
    std::string out;
    std::istringstream in(l.place);
    for (std::string w; in >> w;) {
      const bool open = w.starts_with('('), close = w.ends_with(')');
      const std::string digits = w.substr(open, w.size() - open - close);
      const bool number = !digits.empty() && (std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '-');
      if (!out.empty()) out += ' ';
      out += number ? fmt::format("{}{:.3f}{}", open ? "(" : "", static_cast<double>(static_cast<float>(std::stod(digits))),
                                  close ? ")" : "")
                    : w;
    }
    l.place = out;
  });
}

/// The lines as the GeoJSON writer holds them: the feature's name as its id, the coordinates in
/// the feature's own SRS under the "crs" member that names it.
std::vector<std::string> as_geojson(std::vector<std::string> lines) {
  return each(std::move(lines), [](Line& l) {
    if (l.place == "feature") l.values.push_back("id=s:" + std::string(kFeatureName));
  });
}

/// Without the lines of the given kinds ("srs", "feature"): what a format has no place for.
std::function<std::vector<std::string>(std::vector<std::string>)> without(std::vector<std::string> kinds) {
  return [kinds](std::vector<std::string> lines) {
    std::erase_if(lines, [&](const std::string& l) {
      return std::any_of(kinds.begin(), kinds.end(),
                         [&](const std::string& k) { return l == k || l.starts_with(k + " "); });
    });
    return lines;
  };
}

/// With the feature's name as a field of its own, as the GeoPackage writer adds it.
std::vector<std::string> named_feature(std::vector<std::string> lines) {
  return each(std::move(lines), [](Line& l) {
    if (l.place == "feature") l.values.push_back("name=s:" + std::string(kFeatureName));
  });
}

/// The traces crossline by crossline, as the SEG-Y writer orders a volume's traces.
std::vector<std::string> crossline_sorted(std::vector<std::string> lines) {
  for (auto& l : lines)
    if (l == "sorting inline") l = "sorting crossline";
  return lines;
}

/// A grid as VTK's filters see its legacy file: where one of the properties `hiding` (those whose
/// absent values the file holds as numbers) has no value, the ghost array hides the cell, and
/// none of its values is seen.
std::function<std::vector<std::string>(std::vector<std::string>)> hidden_where_missing(
    std::vector<std::string> hiding) {
  return [hiding](std::vector<std::string> lines) {
    return each(std::move(lines), [&](Line& l) {
      const bool hidden = std::ranges::any_of(
          hiding, [&](const std::string& name) { return std::ranges::count(l.values, name + "=missing") != 0; });
      if (!hidden) return;
      for (auto& v : l.values) v = v.substr(0, v.find('=')) + "=missing";
    });
  };
}

const std::vector<Trip>& trips() {
  static const std::vector<Trip> rows = {
      {"netCDF grid to netCDF", "grid", "grid.nc", FileFormat::NETCDF, FeatureTypeAbi::Voxet, wo::Netcdf{}, ".nc",
       same},
      // A missing value is a cell the ghost array hides (ASCII files hold no NaN).
      {"netCDF grid to VTK", "grid", "grid.nc", FileFormat::NETCDF, FeatureTypeAbi::Voxet, wo::VtkAscii{}, ".vtk",
       hidden_where_missing({"porosity", "facies"})},
      {"netCDF depth grid to netCDF", "grid", "depths.nc", FileFormat::NETCDF, FeatureTypeAbi::Voxet, wo::Netcdf{},
       ".nc", same},
      // The missing integer is a cell the ghost array hides; a missing float is NaN.
      {"netCDF depth grid to VTK", "grid", "depths.nc", FileFormat::NETCDF, FeatureTypeAbi::Voxet, wo::VtkBin{},
       ".vtk", hidden_where_missing({"code"})},
      {"SEG-Y cube to SEG-Y", "segy", "cube.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, wo::Segy{}, ".sgy",
       crossline_sorted},
      // Each trace a column of cells centred on it, its first sample on top.
      {"SEG-Y cube to VTK", "columns", "cube.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, wo::VtkBin{}, ".vtk",
       same},
      {"VTK mesh to VTK", "mesh", "mesh.vtk", FileFormat::VTK, FeatureTypeAbi::Tin, wo::VtkBin{}, ".vtk", same},
      {"VTK mesh to OBJ", "mesh", "mesh.vtk", FileFormat::VTK, FeatureTypeAbi::Tin,
       wo::Obj{kyr_writers::UpAxis::Z, false, kyr_writers::CoordinateOrientation::RightHanded}, ".obj", shape_only},
      {"shapefile points to a GeoPackage cloud", "points", "points.shp", FileFormat::SHPPOINTCLOUD,
       FeatureTypeAbi::PointSet, wo::GpkgCloud{}, ".gpkg", same}, // a GeoPackage keeps the names as they are
      {"shapefile points to CSV", "points", "points.shp", FileFormat::SHPPOINTCLOUD, FeatureTypeAbi::PointSet,
       wo::Csv{}, ".csv", without({"srs"})},
      {"GeoPackage lines to a GeoPackage", "lines", "lines.gpkg", FileFormat::GPKG, FeatureTypeAbi::MultiLine,
       wo::Gpkg{}, ".gpkg", named_feature},
      {"GeoPackage lines to GeoJSON", "lines", "lines.gpkg", FileFormat::GPKG, FeatureTypeAbi::MultiLine, wo::GeoJson{},
       ".json", as_geojson},
      {"VTK mesh to STL", "mesh", "mesh.vtk", FileFormat::VTK, FeatureTypeAbi::Tin, wo::Stl{}, ".stl", as_float32},
      {"GeoPackage lines to DXF", "lines", "lines.gpkg", FileFormat::GPKG, FeatureTypeAbi::MultiLine, wo::DXF{},
       ".dxf", without({"srs", "feature"})},
  };
  return rows;
}

class ServerTrip : public kyr_feature_testing::DownloadFixture {
protected:
  static void SetUpTestSuite() {
    inputs_ = new kyr_testing::TempDir("kyr-trip");
    const auto run = kyr_testing::run_program("/usr/bin/python3", {trip_script().string(), "make", inputs_->path().string()});
    ASSERT_TRUE(run.ok()) << "trip_files.py make (is python3-netcdf4, python3-vtk9, python3-gdal installed? run "
                             "scripts/install-deps):\n"
                          << run.output;
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }

  /// The header listing of the file: the properties and attributes that the upload wizard offers
  /// to create in the class, in the reader's order.
  kyr3_api::parser_api::ParsedHeaderAbi listed(const Trip& trip) {
    if (trip.format == FileFormat::SEGY) {
      // A volume's header comes from the SEG-Y settings instead; its samples are the one property
      // "trace_data", a 32-bit float per node, as the upload describes them.
      kyr3_api::parser_api::ParsedHeaderAbi volume;
      volume.properties.push_back({"trace_data", kyr3_api::PropertyDataTypeAbi::Float32, 0,
                                   kyr3_api::FeaturePropertyKindAbi::Vertex, std::nullopt});
      return volume;
    }
    const Bytes f = enc(trip.format), t = enc(trip.type), d = enc(inputs_->path().string()), n = enc(trip.input);
    std::uint8_t* out = nullptr;
    const std::size_t len = kyr3_api::parser_api::ffi_parse_feature_header2(ARG(f), ARG(t), ARG(d), ARG(n), &out);
    const Outcome listed = take(len, out);
    EXPECT_TRUE(listed.ok()) << listed.message();
    const auto headers = listed.value<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>();
    EXPECT_EQ(headers.size(), 1u);
    return headers.empty() ? kyr3_api::parser_api::ParsedHeaderAbi{} : headers.front();
  }

  /// A class of the trip's type in UTM zone 32N that describes the header's properties and
  /// attributes, made through the feature class exports.
  kyr3_api::FeatureClassDescriptionAbi utm_class(const Trip& trip, const kyr3_api::parser_api::ParsedHeaderAbi& header) {
    std::vector<kyr3_api::NewFeatureAttributeAbi> attributes;
    for (const auto& a : header.attributes) attributes.push_back({a.name, a.data_type, std::nullopt, std::nullopt});
    std::uint8_t* out = nullptr;
    const Bytes n = enc(trip.label), owner = enc(std::int32_t{1}), srs = enc(kUtm32), t = enc(trip.type),
                attrs = enc(attributes), props = enc(header.properties),
                cs = enc(std::int32_t{0}), tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
        full_, ARG(n), ARG(owner), ARG(srs), ARG(t), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
    return take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>();
  }

  /// Uploads the trip's file into a new class that describes its properties and attributes, each
  /// paired with the class's of its name.
  Outcome upload(const Trip& trip) {
    const auto header = listed(trip);
    const auto described = utm_class(trip, header);
    std::vector<std::optional<std::uint64_t>> ids;
    for (const auto& p : header.properties) {
      std::optional<std::uint64_t> id;
      for (const auto& c : described.simplex_properties)
        if (c.name == p.name) id = static_cast<std::uint64_t>(c.id);
      ids.push_back(id);
    }
    std::vector<kyr3_api::AttributeMapAbi> mapping;
    for (const auto& a : described.object_attributes)
      mapping.push_back({a.name, static_cast<std::uint64_t>(a.id), std::nullopt});
    const std::int64_t class_id = described.id;
    kyr3_api::UploadRequestAbi r;
    r.file_path = inputs_->path().string();
    r.main_file_name = trip.input;
    r.file_format = trip.format;
    r.feature_type = trip.type;
    r.target_feature_class_id = static_cast<std::uint64_t>(class_id);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{kUtm32};
    r.z_axis_type = 1;
    r.property_ids = std::move(ids);
    r.attribute_mapping = std::move(mapping);
    r.feature_name = std::string(kFeatureName);
    r.commit_id = kyr3_api::kInvalidId;
    // A merged point cloud is named by the caller.
    if (trip.format == FileFormat::SHPPOINTCLOUD) r.parsing_options.model_name = "trip";
    // A SEG-Y volume is read with the default settings, as the upload offers them.
    if (trip.format == FileFormat::SEGY) r.parsing_options.segy_settings = kyr3_api::SegySettingsAbi{};
    const Bytes arg = enc(r);
    return FEATURE_CALL(create_feature2, full_, ARG(arg));
  }

  /// One trip: uploaded, saved into a directory, read back by the format's own library.
  void travel(const Trip& trip) {
    const std::vector<std::string> before = read_back(trip.kind, inputs_->path() / trip.input);
    ASSERT_FALSE(before.empty());

    const Outcome created = upload(trip);
    ASSERT_TRUE(created.ok()) << created.message();
    const auto id = created.value<kyr3_api::FeatureDescriptionAbi>().id;

    kyr_testing::TempDir out("kyr-trip-out");
    const Outcome saved = save(out.path().string(), request(id, trip.writer));
    ASSERT_TRUE(saved.ok()) << saved.message();
    std::optional<fs::path> written;
    for (const auto& name : saved.value<kyr3_api::SaveResultAbi>().file_names)
      if (fs::path(name).extension() == trip.extension) written = out / name;
    ASSERT_TRUE(written) << "no " << trip.extension << " file written";

    EXPECT_EQ(joined(read_back(trip.kind, *written)), joined(trip.expected(before)));
  }

  static kyr_testing::TempDir* inputs_;
};

kyr_testing::TempDir* ServerTrip::inputs_ = nullptr;

// Each row's reading equals the input's (less what the output format has no place for), place by
// place: nothing mirrored, shifted, truncated or converted on the way through the server.
TEST_F(ServerTrip, EveryValueComesBackAtItsPlaceWithItsNameAndType) {
  for (const auto& trip : trips()) {
    SCOPED_TRACE(trip.label);
    travel(trip);
  }
}

/// The SRS a download asks for, and the SRS its positions must then be in.
struct AskedSrs {
  std::string label;
  std::optional<kyr3_api::RequestSrsAbi> srs;
  std::string target; // "EPSG:25832" for none
  bool geographic = false;
  /// The grids here stay regular in it within 1 mm (turned and scaled), so they are moved whole
  /// and written; elsewhere a grid may be refused.
  bool keeps_grids = false;
};

const std::vector<AskedSrs>& asked_srs() {
  using P = kyr3_api::RequestSrsParamAbi;
  static const std::vector<AskedSrs> rows = {
      {"no target SRS", std::nullopt, "EPSG:25832", false, true},
      {"stored SRS 4326", kyr3_api::RequestSrsAbi{kyr3_api::SrsDbIdAbi{4326}, std::nullopt}, "EPSG:4326", true},
      {"EPSG text 3857", kyr3_api::RequestSrsAbi{P{kyr3_api::SrsParamTypeAbi::Epsg, "3857"}, std::nullopt},
       "EPSG:3857"},
      // The next zone: the grids turn by some 6 degrees.
      {"EPSG text 25833", kyr3_api::RequestSrsAbi{P{kyr3_api::SrsParamTypeAbi::Epsg, "25833"}, std::nullopt},
       "EPSG:25833", false, true},
      {"EPSG text 4326", kyr3_api::RequestSrsAbi{P{kyr3_api::SrsParamTypeAbi::Epsg, "4326"}, std::nullopt},
       "EPSG:4326", true},
  };
  return rows;
}

/// One source into one writer, read back by placement.py's reader `reader`.
struct Placement {
  std::string trip;   // the label of the trip whose file is the source
  kyr_writers::WriterOptionsAbi writer;
  std::string reader; // placement.py's format
  /// Refused for a geographic target (a grid, a format of projected metres), the refusal naming
  /// it; a grid may also be refused where its cells would not be regular in a projected target.
  bool refuses_geographic = false;
  bool grid = false;
};

/// Sources of the placement table beyond the trips: an s-grid.
const std::vector<Trip>& placement_sources() {
  static const std::vector<Trip> rows = {
      {"VTK s-grid", "sgrid", "sgrid.vtk", FileFormat::VTK, FeatureTypeAbi::SGrid, wo::VtkBin{}, ".vtk", same},
  };
  return rows;
}

fs::path placement_script() { return kyr_testing::source_dir() / "kyrr/kyr-api/tests/feature_api/placement.py"; }

// Every source at UTM coordinates into every writer, without and with a target SRS (stored, and
// as EPSG text): every position the field's tool reads lies within 1 mm of the source position
// that PROJ carries into the target, or the download is refused naming why.
TEST_F(ServerTrip, EveryPositionLandsWherePROJPutsIt) {
  const kyr_writers::WriterOptionsAbi kml{wo::Kml{}};
  const std::vector<Placement> rows = {
      {"VTK mesh to VTK", wo::Gltf{}, "gltf"},
      {"VTK mesh to VTK", wo::Usd{}, "usd"},
      {"VTK mesh to VTK", kml, "kml-model"},
      {"VTK mesh to VTK", wo::GeoJson{}, "geojson"},
      {"VTK mesh to VTK", wo::Gpkg{}, "gpkg"},
      {"VTK mesh to VTK", wo::VtkBin{}, "vtk"},
      {"VTK mesh to VTK", wo::Ifc{}, "ifc", true},
      {"VTK mesh to VTK", wo::Resqml{}, "resqml", true},
      {"VTK mesh to VTK", wo::Obj{kyr_writers::UpAxis::Z, false, kyr_writers::CoordinateOrientation::RightHanded},
       "obj"},
      {"shapefile points to CSV", wo::Gltf{}, "gltf"},
      {"shapefile points to CSV", wo::GeoJson{}, "geojson"},
      {"shapefile points to CSV", wo::Csv{}, "csv"},
      {"shapefile points to CSV", wo::GpkgCloud{}, "gpkg"},
      {"GeoPackage lines to DXF", wo::Usd{}, "usd"},
      {"GeoPackage lines to DXF", wo::GeoJson{}, "geojson"},
      {"GeoPackage lines to DXF", wo::DXF{}, "dxf"},
      {"GeoPackage lines to DXF", kml, "kml-model"},
      {"netCDF grid to netCDF", wo::Netcdf{}, "netcdf", true, true},
      {"netCDF grid to netCDF", wo::Csv{}, "csv", true, true},
      {"SEG-Y cube to SEG-Y", wo::Segy{}, "segy", true, true},
      {"VTK s-grid", wo::VtkBin{}, "vtk"},
      // STL holds 32-bit floats (the writer warns of what they lose): each coordinate of the
      // target's position as the nearest float32, then within 1 mm.
      {"VTK mesh to VTK", wo::Stl{}, "stl"},
      {"VTK mesh to VTK", wo::Sfs{}, "sfs"},
      {"VTK mesh to VTK", wo::Gocad{}, "gocad"},
      {"VTK mesh to VTK", wo::I3S{}, "i3s"},
      {"VTK mesh to VTK", wo::Tiles3D{}, "tiles3d"},
      {"VTK mesh to VTK", wo::KyrWebBin{}, "web"},
      {"VTK mesh to VTK", wo::KyrWebPop{}, "web"},
      {"shapefile points to CSV", wo::Sfs{}, "sfs"},
      {"shapefile points to CSV", wo::I3S{}, "i3s"},
      {"shapefile points to CSV", wo::Tiles3D{}, "tiles3d"},
      {"shapefile points to CSV", wo::KyrWebBin{}, "web"},
      {"GeoPackage lines to DXF", wo::Gltf{}, "gltf"},
      {"GeoPackage lines to DXF", wo::Sfs{}, "sfs"},
      {"GeoPackage lines to DXF", wo::Gocad{}, "gocad"},
      {"GeoPackage lines to DXF", wo::Tiles3D{}, "tiles3d"},
      {"GeoPackage lines to DXF", wo::KyrWebBin{}, "web"},
      {"netCDF grid to netCDF", wo::Isatis{}, "isatis", true, true},
      // A voxet's nodes as its header places them (AXIS_O and the axes from AXIS_MIN to AXIS_MAX
      // in AXIS_N steps), as our GOCAD reader reads them.
      {"netCDF grid to netCDF", wo::Gocad{}, "gocad", true, true},
      {"SEG-Y cube to SEG-Y", wo::Gocad{}, "gocad", true, true},
      // An s-grid as its boundary surface (and outline), or as its u, v and w sections.
      {"VTK s-grid", wo::Usd{}, "usd"},
      {"VTK s-grid", wo::Gltf{}, "gltf"},
      {"VTK s-grid", wo::Gltf{false, false, kyr_writers::UvwSlicesConfig{}}, "gltf"},
      {"VTK s-grid", wo::Stl{}, "stl"},
      {"VTK s-grid", wo::Sfs{}, "sfs"},
      {"VTK s-grid", wo::Gocad{}, "gocad"},
      {"VTK s-grid", wo::Tiles3D{}, "tiles3d"},
      {"VTK s-grid", wo::KyrWebBin{}, "web"},
      {"VTK s-grid", wo::KyrWebPop{}, "web"},
  };
  std::map<std::string, std::int64_t> uploaded;
  for (const auto& row : rows) {
    const auto named = [&](const Trip& t) { return t.label == row.trip; };
    auto trip = std::find_if(trips().begin(), trips().end(), named);
    if (trip == trips().end()) trip = std::find_if(placement_sources().begin(), placement_sources().end(), named);
    ASSERT_NE(trip, placement_sources().end()) << row.trip;
    if (!uploaded.count(row.trip)) {
      const Outcome created = upload(*trip);
      ASSERT_TRUE(created.ok()) << row.trip << ": " << created.message();
      uploaded[row.trip] = created.value<kyr3_api::FeatureDescriptionAbi>().id;
    }
    for (const auto& asked : asked_srs()) {
      const std::string label = fmt::format("{} ({}) into {}, {}", trip->input, trip->kind, row.reader, asked.label);
      SCOPED_TRACE(label);
      kyr_testing::TempDir out("kyr-placement");
      auto r = request(uploaded[row.trip], row.writer);
      r.params.requested_srs = asked.srs;
      const Outcome saved = save(out.path().string(), r);
      if (!saved.ok()) {
        const std::string why = saved.message();
        const bool geographic = asked.geographic && row.refuses_geographic && why.find("geographic") != std::string::npos;
        const bool irregular = row.grid && !asked.keeps_grids && why.find("regular") != std::string::npos;
        EXPECT_TRUE(geographic || irregular) << "refused: " << why;
        continue;
      }
      EXPECT_FALSE(asked.geographic && row.refuses_geographic) << "written, not refused";
      const std::string kind = trip->kind == "segy" || trip->kind == "columns" ? "segy" : trip->kind;
      const auto run = kyr_testing::run_program(
          "/usr/bin/python3", {placement_script().string(), kind, (inputs_->path() / trip->input).string(), row.reader,
                               out.path().string(), asked.target});
      EXPECT_TRUE(run.ok()) << "placement.py (exit " << run.exit_code << "):\n" << run.output;
    }
  }
  // An EPSG code PROJ does not know is refused, naming it, never answered in the source's SRS.
  kyr_testing::TempDir out("kyr-placement");
  auto r = request(uploaded.begin()->second, wo::GeoJson{});
  r.params.requested_srs =
      kyr3_api::RequestSrsAbi{kyr3_api::RequestSrsParamAbi{kyr3_api::SrsParamTypeAbi::Epsg, "999999"}, std::nullopt};
  const Outcome unknown = save(out.path().string(), r);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.message().find("the requested SRS 'EPSG:999999' is not known"), std::string::npos)
      << unknown.message();
}

} // namespace
