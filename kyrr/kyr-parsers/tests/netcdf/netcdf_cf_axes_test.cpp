// The netCDF grid reader on CF grids that netCDF4-python writes: axes found by their "axis",
// "positive" and "standard_name" attributes or their coordinate variables' names in any case,
// depths placed below the surface and written back so, irregular, geographic and time axes
// refused naming them, variables the grid leaves unread named in one warning, and files without
// a grid variable refused saying so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/regular_grid.hpp"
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

// Each file holds one variable "v" of 4 x 3 x 2 values over (z, y, x) unless it says otherwise;
// `grid(name, axes, ...)` takes per axis (x, y, z) its variable's name, values and attributes.
constexpr const char* kAxesScript = R"PY(
import sys
import numpy as np
import netCDF4
out = sys.argv[1]

def grid(name, axes, dims=None, extra=None, shape_of=None):
    with netCDF4.Dataset(f'{out}/{name}.nc', 'w') as ds:
        ds.title = name
        for axis_name, values, attributes, kind in axes:
            ds.createDimension(axis_name, len(values))
            c = ds.createVariable(axis_name, kind, (axis_name,))
            for k, a in attributes.items():
                c.setncattr(k, a)
            c[:] = np.array(values, dtype=kind)
        if extra:
            extra(ds)
        if dims is None:
            dims = tuple(a[0] for a in reversed(axes))
        if dims:
            v = ds.createVariable('v', 'f8', dims)
            v[:] = np.arange(v.size, dtype='f8').reshape(v.shape)

X = ('x', [0.0, 10.0, 20.0, 30.0], {}, 'f8')
Y = ('y', [5.0, 7.0, 9.0], {}, 'f8')
Z = ('z', [1.0, 2.0], {}, 'f8')
upper = [('X', [100.0, 110.0, 120.0, 130.0], dict(axis='X', standard_name='projection_x_coordinate', units='m'), 'f8'),
         ('Y', [200.0, 220.0, 240.0], dict(axis='Y', standard_name='projection_y_coordinate', units='m'), 'f8'),
         ('Z', [-50.0, -40.0], dict(axis='Z', units='m'), 'f8')]
grid('upper_case', upper)
grid('named_by_standard_names',
     [('easting', [100.0, 110.0, 120.0, 130.0], dict(standard_name='projection_x_coordinate', units='m'), 'f8'),
      ('northing', [200.0, 220.0, 240.0], dict(standard_name='projection_y_coordinate', units='m'), 'f8'),
      ('level', [30.0, 40.0], dict(positive='down', units='m'), 'f8')])
grid('depth', [X, Y, ('depth', [30.0, 40.0], dict(standard_name='depth', positive='down', units='m'), 'f8')])
grid('depth_unsigned', [X, Y, ('depth', [30.0, 40.0], dict(standard_name='depth', units='m'), 'f8')])
grid('elevation', [X, Y, ('elevation', [30.0, 40.0], dict(positive='up', units='m'), 'f8')])
grid('float_axes', [('x', 500000.0 + 25.0 * np.arange(4), dict(axis='X'), 'f4'),
                    ('y', 0.1 * np.arange(3), dict(axis='Y'), 'f4'), Z])
grid('irregular_x', [('x', [0.0, 10.0, 30.0, 60.0], {}, 'f8'), Y, Z])
# Two x values whose difference passes the largest double.
grid('overflowing_x', [('x', [-1.7e308, 1.7e308], {}, 'f8'), Y, Z])
grid('geographic', [('lon', [8.0, 8.25, 8.5, 8.75], dict(units='degrees_east', standard_name='longitude'), 'f8'),
                    ('lat', [50.0, 50.5, 51.0], dict(units='degrees_north', standard_name='latitude'), 'f8'), Z])
grid('time_slices', [X, Y, ('time', [0.0, 3600.0], dict(units='seconds since 2020-01-01', axis='T'), 'f8')])
grid('two_x', [X, ('x2', [0.0, 1.0, 2.0], dict(axis='X'), 'f8'), Z])
grid('unknown_axis', [X, Y, ('band', [1.0, 2.0], {}, 'f8')])

def with_time(ds):
    ds.createDimension('time', 2)
    ds.createVariable('time', 'f8', ('time',), fill_value=False)[:] = [0, 1]
    ds['time'].units = 'days since 2000-01-01'
    t = ds.createVariable('t4', 'f4', ('time', 'z', 'y', 'x'))
    t[:] = 1
    ds.createVariable('surface', 'f4', ('y', 'x'))[:] = 2
    ds.createVariable('label', 'S1', ('z', 'y', 'x'))
    ds.createVariable('crs', 'i4', ())
grid('four_dimensions', [X, Y, Z], extra=with_time)
grid('only_four_dimensions', [X, Y, Z], dims=(), extra=with_time)
# A missing_value list of more values than the reader looks up (one byte each).
with netCDF4.Dataset(f'{out}/too_long_missing_list.nc', 'w', format='NETCDF3_CLASSIC') as ds:
    for n, values in [('x', [0.0, 1.0]), ('y', [0.0, 1.0]), ('z', [0.0, 1.0])]:
        ds.createDimension(n, 2)
        ds.createVariable(n, 'f8', (n,))[:] = values
    v = ds.createVariable('v', 'f8', ('z', 'y', 'x'))
    v[:] = 1
    v.missing_value = np.zeros((1 << 20) + 1, dtype='i1')
# Exactly as many fill and missing values as the reader looks up: a _FillValue and 2^20 - 1
# missing values, 2 among them.
with netCDF4.Dataset(f'{out}/most_missing_values.nc', 'w', format='NETCDF3_CLASSIC') as ds:
    for n, values in [('x', [0.0, 1.0]), ('y', [0.0, 1.0]), ('z', [0.0, 1.0])]:
        ds.createDimension(n, 2)
        ds.createVariable(n, 'f8', (n,))[:] = values
    v = ds.createVariable('v', 'i1', ('z', 'y', 'x'), fill_value=np.int8(-5))
    v[:] = np.arange(8, dtype='i1').reshape(2, 2, 2)
    v.missing_value = np.full((1 << 20) - 1, 2, dtype='i1')
# CF simple geometries: node coordinates x, y and z over one dimension, no grid.
with netCDF4.Dataset(f'{out}/simple_geometries.nc', 'w') as ds:
    ds.createDimension('node', 13)
    ds.createDimension('instance', 2)
    for n in 'xyz':
        ds.createVariable(n, 'f8', ('node',))[:] = np.arange(13.0)
    ds.createVariable('node_count', 'i4', ('instance',))[:] = [6, 7]
# An irregular axis whose regular first step a later, third step breaks only by rounding: read.
grid('rounded_steps', [('x', [0.1 * i for i in range(4)], {}, 'f8'), Y, Z])
# Float axes whose steps differ by the rounding of float values far from zero: regular.
grid('float_rounded_steps', [('x', np.float32(1000.1 + 0.1 * np.arange(4)), dict(axis='X'), 'f4'), Y, Z])
# Variables that serve others, which CF never takes as data: a cell measure before the data, a
# bounds variable and an ancillary variable over the grid's dimensions.
def serving(ds):
    ds.createDimension('nv', 2)
    ds['y'].bounds = 'y_bnds'
    ds.createVariable('cell_volume', 'f8', ('z', 'y', 'x'))[:] = 1
    ds.createVariable('y_bnds', 'f8', ('z', 'y', 'x'))[:] = 2
    v = ds.createVariable('v', 'f8', ('z', 'y', 'x'))
    v[:] = np.arange(v.size, dtype='f8').reshape(v.shape)
    v.cell_measures = 'volume: cell_volume'
    v.ancillary_variables = 'v_quality'
    ds.createVariable('v_quality', 'i4', ('z', 'y', 'x'))[:] = 3
grid('serving_variables', [X, Y, Z], dims=(), extra=serving)
# As NEMO writes its grids: 2-D nav_lat and nav_lon with bounds over a third dimension nvertex,
# over x and y without coordinate variables; the data over (deptht, y, x), or over time too.
def nemo(four):
    def make(ds):
        ds.createDimension('y', 3)
        ds.createDimension('x', 4)
        ds.createDimension('nvertex', 4)
        ds.createDimension('time_counter', 1)
        for n, u in [('nav_lat', 'degrees_north'), ('nav_lon', 'degrees_east')]:
            c = ds.createVariable(n, 'f4', ('y', 'x'))
            c.units = u
            c.bounds = 'bounds_' + n[4:]
            c[:] = 1
            ds.createVariable('bounds_' + n[4:], 'f4', ('y', 'x', 'nvertex'))[:] = 1
        t = ds.createVariable('thetao', 'f4', (('time_counter',) if four else ()) + ('deptht', 'y', 'x'))
        t.coordinates = 'nav_lat nav_lon'
        t[:] = 10
    return make
grid('nemo_like', [('deptht', [0.5, 1.5], dict(axis='Z', positive='down'), 'f4')], dims=(), extra=nemo(False))
grid('nemo_like_4d', [('deptht', [0.5, 1.5], dict(axis='Z', positive='down'), 'f4')], dims=(), extra=nemo(True))
# Coordinate variables alone: the grid of their axes, without properties.
grid('coordinates_only', [X, Y, Z], dims=())
# Integers of one byte, read as netCDF4-python reads them: the default fill value of the type
# masked unless the variable is written without fill values; "_Unsigned" views bytes and shorts
# unsigned; shorts masked by their own default fill value, -32767, where none is named.
def small_integers(ds):
    layout = ('z', 'y', 'x')
    def put(name, kind, values, **kw):
        attributes = kw.pop('attributes', {})
        v = ds.createVariable(name, kind, layout, **kw)
        for k, a in attributes.items():
            v.setncattr(k, a)
        data = np.zeros(v.shape, dtype=kind)
        data.flat[:len(values)] = values
        v[:] = data
    put('b', 'i1', [-127, -128, 127, 5])
    put('u', 'u1', [255, 0, 254, 5])
    put('b_unfilled', 'i1', [-127, -128, 127, 5], fill_value=False)
    put('b_unsigned', 'i1', [-1, -127, 127, 5], attributes=dict(_Unsigned='true'))
    put('s', 'i2', [-32767, -32768, 32767, 5])
    put('s_unsigned', 'i2', [-1, -32767, 32767, 5], attributes=dict(_Unsigned='True'))
grid('small_integers', [X, Y, Z], dims=(), extra=small_integers)
# A missing_value list longer than a few values: looked up by halving.
def long_list(ds):
    v = ds.createVariable('v', 'f8', ('z', 'y', 'x'))
    v[:] = np.arange(v.size, dtype='f8').reshape(v.shape)
    v.missing_value = np.array([1.0, 3.0, 100.0, 7.0, 9.0, 11.0, 13.0, 15.0, 17.0, 19.0, 21.0, 23.0, 7.0, -5.0])
grid('long_missing_list', [X, Y, Z], dims=(), extra=long_list)
# One fill value each (the usual mask, tested while the values are copied), met at every fifth
# point, in both orders, of doubles and int64s, stored contiguous (read in place) and chunked.
for storage in ['contiguous', 'chunked']:
    def filled(ds):
        kw = dict(contiguous=True) if storage == 'contiguous' else dict(chunksizes=(1, 2, 2))
        values = np.arange(24.0)
        values[values % 5 == 1] = -1
        grid_order = values.reshape(2, 3, 4)
        for name, kind, dims, data in [('d_zyx', 'f8', ('z', 'y', 'x'), grid_order),
                                       ('d_xyz', 'f8', ('x', 'y', 'z'), grid_order.transpose(2, 1, 0)),
                                       ('l_zyx', 'i8', ('z', 'y', 'x'), grid_order.astype('i8')),
                                       ('l_xyz', 'i8', ('x', 'y', 'z'), grid_order.transpose(2, 1, 0).astype('i8'))]:
            ds.createVariable(name, kind, dims, fill_value=np.array(-1, dtype=kind), **kw)[:] = data
    grid('one_fill_' + storage, [X, Y, Z], dims=(), extra=filled)
# Every direction of the three axes: a = ascending, d = descending (x, y, z in this order),
# the vertical axis as heights; and depths counted upwards from the bottom.
for name in ['aaa', 'daa', 'ada', 'aad', 'dda', 'dad', 'add', 'ddd']:
    axes = [(n, values if c == 'a' else values[::-1], {}, 'f8')
            for (n, values, _, _), c in zip([X, ('y', [40.0, 60.0, 80.0], {}, 'f8'), Z], name)]
    grid('dir_' + name, axes)
grid('dir_depths_up', [('x', [30.0, 20.0, 10.0, 0.0], {}, 'f8'), Y,
                       ('depth', [40.0, 30.0], dict(standard_name='depth', positive='down'), 'f8')])
)PY";

// The generator script writes its files once for the whole suite, since starting Python and
// importing netCDF4 is slow, and the tests share that directory read-only. A test that writes
// files of its own makes a second TempDir, so that no test depends on the order in which the
// others run.
class NetCdfCfAxes : public ::testing::Test {
protected:
  // gtest calls this once, before the first test. It asserts nothing itself: it only keeps whether
  // the script succeeded, and SetUp turns that into a failure of each test.
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("netcdf-cf-axes");
    kyr_testing::write_file(*dir_ / "axes.py", kAxesScript);
    // The paths stand in single quotes for the shell. The script gets the directory as its one
    // argument and puts each name.nc there; its output and its errors both go to axes.log, so that
    // a Python traceback can be shown later.
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (*dir_ / "axes.py").string(),
                                        dir_->path().string(), (*dir_ / "axes.log").string());
    // Python leaves with a status other than 0 on an uncaught exception, a netCDF4 module that
    // cannot be imported among them. The script stops at its first exception and leaves the later
    // files unwritten, so one bad entry in it fails all tests, not just the one that reads its
    // file.
    made_ = std::system(cmd.c_str()) == 0;
  }
  // Runs after the last test of the suite. The directory object is held by a pointer so that it is
  // destroyed here and not at some point of the program's static destruction.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Runs before each test. A fatal failure in SetUp makes gtest skip the test's body, so no test
  // looks for files that were never made. The log is read only when the assertion fails, as the
  // streamed text is evaluated only then.
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "axes.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  // Takes the file's name without ".nc", as the script's grid() does, and gives the whole geometry
  // in memory. The result may hold an error, so the tests assert it before they dereference it.
  static Result<kg::BufferedGeometry> read(const std::string& name) {
    return parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
  }
  // Static because SetUpTestSuite and TearDownTestSuite are static and gtest makes a new fixture
  // object for each test. The pointer is null outside the time between those two calls.
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* NetCdfCfAxes::dir_ = nullptr;
bool NetCdfCfAxes::made_ = false;

// Gives the regular grid in the first part of a subdivided geometry. The caller must have asserted
// that the reading succeeded and must keep g alive while it uses the reference. A geometry of
// another kind is not handled here: the pointers are dereferenced as they come, and parts.at(0)
// throws if there are no parts.
const kg::RegularGrid& voxet_of(const kg::BufferedGeometry& g) {
  return *g.get_if<kg::SubdividedGeometry>()->parts.at(0).get_if<kg::RegularGrid>();
}

TEST_F(NetCdfCfAxes, AxesFoundAsCfFindsThemPlaceTheGrid) {
  // What is expected of one file: the place of its first grid point, and the step from one point
  // to the next along x, y and z as three vectors.
  struct Case {
    std::string file;
    kg::Point origin;
    kg::GridOrientation axes;
  };
  // The origin is the first value of each axis and the step is the second value less the first:
  // upper_case has x 100, 110, y 200, 220 and z -50, -40, which gives steps 10, 20 and 10. Depths
  // change sign: 30, 40 become heights -30, -40, so the step is -10. depth_unsigned has no
  // "positive" attribute, and its standard_name alone must turn it over; elevation says "up" and
  // keeps 30 and +10.
  const std::vector<Case> cases = {
      {"upper_case", {100, 200, -50}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 10}}},
      // A level counted downwards from 30 m: the grid lies 30 m below the surface and grows down.
      {"named_by_standard_names", {100, 200, -30}, {{10, 0, 0}, {0, 20, 0}, {0, 0, -10}}},
      {"depth", {0, 5, -30}, {{10, 0, 0}, {0, 2, 0}, {0, 0, -10}}},
      {"depth_unsigned", {0, 5, -30}, {{10, 0, 0}, {0, 2, 0}, {0, 0, -10}}},
      {"elevation", {0, 5, 30}, {{10, 0, 0}, {0, 2, 0}, {0, 0, 10}}},
      {"rounded_steps", {0, 5, 1}, {{0.1, 0, 0}, {0, 2, 0}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = read(c.file);
    ASSERT_TRUE(g) << g.error().full();
    // The origin is asked of the whole geometry, while the steps, the bounds and the properties
    // are asked of its first part.
    EXPECT_EQ(g->common().origin, c.origin);
    const auto& voxet = voxet_of(*g);
    EXPECT_EQ(voxet.orientation, c.axes);
    // The extent is counted in the order x, y, z, the reverse of the variable's dimensions (z, y,
    // x), whose shape is 2, 3, 4.
    EXPECT_EQ(kg::grid_bounds_extent(voxet.bounds), (std::array<std::uint64_t, 3>{4, 3, 2}));
    const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].name, "v");
    // v counts up from 0 in file order (z, y, x), where x runs fastest, and the grid's points are
    // numbered the same way. Point 5 is x index 1, y index 1, z index 0: 1 + 4 * 1 = 5, so the
    // value equals its index. Values put in another order would give another number here.
    EXPECT_EQ(props[0].values.as<kg::PropertyValueType::Float64>().get_owned(5), 5.0);
  }
  // Float coordinates far from zero: each step is 25 within the rounding of its values.
  auto floats = read("float_axes");
  ASSERT_TRUE(floats) << floats.error().full();
  EXPECT_EQ(floats->common().origin.x, 500000);
  // The comparison can be exact: 500000, 500025 and so on are whole numbers below 2^24, which a
  // float holds without rounding.
  EXPECT_EQ(voxet_of(*floats).orientation.u_direction, (kg::Vec3{25, 0, 0}));
  // Float coordinates whose steps differ by a float's rounding (0.09998 to 0.10004): regular.
  auto rounded = read("float_rounded_steps");
  ASSERT_TRUE(rounded) << rounded.error().full();
  // The origin is the stored float widened to a double. The literal must therefore be 1000.1f: the
  // double 1000.1 is a different number, and comparing with it would fail.
  EXPECT_EQ(rounded->common().origin.x, static_cast<double>(1000.1f));
  // Near 1000 neighbouring floats lie about 0.00006 apart, so a step taken from such values is 0.1
  // only roughly; the tolerance 1e-3 is well above that spacing.
  EXPECT_NEAR(voxet_of(*rounded).orientation.u_direction.u, 0.1, 1e-3);
}

// All four candidates have the same dimensions and hold numbers, so only attributes tell them
// apart: v names cell_volume in "cell_measures" and v_quality in "ancillary_variables", and y
// names y_bnds in "bounds". cell_volume and y_bnds are created before v, so taking the first
// variable that fits would give the wrong one.
TEST_F(NetCdfCfAxes, VariablesThatServeOthersAreNeverData) {
  // A cell measure before the data, a bounds variable and an ancillary variable over the grid's
  // dimensions: the grid's one property is v.
  auto g = read("serving_variables");
  ASSERT_TRUE(g) << g.error().full();
  const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].name, "v");
  // The serving variables hold the constants 1, 2 and 3, so a 5 at point 5 can come only from v's
  // own data.
  EXPECT_EQ(props[0].values.as<kg::PropertyValueType::Float64>().get_owned(5), 5.0);
}

// The accepted side of the limit: one _FillValue and 2^20 - 1 missing values make 1048576
// together. The refused side, 1048577 values, is the file too_long_missing_list in the test of
// refusals; if the limit changes, both files and the message there must change with it.
TEST_F(NetCdfCfAxes, AsManyFillAndMissingValuesAsTheReaderLooksUpAreRead) {
  auto g = read("most_missing_values");
  ASSERT_TRUE(g) << g.error().full();
  const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
  ASSERT_EQ(props.size(), 1u);
  // The file stores bytes, yet the values are asked for as Int64, the type in which the small
  // integers of these tests arrive.
  const auto& v = props[0].values.as<kg::PropertyValueType::Int64>();
  // The 2 x 2 x 2 points hold 0 to 7. The missing list is 2 repeated, so point 2 alone has no
  // value; the fill value -5 does not occur in the data and masks nothing.
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_EQ(v.get_owned(k), k == 2 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(k))) << k;
}

// The script passes dims=() here, which is not None but is empty, so grid() creates x, y and z and
// no v. The place and the steps must then come from the coordinate variables alone.
TEST_F(NetCdfCfAxes, CoordinateVariablesAloneGiveAGridWithoutProperties) {
  auto g = read("coordinates_only");
  ASSERT_TRUE(g) << g.error().full();
  // The script writes the same word as the file's title and as its name, so this holds whichever
  // of the two the name is taken from.
  EXPECT_EQ(g->common().name, "coordinates_only");
  EXPECT_EQ(g->common().origin, (kg::Point{0, 5, 1}));
  const auto& voxet = voxet_of(*g);
  EXPECT_EQ(voxet.orientation, (kg::GridOrientation{{10, 0, 0}, {0, 2, 0}, {0, 0, 1}}));
  EXPECT_EQ(kg::grid_bounds_extent(voxet.bounds), (std::array<std::uint64_t, 3>{4, 3, 2}));
  EXPECT_TRUE(g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties.empty());
}

TEST_F(NetCdfCfAxes, SmallIntegersReadAsNetcdf4PythonReadsThem) {
  auto g = read("small_integers");
  ASSERT_TRUE(g) << g.error().full();
  // An empty optional stands for a masked point, so a masked value cannot be mistaken for any
  // number.
  const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
  using V = std::optional<std::int64_t>;
  // The order matters, as the properties are compared by index: it is the order in which the
  // script creates the variables. Viewed unsigned, a negative byte gains 256 and a negative short
  // 65536: -1 becomes 255 and -127 becomes 129, while -32767 becomes 32769 and stays a value
  // although the same bits are masked in "s".
  const std::vector<std::pair<std::string, std::vector<V>>> expected = {
      // The default fill values of the types, -127 and 255, stand for no value...
      {"b", {std::nullopt, -128, 127, 5}},
      {"u", {std::nullopt, 0, 254, 5}},
      // ...unless the variable is written without fill values (a byte only).
      {"b_unfilled", {-127, -128, 127, 5}},
      // Values meant unsigned are never the signed type's default fill.
      {"b_unsigned", {255, 129, 127, 5}},
      {"s", {std::nullopt, -32768, 32767, 5}},
      {"s_unsigned", {65535, 32769, 32767, 5}},
  };
  // Fatal on purpose: the loop indexes expected by the number of properties and would run past its
  // end if there were more of them.
  ASSERT_EQ(props.size(), expected.size());
  for (std::size_t p = 0; p < props.size(); ++p) {
    SCOPED_TRACE(props[p].name);
    EXPECT_EQ(props[p].name, expected[p].first);
    ASSERT_EQ(props[p].type(), kg::PropertyValueType::Int64);
    // The script sets the first four points of each variable and leaves the other twenty at 0;
    // only the four that are set are compared.
    for (std::size_t k = 0; k < expected[p].second.size(); ++k)
      EXPECT_EQ(props[p].values.as<kg::PropertyValueType::Int64>().get_owned(k), expected[p].second[k]) << k;
  }
}

// The script writes one set of numbers in four ways: doubles and int64s, each over (z, y, x) and
// transposed to (x, y, z). All four must arrive in the same grid order, so one expectation serves
// them. Point 13 is x 1, y 0, z 1, which in the (x, y, z) variables is the value at file position
// 1 * 6 + 0 * 2 + 1 = 7, and it must still read 13.
TEST_F(NetCdfCfAxes, OneFillValueIsMaskedWhereverTheReadingMeetsIt) {
  // Read in place (contiguous) and in bands (chunked), over (z, y, x) and (x, y, z): every fifth
  // value is the fill value -1.
  for (const std::string file : {"one_fill_contiguous", "one_fill_chunked"}) {
    SCOPED_TRACE(file);
    auto g = read(file);
    ASSERT_TRUE(g) << g.error().full();
    const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 4u);
    for (const auto& p : props) {
      SCOPED_TRACE(p.name);
      for (std::size_t k = 0; k < 24; ++k) {
        // The script puts -1 where the value would leave 1 on division by 5: at points 1, 6, 11,
        // 16 and 21. With chunks of (1, 2, 2), masked points fall into different chunks, at
        // different places in them.
        const bool filled = k % 5 == 1;
        if (p.type() == kg::PropertyValueType::Float64)
          EXPECT_EQ(p.values.as<kg::PropertyValueType::Float64>().get_owned(k),
                    filled ? std::nullopt : std::optional<double>(static_cast<double>(k)))
              << k;
        else
          EXPECT_EQ(p.values.as<kg::PropertyValueType::Int64>().get_owned(k),
                    filled ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(k)))
              << k;
      }
    }
  }
}

// The list is unsorted, names 7 twice and holds 100 and -5, which are not in the data 0 to 23. A
// lookup by halving needs the values in order, so a list used as it stands in the file would miss
// some of them.
TEST_F(NetCdfCfAxes, EveryValueOfALongMissingListIsMasked) {
  auto g = read("long_missing_list");
  ASSERT_TRUE(g) << g.error().full();
  const auto& v = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties.at(0).values;
  for (std::size_t k = 0; k < 24; ++k) {
    // The listed numbers that occur are 1, 3 and the odd ones from 7 to 23. 5 is left out of the
    // list and must stay a value, which shows that a number lying between two listed ones is not
    // masked.
    const bool listed = k == 1 || k == 3 || (k >= 7 && k <= 23 && k % 2 == 1);
    EXPECT_EQ(v.as<kg::PropertyValueType::Float64>().get_owned(k),
              listed ? std::nullopt : std::optional<double>(static_cast<double>(k)))
        << k;
  }
}

// Whole messages are compared, so a change to the reader's wording must be made here too. Each one
// names the file and, where a single variable is at fault, that variable.
TEST_F(NetCdfCfAxes, AxesTheGridModelCannotHoldAreRefusedNamingThem) {
  struct Case {
    std::string file, message;
  };
  // The numbers follow from the script. irregular_x has the steps 10, 20 and 30, so step 2 is the
  // first that differs. overflowing_x spans 3.4e308, above the largest double of about 1.8e308. In
  // two_x the dimensions run (z, x2, x), hence x2 is named before x. only_four_dimensions does
  // have a variable over (z, y, x), but label holds characters, not numbers.
  const std::vector<Case> cases = {
      {"irregular_x",
       "The x axis (variable x) is not regular: its step 2, from 10 to 30, is 20 where its first step is 10; the "
       "reader takes axes of equal steps only (irregular_x.nc, variable x)"},
      {"overflowing_x",
       "The x axis (variable x) is not placed at finite coordinates: its first step or its extent over 2 values "
       "passes the largest double; the reader takes grids whose places are finite numbers (overflowing_x.nc, "
       "variable x)"},
      {"geographic",
       "The data variable v lies over the latitude lat (units \"degrees_north\"): the grid model holds grids over "
       "projected x and y axes, not geographic ones (geographic.nc, variable v)"},
      {"time_slices",
       "The data variable v lies over the time axis time: the reader takes grids over x, y and z axes "
       "(time_slices.nc, variable v)"},
      {"two_x",
       "The data variable v lies over two x axes, x2 and x; the reader takes one x, one y and one z axis "
       "(two_x.nc, variable v)"},
      {"unknown_axis",
       "The data variable v lies over band, which is no x, y or z axis the reader knows: give it an \"axis\" "
       "attribute (X, Y or Z), a \"positive\" attribute or the standard_name of a projected or vertical coordinate "
       "(unknown_axis.nc, variable v)"},
      {"only_four_dimensions",
       "No grid variable found: only_four_dimensions.nc holds no variable of numbers over three dimensions (it holds "
       "x (x), y (y), z (z), time (time), t4 (time, z, y, x), surface (y, x), label (z, y, x), crs ())"},
      {"simple_geometries",
       "No grid variable found: simple_geometries.nc holds no variable of numbers over three dimensions (it holds "
       "x (node), y (node), z (node), node_count (instance))"},
      // The data variable, not the bounds of its auxiliary coordinates, is named, with its fault.
      {"nemo_like", "No y coordinate found for the data variable thetao: nemo_like.nc has no variable \"y\""},
      {"nemo_like_4d",
       "No grid variable found: nemo_like_4d.nc holds no variable of numbers over three dimensions (it holds deptht "
       "(deptht), nav_lat (y, x), bounds_lat (y, x, nvertex), the bounds of nav_lat, nav_lon (y, x), bounds_lon (y, "
       "x, nvertex), the bounds of nav_lon, thetao (time_counter, deptht, y, x))"},
      {"too_long_missing_list",
       "The data variable v has 1048577 fill and missing values (\"_FillValue\" and \"missing_value\" together); the "
       "reader takes at most 1048576 (too_long_missing_list.nc, variable v)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new sink for each file, so that calls recorded for one case cannot be counted for the
    // next.
    kyr_parsers::testing::RecordingSink sink;
    // Goes to the parser directly and not through read(), because the test needs the sink to see
    // whether anything was delivered before the refusal.
    auto r = NetCdfParser().parse_file(source(), c.file + ".nc", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty()) << "nothing is begun for a refused file";
  }
}

// Three variables do not fit the grid, each for another reason: t4 has time as a fourth dimension,
// surface lacks z, and label holds characters. The second file, depth, has nothing left over and
// serves as the check that no warning comes without cause.
TEST_F(NetCdfCfAxes, VariablesTheGridLeavesUnreadAreNamedInOneWarning) {
  const auto capture = std::make_shared<tr::CaptureSink>();
  // The filter and the sinks are not part of the fixture, so what is set here would outlast the
  // test. They are put back before the first assertion, because a failed ASSERT returns at once
  // and would leave them in place for later tests.
  tr::set_filter(tr::Filter::parse("kyr_parsers::netcdf=warn"));
  tr::add_sink(capture);
  auto g = read("four_dimensions");
  auto plain = read("depth");
  tr::remove_sink(capture);
  tr::set_filter(tr::Filter::off());
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_TRUE(plain) << plain.error().full();
  std::vector<std::string> warnings;
  for (const auto& e : capture->events())
    if (e.level == tr::Level::Warn) warnings.push_back(e.message);
  // The grid reads v; the coordinate variables and the scalar crs are no values of their own.
  ASSERT_EQ(warnings.size(), 1u) << "one warning for the file, none for the plain grid";
  EXPECT_EQ(warnings[0], "four_dimensions.nc: 3 variables are not read: t4 (time, z, y, x), surface (y, x), label of "
                         "type char; the grid's properties are its variables of numbers over its x, y and z axes (x, "
                         "y, z)");
  // The one property is v; the warning does not keep the rest of the grid from being read.
  EXPECT_EQ(g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties.size(), 1u);
}

// The listing of the file's grid tells the same, so that the variables left out are known before
// the grid is read.
TEST_F(NetCdfCfAxes, TheHeaderListingNamesTheVariablesTheGridLeavesUnread) {
  // As in the test of the reading, the sink is removed and the filter switched off before anything
  // is asserted. Both files are listed under one capture, so the count of warnings covers the two
  // together.
  const auto capture = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("kyr_parsers::netcdf=warn"));
  tr::add_sink(capture);
  auto listed = parse_header(source(), "four_dimensions.nc");
  auto plain = parse_header(source(), "depth.nc");
  tr::remove_sink(capture);
  tr::set_filter(tr::Filter::off());
  ASSERT_TRUE(listed) << listed.error().full();
  ASSERT_TRUE(plain) << plain.error().full();
  std::vector<std::string> warnings;
  for (const auto& e : capture->events())
    if (e.level == tr::Level::Warn) warnings.push_back(e.message);
  ASSERT_EQ(warnings.size(), 1u) << "one warning for the file, none for the plain grid";
  // The text is the same as the reading gives, word for word; a change to it has to be made in
  // both tests.
  EXPECT_EQ(warnings[0], "four_dimensions.nc: 3 variables are not read: t4 (time, z, y, x), surface (y, x), label of "
                         "type char; the grid's properties are its variables of numbers over its x, y and z axes (x, "
                         "y, z)");
}

// A file whose grid the reading does not find is refused by the listing with the same words, so
// that the upload wizard tells it before anything is uploaded.
TEST_F(NetCdfCfAxes, TheHeaderListingRefusesAFileWhoseGridIsNotFoundAsTheReadingDoes) {
  // These are the files in which no usable grid variable or axes are found. The other three files
  // of the test of refusals, irregular_x, overflowing_x and too_long_missing_list, are left out:
  // there the variable and its axes are found, and the values or the missing list are at fault.
  for (const std::string file : {"geographic", "time_slices", "two_x", "unknown_axis", "only_four_dimensions",
                                 "simple_geometries", "nemo_like", "nemo_like_4d"}) {
    SCOPED_TRACE(file);
    kyr_parsers::testing::RecordingSink sink;
    // Inside the loop this name hides the fixture's read().
    auto read = NetCdfParser().parse_file(source(), file + ".nc", sink);
    ASSERT_FALSE(read);
    auto listed = parse_header(source(), file + ".nc");
    ASSERT_FALSE(listed) << "listed as " << listed->size() << " grids";
    // The two messages are compared with each other, not with fixed texts; the words themselves
    // are held by the test of refusals.
    EXPECT_EQ(listed.error().display(), read.error().display());
  }
}

TEST_F(NetCdfCfAxes, ADepthGridIsWrittenBackAsDepths) {
  // The depth grid read, written by the netCDF writer and read by netCDF4-python: the same
  // depths, counted downwards, and read back by the reader at the same place.
  auto g = read("depth");
  ASSERT_TRUE(g) << g.error().full();
  kyr_testing::TempDir out("netcdf-depth-written");
  kyr_writers::FileWriter target(out.path());
  // The geometry is moved out of the result, so g must not be used for its contents after this
  // line.
  kg::InMemorySource written(std::move(*g));
  ASSERT_TRUE(kyr_writers::netcdf::NetcdfGeometryWriter().write_file(target, written));
  // Comes before any other program opens the file: the writing counts as done only once finish()
  // has succeeded.
  ASSERT_TRUE(target.finish());
  // The script stands in double quotes for the shell, so it uses single quotes only. The written
  // axis variable is called z although the source called it depth. Exit status 0 means that the
  // depths are again 30 and 40, counted down; an exception in Python gives another status and
  // fails the test as well.
  const std::string check = fmt::format(R"(/usr/bin/python3 -c "
import netCDF4, sys
with netCDF4.Dataset('{}') as d:
    z = d['z']
    sys.exit(0 if list(z[:]) == [30.0, 40.0] and z.positive == 'down' else 1)
")",
                                        (out / "depth.nc").string());
  EXPECT_EQ(std::system(check.c_str()), 0);
  auto back = parse_file_in_memory(NetCdfParser(), InputDirectory{out.path()}, "depth.nc");
  ASSERT_TRUE(back) << back.error().full();
  // Closes the circle: the height -30 was written as depth 30 and must be turned over once more on
  // reading. A sign lost on either way would put the grid 30 m above the surface.
  EXPECT_EQ(back->common().origin, (kg::Point{0, 5, -30}));
  EXPECT_EQ(voxet_of(*back).orientation.w_direction, (kg::Vec3{0, 0, -10}));
}

// v holds 24 different numbers, so an axis turned round without its values, or values without
// their axis, puts some number at a wrong place and is noticed. The writer is free to choose the
// direction in which it stores an axis, since only places are compared.
TEST_F(NetCdfCfAxes, GridsOfEveryAxisDirectionAreWrittenBackAtTheirPlaces) {
  // Each grid read, written by the netCDF writer, and both files read by netCDF4-python: every
  // value of v at the same (x, y, height), heights being the negated values of an axis that
  // points down.
  kyr_testing::TempDir out("netcdf-directions-written");
  // Eight names for the 2^3 directions of three axes, and one grid whose depths run from 40 up to
  // 30 over a descending x. They must match the names in the generator script, as they serve both
  // as files to read and as arguments of the comparison.
  const std::vector<std::string> names = {"dir_aaa", "dir_daa", "dir_ada", "dir_aad", "dir_dda",
                                          "dir_dad", "dir_add", "dir_ddd", "dir_depths_up"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto g = read(name);
    ASSERT_TRUE(g) << g.error().full();
    // A new writer for each grid, all over the same directory, so the written files lie side by
    // side under the names of their sources.
    kyr_writers::FileWriter target(out.path());
    kg::InMemorySource written(std::move(*g));
    ASSERT_TRUE(kyr_writers::netcdf::NetcdfGeometryWriter().write_file(target, written));
    ASSERT_TRUE(target.finish());
  }
  // points() turns a file into a map from (x, y, height) to value, which no longer depends on the
  // order or direction of the axes. In dir_daa x starts at 30, so the first value, 0, belongs to
  // (30, 40, 1) and must be found there in the written file too. Coordinates are compared exactly,
  // which works because they are small whole numbers. An axis without attributes is known by its
  // dimension's name.
  kyr_testing::write_file(out / "compare.py", R"PY(
import sys
import netCDF4
source, written = sys.argv[1], sys.argv[2]

def points(path):
    with netCDF4.Dataset(path) as d:
        v = d['v']
        axes = []
        for dim in v.dimensions:
            c = d[dim]
            sign = -1.0 if getattr(c, 'positive', 'up') == 'down' else 1.0
            kind = getattr(c, 'axis', '') or ('Z' if hasattr(c, 'positive') else dim.upper())
            axes.append((kind, [sign * float(x) for x in c[:]]))
        values = v[:]
        out = {}
        for index in __import__('itertools').product(*[range(len(a[1])) for a in axes]):
            at = dict((kind, coords[i]) for (kind, coords), i in zip(axes, index))
            out[(at['X'], at['Y'], at['Z'])] = float(values[index])
        return out

failed = []
for name in sys.argv[3:]:
    a, b = points(f'{source}/{name}.nc'), points(f'{written}/{name}.nc')
    if a != b:
        wrong = sorted(k for k in a if a[k] != b.get(k))
        failed.append(f'{name}: {len(wrong)} of {len(a)} differ, e.g. {wrong[:3]}, written at {sorted(b)[:3]}')
print('\n'.join(failed))
sys.exit(1 if failed else 0)
)PY");
  std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}'", (out / "compare.py").string(),
                                dir_->path().string(), out.path().string());
  // The names are added without quotes, which is enough as they consist of letters and underscores
  // only; the script takes them from its third argument on.
  for (const auto& name : names) cmd += " " + name;
  cmd += fmt::format(" > '{}' 2>&1", (out / "compare.log").string());
  // The log holds one line for each grid that differs, with the first few places concerned, and is
  // read only if the comparison fails.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(out / "compare.log");
}

} // namespace
} // namespace kyr_parsers::netcdf
