// The web viewer binary writer in the writer registry.

#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::kyr_web {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::KYRWEBBIN,
      "KYRWEBBIN",
      {"bin", "json"},
      writer_options_tag<writer_options::KyrWebBin>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = std::get_if<writer_options::KyrWebBin>(&options.value);
        if (o == nullptr) return kyr_helper::fail_message("The web viewer binary writer needs KyrWebBin writer options");
        return std::make_unique<KyrWebBinaryGeometryWriter>(kyr_web_binary_writer_from(*o, X3domOptions{}, std::nullopt));
      },
  });
  registry.add(WriterFormat{
      FileFormat::KYRWEBPOP,
      "KYRWEBPOP",
      {"bin", "json"},
      writer_options_tag<writer_options::KyrWebPop>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        if (std::get_if<writer_options::KyrWebPop>(&options.value) == nullptr)
          return kyr_helper::fail_message("The web viewer POP writer needs KyrWebPop writer options");
        return std::make_unique<KyrWebPopGeometryWriter>(KyrWebPopWriter{X3domOptions{}});
      },
  });
}

} // namespace kyr_writers::kyr_web
