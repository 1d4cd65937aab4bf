#pragma once
// STL files, binary or ASCII, as one TIN named after the file (opaque green), vertices joined
// where their three 32-bit floats have the same bits; and the header naming the TIN after the
// file's stem.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::stl {

/// The indexed mesh of an STL file: distinct vertices in order of first mention; per facet its
/// three vertex indices (facet normals are not kept).
struct StlMesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<std::uint32_t, 3>> faces;
};

/// Whether the bytes are read as binary STL: the size is exactly 84 + 50 n for the count n at
/// byte 80, or the first line (after any leading blanks) is not UTF-8, or it neither begins
/// with "solid" and a blank nor is "solid" (in any case).
bool is_binary_stl(std::string_view bytes);

/// Where a reading of STL bytes failed: the line (from 1) of an ASCII file at which the reading
/// stood; the offset at which a binary file ends short and, when it ends in its triangles, the
/// triangle record (from 1) that it cuts.
struct StlPlace {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> triangle;
};

/// Reads the whole file's bytes. Binary: "failed to fill whole buffer" when the bytes are fewer
/// than the header, the count or the counted triangles need. ASCII: the messages of a facet
/// reader ("EOF while expecting facet or endsolid.", "invalid facet header: [...]", ...). A
/// failure's place goes to `failed_at` when given; the parser appends it to the text as
/// " (<file>, line N)", " (<file>, triangle N)" or " (<file>, byte N)".
Result<StlMesh> read_stl(std::string_view bytes, StlPlace* failed_at = nullptr);

class STLParser final : public FileParser {
protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The file stem of the last component of `name` ("/" and "\" separate): cut before the last
/// dot unless that dot is the first character. Nullopt when there is no last component.
std::optional<std::string> file_stem(std::string_view name);

/// One TIN header named after the file stem (opaque green); empty for a requested type other
/// than Undefined and Tin. The file is only opened, never read. No stem: "TIN-metadata".
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested);

} // namespace kyr_parsers::stl
