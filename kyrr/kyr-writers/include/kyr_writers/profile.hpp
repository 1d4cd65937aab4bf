#pragma once
// The composite profile writer: a geological profile is split by sub-feature kind, each group
// is written by the writer registered for its kind (moved into the section plane first when
// that writer works in paper coordinates), and the position line is written last by a writer
// of its own.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers {

/// Cumulative horizontal distances along the line's points in stored order: 0, then each adds
/// the (x, y) distance from the previous point; the single entry 0 for a line without points.
std::vector<double> profile_line_distances(std::span<const kyr_geometry::Point> line);

/// The distance along the line of a point (x, y only): on the first segment holding it within
/// 0.00001, else (with a warning) measured from the nearer end. Fails for a line without points.
Result<double> profile_position(const kyr_geometry::Point& p, std::span<const kyr_geometry::Point> line,
                                std::span<const double> distances);

/// Moves a point set, multi line or SEG-Y 2D line (or each part of a subdivided geometry) into
/// the section plane: (x, y, z) becomes (position along the line, z, 0). Other kinds fail with
/// "Unsupported geometry type".
Status to_profile_coordinates(BufferedGeometry& geometry, std::span<const kyr_geometry::Point> line,
                              std::span<const double> distances);

/// The output stem suffix of a kind: words split at white space, lower-cased, joined with "_".
std::string subfeature_name(std::string_view kind);

class CompositeProfileWriter final : public GeometryWriter {
public:
  struct SubWriter {
    std::unique_ptr<IncrementalWriter> writer;
    CoordinateSpace coordinate_space = CoordinateSpace::Paper2d;
  };

  CompositeProfileWriter(std::unique_ptr<GeometryWriter> position_line_writer,
                         std::optional<std::string> position_line_subkind_name);

  /// Registers the writer of one kind; a later registration of the same kind replaces it.
  void add_subfeature_writer(std::string kind, std::unique_ptr<IncrementalWriter> writer,
                             CoordinateSpace coordinate_space);

  std::string debug_text() const override;
  /// The first write takes the sub-feature writers out for good (each is single-use); a later
  /// write succeeds only for a profile holding nothing but its position line.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  friend Status composite_profile_write_file(const CompositeProfileWriter& writer, OutputTarget& target,
                                             GeometrySource& source);

  std::unique_ptr<GeometryWriter> position_line_writer_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, SubWriter> subfeature_writers_;
  std::optional<std::string> position_line_subkind_name_;
};

/// A profile writer with the position line's writer and the position line's sub-kind name (none:
/// the default kind), without sub-feature writers yet.
std::unique_ptr<CompositeProfileWriter> composite_profile_writer_new(std::unique_ptr<GeometryWriter> position_line_writer,
                                                                     std::optional<std::string> position_line_subkind_name);
/// The write of a profile: its parts grouped by sub-feature kind, each group through its kind's
/// writer, then the position line through the line writer.
Status composite_profile_write_file(const CompositeProfileWriter& writer, OutputTarget& target, GeometrySource& source);

} // namespace kyr_writers
