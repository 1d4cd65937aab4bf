#pragma once
// Number texts: one shortest round-trip float formatter with the forms the system's texts use
// (positional, fixed, scientific, automatic by magnitude), short texts for slice names, JSON
// numbers, and NUL-terminated copies of texts for C calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// How a float is spelled. Every form uses the shortest digits that read back to the same value;
/// NaN, inf and -inf are spelled that way in every form except where `nonfinite_null` is set.
struct FloatTextForm {
  enum class Notation : std::uint8_t {
    /// Shortest digits placed without exponent (1e20 -> "100000000000000000000").
    Positional,
    /// `std::to_chars` fixed notation (exact integer digits for large values).
    Fixed,
    /// Always with an exponent.
    Scientific,
    /// Exponent for magnitudes below `exponent_below` (zero excepted) or from `exponent_from`.
    Automatic,
  };
  Notation notation = Notation::Positional;
  double exponent_below = 0.0;
  double exponent_from = 0.0;
  /// The exponent letter ('e' or 'E'); the exponent has no "+" and no leading zeros.
  char exponent_char = 'e';
  /// Whole values without exponent get ".0" (12 -> "12.0").
  bool whole_with_point = false;
  /// Non-finite values spelled "null".
  bool nonfinite_null = false;
};

/// Appends `value` in the given form.
void append_float_text(std::string& out, double value, const FloatTextForm& form);
void append_float_text(std::string& out, float value, const FloatTextForm& form);

/// The forms in use: debug texts (exponent below 1e-4 and from 1e16, ".0" on whole values), JSON
/// numbers (below 1e-5 and from 1e16, ".0", non-finite as null).
inline constexpr FloatTextForm kDebugFloatForm{FloatTextForm::Notation::Automatic, 1e-4, 1e16, 'e', true, false};
inline constexpr FloatTextForm kJsonFloatForm{FloatTextForm::Notation::Automatic, 1e-5, 1e16, 'e', true, true};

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
/// (0.0, 12.5, 1e16, 1.5e-7); positional from 1e-5 up to below 1e16; non-finite values give
/// "null". A 32-bit float takes the shortest digits of its own width (0.8f gives "0.8"; widened
/// to 64 bits first it would give "0.800000011920929").
std::string json_number(double value);
std::string json_number(float value);

/// The real-number text of STEP files: a value within the float tolerance above its truncation
/// (`approx_eq(trunc(v), v)`) is that integer with ".0" (3 -> "3.0", a tiny negative -> "-0.0");
/// any other value is its shortest round-trip text of its own width without exponent
/// (1e-7 -> "0.0000001", 0.8f -> "0.8"). Non-finite values give "NaN", "inf", "-inf".
std::string ifc_real_text(double value);
std::string ifc_real_text(float value);

/// A colour component (nominally 0..1) as a byte: component x 255 in 32-bit arithmetic, limited
/// to 0..255 and truncated toward zero (0.5 -> 127, 0.999 -> 254); NaN gives 0.
std::uint8_t color_byte_truncated(float component);
/// The same, rounded half away from zero instead (0.5 -> 128, from 127.5); NaN gives 0.
std::uint8_t color_byte_rounded(float component);
/// "#rrggbb" in lower-case hexadecimal digits.
std::string hex_rgb_text(std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace kyr_helper
