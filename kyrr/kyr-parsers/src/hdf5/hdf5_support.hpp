#pragma once
// The HDF5 support of the geoh5, netCDF-4 and RESQML readers: handles that close under the shared
// lock, HDF5's error text, opening guarded by the probe program and with external links refused,
// datasets checked for external or virtual storage and for what their stored bytes give, the
// Blosc filter, text attributes, type classes and single values.

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/hdf5_limits.hpp"

namespace kyr_parsers::geoh5 {

using kyr_helper::Result;
using kyr_helper::Status;
using Lock = kyr_helper::Hdf5NetcdfLock;

inline constexpr std::string_view kTarget = "kyr_parsers::geoh5";
inline constexpr std::string_view kHelperTarget = "kyr_parsers::geoh5::helper";

/// An HDF5 identifier, released (under the lock) when dropped.
class Hid {
public:
  Hid() = default;
  explicit Hid(hid_t id) : id_(id) {}
  Hid(Hid&& o) noexcept : id_(std::exchange(o.id_, -1)) {}
  Hid& operator=(Hid&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, -1);
    }
    return *this;
  }
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;
  ~Hid() { reset(); }
  void reset();
  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }

private:
  hid_t id_ = -1;
};

/// HDF5's description of the last failure on this thread.
std::string hdf5_error_text();
/// A failure carrying HDF5's description.
std::unexpected<kyr_helper::ErrorReport> hdf5_failure();

/// Prepares the library once: no error printing, the Blosc filter registered.
void prepare_hdf5();

/// Opens a file read-only once the probe program has walked it (guard_hdf5_file); "Invalid
/// path: <HDF5 error>" when HDF5 cannot open it.
Result<Hid> open_file(const std::filesystem::path& path);

/// The link access list that refuses every external link.
hid_t no_external_links();

Result<Hid> open_group(hid_t at, const char* name);
/// A dataset, refused when its values lie in external files or a virtual mapping.
Result<Hid> open_dataset(hid_t at, const char* name);
/// Whether `name` is a hard or soft link below `at` to an existing object.
bool exists(hid_t at, const char* name);

/// The link names of the member groups of a group (name order, native).
Result<std::vector<std::string>> member_groups(hid_t group);
/// The names of a location's own attributes (name order, increasing).
Result<std::vector<std::string>> attribute_names(hid_t location);

/// A scalar text attribute, read as variable-length UTF-8 or else ASCII, up to its first NUL.
Result<std::string> read_string_attribute(hid_t location, const char* name);

/// The kind of an HDF5 type, compared with the native types.
enum class H5Kind { U8, U16, U32, Usize, I8, I16, I32, I64, F32, F64, Bool, StringUnicode, StringAscii, H5Color, Unsupported };
std::string_view kind_name(H5Kind k);
H5Kind attribute_type_of(hid_t type);
bool is_integer(H5Kind k);

/// The first value of an attribute or dataset of that kind (nothing for Unsupported); "Empty
/// attribute container." when it holds none.
Result<std::optional<kyr_geometry::ObjectAttributeValue>> read_attribute_value(H5Kind kind, hid_t container,
                                                                               bool is_attribute);

/// (key, value) of a scalar attribute; nothing for a non-scalar or unsupported one.
Result<std::optional<kyr_geometry::AttributePair>> read_scalar_attribute(hid_t location, const char* name);

/// The extent of a dataset's dataspace.
Result<std::vector<hsize_t>> dataset_shape(hid_t dataset);

/// How many elements the file stores for a dataset, whatever extent it declares: the stored
/// bytes of a contiguous or compact dataset over the size of an element in the file, the
/// allocated chunks of a chunked one times the elements of a chunk. Unwritten regions read as
/// fill values, so a declared extent beyond this is not backed by the file. A broken chunk
/// index is refused, naming the dataset `name`.
Result<std::uint64_t> stored_elements(hid_t dataset, std::string_view name);
/// Refuses to read `elements` elements of a dataset when the file does not store that many, and
/// then checks the reading as check_reading does.
Status check_stored(hid_t dataset, std::uint64_t elements, std::string_view name);
/// Refuses a dataset whose datatype HDF5's conversions would trust past its bytes: a member of a
/// compound outside its record (at any depth), a number whose bits lie outside its bytes, an
/// array or enumeration whose parts do not make its size, types nested deeper than 16. HDF5 1.10
/// decodes a file's datatype without these checks and converts from it as it stands.
Status check_datatype(hid_t dataset, std::string_view name);
/// Checks the dataset's datatype (check_datatype), then charges what reading `elements` values
/// of a compressed dataset inflates (inflated_bytes) to the account open on this thread (or,
/// without one, to an account of the dataset's file alone), refusing it past the limit, and then
/// refuses a dataset that check_storage refuses.
Status check_reading(hid_t dataset, std::uint64_t elements, std::string_view name);

/// The account of what the compressed datasets of one open file give, for the reads on this
/// thread while it lives (accounts nest; the innermost is charged).
class InflationBudget {
public:
  /// The account of `file` (an open HDF5 file) under `limits`; a file whose size HDF5 cannot
  /// tell counts as empty.
  explicit InflationBudget(hid_t file, const Hdf5Limits& limits = {});
  ~InflationBudget();
  InflationBudget(const InflationBudget&) = delete;
  InflationBudget& operator=(const InflationBudget&) = delete;

  /// Charges `bytes` inflated from the compressed dataset `name`; refused, naming it, past the
  /// limit.
  Status take(std::uint64_t bytes, std::string_view name);
  /// The innermost account open on this thread, if any.
  static InflationBudget* active();
  /// Counts `bytes` that a filter is about to unpack from one chunk, whatever was charged for
  /// it: false once the chunks unpacked would pass the limit.
  bool unpack(std::uint64_t bytes);

private:
  std::uint64_t file_size_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t unpacked_ = 0;
  Hdf5Limits limits_;
  InflationBudget* outer_ = nullptr;
};

/// Refuses a dataset whose stored bytes HDF5 would read past, or unpack past what they stand
/// for: HDF5 1.10 trusts the sizes a file states. Every allocated chunk of a chunked dataset has
/// its filters (those its filter mask does not skip) undone as HDF5 will, before HDF5 reads it:
/// it must lie within the file, and give exactly the bytes of a chunk. Shuffle keeps its size,
/// Fletcher32 takes its 4-byte checksum off, deflate is inflated (into a small buffer that only
/// counts, or, where a later filter reads its output, held up to what a chunk's bytes may deflate
/// to) and Blosc gives what its checked header says; a chunk whose pipeline runs any other filter
/// is refused, its output not being known before HDF5 runs it. A compact dataset must store the
/// bytes of its extent, and so must a contiguous one once its storage is allocated, within the
/// file. The chunk index is walked once, bounded and cycle-safe (linear in the chunks). The texts
/// name the dataset and, for a chunk, its coordinates.
Status check_storage(hid_t dataset, std::string_view name);

/// The bytes that reading `elements` values of a compressed dataset inflates (the values, or the
/// allocated chunks if they hold more); nothing for a dataset without filters.
Result<std::optional<std::uint64_t>> inflated_bytes(hid_t dataset, std::uint64_t elements, std::string_view name);

} // namespace kyr_parsers::geoh5
