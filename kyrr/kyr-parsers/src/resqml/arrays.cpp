// Array access over the package's HDF5 file: dataset shapes, element counts, and the leading
// rows of a dataset (or a constant) read in bounded blocks.

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "../hdf5/aligned_reads.hpp"
#include "kyr_helper/tracing.hpp"
#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

constexpr std::string_view kDatasetTarget = "kyr_parsers::resqml::dataset";

// Declared without a body, so an element type without a specialization below does not link.
template <typename T>
hid_t memory_type();
template <>
hid_t memory_type<double>() { return H5T_NATIVE_DOUBLE; }
template <>
hid_t memory_type<std::int64_t>() { return H5T_NATIVE_INT64; }

template <typename T>
constexpr std::string_view type_label() {
  if constexpr (std::is_same_v<T, double>) return "f64";
  else return "i64";
}


// A scalar dataset has no dimensions and gives an empty list, whose product counts as one element.
Result<std::vector<std::uint64_t>> hdf5_shape(hid_t file, const std::string& path) {
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  return std::vector<std::uint64_t>(shape.begin(), shape.end());
}

/// The product of the extents, refused when it does not fit 64 bits.
Result<std::uint64_t> checked_product(const std::vector<std::uint64_t>& extents, std::string_view what) {
  std::uint64_t n = 1;
  for (auto e : extents) {
    // Dividing tests for overflow before it happens: for two extents of 2^32, n is 2^32 at the
    // second and exceeds the quotient 2^32 - 1. A zero extent skips the division and makes the
    // product 0.
    if (e != 0 && n > std::numeric_limits<std::uint64_t>::max() / e)
      return fail_message(fmt::format("The array {} is too large", what));
    n *= e;
  }
  return n;
}

/// The number of elements of an array (a constant's count, else its dataset's extent product).
/// A constant's count, refused above the cap.
Result<std::uint64_t> constant_count(std::uint64_t count, std::string_view type) {
  // A constant's count is just a number in the metadata with no stored data behind it. The cap
  // matters most in `from_indices`, which allocates one byte per counted element.
  if (count > kMaxConstantCount)
    return fail_message(fmt::format("The constant array of type \"{}\" counts {} elements, more than the {} that a "
                                    "constant may stand for",
                                    type, count, kMaxConstantCount));
  return count;
}

template <typename T>
Result<std::uint64_t> element_count(const Dataset<T>& d, hid_t file) {
  // A constant is counted without touching the file; for a dataset only the shape is read, not the
  // values.
  if (const auto* c = std::get_if<ConstantArray<T>>(&d.source)) return constant_count(c->count, d.tpe);
  const auto& h = std::get<Hdf5Dataset>(d.source);
  KYR_TRY(const auto shape, hdf5_shape(file, h.path_in_hdf_file));
  return checked_product(shape, h.path_in_hdf_file);
}

/// Reads the leading `take` rows (of `row` elements of `size` bytes each) of a dataset of shape
/// `shape` into `out`, in blocks of rows by hyperslab, each a whole number of chunks of a chunked
/// dataset, so that each chunk is read and inflated once.
Status read_leading_rows(hid_t dataset, const std::vector<hsize_t>& shape, hid_t memory_type, std::size_t size,
                         std::uint64_t take, std::uint64_t row, unsigned char* out) {
  KYR_TRY(const auto chunk, geoh5::chunk_rows(dataset));
  // `row` must not be zero here; the callers return early when there are no elements. A row longer
  // than `kBlock` makes the quotient 0, which is raised to one row so that the loop advances.
  const std::uint64_t per_block = geoh5::aligned_rows(chunk, std::max<std::uint64_t>(1, kBlock / row));
  const int rank = static_cast<int>(shape.size());
  // With `take` 10 and blocks of 4 rows, this reads 4, 4 and 2 rows at the offsets 0, 4 and 8.
  for (std::uint64_t at = 0; at < take; at += per_block) {
    const std::uint64_t count = std::min(per_block, take - at);
    // The lock is held for one block and released before the next. It is declared ahead of the
    // handles because locals are destroyed in reverse order, so the handles are closed while it is
    // still held.
    const Lock lock;
    Hid space(H5Dget_space(dataset));
    if (!space) return geoh5::hdf5_failure();
    std::vector<hsize_t> start(shape.size(), 0), extent(shape.begin(), shape.end());
    start[0] = at;
    extent[0] = count;
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, extent.data(), nullptr) < 0)
      return geoh5::hdf5_failure();
    // The memory space has exactly the extents of the selection, so each block is packed without
    // gaps and lands directly behind the previous one in `out`.
    Hid memory(H5Screate_simple(rank, extent.data(), nullptr));
    if (!memory) return geoh5::hdf5_failure();
    if (H5Dread(dataset, memory_type, memory.get(), space.get(), H5P_DEFAULT, out + at * row * size) < 0)
      return geoh5::hdf5_failure();
  }
  return {};
}

/// The extents of a dataset with its first dimension cut to `rows`, and the elements per row;
/// refused when the rows to read would not fit in memory addressing.
Result<std::pair<std::vector<std::uint64_t>, std::uint64_t>> leading_rows(const std::vector<hsize_t>& shape,
                                                                         std::uint64_t rows, std::size_t size,
                                                                         const std::string& path) {
  std::vector<std::uint64_t> extents(shape.begin(), shape.end());
  // A scalar keeps its empty extents, by which the callers recognize it, and counts one element
  // per row.
  if (extents.empty()) return std::pair{extents, std::uint64_t{1}};
  std::vector<std::uint64_t> row_shape(extents.begin() + 1, extents.end());
  KYR_TRY(const std::uint64_t row, checked_product(row_shape, path));
  // Shape {100, 3} with `rows` 10 gives the extents {10, 3} and 3 elements per row. Asking for
  // more rows than there are gives all of them, so the largest 64-bit value means the whole array.
  const std::uint64_t take = std::min(rows, extents[0]);
  // This bounds rows times elements times bytes per element, so callers can multiply `extents[0] *
  // row` and the element size without checking again.
  if (row != 0 && take > std::numeric_limits<std::uint64_t>::max() / row / size)
    return fail_message(fmt::format("The array {} is too large", path));
  extents[0] = take;
  return std::pair{std::move(extents), row};
}

// The result has one of two forms: a constant with no extents and no values, or the extents with
// their values in row order. Callers must test `constant` before indexing `values`, and get a
// constant's length from `element_count`.
template <typename T>
Result<ArrayAccessor<T>> open_array(const Dataset<T>& d, hid_t file, std::uint64_t rows) {
  ArrayAccessor<T> out;
  if (const auto* c = std::get_if<ConstantArray<T>>(&d.source)) {
    out.constant = c->value;
    return out;
  }
  const std::string& path = std::get<Hdf5Dataset>(d.source).path_in_hdf_file;
  auto failed = [&](kyr_helper::ErrorReport e) -> Result<ArrayAccessor<T>> {
    KYR_INFO(kDatasetTarget, "Failed to open hdf5-dataset: {} (type \"{}\", requested {})", e.display(), d.tpe,
             type_label<T>());
    return std::unexpected(std::move(e));
  };
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  KYR_TRY(auto cut, leading_rows(shape, rows, sizeof(T), path));
  out.extents = std::move(cut.first);
  const std::uint64_t row = cut.second;
  const std::uint64_t n = out.extents.empty() ? 1 : out.extents[0] * row; // a scalar: one element
  // An empty array keeps its extents and never reaches `read_leading_rows`, which divides by the
  // row size.
  if (n == 0) return out;
  // Runs before the buffer is allocated, since `n` comes from the shape the file declares.
  KYR_TRY_VOID(geoh5::check_stored(dataset.get(), n, path));
  auto read_into = [&](hid_t type, std::size_t size, unsigned char* buffer) -> Status {
    // A scalar has no first dimension to cut into blocks, so it is read whole below. This path
    // takes the lock itself, as `read_leading_rows` does for its own blocks.
    if (!out.extents.empty()) return read_leading_rows(dataset.get(), shape, type, size, out.extents[0], row, buffer);
    const Lock lock;
    if (H5Dread(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) < 0) return geoh5::hdf5_failure();
    return {};
  };
  out.values.resize(static_cast<std::size_t>(n));
  // The status is kept instead of returned at once, because a failed read of a boolean array gets
  // a second attempt as bytes.
  auto read = read_into(memory_type<T>(), sizeof(T), reinterpret_cast<unsigned char*>(out.values.data()));
  if (!read && d.tpe == "resqml2:BooleanHdf5Array") {
    // Booleans that HDF5 cannot convert to numbers are read as bytes, each its own value.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    KYR_TRY_VOID(read_into(H5T_NATIVE_UINT8, 1, bytes.data()));
    // Every element is overwritten, so nothing a partly completed first read left behind remains.
    for (std::size_t e = 0; e < bytes.size(); ++e) out.values[e] = static_cast<T>(bytes[e]);
    return out;
  }
  if (!read) return failed(std::move(read).error());
  return out;
}

// The templates are defined in this source file, so other sources can link only against the
// element types instantiated here.
template Result<ArrayAccessor<double>> open_array(const Dataset<double>&, hid_t, std::uint64_t);
template Result<ArrayAccessor<std::int64_t>> open_array(const Dataset<std::int64_t>&, hid_t, std::uint64_t);
template Result<std::uint64_t> element_count(const Dataset<double>&, hid_t);
template Result<std::uint64_t> element_count(const Dataset<std::int64_t>&, hid_t);

namespace {

/// The discrete property whose values a boolean array compares (a categorical property is one).
Result<const PropertyFields<std::int64_t>*> compared_property(const Dataset<bool>& d,
                                                             const BooleanFromDiscreteProperty& from,
                                                             const EpcPackage& package) {
  // The pointer handed back refers to an object inside `package`, which must outlive its use. An
  // unknown uuid and an object of another kind end in the same refusal.
  const auto it = package.find(from.property.uuid);
  const PropertyFields<std::int64_t>* p = nullptr;
  if (it != package.end()) {
    if (const auto* discrete = std::get_if<DiscreteProperty>(&it->second.object)) p = discrete;
    else if (const auto* categorical = std::get_if<CategorialProperty>(&it->second.object)) p = categorical;
  }
  if (p == nullptr)
    return fail_message(fmt::format("The boolean array of type \"{}\" compares the values of the property {}, which "
                                    "the package holds as no discrete property",
                                    d.tpe, uuid_text(from.property.uuid)));
  return p;
}

/// An index array (of one dimension) whose element count is the product of `shape` takes those
/// extents.
void take_shape(ArrayAccessor<std::uint8_t>& a, std::span<const std::uint64_t> shape) {
  // A flat array of 24 elements with `shape` {2, 3, 4} gets those extents; the values stay where
  // they are. If the product differs or overflows, the array stays flat and no error is raised.
  if (shape.empty() || a.extents.size() != 1) return;
  std::uint64_t n = 1;
  for (const auto e : shape) {
    if (e != 0 && n > std::numeric_limits<std::uint64_t>::max() / e) return;
    n *= e;
  }
  if (n == a.extents[0]) a.extents.assign(shape.begin(), shape.end());
}

/// The elements of an index array: `count` of them, the listed ones `index_is_true`.
Result<ArrayAccessor<std::uint8_t>> from_indices(const Dataset<bool>& d, const BooleanFromIndices& from, hid_t file) {
  // Capped before it sizes the allocation below.
  KYR_TRY(const std::uint64_t count, constant_count(from.count, d.tpe));
  const auto on = static_cast<std::uint8_t>(from.index_is_true ? 1 : 0);
  ArrayAccessor<std::uint8_t> out;
  out.extents = {count};
  // Everything starts with the opposite value and the listed elements are then switched. For a
  // count of 5 and the indices 1 and 3, the result is 0,1,0,1,0 if `index_is_true`, else
  // 1,0,1,0,1.
  out.values.assign(static_cast<std::size_t>(count), static_cast<std::uint8_t>(1 - on));
  // The number of entries is taken separately because a constant index array carries no values to
  // count.
  KYR_TRY(const std::uint64_t listed, element_count(from.indices, file));
  KYR_TRY(const auto indices, open_array(from.indices, file, std::numeric_limits<std::uint64_t>::max()));
  for (std::uint64_t i = 0; i < listed; ++i) {
    const std::optional<std::int64_t> v = indices.constant ? indices.constant : std::optional(indices.values.at(i));
    // Null entries are skipped ahead of the range check, which would otherwise refuse a null
    // marker such as -1.
    if (from.indices.null_value && *v == *from.indices.null_value) continue;
    // The sign is tested before the cast to unsigned, and the bound keeps the write below inside
    // `values`. An index listed twice just sets the same element again.
    if (*v < 0 || static_cast<std::uint64_t>(*v) >= count)
      return fail_message(fmt::format("The boolean array of type \"{}\" lists the index {} (entry {} of its indices), "
                                      "which is not one of its {} elements",
                                      d.tpe, *v, i, count));
    out.values[static_cast<std::size_t>(*v)] = on;
    // A constant repeats one index, so its element is already set and further rounds would change
    // nothing.
    if (indices.constant) break;
  }
  return out;
}

} // namespace

Result<std::uint64_t> element_count(const Dataset<bool>& d, hid_t file, const EpcPackage& package) {
  if (const auto* c = std::get_if<ConstantArray<bool>>(&d.source)) return constant_count(c->count, d.tpe);
  if (const auto* from = std::get_if<BooleanFromIndices>(&d.source)) return constant_count(from->count, d.tpe);
  if (const auto* from = std::get_if<BooleanFromDiscreteProperty>(&d.source)) {
    // A comparison yields one boolean per value, so the compared property's element count is the
    // answer.
    KYR_TRY(const auto* p, compared_property(d, *from, package));
    return element_count(p->patch_of_values.values, file);
  }
  const auto& h = std::get<Hdf5Dataset>(d.source);
  KYR_TRY(const auto shape, hdf5_shape(file, h.path_in_hdf_file));
  return checked_product(shape, h.path_in_hdf_file);
}

// Values come back as 0 or 1 whatever the source. `rows` limits what is read from a dataset or a
// compared property, but an index array is always built in full, since its entries may come in any
// order. `as_shape` applies only to index arrays, which know just a flat count.
Result<ArrayAccessor<std::uint8_t>> open_bool_array(const Dataset<bool>& d, hid_t file, const EpcPackage& package,
                                                  std::uint64_t rows, std::span<const std::uint64_t> as_shape) {
  ArrayAccessor<std::uint8_t> out;
  if (const auto* c = std::get_if<ConstantArray<bool>>(&d.source)) {
    out.constant = c->value ? 1 : 0;
    return out;
  }
  if (const auto* from = std::get_if<BooleanFromIndices>(&d.source)) {
    KYR_TRY(out, from_indices(d, *from, file));
    take_shape(out, as_shape);
    return out;
  }
  if (const auto* from = std::get_if<BooleanFromDiscreteProperty>(&d.source)) {
    KYR_TRY(const auto* p, compared_property(d, *from, package));
    KYR_TRY(const auto values, open_array(p->patch_of_values.values, file, rows));
    // Comparing a constant gives a constant, so no values need to be laid out.
    if (values.constant) {
      out.constant = *values.constant == from->value ? 1 : 0;
      return out;
    }
    out.extents = values.extents;
    out.values.resize(values.values.size());
    std::transform(values.values.begin(), values.values.end(), out.values.begin(),
                   [&](std::int64_t v) { return static_cast<std::uint8_t>(v == from->value ? 1 : 0); });
    return out;
  }
  const std::string& path = std::get<Hdf5Dataset>(d.source).path_in_hdf_file;
  KYR_TRY(const Hid dataset, geoh5::open_dataset(file, path.c_str()));
  KYR_TRY(const auto shape, geoh5::dataset_shape(dataset.get()));
  // Booleans are stored as an enumeration of FALSE = 0 and TRUE = 1 over small integers (h5py)
  // or as integers: they are read in their own width, and only the value 1 is true.
  Hid memory_type;
  std::size_t size = 0;
  {
    // The block ends the lock before the read further down, which takes its own; the type handle
    // and size are declared outside because that read needs them.
    const Lock lock;
    Hid stored(H5Dget_type(dataset.get()));
    if (!stored) return geoh5::hdf5_failure();
    const H5T_class_t kind = H5Tget_class(stored.get());
    // Other classes, such as floating point or strings, are refused here, so the bytes read later
    // can be taken as an integer.
    if (kind != H5T_INTEGER && kind != H5T_ENUM)
      return fail_message(fmt::format("The boolean array {} holds no booleans", path));
    memory_type = Hid(H5Tget_native_type(stored.get(), H5T_DIR_ASCEND));
    if (!memory_type) return geoh5::hdf5_failure();
    size = H5Tget_size(memory_type.get());
    // At most 8 bytes, so that each element fits the 64-bit integer it is copied into below.
    if (size == 0 || size > 8) return fail_message(fmt::format("The boolean array {} holds no booleans", path));
  }
  KYR_TRY(auto cut, leading_rows(shape, rows, size, path));
  out.extents = std::move(cut.first);
  const std::uint64_t row = cut.second;
  const std::uint64_t n = out.extents.empty() ? 1 : out.extents[0] * row;
  if (n == 0) return out;
  KYR_TRY_VOID(geoh5::check_stored(dataset.get(), n, path));
  // `leading_rows` was given this same `size`, so `n * size` cannot overflow.
  std::vector<unsigned char> raw(static_cast<std::size_t>(n * size));
  if (out.extents.empty()) {
    const Lock lock;
    if (H5Dread(dataset.get(), memory_type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0)
      return geoh5::hdf5_failure();
  } else {
    KYR_TRY_VOID(read_leading_rows(dataset.get(), shape, memory_type.get(), size, out.extents[0], row, raw.data()));
  }
  out.values.resize(static_cast<std::size_t>(n));
  for (std::size_t e = 0; e < out.values.size(); ++e) {
    // Starts at zero for each element because only `size` bytes are copied in. A 2-byte -1 becomes
    // 65535, which is not 1 and therefore reads as false.
    std::uint64_t v = 0; // the stored integer in native byte order; its sign does not matter for 1
    std::memcpy(&v, raw.data() + e * size, size);
    // On a big-endian machine the copied bytes land at the high end: a 2-byte 1 has to be shifted
    // down by 48 bits to compare equal to 1.
    if constexpr (std::endian::native == std::endian::big) v >>= 8 * (8 - size);
    out.values[e] = v == 1 ? 1 : 0;
  }
  return out;
}

} // namespace kyr_parsers::resqml::detail
