/*
 * Gives geometry errors their two text forms: a readable message and a structured debug form. Both
 * visit the variant held in GeometryError and act on the alternative found there. The macro lines
 * list the debug name of an alternative and, for records, the fields that go with it.
 */
#include "kyr_geometry/errors.hpp"

#include <fmt/format.h>

#include "kyr_helper/overload.hpp"

namespace kyr_geometry {

namespace geometry_error {
using kyr_helper::DebugWriter;
// UNIT entries carry a name alone, while RECORD entries also list fields. The string is given
// separately from the type, so renaming a type does not change its text by itself.
KYR_DEBUG_UNIT(PropertyTypeMismatch, "PropertyTypeMismatch")
KYR_DEBUG_UNIT(StreamExhausted, "StreamExhausted")
KYR_DEBUG_UNIT(NotEnoughPointsForConcaveHull, "NotEnoughPointsForConcaveHull")
KYR_DEBUG_UNIT(PropertyNotFound, "PropertyNotFound")
KYR_DEBUG_RECORD(NamedPropertyNotFound, "NamedPropertyNotFound", name)
KYR_DEBUG_UNIT(BrokenConcaveHull, "BrokenConcaveHull")
KYR_DEBUG_RECORD(NoPartsForCollection, "NoPartsForCollection", feature_name, feature_id)
KYR_DEBUG_UNIT(EmptyCollection, "EmptyCollection")
KYR_DEBUG_UNIT(InvalidRegionFlags, "InvalidRegionFlags")
KYR_DEBUG_RECORD(InvalidGridOrientation, "InvalidGridOrientation", axis)
KYR_DEBUG_RECORD(InvalidSGrid, "InvalidSGrid", msg)
KYR_DEBUG_UNIT(InvalidSGridPropertyOutputType, "InvalidSGridPropertyOutputType")
KYR_DEBUG_RECORD(InvalidElevationGrid, "InvalidElevationGrid", msg)
KYR_DEBUG_RECORD(InvalidHex, "InvalidHex", hex)
KYR_DEBUG_RECORD(InvalidGeologicalProfile, "InvalidGeologicalProfile", line_idx, msg)
KYR_DEBUG_UNIT(NormalizedZeroNormal, "NormalizedZeroNormal")
KYR_DEBUG_RECORD(DegeneratedTriangle, "DegeneratedTriangle", broken, vertices)
} // namespace geometry_error

using kyr_helper::Overload;

std::string error_message(const GeometryError& e) {
  using namespace geometry_error;
  using S = std::string;
  // There is no catch-all handler, so a new alternative in the variant does not compile until it
  // gets a lambda here. std::visit also needs one common return type, which is why fixed messages
  // are wrapped in S(): a bare literal would be deduced as a const char pointer.
  return std::visit(
      Overload{
          [](const PropertyTypeMismatch&) { return S("Mismatch between property type and values"); },
          [](const StreamExhausted&) { return S("Try to pull an already exhausted stream again"); },
          [](const NotEnoughPointsForConcaveHull&) {
            return S("Cannot calculate the concave hull for less than 3 vertices");
          },
          [](const PropertyNotFound&) { return S("Desired property was not found"); },
          [](const NamedPropertyNotFound& v) { return "Property by the name of \"" + v.name + "\" not found."; },
          [](const BrokenConcaveHull&) { return S("Was not able to calculate the geometry hull of this object."); },
          [](const NoPartsForCollection& v) {
            // The name and id go into the two placeholders in that order: name A with id 7 ends
            // in: geometry "A (7)".
            return fmt::format("At least one tile is required to create the collection from parts for "
                               "geometry \"{} ({})\".",
                               v.feature_name, v.feature_id);
          },
          [](const EmptyCollection&) { return S("The collection is empty."); },
          [](const InvalidRegionFlags&) { return S("Voxet Region Flags data is corrupt."); },
          [](const InvalidGridOrientation&) { return S("Parallel vectors are not valid to describe a Grid."); },
          [](const InvalidSGrid& v) { return "Invalid SGrid: " + v.msg; },
          [](const InvalidSGridPropertyOutputType&) {
            return S("It is currently not possible to create this output for point-based properties.");
          },
          [](const InvalidElevationGrid& v) { return "Voxet is not a valid elevation grid (" + v.msg + ")"; },
          [](const InvalidHex& v) { return "Invalid hex code: " + v.hex; },
          [](const InvalidGeologicalProfile& v) {
            return fmt::format("Invalid geological profile line {}: {}", v.line_idx, v.msg);
          },
          [](const NormalizedZeroNormal&) {
            return S("Tried to normalize a zero normal. This might indicate that a geometry contains "
                     "alternating normals");
          },
          [](const DegeneratedTriangle& v) {
            // The two fields have no plain text form here, so both go through debug_text; the
            // second starts on a new, indented line.
            return "Encountered a degenerated triangle: " + kyr_helper::debug_text(v.broken) + "\n\t " +
                   kyr_helper::debug_text(v.vertices);
          },
      },
      e.value);
}

void debug_write(kyr_helper::DebugWriter& w, const GeometryError& e) {
  // The generic lambda calls debug_write again with the concrete alternative. Argument-dependent
  // lookup then also considers overloads in geometry_error, the namespace of the alternatives, so
  // no list of cases has to be kept in step with the variant.
  std::visit([&](const auto& v) { debug_write(w, v); }, e.value);
}

} // namespace kyr_geometry
