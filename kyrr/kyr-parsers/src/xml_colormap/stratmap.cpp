/*
 * Reads classifications into colour maps in two passes. The first matches the layout with
 * backtracking cursors and keeps each colour's failure beside its element; the second builds the
 * maps and returns the first such failure with its line. A break in the layout is milder than a
 * bad colour: reading stops at that classification, and it and those after it are passed over with
 * a warning. Cursors and colour positions point into the file's bytes, which must stay in place
 * until the maps are built.
 */
#include "../located.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "lexical.hpp"

namespace kyr_parsers::xml_colormap::stratmap {
namespace {

constexpr std::string_view kTarget = "kyr_parsers::xml_colormap::stratmap";

/// An element as read: its entry, or the failure of its colour; where its colour begins in the
/// file's text.
struct Element {
  Result<ImportedColormapQuantum> entry;
  const char* colour_at = nullptr;
};

/// The entry of one element from its texts; a bad colour is the element's failure.
Result<ImportedColormapQuantum> stratmap_element(std::string name, std::string code, Result<ColorNoAlpha> colour) {
  if (!colour) return std::unexpected(std::move(colour).error());
  auto number = parse_i64_complete(code);
  // A code that is not wholly an integer, such as "12a", gets the ordering -1; its text is kept in
  // the entry either way.
  const std::int64_t ordering = number.is_done() && number.rest().empty() ? number.value() : -1;
  return ImportedColormapQuantum{std::move(name), *colour, ordering, std::move(code)};
}

std::optional<Element> element(Cursor& at) {
  Cursor c = at;
  c.optional_blanks();
  if (!c.literal("<element>") || !c.skip_to("<code>")) return std::nullopt;
  auto code = c.element("<code>", "</code>");
  if (!code || !c.skip_to("<color>")) return std::nullopt;
  // Taken before the cursor moves past the tag, so that a failure can be traced to its line.
  const char* const colour_at = c.rest.data();
  // The "#" belongs to the opening literal: a colour without it breaks the layout, while bad
  // digits after it become the entry's failure.
  auto colour = c.element("<color>#", "</color>");
  if (!colour || !c.skip_to("<name>")) return std::nullopt;
  auto name = c.element("<name>", "</name>");
  if (!name || !c.skip_to("</element>") || !c.literal("</element>")) return std::nullopt;
  // The caller's cursor moves only here, so a failed attempt leaves it where it was.
  at = c;
  return Element{stratmap_element(std::move(*name), std::move(*code), parse_hex_colour(std::move(*colour))), colour_at};
}

/// A classification: its name and its elements.
std::optional<std::pair<std::string, std::vector<Element>>> classification(Cursor& at) {
  Cursor c = at;
  if (!c.blanks() || !c.literal("<classification>") || !c.skip_to("<name>")) return std::nullopt;
  auto name = c.element("<name>", "</name>");
  if (!name || !c.skip_to("<elements>") || !c.literal("<elements>") || !c.blanks()) return std::nullopt;
  // The attempt that fails at "</elements>" gives back the blanks it skipped, which the check
  // after the loop then requires.
  std::vector<Element> elements;
  while (auto e = element(c)) elements.push_back(std::move(*e));
  // The blanks after "<elements>" end an empty list.
  if (!elements.empty() && !c.blanks()) return std::nullopt;
  if (!c.literal("</elements>") || !c.blanks() || !c.literal("</classification>")) return std::nullopt;
  at = c;
  return std::make_pair(std::move(*name), std::move(elements));
}

} // namespace

Result<std::vector<ImportedColormap>> parse_map(const std::filesystem::path& directory, std::string_view name) {
  KYR_SPAN(span, kTarget, "parse_map");
  KYR_TRY(auto bytes, read_colormap_file(directory, name));
  Cursor c{bytes};
  if (!c.literal("<!DOCTYPE classification>")) return std::unexpected(grammar_rejection(name));
  c.optional_blanks();
  if (!c.literal("<classifications>")) return std::unexpected(grammar_rejection(name));
  std::vector<std::pair<std::string, std::vector<Element>>> read;
  while (auto k = classification(c)) read.push_back(std::move(*k));
  // The loop ends at the first classification that does not match, so well-formed ones after it
  // are counted as skipped too.
  const std::string_view skipped_from = c.rest;
  if (!c.skip_to("</classifications>")) return std::unexpected(grammar_rejection(name));
  {
    // Classifications out of layout are passed over: say so once.
    const std::string_view skipped = skipped_from.substr(0, skipped_from.size() - c.rest.size());
    std::size_t count = 0;
    std::size_t first = std::string_view::npos;
    for (std::size_t k = skipped.find("<classification>"); k != std::string_view::npos;
         k = skipped.find("<classification>", k + 1)) {
      if (count++ == 0) first = k;
    }
    if (count > 0) {
      // The cursor's rest is a suffix of the bytes, so the size difference is where reading
      // stopped: with 1000 bytes, 400 left and the first match at 5, the offset is 605.
      const std::size_t offset = bytes.size() - skipped_from.size() + first;
      const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
      KYR_WARN(kTarget, "{}: {} classification(s) out of layout are not read, the first at line {}", name, count, line);
    }
  }
  std::vector<ImportedColormap> maps;
  for (auto& [map_name, elements] : read) {
    ImportedColormap map;
    map.name = std::move(map_name);
    for (auto& e : elements) {
      // A bad colour is named with the file and the line its colour element begins on.
      if (!e.entry) {
        // Both pointers must lie in the same buffer, so bytes must not be changed or moved before
        // this count.
        const auto line = 1 + std::count(static_cast<const char*>(bytes.data()), e.colour_at, '\n');
        return std::unexpected(detail::located(std::move(e.entry).error(),
                                               {std::string(name), static_cast<std::uint64_t>(line), std::nullopt}));
      }
      map.quanta.push_back(std::move(*e.entry));
    }
    maps.push_back(std::move(map));
  }
  return maps;
}

} // namespace kyr_parsers::xml_colormap::stratmap
