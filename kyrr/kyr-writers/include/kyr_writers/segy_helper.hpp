#pragma once
// What the writers that draw a 2D SEG-Y section as a vertical plane share: the trace positions
// thinned where the line runs straight on, and the plane's size from the trace samples.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

/// The kept (trace index, point) pairs of a line, yielded once from first to last.
class SegyLinePoints {
public:
  SegyLinePoints(std::span<const kyr_geometry::Point> points, double diagonal)
      : points_(points), anchor_(points.front()), diagonal_(diagonal) {}
  std::optional<std::pair<std::uint64_t, kyr_geometry::Point>> next();
  double diagonal() const { return diagonal_; }

private:
  std::span<const kyr_geometry::Point> points_;
  std::size_t next_ = 0;
  kyr_geometry::Point anchor_;
  double diagonal_;
};

/// Whether B is redundant between the anchor A and the following point C: its deviation from
/// the direction from A towards C is below a millionth of the diagonal while both distances to
/// A and C exceed 10,000 times that deviation.
bool thin_collinear_step(const kyr_geometry::Point& a, double diagonal, const kyr_geometry::Point& b,
                         const kyr_geometry::Point& c);

/// Fails with "No points in SEGY. Aborting." for no points. The points must outlive the result.
Result<SegyLinePoints> segy_points_of_geometry(std::span<const kyr_geometry::Point> points);

/// (largest sample count of any trace, plane depth = largest count / points x line length), from
/// the sample-list property of that name; fails with "Feature property not found " and the name.
Result<std::pair<std::uint64_t, double>> segy_feature_property(const kyr_geometry::PointSet& line,
                                                               std::string_view name);

/// The first free SEG-Y file name in `directory`, "<stem>.sgy", "<stem>_1.sgy", ..., chosen and
/// created (empty) in one exclusive step, so no other writer can take it meanwhile. The stem is
/// sanitised into one name; the directory must exist. The record carries the type "SEGY" and is
/// armed: whoever guards it removes the file unless the write completes.
Result<kyr_helper::SelfDestructPath> free_segy_file_path(const std::filesystem::path& directory,
                                                         std::string_view stem);

} // namespace kyr_writers
