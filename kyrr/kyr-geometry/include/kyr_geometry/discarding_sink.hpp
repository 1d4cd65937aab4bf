#pragma once
// A geometry sink that keeps nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kyr_geometry/geometry_sink.hpp"

namespace kyr_geometry {

/// Takes every call and keeps nothing: for readings run only for what their reader checks and
/// tells (a listing that looks further than the headers). Points are numbered in the order they
/// come, over the whole reading.
class DiscardingGeometrySink : public GeometrySink {
public:
  using R = kyr_helper::Result<void>;
  R push_geometry(BufferedGeometry) override { return {}; }
  R begin_geometry(BufferedGeometry) override { return {}; }
  R end_geometry() override { return {}; }
  R begin_part(GeometryTag, AttributeList, std::optional<PropertyList>, PartLayout,
               std::optional<std::string>) override {
    return {};
  }
  R end_part() override { return {}; }
  kyr_helper::Result<std::uint64_t> push_point(const Point&) override { return points_++; }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t>) override { return 0; }
  R push_values(std::size_t, PropertyValues&) override { return {}; }
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double>) override { return 0; }
  R push_region_flag_bytes(std::span<const std::uint8_t>) override { return {}; }
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(FullSplitNode) override {
    return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  }
  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view, bool, std::uint64_t) override { return 0; }
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t, std::uint64_t, std::uint8_t) override {
    return 0;
  }
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t>) override {
    return std::optional<std::uint64_t>{};
  }

private:
  std::uint64_t points_ = 0;
};

} // namespace kyr_geometry
