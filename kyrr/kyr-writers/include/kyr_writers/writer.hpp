#pragma once
// The writer interfaces: every format is one `GeometryWriter` whose write routine runs over a
// `GeometrySource` (a geometry in memory, or one still arriving from a download) and an
// `OutputTarget` (files on disk or in memory). Writers built from steps share one routine
// (`StepWriter`); `IncrementalWriter` takes a group of geometries one by one, and
// `MultiWriterWrapper` makes any GeometryWriter into one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryKind;
using kyr_geometry::GeometryTag;

/// The geometry interfaces writers pull from (see kyr_geometry/geometry_source.hpp).
using kyr_geometry::GeometrySource;
using kyr_geometry::InMemorySource;

class GeometryWriter {
public:
  virtual ~GeometryWriter() = default;
  /// The writer's name and settings.
  virtual std::string debug_text() const = 0;
  /// Writes one geometry into the target. The writer object is not changed by a write.
  virtual Status write_file(OutputTarget& target, GeometrySource& source) const = 0;
};

/// A writer that takes one group of geometries one by one and writes them as one output:
/// check_geometry, begin_output, write_geometry per geometry, finish_output (once, last).
class IncrementalWriter {
public:
  virtual ~IncrementalWriter() = default;
  virtual std::string debug_text() const = 0;
  virtual Status check_geometry(GeometryKind kind, bool has_properties) = 0;
  virtual Status begin_output(OutputTarget& target, std::string_view stem) = 0;
  virtual Status write_geometry(OutputTarget& target, BufferedGeometry geometry) = 0;
  /// The names of the files written; the writer is done afterwards.
  virtual Result<std::vector<std::string>> finish_output(OutputTarget& target) = 0;
};

/// Any GeometryWriter as an IncrementalWriter: every geometry is one write_file, and the files
/// that the target lists anew after it are recorded (the target keeps listing all of them).
class MultiWriterWrapper final : public IncrementalWriter {
public:
  explicit MultiWriterWrapper(std::unique_ptr<GeometryWriter> writer) : writer_(std::move(writer)) {}
  std::string debug_text() const override;
  Status check_geometry(GeometryKind, bool) override { return {}; }
  Status begin_output(OutputTarget&, std::string_view) override { return {}; }
  Status write_geometry(OutputTarget& target, BufferedGeometry geometry) override;
  Result<std::vector<std::string>> finish_output(OutputTarget& target) override;
  const std::vector<std::string>& files() const { return files_; }

private:
  std::vector<std::string> files_;
  std::unique_ptr<GeometryWriter> writer_;
};

/// The kind a writer sees: a collection has the kind of its first part (recursively). A
/// collection without parts has none, which is an error.
Result<GeometryKind> geometry_kind_of(const BufferedGeometry& g);

/// True when the geometry has no properties; profiles and collections answer for their first
/// part, and true without parts.
bool skip_properties_flag(const BufferedGeometry& g);

/// The warning of a format that holds no per-vertex or per-cell values, naming the first five of
/// the properties of `object` it leaves out.
std::string properties_left_out_text(std::string_view format, std::string_view object,
                                     const std::vector<std::string>& properties);
/// Logs `properties_left_out_text` for the source's properties, if it has any (a source that
/// cannot tell them fails its write later).
void warn_properties_left_out(std::string_view format, GeometrySource& source);

/// A writer built from steps; one routine writes with it: clone the writer (the clone carries
/// this write's state), record what the format needs from the geometry, begin, body, finish.
class StepWriter : public GeometryWriter {
public:
  Status write_file(OutputTarget& target, GeometrySource& source) const final;

protected:
  virtual std::unique_ptr<StepWriter> clone() const = 0;
  virtual void record(const BufferedGeometry&) {}
  virtual Status begin(OutputTarget& target, std::string_view name) = 0;
  virtual Status body(OutputTarget& target, BufferedGeometry geometry) = 0;
  virtual Result<std::vector<std::string>> finish(OutputTarget& target) = 0;
};

} // namespace kyr_writers
