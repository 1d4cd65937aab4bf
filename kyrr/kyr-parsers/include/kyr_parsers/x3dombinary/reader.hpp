#pragma once
// X3DOM binary file sets: a vertex file (three 32-bit little-endian floats per vertex), a
// triangle file (three unsigned little-endian indices per triangle) and an optional colour file
// (red, green, blue, alpha as 32-bit floats), read as one TIN "Tin-Metadata"; and the header of
// a set named after its vertex file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::x3dombinary {

/// The colour of the first 16 bytes of `in` (named `file_name`): r, g, b, a. Fewer bytes: "failed
/// to fill whole buffer (<file>, byte N)", N the bytes there are.
Result<kyr_geometry::color::Color> read_x3dom_color(InputFile& in, std::string_view file_name);

/// The reader object: the names of the three files and the width of the stored indices. A read
/// handed a name "<name>.coord" takes that file and its companions of the same name, as the
/// header does; any other name handed is not used.
class X3DOMBinaryParser final : public FileParser {
public:
  std::string coord_file = "coord";
  std::string index_file = "indexes";
  std::string color_file = "color_intern";
  bool u16_indexes = false;

protected:
  /// Opaque green without a colour file. Fails with "X3DOM binary does not contain enough
  /// vertices (N<3).", "X3DOM binary does not contain any triangles." and, for an index at or
  /// beyond the vertex count, a message naming the triangle. Trailing partial records are ignored.
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  Status read_files(FileSource source, kyr_geometry::GeometrySink& sink) const;
};

/// One TIN header named `name` without ".coord", after checking that the vertex file and the
/// index file (every "coord" of the name replaced by "indexes") open; coloured by the colour file
/// ("color_intern" in place of "coord") when there is one. Empty for a requested type other than
/// Undefined and Tin.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view name,
                                                     FeatureGeometryType requested);

} // namespace kyr_parsers::x3dombinary
