/*
 * Value records nest into one grid: it holds its geometry and optional gaps, and the geometry
 * holds its points and optional split lines. Counts are stored apart from their arrays, so code
 * that fills or edits a record must keep both in step.
 */
#pragma once
// The IJK grid document: cell counts, K gaps, pillar and cell geometry flags, split coordinate
// lines and the point description of a corner-point grid.

#include <cstdint>
#include <optional>
#include <string>

#include "kyr_parsers/resqml/point_dataset.hpp"

namespace kyr_parsers::resqml {

enum class KDirection : std::uint8_t { Down, Up };

struct ResqmlJaggedArray {
  Dataset<std::int64_t> elements;
  // Entry i is the end offset of list i in `elements`: lists {4, 7} and {9} give elements 4, 7, 9
  // and cumulative lengths 2, 3.
  Dataset<std::int64_t> cumulative_length;
  friend bool operator==(const ResqmlJaggedArray&, const ResqmlJaggedArray&) = default;
};

struct ColumnLayerSplitCoordinateLines {
  std::uint64_t count = 0;
  // One entry per split line, so a pillar split more than once repeats.
  Dataset<std::int64_t> pillar_indices;
  ResqmlJaggedArray columns_per_split_coordinate_line;
  friend bool operator==(const ColumnLayerSplitCoordinateLines&,
                         const ColumnLayerSplitCoordinateLines&) = default;
};

struct KGaps {
  std::uint64_t count = 0;
  // One flag per layer boundary, nk - 1 in all: four layers with a gap after the second give
  // false, true, false and a count of 1.
  Dataset<bool> gap_after_layer;
  friend bool operator==(const KGaps&, const KGaps&) = default;
};

struct IjkGridGeometry {
  // Empty compares unequal to an explicit false.
  std::optional<bool> grid_is_righthanded;
  KDirection k_direction = KDirection::Down;
  std::optional<Dataset<bool>> pillar_geometry_is_defined;
  std::optional<std::string> pillar_shape;
  std::optional<Dataset<bool>> cell_geometry_is_defined;
  std::optional<ColumnLayerSplitCoordinateLines> split_coordinate_lines;
  PointDataset points;
  DataObjectReference local_crs;
  friend bool operator==(const IjkGridGeometry&, const IjkGridGeometry&) = default;
};

struct IjkGridRepresentation {
  Citation citation;
  Uuid uuid;
  std::optional<DataObjectReference> represented_interpretation;
  std::uint64_t ni = 0;
  std::uint64_t nj = 0;
  std::uint64_t nk = 0;
  IjkGridGeometry geometry;
  std::optional<KGaps> k_gaps;
  friend bool operator==(const IjkGridRepresentation&, const IjkGridRepresentation&) = default;
};

} // namespace kyr_parsers::resqml
