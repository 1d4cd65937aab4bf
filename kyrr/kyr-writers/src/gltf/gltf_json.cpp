// The glTF JSON document of one GLB: buffer views and accessors over the BIN chunk in the order
// the container writes it (per part: indices, positions, colours, texture coordinates, normals;
// then the images), materials, one mesh and one node per part, and the scene.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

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
struct PartSummary {
  std::uint64_t vertices = 0, normals = 0, colors = 0, texcoords = 0;
  std::uint64_t index_count = 0;
  std::uint32_t mode = 0;
  std::uint8_t kind = 0;
  std::array<double, 3> min{}, max{};
  Point origin;
  bool described_texcoords = false;
  // view numbers
  std::uint64_t base = 0, color_view = kUnsetIndex, texcoord_view = kUnsetIndex, normal_view = kUnsetIndex;
};

Result<PartSummary> summarise_part(const GltfSubpart& part, bool with_images) {
  PartSummary s;
  if (part.vertices.size() > kMaxPartVertices) return kyr_helper::fail_message("glTF tile is too big (max 65535 points)");
  const auto kind = gltf_subpart_kind_index(part.style_code);
  if (!kind || std::holds_alternative<TilePrimitives::Tetrahedra>(part.primitives.value))
    return kyr_helper::fail_message("internal error: entered unreachable code: Should never tetra in glTF.");
  s.kind = *kind;
  s.vertices = part.vertices.size();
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
  if (part.vertices.empty()) {
    s.min = s.max = {0.0 - o.x, 0.0 - o.y, 0.0 - o.z};
  } else {
    s.min = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()};
    s.max = {-s.min[0], -s.min[1], -s.min[2]};
    std::array<bool, 3> nan{};
    for (const Point& v : part.vertices) {
      const std::array<double, 3> d{static_cast<float>(v.x - o.x), static_cast<float>(v.y - o.y),
                                    static_cast<float>(v.z - o.z)};
      for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(d[a])) nan[a] = true;
        s.min[a] = std::min(s.min[a], d[a]);
        s.max[a] = std::max(s.max[a], d[a]);
      }
    }
    for (int a = 0; a < 3; ++a)
      if (nan[a]) s.min[a] = s.max[a] = std::numeric_limits<double>::quiet_NaN();
  }
  s.described_texcoords = with_images && !is_wireframe_kind(s.kind) && s.texcoords > 0;
  return s;
}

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

Result<std::string> build_gltf_json(const GltfDocumentHead& head, std::span<const GltfSubpart> parts,
                                    const BinImageBuffer* images) {
  if (parts.empty()) return kyr_helper::fail_message("glTF tileset is empty (empty geometry)");
  const bool with_images = images != nullptr && !images->lengths.empty();
  std::vector<PartSummary> summaries;
  summaries.reserve(parts.size());
  for (const auto& p : parts) {
    KYR_TRY(auto s, summarise_part(p, with_images));
    summaries.push_back(s);
  }

  // Views in the order of the BIN chunk; accessor i describes view i.
  JsonValue views = JsonValue::array();
  JsonValue accessors = JsonValue::array();
  std::uint64_t next = 0;
  std::uint64_t offset = 0;
  std::uint64_t buffer_length = 0;
  for (auto& s : summaries) {
    s.base = next;
    const std::uint64_t idx_len = padded_index_length(s);
    views.push(view(idx_len, offset, kElementArrayBuffer));
    accessors.push(accessor(next++, kUnsignedShort, s.index_count, "SCALAR"));
    views.push(view(12 * s.vertices, offset + idx_len, kArrayBuffer));
    JsonValue pos = accessor(next++, kFloat, s.vertices, "VEC3");
    pos.add("min", triple(s.min)).add("max", triple(s.max));
    accessors.push(std::move(pos));
    offset += idx_len + 12 * s.vertices;
    if (s.colors != 0) {
      views.push(view(4 * s.colors, offset, kArrayBuffer));
      s.color_view = next;
      JsonValue c = accessor(next++, kUnsignedByte, s.colors, "VEC4");
      c.add("normalized", true);
      accessors.push(std::move(c));
      offset += 4 * s.colors;
    }
    if (s.described_texcoords) {
      views.push(view(8 * s.texcoords, offset, kArrayBuffer));
      s.texcoord_view = next;
      accessors.push(accessor(next++, kFloat, s.texcoords, "VEC2"));
      offset += 8 * s.texcoords;
    }
    if (s.normals != 0) {
      views.push(view(12 * s.normals, offset, kArrayBuffer));
      s.normal_view = next;
      accessors.push(accessor(next++, kFloat, s.normals, "VEC3"));
      offset += 12 * s.normals;
    }
  }
  buffer_length = offset;
  if (with_images) {
    for (std::uint64_t len : images->lengths) {
      views.push(view(len, offset, std::nullopt));
      offset += len;
    }
    buffer_length = offset;
  }

  JsonValue root = JsonValue::object();
  root.add("accessors", std::move(accessors));
  {
    JsonValue asset = JsonValue::object();
    asset.add("version", "2.0").add("generator", "KYR 3");
    root.add("asset", std::move(asset));
  }
  root.add("bufferViews", std::move(views));
  {
    JsonValue buffers = JsonValue::array();
    JsonValue b = JsonValue::object();
    b.add("byteLength", buffer_length);
    buffers.push(std::move(b));
    root.add("buffers", std::move(buffers));
  }

  // Materials: 0 is the geometry's colour; with images, one textured material per image.
  JsonValue materials = JsonValue::array();
  {
    JsonValue pbr = JsonValue::object();
    JsonValue color = JsonValue::array();
    color.push(static_cast<double>(head.color.r))
        .push(static_cast<double>(head.color.g))
        .push(static_cast<double>(head.color.b))
        .push(static_cast<double>(head.color.a));
    pbr.add("metallicFactor", 0).add("roughnessFactor", 1).add("baseColorFactor", std::move(color));
    JsonValue m = JsonValue::object();
    m.add("pbrMetallicRoughness", std::move(pbr))
        .add("emissiveFactor", int_triple(0, 0, 0))
        .add("alphaMode", "OPAQUE")
        .add("doubleSided", true);
    materials.push(std::move(m));
  }
  if (with_images) {
    JsonValue textures = JsonValue::array();
    JsonValue image_list = JsonValue::array();
    const std::uint64_t first_image_view = next;
    for (std::size_t i = 0; i < images->lengths.size(); ++i) {
      JsonValue tex_ref = JsonValue::object();
      tex_ref.add("index", i);
      JsonValue pbr = JsonValue::object();
      pbr.add("metallicFactor", 0).add("roughnessFactor", 1).add("baseColorTexture", std::move(tex_ref));
      JsonValue m = JsonValue::object();
      m.add("pbrMetallicRoughness", std::move(pbr))
          .add("emissiveFactor", int_triple(0, 0, 0))
          .add("alphaMode", "MASK")
          .add("doubleSided", true);
      materials.push(std::move(m));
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
  root.add("materials", std::move(materials));

  JsonValue meshes = JsonValue::array();
  JsonValue nodes = JsonValue::array();
  JsonValue children = JsonValue::array();
  const auto& o = summaries.front().origin;
  for (std::size_t k = 0; k < summaries.size(); ++k) {
    const auto& s = summaries[k];
    JsonValue attributes = JsonValue::object();
    attributes.add("POSITION", s.base + 1);
    if (s.color_view != kUnsetIndex) attributes.add("COLOR_0", s.color_view);
    if (s.texcoord_view != kUnsetIndex) attributes.add("TEXCOORD_0", s.texcoord_view);
    if (s.normal_view != kUnsetIndex) attributes.add("NORMAL", s.normal_view);
    JsonValue prim = JsonValue::object();
    prim.add("attributes", std::move(attributes))
        .add("indices", s.base)
        .add("material", with_images ? 1 : 0)
        .add("mode", s.mode);
    JsonValue prims = JsonValue::array();
    prims.push(std::move(prim));
    JsonValue mesh = JsonValue::object();
    mesh.add("name", fmt::format("{}_{}", head.name, s.base)).add("primitives", std::move(prims));
    meshes.push(std::move(mesh));
    children.push(k + 1);
  }
  {
    JsonValue root_node = JsonValue::object();
    root_node.add("name", head.name).add("translation", triple({o.x, o.y, o.z})).add("children", std::move(children));
    nodes.push(std::move(root_node));
  }
  for (std::size_t k = 0; k < summaries.size(); ++k) {
    JsonValue n = JsonValue::object();
    n.add("mesh", k).add("name", fmt::format("{}_{}_{}", head.name, part_kind_name(summaries[k].kind), k));
    nodes.push(std::move(n));
  }
  root.add("meshes", std::move(meshes));
  root.add("nodes", std::move(nodes));
  root.add("scene", 0);
  {
    JsonValue scenes = JsonValue::array();
    JsonValue scene = JsonValue::object();
    JsonValue scene_nodes = JsonValue::array();
    scene_nodes.push(0);
    scene.add("name", "Scene").add("nodes", std::move(scene_nodes));
    scenes.push(std::move(scene));
    root.add("scenes", std::move(scenes));
  }
  return kyr_helper::json_text(root, kyr_helper::kCompactSortedJson);
}

} // namespace kyr_writers::gltf
