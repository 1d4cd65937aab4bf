#pragma once
// Conversion of spatial reference texts between PROJ.4, WKT, ESRI and EPSG code forms, the area
// of use of a spatial reference system as JSON, and the check of a spatial reference's codes
// before PROJ is given it.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// How an SRS text is given (one byte; any value other than 1, 2 and 3 means Proj4).
enum class SrsInputKind : std::uint8_t { Proj4 = 0, Wkt = 1, Esri = 2, Epsg = 3 };
/// The wanted text form (one byte; other values are rejected).
enum class SrsOutputKind : std::uint8_t { Proj = 0, Wkt = 1 };

/// Reads the SRS text of the given kind and writes it as PROJ.4 or WKT. An EPSG text is
/// "EPSG:" followed by an unsigned 32-bit decimal code (blanks around the code are allowed).
Result<std::string> convert_projection(std::string_view srs_text, SrsInputKind input_kind,
                                       SrsOutputKind output_kind);

/// The area of use of the SRS as one compact JSON object with the keys "west_lon_degree",
/// "south_lat_degree", "east_lon_degree", "north_lat_degree" and "name"; an SRS without an area
/// of use gives 0.0 for the numbers and the name "invalid".
Result<std::string> projection_bounds(std::string_view srs_text, SrsInputKind input_kind);

/// Refuses a spatial reference (an OGRSpatialReferenceH) whose geographic CRS (the whole SRS, the
/// horizontal part of a compound one or the base of a projected one) claims the authority code of
/// a geocentric CRS, as GEOGCRS[...,ID["EPSG",4978]] does: PROJ's search for the operations of
/// such a CRS, behind its PROJ.4 text and behind any coordinate transformation of it, reads a null
/// pointer. The text names the code: "The spatial reference "x" is a geographic CRS but claims the
/// code EPSG:4978, which names a geocentric CRS". A code that names nothing is no claim.
Status check_srs_codes(void* srs);

} // namespace kyr_helper
