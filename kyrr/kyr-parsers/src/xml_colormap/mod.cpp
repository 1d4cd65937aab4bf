/*
 * Reads a colour-map file whole and supplies the float token and the rejection error for grammars
 * over its bytes. The token parser first finds where a number ends, then converts just that slice
 * and hands back what follows.
 */
#include <fmt/format.h>

#include "../input_support.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "lexical.hpp"

namespace kyr_parsers::xml_colormap {

Result<std::string> read_colormap_file(const std::filesystem::path& directory, std::string_view name) {
  KYR_TRY(auto in, open_file(InputDirectory{directory}, name));
  return detail::read_whole(*in, 100000);
}

ParseOutcome<double> parse_float_token(std::string_view text) {
  using O = ParseOutcome<double>;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  const std::size_t int_start = i;
  while (digit(i)) ++i;
  bool number = i > int_start;
  if (i < text.size() && text[i] == '.') {
    const std::size_t frac_start = i + 1;
    std::size_t k = frac_start;
    while (digit(k)) ++k;
    // The point is taken only with a digit on either side: "5." and ".5" are numbers, "." is not.
    if (number || k > frac_start) {
      number = true;
      i = k;
    }
  }
  if (number) {
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      std::size_t k = i + 1;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
      const std::size_t exp_start = k;
      while (digit(k)) ++k;
      // An "e" after a number commits to an exponent, so "1e" is fatal rather than the number 1
      // with "e" left over.
      if (k == exp_start) return O::fatal(k, ParseFailureKind::Digits);
      i = k;
    }
    auto v = kyr_geometry::color::parse_number_text(text.substr(0, i));
    if (!v) return O::mismatch(0, ParseFailureKind::Number);
    return O::done(text.substr(i), *v);
  }
  // Setting bit 0x20 folds ASCII capitals, so "NaN" matches. No sign is skipped here: "+inf" is a
  // mismatch.
  const auto word = [&](std::string_view w) {
    if (text.size() < 3) return false;
    for (std::size_t k = 0; k < 3; ++k)
      if ((text[k] | 0x20) != w[k]) return false;
    return true;
  };
  if (word("nan")) return O::done(text.substr(3), std::numeric_limits<double>::quiet_NaN());
  if (word("inf")) return O::done(text.substr(3), std::numeric_limits<double>::infinity());
  return O::mismatch(0, ParseFailureKind::Number);
}

kyr_helper::ErrorReport grammar_rejection(std::string_view name) {
  return kyr_helper::ErrorReport::message(fmt::format("Failed to parse {}.", name));
}

} // namespace kyr_parsers::xml_colormap
