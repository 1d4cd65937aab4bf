#include "kyr_parsers/obj/reader.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "../face_cuts.hpp"
#include "../input_support.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "polyload/obj.hpp"

namespace kyr_parsers::obj {

using kyr_geometry::GeometryTag;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
namespace pe = kyr_helper::parser_error;

namespace {
constexpr std::string_view kTarget = "kyr_parsers::obj";
/// Models pushed before the models left are moved into a vector of their own (at least).
constexpr std::size_t kCompactAfter = 4096;
const polyload::ObjLoadOptions kLoadOptions{true, true, false, false};
/// What the models (faces cut at each object, group or change of material) of a file may be: one
/// for each kModelBytes of it and kExtraModels more. A model costs its record and the part it
/// becomes beyond its vertices and faces, so a file of many tiny groups is refused before they
/// are built rather than taking a hundred times its size.
constexpr std::uint64_t kModelBytes = 256, kExtraModels = 50000;

std::uint64_t most_models(std::uint64_t file_bytes) { return file_bytes / kModelBytes + kExtraModels; }

std::string with_forward_slashes(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

/// Why a load failed, for the user: the kind's cause in words.
std::string_view load_failure_reason(polyload::ObjLoadError e) {
  using E = polyload::ObjLoadError;
  switch (e) {
  case E::ReadError: return "the line is not UTF-8 text";
  case E::PositionParseError: return "a vertex (v) needs three numbers";
  case E::NonFiniteCoordinate: return "a vertex (v) has a coordinate that is not a finite number";
  case E::TexcoordParseError: return "a texture coordinate (vt) needs two numbers";
  case E::NormalParseError: return "a normal (vn) needs three numbers";
  case E::FaceParseError: return "a face or line corner is not a vertex reference";
  case E::MaterialParseError: return "the statement names no material or library";
  case E::InvalidPolygon: return "a face has no corner";
  case E::FaceVertexOutOfBounds: return "a face refers to a vertex that the file does not declare";
  case E::FaceTexCoordOutOfBounds: return "a face refers to a texture coordinate that the file does not declare";
  case E::FaceNormalOutOfBounds: return "a face refers to a normal that the file does not declare";
  case E::FaceColorOutOfBounds: return "a face uses a vertex without a colour while other vertices have one";
  default: return polyload::name_of(e);
  }
}

/// The detail of a failed load: the kind's name, then the file, the line(s) and the reason.
std::string load_failure_detail(std::string_view file_name, polyload::ObjLoadError e, const polyload::ObjLoadPlace& at,
                                std::optional<std::uint64_t> file_bytes) {
  std::string where = at.first_line == at.last_line ? fmt::format("line {}", at.first_line)
                                                    : fmt::format("lines {} to {}", at.first_line, at.last_line);
  std::string reason(load_failure_reason(e));
  if (e == polyload::ObjLoadError::TooManyModels && file_bytes)
    reason = fmt::format("its objects, groups and changes of material cut the faces into more than {} models, the "
                         "most that a file of {} bytes gives (one for each {} bytes and {} more)",
                         most_models(*file_bytes), *file_bytes, kModelBytes, kExtraModels);
  if (e == polyload::ObjLoadError::ReadError && at.bad_byte_column != 0)
    reason += fmt::format(" (byte 0x{:02X} at column {}; a file in another encoding such as Latin-1?)", at.bad_byte,
                          at.bad_byte_column);
  return fmt::format("{} ({}, {}: {})", polyload::name_of(e), file_name, where, reason);
}

/// Opens and loads the OBJ file of `source` with the given precision.
template <typename T>
Result<polyload::ObjLoadOutcome<T>> load_models(const FileSource& source, std::string_view file_name,
                                                 bool as_invalid_geometry) {
  KYR_TRY(auto in, open_file(source, file_name));
  detail::InputByteSource bytes(*in);
  polyload::ObjLoadPlace place;
  polyload::ObjLoadOptions options = kLoadOptions;
  const std::optional<std::uint64_t> file_bytes = in->size_hint();
  if (file_bytes) options.most_models = most_models(*file_bytes);
  auto loaded = polyload::parse_obj_models<T>(
      bytes, options, [&](std::string_view lib) { return load_material_file(source, lib); }, &place);
  if (!loaded) {
    if (bytes.error()) return std::unexpected(*bytes.error());
    const std::string detail = load_failure_detail(file_name, loaded.error(), place, file_bytes);
    if (as_invalid_geometry) return kyr_helper::fail(ParserError(pe::InvalidGeometry{"OBJ", detail}));
    auto failed = kyr_helper::fail(loaded.error());
    failed.error().context(detail);
    return failed;
  }
  return std::move(*loaded);
}

/// Tells the faces whose cut into triangles found a fault, by their lines.
template <typename T>
detail::FaceCutFaults tell_cut_faults(const polyload::ObjLoadOutcome<T>& loaded, std::string_view file_name) {
  detail::FaceCutFaults faults;
  for (const auto& m : loaded.models)
    for (const auto& f : m.model_mesh.cut_faults)
      faults.note(static_cast<kyr_geometryhelper::PolygonCutFault>(f.fault), f.left_out, fmt::format("line {}", f.line));
  faults.tell(kTarget, file_name);
  return faults;
}

/// Vertices but no face nor line: nothing that a TIN part holds. Where the file's faces were all
/// left out, the refusal says so and why, rather than that the file declares none.
template <typename T>
Status check_has_faces(const polyload::ObjLoadOutcome<T>& loaded, const detail::FaceCutFaults& faults,
                       std::string_view file_name) {
  if (loaded.vertex_statements == 0) return {};
  for (const auto& m : loaded.models)
    if (!m.model_mesh.indices.empty()) return {};
  if (const std::size_t left_out = faults.left_out(); left_out != 0)
    return kyr_helper::fail(ParserError(pe::InvalidGeometry{
        "OBJ", fmt::format("NoFaces ({}: {} left out, and no other face or line is left to store: {})", file_name,
                           left_out == 1 ? std::string("the file's one face could not be cut into triangles and was")
                                         : fmt::format("all {} faces of the file could not be cut into triangles and were",
                                                       left_out),
                           faults.left_out_text())}));
  return kyr_helper::fail(ParserError(pe::InvalidGeometry{
      "OBJ", fmt::format("NoFaces ({}, line {}: the file declares {} vertices but no face or line, and a mesh "
                         "holds only faces and lines)",
                         file_name, loaded.first_vertex_line, loaded.vertex_statements)}));
}

/// Tells the vertex colours ("v x y z r g b") of the models that `wanted` takes: the stored
/// model has no colour per vertex, so they are left out.
template <typename T, typename Wanted>
void tell_vertex_colours(const std::vector<polyload::ObjModel<T>>& models, Wanted&& wanted) {
  std::size_t coloured = 0, vertices = 0;
  const polyload::ObjModel<T>* first = nullptr;
  for (const auto& m : models) {
    if (!wanted(m) || m.model_mesh.vertex_colors.empty()) continue;
    if (first == nullptr) first = &m;
    ++coloured;
    vertices += m.model_mesh.vertex_colors.size() / 3;
  }
  if (first == nullptr) return;
  KYR_WARN(kTarget,
           "The vertex colours of {} vertices are left out (model \"{}\"{}): a colour per vertex is not stored; the "
           "model's colour is the material's",
           vertices, first->model_name,
           coloured == 1 ? std::string() : fmt::format(" and {} more model{}", coloured - 1, coloured == 2 ? "" : "s"));
}

} // namespace

kyr_geometry::Point transform_vertex(const ObjReadOptions& o, double x, double y, double z) {
  kyr_geometry::Point p;
  if (o.z_up) p = o.left_handed ? kyr_geometry::Point{x, -y, z} : kyr_geometry::Point{x, y, z};
  else p = o.left_handed ? kyr_geometry::Point{x, z, y} : kyr_geometry::Point{x, -z, y};
  // A zero shift leaves the point as it is (a negated zero stays negative).
  const auto add = [](double v, double s) { return s == 0 ? v : v + s; };
  return {add(p.x, o.shift.x), add(p.y, o.shift.y), add(p.z, o.shift.z)};
}

polyload::LoadResult<polyload::MaterialLibrary> load_cached_material_file(const ParserFileCache& file_cache,
                                                                          std::string_view library_name) {
  const auto it = file_cache.find(library_name);
  if (it == file_cache.end()) return std::unexpected(polyload::ObjLoadError::OpenFileFailed);
  polyload::MemorySource bytes(std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size()));
  return polyload::read_materials(bytes);
}

polyload::LoadResult<polyload::MaterialLibrary> load_material_file(const FileSource& source,
                                                                   std::string_view library_name) {
  if (const auto* cache = std::get_if<ParserFileCache>(&source)) return load_cached_material_file(*cache, library_name);
  auto in = open_file(source, with_forward_slashes(library_name));
  if (!in) return std::unexpected(polyload::ObjLoadError::OpenFileFailed);
  detail::InputByteSource bytes(**in);
  return polyload::read_materials(bytes);
}

Status ObjParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto loaded, load_models<double>(source, file_name, true));
  const detail::FaceCutFaults faults = tell_cut_faults(loaded, file_name);
  KYR_TRY_VOID(check_has_faces(loaded, faults, file_name));
  std::vector<polyload::ObjModel<double>>& models = loaded.models;
  const auto wanted = [&](const polyload::ObjModel<double>& m) {
    return !options_.model_name || m.model_name == *options_.model_name;
  };
  const std::size_t selected = static_cast<std::size_t>(std::count_if(models.begin(), models.end(), wanted));
  tell_vertex_colours(models, wanted);
  const bool with_texcoords = std::any_of(models.begin(), models.end(), [&](const auto& m) {
    return wanted(m) && !m.model_mesh.texcoords.empty();
  });

  kyr_geometry::PropertyList props;
  if (with_texcoords) {
    props.emplace_back("tex_u", kyr_geometry::PropertyAlignment::PointAligned, PropertyValues::empty(PropertyValueType::Float64));
    props.emplace_back("tex_v", kyr_geometry::PropertyAlignment::PointAligned, PropertyValues::empty(PropertyValueType::Float64));
  }
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new("Tin-Metadata", {}, std::move(props), detail::color_attributes(detail::kMeshGreen),
                                        false),
      {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));

  sink.expect_parts(selected);
  // Each model goes into the sink and is let go; once half the models are gone, those left move
  // into a vector of their own, so that a file of many groups does not hold its models' records
  // beside the parts made of them.
  for (std::size_t next = 0; next < models.size();) {
    if (next >= kCompactAfter && 2 * next >= models.size()) {
      std::vector<polyload::ObjModel<double>> rest(std::make_move_iterator(models.begin() + static_cast<std::ptrdiff_t>(next)),
                                                   std::make_move_iterator(models.end()));
      models = std::move(rest);
      next = 0;
    }
    polyload::ObjModel<double>* model = &models[next++];
    if (!wanted(*model)) {
      *model = {};
      continue;
    }
    const auto& mesh = model->model_mesh;
    KYR_TRY_VOID(sink.begin_part(GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
    const std::size_t vertices = mesh.positions.size() / 3;
    // The counts are known: the sink makes room once.
    sink.expect_primitives(mesh.indices.size() / 3);
    sink.expect_points(vertices);
    // The triangles and the vertices in runs, the vertices turned into the model's axes on the way.
    constexpr std::size_t kRun = 4096;
    {
      const std::size_t corners = mesh.indices.size() / 3 * 3;
      std::vector<std::uint64_t> tris;
      tris.reserve(std::min(corners, 3 * kRun));
      for (std::size_t at = 0; at < corners; at += 3 * kRun) {
        const std::size_t end = std::min(corners, at + 3 * kRun);
        tris.assign(mesh.indices.begin() + static_cast<std::ptrdiff_t>(at),
                    mesh.indices.begin() + static_cast<std::ptrdiff_t>(end));
        // Left-handed axes are a mirror of the model's: each triangle turns the other way
        // round with it, so that faces wound outward in the file stay outward in the model.
        if (options_.left_handed)
          for (std::size_t k = 0; k + 2 < tris.size(); k += 3) std::swap(tris[k + 1], tris[k + 2]);
        KYR_TRY_VOID(sink.push_primitives(tris, 3));
      }
    }
    std::vector<kyr_geometry::Point> run;
    run.reserve(std::min(vertices, kRun));
    for (std::size_t at = 0; at < vertices; at += kRun) {
      run.clear();
      const std::size_t end = std::min(vertices, at + kRun);
      for (std::size_t i = at; i < end; ++i) {
        const double* p = mesh.positions.data() + 3 * i;
        run.push_back(transform_vertex(options_, p[0], p[1], p[2]));
      }
      KYR_TRY_VOID(sink.push_points(run));
    }
    if (with_texcoords) {
      // One value per vertex: the vertex's texture coordinate, or a missing value where its
      // corner named none (or the model has none at all).
      std::vector<std::optional<double>> u(vertices), v(vertices);
      for (std::size_t k = 0; k < mesh.texcoord_vertices.size(); ++k) {
        const std::uint32_t vertex = mesh.texcoord_vertices[k];
        u[vertex] = mesh.texcoords[2 * k];
        v[vertex] = mesh.texcoords[2 * k + 1];
      }
      PropertyValues tu = PropertyValues::empty(PropertyValueType::Float64);
      PropertyValues tv = PropertyValues::empty(PropertyValueType::Float64);
      auto& cu = tu.as<PropertyValueType::Float64>();
      auto& cv = tv.as<PropertyValueType::Float64>();
      cu.reserve(vertices);
      cv.reserve(vertices);
      for (std::size_t i = 0; i < vertices; ++i) {
        cu.push(u[i]);
        cv.push(v[i]);
      }
      KYR_TRY_VOID(sink.push_values(0, tu));
      KYR_TRY_VOID(sink.push_values(1, tv));
    }
    KYR_TRY_VOID(sink.end_part());
    // The model is in the sink now: a file of many groups does not hold them twice.
    *model = {};
  }
  if (options_.model_name && selected == 0)
    return kyr_helper::fail_message(
        fmt::format("Desired model is \"{}\", but it was not found in the file.", *options_.model_name));
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested) {
  {
    KYR_TRY(auto probe, open_file(source, file_name));
    (void)probe;
  }
  const bool tin = requested == FeatureGeometryType::Tin;
  if (!tin && requested != FeatureGeometryType::Undefined) return std::vector<GeometryFileHeader>{};
  KYR_TRY(auto loaded, load_models<float>(source, file_name, false));
  const detail::FaceCutFaults faults = tell_cut_faults(loaded, file_name);
  KYR_TRY_VOID(check_has_faces(loaded, faults, file_name));
  if (!loaded.materials) return kyr_helper::fail(loaded.materials.error());
  tell_vertex_colours(loaded.models, [](const auto&) { return true; });
  const auto& materials = *loaded.materials;
  std::vector<GeometryFileHeader> out;
  for (const auto& model : loaded.models) {
    GeometryFileHeader h;
    h.name = model.model_name;
    h.feature_type = FeatureGeometryType::Tin;
    h.temporal_z_axis = std::nullopt; // either z-axis kind
    if (!model.model_mesh.texcoords.empty()) {
      h.properties.push_back({"tex_u", 0, ParserPropertyType::Float64});
      h.properties.push_back({"tex_v", 0, ParserPropertyType::Float64});
    }
    const auto index = model.model_mesh.material_index;
    if (index && *index < materials.size()) {
      const polyload::Material& m = materials[*index];
      const std::pair<std::string_view, const std::string*> kinds_tin[] = {
          {"diffuse", &m.diffuse_texture},   {"ambient", &m.ambient_texture},     {"specular", &m.specular_texture},
          {"normal", &m.normal_texture},     {"shininess", &m.shininess_texture}, {"dissolve", &m.dissolve_texture}};
      const std::pair<std::string_view, const std::string*> kinds_other[] = {
          {"ambient", &m.ambient_texture},   {"diffuse", &m.diffuse_texture},     {"specular", &m.specular_texture},
          {"normal", &m.normal_texture},     {"shininess", &m.shininess_texture}, {"dissolve", &m.dissolve_texture}};
      for (const auto& [kind, text] : tin ? kinds_tin : kinds_other) {
        if (text->empty()) continue;
        // Only a file inside the input directory is listed: an upload would send it.
        auto path = file_path(source, with_forward_slashes(*text));
        if (!path) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*path, ec)) continue;
        h.textures.emplace_back(std::string(kind), path->string());
      }
      const auto& c = tin ? m.diffuse : m.ambient;
      h.color = kyr_geometry::color::Color{m.dissolve, c[0], c[1], c[2]};
    }
    out.push_back(std::move(h));
  }
  return out;
}

} // namespace kyr_parsers::obj
