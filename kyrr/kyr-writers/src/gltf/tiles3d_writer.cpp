// 3D Tiles output: the tile-set document, the level tree of one geometry, the per-geometry write
// and the finishing step that assembles the tile tree of all geometries.

#include "kyr_writers/gltf/tiles3d_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "kyr_algorithms/mesh_simplification.hpp"
#include "kyr_geometry/affine.hpp"
#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/segy_section.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_algorithms/segmentable.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/gltf/tiles3d_frames.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr_writers::gltf {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

constexpr const char* kTarget = "kyr_writers::gltf::tiles3d";

JsonValue numbers(std::span<const double> values) {
  JsonValue a = JsonValue::array();
  for (double v : values) a.push(v);
  return a;
}

JsonValue volume_json(const BoundingVolume& volume) {
  JsonValue o = JsonValue::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BoundingVolume::Box>) o.add("box", numbers(v.values));
        else if constexpr (std::is_same_v<T, BoundingVolume::Region>) o.add("region", numbers(v.values));
        else o.add("sphere", numbers(v.values));
      },
      volume.value);
  return o;
}

// Builds the JSON of a tile and, by calling itself on the children, of its whole subtree. Optional
// members are left out when unset instead of being written as null.
JsonValue tile_json(const Tile& tile) {
  JsonValue o = JsonValue::object();
  if (tile.extras_name) {
    JsonValue extras = JsonValue::object();
    extras.add("name", *tile.extras_name);
    o.add("extras", std::move(extras));
  }
  // A tile without this member inherits the refinement of its parent, so it is enough for the root
  // of the tree to set it.
  if (tile.refine) o.add("refine", *tile.refine == Refine::Add ? "ADD" : "REPLACE");
  if (tile.transform) o.add("transform", numbers(*tile.transform));
  o.add("geometricError", tile.geometric_error);
  o.add("boundingVolume", volume_json(tile.bounding_volume));
  if (!tile.children.empty()) {
    JsonValue children = JsonValue::array();
    for (const auto& c : tile.children) children.push(tile_json(c));
    o.add("children", std::move(children));
  }
  if (tile.viewer_request_volume) o.add("viewerRequestVolume", volume_json(*tile.viewer_request_volume));
  if (tile.content_uri) {
    JsonValue content = JsonValue::object();
    content.add("uri", *tile.content_uri);
    o.add("content", std::move(content));
  }
  return o;
}

// The three edges start at one corner, so the centre is that corner plus half of their sum,
// whichever way the box is turned.
Point box_centre(const BoundingBox& b) {
  return {b.o.x + (b.u.u + b.v.u + b.w.u) / 2, b.o.y + (b.u.v + b.v.v + b.w.v) / 2,
          b.o.z + (b.u.w + b.v.w + b.w.w) / 2};
}

/// The count that sizes the tiles and levels of a geometry: the vertices of a point set, line set
/// or mesh (a SEG-Y line's trace positions), the points of an s-grid, the cells of a regular grid
/// (the largest count when they pass 64 bits), the sum over the parts of the kinds made of parts
/// (the same).
std::uint64_t geometry_element_count(const BufferedGeometry& g) {
  return std::visit(
      [](const auto& r) -> std::uint64_t {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, kg::RegularGrid>) {
          return kg::grid_bounds_count(r.bounds).value_or(std::numeric_limits<std::uint64_t>::max());
        } else if constexpr (std::is_same_v<T, kg::SubdividedGeometry>) {
          std::uint64_t n = 0;
          // Parts are counted by recursion. A sum that overflows is reported as the largest count,
          // so a huge geometry can never wrap round to a small number and look as if it fits in
          // one tile.
          for (const auto& part : r.parts)
            if (__builtin_add_overflow(n, geometry_element_count(part), &n)) return std::numeric_limits<std::uint64_t>::max();
          return n;
        } else {
          return r.points.size();
        }
      },
      g.record());
}

bool is_empty_geometry(const BufferedGeometry& g) { return geometry_element_count(g) == 0; }

/// Last path component as UTF-8 text (invalid sequences replaced).
Result<std::string> file_name_of(const fs::path& p) {
  // A path that ends in a separator, such as "out/", has no last component and is refused here.
  if (!p.has_filename()) return kyr_helper::fail_message("It's a file. It has a name.");
  std::string raw = p.filename().string();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte tells the length of the sequence: 0xC3 shifted right by five is 6, so two
    // bytes; 0xE2 shifted by four is 0xE, so three. A byte that cannot start a sequence gives 0
    // and is replaced.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped after a bad one, so readable text right behind it survives: the
      // bytes 41 FF 42 become "A", the replacement character and "B".
      ++i;
    }
  }
  return out;
}

/// Writes a level's content and returns the name of the file the glTF writer made for it (the
/// first it reports: a target's own listing may be sorted, so it cannot tell which file is new).
Result<std::string> write_content(const LodSettings& settings, BufferedGeometry geometry, OutputTarget& target) {
  // Level content is written with a fixed true and 0.75 in the two places that the branch without
  // levels in tiles3d_write_geometry fills from the writer's write_normals and memory ratio.
  KYR_TRY(const auto files, gltf_write_geometry(target, std::move(geometry), settings.texture, false, true, 0.75f,
                                                settings.colouring));
  if (files.empty()) return kyr_helper::fail_message("Always one glb written");
  return file_name_of(files.front());
}

kg::LodSettings step_settings(const LodSettings& s) {
  kg::LodSettings r;
  r.triangle_count = s.tiling_threshold;
  // The count is that of the whole geometry, not of the tile at hand, so every level of one tree
  // is measured against the same base.
  r.error_base = s.element_count;
  r.divisor_base = s.factor;
  r.single_level = s.single_level;
  r.maximum_level = s.max_lod;
  return r;
}

// Leaves file_name empty, since it is known only once the content has been written. The
// lod_compatible flag later decides the sign of y and the request volume in tile_from_record.
TileRecord record_from(const kg::LodTileRecord& r, std::optional<std::uint32_t> parent) {
  TileRecord t;
  t.bbox = r.box;
  t.radius = r.radius;
  t.true_centre = r.center;
  t.id = r.tile_number;
  t.parent_id = parent;
  t.lod_compatible = r.is_tin;
  return t;
}

std::string level_name(const LodSettings& s, std::uint8_t level, std::optional<std::uint32_t> parent,
                       std::uint32_t id) {
  // With a single level there is no tree to describe, so level and parent are dropped. Otherwise a
  // tile with id 3 under tile 0 is called "name_lod_1_parent_0_tile_3", and one without a parent
  // has "root" in that place. The id keeps the names of one geometry apart.
  if (s.single_level) return fmt::format("{}_tile_{}", s.name, id);
  return fmt::format("{}_lod_{}_parent_{}_tile_{}", s.name, level, parent ? fmt::format("{}", *parent) : "root", id);
}

/// A tile of a level, moved so that its box centre is its origin.
struct PreparedTile {
  BufferedGeometry geometry;
  // Where the tile's middle lay in the frame of the geometry it was cut from; it becomes the
  // offset of the level below.
  Point centre;
};

} // namespace

// ---- document ------------------------------------------------------------------------------------

std::array<double, 12> box_to_center_half_axes(const BoundingBox& b) {
  // Gives the twelve numbers of a 3D Tiles box: the centre, then the three half edges. A box of 4
  // by 2 by 6 with its corner at the origin gives 2, 1, 3, then 2, 0, 0, then 0, 1, 0, then 0, 0,
  // 3.
  const Point c = box_centre(b);
  return {c.x,       c.y,       c.z,       b.u.u / 2, b.u.v / 2, b.u.w / 2,
          b.v.u / 2, b.v.v / 2, b.v.w / 2, b.w.u / 2, b.w.v / 2, b.w.w / 2};
}

std::string tileset_json(const Tileset& tileset) {
  JsonValue doc = JsonValue::object();
  JsonValue asset = JsonValue::object();
  asset.add("version", tileset.asset_version);
  doc.add("asset", std::move(asset));
  doc.add("geometricError", tileset.geometric_error);
  doc.add("root", tile_json(tileset.root));
  return kyr_helper::json_text(doc, kyr_helper::kCompactJson);
}

// The matrix is stored column by column, as 3D Tiles expects, so the translation fills the last
// four places and not every fourth one.
std::array<double, 16> translation_matrix(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The length of the diagonal that leaves the origin corner: perpendicular edges of 3, 4 and 12
// give 13. The finishing step uses it as the geometric error of the upper tiles.
double box_diagonal(const BoundingBox& b) {
  const double x = b.u.u + b.v.u + b.w.u, y = b.u.v + b.v.v + b.w.v, z = b.u.w + b.v.w + b.w.w;
  return std::sqrt(x * x + y * y + z * z);
}

// ---- levels of detail ----------------------------------------------------------------------------

LodSettings lod_settings_new(const BufferedGeometry& geometry, std::optional<std::uint64_t> tiling_threshold,
                             std::optional<std::uint8_t> max_lod, const BinImageBuffer* texture, bool with_levels) {
  LodSettings s;
  s.tiling_threshold = tiling_threshold.value_or(20000);
  s.max_lod = max_lod.value_or(4);
  s.element_count = geometry_element_count(geometry);
  const double ratio = static_cast<double>(s.element_count) / static_cast<double>(s.tiling_threshold);
  double factor;
  // A geometry that fits in one tile needs no levels, so a requested maximum is overridden with 0
  // here.
  if (ratio <= 1.0) {
    s.max_lod = 0;
    factor = 1.0;
  } else {
    // The factor is the reduction per level that covers the whole ratio in max_lod steps. With the
    // defaults, 1,620,000 elements over 20,000 give a ratio of 81, and its fourth root is 3.
    factor = std::pow(ratio, 1.0 / static_cast<double>(s.max_lod)); // max_lod 0: infinite
  }
  // Levels differ by a factor of at least 2. For 40,000 elements the ratio is 2 and its fourth
  // root only about 1.19, so 2 is used instead.
  s.factor = std::max(factor, 2.0);
  s.name = geometry.common().name;
  s.single_level = !with_levels;
  // Only the pointer is kept, so the image must outlive these settings and every copy made of
  // them.
  s.texture = texture;
  return s;
}

// Without levels the target is the tiling threshold whatever level is asked for; otherwise it
// follows from the element count and the factor chosen in lod_settings_new.
std::uint64_t lod_level_target(const LodSettings& settings, std::uint8_t level) {
  if (settings.single_level) return settings.tiling_threshold;
  return kg::lod_level_value(step_settings(settings), level);
}

namespace {

/// The plan of one level (simplification included). The simplified mesh's record takes its id
/// later, when the level is written, so that plans may be made in parallel.
kg::LodStepResult plan_level(const LodSettings& settings, const BufferedGeometry& geometry, std::uint8_t level,
                             const Point& offset) {
  // Reads its arguments only and counts on a counter of its own, so calls for different tiles do
  // not disturb each other. The tile number in the result is a placeholder that
  // write_planned_level overwrites.
  return kg::lod_tin_step(step_settings(settings), geometry, geometry_element_count(geometry), level, offset, 0, 0,
                          std::make_shared<std::atomic<std::uint32_t>>(0), kyr_algorithms::lod_tin_simplifier());
}

/// One tile of a level cut: named after the geometry and moved so that its box centre is its
/// origin, then kept in `tiles` for the next level. An empty tile is skipped (0).
Result<char> prepare_lod_tile(TileGeometry tile, const LodSettings& settings, std::vector<PreparedTile>& tiles) {
  BufferedGeometry g = tile_to_geometry(std::move(tile));
  geometry_set_name(g, settings.name);
  // The check comes before the box is taken, because an empty tile has no extent from which a
  // centre could be found.
  if (is_empty_geometry(g)) return char{0};
  // The centre has to be read before the move: afterwards the tile sits around its own origin and
  // its place in the parent's frame could no longer be recovered.
  const Point centre = box_centre(kg::geometry_oriented_box(g));
  KYR_TRY_VOID(transform_geometry_affine(kg::local_frame_transform(centre, true), g));
  tiles.push_back(PreparedTile{std::move(g), centre});
  return char{1};
}

// Declared ahead of its definition because it and lod_child_level call each other.
Result<std::vector<TileRecord>> write_planned_level(const LodSettings& settings, std::uint8_t level,
                                                    std::optional<std::uint32_t> parent,
                                                    const kg::TileCounter& counter, const Point& offset,
                                                    BufferedGeometry geometry, kg::LodStepResult step,
                                                    OutputTarget& target);

/// The level below one prepared tile, written with the plan made for it: a nested level of the
/// same writer, its records handed back in order.
Result<std::vector<TileRecord>> lod_child_level(const LodSettings& settings, std::uint8_t child_level,
                                                std::optional<std::uint32_t> parent, const kg::TileCounter& counter,
                                                PreparedTile tile, kg::LodStepResult plan, OutputTarget& target) {
  // Only the geometry is moved out of the tile. Its centre is passed by reference and stays valid
  // because the tile itself lives until this call returns.
  return write_planned_level(settings, child_level, parent, counter, tile.centre, std::move(tile.geometry),
                             std::move(plan), target);
}

// Carries out a plan. A failed plan hands back its error, and a stop writes the geometry as one
// leaf tile, which ends the recursion. Otherwise the geometry is cut into tiles that are each
// written one level down, and a simplified mesh, if the plan has one, is written as their parent.
// The records of the tiles come before that of the parent.
Result<std::vector<TileRecord>> write_planned_level(const LodSettings& settings, std::uint8_t level,
                                                    std::optional<std::uint32_t> parent,
                                                    const kg::TileCounter& counter, const Point& offset,
                                                    BufferedGeometry geometry, kg::LodStepResult step,
                                                    OutputTarget& target) {
  std::vector<TileRecord> records;
  if (auto* failed = std::get_if<kg::lod_step::Failed>(&step)) return std::unexpected(std::move(failed->error));
  if (std::holds_alternative<kg::lod_step::Stop>(step)) {
    // The record is taken first, since it measures the geometry and draws the id that goes into
    // the name, and the geometry is gone once write_content has it.
    TileRecord record = record_from(kg::lod_tile_record(geometry, offset, 0, 0, counter), parent);
    // At level 0 the tile is the whole geometry, so it keeps the name it came with.
    if (level > 0) geometry_set_name(geometry, level_name(settings, level, parent, record.id));
    KYR_TRY(record.file_name, write_content(settings, std::move(geometry), target));
    records.push_back(std::move(record));
    return records;
  }

  std::uint64_t target_count = 0;
  std::optional<kg::lod_step::Simplified> simplified;
  // A keep plan supplies just the size to cut to. It brings no coarse mesh, so the tiles below
  // have nothing to hang from and are recorded without a parent, which makes them roots in the
  // finishing step.
  if (auto* keep = std::get_if<kg::lod_step::Keep>(&step)) target_count = keep->value;
  else {
    simplified.emplace(std::move(std::get<kg::lod_step::Simplified>(step)));
    // The counter is shared by the whole tree of one geometry, which keeps ids unique across all
    // its levels. This replaces the placeholder number from plan_level.
    simplified->record.tile_number = counter->fetch_add(1); // a parent's id comes before its tiles'
    target_count = simplified->level_value;
  }
  const std::optional<std::uint32_t> tiles_parent =
      simplified ? std::optional<std::uint32_t>(simplified->record.tile_number) : std::nullopt;

  // Count and box are read here because write_tiled takes the geometry over a few lines below.
  const std::uint64_t n = geometry_element_count(geometry);
  const BoundingBox box = kg::geometry_oriented_box(geometry);
  KYR_TRY(auto params, square_tile_params(target_count, n, box));

  // The tiles are cut one after another; each is moved so that its box centre is its origin.
  std::vector<PreparedTile> tiles;
  TilingConfig<char, char> config;
  config.scheme = params;
  config.property_selection = TilePropertySelection::Numeric;
  // The consumer refers to local variables and appends to the vector without a lock. It relies on
  // the tiles being handed over one at a time and before write_tiled returns.
  config.tile_consumer = [&](TileGeometry tile) -> Result<char> {
    return prepare_lod_tile(std::move(tile), settings, tiles);
  };
  KYR_TRY(auto unused, write_tiled(std::move(config), std::move(geometry)));
  (void)unused;

  // The tiles' own plans (the mesh simplifications) are made in parallel; then the tiles are
  // written in tile order, so ids and file names are the same on every run.
  const auto child_level = static_cast<std::uint8_t>(level + 1);
  // One slot per tile exists before the parallel loop starts, so each task fills its own slot and
  // the vector never grows while others use it.
  std::vector<std::optional<kg::LodStepResult>> plans(tiles.size());
  tbb::parallel_for(std::size_t{0}, tiles.size(), [&](std::size_t i) {
    // A plan that fails does not stop the loop. The failure is stored like any other result and
    // comes up in the serial loop below, so the first failing tile in tile order decides the
    // error.
    plans[i].emplace(plan_level(settings, tiles[i].geometry, child_level, tiles[i].centre));
  });
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    KYR_TRY(auto child, lod_child_level(settings, child_level, tiles_parent, counter, std::move(tiles[i]),
                                        std::move(*plans[i]), target));
    // The geometry has been handed on and the plan, which may hold a simplified mesh, is released
    // at once, so memory shrinks as the tiles are written instead of staying at its peak until the
    // end.
    plans[i].reset();
    for (auto& r : child) records.push_back(std::move(r));
  }

  // The coarse mesh is written last although its id was drawn first. Its record therefore follows
  // those of its descendants, which does no harm because index_tiles links them by id and not by
  // position.
  if (simplified) {
    TileRecord record = record_from(simplified->record, parent);
    auto mesh = BufferedGeometry::tin(std::move(simplified->tin));
    mesh.common().name = level > 0 ? level_name(settings, level, parent, record.id) : settings.name;
    // A simplified level keeps no property values, so it has nothing to colour by: it is written
    // in the mesh's own colour, its tiles coloured.
    LodSettings uncoloured = settings;
    uncoloured.colouring = nullptr;
    KYR_TRY(record.file_name, write_content(uncoloured, std::move(mesh), target));
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace

Result<std::vector<TileRecord>> write_lod_level(const LodSettings& settings, std::uint8_t level,
                                                std::optional<std::uint32_t> parent,
                                                const kg::TileCounter& counter, const Point& offset,
                                                BufferedGeometry geometry, OutputTarget& target) {
  // The plan needs the geometry and the next call consumes it. They are separate statements
  // because the order in which the arguments of one call are evaluated is not fixed.
  auto step = plan_level(settings, geometry, level, offset);
  return write_planned_level(settings, level, parent, counter, offset, std::move(geometry), std::move(step), target);
}

// Makes flat records, without parents, for content that was not cut into levels. The box and
// radius describe the whole geometry, so all files share them. Ids follow the order of the files:
// three files from first_id 0 get 0, 1 and 2.
Result<std::vector<TileRecord>> tile_records_from_written_files(const std::vector<fs::path>& files,
                                                                std::uint32_t first_id, const BoundingBox& box,
                                                                double radius) {
  std::vector<TileRecord> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    TileRecord r;
    KYR_TRY(r.file_name, file_name_of(files[i]));
    r.bbox = box;
    r.radius = radius;
    r.id = first_id + static_cast<std::uint32_t>(i);
    out.push_back(std::move(r));
  }
  return out;
}

// Groups the ids by parent, in the order of the records, with parentless tiles under the empty
// key. Ids must be unique within the list: for a repeated id, by_id keeps the last record while
// the children list names it twice.
TileIndex index_tiles(const std::vector<TileRecord>& tiles) {
  TileIndex index;
  for (const auto& t : tiles) {
    index.children[t.parent_id].push_back(t.id);
    index.by_id.insert_or_assign(t.id, t);
  }
  return index;
}

Result<Tile> tile_from_record(const TileRecord& record, const TileIndex& index,
                              const std::optional<std::string>& base_uri) {
  Tile tile;
  const Point& c = record.true_centre;
  // The content is written y-up from a mirrored local frame; the mirror is undone here, except
  // for the top of a mesh's level tree, which carries the geometry's own centre.
  const double ty = record.lod_compatible && !record.parent_id ? c.y : -c.y;
  // For a centre with y = 5, the top of a mesh's level tree is moved by 5 and every other tile by
  // -5.
  tile.transform = translation_matrix(c.x, ty, c.z);
  // The sphere sits at the origin because bounding volumes are given in the tile's own frame, to
  // which the transform above already applies.
  tile.bounding_volume.value = BoundingVolume::Sphere{{0, 0, 0, record.radius}};
  // Content of tiles outside mesh level trees is requested only when the viewer is within a
  // thousand radii: 50,000 units for a radius of 50.
  if (!record.lod_compatible)
    tile.viewer_request_volume = BoundingVolume{BoundingVolume::Sphere{{0, 0, 0, 1000 * record.radius}}};
  const auto kids = index.children.find(record.id);
  const bool has_children = kids != index.children.end() && !kids->second.empty();
  // A leaf has error 0, as nothing finer follows. A tile with children reports a tenth of its
  // radius, so a radius of 200 gives 20 and the viewer moves to the children once that error shows
  // too large on screen.
  tile.geometric_error = has_children ? record.radius / 10 : 0.0;
  // The two texts are joined as they are, so a base such as "tiles/" has to bring its own
  // separator.
  tile.content_uri = base_uri.value_or("") + record.file_name;
  if (has_children) {
    // This and tile_children_from_ids call each other down the tree. They end only because no tile
    // is its own ancestor, which holds as each parent draws its id before its tiles do.
    KYR_TRY(tile.children, tile_children_from_ids(kids->second, index, base_uri));
  }
  return tile;
}

Result<std::vector<Tile>> tile_children_from_ids(const std::vector<std::uint32_t>& ids, const TileIndex& index,
                                                 const std::optional<std::string>& base_uri) {
  std::vector<Tile> children;
  for (std::uint32_t id : ids) {
    const auto it = index.by_id.find(id);
    // Both maps of an index come from the same records in index_tiles, so this is reached only
    // with an index that was put together differently.
    if (it == index.by_id.end()) return kyr_helper::fail_message("All ids are in the `id_map`.");
    KYR_TRY(auto child, tile_from_record(it->second, index, base_uri));
    children.push_back(std::move(child));
  }
  return children;
}

// ---- the writer ----------------------------------------------------------------------------------

namespace {

/// A SEG-Y 2D line with a colour map: one textured section in its local frame, one tile.
Status write_section_tiles(Tiles3DWriter& writer, OutputTarget& target, BufferedGeometry geometry,
                           const GltfColoring& colouring) {
  // The record must be a line mesh. The caller ensures that by coming here only for the Segy2D
  // tag.
  KYR_TRY(auto section, kg::segy2d_textured_section(std::get<kg::LineMesh>(std::move(geometry).take_record()),
                                                    colouring.colormap, colouring.property));
  KYR_TRY(auto frame, points_frames(writer.original_srs, section.mesh.common.name, section.mesh.points));
  const auto swap = kg::unit_scale_transform();
  // The points are already in the local frame; this adds the axis change for the written content.
  // The bounds are measured afterwards, so they match the coordinates in the file.
  for (Point& p : section.mesh.points) p = swap.apply(p);
  const BoundingBox bounds = kg::point_list_box(section.mesh.points);
  section.mesh.common.name = frame.name;
  KYR_TRY(auto written, gltf_write_textured_section(target, std::move(section)));
  KYR_TRY(auto tiles, tile_records_from_written_files({written.file_name}, 0, bounds, frame.radius));
  GeometryRecord record;
  record.name = std::move(frame.name);
  record.global_bbox_wgs84 = frame.bounds;
  record.tile_records = std::move(tiles);
  record.earth_centric_origin = frame.centre;
  // The record is added only after the content has been written, so a failure above leaves the
  // writer's list as it was.
  writer.geometry_records.push_back(std::move(record));
  return {};
}

/// The glTF part of one slice of a SEG-Y volume: a TIN named `name` of the four corners and the
/// two triangles (0, 1, 2) and (0, 2, 3), with the four texture coordinates and the slice's image.
/// Returns the name the target gave the file.
Result<std::string> slice_quad_mesh(OutputTarget& target, std::string name, const std::vector<Point>& corners,
                                    std::span<const Float3, 4> uvs, const BinImageBuffer& image) {
  kg::TriangleMesh quad;
  quad.common = kg::geometry_common_new(std::move(name), {}, {}, {}, false);
  // The corners are copied, since the caller uses the same four for every slice.
  quad.points = corners;
  quad.primitives = {kg::Triangle{0, 1, 2}, kg::Triangle{0, 2, 3}};
  return write_mesh_gltf_pieces(target, std::move(quad), std::span<const Float3>(uvs), &image);
}

/// A SEG-Y volume with a colour map: per slice along w one quad textured with the slice's cell
/// colours, "<name>-slice-<i>", placed at (i - N/2) w from the volume's centre.
Status write_slice_tiles(Tiles3DWriter& writer, OutputTarget& target, BufferedGeometry geometry,
                         const GltfColoring& colouring) {
  // The count is checked before anything is projected or written, so a volume with too many slices
  // is refused without leaving files behind.
  const std::uint64_t slices = kg::grid_bounds_extent(std::get<kg::RegularGrid>(geometry.record()).bounds)[2];
  // Slice numbers are 32-bit tile ids.
  if (slices > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1)
    return kyr_helper::fail_message(
        fmt::format("The grid '{}' has {} slices; at most 4294967296 can be written as 3D Tiles slices",
                    geometry.common().name, slices));
  if (slices == 0) {
    // No slices: a record without tiles, passed over when the tile set is finished.
    GeometryRecord record;
    record.name = geometry.common().name;
    writer.geometry_records.push_back(std::move(record));
    return {};
  }
  auto& grid = std::get<kg::RegularGrid>(geometry.record());
  // Re-projects the grid in place. The orientation vectors read further down are therefore those
  // of the local frame, and reading them earlier would give the source's axes.
  KYR_TRY(auto frame, grid_frames(writer.original_srs, grid));
  std::string property;
  if (colouring.property) {
    property = *colouring.property;
  } else {
    // Without a named property, the colour map's pattern picks one from the grid. If none can be
    // chosen, the error is returned before any slice is written.
    KYR_TRY(const auto* chosen,
            kg::color::select_required_property_by_pattern(grid.common.properties, colouring.colormap.regex()));
    property = chosen->name;
  }
  KYR_TRY(const auto colors, property_colours(colouring.colormap, grid.common, property));
  const auto [nu, nv, nw] = kg::grid_bounds_extent(grid.bounds);
  const auto& o = grid.orientation;
  const Point u{o.u_direction.u, o.u_direction.v, o.u_direction.w};
  const Point v{o.v_direction.u, o.v_direction.v, o.v_direction.w};
  const Point w{o.w_direction.u, o.w_direction.v, o.w_direction.w};
  // U and V are half the edges of the whole slice: the cell count halved, times the step of one
  // cell. With 100 cells and u = (25, 0, 0), U is (1250, 0, 0).
  const double hu = static_cast<double>(nu) * 0.5, hv = static_cast<double>(nv) * 0.5;
  const Point U{u.x * hu, u.y * hu, u.z * hu}, V{v.x * hv, v.y * hv, v.z * hv};
  const auto swap = kg::unit_scale_transform();
  // The corners go round the quad in the order that the triangles (0, 1, 2) and (0, 2, 3) and the
  // texture coordinates below rely on. They are centred on the origin, so one set serves every
  // slice and only the tile's centre differs.
  const std::vector<Point> corners{swap.apply({-U.x - V.x, -U.y - V.y, -U.z - V.z}),
                                   swap.apply({U.x - V.x, U.y - V.y, U.z - V.z}),
                                   swap.apply({U.x + V.x, U.y + V.y, U.z + V.z}),
                                   swap.apply({-U.x + V.x, -U.y + V.y, -U.z + V.z})};
  // Half the diagonal of the slice, the distance from its middle to the corner at U + V.
  const double radius = std::sqrt((U.x + V.x) * (U.x + V.x) + (U.y + V.y) * (U.y + V.y) + (U.z + V.z) * (U.z + V.z));
  static constexpr std::array<Float3, 4> kUvs{{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
  const BoundingBox bounds = kg::point_list_box(corners);

  std::vector<TileRecord> tiles;
  for (std::uint64_t i = 0; i < nw; ++i) {
    BinImageBuffer image;
    KYR_TRY(auto png, colour_lut(0, nv, nu, false, colors, 2, i));
    image.bytes = std::move(png);
    while (image.bytes.size() % 4 != 0) image.bytes.push_back(0);
    // Taken after the padding to a multiple of four, so an image of 1001 bytes is listed with
    // 1004.
    image.lengths.push_back(image.bytes.size());
    KYR_TRY(auto written, slice_quad_mesh(target, fmt::format("{}-slice-{}", frame.name, i), corners, kUvs, image));
    TileRecord tile;
    KYR_TRY(tile.file_name, file_name_of(written));
    tile.bbox = bounds;
    tile.radius = radius;
    // The slice through the values of layer i, the middle of its cells, from the box's centre.
    const double k = (static_cast<double>(i) + 0.5) + (-0.5) * static_cast<double>(nw);
    // This is relative to the centre of the volume, whose place on the globe is added when the
    // tile set is finished. For four slices k runs through -1.5, -0.5, 0.5 and 1.5, which is
    // symmetric about that centre.
    tile.true_centre = Point{k * w.x, k * w.y, k * w.z};
    // The slice count was limited at the top of the function, so the number fits in 32 bits.
    tile.id = static_cast<std::uint32_t>(i);
    tiles.push_back(std::move(tile));
  }
  GeometryRecord record;
  record.name = std::move(frame.name);
  record.global_bbox_wgs84 = frame.bounds;
  record.tile_records = std::move(tiles);
  record.earth_centric_origin = frame.centre;
  writer.geometry_records.push_back(std::move(record));
  return {};
}

} // namespace

Status write_grid_segments_as_tiles(const kg::Colormap& colormap, OutputTarget& target, const BufferedGeometry& grid,
                                    Tiles3DWriter& writer, const BinImageBuffer* texture) {
  // The tile set is named after the colour map, and this replaces any name set before, such as the
  // one from begin_output.
  writer.archive_name = std::string(colormap.name());
  const auto view = kyr_algorithms::segmentable_grid(grid);
  if (!view) return kyr_helper::fail_message("Unsupported segmentation for fuzzy grid");
  KYR_TRY(auto meshes, kyr_algorithms::convert_to_property_isofaces(*view, colormap, 0.5f));
  // Classes whose meshes pass the vertex budget cannot be separated.
  if (!meshes) return kyr_helper::fail_message("Unsupported segmentation for fuzzy grid");
  // Each class goes back through tiles3d_write_geometry as a mesh of its own, with levels and its
  // own record. No colouring is passed on, so these calls cannot come back here. If one fails, the
  // records of the earlier classes remain in the writer.
  for (auto& mesh : *meshes)
    KYR_TRY_VOID(tiles3d_write_geometry(writer, target, BufferedGeometry::tin(std::move(mesh)), texture, true));
  return {};
}

// Turns one geometry into content files plus one record, or several for a grid split into classes,
// and leaves the tile set document to tiles3d_finalise. Some kinds are first converted to a mesh;
// point sets, lines, meshes and tetrahedra are then cut into tiles, while the rest is written in
// one go.
Status tiles3d_write_geometry(Tiles3DWriter& writer, OutputTarget& target, BufferedGeometry geometry,
                             const BinImageBuffer* texture, bool lod_flag, const GltfColoring* colouring) {
  if (geometry.is_subdivided()) {
    // Parts are merged before anything looks at the tag, because the choices below are made for a
    // single kind of geometry.
    KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  }
  if (colouring != nullptr) {
    // These kinds show their colours through separate meshes or textures and return from here. All
    // others go on below and take the colouring along into the glTF content.
    switch (geometry.tag()) {
    case kg::GeometryTag::Voxet:
    case kg::GeometryTag::SGrid:
      return write_grid_segments_as_tiles(colouring->colormap, target, geometry, writer, texture);
    case kg::GeometryTag::Segy2D:
      return write_section_tiles(writer, target, std::move(geometry), *colouring);
    case kg::GeometryTag::Segy3D:
      return write_slice_tiles(writer, target, std::move(geometry), *colouring);
    default:
      break;
    }
  }
  if (geometry.tag() == kg::GeometryTag::ElevationGrid) {
    KYR_TRY(auto mesh, elevation_grid_surface(std::get<kg::RegularGrid>(std::move(geometry).take_record())));
    geometry = BufferedGeometry::tin(std::move(mesh));
  } else if (geometry.tag() == kg::GeometryTag::SGrid) {
    // An s-grid is shown by its boundary surface, tiled like any TIN.
    KYR_TRY(auto mesh, sgrid_boundary_mesh(std::get<kg::SGrid>(std::move(geometry).take_record())));
    geometry = BufferedGeometry::tin(std::move(mesh));
  }
  // Moves the geometry into its local frame in place, so the box taken next is local too, while
  // the frame keeps the bounds and centre needed to put it back on the globe.
  KYR_TRY(auto frame, geometry_frames(writer.original_srs, geometry));
  const BoundingBox local_box = kg::geometry_oriented_box(geometry);
  const kg::GeometryTag tag = geometry.tag();
  // Only meshes can be simplified into a tree of levels. The other kinds that are cut get a single
  // level of tiles.
  const bool is_lod_tin = tag == kg::GeometryTag::Tin && lod_flag;

  std::vector<TileRecord> tiles;
  if (tag == kg::GeometryTag::PointSet || tag == kg::GeometryTag::Tin || tag == kg::GeometryTag::MultiLine ||
      tag == kg::GeometryTag::Tetrahedral) {
    if (colouring != nullptr && colouring->property) {
      // Refused before any tile is written; the tiles keep only numeric values.
      KYR_TRY(const auto* values, kg::color::find_property_by_name(geometry.common(), *colouring->property));
      (void)values;
    }
    LodSettings settings = lod_settings_new(geometry, writer.tiling_threshold, writer.max_lod, texture, is_lod_tin);
    settings.colouring = colouring;
    // Ids start again at 0 for every geometry, so they are unique within one record only. This is
    // why the finishing step indexes each record by itself.
    auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    KYR_TRY(tiles, write_lod_level(settings, 0, std::nullopt, counter, frame.centre, std::move(geometry), target));
  } else {
    // The files this write made become tiles, in the order written.
    KYR_TRY(const auto written, gltf_write_geometry(target, std::move(geometry), texture, false, writer.write_normals,
                                                    writer.uvw_slice_config.maximial_free_ram_ratio, colouring));
    const std::vector<fs::path> files(written.begin(), written.end());
    KYR_TRY(tiles, tile_records_from_written_files(files, 0, local_box, frame.radius));
  }
  GeometryRecord record;
  record.name = std::move(frame.name);
  record.global_bbox_wgs84 = frame.bounds;
  record.tile_records = std::move(tiles);
  record.earth_centric_origin = frame.centre;
  // Tells the finishing step whether the level tree already carries the position on the globe or
  // still has to be moved there.
  record.use_lod = is_lod_tin;
  writer.geometry_records.push_back(std::move(record));
  return {};
}

Status tiles3d_finalise(Tiles3DWriter& writer, OutputTarget& target) {
  std::vector<GeometryRecord> records = std::move(writer.geometry_records);
  // A vector that has been moved from is in an unspecified state; clearing it makes sure that the
  // writer starts empty again.
  writer.geometry_records.clear();
  const auto first_full =
      std::find_if(records.begin(), records.end(), [](const GeometryRecord& r) { return !r.tile_records.empty(); });
  if (first_full == records.end()) {
    KYR_TRACE(kTarget, "We have {} empty_geometries", records.size());
    return kyr_helper::fail_message("Cannot finalise 3D Tiles archive: No non-empty geometries.");
  }
  // The fallback is the first record of all, even when that one has no tiles and is left out of
  // the tree.
  const std::string name = writer.archive_name ? *writer.archive_name : records.front().name;

  // A record without tiles has no place on the globe (an empty geometry's box is all zeros):
  // the region starts from the first record with tiles.
  BoundingBox geo_box = first_full->global_bbox_wgs84;
  BoundingBox local_box = first_full->tile_records.front().bbox;
  for (const auto& t : first_full->tile_records) local_box = kg::bounding_box_union(local_box, t.bbox);

  std::vector<Tile> children;
  for (const auto& record : records) {
    if (record.tile_records.empty()) continue;
    const TileIndex index = index_tiles(record.tile_records);
    std::vector<Tile> roots;
    std::optional<BoundingBox> roots_box;
    for (const auto& [id, tile] : index.by_id) {
      // Tiles with a parent are passed over here, because tile_from_record reaches them through
      // their parent and they would otherwise appear twice.
      if (tile.parent_id) continue;
      roots_box = roots_box ? kg::bounding_box_union(*roots_box, tile.bbox) : tile.bbox;
      KYR_TRY(auto node, tile_from_record(tile, index, writer.base_uri));
      roots.push_back(std::move(node));
    }
    if (!roots_box) return kyr_helper::fail_message("We have at least one record.");
    geo_box = kg::bounding_box_union(geo_box, record.global_bbox_wgs84);
    local_box = kg::bounding_box_union(local_box, *roots_box);

    Tile child;
    child.extras_name = name;
    // The top of a mesh's level tree brings the earth-centred position in its own transform.
    // Adding it here as well would apply it twice, since the transforms of nested tiles multiply.
    if (!record.use_lod) {
      const Point& c = record.earth_centric_origin;
      child.transform = translation_matrix(c.x, c.y, c.z);
    }
    // This tile has no content of its own. The full diagonal as its error makes a viewer go on to
    // the roots below it, whose error is at most a tenth of their radius.
    child.geometric_error = box_diagonal(*roots_box);
    // A region is given in geographic coordinates, so the transform set above does not move it.
    child.bounding_volume.value = BoundingVolume::Region{region_from_bounds(record.global_bbox_wgs84)};
    child.children = std::move(roots);
    children.push_back(std::move(child));
  }

  Tileset tileset;
  tileset.root.extras_name = name;
  // Set once at the top; the tiles below carry no refinement of their own and inherit this one.
  tileset.root.refine = Refine::Replace;
  tileset.root.geometric_error = box_diagonal(local_box);
  tileset.root.bounding_volume.value = BoundingVolume::Region{region_from_bounds(geo_box)};
  tileset.root.children = std::move(children);
  tileset.geometric_error = tileset.root.geometric_error;

  // The document is opened only when the whole tree has been built, so an error further up leaves
  // no half-written JSON, though the content files stay in the target.
  KYR_TRY(auto file, target.open_file(name, "json"));
  return file.write(tileset_json(tileset));
}

Result<std::vector<std::string>> tiles3d_finish(Tiles3DWriter writer, OutputTarget& target) {
  KYR_TRY_VOID(tiles3d_finalise(writer, target));
  std::vector<std::string> out;
  // The target's whole listing is returned, so it holds the content files as well as the document
  // just written.
  for (const auto& p : target.written_files()) out.push_back(p.string());
  return out;
}

Result<std::vector<std::string>> tiles3d_finish_b(Tiles3DWriter writer, MemoryWriter& target) {
  KYR_TRY_VOID(tiles3d_finalise(writer, target));
  std::vector<std::string> out;
  for (const auto& p : target.written_files()) out.push_back(p.string());
  // Sorted so that the result does not depend on the order in which the target lists its files.
  std::sort(out.begin(), out.end());
  return out;
}

Tiles3DWriter tiles3d_writer_new(kg::Srs srs, std::optional<std::uint64_t> tiling_threshold,
                                   std::optional<std::uint8_t> max_lod, std::optional<std::string> base_uri,
                                   float free_ram_ratio, bool write_normals) {
  Tiles3DWriter w;
  w.original_srs = std::move(srs);
  // Missing limits are kept as missing. Their defaults are filled in by lod_settings_new for each
  // geometry.
  w.tiling_threshold = tiling_threshold;
  w.max_lod = max_lod;
  w.base_uri = std::move(base_uri);
  w.uvw_slice_config.maximial_free_ram_ratio = free_ram_ratio;
  w.write_normals = write_normals;
  return w;
}

Result<std::vector<std::string>> write_tiles3d_collection(Tiles3DWriter writer, OutputTarget& target,
                                                          BufferedGeometry geometry, const kg::Colormap& colormap,
                                                          std::string property) {
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  const GltfColoring colouring{colormap, std::move(property)};
  // The colouring is passed as a pointer to the local object above, which is enough because it is
  // needed only during this call. No texture goes with it.
  KYR_TRY_VOID(tiles3d_write_geometry(writer, target, std::move(geometry), nullptr, true, &colouring));
  return tiles3d_finish(std::move(writer), target);
}

// ---- writer objects ------------------------------------------------------------------------------

std::string Tiles3DIncrementalWriter::debug_text() const { return kyr_helper::debug_text(writer_); }

Result<const BinImageBuffer*> Tiles3DIncrementalWriter::texture() {
  // The image is prepared on first use and the outcome is kept, a failure included, so later
  // geometries get the same answer without another attempt.
  if (!texture_) texture_.emplace(add_texture_image(writer_.textures));
  if (!*texture_) return std::unexpected(texture_->error());
  // A null pointer means that there is no texture, which is not an error. Otherwise the pointer
  // leads into this object and is valid only as long as the writer lives.
  return (*texture_)->has_value() ? &***texture_ : nullptr;
}

OutputTarget& tiles3d_with_archive_name(Tiles3DWriter& writer, OutputTarget& target, std::string_view name) {
  writer.archive_name = std::string(name);
  return target;
}

// The stem becomes the name in the document and the name under which it is opened. Without this
// call the first geometry's name is used.
Status Tiles3DIncrementalWriter::begin_output(OutputTarget& target, std::string_view stem) {
  tiles3d_with_archive_name(writer_, target, stem);
  return {};
}

Status Tiles3DIncrementalWriter::write_geometry(OutputTarget& target, BufferedGeometry geometry) {
  // The tile set document lists what was recorded up to the finish, so a geometry that came later
  // would have files but no place in the tree.
  if (finished_) kyr_helper::panic("3D Tiles output written after its end");
  KYR_TRY(const BinImageBuffer* image, texture());
  return tiles3d_write_geometry(writer_, target, std::move(geometry), image, true);
}

Result<std::vector<std::string>> Tiles3DIncrementalWriter::finish_output(OutputTarget& target) {
  if (finished_) kyr_helper::panic("3D Tiles output finished twice");
  // Set before the work starts, so an attempt that fails counts as well and cannot be repeated.
  finished_ = true;
  KYR_TRY_VOID(tiles3d_finalise(writer_, target));
  std::vector<std::string> out;
  for (const auto& p : target.written_files()) out.push_back(p.string());
  return out;
}

std::string Tiles3DGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

namespace {

/// Gathers the source's geometry, merges a subdivided one and writes its tiles.
Status tiles3d_write_source(Tiles3DIncrementalWriter& writer, OutputTarget& target, GeometrySource& source) {
  KYR_TRY(auto geometry, source.load());
  KYR_TRY(geometry, kg::into_single_geometry(std::move(geometry)));
  return writer.write_geometry(target, std::move(geometry));
}

} // namespace

Status Tiles3DGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  warn_properties_left_out("3D Tiles", source);
  // The incremental writer works on its own copy of the settings. This object stays unchanged, and
  // records from one file cannot reach the next.
  Tiles3DIncrementalWriter writer(settings_);
  KYR_TRY_VOID(writer.begin_output(target, source.name()));
  KYR_TRY_VOID(tiles3d_write_source(writer, target, source));
  // The document can be written only after the geometry has been recorded. An error before this
  // point returns early and leaves the target without one.
  KYR_TRY(auto files, writer.finish_output(target));
  (void)files;
  return {};
}

} // namespace kyr_writers::gltf
