#pragma once
// The colour-map operations of a KyrClient over the server's KyrColormaps (fetch, list, drop,
// insert, update), the colour-map files read and written without a server, and the colourings
// of stored features: the server's colours of a property into a file, a coloured download and a
// 2D SEG-Y line as the web viewer's plane files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_geometry/color/file_colormap.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::colormaps_api {

using kyr_helper::Result;
using kyr_helper::Status;
using kyr_geometry::color::FileColormap;
using kyr_geometry::color::FileColormapEntry;

inline constexpr std::string_view kTarget = "kyr3_api::colormaps_api";

inline constexpr std::string_view kNoExtension = "File lacks an extension.";
inline constexpr std::string_view kMapExtensions = "File in not an `xml`, `cpt`, `xcmap` or Gocad file.";
inline constexpr std::string_view kScaleExtensions = "File in not an `xml`, `cpt` or `xcmap` file.";
inline constexpr std::string_view kNoConstraintFiles = "We do not write XML maps for constraint colormaps.";
inline constexpr std::string_view kPropertyNotFound = "Property not found";
inline constexpr std::string_view kNoPropertyFound = "no property found";

// ---- the stored maps -------------------------------------------------------------------------

Result<ColormapAbi> get_colormap2(KyrClient& client, std::int64_t id);
Result<std::vector<ColormapDescAbi>> list_colormaps2(KyrClient& client);
Status drop_colormap2(KyrClient& client, std::int64_t id);
/// Stores a new map; the server's description of it (its new id among it).
Result<ColormapDescAbi> insert_colormap2(KyrClient& client, std::string name, ColorNoAlpha nodata_color, std::string regex,
                                         WebAccessLevelAbi web_access_level, bool nodata_is_transparent,
                                         NewColormapEntries entries);
/// Replaces a stored map's description and entries; a constraint's scale is not sent.
Result<ColormapDescAbi> update_colormap2(KyrClient& client, std::int64_t id, std::string name, ColorNoAlpha nodata_color,
                                         std::string regex, WebAccessLevelAbi web_access_level,
                                         bool nodata_is_transparent, NewColormapEntries entries);

// ---- colour-map files ------------------------------------------------------------------------

/// The extension of a file name's last component: none without a dot or with only a leading
/// one; empty when it ends with a dot.
std::optional<std::string> file_extension(std::string_view file_name);

/// The colour maps of `file_name` in `folder`, by the extension (case-sensitive): "cpt", "xml"
/// (stratigraphic classification), "xcmap", "geoh5", and the region colours of GOCAD voxets
/// ("vo") and s-grids ("sg"). Entries as the readers give them (label, value text, ordering).
Result<std::vector<FileColormap>> read_colormap_file_maps(const std::string& folder, const std::string& file_name);

/// Each map as segments (`Continuous`: the value read as a number, the ordering without one; a
/// value that does not read as a number is refused, naming the entry and its text) or quanta.
Result<std::vector<NewColormapEntries>> parse_xml_colormaps2(std::string folder, std::string file_name,
                                                             MapTypeAbi map_type);
/// Writes the entries (segments sorted by value and numbered, quanta by ordering) as an XCMAP,
/// stratigraphic XML or CPT file in `folder`; the written file's name.
Result<std::string> write_xml_colormap2(std::string name, NewColormapEntries entries, std::string folder,
                                        std::optional<std::string> file_name, ColormapFileKindAbi kind);

/// The shortest decimal text that reads back as `v`, without exponent ("2", "0.5",
/// "0.0000001"); "NaN", "inf", "-inf".
std::string value_text(double v);
/// The whole text as a decimal number (sign, digits, fraction, exponent, infinity, NaN).
std::optional<double> value_number(std::string_view text);
/// A map for the file writer: entries sorted by ordering, equal orderings in their order.
FileColormap file_colormap_new(std::string name, std::vector<FileColormapEntry> entries, bool is_discrete);
/// Writes a file map in `folder` in the format of `kind`; the written file's name.
Result<std::string> write_file_colormap(const FileColormap& map, const std::string& folder,
                                        const std::optional<std::string>& file_name, ColormapFileKindAbi kind);

// ---- colourings of stored features -----------------------------------------------------------

/// The server's colours of a feature's property under a stored map, written to `output_path`
/// as they arrive (through a temporary beside it, renamed on success). A path whose folder is
/// missing fails before any request.
Status write_property_colors2(KyrClient& client, std::int64_t feature_id, FeaturePropertyIdentifierAbi property,
                              std::int64_t colormap_id, std::string output_path);

/// The feature written into the request's output path by the web viewer's POP writer, coloured
/// through the named property by a stored colour map (discrete when it has quanta). The colour
/// map is fetched before the property is looked up; "Property not found" when no description of
/// the class matches; the download gets the feature id and the found property id only.
Result<SaveResultAbi> get_colors_from_idx_pop2(KyrClient& client, std::int64_t feature_id,
                                               FeaturePropertyIdentifierAbi property, std::int64_t colormap_id,
                                               DownloadSaveFileRequestAbi request);

/// A stored 2D SEG-Y line as the web viewer's plane files "inline_<colour map id>" (.json,
/// _points.bin and the image) in an existing directory, replacing those of an earlier run. The
/// property is looked up first ("no property found"), then the colour map is fetched and the
/// line downloaded with that property alone; nothing is written unless all of it succeeded.
Status write_segy_2d_line2(KyrClient& client, std::int64_t geometry_id, FeaturePropertyIdentifierAbi property,
                           std::int64_t colormap_id, bool depth_from_spacing, std::optional<RequestSrsAbi> srs,
                           std::string target_directory);

} // namespace kyr3_api::colormaps_api
