// CF role graphs read as netCDF4-python reads the same files: every variant of a grid's role
// attributes (auxiliary coordinates of two dimensions, bounds, climatology bounds, cell measures,
// grid mappings, ancillary variables; variables naming themselves or each other) over every
// direction of its axes, written by netCDF4-python, read by netCDF4-python and by the reader (the
// header listing and the reading): each value the reader stores lies at the world position where
// netCDF4-python finds it, the listing lists exactly the stored properties, the variables CF
// takes as data are stored, and every other variable over the grid's dimensions is named in the
// reading's warning.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of value_round_trips.py"
#endif

namespace kyr_parsers::netcdf {
namespace {

namespace kg = kyr_geometry;
namespace tr = kyr_helper::tracing;

// Each variant is a role graph over the axes x (4 values), y (3) and z (2) in metres, in each
// direction of the axes; `expect` lists the variables CF takes as the grid's data, in the file's
// order. netCDF4-python's reading of each variable over the grid's three dimensions is written
// to roles.json: per variable its values by world position (x, y, height; a depth negated).
constexpr const char* kRolesScript = R"PY(
import json, sys
import numpy as np
import netCDF4
out = sys.argv[1]

def data(ds, name, dims=('z', 'y', 'x'), kind='f8', scale=1.0):
    v = ds.createVariable(name, kind, dims)
    v[:] = (scale * np.arange(1, v.size + 1)).astype(kind).reshape(v.shape)
    return v

def aux_2d(ds):
    v = data(ds, 'v')
    v.coordinates = 'lat lon'
    for n, u, base in [('lat', 'degrees_north', 50.0), ('lon', 'degrees_east', 9.1)]:
        c = ds.createVariable(n, 'f8', ('y', 'x'))
        c.units = u
        c[:] = base + 0.01 * np.arange(12).reshape(3, 4)
    return ['v']

def aux_2d_bounds(ds):
    aux_2d(ds)
    ds.createDimension('nv', 4)
    ds['lat'].bounds = 'lat_bnds'
    ds.createVariable('lat_bnds', 'f8', ('y', 'x', 'nv'))[:] = 1
    return ['v']

def bounds_3d_first(ds):
    data(ds, 'v_bnds', scale=-1.0)
    v = data(ds, 'v')
    v.bounds = 'v_bnds'
    data(ds, 'w', scale=10.0)
    data(ds, 'u', kind='i4', scale=3.0)
    return ['v', 'w', 'u']

def naming_itself(attribute, text):
    def make(ds):
        v = data(ds, 'v')
        v.setncattr(attribute, text)
        data(ds, 'w', scale=10.0)
        return ['v', 'w']
    return make

def naming_each_other(ds):
    v = data(ds, 'v')
    w = data(ds, 'w', scale=10.0)
    v.ancillary_variables = 'w'
    w.ancillary_variables = 'v'
    return ['v', 'w']

def named_back(ds):
    v = data(ds, 'v')
    w = data(ds, 'w', scale=10.0)
    v.coordinates = 'w'
    w.ancillary_variables = 'v'
    return ['v', 'w']

def cell_measure(ds):
    data(ds, 'cell_volume', scale=0.5)
    v = data(ds, 'v')
    v.cell_measures = 'volume: cell_volume'
    return ['v']

def climatology(ds):
    ds['z'].climatology = 'z_clim'
    data(ds, 'z_clim', scale=-2.0)
    data(ds, 'v')
    return ['v']

def grid_mapping(text):
    def make(ds):
        crs = ds.createVariable('crs', 'i4', ())
        crs.grid_mapping_name = 'transverse_mercator'
        v = data(ds, 'v')
        v.grid_mapping = text
        return ['v']
    return make

def ancillary(ds):
    v = data(ds, 'v')
    v.ancillary_variables = 'q'
    data(ds, 'q', kind='i4', scale=7.0)
    return ['v']

def served_from_outside(ds):
    # c names v, and v and q name each other: both serve c.
    c = data(ds, 'c', scale=2.0)
    c.ancillary_variables = 'v'
    v = data(ds, 'v')
    v.ancillary_variables = 'q'
    q = data(ds, 'q', scale=5.0)
    q.ancillary_variables = 'v'
    return ['c']

def both_orders(ds):
    data(ds, 'v')
    data(ds, 'w', dims=('x', 'y', 'z'), scale=10.0)
    return ['v', 'w']

graphs = {
    'aux_2d': aux_2d, 'aux_2d_bounds': aux_2d_bounds, 'bounds_3d_first': bounds_3d_first,
    'self_ancillary': naming_itself('ancillary_variables', 'v'),
    'self_coordinates': naming_itself('coordinates', 'v'),
    'self_cell_measures': naming_itself('cell_measures', 'volume: v'),
    'self_bounds': naming_itself('bounds', 'v'),
    'self_climatology': naming_itself('climatology', 'v'),
    'self_grid_mapping': naming_itself('grid_mapping', 'v'),
    'each_other': naming_each_other, 'named_back': named_back, 'cell_measure': cell_measure,
    'climatology': climatology, 'grid_mapping': grid_mapping('crs'), 'grid_mapping_colon': grid_mapping('crs: x y'),
    'ancillary': ancillary, 'served_from_outside': served_from_outside, 'both_orders': both_orders,
}
X, Y, Z = [100.0, 110.0, 120.0, 130.0], [200.0, 220.0, 240.0], [1.0, 2.0]
directions = {'aaa': (X, Y, Z, 'up'), 'dda': (X[::-1], Y[::-1], Z, 'up'), 'aad': (X, Y, Z[::-1], 'up'),
              'depth': (X, Y[::-1], [30.0, 40.0], 'down')}
result = {}
for graph, make in graphs.items():
    for direction, (xs, ys, zs, positive) in directions.items():
        name = f'{graph}_{direction}'
        with netCDF4.Dataset(f'{out}/{name}.nc', 'w') as ds:
            ds.title = name
            for n, values, axis in [('x', xs, 'X'), ('y', ys, 'Y'), ('z', zs, 'Z')]:
                ds.createDimension(n, len(values))
                c = ds.createVariable(n, 'f8', (n,))
                c.units = 'm'
                c.axis = axis
                c[:] = values
            ds['z'].positive = positive
            expect = make(ds)
        with netCDF4.Dataset(f'{out}/{name}.nc') as ds:
            sign = -1.0 if ds['z'].positive == 'down' else 1.0
            variables = {}
            for vn, var in ds.variables.items():
                if sorted(var.dimensions) != ['x', 'y', 'z']:
                    continue
                values = var[:]
                points = []
                for index in np.ndindex(*var.shape):
                    at = dict(zip(var.dimensions, index))
                    value = values[index]
                    points.append([float(ds['x'][at['x']]), float(ds['y'][at['y']]), sign * float(ds['z'][at['z']]),
                                   None if np.ma.is_masked(value) else float(value)])
                variables[vn] = points
        result[name] = dict(expect=expect, variables=variables)
json.dump(result, open(f'{out}/roles.json', 'w'))
)PY";

// Fixture whose three tests share one folder: the role files and roles.json are made once, by a
// single Python run, and the tests read them from there. A test that writes files makes a TempDir
// of its own, so that the next test still reads the files as netCDF4-python wrote them.
class NetCdfCfRoles : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite. A failed run is not reported here: its outcome
  // is kept in made_ and its output in roles.log, and SetUp turns the two into a failure that
  // shows what Python printed.
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("netcdf-cf-roles");
    kyr_testing::write_file(*dir_ / "roles.py", kRolesScript);
    // The paths stand in single quotes so that the shell takes each as one word. `2>&1` follows
    // the redirection to the log, so a Python traceback lands there too; put before it, the
    // traceback would go to the test's own output.
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (*dir_ / "roles.py").string(),
                                        dir_->path().string(), (*dir_ / "roles.log").string());
    made_ = std::system(cmd.c_str()) == 0;
  }
  // The folder object lives from the first test to the last, which is why it is held by pointer
  // and deleted here rather than in a destructor of the fixture.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the body of the test, so no test goes on to
  // parse a roles.json that is absent or half written.
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "roles.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  // Static because GoogleTest makes a new fixture object for each test, while the suite's set-up
  // runs before any of them exists.
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* NetCdfCfRoles::dir_ = nullptr;
bool NetCdfCfRoles::made_ = false;

/// A world position, to the micrometre.
using Place = std::tuple<long long, long long, long long>;
// Rounds each coordinate to a whole number of micrometres, so that places can be map keys compared
// exactly although one side is computed from an origin and steps. 0.1 + 0.2 and 0.3 differ as
// doubles, yet both give 300000. The closest neighbours in the role files are 1 m apart, or
// 1000000 units, so two grid points never share a key.
Place place(double x, double y, double z) {
  return {std::llround(x * 1e6), std::llround(y * 1e6), std::llround(z * 1e6)};
}

/// The value of property `p` at its n-th point, as a double.
std::optional<double> value_at(const kg::GeometryProperty& p, std::size_t n) {
  // An empty result means that the point has no value, or that the property is of a type not
  // handled here. Int64 values pass through a double, which is exact up to 2^53; the largest value
  // the script writes is 24 * 10 = 240.
  switch (p.type()) {
  case kg::PropertyValueType::Float64: return p.values.as<kg::PropertyValueType::Float64>().get_owned(n);
  case kg::PropertyValueType::Float32: {
    const auto v = p.values.as<kg::PropertyValueType::Float32>().get_owned(n);
    return v ? std::optional<double>(*v) : std::nullopt;
  }
  case kg::PropertyValueType::Int64: {
    const auto v = p.values.as<kg::PropertyValueType::Int64>().get_owned(n);
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  }
  // Another type yields no value at any point, so the caller counts a difference wherever
  // netCDF4-python has a number, instead of passing over the property.
  default: return std::nullopt;
  }
}

/// Expects each value of property `p` of the grid `g` at the world position where
/// netCDF4-python's reading (`points`: x, y, height, value) has it.
void expect_at_their_places(const kg::BufferedGeometry& g, const kg::GeometryProperty& p, const nlohmann::json& points) {
  // Precondition: the geometry is a subdivided one whose first part is a regular grid. Neither
  // pointer is tested before it is followed, so a caller with another kind of geometry has to
  // check it first.
  const auto& whole = *g.get_if<kg::SubdividedGeometry>();
  const auto& voxet = *whole.parts.at(0).get_if<kg::RegularGrid>();
  const auto extent = kg::grid_bounds_extent(voxet.bounds);
  // Keyed by place rather than by index, because the points come in the variable's own order of
  // dimensions: in the graph both_orders, v is stored over (z, y, x) and w over (x, y, z), and
  // both are looked up the same way. A masked value stays in the map as an empty optional, so its
  // place still counts as known.
  std::map<Place, std::optional<double>> theirs;
  for (const auto& point : points)
    theirs[place(point[0], point[1], point[2])] =
        point[3].is_null() ? std::nullopt : std::optional<double>(point[3].get<double>());
  // Counted over the whole grid and reported once, so that a flipped axis gives one line per
  // property instead of up to 24.
  std::size_t differ = 0, missing = 0;
  // The origin comes from the subdivided geometry as a whole and the directions from its part; a
  // position needs both.
  const auto& o = whole.common.origin;
  const auto& a = voxet.orientation;
  // k is outermost and i innermost, the order in which the flat index below grows by one. With the
  // extent 4, 3, 2 the point i = 1, j = 2, k = 1 has the index 1 + 4 * (2 + 3 * 1) = 21.
  for (std::size_t k = 0; k < extent[2]; ++k)
    for (std::size_t j = 0; j < extent[1]; ++j)
      for (std::size_t i = 0; i < extent[0]; ++i) {
        const double di = static_cast<double>(i), dj = static_cast<double>(j), dk = static_cast<double>(k);
        // The direction vectors are multiplied by the index alone, so they have to be the step
        // from one value to the next, not unit vectors. For x written as 130, 120, 110, 100, an
        // origin at 130 with a step of -10 passes, and so does an origin at 100 with a step of +10
        // and the values turned round: the check fixes where a value lies, not how the grid is
        // laid out.
        const Place at = place(o.x + di * a.u_direction.u + dj * a.v_direction.u + dk * a.w_direction.u,
                               o.y + di * a.u_direction.v + dj * a.v_direction.v + dk * a.w_direction.v,
                               o.z + di * a.u_direction.w + dj * a.v_direction.w + dk * a.w_direction.w);
        const auto found = theirs.find(at);
        // A place unknown to netCDF4-python points to wrong geometry, a known place with another
        // value to wrong order or decoding, hence two counts. The optionals are compared as they
        // are: empty on both sides is equal, empty on one side is a difference, and numbers have
        // to match exactly, without a tolerance.
        if (found == theirs.end()) ++missing;
        else if (found->second != value_at(p, i + extent[0] * (j + extent[1] * k))) ++differ;
      }
  EXPECT_EQ(missing, 0u) << "points at places netCDF4-python has no value at";
  EXPECT_EQ(differ, 0u) << "values that differ from netCDF4-python's at their places";
}

// Reads each file twice, in full and by its header alone, and holds both against roles.json. A
// variable over x, y and z has to end in one of two ways: stored with its values at their places,
// or named in the warning.
TEST_F(NetCdfCfRoles, EveryRoleGraphReadsAsNetcdf4PythonPlacesItsValues) {
  const nlohmann::json all = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "roles.json"));
  // The script makes 18 graphs in 4 directions, 72 files. Without this bound an empty or cut-down
  // roles.json would let the loop below pass with little or nothing checked.
  ASSERT_GT(all.size(), 60u);
  // Lets the reader's warnings through to the sinks. The check of left-out variables below rests
  // on them, so the filter has to be set before the first file is read.
  tr::set_filter(tr::Filter::parse("kyr_parsers::netcdf=warn"));
  // Each file in turn, all of them checked whatever one of them gives.
  const auto check = [&](const std::string& name, const nlohmann::json& expected) {
    // A new sink for each file, so that a warning about one file cannot satisfy the check of
    // another that has a variable of the same name, as nearly all of them have v.
    const auto capture = std::make_shared<tr::CaptureSink>();
    tr::add_sink(capture);
    auto g = parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
    // Taken out before the header is listed, so that `warned` holds messages of the reading alone,
    // and before the assertions, which may leave the lambda early and would otherwise leave the
    // sink registered. The events stay readable through the shared pointer.
    tr::remove_sink(capture);
    auto h = parse_header(source(), name + ".nc");
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_TRUE(h) << h.error().full();
    // A line break after each message keeps the search for a name below from matching across the
    // end of one and the start of the next.
    std::string warned;
    for (const auto& e : capture->events())
      if (e.level == tr::Level::Warn) warned += e.message + "\n";

    const auto& whole = *g->get_if<kg::SubdividedGeometry>();
    const auto& props = whole.parts.at(0).common().properties;
    // The extent is x, y, z whatever the direction of the axes and whatever the order of a
    // variable's dimensions. It also makes sure that the walk in expect_at_their_places covers all
    // 24 points.
    ASSERT_EQ(kg::grid_bounds_extent(whole.parts.at(0).get_if<kg::RegularGrid>()->bounds),
              (std::array<std::uint64_t, 3>{4, 3, 2}));
    // The variables CF takes as data are stored, in the file's order, and listed so.
    std::vector<std::string> stored, listed;
    // Names are gathered in order, and the vectors are compared in order too. In bounds_3d_first
    // the file begins with v_bnds, which serves v, so the reading has to give v, w, u.
    for (const auto& p : props) stored.push_back(p.name);
    for (const auto& p : h->at(0).properties) listed.push_back(p.name);
    EXPECT_EQ(stored, expected["expect"].get<std::vector<std::string>>());
    EXPECT_EQ(listed, stored) << "the listing lists what the reading stores";
    // This holds for the graphs with a crs variable too, which carries a grid_mapping_name and no
    // parameters, and for aux_2d, whose latitudes and longitudes in degrees must not turn a grid
    // in metres into a geographic one.
    EXPECT_EQ(h->at(0).srs, std::nullopt) << "no grid_mapping or epsg names an SRS here";

    // These are the variables whose dimensions are exactly x, y and z, in whatever order, both
    // data and left out. lat, lon, lat_bnds and crs have other dimensions and are not asked for.
    // In served_from_outside the loop meets c, v and q: c has to be stored, v and q have to be in
    // the warning.
    for (const auto& [variable, points] : expected["variables"].items()) {
      SCOPED_TRACE(variable);
      const auto p = std::find_if(props.begin(), props.end(), [&](const kg::GeometryProperty& q) { return q.name == variable; });
      // The name is searched for together with " (", so that v is not taken as named by a message
      // that speaks of v_bnds.
      if (p == props.end()) {
        // Left out: named, with what it serves, in the reading's warning.
        EXPECT_NE(warned.find(variable + " ("), std::string::npos) << warned;
        continue;
      }
      expect_at_their_places(*g, *p, points);
    }
  };
  for (const auto& [name, expected] : all.items()) {
    SCOPED_TRACE(name);
    // A failed ASSERT inside check returns from the lambda alone, so the loop goes on with the
    // next file and the filter is switched off at the end in any case.
    check(name, expected);
  }
  // The filter is set outside any object of this test, so it would stay in force for tests that
  // run later in the same process.
  tr::set_filter(tr::Filter::off());
}

// The written files read by netCDF4-python (the netCDF file) and as CSV (one row per value, at its
// place): each stored variable's values at the places where netCDF4-python finds them in the
// file read.
constexpr const char* kWrittenScript = R"PY(
import csv, json, sys
import numpy as np
import netCDF4
source, written = sys.argv[1], sys.argv[2]
expected = json.load(open(f'{source}/roles.json'))

def key(x, y, z):
    return (round(x, 6), round(y, 6), round(z, 6))

failed = []
for name, e in expected.items():
    want = {v: {key(*p[:3]): p[3] for p in e['variables'][v]} for v in e['expect']}
    with netCDF4.Dataset(f'{written}/{name}.nc') as d:
        for v, points in want.items():
            var = d[v]
            values = var[:]
            coords = []
            for dim in var.dimensions:
                c = d[dim]
                sign = -1.0 if getattr(c, 'positive', 'up') == 'down' else 1.0
                coords.append((getattr(c, 'axis', '') or ('Z' if hasattr(c, 'positive') else dim.upper()), sign * np.array(c[:], dtype=float)))
            got = {}
            for index in np.ndindex(*var.shape):
                at = {kind: vals[i] for (kind, vals), i in zip(coords, index)}
                value = values[index]
                got[key(at['X'], at['Y'], at['Z'])] = None if np.ma.is_masked(value) else float(value)
            if got != points:
                failed.append(f'{name}.nc {v}: {sum(1 for k in points if got.get(k, "none") != points[k])} of {len(points)} differ')
    with open(f'{written}/{name}.csv', newline='') as f:
        rows = list(csv.reader(f))
    head = rows[0]
    at = [head.index(c) for c in ('x', 'y', 'z')]
    for v, points in want.items():
        if v not in head:
            failed.append(f'{name}.csv: no column {v} in {head}')
            continue
        column = head.index(v)
        got = {key(*(float(r[i]) for i in at)): (float(r[column]) if r[column] != '' else None) for r in rows[1:]}
        if got != points:
            failed.append(f'{name}.csv {v}: {sum(1 for k in points if got.get(k, "none") != points[k])} of {len(points)} differ')
print('\n'.join(failed))
sys.exit(1 if failed else 0)
)PY";

// Each grid is read, written as netCDF and as CSV, and the netCDF file is read back by the reader.
// The Python script then reads both downloads on its own, since an error made alike by writer and
// reader would cancel out in the round trip.
TEST_F(NetCdfCfRoles, EveryRoleGraphKeepsItsPlacesThroughTheNetcdfAndCsvDownloadsAndBack) {
  const nlohmann::json all = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "roles.json"));
  // A folder apart from the source: the netCDF download has the same file name as the file it was
  // read from and would replace it.
  kyr_testing::TempDir out("netcdf-cf-roles-written");
  for (const auto& [name, expected] : all.items()) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
    ASSERT_TRUE(g) << g.error().full();
    for (const bool netcdf : {true, false}) {
      kyr_writers::FileWriter target(out.path());
      // Built from a copy of the geometry, since g is needed again for the second format.
      kg::InMemorySource written{kg::BufferedGeometry(*g)};
      const Status wrote = netcdf ? kyr_writers::netcdf::NetcdfGeometryWriter().write_file(target, written)
                                  : kyr_writers::csv::CsvGeometryWriter().write_file(target, written);
      ASSERT_TRUE(wrote) << wrote.error().full();
      // Finishing has a result of its own and comes before the file is opened again below.
      ASSERT_TRUE(target.finish());
    }
    // The netCDF download read back: the same values at the same places.
    auto back = parse_file_in_memory(NetCdfParser(), InputDirectory{out.path()}, name + ".nc");
    ASSERT_TRUE(back) << back.error().full();
    const auto& props = back->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
    std::vector<std::string> stored;
    for (const auto& p : props) {
      stored.push_back(p.name);
      SCOPED_TRACE(p.name);
      // Compared with netCDF4-python's reading of the source file, not with g, so a fault of the
      // first reading cannot pass as the expected value.
      expect_at_their_places(*back, p, expected["variables"][p.name]);
    }
    EXPECT_EQ(stored, expected["expect"].get<std::vector<std::string>>());
  }
  kyr_testing::write_file(out / "written.py", kWrittenScript);
  // The script takes the source folder, for roles.json, and then the folder of the downloads. It
  // runs once, after the loop, because it goes through all the names in roles.json and needs both
  // files of each.
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' > '{}' 2>&1", (out / "written.py").string(),
                                      dir_->path().string(), out.path().string(), (out / "written.log").string());
  // The script collects all mismatches before it exits with 1, so the log printed here names each
  // file and variable that differs, with the number of points.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(out / "written.log");
}

// The VTK files read by python3-vtk9 as the value round trips read them (value_round_trips.py:
// every point and cell array; NaN and the elements vtkGhostType hides have no value): the values at
// the places where netCDF4-python finds them in the file read.
constexpr const char* kVtkWrittenScript = R"PY(
import json, sys
tests, source, written = sys.argv[1:4]
sys.path.insert(0, tests)
import value_round_trips
expected = json.load(open(f'{source}/roles.json'))

failed = []
for name, e in expected.items():
    arrays = value_round_trips.vtk_values_by_place(f'{written}/{name}.vtk')
    for v in e['expect']:
        want = {tuple(round(c, 3) for c in p[:3]): p[3] for p in e['variables'][v]}
        got = arrays.get(v)
        if got != want:
            failed.append(f'{name}.vtk {v}: ' + (f'not among {sorted(arrays)}' if got is None else
                          f'{sum(1 for k in want if got.get(k, "none") != want[k])} of {len(want)} differ'))
print('\n'.join(failed))
sys.exit(1 if failed else 0)
)PY";

// The same grids through the VTK and GOCAD downloads: VTK read back by python3-vtk9, GOCAD by our
// reader (it has no public tool).
TEST_F(NetCdfCfRoles, EveryRoleGraphKeepsItsPlacesThroughTheVtkAndGocadDownloadsAndBack) {
  const nlohmann::json all = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "roles.json"));
  // One folder for each format, so that the GOCAD reader is given a folder with nothing of the VTK
  // download in it.
  kyr_testing::TempDir out("netcdf-cf-roles-vtk"), gocad_out("netcdf-cf-roles-gocad");
  for (const auto& [name, expected] : all.items()) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
    ASSERT_TRUE(g) << g.error().full();
    for (const bool vtk : {true, false}) {
      kyr_writers::FileWriter target(vtk ? out.path() : gocad_out.path());
      kg::InMemorySource written{kg::BufferedGeometry(*g)};
      // The VTK file is written in its binary form. Both writers get the geometry as it was read,
      // through the same kind of source.
      const Status wrote =
          vtk ? kyr_writers::paraview::ParaviewGeometryWriter(kyr_writers::ParaviewBinaryWriter{}).write_file(target, written)
              : kyr_writers::gocad::GocadGeometryWriter(kyr_writers::GocadWriter{}).write_file(target, written);
      ASSERT_TRUE(wrote) << wrote.error().full();
      ASSERT_TRUE(target.finish());
    }
    const auto stored = expected["expect"].get<std::vector<std::string>>();
    // The GOCAD download read back: the same values at the same places.
    auto back = parse_file_in_memory(gocad::GocadFileParser(gocad::GocadReadOptions{}), InputDirectory{gocad_out.path()},
                                     name + ".vo");
    ASSERT_TRUE(back) << back.error().full();
    const auto& props = back->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
    std::vector<std::string> read;
    for (const auto& p : props) {
      read.push_back(p.name);
      SCOPED_TRACE(p.name);
      // Exact comparison is fair even to a format that stores 32-bit floats: the data variables
      // hold whole numbers from 1 to 240, which such a float represents without loss.
      expect_at_their_places(*back, p, expected["variables"][p.name]);
    }
    // The order counts here too: the properties have to come back from GOCAD in the order in which
    // the netCDF file has them.
    EXPECT_EQ(read, stored);
  }
  kyr_testing::write_file(out / "written.py", kVtkWrittenScript);
  // The script takes three folders in this order: the tests' folder, which it puts on its import
  // path to find value_round_trips, the source with roles.json, and the VTK downloads. It compares
  // places at three decimals, not at six as the netCDF and CSV script does.
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' '{}' > '{}' 2>&1", (out / "written.py").string(),
                                      KYR_PARSERS_TESTS_DIR, dir_->path().string(), out.path().string(),
                                      (out / "written.log").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(out / "written.log");
}

// netCDF-4 files (written by h5py) whose variable, dimension or global attribute name is no
// UTF-8, which netCDF-C reads and netCDF4-python refuses; verdicts.json holds whether
// netCDF4-python reads each.
constexpr const char* kNamesScript = R"PY(
import json, subprocess, sys
import h5py
import numpy as np
out = sys.argv[1]

def grid(name, variable=b'v', z=b'z', attribute=b'history'):
    with h5py.File(f'{out}/{name}.nc', 'w') as f:
        for n, v in [(b'x', [0.0, 1.0]), (b'y', [0.0, 1.0]), (z, [0.0, 1.0])]:
            d = f.create_dataset(n, data=np.array(v))
            d.make_scale(n.decode('latin-1'))
        v = f.create_dataset(variable, data=np.arange(8.0).reshape(2, 2, 2))
        for i, n in enumerate([z, b'y', b'x']):
            v.dims[i].attach_scale(f[n])
        f.attrs[b'title'] = np.bytes_(name.encode())
        f.attrs[attribute] = np.bytes_(b'made by h5py')

grid('plain')
grid('variable', variable=b'v\xe9')
grid('dimension', z=b'z\xff')
grid('attribute', attribute=b'caf\xe9')
check = 'import netCDF4, sys\nwith netCDF4.Dataset(sys.argv[1]) as d:\n    [v[:] for v in d.variables.values()]\n    [d.getncattr(a) for a in d.ncattrs()]\n'
verdicts = {n: subprocess.run(['/usr/bin/python3', '-c', check, f'{out}/{n}.nc'], capture_output=True).returncode == 0
            for n in ['plain', 'variable', 'dimension', 'attribute']}
json.dump(verdicts, open(f'{out}/verdicts.json', 'w'))
)PY";

// The bad names hold the byte E9 with nothing after it, which in UTF-8 opens a sequence of three
// bytes, or the byte FF, which UTF-8 never uses. The file "plain" differs in nothing but its
// names, so it shows that the layout itself is readable.
TEST(NetCdfNames, NamesThatAreNoUtf8AreRefusedAsNetcdf4PythonRefusesThem) {
  kyr_testing::TempDir dir("netcdf-names");
  kyr_testing::write_file(dir / "names.py", kNamesScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (dir / "names.py").string(),
                                      dir.path().string(), (dir / "names.log").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(dir / "names.log");
  const nlohmann::json verdicts = nlohmann::json::parse(kyr_testing::read_file(dir / "verdicts.json"));
  const FileSource source = InputDirectory{dir.path()};
  struct Case {
    // An empty refusal means that the file is to be read; otherwise it is the whole message,
    // compared word for word.
    std::string file, refusal;
  };
  // The messages show the offending byte as a backslash, an x and two hex digits in capitals, so
  // that they are themselves valid text. The doubled backslash in these literals stands for that
  // one character.
  for (const auto& c : {Case{"plain", ""},
                        Case{"variable", "The name \"v\\xE9\" of a variable is no UTF-8 text; netCDF names are UTF-8 "
                                         "(variable.nc)"},
                        Case{"dimension", "The name \"z\\xFF\" of a dimension is no UTF-8 text; netCDF names are UTF-8 "
                                          "(dimension.nc)"},
                        // netCDF-C fails on it as the probe asks for the file's attributes.
                        Case{"attribute", "The file attribute.nc could not be read: the HDF5 library failed on it "
                                          "(reading the attribute caf\\xE9 of /: NetCDF: Name contains illegal "
                                          "characters) (attribute.nc)"}}) {
    SCOPED_TRACE(c.file);
    // Ties the list of cases to netCDF4-python: should it read a file that is listed as refused,
    // or refuse the plain one, the case fails whatever the reader does.
    EXPECT_EQ(verdicts[c.file].get<bool>(), c.refusal.empty()) << "netCDF4-python reads only the plain file";
    auto read = parse_file_in_memory(NetCdfParser(), source, c.file + ".nc");
    auto listed = parse_header(source, c.file + ".nc");
    if (c.refusal.empty()) {
      EXPECT_TRUE(read) << read.error().full();
      EXPECT_TRUE(listed) << listed.error().full();
      continue;
    }
    // A file that is read where a refusal is due gives the word "read", which shows up as an
    // ordinary mismatch; asking a successful result for its error is avoided. Listing and reading
    // have to refuse in the same words.
    EXPECT_EQ(listed ? std::string("read") : listed.error().display(), c.refusal);
    EXPECT_EQ(read ? std::string("read") : read.error().display(), c.refusal);
  }
}

} // namespace
} // namespace kyr_parsers::netcdf
