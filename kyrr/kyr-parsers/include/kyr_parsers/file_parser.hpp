#pragma once
// The one interface of every reader: parse a named file of a file source into a geometry sink.
// Each format has one implementation, whatever the source (input directory or parser file
// cache) and whatever the sink (in memory, create upload, update upload, hull upload).

#include <string_view>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers {

class FileParser {
public:
  virtual ~FileParser() = default;
  /// Reads `file_name` (relative to the source) and pushes its geometry into `sink`: one
  /// begin_geometry ... end_geometry on success. The reader object is not changed. A failure
  /// names the file it happened in (and, where the reader knows them, the line and byte offset:
  /// see ErrorReport::input_location); a reader that names no file gets `file_name`.
  Status parse_file(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const;

protected:
  /// The format's reading.
  virtual Status parse(FileSource source, std::string_view file_name,
                       kyr_geometry::GeometrySink& sink) const = 0;
};

/// Runs a reader with the in-memory sink and returns the one geometry it built.
Result<kyr_geometry::BufferedGeometry> parse_file_in_memory(const FileParser& parser, FileSource source,
                                                            std::string_view file_name);

} // namespace kyr_parsers
