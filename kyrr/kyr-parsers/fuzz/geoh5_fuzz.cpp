// The geoh5 reader over odd but well-formed files: the fuzz bytes choose a tree that HDF5 then
// writes (objects with vertices and cells of any shape, written, chunked and never written, or
// declared far beyond what is stored; "Name" and "ID" attributes as one text, several texts,
// fixed-length texts or numbers; data entries of every type and association, colour maps), and
// the header, the colour maps and the reading of each object take it.

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_files.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/geoh5/reader.hpp"

namespace {

using kyr_parsers::fuzz::Choices;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = kyr_parsers::fuzz::process_folder("geoh5");
  return dir;
}

/// A text attribute in one of the forms files hold: one variable-length text (UTF-8 or ASCII),
/// several of them, a fixed-length text, or a number.
void text_attribute(hid_t at, const char* name, const std::string& value, Choices& c) {
  const std::size_t form = c.pick(8);
  hid_t type = -1, space = -1;
  if (form <= 3) {
    type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, form == 1 ? H5T_CSET_ASCII : H5T_CSET_UTF8);
    const hsize_t n = form == 3 ? 1 + c.pick(4) : 1;
    space = form == 3 ? H5Screate_simple(1, &n, nullptr) : H5Screate(H5S_SCALAR);
    std::vector<const char*> texts(n, value.c_str());
    const hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, type, texts.data());
    H5Aclose(a);
  } else if (form <= 5) {
    type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, value.size() + 1);
    space = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, type, value.c_str());
    H5Aclose(a);
  } else {
    type = H5Tcopy(H5T_NATIVE_INT32);
    const hsize_t n = 1 + c.pick(3);
    space = H5Screate_simple(1, &n, nullptr);
    const std::vector<std::int32_t> v(n, 7);
    const hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT32, v.data());
    H5Aclose(a);
  }
  H5Tclose(type);
  H5Sclose(space);
}

/// A dataset of `rows` (by `cols`) values: written whole when small, else chunked and written
/// at most in its first chunk.
void dataset(hid_t at, const char* name, hid_t file_type, hid_t memory_type, std::size_t element, hsize_t rows,
             hsize_t cols, Choices& c) {
  const int rank = cols == 0 ? 1 : 2;
  const hsize_t dims[2] = {rows, cols};
  const hid_t space = H5Screate_simple(rank, dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  const bool large = rows > 256;
  if (large || c.flag()) {
    const hsize_t chunk[2] = {std::max<hsize_t>(1, std::min<hsize_t>(rows, 64)), std::max<hsize_t>(1, cols)};
    H5Pset_chunk(dcpl, rank, chunk);
  }
  const hid_t d = H5Dcreate2(at, name, file_type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  if (d >= 0 && !large && c.pick(4) != 0) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(rows * std::max<hsize_t>(cols, 1)) * element);
    for (auto& b : bytes) b = c.byte() % 8; // small values: indices that may hit the vertices
    H5Dwrite(d, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
  }
  if (d >= 0) H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

hsize_t row_count(Choices& c) {
  switch (c.pick(6)) {
  case 0: return 0;
  case 1: return hsize_t{1} << (8 + c.pick(24)); // declared far beyond anything written
  default: return 1 + c.pick(6);
  }
}

void write_object(hid_t objects, const std::string& link, Choices& c) {
  const hid_t g = H5Gcreate2(objects, link.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (g < 0) return;
  if (c.pick(8) != 0) text_attribute(g, "Name", "object " + link, c);
  if (c.pick(8) != 0) text_attribute(g, "ID", link, c);
  if (c.flag()) {
    const double v = 1.5;
    const hid_t s = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(g, "Last focus", H5T_IEEE_F64LE, s, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_DOUBLE, &v);
    H5Aclose(a);
    H5Sclose(s);
  }
  const hid_t vertex = H5Tcreate(H5T_COMPOUND, 24);
  H5Tinsert(vertex, "x", 0, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "y", 8, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "z", 16, H5T_IEEE_F64LE);
  const hsize_t vertices = row_count(c);
  if (c.pick(8) != 0) dataset(g, "Vertices", vertex, vertex, 24, vertices, 0, c);
  H5Tclose(vertex);
  if (c.flag()) {
    const hsize_t widths[] = {2, 3, 4, 0};
    dataset(g, "Cells", H5T_STD_U64LE, H5T_NATIVE_UINT64, 8, row_count(c), widths[c.pick(4)], c);
  }
  if (c.pick(6) != 0) {
    const hid_t data = H5Gcreate2(g, "Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const std::size_t entries = c.pick(4);
    for (std::size_t e = 0; e < entries; ++e) {
      const std::string name = "d" + std::to_string(e);
      const hid_t entry = H5Gcreate2(data, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      text_attribute(entry, "ID", name, c);
      text_attribute(entry, "Name", name, c);
      const char* associations[] = {"Vertex", "Cell", "Object", "Face"};
      text_attribute(entry, "Association", associations[c.pick(4)], c);
      const hid_t file_types[] = {H5T_IEEE_F64LE, H5T_IEEE_F32LE, H5T_STD_I32LE, H5T_STD_U64LE, H5T_STD_U8LE, H5T_STD_I8LE};
      const hid_t memory_types[] = {H5T_NATIVE_DOUBLE, H5T_NATIVE_FLOAT, H5T_NATIVE_INT32, H5T_NATIVE_UINT64,
                                    H5T_NATIVE_UINT8, H5T_NATIVE_INT8};
      const std::size_t sizes[] = {8, 4, 4, 8, 1, 1};
      const std::size_t t = c.pick(6);
      const hsize_t rows = c.flag() ? vertices : row_count(c);
      dataset(entry, "Data", file_types[t], memory_types[t], sizes[t], rows, 0, c);
      if (c.pick(4) == 0) {
        const hid_t type_group = H5Gcreate2(entry, "Type", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t row = H5Tcreate(H5T_COMPOUND, 12);
        H5Tinsert(row, "Value", 0, H5T_IEEE_F64LE);
        H5Tinsert(row, "Red", 8, H5T_STD_U8LE);
        H5Tinsert(row, "Green", 9, H5T_STD_U8LE);
        H5Tinsert(row, "Blue", 10, H5T_STD_U8LE);
        H5Tinsert(row, "Alpha", 11, H5T_STD_U8LE);
        dataset(type_group, "Color map", row, row, 12, row_count(c), 0, c);
        H5Tclose(row);
        H5Gclose(type_group);
      }
      H5Gclose(entry);
    }
    H5Gclose(data);
  }
  H5Gclose(g);
}

bool write_file(const std::string& path, Choices& c) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (f < 0) return false;
  const hid_t root = H5Gcreate2(f, "GEOSCIENCE", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t groups = H5Gcreate2(root, "Groups", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t ws = H5Gcreate2(groups, "ws", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  text_attribute(ws, "ID", "ws", c);
  const hid_t objects = H5Gcreate2(ws, "Objects", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const std::size_t n = 1 + c.pick(3);
  for (std::size_t k = 0; k < n; ++k) write_object(objects, "o" + std::to_string(k), c);
  H5Gclose(objects);
  H5Gclose(ws);
  H5Gclose(groups);
  H5Gclose(root);
  return H5Fclose(f) >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices c(data, size);
  const std::string path = (folder() / "f.geoh5").string();
  std::filesystem::remove(path);
  bool written = false;
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    written = write_file(path, c);
  }
  if (!written) return 0;
  const kyr_parsers::FileSource source{kyr_parsers::InputDirectory{folder()}};
  (void)kyr_parsers::geoh5::parse_header(source, "f.geoh5", kyr_parsers::FeatureGeometryType::Undefined);
  (void)kyr_parsers::geoh5::read_geoh5_colormaps(folder(), "f.geoh5");
  for (int k = 0; k < 3; ++k) {
    const std::string object = "/GEOSCIENCE/Groups/ws/Objects/o" + std::to_string(k);
    (void)kyr_parsers::parse_file_in_memory(kyr_parsers::geoh5::GeoH5Parser(object), source, "f.geoh5");
  }
  std::filesystem::remove(path); // only the file of an input that stops the run stays behind
  return 0;
}
