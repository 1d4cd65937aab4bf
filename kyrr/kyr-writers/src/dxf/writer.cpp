/*
 * Writes points, polylines and triangles as text entities of one DXF file. The writer drives an
 * archive in a fixed order: initialising opens the file and writes the head, adding or streaming
 * appends entities, and finishing writes the tail. The archive's state carries the file name and
 * the handle counter from call to call. Each call asks the target for the file by that same name
 * and relies on it to go on where the last one stopped.
 */
#include "kyr_writers/dxf/dxf_writer.hpp"

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_geometry/streamed_geometry.hpp"

namespace kyr_writers::dxf {

namespace kg = kyr_geometry;

namespace {

// DXF is a sequence of line pairs, a group code and then its value. Every piece of text appended
// later must end with a line break, or all that follows is read one line out of step.
constexpr std::string_view kHead = "  0\nSECTION\n  2\nENTITIES\n";
constexpr std::string_view kTail = "  0\nENDSEC\n  0\nEOF";
constexpr std::size_t kChunk = 1 << 16;

void append_number(std::string& out, double v) {
  kyr_helper::append_float_text(out, v, kyr_helper::FloatTextForm{});
}

/// Sends the text to the file once it has grown past a chunk.
Status spill(OutputFile& file, std::string& text) {
  // Below a full chunk nothing is written, so each caller has to write the remaining text itself
  // at its end.
  if (text.size() < kChunk) return {};
  KYR_TRY_VOID(file.write(text));
  text.clear();
  return {};
}

} // namespace

// The group code is the axis digit followed by the corner number: corner 0 gives 10, 20, 30 and
// corner 2 gives 12, 22, 32.
void dxf_write_point(std::string& out, const kg::Point& p, std::uint64_t corner) {
  const double values[3] = {p.x, p.y, p.z};
  for (int axis = 0; axis < 3; ++axis) {
    out += "  ";
    out += static_cast<char>('1' + axis);
    out += fmt::format_int(corner).str();
    out += '\n';
    append_number(out, values[axis]);
    out += '\n';
  }
}

Result<std::array<kg::Point, 3>> dxf_primitive_vertices(const std::array<std::uint64_t, 3>& indices,
                                                        std::span<const kg::Point> points) {
  std::array<kg::Point, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    // Indices come from the mesh and may exceed its points; the check precedes the lookup, and the
    // failure names both numbers.
    if (indices[i] >= points.size())
      return kyr_helper::fail_message(
          fmt::format("Vertex index {} out of range for {} vertices", indices[i], points.size()));
    out[i] = points[indices[i]];
  }
  return out;
}

// The counter is raised before use and never reset here, so no two entities of an archive share a
// handle. The number is written in decimal; DXF reads handles as hexadecimal, where different
// digits still mean different handles.
void DxfArchive::append_handle(std::string& out) {
  out += "  5\n";
  out += fmt::format_int(++state_.current_handle).str();
  out += '\n';
}

Result<std::string> DxfArchive::dxf_archive_name() const {
  // The name is set by initialise_archive, so adding or finishing before it fails here.
  if (!state_.archive_name) return kyr_helper::fail_message("DXF Writer needs to be initialise first!");
  return *state_.archive_name;
}

Status DxfArchive::initialise_archive(OutputTarget& target, std::string name) {
  state_.archive_name = std::move(name);
  KYR_TRY(auto file, target.open_file(*state_.archive_name, "dxf"));
  return file.write(kHead);
}

Status DxfArchive::write_points(OutputFile& file, std::string_view layer, std::span<const kg::Point> points) {
  std::string text;
  for (const auto& p : points) {
    text += "  0\nPOINT\n";
    append_handle(text);
    text += "  8\n";
    text += layer;
    text += '\n';
    dxf_write_point(text, p, 0);
    KYR_TRY_VOID(spill(file, text));
  }
  return file.write(text);
}

Status DxfArchive::write_lines(OutputFile& file, std::string_view layer, const kg::LineMesh& mesh) {
  KYR_TRY(const auto lines, kg::segments_to_linestrings(mesh));
  std::string text;
  // Each line string becomes a POLYLINE, one VERTEX per point and a closing SEQEND, each with its
  // own handle: a line of three points uses five. Code 66 with value 1 announces that vertices
  // follow.
  for (const auto& line : lines) {
    text += "  0\nPOLYLINE\n";
    append_handle(text);
    text += "  8\n";
    text += layer;
    text += "\n  66\n1\n";
    // The polyline's own point is a placeholder; the positions stand in the VERTEX entities.
    dxf_write_point(text, kg::Point{0, 0, 0}, 0);
    for (const auto& p : line) {
      text += "  0\nVERTEX\n";
      append_handle(text);
      text += "  8\n0\n";
      dxf_write_point(text, p, 0);
      text += "  70\n0\n  50\n0.0\n";
      KYR_TRY_VOID(spill(file, text));
    }
    text += "  0\nSEQEND\n";
    append_handle(text);
  }
  return file.write(text);
}

Status DxfArchive::write_faces(OutputFile& file, std::string_view layer, const kg::TriangleMesh& mesh) {
  std::string text;
  for (const auto& t : mesh.primitives) {
    // Fetched before any text of the face is appended, so a bad index leaves no half-written
    // entity in the text.
    KYR_TRY(const auto v, dxf_primitive_vertices(t.vertices, mesh.points));
    text += "  0\n3DFACE\n";
    append_handle(text);
    text += "  8\n";
    text += layer;
    text += "\n100\nAcDbEntity\n100\nAcDbFace\n";
    dxf_write_point(text, v[0], 0);
    dxf_write_point(text, v[1], 1);
    dxf_write_point(text, v[2], 2);
    // A 3DFACE has four corners; a triangle repeats its third as the fourth.
    dxf_write_point(text, v[2], 3);
    KYR_TRY_VOID(spill(file, text));
  }
  return file.write(text);
}

Status DxfArchive::add_to_archive(OutputTarget& target, const BufferedGeometry& g) {
  // Parts are added depth first into the same file. Each lands on the layer of its own name, and
  // the handles count on across them.
  if (g.is_subdivided()) {
    for (const auto& part : std::get<kg::SubdividedGeometry>(g.record()).parts)
      KYR_TRY_VOID(add_to_archive(target, part));
    return {};
  }
  KYR_TRY(const std::string name, dxf_archive_name());
  KYR_TRY(auto file, target.open_file(name, "dxf"));
  const std::string layer = kyr_helper::sanitize_file_name(g.common().name);
  switch (g.tag()) {
  case GeometryTag::PointSet: return write_points(file, layer, std::get<kg::PointSet>(g.record()).points);
  case GeometryTag::MultiLine: return write_lines(file, layer, std::get<kg::LineMesh>(g.record()));
  case GeometryTag::Tin: return write_faces(file, layer, std::get<kg::TriangleMesh>(g.record()));
  default: return kyr_helper::fail_message("DXF writer only supports points, multilines, and tins.");
  }
}

Result<std::vector<std::string>> DxfArchive::finish_archive(OutputTarget& target) {
  KYR_TRY(const std::string name, dxf_archive_name());
  KYR_TRY(auto file, target.open_file(name, "dxf"));
  KYR_TRY_VOID(file.write(kTail));
  std::vector<std::string> files;
  for (const auto& p : target.written_files()) files.push_back(p.string());
  return files;
}

std::string dxf_debug_text(const DXFWriter& settings) { return kyr_helper::debug_text(settings); }

// Gives the same entities as write_points, but takes the vertices one at a time from the stream. A
// geometry whose points are not there to take adds nothing and is no error.
Status DxfArchive::stream_points(OutputTarget& target, kg::StreamedGeometry& geometry) {
  KYR_TRY(const std::string name, dxf_archive_name());
  KYR_TRY(auto file, target.open_file(name, "dxf"));
  const std::string layer = kyr_helper::sanitize_file_name(geometry.header().name);
  auto points = geometry.take_points();
  if (!points) return {};
  std::string text;
  while (auto item = (*points)->next()) {
    KYR_TRY(const kg::Point p, std::move(*item));
    text += "  0\nPOINT\n";
    append_handle(text);
    text += "  8\n";
    text += layer;
    text += '\n';
    dxf_write_point(text, p, 0);
    KYR_TRY_VOID(spill(file, text));
  }
  return file.write(text);
}

Status DxfGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  warn_properties_left_out("DXF", source);
  if (source.tag() == GeometryTag::PointSet && !source.in_memory()) {
    // A point set still arriving is written point by point, never held whole.
    DxfArchive archive(settings_);
    KYR_TRY_VOID(archive.initialise_archive(target, source.name()));
    for (;;) {
      KYR_TRY(auto streamed, source.next_streamed());
      if (!streamed) break;
      KYR_TRY_VOID(archive.stream_points(target, **streamed));
    }
    KYR_TRY(auto files, archive.finish_archive(target));
    (void)files;
    return {};
  }
  KYR_TRY(auto geometry, source.load());
  // A collection without parts has no kind to write (a profile without parts is an empty file).
  if (geometry.tag() == GeometryTag::Collection &&
      std::get<kg::SubdividedGeometry>(geometry.record()).parts.empty())
    return kg::geometry_fail(kg::geometry_error::EmptyCollection{});
  DxfArchive archive(settings_);
  KYR_TRY_VOID(archive.initialise_archive(target, geometry.common().name));
  KYR_TRY_VOID(archive.add_to_archive(target, geometry));
  KYR_TRY(auto files, archive.finish_archive(target));
  (void)files;
  return {};
}

} // namespace kyr_writers::dxf
