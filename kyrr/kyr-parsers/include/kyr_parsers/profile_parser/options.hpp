#pragma once
// The option types of the composite profile reader that travel in the reader options.

#include <cstdint>
#include <variant>

namespace kyr_parsers::profile_parser {

/// How a sub-feature file's coordinates relate to the profile: profile coordinates (x the length
/// along the position line, y the depth) or map coordinates.
enum class CoordinateSpace : std::uint8_t { Paper2d = 0, RealWorld3d = 1 };

namespace gating {
struct AbsoluteScale {
  friend bool operator==(AbsoluteScale, AbsoluteScale) = default;
};
/// `margin` is relative: 0.05 means 5 %.
struct ScaleWithMargin {
  double margin = 0;
  friend bool operator==(const ScaleWithMargin&, const ScaleWithMargin&) = default;
};
struct CutoffWithMargin {
  double margin = 0;
  friend bool operator==(const CutoffWithMargin&, const CutoffWithMargin&) = default;
};
struct Cutoff {
  friend bool operator==(Cutoff, Cutoff) = default;
};
} // namespace gating

/// How the parts are fitted to the position line.
using ProfileGatingOption =
    std::variant<gating::AbsoluteScale, gating::ScaleWithMargin, gating::CutoffWithMargin, gating::Cutoff>;

} // namespace kyr_parsers::profile_parser
