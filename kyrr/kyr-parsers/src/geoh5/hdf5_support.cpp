/*
 * Wraps the HDF5 C library for reading geoh5 files: it opens files, groups and datasets without
 * following external links, turns attributes into typed values, and checks a dataset's size before
 * its values are read. Opening a file first runs prepare_hdf5, which silences error printing and
 * makes the Blosc filter available. Calls into the library are made under a Lock, and Hid releases
 * the handles. An InflationBudget, kept per thread, limits decompression twice: check_stored
 * charges the expected bytes beforehand, and the Blosc filter charges the bytes each chunk claims
 * while it is unpacked.
 */
#include "hdf5_support.hpp"

#include <blosc.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::geoh5 {

using kyr_geometry::ObjectAttributeValue;

namespace {

// The innermost open account of this thread. The filter callback has no parameter through which an
// account could be handed in, so it finds it here.
thread_local InflationBudget* active_budget = nullptr;

// HDF5 finds a filter by the id stored with the dataset, so this number has to equal the one the
// files were written with.
constexpr H5Z_filter_t kBloscFilter = 32001;
/// The largest chunk the Blosc filter will unpack.
constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 31;

/// Decompression only: a geoh5 reader never writes.
std::size_t blosc_filter(unsigned flags, std::size_t, const unsigned[], std::size_t nbytes, std::size_t* buf_size,
                         void** buf) {
  // Returning 0 tells HDF5 that the filter failed. A call without the reverse flag asks for
  // compression, which is refused.
  if ((flags & H5Z_FLAG_REVERSE) == 0) return 0;
  std::size_t out_bytes = 0;
  // The length is tested first because validation reads the header. A claim of exactly 2147483648
  // bytes still passes; one byte more does not.
  if (nbytes < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(*buf, nbytes, &out_bytes) != 0 || out_bytes == 0 ||
      out_bytes > kMaxChunkBytes)
    return 0;
  // What a chunk's header claims counts against the file's account: a chunk claiming more than
  // its dataset's chunk size is not unpacked past the limit.
  if (InflationBudget* budget = InflationBudget::active(); budget != nullptr && !budget->unpack(out_bytes)) return 0;
  void* out = std::malloc(out_bytes);
  if (out == nullptr) return 0;
  // The context variant with one thread needs no global Blosc setup.
  const int n = blosc_decompress_ctx(*buf, out, out_bytes, 1);
  // A chunk that unpacks to another size than its header claims is a failure: 4000 bytes out of a
  // claimed 4096 are discarded.
  if (n <= 0 || static_cast<std::size_t>(n) != out_bytes) {
    std::free(out);
    return 0;
  }
  // The old buffer is freed only after success. On the failures above `*buf` is left as it was and
  // still belongs to HDF5.
  std::free(*buf);
  *buf = out;
  *buf_size = out_bytes;
  return out_bytes;
}

// A negative result makes HDF5 give up following the external link, so the lookup that met it
// fails.
herr_t refuse_external(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) { return -1; }

struct WalkState {
  std::vector<std::string> descriptions;
};
herr_t collect_error(unsigned, const H5E_error2_t* e, void* data) {
  auto* s = static_cast<WalkState*>(data);
  if (e->desc != nullptr && *e->desc) s->descriptions.emplace_back(e->desc);
  return 0;
}

// Keeps the names of links that lead to a group. A soft link whose target cannot be found is
// skipped, not treated as an error. Returning 0 lets the iteration go on; a negative value would
// end it as failed.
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

// The predefined type cannot be changed, so a copy is made variable in length and given the
// character set. If the copy fails, the Hid is returned empty and `equal` treats it as no match.
Hid string_type(H5T_cset_t cset) {
  Hid t(H5Tcopy(H5T_C_S1));
  if (t) {
    H5Tset_size(t.get(), H5T_VARIABLE);
    H5Tset_cset(t.get(), cset);
  }
  return t;
}

// An enumeration over int8 with FALSE as 0 and TRUE as 1. Names and values both count in the
// comparison, so an enumeration with other member names is not taken for a Bool.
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
// The offsets come from ColorRecord itself, so the memory type follows the struct if its fields
// are moved. The member names have to match the stored ones, because HDF5 pairs compound members
// by name.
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

// A negative `b` is a type that could not be built, and a negative answer from H5Tequal is an
// error; both count as different.
bool equal(hid_t a, hid_t b) { return b >= 0 && H5Tequal(a, b) > 0; }

} // namespace

// A negative id means that nothing is held. Setting the id to -1 after the release makes a second
// call do nothing, so a reference is not given back twice.
void Hid::reset() {
  if (id_ >= 0) {
    const Lock lock;
    H5Idec_ref(id_);
    id_ = -1;
  }
}

// Joins the outermost and the innermost description: the walk goes downward, so the first entry is
// from the called function and the last from the deepest cause. Entries between them are left out.
// A later HDF5 call can clear the error stack, and an empty stack gives "unknown HDF5 error".
std::string hdf5_error_text() {
  WalkState s;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &s);
  if (s.descriptions.empty()) return "unknown HDF5 error";
  if (s.descriptions.size() == 1) return s.descriptions.front();
  return fmt::format("{} ({})", s.descriptions.front(), s.descriptions.back());
}

std::unexpected<kyr_helper::ErrorReport> hdf5_failure() { return kyr_helper::fail_message(hdf5_error_text()); }

// The filter is set up once per process, while error printing is switched off again on each call,
// for whichever thread makes it. Calling this repeatedly is therefore harmless and needed on new
// threads.
void prepare_hdf5() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Lock lock;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    static const H5Z_class2_t blosc = {
        H5Z_CLASS_T_VERS, kBloscFilter, 0, 1, "blosc", nullptr, nullptr, blosc_filter,
    };
    // A filter already available under this id is kept and not replaced.
    if (H5Zfilter_avail(kBloscFilter) <= 0) H5Zregister(&blosc);
  });
  // Error printing is a per-thread setting in thread-safe builds.
  const Lock lock;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

namespace {
// Works for the three list classes used below because group and dataset access lists derive from
// the link access class, which owns the external link callback.
hid_t refusing_list(hid_t list_class) {
  const Lock lock;
  const hid_t p = H5Pcreate(list_class);
  H5Pset_elink_cb(p, refuse_external, nullptr);
  return p;
}
hid_t group_access() {
  // Built on first use and kept for the life of the process, so callers must not close the
  // returned id.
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
  prepare_hdf5();
  const Lock lock;
  Hid f(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  if (!f) return kyr_helper::fail_message(fmt::format("Invalid path: {}", hdf5_error_text()));
  return f;
}

Result<Hid> open_group(hid_t at, const char* name) {
  const Lock lock;
  Hid g(H5Gopen2(at, name, group_access()));
  if (!g) return hdf5_failure();
  return g;
}

// Opening succeeds only for datasets whose values lie in the file itself. Refusing external links
// is not enough for that, since external storage and virtual layouts are properties of the dataset
// and show up only in its creation list.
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

// Looks at the link and not at its target, so a soft link counts as existing even if it leads
// nowhere. External links and failed lookups give false.
bool exists(hid_t at, const char* name) {
  const Lock lock;
  H5L_info_t info;
  if (H5Lget_info(at, name, &info, no_external_links()) < 0) return false;
  return info.type == H5L_TYPE_HARD || info.type == H5L_TYPE_SOFT;
}

Result<std::vector<std::string>> member_groups(hid_t group) {
  const Lock lock;
  std::vector<std::string> out;
  // Native order is whatever order HDF5 finds quickest, so callers cannot rely on sorted names.
  // attribute_names, in contrast, asks for increasing order by name.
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
  // HDF5 does not convert between the two character sets, so the read is tried with one and then
  // the other.
  for (H5T_cset_t cset : {H5T_CSET_UTF8, H5T_CSET_ASCII}) {
    Hid t = string_type(cset);
    char* text = nullptr;
    if (H5Aread(a.get(), t.get(), &text) < 0) continue;
    std::string out = text != nullptr ? std::string(text) : std::string();
    // HDF5 allocated the text, so its own function has to free it, and only after the copy is
    // made.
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

// Compares the stored type with the known ones and returns the first match. The match has to be
// exact: integers in another byte order or strings of fixed length fit none of them and come back
// as Unsupported, with a warning.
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
  // Selects the element at index 0 of each dimension, such as (0, 0) in a 3 by 4 dataset, so a
  // large dataset is not read for one value. A scalar has no dimensions and needs no selection.
  // The memory space is a scalar to match the one selected element.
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
  // With no element there is no first value, and v.front() below would be undefined. Success thus
  // means the optional is filled, which is why callers dereference it without a test.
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

// Gives the first value of an attribute or dataset. Integer kinds are widened to a signed 64-bit
// value and F32 to double. An empty optional means that the kind is not supported; a container
// without elements is an error.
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
    // Color takes alpha first, while the record stores it last, so the order here matters.
    return R(ObjectAttributeValue::color(kyr_geometry::Color{v->alpha, v->red, v->green, v->blue}));
  }
  case H5Kind::StringUnicode:
  case H5Kind::StringAscii: {
    if (count == 0) return kyr_helper::fail_message("Empty attribute container.");
    Hid t = string_type(kind == H5Kind::StringUnicode ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
    // One pointer per element, because an attribute is read whole. For an attribute of three
    // strings HDF5 allocates three texts: the first is returned and all three are freed.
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
  // read_attribute_value takes the Lock again while it is held here, so the Lock has to allow
  // repeated taking by one thread.
  const Lock lock;
  Hid a(H5Aopen(location, name, H5P_DEFAULT));
  if (!a) return hdf5_failure();
  Hid space(H5Aget_space(a.get()));
  if (!space) return hdf5_failure();
  // The test is on the kind of data space, not the number of elements: an array of length 1 is
  // skipped as well.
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

// Counts the elements the file has room for, which can differ from the declared shape because HDF5
// allocates storage late. Chunked data counts whole chunks: 3 allocated chunks of 100 by 10 give
// 3000 elements, even where a chunk reaches beyond the edge. Other layouts divide the stored bytes
// by the element size.
Result<std::uint64_t> stored_elements(hid_t dataset) {
  const Lock lock;
  Hid dcpl(H5Dget_create_plist(dataset));
  if (!dcpl) return hdf5_failure();
  if (H5Pget_layout(dcpl.get()) == H5D_CHUNKED) {
    const int rank = H5Pget_chunk(dcpl.get(), 0, nullptr);
    if (rank <= 0) return hdf5_failure();
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    if (H5Pget_chunk(dcpl.get(), rank, chunk.data()) < 0) return hdf5_failure();
    hsize_t chunks = 0;
    Hid space(H5Dget_space(dataset));
    if (!space || H5Dget_num_chunks(dataset, space.get(), &chunks) < 0) return hdf5_failure();
    std::uint64_t per_chunk = 1;
    for (hsize_t c : chunk)
      if (__builtin_mul_overflow(per_chunk, static_cast<std::uint64_t>(c), &per_chunk)) return kyr_helper::fail_message("HDF5 chunk too large");
    std::uint64_t n = 0;
    // A product too large for 64 bits is reported as the largest number, while an overflow within
    // a single chunk's shape is an error.
    if (__builtin_mul_overflow(per_chunk, static_cast<std::uint64_t>(chunks), &n)) return std::numeric_limits<std::uint64_t>::max();
    return n;
  }
  Hid type(H5Dget_type(dataset));
  if (!type) return hdf5_failure();
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0) return hdf5_failure();
  return static_cast<std::uint64_t>(H5Dget_storage_size(dataset)) / size;
}

namespace {

// Clamps at the largest value, so that an overflow cannot turn a huge size into a small one that
// would pass a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
} // namespace

// Sets the limit from the file's size and becomes the thread's active account. A file of 1000
// bytes with an inflation factor of 10 and an allowance of 500 may give 10500 bytes. The account
// that was active before is remembered and not charged while this one is open.
InflationBudget::InflationBudget(hid_t file, const Hdf5Limits& limits) : limits_(limits), outer_(active_budget) {
  {
    const Lock lock;
    hsize_t size = 0;
    if (H5Fget_filesize(file, &size) >= 0) file_size_ = size;
  }
  limit_ = saturating_add(saturating_mul(file_size_, limits.max_inflation), limits.allowance_bytes);
  active_budget = this;
}

// Brings back the account that was active before. Accounts therefore have to end on the thread
// that opened them, in reverse order of opening.
InflationBudget::~InflationBudget() { active_budget = outer_; }

InflationBudget* InflationBudget::active() { return active_budget; }

// Charges the bytes a chunk claims as it is unpacked. Comparing with the remainder avoids a sum
// that could overflow, and a refused amount is not charged: with 70 of 100 used, 30 passes, while
// 31 is refused and leaves 70.
bool InflationBudget::unpack(std::uint64_t bytes) {
  if (bytes > limit_ - unpacked_) return false;
  unpacked_ += bytes;
  return true;
}

// Charges a dataset before it is read. `taken_` and `unpacked_` are separate counts against the
// same limit, so bytes that are first announced here and then unpacked are not charged twice to
// one count.
Status InflationBudget::take(std::uint64_t bytes, std::string_view name) {
  if (bytes > limit_ - taken_)
    return kyr_helper::fail_message(fmt::format(
        "The compressed dataset {} would inflate to {} bytes, more than the {} bytes left of what a file of {} "
        "bytes may give ({} times its size and {} bytes more)",
        name, bytes, limit_ - taken_, file_size_, limits_.max_inflation, limits_.allowance_bytes));
  taken_ += bytes;
  return {};
}

// Estimates how many bytes reading will produce. An empty result means that nothing is inflated,
// because the dataset is not chunked or has no filter.
Result<std::optional<std::uint64_t>> inflated_bytes(hid_t dataset, std::uint64_t elements) {
  using R = std::optional<std::uint64_t>;
  const Lock lock;
  Hid dcpl(H5Dget_create_plist(dataset));
  if (!dcpl) return hdf5_failure();
  if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED || H5Pget_nfilters(dcpl.get()) <= 0) return R();
  Hid type(H5Dget_type(dataset));
  if (!type) return hdf5_failure();
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0) return hdf5_failure();
  const int rank = H5Pget_chunk(dcpl.get(), 0, nullptr);
  if (rank <= 0) return hdf5_failure();
  std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
  if (H5Pget_chunk(dcpl.get(), rank, chunk.data()) < 0) return hdf5_failure();
  hsize_t chunks = 0;
  Hid space(H5Dget_space(dataset));
  if (!space || H5Dget_num_chunks(dataset, space.get(), &chunks) < 0) return hdf5_failure();
  // Each allocated chunk inflates whole, however few of its values are asked for.
  std::uint64_t chunk_bytes = size;
  for (hsize_t c : chunk) chunk_bytes = saturating_mul(chunk_bytes, c);
  // The larger of the two amounts counts. Asking for 10 values of 4 bytes from 3 chunks of 1000
  // values gives 40 against 12000 bytes, so 12000 is charged.
  return R(std::max(saturating_mul(elements, size), saturating_mul(chunk_bytes, chunks)));
}

// Meant to be called before memory is set aside for `elements` values. It first compares them with
// what the file stores, since a small file can declare a huge shape, and then charges the inflated
// size to the active account. Asking for no elements succeeds without touching the dataset.
Status check_stored(hid_t dataset, std::uint64_t elements, std::string_view name) {
  if (elements == 0) return {};
  KYR_TRY(const std::uint64_t stored, stored_elements(dataset));
  if (elements > stored)
    return kyr_helper::fail_message(fmt::format("The dataset {} needs {} values, but the file stores only {} of them",
                                                name, elements, stored));
  KYR_TRY(const std::optional<std::uint64_t> inflated, inflated_bytes(dataset, elements));
  if (!inflated) return {};
  if (InflationBudget* budget = InflationBudget::active()) return budget->take(*inflated, name);
  // No account open: the dataset alone against its file.
  Hid file;
  {
    const Lock lock;
    // H5Iget_file_id hands out a reference of its own, which the Hid gives back.
    file = Hid(H5Iget_file_id(dataset));
  }
  if (!file) return hdf5_failure();
  // Uses the default limits and is the active account only until this function returns, so a later
  // dataset starts again from zero.
  InflationBudget alone(file.get());
  return alone.take(*inflated, name);
}

// A scalar dataset has rank 0 and gives an empty vector, which is not an error.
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
