// IFC (STEP) texts over outside bytes: the header listing and the reading, as TINs or as
// multilines (curve sets and alignments), chosen by the first byte, from the parser file cache.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kyr_parsers/ifc/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using kyr_parsers::FeatureGeometryType;
  const FeatureGeometryType types[] = {FeatureGeometryType::Undefined, FeatureGeometryType::Tin,
                                       FeatureGeometryType::MultiLine, FeatureGeometryType::Profile};
  const FeatureGeometryType requested = types[data[0] % 4];
  auto source = [&] {
    kyr_parsers::ParserFileCache cache;
    cache.emplace("f.ifc", std::vector<std::uint8_t>(data + 1, data + size));
    return kyr_parsers::FileSource{std::move(cache)};
  };
  (void)kyr_parsers::ifc::parse_header(source(), "f.ifc", requested);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::ifc::IfcParser({}, requested), source(), "f.ifc");
  return 0;
}
