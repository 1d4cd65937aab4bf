#pragma once
// Selection polygons kept in files on this computer: the corners of the first line of a GOCAD
// PLine or of the first line or polygon record of a shapefile.

#include "kyr_api-3/records.h"

namespace KYR::ClientUtils {

/// The polygon of the file that the record names (directory and main file name), in the record's
/// SRS. `FileNotExists` when the file is missing, `KYRInvalidArgument` for a format other than
/// GOCAD or shapefile and for a file without a line of three or more corners.
Polygon ReadPolygonFile(const GeometryFile& file);

}  // namespace KYR::ClientUtils
