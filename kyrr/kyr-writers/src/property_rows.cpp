#include "kyr_writers/property_rows.hpp"

#include <fmt/format.h>

namespace kyr_writers {

Result<PropertyRows> PropertyRows::take(kyr_geometry::StreamedGeometry& geometry,
                                        std::span<const std::size_t> properties, MissingPropertyStream missing) {
  PropertyRows rows;
  for (std::size_t k = 0; k < properties.size(); ++k) {
    auto stream = geometry.take_property(properties[k]);
    if (!stream) {
      if (k == 0 || missing == MissingPropertyStream::Fail) return kyr_helper::fail_message("Must be there");
      continue;
    }
    rows.columns_.push_back(properties[k]);
    rows.streams_.push_back(std::move(*stream));
  }
  rows.row_.resize(rows.streams_.size());
  return rows;
}

std::optional<Result<std::span<kyr_geometry::PropertyValueItem>>> PropertyRows::next() {
  using Out = Result<std::span<kyr_geometry::PropertyValueItem>>;
  if (ended_ || streams_.empty()) {
    ended_ = true;
    return std::nullopt;
  }
  for (std::size_t c = 0; c < streams_.size(); ++c) {
    auto item = streams_[c]->next();
    if (!item) {
      ended_ = true;
      ended_column_ = c;
      return std::nullopt;
    }
    if (!*item) {
      ended_ = true;
      return Out(std::unexpected(std::move(*item).error()));
    }
    row_[c] = std::move(**item);
  }
  ++rows_;
  return Out(std::span<kyr_geometry::PropertyValueItem>(row_));
}

std::unexpected<ErrorReport> short_property_error(std::string_view property, std::uint64_t got,
                                                  std::string_view geometry, std::optional<std::uint64_t> expected,
                                                  std::string_view what, std::source_location where) {
  if (expected)
    return kyr_helper::fail_message(fmt::format("Property '{}' of '{}' ends after {} values, before the last of its {} {}",
                                                property, geometry, got, *expected, what),
                                    where);
  return kyr_helper::fail_message(
      fmt::format("Property '{}' of '{}' ends after {} values, before the last of its {}", property, geometry, got, what),
      where);
}

} // namespace kyr_writers
