#include "kyr_helper/floats.hpp"

#include <string>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_helper {

bool approx_traced() { return tracing::enabled(tracing::Level::Trace, "kyr_helper::floats"); }

bool approx_ge(double a, double b) {
  const double diff = a - b;
  if (approx_traced()) {
    std::string msg = "diff: ";
    append_debug_float(msg, diff);
    msg += ", cmp: ";
    append_debug_float(msg, TOLERANCE);
    tracing::emit_event(tracing::Level::Trace, "kyr_helper::floats", std::move(msg));
  }
  return diff + TOLERANCE > 0;
}

bool approx_le(double a, double b) { return approx_ge(b, a); }

bool approx_eq(double a, double b) { return approx_ge(a, b) && approx_ge(b, a); }

} // namespace kyr_helper
