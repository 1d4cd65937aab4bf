#pragma once
// The Isatis reader: the grid of the header becomes one voxet part of a collection, and each
// delimited data row gives the next cell's value of every named field's property.

#include <string_view>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/isatis/header.hpp"

namespace kyr_parsers::isatis {

class IsatisParser final : public FileParser {
public:
  explicit IsatisParser(std::vector<CrossParseRequest> requests = {}) : requests_(std::move(requests)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  std::vector<CrossParseRequest> requests_;
};

/// The property columns of the named fields in id order: a request naming the field (the first)
/// decides the value type after the cross-parse checks, else the field's default type.
Result<kyr_geometry::PropertyList> isatis_property_list(const std::vector<FieldInfo>& fields_in_id_order,
                                                        const std::vector<CrossParseRequest>& requests);

/// The cell count nx·ny·nz of a header's grid; refuses negative counts and products beyond 64 bits
/// before any voxet is started, and a zero product with "Voxet cell count is zero. Empty voxet
/// will not be uploaded".
Result<std::uint64_t> isatis_cell_count(const GridInfos& grid);

} // namespace kyr_parsers::isatis
