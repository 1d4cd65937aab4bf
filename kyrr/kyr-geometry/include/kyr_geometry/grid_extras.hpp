#pragma once
// The stream header records of a grid or s-grid as plain records (the wire messages of the same
// names are translated at the network edge).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr_geometry {

/// Heads the region flags of a grid in its stream; the flag bytes follow separately.
struct RegionFlagsHeader {
  std::uint64_t flag_esize = 0;
  std::vector<FlagRegion> regions;
  friend bool operator==(const RegionFlagsHeader&, const RegionFlagsHeader&) = default;
};
KYR_DEBUG_RECORD(RegionFlagsHeader, "RegionFlagsHeader", flag_esize, regions)

/// One face set of an s-grid as announced in the stream header.
struct SplitFaceHeader {
  std::uint64_t len = 0;
  std::string face_name;
  bool sided = false;
  friend bool operator==(const SplitFaceHeader&, const SplitFaceHeader&) = default;
};
KYR_DEBUG_RECORD(SplitFaceHeader, "SplitFaceHeader", len, face_name, sided)

/// The layout of a grid or s-grid in its stream header.
struct GridExtras {
  std::optional<GridBound> bounds;
  std::optional<GridOrientation> orientation;
  std::optional<RegionFlagsHeader> region_flags_header;
  bool has_elevation = false;
  std::uint64_t node_flags_esize = 0;
  std::vector<SplitFaceHeader> split_faces_metadata;
  WirePropertyAlignment sgrid_prop_alignment;
  friend bool operator==(const GridExtras&, const GridExtras&) = default;
};
KYR_DEBUG_RECORD(GridExtras, "GridExtras", bounds, orientation, region_flags_header, has_elevation,
                 node_flags_esize, split_faces_metadata, sgrid_prop_alignment)

} // namespace kyr_geometry
