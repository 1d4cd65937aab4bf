// The IFC writer in the writer registry. The options carry no spatial reference or transform:
// such a writer writes without a projected CRS and with the identity transform; the tree of
// `features_json` arranges the features of a multigeometry file.

#include "kyr_writers/ifc/ifc_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::ifc {

namespace {

Result<IfcWriter> writer_from(const WriterOptionsAbi& options, bool read_tree) {
  const auto* o = std::get_if<writer_options::Ifc>(&options.value);
  if (o == nullptr) return kyr_helper::fail_message("The IFC writer needs Ifc writer options");
  IfcWriter w;
  if (read_tree) {
    KYR_TRY(auto tree, kyr_helper::node_tree_from_json(o->features_json));
    w.diva_map = std::move(tree);
  }
  return w;
}

} // namespace

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::IFC,
      "IFC",
      {"ifc"},
      writer_options_tag<writer_options::Ifc>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        KYR_TRY(auto w, writer_from(options, false));
        return std::make_unique<IfcGeometryWriter>(std::move(w));
      },
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<IncrementalWriter>> {
        KYR_TRY(auto w, writer_from(options, true));
        return std::make_unique<IfcArchive>(std::move(w));
      },
  });
}

} // namespace kyr_writers::ifc
