#pragma once
// The CSV writer: one geometry as "x,y,z" and its property columns, one row per vertex (point
// sets and meshes, with their point-aligned properties) or per cell centre (regular grids, all
// properties). S-grids are written as their tetrahedral solid; profiles and collections are
// merged into one geometry first. A single geometry arriving from a download is written while it
// arrives.

#include <span>
#include <string>
#include <string_view>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::csv {

/// A text value as CSV: in double quotes, its double quotes doubled.
void append_csv_text(std::string& out, std::string_view text);
/// A header name: as it is, or quoted like a text value when it holds a comma, a double quote or
/// a line break.
void append_csv_header_name(std::string& out, std::string_view name);
/// The text of one value; fails for the list kinds and date-times.
Status csv_write_value(std::string& out, const kyr_geometry::PropertyValueItem& value);

/// One row of the file: a vertex or cell centre and the values of its value columns, in column
/// order (a view of the values of the row's properties).
struct CsvRow {
  double x = 0;
  double y = 0;
  double z = 0;
  std::span<const kyr_geometry::PropertyValueItem> values;
};
/// A line feed, then "x,y,z" and "," before each value.
Status csv_write_row(std::string& out, const CsvRow& row);

/// Writes the header and rows of one single geometry into the file named after it.
Status csv_write_rows(OutputTarget& target, kyr_geometry::StreamedGeometry& geometry);

class CsvGeometryWriter final : public GeometryWriter {
public:
  std::string debug_text() const override { return "CsvWriter"; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

} // namespace kyr_writers::csv
