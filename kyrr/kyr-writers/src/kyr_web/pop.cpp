// POP buffers of the web viewer: chunking, quantisation, level assignment, level files and the
// chunk document.

#include "kyr_writers/kyr_web/pop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/kd_tree.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::kyr_web {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

constexpr std::string_view kTarget = "kyr_writers::kyr_web::popgeo";

/// The working record of one mesh vertex within the current chunk.
struct PopVertex {
  // Stays -1 until a level file of the current chunk takes the vertex; from then on it is the
  // vertex's number within the chunk, counted on from level to level.
  std::int64_t output_index = -1;
  float u = 0, v = 0;
  float r = 0, g = 0, b = 0;
  // Steps within the current chunk's box, not the mesh's, so a vertex shared by two chunks can
  // have different values in each.
  std::array<std::uint16_t, 3> q{};
  std::array<std::uint8_t, 3> n{};
};

/// Triangles by vertex as offsets into one list (triangle order within a vertex ascending).
struct Adjacency {
  // Holds one entry more than there are vertices, so `offsets[v + 1]` exists for the last vertex
  // too.
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> triangles;
  std::span<const std::uint64_t> of(std::uint64_t v) const {
    return std::span<const std::uint64_t>(triangles).subspan(offsets[v], offsets[v + 1] - offsets[v]);
  }
};

// Counts the triangles of each vertex, sums the counts to start offsets, then fills the list.
// Triangles (0,1,2) and (0,2,3) over four points give the offsets 0, 2, 3, 5, 6, so `of(2)` is
// entries 3 and 4, holding triangles 0 and 1. Vertex indices are used unguarded, so the mesh has
// to pass `check_triangle_indices` first. A triangle that names a vertex twice is listed twice for
// it.
Adjacency vertex_triangles(const kg::TriangleMesh& mesh) {
  Adjacency a;
  a.offsets.assign(mesh.points.size() + 1, 0);
  for (const auto& t : mesh.primitives)
    for (auto v : t.vertices) ++a.offsets[v + 1];
  // The counts were stored one slot further on, so the running sum leaves each vertex's start in
  // its own slot and its end in the next.
  for (std::size_t i = 1; i < a.offsets.size(); ++i) a.offsets[i] += a.offsets[i - 1];
  a.triangles.resize(a.offsets.back());
  // The next free slot per vertex. It is a copy because advancing `offsets` itself would destroy
  // the ranges that `of` reads.
  std::vector<std::uint64_t> fill(a.offsets.begin(), a.offsets.end() - 1);
  for (std::uint64_t ti = 0; ti < mesh.primitives.size(); ++ti)
    for (auto v : mesh.primitives[ti].vertices) a.triangles[fill[v]++] = ti;
  return a;
}

// Takes the first point-aligned Float64 property of that name; one with the same name but another
// type or alignment is passed over. The pointer leads into the mesh and lives no longer than it
// does.
const kg::PropertyContainer<double>* find_f64(const kg::TriangleMesh& mesh, std::string_view name) {
  for (const auto& p : mesh.common.properties)
    if (p.alignment == kg::PropertyAlignment::PointAligned && p.type() == kg::PropertyValueType::Float64 &&
        p.name == name)
      return &p.values.as<kg::PropertyValueType::Float64>();
  return nullptr;
}

// Maps -1..1 to 0..255, rounding down: -1 gives 0, 0 gives 127 and 1 gives 255. The negated
// comparison also catches NaN, whose conversion to an integer would be undefined; values above the
// range end at 255.
std::uint8_t normal_byte(double n) {
  const double b = std::floor((n * 0.5 + 0.5) * 255.0);
  if (!(b >= 0.0)) return 0;
  return static_cast<std::uint8_t>(std::min(b, 255.0));
}

/// The texture's file name: the final component of the path; none without a texture path.
Result<std::optional<std::string>> pop_texture_name(const X3domOptions& option) {
  const auto* t = std::get_if<X3domOptions::Texture>(&option.value);
  if (t == nullptr || !t->texture) return std::optional<std::string>{};
  // "maps/a.png" gives "a.png". A path that ends in a slash has an empty final component and is
  // refused below, as are "." and "..".
  const auto name = std::filesystem::path(*t->texture).filename();
  if (name.empty() || name == "." || name == "..") return kyr_helper::fail_message("Is there.");
  const std::string& text = name.native();
  if (kyr_helper::codec::utf8_error(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
    return kyr_helper::fail_message("Goes both ways.");
  return std::optional<std::string>(text);
}

// Zero counts as one digit; 9 gives 1 and 10 gives 2.
unsigned decimal_digits(std::uint64_t n) {
  unsigned d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

/// Everything one walk over the chunks shares.
struct PopContext {
  const kg::TriangleMesh& mesh;
  OutputTarget& target;
  // Indexed by mesh vertex; not read for a colour-only run, which may therefore pass none.
  std::span<const std::array<double, 3>> normals;
  const Adjacency& adjacency;
  const PopColouring& colouring;
  const X3domOptions& texture_option;
  std::vector<PopFileDescriptor>& files; // one descriptor per written POP file, in walk order
  // Set both or neither; while null, u and v come from the projection onto the mesh box.
  const kg::PropertyContainer<double>* tex_u = nullptr;
  const kg::PropertyContainer<double>* tex_v = nullptr;
  PopBox mesh_box{};
  // How many levels the triangles are spread over. This can be lower than the number of level
  // files written per chunk, which stays `kPopLevels`.
  std::uint32_t levels = kPopLevels;
  std::string prefix{};
  unsigned width = 1; // digits of the padded chunk number
  // One record per mesh vertex, reused by each chunk. Values from an earlier chunk remain until
  // `quantise_pop_chunk` overwrites them.
  std::vector<PopVertex> vertices{};
  // The added 1 keeps the initial 0 free to mean "no chunk yet". Stamping with the chunk number
  // avoids clearing the whole array for each chunk.
  std::vector<std::uint64_t> assigned{}; // chunk number + 1 of the chunk that placed a triangle
  std::vector<std::uint64_t> seen{};     // chunk number + 1 of the chunk that last prepared a vertex
  // Goes into the file names and both stamps, so it may change only once a leaf is finished.
  std::uint64_t chunk = 0;
  std::vector<std::uint64_t> corners{};                // the current leaf's corners
  std::vector<std::vector<std::uint64_t>> level_lists{}; // the current leaf's triangles per level
};

// Calls `f` with repeats: a corner comes up once for each listing of a triangle that holds it.
// Callers that need it once must filter, as `chunk_corners` does.
template <typename F>
void for_chunk_corners(const PopContext& c, std::span<const std::uint64_t> chunk_vertices, F&& f) {
  for (auto v : chunk_vertices)
    for (auto ti : c.adjacency.of(v))
      for (auto corner : c.mesh.primitives[ti].vertices) f(corner);
}

/// Every corner of every triangle that uses a vertex of the chunk, each once, in order of first
/// appearance.
void chunk_corners(PopContext& c, std::span<const std::uint64_t> chunk_vertices, std::vector<std::uint64_t>& out) {
  // The result can include vertices of other leaves, because a triangle on the border reaches
  // across. A chunk vertex that no triangle uses doesn't appear, so it is neither prepared nor
  // written.
  out.clear();
  const std::uint64_t stamp = c.chunk + 1;
  for_chunk_corners(c, chunk_vertices, [&](std::uint64_t i) {
    if (c.seen[i] == stamp) return;
    c.seen[i] = stamp;
    out.push_back(i);
  });
}

// Spans the corners rather than just the leaf's own vertices, so border triangles lie inside the
// box and their far corners are quantised within its range. Boxes of neighbouring chunks can
// overlap for that reason.
PopBox pop_chunk_bounds(const PopContext& c, std::span<const std::uint64_t> corners) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  PopBox box{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (auto i : corners) {
    const auto& p = c.mesh.points[i];
    const std::array<double, 3> a{p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      box.min[k] = std::min(box.min[k], a[k]);
      box.max[k] = std::max(box.max[k], a[k]);
    }
  }
  return box;
}

// Null stands for the plain colouring, whose vertices get the colour 0, 0, 0.
const std::vector<std::array<std::uint8_t, 3>>* colours_of(const PopColouring& c) {
  if (const auto* m = std::get_if<PopColouring::ColourMapOnly>(&c.value)) return &m->colours;
  if (const auto* m = std::get_if<PopColouring::Coloured>(&c.value)) return &m->colours;
  return nullptr;
}

// Fills the working record of each corner from the mesh, the chunk's box and the colouring. It has
// to run before `assign_pop_levels`, which compares the quantised positions, and before the level
// files, which write the records out.
void quantise_pop_chunk(PopContext& c, std::span<const std::uint64_t> corners, const PopBox& box) {
  const bool colour_only = std::holds_alternative<PopColouring::ColourMapOnly>(c.colouring.value);
  const auto* colours = colours_of(c.colouring);
  // The projection uses the mesh's extent, not the chunk's, so a texture runs on across chunk
  // borders instead of starting again in each chunk.
  const double ex = c.mesh_box.max[0] - c.mesh_box.min[0];
  const double ey = c.mesh_box.max[1] - c.mesh_box.min[1];
  for (auto i : corners) {
    PopVertex& pv = c.vertices[i];
    const auto& p = c.mesh.points[i];
    const std::array<double, 3> a{p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) pv.q[k] = quantise_coordinate(a[k], box.min[k], box.max[k] - box.min[k]);
    if (colours != nullptr) {
      const auto& rgb = (*colours)[i];
      pv.r = static_cast<float>(rgb[0] / 255.0);
      pv.g = static_cast<float>(rgb[1] / 255.0);
      pv.b = static_cast<float>(rgb[2] / 255.0);
    } else {
      pv.r = pv.g = pv.b = 0.0f;
    }
    // The colour-only file holds nothing but r, g and b, so normals and texture coordinates get
    // fixed values and `normals` is left untouched.
    if (colour_only) {
      pv.n = {255, 255, 255};
      pv.u = pv.v = 0.0f;
    } else {
      const auto& n = c.normals[i];
      pv.n = {normal_byte(n[0]), normal_byte(n[1]), normal_byte(n[2])};
      // An axis on which the mesh is flat has no projection: 0 there instead of a non-finite value.
      double u = std::isfinite(ex) && ex > 0.0 ? (p.x - c.mesh_box.min[0]) / ex : 0.0;
      double v = std::isfinite(ey) && ey > 0.0 ? (p.y - c.mesh_box.min[1]) / ey : 0.0;
      // A vertex whose property value is missing, or that lies past the end of the property, keeps
      // the projected coordinate.
      if (c.tex_u != nullptr && i < c.tex_u->len())
        if (auto t = c.tex_u->get_owned(i)) u = *t;
      if (c.tex_v != nullptr && i < c.tex_v->len())
        if (auto t = c.tex_v->get_owned(i)) v = *t;
      pv.u = static_cast<float>(u);
      pv.v = static_cast<float>(v);
    }
    // A border vertex may carry its number from an earlier chunk. Without this reset it would
    // count as already written, and the new chunk would refer to a vertex it doesn't contain.
    pv.output_index = -1;
  }
}

// Puts each triangle into the coarsest level at which its three corners fall into different cells.
// With 16 levels, the corners (0,0,0), (40000,0,0), (0,40000,0) already differ at level 0, where
// the shift is 15 and 40000 becomes 1. For (0,0,0), (4,0,0), (0,4,0) the shift must drop to 2,
// which is level 13.
void assign_pop_levels(PopContext& c, std::span<const std::uint64_t> chunk_vertices,
                       std::vector<std::vector<std::uint64_t>>& level_lists) {
  const std::uint64_t stamp = c.chunk + 1;
  for (auto v : chunk_vertices)
    for (auto ti : c.adjacency.of(v)) {
      // A triangle is met once for each of its corners in this leaf but placed once. The stamp is
      // per chunk, so a triangle whose corners lie in two leaves is written in both chunks.
      if (c.assigned[ti] == stamp) continue;
      c.assigned[ti] = stamp;
      const auto& t = c.mesh.primitives[ti].vertices;
      const auto& a = c.vertices[t[0]].q;
      const auto& b = c.vertices[t[1]].q;
      const auto& d = c.vertices[t[2]].q;
      // Default for triangles with two corners in the same cell even at full precision: they go to
      // the last level and aren't dropped.
      std::uint32_t level = c.levels - 1;
      for (std::uint32_t k = 0; k < c.levels; ++k) {
        // The last level shifts by 0 and compares all 16 bits. With a single level that is the
        // only comparison, and every triangle lands in level 0 whatever it yields.
        const unsigned shift = c.levels - 1 - k;
        const auto cell = [shift](const std::array<std::uint16_t, 3>& q) {
          return std::array<unsigned, 3>{static_cast<unsigned>(q[0] >> shift), static_cast<unsigned>(q[1] >> shift),
                                         static_cast<unsigned>(q[2] >> shift)};
        };
        const auto ca = cell(a), cb = cell(b), cd = cell(d);
        // Two corners in one cell would collapse the triangle to a line or a point at this
        // precision, so the next finer level is tried.
        if (ca == cb || cb == cd || ca == cd) continue;
        level = k;
        break;
      }
      level_lists[level].push_back(ti);
    }
}

// Chunk 3 at level 5 gives "pop_3_5" for plain output without a prefix. With colour map id 7 and a
// width of 2 it gives "03_colormap_7_5" when coloured and "03_colormap_7" when colour-only, where
// the level is left out and all levels share one name.
std::string level_file_base(const PopContext& c, std::uint32_t level) {
  return std::visit(
      [&](const auto& col) -> std::string {
        using T = std::decay_t<decltype(col)>;
        if constexpr (std::is_same_v<T, PopColouring::Plain>)
          return fmt::format("{}_{}_{}", c.prefix.empty() ? std::string("pop") : c.prefix, c.chunk, level);
        else if constexpr (std::is_same_v<T, PopColouring::Coloured>)
          return fmt::format("{:0{}}_colormap_{}_{}", c.chunk, c.width, col.colour_map_id, level);
        else
          return fmt::format("{:0{}}_colormap_{}", c.chunk, c.width, col.colour_map_id);
      },
      c.colouring.value);
}

/// Appends one vertex in the interleaved layout of coloured level files through `emit`, 32 bytes:
/// x, y, z (16-bit), nx, ny, nz (8-bit), three zero bytes, then u, v, r, g, b (32-bit floats).
template <typename Emit>
inline void push_pop_vertex(const PopVertex& pv, const Emit& emit) {
  for (auto q : pv.q) emit(q);
  for (auto n : pv.n) emit(n);
  // The padding brings the 9 bytes before it to 12, so the floats that follow start at a multiple
  // of 4.
  for (int z = 0; z < 3; ++z) emit(std::uint8_t{0});
  emit(pv.u);
  emit(pv.v);
  emit(pv.r);
  emit(pv.g);
  emit(pv.b);
}

/// Appends one vertex's colour through `emit`, 12 bytes: r, g, b (32-bit floats).
template <typename Emit>
inline void push_pop_vertex_colour(const PopVertex& pv, const Emit& emit) {
  emit(pv.r);
  emit(pv.g);
  emit(pv.b);
}

/// Writes the sixteen level files of the chunk; fills the levels and returns (indices, vertices).
Result<std::pair<std::uint64_t, std::uint64_t>> write_pop_level_files(
    PopContext& c, const std::vector<std::vector<std::uint64_t>>& level_lists, std::vector<PopLevel>& levels_out) {
  const bool colour_only = std::holds_alternative<PopColouring::ColourMapOnly>(c.colouring.value);
  const bool plain = std::holds_alternative<PopColouring::Plain>(c.colouring.value);
  const bool coloured = std::holds_alternative<PopColouring::Coloured>(c.colouring.value);
  // Runs on through all levels and isn't reset per file. If level 0 holds triangle (a,b,c), its
  // vertices become 0, 1, 2; a triangle (a,c,d) in level 1 then adds d alone as 3 and is written
  // as 0, 2, 3. A level's indices therefore make sense only together with the vertices of the
  // levels before it.
  std::uint64_t next = 0;
  std::uint64_t total_indices = 0;
  std::uint64_t total_vertices = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> fresh;
  // Goes over `kPopLevels` even when the triangles are spread over fewer levels. The remaining
  // files are opened and listed with counts of 0.
  for (std::uint32_t level = 0; level < kPopLevels; ++level) {
    const std::string base = level_file_base(c, level);
    // The colour-only file is one file for all levels: the same registration each time.
    Result<OutputFile> opened = colour_only ? c.target.open_file(base, "bin") : open_fresh_file(c.target, base, "bin");
    KYR_TRY(auto file, std::move(opened));
    fresh.clear();
    static const std::vector<std::uint64_t> none;
    const auto& tris = level < level_lists.size() ? level_lists[level] : none;
    // Number the level's new vertices first, so the file's size is known and the bytes are
    // filled in place.
    for (auto ti : tris)
      for (auto corner : c.mesh.primitives[ti].vertices) {
        PopVertex& pv = c.vertices[corner];
        // A vertex is stored in the first level that uses it and merely referred to afterwards.
        // Colouring plays no part in the numbering, so colour-only data follows the same vertex
        // order as the geometry written with the same levels.
        if (pv.output_index < 0) {
          pv.output_index = static_cast<std::int64_t>(next++);
          fresh.push_back(corner);
        }
      }
    // Must match what is emitted below, because the buffer is sized from it and `emit` doesn't
    // check bounds. Two triangles with four new vertices take 24 + 4 * 29 = 140 bytes when plain.
    const std::size_t per_vertex = plain ? 12 + 8 + 6 + 3 : coloured ? 32 : 12;
    bytes.resize((colour_only ? 0 : 12 * tris.size()) + per_vertex * fresh.size());
    std::uint8_t* out = bytes.data();
    const auto emit = [&out](auto v) {
      // The values are copied in the machine's own byte order, so the files are little-endian only
      // if the machine is.
      static_assert(std::endian::native == std::endian::little);
      std::memcpy(out, &v, sizeof v);
      out += sizeof v;
    };
    if (!colour_only)
      for (auto ti : tris)
        for (auto corner : c.mesh.primitives[ti].vertices)
          emit(static_cast<std::uint32_t>(c.vertices[corner].output_index));
    // Plain files keep each attribute in a block of its own: colours, texture coordinates,
    // positions, normals. Going from 4-byte to 2-byte to 1-byte values, each block starts at a
    // multiple of its value size without padding.
    if (plain) {
      for (auto i : fresh) push_pop_vertex_colour(c.vertices[i], emit);
      for (auto i : fresh) {
        emit(c.vertices[i].u);
        emit(c.vertices[i].v);
      }
      for (auto i : fresh)
        for (auto q : c.vertices[i].q) emit(q);
      for (auto i : fresh)
        for (auto n : c.vertices[i].n) emit(n);
    } else if (coloured) {
      for (auto i : fresh) push_pop_vertex(c.vertices[i], emit);
    } else {
      for (auto i : fresh) push_pop_vertex_colour(c.vertices[i], emit);
    }
    if (out != bytes.data() + bytes.size()) kyr_helper::panic("POP level size miscounted");
    if (!bytes.empty()) KYR_TRY_VOID(file.write(std::span<const std::uint8_t>(bytes)));
    const std::uint64_t index_count = 3 * static_cast<std::uint64_t>(tris.size());
    // Counts cover this level alone: `fresh` holds the vertices added here, not those its
    // triangles borrow from earlier levels.
    levels_out.push_back(PopLevel{file.name(), index_count, fresh.size()});
    total_indices += index_count;
    total_vertices += fresh.size();
  }
  return std::pair{total_indices, total_vertices};
}

JsonValue xyz_json(const std::array<double, 3>& a) {
  auto o = JsonValue::object();
  o.add("x", a[0]);
  o.add("y", a[1]);
  o.add("z", a[2]);
  return o;
}

} // namespace

// A flat axis gets size 1 instead of 0, so a box from z = 5 to z = 5 has the z size 1. The
// threshold is absolute, not relative to the coordinates. Only the descriptor uses this size;
// `quantise_pop_chunk` takes the plain extent.
std::array<double, 3> pop_chunk_size(const PopBox& box) {
  std::array<double, 3> size{};
  for (int k = 0; k < 3; ++k) {
    const double e = box.max[k] - box.min[k];
    size[k] = std::abs(e) < std::numeric_limits<double>::epsilon() ? 1.0 : e;
  }
  return size;
}

// "texture" is the one key that can be absent. Levels keep their order, and their position in the
// array is the level number, including those with counts of 0.
JsonValue pop_file_descriptor_json(const PopFileDescriptor& chunk) {
  auto o = JsonValue::object();
  o.add("position", xyz_json(chunk.position));
  o.add("localPosition", xyz_json(chunk.local_position));
  o.add("size", xyz_json(chunk.size));
  o.add("minBoundingBox", xyz_json(chunk.min_bounding_box));
  o.add("totalVertexCount", chunk.total_vertex_count);
  o.add("totalIndexCount", chunk.total_index_count);
  auto levels = JsonValue::array();
  for (const auto& l : chunk.levels) {
    auto lo = JsonValue::object();
    lo.add("src", l.src);
    lo.add("indexCount", l.index_count);
    lo.add("vertexCount", l.vertex_count);
    levels.push(std::move(lo));
  }
  o.add("levels", std::move(levels));
  if (chunk.texture) o.add("texture", *chunk.texture);
  return o;
}

namespace {

/// The unit normal of every vertex: the normalised sum of the unit normals of its triangles
/// (degenerate ones add nothing); (0, 0, 0) where there is none. Each triangle's normal is
/// computed once.
std::vector<std::array<double, 3>> pop_vertex_normals(const kg::TriangleMesh& mesh, const Adjacency& adjacency) {
  std::vector<std::array<double, 3>> face(mesh.primitives.size());
  std::vector<std::uint8_t> valid(mesh.primitives.size(), 0);
  for (std::size_t t = 0; t < mesh.primitives.size(); ++t)
    if (auto n = kg::triangle_normal(mesh.primitives[t], mesh.points)) {
      face[t] = *n;
      valid[t] = 1;
    }
  std::vector<std::array<double, 3>> out(mesh.points.size(), {0, 0, 0});
  for (std::uint64_t v = 0; v < mesh.points.size(); ++v) {
    const auto tris = adjacency.of(v);
    if (tris.empty()) continue;
    // Each valid triangle counts equally, whatever its area, since unit normals are summed. Where
    // they cancel out the vertex keeps (0, 0, 0), which `normal_byte` turns into 127, 127, 127.
    kg::Vector3 sum{0, 0, 0};
    for (auto t : tris)
      if (valid[t])
        for (int k = 0; k < 3; ++k) sum[k] += face[t][k];
    if (auto u = kg::normalize_vector3(sum)) out[v] = *u;
  }
  return out;
}

/// Writes the POP file of every leaf below `node`, first child before second, appends each
/// leaf's descriptor to the context's list and runs the file number on per leaf; returns the
/// number of files written. The first failure ends the walk; what was written before it stays.
Result<std::uint64_t> write_pop_chunk_tree(const kg::KdNode& node, PopContext& c) {
  if (const auto* split = std::get_if<kg::KdNode::Split>(&node.node)) {
    KYR_TRY(auto first, write_pop_chunk_tree(*split->left, c));
    KYR_TRY(auto second, write_pop_chunk_tree(*split->right, c));
    return first + second;
  }
  const std::span<const std::uint64_t> chunk_vertices(std::get<kg::KdNode::Leaf>(node.node).indices);
  // The order matters: the corners define the box, the box the quantised positions, those the
  // levels, and the levels the files.
  chunk_corners(c, chunk_vertices, c.corners);
  const PopBox box = pop_chunk_bounds(c, c.corners);
  quantise_pop_chunk(c, c.corners, box);
  c.level_lists.resize(c.levels);
  // Clearing the inner lists rather than the outer one keeps their memory for the next leaf.
  for (auto& l : c.level_lists) l.clear();
  assign_pop_levels(c, chunk_vertices, c.level_lists);
  const auto size = pop_chunk_size(box);
  PopFileDescriptor file;
  KYR_TRY(auto counts, write_pop_level_files(c, c.level_lists, file.levels));
  KYR_TRY(file.texture, pop_texture_name(c.texture_option));
  // The position is the box's lower corner and the local position the offset from there to the
  // middle: x from 10 to 30 gives position 10, size 20 and local position 10.
  file.position = box.min;
  file.local_position = {size[0] * 0.5, size[1] * 0.5, size[2] * 0.5};
  file.size = size;
  file.total_index_count = counts.first;
  file.total_vertex_count = counts.second;
  c.files.push_back(std::move(file));
  // Comes last, because the stamps and file names above all use the number of the leaf being
  // written.
  ++c.chunk;
  return std::uint64_t{1};
}

// Shared core of the entry points. It expects checked triangle indices and an adjacency built from
// this same mesh. Normal and colour counts are compared before any file is opened. What happens to
// the descriptors afterwards depends on `output`: handed over, turned into text or written as a
// JSON file, and only the last returns a name.
Result<std::optional<std::string>> write_pop_mesh_with(const kg::TriangleMesh& mesh, OutputTarget& target,
                                                       std::span<const std::array<double, 3>> normals,
                                                       const Adjacency& adjacency, const PopColouring& colouring,
                                                       const X3domOptions& texture, const PopOutput& output,
                                                       const std::optional<std::string>& name) {
  const bool colour_only = std::holds_alternative<PopColouring::ColourMapOnly>(colouring.value);
  if (!colour_only && normals.size() != mesh.points.size())
    return kyr_helper::fail_message(
        fmt::format("POP mesh has {} vertices but {} normals", mesh.points.size(), normals.size()));
  if (const auto* colours = colours_of(colouring); colours != nullptr && colours->size() != mesh.points.size())
    return kyr_helper::fail_message(
        fmt::format("POP mesh has {} vertices but {} colours", mesh.points.size(), colours->size()));
  std::vector<PopFileDescriptor> chunks;
  PopContext c{mesh, target, normals, adjacency, colouring, texture, chunks};
  if (std::holds_alternative<PopOutput::JsonText>(output.value)) {
    // All triangles go into the first level, so that one file per chunk carries the whole geometry
    // at full 16-bit precision.
    c.levels = 1;
    c.prefix = std::get<PopOutput::JsonText>(output.value).prefix;
  } else if (const auto* chunks = std::get_if<PopOutput::Chunks>(&output.value)) {
    c.prefix = chunks->prefix;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  c.mesh_box = PopBox{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& p : mesh.points) {
    const std::array<double, 3> a{p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      c.mesh_box.min[k] = std::min(c.mesh_box.min[k], a[k]);
      c.mesh_box.max[k] = std::max(c.mesh_box.max[k], a[k]);
    }
  }
  if (!std::holds_alternative<X3domOptions::None>(texture.value)) {
    c.tex_u = find_f64(mesh, "tex_u");
    c.tex_v = find_f64(mesh, "tex_v");
    // One coordinate without the other is not used: a mesh that has just `tex_u` gets both from
    // the projection.
    if (c.tex_u == nullptr || c.tex_v == nullptr) c.tex_u = c.tex_v = nullptr;
  }
  c.vertices.assign(mesh.points.size(), PopVertex{});
  c.assigned.assign(mesh.primitives.size(), 0);
  c.seen.assign(mesh.points.size(), 0);

  static constexpr std::array<kg::Dim, 3> axes{kg::Dim::X, kg::Dim::Y, kg::Dim::Z};
  KYR_TRY(auto tree, kg::kd_tree_build_all(mesh.points, axes, kPopChunkVertices));
  const auto leaf_count = kg::kd_leaf_count(tree);
  // Taken from the number of leaves, not the highest chunk number: ten leaves, numbered 0 to 9,
  // are padded to "00" to "09".
  c.width = decimal_digits(leaf_count);
  chunks.reserve(leaf_count);
  KYR_TRY_VOID(write_pop_chunk_tree(tree, c));

  // The caller's list is replaced only after the whole walk succeeded; on failure it stays as it
  // was.
  if (const auto* list = std::get_if<PopOutput::Chunks>(&output.value)) {
    *list->chunks = std::move(chunks);
    return std::optional<std::string>{};
  }
  auto doc = JsonValue::array();
  for (const auto& chunk : chunks) doc.push(pop_file_descriptor_json(chunk));
  if (const auto* text = std::get_if<PopOutput::JsonText>(&output.value)) {
    *text->text = kyr_helper::json_text(doc);
    return std::optional<std::string>{};
  }
  // The name is joined on without a separator: "_a" gives "inline_a", and "inline_a_7" when
  // coloured with map id 7. Colour-only output gets no document, although its level files have
  // been written.
  std::string base;
  if (std::holds_alternative<PopColouring::Plain>(colouring.value)) {
    base = "inline" + name.value_or("");
  } else if (const auto* col = std::get_if<PopColouring::Coloured>(&colouring.value)) {
    base = fmt::format("inline{}_{}", name.value_or(""), col->colour_map_id);
  } else {
    return std::optional<std::string>{};
  }
  KYR_TRY(auto file, open_fresh_file(target, base, "json"));
  KYR_TRY_VOID(file.write(kyr_helper::json_text(doc)));
  return std::optional<std::string>(file.name());
}

} // namespace

Result<std::optional<std::string>> write_pop_mesh(const kg::TriangleMesh& mesh, OutputTarget& target,
                                                  std::span<const std::array<double, 3>> normals,
                                                  const PopColouring& colouring, const X3domOptions& texture,
                                                  const PopOutput& output, const std::optional<std::string>& name) {
  // Everything that can be refused is checked before the first file exists.
  KYR_TRY_VOID(check_triangle_indices(mesh));
  // Building the adjacency here relies on the index check above, as it uses the vertex numbers as
  // positions in its arrays.
  return write_pop_mesh_with(mesh, target, normals, vertex_triangles(mesh), colouring, texture, output, name);
}

// Grids are turned into a surface and passed back into this function, so the TIN case is where the
// writing happens. Normals are computed here from the mesh.
Result<std::optional<std::string>> write_popgeo_geometry(OutputTarget& target, kg::BufferedGeometry geometry,
                                                         const PopColouring& colouring, const X3domOptions& texture,
                                                         const std::optional<std::string>& name) {
  switch (geometry.tag()) {
  case kg::GeometryTag::Tin: {
    const auto& mesh = std::get<kg::TriangleMesh>(geometry.record());
    KYR_TRY_VOID(check_triangle_indices(mesh));
    const Adjacency adjacency = vertex_triangles(mesh);
    const auto normals = pop_vertex_normals(mesh, adjacency);
    return write_pop_mesh_with(mesh, target, normals, adjacency, colouring, texture, PopOutput{PopOutput::File{}},
                               name);
  }
  case kg::GeometryTag::SGrid: {
    // Refused, as by the other surface writers, when no face of its cells is a surface: an empty
    // hull would be written as success. The web cache's slices hand their hull over as a TIN.
    KYR_TRY(auto mesh, sgrid_surface(geometry, true));
    return write_popgeo_geometry(target, std::move(mesh), colouring, texture, name);
  }
  case kg::GeometryTag::Voxet: {
    const auto grid = kyr_algorithms::segmentable_grid(geometry);
    if (!grid) kyr_helper::panic("a grid without its segmentation view");
    KYR_TRY(auto mesh, kyr_algorithms::convert_to_mesh_shared_vertices(*grid, true));
    // Keeps the call below from being entered with anything but a triangle mesh.
    if (mesh.tag() != kg::GeometryTag::Tin)
      return kyr_helper::fail_message("The segmentation of the grid gave no triangle mesh");
    return write_popgeo_geometry(target, std::move(mesh), colouring, texture, name);
  }
  case kg::GeometryTag::ElevationGrid: {
    // Moves the record out, so `geometry` must not be used after this point.
    auto record = std::move(geometry).take_record();
    KYR_TRY(auto mesh, elevation_grid_surface(std::move(std::get<kg::RegularGrid>(record))));
    return write_popgeo_geometry(target, kg::BufferedGeometry::tin(std::move(mesh)), colouring, texture, name);
  }
  default:
    // Tetrahedral meshes included: their callers choose which triangles to show (the hull, every
    // face) and hand those over as TINs.
    return kyr_helper::fail_message("This is not implemented yet");
  }
}

// Rounds down and clamps: 0.5 gives 127, values above 1 give 255, and negative values and NaN give
// 0.
std::array<std::uint8_t, 3> colour_rgb8(const kg::Color& c) {
  const auto byte = [](float v) -> std::uint8_t {
    const double x = 255.0 * static_cast<double>(v);
    if (!(x > 0.0)) return 0;
    return static_cast<std::uint8_t>(std::min(x, 255.0));
  };
  return {byte(c.r), byte(c.g), byte(c.b)};
}

Result<std::optional<std::string>> write_popgeo_colored(OutputTarget& target, kg::BufferedGeometry geometry,
                                                        const X3domOptions& texture, const kg::ColormapSource& colormap,
                                                        std::string_view property,
                                                        const std::optional<std::string>& suffix) {
  // A profile or collection is coloured and written as the one geometry of its parts.
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  // The indices are checked before the conversion to triangles, with a message that names the
  // tetrahedron's vertex and the vertex count.
  if (geometry.tag() == kg::GeometryTag::Tetrahedral) {
    auto record = std::move(geometry).take_record();
    auto& tetra = std::get<kg::TetrahedralMesh>(record);
    for (const auto& t : tetra.primitives)
      for (auto v : t.vertices)
        if (v >= tetra.points.size())
          return kyr_helper::fail_message(
              fmt::format("Tetrahedron vertex index {} is past the {} vertices", v, tetra.points.size()));
    geometry = kg::BufferedGeometry::tin(kg::tetra_mesh_to_tin(std::move(tetra)));
  }
  // Read now, since `geometry` is moved away in the last call.
  const bool elevation = geometry.tag() == kg::GeometryTag::ElevationGrid;
  std::vector<std::array<std::uint8_t, 3>> colours;
  {
    // The colours are collected while `geometry` is still in place. Their number is compared with
    // the vertices only once the surface mesh exists, so a property whose length doesn't fit that
    // mesh is refused there, before any file is opened.
    KYR_TRY(const auto* values, kg::color::find_property_by_name(geometry.common(), property));
    KYR_TRY(auto iter, kg::color::colors_for_property(colormap, *values));
    colours.reserve(iter.remaining());
    while (auto c = iter.next()) colours.push_back(colour_rgb8(*c));
  }
  // Elevation grids get complete files with positions, normals and colours; other geometries get
  // just the colours in the chunk's vertex order.
  const PopColouring colouring = elevation ? PopColouring{PopColouring::Coloured{std::move(colours), colormap.id()}}
                                           : PopColouring{PopColouring::ColourMapOnly{std::move(colours), colormap.id()}};
  return write_popgeo_geometry(target, std::move(geometry), colouring, texture, suffix);
}

std::string KyrWebPopGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

// Writes the geometry uncoloured under the unsuffixed document name "inline". The name of the
// document is dropped, as only success or failure is reported.
Status popgeo_write_task(OutputTarget& target, GeometrySource& source, const X3domOptions& texture) {
  kyr_helper::tracing::Span span(kTarget, "popgeo_write_task");
  KYR_TRY(auto geometry, source.load());
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  KYR_TRY(auto document,
          write_popgeo_geometry(target, std::move(geometry), PopColouring{PopColouring::Plain{}}, texture, std::nullopt));
  (void)document;
  return {};
}

Status KyrWebPopGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  kyr_helper::tracing::Span span(kTarget, "write_file");
  warn_properties_left_out("The web viewer's POP format", source);
  return popgeo_write_task(target, source, settings_.x3dom_options);
}

} // namespace kyr_writers::kyr_web
