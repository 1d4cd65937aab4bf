// The IFC writer in the writer registry. The context gives the SRS (the empty SRS when the
// geometry has none: no projected CRS is written) and the download's custom transform (the
// identity when there is none); a multigeometry file also takes the tree of `features_json`,
// which arranges its features, and the kind and collector that the caller names.

#include "kyr_writers/ifc/ifc_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::ifc {

namespace {

Result<IfcWriter> writer_from(const WriterOptionsAbi& options, const WriterContext& c, bool multi) {
  const auto* o = std::get_if<writer_options::Ifc>(&options.value);
  if (o == nullptr) return kyr_helper::fail_message("The IFC writer needs Ifc writer options");
  // IFC places its geometry in metres, under an IfcProjectedCRS.
  KYR_TRY_VOID(refuse_geographic_srs(c.srs, "IFC"));
  IfcWriter w = ifc_writer_new(c.srs.value_or(kyr_geometry::Srs{}));
  ifc_writer_set_local_transform(w, c.transform);
  if (multi) {
    KYR_TRY(auto tree, kyr_helper::node_tree_from_json(o->features_json));
    w.diva_map = std::move(tree);
    w.geometry_kind = c.geometry_kind;
    w.collector_name = c.collector_name;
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
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        KYR_TRY(auto w, writer_from(options, c, false));
        return std::make_unique<IfcGeometryWriter>(std::move(w));
      },
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<IncrementalWriter>> {
        KYR_TRY(auto w, writer_from(options, c, true));
        return std::make_unique<IfcArchive>(std::move(w));
      },
  });
}

} // namespace kyr_writers::ifc
