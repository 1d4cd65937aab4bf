/*
 * Delegates its calls to an in-memory source and changes a single path: next_streamed() wraps the
 * streamed geometry it gets, and that wrapper in turn wraps the property streams it hands out.
 * Points, elements, flags, split nodes, faces and elevations pass through as the inner geometry
 * gives them. Ownership follows the same path, each inner object being moved into its wrapper.
 */
#pragma once
// A geometry source whose property values come one by one, as a download's do: its streamed form
// is the buffered geometry's, except that each property stream only forwards next(), so a writer
// cannot take the values as slots of the container behind it.

#include <memory>

#include "kyr_geometry/geometry_source.hpp"
#include "kyr_geometry/streamed_geometry.hpp"

namespace kyr_writers::testing_support {

class OneByOneSource final : public kyr_geometry::GeometrySource {
public:
  explicit OneByOneSource(kyr_geometry::BufferedGeometry g) : inner_(std::move(g)) {}
  kyr_geometry::GeometryTag tag() const override { return inner_.tag(); }
  std::string name() const override { return inner_.name(); }
  kyr_helper::Result<std::optional<kyr_geometry::BufferedGeometry>> next_part() override { return inner_.next_part(); }
  kyr_helper::Result<kyr_geometry::BufferedGeometry> load() override { return inner_.load(); }
  kyr_helper::Result<std::vector<kyr_geometry::PropertyDescriptor>> properties() override {
    return inner_.properties();
  }
  kyr_helper::Result<std::optional<std::unique_ptr<kyr_geometry::StreamedGeometry>>> next_streamed() override {
    auto g = inner_.next_streamed();
    // A failed result and an empty optional both go back unwrapped. The order of the two tests
    // matters, since `*g` may be read only when `g` holds a value.
    if (!g || !*g) return g;
    // `*g` is the optional and `**g` the pointer in it, which is moved so that the wrapper becomes
    // its sole owner.
    return std::optional<std::unique_ptr<kyr_geometry::StreamedGeometry>>(std::make_unique<Streamed>(std::move(**g)));
  }

private:
  // Overrides next() alone, so whatever else a stream offers comes from the base class and does
  // not reach the inner stream.
  template <typename T>
  class Forward final : public kyr_geometry::ItemStream<T> {
  public:
    explicit Forward(kyr_geometry::ItemStreamPtr<T> inner) : inner_(std::move(inner)) {}
    std::optional<kyr_helper::Result<T>> next() override { return inner_->next(); }

  private:
    kyr_geometry::ItemStreamPtr<T> inner_;
  };

  class Streamed final : public kyr_geometry::StreamedGeometry {
  public:
    explicit Streamed(std::unique_ptr<kyr_geometry::StreamedGeometry> inner) : inner_(std::move(inner)) {}
    const kyr_geometry::StreamedGeometryHeader& header() const override { return inner_->header(); }
    std::optional<kyr_geometry::ItemStreamPtr<kyr_geometry::Point>> take_points() override {
      return inner_->take_points();
    }
    std::optional<kyr_geometry::ItemStreamPtr<kyr_geometry::ElementIndices>> take_elements() override {
      return inner_->take_elements();
    }
    std::optional<kyr_geometry::ItemStreamPtr<kyr_geometry::PropertyValueItem>> take_property(std::size_t index) override {
      auto s = inner_->take_property(index);
      // An empty optional has no stream to wrap, and dereferencing it below would be undefined.
      if (!s) return s;
      return std::make_unique<Forward<kyr_geometry::PropertyValueItem>>(std::move(*s));
    }
    std::optional<kyr_geometry::ItemStreamPtr<std::optional<double>>> take_elevation_source() override {
      return inner_->take_elevation_source();
    }
    kyr_helper::Result<std::optional<kyr_geometry::RegionFlags>> collect_region_flag_data() override {
      return inner_->collect_region_flag_data();
    }
    std::optional<kyr_geometry::ItemStreamPtr<std::uint8_t>> take_node_flags() override {
      return inner_->take_node_flags();
    }
    std::optional<kyr_geometry::ItemStreamPtr<kyr_geometry::FullSplitNode>> take_split_nodes() override {
      return inner_->take_split_nodes();
    }
    std::optional<kyr_geometry::ItemStreamPtr<kyr_geometry::CellFace>> take_faces(std::size_t index) override {
      return inner_->take_faces(index);
    }

  private:
    std::unique_ptr<kyr_geometry::StreamedGeometry> inner_;
  };

  kyr_geometry::InMemorySource inner_;
};

} // namespace kyr_writers::testing_support
