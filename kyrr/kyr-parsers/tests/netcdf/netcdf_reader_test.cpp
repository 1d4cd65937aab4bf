// The netCDF grid reader on files made from CDL by ncgen and by netCDF4-python: the voxet, its
// placement and its properties with their missing values, the refused layouts, the header with its SRS rules, and
// the same grid through the recorded sink and both upload streams.

#include <gtest/gtest.h>

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::netcdf {
namespace {

using kyr_geometry::PropertyValueType;
using kyr_geometry::SubdividedGeometry;

/// How many of the nx * ny * nz values `d` holds in grid order (x fastest, then y, then z) differ
/// from i + j_step * j + k_step * k.
template <typename Values>
std::size_t values_off(const Values& d, std::size_t nx, std::size_t ny, std::size_t nz, std::size_t j_step,
                       std::size_t k_step) {
  // Mismatches are counted instead of asserted one by one, so a misread grid of a million cells
  // gives one failure with a number in place of a million messages.
  std::size_t wrong = 0;
  // The place of (i, j, k) is i + nx * (j + ny * k). With nx = 37, ny = 34 and steps 100 and
  // 10000, the cell (1, 2, 3) is looked up at 1 + 37 * (2 + 34 * 3) = 3849 and must hold 30201. A
  // missing value is an empty optional, which compares unequal to a number, so it counts as wrong
  // too.
  for (std::size_t k = 0; k < nz; ++k)
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i)
        if (d.get_owned(i + nx * (j + ny * k)) != static_cast<double>(i + j_step * j + k_step * k)) ++wrong;
  return wrong;
}

/// Writes `cdl` and makes `<name>.nc` of it with ncgen (netCDF-4); false when ncgen fails.
bool ncgen(const kyr_testing::TempDir& dir, const std::string& name, const std::string& cdl) {
  // The CDL text stays beside the file made of it, under the same name. A second call with the
  // same name replaces both, which the tests that loop over cases rely on.
  kyr_testing::write_file(dir / (name + ".cdl"), cdl);
  // Both the directory and the name stand between single quotes in the shell command, so neither
  // may contain one. The redirection belongs to ncgen and is relative to the directory entered
  // before it, so ncgen.log lies in `dir` and holds the messages of the latest call. The netCDF-4
  // kind is needed for the string and unsigned types and for the deflated variable that some tests
  // declare.
  const std::string cmd = "cd '" + dir.path().string() + "' && ncgen -k nc4 -o '" + name + ".nc' '" + name +
                          ".cdl' > ncgen.log 2>&1";
  // The status is zero only when both the change of directory and ncgen succeed, as the two are
  // joined by &&.
  return std::system(cmd.c_str()) == 0;
}

/// Values of a variable over (x, y, z) in CDL order (z fastest): f(i, j, k).
template <typename F>
std::string cdl_values(int nx, int ny, int nz, F f) {
  // The place of (i, j, k) in the text is (i * ny + j) * nz + k, so for 3 x 4 x 5 the cell (1, 2,
  // 3) is number (1 * 4 + 2) * 5 + 3 = 33. With nx = ny = 1 the same function lists the values of
  // a single axis. The empty text marks the first value, which gets no comma before it.
  std::string out;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) out += fmt::format("{}{}", out.empty() ? "" : ", ", f(i, j, k));
  return out;
}

/// A 3 x 4 x 5 grid: x 0, 10, 20; y descending; z 1..5; temp double, f float with a missing
/// value, s short with a missing value, a 2-D variable and a char variable that are ignored.
std::string grid_cdl(const std::string& extra_vars = "", const std::string& extra_globals = "",
                     const std::string& epsg = "x:epsg = 25832 ;") {
  // Literal braces are doubled because the text goes through fmt. The extra texts land inside the
  // variables section, so they may declare variables as well as attributes, and `epsg` follows the
  // declaration of x so that an empty text leaves x without that attribute. The values tell the
  // axes apart: temp is 100 i + 10 j + k, f is missing on the layer k = 2 (12 of 60 cells) and s
  // on the row j = 1 (15 of 60).
  return fmt::format(R"(netcdf grid {{
dimensions:
  x = 3 ; y = 4 ; z = 5 ;
variables:
  double x(x) ; {epsg}
  double y(y) ;
  double z(z) ;
  double temp(x, y, z) ;
  float f(x, y, z) ; f:missing_value = -9999.f ;
  short s(x, y, z) ; s:missing_value = -1s ;
  double flat(x, y) ;
  char c(x, y, z) ;
  {extra_vars}
  :title = "Basin model" ;
  :institution = "KYR" ;
  :version = 3 ;
  {extra_globals}
data:
  x = 0, 10, 20 ;
  y = 100, 90, 80, 70 ;
  z = 1, 2, 3, 4, 5 ;
  temp = {temp} ;
  f = {f} ;
  s = {s} ;
}}
)",
                     fmt::arg("epsg", epsg), fmt::arg("extra_vars", extra_vars), fmt::arg("extra_globals", extra_globals),
                     fmt::arg("temp", cdl_values(3, 4, 5, [](int i, int j, int k) { return i * 100 + j * 10 + k; })),
                     fmt::arg("f", cdl_values(3, 4, 5, [](int i, int, int k) { return k == 2 ? -9999.0 : i + 0.5; })),
                     fmt::arg("s", cdl_values(3, 4, 5, [](int i, int j, int) { return j == 1 ? -1 : i; })));
}

// Googletest builds a new fixture object for each test, so each one starts with its own directory
// and may reuse names such as grid.nc without meeting files of another test.
class NetCdf : public ::testing::Test {
protected:
  kyr_testing::TempDir dir{"netcdf"};
  FileSource source() const { return InputDirectory{dir.path()}; }
};

// Covers the plain case from end to end: the title becomes the name, the first value of each
// coordinate the origin, and the three numeric variables over x, y and z the properties, in the
// order of their declaration.
TEST_F(NetCdf, GridBecomesAVoxetWithAPropertyPerDataVariable) {
  ASSERT_TRUE(ncgen(dir, "grid", grid_cdl()));
  auto g = parse_file_in_memory(NetCdfParser(), source(), "grid.nc");
  // Googletest evaluates the streamed text only when the assertion fails, so error() is not called
  // on a result that holds a value. The same form is used throughout.
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = *g->get_if<SubdividedGeometry>();
  EXPECT_EQ(whole.common.name, "Basin model");
  // The y coordinate descends from 100 to 70, and the origin takes its first value, not its
  // smallest. The negative step along y then leads from there to the other values.
  EXPECT_EQ(whole.common.origin, (kyr_geometry::Point{0, 100, 1}));
  ASSERT_EQ(whole.parts.size(), 1u);
  // The part is stored as a RegularGrid and carries the tag Voxet, so the type held and the tag
  // are checked separately.
  const auto* voxet = whole.parts[0].get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(voxet, nullptr);
  EXPECT_EQ(whole.parts[0].tag(), kyr_geometry::GeometryTag::Voxet);
  const auto& props = whole.parts[0].common().properties;
  // The two-dimensional `flat` and the char variable `c` must leave no property and no error
  // behind.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "temp");
  EXPECT_EQ(props[0].type(), PropertyValueType::Float64);
  EXPECT_EQ(props[1].type(), PropertyValueType::Float32);
  EXPECT_EQ(props[2].type(), PropertyValueType::Int64);
  // Missing values keep their place: a property has 3 * 4 * 5 = 60 entries whether or not some are
  // null, so an index means the same cell in all of them.
  for (const auto& p : props) EXPECT_EQ(p.len(), 60u) << p.name;
  // x fastest, then y, then z.
  const auto& temp = props[0].values.as<PropertyValueType::Float64>();
  const auto& f = props[1].values.as<PropertyValueType::Float32>();
  const auto& s = props[2].values.as<PropertyValueType::Int64>();
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) {
        // The file lists z fastest and the property x fastest, so the reader has to reorder. The
        // cell (2, 1, 3) is number (2 * 4 + 1) * 5 + 3 = 48 in the CDL and 2 + 3 * (1 + 4 * 3) =
        // 41 here, with temp 213 in both.
        const std::size_t n = static_cast<std::size_t>(i + 3 * (j + 4 * k));
        EXPECT_EQ(temp.get_owned(n), i * 100 + j * 10 + k) << n;
        EXPECT_EQ(f.get_owned(n), k == 2 ? std::nullopt : std::optional<float>(i + 0.5f)) << n;
        EXPECT_EQ(s.get_owned(n), j == 1 ? std::nullopt : std::optional<std::int64_t>(i)) << n;
      }
}

// netCDF-C silences HDF5's error printing only on the thread that first calls it; on any other
// thread each attribute a netCDF-4 file lacks was printed to stderr as an HDF5 error stack.
TEST_F(NetCdf, ReadingOnAnotherThreadPrintsNoHdf5Diagnostics) {
  ASSERT_TRUE(ncgen(dir, "grid", grid_cdl()));
  // This read makes the main thread the first caller into netCDF-C. Without it, running this test
  // alone would make the thread below the first caller, and the test could pass on the library's
  // own silencing.
  ASSERT_TRUE(parse_file_in_memory(NetCdfParser(), source(), "grid.nc"));
  ::testing::internal::CaptureStderr();
  // Starts false so that a read that fails early, and therefore prints nothing, cannot pass for a
  // quiet one.
  bool read = false;
  // The join has to come before the captured text is fetched: it ends the printing, and it orders
  // the write to `read` before the check below without a lock.
  std::thread([&] { read = parse_file_in_memory(NetCdfParser(), source(), "grid.nc").has_value(); }).join();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(read);
  EXPECT_EQ(printed.find("HDF5-DIAG"), std::string::npos) << printed.substr(0, 2000);
}

TEST_F(NetCdf, AValueReadFailureNamesTheFileAndTheVariable) {
  // f is stored deflated; its chunk is then spoiled, so the header reads and the values do not.
  std::string cdl = grid_cdl();
  // Replacing zero characters inserts the text in front of the found place. Deflating is what
  // makes spoiled bytes detectable: in plain storage they would simply read as other numbers. It
  // also forces chunked storage, which gives the chunk an address to look up.
  cdl.replace(cdl.find("f:missing_value"), 0, "f:_DeflateLevel = 1 ; ");
  ASSERT_TRUE(ncgen(dir, "grid", cdl));
  const std::string path = (dir / "grid.nc").string();
  haddr_t at = HADDR_UNDEF;
  hsize_t size = 0;
  {
    // The file is opened with HDF5 itself, as a netCDF-4 file is an HDF5 file and the netCDF
    // interface tells nothing of where a chunk lies. The block closes both handles before the
    // bytes are rewritten.
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t set = H5Dopen2(file, "f", H5P_DEFAULT);
    ASSERT_GE(set, 0);
    // Names the chunk that holds the first cell. The call returns its byte offset in the file and
    // its stored, compressed size.
    const hsize_t origin[3] = {0, 0, 0};
    unsigned mask = 0;
    EXPECT_GE(H5Dget_chunk_info_by_coord(set, origin, &mask, &at, &size), 0);
    H5Dclose(set);
    H5Fclose(file);
  }
  // A chunk without storage would leave the address undefined, and adding the loop index to it
  // would write far outside the buffer.
  ASSERT_NE(at, HADDR_UNDEF);
  // The loop below starts at byte 2, so a chunk of two bytes or fewer would stay as it was.
  ASSERT_GT(size, 2u);
  std::string bytes = kyr_testing::read_file(dir / "grid.nc");
  ASSERT_LE(at + size, bytes.size());
  // The first two bytes, the zlib header, are kept, so decompression starts and then meets damaged
  // data. Exclusive or with a non-zero constant changes each byte it is applied to, whatever its
  // value was.
  for (hsize_t i = 2; i < size; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
  kyr_testing::write_file(dir / "grid.nc", bytes);

  // Listing succeeds on the spoiled file, which shows that it does not need the values of f.
  ASSERT_TRUE(parse_header(source(), "grid.nc"));
  kyr_parsers::testing::RecordingSink sink;
  auto r = NetCdfParser().parse_file(source(), "grid.nc", sink);
  ASSERT_FALSE(r);
  // The first part is netCDF's own text for the status. The reader adds the file and the variable,
  // without which the message would not tell which of the properties failed.
  EXPECT_EQ(r.error().display(), "NetCDF: HDF error (grid.nc, variable f)");
}

// A step is the difference of neighbouring coordinates with its sign kept, so y = 100, 90, ...
// runs in the direction -10 and the grid is not turned round to ascend.
TEST_F(NetCdf, PlacementTakesTheStepAlongEachCoordinate) {
  ASSERT_TRUE(ncgen(dir, "grid", grid_cdl()));
  auto g = parse_file_in_memory(NetCdfParser(), source(), "grid.nc");
  ASSERT_TRUE(g) << g.error().full();
  // The placement is compared through the debug text, so a change in how debug_text prints numbers
  // or field names fails these checks even when the grid is the same.
  const std::string text = kyr_helper::debug_text(g->get_if<SubdividedGeometry>()->parts[0]);
  // Steps 10, -10 (descending) and 1.
  EXPECT_NE(text.find("u_direction: Vec3 { u: 10.0, v: 0.0, w: 0.0 }"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("v_direction: Vec3 { u: 0.0, v: -10.0, w: 0.0 }"), std::string::npos);
  EXPECT_NE(text.find("w_direction: Vec3 { u: 0.0, v: 0.0, w: 1.0 }"), std::string::npos);
  // `upper` holds the counts of coordinates along the axes, 3, 4 and 5, not the highest indices 2,
  // 3 and 4.
  EXPECT_NE(text.find("upper: Point { x: 3, y: 4, z: 5 }"), std::string::npos);
}

// Each case changes one thing in a grid that otherwise reads, so the refusal can come from nothing
// else. The grids that are refused must also leave the sink untouched, which means that the checks
// run before the first call to it.
TEST_F(NetCdf, RefusedLayoutsNameTheirFault) {
  const std::string base = grid_cdl();
  // Works on a fresh copy of the base text, so the cases do not build on one another. The searched
  // text must occur: otherwise find gives npos and replace throws std::out_of_range, which fails
  // the test instead of quietly testing an unchanged grid.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A coordinate variable of another type, with its values written in that type.
  auto retyped = [&](std::string_view decl, std::string_view new_decl, std::string_view data, std::string_view new_data) {
    // The data line is searched in the changed text, not in the base, because the new declaration
    // may have another length: "char y(y) ;" is two characters shorter than "double y(y) ;", so
    // what follows it moves forward by two.
    std::string t = replaced(decl, new_decl);
    return t.replace(t.find(data), data.size(), new_data);
  };
  struct Case {
    std::string label;
    std::string cdl;
    std::string message;
  };
  // In the case without z the place of the data line is taken from the base text and moved by one,
  // since renaming the variable to "zz" has made the text before it one character longer. The
  // dimension z stays, so what is missing is the variable alone. In the zero step case x starts 0,
  // 0, 15: its first step is 0 although its ends differ.
  const std::vector<Case> cases = {
      {"no z", replaced("double z(z) ;", "double zz(z) ;").replace(base.find("z = 1, 2") + 1, 1, "zz"),
       "No z coordinate found for the data variable temp: bad.nc has no variable \"z\""},
      {"z over two dimensions", [&] {
         // The five listed values go first, as z(z, x) would have 5 * 3 = 15 of them. The 13
         // replaced characters are the length of "double z(z) ;".
         std::string t = replaced("z = 1, 2, 3, 4, 5 ;", "");
         return t.replace(t.find("double z(z) ;"), 13, "double z(z, x) ;");
       }(),
       "Expect that there is exactly one dimension for all coordinates (bad.nc, variable z)"},
      {"ushort", grid_cdl("ushort u(x, y, z) ;"), "unsupported property type combination (bad.nc, variable u)"},
      {"string", grid_cdl("string t(x, y, z) ;"), "unsupported property type combination (bad.nc, variable t)"},
      // Texts that name the file and what is missing stay as they are.
      // A title that is neither a text nor one string names nothing.
      {"number title", replaced(":title = \"Basin model\" ;", ":title = 3 ;"),
       "No grid name found: the global attribute \"title\" of the file bad.nc is of type int, not a text"},
      {"two string title", replaced(":title = \"Basin model\" ;", "string :title = \"Basin\", \"model\" ;"),
       "No grid name found: the global attribute \"title\" of the file bad.nc is of type string, not a text"},
      {"zero step", replaced("x = 0, 10, 20 ;", "x = 0, 0, 15 ;"), ""},
      // Text coordinates are refused with netCDF's status, string ones before netCDF converts (and leaks) them.
      {"string z", retyped("double z(z) ;", "string z(z) ;", "z = 1, 2, 3, 4, 5 ;", "z = \"1\", \"2\", \"3\", \"4\", \"5\" ;"),
       "NetCDF: Not a valid data type or _FillValue type mismatch (bad.nc)"},
      {"string x", retyped("double x(x) ;", "string x(x) ;", "x = 0, 10, 20 ;", "x = \"0\", \"10\", \"20\" ;"),
       "NetCDF: Not a valid data type or _FillValue type mismatch (bad.nc)"},
      {"char y", retyped("double y(y) ;", "char y(y) ;", "y = 100, 90, 80, 70 ;", "y = \"abcd\" ;"),
       "NetCDF: Attempt to convert between text & numbers (bad.nc)"},
  };
  // All cases are written to the same bad.nc, one over the other, because the expected messages
  // contain that name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(ncgen(dir, "bad", c.cdl)) << kyr_testing::read_file(dir / "ncgen.log");
    // A new sink for each case, so the calls seen below belong to that case alone.
    kyr_parsers::testing::RecordingSink sink;
    auto r = NetCdfParser().parse_file(source(), "bad.nc", sink);
    ASSERT_FALSE(r);
    // An empty message leaves the wording open. The zero step case has none and still has to be
    // refused, with the file named and nothing begun.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().display(), c.message);
    }
    // Checked before the next line dereferences it, so an error without a location ends the test
    // instead of reading an empty optional.
    ASSERT_TRUE(r.error().input_location());
    EXPECT_EQ(r.error().input_location()->file, "bad.nc");
    EXPECT_TRUE(sink.calls().empty()) << "nothing is begun for a file that cannot be read whole";
  }
  // One value along x gives no step, so the grid has no extent in that direction. The other two
  // axes have the smallest count that is accepted, 2.
  ASSERT_TRUE(ncgen(dir, "short", R"(netcdf s { dimensions: x = 1 ; y = 2 ; z = 2 ;
variables: double x(x) ; double y(y) ; double z(z) ; double d(x, y, z) ; :title = "t" ;
data: x = 0 ; y = 0, 1 ; z = 0, 1 ; })"));
  auto one = parse_file_in_memory(NetCdfParser(), source(), "short.nc");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().display(), "Expect at least 2 coordinates in each direction (short.nc, variable x)");
  EXPECT_FALSE(parse_file_in_memory(NetCdfParser(), source(), "missing.nc"));
  // The cache has an entry under the requested name, so the refusal is about the kind of source,
  // not about a file that is not found: this parser takes a directory and no cached bytes.
  auto cached = parse_file_in_memory(NetCdfParser(), ParserFileCache{{"grid.nc", {}}}, "grid.nc");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().display(), "not implemented");
}

// Files written by netCDF4-python: the same grid over (x, y, z) and over (z, y, x), the usual CF
// order, titled by a text, by a netCDF-4 string (as netCDF4-python and xarray store string-typed
// attributes) and by nothing, which CF allows. Each reads as netCDF4-python reads it back, every
// value in grid order, named by its title or else by its file's name; the header listing agrees.
constexpr const char* kOrdersScript = R"PY(
import sys
import numpy as np
import netCDF4
out = sys.argv[1]
nx, ny, nz = 4, 3, 5
i, j, k = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing='ij')
v = (i * 1.5 + j * 100.25 + k * 10000.125).astype('f8')
v[1, 2, 3] = -1.0
t = (i + 7 * j + 11 * k).astype('i4')

def make(name, dims, title, contiguous):
    with netCDF4.Dataset(f'{out}/{name}.nc', 'w', format='NETCDF4') as ds:
        if title == 'text':
            ds.title = 'Gitter'
        elif title == 'string':
            ds.setncattr_string('title', 'Gitter \u00fc')
        for a, n in zip('xyz', (nx, ny, nz)):
            ds.createDimension(a, n)
            ds.createVariable(a, 'f8', (a,))[:] = np.arange(n) * 25.0 + 3.0
        order = ['xyz'.index(a) for a in dims]
        w = ds.createVariable('v', 'f8', tuple(dims), contiguous=contiguous)
        w.missing_value = -1.0
        w[:] = v.transpose(*order)
        ds.createVariable('t', 'i4', tuple(dims))[:] = t.transpose(*order)

make('xyz', 'xyz', 'text', True)
make('zyx', 'zyx', 'text', True)
make('zyx_chunked', 'zyx', 'text', False)
make('cf_string', 'zyx', 'string', True)
make('untitled', 'zyx', 'none', False)
# The other orders, as a grid whose first axis runs along y is written (y, x, z).
make('yxz', 'yxz', 'text', True)
make('yxz_chunked', 'yxz', 'text', False)
make('zxy', 'zxy', 'text', True)
make('xzy', 'xzy', 'text', False)
make('yzx', 'yzx', 'text', True)
names = ('xyz', 'zyx', 'zyx_chunked', 'cf_string', 'untitled', 'yxz', 'yxz_chunked', 'zxy', 'xzy', 'yzx')
# What netCDF4-python reads of each, in grid order (x fastest): v as float64 (missing as NaN),
# then t as float64.
for name in names:
    with netCDF4.Dataset(f'{out}/{name}.nc') as ds:
        dims = ds['v'].dimensions
        back = [dims.index(a) for a in 'zyx']
        a, b = ds['v'][:].transpose(*back), ds['t'][:].transpose(*back)
        np.ma.filled(a.astype('f8'), np.nan).tofile(f'{out}/{name}.v')
        np.asarray(b, dtype='f8').tofile(f'{out}/{name}.t')
)PY";

// NetCDF4-python writes the files and also reads them back, so the expected values come from a
// second reader. The script stores them in grid order already, and the comparison below goes index
// by index without knowing the order of dimensions in the file.
TEST_F(NetCdf, EveryDimensionOrderAndTitlesReadAsNetCdf4PythonReadsThem) {
  kyr_testing::write_file(dir / "orders.py", kOrdersScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (dir / "orders.py").string(), dir.path().string(),
                                      (dir / "orders.log").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(dir / "orders.log");
  // Loads what numpy's tofile wrote: bare float64 values in the machine's byte order, with no
  // header, so 60 values are 480 bytes. Copying the bytes avoids reading doubles from a buffer of
  // characters that need not be aligned for them.
  const auto doubles = [&](const std::string& file) {
    const std::string bytes = kyr_testing::read_file(dir / file);
    std::vector<double> out(bytes.size() / sizeof(double));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
    return out;
  };
  struct Case {
    std::string file, name;
  };
  // The files here are the ones the script lists in `names`. The title stored as a netCDF-4 string
  // has to arrive as UTF-8, where the last letter is the two bytes c3 bc, and the file without a
  // title takes its name without the extension.
  const std::vector<Case> cases = {{"xyz", "Gitter"},         {"zyx", "Gitter"},         {"zyx_chunked", "Gitter"},
                                   {"cf_string", "Gitter \xc3\xbc"}, {"untitled", "untitled"},   {"yxz", "Gitter"},
                                   {"yxz_chunked", "Gitter"},   {"zxy", "Gitter"},         {"xzy", "Gitter"},
                                   {"yzx", "Gitter"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = parse_file_in_memory(NetCdfParser(), source(), c.file + ".nc");
    ASSERT_TRUE(g) << g.error().full();
    const auto& whole = *g->get_if<SubdividedGeometry>();
    EXPECT_EQ(whole.common.name, c.name);
    // The script's coordinates are 25 n + 3, so all three axes start at 3. A reader that assumed a
    // start of zero would be caught here.
    EXPECT_EQ(whole.common.origin, (kyr_geometry::Point{3, 3, 3}));
    const auto& props = whole.parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 2u);
    const auto& v = props[0].values.as<PropertyValueType::Float64>();
    const auto& t = props[1].values.as<PropertyValueType::Int64>();
    const std::vector<double> want_v = doubles(c.file + ".v"), want_t = doubles(c.file + ".t");
    // Guards the loop below: an empty file of expected values would otherwise leave nothing to
    // compare.
    ASSERT_EQ(want_v.size(), 60u);
    ASSERT_EQ(v.len(), want_v.size());
    ASSERT_EQ(t.len(), want_t.size());
    std::size_t nulls = 0;
    for (std::size_t n = 0; n < want_v.size(); ++n) {
      // The script writes masked values as NaN. NaN is unequal to itself, so it needs this branch
      // and cannot go through the comparison of values.
      if (std::isnan(want_v[n])) {
        EXPECT_EQ(v.get_owned(n), std::nullopt) << n;
        ++nulls;
      } else {
        EXPECT_EQ(v.get_owned(n), want_v[n]) << n;
      }
      // The integers went through float64 in the script. The largest is 3 + 7 * 2 + 11 * 4 = 61,
      // so the way back is exact.
      EXPECT_EQ(t.get_owned(n), static_cast<std::int64_t>(want_t[n])) << n;
    }
    // The script sets one cell, (1, 2, 3), to the missing value -1, and all others are zero or
    // more. In grid order it is number 1 + 4 * (2 + 3 * 3) = 45, whichever order the file uses.
    EXPECT_EQ(nulls, 1u);
    // Listing and reading are separate calls, and both have to choose the same name, so a user who
    // picks a grid from the listing finds it under that name.
    auto header = parse_header(source(), c.file + ".nc");
    ASSERT_TRUE(header) << header.error().full();
    ASSERT_EQ(header->size(), 1u);
    EXPECT_EQ(header->front().name, c.name);
    EXPECT_EQ(header->front().properties.size(), 2u);
  }
}

// Packed and masked variables as netCDF4-python decodes them by default: scale_factor and
// add_offset applied (in numpy's type for them), missing_value (one or several), _FillValue or
// the type's default fill value, valid_range, valid_min and valid_max masking the stored values,
// an attribute that does not convert exactly to the variable's type left unused.
constexpr const char* kDecodingScript = R"PY(
import sys, warnings
import numpy as np
import netCDF4
warnings.simplefilter('ignore')
out = sys.argv[1]
nx, ny, nz = 4, 3, 2
raw = (np.arange(nx * ny * nz).reshape(nz, ny, nx) * 7 - 40)
# name, stored type, attributes, stored values (over z, y, x), fill value
cases = [
    ('packed16', 'i2', dict(scale_factor=np.float32(0.5), add_offset=np.float32(10)), raw, None),
    ('packed32', 'i4', dict(scale_factor=np.float32(0.25)), raw, None),
    ('packed_double', 'i2', dict(scale_factor=0.01, add_offset=-3.5, missing_value=np.int16(23)), raw, None),
    ('packed_filled', 'i2', dict(scale_factor=np.float32(2), valid_range=np.array([-30, 100], 'i2')), raw, np.int16(-40)),
    ('offset_only', 'i4', dict(add_offset=np.float64(1000)), raw, None),
    ('unpacked_type', 'i2', dict(scale_factor=np.float32(1), add_offset=np.float32(0)), raw, None),
    ('int_missing', 'f4', dict(missing_value=-12), raw.astype('f4'), None),
    ('several_missing', 'i2', dict(missing_value=np.array([-5, 2], 'i2'), valid_min=np.int16(-33)), raw, None),
    ('unsafe_missing', 'i2', dict(missing_value=1.5, valid_max=np.float64(100)), raw, None),
    ('float_range', 'f8', dict(valid_min=-15.0, valid_max=np.float64(50)), raw * 0.5, None),
    ('default_fill', 'f4', dict(), np.where(raw % 3 == 0, netCDF4.default_fillvals['f4'], raw).astype('f4'), None),
    ('nan_fill', 'f4', dict(), np.where(raw % 4 == 0, np.nan, raw).astype('f4'), np.float32(np.nan)),
    # Stored signed, meant unsigned: -40 is 65496; the range and the scaling see the unsigned values.
    ('unsigned_range', 'i2', dict(_Unsigned='true', valid_max=np.int16(100), missing_value=np.int16(-26)), raw, None),
    ('unsigned_packed', 'i4', dict(_Unsigned='true', scale_factor=np.float32(0.5)), raw, None),
    # The default fill value of the signed type is no value of the unsigned ones: 32769 is kept.
    ('unsigned_unmasked', 'i2', dict(_Unsigned='true'), np.where(raw % 5 == 0, -32767, raw), None),
]
with netCDF4.Dataset(f'{out}/decoded.nc', 'w') as ds:
    ds.title = 'decoded'
    for a, n in zip('xyz', (nx, ny, nz)):
        ds.createDimension(a, n)
        ds.createVariable(a, 'f8', (a,))[:] = np.arange(n) * 10.0
    for name, kind, attributes, values, fill in cases:
        v = ds.createVariable(name, kind, ('z', 'y', 'x'), fill_value=fill)
        v.set_auto_maskandscale(False)
        for k, a in attributes.items():
            v.setncattr(k, a)
        v[:] = values.astype(kind)
with netCDF4.Dataset(f'{out}/decoded.nc') as ds, open(f'{out}/decoded.txt', 'w') as kinds:
    for name, *_ in cases:
        a = ds[name][:]
        kinds.write(f'{name} {a.dtype.str[1:]}\n')
        np.ma.filled(a.astype('f8'), np.nan).tofile(f'{out}/{name}.values')
)PY";

// Compares three things for each variable of decoded.nc: the property's type, the type the listing
// promises, and the decoded values.
TEST_F(NetCdf, PackedAndMaskedValuesReadAsNetCdf4PythonDecodesThem) {
  kyr_testing::write_file(dir / "decoding.py", kDecodingScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (dir / "decoding.py").string(),
                                      dir.path().string(), (dir / "decoding.log").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(dir / "decoding.log");
  auto g = parse_file_in_memory(NetCdfParser(), source(), "decoded.nc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& props = g->get_if<SubdividedGeometry>()->parts.at(0).common().properties;
  auto header = parse_header(source(), "decoded.nc");
  ASSERT_TRUE(header) << header.error().full();
  const auto& listed = header->at(0).properties;
  // Each line holds a variable's name and numpy's type of the decoded values without its byte
  // order sign, such as "f4". This is the type after decoding, not the stored one.
  std::istringstream kinds(kyr_testing::read_file(dir / "decoded.txt"));
  std::size_t p = 0;
  // The counter p ties line to property, which works because the script defines the variables in
  // the order of its case table and writes the lines in the same order.
  for (std::string name, dtype; kinds >> name >> dtype; ++p) {
    SCOPED_TRACE(name);
    ASSERT_LT(p, props.size());
    EXPECT_EQ(props[p].name, name);
    // Any integer type of numpy, signed or unsigned, is expected as Int64. By numpy's promotion an
    // int16 scaled by a float32 factor gives f4 and an int32 gives f8, so packed16 and packed32
    // end in different types although both factors are float32.
    const PropertyValueType want = dtype == "f4" ? PropertyValueType::Float32
                                   : dtype == "f8" ? PropertyValueType::Float64
                                                   : PropertyValueType::Int64;
    EXPECT_EQ(props[p].type(), want) << dtype;
    // The listing has to announce the type after decoding too: a packed int16 variable is listed
    // as a float property.
    ASSERT_LT(p, listed.size());
    EXPECT_EQ(listed[p].value_type, want == PropertyValueType::Float32   ? ParserPropertyType::Float32
                                   : want == PropertyValueType::Float64 ? ParserPropertyType::Float64
                                                                        : ParserPropertyType::Int64);
    const std::string bytes = kyr_testing::read_file(dir / (name + ".values"));
    std::vector<double> decoded(bytes.size() / sizeof(double));
    std::memcpy(decoded.data(), bytes.data(), decoded.size() * sizeof(double));
    ASSERT_EQ(props[p].len(), decoded.size());
    std::size_t masked = 0;
    for (std::size_t n = 0; n < decoded.size(); ++n) {
      // Brings a property of any numeric type to an optional double. The requires test drops the
      // conversion for value types that cannot become a number, which would not compile otherwise.
      // Such a property yields no value here.
      const std::optional<double> got = std::visit(
          [&](const auto& c) -> std::optional<double> {
            const auto v = c->get_owned(n);
            if constexpr (requires { static_cast<double>(*v); }) {
              if (v) return static_cast<double>(*v);
            }
            return std::nullopt;
          },
          props[p].values.variant());
      if (std::isnan(decoded[n])) {
        EXPECT_EQ(got, std::nullopt) << n;
        ++masked;
      } else {
        // Equality is exact on purpose. A Float32 widens to double without change, so scaling done
        // in another precision than numpy's would show as a difference in the last digits.
        EXPECT_EQ(got, decoded[n]) << n;
      }
    }
    // Every case masks some values or none, as its attributes say; the script's values are
    // chosen so that each mask meets some of them.
    const bool masking = name.find("missing") != std::string::npos || name.find("fill") != std::string::npos ||
                         name.find("range") != std::string::npos;
    // Proves that the masks meet data. The stored values are 7 n - 40: int_missing masks -12,
    // which is n = 4, and unsafe_missing masks 107, 114 and 121 by its valid_max of 100, while its
    // missing value 1.5 fits no int16 and masks nothing.
    if (masking) {
      EXPECT_GT(masked, 0u);
    }
  }
  // Matches the script's table of 15 cases. Without it a list of types cut short would end the
  // loop early and still pass, so a case added to the script needs this number raised.
  EXPECT_EQ(p, 15u);
}

TEST_F(NetCdf, DataVariableLengthsMustMatchTheCoordinates) {
  // A data variable over dimensions named x, y, z that are longer than the coordinates.
  ASSERT_TRUE(ncgen(dir, "long", R"(netcdf l { dimensions: x = 2 ; y = 2 ; z = 2 ; xl = 3 ;
variables: double x(x) ; double y(y) ; double z(z) ; :title = "t" ;
data: x = 0, 1 ; y = 0, 1 ; z = 0, 1 ; })"));
  // Build it through the library: a group whose "x" dimension differs from the variable x.
  const std::string path = (dir / "mismatch.nc").string();
  int nc = 0, dx = 0, dy = 0, dz = 0, vx = 0, vy = 0, vz = 0, vd = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
  ASSERT_EQ(nc_def_dim(nc, "x", 4, &dx), NC_NOERR);
  ASSERT_EQ(nc_def_dim(nc, "y", 2, &dy), NC_NOERR);
  ASSERT_EQ(nc_def_dim(nc, "z", 2, &dz), NC_NOERR);
  int xs = 0;
  // The variable x runs over this dimension of 2, while d runs over the dimension named x with 4.
  // NetCDF allows a variable to share its name with a dimension it does not use, and that is how
  // the lengths come apart.
  ASSERT_EQ(nc_def_dim(nc, "xs", 2, &xs), NC_NOERR);
  ASSERT_EQ(nc_def_var(nc, "x", NC_DOUBLE, 1, &xs, &vx), NC_NOERR);
  ASSERT_EQ(nc_def_var(nc, "y", NC_DOUBLE, 1, &dy, &vy), NC_NOERR);
  ASSERT_EQ(nc_def_var(nc, "z", NC_DOUBLE, 1, &dz, &vz), NC_NOERR);
  const int dims[3] = {dx, dy, dz};
  ASSERT_EQ(nc_def_var(nc, "d", NC_DOUBLE, 3, dims, &vd), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "title", 1, "t"), NC_NOERR);
  const double two[2] = {0, 1};
  // No nc_enddef is needed before writing, since the library leaves define mode by itself for
  // netCDF-4 files. The variable d gets no values, because the refusal is about its declared
  // shape.
  ASSERT_EQ(nc_put_var_double(nc, vx, two), NC_NOERR);
  ASSERT_EQ(nc_put_var_double(nc, vy, two), NC_NOERR);
  ASSERT_EQ(nc_put_var_double(nc, vz, two), NC_NOERR);
  // Closing writes the file out, so it has to happen before the parser opens it.
  ASSERT_EQ(nc_close(nc), NC_NOERR);
  kyr_parsers::testing::RecordingSink sink;
  auto r = NetCdfParser().parse_file(source(), "mismatch.nc", sink);
  ASSERT_FALSE(r);
  // The data variable has 4 * 2 * 2 = 16 values for 8 grid points. Reading it with either count
  // would assign values to the wrong points, so the message gives both shapes.
  EXPECT_EQ(r.error().display(),
            "The data variable d has 4 x 2 x 2 values, the coordinates give 2 x 2 x 2 grid points (mismatch.nc, variable d)");
  EXPECT_TRUE(sink.calls().empty());
}

/// Writes a netCDF-4 grid of nx x ny x nz through the library: coordinates 0, 1, ... (only the
/// first two written along a long axis when `sparse`), and one double variable d(x, y, z) holding
/// i + 1000 j + 10^6 k, or, when `sparse`, declared in chunks and never written.
void write_grid(const std::filesystem::path& path, std::size_t nx, std::size_t ny, std::size_t nz, bool sparse,
                int variables = 1) {
  // The fatal assertions need a function that returns void, and they leave this function alone: a
  // caller goes on after a failed step and meets an incomplete file when it parses it.
  int nc = 0, d[3] = {}, v[3] = {}, data = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
  const char* names[3] = {"x", "y", "z"};
  const std::size_t n[3] = {nx, ny, nz};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(nc_def_dim(nc, names[k], n[k], &d[k]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, names[k], NC_DOUBLE, 1, &d[k], &v[k]), NC_NOERR);
    // A chunk may not be longer than a dimension of fixed length, hence the minimum. Chunks keep a
    // long axis cheap: of 2^30 coordinates, the one chunk with the two written values is stored
    // instead of 8 GiB.
    const std::size_t chunk = std::min<std::size_t>(n[k], 1024);
    ASSERT_EQ(nc_def_var_chunking(nc, v[k], NC_CHUNKED, &chunk), NC_NOERR);
  }
  ASSERT_EQ(nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data), NC_NOERR);
  if (sparse) {
    // Chunked storage lets the file go without space for chunks that were never written, so the
    // variable can declare billions of values and store none.
    const std::size_t chunks[3] = {std::min<std::size_t>(nx, 256), std::min<std::size_t>(ny, 256), 1};
    ASSERT_EQ(nc_def_var_chunking(nc, data, NC_CHUNKED, chunks), NC_NOERR);
    // Further sparse variables "e", "f", ... of the same shape.
    for (int i = 1; i < variables; ++i) {
      // The names count on from "d": with three variables they are d, e and f, and f is the one
      // the refusal of the third sparse case must name.
      const std::string name(1, static_cast<char>('d' + i));
      int more = 0;
      ASSERT_EQ(nc_def_var(nc, name.c_str(), NC_DOUBLE, 3, d, &more), NC_NOERR);
      ASSERT_EQ(nc_def_var_chunking(nc, more, NC_CHUNKED, chunks), NC_NOERR);
    }
  }
  ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "title", 1, "t"), NC_NOERR);
  ASSERT_EQ(nc_enddef(nc), NC_NOERR);
  for (int k = 0; k < 3; ++k) {
    // The first two coordinates, 0 and 1, are enough to give an axis a step. An axis of at most
    // 1024 values is written in full even when sparse, so the small 4 x 4 x 4 grid has complete
    // coordinates and lacks nothing but its data.
    const std::size_t start = 0, count = sparse && n[k] > 1024 ? 2 : n[k];
    std::vector<double> c(count);
    for (std::size_t i = 0; i < count; ++i) c[i] = static_cast<double>(i);
    ASSERT_EQ(nc_put_vara_double(nc, v[k], &start, &count, c.data()), NC_NOERR);
  }
  if (!sparse) {
    // Filled in the order of the file, z fastest, at (i * ny + j) * nz + k. This is the opposite
    // of the order values_off reads in, so a reader that copied the values straight through would
    // fail.
    std::vector<double> values(nx * ny * nz);
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t k = 0; k < nz; ++k) values[(i * ny + j) * nz + k] = static_cast<double>(i + 1000 * j + 1000000 * k);
    ASSERT_EQ(nc_put_var_double(nc, data, values.data()), NC_NOERR);
  }
  ASSERT_EQ(nc_close(nc), NC_NOERR);
}

// A variable over the grid's dimensions in another order is put into the grid's order in tiles:
// counts that are no multiple of a tile, and each order of the three where the file's fastest
// axis is z, y or x, contiguous and chunked.
TEST_F(NetCdf, OtherDimensionOrdersReadWholeInTheGridsOrder) {
  constexpr const char* kScript = R"PY(
import sys
import numpy as np
import netCDF4
out = sys.argv[1]
nx, ny, nz = 37, 34, 21
i, j, k = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing='ij')
v = (i + 100 * j + 10000 * k).astype('f8')
for dims, contiguous in (('yxz', True), ('zxy', False), ('yzx', True), ('xzy', False)):
    with netCDF4.Dataset(f'{out}/{dims}.nc', 'w', format='NETCDF4') as ds:
        ds.title = dims
        for a, n in zip('xyz', (nx, ny, nz)):
            ds.createDimension(a, n)
            ds.createVariable(a, 'f8', (a,))[:] = np.arange(n) * 2.0
        w = ds.createVariable('v', 'f8', tuple(dims), contiguous=contiguous)
        w[:] = v.transpose(*['xyz'.index(a) for a in dims])
)PY";
  // The four orders here are those that are neither the grid's order nor its reverse, so each of
  // them mixes the axes and none can be handled by one plain copy or one full reversal.
  kyr_testing::write_file(dir / "large_orders.py", kScript);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (dir / "large_orders.py").string(),
                                      dir.path().string(), (dir / "large_orders.log").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << kyr_testing::read_file(dir / "large_orders.log");
  // These counts repeat the ones in the script and have to change together with them.
  const std::size_t nx = 37, ny = 34, nz = 21;
  for (const char* order : {"yxz", "zxy", "yzx", "xzy"}) {
    SCOPED_TRACE(order);
    auto g = parse_file_in_memory(NetCdfParser(), source(), std::string(order) + ".nc");
    ASSERT_TRUE(g) << g.error().full();
    const auto& props = g->get_if<SubdividedGeometry>()->parts.at(0).common().properties;
    ASSERT_EQ(props.size(), 1u);
    const auto& d = props[0].values.as<PropertyValueType::Float64>();
    ASSERT_EQ(d.len(), nx * ny * nz);
    // The values are i + 100 j + 10000 k. As i stays below 37 and 100 j below 3400, each cell
    // holds a number of its own, so any two cells exchanged at the edge of a tile are counted.
    EXPECT_EQ(values_off(d, nx, ny, nz, 100, 10000), 0u) << "x fastest, then y, then z";
  }
}

TEST_F(NetCdf, RowsLongerThanABlockAreReadInPieces) {
  // 2^18 + 3 values along x: more than one read block per row.
  const std::size_t nx = (std::size_t{1} << 18) + 3, ny = 2, nz = 2;
  // The count along x, 262147, is odd, so no block size that is a power of two above 1 divides it
  // and the last piece of a row is a short one. The whole grid has 262147 * 2 * 2 = 1048588
  // values, all of them written.
  write_grid(dir / "long_rows.nc", nx, ny, nz, false);
  auto g = parse_file_in_memory(NetCdfParser(), source(), "long_rows.nc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& props = g->get_if<SubdividedGeometry>()->parts.at(0).common().properties;
  ASSERT_EQ(props.size(), 1u);
  const auto& d = props[0].values.as<PropertyValueType::Float64>();
  ASSERT_EQ(d.len(), nx * ny * nz);
  // Checks the joins between pieces as well: a piece read at a wrong offset moves a whole run of
  // values and gives a large count.
  EXPECT_EQ(values_off(d, nx, ny, nz, 1000, 1000000), 0u) << "x fastest, then y, then z";
}

TEST_F(NetCdf, DeclaredGridsWithoutStoredValuesAreRefused) {
  // A few kilobytes that declare billions of values: refused before anything is read or begun.
  struct Case {
    std::size_t nx, ny, nz;
    int variables;
    std::string message;
  };
  // The first case declares 2^32 values and the second 2^33. Both are multiples of 2^32, so a
  // product held in 32 bits would come out as 0 and look harmless. In the third case each variable
  // declares 2048 * 2048 * 2 = 8388608 values: d and e together, 16777216, still pass, and f takes
  // the sum over the allowance.
  const Case cases[] = {
      {std::size_t{1} << 30, 2, 2, 1,
       "The data variable d declares 1073741824 x 2 x 2 values, but the file stores only 0 of them (sparse.nc, variable d)"},
      {65536, 65536, 2, 1,
       "The data variable d declares 65536 x 65536 x 2 values, but the file stores only 0 of them (sparse.nc, variable d)"},
      // The fill values allowed are counted over the whole file: each variable alone is within
      // the allowance, the three together are not.
      {2048, 2048, 2, 3,
       "The data variable f declares 2048 x 2048 x 2 values, but the file stores only 0 of them (sparse.nc, variable f)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nx);
    write_grid(dir / "sparse.nc", c.nx, c.ny, c.nz, true, c.variables);
    // Confirms the premise of the case: if the library stored the declared values after all, the
    // refusal would have no reason.
    EXPECT_LT(std::filesystem::file_size(dir / "sparse.nc"), 100000u);
    kyr_parsers::testing::RecordingSink sink;
    auto r = NetCdfParser().parse_file(source(), "sparse.nc", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty());
  }
  // A small grid of unwritten values reads as its fill values.
  write_grid(dir / "unwritten.nc", 4, 4, 4, true);
  auto small = parse_file_in_memory(NetCdfParser(), source(), "unwritten.nc");
  EXPECT_TRUE(small) << small.error().full();
}

// Covers what the listing takes from a file without its grid values: the name, the SRS from the
// epsg attribute of x, the global attributes, and the types of the properties.
TEST_F(NetCdf, HeaderListsAttributesPropertiesAndSrs) {
  struct Case {
    std::string label;
    std::string cdl;
    std::optional<std::int32_t> epsg;
  };
  // The attribute counts when it is an integer or a char text that is a plain number. The same
  // digits in a netCDF-4 string give no SRS, although a title may be stored as one, and on a data
  // variable the attribute has no effect. A rejected code is no error: the listing succeeds
  // without an SRS.
  const std::vector<Case> cases = {
      {"integer epsg", grid_cdl(), 25832},
      {"text epsg with a plus", grid_cdl("", "", "x:epsg = \"+25832\" ;"), 25832},
      {"string epsg", grid_cdl("", "", "string x:epsg = \"25832\" ;"), std::nullopt},
      {"float epsg", grid_cdl("", "", "x:epsg = 25832.0 ;"), std::nullopt},
      {"blank in the text", grid_cdl("", "", "x:epsg = \" 25832\" ;"), std::nullopt},
      {"epsg on a data variable", grid_cdl("", "temp:epsg = 25832 ;", ""), std::nullopt},
      // Auxiliary coordinates name no SRS.
      {"float epsg and coordinates", grid_cdl("double t2(x, y, z) ; t2:coordinates = \"lon lat\" ;", "", "x:epsg = 1.0 ;"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(ncgen(dir, "h", c.cdl)) << kyr_testing::read_file(dir / "ncgen.log");
    auto h = parse_header(source(), "h.nc");
    ASSERT_TRUE(h) << h.error().full();
    ASSERT_EQ(h->size(), 1u);
    const auto& r = (*h)[0];
    EXPECT_EQ(r.name, "Basin model");
    EXPECT_EQ(r.feature_type, FeatureGeometryType::Voxet);
    if (c.epsg) {
      ASSERT_TRUE(r.srs);
      EXPECT_EQ(r.srs->epsg, *c.epsg);
      // The PROJ.4 text is made from the code alone, as in "+init=epsg:25832".
      EXPECT_EQ(r.srs->proj4, fmt::format("+init=epsg:{}", *c.epsg));
    } else {
      EXPECT_EQ(r.srs, std::nullopt);
    }
  }
  // The string variable t is listed with its type although reading a file that has one is refused,
  // so the listing succeeds for files that the parser then turns down.
  ASSERT_TRUE(ncgen(dir, "h", grid_cdl("ubyte u(x, y, z) ; string t(x, y, z) ;")));
  auto h = parse_header(source(), "h.nc");
  ASSERT_TRUE(h) << h.error().full();
  const auto& r = (*h)[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.attributes) keys.push_back(kyr_geometry::object_attribute_key_display(k));
  // Global attributes keep the order of the file, and the title stays among them although it also
  // serves as the name. Attributes of variables, such as missing_value, do not appear.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "institution", "version"}));
  EXPECT_EQ(r.attributes[2].second, kyr_geometry::ObjectAttributeValue::integer(3));
  using K = kyr_geometry::ObjectAttributeValue::Tag;
  // The kinds run parallel to the attributes: the entry at an index describes the attribute at
  // that index.
  EXPECT_EQ(r.attribute_kinds, (std::vector<K>{K::String, K::String, K::Integer}));
  const std::vector<HeaderPropertyDescriptor> want = {{"temp", 0, ParserPropertyType::Float64},
                                                      {"f", 0, ParserPropertyType::Float32},
                                                      {"s", 0, ParserPropertyType::Int64},
                                                      {"u", 0, ParserPropertyType::Int64},
                                                      {"t", 0, ParserPropertyType::String}};
  EXPECT_EQ(r.properties, want);

  // (A grid of x, y and z coordinates alone: a file without a grid is refused by the listing.)
  ASSERT_TRUE(ncgen(dir, "untitled",
                    R"(netcdf u { dimensions: x = 2 ; y = 2 ; z = 2 ; variables: double x(x) ; double y(y) ; double z(z) ;
                       data: x = 0, 1 ; y = 0, 1 ; z = 0, 1 ; })"));
  // No title: the file's name names the grid; a title of another type names nothing.
  auto untitled = parse_header(source(), "untitled.nc");
  // The file has coordinates and no data variable, which is enough for a listing.
  ASSERT_TRUE(untitled) << untitled.error().full();
  EXPECT_EQ(untitled->at(0).name, "untitled");
  ASSERT_TRUE(ncgen(dir, "numbered", R"(netcdf u { dimensions: x = 2 ; variables: double x(x) ; :title = 3.5 ; data: x = 0, 1 ; })"));
  auto numbered = parse_header(source(), "numbered.nc");
  ASSERT_FALSE(numbered);
  // The title is reported although the file also has neither y nor z. The wording differs from
  // that of parse_file, which begins with "No grid name found" for the same fault.
  EXPECT_EQ(numbered.error().display(),
            "Unnamed geometry: the global attribute \"title\" of the file numbered.nc is of type double, not a text");
}

TEST_F(NetCdf, AuxiliaryCoordinatesNeitherPlaceTheGridNorNameItsSrs) {
  // lat/lon over (y, x) named by one variable and the other way by another: the grid lies at its
  // own x, y and z, with no SRS; so too where the attributes name nothing the reader could use.
  const std::string cdl = R"(netcdf c {
dimensions: x = 2 ; y = 3 ; z = 2 ;
variables:
  double x(x) ; x:units = "m" ; double y(y) ; y:units = "m" ; double z(z) ;
  double lat(y, x) ; lat:units = "degrees_north" ;
  double lon(y, x) ; lon:units = "degrees_east" ;
  double a(x, y, z) ; a:coordinates = "lat lon" ;
  double b(x, y, z) ; b:coordinates = "lon lat" ;
  :title = "curvi" ;
data:
  x = 100, 130 ; y = 200, 210, 220 ; z = 5, 7 ;
  lat = 50, 50, 50.5, 50.5, 51, 51 ;
  lon = 8, 8.25, 8, 8.25, 8, 8.25 ;
})";
  struct Case {
    std::string from, to;
  };
  // Each case swaps one attribute for a variant: a name that does not exist, a third name, a
  // number instead of a text, and a latitude without units. The first pair is empty and leaves the
  // file as written above. None of them may turn into an error or move the grid.
  const std::vector<Case> cases = {
      {"", ""},
      {"b:coordinates = \"lon lat\"", "b:coordinates = \"lon h\""},
      {"a:coordinates = \"lat lon\"", "a:coordinates = \"lat lon z\""},
      {"b:coordinates = \"lon lat\"", "b:coordinates = 1"},
      {"lat:units = \"degrees_north\" ;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = cdl;
    // A text that does not occur makes find return npos and replace throw, so a case cannot pass
    // on an unchanged file by mistake.
    if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
    ASSERT_TRUE(ncgen(dir, "c", text)) << kyr_testing::read_file(dir / "ncgen.log");
    auto g = parse_file_in_memory(NetCdfParser(), source(), "c.nc");
    ASSERT_TRUE(g) << g.error().full();
    // These are the first values of x, y and z. Had lat and lon placed the grid, 50 and 8 would
    // stand here.
    EXPECT_EQ(g->common().origin, (kyr_geometry::Point{100, 200, 5}));
    const auto& voxet = *g->get_if<SubdividedGeometry>()->parts[0].get_if<kyr_geometry::RegularGrid>();
    // The steps are 130 - 100 = 30, 210 - 200 = 10 and 7 - 5 = 2, each along its own axis, so the
    // curved lat and lon neither turn nor stretch the grid.
    EXPECT_EQ(voxet.orientation, (kyr_geometry::GridOrientation{{30, 0, 0}, {0, 10, 0}, {0, 0, 2}}));
    auto h = parse_header(source(), "c.nc");
    ASSERT_TRUE(h) << h.error().full();
    EXPECT_EQ(h->at(0).srs, std::nullopt);
  }
}

TEST(NetCdfHelpers, EpsgValues) {
  using V = kyr_geometry::ObjectAttributeValue;
  struct Case {
    V value;
    std::optional<std::uint32_t> code;
  };
  // The range is that of an unsigned 32-bit number: 4294967295 is the last code taken and the next
  // one gives none, and neither does a longer text of digits. A text may begin with one plus but
  // needs digits after it, and blanks, a minus or a decimal point rule it out. A float is refused
  // even when it is whole.
  const std::vector<Case> cases = {
      {V::integer(25832), 25832u},     {V::integer(-1), std::nullopt}, {V::integer(4294967295LL), 4294967295u},
      {V::integer(4294967296LL), std::nullopt}, {V::string("+32632"), 32632u}, {V::string("32632"), 32632u},
      {V::string(" 32632"), std::nullopt}, {V::string("326.32"), std::nullopt}, {V::string("+"), std::nullopt},
      {V::string("-5"), std::nullopt}, {V::string("99999999999"), std::nullopt}, {V::float64(25832), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(epsg_code_of(c.value), c.code) << kyr_helper::debug_text(c.value);
}

// The same grid through the recorded sink and both upload streams.
std::string big_cdl() {
  // The placeholders have no names, so the arguments have to stay in the order x, y, z, d, n. The
  // grid has 20 * 30 * 10 = 6000 cells. In d the cells where (i + j + k) % 11 is 7 are missing,
  // which scatters nulls over the whole property. In n each cell has its own number, as 10 j + k
  // is at most 299 and stays below the 1000 of one step in i.
  return fmt::format(R"(netcdf big {{
dimensions: x = 20 ; y = 30 ; z = 10 ;
variables: double x(x) ; double y(y) ; double z(z) ;
  double d(x, y, z) ; d:missing_value = 7. ;
  int n(x, y, z) ;
  :title = "big" ;
data:
  x = {} ; y = {} ; z = {} ;
  d = {} ;
  n = {} ;
}}
)",
                     cdl_values(1, 1, 20, [](int, int, int k) { return k * 2.0; }),
                     cdl_values(1, 1, 30, [](int, int, int k) { return k * 3.0; }),
                     cdl_values(1, 1, 10, [](int, int, int k) { return k * 1.0; }),
                     cdl_values(20, 30, 10, [](int i, int j, int k) { return (i + j + k) % 11; }),
                     cdl_values(20, 30, 10, [](int i, int j, int k) { return i * 1000 + j * 10 + k; }));
}

// Parses the same file into the sinks listed here and compares the outcome with the geometry built
// in memory, so a sink that loses a null or changes the order of values is noticed.
TEST(NetCdfSinks, RecordedAndUploadedGridsEqualTheInMemoryOne) {
  kyr_testing::TempDir dir("netcdf-sinks");
  ASSERT_TRUE(ncgen(dir, "big", big_cdl()));
  std::vector<kyr_parsers::testing::SinkUnderTest> sinks;
  sinks.push_back(kyr_parsers::testing::recording_sink("recorded"));
  kyr_parsers::testing::expect_same_geometry_in_all_sinks(NetCdfParser(), InputDirectory{dir.path()}, "big.nc",
                                                          std::move(sinks));
  // The parser above is constructed directly. These lines check the other ways to it: by its
  // format, and by the extension "nc", which has to lead to exactly one reader so that the choice
  // is not ambiguous.
  auto made = make_file_parser(FileFormat::NETCDF, {});
  ASSERT_TRUE(made);
  EXPECT_EQ(reader_registry().find_by_extension("nc").size(), 1u);
}

// An empty fixture whose parameter is the kind of upload stream. Googletest makes a separate test
// of the one body below for each type in the list, so a new stream kind is covered by adding it
// there.
template <typename S>
class NetCdfUpload : public ::testing::Test {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
// Binds the list of types to the fixture, and has to stand before the first TYPED_TEST that uses
// it.
TYPED_TEST_SUITE(NetCdfUpload, FeatureStreams);

TYPED_TEST(NetCdfUpload, UploadsCarryAndStoreWhatMemoryHolds) {
  kyr_testing::TempDir dir("netcdf-upload");
  ASSERT_TRUE(ncgen(dir, "big", big_cdl()));
  const FileSource source = InputDirectory{dir.path()};
  // One fixture for each check, so what the first upload leaves behind cannot make up for
  // something the second one fails to store.
  upload_test::UploadFixture carried, stored;
  // The first check looks at what the upload carries, the second at what comes back by a download.
  // Both compare with the geometry in memory, so a fault can be placed on the way in or on the way
  // out.
  kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(carried, NetCdfParser(), source, "big.nc");
  kyr_parsers::testing::expect_download_equals_memory<TypeParam>(stored, NetCdfParser(), source, "big.nc");
}

} // namespace
} // namespace kyr_parsers::netcdf
