#pragma once
// Binary glTF 2.0 (GLB) output: the container (12-byte header, a JSON chunk and one BIN chunk
// holding every part's indices, positions, colours, texture coordinates and normals, then the
// PNG images), the JSON document that describes that BIN chunk, point sets cut into parts of at
// most 65,535 points along a k-d tree, meshes and lines cut by the tilers, and the glTF writer of
// the writer selection.
//
// A part of a glTF file is a `TileGeometry` of the tilers: its vertices, per-vertex texture
// coordinates (u, v, w), normals and colours, its primitives, the origin subtracted from every
// stored position and its kind code (0 points, 2 triangles, 3 lines, 4..12 the grid section
// kinds). Indices are stored as 16-bit values, so a part holds at most 65,535 vertices.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/segy_section.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/tiling.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::gltf {

using GltfSubpart = TileGeometry;

/// Largest vertex count of one part (16-bit indices).
inline constexpr std::uint64_t kMaxPartVertices = 65535;
/// Primitive limit of every mesh tiling.
inline constexpr std::uint64_t kMeshTileLimit = 20000;

/// The kind index of a kind code: 0 stays 0, 2..12 become 1..11; none for 1 (tetrahedra) and
/// codes above 12.
std::optional<std::uint8_t> gltf_subpart_kind_index(std::uint8_t kind_code);
/// "points", "triangles", "lines", "yz_plane_slice", ... (the 12 kinds by index).
std::string_view part_kind_name(std::uint8_t kind_index);
/// Kind indices 9..11: slice wireframes, which never carry texture coordinates.
inline bool is_wireframe_kind(std::uint8_t kind_index) { return kind_index >= 9; }

/// The PNG images that end the BIN chunk, each padded with zero bytes to a multiple of 4.
struct BinImageBuffer {
  std::vector<std::uint8_t> bytes;
  /// Per image, the bytes it occupies including its padding.
  std::vector<std::uint64_t> lengths;
};

/// An empty image block with room for `count` image lengths.
BinImageBuffer bin_image_buffer_new(std::size_t count);

/// Appends an 8-bit RGBA image (4 bytes per pixel, rows top to bottom) as PNG: indexed when it
/// has at most 256 distinct colours, RGBA otherwise.
Status bin_image_buffer_push_rgba(BinImageBuffer& buffer, std::span<const std::uint8_t> rgba, std::uint32_t width,
                                  std::uint32_t height);

/// Whether a document has images: an image buffer holding at least one image. The JSON document
/// and the BIN chunk both follow this one answer.
bool gltf_has_images(const BinImageBuffer* images);
/// Whether a part's texture coordinates are stored in the BIN chunk and described by the
/// document: only in a document with images, for a kind other than the wireframes, when it has
/// any.
bool gltf_subpart_has_texcoords(const GltfSubpart& part, bool with_images);

/// The byte length of one part in the BIN chunk.
std::uint64_t gltf_subpart_bin_length(const GltfSubpart& part, bool with_images);
/// The byte length in the BIN chunk of a part of `indices` 16-bit indices (padded to 4 bytes) and
/// the given numbers of positions, normals, colours and stored texture coordinates.
std::uint64_t gltf_bin_length(std::uint64_t indices, std::uint64_t positions, std::uint64_t normals,
                              std::uint64_t colors, std::uint64_t texcoords);

/// The length of a GLB file whose JSON chunk holds `json_bytes` (padded) and whose BIN chunk
/// holds `bin_bytes`, headers included. Fails when it passes 2^32 - 1, the largest length the
/// container's 32-bit fields can state.
Result<std::uint32_t> glb_total_length(std::uint64_t json_bytes, std::uint64_t bin_bytes);

/// Writes the GLB of `json` (padded with spaces to a multiple of 4), the parts and the images
/// into `file` and returns the bytes written. Fails with the file's error, and before writing
/// anything when the file would pass 2^32 - 1 bytes (GLB lengths are 32-bit), a part has a
/// primitive index past its vertices or the image lengths do not add up to the image bytes.
Result<std::uint64_t> write_glb(OutputFile& file, std::string json, std::span<const GltfSubpart> parts,
                                const BinImageBuffer* images);
/// The same, the parts taken over and each freed once its bytes are encoded.
Result<std::uint64_t> write_glb(OutputFile& file, std::string json, std::vector<GltfSubpart>&& parts,
                                const BinImageBuffer* images);
/// The same bytes appended to `out`.
Result<std::uint64_t> write_glb_b(std::vector<std::uint8_t>& out, std::string json,
                                  std::span<const GltfSubpart> parts, const BinImageBuffer* images);

struct GltfDocumentHead;

/// A GLB file whose parts go into the file as they come, where its target maps it: each part is
/// placed after the ones before it, encoded by a worker thread straight into the file's pages
/// and then freed, so that no part waits in memory for the document that precedes the parts in
/// the file. Once the last part is in, the document is made from the parts' summaries, the
/// parts' bytes are moved to follow it and the container is written around them: the same
/// bytes as write_glb of the same parts.
class GlbPartStream {
public:
  /// A stream into `file` for parts of at most `most_part_bytes` BIN bytes in all, about
  /// `expected_parts` of them, with the images (if any) after them; none when the file's target
  /// cannot reserve and map that room for it (a target in memory, a full disk). Encoded parts
  /// are given to `recycler`, when there is one, instead of being freed.
  static std::unique_ptr<GlbPartStream> open(OutputFile& file, std::uint64_t most_part_bytes,
                                             std::uint64_t expected_parts, const BinImageBuffer* images,
                                             TileRecycler* recycler = nullptr);
  ~GlbPartStream();
  GlbPartStream(const GlbPartStream&) = delete;
  GlbPartStream& operator=(const GlbPartStream&) = delete;

  /// Adds the next part. Fails when its bytes pass the room asked for or the 4 GiB a GLB file
  /// holds; a part that write_glb would refuse fails the finish.
  Status add(GltfSubpart part);
  /// Waits for the parts' encodings and writes the document of `head` and the container around
  /// them; returns the file's bytes. Fails as build_gltf_json and write_glb fail, naming the
  /// first failing part in part order.
  Result<std::uint64_t> finish(const GltfDocumentHead& head);

  struct State;

private:
  explicit GlbPartStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// What the document says of the geometry: its name and its base colour (alpha, r, g, b).
struct GltfDocumentHead {
  std::string name;
  kyr_geometry::Color color = kGrey80;
};
/// The head of a geometry: its name and its preferred colour ("m_coc" first, grey 0.8 without).
GltfDocumentHead gltf_document_head(const kyr_geometry::GeometryCommon& common);

/// The JSON document (compact, keys in byte order) of the parts of one geometry. Fails with
/// "glTF tileset is empty (empty geometry)" for no parts, "glTF tile is too big (max 65535
/// points)" for a part of more vertices, and on a tetrahedra part.
Result<std::string> build_gltf_json(const GltfDocumentHead& head, std::span<const GltfSubpart> parts,
                                    const BinImageBuffer* images);

/// What the document says of one part: its counts, draw mode, kind index, the bounds of its
/// stored positions, its origin and whether its texture coordinates are described.
struct GltfPartSummary {
  std::uint64_t vertices = 0, normals = 0, colors = 0, texcoords = 0;
  std::uint64_t index_count = 0;
  std::uint32_t mode = 0;
  std::uint8_t kind = 0;
  std::array<double, 3> min{}, max{};
  Point origin;
  bool described_texcoords = false;
};
/// The summary of a part as build_gltf_json takes it; fails as build_gltf_json does on the part.
Result<GltfPartSummary> summarise_part(const GltfSubpart& part, bool with_images);
/// build_gltf_json of the parts these summaries were taken of, the parts no longer needed.
Result<std::string> build_gltf_json(const GltfDocumentHead& head, std::span<const GltfPartSummary> parts,
                                    const BinImageBuffer* images);

/// Per orientation (xy, xz, yz) the number of parts of each section.
using SectionCounts = std::array<std::vector<std::uint64_t>, 3>;

/// The document of s-grid sections ("sgrid", grey 0.5): one mesh per part, the parts grouped by
/// section under the xy, xz and yz group nodes. The counts must add up to the parts.
Result<std::string> build_sgrid_gltf_json(std::span<const GltfSubpart> parts, const SectionCounts& counts,
                                          bool volume_planes);

/// The document of voxet sections ("voxet", grey 0.8): the parts are one template section per
/// orientation (xy, xz, yz; `template_counts` parts each), shown once per section of the grid
/// and moved by the section's index times the axis step (`steps`: u, v, w). With images, the
/// textured meshes of section ordinal s use material s + 1. `style`: 0 wireframes, 1 volume
/// planes, other planes.
Result<std::string> build_voxet_gltf_json(const std::array<std::uint64_t, 3>& template_counts,
                                          std::span<const GltfSubpart> parts, const BinImageBuffer* images,
                                          const std::array<Point, 3>& steps, const kyr_geometry::GridBound& bounds,
                                          std::uint8_t style);

/// One PNG per slice of a grid whose cells carry one colour each (u fastest): the w slices
/// ascending, the v slices ascending, then the u slices descending.
Result<BinImageBuffer> grid_slice_images(std::span<const Color4> colors, const kyr_geometry::GridBound& bounds);

/// Where texture coordinates come from: the bounding box of the vertices (a flat axis gives 0),
/// the "tex_u"/"tex_v" columns, or nothing without vertices.
struct TexcoordSource {
  struct BoundingBox {
    Point min, max;
  };
  struct Given {
    std::vector<Float3> coordinates;
  };
  std::variant<std::monostate, BoundingBox, Given> value;
  /// The tilers' form of this source (borrows the given list).
  TileCoordinateMode mode() const;
};
TexcoordSource texture_uvs(std::span<const kyr_geometry::GeometryProperty> properties,
                           std::span<const Point> vertices);

/// Most pixels of a texture image (1 GiB as 8-bit RGBA).
inline constexpr std::uint64_t kMaxTexturePixels = std::uint64_t{1} << 28;

/// The texture image of `path` (PNG) as one image of a new buffer; none without a path. The
/// file itself is left in place. An image of more than `kMaxTexturePixels`, or whose header
/// declares more pixels than the file can hold, is refused before it is decoded.
Result<std::optional<BinImageBuffer>> add_texture_image(const std::optional<std::string>& path);

/// Writes one triangle mesh as one GLB file named after it, cut into pieces of at most 20000
/// triangles: with optional per-vertex colours (one per vertex), the texture image and its
/// coordinates (from the "tex_u"/"tex_v" columns or the vertex box), and the normals asked for.
/// Returns the name the target gave the file.
Result<std::string> write_mesh_gltf_pieces(OutputTarget& target, kyr_geometry::TriangleMesh mesh,
                                           std::optional<std::span<const Color4>> colors,
                                           const BinImageBuffer* texture, TileNormalMode normals);
/// The same with the texture coordinates given (one per vertex) for the caller's images, without
/// normals or colours. The document describes texture coordinates only when images are given.
Result<std::string> write_mesh_gltf_pieces(OutputTarget& target, kyr_geometry::TriangleMesh mesh,
                                           std::span<const Float3> texture_coordinates,
                                           const BinImageBuffer* images);

/// The boundary surface of an s-grid (its outer faces and the faces of dead cells and splits)
/// as one triangle mesh named after the grid, without properties. Fails on a malformed grid.
Result<kyr_geometry::TriangleMesh> sgrid_boundary_mesh(kyr_geometry::SGrid grid);

/// What colours a written geometry: a colour map and the name of the property it colours.
/// Point sets, meshes, line sets and tetrahedral hulls get per-vertex colours only when the
/// property is named; voxets and SEG-Y volumes get slice images of the named property's node
/// colours; s-grid sections are coloured by the named property (else the grid's first one); a
/// SEG-Y 2D line becomes one textured section, its property the named one or else the first
/// whose name matches the map's pattern.
struct GltfColoring {
  kyr_geometry::Colormap colormap;
  std::optional<std::string> property;
};

/// One colour per value of the named property through the colour map (8 bits per channel);
/// fails when there is no such property or the map cannot colour its values.
Result<std::vector<Color4>> property_colours(const kyr_geometry::Colormap& colormap,
                                             const kyr_geometry::GeometryCommon& common, std::string_view property);

/// The names of the GLB files one write made, in the order written (a target may list its files
/// in another order).
using WrittenGlbFiles = std::vector<std::string>;

/// Writes one geometry (taken over) as GLB file(s) named after it into `target` and returns their
/// names. With
/// `keep_axes` clear every point (x, y, z) is first written as (x, z, y). `texture` is the
/// loaded texture image of the write, if any. An s-grid with properties is written as sections
/// in rounds sized by `free_ram_ratio` of the free memory, coloured through `colouring` or, without
/// one, by its first property with the default colour map. With `mirrored` set the scene is the
/// model mirrored (y and z exchanged and nothing else): every face written is turned round, so
/// that it looks the way the model's face does.
Result<WrittenGlbFiles> gltf_write_geometry(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                                            const BinImageBuffer* texture, bool keep_axes, bool write_normals,
                                            float free_ram_ratio = 0.75f, const GltfColoring* colouring = nullptr,
                                            bool mirrored = false);

/// The coloured download's glTF output: the geometry (a collection or profile is merged into one
/// geometry of its parts' kind first) written y-up into `target`, coloured by `property` through
/// `colormap`; s-grid slicing takes `free_ram_ratio` of the free memory.
Status write_gltf_collection(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                             const kyr_geometry::Colormap& colormap, std::string property, float free_ram_ratio,
                             bool write_normals);

/// The textured section of a SEG-Y 2D line, written as one GLB (its mesh, its own texture
/// coordinates and its image, no normals). Returns the section's frame: the minimum corner of its
/// vertices, then the x, y and z extents as three axis vectors (all zero without vertices), and
/// the name of the file.
struct TexturedSectionFile {
  std::array<double, 12> frame;
  std::string file_name;
};
Result<TexturedSectionFile> gltf_write_textured_section(OutputTarget& target, kyr_geometry::SegySectionMesh section);

/// The glTF writer of the writer selection.
class GltfGeometryWriter final : public GeometryWriter {
public:
  explicit GltfGeometryWriter(GltfWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  /// Gathers the geometry, merges a subdivided one and writes it; the texture image is loaded
  /// once per writer.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const GltfWriter& settings() const { return settings_; }

private:
  /// The steps of write_file inside its trace span: gathers the source's geometry, merges a
  /// subdivided one and writes it with the settings and the texture.
  Status gltf_write_entry(OutputTarget& target, GeometrySource& source) const;
  Result<const BinImageBuffer*> texture() const;
  GltfWriter settings_;
  mutable std::mutex texture_mutex_;
  mutable std::optional<Result<std::optional<BinImageBuffer>>> texture_;
};

} // namespace kyr_writers::gltf
