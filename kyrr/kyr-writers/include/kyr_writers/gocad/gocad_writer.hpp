#pragma once
// The GOCAD ASCII writer: point sets, lines, surfaces and solids as VSet, PLine, TSurf and TSolid
// objects with their vertex and element lines; voxets, SEG-Y volumes and elevation grids as
// Voxet and GSurf objects; s-grids as SGrid objects; grid values, elevations, points and flags in
// big-endian companion files named with "@@". One routine writes from any geometry source into
// any output target, while a download still arrives.
//
// The text pieces below append to a string; the writer sends the text to its file in chunks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::gocad {

using kyr_geometry::GeometryTag;
using kyr_geometry::PropertyDefinition;
using kyr_geometry::PropertyValueItem;
using kyr_geometry::StreamedGeometryHeader;

/// The object type of a single kind ("VSet", "TSurf", "PLine", "TSolid", "Voxet", "SGrid",
/// "GSurf"); a profile is "PLine"; none for a collection.
std::optional<std::string_view> gocad_kind_name(GeometryTag tag);
/// The file extension of a kind ("vs", "ts", "pl", "so", "vo", "sg", "gs"); none for a collection.
std::optional<std::string_view> gocad_extension(GeometryTag tag);

/// The base name of the main file: every trailing "." followed by `ext` removed, repeatedly, then
/// every trailing ".".
std::string object_base_name(std::string_view main_file, std::string_view ext);

/// One word of a declaration line (a property, region, face-set or file name): as it is, or in
/// double quotes when it is empty, starts with a double quote or holds a blank, a control
/// character or a brace, so that a reader takes it as one word. A name that needs the quotes and
/// holds a double quote is refused.
Status append_gocad_word(std::string& out, std::string_view word);

/// A 64-bit coordinate in its shortest round-trip text without exponent (1 for 1.0, -0 for -0.0).
void append_coordinate(std::string& out, double value);
/// The text of a property value in a vertex line: integers in decimal, floats (a double narrowed
/// to 32 bits first) in their shortest 32-bit text without exponent, booleans as 1 or 0, texts as
/// they are, "-99999" for a missing value. Vector and time values have no text (false).
bool property_value_text(std::string& out, const PropertyValueItem& value);

/// The NAME and the x, y (and, unless temporal, z) AXIS_UNIT of a coordinate system block.
struct GocadCoordinateSystem {
  std::string name = "Default";
  std::string unit = "m";
  friend bool operator==(const GocadCoordinateSystem&, const GocadCoordinateSystem&) = default;
};
/// The block of the SRS the coordinates are in, so that a GOCAD reader finds the SRS by its name
/// and takes the coordinates in its unit: the name PROJ gives the SRS (that of its EPSG code
/// where the definition itself has no name; else the record's name), and its linear unit as
/// GOCAD names it ("m", "ft", "ftUS", "km"; another unit by the name PROJ gives it). "Default" and
/// "m" where no SRS is known, and "m" for a geographic SRS.
GocadCoordinateSystem gocad_coordinate_system(const std::optional<kyr_geometry::Srs>& srs);

/// The object header: type line, HEADER block with name, colour and (with `write_attributes`)
/// attribute lines, coordinate system block, the GEOLOGICAL_FEATURE line and, for the mesh
/// types, the declarations of the point-aligned properties (after the property check).
Status write_gocad_header(std::string& out, const StreamedGeometryHeader& geometry, std::string_view name,
                          std::string_view type, bool write_attributes, const GocadCoordinateSystem& crs = {});
/// The attribute lines of a HEADER block ("key: value"); nothing without `write_attributes`.
void write_attribute_lines(std::string& out, const kyr_geometry::AttributeList& attributes, bool write_attributes);

/// The value of the first attribute of the list with that key, else the shared "not set" value.
const kyr_geometry::ObjectAttributeValue& attribute_list_get(const kyr_geometry::AttributeList& attributes,
                                                             const kyr_geometry::ObjectAttributeKey& key);
/// PROPERTIES, PROP_STORAGE_TYPES (unless all are floats), ESIZES, NO_DATA_VALUES, empty line.
Status write_property_declarations(std::string& out, std::span<const PropertyDefinition* const> properties);

/// One "VRTX" (no values) or "PVRTX" line.
Status write_vertex_line(std::string& out, std::uint64_t number, double x, double y, double z,
                         std::span<const PropertyValueItem> values);

/// The PROPERTY blocks of grid properties numbered from start + 1, paired with their file names.
Status write_property_headers(std::string& out, std::span<const std::string> file_names,
                              std::span<const PropertyDefinition> properties, std::uint64_t start);
/// The region-flag declarations (keyword REGION_FLAGS or FLAGS) and REGION lines; nothing and
/// none without a header, else the file name. An empty region list is refused.
Result<std::optional<std::string>> write_flag_header(std::string& out, std::string_view file_name,
                                                     std::uint64_t array_length,
                                                     const std::optional<kyr_geometry::RegionFlagsHeader>& header,
                                                     bool region_keyword);
/// The PROPERTY 0 W block of a GSurf's elevation file; nothing without a name.
Status write_elevation_property_block(std::string& out, const std::optional<std::string>& file_name);

/// The s-grid axis block: AXIS_NAME, AXIS_UNIT, AXIS_TYPE, AXIS_N (extents u v w),
/// PROP_ALIGNMENT (POINTS or CELLS) and an empty line.
void write_sgrid_axis_header(std::string& out, const kyr_geometry::GridBound& bounds, bool point_aligned);
/// One face-set entry appended to `line`; every fifth entry moves the line into `out` with a line
/// feed, the others are followed by a tab.
void write_face_set_entry(std::string& out, std::string& line, std::uint64_t entry, std::uint64_t cell,
                          std::uint8_t face, bool sided);

/// The GOCAD writer of the writer selection.
class GocadGeometryWriter final : public GeometryWriter {
public:
  explicit GocadGeometryWriter(GocadWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  /// Sets the extension from the geometry's kind (a collection: its first part's), creates the
  /// main file unless separate files are asked for, and writes the geometry's objects.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const GocadWriter& settings() const { return settings_; }

private:
  GocadWriter settings_;
};

} // namespace kyr_writers::gocad
