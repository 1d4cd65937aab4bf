/*
 * Hands out a geometry held in memory, whole through load() or part by part through next_part(),
 * and wraps the results as streamed geometries. next_streamed() reads parts for profiles and
 * collections, and loads anything else once as a single item. Parts are moved out of the held
 * geometry, so load() fails once a part was taken, and next_part() reports the end after load().
 */
#include "kyr_geometry/geometry_source.hpp"

namespace kyr_geometry {

std::vector<PropertyDescriptor> geometry_property_descriptors(const BufferedGeometry& g) {
  std::vector<PropertyDescriptor> out;
  for (const auto& p : geometry_properties(g)) out.push_back({p.name, p.alignment, p.type()});
  return out;
}

kyr_helper::Result<std::optional<BufferedGeometry>> InMemorySource::next_part() {
  if (taken_ || !geometry_.is_subdivided()) return std::optional<BufferedGeometry>{};
  auto& parts = std::get<SubdividedGeometry>(geometry_.record()).parts;
  if (next_ >= parts.size()) return std::optional<BufferedGeometry>{};
  return std::optional<BufferedGeometry>(std::move(parts[next_++]));
}

kyr_helper::Result<BufferedGeometry> InMemorySource::load() {
  if (taken_ || next_ > 0) return kyr_helper::fail_message("The geometry was already taken from its source");
  taken_ = true;
  return std::move(geometry_);
}

} // namespace kyr_geometry

namespace kyr_geometry {

kyr_helper::Result<std::optional<std::unique_ptr<StreamedGeometry>>> GeometrySource::next_streamed() {
  using Out = std::optional<std::unique_ptr<StreamedGeometry>>;
  if (tag() == GeometryTag::Profile || tag() == GeometryTag::Collection) {
    // Parts that are themselves made of parts are read in their place, in order.
    for (;;) {
      std::optional<BufferedGeometry> part;
      if (!nested_parts_.empty()) {
        part = std::move(nested_parts_.back());
        nested_parts_.pop_back();
      } else {
        KYR_TRY(part, next_part());
      }
      if (!part) return Out{};
      if (!part->is_subdivided()) return Out(stream_buffered_geometry(std::move(*part)));
      auto& inner = std::get<SubdividedGeometry>(part->record()).parts;
      // Pushed in reverse because the vector is read from its back: inner parts A, B, C go in as
      // C, B, A and come out in order before next_part() is asked again.
      for (auto it = inner.rbegin(); it != inner.rend(); ++it) nested_parts_.push_back(std::move(*it));
    }
  }
  if (streamed_single_) return Out{};
  streamed_single_ = true;
  KYR_TRY(auto g, load());
  return Out(stream_buffered_geometry(std::move(g)));
}

} // namespace kyr_geometry
