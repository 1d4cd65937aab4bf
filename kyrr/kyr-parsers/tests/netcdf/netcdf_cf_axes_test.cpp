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
# CF simple geometries: node coordinates x, y and z over one dimension, no grid.
with netCDF4.Dataset(f'{out}/simple_geometries.nc', 'w') as ds:
    ds.createDimension('node', 13)
    ds.createDimension('instance', 2)
    for n in 'xyz':
        ds.createVariable(n, 'f8', ('node',))[:] = np.arange(13.0)
    ds.createVariable('node_count', 'i4', ('instance',))[:] = [6, 7]
# An irregular axis whose regular first step a later, third step breaks only by rounding: read.
grid('rounded_steps', [('x', [0.1 * i for i in range(4)], {}, 'f8'), Y, Z])
)PY";

class NetCdfCfAxes : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("netcdf-cf-axes");
    kyr_testing::write_file(*dir_ / "axes.py", kAxesScript);
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (*dir_ / "axes.py").string(),
                                        dir_->path().string(), (*dir_ / "axes.log").string());
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "axes.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  static Result<kg::BufferedGeometry> read(const std::string& name) {
    return parse_file_in_memory(NetCdfParser(), source(), name + ".nc");
  }
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* NetCdfCfAxes::dir_ = nullptr;
bool NetCdfCfAxes::made_ = false;

const kg::RegularGrid& voxet_of(const kg::BufferedGeometry& g) {
  return *g.get_if<kg::SubdividedGeometry>()->parts.at(0).get_if<kg::RegularGrid>();
}

TEST_F(NetCdfCfAxes, AxesFoundAsCfFindsThemPlaceTheGrid) {
  struct Case {
    std::string file;
    kg::Point origin;
    kg::GridOrientation axes;
  };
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
    EXPECT_EQ(g->common().origin, c.origin);
    const auto& voxet = voxet_of(*g);
    EXPECT_EQ(voxet.orientation, c.axes);
    EXPECT_EQ(kg::grid_bounds_extent(voxet.bounds), (std::array<std::uint64_t, 3>{4, 3, 2}));
    const auto& props = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].name, "v");
    EXPECT_EQ(props[0].values.as<kg::PropertyValueType::Float64>().get_owned(5), 5.0);
  }
  // Float coordinates far from zero: each step is 25 within the rounding of its values.
  auto floats = read("float_axes");
  ASSERT_TRUE(floats) << floats.error().full();
  EXPECT_EQ(floats->common().origin.x, 500000);
  EXPECT_EQ(voxet_of(*floats).orientation.u_direction, (kg::Vec3{25, 0, 0}));
}

TEST_F(NetCdfCfAxes, AxesTheGridModelCannotHoldAreRefusedNamingThem) {
  struct Case {
    std::string file, message;
  };
  const std::vector<Case> cases = {
      {"irregular_x",
       "The x axis (variable x) is not regular: its step 2, from 10 to 30, is 20 where its first step is 10; the "
       "reader takes axes of equal steps only (irregular_x.nc, variable x)"},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    kyr_parsers::testing::RecordingSink sink;
    auto r = NetCdfParser().parse_file(source(), c.file + ".nc", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty()) << "nothing is begun for a refused file";
  }
}

TEST_F(NetCdfCfAxes, VariablesTheGridLeavesUnreadAreNamedInOneWarning) {
  const auto capture = std::make_shared<tr::CaptureSink>();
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
  EXPECT_EQ(g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties.size(), 1u);
}

TEST_F(NetCdfCfAxes, ADepthGridIsWrittenBackAsDepths) {
  // The depth grid read, written by the netCDF writer and read by netCDF4-python: the same
  // depths, counted downwards, and read back by the reader at the same place.
  auto g = read("depth");
  ASSERT_TRUE(g) << g.error().full();
  kyr_testing::TempDir out("netcdf-depth-written");
  kyr_writers::FileWriter target(out.path());
  kg::InMemorySource written(std::move(*g));
  ASSERT_TRUE(kyr_writers::netcdf::NetcdfGeometryWriter().write_file(target, written));
  ASSERT_TRUE(target.finish());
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
  EXPECT_EQ(back->common().origin, (kg::Point{0, 5, -30}));
  EXPECT_EQ(voxet_of(*back).orientation.w_direction, (kg::Vec3{0, 0, -10}));
}

} // namespace
} // namespace kyr_parsers::netcdf
