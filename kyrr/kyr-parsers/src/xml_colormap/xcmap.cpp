/*
 * Reads colour map entities, each a name, a kind and a list of indexed colours, from a document
 * with a strict layout. Every level works on a copy of the cursor and commits it on success, so a
 * list ends at the first item that does not match. The closing tag must follow there, which makes
 * one malformed entity reject the whole file. A shared Miss carries a fatal number up through the
 * levels.
 */
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "lexical.hpp"
#include "polyload/text.hpp"

namespace kyr_parsers::xml_colormap::xcmap {
namespace {

constexpr std::string_view kTarget = "kyr_parsers::xml_colormap::xcmap";

/// Why a part of the document did not match: a plain mismatch, or a number whose exponent has
/// no digits, which rejects the whole document.
enum class Miss { No, Fatal };

/// A float token read as a 32-bit float.
std::optional<float> float32(Cursor& c, Miss& miss) {
  // The token parser gives only the extent here: for "0.5 1" the token is "0.5", which is then
  // parsed as a float, and the double is unused.
  auto t = parse_float_token(c.rest);
  if (t.is_fatal()) miss = Miss::Fatal;
  if (!t.is_done()) return std::nullopt;
  const std::string_view token = c.rest.substr(0, c.rest.size() - t.rest().size());
  auto v = polyload::parse_real<float>(token);
  if (!v) return std::nullopt;
  c.rest = t.rest();
  return v;
}

std::optional<ImportedColormapQuantum> colour_entry(Cursor& at, Miss& miss) {
  Cursor c = at;
  if (!c.literal("<Color") || !c.blanks() || !c.literal("index=\"")) return std::nullopt;
  auto index = parse_i64_complete(c.rest);
  if (!index.is_done()) return std::nullopt;
  c.rest = index.rest();
  if (!c.literal("\"") || !c.blanks() || !c.literal("rgb=\"")) return std::nullopt;
  float rgb[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !c.blanks()) return std::nullopt;
    auto v = float32(c, miss);
    if (!v) return std::nullopt;
    rgb[k] = *v;
  }
  {
    // An optional fourth number, read and ignored.
    Cursor d = c;
    // The copy keeps the blank unread when no number follows it. A fourth number with an empty
    // exponent still rejects the document.
    if (d.blanks() && float32(d, miss)) c = d;
    if (miss == Miss::Fatal) return std::nullopt;
  }
  // Blanks are required after each entry, so the list's closing tag is matched without any before
  // it.
  if (!c.literal("\"/>") || !c.blanks()) return std::nullopt;
  at = c;
  return ImportedColormapQuantum{"", ColorNoAlpha{rgb[0], rgb[1], rgb[2]}, index.value(), std::nullopt};
}

std::optional<ImportedColormap> entity(Cursor& at, Miss& miss) {
  Cursor c = at;
  if (!c.blanks() || !c.literal("<ColormapEntity>") || !c.blanks()) return std::nullopt;
  auto name = c.element("<Name>", "</Name>");
  if (!name || !c.blanks()) return std::nullopt;
  // The kind must be present, but its text is dropped.
  if (!c.element("<Kind>", "</Kind>") || !c.blanks()) return std::nullopt;
  if (!c.literal("<Colors>") || !c.blanks()) return std::nullopt;
  ImportedColormap map;
  map.name = std::move(*name);
  while (auto q = colour_entry(c, miss)) map.quanta.push_back(std::move(*q));
  if (miss == Miss::Fatal) return std::nullopt;
  if (!c.literal("</Colors>") || !c.blanks() || !c.literal("</ColormapEntity>")) return std::nullopt;
  at = c;
  return map;
}

} // namespace

Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name) {
  KYR_SPAN(span, kTarget, "parse_map");
  KYR_TRY(auto bytes, read_colormap_file(directory, name));
  Cursor c{bytes};
  if (!c.skip_to("<Colormaps xmlns=\"") || !c.literal("<Colormaps xmlns=\"") || !c.skip_to("\"") ||
      !c.literal("\">"))
    return std::unexpected(grammar_rejection(name));
  std::vector<ImportedColormap> maps;
  Miss miss = Miss::No;
  while (auto m = entity(c, miss)) maps.push_back(std::move(*m));
  // The failed last attempt gave back its leading blanks, so they are read here.
  if (miss == Miss::Fatal || !c.blanks() || !c.literal("</Colormaps>")) return std::unexpected(grammar_rejection(name));
  return maps;
}

} // namespace kyr_parsers::xml_colormap::xcmap
