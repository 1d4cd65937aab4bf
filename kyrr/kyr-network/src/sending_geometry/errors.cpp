// g++ 12 at -O2 reports a text member of a moved std::variant as maybe uninitialized when it
// inlines the move of an UploadBufferError into its report (a false positive of variant moves,
// reported at the header lines, so the setting has to come before the includes). Reports are
// made only here, through fail_upload.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kyr_network/sending_geometry/errors.hpp"

#include <fmt/format.h>

#include "kyr_helper/overload.hpp"

namespace kyr_network::sending_geometry {

namespace {
using kyr_helper::Overload;

// The result views string literals, so it stays valid for the life of the program and the caller
// may hold on to it. Without a default case, a compiler can warn when a new enumerator has no text
// here.
std::string_view hull_refusal_text(HullRefusal r) {
  switch (r) {
  case HullRefusal::RegionFlags: return "not implemented: Hulls do not have region flags.";
  case HullRefusal::SplitNodes: return "not implemented: Hulls do not have split nodes.";
  case HullRefusal::CellFaces: return "not implemented: Hulls do not have Cell Faces.";
  case HullRefusal::Elevations:
    return "not implemented: Hulls do not have elevations. You took a wrong turn.";
  case HullRefusal::PropertyValues: return "not implemented: Hulls do not have property values.";
  }
  // Reached only when r holds a value that matches no case; the text then leaves out the reason.
  return "not implemented";
}
} // namespace

// Writes the bare enumerator name, where hull_refusal_text gives the sentence for users. A new
// enumerator needs a case in both switches.
void debug_write(kyr_helper::DebugWriter& w, HullRefusal r) {
  switch (r) {
  case HullRefusal::RegionFlags: w.raw("RegionFlags"); return;
  case HullRefusal::SplitNodes: w.raw("SplitNodes"); return;
  case HullRefusal::CellFaces: w.raw("CellFaces"); return;
  case HullRefusal::Elevations: w.raw("Elevations"); return;
  case HullRefusal::PropertyValues: w.raw("PropertyValues"); return;
  }
  w.raw("Unknown");
}

// Overload joins the lambdas into one visitor, and std::visit picks the one for the alternative
// that e holds. There is no catch-all lambda, so an alternative without one does not compile. All
// lambdas must return the same type, which is why the fixed texts are wrapped in std::string.
std::string error_message(const UploadBufferError& e) {
  using namespace upload_buffer_error;
  return std::visit(
      Overload{
          [](const NotOnHullStream& v) { return std::string(hull_refusal_text(v.refused)); },
          [](const FaceNumberOutOfRange& v) {
            return fmt::format("Cell face number {} is out of range: the s-grid has {} split faces",
                               v.face_number, v.face_count);
          },
          [](const BufferHoldsValues& v) {
            return fmt::format(
                "Property buffer {} still holds {} unsent values and cannot be opened again",
                v.property_number, v.unsent);
          },
          [](const ElevationSlotOpen&) {
            return std::string("The grid's elevation buffer is open already");
          },
          [](const ValueCountMismatch& v) {
            // For instance, 7 values on 8 points read "has 7 values but the geometry has 8
            // vertices". Every alignment other than PointAligned is worded as cells.
            return fmt::format("Property '{}' has {} values but the geometry has {} {}", v.name,
                               v.values, v.expected,
                               v.alignment == kyr_geometry::PropertyAlignment::PointAligned
                                   ? "vertices"
                                   : "cells");
          },
          [](const ValueTooLarge& v) {
            return fmt::format("A property value of {} bytes does not fit into one upload message "
                               "of at most {} bytes",
                               v.bytes, v.limit);
          },
          [](const BufferFlushed&) {
            return std::string("Push into an upload buffer that has been flushed");
          },
          [](const NegativeGridBound& v) {
            return fmt::format("Grid bound ({}, {}, {}) cannot be sent: grid indices must not be "
                               "negative",
                               v.u, v.v, v.w);
          },
          [](const DateTimeOutOfRange& v) {
            return fmt::format("Date-time at {} seconds since 1970 cannot be sent as milliseconds",
                               v.seconds);
          },
      },
      e.value);
}

// The generic lambda calls debug_write again with the concrete alternative, so overload resolution
// at compile time picks the writer for each type.
void debug_write(kyr_helper::DebugWriter& w, const UploadBufferError& e) {
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

// The location is handed on as received, so the report names the place the caller gave and not
// this function. The error is taken by value so that it can be moved into the report.
std::unexpected<kyr_helper::ErrorReport> fail_upload(UploadBufferError e,
                                                     std::source_location where) {
  return kyr_helper::fail(std::move(e), where);
}

} // namespace kyr_network::sending_geometry
