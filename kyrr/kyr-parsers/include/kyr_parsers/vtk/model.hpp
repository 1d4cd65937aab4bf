#pragma once
// A VTK file held in memory: the legacy format (ASCII and big-endian BINARY, versions up to 5.1
// with OFFSETS/CONNECTIVITY cells) and the serial and parallel XML formats (image data,
// structured, rectilinear and unstructured grids, poly data) with inline ascii or base64 data,
// appended raw or base64 data, UInt32 or UInt64 block headers and zlib-compressed blocks.
//
// A file holds one data set; every kind but field data has a list of pieces. A piece is either
// inline or a reference to another file (the pieces of the parallel formats), which is opened
// inside the directory of the file that names it. Every count a file declares is checked against
// the bytes present before anything is sized by it; cell lists are brought into the
// connectivity-and-offsets form and checked (offsets never decrease nor pass the connectivity)
// when the file is imported.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::vtk {

/// The element type of a value array.
enum class ElementType : std::uint8_t { Bit, U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };
std::string_view element_type_name(ElementType t);

/// Bits of a bit array, one byte (0 or 1) per value.
struct BitValues {
  std::vector<std::uint8_t> bits;
  friend bool operator==(const BitValues&, const BitValues&) = default;
};

/// The values of one array, all of one element type; the variant index is the ElementType.
using ValueBuffer = std::variant<BitValues, std::vector<std::uint8_t>, std::vector<std::int8_t>,
                                 std::vector<std::uint16_t>, std::vector<std::int16_t>,
                                 std::vector<std::uint32_t>, std::vector<std::int32_t>,
                                 std::vector<std::uint64_t>, std::vector<std::int64_t>,
                                 std::vector<float>, std::vector<double>>;
static_assert(std::variant_size_v<ValueBuffer> == 11);
inline ElementType element_type(const ValueBuffer& b) { return static_cast<ElementType>(b.index()); }
std::size_t value_count(const ValueBuffer& b);
/// An empty buffer of the element type.
ValueBuffer empty_buffer(ElementType t);

/// The role of a data array in its attribute list.
enum class ArrayRole : std::uint8_t {
  Scalars, ColorScalars, LookupTable, Vectors, Normals, TextureCoordinates, Tensors, Generic,
};

struct DataArray {
  std::string name;
  ArrayRole role = ArrayRole::Generic;
  std::uint32_t components = 1;
  ValueBuffer values;
  /// The names the file gives the components (XML ComponentName<k>, legacy COMPONENT_NAMES);
  /// empty or shorter when it gives none.
  std::vector<std::string> component_names = {};
};

struct FieldArray {
  std::string name;
  std::uint32_t components = 1;
  ValueBuffer values;
  std::vector<std::string> component_names = {};
};

struct FieldData {
  std::string name;
  std::vector<FieldArray> arrays;
};

/// One entry of a point-data or cell-data list.
using Attribute = std::variant<DataArray, FieldData>;

/// Cells in the connectivity-and-offsets form: offset i is the end of cell i in the
/// connectivity. Checked on import: offsets never decrease and the last one does not pass the
/// connectivity.
struct CellArray {
  std::vector<std::uint64_t> connectivity;
  std::vector<std::uint64_t> offsets;
  std::size_t size() const { return offsets.size(); }
};

/// Three point counts (the legacy DIMENSIONS) or three inclusive index ranges (the XML extents:
/// x0 x1 y0 y1 z0 z1).
struct Dimensions {
  std::array<std::uint32_t, 3> n{};
};
struct IndexRanges {
  std::array<std::int32_t, 6> r{};
};
using Extent = std::variant<Dimensions, IndexRanges>;

/// The data of one piece; which fields are set depends on the data set kind.
struct PieceData {
  std::optional<ValueBuffer> points; // structured and unstructured grids, poly data
  std::optional<Extent> extent;      // structured grids (and image data pieces)
  // Rectilinear grids: the X, Y and Z coordinates of the grid lines, in this order.
  std::vector<ValueBuffer> axis_coordinates;
  // Unstructured grids.
  CellArray cells;
  std::vector<std::uint8_t> cell_types;
  // Poly data: the four optional sections.
  std::optional<CellArray> verts, lines, polys, strips;
  std::vector<Attribute> point_data, cell_data;
};

enum class DataSetKind : std::uint8_t {
  ImageData, StructuredGrid, RectilinearGrid, UnstructuredGrid, PolyData, FieldData,
};
std::string_view data_set_kind_name(DataSetKind k);

/// A piece that stands in another file, named as the file names it.
struct PieceReference {
  std::string path;
};
using Piece = std::variant<PieceData, PieceReference>;

struct DataSet {
  DataSetKind kind = DataSetKind::PolyData;
  std::vector<Piece> pieces;
  // Image data.
  std::optional<Extent> whole_extent;
  // Read as doubles, as VTK reads them: a grid at UTM coordinates keeps its places.
  std::array<double, 3> origin{};
  std::array<double, 3> spacing{1, 1, 1};
  /// The direction matrix, row by row: point (i, j, k) lies at origin + D (i sx, j sy, k sz).
  std::array<double, 9> direction{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

/// Where referenced pieces are opened: the file source and the name of the referring file.
struct PieceSource {
  FileSource source;
  std::string referring_name;
};

struct VtkFile {
  std::string title; // legacy: the title line; XML: empty
  std::string version;
  DataSet data;
  std::shared_ptr<const PieceSource> piece_source; // none: references cannot be opened
};

/// A loaded piece: borrowed for an inline piece, owned for a referenced one.
class LoadedPiece {
public:
  explicit LoadedPiece(const PieceData* borrowed) : borrowed_(borrowed) {}
  explicit LoadedPiece(std::unique_ptr<PieceData> owned) : owned_(std::move(owned)) {}
  const PieceData& operator*() const { return owned_ ? *owned_ : *borrowed_; }
  const PieceData* operator->() const { return &**this; }
  /// The piece when it is owned (a referenced piece's file, imported for this load), else none.
  PieceData* owned() { return owned_.get(); }

private:
  const PieceData* borrowed_ = nullptr;
  std::unique_ptr<PieceData> owned_;
};

/// Piece `index` of the file's data set: the inline piece, or the referenced file imported (its
/// data set must be of the same kind and hold one inline piece).
kyr_helper::Result<LoadedPiece> load_piece(const VtkFile& file, std::size_t index);

/// Imports a legacy VTK file from its bytes.
kyr_helper::Result<VtkFile> import_legacy(std::span<const std::uint8_t> bytes);
/// Imports an XML VTK file from its bytes.
kyr_helper::Result<VtkFile> import_xml(std::span<const std::uint8_t> bytes);

/// The name of a VTK cell type, as VTK names its type constant without the leading VTK, in camel
/// case ("Hexahedron"); "Unknown(<n>)" for a number VTK does not define.
std::string cell_type_name(std::uint8_t type);

} // namespace kyr_parsers::vtk
