/*
 * Writes an image's corner pixels and depth extent as a small hand-built JSON object.
 */
#include "kyr_api-3/image_metadata.h"

#include <charconv>
#include <cmath>

namespace KYR::ClientUtils {

namespace {
std::string number(double value) {
    // JSON has no infinity or NaN; such an extent is written as 0.
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    // Gives the shortest text that reads back as the same double, independent of locale and
    // without a terminating zero.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
std::string pixel(const ImageMetadata::Pixel& p) {
    return "{\"x\":" + std::to_string(p.first) + ",\"y\":" + std::to_string(p.second) + "}";
}
}  // namespace

std::string ImageMetadata::toFeatureAttributeJson() const {
    std::string out = "{";
    // The optional parts may end in a comma because depth_extension always follows.
    if (upperLeft) out += "\"begin_image_coords\":" + pixel(*upperLeft) + ",";
    if (lowerRight) out += "\"end_image_coords\":" + pixel(*lowerRight) + ",";
    out += "\"depth_extension\":" + number(depthExtent) + "}";
    return out;
}

}  // namespace KYR::ClientUtils
