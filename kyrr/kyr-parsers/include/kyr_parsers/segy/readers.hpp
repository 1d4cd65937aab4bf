#pragma once
// The three SEG-Y readers: a file as a 3D grid (SEGYParser), as a 2D line (SEGYLineParser) or
// as a point set (SEGYPointParser), and the pieces they share with the header summary.

#include <algorithm>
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
/// "Custom set inline or crossline step is zero." when they cannot be found. `file_name` (the
/// file's base name) is named where the traces carry no coordinates.
Result<GridPlacement> get_o_u_v_for_geometry(const SegyFile& file, const SegySettings& settings, std::int32_t min_il,
                                             std::int32_t max_il, std::int32_t min_xl, std::int32_t max_xl,
                                             std::string_view file_name = {});
/// (trace length, sample interval in the z-axis's units); `file_name` names the file in the
/// warning given where it declares no interval.
std::pair<std::uint16_t, double> segy_trace_length_and_interval(const SegyFile& file, const SegySettings& settings,
                                                                const SegyZAxis& z_axis, std::string_view file_name = {});

/// The position of every trace of the file's list (`trace_position`), in list order.
class TracePositionIter {
public:
  TracePositionIter(const SegyFile& file, const SegyZAxis& z_axis) : file_(&file), z_axis_(z_axis) {}
  std::optional<Point> next();
  std::uint64_t remaining() const { return file_->traces().size() - next_; }
  /// As taking n points and dropping them.
  void skip(std::uint64_t n) { next_ += std::min<std::uint64_t>(n, remaining()); }

private:
  const SegyFile* file_;
  SegyZAxis z_axis_;
  std::uint64_t next_ = 0;
};

/// One point per trace, spaced evenly by length along a navigation line (two points at least).
class NavlinePointIter {
public:
  std::optional<Point> next();
  std::uint64_t remaining() const { return next_ < end_ ? end_ - next_ : 0; }
  /// As taking n points and dropping them.
  void skip(std::uint64_t n) { next_ += std::min<std::uint64_t>(n, remaining()); }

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

/// The traces of the file's list whose inline number lies in [lower, upper], in list order;
/// without bounds, every trace.
class InlineTraceIter {
public:
  explicit InlineTraceIter(const SegyFile& file, std::optional<std::pair<std::int32_t, std::int32_t>> bounds = std::nullopt)
      : file_(&file), bounds_(bounds) {}
  const SegyTrace* next();
  /// The traces not yet walked: an upper bound, exact without bounds.
  std::uint64_t remaining_upper() const { return file_->traces().size() - next_; }
  /// Skips n traces inside the bounds.
  void skip(std::uint64_t n) {
    while (n-- > 0 && next()) {
    }
  }

private:
  const SegyFile* file_;
  std::optional<std::pair<std::int32_t, std::int32_t>> bounds_;
  std::uint64_t next_ = 0;
};

/// The traces of the file whose inline number lies in the file's inline range (all of them), in
/// list order.
InlineTraceIter filter_traces_by_inline(const SegyFile& file);

namespace detail {
/// The fewest values a band of the grid reader holds (2^25): a file whose samples are fewer goes
/// in one band. Tests lower it to read small files in several bands; returns the floor before.
std::uint64_t exchange_min_band_values(std::uint64_t values);
} // namespace detail

} // namespace kyr_parsers::segy
