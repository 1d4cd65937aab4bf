// The GLB container: header, JSON chunk and BIN chunk. The BIN length is computed from the list
// lengths first, so the header is written before the data, which is then streamed in order, or,
// where the output maps the file, encoded into it in place by every thread at once.

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/little_endian.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr_writers::gltf {

namespace {

constexpr std::uint32_t kMagic = 0x46546C67;     // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A; // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;  // "BIN\0"
constexpr std::uint64_t kHeaderAndChunkHeaders = 28;
constexpr const char* kTarget = "kyr_writers::gltf::gltf_bin";

static_assert(std::endian::native == std::endian::little, "GLB is written from little-endian memory");

std::uint64_t round_up4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

/// The 16-bit indices of a part.
std::uint64_t index_count(const GltfSubpart& part) {
  return std::visit(
      [](const auto& p) -> std::uint64_t {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, TilePrimitives::Triangles>) return 3 * std::uint64_t{p.size()};
        else if constexpr (std::is_same_v<T, TilePrimitives::Lines>) return 2 * std::uint64_t{p.size()};
        else if constexpr (std::is_same_v<T, TilePrimitives::Points>) return std::uint64_t{p.count};
        else return 0;
      },
      part.primitives.value);
}

/// The two stored texture components of (u, v, w) for a kind. A glTF texture coordinate counts
/// its second component down from the image's top row, while a geometry's (u, v) count up from
/// its bottom row: an ordinary part stores (u, 1 - v). The slices keep the pairs their images
/// are drawn for.
std::array<float, 2> stored_texcoord(std::uint8_t kind_index, const Float3& uvw) {
  switch (kind_index) {
  case 0:
  case 1:
  case 2:
    return {uvw[0], 1.0f - uvw[1]};
  case 3:
  case 6:
    return {uvw[1], uvw[2]};
  case 4:
  case 7:
    return {1.0f - uvw[0], uvw[2]};
  default:
    return {1.0f - uvw[0], uvw[1]};
  }
}

/// A primitive index past the part's vertices, or a part too large for 16-bit indices.
Status check_part(const GltfSubpart& part, std::size_t number) {
  const std::uint64_t n = tile_vertex_count(part);
  if (n > kMaxPartVertices)
    return kyr_helper::fail_message(fmt::format("glTF part {} has {} vertices (at most 65535 fit 16-bit indices)", number, n));
  if (std::holds_alternative<TilePrimitives::Tetrahedra>(part.primitives.value))
    return kyr_helper::fail_message("Tetrahedra cannot be written to glTF; their boundary surface is written instead");
  Status bad;
  auto check = [&](const auto& list) {
    // The largest index first, in one pass without branches; only a part that fails is searched
    // for its first index past the vertices.
    std::uint32_t largest = 0;
    for (const auto& prim : list)
      for (const std::uint32_t v : prim) largest = std::max(largest, v);
    if (list.empty() || largest < n) return;
    for (const auto& prim : list)
      for (std::uint64_t v : prim)
        if (v >= n) {
          bad = kyr_helper::fail_message(
              fmt::format("glTF part {} refers to vertex {} but has {} vertices", number, v, n));
          return;
        }
  };
  if (const auto* t = std::get_if<TilePrimitives::Triangles>(&part.primitives.value)) check(*t);
  if (const auto* l = std::get_if<TilePrimitives::Lines>(&part.primitives.value)) check(*l);
  if (const auto* p = std::get_if<TilePrimitives::Points>(&part.primitives.value); p && p->count > n)
    return kyr_helper::fail_message(fmt::format("glTF part {} has {} points but {} vertices", number, p->count, n));
  return bad;
}

/// Collects little-endian values and hands them on in large blocks.
template <typename Flush>
class ByteStream {
public:
  explicit ByteStream(Flush flush) : flush_(std::move(flush)) { buf_.reserve(kBlock); }
  Status bytes(std::span<const std::uint8_t> b) {
    count_ += b.size();
    if (buf_.size() + b.size() > kBlock) {
      KYR_TRY_VOID(drain());
      if (b.size() >= kBlock) return flush_(b);
    }
    buf_.insert(buf_.end(), b.begin(), b.end());
    return {};
  }
  Status drain() {
    if (buf_.empty()) return {};
    Status s = flush_(std::span<const std::uint8_t>(buf_));
    buf_.clear();
    return s;
  }
  std::uint64_t count() const { return count_; }

private:
  static constexpr std::size_t kBlock = 1 << 16;
  Flush flush_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t count_ = 0;
};

// The first failing part check in part order, the parts checked in parallel.
Status check_parts(std::span<const GltfSubpart> parts) {
  std::vector<Status> checked(parts.size());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) { checked[i] = check_part(parts[i], i); });
  for (auto& c : checked)
    if (!c) return c;
  return {};
}

// Stores a value little-endian at `at`; the place after it.
template <typename T>
std::uint8_t* put_le(std::uint8_t* at, T value) {
  kyr_helper::store_le(at, value);
  return at + sizeof(T);
}

// A chunk's header: its length and its type.
std::array<std::uint8_t, 8> chunk_head(std::uint64_t length, std::uint32_t type) {
  std::array<std::uint8_t, 8> h;
  put_le(put_le(h.data(), static_cast<std::uint32_t>(length)), type);
  return h;
}

// The file's header (magic, version 2, total length) and the JSON chunk's header.
std::array<std::uint8_t, 20> glb_head(std::uint64_t total, std::uint64_t json_bytes) {
  std::array<std::uint8_t, 20> h;
  std::uint8_t* at = put_le(put_le(put_le(h.data(), kMagic), std::uint32_t{2}), static_cast<std::uint32_t>(total));
  const auto json = chunk_head(json_bytes, kChunkJson);
  std::memcpy(at, json.data(), json.size());
  return h;
}

// Writes one part's bytes of the BIN chunk to `out` (exactly gltf_subpart_bin_length bytes):
// 16-bit indices padded to 4 bytes, positions relative to the reference point, colours, the
// stored texture coordinates and normals.
// The lists of floats go out as they are held (the host is little-endian), the indices in one
// flat loop over the list's values: a store per value through the running place held every
// value up behind the one before.
void encode_part(const GltfSubpart& part, bool with_images, std::uint8_t* out) {
  std::uint8_t* at = out;
  const auto put_indices = [&](const auto& list) {
    using Prim = typename std::decay_t<decltype(list)>::value_type;
    constexpr std::size_t k = std::tuple_size_v<Prim>;
    static_assert(sizeof(Prim) == k * sizeof(std::uint32_t));
    const std::size_t n = k * list.size();
    const std::uint32_t* const from = n == 0 ? nullptr : list.data()->data();
    for (std::size_t i = 0; i < n; ++i) kyr_helper::store_le(at + 2 * i, static_cast<std::uint16_t>(from[i]));
    at += 2 * n;
  };
  const auto put_floats = [&](std::span<const Float3> list) {
    static_assert(sizeof(Float3) == 3 * sizeof(float));
    if (list.empty()) return;
    std::memcpy(at, list.data(), list.size_bytes());
    at += list.size_bytes();
  };
  if (const auto* t = std::get_if<TilePrimitives::Triangles>(&part.primitives.value)) put_indices(*t);
  else if (const auto* l = std::get_if<TilePrimitives::Lines>(&part.primitives.value)) put_indices(*l);
  else if (const auto* p = std::get_if<TilePrimitives::Points>(&part.primitives.value))
    for (std::uint32_t i = 0; i < p->count; ++i) at = put_le(at, static_cast<std::uint16_t>(i));
  if ((at - out) % 4 != 0) at = put_le(at, std::uint16_t{0});
  // As each_position_offset gives them: the vertices' offsets, then those kept as offsets.
  for (const Point& v : part.vertices)
    for (const float c : float_offset(v, part.reference_point)) at = put_le(at, c);
  put_floats(part.offsets);
  if (!part.colors.empty()) {
    std::memcpy(at, part.colors.data(), 4 * part.colors.size());
    at += 4 * part.colors.size();
  }
  if (gltf_subpart_has_texcoords(part, with_images)) {
    const std::uint8_t kind = *gltf_subpart_kind_index(part.style_code);
    for (const Float3& uvw : part.coordinates) {
      const auto st = stored_texcoord(kind, uvw);
      at = put_le(at, st[0]);
      at = put_le(at, st[1]);
    }
  }
  put_floats(part.normals);
  if (static_cast<std::uint64_t>(at - out) != gltf_subpart_bin_length(part, with_images))
    kyr_helper::panic("glTF part length mismatch");
}

// The whole file encoded into `out` (total bytes): the parts in parallel, a run at a time, while
// one thread maps in the next run's pages. The first run holds every part whose pages were mapped
// in already (at least about `run_bytes`), the others about `run_bytes` each: a run's end is where
// threads wait for its last part.
template <typename Encoded>
void encode_in_place(const MappedAppend& out, const std::string& json, std::span<const GltfSubpart> parts,
                     std::span<const std::uint64_t> lengths, std::uint64_t bin, const BinImageBuffer* images,
                     bool with_images, std::uint64_t run_bytes, const Encoded& encoded) {
  std::uint8_t* const file = out.bytes().data();
  const std::uint64_t total = out.bytes().size();
  out.prefault(0, static_cast<std::size_t>(std::min(total, run_bytes)));
  std::uint8_t* at = file;
  const auto head = glb_head(total, json.size());
  std::memcpy(at, head.data(), head.size());
  at += head.size();
  std::memcpy(at, json.data(), json.size());
  at += json.size();
  const auto bin_head = chunk_head(bin, kChunkBin);
  std::memcpy(at, bin_head.data(), bin_head.size());
  at += bin_head.size();
  std::vector<std::uint64_t> offsets(parts.size());
  std::uint64_t next_offset = static_cast<std::uint64_t>(at - file);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    offsets[i] = next_offset;
    next_offset += lengths[i];
  }
  std::uint64_t mapped_to = std::min(total, run_bytes);
  for (std::size_t first = 0; first < parts.size();) {
    const std::uint64_t reach = offsets[first] + run_bytes;
    std::size_t last = first + 1;
    while (last < parts.size() && offsets[last] + lengths[last] <= reach) ++last;
    const std::uint64_t run_end = last < parts.size() ? offsets[last] : next_offset;
    tbb::task_group ahead;
    if (mapped_to < total) {
      const std::uint64_t from = std::max(mapped_to, run_end);
      const std::uint64_t to = std::min(total, from + run_bytes);
      ahead.run([&out, from, to] { out.prefault(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)); });
      mapped_to = to;
    }
    tbb::parallel_for(first, last, [&](std::size_t i) {
      encode_part(parts[i], with_images, file + offsets[i]);
      encoded(i);
    });
    ahead.wait();
    first = last;
  }
  if (with_images) {
    out.prefault(static_cast<std::size_t>(next_offset), images->bytes.size());
    std::memcpy(file + next_offset, images->bytes.data(), images->bytes.size());
    next_offset += images->bytes.size();
  }
  if (next_offset != total) kyr_helper::panic("GLB length mismatch");
}

// Place(total) gives the file's bytes to write in place, or nothing: they are then handed to
// flush in order. encoded(i) is called on the encoding thread once part i is encoded and no
// longer read.
template <typename Flush, typename Place, typename Encoded>
Result<std::uint64_t> emit_glb(Flush flush, Place place, std::string json, std::span<const GltfSubpart> parts,
                               const BinImageBuffer* images, const Encoded& encoded) {
  KYR_TRY_VOID(check_parts(parts));
  while (json.size() % 4 != 0) json.push_back(' ');
  KYR_DEBUG(kTarget, "JSON made ({} subparts).", parts.size());
  const bool with_images = gltf_has_images(images);
  if (with_images) {
    std::uint64_t listed = 0;
    for (std::uint64_t len : images->lengths) listed += len;
    if (listed != images->bytes.size())
      return kyr_helper::fail_message(fmt::format("The glTF images list {} bytes but hold {}", listed,
                                                  images->bytes.size()));
  }
  std::vector<std::uint64_t> lengths(parts.size());
  std::uint64_t bin = with_images ? images->bytes.size() : 0;
  for (std::size_t i = 0; i < parts.size(); ++i) bin += lengths[i] = gltf_subpart_bin_length(parts[i], with_images);
  KYR_DEBUG(kTarget, "lengths made.(bin length = {})", bin);
  KYR_TRY(const std::uint64_t total, glb_total_length(json.size(), bin));

  // Runs of about kBatchBytes: enough for every thread to have parts.
  constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 25;
  // A small file is written faster than it is reserved and mapped.
  constexpr std::uint64_t kInPlaceBytes = std::uint64_t{1} << 20;
  if (total >= kInPlaceBytes) {
    KYR_TRY(std::optional<MappedAppend> in_place, place(total));
    if (in_place) {
      encode_in_place(*in_place, json, parts, lengths, bin, images, with_images, kBatchBytes, encoded);
      return total;
    }
  }

  ByteStream<Flush> out(std::move(flush));
  KYR_TRY_VOID(out.bytes(glb_head(total, json.size())));
  KYR_TRY_VOID(out.bytes({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
  KYR_TRY_VOID(out.bytes(chunk_head(bin, kChunkBin)));

  // The parts are encoded in parallel, a run of about kBatchBytes at a time, and each run is
  // handed on in one piece; the next run is encoded while one is being handed on.
  // A run's bytes are all written by the encoding: they are not zeroed first, and a fresh buffer
  // asks for huge pages, so that its pages are first touched by the encoding threads, in few faults.
  struct Batch {
    std::vector<std::uint8_t, kyr_geometry::UninitializedAllocator<std::uint8_t>> bytes;
    std::vector<std::uint64_t> offsets;
  };
  // Encodes the run from part `first` into b; returns the part after it.
  const auto encode_run = [&](std::size_t first, Batch& b) {
    std::size_t last = first;
    std::uint64_t bytes = 0;
    b.offsets.clear();
    while (last < parts.size() && (last == first || bytes + lengths[last] <= kBatchBytes)) {
      b.offsets.push_back(bytes);
      bytes += lengths[last++];
    }
    if (b.bytes.capacity() < bytes) {
      b.bytes = {};
      b.bytes.reserve(static_cast<std::size_t>(bytes));
      detail::prefer_huge_pages(b.bytes.data(), b.bytes.capacity());
    }
    b.bytes.resize(static_cast<std::size_t>(bytes));
    tbb::parallel_for(first, last, [&](std::size_t i) {
      encode_part(parts[i], with_images, b.bytes.data() + b.offsets[i - first]);
      encoded(i);
    });
    return last;
  };
  Batch batches[2];
  std::size_t next = parts.empty() ? 0 : encode_run(0, batches[0]);
  for (int cur = 0; !batches[cur].bytes.empty() || !batches[cur].offsets.empty(); cur ^= 1) {
    Batch& ahead = batches[cur ^ 1];
    ahead.bytes.clear();
    ahead.offsets.clear();
    tbb::task_group encoding;
    if (next < parts.size()) encoding.run([&] { next = encode_run(next, ahead); });
    Status handed = out.bytes(batches[cur].bytes);
    encoding.wait();
    KYR_TRY_VOID(std::move(handed));
    batches[cur].bytes.clear();
    batches[cur].offsets.clear();
  }
  KYR_DEBUG(kTarget, "Count after parts = {}", out.count());
  if (with_images) KYR_TRY_VOID(out.bytes(images->bytes));
  KYR_TRY_VOID(out.drain());
  if (out.count() != total) kyr_helper::panic("GLB length mismatch");
  return out.count();
}

} // namespace

Result<std::uint32_t> glb_total_length(std::uint64_t json_bytes, std::uint64_t bin_bytes) {
  const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  // Each term is compared with what is left, so huge inputs cannot wrap the sum.
  if (json_bytes > limit || bin_bytes > limit - json_bytes || kHeaderAndChunkHeaders > limit - json_bytes - bin_bytes)
    return kyr_helper::fail_message(fmt::format(
        "The glTF file of {} JSON bytes and {} binary bytes would pass 4294967295 bytes, the most a GLB file holds",
        json_bytes, bin_bytes));
  return static_cast<std::uint32_t>(kHeaderAndChunkHeaders + json_bytes + bin_bytes);
}

std::optional<std::uint8_t> gltf_subpart_kind_index(std::uint8_t kind_code) {
  if (kind_code == 0) return 0;
  if (kind_code >= 2 && kind_code <= 12) return static_cast<std::uint8_t>(kind_code - 1);
  return std::nullopt;
}

std::string_view part_kind_name(std::uint8_t kind_index) {
  static constexpr std::array<std::string_view, 12> kNames{
      "points",          "triangles",       "lines",           "yz_plane_slice",
      "xz_plane_slice",  "xy_plane_slice",  "yz_volume_slice", "xz_volume_slice",
      "xy_volume_slice", "yz_volume_slice_wireframe", "xz_volume_slice_wireframe",
      "xy_volume_slice_wireframe"};
  if (kind_index >= kNames.size()) kyr_helper::panic(fmt::format("glTF part kind {} out of range", kind_index));
  return kNames[kind_index];
}

std::uint64_t gltf_bin_length(std::uint64_t indices, std::uint64_t positions, std::uint64_t normals,
                              std::uint64_t colors, std::uint64_t texcoords) {
  return round_up4(2 * indices) + 12 * (positions + normals) + 4 * colors + 8 * texcoords;
}

std::uint64_t gltf_subpart_bin_length(const GltfSubpart& part, bool with_images) {
  return gltf_bin_length(index_count(part), tile_vertex_count(part), part.normals.size(), part.colors.size(),
                         gltf_subpart_has_texcoords(part, with_images) ? part.coordinates.size() : 0);
}

bool gltf_has_images(const BinImageBuffer* images) { return images != nullptr && !images->lengths.empty(); }

bool gltf_subpart_has_texcoords(const GltfSubpart& part, bool with_images) {
  if (!with_images || part.coordinates.empty()) return false;
  const auto kind = gltf_subpart_kind_index(part.style_code);
  return kind && !is_wireframe_kind(*kind);
}

BinImageBuffer bin_image_buffer_new(std::size_t count) {
  BinImageBuffer buffer;
  buffer.lengths.reserve(count);
  return buffer;
}

Status bin_image_buffer_push_rgba(BinImageBuffer& buffer, std::span<const std::uint8_t> rgba, std::uint32_t width,
                                  std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (rgba.size() / 4 < pixels)
    return kyr_helper::fail_message(
        fmt::format("The image of {} x {} pixels has only {} bytes", width, height, rgba.size()));
  // The distinct colours in order of first appearance; more than 256 gives a full-colour image.
  kyr_helper::PngPalette palette;
  for (std::uint64_t i = 0; i < pixels && palette.fits_palette(); ++i)
    palette.insert(kyr_helper::Rgba{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]});
  const auto table = palette.table();
  KYR_TRY(auto png, kyr_helper::encode_png(width, height, table, [&](std::uint32_t y, std::span<std::uint8_t> row) {
            const std::uint8_t* src = rgba.data() + std::uint64_t{4} * width * y;
            if (table.empty()) {
              std::memcpy(row.data(), src, std::size_t{4} * width);
            } else {
              for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = src + 4 * std::size_t{x};
                row[x] = *palette.index_of(kyr_helper::Rgba{p[0], p[1], p[2], p[3]});
              }
            }
          }));
  const std::size_t before = buffer.bytes.size();
  buffer.bytes.insert(buffer.bytes.end(), png.begin(), png.end());
  while (buffer.bytes.size() % 4 != 0) buffer.bytes.push_back(0);
  buffer.lengths.push_back(buffer.bytes.size() - before);
  return {};
}

namespace {
/// Appends the PNG image of one slice of a grid with one colour per cell, `extent` cells along
/// u, v, w: the slice at `index` along `axis` (0, 1, 2 for u, v, w), padded to 4 bytes.
Status bin_image_buffer_push_grid_slice(BinImageBuffer& buffer, const std::array<std::uint64_t, 3>& extent,
                                        std::span<const Color4> colors, std::uint8_t axis, std::uint64_t index) {
  const auto [nu, nv, nw] = extent;
  Result<std::vector<std::uint8_t>> png = axis == 2   ? colour_lut(0, nv, nu, false, colors, 2, index)
                                          : axis == 1 ? colour_lut(nv, nw, nu, false, colors, 1, index)
                                                      : colour_lut(nu, nw, nv, false, colors, 0, index);
  if (!png) return std::unexpected(std::move(png).error());
  buffer.bytes.insert(buffer.bytes.end(), png->begin(), png->end());
  const std::size_t padded = (png->size() + 3) & ~std::size_t{3};
  buffer.bytes.resize(buffer.bytes.size() + padded - png->size(), 0);
  buffer.lengths.push_back(padded);
  return {};
}
} // namespace

Result<BinImageBuffer> grid_slice_images(std::span<const Color4> colors, const kyr_geometry::GridBound& bounds) {
  const auto [nu, nv, nw] = kyr_geometry::grid_bounds_extent(bounds);
  // The colours are the grid's values, one per cell: they bound the slices, whatever the bounds
  // declare.
  const auto cells = kyr_geometry::grid_bounds_count(bounds);
  if (!cells || *cells > colors.size())
    return kyr_helper::fail_message(fmt::format("The grid of {} x {} x {} cells has only {} colours, one per cell needed",
                                                nu, nv, nw, colors.size()));
  if (*cells == 0) return BinImageBuffer{};
  BinImageBuffer buffer = bin_image_buffer_new(nu + nv + nw);
  const std::array<std::uint64_t, 3> extent{nu, nv, nw};
  for (std::uint64_t w = 0; w < nw; ++w) KYR_TRY_VOID(bin_image_buffer_push_grid_slice(buffer, extent, colors, 2, w));
  for (std::uint64_t v = 0; v < nv; ++v) KYR_TRY_VOID(bin_image_buffer_push_grid_slice(buffer, extent, colors, 1, v));
  for (std::uint64_t u = nu; u-- > 0;) KYR_TRY_VOID(bin_image_buffer_push_grid_slice(buffer, extent, colors, 0, u));
  return buffer;
}

namespace {
template <typename Encoded>
Result<std::uint64_t> emit_glb_file(OutputFile& file, std::string json, std::span<const GltfSubpart> parts,
                                    const BinImageBuffer* images, const Encoded& encoded) {
  return emit_glb([&file](std::span<const std::uint8_t> b) -> Status { return file.write(b); },
                  [&file](std::uint64_t total) { return file.append_mapped(total); }, std::move(json), parts, images,
                  encoded);
}
} // namespace

Result<std::uint64_t> write_glb(OutputFile& file, std::string json, std::span<const GltfSubpart> parts,
                                const BinImageBuffer* images) {
  return emit_glb_file(file, std::move(json), parts, images, [](std::size_t) {});
}

Result<std::uint64_t> write_glb(OutputFile& file, std::string json, std::vector<GltfSubpart>&& parts,
                                const BinImageBuffer* images) {
  // A part's memory is given back on the thread that encoded it, while the others encode theirs:
  // freeing hundreds of megabytes of parts after the file would take tens of milliseconds more.
  std::vector<GltfSubpart> owned = std::move(parts);
  return emit_glb_file(file, std::move(json), owned, images, [&owned](std::size_t i) { owned[i] = GltfSubpart{}; });
}

Result<std::uint64_t> write_glb_b(std::vector<std::uint8_t>& out, std::string json,
                                  std::span<const GltfSubpart> parts, const BinImageBuffer* images) {
  return emit_glb(
      [&out](std::span<const std::uint8_t> b) -> Status {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      [](std::uint64_t) -> Result<std::optional<MappedAppend>> { return std::nullopt; }, std::move(json), parts,
      images, [](std::size_t) {});
}

namespace {

// Moves the n bytes at offset `from` of `base` to offset `to` in parallel chunks. Where the two
// ranges overlap, each chunk first saves the bytes next to it that a neighbour's move overwrites
// before this chunk reads them (its last d bytes moving down, its first d moving up), then moves
// the rest and writes the saved bytes after it.
void move_bytes(std::uint8_t* base, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  if (from == to || n == 0) return;
  const std::uint64_t d = from > to ? from - to : to - from;
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 22;
  const std::uint64_t chunk = std::max(kChunk, 4 * d);
  const std::size_t chunks = static_cast<std::size_t>(std::max<std::uint64_t>(n / chunk, 1));
  // The last chunk takes the rest: every chunk holds at least `chunk` bytes, or all of them.
  const auto bounds = [&](std::size_t c) {
    const std::uint64_t s = c * chunk;
    return std::pair{s, c + 1 == chunks ? n : s + chunk};
  };
  if (d >= n) { // apart
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      const auto [s, e] = bounds(c);
      std::memcpy(base + to + s, base + from + s, static_cast<std::size_t>(e - s));
    });
    return;
  }
  if (chunks == 1) {
    std::memmove(base + to, base + from, static_cast<std::size_t>(n));
    return;
  }
  // Not cleared first: each chunk's task is the first to touch its share of the saved bytes, where
  // clearing megabytes of fresh pages on this thread would hold up the move.
  const auto saved = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunks * d));
  const bool down = to < from;
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const auto [s, e] = bounds(c);
    std::memcpy(saved.get() + c * d, base + from + (down ? e - d : s), static_cast<std::size_t>(d));
  });
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const auto [s, e] = bounds(c);
    const std::uint64_t first = down ? s : s + d, last = down ? e - d : e;
    std::memmove(base + to + first, base + from + first, static_cast<std::size_t>(last - first));
    std::memcpy(base + to + (down ? e - d : s), saved.get() + c * d, static_cast<std::size_t>(d));
  });
}

// A part's checks, its summary and its bytes at `out`.
Result<GltfPartSummary> place_part(const GltfSubpart& part, std::size_t number, bool with_images, std::uint8_t* out) {
  KYR_TRY_VOID(check_part(part, number));
  KYR_TRY(auto summary, summarise_part(part, with_images));
  encode_part(part, with_images, out);
  return summary;
}

// A first guess of the document's bytes: a few hundred per part and as many for the rest. The
// parts' bytes are moved once the document is made, so a wrong guess costs nothing more.
constexpr std::uint64_t kDocumentBytesPerPart = 640;

} // namespace

struct GlbPartStream::State {
  OutputFile* file;
  std::span<std::uint8_t> room;
  const BinImageBuffer* images;
  bool with_images;
  std::uint64_t start;     // where the first part's bytes go until the document is known
  std::uint64_t next = 0;  // the parts' bytes so far
  std::deque<Result<GltfPartSummary>> summaries;
  std::atomic<int> encoding{0};
  int most_encoding;
  TileRecycler* recycler = nullptr;
  tbb::task_group encoders;
};

GlbPartStream::GlbPartStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlbPartStream::~GlbPartStream() {
  if (state_) state_->encoders.wait();
}

std::unique_ptr<GlbPartStream> GlbPartStream::open(OutputFile& file, std::uint64_t most_part_bytes,
                                                   std::uint64_t expected_parts, const BinImageBuffer* images,
                                                   TileRecycler* recycler) {
  const bool with_images = gltf_has_images(images);
  const std::uint64_t image_bytes = with_images ? images->bytes.size() : 0;
  const std::uint64_t start = round_up4(kHeaderAndChunkHeaders + kDocumentBytesPerPart * (expected_parts + 1));
  // No GLB file passes 2^32 - 1 bytes: a room beyond that would never be filled.
  const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t room = std::min(most, start + std::min(most, most_part_bytes) + image_bytes);
  // The whole room is reserved and mapped at once; the parts' pages come in as they are written.
  file.prepare_append_mapped(room, room);
  const std::span<std::uint8_t> bytes = file.prepared_bytes();
  if (bytes.size() != room) return nullptr;
  auto state = std::make_unique<State>();
  state->file = &file;
  state->room = bytes;
  state->images = images;
  state->with_images = with_images;
  state->start = start;
  state->most_encoding = 2 * std::max(1, tbb::this_task_arena::max_concurrency());
  state->recycler = recycler;
  return std::unique_ptr<GlbPartStream>(new GlbPartStream(std::move(state)));
}

Status GlbPartStream::add(GltfSubpart part) {
  State& st = *state_;
  const std::uint64_t len = gltf_subpart_bin_length(part, st.with_images);
  const std::uint64_t image_bytes = st.with_images ? st.images->bytes.size() : 0;
  const std::uint64_t used = st.start + st.next + image_bytes;
  if (used > st.room.size() || len > st.room.size() - used) {
    KYR_TRY_VOID(glb_total_length(st.start - kHeaderAndChunkHeaders, st.next + len + image_bytes));
    return kyr_helper::fail_message(
        fmt::format("internal error: the glTF parts pass the {} bytes room made for them", st.room.size()));
  }
  std::uint8_t* const out = st.room.data() + st.start + st.next;
  st.next += len;
  const std::size_t number = st.summaries.size();
  Result<GltfPartSummary>& slot = st.summaries.emplace_back(GltfPartSummary{});
  const bool with_images = st.with_images;
  // A worker encodes the part; when as many as the threads' share are at it already, this
  // thread does, which keeps the parts cut and not yet encoded few.
  if (st.encoding.load(std::memory_order_relaxed) >= st.most_encoding) {
    slot = place_part(part, number, with_images, out);
    if (st.recycler != nullptr) st.recycler->give(std::move(part));
    return {};
  }
  st.encoding.fetch_add(1, std::memory_order_relaxed);
  st.encoders.run([&st, &slot, number, with_images, out, p = std::make_shared<GltfSubpart>(std::move(part))] {
    slot = place_part(*p, number, with_images, out);
    if (st.recycler != nullptr) st.recycler->give(std::move(*p));
    *p = GltfSubpart{};
    st.encoding.fetch_sub(1, std::memory_order_relaxed);
  });
  return {};
}

Result<std::uint64_t> GlbPartStream::finish(const GltfDocumentHead& head) {
  State& st = *state_;
  st.encoders.wait();
  std::vector<GltfPartSummary> summaries;
  summaries.reserve(st.summaries.size());
  for (auto& s : st.summaries) {
    if (!s) return std::unexpected(std::move(s).error());
    summaries.push_back(*s);
  }
  st.summaries.clear();
  KYR_TRY(std::string json, build_gltf_json(head, std::span<const GltfPartSummary>(summaries), st.images));
  while (json.size() % 4 != 0) json.push_back(' ');
  const std::uint64_t image_bytes = st.with_images ? st.images->bytes.size() : 0;
  if (st.with_images) {
    std::uint64_t listed = 0;
    for (std::uint64_t len : st.images->lengths) listed += len;
    if (listed != image_bytes)
      return kyr_helper::fail_message(fmt::format("The glTF images list {} bytes but hold {}", listed, image_bytes));
  }
  const std::uint64_t bin = st.next + image_bytes;
  KYR_TRY(const std::uint64_t total, glb_total_length(json.size(), bin));
  const std::uint64_t first = kHeaderAndChunkHeaders + json.size(); // the parts' final place
  // The room is the file's own only while nothing else wrote to or closed the file.
  const std::span<std::uint8_t> room = st.file->prepared_bytes();
  if (room.data() != st.room.data() || room.size() != st.room.size())
    return kyr_helper::fail_message(fmt::format("The GLB file '{}' was written to while its parts were being encoded",
                                                st.file->name()));
  // The parts' bytes are moved before the file is cut to its length where they lie past it.
  const bool fits = first + bin <= room.size();
  if (fits) move_bytes(room.data(), st.start, first, st.next);
  KYR_TRY(std::optional<MappedAppend> mapped, st.file->append_mapped(total));
  if (!mapped || mapped->bytes().size() != total)
    return kyr_helper::fail_message(fmt::format("The GLB file '{}' could not be mapped", st.file->name()));
  std::uint8_t* const file = mapped->bytes().data();
  if (!fits) move_bytes(file, st.start, first, st.next);
  const auto head_bytes = glb_head(total, json.size());
  std::memcpy(file, head_bytes.data(), head_bytes.size());
  std::memcpy(file + head_bytes.size(), json.data(), json.size());
  const auto bin_head = chunk_head(bin, kChunkBin);
  std::memcpy(file + head_bytes.size() + json.size(), bin_head.data(), bin_head.size());
  if (st.with_images) std::memcpy(file + first + st.next, st.images->bytes.data(), image_bytes);
  return total;
}

} // namespace kyr_writers::gltf
