#pragma once
// The stand-in's test of a feature against an area limiter, on the feature's box.
//
// Rules of the stand-in (a real server may differ): a box area is widened by the safe area width
// along x and y; load threshold 1 asks the feature's box to lie inside the area, 0 to overlap it.
// A polygon area (its rings even-odd, z limited only when a limitation is given): threshold 1
// asks all corners of the box's plan to lie inside, 0 the box to overlap the rings' extent.
// A feature without a box passes no area.

#include "kyr_common.pb.h"
#include "kyr_feature.pb.h"

namespace kyr_storage_server::services {

bool passes_area(const ::FeatureDescription& feature, const ::AreaLimiter& area);

} // namespace kyr_storage_server::services
