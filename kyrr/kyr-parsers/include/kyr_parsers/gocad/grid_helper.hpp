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
  std::optional<std::int64_t> offset; ///< PROP_OFFSET: where the values begin in the file
  friend bool operator==(const GridPropertyHeader&, const GridPropertyHeader&) = default;
};

/// The form of the elements of a grid property file, as its header declares it (big-endian).
enum class GridElementForm : std::uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };
/// The bytes of one element.
std::size_t grid_element_size(GridElementForm form);
/// Whether the elements are integers (read as 64-bit integers).
bool is_integer_form(GridElementForm form);
/// The element form a property declares: PROP_ESIZE 1 (Octet) or 2 (Short) integers, signed as
/// PROP_SIGNED says (1 byte unsigned, 2 bytes signed where it says nothing); 4 bytes as IEEE
/// floats, or integers where PROP_STORAGE_TYPE says Integer or Long; 8 bytes as IEEE doubles.
/// A declaration of another form (another element type or size, a format other than RAW) is
/// refused naming the property and what it declares.
kyr_helper::Result<GridElementForm> grid_element_form(const GridPropertyHeader& h);

/// Applies one header record: PROPERTY opens a new declaration, the PROP_* keywords fill the last.
kyr_helper::Status apply_property_header_line(const GocadRecord& r, std::vector<GridPropertyHeader>& headers);
/// Every record; "No Property-Headers found" when `require_headers` and none was declared.
kyr_helper::Result<std::vector<GridPropertyHeader>> read_property_headers(const std::vector<GocadRecord>& records,
                                                                          bool require_headers);
bool is_short_block_property(const GridPropertyHeader& h);
/// A property read as IEEE floats (4 or 8 bytes).
bool is_ieee_float_property(const GridPropertyHeader& h);
/// A property with a name, a file and an element form the reader takes.
bool is_valid_grid_property(const GridPropertyHeader& h);
/// False only for the height property ("W" or "Z") of a GSurf.
bool accepts_property_for_object(const std::optional<std::string>& name, GocadObjectKind kind);
/// The header preview's descriptors of the properties whose own alignment is unset or equals
/// `alignment`, typed as the reading stores them; a property the reading would refuse is
/// refused here as well.
kyr_helper::Result<std::vector<HeaderPropertyDescriptor>> header_grid_info(const std::vector<GridPropertyHeader>& headers,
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
/// Where other data of the grid lie in the files its header names: a file's name and the end of
/// the last byte of that data (the points, the flags).
using GridFileExtents = std::vector<std::pair<std::string, std::uint64_t>>;
/// Reads the files of the readable properties in turns of one chunk each and pushes their values
/// into the open part's properties (slot order), missing where a value equals the no-data value.
/// Each property takes `count` elements of its form from PROP_OFFSET on. A file too short for
/// them is refused, and so is a file that holds bytes past every property's values and the
/// `others` given for it (values for more nodes than the grid has), each naming the file.
kyr_helper::Status read_property_files(const std::vector<GridPropertyHeader>& headers,
                                       const std::vector<GridPropertySlot>& slots, const FileSource& source,
                                       GocadObjectKind kind, std::uint64_t count, const GridFileExtents& others,
                                       kyr_geometry::GeometrySink& sink);
/// Refuses a file named in the header that holds bytes past the data the header places in it:
/// `ends` gives, per file, the end of each piece of data placed in it.
kyr_helper::Status check_no_bytes_past(const FileSource& source, const GridFileExtents& ends, GocadObjectKind kind);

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
