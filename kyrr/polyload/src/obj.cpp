#include "polyload/obj.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "kyr_geometryhelper/polygon_triangles.hpp"
#include "kyr_helper/mix64.hpp"
#include "kyr_helper/reader_warnings.hpp"
#include "kyr_helper/tracing.hpp"
#include "polyload/text.hpp"

namespace polyload {
namespace {

constexpr std::string_view kTarget = "polyload";

struct RefHash {
  std::size_t operator()(const VertexRef& r) const noexcept {
    std::uint64_t h = r.position_index * 0x9e3779b97f4a7c15ull;
    h ^= (r.texcoord_index + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull;
    h ^= (r.normal_index + 0x85157af5ull) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

/// The output vertex of each distinct corner triple: open addressing with the keys in the slots,
/// grown at half load. The slot follows the position index (the other two indices mixed in), so
/// that faces over neighbouring vertices probe neighbouring slots.
class RefIndex {
public:
  /// The index stored for `r`, or `next` after storing it; whether it was new.
  std::pair<std::uint32_t, bool> find_or_insert(const VertexRef& r, std::uint32_t next) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(r) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index == kEmpty) {
        s = Slot{r, next};
        ++count_;
        return {next, true};
      }
      if (s.key == r) return {s.index, false};
    }
  }
  std::size_t size() const { return count_; }

private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  struct Slot {
    VertexRef key;
    std::uint32_t index = kEmpty;
  };
  /// The position index plus a seeded mix of the other two: corners that share their texture
  /// coordinate and normal keep the locality of their positions, and a file cannot aim its
  /// corners at one slot.
  static std::size_t home(const VertexRef& r) {
    static const std::uint64_t seed = [] {
      std::random_device rd;
      return (std::uint64_t{rd()} << 32) ^ rd();
    }();
    return static_cast<std::size_t>(r.position_index + kyr_helper::mix64(r.texcoord_index ^ seed) +
                                    kyr_helper::mix64(r.normal_index + seed));
  }
  void grow() {
    // Small at first: a model of many groups builds a table per group, most of them tiny.
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.index == kEmpty) continue;
      for (std::size_t i = home(s.key) & mask;; i = (i + 1) & mask)
        if (slots_[i].index == kEmpty) {
          slots_[i] = s;
          break;
        }
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

/// Whether entry `i` of a list of `width` values per entry exists: width * i + width - 1 < len,
/// without wrap-around.
bool entry_in(std::uint64_t i, std::size_t width, std::size_t len) {
  return static_cast<unsigned __int128>(i) * width + (width - 1) < len;
}

/// The colour of position `p` appended to the mesh's colours, by the colour rule. A mesh that
/// uses a vertex without a colour while other vertices have one keeps its geometry: its colours
/// are dropped (`dropped` set) with a warning that counts the coloured vertices.
template <typename T>
void add_color(const ObjValues<T>& v, std::uint64_t p, std::vector<float>& out, bool& dropped) {
  const auto& c = v.colors;
  if (c.empty() || dropped) return;
  if (c.size() == 3 || c.size() == 4) {
    out.insert(out.end(), c.begin(), c.begin() + 3);
    return;
  }
  if (!entry_in(p, 3, c.size())) {
    KYR_WARN(kTarget, "Only {} of {} vertices carry a colour, and a face uses vertex {} without one: the model's "
                      "vertex colours are left out",
             c.size() / 3, v.positions.size() / 3, p + 1);
    out.clear();
    dropped = true;
    return;
  }
  out.insert(out.end(), c.begin() + 3 * p, c.begin() + 3 * p + 3);
}

/// The triangles of a face of four or more corners, as corner numbers of the face: the fan from
/// its first corner for a convex face, else a cut that covers the face alone (none for a face that
/// no cut over its corners covers, which the fault says). A face with a corner whose position the
/// file does not declare keeps the fan (that corner fails when added).
template <typename T>
kyr_geometryhelper::PolygonCutFault face_triangles(const ObjValues<T>& v, const VertexRef* f, std::uint32_t n,
                                                   std::vector<kyr_geometry::Point>& corners,
                                                   std::vector<kyr_geometryhelper::PolygonTriangle>& out) {
  corners.clear();
  corners.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint64_t p = f[k].position_index;
    if (!entry_in(p, 3, v.positions.size())) break;
    const T* xyz = v.positions.data() + 3 * p;
    corners.push_back({static_cast<double>(xyz[0]), static_cast<double>(xyz[1]), static_cast<double>(xyz[2])});
  }
  if (corners.size() == n) {
    auto cut = kyr_geometryhelper::cut_polygon(corners);
    out = std::move(cut.triangles);
    return cut.fault;
  }
  out.clear();
  for (std::size_t k = 2; k < n; ++k) out.push_back({0, k - 1, k});
  return kyr_geometryhelper::PolygonCutFault::None;
}

/// Walks the faces and hands each corner to `add` (corner -> LoadResult<void>); fills face_sizes.
template <typename T, typename Add>
LoadResult<void> walk_faces(const ObjValues<T>& v, const PendingFaces& faces, const ObjLoadOptions& o,
                            ObjMesh<T>& mesh, Add&& add) {
  const VertexRef* c = faces.corners.data();
  std::vector<kyr_geometry::Point> corners;
  std::vector<kyr_geometryhelper::PolygonTriangle> triangles;
  auto polygon_line = faces.polygon_lines.begin();
  std::size_t face_number = 0;
  const auto add_triangles = [&](const VertexRef* f, std::uint32_t n) -> LoadResult<void> {
    const auto fault = face_triangles(v, f, n, corners, triangles);
    if (fault != kyr_geometryhelper::PolygonCutFault::None) {
      while (polygon_line != faces.polygon_lines.end() && polygon_line->first < face_number) ++polygon_line;
      const std::uint64_t line =
          polygon_line != faces.polygon_lines.end() && polygon_line->first == face_number ? polygon_line->second : 0;
      mesh.cut_faults.push_back({line, static_cast<int>(fault), triangles.empty()});
    }
    for (const auto& t : triangles)
      for (std::size_t k : t)
        if (auto r = add(f[k]); !r) return r;
    return {};
  };
  // The face sizes are kept only once a face is no triangle: the triangles before it are counted
  // until then (a model of triangles alone keeps none, and allocates none).
  bool other_than_triangles = false;
  std::size_t triangles_before = 0;
  const auto push_size = [&](std::uint32_t n) {
    if (o.triangulate_faces) return;
    if (n == 3 && !other_than_triangles) {
      ++triangles_before;
      return;
    }
    if (!other_than_triangles) mesh.face_sizes.assign(triangles_before, 3);
    other_than_triangles = true;
    mesh.face_sizes.push_back(n);
  };
  for (; face_number < faces.counts.size(); ++face_number) {
    const std::uint32_t n = faces.counts[face_number];
    const VertexRef* f = c;
    c += n;
    switch (n) {
    case 1:
      if (o.skip_points) break;
      if (auto r = add(f[0]); !r) return r;
      if (o.triangulate_faces) {
        if (auto r = add(f[0]); !r) return r;
        if (auto r = add(f[0]); !r) return r;
      }
      push_size(1);
      break;
    case 2:
      if (o.skip_lines) break;
      if (auto r = add(f[0]); !r) return r;
      if (auto r = add(f[1]); !r) return r;
      if (o.triangulate_faces)
        if (auto r = add(f[1]); !r) return r;
      push_size(2);
      break;
    case 3:
      for (int k = 0; k < 3; ++k)
        if (auto r = add(f[k]); !r) return r;
      push_size(3);
      break;
    case 4:
      if (o.triangulate_faces) {
        if (auto r = add_triangles(f, 4); !r) return r;
      } else {
        for (int k = 0; k < 4; ++k)
          if (auto r = add(f[k]); !r) return r;
      }
      push_size(4);
      break;
    default:
      if (o.triangulate_faces) {
        if (n < 2) return std::unexpected(ObjLoadError::InvalidPolygon);
        if (auto r = add_triangles(f, n); !r) return r;
      } else {
        for (std::uint32_t i = 0; i < n; ++i)
          if (auto r = add(f[i]); !r) return r;
      }
      push_size(n);
      break;
    }
  }
  return {};
}

} // namespace

namespace {
/// Whether every corner names its position alone (no texture coordinate, no normal), so that a
/// corner's triple is its position.
bool positions_only(const PendingFaces& faces) {
  for (const VertexRef& r : faces.corners)
    if (r.texcoord_index != kNotGiven || r.normal_index != kNotGiven) return false;
  return true;
}

/// build_mesh_unified for corners that name positions alone: the output vertex of each position
/// is kept in a table indexed by the position (the same numbering, in order of first use, that
/// the triple index gives, without hashing every corner).
template <typename T>
LoadResult<ObjMesh<T>> build_mesh_of_positions(const ObjValues<T>& v, const PendingFaces& faces,
                                               std::optional<std::size_t> material, const ObjLoadOptions& options) {
  constexpr std::uint32_t kUnused = 0xffffffffu;
  ObjMesh<T> mesh;
  mesh.material_index = material;
  mesh.indices.reserve(faces.corners.size());
  // Each position the faces use once: the model's own positions take their room at once (a
  // file of many small groups would otherwise grow every group's list a few times).
  mesh.positions.reserve(3 * std::min<std::size_t>(faces.corners.size(), v.positions.size() / 3));
  bool colors_dropped = false;
  std::vector<std::uint32_t> output(v.positions.size() / 3, kUnused);
  std::uint32_t next = 0;
  const auto add = [&](const VertexRef& r) -> LoadResult<void> {
    const std::uint64_t p = r.position_index;
    if (!entry_in(p, 3, v.positions.size())) return std::unexpected(ObjLoadError::FaceVertexOutOfBounds);
    std::uint32_t& index = output[p];
    if (index == kUnused) {
      index = next++;
      mesh.positions.insert(mesh.positions.end(), v.positions.begin() + 3 * p, v.positions.begin() + 3 * p + 3);
      add_color(v, p, mesh.vertex_colors, colors_dropped);
    }
    mesh.indices.push_back(index);
    return {};
  };
  if (auto r = walk_faces(v, faces, options, mesh, add); !r) return std::unexpected(r.error());
  return mesh;
}
} // namespace

template <typename T>
LoadResult<ObjMesh<T>> build_mesh_unified(const ObjValues<T>& v, const PendingFaces& faces,
                                          std::optional<std::size_t> material, const ObjLoadOptions& options) {
  // A table over every position of the file pays off for a model that uses a good share of them
  // (a file of many small groups keeps the hash, one table per group would cost more).
  if (faces.corners.size() * 4 >= v.positions.size() / 3 && positions_only(faces))
    return build_mesh_of_positions(v, faces, material, options);
  ObjMesh<T> mesh;
  mesh.material_index = material;
  bool colors_dropped = false;
  RefIndex map;
  const auto add = [&](const VertexRef& r) -> LoadResult<void> {
    // A new triple is stored at once: when one of its checks fails, the whole build is dropped.
    const auto [index, is_new] = map.find_or_insert(r, static_cast<std::uint32_t>(map.size()));
    if (!is_new) {
      mesh.indices.push_back(index);
      return {};
    }
    const std::uint64_t p = r.position_index;
    if (!entry_in(p, 3, v.positions.size())) return std::unexpected(ObjLoadError::FaceVertexOutOfBounds);
    mesh.positions.insert(mesh.positions.end(), v.positions.begin() + 3 * p, v.positions.begin() + 3 * p + 3);
    if (!v.texcoords.empty() && r.texcoord_index != kNotGiven) {
      const std::uint64_t t = r.texcoord_index;
      if (!entry_in(t, 2, v.texcoords.size())) return std::unexpected(ObjLoadError::FaceTexCoordOutOfBounds);
      mesh.texcoords.insert(mesh.texcoords.end(), v.texcoords.begin() + 2 * t, v.texcoords.begin() + 2 * t + 2);
      mesh.texcoord_vertices.push_back(index);
    }
    if (!v.normals.empty() && r.normal_index != kNotGiven) {
      const std::uint64_t n = r.normal_index;
      if (!entry_in(n, 3, v.normals.size())) return std::unexpected(ObjLoadError::FaceNormalOutOfBounds);
      mesh.normals.insert(mesh.normals.end(), v.normals.begin() + 3 * n, v.normals.begin() + 3 * n + 3);
    }
    add_color(v, p, mesh.vertex_colors, colors_dropped);
    mesh.indices.push_back(index);
    return {};
  };
  if (auto r = walk_faces(v, faces, options, mesh, add); !r) return std::unexpected(r.error());
  return mesh;
}

template <typename T>
LoadResult<ObjMesh<T>> build_mesh_separate(const ObjValues<T>& v, const PendingFaces& faces,
                                           std::optional<std::size_t> material, const ObjLoadOptions& options) {
  ObjMesh<T> mesh;
  mesh.material_index = material;
  bool colors_dropped = false;
  std::unordered_map<std::uint64_t, std::uint32_t> pmap, tmap, nmap;
  // Texture coordinates and normals share one rule: a corner without one repeats the last index,
  // or, at the start, takes the file's first entry.
  const auto side = [](std::uint64_t given, std::size_t width, const std::vector<T>& all,
                       std::unordered_map<std::uint64_t, std::uint32_t>& map, std::vector<T>& out,
                       std::vector<std::uint32_t>& indices, ObjLoadError bad) -> LoadResult<void> {
    if (given != kNotGiven) {
      if (auto it = map.find(given); it != map.end()) {
        indices.push_back(it->second);
        return {};
      }
      if (!entry_in(given, width, all.size())) return std::unexpected(bad);
      const auto index = static_cast<std::uint32_t>(map.size());
      out.insert(out.end(), all.begin() + width * given, all.begin() + width * given + width);
      indices.push_back(index);
      map.emplace(given, index);
    } else if (!indices.empty()) {
      indices.push_back(indices.back());
    } else {
      out.insert(out.end(), all.begin(), all.begin() + width);
      indices.push_back(0);
      map.emplace(0, 0);
    }
    return {};
  };
  const auto add = [&](const VertexRef& r) -> LoadResult<void> {
    const std::uint64_t p = r.position_index;
    if (auto it = pmap.find(p); it != pmap.end()) {
      mesh.indices.push_back(it->second);
    } else {
      if (!entry_in(p, 3, v.positions.size())) return std::unexpected(ObjLoadError::FaceVertexOutOfBounds);
      const auto index = static_cast<std::uint32_t>(pmap.size());
      mesh.positions.insert(mesh.positions.end(), v.positions.begin() + 3 * p, v.positions.begin() + 3 * p + 3);
      mesh.indices.push_back(index);
      pmap.emplace(p, index);
      add_color(v, p, mesh.vertex_colors, colors_dropped);
    }
    if (!v.texcoords.empty())
      if (auto s = side(r.texcoord_index, 2, v.texcoords, tmap, mesh.texcoords, mesh.texcoord_indices,
                        ObjLoadError::FaceTexCoordOutOfBounds);
          !s)
        return s;
    if (!v.normals.empty())
      if (auto s = side(r.normal_index, 3, v.normals, nmap, mesh.normals, mesh.normal_indices,
                        ObjLoadError::FaceNormalOutOfBounds);
          !s)
        return s;
    return {};
  };
  if (auto r = walk_faces(v, faces, options, mesh, add); !r) return std::unexpected(r.error());
  return mesh;
}

template <typename T>
bool parse_float_values(std::span<const std::string_view> words, std::size_t n, std::vector<T>& out,
                        std::size_t* cut) {
  if (words.size() < n) return false;
  T values[3];
  for (std::size_t i = 0; i < n; ++i) {
    auto x = parse_real<T>(words[i]);
    if (!x && cut) {
      std::size_t used = 0;
      x = parse_real_prefix<T>(words[i], used);
      if (x) ++*cut;
    }
    if (!x) return false;
    values[i] = *x;
  }
  out.insert(out.end(), values, values + n);
  return true;
}

/// Room in `v` for `more` elements: doubling as a push would, but at once to the size needed
/// where a face's corners go past that (a face of many corners is not copied at each doubling).
namespace {
template <typename V>
void grow_for(V& v, std::size_t more) {
  if (v.size() + more > v.capacity()) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
}
} // namespace

namespace {
/// The corners of one face, `count` words that `next` gives one by one, appended to `faces` as
/// parse_face_refs appends them.
template <typename Next>
bool parse_face_words(Next&& next, std::size_t count, std::uint64_t positions, std::uint64_t texcoords,
                      std::uint64_t normals, PendingFaces& faces) {
  const std::size_t start = faces.corners.size();
  const std::uint64_t counts[3] = {positions, texcoords, normals};
  grow_for(faces.corners, count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view word = next();
    std::uint64_t idx[3] = {kNotGiven, kNotGiven, kNotGiven};
    std::size_t piece = 0;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t slash = word.find('/', pos);
      const std::string_view text = word.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
      if (!text.empty()) {
        auto value = piece < 3 ? parse_i64(text) : std::nullopt;
        if (!value) {
          faces.corners.resize(start);
          return false;
        }
        // 1-based forwards, negative backwards from the count so far, 0 (like -1 past the
        // start) "not given"; the result is kept in two's complement.
        __int128 r = *value >= 1 ? __int128(*value) - 1 : *value < 0 ? __int128(counts[piece]) + *value : -1;
        idx[piece] = static_cast<std::uint64_t>(r);
      }
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
      ++piece;
    }
    faces.corners.push_back(VertexRef{idx[0], idx[1], idx[2]});
  }
  faces.counts.push_back(static_cast<std::uint32_t>(faces.corners.size() - start));
  return true;
}
} // namespace

bool parse_face_refs(std::span<const std::string_view> corners, std::uint64_t positions, std::uint64_t texcoords,
                     std::uint64_t normals, PendingFaces& faces) {
  std::size_t k = 0;
  return parse_face_words([&] { return corners[k++]; }, corners.size(), positions, texcoords, normals, faces);
}

namespace {
bool ascii_blank(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

/// The words of a statement `key` whose words are separated by ASCII blanks alone, read straight
/// from the line into `out` (at most N): their count, or 0 for a line of another statement, with
/// another kind of blank or with more than N words. The common lines of a large file take this
/// way; every other line is split by `Words`, which gives the same words for these.
template <std::size_t N>
std::size_t plain_words(std::string_view line, char key, std::array<std::string_view, N>& out) {
  if (line.size() < 2 || line[0] != key || !ascii_blank(line[1])) return 0;
  std::size_t n = 0, i = 1;
  const std::size_t size = line.size();
  for (;;) {
    while (i < size && ascii_blank(line[i])) ++i;
    if (i == size) return n;
    const std::size_t first = i;
    while (i < size && !ascii_blank(line[i])) {
      if (static_cast<unsigned char>(line[i]) >= 0x80) return 0;
      ++i;
    }
    if (n == N) return 0;
    out[n++] = line.substr(first, i - first);
  }
}

/// A face whose corners are plain positive numbers of positions ("f 1 2 3"), appended as
/// parse_face_refs would append it; false, with `faces` unchanged, for any other corner.
bool append_plain_face(std::span<const std::string_view> corners, PendingFaces& faces) {
  if (corners.empty()) return false;
  const std::size_t start = faces.corners.size();
  for (std::string_view w : corners) {
    std::uint64_t v = 0;
    for (char ch : w) {
      const unsigned d = static_cast<unsigned char>(ch) - static_cast<unsigned>('0');
      if (d > 9) {
        faces.corners.resize(start);
        return false;
      }
      v = v * 10 + d;
    }
    if (w.size() > 18 || v == 0) {
      faces.corners.resize(start);
      return false;
    }
    faces.corners.push_back(VertexRef{v - 1, kNotGiven, kNotGiven});
  }
  faces.counts.push_back(static_cast<std::uint32_t>(corners.size()));
  return true;
}

/// Cuts the last face, a polyline of three or more points, into its segments: a polyline is no
/// surface, and a face over its points would fill it.
void split_polyline(PendingFaces& faces) {
  const std::uint32_t n = faces.counts.back();
  if (n < 3) return;
  const std::size_t start = faces.corners.size() - n;
  std::vector<VertexRef> points(faces.corners.begin() + static_cast<std::ptrdiff_t>(start), faces.corners.end());
  faces.corners.resize(start);
  faces.counts.pop_back();
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    faces.corners.push_back(points[i]);
    faces.corners.push_back(points[i + 1]);
    faces.counts.push_back(2);
  }
}

/// Cuts the last face, the points of a "p" statement, into one point face per point: each
/// becomes the degenerate triangle (a, a, a) as a line becomes (a, b, b). A "p" without points
/// gives nothing.
void split_points(PendingFaces& faces) {
  const std::uint32_t n = faces.counts.back();
  faces.counts.pop_back();
  for (std::uint32_t i = 0; i < n; ++i) faces.counts.push_back(1);
}

constexpr std::string_view kUnnamed = "unnamed_object";
/// The length from which a line's words are counted before they are split.
constexpr std::size_t kCountWordsFrom = 4096;
constexpr std::string_view kNameKeys[] = {"o", "g", "s", "usemtl", "mtllib"};

/// Numbers read from the start of a word with other text behind them: how many, the first line.
struct CutNumbers {
  std::size_t count = 0;
  std::uint64_t first_line = 0;
  void saw(std::uint64_t line) {
    if (count != 0 && first_line == 0) first_line = line;
  }
};

/// The reading of one OBJ file: its lines, statement by statement, into models cut at each
/// object, group or change of material.
template <typename T>
class ObjReading {
public:
  ObjReading(ByteSource& source, const ObjLoadOptions& options, const MaterialLoader& load_material,
             ObjLoadPlace* place)
      : options_(options), load_material_(load_material), place_(place), lines_(source) {}

  LoadResult<ObjLoadOutcome<T>> run() {
    for (;;) {
      auto next = lines_.next();
      std::optional<std::string_view> recovered;
      if (!next && lines_.bad_offset()) recovered = name_line_as_latin1(lines_, kNameKeys, latin1_);
      if (!next && !recovered) {
        if (place_)
          *place_ = ObjLoadPlace{lines_.line_number(), lines_.line_number(),
                                 lines_.bad_offset() ? *lines_.bad_offset() + 1 : 0, lines_.bad_byte()};
        return std::unexpected(next.error());
      }
      if (!recovered && !*next) break;
      const std::string_view line = recovered ? *recovered : **next;
      if (!recovered && plain_statement(line)) continue;
      if (auto r = statement(line); !r) return std::unexpected(r.error());
    }
    if (auto r = cut(); !r) return std::unexpected(r.error());
    return outcome();
  }

private:
  /// The two statements that make up nearly all of a large file ("f" of plain position numbers,
  /// "v" of three numbers), read without the general split: false for any other line.
  bool plain_statement(std::string_view line) {
    std::array<std::string_view, 8> plain;
    if (const std::size_t n = plain_words(line, 'f', plain); n != 0) {
      const bool first = pending_.empty();
      if (!append_plain_face(std::span(plain.data(), n), pending_)) return false;
      note_polygon_line();
      if (first) first_face_line_ = lines_.first_line_number();
      last_face_line_ = lines_.line_number();
      return true;
    }
    if (plain_words(line, 'v', plain) != 3) return false;
    T xyz[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const auto x = parse_real<T>(plain[k]);
      // A position of infinity or NaN is refused by the general reading.
      if (!x || !std::isfinite(*x)) return false;
      xyz[k] = *x;
    }
    values_.positions.insert(values_.positions.end(), xyz, xyz + 3);
    count_vertex();
    return true;
  }

  /// Any statement, split into its words.
  LoadResult<void> statement(std::string_view line) {
    words_.clear();
    // A long line is counted first: its words are not copied at each doubling of their list,
    // and those of a face of many corners are read from the line, not listed.
    if (line.size() > kCountWordsFrom) {
      std::size_t count = 0;
      for (Words c(line); c.next();) ++count;
      Words split(line);
      const std::string_view key = count != 0 ? *split.next() : std::string_view{};
      if (key == "f" || key == "l" || key == "p")
        return face(key, count - 1, [&] { return *split.next(); });
      grow_for(words_, count);
    }
    Words split(line);
    while (auto w = split.next()) words_.push_back(*w);
    if (words_.empty()) return {};
    const std::string_view key = words_.front();
    const std::span<const std::string_view> args(words_.data() + 1, words_.size() - 1);
    if (key == "v") return vertex(args);
    if (key == "vt") return vertex_values(args, 2, values_.texcoords, ObjLoadError::TexcoordParseError);
    if (key == "vn") return vertex_values(args, 3, values_.normals, ObjLoadError::NormalParseError);
    if (key == "f" || key == "l" || key == "p") {
      std::size_t k = 0;
      return face(key, args.size(), [&] { return args[k++]; });
    }
    if (key == "o" || key == "g") return object_name(line);
    if (key == "mtllib") return material_library(args);
    if (key == "usemtl") return use_material(line, key);
    return {};
  }

  void count_vertex() {
    cut_numbers_.saw(lines_.first_line_number());
    if (vertex_statements_++ == 0) first_vertex_line_ = lines_.first_line_number();
  }

  /// A position, with its colour while the colours follow their vertices one by one: a coloured
  /// vertex after one without a colour would take another vertex's place, so the colours are
  /// dropped.
  LoadResult<void> vertex(std::span<const std::string_view> args) {
    if (!parse_float_values<T>(args, 3, values_.positions, &cut_numbers_.count))
      return fail_here(ObjLoadError::PositionParseError);
    // Stored, an infinite or NaN position would spoil every bound and writer after it.
    const T* xyz = values_.positions.data() + values_.positions.size() - 3;
    if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
      return fail_here(ObjLoadError::NonFiniteCoordinate);
    count_vertex();
    if (args.size() > 3 && !colors_dropped_ && parse_float_values<float>(args.subspan(3), 3, values_.colors) &&
        values_.colors.size() != 3 * vertex_statements_) {
      KYR_WARN(kTarget, "The vertex at line {} has a colour, but a vertex before it has none: the vertex colours "
                        "are left out", lines_.first_line_number());
      values_.colors.clear();
      colors_dropped_ = true;
    }
    return {};
  }

  /// A texture coordinate or a normal.
  LoadResult<void> vertex_values(std::span<const std::string_view> args, std::size_t count, std::vector<T>& out,
                                 ObjLoadError error) {
    if (!parse_float_values<T>(args, count, out, &cut_numbers_.count)) return fail_here(error);
    cut_numbers_.saw(lines_.first_line_number());
    return {};
  }

  /// The line of the face just appended, when it has four or more corners (it is cut).
  void note_polygon_line() {
    if (pending_.counts.back() >= 4)
      pending_.polygon_lines.emplace_back(pending_.counts.size() - 1, lines_.first_line_number());
  }

  /// A face, a polyline (cut into its segments) or points (one point face each).
  /// `count` corners, which `next` gives one by one.
  template <typename Next>
  LoadResult<void> face(std::string_view key, std::size_t count, Next&& next) {
    if (key == "p" && count == 0) return {};
    if (pending_.empty()) first_face_line_ = lines_.first_line_number();
    if (!parse_face_words(next, count, values_.positions.size() / 3, values_.texcoords.size() / 2,
                          values_.normals.size() / 3, pending_))
      return fail_here(ObjLoadError::FaceParseError);
    if (key == "l") split_polyline(pending_);
    if (key == "p") split_points(pending_);
    if (key == "f") note_polygon_line();
    last_face_line_ = lines_.line_number();
    return {};
  }

  /// An object or group: the faces so far make a model, and the name is the whole line after its
  /// first character, whatever that character is.
  LoadResult<void> object_name(std::string_view line) {
    if (!pending_.empty())
      if (auto r = cut(); !r) return r;
    std::size_t first = 1;
    if (std::size_t n = space_at(line)) first = n;
    else {
      const auto c = static_cast<unsigned char>(line.front());
      first = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    }
    const std::string_view rest = trim(line.substr(std::min(first, line.size())));
    name_ = rest.empty() ? std::string(kUnnamed) : std::string(rest);
    return {};
  }

  /// A material library, read once however often it is named: a few bytes of lines would
  /// otherwise read a large library as often as they name it.
  LoadResult<void> material_library(std::span<const std::string_view> args) {
    if (args.empty()) return fail_here(ObjLoadError::MaterialParseError);
    if (!libraries_.emplace(args.front()).second) return {};
    // What the library's reader warns names the library.
    auto lib = [&] {
      const kyr_helper::tracing::ReadingFile reading(args.front());
      return load_material_(args.front());
    }();
    if (!lib) {
      material_error_ = lib.error();
      return {};
    }
    const std::size_t offset = materials_.size();
    for (auto& m : lib->materials) materials_.push_back(std::move(m));
    for (auto& [n, i] : lib->material_by_name) by_name_[n] = i + offset;
    return {};
  }

  /// The material of the faces that follow: the rest of the line after its first blank (after
  /// the keyword when the line has no blank, as when a tab separates the name). A statement that
  /// names no material leaves the faces that follow without one, as a name that no library
  /// defines does.
  LoadResult<void> use_material(std::string_view line, std::string_view key) {
    const auto space = line.find(' ');
    const std::string_view mat_name = trim(space == std::string_view::npos ? line.substr(line.find(key) + key.size())
                                                                            : line.substr(space + 1));
    if (mat_name.empty()) KYR_WARN(kTarget, "usemtl without a material name at line {}: the faces that follow "
                                            "have no material", lines_.first_line_number());
    std::optional<std::size_t> next_material;
    if (auto it = mat_name.empty() ? by_name_.end() : by_name_.find(std::string(mat_name)); it != by_name_.end())
      next_material = it->second;
    if (next_material != material_ && !pending_.empty())
      if (auto r = cut(); !r) return r;
    material_ = next_material;
    return {};
  }

  /// The pending faces as one model of the current name and material.
  LoadResult<void> cut() {
    if (models_.size() >= options_.most_models) {
      if (place_) *place_ = ObjLoadPlace{first_face_line_, last_face_line_, 0, 0};
      return std::unexpected(ObjLoadError::TooManyModels);
    }
    auto mesh = options_.unified_index ? build_mesh_unified(values_, pending_, material_, options_)
                                       : build_mesh_separate(values_, pending_, material_, options_);
    if (!mesh) {
      if (place_) *place_ = ObjLoadPlace{first_face_line_, last_face_line_, 0, 0};
      return std::unexpected(mesh.error());
    }
    models_.push_back(ObjModel<T>{std::move(*mesh), name_});
    pending_.clear();
    return {};
  }

  /// A failure of the statement on the current line (the lines of a continued one).
  LoadResult<void> fail_here(ObjLoadError e) {
    if (place_) *place_ = ObjLoadPlace{lines_.first_line_number(), lines_.line_number(), 0, 0};
    return std::unexpected(e);
  }

  /// The models and materials, after the warnings of the whole file.
  ObjLoadOutcome<T> outcome() {
    if (cut_numbers_.count != 0)
      KYR_WARN(kTarget, "{} numbers are followed by other text in their word and were read without it, the first at "
                        "line {}", cut_numbers_.count, cut_numbers_.first_line);
    if (latin1_.count != 0)
      KYR_WARN(kTarget, "{} lines of names or comments are not UTF-8 and were read as Latin-1, the first line {}",
               latin1_.count, latin1_.first_line);
    std::vector<ObjModel<T>> models;
    models.reserve(models_.size());
    for (auto& m : models_) models.push_back(std::move(m));
    models_.clear();
    ObjLoadOutcome<T> out{std::move(models), {}, vertex_statements_, first_vertex_line_};
    if (materials_.empty() && material_error_) out.materials = std::unexpected(*material_error_);
    else out.materials = std::move(materials_);
    return out;
  }

  const ObjLoadOptions& options_;
  const MaterialLoader& load_material_;
  ObjLoadPlace* place_;
  LineReader lines_;
  std::uint64_t vertex_statements_ = 0, first_vertex_line_ = 0;
  // Lines of the first and the last pending face, for errors of mesh building.
  std::uint64_t first_face_line_ = 0, last_face_line_ = 0;
  ObjValues<T> values_;
  PendingFaces pending_;
  std::string name_{kUnnamed};
  std::optional<std::size_t> material_;
  std::vector<Material> materials_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::unordered_set<std::string> libraries_; // the names of the libraries read
  std::optional<ObjLoadError> material_error_;
  // Gathered in blocks, not in a list that doubles: a file of many small groups would otherwise
  // hold its models' records up to twice over while they come, and move them every doubling.
  std::deque<ObjModel<T>> models_;
  std::vector<std::string_view> words_;
  Latin1Lines latin1_;
  CutNumbers cut_numbers_;
  bool colors_dropped_ = false;
};
} // namespace

template <typename T>
LoadResult<ObjLoadOutcome<T>> parse_obj_models(ByteSource& source, const ObjLoadOptions& options,
                                               const MaterialLoader& load_material, ObjLoadPlace* place) {
  return ObjReading<T>(source, options, load_material, place).run();
}

#define POLYLOAD_INSTANTIATE_(T)                                                                           \
  template LoadResult<ObjMesh<T>> build_mesh_unified<T>(const ObjValues<T>&, const PendingFaces&,          \
                                                        std::optional<std::size_t>, const ObjLoadOptions&); \
  template LoadResult<ObjMesh<T>> build_mesh_separate<T>(const ObjValues<T>&, const PendingFaces&,         \
                                                         std::optional<std::size_t>, const ObjLoadOptions&); \
  template bool parse_float_values<T>(std::span<const std::string_view>, std::size_t, std::vector<T>&,      \
                                      std::size_t*);                                                        \
  template LoadResult<ObjLoadOutcome<T>> parse_obj_models<T>(ByteSource&, const ObjLoadOptions&,           \
                                                             const MaterialLoader&, ObjLoadPlace*);
POLYLOAD_INSTANTIATE_(float)
POLYLOAD_INSTANTIATE_(double)
#undef POLYLOAD_INSTANTIATE_

} // namespace polyload
