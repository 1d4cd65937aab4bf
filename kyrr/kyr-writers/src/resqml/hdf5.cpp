#include "hdf5.hpp"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "kyr_helper/library_lock.hpp"

namespace kyr_writers::resqml {

namespace {

using Lock = kyr_helper::Hdf5NetcdfLock;

herr_t collect_error(unsigned n, const H5E_error2_t* e, void* data) {
  auto* out = static_cast<std::vector<std::string>*>(data);
  (void)n;
  if (e->desc != nullptr && *e->desc != '\0') out->emplace_back(e->desc);
  return 0;
}

/// Error printing is a per-thread setting in thread-safe builds: silenced before every call group.
void quiet() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

/// Adds to the selection the elements [a, b) in storage order of the box dims[axis..], whose
/// outer coordinates are fixed by `start` (axes before `axis`).
void select_run(hid_t space, std::span<const hsize_t> dims, std::size_t axis, std::vector<hsize_t>& start,
                std::uint64_t a, std::uint64_t b) {
  if (a >= b) return;
  const std::size_t n = dims.size();
  std::uint64_t inner = 1;
  for (std::size_t k = axis + 1; k < n; ++k) inner *= dims[k];
  std::vector<hsize_t> count(n, 1);
  auto add_block = [&](std::uint64_t first_outer, std::uint64_t outer_count) {
    std::vector<hsize_t> s = start;
    s[axis] = first_outer;
    for (std::size_t k = axis + 1; k < n; ++k) s[k] = 0;
    std::vector<hsize_t> c(n, 1);
    c[axis] = outer_count;
    for (std::size_t k = axis + 1; k < n; ++k) c[k] = dims[k];
    H5Sselect_hyperslab(space, H5S_SELECT_OR, s.data(), nullptr, c.data(), nullptr);
  };
  if (axis + 1 == n) {
    add_block(a, b - a);
    return;
  }
  const std::uint64_t first_full = (a + inner - 1) / inner;
  const std::uint64_t last_full = b / inner; // exclusive
  if (first_full > last_full) {
    // Inside one outer index.
    const std::uint64_t i = a / inner;
    start[axis] = i;
    select_run(space, dims, axis + 1, start, a - i * inner, b - i * inner);
    return;
  }
  if (a < first_full * inner) {
    const std::uint64_t i = first_full - 1;
    start[axis] = i;
    select_run(space, dims, axis + 1, start, a - i * inner, inner);
  }
  if (last_full > first_full) add_block(first_full, last_full - first_full);
  if (b > last_full * inner) {
    start[axis] = last_full;
    select_run(space, dims, axis + 1, start, 0, b - last_full * inner);
  }
}

} // namespace

void H5Handle::reset() {
  if (id_ >= 0 && close_ != nullptr) {
    const Lock lock;
    close_(id_);
  }
  id_ = H5I_INVALID_HID;
}

std::unexpected<ErrorReport> hdf5_fail(std::string_view what, std::source_location where) {
  std::vector<std::string> messages;
  {
    const Lock lock;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &messages);
    H5Eclear2(H5E_DEFAULT);
  }
  const std::string detail = messages.empty() ? std::string("unknown HDF5 error") : messages.front();
  return kyr_helper::fail_message(fmt::format("HDF5 error: {}: {}", what, detail), where);
}

namespace {

// The core driver's memory, kept track of in the package's Memory record (the udata). The file's
// own block is anonymous memory mapped with room to grow (the driver asks for one more increment
// at a time; the range grows by doubling, and pages are backed only once written), asked for in
// huge pages: a file of hundreds of megabytes takes far fewer page faults and moves. Anything
// else the driver allocates comes from malloc.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up_huge(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

/// Huge pages where the system offers them; without, the block works the same.
void advise_huge(void* block, std::size_t size) { ::madvise(block, size, MADV_HUGEPAGE); }

void* map_block(Hdf5Package::Memory& m, std::size_t size) {
  const std::size_t capacity = round_up_huge(std::max(size, kHugePage));
  void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  advise_huge(block, capacity);
  m = {block, size, capacity};
  return block;
}

void* grow_block(Hdf5Package::Memory& m, std::size_t size) {
  if (size > m.capacity) {
    const std::size_t capacity = round_up_huge(std::max(size, 2 * m.capacity));
    void* block = ::mremap(m.block, m.capacity, capacity, MREMAP_MAYMOVE);
    if (block == MAP_FAILED) return nullptr;
    advise_huge(block, capacity);
    m.block = block;
    m.capacity = capacity;
  }
  m.size = size;
  return m.block;
}

void* image_malloc(std::size_t size, H5FD_file_image_op_t op, void* udata) {
  auto* m = static_cast<Hdf5Package::Memory*>(udata);
  if (op == H5FD_FILE_IMAGE_OP_FILE_OPEN && m->block == nullptr) return map_block(*m, size);
  return std::malloc(size);
}

void* image_realloc(void* ptr, std::size_t size, H5FD_file_image_op_t, void* udata) {
  auto* m = static_cast<Hdf5Package::Memory*>(udata);
  if (ptr == nullptr && m->block == nullptr) return map_block(*m, size);
  if (ptr != nullptr && ptr == m->block) return grow_block(*m, size);
  return std::realloc(ptr, size);
}

void* image_memcpy(void* dest, const void* src, std::size_t size, H5FD_file_image_op_t, void*) {
  return std::memcpy(dest, src, size);
}

herr_t image_free(void* ptr, H5FD_file_image_op_t, void* udata) {
  auto* m = static_cast<Hdf5Package::Memory*>(udata);
  if (ptr != nullptr && ptr == m->block) {
    ::munmap(m->block, m->capacity);
    *m = {};
    return 0;
  }
  std::free(ptr);
  return 0;
}

// Property lists copy the udata: all copies refer to the package's one record.
void* udata_copy(void* udata) { return udata; }
herr_t udata_free(void*) { return 0; }

} // namespace

Result<Hdf5Package> Hdf5Package::create(const std::string& file_name) {
  Hdf5Package p;
  p.file_name_ = file_name;
  p.memory_ = std::make_unique<Memory>();
  {
    const Lock lock;
    quiet();
    H5Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!fapl) return hdf5_fail("cannot create a file access list");
    // In memory, never on disk: the image goes into the target's "h5" file.
    if (H5Pset_fapl_core(fapl.get(), 1 << 20, 0) < 0) return hdf5_fail("cannot select the core driver");
    H5FD_file_image_callbacks_t callbacks{image_malloc, image_memcpy, image_realloc, image_free,
                                          udata_copy,   udata_free,   p.memory_.get()};
    if (H5Pset_file_image_callbacks(fapl.get(), &callbacks) < 0) return hdf5_fail("cannot set the file image callbacks");
    // Under HDF5's own name only; the path leads nowhere on disk.
    p.file_ = H5Handle(H5Fcreate(("/" + file_name).c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose);
    if (!p.file_) return hdf5_fail(fmt::format("cannot create the HDF5 file {}", file_name));
  }
  KYR_TRY(p.resqml_, create_group(p.file_.get(), "RESQML"));
  return p;
}

Result<std::span<const std::uint8_t>> Hdf5Package::image() {
  const Lock lock;
  quiet();
  if (H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) < 0) return hdf5_fail("cannot flush the HDF5 file");
  const ssize_t size = H5Fget_file_image(file_.get(), nullptr, 0);
  if (size < 0) return hdf5_fail("cannot take the HDF5 file's image");
  // The core driver keeps the whole file in its block, zero-filled past what was written.
  if (memory_->block == nullptr || static_cast<std::size_t>(size) > memory_->size)
    return hdf5_fail("the HDF5 file's image is not in its memory block");
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(memory_->block), static_cast<std::size_t>(size));
}

Result<H5Handle> create_group(hid_t parent, const std::string& name) {
  const Lock lock;
  quiet();
  H5Handle g(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!g) return hdf5_fail(fmt::format("cannot create the group {}", name));
  return g;
}

std::uint64_t Dataset::elements() const {
  std::uint64_t n = 1;
  for (hsize_t d : dims) n *= d;
  return n;
}

Result<Dataset> create_dataset(hid_t group, const std::string& name, hid_t type, std::vector<hsize_t> dims) {
  const Lock lock;
  quiet();
  H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), dims.data()), H5Sclose);
  if (!space) return hdf5_fail(fmt::format("cannot make the shape of {}", name));
  H5Handle ds(H5Dcreate2(group, name.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  if (!ds) return hdf5_fail(fmt::format("cannot create the dataset {}", name));
  return Dataset{std::move(ds), std::move(dims), type};
}

Status write_all(const Dataset& dataset, const void* data) {
  const Lock lock;
  quiet();
  if (dataset.elements() == 0) return {};
  if (H5Dwrite(dataset.handle.get(), dataset.memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
    return hdf5_fail("cannot write a dataset");
  return {};
}

namespace {

/// Reads or writes a run of `count` elements from element `first` on, in storage order.
template <typename Transfer>
Status transfer_run(const Dataset& dataset, std::uint64_t first, std::uint64_t count, Transfer transfer) {
  if (count == 0) return {};
  if (first + count > dataset.elements()) kyr_helper::panic("a run of values past the end of its dataset");
  const Lock lock;
  quiet();
  H5Handle file_space(H5Dget_space(dataset.handle.get()), H5Sclose);
  if (!file_space) return hdf5_fail("cannot read a dataset's shape");
  H5Sselect_none(file_space.get());
  std::vector<hsize_t> start(dataset.dims.size(), 0);
  select_run(file_space.get(), dataset.dims, 0, start, first, first + count);
  const hsize_t n = count;
  H5Handle memory_space(H5Screate_simple(1, &n, nullptr), H5Sclose);
  return transfer(memory_space.get(), file_space.get());
}

} // namespace

Status write_run(const Dataset& dataset, std::uint64_t first, std::uint64_t count, const void* data) {
  return transfer_run(dataset, first, count, [&](hid_t memory_space, hid_t file_space) -> Status {
    if (H5Dwrite(dataset.handle.get(), dataset.memory_type, memory_space, file_space, H5P_DEFAULT, data) < 0)
      return hdf5_fail("cannot write values into a dataset");
    return {};
  });
}

Status read_run(const Dataset& dataset, std::uint64_t first, std::uint64_t count, void* data) {
  return transfer_run(dataset, first, count, [&](hid_t memory_space, hid_t file_space) -> Status {
    if (H5Dread(dataset.handle.get(), dataset.memory_type, memory_space, file_space, H5P_DEFAULT, data) < 0)
      return hdf5_fail("cannot read values back from a dataset");
    return {};
  });
}

} // namespace kyr_writers::resqml
