#pragma once
// The SRS operations: local conversion of definition texts and their area of use, the set-up
// of the PROJ data for GDAL, and the SRS service of the server (deleting a stored SRS, the
// PROJ.4 text of a definition).

#include <cstdint>
#include <optional>
#include <string>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::srs_api {

using kyr_helper::Result;
using kyr_helper::Status;

inline constexpr std::string_view kTarget = "kyr3_api::srs_api";

/// `definition` of kind `input` written as PROJ.4 (`Proj4`) or WKT (`Wkt`); other output kinds
/// are refused after the input has been read. An `Epsg` input is "EPSG:" and a decimal code.
Result<std::string> convert_projection2(std::string definition, SrsParamTypeAbi input, SrsParamTypeAbi output);

/// The area of use of the definition as compact JSON ("invalid" and zeros when it has none).
Result<std::string> get_projection_bounds2(std::string definition, SrsParamTypeAbi input);

/// Unpacks the PROJ data and points PROJ (and, when given, GDAL_DATA) at it. Without
/// `proj_data_dir` the data goes into one temporary directory per process, made on the first
/// call and reused by later ones. Calls are serialised process-wide.
Status setup_gdal(std::optional<std::string> proj_search_path, std::optional<std::string> gdal_data_path,
                  std::optional<std::string> proj_data_dir);

/// The temporary data directory of this process, once a call without a directory has made it.
std::optional<std::string> process_proj_data_dir();

/// Deletes the stored SRS of this id (sent unchanged).
Status delete_srs2(KyrClient& client, std::int32_t srs_id);

} // namespace kyr3_api::srs_api
