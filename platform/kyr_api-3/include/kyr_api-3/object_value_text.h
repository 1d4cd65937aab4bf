#pragma once
// Object property values as the upload wizard keeps them on a geometry (texts, in the C locale),
// turned into the typed values of their columns for an upload.

#include "kyr_api-3/geometry_records.h"

#include <boost/any.hpp>

#include <optional>
#include <string>
#include <vector>

namespace KYR::ClientUtils {

/// The value of `text` in the type a column of `type` holds: `int` (Int32), 64-bit integers
/// (Int64, Serial, Date as milliseconds), `float`, `double`, `bool` (true/false, yes/no, 1/0 and
/// the first letters t/f/y/n, in any case: the one reading of truth texts, also the GUI's),
/// colours ("r,g,b" or "r,g,b,a" in 0..1, as `Utils::ColorRGBA`) and texts. An empty text (after trimming, except for texts) is no value (an empty any).
/// Throws `BadCast` naming `name` when the text is no value of that type, or the type has no
/// text form (binary data).
boost::any objectValueFromText(const std::string& text, DataType type, const std::string& name);

/// The value of the geometry's object property `property` (its text `text`) for a class property
/// `column` of `type`, as `objectValueFromText` gives it. When the text is still the file's own
/// (a file geometry's attribute, unchanged) and no value of that type, there is none: the value
/// stays behind, told in the log and appended to `leftOut` when given. A text typed in that is
/// no value of the type throws `BadCast`.
std::optional<boost::any> fileValueForColumn(const Geometry::ClientGeometry& geometry, const std::string& property,
                                             const std::string& text, DataType type, const std::string& column,
                                             std::vector<std::string>* leftOut);

}  // namespace KYR::ClientUtils
