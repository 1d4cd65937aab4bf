// The SRS of CF grid mappings as GDAL's netCDF driver reads it: a table of grid-mapping variables
// (WKT in "crs_wkt" or "spatial_ref", "epsg_code", and the CF projections by their parameters)
// written by netCDF4-python, each read by GDAL and by the reader's listing; our SRS is GDAL's
// (the same EPSG code, else the same SRS by OSR's IsSame), and a mapping the reader cannot take
// gives no SRS and a warning that names it, in the listing and the reading alike. Through our
// netCDF download and back the SRS is the same for our reader and for GDAL.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::netcdf {
namespace {

namespace kg = kyr_geometry;
namespace tr = kyr_helper::tracing;

// Each variant is a grid over x (4 values), y (3) and z (2) whose data variable ("v", or `data`)
// names the grid-mapping variable "crs" (or `variable`) by `mapping`, "crs" by default. `expect` is "srs" when the reader must
// give one, else "none"; `epsg` is the code a lone "epsg_code" names, which GDAL 3.6 does not
// read. GDAL's reading of each file is written to mappings.json.
constexpr const char* kMappingsScript = R"PY(
import json, sys
import numpy as np
import netCDF4
from osgeo import gdal, osr
gdal.UseExceptions()
out = sys.argv[1]

def wkt(code=None, proj=None, fmt=None):
    s = osr.SpatialReference()
    s.ImportFromEPSG(code) if code else s.ImportFromProj4(proj)
    return s.ExportToWkt(['FORMAT=' + fmt]) if fmt else s.ExportToWkt()

WGS84 = dict(semi_major_axis=6378137.0, inverse_flattening=298.257223563)
GRS80 = dict(semi_major_axis=6378137.0, inverse_flattening=298.257222101)
UTM31 = dict(grid_mapping_name='transverse_mercator', scale_factor_at_central_meridian=0.9996,
             longitude_of_central_meridian=3.0, latitude_of_projection_origin=0.0, false_easting=500000.0,
             false_northing=0.0, **WGS84)
variants = {
    'crs_wkt2': dict(attrs=dict(crs_wkt=wkt(32632, fmt='WKT2_2018')), expect='srs'),
    'crs_wkt1': dict(attrs=dict(crs_wkt=wkt(31467)), expect='srs'),
    'spatial_ref': dict(attrs=dict(spatial_ref=wkt(2154)), expect='srs'),
    'crs_wkt_no_authority': dict(attrs=dict(crs_wkt=wkt(proj='+proj=tmerc +lat_0=0 +lon_0=7 +k=1 +x_0=100 +y_0=-50 +ellps=bessel +units=m +no_defs')), expect='srs'),
    'crs_wkt_over_parameters': dict(attrs=dict(crs_wkt=wkt(25833), **UTM31), expect='srs'),
    'epsg_code': dict(attrs=dict(epsg_code='EPSG:25832'), expect='srs', epsg=25832),
    'epsg_code_with_parameters': dict(attrs=dict(epsg_code='EPSG:32631', **UTM31), expect='srs'),
    'latitude_longitude': dict(attrs=dict(grid_mapping_name='latitude_longitude'), expect='srs'),
    'latitude_longitude_grs80': dict(attrs=dict(grid_mapping_name='latitude_longitude', **GRS80), expect='srs'),
    'utm31': dict(attrs=UTM31, expect='srs'),
    'utm31_extended_form': dict(attrs=UTM31, mapping='crs: x y', expect='srs'),
    'transverse_mercator_bessel': dict(attrs=dict(grid_mapping_name='transverse_mercator', scale_factor_at_central_meridian=1.0,
        longitude_of_central_meridian=9.0, latitude_of_projection_origin=0.0, false_easting=3500000.0, false_northing=0.0,
        semi_major_axis=6377397.155, semi_minor_axis=6356078.962818), expect='srs'),
    'lambert_conformal_conic_2sp': dict(attrs=dict(grid_mapping_name='lambert_conformal_conic', standard_parallel=[49.0, 44.0],
        latitude_of_projection_origin=46.5, longitude_of_central_meridian=3.0, false_easting=700000.0,
        false_northing=6600000.0, **GRS80), expect='srs'),
    'lambert_conformal_conic_1sp': dict(attrs=dict(grid_mapping_name='lambert_conformal_conic', standard_parallel=25.0,
        latitude_of_projection_origin=25.0, longitude_of_central_meridian=265.0, earth_radius=6371229.0), expect='srs'),
    'polar_stereographic_parallel': dict(attrs=dict(grid_mapping_name='polar_stereographic', latitude_of_projection_origin=90.0,
        straight_vertical_longitude_from_pole=-45.0, standard_parallel=70.0, false_easting=0.0, false_northing=0.0,
        **WGS84), expect='srs'),
    'polar_stereographic_scale': dict(attrs=dict(grid_mapping_name='polar_stereographic', latitude_of_projection_origin=-90.0,
        straight_vertical_longitude_from_pole=0.0, scale_factor_at_projection_origin=0.994, false_easting=2000000.0,
        false_northing=2000000.0, **WGS84), expect='srs'),
    'albers_conical_equal_area': dict(attrs=dict(grid_mapping_name='albers_conical_equal_area', standard_parallel=[29.5, 45.5],
        latitude_of_projection_origin=23.0, longitude_of_central_meridian=-96.0, false_easting=0.0, false_northing=0.0,
        **GRS80), expect='srs'),
    'mercator_parallel': dict(attrs=dict(grid_mapping_name='mercator', longitude_of_projection_origin=100.0, standard_parallel=-41.0,
        false_easting=3900000.0, false_northing=3900000.0, **WGS84), expect='srs'),
    'mercator_scale': dict(attrs=dict(grid_mapping_name='mercator', longitude_of_projection_origin=110.0,
        scale_factor_at_projection_origin=0.997, false_easting=3900000.0, false_northing=900000.0,
        semi_major_axis=6377397.155, inverse_flattening=299.1528128), expect='srs'),
    'unknown_mapping_name': dict(attrs=dict(grid_mapping_name='tilted_hyperbolic_fantasy', false_easting=1.0), expect='none'),
    'missing_variable': dict(attrs=UTM31, mapping='no_such_crs', expect='none'),
    'data_named_crs': dict(attrs=UTM31, variable='utm', mapping='utm', data='crs', expect='srs'),
    'missing_parameter': dict(attrs=dict(grid_mapping_name='lambert_conformal_conic', latitude_of_projection_origin=46.5,
        longitude_of_central_meridian=3.0), expect='none'),
    'unreadable_wkt': dict(attrs=dict(crs_wkt='PROJCS["broken",GEOGCS['), expect='none'),
}
result = {}
for name, v in variants.items():
    path = f'{out}/{name}.nc'
    with netCDF4.Dataset(path, 'w') as ds:
        ds.title = name
        for n, values, axis in [('x', [500000.0, 500010.0, 500020.0, 500030.0], 'X'), ('y', [10.0, 30.0, 50.0], 'Y'), ('z', [1.0, 2.0], 'Z')]:
            ds.createDimension(n, len(values))
            c = ds.createVariable(n, 'f8', (n,))
            c.units = 'm'
            c.axis = axis
            c[:] = values
        crs = ds.createVariable(v.get('variable', 'crs'), 'i4', ())
        for key, value in v['attrs'].items():
            crs.setncattr(key, value)
        data = ds.createVariable(v.get('data', 'v'), 'f4', ('z', 'y', 'x'))
        data.grid_mapping = v.get('mapping', 'crs')
        data[:] = np.arange(24, dtype='f4').reshape(2, 3, 4)
    srs = gdal.Open(path).GetSpatialRef()
    result[name] = dict(expect=v['expect'], epsg=v.get('epsg'), mapping=v.get('mapping', 'crs').split(':')[0],
                        gdal=srs.ExportToWkt() if srs else None)
json.dump(result, open(f'{out}/mappings.json', 'w'), indent=1)
)PY";

// Our listing's SRS beside GDAL's: with an EPSG code GDAL gives, ours is that code; else ours is
// the same SRS by OSR's IsSame, or the same ellipsoid and projection (an EPSG SRS beside GDAL's
// unnamed datum of the same parameters); where GDAL gives none (a lone "epsg_code"), ours is the code the
// file names.
constexpr const char* kCompareScript = R"PY(
import json, sys
from osgeo import osr

def same_projection(a, b):
    # The same ellipsoid, and the same projected place for each of a few places on it.
    if abs(a.GetSemiMajor() - b.GetSemiMajor()) > 1e-4 or abs(a.GetSemiMinor() - b.GetSemiMinor()) > 1e-4:
        return False
    places = []
    for s in (a, b):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        geog = s.CloneGeogCS()
        geog.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        t = osr.CoordinateTransformation(geog, s)
        places.append([t.TransformPoint(lon, lat)[:2] for lon, lat in ((2.0, 48.0), (10.5, 52.25), (-3.0, 60.0))])
    return all(abs(p - q) < 1e-3 for u, v in zip(*places) for p, q in zip(u, v))

def compare(theirs, ours):
    failed = []
    for name, t in theirs.items():
        o = ours[name]
        if t['expect'] == 'none' or o is None:
            continue
        mine = osr.SpatialReference()
        if o['proj4'].startswith('+init=epsg:'):
            mine.ImportFromEPSG(int(o['proj4'][len('+init=epsg:'):]))
        else:
            mine.ImportFromProj4(o['proj4'])
        if t['gdal'] is None:
            if o['epsg'] != t['epsg']:
                failed.append(f"{name}: ours {o}, the file names EPSG:{t['epsg']}")
            continue
        gdal_srs = osr.SpatialReference()
        gdal_srs.ImportFromWkt(t['gdal'])
        code = gdal_srs.GetAuthorityCode(None) if gdal_srs.GetAuthorityName(None) == 'EPSG' else None
        if code is not None and o['epsg'] != int(code):
            failed.append(f"{name}: ours {o}, GDAL's EPSG:{code}")
        elif code is None and not mine.IsSame(gdal_srs, ['IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES']) \
                and not same_projection(mine, gdal_srs):
            failed.append(f"{name}: ours {o['proj4']}, GDAL's {gdal_srs.ExportToProj4()}")
    return failed

if __name__ == '__main__':
    failed = compare(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))
    print('\n'.join(failed))
    sys.exit(1 if failed else 0)
)PY";

// GDAL's reading of the files our netCDF download wrote (one per variant that has an SRS) beside
// GDAL's reading of the file it was read from (the same EPSG code, else the same SRS; where GDAL
// read none there, a lone "epsg_code", the code that file names) and beside our reading of the
// written file (ours.json there), compared as above.
constexpr const char* kWrittenScript = R"PY(
import json, sys
from osgeo import gdal, osr
gdal.UseExceptions()
sys.path.insert(0, sys.argv[3])
from compare import compare, same_projection
source = json.load(open(sys.argv[1]))
written = sys.argv[2]
ours = json.load(open(f'{written}/ours.json'))
result, failed = {}, []
for name in ours:
    srs = gdal.Open(f'{written}/{name}.nc').GetSpatialRef()
    result[name] = dict(source[name], gdal=srs.ExportToWkt() if srs else None)
    if srs is None:
        failed.append(f'{name}: GDAL reads no SRS from the written file')
        continue
    code = srs.GetAuthorityCode(None) if srs.GetAuthorityName(None) == 'EPSG' else None
    if source[name]['gdal'] is None:
        if code is None or int(code) != source[name]['epsg']:
            failed.append(f"{name}: GDAL reads {srs.ExportToProj4()} from the written file, the source names EPSG:{source[name]['epsg']}")
        continue
    before = osr.SpatialReference()
    before.ImportFromWkt(source[name]['gdal'])
    before_code = before.GetAuthorityCode(None) if before.GetAuthorityName(None) == 'EPSG' else None
    if before_code is not None and code != before_code:
        failed.append(f'{name}: GDAL reads EPSG:{code} from the written file, EPSG:{before_code} from the source')
    elif before_code is None and not srs.IsSame(before, ['IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES']) \
            and not same_projection(srs, before):
        failed.append(f'{name}: GDAL reads {srs.ExportToProj4()} from the written file, {before.ExportToProj4()} from the source')
failed += compare({n: r for n, r in result.items() if r['gdal'] is not None}, ours)
print('\n'.join(failed))
sys.exit(1 if failed else 0)
)PY";

class NetCdfGridMapping : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("netcdf-grid-mapping");
    kyr_testing::write_file(*dir_ / "mappings.py", kMappingsScript);
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (*dir_ / "mappings.py").string(),
                                        dir_->path().string(), (*dir_ / "mappings.log").string());
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "mappings.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* NetCdfGridMapping::dir_ = nullptr;
bool NetCdfGridMapping::made_ = false;

/// The warnings the reader logs while `f` runs.
template <typename F> std::string warnings_of(F&& f) {
  const auto capture = std::make_shared<tr::CaptureSink>();
  tr::add_sink(capture);
  f();
  tr::remove_sink(capture);
  std::string warned;
  for (const auto& e : capture->events())
    if (e.level == tr::Level::Warn) warned += e.message + "\n";
  return warned;
}

TEST_F(NetCdfGridMapping, EveryMappingGivesGdalsSrsOrNoneWithAWarningNamingIt) {
  const nlohmann::json all = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "mappings.json"));
  tr::set_filter(tr::Filter::parse("kyr_parsers::netcdf=warn"));
  nlohmann::json ours = nlohmann::json::object();
  for (const auto& [name, row] : all.items()) {
    SCOPED_TRACE(name);
    std::optional<Result<std::vector<GeometryFileHeader>>> listing;
    const std::string listed = warnings_of([&] { listing = parse_header(source(), name + ".nc"); });
    std::optional<Result<kg::BufferedGeometry>> reading;
    const std::string read =
        warnings_of([&] { reading = parse_file_in_memory(NetCdfParser(), source(), name + ".nc"); });
    auto& h = *listing;
    auto& g = *reading;
    ASSERT_TRUE(h) << h.error().full();
    ASSERT_TRUE(g) << g.error().full();
    const auto& srs = h->at(0).srs;
    const std::string mapping = row["mapping"].get<std::string>();
    if (row["expect"] == "srs") {
      ASSERT_TRUE(srs.has_value());
      ASSERT_TRUE(srs->proj4.has_value());
      EXPECT_EQ(listed.find("grid mapping"), std::string::npos) << listed;
      EXPECT_EQ(read.find("grid mapping"), std::string::npos) << read;
      ours[name] = {{"proj4", *srs->proj4}, {"epsg", srs->epsg ? nlohmann::json(*srs->epsg) : nlohmann::json()}};
    } else {
      EXPECT_EQ(srs, std::nullopt) << "a mapping the reader cannot take gives no SRS";
      const std::string named = fmt::format("grid mapping \"{}\"", mapping);
      EXPECT_NE(listed.find(named), std::string::npos) << listed;
      EXPECT_NE(read.find(named), std::string::npos) << read;
      ours[name] = nullptr;
    }
    // The grid itself is read whatever its mapping gives.
    EXPECT_EQ(g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties.size(), 1u);
  }
  tr::set_filter(tr::Filter::off());
  kyr_testing::write_file(*dir_ / "ours.json", ours.dump(1));
  kyr_testing::write_file(*dir_ / "compare.py", kCompareScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' > '{}' 2>&1", (*dir_ / "compare.py").string(),
                                      (*dir_ / "mappings.json").string(), (*dir_ / "ours.json").string(),
                                      (*dir_ / "compare.log").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(*dir_ / "compare.log");
}

/// The SRS record a download hands the writer for a listed SRS: its EPSG code, else its PROJ.4 text.
kg::Srs download_srs(const LayerSrs& listed) {
  kg::Srs srs;
  if (listed.epsg) {
    srs.code_type = "EPSG";
    srs.code = std::to_string(*listed.epsg);
  } else {
    srs.proj4_param = listed.proj4;
  }
  return srs;
}

TEST_F(NetCdfGridMapping, TheSrsSurvivesTheNetcdfDownloadForOurReaderAndForGdal) {
  const nlohmann::json all = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "mappings.json"));
  kyr_testing::TempDir out("netcdf-grid-mapping-written");
  nlohmann::json back = nlohmann::json::object();
  for (const auto& [name, row] : all.items()) {
    if (row["expect"] != "srs") continue;
    SCOPED_TRACE(name);
    auto h = parse_header(source(), name + ".nc");
    auto g = parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
    ASSERT_TRUE(h) << h.error().full();
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_TRUE(h->at(0).srs.has_value());
    kyr_writers::FileWriter target(out.path());
    kg::InMemorySource written{kg::BufferedGeometry(*g)};
    const Status wrote = kyr_writers::netcdf::NetcdfGeometryWriter(download_srs(*h->at(0).srs)).write_file(target, written);
    ASSERT_TRUE(wrote) << wrote.error().full();
    ASSERT_TRUE(target.finish());
    auto again = parse_header(InputDirectory{out.path()}, name + ".nc");
    ASSERT_TRUE(again) << again.error().full();
    const auto& srs = again->at(0).srs;
    ASSERT_TRUE(srs.has_value() && srs->proj4.has_value()) << "our reader finds the SRS it wrote";
    back[name] = {{"proj4", *srs->proj4}, {"epsg", srs->epsg ? nlohmann::json(*srs->epsg) : nlohmann::json()}};
  }
  kyr_testing::write_file(out / "ours.json", back.dump(1));
  kyr_testing::write_file(out / "compare.py", kCompareScript);
  kyr_testing::write_file(out / "written.py", kWrittenScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' '{}' > '{}' 2>&1", (out / "written.py").string(),
                                      (*dir_ / "mappings.json").string(), out.path().string(), out.path().string(),
                                      (out / "written.log").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(out / "written.log");
}

} // namespace
} // namespace kyr_parsers::netcdf
