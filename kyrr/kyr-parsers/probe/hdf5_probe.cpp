// kyr-hdf5-probe KIND PATH MEMORY_BYTES CPU_SECONDS
//
// Runs what HDF5 and netCDF-C trust of a file, under limits of its own, for a reader in another
// process (see src/hdf5/hdf5_guard.cpp): a crash, a signal or a limit reached here costs this
// process only. KIND "hdf5" opens the file with HDF5, visits every object (breadth first from the
// root, each once, opened by its address: linear in the objects and links), reads every attribute
// and every variable-length dataset (the global heaps, through the filters the readers have:
// HDF5's own and Blosc), and walks every chunk index; "netcdf" does that too where the file is an
// HDF5 file, and then opens it with netCDF-C, asks for every group, variable and attribute (string
// attributes read) and closes it. Before HDF5 opens the file, the walk over the objects of each of
// its global heap collections is made as HDF5 makes it, and a walk that would never end refuses it. Bulk numeric chunks are not decoded: the reader checks them
// before HDF5 reads them.
//
// Exit status: 0 sound; 2 the library cannot open the file (the reader says why), for a reason
// other than memory; 3 the library failed on it (an opening refused for memory too), with a line
// on the standard output saying where; 4 wrong use; 5 (a sanitized build) the sanitizers found a
// memory error or undefined behaviour.
//
// Built with AddressSanitizer, its address space cannot be limited (the sanitizer reserves
// terabytes of it): the sanitizer's allocator then refuses any allocation past the memory limit
// (HDF5 fails on it) and ends the probe when its resident memory passes twice that.
#include <fcntl.h>
#include <hdf5.h>
#include <netcdf.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../src/hdf5/blosc_filter.hpp"
#include "../src/hdf5/chunk_index.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KYR_PROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYR_PROBE_ASAN 1
#endif
#endif

#ifdef KYR_PROBE_ASAN
/// What the sanitizers do here (the guard starts the probe without the caller's options): no
/// leak report (the libraries keep allocations past a failure), failures as exit status 5,
/// allocations past 768 MiB refused, and an end past 1536 MiB resident; no allocation stacks
/// (the report is not kept) and a smaller quarantine, so that a walk of many objects stays small.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:exitcode=5:allocator_may_return_null=1:max_allocation_size_mb=768:hard_rss_limit_mb=1536:"
         "malloc_context_size=0:quarantine_size_mb=64";
}
extern "C" const char* __ubsan_default_options() { return "exitcode=5:print_stacktrace=0"; }
#endif

namespace {

/// The values of a variable-length dataset read at a time.
constexpr hsize_t kSliceValues = hsize_t{1} << 16;
constexpr int kMaxGroupDepth = 256;
/// The attributes of one object opened each, however they are stored.
constexpr hsize_t kOpenedAttributes = 64;

[[noreturn]] void failed(const std::string& where) {
  std::printf("%s\n", where.c_str());
  std::fflush(stdout);
  std::_Exit(3);
}

/// HDF5's description of the last failure: its outermost text and, when another, its innermost.
std::string hdf5_text() {
  std::vector<std::string> texts;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_DOWNWARD,
      [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        if (e->desc != nullptr && *e->desc) static_cast<std::vector<std::string>*>(data)->emplace_back(e->desc);
        return 0;
      },
      &texts);
  if (texts.empty()) return "unknown HDF5 error";
  return texts.front() == texts.back() ? texts.front() : texts.front() + " (" + texts.back() + ")";
}

[[noreturn]] void hdf5_failed(const std::string& what) { failed(what + ": " + hdf5_text()); }

/// Whether HDF5's last failure was an allocation refused under the memory limit.
bool out_of_memory() {
  bool found = false;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_DOWNWARD,
      [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        if (e->maj_num == H5E_RESOURCE || e->min_num == H5E_CANTALLOC || e->min_num == H5E_NOSPACE)
          *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

bool has_variable_parts(hid_t type) { return H5Tis_variable_str(type) > 0 || H5Tdetect_class(type, H5T_VLEN) > 0; }

/// Reads `points` values of `type` through `read` into a buffer, and gives back what HDF5
/// allocated for variable-length values. `what()` tells what was read, when it failed.
template <typename Describe, typename Read>
void read_values(hid_t type, hid_t space, hsize_t points, Describe&& what, Read&& read) {
  const std::size_t size = H5Tget_size(type);
  if (size == 0) hdf5_failed(what());
  // One buffer for all: most attributes are small, and the walk reads one of them per object.
  static std::vector<unsigned char> buffer;
  buffer.assign(static_cast<std::size_t>(points) * size, 0);
  if (read(buffer.data()) < 0) hdf5_failed(what());
  if (has_variable_parts(type) && H5Dvlen_reclaim(type, space, H5P_DEFAULT, buffer.data()) < 0) hdf5_failed(what());
}

struct Walk;
std::string object_path(const Walk& walk);

/// The attributes of the object being visited, and which of them are left unopened.
struct Attributes {
  const Walk* walk;
  /// For many attributes in the header: whether each is read beyond it (the others, which HDF5
  /// decodes whole as it lists them, are not opened: HDF5 1.10 looks a compact attribute up by
  /// name from the first, quadratic over all of them).
  std::optional<std::unordered_map<std::string, bool>> compact;
};

herr_t read_attribute(hid_t location, const char* name, const H5A_info_t*, void* data) {
  const auto* attributes = static_cast<const Attributes*>(data);
  if (attributes->compact) {
    const auto found = attributes->compact->find(name);
    if (found != attributes->compact->end() && !found->second) return 0;
  }
  const auto what = [&] { return "reading the attribute " + std::string(name) + " of " + object_path(*attributes->walk); };
  const hid_t a = H5Aopen(location, name, H5P_DEFAULT);
  if (a < 0) hdf5_failed(what());
  const hid_t type = H5Aget_type(a);
  const hid_t space = H5Aget_space(a);
  const hssize_t points = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
  if (type < 0 || points < 0) hdf5_failed(what());
  read_values(type, space, static_cast<hsize_t>(points), what, [&](void* buf) { return H5Aread(a, type, buf); });
  H5Sclose(space);
  H5Tclose(type);
  H5Aclose(a);
  return 0;
}

/// Whether a contiguous dataset lies within the file (the reader refuses one that does not,
/// naming it, before HDF5 reads it).
bool within_file(hid_t dataset, hid_t file) {
  const haddr_t address = H5Dget_offset(dataset);
  hsize_t file_size = 0;
  if (address == HADDR_UNDEF || H5Fget_filesize(file, &file_size) < 0) return false;
  const hsize_t stored = H5Dget_storage_size(dataset);
  return stored <= file_size && address <= file_size - stored;
}

/// Reads a dataset of variable-length values in slices along its first dimension.
void read_variable_dataset(hid_t d, hid_t type, const std::string& what) {
  const hid_t space = H5Dget_space(d);
  const int rank = space >= 0 ? H5Sget_simple_extent_ndims(space) : -1;
  if (rank < 0) hdf5_failed(what);
  if (rank == 0) {
    read_values(type, space, 1, [&] { return what; },
                [&](void* buf) { return H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf); });
    H5Sclose(space);
    return;
  }
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank)), start(dims.size(), 0), count;
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  hsize_t row = 1;
  for (std::size_t k = 1; k < dims.size(); ++k) row *= dims[k];
  if (row == 0 || dims[0] == 0) {
    H5Sclose(space);
    return;
  }
  const hsize_t rows = row >= kSliceValues ? 1 : kSliceValues / row;
  for (hsize_t first = 0; first < dims[0]; first += rows) {
    count = dims;
    count[0] = std::min(rows, dims[0] - first);
    start[0] = first;
    if (H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0) hdf5_failed(what);
    const hid_t memory = H5Screate_simple(rank, count.data(), nullptr);
    read_values(type, memory, count[0] * row, [&] { return what; },
                [&](void* buf) { return H5Dread(d, type, memory, space, H5P_DEFAULT, buf); });
    H5Sclose(memory);
  }
  H5Sclose(space);
}

void probe_dataset(hid_t file, hid_t d, const std::string& what) {
  const hid_t dcpl = H5Dget_create_plist(d);
  const hid_t type = H5Dget_type(d);
  if (dcpl < 0 || type < 0) hdf5_failed(what);
  const H5D_layout_t layout = H5Pget_layout(dcpl);
  bool readable = true;
  if (layout == H5D_CHUNKED) {
    const kyr_parsers::geoh5::ChunkIndexWalk walk = kyr_parsers::geoh5::walk_chunk_index(d);
    // A broken index that the walk finds is refused by the reader, naming it; HDF5 is not asked.
    readable = !walk.walked || walk.fault.empty();
    if (!walk.walked) {
      hsize_t chunks = 0;
      const hid_t space = H5Dget_space(d);
      if (space < 0 || H5Dget_num_chunks(d, space, &chunks) < 0) hdf5_failed("listing the chunks of " + what);
      H5Sclose(space);
    }
  } else if (layout == H5D_CONTIGUOUS) {
    readable = within_file(d, file);
  } else if (layout == H5D_VIRTUAL || H5Pget_external_count(dcpl) > 0) {
    readable = false; // refused by the reader
  }
  // Values behind a filter HDF5 lacks are refused by the reader (which knows the same filters as
  // this program: HDF5's own and Blosc).
  const int filters = H5Pget_nfilters(dcpl);
  for (int k = 0; k < filters; ++k) {
    unsigned flags = 0, config = 0;
    std::size_t values = 0;
    const H5Z_filter_t f = H5Pget_filter2(dcpl, static_cast<unsigned>(k), &flags, &values, nullptr, 0, nullptr, &config);
    if (f < 0 || H5Zfilter_avail(f) <= 0) readable = false;
  }
  if (readable && has_variable_parts(type)) read_variable_dataset(d, type, "reading " + what);
  H5Tclose(type);
  H5Pclose(dcpl);
}

/// One object of the walk: its address, the object it was reached from and the link's name.
struct Reached {
  haddr_t address;
  std::size_t parent;
  std::string name;
};
constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

/// The objects reached so far, in the order they are visited (each address once), breadth first
/// from the root group: the walk is linear in the objects and links, and never recurses.
struct Walk {
  hid_t file;
  std::vector<Reached> objects;
  std::unordered_set<haddr_t> seen;
  std::size_t current = 0;

  /// The path of an object, put together only when a text needs it.
  std::string path(std::size_t k) const {
    std::vector<const std::string*> names;
    for (; k != kNoParent && objects[k].parent != kNoParent; k = objects[k].parent) names.push_back(&objects[k].name);
    if (names.empty()) return "/";
    std::string out;
    for (auto n = names.rbegin(); n != names.rend(); ++n) out += "/" + **n;
    return out;
  }
};

std::string object_path(const Walk& walk) { return walk.path(walk.current); }

herr_t reach_link(hid_t, const char* name, const H5L_info_t* info, void* data) {
  auto* walk = static_cast<Walk*>(data);
  // Soft links name paths of hard links; external links are refused by the readers.
  if (info->type == H5L_TYPE_HARD && walk->seen.insert(info->u.address).second)
    walk->objects.push_back({info->u.address, walk->current, name});
  return 0;
}

/// The file's bytes, mapped read-only; empty where the file cannot be mapped.
struct Mapped {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  explicit Mapped(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        bytes = static_cast<const unsigned char*>(at);
        size = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (bytes != nullptr) ::munmap(const_cast<unsigned char*>(bytes), size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  /// The little-endian number of `n` bytes at `at` (within the file).
  std::uint64_t number(std::size_t at, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t k = n; k-- > 0;) v = (v << 8) | bytes[at + k];
    return v;
  }
};

/// The size of lengths the superblock gives (at 0, 512, 1024, ...): 8 where none is found.
std::size_t size_of_lengths(const Mapped& file) {
  static constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  for (std::size_t at = 0; at + 16 <= file.size; at = at == 0 ? 512 : at * 2) {
    if (std::memcmp(file.bytes + at, kSignature, 8) != 0) continue;
    const unsigned version = file.bytes[at + 8];
    const unsigned lengths = version < 2 ? file.bytes[at + 14] : file.bytes[at + 10];
    return lengths == 2 || lengths == 4 || lengths == 8 ? lengths : 8;
  }
  return 8;
}

/// Refuses a file holding a global heap collection whose walk HDF5 (1.10) would never end: it
/// steps from each object to the next by the object's size, so an object that takes no bytes
/// (free space of size 0, or a size whose alignment wraps to none) or one whose step wraps
/// backwards keeps it on the spot. Every collection the library could load starts with its
/// signature, so the walk goes over each place of it, as HDF5 walks a collection. The steps of
/// all walks together are bounded by the file (collections do not overlap in a sound file).
void check_global_heaps(const char* path) {
  const Mapped file(path);
  if (file.bytes == nullptr) return;
  const std::size_t lengths = size_of_lengths(file);
  const std::size_t header = 8 + lengths, object_header = 8 + lengths;
  std::uint64_t steps = 0, collections = 0;
  static constexpr std::string_view kCollection = "GCOL";
  const std::string_view bytes(reinterpret_cast<const char*>(file.bytes), file.size);
  for (std::size_t c = bytes.find(kCollection); c != std::string_view::npos; c = bytes.find(kCollection, c + 1)) {
    if (c + header > file.size || file.bytes[c + 4] != 1) continue;
    const std::uint64_t size = file.number(c + 8, lengths);
    // A collection past the file's end is not read whole: HDF5 fails on it.
    if (size > file.size - c) continue;
    ++collections;
    for (std::uint64_t p = header; p + object_header <= size;) {
      const std::uint64_t index = file.number(c + p, 2), object = file.number(c + p + 8, lengths);
      // HDF5's own arithmetic: an object's step is its header and its size aligned to 8 bytes,
      // free space (index 0) its size alone, both in 64 bits.
      const std::uint64_t need = index > 0 ? object_header + (object + 7) / 8 * 8 : object;
      if (need == 0 || need >= (std::uint64_t{1} << 63))
        failed("the global heap collection at byte " + std::to_string(c) + " would be read without end: its object at byte " +
               std::to_string(c + p) + " takes no bytes");
      if (++steps > file.size / 8 + 4 * collections + 4096)
        failed("the global heap collections overlap, more objects than the file holds");
      if (need > size - p) break;
      p += need;
    }
  }
}

/// 2: HDF5 cannot open the file.
int probe_hdf5(const char* path) {
  check_global_heaps(path);
  // Each object's metadata leaves the cache when the walk closes it: the walk comes back to none.
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  if (access < 0 || H5Pset_evict_on_close(access, 1) < 0) hdf5_failed("preparing the file's opening");
  const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, access);
  H5Pclose(access);
  if (file < 0) {
    if (out_of_memory()) failed("opening the file: more memory than the limit");
    return 2;
  }
  Walk walk{file, {}, {}, 0};
  H5O_info_t root{};
  if (H5Oget_info2(file, &root, H5O_INFO_BASIC) < 0) hdf5_failed("opening /");
  walk.objects.push_back({root.addr, kNoParent, ""});
  walk.seen.insert(root.addr);
  for (; walk.current < walk.objects.size(); ++walk.current) {
    const hid_t o = H5Oopen_by_addr(file, walk.objects[walk.current].address);
    if (o < 0) hdf5_failed("opening " + object_path(walk));
    Attributes attributes{&walk, std::nullopt};
    H5O_info_t info{};
    if (H5Oget_info2(o, &info, H5O_INFO_NUM_ATTRS) < 0) hdf5_failed("opening " + object_path(walk));
    if (info.num_attrs > kOpenedAttributes)
      attributes.compact = kyr_parsers::geoh5::compact_attributes(o, static_cast<std::size_t>(info.num_attrs));
    if (H5Aiterate2(o, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, read_attribute, &attributes) < 0)
      hdf5_failed("listing the attributes of " + object_path(walk));
    const H5I_type_t type = H5Iget_type(o);
    if (type == H5I_GROUP) {
      if (H5Literate(o, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, reach_link, &walk) < 0)
        hdf5_failed("listing the members of " + object_path(walk));
    } else if (type == H5I_DATASET) {
      probe_dataset(file, o, "the dataset " + object_path(walk));
    }
    H5Oclose(o);
  }
  if (H5Fclose(file) < 0) hdf5_failed("closing the file");
  return 0;
}

[[noreturn]] void nc_failed(const std::string& what, int status) { failed(what + ": " + nc_strerror(status)); }

void nc_attributes(int group, int variable, int count, const std::string& of) {
  for (int k = 0; k < count; ++k) {
    char name[NC_MAX_NAME + 1] = {0};
    nc_type type = 0;
    std::size_t length = 0;
    int st = nc_inq_attname(group, variable, k, name);
    if (st == NC_NOERR) st = nc_inq_att(group, variable, name, &type, &length);
    const std::string what = "reading the attribute " + std::string(name) + " of " + of;
    if (st != NC_NOERR) nc_failed(what, st);
    if (type == NC_STRING) {
      std::vector<char*> texts(length, nullptr);
      if ((st = nc_get_att_string(group, variable, name, texts.data())) != NC_NOERR) nc_failed(what, st);
      nc_free_string(length, texts.data());
    } else if (type >= NC_BYTE && type <= NC_UINT64) {
      std::size_t size = 0;
      if ((st = nc_inq_type(group, type, nullptr, &size)) != NC_NOERR) nc_failed(what, st);
      std::vector<unsigned char> values(length * size + 1);
      if ((st = nc_get_att(group, variable, name, values.data())) != NC_NOERR) nc_failed(what, st);
    }
  }
}

/// One group of the file's group tree: its variables' and its own attributes, and its groups
/// queued into `pending` (the tree is walked from a queue, not by recursion).
void nc_group(int group, const std::string& path, int depth, std::vector<std::tuple<int, std::string, int>>& pending) {
  if (depth > kMaxGroupDepth) failed("the groups of " + path + " nest deeper than " + std::to_string(kMaxGroupDepth));
  int natts = 0, nvars = 0, ngroups = 0;
  int st = nc_inq_natts(group, &natts);
  if (st != NC_NOERR) nc_failed("listing the attributes of " + path, st);
  nc_attributes(group, NC_GLOBAL, natts, path);
  if ((st = nc_inq_varids(group, &nvars, nullptr)) != NC_NOERR) nc_failed("listing the variables of " + path, st);
  std::vector<int> vars(static_cast<std::size_t>(nvars));
  if (nvars > 0 && (st = nc_inq_varids(group, &nvars, vars.data())) != NC_NOERR) nc_failed("listing the variables of " + path, st);
  for (const int v : vars) {
    char name[NC_MAX_NAME + 1] = {0};
    nc_type type = 0;
    int ndims = 0, vatts = 0;
    if ((st = nc_inq_var(group, v, name, &type, &ndims, nullptr, &vatts)) != NC_NOERR)
      nc_failed("asking for a variable of " + path, st);
    nc_attributes(group, v, vatts, "the variable " + std::string(name));
  }
  if ((st = nc_inq_grps(group, &ngroups, nullptr)) != NC_NOERR) nc_failed("listing the groups of " + path, st);
  std::vector<int> groups(static_cast<std::size_t>(ngroups));
  if (ngroups > 0 && (st = nc_inq_grps(group, &ngroups, groups.data())) != NC_NOERR) nc_failed("listing the groups of " + path, st);
  for (const int g : groups) {
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_grpname(g, name);
    pending.emplace_back(g, path + name + "/", depth + 1);
  }
}

int probe_netcdf(const char* path) {
  if (const int st = probe_hdf5(path); st != 0 && st != 2) return st;
  int nc = -1;
  if (const int st = nc_open(path, NC_NOWRITE, &nc); st != NC_NOERR) {
    if (st == NC_ENOMEM || out_of_memory()) nc_failed("opening the file", NC_ENOMEM);
    return 2;
  }
  std::vector<std::tuple<int, std::string, int>> pending{{nc, "/", 0}};
  while (!pending.empty()) {
    auto [group, where, depth] = std::move(pending.back());
    pending.pop_back();
    nc_group(group, where, depth, pending);
  }
  if (const int st = nc_close(nc); st != NC_NOERR) nc_failed("closing the file", st);
  return 0;
}

void limit(int resource, rlim_t value) {
  const rlimit r{value, value};
  setrlimit(resource, &r);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 4;
  const std::string kind = argv[1];
  const rlim_t memory = std::strtoull(argv[3], nullptr, 10);
  const rlim_t seconds = std::strtoull(argv[4], nullptr, 10);
  if ((kind != "hdf5" && kind != "netcdf") || memory == 0 || seconds == 0) return 4;
#ifndef KYR_PROBE_ASAN
  limit(RLIMIT_AS, memory);
#endif
  limit(RLIMIT_CPU, seconds);
  limit(RLIMIT_STACK, rlim_t{8} << 20);
  limit(RLIMIT_CORE, 0);
  try {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // No filter plugins: a file cannot make this process load code.
    H5PLset_loading_state(0);
    kyr_parsers::geoh5::register_blosc(nullptr);
    return kind == "hdf5" ? probe_hdf5(argv[2]) : probe_netcdf(argv[2]);
  } catch (const std::bad_alloc&) {
    failed("more memory than the limit of " + std::to_string(memory) + " bytes");
  }
}
