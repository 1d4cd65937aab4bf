#include "kyr_writers/sfs/sfs_writer.hpp"

#include "kyr_helper/number_text.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::sfs {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryProperty;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_geometry::PropertyValueType;

namespace {

/// Text produced piece by piece; with a file behind it, handed on in blocks of about 64 KiB so
/// that no record is held whole.
class TextSink {
public:
  explicit TextSink(std::string& buf, OutputFile* file = nullptr) : buf_(buf), file_(file) {}
  std::string& buf() { return buf_; }
  Status maybe_flush() {
    if (file_ == nullptr || buf_.size() < kBlock) return {};
    return flush();
  }
  Status flush() {
    if (file_ == nullptr || buf_.empty()) return {};
    KYR_TRY_VOID(file_->write(std::string_view(buf_)));
    buf_.clear();
    return {};
  }

private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::string& buf_;
  OutputFile* file_;
};

void append_point(std::string& out, const Point& p) {
  append_sfs_coordinate(out, p.x);
  out += ' ';
  append_sfs_coordinate(out, p.y);
  out += ' ';
  append_sfs_coordinate(out, p.z);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

/// The indices of one triangle or tetrahedron in decimal, separated by single blanks.
inline void write_index_tuple(std::string& out, std::span<const std::uint64_t> indices) {
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k > 0) out += ' ';
    append_u64(out, indices[k]);
  }
}

template <typename P>
Status check_indices(const kyr_geometry::Mesh<P>& mesh) {
  auto r = kyr_geometry::mesh_check_indices(mesh);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Status write_points(TextSink& sink, const kyr_geometry::PointSet& ps) {
  sink.buf() += "multipoint z ((";
  for (std::size_t i = 0; i < ps.points.size(); ++i) {
    if (i > 0) sink.buf() += "), (";
    append_point(sink.buf(), ps.points[i]);
    KYR_TRY_VOID(sink.maybe_flush());
  }
  sink.buf() += "))";
  return {};
}

/// The vertex indices in the order the multiline text writes them: segments that continue where
/// the previous one ended share one line string, every break starts a new one.
std::vector<std::uint64_t> line_vertex_order(const kyr_geometry::LineMesh& mesh) {
  std::vector<std::uint64_t> order;
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
    const auto [a, b] = mesh.primitives[i].vertices;
    if (i == 0 || a != mesh.primitives[i - 1].vertices[1]) order.push_back(a);
    order.push_back(b);
  }
  return order;
}

Status write_lines(TextSink& sink, const kyr_geometry::LineMesh& mesh) {
  KYR_TRY_VOID(check_indices(mesh));
  sink.buf() += "multilinestring z ((";
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
    const auto [a, b] = mesh.primitives[i].vertices;
    if (i == 0) {
      append_point(sink.buf(), mesh.points[a]);
    } else if (a != mesh.primitives[i - 1].vertices[1]) {
      sink.buf() += "), (";
      append_point(sink.buf(), mesh.points[a]);
    }
    sink.buf() += ", ";
    append_point(sink.buf(), mesh.points[b]);
    KYR_TRY_VOID(sink.maybe_flush());
  }
  sink.buf() += "))";
  return {};
}

/// "tin" and "multipolygon": one polygon per primitive, its ring the corners (a triangle's first
/// corner repeated).
template <typename P>
Status write_rings(TextSink& sink, const kyr_geometry::Mesh<P>& mesh, std::string_view keyword,
                   bool close_ring) {
  KYR_TRY_VOID(check_indices(mesh));
  sink.buf() += keyword;
  sink.buf() += " z (((";
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
    if (i > 0) sink.buf() += ")), ((";
    const auto& v = mesh.primitives[i].vertices;
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k > 0) sink.buf() += ", ";
      append_point(sink.buf(), mesh.points[v[k]]);
    }
    if (close_ring) {
      sink.buf() += ", ";
      append_point(sink.buf(), mesh.points[v[0]]);
    }
    KYR_TRY_VOID(sink.maybe_flush());
  }
  sink.buf() += ")))";
  return {};
}

/// "trianglenet" and "tetrahedronnet": every vertex once, then the index tuples.
template <typename P>
Status write_net(TextSink& sink, const kyr_geometry::Mesh<P>& mesh, std::string_view keyword) {
  KYR_TRY_VOID(check_indices(mesh));
  sink.buf() += keyword;
  sink.buf() += " z ((";
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    if (i > 0) sink.buf() += ", ";
    append_point(sink.buf(), mesh.points[i]);
    KYR_TRY_VOID(sink.maybe_flush());
  }
  sink.buf() += ')';
  for (const auto& prim : mesh.primitives) {
    sink.buf() += ", ";
    write_index_tuple(sink.buf(), prim.vertices);
    KYR_TRY_VOID(sink.maybe_flush());
  }
  sink.buf() += ')';
  return {};
}

Status unsupported(std::string geom, std::string format) {
  return kyr_helper::fail(WriterError(writer_error::UnsupportedGeometryType{std::move(geom), std::move(format)}));
}

// The segmented surfaces of an s-grid as one TIN. With `with_properties` the TIN carries values
// taken where the grid's alignment says, so a property file matches the vertices written.
kyr_helper::Result<BufferedGeometry> sgrid_surface_tin(const BufferedGeometry& g, bool with_properties) {
  if (!kyr_algorithms::segmentable_grid(g)) return std::unexpected(unsupported("SGrid", "SFS").error());
  return sgrid_surface(g, with_properties);
}

/// A geometry without elements: a point set without points, a mesh without primitives.
bool without_elements(const BufferedGeometry& g) {
  return std::visit(
      [](const auto& r) {
        if constexpr (requires { r.primitives; }) return r.primitives.empty();
        else if constexpr (requires { r.points; }) return r.points.empty();
        else return false;
      },
      g.record());
}

/// The record of a geometry without elements: its kind's plain keyword and a body of no members,
/// which the grammar allows for every plain kind (a vertex list, and so a net, needs a vertex and
/// a net an index tuple). The reader reads it to its end and then refuses to store it as empty.
std::string_view empty_record(GeometryTag tag) {
  switch (tag) {
  case GeometryTag::PointSet: return "multipoint z ()";
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: return "multilinestring z ()";
  case GeometryTag::Tin: return "tin z ()";
  default: return "multipolygon z ()";
  }
}

Status write_text(TextSink& sink, const BufferedGeometry& g, bool plus) {
  switch (g.tag()) {
  case GeometryTag::PointSet:
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
  case GeometryTag::Tin:
  case GeometryTag::Tetrahedral:
    if (without_elements(g)) {
      sink.buf() += empty_record(g.tag());
      return {};
    }
    break;
  default: break;
  }
  switch (g.tag()) {
  case GeometryTag::PointSet: return write_points(sink, *g.get_if<kyr_geometry::PointSet>());
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: return write_lines(sink, *g.get_if<kyr_geometry::LineMesh>());
  case GeometryTag::Tin: {
    const auto& m = *g.get_if<kyr_geometry::TriangleMesh>();
    return plus ? write_net(sink, m, "trianglenet") : write_rings(sink, m, "tin", true);
  }
  case GeometryTag::Tetrahedral: {
    const auto& m = *g.get_if<kyr_geometry::TetrahedralMesh>();
    return plus ? write_net(sink, m, "tetrahedronnet") : write_rings(sink, m, "multipolygon", false);
  }
  case GeometryTag::Voxet:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D: return unsupported("Voxet", "SFS");
  case GeometryTag::SGrid: {
    // An s-grid is written as the TIN of its segmented surfaces.
    KYR_TRY(auto tin, sgrid_surface_tin(g, false));
    return write_text(sink, tin, plus);
  }
  case GeometryTag::Profile:
  case GeometryTag::Collection:
    return kyr_helper::fail_message("not implemented: implement for collections");
  }
  return unsupported("Unknown", "SFS");
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

Status refuse(std::string msg) { return kyr_helper::fail(WriterError(writer_error::UnknownError{std::move(msg)})); }

std::string_view type_word(PropertyValueType t) {
  switch (t) {
  case PropertyValueType::Int64: return "int";
  case PropertyValueType::Float64:
  case PropertyValueType::Float32: return "float";
  case PropertyValueType::Bool: return "bool";
  case PropertyValueType::String: return "string";
  default: return {};
  }
}

/// The vertices of the written record in writing order, when they are not simply 0..n-1.
std::optional<std::vector<std::uint64_t>> written_vertex_order(const BufferedGeometry& g) {
  if (const auto* m = g.get_if<kyr_geometry::LineMesh>()) return line_vertex_order(*m);
  return std::nullopt;
}

std::size_t point_count(const BufferedGeometry& g) {
  return std::visit(
      [](const auto& r) -> std::size_t {
        if constexpr (requires { r.points; }) return r.points.size();
        else return 0;
      },
      g.record());
}

/// Everything the property file would hold is checked before any file is opened: the reader must
/// be able to read back exactly what is written.
Status check_properties(const BufferedGeometry& g, std::span<const GeometryProperty> props) {
  const std::size_t vertices = point_count(g);
  for (const auto& p : props) {
    if (type_word(p.type()).empty()) return refuse("Vectorised properties not supported in SFS writer.");
    if (p.name.empty()) return refuse("SFS property files cannot hold a property without a name.");
    for (char c : p.name) {
      if (!is_name_char(c))
        return refuse(fmt::format("Property name '{}' cannot be written into an SFS property file "
                                  "(only letters, digits, '-', '_' and '.' are allowed).",
                                  p.name));
    }
    if (p.alignment != kyr_geometry::PropertyAlignment::PointAligned)
      return refuse(fmt::format("Property '{}' holds one value per cell; SFS property files hold one "
                                "value per vertex.",
                                p.name));
    if (p.len() > vertices)
      return refuse(fmt::format("Property '{}' holds {} values for {} vertices; SFS property files "
                                "hold one value per vertex.",
                                p.name, p.len(), vertices));
    if (p.type() == PropertyValueType::String) {
      const auto& c = p.values.as<PropertyValueType::String>();
      for (std::size_t i = 0; i < c.len(); ++i) {
        if (auto s = c.get(i)) KYR_TRY_VOID(check_sfs_text_value(*s));
      }
    }
  }
  return {};
}

void append_value(std::string& out, const GeometryProperty& p, std::size_t i) {
  if (i >= p.len()) return; // a shorter property: missing
  switch (p.type()) {
  case PropertyValueType::Int64:
    if (auto v = p.values.as<PropertyValueType::Int64>().get(i)) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, *v);
      out.append(buf, r.ptr);
    }
    break;
  case PropertyValueType::Float64:
    if (auto v = p.values.as<PropertyValueType::Float64>().get(i)) append_sfs_float_value(out, *v);
    break;
  case PropertyValueType::Float32:
    if (auto v = p.values.as<PropertyValueType::Float32>().get(i)) append_sfs_float_value(out, *v);
    break;
  case PropertyValueType::Bool:
    if (auto v = p.values.as<PropertyValueType::Bool>().get(i)) out += *v ? '1' : '0';
    break;
  case PropertyValueType::String:
    if (auto s = p.values.as<PropertyValueType::String>().get(i)) out += *s;
    break;
  default: break;
  }
}

/// A file the target creates for this write: a file the target holds already would be appended
/// to, and an SFS main or property file holds exactly one geometry.
Result<OutputFile> open_new_file(OutputTarget& target, std::string_view base, std::string_view extension) {
  const auto before = target.written_files();
  KYR_TRY(OutputFile file, target.open_file(base, extension));
  for (const auto& p : before) {
    if (p.filename() == file.name())
      return std::unexpected(refuse(fmt::format("The output holds a file {} already; an SFS file holds exactly "
                                                "one geometry.",
                                                file.name()))
                                 .error());
  }
  return file;
}

/// The main file: a file of its own, never one the target holds already (the target would append
/// to it). A name the target holds is numbered like the target numbers names: name_1, name_2, ...
Result<OutputFile> open_main_file(OutputTarget& target, const std::string& name, std::string_view extension) {
  constexpr int kAttempts = 10000;
  for (int i = 0; i < kAttempts; ++i) {
    const std::string base = i == 0 ? name : name + "_" + std::to_string(i);
    const auto before = target.written_files();
    KYR_TRY(OutputFile file, target.open_file(base, extension));
    bool held = false;
    for (const auto& p : before) held = held || p.filename() == file.name();
    if (!held) return file;
  }
  return std::unexpected(refuse(fmt::format("No free name for the SFS file of {}", name)).error());
}

/// Registers the property file under exactly the name the reader derives from the main file.
Result<OutputFile> open_property_file(OutputTarget& target, const std::string& main_name) {
  KYR_TRY(const std::string prop_name, kyr_helper::sfs_property_file_name(main_name));
  const auto dot = prop_name.rfind('.');
  KYR_TRY(OutputFile file, open_new_file(target, std::string_view(prop_name).substr(0, dot),
                                          std::string_view(prop_name).substr(dot + 1)));
  if (file.name() != prop_name) {
    // The target had to rename the file: the reader of the main file would miss it or find a
    // file of another geometry under the expected name.
    return std::unexpected(refuse(fmt::format("The property file {} of {} exists already; the properties "
                                              "cannot be written beside their main file.",
                                              prop_name, main_name))
                               .error());
  }
  return file;
}

Status write_property_file(OutputFile& file, const BufferedGeometry& g, std::span<const GeometryProperty> props) {
  std::string buf;
  TextSink sink(buf, &file);
  for (std::size_t k = 0; k < props.size(); ++k) {
    if (k > 0) buf += ';';
    buf += props[k].name;
  }
  buf += '\n';
  for (std::size_t k = 0; k < props.size(); ++k) {
    if (k > 0) buf += ';';
    buf += type_word(props[k].type());
  }
  buf += "\n(";
  const auto order = written_vertex_order(g);
  // A geometry written without elements has no vertex in its main file.
  const std::size_t rows = without_elements(g) ? 0 : order ? order->size() : point_count(g);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t vertex = order ? (*order)[r] : r;
    for (std::size_t k = 0; k < props.size(); ++k) {
      if (r > 0 || k > 0) buf += ';';
      append_value(buf, props[k], vertex);
    }
    KYR_TRY_VOID(sink.maybe_flush());
  }
  buf += ")\n";
  return sink.flush();
}

} // namespace

// Coordinates in fixed notation; property values in scientific notation with "E".
void append_sfs_coordinate(std::string& out, double v) {
  static constexpr kyr_helper::FloatTextForm form{kyr_helper::FloatTextForm::Notation::Fixed};
  kyr_helper::append_float_text(out, v, form);
}

namespace {
constexpr kyr_helper::FloatTextForm kSfsValueForm{kyr_helper::FloatTextForm::Notation::Scientific, 0, 0, 'E'};
} // namespace

void append_sfs_float_value(std::string& out, double v) { kyr_helper::append_float_text(out, v, kSfsValueForm); }
void append_sfs_float_value(std::string& out, float v) { kyr_helper::append_float_text(out, v, kSfsValueForm); }

Status check_sfs_text_value(std::string_view text) {
  if (text.find_first_of(";()") != std::string_view::npos)
    return refuse("SFS escape character (\";\", \"(\" or \")\") found in string SFS Writer when writing geometry");
  return {};
}

namespace {

/// Refuses a geometry with a point of infinity or NaN, which no SFS reader takes back.
Status check_finite_points(const BufferedGeometry& geometry) {
  return std::visit(
      [&](const auto& r) -> Status {
        if constexpr (requires { r.points; }) {
          for (std::size_t i = 0; i < r.points.size(); ++i) {
            const Point& p = r.points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
              return refuse(fmt::format("Point {} of the geometry '{}' has a coordinate that is not a finite number "
                                        "({} {} {}): SFS files hold finite coordinates only",
                                        i, geometry.common().name, p.x, p.y, p.z));
          }
        }
        return {};
      },
      geometry.record());
}

} // namespace

Status write_sfs_geometry_text(std::string& out, const BufferedGeometry& geometry, bool plus) {
  KYR_TRY_VOID(check_finite_points(geometry));
  TextSink sink(out);
  return write_text(sink, geometry, plus);
}

Status write_sfs_with_properties(bool plus, OutputTarget& target, BufferedGeometry geometry) {
  if (geometry.tag() == GeometryTag::Voxet) {
    auto* grid = geometry.get_if<kyr_geometry::RegularGrid>();
    if (!grid->elevation) return unsupported("Voxet", "SFS-Writer");
    KYR_TRY(auto tin, kyr_geometry::regular_grid_to_mesh(std::move(*grid)));
    geometry = BufferedGeometry::tin(std::move(tin));
  }
  if (geometry.tag() == GeometryTag::SGrid) {
    // The s-grid's own values are per node or cell of the grid, not per written vertex: the
    // property file is made from the values the segmentation carries onto the TIN's vertices.
    const bool carry = plus && !kyr_geometry::geometry_properties(geometry).empty();
    KYR_TRY(auto tin, sgrid_surface_tin(geometry, carry));
    geometry = std::move(tin);
  }
  switch (geometry.tag()) {
  case GeometryTag::PointSet:
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D:
  case GeometryTag::Tin:
  case GeometryTag::Tetrahedral: break;
  default: {
    // Refused before a file is registered, so no empty main file is left behind.
    std::string probe;
    return write_sfs_geometry_text(probe, geometry, plus);
  }
  }
  const auto props = kyr_geometry::geometry_properties(geometry);
  const bool with_properties = plus && !props.empty();
  if (with_properties) KYR_TRY_VOID(check_properties(geometry, props));
  // Broken meshes are refused before anything is written.
  {
    Status ok = std::visit(
        [](const auto& r) -> Status {
          if constexpr (requires { r.primitives; }) return check_indices(r);
          else return {};
        },
        geometry.record());
    if (!ok) return ok;
  }
  KYR_TRY_VOID(check_finite_points(geometry));

  const std::string& name = geometry.common().name;
  KYR_TRY(OutputFile main, open_main_file(target, name, plus ? "SFSP" : "SFS"));
  // Both names are settled before anything is written.
  std::optional<OutputFile> property_file;
  if (with_properties) {
    KYR_TRY(OutputFile f, open_property_file(target, main.name()));
    property_file.emplace(std::move(f));
  }
  {
    std::string buf;
    TextSink sink(buf, &main);
    KYR_TRY_VOID(write_text(sink, geometry, plus));
    KYR_TRY_VOID(sink.flush());
  }
  if (property_file) KYR_TRY_VOID(write_property_file(*property_file, geometry, props));
  return {};
}

} // namespace kyr_writers::sfs
