#pragma once
// The lexical pieces the colour-map grammars share, over the whole file's bytes.

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_geometry/color/value_text.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"

namespace kyr_parsers::xml_colormap {

/// The failure of a rejected text, naming the file as passed.
kyr_helper::ErrorReport grammar_rejection(std::string_view name);

/// A cursor over the bytes; every step answers whether it matched and moves only when it did.
struct Cursor {
  std::string_view rest;

  static bool layout(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  /// One or more layout blanks.
  bool blanks() {
    std::size_t n = 0;
    while (n < rest.size() && layout(rest[n])) ++n;
    rest.remove_prefix(n);
    return n > 0;
  }
  void optional_blanks() { blanks(); }
  bool literal(std::string_view s) {
    if (rest.substr(0, s.size()) != s) return false;
    rest.remove_prefix(s.size());
    return true;
  }
  /// Moves to the first occurrence of `s` (not past it).
  bool skip_to(std::string_view s) {
    const auto k = rest.find(s);
    if (k == std::string_view::npos) return false;
    rest.remove_prefix(k);
    return true;
  }
  /// `open`, the text up to the next "<" (UTF-8), then `close` at once.
  std::optional<std::string> element(std::string_view open, std::string_view close) {
    Cursor c = *this;
    if (!c.literal(open)) return std::nullopt;
    const auto lt = c.rest.find('<');
    if (lt == std::string_view::npos) return std::nullopt;
    const std::string_view text = c.rest.substr(0, lt);
    if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      return std::nullopt;
    c.rest.remove_prefix(lt);
    if (!c.literal(close)) return std::nullopt;
    *this = c;
    return std::string(text);
  }
};

} // namespace kyr_parsers::xml_colormap
