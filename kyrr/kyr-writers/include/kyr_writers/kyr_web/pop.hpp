#pragma once
// The web viewer's POP buffers (progressive ordered primitives): a triangle mesh cut into spatial
// chunks (leaves of a kd-tree of at most 500,000 vertices); per chunk every corner is quantised
// to 16 bits per axis over the chunk box, and every triangle goes to the first of sixteen levels
// at which its corners fall into three different cells of that level's grid (cell side
// 2^(15 - level) quantisation steps). Each level is one little-endian file holding its triangle
// corners and the vertices first used in it; one JSON document lists the chunks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::kyr_web {

/// Number of levels of a POP chunk, and the largest number of vertices in one chunk.
inline constexpr std::uint32_t kPopLevels = 16;
inline constexpr std::uint64_t kPopChunkVertices = 500'000;

/// What is written per vertex, and how the files are named. The alternative index is the
/// colouring's tag: 0 colour map only, 1 plain, 2 coloured.
struct PopColouring {
  /// Per-vertex colours (one RGB triple per mesh vertex) with the id of the colour map.
  struct ColourMapOnly {
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::int64_t colour_map_id = 0;
  };
  struct Plain {};
  struct Coloured {
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::int64_t colour_map_id = 0;
  };
  std::variant<ColourMapOnly, Plain, Coloured> value;
};
static_assert(std::variant_size_v<decltype(PopColouring::value)> == 3);

/// One level of a chunk: its registered file, 3 x its triangles, its new vertices.
struct PopLevel {
  std::string src;
  std::uint64_t index_count = 0;
  std::uint64_t vertex_count = 0;
  friend bool operator==(const PopLevel&, const PopLevel&) = default;
};

/// The record of one written POP file (one chunk of the mesh).
struct PopFileDescriptor {
  std::vector<PopLevel> levels;
  std::optional<std::string> texture;
  std::array<double, 3> position{};       // the chunk box's minimum
  std::array<double, 3> local_position{}; // half the size
  std::array<double, 3> size{};
  std::array<double, 3> min_bounding_box{};
  std::uint64_t total_vertex_count = 0;
  std::uint64_t total_index_count = 0;
};
kyr_helper::JsonValue pop_file_descriptor_json(const PopFileDescriptor& chunk);

/// Where the chunk list goes: a JSON file of the target, the caller's text (one level only), or
/// the caller's chunk list. The last two name their level files with `prefix`.
struct PopOutput {
  struct File {};
  struct JsonText {
    std::string* text = nullptr;
    std::string prefix;
  };
  struct Chunks {
    std::vector<PopFileDescriptor>* chunks = nullptr;
    std::string prefix;
  };
  std::variant<File, JsonText, Chunks> value;
};
static_assert(std::variant_size_v<decltype(PopOutput::value)> == 3);

/// The axis-aligned box of a chunk (min +inf, max -inf when empty).
struct PopBox {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
};

/// The extent per axis, 1 where its magnitude is below 2^-52.
std::array<double, 3> pop_chunk_size(const PopBox& box);

/// The mesh as POP chunks. `normals` holds one unit normal per vertex. Fails before writing
/// anything on a triangle index past the vertex list, a colour list of the wrong length or a
/// texture path without a file name. Returns the registered name of the JSON document when one
/// is written.
Result<std::optional<std::string>> write_pop_mesh(const kyr_geometry::TriangleMesh& mesh, OutputTarget& target,
                                                  std::span<const std::array<double, 3>> normals,
                                                  const PopColouring& colouring, const X3domOptions& texture,
                                                  const PopOutput& output, const std::optional<std::string>& name);

/// One geometry as POP files: TINs directly; voxets and s-grids as their segmented surface;
/// elevation grids as their triangulated surface. Other kinds (tetrahedral meshes among them)
/// fail with "This is not implemented yet" before writing.
Result<std::optional<std::string>> write_popgeo_geometry(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                                                         const PopColouring& colouring, const X3domOptions& texture,
                                                         const std::optional<std::string>& name);

/// The colour bytes of a colour's red, green and blue: the integer part of 255 x value, clamped
/// to 0..255 (NaN gives 0).
std::array<std::uint8_t, 3> colour_rgb8(const kyr_geometry::Color& c);

/// The geometry (a profile or collection merged into one geometry of its parts' kind first)
/// coloured by the named property through the colour map, as POP files: an
/// elevation grid with per-vertex colours and its document ("inline" + suffix + "_" + map id),
/// every other kind (tetrahedral meshes as the triangles of their faces) as colours only. Fails
/// with "Desired property was not found" or "Mismatch between property type and values" before
/// writing.
Result<std::optional<std::string>> write_popgeo_colored(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                                                        const X3domOptions& texture,
                                                        const kyr_geometry::ColormapSource& colormap,
                                                        std::string_view property,
                                                        const std::optional<std::string>& suffix);

/// The POP writer's work for one geometry: the source collected (a profile or collection merged
/// into one geometry of its parts' kind) and written as POP files without colours.
Status popgeo_write_task(OutputTarget& target, GeometrySource& source, const X3domOptions& texture);

/// The writer of the format KYRWEBPOP.
class KyrWebPopGeometryWriter final : public GeometryWriter {
public:
  explicit KyrWebPopGeometryWriter(KyrWebPopWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  KyrWebPopWriter settings_;
};

} // namespace kyr_writers::kyr_web
