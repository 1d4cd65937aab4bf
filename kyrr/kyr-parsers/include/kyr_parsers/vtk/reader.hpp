#pragma once
// The VTK reader: one VTK file, legacy or XML, becomes a collection of exactly one part of the
// kind it holds (point set, multiline, TIN, tetrahedral mesh, s-grid, voxet or elevation grid),
// with its point and cell arrays as properties, one per component (cell arrays first).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/vtk/model.hpp"

namespace kyr_parsers::vtk {

/// One property the file declares: the array's name, 0 for point data or 1 for cell data, and
/// its value type (Int64, Float32 or Float64).
struct PropertyDeclaration {
  std::string name;
  std::uint8_t alignment = 0;
  ParserPropertyType data_type = ParserPropertyType::Float64;
  friend bool operator==(const PropertyDeclaration&, const PropertyDeclaration&) = default;
};

struct Classification {
  FeatureGeometryType feature_type = FeatureGeometryType::Undefined;
  std::vector<PropertyDeclaration> properties;
};

/// The feature type of the file (by its first piece) and its property declarations.
kyr_helper::Result<Classification> classify_data_set(const VtkFile& file);

/// Appends the declarations of a piece's attribute lists: the cell data first, then the point
/// data, in file order.
void declare_attribute_properties(const std::vector<Attribute>& point_data, const std::vector<Attribute>& cell_data,
                                  std::vector<PropertyDeclaration>& out);

/// The name of the property that holds component `component` of an array of `components`: the
/// array's name for one component, else the name, an underscore and the component's name as
/// ParaView gives it (the one the file gives, else X, Y, Z for up to three components, XX, YY,
/// ZZ, XY, YZ, XZ for six, else its number): "v_X", "t_4".
std::string component_property_name(const std::string& name, std::uint32_t component, std::uint32_t components,
                                    const std::vector<std::string>& given);

/// The arrays of a field that give properties, in the field's order: those of one component or
/// more, other than VTK's ghost array.
class FieldArrayValues {
public:
  explicit FieldArrayValues(const std::vector<FieldArray>& arrays) : arrays_(&arrays) {}
  /// The next usable array's values, or null at the end.
  const ValueBuffer* next();

private:
  const std::vector<FieldArray>* arrays_;
  std::size_t next_ = 0;
};
/// The lazy sequence of a field's usable arrays (the arrays must outlive it).
inline FieldArrayValues field_array_values(const std::vector<FieldArray>& arrays) { return FieldArrayValues(arrays); }

/// The buffers that become properties, in the order of the declarations: cell data first, then
/// point data; each with its alignment (0 point, 1 cell).
struct SelectedArray {
  const ValueBuffer* values;
  std::uint8_t alignment;
  /// The component of the array's tuples the property holds, of `components`.
  std::uint32_t component = 0;
  std::uint32_t components = 1;
};
std::vector<SelectedArray> select_attribute_arrays(const std::vector<Attribute>& point_data,
                                                   const std::vector<Attribute>& cell_data);

/// The pieces of an unstructured grid or poly data brought into one inline piece, as VTK's
/// readers append them: the points one after the other, the cells of each piece referring to its
/// own points, the arrays of each list appended by position, which every piece must hold alike
/// (name, element type and components; refused naming the first that differs). The pieces of
/// image data, rectilinear grids and structured grids, each over an extent of its own, are the
/// one piece of the whole extent, every value at its index (a rectilinear grid's grid lines
/// from the pieces, which must agree where they share one). Files of one piece are left as they
/// are.
kyr_helper::Status merge_pieces(VtkFile& file);

/// VTK's ghost array, by whose bits its filters leave cells out: it is no property.
inline constexpr std::string_view kGhostArrayName = "vtkGhostType";

/// Leaves out the cells of the piece that VTK's filters leave out: those whose "vtkGhostType"
/// cell value has the duplicate (1) or the hidden (32) bit, with their cell values (unstructured
/// grids and poly data; the other kinds are left as they are). The count of cells left out.
kyr_helper::Result<std::uint64_t> leave_out_ghost_cells(PieceData& piece, DataSetKind kind);

/// The data arrays and field arrays of a piece's attribute lists that become no property (of no
/// components), each named with why: "the point array 'v' of no components". Lookup tables are no
/// data and VTK's ghost array is read as such: neither is named.
std::vector<std::string> arrays_left_out(const std::vector<Attribute>& point_data,
                                         const std::vector<Attribute>& cell_data);

/// The box, origin and spacing of the voxet a data set gives: image data as it stands; a
/// rectilinear grid whose grid lines are equally spaced (within the rounding of their type) along
/// each axis, refused naming the first axis of unequal steps.
struct VoxetFrame {
  Extent extent;
  std::array<double, 3> origin{};
  std::array<double, 3> spacing{1, 1, 1};
  /// The world steps from a point to its neighbours along i, j and k: the spacing along the
  /// columns of the image's direction matrix (a rectilinear grid's along x, y and z).
  std::array<kyr_geometry::Point, 3> axes{kyr_geometry::Point{1, 0, 0}, kyr_geometry::Point{0, 1, 0},
                                          kyr_geometry::Point{0, 0, 1}};
};
kyr_helper::Result<VoxetFrame> voxet_frame(const VtkFile& file, const PieceData& piece);

/// The origin of the geometry: the image origin for a voxet with point arrays, half a step along
/// each of its axes past it for one with cell arrays (or none), the first point for
/// an elevation grid, (0, 0, 0) otherwise.
kyr_helper::Result<kyr_geometry::Point> vtk_origin(const VtkFile& file, FeatureGeometryType type);

struct ElevationLattice {
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  double x_step = 0;
  double y_step = 0;
  friend bool operator==(const ElevationLattice&, const ElevationLattice&) = default;
};

/// The lattice of a row-major grid of quads, from its first cell and points.
kyr_helper::Result<ElevationLattice> elevation_lattice(const PieceData& piece);

/// Checks the coordinates (32- or 64-bit floats, a multiple of 3 values) before the first push,
/// then pushes every point in order. Absent coordinates push nothing.
kyr_helper::Status push_points(const std::optional<ValueBuffer>& coordinates,
                               const std::function<kyr_helper::Status(const kyr_geometry::Point&)>& push);
/// The same checks, then pushes the points at `indices` (each below the point count), in their order.
kyr_helper::Status push_points_at(const std::optional<ValueBuffer>& coordinates, std::span<const std::uint64_t> indices,
                                  const std::function<kyr_helper::Status(const kyr_geometry::Point&)>& push);

/// The values of a grid that have no value, as VTK leaves them out: bit i % 64 of word i / 64 of
/// `points` or `cells` marks point or cell i (empty: every one has its value).
struct AbsentValues {
  std::vector<std::uint64_t> points;
  std::vector<std::uint64_t> cells;
  bool empty() const { return points.empty() && cells.empty(); }
};

/// The points and cells of image data, a rectilinear grid or a structured grid of `nodes` points
/// along each axis that VTK does not show: the cells whose "vtkGhostType" cell value has the
/// duplicate (1), refined (8) or hidden (32) bit, the points whose "vtkGhostType" point value has
/// the hidden bit (2), and every cell with a hidden point among its corners. Fails when a ghost
/// array is not one unsigned char per point or cell.
kyr_helper::Result<AbsentValues> grid_absent_values(const std::vector<Attribute>& point_data,
                                                    const std::vector<Attribute>& cell_data,
                                                    std::array<std::uint64_t, 3> nodes);

/// Fills the open part's properties (`targets`: the part's property definitions, in order) from
/// the piece's arrays, the k-th selected array into the k-th target; `cell_point_offsets` spreads
/// the values of cell-aligned targets: cell i's value is repeated offsets[i] - offsets[i - 1] - 1
/// times (once per segment of a polyline, or per triangle when the offsets are built so).
/// `point_indices`, when given, picks the values of point-aligned targets: the array's values at
/// these indices (each below its value count), in their order. `absent`, when given, marks the
/// points and cells whose values are stored as no value. Fails with "Mismatch between input
/// and target property containers encountered." when an array's type differs from its target's.
kyr_helper::Status fill_properties_from_attributes(const std::vector<Attribute>& point_attributes,
                                                   const std::vector<Attribute>& cell_attributes,
                                                   std::span<const kyr_geometry::GeometryProperty> targets,
                                                   const std::vector<std::uint64_t>* cell_point_offsets,
                                                   kyr_geometry::GeometrySink& sink,
                                                   const std::vector<std::uint64_t>* point_indices = nullptr,
                                                   const AbsentValues* absent = nullptr);
/// The same from `piece`'s arrays, each array's values let go as soon as they are pushed: the
/// piece's copy shrinks as the properties grow, so that the values are not held twice.
kyr_helper::Status move_properties_from_attributes(PieceData& piece,
                                                   std::span<const kyr_geometry::GeometryProperty> targets,
                                                   const std::vector<std::uint64_t>* cell_point_offsets,
                                                   kyr_geometry::GeometrySink& sink,
                                                   const std::vector<std::uint64_t>* point_indices = nullptr,
                                                   const AbsentValues* absent = nullptr);

/// Opens the named file of the source and imports it: "vtk" (exactly) is the legacy format,
/// every other extension XML. Fails with "No file extension could be extracted" for a name
/// without ".".
kyr_helper::Result<VtkFile> open_vtk_file(const FileSource& source, std::string_view file_name);

class VtkFileParser final : public FileParser {
protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The one header record of a VTK file: its title, declarations and feature type.
kyr_helper::Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::vtk
