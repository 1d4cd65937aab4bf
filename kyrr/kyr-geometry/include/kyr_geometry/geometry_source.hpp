#pragma once
// The source writers pull geometries from: a geometry in memory, or one still arriving from a
// download (the download receivers implement it). The counterpart of `GeometrySink`, which
// readers push into.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The geometry a writer writes. For a geometry that is still arriving the kind and name are
/// known from its header and parts come one at a time.
class GeometrySource {
public:
  virtual ~GeometrySource() = default;
  /// The kind the source reports.
  virtual GeometryTag tag() const = 0;
  /// The geometry's name.
  virtual std::string name() const = 0;
  /// Profiles and collections: the next part, loaded completely, or nullopt after the last.
  virtual kyr_helper::Result<std::optional<BufferedGeometry>> next_part() = 0;
  /// The whole geometry, loaded completely (once; parts taken by next_part are gone).
  virtual kyr_helper::Result<BufferedGeometry> load() = 0;
};

/// A geometry held in memory.
class InMemorySource final : public GeometrySource {
public:
  explicit InMemorySource(BufferedGeometry geometry) : geometry_(std::move(geometry)) {}
  GeometryTag tag() const override { return geometry_.tag(); }
  std::string name() const override { return geometry_.common().name; }
  kyr_helper::Result<std::optional<BufferedGeometry>> next_part() override;
  kyr_helper::Result<BufferedGeometry> load() override;

private:
  BufferedGeometry geometry_;
  std::size_t next_ = 0;
  bool taken_ = false;
};

} // namespace kyr_geometry
