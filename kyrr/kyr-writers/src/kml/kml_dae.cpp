// COLLADA 1.4.1 model files of the KML writer: one document per tile, streamed into the file
// without a document tree. Vertices are laid out in the east-north-up frame at the centre's
// longitude and latitude (the model's Location), from their Earth-centred places, so that the
// model lies on the globe where its source lies.

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/xml_text.hpp"
#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::kml {

namespace kg = kyr_geometry;
using kyr_helper::XmlEscape;

namespace {

// The size is tested between items, so the buffer can pass 65536 bytes by the last item appended
// before it goes to the file.
constexpr std::size_t kFlushBytes = 1 << 16;

/// A text buffer in front of an output file.
class DaeText {
public:
  // The 256 bytes above the flush size let a short item cross the limit without making the string
  // grow.
  explicit DaeText(OutputFile& file) : file_(file) { text_.reserve(kFlushBytes + 256); }
  // Callers append here directly and then call maybe_flush themselves. The reference stays good
  // across flushes, since flush empties this same string and does not replace it.
  std::string& text() { return text_; }
  Status line(std::string_view s) {
    text_.append(s);
    text_.push_back('\n');
    return maybe_flush();
  }
  Status maybe_flush() {
    if (text_.size() < kFlushBytes) return {};
    return flush();
  }
  // Has to be called once at the end: the class has no destructor that writes, so text still in
  // the buffer would be lost.
  Status flush() {
    if (text_.empty()) return {};
    KYR_TRY_VOID(file_.write(std::string_view(text_)));
    text_.clear();
    return {};
  }

private:
  // Held by reference, so the file must outlive this buffer.
  OutputFile& file_;
  std::string text_;
};

// Each number is followed by one space, so a list also ends in one; XML list values ignore it.
void value(std::string& out, double v) {
  out.append(kyr_helper::shortest_fixed_text(v));
  out.push_back(' ');
}
// Kept apart from the double overload so that the digits are the shortest for single precision:
// 0.1f gives "0.1", where widening it first would give "0.10000000149011612".
void value(std::string& out, float v) {
  out.append(kyr_helper::shortest_fixed_text(v));
  out.push_back(' ');
}
void value(std::string& out, std::uint64_t v) {
  fmt::format_to(std::back_inserter(out), "{} ", v);
}

// Writes one float param per letter. The number of letters must equal the stride of the accessor
// around it: "XYZ" goes with stride 3, "RGBA" with stride 4.
Status write_source_params(DaeText& w, std::string_view letters) {
  for (char c : letters) KYR_TRY_VOID(w.line(fmt::format(R"(<param name="{}" type="float"/>)", c)));
  return {};
}

// The colour reaches the file twice: here as the diffuse colour of the one material, and per
// vertex in write_dae_geometry. `created` is inserted without escaping, so it must hold no markup;
// dae_time_stamp gives digits and plain punctuation.
Status write_asset_and_materials(DaeText& w, const kg::Color& color, std::string_view created) {
  w.text().append(
      "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"1.4.1\">\n"
      "<asset>\n<contributor>\n<author>KYR</author>\n<authoring_tool>KYR</authoring_tool>\n</contributor>\n");
  fmt::format_to(std::back_inserter(w.text()), "<created>{0}</created>\n<modified>{0}</modified>\n", created);
  w.text().append(
      "<unit name=\"meter\" meter=\"1\"/>\n<up_axis>Z_UP</up_axis>\n</asset>\n"
      "<library_effects>\n<effect id=\"mtl-effect\">\n<profile_COMMON> \n<technique sid=\"common\">\n"
      "<lambert>\n<emission>\n<color sid=\"emission\">0 0 0 1</color>\n</emission>\n<diffuse>\n");
  fmt::format_to(std::back_inserter(w.text()), "<color sid=\"diffuse\">{} {} {} {}</color>\n",
                 kyr_helper::shortest_fixed_text(color.r), kyr_helper::shortest_fixed_text(color.g),
                 kyr_helper::shortest_fixed_text(color.b), kyr_helper::shortest_fixed_text(color.a));
  w.text().append(
      "</diffuse>\n<index_of_refraction>\n<float sid=\"ior\">1.45</float>\n</index_of_refraction>\n"
      "</lambert>\n</technique>\n</profile_COMMON>\n</effect>\n</library_effects>\n<library_images/>\n"
      "<library_materials>\n<material id=\"mtl-material\" name=\"mtl\">\n"
      "<instance_effect url=\"#mtl-effect\"/>\n</material>\n</library_materials>\n");
  return w.maybe_flush();
}

/// One unit normal per triangle, from the model's vertices; a triangle without area (a
/// point or a line inside the mesh) gets the defined normal, and one warning counts them.
Result<std::vector<kg::Vector3>> triangle_unit_normals(std::span<const Point> vertices,
                                                       std::span<const std::array<std::uint64_t, 3>> triangles) {
  std::vector<kg::Vector3> out;
  out.reserve(triangles.size());
  std::uint64_t degenerate = 0;
  for (const auto& t : triangles) {
    // An error ends the whole write, while an empty result only means that the triangle has no
    // area.
    KYR_TRY(const auto unit, triangle_unit_normal(kg::Triangle{t}, vertices));
    if (!unit) ++degenerate;
    // Degenerate triangles get an entry too, because the index list refers to normals by triangle
    // number; leaving one out would shift the normals of the triangles after it.
    out.push_back(unit.value_or(kDegenerateTriangleNormal));
  }
  warn_degenerate_triangles(degenerate, "(0, 0, 1)");
  return out;
}

// Writes the positions, normals and colours as three sources, then one primitive element that
// indexes them. `id` and `name` are formatted in as they are, so the caller passes an id from
// dae_id_text and a name already escaped for an attribute.
Status write_dae_geometry(DaeText& w, std::span<const Point> vertices, const DaePrimitives& primitives,
                          const KmlTransformation& t, std::string_view id, std::string_view name,
                          const kg::Color& color) {
  // Null when the primitives are line segments, which the else branch further down fetches.
  const auto* triangles = std::get_if<std::span<const std::array<std::uint64_t, 3>>>(&primitives);
  const std::size_t nv = vertices.size();
  // Zero for lines: the normals source is then still written, with a count of 0.
  const std::size_t nt = triangles ? triangles->size() : 0;
  auto& s = w.text();

  // The array's count is in numbers, the accessor's in vertices: 4 vertices give count 12 here and
  // count 4 with stride 3 below.
  fmt::format_to(std::back_inserter(s),
                 "<library_geometries><geometry id=\"_{0}-mesh\" name=\"{1}\"><mesh>\n"
                 "<source id=\"_{0}-mesh-positions\">\n"
                 "<float_array id=\"_{0}-mesh-positions-array\" count=\"{2}\">",
                 id, name, 3 * nv);
  KYR_TRY(auto global, kml_transform_vertices(t, vertices));
  // Each vertex in the east-north-up frame of the model's Location (its longitude and latitude on
  // the writer's ellipsoid at altitude 0), through Earth-centred coordinates: the ground offsets,
  // whatever the source's units, scale factor or grid convergence.
  const std::vector<Point> local = kml_local_positions(t, global);
  for (const Point& p : local) {
    value(s, p.x);
    value(s, p.y);
    value(s, p.z);
    KYR_TRY_VOID(w.maybe_flush());
  }
  s.append("</float_array>\n<technique_common>\n");
  fmt::format_to(std::back_inserter(s), "<accessor source=\"#_{}-mesh-positions-array\" count=\"{}\" stride=\"3\">\n",
                 id, nv);
  KYR_TRY_VOID(write_source_params(w, "XYZ"));
  s.append("</accessor>\n</technique_common>\n</source>\n");

  std::vector<kg::Vector3> normals;
  if (triangles) {
    // Taken from the local positions, not the source vertices, so that the normals point along the
    // axes of the model's own frame.
    KYR_TRY(normals, triangle_unit_normals(local, *triangles));
  }
  fmt::format_to(std::back_inserter(s),
                 "<source id=\"_{0}-mesh-normals\">\n<float_array id=\"_{0}-mesh-normals-array\" count=\"{1}\">",
                 id, 3 * nt);
  for (const auto& n : normals) {
    value(s, n[0]);
    value(s, n[1]);
    value(s, n[2]);
    KYR_TRY_VOID(w.maybe_flush());
  }
  s.append("</float_array>\n<technique_common>\n");
  fmt::format_to(std::back_inserter(s), "<accessor source=\"#_{}-mesh-normals-array\" count=\"{}\" stride=\"3\">\n",
                 id, nt);
  KYR_TRY_VOID(write_source_params(w, "XYZ"));
  s.append("</accessor>\n</technique_common>\n</source>\n");

  fmt::format_to(std::back_inserter(s),
                 "<source id=\"_{0}-mesh-colours\">\n<float_array id=\"_{0}-mesh-colours-array\" count=\"{1}\">",
                 id, 4 * nv);
  // The model has one colour, so its text is built once and repeated per vertex; (1, 0.5, 0, 1)
  // becomes "1 0.5 0 1 ".
  std::string rgba;
  value(rgba, color.r);
  value(rgba, color.g);
  value(rgba, color.b);
  value(rgba, color.a);
  for (std::size_t i = 0; i < nv; ++i) {
    s.append(rgba);
    KYR_TRY_VOID(w.maybe_flush());
  }
  s.append("</float_array>\n<technique_common>\n");
  fmt::format_to(std::back_inserter(s), "<accessor source=\"#_{}-mesh-colours-array\" count=\"{}\" stride=\"4\">\n",
                 id, nv);
  KYR_TRY_VOID(write_source_params(w, "RGBA"));
  s.append("</accessor>\n</technique_common>\n</source>\n");

  fmt::format_to(std::back_inserter(s),
                 "<vertices id=\"_{0}-mesh-vertices\">\n<input semantic=\"POSITION\" source=\"#_{0}-mesh-positions\"/>\n"
                 "</vertices>\n",
                 id);
  // Each corner is a pair of indices: offset 0 picks the vertex and its colour, offset 1 the
  // triangle's normal. Triangles (0, 1, 2) and (2, 1, 3) are written as "0 0 1 0 2 0 2 1 1 1 3 1".
  if (triangles) {
    fmt::format_to(std::back_inserter(s),
                   "<triangles material=\"mtl-material\" count=\"{1}\">\n"
                   "<input semantic=\"VERTEX\" source=\"#_{0}-mesh-vertices\" offset=\"0\"/>\n"
                   "<input semantic=\"NORMAL\" source=\"#_{0}-mesh-normals\" offset=\"1\"/>\n"
                   "<input semantic=\"COLOR\" source=\"#_{0}-mesh-colours\" offset=\"0\"/>\n<p>\n",
                   id, nt);
    std::uint64_t number = 0;
    for (const auto& tri : *triangles) {
      for (auto v : tri) {
        value(s, v);
        value(s, number);
      }
      // Advances once per triangle, in the order in which triangle_unit_normals filled its list.
      ++number;
      KYR_TRY_VOID(w.maybe_flush());
    }
    s.append("</p></triangles>\n");
  } else {
    // Lines have no normal input, so a corner is a single index shared by vertex and colour:
    // segment (4, 5) is written as "4 5".
    const auto& lines = std::get<std::span<const std::array<std::uint64_t, 2>>>(primitives);
    fmt::format_to(std::back_inserter(s),
                   "<lines material=\"mtl-material\" count=\"{1}\">\n"
                   "<input semantic=\"VERTEX\" source=\"#_{0}-mesh-vertices\" offset=\"0\"/>\n"
                   "<input semantic=\"COLOR\" source=\"#_{0}-mesh-colours\" offset=\"0\"/>\n<p>\n",
                   id, lines.size());
    for (const auto& seg : lines) {
      value(s, seg[0]);
      value(s, seg[1]);
      KYR_TRY_VOID(w.maybe_flush());
    }
    s.append("</p></lines>\n");
  }
  s.append("</mesh></geometry></library_geometries>\n");
  return w.maybe_flush();
}

// The matrix is the identity because the positions are already in the model's local frame. The
// symbol "mtl-material" must match the material attribute of the triangles and lines elements, and
// `id` must be the one given to write_dae_geometry.
Status write_dae_visual_scene(DaeText& w, std::string_view id, std::string_view name) {
  fmt::format_to(std::back_inserter(w.text()),
                 "<library_visual_scenes>\n<visual_scene id=\"Scene\" name=\"Scene\">\n"
                 "<node id=\"_{0}\" name=\"{1}\" type=\"NODE\">\n"
                 "<matrix sid=\"transform\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>\n"
                 "<instance_geometry url=\"#_{0}-mesh\" name=\"{1}\">\n<bind_material>\n<technique_common>\n"
                 "<instance_material symbol=\"mtl-material\" target=\"#mtl-material\"/>\n</technique_common>\n"
                 "</bind_material>\n</instance_geometry>\n</node>\n</visual_scene>\n</library_visual_scenes>\n",
                 id, name);
  return w.maybe_flush();
}

} // namespace

// Works on bytes, so a UTF-8 letter of two bytes becomes two underscores: "Köln 1" gives
// "K__ln_1". The result may start with a digit, which an XML id may not; the templates therefore
// put "_" before it. Two names can give the same id, which does no harm while a document holds one
// geometry.
std::string dae_id_text(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

std::string dae_time_stamp(const kyr_helper::DateTime& t) {
  const auto date = t.date();
  // The time is split from the second of the day: 3661 gives 01:01:01.
  const std::uint32_t sod = t.second_of_day();
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month, date.day, sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (t.nanos == 0) return out;
  // Uses the shortest of three fixed widths that loses nothing: 500000000 ns gives ".500", 2000 ns
  // ".000002" and 1500 ns ".000001500". The coarsest width has to be tested first, since whole
  // milliseconds are whole microseconds too.
  if (t.nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", t.nanos / 1'000'000);
  if (t.nanos % 1'000 == 0) return out + fmt::format(".{:06}", t.nanos / 1'000);
  return out + fmt::format(".{:09}", t.nanos);
}

std::string dae_time_stamp_now() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::int64_t ns = now.time_since_epoch().count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder: -1 ns gives 0
  // s and -1 ns, which becomes -1 s and 999999999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const auto t = kyr_helper::DateTime::from_parts(seconds, static_cast<std::uint32_t>(nanos));
  // A time that from_parts refuses is replaced by the default DateTime, so this function reports
  // no error.
  return dae_time_stamp(t.value_or(kyr_helper::DateTime{}));
}

Status write_dae(OutputFile& file, std::span<const Point> vertices, const DaePrimitives& primitives,
                 const KmlTransformation& t, std::string_view name, const kg::Color& color,
                 std::string_view created) {
  // The raw name is needed for both forms: ids allow few characters, while the name attribute
  // keeps its text and is only escaped.
  const std::string id = dae_id_text(name);
  const std::string escaped_name = kyr_helper::xml_escape(name, XmlEscape::Attribute);
  DaeText w(file);
  KYR_TRY_VOID(write_asset_and_materials(w, color, created));
  // What was written before a failure stays in the file.
  auto geometry = write_dae_geometry(w, vertices, primitives, t, id, escaped_name, color);
  // The result of this flush is dropped so that the caller gets the error that stopped the
  // geometry.
  if (!geometry) {
    (void)w.flush();
    return geometry;
  }
  KYR_TRY_VOID(write_dae_visual_scene(w, id, escaped_name));
  w.text().append("<scene><instance_visual_scene url=\"#Scene\"/></scene>\n</COLLADA>\n");
  return w.flush();
}

// Writes one tile's files under the shared stem "<base_name>_<number>", such as "mesh_3". The
// property files come first, so a refused property ends the call before the model file is opened.
// The returned link is the name the opened file reports, not the stem.
Result<KmlModelFile> write_kml_model_file(const KmlTransformation& t, const KmlModel& model, OutputTarget& target,
                                          std::string_view created) {
  const std::string name = fmt::format("{}_{}", model.base_name, model.number);
  KYR_TRY(auto properties, write_kml_property_files(target, name, model.properties));
  KYR_TRY(auto file, target.open_file(name, "dae"));
  KYR_TRY_VOID(write_dae(file, model.vertices, model.primitives, t, name, model.color, created));
  return KmlModelFile{file.name(), model.base_name, std::move(properties), model.number};
}

} // namespace kyr_writers::kml
