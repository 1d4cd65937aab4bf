#pragma once
// The colouring record of the web viewer's s-grid slices: which colour map colours a slice by
// which property of which feature, written as one compact JSON object next to the slices.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_network {

struct SlicePropertyColoring {
  std::int64_t colormap_id = 0;
  std::string feature_name;
  std::int64_t feature_id = 0;
  std::string property_name;
  /// The colour segments, each one JSON object as the slice writer wrote it (put in verbatim).
  std::vector<std::string> segments;
};

/// Where the record's bytes go; a failure ends the writing there and is handed back.
using JsonSink = std::function<kyr_helper::Status(std::string_view)>;

/// Writes the record as {"colormapId":…,"featureName":…,"featureId":…,"propertyName":…,
/// "segments":[…]}: all members, in this order, no white space, strings with standard JSON
/// escaping. Fails with the sink's failure (the output is then incomplete), or before writing
/// anything when a text is not valid UTF-8.
kyr_helper::Status write_slice_property_coloring(const SlicePropertyColoring& record, const JsonSink& sink);

/// The same into a text.
kyr_helper::Result<std::string> slice_property_coloring_json(const SlicePropertyColoring& record);

} // namespace kyr_network
