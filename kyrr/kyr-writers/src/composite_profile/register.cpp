// The composite profile writer in the writer registry: the position line's writer and one
// IncrementalWriter per sub-feature kind, each made from its own writer options by the registry
// (a format without an IncrementalWriter of its own writes each geometry as one write).

#include "kyr_writers/profile.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers {

Result<std::unique_ptr<GeometryWriter>> make_composite_profile_writer(const WriterRegistry& registry,
                                                                      const writer_options::CompositeProfileWriter& o) {
  KYR_TRY(auto line_writer, make_writer(registry, *o.position_line_writer));
  auto writer = std::make_unique<CompositeProfileWriter>(std::move(line_writer), o.position_line_kind_name);
  for (const auto& sub : o.subfeature_writers) {
    KYR_TRY(auto w, make_incremental_writer(registry, *sub.writer_options));
    writer->add_subfeature_writer(sub.kind, std::move(w), sub.coordinate_space);
  }
  return std::unique_ptr<GeometryWriter>(std::move(writer));
}

namespace composite_profile {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      std::nullopt,
      "CompositeProfile",
      {},
      writer_options_tag<writer_options::CompositeProfileWriter>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = options.as<writer_options::CompositeProfileWriter>();
        if (o == nullptr)
          return kyr_helper::fail_message("The composite profile writer needs composite profile writer options");
        return make_composite_profile_writer(writer_registry(), *o);
      },
  });
}

} // namespace composite_profile
} // namespace kyr_writers
