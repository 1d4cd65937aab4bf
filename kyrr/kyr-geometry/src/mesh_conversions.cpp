/*
 * Converts meshes between forms while keeping properties in step with the points or cells they
 * describe. Line meshes are first ordered into chains and then cut into linestrings; tetrahedral
 * meshes become triangle meshes, either with all faces or with the outer ones only; and cell
 * values on a triangle mesh move to its points. Property slots are matched to points or cells
 * purely by position, so a reordering, repetition or duplication of geometry has to be repeated on
 * the matching values.
 */
#include "kyr_geometry/mesh_conversions.hpp"

#include "kyr_geometry/property_streaming.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::string_view kMeshTarget = "kyr_geometry::buffered_geometry::mesh";
// Larger than any real position, so a minimum over several lookups yields it only when all of them
// found nothing.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

/// Remaining segments grouped by one of their end vertices (dense vertex numbers), each group in
/// input order. The first remaining member of a group is found through a cursor that only moves
/// forward, because segments are removed and never come back.
class EndIndex {
public:
  // Counting sort: begin_ holds the group bounds, and positions_ the segment positions group by
  // group. For vertex_of {1, 0, 1} and two vertices, begin_ is {0, 1, 3} and positions_ is {1, 0,
  // 2}. Each vertex number must be below vertex_count.
  EndIndex(const std::vector<std::uint32_t>& vertex_of, std::size_t vertex_count) {
    const std::size_t n = vertex_of.size();
    begin_.assign(vertex_count + 1, 0);
    for (std::uint32_t v : vertex_of) ++begin_[v + 1];
    for (std::size_t v = 0; v < vertex_count; ++v) begin_[v + 1] += begin_[v];
    cursor_.assign(begin_.begin(), begin_.end() - 1);
    positions_.resize(n);
    std::vector<std::size_t> fill(begin_.begin(), begin_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) positions_[fill[vertex_of[i]]++] = i; // ascending per group
  }

  /// The smallest input position of a remaining segment at vertex v, or kNone.
  std::size_t first_remaining(std::uint32_t v, const std::vector<bool>& removed) {
    std::size_t c = cursor_[v];
    const std::size_t end = begin_[v + 1];
    while (c < end && removed[positions_[c]]) ++c;
    // Saving the cursor means a removed entry is stepped over once, so all lookups together cost
    // linear time. Clearing a removed flag later would hide that segment.
    cursor_[v] = c;
    return c < end ? positions_[c] : kNone;
  }

private:
  std::vector<std::size_t> begin_;
  std::vector<std::size_t> cursor_;
  std::vector<std::size_t> positions_;
};

template <typename T>
void permute_container(PropertyContainer<T>& c, const std::vector<std::size_t>& order) {
  // Reads come from a copy because writing in place would overwrite values still needed. Slot i
  // receives old slot order[i]: order {2, 0, 1} turns a, b, c into c, a, b.
  const auto copy = c.clone_box();
  for (std::size_t i = 0; i < order.size(); ++i) c.set(i, copy->get_owned(order[i]));
}

/// A new container of the same type with each slot repeated `times` times.
PropertyValues repeat_values(const PropertyValues& values, std::size_t times) {
  PropertyValues out = PropertyValues::empty(values.type());
  values.visit([&](const auto& src) {
    using T = typename std::remove_cvref_t<decltype(src)>::element_type;
    auto& dst = *std::get<std::unique_ptr<PropertyContainer<T>>>(out.variant());
    dst.reserve(src.len() * times);
    for (std::size_t i = 0; i < src.len(); ++i) {
      // Copies of one value stay adjacent: a, b repeated twice becomes a, a, b, b. This matches
      // callers that emit all the pieces of one cell before the next.
      auto v = src.get_owned(i);
      for (std::size_t k = 0; k < times; ++k) dst.push(v);
    }
  });
  return out;
}

/// Slot equality across two containers of one type: no value equals only no value; values
/// compare with ==, so a NaN never equals anything (also inside lists).
bool slots_equal(const PropertyValues& a, std::size_t i, const PropertyValues& b, std::size_t j) {
  return a.visit([&](const auto& ca) {
    using T = typename std::remove_cvref_t<decltype(ca)>::element_type;
    // Both sides must hold the same element type; std::get throws otherwise.
    const auto& cb = *std::get<std::unique_ptr<PropertyContainer<T>>>(b.variant());
    const auto x = ca.get(i);
    const auto y = cb.get(j);
    if (!x || !y) return !x && !y;
    return *x == *y;
  });
}

kyr_helper::Status check_property_length(const GeometryProperty& p, std::size_t expected, std::string_view what) {
  if (p.len() != expected) {
    return kyr_helper::fail_message(fmt::format("Property \"{}\" holds {} values for {} {}", p.name, p.len(),
                                                expected, what));
  }
  return {};
}

} // namespace

// Reorders segments into chains where each one starts at the vertex the previous one ended on,
// reversing segments where needed. A chain grows from the last remaining segment. For (0,1),
// (2,1), (5,6), (2,3) it starts at (2,3), puts (2,1) in front as (1,2), then (0,1), and ends;
// (5,6) forms the next chain. The result is (0,1), (1,2), (2,3), (5,6) with order {0, 1, 3, 2}.
// Vertex indices are not checked against the points.
kyr_helper::Status line_mesh_order_segments(LineMesh& mesh) {
  const std::size_t n = mesh.primitives.size();
  if (n == 0) return {};
  // Up to 2n distinct vertices are numbered with 32 bits, so n is limited to half that range.
  if (n > std::numeric_limits<std::uint32_t>::max() / 2) {
    return kyr_helper::fail_message(fmt::format("Too many segments to order: {}", n));
  }
  // Checked before anything is changed, so a failure leaves the mesh as it was; the permutation at
  // the end relies on these lengths.
  for (const GeometryProperty& p : mesh.common.properties) {
    if (p.alignment == PropertyAlignment::CellAligned) KYR_TRY_VOID(check_property_length(p, n, "segments"));
  }

  const std::vector<Segment>& in = mesh.primitives;
  // Dense vertex numbers, so that the groups are found by index rather than by search: sort the
  // (vertex, end slot) pairs once and number the distinct vertices in that order.
  std::vector<std::pair<std::uint64_t, std::size_t>> ends(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Even slots stand for first ends and odd slots for second ends, so slot / 2 recovers the
    // segment after sorting.
    ends[2 * i] = {in[i].vertices[0], 2 * i};
    ends[2 * i + 1] = {in[i].vertices[1], 2 * i + 1};
  }
  // Ties may come out in any order, since equal vertices receive the same dense number.
  std::sort(ends.begin(), ends.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::uint32_t> first_of(n), second_of(n);
  std::uint32_t vertex_count = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (k > 0 && ends[k].first != ends[k - 1].first) ++vertex_count;
    const std::size_t slot = ends[k].second;
    (slot % 2 == 0 ? first_of : second_of)[slot / 2] = vertex_count;
  }
  // Turns the last number used into a count; n is above zero, so there is at least one vertex.
  ++vertex_count;
  ends = {};
  EndIndex by_first(first_of, vertex_count);
  EndIndex by_second(second_of, vertex_count);
  std::vector<bool> removed(n, false);
  std::vector<Segment> out;
  std::vector<std::size_t> order; // input position of each output segment
  out.reserve(n);
  order.reserve(n);

  std::size_t tail = n; // every position at or above `tail` has been removed
  std::size_t left = n;
  std::deque<std::pair<Segment, std::size_t>> chain;
  // While left is above zero some position below tail is still unremoved, so the scan down cannot
  // run past the start.
  while (left > 0) {
    while (removed[tail - 1]) --tail;
    const std::size_t start = tail - 1;
    removed[start] = true;
    --left;
    chain.clear();
    chain.emplace_back(in[start], start);
    // Chain start and end as dense vertex numbers.
    std::uint32_t s = first_of[start];
    std::uint32_t e = second_of[start];
    while (left > 0) {
      // The first remaining segment in input order that touches the chain's start or end.
      const std::size_t found = std::min({by_first.first_remaining(e, removed), by_second.first_remaining(s, removed),
                                          by_second.first_remaining(e, removed), by_first.first_remaining(s, removed)});
      if (found == kNone) break;
      const auto [a, b] = in[found].vertices;
      const std::uint32_t da = first_of[found], db = second_of[found];
      // The first two cases keep the segment's direction and the last two reverse it. The order
      // matters when several fit: a segment that can be appended as it stands is never reversed.
      if (da == e) {
        chain.emplace_back(Segment{{a, b}}, found);
        e = db;
      } else if (db == s) {
        chain.emplace_front(Segment{{a, b}}, found);
        s = da;
      } else if (db == e) {
        chain.emplace_back(Segment{{b, a}}, found);
        e = da;
      } else {
        chain.emplace_front(Segment{{b, a}}, found);
        s = db;
      }
      removed[found] = true;
      --left;
    }
    for (const auto& [seg, pos] : chain) {
      out.push_back(seg);
      order.push_back(pos);
    }
  }

  // in refers to mesh.primitives, so the replacement has to wait until the chains are complete.
  mesh.primitives = std::move(out);
  for (GeometryProperty& p : mesh.common.properties) {
    if (p.alignment != PropertyAlignment::CellAligned) continue;
    p.values.visit([&](auto& c) { permute_container(c, order); });
  }
  return {};
}

// Returns one linestring per chain, each with the mesh's name, attributes and origin and its own
// share of the point values. Cell values are dropped, as a linestring here has points only.
kyr_helper::Result<std::vector<Linestring>> line_mesh_split_linestrings(LineMesh mesh) {
  // Has to pass before the points are indexed below, because the ordering step does not look at
  // the point count.
  KYR_TRY_VOID(mesh_check_indices(mesh));
  KYR_TRY_VOID(line_mesh_order_segments(mesh));

  PropertyList kept;
  for (GeometryProperty& p : mesh.common.properties) {
    if (p.alignment != PropertyAlignment::PointAligned) continue;
    KYR_TRY_VOID(check_property_length(p, mesh.points.size(), "points"));
    kept.push_back(std::move(p));
  }
  const auto empty_properties = [&kept] { return empty_like(kept); };

  std::vector<Linestring> lines;
  Linestring current;
  current.common.properties = empty_properties();
  const auto close = [&] {
    current.common.name = mesh.common.name;
    current.common.attributes = mesh.common.attributes;
    current.common.origin = mesh.common.origin;
    current.common.temporal_z_axis = mesh.common.temporal_z_axis;
    lines.push_back(std::move(current));
    // Leaves a fresh linestring whose property slots line up with kept again, since values are
    // copied by the same index i.
    current = Linestring{};
    current.common.properties = empty_properties();
  };

  std::optional<std::uint64_t> last;
  for (const Segment& seg : mesh.primitives) {
    // A chain ends only when no remaining segment touches it, so the next chain cannot begin at
    // the previous end vertex and this test finds each boundary.
    if (last && seg.vertices[0] != *last) close();
    for (std::uint64_t v : seg.vertices) {
      // Skips the vertex shared with the previous segment: (0,1), (1,2) yields the points 0, 1, 2.
      if (last && v == *last) continue;
      current.points.push_back(mesh.points[v]);
      for (std::size_t i = 0; i < kept.size(); ++i) {
        KYR_TRY_VOID(copy_value_to_other(kept[i], v, current.common.properties[i]));
      }
      last = v;
    }
  }
  // Emits the linestring still being built. A mesh without segments therefore returns one
  // linestring with no points.
  close();
  return lines;
}

// Emits all four faces of each cell, so a face shared by two cells appears twice. Within a cell
// each edge is walked once in each direction, which makes the winding consistent; the faces point
// outward when (t1 - t0) x (t2 - t0) points towards t3. Points keep their indices, so point values
// carry over unchanged.
TriangleMesh tetra_mesh_to_tin(TetrahedralMesh mesh) {
  TriangleMesh tin;
  tin.common = std::move(mesh.common);
  tin.points = std::move(mesh.points);
  tin.primitives.reserve(mesh.primitives.size() * 4);
  for (const Tetrahedron& t : mesh.primitives) {
    const auto [t0, t1, t2, t3] = t.vertices;
    tin.primitives.push_back(Triangle{{t2, t1, t0}});
    tin.primitives.push_back(Triangle{{t1, t2, t3}});
    tin.primitives.push_back(Triangle{{t0, t1, t3}});
    tin.primitives.push_back(Triangle{{t2, t0, t3}});
  }
  for (GeometryProperty& p : tin.common.properties) {
    // Cell c became triangles 4c to 4c + 3, so its value is needed four times in a row.
    if (p.alignment == PropertyAlignment::CellAligned) p.values = repeat_values(p.values, 4);
  }
  return tin;
}

// Keeps the faces that belong to exactly one cell. Two cells sharing a face have 7 distinct faces,
// of which 6 are emitted; with dedup_points they use 5 points, otherwise each corner gets its own.
// Properties are not carried over.
kyr_helper::Result<TriangleMesh> extract_hull_surface(const TetrahedralMesh& mesh, bool dedup_points) {
  kyr_helper::tracing::Span span(kMeshTarget, "extract_hull_surface");
  span.set_attribute("dedup_points", dedup_points);
  KYR_TRY_VOID(mesh_check_indices(mesh));

  using Face = std::array<std::uint64_t, 3>;
  struct FaceHash {
    std::size_t operator()(const Face& f) const noexcept {
      std::uint64_t h = 0x9e3779b97f4a7c15ULL;
      for (std::uint64_t v : f) h = (h ^ v) * 0x100000001b3ULL + (h >> 29);
      return static_cast<std::size_t>(h);
    }
  };
  const auto faces_of = [](const Tetrahedron& t) {
    const auto [t0, t1, t2, t3] = t.vertices;
    std::array<Face, 4> faces{Face{t0, t1, t2}, Face{t0, t1, t3}, Face{t1, t2, t3}, Face{t0, t2, t3}};
    // Sorting gives a face the same key from whichever cell it is seen. It also discards the
    // winding, so output triangles list vertices in ascending index order and their normals do not
    // tell inside from outside.
    for (Face& f : faces) std::sort(f.begin(), f.end());
    return faces;
  };

  std::unordered_map<Face, std::uint32_t, FaceHash> counts;
  counts.reserve(std::min<std::size_t>(mesh.primitives.size(), kMaxReserveAhead) * 2);
  for (const Tetrahedron& t : mesh.primitives) {
    for (const Face& f : faces_of(t)) {
      std::uint32_t& c = counts[f];
      // Only "exactly one" matters, so counting stops at 2 and cannot overflow.
      if (c < 2) ++c;
    }
  }

  TriangleMesh out;
  out.common.name = mesh.common.name + "_hull_surface";
  out.common.attributes = mesh.common.attributes;
  out.common.origin = mesh.common.origin;
  out.common.temporal_z_axis = false;
  std::unordered_map<std::uint64_t, std::uint64_t> renumbered;
  // Walks the cells again rather than the hash map, so the output order follows the input and not
  // the hashing.
  for (const Tetrahedron& t : mesh.primitives) {
    for (const Face& f : faces_of(t)) {
      const auto it = counts.find(f);
      if (it == counts.end() || it->second != 1) continue;
      it->second = 0; // emitted (a face counted once occurs once, but stay safe)
      Triangle tri;
      for (std::size_t k = 0; k < 3; ++k) {
        if (dedup_points) {
          // Points are merged by index, not by position: two input points at the same place stay
          // separate.
          const auto [slot, inserted] = renumbered.try_emplace(f[k], out.points.size());
          if (inserted) out.points.push_back(mesh.points[f[k]]);
          tri.vertices[k] = slot->second;
        } else {
          tri.vertices[k] = mesh_push_point(out, mesh.points[f[k]]);
        }
      }
      out.primitives.push_back(tri);
    }
  }
  return out;
}

// Gives each triangle corner the values of its cell and its point, and duplicates a point only
// where those values differ. Triangles (0,1,2) and (1,3,2) with cell values 5 and 5 give 4 points;
// with 5 and 7 they give 6. Points that no triangle uses are dropped. A mesh without cell
// properties is returned as it came, without any checks.
kyr_helper::Result<TriangleMesh> mesh_cell_to_point_properties(TriangleMesh mesh) {
  // A reference into mesh, so the properties must stay in place while the name and attributes are
  // moved out below.
  const auto& props = mesh.common.properties;
  const bool any_cell = std::any_of(props.begin(), props.end(), [](const GeometryProperty& p) {
    return p.alignment == PropertyAlignment::CellAligned;
  });
  if (!any_cell) return mesh;
  KYR_TRY_VOID(mesh_check_indices(mesh));
  for (const GeometryProperty& p : props) {
    if (p.alignment == PropertyAlignment::CellAligned) KYR_TRY_VOID(check_property_length(p, mesh.primitives.size(), "triangles"));
    else KYR_TRY_VOID(check_property_length(p, mesh.points.size(), "points"));
  }

  TriangleMesh out;
  out.common.name = std::move(mesh.common.name);
  out.common.attributes = std::move(mesh.common.attributes);
  out.common.origin = mesh.common.origin;
  out.common.temporal_z_axis = mesh.common.temporal_z_axis;
  for (const GeometryProperty& p : props) {
    // Created in the same order as props, so index i names the same property on both sides.
    out.common.properties.emplace_back(p.name, PropertyAlignment::PointAligned, PropertyValues::empty(p.type()));
  }

  // New points made from each old point, in the order they were made.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> made;
  for (std::size_t k = 0; k < mesh.primitives.size(); ++k) {
    Triangle tri;
    for (std::size_t corner = 0; corner < 3; ++corner) {
      const std::uint64_t n = mesh.primitives[k].vertices[corner];
      const auto source_slot = [&](std::size_t i) -> std::size_t {
        // Cell values are read at the triangle's number, point values at the old vertex.
        return props[i].alignment == PropertyAlignment::CellAligned ? k : n;
      };
      std::vector<std::uint64_t>& candidates = made[n];
      std::optional<std::uint64_t> reuse;
      for (std::uint64_t m : candidates) {
        bool same = true;
        for (std::size_t i = 0; i < props.size() && same; ++i) {
          // A new point's index is also its slot in the output properties. A NaN value equals
          // nothing, so a corner carrying one gets a new point each time.
          same = slots_equal(out.common.properties[i].values, m, props[i].values, source_slot(i));
        }
        if (same) {
          reuse = m;
          break;
        }
      }
      if (!reuse) {
        reuse = mesh_push_point(out, mesh.points[n]);
        candidates.push_back(*reuse);
        // Each new point must receive one value per property, or later slots would no longer match
        // the point indices.
        for (std::size_t i = 0; i < props.size(); ++i) {
          KYR_TRY_VOID(copy_value_to_other(props[i], source_slot(i), out.common.properties[i]));
        }
      }
      tri.vertices[corner] = *reuse;
    }
    out.primitives.push_back(tri);
  }
  return out;
}

} // namespace kyr_geometry
