// The writer formats of this build: one line per format folder (src/<format>/), whose
// `register_format` adds the folder's formats to the registry.
#define KYR_WRITER_FORMATS(X) \
  X(sfs) \
  X(gocad) \
  X(gltf) \
  X(netcdf) \
  X(isatis) \
  X(usd) \
  X(csv) \
  X(geojson) \
  X(dxf) \
  X(obj) \
  X(stl) \
  X(composite_profile) \
  X(kyr_web) \
  X(gdal) \
  X(kml) \
  X(paraview) \
  X(ifc) \
  X(i3s) \
  X(segy) \
  X(resqml)

#include <ogr_srs_api.h>

#include "kyr_writers/registry.hpp"

// Declares each listed folder's function without including a header for it; a folder that is
// listed but defines no such function shows up only when linking.
#define KYR_DECLARE_WRITER_FORMAT_(folder)                                                         \
  namespace kyr_writers::folder {                                                                  \
  void register_format(WriterRegistry& registry);                                                  \
  }
KYR_WRITER_FORMATS(KYR_DECLARE_WRITER_FORMAT_)
#undef KYR_DECLARE_WRITER_FORMAT_

namespace kyr_writers {

WriterRegistry make_writer_registry() { return WriterRegistry("writer"); }

// Adds the formats in the order of the list. The search by options takes the first match, so this
// order decides should two records carry the same options tag.
void register_writer_formats(WriterRegistry& registry) {
#define KYR_REGISTER_WRITER_FORMAT_(folder) folder::register_format(registry);
  KYR_WRITER_FORMATS(KYR_REGISTER_WRITER_FORMAT_)
#undef KYR_REGISTER_WRITER_FORMAT_
}

// Refuses only an SRS that is known to be geographic. An absent one, or one whose definition
// cannot be read, passes here without an error.
Status refuse_geographic_srs(const std::optional<kyr_geometry::Srs>& srs, std::string_view format) {
  if (!srs) return {};
  auto reference = kyr_geometry::srs_from_definition(*srs);
  if (!reference) return {};
  const auto handle = static_cast<OGRSpatialReferenceH>(reference->get());
  if (handle == nullptr || !OSRIsGeographic(handle)) return {};
  // The message prefers the code, as in EPSG:4326, then the PROJ.4 text and last the plain name.
  const std::string name = !srs->code.empty() ? fmt::format("{}:{}", srs->code_type, srs->code)
                                              : srs->proj4_param.value_or(srs->name);
  return kyr_helper::fail_message(fmt::format(
      "{} holds projected coordinates in metres: the geographic SRS '{}' (degrees) cannot be written; ask for a "
      "projected SRS", format, name));
}

// The result points into the registry, which must outlive it.
Result<const WriterFormat*> find_writer_for_options(const WriterRegistry& registry, const WriterOptionsAbi& options) {
  for (const WriterFormat& r : registry.records())
    if (r.options_tag == options.tag()) return &r;
  return kyr_helper::fail_message(fmt::format("Writing of {} files is not supported by this function.",
                                              kyr_helper::debug_text(options)));
}

Result<std::unique_ptr<GeometryWriter>> write_feature_with_boxed_writer(const WriterRegistry& registry,
                                                                         const WriterOptionsAbi& options,
                                                                         const WriterContext& context) {
  KYR_TRY(const WriterFormat* format, find_writer_for_options(registry, options));
  return format->make(options, context);
}

Result<std::unique_ptr<IncrementalWriter>> make_incremental_writer(const WriterRegistry& registry,
                                                                   const WriterOptionsAbi& options,
                                                                   const WriterContext& context) {
  KYR_TRY(const WriterFormat* format, find_writer_for_options(registry, options));
  // A format with its own incremental writer uses that; for any other the ordinary writer is made
  // and wrapped, so callers get the same interface either way.
  if (format->make_incremental) return format->make_incremental(options, context);
  KYR_TRY(auto writer, format->make(options, context));
  return std::unique_ptr<IncrementalWriter>(std::make_unique<MultiWriterWrapper>(std::move(writer)));
}

// Built at the first call and constant from then on. C++ runs the initialisation of a local static
// once even when several threads arrive together.
const WriterRegistry& writer_registry() {
  static const WriterRegistry registry = [] {
    WriterRegistry r = make_writer_registry();
    register_writer_formats(r);
    return r;
  }();
  return registry;
}

} // namespace kyr_writers
