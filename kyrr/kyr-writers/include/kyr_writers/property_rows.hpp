#pragma once
// Rows of property values: the value streams of chosen properties of a streamed geometry zipped
// so that each row holds one value per property, in the order the properties were chosen. Rows
// end as soon as one stream ends; an error item of any stream is handed out with its row. The
// GOCAD, RESQML, CSV, Isatis and netCDF writers read property values this way, from a geometry
// in memory and from one still arriving alike. Where every stream reads a container held in
// memory, rows can also be taken many at once, as blocks of slots of those containers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

/// What happens when the stream of a chosen property was already taken.
enum class MissingPropertyStream : std::uint8_t {
  /// The rows cannot be made: an internal error "Must be there".
  Fail,
  /// The first property must be there (else "Must be there"); a later one is left out.
  DropAfterFirst,
};

class PropertyRows {
public:
  /// Takes the value streams of `properties` (indices into the geometry's header list).
  static Result<PropertyRows> take(kyr_geometry::StreamedGeometry& geometry, std::span<const std::size_t> properties,
                                   MissingPropertyStream missing);

  /// The properties of the columns, in column order (without those left out).
  const std::vector<std::size_t>& columns() const { return columns_; }
  bool empty() const { return columns_.empty(); }

  /// The next row (valid until the next call); nullopt once any stream has ended (at once
  /// without columns); the first error item of a stream in column order.
  std::optional<Result<std::span<kyr_geometry::PropertyValueItem>>> next();

  /// The next rows, up to `max` of them, as one run of slots per column (all of one count, in
  /// column order; valid until the next call): only while every column's stream reads a container
  /// held in memory. Nullopt for `max` 0, and from the first time a stream gives no slots (one
  /// that does not read a container, or one at its end) on; next() then gives the rows that are
  /// left, ending and naming the ended column as it would have without blocks.
  std::optional<std::span<const kyr_geometry::PropertySlots>> next_block(std::size_t max);

  /// After the end: the column whose stream ended first, when a row was cut short by it.
  std::optional<std::size_t> ended_column() const { return ended_column_; }
  /// Rows handed out so far.
  std::uint64_t rows() const { return rows_; }

private:
  std::vector<std::size_t> columns_;
  std::vector<kyr_geometry::ItemStreamPtr<kyr_geometry::PropertyValueItem>> streams_;
  std::vector<kyr_geometry::PropertyValueItem> row_;
  /// Per column, slots taken from its stream for a block but not yet handed out (a later column
  /// gave fewer): they come before the stream's own next values.
  std::vector<kyr_geometry::PropertySlots> pending_;
  std::vector<kyr_geometry::PropertySlots> block_;
  bool blocks_ = true;
  std::optional<std::size_t> ended_column_;
  std::uint64_t rows_ = 0;
  bool ended_ = false;
};

/// The row stream of the chosen properties of a geometry: `PropertyRows::take`.
Result<PropertyRows> property_row_stream(kyr_geometry::StreamedGeometry& geometry, std::span<const std::size_t> properties,
                                         MissingPropertyStream missing);

/// The error of a property whose values end before the geometry's elements do: "Property
/// '{name}' of '{geometry}' ends after {got} values, before the last of its {expected} {what}"
/// ("... of its {what}" when the count is not known beforehand).
std::unexpected<ErrorReport> short_property_error(std::string_view property, std::uint64_t got,
                                                  std::string_view geometry, std::optional<std::uint64_t> expected,
                                                  std::string_view what,
                                                  std::source_location where = std::source_location::current());

} // namespace kyr_writers
