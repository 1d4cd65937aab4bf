#pragma once
// Mesh simplification by repeated edge collapse driven by plane quadrics.
//
//   KYR_TRY(auto state, mesh_simplifier_from_mesh(std::move(mesh), keep_border));
//   simplify_mesh(state, target, Aggressiveness{4.0});
//   TriangleMesh simplified = mesh_simplifier_into_mesh(std::move(state));

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "kyr_geometry/lod.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_algorithms {

/// A growable list with N entries stored inline; more move the list to the heap.
template <typename T, std::size_t N>
class SmallVec {
public:
  void push_back(const T& v) {
    if (!on_heap_ && size_ < N) {
      inline_[size_++] = v;
      return;
    }
    if (!on_heap_) {
      heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
      on_heap_ = true;
    }
    heap_.push_back(v);
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return on_heap_; }
  T* data() { return on_heap_ ? heap_.data() : inline_.data(); }
  const T* data() const { return on_heap_ ? heap_.data() : inline_.data(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  void clear() {
    size_ = 0;
    heap_.clear();
  }
  /// Removes every entry for which pred holds, keeping the order of the others.
  template <typename Pred>
  void remove_if(Pred pred) {
    T* d = data();
    std::size_t out = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!pred(d[i])) d[out++] = d[i];
    }
    size_ = out;
    if (on_heap_) heap_.resize(out);
  }

private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
  bool on_heap_ = false;
};

/// A use of a vertex: the triangle and which of its corners the vertex is.
struct TriangleRef {
  std::uint64_t triangle = 0;
  std::uint64_t corner = 0;
  friend bool operator==(const TriangleRef&, const TriangleRef&) = default;
};

// The members are ordered so that what a collapse reads of its neighbours (a triangle's
// corners, flags and normal; a vertex's position, flags and quadric) shares cache lines.
struct SimplifierTriangle {
  std::array<std::uint64_t, 3> corners{};
  bool deleted = false;
  bool dirty = false;
  /// Unit normal as built; never updated.
  std::array<double, 3> normal{};
  /// Collapse errors of the edges k -> k+1 (k = 0, 1, 2) and their minimum.
  std::array<double, 4> edge_errors{};
  /// The triangle's index in the source mesh.
  std::uint64_t source = 0;
};

struct SimplifierVertex {
  std::array<double, 3> position{};
  bool border = false;
  bool removed = false;
  /// Upper triangle of a symmetric 4x4 matrix, row by row.
  std::array<double, 10> quadric{};
  SmallVec<TriangleRef, 6> refs;
};

/// The simplification state of one mesh.
struct MeshSimplifier {
  std::vector<SimplifierTriangle> triangles;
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

/// Builds the state. Fails for a triangle index past the points, with DegeneratedTriangle for a
/// triangle of zero area and with NormalizedZeroNormal for a normal that cannot be normalised.
kyr_helper::Result<MeshSimplifier> mesh_simplifier_from_mesh(kyr_geometry::TriangleMesh mesh, bool keep_border);

/// Reduces the triangles toward `target_count` in place and compacts the state.
void simplify_mesh(MeshSimplifier& state, std::uint64_t target_count, const ErrorOption& error_option);

/// The mesh of the state. Per-vertex and per-triangle properties of the source mesh keep the
/// values of the vertices and triangles that the simplification kept.
kyr_geometry::TriangleMesh mesh_simplifier_into_mesh(MeshSimplifier state);

/// The simplification that the level-of-detail step of the geometry model calls: a mesh and a
/// target triangle count to the simplified mesh, or the error of building the state.
using TinSimplifier = kyr_geometry::TinSimplifier;

/// Border kept, Aggressiveness 10.0; the simplified mesh carries no properties.
kyr_helper::Result<kyr_geometry::TriangleMesh> simplify_tin_for_lod(kyr_geometry::TriangleMesh mesh,
                                                                    std::uint64_t target_count);
/// `simplify_tin_for_lod` as a callable for the level-of-detail step.
TinSimplifier lod_tin_simplifier();

} // namespace kyr_algorithms
