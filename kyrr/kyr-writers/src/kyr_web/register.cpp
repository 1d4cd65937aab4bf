// The web viewer writers in the writer registry: the texture file and, for a profile, the
// profile data of the download come from the context.

#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::kyr_web {

namespace {
/// The web viewer's texture option: the context's texture file, when there is one.
X3domOptions texture_option(const WriterContext& c) {
  if (!c.texture) return X3domOptions{};
  return X3domOptions{X3domOptions::Texture{c.texture}};
}
} // namespace

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::KYRWEBBIN,
      "KYRWEBBIN",
      {"bin", "json"},
      writer_options_tag<writer_options::KyrWebBin>(),
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = std::get_if<writer_options::KyrWebBin>(&options.value);
        if (o == nullptr) return kyr_helper::fail_message("The web viewer binary writer needs KyrWebBin writer options");
        return std::make_unique<KyrWebBinaryGeometryWriter>(
            kyr_web_binary_writer_from(*o, texture_option(c), c.profile_data));
      },
  });
  registry.add(WriterFormat{
      FileFormat::KYRWEBPOP,
      "KYRWEBPOP",
      {"bin", "json"},
      writer_options_tag<writer_options::KyrWebPop>(),
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        if (std::get_if<writer_options::KyrWebPop>(&options.value) == nullptr)
          return kyr_helper::fail_message("The web viewer POP writer needs KyrWebPop writer options");
        return std::make_unique<KyrWebPopGeometryWriter>(KyrWebPopWriter{texture_option(c)});
      },
  });
}

} // namespace kyr_writers::kyr_web
