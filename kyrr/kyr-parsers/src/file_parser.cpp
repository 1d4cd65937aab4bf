/*
 * Runs a parser's reading inside a tracing scope that carries the file name, and attaches that
 * name to the error when the reading fails; the in-memory variant goes the same way with a sink of
 * its own and returns the one geometry collected there.
 */
#include "kyr_parsers/file_parser.hpp"

#include "kyr_helper/reader_warnings.hpp"

namespace kyr_parsers {

Status FileParser::parse_file(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  const kyr_helper::tracing::ReadingFile reading(file_name);
  auto read = parse(std::move(source), file_name, sink);
  if (!read) read.error().in_input({std::string(file_name), std::nullopt, std::nullopt});
  return read;
}

Result<kyr_geometry::BufferedGeometry> parse_file_in_memory(const FileParser& parser, FileSource source,
                                                            std::string_view file_name) {
  kyr_geometry::InMemoryGeometrySink sink;
  KYR_TRY_VOID(parser.parse_file(std::move(source), file_name, sink));
  auto geometries = sink.take_geometries();
  // An empty result fails here as well as two or more geometries, so front() below has an element
  // to move from.
  if (geometries.size() != 1)
    return kyr_helper::fail_message("The reader did not produce exactly one geometry");
  return std::move(geometries.front());
}

} // namespace kyr_parsers
