#pragma once
// Name tables of the small enumerations that readers and writers print in log events and
// messages, the file formats, the value texts they write, the companion file names they share,
// and the RESQML element names they accept.
// (The SEG-Y sample format's names are in kyr_helper/error_kinds.hpp.)

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// The file formats known to readers, writers and the exported interface. The number of a member
/// is its identity in the rest of the system; the exported interface carries the member's
/// position instead (its codec table translates). 2, 3, 8, 9 and 24 belong to no member.
enum class FileFormat : std::uint8_t {
  SFS = 0, SFSPLUS = 1, GOCAD = 4, X3DOMBIN = 5, ISATIS = 6, CSV = 7, I3S = 10, USD = 11, IFC = 12,
  SEGY = 13, SEGYPOINT = 14, SEGYLINE = 15, OBJ = 16, STL = 17, GPKG = 18, SHP = 19,
  KYRWEBPOP = 20, KYRWEBBIN = 21, SHPCOLLECTION = 22, GLTF = 23, KML = 25, SHPPOINTCLOUD = 26,
  RESQML = 27, GEOTIFF = 28, TILES3D = 29, NETCDF = 30, FDSN = 31, SAXQUAKE = 32,
  GPKGPOINTCLOUD = 33, GEOH5 = 34, PICKED_SEGY_HORIZONS = 35, SURPAC = 36,
  COMPOSITE_PROFILE_PARSER = 37, VTK = 38,
};

/// The geometry type of a file or feature class as the file readers see it (the feature type of
/// the readers' headers and header filters).
enum class FileGeometryType : std::uint8_t {
  Undefined = 0, PointSet = 1, MultiLine = 2, Tin = 3, Tetrahedral = 4, Voxet = 5, SGrid = 6,
  Profile = 7, ElevationGrid = 8, Segy2D = 9, Segy3D = 10,
};

/// The value type of a property as the file readers see it (for example the type a caller asks a
/// property to be read as); the text form is the name.
enum class FilePropertyType : std::uint8_t {
  Int64 = 0, Float32 = 1, Float64 = 2, Bool = 3, String = 4, VecInt64 = 5, VecFloat32 = 6,
  VecFloat64 = 7, VecBool = 8, Timestamp = 9,
};

/// The property type of the web viewer writer's metadata (the float lists stand in the opposite
/// order to FilePropertyType).
enum class WebPropertyType : std::uint8_t {
  Int64 = 0, Float32 = 1, Float64 = 2, Bool = 3, String = 4, VecInt64 = 5, VecFloat64 = 6,
  VecFloat32 = 7, VecBool = 8, Timestamp = 9,
};

/// The kind of object in a GOCAD ASCII file.
enum class GocadObjectType : std::uint8_t {
  TSolid = 0, TSurf = 1, Voxet = 2, SGrid = 3, GSurf2D = 4, PLine = 5, VSet = 6,
};

/// The variant's name; an empty view for a value that is not a variant.
std::string_view name_of(FileFormat v);
std::string_view name_of(FileGeometryType v);
std::string_view name_of(FilePropertyType v);
std::string_view name_of(WebPropertyType v);
std::string_view name_of(GocadObjectType v);

void debug_write(DebugWriter& w, FileFormat v);
void debug_write(DebugWriter& w, FileGeometryType v);
void debug_write(DebugWriter& w, FilePropertyType v);
void debug_write(DebugWriter& w, WebPropertyType v);
void debug_write(DebugWriter& w, GocadObjectType v);

/// One property value on its way into a GOCAD ASCII file; each kind may be missing.
using GocadPropertyValue = std::variant<std::optional<std::int64_t>, std::optional<float>,
                                        std::optional<bool>, std::optional<std::string>>;

/// The no-data text of GOCAD files.
inline constexpr std::string_view kGocadNoData = "-99999";

/// The text of a value in a GOCAD ASCII file: integers in decimal, floats in their shortest
/// round-trip form without exponent ("2", "0.1", "0.0000001"), booleans as "1"/"0", texts as
/// they are, missing values as "-99999".
std::string gocad_value_text(GocadPropertyValue value);

/// Writes {"x":..,"y":..,"z":..} without blanks; numbers in their shortest round-trip JSON form,
/// non-finite ones as null. A failure of the stream is returned.
Status point_json(std::ostream& out, double x, double y, double z);

/// The companion property file of an SFS or SFSPLUS main file. The writer registers exactly this
/// name for the main file it wrote and the reader looks for exactly this name, so both sides
/// always agree. Directories are kept as they are:
///  - "well.SFSP" -> "well_property.SFSP";
///  - "well_7.SFSP" -> "well_property_7.SFSP" (the text between the last "_" and the last "." is
///    an optional "+" and digits of an unsigned 64-bit value; kept as written);
///  - "a_1.b.SFS" -> "a_1.b_property.SFS".
/// A name without "." fails with "Invalid filename (no extension)".
Result<std::string> sfs_property_file_name(std::string_view main_file_name);

/// Child elements of a RESQML triangulated set representation (any other one is an error).
inline constexpr std::array<std::string_view, 4> kTriangulatedSetChildren = {
    "Citation", "RepresentedInterpretation", "SurfaceRole", "TrianglePatch"};
/// Child elements of a RESQML triangle patch that are read (others are skipped).
inline constexpr std::array<std::string_view, 5> kTrianglePatchChildren = {
    "PatchIndex", "Count", "NodeCount", "Triangles", "Geometry"};
/// The attribute read from an identified element (other attributes are skipped).
inline constexpr std::string_view kIdentifiedElementAttribute = "uuid";

} // namespace kyr_helper
