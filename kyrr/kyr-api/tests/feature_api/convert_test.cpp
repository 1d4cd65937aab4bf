// File conversion without a server, through its export: the output format is judged first, then
// the input format, then the file is read, re-projected when asked and written all or nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/file_size_limit.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <gdal.h>

namespace {

using kyr3_api::FileFormat;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes enc(const T& v) {
  Bytes out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

struct Converted {
  std::optional<std::vector<std::string>> files;
  std::string error;
};

Converted convert(const std::string& in_dir, const std::string& in_file, FileFormat in, const std::string& out_dir,
                  FileFormat out, std::optional<std::string> source, std::optional<std::string> target,
                  bool null_source = false) {
  const Bytes a = enc(in_dir), b = enc(in_file), c = enc(in), d = enc(out_dir), e = enc(out), f = enc(source),
              g = enc(target);
  std::uint8_t* buffer = nullptr;
  const std::size_t n = kyr3_api::feature_api::ffi_convert_file(
      a.data(), a.size(), b.data(), b.size(), c.data(), c.size(), d.data(), d.size(), e.data(), e.size(),
      null_source ? nullptr : f.data(), null_source ? 0 : f.size(), g.data(), g.size(), &buffer);
  Bytes bytes(buffer, buffer + n);
  std::free(buffer);
  Converted result;
  kyr_helper::codec::Reader r(bytes.data() + 4, bytes.size() - 4);
  if (bytes.at(0) == 0) {
    auto v = kyr_helper::codec::decode<std::vector<std::string>>(r);
    EXPECT_TRUE(v);
    if (v) result.files = *v;
  } else {
    auto e2 = kyr_helper::codec::decode<kyr3_api::ApiError>(r);
    EXPECT_TRUE(e2);
    if (e2) result.error = e2->message;
  }
  return result;
}

TEST(ConvertFile, ReadsReprojectsAndWritesIntoTheOutputDirectory) {
  kyr_testing::TempDir in, out;
  kyr_testing::write_file(in / "wells.SFS", "multipoint z ((1 0 10), (2 1 20))");

  const auto same = convert(in.path().string(), "wells.SFS", FileFormat::SFS, out.path().string(), FileFormat::SFSPLUS,
                            std::nullopt, std::nullopt);
  ASSERT_TRUE(same.files) << same.error;
  ASSERT_EQ(same.files->size(), 1u);
  EXPECT_EQ(kyr_testing::read_file((*same.files)[0]), "multipoint z ((1 0 10), (2 1 20))");

  // Longitude 1 degree on the equator is 111,319.49 m east in web Mercator.
  kyr_testing::TempDir projected;
  const auto moved = convert(in.path().string(), "wells.SFS", FileFormat::SFS, projected.path().string(),
                             FileFormat::SFS, "EPSG:4326", "EPSG:3857");
  ASSERT_TRUE(moved.files) << moved.error;
  ASSERT_EQ(moved.files->size(), 1u);
  const std::string text = kyr_testing::read_file((*moved.files)[0]);
  EXPECT_NE(text.find("(111319.49"), std::string::npos) << text;
}

// A conversion whose disk fills, or whose output directory cannot hold files, fails saying why and
// leaves the output place as it was: no file under a final name, no temporary, and the older file
// under each name a whole conversion takes intact.
TEST(ConvertFile, AConversionThatCannotBeWrittenLeavesTheOutputPlaceAsItWas) {
  kyr_testing::TempDir in;
  std::string points = "multipoint z (";
  for (int i = 0; i < 3000; ++i) points += fmt::format("{}({} {} {})", i ? ", " : "", 1000.5 + i, 2000.25 + i, -1.5 * i);
  kyr_testing::write_file(in / "wells.SFS", points + ")");
  enum class Way { DiskFull, DirectoryIsAFile };
  const std::pair<Way, const char*> ways[] = {{Way::DiskFull, "File too large"}, {Way::DirectoryIsAFile, ""}};
  const FileFormat outputs[] = {FileFormat::SFS, FileFormat::SFSPLUS, FileFormat::SHP, FileFormat::GPKG,
                                FileFormat::OBJ, FileFormat::VTK, FileFormat::GLTF, FileFormat::KYRWEBBIN};
  for (const auto& [way, message] : ways) {
    for (const FileFormat f : outputs) {
      SCOPED_TRACE(fmt::format("{} {}", way == Way::DiskFull ? "disk full" : "directory is a file", kyr_helper::name_of(f)));
      kyr_testing::TempDir out;
      std::map<std::string, std::string> before;
      std::string target = out.path().string();
      if (way == Way::DiskFull) {
        // The names a whole conversion takes, each then holding an older file.
        const auto whole = convert(in.path().string(), "wells.SFS", FileFormat::SFS, target, f, std::nullopt, std::nullopt);
        ASSERT_TRUE(whole.files) << whole.error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path())) {
          if (!entry.is_regular_file()) continue;
          const std::string name = std::filesystem::relative(entry.path(), out.path()).string();
          kyr_testing::write_file(entry.path(), "older " + name);
          before[name] = "older " + name;
        }
      } else {
        target = (out / "occupied").string();
        kyr_testing::write_file(target, "older occupied");
        before["occupied"] = "older occupied";
      }
      Converted failed;
      {
        std::optional<kyr_testing::FileSizeLimit> full;
        if (way == Way::DiskFull) full.emplace(4096);
        failed = convert(in.path().string(), "wells.SFS", FileFormat::SFS, target, f, std::nullopt, std::nullopt);
      }
      EXPECT_FALSE(failed.files) << ::testing::PrintToString(*failed.files);
      // SQLite's failure reaches GDAL's text only as the tables it could not make.
      const std::string told = way == Way::DiskFull && f == FileFormat::GPKG ? "GDAL call" : message;
      EXPECT_NE(failed.error.find(told), std::string::npos) << failed.error;
      std::map<std::string, std::string> left;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path()))
        if (entry.is_regular_file())
          left[std::filesystem::relative(entry.path(), out.path()).string()] = kyr_testing::read_file(entry.path());
      EXPECT_EQ(left, before);
    }
  }
}

TEST(ConvertFile, RefusalsInTheirOrder) {
  kyr_testing::TempDir in, out;
  kyr_testing::write_file(in / "wells.SFS", "multipoint z ((1 0 10))");
  const std::string dir = in.path().string(), target = out.path().string();
  struct Case {
    const char* name;
    FileFormat input;
    FileFormat output;
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"GeoTIFF output, missing input", FileFormat::SFS, FileFormat::GEOTIFF, "missing.SFS",
       "SEGY output format is not currently supported"},
      {"I3S output wins over CSV input", FileFormat::CSV, FileFormat::I3S, "wells.SFS",
       "I3S output format is not currently supported"},
      {"STL output", FileFormat::SFS, FileFormat::STL, "wells.SFS", "STL is not a supported output format."},
      {"CSV input", FileFormat::CSV, FileFormat::OBJ, "wells.SFS", "CSV is not a supported input format"},
      {"X3DOMBIN output", FileFormat::SFS, FileFormat::X3DOMBIN, "wells.SFS",
       "This writer type is not supported anymore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = convert(dir, c.file, c.input, target, c.output, std::nullopt, std::nullopt);
    EXPECT_FALSE(r.files);
    EXPECT_EQ(r.error, c.message);
  }
  // KML and 3D Tiles need the output SRS; an input SRS alone does not do, and a text that does not
  // parse fails as it is. Other formats go without.
  const auto kml = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::KML, "EPSG:4326", std::nullopt);
  EXPECT_EQ(kml.error, "KML & 3D Tile writers require that the output SRS is set.");
  const auto tiles = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::TILES3D, std::nullopt, std::nullopt);
  EXPECT_EQ(tiles.error, "KML & 3D Tile writers require that the output SRS is set.");
  const auto garbled = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::TILES3D, std::nullopt, "no srs");
  EXPECT_FALSE(garbled.files);
  EXPECT_FALSE(garbled.error.empty());
  EXPECT_NE(garbled.error, tiles.error);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  kyr_testing::TempDir sfs_out;
  const auto sfs = convert(dir, "wells.SFS", FileFormat::SFS, sfs_out.path().string(), FileFormat::SFSPLUS,
                           "EPSG:4326", std::nullopt);
  EXPECT_TRUE(sfs.files) << sfs.error;

  // An optional argument needs its presence byte: an empty buffer does not decode.
  const auto bad = convert(dir, "wells.SFS", FileFormat::SFS, target, FileFormat::SFS, std::nullopt, std::nullopt, true);
  EXPECT_FALSE(bad.files);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// ---- the writers' settings, read back from the written bytes ----------------------------------

// A TIN in UTM zone 32 (ETRS89) whose first corner is 9 E 50 N; its extents differ along every
// axis (100, 200, 10), so a swap of axes shows.
constexpr const char* kTin =
    "tin z (((500000 5538630.7 100, 500100 5538630.7 100, 500000 5538830.7 110, 500000 5538630.7 100)))";
constexpr const char* kUtm32Proj = "+proj=utm +zone=32 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs";
constexpr double kDegree = std::numbers::pi / 180.0;

std::string file_with_extension(const std::vector<std::string>& files, std::string_view ext) {
  for (const auto& f : files)
    if (std::filesystem::path(f).extension() == ext) return f;
  return {};
}

std::string text_of(const std::vector<std::string>& files, std::string_view ext) {
  const std::string f = file_with_extension(files, ext);
  EXPECT_FALSE(f.empty()) << "no " << ext << " file";
  return f.empty() ? std::string() : kyr_testing::read_file(f);
}

// The vertices of the OBJ "v" lines.
std::vector<std::array<double, 3>> obj_vertices(const std::string& text) {
  std::vector<std::array<double, 3>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("v ")) continue;
    std::array<double, 3> v{};
    std::istringstream l(line.substr(2));
    l >> v[0] >> v[1] >> v[2];
    out.push_back(v);
  }
  return out;
}

// The JSON chunk of a GLB file.
nlohmann::json glb_json(const std::string& bytes) {
  if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) return nullptr;
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  return nlohmann::json::parse(bytes.substr(20, length), nullptr, false);
}

// max - min of the first POSITION accessor.
std::array<double, 3> glb_position_extent(const nlohmann::json& doc) {
  for (const auto& mesh : doc.value("meshes", nlohmann::json::array()))
    for (const auto& primitive : mesh.value("primitives", nlohmann::json::array())) {
      if (!primitive.contains("attributes") || !primitive["attributes"].contains("POSITION")) continue;
      const auto& accessor = doc["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()];
      std::array<double, 3> e{};
      for (int i = 0; i < 3; ++i) e[i] = accessor["max"][i].get<double>() - accessor["min"][i].get<double>();
      return e;
    }
  ADD_FAILURE() << "no POSITION accessor";
  return {};
}

// Whether the first layer of a vector file carries a spatial reference.
bool first_layer_has_srs(const std::string& path) {
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  EXPECT_NE(ds, nullptr) << path;
  if (ds == nullptr) return false;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGRSpatialReferenceH srs = layer != nullptr ? OGR_L_GetSpatialRef(layer) : nullptr;
  // A GeoPackage layer without SRS reads back as its "Undefined geographic/Cartesian SRS" entry.
  const char* name = srs != nullptr ? OSRGetName(srs) : nullptr;
  const bool has = srs != nullptr && !(name != nullptr && std::string_view(name).starts_with("Undefined "));
  GDALClose(ds);
  return has;
}

// The region [west, south, east, north, low, high] of a tile set's root, in degrees.
std::vector<double> tileset_region(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (std::filesystem::path(f).extension() != ".json") continue;
    const auto doc = nlohmann::json::parse(kyr_testing::read_file(f), nullptr, false);
    if (!doc.is_object() || !doc.contains("root")) continue;
    std::vector<double> r = doc["root"]["boundingVolume"]["region"].get<std::vector<double>>();
    for (std::size_t i = 0; i < 4 && i < r.size(); ++i) r[i] /= kDegree;
    return r;
  }
  ADD_FAILURE() << "no tile set";
  return {};
}

TEST(ConvertFile, EveryOutputFormatIsWrittenWithItsFixedSettings) {
  kyr_testing::TempDir in;
  kyr_testing::write_file(in / "slope.SFS", kTin);
  // Points with a property, for the writers of property rows and point clouds.
  kyr_testing::write_file(in / "wells.SFS", "multipoint z ((500000 5538630.7 100), (500100 5538630.7 90))");
  kyr_testing::write_file(in / "wells_property.SFS", "depth\nfloat\n(1.5;2.5)");
  using Files = std::vector<std::string>;
  struct Case {
    FileFormat format;
    std::function<void(const Files&)> check;
    const char* input = "slope.SFS";
  };
  const Case cases[] = {
      {FileFormat::SFS, [](const Files& f) { EXPECT_TRUE(text_of(f, ".SFS").starts_with("tin z")); }},
      // One file, no attributes.
      {FileFormat::GOCAD,
       [](const Files& f) {
         ASSERT_EQ(f.size(), 1u);
         const std::string ts = text_of(f, ".ts");
         EXPECT_TRUE(ts.starts_with("GOCAD TSurf 1.0\n"));
         EXPECT_EQ(ts.find("PROPERTIES"), std::string::npos);
       }},
      // Z up, right-handed: every vertex as it was read.
      {FileFormat::OBJ,
       [](const Files& f) {
         const auto v = obj_vertices(text_of(f, ".obj"));
         ASSERT_EQ(v.size(), 3u);
         EXPECT_EQ(v[0], (std::array<double, 3>{500000, 5538630.7, 100}));
         EXPECT_EQ(v[2], (std::array<double, 3>{500000, 5538830.7, 110}));
         EXPECT_EQ(text_of(f, ".obj").find("vn "), std::string::npos);
       }},
      // No SRS in the layers, though the conversion knows one.
      {FileFormat::GPKG, [](const Files& f) { EXPECT_FALSE(first_layer_has_srs(file_with_extension(f, ".gpkg"))); }},
      {FileFormat::SHP,
       [](const Files& f) {
         EXPECT_FALSE(first_layer_has_srs(file_with_extension(f, ".shp")));
         EXPECT_TRUE(file_with_extension(f, ".prj").empty());
       }},
      // Y up: the glTF y extent is the height's.
      {FileFormat::GLTF,
       [](const Files& f) {
         const auto doc = glb_json(text_of(f, ".glb"));
         ASSERT_TRUE(doc.is_object());
         const auto e = glb_position_extent(doc);
         EXPECT_NEAR(e[0], 100, 1e-3);
         EXPECT_NEAR(e[1], 10, 1e-3);
         EXPECT_NEAR(e[2], 200, 1e-3);
       }},
      // The output SRS places the model, heights go to the geoid.
      {FileFormat::KML,
       [](const Files& f) {
         const std::string kml = text_of(f, ".kml");
         EXPECT_NE(kml.find("<longitude>9.0"), std::string::npos) << kml;
         EXPECT_NE(kml.find("<latitude>50.0"), std::string::npos) << kml;
       }},
      {FileFormat::TILES3D,
       [](const Files& f) {
         const auto r = tileset_region(f);
         ASSERT_EQ(r.size(), 6u);
         EXPECT_NEAR(r[0], 9.0, 1e-4);
         EXPECT_NEAR(r[1], 50.0, 1e-4);
         EXPECT_TRUE(r[2] > 9.0 && r[2] < 9.01);
         EXPECT_TRUE(r[3] > 50.0 && r[3] < 50.01);
       }},
      {FileFormat::SFSPLUS,
       [](const Files& f) {
         ASSERT_EQ(f.size(), 1u);
         EXPECT_TRUE(text_of(f, ".SFSP").starts_with("trianglenet z ((500000 5538630.7 100,"));
       }},
      // One row per point, the property as its column.
      {FileFormat::CSV,
       [](const Files& f) {
         EXPECT_EQ(text_of(f, ".csv"), "x,y,z,depth\n500000,5538630.7,100,1.5\n500100,5538630.7,90,2.5");
       },
       "wells.SFS"},
      {FileFormat::SHPPOINTCLOUD,
       [](const Files& f) {
         EXPECT_FALSE(first_layer_has_srs(file_with_extension(f, ".shp")));
         EXPECT_TRUE(file_with_extension(f, ".prj").empty());
       },
       "wells.SFS"},
      {FileFormat::GPKGPOINTCLOUD, [](const Files& f) { EXPECT_FALSE(first_layer_has_srs(file_with_extension(f, ".gpkg"))); },
       "wells.SFS"},
      {FileFormat::USD, [](const Files& f) { EXPECT_TRUE(text_of(f, ".usda").starts_with("#usda 1.0\n")); }},
      // The web viewer's formats without x3dom options (and the binary one without profile data).
      {FileFormat::KYRWEBPOP,
       [](const Files& f) {
         // The description names each level's file, and every named file is written.
         const auto doc = nlohmann::json::parse(text_of(f, ".json"), nullptr, false);
         ASSERT_TRUE(doc.is_array() && doc.size() == 1u) << doc.dump().substr(0, 300);
         std::set<std::string> named, written;
         for (const auto& level : doc[0]["levels"]) named.insert(level["src"].get<std::string>());
         for (const auto& x : f)
           if (std::filesystem::path(x).extension() == ".bin") written.insert(std::filesystem::path(x).filename().string());
         EXPECT_FALSE(named.empty());
         EXPECT_EQ(named, written);
       }},
      {FileFormat::KYRWEBBIN,
       [](const Files& f) {
         std::set<std::string> names;
         for (const auto& x : f) names.insert(std::filesystem::path(x).filename().string());
         EXPECT_EQ(names, (std::set<std::string>{"coord.bin", "index.bin", "normal.bin", "inline.json"}));
       }},
      {FileFormat::SHPCOLLECTION,
       [](const Files& f) {
         EXPECT_FALSE(first_layer_has_srs(file_with_extension(f, ".shp")));
         EXPECT_TRUE(file_with_extension(f, ".prj").empty());
       }},
      // A package and its HDF5 companion.
      {FileFormat::RESQML,
       [](const Files& f) {
         ASSERT_EQ(f.size(), 2u);
         EXPECT_TRUE(text_of(f, ".epc").starts_with("PK"));
         EXPECT_TRUE(text_of(f, ".h5").starts_with("\x89HDF"));
       }},
      // The binary flavour of legacy VTK.
      {FileFormat::VTK, [](const Files& f) { EXPECT_NE(text_of(f, ".vtk").find("\nBINARY\n"), std::string::npos); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kyr_helper::name_of(c.format)));
    kyr_testing::TempDir out;
    const auto r = convert(in.path().string(), c.input, FileFormat::SFS, out.path().string(), c.format,
                           std::nullopt, "EPSG:25832");
    EXPECT_TRUE(r.files) << r.error;
    if (!r.files) continue;
    c.check(*r.files);
  }
  // Isatis holds grids only: a TIN reaches its writer and is refused there.
  {
    kyr_testing::TempDir out;
    const auto r = convert(in.path().string(), "slope.SFS", FileFormat::SFS, out.path().string(), FileFormat::ISATIS,
                           std::nullopt, std::nullopt);
    EXPECT_FALSE(r.files);
    EXPECT_EQ(r.error, "non-voxet type does not support ISATIS");
  }
  // The formats that conversions never write are refused by the writer choice too.
  for (const FileFormat f : {FileFormat::NETCDF, FileFormat::STL}) {
    kyr_testing::TempDir out;
    const auto r = convert(in.path().string(), "slope.SFS", FileFormat::SFS, out.path().string(), f, std::nullopt,
                           std::nullopt);
    EXPECT_FALSE(r.files);
  }
}

// Where KML and 3D Tiles put a known point (9 E 50 N, 100 m above the ellipsoid), for each form
// of the output SRS: the point in UTM 32 with the SRS as EPSG code and as PROJ text, and the point
// in longitude and latitude with EPSG:4326, whose authority names latitude first.
TEST(ConvertFile, KmlAndTilesPlaceAKnownPointForEveryFormOfTheOutputSrs) {
  kyr_testing::TempDir in;
  kyr_testing::write_file(in / "utm.SFS", "multipoint z ((500000 5538630.70 100))");
  kyr_testing::write_file(in / "lonlat.SFS", "multipoint z ((9 50 100))");
  kyr_testing::write_file(in / "utm_tin.SFS", kTin);
  kyr_testing::write_file(in / "lonlat_tin.SFS",
                          "tin z (((9 50 100, 9.001 50 100, 9 50.002 110, 9 50 100)))");
  struct Case {
    const char* file;
    const char* srs;
  };
  const Case cases[] = {{"utm", "EPSG:25832"}, {"utm", kUtm32Proj}, {"lonlat", "EPSG:4326"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    kyr_testing::TempDir kml_out, tiles_out;
    const auto kml = convert(in.path().string(), std::string(c.file) + ".SFS", FileFormat::SFS,
                             kml_out.path().string(), FileFormat::KML, std::nullopt, c.srs);
    ASSERT_TRUE(kml.files) << kml.error;
    const std::string text = text_of(*kml.files, ".kml");
    const auto at = text.find("<coordinates>");
    ASSERT_NE(at, std::string::npos) << text;
    double lon = 0, lat = 0, height = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "<coordinates>%lf,%lf,%lf", &lon, &lat, &height), 3);
    EXPECT_NEAR(lon, 9.0, 1e-7);
    EXPECT_NEAR(lat, 50.0, 1e-7);
    // The EGM96 geoid lies about 48.2 m above the ellipsoid there.
    EXPECT_NEAR(height, 51.76, 0.5);

    const auto tiles = convert(in.path().string(), std::string(c.file) + "_tin.SFS", FileFormat::SFS,
                               tiles_out.path().string(), FileFormat::TILES3D, std::nullopt, c.srs);
    ASSERT_TRUE(tiles.files) << tiles.error;
    const auto r = tileset_region(*tiles.files);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NEAR(r[0], 9.0, 1e-4);
    EXPECT_NEAR(r[1], 50.0, 1e-4);
    EXPECT_TRUE(r[2] > 9.0 && r[2] < 9.01) << r[2];
    EXPECT_TRUE(r[3] > 50.0 && r[3] < 50.01) << r[3];
  }
}

// Re-projection takes longitude first on both sides, whatever the authorities' axis order.
TEST(ConvertFile, ReprojectionKeepsLongitudeFirst) {
  kyr_testing::TempDir in;
  kyr_testing::write_file(in / "utm.SFS", "multipoint z ((500000 5538630.70 100))");
  kyr_testing::write_file(in / "lonlat.SFS", "multipoint z ((9 50 100))");
  struct Case {
    const char* file;
    const char* source;
    const char* target;
    double x, y, tolerance;
  };
  const Case cases[] = {
      {"utm", "EPSG:25832", "EPSG:4326", 9.0, 50.0, 1e-7},
      {"lonlat", "EPSG:4326", "EPSG:25832", 500000.0, 5538630.70, 0.01},
      {"lonlat", "EPSG:4326", kUtm32Proj, 500000.0, 5538630.70, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    kyr_testing::TempDir out;
    const auto r = convert(in.path().string(), std::string(c.file) + ".SFS", FileFormat::SFS, out.path().string(),
                           FileFormat::SFS, c.source, c.target);
    ASSERT_TRUE(r.files) << r.error;
    const std::string text = text_of(*r.files, ".SFS");
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "multipoint z ((%lf %lf %lf", &x, &y, &z), 3) << text;
    EXPECT_NEAR(x, c.x, c.tolerance);
    EXPECT_NEAR(y, c.y, c.tolerance);
    EXPECT_NEAR(z, 100.0, 1e-6);
  }
}

// A shapefile of polygons in EPSG:4326 (made by ogr2ogr): every ring arrives, in place.
TEST(ConvertFile, ShapefileInLongitudeAndLatitudeToUtm) {
  kyr_testing::TempDir in, out;
  kyr_testing::write_file(
      in / "map.geojson",
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"MultiPolygon","coordinates":[[[[9,50],[9.01,50],[9.01,50.01],[9,50]]],[[[9.1,50],[9.11,50],[9.11,50.01],[9.1,50]]]]}},)"
      R"({"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Polygon","coordinates":[[[9.2,50],[9.21,50],[9.21,50.01],[9.2,50]]]}}]})");
  const std::string cmd = "cd '" + in.path().string() +
                          "' && ogr2ogr -q -f 'ESRI Shapefile' -a_srs EPSG:4326 map.shp map.geojson > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto r = convert(in.path().string(), "map.shp", FileFormat::SHPCOLLECTION, out.path().string(),
                         FileFormat::SFSPLUS, "EPSG:4326", "EPSG:25832");
  ASSERT_TRUE(r.files) << r.error;
  const std::string text = text_of(*r.files, ".SFSP");
  // Three polygons, each one ring of four vertices; the first vertex of the first is 9 E 50 N.
  EXPECT_NE(text.find("500000"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("5538630.7"), std::string::npos) << text.substr(0, 400);
}

} // namespace

namespace {

/// Runs ogr2ogr with `args` in `dir`.
void ogr2ogr(const std::filesystem::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && ogr2ogr -q " + args + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
}

/// The checkers that judge each written file, by extension.
std::vector<kyr_testing::Checker> checkers_of(const std::filesystem::path& file) {
  using kyr_testing::Checker;
  const std::string ext = file.extension().string();
  if (ext == ".glb" || ext == ".gltf") return {Checker::GltfValidator};
  if (ext == ".kml" || ext == ".xml") return {Checker::Xmllint};
  if (ext == ".gpkg" || ext == ".shp" || ext == ".csv") return {Checker::Ogrinfo};
  if (ext == ".h5") return {Checker::H5dump};
  if (ext == ".obj") return {Checker::Assimp};
  if (ext == ".usda") return {Checker::UsdaParser};
  // meshio 5 reads no POLYDATA, so VTK's own reader alone judges the legacy files.
  if (ext == ".vtk") return {Checker::VtkDataSetReader};
  if (file.filename() == "tileset.json") return {Checker::Tiles3D};
  return {};
}

} // namespace

// Files that other programs wrote (ogr2ogr's GeoPackage and shapefile of two triangles and a
// shapefile of points, in UTM 32), converted into every output format that takes them; each
// written file is judged by the field's own tool for its format, and each output that the
// conversion reads again gives back what the direct conversion gave. A shapefile or GeoPackage
// converts its first feature; a shapefile collection every feature, one part each.
TEST(ConvertFile, FilesOfOtherProgramsConvertIntoFilesTheirCheckersAccept) {
  kyr_testing::TempDir in;
  kyr_testing::write_file(
      in / "slope.geojson",
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Polygon","coordinates":[[[500000,5538630.7,100],[500100,5538630.7,105],[500000,5538830.7,110],[500000,5538630.7,100]]]}},)"
      R"({"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Polygon","coordinates":[[[500100,5538630.7,105],[500100,5538830.7,90],[500000,5538830.7,110],[500100,5538630.7,105]]]}}]})");
  ogr2ogr(in.path(), "-f GPKG -a_srs EPSG:25832 slope.gpkg slope.geojson");
  ogr2ogr(in.path(), "-f 'ESRI Shapefile' -a_srs EPSG:25832 slope.shp slope.geojson");
  kyr_testing::write_file(in / "wells.csv", "x,y,z,depth\n500000,5538630.7,100,1.5\n500100,5538630.7,90,2.5\n");
  ogr2ogr(in.path(), "-f 'ESRI Shapefile' -a_srs EPSG:25832 -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y "
                     "-oo Z_POSSIBLE_NAMES=z -oo AUTODETECT_TYPE=YES wells.shp wells.csv");
  struct Input {
    const char* file;
    FileFormat format;
    // The outputs that refuse this geometry, with their messages.
    std::map<FileFormat, std::string> refused;
  };
  const std::string not_yet = "This is not implemented yet";
  const Input inputs[] = {
      {"slope.gpkg",
       FileFormat::GPKG,
       {{FileFormat::CSV, "No Properties found"},
        {FileFormat::SHPPOINTCLOUD, "Pointcloud writers only accept pointsets."},
        {FileFormat::GPKGPOINTCLOUD, "Pointcloud writers only accept pointsets."},
        {FileFormat::KYRWEBPOP, not_yet}}},
      {"slope.shp",
       FileFormat::SHPCOLLECTION,
       {{FileFormat::CSV, "No Properties found"},
        {FileFormat::SHPPOINTCLOUD, "Pointcloud writers only accept pointsets."},
        {FileFormat::GPKGPOINTCLOUD, "Pointcloud writers only accept pointsets."},
        {FileFormat::KYRWEBPOP, not_yet}}},
      {"wells.shp",
       FileFormat::SHP,
       {{FileFormat::CSV, "No Properties found"},
        {FileFormat::USD, "Pointset does not support USD-Writer"},
        {FileFormat::KYRWEBPOP, not_yet}}},
  };
  const FileFormat outputs[] = {FileFormat::SFS,   FileFormat::SFSPLUS, FileFormat::GOCAD, FileFormat::OBJ,
                                FileFormat::GPKG,  FileFormat::SHP,     FileFormat::GLTF,  FileFormat::KML,
                                FileFormat::TILES3D, FileFormat::CSV,   FileFormat::SHPPOINTCLOUD,
                                FileFormat::GPKGPOINTCLOUD, FileFormat::USD, FileFormat::KYRWEBPOP,
                                FileFormat::KYRWEBBIN, FileFormat::SHPCOLLECTION, FileFormat::RESQML, FileFormat::VTK};
  // The outputs that the conversion also reads, and the extensions of their main files (GOCAD's
  // follows the geometry: surfaces, lines, points).
  const std::set<FileFormat> readable = {FileFormat::SFS, FileFormat::SFSPLUS, FileFormat::GOCAD, FileFormat::GPKG,
                                         FileFormat::SHP};
  const std::set<std::string> main_extensions = {".SFS", ".SFSP", ".ts", ".pl", ".vs", ".gpkg", ".shp"};
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.file);
    kyr_testing::TempDir reference_dir;
    const auto reference = convert(in.path().string(), input.file, input.format, reference_dir.path().string(),
                                   FileFormat::SFSPLUS, std::nullopt, "EPSG:25832");
    ASSERT_TRUE(reference.files) << reference.error;
    const std::string reference_text = text_of(*reference.files, ".SFSP");
    for (const FileFormat format : outputs) {
      const std::string what = std::string(input.file) + " -> " + std::string(kyr_helper::name_of(format));
      SCOPED_TRACE(what);
      kyr_testing::TempDir out;
      const auto r = convert(in.path().string(), input.file, input.format, out.path().string(), format, std::nullopt,
                             "EPSG:25832");
      if (const auto it = input.refused.find(format); it != input.refused.end()) {
        EXPECT_FALSE(r.files);
        EXPECT_EQ(r.error, it->second);
        continue;
      }
      ASSERT_TRUE(r.files) << r.error;
      const bool points = input.format == FileFormat::SHP;
      for (const auto& f : *r.files)
        for (const auto c : checkers_of(f)) {
          // An OBJ of points holds vertices only, which assimp imports as no mesh at all.
          if (points && c == kyr_testing::Checker::Assimp) {
            EXPECT_EQ(obj_vertices(kyr_testing::read_file(f)), (std::vector<std::array<double, 3>>{{500000, 5538630.7, 100}}));
            continue;
          }
          const auto run = kyr_testing::run_checker(c, f);
          EXPECT_TRUE(run.ok()) << kyr_testing::checker_name(c) << " on " << f << ":\n" << run.output;
        }
      // Read back through our own reader: the same geometry as the direct conversion.
      if (readable.contains(format)) {
        std::filesystem::path main;
        for (const std::filesystem::path f : *r.files)
          if (main_extensions.contains(f.extension().string())) main = f;
        ASSERT_FALSE(main.empty());
        kyr_testing::TempDir back_dir;
        const auto back = convert(main.parent_path().string(), main.filename().string(), format,
                                  back_dir.path().string(), FileFormat::SFSPLUS, std::nullopt, "EPSG:25832");
        ASSERT_TRUE(back.files) << back.error;
        EXPECT_EQ(text_of(*back.files, ".SFSP"), reference_text);
      }
    }
  }
}

namespace {

/// A GOCAD surface of one triangle whose coordinate system block names `name` (none where
/// empty) with x, y and z in `unit`.
std::string gocad_triangle(const std::string& name, const std::string& unit, const std::array<double, 9>& xyz) {
  std::string text = "GOCAD TSurf 1\nHEADER {\nname: slope\n}\n";
  if (!name.empty())
    text += fmt::format("GOCAD_ORIGINAL_COORDINATE_SYSTEM\nNAME \"{}\"\nAXIS_NAME \"X\" \"Y\" \"Z\"\n"
                        "AXIS_UNIT \"{}\" \"{}\" \"{}\"\nZPOSITIVE Elevation\nEND_ORIGINAL_COORDINATE_SYSTEM\n",
                        name, unit, unit, unit);
  text += "TFACE\n";
  for (int v = 0; v < 3; ++v)
    text += fmt::format("VRTX {} {} {} {}\n", v + 1, xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]);
  return text + "TRGL 1 2 3\nEND\n";
}

/// The value of a line of the coordinate system block ("NAME", "AXIS_UNIT") as written.
std::string crs_line(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + " ")) return line.substr(key.size() + 1);
  return {};
}

/// The coordinates of the VRTX lines, in their order.
std::vector<double> vertex_coordinates(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("VRTX ")) continue;
    std::istringstream words(line.substr(5));
    double n = 0, x = 0, y = 0, z = 0;
    words >> n >> x >> y >> z;
    out.insert(out.end(), {x, y, z});
  }
  return out;
}

} // namespace

// A GOCAD file converted into GOCAD names the SRS its coordinates are in and their unit: the one
// the file names (read in its unit), the source the caller names, the target they were moved
// into; "Default" in metres only where none is known.
TEST(ConvertFile, GocadOutputNamesTheSrsOfItsCoordinates) {
  const std::array<double, 9> utm31 = {500000.5, 4649776.25, 100, 500100, 4649776.25, 105, 500000.5, 4649876, 110};
  const std::array<double, 9> long_island = {1000000.5, 200000.25, 30, 1000300, 200000.25, 35, 1000000.5, 200300, 40};
  std::array<double, 9> utm31_in_feet{};
  for (std::size_t i = 0; i < utm31.size(); ++i) utm31_in_feet[i] = utm31[i] / 0.3048;
  // The triangle moved from ED50 into ETRS89 by GDAL, as the conversion moves it.
  std::array<double, 9> etrs89 = utm31;
  {
    OGRSpatialReferenceH ed50 = OSRNewSpatialReference(nullptr), etrs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(ed50, 23031), OGRERR_NONE);
    ASSERT_EQ(OSRImportFromEPSG(etrs, 25831), OGRERR_NONE);
    OSRSetAxisMappingStrategy(ed50, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(etrs, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(ed50, etrs);
    ASSERT_NE(t, nullptr);
    for (int v = 0; v < 3; ++v) ASSERT_TRUE(OCTTransform(t, 1, &etrs89[3 * v], &etrs89[3 * v + 1], &etrs89[3 * v + 2]));
    OCTDestroyCoordinateTransformation(t);
    OSRRelease(ed50);
    OSRRelease(etrs);
  }
  struct Case {
    const char* label;
    std::string file;
    std::optional<std::string> source, target;
    std::string name, unit; // as the output writes them
    std::array<double, 9> written;
  };
  const std::string ed50 = gocad_triangle("ED50 / UTM zone 31N", "m", utm31);
  const Case cases[] = {
      {"ED50 in metres", ed50, std::nullopt, std::nullopt, "\"ED50 / UTM zone 31N\"", "\"m\" \"m\" \"m\"", utm31},
      {"US survey feet", gocad_triangle("NAD83 / New York Long Island (ftUS)", "ftUS", long_island), std::nullopt,
       std::nullopt, "\"NAD83 / New York Long Island (ftUS)\"", "\"ftUS\" \"ftUS\" \"ftUS\"", long_island},
      // Feet in an SRS of metres: read into metres, written so.
      {"feet in a metre SRS", gocad_triangle("ED50 / UTM zone 31N", "ft", utm31_in_feet), std::nullopt, std::nullopt,
       "\"ED50 / UTM zone 31N\"", "\"m\" \"m\" \"m\"", utm31},
      {"source named by the caller", gocad_triangle("", "", utm31), "EPSG:23031", std::nullopt,
       "\"ED50 / UTM zone 31N\"", "\"m\" \"m\" \"m\"", utm31},
      {"moved into the target", ed50, "EPSG:23031", "EPSG:25831", "\"ETRS89 / UTM zone 31N\"", "\"m\" \"m\" \"m\"",
       etrs89},
      {"no SRS anywhere", gocad_triangle("", "", utm31), std::nullopt, std::nullopt, "Default", "\"m\" \"m\" \"m\"",
       utm31},
      // A target without a source moves nothing: the coordinates stay in the file's SRS, and
      // where the file names none, in the target the caller says they are in.
      {"target without a source", ed50, std::nullopt, "EPSG:25831", "\"ED50 / UTM zone 31N\"", "\"m\" \"m\" \"m\"",
       utm31},
      {"target without a source or a file SRS", gocad_triangle("", "", utm31), std::nullopt, "EPSG:25831",
       "\"ETRS89 / UTM zone 31N\"", "\"m\" \"m\" \"m\"", utm31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kyr_testing::TempDir in, out;
    kyr_testing::write_file(in / "slope.ts", c.file);
    const auto r = convert(in.path().string(), "slope.ts", FileFormat::GOCAD, out.path().string(), FileFormat::GOCAD,
                           c.source, c.target);
    ASSERT_TRUE(r.files) << r.error;
    const std::string ts = text_of(*r.files, ".ts");
    EXPECT_EQ(crs_line(ts, "NAME"), c.name) << ts;
    EXPECT_EQ(crs_line(ts, "AXIS_UNIT"), c.unit) << ts;
    const auto written = vertex_coordinates(ts);
    ASSERT_EQ(written.size(), 9u) << ts;
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_NEAR(written[i], c.written[i], 1e-6) << i;
  }
}
