#pragma once
// Property outputs of the readers beyond the cross-parse checks of input.hpp: the column-by-column
// creation of the column-based readers, the property list of a geometry record as the upload
// side sees it, and the index triples of binary mesh readers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers {

/// One column record of a column-based reader.
struct ReaderColumn {
  /// The kind byte; any other value reads as floating point.
  enum Kind : std::uint8_t { Numbers = 0, Text = 1, FloatingPoint = 2 };
  /// The sub-kind byte, read with the kind: numbers are integers or decimals, text is plain or
  /// numbers stored as text.
  enum SubKind : std::uint8_t { Integers = 0, Decimals = 1, PlainText = 0, NumbersAsText = 4 };

  std::optional<std::string> name;
  bool data_column = false; ///< set for value columns
  std::uint8_t kind = Numbers;
  std::uint8_t sub_kind = Integers;
};

/// A named empty container of one kind: the property output of the in-memory sink.
kyr_geometry::NamedPropertyValues named_empty_container_new(kyr_geometry::PropertyValueType type, std::string name);

/// A new property of the same alignment, kind and name with an empty container.
kyr_geometry::GeometryProperty empty_property_like(const kyr_geometry::GeometryProperty& property);

/// The walk over a reader's columns: what is left of them, the cross-parse requests, and the
/// refusal that ended the walk (the latest one).
struct ColumnContainerWalk {
  std::span<const ReaderColumn> columns;
  std::span<const CrossParseRequest> requests;
  std::optional<kyr_helper::ErrorReport> error;
};

/// The next named empty container, in column order: columns without a name or without the
/// data-column marker are skipped. A column named by a cross-parse request (the first that names
/// it) gets a container of the requested type when the checks pass; a refusal goes into the
/// walk's error slot and ends the walk. Nothing at the end.
///
/// | kind | sub-kind  | own container | native type for the checks |
/// | 2    | any       | Float64       | Float32                    |
/// | 1    | 4         | String        | Float32                    |
/// | 1    | other     | String        | String                     |
/// | 0    | 0         | Int64         | Int64                      |
/// | 0    | other     | Float64       | Float32                    |
std::optional<kyr_geometry::NamedPropertyValues> column_container_new(ColumnContainerWalk& walk);

/// The property list of a geometry record as the upload side sends it: a collection or profile
/// gives its first part's list (empty without parts), any other kind its own.
std::span<const kyr_geometry::GeometryProperty> geometry_record_properties(const kyr_geometry::BufferedGeometry& g);

/// Three unsigned little-endian indices of 2 bytes each (`sixteen_bit`) or of 4 bytes each.
/// Fails with the reading error, or with "failed to fill whole buffer" when the input ends first.
Result<std::array<std::uint64_t, 3>> read_index_triple(InputFile& input, bool sixteen_bit);

} // namespace kyr_parsers
