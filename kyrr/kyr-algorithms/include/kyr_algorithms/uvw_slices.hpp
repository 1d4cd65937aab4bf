#pragma once
// U/V/W slices: every cell layer of a grid along w (xy slices), v (xz) and u (yz) as a TIN mesh
// with its line cage, produced in rounds whose size follows the available memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_algorithms/segmentation.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr_algorithms {

/// Slice settings of the writer options.
struct UvwSlicesConfig {
  /// Share of the available physical memory that one round may plan for.
  float maximial_free_ram_ratio = 0.25f;
};
KYR_DEBUG_RECORD(UvwSlicesConfig, "UvwSlicesConfig", maximial_free_ram_ratio)

/// One end of an index range.
struct SliceBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::uint64_t value = 0;
  static SliceBound included(std::uint64_t v) { return {Kind::Included, v}; }
  static SliceBound excluded(std::uint64_t v) { return {Kind::Excluded, v}; }
  friend bool operator==(const SliceBound&, const SliceBound&) = default;
};
using SliceRange = std::pair<SliceBound, SliceBound>;
void debug_write(kyr_helper::DebugWriter& w, const SliceBound& b);

/// The index ranges of one round.
struct UvwSliceOptions {
  SliceRange xy_range;
  SliceRange xz_range;
  SliceRange yz_range;
  friend bool operator==(const UvwSliceOptions&, const UvwSliceOptions&) = default;
};
KYR_DEBUG_RECORD(UvwSliceOptions, "UvwSliceOptions", xy_range, xz_range, yz_range)

/// The first index of a range.
std::uint64_t slice_range_start(const SliceRange& range);
/// The number of slices of a range for an axis of `extent` layers.
std::uint64_t slice_count_in_range(const SliceRange& range, std::uint64_t extent);

/// The result of one round: one mesh and one line mesh per slice, in increasing layer order.
struct UvwSlices {
  std::vector<TriangleMesh> xy_meshes;
  std::vector<LineMesh> xy_lines;
  std::vector<TriangleMesh> xz_meshes;
  std::vector<LineMesh> xz_lines;
  std::vector<TriangleMesh> yz_meshes;
  std::vector<LineMesh> yz_lines;
};
std::vector<TriangleMesh> take_xy_meshes(UvwSlices& s);
std::vector<LineMesh> take_xy_lines(UvwSlices& s);
std::vector<TriangleMesh> take_xz_meshes(UvwSlices& s);
std::vector<LineMesh> take_xz_lines(UvwSlices& s);
std::vector<TriangleMesh> take_yz_meshes(UvwSlices& s);
std::vector<LineMesh> take_yz_lines(UvwSlices& s);

/// Reads the available physical memory in bytes (0 when it cannot be read).
using FreeMemoryFn = std::function<std::uint64_t()>;
/// The operating system's figure of available physical memory.
std::uint64_t system_available_memory();

/// The round state of one grid. Holds a view of the grid, which must outlive it.
class UvwSliceRounds {
public:
  /// The next round, or none when every slice was produced.
  kyr_helper::Result<std::optional<UvwSlices>> next();
  /// Generates and drops up to n rounds; stops at the first error, which it returns.
  kyr_helper::Status skip(std::uint64_t n);

  /// The ranges the next round will take for a cell budget (no state change).
  UvwSliceOptions plan(std::uint64_t cell_limit) const;
  bool finished() const { return yz_.next >= yz_.total; }

private:
  friend kyr_helper::Result<std::unique_ptr<UvwSliceRounds>> convert_to_meshes(const SegmentableGrid&,
                                                                               kyr_geometry::Colormap,
                                                                               UvwSlicesConfig, FreeMemoryFn);
  struct Axis {
    std::uint64_t next = 0, total = 0, cost = 0;
  };
  UvwSliceRounds(std::unique_ptr<SegmentableGrid> grid, kyr_geometry::Colormap colormap, float ratio,
                 FreeMemoryFn free_memory)
      : grid_(std::move(grid)), colormap_(std::move(colormap)), ratio_(ratio), free_memory_(std::move(free_memory)) {}
  kyr_helper::Result<UvwSlices> generate(const UvwSliceOptions& options) const;

  std::unique_ptr<SegmentableGrid> grid_;
  kyr_geometry::Colormap colormap_;
  Axis xy_, xz_, yz_;
  float ratio_;
  FreeMemoryFn free_memory_;
  std::optional<std::size_t> property_;
  std::vector<std::uint8_t> transparent_; // per cell with a value, when cells can be transparent
  bool missing_transparent_ = false;     // whether a cell without a value is transparent
};

/// Sets up the rounds of a grid (nothing is generated yet). Refuses s-grids with node
/// properties, grids with no cell along an axis and malformed grids. `free_memory` defaults to
/// the operating system's figure.
kyr_helper::Result<std::unique_ptr<UvwSliceRounds>> convert_to_meshes(const SegmentableGrid& grid,
                                                                      kyr_geometry::Colormap colormap,
                                                                      UvwSlicesConfig config,
                                                                      FreeMemoryFn free_memory = {});

/// One round's step: `rounds.next()`.
inline kyr_helper::Result<std::optional<UvwSlices>> generate_uvw_slices(UvwSliceRounds& rounds) { return rounds.next(); }

} // namespace kyr_algorithms
