// Small hostile files, made here, whose declared counts, field lists or compressed streams would
// make a reader take far more memory or work than the file holds: each is read or refused within
// the memory bound, in a child process whose peak memory is measured. Bombs are built from one
// compressed block written many times, so that making them costs little.

#include <gtest/gtest.h>

#include <hdf5.h>
#include <netcdf.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../src/gocad/reading.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_parsers/vtk/model.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/child_run.hpp"
#include "support/text_files.hpp"
#include "support/zlib_block.hpp"

namespace kyr_parsers {
namespace {

using test_support::ChildRun;
using test_support::kBoundKib;
using test_support::run_in_child;
using test_support::TextFiles;

/// Exit codes of the children: read as expected, refused with the expected text, or otherwise.
constexpr int kRead = 0, kRefused = 10, kWrong = 20;

/// The child's verdict on a reading: kRead when it succeeded and `expected` is empty, kRefused
/// when it failed with a text holding `expected`; the text goes to stderr otherwise.
template <typename R>
int verdict(const R& result, const std::string& expected) {
  if (result) return expected.empty() ? kRead : kWrong;
  const std::string text = result.error().display();
  if (!expected.empty() && text.find(expected) != std::string::npos) return kRefused;
  std::fprintf(stderr, "unexpected failure: %s\n", text.c_str());
  return kWrong;
}

void expect_bounded(const ChildRun& run, int expected_code) {
  EXPECT_EQ(run.exit_code, expected_code);
  EXPECT_LT(run.peak_growth_kib, kBoundKib) << "peak memory grew by " << run.peak_growth_kib << " KiB";
}

using test_support::zlib_block;

template <typename T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// ---- Isatis ------------------------------------------------------------------------------------

TEST(BoundedReading, IsatisFieldsTakeMemoryByTheirRowsNotABatchEach) {
  // 40,000 fields over a grid of two cells: a batch of 4096 rows per field would be 1.3 GB.
  constexpr int kFields = 40000;
  std::string text = "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
                     "#   x0= 0 , y0= 0 , z0= 0 ;\n#   dx= 1 , dy= 1 , dz= 1 ;\n#   nx= 2 , ny= 1 , nz= 1 ;\n"
                     "#   theta= 0 , phi= 0 , psi= 0\n";
  for (int f = 1; f <= kFields; ++f) text += fmt::format("# field={} , type=numeric , name=\"f{}\" , f_type=Decimal\n", f, f);
  text += "# csv_file=Y\n";
  for (int row = 0; row < 2; ++row) {
    std::string line;
    for (int f = 0; f < kFields; ++f) line += f == 0 ? "1.5" : ",1.5";
    text += line + "\n";
  }
  const TextFiles files({{"many.hd", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(isatis::IsatisParser(), files.source(), "many.hd");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
}

// ---- SFS ---------------------------------------------------------------------------------------

TEST(BoundedReading, SfsPropertyColumnsTakeMemoryByTheirRowsNotABatchEach) {
  // 100,000 number columns over two points: a batch of 4096 values per column would be 3.2 GB.
  constexpr int kColumns = 100000;
  std::string names, types, row;
  for (int c = 0; c < kColumns; ++c) {
    names += fmt::format("{}c{}", c == 0 ? "" : ";", c);
    types += c == 0 ? "float" : ";float";
    row += c == 0 ? "1.5" : ";1.5";
  }
  auto property_name = kyr_helper::sfs_property_file_name("many.sfs");
  ASSERT_TRUE(property_name);
  const TextFiles files({{"many.sfs", "multipoint z ((1 2 3), (4 5 6))"},
                         {*property_name, names + "\n" + types + "\n(" + row + ";" + row + ")\n"}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(sfs::SfsFileParser(false, {}), files.source(), "many.sfs");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
}

// ---- VTK XML -----------------------------------------------------------------------------------

/// A compressed array of `blocks` blocks of 1 MiB of zeros (UInt64 header), each block the same
/// zlib stream: 512 blocks take half a megabyte and inflate to 512 MiB.
std::string zero_blocks(std::size_t blocks) {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
  const std::string packed = zlib_block(std::string(kBlock, '\0'));
  std::string out = bytes_of<std::uint64_t>(blocks) + bytes_of<std::uint64_t>(kBlock) + bytes_of<std::uint64_t>(0);
  for (std::size_t k = 0; k < blocks; ++k) out += bytes_of<std::uint64_t>(packed.size());
  for (std::size_t k = 0; k < blocks; ++k) out += packed;
  return out;
}

TEST(BoundedReading, VtkXmlCompressedArraysAreHeldToThePiecesCounts) {
  const std::string bomb = zero_blocks(512);
  const auto file = [&](const std::string& piece, const std::string& body) {
    return "<VTKFile type=\"UnstructuredGrid\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"
           "<UnstructuredGrid><Piece " + piece + ">" + body +
           "</Piece></UnstructuredGrid><AppendedData encoding=\"raw\">_" + bomb + "</AppendedData></VTKFile>";
  };
  const std::string points = "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" "
                             "offset=\"0\"/></Points>";
  const std::string ascii_points = "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\">0 0 0 1 0 0 0 1 0"
                                   "</DataArray></Points>";
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"points past NumberOfPoints", file("NumberOfPoints=\"3\" NumberOfCells=\"0\"", points),
       "DataArray: the compressed blocks claim 67108864 values, more than the 9 the piece's counts allow"},
      {"points of a piece without counts", file("", points), "the piece declares no count that allows so many"},
      {"point data past NumberOfPoints",
       file("NumberOfPoints=\"3\" NumberOfCells=\"0\"",
            ascii_points + "<PointData><DataArray type=\"Float32\" Name=\"h\" format=\"appended\" offset=\"0\"/>"
                           "</PointData>"),
       "DataArray h: the compressed blocks claim 134217728 values, more than the 3"},
      {"cell data past NumberOfCells",
       file("NumberOfPoints=\"3\" NumberOfCells=\"1\"",
            ascii_points + "<CellData><DataArray type=\"UInt8\" Name=\"c\" NumberOfComponents=\"2\" "
                           "format=\"appended\" offset=\"0\"/></CellData>"),
       "more than the 2 the piece's counts allow"},
      {"connectivity past the last offset",
       file("NumberOfPoints=\"3\" NumberOfCells=\"1\"",
            ascii_points + "<Cells><DataArray type=\"Int64\" Name=\"connectivity\" format=\"appended\" offset=\"0\"/>"
                           "<DataArray type=\"Int64\" Name=\"offsets\">3</DataArray>"
                           "<DataArray type=\"UInt8\" Name=\"types\">5</DataArray></Cells>"),
       "DataArray connectivity: the compressed blocks claim 67108864 values, more than the 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
      return verdict(vtk::import_xml(bytes), c.message);
    });
    expect_bounded(run, kRefused);
  }
}

// ---- HDF5: geoh5, netCDF-4, the RESQML companion ----------------------------------------------

/// Writes the HDF5 bombs with h5py: each dataset is 12 chunks of 1 Mi rows of zeros, every chunk
/// the same deflate stream written directly (288 MiB of vertices or points from 300 KB).
///  - bomb.geoh5: the point set "p" with such vertices, "small" of 1000 compressed vertices;
///    "lines" whose vertex item's colour map has no entries, and "tin" with a colour map of one
///    entry
///  - bomb.epc with bomb.h5: the point set of the reader fixtures' POINTS uuid over such points
/// and the lying chunks: one deflate stream of 400 MiB of zeros (405 KB, made from one
/// fully-flushed segment repeated), kept in lie.zlib and written as the first chunk of
///  - lie.geoh5: the point set "lie" of 1000 vertices in chunks of 100 (2400 bytes), shuffled
///    and deflated; "fine", the same values honestly shuffled, deflated and checksummed; "masked",
///    whose first chunk is stored with deflate skipped, its bytes a deflate stream that would
///    inflate past the chunk
///  - lie.epc with lie.h5: the POINTS point set over 1000 x 3 doubles in chunks of 100 rows
constexpr const char* kHdf5Script = R"PY(
import os, struct, sys, zlib
import numpy as np
import h5py
out, fixtures = sys.argv[1], sys.argv[2]
sys.path.insert(0, fixtures)
import make_reader_fixtures as m

rows = 1 << 20
chunk = zlib.compress(bytes(rows * 24), 9)
vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
cm = np.dtype([('Value', '<f8'), ('Red', 'u1'), ('Green', 'u1'), ('Blue', 'u1'), ('Alpha', 'u1')])

def obj(objs, link, verts, cells=None):
    g = objs.create_group(link)
    g.attrs['Name'] = link
    g.attrs['ID'] = link
    g.create_dataset('Vertices', data=np.array(verts, dtype=vt))
    if cells is not None:
        g.create_dataset('Cells', data=np.array(cells, dtype='<u8'))
    g.create_group('Data')
    return g

def mapped(g, entries):
    e = g['Data'].create_group('c')
    e.attrs['ID'] = 'c'
    e.attrs['Name'] = 'c'
    e.attrs['Association'] = 'Vertex'
    e.create_dataset('Data', data=np.zeros(len(g['Vertices'])))
    t = e.create_group('Type')
    t.create_dataset('Color map', data=np.array(entries, dtype=cm), maxshape=(None,))
    t.attrs['Transparent no data'] = np.int32(0)

with h5py.File(os.path.join(out, 'bomb.geoh5'), 'w') as f:
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    objs = ws.create_group('Objects')
    p = objs.create_group('p')
    p.attrs['Name'] = 'Bomb'
    p.attrs['ID'] = 'p'
    d = p.create_dataset('Vertices', shape=(12 * rows,), chunks=(rows,), dtype=vt, compression='gzip')
    for k in range(12):
        d.id.write_direct_chunk((k * rows,), chunk)
    p.create_group('Data')
    s = objs.create_group('small')
    s.attrs['Name'] = 'Small'
    s.attrs['ID'] = 'small'
    s.create_dataset('Vertices', data=np.zeros(1000, dtype=vt), chunks=(100,), compression='gzip')
    s.create_group('Data')
    mapped(obj(objs, 'lines', [(0, 0, 0), (1, 0, 0)], [(0, 1)]), [])
    mapped(obj(objs, 'tin', [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]), [(1.0, 1, 2, 3, 4)])

with h5py.File(os.path.join(out, 'bomb.h5'), 'w') as f:
    d = f.create_dataset('/points/xyz', shape=(12 * rows, 3), chunks=(rows, 3), dtype='<f8', compression='gzip')
    for k in range(12):
        d.id.write_direct_chunk((k * rows, 0), chunk)
def point_package(name):
    m.package(os.path.join(out, name + '.epc'), name + '.h5', [
        ("EpcExternalPartReference", m.HDF, m.hdf_proxy_part(), []),
        ("LocalDepth3dCrs", m.CRS_DOWN, m.crs(m.CRS_DOWN, "LocalDepth3dCrs", True, 23031), []),
        ("PointSetRepresentation", m.POINTS, m.point_set(m.POINTS, "Bomb", m.CRS_DOWN, m.explicit("/points/xyz")),
         [m.CRS_DOWN, m.HDF]),
    ])
point_package('bomb')

mib = bytes(1 << 20)
c = zlib.compressobj(9)
head = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
segment = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
tail = c.flush()
n = 400 << 20
lie = head + segment * 399 + tail[:-4] + struct.pack('>I', ((n % 65521) << 16) | 1)
with open(os.path.join(out, 'lie.zlib'), 'wb') as f:
    f.write(lie)
honest = zlib.compress(bytes(2400), 9)

with h5py.File(os.path.join(out, 'lie.geoh5'), 'w') as f:
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    objs = ws.create_group('Objects')
    def points(link, **filters):
        g = objs.create_group(link)
        g.attrs['Name'] = link
        g.attrs['ID'] = link
        g.create_group('Data')
        return g.create_dataset('Vertices', shape=(1000,), chunks=(100,), dtype=vt, compression='gzip', **filters)
    d = points('lie', shuffle=True)
    d.id.write_direct_chunk((0,), lie)
    for k in range(1, 10):
        d.id.write_direct_chunk((k * 100,), honest)
    d = points('fine', shuffle=True, fletcher32=True)
    d[:] = np.array([(k, 2 * k, 3 * k) for k in range(1000)], dtype=vt)
    d = points('masked')
    skipped = zlib.compress(bytes(2400 * 100), 9)
    d.id.write_direct_chunk((0,), skipped + bytes(2400 - len(skipped)), filter_mask=1)
    for k in range(1, 10):
        d.id.write_direct_chunk((k * 100,), honest)

with h5py.File(os.path.join(out, 'lie.h5'), 'w') as f:
    d = f.create_dataset('/points/xyz', shape=(1000, 3), chunks=(100, 3), dtype='<f8', compression='gzip')
    d.id.write_direct_chunk((0, 0), lie)
    for k in range(1, 10):
        d.id.write_direct_chunk((k * 100, 0), honest)
point_package('lie')
)PY";

class BoundedHdf5 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-bounded-hdf5");
    const auto script = dir_->path() / "bombs.py";
    std::ofstream(script) << kHdf5Script;
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} {}", script.string(), dir_->path().string(),
                                        KYR_PARSERS_RESQML_FIXTURES);
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "the HDF5 bombs could not be written"; }
  static const std::filesystem::path& dir() { return dir_->path(); }
  static FileSource source() { return InputDirectory{dir_->path()}; }

  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* BoundedHdf5::dir_ = nullptr;
bool BoundedHdf5::made_ = false;

TEST_F(BoundedHdf5, Geoh5VerticesInflatingPastTheLimitAreRefused) {
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/p"), source(), "bomb.geoh5");
    return verdict(g, "The compressed dataset Vertices would inflate to 301989888 bytes, more than the");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, TheLimitIsASetting) {
  // A small compressed point set reads under the default limit and is refused under none.
  const auto read = [&](const Hdf5Limits& limits) {
    geoh5::GeoH5Parser parser("/GEOSCIENCE/Groups/ws/Objects/small");
    parser.hdf5_limits = limits;
    return parse_file_in_memory(parser, source(), "bomb.geoh5");
  };
  const Hdf5Limits defaults;
  EXPECT_EQ(defaults.max_inflation, 100u);
  EXPECT_EQ(defaults.allowance_bytes, std::uint64_t{16} << 20);
  auto g = read(defaults);
  ASSERT_TRUE(g) << g.error().full();
  auto refused = read(Hdf5Limits{0, 0});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("The compressed dataset Vertices would inflate to 24000 bytes, more than "
                                           "the 0 bytes left"),
            std::string::npos)
      << refused.error().display();
}

TEST_F(BoundedHdf5, Geoh5ColourMapWithoutEntriesLeavesItsObjectsMapsOut) {
  auto maps = geoh5::read_geoh5_colormaps(dir(), "bomb.geoh5");
  ASSERT_TRUE(maps) << maps.error().full();
  ASSERT_EQ(maps->size(), 1u);
  EXPECT_EQ((*maps)[0].name, "tin_c_colormap");
}

TEST_F(BoundedHdf5, ResqmlCompanionPointsInflatingPastTheLimitAreRefused) {
  const auto run = run_in_child([&] {
    auto uuid = resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
    if (!uuid) return kWrong;
    auto g = parse_file_in_memory(resqml::ResqmlParser(*uuid, FeatureGeometryType::Undefined), source(), "bomb.epc");
    return verdict(g, "The compressed dataset /points/xyz would inflate to 301989888 bytes");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, NetcdfVariableInflatingPastTheLimitIsRefused) {
  // d(x, y, z) over 256 x 256 x 512 doubles (256 MiB) in four deflated chunks of zeros, each the
  // same stream written directly into the netCDF-4 file's dataset.
  const auto path = dir() / "bomb.nc";
  int nc = 0, d[3] = {}, v[3] = {}, data = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
  const char* names[3] = {"x", "y", "z"};
  const std::size_t n[3] = {256, 256, 512};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(nc_def_dim(nc, names[k], n[k], &d[k]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, names[k], NC_DOUBLE, 1, &d[k], &v[k]), NC_NOERR);
  }
  ASSERT_EQ(nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data), NC_NOERR);
  const std::size_t chunks[3] = {64, 256, 512};
  ASSERT_EQ(nc_def_var_chunking(nc, data, NC_CHUNKED, chunks), NC_NOERR);
  ASSERT_EQ(nc_def_var_deflate(nc, data, 0, 1, 9), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "title", 4, "bomb"), NC_NOERR);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> axis(n[k]);
    for (std::size_t i = 0; i < n[k]; ++i) axis[i] = static_cast<double>(i);
    ASSERT_EQ(nc_put_var_double(nc, v[k], axis.data()), NC_NOERR);
  }
  ASSERT_EQ(nc_close(nc), NC_NOERR);
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    const std::string chunk = zlib_block(std::string(std::size_t{64} * 256 * 512 * 8, '\0'));
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t dataset = H5Dopen2(file, "d", H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    for (hsize_t k = 0; k < 4; ++k) {
      const hsize_t offset[3] = {64 * k, 0, 0};
      EXPECT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset, chunk.size(), chunk.data()), 0);
    }
    H5Dclose(dataset);
    H5Fclose(file);
  }
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(netcdf::NetCdfParser(), source(), "bomb.nc");
    return verdict(g, "The compressed dataset d would inflate to 268435456 bytes");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, DeflatedChunksInflatingPastTheirSizeAreRefusedBeforeReading) {
  // The file's account allows the 24,000 bytes the datasets declare; the first chunk's stream
  // alone would make HDF5 inflate 400 MiB.
  struct Case {
    const char* label;
    std::function<Result<kyr_geometry::BufferedGeometry>()> read;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"geoh5",
       [] { return parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/lie"), source(), "lie.geoh5"); },
       "The compressed dataset Vertices would inflate its chunk at (0) past the 2400 bytes of a chunk"},
      {"RESQML companion",
       [] {
         auto uuid = resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
         if (!uuid) return Result<kyr_geometry::BufferedGeometry>(kyr_helper::fail_message("no uuid"));
         return parse_file_in_memory(resqml::ResqmlParser(*uuid, FeatureGeometryType::Undefined), source(), "lie.epc");
       },
       "The compressed dataset /points/xyz would inflate its chunk at (0, 0) past the 2400 bytes of a chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] { return verdict(c.read(), c.message); });
    expect_bounded(run, kRefused);
  }
}

TEST_F(BoundedHdf5, HonestDeflatedChunksStillRead) {
  // Shuffled, deflated and checksummed (Fletcher32 after deflate); and a chunk stored with
  // deflate skipped, whose bytes are not inflated.
  for (const char* link : {"fine", "masked"}) {
    SCOPED_TRACE(link);
    auto g = parse_file_in_memory(geoh5::GeoH5Parser(fmt::format("/GEOSCIENCE/Groups/ws/Objects/{}", link)), source(),
                                  "lie.geoh5");
    ASSERT_TRUE(g) << g.error().full();
  }
}

TEST_F(BoundedHdf5, NetcdfVariableWithALyingDeflatedChunkIsRefused) {
  // d(x, y, z) over 4 x 4 x 4 doubles in one deflated chunk of 512 bytes, written directly as
  // the 400 MiB stream.
  const auto path = dir() / "lie.nc";
  int nc = 0, d[3] = {}, v[3] = {}, data = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
  const char* names[3] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(nc_def_dim(nc, names[k], 4, &d[k]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, names[k], NC_DOUBLE, 1, &d[k], &v[k]), NC_NOERR);
  }
  ASSERT_EQ(nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data), NC_NOERR);
  const std::size_t chunks[3] = {4, 4, 4};
  ASSERT_EQ(nc_def_var_chunking(nc, data, NC_CHUNKED, chunks), NC_NOERR);
  ASSERT_EQ(nc_def_var_deflate(nc, data, 0, 1, 9), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "title", 3, "lie"), NC_NOERR);
  const double axis[4] = {0, 1, 2, 3};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(nc_put_var_double(nc, v[k], axis), NC_NOERR);
  ASSERT_EQ(nc_close(nc), NC_NOERR);
  {
    std::ifstream in(dir() / "lie.zlib", std::ios::binary);
    const std::string lie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(lie.size(), 400000u);
    const kyr_helper::Hdf5NetcdfLock lock;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t dataset = H5Dopen2(file, "d", H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    const hsize_t offset[3] = {0, 0, 0};
    EXPECT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset, lie.size(), lie.data()), 0);
    H5Dclose(dataset);
    H5Fclose(file);
  }
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(netcdf::NetCdfParser(), source(), "lie.nc");
    return verdict(g, "The compressed dataset d would inflate its chunk at (0, 0, 0) past the 512 bytes of a chunk");
  });
  expect_bounded(run, kRefused);
}

// ---- GOCAD -------------------------------------------------------------------------------------

TEST(BoundedReading, GocadObjectBuffersAreSizedByTheObject) {
  // 5,000 tiny objects: each header is read into a buffer of its own size, not of a mebibyte.
  std::string text;
  for (int k = 0; k < 5000; ++k)
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nVRTX 1 {} 0 0\nEND\n", k, k);
  const TextFiles files({{"many.vs", text}});
  {
    gocad::GocadReadOptions options;
    options.read_offset_start = 0;
    options.read_offset_end = 39;
    std::optional<std::uint64_t> limit;
    auto file = gocad::detail::open_object(options, files.source(), "many.vs", limit);
    ASSERT_TRUE(file) << file.error().full();
    gocad::detail::LimitedReader r(**file, limit);
    std::string buffer;
    auto got = gocad::detail::read_more_input(r, buffer, 1);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, 40u);
    EXPECT_LT(buffer.capacity(), 4096u);
    got = gocad::detail::read_more_input(r, buffer, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    EXPECT_LT(buffer.capacity(), 4096u);
  }
  const auto run = run_in_child([&] {
    auto headers = gocad::parse_header(files.source(), "many.vs", FeatureGeometryType::Undefined);
    if (!headers) return verdict(headers, "");
    if (headers->size() != 5000 || headers->back().name != "p4999") return kWrong;
    auto maps = gocad::read_region_colormaps(files.source(), "many.vs", FeatureGeometryType::Undefined);
    return verdict(maps, "");
  });
  expect_bounded(run, kRead);
}

TEST(BoundedReading, GocadObjectsWithPropertiesOfTheirOwnAreHeldToTheFile) {
  // Every part of a GOCAD file carries every object's properties, missing where its object
  // declares none: 2,000 point sets with a property of their own each would make 4 million list
  // entries and values (1.5 GB) from 150 KB. Refused before the body is read.
  const auto file = [](int objects) {
    std::string text;
    for (int k = 0; k < objects; ++k)
      text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES q{}\nVRTX 1 {} 0 0 {}\nEND\n", k, k, k, k);
    return text;
  };
  const TextFiles files({{"own.vs", file(2000)}, {"fewer.vs", file(200)}});
  const auto refused = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "own.vs");
    return verdict(g, "The file's 2000 objects declare 2000 properties between them, and every part carries all of "
                      "them, with a missing value for each vertex where its object declares none: they would take "
                      "more than the 68 MiB that a file of 149560 bytes allows (32 times its size plus 64 MiB)");
  });
  expect_bounded(refused, kRefused);
  // Within the allowance every part carries them all.
  const auto read = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "fewer.vs");
    if (!g) return verdict(g, "");
    const auto& parts = g->get_if<kyr_geometry::SubdividedGeometry>()->parts;
    if (parts.size() != 200) return kWrong;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const auto& properties = parts[k].common().properties;
      if (properties.size() != 200) return kWrong;
      for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto value = properties[i].values.as<kyr_geometry::PropertyValueType::Float64>().get_owned(0);
        if (properties[i].len() != 1 || value != (i == k ? std::optional<double>(double(k)) : std::nullopt))
          return kWrong;
      }
    }
    return kRead;
  });
  expect_bounded(read, kRead);
}

// ---- OBJ ---------------------------------------------------------------------------------------

TEST(BoundedReading, ObjGroupsTakeMemoryByTheirFaces) {
  // 40,000 groups of one triangle each.
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int k = 0; k < 40000; ++k) text += fmt::format("g g{}\nf 1 2 3\n", k);
  const TextFiles files({{"many.obj", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(obj::ObjParser(), files.source(), "many.obj");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
  std::printf("40,000 OBJ groups: %.2f s of CPU time\n", run.cpu_seconds);
}

TEST(BoundedReading, ObjMaterialLibraryNamedAgainIsReadOnce) {
  // 2,000 lines name one library of 1,000 materials: read each time, they would make 2 million.
  std::string mtl;
  for (int k = 0; k < 1000; ++k) mtl += fmt::format("newmtl m{}\nKd 0.5 0.5 0.5\nKa 0.1 0.1 0.1\nd 1\n", k);
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "mtllib m.mtl\n";
  text += "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m7\nf 1 2 3\n";
  const TextFiles files({{"m.mtl", mtl}, {"lib.obj", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(obj::ObjParser(), files.source(), "lib.obj");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
  std::printf("2,000 OBJ material library lines: %.2f s of CPU time\n", run.cpu_seconds);
}

} // namespace
} // namespace kyr_parsers
