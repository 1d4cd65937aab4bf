// The merged point shapefile reader against a bare OGR feature loop over the same layer, and the
// netCDF grid reader against bare nc_get_vara_double reads of the same variable, and the netCDF
// grid reader over a variable whose "missing_value" is a list as long as its values. Fixtures are
// written once per run into a temporary directory.

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <netcdf.h>
#include <ogr_api.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_parsers/netcdf/reader.hpp"

namespace {

namespace fs = std::filesystem;

// Both shapefile benchmarks report this as their items per iteration, and the fixture writes
// exactly this many features, so a change here keeps the two rates comparable.
constexpr int kPoints = 1'000'000;
constexpr std::size_t kGrid = 200;

/// The inputs' folder, made on first use and removed when the program exits.
struct FixtureDir {
  fs::path path;
  // mkdtemp replaces the trailing X characters in place, which is why the template is a mutable
  // string and why the path is taken from it only after the call.
  FixtureDir() {
    std::string tmpl = (fs::temp_directory_path() / "kyr-bench-readers-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~FixtureDir() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would terminate the program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& fixture_dir() {
  static const FixtureDir dir;
  return dir.path;
}

/// points.shp: a million points with an integer, a real, a text and a date column.
const fs::path& shapefile() {
  // The lambda runs once, on the first call. The benchmarks call this function before their timed
  // loop, so writing the fixture is not measured there.
  static const fs::path path = [] {
    GDALAllRegister();
    const fs::path p = fixture_dir() / "points.shp";
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = GDALCreate(driver, p.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "points", nullptr, wkbPoint, nullptr);
    // The order here fixes the field indices 0 to 3, which the writing loop below and
    // BM_BareOgrFeatureLoop both use as plain numbers.
    const std::pair<const char*, OGRFieldType> fields[] = {{"N", OFTInteger}, {"D", OFTReal}, {"T", OFTString}, {"DAY", OFTDate}};
    for (const auto& [name, type] : fields) {
      OGRFieldDefnH f = OGR_Fld_Create(name, type);
      if (OGR_L_CreateField(layer, f, TRUE) != OGRERR_NONE) std::abort();
      // The layer keeps its own copy of the definition, so the one created here still has to be
      // destroyed.
      OGR_Fld_Destroy(f);
    }
    if (OGR_L_StartTransaction(layer) != OGRERR_NONE) std::abort();
    for (int i = 0; i < kPoints; ++i) {
      OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
      OGR_F_SetFieldInteger(f, 0, i);
      OGR_F_SetFieldDouble(f, 1, i * 0.5);
      OGR_F_SetFieldString(f, 2, i % 3 == 0 ? "alpha" : "beta");
      // The moduli keep each date valid: years 2000 to 2019, months 1 to 12, and days up to 28,
      // which exist in any month. Feature 59 gets 2019-12-04.
      OGR_F_SetFieldDateTime(f, 3, 2000 + i % 20, 1 + i % 12, 1 + i % 28, 0, 0, 0, 0);
      OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
      OGR_G_SetPoint_2D(g, 0, i * 1.0, i * 2.0);
      // The feature takes ownership of the geometry, so g must not be destroyed separately;
      // destroying the feature frees both.
      OGR_F_SetGeometryDirectly(f, g);
      if (OGR_L_CreateFeature(layer, f) != OGRERR_NONE) std::abort();
      OGR_F_Destroy(f);
    }
    if (OGR_L_CommitTransaction(layer) != OGRERR_NONE) std::abort();
    // Closing flushes the headers and records to disk, so it has to come before the path is handed
    // out for reading or for measuring file sizes.
    GDALClose(ds);
    return p;
  }();
  return path;
}

std::int64_t shapefile_bytes() {
  const fs::path& p = shapefile();
  // The size covers the geometry and the attribute table, not the .shx index. replace_extension
  // changes its object in place, hence the temporary copy of the path.
  return static_cast<std::int64_t>(fs::file_size(p) + fs::file_size(fs::path(p).replace_extension(".dbf")));
}

/// grid.nc: a 200 x 200 x 200 double variable over x, y, z.
const fs::path& netcdf_file() {
  static const fs::path path = [] {
    const fs::path p = fixture_dir() / "grid.nc";
    int nc = 0, dims[3] = {}, vars[3] = {}, data = 0;
    nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc);
    const char* names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
      nc_def_dim(nc, names[k], kGrid, &dims[k]);
      // Each axis variable has the name of its dimension, which makes it a coordinate variable by
      // netCDF convention.
      nc_def_var(nc, names[k], NC_DOUBLE, 1, &dims[k], &vars[k]);
    }
    // The dimension order x, y, z makes z vary fastest in storage. BM_BareNcGetVaraDouble relies
    // on this order in its start and count arrays.
    nc_def_var(nc, "d", NC_DOUBLE, 3, dims, &data);
    nc_put_att_text(nc, NC_GLOBAL, "title", 4, "grid");
    std::vector<double> axis(kGrid);
    for (std::size_t i = 0; i < kGrid; ++i) axis[i] = static_cast<double>(i) * 10.0;
    for (int k = 0; k < 3; ++k) nc_put_var_double(nc, vars[k], axis.data());
    std::vector<double> slab(kGrid * kGrid);
    for (std::size_t i = 0; i < kGrid; ++i) {
      // One slab holds a single x, with j = y * 200 + z. At x = 2, y = 1, z = 3, j is 203 and the
      // value is 2 * 7 + 203 = 217.
      for (std::size_t j = 0; j < slab.size(); ++j) slab[j] = static_cast<double>(i * 7 + j);
      const std::size_t start[3] = {i, 0, 0}, count[3] = {1, kGrid, kGrid};
      nc_put_vara_double(nc, data, start, count, slab.data());
    }
    nc_close(nc);
    return p;
  }();
  return path;
}

// 200^3 values of 8 bytes give 64,000,000 bytes. Both grid benchmarks report this decoded size
// rather than the file's size, so their throughputs compare directly.
constexpr std::int64_t kGridBytes = static_cast<std::int64_t>(kGrid * kGrid * kGrid * sizeof(double));

void BM_MergedShapefileReader(benchmark::State& state) {
  const fs::path p = shapefile();
  const kyr_parsers::gdal_based::MergeShapefileParser parser({}, std::string("points"));
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{p.parent_path()}, "points.shp");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(state.iterations() * shapefile_bytes());
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_MergedShapefileReader)->Unit(benchmark::kMillisecond);

void BM_BareOgrFeatureLoop(benchmark::State& state) {
  // Besides giving the path, this call registers the GDAL drivers, which GDALOpenEx below needs.
  const fs::path p = shapefile();
  for (auto _ : state) {
    const char* const drivers[] = {"ESRI Shapefile", nullptr};
    // Opening and closing happen inside the timed iteration, so their cost is part of the
    // baseline.
    GDALDatasetH ds = GDALOpenEx(p.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    double sum = 0;
    std::size_t text = 0;
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      double x = 0, y = 0, z = 0;
      // The geometry reference is borrowed from the feature and stays valid only until the feature
      // is destroyed.
      OGR_G_GetPoint(OGR_F_GetGeometryRef(f), 0, &x, &y, &z);
      int yy = 0, mm = 0, dd = 0, h = 0, mi = 0, tz = 0;
      float s = 0;
      OGR_F_GetFieldAsDateTimeEx(f, 3, &yy, &mm, &dd, &h, &mi, &s, &tz);
      sum += x + y + OGR_F_GetFieldAsInteger(f, 0) + OGR_F_GetFieldAsDouble(f, 1) + yy;
      // OGR returns a pointer to storage it owns, so building a string adds the cost of copying
      // the text out.
      text += std::string(OGR_F_GetFieldAsString(f, 2)).size();
      OGR_F_Destroy(f);
    }
    GDALClose(ds);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * shapefile_bytes());
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_BareOgrFeatureLoop)->Unit(benchmark::kMillisecond);

void BM_NetcdfGridReader(benchmark::State& state) {
  const fs::path p = netcdf_file();
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(),
                                               kyr_parsers::InputDirectory{p.parent_path()}, "grid.nc");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(state.iterations() * kGridBytes);
}
BENCHMARK(BM_NetcdfGridReader)->Unit(benchmark::kMillisecond);

void BM_BareNcGetVaraDouble(benchmark::State& state) {
  const fs::path p = netcdf_file();
  // The buffer is allocated once and reused, leaving its allocation out of the baseline.
  std::vector<double> slab(kGrid * kGrid);
  for (auto _ : state) {
    int nc = 0, var = 0;
    nc_open(p.c_str(), NC_NOWRITE, &nc);
    nc_inq_varid(nc, "d", &var);
    double sum = 0;
    // The same reads as the reader: all of x and y at one z.
    for (std::size_t k = 0; k < kGrid; ++k) {
      // With z fastest in storage, each read gathers 40,000 values that lie 200 apart. For k = 3
      // these are flat indices 3, 203, 403 and so on.
      const std::size_t start[3] = {0, 0, k}, count[3] = {kGrid, kGrid, 1};
      nc_get_vara_double(nc, var, start, count, slab.data());
      // One value per slab is enough to make the result depend on the read. slab[k] is the cell x
      // = 0, y = k, z = k, which holds 201 * k.
      sum += slab[k];
    }
    nc_close(nc);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kGridBytes);
}
BENCHMARK(BM_BareNcGetVaraDouble)->Unit(benchmark::kMillisecond);

/// fill_list.nc: 10^5 double values over (z, y, x) whose "missing_value" lists 10^5 values,
/// every tenth of them among the variable's values.
constexpr std::size_t kFillListValues = 100'000;
const fs::path& fill_list_file() {
  static const fs::path path = [] {
    const fs::path p = fixture_dir() / "fill_list.nc";
    int nc = 0, dims[3] = {}, vars[3] = {}, data = 0;
    nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc);
    const char* names[3] = {"z", "y", "x"};
    // The product, 10 * 100 * 100, must equal kFillListValues: nc_put_var_double below takes as
    // many values from the buffer as the variable has cells.
    const std::size_t lengths[3] = {10, 100, 100};
    for (int k = 0; k < 3; ++k) {
      nc_def_dim(nc, names[k], lengths[k], &dims[k]);
      nc_def_var(nc, names[k], NC_DOUBLE, 1, &dims[k], &vars[k]);
    }
    nc_def_var(nc, "d", NC_DOUBLE, 3, dims, &data);
    std::vector<double> missing(kFillListValues);
    // Entries at multiples of ten are whole numbers, the others end in .5 and can match no cell.
    // Entry 10 is 100 and entry 11 is 110.5. As the cells hold 0 to 99,999, the matches are 0,
    // 100, 200 up to 99,900, so 1,000 cells equal a listed value.
    for (std::size_t i = 0; i < kFillListValues; ++i) missing[i] = static_cast<double>(i) * 10.0 + (i % 10 == 0 ? 0 : 0.5);
    nc_put_att_double(nc, data, "missing_value", NC_DOUBLE, missing.size(), missing.data());
    nc_put_att_text(nc, NC_GLOBAL, "title", 4, "fill");
    for (int k = 0; k < 3; ++k) {
      std::vector<double> axis(lengths[k]);
      for (std::size_t i = 0; i < lengths[k]; ++i) axis[i] = static_cast<double>(i);
      nc_put_var_double(nc, vars[k], axis.data());
    }
    std::vector<double> values(kFillListValues);
    // Each cell holds its own flat index, z * 10,000 + y * 100 + x, so a cell's value shows
    // directly whether it is in the list.
    for (std::size_t i = 0; i < kFillListValues; ++i) values[i] = static_cast<double>(i);
    nc_put_var_double(nc, data, values.data());
    nc_close(nc);
    return p;
  }();
  return path;
}

void BM_NetcdfFillList(benchmark::State& state) {
  const fs::path p = fill_list_file();
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(),
                                               kyr_parsers::InputDirectory{p.parent_path()}, "fill_list.nc");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  // Items are the grid's cells, not the list's entries. A lookup that scanned the whole list for
  // each cell would need up to 10^10 comparisons, and would show here as a collapse in the rate.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFillListValues));
}
BENCHMARK(BM_NetcdfFillList)->Unit(benchmark::kMillisecond);

} // namespace
