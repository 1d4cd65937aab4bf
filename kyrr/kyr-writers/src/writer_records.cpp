/*
 * Writes gating settings and IFC references as debug text, a bare name or a name with its value.
 */
#include "kyr_writers/writer_records.hpp"

namespace kyr_writers {

void debug_write(kyr_helper::DebugWriter& w, const ProfileGating& g) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The chain is resolved per alternative at compile time. Its last branch takes whatever is
        // left, so a newly added alternative would print as "Cutoff".
        if constexpr (std::is_same_v<T, ProfileGating::AbsoluteScale>) w.raw("AbsoluteScale");
        else if constexpr (std::is_same_v<T, ProfileGating::ScaleWithMargin>)
          w.tuple("ScaleWithMargin").value(v.margin).finish();
        else if constexpr (std::is_same_v<T, ProfileGating::CutoffWithMargin>)
          w.tuple("CutoffWithMargin").value(v.margin).finish();
        else w.raw("Cutoff");
      },
      g.value);
}

void debug_write(kyr_helper::DebugWriter& w, IfcRef r) { w.tuple("IfcRef").value(r.value).finish(); }

} // namespace kyr_writers
