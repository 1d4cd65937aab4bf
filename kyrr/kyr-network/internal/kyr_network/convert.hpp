#pragma once
// Conversions between wire records and the geometry model. Records from the server are checked:
// a missing member, a wrong number of indices or an impossible time value is an error, never a
// partial model value.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "kyr_common.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_network {

/// The oriented box; fails with "`o` is set" (then `u`, `v`, `w`) for the first missing member.
kyr_helper::Result<kyr_geometry::BoundingBox> bounding_box_from_proto(const ::BoundingBox& box);

/// Origin and destination; fails with "Field `origin` is Some" / "Field `destination` is Some".
kyr_helper::Result<std::array<kyr_geometry::Point, 2>> segment_from_proto(const ::Segment3& s);
/// The three corners; fails with "Field `a` is Some" (then `b`, `c`).
kyr_helper::Result<std::array<kyr_geometry::Point, 3>> triangle_from_proto(const ::Triangle3& t);

/// The vertex indices of a segment (2), triangle (3) or tetrahedron (4); any other count fails.
kyr_helper::Result<std::array<std::uint64_t, 2>> segment_indices_from_proto(const ::Primitive& p);
kyr_helper::Result<std::array<std::uint64_t, 3>> triangle_indices_from_proto(const ::Primitive& p);
kyr_helper::Result<std::array<std::uint64_t, 4>>
tetrahedron_indices_from_proto(const ::Primitive& p);

/// The split node: the first eight shifted-cell flags (fewer fails), the vertex index and the
/// destination ((0, 0, 0) when absent).
kyr_helper::Result<kyr_geometry::FullSplitNode> split_node_from_proto(const ::FullSplitNode& n);

/// The region flags announced by a grid header (without flag data, which follows in flag
/// buffers); none when the header carries none.
std::optional<kyr_geometry::RegionFlags> region_flags_from_proto(const ::GridExtras& extras);

/// An attribute value. No member set gives NotSet with a warning event; a time value that is
/// no valid date-time fails with "we send correct time values". A leap second (nanos of one
/// second or more in the last second of a minute) becomes the start of the next second.
kyr_helper::Result<kyr_geometry::ObjectAttributeValue>
attribute_value_from_proto(::AttributeValue value);
/// The same from a borrowed, optional value, without the warning event.
kyr_helper::Result<kyr_geometry::ObjectAttributeValue>
attribute_value_from_proto_ref(const ::AttributeValue* value);

/// A feature attribute as (key parsed from its name, value); an absent value gives NotSet.
kyr_helper::Result<kyr_geometry::AttributePair>
feature_attribute_from_proto(::FeatureAttribute attribute);

/// The wire form of an attribute value, always with a member set. A text that is not UTF-8
/// cannot be sent and fails.
kyr_helper::Result<::AttributeValue> attribute_value_to_proto(kyr_geometry::ObjectAttributeValue v);

/// The SRS of a download header: none without `srs`; an `srs_def` as it is (PROJ.4 text only
/// when the authority definition is not preferred); a `proj4` text through
/// `srs_from_proto_definition`.
std::optional<kyr_geometry::Srs>
srs_definition_from_proto(const ::LoadFeatureStream::Header& header);
/// Name and authority of a PROJ.4 definition; when GDAL cannot read it, an Srs that carries
/// only the text as its PROJ.4 definition.
kyr_geometry::Srs srs_from_proto_definition(std::string_view proj4);

/// The geometry kind of a download header; a number outside the feature types fails.
kyr_helper::Result<::FeatureClassType>
geometry_kind_from_header(const ::LoadFeatureStream::Header& header);

/// A 3x3 matrix stored column by column, applied to a point.
kyr_geometry::Point transform_point(const std::array<double, 9>& m, const kyr_geometry::Point& p);

} // namespace kyr_network
