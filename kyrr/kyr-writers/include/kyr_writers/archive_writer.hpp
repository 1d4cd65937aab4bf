#pragma once
// The two writer forms of a format that writes one archive taking geometries of any kind: the
// writer of the writer selection over the format's record (each write works on a copy of it),
// and the incremental writer that feeds many geometries into one archive.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_writers/writer.hpp"

namespace kyr_writers {

/// A writer of the writer selection holding the format's record; `DebugText` names it.
template <typename Record, std::string (*DebugText)(const Record&)>
class RecordGeometryWriter : public GeometryWriter {
public:
  explicit RecordGeometryWriter(Record settings = {}) : settings_(std::move(settings)) {}
  std::string debug_text() const final { return DebugText(settings_); }

protected:
  Record settings_;
};

/// Many geometries of any kind into one archive. `Archive` gives `begin(target, stem)`,
/// `add(target, geometry)`, `finish(target)` (the files written) and `debug_text()`.
template <typename Archive>
class ArchiveIncrementalWriter final : public IncrementalWriter {
public:
  ArchiveIncrementalWriter() = default;
  explicit ArchiveIncrementalWriter(Archive archive) : archive_(std::move(archive)) {}
  std::string debug_text() const override { return archive_.debug_text(); }
  Status check_geometry(GeometryKind, bool) override { return {}; }
  Status begin_output(OutputTarget& target, std::string_view stem) override { return archive_.begin(target, stem); }
  Status write_geometry(OutputTarget& target, BufferedGeometry geometry) override {
    return archive_.add(target, std::move(geometry));
  }
  Result<std::vector<std::string>> finish_output(OutputTarget& target) override { return archive_.finish(target); }

private:
  Archive archive_;
};

} // namespace kyr_writers
