#pragma once
// Small text routines shared by several readers: integer tokens (resumable and complete-input
// forms), a text value up to a field separator, a hexadecimal colour, the split of one IFC data
// line and the heights of vertical circular arcs. Pure functions over borrowed text.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers {

/// The longest run of "0"-"9", "+", "-" as a signed 64-bit integer (at most one leading sign).
/// Streaming: a run that reaches the end of the text is Incomplete(1). A run that is no such
/// integer (also the empty run) is a Mismatch (Conversion) at its start.
ParseOutcome<std::int64_t> parse_i64_streaming(std::string_view text);
/// The same; the end of the text ends the token.
ParseOutcome<std::int64_t> parse_i64_complete(std::string_view text);
/// The longest run of digits as an unsigned 64-bit integer; no sign.
ParseOutcome<std::uint64_t> parse_u64_streaming(std::string_view text);
ParseOutcome<std::uint64_t> parse_u64_complete(std::string_view text);

/// Everything up to (not including) the first ")" or ";", trimmed of Unicode white space, as an
/// owned string. No separator in the text: Incomplete(1); not UTF-8: Mismatch (Conversion).
ParseOutcome<std::string> parse_text_value(std::string_view text);

/// Six lower-case hexadecimal digits (no "#") as a colour. Fails with "Expected a hexadecimal
/// specification for colour in XMLParser but found {}" for another length, "Invalid hexadecimal
/// found." for another character.
kyr_helper::Result<kyr_geometry::color::ColorNoAlpha> parse_hex_colour(std::string text);

/// One IFC instance "#12= NAME(args);" split into its number, name and argument text (views
/// into the text), the arguments running to the first ";" outside a quoted text. Any failure:
/// "Nom Error parsing T".
struct StepRecord {
  std::int64_t number = 0;
  std::string_view name;
  std::string_view arguments;
};
kyr_helper::Result<StepRecord> parse_step_record(std::string_view line);

/// Heights of a vertical circular arc above its start point at horizontal distance d, radius r
/// and start gradient g: centre above (sag) or below (crest) the start tangent. NaN beyond reach.
double vertical_arc_sag_offset(double r, double g, double d);
double vertical_arc_crest_offset(double r, double g, double d);

/// Length in bytes of the Unicode white-space character (White_Space property) at the start of
/// `s` (valid UTF-8), or 0 when it starts with anything else.
std::size_t unicode_space_at(std::string_view s);

/// The four white-space bytes of the reader grammars: blank, tab, CR, LF.
constexpr bool is_grammar_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace kyr_parsers
