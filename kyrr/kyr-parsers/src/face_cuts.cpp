/*
 * Tallies faults of face cuts by kind and words them for a log warning or for a text the caller
 * can use. Noting fills the map, and the other methods only read it, so they report what was noted
 * up to that call.
 */
#include "face_cuts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::detail {

namespace {
// Caps the stored places per kind, so a file with thousands of bad faces keeps a short list while
// its count goes on.
constexpr std::size_t kPlacesNamed = 10;
}

void FaceCutFaults::note(kyr_geometryhelper::PolygonCutFault fault, bool left_out, std::string_view place) {
  if (fault == kyr_geometryhelper::PolygonCutFault::None) return;
  Faces& f = faults_[fault];
  ++f.count;
  // The flag adds 0 or 1, so left_out never exceeds count.
  f.left_out += left_out;
  if (f.places.size() < kPlacesNamed) f.places.emplace_back(place);
}

void FaceCutFaults::tell(std::string_view target, std::string_view file_name) const {
  for (const auto& [fault, f] : faults_) {
    // For five faces, none left out adds nothing, five add ", left out" and two add ", 2 of them
    // left out".
    const std::string left_out = f.left_out == 0         ? ""
                                 : f.left_out == f.count ? ", left out"
                                                         : fmt::format(", {} of them left out", f.left_out);
    KYR_WARN(target, "{}: {} {} with {}{}: {}{}", file_name, f.count, f.count == 1 ? "face" : "faces",
             kyr_geometryhelper::polygon_cut_fault_text(fault), left_out, fmt::join(f.places, ", "),
             f.count > f.places.size() ? ", …" : "");
  }
}

std::size_t FaceCutFaults::left_out() const {
  std::size_t n = 0;
  for (const auto& [fault, f] : faults_) n += f.left_out;
  return n;
}

std::string FaceCutFaults::left_out_text() const {
  std::vector<std::string> kinds;
  for (const auto& [fault, f] : faults_) {
    // Kinds whose faces were all kept are passed over, so the text is empty when nothing was left
    // out.
    if (f.left_out == 0) continue;
    kinds.push_back(fmt::format("{} {} with {} ({}{})", f.left_out, f.left_out == 1 ? "face" : "faces",
                                kyr_geometryhelper::polygon_cut_fault_text(fault), fmt::join(f.places, ", "),
                                f.count > f.places.size() ? ", …" : ""));
  }
  return fmt::format("{}", fmt::join(kinds, "; "));
}

} // namespace kyr_parsers::detail
