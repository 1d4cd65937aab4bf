// The parts of the VTK file model shared by both importers: names, buffers, piece loading.

#include "kyr_parsers/vtk/model.hpp"

#include <array>

#include <fmt/format.h>

#include "import_common.hpp"

namespace kyr_parsers::vtk {

std::string_view element_type_name(ElementType t) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "Bit", "UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64", "Float32", "Float64"};
  return kNames[static_cast<std::size_t>(t)];
}

std::size_t value_count(const ValueBuffer& b) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) return v.bits.size();
        else return v.size();
      },
      b);
}

ValueBuffer empty_buffer(ElementType t) {
  switch (t) {
  case ElementType::Bit: return BitValues{};
  case ElementType::U8: return std::vector<std::uint8_t>{};
  case ElementType::I8: return std::vector<std::int8_t>{};
  case ElementType::U16: return std::vector<std::uint16_t>{};
  case ElementType::I16: return std::vector<std::int16_t>{};
  case ElementType::U32: return std::vector<std::uint32_t>{};
  case ElementType::I32: return std::vector<std::int32_t>{};
  case ElementType::U64: return std::vector<std::uint64_t>{};
  case ElementType::I64: return std::vector<std::int64_t>{};
  case ElementType::F32: return std::vector<float>{};
  case ElementType::F64: return std::vector<double>{};
  }
  return std::vector<double>{};
}

std::string_view data_set_kind_name(DataSetKind k) {
  switch (k) {
  case DataSetKind::ImageData: return "ImageData";
  case DataSetKind::StructuredGrid: return "StructuredGrid";
  case DataSetKind::RectilinearGrid: return "RectilinearGrid";
  case DataSetKind::UnstructuredGrid: return "UnstructuredGrid";
  case DataSetKind::PolyData: return "PolyData";
  case DataSetKind::FieldData: return "FieldData";
  }
  return "?";
}

std::string cell_type_name(std::uint8_t type) {
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {0, "EmptyCell"}, {1, "Vertex"}, {2, "PolyVertex"}, {3, "Line"}, {4, "PolyLine"},
      {5, "Triangle"}, {6, "TriangleStrip"}, {7, "Polygon"}, {8, "Pixel"}, {9, "Quad"},
      {10, "Tetra"}, {11, "Voxel"}, {12, "Hexahedron"}, {13, "Wedge"}, {14, "Pyramid"},
      {15, "PentagonalPrism"}, {16, "HexagonalPrism"}, {21, "QuadraticEdge"},
      {22, "QuadraticTriangle"}, {23, "QuadraticQuad"}, {24, "QuadraticTetra"},
      {25, "QuadraticHexahedron"}, {26, "QuadraticWedge"}, {27, "QuadraticPyramid"},
      {28, "BiquadraticQuad"}, {29, "TriquadraticHexahedron"}, {30, "QuadraticLinearQuad"},
      {31, "QuadraticLinearWedge"}, {32, "BiquadraticQuadraticWedge"},
      {33, "BiquadraticQuadraticHexahedron"}, {34, "BiquadraticTriangle"}, {35, "CubicLine"},
      {36, "QuadraticPolygon"}, {37, "TriquadraticPyramid"}, {41, "ConvexPointSet"},
      {42, "Polyhedron"}, {51, "ParametricCurve"}, {52, "ParametricSurface"},
      {53, "ParametricTriSurface"}, {54, "ParametricQuadSurface"}, {55, "ParametricTetraRegion"},
      {56, "ParametricHexRegion"}, {60, "HigherOrderEdge"}, {61, "HigherOrderTriangle"},
      {62, "HigherOrderQuad"}, {63, "HigherOrderPolygon"}, {64, "HigherOrderTetrahedron"},
      {65, "HigherOrderWedge"}, {66, "HigherOrderPyramid"}, {67, "HigherOrderHexahedron"},
      {68, "LagrangeCurve"}, {69, "LagrangeTriangle"}, {70, "LagrangeQuadrilateral"},
      {71, "LagrangeTetrahedron"}, {72, "LagrangeHexahedron"}, {73, "LagrangeWedge"},
      {74, "LagrangePyramid"}, {75, "BezierCurve"}, {76, "BezierTriangle"},
      {77, "BezierQuadrilateral"}, {78, "BezierTetrahedron"}, {79, "BezierHexahedron"},
      {80, "BezierWedge"}, {81, "BezierPyramid"},
  };
  for (const auto& [n, name] : kNames)
    if (n == type) return std::string(name);
  return fmt::format("Unknown({})", type);
}

namespace detail {

kyr_helper::Status check_cells(const CellArray& cells, std::string_view section) {
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < cells.offsets.size(); ++i) {
    const std::uint64_t o = cells.offsets[i];
    if (o < previous)
      return kyr_helper::fail_message(
          fmt::format("{}: the offset of cell {} ({}) lies before the end of the cell before it ({})", section, i,
                      o, previous));
    if (o > cells.connectivity.size())
      return kyr_helper::fail_message(fmt::format(
          "{}: the offset of cell {} ({}) lies past the connectivity of {} entries", section, i, o,
          cells.connectivity.size()));
    previous = o;
  }
  return {};
}

ValueBuffer buffer_from_bytes(ElementType t, std::span<const std::uint8_t> bytes, bool big_endian) {
  ValueBuffer out = empty_buffer(t);
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues>) {
          // Packed bits, the first value in the most significant bit.
          v.bits.resize(bytes.size() * 8);
          for (std::size_t i = 0; i < v.bits.size(); ++i) v.bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
        } else {
          using T = typename V::value_type;
          copy_values<T>(bytes.data(), bytes.size() / sizeof(T), big_endian, v);
        }
      },
      out);
  return out;
}

kyr_helper::Result<std::vector<std::uint64_t>> to_indices(const ValueBuffer& b, std::string_view what) {
  std::vector<std::uint64_t> out;
  kyr_helper::Status status;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues> || std::is_same_v<V, std::vector<float>> ||
                      std::is_same_v<V, std::vector<double>>) {
          status = kyr_helper::fail_message(fmt::format("{}: indices must be integers", what));
        } else {
          out.reserve(v.size());
          for (std::size_t i = 0; i < v.size(); ++i) {
            if constexpr (std::is_signed_v<typename V::value_type>) {
              if (v[i] < 0) {
                status = kyr_helper::fail_message(fmt::format("{}: entry {} is negative ({})", what, i, v[i]));
                return;
              }
            }
            out.push_back(static_cast<std::uint64_t>(v[i]));
          }
        }
      },
      b);
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

} // namespace detail

namespace {

std::string joined_piece_name(std::string_view referring, std::string_view path) {
  std::string name(referring);
  const auto cut = name.find_last_of("/\\");
  name = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  name.append(path);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

} // namespace

kyr_helper::Result<LoadedPiece> load_piece(const VtkFile& file, std::size_t index) {
  if (index >= file.data.pieces.size())
    return kyr_helper::fail_message(fmt::format("No pieces in {} data", data_set_kind_name(file.data.kind)));
  const Piece& piece = file.data.pieces[index];
  if (const auto* inline_data = std::get_if<PieceData>(&piece)) return LoadedPiece(inline_data);
  const auto& ref = std::get<PieceReference>(piece);
  if (!file.piece_source)
    return kyr_helper::fail_message(fmt::format("The piece file {} cannot be opened here", ref.path));
  const std::string name = joined_piece_name(file.piece_source->referring_name, ref.path);
  KYR_TRY(auto input, open_file(file.piece_source->source, name));
  std::vector<std::uint8_t> bytes;
  {
    std::array<char, 65536> block{};
    for (;;) {
      KYR_TRY(const std::size_t n, input->read(block));
      if (n == 0) break;
      bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  const bool legacy = name.size() >= 4 && name.ends_with(".vtk");
  auto imported = legacy ? import_legacy(bytes) : import_xml(bytes);
  if (!imported)
    return std::unexpected(std::move(imported.error()).context(fmt::format("Cannot load the piece file {}", ref.path)));
  if (imported->data.kind != file.data.kind)
    return kyr_helper::fail_message(fmt::format("The piece file {} holds {} data, not {} data", ref.path,
                                                data_set_kind_name(imported->data.kind),
                                                data_set_kind_name(file.data.kind)));
  if (imported->data.pieces.size() != 1 || !std::holds_alternative<PieceData>(imported->data.pieces[0]))
    return kyr_helper::fail_message(fmt::format("The piece file {} does not hold exactly one piece", ref.path));
  return LoadedPiece(std::make_unique<PieceData>(std::get<PieceData>(std::move(imported->data.pieces[0]))));
}

} // namespace kyr_parsers::vtk
