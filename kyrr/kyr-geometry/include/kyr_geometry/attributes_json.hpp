#pragma once
// Attribute values from JSON values (used by the segmentation of grids).

#include <nlohmann/json.hpp>

#include "kyr_geometry/attributes.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// null -> NotSet, booleans, integers in the signed 64-bit range -> Integer, numbers with a
/// fraction or exponent -> Float, strings. Arrays, objects and unsigned integers above the signed
/// range fail with "Unsupported JSON -> ObjectAttributeValue conversion: <compact JSON>".
kyr_helper::Result<ObjectAttributeValue> attribute_value_from_json(nlohmann::json value);

} // namespace kyr_geometry
