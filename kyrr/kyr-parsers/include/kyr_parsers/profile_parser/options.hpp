#pragma once
// The option types of the composite profile reader that travel in the reader options.

#include <cstdint>
#include <variant>

#include "kyr_helper/debug_text.hpp"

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

/// How the parts are fitted to the position line (the exported parsing options carry the same
/// record).
using ProfileGatingOption =
    std::variant<gating::AbsoluteScale, gating::ScaleWithMargin, gating::CutoffWithMargin, gating::Cutoff>;

namespace gating {
/// AbsoluteScale, ScaleWithMargin(0.05), CutoffWithMargin(0.1), Cutoff (found through the
/// variant's alternatives, which live here).
void debug_write(kyr_helper::DebugWriter& w, const ProfileGatingOption& g);
} // namespace gating

} // namespace kyr_parsers::profile_parser
