#pragma once
// A download as the writers' GeometrySource, so a writer never knows whether its geometry is in
// memory or still arriving. Header-only: the writers come after this module in the build, so
// only code that links the writers includes it.

#include <utility>

#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_network::receiving_geometry {

class WriterSource final : public kyr_writers::GeometrySource {
public:
  explicit WriterSource(Download download) : source_(std::move(download)) {}
  kyr_geometry::GeometryTag tag() const override { return source_.tag(); }
  std::string name() const override { return source_.name(); }
  kyr_helper::Result<std::optional<kyr_geometry::BufferedGeometry>> next_part() override {
    return source_.next_part();
  }
  kyr_helper::Result<kyr_geometry::BufferedGeometry> load() override { return source_.load(); }

private:
  DownloadSource source_;
};

} // namespace kyr_network::receiving_geometry
