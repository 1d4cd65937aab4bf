// S-grid hull, slices and iso-faces for the web viewer.

#include "kyr_writers/color.hpp"
#include "kyr_writers/kyr_web/sgrid_slices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_writers/kyr_web/isofaces.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"

namespace kyr_writers::kyr_web {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

// Turns one s-grid into viewer files: a coloured hull, cut surfaces with their outlines along
// three axes, a JSON index of those cuts, and last the iso-faces. The cuts arrive in rounds; a
// surface and its outline are coloured, placed in a common box and written, and their file names
// join one index shared by the rounds. The index is serialised after the last round, so it names
// files written before it. An error returns at once and leaves the later steps undone. The order
// of these prefixes is the axis numbering used below: 0 cuts xy, 1 xz, 2 yz.
constexpr std::array<std::string_view, 3> kAxisPrefix{"xy_", "xz_", "yz_"};

} // namespace

JsonValue slice_entry_json_serialize(const SliceEntry& e) {
  auto o = JsonValue::object();
  o.add("indices", e.indices);
  o.add("coords", e.coords);
  o.add("normals", e.normals);
  o.add("colors", e.colors);
  o.add("lineCoords", e.line_coords);
  o.add("lineIndices", e.line_indices);
  o.add("position", triple(e.position));
  o.add("size", triple(e.size));
  return o;
}

JsonValue slices_json_serialize(const SGridSlicesIndex& index) {
  // Array order is push order. A position in the array need not equal the number in the file name,
  // because empty cuts use up a number without adding an entry.
  const auto stack = [](const std::vector<SliceEntry>& entries) {
    auto a = JsonValue::array();
    for (const auto& e : entries) a.push(slice_entry_json_serialize(e));
    return a;
  };
  auto o = JsonValue::object();
  o.add("slicesX", stack(index.slices_x));
  o.add("slicesY", stack(index.slices_y));
  o.add("slicesZ", stack(index.slices_z));
  o.add("colormapId", index.colormap_id);
  return o;
}

// Writes one cut with its outline and adds one entry to the index. An empty surface adds nothing
// and still succeeds, but the property lookup runs first, so a failed lookup is reported even
// then.
Status write_sgrid_slice_part(std::uint8_t axis, OutputTarget& target, const kg::TriangleMesh& cut,
                              const kg::LineMesh& outline, const kg::Colormap& colormap, std::uint64_t number,
                              std::string_view property, SGridSlicesIndex& index) {
  if (axis > 2) kyr_helper::panic("slice axis past 2");
  // A slice carries the cell values per triangle; colours go per vertex.
  KYR_TRY(const kg::TriangleMesh surface, kg::mesh_cell_to_point_properties(cut));
  // For axis 0, number 3, property "por" and a colormap id of c1 this gives "xy_3_por_c1". The
  // prefix keeps the three axes apart, since each counts from 0.
  const std::string name = fmt::format("{}{}_{}_{}", kAxisPrefix[axis], number, property, colormap.id());
  std::vector<std::array<std::uint8_t, 4>> rgba;
  {
    KYR_TRY(const auto* values, kg::color::find_property_by_name(surface.common, property));
    KYR_TRY(auto iter, kg::color::colors_for_property(colormap, *values));
    rgba.reserve(iter.remaining());
    while (auto c = iter.next()) rgba.push_back({color_byte(c->r), color_byte(c->g), color_byte(c->b), color_byte(c->a)});
  }
  // The box below starts from points[0], so an empty surface has to leave here. The caller has
  // already spent its number: with cut 1 empty, the names run 0, 2, 3.
  if (surface.points.empty()) return {};
  // Colours belong to vertices by position alone, so differing counts stop the slice before the
  // mesh and line writers are called.
  if (rgba.size() != surface.points.size())
    return kyr_helper::fail_message(fmt::format("Slice {} has {} vertices but {} values of \"{}\"", name,
                                                surface.points.size(), rgba.size(), property));
  std::array<double, 3> lo{surface.points[0].x, surface.points[0].y, surface.points[0].z}, hi = lo;
  for (const auto& p : surface.points) {
    const std::array<double, 3> a{p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], a[k]);
      hi[k] = std::max(hi[k], a[k]);
    }
  }
  // The box spans the surface's points, not the outline's, and both writers get the same box so
  // that they are placed alike. Points from (2, 0, 5) to (6, 3, 5) give origin (2, 0, 5) and size
  // (4, 3, 0).
  PlacementBox box;
  box.origin = {lo[0], lo[1], lo[2]};
  box.size = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  KYR_TRY(auto mesh_names, write_mesh_arrays(target, std::nullopt, surface, MeshColors{rgba, name}, true, box));
  KYR_TRY(auto line_names, write_line_arrays(target, outline, box, name));
  // The values are matched to the fields by position, and the line coordinates come before the
  // line indices, the reverse of the mesh names. The entry then goes to the stack of the axis the
  // cut is perpendicular to: an xy cut (axis 0) lands in slices_z.
  SliceEntry e{mesh_names.index, mesh_names.coord, mesh_names.normal, mesh_names.colors,
               line_names.coord, line_names.index, box.centre(),     box.size};
  (axis == 0 ? index.slices_z : axis == 1 ? index.slices_y : index.slices_x).push_back(std::move(e));
  return {};
}

Status sgrid_slice_writer_write(OutputTarget& target, kg::GeometrySource& source, const kg::Colormap& colormap,
                                std::string_view property, std::int64_t feature_id, float maximal_free_ram_ratio,
                                kyr_algorithms::FreeMemoryFn free_memory) {
  KYR_TRY(auto loaded, source.load());
  KYR_TRY(auto geometry, kg::into_single_geometry(std::move(loaded)));
  return write_sgrid_slices_web(target, std::move(geometry), colormap, property, feature_id, maximal_free_ram_ratio,
                                std::move(free_memory));
}

Status write_sgrid_slices_web(OutputTarget& target, kg::BufferedGeometry geometry, const kg::Colormap& colormap,
                              std::string_view property, std::int64_t feature_id, float maximal_free_ram_ratio,
                              kyr_algorithms::FreeMemoryFn free_memory) {
  if (geometry.tag() != kg::GeometryTag::SGrid) return kyr_helper::fail_message("SGridSliceWriter given a non-SGrid.");
  const auto grid = kyr_algorithms::segmentable_grid(geometry);
  if (!grid) kyr_helper::panic("an s-grid without its segmentation view");

  // Hull.
  {
    KYR_TRY(auto hull, kyr_algorithms::convert_to_mesh_separate_vertices(*grid, true));
    // The hull carries the grid's cell values per triangle; colours go per vertex, so the values
    // move to the vertices (split where neighbouring triangles differ).
    if (hull.tag() == kg::GeometryTag::Tin) {
      // Taking the record empties the hull, which is why it is assigned anew from the converted
      // mesh before it is written.
      auto record = std::move(hull).take_record();
      KYR_TRY(auto mesh, kg::mesh_cell_to_point_properties(std::move(std::get<kg::TriangleMesh>(record))));
      hull = kg::BufferedGeometry::tin(std::move(mesh));
    }
    KYR_TRY(auto written, write_popgeo_colored(target, std::move(hull), X3domOptions{}, colormap, property,
                                               std::string("_hull")));
    (void)written;
  }

  // Slices, round by round.
  SGridSlicesIndex index;
  index.colormap_id = colormap.id();
  {
    const auto& sgrid = std::get<kg::SGrid>(geometry.record());
    kg::GridBound cells = sgrid.bounds;
    cells.upper = {cells.upper.x - 1, cells.upper.y - 1, cells.upper.z - 1};
    const auto e = kg::grid_bounds_extent(cells);
    // Reserved only as far as a plausible grid goes: the extents come from outside input.
    constexpr std::uint64_t kReserveCap = 1 << 16;
    // The reservation only saves reallocations. An extent of 200000 reserves 65536 entries, and
    // push_back grows the vector past that if needed.
    index.slices_x.reserve(std::min(e[0], kReserveCap));
    index.slices_y.reserve(std::min(e[1], kReserveCap));
    index.slices_z.reserve(std::min(e[2], kReserveCap));
  }
  KYR_TRY(auto rounds, kyr_algorithms::convert_to_meshes(*grid, colormap,
                                                         kyr_algorithms::UvwSlicesConfig{maximal_free_ram_ratio},
                                                         std::move(free_memory)));
  // The counters live outside the round loop so that names stay unique: if the first round brings
  // three xy cuts, the second starts at xy_3.
  std::array<std::uint64_t, 3> numbers{0, 0, 0};
  for (;;) {
    KYR_TRY(auto round, rounds->next());
    if (!round) break;
    const std::array<std::pair<std::vector<kg::TriangleMesh>, std::vector<kg::LineMesh>>, 3> axes{
        std::pair{kyr_algorithms::take_xy_meshes(*round), kyr_algorithms::take_xy_lines(*round)},
        std::pair{kyr_algorithms::take_xz_meshes(*round), kyr_algorithms::take_xz_lines(*round)},
        std::pair{kyr_algorithms::take_yz_meshes(*round), kyr_algorithms::take_yz_lines(*round)}};
    for (std::uint8_t axis = 0; axis < 3; ++axis) {
      const auto& [surfaces, outlines] = axes[axis];
      // Surfaces and outlines pair up by index. With 5 surfaces and 4 outlines, 4 pairs are
      // written and the fifth surface is passed over.
      const std::size_t n = std::min(surfaces.size(), outlines.size());
      for (std::size_t i = 0; i < n; ++i)
        KYR_TRY_VOID(write_sgrid_slice_part(axis, target, surfaces[i], outlines[i], colormap, numbers[axis]++,
                                            property, index));
    }
  }
  {
    KYR_TRY(auto file, target.open_file(fmt::format("inline_{}", colormap.id()), "json"));
    KYR_TRY_VOID(file.write(kyr_helper::json_text(slices_json_serialize(index))));
  }

  // The geometry was only borrowed by the steps above, never moved from, so it is still whole for
  // the iso-faces.
  return write_sgrid_slices(target, geometry, feature_id, colormap, property);
}

} // namespace kyr_writers::kyr_web
