#pragma once
// Mesh simplification by repeated edge collapse driven by plane quadrics.
//
//   KYR_TRY(auto state, mesh_simplifier_new(std::move(mesh), keep_border));
//   simplify_mesh(state, target, Aggressiveness{4.0});
//   TriangleMesh simplified = simplified_tin(std::move(state));

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_geometry/lod.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_algorithms {

/// A growable list of trivially copyable values with N entries stored inline; more move the list
/// to the heap, where it stays.
template <typename T, std::size_t N>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
  SmallVec() = default;
  SmallVec(const SmallVec& other) { copy_from(other); }
  SmallVec(SmallVec&& other) noexcept { take_from(other); }
  SmallVec& operator=(const SmallVec& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  SmallVec& operator=(SmallVec&& other) noexcept {
    if (this != &other) {
      release();
      take_from(other);
    }
    return *this;
  }
  ~SmallVec() { release(); }

  void push_back(const T& v) {
    if (size_ == capacity()) {
      const T copy = v; // v may be one of the entries
      grow();
      data()[size_++] = copy;
      return;
    }
    data()[size_++] = v;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return capacity_ != 0; }
  T* data() { return capacity_ != 0 ? storage_.heap : storage_.inline_values; }
  const T* data() const { return capacity_ != 0 ? storage_.heap : storage_.inline_values; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  void clear() { size_ = 0; }
  /// Removes every entry for which pred holds, keeping the order of the others.
  template <typename Pred>
  void remove_if(Pred pred) {
    T* d = data();
    std::size_t out = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!pred(d[i])) d[out++] = d[i];
    }
    size_ = out;
  }

private:
  std::size_t capacity() const { return capacity_ != 0 ? capacity_ : N; }
  void grow() {
    const std::size_t capacity = 2 * this->capacity();
    T* heap = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::memcpy(static_cast<void*>(heap), data(), size_ * sizeof(T));
    release();
    storage_.heap = heap;
    capacity_ = capacity;
  }
  void release() {
    if (capacity_ != 0) ::operator delete(storage_.heap);
    capacity_ = 0;
  }
  void copy_from(const SmallVec& other) {
    size_ = other.size_;
    if (other.size_ > N) {
      storage_.heap = static_cast<T*>(::operator new(other.size_ * sizeof(T)));
      capacity_ = other.size_;
    }
    if (size_ != 0) std::memcpy(static_cast<void*>(data()), other.data(), size_ * sizeof(T));
  }
  void take_from(SmallVec& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (capacity_ != 0) storage_.heap = other.storage_.heap;
    else if (size_ != 0) std::memcpy(static_cast<void*>(storage_.inline_values), other.storage_.inline_values, size_ * sizeof(T));
    other.size_ = 0;
    other.capacity_ = 0;
  }

  // The counts come first: a vertex's list size shares a cache line with its quadric.
  std::size_t size_ = 0;
  std::size_t capacity_ = 0; ///< 0 while the entries are inline
  union Storage {
    Storage() {}
    T inline_values[N];
    T* heap;
  } storage_;
};

/// A use of a vertex: the triangle and which of its corners the vertex is.
struct TriangleRef {
  std::uint32_t triangle = 0;
  std::uint32_t corner = 0;
  friend bool operator==(const TriangleRef&, const TriangleRef&) = default;
};

// Vertex and triangle numbers are 32 bits wide and the structs cache-line sized and aligned, so
// that what a collapse reads of its neighbours (a triangle's corners, flags, normal and edge
// errors; a vertex's position, flags and quadric) takes as few cache lines as possible.
struct alignas(64) SimplifierTriangle {
  std::array<std::uint32_t, 3> corners{};
  bool deleted = false;
  bool dirty = false;
  /// Unit normal as built, (0, 0, 0) for a triangle without area; never updated.
  std::array<double, 3> normal{};
  /// Collapse errors of the edges k -> k+1 (k = 0, 1, 2).
  std::array<double, 3> edge_errors{};
};

struct alignas(64) SimplifierVertex {
  std::array<double, 3> position{};
  bool border = false;
  bool removed = false;
  /// Upper triangle of a symmetric 4x4 matrix, row by row.
  std::array<double, 10> quadric{};
  SmallVec<TriangleRef, 8> refs;
};

/// The simplification state of one mesh.
struct MeshSimplifier {
  std::vector<SimplifierTriangle> triangles;
  /// Per triangle, its index in the source mesh.
  std::vector<std::uint32_t> triangle_sources;
  std::vector<SimplifierVertex> vertices;
  /// Everything of the source mesh besides positions and triangle indices.
  kyr_geometry::GeometryCommon common;
  bool keep_border = false;
  /// Sizes of the source mesh, and which of its vertices and triangles the final compaction kept
  /// (empty while nothing was compacted).
  std::uint64_t source_vertex_count = 0;
  std::uint64_t source_triangle_count = 0;
  std::vector<bool> kept_vertices;
  std::vector<bool> kept_triangles;
  /// The source surface, kept only when a per-vertex float property is to be interpolated at the
  /// places where the simplification moves the vertices.
  std::vector<kyr_geometry::Point> source_points;
  std::vector<kyr_geometry::Triangle> source_triangles;
};

/// The threshold of pass i: 1e-9 * (i + 3)^exponent.
struct Aggressiveness {
  double exponent = 0;
};
/// A fixed threshold.
struct Threshold {
  double value = 0;
};
/// The float64 epsilon as threshold.
struct Lossless {};
using ErrorOption = std::variant<Aggressiveness, Threshold, Lossless>;
/// "Aggressiveness(4.0)", "Threshold(0.5)", "Lossless".
std::string error_option_text(const ErrorOption& option);

/// Builds the state. Fails for a mesh of 2^32 or more points or triangles and for a triangle
/// index past the points. A triangle without area (or whose normal cannot be normalised) gets
/// the normal (0, 0, 0): it adds nothing to the quadrics and never counts as flipped; one
/// warning counts them.
kyr_helper::Result<MeshSimplifier> mesh_simplifier_new(kyr_geometry::TriangleMesh mesh, bool keep_border);

/// Reduces the triangles toward `target_count` in place and compacts the state.
void simplify_mesh(MeshSimplifier& state, std::uint64_t target_count, const ErrorOption& error_option);

/// The mesh of the state. Per-triangle properties and per-vertex properties that are not floats
/// keep the values of the vertices and triangles that the simplification kept; a per-vertex float
/// property takes, at each vertex, the value of the source surface where the vertex now lies
/// (interpolated in the source triangle nearest to it), as a vertex moved by a collapse no longer
/// stands where its own value was measured.
kyr_geometry::TriangleMesh simplified_tin(MeshSimplifier state);

/// The simplification that the level-of-detail step of the geometry model calls: a mesh and a
/// target triangle count to the simplified mesh, or the error of building the state.
using TinSimplifier = kyr_geometry::TinSimplifier;

/// Border kept, Aggressiveness 10.0; the simplified mesh carries no properties.
kyr_helper::Result<kyr_geometry::TriangleMesh> simplify_tin_for_lod(kyr_geometry::TriangleMesh mesh,
                                                                    std::uint64_t target_count);
/// `simplify_tin_for_lod` as a callable for the level-of-detail step.
TinSimplifier lod_tin_simplifier();

} // namespace kyr_algorithms
