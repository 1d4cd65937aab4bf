#pragma once
// The line grammar of Surpac string files (numbered points) and DTM files (triangles over the
// points of a string file they name): two classifiers that turn one line into one record. They
// never fail; a line that fits no record is an UnknownLine (string file) or IgnoredLine (DTM).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kyr_parsers::surpac {

struct HeaderRecord {
  std::array<std::string, 4> texts;
  friend bool operator==(const HeaderRecord&, const HeaderRecord&) = default;
};
struct AxisRecord {
  std::uint32_t string_number = 0;
  std::array<double, 6> values{};
  friend bool operator==(const AxisRecord&, const AxisRecord&) = default;
};
struct PointRecord {
  std::uint32_t string_number = 0;
  double y = 0, x = 0, z = 0;
  std::vector<std::string> descriptions;
  friend bool operator==(const PointRecord&, const PointRecord&) = default;
};
struct SegmentEndRecord {
  std::uint32_t string_number = 0;
  double y = 0, x = 0, z = 0;
  std::vector<std::string> descriptions;
  friend bool operator==(const SegmentEndRecord&, const SegmentEndRecord&) = default;
};
struct EndRecord {
  std::uint32_t string_number = 0;
  double y = 0, x = 0, z = 0;
  std::string text;
  friend bool operator==(const EndRecord&, const EndRecord&) = default;
};
struct UnknownLine {
  friend bool operator==(const UnknownLine&, const UnknownLine&) = default;
};
using StringLine = std::variant<HeaderRecord, AxisRecord, PointRecord, SegmentEndRecord, EndRecord, UnknownLine>;

struct StringFileReference {
  std::string name;
  friend bool operator==(const StringFileReference&, const StringFileReference&) = default;
};
struct ObjectRecord {
  std::string text;
  std::uint32_t number = 0;
  friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};
struct TrisolationRecord {
  std::string text;
  std::uint32_t number = 0;
  friend bool operator==(const TrisolationRecord&, const TrisolationRecord&) = default;
};
struct TriangleRecord {
  std::uint64_t id = 0;
  std::array<std::uint64_t, 3> points{};
  std::array<std::uint64_t, 3> neighbours{};
  friend bool operator==(const TriangleRecord&, const TriangleRecord&) = default;
};
struct IgnoredLine {
  friend bool operator==(const IgnoredLine&, const IgnoredLine&) = default;
};
using DtmLine = std::variant<StringFileReference, ObjectRecord, TrisolationRecord, TriangleRecord, IgnoredLine>;

/// One line of a string file (without its line end) at its 0-based index in the file. Logs the
/// warning "Encountered unknown line" for an unusable second line and for a data line whose
/// string number is no number from 1 to 32000.
StringLine parse_string_line(std::string_view line, std::uint64_t index);
/// The same; without `keep_descriptions` the description lists stay empty (for readers that drop
/// them, so that no line allocates).
StringLine parse_string_line(std::string_view line, std::uint64_t index, bool keep_descriptions);

/// One line of a DTM file (without its line end).
DtmLine parse_dtm_line(std::string_view line);

} // namespace kyr_parsers::surpac
