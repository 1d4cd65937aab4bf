#pragma once
// How the viewer shows an image attached to a feature: the depth extent its height is mapped to,
// and optionally the rectangle of pixels shown. Stored with the feature as the object property
// "m_subfeature_image_metadata" in the JSON text form below.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace KYR::ClientUtils {

class ImageMetadata {
public:
    using Pixel = std::pair<std::int32_t, std::int32_t>;  ///< (x, y), (0, 0) the first pixel
    std::optional<Pixel> upperLeft;   ///< absent: the first pixel
    std::optional<Pixel> lowerRight;  ///< absent: the last pixel
    double depthExtent = 0;

    /// The text stored with the feature: a JSON object with "depth_extension" and, when set,
    /// "begin_image_coords" and "end_image_coords" as {"x": …, "y": …}; the field names of the
    /// server's attached image record.
    std::string toFeatureAttributeJson() const;
};

}  // namespace KYR::ClientUtils
