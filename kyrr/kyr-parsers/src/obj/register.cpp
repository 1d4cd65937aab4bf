// The OBJ reader in the reader registry.

#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::obj {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::OBJ,
      "OBJ",
      reader_extensions(FileFormat::OBJ),
      [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
        ObjReadOptions o;
        o.model_name = options.model_name;
        // A missing shift becomes a value-initialised point, so the parser gets a plain point and
        // need not tell "no shift" from one that was given.
        o.shift = options.shift.value_or(kyr_geometry::Point{});
        o.z_up = options.z_up;
        o.left_handed = options.left_handed;
        return std::make_unique<ObjParser>(std::move(o));
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // A caller that names no expected geometry type is passed on as Undefined, since the
        // header reader takes a plain value, not an optional; only `expected` is used from the
        // request here.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::obj
