#pragma once
// FDSN text event lists (one event per line, "|"-separated, "#" comment lines): one point set
// with a point per event at (longitude, latitude, depth in metres negative down) and the event's
// fields as properties.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_helper/time.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::fdsn {

struct FdsnEvent {
  std::string event_id;
  kyr_helper::DateTime time;
  double latitude = 0, longitude = 0, depth = 0;
  std::string author, catalog, contributor, contributor_id, mag_type;
  std::optional<double> magnitude;
  std::string mag_author, event_location_name;
  std::optional<std::string> event_type;
  friend bool operator==(const FdsnEvent&, const FdsnEvent&) = default;
};

/// A line that gives no event: empty, or its time or position does not read.
struct SkippedLine {
  friend bool operator==(const SkippedLine&, const SkippedLine&) = default;
};

/// One data line: an event, a skip, or "Aborting due to malformed line: "<line>"" for a line
/// without 12 or 13 separators.
Result<std::variant<FdsnEvent, SkippedLine>> parse_fdsn_line(std::string_view line);

/// The origin time: RFC 3339 with a zone, else "%Y-%m-%dT%H:%M:%S.%f" as UTC.
std::optional<kyr_helper::DateTime> parse_fdsn_time(std::string_view text);

class FdsnParser final : public FileParser {
protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The point-set header of the first data line's column form, in WGS 84 (EPSG 4326).
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::fdsn
