#pragma once
// 3D Tiles 1.1 output: a directory of GLB tiles and one tile-set document. Every geometry is
// moved into its local frame (tiles3d_frames.hpp), tiled (point sets, lines, tetrahedral hulls)
// or tiled with coarser levels made by mesh simplification (TINs), written tile by tile through
// the glTF writer, and remembered as a small record; finishing the output builds the tile tree
// of all records and writes the document.
//
// Tile ids are taken from a per-geometry counter while the level tree is walked depth first, one
// tile after another, so file names, ids and the document are the same on every run.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_geometry/lod.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"
#include "kyr_writers/writer_records.hpp"

namespace kyr_writers::gltf {

// ---- tile-set document ---------------------------------------------------------------------------

/// A bounding volume: a box (origin and three edge vectors, written as centre and half axes), a
/// region (west, south, east, north in radians, minimum and maximum height) or a sphere.
struct BoundingVolume {
  struct Box {
    std::array<double, 12> values;
  };
  struct Region {
    std::array<double, 6> values;
  };
  struct Sphere {
    std::array<double, 4> values;
  };
  std::variant<Box, Region, Sphere> value;
};

enum class Refine : std::uint8_t { Add, Replace };

struct Tile {
  std::optional<std::string> extras_name;
  std::optional<Refine> refine;
  std::optional<std::array<double, 16>> transform; // column-major
  double geometric_error = 0;
  BoundingVolume bounding_volume;
  std::vector<Tile> children;
  std::optional<BoundingVolume> viewer_request_volume;
  std::optional<std::string> content_uri;
};

struct Tileset {
  std::string asset_version = "1.1";
  double geometric_error = 0;
  Tile root;
};

/// Origin + three edges -> centre, then the three half edges.
std::array<double, 12> box_to_center_half_axes(const BoundingBox& box);
/// The document's compact JSON text, keys in declared order.
std::string tileset_json(const Tileset& tileset);

/// The column-major translation matrix.
std::array<double, 16> translation_matrix(double x, double y, double z);
/// Length of the box's diagonal (the sum of its three edges).
double box_diagonal(const BoundingBox& box);

// ---- levels of detail ----------------------------------------------------------------------------

using TileRecord = WrittenTileRecord;

/// Settings of one geometry's level tree.
struct LodSettings {
  std::string name;
  const BinImageBuffer* texture = nullptr;
  std::uint64_t tiling_threshold = 20000;
  std::uint64_t element_count = 0;
  double factor = 2.0;
  bool single_level = false;
  std::uint8_t max_lod = 4;
  /// Handed to the glTF writer of every tile.
  const GltfColoring* colouring = nullptr;
};

/// Defaults: 20000 elements per tile, highest subdivided level 4. `with_levels` is true for
/// meshes that get coarser levels.
LodSettings lod_settings_new(const BufferedGeometry& geometry, std::optional<std::uint64_t> tiling_threshold,
                             std::optional<std::uint8_t> max_lod, const BinImageBuffer* texture, bool with_levels);

/// Target element count of the tiles of level `level` (the element count divided by the factor
/// to the power level + 1, truncated; the threshold in single-level mode).
std::uint64_t lod_level_target(const LodSettings& settings, std::uint8_t level);

/// Writes the level tree of one geometry (already in its local frame) into `target` and returns
/// the records of the tiles written, children before their parent.
Result<std::vector<TileRecord>> write_lod_level(const LodSettings& settings, std::uint8_t level,
                                                std::optional<std::uint32_t> parent,
                                                const kyr_geometry::TileCounter& counter, const Point& offset,
                                                BufferedGeometry geometry, OutputTarget& target);

/// One record per file in `files` (the files a whole-geometry write added): no parent, the
/// given box and radius, centre (0, 0, 0), ids from `first_id`.
Result<std::vector<TileRecord>> tile_records_from_written_files(const std::vector<fs::path>& files,
                                                                std::uint32_t first_id, const BoundingBox& box,
                                                                double radius);

/// The tiles of one geometry by parent (absent for roots) and by id, both ordered.
struct TileIndex {
  std::map<std::optional<std::uint32_t>, std::vector<std::uint32_t>> children;
  std::map<std::uint32_t, TileRecord> by_id;
};
TileIndex index_tiles(const std::vector<TileRecord>& tiles);

/// The document node of a record and all tiles below it.
Result<Tile> tile_from_record(const TileRecord& record, const TileIndex& index,
                              const std::optional<std::string>& base_uri);
/// The document nodes of the children with these ids, in order, each with all tiles below it.
Result<std::vector<Tile>> tile_children_from_ids(const std::vector<std::uint32_t>& ids, const TileIndex& index,
                                                 const std::optional<std::string>& base_uri);

// ---- the writer ----------------------------------------------------------------------------------

/// Writes one geometry (taken over; subdivided ones are merged first by the callers) as tiles
/// and appends its record to `writer.geometry_records`. `lod_flag` gives a TIN coarser levels.
/// With a colouring, point sets and meshes are coloured tile by tile, voxets and s-grids are cut
/// into one coloured mesh per colour class (`write_grid_segments_as_tiles`), a SEG-Y 2D line
/// becomes one textured section and a SEG-Y volume one textured quad per slice along w
/// ("<name>-slice-<i>").
Status tiles3d_write_geometry(Tiles3DWriter& writer, OutputTarget& target, BufferedGeometry geometry,
                              const BinImageBuffer* texture, bool lod_flag, const GltfColoring* colouring = nullptr);

/// A voxet or s-grid cut into one mesh per class of `colormap` (by the property the map's
/// pattern selects), each written as a TIN of the tile set, which is named after the colour map.
/// Fails with "Unsupported segmentation for fuzzy grid" for another kind or a grid whose classes
/// pass the vertex budget.
Status write_grid_segments_as_tiles(const kyr_geometry::Colormap& colormap, OutputTarget& target,
                                    const BufferedGeometry& grid, Tiles3DWriter& writer,
                                    const BinImageBuffer* texture);

/// Names the tile set `name` (the previous name dropped) and hands `target` back: the feature
/// download names its output so before it writes a feature's geometries.
OutputTarget& tiles3d_with_archive_name(Tiles3DWriter& writer, OutputTarget& target, std::string_view name);

/// Builds and writes the tile-set document of every record so far; the records are taken out.
Status tiles3d_finalise(Tiles3DWriter& writer, OutputTarget& target);

/// Finalises and lists the written files as texts in the target's listing order.
Result<std::vector<std::string>> tiles3d_finish(Tiles3DWriter writer, OutputTarget& target);
/// The same for a tile set held in memory: the files' names, sorted.
Result<std::vector<std::string>> tiles3d_finish_b(Tiles3DWriter writer, MemoryWriter& target);

/// The writer state of a coloured download: the SRS of the coordinates, the level options, the
/// content URI prefix, the share of free memory for slicing and the normals switch; no texture,
/// no name, no records.
Tiles3DWriter tiles3d_writer_new(kyr_geometry::Srs srs, std::optional<std::uint64_t> tiling_threshold,
                                   std::optional<std::uint8_t> max_lod, std::optional<std::string> base_uri,
                                   float free_ram_ratio, bool write_normals);

/// The coloured download's 3D Tiles output: the geometry (a collection or profile is merged
/// first) written into `writer` coloured by `property` through `colormap`, then the tile-set
/// document. Returns the written files in the target's listing order.
Result<std::vector<std::string>> write_tiles3d_collection(Tiles3DWriter writer, OutputTarget& target,
                                                          BufferedGeometry geometry,
                                                          const kyr_geometry::Colormap& colormap,
                                                          std::string property);

/// A group of geometries written as one tile set, the document written at the end.
class Tiles3DIncrementalWriter final : public IncrementalWriter {
public:
  explicit Tiles3DIncrementalWriter(Tiles3DWriter writer) : writer_(std::move(writer)) {}
  std::string debug_text() const override;
  Status check_geometry(GeometryKind, bool) override { return {}; }
  /// Names the tile set after `stem`.
  Status begin_output(OutputTarget& target, std::string_view stem) override;
  Status write_geometry(OutputTarget& target, BufferedGeometry geometry) override;
  Result<std::vector<std::string>> finish_output(OutputTarget& target) override;
  const Tiles3DWriter& state() const { return writer_; }

private:
  Result<const BinImageBuffer*> texture();
  Tiles3DWriter writer_;
  std::optional<Result<std::optional<BinImageBuffer>>> texture_;
  bool finished_ = false;
};

/// The 3D Tiles writer of the writer selection: one source is one tile set named after it.
class Tiles3DGeometryWriter final : public GeometryWriter {
public:
  explicit Tiles3DGeometryWriter(Tiles3DWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const Tiles3DWriter& settings() const { return settings_; }

private:
  Tiles3DWriter settings_;
};

} // namespace kyr_writers::gltf
