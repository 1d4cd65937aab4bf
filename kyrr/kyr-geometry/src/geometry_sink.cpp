/*
 * Collects geometries in memory from a stream of calls. A geometry is either pushed whole or
 * opened, filled and ended; a subdivided one takes parts in between, one open at a time, and the
 * filling calls go to the open part if there is one. Calls out of this order panic, while data
 * that does not fit the open kind returns an error. Mesh indices are checked when a geometry is
 * finished. The expect calls only prepare memory, so wrong or missing announcements do not change
 * the result.
 */
#include "kyr_geometry/geometry_sink.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/huge_pages.hpp"

namespace kyr_geometry {

namespace {

std::unexpected<kyr_helper::ErrorReport> unsupported(std::string_view what, GeometryTag kind) {
  return kyr_helper::fail_message(
      fmt::format("{} is not possible for a geometry of kind {}", what, geometry_tag_name(kind)));
}

// Pushes one primitive; the number of vertices it needs comes from the array in P, so the same
// code serves lines, triangles and tetrahedra.
template <typename P>
kyr_helper::Result<std::uint64_t> push_mesh_primitive(Mesh<P>& mesh,
                                                      std::span<const std::uint64_t> vertices,
                                                      GeometryTag kind) {
  P prim;
  if (vertices.size() != prim.vertices.size())
    return kyr_helper::fail_message(fmt::format("A primitive of a {} has {} vertices, not {}",
                                                geometry_tag_name(kind), prim.vertices.size(),
                                                vertices.size()));
  std::copy(vertices.begin(), vertices.end(), prim.vertices.begin());
  return mesh_push_primitive(mesh, prim);
}

// Runs the index check on meshes and goes down into the parts of a subdivided geometry; other
// kinds pass. The bulk push copies indices without comparing them to the points, so this is where
// they are checked for such runs.
kyr_helper::Result<void> check_finished(const BufferedGeometry& g) {
  return std::visit(
      [](const auto& r) -> kyr_helper::Result<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, TriangleMesh> || std::is_same_v<R, LineMesh> ||
                      std::is_same_v<R, TetrahedralMesh>) {
          return mesh_check_indices(r);
        } else if constexpr (std::is_same_v<R, SubdividedGeometry>) {
          for (const auto& part : r.parts) KYR_TRY_VOID(check_finished(part));
          return {};
        } else {
          return {};
        }
      },
      g.record());
}

/// Room for the text bytes of `expected` values in `target` (empty so far), judged by the bytes
/// per value of the first pushed ones with an eighth more for longer texts later.
void reserve_text_bytes(PropertyValues& target, PropertyValues& first, std::uint64_t expected) {
  if (target.type() != PropertyValueType::String || first.type() != PropertyValueType::String) return;
  auto* into = dynamic_cast<TextValues*>(&target.as<PropertyValueType::String>());
  auto* from = dynamic_cast<TextValues*>(&first.as<PropertyValueType::String>());
  // The estimate needs at least one sample value, and a target that already holds texts is left to
  // grow by itself.
  if (into == nullptr || from == nullptr || into->len() != 0 || from->len() == 0) return;
  const double per_value = static_cast<double>(from->bytes().size()) / static_cast<double>(from->len());
  // If 1000 first values take 8000 bytes, 1,000,000 expected ones get 8 * 1,000,000 * 1.125 =
  // 9,000,000 bytes.
  const double bytes = per_value * static_cast<double>(expected) * 1.125;
  // Converting a double too large for size_t is undefined, so huge estimates stop here. The
  // negated form stops a NaN as well.
  if (!(bytes < static_cast<double>(std::numeric_limits<std::size_t>::max() / 2))) return;
  try {
    // No slots are asked for, since expect_values has reserved those already. A failed reservation
    // is ignored, and the bytes then grow as texts arrive.
    into->reserve_exact(0, static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

} // namespace

// Default for sinks without a bulk path. It stops at the first failing point, and the points
// pushed before that are not taken back.
kyr_helper::Result<void> GeometrySink::push_points(std::span<const Point> points) {
  for (const Point& p : points) KYR_TRY_VOID(push_point(p));
  return {};
}

namespace {

kyr_helper::Result<void> check_run(std::span<const std::uint64_t> vertices, std::size_t per_primitive) {
  // Zero is tested first, because the remainder by zero is undefined. Seven indices for triangles
  // leave a remainder of 1 and fail; an empty run passes.
  if (per_primitive == 0 || vertices.size() % per_primitive != 0)
    return kyr_helper::fail_message(fmt::format("{} vertex indices are no whole number of primitives of {} vertices",
                                                vertices.size(), per_primitive));
  return {};
}

/// Makes the fresh pages of [p, p + bytes) present, on a few threads: the kernel's zeroing of a
/// large array's pages is then not done by one thread, page by page, as the array is filled.
/// Small ranges are left alone.
void touch_pages(void* p, std::size_t bytes) {
  constexpr std::size_t kAtLeast = std::size_t{16} << 20;
  constexpr std::size_t kStep = 4096;
  constexpr std::size_t kSlice = std::size_t{2} << 20;
  if (bytes < kAtLeast) return;
  // The volatile access keeps the compiler from dropping the writes. Since they store zeros, the
  // range must not hold any live elements.
  auto* const bytes_at = static_cast<volatile char*>(p);
  // Created on first use and shared by later calls, with at most eight threads even on larger
  // machines.
  static tbb::task_arena threads(std::min(8, tbb::this_task_arena::max_concurrency()));
  threads.execute([&] {
    // The slice count is rounded up: 16 MiB plus one byte makes nine slices, and the min below
    // cuts the last one at the end of the range.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + kSlice - 1) / kSlice, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t s = r.begin(); s != r.end(); ++s) {
                          const std::size_t to = std::min(bytes, (s + 1) * kSlice);
                          // One write per 4096-byte step is enough to bring in a page, so the rest
                          // of its bytes need not be written.
                          for (std::size_t at = s * kSlice; at < to; at += kStep) bytes_at[at] = 0;
                        }
                      });
  });
}

/// Room for a run of `count` more elements at the end of `v`, growing as the vector would. In an
/// array of 64 MiB or more, the pages ahead of the pushes are made present on a few threads, a
/// window at a time: a large array
/// is not faulted in by the copying thread alone, and at most a window of room beyond the pushes
/// is committed (announced room that no push reaches costs no memory, and a reader that lets the
/// file's bytes go as it pushes keeps its peak).
template <typename T>
void room_for_run(std::vector<T>& v, std::size_t count, InMemoryGeometrySink::PresentRoom& present) {
  constexpr std::size_t kLarge = std::size_t{64} << 20;
  constexpr std::size_t kAhead = std::size_t{32} << 20;
  constexpr std::size_t kBatch = std::size_t{16} << 20;
  // Reserving only what is needed would reallocate for nearly every small run, so the size is at
  // least doubled: 10 elements plus 3 in a full array of 10 reserve 20.
  if (v.capacity() - v.size() < count) v.reserve(std::max(v.size() + count, 2 * v.size()));
  const std::size_t filled = v.size() * sizeof(T);
  const std::size_t capacity = v.capacity() * sizeof(T);
  if (capacity < kLarge) return;
  // A different block or capacity means the vector has reallocated or another array is being
  // filled, so the old mark says nothing about these pages. Tracking restarts at the bytes already
  // filled.
  if (present.block != v.data() || present.capacity != capacity) present = {v.data(), capacity, filled};
  // Only bytes past what the array holds are ever touched.
  present.bytes = std::max(present.bytes, filled);
  // The window reaches 32 MiB past the end of this run, cut at the capacity so that no write
  // leaves the allocation.
  const std::size_t to = std::min(capacity, (v.size() + count) * sizeof(T) + kAhead);
  // Waits until at least 16 MiB are due. That equals the lower limit in touch_pages, so a range
  // recorded below as present was not skipped there. In an empty 100 MiB array a first run of 1
  // MiB touches 33 MiB; the next touch comes when run end plus window reaches 49 MiB.
  if (to <= present.bytes || to - present.bytes < kBatch) return;
  touch_pages(reinterpret_cast<char*>(v.data()) + present.bytes, to - present.bytes);
  present.bytes = to;
}

/// Appends the primitives of a run (checked to be whole ones of P's size).
template <typename P>
kyr_helper::Result<void> append_mesh_primitives(Mesh<P>& mesh, std::span<const std::uint64_t> vertices,
                                                std::size_t per_primitive, GeometryTag kind,
                                                InMemoryGeometrySink::PresentRoom& present) {
  constexpr std::size_t kSize = std::tuple_size_v<decltype(P{}.vertices)>;
  if (per_primitive != kSize)
    return kyr_helper::fail_message(fmt::format("A primitive of a {} has {} vertices, not {}",
                                                geometry_tag_name(kind), kSize, per_primitive));
  const std::size_t count = vertices.size() / kSize;
  auto& prims = mesh.primitives;
  // Must come before the loop: with the room reserved, emplace_back does not reallocate on the
  // way.
  room_for_run(prims, count, present);
  const std::uint64_t* v = vertices.data();
  for (std::size_t i = 0; i < count; ++i, v += kSize) {
    P& p = prims.emplace_back();
    // Copies the vertex indices of one primitive as raw 64-bit values, in the order given.
    std::memcpy(p.vertices.data(), v, sizeof(p.vertices));
  }
  return {};
}

/// Makes room for `count` more elements in `v`, a large array in huge pages.
template <typename T>
void reserve_more(std::vector<T>& v, std::uint64_t count) {
  // Dividing instead of multiplying keeps the test itself from overflowing. A count whose byte
  // size cannot be expressed is ignored rather than reported.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) - v.size()) return;
  const std::size_t want = v.size() + static_cast<std::size_t>(count);
  if (want <= v.capacity()) return;
  try {
    v.reserve(want);
    // The advice applies to the new block, so it has to follow the reserve, which may have moved
    // the data.
    kyr_helper::prefer_huge_pages(v.data(), v.capacity() * sizeof(T));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

} // namespace

// Default that splits a run into single primitives. The check up front ensures that the step is
// not zero and that the last subspan is a full one.
kyr_helper::Result<void> GeometrySink::push_primitives(std::span<const std::uint64_t> vertices,
                                                       std::size_t per_primitive) {
  KYR_TRY_VOID(check_run(vertices, per_primitive));
  for (std::size_t at = 0; at < vertices.size(); at += per_primitive)
    KYR_TRY_VOID(push_primitive(vertices.subspan(at, per_primitive)));
  return {};
}

kyr_helper::Result<void> GeometrySink::add_node_flag_words(std::span<const std::uint32_t> words) {
  // Turns each word into its bytes and adds them in word order; the results of the single calls
  // are not passed on.
  for (const std::uint32_t w : words) KYR_TRY_VOID(add_node_flag_bytes(node_flag_word_bytes(w)));
  return {};
}

// Finds the geometry that filling calls apply to. The reference points into the sink, so it must
// not be kept across begin_part or end_geometry, which may move or remove what it refers to.
BufferedGeometry& InMemoryGeometrySink::target() {
  if (!current_) kyr_helper::panic("no geometry is open in the sink");
  // begin_part sets part_open_ only after adding a part to a subdivided geometry, so neither the
  // pointer nor the list can be empty here.
  if (part_open_) return current_->get_if<SubdividedGeometry>()->parts.back();
  return *current_;
}

kyr_helper::Result<void> InMemoryGeometrySink::push_geometry(BufferedGeometry geometry) {
  if (current_) kyr_helper::panic("a geometry is still open in the sink");
  // The check runs before the geometry is stored, so a rejected one leaves the list unchanged.
  KYR_TRY_VOID(check_finished(geometry));
  geometries_.push_back(std::move(geometry));
  return {};
}

kyr_helper::Result<void> InMemoryGeometrySink::begin_geometry(BufferedGeometry empty) {
  if (current_) kyr_helper::panic("a geometry is still open in the sink");
  current_ = std::move(empty);
  part_open_ = false;
  // Text counts belong to the properties of one geometry or part; kept longer, they would be
  // applied to unrelated properties with the same index.
  expected_texts_.clear();
  return {};
}

kyr_helper::Result<void> InMemoryGeometrySink::end_geometry() {
  if (!current_) kyr_helper::panic("no geometry is open in the sink");
  if (part_open_) kyr_helper::panic("a part is still open in the sink");
  BufferedGeometry g = std::move(*current_);
  // The slot is cleared before the check, so a geometry that fails it is dropped and the sink can
  // begin the next one.
  current_.reset();
  KYR_TRY_VOID(check_finished(g));
  geometries_.push_back(std::move(g));
  return {};
}

// Adds a part to the open subdivided geometry and directs later filling calls to it. On an error
// no part is open afterwards, so end_part must not be called.
kyr_helper::Result<void> InMemoryGeometrySink::begin_part(GeometryTag kind, AttributeList attributes,
                                                          std::optional<PropertyList> properties,
                                                          PartLayout layout,
                                                          std::optional<std::string> name) {
  if (!current_) kyr_helper::panic("no geometry is open in the sink");
  if (part_open_) kyr_helper::panic("a part is still open in the sink");
  auto* whole = current_->get_if<SubdividedGeometry>();
  if (whole == nullptr) return unsupported("Adding a part", current_->tag());
  // Both pointers are looked up for any kind; the one that does not match the layout is null, and
  // the cases that depend on it test it first.
  auto* grid = std::get_if<GridPartLayout>(&layout);
  auto* sgrid = std::get_if<SGridPartLayout>(&layout);
  switch (kind) {
  case GeometryTag::PointSet: add_point_set(*whole, std::move(attributes), std::move(properties)); break;
  case GeometryTag::Tin: add_tin(*whole, std::move(attributes), std::move(properties)); break;
  case GeometryTag::MultiLine: add_multi_line(*whole, std::move(attributes), std::move(properties)); break;
  case GeometryTag::Tetrahedral: add_tetrahedral(*whole, std::move(attributes), std::move(properties)); break;
  case GeometryTag::Segy2D: add_segy2d(*whole, std::move(attributes), std::move(properties)); break;
  case GeometryTag::Voxet:
  case GeometryTag::Segy3D:
  case GeometryTag::ElevationGrid:
    if (grid == nullptr) return kyr_helper::fail_message("A grid part needs its grid layout");
    // The three grid kinds share bounds, orientation and region flags, but heights are handed over
    // only for an elevation grid; a voxet gets none.
    if (kind == GeometryTag::Voxet)
      add_voxet(*whole, std::move(attributes), std::move(properties), grid->bounds, grid->orientation,
                std::move(grid->region_flags), std::nullopt);
    else if (kind == GeometryTag::Segy3D)
      add_segy3d(*whole, std::move(attributes), std::move(properties), grid->bounds, grid->orientation,
                 std::move(grid->region_flags));
    else
      add_elevation_grid(*whole, std::move(attributes), std::move(properties), grid->bounds,
                         grid->orientation, std::move(grid->region_flags), std::move(grid->elevation));
    break;
  case GeometryTag::SGrid: {
    if (sgrid == nullptr) return kyr_helper::fail_message("An s-grid part needs its s-grid layout");
    // Adding an s-grid can fail, unlike the other add calls here, whose results are not examined;
    // the error leaves before the part is marked open.
    KYR_TRY(auto added, add_sgrid(*whole, sgrid->split_face_header_count, std::move(attributes),
                                  std::move(sgrid->region_flags), std::move(properties), sgrid->bounds,
                                  sgrid->keep_node_flags, sgrid->prop_alignment));
    (void)added;
    break;
  }
  case GeometryTag::Profile:
  // A part has to be a plain geometry: profiles and collections cannot be nested.
  case GeometryTag::Collection: return unsupported("Adding a nested part", kind);
  }
  // The name is set after the part exists and replaces whatever the add function gave it; without
  // one, that name stays.
  if (name) whole->parts.back().common().name = std::move(*name);
  part_open_ = true;
  expected_texts_.clear();
  return {};
}

void InMemoryGeometrySink::expect_parts(std::uint64_t count) {
  // The parts are made room for once: grown by doubling, a collection of many small parts would
  // hold up to twice their records, and both copies while it moves them.
  if (!current_ || part_open_) return;
  // The count is taken as additional to the parts already there; for an open geometry that is not
  // subdivided the hint is ignored.
  if (auto* whole = current_->get_if<SubdividedGeometry>())
    whole->parts.reserve(whole->parts.size() + static_cast<std::size_t>(count));
}

// Closes the part without checking its indices; end_geometry does that for all parts together.
// Until the next begin_part, filling calls apply to the whole geometry again.
kyr_helper::Result<void> InMemoryGeometrySink::end_part() {
  if (!part_open_) kyr_helper::panic("no part is open in the sink");
  part_open_ = false;
  expected_texts_.clear();
  return {};
}

// Returns the zero-based index of the point within the open geometry or part, which is what later
// primitives refer to.
kyr_helper::Result<std::uint64_t> InMemoryGeometrySink::push_point(const Point& p) {
  BufferedGeometry& g = target();
  return std::visit(
      [&](auto& r) -> kyr_helper::Result<std::uint64_t> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PointSet> || std::is_same_v<R, TriangleMesh> ||
                      std::is_same_v<R, LineMesh> || std::is_same_v<R, TetrahedralMesh>) {
          r.points.push_back(p);
          return r.points.size() - 1;
        } else if constexpr (std::is_same_v<R, SGrid>) {
          return r.push_point(p);
        } else {
          return unsupported("Pushing a point", g.tag());
        }
      },
      g.record());
}

kyr_helper::Result<void> InMemoryGeometrySink::push_points(std::span<const Point> points) {
  // No points make no call: nothing to check, even with no geometry open.
  if (points.empty()) return {};
  BufferedGeometry& g = target();
  return std::visit(
      [&](auto& r) -> kyr_helper::Result<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PointSet> || std::is_same_v<R, TriangleMesh> ||
                      std::is_same_v<R, LineMesh> || std::is_same_v<R, TetrahedralMesh>) {
          // Room is made first so that the insert finds enough capacity and fills pages that may
          // already be present.
          room_for_run(r.points, points.size(), points_present_);
          r.points.insert(r.points.end(), points.begin(), points.end());
          return {};
        } else if constexpr (std::is_same_v<R, SGrid>) {
          r.push_points(points);
          return {};
        } else {
          return unsupported("Pushing a point", g.tag());
        }
      },
      g.record());
}

kyr_helper::Result<std::uint64_t> InMemoryGeometrySink::push_primitive(
    std::span<const std::uint64_t> vertices) {
  BufferedGeometry& g = target();
  // The mesh type decides how many indices are expected, and kinds that are not meshes fall
  // through to the error.
  if (auto* m = g.get_if<TriangleMesh>()) return push_mesh_primitive(*m, vertices, g.tag());
  if (auto* m = g.get_if<LineMesh>()) return push_mesh_primitive(*m, vertices, g.tag());
  if (auto* m = g.get_if<TetrahedralMesh>()) return push_mesh_primitive(*m, vertices, g.tag());
  return unsupported("Pushing a primitive", g.tag());
}

kyr_helper::Result<void> InMemoryGeometrySink::push_primitives(std::span<const std::uint64_t> vertices,
                                                               std::size_t per_primitive) {
  // Comes before the test for an empty run, so a vertex count of zero per primitive is reported
  // even without indices. The empty run then returns before target(), which would panic with no
  // geometry open.
  KYR_TRY_VOID(check_run(vertices, per_primitive));
  if (vertices.empty()) return {};
  BufferedGeometry& g = target();
  if (auto* m = g.get_if<TriangleMesh>())
    return append_mesh_primitives(*m, vertices, per_primitive, g.tag(), primitives_present_);
  if (auto* m = g.get_if<LineMesh>())
    return append_mesh_primitives(*m, vertices, per_primitive, g.tag(), primitives_present_);
  if (auto* m = g.get_if<TetrahedralMesh>())
    return append_mesh_primitives(*m, vertices, per_primitive, g.tag(), primitives_present_);
  return unsupported("Pushing a primitive", g.tag());
}

// Appends a batch of values to one property of the open geometry, chosen by its index. The batch
// must have the property's type.
kyr_helper::Result<void> InMemoryGeometrySink::push_values(std::size_t property, PropertyValues& values) {
  BufferedGeometry& g = target();
  auto& props = g.common().properties;
  if (property >= props.size())
    return kyr_helper::fail_message(fmt::format("Property {} does not exist; the geometry has {} properties",
                                                property, props.size()));
  // The first batch after an announcement shows how long the texts are. This has to happen before
  // the append, because the estimate applies only to an empty target; clearing the count makes it
  // happen once.
  if (property < expected_texts_.size() && expected_texts_[property] != 0) {
    reserve_text_bytes(props[property].values, values, expected_texts_[property]);
    expected_texts_[property] = 0;
  }
  // append_values works on whole properties, so the batch is wrapped in a temporary one with the
  // target's name and alignment.
  GeometryProperty source{props[property].name, props[property].alignment, std::move(values)};
  auto r = append_values(props[property], source);
  // The container goes back to the caller whether or not the append succeeded, so it can be used
  // again for the next batch.
  values = std::move(source.values);
  return r;
}

// Reserves memory for announced values. It returns no error: without an open geometry, or for an
// unknown property, the hint has no effect.
void InMemoryGeometrySink::expect_values(std::size_t property, std::uint64_t count) {
  if (!current_) return;
  auto& props = target().common().properties;
  if (property >= props.size() || count > std::numeric_limits<std::size_t>::max()) return;
  props[property].values.visit([&](auto& container) {
    using T = typename std::remove_cvref_t<decltype(container)>::element_type;
    // Room that cannot be had now is no failure: the values then grow as they arrive.
    try {
      if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (auto* nullable = dynamic_cast<NullableValues<T>*>(&container)) {
          nullable->reserve_exact(static_cast<std::size_t>(count));
          // Touching the pages writes zeros into the array, so it is done only while no value is
          // stored that could be overwritten.
          if (nullable->len() == 0 && count > 0) {
            T* const room = const_cast<T*>(nullable->values().data());
            kyr_helper::prefer_huge_pages(room, static_cast<std::size_t>(count) * sizeof(T));
            touch_pages(room, static_cast<std::size_t>(count) * sizeof(T));
          }
        }
      } else if constexpr (std::is_same_v<T, DateTime>) {
        if (auto* times = dynamic_cast<TimestampValues*>(&container))
          times->storage().reserve_exact(static_cast<std::size_t>(count));
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* texts = dynamic_cast<TextValues*>(&container)) {
          // The slots now; the bytes once the first values show how long they are.
          texts->reserve_exact(static_cast<std::size_t>(count), 0);
          // Sized to the number of properties, so the index below is valid and properties without
          // an announcement hold 0, which push_values reads as nothing expected.
          if (expected_texts_.size() <= property) expected_texts_.resize(props.size(), 0);
          expected_texts_[property] = count;
        }
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  });
}

// Count is the number of points still to come, added to those present. Kinds without a point list
// ignore it, as does a sink with nothing open.
void InMemoryGeometrySink::expect_points(std::uint64_t count) {
  if (!current_ || count > std::numeric_limits<std::size_t>::max()) return;
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PointSet> || std::is_same_v<R, TriangleMesh> ||
                      std::is_same_v<R, LineMesh> || std::is_same_v<R, TetrahedralMesh> || std::is_same_v<R, SGrid>) {
          reserve_more(r.points, count);
        }
      },
      target().record());
}

void InMemoryGeometrySink::expect_primitives(std::uint64_t count) {
  if (!current_ || count > std::numeric_limits<std::size_t>::max()) return;
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        // Of the kinds that take points, point sets and s-grids have no primitives here, so the
        // hint passes them by.
        if constexpr (std::is_same_v<R, TriangleMesh> || std::is_same_v<R, LineMesh> ||
                      std::is_same_v<R, TetrahedralMesh>) {
          reserve_more(r.primitives, count);
        }
      },
      target().record());
}

// An absent height is passed on as such rather than skipped, so the caller pushes one entry per
// position.
kyr_helper::Result<std::uint64_t> InMemoryGeometrySink::push_elevation(std::optional<double> height) {
  BufferedGeometry& g = target();
  auto* grid = g.get_if<RegularGrid>();
  if (grid == nullptr) return unsupported("Pushing a height", g.tag());
  return elevation_values_push(grid->elevation, height);
}

kyr_helper::Result<void> InMemoryGeometrySink::push_region_flag_bytes(std::span<const std::uint8_t> bytes) {
  BufferedGeometry& g = target();
  std::optional<RegionFlags>* flags = nullptr;
  if (auto* grid = g.get_if<RegularGrid>()) flags = &grid->region_flags;
  else if (auto* s = g.get_if<SGrid>()) flags = &s->region_flags;
  else return unsupported("Pushing region flags", g.tag());
  // Two failures are kept apart: a kind that cannot have flags is unsupported, while a grid that
  // was set up without them reports corrupt flag data.
  if (!*flags) return geometry_fail(geometry_error::InvalidRegionFlags{});
  return region_flags_push_words(**flags, bytes);
}

kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> InMemoryGeometrySink::add_split_node(
    FullSplitNode node) {
  BufferedGeometry& g = target();
  auto* s = g.get_if<SGrid>();
  if (s == nullptr) return unsupported("Adding a split node", g.tag());
  // The node is moved into the s-grid, which also produces the pair of numbers returned.
  return s->add_split_node(std::move(node));
}

kyr_helper::Result<std::uint64_t> InMemoryGeometrySink::face_set_index(std::string_view name, bool sided,
                                                                       std::uint64_t capacity) {
  BufferedGeometry& g = target();
  auto* s = g.get_if<SGrid>();
  if (s == nullptr) return unsupported("Adding a face set", g.tag());
  return s->face_set_index(name, sided, capacity);
}

kyr_helper::Result<std::uint64_t> InMemoryGeometrySink::add_split_face(std::uint64_t face_set,
                                                                       std::uint64_t cell, std::uint8_t face) {
  BufferedGeometry& g = target();
  auto* s = g.get_if<SGrid>();
  if (s == nullptr) return unsupported("Adding a split face", g.tag());
  auto r = s->add_split_face(face_set, cell, face);
  // The s-grid answers with an empty result for an unknown face set, and it becomes an error here
  // that names the index.
  if (!r) return kyr_helper::fail_message(fmt::format("Face set {} does not exist", face_set));
  return *r;
}

kyr_helper::Result<std::optional<std::uint64_t>> InMemoryGeometrySink::add_node_flag_bytes(
    std::span<const std::uint8_t> bytes) {
  BufferedGeometry& g = target();
  auto* s = g.get_if<SGrid>();
  if (s == nullptr) return unsupported("Adding node flags", g.tag());
  return s->add_node_flag_bytes(bytes);
}

kyr_helper::Result<void> InMemoryGeometrySink::add_node_flag_words(std::span<const std::uint32_t> words) {
  // An empty run succeeds even when no geometry is open or the open one is not an s-grid.
  if (words.empty()) return {};
  BufferedGeometry& g = target();
  auto* s = g.get_if<SGrid>();
  if (s == nullptr) return unsupported("Adding node flags", g.tag());
  return s->add_node_flag_words(words);
}

std::vector<BufferedGeometry> InMemoryGeometrySink::take_geometries() {
  // The exchange leaves an empty list behind, so a second call returns only what was finished in
  // between. A geometry that is still open is not included and stays open.
  return std::exchange(geometries_, {});
}

} // namespace kyr_geometry
