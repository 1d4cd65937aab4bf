/*
 * Converts element names to variant values and back, keeping an unrecognised name unchanged in
 * Other.
 */
#include "kyr_geometry/indexable_elements.hpp"

namespace kyr_geometry {

IndexableElements indexable_elements_from_text(std::string text) {
  if (text == "pillars") return indexable::Pillars{};
  if (text == "interval edges") return indexable::IntervalEdges{};
  if (text == "cells") return indexable::Cells{};
  if (text == "triangles") return indexable::Triangles{};
  if (text == "nodes") return indexable::Nodes{};
  return indexable::Other{std::move(text)};
}

std::string_view indexable_elements_text(const IndexableElements& e) {
  // Must follow the order of the variant's alternatives, because index() picks the entry.
  static constexpr std::string_view kNames[] = {"pillars", "interval edges", "cells", "triangles", "nodes"};
  // This view points into e, so it must not outlive e.
  if (const auto* o = std::get_if<indexable::Other>(&e)) return o->text;
  return kNames[e.index()];
}

} // namespace kyr_geometry
