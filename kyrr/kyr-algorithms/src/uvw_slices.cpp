/*
 * Cuts a grid into xy, xz and yz slices, one cell thick, in rounds sized by free memory; each
 * slice is a triangle mesh plus its outline. convert_to_meshes does the checks, counts slices and
 * cells per slice, and marks transparent cells, but cuts nothing. Each call of next turns the
 * memory budget into a cell limit, lets plan choose the ranges, and has generate run the common
 * face walk with a UvwSliceMatcher. The cursors in xy_, xz_ and yz_ carry the progress from round
 * to round.
 */
#include "kyr_algorithms/uvw_slices.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_algorithms {

using kyr_geometry::Colormap;
using kyr_helper::tracing::Level;
using kyr_helper::tracing::Span;

namespace {

constexpr const char* kTarget = "kyr_algorithms::segmentation::uvw_slices";

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  // Clamping matters for range ends: Included(UINT64_MAX) must stay the largest end, whereas
  // wrapping to 0 would select nothing.
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Cells per axis of the cell bounds; 0 for an axis without cells.
std::array<std::uint64_t, 3> cell_extents(const GridBound& b) {
  auto axis = [](std::int64_t lo, std::int64_t up) -> std::uint64_t {
    // Subtracts as unsigned, so that bounds further apart than a signed 64-bit number can hold
    // still give the right width; -2 to 3 gives 5.
    return up > lo ? static_cast<std::uint64_t>(up) - static_cast<std::uint64_t>(lo) : 0;
  };
  return {axis(b.lower.x, b.upper.x), axis(b.lower.y, b.upper.y), axis(b.lower.z, b.upper.z)};
}

// Half-open range of slice indexes; equal start and end contain nothing.
struct Reduced {
  std::uint64_t start = 0, end = 0;
  bool contains(std::uint64_t i) const { return i >= start && i < end; }
};
Reduced reduce(const SliceRange& r, std::uint64_t extent) {
  const std::uint64_t start = slice_range_start(r);
  // Clips the range to the axis: Included(2) to Included(5) on 4 cells becomes [2, 4). A start
  // past the axis gives a count of 0 and so an empty range.
  return {start, sat_add(start, slice_count_in_range(r, extent))};
}

// Decides per face which slices of the round receive it.
class UvwSliceMatcher final : public FaceMatcher {
public:
  UvwSliceMatcher(const GridBound& cells, const std::array<std::uint64_t, 3>& extents, const UvwSliceOptions& options,
                  const std::vector<std::uint8_t>& transparent, bool missing_transparent, bool any_transparent,
                  std::size_t total, const kyr_geometry::GeometryCommon& grid)
      : cells_(cells), transparent_(transparent), missing_transparent_(missing_transparent),
        any_transparent_(any_transparent) {
    // A yz slice lies across u, an xz slice across v and an xy slice across w, which is why the
    // extents pair up in this order.
    yz_ = reduce(options.yz_range, extents[0]);
    xz_ = reduce(options.xz_range, extents[1]);
    xy_ = reduce(options.xy_range, extents[2]);
    n_xy_ = xy_.end - xy_.start;
    n_xz_ = xz_.end - xz_.start;
    TriangleMesh mesh_template;
    mesh_template.common = kyr_geometry::geometry_common_new(grid.name, {}, {}, grid.attributes, grid.temporal_z_axis);
    LineMesh line_template;
    line_template.common = mesh_template.common;
    // All slices of the round sit in one flat list: xy first, then xz, then yz. total must be the
    // sum of the three range lengths, or add_face will run past the end and panic.
    meshes.assign(total, mesh_template);
    lines.assign(total, line_template);
    // One vertex map per slice: vertices are reused within a slice but not between slices, which
    // are separate meshes.
    mesh_maps_.resize(total);
    line_maps_.resize(total);
  }

  void prepare_properties(std::span<const kyr_geometry::GeometryProperty> properties, std::uint8_t alignment) override {
    for (auto& m : meshes) m.common.properties = empty_properties_like(properties, alignment);
  }

  // Returns the flat indexes of the slices that take this face, at most one per family. With xy
  // [0, 2), xz [0, 3) and yz [0, 4), a boundary face of cell (1, 2, 0) goes to 0, to 2 + 2 = 4 and
  // to 2 + 3 + 1 = 6.
  std::optional<FaceClasses> face_classes(const GridFace& face) override {
    const GridPoint c = face.cell;
    // Slices are counted from the lower bound, not from coordinate 0: with a lower z of 10, the
    // cell at z = 12 belongs to w slice 2.
    const std::uint64_t u = static_cast<std::uint64_t>(c.x - cells_.lower.x);
    const std::uint64_t v = static_cast<std::uint64_t>(c.y - cells_.lower.y);
    const std::uint64_t w = static_cast<std::uint64_t>(c.z - cells_.lower.z);
    const bool in_xy = xy_.contains(w), in_xz = xz_.contains(v), in_yz = yz_.contains(u);
    if (!in_xy && !in_xz && !in_yz) return FaceClasses{};
    // A transparent cell adds no faces itself; its opaque neighbours close the gap with their own
    // sides.
    if (transparent({c.x, c.y, c.z})) return FaceClasses{};
    const auto h = static_cast<std::uint8_t>(face.direction);
    // Looks at both neighbours along the axis, so one transparent neighbour is enough to keep the
    // sides on either end of the cell.
    auto across = [&](std::int64_t du, std::int64_t dv, std::int64_t dw) {
      return transparent({c.x + du, c.y + dv, c.z + dw}) || transparent({c.x - du, c.y - dv, c.z - dw});
    };
    const bool u_side = h <= 1, v_side = h == 2 || h == 3, w_side = h >= 4;
    FaceClasses out;
    // An xy slice takes the w sides of its cells, which form its two surfaces. The u and v sides
    // are added only at a boundary or beside a transparent cell, so walls between opaque cells are
    // left out. The other two families follow the same rule with their own axis.
    if (in_xy && (w_side || face.boundary || (v_side && across(0, 1, 0)) || (u_side && across(1, 0, 0))))
      out.push_back(w - xy_.start);
    if (in_xz && (v_side || face.boundary || (w_side && across(0, 0, 1)) || (u_side && across(1, 0, 0))))
      out.push_back(n_xy_ + (v - xz_.start));
    if (in_yz && (u_side || face.boundary || (v_side && across(0, 1, 0)) || (w_side && across(0, 0, 1))))
      out.push_back(n_xy_ + n_xz_ + (u - yz_.start));
    return out;
  }

  WalkStep add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t k,
                    std::vector<FaceValues> values) override {
    if (k >= meshes.size() || k >= lines.size()) kyr_helper::panic("slice index past the slice meshes");
    add_quad_face(direction, meshes[k], mesh_maps_[k], corners, std::move(values), nullptr, true);
    kyr_geometry::line_mesh_add_quad_outline(static_cast<std::uint8_t>(direction), lines[k], line_maps_[k], corners[0],
                                             corners[1], corners[2], corners[3]);
    return WalkStep::Continue;
  }

  std::vector<TriangleMesh> meshes;
  std::vector<LineMesh> lines;
  std::uint64_t n_xy() const { return n_xy_; }
  std::uint64_t n_xz() const { return n_xz_; }

private:
  bool transparent(const GridPoint& p) const {
    if (!any_transparent_) return false;
    // Neighbour coordinates may step past the 64-bit range only at the extreme bounds; such a
    // point lies outside the grid.
    auto idx = kyr_geometry::grid_bounds_point_to_index(cells_, p);
    // Points outside the grid do not count as transparent; the outer sides are covered by the
    // boundary flag instead.
    if (!idx) return false;
    // Cells past the end of the marks have no stored value and are treated like a null value.
    return *idx < transparent_.size() ? transparent_[*idx] != 0 : missing_transparent_;
  }

  GridBound cells_;
  // Held by reference, so the marks must outlive the matcher; generate passes a member of the
  // rounds object.
  const std::vector<std::uint8_t>& transparent_;
  bool missing_transparent_;
  bool any_transparent_;
  Reduced xy_, xz_, yz_;
  std::uint64_t n_xy_ = 0, n_xz_ = 0;
  std::vector<VertexMap> mesh_maps_, line_maps_;
};

} // namespace

void debug_write(kyr_helper::DebugWriter& w, const SliceBound& b) {
  switch (b.kind) {
    case SliceBound::Kind::Included: w.raw(fmt::format("Included({})", b.value)); break;
    case SliceBound::Kind::Excluded: w.raw(fmt::format("Excluded({})", b.value)); break;
    case SliceBound::Kind::Unbounded: w.raw("Unbounded"); break;
  }
}

std::uint64_t slice_range_start(const SliceRange& r) {
  switch (r.first.kind) {
    case SliceBound::Kind::Included: return r.first.value;
    // Excluded(3) starts at 4.
    case SliceBound::Kind::Excluded: return sat_add(r.first.value, 1);
    case SliceBound::Kind::Unbounded: return 0;
  }
  return 0;
}

std::uint64_t slice_count_in_range(const SliceRange& r, std::uint64_t extent) {
  std::uint64_t end = extent;
  if (r.second.kind == SliceBound::Kind::Included) end = sat_add(r.second.value, 1);
  else if (r.second.kind == SliceBound::Kind::Excluded) end = r.second.value;
  // Excluded(1) to Included(5) on 10 cells gives 6 - 2 = 4. A start beyond the end gives 0 and
  // does not wrap around.
  return sat_sub(std::min(end, extent), slice_range_start(r));
}

// The take functions leave an empty list behind, so a second call returns nothing.
std::vector<TriangleMesh> take_xy_meshes(UvwSlices& s) { return std::exchange(s.xy_meshes, {}); }
std::vector<LineMesh> take_xy_lines(UvwSlices& s) { return std::exchange(s.xy_lines, {}); }
std::vector<TriangleMesh> take_xz_meshes(UvwSlices& s) { return std::exchange(s.xz_meshes, {}); }
std::vector<LineMesh> take_xz_lines(UvwSlices& s) { return std::exchange(s.xz_lines, {}); }
std::vector<TriangleMesh> take_yz_meshes(UvwSlices& s) { return std::exchange(s.yz_meshes, {}); }
std::vector<LineMesh> take_yz_lines(UvwSlices& s) { return std::exchange(s.yz_lines, {}); }

std::uint64_t system_available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      // Skips the 13 characters of the label; the number after it is in KiB.
      std::istringstream fields(line.substr(13));
      std::uint64_t kib = 0;
      if (fields >> kib) return sat_mul(kib, 1024);
    }
  }
  // Reached when the file cannot be read or has no usable line. A result of 0 does not stall the
  // rounds, since plan hands out at least one slice anyway.
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return sat_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(size));
}

// Spends the limit on xy slices first, then xz, then yz, moving to the next family only once the
// one before is used up. With limit 250 and 100 cells per slice, a round at xy 0 of 10 takes two
// xy slices and nothing else; at xy 9 it takes the last one, has 150 left and adds one xz slice.
UvwSliceOptions UvwSliceRounds::plan(std::uint64_t limit) const {
  // The costs are at least 1, because convert_to_meshes refuses a grid with an empty axis. At
  // least one slice is planned even if it exceeds the limit, otherwise the rounds would never end.
  const std::uint64_t q = std::max<std::uint64_t>(limit / xy_.cost, 1);
  const std::uint64_t xy_end = std::min(xy_.total, sat_add(xy_.next, q));
  std::uint64_t xz_end = xz_.next, yz_end = yz_.next;
  if (sat_add(xy_.next, q) >= xy_.total) {
    const std::uint64_t r = sat_sub(limit, sat_mul(xy_end - std::min(xy_.next, xy_end), xy_.cost));
    // r >= limit means that xy took nothing from the budget, so one xz slice must go out whatever
    // it costs. Otherwise the rest has to pay for a whole slice, or xz waits for the next round.
    // The same test decides on yz below.
    const std::uint64_t q2 = (r >= limit || r >= xz_.cost) ? std::max<std::uint64_t>(r / xz_.cost, 1) : 0;
    xz_end = std::min(xz_.total, sat_add(xz_.next, q2));
    if (sat_add(xz_.next, q2) >= xz_.total) {
      const std::uint64_t r2 = sat_sub(r, sat_mul(xz_end - std::min(xz_.next, xz_end), xz_.cost));
      const std::uint64_t q3 = (r2 >= limit || r2 >= yz_.cost) ? std::max<std::uint64_t>(r2 / yz_.cost, 1) : 0;
      yz_end = std::min(yz_.total, sat_add(yz_.next, q3));
    }
  }
  // next reads the excluded end as the start of the following round, so the ends must stay
  // exclusive.
  return UvwSliceOptions{{SliceBound::included(xy_.next), SliceBound::excluded(xy_end)},
                         {SliceBound::included(xz_.next), SliceBound::excluded(xz_end)},
                         {SliceBound::included(yz_.next), SliceBound::excluded(yz_end)}};
}

kyr_helper::Result<std::optional<UvwSlices>> UvwSliceRounds::next() {
  if (finished()) return std::optional<UvwSlices>{};
  const std::uint64_t free_ram = free_memory_ ? free_memory_() : system_available_memory();
  const float budget = static_cast<float>(free_ram) * ratio_;
  std::uint64_t bytes = 0;
  if (!(budget > 0.0f)) bytes = 0; // negative or NaN
  else if (budget >= 1.8446744073709552e19f) bytes = UINT64_MAX;
  else bytes = static_cast<std::uint64_t>(budget);
  const std::uint64_t limit = bytes / 1200;
  KYR_DEBUG(kTarget, "Start next slice generation round with the following settings free_ram={} overall_cell_limit={}",
            free_ram, limit);
  const UvwSliceOptions options = plan(limit);
  KYR_DEBUG(kTarget, "Generate slices for the following range options={}", kyr_helper::dbg(options));
  auto round = generate(options);
  // The cursors move before the result is checked, so a failed round is not tried again: the next
  // call continues with the slices after it.
  xy_.next = options.xy_range.second.value;
  xz_.next = options.xz_range.second.value;
  yz_.next = options.yz_range.second.value;
  if (!round) return std::unexpected(std::move(round).error());
  return std::optional<UvwSlices>(std::move(*round));
}

kyr_helper::Status UvwSliceRounds::skip(std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    // Skipping generates each round in full and discards it, so it costs as much as using it. It
    // ends early when no rounds are left, and the first error is returned.
    KYR_TRY(auto r, next());
    if (!r) break;
  }
  return {};
}

kyr_helper::Result<UvwSlices> UvwSliceRounds::generate(const UvwSliceOptions& options) const {
  KYR_TRY(const GridBound cells, grid_->cell_bounds());
  const auto extents = cell_extents(cells);
  // These counts use the same function and extents as the matcher's own ranges, which keeps the
  // list length and the index offsets in agreement.
  const std::uint64_t n_xy = slice_count_in_range(options.xy_range, extents[2]);
  const std::uint64_t n_xz = slice_count_in_range(options.xz_range, extents[1]);
  const std::uint64_t n_yz = slice_count_in_range(options.yz_range, extents[0]);
  const bool any_transparent = property_.has_value() && colormap_.nodata_is_transparent();
  UvwSliceMatcher matcher(cells, extents, options, transparent_, missing_transparent_, any_transparent,
                          static_cast<std::size_t>(n_xy + n_xz + n_yz), grid_->geometry());
  KYR_TRY(const auto outcome, convert_to_mesh_with_matcher(*grid_, matcher, true));
  if (outcome == WalkOutcome::Stopped) kyr_helper::panic("We do not break the conversion");

  UvwSlices out;
  // Undoes the matcher's flat layout: with na = 2 and nb = 3, entries 0 and 1 go to a, 2 to 4 to b
  // and the rest to c.
  auto split = [](auto& from, auto& a, auto& b, auto& c, std::uint64_t na, std::uint64_t nb) {
    for (std::size_t i = 0; i < from.size(); ++i) {
      auto& target = i < na ? a : (i < na + nb ? b : c);
      target.push_back(std::move(from[i]));
    }
  };
  split(matcher.meshes, out.xy_meshes, out.xz_meshes, out.yz_meshes, n_xy, n_xz);
  split(matcher.lines, out.xy_lines, out.xz_lines, out.yz_lines, n_xy, n_xz);
  return out;
}

kyr_helper::Result<std::unique_ptr<UvwSliceRounds>> convert_to_meshes(const SegmentableGrid& grid, Colormap colormap,
                                                                      UvwSlicesConfig config, FreeMemoryFn free_memory) {
  std::unique_ptr<UvwSliceRounds> rounds;
  {
    Span span(kTarget, "convert_to_meshes", Level::Info);
    span.set_attribute("colormap", colormap.debug_text());
    span.set_attribute("config", fmt::format("{}", kyr_helper::dbg(config)));
    if (grid.is_sgrid() && grid.property_alignment() == kyr_geometry::SGRID_NODE_PROPERTIES)
      return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::InvalidSGridPropertyOutputType{});
    KYR_TRY_VOID(grid.check_well_formed(true));
    KYR_TRY(const GridBound cells, grid.cell_bounds());
    const auto extents = cell_extents(cells);
    static constexpr const char* kAxis[] = {"u", "v", "w"};
    for (std::size_t a = 0; a < 3; ++a) {
      // An empty axis would make the cost of two families 0, and plan divides by the costs.
      if (extents[a] == 0)
        return kyr_helper::fail_message(fmt::format(
            "Cannot cut slices from grid \"{}\": it has no cells along its {} axis.", grid.geometry().name, kAxis[a]));
    }
    // The rounds work on their own clone, so they do not depend on the caller's grid staying
    // alive.
    rounds.reset(new UvwSliceRounds(grid.clone(), std::move(colormap), config.maximial_free_ram_ratio,
                                    std::move(free_memory)));
    // Holds the next slice, the number of slices and the cells per slice. A grid of 10 x 20 x 5
    // cells has 5 xy slices of 200 cells, 20 xz slices of 50 and 10 yz slices of 100.
    rounds->xy_ = {0, extents[2], sat_mul(extents[0], extents[1])};
    rounds->xz_ = {0, extents[1], sat_mul(extents[0], extents[2])};
    rounds->yz_ = {0, extents[0], sat_mul(extents[1], extents[2])};

    const auto& props = grid.geometry().properties;
    for (std::size_t i = 0; i < props.size(); ++i) {
      // The first property whose name matches wins. The pattern comes from the stored colormap, as
      // the argument has already been moved from.
      if (kyr_geometry::color::name_matches_pattern(rounds->colormap_.regex(), props[i].name)) {
        rounds->property_ = i;
        break;
      }
    }
    // Transparent cells: the matched cell property's colour has an alpha of exactly 0.
    if (rounds->property_ && rounds->colormap_.nodata_is_transparent() && grid.property_alignment() != 1) {
      const auto& values = props[*rounds->property_].values;
      const Colormap& map = rounds->colormap_;
      auto is_transparent = [&](const PropertyValue& v) {
        auto c = kyr_geometry::color::color_for_value(map, v);
        return c && c->a == 0.0f;
      };
      const std::uint64_t cell_count = sat_mul(sat_mul(extents[0], extents[1]), extents[2]);
      // The value list may be shorter than the grid: 24 cells with 20 values give 20 marks, and
      // cells 20 to 23 fall back to missing_transparent_.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cell_count, values.len()));
      rounds->transparent_.resize(n);
      for (std::size_t i = 0; i < n; ++i) rounds->transparent_[i] = is_transparent(property_value_unchecked(values, i));
      rounds->missing_transparent_ = is_transparent(PropertyValue::null(values.type()));
    }
  }
  return rounds;
}

} // namespace kyr_algorithms
