#pragma once
// The core's file format of a file type of the client library (for reading and uploading files).

#include "kyr_api-3/geometry_records.h"

#include "kyr3_api/enums.hpp"
#include "kyr_helper/names.hpp"

#include <optional>

namespace kyr3_api {
struct SegySettingsAbi;
}

namespace KYR::ClientUtils {

class SEGYInfo;

/// The format the core reads files of `fileType` with; none for types it has no reader for.
std::optional<kyr_helper::FileFormat> GeometryFileFormat(int fileType);

/// The core's SEG-Y reading settings of a file's settings record (overrides and byte locations);
/// `KYRInvalidArgument` for a value the core has no form of.
kyr3_api::SegySettingsAbi SegySettingsOf(const SEGYInfo& info);

/// The core's reader of a SEG-Y file for a geometry type: SEGY for a 3D grid, SEGYLINE for a 2D
/// line, SEGYPOINT for points; none for other types.
std::optional<kyr_helper::FileFormat> SegyFileFormat(Geometry::GeometryTypes type);

/// The core's feature type of a geometry type; raises `KYRInvalidArgument` for a type it has none for.
kyr3_api::FeatureTypeAbi GeometryTypeToWire(Geometry::GeometryTypes type);
/// The geometry type of a core feature type; subdivided and unknown kinds come back as point sets.
Geometry::GeometryTypes GeometryTypeFromWire(kyr3_api::FeatureTypeAbi type);
/// The data type of a simplex property as the client library names it (vector kinds by their
/// element type).
DataType PropertyTypeFromWire(kyr3_api::PropertyDataTypeAbi type);

}  // namespace KYR::ClientUtils
