// The DXF writer in the writer registry.

#include "kyr_writers/dxf/dxf_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::dxf {

// One record offers both a writer for whole geometries and an incremental one. Neither factory
// reads the options or the context; the options tag only serves to find the record.
void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      std::nullopt,
      "DXF",
      {"dxf"},
      writer_options_tag<writer_options::DXF>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<DxfGeometryWriter>();
      },
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<DxfIncrementalWriter>();
      },
  });
}

} // namespace kyr_writers::dxf
