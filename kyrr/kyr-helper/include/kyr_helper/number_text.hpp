#pragma once
// Short number texts for slice names and NUL-terminated copies of texts for C calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// The shorter of the value's shortest round-trip text without exponent and its fixed-point text
/// with exactly `decimals` digits (rounded half to even from the exact binary value); ties give
/// the fixed-point text. 2.5 with 3 decimals gives "2.5", 0.126 with 2 gives "0.13". `decimals`
/// above 65,535 is a contract violation.
std::string float_to_short_text(double value, unsigned decimals);

/// The shortest decimal text that reads back to the same value, never in exponent form and
/// without a fraction part for whole numbers (1e20 gives "100000000000000000000", 1e-7 gives
/// "0.0000001", 3.0 gives "3"); NaN, inf, -inf for non-finite values.
std::string shortest_fixed_text(double value);
std::string shortest_fixed_text(float value);

/// A copy of the text for C calls (`c_str()` is NUL-terminated), or the error "null byte in
/// string: " + text when the text contains a NUL character.
Result<std::string> c_string_from(std::string_view text);

/// An unsigned 32-bit decimal number read strictly: one optional "+", then digits only. Fails
/// with "cannot parse integer from empty string", "invalid digit found in string" or "number too
/// large to fit in target type".
Result<std::uint32_t> parse_u32(std::string_view text);

/// The JSON number form: shortest round-trip digits, always with a decimal point or an exponent
/// (0.0, 12.5, 1e16, 1.5e-7); non-finite values give "null".
std::string json_number(double value);

} // namespace kyr_helper
