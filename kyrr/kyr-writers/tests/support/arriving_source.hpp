#pragma once
// A geometry source that is not held in memory as far as a writer can tell (the form of a
// download): it hands out the same geometry, and its streamed form is the base class's.

#include "kyr_geometry/geometry_source.hpp"

namespace kyr_writers::testing_support {

class ArrivingSource final : public kyr_geometry::GeometrySource {
public:
  explicit ArrivingSource(kyr_geometry::BufferedGeometry g) : inner_(std::move(g)) {}
  kyr_geometry::GeometryTag tag() const override { return inner_.tag(); }
  std::string name() const override { return inner_.name(); }
  kyr_helper::Result<std::optional<kyr_geometry::BufferedGeometry>> next_part() override { return inner_.next_part(); }
  kyr_helper::Result<kyr_geometry::BufferedGeometry> load() override { return inner_.load(); }
  kyr_helper::Result<std::vector<kyr_geometry::PropertyDescriptor>> properties() override {
    return inner_.properties();
  }

private:
  kyr_geometry::InMemorySource inner_;
};

} // namespace kyr_writers::testing_support
