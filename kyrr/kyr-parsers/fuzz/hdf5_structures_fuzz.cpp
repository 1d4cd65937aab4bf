// The HDF5 readers over files whose structures are spoiled where HDF5 and netCDF-C trust them:
// honest geoh5, netCDF-4 and RESQML companion files (tests/hdf5/hostile_files.py writes them once
// per process: texts in global heaps, chunk indexes of several nodes, string attributes) have
// bytes rewritten, as the input chooses, in their global heap collections, their B-tree nodes
// (chunk indexes and group trees), their object headers or their attribute messages: bytes of
// the input, numbers HDF5 would trust (zero, all ones, 2^31 - 1, 2^40, the structure's own
// address, the file's size) or a flipped byte. The readers then list the file's header or read
// its geometry; HDF5 and netCDF-C first run on it in the probe program, whose failure refuses it.

#include <hdf5.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
#include "kyr_parsers/resqml/reader.hpp"

namespace {

using kyr_parsers::fuzz::Choices;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = kyr_parsers::fuzz::process_folder("hdf5-structures");
  return dir;
}

enum class Kind { Geoh5, Netcdf, Resqml };

/// A place of a structure in a file: where it starts and how many bytes it spans.
struct Span {
  std::size_t at = 0, size = 0;
};

/// An honest file and the places of its structures.
struct Base {
  Kind kind;
  std::string extension;
  std::string bytes;
  std::vector<Span> heaps, trees, headers, attributes;
};

std::uint64_t number(const std::string& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int k = n; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

/// Every place of `signature` in the file, spanning `size` bytes (or to the file's end).
std::vector<Span> signatures(const std::string& b, const char* signature, std::size_t size) {
  std::vector<Span> out;
  for (std::size_t at = b.find(signature); at != std::string::npos; at = b.find(signature, at + 1))
    out.push_back({at, std::min(size, b.size() - at)});
  return out;
}

herr_t header_of(hid_t, const char*, const H5O_info_t* info, void* data) {
  static_cast<std::vector<haddr_t>*>(data)->push_back(info->addr);
  return 0;
}

/// The object headers of the file (version 1, as these files are written) and their attribute
/// messages (type 12).
void find_headers(const std::filesystem::path& path, Base& base) {
  std::vector<haddr_t> addresses;
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return;
    H5Ovisit2(f, H5_INDEX_NAME, H5_ITER_NATIVE, header_of, &addresses, H5O_INFO_BASIC);
    H5Fclose(f);
  }
  const std::string& b = base.bytes;
  for (const haddr_t a : addresses) {
    if (a + 16 > b.size() || b[a] != 1) continue;
    const std::size_t size = std::min<std::size_t>(number(b, a + 8, 4), b.size() - a - 16);
    base.headers.push_back({a, 16 + size});
    for (std::size_t at = a + 16; at + 8 <= a + 16 + size;) {
      const std::uint64_t type = number(b, at, 2), length = number(b, at + 2, 2);
      if (type == 0x000c) base.attributes.push_back({at, std::min<std::size_t>(8 + length, b.size() - at)});
      at += 8 + length;
    }
  }
}

std::vector<Base> make_bases() {
  const std::filesystem::path dir = folder() / "bases";
  std::filesystem::create_directories(dir);
  const std::string cmd = "/usr/bin/python3 " KYR_PARSERS_TESTS_DIR "/hdf5/hostile_files.py " + dir.string() +
                          " " KYR_PARSERS_RESQML_FIXTURES " > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  std::filesystem::copy_file(dir / "points.epc", folder() / "f.epc", std::filesystem::copy_options::overwrite_existing);
  std::vector<Base> out;
  for (const auto& [name, kind] : {std::pair{"text.geoh5", Kind::Geoh5}, std::pair{"chunked.geoh5", Kind::Geoh5},
                                   std::pair{"strings.nc", Kind::Netcdf}, std::pair{"chunked.nc", Kind::Netcdf},
                                   std::pair{"points.h5", Kind::Resqml}}) {
    Base b{kind, std::filesystem::path(name).extension().string(), {}, {}, {}, {}, {}};
    std::ifstream in(dir / name, std::ios::binary);
    b.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    b.heaps = signatures(b.bytes, "GCOL", 4096);
    b.trees = signatures(b.bytes, "TREE", 2048);
    find_headers(dir / name, b);
    out.push_back(std::move(b));
  }
  return out;
}

const std::vector<Base>& bases() {
  static const std::vector<Base> b = make_bases();
  return b;
}

void put(std::string& file, std::size_t at, std::uint64_t v, int n) {
  for (int k = 0; k < n && at + static_cast<std::size_t>(k) < file.size(); ++k)
    file[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
}

/// One edit inside a structure the input picks.
void spoil(std::string& file, const Base& base, Choices& c) {
  const std::vector<Span>* kinds[] = {&base.heaps, &base.trees, &base.headers, &base.attributes};
  const std::vector<Span>& spans = *kinds[c.pick(4)];
  if (spans.empty()) return;
  const Span s = spans[c.pick(spans.size())];
  // Offsets within the first 256 bytes of a structure are picked byte by byte, and further in
  // by two bytes, so that headers and the first entries are reached often.
  std::size_t at = c.pick(std::min<std::size_t>(s.size, 256));
  if (s.size > 256 && c.flag()) at = (c.byte() | (std::size_t{c.byte()} << 8)) % s.size;
  at += s.at;
  const int width = 1 << c.pick(4); // 1, 2, 4 or 8 bytes
  const std::uint64_t values[] = {0, ~std::uint64_t{0}, 0x7fffffff, std::uint64_t{1} << 40, s.at, file.size(),
                                  file.size() - std::min<std::size_t>(file.size(), 1 + c.pick(64))};
  switch (c.pick(3)) {
  case 0: {
    const std::string bytes = c.bytes(static_cast<std::size_t>(width));
    for (std::size_t k = 0; k < bytes.size() && at + k < file.size(); ++k) file[at + k] = bytes[k];
    break;
  }
  case 1: put(file, at, values[c.pick(std::size(values))], width); break;
  default: file[at] = static_cast<char>(file[at] ^ static_cast<char>(1 + c.pick(255))); break;
  }
}

} // namespace

// HDF5 1.10 and netCDF-C leave some of their own allocations behind on the error paths of a file
// whose metadata they refuse (a few KB, seen after thousands of spoiled files, and not on their
// own); this target looks for crashes and exhaustion of the process, which a leak of theirs is not.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\nleak:libnetcdf.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices c(data, size);
  const std::vector<Base>& all = bases();
  const Base& base = all[c.pick(all.size())];
  std::string file = base.bytes;
  for (std::size_t k = 1 + c.pick(4); k > 0; --k) spoil(file, base, c);
  const std::string name = "f" + base.extension;
  const std::filesystem::path path = folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  const kyr_parsers::FileSource source{kyr_parsers::InputDirectory{folder()}};
  const bool header = c.flag();
  switch (base.kind) {
  case Kind::Geoh5:
    if (header)
      (void)kyr_parsers::geoh5::parse_header(source, name, kyr_parsers::FeatureGeometryType::Undefined);
    else
      (void)kyr_parsers::parse_file_in_memory(kyr_parsers::geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/pts"),
                                              source, name);
    break;
  case Kind::Netcdf:
    if (header)
      (void)kyr_parsers::netcdf::parse_header(source, name);
    else
      (void)kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(), source, name);
    break;
  case Kind::Resqml: {
    const auto uuid = kyr_parsers::resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
    if (uuid)
      (void)kyr_parsers::parse_file_in_memory(
          kyr_parsers::resqml::ResqmlParser(*uuid, kyr_parsers::FeatureGeometryType::Undefined), source, "f.epc");
    break;
  }
  }
  std::filesystem::remove(path); // only the file of an input that stops the run stays behind
  return 0;
}
