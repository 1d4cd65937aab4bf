#include "kyr3_api/records.hpp"

namespace kyr3_api {

void debug_write(kyr_helper::DebugWriter& w, TargetTypeAbi t) {
  switch (t) {
  case TargetTypeAbi::Element: w.raw("Element"); return;
  case TargetTypeAbi::Geometry: w.raw("Geometry"); return;
  case TargetTypeAbi::Unknown: w.raw("Unknown"); return;
  }
  w.raw("Unknown");
}

} // namespace kyr3_api
