#pragma once
// The Surpac reader: a string file (str) becomes a collection with one point set, a DTM file
// (dtm) with the string file it names becomes a collection with one TIN. The collection is named
// after the input path.

#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::surpac {

class SurpacParser final : public FileParser {
protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// One header from the path alone (the file is not opened): named after the last path component,
/// point set for "str", TIN for "dtm". Fails with "Defective filename in parse_header()" for a path
/// without a file name and "Unknown file type {}" for any other extension.
Result<std::vector<GeometryFileHeader>> parse_header(std::string_view path);

/// Tells, in the reading's words, what the reading of `file_name` leaves out of the first two lines
/// of its string file (the file itself, or the string file a DTM's header names): a second line
/// that is no axis line. The lines after them are not read. A file that does not open tells nothing.
void tell_first_lines(const FileSource& source, std::string_view file_name);

/// The header of `file_name` in `source` as parse_header of its path gives it, after
/// tell_first_lines: the header listing of the reader registry.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::surpac
