#pragma once
// Vector fixtures of the GDAL reader tests: shapefiles and GeoPackages written by ogr2ogr
// (gdal-bin) from GeoJSON and CSV texts made here, into a fresh directory per test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::gdal_based::testing {

/// Runs ogr2ogr on a text source written beside the output; false when it fails.
inline bool ogr2ogr(const kyr_testing::TempDir& dir, std::string_view source_name, std::string_view source_text,
                    std::string_view output, std::string_view arguments) {
  kyr_testing::write_file(dir / std::string(source_name), source_text);
  const std::string cmd = "cd '" + dir.path().string() + "' && ogr2ogr -q " + std::string(arguments) + " '" +
                          std::string(output) + "' '" + std::string(source_name) + "' > ogr2ogr.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

/// A GeoJSON feature collection of the given features (each a complete Feature object).
inline std::string feature_collection(std::initializer_list<std::string_view> features) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  bool first = true;
  for (auto f : features) {
    if (!first) out += ',';
    out += f;
    first = false;
  }
  return out + "]}";
}

// Three lines: two named A (the second is A_1), one without name; a colour in the first and the
// last; a date in two.
inline const std::string kRoads = feature_collection({
    R"({"type":"Feature","properties":{"NAME":"A","LEN":1.5,"colorval":"#FF0000","DAY":"2020-03-01"},"geometry":{"type":"LineString","coordinates":[[0,0],[1,0],[1,1]]}})",
    R"({"type":"Feature","properties":{"NAME":"A","LEN":2.5,"colorval":null,"DAY":null},"geometry":{"type":"LineString","coordinates":[[5,5],[6,6]]}})",
    R"({"type":"Feature","properties":{"NAME":null,"LEN":null,"colorval":"#00ff00","DAY":"2021-01-02"},"geometry":{"type":"LineString","coordinates":[[7,7],[8,8]]}})",
});

// A polygon with a hole (outer ring 5 vertices, hole 4) and a multi-polygon.
inline const std::string kParcels = feature_collection({
    R"({"type":"Feature","properties":{"ID":1},"geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[3,2],[2,3],[2,2]]]}})",
    R"({"type":"Feature","properties":{"ID":2},"geometry":{"type":"MultiPolygon","coordinates":[[[[20,0],[21,0],[21,1],[20,0]]],[[[30,0],[31,0],[31,1],[30,0]]]]}})",
});

// Point wells as CSV with typed columns: text, real, integer, date, a date-time text.
inline const std::string kWellsCsv =
    "x,y,NAME,DEPTH,COUNT,DAY,STAMP\n"
    "1,2,W1,10.5,3,2020/03/01,31.12.2020 23:59:30\n"
    "4,5,W2,,7,,2020-12-31T23:59:30+02:00\n"
    "7,8,W1,-2.9,,2021/01/02,\n";
inline const std::string kWellsCsvt = "Real,Real,String,Real,Integer,Date,String\n";

/// wells.shp from the CSV above (EPSG:25832).
inline bool make_wells(const kyr_testing::TempDir& dir, std::string_view output = "wells.shp") {
  kyr_testing::write_file(dir / "wells.csvt", kWellsCsvt);
  return ogr2ogr(dir, "wells.csv", kWellsCsv, output,
                 "-f 'ESRI Shapefile' -a_srs EPSG:25832 -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y "
                 "-oo KEEP_GEOM_COLUMNS=NO");
}

inline bool make_roads(const kyr_testing::TempDir& dir) {
  return ogr2ogr(dir, "roads.geojson", kRoads, "roads.shp", "-f 'ESRI Shapefile' -a_srs EPSG:25832");
}

inline bool make_parcels(const kyr_testing::TempDir& dir) {
  return ogr2ogr(dir, "parcels.geojson", kParcels, "parcels.shp", "-f 'ESRI Shapefile'");
}

/// site.gpkg: an empty point layer "empty", then a point layer "wells" whose second and third
/// features share the name B, then a line layer "lines" that holds a B too.
inline bool make_site(const kyr_testing::TempDir& dir) {
  return ogr2ogr(dir, "empty.geojson", feature_collection({}), "site.gpkg", "-f GPKG -nln empty -nlt POINT") &&
         ogr2ogr(dir, "wells.geojson",
                 feature_collection({
                     R"({"type":"Feature","properties":{"name":"A","d":1},"geometry":{"type":"Point","coordinates":[1,2,3]}})",
                     R"({"type":"Feature","properties":{"name":"B","d":2},"geometry":{"type":"Point","coordinates":[4,5,6]}})",
                     R"({"type":"Feature","properties":{"name":"B","d":3},"geometry":{"type":"Point","coordinates":[7,8,9]}})",
                 }),
                 "site.gpkg", "-f GPKG -update -nln wells -a_srs EPSG:4326") &&
         ogr2ogr(dir, "lines.geojson",
                 feature_collection({
                     R"({"type":"Feature","properties":{"name":"C"},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}})",
                     R"({"type":"Feature","properties":{"name":"B"},"geometry":{"type":"LineString","coordinates":[[2,2],[3,3]]}})",
                 }),
                 "site.gpkg", "-f GPKG -update -nln lines");
}

} // namespace kyr_parsers::gdal_based::testing
