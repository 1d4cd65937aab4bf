#pragma once
// What the GOCAD grid objects (Voxet, GSurf, SGrid) share: their property declarations and the
// binary property files, the axis entries of the header, the region flags, and the opening of the
// files a header names.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/gocad/grammar.hpp"
#include "kyr_parsers/gocad/object_info.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::gocad {

/// Bytes read from a binary companion file per read.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// ---- Files named in a header -------------------------------------------------------------

/// A file name from a header, with "\" taken as a separator (files written on Windows).
std::string companion_file_name(std::string_view name);
/// Opens a file named in a header through the file source (contained in the input directory).
Result<std::unique_ptr<InputFile>> open_companion(const FileSource& source, std::string_view name);
/// The size of a file named in a header.
Result<std::uint64_t> companion_size(const FileSource& source, std::string_view name);
/// Reads until `buf` is full or the file ends; the count.
Result<std::size_t> read_full(InputFile& file, std::span<char> buf);

// ---- Property declarations ---------------------------------------------------------------

struct NoDataInt {
  std::int64_t value = 0;
  friend bool operator==(const NoDataInt&, const NoDataInt&) = default;
};
using NoDataValue = std::variant<double, NoDataInt>;

struct GridPropertyHeader {
  std::optional<std::string> name;
  std::optional<std::string> file;
  std::optional<std::int64_t> esize;
  std::optional<std::int64_t> is_signed;
  std::optional<std::string> etype;
  std::optional<std::string> format;
  std::optional<std::string> storage_type;
  std::optional<std::string> interpolation_method;
  std::optional<NoDataValue> no_data;
  std::optional<kyr_geometry::PropertyAlignment> alignment;
  friend bool operator==(const GridPropertyHeader&, const GridPropertyHeader&) = default;
};

/// Applies one header record: PROPERTY opens a new declaration, the PROP_* keywords fill the last.
kyr_helper::Status apply_property_header_line(const GocadRecord& r, std::vector<GridPropertyHeader>& headers);
/// Every record; "No Property-Headers found" when `require_headers` and none was declared.
kyr_helper::Result<std::vector<GridPropertyHeader>> read_property_headers(const std::vector<GocadRecord>& records,
                                                                          bool require_headers);
bool is_short_block_property(const GridPropertyHeader& h);
/// A property read as 4-byte floats: every one that is not read as 2-byte integers.
bool is_ieee_float_property(const GridPropertyHeader& h);
bool is_valid_grid_property(const GridPropertyHeader& h);
/// False only for the height property ("W" or "Z") of a GSurf.
bool accepts_property_for_object(const std::optional<std::string>& name, GocadObjectKind kind);
/// The header preview's descriptors of the readable properties whose own alignment is unset or
/// equals `alignment`.
std::vector<HeaderPropertyDescriptor> header_grid_info(const std::vector<GridPropertyHeader>& headers,
                                                       GocadObjectKind kind,
                                                       kyr_geometry::PropertyAlignment alignment);

/// One readable property: its (empty) property as the geometry declares it.
struct GridPropertySlot {
  kyr_geometry::GeometryProperty property;
};
/// The slots of the readable properties in declaration order; integer properties get an integer
/// no-data value (-9999 when none is declared).
kyr_helper::Result<std::vector<GridPropertySlot>> create_property_slots(
    std::vector<GridPropertyHeader>& headers, GocadObjectKind kind, const std::vector<CrossParseRequest>& requests,
    std::optional<kyr_geometry::PropertyAlignment> grid_alignment);
/// The big-endian 4-byte floats of one chunk of a property or elevation file; nothing when the
/// chunk is not a whole number of 4-byte values, or empty.
std::optional<std::vector<float>> decode_be_f32_chunk(std::span<const unsigned char> bytes);
/// The big-endian 2-byte signed integers of one chunk of a property file; nothing when the chunk
/// is not a whole number of 2-byte values, or empty.
std::optional<std::vector<std::int16_t>> decode_be_i16_chunk(std::span<const unsigned char> bytes);
/// Reads the files of the readable properties in turns of one chunk each and pushes their values
/// into the open part's properties (slot order), missing where a value equals the no-data value.
kyr_helper::Status read_property_files(const std::vector<GridPropertyHeader>& headers,
                                       const std::vector<GridPropertySlot>& slots, const FileSource& source,
                                       GocadObjectKind kind, kyr_geometry::GeometrySink& sink);

// ---- Axis entries and region flags -------------------------------------------------------

/// The first entry `keyword` with exactly `dims` (2 or 3) numeric values; with 2 the third is 1.
/// "No valid {} entry found" otherwise.
kyr_helper::Result<std::array<double, 3>> grid_axis_entry(const std::vector<GocadRecord>& records,
                                                          std::string_view keyword, int dims);

/// The region flags of a grid (regions sorted by bit) read from the flags file: FLAGS_ARRAY_LENGTH
/// elements of FLAGS_ESIZE bytes at FLAGS_OFFSET. A file that holds fewer bytes is refused.
kyr_helper::Result<kyr_geometry::RegionFlags> read_region_flags(const GocadGeomInfo& info, InputFile& file,
                                                               std::string_view file_name);

} // namespace kyr_parsers::gocad
