#pragma once
// The small value records of the exported interface and their encoded field lists.
//
// Points, vectors, boxes, triangles and colours are the geometry and colour model's own types;
// this header gives them their encoded form. The planar records and rays are defined here until
// the box, polygon and vector operations of the core have them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/names.hpp"

namespace kyr3_api {

using kyr_geometry::BoundingBox;
using kyr_geometry::Point;
using kyr_geometry::Triangle;
using kyr_geometry::Vec3;
using kyr_geometry::color::Color;
using kyr_geometry::color::ColorNoAlpha;

struct Point2 {
  double x = 0, y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

/// A ray: its start and its direction vector.
struct Ray3 {
  Point origin;
  Point direction;
  friend bool operator==(const Ray3&, const Ray3&) = default;
};

struct Segment2 {
  Point2 origin;
  Point2 destination;
  friend bool operator==(const Segment2&, const Segment2&) = default;
};

/// A rectangle in the plane: its centre line and its width.
struct Rectangle2 {
  Segment2 segment;
  double width = 0;
  friend bool operator==(const Rectangle2&, const Rectangle2&) = default;
};

KYR_DEBUG_RECORD(Point2, "Point2", x, y)
KYR_DEBUG_RECORD(Ray3, "Ray3", origin, direction)
KYR_DEBUG_RECORD(Segment2, "Segment2", origin, destination)
KYR_DEBUG_RECORD(Rectangle2, "Rectangle2", segment, width)

/// The file formats (kyr_helper's names); the exported interface carries a member's position
/// (see the codec table below).
using kyr_helper::FileFormat;
/// The member's name ("SFS", "VTK", ...).
inline std::string_view file_format_name(FileFormat f) { return kyr_helper::name_of(f); }

/// The kind of object a model-management node link points at.
enum class TargetTypeAbi : std::uint8_t { Element = 0, Geometry = 1, Unknown = 2 };
void debug_write(kyr_helper::DebugWriter& w, TargetTypeAbi t);

/// One link of the model-management tree.
struct NodeLinkAbi {
  std::int64_t id = 0;
  std::int64_t ref_id = 0;
  TargetTypeAbi target_type = TargetTypeAbi::Element;
  std::int64_t parent_id = 0;
  std::int32_t owner_id = 0;
  std::int64_t sibling_rank = 0;
  friend bool operator==(const NodeLinkAbi&, const NodeLinkAbi&) = default;
};
KYR_DEBUG_RECORD(NodeLinkAbi, "NodeLinkAbi", id, ref_id, target_type, parent_id, owner_id,
                 sibling_rank)

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr_geometry::Point, x, y, z);
KYR_CODEC_RECORD(kyr_geometry::Vec3, u, v, w);
KYR_CODEC_RECORD(kyr_geometry::BoundingBox, o, u, v, w);
KYR_CODEC_RECORD(kyr_geometry::Triangle, vertices);
KYR_CODEC_RECORD(kyr3_api::Point2, x, y);
KYR_CODEC_RECORD(kyr3_api::Ray3, origin, direction);
KYR_CODEC_RECORD(kyr3_api::Segment2, origin, destination);
KYR_CODEC_RECORD(kyr3_api::Rectangle2, segment, width);
KYR_CODEC_RECORD(kyr_geometry::color::Color, a, r, g, b);
KYR_CODEC_RECORD(kyr_geometry::color::ColorNoAlpha, r, g, b);
KYR_CODEC_RECORD(kyr3_api::NodeLinkAbi, id, ref_id, target_type, parent_id, owner_id, sibling_rank);
KYR_CODEC_ENUM(kyr3_api::TargetTypeAbi, 3);

