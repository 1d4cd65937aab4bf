#include "hdf5_support.hpp"

#include "blosc_filter.hpp"
#include "chunk_index.hpp"
#include "hdf5_guard.hpp"

#include <blosc.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::geoh5 {

using kyr_geometry::ObjectAttributeValue;

namespace {

thread_local InflationBudget* active_budget = nullptr;

/// What a Blosc chunk's header claims counts against the file's account: a chunk claiming more
/// than its dataset's chunk size is not unpacked past the limit.
bool blosc_admits(std::size_t bytes) {
  InflationBudget* budget = InflationBudget::active();
  return budget == nullptr || budget->unpack(bytes);
}

herr_t refuse_external(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) { return -1; }

struct WalkState {
  std::vector<std::string> descriptions;
};
herr_t collect_error(unsigned, const H5E_error2_t* e, void* data) {
  auto* s = static_cast<WalkState*>(data);
  if (e->desc != nullptr && *e->desc) s->descriptions.emplace_back(e->desc);
  return 0;
}

herr_t group_member(hid_t group, const char* name, const H5L_info_t* info, void* data) {
  if (info->type != H5L_TYPE_HARD && info->type != H5L_TYPE_SOFT) return 0;
  H5O_info_t oinfo;
  if (H5Oget_info_by_name2(group, name, &oinfo, H5O_INFO_BASIC, no_external_links()) < 0) return 0;
  if (oinfo.type == H5O_TYPE_GROUP) static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  return 0;
}

herr_t attribute_name(hid_t, const char* name, const H5A_info_t*, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  return 0;
}

Hid string_type(H5T_cset_t cset) {
  Hid t(H5Tcopy(H5T_C_S1));
  if (t) {
    H5Tset_size(t.get(), H5T_VARIABLE);
    H5Tset_cset(t.get(), cset);
  }
  return t;
}

Hid bool_type() {
  Hid t(H5Tenum_create(H5T_NATIVE_INT8));
  if (t) {
    const std::int8_t f = 0, tr = 1;
    H5Tenum_insert(t.get(), "FALSE", &f);
    H5Tenum_insert(t.get(), "TRUE", &tr);
  }
  return t;
}

struct ColorRecord {
  float red, green, blue, alpha;
};
Hid color_type() {
  Hid t(H5Tcreate(H5T_COMPOUND, sizeof(ColorRecord)));
  if (t) {
    H5Tinsert(t.get(), "red", HOFFSET(ColorRecord, red), H5T_NATIVE_FLOAT);
    H5Tinsert(t.get(), "green", HOFFSET(ColorRecord, green), H5T_NATIVE_FLOAT);
    H5Tinsert(t.get(), "blue", HOFFSET(ColorRecord, blue), H5T_NATIVE_FLOAT);
    H5Tinsert(t.get(), "alpha", HOFFSET(ColorRecord, alpha), H5T_NATIVE_FLOAT);
  }
  return t;
}

bool equal(hid_t a, hid_t b) { return b >= 0 && H5Tequal(a, b) > 0; }

} // namespace

void Hid::reset() {
  if (id_ >= 0) {
    const Lock lock;
    H5Idec_ref(id_);
    id_ = -1;
  }
}

std::string hdf5_error_text() {
  WalkState s;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &s);
  if (s.descriptions.empty()) return "unknown HDF5 error";
  if (s.descriptions.size() == 1) return s.descriptions.front();
  return fmt::format("{} ({})", s.descriptions.front(), s.descriptions.back());
}

std::unexpected<kyr_helper::ErrorReport> hdf5_failure() { return kyr_helper::fail_message(hdf5_error_text()); }

void prepare_hdf5() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Lock lock;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // No filter plugins, as in the probe: a file cannot make this process load code, and it is
    // read with the filters the probe walked it with.
    H5PLset_loading_state(0);
    register_blosc(blosc_admits);
  });
  // Error printing is a per-thread setting in thread-safe builds.
  const Lock lock;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

namespace {
hid_t refusing_list(hid_t list_class) {
  const Lock lock;
  const hid_t p = H5Pcreate(list_class);
  H5Pset_elink_cb(p, refuse_external, nullptr);
  return p;
}
hid_t group_access() {
  static const hid_t gapl = refusing_list(H5P_GROUP_ACCESS);
  return gapl;
}
hid_t dataset_access() {
  static const hid_t dapl = refusing_list(H5P_DATASET_ACCESS);
  return dapl;
}
} // namespace

hid_t no_external_links() {
  static const hid_t lapl = refusing_list(H5P_LINK_ACCESS);
  return lapl;
}

Result<Hid> open_file(const std::filesystem::path& path) {
  KYR_TRY(const GuardedFile guarded, open_guarded(path, ProbeKind::Hdf5));
  prepare_hdf5();
  const Lock lock;
  Hid f(H5Fopen(guarded.open_path().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  if (!f) return guarded.or_changed(fmt::format("Invalid path: {}", hdf5_error_text()), path);
  return f;
}

Result<Hid> open_group(hid_t at, const char* name) {
  const Lock lock;
  Hid g(H5Gopen2(at, name, group_access()));
  if (!g) return hdf5_failure();
  return g;
}

Result<Hid> open_dataset(hid_t at, const char* name) {
  const Lock lock;
  Hid d(H5Dopen2(at, name, dataset_access()));
  if (!d) return hdf5_failure();
  Hid dcpl(H5Dget_create_plist(d.get()));
  if (!dcpl) return hdf5_failure();
  if (H5Pget_external_count(dcpl.get()) > 0 || H5Pget_layout(dcpl.get()) == H5D_VIRTUAL)
    return kyr_helper::fail_message(fmt::format("The dataset {} keeps its values outside the file; it is not read", name));
  return d;
}

bool exists(hid_t at, const char* name) {
  const Lock lock;
  H5L_info_t info;
  if (H5Lget_info(at, name, &info, no_external_links()) < 0) return false;
  return info.type == H5L_TYPE_HARD || info.type == H5L_TYPE_SOFT;
}

Result<std::vector<std::string>> member_groups(hid_t group) {
  const Lock lock;
  std::vector<std::string> out;
  if (H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, group_member, &out) < 0) return hdf5_failure();
  return out;
}

Result<std::vector<std::string>> attribute_names(hid_t location) {
  const Lock lock;
  std::vector<std::string> out;
  if (H5Aiterate2(location, H5_INDEX_NAME, H5_ITER_INC, nullptr, attribute_name, &out) < 0) return hdf5_failure();
  return out;
}

Result<std::string> read_string_attribute(hid_t location, const char* name) {
  const Lock lock;
  Hid a(H5Aopen(location, name, H5P_DEFAULT));
  if (!a) return hdf5_failure();
  // The read below gives HDF5 room for one string pointer: the attribute must hold exactly one
  // variable-length string.
  Hid space(H5Aget_space(a.get()));
  Hid stored(H5Aget_type(a.get()));
  if (!space || !stored) return hdf5_failure();
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n != 1 || H5Tget_class(stored.get()) != H5T_STRING || H5Tis_variable_str(stored.get()) <= 0)
    return kyr_helper::fail_message(fmt::format("The attribute \"{}\" holds no single variable-length text", name));
  for (H5T_cset_t cset : {H5T_CSET_UTF8, H5T_CSET_ASCII}) {
    Hid t = string_type(cset);
    char* text = nullptr;
    if (H5Aread(a.get(), t.get(), &text) < 0) continue;
    std::string out = text != nullptr ? std::string(text) : std::string();
    H5free_memory(text);
    return out;
  }
  return hdf5_failure();
}

std::string_view kind_name(H5Kind k) {
  switch (k) {
  case H5Kind::U8: return "U8";
  case H5Kind::U16: return "U16";
  case H5Kind::U32: return "U32";
  case H5Kind::Usize: return "Usize";
  case H5Kind::I8: return "I8";
  case H5Kind::I16: return "I16";
  case H5Kind::I32: return "I32";
  case H5Kind::I64: return "I64";
  case H5Kind::F32: return "F32";
  case H5Kind::F64: return "F64";
  case H5Kind::Bool: return "Bool";
  case H5Kind::StringUnicode: return "StringUnicode";
  case H5Kind::StringAscii: return "StringAscii";
  case H5Kind::H5Color: return "H5Color";
  case H5Kind::Unsupported: return "Unsupported";
  }
  return "Unsupported";
}

bool is_integer(H5Kind k) {
  switch (k) {
  case H5Kind::U8: case H5Kind::U16: case H5Kind::U32: case H5Kind::Usize: case H5Kind::I8: case H5Kind::I16:
  case H5Kind::I32: case H5Kind::I64: return true;
  default: return false;
  }
}

H5Kind attribute_type_of(hid_t type) {
  const Lock lock;
  const std::pair<hid_t, H5Kind> natives[] = {
      {H5T_NATIVE_INT64, H5Kind::I64},  {H5T_NATIVE_INT32, H5Kind::I32},  {H5T_NATIVE_INT16, H5Kind::I16},
      {H5T_NATIVE_INT8, H5Kind::I8},    {H5T_NATIVE_UINT64, H5Kind::Usize}, {H5T_NATIVE_UINT32, H5Kind::U32},
      {H5T_NATIVE_UINT16, H5Kind::U16}, {H5T_NATIVE_UINT8, H5Kind::U8},   {H5T_NATIVE_DOUBLE, H5Kind::F64},
      {H5T_NATIVE_FLOAT, H5Kind::F32},
  };
  for (const auto& [t, k] : natives)
    if (equal(type, t)) return k;
  if (Hid b = bool_type(); equal(type, b.get())) return H5Kind::Bool;
  if (Hid s = string_type(H5T_CSET_UTF8); equal(type, s.get())) return H5Kind::StringUnicode;
  if (Hid s = string_type(H5T_CSET_ASCII); equal(type, s.get())) return H5Kind::StringAscii;
  if (Hid c = color_type(); equal(type, c.get())) return H5Kind::H5Color;
  KYR_WARN(kHelperTarget, "Unrecognised attribute type: class {} of {} bytes", static_cast<int>(H5Tget_class(type)),
           H5Tget_size(type));
  return H5Kind::Unsupported;
}

namespace {

/// Reads every element of an attribute or dataset in `mem` type.
herr_t read_all(hid_t container, bool is_attribute, hid_t mem, void* out) {
  return is_attribute ? H5Aread(container, mem, out) : H5Dread(container, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, out);
}

/// Reads the first element of a dataset alone (an attribute is read whole).
herr_t read_first(hid_t dataset, hid_t mem, void* out) {
  Hid space(H5Dget_space(dataset));
  if (!space) return -1;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return -1;
  if (rank > 0) {
    std::vector<hsize_t> start(static_cast<std::size_t>(rank), 0), count(static_cast<std::size_t>(rank), 1);
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0) return -1;
  }
  Hid memory(H5Screate(H5S_SCALAR));
  if (!memory) return -1;
  return H5Dread(dataset, mem, memory.get(), space.get(), H5P_DEFAULT, out);
}

template <typename T>
Result<std::optional<T>> first_of(hid_t container, bool is_attribute, hid_t mem, std::size_t count) {
  if (count == 0) return kyr_helper::fail_message("Empty attribute container.");
  if (!is_attribute) {
    T v{};
    if (read_first(container, mem, &v) < 0) return hdf5_failure();
    return std::optional<T>(v);
  }
  std::vector<T> v(count);
  if (read_all(container, is_attribute, mem, v.data()) < 0) return hdf5_failure();
  return std::optional<T>(v.front());
}

} // namespace

Result<std::optional<ObjectAttributeValue>> read_attribute_value(H5Kind kind, hid_t container, bool is_attribute) {
  using R = std::optional<ObjectAttributeValue>;
  if (kind == H5Kind::Unsupported) return R();
  const Lock lock;
  Hid space(is_attribute ? H5Aget_space(container) : H5Dget_space(container));
  if (!space) return hdf5_failure();
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n < 0) return hdf5_failure();
  const auto count = static_cast<std::size_t>(n);
  // An attribute is read whole (HDF5 keeps attributes small); of a dataset only the first value.
  if (is_attribute && count > (std::size_t{1} << 24)) return kyr_helper::fail_message("Attribute container too large");
  auto integer = [&](hid_t mem, auto tag) -> Result<R> {
    using T = decltype(tag);
    KYR_TRY(auto v, first_of<T>(container, is_attribute, mem, count));
    return R(ObjectAttributeValue::integer(static_cast<std::int64_t>(*v)));
  };
  switch (kind) {
  case H5Kind::U8: return integer(H5T_NATIVE_UINT8, std::uint8_t{});
  case H5Kind::U16: return integer(H5T_NATIVE_UINT16, std::uint16_t{});
  case H5Kind::U32: return integer(H5T_NATIVE_UINT32, std::uint32_t{});
  case H5Kind::Usize: return integer(H5T_NATIVE_UINT64, std::uint64_t{});
  case H5Kind::I8: return integer(H5T_NATIVE_INT8, std::int8_t{});
  case H5Kind::I16: return integer(H5T_NATIVE_INT16, std::int16_t{});
  case H5Kind::I32: return integer(H5T_NATIVE_INT32, std::int32_t{});
  case H5Kind::I64: return integer(H5T_NATIVE_INT64, std::int64_t{});
  case H5Kind::F32: {
    KYR_TRY(auto v, first_of<float>(container, is_attribute, H5T_NATIVE_FLOAT, count));
    return R(ObjectAttributeValue::float64(static_cast<double>(*v)));
  }
  case H5Kind::F64: {
    KYR_TRY(auto v, first_of<double>(container, is_attribute, H5T_NATIVE_DOUBLE, count));
    return R(ObjectAttributeValue::float64(*v));
  }
  case H5Kind::Bool: {
    Hid b = bool_type();
    KYR_TRY(auto v, first_of<std::int8_t>(container, is_attribute, b.get(), count));
    return R(ObjectAttributeValue::boolean(*v != 0));
  }
  case H5Kind::H5Color: {
    Hid c = color_type();
    KYR_TRY(auto v, first_of<ColorRecord>(container, is_attribute, c.get(), count));
    return R(ObjectAttributeValue::color(kyr_geometry::Color{v->alpha, v->red, v->green, v->blue}));
  }
  case H5Kind::StringUnicode:
  case H5Kind::StringAscii: {
    if (count == 0) return kyr_helper::fail_message("Empty attribute container.");
    Hid t = string_type(kind == H5Kind::StringUnicode ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
    std::vector<char*> v(is_attribute ? count : 1, nullptr);
    if ((is_attribute ? read_all(container, true, t.get(), v.data()) : read_first(container, t.get(), v.data())) < 0)
      return hdf5_failure();
    std::string text = v.front() != nullptr ? std::string(v.front()) : std::string();
    for (char* p : v) H5free_memory(p);
    return R(ObjectAttributeValue::string(std::move(text)));
  }
  default: return R();
  }
}

Result<std::optional<kyr_geometry::AttributePair>> read_scalar_attribute(hid_t location, const char* name) {
  using R = std::optional<kyr_geometry::AttributePair>;
  const Lock lock;
  Hid a(H5Aopen(location, name, H5P_DEFAULT));
  if (!a) return hdf5_failure();
  Hid space(H5Aget_space(a.get()));
  if (!space) return hdf5_failure();
  if (H5Sget_simple_extent_type(space.get()) != H5S_SCALAR) {
    KYR_WARN(kHelperTarget, "Attribute: \"{}\" is not a scalar and cannot be parsed.", name);
    return R();
  }
  Hid type(H5Aget_type(a.get()));
  if (!type) return hdf5_failure();
  const H5Kind kind = attribute_type_of(type.get());
  KYR_TRY(auto value, read_attribute_value(kind, a.get(), true));
  if (!value) return R();
  return R(kyr_geometry::AttributePair{kyr_geometry::object_attribute_key_parse(name), std::move(*value)});
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

/// The bytes of one element of `type` (a type of a dataset, as HDF5 hands it out: laid out for
/// memory) as the file stores it. A variable-length sequence or text is stored as a heap
/// reference (`heap_id` bytes: a length, a heap address and an index) where memory holds a
/// pointer, or a length and a pointer; the members of a compound after such a member move by the
/// difference.
std::uint64_t stored_size(hid_t type, std::uint64_t heap_id) {
  const std::uint64_t size = H5Tget_size(type);
  switch (H5Tget_class(type)) {
  case H5T_VLEN: return heap_id;
  case H5T_STRING: return H5Tis_variable_str(type) > 0 ? heap_id : size;
  case H5T_COMPOUND: {
    std::uint64_t total = size;
    const int members = H5Tget_nmembers(type);
    for (int m = 0; m < members; ++m) {
      Hid member(H5Tget_member_type(type, static_cast<unsigned>(m)));
      if (!member) continue;
      const std::uint64_t in_memory = H5Tget_size(member.get());
      total = saturating_add(total - std::min(total, in_memory), stored_size(member.get(), heap_id));
    }
    return total;
  }
  case H5T_ARRAY: {
    Hid base(H5Tget_super(type));
    const int rank = H5Tget_array_ndims(type);
    if (!base || rank <= 0) return size;
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (H5Tget_array_dims2(type, dims.data()) < 0) return size;
    std::uint64_t n = 1;
    for (const hsize_t d : dims) n = saturating_mul(n, d);
    return saturating_mul(n, stored_size(base.get(), heap_id));
  }
  default: return size;
  }
}

/// The bytes of one element of a dataset in its file. Called under the lock.
Result<std::uint64_t> element_bytes(hid_t dataset) {
  Hid type(H5Dget_type(dataset));
  if (!type) return hdf5_failure();
  std::size_t address_bytes = 8;
  {
    Hid file(H5Iget_file_id(dataset));
    Hid fcpl(file ? H5Fget_create_plist(file.get()) : -1);
    if (!fcpl || H5Pget_sizes(fcpl.get(), &address_bytes, nullptr) < 0) return hdf5_failure();
  }
  const std::uint64_t size = stored_size(type.get(), 4 + static_cast<std::uint64_t>(address_bytes) + 4);
  if (size == 0) return hdf5_failure();
  return size;
}

/// The chunk extents of a chunked dataset and the bytes of one chunk. Called under the lock.
Result<std::pair<std::vector<hsize_t>, std::uint64_t>> chunk_shape(hid_t dataset, hid_t dcpl) {
  const int rank = H5Pget_chunk(dcpl, 0, nullptr);
  if (rank <= 0) return hdf5_failure();
  std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
  if (H5Pget_chunk(dcpl, rank, chunk.data()) < 0) return hdf5_failure();
  KYR_TRY(std::uint64_t bytes, element_bytes(dataset));
  for (const hsize_t c : chunk) bytes = saturating_mul(bytes, c);
  return std::pair{std::move(chunk), bytes};
}

/// The allocated chunks of a chunked dataset as its index records them: walked from the file's
/// bytes (refused, naming the dataset, when the index is broken), or else left to HDF5 (`walked`
/// false: a layout older than version 3). Called under the lock.
Result<ChunkIndexWalk> indexed_chunks(hid_t dataset, std::string_view name) {
  ChunkIndexWalk walk = walk_chunk_index(dataset);
  if (walk.walked && !walk.fault.empty())
    return kyr_helper::fail_message(fmt::format("The chunk index of the dataset {} is broken: {}", name, walk.fault));
  return walk;
}

/// How many chunks of a chunked dataset are allocated. Called under the lock.
Result<std::uint64_t> allocated_chunks(hid_t dataset, std::string_view name) {
  KYR_TRY(const ChunkIndexWalk walk, indexed_chunks(dataset, name));
  if (walk.walked) return walk.chunks.size();
  hsize_t chunks = 0;
  Hid space(H5Dget_space(dataset));
  if (!space || H5Dget_num_chunks(dataset, space.get(), &chunks) < 0) return hdf5_failure();
  return chunks;
}

} // namespace

Result<std::uint64_t> stored_elements(hid_t dataset, std::string_view name) {
  const Lock lock;
  Hid dcpl(H5Dget_create_plist(dataset));
  if (!dcpl) return hdf5_failure();
  if (H5Pget_layout(dcpl.get()) == H5D_CHUNKED) {
    const int rank = H5Pget_chunk(dcpl.get(), 0, nullptr);
    if (rank <= 0) return hdf5_failure();
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    if (H5Pget_chunk(dcpl.get(), rank, chunk.data()) < 0) return hdf5_failure();
    KYR_TRY(const std::uint64_t chunks, allocated_chunks(dataset, name));
    std::uint64_t per_chunk = 1;
    for (hsize_t c : chunk)
      if (__builtin_mul_overflow(per_chunk, static_cast<std::uint64_t>(c), &per_chunk)) return kyr_helper::fail_message("HDF5 chunk too large");
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(per_chunk, static_cast<std::uint64_t>(chunks), &n)) return std::numeric_limits<std::uint64_t>::max();
    return n;
  }
  KYR_TRY(const std::uint64_t size, element_bytes(dataset));
  return static_cast<std::uint64_t>(H5Dget_storage_size(dataset)) / size;
}

InflationBudget::InflationBudget(hid_t file, const Hdf5Limits& limits) : limits_(limits), outer_(active_budget) {
  {
    const Lock lock;
    hsize_t size = 0;
    if (H5Fget_filesize(file, &size) >= 0) file_size_ = size;
  }
  limit_ = saturating_add(saturating_mul(file_size_, limits.max_inflation), limits.allowance_bytes);
  active_budget = this;
}

InflationBudget::~InflationBudget() { active_budget = outer_; }

InflationBudget* InflationBudget::active() { return active_budget; }

bool InflationBudget::unpack(std::uint64_t bytes) {
  if (bytes > limit_ - unpacked_) return false;
  unpacked_ += bytes;
  return true;
}

Status InflationBudget::take(std::uint64_t bytes, std::string_view name) {
  if (bytes > limit_ - taken_)
    return kyr_helper::fail_message(fmt::format(
        "The compressed dataset {} would inflate to {} bytes, more than the {} bytes left of what a file of {} "
        "bytes may give ({} times its size and {} bytes more)",
        name, bytes, limit_ - taken_, file_size_, limits_.max_inflation, limits_.allowance_bytes));
  taken_ += bytes;
  return {};
}

Result<std::optional<std::uint64_t>> inflated_bytes(hid_t dataset, std::uint64_t elements, std::string_view name) {
  using R = std::optional<std::uint64_t>;
  const Lock lock;
  Hid dcpl(H5Dget_create_plist(dataset));
  if (!dcpl) return hdf5_failure();
  if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED || H5Pget_nfilters(dcpl.get()) <= 0) return R();
  KYR_TRY(const std::uint64_t size, element_bytes(dataset));
  KYR_TRY(const auto shape, chunk_shape(dataset, dcpl.get()));
  KYR_TRY(const std::uint64_t chunks, allocated_chunks(dataset, name));
  // Each allocated chunk inflates whole, however few of its values are asked for.
  return R(std::max(saturating_mul(elements, size), saturating_mul(shape.second, chunks)));
}

namespace {

/// The raw chunks (and what their filters give on the way) held at once by the check.
constexpr std::uint64_t kBatchBytes = std::uint64_t{32} << 20;

constexpr H5Z_filter_t kUnknownFilter = -1;

/// One filter of a dataset's pipeline, as the chunk check undoes it.
struct Filter {
  H5Z_filter_t id = kUnknownFilter;
  unsigned element = 0; ///< the bytes of an element the shuffle filter regroups
};

bool measurable(H5Z_filter_t id) {
  return id == H5Z_FILTER_DEFLATE || id == H5Z_FILTER_SHUFFLE || id == H5Z_FILTER_FLETCHER32 || id == kBloscFilter;
}

/// Whether the check must read a chunk's bytes to tell what the filter gives.
bool reads_content(H5Z_filter_t id) { return id == H5Z_FILTER_DEFLATE || id == kBloscFilter; }

std::string byte_count(std::uint64_t n) { return fmt::format("{} byte{}", n, n == 1 ? "" : "s"); }

std::string filter_label(H5Z_filter_t id) {
  switch (id) {
  case H5Z_FILTER_DEFLATE: return "deflate (1)";
  case H5Z_FILTER_SHUFFLE: return "shuffle (2)";
  case H5Z_FILTER_FLETCHER32: return "Fletcher32 (3)";
  case H5Z_FILTER_SZIP: return "SZIP (4)";
  case H5Z_FILTER_NBIT: return "N-Bit (5)";
  case H5Z_FILTER_SCALEOFFSET: return "Scale-Offset (6)";
  case kBloscFilter: return "Blosc (32001)";
  default: return fmt::format("{}", id);
  }
}

/// The most bytes that writing the filter can make of `bytes`: deflate's output is held to
/// zlib's bound (HDF5 keeps it no larger than its input, or skips the filter), Blosc adds at most
/// its header, Fletcher32 its checksum.
std::uint64_t written_bound(H5Z_filter_t id, std::uint64_t bytes) {
  switch (id) {
  case H5Z_FILTER_DEFLATE:
    return saturating_add(bytes, (bytes >> 12) + (bytes >> 14) + (bytes >> 25) + 13);
  case kBloscFilter: return saturating_add(bytes, BLOSC_MAX_OVERHEAD);
  case H5Z_FILTER_FLETCHER32: return saturating_add(bytes, 4);
  default: return bytes;
  }
}

Result<std::vector<Filter>> pipeline_of(hid_t dcpl) {
  std::vector<Filter> out;
  const int n = H5Pget_nfilters(dcpl);
  if (n < 0) return hdf5_failure();
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    unsigned cd[1] = {0};
    std::size_t cd_count = 1;
    const H5Z_filter_t f = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &cd_count, cd, 0, nullptr, &config);
    if (f < 0) return hdf5_failure();
    out.push_back({f, f == H5Z_FILTER_SHUFFLE && cd_count >= 1 ? cd[0] : 0});
  }
  return out;
}

/// What a chunk's filters give back, as the check found it.
struct Undone {
  std::uint64_t bytes = 0;
  std::string fault;  ///< what HDF5 could not undo safely; empty when the chunk is sound
  bool fails = false; ///< HDF5 fails to undo the chunk (a broken deflate stream): it reads nothing
};

/// What a zlib stream inflates to, counted up to `limit` + 1 (more is not inflated) and kept in
/// `out` when it is given, and whether the stream came to its end.
struct Inflated {
  std::uint64_t bytes = 0;
  bool complete = false;
};

Inflated inflated_size(std::span<const unsigned char> data, std::uint64_t limit, std::vector<unsigned char>& scratch,
                       std::vector<unsigned char>* out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  Inflated r;
  std::uint64_t fed = 0;
  while (true) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const std::uint64_t portion = std::min<std::uint64_t>(data.size() - fed, std::uint64_t{1} << 30);
      zs.next_in = const_cast<unsigned char*>(data.data() + fed);
      zs.avail_in = static_cast<uInt>(portion);
      fed += portion;
    }
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    const int st = inflate(&zs, Z_NO_FLUSH);
    const std::size_t given = scratch.size() - zs.avail_out;
    r.bytes += given;
    if (r.bytes > limit) break;
    if (out != nullptr) out->insert(out->end(), scratch.data(), scratch.data() + given);
    r.complete = st == Z_STREAM_END;
    if (st != Z_OK) break;
  }
  inflateEnd(&zs);
  return r;
}

/// The element regrouping that HDF5's shuffle filter undoes on reading: the first bytes of all
/// elements, then the second bytes, and so on; bytes past the last whole element stay last.
std::vector<unsigned char> unshuffled(std::span<const unsigned char> data, unsigned element) {
  std::vector<unsigned char> out(data.begin(), data.end());
  const std::size_t n = element > 0 ? data.size() / element : 0;
  if (element <= 1 || n <= 1) return out;
  for (std::size_t b = 0; b < element; ++b)
    for (std::size_t e = 0; e < n; ++e) out[e * element + b] = data[b * n + e];
  return out;
}

/// A chunk's filters in the order they are undone on reading (the pipeline's last first),
/// leaving out those its filter mask says were skipped, with the most bytes each may give.
struct ChunkPipeline {
  std::vector<const Filter*> undo;
  std::vector<std::uint64_t> bound; ///< the most bytes that undoing undo[k] may give
  std::uint64_t stored_bound = 0;   ///< the most bytes the chunk may be stored in
  bool reads = false;               ///< whether a filter's output depends on the chunk's bytes
  std::uint64_t chunk_bytes = 0;
};

ChunkPipeline chunk_pipeline(const std::vector<Filter>& pipeline, unsigned mask, std::uint64_t chunk_bytes) {
  ChunkPipeline p;
  p.chunk_bytes = chunk_bytes;
  std::uint64_t bound = chunk_bytes;
  std::vector<std::uint64_t> written; // the bound before each kept filter, in writing order
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    if (i < 32 && (mask & (1u << i)) != 0) continue;
    p.undo.push_back(&pipeline[i]);
    written.push_back(bound);
    bound = written_bound(pipeline[i].id, bound);
    p.reads = p.reads || reads_content(pipeline[i].id);
  }
  p.stored_bound = bound;
  std::reverse(p.undo.begin(), p.undo.end());
  p.bound.assign(written.rbegin(), written.rend());
  return p;
}

/// Undoes a chunk's filters on its stored bytes as HDF5 will: deflate and Blosc on the bytes
/// (each held to the most its place in the pipeline may give, and only counted when no later
/// filter reads their output), shuffle and Fletcher32 on the count. The fault names what HDF5
/// could not undo safely; `at` gives the chunk's coordinates. A deflate stream that HDF5 cannot
/// decode leaves the chunk to HDF5, which then fails its reading.
Undone undo_chunk(const ChunkPipeline& p, std::span<const unsigned char> stored, std::uint64_t stored_bytes,
                  std::string_view name, std::string_view at) {
  std::size_t last_read = 0; // one past the last filter whose output depends on the bytes
  for (std::size_t k = 0; k < p.undo.size(); ++k)
    if (reads_content(p.undo[k]->id)) last_read = k + 1;
  std::vector<unsigned char> held, scratch;
  std::span<const unsigned char> bytes = stored;
  std::uint64_t size = stored_bytes;
  const auto past = [&](std::uint64_t bound) {
    if (bound == p.chunk_bytes)
      return fmt::format("The compressed dataset {} would inflate its chunk at ({}) past the {} bytes of a chunk", name,
                         at, bound);
    return fmt::format("The compressed dataset {} would inflate its chunk at ({}) past the {} bytes that its filters may "
                       "make of a chunk of {} bytes",
                       name, at, bound, p.chunk_bytes);
  };
  for (std::size_t k = 0; k < p.undo.size(); ++k) {
    const H5Z_filter_t id = p.undo[k]->id;
    const bool keep = k + 1 < last_read; // a later filter reads this one's output
    if (id == H5Z_FILTER_FLETCHER32) {
      if (size < 4)
        return {size, fmt::format("The dataset {} hands the Fletcher32 filter {} of its chunk at ({}), fewer than its "
                                  "4-byte checksum",
                                  name, byte_count(size), at)};
      size -= 4;
      if (keep) bytes = bytes.first(static_cast<std::size_t>(size));
    } else if (id == H5Z_FILTER_SHUFFLE) {
      if (keep) {
        held = unshuffled(bytes, p.undo[k]->element);
        bytes = held;
      }
    } else if (id == H5Z_FILTER_DEFLATE) {
      if (scratch.empty()) scratch.resize(std::size_t{1} << 16);
      std::vector<unsigned char> out;
      const Inflated inflated = inflated_size(bytes, p.bound[k], scratch, keep ? &out : nullptr);
      size = inflated.bytes;
      if (size > p.bound[k]) return {size, past(p.bound[k])};
      // HDF5 fails the reading of a stream that breaks off or does not decode, having given
      // no more than the check has counted.
      if (!inflated.complete) return {size, {}, true};
      if (keep) {
        held = std::move(out);
        bytes = held;
      }
    } else if (id == kBloscFilter) {
      std::size_t out_bytes = 0;
      if (bytes.size() < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(bytes.data(), bytes.size(), &out_bytes) != 0)
        return {size, fmt::format("The compressed dataset {} stores its chunk at ({}) as a Blosc block that does not "
                                  "match its {} bytes",
                                  name, at, bytes.size())};
      if (out_bytes > p.bound[k]) return {out_bytes, past(p.bound[k])};
      size = out_bytes;
      if (keep) {
        std::vector<unsigned char> out(out_bytes);
        const int n = blosc_decompress_ctx(bytes.data(), out.data(), out.size(), 1);
        if (n < 0 || static_cast<std::size_t>(n) != out_bytes)
          return {size, fmt::format("The compressed dataset {} stores its chunk at ({}) as a Blosc block that does "
                                    "not unpack",
                                    name, at)};
        held = std::move(out);
        bytes = held;
      }
    }
  }
  return {size, {}};
}

/// Calls `each(offset, filter_mask, address, stored_bytes)` for every allocated chunk of a
/// chunked dataset until it returns false. The index is walked from the file's bytes (bounded and
/// cycle-safe, once); a layout older than version 3 is asked of HDF5: a grid that is
/// mostly allocated by coordinates (one index lookup a chunk), a sparse one by the allocated
/// chunks' order, which HDF5 1.10 finds by walking its index from the start each time.
template <typename F>
Status each_chunk(hid_t dataset, const std::vector<hsize_t>& chunk, const std::vector<hsize_t>& dims,
                  std::string_view name, F&& each) {
  const std::size_t rank = chunk.size();
  std::vector<hsize_t> offset(rank, 0);
  KYR_TRY(const ChunkIndexWalk walk, indexed_chunks(dataset, name));
  if (walk.walked) {
    for (std::size_t i = 0; i < walk.chunks.size(); ++i) {
      std::copy_n(walk.offsets.begin() + static_cast<std::ptrdiff_t>(i * rank), rank, offset.begin());
      const IndexedChunk& c = walk.chunks[i];
      if (!each(offset, c.filter_mask, static_cast<haddr_t>(c.address), static_cast<hsize_t>(c.size))) return {};
    }
    return {};
  }
  Hid space(H5Dget_space(dataset));
  if (!space) return hdf5_failure();
  hsize_t allocated = 0;
  if (H5Dget_num_chunks(dataset, space.get(), &allocated) < 0) return hdf5_failure();
  if (allocated == 0) return {};
  std::vector<hsize_t> grid(rank);
  std::uint64_t cells = 1;
  for (std::size_t k = 0; k < rank; ++k) {
    if (chunk[k] == 0) return kyr_helper::fail_message("HDF5 chunk of no extent");
    grid[k] = dims[k] / chunk[k] + (dims[k] % chunk[k] != 0 ? 1 : 0);
    cells = saturating_mul(cells, grid[k]);
  }
  unsigned mask = 0;
  haddr_t addr = 0;
  hsize_t size = 0;
  if (cells <= saturating_add(saturating_mul(allocated, 4), 4096)) {
    std::vector<hsize_t> at(rank, 0);
    hsize_t seen = 0;
    for (std::uint64_t c = 0; c < cells && seen < allocated; ++c) {
      for (std::size_t k = 0; k < rank; ++k) offset[k] = at[k] * chunk[k];
      if (H5Dget_chunk_info_by_coord(dataset, offset.data(), &mask, &addr, &size) < 0) return hdf5_failure();
      if (addr != HADDR_UNDEF) {
        ++seen;
        if (!each(offset, mask, addr, size)) return {};
      }
      for (std::size_t k = rank; k-- > 0;) {
        if (++at[k] < grid[k]) break;
        at[k] = 0;
      }
    }
    return {};
  }
  for (hsize_t i = 0; i < allocated; ++i) {
    if (H5Dget_chunk_info(dataset, space.get(), i, offset.data(), &mask, &addr, &size) < 0) return hdf5_failure();
    if (!each(offset, mask, addr, size)) return {};
  }
  return {};
}

std::string coordinates(const std::vector<hsize_t>& offset) {
  std::string out;
  for (const hsize_t v : offset) out += fmt::format("{}{}", out.empty() ? "" : ", ", v);
  return out;
}

/// A compact or contiguous dataset: HDF5 copies a compact dataset's values out of its header as
/// long as the extent says, so the bytes stored there must be as many; contiguous storage, once
/// allocated, is as long as the extent in every file HDF5 writes, and lies within the file.
Status check_unchunked(hid_t dataset, H5D_layout_t layout, std::string_view name) {
  KYR_TRY(const std::uint64_t element, element_bytes(dataset));
  Hid space(H5Dget_space(dataset));
  if (!space) return hdf5_failure();
  const hssize_t points = H5Sget_simple_extent_npoints(space.get());
  if (points < 0) return hdf5_failure();
  const std::uint64_t want = saturating_mul(static_cast<std::uint64_t>(points), element);
  const std::uint64_t stored = H5Dget_storage_size(dataset);
  if (layout == H5D_CONTIGUOUS) {
    const haddr_t address = H5Dget_offset(dataset);
    if (address == HADDR_UNDEF) return {};
    hsize_t file_size = 0;
    Hid file(H5Iget_file_id(dataset));
    if (!file || H5Fget_filesize(file.get(), &file_size) < 0) return hdf5_failure();
    // HDF5 reads contiguous values wherever their address says, past the file's end as well.
    if (stored > file_size || address > file_size - stored)
      return kyr_helper::fail_message(fmt::format("The dataset {} stores its {} bytes from byte {}, past the end of its "
                                                  "file of {} bytes",
                                                  name, stored, address, file_size));
  }
  if (stored == want) return {};
  return kyr_helper::fail_message(fmt::format("The dataset {} stores {} bytes for its {} values of {} bytes each", name,
                                              stored, points, element));
}

} // namespace

namespace {

/// What the chunk check knows of a chunked dataset while it judges its chunks.
struct ChunkedDataset {
  std::string_view name;
  std::vector<Filter> pipeline;
  std::vector<hsize_t> chunk;
  std::vector<hsize_t> dims;
  std::uint64_t chunk_bytes = 0;
  hsize_t file_size = 0;
  bool raw_edges = false; ///< edge chunks sticking out of the extent may be stored without filters
};

/// Reads what the chunk check needs of a chunked dataset. Called under the lock.
Result<ChunkedDataset> chunked_dataset(hid_t dataset, hid_t dcpl, std::string_view name) {
  ChunkedDataset d;
  d.name = name;
  KYR_TRY(d.pipeline, pipeline_of(dcpl));
  KYR_TRY(auto shape, chunk_shape(dataset, dcpl));
  d.chunk = std::move(shape.first);
  d.chunk_bytes = shape.second;
  unsigned options = 0;
  if (H5Pget_chunk_opts(dcpl, &options) < 0) return hdf5_failure();
  d.raw_edges = (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0;
  d.dims.resize(d.chunk.size());
  {
    Hid space(H5Dget_space(dataset));
    if (!space || H5Sget_simple_extent_ndims(space.get()) != static_cast<int>(d.chunk.size()) ||
        H5Sget_simple_extent_dims(space.get(), d.dims.data(), nullptr) < 0)
      return hdf5_failure();
  }
  Hid file(H5Iget_file_id(dataset));
  if (!file || H5Fget_filesize(file.get(), &d.file_size) < 0) return hdf5_failure();
  return d;
}

/// The fault of a chunk whose filters give `given` bytes from `stored` (empty when it gives a
/// chunk's bytes).
std::string final_fault(const ChunkedDataset& d, const std::vector<hsize_t>& offset, std::uint64_t stored,
                        std::uint64_t given, bool filtered) {
  if (given == d.chunk_bytes) return {};
  if (!filtered)
    return fmt::format("The dataset {} stores its chunk at ({}) in {}, not the {} of a chunk", d.name, coordinates(offset),
                       byte_count(stored), byte_count(d.chunk_bytes));
  return fmt::format("The dataset {} stores its chunk at ({}) in {} that its filters make {}, not the {} of a chunk",
                     d.name, coordinates(offset), byte_count(stored), byte_count(given), byte_count(d.chunk_bytes));
}

/// Judges one chunk by what its index records: the fault, if any, and otherwise its pipeline in
/// `p`. When `p.reads`, the verdict waits for the chunk's bytes (judge_chunk_bytes).
std::string judge_chunk(const ChunkedDataset& d, const std::vector<hsize_t>& offset, unsigned mask, haddr_t addr,
                        hsize_t size, ChunkPipeline& p) {
  if (size > d.file_size || addr > d.file_size - size)
    return fmt::format("The dataset {} claims {} bytes for its chunk at ({}) from byte {}, past the end of its file of {} "
                       "bytes",
                       d.name, size, coordinates(offset), addr, d.file_size);
  bool edge = false;
  for (std::size_t k = 0; k < d.dims.size(); ++k) edge = edge || offset[k] + d.chunk[k] > d.dims[k];
  p = d.raw_edges && edge ? ChunkPipeline{{}, {}, d.chunk_bytes, false, d.chunk_bytes}
                          : chunk_pipeline(d.pipeline, mask, d.chunk_bytes);
  for (const Filter* f : p.undo)
    if (!measurable(f->id))
      return fmt::format("The dataset {} stores its chunk at ({}) through the filter {}, whose output cannot be checked "
                         "before it is read",
                         d.name, coordinates(offset), filter_label(f->id));
  if (size > p.stored_bound)
    return fmt::format("The dataset {} claims {} bytes for its chunk at ({}), more than its filters make of the {} bytes "
                       "of a chunk",
                       d.name, size, coordinates(offset), d.chunk_bytes);
  if (p.reads) return {};
  const Undone u = undo_chunk(p, {}, size, d.name, coordinates(offset));
  return u.fault.empty() ? final_fault(d, offset, size, u.bytes, !p.undo.empty()) : u.fault;
}

/// A chunk read raw, whose filters read its bytes.
struct RawChunk {
  std::vector<hsize_t> offset;
  ChunkPipeline pipeline;
  std::vector<unsigned char> bytes;
};

/// Judges a chunk by what undoing its filters on its bytes gives. Touches no HDF5 state.
std::string judge_chunk_bytes(const ChunkedDataset& d, const RawChunk& r) {
  const Undone u = undo_chunk(r.pipeline, r.bytes, r.bytes.size(), d.name, coordinates(r.offset));
  if (!u.fault.empty()) return u.fault;
  return u.fails ? std::string() : final_fault(d, r.offset, r.bytes.size(), u.bytes, true);
}

/// The chunks read raw and not yet judged, judged side by side once they hold enough bytes.
class RawBatch {
public:
  explicit RawBatch(const ChunkedDataset& d) : d_(d) {}
  /// Keeps a chunk read raw; false once the batch has been judged and refused.
  bool add(RawChunk r, Status& verdict) {
    bytes_ += r.bytes.size();
    // A filter whose output a later one reads holds it meanwhile.
    if (r.pipeline.undo.size() > 1) bytes_ = saturating_add(bytes_, r.pipeline.stored_bound);
    chunks_.push_back(std::move(r));
    if (bytes_ >= kBatchBytes || chunks_.size() >= 1024) return judge(verdict);
    return true;
  }
  /// Judges the chunks held: false (with `verdict` set) when one is refused.
  bool judge(Status& verdict) {
    std::vector<std::string> faults(chunks_.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, chunks_.size(), [&](std::size_t k) { faults[k] = judge_chunk_bytes(d_, chunks_[k]); });
    });
    chunks_.clear();
    bytes_ = 0;
    for (std::string& f : faults)
      if (!f.empty()) {
        verdict = kyr_helper::fail_message(std::move(f));
        return false;
      }
    return true;
  }

private:
  const ChunkedDataset& d_;
  std::vector<RawChunk> chunks_;
  std::uint64_t bytes_ = 0;
};

/// Walks the allocated chunks of a chunked dataset, judging each by its index and, where its
/// filters read its bytes, by those bytes (read raw in batches under the lock and undone side by
/// side).
Status check_chunks(hid_t dataset, const ChunkedDataset& d) {
  RawBatch batch(d);
  Status verdict;
  KYR_TRY_VOID(each_chunk(dataset, d.chunk, d.dims, d.name, [&](const std::vector<hsize_t>& offset, unsigned mask,
                                                               haddr_t addr, hsize_t size) {
    RawChunk r;
    if (std::string fault = judge_chunk(d, offset, mask, addr, size, r.pipeline); !fault.empty()) {
      verdict = kyr_helper::fail_message(std::move(fault));
      return false;
    }
    if (!r.pipeline.reads) return true;
    r.offset = offset;
    r.bytes.resize(static_cast<std::size_t>(size));
    std::uint32_t filters = 0;
    if (H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &filters, r.bytes.data()) < 0) {
      verdict = hdf5_failure();
      return false;
    }
    return batch.add(std::move(r), verdict);
  }));
  if (verdict) batch.judge(verdict);
  return verdict;
}

} // namespace

Status check_storage(hid_t dataset, std::string_view name) {
  const Lock lock;
  Hid dcpl(H5Dget_create_plist(dataset));
  if (!dcpl) return hdf5_failure();
  const H5D_layout_t layout = H5Pget_layout(dcpl.get());
  if (layout == H5D_COMPACT || layout == H5D_CONTIGUOUS) return check_unchunked(dataset, layout, name);
  if (layout != H5D_CHUNKED) return {};
  KYR_TRY(const ChunkedDataset d, chunked_dataset(dataset, dcpl.get(), name));
  return check_chunks(dataset, d);
}

namespace {

/// The deepest nesting of compound, array, enumeration and sequence types read.
constexpr int kMaxTypeDepth = 16;

/// What is wrong with a datatype that HDF5's conversions would trust (empty when nothing): a
/// number's bits outside its bytes, a member outside its record, an array whose elements do not
/// fill it, a nesting past kMaxTypeDepth. `what` names the type's place. Called under the lock.
std::string datatype_fault(hid_t type, const std::string& what, int depth) {
  if (depth > kMaxTypeDepth) return fmt::format("{} nests types deeper than {}", what, kMaxTypeDepth);
  const std::uint64_t size = H5Tget_size(type);
  if (size == 0) return fmt::format("{} has no size", what);
  switch (H5Tget_class(type)) {
  case H5T_INTEGER:
  case H5T_BITFIELD:
  case H5T_FLOAT: {
    const std::uint64_t precision = H5Tget_precision(type);
    const int offset = H5Tget_offset(type);
    if (precision == 0 || offset < 0 || static_cast<std::uint64_t>(offset) + precision > 8 * size)
      return fmt::format("{} keeps {} bits from bit {} of its {} bytes", what, precision, offset, size);
    if (H5Tget_class(type) == H5T_FLOAT) {
      std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
      if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0 || spos >= precision || esize == 0 ||
          epos + esize > precision || mpos + msize > precision)
        return fmt::format("{} places its sign, exponent or mantissa outside its {} bits", what, precision);
    }
    return {};
  }
  case H5T_COMPOUND: {
    const int members = H5Tget_nmembers(type);
    if (members < 0) return fmt::format("{} lists no members", what);
    for (int m = 0; m < members; ++m) {
      Hid member(H5Tget_member_type(type, static_cast<unsigned>(m)));
      char* label = H5Tget_member_name(type, static_cast<unsigned>(m));
      const std::string member_what = fmt::format("its member {}", label != nullptr ? label : "?");
      H5free_memory(label);
      if (!member) return fmt::format("{} cannot be read", member_what);
      const std::uint64_t at = H5Tget_member_offset(type, static_cast<unsigned>(m));
      const std::uint64_t bytes = H5Tget_size(member.get());
      if (at > size || bytes > size - at)
        return fmt::format("{} of {} bytes at byte {} lies outside its record of {} bytes", member_what, bytes, at, size);
      if (std::string inner = datatype_fault(member.get(), member_what, depth + 1); !inner.empty()) return inner;
    }
    return {};
  }
  case H5T_ARRAY: {
    Hid base(H5Tget_super(type));
    const int rank = H5Tget_array_ndims(type);
    if (!base || rank <= 0) return fmt::format("{} is an array of nothing", what);
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (H5Tget_array_dims2(type, dims.data()) < 0) return fmt::format("{} is an array of nothing", what);
    std::uint64_t n = H5Tget_size(base.get());
    for (const hsize_t d : dims) n = saturating_mul(n, d);
    if (n != size) return fmt::format("{} is an array of {} bytes in {} bytes", what, n, size);
    return datatype_fault(base.get(), what, depth + 1);
  }
  case H5T_ENUM:
  case H5T_VLEN: {
    Hid base(H5Tget_super(type));
    if (!base) return fmt::format("{} has no base type", what);
    if (H5Tget_class(type) == H5T_ENUM && H5Tget_size(base.get()) != size)
      return fmt::format("{} of {} bytes has a base of {} bytes", what, size, H5Tget_size(base.get()));
    return datatype_fault(base.get(), what, depth + 1);
  }
  default: return {};
  }
}

} // namespace

Status check_datatype(hid_t dataset, std::string_view name) {
  const Lock lock;
  Hid type(H5Dget_type(dataset));
  if (!type) return hdf5_failure();
  if (const std::string fault = datatype_fault(type.get(), "its datatype", 0); !fault.empty())
    return kyr_helper::fail_message(fmt::format("The dataset {} cannot be converted: {}", name, fault));
  return {};
}

Status check_reading(hid_t dataset, std::uint64_t elements, std::string_view name) {
  KYR_TRY_VOID(check_datatype(dataset, name));
  KYR_TRY(const std::optional<std::uint64_t> inflated, inflated_bytes(dataset, elements, name));
  if (inflated) {
    if (InflationBudget* budget = InflationBudget::active()) {
      KYR_TRY_VOID(budget->take(*inflated, name));
    } else {
      // No account open: the dataset alone against its file.
      Hid file;
      {
        const Lock lock;
        file = Hid(H5Iget_file_id(dataset));
      }
      if (!file) return hdf5_failure();
      InflationBudget alone(file.get());
      KYR_TRY_VOID(alone.take(*inflated, name));
    }
  }
  return check_storage(dataset, name);
}

Status check_stored(hid_t dataset, std::uint64_t elements, std::string_view name) {
  if (elements == 0) return {};
  KYR_TRY(const std::uint64_t stored, stored_elements(dataset, name));
  if (elements > stored)
    return kyr_helper::fail_message(fmt::format("The dataset {} needs {} values, but the file stores only {} of them",
                                                name, elements, stored));
  return check_reading(dataset, elements, name);
}

Result<std::vector<hsize_t>> dataset_shape(hid_t dataset) {
  const Lock lock;
  Hid space(H5Dget_space(dataset));
  if (!space) return hdf5_failure();
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return hdf5_failure();
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
  if (rank > 0 && H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0) return hdf5_failure();
  return dims;
}

} // namespace kyr_parsers::geoh5
