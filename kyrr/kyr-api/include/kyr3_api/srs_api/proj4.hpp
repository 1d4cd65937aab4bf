#pragma once
// The PROJ.4 text of an SRS definition as the server's SRS service gives it. The feature
// download resolves a requested SRS given by definition with the same call.

#include <string>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::srs_api {

/// Asks "/KyrSrsApi/get_proj4_params" for the PROJ.4 text of `definition` (of kind
/// `param_type`); the reply's text unchanged. A bad EPSG text fails with "Passed EPSG code, but
/// no code number" before anything is sent.
kyr_helper::Result<std::string> convert_to_proj4_2(KyrClient& client, SrsParamTypeAbi param_type,
                                                   std::string definition);

} // namespace kyr3_api::srs_api
