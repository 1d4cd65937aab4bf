#pragma once
// The DXF writer: an ASCII DXF file with nothing but an ENTITIES section: one POINT per point,
// one POLYLINE (VERTEX entities, SEQEND) per connected line string and one 3DFACE per triangle,
// layers named after the (sanitised) geometry names, handles counted in decimal from 1 and
// carried on across the geometries of one archive.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/archive_writer.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::dxf {

/// The point group of corner `corner`: "  1k\nx\n  2k\ny\n  3k\nz\n", coordinates as their
/// shortest round-trip texts without exponent.
void dxf_write_point(std::string& out, const kyr_geometry::Point& p, std::uint64_t corner);

/// The vertices named by a triangle's indices, in index order; an index past the list is an
/// error.
Result<std::array<kyr_geometry::Point, 3>> dxf_primitive_vertices(const std::array<std::uint64_t, 3>& indices,
                                                                std::span<const kyr_geometry::Point> points);

/// One archive being written: the writer's record plus the steps that write the file.
class DxfArchive {
public:
  explicit DxfArchive(DXFWriter state = {}) : state_(std::move(state)) {}
  /// Names the archive and writes the head.
  Status initialise_archive(OutputTarget& target, std::string name);
  /// Writes the entities of one geometry (the parts of a collection in order).
  Status add_to_archive(OutputTarget& target, const BufferedGeometry& geometry);
  /// Writes the POINT entities of a point set as its points arrive.
  Status stream_points(OutputTarget& target, kyr_geometry::StreamedGeometry& geometry);
  /// Writes the tail; the files of the target.
  Result<std::vector<std::string>> finish_archive(OutputTarget& target);
  const DXFWriter& state() const { return state_; }

private:
  Result<std::string> dxf_archive_name() const;
  Status write_points(OutputFile& file, std::string_view layer, std::span<const kyr_geometry::Point> points);
  Status write_lines(OutputFile& file, std::string_view layer, const kyr_geometry::LineMesh& mesh);
  Status write_faces(OutputFile& file, std::string_view layer, const kyr_geometry::TriangleMesh& mesh);
  void append_handle(std::string& out);
  DXFWriter state_;
};

/// The record's debug text.
std::string dxf_debug_text(const DXFWriter& settings);

/// The writer of the writer selection; each write works on a copy of the record.
class DxfGeometryWriter final : public RecordGeometryWriter<DXFWriter, dxf_debug_text> {
public:
  using RecordGeometryWriter::RecordGeometryWriter;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

/// The steps of one DXF archive as the incremental writer takes them.
struct DxfArchiveSteps {
  DxfArchive archive;
  std::string debug_text() const { return dxf_debug_text(archive.state()); }
  Status begin(OutputTarget& target, std::string_view stem) { return archive.initialise_archive(target, std::string(stem)); }
  Status add(OutputTarget& target, BufferedGeometry geometry) { return archive.add_to_archive(target, geometry); }
  Result<std::vector<std::string>> finish(OutputTarget& target) { return archive.finish_archive(target); }
};

/// Many geometries into one DXF file.
using DxfIncrementalWriter = ArchiveIncrementalWriter<DxfArchiveSteps>;

} // namespace kyr_writers::dxf
