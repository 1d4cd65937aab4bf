#pragma once
// What RESQML indices and property values refer to, read from the text of an
// `IndexableElement` element, and the vertex-index strips of a line mesh's segments that the
// web-viewer writers store as line index data.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

namespace indexable {
struct Pillars {
  friend bool operator==(Pillars, Pillars) = default;
};
struct IntervalEdges {
  friend bool operator==(IntervalEdges, IntervalEdges) = default;
};
struct Cells {
  friend bool operator==(Cells, Cells) = default;
};
struct Triangles {
  friend bool operator==(Triangles, Triangles) = default;
};
struct Nodes {
  friend bool operator==(Nodes, Nodes) = default;
};
/// Any other text, kept as read.
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};
} // namespace indexable

/// "pillars", "interval edges", "cells", "triangles", "nodes", or any other text.
using IndexableElements = std::variant<indexable::Pillars, indexable::IntervalEdges, indexable::Cells,
                                       indexable::Triangles, indexable::Nodes, indexable::Other>;
static_assert(std::is_same_v<std::variant_alternative_t<0, IndexableElements>, indexable::Pillars>);
static_assert(std::is_same_v<std::variant_alternative_t<4, IndexableElements>, indexable::Nodes>);
static_assert(std::is_same_v<std::variant_alternative_t<5, IndexableElements>, indexable::Other>);

/// The whole text compared byte for byte with the five names (no trimming, no case folding);
/// anything else is `Other` holding the text.
IndexableElements indexable_elements_from_text(std::string text);
/// The text of the value: one of the five names or the kept text.
std::string_view indexable_elements_text(const IndexableElements& e);

/// An XML reader positioned at an element's value: `read_text()` gives the value's text or the
/// reader's error.
template <typename R>
concept XmlValueReader = requires(R& r) {
  { r.read_text() } -> std::convertible_to<kyr_helper::Result<std::string>>;
};

/// The value of an `IndexableElement` element; a reader error is returned unchanged.
template <XmlValueReader R>
kyr_helper::Result<IndexableElements> indexable_elements_deserialize(R& reader) {
  kyr_helper::Result<std::string> text = reader.read_text();
  if (!text) return std::unexpected(std::move(text).error());
  return indexable_elements_from_text(std::move(*text));
}

/// Walks the segments (a_i, b_i) in order and hands out strips: a_0, then for each i < n - 1 b_i
/// and, when b_i differs from a_(i+1), a break and a_(i+1); finally b_(n-1) and a break. Nothing
/// for no segments. A run of segments that each start where the previous ended is one strip;
/// segments are never reversed or reordered. `index(std::uint64_t)` and `brk()` return a
/// `kyr_helper::Status`; the first failure ends the walk and is returned. Indices are not checked
/// against the vertices.
template <typename IndexFn, typename BreakFn>
kyr_helper::Status segments_to_strip_indices(std::span<const Segment> segments, IndexFn&& index, BreakFn&& brk) {
  if (segments.empty()) return {};
  KYR_TRY_VOID(index(segments.front().vertices[0]));
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::uint64_t end = segments[i].vertices[1];
    const std::uint64_t next = segments[i + 1].vertices[0];
    KYR_TRY_VOID(index(end));
    if (end != next) {
      KYR_TRY_VOID(brk());
      KYR_TRY_VOID(index(next));
    }
  }
  KYR_TRY_VOID(index(segments.back().vertices[1]));
  return brk();
}

} // namespace kyr_geometry
