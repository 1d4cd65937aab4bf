// The composite profile writer in the writer registry: the position line's writer (made with
// the download's context) and one IncrementalWriter per sub-feature kind, each from its own
// writer options: the multi-geometry writer selection where it serves them, else the format's
// writer, each geometry one write (MultiWriterWrapper).

#include "kyr_writers/profile.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers {

Result<std::unique_ptr<GeometryWriter>> make_composite_profile_writer(const WriterRegistry& registry,
                                                                      const writer_options::CompositeProfileWriter& o,
                                                                      const WriterContext& context) {
  KYR_TRY(auto line_writer, write_feature_with_boxed_writer(registry, *o.position_line_writer, context));
  auto writer = composite_profile_writer_new(std::move(line_writer), o.position_line_kind_name);
  // Sub-feature writers are made without a feature id; the SRS is the empty one when the
  // download has none.
  WriterContext sub_context = context;
  sub_context.feature_id.reset();
  for (const auto& sub : o.subfeature_writers) {
    MultiGeometryTarget target;
    target.srs = context.srs.value_or(kyr_geometry::Srs{});
    target.skip_properties = true;
    target.transform = context.transform;
    auto multi = writer_from_options(registry, *sub.writer_options, std::move(target));
    std::unique_ptr<IncrementalWriter> w;
    if (multi) {
      w = std::move(*multi);
    } else {
      KYR_TRY(auto single, write_feature_with_boxed_writer(registry, *sub.writer_options, sub_context));
      w = std::make_unique<MultiWriterWrapper>(std::move(single));
    }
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
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* o = options.as<writer_options::CompositeProfileWriter>();
        if (o == nullptr)
          return kyr_helper::fail_message("The composite profile writer needs composite profile writer options");
        return make_composite_profile_writer(writer_registry(), *o, c);
      },
  });
}

} // namespace composite_profile
} // namespace kyr_writers
