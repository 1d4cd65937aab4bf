// The RESQML reader in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/resqml/reader.hpp"

namespace kyr_parsers::resqml {

// The entry carries two callbacks: the first builds a parser for one object and needs its uuid,
// the second reads headers and needs none.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::RESQML,
      "RESQML",
      reader_extensions(FileFormat::RESQML),
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        // Must come before the dereference below; a missing id becomes a failed Result.
        if (!o.subfeature_id) return kyr_helper::fail_message("Uuid is obligatory for RESQML parser.");
        auto uuid = parse_uuid(*o.subfeature_id);
        if (!uuid) return kyr_helper::fail_message(uuid.error());
        return std::make_unique<ResqmlParser>(*uuid, o.requested_feature_type);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // A request without an expected type is passed on as Undefined rather than refused.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::resqml
