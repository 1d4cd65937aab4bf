#pragma once
// Property values of stored features: the value histogram of one property and the values of
// named properties at a point, both as JSON text. The server computes; the client reads the
// caller's JSON, turns property names into ids through the stable services and writes the reply
// as JSON.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::property_api {

using kyr_helper::Result;

inline constexpr std::string_view kHistogramTarget = "kyr3_api::property_api::histogram";
inline constexpr std::string_view kNoPropertiesFound = "no provided properties found";
inline constexpr std::string_view kNoPropertiesGiven = "no properties given";
inline constexpr std::string_view kVecRefused = "We should not have Vec properties in `kyrr_get_property_values_at_xyz`.";

// ---- the caller's JSON ---------------------------------------------------------------------

/// "numberOfBins" of the object (or of the one-element array) in the text: a JSON integer in the
/// signed 64-bit range, present once; other members are skipped whatever they hold. Errors name
/// the line and column.
Result<std::int64_t> read_number_of_bins(std::string_view text);
/// The JSON array of strings in the text (escapes decoded).
Result<std::vector<std::string>> read_property_names(std::string_view text);

// ---- the JSON written ----------------------------------------------------------------------

/// A JSON string: quotation mark and backslash escaped, \b \f \n \r \t, other controls as
/// \u00xx, everything else as its bytes.
std::string json_string(std::string_view text);

struct HistogramBinValue {
  double min = 0;
  double max = 0;
  std::uint64_t count = 0;
};
/// {"intervals":[{"min":…,"max":…,"count":…},…],"no_data_count":…}, compact.
std::string histogram_json(const std::vector<HistogramBinValue>& bins, std::uint64_t no_data_count);

// ---- operations ----------------------------------------------------------------------------

/// The ids of the feature's class properties whose names `wanted` accepts, in the class's
/// order, each at most once (GetFeatureDescription, then GetFeatureClassDescription).
Result<std::vector<std::int64_t>> property_ids_by_name(KyrClient& client, std::int64_t feature_id,
                                                       const std::function<bool(std::string_view)>& wanted);

Result<std::string> compute_histogram2(KyrClient& client, std::int64_t feature_id, std::string property_name,
                                       std::string bins_text);
Result<std::string> get_property_values_at_xyz2(KyrClient& client, std::int64_t feature_id, double x, double y,
                                                double z, std::string property_names);

} // namespace kyr3_api::property_api
