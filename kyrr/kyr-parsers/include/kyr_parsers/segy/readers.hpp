#pragma once
// The three SEG-Y readers: a file as a 3D grid (SEGYParser), as a 2D line (SEGYLineParser) or
// as a point set (SEGYPointParser), and the pieces they share with the header summary.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/grids.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/segy/front_end.hpp"

namespace kyr_parsers::segy {

class SEGYParser final : public FileParser {
public:
  ExtendedSegySettings segy_settings;
  SEGYParser() = default;
  explicit SEGYParser(ExtendedSegySettings s) : segy_settings(std::move(s)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

class SEGYLineParser final : public FileParser {
public:
  ExtendedSegySettings segy_settings;
  SEGYLineParser() = default;
  explicit SEGYLineParser(ExtendedSegySettings s) : segy_settings(std::move(s)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

class SEGYPointParser final : public FileParser {
public:
  ExtendedSegySettings segy_settings;
  SEGYPointParser() = default;
  explicit SEGYPointParser(ExtendedSegySettings s) : segy_settings(std::move(s)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// A step vector and the (inline, crossline) of its anchor trace.
struct SegyUnitVec {
  Point vec;
  std::int32_t inline_no = 0;
  std::int32_t xline = 0;
};

struct GridPlacement {
  Point origin;
  Point u; ///< one crossline step
  Point v; ///< one inline step
};

/// Step vectors from pairs of traces (overrides kept).
std::pair<std::optional<SegyUnitVec>, std::optional<SegyUnitVec>> get_v_u_unit_vectors(
    const SegyFile& file, const SegySettings& settings, std::int32_t min_il, std::int32_t max_il,
    std::int32_t min_xl, std::int32_t max_xl);
/// Origin, u and v of the grid; "Could not determine grid orientation of SEG-Y grid" or
/// "Custom set inline or crossline step is zero." when they cannot be found.
Result<GridPlacement> get_o_u_v_for_geometry(const SegyFile& file, const SegySettings& settings, std::int32_t min_il,
                                             std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl);
/// (trace length, sample interval in the z-axis's units).
std::pair<std::uint16_t, double> segy_trace_length_and_interval(const SegyFile& file, const SegySettings& settings,
                                                                const SegyZAxis& z_axis);

/// One point per trace, spaced evenly by length along a navigation line (two points at least).
class NavlinePointIter {
public:
  std::optional<Point> next();
  std::uint64_t remaining() const { return next_ < end_ ? end_ - next_ : 0; }

private:
  friend Result<NavlinePointIter> create_points_with_navline(const SegyFile&, std::vector<Point>);
  std::vector<Point> points_;
  std::vector<double> lengths_; ///< length from point 0 to point j+1, per segment j
  double n_traces_ = 0;
  double total_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t end_ = 0;
};
Result<NavlinePointIter> create_points_with_navline(const SegyFile& file, std::vector<Point> points);

/// The traces of the file whose inline number lies in the file's inline range (all of them), in
/// list order, as indices into the trace list.
std::vector<std::size_t> filter_traces_by_inline(const SegyFile& file);

} // namespace kyr_parsers::segy
