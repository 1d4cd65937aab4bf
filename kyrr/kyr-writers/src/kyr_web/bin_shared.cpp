// Array files of the web viewer's binary format: the staging writer, coordinates (float offsets or
// quantised), triangle indices, vertex normals, colours, line strips and texture coordinates;
// the outline of a grid's box and the texture scale of padded slice images.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/indexable_elements.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_writers/float_offset.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"

namespace kyr_writers::kyr_web {

// ---- ArrayWriter -----------------------------------------------------------------------------------

namespace {
// The first staging room of a writer; it doubles up to kArrayRunBytes as values arrive, so that
// small files cost little memory and large ones few writes.
constexpr std::size_t kFirstStagingBytes = 8192;
} // namespace

// Keeps the first error and turns later calls into no-ops. That lets the value methods return
// nothing and leaves the reporting to finish().
void ArrayWriter::write_out(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0 || error_) return;
  if (auto s = file_.write(std::span<const std::uint8_t>(bytes, n)); !s) error_ = std::move(s).error();
}

void ArrayWriter::flush() {
  write_out(buffer_.data(), used_);
  // Reset even when the write failed, so that the staging room stays usable and callers can go on
  // putting values, which are then dropped.
  used_ = 0;
}

// Called when the staging room is too small. It grows the buffer while that is below
// kArrayRunBytes and writes it out only afterwards: an empty buffer becomes 8192 bytes, then 16384
// and so on, capped at kArrayRunBytes.
void ArrayWriter::make_room() {
  if (buffer_.size() < kArrayRunBytes) {
    buffer_.resize(std::min(kArrayRunBytes, std::max(kFirstStagingBytes, 2 * buffer_.size())));
    return;
  }
  flush();
}

// Appends count elements of width bytes each. The callback gets a block number, an element range
// and a destination, and must fill exactly (last - first) * width bytes there. With more than one
// block it runs on several threads at once, so it must not change shared state. The bytes still
// reach the file in element order.
void ArrayWriter::put_encoded(std::size_t count, std::size_t width, const EncodeBlock& encode) {
  if (count == 0 || width == 0) return;
  const std::size_t per_block = block_elements(width);
  const std::size_t blocks = block_count(count, width);
  // One block is encoded into the staging room, like single values.
  if (blocks == 1) {
    // The buffer is grown first, which keeps what is staged. Only if the block still does not fit
    // are the staged bytes written, and a block larger than the whole buffer finally enlarges it
    // beyond kArrayRunBytes.
    const std::size_t bytes = count * width;
    while (bytes > buffer_.size() - used_ && buffer_.size() < kArrayRunBytes) make_room();
    if (bytes > buffer_.size() - used_) flush();
    if (bytes > buffer_.size()) buffer_.resize(bytes);
    encode(0, 0, count, buffer_.data() + used_);
    used_ += bytes;
    return;
  }
  // Values staged earlier belong before these blocks in the file, so they have to go out first.
  // This also leaves the buffer free for use as a run below.
  flush();
  if (error_) return;
  // The count is widened before the multiplication, so the product is formed in 64 bits.
  file_.reserve(static_cast<std::uint64_t>(count) * width);
  const std::size_t block_bytes = per_block * width;
  // At least one, so that a block larger than kArrayRunBytes still makes a run and the division
  // below has a non-zero divisor.
  const std::size_t per_run = std::max<std::size_t>(1, kArrayRunBytes / block_bytes);
  // The first run is one block, so that the file is being written while little is encoded yet;
  // then runs of per_run blocks.
  const auto run_blocks = [&](std::size_t run) -> std::pair<std::size_t, std::size_t> {
    // With 10 blocks and 4 per run the ranges are 0 to 1, 1 to 5, 5 to 9 and 9 to 10, the end
    // being exclusive.
    if (run == 0) return {0, 1};
    return {1 + (run - 1) * per_run, std::min(blocks, 1 + run * per_run)};
  };
  // The number of runs in closed form: the first one, plus the remaining blocks divided by per_run
  // and rounded up. For 10 blocks and 4 per run this is 1 + 8 / 4 + 1 = 4. At least two blocks are
  // left at this point, so blocks - 2 cannot wrap around.
  const std::size_t runs_count = 1 + (blocks - 2) / per_run + 1;
  // Two runs: the one being written and the one being encoded.
  Buffer runs[2];
  // The staging memory serves as one of the two runs and is handed back after the loop, which
  // saves an allocation.
  runs[0].swap(buffer_);
  for (auto& r : runs)
    if (r.size() < per_run * block_bytes) r.resize(per_run * block_bytes);
  const auto encode_run = [&](std::size_t run, std::uint8_t* at) {
    const auto [first_block, end_block] = run_blocks(run);
    // Each block has its own slice of the run, found from its position within the run, so the
    // threads write side by side without locking.
    tbb::parallel_for(first_block, end_block, [&, first_block = first_block](std::size_t b) {
      const std::size_t first = b * per_block;
      encode(b, first, std::min(count, first + per_block), at + (b - first_block) * block_bytes);
    });
  };
  const auto run_bytes = [&](std::size_t run) {
    const auto [first_block, end_block] = run_blocks(run);
    // Only the last run can end in a partial block. If a block held 1000 elements of 12 bytes,
    // 2500 elements would give a first run of 12000 bytes and a second of (2500 - 1000) * 12 =
    // 18000.
    return (std::min(count, end_block * per_block) - first_block * per_block) * width;
  };
  // Sets up what the loop relies on: on entry to each round, runs[cur] holds the encoded bytes of
  // that round's run.
  encode_run(0, runs[0].data());
  for (std::size_t run = 0, cur = 0;; ++run, cur ^= 1) {
    tbb::task_group ahead;
    // The next run is encoded into the other buffer while this thread writes the current one. The
    // two never touch the same memory.
    if (run + 1 < runs_count) ahead.run([&, run, at = runs[cur ^ 1].data()] { encode_run(run + 1, at); });
    write_out(runs[cur].data(), run_bytes(run));
    // The wait comes before the buffers change roles and before the loop can be left, even after a
    // write error, because the task still writes into a local buffer.
    ahead.wait();
    if (run + 1 == runs_count || error_) break;
  }
  buffer_.swap(runs[0]);
}

// Has to be called after the last value: it writes the staged rest and is where an error from any
// earlier write comes out. The error is copied, so a second call reports it again.
Status ArrayWriter::finish() {
  flush();
  if (error_) return std::unexpected(*error_);
  return {};
}

// Stores three little-endian 32-bit floats per point, each relative to origin. Write errors stay
// in the writer until finish().
void put_float_offsets(ArrayWriter& out, std::span<const kg::Point> points, const kg::Point& origin) {
  out.put_encoded(points.size(), 12, [&](std::size_t, std::size_t first, std::size_t last, std::uint8_t* at) {
    // Locals, so that the stores through `at` need not be assumed to change them.
    const kg::Point o = origin;
    const kg::Point* const pts = points.data();
    for (std::size_t i = first; i < last; ++i, at += 12) {
      const auto f = float_offset(pts[i], o);
      store_le(at, f[0]);
      store_le(at + 4, f[1]);
      store_le(at + 8, f[2]);
    }
  });
}

// The base is a request and not the final name; callers read the name back from the writer once
// they are done.
Result<ArrayWriter> open_array_file(OutputTarget& target, std::string_view base) {
  KYR_TRY(auto file, open_fresh_file(target, base, "bin"));
  return ArrayWriter(std::move(file));
}

// ---- boxes and quantisation ------------------------------------------------------------------------

std::array<double, 3> PlacementBox::centre() const {
  return {origin.x + size[0] / 2.0, origin.y + size[1] / 2.0, origin.z + size[2] / 2.0};
}

// Keeps the lengths of the three edges and drops their directions. What remains is an origin and
// extents, which centre() applies along x, y and z.
PlacementBox box_size_and_centre(const kg::BoundingBox& box) {
  PlacementBox b;
  b.origin = box.o;
  b.size = {kg::vector3_length(kg::to_vector3(box.u)), kg::vector3_length(kg::to_vector3(box.v)),
            kg::vector3_length(kg::to_vector3(box.w))};
  return b;
}

// Maps the extent from origin to origin + size onto 0 to 65535, rounding to the nearest step. With
// origin 100 and size 50, 110 becomes 13107 and 150 becomes 65535. Values outside the extent are
// clamped to its ends.
std::uint16_t quantise_coordinate(double c, double origin, double size) {
  // An axis of almost no extent would divide by zero or nearly so. It uses the plain factor, and a
  // coordinate equal to the origin still gives 0.
  const double scale = size >= kg::VECTOR_EPSILON ? 65535.0 / size : 65535.0;
  const double q = std::floor((c - origin) * scale + 0.5);
  // NaN needs its own test, as it would fail both comparisons below and reach the cast, whose
  // result is undefined for values outside the target type.
  if (std::isnan(q)) return 0;
  if (q <= 0.0) return 0;
  if (q >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(q);
}

// ---- indices and normals ---------------------------------------------------------------------------

Status check_triangle_indices(const kg::TriangleMesh& mesh) {
  // Two limits apply: an index must name an existing vertex, and it must fit the 32 bits in which
  // write_mesh_arrays stores it. That function's casts and the unchecked accesses in
  // vertex_normals depend on this having passed.
  const std::uint64_t n = mesh.points.size();
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i)
    for (std::uint64_t v : mesh.primitives[i].vertices)
      if (v >= n || v > std::numeric_limits<std::uint32_t>::max())
        return kyr_helper::fail_message(fmt::format(
            "Triangle {} refers to vertex {} of a mesh with {} vertices; the web format stores indices below {} "
            "that name an existing vertex",
            i, v, n, std::uint64_t{1} << 32));
  return {};
}

Status check_segment_indices(const kg::LineMesh& lines) {
  const std::uint64_t n = lines.points.size();
  // The signed limit, half that of the triangles, because write_index_strips stores line indices
  // as int32 and needs a negative value as a marker.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < lines.primitives.size(); ++i)
    for (std::uint64_t v : lines.primitives[i].vertices)
      if (v >= n || v > kMax)
        return kyr_helper::fail_message(fmt::format(
            "Segment {} refers to vertex {} of a line set with {} vertices; the web format stores line indices "
            "up to {} that name an existing vertex",
            i, v, n, kMax));
  return {};
}

void write_index_strips(ArrayWriter& out, std::span<const kg::Segment> segments) {
  // Indices were checked against the vertex count and the int32 range.
  auto s = kg::segments_to_strip_indices(
      segments,
      [&](std::uint64_t i) -> Status {
        // The callbacks report success even if a write failed; such an error stays in the writer
        // for finish().
        out.i32(static_cast<std::int32_t>(i));
        return {};
      },
      [&]() -> Status {
        // The marker that separates strips. It cannot be mistaken for a vertex, as
        // check_segment_indices admits only non-negative int32 indices.
        out.i32(-1);
        return {};
      });
  (void)s;
}

// Sums the unit normals of the triangles around each vertex and normalises the sum, so a large
// triangle weighs no more than a small one. A vertex that no triangle uses keeps (0, 0, 0). A used
// vertex whose normals cancel out, or that has only degenerate triangles, makes the whole call
// fail. The indices must have been checked before.
Result<std::vector<std::array<double, 3>>> vertex_normals(std::span<const kg::Point> points,
                                                          std::span<const kg::Triangle> triangles) {
  // Summing triangle by triangle into each corner adds a vertex's triangles in list order, the
  // order of a vertex -> triangles multimap, without building one.
  std::vector<std::array<double, 3>> sums(points.size(), {0.0, 0.0, 0.0});
  std::vector<std::uint8_t> used(points.size(), 0);
  for (const auto& t : triangles) {
    const kg::Point& p = points[t.vertices[0]];
    const kg::Point& q = points[t.vertices[1]];
    const kg::Point& r = points[t.vertices[2]];
    const kg::Vector3 a{q.x - p.x, q.y - p.y, q.z - p.z};
    const kg::Vector3 b{r.x - p.x, r.y - p.y, r.z - p.z};
    // The direction follows the corner order: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and
    // swapping the last two corners flips it.
    const kg::Vector3 cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const auto unit = kg::normalize_vector3(cross);
    for (std::uint64_t v : t.vertices) {
      // Marked before the degenerate test, so that a vertex with nothing but degenerate triangles
      // is reported as an error below and not passed off as unused.
      used[v] = 1;
      if (!unit) continue; // a degenerate triangle adds nothing
      for (int k = 0; k < 3; ++k) sums[v][k] += (*unit)[k];
    }
  }
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (!used[i]) continue;
    const auto unit = kg::normalize_vector3(sums[i]);
    if (!unit) return kg::geometry_fail(kg::geometry_error::NormalizedZeroNormal{});
    sums[i] = *unit;
  }
  return sums;
}

// ---- mesh, line and texture arrays -----------------------------------------------------------------

Result<std::optional<std::pair<std::string, std::optional<std::string>>>> write_texture_coords(
    OutputTarget& target, const std::optional<std::string>& texture_image, std::span<const kg::Point> points,
    std::span<const kg::GeometryProperty> properties, const PlacementBox& box) {
  using R = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // Having no texture is a success with an empty result and no file.
  if (!texture_image) return R{};
  const std::filesystem::path image(*texture_image);
  std::error_code ec;
  const auto status = std::filesystem::status(image, ec);
  if (ec || !std::filesystem::exists(status))
    return kyr_helper::fail_message(
        fmt::format("Image (path: {}) needs to exist for textured geometry but does not", *texture_image));
  const std::filesystem::path file_name = image.filename();
  // Only the last component of the path is passed on, so a path that ends in a separator or in a
  // dot entry has nothing usable to give.
  if (file_name.empty() || file_name == "." || file_name == "..")
    return kyr_helper::fail_message("The texture path include a filename.");

  KYR_TRY(auto out, open_array_file(target, "texcoord"));
  // Finds the first property with this name that has one double per point; a property of the same
  // name with another alignment or type is passed over.
  const auto find = [&](std::string_view name) -> const kg::PropertyContainer<double>* {
    for (const auto& p : properties)
      if (p.alignment == kg::PropertyAlignment::PointAligned && p.type() == kg::PropertyValueType::Float64 &&
          p.name == name)
        return &p.values.as<kg::PropertyValueType::Float64>();
    return nullptr;
  };
  const auto* tex_u = find("tex_u");
  const auto* tex_v = find("tex_v");
  // The fallback lays the texture flat over the box in x and y: with origin 100 and size 50, x =
  // 125 gives 0.5.
  const auto project_u = [&](const kg::Point& p) { return (p.x - box.origin.x) / box.size[0]; };
  const auto project_v = [&](const kg::Point& p) { return (p.y - box.origin.y) / box.size[1]; };
  // Both properties are needed. If only one exists it is ignored, and all the coordinates come
  // from the projection.
  if (tex_u != nullptr && tex_v != nullptr) {
    const std::size_t n = std::min({tex_u->len(), tex_v->len(), points.size()});
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = tex_u->get(i);
      const auto v = tex_v->get(i);
      // A missing value is replaced for that coordinate alone, so one pair may mix a stored u with
      // a projected v.
      out.f32(static_cast<float>(u ? *u : project_u(points[i])));
      out.f32(static_cast<float>(v ? *v : project_v(points[i])));
    }
  } else {
    for (const auto& p : points) {
      out.f32(static_cast<float>(project_u(p)));
      out.f32(static_cast<float>(project_v(p)));
    }
  }
  KYR_TRY_VOID(out.finish());
  const std::string& native = file_name.native();
  std::optional<std::string> image_name;
  // An image name that is not valid UTF-8 is left out of the result, while the coordinates file is
  // still named.
  if (!kyr_helper::codec::utf8_error(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(native.data()), native.size())))
    image_name = native;
  return R{std::pair{out.name(), std::move(image_name)}};
}

// The presence of colors selects the layout: with them, prefixed names, quantised positions and a
// colours file; without them, plain names, float offsets and, if there is an image, texture
// coordinates. Index and normal files are the same in both.
Result<MeshArrayNames> write_mesh_arrays(OutputTarget& target, const std::optional<std::string>& texture_image,
                                         const kg::TriangleMesh& mesh, std::optional<MeshColors> colors,
                                         bool with_alpha, const PlacementBox& box) {
  KYR_TRY_VOID(check_triangle_indices(mesh));
  // The normals are computed first: a mesh that has none fails before any of its files exists.
  KYR_TRY(auto normals, vertex_normals(mesh.points, mesh.primitives));
  const auto name = [&](std::string_view array) {
    return colors ? fmt::format("{}_{}", colors->prefix, array) : std::string(array);
  };
  MeshArrayNames names;
  {
    KYR_TRY(auto out, open_array_file(target, name("coord")));
    if (colors) {
      for (const auto& p : mesh.points) {
        // Six bytes per vertex instead of the twelve of float offsets. A reader needs the box's
        // origin and size to undo the quantisation.
        out.u16(quantise_coordinate(p.x, box.origin.x, box.size[0]));
        out.u16(quantise_coordinate(p.y, box.origin.y, box.size[1]));
        out.u16(quantise_coordinate(p.z, box.origin.z, box.size[2]));
      }
    } else {
      put_float_offsets(out, mesh.points, box.origin);
    }
    KYR_TRY_VOID(out.finish());
    names.coord = out.name();
  }
  {
    KYR_TRY(auto out, open_array_file(target, name("index")));
    // Indices were checked against the vertex count and the uint32 range.
    const std::span<const kg::Triangle> triangles = mesh.primitives;
    // Twelve bytes are the three 32-bit indices of a triangle, in the mesh's corner order.
    out.put_encoded(triangles.size(), 12, [&](std::size_t, std::size_t first, std::size_t last, std::uint8_t* at) {
      const kg::Triangle* const t = triangles.data();
      for (std::size_t i = first; i < last; ++i)
        for (std::uint64_t v : t[i].vertices) {
          store_le(at, static_cast<std::uint32_t>(v));
          at += 4;
        }
    });
    KYR_TRY_VOID(out.finish());
    names.index = out.name();
  }
  {
    KYR_TRY(auto out, open_array_file(target, name("normal")));
    out.put_encoded(normals.size(), 12, [&](std::size_t, std::size_t first, std::size_t last, std::uint8_t* at) {
      const std::array<double, 3>* const n = normals.data();
      for (std::size_t i = first; i < last; ++i, at += 12)
        for (int k = 0; k < 3; ++k) store_le(at + 4 * k, static_cast<float>(n[i][k]));
    });
    KYR_TRY_VOID(out.finish());
    names.normal = out.name();
  }
  if (colors) {
    KYR_TRY(auto out, open_array_file(target, name("colors")));
    for (const auto& c : colors->rgba) {
      out.u8(c[0]);
      out.u8(c[1]);
      out.u8(c[2]);
      // Three bytes per colour or four. The flag is not recorded in the returned names, so the
      // caller has to tell the reader which layout was used.
      if (with_alpha) out.u8(c[3]);
    }
    KYR_TRY_VOID(out.finish());
    names.colors = out.name();
  } else {
    KYR_TRY(names.texture, write_texture_coords(target, texture_image, mesh.points, mesh.common.properties, box));
  }
  return names;
}

// Stores each point once and joins the points by index strips, unlike the profile files, which
// repeat the end points of each segment. The points keep their order, which the indices rely on.
Result<LineArrayNames> write_line_arrays(OutputTarget& target, const kg::LineMesh& lines, const PlacementBox& box,
                                         std::string_view prefix) {
  KYR_TRY_VOID(check_segment_indices(lines));
  LineArrayNames names;
  {
    KYR_TRY(auto out, open_array_file(target, fmt::format("{}_line_coord", prefix)));
    for (const auto& p : lines.points) {
      out.u16(quantise_coordinate(p.x, box.origin.x, box.size[0]));
      out.u16(quantise_coordinate(p.y, box.origin.y, box.size[1]));
      out.u16(quantise_coordinate(p.z, box.origin.z, box.size[2]));
    }
    KYR_TRY_VOID(out.finish());
    names.coord = out.name();
  }
  {
    KYR_TRY(auto out, open_array_file(target, fmt::format("{}_line_index", prefix)));
    write_index_strips(out, lines.primitives);
    KYR_TRY_VOID(out.finish());
    names.index = out.name();
  }
  return names;
}

// ---- outline and slice scale -----------------------------------------------------------------------

std::string outline_corners_json(const kg::RegularGrid& grid) {
  const kg::BoundingBox box = kg::regular_grid_oriented_box(grid);
  // O, O+A, O+B, O+C, O+A+B, O+A+C, O+B+C, O+A+B+C
  const auto c = kg::bounding_box_corners(box);
  // Rearranges the library's corner order into the one listed above. The position in this array
  // becomes the name, P1 to P8, so reordering it would attach the names to other corners.
  const std::array<const kg::Point*, 8> order{&c[0], &c[1], &c[4], &c[2], &c[3], &c[5], &c[7], &c[6]};
  auto doc = JsonValue::object();
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto p = JsonValue::object();
    p.add("x", order[i]->x).add("y", order[i]->y).add("z", order[i]->z);
    doc.add(fmt::format("P{}", i + 1), std::move(p));
  }
  return kyr_helper::json_text(doc);
}

// Gives the share of a padded image that the slice fills, where padding rounds each side up to a
// power of two. A slice of 300 by 200 sits in 512 by 256, so the scale is 0.5859375 by 0.78125.
// Without padding the slice fills the image.
std::pair<double, double> slice_texture_scale(std::uint64_t width, std::uint64_t height, bool padded) {
  if (!padded) return {1.0, 1.0};
  const auto pow2 = [](std::uint64_t n) -> double {
    if (n < 2) return 1.0;
    // Above 2^63 the next power of two is 2^64, which a 64-bit integer cannot hold and for which
    // std::bit_ceil is undefined, so it is returned directly as a double.
    if (n > (std::uint64_t{1} << 63)) return 18446744073709551616.0;
    return static_cast<double>(std::bit_ceil(n));
  };
  return {static_cast<double>(width) / pow2(width), static_cast<double>(height) / pow2(height)};
}

} // namespace kyr_writers::kyr_web
