#include "kyr_writers/obj/obj_writer.hpp"

#include <fmt/format.h>
#include <filesystem>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::obj {

namespace kg = kyr_geometry;

namespace {

constexpr const char* kTarget = "kyr_writers::obj";
constexpr std::size_t kChunk = 1 << 16;

template <typename F>
void append_number(std::string& out, F v) {
  kyr_helper::append_float_text(out, v, kyr_helper::FloatTextForm{});
}

/// A signed 128-bit vertex number in decimal.
void append_index(std::string& out, __int128 v) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char digits[40];
  int n = 0;
  auto u = static_cast<unsigned __int128>(v);
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  while (n > 0) out += digits[--n];
}

/// The OBJ file of a write and the text waiting to go into it.
struct ObjOut {
  OutputFile file;
  std::string text;
  Status spill() {
    if (text.size() < kChunk) return {};
    return flush();
  }
  Status flush() {
    KYR_TRY_VOID(file.write(text));
    text.clear();
    return {};
  }
};

struct Settings {
  UpAxis up;
  CoordinateOrientation orientation;
  bool write_normals;
};

/// Vertex numbers of one geometry's elements: absolute (i + 1) or relative to its N vertices.
struct Numbering {
  bool absolute;
  std::uint64_t count;
  void append(std::string& out, std::uint64_t i) const {
    const auto index = static_cast<__int128>(i);
    const __int128 v = absolute ? index + 1 : index - static_cast<__int128>(count);
    append_index(out, v);
  }
};

void append_triple(std::string& out, std::string_view tag, const std::array<double, 3>& t) {
  out += tag;
  for (double v : t) {
    out += ' ';
    append_number(out, v);
  }
}

Status obj_write_vertices(ObjOut& out, std::span<const kg::Point> points, const Settings& s) {
  for (const auto& p : points) {
    append_triple(out.text, "v", obj_axes(p, s.up, s.orientation));
    out.text += " 1.0\n";
    KYR_TRY_VOID(out.spill());
  }
  return {};
}

const kg::GeometryProperty* texture_property(const kg::TriangleMesh& mesh, std::string_view name) {
  for (const auto& p : mesh.common.properties)
    if (p.name == name && p.alignment == kg::PropertyAlignment::PointAligned &&
        p.values.type() == kg::PropertyValueType::Float64)
      return &p;
  return nullptr;
}

/// "vt" records when the mesh has "tex_u" and "tex_v" values for every vertex (faces refer to a
/// vertex's texture coordinate by the vertex's own number, so a shorter list would make faces
/// name records that do not exist); true when they were written.
Result<bool> obj_write_texture_coordinates(ObjOut& out, const kg::TriangleMesh& mesh) {
  const auto* pu = texture_property(mesh, "tex_u");
  const auto* pv = texture_property(mesh, "tex_v");
  if (pu == nullptr || pv == nullptr) return false;
  const auto& cu = pu->values.as<kg::PropertyValueType::Float64>();
  const auto& cv = pv->values.as<kg::PropertyValueType::Float64>();
  const std::size_t n = mesh.points.size();
  if (cu.len() < n || cv.len() < n) return false;
  double u = 0, v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto x = cu.get(i)) u = *x;
    if (const auto y = cv.get(i)) v = *y;
    out.text += "vt ";
    append_number(out.text, u);
    out.text += ' ';
    append_number(out.text, v);
    out.text += '\n';
    KYR_TRY_VOID(out.spill());
  }
  return true;
}

Status obj_write_normals(ObjOut& out, std::span<const std::array<double, 3>> normals, const Settings& s) {
  for (const auto& n : normals) {
    append_triple(out.text, "vn", obj_axes(kg::Point{n[0], n[1], n[2]}, s.up, s.orientation));
    out.text += '\n';
    KYR_TRY_VOID(out.spill());
  }
  return {};
}

/// What the record routines of one geometry share: its vertex numbering, the end of the last
/// segment written (a segment starting there extends the open "l" record) and which references a
/// face's corners carry.
struct ObjLineState {
  Numbering numbers;
  std::optional<std::uint64_t> previous_end;
  bool with_normals = false;
  /// The written axes mirror the model (left-handed): corners go in reverse order, so that
  /// faces stay wound outward in the file's axes.
  bool reversed = false;
};

/// A corner names its vertex's texture coordinate and normal by the vertex's own number: readers
/// give a vertex a normal only through the face ("f v//n", "f v/t/n").
void append_face(std::string& out, const kg::Triangle& t, const ObjLineState& state, bool textured) {
  out += 'f';
  const std::array<std::uint64_t, 3> corners =
      state.reversed ? std::array<std::uint64_t, 3>{t.vertices[0], t.vertices[2], t.vertices[1]} : t.vertices;
  for (std::uint64_t i : corners) {
    out += ' ';
    state.numbers.append(out, i);
    if (textured || state.with_normals) {
      out += '/';
      if (textured) state.numbers.append(out, i);
    }
    if (state.with_normals) {
      out += '/';
      state.numbers.append(out, i);
    }
  }
  out += '\n';
}

Status obj_write_face(ObjOut& out, const kg::Triangle& t, ObjLineState& state) {
  append_face(out.text, t, state, false);
  return {};
}

Status obj_write_textured_face(ObjOut& out, const kg::Triangle& t, ObjLineState& state) {
  append_face(out.text, t, state, true);
  return {};
}

/// Extends the open "l" record when the segment starts where the last one ended, else ends it and
/// opens a new one.
Status obj_write_line_segment(ObjOut& out, const kg::Segment& seg, ObjLineState& state) {
  const auto [a, b] = seg.vertices;
  if (state.previous_end && *state.previous_end == a) {
    out.text += ' ';
  } else {
    if (state.previous_end) out.text += '\n';
    out.text += "l ";
    state.numbers.append(out.text, a);
    out.text += ' ';
  }
  state.numbers.append(out.text, b);
  state.previous_end = b;
  return {};
}

/// One record per primitive through `record`, then the end of a line record left open.
template <typename P, typename Record>
Status obj_write_primitives(ObjOut& out, const std::vector<P>& primitives, ObjLineState state, Record record) {
  for (const auto& p : primitives) {
    KYR_TRY_VOID(record(out, p, state));
    KYR_TRY_VOID(out.spill());
  }
  if (state.previous_end) out.text += '\n';
  return {};
}

Status write_mesh(ObjOut& out, const kg::TriangleMesh& mesh, const Settings& s, bool absolute) {
  KYR_TRY_VOID(obj_write_vertices(out, mesh.points, s));
  KYR_TRY(const bool textured, obj_write_texture_coordinates(out, mesh));
  bool with_normals = false;
  if (s.write_normals && !mesh.points.empty()) {
    KYR_TRY(auto normals, compute_vertex_normals(mesh, true));
    if (normals.degenerate_vertices > 0)
      KYR_WARN(kTarget, "{} vertex normal(s) of triangles without area written as (0, 0, 1)",
               normals.degenerate_vertices);
    KYR_TRY_VOID(obj_write_normals(out, normals.vertex_normals, s));
    with_normals = normals.vertex_normals.size() == mesh.points.size();
  }
  const ObjLineState state{Numbering{absolute, mesh.points.size()}, std::nullopt, with_normals,
                           obj_axes_mirror(s.orientation)};
  if (textured) return obj_write_primitives(out, mesh.primitives, state, obj_write_textured_face);
  return obj_write_primitives(out, mesh.primitives, state, obj_write_face);
}

Status write_lines(ObjOut& out, const kg::LineMesh& mesh, const Settings& s, bool absolute) {
  KYR_TRY_VOID(obj_write_vertices(out, mesh.points, s));
  return obj_write_primitives(out, mesh.primitives, ObjLineState{Numbering{absolute, mesh.points.size()}, std::nullopt},
                              obj_write_line_segment);
}

Status obj_write_geometry(ObjOut& out, const BufferedGeometry& g, const Settings& s, bool absolute) {
  switch (g.tag()) {
  case GeometryTag::PointSet: return obj_write_vertices(out, std::get<kg::PointSet>(g.record()).points, s);
  case GeometryTag::Tin: return write_mesh(out, std::get<kg::TriangleMesh>(g.record()), s, absolute);
  case GeometryTag::MultiLine:
  case GeometryTag::Segy2D: return write_lines(out, std::get<kg::LineMesh>(g.record()), s, absolute);
  case GeometryTag::Tetrahedral:
    return kyr_helper::fail_message("Tetrahedron based geometries are currently not supported by the obj writer.");
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D: return kyr_helper::fail_message("Voxets are not supported by the obj writer.");
  case GeometryTag::SGrid: {
    KYR_TRY(auto mesh, sgrid_surface(g, false));
    return obj_write_geometry(out, mesh, s, absolute);
  }
  case GeometryTag::ElevationGrid: {
    KYR_TRY(auto mesh, elevation_grid_surface(std::get<kg::RegularGrid>(g.record())));
    return write_mesh(out, mesh, s, absolute);
  }
  case GeometryTag::Profile:
  case GeometryTag::Collection: {
    std::uint64_t i = 0;
    for (const auto& part : std::get<kg::SubdividedGeometry>(g.record()).parts) {
      out.text += fmt::format("s group_{}\n", i++);
      KYR_TRY_VOID(obj_write_geometry(out, part, s, false));
    }
    return {};
  }
  }
  kyr_helper::panic("unknown geometry tag");
}

} // namespace

bool obj_axes_mirror(CoordinateOrientation orientation) { return orientation == CoordinateOrientation::LeftHanded; }

std::array<double, 3> obj_axes(const kg::Point& p, UpAxis up, CoordinateOrientation orientation) {
  const bool right = orientation == CoordinateOrientation::RightHanded;
  if (up == UpAxis::Z) return {p.x, right ? p.y : -p.y, p.z};
  return {p.x, p.z, right ? -p.y : p.y};
}

Result<std::string> obj_write_header(OutputTarget& target, std::string_view base_name,
                                     const std::optional<std::string>& texture, const BufferedGeometry& geometry) {
  return obj_write_header(target, base_name, texture, geometry.common().name, geometry.common().attributes);
}

Result<std::string> obj_write_header(OutputTarget& target, std::string_view base_name,
                                     const std::optional<std::string>& texture, std::string_view name,
                                     const kg::AttributeList& attributes) {
  const Color c = pick_preferred_color(attributes, PreferredColor::Constrained);
  KYR_TRY(auto obj, target.open_file(base_name, "obj"));
  KYR_TRY(auto mtl, target.open_file(base_name, "mtl"));
  std::string text;
  if (texture) {
    // The texture is the material's diffuse map: readers take the image from "map_Kd" (a name
    // after "newmtl" would become part of the material's name, and "usemtl mtl" would not find it).
    text = fmt::format("newmtl mtl\nmap_Kd {}\n", *texture);
  } else {
    const auto rgb = [&](std::string_view tag) {
      text += tag;
      for (float v : {c.r, c.g, c.b}) {
        text += ' ';
        append_number(text, v);
      }
      text += '\n';
    };
    text += "newmtl mtl\n";
    rgb("Ka");
    rgb("Kd");
    text += "Ks 0.0 0.0 0.0\nd ";
    append_number(text, c.a);
    text += '\n';
  }
  KYR_TRY_VOID(mtl.write(text));
  KYR_TRY_VOID(obj.write(fmt::format("mtllib {}\nusemtl mtl\no {}\n", mtl.name(), name)));
  return mtl.name();
}

Status obj_write_geometry(const BufferedGeometry& geometry, OutputTarget& target, std::string_view base_name,
                          UpAxis up, CoordinateOrientation orientation, bool absolute_indices, bool write_normals) {
  KYR_TRY(auto file, target.open_file(base_name, "obj"));
  ObjOut out{std::move(file), {}};
  const Status written = obj_write_geometry(out, geometry, Settings{up, orientation, write_normals}, absolute_indices);
  // What was formed before a failure stays in the file, as with an unbuffered write.
  KYR_TRY_VOID(out.flush());
  return written;
}

namespace {

/// One geometry held in memory: the material file and the OBJ file's head, then the geometry's
/// records, numbered from 1; both files are named after the geometry.
Status obj_write_task(const ObjWriter& settings, OutputTarget& target, const BufferedGeometry& geometry) {
  const std::string base = geometry.common().name;
  KYR_TRY(auto mtl, obj_write_header(target, base, settings.texture, geometry));
  (void)mtl;
  return obj::obj_write_geometry(geometry, target, base, settings.up_axis, settings.coordinate_orientation, true,
                                 settings.write_normals);
}

/// A point set still arriving, under `base`: the material file and the OBJ file's head, then a
/// vertex record per point as it arrives, never held whole.
Status obj_write_task(const ObjWriter& settings, OutputTarget& target, std::string_view base,
                      kg::StreamedGeometry& point_set) {
  const auto& header = point_set.header();
  KYR_TRY(auto mtl, obj_write_header(target, base, settings.texture, header.name, header.attributes));
  (void)mtl;
  KYR_TRY(auto file, target.open_file(base, "obj"));
  ObjOut out{std::move(file), {}};
  const Settings s{settings.up_axis, settings.coordinate_orientation, settings.write_normals};
  if (auto points = point_set.take_points()) {
    while (auto item = (*points)->next()) {
      KYR_TRY(const kg::Point p, std::move(*item));
      append_triple(out.text, "v", obj_axes(p, s.up, s.orientation));
      out.text += " 1.0\n";
      KYR_TRY_VOID(out.spill());
    }
  }
  return out.flush();
}

} // namespace

Status ObjGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  kyr_helper::tracing::Span span(kTarget, "write_file");
  warn_properties_left_out("OBJ", source);
  if (source.tag() == GeometryTag::PointSet && !source.in_memory()) {
    // A point set still arriving is written vertex by vertex, never held whole.
    const std::string base = source.name();
    KYR_TRY(auto streamed, source.next_streamed());
    if (!streamed) return kyr_helper::fail_message("The point set has no data");
    KYR_TRY_VOID(obj_write_task(settings_, target, base, **streamed));
    KYR_TRY(auto end, source.next_streamed());
    if (end) return kyr_helper::fail_message("A point set arrived with more than one part");
    return {};
  }
  KYR_TRY(auto geometry, source.load());
  return obj_write_task(settings_, target, geometry);
}

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::OBJ,
      "OBJ",
      {"obj"},
      writer_options_tag<writer_options::Obj>(),
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = options.as<writer_options::Obj>();
        if (o == nullptr) return kyr_helper::fail_message("The OBJ writer needs OBJ writer options");
        // The material names the image, which lies beside the written files.
        std::optional<std::string> texture;
        if (c.texture) texture = std::filesystem::path(*c.texture).filename().string();
        return std::make_unique<ObjGeometryWriter>(obj_writer_from(*o, std::move(texture)));
      },
  });
}

} // namespace kyr_writers::obj
