#pragma once
// The writers of this build, one record per file format. A format's folder (src/<format>/)
// defines `register_format(WriterRegistry&)`, which adds its records, and the list in
// src/formats.cpp names the folder once; the dispatch only asks the registry.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_helper/format_registry.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers {

using kyr_helper::FileFormat;

/// Makes a format's writer object from the caller's writer options (the alternative of the
/// record's `options_tag`).
using WriterFactory = std::function<Result<std::unique_ptr<GeometryWriter>>(const WriterOptionsAbi&)>;

/// Makes a format's IncrementalWriter (one output from many geometries), for the formats that
/// offer one.
using IncrementalWriterFactory =
    std::function<Result<std::unique_ptr<IncrementalWriter>>(const WriterOptionsAbi&)>;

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
    ((std::is_same_v<T, std::variant_alternative_t<I, WriterOptionsAbi::Variant>> ? (tag = I, true) : false) || ...);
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

/// The writer of the options' format.
Result<std::unique_ptr<GeometryWriter>> make_writer(const WriterRegistry& registry, const WriterOptionsAbi& options);

/// The IncrementalWriter of the options' format: its own when it offers one, otherwise its
/// GeometryWriter wrapped so that every geometry is one write (MultiWriterWrapper).
Result<std::unique_ptr<IncrementalWriter>> make_incremental_writer(const WriterRegistry& registry,
                                                                   const WriterOptionsAbi& options);

/// The composite profile writer of the options: the position line's writer and the sub-feature
/// writers made through `registry`.
Result<std::unique_ptr<GeometryWriter>> make_composite_profile_writer(const WriterRegistry& registry,
                                                                      const writer_options::CompositeProfileWriter& o);

} // namespace kyr_writers
