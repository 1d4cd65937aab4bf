#pragma once
// The writers of this build, one record per file format. A format's folder (src/<format>/)
// defines `register_format(WriterRegistry&)`, which adds its records, and the list in
// src/formats.cpp names the folder once; the dispatch only asks the registry.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_geometry/srs.hpp"
#include "kyr_helper/feature_type.hpp"
#include "kyr_helper/format_registry.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers {

using kyr_helper::FileFormat;

/// What a download or conversion knows besides the writer options: the SRS of the geometry to
/// be written, the SRS text a SEG-Y header names, the feature id, a texture file, the caller's
/// custom transform, the profile data of the downloaded header and, for a writer of several
/// geometries, what the caller knows of them. Formats that need none of it ignore it.
struct WriterContext {
  std::optional<kyr_geometry::Srs> srs;
  /// The SRS as SEG-Y headers name it ("EPSG:4326", "proj4:+proj=..."); absent when unknown.
  std::optional<std::string> srs_text;
  /// Why `srs_text` is absent (a SEG-Y writer's refusal); "Impossible to determine SRS." when
  /// not given.
  std::optional<std::string> srs_text_refusal;
  std::optional<std::int64_t> feature_id;
  /// The path of the texture image: the writers that read or check the image (glTF, 3D Tiles,
  /// the web viewer binary) open it there; the ones that only name it take its file name.
  std::optional<std::string> texture;
  /// The download's custom transformation (scaled about the origin 0, 0, 0).
  std::optional<CustomTransform> transform;
  /// Aliases and constrained rows of a downloaded profile (its position line's kind comes from
  /// the writer options); absent when the geometry is no profile.
  std::optional<ProfileLineData> profile_data;
  /// The kind of the geometries that a multi-geometry writer receives, when the caller knows it.
  std::optional<kyr_geometry::GeometryKind> geometry_kind;
  /// The element under which a multi-geometry writer collects its geometries.
  std::optional<std::string> collector_name;
  bool skip_properties = false;
};

/// Refuses a geographic SRS (degrees) for `format`, a format whose coordinates are projected
/// metres: the error names the SRS and the format. Succeeds for no SRS, a projected one and one
/// that does not parse (the writer reports that one itself).
Status refuse_geographic_srs(const std::optional<kyr_geometry::Srs>& srs, std::string_view format);

/// Makes a format's writer object (W: GeometryWriter or IncrementalWriter) from the caller's
/// writer options (the alternative of the record's `options_tag`) and the context. A folder may
/// register a factory that takes the options alone; it then never sees the context.
template <typename W>
class BasicWriterFactory {
public:
  using Fn = std::function<Result<std::unique_ptr<W>>(const WriterOptionsAbi&, const WriterContext&)>;

  BasicWriterFactory() = default;
  template <typename F>
    requires std::invocable<F&, const WriterOptionsAbi&, const WriterContext&>
  BasicWriterFactory(F f) : fn_(std::move(f)) {}
  template <typename F>
    requires(!std::invocable<F&, const WriterOptionsAbi&, const WriterContext&> &&
             std::invocable<F&, const WriterOptionsAbi&>)
  BasicWriterFactory(F f)
      : fn_([f = std::move(f)](const WriterOptionsAbi& o, const WriterContext&) mutable
            -> Result<std::unique_ptr<W>> { return f(o); }) {}

  Result<std::unique_ptr<W>> operator()(const WriterOptionsAbi& options,
                                        const WriterContext& context = {}) const {
    return fn_(options, context);
  }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }

private:
  Fn fn_;
};

using WriterFactory = BasicWriterFactory<GeometryWriter>;
/// Makes a format's IncrementalWriter (one output from many geometries), for the formats that
/// offer one.
using IncrementalWriterFactory = BasicWriterFactory<IncrementalWriter>;

/// A writer format: its FileFormat (none for formats that only a writer option names), its name,
/// the extensions of the main files it writes (without "."), the exchanged tag of its
/// alternative of WriterOptionsAbi, the factory of its writer object and, when the format can
/// put many geometries into one output, the factory of its IncrementalWriter.
struct WriterFormat {
  std::optional<FileFormat> format = FileFormat::SFS;
  std::string_view name;
  std::vector<std::string_view> extensions;
  std::size_t options_tag = 0;
  WriterFactory make;
  IncrementalWriterFactory make_incremental = {};
};

/// The exchanged tag of an alternative of WriterOptionsAbi.
template <typename T>
  requires(WriterOptionsAbi::kIsAlternative<T>)
constexpr std::size_t writer_options_tag() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t tag = 0;
    (void)((std::is_same_v<T, std::variant_alternative_t<I, WriterOptionsAbi::Variant>> ? (tag = I, true) : false) ||
           ...);
    return tag;
  }(std::make_index_sequence<WriterOptionsAbi::kVariantCount>{});
}

using WriterRegistry = kyr_helper::FormatRegistry<WriterFormat>;

/// An empty writer registry ("writer" in its errors).
WriterRegistry make_writer_registry();

/// Adds the formats of every writer folder of this build.
void register_writer_formats(WriterRegistry& registry);

/// The writers of this build (made once, on first use).
const WriterRegistry& writer_registry();

/// The record of the options' alternative (the first registered for its tag), or the error
/// "Writing of {} files is not supported by this function." with the options' debug text.
Result<const WriterFormat*> find_writer_for_options(const WriterRegistry& registry, const WriterOptionsAbi& options);

/// The writer of the options' format, made with the context (the one factory of every download,
/// web-cache and file-conversion writer, and of the composite profile writer's parts).
Result<std::unique_ptr<GeometryWriter>> write_feature_with_boxed_writer(const WriterRegistry& registry,
                                                                         const WriterOptionsAbi& options,
                                                                         const WriterContext& context = {});

/// The IncrementalWriter of the options' format: its own when it offers one, otherwise its
/// GeometryWriter wrapped so that every geometry is one write (MultiWriterWrapper).
Result<std::unique_ptr<IncrementalWriter>> make_incremental_writer(const WriterRegistry& registry,
                                                                   const WriterOptionsAbi& options,
                                                                   const WriterContext& context = {});

/// The composite profile writer of the options: the position line's writer (made with the
/// context) and the sub-feature writers made through `registry`: `writer_from_options` where it
/// serves the sub-feature's options, else the format's writer wrapped (MultiWriterWrapper).
Result<std::unique_ptr<GeometryWriter>> make_composite_profile_writer(const WriterRegistry& registry,
                                                                      const writer_options::CompositeProfileWriter& o,
                                                                      const WriterContext& context = {});

/// The writers' kind of a stored feature's type: a profile is written as lines; a subdivided
/// geometry and an unknown type ("Unknown writer types are not supported") are refused.
Result<kyr_geometry::GeometryKind> geometry_kind_for_writer(kyr_helper::FeatureTypeAbi type);

/// What a multi-geometry writer is made for, besides its options.
struct MultiGeometryTarget {
  /// The feature's type; converted (and refused) only by the formats that record a kind.
  std::optional<kyr_helper::FeatureTypeAbi> geometry_type;
  std::optional<std::string> collector_name;
  std::optional<kyr_geometry::Srs> srs;
  bool skip_properties = false;
  std::optional<CustomTransform> transform;
  /// Only the first flag is read: an s-grid whose first flag is set goes to IFC as TINs
  /// collected under `collector_name`.
  std::optional<std::vector<bool>> per_geometry_flags;
};

/// The writer that gathers several geometries into one output, for GeoJson, Tiles3D, Gpkg, Shp,
/// Ifc and DXF options; any other options fail with "Writing of {} files is not supported by
/// this function.". The kind is converted (and may be refused) only for Gpkg, Shp and Ifc.
Result<std::unique_ptr<IncrementalWriter>> writer_from_options(const WriterRegistry& registry,
                                                               const WriterOptionsAbi& options,
                                                               MultiGeometryTarget target);

} // namespace kyr_writers
