/*
 * Reads several property streams of one geometry side by side, either a row at a time or in blocks
 * of slots. Both ways share the per-column pending slots, so a caller can switch from blocks to
 * rows without losing values.
 */
#include "kyr_writers/property_rows.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kyr_writers {

// The first property is required whatever the missing mode; later ones may be skipped. columns_
// records which were found: properties 4, 7, 9 without 7 give columns 4, 9, matching the streams
// by index.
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
  rows.pending_.resize(rows.streams_.size());
  return rows;
}

Result<PropertyRows> property_row_stream(kyr_geometry::StreamedGeometry& geometry, std::span<const std::size_t> properties,
                                         MissingPropertyStream missing) {
  return PropertyRows::take(geometry, properties, missing);
}

// Yields one value per column in a buffer that the next call overwrites. An error is returned
// once, after which the rows have ended.
std::optional<Result<std::span<kyr_geometry::PropertyValueItem>>> PropertyRows::next() {
  using Out = Result<std::span<kyr_geometry::PropertyValueItem>>;
  if (ended_ || streams_.empty()) {
    ended_ = true;
    return std::nullopt;
  }
  for (std::size_t c = 0; c < streams_.size(); ++c) {
    // Slots left over from a block come before anything new from the stream.
    if (kyr_geometry::PropertySlots& p = pending_[c]; p.count > 0) {
      row_[c] = kyr_geometry::property_value_item(*p.values, p.first);
      ++p.first;
      --p.count;
      continue;
    }
    auto item = streams_[c]->next();
    if (!item) {
      ended_ = true;
      // Records which column ran out. With columns of 5 and 3 values, the fourth call stops at
      // column 1, and rows_ stays at 3 because the partial row is not counted.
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

// An empty result does not by itself mean the end: if a stream yields no slots, blocks are turned
// off and next() has to carry on, reporting the end or error.
std::optional<std::span<const kyr_geometry::PropertySlots>> PropertyRows::next_block(std::size_t max) {
  if (ended_ || !blocks_ || streams_.empty() || max == 0) return std::nullopt;
  // The block is as long as the fewest slots any column has; a column asks its stream for no
  // more than the columns before it got, so that little is left pending.
  std::size_t n = max;
  for (std::size_t c = 0; c < streams_.size(); ++c) {
    kyr_geometry::PropertySlots& p = pending_[c];
    if (p.count == 0) {
      auto slots = kyr_geometry::next_property_slots(*streams_[c], n);
      if (!slots) {
        blocks_ = false;
        return std::nullopt;
      }
      p = *slots;
    }
    // With max 100, 60 slots in column 0 and 25 in column 1 give a block of 25, leaving 35 pending
    // in column 0.
    n = std::min(n, p.count);
  }
  block_.resize(streams_.size());
  for (std::size_t c = 0; c < streams_.size(); ++c) {
    kyr_geometry::PropertySlots& p = pending_[c];
    block_[c] = {p.values, p.first, n};
    p.first += n;
    p.count -= n;
  }
  rows_ += n;
  return std::span<const kyr_geometry::PropertySlots>(block_);
}

// Builds the message with the expected count when it is known, and passes on the caller's source
// location.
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
