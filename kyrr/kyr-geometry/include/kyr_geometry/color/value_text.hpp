#pragma once
// Number texts of the colouring: how a value is written before it is looked up by text, and how
// a quantum's value text is read as a number.

#include <optional>
#include <string>
#include <string_view>

namespace kyr_geometry::color {

/// The shortest decimal text that reads back as the same value, never with an exponent:
/// 1 (not 1.0), -2, 0.1, 2.5, -0, a 1 followed by 21 zeros for 1e21; "NaN", "inf", "-inf".
std::string number_value_text(double v);
/// The same rule for a float32 value (0.1f is written 0.1).
std::string number_value_text(float v);

/// Reads a whole text as a float64: an optional sign, digits with an optional decimal point and
/// fraction, an optional exponent ("e"/"E", optional sign, digits); "inf", "infinity" and "nan"
/// in any letter case. No surrounding blanks. Too large magnitudes read as infinity, too small
/// ones as zero. None when the text does not read.
std::optional<double> parse_number_text(std::string_view text);

} // namespace kyr_geometry::color
