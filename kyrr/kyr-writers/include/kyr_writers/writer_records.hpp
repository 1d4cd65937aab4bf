#pragma once
// Bookkeeping records of the 3D Tiles and IFC writers and the profile parsing option records,
// with their debug text forms.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr_writers {

using kyr_geometry::BoundingBox;
using kyr_geometry::Point;

/// One tile written by the 3D Tiles writer.
struct WrittenTileRecord {
  BoundingBox bbox;
  std::string file_name;
  double radius = 0;
  Point true_centre;
  std::uint32_t id = 0;
  std::optional<std::uint32_t> parent_id;
  bool lod_compatible = false;
  friend bool operator==(const WrittenTileRecord&, const WrittenTileRecord&) = default;
};
KYR_DEBUG_RECORD(WrittenTileRecord, "WrittenTileRecord", bbox, file_name, radius, true_centre, id,
                 parent_id, lod_compatible)

/// One geometry written by the 3D Tiles writer.
struct GeometryRecord {
  std::string name;
  BoundingBox global_bbox_wgs84;
  std::vector<WrittenTileRecord> tile_records;
  Point earth_centric_origin;
  bool use_lod = false;
  friend bool operator==(const GeometryRecord&, const GeometryRecord&) = default;
};
KYR_DEBUG_RECORD(GeometryRecord, "GeometryRecord", name, global_bbox_wgs84, tile_records,
                 earth_centric_origin, use_lod)

/// One input shapefile of a geological profile and the sub-feature kind it holds.
struct TaggedProfileShapefile {
  std::string subfeature_kind;
  std::string shapefile_name;
  friend bool operator==(const TaggedProfileShapefile&, const TaggedProfileShapefile&) = default;
};
KYR_DEBUG_RECORD(TaggedProfileShapefile, "TaggedProfileShapefile", subfeature_kind, shapefile_name)

/// How a profile's input is gated, by tag order.
struct ProfileGating {
  struct AbsoluteScale {
    friend bool operator==(AbsoluteScale, AbsoluteScale) = default;
  };
  struct ScaleWithMargin {
    double margin = 0;
    friend bool operator==(ScaleWithMargin, ScaleWithMargin) = default;
  };
  struct CutoffWithMargin {
    double margin = 0;
    friend bool operator==(CutoffWithMargin, CutoffWithMargin) = default;
  };
  struct Cutoff {
    friend bool operator==(Cutoff, Cutoff) = default;
  };
  std::variant<AbsoluteScale, ScaleWithMargin, CutoffWithMargin, Cutoff> value;
  friend bool operator==(const ProfileGating&, const ProfileGating&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const ProfileGating& g);

/// The number of an IFC entity.
struct IfcRef {
  std::uint64_t value = 0;
  friend bool operator==(IfcRef, IfcRef) = default;
};
void debug_write(kyr_helper::DebugWriter& w, IfcRef r);

/// The IFC writer's running state: the next free entity number, the colour, name and attributes
/// of the next geometry, and the numbers of the fixed entities that geometries refer to.
struct IfcTracker {
  IfcRef next_start;
  kyr_geometry::color::Color color;
  std::string name;
  /// The next geometry's attributes (key, value) in order, written as its property set.
  kyr_geometry::AttributeList attributes;
  IfcRef n_x;
  bool assume_closed_tins = false;
  IfcRef global_placement;
  IfcRef repr_ctx;
  IfcRef site_id;
  IfcRef history_id;
};
KYR_DEBUG_RECORD(IfcTracker, "IfcTracker", next_start, color, name, attributes, n_x,
                 assume_closed_tins, global_placement, repr_ctx, site_id, history_id)

} // namespace kyr_writers
