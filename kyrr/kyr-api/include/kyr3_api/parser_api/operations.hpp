#pragma once
// The parsing operations that need no server: the headers of a geometry file (what an upload of
// it would create), the header of a SEG-Y file, and the vertices of the first line of a file.
// Each runs on the calling thread and keeps no state.

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/segy/header_summary.hpp"

namespace kyr3_api::parser_api {

using kyr_helper::Result;
using SegyHeaderSummary = kyr_parsers::segy::SegyHeaderSummary;

inline constexpr std::string_view kTarget = "kyr3_api::parser_api";
inline constexpr std::string_view kHelperTarget = "kyr3_api::client_helper";

inline constexpr std::string_view kSegyElsewhere = "Internal Error: Segy headers are parsed elsewhere.";
inline constexpr std::string_view kNoHeaderParser = "This header parser does not support this file format yet.";
inline constexpr std::string_view kGdalOnly =
    "`kyrr_parse_gdal_header_with_options` only works for gdal header parsers.";
inline constexpr std::string_view kNoLineParser = "Provided file in an unsupported input format for a line";

/// How a file format's headers are read by the header exports.
enum class HeaderRoute : std::uint8_t {
  Reader,      ///< the format's header reader, without options
  GdalReader,  ///< a GDAL-based header reader (options allowed)
  Segy,        ///< SEG-Y: refused, its header has its own exports
  Unsupported, ///< no header reading
};
HeaderRoute header_route(FileFormat format);

/// Whether the line export reads the format.
bool reads_lines(FileFormat format);

/// The expected geometry kind the readers are given for a feature class type (none for
/// SubdividedGeometry and Unknown).
std::optional<kyr_parsers::FeatureGeometryType> expected_kind(FeatureTypeAbi type);

Result<std::vector<ParsedHeaderAbi>> parse_feature_header2(FileFormat format, FeatureTypeAbi type,
                                                           std::string directory, std::string file_name);
Result<std::vector<ParsedHeaderAbi>> parse_gdal_header_with_options2(
    FileFormat format, FeatureTypeAbi type, std::string directory, std::string file_name,
    std::optional<std::string> first_option, std::optional<std::string> second_option,
    std::optional<std::string> third_option);

/// The reader's defaults: byte indices 188, 192, 180, 184, every trace, nothing overridden.
Result<SegyHeaderSummary> parse_segy_header_with_default_settings(std::string directory, std::string file_name);
/// A refused setting ends the call before the file is opened.
Result<SegyHeaderSummary> parse_segy_header_with_options(SegySettingsAbi settings, std::string directory,
                                                         std::string file_name);

/// The vertices of the first of a file's geometries (a collection stands for its parts), which
/// must be a line; later geometries are not looked at.
Result<ParsedLineAbi> first_line_of(std::vector<kyr_geometry::BufferedGeometry> geometries);

/// The vertices of the first geometry of the file, which must be a line (all lines of a
/// multiline in one list).
Result<ParsedLineAbi> parse_feature2(ParseRequestAbi request);

} // namespace kyr3_api::parser_api
