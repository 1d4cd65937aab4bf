/*
 * Prepares the empty property containers that readers fill with values, and holds two small
 * helpers for reading geometry. `column_container_new` walks the columns of a file, one container
 * per call, and picks the value type from the column's kind unless a request names that column, in
 * which case the request decides. The walk keeps its position and its error in the caller's
 * `ColumnContainerWalk`, so calls continue where the last one stopped.
 */
#include "kyr_parsers/property_outputs.hpp"

#include <algorithm>
#include <utility>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/property_streaming.hpp"

namespace kyr_parsers {

namespace {

// `own` types the container when no request names the column; `native` is what a request's
// conversion is told the file holds. They can differ: numbers stored as text are `String` on their
// own but `Float32` to a request.
struct ColumnTypes {
  kyr_geometry::PropertyValueType own;
  ParserPropertyType native;
};

ColumnTypes types_of(const ReaderColumn& c) {
  using V = kyr_geometry::PropertyValueType;
  using P = ParserPropertyType;
  switch (c.kind) {
  case ReaderColumn::Numbers:
    return c.sub_kind == ReaderColumn::Integers ? ColumnTypes{V::Int64, P::Int64} : ColumnTypes{V::Float64, P::Float32};
  case ReaderColumn::Text:
    return c.sub_kind == ReaderColumn::NumbersAsText ? ColumnTypes{V::String, P::Float32}
                                                     : ColumnTypes{V::String, P::String};
  default: return {V::Float64, P::Float32};
  }
}

} // namespace

kyr_geometry::NamedPropertyValues named_empty_container_new(kyr_geometry::PropertyValueType type, std::string name) {
  return kyr_geometry::named_property_values_new(type, std::move(name));
}

kyr_geometry::GeometryProperty empty_property_like(const kyr_geometry::GeometryProperty& property) {
  return kyr_geometry::empty_like(property);
}

std::optional<kyr_geometry::NamedPropertyValues> column_container_new(ColumnContainerWalk& walk) {
  // Columns without a name or a data column are consumed without a result.
  while (!walk.columns.empty()) {
    const ReaderColumn& column = walk.columns.front();
    walk.columns = walk.columns.subspan(1);
    if (!column.name || !column.data_column) continue;
    const ColumnTypes types = types_of(column);
    const auto request = std::find_if(walk.requests.begin(), walk.requests.end(),
                                      [&](const CrossParseRequest& r) { return r.prop_name_in_file == *column.name; });
    if (request == walk.requests.end()) return named_empty_container_new(types.own, *column.name);
    auto made = cross_parse_property_new(*request, *column.name, types.native);
    if (made) return std::move(*made);
    // An empty result means either the end or a failure, so the caller has to look at
    // `walk.error`. Dropping the remaining columns makes further calls return empty instead of
    // carrying on past the failure.
    walk.error = std::move(made).error();
    walk.columns = {};
    return std::nullopt;
  }
  return std::nullopt;
}

std::span<const kyr_geometry::GeometryProperty> geometry_record_properties(const kyr_geometry::BufferedGeometry& g) {
  // A collection answers with the properties of its first part, or none if it has no parts. The
  // span refers to memory of `g` and is valid only as long as that is.
  if (const auto* parts = g.get_if<kyr_geometry::SubdividedGeometry>()) {
    if (parts->parts.empty()) return {};
    return parts->parts.front().common().properties;
  }
  return g.common().properties;
}

Result<std::array<std::uint64_t, 3>> read_index_triple(InputFile& input, bool sixteen_bit) {
  const std::size_t width = sixteen_bit ? 2 : 4;
  std::array<std::uint64_t, 3> out{};
  for (auto& index : out) {
    char bytes[4] = {};
    std::size_t filled = 0;
    // One read may deliver fewer bytes than asked for, so it repeats until the index is full.
    while (filled < width) {
      KYR_TRY(std::size_t n, input.read(std::span<char>(bytes + filled, width - filled)));
      if (n == 0) return kyr_helper::fail_message("failed to fill whole buffer");
      filled += n;
    }
    index = 0;
    // The lowest byte comes first: 0x34, 0x12 gives 0x1234. The cast to unsigned keeps a byte
    // above 0x7F from spreading its sign into the higher bits.
    for (std::size_t i = 0; i < width; ++i) index |= std::uint64_t{static_cast<std::uint8_t>(bytes[i])} << (8 * i);
  }
  return out;
}

} // namespace kyr_parsers
