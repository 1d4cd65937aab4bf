#pragma once
// The parameter forms of ISO 10303-21 instance lines as the IFC reader reads them: small
// recognisers over the raw bytes of a parameter text, each giving its value and the text after it,
// or a StepParseError. Nothing here recurses: lists are read flat, a nested list is only text.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_parsers/ifc/ids.hpp"

namespace kyr_parsers::ifc {

enum class StepErrorKind : std::uint8_t {
  ExpectedChar,
  ExpectedRun,
  Conversion,
  BadReal,
  RepeatCount,
  RepeatNoProgress,
  Unsupported,
};
/// Error: the form did not match (an alternative may be tried); Failure: no alternative is tried;
/// Incomplete: the text ended inside the form.
enum class StepSeverity : std::uint8_t { Error, Failure, Incomplete };

struct StepParseError {
  StepErrorKind kind = StepErrorKind::ExpectedChar;
  StepSeverity severity = StepSeverity::Error;
  std::string_view rest; ///< the text at the failure
  std::optional<std::string> message;
  /// "error"/"failure"/"incomplete input", then the message or the kind with the text quoted.
  std::string description() const;
};

template <typename T>
using StepResult = std::expected<std::pair<T, std::string_view>, StepParseError>;

using StepPoint = std::array<double, 3>;
using IndexTriple = std::array<std::uint64_t, 3>;

StepResult<std::int64_t> parse_reference(std::string_view text);
StepResult<Ids> parse_reference_list(std::string_view text);
StepResult<double> parse_real(std::string_view text);
StepResult<bool> parse_logical(std::string_view text);
StepResult<std::string> parse_text(std::string_view text);
StepResult<StepPoint> parse_point(std::string_view text);
StepResult<std::vector<StepPoint>> parse_point_list(std::string_view text);
StepResult<IndexTriple> parse_index_triple(std::string_view text);
StepResult<std::string_view> parse_token(std::string_view text);
StepResult<std::vector<std::string_view>> skip_parameters(std::string_view text, std::size_t min, std::size_t max);
StepResult<std::string_view> parse_enum_token(std::string_view text);
StepResult<std::string> parse_text_or_unset(std::string_view text);
StepResult<std::optional<std::int64_t>> parse_reference_or_unset(std::string_view text);
StepResult<kyr_geometry::ObjectAttributeValue> parse_typed_value(std::string_view text);

/// The three references and the rest of an edge curve's parameters "#1,#2,#3,.T.".
StepResult<std::array<std::int64_t, 3>> parse_edge_curve_args(std::string_view text);
/// The text before the first ";" and the rest from that ";" on; nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> until_semicolon(std::string_view text);

} // namespace kyr_parsers::ifc
