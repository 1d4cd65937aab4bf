#pragma once
// What the header of one GOCAD object says: its name, the sense and scale of z, the region and
// flag settings of grids, the property alignment of an s-grid; the property declarations of a
// mesh object; the object's colour; the REGION lines and their colors.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/gocad/grammar.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::gocad {

struct GocadGeomInfo {
  GocadObjectKind kind = GocadObjectKind::TSurf;
  std::string name;
  std::optional<double> z_factor;
  bool temporal = false;
  std::optional<kyr_geometry::PropertyAlignment> prop_alignment;
  std::optional<std::int64_t> flags_array_length;
  std::optional<std::int64_t> flags_bit_length;
  std::optional<std::int64_t> flags_esize;
  std::optional<std::int64_t> flags_offset;
  std::optional<std::int64_t> sgrid_flags_offset;
  std::optional<std::string> region_flags_file;
  std::optional<std::string> sgrid_flags_file;
  std::vector<std::pair<std::string, std::int64_t>> regions;
  kyr_geometry::Point origin;
  /// The coordinate system's NAME (GOCAD_ORIGINAL_COORDINATE_SYSTEM), where it is not "Default".
  std::optional<std::string> crs_name;
  /// The units of the first AXIS_UNIT line (the coordinate system's), quotes taken off.
  std::optional<std::array<std::string, 3>> axis_units;
  /// What x and y, and z (beside `z_factor`), are multiplied by to be in the unit of the SRS:
  /// set by `resolve_units`.
  double xy_unit_factor = 1.0;
  double z_unit_factor = 1.0;

  static GocadGeomInfo make(GocadObjectKind kind) {
    GocadGeomInfo i;
    i.kind = kind;
    return i;
  }
  /// Applies one header record. `temporal_requirement`: whether the feature class has a temporal
  /// z-axis; absent skips the checks against it.
  kyr_helper::Status apply_record(const GocadRecord& r, std::optional<bool> temporal_requirement);
  /// `make`, then every record; fails with "No Header found" when no HEADER gave a name.
  static kyr_helper::Result<GocadGeomInfo> from_records(const std::vector<GocadRecord>& records,
                                                        std::optional<bool> temporal_requirement,
                                                        GocadObjectKind kind);
  /// REGION lines and every region-flag setting and the flags file are given.
  bool has_regions() const;
  /// The z factor. Without ZPOSITIVE a GOCAD z is an elevation (factor 1); a time axis without
  /// it still counts downwards (-1).
  double z_factor_or_default() const { return z_factor.value_or(temporal ? -1.0 : 1.0) * z_unit_factor; }
  /// The unit factors from the axis units to the unit of the SRS the coordinate system names
  /// (metres where it names none the reader knows): a length unit other than the SRS's is
  /// converted, with a warning that says so; one the reader does not know is refused by name.
  kyr_helper::Status resolve_units();
  /// The SRS the coordinate system names, as the header offers it; none for "Default" or a name
  /// PROJ does not know.
  std::optional<LayerSrs> header_srs() const;
};

/// The property declarations of a mesh object (PROPERTIES, ESIZES, NO_DATA_VALUES,
/// PROP_STORAGE_TYPES) and, once the reader has made its buffers, one (no-data value, integer
/// storage) entry per property component.
struct MeshPropertyHeader {
  std::vector<std::string> names;
  std::vector<std::uint8_t> element_sizes;
  std::vector<bool> integer_storage;
  std::vector<double> no_data_values;
  std::vector<std::pair<double, bool>> components;
};
kyr_helper::Status parse_property_header_line(const GocadRecord& r, MeshPropertyHeader& h);
/// "PROPERTIES, ESIZES and NO_DATA_VALUES must have same data-count!" when the counts differ.
/// Missing ESIZES give every property one component, missing NO_DATA_VALUES no no-data value
/// (NaN: no value is taken for missing) and storage classes default to float.
kyr_helper::Status check_mesh_property_counts(MeshPropertyHeader& h);
kyr_helper::Result<MeshPropertyHeader> parse_mesh_property_header(const std::vector<GocadRecord>& records);
/// The same into `h`, whose room (its lists and name strings) is reused: a reading of many objects
/// makes no lists per object.
kyr_helper::Status parse_mesh_property_header(const std::vector<GocadRecord>& records, MeshPropertyHeader& h);
/// The header preview's properties of a mesh object: each name with its storage class (64-bit
/// integers for "Short" and "Long", 64-bit floats otherwise), point-aligned, as many as both
/// lists have.
std::vector<HeaderPropertyDescriptor> header_mesh_info(const MeshPropertyHeader& h);

/// The colour of the first attribute whose key is `Color` and whose value is a colour; none when
/// no attribute is one. An object's colour is this, else its HEADER block's
/// (`header_object_color`).
std::optional<kyr_geometry::color::Color> find_color_item(const kyr_geometry::AttributeList& attributes);

/// The object colour of the first HEADER block: "color", else the key of the kind
/// ("*line*color", "*atoms*color", "*solid*color"); none without either.
kyr_helper::Result<std::optional<kyr_geometry::color::Color>> header_object_color(
    const std::vector<GocadRecord>& records, GocadObjectKind kind);

// ---- Regions and their colors -----------------------------------------------------------

struct RegionEntry {
  std::string name;
  std::int64_t bit = 0;
  friend bool operator==(const RegionEntry&, const RegionEntry&) = default;
};
/// A REGION line appends its (name, bit); "Invalid Region entry" with fewer than two values.
kyr_helper::Status parse_region_line(const GocadRecord& r, std::vector<RegionEntry>& regions);
using HeaderMap = std::map<std::string, std::string, std::less<>>;
/// Keeps the entries of the first HEADER block (keys and values must be UTF-8).
kyr_helper::Status take_header_map(const GocadRecord& r, std::optional<HeaderMap>& slot);
/// The colour table "m_regions_<name>" of the regions, ordered by bit; a region without a
/// "*regions*<name>*solid*color" entry of the form "#" and six hexadecimal digits is grey.
/// "Geometry name not found." without a "name" entry.
kyr_helper::Result<RegionColorTable> region_colormap_from_header(const HeaderMap& header,
                                                                 const std::vector<RegionEntry>& regions);
/// The free entries of the first HEADER block (all but the name and the colour keys), by key.
kyr_helper::Result<std::vector<std::pair<std::string, std::string>>> header_attributes(
    const std::vector<GocadRecord>& records);

/// The feature type of an object kind and whether a header filter accepts it.
FeatureGeometryType feature_type_of(GocadObjectKind k);
bool filter_accepts(FeatureGeometryType filter, GocadObjectKind k);

} // namespace kyr_parsers::gocad
