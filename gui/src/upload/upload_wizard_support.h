#pragma once
// What the upload wizard's files share: local-encoding texts, the file types and kinds the wizard
// treats apart, and the SEG-Y objects its settings dialog can show.

#include "kyr_api-3/file_records.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <string>

namespace KYR::ClientGUI::upload_support {

inline QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
inline const char* const kNotReady = "Selection is not ready to upload. Mandatory parameters are missing.";
/// The file type of shapefile collections.
inline constexpr int kShapefileCollectionFileType = 28;
inline const char* const kShapefileSubfeatureKind = "shp-subfeature";
/// The file type of SEG-Y files.
inline constexpr int kSegyFileType = 23;

/// A SEG-Y object the settings dialog can show: geometry type Segy2D or Segy3D, read from a SEG-Y file.
inline Geometry::FileWrappingGeometry* segyObject(const Geometry::ClientGeometryPtr& geometry) {
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get());
    if (!file || file->fileFormat != kSegyFileType) return nullptr;
    const auto type = file->getGeometryType();
    return type == Geometry::GeometryTypes::Segy2D || type == Geometry::GeometryTypes::Segy3D ? file : nullptr;
}

/// "%.*g" at 17 digits in the C locale's form; "nan" and "inf" keep their sign.
inline QString sampleIntervalText(double value) {
    if (std::isnan(value)) return QLatin1String(std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return QLatin1String(std::signbit(value) ? "-inf" : "inf");
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", 17, value);
    return QString::fromLatin1(text);
}

}  // namespace KYR::ClientGUI::upload_support
