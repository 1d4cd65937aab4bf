#pragma once
// A geometry sink that hands every single-item call to an in-memory sink and keeps the block
// calls' default forms, so that points and node flags pushed in blocks reach it one at a time:
// the one-by-one path to hold the in-memory sink's block path against. Tests derive from it to
// refuse or count calls.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kyr_geometry/geometry_sink.hpp"

namespace kyr_testing {

class ForwardingSink : public kyr_geometry::GeometrySink {
public:
  using R = kyr_helper::Result<void>;
  R push_geometry(kyr_geometry::BufferedGeometry g) override { return inner.push_geometry(std::move(g)); }
  R begin_geometry(kyr_geometry::BufferedGeometry g) override { return inner.begin_geometry(std::move(g)); }
  R end_geometry() override { return inner.end_geometry(); }
  R begin_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
               std::optional<kyr_geometry::PropertyList> properties, kyr_geometry::PartLayout layout,
               std::optional<std::string> name) override {
    return inner.begin_part(kind, std::move(attributes), std::move(properties), std::move(layout), std::move(name));
  }
  R end_part() override { return inner.end_part(); }
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) override { return inner.push_point(p); }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> v) override {
    return inner.push_primitive(v);
  }
  R push_values(std::size_t property, kyr_geometry::PropertyValues& values) override {
    return inner.push_values(property, values);
  }
  void expect_values(std::size_t property, std::uint64_t count) override { inner.expect_values(property, count); }
  void expect_points(std::uint64_t count) override { inner.expect_points(count); }
  void expect_primitives(std::uint64_t count) override { inner.expect_primitives(count); }
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> h) override { return inner.push_elevation(h); }
  R push_region_flag_bytes(std::span<const std::uint8_t> b) override { return inner.push_region_flag_bytes(b); }
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(kyr_geometry::FullSplitNode n) override {
    return inner.add_split_node(std::move(n));
  }
  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view name, bool sided, std::uint64_t capacity) override {
    return inner.face_set_index(name, sided, capacity);
  }
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t face_set, std::uint64_t cell,
                                                   std::uint8_t face) override {
    return inner.add_split_face(face_set, cell, face);
  }
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t> b) override {
    return inner.add_node_flag_bytes(b);
  }

  kyr_geometry::InMemoryGeometrySink inner;
};

} // namespace kyr_testing
