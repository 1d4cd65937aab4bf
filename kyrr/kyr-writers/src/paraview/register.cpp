// The ParaView writers (legacy VTK, ASCII and BINARY) in the writer registry.

#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::paraview {

void register_format(WriterRegistry& registry) {
  // The options offer only the hexahedron switch; the flag arrays stay off. The file format VTK
  // names the ASCII flavour.
  registry.add(WriterFormat{
      FileFormat::VTK,
      "VTK ASCII",
      {"vtk"},
      writer_options_tag<writer_options::VtkAscii>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = std::get_if<writer_options::VtkAscii>(&options.value);
        if (o == nullptr) return kyr_helper::fail_message("The VTK ASCII writer needs VtkAscii writer options");
        return std::make_unique<ParaviewGeometryWriter>(ParaviewWriter{o->write_sgrid_as_vtk_hexahdron, false});
      },
  });
  registry.add(WriterFormat{
      std::nullopt,
      "VTK BINARY",
      {"vtk"},
      writer_options_tag<writer_options::VtkBin>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = std::get_if<writer_options::VtkBin>(&options.value);
        if (o == nullptr) return kyr_helper::fail_message("The VTK BINARY writer needs VtkBin writer options");
        return std::make_unique<ParaviewGeometryWriter>(
            ParaviewBinaryWriter{o->write_sgrid_as_vtk_hexahdron, false});
      },
  });
}

} // namespace kyr_writers::paraview
