// Geometry to glTF: texture image and texture coordinates, point sets cut along a k-d tree,
// meshes and lines cut by the tilers, the y-up axis swap, and the glTF writer itself.

#include <png.h>

#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/affine.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/grid_slices.hpp"
#include "kyr_geometry/kd_tree.hpp"
#include "kyr_geometry/page_release.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/segy_section.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_geometry/transformator.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_frames.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr_writers::gltf {

namespace kg = kyr_geometry;

namespace {

constexpr const char* kTarget = "kyr_writers::gltf";

/// Turns every triangle of a mesh the other way round (corners 0, 2, 1), for the scenes that are
/// the model with y and z exchanged: that exchange alone is a mirror, and without this the faces
/// wound outward in the model would face inward in the scene, and the normals taken from them
/// would point in. (The 3D Tiles content mirrors y before the exchange: the two together are a
/// rotation and keep the winding.)
void reverse_tin_winding(kg::TriangleMesh& mesh) {
  for (auto& t : mesh.primitives) std::swap(t.vertices[1], t.vertices[2]);
}

Color4 colour4(const kg::Color& c) { return {color_byte(c.r), color_byte(c.g), color_byte(c.b), color_byte(c.a)}; }

/// The per-vertex colours of a point set, mesh or line set: only with a colour map and a named
/// property. The count must match the vertices.
Result<std::optional<std::vector<Color4>>> vertex_colours(const GltfColoring* colouring,
                                                          const kg::GeometryCommon& common, std::size_t vertices) {
  if (colouring == nullptr || !colouring->property) return std::optional<std::vector<Color4>>{};
  KYR_TRY(auto colors, property_colours(colouring->colormap, common, *colouring->property));
  if (colors.size() != vertices)
    return kyr_helper::fail_message(fmt::format("'{}' has {} vertices but {} values of \"{}\"", common.name,
                                                vertices, colors.size(), *colouring->property));
  return std::optional<std::vector<Color4>>(std::move(colors));
}

/// A qualifying texture coordinate column: 64-bit floats under exactly this name.
const kg::GeometryProperty* texcoord_column(std::span<const kg::GeometryProperty> properties, std::string_view name) {
  for (const auto& p : properties)
    if (p.name == name && p.type() == kg::PropertyValueType::Float64) return &p;
  return nullptr;
}

/// The texture coordinate columns of a property list: the first qualifying "tex_u" and "tex_v",
/// null where there is none.
struct TexcoordColumns {
  const kg::GeometryProperty* u = nullptr;
  const kg::GeometryProperty* v = nullptr;
};
TexcoordColumns collect_texcoord_properties(std::span<const kg::GeometryProperty> properties) {
  return {texcoord_column(properties, "tex_u"), texcoord_column(properties, "tex_v")};
}

/// The file of one geometry: never one an earlier geometry of the write filled.
Result<OutputFile> new_glb_file(OutputTarget& target, const std::string& base) {
  return open_fresh_file(target, base, "glb");
}

/// Writes one GLB file, into `file` when it is already open, and returns the name it was given.
Result<std::string> write_parts(OutputTarget& target, const GltfDocumentHead& head, std::vector<GltfSubpart> parts,
                                const BinImageBuffer* texture, std::optional<OutputFile> opened = std::nullopt) {
  KYR_TRY(auto json, build_gltf_json(head, parts, texture));
  if (!opened) {
    KYR_TRY(opened, new_glb_file(target, head.name));
  }
  OutputFile& file = *opened;
  KYR_TRY(auto written, write_glb(file, std::move(json), std::move(parts), texture));
  (void)written;
  return file.name();
}

/// Files of at least this many bytes are opened before their mesh is cut and take its tiles as
/// they are cut (never past the 4 GiB a GLB file can hold).
constexpr std::uint64_t kPreparedFileBytes = std::uint64_t{1} << 23;
constexpr std::uint64_t kMostPreparedFileBytes = std::numeric_limits<std::uint32_t>::max();

/// The least the BIN chunk of a mesh's tiles holds: the indices of every primitive, and every
/// vertex once with the lists its tiles carry (a vertex that several tiles use is in each of
/// them, and each tile pads its indices). A mesh that leaves vertices unused holds less.
template <typename P>
std::uint64_t least_bin_bytes(const kg::Mesh<P>& mesh, bool normals, bool colors, bool texcoords) {
  constexpr std::uint64_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  const std::uint64_t v = mesh.points.size();
  return gltf_bin_length(k * mesh.primitives.size(), v, normals ? v : 0, colors ? v : 0, texcoords ? v : 0);
}

/// The most the BIN chunk of a mesh's tiles can hold: every primitive's vertices in a tile of
/// their own (a tile holds at most as many vertices as its primitives name), and each tile's
/// index padding.
template <typename P>
std::uint64_t most_bin_bytes(const kg::Mesh<P>& mesh, bool normals, bool colors, bool texcoords) {
  constexpr std::uint64_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  const std::uint64_t p = mesh.primitives.size();
  return gltf_bin_length(k * p, k * p, normals ? k * p : 0, colors ? k * p : 0, texcoords ? k * p : 0) + 2 * p;
}

/// The most threads that cut and encode one geometry's file. Cutting and encoding move every byte
/// through memory a few times and map fresh pages, so each thread does a little less than the one
/// before. A mesh of 10^6 triangles takes no less time on 24 threads than on 16, only more CPU
/// time, and keeps to 16. A mesh of 10^7 triangles, whose tree splits level by level and whose
/// file's pages several threads map in, still gains from each thread up to all 32 cores of the
/// machine it was measured on (24 threads took about 1.1 of the time of 32), and a point set of
/// 10^7 points takes about 0.87 of its time on 32 threads that it takes on 16.
constexpr int kMeshWriteThreads = 16;
constexpr int kLargeMeshWriteThreads = 32;
/// The least primitives of a mesh, or points of a point set, written on kLargeMeshWriteThreads.
constexpr std::size_t kLargeMeshPrimitives = std::size_t{1} << 22;

/// `write()` run on an arena of at most `most` threads.
template <typename Write>
Result<std::string> on_write_threads(int most, const Write& write) {
  const int threads = std::min(tbb::this_task_arena::max_concurrency(), most);
  tbb::task_arena arena(std::max(threads, 1));
  return arena.execute([&]() -> Result<std::string> { return write(); });
}

template <typename P>
Result<std::string> write_mesh_here(OutputTarget& target, kg::Mesh<P> mesh, const BinImageBuffer* texture,
                                    TileNormalMode normals, std::optional<std::span<const Color4>> colors,
                                    std::optional<std::span<const Float3>> given_uvs);

/// A TIN or line mesh cut into tiles of at most 20000 primitives, written as one file. The
/// texture coordinates come from the vertex columns or the vertex box unless given. Returns the
/// file's name. Runs on at most kMeshWriteThreads threads, kLargeMeshWriteThreads from
/// kLargeMeshPrimitives primitives on.
template <typename P>
Result<std::string> gltf_write_mesh(OutputTarget& target, kg::Mesh<P> mesh, const BinImageBuffer* texture, TileNormalMode normals,
                  std::optional<std::span<const Color4>> colors = std::nullopt,
                  std::optional<std::span<const Float3>> given_uvs = std::nullopt) {
  const int threads = mesh.primitives.size() >= kLargeMeshPrimitives ? kLargeMeshWriteThreads : kMeshWriteThreads;
  return on_write_threads(threads, [&] { return write_mesh_here(target, std::move(mesh), texture, normals, colors, given_uvs); });
}

/// The texture coordinates a file's tiles carry: from the vertex columns or the vertex box unless
/// given. Texture coordinates are stored only beside images: without, the tiles need none (unless
/// a list of given ones too short for the vertices is to fail the write). `uvs` keeps the
/// coordinates taken from the columns, which the mode borrows.
TileCoordinateMode file_coordinate_mode(TexcoordSource& uvs, const std::vector<kg::GeometryProperty>& properties,
                                        std::span<const Point> vertices, const BinImageBuffer* texture,
                                        std::optional<std::span<const Float3>> given_uvs) {
  // Without images, only coordinate columns can matter (see below), and only when too short.
  const TexcoordColumns found = collect_texcoord_properties(properties);
  const bool columns = found.u != nullptr && found.v != nullptr;
  if (!given_uvs && (gltf_has_images(texture) || columns)) uvs = texture_uvs(properties, vertices);
  TileCoordinateMode mode = uvs.mode();
  if (given_uvs) mode.value = TileCoordinateMode::Precomputed{*given_uvs};
  const auto* listed = std::get_if<TileCoordinateMode::Precomputed>(&mode.value);
  if (!gltf_has_images(texture) && (listed == nullptr || listed->coordinates.size() >= vertices.size()))
    mode = TileCoordinateMode{};
  return mode;
}

/// Gives a geometry's large lists back page by page in parallel, then the geometry (the kernel
/// takes tens of milliseconds to take back a large list's pages at once, and holds up the file's
/// mapping meanwhile).
void release_geometry(std::unique_ptr<kg::BufferedGeometry>& geometry) {
  std::visit(
      [](auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, kg::PointSet>) {
          kg::release_in_parallel(record.points);
        } else if constexpr (requires { record.primitives; }) {
          kg::release_in_parallel(record.points);
          kg::release_in_parallel(record.primitives);
        }
      },
      geometry->record());
  geometry.reset();
}

/// One GLB file of the tiles that `cut(geometry, take, recycler)` cuts from the geometry and hands
/// to `take` in order, whose BIN chunk holds `least` to `most` bytes. A large file is opened first; once the layout of its tiles is
/// made, room for the most bytes the tiles can take is reserved and mapped, and each tile goes
/// into the file as it is cut (see GlbPartStream). Where the target cannot map the file, the tiles
/// are kept and written together. The geometry the tiles are cut from is given back while the file
/// is finished. Returns the file's name.
template <typename Cut>
Result<std::string> write_tiles_file(OutputTarget& target, const GltfDocumentHead& head, const BinImageBuffer* texture,
                                     std::unique_ptr<kg::BufferedGeometry> geometry, std::uint64_t least,
                                     std::uint64_t most, std::uint64_t expected_tiles, const Cut& cut) {
  std::optional<OutputFile> file;
  if (least >= kPreparedFileBytes && least <= kMostPreparedFileBytes) {
    KYR_TRY(file, new_glb_file(target, head.name));
  }
  // The tiles encoded into the file give their lists back for the tiles cut after them: as many
  // as are cut ahead and being encoded at a time.
  TileRecycler recycled(static_cast<std::size_t>(6 * std::max(1, tbb::this_task_arena::max_concurrency())));
  std::unique_ptr<GlbPartStream> stream;
  std::vector<TileGeometry> tiles;
  bool opened = false;
  const std::function<Status(TileGeometry)> take = [&](TileGeometry tile) -> Status {
    if (!opened && file) stream = GlbPartStream::open(*file, most, expected_tiles, texture, &recycled);
    opened = true;
    if (stream) return stream->add(std::move(tile));
    tiles.push_back(std::move(tile));
    return {};
  };
  KYR_TRY_VOID(cut(*geometry, take, &recycled));
  // The tiles hold all the file needs: the geometry is given back while the file is written.
  tbb::task_group release;
  release.run([&geometry] { release_geometry(geometry); });
  Result<std::string> written = [&]() -> Result<std::string> {
    if (!stream) return write_parts(target, head, std::move(tiles), texture, std::move(file));
    KYR_TRY(const auto bytes, stream->finish(head));
    (void)bytes;
    return file->name();
  }();
  release.wait();
  return written;
}

template <typename P>
Result<std::string> write_mesh_here(OutputTarget& target, kg::Mesh<P> mesh, const BinImageBuffer* texture,
                                    TileNormalMode normals, std::optional<std::span<const Color4>> colors,
                                    std::optional<std::span<const Float3>> given_uvs) {
  KYR_TRY_VOID(kg::mesh_check_indices(mesh));
  if (colors && colors->size() != mesh.points.size())
    return kyr_helper::fail_message(fmt::format("{} vertex colours given for {} vertices", colors->size(),
                                                mesh.points.size()));
  if (given_uvs && given_uvs->size() != mesh.points.size())
    return kyr_helper::fail_message(fmt::format("{} texture coordinates given for {} vertices", given_uvs->size(),
                                                mesh.points.size()));
  const GltfDocumentHead head = gltf_document_head(mesh.common);
  TexcoordSource uvs;
  const TileCoordinateMode mode = file_coordinate_mode(uvs, mesh.common.properties, mesh.points, texture, given_uvs);
  const bool with_images = gltf_has_images(texture);
  const bool has_normals = !std::holds_alternative<std::monostate>(normals.value) &&
                           (std::is_same_v<P, kg::Triangle> ||
                            std::holds_alternative<TileNormalMode::Precomputed>(normals.value));
  const bool has_texcoords = with_images && !std::holds_alternative<std::monostate>(mode.value);
  const std::uint64_t least = least_bin_bytes(mesh, has_normals, colors.has_value(), has_texcoords);
  const std::uint64_t most = most_bin_bytes(mesh, has_normals, colors.has_value(), has_texcoords);
  const std::uint64_t expected_tiles = mesh.primitives.size() / kMeshTileLimit * 3 / 2 + 1;
  auto geometry = std::make_unique<kg::BufferedGeometry>([&] {
    if constexpr (std::is_same_v<P, kg::Triangle>) return kg::BufferedGeometry::tin(std::move(mesh));
    else return kg::BufferedGeometry::multi_line(std::move(mesh));
  }());
  // The file takes the positions as single-precision offsets only: the tiles keep them so.
  return write_tiles_file(target, head, texture, std::move(geometry), least, most, expected_tiles,
                          [&](const kg::BufferedGeometry& g, const std::function<Status(TileGeometry)>& take,
                              TileRecycler* recycled) {
                            return tile_mesh_into(g, std::nullopt, mode, normals, colors, kMeshTileLimit, take,
                                                  TilePositions::FloatOffsets, recycled);
                          });
}

/// A point set cut into parts of at most kMaxPartVertices points around its origin, written as
/// one file as gltf_write_mesh writes a mesh's, on at most kMeshWriteThreads threads, kLargeMeshWriteThreads
/// from kLargeMeshPrimitives points on. Returns the file's name.
Result<std::string> write_point_part_glb(OutputTarget& target, kg::PointSet points, const BinImageBuffer* texture,
                                 std::optional<std::span<const Color4>> colors) {
  const int threads = points.points.size() >= kLargeMeshPrimitives ? kLargeMeshWriteThreads : kMeshWriteThreads;
  return on_write_threads(threads, [&]() -> Result<std::string> {
    if (colors && colors->size() != points.points.size())
      kyr_helper::panic("point colours must match the vertices one to one");
    const GltfDocumentHead head = gltf_document_head(points.common);
    if (points.points.empty()) { // one empty part
      GltfSubpart part;
      part.primitives.value = TilePrimitives::Points{0};
      part.reference_point = points.common.origin;
      part.style_code = kStylePoints;
      return write_parts(target, head, {std::move(part)}, texture);
    }
    TexcoordSource uvs;
    const TileCoordinateMode mode =
        file_coordinate_mode(uvs, points.common.properties, points.points, texture, std::nullopt);
    const bool has_texcoords = gltf_has_images(texture) && !std::holds_alternative<std::monostate>(mode.value);
    // Every point is in one part, with an index each; a part pads its indices to 4 bytes.
    const std::uint64_t v = points.points.size();
    const std::uint64_t least = gltf_bin_length(v, v, 0, colors ? v : 0, has_texcoords ? v : 0);
    const std::uint64_t most = least + 2 * v;
    const std::uint64_t expected_tiles = v / kMaxPartVertices * 3 / 2 + 1;
    // The parts' positions are single-precision offsets from the set's origin. A set without an
    // origin of its own (0, 0, 0, as the file readers leave it) takes each part's corner instead,
    // as a mesh's tiles do: offsets from 0 would round projected coordinates (UTM northings of
    // 7e6) to half a metre.
    const std::optional<Point> origin =
        points.common.origin == Point{0, 0, 0} ? std::nullopt : std::optional<Point>(points.common.origin);
    auto geometry = std::make_unique<kg::BufferedGeometry>(kg::BufferedGeometry::point_set(std::move(points)));
    return write_tiles_file(target, head, texture, std::move(geometry), least, most, expected_tiles,
                            [&](const kg::BufferedGeometry& g, const std::function<Status(TileGeometry)>& take,
                                TileRecycler* recycled) {
                              return point_leaf_subparts(g, origin, mode, colors, kMaxPartVertices, take,
                                                         TilePositions::FloatOffsets, recycled);
                            });
  });
}

/// Decodes a PNG file into 8-bit RGBA. The size its header declares is checked before the pixel
/// buffer is made: against the most that the file's bytes can hold (deflate expands at most
/// 1032-fold, and every row takes a filter byte and at least one bit per pixel) and against
/// `kMaxTexturePixels`.
Result<BinImageBuffer> load_png_texture(const std::string& path) {
  std::error_code ec;
  const std::uint64_t file_bytes = std::filesystem::file_size(path, ec);
  if (ec) return kyr_helper::fail_message(fmt::format("Cannot read the texture image '{}': {}", path, ec.message()));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    return kyr_helper::fail_message(fmt::format("Cannot read the texture image '{}': {}", path, image.message));
  const std::uint64_t width = image.width, height = image.height;
  const auto refuse = [&](std::string why) -> Result<BinImageBuffer> {
    png_image_free(&image);
    return kyr_helper::fail_message(
        fmt::format("The texture image '{}' declares {} x {} pixels, {}", path, width, height, why));
  };
  if (width * height > kMaxTexturePixels)
    return refuse(fmt::format("more than the {} pixels a texture may have", kMaxTexturePixels));
  const std::uint64_t least_raw_bytes = height * (1 + (width + 7) / 8);
  if (least_raw_bytes / 1032 > file_bytes)
    return refuse(fmt::format("more than its {} bytes can hold", file_bytes));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    return kyr_helper::fail_message(fmt::format("Cannot decode the texture image '{}': {}", path, message));
  }
  BinImageBuffer buffer = bin_image_buffer_new(1);
  KYR_TRY_VOID(bin_image_buffer_push_rgba(buffer, pixels, image.width, image.height));
  return buffer;
}

/// Tiles of one slice mesh marked with a section kind.
Status tile_slice(kg::BufferedGeometry mesh, Point origin, std::optional<std::span<const Float3>> texture,
                  std::uint8_t kind, std::vector<GltfSubpart>& out, std::uint64_t& count) {
  TileCoordinateMode coordinates;
  if (texture) coordinates.value = TileCoordinateMode::Precomputed{*texture};
  KYR_TRY(auto tiles, tile_mesh(std::move(mesh), origin, coordinates, TileNormalMode{}, std::nullopt, kMeshTileLimit,
                                {}, TilePositions::FloatOffsets));
  count = tiles.size();
  for (auto& t : tiles) {
    t.style_code = kind;
    out.push_back(std::move(t));
  }
  return {};
}

Result<WrittenGlbFiles> gltf_write_voxet_slices(OutputTarget& target, const std::string& name, kg::GridSlices slices,
                                                const std::optional<std::vector<Color4>>& node_colors,
                                                const kg::GridBound& bounds, bool mirrored);

/// The sections across one grid axis tiled, each tile marked with its kind: the volume plane into
/// `volume`, the wireframe into `wire`, the plane into `plane`. Returns the three tile counts in
/// that order. In a `mirrored` scene the faces of the planes are turned round.
Result<std::array<std::uint64_t, 3>> gltf_tile_slice_set(kg::SliceFamily& f, std::vector<GltfSubpart>& wire,
                                                         std::vector<GltfSubpart>& plane,
                                                         std::vector<GltfSubpart>& volume, Point origin,
                                                         std::uint8_t volume_kind, std::uint8_t wire_kind,
                                                         std::uint8_t plane_kind, bool mirrored) {
  std::array<std::uint64_t, 3> counts{};
  if (mirrored) {
    reverse_tin_winding(f.slab);
    reverse_tin_winding(f.plane);
  }
  KYR_TRY_VOID(tile_slice(kg::BufferedGeometry::tin(std::move(f.slab)), origin, f.slab_texture, volume_kind, volume,
                          counts[0]));
  KYR_TRY_VOID(tile_slice(kg::BufferedGeometry::multi_line(std::move(f.wireframe)), origin, std::nullopt, wire_kind,
                          wire, counts[1]));
  KYR_TRY_VOID(tile_slice(kg::BufferedGeometry::tin(std::move(f.plane)), origin, f.plane_texture, plane_kind, plane,
                          counts[2]));
  return counts;
}

/// A voxet or SEG-Y volume as three files of sections: wireframes, planes and volume planes.
/// Each orientation's section is tiled once and shown at every position of the grid. With a
/// colour map and a named property, the property's colours become one image per slice, shown on
/// the planes and volume planes. In a `mirrored` scene the faces of the planes are turned round.
/// Returns the files' names in write order.
Result<WrittenGlbFiles> gltf_write_voxet(OutputTarget& target, kg::RegularGrid grid, const GltfColoring* colouring,
                                         bool mirrored) {
  const std::string name = grid.common.name;
  std::optional<std::vector<Color4>> node_colors;
  if (colouring != nullptr && colouring->property) {
    KYR_TRY(auto colors, property_colours(colouring->colormap, grid.common, *colouring->property));
    node_colors = std::move(colors);
  }
  const auto extent = kg::grid_bounds_extent(grid.bounds);
  for (std::uint64_t e : extent)
    if (e > std::numeric_limits<std::uint32_t>::max())
      return kyr_helper::fail_message(fmt::format(
          "The grid '{}' has {} slices along one axis; at most 4294967295 can be written as glTF sections", name, e));
  // Every section is a node of the document, of a few dozen bytes at least, and the document
  // must fit the GLB's 32-bit lengths: refused before a document that cannot be written is built.
  constexpr std::uint64_t kMaxSections = (std::uint64_t{1} << 32) / 48;
  if (const std::uint64_t sections = extent[0] + extent[1] + extent[2]; sections > kMaxSections)
    return kyr_helper::fail_message(fmt::format(
        "The grid '{}' has {} sections; the document of one glTF file holds at most {}", name, sections, kMaxSections));
  const kg::GridBound bounds = grid.bounds;
  KYR_TRY(auto slices, kg::convert_to_meshes(std::move(grid), colouring != nullptr
                                                                   ? colouring->colormap
                                                                   : kg::color::default_colormap_new("pseudo")));
  return gltf_write_voxet_slices(target, name, std::move(slices), node_colors, bounds, mirrored);
}
/// The three files of a voxet's sections, from the slices of the grid and, when given, the colours
/// of its nodes, which become one image per slice. Returns the files' names in write order.
Result<WrittenGlbFiles> gltf_write_voxet_slices(OutputTarget& target, const std::string& name, kg::GridSlices slices,
                                                const std::optional<std::vector<Color4>>& node_colors,
                                                const kg::GridBound& bounds, bool mirrored) {
  const Point origin = slices.slices[0].slab.common.origin;
  // Per orientation xy, xz, yz (slices across w, v, u): volume, wireframe and plane kind codes.
  static constexpr std::array<std::array<std::uint8_t, 3>, 3> kKinds{{{9, 12, 6}, {8, 11, 5}, {7, 10, 4}}};
  std::vector<GltfSubpart> wire, plane, volume;
  std::array<std::uint64_t, 3> wire_counts{}, plane_counts{}, volume_counts{};
  for (std::size_t d = 0; d < 3; ++d) {
    KYR_TRY(const auto counts, gltf_tile_slice_set(slices.slices[d], wire, plane, volume, origin, kKinds[d][0],
                                                   kKinds[d][1], kKinds[d][2], mirrored));
    volume_counts[d] = counts[0];
    wire_counts[d] = counts[1];
    plane_counts[d] = counts[2];
  }
  const auto& o = slices.orientation;
  const std::array<Point, 3> steps{Point{o.u_direction.u, o.u_direction.v, o.u_direction.w},
                                   Point{o.v_direction.u, o.v_direction.v, o.v_direction.w},
                                   Point{o.w_direction.u, o.w_direction.v, o.w_direction.w}};
  std::optional<BinImageBuffer> images;
  if (node_colors) {
    KYR_TRY(auto rendered, grid_slice_images(*node_colors, bounds));
    images = std::move(rendered);
  }
  struct File {
    VoxetCompanionOutput kind;
    const std::array<std::uint64_t, 3>& counts;
    const std::vector<GltfSubpart>& parts;
  };
  WrittenGlbFiles names;
  for (const File& f : {File{VoxetCompanionOutput::Wireframes, wire_counts, wire},
                        File{VoxetCompanionOutput::Planes, plane_counts, plane},
                        File{VoxetCompanionOutput::VolumePlanes, volume_counts, volume}}) {
    // The document's style code is the kind's number (0 wireframes, 1 volume planes, 2 planes).
    const BinImageBuffer* extra =
        images && f.kind != VoxetCompanionOutput::Wireframes ? &*images : nullptr;
    KYR_TRY(auto json, build_voxet_gltf_json(f.counts, f.parts, extra, steps, bounds,
                                             static_cast<std::uint8_t>(f.kind)));
    KYR_TRY(auto file, new_glb_file(target, fmt::format("{}_{}", name, companion_output_text(f.kind))));
    KYR_TRY(auto written, write_glb(file, std::move(json), f.parts, extra));
    (void)written;
    names.push_back(file.name());
  }
  return names;
}

/// The parts and per-section counts of one file of s-grid sections.
struct SectionParts {
  std::vector<GltfSubpart> parts;
  SectionCounts counts;
};

/// One section of an s-grid: its plane coloured per vertex, tiled into `planes`, and its line
/// cage tiled into `wireframes`. A section without vertices adds nothing. In a `mirrored` scene
/// the faces of the plane are turned round.
Status gltf_tile_slice_pair(const kg::TriangleMesh& cut, kg::LineMesh cage, const kg::Colormap& colormap,
                          std::string_view property, Point origin, std::size_t direction,
                          std::uint8_t plane_kind, std::uint8_t wire_kind, bool write_normals, bool mirrored,
                          SectionParts& planes, SectionParts& wireframes) {
  if (cut.points.empty() || cage.points.empty()) return {};
  // A section carries the cell values per triangle; colours go per vertex.
  KYR_TRY(kg::TriangleMesh plane, kg::mesh_cell_to_point_properties(cut));
  if (mirrored) reverse_tin_winding(plane);
  std::vector<Color4> colors;
  {
    KYR_TRY(const auto* values, kg::color::find_property_by_name(plane.common, property));
    KYR_TRY(auto iter, kg::color::colors_for_property(colormap, *values));
    colors.reserve(iter.remaining());
    while (auto c = iter.next()) colors.push_back(colour4(*c));
  }
  if (colors.size() != plane.points.size())
    return kyr_helper::fail_message(fmt::format("A section of '{}' has {} vertices but {} values of \"{}\"",
                                                plane.common.name, plane.points.size(), colors.size(), property));
  const TileNormalMode normals = TileNormalMode::face_normals_if(write_normals);
  // Every section of a round is held until its file is written: its tiles keep the positions as
  // the file stores them, in half the bytes.
  KYR_TRY(auto plane_tiles, tile_mesh(kg::BufferedGeometry::tin(std::move(plane)), origin, TileCoordinateMode{},
                                      normals, std::span<const Color4>(colors), kMeshTileLimit, {},
                                      TilePositions::FloatOffsets));
  KYR_TRY(auto wire_tiles, tile_mesh(kg::BufferedGeometry::multi_line(std::move(cage)), origin, TileCoordinateMode{},
                                     TileNormalMode{}, std::nullopt, kMeshTileLimit, {}, TilePositions::FloatOffsets));
  planes.counts[direction].push_back(plane_tiles.size());
  wireframes.counts[direction].push_back(wire_tiles.size());
  for (auto& t : plane_tiles) {
    t.style_code = plane_kind;
    planes.parts.push_back(std::move(t));
  }
  for (auto& t : wire_tiles) {
    t.style_code = wire_kind;
    wireframes.parts.push_back(std::move(t));
  }
  return {};
}

Status gltf_write_sgrid_slices(OutputTarget& target, const std::string& name, kyr_algorithms::UvwSlices& round,
                               const kg::Colormap& colormap, std::string_view property, Point origin,
                               bool write_normals, bool mirrored, WrittenGlbFiles& names);

/// An s-grid with properties as coloured u/v/w sections, coloured through the colour map and
/// property given, else by its first property with the default colour map: per round of sections
/// one file of section planes and one of their line cages, the planes' faces turned round in a
/// `mirrored` scene. Returns the files' names in write order.
Result<WrittenGlbFiles> gltf_write_sgrid(OutputTarget& target, kg::BufferedGeometry geometry, float free_ram_ratio,
                            bool write_normals, const GltfColoring* colouring, bool mirrored) {
  const kg::GeometryCommon& common = geometry.common();
  const std::string name = common.name;
  const std::string first = common.properties.front().name;
  const std::string property = colouring != nullptr && colouring->property ? *colouring->property : first;
  // The sections' positions are single-precision offsets from the grid's origin; a grid without
  // one of its own (0, 0, 0, as the file readers leave it) takes the corner of its box, so that
  // offsets stay small at projected coordinates.
  const Point origin = common.origin == Point{0, 0, 0} ? kg::geometry_oriented_box(geometry).o : common.origin;
  const kg::Colormap colormap =
      colouring != nullptr ? colouring->colormap : kg::color::default_colormap_new(first);
  const auto grid = kyr_algorithms::segmentable_grid(geometry);
  if (!grid) kyr_helper::panic("an s-grid has a segmentation view");
  KYR_TRY(auto rounds, kyr_algorithms::convert_to_meshes(*grid, colormap,
                                                         kyr_algorithms::UvwSlicesConfig{free_ram_ratio}));
  WrittenGlbFiles names;
  for (;;) {
    KYR_TRY(auto round, rounds->next());
    if (!round) break;
    KYR_TRY_VOID(gltf_write_sgrid_slices(target, name, *round, colormap, property, origin, write_normals, mirrored,
                                         names));
  }
  return names;
}

/// One round of an s-grid's sections: the file of its section planes and the file of their line
/// cages, whose names are appended to `names`. A round without planes writes nothing.
Status gltf_write_sgrid_slices(OutputTarget& target, const std::string& name, kyr_algorithms::UvwSlices& round,
                               const kg::Colormap& colormap, std::string_view property, Point origin,
                               bool write_normals, bool mirrored, WrittenGlbFiles& names) {
  // Per orientation xy, xz, yz: plane and wireframe kind codes.
  static constexpr std::array<std::array<std::uint8_t, 2>, 3> kKinds{{{6, 12}, {5, 11}, {4, 10}}};
  {
    std::array<std::pair<std::vector<kg::TriangleMesh>, std::vector<kg::LineMesh>>, 3> sections{
        std::pair{kyr_algorithms::take_xy_meshes(round), kyr_algorithms::take_xy_lines(round)},
        std::pair{kyr_algorithms::take_xz_meshes(round), kyr_algorithms::take_xz_lines(round)},
        std::pair{kyr_algorithms::take_yz_meshes(round), kyr_algorithms::take_yz_lines(round)}};
    SectionParts planes, wireframes;
    for (std::size_t d = 0; d < 3; ++d) {
      auto& cuts = sections[d].first;
      auto& cages = sections[d].second;
      const std::size_t n = std::min(cuts.size(), cages.size());
      for (std::size_t i = 0; i < n; ++i)
        KYR_TRY_VOID(gltf_tile_slice_pair(cuts[i], std::move(cages[i]), colormap, property, origin, d, kKinds[d][0],
                                          kKinds[d][1], write_normals, mirrored, planes, wireframes));
    }
    if (planes.parts.empty()) return {};
    for (const auto* f : {&planes, &wireframes}) {
      const bool volume_planes = f == &planes;
      KYR_TRY(auto json, build_sgrid_gltf_json(f->parts, f->counts, volume_planes));
      const auto kind = volume_planes ? SGridCompanionOutput::VolumePlanes : SGridCompanionOutput::Wireframes;
      KYR_TRY(auto file, new_glb_file(target, fmt::format("{}_{}", name, companion_output_text(kind))));
      KYR_TRY(auto written, write_glb(file, std::move(json), f->parts, nullptr));
      (void)written;
      names.push_back(file.name());
    }
  }
  return {};
}

/// A tetrahedral mesh as its hull surface, one file, with the hull's vertex normals when asked
/// for and the colours of the given property per vertex. Returns the file's name.
Result<std::string> gltf_write_tetrahedral(OutputTarget& target, kg::TetrahedralMesh tetra,
                                           const GltfColoring* colouring, const BinImageBuffer* texture,
                                           bool write_normals) {
  KYR_TRY_VOID(kg::mesh_check_indices(tetra));
  KYR_TRY(auto hull, compute_mesh_normals(std::move(tetra), write_normals));
  std::vector<Float3> normals = hull.second.value_or(std::vector<Float3>{});
  TileNormalMode mode;
  if (hull.second) mode.value = TileNormalMode::Precomputed{normals};
  kg::TriangleMesh surface = std::move(hull.first);
  if (colouring != nullptr && colouring->property) {
    KYR_TRY(surface, kg::mesh_cell_to_point_properties(std::move(surface)));
  }
  KYR_TRY(auto colors, vertex_colours(colouring, surface.common, surface.points.size()));
  const std::optional<std::span<const Color4>> colours =
      colors ? std::optional<std::span<const Color4>>(*colors) : std::nullopt;
  return gltf_write_mesh(target, std::move(surface), texture, mode, colours);
}

} // namespace

Result<std::vector<Color4>> property_colours(const kg::Colormap& colormap, const kg::GeometryCommon& common,
                                             std::string_view property) {
  KYR_TRY(auto iter, kg::color::colors_for_named_property(colormap, common, property));
  std::vector<Color4> colors;
  colors.reserve(iter.remaining());
  while (auto c = iter.next()) colors.push_back(colour4(*c));
  return colors;
}

Result<kg::TriangleMesh> sgrid_boundary_mesh(kg::SGrid grid) {
  const std::string name = grid.common.name;
  const kg::BufferedGeometry held = kg::BufferedGeometry::sgrid(std::move(grid));
  const auto view = kyr_algorithms::segmentable_grid(held);
  if (!view) kyr_helper::panic("an s-grid has a segmentation view");
  KYR_TRY(auto boundary, kyr_algorithms::convert_to_mesh_shared_vertices(*view, false));
  if (boundary.tag() != kg::GeometryTag::Tin)
    kyr_helper::panic("the boundary of a grid is one triangle mesh");
  auto mesh = std::get<kg::TriangleMesh>(std::move(boundary).take_record());
  mesh.common.name = name;
  return mesh;
}

TileCoordinateMode TexcoordSource::mode() const {
  TileCoordinateMode m;
  if (const auto* b = std::get_if<BoundingBox>(&value)) m.value = TileCoordinateMode::Normalised{b->min, b->max};
  else if (const auto* g = std::get_if<Given>(&value)) m.value = TileCoordinateMode::Precomputed{g->coordinates};
  return m;
}

TexcoordSource texture_uvs(std::span<const kg::GeometryProperty> properties, std::span<const Point> vertices) {
  TexcoordSource out;
  if (vertices.empty()) return out;
  Point lo = vertices.front(), hi = vertices.front();
  for (const Point& p : vertices) {
    lo = Point{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = Point{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const auto [u, v] = collect_texcoord_properties(properties);
  if (u == nullptr || v == nullptr) {
    out.value = TexcoordSource::BoundingBox{lo, hi};
    return out;
  }
  // A flat axis has no extent to normalise into: its coordinate is 0.
  const auto norm = [](double x, double a, double b) { return b > a ? (x - a) / (b - a) : 0.0; };
  const auto& uc = u->values.as<kg::PropertyValueType::Float64>();
  const auto& vc = v->values.as<kg::PropertyValueType::Float64>();
  TexcoordSource::Given given;
  const std::size_t n = std::min({uc.len(), vc.len(), vertices.size()});
  given.coordinates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto uu = uc.get_owned(i);
    const auto vv = vc.get_owned(i);
    const double a = uu ? *uu : norm(vertices[i].x, lo.x, hi.x);
    const double b = vv ? *vv : norm(vertices[i].y, lo.y, hi.y);
    given.coordinates.push_back({static_cast<float>(a), static_cast<float>(b), 0.0f});
  }
  out.value = std::move(given);
  return out;
}

Result<std::optional<BinImageBuffer>> add_texture_image(const std::optional<std::string>& path) {
  if (!path) return std::optional<BinImageBuffer>{};
  const std::string ext = kyr_helper::ascii_lower(std::filesystem::path(*path).extension().string());
  if (ext != ".png")
    return kyr_helper::fail_message(
        fmt::format("The texture image '{}' is not a PNG image (only .png textures are embedded)", *path));
  KYR_TRY(auto buffer, load_png_texture(*path));
  return std::optional<BinImageBuffer>(std::move(buffer));
}

Result<TexturedSectionFile> gltf_write_textured_section(OutputTarget& target, kg::SegySectionMesh section) {
  std::array<double, 12> frame{};
  const auto& vertices = section.mesh.points;
  if (!vertices.empty()) {
    Point lo = vertices.front(), hi = vertices.front();
    for (const Point& p : vertices) {
      lo = Point{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = Point{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    frame = {lo.x, lo.y, lo.z, hi.x - lo.x, 0, 0, 0, hi.y - lo.y, 0, 0, 0, hi.z - lo.z};
  }
  // The section image is already PNG: it goes into the BIN chunk as it is, padded to 4 bytes.
  BinImageBuffer image;
  image.bytes = std::move(section.texture_png);
  while (image.bytes.size() % 4 != 0) image.bytes.push_back(0);
  image.lengths.push_back(image.bytes.size());
  std::vector<Float3> uvs;
  uvs.reserve(section.tex_coords.size());
  for (const auto& t : section.tex_coords) uvs.push_back({t[0], t[1], t[2]});
  KYR_TRY(auto name, gltf_write_mesh(target, std::move(section.mesh), &image, TileNormalMode{}, std::nullopt,
                                 std::span<const Float3>(uvs)));
  return TexturedSectionFile{frame, std::move(name)};
}

Result<WrittenGlbFiles> gltf_write_geometry(OutputTarget& target, kg::BufferedGeometry geometry,
                                            const BinImageBuffer* texture, bool keep_axes, bool write_normals,
                                            float free_ram_ratio, const GltfColoring* colouring, bool mirrored) {
  const auto one = [](Result<std::string> name) -> Result<WrittenGlbFiles> {
    if (!name) return std::unexpected(std::move(name).error());
    return WrittenGlbFiles{std::move(*name)};
  };
  if (geometry.is_subdivided())
    kyr_helper::panic("glTF writing takes single geometries; subdivided ones are merged first");
  if (geometry.tag() == kg::GeometryTag::Segy2D && colouring != nullptr) {
    // The section hangs below the line along z, so it is built before the axes are swapped.
    KYR_TRY(auto section, kg::segy2d_textured_section(std::get<kg::LineMesh>(std::move(geometry).take_record()),
                                                      colouring->colormap, colouring->property));
    if (!keep_axes) {
      const auto swap = kg::unit_scale_transform();
      for (Point& p : section.mesh.points) p = swap.apply(p);
    }
    if (mirrored) reverse_tin_winding(section.mesh);
    KYR_TRY(auto written, gltf_write_textured_section(target, std::move(section)));
    return WrittenGlbFiles{std::move(written.file_name)};
  }
  const TileNormalMode face_normals = TileNormalMode::face_normals_if(write_normals);
  if (geometry.tag() == kg::GeometryTag::ElevationGrid) {
    // The heights are the grid's z and take no part in an axis exchange of the grid: the surface
    // is made first, and its vertices exchanged. It carries no colours.
    KYR_TRY(auto mesh, elevation_grid_surface(std::get<kg::RegularGrid>(std::move(geometry).take_record())));
    if (!keep_axes) {
      const auto swap = kg::unit_scale_transform();
      for (Point& p : mesh.points) p = swap.apply(p);
    }
    if (mirrored) reverse_tin_winding(mesh);
    return one(gltf_write_mesh(target, std::move(mesh), texture, face_normals));
  }
  if (!keep_axes) {
    KYR_TRY_VOID(transform_geometry_affine(kg::unit_scale_transform(), geometry));
  }
  const auto colours_span = [](const std::optional<std::vector<Color4>>& c) -> std::optional<std::span<const Color4>> {
    if (!c) return std::nullopt;
    return std::span<const Color4>(*c);
  };
  const kg::GeometryTag tag = geometry.tag();
  switch (tag) {
  case kg::GeometryTag::PointSet: {
    auto points = std::get<kg::PointSet>(std::move(geometry).take_record());
    KYR_TRY(auto colors, vertex_colours(colouring, points.common, points.points.size()));
    return one(write_point_part_glb(target, std::move(points), texture, colours_span(colors)));
  }
  case kg::GeometryTag::Tin: {
    auto mesh = std::get<kg::TriangleMesh>(std::move(geometry).take_record());
    if (mirrored) reverse_tin_winding(mesh);
    if (colouring != nullptr && colouring->property) {
      // Per-triangle values are coloured per vertex.
      KYR_TRY(mesh, kg::mesh_cell_to_point_properties(std::move(mesh)));
    }
    KYR_TRY(auto colors, vertex_colours(colouring, mesh.common, mesh.points.size()));
    return one(gltf_write_mesh(target, std::move(mesh), texture, face_normals, colours_span(colors)));
  }
  case kg::GeometryTag::Segy2D:
  case kg::GeometryTag::MultiLine: {
    auto lines = std::get<kg::LineMesh>(std::move(geometry).take_record());
    KYR_TRY(auto colors, vertex_colours(colouring, lines.common, lines.points.size()));
    // Lines have no faces to take normals from.
    return one(gltf_write_mesh(target, std::move(lines), texture, TileNormalMode{}, colours_span(colors)));
  }
  case kg::GeometryTag::Tetrahedral:
    // The hull's faces are wound outward in the frame they are made in, mirrored or not.
    return one(gltf_write_tetrahedral(target, std::get<kg::TetrahedralMesh>(std::move(geometry).take_record()),
                                      colouring, texture, write_normals));
  case kg::GeometryTag::Voxet:
  case kg::GeometryTag::Segy3D:
    return gltf_write_voxet(target, std::get<kg::RegularGrid>(std::move(geometry).take_record()), colouring,
                            mirrored);
  case kg::GeometryTag::SGrid: {
    if (!geometry.common().properties.empty())
      return gltf_write_sgrid(target, std::move(geometry), free_ram_ratio, write_normals, colouring, mirrored);
    // Without properties there is nothing to colour: the grid's boundary surface, one mesh.
    // Its faces look away from their cells, in the frame they are made in, mirrored or not.
    KYR_TRY(auto mesh, sgrid_boundary_mesh(std::get<kg::SGrid>(std::move(geometry).take_record())));
    mesh.common.name += "_as_mesh";
    return one(gltf_write_mesh(target, std::move(mesh), texture, face_normals));
  }
  default:
    kyr_helper::panic("glTF writing takes single geometries; subdivided ones are merged first");
  }
}

Status write_gltf_collection(OutputTarget& target, kg::BufferedGeometry geometry, const kg::Colormap& colormap,
                             std::string property, float free_ram_ratio, bool write_normals) {
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  const GltfColoring colouring{colormap, std::move(property)};
  // The y-up scene exchanges y and z alone, a mirror.
  KYR_TRY_VOID(gltf_write_geometry(target, std::move(geometry), nullptr, false, write_normals, free_ram_ratio,
                                   &colouring, true));
  return {};
}

Result<std::string> write_mesh_gltf_pieces(OutputTarget& target, kg::TriangleMesh mesh,
                                           std::optional<std::span<const Color4>> colors,
                                           const BinImageBuffer* texture, TileNormalMode normals) {
  return gltf_write_mesh(target, std::move(mesh), texture, normals, colors);
}

Result<std::string> write_mesh_gltf_pieces(OutputTarget& target, kg::TriangleMesh mesh,
                                           std::span<const Float3> texture_coordinates, const BinImageBuffer* images) {
  return gltf_write_mesh(target, std::move(mesh), images, TileNormalMode{}, std::nullopt, texture_coordinates);
}

std::string GltfGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

Result<const BinImageBuffer*> GltfGeometryWriter::texture() const {
  std::lock_guard lock(texture_mutex_);
  if (!texture_) texture_.emplace(add_texture_image(settings_.textures));
  if (!*texture_) return std::unexpected(texture_->error());
  return (*texture_)->has_value() ? &***texture_ : nullptr;
}

Status GltfGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "write_file");
  warn_properties_left_out("glTF", source);
  return gltf_write_entry(target, source);
}

Status GltfGeometryWriter::gltf_write_entry(OutputTarget& target, GeometrySource& source) const {
  KYR_TRY(auto geometry, source.load());
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  KYR_TRY(const BinImageBuffer* image, texture());
  // The y-up scene exchanges y and z alone, a mirror.
  const bool y_up = settings_.up_axis != UpAxis::Z;
  KYR_TRY_VOID(gltf_write_geometry(target, std::move(geometry), image, !y_up, settings_.write_normals,
                                   settings_.uvw_slice_config.maximial_free_ram_ratio, nullptr, y_up));
  return {};
}

} // namespace kyr_writers::gltf
