// The VTK reader: import, classify, open the collection under the file's title with the declared
// properties, and run the one conversion of the file's kind, which adds and fills one part.

#include "kyr_parsers/vtk/reader.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "kyr_helper/names.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::vtk {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometrySink;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_geometry::PropertyList;
using kyr_helper::Result;
using kyr_helper::Status;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::vtk";

Status check_single_piece(const VtkFile& file, DataSetKind kind) {
  if (file.data.kind != kind) return kyr_helper::fail_message("Unexpected Data");
  if (file.data.pieces.empty()) return kyr_helper::fail_message("File does not contain data");
  if (file.data.pieces.size() > 1) return kyr_helper::fail_message("File contains multiple pieces");
  return {};
}

std::size_t point_count(const PieceData& piece) {
  return piece.points ? value_count(*piece.points) / 3 : 0;
}

/// The points of cell `i`, every index checked against the point count.
Result<std::span<const std::uint64_t>> cell_points(const CellArray& cells, std::size_t i, std::size_t points,
                                                   std::string_view what) {
  const std::uint64_t begin = i == 0 ? 0 : cells.offsets[i - 1];
  const std::uint64_t end = cells.offsets[i];
  const auto span = std::span(cells.connectivity).subspan(begin, end - begin);
  for (std::uint64_t idx : span)
    if (idx >= points)
      return kyr_helper::fail_message(
          fmt::format("{} {} refers to point {}, but the piece holds {} points", what, i, idx, points));
  return span;
}

Status push_piece_points(const PieceData& piece, GeometrySink& sink) {
  return push_points(piece.points, [&](const Point& p) -> Status {
    KYR_TRY_VOID(sink.push_point(p));
    return {};
  });
}

Status poly_data_to_point_set(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::PolyData));
  auto loaded = load_piece(file, 0);
  if (!loaded) return kyr_helper::fail_message(fmt::format("No pieces in PolyData: {}", loaded.error().display()));
  const PieceData& piece = **loaded;
  KYR_TRY_VOID(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, nullptr, sink);
}

Status poly_data_to_multi_line(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::MultiLine, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::PolyData));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  KYR_TRY_VOID(push_piece_points(piece, sink));
  if (!piece.lines) return kyr_helper::fail_message("MultiLine geometry does not contain lines");
  const CellArray& lines = *piece.lines;
  const std::size_t n = point_count(piece);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    KYR_TRY(auto pts, cell_points(lines, i, n, "Line"));
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      const std::uint64_t seg[2] = {pts[k], pts[k + 1]};
      KYR_TRY_VOID(sink.push_primitive(seg));
    }
  }
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, &lines.offsets, sink);
}

Status unstructured_grid_to_tin(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  KYR_TRY_VOID(push_piece_points(piece, sink));
  const std::size_t n = point_count(piece);
  for (std::size_t i = 0; i < piece.cells.size(); ++i) {
    KYR_TRY(auto pts, cell_points(piece.cells, i, n, "Cell"));
    if (pts.empty()) continue;
    if (pts.size() < 3)
      return kyr_helper::fail_message(fmt::format("Cell {} holds {} points; a triangle needs three", i, pts.size()));
    const std::uint64_t tri[3] = {pts[0], pts[1], pts[2]};
    KYR_TRY_VOID(sink.push_primitive(tri));
  }
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, nullptr, sink);
}

Status unstructured_grid_to_tetrahedral(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Tetrahedral, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  KYR_TRY_VOID(push_piece_points(piece, sink));
  const std::size_t n = point_count(piece);
  for (std::size_t i = 0; i < piece.cells.size(); ++i) {
    KYR_TRY(auto pts, cell_points(piece.cells, i, n, "Cell"));
    if (pts.size() < 4)
      return kyr_helper::fail_message(fmt::format("Cell {} holds {} points; a tetrahedron needs four", i, pts.size()));
    const std::uint64_t tet[4] = {pts[0], pts[1], pts[2], pts[3]};
    KYR_TRY_VOID(sink.push_primitive(tet));
  }
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, nullptr, sink);
}

Status structured_grid_to_sgrid(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::StructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  if (!piece.extent) return kyr_helper::fail_message("The structured grid's piece has no extent");
  kyr_geometry::GridBound bounds;
  if (const auto* d = std::get_if<Dimensions>(&*piece.extent)) {
    bounds.upper = {d->n[0], d->n[1], d->n[2]};
  } else {
    const auto& r = std::get<IndexRanges>(*piece.extent).r;
    bounds.lower = {r[0], r[2], r[4]};
    bounds.upper = {std::int64_t{r[1]} + 1, std::int64_t{r[3]} + 1, std::int64_t{r[5]} + 1};
  }
  kyr_geometry::SGridPartLayout layout;
  layout.bounds = bounds;
  KYR_TRY_VOID(sink.begin_part(GeometryTag::SGrid, {}, std::nullopt, layout, std::nullopt));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, nullptr, sink);
}

Status image_data_to_voxet(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::ImageData));
  if (!file.data.whole_extent) return kyr_helper::fail_message("The image data has no whole extent");
  kyr_geometry::GridBound bounds;
  if (const auto* d = std::get_if<Dimensions>(&*file.data.whole_extent)) {
    bounds.upper = {std::int64_t{d->n[0]} - 1, std::int64_t{d->n[1]} - 1, std::int64_t{d->n[2]} - 1};
  } else {
    const auto& r = std::get<IndexRanges>(*file.data.whole_extent).r;
    bounds.lower = {r[0], r[2], r[4]};
    bounds.upper = {r[1], r[3], r[5]};
  }
  const auto& s = file.data.spacing;
  KYR_TRY(auto orientation, kyr_geometry::grid_orientation_from_axes({s[0], 0, 0}, {0, s[1], 0}, {0, 0, s[2]}));
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, std::nullopt};
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  return fill_properties_from_attributes(loaded->point_data, loaded->cell_data, props, nullptr, sink);
}

Status unstructured_grid_to_elevation_grid(const VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  KYR_TRY(ElevationLattice lattice, elevation_lattice(piece));
  kyr_geometry::GridBound bounds;
  bounds.upper = {lattice.columns, lattice.rows, 0};
  KYR_TRY(auto orientation,
          kyr_geometry::grid_orientation_from_axes({lattice.x_step, 0, 0}, {0, lattice.y_step, 0}, {0, 0, 1.0}));
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, kyr_geometry::NullableValues<double>{}};
  KYR_TRY_VOID(sink.begin_part(GeometryTag::ElevationGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  const ValueBuffer& c = *piece.points;
  const std::size_t n = value_count(c);
  if (n % 3 != 0) return kyr_helper::fail_message("Number of coordinates not divisible by 3");
  for (std::size_t i = 2; i < n; i += 3) {
    const double z = std::holds_alternative<std::vector<float>>(c) ? std::get<std::vector<float>>(c)[i]
                                                                  : std::get<std::vector<double>>(c)[i];
    KYR_TRY_VOID(sink.push_elevation(z));
  }
  return fill_properties_from_attributes(piece.point_data, piece.cell_data, props, nullptr, sink);
}

Result<kyr_geometry::PropertyValueType> value_kind(ParserPropertyType t) {
  switch (t) {
  case ParserPropertyType::Int64:
  case ParserPropertyType::Float32:
  case ParserPropertyType::Float64:
  case ParserPropertyType::Bool:
  case ParserPropertyType::String: return container_type_of(t);
  case ParserPropertyType::VecInt64:
  case ParserPropertyType::VecFloat32:
  case ParserPropertyType::VecFloat64:
  case ParserPropertyType::VecBool:
    return kyr_helper::fail_message(
        fmt::format("Encountered unsupported vector property type: {}", kyr_helper::name_of(t)));
  case ParserPropertyType::Timestamp: break;
  }
  return kyr_helper::fail_message(fmt::format("Encountered unsupported input property type: {}", kyr_helper::name_of(t)));
}

} // namespace

Result<VtkFile> open_vtk_file(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto input, open_file(source, file_name));
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return kyr_helper::fail_message("No file extension could be extracted");
  std::vector<std::uint8_t> bytes;
  {
    std::vector<char> block(1 << 16);
    for (;;) {
      KYR_TRY(const std::size_t n, input->read(block));
      if (n == 0) break;
      bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  input.reset();
  auto file = file_name.substr(dot + 1) == "vtk" ? import_legacy(bytes) : import_xml(bytes);
  if (!file) return file;
  const bool references = std::any_of(file->data.pieces.begin(), file->data.pieces.end(),
                                      [](const Piece& p) { return std::holds_alternative<PieceReference>(p); });
  if (references) file->piece_source = std::make_shared<PieceSource>(PieceSource{source, std::string(file_name)});
  return file;
}

Status VtkFileParser::parse(FileSource source, std::string_view file_name, GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(VtkFile file, open_vtk_file(source, file_name));
  KYR_TRY(Classification c, classify_data_set(file));
  KYR_TRY(Point origin, vtk_origin(file, c.feature_type));
  PropertyList props;
  props.reserve(c.properties.size());
  for (const auto& d : c.properties) {
    KYR_TRY(auto kind, value_kind(d.data_type));
    props.emplace_back(d.name,
                       d.alignment == 0 ? kyr_geometry::PropertyAlignment::PointAligned
                                        : kyr_geometry::PropertyAlignment::CellAligned,
                       kyr_geometry::PropertyValues::empty(kind));
  }
  kyr_geometry::SubdividedGeometry whole{kyr_geometry::geometry_common_new(file.title, origin, props, {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(BufferedGeometry::collection(std::move(whole))));
  Status converted;
  switch (c.feature_type) {
  case FeatureGeometryType::Undefined:
    return kyr_helper::fail_message("Input geometry type is not supported by the vtk parser.");
  case FeatureGeometryType::PointSet: converted = poly_data_to_point_set(file, sink, props); break;
  case FeatureGeometryType::MultiLine: converted = poly_data_to_multi_line(file, sink, props); break;
  case FeatureGeometryType::Tin: converted = unstructured_grid_to_tin(file, sink, props); break;
  case FeatureGeometryType::Tetrahedral: converted = unstructured_grid_to_tetrahedral(file, sink, props); break;
  case FeatureGeometryType::Voxet: converted = image_data_to_voxet(file, sink, props); break;
  case FeatureGeometryType::SGrid: converted = structured_grid_to_sgrid(file, sink, props); break;
  case FeatureGeometryType::ElevationGrid: converted = unstructured_grid_to_elevation_grid(file, sink, props); break;
  case FeatureGeometryType::Profile:
  case FeatureGeometryType::Segy2D:
  case FeatureGeometryType::Segy3D: kyr_helper::panic("Segy and Profile types cannot be stored in vtk files");
  }
  KYR_TRY_VOID(converted);
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(VtkFile file, open_vtk_file(source, file_name));
  KYR_TRY(Classification c, classify_data_set(file));
  if (c.feature_type == FeatureGeometryType::Undefined)
    return kyr_helper::fail_message("Input geometry type is not supported by the vtk parser.");
  GeometryFileHeader header;
  header.name = std::move(file.title);
  for (auto& d : c.properties) header.properties.push_back({std::move(d.name), d.alignment, d.data_type});
  header.feature_type = c.feature_type;
  std::vector<GeometryFileHeader> out;
  out.push_back(std::move(header));
  return out;
}

} // namespace kyr_parsers::vtk
