// The glTF writer in the writer registry.

#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::gltf {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::GLTF,
      "glTF",
      {"glb"},
      writer_options_tag<writer_options::Gltf>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* gltf = std::get_if<writer_options::Gltf>(&options.value);
        if (gltf == nullptr) return kyr_helper::fail_message("The glTF writer needs glTF writer options");
        return std::make_unique<GltfGeometryWriter>(gltf_writer_from(*gltf, std::nullopt));
      },
  });
}

} // namespace kyr_writers::gltf
