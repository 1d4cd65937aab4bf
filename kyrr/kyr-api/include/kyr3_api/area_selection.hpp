#pragma once
// Geometry named indirectly, turned into coordinates before a request goes out: the area
// limiter of a download or query (a box unchanged; a polygon from its rings, from a file read
// with its format's reader, or from a stored feature downloaded as SFS), and the navigation line
// of the SEG-Y readers (a file path replaced by the points of the line it holds).

#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometryhelper/geometry_helper.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/segy/front_end.hpp"

class AreaLimiter;
class LoadFeature2Request;

namespace kyr3_api {

/// One closed ring (x, y) per point set or multiline of `geometry` (its parts, in order, when
/// it is a collection). Fails with "Unsupported geometry selected as polygon" on any other kind
/// and with "Empty geometry selected for polygon" when no ring results.
kyr_helper::Result<std::vector<std::vector<kyr_geometryhelper::Point2>>> polygon_rings_from_geometry(
    const kyr_geometry::BufferedGeometry& geometry);

/// The wire area limiter of `limiter`: a box unchanged, a polygon from its rings or, without
/// rings, read from its file or downloaded (skipping properties, in the selection's SRS) from its
/// stored feature. The SFS download, the selection copy, the query filters and the feature
/// downloads convert their area limiters with it, through the stable-service client.
kyr_helper::Result<::AreaLimiter> area_limiter_to_proto(KyrStableClient& client, const AreaLimiterAbi& limiter);
/// `area_limiter_to_proto` as the SFS download, the selection copy and the query filters call it.
kyr_helper::Result<::AreaLimiter> download_polygon_from_feature(KyrStableClient& client, const AreaLimiterAbi& limiter);

/// `load` with its area limiter replaced by the conversion of `limiter` (the step a feature
/// download takes when its parameters carry an area limiter); the conversion's failure.
kyr_helper::Result<::LoadFeature2Request> fill_load_request_area(KyrClient& client, ::LoadFeature2Request load,
                                                                 const AreaLimiterAbi& limiter);

/// Replaces a navigation file path in `settings` by the points of the line it holds; settings
/// without a path are left as they are.
kyr_helper::Status resolve_navigation_line(kyr_parsers::segy::ExtendedSegySettings& settings);

} // namespace kyr3_api
