// The HDF5 readers over chunks rewritten raw: the fuzz bytes choose a geoh5 point set (with a
// numeric or a text item, now and then; the texts' chunks stay as written) or a netCDF-4 grid
// whose chunked datasets run filter
// pipelines of deflate, shuffle, Fletcher32 and Blosc in any order (the netCDF ones as netCDF-C
// orders them), written honestly; then chosen chunks are stored again as other bytes: cut short,
// lengthened, spoiled, a deflate stream (once or twice deflated) of another length, or bytes of
// the input, under any filter mask; and now and then the chunk index is made to claim another
// stored size. The readers then take the file.

#include <hdf5.h>
#include <netcdf.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_files.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"

namespace {

using kyr_parsers::fuzz::Choices;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = kyr_parsers::fuzz::process_folder("hdf5-chunks");
  return dir;
}

constexpr H5Z_filter_t kBlosc = 32001;

std::string deflated(const std::string& bytes) {
  uLongf n = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 6) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

/// The bytes a chunk is stored as instead of `honest`, the bytes HDF5 stored for it.
std::string other_bytes(const std::string& honest, std::size_t chunk_bytes, Choices& c) {
  std::string out = honest;
  switch (c.pick(8)) {
  case 0: out.resize(c.pick(out.size() + 1)); break;
  case 1: out += std::string(1 + c.pick(64), static_cast<char>(c.byte())); break;
  case 2:
    for (std::size_t k = 1 + c.pick(4); k > 0 && !out.empty(); --k) out[c.pick(out.size())] ^= static_cast<char>(1 + c.pick(255));
    break;
  case 3: out = std::string(c.pick(3), '\0'); break;
  case 4: {
    // A stream of zeros near a chunk's length, or far past it.
    const std::size_t lengths[] = {chunk_bytes, chunk_bytes - std::min<std::size_t>(chunk_bytes, 1 + c.pick(8)),
                                   chunk_bytes + 1 + c.pick(8), chunk_bytes * (2 + c.pick(1000))};
    out = deflated(std::string(lengths[c.pick(4)], '\0'));
    if (c.flag()) out += std::string(4, '\0'); // room for a checksum
    break;
  }
  case 5: out = deflated(deflated(std::string(chunk_bytes * (1 + c.pick(300)), '\0')) + c.bytes(c.pick(16))); break;
  case 6: out = c.bytes(1 + c.pick(256)); break;
  default: break; // the bytes stay; the filter mask changes
  }
  return out;
}

/// A chunk whose index entry is to claim another stored size: where it lies, what the entry
/// says of it, and the size to claim.
struct Claim {
  haddr_t address;
  std::uint32_t stored, mask;
  std::vector<hsize_t> offset;
  std::uint32_t claimed;
};

/// Stores chosen chunks of a dataset again, and picks chunks whose stored size is to be claimed
/// otherwise.
void rewrite_chunks(hid_t dataset, Choices& c, std::vector<Claim>& claims) {
  const hid_t dcpl = H5Dget_create_plist(dataset);
  const int rank = H5Pget_chunk(dcpl, 0, nullptr);
  const int filters = H5Pget_nfilters(dcpl);
  std::vector<hsize_t> chunk(static_cast<std::size_t>(std::max(rank, 1)));
  H5Pget_chunk(dcpl, rank, chunk.data());
  H5Pclose(dcpl);
  if (rank <= 0) return;
  const hid_t type = H5Dget_type(dataset);
  std::size_t chunk_bytes = H5Tget_size(type);
  // The chunks of texts hold references into the file's heap, which this target leaves alone.
  const bool texts = H5Tis_variable_str(type) > 0;
  H5Tclose(type);
  if (texts) return;
  for (const hsize_t e : chunk) chunk_bytes *= e;
  const hid_t space = H5Dget_space(dataset);
  hsize_t n = 0;
  H5Dget_num_chunks(dataset, space, &n);
  for (hsize_t i = 0; i < n; ++i) {
    std::vector<hsize_t> offset(chunk.size());
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    if (H5Dget_chunk_info(dataset, space, i, offset.data(), &mask, &address, &size) < 0 || c.pick(3) != 0) continue;
    std::string honest(size, '\0');
    std::uint32_t read_mask = 0;
    if (H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &read_mask, honest.data()) < 0) continue;
    std::string bytes = other_bytes(honest, chunk_bytes, c);
    if (bytes.empty()) bytes.assign(1, '\0'); // HDF5 stores no empty chunk
    if (c.pick(4) == 0) mask = static_cast<unsigned>(c.pick(std::size_t{1} << std::max(filters, 0)));
    H5Dwrite_chunk(dataset, H5P_DEFAULT, mask, offset.data(), bytes.size(), bytes.data());
    if (c.pick(6) == 0 &&
        H5Dget_chunk_info_by_coord(dataset, offset.data(), &mask, &address, &size) >= 0 && address != HADDR_UNDEF) {
      const std::uint32_t claimed[] = {0, 1, static_cast<std::uint32_t>(size + 1 + c.pick(64)),
                                       static_cast<std::uint32_t>(chunk_bytes), 0x7fffffffu, 0xffffffffu};
      claims.push_back({address, static_cast<std::uint32_t>(size), mask, offset, claimed[c.pick(6)]});
    }
  }
  H5Sclose(space);
}

/// Makes the chunk index claim other stored sizes: a version 1 B-tree keeps each chunk's size,
/// its filter mask, its coordinates (and a zero for the element), then its address.
void claim_sizes(const std::string& path, const std::vector<Claim>& claims) {
  if (claims.empty()) return;
  std::string file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto le = [](std::uint64_t v, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>((v >> (8 * k)) & 0xff);
    return s;
  };
  for (const Claim& claim : claims) {
    std::string key = le(claim.stored, 4) + le(claim.mask, 4);
    for (const hsize_t o : claim.offset) key += le(o, 8);
    key += le(0, 8) + le(claim.address, 8);
    const auto at = file.find(key);
    if (at != std::string::npos) file.replace(at, 4, le(claim.claimed, 4));
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

/// The creation properties of a dataset of one dimension, chunks of `chunk` elements of
/// `element` bytes, under a pipeline the input chooses.
hid_t pipeline(hsize_t chunk, unsigned element, Choices& c) {
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 1, &chunk);
  // The Blosc filter's parameters: its revision, Blosc's format, the element and chunk sizes,
  // the level, byte shuffling, the compressor.
  const unsigned blosc[7] = {2, 2, element, static_cast<unsigned>(chunk) * element, 5, 1, 0};
  for (std::size_t k = c.pick(4); k > 0; --k) {
    switch (c.pick(4)) {
    case 0: H5Pset_deflate(dcpl, 1 + static_cast<unsigned>(c.pick(9))); break;
    case 1: H5Pset_shuffle(dcpl); break;
    case 2: H5Pset_fletcher32(dcpl); break;
    default: H5Pset_filter(dcpl, kBlosc, H5Z_FLAG_OPTIONAL, 7, blosc); break;
    }
  }
  return dcpl;
}

void text_attribute(hid_t at, const char* name, const char* value) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, type, &value);
  H5Aclose(a);
  H5Sclose(space);
  H5Tclose(type);
}

/// A point set of 1 to 64 vertices, perhaps with one item: doubles or texts per vertex.
bool write_geoh5(const std::string& path, Choices& c) {
  const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (f < 0) return false;
  const hid_t root = H5Gcreate2(f, "GEOSCIENCE", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t groups = H5Gcreate2(root, "Groups", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t ws = H5Gcreate2(groups, "ws", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t objects = H5Gcreate2(ws, "Objects", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t g = H5Gcreate2(objects, "o", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  text_attribute(g, "Name", "o");
  text_attribute(g, "ID", "o");
  const hsize_t rows = 1 + c.pick(64);
  const hsize_t chunk = 1 + c.pick(rows);
  const hid_t vertex = H5Tcreate(H5T_COMPOUND, 24);
  H5Tinsert(vertex, "x", 0, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "y", 8, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "z", 16, H5T_IEEE_F64LE);
  const hid_t space = H5Screate_simple(1, &rows, nullptr);
  std::vector<hid_t> datasets;
  hid_t dcpl = pipeline(chunk, 24, c);
  datasets.push_back(H5Dcreate2(g, "Vertices", vertex, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
  H5Pclose(dcpl);
  std::vector<double> xyz(rows * 3);
  for (std::size_t k = 0; k < xyz.size(); ++k) xyz[k] = static_cast<double>(k);
  H5Dwrite(datasets.back(), vertex, H5S_ALL, H5S_ALL, H5P_DEFAULT, xyz.data());
  const hid_t data = H5Gcreate2(g, "Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (c.flag()) {
    const hid_t entry = H5Gcreate2(data, "d", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    text_attribute(entry, "ID", "d");
    text_attribute(entry, "Name", "d");
    text_attribute(entry, "Association", "Vertex");
    const bool numbers = c.flag();
    dcpl = pipeline(chunk, numbers ? 8 : 16, c);
    if (numbers) {
      datasets.push_back(H5Dcreate2(entry, "Data", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
      H5Dwrite(datasets.back(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, xyz.data());
    } else {
      const hid_t text = H5Tcopy(H5T_C_S1);
      H5Tset_size(text, H5T_VARIABLE);
      datasets.push_back(H5Dcreate2(entry, "Data", text, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
      const std::vector<const char*> texts(rows, "text");
      H5Dwrite(datasets.back(), text, H5S_ALL, H5S_ALL, H5P_DEFAULT, texts.data());
      H5Tclose(text);
    }
    H5Pclose(dcpl);
    H5Gclose(entry);
  }
  std::vector<Claim> claims;
  for (const hid_t d : datasets) {
    if (d >= 0) rewrite_chunks(d, c, claims);
    if (d >= 0) H5Dclose(d);
  }
  H5Gclose(data);
  H5Sclose(space);
  H5Tclose(vertex);
  for (const hid_t id : {g, objects, ws, groups, root}) H5Gclose(id);
  if (H5Fclose(f) < 0) return false;
  claim_sizes(path, claims);
  return true;
}

/// A grid of 2 to 5 points along each axis with one data variable d(x, y, z); the coordinates
/// and d are chunked under the filters netCDF-C offers.
bool write_netcdf(const std::string& path, Choices& c) {
  int nc = 0;
  if (nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc) != NC_NOERR) return false;
  const char* names[3] = {"x", "y", "z"};
  int dims[3] = {}, vars[4] = {};
  std::size_t n[3] = {};
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    n[k] = 2 + c.pick(4);
    ok = ok && nc_def_dim(nc, names[k], n[k], &dims[k]) == NC_NOERR &&
         nc_def_var(nc, names[k], NC_DOUBLE, 1, &dims[k], &vars[k]) == NC_NOERR;
  }
  ok = ok && nc_def_var(nc, "d", NC_DOUBLE, 3, dims, &vars[3]) == NC_NOERR &&
       nc_put_att_text(nc, NC_GLOBAL, "title", 4, "grid") == NC_NOERR;
  for (int v = 0; v < 4 && ok; ++v) {
    const int rank = v == 3 ? 3 : 1;
    std::size_t chunk[3] = {};
    for (int k = 0; k < rank; ++k) chunk[k] = 1 + c.pick(n[v == 3 ? k : v]);
    nc_def_var_chunking(nc, vars[v], NC_CHUNKED, chunk);
    const int deflate = c.flag() ? 1 : 0;
    if (c.flag()) nc_def_var_deflate(nc, vars[v], c.flag() ? 1 : 0, deflate, deflate ? 1 + static_cast<int>(c.pick(9)) : 0);
    if (c.flag()) nc_def_var_fletcher32(nc, vars[v], NC_FLETCHER32);
  }
  ok = ok && nc_enddef(nc) == NC_NOERR;
  for (int v = 0; v < 4 && ok; ++v) {
    const std::size_t count = v == 3 ? n[0] * n[1] * n[2] : n[v];
    std::vector<double> values(count);
    for (std::size_t k = 0; k < count; ++k) values[k] = static_cast<double>(k);
    ok = nc_put_var_double(nc, vars[v], values.data()) == NC_NOERR;
  }
  if (nc_close(nc) != NC_NOERR || !ok) return false;
  const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  std::vector<Claim> claims;
  for (const char* name : {"x", "y", "z", "d"}) {
    const hid_t d = H5Dopen2(f, name, H5P_DEFAULT);
    if (d < 0) continue;
    rewrite_chunks(d, c, claims);
    H5Dclose(d);
  }
  if (H5Fclose(f) < 0) return false;
  claim_sizes(path, claims);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices c(data, size);
  const bool netcdf = c.flag();
  const std::string name = netcdf ? "f.nc" : "f.geoh5";
  const std::string path = (folder() / name).string();
  std::filesystem::remove(path);
  bool written = false;
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    written = netcdf ? write_netcdf(path, c) : write_geoh5(path, c);
  }
  if (written) {
    const kyr_parsers::FileSource source{kyr_parsers::InputDirectory{folder()}};
    if (netcdf) {
      (void)kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(), source, name);
    } else {
      (void)kyr_parsers::parse_file_in_memory(kyr_parsers::geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/o"), source,
                                              name);
    }
  }
  std::filesystem::remove(path); // only the file of an input that stops the run stays behind
  return 0;
}
