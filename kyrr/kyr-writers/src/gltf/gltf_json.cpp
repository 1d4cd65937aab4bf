// The glTF JSON document of one GLB: buffer views and accessors over the BIN chunk in the order
// the container writes it (per part: indices, positions, colours, texture coordinates, normals;
// then the images), materials, one mesh and one node per part, and the scene.

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "kyr_helper/json_text.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"

namespace kyr_writers::gltf {

namespace {

using kyr_helper::JsonValue;

constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kFloat = 5126;
constexpr std::uint64_t kUnsetIndex = std::numeric_limits<std::uint64_t>::max();

/// What the document needs of one part, and the numbers of its views (accessors share them).
struct PartSummary : GltfPartSummary {
  std::uint64_t base = 0, color_view = kUnsetIndex, texcoord_view = kUnsetIndex, normal_view = kUnsetIndex;
};

// The least and greatest value of each axis of `offsets` as the pass over them in order below
// finds them (NaN for an axis holding a value that is not finite), four vertices at a time: the
// twelve floats of a block fill three runs of four lanes, each lane kept to one axis (x y z x,
// y z x y, z x y z). Lanes keep the earlier of equal values, as that pass does; only 0 and -0
// are equal and different, and a bound of zero is the axis's first zero in order (the pass keeps
// the first of equal values), which is looked up.
void offset_bounds(std::span<const Float3> offsets, std::array<double, 3>& min, std::array<double, 3>& max) {
  static_assert(sizeof(Float3) == 3 * sizeof(float));
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr std::size_t kLanes = 12;
  float lo[kLanes], hi[kLanes];
  std::uint32_t nan[kLanes] = {};
  std::fill(lo, lo + kLanes, kInf);
  std::fill(hi, hi + kLanes, -kInf);
  const std::size_t blocks = offsets.size() / 4;
  for (std::size_t b = 0; b < blocks; ++b) {
    float v[kLanes];
    std::memcpy(v, offsets.data() + 4 * b, sizeof v);
    for (std::size_t l = 0; l < kLanes; ++l) {
      lo[l] = v[l] < lo[l] ? v[l] : lo[l];
      hi[l] = v[l] > hi[l] ? v[l] : hi[l];
      nan[l] |= v[l] != v[l] ? 1u : 0u;
    }
  }
  std::array<float, 3> l3{kInf, kInf, kInf}, h3{-kInf, -kInf, -kInf};
  std::array<bool, 3> bad{};
  for (std::size_t l = 0; l < kLanes; ++l) {
    const std::size_t a = l % 3;
    l3[a] = std::min(l3[a], lo[l]);
    h3[a] = std::max(h3[a], hi[l]);
    bad[a] = bad[a] || nan[l] != 0;
  }
  for (std::size_t k = 4 * blocks; k < offsets.size(); ++k)
    for (std::size_t a = 0; a < 3; ++a) {
      const float v = offsets[k][a];
      l3[a] = v < l3[a] ? v : l3[a];
      h3[a] = v > h3[a] ? v : h3[a];
      bad[a] = bad[a] || v != v;
    }
  for (std::size_t a = 0; a < 3; ++a) {
    if (bad[a] || l3[a] == -kInf || h3[a] == kInf) {
      min[a] = max[a] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const auto first_zero = [&] {
      return (*std::find_if(offsets.begin(), offsets.end(), [&](const Float3& f) { return f[a] == 0; }))[a];
    };
    min[a] = l3[a] == 0 ? first_zero() : l3[a];
    max[a] = h3[a] == 0 ? first_zero() : h3[a];
  }
}

} // namespace

Result<GltfPartSummary> summarise_part(const GltfSubpart& part, bool with_images) {
  GltfPartSummary s;
  const std::size_t vertices = tile_vertex_count(part);
  if (vertices > kMaxPartVertices) return kyr_helper::fail_message("glTF tile is too big (max 65535 points)");
  const auto kind = gltf_subpart_kind_index(part.style_code);
  if (!kind || std::holds_alternative<TilePrimitives::Tetrahedra>(part.primitives.value))
    return kyr_helper::fail_message("internal error: entered unreachable code: Should never tetra in glTF.");
  s.kind = *kind;
  s.vertices = vertices;
  s.normals = part.normals.size();
  s.colors = part.colors.size();
  s.texcoords = part.coordinates.size();
  s.origin = part.reference_point;
  if (const auto* t = std::get_if<TilePrimitives::Triangles>(&part.primitives.value)) {
    s.index_count = 3 * std::uint64_t{t->size()};
    s.mode = 4;
  } else if (const auto* l = std::get_if<TilePrimitives::Lines>(&part.primitives.value)) {
    s.index_count = 2 * std::uint64_t{l->size()};
    s.mode = 1;
  } else if (const auto* p = std::get_if<TilePrimitives::Points>(&part.primitives.value)) {
    s.index_count = p->count;
    s.mode = 0;
  }
  // The bounds of the stored (single-precision) positions, so that they match the data exactly.
  const Point& o = part.reference_point;
  if (vertices == 0) {
    s.min = s.max = {0.0 - o.x, 0.0 - o.y, 0.0 - o.z};
  } else if (part.vertices.empty()) {
    offset_bounds(part.offsets, s.min, s.max);
  } else {
    s.min = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()};
    s.max = {-s.min[0], -s.min[1], -s.min[2]};
    std::array<bool, 3> nan{};
    each_position_offset(part, [&](const Float3& f) {
      for (int a = 0; a < 3; ++a) {
        const double d = f[a];
        if (!std::isfinite(d)) nan[a] = true;
        s.min[a] = std::min(s.min[a], d);
        s.max[a] = std::max(s.max[a], d);
      }
    });
    for (int a = 0; a < 3; ++a)
      if (nan[a]) s.min[a] = s.max[a] = std::numeric_limits<double>::quiet_NaN();
  }
  s.described_texcoords = gltf_subpart_has_texcoords(part, with_images);
  return s;
}

namespace {

std::uint64_t padded_index_length(const PartSummary& s) {
  const std::uint64_t n = 2 * s.index_count;
  return n % 4 == 0 ? n : n + 2;
}

JsonValue triple(const std::array<double, 3>& v) {
  JsonValue a = JsonValue::array();
  for (double d : v) a.push(d);
  return a;
}

JsonValue view(std::uint64_t length, std::uint64_t offset, std::optional<int> target) {
  JsonValue v = JsonValue::object();
  v.add("buffer", 0).add("byteLength", length).add("byteOffset", offset);
  if (target) v.add("target", *target);
  return v;
}

JsonValue accessor(std::uint64_t view_index, int component, std::uint64_t count, std::string_view type) {
  JsonValue a = JsonValue::object();
  a.add("bufferView", view_index).add("componentType", component).add("count", count).add("type", type);
  return a;
}

JsonValue int_triple(int a, int b, int c) {
  JsonValue v = JsonValue::array();
  v.push(a).push(b).push(c);
  return v;
}

} // namespace

GltfDocumentHead gltf_document_head(const kyr_geometry::GeometryCommon& common) {
  return GltfDocumentHead{common.name, pick_preferred_color(common.attributes, PreferredColor::Constrained)};
}

namespace {

/// The document up to its meshes and nodes: the views, accessors, buffer, materials (with images
/// their textures, images and sampler), asset and scene. Parts are summarised first.
struct DocumentBase {
  JsonValue root = JsonValue::object();
  std::vector<PartSummary> summaries;
  bool with_images = false;
};

// Each part summarised on its own (in parallel); the first failure in part order counts.
Result<std::vector<GltfPartSummary>> summarise_parts(std::span<const GltfSubpart> parts, const BinImageBuffer* images) {
  const bool with_images = gltf_has_images(images);
  std::vector<Result<GltfPartSummary>> summaries(parts.size());
  tbb::parallel_for(std::size_t{0}, parts.size(),
                    [&](std::size_t i) { summaries[i] = summarise_part(parts[i], with_images); });
  std::vector<GltfPartSummary> out;
  out.reserve(parts.size());
  for (auto& s : summaries) {
    if (!s) return std::unexpected(std::move(s).error());
    out.push_back(*s);
  }
  return out;
}

/// The views and accessors of the BIN chunk, in its order; accessor i describes view i.
struct BufferLayout {
  JsonValue views = JsonValue::array();
  JsonValue accessors = JsonValue::array();
  std::uint64_t next_view = 0;     ///< the number of accessors (the first image's view)
  std::uint64_t buffer_length = 0; ///< the whole BIN chunk, images included
};

/// Each part's indices and positions, then its colours, texture coordinates and normals where it
/// has them; the part's view numbers are noted in its summary.
void lay_out_parts(std::vector<PartSummary>& summaries, BufferLayout& l) {
  std::uint64_t& next = l.next_view;
  std::uint64_t offset = 0;
  for (auto& s : summaries) {
    s.base = next;
    const std::uint64_t idx_len = padded_index_length(s);
    l.views.push(view(idx_len, offset, kElementArrayBuffer));
    l.accessors.push(accessor(next++, kUnsignedShort, s.index_count, "SCALAR"));
    l.views.push(view(12 * s.vertices, offset + idx_len, kArrayBuffer));
    JsonValue pos = accessor(next++, kFloat, s.vertices, "VEC3");
    pos.add("min", triple(s.min)).add("max", triple(s.max));
    l.accessors.push(std::move(pos));
    offset += idx_len + 12 * s.vertices;
    if (s.colors != 0) {
      l.views.push(view(4 * s.colors, offset, kArrayBuffer));
      s.color_view = next;
      JsonValue c = accessor(next++, kUnsignedByte, s.colors, "VEC4");
      c.add("normalized", true);
      l.accessors.push(std::move(c));
      offset += 4 * s.colors;
    }
    if (s.described_texcoords) {
      l.views.push(view(8 * s.texcoords, offset, kArrayBuffer));
      s.texcoord_view = next;
      l.accessors.push(accessor(next++, kFloat, s.texcoords, "VEC2"));
      offset += 8 * s.texcoords;
    }
    if (s.normals != 0) {
      l.views.push(view(12 * s.normals, offset, kArrayBuffer));
      s.normal_view = next;
      l.accessors.push(accessor(next++, kFloat, s.normals, "VEC3"));
      offset += 12 * s.normals;
    }
  }
  l.buffer_length = offset;
}

/// One view per image after the parts' data (views without accessors).
void lay_out_images(const BinImageBuffer& images, BufferLayout& l) {
  for (std::uint64_t len : images.lengths) {
    l.views.push(view(len, l.buffer_length, std::nullopt));
    l.buffer_length += len;
  }
}

/// The accessors, asset, buffer views and the one buffer.
void add_buffers(JsonValue& root, BufferLayout&& l) {
  root.add("accessors", std::move(l.accessors));
  JsonValue asset = JsonValue::object();
  asset.add("version", "2.0").add("generator", "KYR 3");
  root.add("asset", std::move(asset));
  root.add("bufferViews", std::move(l.views));
  JsonValue buffers = JsonValue::array();
  JsonValue b = JsonValue::object();
  b.add("byteLength", l.buffer_length);
  buffers.push(std::move(b));
  root.add("buffers", std::move(buffers));
}

/// Material 0: the geometry's colour, untextured.
JsonValue color_material(const kyr_geometry::Color& color) {
  JsonValue factor = JsonValue::array();
  factor.push(static_cast<double>(color.r))
      .push(static_cast<double>(color.g))
      .push(static_cast<double>(color.b))
      .push(static_cast<double>(color.a));
  JsonValue pbr = JsonValue::object();
  pbr.add("metallicFactor", 0).add("roughnessFactor", 1).add("baseColorFactor", std::move(factor));
  JsonValue m = JsonValue::object();
  m.add("pbrMetallicRoughness", std::move(pbr))
      .add("emissiveFactor", int_triple(0, 0, 0))
      .add("alphaMode", "OPAQUE")
      .add("doubleSided", true);
  return m;
}

/// The textured material of texture `i`.
JsonValue texture_material(std::size_t i) {
  JsonValue tex_ref = JsonValue::object();
  tex_ref.add("index", i);
  JsonValue pbr = JsonValue::object();
  pbr.add("metallicFactor", 0).add("roughnessFactor", 1).add("baseColorTexture", std::move(tex_ref));
  JsonValue m = JsonValue::object();
  m.add("pbrMetallicRoughness", std::move(pbr))
      .add("emissiveFactor", int_triple(0, 0, 0))
      .add("alphaMode", "MASK")
      .add("doubleSided", true);
  return m;
}

/// Per image a textured material (appended to `materials`), a texture and an image over its view;
/// one clamping sampler for all.
void add_images(JsonValue& root, JsonValue& materials, const BinImageBuffer& images, std::uint64_t first_image_view) {
  JsonValue textures = JsonValue::array();
  JsonValue image_list = JsonValue::array();
  for (std::size_t i = 0; i < images.lengths.size(); ++i) {
    materials.push(texture_material(i));
    JsonValue t = JsonValue::object();
    t.add("source", i).add("sampler", 0);
    textures.push(std::move(t));
    JsonValue im = JsonValue::object();
    im.add("bufferView", first_image_view + i).add("mimeType", "image/png");
    image_list.push(std::move(im));
  }
  JsonValue samplers = JsonValue::array();
  JsonValue sampler = JsonValue::object();
  sampler.add("wrapS", 33071).add("wrapT", 33071);
  samplers.push(std::move(sampler));
  root.add("images", std::move(image_list));
  root.add("samplers", std::move(samplers));
  root.add("textures", std::move(textures));
}

/// Scene 0, whose one root is node 0.
void add_scene(JsonValue& root) {
  root.add("scene", 0);
  JsonValue scenes = JsonValue::array();
  JsonValue scene = JsonValue::object();
  JsonValue scene_nodes = JsonValue::array();
  scene_nodes.push(0);
  scene.add("name", "Scene").add("nodes", std::move(scene_nodes));
  scenes.push(std::move(scene));
  root.add("scenes", std::move(scenes));
}

Result<DocumentBase> begin_document(const GltfDocumentHead& head, std::span<const GltfPartSummary> parts,
                                    const BinImageBuffer* images) {
  if (parts.empty()) return kyr_helper::fail_message("glTF tileset is empty (empty geometry)");
  DocumentBase d;
  d.with_images = gltf_has_images(images);
  d.summaries.reserve(parts.size());
  for (const auto& s : parts) d.summaries.push_back(PartSummary{s});
  BufferLayout layout;
  lay_out_parts(d.summaries, layout);
  if (d.with_images) lay_out_images(*images, layout);
  const std::uint64_t first_image_view = layout.next_view;
  add_buffers(d.root, std::move(layout));
  // Materials: 0 is the geometry's colour; with images, one textured material per image.
  JsonValue materials = JsonValue::array();
  materials.push(color_material(head.color));
  if (d.with_images) add_images(d.root, materials, *images, first_image_view);
  d.root.add("materials", std::move(materials));
  add_scene(d.root);
  return d;
}

/// The one primitive of a part's mesh.
JsonValue part_primitives(const PartSummary& s, std::uint64_t material) {
  JsonValue attributes = JsonValue::object();
  attributes.add("POSITION", s.base + 1);
  if (s.color_view != kUnsetIndex) attributes.add("COLOR_0", s.color_view);
  if (s.texcoord_view != kUnsetIndex) attributes.add("TEXCOORD_0", s.texcoord_view);
  if (s.normal_view != kUnsetIndex) attributes.add("NORMAL", s.normal_view);
  JsonValue prim = JsonValue::object();
  prim.add("attributes", std::move(attributes)).add("indices", s.base).add("material", material).add("mode", s.mode);
  JsonValue prims = JsonValue::array();
  prims.push(std::move(prim));
  return prims;
}

/// One mesh per part, named after the document and the part's first view.
JsonValue part_meshes(const DocumentBase& d, std::string_view name) {
  JsonValue meshes = JsonValue::array();
  for (const auto& s : d.summaries) {
    JsonValue mesh = JsonValue::object();
    mesh.add("name", fmt::format("{}_{}", name, s.base)).add("primitives", part_primitives(s, d.with_images ? 1 : 0));
    meshes.push(std::move(mesh));
  }
  return meshes;
}

JsonValue index_run(std::uint64_t first, std::uint64_t end) {
  JsonValue a = JsonValue::array();
  for (std::uint64_t i = first; i < end; ++i) a.push(i);
  return a;
}

/// The node tree of a section document: breadth first, each node's children a run of indices.
class SectionNodes {
public:
  explicit SectionNodes(std::string doc) : doc_(std::move(doc)) {}
  void add_section_node(std::string_view name, std::uint64_t child_count, const std::array<double, 3>& translation) {
    const std::uint64_t first = next_;
    next_ += child_count;
    JsonValue n = JsonValue::object();
    n.add("name", fmt::format("{}_{}", doc_, name)).add("translation", triple(translation)).add("children", index_run(first, next_));
    nodes_.push(std::move(n));
  }
  void add_mesh_node(std::uint64_t mesh, std::string name) {
    JsonValue n = JsonValue::object();
    n.add("mesh", mesh).add("name", std::move(name));
    nodes_.push(std::move(n));
  }
  JsonValue take() { return std::move(nodes_); }

private:
  std::string doc_;
  std::uint64_t next_ = 1;
  JsonValue nodes_ = JsonValue::array();
};

kyr_geometry::Color grey(float level) {
  kyr_geometry::Color c;
  c.a = 1.0f, c.r = level, c.g = level, c.b = level;
  return c;
}

/// "{doc}_{kind}_{c}" with c counted per kind across the document.
std::string counted_kind_name(std::string_view doc, std::uint8_t kind, std::map<std::uint8_t, std::uint64_t>& counters) {
  return fmt::format("{}_{}_{}", doc, part_kind_name(kind), counters[kind]++);
}

} // namespace

Result<std::string> build_gltf_json(const GltfDocumentHead& head, std::span<const GltfSubpart> parts,
                                    const BinImageBuffer* images) {
  if (parts.empty()) return kyr_helper::fail_message("glTF tileset is empty (empty geometry)");
  KYR_TRY(const auto summaries, summarise_parts(parts, images));
  return build_gltf_json(head, std::span<const GltfPartSummary>(summaries), images);
}

Result<std::string> build_gltf_json(const GltfDocumentHead& head, std::span<const GltfPartSummary> parts,
                                    const BinImageBuffer* images) {
  KYR_TRY(auto d, begin_document(head, parts, images));
  d.root.add("meshes", part_meshes(d, head.name));
  JsonValue nodes = JsonValue::array();
  {
    const auto& o = d.summaries.front().origin;
    JsonValue root_node = JsonValue::object();
    root_node.add("name", head.name)
        .add("translation", triple({o.x, o.y, o.z}))
        .add("children", index_run(1, d.summaries.size() + 1));
    nodes.push(std::move(root_node));
  }
  for (std::size_t k = 0; k < d.summaries.size(); ++k) {
    JsonValue n = JsonValue::object();
    n.add("mesh", k).add("name", fmt::format("{}_{}_{}", head.name, part_kind_name(d.summaries[k].kind), k));
    nodes.push(std::move(n));
  }
  d.root.add("nodes", std::move(nodes));
  return kyr_helper::json_text(d.root, kyr_helper::kCompactSortedJson);
}

Result<std::string> build_sgrid_gltf_json(std::span<const GltfSubpart> parts, const SectionCounts& counts,
                                          bool volume_planes) {
  std::uint64_t announced = 0;
  for (const auto& list : counts)
    for (std::uint64_t c : list) announced += c;
  if (announced != parts.size())
    return kyr_helper::fail_message(
        fmt::format("The s-grid sections announce {} parts but {} were made", announced, parts.size()));
  if (parts.empty()) return kyr_helper::fail_message("glTF tileset is empty (empty geometry)");
  KYR_TRY(const auto summaries, summarise_parts(parts, nullptr));
  KYR_TRY(auto d, begin_document(GltfDocumentHead{"sgrid", grey(0.5f)}, summaries, nullptr));
  d.root.add("meshes", part_meshes(d, "sgrid"));
  SectionNodes nodes("sgrid");
  const auto& o = d.summaries.front().origin;
  const auto kind = volume_planes ? SGridCompanionOutput::VolumePlanes : SGridCompanionOutput::Wireframes;
  nodes.add_section_node(companion_output_text(kind), 3, {o.x, o.y, o.z});
  static constexpr std::array<std::string_view, 3> kDirections{"xy", "xz", "yz"};
  for (std::size_t dir = 0; dir < 3; ++dir)
    nodes.add_section_node(fmt::format("{}_sections", kDirections[dir]), counts[dir].size(), {0, 0, 0});
  for (std::size_t dir = 0; dir < 3; ++dir)
    for (std::size_t i = 0; i < counts[dir].size(); ++i)
      nodes.add_section_node(fmt::format("{}_section_{}", kDirections[dir], i), counts[dir][i], {0, 0, 0});
  std::map<std::uint8_t, std::uint64_t> counters;
  for (std::size_t k = 0; k < d.summaries.size(); ++k)
    nodes.add_mesh_node(k, counted_kind_name("sgrid", d.summaries[k].kind, counters));
  d.root.add("nodes", nodes.take());
  return kyr_helper::json_text(d.root, kyr_helper::kCompactSortedJson);
}

Result<std::string> build_voxet_gltf_json(const std::array<std::uint64_t, 3>& template_counts,
                                          std::span<const GltfSubpart> parts, const BinImageBuffer* images,
                                          const std::array<Point, 3>& steps, const kyr_geometry::GridBound& bounds,
                                          std::uint8_t style) {
  if (template_counts[0] + template_counts[1] + template_counts[2] != parts.size())
    return kyr_helper::fail_message(fmt::format("The voxet section templates announce {} parts but {} were made",
                                                template_counts[0] + template_counts[1] + template_counts[2],
                                                parts.size()));
  if (parts.empty()) return kyr_helper::fail_message("glTF tileset is empty (empty geometry)");
  KYR_TRY(const auto summaries, summarise_parts(parts, images));
  KYR_TRY(auto d, begin_document(GltfDocumentHead{"voxet", grey(0.8f)}, summaries, images));
  const auto extent = kyr_geometry::grid_bounds_extent(bounds);
  // xy sections step along w, xz along v, yz along u.
  const std::array<std::uint64_t, 3> section_counts{extent[2], extent[1], extent[0]};
  const std::array<Point, 3> section_steps{steps[2], steps[1], steps[0]};
  SectionNodes nodes("voxet");
  const auto& o = d.summaries.front().origin;
  // Style 0 wireframes, 1 volume planes, any other value planes.
  const auto kind = style == 0   ? VoxetCompanionOutput::Wireframes
                    : style == 1 ? VoxetCompanionOutput::VolumePlanes
                                 : VoxetCompanionOutput::Planes;
  nodes.add_section_node(companion_output_text(kind), 3, {o.x, o.y, o.z});
  static constexpr std::array<std::string_view, 3> kDirections{"xy", "xz", "yz"};
  for (std::size_t dir = 0; dir < 3; ++dir)
    nodes.add_section_node(fmt::format("{}_sections", kDirections[dir]), section_counts[dir], {0, 0, 0});
  for (std::size_t dir = 0; dir < 3; ++dir) {
    std::array<double, 3> t{0, 0, 0};
    for (std::uint64_t i = 0; i < section_counts[dir]; ++i) {
      nodes.add_section_node(fmt::format("{}_section_{}", kDirections[dir], i), template_counts[dir], t);
      t[0] += section_steps[dir].x, t[1] += section_steps[dir].y, t[2] += section_steps[dir].z;
    }
  }
  JsonValue meshes = JsonValue::array();
  std::map<std::uint8_t, std::uint64_t> counters;
  std::uint64_t mesh_counter = 0, ordinal = 0;
  std::size_t position = 0;
  for (std::size_t dir = 0; dir < 3; ++dir) {
    for (std::uint64_t i = 0; i < section_counts[dir]; ++i) {
      for (std::size_t k = position; k < position + template_counts[dir]; ++k) {
        const auto& s = d.summaries[k];
        std::string name = counted_kind_name("voxet", s.kind, counters);
        nodes.add_mesh_node(mesh_counter++, name);
        const std::uint64_t material = s.texcoord_view != kUnsetIndex ? ordinal + 1 : 0;
        JsonValue mesh = JsonValue::object();
        mesh.add("name", std::move(name)).add("primitives", part_primitives(s, material));
        meshes.push(std::move(mesh));
      }
      if (d.with_images) ++ordinal;
    }
    position += template_counts[dir];
  }
  d.root.add("meshes", std::move(meshes));
  d.root.add("nodes", nodes.take());
  return kyr_helper::json_text(d.root, kyr_helper::kCompactSortedJson);
}

} // namespace kyr_writers::gltf
