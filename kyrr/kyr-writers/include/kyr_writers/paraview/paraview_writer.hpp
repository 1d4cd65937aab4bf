#pragma once
// The ParaView writers: one geometry as one legacy VTK 3.0 file, in the ASCII or the BINARY
// flavour. Both flavours run one code path and differ only in how the values of a block are
// encoded (decimal text lines, or raw big-endian values). Point sets are POLYDATA with one vertex
// per point; meshes, s-grids and elevation grids with heights (as their triangulated surface)
// UNSTRUCTURED_GRID; voxets, elevation grids without heights and SEG-Y volumes STRUCTURED_POINTS.
// Every block is streamed into the output file in one pass.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::paraview {

using kyr_geometry::Color;

/// The bytes of one VTK file on their way to the output file, sent in chunks. Appends cannot
/// fail; `maybe_flush` and `flush` report the output's write error.
class VtkSink {
public:
  explicit VtkSink(OutputFile file);
  /// Text; after binary values it starts on a line of its own: a line feed ends the binary
  /// block unless the text begins with one (as the format's files do, and as readers that read
  /// the sections line by line need).
  void text(std::string_view s) {
    if (in_binary_ && !s.starts_with('\n')) buf_.push_back('\n');
    in_binary_ = false;
    buf_.append(s);
  }
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void byte(std::uint8_t b) {
    buf_.push_back(static_cast<char>(b));
    in_binary_ = true;
  }
  /// Appends raw bytes that are binary values.
  void binary(std::string_view bytes) {
    buf_.append(bytes);
    in_binary_ = true;
  }
  /// For text appended in place (ASCII values).
  std::string& buffer() { return buf_; }
  Status maybe_flush();
  /// Writes what is buffered; a binary block at the end of the file gets its line feed.
  Status flush();
  const std::string& name() const { return file_.name(); }

private:
  OutputFile file_;
  std::string buf_;
  bool in_binary_ = false;
};

/// A coordinate or 64-bit value in ASCII: the shortest round-trip digits without exponent, no
/// decimal point for whole values, "-0", "NaN", "inf", "-inf".
void append_vtk_number(std::string& out, double v);
void append_vtk_number(std::string& out, float v);

/// The array names of one attribute section (POINT_DATA or CELL_DATA), unique within it: readers
/// keep one array of a name, so properties of equal titles would be lost.
class VtkArrayNames {
public:
  /// The name for an array of this title: blanks become underscores, and a name taken before
  /// gets the first free suffix "_2", "_3", ...
  std::string take(std::string_view title);
  /// A name that an array written later in the section keeps as it stands.
  void reserve(std::string_view name);

private:
  std::set<std::string, std::less<>> taken_;
};

/// "POINTS n float" and the points (ASCII "x y z" lines, or three big-endian 32-bit floats each);
/// "POINTS n double" and 64-bit values where a coordinate does not survive a 32-bit float.
Status write_vtk_points(VtkSink& sink, std::span<const kyr_geometry::Point> points, bool binary);
/// "\nVERTICES n 2n" and one record (1, i) per point.
Status write_vtk_vertices(VtkSink& sink, std::uint64_t n, bool binary);
/// The points, cells, cell types, point and cell data and colour block of a mesh (lines,
/// triangles or tetrahedra).
Status write_vtk_lines(VtkSink& sink, const kyr_geometry::LineMesh& mesh, const Color& color, bool binary);
Status write_vtk_triangles(VtkSink& sink, const kyr_geometry::TriangleMesh& mesh, const Color& color, bool binary);
Status write_vtk_tetrahedra(VtkSink& sink, const kyr_geometry::TetrahedralMesh& mesh, const Color& color,
                            bool binary);
/// One hexahedron per live cell; split nodes become extra points after the grid's nodes.
Status write_vtk_sgrid_hexahedra(VtkSink& sink, const kyr_geometry::SGrid& sgrid, const Color& color, bool binary,
                                 bool flags_as_property);
/// The DATASET line, DIMENSIONS, ORIGIN, SPACING and the cell data of a regular grid; a grid
/// turned against x, y and z as the STRUCTURED_GRID of its cells' corners instead.
Status write_vtk_structured_points(VtkSink& sink, const kyr_geometry::RegularGrid& grid, bool binary);

/// One "SCALARS" block named `name`: Integer as long, Float (64-bit) as double, Float (32-bit) as
/// float, Boolean as int; an absent value as NaN (floats in BINARY files) or the type's no-data
/// number, which write_vtk_ghosts marks. With a mask, only the
/// values of live cells (mask byte 0) are written. Other value types fail with "not implemented:
/// Strings and vectoried properties not implemented for Vtk.".
Status write_vtk_property(VtkSink& sink, const kyr_geometry::GeometryProperty& property, std::string_view name,
                          bool binary, std::optional<std::span<const std::uint8_t>> mask);
/// The ghost array of VTK, by whose bits its readers and filters leave elements out.
inline constexpr std::string_view kVtkGhostArray = "vtkGhostType";
inline constexpr std::uint8_t kVtkHiddenPoint = 2; // vtkDataSetAttributes::HIDDENPOINT
inline constexpr std::uint8_t kVtkHiddenCell = 32; // vtkDataSetAttributes::HIDDENCELL
/// Which properties a section of data arrays holds: the point-aligned ones, the others, or all of
/// them as cell arrays (the hexahedra of an s-grid).
enum class GhostSection : std::uint8_t { Points, Cells, AllAsCells };
/// After a section's arrays: where one of its properties whose absent values are written as a
/// number (every type in ASCII files, integers and Booleans in BINARY ones, whose floats are NaN)
/// has no value, the element is marked hidden in a "vtkGhostType" field array of unsigned chars,
/// so that VTK and ParaView do not take the number for data. Nothing is written when every value
/// is present. `count` elements are written; with a mask, as write_vtk_property.
Status write_vtk_ghosts(VtkSink& sink, const kyr_geometry::PropertyList& properties, GhostSection section,
                        std::uint64_t count, bool binary, std::optional<std::span<const std::uint8_t>> mask);
/// The colour block: every element takes entry 0 of a two-entry lookup table (the colour, then
/// opaque white).
Status write_vtk_colors(VtkSink& sink, const Color& color, std::uint64_t m, bool binary);

/// The s-grid's node and cell flags as int arrays: the four cell arrays, the colour block, the
/// POINT_DATA line and the 22 node arrays (nothing without flag words).
Status write_sgrid_flag_arrays(VtkSink& sink, const std::optional<kyr_geometry::NodeFlags>& flags,
                               std::uint64_t nodes, std::uint64_t split_points, std::uint64_t cells,
                               const kyr_geometry::GridBound& bounds, const Color& color, bool binary);

/// Writes the whole file "<name>.vtk" of a single (merged) geometry into the target.
Status write_vtk_geometry(OutputTarget& target, kyr_geometry::BufferedGeometry geometry, std::string_view name,
                          bool binary, bool write_sgrid_as_grid, bool write_sgrid_flags_as_property);

/// The ParaView writer of the writer selection: ASCII (`VtkAscii`) or BINARY (`VtkBin`).
class ParaviewGeometryWriter final : public GeometryWriter {
public:
  explicit ParaviewGeometryWriter(ParaviewWriter settings) : binary_(false), settings_(settings) {}
  explicit ParaviewGeometryWriter(ParaviewBinaryWriter settings)
      : binary_(true), settings_{settings.write_sgrid_as_grid, settings.write_sgrid_flags_as_property} {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  bool binary() const { return binary_; }

private:
  bool binary_;
  ParaviewWriter settings_;
};

} // namespace kyr_writers::paraview
