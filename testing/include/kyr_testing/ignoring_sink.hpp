#pragma once
// A geometry sink that takes every call and keeps nothing: the base of the tests' and benchmarks'
// small sinks, which override only the calls they look at.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kyr_geometry/geometry_sink.hpp"

namespace kyr_testing {

class IgnoringSink : public kyr_geometry::GeometrySink {
public:
  using R = kyr_helper::Result<void>;
  R push_geometry(kyr_geometry::BufferedGeometry) override { return {}; }
  R begin_geometry(kyr_geometry::BufferedGeometry) override { return {}; }
  R end_geometry() override { return {}; }
  R begin_part(kyr_geometry::GeometryTag, kyr_geometry::AttributeList, std::optional<kyr_geometry::PropertyList>,
               kyr_geometry::PartLayout, std::optional<std::string>) override {
    return {};
  }
  R end_part() override { return {}; }
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point&) override { return 0; }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t>) override { return 0; }
  R push_values(std::size_t, kyr_geometry::PropertyValues&) override { return {}; }
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double>) override { return 0; }
  R push_region_flag_bytes(std::span<const std::uint8_t>) override { return {}; }
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(kyr_geometry::FullSplitNode) override {
    return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  }
  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view, bool, std::uint64_t) override { return 0; }
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t, std::uint64_t, std::uint8_t) override { return 0; }
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t>) override {
    return std::optional<std::uint64_t>{};
  }
};

} // namespace kyr_testing
