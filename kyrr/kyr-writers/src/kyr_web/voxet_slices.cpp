// Slice images of a coloured voxet and their description for the web viewer.

#include "kyr_writers/kyr_web/voxet_slices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/kyr_web/isofaces.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"

namespace kyr_writers::kyr_web {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

// Writes one PNG per cell layer of a coloured grid along its three axes, then a JSON description
// with slice counts, texture rectangles and axis signs. The geometry entry point colours the cells
// of the chosen property and passes them on as one flat list, whose length must equal the cell
// count. Images come before the description, so a failed image leaves no description. The fit
// computed here tells which part of a texture the slice fills, and picks nearest filtering when
// the texture is sized to powers of two.
SliceTextureFit slice_texture_fit(std::uint64_t width, std::uint64_t height, bool power_of_two) {
  const auto [u, v] = slice_texture_scale(width, height, power_of_two);
  return SliceTextureFit{power_of_two ? SliceTextureFilter::Nearest : SliceTextureFilter::Fastest, u, v};
}

namespace {

constexpr std::array<char, 3> kAxisLetter{'X', 'Y', 'Z'};

/// (width, height) of a slice image of the axis.
std::pair<std::uint64_t, std::uint64_t> image_size(const std::array<std::uint64_t, 3>& e, std::uint8_t axis) {
  // The image spans the two axes other than its own, the lower one as width. Extents {4, 5, 6}
  // give 5 x 6 for axis 0, 4 x 6 for axis 1 and 4 x 5 for axis 2.
  if (axis == 0) return {e[1], e[2]};
  if (axis == 1) return {e[0], e[2]};
  return {e[0], e[1]};
}

} // namespace

Status write_voxet_slice_image(OutputTarget& target, const std::array<std::uint64_t, 3>& extents, bool power_of_two,
                               std::span<const Color4> colours, std::uint8_t axis, std::string_view name,
                               std::uint64_t index) {
  if (axis > 2) kyr_helper::panic("slice axis past 2");
  // The pair is width first, while colour_lut below takes height before width; swapping them would
  // go unnoticed on square slices.
  const auto [width, height] = image_size(extents, axis);
  // The image is made first: a slice that reaches past the colours leaves no empty file behind.
  KYR_TRY(auto png, colour_lut(extents[axis], height, width, power_of_two, colours, axis, index));
  KYR_TRY(auto file, target.open_file(fmt::format("{}_slice_{}_{}", name, kAxisLetter[axis], index), "png"));
  return file.write(std::span<const std::uint8_t>(png));
}

Status write_voxet_slices(OutputTarget& target, bool power_of_two, std::span<const Color4> colours,
                          std::string_view name, const kg::RegularGrid& voxet) {
  const auto e = kg::grid_bounds_extent(voxet.bounds);
  // In 64 bits the product could wrap: 2^32 x 2^32 x 1 would become 0 and match an empty colour
  // list. In 128 bits it stays 2^64 and is refused.
  const unsigned __int128 cells = static_cast<unsigned __int128>(e[0]) * e[1] * e[2];
  if (cells != colours.size())
    return kyr_helper::fail_message(
        fmt::format("The voxet of {} x {} x {} cells was given {} colours", e[0], e[1], e[2], colours.size()));
  for (std::uint8_t axis : {std::uint8_t{2}, std::uint8_t{1}, std::uint8_t{0}})
    for (std::uint64_t k = 0; k < e[axis]; ++k)
      KYR_TRY_VOID(write_voxet_slice_image(target, e, power_of_two, colours, axis, name, k));

  auto uvs = JsonValue::array();
  // The rectangles follow X, Y, Z whatever order the images were written in. Each is [0, 1 - v, u,
  // 1], so fractions u = 0.75 and v = 0.625 give [0, 0.375, 0.75, 1].
  for (std::uint8_t axis : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    const auto [width, height] = image_size(e, axis);
    const auto fit = slice_texture_fit(width, height, power_of_two);
    auto r = JsonValue::array();
    r.push(0.0);
    r.push(1.0 - fit.fraction_v);
    r.push(fit.fraction_u);
    r.push(1.0);
    uvs.push(std::move(r));
  }
  const auto& o = voxet.orientation;
  const kg::Vec3 &u = o.u_direction, &v = o.v_direction, &w = o.w_direction;
  const std::int64_t z_scaling = w.w > 0.0 ? 1 : -1;
  // This is the cross product of the u and v directions; its dot product with w is positive for
  // right-handed axes.
  const double cx = u.v * v.w - u.w * v.v;
  const double cy = u.w * v.u - u.u * v.w;
  const double cz = u.u * v.v - u.v * v.u;
  const double d = w.u * cx + w.v * cy + w.w * cz;
  // The y sign is the handedness times the z sign. Unit axes with only w flipped give d = -1 and z
  // = -1, so y = 1; with only v flipped, d = -1 and z = 1, so y = -1. A d of zero counts as
  // negative.
  const std::int64_t y_scaling = d > 0.0 ? z_scaling : -z_scaling;

  auto doc = JsonValue::object();
  doc.add("uvs", std::move(uvs));
  doc.add("xSlices", e[0]);
  doc.add("ySlices", e[1]);
  doc.add("zSlices", e[2]);
  doc.add("yScaling", y_scaling);
  doc.add("zScaling", z_scaling);
  KYR_TRY(auto file, target.open_file(fmt::format("inline_{}", name), "json"));
  return file.write(kyr_helper::json_text(doc));
}

Status write_voxet_slice_set(OutputTarget& target, kg::BufferedGeometry geometry, const kg::Colormap& colormap,
                             std::string_view property, std::int64_t feature_id) {
  KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
  // A SEG-Y cube holds its samples as a voxet does; an elevation grid its heights' cells.
  const auto tag = single.tag();
  if (tag != kg::GeometryTag::Voxet && tag != kg::GeometryTag::Segy3D && tag != kg::GeometryTag::ElevationGrid)
    return kyr_helper::fail_message("Voxet slice writer expected a voxet");
  // The pointer refers into single, which therefore must not be moved from while grid is in use.
  const auto* grid = single.get_if<kg::RegularGrid>();
  if (grid == nullptr) return kyr_helper::fail_message("Voxet slice writer expected a voxet");
  std::vector<Color4> colours;
  {
    KYR_TRY(const auto* values, kg::color::find_property_by_name(grid->common, property));
    KYR_TRY(auto iter, kg::color::colors_for_property(colormap, *values));
    colours.reserve(iter.remaining());
    while (auto c = iter.next())
      colours.push_back({color_byte(c->r), color_byte(c->g), color_byte(c->b), color_byte(c->a)});
  }
  KYR_TRY_VOID(write_voxet_slices(target, false, colours, fmt::format("{}", colormap.id()), *grid));
  // SEG-Y cubes and elevation grids end with their slices; only a voxet goes on to the iso-faces.
  if (tag != kg::GeometryTag::Voxet) return {};
  return write_sgrid_slices(target, single, feature_id, colormap, property);
}

} // namespace kyr_writers::kyr_web
