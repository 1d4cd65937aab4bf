#pragma once
// A geometry sink that keeps every point and primitive pushed into it, as the block calls' default
// forms hand them over one by one: what a reader pushed before it failed. It numbers the points
// of each part 0, 1, 2, ... and says so, or, made with `own_numbers`, its own way (1000 on, in
// steps of 3, across the parts), so that a reader must name the indices it gave.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_testing/ignoring_sink.hpp"

namespace kyr_testing {

class KeepingSink final : public IgnoringSink {
public:
  explicit KeepingSink(bool own_numbers = false) : own_numbers_(own_numbers) {}

  R begin_part(kyr_geometry::GeometryTag, kyr_geometry::AttributeList, std::optional<kyr_geometry::PropertyList>,
               kyr_geometry::PartLayout, std::optional<std::string>) override {
    part_first_ = points.size();
    return {};
  }
  bool numbers_points_in_order() const override { return !own_numbers_; }
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) override {
    points.push_back(p);
    const std::uint64_t n = points.size() - 1;
    return own_numbers_ ? 1000 + 3 * n : n - part_first_;
  }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> v) override {
    primitives.emplace_back(v.begin(), v.end());
    return primitives.size() - 1;
  }
  void expect_primitives(std::uint64_t count) override { announced_primitives += count; }

  std::vector<kyr_geometry::Point> points;
  std::vector<std::vector<std::uint64_t>> primitives;
  /// The primitives announced by expect_primitives, in all.
  std::uint64_t announced_primitives = 0;

private:
  bool own_numbers_;
  std::uint64_t part_first_ = 0;
};

} // namespace kyr_testing
