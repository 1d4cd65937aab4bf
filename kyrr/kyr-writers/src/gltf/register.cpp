// The glTF and 3D Tiles writers in the writer registry.

#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::gltf {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::GLTF,
      "glTF",
      {"glb"},
      writer_options_tag<writer_options::Gltf>(),
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* gltf = std::get_if<writer_options::Gltf>(&options.value);
        if (gltf == nullptr) return kyr_helper::fail_message("The glTF writer needs glTF writer options");
        return std::make_unique<GltfGeometryWriter>(gltf_writer_from(*gltf, c.texture));
      },
  });
  // A tile set is placed on the globe from the SRS of the source, which the context carries; a
  // texture the download fetched is handed to the glTF content of every geometry.
  const auto tiles_writer = [](const WriterOptionsAbi& options, const WriterContext& context) -> Result<Tiles3DWriter> {
    const auto* tiles = std::get_if<writer_options::Tiles3D>(&options.value);
    if (tiles == nullptr) return kyr_helper::fail_message("The 3D Tiles writer needs 3D Tiles writer options");
    return tiles3d_writer_from(*tiles, context.srs, context.texture);
  };
  registry.add(WriterFormat{
      FileFormat::TILES3D,
      "3D Tiles",
      {"json"},
      writer_options_tag<writer_options::Tiles3D>(),
      [tiles_writer](const WriterOptionsAbi& options,
                     const WriterContext& context) -> Result<std::unique_ptr<GeometryWriter>> {
        KYR_TRY(auto settings, tiles_writer(options, context));
        return std::make_unique<Tiles3DGeometryWriter>(std::move(settings));
      },
      [tiles_writer](const WriterOptionsAbi& options,
                     const WriterContext& context) -> Result<std::unique_ptr<IncrementalWriter>> {
        KYR_TRY(auto settings, tiles_writer(options, context));
        return std::make_unique<Tiles3DIncrementalWriter>(std::move(settings));
      },
  });
}

} // namespace kyr_writers::gltf
