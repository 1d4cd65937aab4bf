#pragma once
// The STEP forms written as straight-line readers: each reads from the front of `t` and moves
// it past what it read, or throws StepFailure, which the entry points of this folder turn back
// into a StepParseError. The exception never leaves the IFC reader's translation units.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/ifc/step.hpp"

namespace kyr_parsers::ifc::forms {

struct StepFailure {
  StepParseError error;
};

[[noreturn]] void fail(StepErrorKind kind, std::string_view at, StepSeverity s = StepSeverity::Error,
                       std::optional<std::string> message = std::nullopt);

void commas1(std::string_view& t);
void commas0(std::string_view& t);
std::int64_t i64(std::string_view& t);
std::uint64_t u64(std::string_view& t);
std::int64_t reference(std::string_view& t);
Ids references(std::string_view& t);
double real(std::string_view& t);
bool logical(std::string_view& t);
std::string text(std::string_view& t);
StepPoint point(std::string_view& t);
std::vector<StepPoint> points(std::string_view& t);
IndexTriple index_triple(std::string_view& t);
std::vector<IndexTriple> index_triples(std::string_view& t);
std::string_view token(std::string_view& t);
/// One whole parameter, unconverted: a quoted text, a list with everything nested in it, a typed
/// value or a plain token; it ends at the first comma or ")" outside them.
std::string_view parameter(std::string_view& t);
/// `n` parameters, each after one or more commas, passed over.
void skip(std::string_view& t, std::size_t n);
/// An optional last parameter after its commas, passed over when it is there.
void tail(std::string_view& t);
std::string_view enum_word(std::string_view& t);
std::string_view enum_token(std::string_view& t);
std::string text_or_unset(std::string_view& t);
std::optional<std::int64_t> reference_or_unset(std::string_view& t);
kyr_geometry::ObjectAttributeValue typed_value(std::string_view& t);

/// Runs a form on `text` and gives its value with the rest, or the error it threw.
template <typename F>
auto run(std::string_view text, F&& form) -> StepResult<decltype(form(text))> {
  try {
    auto v = form(text);
    return std::pair{std::move(v), text};
  } catch (StepFailure& f) {
    return std::unexpected(std::move(f.error));
  }
}

} // namespace kyr_parsers::ifc::forms
